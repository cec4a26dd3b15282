// Basis of independent Cartesian displacement directions for steps in a
// redundant internal-coordinate set, with the constrained directions last.
#pragma once

#include "geometry/intcoord/ic_prim.hpp"

// V (room for n columns of n doubles, column i at V + i n) receives *nvar
// columns orthonormal in the metric G = B^T diag(w) B: the eigenvectors of
// G above 1e-8 (rigid motions and redundancies left out), each divided by
// the square root of its eigenvalue, ordered by their overlap with the
// constraint directions, so that the directions that change the
// constrained coordinates come last. C holds nc internal vectors of m
// doubles (constraint c at C + c m); before the decomposition the coupling
// of G between the orthonormalised constraint directions U' and the rest is
// removed: G := (1 - Q) G (1 - Q) + Q G Q, Q = U' U'^T. Dependent
// constraints (an eigenvalue of U^T U at most 1e-8) print
// "\n Constraints are not independent!\n" with the eigenvalues and vectors
// and the construction goes on without the dependent directions. With no
// constraints the sum of v v^T over the columns is the pseudo-inverse of G.
void ic_constraint_basis(double* V, const double* B, const double* w, const double* C, const InternalCoordinate* list,
                         int* nvar, int n, int m, int nc);
