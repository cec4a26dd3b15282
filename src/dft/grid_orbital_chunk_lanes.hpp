// The register-block kernels of the orbital-density chunk products
// (dft/grid_orbital_chunk.hpp) on vectors V of 8 doubles (AVX-512, 32
// registers: blocks of 24 accumulators) or 4 (AVX2, 16 registers: blocks of
// 12), GCC's vector extension. The density takes NP vectors of points times
// NV functions, broadcasting Dc(u, v) = Dc(v, u) from the contiguous column
// u; the potential sums take NU functions times NV vectors of functions,
// broadcasting X0(p, u) against row p of Yt.
//
// Included inside the target region of the file of each width (after
// dft/grid_chunk_lanes.hpp, outside it), which also lets x y + a contract
// into one multiply-add; everything here is local to that file and compiled
// for its target. potential_loops, the plain potential factors, serves the
// baseline and the 256-bit form.
#pragma once

#include <cstdint>
#include <utility>

#include "dft/grid_chunk_lanes.hpp"
#include "dft/grid_orbital_chunk.hpp"

namespace {

using chunk_lanes::loadv;
using chunk_lanes::storev;
using chunk_lanes::V4;
using chunk_lanes::V8;

template <class V>
inline constexpr int kW = chunk_lanes::kLanes<V>;

// The register blocks of each width.
template <class V>
struct Block;
template <>
struct Block<V8> {
  static constexpr int dens_p = 4;  // point vectors of a density block
  static constexpr int dens_v = 6;  // functions of a density block
  static constexpr int fock_u = 6;  // functions (broadcast) of a potential block
  static constexpr int fock_v = 4;  // function vectors of a potential block
};
template <>
struct Block<V4> {
  static constexpr int dens_p = 2;
  static constexpr int dens_v = 6;
  static constexpr int fock_u = 4;
  static constexpr int fock_v = 3;
};

// x in every lane.
template <class V, size_t... L>
[[gnu::always_inline]] inline V splat_lanes(double x, std::index_sequence<L...>) {
  return V{((void)L, x)...};
}
template <class V>
[[gnu::always_inline]] inline V splat(double x) {
  return splat_lanes<V>(x, std::make_index_sequence<kW<V>>{});
}

// t[j][i] += X0(p, u) Dc(u, v0 + j) over the rows u0 .. u1 - 1, the density
// element of row u and function v0 + j at d[j dj + (u - u0) du].
template <class V, int NP, int NV>
[[gnu::always_inline]] inline void density_rows_add(const double* x, int64_t lu, const double* d, int64_t dj,
                                                    int64_t du, int u0, int u1, V (&t)[NV][NP]) {
  x += u0 * lu;
  for (int u = u0; u < u1; ++u, x += lu, d += du) {
    V a[NP];
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) a[i] = loadv<V>(x + kW<V> * i);
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
      const V b = splat<V>(d[j * dj]);
#pragma GCC unroll 4
      for (int i = 0; i < NP; ++i) t[j][i] = a[i] * b + t[j][i];
    }
  }
}

// The block t(p, v) = sum_u X0(p, u) Dc(u, v) for points p0 .. p0 + kW NP - 1
// and functions v0 .. v0 + NV - 1, then out[c] += sum_v X_c(p, v) t(p, v).
// Only the upper triangle of Dc is read: the rows above the block from the
// block's columns (Dc(u, v) for u < v0), the rows below it from their own
// columns (Dc(v, u) for u >= v0 + NV, contiguous in v), the block's own rows
// element by element; the sums over u run in row order all the same.
template <class V, int NP, int NV>
[[gnu::always_inline]] inline void density_block(const double* X, int64_t lx, int64_t lu, int G, const double* Dc,
                                                 int64_t ld, int m, int p0, int v0, double* out, int64_t lo) {
  V t[NV][NP];
#pragma GCC unroll 8
  for (int j = 0; j < NV; ++j)
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) t[j][i] = V{};
  const double* x = X + p0;
  density_rows_add<V, NP, NV>(x, lu, Dc + v0 * ld, ld, 1, 0, v0, t);
  for (int u = v0; u < v0 + NV; ++u) {
    V a[NP];
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) a[i] = loadv<V>(x + u * lu + kW<V> * i);
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
      const int v = v0 + j;
      const V b = splat<V>(u <= v ? Dc[u + v * ld] : Dc[v + u * ld]);
