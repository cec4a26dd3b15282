// Subspace solvers of the response and excited-state codes: linear systems
// (A + mu) x = -r and lowest eigenpairs A x = lambda x of a symmetric A that
// is never formed (the caller applies it to the trial vectors), with every
// vector kept in the named-array store, and the unit start vectors of the
// smallest orbital-energy differences.
//
// Store items, named by the caller and created by it at their largest size:
//   B     trial vectors, vector k at doubles k N, orthonormal;
//   AB    products A b_k at doubles k N (written by the caller);
//   D     N doubles, the diagonal preconditioner;
//   Amat  the packed subspace matrix of the current dimension m, element
//         (p, i), i <= p, = b_i.(A b_p);
//   Rmat  (linear solver) nrhs columns of m values, column r holding b_k.R_r,
//         stored with the current m as column stride;
//   R     (linear solver) nrhs right-hand sides; X the nrhs (nroots) solutions.
// Counters (the caller's, updated and broadcast by every call): nold = trial
// vectors whose products are in the subspace matrix; nnew = vectors appended
// by the last call, at slots nold .. nold + nnew - 1, whose products the
// caller computes next. An iteration ends when a call returns nnew = 0.
//
// Every process calls the solvers in step; the master does the arithmetic
// and the store traffic; X, e, xnorm and rnorm are valid on the master only.
#pragma once

// Master only. Unit start vectors at the nvec smallest differences
// ev_a - eo_i (first one on ties, alpha block before beta): energies from
// the store items ea, eb, occupied orbitals first .. first + no - 1 and
// virtual ones first + no .. first + no + nv - 1 of each spin; restricted
// non-zero drops the beta block. Writes the differences (alpha block
// occupied-major, then beta) to Dif and vector k to T at doubles k M, M the
// number of differences. print non-zero lists the picks (1-based orbital
// numbers).
void td_initial_vectors(const char* T, const char* Dif, const char* ea, const char* eb, int first, int noa, int nob,
                        int nva, int nvb, int restricted, int nvec, int print);

// One step of the linear solver. First call (nold = nnew = 0): the start
// vectors D o R_r, orthonormalised, those of norm above *thr accepted.
// Later calls: the subspace matrix grows by the rows of the new products,
// the small problem is solved (with radius given, by the trust-region step
// of la_trust_region_step at that radius; else y = -g/lambda in the
// eigenbasis), X and its norms are written, the residuals
// mu X + R + A X give rnorm and the new directions D o residual,
// orthogonalised, of the right-hand sides whose residual norm is above *thr.
void resp_subspace_solve_linear(const char* X, const char* R, const char* B, const char* AB, const char* D,
                                const char* Amat, const char* Rmat, double* xnorm, double* rnorm, const double* thr,
                                const double* radius, int* nold, int* nnew, int nrhs, int N);

// Restart of the linear solver when its storage fills: the subspace of the
// nold vectors whose products are known collapses onto the span of the
// current solutions X (their products are combinations of the stored ones,
// so no new product is needed), and the nnew directions waiting for their
// products follow them. Amat and Rmat are rewritten for the new
// dimension; nold becomes the number of independent solutions (at most
// nrhs), nnew is kept. Collective like the solvers.
void resp_subspace_collapse_linear(const char* X, const char* B, const char* AB, const char* Amat, const char* Rmat,
                                   int* nold, int* nnew, int nrhs, int N);

// One step of the eigen solver: the subspace matrix grows by the rows of
// the new products (read batch at a time), the nroots lowest eigenvalues go
// to e, the Ritz vectors to X (root r at doubles r N), the residual norms to
// rnorm, and the residuals divided by D (by D^2 in mode 2) of the roots with
// a residual norm above *thr, orthogonalised, become new trial vectors.
void resp_subspace_solve_eigen(const char* X, const char* B, const char* AB, const char* D, const char* Amat,
                               double* e, double* rnorm, const double* thr, int* nold, int* nnew, int N, int nroots,
                               int batch, int mode);
