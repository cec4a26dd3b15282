/*
 * Checks small vector kernels on real, complex and integer arrays against plain loops or
 * hand-computed results. The dot products must match bit for bit, because their order of summation
 * is part of what they promise: seeded data goes through the kernel and through a scalar loop that
 * adds in the same order, and the two bit patterns are compared. The other kernels run on short
 * literal arrays, where one call's output is often the next call's input, so the statements in
 * those tests can't be reordered freely.
 */
#include "runtime/linalg/vec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Unlike ==, this tells -0.0 from 0.0 and accepts a NaN with the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

// The decimal exponent is truncated towards zero, so it lies in practice between -5 and 5. With
// such a spread a changed order of additions is likely to change the rounding. The fixed seed
// makes a failure repeatable.
std::vector<double> random_vec(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen) * std::pow(10.0, static_cast<int>(u(gen) * 6));  // mixed magnitudes
  return v;
}

// Plain reference of the fixed order: leading n mod 4 terms into the running
// sum, then each group of four summed left to right and added.
template <class Term>
double fixed_order_sum(int n, Term term) {
  double s = 0.0;
  int i = 0;
  for (; i < n % 4; ++i) s += term(i);
  // The count left is a multiple of four, so term(i + 3) stays below n. For n = 6, terms 0 and 1
  // go in alone and terms 2 to 5 form one group. The group has its own sum because adding its
  // terms to s one by one would round differently.
  for (; i < n; i += 4) {
    double g = term(i) + term(i + 1);
    g += term(i + 2);
    g += term(i + 3);
    s += g;
  }
  return s;
}

TEST(VecDot, FixedOrderBitForBit) {
  for (int n = 0; n <= 13; ++n) {
    // The length covers n complex numbers as pairs of doubles; the extra element keeps the arrays
    // nonempty at n = 0.
    const auto x = random_vec(2 * n + 1, 11 + n), y = random_vec(2 * n + 1, 97 + n);
    const double ref = fixed_order_sum(n, [&](int i) { return x[i] * y[i]; });
    EXPECT_TRUE(same_bits(vec_dot(x.data(), y.data(), n), ref)) << n;
    // Complex kernels: the same order on each of the two sums.
    const cplx* zx = reinterpret_cast<const cplx*>(x.data());
    const cplx* zy = reinterpret_cast<const cplx*>(y.data());
    const cplx c = vec_zdotc(zx, zy, n);
    EXPECT_TRUE(same_bits(c.real(),
                          fixed_order_sum(n, [&](int i) { return x[2 * i] * y[2 * i] + x[2 * i + 1] * y[2 * i + 1]; })))
        << n;
    EXPECT_TRUE(same_bits(c.imag(),
                          fixed_order_sum(n, [&](int i) { return x[2 * i] * y[2 * i + 1] - x[2 * i + 1] * y[2 * i]; })))
        << n;
    const cplx r = vec_dot_rz(x.data(), zy, n);
    EXPECT_TRUE(same_bits(r.real(), fixed_order_sum(n, [&](int i) { return x[i] * y[2 * i]; }))) << n;
    EXPECT_TRUE(same_bits(r.imag(), fixed_order_sum(n, [&](int i) { return x[i] * y[2 * i + 1]; }))) << n;
    // Here the 2n real products form one sequence, not n pair sums as in vec_zdotc, so the two
    // real parts may differ in the last bits. For n = 3, two products lead and one group of four
    // follows.
    EXPECT_TRUE(same_bits(vec_zdot_re(zx, zy, n), fixed_order_sum(2 * n, [&](int i) { return x[i] * y[i]; })));
  }
}

