#include "runtime/linalg/mult.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/linalg/linalg_ref.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"

namespace {

using namespace linalg_ref;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

// Every instruction-set level of the kernels this processor runs (0 plain,
// 1 AVX2 with FMA, 2 AVX-512); all must give the same bits.
std::vector<int> isa_levels() {
  std::vector<int> levels;
  for (int l = 0; l <= mat_mult_set_isa(-1); ++l) levels.push_back(l);
  return levels;
}
// Puts the start-up choice back when a test ends.
struct IsaRestore {
  ~IsaRestore() { mat_mult_set_isa(-1); }
};

// Naive product alpha A B + beta C_old(i, j) with every operand read through
// its code, in long double so that the reference is the more accurate side.
double naive_real(const std::vector<double>& A, const std::vector<double>& B, const std::vector<double>& C0, int m,
                  int k, int n, int ca, int cb, int cc, double alpha, double beta, int i, int j) {
  long double s = 0.0L;
  for (int t = 0; t < k; ++t) s += static_cast<long double>(get(A, ca, m, k, i, t)) * get(B, cb, k, n, t, j);
  const double old = beta == 0.0 ? 0.0 : beta * get(C0, cc, m, n, i, j);
  return static_cast<double>(old + alpha * s);
}

// The value a packed result stores at the pair {i, j} (i <= j): inside a
// diagonal 64-tile the element below the diagonal, read back through the
// code's lower rule; elsewhere the element above it.
double packed_expect(int cc, int tile, int i, int j, double upper, double lower) {
  if (i == j || i / tile != j / tile) return upper;
  return cc == 2 ? -lower : lower;
}

// Sizes: everything square for the packed codes; 70 crosses the 64-wide
// tiles in every index.
constexpr int kN = 70;
// k = 70 products of numbers in (-1, 1) scaled by at most 2: a few ulps of 70.
constexpr double kTol = 1e-12;

TEST(MatMultKernel, EveryRealCodeCombination) {
  const double alpha = -1.75, beta = 0.5;
  IsaRestore restore;
  for (int level : isa_levels())
    for (int ca : {1, -1, 0, 2, -2})
      for (int cb : {1, -1, 0, 2, -2})
        for (int cc : {1, -1, 0, 2}) {
          ASSERT_EQ(mat_mult_set_isa(level), level);
          const int m = kN, k = kN, n = kN;
          const auto A = random_storage(ca, m, k, 100 + ca), B = random_storage(cb, k, n, 200 + cb);
          const auto C0 = random_storage(cc, m, n, 300 + cc);
          auto C = C0;
          mat_mult_kernel(A.data(), B.data(), C.data(), m, k, n, ca, cb, cc, alpha, beta);
          for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
              if (cc == 0 || cc == 2) {
                if (i > j) continue;
                const double want =
                    packed_expect(cc, 64, i, j, naive_real(A, B, C0, m, k, n, ca, cb, cc, alpha, beta, i, j),
                                  naive_real(A, B, C0, m, k, n, ca, cb, cc, alpha, beta, j, i));
                ASSERT_NEAR(C[tri(j) + i], want, kTol) << ca << cb << cc << " at " << i << "," << j << " isa " << level;
              } else {
                const double want = naive_real(A, B, C0, m, k, n, ca, cb, cc, alpha, beta, i, j);
                ASSERT_NEAR(get(C, cc, m, n, i, j), want, kTol)
                    << ca << cb << cc << " at " << i << "," << j << " isa " << level;
              }
            }
        }
}

TEST(MatMultKernel, NonSquareFullCodes) {
  struct Case {
    int m, k, n;
  };
  for (const Case s : {Case{65, 3, 1}, Case{9, 130, 67}, Case{130, 1, 5}, Case{3, 0, 4}})
    for (int ca : {1, -1})
      for (int cb : {1, -1})
        for (int cc : {1, -1}) {
          const auto A = random_storage(ca, s.m, s.k, 7), B = random_storage(cb, s.k, s.n, 8);
          const auto C0 = random_storage(cc, s.m, s.n, 9);
          auto C = C0;
          mat_mult_kernel(A.data(), B.data(), C.data(), s.m, s.k, s.n, ca, cb, cc, 2.0, -1.0);
          for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j)
              ASSERT_NEAR(get(C, cc, s.m, s.n, i, j), naive_real(A, B, C0, s.m, s.k, s.n, ca, cb, cc, 2.0, -1.0, i, j),
                          kTol)
                  << s.m << "x" << s.k << "x" << s.n << " codes " << ca << cb << cc;
        }
}

