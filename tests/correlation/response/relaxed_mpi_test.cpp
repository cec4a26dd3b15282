// The orbital response of the reference for relaxed correlated densities
// over a model integral stream (8 functions, 1 core, 2 occupied, 5 virtual
// orbitals): z against a dense solve of the response equations built from
// the whole model tensor, the relaxed and energy-weighted densities against
// their formulas, the Hartree-Fock limits, the refusals; and the
// relaxation block from density diagonals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/model_stream.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using model8::kN;
using model8::pair;
constexpr int n = kN;
// With n = 8, a packed symmetric matrix takes np = 36 doubles and a full one nn = 64. Full
// matrices are stored by columns, element (mu, nu) at mu + n nu.
constexpr int64_t np = n * (n + 1) / 2, nn = n * n;

// G(X)(mu, nu) = sum_{l,s} X(l, s) [2 (mu nu|l s) - (mu l|nu s)], X full symmetric.
std::vector<double> fock(const std::vector<double>& X) {
  // The sum runs over the whole tensor with no use of symmetry, 8^4 = 4096 terms, so that it
  // shares no shortcut with the code under test. It is linear in X: a density scaled by one half
  // gives half the result, which the right-hand side below relies on.
  std::vector<double> G(nn, 0.0);
  for (int mu = 0; mu < n; ++mu)
    for (int nu = 0; nu < n; ++nu)
      for (int l = 0; l < n; ++l)
        for (int s = 0; s < n; ++s)
          G[mu + n * nu] += X[l + n * s] * (2 * model8::value(mu, nu, l, s) - model8::value(mu, l, nu, s));
  return G;
}

// C^T X C block (rows x0.., cols y0..) of a full n x n X.
double mo(const std::vector<double>& C, const std::vector<double>& X, int x, int y) {
  // Gives the single element c_x^T X c_y for orbital columns x and y, not a block. Callers pass
  // absolute orbital indices, so a virtual orbital a is given as nocc + a.
  double s = 0.0;
  for (int mu = 0; mu < n; ++mu)
    for (int nu = 0; nu < n; ++nu) s += C[mu + n * x] * X[mu + n * nu] * C[nu + n * y];
  return s;
}

// Full C P C^T of a packed P.
std::vector<double> ao(const std::vector<double>& C, const std::vector<double>& P) {
  // P is read through pair for both orders of p and q, so each stored off-diagonal element counts
  // twice and the result is a full symmetric matrix, the form fock needs.
  std::vector<double> A(nn, 0.0);
  for (int mu = 0; mu < n; ++mu)
    for (int nu = 0; nu < n; ++nu)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) A[mu + n * nu] += C[mu + n * p] * P[pair(p, q)] * C[nu + n * q];
  return A;
}

