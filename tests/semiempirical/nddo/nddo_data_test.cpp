// The nddo group: the demonstration file, defaults, a round trip through the
// writer, and the one-line refusals of malformed groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/store.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "support/test_support.hpp"

namespace {

// Parameter text goes in through the NDDO parser and the resulting tables are compared with
// expected values; the demonstration file takes the longer way through nddo_read_data and the
// store. The checks lean on the table's conventions: slot 0 holds the header, the slots from 1 up
// hold elements by atomic number, and a negative model[0] marks an absent element. Text that must
// parse has its output captured, while text that must end the run goes through parse_loud. The
// writer is tested by parsing what it prints and comparing both tables.
std::vector<NddoParameterTable> parse_text(const std::string& text) {
  std::vector<NddoParameterTable> t(1);
  InputText in(text);
  ::testing::internal::CaptureStdout();
  nddo_parse_data(in.file, &t[0]);
  ::testing::internal::GetCapturedStdout();
  return t;
}

// For the death tests: the messages must reach the terminal.
void parse_loud(const std::string& text) {
  std::vector<NddoParameterTable> t(1);
  InputText in(text);
  nddo_parse_data(in.file, &t[0]);
}

// A header with ng 3 and lengths in the order first, second, third; a
// record with every optional item omitted, a short br table and "$END" in
// capitals; one with p core shells only (nc = 0,1).
const char* const kGroup = R"(
 some text before the group
 $nddo
 model = 1 , 3 , 0
 ng = 3
 na = 4,2,3
 atom = 9  L = 1 ne = 2, 5  nr = 2 , 2
 E0 = -0.25
 h = -3.0, -2.5   ah = 2.5, 2.4   at = 2.6, 2.7   ct = 1.0, 0.9
 au = 2.1, 2.2   av = 2.3, 2.4   ap = 2.5, 2.6
 br = 0.1, 0.2,
      0.3, 0.4      # two rows given: the third repeats the second
 cq = 0.05, -0.05   a0 = 2.0, 2.1   f0 = -1.0, -0.5
 nc = 1
 ac = 8.0  ec = -25.0
 atom = 17 L = 2 ne = 2, 5, 0, 7 nr = 3, 3, 3 kg = 2
 E0 = 0.5
 h = -1,-2,-3 ah = 2,2,2 bh = -0.1,-0.2,-0.3 at = 2,2,2 ct = 1,1,1 au = 2,2,2 av = 2,2,2
 ap = 2,2,2 aq = 1.5,1.6,1.7 br = 1,2,3, 4,5,6, 7,8,9 cq = 0,0,0 cw = 0.1,0.2,0.3 bw = 1,1,1
 a0 = 2,2,2 f0 = -1,-1,-1
 nc = 0,1
 ac = 9.5 ec = -7.5
 $END
)";

TEST(NddoData, DemonstrationFileAndDefaults) {
  test_runtime_init();
  // The demonstration file through the store entry.
  ::testing::internal::CaptureStdout();
  nddo_read_data(test_source_path("data/nddo_demo.dat").c_str(), "nddo_test_table");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(" model=1,5,1 na=3,3,3\n H C N O\n"), std::string::npos) << printed;
  std::vector<NddoParameterTable> t(1);
  // store_read below copies kNddoTableBytes into one table, so a wrong size has to stop the test
  // here.
  ASSERT_EQ(store_size("nddo_test_table"), kNddoTableBytes);
  store_read("nddo_test_table", 0, &t[0], kNddoTableBytes);
  store_free("nddo_test_table");
  // Presence is checked in both directions: the four elements of the file must be there and every
  // other slot must be marked absent.
  for (int Z = 1; Z <= kNddoMaxZ; ++Z) EXPECT_EQ(t[0].rec[Z].model[0] >= 0, Z == 1 || Z == 6 || Z == 7 || Z == 8) << Z;
  const NddoElementRecord& O = t[0].rec[8];
  EXPECT_EQ(O.ne_total, 6);
  EXPECT_EQ(O.nfunc, 4);
  EXPECT_EQ(O.ncore_sum, 1);
  EXPECT_EQ(O.model[1], 5);
  EXPECT_DOUBLE_EQ(O.ec[0][0], -20.7);
  EXPECT_EQ(t[0].rec[1].ncore_sum, 0);

  const std::vector<NddoParameterTable> g_tables = parse_text(kGroup);
  const NddoParameterTable& g = g_tables[0];
  EXPECT_EQ(g.rec[0].ng, 3);
  EXPECT_EQ(g.rec[0].na1, 4);
  EXPECT_EQ(g.rec[0].na2, 2);
  EXPECT_EQ(g.rec[0].na3, 3);
  // Fluorine gives no kg, bh, aq, cw or bw, so the checks show the defaults: 0 for kg, bh and cw,
  // 2.0 for bw, and for aq the av value of the same shell.
  const NddoElementRecord& F = g.rec[9];
  EXPECT_EQ(F.kg, 0);
  EXPECT_EQ(F.ne_total, 7);
  for (int l = 0; l < 2; ++l) {
    EXPECT_EQ(F.bh[l], 0.0);
    EXPECT_EQ(F.aq[l], F.av[l]);
    EXPECT_EQ(F.cw[l], 0.0);
    EXPECT_EQ(F.bw[l], 2.0);
    EXPECT_EQ(F.br[2][l], F.br[1][l]);
  }
  // The br list fills the array row by row, shell by shell, so 0.1, 0.2, 0.3, 0.4 puts 0.4 in row
  // 1, shell 1.
  EXPECT_EQ(F.br[1][1], 0.4);
  const NddoElementRecord& Cl = g.rec[17];
  // kg counts from 1 in the text and from 0 in the record, so kg = 2 is stored as 1.
  EXPECT_EQ(Cl.kg, 1);
  EXPECT_EQ(Cl.ne_total, 7);   // the fourth ne value is stored, not counted
  EXPECT_EQ(Cl.ne[3], 7);
  // A core shell counts with its 2l+1 functions: nc = 0,1 gives 0*1 + 1*3 = 3.
  EXPECT_EQ(Cl.ncore_sum, 3);
  EXPECT_EQ(Cl.ac[1][0], 9.5);
  EXPECT_EQ(Cl.br[2][2], 9.0);
}

