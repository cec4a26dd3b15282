// Matrix storage codes and packed-matrix operations.
//
// A matrix is a plain array of doubles (or std::complex<double>) whose
// layout is told by an integer storage code passed beside it; element (i, j)
// is in row i and column j, indices from 0; an r x c matrix has i < r, j < c.
//
//   code  1  full, columns contiguous        X[i + j r]
//   code -1  full, rows contiguous           X[i c + j]
//   code  0  packed symmetric n x n, n(n+1)/2 elements:
//            X(i, j) = P[J(J+1)/2 + I], I = min(i, j), J = max(i, j)
//   code  2  packed antisymmetric: i <= j: P[j(j+1)/2 + i]; i > j: -P[i(i+1)/2 + j]
//   code -2  the transpose of code 2 (signs exchanged)
//
// Position J(J+1)/2 + I (I <= J) holds the pair {I, J}: read as a lower
// triangle by rows, row a is a(a+1)/2 .. a(a+1)/2 + a; read as an upper
// triangle by columns, column J holds rows 0 .. J; the diagonal (i, i) is at
// i(i+3)/2. Negating a code reads the same array as the transpose (an r x s
// matrix under code k is its s x r transpose under code -k). Codes +-2 keep
// zeros on the diagonal positions; nothing relies on their value.
//
// Complex matrices use codes 1, -1 and 0 only: code -1 holds the adjoint,
// element (i, j) = conj(X[i c + j]); code 0 is packed Hermitian,
// i <= j: X(i, j) = P[j(j+1)/2 + i], i > j: conj(P[i(i+1)/2 + j]), so the
// lower triangle read by rows holds conj X(i, j).
//
// Dense blocks exchanged with the block routines are code-1 arrays of their
// own: element (l, k) of an ni x nj block at B[l + k ni].
//
// None of these routines allocates or reports errors; codes or modes outside
// the listed ones make a routine do nothing (or return 0.0).
#pragma once

#include <complex>

using cplx = std::complex<double>;

// Block transfer between big (nrows x ncols under code; nrows read by code 1,
// ncols by code -1, neither by the packed codes) and the dense ni x nj block
// blk at (i0, j0). dir 0 puts blk into big, any other value gets it out.
// Packed put stores the elements i <= j first and then those i > j, so a
// position covered twice keeps the value from below the diagonal.
void mat_block_copy(double* big, double* blk, int nrows, int ncols, int code, int i0, int j0, int ni, int nj, int dir);
// The same for complex matrices, codes 1, -1 (adjoint) and 0 (Hermitian). A
// Hermitian put of a square block on the diagonal (i0 = j0, ni = nj) stores
// only the elements on and above the diagonal.
void mat_zblock_copy(cplx* big, cplx* blk, int nrows, int ncols, int code, int i0, int j0, int ni, int nj, int dir);

// y = beta y + alpha A x. mode 0: A packed symmetric n x n (m unused);
// mode > 0: A n x m code 1; mode < 0: A n x m code -1. x has m elements (n
// for mode 0), y n. beta = 0 clears y first.
void mat_sym_vec(const double* A, const double* x, double* y, int n, int m, int mode, double alpha, double beta);
// mode 0: packed A = beta A + (alpha/2)(x y^T + y x^T); mode +-1: A n x m with
// that code, A = beta A + alpha x y^T (x n, y m elements).
void mat_sym_rank2_update(double* A, const double* x, const double* y, int n, int m, int mode, double alpha,
                          double beta);
// Complex y = beta y + alpha A x, beta real; mode 0 packed Hermitian, > 0
// code 1, < 0 code -1 (adjoint storage).
void mat_herm_vec(const cplx* A, const cplx* x, cplx* y, int n, int m, int mode, double alpha_re, double alpha_im,
                  double beta);
// mode 0: packed Hermitian A = beta A + (alpha/2)(x y^H + y x^H);
// mode 1: A[i + j n] = beta A + alpha x_i conj(y_j);
// mode -1: A[i m + j] = beta A + alpha conj(x_i) y_j.
void mat_herm_rank2_update(cplx* A, const cplx* x, const cplx* y, int n, int m, int mode, double alpha_re,
                           double alpha_im, double beta);

// Full n x n (either orientation): A = a A + b B^T; when a == 0.0 the old A
// is not read. B may be A itself.
void mat_transpose_combine(double* A, const double* B, int n, double a, double b);
// The same with the conjugate transpose B^H; a, b real.
void mat_ztranspose_combine(cplx* A, const cplx* B, int n, double a, double b);

// B null: trace of A (full when codeA != 0, packed when 0). B given: tr(A B)
// for codes (0, 0) and (0, 1); every other combination returns 0.0.
double mat_trace(const double* A, const double* B, int n, int codeA, int codeB);
// Re tr(A B) of two packed Hermitian n x n matrices.
double mat_herm_trace_product(const cplx* A, const cplx* B, int n);

void mat_add_diag(double* A, int n, int code, double a);                       // A_ii += a (code != 0 full, 0 packed)
void mat_add_diag_vec(double* A, const double* x, int n, int code, double a);  // A_ii += a x_i
void mat_sym_scale_diag(double* A, int n, double a);                           // packed: A_ii *= a
void mat_sym_scale_dd(double* A, const double* d, int n);                      // packed: A_ij *= d_i d_j
// packed: A_ij *= -1 / (sqrt(e_j^2 e_i) + sqrt(e_j e_i^2)), the divided
// difference of e^(-1/2) at e_i, e_j (diagonal -1/(2 e_i^(3/2))).
void mat_sym_scale_invsqrt_deriv(double* A, const double* e, int n);
// Column j < m of the code-1 n x m A scaled by 1/sqrt|d_j| (mode 1),
// sqrt(sqrt(1/|d_j|)) (mode 2) or d_j (any other mode).
void mat_scale_columns(double* A, const double* d, int n, int m, int mode);
// mode 1: A[j n + i] *= d_j; mode -1: A[j n + i] *= d_i; mode 0: packed
// m x m, A_ij *= d_i + d_j; other modes nothing.
void mat_scale_vec(double* A, const double* d, int n, int m, int mode);
// flag 0: packed A += a (B + B^T)/2 from a full n x n B; flag != 0: full A +=
// a B from a packed symmetric B.
void mat_sym_pack_add(double* A, const double* B, int n, int flag, double a);

// C[(i0 + l) + (j0 + k) ld] += a B[l + k ni] for l < ni, k < nj.
void mat_add_block(double* C, const double* B, int ld, int i0, int j0, int ni, int nj, double a);
void mat_zadd_block(cplx* C, const cplx* B, int ld, int i0, int j0, int ni, int nj, double a);
// B[l + k ni] += a A[(i0 + l) + (j0 + k) ld] (B is added to).
void mat_zget_block(const cplx* A, cplx* B, int ld, int i0, int j0, int ni, int nj, double a);
// C(alpha, beta, gamma) at (alpha nb + beta) nc + gamma; for alpha = a0 + k,
// beta = b0 + l, gamma = c0 + t: C += a B[(k mb + l) mc + t] (flag 1) or
// a B[(l ma + k) mc + t] (any other flag).
void mat_add_block4(double* C, const double* B, int nc, int nb, int c0, int b0, int a0, int mc, int mb, int ma,
                    int flag, double a);

// Packed symmetric: exchange rows and columns p < q < n.
void mat_sym_swap(double* A, int p, int q, int n);
// Packed symmetric: symmetric swaps that gather the nonzero couplings of each
// column next to the diagonal, with a protected range that grows column by
// column.
void mat_sym_block_order(double* A, int n);
