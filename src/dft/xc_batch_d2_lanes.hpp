// Second derivatives of the PBE functional over a batch, one vector of
// points at a time: the same energy expressions as the point evaluator
// (xc_forms.hpp), differentiated by second-order numbers whose parts are
// vectors of points, the derivatives in (rho, sigma) of each spin's exchange
// and in (rho_a, rho_b, |grad rho|^2) of the correlation carried to the
// gradient components by their closed forms. The few points where the
// density floor acts take the point evaluator.
//
// Included once per instruction set, inside the file's target region, after
// xc_forms.hpp and the lane header, by a file that has named its lane type V
// in its anonymous namespace; every function here is local to that file and
// compiled for its target (d2_batch is its entry).
#pragma once

#include <algorithm>

#include "dft/functional.hpp"
#include "dft/xc.hpp"

namespace {

using L = XcLanes<V>;
constexpr int kW = L::width;

inline V splat(double x) { return V{} + x; }

// A value with its first and second derivatives in N variables, each part a
// vector of points; the Hessian stored in full and symmetric. The rules are
// those of the point evaluator's jets (xc_jet.hpp), term for term.
template <int N>
struct Sd {
  V v;
  V d[N];
  V h[N * N];
};

template <int N>
inline Sd<N> sd_var(V x, int i) {
  Sd<N> r;
  r.v = x;
  for (int j = 0; j < N; ++j) r.d[j] = splat(i == j ? 1.0 : 0.0);
  for (int j = 0; j < N * N; ++j) r.h[j] = splat(0.0);
  return r;
}

// f(a) with f, f', f'' at a.v.
template <int N>
inline Sd<N> sd_apply(const Sd<N>& a, V f0, V f1, V f2) {
  Sd<N> r;
  r.v = f0;
  for (int i = 0; i < N; ++i) r.d[i] = f1 * a.d[i];
  for (int i = 0; i < N; ++i)
    for (int j = i; j < N; ++j) r.h[i * N + j] = r.h[j * N + i] = f1 * a.h[i * N + j] + f2 * a.d[i] * a.d[j];
  return r;
}

template <int N>
inline Sd<N> operator+(const Sd<N>& a, const Sd<N>& b) {
  Sd<N> r;
  r.v = a.v + b.v;
  for (int i = 0; i < N; ++i) r.d[i] = a.d[i] + b.d[i];
  for (int i = 0; i < N * N; ++i) r.h[i] = a.h[i] + b.h[i];
  return r;
}
template <int N>
inline Sd<N> operator-(const Sd<N>& a, const Sd<N>& b) {
  Sd<N> r;
  r.v = a.v - b.v;
  for (int i = 0; i < N; ++i) r.d[i] = a.d[i] - b.d[i];
  for (int i = 0; i < N * N; ++i) r.h[i] = a.h[i] - b.h[i];
  return r;
}
template <int N>
inline Sd<N> operator-(const Sd<N>& a) {
  Sd<N> r;
  r.v = -a.v;
  for (int i = 0; i < N; ++i) r.d[i] = -a.d[i];
  for (int i = 0; i < N * N; ++i) r.h[i] = -a.h[i];
  return r;
}
template <int N>
inline Sd<N> operator*(double c, const Sd<N>& a) {
  Sd<N> r;
  r.v = c * a.v;
  for (int i = 0; i < N; ++i) r.d[i] = c * a.d[i];
  for (int i = 0; i < N * N; ++i) r.h[i] = c * a.h[i];
  return r;
}
template <int N>
inline Sd<N> operator*(const Sd<N>& a, double c) {
  return c * a;
}
template <int N>
inline Sd<N> operator+(double c, const Sd<N>& a) {
  Sd<N> r = a;
  r.v = c + a.v;
  return r;
}
template <int N>
inline Sd<N> operator+(const Sd<N>& a, double c) {
  Sd<N> r = a;
  r.v = a.v + c;
  return r;
}
template <int N>
inline Sd<N> operator-(double c, const Sd<N>& a) {
  Sd<N> r = -a;
  r.v = c - a.v;
  return r;
}
template <int N>
inline Sd<N> operator-(const Sd<N>& a, double c) {
  Sd<N> r = a;
  r.v = a.v - c;
  return r;
}
template <int N>
inline Sd<N> operator*(const Sd<N>& a, const Sd<N>& b) {
  Sd<N> r;
  r.v = a.v * b.v;
  for (int i = 0; i < N; ++i) r.d[i] = a.v * b.d[i] + a.d[i] * b.v;
  for (int i = 0; i < N; ++i)
    for (int j = i; j < N; ++j)
      r.h[i * N + j] = r.h[j * N + i] =
          a.v * b.h[i * N + j] + a.d[i] * b.d[j] + a.d[j] * b.d[i] + a.h[i * N + j] * b.v;
  return r;
}
template <int N>
inline Sd<N> sd_recip(const Sd<N>& a) {
  const V q = 1.0 / a.v;
  return sd_apply(a, q, -q * q, 2.0 * q * q * q);
}
template <int N>
inline Sd<N> operator/(const Sd<N>& a, const Sd<N>& b) {
  return a * sd_recip(b);
}
template <int N>
inline Sd<N> operator/(const Sd<N>& a, double c) {
  return (1.0 / c) * a;
}
template <int N>
inline Sd<N> operator/(double c, const Sd<N>& b) {
  return c * sd_recip(b);
}
// a^p, a.v > 0: the cube roots the expressions take from the vector cube
// root, other powers as exp(p ln a).
template <int N>
inline Sd<N> pow(const Sd<N>& a, double p) {
  const V x = a.v;
  V f0;
  if (p == kXcThird)
    f0 = L::cbrt(x);
  else if (p == -kXcThird)
    f0 = 1.0 / L::cbrt(x);
  else
    f0 = L::exp(p * L::log(x));
  const V f1 = p * f0 / x, f2 = (p - 1.0) * f1 / x;
  return sd_apply(a, f0, f1, f2);
}
template <int N>
inline Sd<N> exp(const Sd<N>& a) {
  const V e = L::exp(a.v);
  return sd_apply(a, e, e, e);
}
template <int N>
inline Sd<N> log(const Sd<N>& a) {
  const V q = 1.0 / a.v;
  return sd_apply(a, L::log(a.v), q, -q * q);
}
template <int N>
inline Sd<N> log1p(const Sd<N>& a) {
  const V q = 1.0 / (1.0 + a.v);
  return sd_apply(a, L::log1p(a.v), q, -q * q);
}
template <int N>
inline Sd<N> sqrt(const Sd<N>& a) {
  const V s = L::sqrt(a.v), q = 1.0 / a.v;
  return sd_apply(a, s, 0.5 * s * q, -0.25 * s * q * q);
}

// A vector's points' blocks in the layout of dft/xc.hpp, one vector per
// element.
struct Blocks {
  V ex, ec, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
};

// One spin's floored density u and gradient g (one vector of points).
struct Spin {
  V u, g[3];
};

// Exchange of one spin: energy (zero below the exchange cut-off, as the point
// evaluator), first and second derivatives assigned to d1, d2 through
// sigma = g.g: d/dg_i = 2 g_i e_s, d2/dg_i dg_j = 4 g_i g_j e_ss + 2 delta_ij e_s.
inline V exchange_pbe(const Spin& s, V* d1, V* d2) {
  const V sigma = s.g[0] * s.g[0] + s.g[1] * s.g[1] + s.g[2] * s.g[2];
  const auto keep = s.u >= kXcExchangeCut;
  const V u = L::where(keep, s.u, splat(1.0));
  const Sd<2> f = xc_form_pbe_x(sd_var<2>(u, 0), sd_var<2>(sigma, 1));
  const V zero = splat(0.0);
  V t[3];  // d sigma / d g_i
  for (int i = 0; i < 3; ++i) t[i] = 2.0 * s.g[i];
  d1[0] = L::where(keep, f.d[0], zero);
  for (int i = 0; i < 3; ++i) d1[1 + i] = L::where(keep, f.d[1] * t[i], zero);
  d2[0] = L::where(keep, f.h[0], zero);
  for (int i = 0; i < 3; ++i) d2[1 + i] = L::where(keep, f.h[1] * t[i], zero);
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      V x = t[i] * (f.h[3] * t[j]);
      if (i == j) x = x + 2.0 * f.d[1];
      d2[4 + xc_pair_index(i, j)] = L::where(keep, x, zero);
    }
  return L::where(keep, f.v, zero);
}

