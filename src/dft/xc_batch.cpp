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

// ---- exchange of one spin: energies added to e, derivatives assigned ----

template <int K>
void slater(Spin& s, int np, double* e) {
  for (int i = 0; i < np; ++i) {
    const double rho = s.u[i], r13 = std::pow(rho, kXcThird);
    e[i] += -kXcCx * r13 * rho;
    if constexpr (K >= 1) {
      s.eu[i] = -1.2407009817988 * r13;  // 4/3 of -C_x rho^(1/3)
      s.ev[0][i] = s.ev[1][i] = s.ev[2][i] = 0.0;
    }
  }
}

template <int K, class Form>
void gradient_exchange(Spin& s, int np, double* e, Form form) {
  for (int i = 0; i < np; ++i) {
    double value = 0.0, de_du = 0.0, de_ds = 0.0;
    if (s.u[i] >= kXcExchangeCut) {
      const Jet<2, K> x = form(jet_var<2, K>(s.u[i], 0), jet_var<2, K>(sigma_of(s, i), 1));
      value = x.v;
      if constexpr (K >= 1) {
        de_du = x.d1[0];
        de_ds = x.d1[1];
      }
    }
    e[i] += value;
    if constexpr (K >= 1) {
      s.eu[i] = de_du;
      for (int c = 0; c < 3; ++c) s.ev[c][i] = de_ds * (2.0 * s.v[c][i]);
    }
  }
}

