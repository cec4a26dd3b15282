// The force field: the mmdata reader and writer, and the energy with its
// gradient and second derivatives against central differences, invariances
// and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "semiempirical/mm/forcefield.hpp"
#include "support/test_support.hpp"

namespace {

// Every kind of term, with unequal stretch-bend constants, lines written
// with the higher-indexed type first (stored reordered), a bond of one type,
// torsions of multiplicity 1 to 3 with phases, and improper torsions (their
// phase 0 or pi: with another phase the sign of the dihedral, and with it
// the energy, would follow the order of the centre's connection list).
const char* const kForceField = R"(
 $mmdata
 type
  C H D E   # sp3 carbon, its hydrogen, sp2 carbon, its hydrogen
 atom
  C 0 0 -0.10  0.02  1.40 2.5 0
  H 0 0 -0.02  0.01  1.10 3.0 0
  D 0 0 -0.08 -0.01  1.35 2.2 0
  E 0 0 -0.03  0.015 1.05 2.8 0
 bond
  C C 0 0 2.89 0.28  0.0
  H C 0 0 2.06 0.31 -0.04
  D D 0 0 2.53 0.45  0.0
  D E 0 0 2.04 0.33  0.03
 angle
  H C H 0 0 1.91 0.11  0.02  0.03  0.03
  H C C 0 0 1.92 0.10  0.015 0.04  0.025
  C C C 0 0 1.95 0.13  0.01  0.02  0.02
  D D E 0 0 2.11 0.09  0.01  0.035 0.015
  E D E 0 0 2.04 0.08  0.012 0.02  0.02
 torsion1
  H C C H 3 0 0.3        0.0005 0
  H C C C 3 0 3.14159265 0.0006 0
  C C C C 1 0 0.5        0.0008 0
  E D D E 2 0 0.2        0.004  0
 torsion2
  E D D E 2 0 0.0        0.003 0
  D D E E 2 0 3.14159265 0.002 0
 $end
)";

struct Atom {
  const char* type;
  double x, y, z;
};

struct TestMolecule {
  int N = 0;
  std::vector<double> xyz;
  std::vector<char> names;
  std::vector<int> k;

  TestMolecule(std::initializer_list<Atom> atoms, std::initializer_list<std::pair<int, int>> bonds) {
    N = static_cast<int>(atoms.size());
    names.assign(kFfNameBytes * N, '\0');
    k.assign(32 * N, -1);
    int a = 0;
    for (const Atom& at : atoms) {
      xyz.insert(xyz.end(), {at.x, at.y, at.z});
      std::strncpy(&names[kFfNameBytes * a], at.type, kFfNameBytes - 1);
      ++a;
    }
    for (auto [i, j] : bonds) {
      add(i, j);
      add(j, i);
    }
  }
  void add(int i, int j) {
    int s = 0;
    while (k[32 * i + s] >= 0) ++s;
    k[32 * i + s] = j;
  }
};

struct Result {
  double E = 0, dipole[3] = {0, 0, 0};
  std::vector<double> g, h, dX, v;  // dX: 3 dipole derivatives per coordinate
};

Result evaluate(const TestMolecule& m, const ForceFieldRecord* r, bool second = true,
                const std::vector<double>& points = {}) {
  Result out;
  const int n3 = 3 * m.N;
  out.g.assign(n3, 0.0);
  if (second) {
    out.h.assign(n3 * (n3 + 1) / 2, 0.0);
    out.dX.assign(3 * n3, 0.0);
  }
  const int np = static_cast<int>(points.size() / 3);
  out.v.assign(np, 0.0);
  mm_energy(&out.E, out.dipole, out.g.data(), second ? out.h.data() : nullptr, second ? out.dX.data() : nullptr,
            out.v.data(), points.data(), m.xyz.data(), m.names.data(), m.k.data(), r, m.N, 32, np);
  return out;
}

std::unique_ptr<ForceFieldRecord> parse(const std::string& text) {
  auto r = std::make_unique<ForceFieldRecord>();
  InputText in(text);
  mm_parse_data(in.file, "mmdata", r.get());
  return r;
}