// Solves A x = b (dense, partial pivoting).
std::vector<double> solve(std::vector<double> A, std::vector<double> b) {
  // A is m x m by columns, element (i, k) at i + m k, and must be nonsingular. Both arguments are
  // taken by value because the elimination overwrites them; the caller's matrix and right-hand
  // side stay as they were.
  const int m = static_cast<int>(b.size());
  for (int k = 0; k < m; ++k) {
    int piv = k;
    for (int i = k + 1; i < m; ++i)
      if (std::fabs(A[i + m * k]) > std::fabs(A[piv + m * k])) piv = i;
    // Whole rows are exchanged together with b, so the order of the unknowns does not change and x
    // needs no permutation back.
    for (int j = 0; j < m; ++j) std::swap(A[k + m * j], A[piv + m * j]);
    std::swap(b[k], b[piv]);
    for (int i = k + 1; i < m; ++i) {
      const double f = A[i + m * k] / A[k + m * k];
      for (int j = k; j < m; ++j) A[i + m * j] -= f * A[k + m * j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(m);
  // Back substitution from the last row up: when row i is reached, x[j] for all j > i is known.
  for (int i = m - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < m; ++j) s -= A[i + m * j] * x[j];
    x[i] = s / A[i + m * i];
  }
  return x;
}

// Input of one spin case: nc core, no active occupied and nv virtual orbitals, with nc + no + nv =
// n. C and W are n x n by columns, Doo is no x no and Dvv is nv x nv; the core has no density
// block of its own.
struct Problem {
  int nc, no, nv;
  std::vector<double> C, e, W, Doo, Dvv;
};

Problem problem(int nc, int no, bool correlated) {
  Problem p{nc, no, n - nc - no, ta::values(90, nn), {}, std::vector<double>(nn, 0.0), {}, {}};
  for (double& c : p.C) c *= 0.2;  // keeps the response matrix dominated by its gaps
  // Occupied levels rise from -3.0 in steps of 0.5 and virtual ones from 1.0. For nc = 1, no = 2
  // they are -3.0, -2.5, -2.0 | 1.0, 1.5, 2.0, 2.5, 3.0, so the smallest occupied-virtual gap is
  // 3.0 and the smallest core-active gap 0.5.
  for (int k = 0; k < n; ++k) p.e.push_back(k < nc + no ? -3.0 + 0.5 * k : 1.0 + 0.5 * (k - nc - no));
  p.Doo.assign(no * no, 0.0);
  p.Dvv.assign(p.nv * p.nv, 0.0);
  if (correlated) {
    p.W = ta::values(91, nn);
    const std::vector<double> o = ta::values(92, no * no), v = ta::values(93, p.nv * p.nv);
    // Adding the transpose makes the blocks symmetric. This matters because the tests copy just
    // their lower triangles into the packed density.
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j) p.Doo[i + no * j] = 0.05 * (o[i + no * j] + o[j + no * i]);
    for (int a = 0; a < p.nv; ++a)
      for (int b = 0; b < p.nv; ++b) p.Dvv[a + p.nv * b] = 0.05 * (v[a + p.nv * b] + v[b + p.nv * a]);
  }
  return p;
}

// Each test gets a fresh store holding the model integrals as VNNNN. A test then calls run or its
// own driver on every process, while the master alone writes the inputs and later reads the
// results back with get. The stream stays in place between several runs within one test.
class Response : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
    model8::write_stream("VNNNN");
  }
  // Stores the problem and runs the response; returns the master's output.
  std::string run(const Problem& p, int maxit, double thr, bool capture = true) {
    if (msg_master) {
      auto put = [](const char* name, const std::vector<double>& v) {
        store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
      };
      // The density blocks Doo and Dvv go in under the names ci.Foo and ci.Fvv, which are the
      // entries the response call reads them from.
      put("Ca", p.C);
      put("ea", p.e);
      put("ci.Wno", p.W);
      put("ci.Foo", p.Doo);
      put("ci.Fvv", p.Dvv);
      for (const char* name : {"D", "W", "ci.D0nn", "ci.D1nn", "ci.F1nn"}) store_alloc(name, 8 * np);
      store_alloc("ci.Xvo", 16 * nn);
      store_alloc("ci.Wvo", 24 * nn);
      // Capture is turned off for runs that are expected to end in a fatal error, since these
      // never reach the line that collects the text.
      if (capture) testing::internal::CaptureStdout();
    }
    dens_hf_response("D", "W", "ci.Foo", "ci.Fvv", "ea", "ci.Xvo", "ci.Wvo", "ci.Wno", "Ca", "ci.D0nn", "ci.D1nn",
                     "ci.F1nn", "VNNNN", n, p.nc, p.no, p.nv, maxit, thr);
    return msg_master && capture ? testing::internal::GetCapturedStdout() : std::string();
  }
  // Here off counts doubles, not bytes, like count.
  std::vector<double> get(const char* name, int64_t count, int64_t off = 0) {
    std::vector<double> v(count);
    store_read(name, 8 * off, v.data(), 8 * count);
    return v;
  }
};