// Reference in the kernel's own order: (beta-scaled C), then one fused
// multiply-add per inner index in order, with alpha applied to A first.
double same_order_element(const std::vector<double>& A, const std::vector<double>& B, double c_scaled, int m, int k,
                          int n, int ca, int cb, double alpha, int i, int j) {
  double c = c_scaled;
  for (int t = 0; t < k; ++t) c = std::fma(alpha * get(A, ca, m, k, i, t), get(B, cb, k, n, t, j), c);
  return c;
}

TEST(MatMultKernel, FixedOrderBitForBit) {
  struct Case {
    int m, k, n, ca, cb, cc;
    double alpha, beta;
  };
  const Case cases[] = {{70, 150, 67, 1, 1, 1, 0.3, 1.5},
                        {66, 66, 66, -1, 2, -1, -2.0, 0.0},
                        {130, 130, 130, 1, -1, 0, 1.0, 0.25},
                        {21, 21, 21, 0, -2, 2, -0.5, 1.0},
                        // more than one packed block of the inner index (256),
                        // of the columns (1536) and of the rows (192)
                        {20, 300, 3075, 1, -1, 1, 0.3, 1.5},
                        {201, 261, 7, -1, -1, -1, 1.0, 0.0},
                        // a packed C wider than one 512-column panel
                        {600, 70, 600, 1, 1, 2, 0.7, -0.5},
                        // row-major C of many columns formed as its transpose
                        // (alpha a power of two, at least one in size): more
                        // than one block of the inner index and of the rows of
                        // the transpose, every operand code
                        {68, 300, 1600, -1, -1, -1, -1.0, 0.5},
                        {37, 70, 3100, 1, -1, -1, 4.0, -1.0},
                        {130, 70, 200, 1, 1, -1, 2.0, 1.0},
                        {45, 260, 90, -1, 1, -1, 1.0, 0.0},
                        // whole micro-panels of a row-major and of a
                        // column-major A with alpha applied in the packing,
                        // and inner blocks that end in a part of eight
                        {75, 267, 35, -1, 1, 1, -0.7, 0.5},
                        {50, 29, 70, 1, -1, 1, 1.3, 1.0}};
  IsaRestore restore;
  for (int level : isa_levels())
    for (const Case& c : cases) {
      ASSERT_EQ(mat_mult_set_isa(level), level);
      const auto A = random_storage(c.ca, c.m, c.k, 1), B = random_storage(c.cb, c.k, c.n, 2);
      const auto C0 = random_storage(c.cc, c.m, c.n, 3);
      auto C = C0;
      mat_mult_kernel(A.data(), B.data(), C.data(), c.m, c.k, c.n, c.ca, c.cb, c.cc, c.alpha, c.beta);
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j < c.n; ++j) {
          // Packed: the stored upper element outside diagonal tiles and the
          // diagonal (the rule inside diagonal tiles is tested above).
          if ((c.cc == 0 || c.cc == 2) && (i > j || (i < j && i / 64 == j / 64))) continue;
          const double old = get(C0, c.cc, c.m, c.n, i, j);
          const double scaled = c.beta == 0.0 ? 0.0 : old * c.beta;
          const double want = same_order_element(A, B, scaled, c.m, c.k, c.n, c.ca, c.cb, c.alpha, i, j);
          ASSERT_TRUE(same_bits(get(C, c.cc, c.m, c.n, i, j), want)) << i << "," << j << " isa " << level;
        }
    }
}