// Butane, cyclopropane (chain torsions close the ring: first and last atom
// coincide) and ethylene (improper torsions), each displaced from symmetry.
TestMolecule butane() {
  return TestMolecule({{"C", 0.048354, -0.081701, 0.008229},  {"C", 2.892835, 0.074268, -0.027747},
                       {"C", 3.994014, 2.592597, -0.022474},  {"C", 6.830266, 2.610786, 0.063268},
                       {"H", -0.728601, 1.063535, -1.658264}, {"H", -0.683479, -1.907972, 0.035290},
                       {"H", -0.774332, 0.955848, 1.624175},  {"H", 3.559357, -1.051487, 1.775082},
                       {"H", 3.521859, -0.936475, -1.721432}, {"H", 3.406629, 3.714385, -1.755193},
                       {"H", 3.400829, 3.770932, 1.762299},   {"H", 7.584092, 1.642053, -1.737770},
                       {"H", 7.655729, 4.626802, -0.063890},  {"H", 7.646960, 1.741275, 1.690201}},
                      {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 7}, {1, 8}, {2, 9}, {2, 10}, {3, 11},
                       {3, 12}, {3, 13}});
}
TestMolecule cyclopropane() {
  return TestMolecule({{"C", 1.667856, 0.063554, 0.044110},
                       {"C", -0.867887, 1.395099, 0.059769},
                       {"C", -0.903078, -1.375676, 0.047531},
                       {"H", 2.739288, -0.031515, 1.685829},
                       {"H", 2.705197, -0.008788, -1.720553},
                       {"H", -1.363650, 2.456016, 1.768107},
                       {"H", -1.352660, 2.454969, -1.766832},
                       {"H", -1.426575, -2.358730, 1.648312},
                       {"H", -1.446500, -2.374354, -1.726688}},
                      {{0, 1}, {1, 2}, {0, 2}, {0, 3}, {0, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}});
}
TestMolecule ethylene() {
  return TestMolecule({{"D", 0.083434, 0.025845, 0.002824},
                       {"D", 2.531608, -0.050497, -0.097641},
                       {"E", -1.138663, 1.776954, -0.059879},
                       {"E", -1.103237, -1.837801, 0.066010},
                       {"E", 3.540269, 1.692068, 0.076066},
                       {"E", 3.611335, -1.669118, 0.027943}},
                      {{0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}});
}

double packed(const std::vector<double>& h, int i, int j) {
  return i >= j ? h[i * (i + 1) / 2 + j] : h[j * (j + 1) / 2 + i];
}

// Gradient = central differences of E, second derivatives = central
// differences of the gradient (both elements (i, j) and (j, i) of the
// packed matrix, so it is also the symmetric one), h = 1e-4 bohr. The
// difference error h^2/6 E''' stays below 1e-9 here; tolerance 1e-7
// relative to the largest element. Dipole derivatives = central differences
// of the dipole, which is linear in the positions: only rounding (near
// 1e-12 at this h) separates them.
TEST(MmEnergy, DerivativesEqualCentralDifferences) {
  test_runtime_init();
  const auto ff = parse(kForceField);
  for (TestMolecule m : {butane(), cyclopropane(), ethylene()}) {
    const Result r = evaluate(m, ff.get());
    const int n3 = 3 * m.N;
    double gmax = 0, hmax = 0;
    for (double v : r.g) gmax = std::max(gmax, std::fabs(v));
    for (double v : r.h) hmax = std::max(hmax, std::fabs(v));
    ASSERT_GT(gmax, 1e-3);
    const double h = 1e-4;
    for (int i = 0; i < n3; ++i) {
      const double x0 = m.xyz[i];
      m.xyz[i] = x0 + h;
      const Result p = evaluate(m, ff.get(), false);
      m.xyz[i] = x0 - h;
      const Result q = evaluate(m, ff.get(), false);
      m.xyz[i] = x0;
      EXPECT_NEAR(r.g[i], (p.E - q.E) / (2 * h), 1e-7 * gmax) << "atoms " << m.N << " coordinate " << i;
      for (int y = 0; y < 3; ++y)
        EXPECT_NEAR(r.dX[3 * i + y], (p.dipole[y] - q.dipole[y]) / (2 * h), 1e-9)
            << "atoms " << m.N << " coordinate " << i << " dipole component " << y;
      for (int j = 0; j < n3; ++j)
        EXPECT_NEAR(packed(r.h, i, j), (p.g[j] - q.g[j]) / (2 * h), 1e-7 * hmax)
            << "atoms " << m.N << " element " << i << "," << j;
    }
  }
}

