// Products of the CAS-SCF orbital Hessian with a trial rotation against
// central differences of the orbital gradient along that rotation. The
// integrals are a synthetic stream (random tensor with the eight-fold
// symmetry, records dealt over the processes); the one- and two-particle
// densities are random and move along the step with their given response
// (zero response: frozen densities), so the chain gradient -> product is
// checked as a derivative without a CI. The first-order active Hamiltonian
// and integrals are checked the same way.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "correlation/mcscf/casci.hpp"
#include "correlation/mcscf/mc_passes.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "integrals/twoel/fock.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"
#include "correlation/mcscf/stream_model.hpp"

namespace {

using mc_test::Model;
using mc_test::orthonormal;
using mc_test::pk;
using mc_test::write_stream;

const std::vector<int32_t> kSizes = {1, 3, 1, 3, 1};

Model make_model() { return mc_test::make_model(kSizes, 5); }


using Vec = std::vector<double>;
constexpr int Nc = 2, No = 3;

struct Point {
  Vec g, h, R3, R4;      // gradient, active Hamiltonian, (no|oo), (oo|oo)
  Vec y, h1, R31, R41;   // product and first-order quantities
  double E = 0.0;        // state-averaged CI energy (ci runs)
};

// CAS-CI of the active space: 2 alpha and 2 beta electrons in No = 3
// orbitals (9 determinants), two states weighted 0.6 and 0.4.
constexpr int kNa = 2, kNb = 2, kNst = 2, kNdet = 9;
const double kW[kNst] = {0.6, 0.4};

// The gradient chain at orbitals C with densities D, P; with kappa also the
// Hessian-vector product for the response densities D1, P1. With ci the
// densities are those of the CAS-CI at C and the response that of the CI
// to the first-order active integrals.
Point run(int N, const Vec& C, const Vec& H, const Vec& D, const Vec& P, const Vec* kappa, const Vec& D1,
          const Vec& P1v, bool response, bool ci = false) {
  const int Nv = N - Nc - No, Nco = Nc + No;
  const int64_t nn = int64_t{N} * (N + 1) / 2, n2 = int64_t{N} * N, p1 = No * (No + 1) / 2, p2 = p1 * (p1 + 1) / 2;
  const int64_t no = int64_t{N} * No, nco = int64_t{N} * Nco, nx = No * Nc + Nv * Nc + Nv * No;
  const std::vector<std::pair<const char*, int64_t>> entries = {
      {"C", n2},  {"H", nn},         {"D", p1},       {"P", p2},        {"Dnnc", nn},      {"Fc", nn},
      {"Rnnoo", p1 * nn}, {"Rnono", p1 * n2}, {"h", p1}, {"Rnooo", p1 * no}, {"Roooo", p2}, {"Fo", nn},
      {"Gno", nco}, {"G", nx}, {"YK", nx}, {"C1", n2}, {"D1nn", 2 * nn}, {"F1nn", 2 * nn}, {"h1", p1},
      {"R1nooo", p1 * no}, {"R1oooo", p2}, {"D1", p1}, {"P1", p2}, {"Fo1", nn}, {"G1no", nco}, {"HK", nx},
      {"Doo", kNst * p1}, {"Poooo", kNst * p2}, {"ECI", kNdet}, {"TCI", kNdet * kNdet}, {"D1oo", kNst * p1},
      {"P1oooo", kNst * p2}};
  if (msg_master) {
    for (const auto& [name, size] : entries) store_alloc(name, 8 * size);
    Vec Dc(nn, 0.0);
    for (int x = 0; x < N; ++x)
      for (int y = 0; y <= x; ++y)
        for (int i = 0; i < Nc; ++i) Dc[pk(x, y)] += C[i * N + x] * C[i * N + y];
    store_write("C", 0, C.data(), 8 * n2);
    store_write("H", 0, H.data(), 8 * nn);
    store_write("D", 0, D.data(), 8 * p1);
    store_write("P", 0, P.data(), 8 * p2);
    store_write("Dnnc", 0, Dc.data(), 8 * nn);
    store_write("D1", 0, D1.data(), 8 * p1);
    store_write("P1", 0, P1v.data(), 8 * p2);
    if (kappa) store_write("YK", 0, kappa->data(), 8 * nx);
  }
  mc_integral_blocks_a("Fc", "Rnnoo", "Rnono", "Dnnc", "C", "VNNNN", N, Nc, No);
  double E = 0.0, g = 0.0;
  mc_active_hamiltonian("h", "H", "Fc", "Dnnc", "C", &E, N, Nc, No);
  mc_transform_nnoo_to_nooo("Rnooo", "Rnnoo", "C", N, Nc, No);
  mc_transform_nooo_to_oooo("Roooo", "Rnooo", "C", N, Nc, No);
  if (ci) cas_ci_iterate("h", "Roooo", "Doo", "Poooo", "D", "P", "ECI", "TCI", nullptr, &E, kW, kNa, kNb, No, kNst, 0);
  mc_generalized_fock("Fo", "Rnnoo", "Rnono", "D", N, No);
  mc_orbital_gradient("Gno", "Fo", "Fc", "C", "D", N, Nc, No);
  mc_gradient_2pdm_term("Gno", "Rnooo", "P", N, Nc, No);
  cas_gradient_vector("G", "Gno", "Fo", "C", &g, N, Nc, No);
  if (kappa) {
    mc_expand_rotation("YK", "C1", "C", 0, N, Nc, No, 1);
    mc_first_order_density("D1nn", "C", "C1", "D", N, Nc, No);
    corr_fock_from_file("F1nn", "D1nn", "VNNNN", N, 2);
    mc_first_order_active_hamiltonian("h1", "Fc", "F1nn", "C", "C1", N, Nc, No);
    mc_first_order_nooo("R1nooo", "Rnnoo", "Rnono", "C1", N, Nc, No);
    mc_first_order_oooo("R1oooo", "Rnooo", "C1", N, Nc, No);
    if (ci) cas_ci_densities("h1", "R1oooo", "TCI", "ECI", "D1oo", "P1oooo", "D1", "P1", kW, kNa, kNb, No, kNst);
    if (response) mc_generalized_fock("Fo1", "Rnnoo", "Rnono", "D1", N, No);
    mc_first_order_gradient("G1no", "Fc", "Fo", "F1nn", response ? "Fo1" : nullptr, "C", "C1", "D",
                            response ? "D1" : nullptr, N, Nc, No);
    mc_gradient_2pdm_term("G1no", "R1nooo", "P", N, Nc, No);
    if (response) mc_gradient_2pdm_term("G1no", "Rnooo", "P1", N, Nc, No);
    mc_store_hessian_vector("HK", "Gno", "G1no", "C", "C1", 0, N, Nc, No, 1);
  }
  Point r;
  if (msg_master) {
    auto rd = [](const char* name, int64_t n) {
      Vec v(n);
      store_read(name, 0, v.data(), 8 * n);
      return v;
    };
    if (ci) {
      const Vec e = rd("ECI", kNst);
      r.E = kW[0] * e[0] + kW[1] * e[1];
    }
    r.g = rd("G", nx), r.h = rd("h", p1), r.R3 = rd("Rnooo", p1 * no), r.R4 = rd("Roooo", p2);
    if (kappa) r.y = rd("HK", nx), r.h1 = rd("h1", p1), r.R31 = rd("R1nooo", p1 * no), r.R41 = rd("R1oooo", p2);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) store_free(it->first);
  }
  return r;
}

