// The "dm>", "esp>" and "ce>" blocks: exact text for small arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <cstdio>
#include <string>

#include "runtime/input.hpp"

#include "properties/properties.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// The argument is a plain function pointer, so the lambdas passed in can capture nothing. That is
// why each test hands its arrays over through the store, by name, and writes the sizes as
// literals.
std::string capture(void (*print)()) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

TEST(ExportBlocks, DensityMatrixRowsAndTinyValues) {
  test_runtime_init();
  // 1e-21 is below the cut and prints as zero; -2e-20 is not.
  const double D[6] = {1.5, 1e-21, -2e-20, -0.25, 2.0, 3.0};
  // Six values hold the lower triangle of a symmetric 3 x 3 matrix row by row: row 1 is D[0], row
  // 2 is D[1] and D[2], row 3 is D[3] to D[5].
  store_write("Dx", 0, D, sizeof D);
  const std::string out = capture([] { prop_print_matrix("Dx", "matrix", "Da", 3); });
  EXPECT_EQ(out,
            "dm>$matrix\n"
            "dm> Da=\n"
            "dm> +1.500000000000000e+00\n"
            "dm> +0.000000000000000e+00 -2.000000000000000e-20\n"
            "dm> -2.500000000000000e-01 +2.000000000000000e+00 +3.000000000000000e+00\n"
            "dm>$end\n");
  // Size 0 still prints the header, the label and the end line, though Dx holds six values.
  EXPECT_EQ(capture([] { prop_print_matrix("Dx", "matrix", "Db", 0); }), "dm>$matrix\ndm> Db=\ndm>$end\n");
}

TEST(ExportBlocks, EspPointsWeightsPotentials) {
  test_runtime_init();
  // For n points the first 3n values are coordinates, x y z per point, and the n weights follow:
  // here rw[0..5], then rw[6] and rw[7].
  const double rw[8] = {1, 2, 3, -4, -5, -6, 0.5, 0.25};
  const double v[2] = {0.125, -1};
  store_write("iso_rwg", 0, rw, sizeof rw);
  store_write("iso_v", 0, v, sizeof v);
  EXPECT_EQ(capture([] { prop_print_esp("iso_rwg", "iso_v", 2); }),
            "esp>$esp\nesp> N=2\nesp> r=\n"
            "esp>    1.0000000000    2.0000000000    3.0000000000\n"
            "esp>   -4.0000000000   -5.0000000000   -6.0000000000\n"
            "esp> w=\nesp>    0.5000000000\nesp>    0.2500000000\n"
            "esp> v=\nesp>    0.1250000000\nesp>   -1.0000000000\nesp>$end\n");
  EXPECT_EQ(capture([] { prop_print_esp("iso_rwg", "iso_v", 0); }),
            "esp>$esp\nesp> N=0\nesp> r=\nesp> w=\nesp> v=\nesp>$end\n");
}

TEST(ExportBlocks, OrbitalsFivePerLine) {
  test_runtime_init();
  double C[36], e[6];
  // Each value shows its own index, so a misplaced coefficient is visible: Ca(7) counts from one
  // and is C[6] = 0.06.
  for (int i = 0; i < 36; ++i) C[i] = 0.01 * i;
  for (int i = 0; i < 6; ++i) e[i] = -1.0 + 0.5 * i;
  store_write("Cm", 0, C, sizeof C);
  store_write("em", 0, e, sizeof e);
  const std::string out = capture([] { prop_print_projected_orbitals("Cm", "em", "ce>", "a", 6); });
  // The sixth coefficient starts a line of its own; the second orbital's
  // first coefficient is number 7 of the whole array.
  const std::string second =
      "ce> ea(2)=-0.5000000000 Ca(7)=\n"
      "ce> +0.0600000000 +0.0700000000 +0.0800000000 +0.0900000000 +0.1000000000\n"
      "ce> +0.1100000000\n";
  EXPECT_EQ(out.rfind("ce>$ce\nce> N=6\nce> ea(1)=-1.0000000000 Ca(1)=\n", 0), 0u) << out;
  EXPECT_NE(out.find(second), std::string::npos) << out;
  // The closing line is eight characters long, counting the newline.
  EXPECT_EQ(out.substr(out.size() - 8), "ce>$end\n");
  EXPECT_EQ(capture([] { prop_print_projected_orbitals("Cm", "em", "ce>", "", 0); }), "ce>$ce\nce> N=0\nce>$end\n");
}

// A "ce>" block without its prefix is a `ce` input group: orbitals and
// energies read back to the printed digits.
TEST(ExportBlocks, OrbitalBlockReadsBackAsGroup) {
  test_runtime_init();
  // Seven coefficients per orbital print as lines of five and two, so reading back has to continue
  // across a line break.
  double C[49], e[7];
  for (int i = 0; i < 49; ++i) C[i] = std::sin(1.3 * i + 0.2);
  for (int i = 0; i < 7; ++i) e[i] = -2.0 + 0.37 * i;
  store_write("Cr", 0, C, sizeof C);
  store_write("er", 0, e, sizeof e);
  // The label "b" gives the keys eb(i) and cb(k) that the group reader is asked for below.
  std::string text = capture([] { prop_print_projected_orbitals("Cr", "er", "ce>", "b", 7); });
  // After an erase the search resumes at the same p, where the following text has moved up.
  for (size_t p = text.find("ce>"); p != std::string::npos; p = text.find("ce>", p)) text.erase(p, 3);
  FILE* f = std::fopen(test_temp_file(text).c_str(), "r");
  ASSERT_NE(f, nullptr);
  int n = 0;
  // No e[i] is zero, so an energy the reader skipped would fail the comparison.
  double eb[7] = {}, cb[49] = {};
  // The block prints "N=7" and the key here is "n", so the match must ignore case.
  inp_read_group(f, "ce", {{"n", VAR_INT, 1, &n}, {"eb", VAR_DOUBLE, 7, eb}, {"cb", VAR_DOUBLE, 49, cb}});
  std::fclose(f);
  EXPECT_EQ(n, 7);
  // Ten printed decimals round by at most 0.5e-10, half the tolerance.
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(eb[i], e[i], 1e-10);
  for (int i = 0; i < 49; ++i) EXPECT_NEAR(cb[i], C[i], 1e-10) << i;
}

}  // namespace
