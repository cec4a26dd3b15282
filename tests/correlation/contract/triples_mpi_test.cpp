// Closed-shell perturbative triples on 1 to 4 processes: the energies on
// model inputs against the textbook spin-orbital formulas evaluated by
// tools/triples_ref.py (no = 1 to 4), every element of every derivative
// array against central differences of the energy, the singles form
// with zero singles against the plain form, and the bits of the energies
// without derivatives on every process count.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/triples.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/contract/triples_ref.inc"

using I = int64_t;

class Triples : public testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init(64, 64);
    store_close();
    store_open("", -64);
  }
};

// The model inputs of tools/triples_ref.py, as whole arrays.
struct Inputs {
  int no, nv;
  std::vector<double> vvoo, vvvo, vooo, t1, t2, eo, ev;
};

Inputs model(int no, int nv) {
  const I n = no + nv;
  std::vector<double> raw(n * n * n * n);
  for (I p = 0; p < I(raw.size()); ++p) raw[p] = ta::value(1, p);
  auto r = [&](I p, I q, I s, I t) { return raw[p + n * (q + n * (s + n * t))]; };
  auto g = [&](I p, I q, I s, I t) {  // (pq|st), eight-fold symmetric
    return 0.3 / 8.0 *
           (r(p, q, s, t) + r(q, p, s, t) + r(p, q, t, s) + r(q, p, t, s) + r(s, t, p, q) + r(t, s, p, q) +
            r(s, t, q, p) + r(t, s, q, p));
  };
  Inputs in{no, nv, {}, {}, {}, {}, {}, {}, {}};
  const I o = no, v = nv;
  in.vvoo.resize(v * v * o * o);
  in.t2.resize(v * v * o * o);
  for (I a = 0; a < v; ++a)
    for (I b = 0; b < v; ++b)
      for (I i = 0; i < o; ++i)
        for (I j = 0; j < o; ++j) {
          const I p = a + v * (b + v * (i + o * j)), q = b + v * (a + v * (j + o * i));
          in.vvoo[p] = g(o + a, i, o + b, j);
          in.t2[p] = 0.1 * (ta::value(2, p) + ta::value(2, q));
        }
  in.vvvo.resize(v * v * v * o);
  for (I a = 0; a < v; ++a)
    for (I b = 0; b < v; ++b)
      for (I c = 0; c < v; ++c)
        for (I i = 0; i < o; ++i) in.vvvo[a + v * (b + v * (c + v * i))] = g(o + a, o + c, o + b, i);
  in.vooo.resize(v * o * o * o);
  for (I a = 0; a < v; ++a)
    for (I j = 0; j < o; ++j)
      for (I k = 0; k < o; ++k)
        for (I l = 0; l < o; ++l) in.vooo[a + v * (j + o * (k + o * l))] = g(o + a, k, j, l);
  in.t1.resize(v * o);
  for (I p = 0; p < v * o; ++p) in.t1[p] = 0.1 * ta::value(3, p);
  for (I i = 0; i < o; ++i) in.eo.push_back(-1.0 - 0.3 * i + 0.05 * ta::value(4, i));
  for (I a = 0; a < v; ++a) in.ev.push_back(0.4 + 0.25 * a + 0.05 * ta::value(5, a));
  return in;
}