// Translation: E unchanged, gradient and every Hessian row summing to zero
// over the atoms; a reordered connection list changes nothing.
TEST(MmEnergy, TranslationAndListOrderInvariance) {
  test_runtime_init();
  const auto ff = parse(kForceField);
  for (TestMolecule m : {butane(), cyclopropane(), ethylene()}) {
    const Result r = evaluate(m, ff.get());
    const int n3 = 3 * m.N;
    for (int x = 0; x < 3; ++x) {
      double sum = 0;
      for (int a = 0; a < m.N; ++a) sum += r.g[3 * a + x];
      EXPECT_NEAR(sum, 0.0, 1e-12);
      for (int i = 0; i < n3; ++i) {
        double row = 0;
        for (int b = 0; b < m.N; ++b) row += packed(r.h, i, 3 * b + x);
        EXPECT_NEAR(row, 0.0, 1e-11);
      }
    }
    TestMolecule moved = m;
    for (int a = 0; a < m.N; ++a) {
      moved.xyz[3 * a] += 3.7;
      moved.xyz[3 * a + 1] -= 1.3;
      moved.xyz[3 * a + 2] += 0.4;
    }
    EXPECT_NEAR(evaluate(moved, ff.get(), false).E, r.E, 1e-12);
    TestMolecule reordered = m;
    for (int a = 0; a < m.N; ++a) {
      int n = 0;
      while (n < 32 && m.k[32 * a + n] >= 0) ++n;
      for (int s = 0; s < n; ++s) reordered.k[32 * a + s] = m.k[32 * a + n - 1 - s];
    }
    const Result p = evaluate(reordered, ff.get());
    EXPECT_NEAR(p.E, r.E, 1e-12);
    // An improper torsion seen with its outer pair exchanged has the
    // opposite dihedral: the same energy, its gradient reached by another
    // rounding path (differences near 1e-11 in ethylene).
    for (int i = 0; i < n3; ++i) EXPECT_NEAR(p.g[i], r.g[i], 1e-10) << "atoms " << m.N;
  }
}

