// The density back-transformation against central differences: with a
// model integral stream and a model two-particle density Gamma of the
// eight-fold symmetry, restricted to the classes the level and the singles
// flag make, W(mu, k) must be the derivative with respect to C(mu, k) of
// E(C) = sum over the classes of <Gamma_class, R_class(C)>, R_class the
// molecular-orbital integrals of the closed-shell transformation. The
// one-particle part against its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/transform/model_stream.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using model8::kN;
using model8::pair;

// The model density, of the integrals' symmetry.
double gamma(int p, int q, int r, int s) {
  // x and y enter only through their sum and product, so exchanging the two pairs leaves the value
  // unchanged.
  const double x = static_cast<double>(pair(p, q)), y = static_cast<double>(pair(r, s));
  return 0.2 * std::cos(0.3 * (x + y)) + 0.05 * x * y / (1.0 + x + y) - 0.1;
}

// One density class: its density name, its integral array, its layout.
struct Class {
  // Both names refer to arrays of the same shape, which energy contracts element by element.
  // Without coulomb the letters interleave the charge pairs: dims v, v, o, o then mean (vo|vo),
  // while with coulomb they mean (vv|oo).
  const char* density;
  const char* integrals;
  int first[4], dims[4];  // orbital offsets and sizes of the four letters
  bool coulomb;           // element (p, q, r, s) = (pq|rs); else (pr|qs)
};

// Offsets begin at Nc, so no class has a core index. Level 2 without singles gives three classes,
// level 3 with singles five, level 4 six with singles and four without.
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
  // The first letter runs fastest, so e walks p + n[0] * (q + n[1] * (r + n[2] * s)). The loop
  // nesting must keep this order, because e is never computed from the indices.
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

// The coefficients differentiated: two functions of every orbital.
std::vector<int> picks() {
  // Entries are positions mu + kN * k in a column-major matrix, so e % kN and e / kN recover
  // function and orbital. Every orbital k appears, core ones included. For kN = 8, k = 1 gives
  // functions 3 and 7, entries 11 and 15.
  std::vector<int> p;
  for (int k = 0; k < kN; ++k)
    for (int mu : {(3 * k) % kN, (5 * k + 2) % kN}) p.push_back(mu + kN * k);
  return p;
}

// Gives each test a newly opened store. Array names recur with different sizes, so the tests that
// loop over cases repeat the close and open themselves and then write the stream and the input
// matrices again.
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
  // Only the master writes the coefficients, sized at 8 bytes per double; the transformation and
  // the array reads below run on every process.
  if (msg_master) store_write("Cb", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  tran_closed_shell_integrals("VNNNN", "Fb", "Cb", names, kN, Nc, No, Nv, singles, level, 0);
  double E = 0.0;
  // Every stored element counts once, without factors for permutational symmetry, and W has to
  // follow the same convention.
  for (const Class& c : cls) {
    const std::vector<double> R = ta::get(c.integrals, shape(c), 0), D = density(c);
    for (size_t e = 0; e < R.size(); ++e) E += R[e] * D[e];
  }
  return E;
}

// Each case differentiates energy numerically, then runs the back-transformation once and
// compares. E is of fourth degree in C, so a central difference is off only by terms of order h
// squared, about 1e-8 for h = 1e-4, which the relative tolerance of 1e-7 leaves room for. C0 need
// not be orthonormal, since W is the plain derivative with the stream held fixed.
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
    // Central differences of E.
    const double h = 1e-4;
    // Only the picked entries of fd are filled and compared. With a frozen core they include
    // column 0, which no class contains, so W must vanish there.
    std::vector<double> fd(kN * kN), C = C0;
    for (const int e : picks()) {
      C[e] = C0[e] + h;
      const double up = energy(C, cls, names, Nc, No, Nv, cs.singles, cs.level);
      C[e] = C0[e] - h;
      const double down = energy(C, cls, names, Nc, No, Nv, cs.singles, cs.level);
      // Assigning C0[e] back, rather than adding h, returns exactly to the starting value, so no
      // rounding builds up over the loop.
      C[e] = C0[e];
      fd[e] = (up - down) / (2 * h);
    }
    // The last difference left "Cb" and the integral arrays at a shifted C. Without this call W
    // would be taken at another point than fd.
    energy(C0, cls, names, Nc, No, Nv, cs.singles, cs.level);  // the partners of C0
    TranBackNames bn = tran_back_default_names();
    for (const Class& c : cls) {
      // The fields are named after charge pairs, so the names cross over: ci.Pvvoo holds (vo|vo)
      // and goes to vovo, ci.Dvovo holds (vv|oo) and goes to vvoo. A class that is absent keeps
      // the default. The pointers stored are the string literals of Class, not the temporary d.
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
      // A search with rfind from position 0 can match only at the very start, so the heading must
      // be the first output.
      EXPECT_EQ(out.rfind("\n Density Matrix Transformation:\n", 0), 0u) << out;
    }
    const std::vector<double> W = ta::get("ci.Wno", {kN, kN, 1, 0, 1}, 0);
    // The tolerance follows the largest derivative, so small or zero ones are held to the same
    // absolute bound. Requiring scale > 1 keeps the test from passing on vanishing derivatives.
    double scale = 0.0;
    for (double x : fd) scale = std::max(scale, std::fabs(x));
    ASSERT_GT(scale, 1.0);
    for (const int e : picks()) EXPECT_NEAR(W[e], fd[e], 1e-7 * scale) << "W(" << e % kN << ", " << e / kN << ")";
  }
}

