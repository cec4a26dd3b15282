// Density-fitted SCF drivers with fitted Coulomb and exchange. Arguments
// naming store entries take the entry's name; energy (caller's, five
// doubles) gets total, one-electron, Coulomb, exchange and correlation
// energies in hartree. All collective.
#pragma once

struct Functional;

// As ri_dft_scf_stored with the three-centre terms computed on the fly;
// with gradient_follows set it leaves PMM and VmnoA (and VmnoB for
// unrestricted orbitals, created after it) for the gradient.
void ri_dft_scf_direct(double cutij0, double convergence0, double xmax, const char* molecule, const char* basis,
                       const char* basis2, const char* grid, const char* grid_W, const char* Kpr, const char* Krr,
                       const char* S, const char* H, const char* VMM, const char* Ca, const char* Cb,
                       const char* ea, const char* eb, const char* Da, const char* Db, const char* Fa,
                       const char* Fb, const char* D, const char* W, const char* DJ, const char* FJ,
                       const char* FKa, const char* FKb, const char* FKna, const char* FKnb, const char* dJ,
                       const char* scfG, const char* scfX, const char* scfH, const char* VmnoA,
                       const char* VmnoB, const char* VmooA, const char* VmooB, const char* PmooA,
                       const char* PmooB, const char* PMM, const char* da, const char* db, const char* d,
                       const char* fa, const char* fb, const char* atomic_d, const Functional* functional,
                       double enuc, double* energy, int restricted, int na, int nb, int nbasis, int nfit, int four,
                       int grid_adapt, int iterations, int gradient_follows);

// SCF with fitted Coulomb and exchange over the stored three-centre
// integrals IMNN, VMNN; with gradient_follows set it leaves PMM.
void ri_dft_scf_stored(double convergence0, double xmax, const char* S, const char* H, const char* IMNN,
                       const char* VMNN, const char* VMM, const char* molecule, const char* basis2,
                       const char* grid, const char* grid_W, const char* Ca, const char* Cb, const char* ea,
                       const char* eb, const char* Da, const char* Db, const char* Fa, const char* Fb,
                       const char* D, const char* W, const char* DJ, const char* FJ, const char* FKa,
                       const char* FKb, const char* FKna, const char* FKnb, const char* dJ, const char* scfG,
                       const char* scfX, const char* scfH, const char* VmnoA, const char* VmnoB,
                       const char* VmooA, const char* VmooB, const char* PmnoA, const char* PmnoB,
                       const char* PmooA, const char* PmooB, const char* PMM, const char* da, const char* db,
                       const char* fa, const char* fb, const char* atomic_d, const Functional* functional,
                       double enuc, double* energy, int restricted, int na, int nb, int nbasis, int nfit,
                       int grid_adapt, int iterations, int gradient_follows);

// le-DFT: Kohn-Sham SCF on the pair fit (index IC, coefficients Cmnn) of
// every basis-function product: fitted spin densities da, db = C D_s,
// Coulomb matrix C^T (V c), exchange-correlation matrices C^T fa, C^T fb of
// the fitted density on the grid; no exact exchange. convergence[0]
// bounds the largest orbital-rotation gradient; at least two passes. The
// master fills energy (total, one-electron, Coulomb, exchange,
// correlation) and "scf_converged"/"scf_Gmax"; the store keeps the
// orbitals, Da, Db, D, Fa, Fb, W, da, db, fa, fb. Work entries DJ, FJ, dJ,
// scfG, scfX, scfH are created and released by the master.
void ri_ledft_scf(const double* convergence, const char* S, const char* H, const char* IC, const char* Cmnn,
                  const char* molecule, const char* basis2, const char* grid, const char* grid_W, const char* Ca,
                  const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db,
                  const char* Fa, const char* Fb, const char* D, const char* W, const char* DJ, const char* FJ,
                  const char* dJ, const char* scfG, const char* scfX, const char* scfH, const char* da,
                  const char* db, const char* fa, const char* fb, const char* atomic_d,
                  const Functional* functional, double enuc, double* energy, int restricted, int na, int nb,
                  int nbasis, int nfit, int grid_adapt, int iterations);
// Replaces the first nfit values of out by V times those of in (V the
// Coulomb metric of the fitting basis of the molecule, formed block by
// block); in and out may name one entry.
void ri_ledft_metric_product(const char* molecule, const char* basis, const char* out, const char* in);