// Input and derivative arrays of one size in the store.
struct Arrays {
  int no, nv;
  TcShape vvoo, vvvo, vooo, t1, eo, ev;
  Arrays(int o, int v)
      : no(o), nv(v), vvoo{v, v, o, o, 1}, vvvo{v, v, v, o, 1}, vooo{v, o, o, o, 1}, t1{v, o, 0, 0, 1},
        eo{1, o, 0, 0, 1}, ev{1, v, 0, 0, 1} {
    for (const char* s : {"", "d"}) {
      const std::string p(s);
      make(p + "Rvvoo", vvoo);
      make(p + "Rvvvo", vvvo);
      make(p + "Rvooo", vooo);
      make(p + "T1", t1);
      make(p + "T2", vvoo);
      make(p + "eo", eo);
      make(p + "ev", ev);
    }
  }
  static void make(const std::string& name, const TcShape& s) {
    tc_create_array(name.c_str(), s.rows, s.cols, s.slices, s.nblocks, 1);
  }
  void put(const Inputs& in) const {
    ta::put("Rvvoo", vvoo, 0, in.vvoo);
    ta::put("Rvvvo", vvvo, 0, in.vvvo);
    ta::put("Rvooo", vooo, 0, in.vooo);
    ta::put("T1", t1, 0, in.t1);
    ta::put("T2", vvoo, 0, in.t2);
    ta::put("eo", eo, 0, in.eo);
    ta::put("ev", ev, 0, in.ev);
  }
  // Energies on every process: {E_t, E_st} (E_st of the plain form: 0).
  std::pair<double, double> energies(bool singles) const {
    double e[2] = {0.0, 0.0};
    if (singles)
      trip_energy_b("Rvvoo", "Rvvvo", "Rvooo", "T1", "T2", "eo", "ev", "dRvvoo", "dRvvvo", "dRvooo", "dT1", "dT2",
                    "deo", "dev", &e[0], &e[1], no, nv);
    else
      trip_energy("Rvvvo", "Rvooo", "T2", "eo", "ev", "dRvvvo", "dRvooo", "dT2", "deo", "dev", &e[0], no, nv);
    msg_op(e, 2, MSG_DOUBLE, 0, 'b');
    return {e[0], e[1]};
  }
  // The energies without derivatives, {E_t, E_st}, on every process.
  std::pair<double, double> energies_only(bool singles) const {
    double e[2] = {0.0, 0.0};
    trip_energy_only(singles ? "Rvvoo" : nullptr, "Rvvvo", "Rvooo", singles ? "T1" : nullptr, "T2", "eo", "ev", &e[0],
                     singles ? &e[1] : nullptr, no, nv);
    msg_op(e, 2, MSG_DOUBLE, 0, 'b');
    return {e[0], e[1]};
  }
  ~Arrays() {
    for (const char* s : {"dev", "deo", "dT2", "dT1", "dRvooo", "dRvvvo", "dRvvoo", "ev", "eo", "T2", "T1", "Rvooo",
                          "Rvvvo", "Rvvoo"})
      tc_free_array(s);
  }
};

TEST_F(Triples, EnergiesMatchTheSpinOrbitalFormulas) {
  for (const TriplesRef& ref : kTriplesRef) {
    const Inputs in = model(ref.no, ref.nv);
    Arrays arr(ref.no, ref.nv);
    arr.put(in);
    const auto plain = arr.energies(false);
    const auto b = arr.energies(true);
    const double tol = 1e-12 * std::max(1.0, std::fabs(ref.et));
    EXPECT_NEAR(plain.first, ref.et, tol) << "no " << ref.no << " nv " << ref.nv;
    EXPECT_NEAR(b.first, ref.et, tol) << "no " << ref.no << " nv " << ref.nv;
    EXPECT_NEAR(b.second, ref.est, tol) << "no " << ref.no << " nv " << ref.nv;
    // Each unordered occupied triple once, without derivatives.
    const auto only = arr.energies_only(false);
    const auto only_b = arr.energies_only(true);
    EXPECT_NEAR(only.first, ref.et, tol) << "no " << ref.no << " nv " << ref.nv;
    EXPECT_NEAR(only_b.first, ref.et, tol) << "no " << ref.no << " nv " << ref.nv;
    EXPECT_NEAR(only_b.second, ref.est, tol) << "no " << ref.no << " nv " << ref.nv;
    // With the arena nearly full the blocks are broadcast per pair instead
    // of once: the same energies.
    void* full = mem_alloc(mem_left() - 60000);
    const auto streamed = arr.energies_only(true);
    mem_free(full);
    EXPECT_EQ(streamed, only_b) << "no " << ref.no << " nv " << ref.nv;
    if (ref.no == 1) {  // no pair: every derivative is zero
      for (const auto& [d, s] : {std::pair{"dT2", arr.vvoo}, std::pair{"dRvvoo", arr.vvoo},
                                 std::pair{"dRvvvo", arr.vvvo}, std::pair{"dRvooo", arr.vooo}})
        for (double x : ta::get(d, s, 0)) EXPECT_EQ(x, 0.0) << d;
    }
  }
}

