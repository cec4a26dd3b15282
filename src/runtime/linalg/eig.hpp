// Householder eigen-solvers of packed real symmetric and complex Hermitian
// matrices, their parallel variant, and the parallel application of plane
// rotations.
//
// Method: Householder reduction to a real tridiagonal matrix (d, f),
// eigenvalues by bisection with Sturm counts, eigenvectors by inverse
// iteration with re-orthogonalisation of near-degenerate groups, the
// reflections applied back, and finally eig_sort (jacobi.hpp): each vector's
// element of largest modulus made positive, ascending eigenvalues.
//
// Layouts:
// - A: packed (code 0, mat.hpp), n(n+1)/2 doubles or complex numbers; it is
//   overwritten: the first k elements of packed row k (positions k(k+1)/2 ..
//   k(k+1)/2 + k - 1) hold the Householder vector u_k of step k (u.u = 2,
//   reflection I - u u^T, Hermitian I - u u^H), or zeros where the step had
//   nothing to annihilate;
// - e: n eigenvalues, ascending on return;
// - V: eigenvector j in the n elements from V + j n (code-1 n x n), real
//   for the symmetric solvers, complex for the Hermitian one;
// - tridiagonal matrix: diagonal d(0 .. n-1), off-diagonal f(i), i >= 1,
//   coupling rows i - 1 and i (f(0) unused);
// - Hermitian phases ph (n complex): ph(n-1) = 1, ph(k-1) the unit factor
//   that made the off-diagonal element of row k real.
// Work arrays come from the arena (mem.hpp) and are released in reverse
// order. Nothing here reports a failure: bisection stops after 128 halvings,
// inverse iteration after 25 sweeps, exact zero pivots are replaced.
//
// Collective routines (eig_sym_par, eig_tridiagonalize_par,
// eig_back_transform_par, mat_apply_rotations_par and their row/vector
// transfers) are entered by every process with the same sizes; A, V, e and
// the angles are read and written on the master only (workers may pass
// null).
#pragma once

#include <complex>
#include <cstdint>

using cplx = std::complex<double>;

// ---- serial solvers ------------------------------------------------------
// Eigenvalues e and eigenvectors V of the packed symmetric n x n A (A
// overwritten by the reflections); nothing when n < 1. Local to the caller.
void eig_sym(double* A, double* V, double* e, int n);
// The same for a packed Hermitian A: complex V (n x n), real e.
void eig_herm(cplx* A, cplx* V, double* e, int n);

// Householder reduction of the packed symmetric A to (d, f); u_k left in A.
void eig_tridiagonalize(double* A, double* d, double* f, int n);
// Householder reduction of the packed Hermitian A to the real (d, f) with the
// phases ph; u_k left in A.
void eig_herm_tridiagonalize(cplx* A, double* d, double* f, cplx* ph, int n);
// All eigenvalues e and eigenvectors V (real n x n, cleared first) of the
// tridiagonal (d, f), block by unreduced block; eigenvalues ascending within
// a block only (eig_sort orders them afterwards).
void eig_tridiag_solve(const double* d, const double* f, double* e, double* V, int n);
// x = Q x for the n eigenvectors in V, Q the product of the reflections
// stored in A (applied for k = 2 .. n-1, blocks of 8 vectors).
void eig_back_transform(const double* A, double* V, int n);
// The same for the nvec vectors V + j n, j < nvec (n components each): every
// vector gets the bits it gets among all n, so the vectors may be shared out.
void eig_back_transform_vectors(const double* A, double* V, int n, int nvec);
// The Hermitian counterpart with the phases: complex V (n x n).
void eig_herm_back_transform(cplx* V, const cplx* A, const cplx* ph, int n);

// One Householder step on the packed row r (elements 0 .. k) of step k:
// *dk = r_k and *fk the new off-diagonal element; false (r(0 .. k-1)
// cleared) when r(0 .. k-2) is negligible against r_k, else r(0 .. k-1)
// becomes the reflection vector u_k with u.u = 2.
bool eig_reflect_row(double* r, double* dk, double* fk, int k);

// Vector level of the reduction, the bisection and inverse iteration: 0
// plain C++, 1 AVX-512; a negative level, or one above what the processor
// has, selects the best it has (the start-up choice). Returns the level in
// effect. Every level gives the same bits; tests and benchmarks use this to
// reach each code path.
int eig_set_isa(int level);

// ---- parts of the tridiagonal solver -------------------------------------
// True when f(i) (i >= 1) is negligible beside d(i - 1) and d(i): the
// tridiagonal splits into unreduced blocks there.
bool eig_tridiag_splits(const double* d, const double* f, int i);
// j-th smallest eigenvalue (j from 0) of the m x m tridiagonal (d, f) by
// bisection of the Gershgorin interval with Sturm counts.
double eig_tridiag_bisect(const double* d, const double* f, int m, int j);
// Eigenvalues j0 .. j1-1 of the m x m tridiagonal (d, f) into e(0 .. j1-j0-1):
// the bits of eig_tridiag_bisect, many at once where the processor allows.
void eig_tridiag_bisect_range(const double* d, const double* f, int m, int j0, int j1, double* e);
// Grouping of the eigenvalues of an unreduced m x m block (d, f): ascending
// eigenvalues that follow each other within this gap (1e-3 of the block's
// size max(|d(i)| + |f(i)|)) form one group, whose vectors are found
// together.
double eig_tridiag_group_gap(const double* d, const double* f, int m);
// Eigenvectors i0 .. i1-1 of the unreduced m x m block (d, f) with its m
// ascending eigenvalues lam, i0 and i1 at group boundaries: vector i at
// V + (i - i0) stride, components 0 .. m-1 (the rest untouched). Each vector
// gets the bits that eig_tridiag_solve gives it, whatever the range.
void eig_tridiag_block_vectors(const double* d, const double* f, const double* lam, int m, int i0, int i1, double* V,
                               int stride);
