// Scatter kernels: the offsets and the number of callback calls, accumulation,
// the call-then-read order of each step, and bit-for-bit equality with a plain
// loop reference when a gather kernel is the callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "integrals/kernels_scatter/kernel_test_bits.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using kbits::same_bits;
using kbits::spread;

// ---- slow references: plain loops over the Hermite indices -----------------

// Cube keys of the triples of degree <= L, degree by degree from the run-time
// exponent lists (key = t + 41u + 1681v).
std::vector<int> keys_of(int L) {
  const int* const* lx = nullptr;
  const int* const* ly = nullptr;
  const int* const* lz = nullptr;
  cart_exponent_tables(&lx, &ly, &lz, nullptr, nullptr);
  std::vector<int> keys;
  for (int l = 0; l <= L; ++l)
    for (int k = 0; k < cart_count(l); ++k) keys.push_back(lx[l][k] + 41 * ly[l][k] + 1681 * lz[l][k]);
  return keys;
}

// Gather over the given keys: the sum starts from the first product.
double gather_reference(const double* R, const double* c, const std::vector<int>& keys) {
  double s = c[0] * R[keys[0]];
  for (std::size_t m = 1; m < keys.size(); ++m) s = s + c[m] * R[keys[m]];
  return s;
}

// out[n] = gather(R + key_n, c) + out[n] for n < N(La), in order.
void scatter_reference(double* out, const double* R, const double* c, int La, int Lb) {
  const std::vector<int> keys = keys_of(La);
  const std::vector<int> keys_b = keys_of(Lb);
  for (std::size_t n = 0; n < keys.size(); ++n) out[n] = gather_reference(R + keys[n], c, keys_b) + out[n];
}

// ---- a recording callback --------------------------------------------------

struct Recording {
  const double* base = nullptr;      // the window the kernel was given
  std::vector<long> offsets;         // window offset of each call
  std::vector<const double*> args;   // context of each call
  double* out = nullptr;             // for the callbacks that look at out
  double seen_before = 0.0;          // out[n-1] as the call for term n saw it
  std::vector<double> seen;
};
Recording g_rec;

double record_call(const double* window, const double* arg) {
  g_rec.offsets.push_back(window - g_rec.base);
  g_rec.args.push_back(arg);
  return 1.0;
}

std::vector<long> recorded_offsets(int L, const double* arg) {
  std::vector<double> cube(kCubeSize);
  std::vector<double> out(herm_count(L), 0.0);
  g_rec = Recording{};
  g_rec.base = cube.data();
  herm_scatter_table[L](out.data(), cube.data(), arg, &record_call);
  for (const double* a : g_rec.args) EXPECT_EQ(a, arg) << "L=" << L;
  return g_rec.offsets;
}

// The callback is called exactly C(L+3,3) times, each with the window moved by
// the key of its term in the standard order, and the context unchanged (also
// a null one).
TEST(HermScatter, CallsOncePerTermWithTheKeyOffsets) {
  const double q = 2.5;
  for (int L = 0; L <= kCartMaxDegree; ++L) {
    const std::vector<long> got = recorded_offsets(L, (L % 2) ? &q : nullptr);
    const int binom = (L + 3) * (L + 2) * (L + 1) / 6;
    ASSERT_EQ(static_cast<int>(got.size()), binom) << "L=" << L;
    const std::vector<int> keys = keys_of(L);
    for (int n = 0; n < binom; ++n) ASSERT_EQ(got[n], keys[n]) << "L=" << L << " n=" << n;
  }
}

