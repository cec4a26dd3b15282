// Small dense solvers: natural cubic splines, the square-root-free Cholesky
// factorisation of packed symmetric matrices, quasi-Newton Hessian updates,
// the trust-region step for a diagonal Hessian, orthonormalisation of vector
// sets, diagonalisation within a basis and row permutation.
//
// Layouts: packed symmetric matrices are code 0 (mat.hpp), element (i, j),
// j <= i, at i(i+1)/2 + j, diagonal i at i(i+3)/2; a set of m vectors of
// length n is a code-1 n x m matrix, vector j at X + j n. Work arrays come
// from the arena (mem.hpp) and are released before return.
#pragma once

#include <cstdint>

// ---- cubic splines -------------------------------------------------------
// Natural spline through n + 1 points x(0) < .. < x(n), y(0 .. n): fills
// y2(0 .. n) with one sixth of the second derivative at each point
// (y2(0) = y2(n) = 0). n >= 1.
void la_spline_coeffs(const double* x, const double* y, double* y2, int n);
// Spline value at t; left of x(0) and right of x(n) the tangent line at
// that end.
double la_spline_eval(const double* x, const double* y, const double* y2, int n, double t);

// ---- LDL^T ---------------------------------------------------------------
// In place A = L D L^T of a packed symmetric n x n matrix: L (unit lower)
// below the diagonal, D on it. No pivoting, no test of D. Block rows of 96
// updated by matrix products; takes about n(n + 96)/2 doubles of work space
// from the arena, and falls back to a row-by-row loop in place when the
// arena has not that much left (same factor up to rounding).
void la_cholesky(double* A, int n);
// For each of nrhs right-hand sides of length |n| (one after another in B),
// the solution into X (X may be B): A^-1 b for n > 0, the half solve
// D^(-1/2) L^-1 b for n < 0. L from la_cholesky. Each right-hand side gets
// the bits of the plain loops x(i) = b(i) - vec_dot(L(i, 0..i-1), x), x /= D,
// vec_axpy(x, L(i, 0..i-1), i, -x(i)) for i = n-1 .. 1, whatever nrhs: the
// right-hand sides share each pass over L.
void la_cholesky_solve(const double* L, double* X, const double* B, int n, int nrhs);

// ---- optimiser tools -----------------------------------------------------
// Packed Hessian update from the step s and gradient change y, so that
// H' s = y: mode 0 BFGS, H += y y^T/(s.y) - p p^T/(s.p) with p = H s; any
// other mode symmetric Powell-Broyden, r = y - p,
// H += (s r^T + r s^T)/(s.s) - (s.r) s s^T/(s.s)^2. No guard against a zero
// denominator.
void la_bfgs_update(double* H, const double* s, const double* y, int n, int mode);
// Step x(i) = -g(i)/(h(i) + mu) for the diagonal Hessian h and gradient g
// with |x| <= R: mu = 0 when that Newton step fits and h > 0, else mu by
// bisection to |x| = R (relative bracket 1e-12) above -min h. mu_out and
// dE_out may be null; dE = (g.x - mu x.x)/2 is the change predicted by the
// quadratic model.
void la_trust_region_step(double* x, const double* g, const double* h, double* mu_out, double* dE_out, int n, double R);

// ---- orthonormalisation --------------------------------------------------
// Collective: the m vectors X (n each, master) made orthonormal in the
// metric of the packed S (master) by classical Gram-Schmidt, every
// coefficient taken against S times the original vector; the rows are
// shared out among the processes when n m is above kOrthogonalizeAlone,
// else the master works alone (a shared-out vector costs a sum and a
// broadcast over the processes). A vector with squared metric norm <= 0
// (dependent) ends the run with " orthogonalize? s(j)=...". Section
// "Orthogonalization".
void mat_orthogonalize(const double* S, double* X, int n, int m);
// n m up to which the master orthonormalises alone. With 8 processes on one
// node two collectives per vector cost more than the master's whole loop
// (n = m = 114: 4-7 ms shared out, under 1 ms alone) up to about this size.
constexpr int64_t kOrthogonalizeAlone = int64_t{1} << 18;
// Sets that limit (tests use it to reach the shared-out loop with small
// sets); returns the previous value.
int64_t mat_orthogonalize_set_alone(int64_t nm);
// Local: Gram-Schmidt of the m vectors X in order (a zero vector stays
// zero), each projected out of the packed n x n A with the eigenvalue shift:
// on return A = Q A Q + shift X X^T, Q = I - X X^T.
void vec_gram_schmidt_metric(double* A, double* X, int n, int m, double shift);
// Collective: eigenvalues e (m, ascending) of the packed A (n x n) within the
// span of the m vectors C (n each), and C replaced by C y_j (master data).
// keep = 0 lets A serve as scratch: it is overwritten and must hold
// max(n m, m(m+1)/2) doubles.
void eig_in_basis(double* A, double* C, double* e, int n, int m, int keep);

// ---- permutation ---------------------------------------------------------
// Reorders the n rows (ncols contiguous doubles each) of M so that row i
// becomes the old row labels(i); labels must be a permutation of 0 .. n-1,
// otherwise the run ends with a message naming the label.
void mat_permute_rows(double* M, const int* labels, int ncols, int n);
