// The density back-transformation against central differences: with a
// model integral stream and a model two-particle density Gamma of the
// eight-fold symmetry, restricted to the classes the level and the singles
// flag make, W(mu, k) must be the derivative with respect to C(mu, k) of
// E(C) = sum over the classes of <Gamma_class, R_class(C)>, R_class the
// molecular-orbital integrals of the closed-shell transformation. The
// one-particle part against its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/transform/model_stream.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using model8::kN;
using model8::pair;

// The model density, of the integrals' symmetry.
double gamma(int p, int q, int r, int s) {
  const double x = static_cast<double>(pair(p, q)), y = static_cast<double>(pair(r, s));
  return 0.2 * std::cos(0.3 * (x + y)) + 0.05 * x * y / (1.0 + x + y) - 0.1;
}

// One density class: its density name, its integral array, its layout.
struct Class {
  const char* density;
  const char* integrals;
  int first[4], dims[4];  // orbital offsets and sizes of the four letters
  bool coulomb;           // element (p, q, r, s) = (pq|rs); else (pr|qs)
};

std::vector<Class> classes(int Nc, int No, int Nv, int singles, int level) {
  const int o = Nc, v = Nc + No;
  std::vector<Class> c = {{"ci.Doooo", "ci.Roooo", {o, o, o, o}, {No, No, No, No}, false},
                          {"ci.Pvvoo", "ci.Rvvoo", {v, v, o, o}, {Nv, Nv, No, No}, false},
                          {"ci.Dvovo", "ci.Rvovo", {v, v, o, o}, {Nv, Nv, No, No}, true}};
  if (singles) c.push_back({"ci.Pvooo", "ci.Rvooo", {v, o, o, o}, {Nv, No, No, No}, false});
  if (singles && level > 2) c.push_back({"ci.Pvvvo", "ci.Rvvvo", {v, v, v, o}, {Nv, Nv, Nv, No}, false});
  if (level == 4) c.push_back({"ci.Dvvvv", "ci.Rvvvv", {v, v, v, v}, {Nv, Nv, Nv, Nv}, false});
  return c;
}

TcShape shape(const Class& c) { return {c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1}; }

// The density of a class in its layout.
std::vector<double> density(const Class& c) {
  const int* n = c.dims;
  std::vector<double> D(static_cast<size_t>(n[0]) * n[1] * n[2] * n[3]);
  size_t e = 0;
  for (int s = 0; s < n[3]; ++s)
    for (int r = 0; r < n[2]; ++r)
      for (int q = 0; q < n[1]; ++q)
        for (int p = 0; p < n[0]; ++p) {
          const int P = c.first[0] + p, Q = c.first[1] + q, R = c.first[2] + r, S = c.first[3] + s;
          D[e++] = c.coulomb ? gamma(P, Q, R, S) : gamma(P, R, Q, S);
        }
  return D;
}

