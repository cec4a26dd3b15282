// The method words of the S_, U_ and R_ families come from their tables.
#include <gtest/gtest.h>

#include <string>

#include "correlation/families/families.hpp"

namespace {

// Checks that membership and listing agree on whole, case-sensitive method words, and that an
// unknown family prefix yields an empty list.
TEST(FamilyWords, WordsOfTheTablesAndOfTheDriver) {
  for (const char* w : {"S_MP2", "S_CCSD", "S_CISD", "S_CISDTQI", "U_MP2", "U_CIS", "U_MP2_DIAG", "U_CISM", "U_CCSD",
                        "R_MP2", "R_MMP2(CCD)", "R_PT4SDQ_V", "R_CCSDSDI"})
    EXPECT_TRUE(fam_has_method(w)) << w;
  // Near misses: bare prefixes, lower case, an extra letter, and two words joined by a space,
  // which a plain substring search of the joined list would accept.
  for (const char* w : {"S_FROB", "U_CCSDTQPH", "R_NOPE", "R_", "S_", "U", "", "X_MP2", "R_MP2X", "R_mp2", "RI_R_MP2",
                        "SN_BMP2", "S_MP2 S_CIS"})
    EXPECT_FALSE(fam_has_method(w)) << w;
  const std::string s = fam_method_words("S_"), u = fam_method_words("U_"), r = fam_method_words("R_");
  // rfind with position 0 matches at the start alone, so later words may change freely.
  EXPECT_EQ(s.rfind("S_MP2 S_CIS S_CID S_CISD S_MP4_N8 ", 0), 0u) << s;  // table order, S_CISD once
  EXPECT_EQ(u.rfind("U_MP2 U_CIS U_MP2_DIAG U_CISM U_CID ", 0), 0u) << u;
  EXPECT_EQ(r.rfind("R_MP2 R_LMP2 R_OLMP2 R_MP2_DIAG ", 0), 0u) << r;
  EXPECT_EQ(fam_method_words("SN_"), "");
}

}  // namespace
