// The density-fitted family: whole runs through the correlated-method
// dispatcher (water def2-svp MP2 against psi4's DF-MP2 with the same
// fitting set, tools/ri_family_psi4_ref.py; the factorised opposite-spin MP2
// converging to the opposite-spin part of MP2; TEST's first SCF equal to the
// fitted Hartree-Fock reference; DECOMP's residuals), and the pair methods
// on a random integral set (MP2 equal to the four-index family's MP2 on the
// same integrals; the factorised functional's gradient and Hessian product
// against central differences; the factorised CID functional equal to the
// spin-orbital CID Rayleigh quotient of the same amplitudes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "correlation/families/families.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

#include "correlation/families/ri_family_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kWaterSto =
    " $molecule units=bohr cartesian\n  set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The report of a whole run (the family returns to the dispatcher).
std::string run(const std::string& theory, const char* molecule) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis-jk.lib $end\n $scf convergence=1e-10 $end\n"
                  " $integral cutij=1e-13 $end\n" + molecule);
  testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The numbers after every occurrence of key.
std::vector<double> values(const std::string& out, const std::string& key) {
  std::vector<double> v;
  for (size_t p = out.find(key); p != std::string::npos; p = out.find(key, p + 1))
    v.push_back(std::strtod(out.c_str() + p + key.size(), nullptr));
  return v;
}

// The numbers on the line after the label line (a 1 x n matrix).
std::vector<double> row_after(const std::string& out, const std::string& label, size_t from = 0) {
  const size_t p = out.find(label, from);
  std::vector<double> v;
  if (p == std::string::npos) return v;
  std::istringstream line(out.substr(out.find('\n', p) + 1, out.find('\n', out.find('\n', p) + 1) - out.find('\n', p)));
  for (double x; line >> x;) v.push_back(x);
  return v;
}

TEST(FittedFamily, Mp2MatchesPsi4DfMp2) {
  const std::string out = run("RI_R_MP2", kWater);
  EXPECT_NEAR(sf::stored_double("ESCF"), kJkWaterScf, 1e-9);
  const std::vector<double> eab = values(out, " Eab="), eaa = values(out, " Eaa="), e2 = values(out, " E2 =");
  ASSERT_EQ(eab.size(), 1u);
  ASSERT_EQ(eaa.size(), 1u);
  ASSERT_EQ(e2.size(), 1u);
  EXPECT_NEAR(eab[0], kJkWaterMp2OppositeSpin, 1e-9);
  EXPECT_NEAR(2.0 * eaa[0], kJkWaterMp2SameSpin, 1e-9);  // the printed line is one spin's
  EXPECT_NEAR(e2[0], kJkWaterMp2, 1e-9);
  EXPECT_NE(out.find(" Nc=1 No=4 Nv=19\n"), std::string::npos);
  // The family frees its arrays; the result stays the reference.
  for (const char* e : {"ri_Foo", "ri_Fvo", "ri_Fvv", "ri_Room", "ri_Rvom", "ri_Rvvm", "ri_Rnnm"})
    EXPECT_EQ(store_exists(e), 0) << e;
  EXPECT_EQ(sf::stored_double("Energy"), sf::stored_double("ESCF"));
}

// With No Nv = 8 below the fitting count the factorised amplitudes can
// represent the MP2 amplitudes exactly: 24 steps reach the opposite-spin
// MP2 energy of the same orbitals (their Fock blocks are diagonal).
TEST(FittedFamily, FactorisedMp2ReachesOppositeSpinMp2) {
  const double eab = values(run("RI_R_MP2", kWaterSto), " Eab=").at(0);
  const std::string out = run("RI_R_MP2_VOM", kWaterSto);
  const std::vector<double> e = values(out, " Eab="), g = values(out, " g=");
  ASSERT_EQ(e.size(), 24u);
  ASSERT_EQ(values(out, "xy=").size(), 24u);
  EXPECT_NEAR(e.back(), eab, 1e-10);
  EXPECT_LT(g.back(), 1e-6 * g.front());
  for (size_t k = 1; k < e.size(); ++k) EXPECT_LE(e[k], e[k - 1] + 1e-13) << k;
}

