// Subspace iteration over stored records and the per-state DIIS iteration.
#include "correlation/ionised/frames.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/ionised/ionised.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/diis.hpp"

namespace {

// Shared between ion_keep_energies, which replaces the whole contents, and ion_last_energies,
// which hands out a pointer into it; that pointer is good only until the next keep.
std::vector<double> g_energies;

// A correction scaled to unit length that keeps less than this after the
// projections on the subspace carries no new direction (rounding noise).
constexpr double kNewDirection = 1e-5;

void clear(double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) x[k] = 0.0;
}

// Slots are found by position, so slot 3 of records of 100 doubles starts at byte 2400. Every
// reader and writer of one array must therefore use the same len.
void read_slot(const char* name, int64_t slot, double* buf, int64_t len) {
  store_read(name, slot * len * 8, buf, len * 8);
}
void write_slot(const char* name, int64_t slot, const double* buf, int64_t len) {
  store_write(name, slot * len * 8, buf, len * 8);
}

[[noreturn]] void not_finite(const char* method, const char* what, int it, int k) {
  std::printf("\n %s: %s of state %d is not finite in iteration %d\n", method, what, k, it);
  msg_abort();
}

void check_norm(const char* method, double nn, int it) {
  // A NaN compares false with nn > 0.0 and so takes the abort path together with zero, negative
  // and infinite values.
  if (nn > 0.0 && std::isfinite(nn)) return;
  std::printf("\n %s: the state vector has norm %g in iteration %d\n", method, nn, it);
  msg_abort();
}

}  // namespace

void ion_check_divisor(const char* method, double d, const char* what) {
  // A NaN passes the test d != 0.0, so isfinite is what stops it. Negative denominators are
  // accepted.
  if (d != 0.0 && std::isfinite(d)) return;
  std::printf("\n %s: orbital-energy denominator %g of %s; the Fock matrix cannot be used\n", method, d, what);
  msg_abort();
}

void ion_check_section(const char* method, int64_t n, const char* what) {
  if (n <= 2147483647) return;
  std::printf("\n %s: the %s section of %lld doubles exceeds 2147483647 elements\n", method, what,
              static_cast<long long>(n));
  msg_abort();
}

void ion_check_arena(const char* method, int64_t bytes) {
  // Compares with what is free at this moment and reserves nothing; a request equal to the
  // remainder passes.
  const int64_t left = mem_left();
  if (bytes <= left) return;
  std::printf("\n %s: %lld bytes of memory needed, %lld available\n", method, static_cast<long long>(bytes),
              static_cast<long long>(left));
  msg_abort();
}

void ion_keep_energies(const double* E, int n, int first) {
  // Entries below first stay 0.0, so the index is the absolute state number: n = 3 and first = 1
  // give four values, the first of them zero.
  g_energies.assign(static_cast<size_t>(n + first), 0.0);
  for (int k = 0; k < n; ++k) g_energies[first + k] = E[k];
}

const double* ion_last_energies(int* count) {
  *count = static_cast<int>(g_energies.size());
  return g_energies.data();
}

int ion_subspace_size(int NE) { return kSubspaceStates * NE; }

int64_t ion_subspace_block(int NE) {
  const int64_t n = ion_subspace_size(NE);
  // In doubles: two packed triangles of n(n+1)/2 (Mk and M), the n x n eigenvectors, n eigenvalues
  // and NE residuals. NE = 2 gives n = 6 and 42 + 36 + 6 + 2 = 86 doubles, or 688 bytes. It must
  // follow the allocations at the top of ion_subspace_run.
  return 8 * (n * (n + 1) + n * n + n + NE);
}

void ion_subspace_create(const char* method, int64_t len, int NE) {
  // The basis records plus NE scratch records for the Ritz vectors: NE = 2 gives 6 + 2 = 8 records
  // in each array.
  const int64_t records = ion_subspace_size(NE) + static_cast<int64_t>(NE);
  const int64_t bytes = records * len * 8;
  if (len <= 0 || bytes / 8 / records != len) {
    std::printf("\n %s: %d states of %lld doubles cannot be stored\n", method, NE, static_cast<long long>(len));
    msg_abort();
  }
  store_alloc("ci_TN", bytes);
  store_alloc("ci_GN", bytes);
}

void ion_subspace_free() {
  store_free("ci_GN");
  store_free("ci_TN");
}