// The offsets written out in the worked lists: degrees 2 to 4 in full, and the
// ends of degrees 20, 21 and 22.
TEST(HermScatter, WorkedOffsets) {
  const std::vector<long> l4 = recorded_offsets(4, nullptr);
  const std::vector<long> want = {0,    1,    41,   1681, 2,    82,   3362, 42,   1682, 1722, 3,    123,
                                  5043, 43,   1683, 83,   1763, 3363, 3403, 1723, 4,    164,  6724, 44,
                                  1684, 124,  1804, 5044, 5084, 84,   3364, 3444, 1724, 1764, 3404};
  EXPECT_EQ(l4, want);

  const std::vector<long> l20 = recorded_offsets(20, nullptr);
  ASSERT_EQ(l20.size(), 1771u);
  EXPECT_EQ(l20[1540], 20);     // (20,0,0), first of degree 20
  EXPECT_EQ(l20[1770], 12060);  // (6,7,7), last

  const std::vector<long> l21 = recorded_offsets(21, nullptr);
  ASSERT_EQ(l21.size(), 2024u);
  EXPECT_EQ(l21[1771], 21);
  EXPECT_EQ(l21[1772], 861);
  EXPECT_EQ(l21[1773], 35301);  // (0,0,21), the largest offset
  EXPECT_EQ(l21[2023], 12061);  // (7,7,7)
  long largest = 0;
  for (long o : l21) largest = o > largest ? o : largest;
  EXPECT_EQ(largest, 35301);

  const std::vector<long> l22 = recorded_offsets(22, nullptr);
  ASSERT_EQ(l22.size(), 2300u);
  EXPECT_EQ(l22[2024], 22);
  EXPECT_EQ(l22[2025], 902);
  EXPECT_EQ(l22[2026], 36982);  // (0,0,22), the largest offset
  EXPECT_EQ(l22[2299], 13742);  // (7,7,8)
  EXPECT_TRUE(std::equal(l21.begin(), l21.end(), l22.begin()));  // degree 22 begins with degree 21's calls
}

double return_one(const double*, const double*) { return 1.0; }

// out is accumulated, never cleared; entries from N(L) on are not touched.
TEST(HermScatter, AccumulatesIntoOut) {
  std::vector<double> cube(kCubeSize);
  for (int L = 0; L <= kCartMaxDegree; ++L) {
    const int N = herm_count(L);
    std::vector<double> out(N + 8, kNaN);
    for (int n = 0; n < N; ++n) out[n] = 0.0;
    herm_scatter_table[L](out.data(), cube.data(), nullptr, &return_one);
    herm_scatter_table[L](out.data(), cube.data(), nullptr, &return_one);
    for (int n = 0; n < N; ++n) ASSERT_EQ(out[n], 2.0) << "L=" << L << " n=" << n;
    for (int n = N; n < N + 8; ++n) EXPECT_TRUE(std::isnan(out[n])) << "L=" << L << " n=" << n;
  }
}

// Term n: the callback adds 1000 to out[n] itself and returns n + 1; out[n] is
// read only after the call, so it ends as start + 1000 + (n + 1). The callback
// also sees the store of term n - 1 already made.
double meddle(const double* window, const double*) {
  const long n = static_cast<long>(g_rec.offsets.size());
  g_rec.offsets.push_back(window - g_rec.base);
  g_rec.seen.push_back(n > 0 ? g_rec.out[n - 1] : 0.0);
  g_rec.out[n] += 1000.0;
  return static_cast<double>(n + 1);
}

TEST(HermScatter, CallsBeforeReadingOut) {
  for (int L : {0, 3, 22}) {
    const int N = herm_count(L);
    std::vector<double> cube(kCubeSize);
    std::vector<double> out(N);
    for (int n = 0; n < N; ++n) out[n] = 0.25 * n;
    g_rec = Recording{};
    g_rec.base = cube.data();
    g_rec.out = out.data();
    herm_scatter_table[L](out.data(), cube.data(), nullptr, &meddle);
    ASSERT_EQ(static_cast<int>(g_rec.seen.size()), N);
    for (int n = 0; n < N; ++n) {
      ASSERT_EQ(out[n], 0.25 * n + 1000.0 + (n + 1)) << "L=" << L << " n=" << n;
      if (n > 0) {
        ASSERT_EQ(g_rec.seen[n], out[n - 1]) << "L=" << L << " n=" << n;
      }
    }
  }
}

double nan_at_term_eight(const double* window, const double*) {
  return (window - g_rec.base == 1682) ? kNaN : 1.0;  // term 8 of degree >= 2, (1,0,1)
}

