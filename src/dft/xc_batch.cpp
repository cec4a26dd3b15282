// The exchange-correlation evaluator over a batch of points. Orders 0 and 1
// run part by part over passes of up to kPass points: the density floor,
// the exchange of each spin, the correlation, the chain rule back through
// the floor. Each part is one loop over the points of the pass with the
// functional's choices made outside it. A closed shell evaluates one spin
// and the equal-spin forms of the correlation.
#include <algorithm>
#include <cmath>

#include "dft/xc.hpp"
#include "dft/xc_blocks.hpp"
#include "dft/xc_forms.hpp"

namespace {

constexpr int kPass = 128;

// One spin of a pass: the floored density u = g(rho) and gradient
// v_c = g'(rho) G_c, the floor's g' and g'', and the derivatives of ex + ec
// in u and v_c.
struct Spin {
  double u[kPass], v[3][kPass], g1[kPass], g2[kPass];
  double eu[kPass], ev[3][kPass];
};

struct Pass {
  int np;
  Spin a, b;
  double ex[kPass], ec[kPass];
};

void floor_spin(Spin& s, const double* rho, int ld, int np, double cut) {
  for (int i = 0; i < np; ++i) {
    double g[4];
    s.u[i] = xc_density_guard(rho[i], cut, g);
    s.g1[i] = g[0];
    s.g2[i] = g[1];
  }
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < np; ++i) s.v[c][i] = s.g1[i] * rho[(c + 1) * ld + i];
}

inline double sigma_of(const Spin& s, int i) {
  return s.v[0][i] * s.v[0][i] + s.v[1][i] * s.v[1][i] + s.v[2][i] * s.v[2][i];
}

// ---- closed forms with first derivatives ----------------------------------
// The batch passes differentiate by hand what the point evaluator
// differentiates with jets: the same functions, equal to rounding.

// A value and its derivative in one variable.
struct D1 {
  double v, d;
};

// x asinh x as a function of y = x^2 with its y-derivative: the power series
// below y = 0.1 (where the closed form cancels), else x ln(x + sqrt(1 + y)).
inline D1 xasinhx1(double y) {
  if (y < 0.1) {
    double h[4];
    xc_xasinhx(y, h);
    return {h[0], h[1]};
  }
  const double x = std::sqrt(y), r = std::sqrt(1.0 + y), l = std::log(x + r);
  return {x * l, 0.5 * l / x + 0.5 / r};
}

// Exchange of one spin as r43 Phi(y), y = sigma / r43^2, r43 = u^(4/3):
// e = r43 Phi, de/du = r13 (4/3 Phi - 8/3 y Phi'), de/dsigma = Phi' / r43.
struct SpinX {
  double e, eu, es;
};

template <class Phi>
inline SpinX gga_x(double u, double sigma, Phi phi) {
  const double r13 = std::cbrt(u), r43 = r13 * u;
  const double y = sigma / (r43 * r43);
  const D1 f = phi(y);
  return {r43 * f.v, r13 * (1.3333333333333333 * f.v - 2.6666666666666665 * y * f.d), f.d / r43};
}

// Phi of the exchange types, with Phi'.
inline D1 phi_pbe(double y) {
  constexpr double c = 0.27302857309019535 * kXcS2;  // mu/kappa in y
  const double d = 1.0 + c * y;
  return {-kXcCx * (1.804 - 0.804 / d), -kXcCx * 0.804 * c / (d * d)};
}

inline D1 phi_mpbe(double y) {
  constexpr double c = 0.157 * kXcS2;
  const double d = 1.0 + c * y, z = 1.0 - 1.0 / d;
  return {-kXcCx * (1.0 + 1.3981845399013828 * z - 0.6085439571585054 * z * z),
          -kXcCx * (1.3981845399013828 - 2.0 * 0.6085439571585054 * z) * c / (d * d)};
}

