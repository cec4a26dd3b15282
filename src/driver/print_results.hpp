// Result sections of the report and the machine-readable blocks that other
// programs, or a later run, read back: the `$Energy` results group, the
// Molden orbital block ("mos>"), the records for an outside driver program
// ("mm>"), the grid summary ("grid>"), the fitted-density coefficients, the
// orbital-energy list and a formatted matrix printer. The geometry printer is
// mol_print_geometry (moldata/geometry_print.hpp).
//
// Every routine prints on the master only (workers return at once) and reads
// its records from the store by name. Values are printed as stored (atomic
// units, bohr); every format string is part of the interface.
#pragma once

#include "runtime/linalg/print.hpp"

struct Basis;

// The `$Energy` group. Each line starts with prefix ("eng>" single
// calculation, "num>" finite-difference tasks, "opt>" the optimiser's
// Hessian). Store names (nullptr: that record is skipped):
//   energy 1 double; dipole 3 doubles (first three of the entry);
//   polariz 33 doubles (packed 3 x 3, then 27 further values);
//   gradient 3N; dipole_deriv 9N (a 3-vector per Cartesian displacement);
//   polariz_deriv 99N (6 per displacement for all 3N displacements, then 9,
//   then 18, as three consecutive arrays); hessian packed lower triangle of
//   order 3N. Head "$Energy" for index < 0, else "$Energy%03d". Lines in the
//   order E, D, A, G, Dx, Ax, H, then "$end" and " G(max) = ..." when a
//   gradient was written. The `energy` input group reads the same names back.
void out_punch_energy(const char* energy, const char* gradient, const char* hessian, const char* dipole,
                      const char* polariz, const char* dipole_deriv, const char* polariz_deriv, int N,
                      const char* prefix, int index);

// The L = 0 part of the fitted density per atom from "Molecule", "Basis2",
// the fitted densities "da", "db", "atomic_d" (one coefficient per fitting
// function) and the integrals of the fitting functions over space.
void out_density_fit_coeffs();

// The table printed by out_density_fit_coeffs for a given set of function
// integrals c (one per function of basis2, the fitting basis): per l = 0 shell
// its products with da, db, their sum and difference and the deformation
// da + db - atomic_d, then the per-atom and overall sums.
void out_density_fit_table(const Basis* basis2, const double* c, const double* da, const double* db,
                           const double* atomic_d);

// "grid>" lines: per centre of the "Grid" record its radial shells with the
// angular order of the fine grid.
void out_grid_summary();

// The Molden block behind "mos>" from the records named molecule and basis,
// the coefficient arrays Ca, Cb (nbf per orbital, code 1) and energies ea,
// eb. partial 0: nbf orbitals per spin; else na alpha and nb beta orbitals.
// closed nonzero: alpha only, occupation (i < na) + (i < nb). p shells are
// written in x, y, z order (stored z, x, y).
void out_molden_orbitals(const char* molecule, const char* basis, const char* Ca, const char* Cb, const char* ea,
                         const char* eb, int na, int nb, int closed, int partial);

// The last min(nocc, max_occ) occupied and the first min(nmo - nocc,
// max_virt) virtual energies of e[nmo] (hartree), four per line, 1-based
// orbital numbers; label is "(alpha)" or "(beta)".
void out_orbital_energies(const double* e, int nmo, int nocc, int max_occ, int max_virt, const char* label);

// out_matrix_fmt, the matrix printer with a heading vector, is in
// runtime/linalg/print.hpp (included above).

// "mm>" records for an outside molecular-mechanics driver: atoms and
// positions of "Molecule", then the results "haveE" marks as present
// ("Energy"; "Dipole" and "Gradient"; the packed "Hessian" row by row).
void out_mm_interface();

// Connection list of one atom from a text line "k = a, b, ...": row[32]
// is filled with -1, then the 1-based numbers are stored 0-based (at most 32).
// Returns the number read.
int out_read_k_list(int* row, const char* line);

// Makes the connection lists k[32 N] symmetric: atom i is added to the list
// of each neighbour that lacks it. Ends the run when a list is full.
void out_symmetrize_k_lists(int* k, int N);
