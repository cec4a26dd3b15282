// Configuration interaction to a general excitation level on strings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/ref_davidson.hpp"
#include "correlation/reference/ref_strings.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

struct Blocks {
  const double *Foo, *Fvv, *Fov, *Voooo, *Vvvoo, *Vovov, *Vvvvv, *Vooov, *Vvvov;
  int No, Nv;
};

void scale(double* x, int64_t n, double a) {
  for (int64_t i = 0; i < n; ++i) x[i] *= a;
}

}  // namespace

void ref_ritz_in_place(double* X, double* S, double* U, int64_t n, int64_t stride, int m) {
  auto x = [&](int r) { return X + r * stride; };
  auto sg = [&](int r) { return S + r * stride; };
  auto u = [&](int i, int t) -> double& { return U[t * m + i]; };
  for (int t = 0; t < m; ++t) {
    int p = t;
    for (int i = t + 1; i < m; ++i)
      if (std::fabs(u(i, t)) > std::fabs(u(p, t))) p = i;
    if (p != t) {
      std::swap_ranges(x(p), x(p) + n, x(t));
      std::swap_ranges(sg(p), sg(p) + n, sg(t));
      for (int s = 0; s < m; ++s) std::swap(u(p, s), u(t, s));
    }
    const double piv = u(t, t);
    scale(x(t), n, piv);
    scale(sg(t), n, piv);
    for (int s = 0; s < m; ++s)
      if (s != t) u(t, s) /= piv;
    u(t, t) = 1.0;
    for (int i = 0; i < m; ++i) {
      if (i == t) continue;
      const double a = u(i, t);
      if (a != 0.0) {
        ref_axpy(x(t), x(i), n, a);
        ref_axpy(sg(t), sg(i), n, a);
      }
      for (int s = 0; s < m; ++s)
        if (s != t) u(i, s) -= u(t, s) * a;
      u(i, t) = 0.0;
    }
  }
}