// Becke form -(C_x + beta y / (1 + m h(y))), m = 6 gamma (B88) or 3 beta.
inline D1 phi_becke(double y, double beta, double m) {
  const D1 h = xasinhx1(y);
  const double d = 1.0 + m * h.v;
  return {-(kXcCx + beta * y / d), -(beta / d - beta * y * m * h.d / (d * d))};
}

inline D1 phi_bpbe(double y, double beta, double gamma) {
  constexpr double a = 0.003361232459613792;
  const D1 b = phi_becke(y, beta, 6.0 * beta);
  const double d = 1.0 + gamma * y;
  return {b.v - (a - beta) * y / d, b.d - (a - beta) / (d * d)};
}

inline D1 phi_optx(double y) {
  const double d = 1.0 + 0.006 * y, w = 0.006 * y / d;
  return {-0.9784571170284422 - 1.43169 * (w * w), -2.0 * 1.43169 * w * 0.006 / (d * d)};
}

// ---- exchange of one spin: energies added to e, derivatives assigned ----

template <int K>
void slater(Spin& s, int np, double* e) {
  for (int i = 0; i < np; ++i) {
    const double rho = s.u[i], r13 = std::cbrt(rho);
    e[i] += -kXcCx * r13 * rho;
    if constexpr (K >= 1) {
      s.eu[i] = -1.2407009817988 * r13;  // 4/3 of -C_x rho^(1/3)
      s.ev[0][i] = s.ev[1][i] = s.ev[2][i] = 0.0;
    }
  }
}

template <int K, class Phi>
void gradient_exchange(Spin& s, int np, double* e, Phi phi) {
  for (int i = 0; i < np; ++i) {
    SpinX x = {0.0, 0.0, 0.0};
    if (s.u[i] >= kXcExchangeCut) x = gga_x(s.u[i], sigma_of(s, i), phi);
    e[i] += x.e;
    if constexpr (K >= 1) {
      s.eu[i] = x.eu;
      for (int c = 0; c < 3; ++c) s.ev[c][i] = x.es * (2.0 * s.v[c][i]);
    }
  }
}

template <int K>
void exchange(int type, const double* p, Spin& s, int np, double* e) {
  switch (type) {
    case XC_X_SLATER: return slater<K>(s, np, e);
    case XC_X_PBE: return gradient_exchange<K>(s, np, e, phi_pbe);
    case XC_X_B88: {
      const double beta = xc_param(p, 0, 0.0042), m = 6.0 * xc_param(p, 1, 0.0042);
      return gradient_exchange<K>(s, np, e, [=](double y) { return phi_becke(y, beta, m); });
    }
    case XC_X_MPBE: return gradient_exchange<K>(s, np, e, phi_mpbe);
    case XC_X_BPBE: {
      const double beta = xc_param(p, 0, 0.000741), gamma = xc_param(p, 1, 0.00449276922095889);
      return gradient_exchange<K>(s, np, e, [=](double y) { return phi_bpbe(y, beta, gamma); });
    }
    case XC_X_OPTX: return gradient_exchange<K>(s, np, e, phi_optx);
    case XC_X_B88_A: {
      const double beta = xc_param(p, 0, 0.0042), m = 3.0 * beta;
      return gradient_exchange<K>(s, np, e, [=](double y) { return phi_becke(y, beta, m); });
    }
    default:  // exact exchange only, or the model potentials: no energy, zero derivatives
      if constexpr (K >= 1)
        for (int i = 0; i < np; ++i) s.eu[i] = s.ev[0][i] = s.ev[1][i] = s.ev[2][i] = 0.0;
  }
}

// Scales the exchange of a spin by the fraction fx (a zero fraction gives
// exact zeros, as in the point evaluator).
template <int K>
void scale_exchange(Spin& s, int np, double fx) {
  if constexpr (K >= 1) {
    for (int i = 0; i < np; ++i) s.eu[i] = fx == 0.0 ? 0.0 : fx * s.eu[i];
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < np; ++i) s.ev[c][i] = fx == 0.0 ? 0.0 : fx * s.ev[c][i];
  }
}