// Each instruction-set level against a long-double product: the error of
// a chain of k fused multiply-adds (and the rounding of alpha a and of
// beta C) stays within (k + 2) u of sum |alpha a b| + |beta C|, u = 2^-53;
// and the levels agree bit for bit.
TEST(MatMultKernel, EveryLevelWithinRoundingOfLongDouble) {
  struct Case {
    int m, k, n, ca, cb, cc;
    double alpha, beta;
  };
  const Case cases[] = {{512, 512, 512, 1, 1, 1, 1.0, 0.0},
                        {77, 300, 45, -1, 1, 1, -0.7, 1.25},
                        {100, 41, 100, 1, -1, 0, 1.5, 0.5},
                        {33, 520, 70, 1, -1, -1, 0.3, -2.0}};
  IsaRestore restore;
  for (const Case& c : cases) {
    const auto A = random_storage(c.ca, c.m, c.k, 61), B = random_storage(c.cb, c.k, c.n, 62);
    const auto C0 = random_storage(c.cc, c.m, c.n, 63);
    std::vector<double> first;
    for (int level : isa_levels()) {
      ASSERT_EQ(mat_mult_set_isa(level), level);
      auto C = C0;
      mat_mult_kernel(A.data(), B.data(), C.data(), c.m, c.k, c.n, c.ca, c.cb, c.cc, c.alpha, c.beta);
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j < c.n; ++j) {
          if ((c.cc == 0 || c.cc == 2) && i > j) continue;  // the stored pair {i, j}: read as (i, j) below
          const bool lower = (c.cc == 0 || c.cc == 2) && i < j && i / kMatMultStair == j / kMatMultStair;
          const int ii = lower ? j : i, jj = lower ? i : j;  // the element the packed result keeps
          long double s = 0.0L, mag = 0.0L;
          for (int t = 0; t < c.k; ++t) {
            const long double p = static_cast<long double>(c.alpha) * get(A, c.ca, c.m, c.k, ii, t) *
                                  get(B, c.cb, c.k, c.n, t, jj);
            s += p;
            mag += std::fabs(p);
          }
          const long double old = static_cast<long double>(c.beta) * get(C0, c.cc, c.m, c.n, ii, jj);
          const long double bound = (c.k + 2) * 0x1p-53L * (mag + std::fabs(old)) + 1e-300L;
          const double got = c.cc == 0 || c.cc == 2 ? (lower && c.cc == 2 ? -1.0 : 1.0) * C[tri(j) + i]
                                                    : get(C, c.cc, c.m, c.n, i, j);
          ASSERT_LE(std::fabs(got - (s + old)), bound)
              << c.m << "x" << c.k << "x" << c.n << " at " << i << "," << j << " isa " << level;
        }
      if (first.empty())
        first = C;
      else
        for (size_t e = 0; e < C.size(); ++e) ASSERT_TRUE(same_bits(C[e], first[e])) << "element " << e << " isa " << level;
    }
  }
}

TEST(MatMultKernel, BetaZeroClearsNaN) {
  const int m = 5, k = 4, n = 3;
  const auto A = random_vector(m * k, 1), B = random_vector(k * n, 2);
  std::vector<double> C(m * n, kNaN);
  mat_mult_kernel(A.data(), B.data(), C.data(), m, k, n, 1, 1, 1, 0.0, 0.0);
  for (double v : C) EXPECT_TRUE(same_bits(v, 0.0));
  std::vector<double> P(tri(4) + 1, kNaN);  // packed: only n(n+1)/2 elements are touched
  mat_mult_kernel(A.data(), A.data(), P.data(), 4, 4, 4, 1, -1, 0, 1.0, 0.0);
  for (int p = 0; p < tri(4); ++p) EXPECT_FALSE(std::isnan(P[p]));
  EXPECT_TRUE(std::isnan(P[tri(4)]));
}