TEST(VecDot, OrderIsVisible) {
  // 1e16 + 1 rounds back to 1e16 (ties to even). Left to right gives 0; the
  // fixed order adds the leading term 1 alone and the group (1e16, 1,
  // -1e16, 0) sums to 0, so the result is 1.
  const double x[5] = {1.0, 1e16, 1.0, -1e16, 0.0}, ones[5] = {1, 1, 1, 1, 1};
  EXPECT_EQ(vec_dot(x, ones, 5), 1.0);
  // Paired accumulators: lanes (1e16, 1, -1e16, 1) give (1e16 - 1e16) + (1 + 1) = 2.
  alignas(16) const double y[4] = {1e16, 1.0, -1e16, 1.0};
  alignas(16) const double one4[4] = {1, 1, 1, 1};
  // The order of vec_dot would give 1 here: 1e16 + 1 rounds to 1e16, -1e16 brings it to 0, and the
  // last 1 is added.
  EXPECT_EQ(vec_dot_sse(y, one4, 4), 2.0);
  EXPECT_EQ(vec_dot_sse(y, one4, 0), 0.0);
}

TEST(VecDot, SseBitForBit) {
  for (int n = 0; n <= 24; n += 4) {
    const auto x = random_vec(n, 5 + n), y = random_vec(n, 50 + n);
    double s[4] = {0, 0, 0, 0};
    // Product i belongs to accumulator i mod 4. The final sum pairs 0 with 2 and 1 with 3, and
    // that pairing is part of the expected rounding.
    for (int i = 0; i < n; ++i) s[i % 4] += x[i] * y[i];
    EXPECT_TRUE(same_bits(vec_dot_sse(x.data(), y.data(), n), (s[0] + s[2]) + (s[1] + s[3])));
  }
}

TEST(VecReal, ElementwiseKernels) {
  double x[5] = {1, -2, 3, -4, 5}, y[5] = {10, 20, 30, 40, 50}, z[5];
  vec_axpy(y, x, 5, 2.0);
  EXPECT_EQ(y[0], 12.0);
  EXPECT_EQ(y[3], 32.0);
  vec_mul(z, x, y, 5);
  EXPECT_EQ(z[1], -2.0 * 16.0);
  const double d[5] = {1, 2, 3, 4, 5};
  // Each divisor is d[i] plus the shift, so element 2 is 3 / (3 + 1).
  vec_div_shift(z, x, d, 5, 1.0);
  EXPECT_EQ(z[2], 3.0 / 4.0);
  double s[7] = {0, 0, 0, 0, 0, 0, 0};
  vec_axpy_strided(s, x, 3, 3, 2, 1.0);  // s[0, 3, 6] += x[0, 2, 4]
  EXPECT_EQ(s[3], 3.0);
  EXPECT_EQ(s[6], 5.0);
  EXPECT_EQ(s[1], 0.0);
  const int idx[3] = {4, 0, 4};
  vec_gather(z, x, idx, 3);
  EXPECT_EQ(z[0], 5.0);
  EXPECT_EQ(z[1], 1.0);
  vec_swap(x, z, 2);
  EXPECT_EQ(x[0], 5.0);
  EXPECT_EQ(z[1], -2.0);
  vec_set(z, 5, 7.5);
  EXPECT_EQ(z[4], 7.5);
  EXPECT_EQ(vec_sum(d, 5), 15.0);
  EXPECT_EQ(vec_sum(d, 0), 0.0);
  // Overlapping copy moves like memmove.
  double o[5] = {1, 2, 3, 4, 5};
  vec_copy(o, o + 1, 4);
  EXPECT_EQ(o[0], 2.0);
  EXPECT_EQ(o[3], 5.0);
}

TEST(VecReal, ScaleByZeroClears) {
  double x[3] = {kNaN, std::numeric_limits<double>::infinity(), -1.0};
  vec_scale(x, 3, 1.0);  // still multiplies: NaN stays NaN
  EXPECT_TRUE(std::isnan(x[0]));
  // A plain product would leave NaN for the first two elements (0 times NaN or infinity) and -0.0
  // for the third, so a zero factor has to store +0.0.
  vec_scale(x, 3, 0.0);
  for (double v : x) EXPECT_TRUE(same_bits(v, 0.0));
  double y[2] = {2.0, -3.0};
  vec_scale(y, 2, -0.5);
  EXPECT_EQ(y[0], -1.0);
  EXPECT_EQ(y[1], 1.5);
}