// Eigenvectors of the group of k (near-)equal eigenvalues lam (ascending) of
// the m x m tridiagonal (d, f): vector c at V + c stride, components 0 ..
// m-1; each is orthogonalised against the earlier ones within 1e-3 of the
// tridiagonal's size max(|d(i)| + |f(i)|) of its eigenvalue.
void eig_tridiag_vectors(const double* d, const double* f, const double* lam, double* V, int m, int k, int stride);
// The vectors of eig_tridiag_vectors in two stages that may run on two
// processes at once, one vector apart: the first sweep of inverse iteration
// from the start vectors, done(c, x, ctx) called as soon as vector c has
// its result of that sweep (it stays unchanged afterwards); and the
// remaining sweeps with the Rayleigh-Ritz steps, fetch(c, x, ctx) called
// just before vector c is first touched, to fill x with that result. The
// second stage leaves the bits of eig_tridiag_vectors. m > 1, k > 1: the
// group of k eigenvalues lam of the m x m tridiagonal (d, f).
void eig_tridiag_group_first_sweep(const double* d, const double* f, const double* lam, int m, int k, double* V,
                                   int stride, void (*done)(int c, const double* x, void* ctx), void* ctx);
void eig_tridiag_group_later_sweeps(const double* d, const double* f, const double* lam, int m, int k, double* V,
                                    int stride, void (*fetch)(int c, double* x, void* ctx), void* ctx);
// Solves (T - s I) y = x through T - s I = L D L^T (y may be x); an exactly
// zero pivot is replaced by 1e-25.
void eig_tridiag_shifted_solve(const double* d, const double* f, double* y, const double* x, int m, double s);
// max_i |((T - lam I) x)_i| / (m max(1e-30, max |d|, max |f|)).
double eig_tridiag_residual(double lam, const double* d, const double* f, const double* x, int m);

// ---- parallel solver (collective) ----------------------------------------
// eig_sym over all processes, with eig_sym's bits on every process count:
// when msg_nproc > 1 and n / msg_nproc >= 101 the master reduces alone, the
// eigenvalues are bisected in runs on every process, the groups of
// eigenvectors are dealt out in runs balanced by their estimated cost (a
// group never split; the costliest group of several vectors, when that
// evens the load, found in two stages at once, its first sweep on its
// owner and the later sweeps on the process of the cheapest run, as
// eig_tridiag_group_first_sweep and eig_tridiag_group_later_sweeps), and
// the back-transformation is shared out in even
// runs of vectors, each fed directly by the processes that found them
// (timer lines "reduce", "eigen", "reflect"); else the master alone runs
// eig_sym and the workers return at once.
void eig_sym_par(double* A, double* V, double* e, int n);
// Parallel reduction: row k lives on process k mod P. d, f (n each) on the
// master; the workers may pass null (they use scratch of their own). Its
// sums run in an order that depends on P: the serial results up to
// rounding, not their bits.
void eig_tridiagonalize_par(double* A, double* d, double* f, int n);
// Parallel back-transformation: component i of every vector lives on
// process i mod P; A and V on the master. Like the parallel reduction, the
// serial results up to rounding.
void eig_back_transform_par(const double* A, double* V, int n);

// Rows of the packed A (master) to their owners k mod P, each process
// keeping its rows packed one after another in increasing k (row k = qP + r
// at local position q((q - 1)P + 2r + 2)/2); local holds eig_rows_local_size.
void eig_rows_scatter(const double* A, double* local, int n);
// The reverse: every row back into the master's A.
void eig_rows_gather(double* A, const double* local, int n);
// Doubles of the rows of this process.
int64_t eig_rows_local_size(int n);
// p(0 .. k-1) = contribution of this process's rows i < k to B u, B the
// leading k x k block (row i adds r_i.u(0..i) to p(i) and u(i) r_i(0..i-1)
// to p(0..i-1)); p is overwritten.
void eig_rows_matvec(const double* local, const double* u, double* p, int k);
// r_i(0 .. i) += (q(i)/2) u(0 .. i) + (u(i)/2) q(0 .. i) for this process's
// rows i < k.
void eig_rows_rank2(double* local, const double* u, const double* q, int k);
// Component i of the n vectors of V (master) to process i mod P; local
// holds, for vector t, the own components contiguously from t nloc
// (nloc = eig_vecs_local_count(n)).
void eig_vecs_scatter(const double* V, double* local, int n);
void eig_vecs_gather(double* V, const double* local, int n);
int eig_vecs_local_count(int n);

// Collective: A holds ma vectors of n components, B mb vectors (code-1
// n x ma and n x mb; B may be A). One matrix: ma(ma+1)/2 angles, pair
// i < j at j(j+1)/2 + i; two matrices: ma mb angles, pair (i, j) at
// j ma + i. Each rotation is vec_rotate(x_i, y_j, s = -sin, c = cos) in the
// order of mat_rotate_block, the rows shared out in pieces of at most 128
// (laid out in node-shared memory when every process shares one node, else
// sent to their processes and back).
// Up to kRotationsAlone (n times the number of angles) the master applies
// them alone: with 8 processes the messages of the shared-out rows cost more
// than the master's work (benzene, n = 114 and 21 x 93 angles: a few tenths
// of a millisecond alone).
void mat_apply_rotations_par(double* A, double* B, const double* angles, int n, int ma, int mb);
constexpr int64_t kRotationsAlone = int64_t{1} << 20;
// Sets that limit (tests use it to reach the shared-out rows with small
// sets); returns the previous value.
int64_t mat_apply_rotations_set_alone(int64_t work);
