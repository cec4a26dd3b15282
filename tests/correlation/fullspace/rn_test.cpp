// The closed-shell Brueckner-type MP2 with rotating core.
// Kernels on a random real Hamiltonian with generic orbitals: the edge
// cases at zero amplitudes, linearity of the multiplier terms, pair
// symmetry of the residuals. Solver on water STO-3G (tools/rn_bmp2c_ref.py):
// iteration 0 is the RHF energy and iteration 1 the MP2 energy (all
// electrons and O 1s as core), the converged energy equals that of the
// independent numpy implementation in that script, the densities contract
// with H and V to the energy and hold the electrons, and the two-particle
// density equals central differences of the energy by the integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/support/fullspace_model.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;
#include "correlation/fullspace/rn_bmp2c_ref.inc"

// Pair-symmetric random doubles array: X[i][j][a][b] = X[j][i][b][a].
Vec pair_symmetric(int No, int Nv, std::mt19937& rng) {
  Vec X = fsm_random_vec(int64_t(No) * No * Nv * Nv, 0.1, rng);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) X[((j * No + i) * Nv + b) * Nv + a] = X[((i * No + j) * Nv + a) * Nv + b];
  return X;
}
double pair_asymmetry(const Vec& X, int No, int Nv) {
  double m = 0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b)
          m = std::max(m, std::abs(X[((j * No + i) * Nv + b) * Nv + a] - X[((i * No + j) * Nv + a) * Nv + b]));
  return m;
}

struct Model {
  int N, Nc, No, Nv;
  Vec H, V, C;
};
Model model(int Nc, int No, int Nv, std::mt19937& rng) {
  Model m{Nc + No + Nv, Nc, No, Nv, {}, {}, {}};
  const FsModel f = fsm_random(m.N, rng);
  m.H = f.h;
  m.V = f.g;
  m.C = fsm_random_vec(int64_t(m.N) * m.N, 0.7, rng);
  return m;
}

struct Grad {
  double E0 = 0, E2 = 0;
  Vec Gco, Gcv, Gov, R2, Fcc, Foo, Fvv;
};
Grad grad(const Model& m, const Vec& T2) {
  Grad g;
  const int Nc = m.Nc, No = m.No, Nv = m.Nv;
  g.Gco.resize(Nc * No);
  g.Gcv.resize(Nc * Nv);
  g.Gov.resize(No * Nv);
  g.R2.resize(No * No * Nv * Nv);
  g.Fcc.resize(Nc * Nc);
  g.Foo.resize(No * No);
  g.Fvv.resize(Nv * Nv);
  oo_rn_grad(m.H.data(), m.V.data(), m.C.data(), T2.data(), &g.E0, &g.E2, g.Gco.data(), g.Gcv.data(), g.Gov.data(),
             g.R2.data(), g.Fcc.data(), g.Foo.data(), g.Fvv.data(), m.N, Nc, No);
  return g;
}

struct Resp {
  Vec Gco, Gcv, Gov, R2;
};
Resp resp(const Model& m, const Vec& T2, const Vec& Zco, const Vec& Zcv, const Vec& Zov, const Vec& Z2) {
  Resp r{Vec(m.Nc * m.No, 9.0), Vec(m.Nc * m.Nv, 9.0), Vec(m.No * m.Nv, 9.0), Vec(T2.size(), 9.0)};
  oo_rn_resp(m.H.data(), m.V.data(), m.C.data(), T2.data(), r.Gco.data(), r.Gcv.data(), r.Gov.data(), r.R2.data(),
             Zco.data(), Zcv.data(), Zov.data(), Z2.data(), m.N, m.Nc, m.No);
  return r;
}

