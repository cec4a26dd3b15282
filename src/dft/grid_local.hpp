// Model-potential integration over orbital-basis densities: matrices of the
// VGGA model potential (dft/grid_vgga.hpp), its parameter gradient, and the
// front ends of the correlated methods on density-functional orbitals.
//
// Densities and matrices are packed lower triangles over the N functions of
// the orbital basis (NP = N(N+1)/2 doubles). closed non-zero: the alpha
// density serves both spins and no beta matrix is read or written. The
// model reads the PointDensity positions that the record asks for: order 0
// the density; order 1 with the kinetic-term flag also t2; order 2 with the
// flag also l1, l2; order >= 1 without the flag the gradient. Unfilled
// positions are zero. The model potential is multiplicative: only its value
// enters the matrices. The passes are collective; their arrays are
// significant on the master only (the others use arrays of their own).
#pragma once

#include <cstdint>

#include "dft/functional.hpp"

struct Basis;
struct Grid;
struct Molecule;

// Fa(mu, nu) = sum_g W[g] va phi_mu phi_nu (Fb with vb), va the model
// potential of the alpha density at the point; overwrites the master's Fa
// (Fb). W: weights of the selected grid. Timer "Numerical Integration".
void grid_integrate_local(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* Da,
                          const double* Db, double* Fa, double* Fb, Functional functional, int closed, int fine);

// grad[P] = sum_g W[g] sum_spin rho1_spin dv_spin/dP, v the model potential
// of the densities D0, rho1 the density of D1 (closed: 2 W rho1 dv/dP of
// the alpha densities); overwrites the master's grad (the record's
// parameter count). Timer "Numerical Integration".
void grid_integrate_local_response(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* D0a,
                                   const double* D0b, const double* D1a, const double* D1b, double* grad,
                                   Functional functional, int closed, int fine);

// Builds an adaptive grid from the density (Slater exchange judges the
// shells), prints " grid: %8d\n", stores the grid and its fine weights
// (spherical-atom orbital model) and writes into the existing entries
// a_out, b_out (2 NP doubles each; b_out not when closed) the matrices of
// C rho^(1/3) (at element 0) and of C rho^(1/3) t (at element NP).
void grid_xc_local_front(const char* mol_name, const char* basis_name, const char* grid_name,
                         const char* weights_name, const char* da_name, const char* db_name, const char* a_out,
                         const char* b_out, int closed);

// The model-potential matrices of the record stored under functional_name
// for the densities da_name, db_name, written under a_out, b_out (NP
// doubles); with rebuild set on a grid built from that density first
// (printed and stored with its weights), else on the stored grid and weights.
void grid_xc_functional_front(const char* mol_name, const char* basis_name, const char* functional_name,
                              const char* grid_name, const char* weights_name, const char* da_name,
                              const char* db_name, const char* a_out, const char* b_out, int closed, int rebuild);

// The parameter gradient of the record stored under functional_name for the
// first densities d0a, d0b and the second densities d1a, d1b, on the stored
// grid and weights, written under out_name (parameter-count doubles).
void grid_xc_response_front(const char* mol_name, const char* basis_name, const char* functional_name,
                            const char* grid_name, const char* weights_name, const char* out_name,
                            const char* d0a_name, const char* d0b_name, const char* d1a_name, const char* d1b_name,
                            int closed);
