// Model force constants: one diagonal force constant per internal
// coordinate from atomic numbers and distances, through per-element
// reference bond lengths rho and stretch strengths sigma with the steep
// power law f(a, b, r) = (R(a, b)/r)^5.64,
// R(a, b) = 0.5 ((rho_a + rho_b) - 0.25 (rho_a - rho_b)^2/(rho_a + rho_b)).
#pragma once

#include "geometry/intcoord/ic_prim.hpp"

// kind 1 stretch: sqrt(sigma_Z1 sigma_Z2) f(Z1, Z2, r1); 2 bend:
// 0.1 f(Z1, Z2, r1) f(Z2, Z3, r2); 3 torsion: 0.025 f(Z1, Z2, r1)
// f(Z2, Z3, r2) f(Z3, Z4, r3); -3 out-of-plane torsion: 0.025 f(Z1, Z2, r1)
// f(Z2, Z3, r2) f(Z2, Z4, r3); other kinds 0. The result is at least 0.001.
// Distances in bohr, 0 and atomic number 0 where the kind needs fewer.
double ic_model_force_constant(int Z1, int Z2, int Z3, int Z4, int kind, double r1, double r2, double r3);

// k[c] = the model force constant of every coordinate c of the list at xyz
// (Z per atom): stretches and bends directly, torsions as chain or
// out-of-plane torsions by their distances, linear-bend components one tenth
// of the stretch constant of the bond k-l.
void ic_model_force_constants(const InternalCoordinate* list, const double* xyz, const int* Z, double* k);
