// The diagnostic printer of stored integral records: record words with the
// bra code 65536 a + b in the upper and the ket code 65536 c + d in the
// lower 32 bits, values with a slowest; each value printed once with its
// four function numbers in the printer's order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "correlation/spinpair/spinpair.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

double word(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint64_t code = (uint64_t{65536u * a + b} << 32) | uint64_t{65536u * c + d};
  double w = 0.0;
  std::memcpy(&w, &code, 8);
  return w;
}

TEST(SpinPairRecords, PrintsEveryValueWithItsFunctions) {
  // Shell 0: function 0 (s); shell 1: functions 1 .. 3 (p).
  const int32_t first[3] = {0, 1, 4};
  std::vector<double> buf;
  buf.push_back(word(0, 0, 1, 1));  // (ss|pp): 9 values
  for (int k = 0; k < 9; ++k) buf.push_back(0.1 * (k + 1));
  buf.push_back(word(1, 0, 1, 0));  // (ps|ps): 9 values
  for (int k = 0; k < 9; ++k) buf.push_back(-(k + 1.0));
  testing::internal::CaptureStdout();
  corr_old_print_integral_records(buf.data(), first, static_cast<int64_t>(buf.size()));
  const std::string out = testing::internal::GetCapturedStdout();
  // (ss|pp): k < l prints nu mu k l, l < k mu nu l k, k = l the sorted mu nu.
  const std::string pp = "  0  0  1  1   0.10000000\n  0  0  1  2   0.20000000\n  0  0  1  3   0.30000000\n"
                         "  0  0  1  2   0.40000000\n  0  0  2  2   0.50000000\n  0  0  2  3   0.60000000\n"
                         "  0  0  1  3   0.70000000\n  0  0  2  3   0.80000000\n  0  0  3  3   0.90000000\n";
  // (ps|ps): mu of the first p shell (slow), l = 0 < k: mu nu l k.
  std::string ps;
  char line[64];
  for (int mu = 1, v = 1; mu <= 3; ++mu)
    for (int k = 1; k <= 3; ++k, ++v) {
      std::snprintf(line, sizeof line, " %2d %2d %2d %2d %12.8lf\n", mu, 0, 0, k, -1.0 * v);
      ps += line;
    }
  EXPECT_EQ(out, pp + ps);
  // A buffer that ends inside a record prints the values it holds.
  testing::internal::CaptureStdout();
  corr_old_print_integral_records(buf.data(), first, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), pp.substr(0, 3 * 26));
}

// The per-process print of a distributed array: the name, then the own
// blocks (one process: all of them) as r1 r2 rows and m x blocks columns.
TEST(SpinPairRecords, LocalBlocksPrintTheOwnPart) {
  test_runtime_init(64, 64);
  const int m = 2, blocks = 3, r1 = 2, r2 = 1;
  std::vector<double> x(static_cast<size_t>(m) * blocks * r1 * r2 + 4);
  for (size_t k = 0; k < x.size(); ++k) x[k] = 0.5 * k - 1.0;
  store_alloc("Xblocks", 8 * static_cast<int64_t>(x.size()));
  store_write("Xblocks", 0, x.data(), 8 * static_cast<int64_t>(x.size()));
  testing::internal::CaptureStdout();
  corr_old_print_local_blocks("Xblocks", m, blocks, r1, r2);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  mat_print(x.data(), r1 * r2, m * blocks);
  EXPECT_EQ(out, "Xblocks:\n" + testing::internal::GetCapturedStdout());
  store_free("Xblocks");
}

}  // namespace
