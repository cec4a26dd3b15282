/*
 * Runs ci_word_level over a table of words and heads and compares the returned level. Besides
 * plain levels the table covers leading zeros, signs, blanks, missing digits and trailing text.
 */
#include "correlation/reference/ci_word.hpp"

#include <gtest/gtest.h>

namespace {

// The level of "CI(n)" and "UCI(n)" words: digits and the closing bracket
// at the end, nothing else.
TEST(CiWord, LevelsOfWellFormedAndMalformedWords) {
  const struct {
    const char* word;
    const char* head;
    // -1 means the word does not begin with head, -2 that the rest is malformed. Nine digits still
    // pass, ten do not.
    int level;
  } cases[] = {
      {"CI(4)", "CI(", 4},           {"CI(0)", "CI(", 0},          {"CI(012)", "CI(", 12},
      {"CI(999999999)", "CI(", 999999999},
      {"UCI(2)", "UCI(", 2},         {"UCI(2)", "CI(", -1},         {"CISD", "CI(", -1},
      {"XUCI(2)", "UCI(", -1},       {"CI(TWO)", "CI(", -2},        {"CI(2X", "CI(", -2},
      {"CI(2", "CI(", -2},           {"CI()", "CI(", -2},           {"CI(", "CI(", -2},
      {"CI(2))", "CI(", -2},         {"CI(-1)", "CI(", -2},         {"CI(+1)", "CI(", -2},
      {"CI( 2)", "CI(", -2},         {"CI(1000000000)", "CI(", -2}, {"UCI(x)", "UCI(", -2},
  };
  for (const auto& c : cases) EXPECT_EQ(ci_word_level(c.word, c.head), c.level) << c.word << " " << c.head;
}

}  // namespace