// PBE correlation (weight w on the gradient correction) added to the blocks:
// variables ra, rb, G = |ga + gb|^2, dG/dga_i = dG/dgb_i = 2 (ga_i + gb_i),
// d2G/dga_i dgx_j = 2 delta_ij for either spin x.
inline V correlation_pbe(const Spin& a, const Spin& b, double w, Blocks* o) {
  V s[3];
  for (int i = 0; i < 3; ++i) s[i] = a.g[i] + b.g[i];
  const V gg = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  const Sd<3> f = xc_form_pbe_c(sd_var<3>(a.u, 0), sd_var<3>(b.u, 1), sd_var<3>(gg, 2), w);
  V t[3];
  for (int i = 0; i < 3; ++i) t[i] = 2.0 * s[i];
  const V fa = f.d[0], fb = f.d[1], fg = f.d[2];
  const V faa = f.h[0], fab = f.h[1], fag = f.h[2], fbb = f.h[4], fbg = f.h[5], fgg = f.h[8];
  o->d1a[0] += fa;
  o->d1b[0] += fb;
  for (int i = 0; i < 3; ++i) {
    o->d1a[1 + i] += fg * t[i];
    o->d1b[1 + i] += fg * t[i];
  }
  o->d2aa[0] += faa;
  o->d2bb[0] += fbb;
  o->d2ab[0] += fab;
  for (int i = 0; i < 3; ++i) {
    o->d2aa[1 + i] += fag * t[i];
    o->d2bb[1 + i] += fbg * t[i];
    o->d2ab[1 + i] += fag * t[i];  // ra with gb_i
    o->d2ab[4 + i] += fbg * t[i];  // ga_i with rb
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      V x = t[i] * (fgg * t[j]);
      if (i == j) x = x + 2.0 * fg;
      if (i <= j) {
        o->d2aa[4 + xc_pair_index(i, j)] += x;
        o->d2bb[4 + xc_pair_index(i, j)] += x;
      }
      o->d2ab[7 + i + 3 * j] += x;
    }
  return f.v;
}

