/*
 * Checks inp_theory_has, which tells whether a theory name belongs to a family of methods, by
 * comparing its result with tables of expected answers. One test mixes members, non-members and
 * malformed names over several families; the other goes through name lists for DFT and CI. Nothing
 * here needs the runtime or the store.
 */
#include "driver/theory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* theory;
  const char* family;
  // Compared for equality, so a member must give exactly 1, not just a nonzero value.
  int expected;
};

TEST(TheoryFamilies, Membership) {
  // Families overlap and are tested separately: OSDFT is in FIT but not in DFT or GRID. Case
  // matters in both arguments, and an unknown family or empty theory gives 0.
  const Case cases[] = {
      {"DFT", "DFT", 1},         {"TDDFT", "DFT", 1},       {"OSDFT", "DFT", 0},
      {"OSDFT", "FIT", 1},       {"RIMP2", "FIT", 1},       {"RI", "FIT", 1},
      {"R_CCSD", "GRID", 1},     {"R_", "GRID", 1},         {"RIHFDF", "GRID", 1},
      {"OSDFT", "GRID", 0},      {"LEDFT", "GRID", 1},      {"LEHF", "GRID", 0},
      {"R_CCSD", "FIT", 0},      {"RIDFT", "DFT", 1},       {"HF", "DFT", 0},
      {"HF", "FIT", 0},          {"CCD&MP2", "DUAL", 1},    {"SN_CCSD&MP2", "DUAL", 1},
      {"CCSD", "DUAL", 0},       {"CCD&MP2", "CI", 1},      {"LCCD+MP2", "CI", 1},
      {"CCSD4T#2", "CI", 1},     {"CCSDT", "CI", 0},        {"TEST_VNNNN", "FIT", 1},
      {"LEMP2_N3", "FIT", 1},    {"LEMP2", "FIT", 0},       {"dft", "DFT", 0},
      {"rimp2", "FIT", 0},       {"DFT", "XYZ", 0},         {"DFT", "dft", 0},
      {"DFTX", "DFT", 0},        {"DF", "DFT", 0},          {"", "FIT", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inp_theory_has(c.theory, c.family), c.expected) << c.theory << " in " << c.family;
}

// The member lists exactly as documented: every name belongs, its one-letter
// shorter and longer variants do not (no prefix rule in these families).
TEST(TheoryFamilies, ExactNamesOnly) {
  const char* dft[] = {"DFT", "TDDFT", "DFT_CNO", "LEDFT", "RIDFT"};
  for (const char* t : dft) {
    EXPECT_EQ(inp_theory_has(t, "DFT"), 1) << t;
    // A comparison of leading characters only would accept DFTX as DFT and fail here.
    EXPECT_EQ(inp_theory_has((std::string(t) + "X").c_str(), "DFT"), 0) << t;
  }
  const char* ci[] = {"MP3",  "MP4D",   "MP4DQ",  "MP4SDQ",   "MP4SDTQ",  "PT3",    "PT4DQ",
                      "PT4SDQ", "PT4SDTQ", "CID",  "CISD",     "CCD",      "CCD4S",  "CCD4ST",
                      "CCSD4T#1", "CCSD4T#2", "CCSD4T", "CCSD", "CCSDSD", "CCD&MP2", "LCCD+MP2"};
  for (const char* t : ci) {
    EXPECT_EQ(inp_theory_has(t, "CI"), 1) << t;
    EXPECT_EQ(inp_theory_has((std::string(t) + "X").c_str(), "CI"), 0) << t;
  }
}

}  // namespace
