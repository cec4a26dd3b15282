// Potential, nuclear-potential and nuclear-energy kernels: s-type closed
// forms for point and Gaussian charges, point derivatives against finite
// differences, restored flips, clear semantics, empty lists, arena top and
// the degree checks.
#include "integrals/engine/potential.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "pair_fixture.hpp"
#include "runtime/mem.hpp"
#include "support/test_support.hpp"

namespace {

const double kA[3] = {0.21, -0.13, 0.47};
const double kB[3] = {-0.64, 0.52, 0.08};
const double kC[3] = {0.35, 0.77, -0.41};

// One s primitive on each atom, unit coefficients.
struct SPair {
  AtomBasis* a;
  AtomBasis* b;
  double alpha = 0.9, beta = 1.6;
  SPair() {
    a = test_atom_basis({{0, {alpha}, {1.0}}});
    b = test_atom_basis({{0, {beta}, {1.0}}});
  }
};

// Closed forms for the s-s product of exponents a at A and b at B:
// overlap (pi/p)^(3/2) exp(-mu R^2); attraction of a point charge at C
// -2 pi/p exp(-mu R^2) F_0(p |P - C|^2); of a normalised Gaussian charge
// of exponent z: the same with p replaced by nu = p z / (p + z) in F_0 and a
// factor sqrt(nu / p).
double s_attraction(double a, double b, const double* C, double zeta) {
  const double p = a + b, mu = a * b / p;
  double R2 = 0, PC2 = 0;
  for (int d = 0; d < 3; ++d) {
    R2 += (kA[d] - kB[d]) * (kA[d] - kB[d]);
    const double P = (a * kA[d] + b * kB[d]) / p;
    PC2 += (P - C[d]) * (P - C[d]);
  }
  const double nu = zeta == 0.0 ? p : p * zeta / (p + zeta);
  return -2.0 * M_PI / p * std::exp(-mu * R2) * std::sqrt(nu / p) * test_f0(nu * PC2);
}

class PotentialTest : public ::testing::Test {
 protected:
  void SetUp() override { test_runtime_init(); }
};

TEST_F(PotentialTest, STypeClosedForms) {
  SPair s;
  const double D = 1.0;
  const int64_t top = mem_left();
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, kA, kB, s.a, s.b, 0.0, 0, 3, 0);
  ASSERT_EQ(n, 1);
  prim_pair_expand_density(list, n, nullptr, kA, kB, s.a, s.b, &D, 1);
  // Mixed exponents: a 0 in the array is a point charge beside Gaussian ones.
  const double centres[9] = {kC[0], kC[1], kC[2], kA[0], kA[1], kA[2], kC[0], kC[1], kC[2]};
  const double zetas[3] = {0.0, 0.0, 2.3}, charges[3] = {1.0, 0.5, 2.0};
  herm_nuclear_potential(list, centres, zetas, charges, n, 3, 1);
  const double* v = list[0].buffer2;  // one-buffer list: buffer 2 is buffer 1, 3 blocks of degree 0
  // Contracting with unit s coefficients, block k [0] is the attraction itself.
  for (int k = 0; k < 3; ++k) {
    const double ref = charges[k] * s_attraction(s.alpha, s.beta, centres + 3 * k, zetas[k]);
    EXPECT_NEAR(v[k], ref, 1e-13 * std::fabs(ref)) << k;
  }
  mem_free(list);
  EXPECT_EQ(mem_left(), top);
}

// The attraction through expansion, potential and energy kernels against the closed form.
TEST_F(PotentialTest, EnergyAndPotentialAgreeWithClosedForm) {
  SPair s;
  const double D = 1.0;
  for (double zeta : {0.0, 2.3}) {
    PrimitiveRecord* list = nullptr;
    int32_t n = 0;
    prim_pair_list(&list, &n, kA, kB, s.a, s.b, 0.0, 0, 1, 0);
    prim_pair_expand_density(list, n, nullptr, kA, kB, s.a, s.b, &D, 1);
    const double ref = s_attraction(s.alpha, s.beta, kC, zeta);
    double e = 7.0;
    herm_nuclear_energy(list, n, kC, 1, &e, zeta, -1.0);  // charge -1: the attraction itself
    EXPECT_NEAR(e, ref, 1e-13 * std::fabs(ref)) << zeta;
    double pot = 0.0;
    herm_potential_at_points(&pot, kC, zeta == 0.0 ? nullptr : &zeta, list, n, 1, 0);
    EXPECT_NEAR(-pot, ref, 1e-13 * std::fabs(ref)) << zeta;
    mem_free(list);
  }
}

