// The MULTIPLY timing test in a one-process run: its $test group, the
// repetition count from the budget, and the report line of each triple.
#include "driver/task.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "support/test_support.hpp"

namespace {

TEST(MultiplyTask, ReadsTheTestGroupAndReportsEachTriple) {
  test_runtime_init();
  // Two triples; the third is all zeros and ends the list. nnn = 1: a
  // budget of 1e6 multiply-adds, so M = 1e6 / 24000 = 41 and
  // 1e6 / 512 = 1953.
  const std::string input = "$control task=multiply $end\n$test\n nabc = 20, 30, 40,\n 8 8 8\n nnn = 1\n$end\n";
  const std::string path = test_temp_file(input);
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  task_multiply();
  const std::string out = testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  const std::regex want(
      "NA=  20, NB=  30, NC=  40, M=   41:  t= *[0-9]+\\.[0-9], f= *([0-9]+\\.[0-9]|inf)\n"
      "NA=   8, NB=   8, NC=   8, M= 1953:  t= *[0-9]+\\.[0-9], f= *([0-9]+\\.[0-9]|inf)\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST(MultiplyTask, RefusesANegativeSize) {
  test_runtime_init();
  const std::string path = test_temp_file("$test nabc = 10, -4, 10 $end\n");
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  EXPECT_FATAL(task_multiply(), "negative size in NA=10, NB=-4, NC=10");
  std::remove(path.c_str());
}

}  // namespace
