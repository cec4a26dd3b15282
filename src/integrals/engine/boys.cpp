// Boys function: Chebyshev-fitted table, downward recursion, asymptotic form.
#include "integrals/engine/boys.hpp"

#include <cassert>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kPiQuarter = 0.7853981633974483;
constexpr double kTwoOver13 = 0.15384615384615385;  // weight 2/N of an N = 13 point Chebyshev fit
constexpr int kOrders = kBoysMaxOrder + 1;
constexpr int kIntervalStride = kOrders * kBoysTerms;  // 533

BoysTable g_boys;

// Interval i, fitted at the 13 Chebyshev nodes of the first kind mapped onto
// [a, b]; the Chebyshev series in alpha (T - mid) is turned into powers of
// (T - mid) so that evaluation is one Horner polynomial.
void boys_fit_interval(BoysTable& tb, int i) {
  const double a = static_cast<double>(i * i) * 0.1;
  const double b = static_cast<double>((i + 1) * (i + 1)) * 0.1;
  const double sum_ab = a + b;
  const double width = b - a;
  tb.mid[i] = sum_ab * 0.5;
  const double alpha = 2.0 / width;
  double* coef = tb.coef + kIntervalStride * i;
  for (int q = 0; q < kIntervalStride; ++q) coef[q] = 0.0;

  // Chebyshev coefficients c_j = (2/13) sum_k F_m(T_k) cos(pi j (k + 1/2) / 13).
  for (int k = 0; k < kBoysTerms; ++k) {
    const double y = std::cos(((k + 0.5) * kPi) / 13.0);
    const double Tk = (y * width + sum_ab) * 0.5;
    boys_reference(tb.node_values, kBoysMaxOrder, Tk);
    for (int j = 0; j < kBoysTerms; ++j) {
      const double w = std::cos(((j * kPi) * (k + 0.5)) / 13.0) * kTwoOver13;
      for (int m = 0; m < kOrders; ++m) coef[kBoysTerms * m + j] = coef[kBoysTerms * m + j] + tb.node_values[m] * w;
    }
  }

  // c_0/2 + sum_j c_j Ch_j(alpha x) in powers of x, Ch_j = 2 alpha x Ch_{j-1} - Ch_{j-2}.
  const double two_alpha = alpha + alpha;
  for (int m = 0; m < kOrders; ++m) {
    double* r = coef + kBoysTerms * m;
    double* prev = tb.cheb_prev;  // Ch_{j-2}
    double* cur = tb.cheb_cur;    // Ch_{j-1}
    for (int q = 0; q < 16; ++q) prev[q] = cur[q] = 0.0;
    prev[0] = 1.0;    // Ch_0
    cur[1] = alpha;   // Ch_1
    r[0] = 0.5 * r[0];
    r[1] = alpha * r[1];
    for (int j = 2; j < kBoysTerms; ++j) {
      // Ch_j into prev (Ch_{j-2} is no longer needed), then swap roles.
      for (int q = j; q >= 1; --q) prev[q] = two_alpha * cur[q - 1] - prev[q];
      prev[0] = -prev[0];
      double* t = prev;
      prev = cur;
      cur = t;
      const double cj = r[j];
      r[j] = cj * cur[j];
      for (int q = j - 1; q >= 0; --q) r[q] = r[q] + cj * cur[q];
    }
  }
}

void boys_build(BoysTable& tb) {
  for (int k = 0; k < kBoysSqrtTable; ++k) tb.isqrt[k] = static_cast<int>(std::sqrt(static_cast<double>(k)));
  for (int i = 0; i < kBoysIntervals; ++i) boys_fit_interval(tb, i);
  tb.build_flag = 0;
}

}  // namespace

void boys_reference(double* out, int n, double T) {
  if (T < 200.0) {
    double d = n + 0.5;
    double sum = 1.0 / d;
    double term = sum;
    for (;;) {  // all terms positive: ends once a term no longer changes the sum
      d = d + 1.0;
      term = term * (T / d);
      const double old = sum;
      sum = sum + term;
      if (sum == old) break;
    }
    const double e = std::exp(-T);
    out[n] = (sum * 0.5) * e;
    for (int m = n; m >= 1; --m) out[m - 1] = (T * out[m] + 0.5 * e) / (m - 0.5);
  } else {
    out[0] = std::sqrt(kPiQuarter / T);
    for (int m = 0; m < n; ++m) out[m + 1] = ((m + 0.5) * out[m]) / T;
  }
}

void boys_eval(double* out, int n, double T, double c, double s) {
  assert(n >= 0 && n <= kBoysMaxOrder && T >= 0.0);
  if (g_boys.build_flag) boys_build(g_boys);
  if (static_cast<double>(2 * n) + 36.0 > T) {
    // T < 116 here, so trunc(10 T) < 1160 and the interval index < 35.
    const int i = g_boys.isqrt[static_cast<int>(T * 10.0)];
    const double x = T - g_boys.mid[i];
    const double* cf = g_boys.coef + kIntervalStride * i + kBoysTerms * n;
    double p = cf[kBoysTerms - 1];
    for (int k = kBoysTerms - 2; k >= 0; --k) p = p * x + cf[k];
    out[n] = p;
    if (n > 0) {
      // F_{m-1} = (2T F_m + e^{-T}) / (2m - 1), stable downwards.
      const double e = std::exp(-T) * 0.5;
      for (int m = n; m >= 1; --m) out[m - 1] = (T * out[m] + e) / (m - 0.5);
    }
  } else {
    const double r = 1.0 / T;
    out[0] = std::sqrt(r * kPiQuarter);
    for (int m = 0; m < n; ++m) out[m + 1] = ((m + 0.5) * out[m]) * r;
  }
  out[0] = out[0] * s;
  double f = s;
  for (int m = 1; m <= n; ++m) {
    f = f * c;
    out[m] = out[m] * f;
  }
}

const BoysTable& boys_table() {
  if (g_boys.build_flag) boys_build(g_boys);
  return g_boys;
}
