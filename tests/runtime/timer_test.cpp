/*
 * Checks the section timers: the layout of a report line, the CPU time gathered between '-' and
 * '+', paired sections, and the limit on the number of sections. Sections live in one table for
 * the whole process, so labels made by one test are still there when a later one in the same run
 * prints the full report or fills the table. The checks therefore search the report for single
 * lines and bound times from below.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/msg.hpp"
#include "runtime/timer.hpp"
#include "runtime/timer_pair.hpp"
#include "support/test_support.hpp"

namespace {

// Spins on the same CPU clock that the timers are checked against; a sleep would add almost no CPU
// time. The volatile sum keeps the inner loop from being removed.
void burn_cpu(double seconds) {
  const double t0 = timer_cpu_time();
  volatile double x = 0;
  while (timer_cpu_time() - t0 < seconds)
    for (int i = 0; i < 10000; ++i) x = x + 1e-9 * i;
}

TEST(Timer, LineFormatOfOneProcess) {
  // acc = {CPU of process 0, CPU sum, wall}
  const double acc[3] = {12.34, 12.34, 20.0};
  ::testing::internal::CaptureStdout();
  timer_print_line("SCF Equations", acc);
  const std::string line = ::testing::internal::GetCapturedStdout();
  // 12.34 / (1 x 20 + 1e-6) = 61.7 %
  EXPECT_EQ(line, " time: SCF Equations                    :    12.3  61.7%    20.0\n");
}

TEST(Timer, RatioAboveOneIsPrintedAsAHundredPercent) {
  // 30 s of CPU in 8 s of wall time would be 375 %, which the line must cap.
  const double acc[3] = {30.0, 30.0, 8.0};
  ::testing::internal::CaptureStdout();
  timer_print_line("Grid Construction", acc);
  const std::string line = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find(" 100.0%     8.0\n"), std::string::npos) << line;
}

TEST(Timer, AccumulatesResetsAndReports) {
  timer_op("Matrix Multiply", '-');
  burn_cpu(0.05);
  // 't' on a running section includes the interval still open, so the value read after '+' cannot
  // be smaller.
  const double running = timer_op("Matrix Multiply", 't');
  EXPECT_GE(running, 0.04);
  timer_op("Matrix Multiply", '+');
  const double stopped = timer_op("Matrix Multiply", 't');
  EXPECT_GE(stopped, running);
  // Labels are significant to 32 characters.
  timer_op("A label that is longer than 32 characters, first", '-');
  burn_cpu(0.02);
  timer_op("A label that is longer than 32 characters, second", '+');
  EXPECT_GE(timer_op("A label that is longer than 32 c", 't'), 0.01);
  // '0' clears the current values; 'r' then prints nothing.
  timer_op("Matrix Multiply", '0');
  EXPECT_EQ(timer_op("Matrix Multiply", 't'), 0.0);
  ::testing::internal::CaptureStdout();
  timer_op("Matrix Multiply", 'r');
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The totals are kept for the final report.
  ::testing::internal::CaptureStdout();
  timer_op(nullptr, 'r');
  const std::string all = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(all.find(" time: Matrix Multiply                  :     0."), std::string::npos) << all;
  EXPECT_NE(all.find(" time: A label that is longer than 32 c :"), std::string::npos) << all;
}

// A kernel's pair of sections: the family created before the label, both
// given the same interval; a second pair of the same family adds its own
// interval to the family only.
TEST(Timer, PairAddsItsIntervalToBothSections) {
  const TimerPairStart outer = timer_pair_start("Pair family", "Pair label one");
  burn_cpu(0.03);
  const TimerPairStart inner = timer_pair_start("Pair family", "Pair label two");
  burn_cpu(0.02);
  timer_pair_stop("Pair family", "Pair label two", inner);
  timer_pair_stop("Pair family", "Pair label one", outer);
  const double one = timer_op("Pair label one", 't'), two = timer_op("Pair label two", 't');
  EXPECT_GE(one, 0.045);
  EXPECT_GE(two, 0.015);
  EXPECT_LT(two, one);
  // The outer interval already covers the inner one, so with 0.03 + 0.02 s burnt the family holds
  // about 0.05 + 0.02 = 0.07 s.
  EXPECT_DOUBLE_EQ(timer_op("Pair family", 't'), one + two);
  ::testing::internal::CaptureStdout();
  timer_op(nullptr, 'r');
  const std::string all = ::testing::internal::GetCapturedStdout();
  const size_t family = all.find(" time: Pair family "), label = all.find(" time: Pair label one ");
  ASSERT_NE(family, std::string::npos) << all;
  ASSERT_NE(label, std::string::npos) << all;
  EXPECT_LT(family, label);
  EXPECT_LT(label, all.find(" time: Pair label two "));
}

TEST(Timer, The256thSectionEndsTheRun) {
  // Asking 't' of an unknown label is enough to add it. In an empty table the 256th label is
  // 'section 255'; after the five labels of the tests above it is 'section 250', hence the
  // pattern.
  EXPECT_FATAL(
      {
        char label[32];
        for (int i = 0; i < 256; ++i) {
          std::snprintf(label, sizeof label, "section %d", i);
          timer_op(label, 't');
        }
      },
      "too many sections, cannot add 'section 25[0-9]'");
}

}  // namespace
