// Determinant-space reference of the ionised-state kernels: states with one
// electron fewer than the reference determinant, as dense vectors over the
// bit masks of det_space.hpp.
//
// A level-r configuration (r holes, r-1 particles) is
// |Phi_{i1..ir}^{a1..a(r-1)}> = a_a1^+ .. a_a(r-1)^+ a_ir .. a_i1 |0>, and a
// level-r array X[i1]..[ir][a1]..[a(r-1)] (every signed copy) stands for
// (1/(r! (r-1)!)) sum X |Phi>, so that the plain state overlap is the
// spin-orbital metric X1.Y1 + X2.Y2/2 + X3.Y3/12 + X4.Y4/144.
#pragma once

#include <vector>

#include "correlation/support/det_space.hpp"
#include "correlation/support/spin_blocks.hpp"

// |X> of one level r (1 to 4) added into s.
void ion_det_add_level(DetState& s, const double* X, int r, int No, int Nv);
// <Phi_{i..}^{a..}|s> for every index tuple of level r (zeros where an
// index repeats), in the layout of the level.
std::vector<double> ion_det_projection(const DetState& s, int r, int No, int Nv);
// Number of elements of a level-r array.
long ion_level_size(int r, int No, int Nv);
// Ascending eigenvalues of H_N over the N-1 electron determinants with at
// most maxholes holes in the occupied spin orbitals.
std::vector<double> ion_det_eigenvalues(const SoModel& so, int maxholes);
// Matrix of an operator A (applied by op) over the N-1 determinants with at
// most maxholes holes, with their list: M[p][q] = <p|A|q>.
std::vector<double> ion_det_matrix(const SoModel& so, int maxholes, DetState (*op)(const DetState&, const void*),
                                   const void* ctx, int* dim);
