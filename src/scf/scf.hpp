// The SCF engine: initial guess, spherical atoms, the density-functional SCF
// drivers in their non-, scalar- and four-component forms, their gradients
// and the orbital save file. Arguments naming store entries take the entry's
// name (nullptr: none). Collective unless marked "Master".
#pragma once

#include <complex>

struct Functional;

// Spherical-atom calculations for every atom of "Molecule": per-atom orbital
// data in "Basis" and, with a fitting basis, "atomic_d", "da", "db". four:
// the atoms' model (0 non-relativistic, 1 scalar-relativistic, 2 and above
// spin-orbit blocks); -1 takes the stored "four".
void atom_calculations(int four = -1);

// Second step of task FRAGMENT_GUESS: orthogonalised, localised occupied
// orbitals, their populations and the atomic coordinates.
void guess_fragment_task();

// Initial orbitals "Ca", "Cb", "ea", "eb" and start densities in the store
// (timer section "Initial Guess"), or the orbitals of the save file.
void guess_initial_orbitals();

// The DFT_CNO model (closed shell, four 0), energy only: for the first na
// columns of Ca as occupied orbitals (not necessarily orthonormal) prints
// C^T S C, its inverse, the one-electron, Coulomb, exchange and correlation
// energies, C^T F C, the energy-weighted matrix and G = F C Doo - S C Woo
// (a quarter of dE/dC). Rewrites the grid record and its fine weights
// grid_W; ea is not used. Ends the run when the orbitals are linearly
// dependent.
void scf_dft_cno(double cutij0, const char* molecule, const char* basis, const char* basis2, const char* grid,
                 const char* grid_W, const char* atomic_d, const char* Ca, const char* ea,
                 const Functional* functional, int na);

// Gradient after scf_run into "Gradient".
void scf_gradient();

// Gradient of the four 3 path into the gradient entry; cutij two doubles.
void scf_gradient_df4(const double* cutij, const char* molecule, const char* basis, const char* basis2,
                      const char* grid, const char* D, const char* W, const char* d, const char* fa,
                      const char* atomic_d, const char* gradient, const Functional* functional);

// Gradient after the scalar-relativistic SCF into "Gradient".
void scf_gradient_four1();

// Gradient after the four 2 SCF into "Gradient".
void scf_gradient_four2();

// Gradient and dipole from the named densities (after TDDFT).
void scf_gradient_from_densities(double cutij0, const char* molecule, const char* ecp, const char* basis,
                                 const char* basis2, const char* grid, const char* gradient, const char* dipole,
                                 const char* W, const char* Da, const char* Db, const char* da, const char* db,
                                 const char* fa, const char* fb, const char* atomic_d,
                                 const Functional* functional, int four, int restricted);

// One-electron gradient terms (relativistic variant) added to the gradient.
void scf_gradient_one_electron(double cutij0, const char* molecule, const char* basis, const char* D,
                               const char* W, const char* gradient);

// One-electron and effective-core-potential gradient terms added to the
// gradient; field three doubles (atomic units).
void scf_gradient_one_electron_ecp(double cutij0, const char* molecule, const char* basis, const char* ecp,
                                   const char* D, const char* W, const char* gradient, const double* field);

// Gradient of the open-shell singlet model into the gradient entry.
void scf_gradient_osdft(double cutij0, const char* molecule, const char* ecp, const char* basis,
                        const char* basis2, const char* grid, const char* gradient, const char* W,
                        const char* Da, const char* Db, const char* da, const char* db, const char* fa,
                        const char* fb, const char* atomic_d, const Functional* functional);

// Density-functional SCF for four 0: leaves "Energy", "ESCF", "Ca", "Cb",
// "ea", "eb", the densities, "NevalF" (two int32) and "scf_Gmax" (double).
void scf_run();

// SCF of the four 3 path; cutij and convergence two doubles each; nelec =
// Na + Nb, nbasis2 = 2 Nbasis.
void scf_run_df4(const double* cutij, const double* convergence, const char* molecule, const char* basis,
                 const char* basis2, const char* Ca, const char* ea, const char* D, const char* W, const char* d,
                 const char* fa, const Functional* functional, int nelec, int nbasis2, int iterations);