class Back : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// E(C) for the coefficients C (written to "Cb"), through the transformation.
double energy(const std::vector<double>& C, const std::vector<Class>& cls, const TranClosedNames& names, int Nc,
              int No, int Nv, int singles, int level) {
  if (msg_master) store_write("Cb", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  tran_closed_shell_integrals("VNNNN", "Fb", "Cb", names, kN, Nc, No, Nv, singles, level, 0);
  double E = 0.0;
  for (const Class& c : cls) {
    const std::vector<double> R = ta::get(c.integrals, shape(c), 0), D = density(c);
    for (size_t e = 0; e < R.size(); ++e) E += R[e] * D[e];
  }
  return E;
}

TEST_F(Back, LagrangianIsTheDerivativeOfTheDensityEnergy) {
  model8::write_stream("VNNNN");
  const std::vector<double> F = ta::values(71, kN * (kN + 1) / 2);
  if (msg_master) store_write("Fb", 0, F.data(), 8 * static_cast<int64_t>(F.size()));
  const std::vector<double> C0 = ta::values(72, kN * kN);
  struct Case {
    int Nc, No, singles, level;
  };
  // Level 2 without singles, level 3 with singles and a frozen core, level
  // 4 with singles, level 4 without singles and with a frozen core.
  for (const Case cs : {Case{0, 3, 0, 2}, Case{1, 2, 1, 3}, Case{0, 2, 1, 4}, Case{1, 2, 0, 4}}) {
    const int Nc = cs.Nc, No = cs.No, Nv = kN - Nc - No;
    SCOPED_TRACE("Nc " + std::to_string(Nc) + " singles " + std::to_string(cs.singles) + " level " +
                 std::to_string(cs.level));
    store_close();
    store_open("", -64);
    model8::write_stream("VNNNN");
    if (msg_master) store_write("Fb", 0, F.data(), 8 * static_cast<int64_t>(F.size()));
    const TranClosedNames names = tran_closed_default_names();
    tran_closed_create(names, kN, Nc, No, Nv, cs.singles, cs.level);
    const std::vector<Class> cls = classes(Nc, No, Nv, cs.singles, cs.level);
    for (const Class& c : cls) {
      tc_create_array(c.density, c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1);
      ta::put(c.density, shape(c), 0, density(c));
    }
    // Central differences of E over every coefficient.
    const double h = 1e-4;
    std::vector<double> fd(kN * kN), C = C0;
    for (int e = 0; e < kN * kN; ++e) {
      C[e] = C0[e] + h;
      const double up = energy(C, cls, names, Nc, No, Nv, cs.singles, cs.level);
      C[e] = C0[e] - h;
      const double down = energy(C, cls, names, Nc, No, Nv, cs.singles, cs.level);
      C[e] = C0[e];
      fd[e] = (up - down) / (2 * h);
    }
    energy(C0, cls, names, Nc, No, Nv, cs.singles, cs.level);  // the partners of C0
    TranBackNames bn = tran_back_default_names();
    for (const Class& c : cls) {
      const std::string d = c.density;
      if (d == "ci.Doooo") bn.oooo = c.density;
      if (d == "ci.Pvvoo") bn.vovo = c.density;
      if (d == "ci.Dvovo") bn.vvoo = c.density;
      if (d == "ci.Pvooo") bn.vooo = c.density;
      if (d == "ci.Pvvvo") bn.vvvo = c.density;
      if (d == "ci.Dvvvv") bn.vvvv = c.density;
    }
    tc_create_array("ci.Wno", kN, kN, 1, 0, 1);
    if (msg_master) testing::internal::CaptureStdout();
    tran_density_back("VNNNN", "Cb", "ci.Wno", bn, kN, Nc, No, Nv, cs.singles, cs.level);
    if (msg_master) {
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out.rfind("\n Density Matrix Transformation:\n", 0), 0u) << out;
    }
    const std::vector<double> W = ta::get("ci.Wno", {kN, kN, 1, 0, 1}, 0);
    double scale = 0.0;
    for (double x : fd) scale = std::max(scale, std::fabs(x));
    ASSERT_GT(scale, 1.0);
    for (int k = 0; k < kN; ++k)
      for (int mu = 0; mu < kN; ++mu)
        EXPECT_NEAR(W[mu + kN * k], fd[mu + kN * k], 1e-7 * scale) << "W(" << mu << ", " << k << ")";
  }
}