// Floors one spin of points [i0, i0 + cnt) into lanes (the lanes past cnt get
// u = 1, g = 0) and keeps the floor's derivatives per point.
void floor_spin(const double* rho, int ld, int i0, int cnt, double cut, Spin* s, double (*guard)[4]) {
  alignas(64) double u[kW], g[3][kW];
  for (int l = 0; l < kW; ++l) {
    if (l < cnt) {
      u[l] = xc_density_guard(rho[i0 + l], cut, guard[l]);
      for (int c = 0; c < 3; ++c) g[c][l] = guard[l][0] * rho[(c + 1) * ld + i0 + l];
    } else {
      u[l] = 1.0;
      for (int c = 0; c < 3; ++c) g[c][l] = 0.0;
    }
  }
  s->u = L::load(u);
  for (int c = 0; c < 3; ++c) s->g[c] = L::load(g[c]);
}

inline bool floor_is_identity(const double* g) { return g[0] == 1.0 && g[1] == 0.0 && g[2] == 0.0 && g[3] == 0.0; }

// Multiplies by fx as the point evaluator scales the exchange (0 stays 0).
inline V scale_fx(V x, double fx) { return fx == 0.0 ? splat(0.0) : x * fx; }

// Order 2 of PBE over the batch (xc_functional_batch's blocks); returns 0
// and does nothing for another functional.
int d2_batch(const Functional* f, int n, int ld, const double* rho_a, const double* rho_b, int closed, double cut,
             const XcBatchOut* out) {
  const bool pbe_c = f->correlation == XC_C_PBE || f->correlation == XC_C_PW92_PBE;
  if (f->exchange != XC_X_PBE || !pbe_c) return 0;
  const double w = f->correlation == XC_C_PBE ? 1.0 : f->p[2];
  const double fx = f->dft_exchange;
  const double* rb_in = closed ? rho_a : rho_b;
  for (int i0 = 0; i0 < n; i0 += kW) {
    const int cnt = std::min(kW, n - i0);
    double guard_a[kW][4], guard_b[kW][4];
    Spin a, b;
    floor_spin(rho_a, ld, i0, cnt, cut, &a, guard_a);
    if (closed) {
      b = a;
      std::copy(&guard_a[0][0], &guard_a[0][0] + 4 * kW, &guard_b[0][0]);
    } else {
      floor_spin(rho_b, ld, i0, cnt, cut, &b, guard_b);
    }
    Blocks o;
    for (V& x : o.d2ab) x = splat(0.0);
    V e = exchange_pbe(a, o.d1a, o.d2aa);
    if (closed) {
      std::copy(o.d1a, o.d1a + 4, o.d1b);
      std::copy(o.d2aa, o.d2aa + 10, o.d2bb);
      e = e + e;
    } else {
      e = e + exchange_pbe(b, o.d1b, o.d2bb);
    }
    if (fx != 1.0) {
      e = scale_fx(e, fx);
      for (int c = 0; c < 4; ++c) {
        o.d1a[c] = scale_fx(o.d1a[c], fx);
        o.d1b[c] = scale_fx(o.d1b[c], fx);
      }
      for (int c = 0; c < 10; ++c) {
        o.d2aa[c] = scale_fx(o.d2aa[c], fx);
        o.d2bb[c] = scale_fx(o.d2bb[c], fx);
      }
    }
    o.ex = e;
    o.ec = correlation_pbe(a, b, w, &o);

    // Out to the caller's rows.
    alignas(64) double buf[kW];
    const auto put = [&](double* dst, const V* src, int count) {
      if (dst == nullptr) return;
      for (int c = 0; c < count; ++c) {
        L::store(buf, src[c]);
        std::copy(buf, buf + cnt, dst + c * ld + i0);
      }
    };
    put(out->ex, &o.ex, 1);
    put(out->ec, &o.ec, 1);
    put(out->d1a, o.d1a, 4);
    put(out->d1b, o.d1b, 4);
    put(out->d2aa, o.d2aa, 10);
    put(out->d2ab, o.d2ab, 16);
    put(out->d2bb, o.d2bb, 10);
    // Where the floor acts the second derivatives in the raw variables are
    // differences of large terms: those points take the point evaluator.
    for (int l = 0; l < cnt; ++l) {
      if (floor_is_identity(guard_a[l]) && floor_is_identity(guard_b[l])) continue;
      const int i = i0 + l;
      double ra[4], rb[4], ex, ec, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
      for (int c = 0; c < 4; ++c) {
        ra[c] = rho_a[c * ld + i];
        rb[c] = rb_in[c * ld + i];
      }
      xc_functional(f, ra, rb, &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, nullptr, nullptr, nullptr, nullptr, 2);
      const auto one = [&](double* dst, const double* src, int count) {
        if (dst != nullptr)
          for (int c = 0; c < count; ++c) dst[c * ld + i] = src[c];
      };
      one(out->ex, &ex, 1);
      one(out->ec, &ec, 1);
      one(out->d1a, d1a, 4);
      one(out->d1b, d1b, 4);
      one(out->d2aa, d2aa, 10);
      one(out->d2ab, d2ab, 16);
      one(out->d2bb, d2bb, 10);
    }
  }
  return 1;
}

}  // namespace