// TEST's first SCF runs on the globally fitted integrals of the reference:
// its occupied orbital energies are the reference's.
TEST(FittedFamily, TestFirstScfIsTheFittedReference) {
  const std::string out = run("RI_R_TEST", kWaterSto);
  std::vector<double> ea(7);
  store_read("ea", 0, ea.data(), 8 * 7);
  const std::vector<double> eo = row_after(out, "eo:");
  ASSERT_EQ(eo.size(), 5u);
  // Two SCF runs on the same integrals agree in their orbital energies to the
  // density's convergence (a few 1e-9 here), and the print rounds to 5e-9.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(eo[i], ea[i], 3e-8) << i;
  const std::vector<double> eo2 = row_after(out, "eo:", out.find("eo:") + 3);
  ASSERT_EQ(eo2.size(), 5u);
  // The local fit is close to the global one but not equal.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(eo2[i], ea[i], 5e-2) << i;
}

// One atom: TEST's quartet-local fit is the global one (a single quartet
// over the whole fitting set), so both SCFs agree; neon in sto-3g has no
// virtual orbital: the arrays are empty and MP2 is zero.
TEST(FittedFamily, OneAtomWithoutVirtuals) {
  const char* neon = " $molecule units=bohr cartesian\n  set=sto-3g\n  10 0.0 0.0 0.0\n $end\n";
  const std::string out = run("RI_R_TEST", neon);
  const std::vector<double> eo = row_after(out, "eo:"), eo2 = row_after(out, "eo:", out.find("eo:") + 3);
  ASSERT_EQ(eo.size(), 5u);
  ASSERT_EQ(eo2.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(eo2[i], eo[i], 1e-8) << i;
  EXPECT_NE(out.find(" Nc=1 No=4 Nv=0\n"), std::string::npos);
  const std::string mp2 = run("RI_R_MP2", neon);
  EXPECT_EQ(values(mp2, " E2 =").at(0), 0.0);
}

// DECOMP: the least-squares residual of every slice never grows as the
// vector set grows (up to rounding once a residual reaches 1e-20); at most
// 32 cycles.
TEST(FittedFamily, DecompResidualsNeverGrow) {
  const std::string out = run("RI_R_DECOMP", kWaterSto);
  const std::vector<double> ff = values(out, "ff=");
  const std::vector<double> L = values(out, " L=");
  const int cycles = static_cast<int>(L.size());
  ASSERT_GE(cycles, 1);
  EXPECT_LE(cycles, 32);
  ASSERT_EQ(ff.size() % cycles, 0u);
  const size_t M = ff.size() / cycles;
  for (int c = 1; c < cycles; ++c) {
    EXPECT_GT(L[c], L[c - 1]);
    for (size_t P = 0; P < M; ++P) EXPECT_LE(ff[c * M + P], ff[(c - 1) * M + P] * (1 + 1e-12) + 1e-18) << c << " " << P;
  }
}

// ---- the pair methods on a random integral set ------------------------------

constexpr int kNo = 3, kNv = 4, kM = 6, kNmo = kNo + kNv;

struct Fitted {
  std::vector<double> foo, fvv, Boo, Bvo, Bvv;  // layouts of the family arrays
};

// Symmetric random three-index integrals over kNmo orbitals and symmetric
// Fock blocks (diagonal when coupling is 0).
Fitted random_set(double coupling, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Fitted f;
  f.foo.assign(kNo * kNo, 0.0);
  f.fvv.assign(kNv * kNv, 0.0);
  for (int i = 0; i < kNo; ++i)
    for (int j = 0; j <= i; ++j) f.foo[i + j * kNo] = f.foo[j + i * kNo] = i == j ? -1.2 + 0.2 * i : coupling * u(rng);
  for (int a = 0; a < kNv; ++a)
    for (int b = 0; b <= a; ++b) f.fvv[a + b * kNv] = f.fvv[b + a * kNv] = a == b ? 0.4 + 0.3 * a : coupling * u(rng);
  std::vector<double> B(kNmo * kNmo * kM);
  for (int Q = 0; Q < kM; ++Q)
    for (int p = 0; p < kNmo; ++p)
      for (int q = 0; q <= p; ++q) B[(Q * kNmo + p) * kNmo + q] = B[(Q * kNmo + q) * kNmo + p] = 0.3 * u(rng);
  auto b = [&](int p, int q, int Q) { return B[(Q * kNmo + p) * kNmo + q]; };
  for (int Q = 0; Q < kM; ++Q) {
    for (int j = 0; j < kNo; ++j)
      for (int i = 0; i < kNo; ++i) f.Boo.push_back(b(i, j, Q));
    for (int i = 0; i < kNo; ++i)
      for (int a = 0; a < kNv; ++a) f.Bvo.push_back(b(kNo + a, i, Q));
  }
  for (int Q = 0; Q < kM; ++Q)
    for (int c = 0; c < kNv; ++c)
      for (int a = 0; a < kNv; ++a) f.Bvv.push_back(b(kNo + a, kNo + c, Q));
  return f;
}

void put(const char* name, const std::vector<double>& v) {
  if (!store_exists(name)) store_alloc(name, 8 * static_cast<int64_t>(v.size()));
  store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
}

// MP2 of the fitted family equals the four-index closed-shell MP2 of the
// integrals (ia|jb) = sum_Q B(i,a,Q) B(j,b,Q) (diagonal Fock blocks).
TEST(FittedFamily, Mp2EqualsFourIndexMp2) {
  test_runtime_init(64, 256);
  const Fitted f = random_set(0.0, 5);
  std::vector<double> K(kNo * kNo * kNv * kNv, 0.0);
  for (int i = 0; i < kNo; ++i)
    for (int j = 0; j < kNo; ++j)
      for (int a = 0; a < kNv; ++a)
        for (int b = 0; b < kNv; ++b)
          for (int Q = 0; Q < kM; ++Q)
            K[((i * kNo + j) * kNv + a) * kNv + b] +=
                f.Bvo[(Q * kNo + i) * kNv + a] * f.Bvo[(Q * kNo + j) * kNv + b];
  put("t_Foo", f.foo);
  put("t_Fvv", f.fvv);
  put("t_Rvom", f.Bvo);
  put("t_K", K);
  for (const char* e : {"t_Doo", "t_Dvv", "t_P"}) store_alloc(e, 8 * int64_t{kNo} * kNo * kNv * kNv);
  double e4 = 0.0, eri = 0.0;
  testing::internal::CaptureStdout();
  mp_mp2_r("t_Foo", "t_Fvv", "t_K", "t_Doo", "t_Dvv", "t_P", &e4, kNo, kNv);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  mp_ri_mp2("t_Foo", "t_Fvv", "t_Rvom", &eri, kM, kNo, kNv);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(eri, e4, 1e-13);
  EXPECT_NEAR(values(out, " Eab=").at(0) + 2.0 * values(out, " Eaa=").at(0), e4, 1e-13);
  for (const char* e : {"t_P", "t_Dvv", "t_Doo", "t_K", "t_Rvom", "t_Fvv", "t_Foo"}) store_free(e);
}

// The gradient (four times G) and the Hessian product (four times Z) of the
// factorised functional against central differences, with coupled Fock
// blocks.
TEST(FittedFamily, FactorisedGradientAndHessianMatchDifferences) {
  test_runtime_init(64, 256);
  const Fitted f = random_set(0.05, 7);
  const int n = kNv * kNo * kM;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> X(n), Y(n), G(n), Z(n), Gp(n), Gm(n), Xs(n);
  for (double& x : X) x = 0.2 * u(rng);
  for (double& y : Y) y = u(rng);
  double E = 0.0;
  mp_ri_vom_a(f.foo.data(), f.fvv.data(), f.Bvo.data(), X.data(), G.data(), &E, kM, kNo, kNv);
  mp_ri_vom_b(f.foo.data(), f.fvv.data(), f.Bvo.data(), X.data(), Y.data(), Z.data(), kM, kNo, kNv);
  // G is cubic in X: the central difference's error is h^2 G'''/6, about
  // 1e-9 at this step.
  const double h = 1e-5;
  double Ep = 0.0, Em = 0.0;
  for (int k = 0; k < n; ++k) Xs[k] = X[k] + h * Y[k];
  mp_ri_vom_a(f.foo.data(), f.fvv.data(), f.Bvo.data(), Xs.data(), Gp.data(), &Ep, kM, kNo, kNv);
  for (int k = 0; k < n; ++k) Xs[k] = X[k] - h * Y[k];
  mp_ri_vom_a(f.foo.data(), f.fvv.data(), f.Bvo.data(), Xs.data(), Gm.data(), &Em, kM, kNo, kNv);
  double gy = 0.0;
  for (int k = 0; k < n; ++k) gy += G[k] * Y[k];
  EXPECT_NEAR((Ep - Em) / (2 * h), 4.0 * gy, 1e-8);
  for (int k = 0; k < n; ++k) EXPECT_NEAR((Gp[k] - Gm[k]) / (2 * h), Z[k], 1e-8) << k;
  // The functional at T = X X^T: T.(Delta T) - 2 T.V, over (ai, bj).
  const int P = kNv * kNo;
  std::vector<double> T(P * P, 0.0), V(P * P, 0.0);
  for (int x = 0; x < P; ++x)
    for (int y = 0; y < P; ++y)
      for (int Q = 0; Q < kM; ++Q) {
        T[x * P + y] += X[Q * P + x] * X[Q * P + y];
        V[x * P + y] += f.Bvo[Q * P + x] * f.Bvo[Q * P + y];
      }
  double ref = 0.0;
  for (int i = 0; i < kNo; ++i)
    for (int a = 0; a < kNv; ++a)
      for (int j = 0; j < kNo; ++j)
        for (int b = 0; b < kNv; ++b) {
          const int x = i * kNv + a, y = j * kNv + b;
          double dt = 0.0;  // (Delta T)(ai, bj), Delta on both pair indices
          for (int c = 0; c < kNv; ++c)
            dt += f.fvv[a + c * kNv] * T[(i * kNv + c) * P + y] + f.fvv[b + c * kNv] * T[x * P + j * kNv + c];
          for (int k = 0; k < kNo; ++k)
            dt -= f.foo[k + i * kNo] * T[(k * kNv + a) * P + y] + f.foo[k + j * kNo] * T[x * P + k * kNv + b];
          ref += T[x * P + y] * dt - 2.0 * T[x * P + y] * V[x * P + y];
        }
  EXPECT_NEAR(E, ref, 1e-12);
}

// Spin-orbital CID Rayleigh quotient (<0| + <T|)(H - E0)(|0> + |T>) /
// (1 + <T|T>) of closed-shell amplitudes T, from antisymmetrised spin-orbital
// integrals <pq||rs> and the Fock blocks (doubles-doubles block in the
// usual linear form).
double spin_orbital_cid(const Fitted& f, const std::vector<double>& T) {
  const int o = 2 * kNo, v = 2 * kNv, n = o + v;
  auto spat = [&](int p) { return p < o ? p / 2 : kNo + (p - o) / 2; };
  auto spin = [&](int p) { return p < o ? p % 2 : (p - o) % 2; };
  // (pq|rs) over spatial orbitals from the blocks.
  auto b = [&](int p, int q, int Q) {
    if (p < kNo && q < kNo) return f.Boo[(Q * kNo + q) * kNo + p];
    if (p >= kNo && q < kNo) return f.Bvo[(Q * kNo + q) * kNv + p - kNo];
    if (p < kNo && q >= kNo) return f.Bvo[(Q * kNo + p) * kNv + q - kNo];
    return f.Bvv[(Q * kNv + q - kNo) * kNv + p - kNo];
  };
  auto mull = [&](int p, int q, int r, int s) {
    double x = 0.0;
    for (int Q = 0; Q < kM; ++Q) x += b(p, q, Q) * b(r, s, Q);
    return x;
  };
  auto g = [&](int p, int q, int r, int s) {  // <pq||rs>
    double x = 0.0;
    if (spin(p) == spin(r) && spin(q) == spin(s)) x += mull(spat(p), spat(r), spat(q), spat(s));
    if (spin(p) == spin(s) && spin(q) == spin(r)) x -= mull(spat(p), spat(s), spat(q), spat(r));
    return x;
  };
  auto fock = [&](int p, int q) {
    if (spin(p) != spin(q)) return 0.0;
    const int sp = spat(p), sq = spat(q);
    return p < o ? f.foo[sp + sq * kNo] : f.fvv[sp - kNo + (sq - kNo) * kNv];
  };
  auto t2 = [&](int i, int j, int a, int b2) {  // spin-orbital amplitude, a, b2 virtual indices from o
    const int si = spat(i), sj = spat(j), sa = spat(a) - kNo, sb = spat(b2) - kNo;
    auto Tr = [&](int p, int q, int r, int s) { return T[((p * kNo + q) * kNv + r) * kNv + s]; };
    double x = 0.0;
    if (spin(i) == spin(a) && spin(j) == spin(b2)) x += Tr(si, sj, sa, sb);
    if (spin(i) == spin(b2) && spin(j) == spin(a)) x -= Tr(si, sj, sb, sa);
    return x;
  };
  double num = 0.0, nrm = 0.0;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = o; a < n; ++a)
        for (int c = o; c < n; ++c) {
          const double t = t2(i, j, a, c);
          if (t == 0.0) continue;
          nrm += 0.25 * t * t;
          num += 2.0 * 0.25 * g(i, j, a, c) * t;
          double s = 0.0;  // sigma_ij^ac
          for (int e = o; e < n; ++e) s += fock(c, e) * t2(i, j, a, e) - fock(a, e) * t2(i, j, c, e);
          for (int k = 0; k < o; ++k) s -= fock(k, j) * t2(i, k, a, c) - fock(k, i) * t2(j, k, a, c);
          for (int k = 0; k < o; ++k)
            for (int l = 0; l < o; ++l) s += 0.5 * g(k, l, i, j) * t2(k, l, a, c);
          for (int e = o; e < n; ++e)
            for (int d = o; d < n; ++d) s += 0.5 * g(a, c, e, d) * t2(i, j, e, d);
          for (int k = 0; k < o; ++k)
            for (int e = o; e < n; ++e)
              s += t2(i, k, a, e) * g(k, c, e, j) - t2(j, k, a, e) * g(k, c, e, i) - t2(i, k, c, e) * g(k, a, e, j) +
                   t2(j, k, c, e) * g(k, a, e, i);
          num += 0.25 * t * s;
        }
  return num / (1.0 + nrm);
}

TEST(FittedFamily, FactorisedCidIsTheSpinOrbitalRayleighQuotient) {
  test_runtime_init(64, 256);
  const Fitted f = random_set(0.05, 13);
  const int n = kNv * kNo * kM;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> X(n), G(n, 1.0);
  for (double& x : X) x = 0.15 * u(rng);
  double E = 0.0;
  mp_ri_cid_vom_a(f.foo.data(), f.fvv.data(), f.Boo.data(), f.Bvo.data(), f.Bvv.data(), X.data(), G.data(), &E, kM,
                  kNo, kNv);
  std::vector<double> T(kNo * kNo * kNv * kNv, 0.0);
  for (int i = 0; i < kNo; ++i)
    for (int j = 0; j < kNo; ++j)
      for (int a = 0; a < kNv; ++a)
        for (int b = 0; b < kNv; ++b)
          for (int Q = 0; Q < kM; ++Q)
            T[((i * kNo + j) * kNv + a) * kNv + b] -= X[(Q * kNo + i) * kNv + a] * X[(Q * kNo + j) * kNv + b];
  EXPECT_NEAR(E, spin_orbital_cid(f, T), 1e-12);
  for (double x : G) EXPECT_EQ(x, 0.0);
}

}  // namespace
