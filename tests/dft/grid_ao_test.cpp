// Basis functions at points: derivatives of every order against central
// differences of the order below, for shells of degree 0 to 9; emission and
// extent rules; the limit checks of a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dft/grid_ao.hpp"
#include "grid_fixture.hpp"
#include "moldata/extent.hpp"

namespace {

// Oxygen with one shell of every degree 0..9 (two primitives each, shared
// list), hydrogen with an s and a p shell.
std::string test_library() {
  std::string t = "$basis\n default = t\n\n set = t\n 8 10\n";
  for (int l = 0; l <= 9; ++l) t += "  " + std::to_string(l) + " 2\n   3.0 0.5\n   0.8 0.6\n";
  t += " 1 2\n  0 2\n   2.0 0.4\n   0.3 0.7\n  1 1\n   0.9 1.0\n$end\n";
  return t;
}

struct AoFixture : ::testing::Test {
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  void SetUp() override {
    test_runtime_init(256, 128);
    static bool stored = false;
    if (!stored) gf::store_molecule(" 8 0.1 -0.2 0.3\n 1 1.2 0.9 -0.4\n 1 -1.0 0.8 0.9\n", test_library());
    stored = true;
    mol = mol_record_read(0, "Molecule");
    basis = bas_record_read(0, "Basis", mol);
    int2e_shell_extents(basis, 1e-14);
  }
  void TearDown() override { mem_free(mol); }

  // All functions at p over both atoms with derivatives to order q.
  std::vector<double> eval(int q, const double* p, int* n, std::vector<int32_t>* idx = nullptr) {
    const int32_t atoms[3] = {0, 1, -1};
    std::vector<double> v(20 * basis->nfunc);
    std::vector<int32_t> index(basis->nfunc), start(3);
    *n = grid_ao_values_order(q, basis, p, atoms, v.data(), index.data(), start.data());
    if (idx) *idx = index;
    return v;
  }
};

TEST_F(AoFixture, EveryOrderIsTheCentralDifferenceOfTheOrderBelow) {
  // Group components: value; x y z; xx yy zz xy xz yz; xxx yyy zzz xxy xxz
  // xyy yyz xzz yzz xyz. For each component of order q >= 1: (one lower
  // component, direction) whose difference it is.
  struct From {
    int lower, dir;
  };
  const From from[20] = {{0, 0}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 1}, {3, 2}, {1, 1}, {1, 2}, {2, 2},
                         {4, 0}, {5, 1}, {6, 2}, {4, 1}, {4, 2}, {5, 0}, {5, 2}, {6, 0}, {6, 1}, {7, 2}};
  const int G[4] = {1, 4, 10, 20};
  const double h = 1e-4;
  const double points[3][3] = {{0.35, -0.5, 0.55}, {0.9, 0.4, -0.1}, {-0.6, 0.2, 1.1}};
  for (const auto& p : points) {
    int n3;
    std::vector<int32_t> idx;
    const std::vector<double> v3 = eval(3, p, &n3, &idx);
    ASSERT_EQ(n3, basis->atom_first[2]);  // every function of both listed atoms reaches these points
    for (int q = 0; q < 3; ++q) {
      // The lower evaluators write the same leading components.
      int n;
      const std::vector<double> v = eval(q, p, &n);
      ASSERT_EQ(n, n3);
      for (int k = 0; k < n; ++k)
        for (int c = 0; c < G[q]; ++c) ASSERT_NEAR(v[k * G[q] + c], v3[k * 20 + c], 1e-13 * (1 + std::fabs(v[k * G[q] + c])));
    }
    for (int c = 1; c < 20; ++c) {
      const int q = c < 4 ? 0 : c < 10 ? 1 : 2;
      double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]};
      pp[from[c].dir] += h;
      pm[from[c].dir] -= h;
      int n;
      const std::vector<double> vp = eval(q, pp, &n), vm = eval(q, pm, &n);
      for (int k = 0; k < n3; ++k) {
        const double diff = (vp[k * G[q] + from[c].lower] - vm[k * G[q] + from[c].lower]) / (2 * h);
        const double an = v3[k * 20 + c];
        // Central difference error ~ h^2 f''' : relative 1e-6 of the scale.
        ASSERT_NEAR(an, diff, 2e-6 * (1 + std::fabs(an))) << "function " << idx[k] << " component " << c;
      }
    }
  }
}