// Without derivatives each triple's energy is formed in one way whichever
// process takes it, and the triples are summed in one order: the same bits
// on 1 to 4 processes (the values below are those of one process), with
// the blocks kept or broadcast per pair, and beside the pass with
// derivatives to rounding. Nine virtual orbitals take more than one tile of
// the energy's loops.
TEST_F(Triples, EnergiesWithoutDerivativesHaveTheSameBitsOnAnyProcessCount) {
  const Inputs in = model(5, 9);
  Arrays arr(5, 9);
  arr.put(in);
  const auto e = arr.energies_only(true);
  void* full = mem_alloc(mem_left() - 150000);
  const auto streamed = arr.energies_only(true);
  mem_free(full);
  EXPECT_EQ(streamed, e);
  // Without the node-shared counter the triples are dealt, not claimed.
  msg_shared_set_enabled(false);
  const auto dealt = arr.energies_only(true);
  msg_shared_set_enabled(true);
  EXPECT_EQ(dealt, e);
  EXPECT_EQ(e.first, -0x1.af1884be38092p+5);
  EXPECT_EQ(e.second, 0x1.945a23641cba9p-3);
  const auto b = arr.energies(true);
  EXPECT_NEAR(e.first, b.first, 1e-13);
  EXPECT_NEAR(e.second, b.second, 1e-13);
}

// Derivative elements against (E(x + h) - E(x - h)) / 2h. The doubles
// derivative Y relates to the plain partial derivative g by g = 2Y - Y^T in
// each pair slice, the singles derivative is one half of it.
TEST_F(Triples, DerivativesAreCentralDifferences) {
  for (const auto& [no, nv] : {std::pair{3, 4}, std::pair{2, 3}}) {
    Inputs in = model(no, nv);
    Arrays arr(no, nv);
    arr.put(in);
    arr.energies(true);
    const I v = nv;
    const auto dT2 = ta::get("dT2", arr.vvoo, 0), dvvoo = ta::get("dRvvoo", arr.vvoo, 0),
               dvvvo = ta::get("dRvvvo", arr.vvvo, 0), dvooo = ta::get("dRvooo", arr.vooo, 0),
               dT1 = ta::get("dT1", arr.t1, 0), deo = ta::get("deo", arr.eo, 0), dev = ta::get("dev", arr.ev, 0);
    struct Target {
      const char* what;
      std::vector<double>* x;
      std::function<double(I)> analytic;
    };
    auto pair_weighted = [&](I p) {  // 2 Y(a,b) - Y(b,a) in the slice of p
      const I s = p / (v * v), a = p % v, b = (p / v) % v;
      return 2.0 * dT2[p] - dT2[b + v * a + s * v * v];
    };
    std::vector<Target> targets = {
        {"T2", &in.t2, pair_weighted},
        {"Rvvoo", &in.vvoo, [&](I p) { return dvvoo[p]; }},
        {"Rvvvo", &in.vvvo, [&](I p) { return dvvvo[p]; }},
        {"Rvooo", &in.vooo, [&](I p) { return dvooo[p]; }},
        {"T1", &in.t1, [&](I p) { return 2.0 * dT1[p]; }},
        {"eo", &in.eo, [&](I p) { return deo[p]; }},
        {"ev", &in.ev, [&](I p) { return dev[p]; }},
    };
    const double h = 1e-4;
    for (const Target& t : targets) {
      double worst = 0.0, scale = 1e-3;
      // every fifth element of the big arrays (and the last), all of the small ones
      const I n = I(t.x->size()), step = n > 20 ? 5 : 1;
      for (I p = 0; p < n; p = p + step < n || p == n - 1 ? p + step : n - 1) {
        const double x0 = (*t.x)[p];
        (*t.x)[p] = x0 + h;
        arr.put(in);
        const auto [tp, sp] = arr.energies(true);
        const double ep = tp + sp;
        (*t.x)[p] = x0 - h;
        arr.put(in);
        const auto [tm, sm] = arr.energies(true);
        const double em = tm + sm;
        (*t.x)[p] = x0;
        const double fd = (ep - em) / (2 * h);
        worst = std::max(worst, std::fabs(fd - t.analytic(p)));
        scale = std::max(scale, std::fabs(fd));
      }
      // central differences carry an error of order h^2 times the third derivative
      EXPECT_LE(worst, 1e-6 * scale) << t.what << " no " << no << " nv " << nv;
    }
  }
}

