// Jacobi diagonalisation of packed symmetric and Hermitian matrices, plane
// rotations, blocked orbital rotations, Gram-Schmidt in a metric, and the
// sign/phase and order rules that every eigen-solver of the program ends
// with.
//
// Eigenvector conventions (hold for every eigenvector the program makes):
// - vector j of length m starts at V[j m] (column j of a code-1 matrix);
//   complex vectors hold m std::complex<double> (2m doubles);
// - eig_sort negates a vector whose element of largest modulus (the first on
//   ties) is negative (-0.0 counts as zero and keeps its sign), then orders
//   the pairs (mode 1 ascending eigenvalue, -1 descending, -2 decreasing
//   modulus, 0 each vector to the slot of its dominant component);
// - eig_zphase_fix makes the element of largest squared modulus of each
//   complex vector real and positive.
// Matrices to diagonalise are packed (code 0, mat.hpp) and are destroyed.
#pragma once

#include <complex>

using cplx = std::complex<double>;

// x_i' = c x_i + s y_i; y_i' = c y_i - s x_i.
void vec_rotate(double* x, double* y, int n, double s, double c);
// Complex s, c: x_i' = c x_i + s y_i; y_i' = c y_i - conj(s) x_i.
void vec_zrotate(cplx* x, cplx* y, int n, double s_re, double s_im, double c_re, double c_im);
// x_i' = (beta - i delta) x_i + (alpha + i gamma) y_i;
// y_i' = (beta + i delta) y_i - (alpha - i gamma) x_i.
void vec_zrotate_jacobi(cplx* x, cplx* y, int m, double alpha, double beta, double gamma, double delta);
// Packed symmetric A, p < q < n: A' = R A R^T with row p' = c row p + s row q,
// row q' = c row q - s row p.
void mat_sym_rotate(double* A, int p, int q, int n, double s, double c);
// Packed Hermitian A, p < q < n: rows and columns p, q transformed by the
// unitary 2 x 2 of vec_zrotate_jacobi (A' = conj(U) A U^T with U that
// operator's matrix), the form that makes V' = V U^T diagonalise A.
void mat_herm_rotate(cplx* A, int p, int q, int n, double alpha, double beta, double gamma, double delta);
// Rotation (s, c) that zeroes A(q, p) = *apq under mat_sym_rotate; updates
// *app and *aqq to the rotated diagonal. *apq = 0 with *app = *aqq gives the
// identity (s = 0, c = 1).
void eig_jacobi_angle(double* app, double* aqq, const double* apq, double* s, double* c);
// Many rotations vec_rotate(X_i, Y_j, len, s, c), the j in blocks of six.
// X == Y: one set of nx vectors, rotations i < j with s, c packed at
// j(j+1)/2 + i. X != Y: nx vectors X_i, ny vectors Y_j, s, c at j nx + i.
// Rotations sharing a vector do not commute: the order is part of the result.
void mat_rotate_block(double* X, double* Y, const double* S, const double* C, int len, int nx, int ny);
// Classical Gram-Schmidt of the n vectors V_k (length n, at V + k n) in the
// metric of the packed symmetric S; a work vector comes from the arena. A
// vector with non-positive metric norm ends the run (msg_abort).
void vec_orthonormalize_metric(const double* S, double* V, int n);
// The same for complex vectors and a packed Hermitian metric H.
void vec_zorthonormalize_metric(const cplx* H, cplx* V, int n);
// Cyclic threshold Jacobi: eigenvalues e (n) and eigenvectors V of the packed
// symmetric n x n A (destroyed). m = 0: V (n x n) starts as the identity;
// m > 0: V holds n vectors of length m onto which the rotations are
// accumulated. At most 50 sweeps; ends with eig_sort(V, e, m, n, 1).
void eig_jacobi(double* A, double* V, double* e, int n, int m);
// The same for a packed Hermitian A with complex vectors V; prints one line
// "iter = ..., aaij = ..." per sweep on standard output.
void eig_zjacobi(cplx* A, cplx* V, double* e, int n, int m);
// Sign rule and order (mode 1, -1, -2, 0; see above) of n vectors of len
// doubles with their eigenvalues e.
void eig_sort(double* V, double* e, int len, int n, int mode);
// Phase rule and order (mode 1 ascending, -1 descending, other modes keep
// the order) of n complex vectors of length m.
void eig_zphase_fix(cplx* V, double* e, int m, int n, int mode);
