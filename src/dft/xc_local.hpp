// Local correlation energies per particle eps(rs, zeta) written over a jet
// type J (internal to the functional code; the PBE correlation reuses PW92).
#pragma once

#include <cmath>

#include "dft/xc_jet.hpp"

// Parameter set of the PW92 function G(rs): A, alpha1, beta1 .. beta4.
struct XcPw92Set {
  double a, alpha1, beta1, beta2, beta3, beta4;
};
// Parameter set of the VWN function: A, b, c, x0.
struct XcVwnSet {
  double a, b, c, x0;
};

// A values: (1 - ln 2)/pi^2, half of it and 1/(6 pi^2) to double precision.
inline constexpr XcPw92Set kPw92Para = {0.031090690869654894, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294};
inline constexpr XcPw92Set kPw92Ferro = {0.015545345434827447, 0.20548, 14.1189, 6.1977, 3.3662, 0.62517};
inline constexpr XcPw92Set kPw92Stiff = {0.01688686394038963, 0.11125, 10.357, 3.6231, 0.88026, 0.49671};
inline constexpr XcVwnSet kVwnRpaPara = {0.031090690869654894, 13.072, 42.7198, -0.409286};
inline constexpr XcVwnSet kVwnRpaFerro = {0.015545345434827447, 20.1231, 101.578, -0.743294};
inline constexpr XcVwnSet kVwn5Para = {0.031090690869654894, 3.72744, 12.9352, -0.10498};
inline constexpr XcVwnSet kVwn5Ferro = {0.015545345434827447, 7.06042, 18.0578, -0.325};
// Minus the spin stiffness: evaluated with +1/(6 pi^2) and subtracted.
inline constexpr XcVwnSet kVwn5Stiff = {0.01688686394038963, 1.13107, 13.0045, -0.0047584};

// rs = (3/(4 pi))^(1/3) rho^(-1/3)
inline constexpr double kRsFactor = 0.6203504908994;

// G(rs) = -2A (1 + alpha1 rs) ln(1 + 1/Q), Q = 2A (beta1 rs^(1/2) + beta2 rs + beta3 rs^(3/2) + beta4 rs^2).
template <class J>
J xc_pw92_g_t(const J& rs, const XcPw92Set& p) {
  const J s = sqrt(rs);
  const J q = 2.0 * p.a * s * (p.beta1 + s * (p.beta2 + s * (p.beta3 + s * p.beta4)));
  return -2.0 * p.a * (1.0 + p.alpha1 * rs) * log1p(1.0 / q);
}

// A [ln rs - (1 + kappa) ln X(x) + 2 kappa ln(x - x0) + lambda atan(Q/(2x + b))], x = rs^(1/2),
// X(t) = t^2 + b t + c, Q = (4c - b^2)^(1/2), kappa = -b x0/X(x0), lambda = (2b + kappa (2b + 4 x0))/Q:
// the published VWN interpolation with its logarithms combined.
template <class J>
J xc_vwn_term_t(const J& rs, const XcVwnSet& p) {
  const double q = std::sqrt(4.0 * p.c - p.b * p.b);
  const double x0 = p.x0, xx0 = x0 * x0 + p.b * x0 + p.c;
  const double kappa = -p.b * x0 / xx0;
  const double lambda = (2.0 * p.b + kappa * (2.0 * p.b + 4.0 * x0)) / q;
  const J x = sqrt(rs);
  const J xx = rs + p.b * x + p.c;
  return p.a * (log(rs) - (1.0 + kappa) * log(xx) + 2.0 * kappa * log(x - x0) + lambda * atan(q / (2.0 * x + p.b)));
}

// The spin polarisation zeta = (ra - rb) / rho with 1 + zeta = 2 ra / rho and
// 1 - zeta = 2 rb / rho formed from the densities: near full polarisation
// 1 -+ zeta computed from zeta would keep only the digits of the difference.
template <class J>
struct XcZeta {
  J zeta, plus, minus;  // zeta, 1 + zeta, 1 - zeta
};
template <class J>
XcZeta<J> xc_zeta(const J& ra, const J& rb) {
  const J rho = ra + rb;
  return {(ra - rb) / rho, 2.0 * ra / rho, 2.0 * rb / rho};
}
// From zeta alone (the rs-zeta routines).
template <class J>
XcZeta<J> xc_zeta(const J& zeta) {
  return {zeta, 1.0 + zeta, 1.0 - zeta};
}

// f~ = (1+zeta)^(4/3) + (1-zeta)^(4/3) - 2, kept finite at zeta = +-1 through
// u+- = ((1 +- zeta)^2 + 1e-24)^(1/3).
template <class J>
J xc_spin_ftilde(const XcZeta<J>& z) {
  const J up = pow(z.plus * z.plus + 1e-24, 0.3333333333333333);
  const J um = pow(z.minus * z.minus + 1e-24, 0.3333333333333333);
  return up * up + um * um - 2.0;
}

inline constexpr double kSpinF = 1.923661050931536;  // 1/(2^(4/3) - 2)

// eps = eps0 - (9/8) g_alpha f~ (1 - zeta^4) + f(zeta) (eps1 - eps0) zeta^4: the PW92
// spin interpolation (9/8 f~ = f(zeta)/f''(0)), also used by VWN5.
template <class J>
J xc_stiffness_interp(const J& e0, const J& e1, const J& ga, const XcZeta<J>& z) {
  const J ft = xc_spin_ftilde(z);
  const J z2 = z.zeta * z.zeta, z4 = z2 * z2;
  return e0 - 1.125 * ga * ft * (1.0 - z4) + kSpinF * ft * (e1 - e0) * z4;
}

template <class J>
J xc_pw92_eps(const J& rs, const XcZeta<J>& z) {
  return xc_stiffness_interp(xc_pw92_g_t(rs, kPw92Para), xc_pw92_g_t(rs, kPw92Ferro), xc_pw92_g_t(rs, kPw92Stiff),
                             z);
}

template <class J>
J xc_vwn_rpa_eps(const J& rs, const XcZeta<J>& z) {
  const J ep = xc_vwn_term_t(rs, kVwnRpaPara), ef = xc_vwn_term_t(rs, kVwnRpaFerro);
  return ep + kSpinF * xc_spin_ftilde(z) * (ef - ep);
}

template <class J>
J xc_vwn5_eps(const J& rs, const XcZeta<J>& z) {
  return xc_stiffness_interp(xc_vwn_term_t(rs, kVwn5Para), xc_vwn_term_t(rs, kVwn5Ferro),
                             xc_vwn_term_t(rs, kVwn5Stiff), z);
}

// eps of form 0 PW92, 1 VWN RPA, other VWN5.
template <class J>
J xc_lsda_eps(const J& rs, const XcZeta<J>& z, int form) {
  if (form == 0) return xc_pw92_eps(rs, z);
  if (form == 1) return xc_vwn_rpa_eps(rs, z);
  return xc_vwn5_eps(rs, z);
}
