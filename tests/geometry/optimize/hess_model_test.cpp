// Model Cartesian Hessian: one atom, the closed form of a diatomic, the
// cut-off, linear-bend terms of a straight triatomic, and the invariances of
// a general molecule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../ic_test_util.hpp"
#include "geometry/intcoord/ic_model.hpp"
#include "geometry/optimize/optimize.hpp"

namespace {

using ict::Molecule;

std::vector<double> model(const Molecule& mol) {
  std::vector<double> H(size_t(mol.n()) * (mol.n() + 1) / 2, -1.0);
  hess_model_cartesian(H.data(), mol.xyz.data(), mol.Z.data(), mol.natoms());
  return H;
}

// Dense F g g^T of one term whose gradients g[t] belong to atoms[t].
void add_dense(std::vector<double>& D, int n, int count, const int* atoms, double (*g)[3], double F) {
  std::vector<double> v(n, 0.0);
  for (int t = 0; t < count; ++t)
    for (int e = 0; e < 3; ++e) v[3 * atoms[t] + e] += g[t][e];
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) D[size_t(r) * n + c] += F * v[r] * v[c];
}

TEST(HessModel, PairBlockPlacement) {
  std::vector<double> H(21, 0.0);  // two atoms
  const double u[3] = {1, 2, 3}, v[3] = {5, 7, 11};
  hess_add_pair_block(H.data(), u, v, 0, 1, 2.0);  // rows of atom 1: element (3 + t, s) = 2 u_s v_t
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 3; ++t) EXPECT_EQ(ict::packed(H.data(), 3 + t, s), 2.0 * u[s] * v[t]);
  std::vector<double> K(21, 0.0);
  hess_add_pair_block(K.data(), u, v, 1, 0, 2.0);  // element (3 + s, t) = 2 u_s v_t
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 3; ++t) EXPECT_EQ(ict::packed(K.data(), 3 + s, t), 2.0 * u[s] * v[t]);
  std::vector<double> L(21, 0.0);
  hess_add_pair_block(L.data(), u, v, 1, 1, 1.0);  // only u, lower triangle of the diagonal block
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t <= s; ++t) EXPECT_EQ(ict::packed(L.data(), 3 + s, 3 + t), u[s] * u[t]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c <= r; ++c) EXPECT_EQ(ict::packed(L.data(), r, c), 0.0);
}

TEST(HessModel, OneAtomDiatomicAndCutoff) {
  Molecule one;
  one.add(6, 0.1, 0.2, 0.3);
  const std::vector<double> H1 = model(one);
  EXPECT_EQ(H1, std::vector<double>({0.001, 0, 0.001, 0, 0, 0.001}));
  // Diatomic: 0.001 I + F g g^T, g = (e, -e), e the unit vector from the
  // second atom to the first.
  Molecule co;
  co.add(6, 0.1, -0.2, 0.05);
  co.add(8, 0.5, 0.6, 1.0);
  const std::vector<double> H = model(co);
  const double* x = co.xyz.data();
  const double r = ic_stretch_value(x, x + 3);
  const double F = ic_model_force_constant(6, 8, 0, 0, 1, r, 0, 0);
  double g[6];
  for (int e = 0; e < 3; ++e) g[e] = (x[e] - x[3 + e]) / r, g[3 + e] = -g[e];
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b <= a; ++b)
      EXPECT_NEAR(ict::packed(H.data(), a, b), (a == b ? 0.001 : 0.0) + F * g[a] * g[b], 1e-15);
  // Beyond 10 bohr: only the diagonal.
  Molecule far;
  far.add(1, 0, 0, 0);
  far.add(1, 0, 0, 10.5 / 1.8897259885789233);
  const std::vector<double> Hf = model(far);
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b <= a; ++b) EXPECT_EQ(ict::packed(Hf.data(), a, b), a == b ? 0.001 : 0.0);
}

TEST(HessModel, StraightTriatomicUsesLinearBends) {
  // Each of the three angles (pi at the centre, 0 at the ends) gives two
  // linear-bend terms about a coordinate axis with its bend constant.
  const Molecule mol = ict::co2();
  const int n = 9;
  const double* x = mol.xyz.data();
  auto d = [x](int a, int b) { return ic_stretch_value(x + 3 * a, x + 3 * b); };
  std::vector<double> D(n * n, 0.0);
  for (int r = 0; r < n; ++r) D[r * n + r] = 0.001;
  double g[4][3];
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < b; ++a) {
      ic_stretch_value_grad(x + 3 * a, x + 3 * b, g[0], g[1]);
      const int at[2] = {a, b};
      add_dense(D, n, 2, at, g, ic_model_force_constant(mol.Z[a], mol.Z[b], 0, 0, 1, d(a, b), 0, 0));
    }
  const int bends[3][3] = {{1, 0, 2}, {0, 1, 2}, {0, 2, 1}};  // (i, apex, k) with i < k
  for (const auto& t : bends) {
    const double F =
        ic_model_force_constant(mol.Z[t[0]], mol.Z[t[1]], mol.Z[t[2]], 0, 2, d(t[0], t[1]), d(t[1], t[2]), 0);
    const int at[3] = {t[0], t[1], t[2]};
    const double* xi = x + 3 * t[0];
    ic_bend1_value_grad(xi, xi, x + 3 * t[1], x + 3 * t[2], g[0], g[0], g[1], g[2]);
    add_dense(D, n, 3, at, g, F);
    ic_bend2_value_grad(xi, xi, x + 3 * t[1], x + 3 * t[2], g[0], g[0], g[1], g[2]);
    add_dense(D, n, 3, at, g, F);
  }
  const std::vector<double> H = model(mol);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) EXPECT_NEAR(ict::packed(H.data(), a, b), D[a * n + b], 1e-14) << a << "," << b;
  // The bend-1 terms have weight: the bending block of the carbon is not
  // just the 0.001 floor.
  EXPECT_GT(ict::packed(H.data(), 0, 0), 0.01);
}

TEST(HessModel, GeneralMoleculeIsInvariant) {
  // No angle near straight: every term is invariant, so translations and
  // rotations see only the 0.001 diagonal, and H is positive definite.
  const Molecule mol = ict::hooh(2.0);
  const int n = mol.n();
  const std::vector<double> H = model(mol);
  std::vector<double> R(6 * n, 0.0);
  for (int a = 0; a < 4; ++a) {
    const double* p = mol.xyz.data() + 3 * a;
    for (int e = 0; e < 3; ++e) R[e * n + 3 * a + e] = 1.0;
    const double rot[3][3] = {{0, -p[2], p[1]}, {p[2], 0, -p[0]}, {-p[1], p[0], 0}};
    for (int k = 0; k < 3; ++k)
      for (int e = 0; e < 3; ++e) R[(3 + k) * n + 3 * a + e] = rot[k][e];
  }
  for (int v = 0; v < 6; ++v)
    for (int r = 0; r < n; ++r) {
      double s = 0;
      for (int c = 0; c < n; ++c) s += ict::packed(H.data(), r, c) * R[v * n + c];
      EXPECT_NEAR(s, 0.001 * R[v * n + r], 1e-12) << "motion " << v;
    }
  std::vector<double> F(n * n), e;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) F[r * n + c] = ict::packed(H.data(), r, c);
  ict::jacobi_eigen(F, n, &e, nullptr);
  int stiff = 0;
  for (double v : e) {
    EXPECT_GE(v, 0.001 - 1e-12);
    stiff += v > 0.01;
  }
  EXPECT_EQ(stiff, 6);  // the six internal motions carry the force constants
}

}  // namespace