TEST_F(Response, SolutionEqualsADenseSolveAndDensitiesFollow) {
  const Problem p = problem(1, 2, true);
  const int nocc = p.nc + p.no, nv = p.nv, nvo = nv * nocc;
  const std::string out = run(p, 50, 1e-12);
  if (!msg_master) return;
  // rfind with start position 0 can match only at the very beginning, so this tests that the
  // output starts with the header and the first iteration line.
  EXPECT_EQ(out.rfind("\n HF Response Contributions:\n iter.  0: g = ", 0), 0u) << out;
  const std::vector<double>& C = p.C;
  // L = C^T W; the unrelaxed MO density with its core-active block.
  auto L = [&](int a, int b) {
    double s = 0.0;
    for (int mu = 0; mu < n; ++mu) s += C[mu + n * a] * p.W[mu + n * b];
    return s;
  };
  std::vector<double> P(np, 0.0), Wm(np, 0.0);
  for (int i = 0; i < p.no; ++i)
    for (int j = 0; j <= i; ++j) P[pair(p.nc + i, p.nc + j)] = p.Doo[i + p.no * j];
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b <= a; ++b) P[pair(nocc + a, nocc + b)] = p.Dvv[a + nv * b];
  // Energy-weighted matrix before any density enters. The virtual-occupied block takes the
  // one-sided -0.5 L(t, s), with t the occupied index; the blocks within one space take the
  // symmetrised form, -0.5 L(s, s) on the diagonal.
  for (int s = 0; s < n; ++s)
    for (int t = 0; t <= s; ++t) Wm[pair(s, t)] = s >= nocc && t < nocc ? -0.5 * L(t, s) : -0.25 * (L(s, t) + L(t, s));
  // Core-active elements come from the energy gap: for i = 1, c = 0 the gap is 0.5 and the divisor
  // 1. They must be in P before G is formed below, because they contribute to the right-hand side.
  for (int i = p.nc; i < nocc; ++i)
    for (int c = 0; c < p.nc; ++c) P[pair(i, c)] = (L(i, c) + L(c, i)) / (2 * (p.e[i] - p.e[c]));
  // Right-hand side and the response matrix, column by column.
  std::vector<double> half = ao(C, P);
  for (double& x : half) x *= 0.5;
  const std::vector<double> G1 = fock(half);
  std::vector<double> b(nvo), A(nvo * nvo);
  for (int i = 0; i < nocc; ++i)
    for (int a = 0; a < nv; ++a)
      b[a + nv * i] = 0.5 * (L(i, nocc + a) - L(nocc + a, i)) - 2 * mo(C, G1, nocc + a, i);
  for (int j = 0; j < nocc; ++j)
    for (int bb = 0; bb < nv; ++bb) {
      // Density change for a unit step in z(bb, j), symmetrised because z fills both the
      // virtual-occupied and the occupied-virtual block. Its G gives one column of the 15 x 15
      // matrix; the orbital gap is added just on the diagonal.
      std::vector<double> D(nn);
      for (int mu = 0; mu < n; ++mu)
        for (int nu = 0; nu < n; ++nu)
          D[mu + n * nu] = C[mu + n * (nocc + bb)] * C[nu + n * j] + C[mu + n * j] * C[nu + n * (nocc + bb)];
      const std::vector<double> G = fock(D);
      const int col = bb + nv * j;
      for (int i = 0; i < nocc; ++i)
        for (int a = 0; a < nv; ++a)
          A[(a + nv * i) + nvo * col] = mo(C, G, nocc + a, i) + (a == bb && i == j ? p.e[nocc + a] - p.e[i] : 0.0);
    }
  // z is ordered with the virtual index fastest, a + nv i. Only the first nvo = 15 doubles of
  // ci.Xvo are compared; the entry itself is allocated larger.
  const std::vector<double> z = solve(A, b), got = get("ci.Xvo", nvo);
  for (int k = 0; k < nvo; ++k) EXPECT_NEAR(got[k], z[k], 1e-8) << k;
  // The relaxed density and the energy-weighted density.
  for (int i = 0; i < nocc; ++i)
    for (int a = 0; a < nv; ++a) P[pair(nocc + a, i)] = z[a + nv * i];
  // G of the relaxed correlation density. It has to be taken before the reference occupation 2 is
  // added to P, or the two-electron part of the reference would be counted here as well as through
  // the orbital energies.
  const std::vector<double> Gr = fock(ao(C, P));
  for (int i = 0; i < nocc; ++i)
    for (int j = 0; j <= i; ++j) Wm[pair(i, j)] -= mo(C, Gr, i, j);
  for (int i = 0; i < nocc; ++i) P[pair(i, i)] += 2.0;
  // Within one space the density is weighted with the mean of the two energies, between the spaces
  // with the occupied one. Pair (2, 1) gets (-2.0 - 2.5) / 2 = -2.25, pair (3, 1) gets e_1 = -2.5.
  // As P now holds the 2 on its occupied diagonal, the reference part -2 e_i comes in here too.
  for (int s = 0; s < n; ++s)
    for (int t = 0; t <= s; ++t)
      Wm[pair(s, t)] -= (s < nocc) == (t < nocc) ? 0.5 * (p.e[s] + p.e[t]) * P[pair(s, t)] : p.e[t] * P[pair(s, t)];
  const std::vector<double> DA = ao(C, P), WA = ao(C, Wm);
  const std::vector<double> D = get("D", np), W = get("W", np), D1 = get("ci.D1nn", np), D0 = get("ci.D0nn", np);
  for (int mu = 0; mu < n; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      EXPECT_NEAR(D[pair(mu, nu)], DA[mu + n * nu], 1e-10);
      EXPECT_NEAR(W[pair(mu, nu)], WA[mu + n * nu], 1e-10);
      // ci.D1nn ends up as half of the total relaxed density, ci.D0nn as the projector on all
      // occupied orbitals, core included, without the factor 2.
      EXPECT_NEAR(D1[pair(mu, nu)], 0.5 * DA[mu + n * nu], 1e-10);
      double o = 0.0;
      for (int i = 0; i < nocc; ++i) o += C[mu + n * i] * C[nu + n * i];
      EXPECT_NEAR(D0[pair(mu, nu)], o, 1e-14);
    }
}

