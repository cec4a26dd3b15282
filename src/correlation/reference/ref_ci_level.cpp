// Configuration interaction to a general excitation level on strings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/ref_davidson.hpp"
#include "correlation/reference/ref_strings.hpp"
#include "correlation/reference/strci.hpp"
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

double dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

void axpy(double* y, const double* x, int64_t n, double a) {
  for (int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

void scale(double* x, int64_t n, double a) {
  for (int64_t i = 0; i < n; ++i) x[i] *= a;
}

// The number of members below nalpha (the alpha spin orbitals) of every
// k-subset of 0..n-1, in co-lexical order.
std::vector<int> alpha_counts(int n, int k, int nalpha) {
  std::vector<int> out;
  if (k > n) return out;
  std::vector<int> c(k);
  for (int t = 0; t < k; ++t) c[t] = t;
  for (;;) {
    int a = 0;
    for (int t = 0; t < k; ++t) a += c[t] < nalpha ? 1 : 0;
    out.push_back(a);
    int t = 0;
    while (t < k && (t + 1 < k ? c[t] + 1 == c[t + 1] : c[t] + 1 == n)) ++t;
    if (t == k) break;
    ++c[t];
    for (int u = 0; u < t; ++u) c[u] = u;
  }
  return out;
}

// 1 for the determinants of every level up to L that keep the reference's
// Ms (as many alpha holes as alpha particles), 0 for the others; levels at
// off[0..L+1].
std::vector<double> same_ms(int No, int Nv, int noa, int nva, int L, const int64_t* off) {
  std::vector<double> keep(static_cast<size_t>(off[L + 1]), 1.0);
  for (int k = 1; k <= L; ++k) {
    const std::vector<int> h = alpha_counts(No, k, noa), p = alpha_counts(Nv, k, nva);
    for (size_t i = 0; i < h.size(); ++i)
      for (size_t a = 0; a < p.size(); ++a) keep[off[k] + i * p.size() + a] = h[i] == p[a] ? 1.0 : 0.0;
  }
  return keep;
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
        axpy(x(t), x(i), n, a);
        axpy(sg(t), sg(i), n, a);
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

}  // namespace

void ref_ci_level_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                         const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                         const double* Vooov, const double* Vvvov, int No, int Nv, int n, int nstate,
                         double* energies, int noa, int nva) {
  const Blocks b{Foo, Fvv, Fov, Voooo, Vvvoo, Vovov, Vvvvv, Vooov, Vvvov, No, Nv};
  const int L = std::max(0, std::min({n, No, Nv}));
  const int nov = No * Nv;
  const int R = std::max(0, std::min(nov + 1, nstate));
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
  // The Hamiltonian keeps Ms; the space of spin orbitals also holds the
  // determinants of other Ms, whose states are not those of the reference's
  // spin. Every vector is projected on the reference's Ms.
  const bool project = noa >= 0 && nva >= 0;
  const std::vector<double> keep = project ? same_ms(No, Nv, noa, nva, L, off) : std::vector<double>(NT, 1.0);
  if (project)
    std::printf(" spin: determinants of the reference's Ms only (as many alpha holes as alpha particles);"
                " states of other Ms are left out\n");
  const auto in_sector = [&](double* v, int64_t len) {
    for (int64_t i = 0; i < len; ++i) v[i] *= keep[i];
  };

  const int V = 4 * R;  // trial vectors kept
  double* X = mem_alloc_n<double>(std::max<int64_t>(2 * V * NT, 1));
  double* S = X + V * NT;
  auto x = [&](int r) { return X + r * NT; };
  auto sg = [&](int r) { return S + r * NT; };

  // Start: reference and singles, exact in that space.
  {
    const int d = nov + 1;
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
      lower_one(b, row, e + 1, 1);  // only the Fov part couples to the reference
      ref_cc_so_level_foo(row + 1, Foo, e + 1, No, Nv, 1);
      ref_cc_so_level_fvv(row + 1, Fvv, e + 1, No, Nv, 1);
      ref_cc_so_level_ovov(row + 1, Vovov, e + 1, No, Nv, 1);
    }
    eig_sym(A, U, lam, d);
    std::printf(" E(CIS):\n");
    mat_print(lam, 1, 1);
    mat_print(lam + 1, Nv, No);
    // The lowest roots of the reference's Ms (the matrix does not couple
    // determinants of different Ms: each eigenvector lies in one sector, or
    // in two when their roots coincide, and is projected).
    int col = 0;
    for (int r = 0; r < R; ++r) {
      std::fill(x(r), x(r) + NT, 0.0);
      std::fill(sg(r), sg(r) + NT, 0.0);
      for (; col < d; ++col) {
        double w = 0.0;
        for (int i = 0; i < d; ++i) w += keep[i] * U[static_cast<int64_t>(col) * d + i] * U[static_cast<int64_t>(col) * d + i];
        if (w >= 0.5) break;
      }
      if (col == d) {
        std::printf("\n CI: %d states of the reference's Ms asked for, the start space holds %d\n", R, r);
        msg_abort();
      }
      for (int i = 0; i < d; ++i) x(r)[i] = keep[i] * U[static_cast<int64_t>(col) * d + i];
      scale(x(r), d, 1.0 / std::sqrt(dot(x(r), x(r), d)));
      lam[r] = lam[col++];
      for (int i = 0; i < d; ++i) sg(r)[i] = lam[r] * x(r)[i];
      std::printf("  E(%2d) = %12.8lf\n", r, lam[r]);
      ref_ci_print_determinants(x(r), No, Nv, 0, 0.03);
      ref_ci_print_determinants(x(r) + 1, No, Nv, 1, 0.03);
    }
    mem_free(A);
  }
  double* H = mem_alloc_n<double>(std::max(V * (V + 1) / 2, 1));
  double* U = mem_alloc_n<double>(std::max(V * V, 1));
  double* E = mem_alloc_n<double>(std::max(4 * V, 1));
  double* Eprev = E + V;
  double* E2 = Eprev + V;
  double* g = E2 + V;
  double* E0 = mem_alloc_n<double>(std::max(R, 1));
  for (int r = 0; r < R; ++r) E[r] = dot(x(r), sg(r), off[2]);

  for (int k = 2; k <= L; ++k) {
    const int64_t NTk = off[k + 1];
    const int64_t nk = off[k + 1] - off[k];
    std::printf("\n excitation level = %2d\n", k);
    // First-order extension of every root to level k.
    for (int r = 0; r < R; ++r) {
      E0[r] = E[r];
      double *xr = x(r), *sr = sg(r);
      std::fill(sr + off[k], sr + off[k + 1], 0.0);
      ref_cc_so_level_vvoo_up(sr + off[k], Vvvoo, xr + off[k - 2], No, Nv, k);
      raise_one(b, sr + off[k], xr + off[k - 1], k);
      std::fill(xr + off[k], xr + off[k + 1], 0.0);
      ref_cc_so_level_update(xr + off[k], sr + off[k], Foo, Fvv, No, Nv, k, E[r]);
      for (int64_t i = off[k]; i < off[k + 1]; ++i) xr[i] *= keep[i];
      E2[r] = dot(xr + off[k], sr + off[k], nk);
      const double f = 1.0 / std::sqrt(1.0 + dot(xr + off[k], xr + off[k], nk));
      scale(xr, NTk, f);
      scale(sr, NTk, f);
      ref_cc_so_level_contract_d(sr + off[k - 2], Vvvoo, xr + off[k], No, Nv, k);
      lower_one(b, sr + off[k - 1], xr + off[k], k);
      same_level(b, sr + off[k], xr + off[k], k);
      E[r] = dot(xr, sr, NTk);
    }
    std::printf("    E0          E2          E0+ E2      E          dE0         dE2         dE0+dE2     dE       \n");
    for (int r = 0; r < R; ++r)
      std::printf("%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf\n", E0[r], E2[r], E0[r] + E2[r], E[r],
                  E0[r] - E0[0], E2[r] - E2[0], (E0[r] - E0[0]) + (E2[r] - E2[0]), E[r] - E[0]);
    // Orthonormalise the roots, carrying their sigma vectors along.
    for (int r = 0; r < R; ++r) {
      for (int s = 0; s < r; ++s) {
        const double p = dot(x(s), x(r), NTk);
        axpy(x(r), x(s), NTk, -p);
        axpy(sg(r), sg(s), NTk, -p);
      }
      const double nr = std::sqrt(dot(x(r), x(r), NTk));
      scale(x(r), NTk, 1.0 / nr);
      scale(sg(r), NTk, 1.0 / nr);
    }
    // Davidson iterations.
    int m = R, f = R;
    bool converged = false;
    for (int it = 0; it < 64; ++it) {
      std::printf(" iteration %2d:\n", it);
      std::copy(E, E + R, Eprev);
      for (int t = f; t < m; ++t) {
        double *xt = x(t), *st = sg(t);
        std::fill(st, st + NTk, 0.0);
        for (int l = 0; l <= k; ++l) {
          same_level(b, st + off[l], xt + off[l], l);
          if (l >= 1) raise_one(b, st + off[l], xt + off[l - 1], l);
          if (l >= 2) ref_cc_so_level_vvoo_up(st + off[l], Vvvoo, xt + off[l - 2], No, Nv, l);
          if (l < k) lower_one(b, st + off[l], xt + off[l + 1], l + 1);
          if (l < k - 1) ref_cc_so_level_contract_d(st + off[l], Vvvoo, xt + off[l + 2], No, Nv, l + 2);
        }
      }
      for (int r = 0; r < m; ++r)
        for (int s = 0; s <= r; ++s) H[r * (r + 1) / 2 + s] = dot(x(s), sg(r), NTk);
      double* lam = E;  // eigenvalues land in E (V entries available)
      eig_sym(H, U, lam, m);
      ref_ritz_in_place(X, S, U, NTk, NT, m);
      if (m + R > V) m = 3 * R;
      f = m;
      for (int r = 0; r < R; ++r) {
        double* rho = sg(m);
        for (int64_t i = 0; i < NTk; ++i) rho[i] = sg(r)[i] - E[r] * x(r)[i];
        g[r] = std::sqrt(dot(rho, rho, NTk));
        if (g[r] < 1e-4) continue;
        double* xm = x(m);
        std::fill(xm, xm + NTk, 0.0);
        for (int l = 1; l <= k; ++l) ref_cc_so_level_update(xm + off[l], rho + off[l], Foo, Fvv, No, Nv, l, E[r]);
        in_sector(xm, NTk);
        double nrm = std::sqrt(dot(xm, xm, NTk));
        if (!(nrm > 0.0)) continue;
        scale(xm, NTk, 1.0 / nrm);
        for (int s = 0; s < m; ++s) axpy(xm, x(s), NTk, -dot(x(s), xm, NTk));
        nrm = std::sqrt(dot(xm, xm, NTk));
        if (nrm >= 1e-4) {
          scale(xm, NTk, 1.0 / nrm);
          ++m;
        }
      }
      std::printf("    E          dE           g       \n");
      for (int r = 0; r < R; ++r) std::printf("%12.8lf%12.8lf%12.8lf\n", E[r], E[r] - Eprev[r], g[r]);
      std::fflush(stdout);
      if (m == f) {
        converged = true;
        break;
      }
    }
    if (!converged && R > 0) {
      double gmax = 0.0;
      for (int r = 0; r < R; ++r) gmax = std::max(gmax, g[r]);
      std::printf(" CI not converged in 64 iterations at level %d: largest residual norm %.3e\n", k, gmax);
    }
    for (int r = 0; r < R; ++r) {
      std::printf("   E = %15.10lf, dE = %13.10lf\n", E[r] + *E_ref, E[r] - E[0]);
      for (int l = 0; l <= k; ++l) ref_ci_print_determinants(x(r) + off[l], No, Nv, l, 0.03);
    }
    std::fflush(stdout);
  }
  if (energies)
    for (int r = 0; r < R; ++r) energies[r] = E[r] + *E_ref;
  mem_free(off);
}
