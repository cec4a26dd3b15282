// Subspace (Davidson) iteration of the determinant CI with the orbital-
// energy preconditioner; all vector arithmetic in chunks through the store.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/dci_strings.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// The smallest part of a correction, relative to its length, that the
// projection on the subspace may leave for it to enter the subspace (one
// Gram-Schmidt pass keeps it orthogonal to a few units of 1e-13).
constexpr double kDciNewDirection = 1e-3;

// Master: the iteration line of the K states' energies and residual norms.
void print_iteration(int it, const double* e, const double* g, int K) {
  std::printf(" it. %2d: E =", it);
  for (int k = 0; k < K; ++k) std::printf(" %9.6lf", e[k]);
  std::printf("  g =");
  for (int k = 0; k < K; ++k) std::printf(" %5.0e", g[k]);
  std::printf("\n");
  std::fflush(stdout);
}

// After the iteration (residual norms g of the K states on the master): a
// required solution with a state at or above the threshold ends the run;
// one that is not required (a step of an outer iteration that checks its
// own convergence) says so per state (when lines) and goes on. Collective.
void require_states(const std::vector<double>& g, int K, double threshold, int iterations, int required, bool lines) {
  int converged = 1;
  double gmax = 0.0;
  if (msg_master)
    for (int k = 0; k < K; ++k)
      if (!(g[k] < threshold)) {
        converged = 0;
        gmax = std::max(gmax, g[k]);
        if (!required && lines) std::printf(" CI not converged: state %d g = %.1e\n", k, g[k]);
      }
  if (required)
    msg_require_converged_in(converged, "The CI", iterations, "largest residual norm", gmax, threshold,
                             "no states (its Davidson iteration stops after 24 subspace steps: ask for fewer states, "
                             "or loosen the convergence that sets its threshold)");
}

}  // namespace

