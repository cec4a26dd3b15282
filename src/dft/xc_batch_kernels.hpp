// The passes of the batch evaluator at orders 0 and 1 (internal to the
// functional code), written once over a lane type V: double for one point at
// a time, or a vector of 8 doubles. Everything here is a template on V (or
// evaluated at compile time), so the file compiled for the 512-bit target
// shares no function with the others. A lane type supplies
//   XcLanes<V>::width, load(p), store(p, x), where(mask, a, b)
// and the functions cbrt, log, log1p, exp, atan, sqrt on V. Comparisons of V
// give the mask where() takes. Every pass is a loop over the points of a pass
// with the functional's choices made outside it; the closed forms with their
// first derivatives are those the point evaluator differentiates with jets.
#pragma once

#include "dft/functional.hpp"
#include "dft/xc_forms.hpp"
#include "dft/xc_local.hpp"

template <class V>
struct XcLanes;

inline constexpr int kXcPass = 128;  // points per pass (a multiple of every lane width)

// One spin of a pass: the floored density u = g(rho) and gradient
// v_c = g'(rho) G_c, the floor's g' and g'', and the derivatives of ex + ec
// in u and v_c. Arrays past the pass's points hold harmless values (u = 1,
// v = 0) so that whole lanes can be evaluated.
struct XcSpin {
  alignas(64) double u[kXcPass];
  alignas(64) double v[3][kXcPass];
  alignas(64) double g1[kXcPass];
  alignas(64) double g2[kXcPass];
  alignas(64) double eu[kXcPass];
  alignas(64) double ev[3][kXcPass];
};

struct XcPass {
  int np;  // points in the pass
  XcSpin a, b;
  alignas(64) double ex[kXcPass];
  alignas(64) double ec[kXcPass];
};