TEST(MatMultKernel, TransposedCodeMatchesTransposedArray) {
  const int m = 70, k = 33;
  const auto A = random_vector(m * k, 5), B = random_vector(k * 9, 6);
  std::vector<double> At(m * k);
  for (int i = 0; i < m; ++i)
    for (int t = 0; t < k; ++t) At[i * k + t] = A[i + t * m];  // rows contiguous
  std::vector<double> C1(m * 9, 0.0), C2(m * 9, 0.0);
  mat_mult_kernel(A.data(), B.data(), C1.data(), m, k, 9, 1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(At.data(), B.data(), C2.data(), m, k, 9, -1, 1, 1, 1.0, 0.0);
  EXPECT_EQ(C1, C2);  // the same tiles, the same order: bit for bit
}

TEST(MatMultKernel, LeadingDimensionsMatchContiguousBlocks) {
  // Blocks inside larger column-major arrays give the bits of mat_mult_kernel
  // on contiguous copies of the blocks.
  const int m = 37, k = 300, n = 20, lda = 310, ldb = 333, ldc = 41;
  for (int ca : {1, -1})
    for (int cb : {1, -1}) {
      const auto A = random_vector(int64_t{lda} * (ca == 1 ? k : m), 21), B = random_vector(int64_t{ldb} * 333, 22);
      auto C = random_vector(int64_t{ldc} * n, 23);
      std::vector<double> a(m * k), b(k * n), c(m * n);
      for (int i = 0; i < m; ++i)
        for (int t = 0; t < k; ++t) a[i + t * m] = ca == 1 ? A[i + t * lda] : A[t + i * lda];
      for (int t = 0; t < k; ++t)
        for (int j = 0; j < n; ++j) b[t + j * k] = cb == 1 ? B[t + j * ldb] : B[j + t * ldb];
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) c[i + j * m] = C[i + j * ldc];
      const auto C0 = C;
      mat_mult_kernel(a.data(), b.data(), c.data(), m, k, n, 1, 1, 1, -0.75, 1.25);
      mat_mult_ld(A.data(), lda, B.data(), ldb, C.data(), ldc, m, k, n, ca, cb, -0.75, 1.25);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < ldc; ++i) {
          const double want = i < m ? c[i + j * m] : C0[i + j * ldc];  // rows below m untouched
          ASSERT_TRUE(same_bits(C[i + j * ldc], want)) << ca << cb << " at " << i << "," << j;
        }
    }
}

TEST(MatMultKernel, PrepackedLeftOperandGivesTheBitsOfMatMultLd) {
  // A packed once (whole, or in three parts as processes sharing one copy
  // pack it) and then multiplied into several right operands: the bits of
  // mat_mult_ld and of mat_mult_kernel on the unpacked operand, at every
  // level, also when the packing is used at another level than it was made
  // for. Sizes cross the cache blocks (192 rows, 256 inner values) and the
  // micro-panel edges; the packed symmetric code is read as the full matrix.
  IsaRestore restore;
  struct Case {
    int m, k, n, code, ldb;
    double beta;
  };
  const Case cases[] = {{37, 300, 20, 1, 300, 0.0}, {401, 530, 7, -1, 540, 1.0}, {200, 200, 33, 0, 210, -0.5},
                        {1, 5, 1, 1, 5, 0.0}, {193, 257, 1, -1, 257, 1.0}};
  for (const Case& c : cases)
    for (int level : isa_levels())
      for (int parts : {1, 3}) {
        mat_mult_set_isa(level);
        const int lda = c.code == 1 ? c.m + 3 : c.k + 2;
        const auto A = c.code == 0 ? random_vector(int64_t{c.m} * (c.m + 1) / 2, 31)
                                   : random_vector(int64_t{lda} * (c.code == 1 ? c.k : c.m), 31);
        const auto B = random_vector(int64_t{c.ldb} * c.n, 32);
        const auto C0 = random_vector(int64_t{c.m} * c.n, 33);
        std::vector<double> full(static_cast<size_t>(c.m) * c.k);  // op(A) column-major
        for (int i = 0; i < c.m; ++i)
          for (int t = 0; t < c.k; ++t)
            full[i + static_cast<size_t>(t) * c.m] = c.code == 0    ? get(A, 0, c.m, c.m, i, t)
                                                     : c.code == 1 ? A[i + static_cast<size_t>(t) * lda]
                                                                   : A[t + static_cast<size_t>(i) * lda];
        // 64-byte aligned, as the micro-kernels load the panels
        std::vector<double> packed(mat_packed_left_size(c.m, c.k) + 8);
        double* dst = packed.data() + (64 - reinterpret_cast<uintptr_t>(packed.data()) % 64) % 64 / 8;
        MatPackedLeft P{};
        for (int part = 0; part < parts; ++part)
          P = mat_pack_left(A.data(), lda, c.m, c.k, c.code, dst, part, parts);
        auto want = C0, kernel = C0;
        mat_mult_ld(full.data(), c.m, B.data(), c.ldb, want.data(), c.m, c.m, c.k, c.n, 1, 1, 1.0, c.beta);
        std::vector<double> b(static_cast<size_t>(c.k) * c.n);
        for (int j = 0; j < c.n; ++j)
          for (int t = 0; t < c.k; ++t) b[t + static_cast<size_t>(j) * c.k] = B[t + static_cast<size_t>(j) * c.ldb];
        mat_mult_kernel(full.data(), b.data(), kernel.data(), c.m, c.k, c.n, 1, 1, 1, 1.0, c.beta);
        for (int use : {level, 0}) {
          mat_mult_set_isa(use);
          auto got = C0;
          mat_mult_packed_ld(P, B.data(), c.ldb, got.data(), c.m, c.n, 1, c.beta);
          for (size_t x = 0; x < got.size(); ++x) {
            ASSERT_TRUE(same_bits(got[x], want[x])) << c.m << " level " << level << " used at " << use << " at " << x;
            ASSERT_TRUE(same_bits(got[x], kernel[x])) << c.m << " level " << level << " at " << x;
          }
        }
        // a naive product in long double: the packing carries the operand
        for (int i = 0; i < c.m; i += 17)
          EXPECT_NEAR(want[i], naive_real(full, b, C0, c.m, c.k, c.n, 1, 1, 1, 1.0, c.beta, i, 0), 1e-11);
      }
}