TEST(RnKernels, ZeroAmplitudesAndPairSymmetry) {
  test_runtime_init();
  std::mt19937 rng(21);
  const Model m = model(2, 2, 3, rng);
  const int No = m.No, Nv = m.Nv, Nc = m.Nc;
  const Vec T0(No * No * Nv * Nv, 0.0);
  const Grad g0 = grad(m, T0);
  EXPECT_EQ(g0.E2, 0.0);
  Vec Bco(Nc * No, 5.0), Bcv(Nc * Nv, 5.0), Bov(No * Nv, 5.0), B2(T0.size(), 5.0);
  oo_rn_mid(m.H.data(), m.V.data(), m.C.data(), T0.data(), Bco.data(), Bcv.data(), Bov.data(), B2.data(), m.N, Nc,
            No);
  // T2 = 0: Gov = Fvo, Bov = 2 Fvo, Bcv = 2 Gcv, Bco = 0, R2 = vvoo = 4 B2.
  for (int k = 0; k < No * Nv; ++k) EXPECT_NEAR(Bov[k], 2 * g0.Gov[k], 1e-12);
  for (int k = 0; k < Nc * Nv; ++k) EXPECT_NEAR(Bcv[k], 2 * g0.Gcv[k], 1e-12);
  for (double b : Bco) EXPECT_EQ(b, 0.0);
  for (size_t k = 0; k < B2.size(); ++k) EXPECT_NEAR(g0.R2[k], 4 * B2[k], 1e-13);
  // The Fock blocks of symmetric H and V are symmetric; the residual keeps
  // the pair symmetry of the amplitudes.
  const Vec T = pair_symmetric(No, Nv, rng);
  const Grad g = grad(m, T);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) EXPECT_NEAR(g.Foo[i * No + j], g.Foo[j * No + i], 1e-12);
  EXPECT_LT(pair_asymmetry(g.R2, No, Nv), 1e-12);
  EXPECT_NE(g.E2, 0.0);
  EXPECT_EQ(g.E0, g0.E0);  // the reference energy does not see the amplitudes

  // Multiplier terms: zero at Z = 0, linear in Z, pair-symmetric R2 for
  // pair-symmetric Z2, R2 blind to Zco and Zcv.
  const Vec zco(Nc * No, 0.0), zcv(Nc * Nv, 0.0), zov(No * Nv, 0.0);
  const Resp r0 = resp(m, T, zco, zcv, zov, T0);
  for (const Vec* v : {&r0.Gco, &r0.Gcv, &r0.Gov, &r0.R2})
    for (double x : *v) EXPECT_EQ(x, 0.0);
  const Vec Zco = fsm_random_vec(Nc * No, 1, rng), Zcv = fsm_random_vec(Nc * Nv, 1, rng);
  const Vec Zov = fsm_random_vec(No * Nv, 1, rng), Z2 = pair_symmetric(No, Nv, rng);
  const Vec Yco = fsm_random_vec(Nc * No, 1, rng), Ycv = fsm_random_vec(Nc * Nv, 1, rng);
  const Vec Yov = fsm_random_vec(No * Nv, 1, rng), Y2 = fsm_random_vec(T.size(), 1, rng);
  const double s = -0.7;
  const auto comb = [s](const Vec& a, const Vec& b) {
    Vec c(a.size());
    for (size_t k = 0; k < a.size(); ++k) c[k] = a[k] + s * b[k];
    return c;
  };
  const Resp ra = resp(m, T, Zco, Zcv, Zov, Z2), rb = resp(m, T, Yco, Ycv, Yov, Y2);
  const Resp rc = resp(m, T, comb(Zco, Yco), comb(Zcv, Ycv), comb(Zov, Yov), comb(Z2, Y2));
  const auto check = [&](const Vec& a, const Vec& b, const Vec& c) {
    for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(c[k], a[k] + s * b[k], 1e-11);
  };
  check(ra.Gco, rb.Gco, rc.Gco);
  check(ra.Gcv, rb.Gcv, rc.Gcv);
  check(ra.Gov, rb.Gov, rc.Gov);
  check(ra.R2, rb.R2, rc.R2);
  EXPECT_LT(pair_asymmetry(ra.R2, No, Nv), 1e-12);
  const Resp rz = resp(m, T, Zco, Zcv, zov, T0);
  for (double x : rz.R2) EXPECT_EQ(x, 0.0);
  double moved = 0;
  for (double x : rz.Gov) moved += std::abs(x);
  EXPECT_GT(moved, 0.0);
}

// ---------------------------------------------------------------- water

constexpr int kN = kRnN;
constexpr int64_t kN2 = kN * kN, kN4 = kN2 * kN2;

struct Water {
  Vec S, H, V, C;
};
const Water& water() {
  static Water w = [] {
    Water x{Vec(kN2), Vec(kN2), Vec(kN4, 0.0), Vec(kRnCa, kRnCa + kN2)};
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j <= i; ++j) {
        x.S[i * kN + j] = x.S[j * kN + i] = kRnS[i * (i + 1) / 2 + j];
        x.H[i * kN + j] = x.H[j * kN + i] = kRnH[i * (i + 1) / 2 + j];
      }
    oo_expand_supermatrix(x.V.data(), kRnEri, kN);
    return x;
  }();
  return w;
}