TEST(NddoData, WriterRoundTrip) {
  const std::vector<NddoParameterTable> a_tables = parse_text(kGroup);
  const NddoParameterTable& a = a_tables[0];
  ::testing::internal::CaptureStdout();
  nddo_write_data(&a, "$nddo");
  const std::string written = ::testing::internal::GetCapturedStdout();
  const std::vector<NddoParameterTable> b_tables = parse_text(written);
  const NddoParameterTable& b = b_tables[0];
  for (int Z = 0; Z <= kNddoMaxZ; ++Z) {
    const NddoElementRecord& x = a.rec[Z];
    const NddoElementRecord& y = b.rec[Z];
    ASSERT_EQ(x.model[0] >= 0, y.model[0] >= 0) << Z;
    if (x.model[0] < 0) continue;
    // The shells above L carry nothing: the writer leaves them out (chlorine
    // is given a fourth electron count above its L = 2).
    NddoElementRecord xs = x, ys = y;
    // Both sides are cleared in local copies because the memcmp below sees raw bytes. For
    // chlorine, L = 2 leaves only l = 3 to clear, which removes its count of 7.
    for (int l = xs.L + 1; l < 4; ++l) xs.ne[l] = ys.ne[l] = xs.nr[l] = ys.nr[l] = 0;
    EXPECT_EQ(0, std::memcmp(&xs, &ys, offsetof(NddoElementRecord, E0))) << Z;
    EXPECT_EQ(0, std::memcmp(x.nc, y.nc, sizeof x.nc)) << Z;
    if (Z == 0) continue;
    const double* px = &x.E0;
    const double* py = &y.E0;
    // The doubles from E0 up to nc are walked as one flat array, so this loop depends on the
    // declaration order in NddoElementRecord: E0 at k = 0, then groups of four with one entry per
    // l, where k = 33 to 48 form a block of four rows. Moving or inserting a field shifts these
    // bounds.
    for (int k = 0; k < static_cast<int>((offsetof(NddoElementRecord, nc) - offsetof(NddoElementRecord, E0)) / 8); ++k) {
      const int l = k == 0 ? 0 : (k - 1) % 4;
      if (k > 0 && l > x.L && !(k > 32 && k <= 48)) continue;  // undefined l-list entries
      // With ng = 3 and L = 2, k = 38 is row 1, l = 1 and is compared; k = 36 (l = 3) and k = 45
      // (row 3) are skipped.
      if (k > 32 && k <= 48 && ((k - 33) / 4 >= x.ng || (k - 33) % 4 > x.L)) continue;
      EXPECT_NEAR(px[k], py[k], 5e-9) << Z << " field " << k;
    }
    // Only the first nc[l] core entries of a shell are in use.
    for (int l = 0; l < 4; ++l)
      for (int c = 0; c < x.nc[l]; ++c) {
        EXPECT_NEAR(x.ac[l][c], y.ac[l][c], 5e-9);
        EXPECT_NEAR(x.ec[l][c], y.ec[l][c], 5e-9);
      }
  }
  // The header only: every record absent, the header kept.
  const std::vector<NddoParameterTable> h_tables = parse_text("$nddo model=2,0,1 ng=1 na=2,2,2 $end");
  const NddoParameterTable& h = h_tables[0];
  for (int Z = 1; Z <= kNddoMaxZ; ++Z) EXPECT_LT(h.rec[Z].model[0], 0);
  ::testing::internal::CaptureStdout();
  nddo_write_data(&h, "$nddo");
  // The exact text is fixed, blank line included, so a change to the writer's header layout must
  // be repeated here.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "$nddo\nmodel=2,0,1\nng=1\nna=2,2,2\n\n$end\n");
}

