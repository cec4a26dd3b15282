// In-memory CI and coupled-cluster solvers of the reference path over spin
// orbitals (integral blocks and layouts in ref_strings.hpp). E_ref is the
// energy of the reference determinant (nuclear repulsion included); the
// solvers work with the normal-ordered Hamiltonian, print energies relative
// to E_ref in their tables and absolute ones in their closing lines. They
// take their storage from the arena and run on one process.
#pragma once

// CI over excitation levels 0..min(n, No, Nv) for min(No Nv + 1, nstate)
// roots: CIS start, first-order extension to each further level, then a
// Davidson iteration per level. With energies non-null the final total
// energies of the roots are written there (one per root).
void ref_ci_level_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                         const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                         const double* Vooov, const double* Vvvov, int No, int Nv, int n, int nstate,
                         double* energies = nullptr);
