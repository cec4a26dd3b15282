// Compile-time tables of the solid-harmonic evaluators (solid.hpp): the
// coefficients of every real solid harmonic S_lm (l <= 9) and of its partial
// derivatives up to third order over the monomials of the point record, and
// the one-product recipe of every record monomial. The evaluators in
// solid.cpp unroll these tables per degree into straight-line code; nothing
// here runs at run time.
//
// Coefficients, with a = |m| (no Condon-Shortley factor):
//   S_lm = N_lm sum_{t=0}^{(l-a)/2} sum_{u=0}^{t} sum_w C_tuw x^(2t+a-2u-w) y^(2u+w) z^(l-2t-a),
//   w over the even numbers <= a for m >= 0, over the odd numbers <= a for m < 0,
//   C_tuw = (-1)^(t + w/2) 4^-t binom(l,t) binom(l-t,a+t) binom(t,u) binom(a,w),
//   N_lm  = sqrt((2l+1) 2 (l+a)! (l-a)! / (1 + delta_m0)) / (2^a l!).
// The sum of the C_tuw of one monomial is exact in double (an integer over
// 4^t with t fixed by the z exponent) and so is its product with the integer
// factor of a derivative; only the final product with N_lm, formed in long
// double, is rounded, once, to double. Monomials whose C_tuw cancel to zero
// get no term.
#pragma once

#include <array>

#include "integrals/engine/cart.hpp"

inline constexpr int kSolidMaxDegree = 9;     // highest degree evaluated
inline constexpr int kSolidCount = 100;       // harmonics of degrees 0..9, (9+1)^2
inline constexpr int kSolidMaxOrder = 3;      // highest derivative order
inline constexpr int kPointRecordSize = 220;  // monomials of degree 0..9, C(12,3)

// Doubles per harmonic for derivative order q: (q+1)(q+2)(q+3)/6 (1, 4, 10, 20).
constexpr int solid_group_size(int q) { return (q + 1) * (q + 2) * (q + 3) / 6; }

// One term of an output entry: coef * pt[slot]; slot < 0 marks the constant
// term of an entry whose monomial has degree 0 (it is then the only term).
struct SolidTerm {
  double coef;
  int slot;
};

// Record monomial of degree >= 2 as one product pt[coord] * pt[from]:
// coord is slot 1, 2 or 3 (x, y, z), from the slot of the divisor of degree
// one lower that stands last in the record.
struct SolidProduct {
  int coord;
  int from;
};

// Position of the monomial (i, j, k) within its degree in standard Cartesian order.
constexpr int solid_cart_position(int i, int j, int k) {
  CartTriple order[cart_count(kSolidMaxDegree)]{};
  const int d = i + j + k;
  cart_degree_order(order, d);
  for (int c = 0; c < cart_count(d); ++c)
    if (order[c].lx == i && order[c].ly == j && order[c].lz == k) return c;
  return -1;
}

constexpr double solid_binom(int n, int k) {
  if (k < 0 || k > n) return 0.0;
  double b = 1.0;
  for (int i = 1; i <= k; ++i) b = b * (n - k + i) / i;  // exact: each partial product is binom(n-k+i, i)
  return b;
}

