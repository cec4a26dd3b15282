// NDDO fitting: parameter names resolved to the fields of the element
// records, refused names, which parameters affect a molecule, and the cost
// estimate of a molecule per model variant.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "moldata/molecule.hpp"
#include "semiempirical/fit/fit.hpp"
#include "semiempirical/nddo/nddo_calc_support.hpp"
#include "support/test_support.hpp"

namespace {

TEST(FitNddoNames, ResolveToTheRecordFields) {
  NddoParameterTable t = nddo_demo_table(-1)[0];
  struct Case {
    const char* name;
    const double* want;
  };
  const Case cases[] = {
      {"6h1", &t.rec[6].h[1]},       {"1e0", &t.rec[1].E0},         {"8:2br0", &t.rec[8].br[1][0]},
      {"6br2", &t.rec[6].br[0][2]},  {"6:1br2", &t.rec[6].br[0][2]}, {"7:4br3", &t.rec[7].br[3][3]},
      {"8ac12", &t.rec[8].ac[1][0]}, {"8ac01", &t.rec[8].ac[0][0]}, {"8ac06", &t.rec[8].ac[0][5]},
      {"8ac25", &t.rec[8].ac[2][2]}, {"8ec34", &t.rec[8].ec[3][0]}, {"6ec23", &t.rec[6].ec[2][0]},
      {"1ah0", &t.rec[1].ah[0]},     {"6at1", &t.rec[6].at[1]},     {"6ct0", &t.rec[6].ct[0]},
      {"7au1", &t.rec[7].au[1]},     {"7av0", &t.rec[7].av[0]},     {"8aq1", &t.rec[8].aq[1]},
      {"8bh1", &t.rec[8].bh[1]},     {"6cq0", &t.rec[6].cq[0]},     {"6ap1", &t.rec[6].ap[1]},
      {"1cw0", &t.rec[1].cw[0]},     {"1bw0", &t.rec[1].bw[0]},     {"6h3", &t.rec[6].h[3]},
  };
  for (const Case& c : cases) {
    double* loc = nullptr;
    const char* names[1] = {c.name};
    EXPECT_EQ(nddo_fit_parse_parameter(&loc, &t, names, 1), 1) << c.name;
    EXPECT_EQ(loc, c.want) << c.name;
  }
}

TEST(FitNddoNames, RefusedNamesReturnMinusTheirIndex) {
  NddoParameterTable t = nddo_demo_table(-1)[0];
  // Index 1 fails in every row (index 0 is a good name): no number, no
  // suffix, an unknown suffix, l beyond 3, a core pair that does not exist,
  // an element without a record, an element beyond the table, fields that
  // cannot be fitted, a trailing character.
  const char* bad[] = {"h1", "6", "6xy0", "6h4", "8ac07", "8ac11", "8ac35", "9h0", "55h0",
                       "6a00", "6f00", "6nc0", "6h1x", "6:5br0", "6:0br0", "6H1"};
  for (const char* b : bad) {
    double* loc[2] = {};
    const char* names[2] = {"6h0", b};
    EXPECT_EQ(nddo_fit_parse_parameter(loc, &t, names, 2), -1) << b;
  }
  double* loc = nullptr;
  const char* first[1] = {"x"};
  EXPECT_EQ(nddo_fit_parse_parameter(&loc, &t, first, 1), 0);
}

TEST(FitNddoCost, AffectingParametersAndVariantSizes) {
  NddoParameterTable t = nddo_demo_table(-1)[0];
  // Water: oxygen with 4 functions (10 one-centre pairs), two hydrogens with
  // one each: Nf = 6, Nff = 12.
  int Z[3] = {8, 1, 1};
  Molecule m{};
  m.N = 3;
  m.Z = Z;
  // Free parameter 0: 1h0 and 6h0 tied; 1: 6ah1 (no carbon in water); 2: 8e0.
  const char* names[4] = {"1h0", "6h0", "6ah1", "8e0"};
  const int idx[4] = {0, 0, 1, 2};
  double* loc[4];
  ASSERT_EQ(nddo_fit_parse_parameter(loc, &t, names, 4), 4);
  EXPECT_TRUE(nddo_fit_affects(&m, &t, loc, idx, 4, 0));
  EXPECT_FALSE(nddo_fit_affects(&m, &t, loc, idx, 4, 1));
  EXPECT_TRUE(nddo_fit_affects(&m, &t, loc, idx, 4, 2));
  struct Case {
    int variant;
    double base;
  };
  const Case cases[] = {{4, 6.0 * 6 * 6 * 6 / 8}, {3, 6.0 * 6 * 12 / 2}, {5, 12.0 * 12}, {2, 12.0 * 12}};
  for (const Case& c : cases) {
    t.rec[8].model[1] = c.variant;  // the first atom's record chooses the variant
    t.rec[1].model[1] = 4;
    EXPECT_DOUBLE_EQ(nddo_fit_cost(&m, &t, loc, idx, 3, 4), 2.5 * c.base) << "variant " << c.variant;
    EXPECT_DOUBLE_EQ(nddo_fit_cost(&m, &t, loc, idx, 2, 3), 1.5 * c.base) << "variant " << c.variant;
  }
  // No affecting parameter: half the base cost.
  EXPECT_DOUBLE_EQ(nddo_fit_cost(&m, &t, loc + 2, idx + 2, 1, 1), 0.5 * 144.0);
}

}  // namespace