// The arrays of the closed-shell driver, filled from the fixture; "Ca" set
// back to the RHF orbitals.
void store_water() {
  test_runtime_init();
  const Water& w = water();
  if (!store_exists("ci_Snn")) {
    store_alloc("Ca", 8 * kN2);
    for (const char* a : {"ci_Snn", "ci_Hnn", "ci_Dnn"}) store_alloc(a, 8 * kN2);
    store_alloc("ci_Vnnnn", 8 * kN4);
    store_alloc("ci_Pnnnn", 8 * kN4);
  }
  store_write("ci_Snn", 0, w.S.data(), 8 * kN2);
  store_write("ci_Hnn", 0, w.H.data(), 8 * kN2);
  store_write("ci_Vnnnn", 0, w.V.data(), 8 * kN4);
  store_write("Ca", 0, w.C.data(), 8 * kN2);
}

// Runs the table with densities, returns E and the printed "it=" energies.
double run_bmp2c(int Nc, std::vector<double>* it_energies, std::string* out) {
  double E = 0;
  testing::internal::CaptureStdout();
  const int ran = oo_table_rn("ci_Snn", "ci_Hnn", "ci_Vnnnn", nullptr, nullptr, "ci_Wnn", "ci_Dnn", "ci_Pnnnn",
                              nullptr, nullptr, "Ca", "ea", "BMP2C", &E, kN, 0, Nc, kRnNocc - Nc, kRnEnn);
  *out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ran, 1);
  size_t at = 0;
  while ((at = out->find("it=", at)) != std::string::npos) {
    int it;
    double e;
    if (std::sscanf(out->c_str() + at, "it=%d: E=%lf", &it, &e) == 2) it_energies->push_back(e);
    ++at;
  }
  return E;
}

TEST(RnWater, IterationsEnergyAndDensities) {
  store_water();
  const Water& w = water();
  for (int Nc : {0, 1}) {
    SCOPED_TRACE(Nc);
    store_water();
    std::vector<double> e;
    std::string out;
    const double E = run_bmp2c(Nc, &e, &out);
    ASSERT_GE(e.size(), 3u);
    EXPECT_NEAR(e[0], kRnEscf, 1e-9);                                  // iteration 0: RHF
    EXPECT_NEAR(e[1], kRnEscf + (Nc == 0 ? kRnEmp2 : kRnEmp2Fc), 1e-9);  // iteration 1: MP2
    EXPECT_NEAR(E, kRnEbmp2c[Nc], 1e-9);
    EXPECT_NEAR(e.back(), E, 1e-9);
    EXPECT_TRUE(oo_rn_converged());
    EXPECT_NE(out.find("Dnn:"), std::string::npos);
    // sum D.H + sum P.V + Enuc = E; tr(D S) = number of electrons.
    Vec D(kN2), P(kN4);
    store_read("ci_Dnn", 0, D.data(), 8 * kN2);
    store_read("ci_Pnnnn", 0, P.data(), 8 * kN4);
    double e1 = 0, e2 = 0, n = 0;
    for (int64_t k = 0; k < kN2; ++k) {
      e1 += D[k] * w.H[k];
      n += D[k] * w.S[k];
      EXPECT_NEAR(D[k], D[(k % kN) * kN + k / kN], 1e-14);
    }
    for (int64_t k = 0; k < kN4; ++k) e2 += P[k] * w.V[k];
    EXPECT_NEAR(e1 + e2 + kRnEnn, E, 1e-11);
    EXPECT_NEAR(n, 2.0 * kRnNocc, 1e-11);
  }
}

struct Rerun {
  int Nc;
};
void rerun(void* c, double* E) {
  const int Nc = static_cast<Rerun*>(c)->Nc;
  *E = 0;
  oo_table_rn("ci_Snn", "ci_Hnn", "ci_Vnnnn", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Ca",
              "ea", "BMP2C", E, kN, 0, Nc, kRnNocc - Nc, kRnEnn);
}