// Closed forms on force fields of one kind of term each.
TEST(MmEnergy, ClosedForms) {
  test_runtime_init();
  // One atom: its energy, charge times position, no gradient.
  {
    const auto ff = parse("$mmdata type A atom A 0 0 0.75 0.3 1 1 0 $end");
    TestMolecule m({{"A", 1.0, -2.0, 0.5}}, {});
    const Result r = evaluate(m, ff.get());
    EXPECT_EQ(r.E, 0.75);
    EXPECT_DOUBLE_EQ(r.dipole[0], 0.3);
    EXPECT_DOUBLE_EQ(r.dipole[1], -0.6);
    EXPECT_DOUBLE_EQ(r.dipole[2], 0.15);
    EXPECT_EQ(r.g[0], 0.0);
  }
  // Chain A-B-B-B with zero force constants (and a torsion of barrier 0,
  // which is not evaluated): the bond A-B moves 0.1 from A
  // to B (A has the lower index), so q = 0.2, -0.1, -0.2, -0.2; only the
  // end atoms (1-4) form a pair: qq = -0.04, alpha = 2*2*1/(2+1) = 4/3,
  // R1 + R2 = 1.8.
  {
    const auto ff = parse(
        "$mmdata type A B atom A 0 0 0.5 0.3 1.0 2.0 0 B 0 0 -0.25 -0.2 0.8 1.0 0\n"
        "bond B A 0 0 2.0 0.0 -0.1 B B 0 0 2.0 0.0 0.05\n"
        "angle A B B 0 0 2 0 0 0 0 B B B 0 0 2 0 0 0 0 torsion1 A B B B 1 0 0 0 0 $end");
    TestMolecule m({{"A", 0, 0, 0}, {"B", 2.1, 0, 0}, {"B", 3.0, 1.9, 0}, {"B", 5.0, 2.2, 0.7}},
                   {{0, 1}, {1, 2}, {2, 3}});
    const Result r = evaluate(m, ff.get(), false, {1.0, 1.0, 1.0});
    const double dist = std::sqrt(25.0 + 2.2 * 2.2 + 0.49);
    EXPECT_NEAR(r.E, 0.5 - 0.75 + (-0.04 + std::exp(-4.0 / 3.0 * (dist - 1.8))) / dist, 1e-15);
    EXPECT_NEAR(r.dipole[0], -0.1 * 2.1 - 0.2 * 3.0 - 0.2 * 5.0, 1e-15);
    EXPECT_NEAR(r.dipole[1], -0.2 * 1.9 - 0.2 * 2.2, 1e-15);
    const double pot = 0.2 / std::sqrt(3.0) - 0.1 / std::sqrt(1.21 + 1 + 1) - 0.2 / std::sqrt(4 + 0.81 + 1) -
                       0.2 / std::sqrt(16 + 1.44 + 0.09);
    EXPECT_NEAR(r.v[0], pot, 1e-15);
  }
  // A planar trans chain with a torsion of phase 0: E = 2V for n = 1 and 3;
  // the pair term is switched off by radii far below zero.
  for (int n : {1, 3}) {
    const std::string text =
        "$mmdata type C atom C 0 0 0 0 -200 1 0 bond C C 0 0 2.9 0 0 angle C C C 0 0 2 0 0 0 0 torsion1 C C C C " +
        std::to_string(n) + " 0 0 0.004 0 $end";
    const auto ff = parse(text);
    TestMolecule m({{"C", -1.0, 2.5, 0}, {"C", 0, 0, 0}, {"C", 2.9, 0, 0}, {"C", 3.9, -2.5, 0}},
                   {{0, 1}, {1, 2}, {2, 3}});
    EXPECT_NEAR(evaluate(m, ff.get()).E, 0.008, 1e-15) << "n=" << n;
  }
  // A bend C-C-H: the angle line names H first, so its first stretch-bend
  // constant (0.04) belongs to the bond to H and the second (0.025) to the
  // bond to C; the bond lines add nothing (k = 0, no charge).
  {
    const auto ff = parse(
        "$mmdata type C H atom C 0 0 0 0 -200 1 0 H 0 0 0 0 -200 1 0\n"
        "bond C C 0 0 2.8 0 0 C H 0 0 2.0 0 0 angle H C C 0 0 1.9 0.1 0.015 0.04 0.025 $end");
    const double r1 = 2.9, r2 = 2.1, theta = 2.0;
    TestMolecule m({{"C", 0, 0, 0}, {"C", r1, 0, 0}, {"H", r2 * std::cos(theta), r2 * std::sin(theta), 0}},
                   {{0, 1}, {0, 2}});
    const double dt = theta - 1.9, d1 = r1 - 2.8, d2 = r2 - 2.0;
    const double expect = 0.05 * dt * dt + 0.015 * d1 * d2 + 0.025 * d1 * dt + 0.04 * d2 * dt;
    EXPECT_NEAR(evaluate(m, ff.get()).E, expect, 1e-14);
  }
}

// Two records of the same parameters, one with the bond written H C with
// the charge moved -q, one written C H with +q, give the same charges.
TEST(MmData, BondChargeSignFollowsTheTypeOrder) {
  test_runtime_init();
  const auto a = parse("$mmdata type C H atom C 0 0 0 0 1 1 0 H 0 0 0 0 1 1 0 bond C H 0 0 2 0.3 0.1 $end");
  const auto b = parse("$mmdata type C H atom C 0 0 0 0 1 1 0 H 0 0 0 0 1 1 0 bond H C 0 0 2 0.3 -0.1 $end");
  const auto c = parse("$mmdata type H C atom C 0 0 0 0 1 1 0 H 0 0 0 0 1 1 0 bond C H 0 0 2 0.3 0.1 $end");
  TestMolecule m({{"C", 0, 0, 0}, {"H", 0, 0, 2.2}}, {{0, 1}});
  for (const ForceFieldRecord* r : {a.get(), b.get(), c.get()}) {
    const Result res = evaluate(m, r);
    EXPECT_NEAR(res.dipole[2], 0.1 * 2.2, 1e-15);
    EXPECT_NEAR(res.E, 0.5 * 0.3 * 0.04, 1e-15);
  }
  EXPECT_EQ(a->bond_entry[0].p[2], 0.1);
  EXPECT_EQ(c->bond_entry[0].p[2], -0.1);
}