// ---- local correlation with first derivatives ------------------------------

// PW92 G(rs) = -2A (1 + alpha1 rs) ln(1 + 1/Q), Q = 2A (beta1 s + beta2 rs +
// beta3 rs s + beta4 rs^2), s = rs^(1/2); G' = -2A alpha1 ln(1 + 1/Q) +
// 2A (1 + alpha1 rs) Q' / (Q (Q + 1)).
inline D1 pw92_g1(double rs, double s, const XcPw92Set& p) {
  const double a2 = 2.0 * p.a;
  const double q = a2 * s * (p.beta1 + s * (p.beta2 + s * (p.beta3 + s * p.beta4)));
  const double dq = a2 * (0.5 * p.beta1 / s + p.beta2 + 1.5 * p.beta3 * s + 2.0 * p.beta4 * rs);
  const double l = std::log1p(1.0 / q), t = 1.0 + p.alpha1 * rs;
  return {-a2 * t * l, -a2 * p.alpha1 * l + a2 * t * dq / (q * (q + 1.0))};
}

// The constants of one VWN parameter set (xc_vwn_term_t).
struct VwnConst {
  double a, b, c, x0, q, kappa, lambda;
};
constexpr VwnConst vwn_const(const XcVwnSet& p) {
  double q = 4.0 * p.c - p.b * p.b;  // sqrt by Newton: constexpr
  double r = q;
  for (int i = 0; i < 60; ++i) r = 0.5 * (r + q / r);
  const double xx0 = p.x0 * p.x0 + p.b * p.x0 + p.c, kappa = -p.b * p.x0 / xx0;
  return {p.a, p.b, p.c, p.x0, r, kappa, (2.0 * p.b + kappa * (2.0 * p.b + 4.0 * p.x0)) / r};
}
constexpr VwnConst kVwnRpaParaC = vwn_const(kVwnRpaPara), kVwnRpaFerroC = vwn_const(kVwnRpaFerro);
constexpr VwnConst kVwn5ParaC = vwn_const(kVwn5Para), kVwn5FerroC = vwn_const(kVwn5Ferro);
constexpr VwnConst kVwn5StiffC = vwn_const(kVwn5Stiff);

// A [ln rs - (1 + kappa) ln X + 2 kappa ln(x - x0) + lambda atan(Q / (2x + b))], x = rs^(1/2),
// X = rs + b x + c, and its rs-derivative (d/dx) / (2x).
inline D1 vwn1(double rs, double x, const VwnConst& p) {
  const double xx = rs + p.b * x + p.c, t = 2.0 * x + p.b;
  const double v = p.a * (std::log(rs) - (1.0 + p.kappa) * std::log(xx) + 2.0 * p.kappa * std::log(x - p.x0) +
                          p.lambda * std::atan(p.q / t));
  const double dx = p.a * (2.0 / x - (1.0 + p.kappa) * t / xx + 2.0 * p.kappa / (x - p.x0) -
                           p.lambda * 2.0 * p.q / (t * t + p.q * p.q));
  return {v, dx / (2.0 * x)};
}

// The spin polarisation: zeta, p = 1 + zeta = 2 ra / rho, m = 1 - zeta = 2 rb / rho.
struct Zeta {
  double zeta, p, m;
};
inline Zeta zeta_of(double ra, double rb, double rho) { return {(ra - rb) / rho, 2.0 * ra / rho, 2.0 * rb / rho}; }