TEST(VecReal, SearchesKeepFirstOnTies) {
  const double a[2] = {-3, 3};
  EXPECT_EQ(vec_idx_max_abs(a, 2), 0);
  const double b[6] = {1, 5, -7, 5, -7, 0};
  EXPECT_EQ(vec_idx_max(b, 6), 1);
  EXPECT_EQ(vec_idx_min(b, 6), 2);
  EXPECT_EQ(vec_idx_max_abs(b, 6), 2);
  // The result counts strided elements: -7 sits at b[2] but is element 1 of the stride.
  EXPECT_EQ(vec_idx_max_abs_strided(b, 3, 2), 1);  // |1|, |-7|, |-7|
  // An empty search also returns 0, so callers can't tell it from a hit on the first element.
  EXPECT_EQ(vec_idx_max(b, 0), 0);
  EXPECT_EQ(vec_find_value(b, 6, 5.0), 1);
  // A missing value gives n, one past the last index.
  EXPECT_EQ(vec_find_value(b, 6, 2.0), 6);
  EXPECT_EQ(vec_find_value(b, 0, 1.0), 0);
  EXPECT_EQ(vec_count_ge(b, 6, 1.0), 3);
  EXPECT_EQ(vec_count_ge(b, 0, 1.0), 0);
  const double c[4] = {kNaN, 2.0, -3.0, kNaN};
  EXPECT_EQ(vec_max_abs(c, 4), 3.0);  // NaN never becomes the maximum
  EXPECT_EQ(vec_max_abs(c, 0), 0.0);
}

TEST(VecReal, SelectAndSort) {
  // When m exceeds the length of x, the expected index lists are padded with -1. Ties keep the
  // earlier index: in the last case |4| and |-4| give 1 before 3.
  struct Case {
    std::vector<double> x;
    int m;
    std::vector<int> smallest, largest_abs;
  };
  const Case cases[] = {
      {{3, 1, 1, 2}, 2, {1, 2}, {0, 3}},
      {{3, 1, 1, 2}, 6, {1, 2, 3, 0, -1, -1}, {0, 3, 1, 2, -1, -1}},
      {{-5, 4, 0.5, -4}, 3, {0, 3, 2}, {0, 1, 3}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.x.size());
    std::vector<double> work(c.m);
    // The filler 99 is neither a valid index nor -1, so the padding must come from the kernel
    // itself.
    std::vector<int> idx(c.m, 99);
    vec_select_smallest(c.x.data(), work.data(), idx.data(), n, c.m);
    EXPECT_EQ(idx, c.smallest);
    for (int s = 0; s < std::min(n, c.m); ++s) EXPECT_EQ(work[s], c.x[idx[s]]);
    vec_select_largest_abs(c.x.data(), work.data(), idx.data(), n, c.m);
    EXPECT_EQ(idx, c.largest_abs);
    for (int s = 0; s < std::min(n, c.m); ++s) EXPECT_EQ(work[s], c.x[idx[s]]);  // signed values
  }
  // The exchange sort puts the later of two equal values first.
  const double x[4] = {1, 2, 2, 3};
  int idx[4];
  vec_argsort_desc(x, idx, 4);
  EXPECT_EQ(std::vector<int>(idx, idx + 4), (std::vector<int>{3, 2, 1, 0}));
}

