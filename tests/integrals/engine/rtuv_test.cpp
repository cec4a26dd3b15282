// Hermite Coulomb integrals R_tuv and the parity flip of Hermite vectors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/rtuv.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

int key(int t, int u, int v) { return t + 41 * u + 1681 * v; }

std::vector<double> nan_cube() { return std::vector<double>(kCubeSize, kNaN); }

// Plain loop over the documented visiting order and update rule, written
// without the library's straight-line levels: the reference for bit-for-bit
// agreement at every degree.
void rtuv_plain(int L, const double* X, const double* B, double* R) {
  R[key(0, 0, 0)] = B[L];
  for (int N = 1; N <= L; ++N)
    for (int v = N; v >= 0; --v)
      for (int u = N - v; u >= 0; --u)
        for (int t = N - u - v; t >= 0; --t) {
          double& r = R[key(t, u, v)];
          if (t >= 2) {
            r = X[0] * R[key(t - 1, u, v)] + double(t - 1) * R[key(t - 2, u, v)];
          } else if (t == 1) {
            r = X[0] * R[key(0, u, v)];
          } else if (u >= 2) {
            r = X[1] * R[key(0, u - 1, v)] + double(u - 1) * R[key(0, u - 2, v)];
          } else if (u == 1) {
            r = X[1] * R[key(0, 0, v)];
          } else if (v >= 2) {
            r = X[2] * R[key(0, 0, v - 1)] + double(v - 1) * R[key(0, 0, v - 2)];
          } else if (v == 1) {
            r = X[2] * R[key(0, 0, 0)];
          } else {
            r = B[L - N];
          }
        }
}

// Independent reference from the definition, not in place: R^(n)_tuv by the
// recursion in z, then y, then x (the opposite preference of the routine), in
// long double with memoisation.
struct RtuvRef {
  long double X[3];
  std::vector<long double> B;
  std::map<std::tuple<int, int, int, int>, long double> memo;
  long double operator()(int n, int t, int u, int v) {
    const auto k = std::make_tuple(n, t, u, v);
    if (auto it = memo.find(k); it != memo.end()) return it->second;
    long double r;
    if (v > 0) {
      r = X[2] * (*this)(n + 1, t, u, v - 1) + (v > 1 ? (v - 1) * (*this)(n + 1, t, u, v - 2) : 0.0L);
    } else if (u > 0) {
      r = X[1] * (*this)(n + 1, t, u - 1, v) + (u > 1 ? (u - 1) * (*this)(n + 1, t, u - 2, v) : 0.0L);
    } else if (t > 0) {
      r = X[0] * (*this)(n + 1, t - 1, u, v) + (t > 1 ? (t - 1) * (*this)(n + 1, t - 2, u, v) : 0.0L);
    } else {
      r = B[n];
    }
    return memo[k] = r;
  }
};

// The closed forms of degrees 0, 1 and 2, exactly as the recursion forms them.
TEST(HermRtuv, ClosedFormsLowDegrees) {
  const double X[3] = {0.37, -1.21, 0.53};
  const double B[3] = {0.9, -0.41, 0.27};
  std::vector<double> R = nan_cube();
  herm_rtuv(0, X, B, R.data());
  EXPECT_EQ(R[0], B[0]);
  EXPECT_TRUE(std::isnan(R[key(1, 0, 0)]));

  herm_rtuv(1, X, B, R.data());
  EXPECT_EQ(R[0], B[0]);
  EXPECT_EQ(R[key(1, 0, 0)], X[0] * B[1]);
  EXPECT_EQ(R[key(0, 1, 0)], X[1] * B[1]);
  EXPECT_EQ(R[key(0, 0, 1)], X[2] * B[1]);
  EXPECT_TRUE(std::isnan(R[key(2, 0, 0)]));
  EXPECT_TRUE(std::isnan(R[key(1, 1, 0)]));

  herm_rtuv(2, X, B, R.data());
  EXPECT_EQ(R[0], B[0]);
  EXPECT_EQ(R[key(1, 0, 0)], X[0] * B[1]);
  EXPECT_EQ(R[key(0, 1, 0)], X[1] * B[1]);
  EXPECT_EQ(R[key(0, 0, 1)], X[2] * B[1]);
  EXPECT_EQ(R[key(2, 0, 0)], X[0] * (X[0] * B[2]) + B[1]);
  EXPECT_EQ(R[key(0, 2, 0)], X[1] * (X[1] * B[2]) + B[1]);
  EXPECT_EQ(R[key(0, 0, 2)], X[2] * (X[2] * B[2]) + B[1]);
  EXPECT_EQ(R[key(1, 1, 0)], X[0] * (X[1] * B[2]));
  EXPECT_EQ(R[key(1, 0, 1)], X[0] * (X[2] * B[2]));
  EXPECT_EQ(R[key(0, 1, 1)], X[1] * (X[2] * B[2]));
  EXPECT_TRUE(std::isnan(R[key(3, 0, 0)]));
}

