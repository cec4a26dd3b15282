// The fitting frame: the reaction parser, force-field parameter names, the
// Jacobian of parameters on which the energy depends linearly, the
// gradient metric of a diatomic and the assignment of molecules to
// processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "moldata/molecule.hpp"
#include "semiempirical/fit/fit.hpp"
#include "support/test_support.hpp"

namespace {

// Reads the reaction group of text as the input, for molecules A, B, C.
std::vector<double> reactions(const std::string& text, int* count, bool quiet = true) {
  const std::string path = test_temp_file(text);
  EXPECT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  const char* names[3] = {"A", "B", "C"};
  std::vector<double> R(9, 7.0);
  if (quiet) testing::internal::CaptureStdout();
  *count = nddo_fit_read_reactions(R.data(), names, 3);
  if (quiet) testing::internal::GetCapturedStdout();
  return R;
}

TEST(FitReactions, ParserTable) {
  struct Case {
    const char* text;
    int count;
    std::vector<double> R;
  };
  const Case cases[] = {
      {"$reaction ( A + B ) * 2 $end", 1, {2, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"$reaction ( 2 A - 0.5 B ) $end", 1, {2, -0.5, 0, 0, 0, 0, 0, 0, 0}},
      {"$reaction ( -1 A + B ) $end", 1, {-1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"$reaction ( A ) ( B - 3 C ) *0.5 ( C + A ) $end", 3, {1, 0, 0, 0, 0.5, -1.5, 1, 0, 1}},
      {"$reaction ( A + B - A ) $end", 1, {-1, 1, 0, 0, 0, 0, 0, 0, 0}},  // a later term replaces
      {"$other $end", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    int count = -1;
    const std::vector<double> R = reactions(c.text, &count);
    EXPECT_EQ(count, c.count) << c.text;
    EXPECT_EQ(R, c.R) << c.text;
  }
}

TEST(FitReactionsDeathTest, SyntaxErrorsNameTheWord) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"$reaction ( - A + B ) $end", "'-'!\n fit: a sign must follow a molecule name"},
      {"$reaction ( A A ) $end", "'A'!\n fit: two molecule names"},
      {"$reaction A + B $end", "'A'!\n fit: a reaction begins with"},
      {"$reaction ( ) $end", "\\)!\n fit: \"\\)\" must follow a molecule name"},
      {"$reaction ( A + D ) $end", "'D'!\n fit: neither a molecule"},
      {"$reaction ( A ) ( B ) ( C ) ( A ) $end", "'\\('!\n fit: more reactions than molecules"},
      {"$reaction ( A + B", "the input ends inside \\$reaction"},
  };
  for (const Case& c : cases) {
    int count;
    EXPECT_FATAL(reactions(c.text, &count, false), c.message) << c.text;
  }
}

const char* const kForceField = R"(
 $mmdata
 type C H D E
 atom C 0 0 -0.10 0.02 1.40 2.5 0
      H 0 0 -0.02 0.01 1.10 3.0 0
      D 0 0 -0.08 -0.01 1.35 2.2 0
      E 0 0 -0.03 0.015 1.05 2.8 0
 bond C C 0 0 2.89 0.28 0.0
      H C 0 0 2.06 0.31 -0.04
      D D 0 0 2.53 0.45 0.0
      D E 0 0 2.04 0.33 0.03
 pair C H 0 0 1 2 3
 angle H C C 0 0 1.92 0.10 0.015 0.04 0.025
       H C H 0 0 1.91 0 0 0 0
       C C C 0 0 1.95 0 0 0 0
 torsion1 H C C H 3 0 0.3 0.0005 0
          H C C C 3 0 0 0 0
          C C C C 3 0 0 0 0
 torsion2 E D D E 2 0 0.0 0.003 0
 $end
)";

std::unique_ptr<ForceFieldRecord> parse(const char* text) {
  auto r = std::make_unique<ForceFieldRecord>();
  InputText in(text);
  mm_parse_data(in.file, "mmdata", r.get());
  return r;
}