namespace {

// The iteration limit: the `ci` group's iterations when the input set it
// up, else the solver's own.
int iteration_limit(int own) {
  if (store_exists("ci_Niter")) {
    const int n = store_read_int("ci_Niter");
    // A stored count of zero or less is treated like an absent one and falls back to the solver's
    // own limit.
    if (n > 0) return n;
  }
  return own;
}

// Ritz vector k of the L basis records and its sigma vector, into X and S.
void ritz_vector(const SubspaceStateLoop& F, const double* U, int k, int L, double* X, double* S, double* buf) {
  const int64_t len = F.len;
  clear(X, len);
  clear(S, len);
  for (int j = 0; j < L; ++j) {
    // The coefficients of one eigenvector lie together with stride L, the current subspace size,
    // not the largest one.
    const double u = U[static_cast<int64_t>(k) * L + j];
    read_slot("ci_TN", j, buf, len);
    axpy(X, buf, len, u);
    // Sigma is linear, so the same coefficients applied to the stored sigma records give the sigma
    // vector of the Ritz vector without another call of F.sigma.
    read_slot("ci_GN", j, buf, len);
    axpy(S, buf, len, u);
  }
}

// The preconditioned residual in X (S holds the residual), scaled to unit
// length and made orthogonal to the L basis records in two passes; returns
// its norm (0 when it has none).
double new_direction(const SubspaceStateLoop& F, double* X, const double* S, double* buf, int L, int it, int k) {
  const int64_t len = F.len;
  clear(X, len);
  F.precondition(F.ctx, X, S);
  const double n0 = std::sqrt(F.dot(F.ctx, X, X));
  if (!std::isfinite(n0)) not_finite(F.method, "the correction", it, k);
  if (!(n0 > 0.0)) return 0.0;
  // Unit length before the projections makes the returned norm the fraction of the correction that
  // lies outside the subspace, which is what kNewDirection is compared with.
  scal(X, len, 1.0 / n0);
  // The first pass leaves rounding errors along the basis when most of the correction is projected
  // away; the second removes them. Each coefficient is taken from the X already updated by the
  // earlier records, and the projection assumes records of unit norm in F.dot.
  for (int pass = 0; pass < 2; ++pass)
    for (int j = 0; j < L; ++j) {
      read_slot("ci_TN", j, buf, len);
      axpy(X, buf, len, -F.dot(F.ctx, buf, X));
    }
  const double nn = std::sqrt(F.dot(F.ctx, X, X));
  if (!std::isfinite(nn)) not_finite(F.method, "the correction", it, k);
  return nn;
}

}  // namespace

