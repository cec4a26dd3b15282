// RI-MP2: the second-order energy with fitted two-electron integrals on a
// Hartree-Fock reference (closed shell, or unrestricted orbitals spin by
// spin), with the integrals (mu nu|K) of the stored three-centre file or
// computed on the fly. Frozen core orbitals (the first nc of each spin) are
// transformed with the others but take no part in the amplitudes.
//
// Slot arrays as in three_index.hpp: slot i of a spin's occupied orbitals
// (core first) on process i mod P holds nv x naux doubles laid [a][K].
#pragma once

// Collective. E2 of the closed shell from the (K|a i) array R (slots over
// nc + no orbitals): sum over active i, j and virtual a, b of (ia|jb)
// [2 (ia|jb) - (ib|ja)] / (e_i + e_j - e_a - e_b). Creates Pout (slot i:
// 2 invV G_i with G_i = sum_j R_j (2 t - t^T) over the pair amplitudes, core
// slots zero) and Q (invV R_i, freed before return); Pmm (packed, master)
// := -sum_i invV G_i Q_i^T; pdiag (master) gets the diagonal estimates of the
// density correction at nc .. n - 1. *E2 on the master.
void ri_mp2_energy_closed(const char* R, const char* Pout, const char* Q, const char* invV, const char* Pmm,
                          const char* e, const char* pdiag, double* E2, int nc, int no, int nv, int naux);
// Collective. One spin s of an unrestricted reference (o the other spin):
// *Eos the opposite-spin half belonging to s, *Ess the same-spin energy of
// s; Pmm accumulates when accumulate is 1.
void ri_mp2_energy_spin(const char* Ro, const char* Rs, const char* Pout, const char* Q, const char* invV,
                        const char* Pmm, const char* eo, const char* es, const char* pdiag, double* Eos, double* Ess,
                        int nc, int noo, int nos, int nvo, int nvs, int naux, int accumulate);

// Collective drivers. energy (master): in the reference energy, out plus
// E2. A restricted open-shell reference (restrict set, noa != nob) ends the
// run with a message. The relaxed density and the gradient densities are
// not part of this build: derivative above 0 ends the run with a message.
void ri_mp2_stored(const char* index, const char* data, const char* invV, const char* PMM, const char* Ca,
                   const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db, const char* D,
                   const char* W, double* energy, int nc, int noa, int nob, int n, int restrict_, int naux,
                   int derivative, double convergence);
void ri_mp2(const char* molecule, const char* basis, const char* basis2, const char* Kpr, const char* Krr,
            const char* invV, const char* PMM, const char* dJ, const char* Ca, const char* Cb, const char* ea,
            const char* eb, const char* Da, const char* Db, const char* D, const char* W, const char* DJ,
            double* energy, int nc, int noa, int nob, int n, int restrict_, int naux, int four, int derivative,
            double cutij, double convergence);