namespace xc_batch {

template <class V>
struct D1 {
  V v, d;  // a value and its derivative in one variable
};

// A value with its first derivatives in N variables (forward differentiation).
template <int N, class V>
struct Fd {
  V v;
  V d[N];
};

template <int N, class V>
inline Fd<N, V> fd_var(V x, int i) {
  Fd<N, V> r;
  r.v = x;
  for (int j = 0; j < N; ++j) r.d[j] = V{} + (i == j ? 1.0 : 0.0);
  return r;
}
template <int N, class V>
inline Fd<N, V> fd_apply(const Fd<N, V>& a, V f0, V f1) {
  Fd<N, V> r;
  r.v = f0;
  for (int j = 0; j < N; ++j) r.d[j] = f1 * a.d[j];
  return r;
}
template <int N, class V>
inline Fd<N, V> operator+(const Fd<N, V>& a, const Fd<N, V>& b) {
  Fd<N, V> r;
  r.v = a.v + b.v;
  for (int j = 0; j < N; ++j) r.d[j] = a.d[j] + b.d[j];
  return r;
}
template <int N, class V>
inline Fd<N, V> operator-(const Fd<N, V>& a, const Fd<N, V>& b) {
  Fd<N, V> r;
  r.v = a.v - b.v;
  for (int j = 0; j < N; ++j) r.d[j] = a.d[j] - b.d[j];
  return r;
}
template <int N, class V>
inline Fd<N, V> operator-(const Fd<N, V>& a) {
  Fd<N, V> r;
  r.v = -a.v;
  for (int j = 0; j < N; ++j) r.d[j] = -a.d[j];
  return r;
}
template <int N, class V>
inline Fd<N, V> operator*(const Fd<N, V>& a, const Fd<N, V>& b) {
  Fd<N, V> r;
  r.v = a.v * b.v;
  for (int j = 0; j < N; ++j) r.d[j] = a.v * b.d[j] + a.d[j] * b.v;
  return r;
}
template <int N, class V>
inline Fd<N, V> operator*(double c, const Fd<N, V>& a) {
  Fd<N, V> r;
  r.v = c * a.v;
  for (int j = 0; j < N; ++j) r.d[j] = c * a.d[j];
  return r;
}
template <int N, class V>
inline Fd<N, V> operator+(double c, const Fd<N, V>& a) {
  Fd<N, V> r = a;
  r.v = c + a.v;
  return r;
}
template <int N, class V>
inline Fd<N, V> operator-(double c, const Fd<N, V>& a) {
  Fd<N, V> r = -a;
  r.v = c - a.v;
  return r;
}
template <int N, class V>
inline Fd<N, V> operator/(const Fd<N, V>& a, const Fd<N, V>& b) {
  const V q = 1.0 / b.v;
  Fd<N, V> r;
  r.v = a.v * q;
  for (int j = 0; j < N; ++j) r.d[j] = (a.d[j] - r.v * b.d[j]) * q;
  return r;
}
template <int N, class V>
inline Fd<N, V> operator/(double c, const Fd<N, V>& b) {
  const V q = 1.0 / b.v;
  return fd_apply(b, c * q, -(c * q) * q);
}
template <int N, class V>
inline Fd<N, V> fd_exp(const Fd<N, V>& a) {
  const V e = XcLanes<V>::exp(a.v);
  return fd_apply(a, e, e);
}
template <int N, class V>
inline Fd<N, V> fd_cbrt(const Fd<N, V>& a) {
  const V c = XcLanes<V>::cbrt(a.v);
  return fd_apply(a, c, c / (3.0 * a.v));
}
// where() on every component.
template <int N, class V, class M>
inline Fd<N, V> fd_where(M m, const Fd<N, V>& a, const Fd<N, V>& b) {
  Fd<N, V> r;
  r.v = XcLanes<V>::where(m, a.v, b.v);
  for (int j = 0; j < N; ++j) r.d[j] = XcLanes<V>::where(m, a.d[j], b.d[j]);
  return r;
}

// ---- exchange of one spin ---------------------------------------------------

// x asinh x as a function of y = x^2 with its y-derivative: the power series
// below y = 0.1 (where the closed form cancels), else x ln(x + sqrt(1 + y)).
template <class V>
inline D1<V> xasinhx1(V y) {
  using L = XcLanes<V>;
  if constexpr (L::width == 1) {
    if (y < 0.1) {
      double h[4];
      xc_xasinhx(y, h);
      return {h[0], h[1]};
    }
    const double x = L::sqrt(y), r = L::sqrt(1.0 + y), l = L::log(x + r);
    return {x * l, 0.5 * l / x + 0.5 / r};
  }
  V h0 = V{} + 0.0, h1 = V{} + 0.0;
  for (int k = kXcXAsinhXTerms - 1; k >= 0; --k) {
    const double a = kXcXAsinhX.a[k];
    h0 = h0 * y + a;
    h1 = h1 * y + (k + 1.0) * a;
  }
  const V x = L::sqrt(y), r = L::sqrt(1.0 + y), l = L::log(x + r);
  const auto small = y < 0.1;
  return {L::where(small, h0 * y, x * l), L::where(small, h1, 0.5 * l / x + 0.5 / r)};
}

// e = r43 Phi(y), y = sigma / r43^2, r43 = u^(4/3): e, de/du = r13 (4/3 Phi -
// 8/3 y Phi'), de/dsigma = Phi' / r43.
template <class V>
struct SpinX {
  V e, eu, es;
};

template <class V, class Phi>
inline SpinX<V> gga_x(V u, V sigma, Phi phi) {
  const V r13 = XcLanes<V>::cbrt(u), r43 = r13 * u;
  const V y = sigma / (r43 * r43);
  const D1<V> f = phi(y);
  return {r43 * f.v, r13 * (1.3333333333333333 * f.v - 2.6666666666666665 * y * f.d), f.d / r43};
}

template <class V>
inline D1<V> phi_pbe(V y) {
  constexpr double c = 0.27302857309019535 * kXcS2;  // mu/kappa in y
  const V d = 1.0 + c * y;
  return {-kXcCx * (1.804 - 0.804 / d), (-kXcCx * 0.804 * c) / (d * d)};
}

template <class V>
inline D1<V> phi_mpbe(V y) {
  constexpr double c = 0.157 * kXcS2;
  const V d = 1.0 + c * y, z = 1.0 - 1.0 / d;
  return {-kXcCx * (1.0 + 1.3981845399013828 * z - 0.6085439571585054 * z * z),
          -kXcCx * (1.3981845399013828 - 2.0 * 0.6085439571585054 * z) * c / (d * d)};
}

// Becke form -(C_x + beta y / (1 + m h(y))), m = 6 gamma (B88) or 3 beta.
template <class V>
inline D1<V> phi_becke(V y, double beta, double m) {
  const D1<V> h = xasinhx1(y);
  const V d = 1.0 + m * h.v;
  return {-(kXcCx + beta * y / d), -(beta / d - beta * y * m * h.d / (d * d))};
}

template <class V>
inline D1<V> phi_bpbe(V y, double beta, double gamma) {
  constexpr double a = 0.003361232459613792;
  const D1<V> b = phi_becke(y, beta, 6.0 * beta);
  const V d = 1.0 + gamma * y;
  return {b.v - (a - beta) * y / d, b.d - (a - beta) / (d * d)};
}

template <class V>
inline D1<V> phi_optx(V y) {
  const V d = 1.0 + 0.006 * y, w = 0.006 * y / d;
  return {-0.9784571170284422 - 1.43169 * (w * w), -2.0 * 1.43169 * w * 0.006 / (d * d)};
}

template <class V>
inline V sigma_of(const XcSpin& s, int i) {
  using L = XcLanes<V>;
  const V x = L::load(s.v[0] + i), y = L::load(s.v[1] + i), z = L::load(s.v[2] + i);
  return x * x + y * y + z * z;
}

// Exchange energies of the spin added to e, its derivatives assigned.
template <class V, int K>
void slater(XcSpin& s, int np, double* e) {
  using L = XcLanes<V>;
  for (int i = 0; i < np; i += L::width) {
    const V rho = L::load(s.u + i), r13 = L::cbrt(rho);
    L::store(e + i, L::load(e + i) + (-kXcCx) * r13 * rho);
    if constexpr (K >= 1) {
      L::store(s.eu + i, -1.2407009817988 * r13);  // 4/3 of -C_x rho^(1/3)
      for (int c = 0; c < 3; ++c) L::store(s.ev[c] + i, V{} + 0.0);
    }
  }
}

template <class V, int K, class Phi>
void gradient_exchange(XcSpin& s, int np, double* e, Phi phi) {
  using L = XcLanes<V>;
  const V zero = V{} + 0.0;
  for (int i = 0; i < np; i += L::width) {
    const V u = L::load(s.u + i);
    const SpinX<V> x = gga_x(u, sigma_of<V>(s, i), phi);
    const auto keep = u >= kXcExchangeCut;
    L::store(e + i, L::load(e + i) + L::where(keep, x.e, zero));
    if constexpr (K >= 1) {
      L::store(s.eu + i, L::where(keep, x.eu, zero));
      const V es = L::where(keep, x.es, zero);
      for (int c = 0; c < 3; ++c) L::store(s.ev[c] + i, es * (2.0 * L::load(s.v[c] + i)));
    }
  }
}

template <class V, int K>
void exchange(int type, const double* p, XcSpin& s, int np, double* e) {
  using L = XcLanes<V>;
  switch (type) {
    case XC_X_SLATER: return slater<V, K>(s, np, e);
    case XC_X_PBE: return gradient_exchange<V, K>(s, np, e, [](V y) { return phi_pbe(y); });
    case XC_X_B88: {
      const double beta = xc_param(p, 0, 0.0042), m = 6.0 * xc_param(p, 1, 0.0042);
      return gradient_exchange<V, K>(s, np, e, [=](V y) { return phi_becke(y, beta, m); });
    }
    case XC_X_MPBE: return gradient_exchange<V, K>(s, np, e, [](V y) { return phi_mpbe(y); });
    case XC_X_BPBE: {
      const double beta = xc_param(p, 0, 0.000741), gamma = xc_param(p, 1, 0.00449276922095889);
      return gradient_exchange<V, K>(s, np, e, [=](V y) { return phi_bpbe(y, beta, gamma); });
    }
    case XC_X_OPTX: return gradient_exchange<V, K>(s, np, e, [](V y) { return phi_optx(y); });
    case XC_X_B88_A: {
      const double beta = xc_param(p, 0, 0.0042), m = 3.0 * beta;
      return gradient_exchange<V, K>(s, np, e, [=](V y) { return phi_becke(y, beta, m); });
    }
    default:  // exact exchange only, or the model potentials: no energy, zero derivatives
      if constexpr (K >= 1)
        for (int i = 0; i < np; i += L::width) {
          L::store(s.eu + i, V{} + 0.0);
          for (int c = 0; c < 3; ++c) L::store(s.ev[c] + i, V{} + 0.0);
        }
  }
}

// Scales the exchange of a spin by the fraction fx (a zero fraction gives
// exact zeros, as in the point evaluator).
template <class V, int K>
void scale_exchange(XcSpin& s, int np, double fx) {
  using L = XcLanes<V>;
  if constexpr (K >= 1)
    for (int i = 0; i < np; i += L::width) {
      L::store(s.eu + i, fx == 0.0 ? V{} + 0.0 : fx * L::load(s.eu + i));
      for (int c = 0; c < 3; ++c) L::store(s.ev[c] + i, fx == 0.0 ? V{} + 0.0 : fx * L::load(s.ev[c] + i));
    }
}

// ---- local correlation --------------------------------------------------------

// PW92 G(rs) = -2A (1 + alpha1 rs) ln(1 + 1/Q), Q = 2A (beta1 s + beta2 rs +
// beta3 rs s + beta4 rs^2), s = rs^(1/2); G' = -2A alpha1 ln(1 + 1/Q) +
// 2A (1 + alpha1 rs) Q' / (Q (Q + 1)).
template <class V>
inline D1<V> pw92_g1(V rs, V s, const XcPw92Set& p) {
  const double a2 = 2.0 * p.a;
  const V q = a2 * s * (p.beta1 + s * (p.beta2 + s * (p.beta3 + s * p.beta4)));
  const V dq = a2 * (0.5 * p.beta1 / s + p.beta2 + 1.5 * p.beta3 * s + 2.0 * p.beta4 * rs);
  const V l = XcLanes<V>::log1p(1.0 / q), t = 1.0 + p.alpha1 * rs;
  return {-a2 * t * l, -a2 * p.alpha1 * l + a2 * t * dq / (q * (q + 1.0))};
}

// The constants of one VWN parameter set (xc_vwn_term_t).
struct VwnConst {
  double a, b, c, x0, q, kappa, lambda;
};
consteval VwnConst vwn_const(const XcVwnSet& p) {
  const double q2 = 4.0 * p.c - p.b * p.b;
  double r = q2;  // sqrt by Newton, at compile time
  for (int i = 0; i < 60; ++i) r = 0.5 * (r + q2 / r);
  const double xx0 = p.x0 * p.x0 + p.b * p.x0 + p.c, kappa = -p.b * p.x0 / xx0;
  return {p.a, p.b, p.c, p.x0, r, kappa, (2.0 * p.b + kappa * (2.0 * p.b + 4.0 * p.x0)) / r};
}
inline constexpr VwnConst kVwnRpaParaC = vwn_const(kVwnRpaPara), kVwnRpaFerroC = vwn_const(kVwnRpaFerro);
inline constexpr VwnConst kVwn5ParaC = vwn_const(kVwn5Para), kVwn5FerroC = vwn_const(kVwn5Ferro);
inline constexpr VwnConst kVwn5StiffC = vwn_const(kVwn5Stiff);

// A [ln rs - (1 + kappa) ln X + 2 kappa ln(x - x0) + lambda atan(Q / (2x + b))],
// x = rs^(1/2), X = rs + b x + c, and its rs-derivative (d/dx) / (2x).
template <class V>
inline D1<V> vwn1(V rs, V x, const VwnConst& p) {
  using L = XcLanes<V>;
  const V xx = rs + p.b * x + p.c, t = 2.0 * x + p.b;
  const V v = p.a * (L::log(rs) - (1.0 + p.kappa) * L::log(xx) + 2.0 * p.kappa * L::log(x - p.x0) +
                     p.lambda * L::atan(p.q / t));
  const V dx = p.a * (2.0 / x - (1.0 + p.kappa) * t / xx + 2.0 * p.kappa / (x - p.x0) -
                      p.lambda * 2.0 * p.q / (t * t + p.q * p.q));
  return {v, dx / (2.0 * x)};
}

// The spin polarisation: zeta, p = 1 + zeta = 2 ra / rho, m = 1 - zeta = 2 rb / rho.
template <class V>
struct Zeta {
  V zeta, p, m;
};
template <class V>
inline Zeta<V> zeta_of(V ra, V rb, V rho) {
  return {(ra - rb) / rho, 2.0 * ra / rho, 2.0 * rb / rho};
}

// v+- = ((1 +- zeta)^2 + 1e-24)^(1/3), f~ = v+^2 + v-^2 - 2 and
// phi = (v+ + v-)/2, each with its zeta-derivative.
template <class V>
struct SpinZ {
  D1<V> ft, phi;
};
template <class V>
inline SpinZ<V> spin_z(const Zeta<V>& z) {
  const V vp = XcLanes<V>::cbrt(z.p * z.p + 1e-24), vm = XcLanes<V>::cbrt(z.m * z.m + 1e-24);
  return {{vp * vp + vm * vm - 2.0, 1.3333333333333333 * (z.p / vp - z.m / vm)},
          {0.5 * (vp + vm), (z.p / (vp * vp) - z.m / (vm * vm)) / 3.0}};
}

// eps(rs, zeta) with its partial derivatives.
template <class V>
struct Eps {
  V v, rs, z;
};

// eps0 - (9/8) g f~ (1 - zeta^4) + kSpinF f~ (eps1 - eps0) zeta^4 (PW92, VWN5).
template <class V>
inline Eps<V> stiffness1(const D1<V>& e0, const D1<V>& e1, const D1<V>& g, const D1<V>& ft, V zeta) {
  const V z2 = zeta * zeta, z4 = z2 * z2, dz4 = 4.0 * z2 * zeta;
  return {e0.v - 1.125 * g.v * ft.v * (1.0 - z4) + kSpinF * ft.v * (e1.v - e0.v) * z4,
          e0.d - 1.125 * g.d * ft.v * (1.0 - z4) + kSpinF * ft.v * (e1.d - e0.d) * z4,
          -1.125 * g.v * (ft.d * (1.0 - z4) - ft.v * dz4) + kSpinF * (e1.v - e0.v) * (ft.d * z4 + ft.v * dz4)};
}

// Local eps of form 0 PW92, 1 VWN RPA, 2 VWN5 at rs (s = rs^(1/2)).
template <class V, int Form>
inline Eps<V> lsda_eps1(V rs, V s, V zeta, const D1<V>& ft) {
  if constexpr (Form == 0) {
    return stiffness1(pw92_g1(rs, s, kPw92Para), pw92_g1(rs, s, kPw92Ferro), pw92_g1(rs, s, kPw92Stiff), ft, zeta);
  } else if constexpr (Form == 1) {
    const D1<V> ep = vwn1(rs, s, kVwnRpaParaC), ef = vwn1(rs, s, kVwnRpaFerroC);
    return {ep.v + kSpinF * ft.v * (ef.v - ep.v), ep.d + kSpinF * ft.v * (ef.d - ep.d), kSpinF * ft.d * (ef.v - ep.v)};
  } else {
    return stiffness1(vwn1(rs, s, kVwn5ParaC), vwn1(rs, s, kVwn5FerroC), vwn1(rs, s, kVwn5StiffC), ft, zeta);
  }
}

// The same at zeta = 0, where f~ = 0 and every form is its paramagnetic part.
template <class V, int Form>
inline D1<V> lsda_eps1_unpolarized(V rs, V s) {
  if constexpr (Form == 0) return pw92_g1(rs, s, kPw92Para);
  if constexpr (Form == 1) return vwn1(rs, s, kVwnRpaParaC);
  return vwn1(rs, s, kVwn5ParaC);
}

// ---- PBE gradient correction --------------------------------------------------
// H = g3 ln(1 + R), g3 = gamma phi^3, R = B t2 (1 + P) / (1 + P + P^2), P = A t2,
// A = B / (exp(-eps / g3) - 1), t2 = kT2 gg rs^7 / phi^2, B = beta/gamma.
template <class V>
struct PbeH {
  V v, eps, rs, phi, gg;  // H and its partial derivatives
};
template <class V>
inline PbeH<V> pbe_h1(V eps, V rs, V phi, V gg) {
  using L = XcLanes<V>;
  constexpr double B = kXcPbeBetaOverGamma;
  const V g3 = kXcPbeGamma * (phi * phi * phi);
  const V e = L::exp(-eps / g3), a = B / (e - 1.0);
  const V rs2 = rs * rs, rs3 = rs2 * rs;
  const V t2g = kXcPbeT2 * (rs3 * rs3 * rs) / (phi * phi);  // t2 per unit gg
  const V t2 = t2g * gg;
  const V p = a * t2, n = 1.0 + p, d = 1.0 + p + p * p;
  const V r = B * t2 * n / d, l = L::log(1.0 + r);
  const V h_r = g3 / (1.0 + r);
  const V r_p = B * t2 * (1.0 / d - n * (1.0 + 2.0 * p) / (d * d));
  const V r_t2 = B * n / d + r_p * a, r_a = r_p * t2;
  const V a_eps = a * a * e / (B * g3);
  const V a_phi = -a_eps * 3.0 * eps / phi;
  return {g3 * l, h_r * r_a * a_eps, h_r * r_t2 * 7.0 * t2 / rs,
          3.0 * g3 * l / phi + h_r * (r_a * a_phi - r_t2 * 2.0 * t2 / phi), h_r * r_t2 * t2g};
}

// rho eps with eps = (v, rs, z) over rho and zeta: d/dra = eps - rs/3 eps_rs +
// eps_z (1 - zeta), d/drb = eps - rs/3 eps_rs - eps_z (1 + zeta).
template <class V>
struct Corr {
  V e, ea, eb;
};
template <class V>
inline Corr<V> rho_eps_derivs(const Eps<V>& x, V rho, V rs, const Zeta<V>& z) {
  const V common = x.v - rs / 3.0 * x.rs;
  return {rho * x.v, common + x.z * z.m, common - x.z * z.p};
}

// ---- LYP ------------------------------------------------------------------------
// The parts of xc_lyp_parts (e0 and the coefficients of gamma_aa, gamma_bb,
// gamma_ab) over first-derivative numbers in the spin densities.
template <int N, class V>
inline void lyp_parts1(const Fd<N, V>& ra, const Fd<N, V>& rb, Fd<N, V>* e0, Fd<N, V>* caa, Fd<N, V>* cbb,
                       Fd<N, V>* cab) {
  constexpr double kMinus4A = -0.19672, kAB = 0.006491760000000001, kC = 0.2533, kD = 0.349;
  constexpr double kCf = 36.46239897876477, kOmegaBound = 40.0;
  const Fd<N, V> rho = ra + rb;
  const Fd<N, V> r = fd_cbrt(rho);
  const Fd<N, V> dd = rho + kD * (r * r);
  const Fd<N, V> x = kC / r;
  const Fd<N, V> delta = x + kD / (kD + r);
  const Fd<N, V> omega = kAB * fd_exp(-x) / (rho * rho * rho * r * (kD + r));
  Fd<N, V> zero;
  zero.v = V{} + 0.0;
  for (int j = 0; j < N; ++j) zero.d[j] = V{} + 0.0;
  const Fd<N, V> abw = fd_where(x.v < kOmegaBound, omega, zero);
  const Fd<N, V> ca = fd_cbrt(ra), cb = fd_cbrt(rb);
  const Fd<N, V> ra83 = ra * ra * (ca * ca), rb83 = rb * rb * (cb * cb);
  const Fd<N, V> rab = ra * rb;
  *e0 = kMinus4A * (rab / dd) - abw * (kCf * (rab * (ra83 + rb83)));
  *caa = -(abw * rb) * ((1.0 / 9.0) * (ra * (1.0 - 3.0 * delta + (11.0 - delta) * (ra / rho))) - rb);
  *cbb = -(abw * ra) * ((1.0 / 9.0) * (rb * (1.0 - 3.0 * delta + (11.0 - delta) * (rb / rho))) - ra);
  *cab = -abw * ((1.0 / 9.0) * ((47.0 - 7.0 * delta) * rab) - 1.3333333333333333 * (rho * rho));
}

// ---- the correlation passes: energies added to ec, derivatives added ----------

template <class V, int K, int Form>
void lsda_open(XcPass& p, double w) {
  using L = XcLanes<V>;
  for (int i = 0; i < p.np; i += L::width) {
    const V ra = L::load(p.a.u + i), rb = L::load(p.b.u + i), rho = ra + rb;
    const V rs = kRsFactor / L::cbrt(rho), s = L::sqrt(rs);
    const Zeta<V> z = zeta_of(ra, rb, rho);
    const Corr<V> c = rho_eps_derivs(lsda_eps1<V, Form>(rs, s, z.zeta, spin_z(z).ft), rho, rs, z);
    L::store(p.ec + i, L::load(p.ec + i) + w * c.e);
    if constexpr (K >= 1) {
      L::store(p.a.eu + i, L::load(p.a.eu + i) + w * c.ea);
      L::store(p.b.eu + i, L::load(p.b.eu + i) + w * c.eb);
    }
  }
}

template <class V, int K>
void pbe_open(XcPass& p, double w) {
  using L = XcLanes<V>;
  for (int i = 0; i < p.np; i += L::width) {
    V gg = V{} + 0.0;  // |v_a + v_b|^2
    for (int c = 0; c < 3; ++c) {
      const V t = L::load(p.a.v[c] + i) + L::load(p.b.v[c] + i);
      gg = gg + t * t;
    }
    const V ra = L::load(p.a.u + i), rb = L::load(p.b.u + i), rho = ra + rb;
    const V rs = kRsFactor / L::cbrt(rho), s = L::sqrt(rs);
    const Zeta<V> zt = zeta_of(ra, rb, rho);
    const SpinZ<V> z = spin_z(zt);
    const Eps<V> x = lsda_eps1<V, 0>(rs, s, zt.zeta, z.ft);
    const PbeH<V> h = pbe_h1(x.v, rs, z.phi.v, gg);
    // rho (eps + w H) with H through eps, rs, phi(zeta) and gg
    const Eps<V> f = {x.v + w * h.v, x.rs + w * (h.eps * x.rs + h.rs), x.z + w * (h.eps * x.z + h.phi * z.phi.d)};
    const Corr<V> c = rho_eps_derivs(f, rho, rs, zt);
    L::store(p.ec + i, L::load(p.ec + i) + c.e);
    if constexpr (K >= 1) {
      L::store(p.a.eu + i, L::load(p.a.eu + i) + c.ea);
      L::store(p.b.eu + i, L::load(p.b.eu + i) + c.eb);
      const V e_gg = rho * w * h.gg;
      for (int q = 0; q < 3; ++q) {
        const V t = e_gg * (2.0 * (L::load(p.a.v[q] + i) + L::load(p.b.v[q] + i)));
        L::store(p.a.ev[q] + i, L::load(p.a.ev[q] + i) + t);
        L::store(p.b.ev[q] + i, L::load(p.b.ev[q] + i) + t);
      }
    }
  }
}

// local != 0: the gradient-free terms alone, unweighted. Zero where either
// spin density is below the LYP cut-off.
template <class V, int K>
void lyp_open(XcPass& p, double w, int local) {
  using L = XcLanes<V>;
  const V zero = V{} + 0.0;
  for (int i = 0; i < p.np; i += L::width) {
    const V ua = L::load(p.a.u + i), ub = L::load(p.b.u + i);
    const auto keep = (ua >= kXcLypCut) & (ub >= kXcLypCut);
    Fd<2, V> e0, caa, cbb, cab;
    lyp_parts1(fd_var<2, V>(ua, 0), fd_var<2, V>(ub, 1), &e0, &caa, &cbb, &cab);
    if (local) {
      L::store(p.ec + i, L::load(p.ec + i) + L::where(keep, e0.v, zero));
      if constexpr (K >= 1) {
        L::store(p.a.eu + i, L::load(p.a.eu + i) + L::where(keep, e0.d[0], zero));
        L::store(p.b.eu + i, L::load(p.b.eu + i) + L::where(keep, e0.d[1], zero));
      }
      continue;
    }
    V saa = zero, sab = zero, sbb = zero;
    for (int c = 0; c < 3; ++c) {
      const V va = L::load(p.a.v[c] + i), vb = L::load(p.b.v[c] + i);
      saa = saa + va * va;
      sab = sab + va * vb;
      sbb = sbb + vb * vb;
    }
    // E = e0 + caa gamma_aa + cab gamma_ab + cbb gamma_bb, weight w
    L::store(p.ec + i, L::load(p.ec + i) + L::where(keep, w * (e0.v + caa.v * saa + cab.v * sab + cbb.v * sbb), zero));
    if constexpr (K >= 1) {
      for (int s = 0; s < 2; ++s) {
        double* eu = (s == 0 ? p.a.eu : p.b.eu) + i;
        const V de = w * (e0.d[s] + caa.d[s] * saa + cab.d[s] * sab + cbb.d[s] * sbb);
        L::store(eu, L::load(eu) + L::where(keep, de, zero));
      }
      const V kaa = L::where(keep, w * caa.v, zero), kbb = L::where(keep, w * cbb.v, zero);
      const V kab = L::where(keep, w * cab.v, zero);
      for (int c = 0; c < 3; ++c) {
        const V va = L::load(p.a.v[c] + i), vb = L::load(p.b.v[c] + i);
        L::store(p.a.ev[c] + i, L::load(p.a.ev[c] + i) + (2.0 * kaa * va + kab * vb));
        L::store(p.b.ev[c] + i, L::load(p.b.ev[c] + i) + (2.0 * kbb * vb + kab * va));
      }
    }
  }
}

// Closed shell (both spins equal to spin a): the total density R = 2u
// carries the density derivative (de/drho_a = de/dR at zeta = 0), and a
// dependence on the invariants comes back to v_a as (2 e_aa + e_ab) v_a.

template <class V, int K, int Form>
void lsda_closed(XcPass& p, double w) {
  using L = XcLanes<V>;
  for (int i = 0; i < p.np; i += L::width) {
    const V rho = 2.0 * L::load(p.a.u + i), rs = kRsFactor / L::cbrt(rho);
    const D1<V> eps = lsda_eps1_unpolarized<V, Form>(rs, L::sqrt(rs));
    L::store(p.ec + i, L::load(p.ec + i) + w * (rho * eps.v));
    if constexpr (K >= 1) L::store(p.a.eu + i, L::load(p.a.eu + i) + w * (eps.v - rs / 3.0 * eps.d));
  }
}

template <class V, int K>
void pbe_closed(XcPass& p, double w) {
  using L = XcLanes<V>;
  for (int i = 0; i < p.np; i += L::width) {
    const V gg = 4.0 * sigma_of<V>(p.a, i);  // |2 v_a|^2
    const V rho = 2.0 * L::load(p.a.u + i), rs = kRsFactor / L::cbrt(rho);
    const D1<V> eps = pw92_g1(rs, L::sqrt(rs), kPw92Para);
    const PbeH<V> h = pbe_h1(eps.v, rs, V{} + 1.0, gg);
    L::store(p.ec + i, L::load(p.ec + i) + rho * (eps.v + w * h.v));
    if constexpr (K >= 1) {
      const V f_rs = eps.d + w * (h.eps * eps.d + h.rs);
      L::store(p.a.eu + i, L::load(p.a.eu + i) + (eps.v + w * h.v - rs / 3.0 * f_rs));
      const V e_gg = rho * w * h.gg;
      for (int c = 0; c < 3; ++c) L::store(p.a.ev[c] + i, L::load(p.a.ev[c] + i) + e_gg * (4.0 * L::load(p.a.v[c] + i)));
    }
  }
}

template <class V, int K>
void lyp_closed(XcPass& p, double w, int local) {
  using L = XcLanes<V>;
  const V zero = V{} + 0.0;
  for (int i = 0; i < p.np; i += L::width) {
    const V ua = L::load(p.a.u + i);
    const auto keep = ua >= kXcLypCut;
    const Fd<1, V> u = fd_var<1, V>(ua, 0);
    Fd<1, V> e0, caa, cbb, cab;
    lyp_parts1(u, u, &e0, &caa, &cbb, &cab);
    // E(u, s) = e(u, u, s, s, s): dE/du = 2 e_ua, dE/ds = caa + cab + cbb = 2 e_aa + e_ab
    if (local) {
      L::store(p.ec + i, L::load(p.ec + i) + L::where(keep, e0.v, zero));
      if constexpr (K >= 1) L::store(p.a.eu + i, L::load(p.a.eu + i) + L::where(keep, 0.5 * e0.d[0], zero));
      continue;
    }
    const V s = sigma_of<V>(p.a, i);
    const Fd<1, V> c = caa + cab + cbb;
    L::store(p.ec + i, L::load(p.ec + i) + L::where(keep, w * (e0.v + c.v * s), zero));
    if constexpr (K >= 1) {
      L::store(p.a.eu + i, L::load(p.a.eu + i) + L::where(keep, w * (0.5 * (e0.d[0] + c.d[0] * s)), zero));
      const V k = L::where(keep, w * c.v, zero);
      for (int q = 0; q < 3; ++q) L::store(p.a.ev[q] + i, L::load(p.a.ev[q] + i) + k * L::load(p.a.v[q] + i));
    }
  }
}

// The open-shell (Open) or closed-shell variant of each correlation pass.
template <class V, int K, int Form, bool Open>
void lsda_pass(XcPass& p, double w) {
  if constexpr (Open)
    lsda_open<V, K, Form>(p, w);
  else
    lsda_closed<V, K, Form>(p, w);
}

template <class V, int K, bool Open>
void pbe_pass(XcPass& p, double w) {
  if constexpr (Open)
    pbe_open<V, K>(p, w);
  else
    pbe_closed<V, K>(p, w);
}

template <class V, int K, bool Open>
void lyp_pass(XcPass& p, double w, int local) {
  if constexpr (Open)
    lyp_open<V, K>(p, w, local);
  else
    lyp_closed<V, K>(p, w, local);
}

// The correlation part of functional f.
template <class V, int K, bool Open>
void correlation(const Functional* f, XcPass& p) {
  const double w = f->p[2];
  switch (f->correlation) {
    case XC_C_PW92: return lsda_pass<V, K, 0, Open>(p, 1.0);
    case XC_C_VWN_RPA: return lsda_pass<V, K, 1, Open>(p, 1.0);
    case XC_C_VWN5: return lsda_pass<V, K, 2, Open>(p, 1.0);
    case XC_C_PBE: return pbe_pass<V, K, Open>(p, 1.0);
    case XC_C_PW92_PBE: return pbe_pass<V, K, Open>(p, w);
    case XC_C_LYP: return lyp_pass<V, K, Open>(p, 1.0, 0);
    case XC_C_LYP_VWN_RPA:
      lyp_pass<V, K, Open>(p, w, 0);
      return lsda_pass<V, K, 1, Open>(p, 1.0 - w);
    case XC_C_LYP_PW92:
      lyp_pass<V, K, Open>(p, w, 0);
      return lsda_pass<V, K, 0, Open>(p, 1.0 - w);
    case XC_C_LYP_LOCAL: return lyp_pass<V, K, Open>(p, 1.0, 1);
    default: return;
  }
}

// Exchange and correlation of a pass whose floor is done: ex, ec and the
// derivatives in the floored variables.
template <class V, int K>
void functional_pass(const Functional* f, XcPass& p, int closed) {
  using L = XcLanes<V>;
  const int np = p.np;
  for (int i = 0; i < np; i += L::width) {
    L::store(p.ex + i, V{} + 0.0);
    L::store(p.ec + i, V{} + 0.0);
  }
  exchange<V, K>(f->exchange, f->p, p.a, np, p.ex);
  if (closed) {
    for (int i = 0; i < np; i += L::width) L::store(p.ex + i, L::load(p.ex + i) + L::load(p.ex + i));
  } else {
    exchange<V, K>(f->exchange, f->p, p.b, np, p.ex);
  }
  const double fx = f->dft_exchange;
  if (fx != 1.0) {
    for (int i = 0; i < np; i += L::width) L::store(p.ex + i, fx == 0.0 ? V{} + 0.0 : L::load(p.ex + i) * fx);
    scale_exchange<V, K>(p.a, np, fx);
    if (!closed) scale_exchange<V, K>(p.b, np, fx);
  }
  if (closed)
    correlation<V, K, false>(f, p);
  else
    correlation<V, K, true>(f, p);
}

}  // namespace xc_batch