// Each pass computes the missing sigma vectors, diagonalises the subspace matrix, forms Ritz
// vectors and residuals, and appends one correction per open state. No overlap matrix enters, so
// the records, including the caller's guesses, must be orthonormal in F.dot.
void ion_subspace_run(const SubspaceStateLoop& F, double* Eout) {
  const int NE = F.NE;
  const int64_t len = F.len;
  const int nmax = ion_subspace_size(NE);
  const int ritz = nmax;  // scratch records: the Ritz vectors and their sigma vectors
  const int maxit = iteration_limit(F.max_iterations);
  const double thr = F.stop_threshold;
  double* Mk = mem_alloc_n<double>(static_cast<int64_t>(nmax) * (nmax + 1) / 2);  // the subspace matrix, kept
  double* M = mem_alloc_n<double>(static_cast<int64_t>(nmax) * (nmax + 1) / 2);   // its copy for eig_sym
  double* U = mem_alloc_n<double>(static_cast<int64_t>(nmax) * nmax);
  double* E = mem_alloc_n<double>(nmax);
  double* g = mem_alloc_n<double>(NE);
  int L = NE, nsig = 0, it = 0, nc = 0;
  bool converged = false;
  for (;; ++it) {
    // Taken before X, S and B so that freeing this block at the end of the pass releases them too,
    // the arena being a stack.
    void* block = F.load(F.ctx);
    double* X = mem_alloc_n<double>(len);
    double* S = mem_alloc_n<double>(len);
    double* B = mem_alloc_n<double>(len);
    // Sigma vectors and subspace rows of the records without them.
    for (int s = nsig; s < L; ++s) {
      read_slot("ci_TN", s, X, len);
      clear(S, len);
      F.sigma(F.ctx, S, X);
      write_slot("ci_GN", s, S, len);
      // X is reused here for the basis records, as the trial vector is no longer needed once its
      // sigma vector is stored. Row s of the packed matrix starts at s(s+1)/2, so element (2,1) is
      // number 4.
      for (int j = 0; j <= s; ++j) {
        read_slot("ci_TN", j, X, len);
        Mk[s * (s + 1) / 2 + j] = F.dot(F.ctx, X, S);
      }
    }
    nsig = L;
    // Mk must survive the diagonalisation, because later passes only add rows for the new records.
    for (int64_t q = 0; q < static_cast<int64_t>(L) * (L + 1) / 2; ++q) M[q] = Mk[q];
    eig_sym(M, U, E, L);
    for (int k = 0; k < NE; ++k)
      if (!std::isfinite(E[k])) not_finite(F.method, "the energy", it, k);
    // Stored before any correction is formed, so callbacks that read this location see the value
    // of the current pass.
    if (F.energy) *F.energy = E[F.IE];
    std::puts(" E:");
    mat_print(E, 1, NE);
    // Ritz vectors (kept in the scratch records) and residuals.
    int open = 0;
    for (int k = 0; k < NE; ++k) {
      ritz_vector(F, U, k, L, X, S, B);
      write_slot("ci_TN", ritz + k, X, len);
      write_slot("ci_GN", ritz + k, S, len);
      axpy(S, X, len, -E[k]);
      // Without root_residual the threshold applies to the squared norm: 1e-12 then means a
      // residual norm of 1e-6.
      g[k] = F.dot(F.ctx, S, S);
      if (F.root_residual) g[k] = std::sqrt(g[k]);
      if (!std::isfinite(g[k])) not_finite(F.method, "the residual", it, k);
      if (!(g[k] <= thr)) ++open;
    }
    // A subspace without room for the corrections restarts from the Ritz
    // vectors.
    if (open > 0 && L + open > nmax) {
      for (int k = 0; k < NE; ++k) {
        read_slot("ci_TN", ritz + k, X, len);
        write_slot("ci_TN", k, X, len);
        read_slot("ci_GN", ritz + k, X, len);
        write_slot("ci_GN", k, X, len);
      }
      // In the basis of the Ritz vectors the subspace matrix is diagonal with the energies on it.
      // The sigma records were copied as well, so nsig = NE and nothing has to be recomputed.
      for (int64_t q = 0; q < static_cast<int64_t>(NE) * (NE + 1) / 2; ++q) Mk[q] = 0.0;
      for (int k = 0; k < NE; ++k) Mk[k * (k + 1) / 2 + k] = E[k];
      L = nsig = NE;
    }
    // The corrections of the states not converged.
    nc = 0;
    for (int k = 0; k < NE && open > 0; ++k) {
      if (g[k] <= thr) continue;
      // X and S were overwritten by the later states, so the residual is rebuilt from the scratch
      // records.
      read_slot("ci_TN", ritz + k, X, len);
      read_slot("ci_GN", ritz + k, S, len);
      axpy(S, X, len, -E[k]);
      // L already counts the corrections accepted in this pass, so the new one is made orthogonal
      // to those as well.
      if (new_direction(F, X, S, B, L, it, k) > kNewDirection) {
        scal(X, len, 1.0 / std::sqrt(F.dot(F.ctx, X, X)));
        write_slot("ci_TN", L, X, len);
        ++L;
        ++nc;
      }
    }
    std::puts(" g:");
    mat_print(g, 1, NE);
    converged = open == 0;
    if (F.print_L) std::printf(" L=%2d\n", L);
    std::fflush(stdout);
    mem_free(block);
    // No accepted correction means the next pass would repeat this one, so it ends the loop as a
    // failure unless all states have converged. The break skips ++it, hence it + 1 is the number
    // of passes made.
    if (converged || nc == 0 || it + 1 >= maxit) break;
  }
  // The states as the last diagonalisation gives them, in records 0..NE-1.
  double* X = mem_alloc_n<double>(len);
  for (int k = 0; k < NE; ++k) {
    read_slot("ci_TN", ritz + k, X, len);
    write_slot("ci_TN", k, X, len);
    read_slot("ci_GN", ritz + k, X, len);
    write_slot("ci_GN", k, X, len);
  }
  // Comes before the state lines and Eout, so an unconverged run delivers no energies.
  if (!converged) {
    std::puts(" no convergence!");
    std::printf("\n %s: not converged in %d iterations (iterations=%d in the ci group); residual above %.1e for"
                " state",
                F.method, it + 1, maxit, thr);
    for (int k = 0; k < NE; ++k)
      if (!(g[k] <= thr)) std::printf(" %d (%.1e)", k, g[k]);
    std::printf("; no result\n");
    std::fflush(stdout);
    msg_abort();
  }
  for (int k = 0; k < NE; ++k) {
    read_slot("ci_TN", k, X, len);
    F.state_line(F.ctx, k, E[k], X);
    Eout[k] = E[k];
  }
  std::fflush(stdout);
  // Releases M, U, E, g and X as well, all taken after Mk.
  mem_free(Mk);
}

int64_t ion_diis_ring_size(const StateDiisLoop& F) {
  const int64_t m = F.m;
  // Counted in doubles, not bytes: m = 5 and len = 1000 give 10000 + 25 + 5 = 10030.
  return 2 * m * F.len + m * m + m;
}