TEST_F(AoFixture, ValuesFollowTheRadialFactorAndHarmonic) {
  // The s function of hydrogen (function 0 of atom 1) is 0.4 e^(-2 s) + 0.7 e^(-0.3 s)
  // times the library normalisation; the ratio of the p to the s values
  // (same atom) at two points checks the harmonic sqrt3 z e^(-0.9 s).
  const double* H = mol->xyz + 3;
  const double p[3] = {H[0] + 0.3, H[1] - 0.2, H[2] + 0.5};
  const int32_t atoms[2] = {1, -1};
  std::vector<double> v(basis->nfunc);
  std::vector<int32_t> index(basis->nfunc), start(2);
  const int n = grid_ao_values(basis, p, atoms, v.data(), index.data(), start.data());
  ASSERT_EQ(n, 4);
  EXPECT_EQ(index[0], basis->atom_first[1]);
  const double s = 0.3 * 0.3 + 0.2 * 0.2 + 0.5 * 0.5;
  // p functions in the order z, x, y: values proportional to sqrt3 (dz, dx, dy) with one radial factor.
  EXPECT_NEAR(v[1] / v[2], 0.5 / 0.3, 1e-14);
  EXPECT_NEAR(v[3] / v[2], -0.2 / 0.3, 1e-14);
  const AtomBasis* r = basis->atoms[1];
  double g_s = 0, g_p = 0;
  for (int e = 0; e < r->E; ++e) {
    g_s += r->c1[e * r->S + 0] * std::exp(-r->exps[e] * s);
    g_p += r->c1[e * r->S + 1] * std::exp(-r->exps[e] * s);
  }
  EXPECT_NEAR(v[0], g_s, 1e-15);
  EXPECT_NEAR(v[1], g_p * std::sqrt(3.0) * 0.5, 1e-15);
}

TEST_F(AoFixture, ExtentsDecideWhatIsEmitted) {
  const int32_t atoms[3] = {1, 0, -1};  // list order, not atom order
  std::vector<double> v(basis->nfunc);
  std::vector<int32_t> index(basis->nfunc), start(3, -7);
  // Far from both atoms: nothing, every start 0.
  const double far[3] = {40, 40, 40};
  EXPECT_EQ(grid_ao_values(basis, far, atoms, v.data(), index.data(), start.data()), 0);
  EXPECT_EQ(start[0], 0);
  EXPECT_EQ(start[1], 0);
  EXPECT_EQ(start[2], 0);
  // An empty list.
  const int32_t none[1] = {-1};
  EXPECT_EQ(grid_ao_values(basis, far, none, v.data(), index.data(), start.data()), 0);
  EXPECT_EQ(start[0], 0);
  // Listed atoms appear in list order: hydrogen's functions first.
  const double mid[3] = {0.6, 0.3, 0.0};
  const int n = grid_ao_values(basis, mid, atoms, v.data(), index.data(), start.data());
  EXPECT_EQ(n, basis->atom_first[2]);
  EXPECT_EQ(start[1], 4);
  EXPECT_EQ(index[0], basis->atom_first[1]);
  EXPECT_EQ(index[4], 0);
  // Hydrogen alone at exactly the squared extent of its widest primitive
  // (exponent 0.3) still uses it; a hair beyond, it emits nothing. At that
  // distance the steeper primitives are beyond their extents, so only the s
  // shell (which has the 0.3 primitive) is emitted, not the p shell.
  const AtomBasis* r = basis->atoms[1];
  const double* H = mol->xyz + 3;
  const double ext = std::sqrt(r->ext[0]);
  const double edge[3] = {H[0] + ext, H[1], H[2]};
  const int32_t honly[2] = {1, -1};
  EXPECT_EQ(grid_ao_values(basis, edge, honly, v.data(), index.data(), start.data()), 1);
  EXPECT_NEAR(v[0], r->c1[0 * r->S + 0] * 1e-14, 1e-20);
  const double beyond[3] = {H[0] + ext * (1 + 1e-12), H[1], H[2]};
  EXPECT_EQ(grid_ao_values(basis, beyond, honly, v.data(), index.data(), start.data()), 0);
  // On a nucleus: harmonics of degree >= 1 vanish, the p functions are still
  // emitted with zero values and non-zero first derivatives.
  std::vector<double> d(4 * basis->nfunc);
  EXPECT_EQ(grid_ao_values_d1(basis, H, honly, d.data(), index.data(), start.data()), 4);
  EXPECT_EQ(d[4 * 1], 0.0);
  EXPECT_NE(d[4 * 1 + 3], 0.0);  // the p_z function grows along z
}