TEST(FitParameters, ForceFieldNames) {
  const auto ff = parse(kForceField);
  ForceFieldRecord& r = *ff;
  const char* good[] = {"A0(C)", "B2(C,H)", "A1(C,H)", "A0(H,C)", "A3(H,C,C)", "A3(C,C,H)", "A1(H,C,C,H)",
                        "B1(E,D,D,E)"};
  double* loc[8];
  ASSERT_EQ(mm_fit_parse_parameter(loc, &r, good, 8), 8);
  EXPECT_EQ(loc[0], &r.atom_entry[0].p[0]);
  EXPECT_EQ(loc[1], &r.pair_entry[1].p[2]);
  EXPECT_EQ(loc[2], &r.bond_entry[1].p[1]);  // the second bond line
  EXPECT_EQ(loc[3], &r.bond_entry[1].p[0]);  // the same bond from either side
  // The angle line H C C is stored with the constant of the bond to the
  // lower-indexed outer type (C) in p[3]; either order of the outer types
  // names the entry.
  EXPECT_EQ(*loc[4], 0.025);
  EXPECT_EQ(loc[4], loc[5]);
  EXPECT_EQ(*loc[6], 0.0005);
  EXPECT_EQ(*loc[7], 0.003);
  const char* bad[] = {"A5(C)", "C0(C)", "A0()", "A0(C", "A0(X)", "A0(C,D)", "A0(E,D,E)", "A0(C,C,C,C,C)",
                       "A0(C)x", "A0(C,,H)", "B0(D,D,E,E)"};
  for (const char* name : bad) {
    const char* names[2] = {"A0(C)", name};
    EXPECT_EQ(mm_fit_parse_parameter(loc, &r, names, 2), -1) << name;
  }
}

// Butane-like chain C4H10 (only the bends H-C-C and the chain torsions
// H-C-C-H have force constants here).
struct Chain {
  std::vector<double> xyz = {0.05, -0.08, 0.01, 2.89, 0.07, -0.03, 3.99, 2.59, -0.02, 6.83, 2.61, 0.06,
                             -0.73, 1.06, -1.66, -0.68, -1.91, 0.04, -0.77, 0.96, 1.62, 3.56, -1.05, 1.78,
                             3.52, -0.94, -1.72, 3.41, 3.71, -1.76, 3.40, 3.77, 1.76, 7.58, 1.64, -1.74,
                             7.66, 4.63, -0.06, 7.65, 1.74, 1.69};
  std::vector<int> Z = {6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<char> names = std::vector<char>(32 * 14, '\0');
  std::vector<int> k = std::vector<int>(32 * 14, -1);
  Molecule m{};
  Chain() {
    const int bonds[13][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 7},
                              {1, 8}, {2, 9}, {2, 10}, {3, 11}, {3, 12}, {3, 13}};
    for (int a = 0; a < 14; ++a) names[32 * a] = a < 4 ? 'C' : 'H';
    for (const auto& b : bonds)
      for (int s = 0; s < 2; ++s) {
        int* list = &k[32 * b[s]];
        while (*list >= 0) ++list;
        *list = b[1 - s];
      }
    m.N = 14;
    m.xyz = xyz.data();
    m.Z = Z.data();
    m.type_names = names.data();
    m.k = k.data();
  }
};

// The energy is linear in an atom energy and in a torsion barrier: their
// Jacobian columns equal E(p + 1) - E(p) (and so for the gradient and the
// second derivatives); the parameters come back bit for bit.
TEST(FitResiduals, JacobianOfLinearParametersIsExact) {
  test_runtime_init();
  const auto ff = parse(kForceField);
  Chain c;
  const char* names[2] = {"A0(C)", "A1(H,C,C,H)"};
  double* loc[2];
  ASSERT_EQ(mm_fit_parse_parameter(loc, ff.get(), names, 2), 2);
  const int idx[2] = {0, 1};
  const int n3 = 42, nh = n3 * (n3 + 1) / 2, rows = 1 + n3 + nh + 12;
  std::vector<double> r(rows), J(2 * rows);
  const double before[2] = {*loc[0], *loc[1]};
  mm_fit_molecule(&c.m, ff.get(), loc, idx, &r[0], &r[1], &r[1 + n3], &r[1 + n3 + nh], nullptr, &J[0], &J[2],
                  &J[2 * (1 + n3)], &J[2 * (1 + n3 + nh)], nullptr, nullptr, 0, 0, 2, 2, 0);
  EXPECT_EQ(*loc[0], before[0]);
  EXPECT_EQ(*loc[1], before[1]);
  const auto model = [&](double* E, std::vector<double>& g, std::vector<double>& h) {
    double dipole[3];
    g.assign(n3, 0.0);
    h.assign(nh, 0.0);
    mm_energy(E, dipole, g.data(), h.data(), nullptr, nullptr, nullptr, c.xyz.data(), c.names.data(), c.k.data(),
              ff.get(), 14, 32, 0);
  };
  double E0, E1;
  std::vector<double> g0, h0, g1, h1;
  model(&E0, g0, h0);
  EXPECT_EQ(r[0], E0);
  EXPECT_NEAR(J[0], 4.0, 1e-10);  // four carbon atoms
  *loc[1] += 1.0;
  model(&E1, g1, h1);
  *loc[1] -= 1.0;
  EXPECT_NEAR(J[1], E1 - E0, 1e-10);
  for (int i = 0; i < n3; ++i) {
    EXPECT_EQ(J[2 * (1 + i)], 0.0);
    EXPECT_NEAR(J[2 * (1 + i) + 1], g1[i] - g0[i], 1e-10);
  }
  for (int i = 0; i < nh; i += 37) EXPECT_NEAR(J[2 * (1 + n3 + i) + 1], h1[i] - h0[i], 1e-10);
}