TEST(NddoDataDeathTest, MalformedGroupsEndTheRunWithTheirCause) {
  test_runtime_init();
  // A valid header. Its ng = 2 is what puts kg = 3 out of range below.
  const std::string head = "$nddo model=1,5,1 ng=2 na=3,3,3\n";
  // A complete hydrogen record up to f0, so that cases about nc, ac, ec and $end are not stopped
  // earlier by a missing keyword.
  const std::string rec = "atom=1 L=0 ne=1 nr=1 E0=0 h=-0.5 ah=1.2 at=1.2 ct=1 au=1 av=1 ap=1 br=0 cq=0 a0=1 f0=-0.5 ";
  // The run ends at the first cause met, so everything before the defect in a text must be valid.
  // With nr=2,1 the s shell passes and the p shell fails, since l = 1 is not below n = 1. A $ is
  // escaped because a regex would read it as an end anchor.
  struct Case {
    std::string text;
    const char* regex;
  } cases[] = {
      {"no group here", "no group \\$nddo"},
      {"$nddo model=1,5 ng=1 na=3,3,3 $end", "'model': needs three integers"},
      {"$nddo model=1,9,1 ng=1 na=3,3,3 $end", "'model': the second model number \\(the variant\\) must lie in 0 to 5"},
      {"$nddo model=1,-1,1 ng=1 na=3,3,3 $end", "'model': the second model number"},
      {"$nddo model=1,5,2 ng=1 na=3,3,3 $end", "'model': the third model number must be 0"},
      {"$nddo model=1,5,1 ng=5 na=3,3,3 $end", "'ng': ng must lie in 1 to 4"},
      {"$nddo model=1,5,1 ng=1 na=3,5,3 $end", "'na': expansion lengths must be 2, 3 or 4"},
      {head + "atom=55", "'atom': atomic number outside 1 to 54"},
      {head + "atom=6 L=4", "atom 6, keyword 'L': L must lie in 0 to 3"},
      {head + "atom=6 L=1 ne=2 nr=2,2", "atom 6, keyword 'ne': needs at least L\\+1 values"},
      {head + "atom=6 L=1 ne=2,2 nr=2,1", "atom 6, keyword 'nr': needs 1 <= n <= 7 and l < n"},
      {head + "atom=1 L=0 ne=1 nr=1 kg=3", "atom 1, keyword 'kg': the row must lie in 1 to ng"},
      {head + "atom=1 L=0 ne=1 nr=1 kg=0", "atom 1, keyword 'kg': the row must lie in 1 to ng"},
      {head + "atom=1 L=0 ne=1 nr=1 E0=0 h=-0.5,1", "atom 1, keyword 'h': needs one value per shell"},
      {head + "atom=1 L=0 ne=1 nr=1 E0=0 h=-0.5 ah=1.2 at=1.2", "atom 1, keyword 'ct': missing"},
      {head + "atom=1 L=0 ne=1 nr=1 E0=nan", "atom 1, keyword 'E0': value not finite"},
      {head + "atom=1 L=0 ne=1 nr=1 E0=0 h=-0.5 ah=1.2 at=1.2 ct=1 au=1 av=1 ap=1 br=, ",
       "atom 1, keyword 'br': needs a value"},
      {head + rec + "nc=7", "atom 1, keyword 'nc': core shells per l must lie in 0 to 6"},
      {head + rec + "nc=1", "atom 1, keyword 'nc': a core shell gets a principal quantum number"},
      {head + "atom=6 L=1 ne=2,2 nr=2,2 E0=0 h=1,1 ah=1,1 at=1,1 ct=1,1 au=1,1 av=1,1 ap=1,1 br=0,0 cq=0,0 "
              "a0=1,1 f0=1,1 nc=1 ac=5.0 ec=",
       "atom 6, keyword 'ec': needs one value per core shell"},
      {head + rec + "nc=0 ac= ec= ", "keyword '\\$end': the group ends without \\$end"},
      {head + rec + "nc=0 ac= ec= $nddo", "keyword '\\$end': the group must end with \\$end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FATAL(parse_loud(c.text), c.regex);
  }
  // Opening the file is the job of nddo_read_data, so this case cannot go through parse_loud,
  // which hands the parser an open file.
  EXPECT_FATAL(nddo_read_data("/nonexistent/nddo.dat", "x"), "file '/nonexistent/nddo.dat'\\?");
}

}  // namespace
