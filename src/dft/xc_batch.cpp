// The exchange-correlation evaluator over a batch of points. Orders 0 and 1
// run part by part over passes of up to kXcPass points: the density floor,
// the exchange of each spin, the correlation (xc_batch_kernels.hpp, on one
// point at a time, on 4 points per vector where the processor has 256-bit
// vectors or on 8 where it has 512-bit ones), the chain rule back through
// the floor. A closed shell evaluates
// one spin and the equal-spin forms of the correlation. Order 2 of PBE runs
// on vectors of points where the processor has them (xc_batch_d2_avx512.cpp,
// xc_batch_d2_avx2.cpp); the other orders 2 and 3 call the point evaluator.
#include <algorithm>
#include <cmath>

#include "dft/xc.hpp"
#include "dft/xc_batch_kernels.hpp"

// One point at a time.
template <>
struct XcLanes<double> {
  static constexpr int width = 1;
  static double load(const double* p) { return *p; }
  static void store(double* p, double x) { *p = x; }
  static double where(bool m, double a, double b) { return m ? a : b; }
  static double cbrt(double x) { return std::cbrt(x); }
  static double log(double x) { return std::log(x); }
  static double log1p(double x) { return std::log1p(x); }
  static double exp(double x) { return std::exp(x); }
  static double atan(double x) { return std::atan(x); }
  static double sqrt(double x) { return std::sqrt(x); }
};

// The functional part of a pass on 8 points per vector (xc_batch_avx512.cpp)
// and on 4 (xc_batch_avx2.cpp).
void xc_batch_functional_avx512(const Functional* f, XcPass* p, int closed, int k);
void xc_batch_functional_avx2(const Functional* f, XcPass* p, int closed, int k);
// Order 2 of the PBE functional on 8 points per vector (xc_batch_d2_avx512.cpp)
// and on 4 (xc_batch_d2_avx2.cpp); each returns 0 and does nothing for another
// functional.
int xc_batch_d2_avx512(const Functional* f, int n, int ld, const double* rho_a, const double* rho_b, int closed,
                       double cut, const XcBatchOut* out);
int xc_batch_d2_avx2(const Functional* f, int n, int ld, const double* rho_a, const double* rho_b, int closed,
                     double cut, const XcBatchOut* out);

namespace {

using xc_batch::functional_pass;

void functional_generic(const Functional* f, XcPass* p, int closed, int k) {
  if (k >= 1)
    functional_pass<double, 1>(f, *p, closed);
  else
    functional_pass<double, 0>(f, *p, closed);
}

// The vector forms of one level: the functional part of a pass, and order 2
// of PBE (null where that runs point by point).
struct BatchFns {
  void (*functional)(const Functional*, XcPass*, int, int);
  int (*d2)(const Functional*, int, int, const double*, const double*, int, double, const XcBatchOut*);
};

int xc_top_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx2")) return 1;
#endif
  return 0;
}

BatchFns fns_at(int level) {
#if defined(__x86_64__)
  if (level >= 2) return {xc_batch_functional_avx512, xc_batch_d2_avx512};
  if (level == 1) return {xc_batch_functional_avx2, xc_batch_d2_avx2};
#endif
  return {functional_generic, nullptr};
}

BatchFns& batch_fns() {
  static BatchFns fns = fns_at(xc_top_level());
  return fns;
}

// The floored density and gradient of one spin; the lanes past np get u = 1,
// v = 0 so that whole vectors can be evaluated.
void floor_spin(XcSpin& s, const double* rho, int ld, int np, double cut) {
  for (int i = 0; i < np; ++i) {
    double g[4];
    s.u[i] = xc_density_guard(rho[i], cut, g);
    s.g1[i] = g[0];
    s.g2[i] = g[1];
  }
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < np; ++i) s.v[c][i] = s.g1[i] * rho[(c + 1) * ld + i];
  const int end = (np + 7) / 8 * 8;
  for (int i = np; i < end; ++i) {
    s.u[i] = 1.0;
    s.v[0][i] = s.v[1][i] = s.v[2][i] = 0.0;
  }
}

// First derivatives in the caller's variables: d/drho = e_u g' + sum_c e_vc
// g'' G_c, d/dG_c = e_vc g' (the floor is the identity for most points).
void chain_spin(const XcSpin& s, const double* rho, int ld, int np, double* d1, int ldo) {
  for (int i = 0; i < np; ++i) {
    double r = s.eu[i] * s.g1[i];
    if (s.g2[i] != 0.0)
      for (int c = 0; c < 3; ++c) r += s.ev[c][i] * (s.g2[i] * rho[(c + 1) * ld + i]);
    d1[i] = r;
  }
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < np; ++i) d1[(c + 1) * ldo + i] = s.ev[c][i] * s.g1[i];
}

void batch_pass(const Functional* f, XcPass& p, const double* rho_a, const double* rho_b, int ld, int closed,
                double cut, int k, const XcBatchOut* out, int i0) {
  const int np = p.np;
  floor_spin(p.a, rho_a, ld, np, cut);
  if (!closed) floor_spin(p.b, rho_b, ld, np, cut);
  batch_fns().functional(f, &p, closed, k);
  std::copy(p.ex, p.ex + np, out->ex + i0);
  std::copy(p.ec, p.ec + np, out->ec + i0);
  if (k >= 1) {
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
  const auto d2 = batch_fns().d2;
  if (deriv_order == 2 && d2 != nullptr && d2(f, n, ld, rho_a, rho_b, closed, density_cut, out)) return;
  if (deriv_order >= 2) {
    batch_points(f, n, ld, rho_a, rho_b, closed, density_cut, deriv_order, out);
    return;
  }
  XcPass pass;
  for (int i0 = 0; i0 < n; i0 += kXcPass) {
    pass.np = std::min(kXcPass, n - i0);
    const double* pb = closed ? nullptr : rho_b + i0;
    batch_pass(f, pass, rho_a + i0, pb, ld, closed, density_cut, deriv_order, out, i0);
  }
}

int xc_batch_set_isa(int level) {
  const int top = xc_top_level();
  const int use = level < 0 || level > top ? top : level;
  batch_fns() = fns_at(use);
  return use;
}