namespace {

// Same-level terms of level l: sigma_l += H_ll x_l.
void same_level(const Blocks& b, double* s, const double* x, int l) {
  ref_cc_so_level_foo(s, b.Foo, x, b.No, b.Nv, l);
  ref_cc_so_level_fvv(s, b.Fvv, x, b.No, b.Nv, l);
  ref_cc_so_level_oooo(s, b.Voooo, x, b.No, b.Nv, l);
  ref_cc_so_level_ovov(s, b.Vovov, x, b.No, b.Nv, l);
  ref_cc_so_level_vvvv(s, b.Vvvvv, x, b.No, b.Nv, l);
}

// sigma_l += H_{l,l-1} x_{l-1} (l >= 1).
void raise_one(const Blocks& b, double* s, const double* x, int l) {
  ref_cc_so_level_contract_f(s, b.Fov, x, b.No, b.Nv, l);
  ref_cc_so_level_contract_e(s, b.Vooov, x, b.No, b.Nv, l);
  ref_cc_so_level_contract_g(s, b.Vvvov, x, b.No, b.Nv, l);
}

// sigma_{l-1} += H_{l-1,l} x_l.
void lower_one(const Blocks& b, double* s, const double* x, int l) {
  ref_cc_so_level_contract_b(s, b.Fov, x, b.No, b.Nv, l);
  ref_cc_so_level_contract(s, b.Vooov, x, b.No, b.Nv, l);
  ref_cc_so_level_contract_c(s, b.Vvvov, x, b.No, b.Nv, l);
}

// A solve: the integrals, the highest level, the states asked for, the
// level offsets, the mask of the reference's Ms and the spin data.
struct Ctx {
  Blocks b;
  int L, R;
  const int64_t* off;
  std::vector<double> keep;  // 1 on the determinants of the reference's Ms
  const RefCiSpin* spin;     // null: every root is a state
  const double* E_ref;
  RefSpinFilter filter;  // the reference's multiplicity
};

bool has_ref_spin(const Ctx& c, double s2) { return !c.spin || ref_spin_kept(c.filter, s2); }

// Arena storage for up to cap followed roots: 4 cap trial vectors and as
// many sigma vectors of NT elements, the subspace matrix and its
// eigenvectors, the energies of this and of the previous iteration, the
// second-order estimates, the residual norms (4 cap entries each), the
// energies at the start of a level and <S^2> (cap entries each).
struct Store {
  int cap = 0;
  int64_t NT = 0;
  double *X, *S, *H, *U, *E, *Eprev, *E2, *g, *E0, *s2;
  double* x(int r) const { return X + r * NT; }
  double* sg(int r) const { return S + r * NT; }
};

void store_alloc(Store& w, int cap, int64_t NT) {
  const int64_t V = 4 * static_cast<int64_t>(cap);
  w.cap = cap;
  w.NT = NT;
  w.X = mem_alloc_n<double>(std::max<int64_t>(2 * V * NT + V * (V + 1) / 2 + V * V + 4 * V + 2 * cap, 1));
  w.S = w.X + V * NT;
  w.H = w.S + V * NT;
  w.U = w.H + V * (V + 1) / 2;
  w.E = w.U + V * V;
  w.Eprev = w.E + V;
  w.E2 = w.Eprev + V;
  w.g = w.E2 + V;
  w.E0 = w.g + V;
  w.s2 = w.E0 + cap;
}

// Room for cap roots; the first m trial vectors (len elements) with their
// sigma vectors and the energies are kept. The storage is the last arena
// block, so it is freed and taken anew.
void store_grow(Store& w, int cap, int m, int64_t len) {
  if (cap <= w.cap) return;
  std::vector<double> xs(static_cast<size_t>(m) * len), ss(xs.size()), e(w.E, w.E + 4 * w.cap),
      s2(w.s2, w.s2 + w.cap);
  for (int r = 0; r < m; ++r) {
    std::copy(w.x(r), w.x(r) + len, xs.begin() + r * len);
    std::copy(w.sg(r), w.sg(r) + len, ss.begin() + r * len);
  }
  mem_free(w.X);
  store_alloc(w, cap, w.NT);
  for (int r = 0; r < m; ++r) {
    std::copy(xs.begin() + r * len, xs.begin() + (r + 1) * len, w.x(r));
    std::copy(ss.begin() + r * len, ss.begin() + (r + 1) * len, w.sg(r));
  }
  std::copy(e.begin(), e.end(), w.E);
  std::copy(s2.begin(), s2.end(), w.s2);
}

// Start: the reference and singles, exact in that space. The start roots are
// its lowest R eigenvectors of the reference's Ms (the matrix does not
// couple determinants of different Ms: each eigenvector lies in one sector,
// or in two when their roots coincide, and is projected) and, with spin
// data, of the reference's multiplicity.
void start_roots(const Ctx& c, Store& w) {
  const int No = c.b.No, Nv = c.b.Nv, d = No * Nv + 1;
  const int64_t NT = w.NT;
  double* A = mem_alloc_n<double>(static_cast<int64_t>(d) * (d + 1) / 2 + d);
  double* U = mem_alloc_n<double>(static_cast<int64_t>(d) * d);
  double* lam = mem_alloc_n<double>(d);
  double* e = mem_alloc_n<double>(d);
  A[0] = 0.0;
  for (int j = 1; j < d; ++j) {
    double* row = A + static_cast<int64_t>(j) * (j + 1) / 2;
    std::fill(row, row + d, 0.0);
    std::fill(e, e + d, 0.0);
    e[j] = 1.0;
    lower_one(c.b, row, e + 1, 1);  // only the Fov part couples to the reference
    ref_cc_so_level_foo(row + 1, c.b.Foo, e + 1, No, Nv, 1);
    ref_cc_so_level_fvv(row + 1, c.b.Fvv, e + 1, No, Nv, 1);
    ref_cc_so_level_ovov(row + 1, c.b.Vovov, e + 1, No, Nv, 1);
  }
  eig_sym(A, U, lam, d);
  std::printf(" E(CIS):\n");
  mat_print(lam, 1, 1);
  mat_print(lam + 1, Nv, No);
  int col = 0;
  for (int r = 0; r < c.R; ++r) {
    double* xr = w.x(r);
    std::fill(xr, xr + NT, 0.0);
    std::fill(w.sg(r), w.sg(r) + NT, 0.0);
    for (;; ++col) {
      if (col == d) {
        if (c.spin)
          std::printf("\n CI: %d states of multiplicity %d asked for, the start space holds %d\n", c.R, c.filter.mult,
                      r);
        else
          std::printf("\n CI: %d states of the reference's Ms asked for, the start space holds %d\n", c.R, r);
        msg_abort();
      }
      const double* u = U + static_cast<int64_t>(col) * d;
      double wt = 0.0;
      for (int i = 0; i < d; ++i) wt += c.keep[i] * u[i] * u[i];
      if (wt < 0.5) continue;
      for (int i = 0; i < d; ++i) xr[i] = c.keep[i] * u[i];
      scale(xr, d, 1.0 / std::sqrt(ref_dot(xr, xr, d)));
      if (!c.spin) break;
      w.s2[r] = ref_ci_spin_square(xr, c.off, 1, No, Nv, *c.spin);
      if (has_ref_spin(c, w.s2[r])) break;
      ref_spin_print_left_out(c.filter, lam[col], w.s2[r], false);
    }
    lam[r] = lam[col++];
    for (int i = 0; i < d; ++i) w.sg(r)[i] = lam[r] * xr[i];
    std::printf("  E(%2d) = %12.8lf\n", r, lam[r]);
    if (c.spin) std::printf("  <S^2> = %10.6lf\n", w.s2[r]);
    ref_ci_print_determinants(xr, No, Nv, 0, 0.03);
    ref_ci_print_determinants(xr + 1, No, Nv, 1, 0.03);
  }
  mem_free(A);
}

// First-order extension of the Rf followed roots to level k, with the table
// of their energies.
void extend_roots(const Ctx& c, Store& w, int k, int Rf) {
  const Blocks& b = c.b;
  const int64_t* off = c.off;
  const int64_t NTk = off[k + 1], nk = off[k + 1] - off[k];
  for (int r = 0; r < Rf; ++r) {
    w.E0[r] = w.E[r];
    double *xr = w.x(r), *sr = w.sg(r);
    std::fill(sr + off[k], sr + off[k + 1], 0.0);
    ref_cc_so_level_vvoo_up(sr + off[k], b.Vvvoo, xr + off[k - 2], b.No, b.Nv, k);
    raise_one(b, sr + off[k], xr + off[k - 1], k);
    std::fill(xr + off[k], xr + off[k + 1], 0.0);
    ref_cc_so_level_update(xr + off[k], sr + off[k], b.Foo, b.Fvv, b.No, b.Nv, k, w.E[r]);
    for (int64_t i = off[k]; i < off[k + 1]; ++i) xr[i] *= c.keep[i];
    w.E2[r] = ref_dot(xr + off[k], sr + off[k], nk);
    const double f = 1.0 / std::sqrt(1.0 + ref_dot(xr + off[k], xr + off[k], nk));
    scale(xr, NTk, f);
    scale(sr, NTk, f);
    ref_cc_so_level_contract_d(sr + off[k - 2], b.Vvvoo, xr + off[k], b.No, b.Nv, k);
    lower_one(b, sr + off[k - 1], xr + off[k], k);
    same_level(b, sr + off[k], xr + off[k], k);
    w.E[r] = ref_dot(xr, sr, NTk);
  }
  const double *E = w.E, *E0 = w.E0, *E2 = w.E2;
  std::printf("    E0          E2          E0+ E2      E          dE0         dE2         dE0+dE2     dE       \n");
  for (int r = 0; r < Rf; ++r)
    std::printf("%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf\n", E0[r], E2[r], E0[r] + E2[r], E[r],
                E0[r] - E0[0], E2[r] - E2[0], (E0[r] - E0[0]) + (E2[r] - E2[0]), E[r] - E[0]);
  // Orthonormalise the roots, carrying their sigma vectors along.
  for (int r = 0; r < Rf; ++r) {
    for (int s = 0; s < r; ++s) {
      const double p = ref_dot(w.x(s), w.x(r), NTk);
      ref_axpy(w.x(r), w.x(s), NTk, -p);
      ref_axpy(w.sg(r), w.sg(s), NTk, -p);
    }
    const double nr = std::sqrt(ref_dot(w.x(r), w.x(r), NTk));
    scale(w.x(r), NTk, 1.0 / nr);
    scale(w.sg(r), NTk, 1.0 / nr);
  }
}

// Full sigma of trial vector t truncated at level k.
void full_sigma(const Ctx& c, const Store& w, int t, int k) {
  const Blocks& b = c.b;
  const int64_t* off = c.off;
  const double* xt = w.x(t);
  double* st = w.sg(t);
  std::fill(st, st + off[k + 1], 0.0);
  for (int l = 0; l <= k; ++l) {
    same_level(b, st + off[l], xt + off[l], l);
    if (l >= 1) raise_one(b, st + off[l], xt + off[l - 1], l);
    if (l >= 2) ref_cc_so_level_vvoo_up(st + off[l], b.Vvvoo, xt + off[l - 2], b.No, b.Nv, l);
    if (l < k) lower_one(b, st + off[l], xt + off[l + 1], l + 1);
    if (l < k - 1) ref_cc_so_level_contract_d(st + off[l], b.Vvvoo, xt + off[l + 2], b.No, b.Nv, l + 2);
  }
}

// The iteration limit of one level and the residual norm below which a
// root adds no correction.
constexpr int kDavidsonIterations = 64;
constexpr double kDavidsonResidual = 1e-4;

// Davidson iterations at level k for the lowest Rf roots from m trial
// vectors, those from f on without a sigma vector yet. True when an
// iteration adds no vector (every residual norm below kDavidsonResidual).
bool davidson(const Ctx& c, Store& w, int k, int Rf, int& m, int& f) {
  const int64_t NTk = c.off[k + 1];
  const int V = 4 * Rf;
  for (int it = 0; it < kDavidsonIterations; ++it) {
    std::printf(" iteration %2d:\n", it);
    std::copy(w.E, w.E + Rf, w.Eprev);
    for (int t = f; t < m; ++t) full_sigma(c, w, t, k);
    for (int r = 0; r < m; ++r)
      for (int s = 0; s <= r; ++s) w.H[r * (r + 1) / 2 + s] = ref_dot(w.x(s), w.sg(r), NTk);
    eig_sym(w.H, w.U, w.E, m);
    ref_ritz_in_place(w.X, w.S, w.U, NTk, w.NT, m);
    if (m + Rf > V) m = 3 * Rf;
    f = m;
    for (int r = 0; r < Rf; ++r) {
      double* rho = w.sg(m);
      for (int64_t i = 0; i < NTk; ++i) rho[i] = w.sg(r)[i] - w.E[r] * w.x(r)[i];
      w.g[r] = std::sqrt(ref_dot(rho, rho, NTk));
      if (w.g[r] < kDavidsonResidual) continue;
      double* xm = w.x(m);
      std::fill(xm, xm + NTk, 0.0);
      for (int l = 1; l <= k; ++l)
        ref_cc_so_level_update(xm + c.off[l], rho + c.off[l], c.b.Foo, c.b.Fvv, c.b.No, c.b.Nv, l, w.E[r]);
      for (int64_t i = 0; i < NTk; ++i) xm[i] *= c.keep[i];
      double nrm = std::sqrt(ref_dot(xm, xm, NTk));
      if (!(nrm > 0.0)) continue;
      scale(xm, NTk, 1.0 / nrm);
      for (int s = 0; s < m; ++s) ref_axpy(xm, w.x(s), NTk, -ref_dot(w.x(s), xm, NTk));
      nrm = std::sqrt(ref_dot(xm, xm, NTk));
      if (nrm >= 1e-4) {
        scale(xm, NTk, 1.0 / nrm);
        ++m;
      }
    }
    std::printf("    E          dE           g       \n");
    for (int r = 0; r < Rf; ++r) std::printf("%12.8lf%12.8lf%12.8lf\n", w.E[r], w.E[r] - w.Eprev[r], w.g[r]);
    std::fflush(stdout);
    if (m == f) return true;
  }
  return false;
}

// From here on Rf2 roots are followed at level k: the storage grows to them
// and, when the subspace holds fewer than Rf2 vectors, unit vectors on the
// determinants of the reference's Ms with the lowest diagonal energies
// (orthogonalised to the subspace) are added without sigma vectors.
void more_roots(const Ctx& c, Store& w, int k, int Rf2, int& m) {
  const int64_t NTk = c.off[k + 1];
  store_grow(w, Rf2, m, NTk);
  if (m >= Rf2) return;
  std::vector<double> diag(NTk, 0.0), minus(NTk, -1.0);
  for (int l = 1; l <= k; ++l)  // c -= r / (D - 0) with r = -1 gives 1 / D
    ref_cc_so_level_update(diag.data() + c.off[l], minus.data() + c.off[l], c.b.Foo, c.b.Fvv, c.b.No, c.b.Nv, l,
                           0.0);
  std::vector<int64_t> order;
  for (int64_t i = 0; i < NTk; ++i)
    if (c.keep[i] != 0.0) order.push_back(i);
  const auto D = [&](int64_t i) { return i == 0 ? 0.0 : 1.0 / diag[i]; };
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return D(a) < D(b); });
  for (int64_t i : order) {
    if (m >= Rf2) break;
    double* xm = w.x(m);
    std::fill(xm, xm + NTk, 0.0);
    xm[i] = 1.0;
    for (int pass = 0; pass < 2; ++pass)
      for (int s = 0; s < m; ++s) ref_axpy(xm, w.x(s), NTk, -ref_dot(w.x(s), xm, NTk));
    const double nrm = std::sqrt(ref_dot(xm, xm, NTk));
    if (nrm >= 0.5) {
      scale(xm, NTk, 1.0 / nrm);
      ++m;
    }
  }
}