// The written group read back: same names and atom entries, the same entry
// under every type combination of bonds, angles and torsions, no pair
// entries, and the same energies bit for bit.
TEST(MmData, WriteReadRoundTrip) {
  test_runtime_init();
  std::string text_in = kForceField;
  text_in.replace(text_in.rfind("$end"), 4, "pair C H 0 0 1 2 3 $end");
  const auto ff = parse(text_in);
  testing::internal::CaptureStdout();
  mm_write_data(ff.get());
  const std::string text = testing::internal::GetCapturedStdout();
  const auto back = parse(text);
  const ForceFieldRecord &A = *ff, &B = *back;
  ASSERT_EQ(A.ntypes, B.ntypes);
  EXPECT_EQ(B.nslots, 32);
  const int T = A.ntypes;
  const auto same = [](const ForceFieldEntry* x, const ForceFieldEntry* y) {
    if (x == nullptr || y == nullptr) return x == y;
    return x->i1 == y->i1 && x->i2 == y->i2 && std::memcmp(x->p, y->p, sizeof x->p) == 0;
  };
  const auto slot = [T](const ForceFieldRecord& r, int t, int u) { return r.bond_slot[T * t + u]; };
  const auto bond = [&](const ForceFieldRecord& r, int t, int u) -> const ForceFieldEntry* {
    const int s = slot(r, t, u);
    return s < 0 ? nullptr : &r.bond_entry[r.bond_number[32 * t + s] / 2];
  };
  const auto angle = [&](const ForceFieldRecord& r, int i, int c, int k) -> const ForceFieldEntry* {
    const int a = slot(r, c, i), b = slot(r, c, k);
    if (a < 0 || b < 0) return nullptr;
    const int n = r.angle_index[1024 * c + 32 * a + b];
    return n < 0 ? nullptr : &r.angle_entry[n];
  };
  const auto torsion = [&](const ForceFieldRecord& r, int kind, int i, int j, int k, int l) -> const ForceFieldEntry* {
    const int sjk = slot(r, kind == 1 ? j : k, kind == 1 ? k : j);
    const int si = slot(r, j, i), sl = slot(r, kind == 1 ? k : j, l);
    if (sjk < 0 || si < 0 || sl < 0) return nullptr;
    const int d = r.bond_number[32 * (kind == 1 ? j : k) + sjk];
    const int n = (kind == 1 ? r.torsion1_index : r.torsion2_index)[1024 * d + 32 * (kind == 1 ? si : sl) +
                                                                      (kind == 1 ? sl : si)];
    return n < 0 ? nullptr : &(kind == 1 ? r.torsion1_entry : r.torsion2_entry)[n];
  };
  int found = 0;
  for (int i = 0; i < T; ++i) {
    EXPECT_STREQ(A.type_name[i], B.type_name[i]);
    EXPECT_TRUE(same(&A.atom_entry[i], &B.atom_entry[i]));
    for (int j = 0; j < T; ++j) {
      EXPECT_TRUE(same(bond(A, i, j), bond(B, i, j)));
      for (int k = 0; k < T; ++k) {
        EXPECT_TRUE(same(angle(A, i, j, k), angle(B, i, j, k)));
        for (int l = 0; l < T; ++l)
          for (int kind : {1, 2}) {
            EXPECT_TRUE(same(torsion(A, kind, i, j, k, l), torsion(B, kind, i, j, k, l)));
            found += torsion(A, kind, i, j, k, l) != nullptr;
          }
      }
    }
  }
  // Chain torsions H C C H, H C C C (and reversed), C C C C, E D D E;
  // impropers E D D E and D D E E (both orders of the outer pair).
  EXPECT_EQ(found, 8);
  EXPECT_EQ(A.pair_entry[1].p[2], 3.0);
  EXPECT_EQ(B.pair_entry[1].p[2], 0.0);
  for (const TestMolecule& m : {butane(), cyclopropane(), ethylene()}) {
    const Result x = evaluate(m, &A), y = evaluate(m, &B);
    EXPECT_EQ(x.E, y.E);
    EXPECT_EQ(x.h, y.h);
  }
}