// Every degree 0..40 agrees bit for bit with the plain loop (the straight-line
// levels up to 8 and the general loop beyond), writes exactly the elements of
// degree <= L, and leaves X and B alone.
TEST(HermRtuv, EqualsPlainLoopBitForBitAndWritesOnlyItsDegree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  double X[3] = {0.7 * d(rng), 0.7 * d(rng), 0.7 * d(rng)};
  double B[41];
  for (double& b : B) b = d(rng);
  const double X0[3] = {X[0], X[1], X[2]};
  double B0[41];
  std::memcpy(B0, B, sizeof B);
  std::vector<double> R = nan_cube(), P(kCubeSize, 0.0);
  for (int L = 0; L <= 40; ++L) {
    SCOPED_TRACE("L = " + std::to_string(L));
    std::fill(R.begin(), R.end(), kNaN);
    herm_rtuv(L, X, B, R.data());
    rtuv_plain(L, X, B, P.data());
    for (int v = 0; v <= 40; ++v)
      for (int u = 0; u <= 40; ++u)
        for (int t = 0; t <= 40; ++t) {
          const double r = R[key(t, u, v)];
          if (t + u + v <= L) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(r), std::bit_cast<std::uint64_t>(P[key(t, u, v)]))
                << t << " " << u << " " << v;
          } else {
            ASSERT_TRUE(std::isnan(r)) << t << " " << u << " " << v;
          }
        }
  }
  EXPECT_EQ(std::memcmp(X, X0, sizeof X), 0);
  EXPECT_EQ(std::memcmp(B, B0, sizeof B), 0);
}

// Elements above the degree keep what an earlier, larger cube left there.
TEST(HermRtuv, KeepsElementsAboveItsDegree) {
  const double X[3] = {0.2, 0.5, -0.3};
  double B[41];
  for (int n = 0; n <= 40; ++n) B[n] = 1.0 / (n + 1);
  std::vector<double> R = nan_cube();
  herm_rtuv(12, X, B, R.data());
  const std::vector<double> before = R;
  const double X2[3] = {-0.9, 0.1, 0.4};
  herm_rtuv(5, X2, B, R.data());
  for (int v = 0; v <= 12; ++v)
    for (int u = 0; u + v <= 12; ++u)
      for (int t = 0; t + u + v <= 12; ++t)
        if (t + u + v > 5) {
          EXPECT_EQ(R[key(t, u, v)], before[key(t, u, v)]);
        }
  EXPECT_NE(R[key(1, 0, 0)], before[key(1, 0, 0)]);
}

// Against the long-double recursion from the definition (other direction
// preference) at degree 24; the two agree to rounding.
TEST(HermRtuv, AgainstIndependentRecursion) {
  const double X[3] = {0.61, -0.27, 0.44};
  double B[41];
  const double mu = 0.8;
  boys_eval(B, 24, mu * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]), -2.0 * mu, 1.0);
  RtuvRef ref;
  for (int q = 0; q < 3; ++q) ref.X[q] = X[q];
  ref.B.assign(B, B + 25);
  std::vector<double> R = nan_cube();
  herm_rtuv(24, X, B, R.data());
  for (int v = 0; v <= 24; ++v)
    for (int u = 0; u + v <= 24; ++u)
      for (int t = 0; t + u + v <= 24; ++t) {
        const long double r = ref(0, t, u, v);  // R_tuv = R^(0)_tuv, built from B[0 .. t+u+v]
        EXPECT_NEAR(R[key(t, u, v)], static_cast<double>(r), 1e-11 * (1.0 + std::fabs(static_cast<double>(r))))
            << t << " " << u << " " << v;
      }
}

// With B from boys_eval (c = -2 mu, s = 1) the cube holds the derivatives of
// F_0(mu (X^2 + Y^2 + Z^2)): R_000 and R_100 by the erf closed form, and
// every element of degree <= 4 read through the offsets of x, y and z in a
// cube of degree 5 against central differences (h = 1e-5: truncation
// ~h^2 R''' ~ 1e-9, rounding ~1e-16/h ~ 1e-11) at a low-symmetry separation.
TEST(HermRtuv, FiniteDifferenceDerivativesOfF0) {
  const double mu = 0.65;
  const double X[3] = {0.43, -0.71, 0.29};
  auto cube = [&](const double* x, int L) {
    std::vector<double> blk(kRtuvBlockSize, kNaN);
    boys_eval(blk.data(), L, mu * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), -2.0 * mu, 1.0);
    herm_rtuv(L, x, blk.data(), blk.data() + 41);
    return blk;
  };
  const std::vector<double> C = cube(X, 5);
  const double* R = C.data() + 41;

  const long double T = mu * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
  const long double f0 = 0.5L * std::sqrt(std::numbers::pi_v<long double> / T) * std::erf(std::sqrt(T));
  const long double f1 = (f0 - std::exp(-T)) / (2.0L * T);  // F_1 = (F_0 - e^{-T}) / (2T)
  EXPECT_NEAR(R[0], static_cast<double>(f0), 1e-14);
  EXPECT_NEAR(R[1], static_cast<double>(-2.0L * mu * X[0] * f1), 1e-14);

  const double h = 1e-5;
  for (int d = 0; d < 3; ++d) {
    double Xp[3] = {X[0], X[1], X[2]}, Xm[3] = {X[0], X[1], X[2]};
    Xp[d] += h;
    Xm[d] -= h;
    const std::vector<double> Cp = cube(Xp, 4), Cm = cube(Xm, 4);
    const double* shifted = R + RtuvDerivOffsets[1][d];
    for (int v = 0; v <= 4; ++v)
      for (int u = 0; u + v <= 4; ++u)
        for (int t = 0; t + u + v <= 4; ++t) {
          const double fd = (Cp[41 + key(t, u, v)] - Cm[41 + key(t, u, v)]) / (2 * h);
          EXPECT_NEAR(shifted[key(t, u, v)], fd, 1e-7 * (1.0 + std::fabs(fd))) << d << ": " << t << " " << u << " " << v;
        }
  }
}

