// Direct Coulomb matrices against a plain contraction of the reference
// integrals, and the Coulomb gradient against central differences.
#include "integrals/twoel/coulomb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrals/twoel/common.hpp"
#include "twoel_fixture.hpp"

namespace {

// Checks the direct Coulomb drivers in two ways: their J against a brute-force contraction of a
// reference supermatrix, and their gradient against energy differences computed from J itself.
// Densities and J are packed lower triangles, row by row, and several densities lie one after
// another. Every process makes the driver calls, but only the master passes a density and checks
// results, so the calls must stay outside the msg_master branches.
std::vector<double> packed_density(int n, int seed) {
  std::vector<double> D;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) D.push_back(test_density(i + seed, j + seed));
  return D;
}

// J(D) packed from the reference supermatrix.
std::vector<double> reference_J(const Basis* b, const std::vector<double>& X, const double* D) {
  const int n = b->nfunc;
  std::vector<double> J;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      // k and l run over the full square, so an off-diagonal element of the packed D enters twice,
      // as (k,l) and (l,k), and needs no factor of 2.
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) s += X[test_super_index(i, j, k, l)] * D[int2e_pair_index(k, l)];
      J.push_back(s);
    }
  return J;
}

TEST(DirectCoulomb, BothDriversGiveJOfEveryDensityOnTopOfWhatJHeld) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  const Basis* b = s.basis;
  const int n = b->nfunc;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  std::vector<double> D = packed_density(n, 0), D1 = packed_density(n, 6);
  D.insert(D.end(), D1.begin(), D1.end());
  std::vector<double> X;
  if (msg_master) X = test_reference_supermatrix(b);
  for (int driver = 0; driver < 2; ++driver) {
    // Starting from 1 rather than 0 shows that a driver adds to J: an overwrite would miss the
    // expected 1 + ref by 1.
    std::vector<double> J(2 * P, 1.0);
    if (driver == 0) {
      int2e_coulomb_matrix_direct(b, J.data(), msg_master ? D.data() : nullptr, 2, 1e-15);
    } else {
      int2e_coulomb_integrals_direct(b, J.data(), msg_master ? D.data() : nullptr, 2, 1e-15);
    }
    // X is filled on the master only, so the other processes must leave before reference_J indexes
    // it.
    if (!msg_master) continue;
    for (int t = 0; t < 2; ++t) {
      const std::vector<double> ref = reference_J(b, X, D.data() + t * P);
      for (int64_t e = 0; e < P; ++e) ASSERT_NEAR(J[t * P + e], 1.0 + ref[e], 1e-11) << driver << " " << t << " " << e;
    }
  }
  // The second density alone gives the same J as with the first.
  std::vector<double> J1(P, 0.0), J2(2 * P, 0.0);
  int2e_coulomb_matrix_direct(b, J1.data(), msg_master ? D1.data() : nullptr, 1, 1e-15);
  int2e_coulomb_matrix_direct(b, J2.data(), msg_master ? D.data() : nullptr, 2, 1e-15);
  if (msg_master) {
    for (int64_t e = 0; e < P; ++e) ASSERT_NEAR(J1[e], J2[P + e], 1e-13);
  }
}

// E(x) = 1/2 D . J(D) at displaced geometries (the basis moves with the
// molecule's coordinates), central differences with h = 1e-4 bohr.
TEST(DirectCoulomb, GradientMatchesCentralDifferences) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  Basis* b = s.basis;
  const int n = b->nfunc, Nat = b->N;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const std::vector<double> D = packed_density(n, 2);
  auto energy = [&]() {
    std::vector<double> J(P, 0.0);
    int2e_coulomb_matrix_direct(b, J.data(), msg_master ? D.data() : nullptr, 1, 1e-16);
    double e = 0;
    // Half the full double sum, folded onto the triangle: an off-diagonal pair counts 2 x 0.5 = 1,
    // a diagonal element 0.5.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) e += (i == j ? 0.5 : 1.0) * D[int2e_pair_index(i, j)] * J[int2e_pair_index(i, j)];
    double all = e;
    msg_op(&all, 1, MSG_DOUBLE, 0, 'b');
    return all;
  };
  std::vector<double> G(3 * Nat, 0.5);
  int2e_coulomb_gradient_direct(b, msg_master ? D.data() : nullptr, G.data(), 1e-16);
  double* xyz = s.mol->xyz;
  const double h = 1e-4;
  double sum[3] = {0, 0, 0};
  for (int q = 0; q < 3 * Nat; ++q) {
    const double x0 = xyz[q];
    xyz[q] = x0 + h;
    const double ep = energy();
    xyz[q] = x0 - h;
    const double em = energy();
    // Restoring the saved value, not adding h back, leaves no rounding drift in the geometry for
    // the next coordinate.
    xyz[q] = x0;
    if (msg_master) {
      EXPECT_NEAR(G[q] - 0.5, (ep - em) / (2 * h), 2e-7) << q;
    }
    // Coordinates run x, y, z atom by atom, so q % 3 is the direction: q = 4 is y of the second
    // atom.
    sum[q % 3] += G[q] - 0.5;
  }
  // Translational invariance.
  if (msg_master) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], 0.0, 1e-10);
  }
}

// With a single centre, moving the atom moves all its functions along, so the energy cannot depend
// on position and each component must vanish.
TEST(DirectCoulomb, AnIsolatedAtomFeelsNoForce) {
  TestSystem s = test_system("$molecule units=bohr\n cartesian\n set=cc-pvdz\n 8 0.1 0.2 0.3\n$end\n");
  const int n = s.basis->nfunc;
  const std::vector<double> D = packed_density(n, 1);
  std::vector<double> G(3, 0.0);
  int2e_coulomb_gradient_direct(s.basis, msg_master ? D.data() : nullptr, G.data(), 1e-16);
  if (msg_master) {
    for (double g : G) EXPECT_NEAR(g, 0.0, 1e-12);
  }
}

}  // namespace