// The spin functions of zeta: v+- = ((1 +- zeta)^2 + 1e-24)^(1/3),
// f~ = v+^2 + v-^2 - 2 and phi = (v+ + v-)/2, each with its zeta-derivative.
struct SpinZ {
  D1 ft, phi;
};
inline SpinZ spin_z(const Zeta& z) {
  const double p = z.p, m = z.m;
  const double vp = std::cbrt(p * p + 1e-24), vm = std::cbrt(m * m + 1e-24);
  return {{vp * vp + vm * vm - 2.0, 1.3333333333333333 * (p / vp - m / vm)},
          {0.5 * (vp + vm), (p / (vp * vp) - m / (vm * vm)) / 3.0}};
}

// eps(rs, zeta) with its partial derivatives.
struct Eps {
  double v, rs, z;
};

// eps0 - (9/8) g f~ (1 - zeta^4) + kSpinF f~ (eps1 - eps0) zeta^4 (PW92, VWN5).
inline Eps stiffness1(const D1& e0, const D1& e1, const D1& g, const D1& ft, double zeta) {
  const double z2 = zeta * zeta, z4 = z2 * z2, dz4 = 4.0 * z2 * zeta;
  return {e0.v - 1.125 * g.v * ft.v * (1.0 - z4) + kSpinF * ft.v * (e1.v - e0.v) * z4,
          e0.d - 1.125 * g.d * ft.v * (1.0 - z4) + kSpinF * ft.v * (e1.d - e0.d) * z4,
          -1.125 * g.v * (ft.d * (1.0 - z4) - ft.v * dz4) + kSpinF * (e1.v - e0.v) * (ft.d * z4 + ft.v * dz4)};
}

// Local eps of form 0 PW92, 1 VWN RPA, 2 VWN5 at rs (s = rs^(1/2)).
template <int Form>
inline Eps lsda_eps1(double rs, double s, double zeta, const D1& ft) {
  if constexpr (Form == 0) {
    return stiffness1(pw92_g1(rs, s, kPw92Para), pw92_g1(rs, s, kPw92Ferro), pw92_g1(rs, s, kPw92Stiff), ft, zeta);
  } else if constexpr (Form == 1) {
    const D1 ep = vwn1(rs, s, kVwnRpaParaC), ef = vwn1(rs, s, kVwnRpaFerroC);
    return {ep.v + kSpinF * ft.v * (ef.v - ep.v), ep.d + kSpinF * ft.v * (ef.d - ep.d), kSpinF * ft.d * (ef.v - ep.v)};
  } else {
    return stiffness1(vwn1(rs, s, kVwn5ParaC), vwn1(rs, s, kVwn5FerroC), vwn1(rs, s, kVwn5StiffC), ft, zeta);
  }
}

// The same at zeta = 0, where f~ = 0 and every form is its paramagnetic part.
template <int Form>
inline D1 lsda_eps1_unpolarized(double rs, double s) {
  if constexpr (Form == 0) return pw92_g1(rs, s, kPw92Para);
  if constexpr (Form == 1) return vwn1(rs, s, kVwnRpaParaC);
  return vwn1(rs, s, kVwn5ParaC);
}

// ---- PBE gradient correction ------------------------------------------------
// H = g3 ln(1 + R), g3 = gamma phi^3, R = B t2 (1 + P) / (1 + P + P^2), P = A t2,
// A = B / (exp(-eps / g3) - 1), t2 = kT2 gg rs^7 / phi^2, B = beta/gamma.
struct PbeH {
  double v, eps, rs, phi, gg;  // H and its partial derivatives
};
inline PbeH pbe_h1(double eps, double rs, double phi, double gg) {
  constexpr double B = kXcPbeBetaOverGamma;
  const double g3 = kXcPbeGamma * (phi * phi * phi);
  const double e = std::exp(-eps / g3), a = B / (e - 1.0);
  const double rs2 = rs * rs, rs3 = rs2 * rs;
  const double t2g = kXcPbeT2 * (rs3 * rs3 * rs) / (phi * phi);  // t2 per unit gg
  const double t2 = t2g * gg;
  const double p = a * t2, n = 1.0 + p, d = 1.0 + p + p * p;
  const double r = B * t2 * n / d, l = std::log(1.0 + r);
  const double h_r = g3 / (1.0 + r);
  const double r_p = B * t2 * (1.0 / d - n * (1.0 + 2.0 * p) / (d * d));
  const double r_t2 = B * n / d + r_p * a, r_a = r_p * t2;
  const double a_eps = a * a * e / (B * g3);
  const double a_phi = -a_eps * 3.0 * eps / phi;
  return {g3 * l, h_r * r_a * a_eps, h_r * r_t2 * 7.0 * t2 / rs,
          3.0 * g3 * l / phi + h_r * (r_a * a_phi - r_t2 * 2.0 * t2 / phi), h_r * r_t2 * t2g};
}

