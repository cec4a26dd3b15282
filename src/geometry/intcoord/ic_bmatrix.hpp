// Evaluation of a coordinate list at a geometry and products with its
// per-coordinate derivative blocks.
//
// Layout (InternalCoordinateDerivatives), arrays owned by the caller and
// indexed by the position c of the coordinate in its list:
// - q[c]: the value (bohr for a stretch, radians otherwise);
// - B rows, 12 doubles at 12c: d q_c / d (x, y, z) of atoms i, j, k, l at
//   slots 0, 3, 6, 9; slots a type does not use are zero;
// - second derivatives, 78 doubles at 78c: the ten blocks (i,i), (j,i),
//   (j,j), (k,i), (k,j), (k,k), (l,i), (l,j), (l,k), (l,l) at the offsets
//   ic_block_offset (ic_prim.hpp); diagonal blocks packed xx, yx, yy, zx,
//   zy, zz, off-diagonal blocks row by row with the rows of the later atom.
// A linear-bend component with i equal to j (reference axis) has nothing in
// the slots of its first position; every consumer adds the contributions of
// all positions, so such rows need no special treatment.
//
// Cartesian vectors: 3 doubles per atom; internal vectors: one per
// coordinate. The full B matrix is never formed; nothing here allocates.
#pragma once

#include "geometry/intcoord/ic_prim.hpp"

// Values q of every coordinate of the list at xyz; with B (may be null) the
// B rows, cleared first; with B and D2 the second derivatives. A given D2 is
// cleared in any case. Records of a type outside 1..5 are skipped (q[c]
// unchanged, their row and block zero).
void ic_evaluate(const InternalCoordinate* list, const double* xyz, double* q, double* B, double* D2);

// mode 0: y += B x (x Cartesian, y internal); any other mode: x += B^T y.
// B is any array in B-row layout.
void ic_bmatrix_product(const InternalCoordinate* list, const double* B, double* x, double* y, int mode);
// dx = V y over the first nvar columns of V (n doubles each), then
// dq = B dx (m values, cleared first).
void ic_bmatrix_image(double* dq, double* dx, const double* V, const double* y, const double* B,
                      const InternalCoordinate* list, int n, int m, int nvar);

// out (B-row layout) += the product of each coordinate's second-derivative
// matrix with the Cartesian vector x: row c is the derivative of B row c
// along x.
void ic_second_derivative_product(const InternalCoordinate* list, const double* D2, const double* x, double* out);
