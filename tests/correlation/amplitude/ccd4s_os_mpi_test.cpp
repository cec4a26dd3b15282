// The perturbative singles after open-shell CCD on deterministic model
// arrays (3 alpha and 2 beta occupied, 4 alpha and 5 beta virtual
// orbitals): the singles E = sum T1 G1, T1 = -G1 / (e_a - e_i), is a
// function of the orbital energies and of the doubles T2; the diagonal
// densities of the singles terms are its derivatives by the orbital
// energies (d_o(i) = dE/de_i, d_v(a) = dE/de_a), and Y its derivative by
// the doubles in the spin-weighted product <Yaa|Uaa>/4 + <Ybb|Ubb>/4 +
// <Yab|Uab> (U same-spin antisymmetric, Uba the exchanged Uab), and the
// three-index terms its derivative by the vooo and vvvo integrals (every
// stored element paired with weight 1). All
// checked against central differences (h = 1e-4; E is quadratic in the
// doubles, so that difference is exact up to rounding; by the energies its
// error is h^2 E''' / 6, some 1e-8 here).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int oa = 3, ob = 2, va = 4, vb = 5;

struct Shape {
  const char* name;
  TcShape s;
};

// Doubles of spin case (n1, n2, m1, m2) = (va, vb, oa, ob) antisymmetric in
// both pairs when same is set.
std::vector<double> doubles(int seed, int n1, int n2, int m1, int m2, bool same) {
  std::vector<double> x = ta::values(seed, static_cast<int64_t>(n1) * n2 * m1 * m2);
  if (!same) return x;
  std::vector<double> y(x.size());
  auto at = [&](int a, int b, int i, int j) { return a + n1 * (b + n2 * (i + static_cast<int64_t>(m1) * j)); };
  for (int j = 0; j < m2; ++j)
    for (int i = 0; i < m1; ++i)
      for (int b = 0; b < n2; ++b)
        for (int a = 0; a < n1; ++a)
          y[at(a, b, i, j)] = 0.25 * (x[at(a, b, i, j)] - x[at(b, a, i, j)] - x[at(a, b, j, i)] + x[at(b, a, j, i)]);
  return y;
}

class Ccd4sModel {
 public:
  Ccd4sModel() {
    test_runtime_init(64, 64);
    for (const Shape& a : shapes_) tc_create_array(a.name, a.s.rows, a.s.cols, a.s.slices, a.s.nblocks, 1);
    int seed = 1;
    for (const Shape& a : shapes_) {
      const std::string n(a.name);
      const int64_t len = tc_slice_size(a.s.rows, a.s.cols) * std::max(a.s.slices, 1) * std::max(a.s.nblocks, 1);
      std::vector<double> v = ta::values(seed++, len);
      if (n == "eoa" || n == "eob")
        for (double& e : v) e = -0.6 + 0.3 * e;
      else if (n == "eva" || n == "evb")
        for (double& e : v) e = 0.9 + 0.4 * e;
      else if (n == "Taa")
        v = doubles(50, va, va, oa, oa, true);
      else if (n == "Tbb")
        v = doubles(51, vb, vb, ob, ob, true);
      else if (n == "Tab")
        v = doubles(52, va, vb, oa, ob, false);
      else if (n[0] != 'R')
        continue;
      else
        for (double& x : v) x *= 0.2;
      ta::put(a.name, a.s, 0, v);
    }
  }
  ~Ccd4sModel() {
    for (size_t k = shapes_.size(); k-- > 0;) tc_free_array(shapes_[k].name);
  }
  // The singles energy (on every process).
  double energy() {
    double e = 0.0;
    amp_ccd4s_singles_os("eoa", "eob", "eva", "evb", "Rvoooaa", "Rvooobb", "Rvoooba", "Rvoooab", "Rvvvoaa",
                         "Rvvvobb", "Rvvvoba", "Rvvvoab", "T1a", "T1b", "Taa", "Tbb", "Tab", "Tba", "Yaa", "Ybb",
                         "Yab", "G1a", "G1b", &e, oa, ob, va, vb);
    msg_op(&e, 1, MSG_DOUBLE, 0, 'b');
    return e;
  }
  const TcShape& shape(const char* name) const {
    for (const Shape& a : shapes_)
      if (std::string(a.name) == name) return a.s;
    return shapes_[0].s;
  }

 private:
  std::vector<Shape> shapes_ = {
      {"eoa", {1, oa, 0, 0, 1}},           {"eob", {1, ob, 0, 0, 1}},
      {"eva", {1, va, 0, 0, 1}},           {"evb", {1, vb, 0, 0, 1}},
      {"Rvoooaa", {va, oa, oa, oa, 1}},    {"Rvooobb", {vb, ob, ob, ob, 1}},
      {"Rvoooab", {va, ob, oa, ob, 1}},    {"Rvoooba", {vb, oa, ob, oa, 1}},
      {"Rvvvoaa", {va, va, va, oa, 1}},    {"Rvvvobb", {vb, vb, vb, ob, 1}},
      {"Rvvvoab", {va, vb, va, ob, 1}},    {"Rvvvoba", {vb, va, vb, oa, 1}},
      {"T1a", {va, oa, 0, 0, 1}},          {"T1b", {vb, ob, 0, 0, 1}},
      {"Taa", {va, va, oa, oa, 1}},        {"Tbb", {vb, vb, ob, ob, 1}},
      {"Tab", {va, vb, oa, ob, 1}},        {"Tba", {vb, va, ob, oa, 1}},
      {"Yaa", {va, va, oa, oa, 1}},        {"Ybb", {vb, vb, ob, ob, 1}},
      {"Yab", {va, vb, oa, ob, 1}},        {"doa", {1, oa, 0, 0, 1}},
      {"dob", {1, ob, 0, 0, 1}},           {"dva", {1, va, 0, 0, 1}},
      {"dvb", {1, vb, 0, 0, 1}},           {"Xvoooaa", {va, oa, oa, oa, 1}},
      {"Xvooobb", {vb, ob, ob, ob, 1}},    {"Xvoooab", {va, ob, oa, ob, 1}},
      {"Xvoooba", {vb, oa, ob, oa, 1}},    {"Xvvvoaa", {va, va, va, oa, 1}},
      {"Xvvvobb", {vb, vb, vb, ob, 1}},    {"Xvvvoab", {va, vb, va, ob, 1}},
      {"Xvvvoba", {vb, va, vb, oa, 1}},
  };
};

