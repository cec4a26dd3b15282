// The energy expressions of the gradient-dependent functionals, written once
// over a number type J (a jet of any order, internal to the functional
// code): the point evaluator and the batch evaluator differentiate the same
// expressions.
#pragma once

#include "dft/xc_jet.hpp"
#include "dft/xc_local.hpp"

// ---- Exchange of one spin density rho with sigma = |grad rho|^2 ------------

inline constexpr double kXcCx = 0.9305257363491001;  // (3/4)(6/pi)^(1/3)
inline constexpr double kXcThird = 0.3333333333333333;
inline constexpr double kXcS2 = 0.01645530784602056;  // s^2 = kXcS2 sigma / rho^(8/3); 1/(4 (6 pi^2)^(2/3))
inline constexpr double kXcExchangeCut = 1e-10;       // exchange below this spin density is zero (not Slater)

// Coefficients a_k of x asinh x = sum_k a_k y^(k+1), y = x^2:
// a_k = (-1)^k (2k)! / (4^k (k!)^2 (2k + 1)); below y = 0.1 the terms kept
// reach rounding.
inline constexpr int kXcXAsinhXTerms = 28;
struct XcXAsinhXSeries {
  double a[kXcXAsinhXTerms];
  constexpr XcXAsinhXSeries() : a() {
    double b = 1.0;  // (2k)! / (4^k (k!)^2)
    for (int k = 0; k < kXcXAsinhXTerms; ++k) {
      if (k > 0) b *= (2.0 * k - 1.0) / (2.0 * k);
      a[k] = (k % 2 ? -b : b) / (2.0 * k + 1.0);
    }
  }
};
inline constexpr XcXAsinhXSeries kXcXAsinhX;

// h(y) = x asinh x with x = sqrt(y), and dh/dy .. d3h/dy3 in h[1..3]: the
// power series below y = 0.1, where differentiating through sqrt(y) cancels.
void xc_xasinhx(double y, double* h);

template <class J>
J xc_xasinhx(const J& y) {
  double h[4];
  xc_xasinhx(y.v, h);
  return jet_apply(y, h[0], h[1], h[2], h[3]);
}

// Becke-type x^2 = sigma / rho^(8/3) and rho^(4/3).
template <class J>
void xc_becke_vars(const J& rho, const J& sigma, J* r43, J* y) {
  *r43 = pow(rho, kXcThird) * rho;
  *y = sigma / (*r43 * *r43);
}

template <class J>
J xc_form_pbe_x(const J& rho, const J& sigma) {
  const J r43 = pow(rho, kXcThird) * rho;
  const J s2 = kXcS2 * sigma / (r43 * r43);
  // F = 1 + kappa - kappa / (1 + mu s^2 / kappa), kappa = 0.804
  const J f = 1.804 - 0.804 / (1.0 + 0.27302857309019535 * s2);
  return -kXcCx * r43 * f;
}

template <class J>
J xc_form_b88_x(const J& rho, const J& sigma, double beta, double gamma) {
  J r43, y;
  xc_becke_vars(rho, sigma, &r43, &y);
  return -r43 * (kXcCx + beta * y / (1.0 + 6.0 * gamma * xc_xasinhx(y)));
}

template <class J>
J xc_form_mpbe_x(const J& rho, const J& sigma) {
  const J r43 = pow(rho, kXcThird) * rho;
  const J s2 = kXcS2 * sigma / (r43 * r43);
  // F = 1 + C1 s^2/(1 + a s^2) + C2 s^4/(1 + a s^2)^2, a = 0.157, C1 = mu, C2 = -0.015
  const J y = 1.0 - 1.0 / (1.0 + 0.157 * s2);
  return -kXcCx * r43 * (1.0 + 1.3981845399013828 * y - 0.6085439571585054 * y * y);
}

template <class J>
J xc_form_bpbe_x(const J& rho, const J& sigma, double beta, double gamma) {
  constexpr double a = 0.003361232459613792;  // PBE's x^2 coefficient C_x mu / (4 (6 pi^2)^(2/3))
  J r43, y;
  xc_becke_vars(rho, sigma, &r43, &y);
  return -r43 * (kXcCx + beta * y / (1.0 + 6.0 * beta * xc_xasinhx(y)) + (a - beta) * y / (1.0 + gamma * y));
}

template <class J>
J xc_form_optx(const J& rho, const J& sigma) {
  const J r43 = pow(rho, kXcThird) * rho;
  const J y = sigma / (r43 * r43);
  const J u = 0.006 * y / (1.0 + 0.006 * y);
  return r43 * (-0.9784571170284422 - 1.43169 * (u * u));  // 0.9784571170284422 = 1.05151 C_x
}

template <class J>
J xc_form_b88_a_x(const J& rho, const J& sigma, double beta) {
  J r43, y;
  xc_becke_vars(rho, sigma, &r43, &y);
  return -r43 * (kXcCx + beta * y / (1.0 + 3.0 * beta * xc_xasinhx(y)));
}