// A NaN returned for one term enters that entry only.
TEST(HermScatter, NaNStaysInItsEntry) {
  std::vector<double> cube(kCubeSize);
  std::vector<double> out(herm_count(3), 0.0);
  g_rec = Recording{};
  g_rec.base = cube.data();
  herm_scatter_table[3](out.data(), cube.data(), nullptr, &nan_at_term_eight);
  for (int n = 0; n < herm_count(3); ++n) EXPECT_EQ(std::isnan(out[n]), n == 8) << n;
}

// Scalar callback: with the degree-0 gather kernel and arg at q, out[n] grows
// by q R[key_n]; the worked keys of degree 2 are 0 1 41 1681 2 82 3362 42 1682 1722.
TEST(HermScatter, ScalarCallbackAddsScaledCubeElements) {
  std::mt19937_64 rng(5);
  std::vector<double> cube(kCubeSize);
  for (double& x : cube) x = spread(rng);
  const double q = -0.7;
  const int keys2[10] = {0, 1, 41, 1681, 2, 82, 3362, 42, 1682, 1722};
  std::vector<double> out(12, 0.5);
  herm_scatter_table[2](out.data(), cube.data() + 1682, &q, herm_gather_table[0]);
  for (int n = 0; n < 10; ++n) EXPECT_TRUE(same_bits(out[n], q * cube[1682 + keys2[n]] + 0.5)) << n;
  EXPECT_EQ(out[10], 0.5);
  EXPECT_EQ(out[11], 0.5);
}

// Scatter with gather callbacks, bit for bit against the loop reference, for
// every scatter degree La with several gather degrees Lb and window shifts d.
// The cube holds random values up to degree F = d + La + Lb and NaN above, so
// a read beyond the filled degree would show as a NaN.
TEST(HermScatter, WithGatherEqualsLoopReferenceBitForBit) {
  std::mt19937_64 rng(11);
  std::vector<double> cube(kCubeSize);
  std::vector<double> c(kCartTripleCount + 4);
  struct Shift { int offset, degree; };
  const Shift shifts[] = {{0, 0}, {41, 1}, {1682, 2}};
  for (int La = 0; La <= kCartMaxDegree; ++La) {
    for (const Shift& sh : shifts) {
      const int top = std::min(kCartMaxDegree, 40 - sh.degree - La);
      for (int Lb : {0, 1, La % 7, top}) {
        if (Lb > top) continue;
        const int F = sh.degree + La + Lb;
        for (int v = 0; v < kCubeDim; ++v)
          for (int u = 0; u < kCubeDim; ++u)
            for (int t = 0; t < kCubeDim; ++t) cube[t + 41 * u + 1681 * v] = (t + u + v <= F) ? spread(rng) : kNaN;
        for (int m = 0; m < herm_count(Lb); ++m) c[m] = spread(rng);
        for (int m = herm_count(Lb); m < herm_count(Lb) + 4; ++m) c[m] = kNaN;
        std::vector<double> got(herm_count(La));
        for (double& x : got) x = spread(rng);
        std::vector<double> want = got;
        const double* R = cube.data() + sh.offset;
        herm_scatter_table[La](got.data(), R, c.data(), herm_gather_table[Lb]);
        scatter_reference(want.data(), R, c.data(), La, Lb);
        for (int n = 0; n < herm_count(La); ++n) {
          ASSERT_TRUE(std::isfinite(got[n])) << "La=" << La << " Lb=" << Lb << " d=" << sh.degree << " n=" << n;
          ASSERT_TRUE(same_bits(got[n], want[n])) << "La=" << La << " Lb=" << Lb << " d=" << sh.degree << " n=" << n;
        }
      }
    }
  }
}

TEST(HermScatter, TableHasDegreesZeroToTwentyTwoAndAnEmptySlot) {
  ASSERT_EQ(herm_scatter_table.size(), 24u);
  for (int L = 0; L <= 22; ++L) {
    ASSERT_NE(herm_scatter_table[L], nullptr) << L;
    for (int M = 0; M < L; ++M) EXPECT_NE(herm_scatter_table[L], herm_scatter_table[M]) << L << " " << M;
  }
  EXPECT_EQ(herm_scatter_table[23], nullptr);
}

}  // namespace
