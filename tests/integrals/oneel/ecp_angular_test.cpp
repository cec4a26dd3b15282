// Projections of basis functions onto the channel harmonics of an ECP
// centre: the radial factors against their power series, the projection
// tables against a direct quadrature over the sphere, their derivatives
// against central differences, and the one-centre closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/sph.hpp"
#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/mem.hpp"

namespace {

// (-2 d/dx)^j of G0(x) = exp(-x - b^2) sinh(2b sqrt x) / (2b sqrt x)
// = exp(-b^2) exp(-x) sum_k q_k x^k, q_k = (4 b^2)^k / (2k+1)!, in long
// double from the power series (Leibniz over exp(-x) and the series).
long double radial_reference(long double x, long double b, int j) {
  const int K = 120;
  std::vector<long double> q(K);
  q[0] = 1.0L;
  for (int k = 1; k < K; ++k) q[k] = q[k - 1] * 4.0L * b * b / ((2.0L * k) * (2.0L * k + 1.0L));
  long double sum = 0.0L, binom = 1.0L;
  for (int i = 0; i <= j; ++i) {
    // i-th derivative of the series at x.
    long double f = 0.0L;
    for (int k = i; k < K; ++k) {
      long double fall = 1.0L;
      for (int m = 0; m < i; ++m) fall *= (k - m);
      f += q[k] * fall * std::pow(x, static_cast<long double>(k - i));
    }
    sum += binom * (((j - i) % 2) ? -1.0L : 1.0L) * f;
    binom = binom * (j - i) / (i + 1);
  }
  return std::pow(-2.0L, static_cast<long double>(j)) * std::exp(-x - b * b) * sum;
}

TEST(EcpRadialFactors, MatchTheirPowerSeries) {
  test_runtime_init();
  const double cases[][2] = {{0.3, 0.4}, {1.7, 0.9}, {4.0, 2.5}, {0.05, 0.02}, {9.0, 3.1}, {2.0, 1e-5}};
  for (const auto& cs : cases) {
    const int n = 8;
    double out[41];
    ecp_radial_factors(cs[0], cs[1], out, n);
    for (int j = 0; j <= n; ++j) {
      const double ref = static_cast<double>(radial_reference(cs[0], cs[1], j));
      // Absolute and relative: the factors of high order lose digits to the
      // powers 1/a^(2j-k) of the sum.
      EXPECT_NEAR(out[j], ref, 1e-11 * std::fabs(ref) + 1e-13) << "x " << cs[0] << " y " << cs[1] << " j " << j;
    }
  }
  // Hermite polynomials: H_3(x) = 8x^3 - 12x; out[1] also for n = 0.
  double h[5] = {0, 0, 0, 0, 0};
  ecp_hermite_poly(h, 0, 0.5);
  EXPECT_EQ(h[0], 1.0);
  EXPECT_EQ(h[1], 1.0);
  ecp_hermite_poly(h, 4, 0.7);
  EXPECT_NEAR(h[3], 8 * 0.343 - 12 * 0.7, 1e-14);
  EXPECT_NEAR(h[4], 16 * 0.2401 - 48 * 0.49 + 12, 1e-13);
}

// Gauss-Legendre nodes and weights on [-1, 1] by Newton iteration.
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.resize(n);
  w.resize(n);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16) break;
    }
    x[i] = z;
    w[i] = 2 / ((1 - z * z) * dp * dp);
  }
}

// Real solid harmonics of degree l at v (sph.hpp coefficients).
std::vector<double> solid(int l, const double* v) {
  const int* const* lx;
  const int* const* ly;
  const int* const* lz;
  cart_exponent_tables(&lx, &ly, &lz, nullptr, nullptr);
  std::vector<double> cart(cart_count(l)), sph(2 * l + 1);
  for (int k = 0; k < cart_count(l); ++k)
    cart[k] = std::pow(v[0], lx[l][k]) * std::pow(v[1], ly[l][k]) * std::pow(v[2], lz[l][k]);
  sph_cart_transform(cart.data(), sph.data(), l, 0);
  return sph;
}