// Zero separation: every element with an odd index is a (possibly negative)
// zero, R_200 = B[1].
TEST(HermRtuv, ZeroSeparationParity) {
  const double X[3] = {0.0, 0.0, 0.0};
  double B[41];
  for (int n = 0; n <= 40; ++n) B[n] = (n % 2 ? -1.0 : 1.0) / (2 * n + 1);
  std::vector<double> R = nan_cube();
  herm_rtuv(40, X, B, R.data());
  for (int v = 0; v <= 40; ++v)
    for (int u = 0; u + v <= 40; ++u)
      for (int t = 0; t + u + v <= 40; ++t)
        if (t % 2 || u % 2 || v % 2) {
          ASSERT_EQ(R[key(t, u, v)], 0.0) << t << " " << u << " " << v;
        } else {
          ASSERT_NE(R[key(t, u, v)], 0.0) << t << " " << u << " " << v;
        }
  EXPECT_EQ(R[key(2, 0, 0)], B[1]);
}

// Derivative offsets are the cube keys of x, y, z and of xx, xy, yy, xz, yz, zz.
TEST(HermRtuv, DerivativeOffsetTables) {
  const int second[6][3] = {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}};
  for (int d = 0; d < 3; ++d) {
    int e[3] = {0, 0, 0};
    e[d] = 1;
    EXPECT_EQ(RtuvDerivOffsets[1][d], key(e[0], e[1], e[2]));
    EXPECT_EQ(RtuvDerivOffsetList[1 + d], RtuvDerivOffsets[1][d]);
  }
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(RtuvDerivOffsets[2][k], key(second[k][0], second[k][1], second[k][2]));
    EXPECT_EQ(RtuvDerivOffsetList[4 + k], RtuvDerivOffsets[2][k]);
    EXPECT_EQ(RtuvDerivOffsets[0][k], 0);
  }
  EXPECT_EQ(RtuvDerivOffsetList[0], 0);
  EXPECT_EQ(RtuvDerivOffsets[1][3], 0);
}

std::vector<double> patterned_vector() {
  std::vector<double> v(kCartTripleCount + 5);
  for (std::size_t r = 0; r < v.size(); ++r) v[r] = 0.5 + 0.25 * static_cast<double>(r);
  v[0] = -0.0;
  v[2] = 0.0;                                             // +0 of degree 1
  v[12] = std::bit_cast<double>(0x7ff8000000001234ull);   // NaN with a payload, degree 3
  return v;
}

// Entry r changes sign exactly when its degree is odd and <= min(L, 21); a
// second call restores the vector bit for bit.
TEST(HermFlipOdd, SignsAndInvolution) {
  for (int L : {-3, 0, 1, 2, 3, 9, 21, 22}) {
    SCOPED_TRACE("L = " + std::to_string(L));
    const std::vector<double> v0 = patterned_vector();
    std::vector<double> v = v0;
    herm_flip_odd(v.data(), L);
    int flipped = 0;
    for (std::size_t r = 0; r < v.size(); ++r) {
      const std::uint64_t a = std::bit_cast<std::uint64_t>(v0[r]), b = std::bit_cast<std::uint64_t>(v[r]);
      int d = 99;
      if (r < static_cast<std::size_t>(kCartTripleCount)) {
        const CartTriple e = kCartRunningOrder[r];
        d = e.lx + e.ly + e.lz;
      }
      const bool flip = d % 2 == 1 && d <= L && d <= 21;
      EXPECT_EQ(b, flip ? a ^ (std::uint64_t{1} << 63) : a) << r;
      flipped += flip;
    }
    herm_flip_odd(v.data(), L);
    EXPECT_EQ(std::memcmp(v.data(), v0.data(), v.size() * sizeof(double)), 0);
    if (L == 1 || L == 2) {
      EXPECT_EQ(flipped, 3);
    }
    if (L >= 21) {
      EXPECT_EQ(flipped, 1078);
    }
  }
  std::vector<double> v = patterned_vector();
  herm_flip_odd(v.data(), 1);
  EXPECT_TRUE(std::signbit(v[2]));  // +0 of degree 1 became -0
  EXPECT_TRUE(std::signbit(v[0]));  // degree 0 is never touched: -0 stays -0
}

}  // namespace
