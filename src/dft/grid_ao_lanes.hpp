// The arithmetic of the basis-function evaluators (grid_ao.hpp) as templates
// (and compile-time tables) only, so that a file may compile them for a wider
// instruction set; on the number type T: double for one point (grid_ao.cpp), a GCC vector of
// doubles for one point per lane (the batched evaluator; grid_ao.cpp and
// grid_ao_avx512.cpp). Both forms run the same operations in the same order,
// so a lane's values equal the point evaluator's bit for bit once the
// exponentials agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "integrals/harmonics/solid_lanes.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec_exp.hpp"

namespace grid_ao_lanes {

// Multi-indices (nx, ny, nz) of the 20 group components, in group order.
inline constexpr int kComp[20][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2},
                                     {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0},
                                     {2, 0, 1}, {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};

constexpr int comp_of(int nx, int ny, int nz) {
  for (int c = 0; c < 20; ++c)
    if (kComp[c][0] == nx && kComp[c][1] == ny && kComp[c][2] == nz) return c;
  return -1;
}

constexpr int binom(int n, int k) { return k == 0 || k == n ? 1 : n == 2 ? 2 : 3; }  // n <= 3

// Leibniz rule d^a (g S) = sum over b <= a of binom(a, b) d^b g d^(a-b) S,
// one term list per component, terms in ascending order of the S component
// index reversed (b = 0 first: g S_a, ...).
struct Term {
  int g, s, coef;
};
struct Leibniz {
  Term terms[20][8];
  int count[20];
};

constexpr Leibniz make_leibniz() {
  Leibniz L{};
  for (int c = 0; c < 20; ++c) {
    int n = 0;
    for (int b = 0; b < 20; ++b) {
      const int* a = kComp[c];
      const int* bb = kComp[b];
      if (bb[0] > a[0] || bb[1] > a[1] || bb[2] > a[2]) continue;
      const int s = comp_of(a[0] - bb[0], a[1] - bb[1], a[2] - bb[2]);
      L.terms[c][n++] = {b, s, binom(a[0], bb[0]) * binom(a[1], bb[1]) * binom(a[2], bb[2])};
    }
    L.count[c] = n;
  }
  return L;
}

inline constexpr Leibniz kLeibniz = make_leibniz();
static_assert(kLeibniz.count[19] == 8 && kLeibniz.count[10] == 4 && kLeibniz.count[0] == 1);

// Term I of component C: coef d^b g d^(a-b) S.
template <int C, int I, class T>
[[gnu::always_inline]] inline T leibniz_term(const T* gd, const T* h) {
  constexpr Term t = kLeibniz.terms[C][I];
  if constexpr (t.coef == 1)
    return gd[t.g] * h[t.s];
  else
    return static_cast<double>(t.coef) * (gd[t.g] * h[t.s]);
}

// Component C of g S from the radial derivatives gd and the harmonic group
// h: the terms of kLeibniz.terms[C] added in order, starting from the first
// (no addition to 0, which would only turn a -0 into +0).
template <int C, class T, std::size_t I0, std::size_t... I>
[[gnu::always_inline]] inline T leibniz_sum(const T* gd, const T* h, std::index_sequence<I0, I...>) {
  T v = leibniz_term<C, static_cast<int>(I0)>(gd, h);
  ((v += leibniz_term<C, static_cast<int>(I)>(gd, h)), ...);
  return v;
}

// The G components of g S: out(c) gets component c (F(c, value)).
template <int G, class T, class F, std::size_t... C>
[[gnu::always_inline]] inline void leibniz_group(const T* gd, const T* h, F&& out, std::index_sequence<C...>) {
  (out(static_cast<int>(C), leibniz_sum<static_cast<int>(C)>(gd, h, std::make_index_sequence<kLeibniz.count[C]>{})),
   ...);
}

template <int G, class T, class F>
[[gnu::always_inline]] inline void leibniz_group(const T* gd, const T* h, F&& out) {
  leibniz_group<G>(gd, h, out, std::make_index_sequence<G>{});
}

// Derivatives of the radial factor g(x^2 + y^2 + z^2) in group order from the
// sums R[k] = sum_p c_p (-2 alpha_p)^k exp(-alpha_p s):
// g_x = x R1, g_xx = R1 + x^2 R2, g_xy = x y R2, g_xxx = 3x R2 + x^3 R3,
// g_xxy = y R2 + x^2 y R3, g_xyz = x y z R3 (the rest by permutation).
template <int D, class T>
[[gnu::always_inline]] inline void radial_derivatives(T* gd, const T* d, const T* R) {
  gd[0] = R[0];
  if constexpr (D >= 1)
    for (int c = 0; c < 3; ++c) gd[1 + c] = d[c] * R[1];
  if constexpr (D >= 2) {
    for (int c = 0; c < 3; ++c) gd[4 + c] = R[1] + d[c] * d[c] * R[2];
    gd[7] = d[0] * d[1] * R[2];
    gd[8] = d[0] * d[2] * R[2];
    gd[9] = d[1] * d[2] * R[2];
  }
  if constexpr (D >= 3) {
    for (int c = 0; c < 3; ++c) gd[10 + c] = 3.0 * d[c] * R[2] + d[c] * d[c] * d[c] * R[3];
    // xxy xxz xyy yyz xzz yzz: (twice u, once v) = v R2 + u^2 v R3
    constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (int k = 0; k < 6; ++k) {
      const T u = d[pairs[k][0]], v = d[pairs[k][1]];
      gd[13 + k] = v * R[2] + u * u * v * R[3];
    }
    gd[19] = d[0] * d[1] * d[2] * R[3];
  }
}

// Adds primitive p of record rec to the radial sums R (K = D + 1 per
// contraction, R[j K + k]) at the squared distance s: term = c e, then
// term *= -2 alpha for each further k, e = exp(-alpha s).
template <int K, class T>
[[gnu::always_inline]] inline void radial_add(T* R, const AtomBasis* rec, int p, T e) {
  const int S = rec->S;
  const double t = -2.0 * rec->exps[p];
  const int32_t* nz = rec->nz_list + static_cast<int64_t>(p) * S;
  const double* c = rec->c1 + static_cast<int64_t>(p) * S;
  for (int q = 0; q < rec->nz_count[p]; ++q) {
    const int j = nz[q];
    T term = c[j] * e;
    T* Rj = R + j * K;
    Rj[0] += term;
    for (int k = 1; k < K; ++k) {
      term *= t;
      Rj[k] += term;
    }
  }
}

// ---- The batched evaluator on vectors V of W lanes -------------------------

template <class V>
inline constexpr int kWidth = sizeof(V) / sizeof(double);

template <class V>
[[gnu::always_inline]] inline V load(const double* p) {
  V x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, V x) {
  std::memcpy(p, &x, sizeof x);
}

// Work space of ao_values_batch in doubles for W lanes, smax the most
// contractions of one atom (at least 1), lmax the highest l of the basis: the
// vector arrays (radial sums, point record, harmonics, radial derivatives,
// coordinates), then per point the coordinates and squared distance, then
// one int per contraction.
constexpr int64_t work_doubles(int D, int ld, int W, int smax, int lmax) {
  const int64_t lanes = static_cast<int64_t>(smax) * (D + 1) + kPointRecordSize +
                        (lmax + 1) * (lmax + 1) * solid_group_size(D) + solid_group_size(D) + 3;
  return W * lanes + 4 * static_cast<int64_t>(ld) + smax;
}

// The batched evaluator of grid_ao.hpp (grid_ao_values_batch) for
// derivative order D on W-lane vectors; work holds work_doubles(D, ld, W,
// smax, lmax) doubles, 64-byte aligned.
template <class V, int D>
int ao_values_batch(const Basis* basis, const double* xyz, int n, const int32_t* atoms, double* values, int ld,
                    int32_t* index, int32_t* atom_start, double* work, int smax, int lmax) {
  constexpr int W = kWidth<V>;
  constexpr int G = solid_group_size(D);
  constexpr int K = D + 1;
  const int npad = (n + 7) / 8 * 8;  // whole lanes of either width, as grid_ao.hpp states
  V* R = reinterpret_cast<V*>(work);           // [smax K] radial sums R[j K + k]
  V* pt = R + smax * K;                        // [kPointRecordSize] point record
  V* harm = pt + kPointRecordSize;             // [(lmax+1)^2 G] harmonics
  V* gd = harm + (lmax + 1) * (lmax + 1) * G;  // [G] radial derivatives
  V* dv = gd + G;                              // [3] point minus centre
  double* dd = reinterpret_cast<double*>(dv + 3);  // [3][ld] point minus centre, per point
  double* ss = dd + 3 * ld;                        // [ld] squared distance; +inf beyond the widest extent
  int32_t* first_out = reinterpret_cast<int32_t*>(ss + ld);  // [smax] first emitted function of each contraction
  int count = 0;
  int i = 0;
  for (; atoms[i] >= 0; ++i) {
    const int a = atoms[i];
    atom_start[i] = count;
    const AtomBasis* rec = basis->atoms[a];
    if (rec->E == 0 || n <= 0) continue;
    const double* A = basis->xyz + 3 * a;
    const double wide = rec->ext[0];
    double smin = 0.0;
    for (int p = 0; p < npad; ++p) {
      const double* r = xyz + 3 * (p < n ? p : n - 1);
      const double d0 = r[0] - A[0], d1 = r[1] - A[1], d2 = r[2] - A[2];
      const double s = d0 * d0 + d1 * d1 + d2 * d2;
      dd[p] = d0;
      dd[ld + p] = d1;
      dd[2 * ld + p] = d2;
      ss[p] = s > wide ? __builtin_inf() : s;
      if (p == 0 || s < smin) smin = s;
    }
    if (smin > wide) continue;
    // A contraction is emitted when one of its primitives reaches the nearest point.
    const int S = rec->S;
    for (int j = 0; j < S; ++j) first_out[j] = -1;
    for (int p = 0; p < rec->E; ++p) {
      if (smin > rec->ext[p]) continue;
      const int32_t* nz = rec->nz_list + static_cast<int64_t>(p) * S;
      for (int q = 0; q < rec->nz_count[p]; ++q) first_out[nz[q]] = 0;
    }
    const int f_atom = basis->atom_first[a];
    for (int j = 0; j < S; ++j) {
      if (first_out[j] < 0) continue;
      first_out[j] = count;
      const int f0 = f_atom + rec->con_first[j];
      for (int m = 0; m < 2 * rec->con_l[j] + 1; ++m) index[count++] = f0 + m;
    }
    for (int p0 = 0; p0 < npad; p0 += W) {
      for (int c = 0; c < 3; ++c) dv[c] = pt[1 + c] = load<V>(dd + c * ld + p0);
      const V s = load<V>(ss + p0);
      double s_near = ss[p0];  // the group's nearest point
      for (int l = 1; l < W; ++l) s_near = ss[p0 + l] < s_near ? ss[p0 + l] : s_near;
      for (int j = 0; j < S * K; ++j) R[j] = V{};
      bool reached = false;
      for (int p = 0; p < rec->E; ++p) {
        if (s_near > rec->ext[p]) continue;
        const auto in = s <= rec->ext[p];
        reached = true;
        const V e = in ? vec_exp_lanes((-rec->exps[p]) * s) : V{};
        radial_add<K>(R, rec, p, e);
      }
      if (reached) solid_harmonics_lanes<D>(harm, pt, rec->lmax);
      for (int j = 0; j < S; ++j) {
        if (first_out[j] < 0) continue;
        const int l = rec->con_l[j];
        double* out = values + static_cast<int64_t>(first_out[j]) * G * ld + p0;
        if (!reached) {
          for (int r = 0; r < (2 * l + 1) * G; ++r) store(out + static_cast<int64_t>(r) * ld, V{});
          continue;
        }
        radial_derivatives<D>(gd, dv, R + j * K);
        for (int qm = l * l; qm < (l + 1) * (l + 1); ++qm) {
          const V* h = harm + qm * G;
          leibniz_group<G>(gd, h, [&](int c, V v) { store(out + static_cast<int64_t>(c) * ld, v); });
          out += static_cast<int64_t>(G) * ld;
        }
      }
    }
  }
  atom_start[i] = count;
  return count;
}

}  // namespace grid_ao_lanes