// No correlation: with no iterations the reference density 2 C_o C_o^T and
// energy-weighted density -2 sum_i e_i c_i c_i^T; with iterations a zero
// right-hand side converges at once with z = 0.
TEST_F(Response, HartreeFockLimits) {
  const Problem p = problem(0, 3, false);
  for (const int maxit : {0, 10}) {
    const std::string out = run(p, maxit, 1e-10);
    // The other processes skip the checks but stay in the loop, as they must take part in the next
    // run.
    if (!msg_master) continue;
    if (maxit == 0) {
      EXPECT_NE(out.find(" response iterations skipped (limit 0)"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(" iter.  0: g = 0.00000000\n"), std::string::npos) << out;
      EXPECT_EQ(out.find(" iter.  1"), std::string::npos) << out;
    }
    const std::vector<double> D = get("D", np), W = get("W", np), z = get("ci.Xvo", 15);
    // Exact zero is right here: W, Doo and Dvv are all zero, so no rounding enters z with or
    // without iterations.
    for (double x : z) EXPECT_EQ(x, 0.0);
    for (int mu = 0; mu < n; ++mu)
      for (int nu = 0; nu <= mu; ++nu) {
        double d = 0.0, w = 0.0;
        for (int i = 0; i < 3; ++i) {
          d += 2 * p.C[mu + n * i] * p.C[nu + n * i];
          w -= 2 * p.e[i] * p.C[mu + n * i] * p.C[nu + n * i];
        }
        EXPECT_NEAR(D[pair(mu, nu)], d, 1e-13);
        EXPECT_NEAR(W[pair(mu, nu)], w, 1e-13);
      }
  }
}

// J(X)(mu, nu) = sum X(l, s) (mu nu|l s), K(X)(mu, nu) = sum X(l, s) (mu l|nu s).
std::vector<double> coulomb(const std::vector<double>& X, bool exchange) {
  // Split form of fock: 2 coulomb(X, false) - coulomb(X, true) equals fock(X). Open shells need
  // the parts apart, because J comes from both spins and K from one.
  std::vector<double> G(nn, 0.0);
  for (int mu = 0; mu < n; ++mu)
    for (int nu = 0; nu < n; ++nu)
      for (int l = 0; l < n; ++l)
        for (int s = 0; s < n; ++s)
          G[mu + n * nu] += X[l + n * s] * (exchange ? model8::value(mu, l, nu, s) : model8::value(mu, nu, l, s));
  return G;
}

// Open shell, both spins stored and run; returns the master's output.
struct OpenRun {
  Problem s[2];
};
std::string run_open(const OpenRun& o, int maxit, double thr) {
  if (msg_master) {
    auto put = [](const std::string& name, const std::vector<double>& v) {
      store_write(name.c_str(), 0, v.data(), 8 * static_cast<int64_t>(v.size()));
    };
    for (int sp = 0; sp < 2; ++sp) {
      const std::string x = sp == 0 ? "a" : "b";
      put("C" + x, o.s[sp].C);
      put("e" + x, o.s[sp].e);
      put("ci.Wno" + x, o.s[sp].W);
      put("ci.Doo" + x, o.s[sp].Doo);
      put("ci.Dvv" + x, o.s[sp].Dvv);
      for (const std::string& name : {"D" + x, "ci.Wnn" + x, "ci.D0nn" + x, "ci.D1nn" + x, "ci.F1nn" + x})
        store_alloc(name.c_str(), 8 * np);
      store_alloc(("ci.Xvo" + x).c_str(), 16 * nn);
      store_alloc(("ci.Wvo" + x).c_str(), 24 * nn);
    }
    // D and W without a suffix are the totals over both spins, beside the entries of each spin
    // allocated above.
    store_alloc("D", 8 * np);
    store_alloc("W", 8 * np);
    testing::internal::CaptureStdout();
  }
  const Problem &a = o.s[0], &b = o.s[1];
  dens_hf_response_os("Da", "Db", "D", "ci.Wnna", "ci.Wnnb", "W", "ci.Dooa", "ci.Doob", "ci.Dvva", "ci.Dvvb", "ea",
                      "eb", "ci.Xvoa", "ci.Xvob", "ci.Wvoa", "ci.Wvob", "ci.Wnoa", "ci.Wnob", "Ca", "Cb", "ci.D0nna",
                      "ci.D0nnb", "ci.D1nna", "ci.D1nnb", "ci.F1nna", "ci.F1nnb", "VNNNN", n, a.nc, a.no, b.no, a.nv,
                      b.nv, maxit, thr);
  return msg_master ? testing::internal::GetCapturedStdout() : std::string();
}

// Equal spins with half the closed-shell blocks: the totals of the closed
// shell, each spin's z half the closed-shell z.
TEST_F(Response, OpenShellWithEqualSpinsIsTheClosedShell) {
  const Problem p = problem(1, 2, true);
  run(p, 50, 1e-12);
  std::vector<double> D, W, z;
  // The closed-shell results are copied out now because the open-shell run writes its totals to
  // the same entries D and W.
  if (msg_master) {
    D = get("D", np);
    W = get("W", np);
    z = get("ci.Xvo", 15);
  }
  OpenRun o{{p, p}};
  for (int sp = 0; sp < 2; ++sp) {
    // Halve the density blocks but leave W whole: the open-shell equations carry the halving in
    // their own prefactors, 0.25 in place of 0.5 on the right-hand side and 4 in place of 2 in the
    // core-active divisor.
    for (double& x : o.s[sp].Doo) x *= 0.5;
    for (double& x : o.s[sp].Dvv) x *= 0.5;
  }
  run_open(o, 50, 1e-12);
  if (!msg_master) return;
  const std::vector<double> Do = get("D", np), Wo = get("W", np), za = get("ci.Xvoa", 15), zb = get("ci.Xvob", 15),
                            Da = get("Da", np), D1a = get("ci.D1nna", np);
  for (int64_t k = 0; k < np; ++k) {
    EXPECT_NEAR(Do[k], D[k], 1e-10) << k;
    EXPECT_NEAR(Wo[k], W[k], 1e-10) << k;
    // Unlike the closed shell, where ci.D1nn is half of D, the entry of one spin is that spin's
    // density itself, bit for bit.
    EXPECT_EQ(D1a[k], Da[k]);
  }
  for (int k = 0; k < 15; ++k) {
    EXPECT_NEAR(za[k], 0.5 * z[k], 1e-9);
    EXPECT_NEAR(zb[k], 0.5 * z[k], 1e-9);
  }
}

// Unequal spins (2 and 1 occupied beside the common core, different
// orbitals): z of both spins against a dense solve of the coupled equations.
TEST_F(Response, OpenShellSolutionEqualsADenseSolve) {
  OpenRun o{{problem(1, 2, true), problem(1, 1, true)}};
  o.s[1].C = ta::values(96, nn);
  for (double& c : o.s[1].C) c *= 0.2;
  o.s[1].W = ta::values(97, nn);
  run_open(o, 60, 1e-12);
  if (!msg_master) return;
  // Both spins are solved as one system. Alpha has 5 x 3 = 15 unknowns and beta 6 x 2 = 12, so off
  // is {0, 15} and total 27; element (a, i) of spin sp sits at off[sp] + a + nv[sp] i.
  int nocc[2], nv[2], off[2];
  int total = 0;
  for (int sp = 0; sp < 2; ++sp) {
    nocc[sp] = o.s[sp].nc + o.s[sp].no;
    nv[sp] = o.s[sp].nv;
    off[sp] = total;
    total += nv[sp] * nocc[sp];
  }
  // Right-hand sides: x_s - C_vs^T F_s(D1) C_os with the unrelaxed D1_s.
  std::vector<double> D1[2], b(total), A(static_cast<size_t>(total) * total, 0.0);
  for (int sp = 0; sp < 2; ++sp) {
    const Problem& p = o.s[sp];
    std::vector<double> P(np, 0.0);
    for (int i = 0; i < p.no; ++i)
      for (int j = 0; j <= i; ++j) P[pair(p.nc + i, p.nc + j)] = p.Doo[i + p.no * j];
    for (int a = 0; a < p.nv; ++a)
      for (int c = 0; c <= a; ++c) P[pair(nocc[sp] + a, nocc[sp] + c)] = p.Dvv[a + p.nv * c];
    auto L = [&](int a, int c) {
      double s = 0.0;
      for (int mu = 0; mu < n; ++mu) s += p.C[mu + n * a] * p.W[mu + n * c];
      return s;
    };
    for (int i = p.nc; i < nocc[sp]; ++i)
      for (int c = 0; c < p.nc; ++c) P[pair(i, c)] = (L(i, c) + L(c, i)) / (4 * (p.e[i] - p.e[c]));
    D1[sp] = ao(p.C, P);
    // Just the part of b from the Lagrangian is set here. The two-electron part follows in a
    // second loop, because J needs the density of both spins.
    for (int i = 0; i < nocc[sp]; ++i)
      for (int a = 0; a < nv[sp]; ++a) b[off[sp] + a + nv[sp] * i] = 0.25 * (L(i, nocc[sp] + a) - L(nocc[sp] + a, i));
  }
  std::vector<double> sum(nn);
  for (int64_t k = 0; k < nn; ++k) sum[k] = D1[0][k] + D1[1][k];
  const std::vector<double> J = coulomb(sum, false);
  for (int sp = 0; sp < 2; ++sp) {
    const std::vector<double> K = coulomb(D1[sp], true);
    std::vector<double> F(nn);
    for (int64_t k = 0; k < nn; ++k) F[k] = J[k] - K[k];
    for (int i = 0; i < nocc[sp]; ++i)
      for (int a = 0; a < nv[sp]; ++a) b[off[sp] + a + nv[sp] * i] -= mo(o.s[sp].C, F, nocc[sp] + a, i);
  }
  // Columns: a unit change of z_t(b, j) moves F_s = J(D_t) - [s = t] K(D_t).
  for (int t = 0; t < 2; ++t)
    for (int j = 0; j < nocc[t]; ++j)
      for (int bb = 0; bb < nv[t]; ++bb) {
        const std::vector<double>& Ct = o.s[t].C;
        std::vector<double> Dt(nn);
        for (int mu = 0; mu < n; ++mu)
          for (int nu = 0; nu < n; ++nu)
            Dt[mu + n * nu] = Ct[mu + n * (nocc[t] + bb)] * Ct[nu + n * j] + Ct[mu + n * j] * Ct[nu + n * (nocc[t] + bb)];
        const std::vector<double> Jt = coulomb(Dt, false), Kt = coulomb(Dt, true);
        const int col = off[t] + bb + nv[t] * j;
        for (int sp = 0; sp < 2; ++sp) {
          std::vector<double> F(nn);
          // The spins couple through J alone; exchange acts between equal spins. This fills the
          // alpha-beta blocks of the matrix with pure Coulomb terms.
          for (int64_t k = 0; k < nn; ++k) F[k] = Jt[k] - (sp == t ? Kt[k] : 0.0);
          for (int i = 0; i < nocc[sp]; ++i)
            for (int a = 0; a < nv[sp]; ++a) {
              const int row = off[sp] + a + nv[sp] * i;
              // Row and column numbers are unique over both spins, so row == col implies the same
              // spin and the same orbital pair, and the gap is added exactly there.
              A[row + static_cast<size_t>(total) * col] +=
                  mo(o.s[sp].C, F, nocc[sp] + a, i) +
                  (row == col ? o.s[sp].e[nocc[sp] + a] - o.s[sp].e[i] : 0.0);
            }
        }
      }
  const std::vector<double> z = solve(A, b);
  const std::vector<double> za = get("ci.Xvoa", nv[0] * nocc[0]), zb = get("ci.Xvob", nv[1] * nocc[1]);
  for (int k = 0; k < nv[0] * nocc[0]; ++k) EXPECT_NEAR(za[k], z[off[0] + k], 1e-8) << "alpha " << k;
  for (int k = 0; k < nv[1] * nocc[1]; ++k) EXPECT_NEAR(zb[k], z[off[1] + k], 1e-8) << "beta " << k;
}

// The local methods' response: a correlated AO density, the Lagrangian
// and canonical orbitals (3 occupied of 8, a degenerate virtual pair);
// z against a dense solve of A z = -b, the relaxed and energy-weighted
// densities against their formulas; no iterations leave z = 0 and the
// scratch entry freed.
TEST_F(Response, LocalMethodsResponse) {
  const int nocc = 3, nv = n - nocc, nvo = nv * nocc;
  Problem p = problem(0, nocc, true);
  // e_4 is 1.5, so the two levels differ by about 1e-13, below the 1e-12 limit used for the
  // expected blocks. Dividing by such a gap would blow up the element; it has to come out as zero.
  p.e[5] = p.e[4] + 1e-13;  // no relaxation between these two virtual orbitals
  std::vector<double> D0(np);
  const std::vector<double> dv = ta::values(98, np);
  for (int64_t k = 0; k < np; ++k) D0[k] = 0.05 * dv[k];
  for (const int maxit : {60, 0}) {
    if (msg_master) {
      auto put = [](const char* name, const std::vector<double>& v) {
        store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
      };
      put("Ca", p.C);
      put("ea", p.e);
      put("ci.Wno", p.W);
      // D is both input and output: the call replaces the correlation density by the relaxed
      // total, so it has to be written anew for each value of maxit.
      put("D", D0);
      for (const char* name : {"W", "ci.D0nn", "ci.D1nn", "ci.F1nn"}) store_alloc(name, 8 * np);
      store_alloc("ci.Xvo", 16 * nn);
      store_alloc("ci.Wvo", 24 * nn);
      testing::internal::CaptureStdout();
    }
    dens_local_zvector("D", "W", "ci.Wno", "Ca", "ea", "ci.Wvo", "ci.Xvo", "VNNNN", "ci.D0nn", "ci.D1nn", "ci.F1nn", n,
                       nocc, maxit, 1e-12);
    if (!msg_master) continue;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(store_exists("tmp.Zvo"));
    const std::vector<double>& C = p.C;
    auto L = [&](int a, int b) {
      double s = 0.0;
      for (int mu = 0; mu < n; ++mu) s += C[mu + n * a] * p.W[mu + n * b];
      return s;
    };
    // The relaxation blocks and the MO energy-weighted matrix.
    std::vector<double> X(np, 0.0), Wm(np, 0.0);
    for (int s = 0; s < n; ++s)
      for (int t = 0; t <= s; ++t) {
        if ((s < nocc) != (t < nocc)) {
          Wm[pair(s, t)] = -0.5 * L(t, s);
          continue;
        }
        const double de = p.e[t] - p.e[s];
        // Exchanging s and t flips the sign of both numerator and denominator, so x is symmetric
        // and one triangle is enough. For s = 4, t = 3 the energy difference is 1.0 - 1.5 = -0.5
        // and the divisor -1.
        const double x = s != t && std::fabs(de) > 1e-12 ? (L(s, t) - L(t, s)) / (2 * de) : 0.0;
        X[pair(s, t)] = x;
        Wm[pair(s, t)] = -0.25 * (L(s, t) + L(t, s)) - 0.5 * (p.e[s] + p.e[t]) * x;
      }
    EXPECT_EQ(X[pair(5, 4)], 0.0);
    std::vector<double> D = ao(C, X);
    // D0 is already in the AO basis, so it is added after the relaxation blocks have been
    // transformed.
    for (int mu = 0; mu < n; ++mu)
      for (int nu = 0; nu < n; ++nu) D[mu + n * nu] += D0[pair(mu, nu)];
    const std::vector<double> GD = fock(D);
    std::vector<double> b(nvo), A(nvo * nvo);
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a) b[a + nv * i] = -(0.5 * (L(nocc + a, i) - L(i, nocc + a)) + mo(C, GD, nocc + a, i));
    for (int j = 0; j < nocc; ++j)
      for (int bb = 0; bb < nv; ++bb) {
        std::vector<double> U(nn);
        for (int mu = 0; mu < n; ++mu)
          for (int nu = 0; nu < n; ++nu)
            U[mu + n * nu] = C[mu + n * (nocc + bb)] * C[nu + n * j] + C[mu + n * j] * C[nu + n * (nocc + bb)];
        const std::vector<double> G = fock(U);
        for (int i = 0; i < nocc; ++i)
          for (int a = 0; a < nv; ++a)
            A[(a + nv * i) + nvo * (bb + nv * j)] =
                mo(C, G, nocc + a, i) + (a == bb && i == j ? p.e[nocc + a] - p.e[i] : 0.0);
      }
    // With maxit = 0 the expected z is zero even though b is not, and the checks below then
    // describe the unrelaxed occupied-virtual block.
    std::vector<double> z = maxit > 0 ? solve(A, b) : std::vector<double>(nvo, 0.0);
    const std::vector<double> got = get("ci.Xvo", nvo);
    for (int k = 0; k < nvo; ++k) EXPECT_NEAR(got[k], z[k], 1e-8) << maxit << " " << k;
    if (maxit > 0) {
      EXPECT_EQ(out.rfind(" it.  0: g=", 0), 0u) << out;
    } else {
      EXPECT_NE(out.find(" response iterations skipped (limit 0)"), std::string::npos) << out;
    }
    // z into D and Wm, the occupied block with G of the relaxed D, the
    // reference parts, all to the AO basis.
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a) {
        // The densities are built from the z that was returned, not from the dense one, so the
        // small difference between the two solutions does not loosen the tighter tolerances below.
        const double za = got[a + nv * i];
        Wm[pair(nocc + a, i)] -= p.e[i] * za;
        for (int mu = 0; mu < n; ++mu)
          for (int nu = 0; nu < n; ++nu)
            D[mu + n * nu] += za * (C[mu + n * (nocc + a)] * C[nu + n * i] + C[mu + n * i] * C[nu + n * (nocc + a)]);
      }
    // G has to be formed again, now that z is in D; GD above belongs to the density before the
    // solve. The reference density is still absent and is added as 2 o in the comparison.
    const std::vector<double> GR = fock(D);
    for (int i = 0; i < nocc; ++i) {
      for (int j = 0; j <= i; ++j) Wm[pair(i, j)] -= mo(C, GR, i, j);
      Wm[pair(i, i)] -= 2 * p.e[i];
    }
    const std::vector<double> WA = ao(C, Wm);
    const std::vector<double> Dg = get("D", np), Wg = get("W", np), D1 = get("ci.D1nn", np),
                              D0g = get("ci.D0nn", np);
    for (int mu = 0; mu < n; ++mu)
      for (int nu = 0; nu <= mu; ++nu) {
        double o = 0.0;
        for (int i = 0; i < nocc; ++i) o += C[mu + n * i] * C[nu + n * i];
        EXPECT_NEAR(Dg[pair(mu, nu)], D[mu + n * nu] + 2 * o, 1e-10);
        EXPECT_NEAR(D1[pair(mu, nu)], 0.5 * Dg[pair(mu, nu)], 1e-14);
        EXPECT_NEAR(D0g[pair(mu, nu)], o, 1e-14);
        EXPECT_NEAR(Wg[pair(mu, nu)], WA[mu + n * nu], 1e-10);
      }
  }
}