// The driver's check: every distinct element of the symmetrised
// two-particle density against central differences of the converged energy
// (812 reruns), with the O 1s as rotating core.
TEST(RnWater, DensityEqualsFiniteDifferences) {
  store_water();
  std::vector<double> e;
  std::string out;
  run_bmp2c(1, &e, &out);
  Vec P(kN4), Psaved(kN4);
  store_read("ci_Pnnnn", 0, P.data(), 8 * kN4);
  Rerun ctx{1};
  testing::internal::CaptureStdout();
  const double mx = oo_density_check(P.data(), Psaved.data(), "ci_Vnnnn", kN, rerun, &ctx);
  out = testing::internal::GetCapturedStdout();
  EXPECT_LT(mx, 1e-6);
  EXPECT_NE(out.find("Pnnnn(0,0,0,0)="), std::string::npos);
  EXPECT_NE(out.find("max="), std::string::npos);
  // The integrals are restored exactly.
  Vec V(kN4);
  store_read("ci_Vnnnn", 0, V.data(), 8 * kN4);
  EXPECT_EQ(V, water().V);
  // The analytic density is not zero where the check compared it.
  double big = 0;
  for (double x : Psaved) big = std::max(big, std::abs(x));
  EXPECT_GT(big, 0.1);
}

}  // namespace

// ------------------------------------------------- spin-orbital family

namespace {

// The water arrays over 14 spin functions in the layout of the spin-orbital
// family (orbital rows: core alpha, core beta, occupied alpha, occupied
// beta, virtual alpha, virtual beta), under names of their own.
constexpr int kS = 2 * kN;
constexpr int64_t kS2 = kS * kS, kS4 = kS2 * kS2;
struct SpinWater {
  Vec S, H, V, C;
};
SpinWater spin_water(int Nc) {
  const Water& w = water();
  SpinWater x{Vec(kS2, 0.0), Vec(kS2, 0.0), Vec(kS4, 0.0), Vec(kS2, 0.0)};
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) {
        x.S[(s * kN + i) * kS + s * kN + j] = w.S[i * kN + j];
        x.H[(s * kN + i) * kS + s * kN + j] = w.H[i * kN + j];
      }
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t)
      for (int p = 0; p < kN; ++p)
        for (int q = 0; q < kN; ++q)
          for (int r = 0; r < kN; ++r)
            for (int u = 0; u < kN; ++u)
              x.V[(((s * kN + p) * kS + s * kN + q) * kS + t * kN + r) * kS + t * kN + u] =
                  w.V[((p * kN + q) * kN + r) * kN + u];
  int row = 0;
  const auto put = [&](int first, int count, int spin) {
    for (int r = first; r < first + count; ++r, ++row)
      for (int mu = 0; mu < kN; ++mu) x.C[row * kS + spin * kN + mu] = w.C[r * kN + mu];
  };
  put(0, Nc, 0);
  put(0, Nc, 1);
  put(Nc, kRnNocc - Nc, 0);
  put(Nc, kRnNocc - Nc, 1);
  put(kRnNocc, kN - kRnNocc, 0);
  put(kRnNocc, kN - kRnNocc, 1);
  return x;
}