void ion_diis_extrapolate(const StateDiisLoop& F, double* ring, int* slot, int* count, double* X, double* S) {
  const int64_t len = F.len, m = F.m;
  double* vecs = ring;
  double* res = ring + m * len;
  double* B = res + m * len;
  double* w = B + m * m;
  for (int64_t k = 0; k < len; ++k) vecs[*slot * len + k] = X[k];
  for (int64_t k = 0; k < len; ++k) res[*slot * len + k] = S[k];
  // Filling starts at slot 0, so the first *count slots are the valid ones. With m = 5 the sixth
  // pair overwrites slot 0 and the count stays at 5.
  if (*count < m) ++*count;
  *slot = *slot < m - 1 ? *slot + 1 : 0;
  const int n = *count;
  // All products are formed anew on each call, so nothing depends on what scf_diis_weights left in
  // B.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) B[i * (i + 1) / 2 + j] = F.dot(F.ctx, res + j * len, res + i * len);
  scf_diis_weights(B, w, n);
  if (F.print_matrix) {
    std::puts("A:");
    mat_print(B, n, 0);
  }
  if (F.weights_own_line)
    std::printf("%s\n", F.weights_label);
  else
    std::printf("%s", F.weights_label);
  mat_print(w, 1, n);
  clear(X, len);
  clear(S, len);
  for (int i = 0; i < n; ++i) {
    axpy(X, vecs + i * len, len, w[i]);
    axpy(S, res + i * len, len, w[i]);
  }
}

double ion_diis_state(const StateDiisLoop& F, double* X, double* S, double* ring) {
  const int64_t len = F.len;
  // Starting from zero makes the ring empty for each state; pairs of an earlier state are never
  // mixed in.
  int slot = 0, count = 0;
  double E = 0.0, g_last = 0.0;
  bool converged = false;
  for (int it = 0; it < F.max_iterations; ++it) {
    F.sigma(F.ctx, S, X);
    const double* C = F.quotient(F.ctx, X);
    const double cc = F.dot(F.ctx, C, C);
    check_norm(F.method, cc, it);
    // C need not have unit norm, since the quotient divides by cc. The next line turns S from the
    // sigma vector into the residual S - E C.
    E = F.dot(F.ctx, C, S) / cc;
    axpy(S, C, len, -E);
    const double g = std::sqrt(F.dot(F.ctx, S, S));
    g_last = g;
    std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, g);
    std::fflush(stdout);
    // Tested after the line is printed, so the output shows the offending values.
    if (!std::isfinite(E) || !std::isfinite(g)) not_finite(F.method, "the energy or residual", it, 0);
    // Leaves before the extrapolation, so X is still the vector that E and g belong to.
    if (g <= F.threshold) {
      converged = true;
      break;
    }
    ion_diis_extrapolate(F, ring, &slot, &count, X, S);
    // X is not cleared here, unlike in the subspace iteration: the step is added to the
    // extrapolated vector.
    F.precondition(F.ctx, X, S);
    if (F.renormalise) {
      const double xx = F.dot(F.ctx, X, X);
      check_norm(F.method, xx, it);
      scal(X, len, std::sqrt(1.0 / xx));
    }
  }
  msg_require_converged_in(converged ? 1 : 0, F.method, F.max_iterations, "residual norm", g_last, F.threshold,
                           "no energy of the state");
  return E;
}

void ion_subspace_keep(const SubspaceStateLoop& F) {
  double* E = mem_alloc_n<double>(F.NE);
  ion_subspace_run(F, E);
  // Copies the values out of the arena block, which is freed next.
  ion_keep_energies(E, F.NE, 0);
  mem_free(E);
}

// Requires NE <= n <= len: eigenvector k is row k of V, and its n values go to the front of a
// record of len doubles.
void ion_write_guesses(double* G, int n, int NE, int64_t len) {
  double* V = mem_alloc_n<double>(static_cast<int64_t>(n) * n);
  double* e = mem_alloc_n<double>(n);
  double* rec = mem_alloc_n<double>(len);
  eig_sym(G, V, e, n);
  std::puts(" E:");
  mat_print(e, NE, 1);
  std::fflush(stdout);
  for (int k = 0; k < NE; ++k) {
    for (int64_t p = 0; p < len; ++p) rec[p] = 0.0;
    for (int p = 0; p < n; ++p) rec[p] = V[static_cast<int64_t>(k) * n + p];
    store_write("ci_TN", static_cast<int64_t>(k) * len * 8, rec, len * 8);
  }
  mem_free(V);
}
