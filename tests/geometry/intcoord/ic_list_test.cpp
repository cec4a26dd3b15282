// Coordinate lists (look-up, append, removal, weights, printers) and the
// automatic generation of coordinates from bonds.
#include "geometry/intcoord/ic_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/intcoord/ic_generate.hpp"
#include "support/test_support.hpp"

namespace {

constexpr double kBohrPerAngstrom = 1.8897259885789233;
constexpr double kPi = 3.141592653589793;

std::vector<InternalCoordinate> make_list(std::initializer_list<InternalCoordinate> recs, int room = 4) {
  std::vector<InternalCoordinate> v(recs);
  v.push_back({IC_END, 0, 0, 0, 0});
  v.resize(v.size() + room, {IC_END, 0, 0, 0, 0});
  return v;
}

bool same(const InternalCoordinate& a, const InternalCoordinate& b) {
  return a.type == b.type && a.i == b.i && a.j == b.j && a.k == b.k && a.l == b.l;
}

TEST(IcList, FindMatchesByTypeRules) {
  auto L = make_list({{1, 5, 2, -1, -1}, {2, 3, 2, 1, -1}, {3, 4, 3, 2, 1}, {4, 1, 2, 3, 4}});
  EXPECT_EQ(ic_find_or_edit(L.data(), 1, 2, 5, -1, -1), 0);
  EXPECT_EQ(ic_find_or_edit(L.data(), 2, 1, 2, 3, -1), 1);
  EXPECT_EQ(ic_find_or_edit(L.data(), 3, 1, 2, 3, 4), 2);
  EXPECT_EQ(ic_find_or_edit(L.data(), 4, 1, 2, 3, 4), 3);
  EXPECT_EQ(ic_count(L.data()), 4);
  // Not matches: a bend with another apex, a torsion in another order, a
  // bend-1 reversed, a bend-2 of the same atoms as a bend-1: appended.
  EXPECT_EQ(ic_find_or_edit(L.data(), 2, 1, 3, 2, -1), 4);
  EXPECT_EQ(ic_find_or_edit(L.data(), 3, 1, 3, 2, 4), 5);
  EXPECT_EQ(ic_find_or_edit(L.data(), 4, 4, 3, 2, 1), 6);
  EXPECT_EQ(ic_find_or_edit(L.data(), 5, 1, 2, 3, 4), 7);
  EXPECT_EQ(ic_count(L.data()), 8);
  EXPECT_TRUE(same(L[5], {3, 1, 3, 2, 4}));
}

TEST(IcList, RemovalAndBadTypes) {
  auto L = make_list({{1, 0, 1, -1, -1}, {1, 0, 2, -1, -1}, {2, 1, 0, 2, -1}});
  EXPECT_EQ(ic_find_or_edit(L.data(), -1, 1, 0, -1, -1), 2);
  EXPECT_TRUE(same(L[0], {1, 0, 2, -1, -1}));
  EXPECT_TRUE(same(L[1], {2, 1, 0, 2, -1}));
  EXPECT_EQ(L[2].type, IC_END);
  EXPECT_EQ(ic_find_or_edit(L.data(), -3, 0, 1, 2, 3), 2);
  EXPECT_EQ(ic_count(L.data()), 2);
  EXPECT_EQ(ic_find_or_edit(L.data(), 7, 0, 1, 2, 3), -1);
  EXPECT_EQ(ic_find_or_edit(L.data(), -6, 0, 1, 2, 3), -1);
  EXPECT_EQ(ic_find_or_edit(L.data(), 0, 0, 1, 2, 3), -1);
  EXPECT_EQ(ic_count(L.data()), 2);
}

TEST(IcList, WeightsByType) {
  auto L = make_list({{1, 0, 1, -1, -1}, {2, 1, 0, 2, -1}, {3, 0, 1, 2, 3}, {4, 0, 1, 2, 3}, {5, 0, 1, 2, 3}});
  double w[5] = {9, 9, 9, 9, 9};
  ic_set_weights(L.data(), w, 1.0, 0.125, 0.03125);
  EXPECT_EQ(w[0], 1.0);
  EXPECT_EQ(w[1], 0.125);
  EXPECT_EQ(w[2], 0.03125);
  EXPECT_EQ(w[3], 0.03125);
  EXPECT_EQ(w[4], 0.03125);
}

TEST(IcList, PrintListGroupsAndWidth) {
  // Twelve atoms: width 2. Stretches by the larger atom (seven with key 11:
  // a break after six), bends by the apex, the rest by the larger of j, k.
  auto L = make_list({{3, 0, 1, 2, 3},
                      {1, 0, 11, -1, -1},
                      {2, 4, 1, 0, -1},
                      {1, 1, 11, -1, -1},
                      {1, 2, 11, -1, -1},
                      {1, 0, 1, -1, -1},
                      {1, 3, 11, -1, -1},
                      {1, 4, 11, -1, -1},
                      {1, 5, 11, -1, -1},
                      {1, 11, 6, -1, -1},
                      {4, 11, 11, 1, 2}});
  testing::internal::CaptureStdout();
  ic_print_list(L.data());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string want =
      " coord=\n"
      "  1, 1, 2, 0, 0,\n"
      "  1, 1,12, 0, 0,  1, 2,12, 0, 0,  1, 3,12, 0, 0,  1, 4,12, 0, 0,  1, 5,12, 0, 0,  1, 6,12, 0, 0,\n"
      "  1,12, 7, 0, 0,\n"
      "  2, 5, 2, 1, 0,\n"
      "  3, 1, 2, 3, 4,\n"
      "  4,12,12, 2, 3,\n";
  EXPECT_EQ(out, want);
}

TEST(IcList, CoordinateTableUnits) {
  auto L = make_list({{1, 0, 1, -1, -1}, {2, 1, 0, 2, -1}});
  const double v[2] = {1.0, kPi / 2};
  const IcColumn cols[2] = {{"R", v, 1}, {"raw", v, 0}};
  testing::internal::CaptureStdout();
  out_internal_coords(2, L.data(), 2, cols);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string rule = "\n ------------------------------------------------------";
  const std::string want = "\n INTERNAL COORDINATES" + rule +
                           "\n  No.  Type      i   j   k   l            R         raw" + rule +
                           "\n    1 stretch    1   2   0   0     0.529177    1.000000" +
                           "\n    2 bend       2   1   3   0    90.000000    1.570796" + rule + "\n";
  EXPECT_EQ(out, want);
}

TEST(IcList, CoordinateTableWidensAtomFieldsFromAtom1000) {
  // Four-column atom fields with nothing between them: up to atom 999 they
  // stay four wide (the table above); with atom 1001 every field is five wide,
  // so the stretch 333-1001 reads as two numbers and not as "3331001".
  auto L = make_list({{1, 332, 1000, -1, -1}, {2, 998, 332, 1000, -1}});
  const double v[2] = {1.0, kPi / 2};
  const IcColumn col{"R", v, 1};
  testing::internal::CaptureStdout();
  out_internal_coords(2, L.data(), 1, &col);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string rule = "\n ----------------------------------------------";
  const std::string want = "\n INTERNAL COORDINATES" + rule +
                           "\n  No.  Type       i    j    k    l            R" + rule +
                           "\n    1 stretch   333 1001    0    0     0.529177" +
                           "\n    2 bend      999  333 1001    0    90.000000" + rule + "\n";
  EXPECT_EQ(out, want);
}

// ---- connectivity and generation -------------------------------------------

struct Mol {
  std::vector<int> Z;
  std::vector<double> xyz;  // bohr
  void add(int z, double x, double y, double w) {
    Z.push_back(z);
    xyz.insert(xyz.end(), {x * kBohrPerAngstrom, y * kBohrPerAngstrom, w * kBohrPerAngstrom});
  }
  int n() const { return int(Z.size()); }
};

Mol water(double x0 = 0, double y0 = 0, double z0 = 0) {
  Mol m;
  const double a = 104.5 * kPi / 360, r = 0.96;
  m.add(8, x0, y0, z0);
  m.add(1, x0 + r * std::sin(a), y0 + r * std::cos(a), z0);
  m.add(1, x0 - r * std::sin(a), y0 + r * std::cos(a), z0);
  return m;
}

std::vector<InternalCoordinate> generate(const Mol& m, int capacity = 200) {
  test_runtime_init();
  std::vector<InternalCoordinate> L(capacity + 1);
  const int k = ic_generate(L.data(), m.xyz.data(), m.Z.data(), m.n(), capacity);
  EXPECT_EQ(L[k].type, IC_END);
  L.resize(k);
  return L;
}

void expect_list(const std::vector<InternalCoordinate>& got, std::initializer_list<InternalCoordinate> want) {
  ASSERT_EQ(got.size(), want.size());
  int c = 0;
  for (const InternalCoordinate& w : want) {
    EXPECT_TRUE(same(got[c], w)) << "record " << c << ": {" << got[c].type << ", " << got[c].i << ", " << got[c].j
                                 << ", " << got[c].k << ", " << got[c].l << "}";
    ++c;
  }
}

TEST(IcGenerate, Water) { expect_list(generate(water()), {{1, 0, 1, -1, -1}, {1, 0, 2, -1, -1}, {2, 1, 0, 2, -1}}); }

TEST(IcGenerate, CarbonDioxide) {
  Mol m;
  m.add(6, 0, 0, 0);
  m.add(8, 0, 0, 1.16);
  m.add(8, 0, 0, -1.16);
  expect_list(generate(m), {{1, 0, 1, -1, -1}, {1, 0, 2, -1, -1}, {4, 1, 1, 0, 2}, {5, 1, 1, 0, 2}});
}

TEST(IcGenerate, Acetylene) {
  Mol m;
  m.add(6, 0, 0, 0.60);
  m.add(6, 0, 0, -0.60);
  m.add(1, 0, 0, 1.66);
  m.add(1, 0, 0, -1.66);
  expect_list(generate(m), {{1, 0, 1, -1, -1},
                            {1, 0, 2, -1, -1},
                            {1, 1, 3, -1, -1},
                            {4, 3, 3, 1, 0},
                            {5, 3, 3, 1, 0},
                            {4, 3, 3, 0, 2},
                            {5, 3, 3, 0, 2}});
}

// A centre with three hydrogens whose pairwise angles are theta.
Mol pyramid(double theta_deg) {
  const double ct = std::cos(theta_deg * kPi / 180);
  // Bonds at polar angle beta about z with 120 degrees between azimuths:
  // cos theta = cos^2 beta - sin^2 beta / 2.
  const double cb = std::sqrt((2 * ct + 1) / 3), sb = std::sqrt(1 - cb * cb);
  Mol m;
  m.add(7, 0, 0, 0);
  for (int k = 0; k < 3; ++k) {
    const double phi = 2 * kPi * k / 3;
    m.add(1, 1.01 * sb * std::cos(phi), 1.01 * sb * std::sin(phi), 1.01 * cb);
  }
  return m;
}

int count_type(const std::vector<InternalCoordinate>& L, int type) {
  int n = 0;
  for (const auto& r : L) n += (r.type == type);
  return n;
}

TEST(IcGenerate, OutOfPlaneTorsionsOfPlanarAndPyramidalCentres) {
  // Planar (120 degrees): every ordered (p, q, r) passes; 109.47: triple
  // products +-0.471, all at most 0.5; 107: +-0.518, only the three negative.
  EXPECT_EQ(count_type(generate(pyramid(120.0)), IC_TORSION), 6);
  EXPECT_EQ(count_type(generate(pyramid(109.4712206)), IC_TORSION), 6);
  const auto L = generate(pyramid(107.0));
  EXPECT_EQ(count_type(L, IC_TORSION), 3);
  const Mol m = pyramid(107.0);
  for (const auto& r : L) {
    if (r.type != IC_TORSION) continue;
    EXPECT_EQ(r.j, 0);
    const double* x = m.xyz.data();
    EXPECT_EQ(ic_planar_test(x + 3 * r.i, x + 3 * r.j, x + 3 * r.k, x + 3 * r.l, 0.5), -1);
  }
  const double* x = m.xyz.data();
  EXPECT_EQ(ic_planar_test(x + 3, x, x + 6, x + 9, 0.5) + ic_planar_test(x + 3, x, x + 9, x + 6, 0.5), -1);
  // Four tetrahedral neighbours: all 24 ordered choices.
  Mol ch4;
  ch4.add(6, 0, 0, 0);
  const double s = 1.09 / std::sqrt(3.0);
  ch4.add(1, s, s, s);
  ch4.add(1, -s, -s, s);
  ch4.add(1, -s, s, -s);
  ch4.add(1, s, -s, -s);
  const auto M = generate(ch4);
  EXPECT_EQ(count_type(M, IC_STRETCH), 4);
  EXPECT_EQ(count_type(M, IC_BEND), 6);
  EXPECT_EQ(count_type(M, IC_TORSION), 24);
}

TEST(IcGenerate, PlanarTestValues) {
  // Normalised triple products of the pyramids: +-0.471 at 109.47 degrees,
  // +-0.518 at 107.
  for (double theta : {109.4712206, 107.0}) {
    const Mol m = pyramid(theta);
    const double* x = m.xyz.data();
    double d1[3], d2[3], d3[3];
    for (int e = 0; e < 3; ++e) d1[e] = x[e] - x[3 + e], d2[e] = x[6 + e] - x[e], d3[e] = x[9 + e] - x[6 + e];
    const double cr[3] = {d2[1] * d3[2] - d2[2] * d3[1], d2[2] * d3[0] - d2[0] * d3[2], d2[0] * d3[1] - d2[1] * d3[0]};
    auto norm = [](const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    const double t = (d1[0] * cr[0] + d1[1] * cr[1] + d1[2] * cr[2]) / (norm(d1) * norm(d2) * norm(d3));
    EXPECT_NEAR(std::fabs(t), theta > 108 ? 0.471 : 0.518, 1e-3);
  }
}

TEST(IcGenerate, HydrogenBondedDimerAndCommonNeighbour) {
  // Two waters with O-O 2.9 angstrom; a hydrogen of the first points at the
  // second oxygen (O-H 0.96, H...O 1.94, below 1.89 + 0.6 * 0.35 = 2.10).
  Mol m;
  m.add(8, 0, 0, 0);
  m.add(1, 0.96, 0, 0);
  m.add(1, -0.24, 0.93, 0);
  m.add(8, 2.9, 0, 0);
  m.add(1, 3.14, 0.93, 0);
  m.add(1, 3.14, -0.47, 0.80);
  test_runtime_init();
  std::vector<int> nbr(64 * m.n()), count(m.n(), 0);
  ic_connectivity(nbr.data(), count.data(), m.xyz.data(), m.Z.data(), m.n(), 64);
  ASSERT_EQ(count[1], 2);
  EXPECT_EQ(nbr[64 * 1 + 0], 0);
  EXPECT_EQ(nbr[64 * 1 + 1], 3);  // the hydrogen bond, after the covalent partner
  EXPECT_EQ(count[3], 3);
  EXPECT_EQ(nbr[64 * 3 + 2], 1);
  EXPECT_EQ(count[0], 2);  // no fragment join was needed
  EXPECT_EQ(count[2], 1);

  // H-C-O: the hydrogen and the oxygen share the carbon, so they are not
  // hydrogen-bonded however close.
  Mol f;
  f.add(6, 0, 0, 0);
  f.add(8, 1.21, 0, 0);
  f.add(1, -0.55, 0.94, 0);
  f.add(1, -0.55, -0.94, 0);
  std::vector<int> nb2(64 * 4), c2(4, 0);
  ic_connectivity(nb2.data(), c2.data(), f.xyz.data(), f.Z.data(), 4, 64);
  EXPECT_EQ(c2[1], 1);
  EXPECT_EQ(c2[2], 1);
  EXPECT_LT(ic_stretch_value(f.xyz.data() + 3, f.xyz.data() + 6), ic_bond_threshold(1, 8, 0, 0.3));
}

TEST(IcGenerate, FragmentsAreJoined) {
  // Two H2 molecules 3 angstrom apart, side by side, the second slightly
  // shifted: the closest pair and every pair within 1.3 times its distance.
  Mol m;
  m.add(1, 0, 0, 0);
  m.add(1, 0.74, 0, 0);
  m.add(1, 0.10, 3.0, 0);
  m.add(1, 0.84, 3.0, 0);
  test_runtime_init();
  std::vector<int> nbr(64 * 4), count(4, 0);
  ic_connectivity(nbr.data(), count.data(), m.xyz.data(), m.Z.data(), 4, 64);
  // Closest pair: (2, 0) at 3.0017 (first of the ties in the visiting order);
  // within 3.90: (2,0), (2,1), (3,0), (3,1) at 3.00, 3.07, 3.11, 3.00.
  ASSERT_EQ(count[2], 3);
  EXPECT_EQ(nbr[64 * 2 + 0], 3);
  EXPECT_EQ(nbr[64 * 2 + 1], 0);
  EXPECT_EQ(nbr[64 * 2 + 2], 1);
  ASSERT_EQ(count[0], 3);
  EXPECT_EQ(nbr[64 * 0 + 1], 2);
  EXPECT_EQ(nbr[64 * 0 + 2], 3);
  EXPECT_EQ(count[3], 3);
  EXPECT_EQ(count[1], 3);
  // A third atom 2.0 angstrom beyond atom 1 on the axis joins through it
  // alone (atom 0 at 2.74, beyond 1.3 x 2.0).
  Mol t;
  t.add(1, 0, 0, 0);
  t.add(1, 0.74, 0, 0);
  t.add(2, 2.74, 0, 0);
  std::vector<int> nb3(64 * 3), c3(3, 0);
  ic_connectivity(nb3.data(), c3.data(), t.xyz.data(), t.Z.data(), 3, 64);
  EXPECT_EQ(c3[2], 1);
  EXPECT_EQ(nb3[64 * 2], 1);
}

TEST(IcGenerate, RingsGiveNoRingTorsionsAndNoLinearCentres) {
  // Cyclobutane-like four-ring of carbons with hydrogens: no torsion a-b-c-d
  // with a bonded to d (the ring torsions), and no linear bends.
  Mol m;
  const double r = 1.55 / std::sqrt(2.0);
  for (int k = 0; k < 4; ++k) {
    const double phi = kPi / 2 * k;
    m.add(6, r * std::cos(phi), r * std::sin(phi), 0);
  }
  for (int k = 0; k < 4; ++k) {
    const double phi = kPi / 2 * k;
    m.add(1, (r + 0.8) * std::cos(phi), (r + 0.8) * std::sin(phi), 0.7);
    m.add(1, (r + 0.8) * std::cos(phi), (r + 0.8) * std::sin(phi), -0.7);
  }
  test_runtime_init();
  std::vector<int> nbr(64 * m.n()), count(m.n(), 0);
  ic_connectivity(nbr.data(), count.data(), m.xyz.data(), m.Z.data(), m.n(), 64);
  auto bonded = [&](int a, int b) {
    for (int e = 0; e < count[a]; ++e)
      if (nbr[64 * a + e] == b) return true;
    return false;
  };
  const auto L = generate(m);
  int torsions = 0;
  for (const auto& c : L) {
    EXPECT_LT(c.type, IC_BEND1);
    if (c.type == IC_TORSION && bonded(c.i, c.j) && bonded(c.k, c.l) && bonded(c.j, c.k)) {
      ++torsions;
      EXPECT_FALSE(bonded(c.i, c.l)) << c.i << "-" << c.j << "-" << c.k << "-" << c.l;
    }
  }
  EXPECT_GT(torsions, 0);
  // Three-ring: a ring atom has two neighbours but is no linear centre.
  Mol t;
  t.add(6, 0, 0, 0);
  t.add(6, 1.5, 0, 0);
  t.add(6, 0.75, 1.3, 0);
  expect_list(
      generate(t),
      {{1, 0, 1, -1, -1}, {1, 0, 2, -1, -1}, {1, 1, 2, -1, -1}, {2, 1, 0, 2, -1}, {2, 0, 1, 2, -1}, {2, 0, 2, 1, -1}});
}

TEST(IcGenerate, TwoGeometriesUniteTheirBonds) {
  // Water, and water folded until the hydrogens bond: the union of bonds
  // makes a three-ring (3 stretches, 3 bends), one geometry alone 2 + 1.
  const Mol a = water();
  Mol b;
  b.add(8, 0, 0, 0);
  b.add(1, 0.96 * std::sin(0.35), 0.96 * std::cos(0.35), 0);
  b.add(1, -0.96 * std::sin(0.35), 0.96 * std::cos(0.35), 0);
  test_runtime_init();
  std::vector<InternalCoordinate> L(41);
  const int k = ic_generate_two(L.data(), a.xyz.data(), b.xyz.data(), a.Z.data(), 3, 40);
  L.resize(k);
  EXPECT_EQ(count_type(L, IC_STRETCH), 3);
  EXPECT_EQ(count_type(L, IC_BEND), 3);
  EXPECT_EQ(k, 6);
  // Identical geometries give the list of one.
  std::vector<InternalCoordinate> W(41);
  EXPECT_EQ(ic_generate_two(W.data(), a.xyz.data(), a.xyz.data(), a.Z.data(), 3, 40), 3);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(same(W[c], generate(a)[c]));
}

TEST(IcGenerate, FatalConditions) {
  test_runtime_init();
  const Mol m = water();
  std::vector<InternalCoordinate> L(3);
  EXPECT_FATAL(ic_generate(L.data(), m.xyz.data(), m.Z.data(), 3, 2), "MaxK=2\n");
  // A bond recorded on one side only.
  std::vector<int> nbr(64 * 3), count = {1, 0, 0};
  nbr[0] = 1;
  EXPECT_FATAL(ic_connectivity(nbr.data(), count.data(), m.xyz.data(), m.Z.data(), 3, 64), "connect\\?");
  // A full row.
  std::vector<int> nb2(2 * 3), c2 = {0, 0, 0};
  Mol h;
  h.add(1, 0, 0, 0);
  h.add(1, 0.5, 0, 0);
  h.add(1, 0.25, 0.4, 0);
  EXPECT_FATAL(ic_connectivity(nb2.data(), c2.data(), h.xyz.data(), h.Z.data(), 3, 1), " too many bonds.");
}

TEST(IcGenerate, BondThresholds) {
  // C-H covalent: (0.7 + 0.35) + 1.2 * 0.245 / 1.05 angstrom, in bohr.
  EXPECT_NEAR(ic_bond_threshold(6, 1, 1, 0.3), (1.05 + 1.2 * 0.245 / 1.05) / 0.529177249, 1e-12);
  EXPECT_NEAR(ic_bond_threshold(1, 8, 0, 0.3), (1.89 + 0.6 * 0.35) / 0.529177249, 1e-12);
  EXPECT_NEAR(ic_bond_threshold(16, 1, 0, 0.3), (2.44 + 0.6 * 0.35) / 0.529177249, 1e-12);
  EXPECT_NEAR(ic_bond_threshold(1, 6, 0, 0.3), 0.6 * 0.35 / 0.529177249, 1e-12);
  EXPECT_EQ(ic_bond_threshold(8, 7, 0, 0.3), 0.0);
  EXPECT_EQ(ic_bond_threshold(1, 1, 0, 0.3), 0.0);
}

TEST(IcGenerate, LinearAndPlanarTests) {
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {2, 0.05, 0}, d[3] = {0.5, 0.05, 0}, e[3] = {2, 1, 0};
  EXPECT_EQ(ic_linear_test(a, b, c, 0.1), 1);
  EXPECT_EQ(ic_linear_test(a, b, d, 0.1), -1);
  EXPECT_EQ(ic_linear_test(a, b, e, 0.1), 0);
  const double f[3] = {2, 1, 1}, g[3] = {2, 1, -1};
  EXPECT_EQ(ic_planar_test(a, b, e, f, 0.5), 0);   // triple product +0.707 above 0.5
  EXPECT_EQ(ic_planar_test(a, b, e, g, 0.5), -1);  // negative
  EXPECT_EQ(ic_planar_test(a, b, e, f, 0.8), 1);
}

}  // namespace