// Density-fitted Hartree-Fock. Closed shell when restrict is set and na =
// nb, restricted open shell when restrict is set otherwise, unrestricted
// when it is 0. E, E1, EJ, EK: total, one-electron, Coulomb and exchange
// energies (master); Enn the nuclear repulsion. The master writes
// "scf_converged" and "scf_Gmax" (a run that stops at its iteration limit
// says so). With gradient set the three-index gradient density replaces the
// data entry of the stored file (stored drivers) or is left in VmnoA/VmnoB
// (direct driver), and the two-index one is in PMM.
void ri_hf_scf_stored(const char* S, const char* H, const char* index, const char* data, const char* VMM,
                      const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db,
                      const char* Fa, const char* Fb, const char* D, const char* W, const char* FJ,
                      const char* FKnoA, const char* FKnoB, const char* VmnoA, const char* VmnoB, const char* VmooA,
                      const char* VmooB, const char* PmnoA, const char* PmnoB, const char* PmooA, const char* PmooB,
                      const char* PMM, const char* scfG, const char* scfX, const char* scfZ, double* E, double* E1,
                      double* EJ, double* EK, const double* Enn, int na, int nb, int nbf, int restrict_, int naux,
                      int iterations, int gradient, double convergence);
void ri_hf_scf_direct(const char* molecule, const char* basis, const char* basis2, const char* Kpr, const char* Krr,
                      const char* S, const char* H, const char* VMM, const char* Ca, const char* Cb, const char* ea,
                      const char* eb, const char* Da, const char* Db, const char* Fa, const char* Fb, const char* D,
                      const char* W, const char* DJ, const char* FJ, const char* FKnoA, const char* FKnoB,
                      const char* VmnoA, const char* VmnoB, const char* VmooA, const char* VmooB, const char* PmooA,
                      const char* PmooB, const char* dJ, const char* PMM, const char* scfG, const char* scfX,
                      const char* scfZ, double* E, double* E1, double* EJ, double* EK, const double* Enn, int na,
                      int nb, int nbf, int restrict_, int naux, int four, int iterations, int gradient, double cutij,
                      double convergence);
void ri_hf_scf_diis(const char* S, const char* H, const char* index, const char* data, const char* VMM,
                    const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db,
                    const char* Fa, const char* Fb, const char* D, const char* W, const char* FJ, const char* FKnoA,
                    const char* FKnoB, const char* VmnoA, const char* VmnoB, const char* VmooA, const char* VmooB,
                    const char* PmnoA, const char* PmnoB, const char* PmooA, const char* PmooB, const char* PMM,
                    const char* diisFa, const char* diisFb, const char* diisGa, const char* diisGb,
                    const char* diisCa, const char* diisCb, double* E, double* E1, double* EJ, double* EK,
                    const double* Enn, int na, int nb, int nbf, int restrict_, int naux, int iterations, int gradient,
                    double convergence);
// Prints " diis:" and the weights, newest history entry (slot k) first.
void ri_diis_print(const double* w, int k, int m);
// Projected atomic orbitals onto the complement of the first m orbitals C
// of Cname (orbital p at p N): B = 1 - C C^T S stored as N orbitals of N
// coefficients (projected function mu at mu N) under Bname, their overlap
// S - S C C^T S and Fock matrix B^T F B packed under Smm and Fmm. S and F
// packed. Calling process alone.
void ri_oo_step_helper(const char* S, const char* F, const char* Cname, const char* Smm, const char* Fmm,
                       const char* Bname, int N, int m);

// Hartree-Fock with sparse fitted exchange on localised occupied orbitals:
// fitted Coulomb matrix of the total density; the exchange through the
// sparse three-index chain (screened with cutij[1]), applied to the
// occupied orbitals in ordinary iterations and complete in the last one;
// quasi-Newton rotation steps with block diagonalisation in the first and
// last iteration. Closed shell, restricted open shell (the beta chain uses
// the first nb localised orbitals) and unrestricted. With gradient set
// (closed shell) the three-index gradient density replaces the data entry
// and PMM holds the two-index one. The master writes "scf_converged" and
// "scf_Gmax" and the energies (E, E1, EJ, EK).
void ri_hf_scf_local_exchange(
    const char* S, const char* H, const char* Sxyz, const char* index, const char* data, const char* VMM,
    const char* QNN, const char* Ca, const char* Cb, const char* ea, const char* eb, const char* locCa,
    const char* locCb, const char* Da, const char* Db, const char* Fa, const char* Fb, const char* D, const char* W,
    const char* Eaa, const char* Ebb, const char* FJ, const char* Fna, const char* Fnb, const char* Qna,
    const char* Qnb, const char* Qaa, const char* Qbb, const char* Iman, const char* Imbn, const char* Rman,
    const char* Rmbn, const char* Imna, const char* Imnb, const char* Rmna, const char* Rmnb, const char* IMNa,
    const char* IMNb, const char* RMNa, const char* RMNb, const char* Imaa, const char* Imbb, const char* Rmaa,
    const char* Rmbb, const char* Pmaa, const char* Pmbb, const char* d, const char* PMM, const char* scfG,
    const char* scfX, const char* scfZ, double* E, double* E1, double* EJ, double* EK, const double* Enn,
    const double* cutij, int na, int nb, int n, int restrict_, int nfit, int iterations, int gradient,
    double convergence);
// Master writes Q = QNN Cabs (c1 x no), Cabs(s, o) the sum of |C(n, o)| over
// the functions of shell s, and prints the three matrices; collective.
void ri_shell_orbital_estimates(const char* out, const char* QNN, const char* coef, const char* index, int no);