// Correlation energy density with its derivatives in the spin densities and
// the invariants gamma_aa, gamma_ab, gamma_bb.
struct Corr {
  double e, ea, eb, saa, sab, sbb;
};

// rho eps with eps = (v, rs, z) over rho and zeta: d/dra = eps - rs/3 eps_rs +
// eps_z (1 - zeta), d/drb = eps - rs/3 eps_rs - eps_z (1 + zeta).
inline void rho_eps_derivs(const Eps& x, double rho, double rs, const Zeta& z, Corr* c) {
  c->e = rho * x.v;
  const double common = x.v - rs / 3.0 * x.rs;
  c->ea = common + x.z * z.m;
  c->eb = common - x.z * z.p;
}

// ---- correlation, open shell: energies added to e, derivatives added ----

template <int K, int Form>
void lsda_open(Pass& p, double w) {
  for (int i = 0; i < p.np; ++i) {
    const double ra = p.a.u[i], rb = p.b.u[i], rho = ra + rb;
    const double rs = kRsFactor / std::cbrt(rho), s = std::sqrt(rs);
    const Zeta z = zeta_of(ra, rb, rho);
    const Eps x = lsda_eps1<Form>(rs, s, z.zeta, spin_z(z).ft);
    Corr c;
    rho_eps_derivs(x, rho, rs, z, &c);
    p.ec[i] += w * c.e;
    if constexpr (K >= 1) {
      p.a.eu[i] += w * c.ea;
      p.b.eu[i] += w * c.eb;
    }
  }
}

template <int K>
void pbe_open(Pass& p, double w) {
  for (int i = 0; i < p.np; ++i) {
    double gg = 0.0;  // |v_a + v_b|^2
    for (int c = 0; c < 3; ++c) gg += (p.a.v[c][i] + p.b.v[c][i]) * (p.a.v[c][i] + p.b.v[c][i]);
    const double ra = p.a.u[i], rb = p.b.u[i], rho = ra + rb;
    const double rs = kRsFactor / std::cbrt(rho), s = std::sqrt(rs);
    const Zeta zt = zeta_of(ra, rb, rho);
    const SpinZ z = spin_z(zt);
    const Eps x = lsda_eps1<0>(rs, s, zt.zeta, z.ft);
    const PbeH h = pbe_h1(x.v, rs, z.phi.v, gg);
    // rho (eps + w H) with H through eps, rs, phi(zeta) and gg
    const Eps f = {x.v + w * h.v, x.rs + w * (h.eps * x.rs + h.rs), x.z + w * (h.eps * x.z + h.phi * z.phi.d)};
    Corr c;
    rho_eps_derivs(f, rho, rs, zt, &c);
    p.ec[i] += c.e;
    if constexpr (K >= 1) {
      p.a.eu[i] += c.ea;
      p.b.eu[i] += c.eb;
      const double e_gg = rho * w * h.gg;
      for (int q = 0; q < 3; ++q) {
        const double t = e_gg * (2.0 * (p.a.v[q][i] + p.b.v[q][i]));
        p.a.ev[q][i] += t;
        p.b.ev[q][i] += t;
      }
    }
  }
}