Vec rotated(const Vec& C, const Vec& x, int N) {
  if (msg_master) {
    store_write("Cr", 0, C.data(), 8 * C.size());
    store_write("Xr", 0, x.data(), 8 * x.size());
  }
  mc_apply_rotation("Xr", "Cr", N, Nc, No, 1);
  Vec out(C.size());
  if (msg_master) {
    store_read("Cr", 0, out.data(), 8 * out.size());
    store_free("Xr");
    store_free("Cr");
  }
  return out;
}

// max |(a - b)/2h - d|.
double maxdiff(const Vec& a, const Vec& b, double h, const Vec& d) {
  double m = 0.0;
  for (size_t k = 0; k < d.size(); ++k) m = std::max(m, std::fabs((a[k] - b[k]) / (2.0 * h) - d[k]));
  return m;
}

TEST(CasHessian, ProductEqualsCentralDifferences) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int N = m.n, Nv = N - Nc - No;
  const int p1 = No * (No + 1) / 2, p2 = p1 * (p1 + 1) / 2, nx = No * Nc + Nv * Nc + Nv * No;
  write_stream(m);
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto rnd = [&](int64_t n) {
    Vec v(n);
    for (double& x : v) x = u(rng);
    return v;
  };
  const Vec C = orthonormal(N, N, rng), H = rnd(int64_t{N} * (N + 1) / 2), D = rnd(p1), P = rnd(p2);
  const Vec kappa = rnd(nx), D1 = rnd(p1), P1 = rnd(p2), Z1(p1, 0.0), Z2(p2, 0.0);
  // Step 2e-5: the differences' h^2 error is below 1e-7 here (it falls 25
  // times from h = 1e-4), rounding far below.
  const double h = 2e-5;
  for (bool response : {false, true}) {
    const Vec& d1 = response ? D1 : Z1;
    const Vec& q1 = response ? P1 : Z2;
    const Point c0 = run(N, C, H, D, P, &kappa, d1, q1, response);
    Vec xp = kappa, xm = kappa, Dp = D, Dm = D, Pp = P, Pm = P;
    for (double& x : xp) x *= h;
    for (double& x : xm) x *= -h;
    for (int k = 0; k < p1; ++k) Dp[k] += h * d1[k], Dm[k] -= h * d1[k];
    for (int k = 0; k < p2; ++k) Pp[k] += h * q1[k], Pm[k] -= h * q1[k];
    const Point cp = run(N, rotated(C, xp, N), H, Dp, Pp, nullptr, d1, q1, false);
    const Point cm = run(N, rotated(C, xm, N), H, Dm, Pm, nullptr, d1, q1, false);
    if (!msg_master) continue;
    double ymax = 0.0;
    for (double v : c0.y) ymax = std::max(ymax, std::fabs(v));
    EXPECT_GT(ymax, 1.0);
    EXPECT_LT(maxdiff(cp.g, cm.g, h, c0.y), 1e-8 * ymax) << response;
    EXPECT_LT(maxdiff(cp.h, cm.h, h, c0.h1), 1e-7) << response;
    EXPECT_LT(maxdiff(cp.R3, cm.R3, h, c0.R31), 1e-7) << response;
    EXPECT_LT(maxdiff(cp.R4, cm.R4, h, c0.R41), 1e-7) << response;
  }
  // A zero trial vector with zero response gives a zero product.
  const Vec zero(nx, 0.0);
  const Point z = run(N, C, H, D, P, &zero, Z1, Z2, false);
  if (msg_master) {
    for (double v : z.y) EXPECT_EQ(v, 0.0);
  }
  store_free("VNNNN");
}