TEST(MatMultKernel, PrepackedRowMajorLeftGivesTheBitsOfTheRowMajorProduct) {
  // The RI-MP2 pair block: A (m x k, rows contiguous) packed once, times B
  // (k x n, columns contiguous) into a column-major C, is element for element
  // the row-major C = A B of mat_mult_kernel (codes -1, 1, -1, which forms
  // the transposed product), at every level. Sizes cross the cache blocks
  // (192 rows, 256 inner values) and the micro-panel edges.
  IsaRestore restore;
  struct Case {
    int m, k, n;
  };
  const Case cases[] = {{37, 300, 37}, {253, 530, 253}, {200, 257, 190}, {1, 3, 1}};
  for (const Case& c : cases)
    for (int level : isa_levels()) {
      mat_mult_set_isa(level);
      const auto A = random_vector(int64_t{c.m} * c.k, 41);
      const auto B = random_vector(int64_t{c.k} * c.n, 42);
      std::vector<double> row(static_cast<size_t>(c.m) * c.n, kNaN), col(row.size(), kNaN);
      mat_mult_kernel(A.data(), B.data(), row.data(), c.m, c.k, c.n, -1, 1, -1, 1.0, 0.0);
      std::vector<double> packed(mat_packed_left_size(c.m, c.k) + 8);
      double* dst = packed.data() + (64 - reinterpret_cast<uintptr_t>(packed.data()) % 64) % 64 / 8;
      const MatPackedLeft P = mat_pack_left(A.data(), c.k, c.m, c.k, -1, dst);
      mat_mult_packed_ld(P, B.data(), c.k, col.data(), c.m, c.n, 1, 0.0);
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j < c.n; ++j)
          ASSERT_TRUE(same_bits(col[i + static_cast<size_t>(j) * c.m], row[static_cast<size_t>(i) * c.n + j]))
              << c.m << " level " << level << " at " << i << "," << j;
      // a naive product in long double: the products are the operands' own
      EXPECT_NEAR(row[0], naive_real(A, B, row, c.m, c.k, c.n, -1, 1, -1, 1.0, 0.0, 0, 0), 1e-11);
    }
}