// local != 0: the gradient-free terms alone, unweighted.
template <int K>
void lyp_open(Pass& p, double w, int local) {
  for (int i = 0; i < p.np; ++i) {
    if (p.a.u[i] < kXcLypCut || p.b.u[i] < kXcLypCut) continue;
    using J = Jet<2, K>;
    J e0, caa, cbb, cab;
    xc_lyp_parts(jet_var<2, K>(p.a.u[i], 0), jet_var<2, K>(p.b.u[i], 1), &e0, &caa, &cbb, &cab);
    if (local) {
      p.ec[i] += e0.v;
      if constexpr (K >= 1) {
        p.a.eu[i] += e0.d1[0];
        p.b.eu[i] += e0.d1[1];
      }
      continue;
    }
    double saa = 0.0, sab = 0.0, sbb = 0.0;
    for (int c = 0; c < 3; ++c) {
      saa += p.a.v[c][i] * p.a.v[c][i];
      sab += p.a.v[c][i] * p.b.v[c][i];
      sbb += p.b.v[c][i] * p.b.v[c][i];
    }
    // E = e0 + caa gamma_aa + cab gamma_ab + cbb gamma_bb, weight w
    p.ec[i] += w * (e0.v + caa.v * saa + cab.v * sab + cbb.v * sbb);
    if constexpr (K >= 1) {
      for (int s = 0; s < 2; ++s) {
        Spin& sp = s == 0 ? p.a : p.b;
        sp.eu[i] += w * (e0.d1[s] + caa.d1[s] * saa + cab.d1[s] * sab + cbb.d1[s] * sbb);
      }
      for (int c = 0; c < 3; ++c) {
        const double va = p.a.v[c][i], vb = p.b.v[c][i];
        p.a.ev[c][i] += w * (2.0 * caa.v * va + cab.v * vb);
        p.b.ev[c][i] += w * (2.0 * cbb.v * vb + cab.v * va);
      }
    }
  }
}

template <int K>
void correlation_open(const Functional* f, Pass& p) {
  const double w = f->p[2];
  switch (f->correlation) {
    case XC_C_PW92: return lsda_open<K, 0>(p, 1.0);
    case XC_C_VWN_RPA: return lsda_open<K, 1>(p, 1.0);
    case XC_C_VWN5: return lsda_open<K, 2>(p, 1.0);
    case XC_C_PBE: return pbe_open<K>(p, 1.0);
    case XC_C_PW92_PBE: return pbe_open<K>(p, w);
    case XC_C_LYP: return lyp_open<K>(p, 1.0, 0);
    case XC_C_LYP_VWN_RPA:
      lyp_open<K>(p, w, 0);
      return lsda_open<K, 1>(p, 1.0 - w);
    case XC_C_LYP_PW92:
      lyp_open<K>(p, w, 0);
      return lsda_open<K, 0>(p, 1.0 - w);
    case XC_C_LYP_LOCAL: return lyp_open<K>(p, 1.0, 1);
    default: return;
  }
}

// ---- correlation, closed shell (both spins equal to spin a) ----------------
// With rho_a = rho_b the total density R = 2u carries the density
// derivative (de/drho_a = de/dR at zeta = 0), and a dependence on the
// invariants comes back to v_a as (2 e_aa + e_ab) v_a.

template <int K, int Form>
void lsda_closed(Pass& p, double w) {
  for (int i = 0; i < p.np; ++i) {
    const double rho = 2.0 * p.a.u[i], rs = kRsFactor / std::cbrt(rho);
    const D1 eps = lsda_eps1_unpolarized<Form>(rs, std::sqrt(rs));
    p.ec[i] += w * (rho * eps.v);
    if constexpr (K >= 1) p.a.eu[i] += w * (eps.v - rs / 3.0 * eps.d);
  }
}

