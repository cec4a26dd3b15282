// Truncated Taylor jets: a value with its exact partial derivatives up to
// third order in N variables, carried through arithmetic and the elementary
// functions by the product and chain rules (forward automatic
// differentiation). Every functional is written once as a template over its
// number type and evaluated with the jet of the derivative order asked for;
// the derivatives are the exact analytic ones, to rounding.
//
// Layout: full symmetric tensors, row-major: d1[i], d2[i N + j],
// d3[(i N + j) N + l]; each entry is computed once and stored at every
// permutation of its indices. Arrays of orders above K have length 0, so Jet<N, 0>
// is a plain value and a first-order jet is N + 1 doubles.
#pragma once

#include <array>
#include <cmath>

template <int N, int K>
struct Jet {
  static constexpr int n1 = K >= 1 ? N : 0;
  static constexpr int n2 = K >= 2 ? N * N : 0;
  static constexpr int n3 = K >= 3 ? N * N * N : 0;
  double v = 0.0;
  std::array<double, n1> d1{};  // d/dx_i
  std::array<double, n2> d2{};  // d2/dx_i dx_j at [i N + j]
  std::array<double, n3> d3{};  // d3/dx_i dx_j dx_l at [(i N + j) N + l]
};

// Stores x at every permutation of (i, j) or (i, j, l): the jets compute each
// symmetric entry once, for i <= j <= l, so the tensors are exactly symmetric.
template <int N>
inline void jet_put2(double* d2, int i, int j, double x) {
  d2[i * N + j] = d2[j * N + i] = x;
}
template <int N>
inline void jet_put3(double* d3, int i, int j, int l, double x) {
  d3[(i * N + j) * N + l] = d3[(i * N + l) * N + j] = d3[(j * N + i) * N + l] = x;
  d3[(j * N + l) * N + i] = d3[(l * N + i) * N + j] = d3[(l * N + j) * N + i] = x;
}

// The constant c.
template <int N, int K>
inline Jet<N, K> jet_const(double c) {
  Jet<N, K> r;
  r.v = c;
  return r;
}

// Variable number i (0 .. N-1) at the value x.
template <int N, int K>
inline Jet<N, K> jet_var(double x, int i) {
  Jet<N, K> r;
  r.v = x;
  if constexpr (K >= 1) r.d1[i] = 1.0;
  return r;
}

// f(a) for a function of one variable with value f0 and derivatives f1, f2, f3
// at a.v (Faa di Bruno to third order).
template <int N, int K>
inline Jet<N, K> jet_apply(const Jet<N, K>& a, double f0, double f1, double f2, double f3) {
  Jet<N, K> r;
  r.v = f0;
  if constexpr (K >= 1)
    for (int i = 0; i < N; ++i) r.d1[i] = f1 * a.d1[i];
  if constexpr (K >= 2)
    for (int i = 0; i < N; ++i)
      for (int j = i; j < N; ++j) jet_put2<N>(r.d2.data(), i, j, f1 * a.d2[i * N + j] + f2 * a.d1[i] * a.d1[j]);
  if constexpr (K >= 3)
    for (int i = 0; i < N; ++i)
      for (int j = i; j < N; ++j)
        for (int l = j; l < N; ++l)
          jet_put3<N>(r.d3.data(), i, j, l,
                      f1 * a.d3[(i * N + j) * N + l] +
                          f2 * (a.d2[i * N + j] * a.d1[l] + a.d2[i * N + l] * a.d1[j] + a.d2[j * N + l] * a.d1[i]) +
                          f3 * a.d1[i] * a.d1[j] * a.d1[l]);
  return r;
}

template <int N, int K>
inline Jet<N, K> operator+(const Jet<N, K>& a, const Jet<N, K>& b) {
  Jet<N, K> r;
  r.v = a.v + b.v;
  for (int i = 0; i < Jet<N, K>::n1; ++i) r.d1[i] = a.d1[i] + b.d1[i];
  for (int i = 0; i < Jet<N, K>::n2; ++i) r.d2[i] = a.d2[i] + b.d2[i];
  for (int i = 0; i < Jet<N, K>::n3; ++i) r.d3[i] = a.d3[i] + b.d3[i];
  return r;
}

template <int N, int K>
inline Jet<N, K> operator-(const Jet<N, K>& a, const Jet<N, K>& b) {
  Jet<N, K> r;
  r.v = a.v - b.v;
  for (int i = 0; i < Jet<N, K>::n1; ++i) r.d1[i] = a.d1[i] - b.d1[i];
  for (int i = 0; i < Jet<N, K>::n2; ++i) r.d2[i] = a.d2[i] - b.d2[i];
  for (int i = 0; i < Jet<N, K>::n3; ++i) r.d3[i] = a.d3[i] - b.d3[i];
  return r;
}