#pragma GCC unroll 4
      for (int i = 0; i < NP; ++i) t[j][i] = a[i] * b + t[j][i];
    }
  }
  density_rows_add<V, NP, NV>(x, lu, Dc + v0 + (v0 + NV) * ld, 1, ld, v0 + NV, m, t);
  for (int c = 0; c < G; ++c) {
    const double* xc = X + v0 * lu + c * lx + p0;
    double* o = out + c * lo + p0;
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) {
      V s = loadv<V>(o + kW<V> * i);
#pragma GCC unroll 8
      for (int j = 0; j < NV; ++j) s = loadv<V>(xc + j * lu + kW<V> * i) * t[j][i] + s;
      storev(o + kW<V> * i, s);
    }
  }
}

template <class V, int NP>
[[gnu::always_inline]] inline void density_rows(const double* X, int64_t lx, int64_t lu, int G, const double* Dc,
                                                int64_t ld, int m, int p0, double* out, int64_t lo) {
  constexpr int NV = Block<V>::dens_v;
  static_assert(NV == 6, "the tail switch covers 1 .. 5 functions");
  int v0 = 0;
  for (; v0 + NV <= m; v0 += NV) density_block<V, NP, NV>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo);
  switch (m - v0) {
    case 1: density_block<V, NP, 1>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 2: density_block<V, NP, 2>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 3: density_block<V, NP, 3>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 4: density_block<V, NP, 4>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 5: density_block<V, NP, 5>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    default: break;
  }
}

// Lanes past nb are computed from the evaluator's padding and stored into
// out's rounding; the caller reads only the nb points.
template <class V>
[[gnu::always_inline]] inline void density_vec(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb,
                                               double* out, int lo) {
  constexpr int NP = Block<V>::dens_p;
  static_assert(NP <= 4, "the tail switch covers 1 .. 3 vectors");
  const int pn = round8(nb);
  for (int c = 0; c < G; ++c)
    for (int p = 0; p < pn; ++p) out[c * lo + p] = 0.0;
  const int64_t lu = static_cast<int64_t>(G) * lx;
  int p0 = 0;
  for (; p0 + kW<V> * NP <= pn; p0 += kW<V> * NP) density_rows<V, NP>(X, lx, lu, G, Dc, ld, m, p0, out, lo);
  switch ((pn - p0) / kW<V>) {
    case 1: density_rows<V, 1>(X, lx, lu, G, Dc, ld, m, p0, out, lo); break;
    case 2:
      if constexpr (NP > 2) density_rows<V, 2>(X, lx, lu, G, Dc, ld, m, p0, out, lo);
      break;
    case 3:
      if constexpr (NP > 3) density_rows<V, 3>(X, lx, lu, G, Dc, ld, m, p0, out, lo);
      break;
    default: break;
  }
  for (int c = 1; c < G; ++c)
    for (int p = 0; p < pn; ++p) out[c * lo + p] *= 2.0;
}