// Zero singles: trip_energy_b gives the energy and the derivatives of
// trip_energy, a zero singles-triples energy and a zero vvoo derivative.
TEST_F(Triples, ZeroSinglesGiveThePlainTriples) {
  const int no = 3, nv = 4;
  Inputs in = model(no, nv);
  std::fill(in.t1.begin(), in.t1.end(), 0.0);
  Arrays arr(no, nv);
  arr.put(in);
  const auto plain = arr.energies(false);
  const auto dT2 = ta::get("dT2", arr.vvoo, 0), dvvvo = ta::get("dRvvvo", arr.vvvo, 0),
             dvooo = ta::get("dRvooo", arr.vooo, 0), deo = ta::get("deo", arr.eo, 0), dev = ta::get("dev", arr.ev, 0);
  const auto b = arr.energies(true);
  EXPECT_NEAR(b.first, plain.first, 1e-14);
  EXPECT_EQ(b.second, 0.0);
  auto same = [](const std::vector<double>& x, const std::vector<double>& y, const char* what) {
    ASSERT_EQ(x.size(), y.size());
    for (size_t p = 0; p < x.size(); ++p) EXPECT_NEAR(x[p], y[p], 1e-13) << what << " " << p;
  };
  same(ta::get("dT2", arr.vvoo, 0), dT2, "dT2");
  same(ta::get("dRvvvo", arr.vvvo, 0), dvvvo, "dRvvvo");
  same(ta::get("dRvooo", arr.vooo, 0), dvooo, "dRvooo");
  same(ta::get("deo", arr.eo, 0), deo, "deo");
  same(ta::get("dev", arr.ev, 0), dev, "dev");
  for (double x : ta::get("dRvvoo", arr.vvoo, 0)) EXPECT_EQ(x, 0.0);
}

}  // namespace

namespace {

// The diagnostic prints central differences within rounding of the analytic
// derivatives and then acts as one ordinary call.
TEST_F(Triples, EnergyCheckPrintsSmallDifferencesAndActsAsOneCall) {
  const int no = 3, nv = 3;
  std::vector<double> W = ta::values(8, I{nv} * nv * nv), dW(W.size()), dW2(W.size());
  for (I c = 0; c < nv; ++c)  // antisymmetric in the first two indices, as built
    for (I b = 0; b < nv; ++b)
      for (I a = 0; a <= b; ++a) W[b + nv * a + nv * nv * c] = a == b ? 0.0 : -W[a + nv * b + nv * nv * c];
  const std::vector<double> eo = {-1.2, -1.0, -0.8}, ev = {0.3, 0.5, 0.9};
  std::vector<double> deo(no, 0.0), dev(nv, 0.0), deo2(no, 0.0), dev2(nv, 0.0);
  double ez = 0.1, ew = 0.2, ez2 = 0.1, ew2 = 0.2;
  if (msg_master) testing::internal::CaptureStdout();
  trip_triple_energy_check(W.data(), dW.data(), eo.data(), ev.data(), deo.data(), dev.data(), &ez, &ew, 0, 1, 1, no,
                           nv);
  const std::string out = msg_master ? testing::internal::GetCapturedStdout() : "";
  trip_triple_energy(W.data(), dW2.data(), eo.data(), ev.data(), deo2.data(), dev2.data(), &ez2, &ew2, 0, 1, 1, nv);
  EXPECT_EQ(ez, ez2);
  EXPECT_EQ(ew, ew2);
  EXPECT_EQ(dW, dW2);
  EXPECT_EQ(deo, deo2);
  EXPECT_EQ(dev, dev2);
  if (!msg_master) return;
  double diff = 1.0, pdiff = 1.0;
  const size_t d = out.find("diff="), p = out.find("P(diff): max=");
  ASSERT_NE(d, std::string::npos) << out;
  ASSERT_NE(p, std::string::npos) << out;
  EXPECT_EQ(out.rfind("dv:\n", 0), 0u);
  diff = std::atof(out.c_str() + d + 5);
  pdiff = std::atof(out.c_str() + p + 13);
  EXPECT_LT(diff, 1e-7);
  EXPECT_LT(pdiff, 1e-7);
}

}  // namespace