// Open-shell singlet model; energy (caller's, at least five doubles) gets
// total, one-electron, Coulomb, exchange, correlation energies (hartree).
void scf_run_osdft(double convergence0, const char* molecule, const char* ecp, const char* basis,
                   const char* basis2, const char* grid, const char* Ca, const char* ea, const char* S,
                   const char* H0, const char* invA, const char* Da, const char* Db, const char* Fa,
                   const char* Fb, const char* W, const char* da, const char* db, const char* fa, const char* fb,
                   const char* atomic_d, const char* grid_W, const char* grid_W1, const Functional* functional,
                   double* energy, const double* cutij, int na, int nbasis, int nfit, int iterations,
                   int grid_adapt);

// Scalar-relativistic SCF (four 1); same results as scf_run.
void scf_run_scalar_rel();

// SCF of the four 2 and four 4 paths: orbitals of two real blocks (large,
// then small component, n x n each) in "Ca" ("Cb"), energies "ea" ("eb");
// leaves "S", "H0", "invA", the densities, fitted vectors, "D", "W" and the
// results ("Energy", "Q1", "Dipole", "scf_converged", ...). Starts from the
// two-block orbitals in "Ca" ("Cb" with an open shell).
void scf_run_small_component();

// Set-up of the small-component SCF when the stored "scf_iter" is negative
// ("Enn", "S" = S_L, S_S; "H0" = V, P - 2c^2 S_S, K; "invA"), otherwise one
// Fock build from "Da" ("Db"): "da", "db", "d", "EJ", "Ex", "Ec", "fa", "fb",
// "Fa", "Fb" (F_LL, F_SS packed), "NevalF".
void scf_fock_small_component();

// Collective: the master's packed symmetric positive-definite m x m A
// replaced by A^(-1/2); a matrix that is not positive definite ends the run
// with a message.
void scf_small_component_orthonormalize(double* A, int m);

// Four-component test SCF after scf_run_small_component for four 4: 24
// DIIS-accelerated iterations from the fitted potential "fa" of the
// small-component SCF, with "invA", "Grid" and "grid_W"; leaves "test.S",
// "test.T", "test.V", "test.C", "test.e", "test.D" (layouts in
// scf_four_component.cpp) and computes no energy.
void scf_run_test();

// "test.S" (S_L, S_S), "test.T" (K) and "test.V" (V0 .. V4: nuclear plus
// fitted potential of each component set; V2 .. V4 packed antisymmetric,
// lower triangles) under the names V, T, S. Without a density (null) the
// potential coefficients are read from the entry coefficients; with one
// (five packed matrices D0 .. D4) its Coulomb and exchange-correlation
// potential is fitted with the metric factor, the grid record and the
// weights of its fine points.
void scf_test_fock(const char* V, const char* T, const char* S, const char* density, const char* metric,
                   const char* coefficients, const char* molecule, const char* basis, const char* basis2,
                   const char* grid, const char* weights, double cut);
// The five densities D0 .. D4 of the first nocc orbitals (8n doubles each).
void scf_test_density(const char* density, const char* orbitals, int nocc, int n);
// The residual of the first nocc orbitals in slot of the history entry;
// prints "r(diis)=" and its norm.
void scf_test_diis_step(const char* history, const char* V, const char* T, const char* S, const char* orbitals,
                        int n, int nocc, int slot);
// New 4n orbitals (upper 2n solutions first) and 4n energies; prints "e:"
// and the first 2n energies, and the Jacobi sweeps.
void scf_test_diagonalize(const char* V, const char* T, const char* S, const char* orbitals, const char* energies,
                          int n);
// Master: the packed Hermitian 2m x 2m matrix (mat.hpp code 0) over the m
// spin-free solutions of both spins: energies e on the diagonal, -i W2 and
// +i W2 in the spin-1 and spin-2 blocks, W4 - i W3 in the spin-2/spin-1
// block; W2, W3, W4 full m x m antisymmetric.
void scf_test_complex_matrix(std::complex<double>* H, const double* e, const double* W2, const double* W3,
                             const double* W4, int m);

