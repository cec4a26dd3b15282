// Helpers of the kernel tests: small basis records, reference evaluation of
// basis functions in space, Gauss-Hermite quadrature, and Hermite expansions
// of single function products written straight into pair records (the
// reference stands on herm_etab and the solid-harmonic rows only).
#pragma once

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "moldata/basis.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/herm.hpp"
#include "integrals/engine/herm_deriv.hpp"
#include "integrals/engine/herm_pair.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/engine/sph.hpp"

namespace kt {

inline constexpr double kPi = std::numbers::pi;

// Sum over the n records of a list of buffer 1 . buffer 2 (one vector of the
// record's degree each): the contraction of a density with a potential.
inline double buffer_dot(const PrimitiveRecord* list, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) {
    const int N = herm_count(list[k].degree);
    for (int t = 0; t < N; ++t) s += list[k].buffer1[t] * list[k].buffer2[t];
  }
  return s;
}

// The values of f() with *x moved by +h and by -h, for central differences
// (f+ - f-) / (2h); *x is stepped x + h, x - h, x, so that later coordinates
// see it exactly as every difference loop of these tests leaves it.
template <class F>
auto plus_minus(double* x, double h, F f) {
  *x += h;
  auto p = f();
  *x -= 2 * h;
  auto m = f();
  *x += h;
  return std::pair{std::move(p), std::move(m)};
}

struct Shell {
  int l;
  std::vector<double> exps, coefs;  // coefficients of unnormalised primitives
};

// An element record (arena) built by the library's own builder, so that
// exponents are merged and sorted and l_low/l_high are set as in a run.
inline AtomBasis* make_basis(const std::vector<Shell>& shells) {
  std::vector<ShellRecord> recs(shells.size());
  for (size_t s = 0; s < shells.size(); ++s) {
    ShellRecord& r = recs[s];
    std::memset(&r, 0, sizeof r);
    r.l = shells[s].l;
    r.nprim = static_cast<int>(shells[s].exps.size());
    for (int p = 0; p < r.nprim; ++p) {
      r.exps[p] = shells[s].exps[p];
      r.c1[p] = shells[s].coefs[p];
    }
  }
  return bas_build_element(recs.data(), static_cast<int>(recs.size()), 0);
}

// Hydrogen 1s in STO-3G with Slater exponent zeta: the published exponents
// 0.109818, 0.405771, 2.22766 scaled by zeta^2 and coefficients 0.444635,
// 0.535328, 0.154329 of normalised primitives, times (2 alpha / pi)^(3/4).
inline AtomBasis* sto3g_1s(double zeta) {
  const double e[3] = {0.109818, 0.405771, 2.22766}, k[3] = {0.444635, 0.535328, 0.154329};
  Shell s{0, {}, {}};
  for (int i = 0; i < 3; ++i) {
    const double a = e[i] * zeta * zeta;
    s.exps.push_back(a);
    s.coefs.push_back(k[i] * std::pow(2.0 * a / kPi, 0.75));
  }
  return make_basis({s});
}

// Contraction and harmonic of function f of an atom's record.
inline void function_of(const AtomBasis* b, int f, int* g, int* m) {
  int first = 0;
  for (int c = 0; c < b->S; ++c) {
    const int n = 2 * b->con_l[c] + 1;
    if (f < first + n) {
      *g = c;
      *m = f - first;
      return;
    }
    first += n;
  }
  *g = -1;
  *m = 0;
}

// Cartesian coefficients (standard order) of real solid harmonic (l, m).
inline std::vector<double> sph_row(int l, int m) {
  std::vector<double> unit(2 * l + 1, 0.0), cart(cart_count(l));
  unit[m] = 1.0;
  sph_cart_transform(cart.data(), unit.data(), l, 1);
  return cart;
}

inline double solid_harmonic(int l, int m, const double d[3]) {
  // Rows and monomial orders kept per (l, m): the quadratures call this often.
  static std::vector<double> rows[kSphMaxDegree + 1][2 * kSphMaxDegree + 1];
  static std::vector<CartTriple> tri[kSphMaxDegree + 1];
  if (tri[l].empty()) {
    tri[l].resize(cart_count(l));
    cart_degree_order(tri[l].data(), l);
  }
  if (rows[l][m].empty()) rows[l][m] = sph_row(l, m);
  double s = 0.0;
  for (int c = 0; c < cart_count(l); ++c) {
    const CartTriple& e = tri[l][c];
    double mono = rows[l][m][c];
    for (int k = 0; k < e.lx; ++k) mono *= d[0];
    for (int k = 0; k < e.ly; ++k) mono *= d[1];
    for (int k = 0; k < e.lz; ++k) mono *= d[2];
    s += mono;
  }
  return s;
}