TEST(MatMultKernel, PrepackedBothOperandsGiveTheBitsOfMatMultLd) {
  // Both operands packed once (the RI-MP2 pair block K = Q_i^T R_j with
  // every R_j packed for all Q_i): the bits of mat_mult_ld on the unpacked
  // operands, at every level, also when the packing is used at another level
  // (the products then pack again from the operands). Sizes cross the cache
  // blocks (192 rows, 256 inner values, 1536 columns) and the micro-panel
  // edges, with both codes of B and a leading dimension above the size.
  IsaRestore restore;
  struct Case {
    int m, k, n, codeB, ldb;
    double beta;
  };
  const Case cases[] = {{37, 300, 253, 1, 300, 0.0},  {5, 260, 1601, 1, 263, 1.0}, {200, 257, 31, -1, 40, -0.5},
                        {1, 3, 1, 1, 3, 0.0},         {25, 70, 9, -1, 9, 1.0}};
  for (const Case& c : cases)
    for (int level : isa_levels()) {
      mat_mult_set_isa(level);
      const auto A = random_vector(int64_t{c.k} * c.m, 51);  // op(A) row-major, code -1
      const auto B = random_vector(int64_t{c.ldb} * (c.codeB == 1 ? c.n : c.k), 52);
      const auto C0 = random_vector(int64_t{c.m} * c.n, 53);
      std::vector<double> left(mat_packed_left_size(c.m, c.k) + 8), right(mat_packed_right_size(c.k, c.n));
      double* dst = left.data() + (64 - reinterpret_cast<uintptr_t>(left.data()) % 64) % 64 / 8;
      const MatPackedLeft PA = mat_pack_left(A.data(), c.k, c.m, c.k, -1, dst);
      const MatPackedRight PB = mat_pack_right(B.data(), c.ldb, c.k, c.n, c.codeB, right.data());
      auto want = C0;
      mat_mult_ld(A.data(), c.k, B.data(), c.ldb, want.data(), c.m, c.m, c.k, c.n, -1, c.codeB, 1.0, c.beta);
      for (int use : {level, 0}) {
        mat_mult_set_isa(use);
        auto got = C0;
        mat_mult_packed_both(PA, PB, got.data(), c.m, c.beta);
        for (size_t x = 0; x < got.size(); ++x)
          ASSERT_TRUE(same_bits(got[x], want[x])) << c.n << " level " << level << " used at " << use << " at " << x;
      }
      // a naive product in long double: the packing carries the operands
      std::vector<double> b(static_cast<size_t>(c.k) * c.n);
      for (int j = 0; j < c.n; ++j)
        for (int t = 0; t < c.k; ++t)
          b[t + static_cast<size_t>(j) * c.k] = c.codeB == 1 ? B[t + static_cast<size_t>(j) * c.ldb]
                                                             : B[j + static_cast<size_t>(t) * c.ldb];
      for (int j = 0; j < c.n; j += 97)
        EXPECT_NEAR(want[static_cast<size_t>(j) * c.m], naive_real(A, b, C0, c.m, c.k, c.n, -1, 1, 1, 1.0, c.beta, 0, j),
                    1e-11);
    }
}

TEST(MatMultKernel, PackedGramMatrix) {
  // A A^T through codes (1, -1) on one array, stored packed: 130 spans three
  // 64-wide tiles.
  const int n = 130, k = 41;
  const auto A = random_vector(n * k, 17);
  std::vector<double> P(tri(n), kNaN);
  mat_mult_kernel(A.data(), A.data(), P.data(), n, k, n, 1, -1, 0, 1.0, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      long double s = 0.0L;
      for (int t = 0; t < k; ++t) s += static_cast<long double>(A[i + t * n]) * A[j + t * n];
      ASSERT_NEAR(P[tri(i) + j], static_cast<double>(s), 1e-13) << i << "," << j;
    }
}

TEST(MatMultKernel, TileCopyMatchesBlockCopy) {
  const int n = 9;
  for (int code : {1, -1, 0, 2, -2}) {
    auto S = random_storage(code, n, n, 90 + code);
    struct Blk {
      int i0, j0, ni, nj;
    };
    for (const Blk b : {Blk{0, 0, 9, 9}, Blk{2, 5, 6, 3}, Blk{6, 1, 3, 7}}) {
      const int i0 = b.i0, j0 = b.j0, ni = b.ni, nj = b.nj, ld = (ni + 3) / 4 * 4;
      std::vector<double> ref(ni * nj), tile(ld * nj, kNaN);
      mat_block_copy(S.data(), ref.data(), n, n, code, i0, j0, ni, nj, 1);
      mat_tile_copy(S.data(), tile.data(), n, n, code, i0, j0, ni, nj, ld);
      for (int c = 0; c < nj; ++c)
        for (int l = 0; l < ld; ++l) ASSERT_EQ(tile[l + c * ld], l < ni ? ref[l + c * ni] : 0.0) << code;
    }
  }
}