// Hartree-Fock SCF on the stored four-centre integral entry ints (closed
// shell when restrict_ and na = nb, else unrestricted or, with restrict_,
// restricted open shell), BFGS steps by plane rotations from the start
// orbitals Ca (Cb), diagonalising in the first and the last iteration
// only. On return (master's store) Ca, Cb, ea, eb, Da, Db, D = Da + Db,
// W (minus the energy-weighted density), Fa, Fb and FJ (H + J) hold the
// final state; on the master *E, *E1, *EJ, *EK the total, one-electron,
// Coulomb and exchange energies (*Enn the nuclear repulsion, in). Hs
// (optional) adds a spin-dependent one-electron term. keep non-zero: only
// the occupied orbitals come from the SCF, the others of Ca (Cb) stay as
// they were (re-orthonormalised against them). Work arrays "scfCa0",
// "scfCb0", G, X, Z are created and freed. "scf_converged" (int) and
// "scf_Gmax" record whether the largest gradient element fell below conv;
// a run that stops at itmax says so.
void scf_hf_stored_integrals(double conv, const char* S, const char* H, const char* Hs, const char* ints,
                             const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da,
                             const char* Db, const char* Fa, const char* Fb, const char* D, const char* W,
                             const char* FJ, const char* G, const char* X, const char* Z, double* E, double* E1,
                             double* EJ, double* EK, const double* Enn, int na, int nb, int n, int keep,
                             int restrict_, int itmax);

// The same with integral-direct Coulomb and exchange matrices (screening
// threshold thr, shell-pair estimates est), working on Ca and Cb in place;
// FKa, FKb, Da1, Db1 are created and freed with the work arrays, and each
// iteration line ends with the number of integrals computed. The first
// iteration builds J and K of the densities, every later one of their change
// since the previous iteration (Da1, Db1), added to the sums so far. itmax <
// 1: nothing is done.
void scf_hf_direct_integrals(double thr, double conv, const char* molecule, const char* basis, const char* S,
                             const char* H, const char* est, const char* Ca, const char* Cb, const char* ea,
                             const char* eb, const char* Da, const char* Db, const char* Fa, const char* Fb,
                             const char* D, const char* W, const char* FJ, const char* FKa, const char* FKb,
                             const char* Da1, const char* Db1, const char* G, const char* X, const char* Z, double* E,
                             double* E1, double* EJ, double* EK, const double* Enn, int na, int nb, int n,
                             int restrict_, int itmax);

// Hartree-Fock-type gradient (one-electron, effective-core-potential and
// two-electron terms) of the densities Da, Db, W into the gradient entry;
// field three doubles; state 0 for the ground state. For an excited state
// (state > 0 and x1 named) slot state - 1 of each optional name is used:
// x1, x2 the relaxed difference densities (alpha, beta; closed shell: half
// of it in x1), x3, x4 the transition densities (square), x5, x6 the
// energy-weighted difference densities (closed shell: half in x5).
void scf_gradient_hf(double cutij0, const char* molecule, const char* basis, const char* ecp, const char* Da,
                     const char* Db, const char* W, const char* x1, const char* x2, const char* x3, const char* x4,
                     const char* x5, const char* x6, const char* gradient, const double* field, int state,
                     int closed);

// Adds the second-overlap-derivative term contracted with the three packed
// matrices of wxyz (nothing when wxyz is null) to the gradient entry.
void scf_gradient_overlap_deriv2(double cutij0, const char* molecule, const char* basis, const char* wxyz,
                                 const char* gradient);

// Adds the two-electron gradient of the densities a method left (stored
// integral entry ints, or integral-direct when null) to the gradient entry.
void scf_gradient_two_electron(double cutij0, const char* molecule, const char* basis, const char* ints,
                               const char* gradient, int four, int v_alg);

// Master: writes the orbital save file named file (nothing for an empty
// name, the text block for ".") from the named orbital and energy arrays.
void scf_write_vectors(const char* file, const char* Ca, const char* Cb, const char* ea, const char* eb,
                       int nbasis);
// Whether an orbital save name names something that is neither a plain
// file nor a link (a device such as /dev/null, a pipe, a folder): the
// writers write beside the name and rename over it, which would put a plain
// file in its place, so they leave such a name alone.
bool scf_save_target_special(const char* file);
// Writes exactly size bytes of buf to fd, resuming after a partial write and
// EINTR; false on an error, with errno set by the failed write (a full disk
// first shortens a write and fails the next one).
bool scf_write_all(int fd, const void* buf, int64_t size);
