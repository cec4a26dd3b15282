#include "scf/guess_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/options_fixture.hpp"

namespace {

void run_guess(int nbasis, int restrict_, const std::string& text, int four = 0) {
  options_fresh_store();
  store_write_int("Nbasis", nbasis);
  store_write_int("restrict", restrict_);
  store_write_int("four", four);
  InputText in(text);
  guess_parse_options(in.file);
}

TEST(GuessOptions, DefaultsWithoutGroup) {
  run_guess(3, 1, "");
  EXPECT_EQ(store_ints("guess_na", 6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(store_ints("guess_nb", 6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(store_int("guess.read"), 0);
  EXPECT_EQ(store_int("guess.mix"), 0);
  EXPECT_EQ(store_int("guess.loc"), 0);
  EXPECT_EQ(store_int("guess.skip"), 0);
  EXPECT_EQ(store_exists("guess_Ca"), 0);
}

TEST(GuessOptions, RestrictedSharesTheAlphaOrderAndDropsMixing) {
  // The one letter n is the alpha list; orbital numbers are 1-based.
  run_guess(2, 1, "$guess n=2,1 nb=4,3 mix=1 loc=1 skip=7 $end\n");
  EXPECT_EQ(store_ints("guess_na", 4), (std::vector<int>{1, 0, 2, 3}));
  EXPECT_EQ(store_ints("guess_nb", 4), (std::vector<int>{1, 0, 2, 3}));
  EXPECT_EQ(store_int("guess.mix"), 0);
  EXPECT_EQ(store_int("guess.loc"), 1);
  EXPECT_EQ(store_int("guess.skip"), 7);
}

TEST(GuessOptions, UnrestrictedKeepsBothListsAndMixing) {
  // Two-component spinors (four 2) reorder all 2N entries.
  run_guess(2, 0, "$guess na(3)=4,3 nb=2,3,1 mix=1 $end\n", 2);
  EXPECT_EQ(store_ints("guess_na", 4), (std::vector<int>{0, 1, 3, 2}));
  EXPECT_EQ(store_ints("guess_nb", 4), (std::vector<int>{1, 2, 0, 3}));
  EXPECT_EQ(store_int("guess.mix"), 1);
}

TEST(GuessOptions, InputVectorsBetaFromAlpha) {
  run_guess(1, 0, "$guess read=-1 $end\n$ce n=2 ca=1,2,3,4 ea=-0.5,0.25 $end\n");
  EXPECT_EQ(store_int("guess.read"), -1);
  EXPECT_EQ(store_doubles("guess_Ca", 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(store_doubles("guess_ea", 2), (std::vector<double>{-0.5, 0.25}));
  EXPECT_EQ(store_doubles("guess_Cb", 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(store_doubles("guess_eb", 2), (std::vector<double>{-0.5, 0.25}));
}

TEST(GuessOptions, InputVectorsOwnBetaAndStartIndices) {
  // c and e are the alpha arrays; the printed blocks' indexed names work.
  run_guess(1, 0, "$guess read=-2 $end\n$ce c(3)=7,8 e(2)=0.5 cb(4)=-1 eb=0.1,0.2 $end\n");
  EXPECT_EQ(store_doubles("guess_Ca", 4), (std::vector<double>{0, 0, 7, 8}));
  EXPECT_EQ(store_doubles("guess_ea", 2), (std::vector<double>{0, 0.5}));
  EXPECT_EQ(store_doubles("guess_Cb", 4), (std::vector<double>{0, 0, 0, -1}));
  EXPECT_EQ(store_doubles("guess_eb", 2), (std::vector<double>{0.1, 0.2}));
}

TEST(GuessOptions, ShorterVectorsTakeTheirOwnLength) {
  // n = 2 of at most 2N = 4: the first n^2 = 4 values are four vectors' worth.
  // A beta value beyond n^2 does not count as given beta vectors.
  run_guess(2, 0, "$guess read=-1 $end\n$ce n=2 c=1,2,3,4 cb(5)=9 $end\n");
  EXPECT_EQ(store_doubles("guess_Ca", 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(store_doubles("guess_Cb", 4), (std::vector<double>{1, 2, 3, 4}));
}

TEST(GuessOptionsDeathTest, CountBeyondTheArrays) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_FATAL(run_guess(2, 0, "$guess read=-1 $end\n$ce n=5 $end\n"), "\\$ce: n = 5 outside 1..4");
  EXPECT_FATAL(run_guess(2, 0, "$guess na(5)=1 $end\n"), "\\$guess.*na.*5");
}

TEST(GuessOptionsDeathTest, OrderListsMustBePermutations) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // N = 2: the one-component lists use their first two entries.
  EXPECT_FATAL(run_guess(2, 1, "$guess n=2,2 $end\n"),
               "order list na is not a permutation of 1..2: na\\(2\\) = 2 occurs twice");
  EXPECT_FATAL(run_guess(2, 0, "$guess nb=3,1 $end\n"),
               "order list nb is not a permutation of 1..2: nb\\(1\\) = 3 is out of range");
  EXPECT_FATAL(run_guess(2, 0, "$guess na=0 $end\n"), "na\\(1\\) = 0 is out of range");
  // Two-component spinors (four 2) use all 2N entries.
  EXPECT_FATAL(run_guess(1, 1, "$guess n=2,2 $end\n", 2), "permutation of 1..2");
}

}  // namespace