// Value at r of function f of an atom at centre: sum_i c_i S_lm(r - A) exp(-a_i |r - A|^2).
inline double function_value(const AtomBasis* b, int f, const double* centre, const double r[3]) {
  int g, m;
  function_of(b, f, &g, &m);
  const int l = b->con_l[g];
  const double d[3] = {r[0] - centre[0], r[1] - centre[1], r[2] - centre[2]};
  const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double radial = 0.0;
  for (int i = 0; i < b->E; ++i) radial += b->c1[i * b->S + g] * std::exp(-b->exps[i] * d2);
  return radial * solid_harmonic(l, m, d);
}

// Gauss-Hermite nodes and weights of order n (weight exp(-x^2)), by Newton
// iteration on the orthonormal Hermite recursion.
inline void gauss_hermite(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  const double pim4 = 0.7511255444649425;  // pi^(-1/4)
  double z = 0.0;
  for (int i = 0; i < (n + 1) / 2; ++i) {
    if (i == 0) z = std::sqrt(2.0 * n + 1) - 1.85575 * std::pow(2.0 * n + 1, -0.16667);
    else if (i == 1) z -= 1.14 * std::pow(n, 0.426) / z;
    else if (i == 2) z = 1.86 * z - 0.86 * x[0];
    else if (i == 3) z = 1.91 * z - 0.91 * x[1];
    else z = 2.0 * z - x[i - 2];
    double pp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p1 = pim4, p2 = 0.0;
      for (int j = 0; j < n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / (j + 1)) * p2 - std::sqrt(static_cast<double>(j) / (j + 1)) * p3;
      }
      pp = std::sqrt(2.0 * n) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= 1e-15) break;
    }
    x[i] = z;
    x[n - 1 - i] = -z;
    w[i] = 2.0 / (pp * pp);
    w[n - 1 - i] = w[i];
  }
}

// Integral over space of F(r), where F carries a Gaussian factor close to
// exp(-e |r - c|^2): product Gauss-Hermite rule of order n per direction
// applied to F(r) exp(+e |r - c|^2).
template <class F>
double gh_integral(const double c[3], double e, int n, F f) {
  std::vector<double> x, w;
  gauss_hermite(n, x, w);
  const double s = 1.0 / std::sqrt(e);
  double total = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const double r[3] = {c[0] + s * x[i], c[1] + s * x[j], c[2] + s * x[k]};
        const double g = x[i] * x[i] + x[j] * x[j] + x[k] * x[k];
        total += w[i] * w[j] * w[k] * f(r) * std::exp(g);
      }
  return total * s * s * s;
}

// Coulomb potential at distance d of exp(-q r^2): (pi/q)^(3/2) erf(sqrt(q) d) / d,
// and its derivative with respect to d.
inline double s_potential(double q, double d) {
  const double n = std::pow(kPi / q, 1.5);
  if (d < 1e-8) return n * 2.0 * std::sqrt(q / kPi);
  return n * std::erf(std::sqrt(q) * d) / d;
}
inline double s_potential_dd(double q, double d) {
  const double n = std::pow(kPi / q, 1.5);
  const double sq = std::sqrt(q);
  if (d < 1e-4) return n * (-4.0 / 3.0) * q * sq / std::sqrt(kPi) * d;  // leading term of the series
  return n * (2.0 * sq / std::sqrt(kPi) * std::exp(-q * d * d) * d - std::erf(sq * d)) / (d * d);
}