// The batched evaluator against the point evaluator, point by point: the
// same functions in the same order (the union over the batch of what each
// point emits), each value equal to rounding of the exponential, exact
// zeros where a point emits nothing for the function; both instruction
// sets, bit for bit the same. Chunk A: points around all atoms (O has a
// shell of every degree 0..9). Chunk B: 7 to 10 bohr beyond the first
// hydrogen, away from the oxygen: only hydrogen's s shell (exponent 0.3)
// reaches it; its p shell and the whole oxygen are screened out.
TEST_F(AoFixture, BatchEqualsThePointEvaluator) {
  const int32_t atoms[3] = {1, 0, -1};
  const double* O = mol->xyz;
  const double* H = mol->xyz + 3;
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  constexpr int kA = 37, kB = 13;  // neither a multiple of the lanes
  std::vector<double> chunk_a(3 * kA), chunk_b(3 * kB);
  for (int p = 0; p < kA; ++p)
    for (int c = 0; c < 3; ++c) chunk_a[3 * p + c] = (p % 2 ? O[c] : H[c]) + 2.5 * u(gen);
  double away[3], norm = 0;
  for (int c = 0; c < 3; ++c) norm += (H[c] - O[c]) * (H[c] - O[c]);
  for (int c = 0; c < 3; ++c) away[c] = (H[c] - O[c]) / std::sqrt(norm);
  for (int p = 0; p < kB; ++p) {
    const double r = 7.0 + 3.0 * p / (kB - 1);
    for (int c = 0; c < 3; ++c) chunk_b[3 * p + c] = H[c] + r * away[c] + 0.2 * u(gen);
  }
  const int G[4] = {1, 4, 10, 20};
  const int top = grid_ao_batch_set_isa(-1);
  for (int chunk = 0; chunk < 2; ++chunk) {
    const std::vector<double>& xyz = chunk ? chunk_b : chunk_a;
    const int n = chunk ? kB : kA;
    const int ld = (n + GRID_AO_LANES - 1) / GRID_AO_LANES * GRID_AO_LANES + 3;
    for (int q = 0; q < 4; ++q) {
      std::vector<double> batch[3];  // every form the processor has
      std::vector<int32_t> bindex(basis->nfunc), bstart(3);
      int m = 0;
      for (int level = 0; level <= top; ++level) {
        ASSERT_EQ(grid_ao_batch_set_isa(level), level);
        batch[level].assign(static_cast<size_t>(G[q]) * ld * basis->nfunc, 0.0);
        m = grid_ao_values_batch(q, basis, xyz.data(), n, atoms, batch[level].data(), ld, bindex.data(),
                                 bstart.data());
      }
      // Expected emission: the union of the points' functions, hydrogen's first.
      std::vector<int> seen(basis->nfunc, 0);
      std::vector<std::vector<double>> pv(n);
      std::vector<std::vector<int32_t>> pidx(n);
      for (int p = 0; p < n; ++p) {
        int np;
        pv[p] = eval(q, &xyz[3 * p], &np, &pidx[p]);
        pidx[p].resize(np);
        for (int32_t f : pidx[p]) seen[f] = 1;
      }
      std::vector<int32_t> expect;
      for (int f = basis->atom_first[1]; f < basis->atom_first[2]; ++f)
        if (seen[f]) expect.push_back(f);
      const int n_h = static_cast<int>(expect.size());
      for (int f = 0; f < basis->atom_first[1]; ++f)
        if (seen[f]) expect.push_back(f);
      ASSERT_EQ(m, static_cast<int>(expect.size())) << "chunk " << chunk << " q " << q;
      EXPECT_EQ(bstart[0], 0);
      EXPECT_EQ(bstart[1], n_h);
      EXPECT_EQ(bstart[2], m);
      if (chunk == 1) EXPECT_EQ(m, 1);  // hydrogen's s function alone
      else EXPECT_EQ(m, basis->atom_first[2]);
      for (int k = 0; k < m; ++k) ASSERT_EQ(bindex[k], expect[k]);
      for (int p = 0; p < n; ++p)
        for (int k = 0; k < m; ++k) {
          int at = -1;
          for (size_t e = 0; e < pidx[p].size(); ++e)
            if (pidx[p][e] == bindex[k]) at = static_cast<int>(e);
          double scale = 0.0;  // largest component of the function's group at the point
          if (at >= 0)
            for (int c = 0; c < G[q]; ++c) scale = std::max(scale, std::fabs(pv[p][at * G[q] + c]));
          for (int c = 0; c < G[q]; ++c) {
            const double b = batch[top][(static_cast<size_t>(k) * G[q] + c) * ld + p];
            for (int level = 0; level < top; ++level)
              EXPECT_EQ(b, batch[level][(static_cast<size_t>(k) * G[q] + c) * ld + p]) << "level " << level;
            if (at < 0) {
              ASSERT_EQ(b, 0.0) << "function " << bindex[k] << " point " << p;
              continue;
            }
            // Relative 1e-13 for values and first derivatives; components
            // that cancel to far below the group's largest are compared on
            // a thousandth of that scale. The higher derivatives sum terms
            // of both signs (R1 + x^2 R2, ...) that magnify the
            // exponential's few ulp: 1e-13 of the group's largest.
            const double ref = pv[p][at * G[q] + c];
            const double floor = q <= 1 ? 1e-3 * scale : scale;
            ASSERT_NEAR(b, ref, 1e-13 * std::max(std::fabs(ref), floor))
                << "function " << bindex[k] << " point " << p << " component " << c << " q " << q;
          }
        }
    }
  }
  grid_ao_batch_set_isa(-1);
}

TEST_F(AoFixture, ARecordOutsideTheLimitsIsRefused) {
  // Exponents out of order: the first primitive would no longer be the widest.
  AtomBasis* r = basis->atoms[1];
  std::swap(r->exps[0], r->exps[1]);
  EXPECT_FATAL(grid_ao_check_basis(basis, "Basis", "grid_weights"),
               "grid_weights: atom 2 of 'Basis': exponents not in ascending order");
  std::swap(r->exps[0], r->exps[1]);
  r->con_l[1] = 10;
  r->lmax = 10;
  EXPECT_FATAL(grid_ao_check_basis(basis, "Basis", "grid_integrate_xc"),
               "grid_integrate_xc: atom 2 of 'Basis': angular momentum above 9");
}

}  // namespace