TEST(MatMultKernel, TileCopyOfUnknownCodeOnlyPads) {
  // A code outside {1, -1, 0, 2, -2} copies nothing (as mat_block_copy), but
  // the padding rows ni .. ld-1 of every column are still zeroed.
  const std::vector<double> S(16, 1.0);
  const int ni = 2, nj = 3, ld = 4;
  std::vector<double> tile(ld * nj, 7.0);
  mat_tile_copy(S.data(), tile.data(), 4, 4, 5, 0, 0, ni, nj, ld);
  for (int c = 0; c < nj; ++c)
    for (int l = 0; l < ld; ++l) EXPECT_EQ(tile[l + c * ld], l < ni ? 7.0 : 0.0) << l << "," << c;
}

TEST(MatMultKernel, TileDotAndSliceDot) {
  const int pc = 21, kt = 12, qc = 10;
  IsaRestore restore;
  for (int level : isa_levels()) {
    ASSERT_EQ(mat_mult_set_isa(level), level);
    alignas(32) double At[pc * kt], Bt[qc * kt];
    const auto a = random_vector(pc * kt, 1), b = random_vector(qc * kt, 2);
    std::copy(a.begin(), a.end(), At);
    std::copy(b.begin(), b.end(), Bt);
    auto C = random_vector(pc * qc, 3);
    const auto C0 = C;
    mat_mult_tile_dot(At, Bt, C.data(), pc, kt, qc);
    for (int p = 0; p < pc; ++p)
      for (int q = 0; q < qc; ++q)
        ASSERT_TRUE(same_bits(C[p + q * pc], C0[p + q * pc] + vec_dot_sse(At + p * kt, Bt + q * kt, kt)));
    const int k = 7;  // slices: no alignment or length rule
    auto S = C0;
    mat_mult_slice_dot(a.data(), b.data(), S.data(), 19, k, 10);
    for (int p = 0; p < 19; ++p)
      for (int q = 0; q < 10; ++q)
        ASSERT_TRUE(same_bits(S[p + q * 19], C0[p + q * 19] + vec_dot(a.data() + p * k, b.data() + q * k, k)));
  }
}

// ---- complex and mixed kernels -------------------------------------------

cplx naive_complex(const std::vector<cplx>& A, const std::vector<cplx>& B, const std::vector<cplx>& C0, int m, int k,
                   int n, int ca, int cb, int cc, cplx alpha, cplx beta, int i, int j) {
  cplx s = 0.0;
  for (int t = 0; t < k; ++t) s += zget(A, ca, m, k, i, t) * zget(B, cb, k, n, t, j);
  const cplx old = beta == 0.0 ? 0.0 : beta * zget(C0, cc, m, n, i, j);
  return old + std::conj(alpha) * s;
}

TEST(MatZmultKernel, EveryComplexCodeCombination) {
  // 40 crosses the 32-wide complex tiles.
  const int m = 40, k = 40, n = 40;
  const cplx alpha{0.5, -1.25}, beta{-0.75, 0.5};
  for (int ca : {1, -1, 0})
    for (int cb : {1, -1, 0})
      for (int cc : {1, -1, 0}) {
        const auto A = random_zstorage(ca, m, k, 10 + ca), B = random_zstorage(cb, k, n, 20 + cb);
        const auto C0 = random_zstorage(cc, m, n, 30 + cc);
        auto C = C0;
        mat_zmult_kernel(A.data(), B.data(), C.data(), m, k, n, ca, cb, cc, alpha.real(), alpha.imag(), beta.real(),
                         beta.imag());
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < n; ++j) {
            if (cc == 0 && i > j) continue;  // a packed result holds the upper half (product not Hermitian)
            const cplx want = naive_complex(A, B, C0, m, k, n, ca, cb, cc, alpha, beta, i, j);
            const cplx got = cc == 0 ? C[tri(j) + i] : zget(C, cc, m, n, i, j);
            ASSERT_NEAR(got.real(), want.real(), kTol) << ca << cb << cc << " " << i << "," << j;
            ASSERT_NEAR(got.imag(), want.imag(), kTol) << ca << cb << cc << " " << i << "," << j;
          }
      }
}