template <int N, int K>
inline Jet<N, K> operator-(const Jet<N, K>& a) {
  Jet<N, K> r;
  r.v = -a.v;
  for (int i = 0; i < Jet<N, K>::n1; ++i) r.d1[i] = -a.d1[i];
  for (int i = 0; i < Jet<N, K>::n2; ++i) r.d2[i] = -a.d2[i];
  for (int i = 0; i < Jet<N, K>::n3; ++i) r.d3[i] = -a.d3[i];
  return r;
}

template <int N, int K>
inline Jet<N, K> operator*(double c, const Jet<N, K>& a) {
  Jet<N, K> r;
  r.v = c * a.v;
  for (int i = 0; i < Jet<N, K>::n1; ++i) r.d1[i] = c * a.d1[i];
  for (int i = 0; i < Jet<N, K>::n2; ++i) r.d2[i] = c * a.d2[i];
  for (int i = 0; i < Jet<N, K>::n3; ++i) r.d3[i] = c * a.d3[i];
  return r;
}

template <int N, int K>
inline Jet<N, K> operator*(const Jet<N, K>& a, double c) {
  return c * a;
}

template <int N, int K>
inline Jet<N, K> operator+(double c, const Jet<N, K>& a) {
  Jet<N, K> r = a;
  r.v = c + a.v;
  return r;
}

template <int N, int K>
inline Jet<N, K> operator+(const Jet<N, K>& a, double c) {
  Jet<N, K> r = a;
  r.v = a.v + c;
  return r;
}

template <int N, int K>
inline Jet<N, K> operator-(double c, const Jet<N, K>& a) {
  Jet<N, K> r = -a;
  r.v = c - a.v;
  return r;
}

template <int N, int K>
inline Jet<N, K> operator-(const Jet<N, K>& a, double c) {
  Jet<N, K> r = a;
  r.v = a.v - c;
  return r;
}

// Leibniz rule to third order.
template <int N, int K>
inline Jet<N, K> operator*(const Jet<N, K>& a, const Jet<N, K>& b) {
  Jet<N, K> r;
  r.v = a.v * b.v;
  if constexpr (K >= 1)
    for (int i = 0; i < N; ++i) r.d1[i] = a.v * b.d1[i] + a.d1[i] * b.v;
  if constexpr (K >= 2)
    for (int i = 0; i < N; ++i)
      for (int j = i; j < N; ++j)
        jet_put2<N>(r.d2.data(), i, j,
                    a.v * b.d2[i * N + j] + a.d1[i] * b.d1[j] + a.d1[j] * b.d1[i] + a.d2[i * N + j] * b.v);
  if constexpr (K >= 3)
    for (int i = 0; i < N; ++i)
      for (int j = i; j < N; ++j)
        for (int l = j; l < N; ++l) {
          const int ij = i * N + j, il = i * N + l, jl = j * N + l;
          jet_put3<N>(r.d3.data(), i, j, l,
                      a.v * b.d3[ij * N + l] + a.d1[i] * b.d2[jl] + a.d1[j] * b.d2[il] + a.d1[l] * b.d2[ij] +
                          a.d2[ij] * b.d1[l] + a.d2[il] * b.d1[j] + a.d2[jl] * b.d1[i] + a.d3[ij * N + l] * b.v);
        }
  return r;
}

// 1/a.
template <int N, int K>
inline Jet<N, K> jet_recip(const Jet<N, K>& a) {
  const double q = 1.0 / a.v;
  return jet_apply(a, q, -q * q, 2.0 * q * q * q, -6.0 * q * q * q * q);
}

template <int N, int K>
inline Jet<N, K> operator/(const Jet<N, K>& a, const Jet<N, K>& b) {
  return a * jet_recip(b);
}

template <int N, int K>
inline Jet<N, K> operator/(const Jet<N, K>& a, double c) {
  return (1.0 / c) * a;
}

template <int N, int K>
inline Jet<N, K> operator/(double c, const Jet<N, K>& b) {
  return c * jet_recip(b);
}

// a^p for a.v > 0, with std::pow for the value.
template <int N, int K>
inline Jet<N, K> pow(const Jet<N, K>& a, double p) {
  const double x = a.v, f0 = std::pow(x, p);
  const double f1 = p * f0 / x, f2 = (p - 1.0) * f1 / x, f3 = (p - 2.0) * f2 / x;
  return jet_apply(a, f0, f1, f2, f3);
}