// Reference table of one atom by a product rule over the unit sphere
// (Gauss-Legendre in cos(theta), trapezoid in phi).
std::vector<double> projection_reference(const Basis* basis, int atom, const double* C, int Lproj,
                                         const std::vector<double>& radii) {
  const int nf = basis->atom_first[atom + 1] - basis->atom_first[atom], Lm = Lproj + 1;
  const int nrow = static_cast<int>(radii.size()) * Lm * Lm;
  std::vector<double> out(static_cast<size_t>(nrow) * nf, 0.0);
  std::vector<double> gx, gw;
  gauss_legendre(60, gx, gw);
  const int nphi = 120;
  const double* A = basis->xyz + 3 * atom;
  const ShellRecord* sh0 = basis->atom_shells[atom];
  const int nsh = basis->atom_first_shell[atom + 1] - basis->atom_first_shell[atom];
  for (size_t k = 0; k < radii.size(); ++k)
    for (int it = 0; it < 60; ++it)
      for (int ip = 0; ip < nphi; ++ip) {
        const double ct = gx[it], st = std::sqrt(1 - ct * ct), ph = 2 * M_PI * ip / nphi;
        const double w[3] = {st * std::cos(ph), st * std::sin(ph), ct};
        const double weight = gw[it] * (2 * M_PI / nphi) / (4 * M_PI);
        const double x[3] = {C[0] + radii[k] * w[0] - A[0], C[1] + radii[k] * w[1] - A[1],
                             C[2] + radii[k] * w[2] - A[2]};
        const double x2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        int f = 0;
        for (int s = 0; s < nsh; ++s) {
          const ShellRecord& sh = sh0[s];
          double radial = 0;
          for (int p = 0; p < sh.nprim; ++p) radial += sh.c1[p] * std::exp(-sh.exps[p] * x2);
          const std::vector<double> fs = solid(sh.l, x);
          for (int L = 0; L <= Lproj; ++L) {
            const std::vector<double> ys = solid(L, w);
            for (int mu = 0; mu < 2 * sh.l + 1; ++mu)
              for (int M = 0; M < 2 * L + 1; ++M)
                out[static_cast<size_t>(f + mu) * nrow + k * Lm * Lm + L * L + M] +=
                    weight * ys[M] * fs[mu] * radial;
          }
          f += 2 * sh.l + 1;
        }
      }
  return out;
}

// Atom 0 (the ECP centre) and atom 1 with shells s to g, two primitives each.
const char* kLibrary =
    "$basis\n"
    " 53 2\n  0 2\n 2.1 0.6\n 0.45 0.5\n  2 1\n 0.9 1.0\n"
    " 1 5\n  0 2\n 1.3 0.7\n 0.35 0.4\n  1 2\n 0.8 0.6\n 0.25 0.5\n  2 2\n 1.1 0.5\n 0.4 0.6\n"
    "  3 2\n 0.9 0.7\n 0.3 0.4\n  4 1\n 0.7 1.0\n$end\n";
const char* kMolecule = "$molecule units=bohr\n cartesian\n 53 0.1 -0.2 0.3\n 1 1.4 0.9 -1.1\n$end\n";

TEST(EcpAtomBlock, TwoCentreTablesMatchASphereQuadrature) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol;
  Basis* basis;
  oneel_read_system(kMolecule, "EAMol", "EABas", &mol, &basis, kLibrary);
  const double C[3] = {mol->xyz[0], mol->xyz[1], mol->xyz[2]};
  const std::vector<double> radii = {1e-4, 1e-3, 0.12, 0.5, 0.6, 1.3, 2.4};
  const int np = static_cast<int>(radii.size());
  const int Lproj = 3, nf = basis->atoms[1]->nfunc, nrow = np * 16;
  ASSERT_EQ(nf, 1 + 3 + 5 + 7 + 9);
  std::vector<double> tab(static_cast<size_t>(nrow) * nf * 10, -7.0);
  ecp_atom_block(basis, 1, C, Lproj, np, radii.data(), 0, tab.data());
  const std::vector<double> ref = projection_reference(basis, 1, C, Lproj, radii);
  // |A - C| = 2.2: the first four radii lie below a quarter of it and
  // take the expansion about C, the others the one about A. Either keeps the
  // error at the rounding of the function's own size, at every radius (the
  // expansion about A alone left 1e-16 (|A - C| / r)^L there, 1e-5 at
  // r = 1e-4 and L = 3).
  auto tol = [&](double ref_value) { return 1e-13 + 1e-10 * std::fabs(ref_value); };
  for (int mu = 0; mu < nf; ++mu)
    for (int i = 0; i < nrow; ++i) {
      const size_t at = static_cast<size_t>(mu) * nrow + i;
      EXPECT_NEAR(tab[at], ref[at], tol(ref[at])) << "function " << mu << " row " << i;
    }

  // First and second derivatives with respect to the basis atom against
  // central differences of the values (h = 1e-4: error ~ h^2 f''').
  const std::vector<double> values(tab.begin(), tab.begin() + static_cast<size_t>(nrow) * nf);
  ecp_atom_block(basis, 1, C, Lproj, np, radii.data(), 2, tab.data());
  for (int i = 0; i < nrow * nf; ++i) ASSERT_NEAR(tab[i], values[i], tol(values[i])) << i;
  const double h = 1e-4;
  std::vector<double> plus(tab.size()), minus(tab.size()), d1p(tab.size()), d1m(tab.size());
  const size_t comp = static_cast<size_t>(nrow) * nf;
  const int pair_index[3][3] = {{4, 5, 7}, {5, 6, 8}, {7, 8, 9}};  // xx xy yy xz yz zz
  for (int q = 0; q < 3; ++q) {
    const double x0 = mol->xyz[3 + q];
    mol->xyz[3 + q] = x0 + h;
    ecp_atom_block(basis, 1, C, Lproj, np, radii.data(), 1, d1p.data());
    mol->xyz[3 + q] = x0 - h;
    ecp_atom_block(basis, 1, C, Lproj, np, radii.data(), 1, d1m.data());
    mol->xyz[3 + q] = x0;
    for (size_t i = 0; i < comp; ++i) {
      const double fd = (d1p[i] - d1m[i]) / (2 * h);
      EXPECT_NEAR(tab[(1 + q) * comp + i], fd, 1e-8 + 1e-7 * std::fabs(fd)) << "d/dA" << q << " element " << i;
      for (int q2 = 0; q2 < 3; ++q2) {
        const double fd2 = (d1p[(1 + q2) * comp + i] - d1m[(1 + q2) * comp + i]) / (2 * h);
        EXPECT_NEAR(tab[pair_index[q][q2] * comp + i], fd2, 1e-7 + 1e-7 * std::fabs(fd2))
            << "d2/dA" << q << "dA" << q2 << " element " << i;
      }
    }
  }
  mem_free(mol);
  mem_free(mark);
}

