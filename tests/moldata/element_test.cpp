// Element tables, the finite-nucleus model, core-shell modes and the stored
// "Atoms" table.
#include "moldata/element.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

TEST(ElemSymbol, TableAndOutOfRange) {
  EXPECT_STREQ(elem_symbol(0), "?");
  EXPECT_STREQ(elem_symbol(106), "?");
  EXPECT_STREQ(elem_symbol(-1), "?");
  // Spot checks across the rows: periods start with the alkali metals.
  const struct {
    int Z;
    const char* s;
  } cases[] = {{1, "H"}, {2, "He"}, {3, "Li"}, {11, "Na"}, {19, "K"}, {37, "Rb"}, {43, "Tc"}, {52, "Te"},
               {55, "Cs"}, {57, "La"}, {71, "Lu"}, {79, "Au"}, {87, "Fr"}, {92, "U"}, {103, "Lr"},
               {104, "Ku"}, {105, "Ns"}};
  for (const auto& c : cases) EXPECT_STREQ(elem_symbol(c.Z), c.s) << c.Z;
}

TEST(ElemMass, TableAndOutOfRange) {
  EXPECT_EQ(elem_mass(0), 0.0);
  EXPECT_EQ(elem_mass(106), 0.0);
  EXPECT_EQ(elem_mass(1), 1.007825);
  EXPECT_EQ(elem_mass(6), 12.0);
  EXPECT_EQ(elem_mass(8), 15.99491);
  EXPECT_EQ(elem_mass(43), 97.0);
  EXPECT_EQ(elem_mass(105), 262.0);
  // The mass number of the nuclear model is the rounded mass but for the
  // elements listed as exceptions (Y, Tc, Nd, Dy, Ho, Er, Lr, Ku); two
  // separately typed tables checked against each other.
  for (int Z = 1; Z <= 105; ++Z) {
    const bool exception = Z == 39 || Z == 43 || Z == 60 || Z == 66 || Z == 67 || Z == 68 || Z == 103 || Z == 104;
    if (!exception) {
      EXPECT_EQ(elem_mass_number(Z), std::lround(elem_mass(Z))) << Z;
    }
  }
  EXPECT_EQ(elem_mass_number(39), 89);
  EXPECT_EQ(elem_mass_number(104), 263);
  EXPECT_EQ(elem_mass_number(118), 293);
  EXPECT_EQ(elem_mass_number(119), 0);
}

TEST(ElemNucleus, HydrogenAndCarbon) {
  double a, c;
  // A = 1: r = (8360 + 5700) / 529177249 bohr, a = 3 / (2 r^2).
  elem_nucleus_exponent(&a, &c, 1);
  const double r = 14060.0 / 529177249.0;
  EXPECT_NEAR(a, 1.5 / (r * r), 1e-15 * a);
  EXPECT_NEAR(a, 2.1248e9, 0.0001e9);
  EXPECT_NEAR(c, std::pow(a / std::numbers::pi, 1.5), 1e-14 * c);
  // Carbon: A = 12, normalisation Z (a/pi)^(3/2).
  elem_nucleus_exponent(&a, &c, 6);
  const double r6 = (8360.0 * std::cbrt(12.0) + 5700.0) / 529177249.0;
  EXPECT_NEAR(a, 1.5 / (r6 * r6), 1e-15 * a);
  EXPECT_NEAR(c, 6.0 * std::pow(a / std::numbers::pi, 1.5), 1e-14 * c);
}

TEST(ElemShells, ElectronsAddUpToZ) {
  // Each row's electrons per l sum to Z, and no shell holds more electrons
  // than its active shells allow (2(2l+1) each).
  for (int Z = 0; Z <= 105; ++Z) {
    int act[4], core[4], el[4];
    elem_default_shells(act, core, el, Z);
    EXPECT_EQ(el[0] + el[1] + el[2] + el[3], Z) << Z;
    for (int l = 0; l < 4; ++l) {
      EXPECT_LE(el[l], act[l] * 2 * (2 * l + 1)) << Z << " l=" << l;
      EXPECT_LE(core[l], act[l]) << Z << " l=" << l;
    }
  }
}