template <int K>
void exchange(int type, const double* p, Spin& s, int np, double* e) {
  switch (type) {
    case XC_X_SLATER: return slater<K>(s, np, e);
    case XC_X_PBE:
      return gradient_exchange<K>(s, np, e, [](const auto& r, const auto& g) { return xc_form_pbe_x(r, g); });
    case XC_X_B88: {
      const double beta = xc_param(p, 0, 0.0042), gamma = xc_param(p, 1, 0.0042);
      return gradient_exchange<K>(s, np, e,
                                  [=](const auto& r, const auto& g) { return xc_form_b88_x(r, g, beta, gamma); });
    }
    case XC_X_MPBE:
      return gradient_exchange<K>(s, np, e, [](const auto& r, const auto& g) { return xc_form_mpbe_x(r, g); });
    case XC_X_BPBE: {
      const double beta = xc_param(p, 0, 0.000741), gamma = xc_param(p, 1, 0.00449276922095889);
      return gradient_exchange<K>(s, np, e,
                                  [=](const auto& r, const auto& g) { return xc_form_bpbe_x(r, g, beta, gamma); });
    }
    case XC_X_OPTX:
      return gradient_exchange<K>(s, np, e, [](const auto& r, const auto& g) { return xc_form_optx(r, g); });
    case XC_X_B88_A: {
      const double beta = xc_param(p, 0, 0.0042);
      return gradient_exchange<K>(s, np, e, [=](const auto& r, const auto& g) { return xc_form_b88_a_x(r, g, beta); });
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

// ---- correlation, open shell: energies added to e, derivatives added ----

// Local forms: eps of the spin-polarised LSDA form (0 PW92, 1 VWN RPA, 2 VWN5), weight w.
template <int K, int Form>
void lsda_open(Pass& p, double w) {
  for (int i = 0; i < p.np; ++i) {
    const Jet<2, K> ra = jet_var<2, K>(p.a.u[i], 0), rb = jet_var<2, K>(p.b.u[i], 1);
    const Jet<2, K> rho = ra + rb;
    const Jet<2, K> rs = kRsFactor * pow(rho, -0.3333333333333333);
    const Jet<2, K> zeta = (ra - rb) / rho;
    const Jet<2, K> e = w * (rho * xc_lsda_eps(rs, zeta, Form));
    p.ec[i] += e.v;
    if constexpr (K >= 1) {
      p.a.eu[i] += e.d1[0];
      p.b.eu[i] += e.d1[1];
    }
  }
}

template <int K>
void pbe_open(Pass& p, double w) {
  for (int i = 0; i < p.np; ++i) {
    double gg = 0.0;  // |v_a + v_b|^2
    for (int c = 0; c < 3; ++c) gg += (p.a.v[c][i] + p.b.v[c][i]) * (p.a.v[c][i] + p.b.v[c][i]);
    const Jet<3, K> e =
        xc_form_pbe_c(jet_var<3, K>(p.a.u[i], 0), jet_var<3, K>(p.b.u[i], 1), jet_var<3, K>(gg, 2), w);
    p.ec[i] += e.v;
    if constexpr (K >= 1) {
      p.a.eu[i] += e.d1[0];
      p.b.eu[i] += e.d1[1];
      for (int c = 0; c < 3; ++c) {
        const double t = e.d1[2] * (2.0 * (p.a.v[c][i] + p.b.v[c][i]));
        p.a.ev[c][i] += t;
        p.b.ev[c][i] += t;
      }
    }
  }
}

// local != 0: the gradient-free terms alone, unweighted.
template <int K>
void lyp_open(Pass& p, double w, int local) {
  for (int i = 0; i < p.np; ++i) {
    if (p.a.u[i] < kXcLypCut || p.b.u[i] < kXcLypCut) continue;
    using J = Jet<5, K>;
    J e0, caa, cbb, cab;
    xc_lyp_parts(jet_var<5, K>(p.a.u[i], 0), jet_var<5, K>(p.b.u[i], 1), &e0, &caa, &cbb, &cab);
    double saa = 0.0, sab = 0.0, sbb = 0.0;
    for (int c = 0; c < 3; ++c) {
      saa += p.a.v[c][i] * p.a.v[c][i];
      sab += p.a.v[c][i] * p.b.v[c][i];
      sbb += p.b.v[c][i] * p.b.v[c][i];
    }
    const J e = local ? e0 : w * (e0 + caa * jet_var<5, K>(saa, 2) + cab * jet_var<5, K>(sab, 3) +
                                  cbb * jet_var<5, K>(sbb, 4));
    p.ec[i] += e.v;
    if constexpr (K >= 1) {
      p.a.eu[i] += e.d1[0];
      p.b.eu[i] += e.d1[1];
      if (!local)
        for (int c = 0; c < 3; ++c) {
          p.a.ev[c][i] += 2.0 * e.d1[2] * p.a.v[c][i] + e.d1[3] * p.b.v[c][i];
          p.b.ev[c][i] += 2.0 * e.d1[4] * p.b.v[c][i] + e.d1[3] * p.a.v[c][i];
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
    const Jet<1, K> rho = jet_var<1, K>(2.0 * p.a.u[i], 0);
    const Jet<1, K> rs = kRsFactor * pow(rho, -0.3333333333333333);
    Jet<1, K> eps;
    if constexpr (Form == 0)
      eps = xc_pw92_g_t(rs, kPw92Para);
    else if constexpr (Form == 1)
      eps = xc_vwn_term_t(rs, kVwnRpaPara);
    else
      eps = xc_vwn_term_t(rs, kVwn5Para);
    const Jet<1, K> e = w * (rho * eps);
    p.ec[i] += e.v;
    if constexpr (K >= 1) p.a.eu[i] += e.d1[0];
  }
}

template <int K>
void pbe_closed(Pass& p, double w) {
  for (int i = 0; i < p.np; ++i) {
    const double gg = 4.0 * sigma_of(p.a, i);  // |2 v_a|^2
    const Jet<2, K> e = xc_form_pbe_c_unpolarized(jet_var<2, K>(2.0 * p.a.u[i], 0), jet_var<2, K>(gg, 1), w);
    p.ec[i] += e.v;
    if constexpr (K >= 1) {
      p.a.eu[i] += e.d1[0];
      for (int c = 0; c < 3; ++c) p.a.ev[c][i] += e.d1[1] * (4.0 * p.a.v[c][i]);
    }
  }
}

template <int K>
void lyp_closed(Pass& p, double w, int local) {
  for (int i = 0; i < p.np; ++i) {
    if (p.a.u[i] < kXcLypCut) continue;
    using J = Jet<2, K>;
    const J u = jet_var<2, K>(p.a.u[i], 0);
    J e0, caa, cbb, cab;
    xc_lyp_parts(u, u, &e0, &caa, &cbb, &cab);
    // E(u, s) = e(u, u, s, s, s): dE/du = 2 e_ua, dE/ds = 2 e_aa + e_ab
    const J e = local ? e0 : w * (e0 + (caa + cab + cbb) * jet_var<2, K>(sigma_of(p.a, i), 1));
    p.ec[i] += e.v;
    if constexpr (K >= 1) {
      p.a.eu[i] += 0.5 * e.d1[0];
      if (!local)
        for (int c = 0; c < 3; ++c) p.a.ev[c][i] += e.d1[1] * p.a.v[c][i];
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
