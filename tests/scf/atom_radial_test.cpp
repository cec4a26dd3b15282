// Radial integrals and block builders of the spherical-atom code against
// closed forms, arbitrary-precision derivatives and a radial quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scf/atom.hpp"
#include "scf/atom_fixture.hpp"
#include "support/test_support.hpp"

namespace {

constexpr double kPi = M_PI;

struct CoulombCase {
  int i, j;
  double a, b, value;
};
const CoulombCase kCoulombCases[] = {
#include "scf/atom_coulomb_reference.inc"
};

TEST(AtomRadial, GaussianMomentClosedForms) {
  EXPECT_NEAR(atom_gaussian_moment(0, 1.0), 2 * std::pow(kPi, 1.5), 1e-14);
  EXPECT_NEAR(atom_gaussian_moment(0, 1.0), 11.136655993663416, 1e-13);
  for (double a : {0.3, 1.0, 7.5})
    EXPECT_NEAR(atom_gaussian_moment(2, a), std::pow(kPi, 1.5) / std::pow(a, 1.5), 1e-13 * std::pow(a, -1.5));
  EXPECT_EQ(atom_gaussian_moment(-1, 2.0), 0.0);
}

TEST(AtomRadial, CoulombClosedFormsAndSymmetry) {
  const double c = 2 * std::pow(kPi, 2.5);
  for (double a : {0.2, 1.0, 3.7})
    for (double b : {0.05, 1.0, 11.0}) {
      const double j00 = c / (a * b * std::sqrt(a + b));
      EXPECT_NEAR(atom_gaussian_coulomb(0, 0, a, b), j00, 1e-13 * j00);
      const double j10 = c * (b / a + 1.5) / (a * b * std::pow(a + b, 1.5));
      EXPECT_NEAR(atom_gaussian_coulomb(1, 0, a, b), j10, 1e-13 * j10);
      EXPECT_NEAR(atom_solid_gaussian_coulomb(0, a, b), j00, 1e-13 * j00);
      for (int i = 0; i <= 10; ++i)
        for (int j = 0; j <= 10; ++j) {
          const double x = atom_gaussian_coulomb(i, j, a, b), y = atom_gaussian_coulomb(j, i, b, a);
          EXPECT_NEAR(x, y, 1e-12 * std::fabs(x)) << i << " " << j;
        }
    }
  EXPECT_EQ(atom_gaussian_coulomb(-1, 0, 1.0, 1.0), 0.0);
  EXPECT_EQ(atom_gaussian_coulomb(2, -1, 1.0, 1.0), 0.0);
}

TEST(AtomRadial, CoulombDerivativesMatchArbitraryPrecision) {
  // References: tools/atom_coulomb_reference.py (mpmath differentiation).
  for (const CoulombCase& k : kCoulombCases)
    EXPECT_NEAR(atom_gaussian_coulomb(k.i, k.j, k.a, k.b), k.value, 1e-12 * k.value)
        << k.i << " " << k.j << " " << k.a << " " << k.b;
}

// s, p and d shells with general contractions and distinct second to fourth
// coefficient columns (the relativistic builders read all four).
AtomBasis* mixed_record() {
  return test_atom_record({
      {0, {0.3, 1.7, 9.0}, {0.4, 0.7, 0.2}, {0.3, -0.2, 0.5}, {0.6, 0.1, -0.3}, {0.2, 0.9, 0.1}},
      {0, {0.3, 1.7}, {-0.5, 1.1}, {0.7, 0.4}, {0.2, 0.2}, {1.0, -0.6}},
      {1, {0.5, 2.2}, {0.8, 0.5}, {0.1, 0.9}, {0.4, -0.7}, {0.3, 0.3}},
      {1, {0.15}, {1.0}, {0.6}, {0.5}, {0.8}},
      {2, {0.8, 1.7}, {0.9, 0.3}, {0.2, 0.4}, {0.7, 0.1}, {-0.5, 0.6}},
  });
}

struct Blocks {
  std::vector<std::vector<double>> data;
  std::vector<double*> ptr;
  Blocks(const AtomBasis* b, bool rel, int per = 1) {
    const int n = rel ? 2 * b->lmax + 1 : b->lmax + 1;
    data.resize(n);
    for (int k = 0; k < n; ++k) {
      data[k].assign(per * atom_packed(b->l_count[rel ? (k + 1) / 2 : k]), 0.0);
      ptr.push_back(data[k].data());
    }
  }
  double at(int k, int t, int u) const { return data[k][atom_packed(t) + u]; }
};

// Checks block l (or spin-orbit block k of l) element by element against
// the quadrature of f(t, u, r), each f already multiplied by the volume
// element's missing factors.
template <class F>
void expect_block(const Blocks& blk, int k, const AtomBasis* b, int l, F f, double tol) {
  for (int t = 0; t < b->l_count[l]; ++t)
    for (int u = 0; u <= t; ++u) {
      const double ref = test_radial_integral([&](double r) { return f(t, u, r); });
      EXPECT_NEAR(blk.at(k, t, u), ref, tol * (1 + std::fabs(ref))) << "block " << k << " (" << t << "," << u << ")";
    }
}

TEST(AtomRadial, NonRelativisticBuildersMatchQuadrature) {
  test_runtime_init();
  AtomBasis* b = mixed_record();
  const double Z = 7.0, zeta = 2.5;
  const double alpha[2] = {3.0, 0.4}, w[2] = {1.3, 0.21};
  Blocks S(b, false), T(b, false), V(b, false), G(b, false), Vs(b, false);
  atom_overlap_blocks(S.ptr.data(), b);
  atom_kinetic_blocks(T.ptr.data(), b);
  atom_nuclear_blocks(V.ptr.data(), b, Z, 0.0);
  atom_nuclear_blocks(G.ptr.data(), b, Z, zeta);
  atom_screening_blocks(Vs.ptr.data(), b, 2, alpha, w);
  for (int l = 0; l <= b->lmax; ++l) {
    auto R = [&](int t, double r, double* d = nullptr) { return test_radial(b, b->c1, l, t, r, d); };
    expect_block(S, l, b, l, [&](int t, int u, double r) { return R(t, r) * R(u, r); }, 1e-10);
    expect_block(T, l, b, l, [&](int t, int u, double r) {
      double dt, du;
      const double vt = R(t, r, &dt), vu = R(u, r, &du);
      return 0.5 * (dt * du + l * (l + 1) * vt * vu / (r * r));
    }, 1e-9);
    expect_block(V, l, b, l, [&](int t, int u, double r) { return -Z / r * R(t, r) * R(u, r); }, 1e-9);
    // A Gaussian nuclear charge Z (zeta/pi)^(3/2) exp(-zeta r^2) has the
    // potential -Z erf(sqrt(zeta) r)/r.
    expect_block(G, l, b, l, [&](int t, int u, double r) {
      return -Z * std::erf(std::sqrt(zeta) * r) / r * R(t, r) * R(u, r);
    }, 1e-9);
    expect_block(Vs, l, b, l, [&](int t, int u, double r) {
      double v = 0.0;
      for (int k = 0; k < 2; ++k) v += w[k] * std::pow(kPi / alpha[k], 1.5) * std::erf(std::sqrt(alpha[k]) * r) / r;
      return v * R(t, r) * R(u, r);
    }, 1e-9);
  }
  // The screening builders add to what they are given.
  atom_screening_blocks(Vs.ptr.data(), b, 2, alpha, w);
  Blocks once(b, false);
  atom_screening_blocks(once.ptr.data(), b, 2, alpha, w);
  for (int l = 0; l <= b->lmax; ++l)
    for (size_t i = 0; i < once.data[l].size(); ++i) EXPECT_NEAR(Vs.data[l][i], 2 * once.data[l][i], 1e-13);
  mem_free(b);
}

// Small-component radial functions of the two spin-orbit blocks of l
// (sigma.p acting on r^l e, the factor -i dropped): j = l + 1/2:
// f' - (l/r) f; j = l - 1/2: f' + ((l+1)/r) f. A quarter of their products
// is what the builders use.
double small_radial(const AtomBasis* b, const double* M, int l, int t, double r, bool up) {
  double d;
  const double v = test_radial(b, M, l, t, r, &d);
  return up ? d - l * v / r : d + (l + 1) * v / r;
}

TEST(AtomRadial, RelativisticBuildersMatchQuadrature) {
  test_runtime_init();
  AtomBasis* b = mixed_record();
  const double Z = 5.0;
  Blocks Vr(b, true), Sr(b, true), Vsr(b, false), Ssr(b, false), Ssr_nonrel(b, false);
  atom_nuclear_blocks_rel(Vr.ptr.data(), b, Z, 0.0);
  atom_overlap_blocks_rel(Sr.ptr.data(), b);
  atom_nuclear_blocks_sr(Vsr.ptr.data(), b, Z, 0.0);
  atom_overlap_blocks_sr(Ssr.ptr.data(), b);
  for (int l = 0; l <= b->lmax; ++l) {
    // j = l + 1/2 block (block 0 for l = 0) with the third and fourth
    // columns, j = l - 1/2 with the first and second.
    const int kup = l == 0 ? 0 : 2 * l;
    const double* Lu = l == 0 ? b->c1 : b->c3;
    const double* Su = l == 0 ? b->c2 : b->c4;
    auto nuc = [&](const double* L, const double* Sm, bool up) {
      return [=](int t, int u, double r) {
        return -Z / r * (test_radial(b, L, l, t, r) * test_radial(b, L, l, u, r) +
                         0.25 * small_radial(b, Sm, l, t, r, up) * small_radial(b, Sm, l, u, r, up));
      };
    };
    auto ovl = [&](const double* L, const double* Sm, bool up) {
      return [=](int t, int u, double r) {
        return test_radial(b, L, l, t, r) * test_radial(b, L, l, u, r) +
               0.25 * small_radial(b, Sm, l, t, r, up) * small_radial(b, Sm, l, u, r, up);
      };
    };
    expect_block(Vr, kup, b, l, nuc(Lu, Su, true), 1e-9);
    expect_block(Sr, kup, b, l, ovl(Lu, Su, true), 1e-9);
    if (l > 0) {
      expect_block(Vr, 2 * l - 1, b, l, nuc(b->c1, b->c2, false), 1e-9);
      expect_block(Sr, 2 * l - 1, b, l, ovl(b->c1, b->c2, false), 1e-9);
    }
    // Scalar-relativistic small part: the (2j+1)-weighted average of the two
    // j blocks, (l+1)/(2l+1) of j = l + 1/2 and l/(2l+1) of j = l - 1/2.
    const double wu = (l + 1.0) / (2 * l + 1), wd = l / (2.0 * l + 1);
    expect_block(Vsr, l, b, l, [&](int t, int u, double r) {
      const double small = wu * small_radial(b, b->c2, l, t, r, true) * small_radial(b, b->c2, l, u, r, true) +
                           wd * small_radial(b, b->c2, l, t, r, false) * small_radial(b, b->c2, l, u, r, false);
      return -Z / r * (test_radial(b, b->c1, l, t, r) * test_radial(b, b->c1, l, u, r) + 0.25 * small);
    }, 1e-9);
    // The overlap's l-dependent small terms cancel: both j blocks and the
    // scalar form share LL g(2l+2) + SS a_p a_q g(2l+4).
    expect_block(Ssr, l, b, l, ovl(b->c1, b->c2, true), 1e-9);
    if (l > 0) expect_block(Ssr, l, b, l, ovl(b->c1, b->c2, false), 1e-9);
  }
  mem_free(b);
}

TEST(AtomRadial, RelativisticKineticIsTheCoupledKineticForm) {
  // c (T(c1, c2) + T(c2, c1)) - c^2 T(c2, c2), T(A, B)_tu the kinetic
  // integral of the contraction t of A with the contraction u of B.
  test_runtime_init();
  AtomBasis* b = mixed_record();
  const double c = kLightSpeedModelAu;
  Blocks Tsr(b, false), Trel(b, true);
  atom_kinetic_blocks_sr(Tsr.ptr.data(), b);
  atom_kinetic_blocks_rel(Trel.ptr.data(), b);
  for (int l = 0; l <= b->lmax; ++l) {
    auto kin = [&](const double* A, const double* B, int t, int u, double r) {
      double da, db;
      const double va = test_radial(b, A, l, t, r, &da), vb = test_radial(b, B, l, u, r, &db);
      return 0.5 * (da * db + l * (l + 1) * va * vb / (r * r));
    };
    auto form = [&](const double* L, const double* Sm) {
      return [=](int t, int u, double r) {
        return c * (kin(L, Sm, t, u, r) + kin(Sm, L, t, u, r)) - c * c * kin(Sm, Sm, t, u, r);
      };
    };
    expect_block(Tsr, l, b, l, form(b->c1, b->c2), 1e-9);
    expect_block(Trel, l == 0 ? 0 : 2 * l - 1, b, l, form(b->c1, b->c2), 1e-9);
    if (l > 0) expect_block(Trel, 2 * l, b, l, form(b->c3, b->c4), 1e-9);
  }
  mem_free(b);
}

TEST(AtomRadial, CoulombBlocksOfFittingFunctionsAndPairs) {
  test_runtime_init();
  AtomBasis* b = mixed_record();
  AtomBasis* fit = test_atom_record({{0, {0.6, 4.0}, {1.0, 0.5}}, {0, {0.2}, {0.7}}, {1, {1.0}, {1.0}}});
  const int nfs = atom_s_count(fit);
  ASSERT_EQ(nfs, 2);
  // Potential of fitting function f: sum_m d_mf (pi/b_m)^(3/2) erf(sqrt(b_m) r)/r.
  auto fit_potential = [&](int f, double r) {
    double v = 0.0;
    for (int m = 0; m < fit->E; ++m) {
      const double d = fit->c1[m * fit->S + f];
      v += d * std::pow(kPi / fit->exps[m], 1.5) * std::erf(std::sqrt(fit->exps[m]) * r) / r;
    }
    return v;
  };
  Blocks B3(b, false, nfs);
  atom_coulomb3_blocks(B3.ptr.data(), b, fit);
  for (int l = 0; l <= b->lmax; ++l)
    for (int f = 0; f < nfs; ++f)
      for (int t = 0; t < b->l_count[l]; ++t)
        for (int u = 0; u <= t; ++u) {
          const double ref = test_radial_integral([&](double r) {
            return fit_potential(f, r) * test_radial(b, b->c1, l, t, r) * test_radial(b, b->c1, l, u, r);
          });
          EXPECT_NEAR(B3.data[l][f * atom_packed(b->l_count[l]) + atom_packed(t) + u], ref, 1e-9 * (1 + std::fabs(ref)));
        }
  std::vector<double> A(atom_packed(nfs));
  atom_fit_metric(A.data(), fit);
  for (int f = 0; f < nfs; ++f)
    for (int g = 0; g <= f; ++g) {
      const double ref = test_radial_integral([&](double r) {
        double rho = 0.0;
        for (int m = 0; m < fit->E; ++m) rho += fit->c1[m * fit->S + g] * std::exp(-fit->exps[m] * r * r);
        return fit_potential(f, r) * rho;
      });
      EXPECT_NEAR(A[atom_packed(f) + g], ref, 1e-9 * ref);
    }

  // Four-index blocks: (tu|t'u') of the spherical pair densities R_t R_u of
  // l and R_t' R_u' of l'. The reference potential of a radial density rho
  // is 4 pi [(1/r) int_0^r rho s^2 ds + int_r^inf rho s ds], accumulated on
  // the Simpson grid of the quadrature.
  std::vector<double*> b4;
  std::vector<std::vector<double>> b4data;
  for (int l = 0; l <= b->lmax; ++l)
    for (int l2 = 0; l2 <= l; ++l2) {
      b4data.emplace_back(atom_packed(b->l_count[l]) * atom_packed(b->l_count[l2]));
    }
  for (auto& v : b4data) b4.push_back(v.data());
  atom_coulomb4_blocks(b4.data(), b);
  const int n = 24000;
  const double rmax = 16.0, h = rmax / n;
  for (int l = 0; l <= b->lmax; ++l)
    for (int l2 = 0; l2 <= l; ++l2) {
      const int n2 = atom_packed(b->l_count[l2]);
      for (int t2 = 0; t2 < b->l_count[l2]; ++t2)
        for (int u2 = 0; u2 <= t2; ++u2) {
          // Potential of R_t2 R_u2 (l2) on the grid, by the trapezoid rule on
          // a grid fine enough for 1e-8.
          std::vector<double> rho(n + 1), inner(n + 1), outer(n + 1);
          for (int i = 0; i <= n; ++i) {
            const double r = i * h;
            rho[i] = i == 0 ? (l2 == 0 ? test_radial(b, b->c1, 0, t2, 0.0) * test_radial(b, b->c1, 0, u2, 0.0) : 0.0)
                            : test_radial(b, b->c1, l2, t2, r) * test_radial(b, b->c1, l2, u2, r);
          }
          for (int i = 1; i <= n; ++i) {
            const double r0 = (i - 1) * h, r1 = i * h;
            inner[i] = inner[i - 1] + 0.5 * h * (rho[i - 1] * r0 * r0 + rho[i] * r1 * r1);
          }
          for (int i = n - 1; i >= 0; --i) {
            const double r0 = i * h, r1 = (i + 1) * h;
            outer[i] = outer[i + 1] + 0.5 * h * (rho[i] * r0 + rho[i + 1] * r1);
          }
          for (int t = 0; t < b->l_count[l]; ++t)
            for (int u = 0; u <= t; ++u) {
              double ref = 0.0;
              for (int i = 1; i <= n; ++i) {
                const double r = i * h, wgt = i == n ? 0.5 : 1.0;
                const double pot = 4 * kPi * (inner[i] / r + outer[i]);
                ref += wgt * h * pot * test_radial(b, b->c1, l, t, r) * test_radial(b, b->c1, l, u, r) * r * r;
              }
              ref *= 4 * kPi;
              const double got = b4[atom_packed(l) + l2][(atom_packed(t) + u) * n2 + atom_packed(t2) + u2];
              EXPECT_NEAR(got, ref, 1e-6 * (1 + std::fabs(ref))) << l << " " << l2;
            }
        }
    }
  mem_free(b);
}

TEST(AtomRadial, PointValuesAndDerivatives) {
  test_runtime_init();
  AtomBasis* b = mixed_record();
  std::vector<std::vector<double>> v(b->lmax + 1), d(b->lmax + 1);
  std::vector<double*> vp, dp;
  for (int l = 0; l <= b->lmax; ++l) {
    v[l].resize(b->l_count[l]);
    d[l].resize(b->l_count[l]);
    vp.push_back(v[l].data());
    dp.push_back(d[l].data());
  }
  for (double r : {0.05, 0.7, 2.3}) {
    atom_radial_values_d1(vp.data(), dp.data(), b, r);
    for (int l = 0; l <= b->lmax; ++l)
      for (int t = 0; t < b->l_count[l]; ++t) {
        double dref;
        const double ref = test_radial(b, b->c1, l, t, r, &dref);
        EXPECT_NEAR(v[l][t], ref, 1e-14);
        EXPECT_NEAR(d[l][t], dref, 1e-13);
        // Central difference of the values.
        const double hh = 1e-5;
        std::vector<double*> tmp(vp);
        std::vector<std::vector<double>> vv(b->lmax + 1);
        for (int k = 0; k <= b->lmax; ++k) {
          vv[k].resize(b->l_count[k]);
          tmp[k] = vv[k].data();
        }
        atom_radial_values(tmp.data(), b, r + hh);
        const double up = vv[l][t];
        atom_radial_values(tmp.data(), b, r - hh);
        EXPECT_NEAR(d[l][t], (up - vv[l][t]) / (2 * hh), 1e-8);
      }
    std::vector<double> sv(b->l_count[0]), sd(b->l_count[0]);
    atom_s_values_d1(sv.data(), sd.data(), b, r);
    for (int t = 0; t < b->l_count[0]; ++t) {
      EXPECT_EQ(sv[t], v[0][t]) << sv[t] - v[0][t];
      EXPECT_EQ(sd[t], d[0][t]);
    }
  }
  // A primitive with a r^2 > 40 contributes exactly nothing: at r = 2.2 only
  // the exponent 9.0 (9 r^2 = 43.56) is left out of the first s function.
  const double r = 2.2;
  atom_radial_values(vp.data(), b, r);
  double ref = 0.0;
  for (int p = 0; p < b->E; ++p)
    if (b->exps[p] * r * r <= 40.0) ref += b->c1[p * b->S] * std::exp(-b->exps[p] * r * r);
  EXPECT_EQ(v[0][0], ref);
  mem_free(b);
}

}  // namespace