// The sweep over two nested sets (o, v inside O, V) with its one-particle
// part: W against central differences of the class energies plus
// sum DOO (C_O^T F C_O) + sum DVV (C_V^T F C_V); Dao against its closed form.
TEST_F(Back, NestedSetsLagrangianIsTheDerivative) {
  // For kN = 8, O is orbitals 1 to 3 with o = 1, 2 inside it, and V is 4 to 7 with v = 4, 5.
  // Orbitals 3, 6 and 7 enter the energy only through the large (VO|VO) class and the one-particle
  // terms.
  const int Nc = 1, No = 2, NO = 3, Nv = 2, NV = kN - Nc - NO;
  const int o = Nc, v = Nc + NO;
  const std::vector<double> F = ta::values(73, kN * (kN + 1) / 2), C0 = ta::values(74, kN * kN);
  std::vector<double> DOO(NO * NO), DVV(NV * NV);
  const std::vector<double> ro = ta::values(75, NO * NO), rv = ta::values(76, NV * NV);
  // Adding the transpose makes DOO and DVV symmetric. Dao is then symmetric as well, and its lower
  // triangle holds all of it.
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
    // Both names are null while tran_closed_create sets up the arrays of the small sets. They are
    // filled in afterwards, and the arrays are created here with the lengths NO and NV of the
    // large sets.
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
    // Large-set and small-set classes share the offsets o and v, because each small set is the
    // leading part of its large set. Orbitals in both collect contributions from several classes,
    // which E simply adds.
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
      // Both factors are full square matrices in the same element order, so the sum is the trace
      // of DOO with FOO. It is quadratic in C, unlike the quartic class terms above.
      for (int k = 0; k < NO * NO; ++k) E += DOO[k] * FOO[k];
      for (int k = 0; k < NV * NV; ++k) E += DVV[k] * FVV[k];
      return E;
    };
    const double h = 1e-4;
    std::vector<double> fd(kN * kN), C = C0;
    for (const int e : picks()) {
      C[e] = C0[e] + h;
      const double up = energy_local(C);
      C[e] = C0[e] - h;
      const double down = energy_local(C);
      C[e] = C0[e];
      fd[e] = (up - down) / (2 * h);
    }
    // Brings "Cb" back to C0, which both W and the closed form of Dao below assume.
    energy_local(C0);
    TranBackLocalNames bn = tran_back_local_default_names();
    bn.VVOO = "ci.DVVOO";
    bn.oooo = "ci.Doooo";
    bn.vovo = "ci.Dvvoo";
    bn.vvoo = "ci.Dvovo";
    bn.vvvv = "ci.Dvvvv";
    // The arrays of these two classes exist only with singles; otherwise the fields are cleared so
    // that no default name remains.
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
    for (const int e : picks()) EXPECT_NEAR(W[e], fd[e], 1e-7 * scale) << "W(" << e % kN << ", " << e / kN << ")";
    // The file is read on the master alone. The others continue instead of returning, since they
    // must take part in the next singles case.
    if (!msg_master) continue;
    std::vector<double> Dao(kN * (kN + 1) / 2);
    // Dao comes back as a packed lower triangle, 36 doubles for kN = 8.
    store_read("ci.Dao", 0, Dao.data(), 8 * static_cast<int64_t>(Dao.size()));
    for (int mu = 0; mu < kN; ++mu)
      for (int nu = 0; nu <= mu; ++nu) {
        // The closed form is C_O DOO C_O^T + C_V DVV C_V^T at C0. No finite difference is
        // involved, hence the tight absolute bound.
        double ref = 0.0;
        for (int i = 0; i < NO; ++i)
          for (int j = 0; j < NO; ++j) ref += C0[mu + kN * (o + i)] * DOO[i + NO * j] * C0[nu + kN * (o + j)];
        for (int a = 0; a < NV; ++a)
          for (int b = 0; b < NV; ++b) ref += C0[mu + kN * (v + a)] * DVV[a + NV * b] * C0[nu + kN * (v + b)];
        EXPECT_NEAR(Dao[pair(mu, nu)], ref, 1e-12);
      }
  }
}