// Closing lines of level k: the first R followed roots of the reference's
// multiplicity are the states, each with its determinants; roots of higher
// spin below the last of them are named as left out. The states' indices
// land in states.
void report_level(const Ctx& c, const Store& w, int k, int Rf, std::vector<int>& states) {
  states.clear();
  for (int r = 0; r < Rf && static_cast<int>(states.size()) < c.R; ++r) {
    if (c.spin && !has_ref_spin(c, w.s2[r])) {
      ref_spin_print_left_out(c.filter, w.E[r] + *c.E_ref, w.s2[r], true);
      continue;
    }
    states.push_back(r);
    std::printf("   E = %15.10lf, dE = %13.10lf\n", w.E[r] + *c.E_ref, w.E[r] - w.E[states[0]]);
    if (c.spin) std::printf("   <S^2> = %10.6lf\n", w.s2[r]);
    for (int l = 0; l <= k; ++l) ref_ci_print_determinants(w.x(r) + c.off[l], c.b.No, c.b.Nv, l, 0.03);
  }
  std::fflush(stdout);
}

// Davidson at level k until, with spin data, R of the followed roots have
// the reference's multiplicity: each time fewer do, as many more roots as
// are missing are followed. Returns false when an iteration does not
// converge; Rf is the number of roots followed at the end.
bool solve_level(const Ctx& c, Store& w, int k, int& Rf) {
  const int64_t NTk = c.off[k + 1];
  int m = Rf, f = Rf;
  for (;;) {
    const bool converged = davidson(c, w, k, Rf, m, f);
    if (!c.spin) return converged;
    int good = 0;
    for (int r = 0; r < Rf; ++r) {
      w.s2[r] = ref_ci_spin_square(w.x(r), c.off, k, c.b.No, c.b.Nv, *c.spin);
      good += has_ref_spin(c, w.s2[r]) ? 1 : 0;
    }
    if (good >= c.R || !converged) return converged;
    int64_t dim = 0;
    for (int64_t i = 0; i < NTk; ++i) dim += c.keep[i] != 0.0 ? 1 : 0;
    if (Rf >= dim) {
      std::printf("\n CI: the space of excitation level %d holds %d states of multiplicity %d, %d asked for\n", k, good,
                  c.filter.mult, c.R);
      msg_abort();
    }
    const int Rf2 = static_cast<int>(std::min<int64_t>(dim, Rf + (c.R - good)));
    std::printf(" spin: %d of the %d roots have a higher multiplicity; %d roots followed\n", Rf - good, Rf, Rf2);
    more_roots(c, w, k, Rf2, m);
    Rf = Rf2;
  }
}

}  // namespace