class ResponseRefusals : public Response {
 protected:
  void SetUp() override {
    // The skip leaves this function at once, so on several processes neither the base set-up nor
    // the test body runs.
    if (msg_nproc > 1) GTEST_SKIP() << "death tests on one process";
    Response::SetUp();
  }
};

TEST_F(ResponseRefusals, NanGapsAndNoConvergence) {
  Problem p = problem(1, 2, true);
  // W[5] lies in column 0, the core orbital, and so enters L(a, 0) for every a. The right-hand
  // side is spoiled before the first step, which is why the message names iteration 0.
  p.W[5] = std::nan("");
  EXPECT_FATAL(run(p, 10, 1e-10, false), "dens_hf_response: the response residual is not a number in iteration 0");
  // Each case starts from a new problem, so the preceding change does not carry over and exactly
  // one condition is violated. Orbital numbers in the messages count from 0 over all orbitals: 0
  // is core, 1 and 2 are occupied, 3 is the first virtual.
  p = problem(1, 2, true);
  p.e[3] = p.e[2];
  EXPECT_FATAL(run(p, 10, 1e-10, false), "orbital energy gap 0 between virtual 3 and occupied 2 is below 1e-10");
  p = problem(1, 2, true);
  p.e[1] = p.e[0];
  EXPECT_FATAL(run(p, 10, 1e-10, false), "orbital energy gap 0 between occupied 1 and core 0 is below 1e-10");
  // A valid problem with one iteration allowed and a threshold of 1e-14, so the limit on
  // iterations is what stops it. The expected text is a pattern, as the residual itself is not
  // fixed.
  EXPECT_FATAL(run(problem(1, 2, true), 1, 1e-14, false),
               "The HF response did not converge: residual .* above the threshold 1.000e-14");
}

