// The option-word test on "+"/"-" joined words: switched on, off, absent,
// first occurrence only, the 64-byte window, and the store entry.
#include "runtime/print_option.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

struct WordCase {
  const char* text;
  const char* word;
  int want;
};

TEST(OptionWord, OnOffAbsentAndPrefixes) {
  const WordCase cases[] = {
      {"ENERGIES-BONDS", "ENERGIES", 1},  // leading word
      {"ENERGIES-BONDS", "BONDS", -1},    // after "-"
      {"ENERGIES-BONDS", "CHARGES", 0},   // absent
      {"BONDS+VECTORS-ENERGIES", "VECTORS", 1},
      {"BONDS+VECTORS-ENERGIES", "ENERGIES", -1},
      {"DENSITY+ISODENSITY", "DENSITY", 1},  // first occurrence is the leading word
      {"DENSITY+ISODENSITY", "ISODENSITY", 1},
      {"ISODENSITY", "DENSITY", 0},           // found after the letter O
      {"XENERGIES+ENERGIES", "ENERGIES", 0},  // only the first occurrence is examined
      {"MOLDEN", "MOL", 1},                   // no test of the character after the word
      {"VEC", "VECTORS", 0},                  // a longer word is not in a shorter one
      {"", "BONDS", 0},
      {"BONDS*FIT", "FIT", 0},  // other separators do not count
  };
  for (const WordCase& c : cases) EXPECT_EQ(inp_option_word_in(c.text, c.word), c.want) << c.text << " / " << c.word;
}

TEST(OptionWord, OnlyTheFirst64CharactersAreSeen) {
  // 58 characters of padding, then "+MOLDEN": the word starts at offset 59
  // and ends at 65, across the 64-byte window.
  const std::string pad(58, 'A');
  EXPECT_EQ(inp_option_word_in((pad + "+MOLDEN").c_str(), "MOLDEN"), 0);
  EXPECT_EQ(inp_option_word_in((pad + "+MOLD").c_str(), "MOLD"), 1);  // ends at offset 63
  EXPECT_EQ(inp_option_word_in((pad + "-FIT").c_str(), "FIT"), -1);
}

TEST(OptionWord, ReadsTheStoreEntry) {
  test_runtime_init();
  char print[128] = "BONDS-MOLDEN+GRID";
  store_write("PRINT", 0, print, sizeof print);
  EXPECT_EQ(inp_option_word("PRINT", "GRID", 0), 1);
  EXPECT_EQ(inp_option_word("PRINT", "MOLDEN", 0), -1);
  EXPECT_EQ(inp_option_word("PRINT", "MMDATA", 1), 0);
  EXPECT_EQ(inp_option_word("PRINT", "BONDS", 1), 1);
}

}  // namespace
