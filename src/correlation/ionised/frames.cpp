// Subspace iteration over stored records and the per-state DIIS iteration.
#include "correlation/ionised/frames.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/ionised/ionised.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/diis.hpp"

namespace {

std::vector<double> g_energies;

void clear(double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) x[k] = 0.0;
}
void axpy(double* y, const double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) y[k] += a * x[k];
}
void scale(double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) x[k] *= a;
}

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
  if (nn > 0.0 && std::isfinite(nn)) return;
  std::printf("\n %s: the state vector has norm %g in iteration %d\n", method, nn, it);
  msg_abort();
}

}  // namespace

void ion_check_divisor(const char* method, double d, const char* what) {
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
  const int64_t left = mem_left();
  if (bytes <= left) return;
  std::printf("\n %s: %lld bytes of memory needed, %lld available\n", method, static_cast<long long>(bytes),
              static_cast<long long>(left));
  msg_abort();
}

void ion_keep_energies(const double* E, int n, int first) {
  g_energies.assign(static_cast<size_t>(n + first), 0.0);
  for (int k = 0; k < n; ++k) g_energies[first + k] = E[k];
}

const double* ion_last_energies(int* count) {
  *count = static_cast<int>(g_energies.size());
  return g_energies.data();
}

void ion_subspace_create(const char* method, int64_t len, int NE) {
  const int64_t bytes = static_cast<int64_t>(NE) * len * 24;
  if (len <= 0 || bytes / 24 / NE != len) {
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

void ion_subspace_run(const SubspaceStateLoop& F, double* Eout) {
  const int NE = F.NE;
  const int64_t len = F.len;
  const int nmax = 2 * NE;
  double* M = mem_alloc_n<double>(static_cast<int64_t>(nmax) * (nmax + 1) / 2);
  double* U = mem_alloc_n<double>(static_cast<int64_t>(nmax) * nmax);
  double* E = mem_alloc_n<double>(nmax);
  double* g = mem_alloc_n<double>(nmax);
  int L = NE;
  bool converged = false;
  for (int it = 0;; ++it) {
    void* block = F.load(F.ctx);
    double* X = mem_alloc_n<double>(len);
    double* S = mem_alloc_n<double>(len);
    // Sigma vectors of the records without one.
    for (int s = it == 0 ? 0 : NE; s < L; ++s) {
      read_slot("ci_TN", s, X, len);
      clear(S, len);
      F.sigma(F.ctx, S, X);
      write_slot("ci_GN", s, S, len);
    }
    for (int i = 0; i < L; ++i) {
      read_slot("ci_GN", i, S, len);
      for (int j = 0; j <= i; ++j) {
        read_slot("ci_TN", j, X, len);
        M[i * (i + 1) / 2 + j] = F.dot(F.ctx, X, S);
      }
    }
    eig_sym(M, U, E, L);
    for (int k = 0; k < NE; ++k)
      if (!std::isfinite(E[k])) not_finite(F.method, "the energy", it, k);
    if (F.energy) *F.energy = E[F.IE];
    std::puts(" E:");
    mat_print(E, 1, NE);
    // Collapse to the Ritz vectors and their sigma vectors.
    for (int k = 0; k < NE; ++k) {
      clear(X, len);
      for (int j = 0; j < L; ++j) {
        read_slot("ci_TN", j, S, len);
        axpy(X, S, len, U[k * L + j]);
      }
      write_slot("ci_TN", 2 * NE + k, X, len);
      clear(S, len);
      for (int j = 0; j < L; ++j) {
        read_slot("ci_GN", j, X, len);
        axpy(S, X, len, U[k * L + j]);
      }
      write_slot("ci_GN", 2 * NE + k, S, len);
    }
    for (int k = 0; k < NE; ++k) {
      read_slot("ci_TN", 2 * NE + k, X, len);
      write_slot("ci_TN", k, X, len);
      read_slot("ci_GN", 2 * NE + k, X, len);
      write_slot("ci_GN", k, X, len);
    }
    L = NE;
    // Corrections.
    for (int k = 0; k < NE; ++k) {
      read_slot("ci_TN", k, X, len);
      read_slot("ci_GN", k, S, len);
      axpy(S, X, len, -E[k]);
      g[k] = F.dot(F.ctx, S, S);
      if (F.root_residual) g[k] = std::sqrt(g[k]);
      if (!std::isfinite(g[k])) not_finite(F.method, "the residual", it, k);
      if (!(g[k] > F.correct_above)) continue;
      clear(X, len);
      F.precondition(F.ctx, X, S);
      const double n0 = std::sqrt(F.dot(F.ctx, X, X));
      // Modified Gram-Schmidt against the basis, repeated once when the
      // projection removes more than nine tenths of the norm.
      double n = n0;
      for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < L; ++j) {
          read_slot("ci_TN", j, S, len);
          axpy(X, S, len, -F.dot(F.ctx, S, X));
        }
        const double before = n;
        n = std::sqrt(F.dot(F.ctx, X, X));
        if (!(n < 0.1 * before)) break;
      }
      if (!std::isfinite(n)) not_finite(F.method, "the correction", it, k);
      if (n > F.add_threshold) {
        scale(X, len, 1.0 / n);
        write_slot("ci_TN", L, X, len);
        ++L;
      }
    }
    std::puts(" g:");
    mat_print(g, 1, NE);
    if (F.print_L) std::printf(" L=%2d\n", L);
    std::fflush(stdout);
    mem_free(block);
    double gmax = 0.0;
    for (int k = 0; k < NE; ++k) gmax = std::fmax(gmax, std::fabs(g[k]));
    if (L == NE || gmax <= F.stop_threshold) {
      converged = true;
      break;
    }
    if (it + 1 >= F.max_iterations) break;
  }
  if (!converged) std::puts(" no convergence!");
  double* X = mem_alloc_n<double>(len);
  for (int k = 0; k < NE; ++k) {
    read_slot("ci_TN", k, X, len);
    F.state_line(F.ctx, k, E[k], X);
    Eout[k] = E[k];
  }
  std::fflush(stdout);
  mem_free(M);
}

