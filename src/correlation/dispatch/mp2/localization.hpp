// Response of the dipole (centroid-spread) localisation and the analysis of
// localised orbitals used by the local correlation drivers.
//
// Within a block of n orbitals the localised orbitals L = C U maximise the
// sum over orbitals and Cartesian components k of (r_k,ii)^2, with
// r_k = L^T R_k L. The rotation parameters are the m = n(n-1)/2 pairs
// i > j at index i(i-1)/2 + j (kappa_ij = x, kappa_ji = -x). Dipole blocks
// r are three packed symmetric n x n matrices one after another (component
// k from k n(n+1)/2).
#pragma once

#include <cstdint>

// d_ij = sum_k (r_k,jj - r_k,ii)^2 - 4 sum_k r_k,ij^2 for every pair; a
// value that is not safely positive (coinciding centroids) is replaced by 1.
void corr_loc_diag_preconditioner(double* d, const double* r, int n);
// q = H p, the Hessian of -1/4 sum_ik (r_k,ii)^2 over the pair parameters
// (symmetric: each ordered pair's term is folded into q_ij as Q_ij - Q_ji).
// O(n^3), no allocation.
void corr_loc_hessian_times_vector(double* q, const double* p, const double* r, int n);
// z (three packed n x n) from the pair vector x: the first-order change of
// the dipole blocks under the rotation x, halved off the diagonal.
void corr_loc_dipole_response(double* z, const double* r, const double* x, int n);
// Preconditioned conjugate gradients for H x = 2A (A packed antisymmetric,
// storage code 2), then z from corr_loc_dipole_response. Prints
// " it=%3d: g=%7.1e" per iteration; stops below tol or after 2m iterations,
// and at a direction of non-positive curvature (with a message). Returns the
// iteration count and, when residual is given, the residual norm where the
// iterations ended (not below tol: unsolved). Master only; uses the arena.
int corr_loc_newton_pcg(const double* r, double* z, const double* A, int n, double tol,
                        double* residual = nullptr);
// The full Hessian as a packed symmetric m x m matrix (column by column of
// corr_loc_hessian_times_vector). Uses the arena.
void corr_loc_hessian_full(double* H, const double* r, int n);
// -1/4 sum over orbitals and components of (U^T r_k U)_ii^2 with
// U = 1 + K + K^2/2 built from the pair vector x. Uses the arena.
double corr_loc_rotated_functional(const double* x, const double* r, int n);

// Solves the localisation response of the block first .. first+n-1 and folds
// it into the Lagrangian (w_out, from w_in: N x N, column p orbital p) and
// into the dipole-integral weights wxyz (three packed N x N; accumulate 0
// overwrites, 1 adds). Collective; store traffic and the solve on the master.
// A response the solve does not converge ends the run with a message.
void corr_localization_response(const char* dipole, const char* canonical, const char* localized, const char* S,
                                const char* w_in, const char* w_out, const char* wxyz, int first, int n, int N,
                                int accumulate);

// Orders the block first .. first+n-1 of the named coefficients by
// decreasing population on the first M basis functions (sum over mu < M of
// C(mu,i) (S C)(mu,i)), rewriting the block in place; prints "N=%d, M=%d",
// "pop:" and the sorted populations. pop (n doubles, may be null) receives
// them on the master. Collective.
void corr_local_populations(const char* S, const char* coefficients, int N, int M, int first, int n,
                            double* pop = nullptr);
// The exchange ordering of the populations: idx becomes the order in which
// every earlier entry holds a strictly larger value than every later one,
// equal values ending with the later one in front.
void corr_local_population_order(int* idx, const double* pop, int n);

// x(c, i) = C_i . R_c C_i for the components c < ncomp of the named packed
// N x N matrices (component c from c N(N+1)/2) and the orbitals first ..
// first+n-1; writes ncomp values per orbital, orbital after orbital, under
// output and prints "xo:" with the matrix. Collective.
void corr_local_orbital_moments(const char* moments, const char* coefficients, const char* output, int first, int n,
                                int N, int ncomp);
// Dispersion-type tensors of the localised occupied orbitals L (columns
// Nc .. Nc+no-1 of localized) against the canonical virtual orbitals V of
// canonical: mu_k = V^T R_k L, t_k(a, i) = mu_k(a, i) / (e_a - e_i);
// A_i,kl = sum_a mu_k(a, i) t_l(a, i) packed (xx, xy, yy, xz, yz, zz) for
// every orbital, then b_i = sum_k mu_k . t_k / sum_k t_k . t_k per orbital.
// Prints "b(%d)=..." and each tensor; writes output. Collective.
void corr_local_orbital_tensor(const char* output, const char* eo, const char* ea, const char* dipole,
                               const char* localized, const char* canonical, int N, int Nc, int no);

// One line of the pair table: orbitals j < i, pair energy, centroid
// distance r, tensor product a, b = sqrt(b_i b_j) and spread traces.
struct LocalPairRow {
  int i, j;
  double E, r, a, b, qi, qj;
};
// Rows of every pair j < i whose centroids are at least 2 bohr apart; xo
// holds 9 moments per orbital (x, y, z, xx, yy, zz, xy, xz, yz), A 6 tensor
// components per orbital (xx, xy, yy, xz, yz, zz) followed by one b per
// orbital, E the no x no pair energies. Returns the row count (at most
// no(no-1)/2 rows written).
int corr_local_pair_rows(LocalPairRow* rows, const double* E, const double* xo, const double* A, int no);
// Reads "ci.Eoo"-type, moment and tensor arrays by name and prints the table
// (master).
void corr_local_pair_table(const char* pair_energies, const char* moments, const char* tensors, int no);
