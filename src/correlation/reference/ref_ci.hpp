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
// energies of the roots are written there (one per root). With noa and nva
// (the alpha spin orbitals among the No occupied and the Nv virtual ones,
// alpha first) every vector is kept to the determinants of the reference's
// Ms, so no state of another Ms is reported.
void ref_ci_level_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                         const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                         const double* Vooov, const double* Vvvov, int No, int Nv, int n, int nstate,
                         double* energies = nullptr, int noa = -1, int nva = -1);

// CIS: all No Nv singly excited states by full diagonalisation. With
// energies non-null the No Nv excitation energies (relative to E_ref) land
// there.
void ref_cis_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Vovov, int No, int Nv,
                    double* energies = nullptr);

// CISD: the lowest min(16, 1 + No Nv) states of the space of the reference,
// singles and doubles (Davidson from the reference and the lowest CIS
// states). With energies non-null the total energies of those roots.
void ref_cisd_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                     const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                     const double* Vooov, const double* Vvvov, int No, int Nv, double* energies = nullptr);

// CISDT ground state in intermediate normalisation (diagonal updates from
// the first-order doubles). With energy non-null the total energy.
void ref_cisdt_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                      const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                      const double* Vooov, const double* Vvvov, int No, int Nv, double* energy = nullptr);

// CID and CCD ground states on packed pairs (diagonal updates from the
// first-order doubles). With energy non-null the total energy.
void ref_cid_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Voooo,
                    const double* Vvvoo, const double* Vovov, const double* Vvvvv, int No, int Nv,
                    double* energy = nullptr);
void ref_ccd_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Voooo,
                    const double* Vvvoo, const double* Vovov, const double* Vvvvv, int No, int Nv,
                    double* energy = nullptr);