TEST_F(PotentialTest, PointDerivativesMatchFiniteDifferences) {
  // p and d functions on A, s and p on B: records of degree up to 3.
  AtomBasis* ba = test_atom_basis({{1, {0.8}, {1.0}}, {2, {1.2}, {0.7}}});
  AtomBasis* bb = test_atom_basis({{0, {0.6}, {1.0}}, {1, {0.6}, {0.5}}});
  const int nA = ba->nfunc, nB = bb->nfunc;
  const auto D = test_random(nA * nB, 11);
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, kA, kB, ba, bb, 0.0, 0, 1, 0);
  prim_pair_expand_density(list, n, nullptr, kA, kB, ba, bb, D.data(), 1);
  const double zeta[2] = {0.0, 3.1};
  const double pts[6] = {kC[0], kC[1], kC[2], 0.4, -0.9, 0.2};
  const int N2 = herm_count(2);
  std::vector<double> v(2 * N2, 0.0);
  herm_potential_at_points(v.data(), pts, zeta, list, n, 2, 2);
  // Degree-1 entries (x, y, z) are the first derivatives with respect to the
  // point, degree-2 entries (xx, yy, zz, xy, xz, yz) the second ones: central
  // differences (h = 1e-4) of the degree-1 values.
  const double h = 1e-4;
  const int second[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
  for (int k = 0; k < 2; ++k)
    for (int d = 0; d < 3; ++d) {
      double pp[3] = {pts[3 * k], pts[3 * k + 1], pts[3 * k + 2]}, pm[3] = {pp[0], pp[1], pp[2]};
      pp[d] += h;
      pm[d] -= h;
      double vp[4] = {0, 0, 0, 0}, vm[4] = {0, 0, 0, 0};
      herm_potential_at_points(vp, pp, zeta + k, list, n, 1, 1);
      herm_potential_at_points(vm, pm, zeta + k, list, n, 1, 1);
      EXPECT_NEAR(v[k * N2 + 1 + d], (vp[0] - vm[0]) / (2 * h), 1e-7) << k << d;
      for (int e = 0; e < 3; ++e)
        EXPECT_NEAR(v[k * N2 + second[d][e]], (vp[1 + e] - vm[1 + e]) / (2 * h), 1e-7) << k << d << e;
    }
  mem_free(list);
  mem_free(ba);
}

TEST_F(PotentialTest, FlipsRestoredClearAndEmptyLists) {
  SPair s;
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, kA, kB, s.a, s.b, 0.0, 2, 1, 0);  // zero density of degree 2
  // A zero density adds +0 to every entry: the output must come back bit for
  // bit, its odd entries flipped twice.
  auto out = test_random(2 * herm_count(3), 12);
  const auto before = out;
  const double pts[6] = {0.1, 0.2, 0.3, -0.4, 0.5, 0.6};
  const int64_t top = mem_left();
  herm_potential_at_points(out.data(), pts, nullptr, list, n, 2, 3);
  EXPECT_EQ(mem_left(), top);
  EXPECT_EQ(std::memcmp(out.data(), before.data(), out.size() * sizeof(double)), 0);
  // Empty list: nothing written or allocated; the energy is zeroed.
  herm_potential_at_points(out.data(), pts, nullptr, nullptr, 0, 2, 3);
  EXPECT_EQ(std::memcmp(out.data(), before.data(), out.size() * sizeof(double)), 0);
  double e[2] = {3.0, 4.0};
  herm_nuclear_energy(nullptr, 0, pts, 2, e, 0.0, 1.0);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(e[1], 0.0);
  herm_nuclear_potential(nullptr, pts, e, e, 0, 1, 1);
  EXPECT_EQ(mem_left(), top);
  // clear = 0 twice adds twice; clear set overwrites.
  const double z = 0.0, q = 1.5;
  herm_nuclear_potential(list, kC, &z, &q, n, 1, 1);
  const std::vector<double> once(list[0].buffer2, list[0].buffer2 + herm_count(2));
  herm_nuclear_potential(list, kC, &z, &q, n, 1, 0);
  for (int k = 0; k < herm_count(2); ++k) EXPECT_EQ(list[0].buffer2[k], 2 * once[k]);
  herm_nuclear_potential(list, kC, &z, &q, n, 1, 1);
  for (int k = 0; k < herm_count(2); ++k) EXPECT_EQ(list[0].buffer2[k], once[k]);
  // Charge 0 gives zeros.
  herm_nuclear_energy(list, n, kC, 1, e, 0.0, 0.0);
  EXPECT_EQ(e[0], 0.0);
  mem_free(list);
}

TEST_F(PotentialTest, DegreesBeyondTheTablesEndTheRun) {
  SPair s;
  PrimitiveRecord* list = nullptr;
  int32_t n = 0;
  prim_pair_list(&list, &n, kA, kB, s.a, s.b, 0.0, 22, 1, 0);
  std::vector<double> out(herm_count(22), 0.0);
  EXPECT_FATAL(herm_potential_at_points(out.data(), kC, nullptr, list, n, 1, 19), "herm_potential_at_points.*40");
  EXPECT_FATAL(herm_potential_at_points(out.data(), kC, nullptr, list, n, -1, 0), "herm_potential_at_points");
  list[0].degree = 23;
  double e = 0.0;
  EXPECT_FATAL(herm_nuclear_energy(list, n, kC, 1, &e, 0.0, 1.0), "herm_nuclear_energy.*22");
  mem_free(list);
}

}  // namespace
