// Hartree-Fock SCF drivers with robust pair-fit density fitting: the
// Coulomb matrix combines the three-centre integrals (mn|K) with the
// pair-fit coefficients C^K_mn, J = sum_K (mn|K) d_K + sum_K C^K_mn [(K|rho) -
// (V d)_K], d = C D; the exchange integrals are (mo|no) ~ (mo~|no) + (mo|no~) -
// (mo~|no~), a tilde marking the pair-fitted product. Orbitals improve by
// quasi-Newton plane-rotation steps, canonicalised in the first and last
// pass. Arguments naming store entries take the entry's name (see
// rihf/dense/dense_steps.hpp for the layouts); E receives the total
// energy, E1, EJ, EK the one-electron, Coulomb and exchange energies
// (master), Enn is the nuclear repulsion. The master writes
// "scf_converged" and "scf_Gmax" and says when the iteration limit ends a
// run. All collective.
#pragma once

// The full-space driver: closed shell (restrict set, na = nb), restricted
// open shell (the beta exchange over the first nb orbitals of Ca) and
// unrestricted orbitals. With gradient set (closed shell or unrestricted)
// the data entries VMNN and Cmnn receive the three-index gradient
// densities in their own layouts and PMM the metric gradient density; a
// restricted open shell with gradient set ends the run with a message.
void ri_hf_scf_sparse(const char* S, const char* H, const char* ICmnn, const char* Cmnn, const char* IMNN,
                      const char* VMNN, const char* VMM, const char* PMM, const char* Ca, const char* Cb,
                      const char* ea, const char* eb, const char* Da, const char* Db, const char* D, const char* W,
                      const char* Fa, const char* Fb, const char* FJ, const char* Fnn, const char* Rmna,
                      const char* Rmnb, const char* Qmna, const char* Qmnb, const char* Rmaa, const char* Rmbb,
                      const char* Qmaa, const char* Qmbb, const char* Dmaa, const char* Dmbb, const char* Pmaa,
                      const char* Pmbb, const char* dm, const char* vm, const char* scfG, const char* scfX,
                      const char* scfZ, double* E, double* E1, double* EJ, double* EK, const double* Enn, int Na,
                      int Nb, int N, int M, int restrict_, int iterations, int gradient, double convergence);