TEST(SnWater, EqualsClosedShellFamily) {
  test_runtime_init();
  if (!store_exists("sn_S")) {
    for (const char* a : {"sn_S", "sn_H", "sn_C", "sn_D"}) store_alloc(a, 8 * kS2);
    store_alloc("sn_V", 8 * kS4);
    store_alloc("sn_P", 8 * kS4);
  }
  for (int Nc : {0, 1}) {
    SCOPED_TRACE(Nc);
    const SpinWater x = spin_water(Nc);
    store_write("sn_S", 0, x.S.data(), 8 * kS2);
    store_write("sn_H", 0, x.H.data(), 8 * kS2);
    store_write("sn_V", 0, x.V.data(), 8 * kS4);
    store_write("sn_C", 0, x.C.data(), 8 * kS2);
    double E = 0;
    testing::internal::CaptureStdout();
    // No core: BMP2 over all ten occupied spin orbitals; with the O 1s pair
    // as core: BMP2C.
    const int ran = oo_table_sn("sn_S", "sn_H", "sn_V", nullptr, nullptr, "sn_C", nullptr, "sn_D", "sn_P", nullptr,
                                nullptr, Nc == 0 ? "BMP2" : "BMP2C", &E, kS, 0, 2 * Nc, 2 * (kRnNocc - Nc), kRnEnn);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(oo_sn_converged());
    // The Brueckner stationary point is that of the closed-shell family.
    EXPECT_NEAR(E, kRnEbmp2c[Nc], 2e-9);
    EXPECT_NE(out.find("Pvvoo:"), std::string::npos);
    Vec D(kS2), P(kS4);
    store_read("sn_D", 0, D.data(), 8 * kS2);
    store_read("sn_P", 0, P.data(), 8 * kS4);
    double e1 = 0, e2 = 0, n = 0;
    for (int64_t k = 0; k < kS2; ++k) {
      e1 += D[k] * x.H[k];
      n += D[k] * x.S[k];
    }
    for (int64_t k = 0; k < kS4; ++k) e2 += P[k] * x.V[k];
    EXPECT_NEAR(e1 + e2 + kRnEnn, E, 1e-10);
    EXPECT_NEAR(n, 2.0 * kRnNocc, 1e-10);
    // The spin sums of the relaxed densities are those of the closed-shell
    // family (its multipliers solve its own equations).
    store_water();
    std::vector<double> er;
    std::string ro;
    run_bmp2c(Nc, &er, &ro);
    Vec Dr(kN2), Pr(kN4);
    store_read("ci_Dnn", 0, Dr.data(), 8 * kN2);
    store_read("ci_Pnnnn", 0, Pr.data(), 8 * kN4);
    // D element by element; P through its contraction with random
    // integrals of the full permutational symmetry, the only part that
    // enters the energy (the spin-orbital density keeps its exchange
    // partners at spin-forbidden positions).
    double dd = 0;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j)
        dd = std::max(dd, std::abs(D[i * kS + j] + D[(kN + i) * kS + kN + j] - Dr[i * kN + j]));
    EXPECT_LT(dd, Nc == 0 ? 1e-8 : 1e-12);
    std::mt19937 rng(41);
    for (int trial = 0; trial < 3; ++trial) {
      const Vec g = fsm_random(kN, rng).g;
      double es = 0, er2 = 0;
      for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t)
          for (int i = 0; i < kN; ++i)
            for (int j = 0; j < kN; ++j)
              for (int k = 0; k < kN; ++k)
                for (int l = 0; l < kN; ++l)
                  es += P[(((s * kN + i) * kS + s * kN + j) * kS + t * kN + k) * kS + t * kN + l] *
                        g[((i * kN + j) * kN + k) * kN + l];
      for (int64_t k = 0; k < kN4; ++k) er2 += Pr[k] * g[k];
      // (BMP2 stops at a norm sum of 1e-8, BMP2C at 1e-9.)
      EXPECT_NEAR(es, er2, (Nc == 0 ? 1e-7 : 1e-11) * (1 + std::abs(er2)));
    }
  }
}

}  // namespace

// ------------------------------------------------- unrestricted family