template <int N, int K>
inline Jet<N, K> exp(const Jet<N, K>& a) {
  const double e = std::exp(a.v);
  return jet_apply(a, e, e, e, e);
}

template <int N, int K>
inline Jet<N, K> log(const Jet<N, K>& a) {
  const double q = 1.0 / a.v;
  return jet_apply(a, std::log(a.v), q, -q * q, 2.0 * q * q * q);
}

template <int N, int K>
inline Jet<N, K> log1p(const Jet<N, K>& a) {
  const double q = 1.0 / (1.0 + a.v);
  return jet_apply(a, std::log1p(a.v), q, -q * q, 2.0 * q * q * q);
}

template <int N, int K>
inline Jet<N, K> sqrt(const Jet<N, K>& a) {
  const double s = std::sqrt(a.v), q = 1.0 / a.v;
  return jet_apply(a, s, 0.5 * s * q, -0.25 * s * q * q, 0.375 * s * q * q * q);
}

template <int N, int K>
inline Jet<N, K> atan(const Jet<N, K>& a) {
  const double x = a.v, q = 1.0 / (1.0 + x * x);
  return jet_apply(a, std::atan(x), q, -2.0 * x * q * q, (6.0 * x * x - 2.0) * q * q * q);
}

// Composition with inner functions: the inner variables I = 0 .. NI-1 of f
// are themselves functions t[I] of the NR outer variables, and the result is
// f(t(.)) with its derivatives in the outer variables (value f.v):
//   H_a   = F_I T^I_a
//   H_ab  = F_IJ T^I_a T^J_b + F_I T^I_ab
//   H_abc = F_IJK T^I_a T^J_b T^K_c + F_IJ (T^I_ab T^J_c + T^I_ac T^J_b + T^I_bc T^J_a) + F_I T^I_abc
// The first term of H_abc is contracted one index at a time.
template <int NI, int NR, int K>
inline Jet<NR, K> jet_compose(const Jet<NI, K>& f, const Jet<NR, K> (&t)[NI]) {
  Jet<NR, K> h;
  h.v = f.v;
  if constexpr (K >= 1)
    for (int a = 0; a < NR; ++a) {
      double s = 0.0;
      for (int i = 0; i < NI; ++i) s += f.d1[i] * t[i].d1[a];
      h.d1[a] = s;
    }
  if constexpr (K >= 2) {
    double p[NI][NR];  // F_IJ T^J_b
    for (int i = 0; i < NI; ++i)
      for (int b = 0; b < NR; ++b) {
        double s = 0.0;
        for (int j = 0; j < NI; ++j) s += f.d2[i * NI + j] * t[j].d1[b];
        p[i][b] = s;
      }
    for (int a = 0; a < NR; ++a)
      for (int b = a; b < NR; ++b) {
        double s = 0.0;
        for (int i = 0; i < NI; ++i) s += t[i].d1[a] * p[i][b] + f.d1[i] * t[i].d2[a * NR + b];
        jet_put2<NR>(h.d2.data(), a, b, s);
      }
    if constexpr (K >= 3) {
      double m[NI][NI][NR];  // F_IJK T^K_c, symmetric in I, J
      for (int i = 0; i < NI; ++i)
        for (int j = i; j < NI; ++j)
          for (int c = 0; c < NR; ++c) {
            double s = 0.0;
            for (int k = 0; k < NI; ++k) s += f.d3[(i * NI + j) * NI + k] * t[k].d1[c];
            m[i][j][c] = m[j][i][c] = s;
          }
      double q[NI][NR][NR];  // F_IJK T^J_b T^K_c, symmetric in b, c
      for (int i = 0; i < NI; ++i)
        for (int b = 0; b < NR; ++b)
          for (int c = b; c < NR; ++c) {
            double s = 0.0;
            for (int j = 0; j < NI; ++j) s += m[i][j][c] * t[j].d1[b];
            q[i][b][c] = q[i][c][b] = s;
          }
      for (int a = 0; a < NR; ++a)
        for (int b = a; b < NR; ++b)
          for (int c = b; c < NR; ++c) {
            double s = 0.0;
            for (int i = 0; i < NI; ++i)
              s += t[i].d1[a] * q[i][b][c] + t[i].d2[a * NR + b] * p[i][c] + t[i].d2[a * NR + c] * p[i][b] +
                   t[i].d2[b * NR + c] * p[i][a] + f.d1[i] * t[i].d3[(a * NR + b) * NR + c];
            jet_put3<NR>(h.d3.data(), a, b, c, s);
          }
    }
  }
  return h;
}