TEST(MatZmultKernel, AlphaIMultipliesByMinusI) {
  const int m = 3, k = 2, n = 2;
  const auto A = random_zvector(m * k, 1), B = random_zvector(k * n, 2);
  std::vector<cplx> C1(m * n), C2(m * n, {kNaN, kNaN});
  mat_zmult_kernel(A.data(), B.data(), C1.data(), m, k, n, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
  mat_zmult_kernel(A.data(), B.data(), C2.data(), m, k, n, 1, 1, 1, 0.0, 1.0, 0.0, 0.0);
  for (int p = 0; p < m * n; ++p) {
    EXPECT_NEAR(C2[p].real(), C1[p].imag(), 1e-15);  // -i (x + iy) = y - ix
    EXPECT_NEAR(C2[p].imag(), -C1[p].real(), 1e-15);
  }
  std::vector<cplx> C3(m * n, {kNaN, 1.0});
  mat_zmult_kernel(A.data(), B.data(), C3.data(), m, k, n, 1, 1, 1, 0.0, 0.0, 0.0, 0.0);
  for (const cplx& v : C3) EXPECT_EQ(v, cplx(0.0, 0.0));
}

TEST(MatMultKernelRc, EveryCodeCombination) {
  const int m = 40, k = 40, n = 40;
  const double alpha = 1.5, beta = -0.5;
  for (int ca : {1, -1, 0, 2, -2})
    for (int cb : {1, -1, 0})
      for (int cc : {1, -1, 0}) {
        const auto A = random_storage(ca, m, k, 40 + ca);
        const auto B = random_zstorage(cb, k, n, 50 + cb), C0 = random_zstorage(cc, m, n, 60 + cc);
        auto C = C0;
        mat_mult_kernel_rc(A.data(), B.data(), C.data(), m, k, n, ca, cb, cc, alpha, beta);
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < n; ++j) {
            if (cc == 0 && i > j) continue;
            cplx s = 0.0;
            for (int t = 0; t < k; ++t) s += get(A, ca, m, k, i, t) * zget(B, cb, k, n, t, j);
            const cplx want = beta * zget(C0, cc, m, n, i, j) + alpha * s;
            const cplx got = cc == 0 ? C[tri(j) + i] : zget(C, cc, m, n, i, j);
            ASSERT_NEAR(got.real(), want.real(), kTol) << ca << cb << cc;
            ASSERT_NEAR(got.imag(), want.imag(), kTol) << ca << cb << cc;
          }
      }
}

}  // namespace

namespace {

// The strided transpose against the plain loop of its definition, set and
// added, at every instruction-set level: whole 8 x 8 tiles, their edges and
// sizes below one tile; the elements between the leading dimensions stay.
TEST(MatTransposeLd, MatchesPlainLoops) {
  struct Case {
    int m, n, lds, ldd;
  };
  IsaRestore restore;
  for (int level : isa_levels())
    for (const Case c : {Case{59, 59, 70, 61}, Case{8, 8, 8, 8}, Case{3, 17, 5, 20}, Case{17, 3, 19, 4}, Case{0, 5, 1, 5}})
      for (bool add : {false, true}) {
        ASSERT_EQ(mat_mult_set_isa(level), level);
        const auto src = random_vector(int64_t{c.lds} * std::max(c.n, 1), 41);
        auto dst = random_vector(int64_t{c.ldd} * std::max(c.m, 1), 42);
        auto want = dst;
        for (int i = 0; i < c.m; ++i)
          for (int j = 0; j < c.n; ++j) {
            double& d = want[j + int64_t{i} * c.ldd];
            d = add ? d + src[i + int64_t{j} * c.lds] : src[i + int64_t{j} * c.lds];
          }
        mat_transpose_ld(dst.data(), c.ldd, src.data(), c.lds, c.m, c.n, add);
        for (size_t p = 0; p < dst.size(); ++p)
          ASSERT_TRUE(same_bits(dst[p], want[p])) << c.m << "x" << c.n << " add " << add << " at " << p << " isa " << level;
      }
}

}  // namespace