template <int K>
void pbe_closed(Pass& p, double w) {
  for (int i = 0; i < p.np; ++i) {
    const double gg = 4.0 * sigma_of(p.a, i);  // |2 v_a|^2
    const double rho = 2.0 * p.a.u[i], rs = kRsFactor / std::cbrt(rho);
    const D1 eps = pw92_g1(rs, std::sqrt(rs), kPw92Para);
    const PbeH h = pbe_h1(eps.v, rs, 1.0, gg);
    p.ec[i] += rho * (eps.v + w * h.v);
    if constexpr (K >= 1) {
      const double f_rs = eps.d + w * (h.eps * eps.d + h.rs);
      p.a.eu[i] += eps.v + w * h.v - rs / 3.0 * f_rs;
      const double e_gg = rho * w * h.gg;
      for (int c = 0; c < 3; ++c) p.a.ev[c][i] += e_gg * (4.0 * p.a.v[c][i]);
    }
  }
}

template <int K>
void lyp_closed(Pass& p, double w, int local) {
  for (int i = 0; i < p.np; ++i) {
    if (p.a.u[i] < kXcLypCut) continue;
    using J = Jet<1, K>;
    const J u = jet_var<1, K>(p.a.u[i], 0);
    J e0, caa, cbb, cab;
    xc_lyp_parts(u, u, &e0, &caa, &cbb, &cab);
    // E(u, s) = e(u, u, s, s, s): dE/du = 2 e_ua, dE/ds = caa + cab + cbb = 2 e_aa + e_ab
    if (local) {
      p.ec[i] += e0.v;
      if constexpr (K >= 1) p.a.eu[i] += 0.5 * e0.d1[0];
      continue;
    }
    const double s = sigma_of(p.a, i);
    const J c = caa + cab + cbb;
    p.ec[i] += w * (e0.v + c.v * s);
    if constexpr (K >= 1) {
      p.a.eu[i] += w * (0.5 * (e0.d1[0] + c.d1[0] * s));
      for (int q = 0; q < 3; ++q) p.a.ev[q][i] += w * (c.v * p.a.v[q][i]);
    }
  }
}

template <int K>
void correlation_closed(const Functional* f, Pass& p) {
  const double w = f->p[2];
  switch (f->correlation) {
    case XC_C_PW92: return lsda_closed<K, 0>(p, 1.0);
    case XC_C_VWN_RPA: return lsda_closed<K, 1>(p, 1.0);
    case XC_C_VWN5: return lsda_closed<K, 2>(p, 1.0);
    case XC_C_PBE: return pbe_closed<K>(p, 1.0);
    case XC_C_PW92_PBE: return pbe_closed<K>(p, w);
    case XC_C_LYP: return lyp_closed<K>(p, 1.0, 0);
    case XC_C_LYP_VWN_RPA:
      lyp_closed<K>(p, w, 0);
      return lsda_closed<K, 1>(p, 1.0 - w);
    case XC_C_LYP_PW92:
      lyp_closed<K>(p, w, 0);
      return lsda_closed<K, 0>(p, 1.0 - w);
    case XC_C_LYP_LOCAL: return lyp_closed<K>(p, 1.0, 1);
    default: return;
  }
}

// First derivatives in the caller's variables: d/drho = e_u g' + sum_c e_vc
// g'' G_c, d/dG_c = e_vc g' (the floor is the identity for most points).
void chain_spin(const Spin& s, const double* rho, int ld, int np, double* d1, int ldo) {
  for (int i = 0; i < np; ++i) {
    double r = s.eu[i] * s.g1[i];
    if (s.g2[i] != 0.0)
      for (int c = 0; c < 3; ++c) r += s.ev[c][i] * (s.g2[i] * rho[(c + 1) * ld + i]);
    d1[i] = r;
  }
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < np; ++i) d1[(c + 1) * ldo + i] = s.ev[c][i] * s.g1[i];
}