void ref_ci_require_level(bool converged, const char* method, int level, const double* g, int n, int iterations,
                          double threshold) {
  double gmax = 0.0;
  for (int r = 0; r < n; ++r) gmax = std::max(gmax, g[r]);
  char step[64];
  std::snprintf(step, sizeof step, "The %s of excitation level %d", method, level);
  msg_require_converged_in(converged ? 1 : 0, step, iterations, "largest residual norm", gmax, threshold, "no states");
}

void ref_ci_level_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                         const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                         const double* Vooov, const double* Vvvov, int No, int Nv, int n, int nstate,
                         double* energies, const RefCiSpin* spin) {
  const int L = std::max(0, std::min({n, No, Nv}));
  const int R = std::max(0, std::min(No * Nv + 1, nstate));
  int64_t* off = mem_alloc_n<int64_t>(L + 2);  // level offsets
  off[0] = 0;
  std::printf("\n Configuration Interaction:\n");
  for (int k = 0; k <= L; ++k) {
    const int64_t size = strci_binomial64(No, k) * strci_binomial64(Nv, k);
    off[k + 1] = off[k] + size;
    if (k >= 1)
      std::printf(" N = %2d: No = %4d, Nv = %4d, No*Nv = %8lld\n", k, static_cast<int>(strci_binomial64(No, k)),
                  static_cast<int>(strci_binomial64(Nv, k)), static_cast<long long>(size));
  }
  const int64_t NT = off[L + 1];
  std::printf("         NT = %8lld\n", static_cast<long long>(NT));
  Ctx c{{Foo, Fvv, Fov, Voooo, Vvvoo, Vovov, Vvvvv, Vooov, Vvvov, No, Nv}, L, R, off, {}, spin, E_ref, {1, 0.0}};
  // The Hamiltonian keeps Ms; the space of spin orbitals also holds the
  // determinants of other Ms, whose states are not those of the reference's
  // spin. Every vector is projected on the reference's Ms.
  if (spin) {
    c.keep = ref_ci_same_ms(No, Nv, spin->noa, spin->nva, L, off);
    c.filter = ref_spin_filter(spin->noa, No - spin->noa);
    ref_spin_print_rule(c.filter, true);
  } else {
    c.keep.assign(NT, 1.0);
  }

  Store w;
  store_alloc(w, R, NT);
  start_roots(c, w);
  for (int r = 0; r < R; ++r) w.E[r] = ref_dot(w.x(r), w.sg(r), off[2]);
  int Rf = R;
  std::vector<int> states(R);
  for (int r = 0; r < R; ++r) states[r] = r;
  for (int k = 2; k <= L; ++k) {
    std::printf("\n excitation level = %2d\n", k);
    extend_roots(c, w, k, Rf);
    const bool converged = solve_level(c, w, k, Rf) || R == 0;
    ref_ci_require_level(converged, "CI", k, w.g, Rf, kDavidsonIterations, kDavidsonResidual);
    report_level(c, w, k, Rf, states);
    if (static_cast<int>(states.size()) < R) {
      std::printf("\n CI: %d of the %d roots followed at level %d have multiplicity %d, %d asked for\n",
                  static_cast<int>(states.size()), Rf, k, c.filter.mult, R);
      msg_abort();
    }
  }
  if (energies)
    for (int r = 0; r < R; ++r) energies[r] = w.E[states[r]] + *E_ref;
  mem_free(off);
}