// Fc(u0 + r, v0 + kW k + l) += sum_p X0(p, u0 + r) Yt(p, v0 + kW k + l).
template <class V, int NU, int NV>
[[gnu::always_inline]] inline void fock_block(const double* X, int64_t lu, const double* Yt, int64_t ldy, double* Fc,
                                              int64_t ldf, int nb, int u0, int v0, bool add) {
  V acc[NU][NV];
#pragma GCC unroll 8
  for (int r = 0; r < NU; ++r)
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k) acc[r][k] = V{};
  const double* x = X + u0 * lu;
  const double* y = Yt + v0;
  for (int p = 0; p < nb; ++p, y += ldy) {
    V b[NV];
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k) b[k] = loadv<V>(y + kW<V> * k);
#pragma GCC unroll 8
    for (int r = 0; r < NU; ++r) {
      const V a = splat<V>(x[r * lu + p]);
#pragma GCC unroll 4
      for (int k = 0; k < NV; ++k) acc[r][k] = a * b[k] + acc[r][k];
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < NU; ++r) {
    double* f = Fc + (u0 + r) * ldf + v0;
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k) storev(f + kW<V> * k, add ? loadv<V>(f + kW<V> * k) + acc[r][k] : acc[r][k]);
  }
}

template <class V, int NV>
[[gnu::always_inline]] inline void fock_columns(const double* X, int64_t lu, const double* Yt, int64_t ldy, double* Fc,
                                                int64_t ldf, int m, int nb, int v0, bool add) {
  constexpr int NU = Block<V>::fock_u;
  static_assert(NU <= 6, "the tail switch covers 1 .. 5 functions");
  int u0 = 0;
  for (; u0 + NU <= m; u0 += NU) fock_block<V, NU, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add);
  switch (m - u0) {
    case 1: fock_block<V, 1, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    case 2:
      if constexpr (NU > 2) fock_block<V, 2, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add);
      break;
    case 3:
      if constexpr (NU > 3) fock_block<V, 3, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add);
      break;
    case 4:
      if constexpr (NU > 4) fock_block<V, 4, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add);
      break;
    case 5:
      if constexpr (NU > 5) fock_block<V, 5, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add);
      break;
    default: break;
  }
}

// The functions come in whole vectors of 8 (round8(m) columns of Yt and Fc).
template <class V>
[[gnu::always_inline]] inline void fock_vec(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc,
                                            int ldf, int m, int nb, bool add) {
  constexpr int NV = Block<V>::fock_v;
  static_assert(NV <= 4, "the tail switch covers 1 .. 3 vectors");
  const int64_t lu = static_cast<int64_t>(G) * lx;
  const int nv = round8(m) / kW<V>;
  int k0 = 0;
  for (; k0 + NV <= nv; k0 += NV) fock_columns<V, NV>(X, lu, Yt, ldy, Fc, ldf, m, nb, kW<V> * k0, add);
  switch (nv - k0) {
    case 1: fock_columns<V, 1>(X, lu, Yt, ldy, Fc, ldf, m, nb, kW<V> * k0, add); break;
    case 2:
      if constexpr (NV > 2) fock_columns<V, 2>(X, lu, Yt, ldy, Fc, ldf, m, nb, kW<V> * k0, add);
      break;
    case 3:
      if constexpr (NV > 3) fock_columns<V, 3>(X, lu, Yt, ldy, Fc, ldf, m, nb, kW<V> * k0, add);
      break;
    default: break;
  }
}

// Yt(p, v) = sum_c a_c(p) X_c(p, v) for the round8(nb) points, the columns
// m .. round8(m) - 1 cleared.
[[gnu::always_inline]] inline void potential_loops(const double* X, int lx, int G, const double* a, int la, int m,
                                                   int nb, double* Yt, int ldy) {
  const int64_t lu = static_cast<int64_t>(G) * lx;
  const int pn = round8(nb), mn = round8(m);
  for (int p = 0; p < pn; ++p) {
    double* y = Yt + static_cast<int64_t>(p) * ldy;
    for (int v = 0; v < m; ++v) {
      const double* x = X + v * lu + p;
      double s = a[p] * x[0];
      for (int c = 1; c < G; ++c) s += a[c * la + p] * x[c * lx];
      y[v] = s;
    }
    for (int v = m; v < mn; ++v) y[v] = 0.0;
  }
}

}  // namespace
