// Exchange functionals of one spin density (spin-scaled forms: the total
// exchange is the sum over the spins). Each gradient-dependent form is
// written once over (rho, sigma = |g|^2) and differentiated by jets; the
// chain rule to the gradient components goes through sigma = gx^2 + gy^2 + gz^2.
#include <cmath>

#include "dft/xc.hpp"
#include "dft/xc_blocks.hpp"
#include "dft/xc_forms.hpp"

namespace {

// Evaluates energy(rho, sigma) on jets of order K, carries the derivatives to
// the components of the spin block s and assigns them to d1, d2, d3.
template <int K, class Energy>
double spin_exchange(const double* s, double* d1, double* d2, double* d3, int k, Energy energy) {
  if (s[0] < kXcExchangeCut) return 0.0;
  Jet<4, K> x[4];
  xc_spin_vars<K>(x, s);
  const Jet<4, K> t[2] = {x[0], x[1] * x[1] + x[2] * x[2] + x[3] * x[3]};
  const Jet<2, K> f = energy(jet_var<2, K>(s[0], 0), jet_var<2, K>(t[1].v, 1));
  const Jet<4, K> h = jet_compose(f, t);
  xc_spin_jet_to_blocks<K>(d1, d2, d3, h, k);
  return h.v;
}

template <class Energy>
double exchange(const double* s, double* d1, double* d2, double* d3, int k, Energy energy) {
  return xc_by_order(k, [&]<int K>() { return spin_exchange<K>(s, d1, d2, d3, k, energy); });
}

}  // namespace

// The function is analytic in y; below y = 0.1 its power series is used,
// since differentiating through sqrt(y) cancels catastrophically at small y
// (the series there converges to rounding in the terms kept).
void xc_xasinhx(double y, double* h) {
  if (y < 0.1) {
    double h0 = 0.0, h1 = 0.0, h2 = 0.0, h3 = 0.0;
    for (int k = kXcXAsinhXTerms - 1; k >= 0; --k) {
      const double a = kXcXAsinhX.a[k];
      h0 = h0 * y + a;
      h1 = h1 * y + (k + 1.0) * a;
      if (k >= 1) h2 = h2 * y + (k + 1.0) * k * a;
      if (k >= 2) h3 = h3 * y + (k + 1.0) * k * (k - 1.0) * a;
    }
    h[0] = h0 * y;
    h[1] = h1;
    h[2] = h2;
    h[3] = h3;
    return;
  }
  const Jet<1, 3> yy = jet_var<1, 3>(y, 0);
  const Jet<1, 3> x = sqrt(yy);
  const Jet<1, 3> r = x * log(x + sqrt(1.0 + yy));  // asinh x = ln(x + sqrt(1 + x^2))
  h[0] = r.v;
  h[1] = r.d1[0];
  h[2] = r.d2[0];
  h[3] = r.d3[0];
}

double xc_exch_slater(const double* s, double* d1, double* d2, double* d3, int k) {
  const double rho = s[0], r13 = std::pow(rho, kXcThird);
  // -C_x rho^(4/3) and the multiples 4/3, 4/9, -8/27 of -C_x for the derivatives
  if (k >= 1) d1[0] = -1.2407009817988 * r13;
  if (k >= 2) d2[0] = -0.41356699393293334 * r13 / rho;
  if (k >= 3) d3[0] = 0.27571132928862224 * r13 / (rho * rho);
  return -kXcCx * r13 * rho;
}

double xc_exch_pbe(const double* s, double* d1, double* d2, double* d3, int k) {
  return exchange(s, d1, d2, d3, k, [](const auto& rho, const auto& sigma) { return xc_form_pbe_x(rho, sigma); });
}

double xc_exch_b88(const double* s, double* d1, double* d2, double* d3, const double* p, int k) {
  const double beta = xc_param(p, 0, 0.0042), gamma = xc_param(p, 1, 0.0042);
  return exchange(s, d1, d2, d3, k,
                  [=](const auto& rho, const auto& sigma) { return xc_form_b88_x(rho, sigma, beta, gamma); });
}

double xc_exch_mpbe(const double* s, double* d1, double* d2, double* d3, int k) {
  return exchange(s, d1, d2, d3, k, [](const auto& rho, const auto& sigma) { return xc_form_mpbe_x(rho, sigma); });
}

double xc_exch_bpbe(const double* s, double* d1, double* d2, double* d3, const double* p, int k) {
  const double beta = xc_param(p, 0, 0.000741), gamma = xc_param(p, 1, 0.00449276922095889);
  return exchange(s, d1, d2, d3, k,
                  [=](const auto& rho, const auto& sigma) { return xc_form_bpbe_x(rho, sigma, beta, gamma); });
}

double xc_exch_optx(const double* s, double* d1, double* d2, double* d3, int k) {
  return exchange(s, d1, d2, d3, k, [](const auto& rho, const auto& sigma) { return xc_form_optx(rho, sigma); });
}

double xc_exch_b88_a(const double* s, double* d1, double* d2, double* d3, const double* p, int k) {
  const double beta = xc_param(p, 0, 0.0042);
  return exchange(s, d1, d2, d3, k,
                  [=](const auto& rho, const auto& sigma) { return xc_form_b88_a_x(rho, sigma, beta); });
}
