/*
 * Evaluates both integrals by short recurrences instead of quadrature; the moment's coefficients
 * are tabulated once, on the first call.
 */
#include "moldata/gaussian.hpp"

#include <cmath>
#include <numbers>

namespace {

constexpr int kMomentTable = 22;

struct MomentTable {
  double g[kMomentTable];
  MomentTable() {
    const double pi = std::numbers::pi;
    g[0] = 2 * pi * std::sqrt(pi);
    g[1] = 2 * pi;
    // Steps by two, so even n descend from g[0] and odd n from g[1]: g[4] = 1.5 g[2] = 0.75 g[0].
    for (int n = 2; n < kMomentTable; ++n) g[n] = (n - 1) / 2.0 * g[n - 2];
  }
};

}  // namespace

double atom_gaussian_moment(int n, double a) {
  static const MomentTable table;
  if (n < 0) return 0.0;
  return table.g[n] / std::pow(a, (n + 1) / 2.0);
}

double atom_radial_overlap(int l, double a1, double a2) {
  constexpr double two_pi_5_2 = 34.986836655249725;  // 2 pi^(5/2)
  const double s = a1 + a2;
  double m = 1.0 / std::sqrt(s);
  for (int k = 1; k <= l; ++k) m = (k - 0.5) * m / s;
  return two_pi_5_2 * m / (a1 * a2);
}
