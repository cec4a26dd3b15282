// RI-MP2: the second-order energy with fitted two-electron integrals on a
// Hartree-Fock reference (closed shell, or unrestricted orbitals spin by
// spin), with the integrals (mu nu|K) of the stored three-centre file or
// computed on the fly. Frozen core orbitals (the first nc of each spin) are
// transformed with the others but take no part in the amplitudes; they
// take part in the orbital relaxation (CPHF) and the relaxed density.
//
// Slot arrays as in three_index.hpp: slot i of a spin's occupied orbitals
// (core first) on process i mod P holds nv x naux doubles laid [a][K].
#pragma once

#include <cstdint>

// Collective. E2 of the closed shell from the (K|a i) array R (slots over
// nc + no orbitals): sum over active i, j and virtual a, b of (ia|jb)
// [2 (ia|jb) - (ib|ja)] / (e_i + e_j - e_a - e_b). Creates Pout (slot i:
// 2 invV G_i with G_i = sum_j R_j (2 t - t^T) over the pair amplitudes, core
// slots zero) and Q (invV R_i, freed before return); Pmm (packed, master)
// := -sum_i invV G_i Q_i^T; pdiag (master) gets the diagonal estimates of the
// density correction at nc .. n - 1. *E2 on the master.
void ri_mp2_energy_closed(const char* R, const char* Pout, const char* Q, const char* invV, const char* Pmm,
                          const char* e, const char* pdiag, double* E2, int nc, int no, int nv, int naux);
// Tests: whether the pair loop on one node may keep the slots R_j packed
// for its products in the shared array (1, the default, when they fit) or
// keeps them as they stand (0). Every process makes the same call.
void ri_mp2_set_packed_pairs(int on);
// Collective. One spin s of an unrestricted reference (o the other spin):
// *Eos the opposite-spin half belonging to s, *Ess the same-spin energy of
// s; Pmm accumulates when accumulate is 1.
void ri_mp2_energy_spin(const char* Ro, const char* Rs, const char* Pout, const char* Q, const char* invV,
                        const char* Pmm, const char* eo, const char* es, const char* pdiag, double* Eos, double* Ess,
                        int nc, int noo, int nos, int nvo, int nvs, int naux, int accumulate);

// Collective drivers. energy (master): in the reference energy, out plus
// E2. A restricted open-shell reference (restrict set, noa != nob) ends the
// run with a message. After the energy they solve the CPHF equations
// (residual threshold convergence; not converging in 24 products is
// reported) and leave the relaxed densities: Da, Db (spin densities; Da
// alone in closed-shell mode), D (total) and W (energy-weighted, the
// gradient code's sign). With derivative above 0 they also leave the
// gradient densities: PMM (two-index), the three-index density in place of
// the integrals of the stored file (data) or in VmnoA/VmnoB (direct driver;
// the caller frees them after the gradient), and for the direct driver the
// Coulomb pairs DJ = [D, Dref], dJ = [c(Dref), c(D) - c(Dref)].
void ri_mp2_stored(const char* index, const char* data, const char* invV, const char* PMM, const char* Ca,
                   const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db, const char* D,
                   const char* W, double* energy, int nc, int noa, int nob, int n, int restrict_, int naux,
                   int derivative, double convergence);
void ri_mp2(const char* molecule, const char* basis, const char* basis2, const char* Kpr, const char* Krr,
            const char* invV, const char* PMM, const char* dJ, const char* Ca, const char* Cb, const char* ea,
            const char* eb, const char* Da, const char* Db, const char* D, const char* W, const char* DJ,
            double* energy, int nc, int noa, int nob, int n, int restrict_, int naux, int four, int derivative,
            double cutij, double convergence);

// ---- orbital relaxation kernels --------------------------------------------------
// Rotation vectors hold a virtual x occupied block occupied-major (element
// (a, i) at off + i nv + a); n x n matrices named "orbital-major" hold
// column p at p n; packed matrices the lower triangle. Coefficient arrays
// are orbital-major. Every routine is collective; store traffic of the
// master arrays happens on the master.

// out (mno, records of templ) = sum_a in_i[a][K] C[first + no + a][mu] from
// the slot array in (nv x naux per slot); Y (master, orbital-major) rows
// first + no + a += sum_{i,K} in_i[a][K] templ[mu][i][K].
void ri_tr_vo_no_blocked(const char* in, const char* out, const char* templ, const char* coef, const char* Y,
                         int first, int no, int nv);