// A parameter of the record; exactly 0 selects the default.
inline double xc_param(const double* p, int i, double fallback) { return p[i] != 0.0 ? p[i] : fallback; }

// ---- PBE correlation --------------------------------------------------------

inline constexpr double kXcPbeGamma = 0.031090690869654894;       // (1 - ln 2)/pi^2
inline constexpr double kXcPbeBetaOverGamma = 2.1461263399673647;  // beta/gamma, beta = 0.0667245506031492
inline constexpr double kXcPbeT2 = 1.795131681691643;              // t^2 = kXcPbeT2 G2 rs^7 / phi^2

// rho (eps_PW92 + w H) at spin densities ra, rb and G2 = |grad rho_a + grad rho_b|^2.
template <class J>
J xc_form_pbe_c(const J& ra, const J& rb, const J& gg, double w) {
  const J rho = ra + rb;
  const J rs = kRsFactor * pow(rho, -0.3333333333333333);
  const XcZeta<J> z = xc_zeta(ra, rb);
  const J vp = pow(z.plus * z.plus + 1e-24, 0.3333333333333333);
  const J vm = pow(z.minus * z.minus + 1e-24, 0.3333333333333333);
  const J phi = 0.5 * (vp + vm);
  const J eps = xc_pw92_eps(rs, z);
  const J gphi3 = kXcPbeGamma * (phi * phi * phi);
  const J a = kXcPbeBetaOverGamma / (exp(-eps / gphi3) - 1.0);
  const J rs2 = rs * rs, rs3 = rs2 * rs;
  const J t2 = kXcPbeT2 * gg * (rs3 * rs3 * rs) / (phi * phi);
  const J p = a * t2;
  const J h = gphi3 * log(1.0 + kXcPbeBetaOverGamma * t2 * (1.0 + p) / (1.0 + p + p * p));
  return rho * (eps + w * h);
}

// The same for equal spins (zeta = 0, phi = 1) at the total density rho.
template <class J>
J xc_form_pbe_c_unpolarized(const J& rho, const J& gg, double w) {
  const J rs = kRsFactor * pow(rho, -0.3333333333333333);
  const J eps = xc_pw92_g_t(rs, kPw92Para);
  const J a = kXcPbeBetaOverGamma / (exp(-eps / kXcPbeGamma) - 1.0);
  const J rs2 = rs * rs, rs3 = rs2 * rs;
  const J t2 = kXcPbeT2 * gg * (rs3 * rs3 * rs);
  const J p = a * t2;
  const J h = kXcPbeGamma * log(1.0 + kXcPbeBetaOverGamma * t2 * (1.0 + p) / (1.0 + p + p * p));
  return rho * (eps + w * h);
}

// ---- LYP correlation ----------------------------------------------------------

inline constexpr double kXcLypCut = 1e-10;  // LYP is zero when either spin density is below this

// The parts of LYP at spin densities ra, rb: e0 (gradient-free) and the
// coefficients of the invariants gamma_aa, gamma_bb, gamma_ab, so that
// E = e0 + caa gamma_aa + cbb gamma_bb + cab gamma_ab.
template <class J>
void xc_lyp_parts(const J& ra, const J& rb, J* e0, J* caa, J* cbb, J* cab) {
  constexpr double kMinus4A = -0.19672;         // -4a, a = 0.04918
  constexpr double kAB = 0.006491760000000001;  // a b, b = 0.132 (the double product)
  constexpr double kC = 0.2533;
  constexpr double kD = 0.349;
  constexpr double kCf = 36.46239897876477;  // 2^(11/3) C_F, C_F = (3/10)(3 pi^2)^(2/3)
  constexpr double kOmegaBound = 40.0;       // omega only where c rho^(-1/3) < 40
  const J rho = ra + rb;
  const J r = pow(rho, 0.3333333333333333);
  const J dd = rho + kD * (r * r);  // rho (1 + d rho^(-1/3))
  const J x = kC / r;
  const J delta = x + kD / (kD + r);
  J abw;  // a b omega = a b exp(-c rho^(-1/3)) / (rho^(11/3) (1 + d rho^(-1/3)))
  if (x.v < kOmegaBound) abw = kAB * exp(-x) / (rho * rho * rho * r * (kD + r));
  const J ra83 = ra * ra * pow(ra, 0.6666666666666666), rb83 = rb * rb * pow(rb, 0.6666666666666666);
  const J rab = ra * rb;
  *e0 = kMinus4A * rab / dd - abw * kCf * rab * (ra83 + rb83);
  *caa = -abw * rb * (ra * (1.0 - 3.0 * delta + (11.0 - delta) * ra / rho) / 9.0 - rb);
  *cbb = -abw * ra * (rb * (1.0 - 3.0 * delta + (11.0 - delta) * rb / rho) / 9.0 - ra);
  *cab = -abw * ((47.0 - 7.0 * delta) * rab / 9.0 - 1.3333333333333333 * (rho * rho));
}
