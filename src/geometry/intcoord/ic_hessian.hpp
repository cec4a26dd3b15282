// Cartesian matrices from per-coordinate quantities, the gradient
// curvature term, and the carrying of a Cartesian Hessian through the
// internal coordinates (prediction along a step, transfer to a new
// geometry).
//
// Notation for one list at one geometry: n Cartesian coordinates, m
// coordinates, B the B rows, D the second-derivative blocks, W = diag(w).
// A(u) is the B-row-layout array made by ic_second_derivative_product from
// zero for the Cartesian vector u (row k: the derivative of B row k along
// u). G^-1 v is the product with the packed inverse metric P when one is
// given, else ic_solve_metric. Storage: packed symmetric matrices hold
// element (r, c), r >= c, at r(r+1)/2 + c; full n x n matrices are stored
// column after column. Scratch comes from the arena.
#pragma once

#include "geometry/intcoord/ic_prim.hpp"

// H += X^T diag(h) Y, X and Y in B-row layout (often both B), h one value
// per coordinate. full nonzero: full storage; zero: packed, where column a
// adds its elements b <= a at a(a+1)/2 + b. Scratch n + m.
void ic_hessian_to_cartesian(double* H, const double* X, const double* Y, const double* h,
                             const InternalCoordinate* list, int n, int m, int full);

// H += sum over k of c_k times the second-derivative matrix of coordinate k
// (storage as ic_hessian_to_cartesian). Scratch n + 12m.
void ic_gradient_curvature_term(double* H, const double* D, const double* c, const InternalCoordinate* list, int n,
                                int m, int full);

// out (m values) = the change of the internal gradient predicted for the
// internal step dq by the packed Cartesian Hessian H at the geometry xyz
// with Cartesian gradient gx; P the packed inverse metric or null.
// Scratch 4n + 26m.
void ic_hessian_times_step(double* out, const double* dq, const double* H, const double* gx, const double* P,
                           const double* xyz, const double* B, const double* D, const double* w,
                           const InternalCoordinate* list, int n, int m);

// H1 (packed, overwritten) = the Cartesian Hessian at the new geometry from
// the packed Hessian H0 and gradient gx at the old one; P the packed
// inverse metric of the old geometry; q, B, D of the same list at the old
// (0) and new (1) geometry. Scratch 2n^2 + 3n + 28m.
void ic_hessian_transfer(double* H1, const double* H0, const double* gx, const double* P, const double* q0,
                         const double* B0, const double* D0, const double* q1, const double* B1, const double* D1,
                         const double* w, const InternalCoordinate* list, int n, int m);