// Every refused force-field text ends the run with a message naming the cause.
TEST(MmDataDeathTest, BadFilesAreRefused) {
  test_runtime_init();
  const std::string head = "$mmdata type C H atom C 0 0 0 0 1 1 0 H 0 0 0 0 1 1 0 ";
  std::string many_bonds = "$mmdata type";
  for (int t = 0; t < 34; ++t) many_bonds += " T" + std::to_string(t);
  many_bonds += " bond";
  for (int t = 1; t < 34; ++t) many_bonds += " T0 T" + std::to_string(t) + " 0 0 1 1 0";
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {head + "bond C X 0 0 1 1 0 $end", "'X'\\?\n mmdata: not a type"},
      {head + "bond C H 0 0 1 1 0 H C 0 0 1 1 0 $end", "is given twice"},
      {head + "bond C H 0 0 1 1 $end", "needs two integers and 3 finite numbers"},
      {head + "bond C H 0 0 1 1 0", "the file ends before \\$end"},
      {"$mmdata type C H atom C 0 0 0 0 1 1 0 $end", "type H has no atom line"},
      {head + "angle H C H 0 0 1 1 0 0 0 $end", "needs a bond line of the types C and H"},
      {head + "type $end", "the type section comes first and only once"},
      {"$mmdata type ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 $end", "at most 31 characters"},
      {"$mmdata C $end", "must begin with the keyword type"},
      {"$other $end", "'mmdata'\\?"},
      {many_bonds + " $end", "M=32\n mmdata: type T0 has more than 32 bonds"},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<ForceFieldRecord>();
    EXPECT_FATAL(
        {
          InputText in(c.text);
          mm_parse_data(in.file, "mmdata", r.get());
        },
        c.message)
        << c.text;
  }
}

// A bond, bond angle or chain torsion without its line is refused, naming
// the atoms and their types; improper torsions are only where a line puts
// them (none here).
TEST(MmEnergyDeathTest, MissingTermsAreRefused) {
  test_runtime_init();
  const std::string types = "$mmdata type C H atom C 0 0 0 0 -200 1 0 H 0 0 0 0 -200 1 0 ";
  const std::string bonds = "bond C C 0 0 2.9 0.3 0 C H 0 0 2.0 0.3 0 ";
  const std::string angles = "angle C C H 0 0 1.9 0.1 0 0 0 ";
  // H1-C2-C3-H4, bent.
  TestMolecule m({{"H", -1.0, 1.7, 0.1}, {"C", 0, 0, 0}, {"C", 2.9, 0, 0}, {"H", 3.9, -1.7, 0.3}},
                 {{0, 1}, {1, 2}, {2, 3}});
  EXPECT_FATAL(evaluate(m, parse(types + "bond C C 0 0 2.9 0.3 0 $end").get()),
               "mm: atoms 1 2 \\(types H C\\) form a bond, but the force field has no bond line");
  EXPECT_FATAL(evaluate(m, parse(types + bonds + "$end").get()),
               "mm: atoms 1 2 3 \\(types H C C\\) form a bond angle, but the force field has no angle line");
  EXPECT_FATAL(evaluate(m, parse(types + bonds + angles + "$end").get()),
               "mm: atoms 1 2 3 4 \\(types H C C H\\) form a chain torsion, but the force field has no torsion1 line");
  const auto ff = parse(types + bonds + angles + "torsion1 H C C H 3 0 0 0.001 0 $end");
  EXPECT_TRUE(std::isfinite(evaluate(m, ff.get()).E));
}

// Connection lists that are not a symmetric set of bonds are refused.
TEST(MmEnergyDeathTest, ConnectionListsAreChecked) {
  test_runtime_init();
  const auto ff = parse("$mmdata type C atom C 0 0 0 0 1 1 0 $end");
  TestMolecule m({{"C", 0, 0, 0}, {"C", 2, 0, 0}, {"C", 4, 0, 0}}, {{0, 1}});
  TestMolecule one_sided = m;
  one_sided.k[32 * 1 + 1] = 2;
  TestMolecule self = m;
  self.k[32 * 2] = 2;
  TestMolecule twice = m;
  twice.k[32 * 0 + 1] = 1;
  TestMolecule outside = m;
  outside.k[32 * 2] = 7;
  EXPECT_FATAL(evaluate(one_sided, ff.get()), "atom 2, connection 2 \\(atom 3\\) is missing from the partner's list");
  EXPECT_FATAL(evaluate(self, ff.get()), "bonds the atom to itself");
  EXPECT_FATAL(evaluate(twice, ff.get()), "is listed twice");
  EXPECT_FATAL(evaluate(outside, ff.get()), "names no atom");
  TestMolecule unknown({{"Q", 0, 0, 0}}, {});
  EXPECT_FATAL(evaluate(unknown, ff.get()), "'Q'\n mm: atom 1: its type is not in the force field");
}

}  // namespace