// With the CAS-CI densities: the energy change along each rotation angle
// is 4 times its gradient element (the gradient columns carry F C_c with
// the one-spin inactive density, half of the usual generalised Fock
// matrix, and G_xy - G_yx is half the usual antisymmetric difference), so
// every element has the sign of dE/dtheta; and the product with the CI
// response equals central differences of the gradient with the CI solved
// anew at every point.
TEST(CasHessian, EnergySlopeAndResolvedCi) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int N = m.n, Nv = N - Nc - No;
  const int p1 = No * (No + 1) / 2, p2 = p1 * (p1 + 1) / 2, nx = No * Nc + Nv * Nc + Nv * No;
  write_stream(m);
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto rnd = [&](int64_t n) {
    Vec v(n);
    for (double& x : v) x = u(rng);
    return v;
  };
  const Vec C = orthonormal(N, N, rng), H = rnd(int64_t{N} * (N + 1) / 2), kappa = rnd(nx);
  const Vec D(p1, 0.0), P(p2, 0.0);
  const double h = 2e-5;
  const Point c0 = run(N, C, H, D, P, &kappa, D, P, true, true);
  // Energy slope of every single angle.
  int agree = 0;
  for (int k = 0; k < nx; ++k) {
    Vec xp(nx, 0.0), xm(nx, 0.0);
    xp[k] = h, xm[k] = -h;
    const Point ep = run(N, rotated(C, xp, N), H, D, P, nullptr, D, P, false, true);
    const Point em = run(N, rotated(C, xm, N), H, D, P, nullptr, D, P, false, true);
    if (!msg_master) continue;
    const double slope = (ep.E - em.E) / (2.0 * h);
    EXPECT_NEAR(slope, 4.0 * c0.g[k], 1e-6 * (1.0 + std::fabs(slope))) << k;
    if (std::fabs(c0.g[k]) > 1e-3 && (slope > 0) == (c0.g[k] > 0)) ++agree;
  }
  if (msg_master) {
    EXPECT_GT(agree, nx / 2);
  }
  // Hessian with the CI response against the gradient with the CI re-solved:
  // the small CI gaps of the random model make the h^2 error large (5e-5 at
  // h = 2e-5), so the differences at h and h/2 are Richardson-combined.
  auto diff = [&](double step) {
    Vec xp = kappa, xm = kappa;
    for (double& x : xp) x *= step;
    for (double& x : xm) x *= -step;
    const Point cp = run(N, rotated(C, xp, N), H, D, P, nullptr, D, P, false, true);
    const Point cm = run(N, rotated(C, xm, N), H, D, P, nullptr, D, P, false, true);
    Vec d(cp.g.size());
    for (size_t k = 0; k < d.size(); ++k) d[k] = (cp.g[k] - cm.g[k]) / (2.0 * step);
    return d;
  };
  const Vec d1 = diff(h), d2 = diff(0.5 * h);
  if (msg_master) {
    double ymax = 0.0, dev = 0.0;
    for (double v : c0.y) ymax = std::max(ymax, std::fabs(v));
    for (int k = 0; k < nx; ++k) dev = std::max(dev, std::fabs((4.0 * d2[k] - d1[k]) / 3.0 - c0.y[k]));
    EXPECT_GT(ymax, 1.0);
    EXPECT_LT(dev, 1e-8 * ymax);
  }
  store_free("VNNNN");
}

}  // namespace
