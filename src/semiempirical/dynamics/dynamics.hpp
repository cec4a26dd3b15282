// Molecular dynamics on the force field with the total energy steered to a
// schedule above the lowest potential energy met so far.
#pragma once

#include "semiempirical/mm/forcefield.hpp"

// Velocity Verlet with unit masses over Nt = floor((t1 + t2 + 1.25 dt) / dt)
// steps. Step 0 sets the velocities along -gradient with kinetic energy e1
// (at rest when the gradient is zero); every later step rescales the
// velocities so that U + K equals the target Umin + excess(time), the
// excess linear from e[0] to e[1] over t[0] and from e[1] to e[2] over
// t[1], and prints one line (and the geometry every nt steps). xyz (3N,
// bohr) is moved in place. Collective; only the master computes and prints.
void md_integrate(double* xyz, const int* Z, const char* type_names, const int* k, const ForceFieldRecord* record,
                  int N, int M, const double* t, const double* e, int nt, double dt, double r);