// Radii below a quarter of |A - C| expand about C, the others about A: at
// the switch both must give the same values and the same first and second
// derivatives (the radii 1e-13 apart move the tables by about that much).
TEST(EcpAtomBlock, BothExpansionsMeetAtTheSwitch) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol;
  Basis* basis;
  oneel_read_system(kMolecule, "ESMol", "ESBas", &mol, &basis, kLibrary);
  const double* C = mol->xyz;
  const double* A = mol->xyz + 3;
  const double R = std::sqrt((A[0] - C[0]) * (A[0] - C[0]) + (A[1] - C[1]) * (A[1] - C[1]) +
                             (A[2] - C[2]) * (A[2] - C[2]));
  const double radii[2] = {0.25 * R * (1 - 1e-13), 0.25 * R * (1 + 1e-13)};
  const int Lproj = 3, nf = basis->atoms[1]->nfunc, nrow = 16;
  std::vector<double> below(static_cast<size_t>(nrow) * nf * 10), above(below.size());
  ecp_atom_block(basis, 1, C, Lproj, 1, radii, 2, below.data());
  ecp_atom_block(basis, 1, C, Lproj, 1, radii + 1, 2, above.data());
  for (size_t i = 0; i < below.size(); ++i)
    EXPECT_NEAR(below[i], above[i], 1e-12 + 1e-11 * std::fabs(above[i]))
        << "component " << i / (static_cast<size_t>(nrow) * nf) << " element " << i % (static_cast<size_t>(nrow) * nf);
  mem_free(mol);
  mem_free(mark);
}

TEST(EcpAtomBlock, OneCentreTablesAreTheClosedForm) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  Molecule* mol;
  Basis* basis;
  oneel_read_system(kMolecule, "EOMol", "EOBas", &mol, &basis, kLibrary);
  const std::vector<double> radii = {0.05, 0.7, 2.0};
  const int Lproj = 3, nrow = 3 * 16;
  // The s and d shells of atom 0 about its own position: only the channel of
  // the shell's own degree, the diagonal harmonic, the radial function
  // sum_p c_p r^l exp(-alpha_p r^2) (the solid harmonics are orthonormal on
  // the sphere).
  for (int at = 0; at < 2; ++at) {
    const double* C = basis->xyz + 3 * at;
    const int nf = basis->atoms[at]->nfunc;
    std::vector<double> tab(static_cast<size_t>(nrow) * nf * 4, 5.0);
    ecp_atom_block(basis, at, C, Lproj, 3, radii.data(), 1, tab.data());
    const ShellRecord* sh0 = basis->atom_shells[at];
    const int nsh = basis->atom_first_shell[at + 1] - basis->atom_first_shell[at];
    int f = 0;
    for (int s = 0; s < nsh; ++s) {
      const ShellRecord& sh = sh0[s];
      for (int k = 0; k < 3; ++k) {
        double radial = 0;
        for (int p = 0; p < sh.nprim; ++p)
          radial += sh.c1[p] * std::pow(radii[k], sh.l) * std::exp(-sh.exps[p] * radii[k] * radii[k]);
        for (int mu = 0; mu < 2 * sh.l + 1; ++mu)
          for (int L = 0; L <= Lproj; ++L)
            for (int M = 0; M < 2 * L + 1; ++M) {
              const double want = (L == sh.l && M == mu) ? radial : 0.0;
              EXPECT_NEAR(tab[static_cast<size_t>(f + mu) * nrow + k * 16 + L * L + M], want, 1e-14)
                  << "atom " << at << " shell " << s << " L " << L << " M " << M;
            }
      }
      f += 2 * sh.l + 1;
    }
    // No derivative components on the centre itself.
    for (size_t i = static_cast<size_t>(nrow) * nf; i < tab.size(); ++i) ASSERT_EQ(tab[i], 0.0) << i;
  }
  mem_free(mol);
  mem_free(mark);
}

}  // namespace