// Probe data: the last atom is moved to each point; the value rows are the
// energy changes against the molecule as read, then the probe's gradient at
// each point; the probe goes back. An atom energy shifts nothing but E0.
TEST(FitResiduals, ProbeScan) {
  test_runtime_init();
  const auto ff = parse(kForceField);
  std::vector<double> xyz = {0, 0, 0, 5, 0, 0};
  std::vector<int> Z = {6, 1}, k(64, -1);
  std::vector<char> names(64, '\0');
  names[0] = 'C';
  names[32] = 'H';
  Molecule m{};
  m.N = 2;
  m.xyz = xyz.data();
  m.Z = Z.data();
  m.type_names = names.data();
  m.k = k.data();
  const std::vector<double> points = {4, 0, 0, 0, 6, 0.5};
  const char* pnames[1] = {"A0(H)"};
  double* loc[1];
  ASSERT_EQ(mm_fit_parse_parameter(loc, ff.get(), pnames, 1), 1);
  const int idx[1] = {0};
  double rE, rV[8], JE[1], JV[8];
  mm_fit_molecule(&m, ff.get(), loc, idx, &rE, nullptr, nullptr, nullptr, rV, JE, nullptr, nullptr, nullptr, JV,
                  points.data(), 2, 1, 1, 1, 0);
  EXPECT_EQ(xyz[3], 5.0);
  const auto energy = [&](double x, double y, double z, double* g) {
    std::vector<double> at = {0, 0, 0, x, y, z}, grad(6);
    double E, dipole[3];
    mm_energy(&E, dipole, grad.data(), nullptr, nullptr, nullptr, nullptr, at.data(), names.data(), k.data(),
              ff.get(), 2, 32, 0);
    if (g != nullptr) std::copy(grad.begin() + 3, grad.end(), g);
    return E;
  };
  const double E0 = energy(5, 0, 0, nullptr);
  EXPECT_EQ(rE, E0);
  for (int j = 0; j < 2; ++j) {
    double g[3];
    EXPECT_EQ(rV[j], energy(points[3 * j], points[3 * j + 1], points[3 * j + 2], g) - E0);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(rV[2 + 3 * j + x], g[x]);
  }
  EXPECT_NEAR(JE[0], 1.0, 1e-10);
  for (double v : JV) EXPECT_NEAR(v, 0.0, 1e-10);
}

// A diatomic whose second derivatives are k u u^T along the bond: the
// metric is u u^T / k, the only vibrational eigenvalue k; a gradient
// within 1e-4 is read as zero.
TEST(FitReference, DiatomicGradientMetric) {
  test_runtime_init();
  const double k = 0.37, x = 1.0 / std::sqrt(2.0);
  const double u[6] = {x, 0, 0, -x, 0, 0};
  std::string h;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) h += " " + std::to_string(k * u[i] * u[j]);
  const std::string path =
      test_temp_file("$energy e=-1.5 g=0.00005,0,0,-0.00005,0,0 h=" + h + " $end\n$esp n=1 r=0,0,5 w=2 v=0.1 $end\n");
  const double xyz[6] = {0, 0, 0, 1.4, 0, 0};
  FitReference ref;
  nddo_fit_read_reference(path.c_str(), &ref, xyz, 2);
  EXPECT_EQ(ref.E, -1.5);
  EXPECT_EQ(ref.g[0], 0.0);
  EXPECT_EQ(ref.n, 1);
  EXPECT_EQ(ref.steric, 0);
  EXPECT_NEAR(ref.lambda[0], k, 1e-5);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(ref.G[i * (i + 1) / 2 + j], u[i] * u[j] / k, 1e-4) << i << "," << j;
  EXPECT_EQ(fit_block_rows(2, ref, 1), 6 + 21 + 12 + 1);
  EXPECT_EQ(fit_block_rows(2, ref, 0), 6 + 12 + 1);
}

TEST(FitAssign, LargestFirstToTheLeastLoaded) {
  const double cost[4] = {4, 9, 9, 1};
  double load[3];
  int owner[4];
  nddo_fit_assign_processes(load, cost, owner, 4, 2);
  EXPECT_EQ(std::vector<int>(owner, owner + 4), (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(load[0], 13.0);
  EXPECT_EQ(load[1], 10.0);
  nddo_fit_assign_processes(load, cost, owner, 4, 1);
  EXPECT_EQ(std::vector<int>(owner, owner + 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(load[0], 23.0);
}

}  // namespace