// The open-shell sweep: 1 core, 3 alpha and 2 beta occupied orbitals of 8,
// separate alpha and beta orbitals. Each spin block of the density is
// built from the model Gamma with the symmetry of its integral class
// (antisymmetrised same-spin classes, exchange subtracted in (vo|oo) and
// (vv|oo)); E = sum over the blocks of f <G, R(Ca, Cb)> with f = 8 for the
// mixed (oo|oo), (vo|vo), (vv|vv) blocks and 2 for all others (the sweep's
// in-place factors 2 and 4 on top of the doubling of Wa and Wb); Wa and Wb
// against central differences of E at a selection of coefficients of
// every kind of orbital and both spins.
TEST_F(Back, OpenShellLagrangiansAreTheDerivatives) {
  // With kN = 8 there are 4 alpha and 5 beta virtuals. Orbital 3 is the last occupied one for
  // alpha but the first virtual one for beta, so an orbital range has meaning only together with
  // its spin.
  const int Nc = 1, No[2] = {3, 2}, Nv[2] = {kN - Nc - 3, kN - Nc - 2};
  const std::vector<double> Fa = ta::values(77, kN * (kN + 1) / 2), Fb = ta::values(78, kN * (kN + 1) / 2);
  const std::vector<double> Ca0 = ta::values(79, kN * kN), Cb0 = ta::values(80, kN * kN);
  model8::write_stream("VNNNN");
  if (msg_master) {
    store_write("Fa", 0, Fa.data(), 8 * static_cast<int64_t>(Fa.size()));
    store_write("Fb", 0, Fb.data(), 8 * static_cast<int64_t>(Fb.size()));
  }
  const TranOpenNames on = tran_open_default_names();
  tran_open_create(on, kN, No[0], No[1], Nv[0], Nv[1], 4);
  // Orbital numbers: occupied of either spin from Nc, virtual from Nc + No.
  auto V = [&](int sp, int a) { return Nc + No[sp] + a; };
  // g takes positions counted from zero within each letter's range and converts them to orbital
  // numbers for gamma. f multiplies only the energy; the density arrays handed to the sweep hold g
  // without it.
  struct Block {
    const char* integrals;
    int dims[4];
    double f;
    std::function<double(int, int, int, int)> g;  // density element
  };
  const int oa = No[0], ob = No[1], va = Nv[0], vb = Nv[1];
  auto oc = [&](int i) { return Nc + i; };
  // The position of a block in this list is its slot in bn.G, so blocks cannot be reordered or
  // inserted freely. The lambdas capture V and oc by reference and are valid only inside this
  // test.
  std::vector<Block> blocks = {
      {"ci.Rooooaa", {oa, oa, oa, oa}, 2, [&](int i, int j, int k, int l) {
         // The difference (ik|jl) - (jk|il) changes sign when i and j are exchanged, or k and l,
         // and is zero for i = j.
         return gamma(oc(i), oc(k), oc(j), oc(l)) - gamma(oc(j), oc(k), oc(i), oc(l)); }},
      {"ci.Roooobb", {ob, ob, ob, ob}, 2, [&](int i, int j, int k, int l) {
         return gamma(oc(i), oc(k), oc(j), oc(l)) - gamma(oc(j), oc(k), oc(i), oc(l)); }},
      {"ci.Rooooab", {oa, ob, oa, ob}, 8, [&](int i, int j, int k, int l) { return gamma(oc(i), oc(k), oc(j), oc(l)); }},
      {"ci.Rvoooaa", {va, oa, oa, oa}, 2, [&](int a, int i, int j, int k) {
         // Here j and k are the antisymmetric pair: (aj|ik) - (ak|ij) vanishes for j = k.
         return gamma(V(0, a), oc(j), oc(i), oc(k)) - gamma(V(0, a), oc(k), oc(i), oc(j)); }},
      {"ci.Rvooobb", {vb, ob, ob, ob}, 2, [&](int a, int i, int j, int k) {
         return gamma(V(1, a), oc(j), oc(i), oc(k)) - gamma(V(1, a), oc(k), oc(i), oc(j)); }},
      {"ci.Rvoooab", {va, ob, oa, ob}, 2, [&](int a, int i, int j, int k) { return gamma(V(0, a), oc(j), oc(i), oc(k)); }},
      {"ci.Rvoooba", {vb, oa, ob, oa}, 2, [&](int a, int i, int j, int k) { return gamma(V(1, a), oc(j), oc(i), oc(k)); }},
      {"ci.Rvvooaa", {va, va, oa, oa}, 2, [&](int a, int b, int i, int j) {
         return gamma(V(0, a), oc(i), V(0, b), oc(j)) - gamma(V(0, b), oc(i), V(0, a), oc(j)); }},
      {"ci.Rvvoobb", {vb, vb, ob, ob}, 2, [&](int a, int b, int i, int j) {
         return gamma(V(1, a), oc(i), V(1, b), oc(j)) - gamma(V(1, b), oc(i), V(1, a), oc(j)); }},
      {"ci.Rvvooab", {va, vb, oa, ob}, 8, [&](int a, int b, int i, int j) { return gamma(V(0, a), oc(i), V(1, b), oc(j)); }},
      {"ci.Rvovoaa", {va, va, oa, oa}, 2, [&](int a, int b, int i, int j) {
         // Coulomb (ab|ij) minus exchange (aj|bi). It has no sign change under a and b alone, but
         // is unchanged when a, b and i, j are swapped together.
         return gamma(V(0, a), V(0, b), oc(i), oc(j)) - gamma(V(0, a), oc(j), V(0, b), oc(i)); }},
      {"ci.Rvovobb", {vb, vb, ob, ob}, 2, [&](int a, int b, int i, int j) {
         return gamma(V(1, a), V(1, b), oc(i), oc(j)) - gamma(V(1, a), oc(j), V(1, b), oc(i)); }},
      {"ci.Rvovoab", {va, va, ob, ob}, 2, [&](int a, int b, int i, int j) { return gamma(V(0, a), V(0, b), oc(i), oc(j)); }},
      {"ci.Rvovoba", {vb, vb, oa, oa}, 2, [&](int a, int b, int i, int j) { return gamma(V(1, a), V(1, b), oc(i), oc(j)); }},
      {"ci.Rvvvoaa", {va, va, va, oa}, 2, [&](int a, int b, int c, int i) {
         // Only the virtuals a and b are antisymmetric here; c stays in the first charge pair of
         // both terms.
         return gamma(V(0, a), V(0, c), V(0, b), oc(i)) - gamma(V(0, b), V(0, c), V(0, a), oc(i)); }},
      {"ci.Rvvvobb", {vb, vb, vb, ob}, 2, [&](int a, int b, int c, int i) {
         return gamma(V(1, a), V(1, c), V(1, b), oc(i)) - gamma(V(1, b), V(1, c), V(1, a), oc(i)); }},
      {"ci.Rvvvoab", {va, vb, va, ob}, 2, [&](int a, int b, int c, int i) { return gamma(V(0, a), V(0, c), V(1, b), oc(i)); }},
      {"ci.Rvvvoba", {vb, va, vb, oa}, 2, [&](int a, int b, int c, int i) { return gamma(V(1, a), V(1, c), V(0, b), oc(i)); }},
      {"ci.Rvvvvaa", {va, va, va, va}, 2, [&](int a, int b, int c, int d) {
         return gamma(V(0, a), V(0, c), V(0, b), V(0, d)) - gamma(V(0, b), V(0, c), V(0, a), V(0, d)); }},
      {"ci.Rvvvvbb", {vb, vb, vb, vb}, 2, [&](int a, int b, int c, int d) {
         return gamma(V(1, a), V(1, c), V(1, b), V(1, d)) - gamma(V(1, b), V(1, c), V(1, a), V(1, d)); }},
      {"ci.Rvvvvab", {va, vb, va, vb}, 8, [&](int a, int b, int c, int d) { return gamma(V(0, a), V(0, c), V(1, b), V(1, d)); }},
  };
  std::vector<std::vector<double>> dens;
  TranBackOpenNames bn = tran_back_open_default_names();
  std::vector<std::string> gnames;
  // All names are built before any c_str() is taken. Growing the vector in the loop below could
  // move the strings and leave earlier pointers in bn.G dangling, and they have to last until
  // tran_density_back_open.
  for (size_t k = 0; k < blocks.size(); ++k) gnames.push_back("ci.G" + std::to_string(k));
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Block& b = blocks[k];
    std::vector<double> D(static_cast<size_t>(b.dims[0]) * b.dims[1] * b.dims[2] * b.dims[3]);
    size_t e = 0;
    for (int l = 0; l < b.dims[3]; ++l)
      for (int r = 0; r < b.dims[2]; ++r)
        for (int q = 0; q < b.dims[1]; ++q)
          for (int p = 0; p < b.dims[0]; ++p) D[e++] = b.g(p, q, r, l);
    dens.push_back(D);
    tc_create_array(gnames[k].c_str(), b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1);
    ta::put(gnames[k].c_str(), {b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1}, 0, D);
    bn.G[k] = gnames[k].c_str();
  }
  // One energy covers both spins, so shifting an alpha coefficient also changes the mixed blocks
  // and tests their share of the alpha derivative.
  auto energy_open = [&](const std::vector<double>& Ca, const std::vector<double>& Cb) {
    if (msg_master) {
      store_write("Ca", 0, Ca.data(), 8 * static_cast<int64_t>(Ca.size()));
      store_write("Cb", 0, Cb.data(), 8 * static_cast<int64_t>(Cb.size()));
      testing::internal::CaptureStdout();
    }
    tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", on, kN, Nc, No[0], No[1], Nv[0], Nv[1], 4);
    if (msg_master) testing::internal::GetCapturedStdout();
    double E = 0.0;
    for (size_t k = 0; k < blocks.size(); ++k) {
      const Block& b = blocks[k];
      const std::vector<double> R = ta::get(b.integrals, {b.dims[0], b.dims[1], b.dims[2], b.dims[3], 1}, 0);
      double s = 0.0;
      for (size_t e = 0; e < R.size(); ++e) s += R[e] * dens[k][e];
      E += b.f * s;
    }
    return E;
  };
  // Coefficients of core, occupied and virtual orbitals of both spins.
  struct Elem {
    int spin, mu, k;
  };
  // For alpha, k = 0 is core, 1 and 3 are occupied, 4 and 7 virtual; for beta, 0 is core, 1 and 2
  // are occupied, 3 and 7 virtual. That makes 15 + 10 = 25 coefficients and 50 transformations.
  std::vector<Elem> sel;
  for (int mu : {0, 3, 6})
    for (int k : {0, 1, 3, 4, 7}) sel.push_back({0, mu, k});
  for (int mu : {1, 4})
    for (int k : {0, 1, 2, 3, 7}) sel.push_back({1, mu, k});
  const double h = 1e-4;
  std::vector<double> fd;
  for (const Elem& x : sel) {
    std::vector<double> Ca = Ca0, Cb = Cb0;
    // C refers to the copy of the varied spin while the other keeps its starting values. The
    // copies are made anew for each element, so the steps of +h and -2h leave nothing behind.
    std::vector<double>& C = x.spin == 0 ? Ca : Cb;
    C[x.mu + kN * x.k] += h;
    const double up = energy_open(Ca, Cb);
    C[x.mu + kN * x.k] -= 2 * h;
    const double down = energy_open(Ca, Cb);
    fd.push_back((up - down) / (2 * h));
  }
  // The last difference left one coefficient set shifted; this writes both starting sets again
  // before the sweep reads them.
  energy_open(Ca0, Cb0);
  tc_create_array("ci.Wnoa", kN, kN, 1, 0, 1);
  tc_create_array("ci.Wnob", kN, kN, 1, 0, 1);
  if (msg_master) testing::internal::CaptureStdout();
  tran_density_back_open("VNNNN", "Ca", "Cb", "ci.Wnoa", "ci.Wnob", bn, kN, Nc, No[0], No[1], Nv[0], Nv[1], 1, 4);
  if (msg_master) testing::internal::GetCapturedStdout();
  const std::vector<double> W[2] = {ta::get("ci.Wnoa", {kN, kN, 1, 0, 1}, 0), ta::get("ci.Wnob", {kN, kN, 1, 0, 1}, 0)};
  double scale = 0.0;
  for (double x : fd) scale = std::max(scale, std::fabs(x));
  ASSERT_GT(scale, 1.0);
  for (size_t e = 0; e < sel.size(); ++e)
    EXPECT_NEAR(W[sel[e].spin][sel[e].mu + kN * sel[e].k], fd[e], 1e-7 * scale)
        << "spin " << sel[e].spin << " W(" << sel[e].mu << ", " << sel[e].k << ")";
}

