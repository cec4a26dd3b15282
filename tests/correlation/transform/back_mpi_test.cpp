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

}  // namespace