namespace {

namespace psi4ref {
#include "correlation/fullspace/fullspace_psi4_ref.inc"
}

// Runs the unrestricted solver on the named records with densities and
// returns E and the energies of the "it=" lines.
double run_un(const char* Ca, const char* Cb, int N, int Nc, int Noa, int Nob, double Enn, std::vector<double>* e) {
  double E = 0;
  testing::internal::CaptureStdout();
  oo_solver_un("un_S", "un_H", "un_V", Ca, Cb, nullptr, "un_D", "un_P", &E, N, Nc, Noa, Nob, Enn);
  const std::string out = testing::internal::GetCapturedStdout();
  size_t at = 0;
  while ((at = out.find("it=", at)) != std::string::npos) {
    int it;
    double x;
    if (std::sscanf(out.c_str() + at, "it=%d: E=%lf", &it, &x) == 2) e->push_back(x);
    ++at;
  }
  return E;
}

void put_un(const char* name, const double* x, int64_t n) {
  if (!store_exists(name)) store_alloc(name, 8 * n);
  store_write(name, 0, x, 8 * n);
}

// With the same orbitals for both spins the unrestricted family is the
// closed-shell one (O 1s as core); its spin-summed densities contract to
// the energy and hold the ten electrons.
TEST(UnWater, EqualSpinsEqualClosedShellFamily) {
  store_water();
  const Water& w = water();
  put_un("un_S", w.S.data(), kN2);
  put_un("un_H", w.H.data(), kN2);
  put_un("un_V", w.V.data(), kN4);
  put_un("un_Ca", w.C.data(), kN2);
  put_un("un_Cb", w.C.data(), kN2);
  put_un("un_D", w.S.data(), kN2);
  put_un("un_P", w.V.data(), kN4);
  std::vector<double> e;
  const double E = run_un("un_Ca", "un_Cb", kN, 1, kRnNocc - 1, kRnNocc - 1, kRnEnn, &e);
  EXPECT_TRUE(oo_un_converged());
  ASSERT_GE(e.size(), 2u);
  EXPECT_NEAR(e[0], kRnEscf, 1e-9);
  EXPECT_NEAR(e[1], kRnEscf + kRnEmp2Fc, 1e-9);
  EXPECT_NEAR(E, kRnEbmp2c[1], 1e-9);
  Vec D(kN2), P(kN4), Cb(kN2), Ca(kN2);
  store_read("un_D", 0, D.data(), 8 * kN2);
  store_read("un_P", 0, P.data(), 8 * kN4);
  double e1 = 0, e2 = 0, n = 0;
  for (int64_t k = 0; k < kN2; ++k) {
    e1 += D[k] * w.H[k];
    n += D[k] * w.S[k];
  }
  for (int64_t k = 0; k < kN4; ++k) e2 += P[k] * w.V[k];
  EXPECT_NEAR(e1 + e2 + kRnEnn, E, 1e-10);
  EXPECT_NEAR(n, 2.0 * kRnNocc, 1e-10);
  // The densities of the closed-shell family: D element by element, P on
  // integrals of the full permutational symmetry.
  {
    std::vector<double> er;
    std::string ro;
    store_water();
    run_bmp2c(1, &er, &ro);
    Vec Dr(kN2), Pr(kN4);
    store_read("ci_Dnn", 0, Dr.data(), 8 * kN2);
    store_read("ci_Pnnnn", 0, Pr.data(), 8 * kN4);
    for (int64_t k = 0; k < kN2; ++k) EXPECT_NEAR(D[k], Dr[k], 1e-12);
    std::mt19937 rng(43);
    for (int trial = 0; trial < 3; ++trial) {
      const Vec g = fsm_random(kN, rng).g;
      double eu = 0, er2 = 0;
      for (int64_t k = 0; k < kN4; ++k) {
        eu += P[k] * g[k];
        er2 += Pr[k] * g[k];
      }
      EXPECT_NEAR(eu, er2, 1e-11 * (1 + std::abs(er2)));
    }
  }
  // Both spins end with the same orbitals.
  store_read("un_Ca", 0, Ca.data(), 8 * kN2);
  store_read("un_Cb", 0, Cb.data(), 8 * kN2);
  for (int64_t k = 0; k < kN2; ++k) EXPECT_NEAR(Ca[k], Cb[k], 1e-12);
}

// The hydroxyl radical from psi4's UHF orbitals: iteration 0 is the UHF
// energy and iteration 1 the UMP2 energy (all electrons).
TEST(UnHydroxyl, StartsAtUhfAndUmp2) {
  using namespace psi4ref;
  test_runtime_init();
  const int N = kHydroxylN;
  const int64_t n2 = int64_t(N) * N, n4 = n2 * n2;
  Vec V(n4, 0.0), Ca(n2), Cb(n2);
  oo_expand_supermatrix(V.data(), kHydroxylEri, N);
  for (int p = 0; p < N; ++p)
    for (int mu = 0; mu < N; ++mu) {
      Ca[p * N + mu] = kHydroxylCa[mu * N + p];  // the fixture keeps orbitals as columns
      Cb[p * N + mu] = kHydroxylCb[mu * N + p];
    }
  for (const char* a : {"un_P", "un_D", "un_Cb", "un_Ca", "un_V", "un_H", "un_S"})  // newest first
    if (store_exists(a)) store_free(a);
  put_un("un_S", kHydroxylH, n2);
  put_un("un_H", kHydroxylH, n2);
  put_un("un_V", V.data(), n4);
  put_un("un_Ca", Ca.data(), n2);
  put_un("un_Cb", Cb.data(), n2);
  put_un("un_D", Ca.data(), n2);
  put_un("un_P", V.data(), n4);
  std::vector<double> e;
  const double E = run_un("un_Ca", "un_Cb", N, 0, kHydroxylNa, kHydroxylNb, kHydroxylEnn, &e);
  EXPECT_TRUE(oo_un_converged());
  ASSERT_GE(e.size(), 3u);
  EXPECT_NEAR(e[0], kHydroxylEscf, 1e-9);
  EXPECT_NEAR(e[1], kHydroxylEscf + kHydroxylEmp2, 1e-9);
  EXPECT_LT(E, e[1]);
  Vec D(n2), P(n4);
  store_read("un_D", 0, D.data(), 8 * n2);
  store_read("un_P", 0, P.data(), 8 * n4);
  double e1 = 0, e2 = 0;
  for (int64_t k = 0; k < n2; ++k) e1 += D[k] * kHydroxylH[k];
  for (int64_t k = 0; k < n4; ++k) e2 += P[k] * V[k];
  EXPECT_NEAR(e1 + e2 + kHydroxylEnn, E, 1e-10);
}

}  // namespace