// Potential at r of function f (an s or p function) of an auxiliary atom:
// the p harmonics sqrt3 (z, x, y) are sqrt3/(2q) d/dC of the s Gaussian.
inline double aux_potential(const AtomBasis* b, int f, const double* C, const double r[3]) {
  int g, m;
  function_of(b, f, &g, &m);
  const int l = b->con_l[g];
  const double d[3] = {r[0] - C[0], r[1] - C[1], r[2] - C[2]};
  const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  double v = 0.0;
  for (int i = 0; i < b->E; ++i) {
    const double c = b->c1[i * b->S + g], q = b->exps[i];
    if (c == 0.0) continue;
    if (l == 0) {
      v += c * s_potential(q, dist);
    } else {
      const int axis = m == 0 ? 2 : (m == 1 ? 0 : 1);  // R_10, R_11, R_1-1 = sqrt3 (z, x, y)
      const double dC = dist > 0 ? -s_potential_dd(q, dist) * d[axis] / dist : 0.0;
      v += c * std::sqrt(3.0) / (2.0 * q) * dC;
    }
  }
  return v;
}

// Which vectors expand_product writes: the product alone; the six centre
// derivatives (A_x, A_y, A_z, B_x, B_y, B_z); or the value followed by them.
enum class Sets { Value, D6, Value7 };

// Adds into buffer 1 of every record of a pair list the Hermite expansion of
// the product of function fa of A and fb of B (contraction coefficients
// included), starting at vector first (vectors of the record's degree).
inline void expand_product(PrimitiveRecord* list, int n, const AtomBasis* bA, const double* A, const AtomBasis* bB,
                           const double* B, int fa, int fb, Sets sets, int first) {
  int ga, ma, gb, mb;
  function_of(bA, fa, &ga, &ma);
  function_of(bB, fb, &gb, &mb);
  const int la = bA->con_l[ga], lb = bB->con_l[gb];
  const std::vector<double> Ta = sph_row(la, ma), Tb = sph_row(lb, mb);
  std::vector<CartTriple> ca(cart_count(la)), cb(cart_count(lb));
  cart_degree_order(ca.data(), la);
  cart_degree_order(cb.data(), lb);
  const int* index;
  cart_exponent_tables(nullptr, nullptr, nullptr, &index, nullptr);
  std::vector<double> E(3 * kEtabSize), DA(3 * kEtabSize), DB(3 * kEtabSize);
  for (int k = 0; k < n; ++k) {
    PrimitiveRecord& r = list[k];
    const int i = r.prim_a, j = r.prim_b;
    const double c = bA->c1[i * bA->S + ga] * bB->c1[j * bB->S + gb];
    if (c == 0.0) continue;
    const double a = bA->exps[i], b = bB->exps[j], p = a + b;
    for (int d = 0; d < 3; ++d) {
      double* e = E.data() + d * kEtabSize;
      herm_etab(e, la + 1, lb + 1, A[d] - r.centre[d], B[d] - r.centre[d], p);
      herm_etab_da(DA.data() + d * kEtabSize, e, la, lb, a);
      herm_etab_db(DB.data() + d * kEtabSize, e, la, lb, b);
    }
    const int N = herm_count(r.degree);
    std::vector<double> h(6 * N);
    for (int y = 0; y < cart_count(lb); ++y)
      for (int x = 0; x < cart_count(la); ++x) {
        const double coef = c * Ta[x] * Tb[y];
        if (coef == 0.0) continue;
        int off[3];
        const int ia[3] = {ca[x].lx, ca[x].ly, ca[x].lz}, ib[3] = {cb[y].lx, cb[y].ly, cb[y].lz};
        for (int d = 0; d < 3; ++d) off[d] = d * kEtabSize + ia[d] * kEtabStrideI + ib[d] * kEtabStrideJ;
        const int tx = ia[0] + ib[0], ty = ia[1] + ib[1], tz = ia[2] + ib[2];
        double* out = r.buffer1 + static_cast<int64_t>(first) * N;
        if (sets != Sets::D6) {
          herm_from_etab(h.data(), E.data() + off[0], E.data() + off[1], E.data() + off[2], tx, ty, tz, index, N);
          for (int t = 0; t < N; ++t) out[t] += coef * h[t];
          out += N;
        }
        if (sets != Sets::Value) {
          herm_from_etab_d6(h.data(), E.data() + off[0], E.data() + off[1], E.data() + off[2], DA.data() + off[0],
                            DA.data() + off[1], DA.data() + off[2], DB.data() + off[0], DB.data() + off[1],
                            DB.data() + off[2], tx, ty, tz, index, N);
          for (int t = 0; t < 6 * N; ++t) out[t] += coef * h[t];
        }
      }
  }
}

}  // namespace kt