constexpr long double solid_factorial(int n) {
  long double f = 1.0L;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

// Square root by Newton's iteration from above (monotone decrease), in long
// double so that the rounding to double afterwards is the only visible one.
constexpr long double solid_sqrt(long double v) {
  if (v <= 0.0L) return 0.0L;
  long double y = v > 1.0L ? v : 1.0L;
  for (int i = 0; i < 400; ++i) {
    const long double z = (y + v / y) / 2.0L;
    if (z >= y) break;
    y = z;
  }
  return y;
}

// Row j of degree l (j = 0: m = 0, j = 2a-1: m = +a, j = 2a: m = -a) as its
// signed order m.
constexpr int solid_order_of_row(int j) { return j == 0 ? 0 : (j % 2 == 1 ? (j + 1) / 2 : -(j / 2)); }

// N_lm of the formula above, in long double.
constexpr long double solid_norm(int l, int m) {
  const int a = m < 0 ? -m : m;
  const long double num =
      (2 * l + 1) * 2.0L * solid_factorial(l + a) * solid_factorial(l - a) / (m == 0 ? 2.0L : 1.0L);
  long double den = solid_factorial(l);
  for (int i = 0; i < a; ++i) den *= 2.0L;
  return solid_sqrt(num) / den;
}

// Sums of the C_tuw of S_lm per monomial of degree l, in standard Cartesian
// order, into r[0 .. cart_count(l) - 1] (exact, see above).
constexpr void solid_rational(double* r, int l, int m) {
  const int a = m < 0 ? -m : m;
  for (int c = 0; c < cart_count(l); ++c) r[c] = 0.0;
  for (int t = 0; 2 * t <= l - a; ++t) {
    double quarter = 1.0;
    for (int i = 0; i < t; ++i) quarter /= 4.0;
    for (int u = 0; u <= t; ++u) {
      for (int w = (m >= 0 ? 0 : 1); w <= a; w += 2) {
        const double sign = ((t + w / 2) % 2 == 0) ? 1.0 : -1.0;
        const double cw = sign * quarter * solid_binom(l, t) * solid_binom(l - t, a + t) * solid_binom(t, u) *
                          solid_binom(a, w);
        r[solid_cart_position(2 * t + a - 2 * u - w, 2 * u + w, l - 2 * t - a)] += cw;
      }
    }
  }
}

// i (i-1) ... (i-d+1): the factor of d-fold differentiation of x^i.
constexpr int solid_falling(int i, int d) {
  int f = 1;
  for (int k = 0; k < d; ++k) f *= i - k;
  return f;
}

// Walks the entries of degree l for derivative order q: entry e = j G + p
// (row j, group position p, whose standard-order triple is the derivative
// multi-index). Writes the terms (if terms is not null) and the first term
// of every entry (if start is not null, (2l+1) G + 1 values); returns the
// number of terms.
constexpr int solid_fill(SolidTerm* terms, int* start, int l, int q) {
  const int g = solid_group_size(q);
  int n = 0;
  for (int j = 0; j < 2 * l + 1; ++j) {
    const int m = solid_order_of_row(j);
    double r[cart_count(kSolidMaxDegree)]{};
    solid_rational(r, l, m);
    const long double norm = solid_norm(l, m);
    CartTriple mono[cart_count(kSolidMaxDegree)]{};
    cart_degree_order(mono, l);
    for (int p = 0; p < g; ++p) {
      if (start) start[j * g + p] = n;
      const CartTriple d = kCartRunningOrder[p];
      const int lower = l - (d.lx + d.ly + d.lz);
      for (int c = 0; c < cart_count(l); ++c) {
        if (r[c] == 0.0 || mono[c].lx < d.lx || mono[c].ly < d.ly || mono[c].lz < d.lz) continue;
        if (terms) {
          const double exact = r[c] * solid_falling(mono[c].lx, d.lx) * solid_falling(mono[c].ly, d.ly) *
                               solid_falling(mono[c].lz, d.lz);
          terms[n].coef = static_cast<double>(static_cast<long double>(exact) * norm);
          terms[n].slot = lower == 0 ? -1
                                     : cart_start(lower) + solid_cart_position(mono[c].lx - d.lx, mono[c].ly - d.ly,
                                                                               mono[c].lz - d.lz);
        }
        ++n;
      }
    }
  }
  if (start) start[(2 * l + 1) * g] = n;
  return n;
}

// Terms of degree L for derivative order Q, entry e = j G + p owning
// terms[start[e] .. start[e+1] - 1]; an empty entry is identically zero.
template <int L, int Q>
struct SolidTable {
  static constexpr int kGroup = solid_group_size(Q);
  static constexpr int kEntries = (2 * L + 1) * kGroup;
  static constexpr int kTerms = solid_fill(nullptr, nullptr, L, Q);
  static constexpr std::array<int, kEntries + 1> start = [] {
    std::array<int, kEntries + 1> s{};
    solid_fill(nullptr, s.data(), L, Q);
    return s;
  }();
  static constexpr std::array<SolidTerm, kTerms> terms = [] {
    std::array<SolidTerm, kTerms> t{};
    solid_fill(t.data(), nullptr, L, Q);
    return t;
  }();
  static_assert(start[kEntries] == kTerms, "every entry of the degree has its slice of terms");
};

// Recipe of the record monomials of degree L >= 2 in standard order: the
// coordinate times the divisor of degree L-1 that stands last in the record
// (x^2 = x.x, xy^2 = y.xy, xyz = x.yz).
template <int L>
constexpr std::array<SolidProduct, cart_count(L)> solid_make_recipe() {
  static_assert(L >= 2 && L <= kSolidMaxDegree);
  std::array<SolidProduct, cart_count(L)> recipe{};
  CartTriple mono[cart_count(L)]{};
  CartTriple lower[cart_count(L - 1)]{};
  cart_degree_order(mono, L);
  cart_degree_order(lower, L - 1);
  for (int c = 0; c < cart_count(L); ++c) {
    for (int b = cart_count(L - 1) - 1; b >= 0; --b) {
      const int dx = mono[c].lx - lower[b].lx, dy = mono[c].ly - lower[b].ly, dz = mono[c].lz - lower[b].lz;
      if (dx < 0 || dy < 0 || dz < 0) continue;
      recipe[c] = {dx == 1 ? 1 : (dy == 1 ? 2 : 3), cart_start(L - 1) + b};
      break;
    }
  }
  return recipe;
}

template <int L>
inline constexpr std::array<SolidProduct, cart_count(L)> kSolidRecipe = solid_make_recipe<L>();