// ---------------------------------------------------- second-basis methods

namespace {

// Runs CCD&MP2 or CCSD&MP2 on the water spin arrays with the second basis
// given by its first M/2 functions per spin (M = 14: the first basis
// itself) and returns the last printed energy of each loop.
std::vector<double> run_dual(const char* method, int M) {
  const SpinWater x = spin_water(1);
  store_write("sn_S", 0, x.S.data(), 8 * kS2);
  store_write("sn_H", 0, x.H.data(), 8 * kS2);
  store_write("sn_V", 0, x.V.data(), 8 * kS4);
  store_write("sn_C", 0, x.C.data(), 8 * kS2);
  const int m = M / 2;
  Vec Snm(int64_t(M) * kS, 0.0), Smm(int64_t(M) * M, 0.0);
  for (int s = 0; s < 2; ++s)
    for (int a = 0; a < m; ++a) {
      for (int mu = 0; mu < kN; ++mu) Snm[(s * m + a) * kS + s * kN + mu] = water().S[a * kN + mu];
      for (int b = 0; b < m; ++b) Smm[(s * m + a) * M + s * m + b] = water().S[a * kN + b];
    }
  if (store_exists("sn_Smm")) store_free("sn_Smm");
  if (store_exists("sn_Snm")) store_free("sn_Snm");
  store_alloc("sn_Snm", 8 * int64_t(M) * kS);
  store_alloc("sn_Smm", 8 * int64_t(M) * M);
  store_write("sn_Snm", 0, Snm.data(), 8 * int64_t(M) * kS);
  store_write("sn_Smm", 0, Smm.data(), 8 * int64_t(M) * M);
  double E = 12345;
  testing::internal::CaptureStdout();
  const int ran = oo_table_sn("sn_S", "sn_H", "sn_V", "sn_Snm", "sn_Smm", "sn_C", nullptr, nullptr, nullptr, nullptr,
                              nullptr, method, &E, kS, M, 2, 2 * (kRnNocc - 1), kRnEnn);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(E, 12345);  // the energy pointer is not written
  // Last energy before the second " iter= 0:" (MP2 loop) and the last one.
  std::vector<double> e(2, 0.0);
  int loop = -1;
  size_t at = 0;
  while ((at = out.find(" iter=", at)) != std::string::npos) {
    int it;
    double v;
    if (std::sscanf(out.c_str() + at, " iter=%d: E=%lf", &it, &v) == 2) {
      if (it == 0) ++loop;
      if (loop >= 0 && loop < 2) e[loop] = v;
    }
    ++at;
  }
  EXPECT_EQ(loop, 1) << out.substr(0, 2000);
  return e;
}

TEST(SnDual, SecondBasisCoupledCluster) {
  test_runtime_init();
  if (!store_exists("sn_S")) {
    for (const char* a : {"sn_S", "sn_H", "sn_C", "sn_D"}) store_alloc(a, 8 * kS2);
    store_alloc("sn_V", 8 * kS4);
    store_alloc("sn_P", 8 * kS4);
  }
  // Second basis equal to the first: CCD and CCSD over all virtuals.
  std::vector<double> e = run_dual("CCD&MP2", kS);
  EXPECT_NEAR(e[0], kRnEmp2Fc, 1e-9);
  EXPECT_NEAR(e[1], kRnEccdFc, 1e-9);
  e = run_dual("CCSD&MP2", kS);
  EXPECT_NEAR(e[0], kRnEmp2Fc, 1e-9);
  EXPECT_NEAR(e[1], kRnEccsdFc, 1e-9);
  // A second basis of the five functions on oxygen (as many spin functions
  // as occupied spin orbitals): no virtual in its span, MP2 again.
  e = run_dual("CCD&MP2", 2 * kRnNocc);
  EXPECT_NEAR(e[1], kRnEmp2Fc, 1e-9);
  EXPECT_NEAR(e[0], kRnEmp2Fc, 1e-9);
  // Three of the four oxygen-centred virtual combinations lie in a second
  // basis of six functions: between MP2 and CCD.
  e = run_dual("CCD&MP2", 12);
  EXPECT_GT(std::abs(e[1] - kRnEmp2Fc), 1e-4);
}

}  // namespace

