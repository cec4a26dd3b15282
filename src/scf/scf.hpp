// The SCF engine: initial guess, spherical atoms, the density-functional SCF
// drivers in their non-, scalar- and four-component forms, their gradients
// and the orbital save file. Arguments naming store entries take the entry's
// name (nullptr: none). Collective unless marked "Master".
#pragma once

struct Functional;

// Spherical-atom calculations for every atom of "Molecule": per-atom orbital
// data in "Basis" and, with a fitting basis, "atomic_d", "da", "db".
void atom_calculations();

// Second step of task FRAGMENT_GUESS: orthogonalised, localised occupied
// orbitals, their populations and the atomic coordinates.
void guess_fragment_task();

// Initial orbitals "Ca", "Cb", "ea", "eb" and start densities in the store
// (timer section "Initial Guess"), or the orbitals of the save file.
void guess_initial_orbitals();

// The DFT_CNO model (closed shell, four 0), energy only.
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

// SCF of the four 2 and four 4 paths.
void scf_run_small_component();

// Test SCF run after scf_run_small_component for four 4.
void scf_run_test();

// Master: writes the orbital save file named file (nothing for an empty
// name, the text block for ".") from the named orbital and energy arrays.
void scf_write_vectors(const char* file, const char* Ca, const char* Cb, const char* ea, const char* eb,
                       int nbasis);