TEST(VecComplex, Kernels) {
  cplx z[3] = {{1, 2}, {kNaN, 3}, {-1, 0}};
  vec_zscale(z, 3, 1.0, 0.0);  // untouched, NaN included
  EXPECT_TRUE(std::isnan(z[1].real()));
  vec_zscale(z, 3, 0.0, 0.0);
  for (const cplx& v : z) EXPECT_TRUE(same_bits(v.real(), 0.0) && same_bits(v.imag(), 0.0));
  vec_zset(z, 3, 1.0, -2.0);
  vec_zscale(z, 3, 0.0, 1.0);  // i (1 - 2i) = 2 + i
  EXPECT_EQ(z[2], cplx(2.0, 1.0));
  cplx y[3] = {{0, 0}, {1, 1}, {2, 2}};
  vec_zaxpy(y, z, 3, 1.0, 1.0);  // (1 + i)(2 + i) = 1 + 3i
  EXPECT_EQ(y[1], cplx(2.0, 4.0));
  vec_zaxpy_real(y, z, 3, -2.0);
  EXPECT_EQ(y[0], cplx(-3.0, 1.0));
  const double d[3] = {2, 3, 4};
  vec_zmul_real(y, z, d, 3);
  EXPECT_EQ(y[2], cplx(8.0, 4.0));
  cplx zero[1] = {{0.0, 0.0}};
  vec_zconj(zero, 1);
  // The conjugate of +0 has imaginary part -0.0, which == can't tell from 0.0, hence the sign bit.
  EXPECT_TRUE(std::signbit(zero[0].imag()));
  const cplx w[4] = {{3, 0}, {0, -3}, {2, 2}, {-3, 0}};
  EXPECT_EQ(vec_zidx_max_abs(w, 4), 0);  // 9, 9, 8, 9: first
  EXPECT_EQ(vec_zmax_abs(w, 4), 3.0);
  const cplx zz[2] = {{0, 0}, {0, 0}};
  EXPECT_EQ(vec_zidx_max_abs(zz, 2), 0);
  const cplx u[2] = {{1, 2}, {3, -1}}, v[2] = {{2, 1}, {0, 1}};
  // conj(1 + 2i)(2 + i) + conj(3 - i)(i) = (4 - 3i) + (-1 + 3i) = 3
  EXPECT_EQ(vec_zdotc(u, v, 2), cplx(3.0, 0.0));
  EXPECT_EQ(vec_zdot_re(u, v, 2), 3.0);
}

TEST(VecComplex, InPlaceConversions) {
  double buf[8] = {1, 2, 3, 4, -1, -1, -1, -1};
  cplx* z = reinterpret_cast<cplx*>(buf);
  // z[i] covers buf[2i] and buf[2i + 1], so storing z[1] before buf[2] and buf[3] are read would
  // destroy them. The widening must protect its unread input.
  vec_to_complex(z, buf, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(z[i], cplx(i + 1, 0.0));
  z[1] = {5.0, 6.0};
  vec_zreal_part(buf, z, 4);
  EXPECT_EQ(buf[0], 1.0);
  EXPECT_EQ(buf[1], 5.0);
  EXPECT_EQ(buf[2], 3.0);
  EXPECT_EQ(buf[3], 4.0);
  cplx c[2];
  // Packing the real parts wrote only buf[0] to buf[3], so z[2] and z[3] are still intact complex
  // numbers.
  vec_zcopy(c, z + 2, 2);
  EXPECT_EQ(c[1], cplx(4.0, 0.0));
}

TEST(VecInt, Kernels) {
  int a[6];
  vec_iset(a, 6, 4);
  a[1] = 0;
  a[4] = -2;
  int b[6];
  vec_icopy(b, a, 6);
  EXPECT_EQ(b[4], -2);
  int list[6];
  const int f[6] = {0, 3, 0, -1, 0, 1};
  // Negative entries count as nonzero. The count is asserted because list is uninitialised beyond
  // the entries written.
  ASSERT_EQ(vec_inonzero_list(f, list, 6), 3);
  EXPECT_EQ(std::vector<int>(list, list + 3), (std::vector<int>{1, 3, 5}));
  ASSERT_EQ(vec_ilist_equal(a, list, 4, 6), 4);
  EXPECT_EQ(std::vector<int>(list, list + 4), (std::vector<int>{0, 2, 3, 5}));
  EXPECT_EQ(vec_inonzero_list(f, list, 0), 0);
}

}  // namespace