TEST(Ccd4sSinglesOpenShell, DensitiesAndRightHandSideAreDerivatives) {
  Ccd4sModel m;
  const double e0 = m.energy();
  EXPECT_LT(e0, 0.0);  // -sum G^2 / (e_a - e_i) with every gap positive
  const std::vector<double> Y[3] = {ta::get("Yaa", m.shape("Yaa"), 0), ta::get("Ybb", m.shape("Ybb"), 0),
                                    ta::get("Yab", m.shape("Yab"), 0)};
  amp_ccd4s_singles_terms_os("doa", "dob", "dva", "dvb", "Xvoooaa", "Xvooobb", "Xvoooba", "Xvoooab", "Xvvvoaa",
                             "Xvvvobb", "Xvvvoba", "Xvvvoab", "T1a", "T1b", "Taa", "Tbb", "Tab", "Tba", oa, ob, va,
                             vb, 0, 0);
  const double h = 1e-4;
  // Orbital energies.
  for (const char* e : {"eoa", "eob", "eva", "evb"}) {
    const std::string d = std::string("d") + e[1] + e[2];
    const TcShape& s = m.shape(e);
    const std::vector<double> dens = ta::get(d.c_str(), m.shape(d.c_str()), 0);
    std::vector<double> x = ta::get(e, s, 0);
    for (int p = 0; p < s.cols; ++p) {
      const double x0 = x[p];
      x[p] = x0 + h;
      ta::put(e, s, 0, x);
      const double ep = m.energy();
      x[p] = x0 - h;
      ta::put(e, s, 0, x);
      const double em = m.energy();
      x[p] = x0;
      ta::put(e, s, 0, x);
      EXPECT_NEAR(dens[p], (ep - em) / (2 * h), 1e-7 * (1.0 + std::fabs(dens[p]))) << d << " " << p;
    }
    EXPECT_GT(std::fabs(dens[0]), 1e-4) << d;
  }
  // Doubles along a direction U (the routine rebuilds Tba from Tab).
  const std::vector<double> U[3] = {doubles(60, va, va, oa, oa, true), doubles(61, vb, vb, ob, ob, true),
                                    doubles(62, va, vb, oa, ob, false)};
  const char* names[3] = {"Taa", "Tbb", "Tab"};
  std::vector<double> T[3];
  for (int k = 0; k < 3; ++k) T[k] = ta::get(names[k], m.shape(names[k]), 0);
  auto shifted = [&](double s) {
    for (int k = 0; k < 3; ++k) {
      std::vector<double> t = T[k];
      for (size_t p = 0; p < t.size(); ++p) t[p] += s * U[k][p];
      ta::put(names[k], m.shape(names[k]), 0, t);
    }
    return m.energy();
  };
  const double dE = (shifted(h) - shifted(-h)) / (2 * h);
  double product = 0.0;
  const double w[3] = {0.25, 0.25, 1.0};
  for (int k = 0; k < 3; ++k)
    for (size_t p = 0; p < U[k].size(); ++p) product += w[k] * Y[k][p] * U[k][p];
  EXPECT_NEAR(product, dE, 1e-8 * (1.0 + std::fabs(dE)));
  EXPECT_GT(std::fabs(dE), 1e-3);
  for (int k = 0; k < 3; ++k) ta::put(names[k], m.shape(names[k]), 0, T[k]);

  // The integrals along a direction V: the three-index terms pair with
  // every stored element with weight 1.
  const char* ints[8] = {"Rvoooaa", "Rvooobb", "Rvoooab", "Rvoooba", "Rvvvoaa", "Rvvvobb", "Rvvvoab", "Rvvvoba"};
  std::vector<double> R[8], V[8];
  double pairing = 0.0;
  for (int k = 0; k < 8; ++k) {
    R[k] = ta::get(ints[k], m.shape(ints[k]), 0);
    V[k] = ta::values(70 + k, static_cast<int64_t>(R[k].size()));
    const std::string x = std::string("X") + (ints[k] + 1);
    const std::vector<double> X = ta::get(x.c_str(), m.shape(x.c_str()), 0);
    for (size_t p = 0; p < X.size(); ++p) pairing += X[p] * V[k][p];
  }
  auto moved = [&](double s) {
    for (int k = 0; k < 8; ++k) {
      std::vector<double> r = R[k];
      for (size_t p = 0; p < r.size(); ++p) r[p] += s * V[k][p];
      ta::put(ints[k], m.shape(ints[k]), 0, r);
    }
    return m.energy();
  };
  const double dR = (moved(h) - moved(-h)) / (2 * h);
  EXPECT_NEAR(pairing, dR, 1e-8 * (1.0 + std::fabs(dR)));
  EXPECT_GT(std::fabs(dR), 1e-3);
}

}  // namespace