void dci_block_precondition(double* U, const double* G, const double* Fa, const double* Fb, int Noa, int Nob, int N,
                            int ka, int kb, double shift) {
  using namespace dci_str;
  const BlockShape b(Noa, Nob, N, ka, kb);
  const int64_t n = b.size();
  if (n == 0) return;
  double* buf = static_cast<double*>(mem_alloc((2 * N + (msg_master ? 0 : 2 * n)) * 8));
  double *ea = buf, *eb = buf + N;
  if (msg_master)
    for (int q = 0; q < N; ++q) {
      ea[q] = Fa[q * (q + 1) / 2 + q];
      eb[q] = Fb[q * (q + 1) / 2 + q];
    }
  msg_op(ea, 2 * N, MSG_DOUBLE, 0, 'b');
  double* u = U;
  const double* g = G;
  if (!msg_master) {
    u = buf + 2 * N;
    std::fill(u, u + n, 0.0);
    g = u + n;
  }
  msg_op(const_cast<double*>(g), static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  const auto ha = colex_subsets(Noa, ka), pa = colex_subsets(N - Noa, ka);
  const auto hb = colex_subsets(Nob, kb), pb = colex_subsets(N - Nob, kb);
  auto sum = [](uint64_t holes, uint64_t parts, int ne, const double* e) {
    double s = 0.0;
    for (; holes; holes &= holes - 1, parts &= parts - 1)
      s += e[ne + std::countr_zero(parts)] - e[std::countr_zero(holes)];
    return s;
  };
  int64_t row = 0;
  for (size_t ib = 0; ib < hb.size(); ++ib)
    for (size_t ia = 0; ia < ha.size(); ++ia, ++row) {
      if (row % msg_nproc != msg_rank) continue;
      for (size_t jb = 0; jb < pb.size(); ++jb) {
        const double dbeta = sum(hb[ib], pb[jb], Nob, eb);
        for (size_t ja = 0; ja < pa.size(); ++ja) {
          double d = dbeta + sum(ha[ia], pa[ja], Noa, ea) - shift;
          // Non-Aufbau references can give d <= 0: keep the sign, bound |1/d|.
          if (std::fabs(d) < 1e-4) d = d < 0.0 ? -1e-4 : 1e-4;
          const int64_t i = b.alpha_index(ia, ja) + b.beta_index(ib, jb);
          u[i] += g[i] / d;
        }
      }
    }
  msg_op(u, static_cast<int>(n), MSG_DOUBLE, 0, '+');
  mem_free(buf);
}

void dci_block_update(const char* h, const char* R, const char* X, const char* G, int k, int Noa, int Nob, int N,
                      int L) {
  const DciDimensions d = dci_block_dimensions(Noa, Nob, N, L);
  if (L < 0) return;
  const int64_t m = int64_t{N} * (N + 1) / 2, m2 = m * (m + 1) / 2;
  double* buf = msg_master ? static_cast<double*>(mem_alloc((2 * d.MT + 3 * m + m2) * 8)) : nullptr;
  double *U = buf, *Gb = nullptr, *hh = nullptr, *Fa = nullptr, *Fb = nullptr, *RR = nullptr;
  if (msg_master) {
    Gb = U + d.MT;
    hh = Gb + d.MT;
    Fa = hh + m;
    Fb = Fa + m;
    RR = Fb + m;
    store_read(h, 0, hh, m * 8);
    store_read(R, 0, RR, m2 * 8);
    double E0;
    dci_prepare_integrals(Fa, Fb, &E0, hh, RR, Noa, Nob, N);
  }
  for (int l = 0; l <= L; ++l)
    for (int kb = 0; kb <= l; ++kb) {
      const int ka = l - kb;
      const int64_t n = d.size(ka, kb);
      if (n == 0) continue;
      const int64_t off = (int64_t{k} * d.NT + d.offset(ka, kb)) * 8;
      if (msg_master) {
        store_read(G, off, Gb, n * 8);
        std::fill(U, U + n, 0.0);
      }
      if (l > 0) dci_block_precondition(U, Gb, Fa, Fb, Noa, Nob, N, ka, kb, 0.0);
      if (msg_master) store_write(X, off, U, n * 8);
    }
  if (buf) mem_free(buf);
}

namespace {

// The subspace of the iteration: the basis vectors "ci.TL" and their
// Hamiltonian products "ci.GL", M vectors of NT doubles each. The master
// holds both in memory when they fit (then only the residuals and the
// corrections cross the store in the iterations), else they stay in the
// store and every pass goes through them in chunks of the largest block.
struct Subspace {
  int64_t NT = 0;
  int M = 0;
  int64_t chunk = 0;
  int in_memory = 0;
  double* held = nullptr;
  std::vector<double> c1, c2;  // master work: one chunk each

  double* memory_of(const char* name) const {
    if (!held) return nullptr;
    if (std::strcmp(name, "ci.TL") == 0) return held;
    if (std::strcmp(name, "ci.GL") == 0) return held + int64_t{M} * NT;
    return nullptr;
  }
  // Doubles o .. o+len-1 of vector i of name: in place when held, else read into buf.
  const double* view(const char* name, int i, int64_t o, int64_t len, double* buf) const {
    if (double* m = memory_of(name)) return m + int64_t{i} * NT + o;
    store_read(name, (int64_t{i} * NT + o) * 8, buf, len * 8);
    return buf;
  }
  void put(const char* name, int i, int64_t o, int64_t len, const double* x) const {
    if (double* m = memory_of(name))
      std::copy(x, x + len, m + int64_t{i} * NT + o);
    else
      store_write(name, (int64_t{i} * NT + o) * 8, x, len * 8);
  }
  template <class F>
  void chunks(F&& f) const {
    for (int64_t o = 0; o < NT; o += chunk) f(o, std::min(chunk, NT - o));
  }
  double dot(const char* a, int i, const char* b, int j) {
    double t = 0.0;
    chunks([&](int64_t o, int64_t len) {
      const double* x = view(a, i, o, len, c1.data());
      const double* y = view(b, j, o, len, c2.data());
      for (int64_t z = 0; z < len; ++z) t += x[z] * y[z];
    });
    return t;
  }
};

// Creates the store entries of the iteration and the subspace record
// (collective; held from the arena, freed by subspace_close).
Subspace subspace_open(int64_t NT, int64_t MT, int M, int K) {
  if (msg_master) {
    store_alloc("ci.G", K * NT * 8);
    store_alloc("ci.X", K * NT * 8);
    store_alloc("ci.TL", M * NT * 8);
    store_alloc("ci.GL", M * NT * 8);
  }
  Subspace u;
  u.NT = NT;
  u.M = M;
  u.in_memory = msg_master && 2 * int64_t{M} * NT * 8 <= mem_left() / 2 ? 1 : 0;
  msg_op(&u.in_memory, 1, MSG_INT, 0, 'b');
  if (u.in_memory && msg_master) u.held = mem_alloc_n<double>(2 * int64_t{M} * NT);
  u.chunk = u.held ? NT : MT;
  if (msg_master) {
    u.c1.assign(u.chunk, 0.0);
    u.c2.assign(u.chunk, 0.0);
  }
  return u;
}

void subspace_close(Subspace& u) {
  if (u.held) mem_free(u.held);
  u.held = nullptr;
  if (msg_master) {
    store_free("ci.GL");
    store_free("ci.TL");
    store_free("ci.X");
    store_free("ci.G");
  }
}

// The K start vectors: those of the store entry vectors (start set), else
// from the Hamiltonian over the lowest diagonals. Collective.
void subspace_start(Subspace& u, const char* vectors, const char* h, const char* R, double* energies, int Noa, int Nob,
                    int N, int L, int K, int start) {
  const int64_t NT = u.NT;
  if (start) {
    if (msg_master)
      for (int64_t o = 0; o < K * NT; o += u.chunk) {
        const int64_t n = std::min(u.chunk, K * NT - o);
        store_read(vectors, o * 8, u.c1.data(), n * 8);
        if (u.held)
          std::copy(u.c1.begin(), u.c1.begin() + n, u.held + o);
        else
          store_write("ci.TL", o * 8, u.c1.data(), n * 8);
      }
  } else {
    double E0 = 0.0;
    dci_start_vectors(h, R, "ci.TL", &E0, energies, Noa, Nob, N, L, K, 8 * K);
    if (u.held) store_read("ci.TL", 0, u.held, K * NT * 8);
  }
}

// Products of the basis vectors nd .. n-1. Collective.
void subspace_products(Subspace& u, const char* h, const char* R, double* E0, int nd, int n, int Noa, int Nob, int N,
                       int L) {
  for (int i = nd; i < n; ++i) {
    if (u.held)
      dci_sigma_vector(u.memory_of("ci.GL") + int64_t{i} * u.NT, u.memory_of("ci.TL") + int64_t{i} * u.NT, h, R, E0,
                       Noa, Nob, N, L);
    else if (u.in_memory)
      dci_sigma_vector(nullptr, nullptr, h, R, E0, Noa, Nob, N, L);
    else
      dci_sigma_blocks("ci.GL", "ci.TL", h, R, E0, i, Noa, Nob, N, L);
  }
}

// Master: the Ritz vectors of the K lowest eigenvalues e of the subspace
// matrix (eigenvectors V, n basis vectors) to vectors and their residuals
// to "ci.G", the residual norms to g.
void ritz_vectors(Subspace& u, const char* vectors, const double* V, const double* e, double* g, int n, int K) {
  const int64_t NT = u.NT;
  std::fill(g, g + K, 0.0);
  u.chunks([&](int64_t o, int64_t len) {
    for (int k = 0; k < K; ++k) {
      std::vector<double> x(len, 0.0), r(len, 0.0);
      for (int i = 0; i < n; ++i) {
        const double v = V[int64_t{k} * n + i];
        const double* t = u.view("ci.TL", i, o, len, u.c1.data());
        const double* w = u.view("ci.GL", i, o, len, u.c2.data());
        for (int64_t y = 0; y < len; ++y) {
          x[y] += v * t[y];
          r[y] += v * w[y];
        }
      }
      for (int64_t y = 0; y < len; ++y) {
        r[y] -= e[k] * x[y];
        g[k] += r[y] * r[y];
      }
      store_write(vectors, (int64_t{k} * NT + o) * 8, x.data(), len * 8);
      store_write("ci.G", (int64_t{k} * NT + o) * 8, r.data(), len * 8);
    }
  });
  for (int k = 0; k < K; ++k) g[k] = std::sqrt(g[k]);
}

// Master: the correction of state k ("ci.X") projected off the n basis
// vectors becomes basis vector n when enough of it is left; returns whether
// it did. s: n doubles of work.
bool subspace_extend(Subspace& u, int k, int n, double* s) {
  const int64_t NT = u.NT;
  // The correction whole in c1 when the subspace is held (one read), else
  // chunk by chunk.
  if (u.held) store_read("ci.X", int64_t{k} * NT * 8, u.c1.data(), NT * 8);
  auto correction = [&](int64_t o, int64_t len) -> double* {
    if (!u.held) store_read("ci.X", (int64_t{k} * NT + o) * 8, u.c1.data(), len * 8);
    return u.c1.data();
  };
  for (int i = 0; i < n; ++i) {
    double t = 0.0;
    u.chunks([&](int64_t o, int64_t len) {
      const double* x = correction(o, len);
      const double* y = u.view("ci.TL", i, o, len, u.c2.data());
      for (int64_t z = 0; z < len; ++z) t += x[z] * y[z];
    });
    s[i] = t;
  }
  double nrm = 0.0, nrm0 = 0.0;
  u.chunks([&](int64_t o, int64_t len) {
    double* x = correction(o, len);
    for (int64_t y = 0; y < len; ++y) nrm0 += x[y] * x[y];
    for (int i = 0; i < n; ++i) {
      const double* t = u.view("ci.TL", i, o, len, u.c2.data());
      for (int64_t y = 0; y < len; ++y) x[y] -= s[i] * t[y];
    }
    for (int64_t y = 0; y < len; ++y) nrm += x[y] * x[y];
    u.put("ci.TL", n, o, len, x);
  });
  nrm = std::sqrt(nrm);
  // A new direction is what the projection leaves of the correction,
  // measured against the correction itself: near convergence the
  // correction is as small as the residual, and an absolute test against
  // the residual threshold would drop it.
  if (!(nrm > kDciNewDirection * std::sqrt(nrm0))) return false;
  u.chunks([&](int64_t o, int64_t len) {
    const double* t = u.view("ci.TL", n, o, len, u.c1.data());
    std::vector<double> w(t, t + len);
    for (int64_t y = 0; y < len; ++y) w[y] /= nrm;
    u.put("ci.TL", n, o, len, w.data());
  });
  return true;
}

// Master: each state's energy, leading determinants and density matrix.
void print_states(const DciDimensions& d, const char* vectors, const char* D, const double* energies, int Noa, int Nob,
                  int N, int K) {
  const int64_t m = int64_t{N} * (N + 1) / 2, NT = d.NT;
  std::vector<double> blk(d.MT), dm(m);
  for (int k = 0; k < K; ++k) {
    std::printf("\n CI State %2d: Energy = %15.8lf\n", k, energies[k]);
    for (int l = 0; l <= d.L; ++l)
      for (int kb = 0; kb <= l; ++kb) {
        const int ka = l - kb;
        const int64_t sz = d.size(ka, kb);
        if (sz == 0) continue;
        store_read(vectors, (int64_t{k} * NT + d.offset(ka, kb)) * 8, blk.data(), sz * 8);
        dci_print_block(blk.data(), Noa, Nob, N, ka, kb, NT >= 51 ? 0.05 : 0.0);
      }
    std::printf(" density matrix:\n");
    store_read(D, k * m * 8, dm.data(), m * 8);
    mat_print(dm.data(), N, 0);
  }
}

}  // namespace

void dci_driver(const char* h, const char* R, const char* vectors, const char* Da, const char* Db, const char* D,
                const char* P, const char* Daw, const char* Dbw, const char* Dw, const char* Pw, const char* Paa,
                const char* Pbb, const char* Pab, const double* Ecore, double* energies, const double* weights,
                int Noa, int Nob, int N, int L, int K, int start, int print, double threshold, int required) {
  if (L < 0) L = std::min(Noa, N - Noa) + std::min(Nob, N - Nob);
  if (Noa < 0 || Noa > N || Nob < 0 || Nob > N) {
    if (msg_master) std::printf("\n CI: %d alpha and %d beta electrons do not fit %d orbitals\n", Noa, Nob, N);
    msg_abort();
  }
  const DciDimensions d = dci_block_dimensions(Noa, Nob, N, L);
  const int64_t NT = d.NT, MT = d.MT;
  if (K < 1 || K > NT) {
    if (msg_master) std::printf("\n CI: %d states asked for in a space of %lld determinants\n", K, (long long)NT);
    msg_abort();
  }
  if (print > 0 && msg_master) {
    std::printf(" Configuration Interaction:\n");
    for (int l = 0; l <= L; ++l)
      std::printf(" K = %2d: NTa = %6lld, NTb = %6lld, NT = %8lld\n", l, (long long)d.na(l), (long long)d.nb(l),
                  (long long)d.level[l]);
    std::printf(" NK = %9lld, MT = %6lld\n", (long long)NT, (long long)MT);
  }
  const int M = static_cast<int>(std::min<int64_t>(24 * int64_t{K}, NT));
  Subspace u = subspace_open(NT, MT, M, K);
  subspace_start(u, vectors, h, R, energies, Noa, Nob, N, L, K, start);
  // Master work: e, V, A, g, s, copy of A.
  const int64_t pm = int64_t{M} * (M + 1) / 2;
  std::vector<double> e, V, A, g, s, Ac;
  if (msg_master) {
    e.assign(M, 0.0);
    V.assign(int64_t{M} * M, 0.0);
    A.assign(pm, 0.0);
    g.assign(M, 0.0);
    s.assign(M + 1, 0.0);
    Ac.assign(pm, 0.0);
  }
  std::vector<int32_t> conv(K, 0);
  int n = K, nd = 0, it = 0;
  double E = 0.0, E0 = 0.0;
  while (true) {
    subspace_products(u, h, R, &E0, nd, n, Noa, Nob, N, L);
    if (msg_master) {
      E = E0 + *Ecore;
      for (int j = nd; j < n; ++j)
        for (int i = 0; i <= j; ++i) A[int64_t{j} * (j + 1) / 2 + i] = u.dot("ci.TL", i, "ci.GL", j);
      std::copy(A.begin(), A.begin() + int64_t{n} * (n + 1) / 2, Ac.begin());
      eig_sym(Ac.data(), V.data(), e.data(), n);
      ritz_vectors(u, vectors, V.data(), e.data(), g.data(), n, K);
      for (int k = 0; k < K; ++k) conv[k] = g[k] < threshold;
      if (print >= 0) print_iteration(it, e.data(), g.data(), K);
    }
    if (it == 23) break;
    msg_op(conv.data(), K, MSG_INT, 0, 'b');
    for (int k = 0; k < K; ++k)
      if (!conv[k]) dci_block_update(h, R, "ci.X", "ci.G", k, Noa, Nob, N, L);
    nd = n;
    if (msg_master)
      for (int k = 0; k < K; ++k) {
        if (conv[k]) continue;
        // A full subspace accepts nothing more.
        if (n >= M) break;
        if (subspace_extend(u, k, n, s.data())) ++n;
      }
    msg_op(&n, 1, MSG_INT, 0, 'b');
    if (n == nd) break;
    ++it;
  }
  require_states(g, K, threshold, it + 1, required, print >= 0);
  if (msg_master)
    for (int k = 0; k < K; ++k) energies[k] = E + e[k];
  for (int k = 0; k < K; ++k)
    dci_state_densities(vectors, Da, Db, D, P, Daw, Dbw, Dw, Pw, Paa, Pbb, Pab, &weights[k], k, Noa, Nob, N, L);
  if (print > 0 && msg_master) print_states(d, vectors, D, energies, Noa, Nob, N, K);
  subspace_close(u);
}