int64_t ion_diis_ring_size(const StateDiisLoop& F) {
  const int64_t m = F.m;
  return 2 * m * F.len + m * m + m;
}

double ion_diis_state(const StateDiisLoop& F, double* X, double* S, double* ring) {
  const int64_t len = F.len, m = F.m;
  double* vecs = ring;
  double* res = ring + m * len;
  double* B = res + m * len;
  double* w = B + m * m;
  int slot = 0, count = 0;
  double E = 0.0;
  bool converged = false;
  for (int it = 0; it < F.max_iterations; ++it) {
    F.sigma(F.ctx, S, X);
    const double* C = F.quotient(F.ctx, X);
    const double cc = F.dot(F.ctx, C, C);
    check_norm(F.method, cc, it);
    E = F.dot(F.ctx, C, S) / cc;
    axpy(S, C, len, -E);
    const double g = std::sqrt(F.dot(F.ctx, S, S));
    std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, g);
    std::fflush(stdout);
    if (!std::isfinite(E) || !std::isfinite(g)) not_finite(F.method, "the energy or residual", it, 0);
    if (g <= F.threshold) {
      converged = true;
      break;
    }
    for (int64_t k = 0; k < len; ++k) vecs[slot * len + k] = X[k];
    for (int64_t k = 0; k < len; ++k) res[slot * len + k] = S[k];
    if (count < m) ++count;
    slot = slot < m - 1 ? slot + 1 : 0;
    for (int i = 0; i < count; ++i)
      for (int j = 0; j <= i; ++j) B[i * (i + 1) / 2 + j] = F.dot(F.ctx, res + j * len, res + i * len);
    scf_diis_weights(B, w, count);
    if (F.print_matrix) {
      std::puts("A:");
      mat_print(B, count, 0);
    }
    if (F.weights_own_line)
      std::printf("%s\n", F.weights_label);
    else
      std::printf("%s", F.weights_label);
    mat_print(w, 1, count);
    clear(X, len);
    clear(S, len);
    for (int i = 0; i < count; ++i) {
      axpy(X, vecs + i * len, len, w[i]);
      axpy(S, res + i * len, len, w[i]);
    }
    F.precondition(F.ctx, X, S);
    if (F.renormalise) {
      const double xx = F.dot(F.ctx, X, X);
      check_norm(F.method, xx, it);
      scale(X, len, std::sqrt(1.0 / xx));
    }
  }
  if (!converged) std::puts(" no convergence!");
  return E;
}