// The three-AO-index densities of the sweep, written into the stream by the
// back-transformed density pass over zeroed values, give back the energy:
// sum over the stored values of integral times density equals
// sum over the classes of <Gamma_class, R_class> (level 4 with singles).
TEST_F(Back, AoDensityReproducesTheClassEnergy) {
  const int Nc = 1, No = 2, Nv = kN - Nc - No;
  model8::write_stream("VNNNN");
  const std::vector<double> F = ta::values(71, kN * (kN + 1) / 2), C0 = ta::values(72, kN * kN);
  if (msg_master) store_write("Fb", 0, F.data(), 8 * static_cast<int64_t>(F.size()));
  const TranClosedNames names = tran_closed_default_names();
  tran_closed_create(names, kN, Nc, No, Nv, 1, 4);
  const std::vector<Class> cls = classes(Nc, No, Nv, 1, 4);
  for (const Class& c : cls) {
    tc_create_array(c.density, c.dims[0], c.dims[1], c.dims[2], c.dims[3], 1);
    ta::put(c.density, shape(c), 0, density(c));
  }
  // Besides giving the reference value, this call leaves C0 in "Cb" for the later calls that name
  // it.
  const double E = energy(C0, cls, names, Nc, No, Nv, 1, 4);
  TranBackNames bn = tran_back_default_names();
  bn.oooo = "ci.Doooo";
  bn.vovo = "ci.Pvvoo";
  bn.vvoo = "ci.Dvovo";
  bn.vooo = "ci.Pvooo";
  bn.vvvo = "ci.Pvvvo";
  bn.vvvv = "ci.Dvvvv";
  tc_create_array("ci.Wno", kN, kN, 1, 0, 1);
  if (msg_master) testing::internal::CaptureStdout();
  tran_density_back("VNNNN", "Cb", "ci.Wno", bn, kN, Nc, No, Nv, 1, 4);
  if (msg_master) testing::internal::GetCapturedStdout();
  // This process's stored (weighted) integrals, then the density in their place.
  auto values = [] {
    // Joins the values of this process's records in stream order and drops the indices a to d.
    // Both calls walk the same stream, so equal positions in ints and gam belong to the same
    // integral.
    Int2eStreamReader r;
    int2e_stream_open(&r, "VNNNN", 1, kN, model8::kFirst, model8::kS);
    std::vector<double> v;
    int a, b, c, d;
    int64_t nv;
    while (int2e_stream_next(&r, &a, &b, &c, &d, &nv, 1)) v.insert(v.end(), r.record, r.record + nv);
    int2e_stream_close(&r);
    return v;
  };
  const std::vector<double> ints = values();
  // The length 4 * kN * (kN + 1) is in bytes and covers kN * (kN + 1) / 2 doubles, 288 bytes for
  // kN = 8. The zero density clears the stored values, so the integrals must have been read before
  // this point.
  if (msg_master) store_write("Dz", 0, std::vector<double>(kN * (kN + 1) / 2, 0.0).data(), 4 * kN * (kN + 1));
  tran_stored_density_pass("VNNNN", "Dz", "Dz", kN);
  // The two calls cover the occupied orbitals from Nc and the virtual ones from Nc + No. Both are
  // needed for the full density, and they must follow the sweep.
  tran_values_to_ao_file("ci.Rnnno", "VNNNN", "Cb", kN, Nc, No);
  tran_values_to_ao_file("ci.Rnnnv", "VNNNN", "Cb", kN, Nc + No, Nv);
  int2e_stream_mark_density("VNNNN", 0);
  const std::vector<double> gam = values();
  ASSERT_EQ(gam.size(), ints.size());
  // Each process sums only its own records, so the partial sums are added over all processes
  // before the master compares. E needs no such step, since energy contracts whole arrays.
  double twin = 0.0;
  for (size_t e = 0; e < ints.size(); ++e) twin += ints[e] * gam[e];
  la_msg_doubles(&twin, 1, 0, '+');
  if (msg_master) {
    EXPECT_GT(std::fabs(E), 1.0);
    // Neither side involves a finite difference, so a much tighter relative bound than in the
    // derivative tests applies.
    EXPECT_NEAR(twin, E, 1e-11 * std::fabs(E));
  }
}

}  // namespace