// Y rows first + i (master) += sum_{mu,K} (mu nu|K) in[mu][i][K] over the
// stored file.
void ri_contract_3c_no_stored(const char* in, const char* index, const char* data, const char* Y, int first, int no);
// In place: every block [i][K] := sum_L invV_KL block[i][L], K and L over
// the record's auxiliary list (M the metric entry, applied as V^-1/2 V^-1/2).
void ri_apply_metric_blocks(const char* arr, const char* M, int no);
// F rows first + i (master, written) = -sum (mu nu|K) invV_KL in[mu][i][L].
// The blocks of a run of functions go through the metric together, as many
// as a quarter of the free arena holds.
void ri_contract_3c_metric_stored(const char* F, const char* index, const char* data, const char* in, const char* M,
                                  int first, int no);
// Tests: at most this many functions per metric product of
// ri_contract_3c_metric_stored (0: as the free arena allows).
void ri_set_contract_run(int functions);
// From the Lagrangian Y: the orbital-basis MP2 density correction Dout
// (active-active, virtual-virtual and core-active blocks), its
// energy-weighted part Wout and the amplitude part of the CPHF right-hand
// side Z at zoff; f = 1/2 in closed-shell mode, 1 per spin otherwise.
void ri_mp2_density_blocks(const char* Dout, const char* Wout, const char* Z, const char* Y, const char* pdiag,
                           const char* coef, const char* e, int n, int nc, int no, int64_t zoff, double f);
// half = C D (orbital-major), Dao = C D C^T (packed).
void ri_mo_density_to_ao(const char* D, const char* half, const char* Dao, const char* coef, int n);
// V[off + i nv + a] := (accumulate ? old : 0) + alpha [C_v^T (J C_o + F)]_ai,
// F an n x no orbital-major matrix, J packed.
void ri_add_vo_operator(const char* V, const char* F, const char* J, const char* coef, int n, int no, int64_t off,
                        int accumulate, double alpha);
// Occupied block of the packed W += alpha [C_o^T (J C_o + F)] (symmetrised).
void ri_add_oo_operator(const char* W, const char* F, const char* J, const char* coef, int n, int no, double alpha);
// X the nv x no block of V at off: half = [C_v X | C_o X^T], Dao = C_o X^T
// C_v^T + C_v X C_o^T.
void ri_vo_to_ao_density(const char* V, const char* half, const char* Dao, const char* coef, int n, int no,
                         int64_t off);
// F (n x no, master) = -K[D1] C_o with D1 = C_o Dt^T + Dt C_o^T, from ref
// ((mu i|K)) and pert (sum_nu (mu nu|K) Dt[nu][i]) of the same records.
void ri_exchange_no_pair(const char* F, const char* coef, const char* ref, const char* pert, const char* invV, int no);
// Y[off + i nv + a] += (e[no + a] - e[i]) X[off + i nv + a].
void ri_cphf_add_diagonal(const char* Y, const char* X, const char* e, int no, int nv, int64_t off);
// D: virtual-occupied block := -X, occupied diagonal += 1; W += the
// orbital-energy weighted D (-(e_p + e_q)/2 D_pq in the diagonal blocks,
// -e_i D_ai in the virtual-occupied block).
void ri_mp2_relaxed_density_w(const char* D, const char* W, const char* X, const char* e, int n, int no, int64_t off);
// Dao = C Dmo C^T; Dsum (+)= f Dao; D0 = C_o C_o^T; D0sum (+)= f D0.
void ri_relaxed_density_to_ao(const char* Dmo, const char* Dao, const char* Dsum, const char* D0, const char* D0sum,
                              const char* coef, int n, int no, int accumulate, double f);
// Wao (+)= f C Wmo C^T.
void ri_w_to_ao(const char* Wmo, const char* Wao, const char* coef, int n, int accumulate, double f);
// Exchange part of the gradient densities with Dx = 2 D - Dref: out (mno of
// ref's records) [mu][i][K] (+)= -(invV R_i Dx)_K,mu, (R_i)_K,nu = (nu i|K);
// Pmm (master) += 1/2 sum_i (invV R_i) Dx (invV R_i)^T.
void ri_mp2_exchange_3c_density(const char* Dref, const char* D, const char* out, const char* ref, const char* Pmm,
                                const char* invV, int no, int accumulate);
// Coulomb part over the stored file: c1 = invV gamma(Dref), c2 = invV
// gamma(Dx); Pmm := (accumulate ? Pmm : 0) - (c1 c2^T + c2 c1^T)/4; every
// block of dataOut := (c2_K Dref_nu,mu + c1_K Dx_nu,mu)/2 (dataOut may be
// dataIn).
void ri_mp2_coulomb_3c_stored(const char* Dref, const char* D, const char* index, const char* dataOut,
                              const char* dataIn, const char* Pmm, const char* invV, int accumulate);
// dest := a copy of the mno entry src of no orbitals.
void ri_copy_blocked_array(const char* dest, const char* src, int no);
