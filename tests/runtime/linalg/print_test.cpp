/*
 * Pins the exact text that the matrix printers write to stdout, so a changed width, digit count,
 * sign or line break fails. The checks wrap a printer call in a lambda and hand it to a helper
 * that redirects stdout, runs the call and returns the text for comparison with a literal. The
 * inputs are small arrays whose values reveal the storage order in the output.
 */
#include "runtime/linalg/print.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

namespace {

// Captures must not nest: gtest allows one stdout capturer at a time, so f must not start its own.
template <class F>
std::string captured(F f) {
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(MatPrint, PrecisionByMagnitude) {
  struct Case {
    double x;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // From d = 1 up, the decimals are 10 - d. The 13 columns are a minimum: -2500000000000.0 takes
  // 16 and widens its row.
  const Case cases[] = {
      {1.0, "  1.0000000000\n"},       // the format's blank, then 13 columns
      {-123.456, " -123.45600000\n"},  // d = 2: 8 decimals
      {2e-10, "  0.0000000002\n"},     // log10 = -9.7 truncates to -9 > -10: printed
      {1e-11, "  0.0000000000\n"},     // d = -11: shown as zero
      {-0.0, " -0.0000000000\n"},
      {9.99, "  9.9900000000\n"},
      {12345.678, "  12345.678000\n"},                                 // d = 4: 6 decimals
      {-2.5e12, " -2500000000000.0\n"},                                // d = 12, clamped to 9: 1 decimal
      {std::numeric_limits<double>::quiet_NaN(), "           nan\n"},  // never hidden as 0.0000000000
      {inf, "           inf\n"},
      {-inf, "          -inf\n"},
  };
  for (const Case& c : cases) {
    const double a[1] = {c.x};
    EXPECT_EQ(captured([&] { mat_print(a, 1, 1); }), c.text) << c.x;
  }
}

TEST(MatPrint, Layouts) {
  // The third argument picks the layout: 0 packed, positive by columns, negative by rows.
  const double p[6] = {1, 2, 3, 4, 5, 6};
  // Packed: rows of 1, 2 and 3 values.
  EXPECT_EQ(captured([&] { mat_print(p, 3, 0); }),
            "  1.0000000000\n  2.0000000000  3.0000000000\n  4.0000000000  5.0000000000  6.0000000000\n");
  // 2 x 3 by columns: row 0 is (1, 3, 5); by rows: row 0 is (1, 2, 3).
  EXPECT_EQ(captured([&] { mat_print(p, 2, 3); }),
            "  1.0000000000  3.0000000000  5.0000000000\n  2.0000000000  4.0000000000  6.0000000000\n");
  EXPECT_EQ(captured([&] { mat_print(p, 2, -3); }),
            "  1.0000000000  2.0000000000  3.0000000000\n  4.0000000000  5.0000000000  6.0000000000\n");
  // No rows, no output, not even a newline.
  EXPECT_EQ(captured([&] { mat_print(p, 0, 3); }), "");
}

TEST(MatPrint, BoxedIntPatternComplex) {
  const double b[3] = {1, 0, 1};
  EXPECT_EQ(captured([&] { mat_print_boxed(b, 2, 0, 0.5); }), "|*|\n n=1,0\n| *|\n n=2,1\n");
  // NaN fails every ordered comparison with the threshold, yet must still be marked.
  const double nan[1] = {std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(captured([&] { mat_print_boxed(nan, 1, 1, 0.5); }), "|*|\n n=1,0\n");
  const int iv[6] = {1, 2, 3, 0, -5, 6};
  EXPECT_EQ(captured([&] { mat_print_int(iv, 2, 0); }), "   1\n   2   3\n");
  EXPECT_EQ(captured([&] { mat_print_int(iv, 2, 3); }), "   1   3  -5\n   2   0   6\n");
  // Unlike in mat_print, a negative count does not select row order here: both rows come out
  // empty.
  EXPECT_EQ(captured([&] { mat_print_int(iv, 2, -3); }), "\n\n");
  // Row 1 is (2, 0, 6): only the zero becomes a dot, while the negative -5 in row 0 gets a star.
  EXPECT_EQ(captured([&] { mat_print_pattern(iv, 2, 3); }), "***\n*.*\n");
  const cplx z[3] = {{1, 0.5}, {2, -1}, {3, 0.25}};
  // Packed Hermitian: each stored value shown conjugated.
  EXPECT_EQ(captured([&] { mat_print_complex(z, 2, 0); }),
            "(  1.00000000, -0.50000000)\n(  2.00000000,  1.00000000)(  3.00000000, -0.25000000)\n");
  // The shown imaginary part is the stored one negated, signed zeros
  // included, as mat_print shows -0.0.
  const cplx real_diag[2] = {{2, 0}, {3, -0.0}};
  EXPECT_EQ(captured([&] { mat_print_complex(real_diag, 1, 0); }), "(  2.00000000, -0.00000000)\n");
  EXPECT_EQ(captured([&] { mat_print_complex(real_diag + 1, 1, 0); }), "(  3.00000000,  0.00000000)\n");
  // Full storage is shown as stored, without conjugation.
  EXPECT_EQ(captured([&] { mat_print_complex(z, 1, 2); }), "(  1.00000000,  0.50000000)(  2.00000000, -1.00000000)\n");
}

}  // namespace