// The relaxation block: diagonal kept, pairs from the antisymmetric part of
// the block Lagrangian over twice the energy difference, a pair 1e-6 apart
// degenerate; the in-memory form with its energy-weighted block.
TEST(Relaxation, BlocksFromDiagonals) {
  test_runtime_init(64, 64);
  // The block covers m = 3 orbitals starting at column f = 1 of C and W, which have nb = 4
  // columns. The diagonal d and the energies e hold the block alone and are indexed from 0 without
  // f.
  const int nb = 4, m = 3, f = 1;
  const std::vector<double> C = ta::values(94, nb * nb), W = ta::values(95, nb * nb), d = {0.3, -0.2, 0.1};
  const std::vector<double> e = {-1.0, -0.5, -0.5 + 1e-6};  // orbitals 1 and 2 degenerate at 1e-6
  if (msg_master) {
    store_write("Cr", 0, C.data(), 8 * nb * nb);
    store_write("Wr", 0, W.data(), 8 * nb * nb);
    store_write("dr", 0, d.data(), 8 * m);
    store_write("er", 0, e.data(), 8 * m);
  }
  dens_oo_vv_relaxation("Xr", "Wr", "Cr", "dr", "er", nb, m, f, 0.5);
  if (!msg_master) return;
  auto M = [&](int p, int q) {
    double s = 0.0;
    for (int mu = 0; mu < nb; ++mu) s += C[mu + nb * (f + p)] * W[mu + nb * (f + q)];
    return s;
  };
  std::vector<double> X(m * m), Mm(m * m), Xm(m * m), Ym(m * m);
  store_read("Xr", 0, X.data(), 8 * m * m);
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < m; ++q) {
      Mm[p + m * q] = M(p, q);
      // The last argument of the call, 0.5, scales the pairs but not the diagonal. For p = 0, q =
      // 1 the energy difference is 0.5 and the divisor 1, so the element is 0.5 (M(0, 1) - M(1,
      // 0)).
      double want = p == q ? d[p] : 0.5 * (M(p, q) - M(q, p)) / (2 * (e[q] - e[p]));
      if (p != q && std::fabs(e[q] - e[p]) <= 1e-6) want = 0.0;
      EXPECT_NEAR(X[p + m * q], want, 1e-13) << p << q;
    }
  EXPECT_EQ(X[1 + m * 2], 0.0);
  EXPECT_NE(X[0 + m * 1], 0.0);
  // This form takes the block Lagrangian collected in Mm above instead of C and W, and the
  // degeneracy limit as an argument. It applies no scaling and leaves the diagonal of Xm zero, so
  // the diagonal of Ym is just -0.5 M(p, p).
  dens_oo_vv_relaxation_mem(Xm.data(), Ym.data(), Mm.data(), e.data(), m, 1e-6);
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < m; ++q) {
      const double x = p != q && std::fabs(e[q] - e[p]) > 1e-6 ? (M(p, q) - M(q, p)) / (2 * (e[q] - e[p])) : 0.0;
      EXPECT_NEAR(Xm[p + m * q], x, 1e-13);
      EXPECT_NEAR(Ym[p + m * q], -0.25 * (M(p, q) + M(q, p)) - 0.5 * (e[p] + e[q]) * x, 1e-13);
    }
}

}  // namespace
