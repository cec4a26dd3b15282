// The weighted metric of a coordinate list and what stands on it: the
// internal gradient, the Cartesian step of an internal step and the
// back-transformation of internal values to a geometry.
//
// G = B^T W B + sum over the rigid-motion vectors t of t t^T, W = diag(w)
// the per-coordinate weights; the rigid-motion projector makes G regular,
// since internal coordinates do not see rigid motions. G is never formed:
// ic_solve_metric solves G x = b by conjugate gradients with the B-row
// products of ic_bmatrix.hpp. n = 3 x atoms, m = coordinates. Scratch comes
// from the arena and is released before return.
#pragma once

#include "geometry/intcoord/ic_prim.hpp"

// Rigid-motion basis of xyz (room for 6n doubles): the three unit
// translations (every atom's component along the axis sqrt(3/n)), then the
// orthonormal rotations about the centroid whose overlap eigenvalue is at
// least 1e-8 bohr^2 (two for a linear molecule, none for one atom). *count =
// 3 + the rotations kept.
void ic_rotation_basis(double* R, const double* xyz, int* count, int n);
// The raw rotations of the n / 3 atoms at xyz about centre: r x e_k of
// every atom (r its position less the centre) for k = x, y, z at R + k n.
void ic_raw_rotations(double* R, const double* xyz, const double* centre, int n);

// Solves G x = b (x may be b) by conjugate gradients, at most 2n
// iterations, stopping when the largest residual is at most
// 1e-12 max|b| sqrt(n); a residual above 1e-7 max|b| sqrt(n) at the end is
// reported as " coordinv: g=%7.1e (v=%7.1e)\n". Scratch 10n + m doubles.
void ic_solve_metric(double* x, const double* b, const double* xyz, const double* B, const double* w,
                     const InternalCoordinate* list, int n, int m);

// gq = W B G^-1 gx (m values).
void ic_gradient_internal(double* gq, const double* gx, const double* xyz, const double* B, const double* w,
                          const InternalCoordinate* list, int n, int m);

// dx = G^-1 B^T W dq (n values): the weighted least-squares Cartesian step
// of the internal step dq, rigid motions excluded.
void ic_to_cartesian_step(double* dx, const double* dq, const double* xyz, const double* B, const double* w,
                          const InternalCoordinate* list, int n, int m);

// Moves xyz (in place) until the coordinates take the target values qt:
// at most 64 steps dx = G^-1 B^T W (q - qt) (torsion differences wrapped),
// each scaled to a largest component of at most 0.1 bohr, until the largest
// component falls below 1e-10. verbose prints one line per iteration.
// Nothing is reported when the limit is reached; the last geometry stands.
void ic_back_transform(double* xyz, const double* qt, const double* w, const InternalCoordinate* list, int n, int m,
                       int verbose);