TEST(ElemCoreShells, ModeZeroRestoresDefaults) {
  for (int Z = 0; Z <= 105; ++Z) {
    int act[4], def[4], el[4];
    elem_default_shells(act, def, el, Z);
    int core[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    elem_core_shells(core, Z, 0);
    // Written entries take the defaults; the l = 3 entry is written from
    // Z = 57 on, l = 2 from 19 on, l = 1 from 3 on.
    const int written = Z >= 57 ? 4 : Z >= 19 ? 3 : Z >= 3 ? 2 : 1;
    for (int l = 0; l < 10; ++l) EXPECT_EQ(core[l], l < written ? def[l] : 9) << Z << " l=" << l;
  }
}

TEST(ElemCoreShells, Modes) {
  int core[10] = {2, 1, 0, 7, 0, 0, 0, 0, 0, 0};
  elem_core_shells(core, 19, 2);  // potassium: 1,0,0, f untouched
  EXPECT_EQ(core[0], 1);
  EXPECT_EQ(core[1], 0);
  EXPECT_EQ(core[2], 0);
  EXPECT_EQ(core[3], 7);
  int lead[10] = {5, 4, 3, 1};
  elem_core_shells(lead, 82, 3);
  EXPECT_EQ(lead[0], 2);
  EXPECT_EQ(lead[1], 1);
  EXPECT_EQ(lead[2], 0);
  EXPECT_EQ(lead[3], 0);
  int same[10] = {8, 8, 8, 8};
  elem_core_shells(same, 82, 6);  // mode 6 and above: nothing
  for (int l = 0; l < 4; ++l) EXPECT_EQ(same[l], 8);
  elem_core_shells(same, 106, 0);  // outside the table: nothing
  for (int l = 0; l < 4; ++l) EXPECT_EQ(same[l], 8);
}

AtomsEntry read_entry(const char* name, int Z) {
  AtomsEntry e;
  store_read(name, static_cast<int64_t>(sizeof(AtomsEntry)) * Z, &e, sizeof e);
  return e;
}

TEST(ElemReadAtoms, DefaultsWithoutGroup) {
  test_runtime_init();
  InputText in("$control task=energy $end\n");
  elem_read_atoms("AtomsA", in.file);
  const AtomsEntry c = read_entry("AtomsA", 6);
  // Carbon: active 2s1p = 2 + 3 = 5 orbitals, core 1s = 1, p is the highest
  // valence l (d has active = core = 0).
  EXPECT_EQ(c.active_orbitals, 5);
  EXPECT_EQ(c.core_orbitals, 1);
  EXPECT_EQ(c.max_valence_l, 1);
  const int act[8] = {2, 1}, core[8] = {1}, el[8] = {4, 2};
  for (int l = 0; l < 8; ++l) {
    EXPECT_EQ(c.active[l], act[l]);
    EXPECT_EQ(c.core[l], core[l]);
    EXPECT_EQ(c.electrons[l], el[l]);
  }
  EXPECT_EQ(read_entry("AtomsA", 0).max_valence_l, -1);
  // Uranium: active 7s6p4d2f = 7 + 18 + 20 + 14, core 4s3p2d1f = 4 + 9 + 10 + 7.
  const AtomsEntry u = read_entry("AtomsA", 92);
  EXPECT_EQ(u.active_orbitals, 59);
  EXPECT_EQ(u.core_orbitals, 30);
  EXPECT_EQ(u.max_valence_l, 3);
  EXPECT_EQ(u.electrons[3], 92 - 75);
}

TEST(ElemReadAtoms, InputAndMcore) {
  test_runtime_init();
  // Carbon with d shells (position 10*6 + 2 = 62), a core input for
  // potassium (190..) overwritten by mcore 2, and the iron electrons.
  InputText in(
      "$atoms\n active(60) = 2,1,1\n core(190)=3,2,1 occupation(262) = 7\n mcore = 2\n$end\n");
  elem_read_atoms("AtomsB", in.file);
  const AtomsEntry c = read_entry("AtomsB", 6);
  EXPECT_EQ(c.active[2], 1);
  EXPECT_EQ(c.active_orbitals, 10);
  EXPECT_EQ(c.max_valence_l, 2);  // l = 3 is the first with active = core
  // mcore 2 for carbon writes core 0,0.
  EXPECT_EQ(c.core[0], 0);
  EXPECT_EQ(c.core_orbitals, 0);
  const AtomsEntry k = read_entry("AtomsB", 19);
  EXPECT_EQ(k.core[0], 1);
  EXPECT_EQ(k.core[1], 0);
  EXPECT_EQ(k.core[2], 0);
  EXPECT_EQ(read_entry("AtomsB", 26).electrons[2], 7);
}

TEST(ElemReadAtoms, McoreSevenKeepsCoreInput) {
  test_runtime_init();
  InputText in("$atoms core(190)=3,2,1 mcore=7 $end\n");
  elem_read_atoms("AtomsC", in.file);
  const AtomsEntry k = read_entry("AtomsC", 19);
  EXPECT_EQ(k.core[0], 3);
  EXPECT_EQ(k.core[1], 2);
  EXPECT_EQ(k.core[2], 1);
  EXPECT_EQ(k.core_orbitals, 3 + 6 + 5);
}

TEST(ElemReadAtoms, CountsOutOfRangeRefused) {
  test_runtime_init();
  const char* const cases[][2] = {
      {"$atoms active(10)=-4 $end\n", "atoms: atomic number 1, l = 0: active = -4, core = 0"},
      {"$atoms core(61)=-1 $end\n", "atoms: atomic number 6, l = 1: active = 1, core = -1"},
      {"$atoms active(10)=2000000000 $end\n", "active = 2000000000, .*\\(shells 0 to 1000"},
      {"$atoms occupation(80)=-2 $end\n", "atomic number 8, l = 0: .* occupation = -2"},
  };
  for (const auto& c : cases)
    EXPECT_FATAL(
        {
          InputText in(c[0]);
          elem_read_atoms("AtomsE", in.file);
        },
        c[1]);
}

TEST(ElemReadAtoms, IndexBeyondTableRefused) {
  test_runtime_init();
  // Element 105 cannot be changed: index 1050 is outside 1..1049.
  EXPECT_FATAL(
      {
        InputText in("$atoms active(1050)=1 $end\n");
        elem_read_atoms("AtomsD", in.file);
      },
      "atoms.*1050");
}

}  // namespace