template <int K>
void batch_pass(const Functional* f, Pass& p, const double* rho_a, const double* rho_b, int ld, int closed,
                double cut, const XcBatchOut* out, int i0) {
  const int np = p.np;
  floor_spin(p.a, rho_a, ld, np, cut);
  if (!closed) floor_spin(p.b, rho_b, ld, np, cut);
  std::fill(p.ex, p.ex + np, 0.0);
  std::fill(p.ec, p.ec + np, 0.0);

  exchange<K>(f->exchange, f->p, p.a, np, p.ex);
  if (closed) {
    for (int i = 0; i < np; ++i) p.ex[i] += p.ex[i];  // the beta spin's equal share
  } else {
    exchange<K>(f->exchange, f->p, p.b, np, p.ex);
  }
  const double fx = f->dft_exchange;
  if (fx != 1.0) {
    for (int i = 0; i < np; ++i) p.ex[i] = fx == 0.0 ? 0.0 : p.ex[i] * fx;
    scale_exchange<K>(p.a, np, fx);
    if (!closed) scale_exchange<K>(p.b, np, fx);
  }

  if (closed)
    correlation_closed<K>(f, p);
  else
    correlation_open<K>(f, p);

  std::copy(p.ex, p.ex + np, out->ex + i0);
  std::copy(p.ec, p.ec + np, out->ec + i0);
  if constexpr (K >= 1) {
    chain_spin(p.a, rho_a, ld, np, out->d1a + i0, ld);
    if (!closed)
      chain_spin(p.b, rho_b, ld, np, out->d1b + i0, ld);
    else if (out->d1b != nullptr)
      for (int c = 0; c < 4; ++c) std::copy(out->d1a + c * ld + i0, out->d1a + c * ld + i0 + np, out->d1b + c * ld + i0);
  }
}

// Orders 2 and 3: the point evaluator at each point, gathered and scattered.
void batch_points(const Functional* f, int n, int ld, const double* rho_a, const double* rho_b, int closed,
                  double cut, int k, const XcBatchOut* out) {
  double ra[4], rb[4];
  double d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10], d3aaa[20], d3aab[40], d3abb[40], d3bbb[20];
  const auto put = [&](double* dst, const double* src, int count, int i) {
    if (dst != nullptr)
      for (int c = 0; c < count; ++c) dst[c * ld + i] = src[c];
  };
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) {
      ra[c] = rho_a[c * ld + i];
      rb[c] = closed ? ra[c] : rho_b[c * ld + i];
    }
    xc_functional(f, ra, rb, out->ex + i, out->ec + i, d1a, cut, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb,
                  k);
    put(out->d1a, d1a, 4, i);
    put(out->d1b, d1b, 4, i);
    put(out->d2aa, d2aa, 10, i);
    put(out->d2ab, d2ab, 16, i);
    put(out->d2bb, d2bb, 10, i);
    if (k >= 3) {
      put(out->d3aaa, d3aaa, 20, i);
      put(out->d3aab, d3aab, 40, i);
      put(out->d3abb, d3abb, 40, i);
      put(out->d3bbb, d3bbb, 20, i);
    }
  }
}

}  // namespace

void xc_functional_batch(const Functional* f, int n, int ld, const double* rho_a, const double* rho_b, int closed,
                         double density_cut, int deriv_order, const XcBatchOut* out) {
  if (deriv_order >= 2) {
    batch_points(f, n, ld, rho_a, rho_b, closed, density_cut, deriv_order, out);
    return;
  }
  Pass pass;
  for (int i0 = 0; i0 < n; i0 += kPass) {
    pass.np = std::min(kPass, n - i0);
    const double* pb = closed ? nullptr : rho_b + i0;
    if (deriv_order >= 1)
      batch_pass<1>(f, pass, rho_a + i0, pb, ld, closed, density_cut, out, i0);
    else
      batch_pass<0>(f, pass, rho_a + i0, pb, ld, closed, density_cut, out, i0);
  }
}