// The sweep over two nested sets (o, v inside O, V) with its one-particle
// part: W against central differences of the class energies plus
// sum DOO (C_O^T F C_O) + sum DVV (C_V^T F C_V); Dao against its closed form.
TEST_F(Back, NestedSetsLagrangianIsTheDerivative) {
  const int Nc = 1, No = 2, NO = 3, Nv = 2, NV = kN - Nc - NO;
  const int o = Nc, v = Nc + NO;
  const std::vector<double> F = ta::values(73, kN * (kN + 1) / 2), C0 = ta::values(74, kN * kN);
  std::vector<double> DOO(NO * NO), DVV(NV * NV);
  const std::vector<double> ro = ta::values(75, NO * NO), rv = ta::values(76, NV * NV);
  for (int i = 0; i < NO; ++i)
    for (int j = 0; j < NO; ++j) DOO[i + NO * j] = ro[i + NO * j] + ro[j + NO * i];
  for (int a = 0; a < NV; ++a)
    for (int b = 0; b < NV; ++b) DVV[a + NV * b] = rv[a + NV * b] + rv[b + NV * a];
  for (const int singles : {1, 0}) {
    SCOPED_TRACE("singles " + std::to_string(singles));
    store_close();
    store_open("", -64);
    model8::write_stream("VNNNN");
    if (msg_master) {
      store_write("Fb", 0, F.data(), 8 * static_cast<int64_t>(F.size()));
      store_write("ci.DOO", 0, DOO.data(), 8 * NO * NO);
      store_write("ci.DVV", 0, DVV.data(), 8 * NV * NV);
    }
    TranLocalNames L = tran_local_default_names();
    L.c.eo = L.c.ev = nullptr;
    tran_closed_create(L.c, kN, Nc, No, Nv, singles, 4);
    L.c.eo = "ci.eoL";
    L.c.ev = "ci.evL";
    tc_create_array(L.c.eo, 1, NO, 0, 0, 1);
    tc_create_array(L.c.ev, 1, NV, 0, 0, 1);
    tc_create_array(L.FnO, kN, NO, 0, 0, 1);
    tc_create_array(L.FnV, kN, NV, 0, 0, 1);
    tc_create_array(L.FOO, NO, NO, 0, 0, 1);
    tc_create_array(L.FVV, NV, NV, 0, 0, 1);
    tc_create_array(L.RnnnO, kN, -1, kN, NO, 1);
    tc_create_array(L.RnnOO, kN, kN, NO, NO, 1);
    tc_create_array(L.RnVOO, kN, NV, NO, NO, 1);
    tc_create_array(L.RVVOO, NV, NV, NO, NO, 1);
    std::vector<Class> cls = {{"ci.DVVOO", "ci.RVVOO", {v, v, o, o}, {NV, NV, NO, NO}, false},
                              {"ci.Doooo", "ci.Roooo", {o, o, o, o}, {No, No, No, No}, false},
                              {"ci.Dvvoo", "ci.Rvvoo", {v, v, o, o}, {Nv, Nv, No, No}, false},
                              {"ci.Dvovo", "ci.Rvovo", {v, v, o, o}, {Nv, Nv, No, No}, true},
                              {"ci.Dvvvv", "ci.Rvvvv", {v, v, v, v}, {Nv, Nv, Nv, Nv}, false}};
    if (singles) {
      cls.push_back({"ci.Dvooo", "ci.Rvooo", {v, o, o, o}, {Nv, No, No, No}, false});
      cls.push_back({"ci.Dvvvo", "ci.Rvvvo", {v, v, v, o}, {Nv, Nv, Nv, No}, false});
    }
    for (const Class& c : cls) {
      tc_create_array(c.density, c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1);
      ta::put(c.density, shape(c), 0, density(c));
    }
    auto energy_local = [&](const std::vector<double>& C) {
      if (msg_master) store_write("Cb", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
      if (msg_master) testing::internal::CaptureStdout();
      tran_local_integrals("VNNNN", "Fb", "Cb", L, kN, Nc, No, Nv, NO, NV, singles, 4);
      if (msg_master) testing::internal::GetCapturedStdout();
      double E = 0.0;
      for (const Class& c : cls) {
        const std::vector<double> R = ta::get(c.integrals, shape(c), 0), D = density(c);
        for (size_t e = 0; e < R.size(); ++e) E += R[e] * D[e];
      }
      const std::vector<double> FOO = ta::get(L.FOO, {NO, NO, 1, 0, 1}, 0), FVV = ta::get(L.FVV, {NV, NV, 1, 0, 1}, 0);
      for (int k = 0; k < NO * NO; ++k) E += DOO[k] * FOO[k];
      for (int k = 0; k < NV * NV; ++k) E += DVV[k] * FVV[k];
      return E;
    };
    const double h = 1e-4;
    std::vector<double> fd(kN * kN), C = C0;
    for (int e = 0; e < kN * kN; ++e) {
      C[e] = C0[e] + h;
      const double up = energy_local(C);
      C[e] = C0[e] - h;
      const double down = energy_local(C);
      C[e] = C0[e];
      fd[e] = (up - down) / (2 * h);
    }
    energy_local(C0);
    TranBackLocalNames bn = tran_back_local_default_names();
    bn.VVOO = "ci.DVVOO";
    bn.oooo = "ci.Doooo";
    bn.vovo = "ci.Dvvoo";
    bn.vvoo = "ci.Dvovo";
    bn.vvvv = "ci.Dvvvv";
    bn.vooo = singles ? "ci.Dvooo" : nullptr;
    bn.vvvo = singles ? "ci.Dvvvo" : nullptr;
    bn.DOO = "ci.DOO";
    bn.DVV = "ci.DVV";
    bn.Dao = "ci.Dao";
    tc_create_array("ci.Wno", kN, kN, 1, 0, 1);
    tc_create_array("ci.Dao", kN, -1, 1, 0, 1);
    if (msg_master) testing::internal::CaptureStdout();
    tran_density_back_local("VNNNN", "Cb", "ci.Wno", bn, kN, Nc, No, Nv, NO, NV, singles, 4);
    if (msg_master) testing::internal::GetCapturedStdout();
    const std::vector<double> W = ta::get("ci.Wno", {kN, kN, 1, 0, 1}, 0);
    double scale = 0.0;
    for (double x : fd) scale = std::max(scale, std::fabs(x));
    ASSERT_GT(scale, 1.0);
    for (int k = 0; k < kN; ++k)
      for (int mu = 0; mu < kN; ++mu)
        EXPECT_NEAR(W[mu + kN * k], fd[mu + kN * k], 1e-7 * scale) << "W(" << mu << ", " << k << ")";
    if (!msg_master) continue;
    std::vector<double> Dao(kN * (kN + 1) / 2);
    store_read("ci.Dao", 0, Dao.data(), 8 * static_cast<int64_t>(Dao.size()));
    for (int mu = 0; mu < kN; ++mu)
      for (int nu = 0; nu <= mu; ++nu) {
        double ref = 0.0;
        for (int i = 0; i < NO; ++i)
          for (int j = 0; j < NO; ++j) ref += C0[mu + kN * (o + i)] * DOO[i + NO * j] * C0[nu + kN * (o + j)];
        for (int a = 0; a < NV; ++a)
          for (int b = 0; b < NV; ++b) ref += C0[mu + kN * (v + a)] * DVV[a + NV * b] * C0[nu + kN * (v + b)];
        EXPECT_NEAR(Dao[pair(mu, nu)], ref, 1e-12);
      }
  }
}

}  // namespace