// -------------------------------------------------- complex-orbital MP2

namespace {

using CVec = std::vector<cplx>;

// Runs both stages on the complex water arrays with the orbitals C; returns
// the stage-one energies of its "iter=" lines, the stage-two E0 and E2.
struct ComplexRun {
  std::vector<double> iter;
  double E0 = 0, E2 = 0;
};
ComplexRun run_complex(const CVec& C, int Nc) {
  store_write("cx_C", 0, C.data(), 16 * kS2);
  ComplexRun r;
  double E = kRnEnn;
  testing::internal::CaptureStdout();
  oo_complex_mp2_iter("cx_S", "cx_H", "cx_V", "cx_C", &E, 2 * kRnNocc, kS);
  r.E0 = kRnEnn;
  oo_complex_mp2_final("cx_S", "cx_H", "cx_V", "cx_C", &r.E0, Nc, 2 * kRnNocc - Nc, kS);
  const std::string out = testing::internal::GetCapturedStdout();
  size_t at = 0;
  while ((at = out.find("iter=", at)) != std::string::npos) {
    int it;
    double x;
    if (std::sscanf(out.c_str() + at, "iter=%d: E=%lf", &it, &x) == 2) r.iter.push_back(x);
    ++at;
  }
  EXPECT_EQ(std::sscanf(out.c_str() + out.find(" E2="), " E2=%lf", &r.E2), 1);
  EXPECT_NE(r.iter.size(), 0u);
  if (!r.iter.empty()) EXPECT_NEAR(r.iter.back(), E, 1e-12);
  return r;
}

// Water over 14 spinor functions with complex orbitals: from the RHF
// orbitals with random phases, and from orbitals rotated away by a complex
// occupied-virtual rotation, stage one returns to the RHF energy and stage
// two gives psi4's MP2 energy (all electrons and O 1s frozen).
TEST(ComplexMp2, WaterReproducesRhfAndMp2) {
  test_runtime_init();
  const SpinWater x = spin_water(1);
  CVec S(x.S.begin(), x.S.end()), H(x.H.begin(), x.H.end()), V(x.V.begin(), x.V.end());
  for (const char* a : {"cx_S", "cx_H", "cx_C"})
    if (!store_exists(a)) store_alloc(a, 16 * kS2);
  if (!store_exists("cx_V")) store_alloc("cx_V", 16 * kS4);
  store_write("cx_S", 0, S.data(), 16 * kS2);
  store_write("cx_H", 0, H.data(), 16 * kS2);
  store_write("cx_V", 0, V.data(), 16 * kS4);
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-1, 1);
  CVec C(kS2);
  for (int p = 0; p < kS; ++p) {
    const cplx ph = std::polar(1.0, 3.0 * u(rng));
    for (int mu = 0; mu < kS; ++mu) C[p * kS + mu] = ph * x.C[p * kS + mu];
  }
  for (int Nc : {0, 2}) {
    SCOPED_TRACE(Nc);
    const ComplexRun r = run_complex(C, Nc);
    EXPECT_NEAR(r.iter.front(), kRnEscf, 1e-10);
    EXPECT_NEAR(r.E0, kRnEscf, 1e-10);
    EXPECT_NEAR(r.E2, Nc == 0 ? kRnEmp2 : kRnEmp2Fc, 1e-10);
  }
  const int o = 2 * kRnNocc, v = kS - o;
  CVec t(o * v);
  for (cplx& z : t) z = cplx(0.05 * u(rng), 0.05 * u(rng));
  oo_zgivens(C.data(), C.data() + int64_t(o) * kS, t.data(), kS, o, v);
  const ComplexRun r = run_complex(C, 2);
  EXPECT_GT(r.iter.front() - kRnEscf, 1e-4);  // rotated away from the minimum
  EXPECT_GT(r.iter.size(), 3u);
  EXPECT_NEAR(r.iter.back(), kRnEscf, 1e-10);
  EXPECT_NEAR(r.E0, kRnEscf, 1e-10);
  EXPECT_NEAR(r.E2, kRnEmp2Fc, 1e-9);
}

}  // namespace
