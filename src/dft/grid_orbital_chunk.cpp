// Vectors cross no call (the four-lane helpers are always inlined, the
// kernels take pointers): the compiler's note on the vector ABI does not
// apply to this file. The note comes at the end of the file but points into
// the helpers, so the setting comes first and stays on to the end.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dft/grid_orbital_chunk.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// ---- plain C++ -----------------------------------------------------------
// The same sums in the plainest order: t = X0 Dc column by column, then the
// per-point dot products; Fc row by row.

void density_plain(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb, double* out, int lo) {
  const int64_t lu = static_cast<int64_t>(G) * lx;
  for (int c = 0; c < G; ++c)
    for (int p = 0; p < nb; ++p) out[c * lo + p] = 0.0;
  double t[512];
  for (int p0 = 0; p0 < nb; p0 += 512) {
    const int np = std::min(512, nb - p0);
    for (int v = 0; v < m; ++v) {
      // t(p) = sum_u X0(p, u) Dc(u, v), Dc(u, v) = Dc(v, u) from the upper triangle
      for (int p = 0; p < np; ++p) t[p] = 0.0;
      for (int u = 0; u < m; ++u) {
        const double* x = X + u * lu + p0;
        const double du = u <= v ? Dc[u + static_cast<int64_t>(v) * ld] : Dc[v + static_cast<int64_t>(u) * ld];
        for (int p = 0; p < np; ++p) t[p] += x[p] * du;
      }
      for (int c = 0; c < G; ++c) {
        const double* x = X + v * lu + c * lx + p0;
        double* o = out + c * lo + p0;
        for (int p = 0; p < np; ++p) o[p] += x[p] * t[p];
      }
    }
  }
  for (int c = 1; c < G; ++c)
    for (int p = 0; p < nb; ++p) out[c * lo + p] *= 2.0;
}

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

void potential_plain(const double* X, int lx, int G, const double* a, int la, int m, int nb, double* Yt, int ldy) {
  potential_loops(X, lx, G, a, la, m, nb, Yt, ldy);
}

void fock_plain(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf, int m, int nb,
                bool add) {
  const int64_t lu = static_cast<int64_t>(G) * lx;
  const int mn = round8(m);
  for (int u = 0; u < m; ++u) {
    const double* x = X + u * lu;
    double* f = Fc + static_cast<int64_t>(u) * ldf;
    if (!add)
      for (int v = 0; v < mn; ++v) f[v] = 0.0;
    for (int p = 0; p < nb; ++p) {
      const double xp = x[p];
      const double* y = Yt + static_cast<int64_t>(p) * ldy;
      for (int v = 0; v < mn; ++v) f[v] += xp * y[v];
    }
  }
}

#if defined(__x86_64__)
// ---- AVX-512 -------------------------------------------------------------
// Register blocks of 24 accumulators (of the 32 zmm): the density takes NP
// vectors of 8 points times NV functions, broadcasting Dc(u, v) = Dc(v, u)
// from the contiguous column u; the potential sums take NU functions times
// NV vectors of 8 functions, broadcasting X0(p, u) against row p of Yt.

constexpr int kDensP = 4;  // point vectors of a density block
constexpr int kDensV = 6;  // functions of a density block
constexpr int kFockU = 6;  // functions (broadcast) of a potential block
constexpr int kFockV = 4;  // function vectors of a potential block

// t[j][i] += X0(p, u) Dc(u, v0 + j) over the rows u0 .. u1 - 1, the density
// element of row u and function v0 + j at d[j dj + (u - u0) du].
template <int NP, int NV>
__attribute__((target("avx512f"), always_inline)) inline void density_rows_add(const double* x, int64_t lu,
                                                                               const double* d, int64_t dj,
                                                                               int64_t du, int u0, int u1,
                                                                               __m512d (&t)[NV][NP]) {
  x += u0 * lu;
  for (int u = u0; u < u1; ++u, x += lu, d += du) {
    __m512d a[NP];
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) a[i] = _mm512_loadu_pd(x + 8 * i);
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
      const __m512d b = _mm512_set1_pd(d[j * dj]);
#pragma GCC unroll 4
      for (int i = 0; i < NP; ++i) t[j][i] = _mm512_fmadd_pd(a[i], b, t[j][i]);
    }
  }
}

// The block t(p, v) = sum_u X0(p, u) Dc(u, v) for points p0 .. p0 + 8 NP - 1
// and functions v0 .. v0 + NV - 1, then out[c] += sum_v X_c(p, v) t(p, v).
// Only the upper triangle of Dc is read: the rows above the block from the
// block's columns (Dc(u, v) for u < v0), the rows below it from their own
// columns (Dc(v, u) for u >= v0 + NV, contiguous in v), the block's own rows
// element by element; the sums over u run in row order all the same.
template <int NP, int NV>
__attribute__((target("avx512f"))) void density_block(const double* X, int64_t lx, int64_t lu, int G,
                                                      const double* Dc, int64_t ld, int m, int p0, int v0,
                                                      double* out, int64_t lo) {
  __m512d t[NV][NP];
#pragma GCC unroll 8
  for (int j = 0; j < NV; ++j)
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) t[j][i] = _mm512_setzero_pd();
  const double* x = X + p0;
  density_rows_add<NP, NV>(x, lu, Dc + v0 * ld, ld, 1, 0, v0, t);
  for (int u = v0; u < v0 + NV; ++u) {
    __m512d a[NP];
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) a[i] = _mm512_loadu_pd(x + u * lu + 8 * i);
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
      const int v = v0 + j;
      const __m512d b = _mm512_set1_pd(u <= v ? Dc[u + v * ld] : Dc[v + u * ld]);
#pragma GCC unroll 4
      for (int i = 0; i < NP; ++i) t[j][i] = _mm512_fmadd_pd(a[i], b, t[j][i]);
    }
  }
  density_rows_add<NP, NV>(x, lu, Dc + v0 + (v0 + NV) * ld, 1, ld, v0 + NV, m, t);
  for (int c = 0; c < G; ++c) {
    const double* xc = X + v0 * lu + c * lx + p0;
    double* o = out + c * lo + p0;
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) {
      __m512d s = _mm512_loadu_pd(o + 8 * i);
#pragma GCC unroll 8
      for (int j = 0; j < NV; ++j) s = _mm512_fmadd_pd(_mm512_loadu_pd(xc + j * lu + 8 * i), t[j][i], s);
      _mm512_storeu_pd(o + 8 * i, s);
    }
  }
}

template <int NP>
__attribute__((target("avx512f"))) void density_rows(const double* X, int64_t lx, int64_t lu, int G,
                                                     const double* Dc, int64_t ld, int m, int p0, double* out,
                                                     int64_t lo) {
  int v0 = 0;
  for (; v0 + kDensV <= m; v0 += kDensV) density_block<NP, kDensV>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo);
  switch (m - v0) {
    case 1: density_block<NP, 1>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 2: density_block<NP, 2>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 3: density_block<NP, 3>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 4: density_block<NP, 4>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 5: density_block<NP, 5>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    default: break;
  }
}
static_assert(kDensV == 6, "the tail switch covers 1 .. kDensV - 1 functions");

// Lanes past nb are computed from the evaluator's padding and stored into
// out's rounding; the caller reads only the nb points.
__attribute__((target("avx512f"))) void density_avx512(const double* X, int lx, int G, const double* Dc, int ld,
                                                       int m, int nb, double* out, int lo) {
  const int pn = round8(nb);
  for (int c = 0; c < G; ++c)
    for (int p = 0; p < pn; ++p) out[c * lo + p] = 0.0;
  const int64_t lu = static_cast<int64_t>(G) * lx;
  int p0 = 0;
  for (; p0 + 8 * kDensP <= pn; p0 += 8 * kDensP) density_rows<kDensP>(X, lx, lu, G, Dc, ld, m, p0, out, lo);
  switch ((pn - p0) / 8) {
    case 1: density_rows<1>(X, lx, lu, G, Dc, ld, m, p0, out, lo); break;
    case 2: density_rows<2>(X, lx, lu, G, Dc, ld, m, p0, out, lo); break;
    case 3: density_rows<3>(X, lx, lu, G, Dc, ld, m, p0, out, lo); break;
    default: break;
  }
  const __m512d two = _mm512_set1_pd(2.0);
  for (int c = 1; c < G; ++c)
    for (int p = 0; p < pn; p += 8) {
      double* o = out + c * lo + p;
      _mm512_storeu_pd(o, _mm512_mul_pd(two, _mm512_loadu_pd(o)));
    }
}
static_assert(kDensP == 4, "the tail switch covers 1 .. kDensP - 1 vectors");

// r[j] holds function v0 + j at eight points; row p of the 8 x 8 tile at
// y + p ldy gets r[0 .. 7] at that point. Three rounds of two-source
// permutations (element i of the index picks a[i], 8 + i picks b[i]).
__attribute__((target("avx512f"))) inline __m512d pick(__m512d a, __m512i index, __m512d b) {
  return _mm512_permutex2var_pd(a, index, b);
}

__attribute__((target("avx512f"))) inline void store_transposed(const __m512d* r, double* y, int64_t ldy) {
  // Pairs of functions: even points (r[2k][0], r[2k+1][0], r[2k][2], ...), odd points likewise.
  const __m512i even = _mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0);
  const __m512i odd = _mm512_set_epi64(15, 7, 13, 5, 11, 3, 9, 1);
  __m512d t[8];
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = pick(r[2 * k], even, r[2 * k + 1]);
    t[2 * k + 1] = pick(r[2 * k], odd, r[2 * k + 1]);
  }
  // Quadruples of functions at two points each: (0, 4) and (2, 6) from the
  // even pairs, (1, 5) and (3, 7) from the odd ones.
  const __m512i first = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i second = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  const __m512d s[8] = {pick(t[0], first, t[2]), pick(t[0], second, t[2]), pick(t[1], first, t[3]),
                        pick(t[1], second, t[3]), pick(t[4], first, t[6]), pick(t[4], second, t[6]),
                        pick(t[5], first, t[7]), pick(t[5], second, t[7])};
  // Functions 0..3 and 4..7 of one point side by side.
  const __m512i low = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
  constexpr int kPoint[4][2] = {{0, 4}, {2, 6}, {1, 5}, {3, 7}};  // points held by s[q] and s[q + 4]
  for (int q = 0; q < 4; ++q) {
    _mm512_storeu_pd(y + kPoint[q][0] * ldy, pick(s[q], low, s[q + 4]));
    _mm512_storeu_pd(y + kPoint[q][1] * ldy, pick(s[q], high, s[q + 4]));
  }
}

__attribute__((target("avx512f"))) void potential_avx512(const double* X, int lx, int G, const double* a, int la,
                                                         int m, int nb, double* Yt, int ldy) {
  const int64_t lu = static_cast<int64_t>(G) * lx;
  const int pn = round8(nb), mn = round8(m);
  for (int p0 = 0; p0 < pn; p0 += 8) {
    __m512d w[4];
    for (int c = 0; c < G; ++c) w[c] = _mm512_loadu_pd(a + c * la + p0);
    for (int v0 = 0; v0 < mn; v0 += 8) {
      __m512d r[8];
      for (int j = 0; j < 8; ++j) {
        if (v0 + j >= m) {
          r[j] = _mm512_setzero_pd();
          continue;
        }
        const double* x = X + (v0 + j) * lu + p0;
        __m512d s = _mm512_mul_pd(w[0], _mm512_loadu_pd(x));
        for (int c = 1; c < G; ++c) s = _mm512_fmadd_pd(w[c], _mm512_loadu_pd(x + c * lx), s);
        r[j] = s;
      }
      store_transposed(r, Yt + static_cast<int64_t>(p0) * ldy + v0, ldy);
    }
  }
}

// Fc(u0 + r, v0 + 8k + l) += sum_p X0(p, u0 + r) Yt(p, v0 + 8k + l).
template <int NU, int NV>
__attribute__((target("avx512f"))) void fock_block(const double* X, int64_t lu, const double* Yt, int64_t ldy,
                                                   double* Fc, int64_t ldf, int nb, int u0, int v0, bool add) {
  __m512d acc[NU][NV];
#pragma GCC unroll 8
  for (int r = 0; r < NU; ++r)
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k) acc[r][k] = _mm512_setzero_pd();
  const double* x = X + u0 * lu;
  const double* y = Yt + v0;
  for (int p = 0; p < nb; ++p, y += ldy) {
    __m512d b[NV];
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k) b[k] = _mm512_loadu_pd(y + 8 * k);
#pragma GCC unroll 8
    for (int r = 0; r < NU; ++r) {
      const __m512d a = _mm512_set1_pd(x[r * lu + p]);
#pragma GCC unroll 4
      for (int k = 0; k < NV; ++k) acc[r][k] = _mm512_fmadd_pd(a, b[k], acc[r][k]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < NU; ++r) {
    double* f = Fc + (u0 + r) * ldf + v0;
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k)
      _mm512_storeu_pd(f + 8 * k, add ? _mm512_add_pd(_mm512_loadu_pd(f + 8 * k), acc[r][k]) : acc[r][k]);
  }
}

template <int NV>
__attribute__((target("avx512f"))) void fock_columns(const double* X, int64_t lu, const double* Yt, int64_t ldy,
                                                     double* Fc, int64_t ldf, int m, int nb, int v0, bool add) {
  int u0 = 0;
  for (; u0 + kFockU <= m; u0 += kFockU) fock_block<kFockU, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add);
  switch (m - u0) {
    case 1: fock_block<1, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    case 2: fock_block<2, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    case 3: fock_block<3, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    case 4: fock_block<4, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    case 5: fock_block<5, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    default: break;
  }
}
static_assert(kFockU == 6, "the tail switch covers 1 .. kFockU - 1 functions");

__attribute__((target("avx512f"))) void fock_avx512(const double* X, int lx, int G, const double* Yt, int ldy,
                                                    double* Fc, int ldf, int m, int nb, bool add) {
  const int64_t lu = static_cast<int64_t>(G) * lx;
  const int nv = round8(m) / 8;
  int k0 = 0;
  for (; k0 + kFockV <= nv; k0 += kFockV) fock_columns<kFockV>(X, lu, Yt, ldy, Fc, ldf, m, nb, 8 * k0, add);
  switch (nv - k0) {
    case 1: fock_columns<1>(X, lu, Yt, ldy, Fc, ldf, m, nb, 8 * k0, add); break;
    case 2: fock_columns<2>(X, lu, Yt, ldy, Fc, ldf, m, nb, 8 * k0, add); break;
    case 3: fock_columns<3>(X, lu, Yt, ldy, Fc, ldf, m, nb, 8 * k0, add); break;
    default: break;
  }
}
static_assert(kFockV == 4, "the tail switch covers 1 .. kFockV - 1 vectors");
#endif

#if defined(__x86_64__)
// ---- 256-bit vectors with fused multiply-add ---------------------------------
// The register blocks of the 512-bit kernels on four-lane vectors (GCC's
// vector extension; x y + a contracts into one multiply-add in the
// functions that carry the target): 12 accumulators of the 16 registers,
// the density NP vectors of 4 points times NV functions, the potential sums
// NU functions times NV vectors of 4 functions. The potential factors
// themselves (O(m nb), against O(m^2 nb) here) take the plain loops,
// vectorised by the compiler.

using V4 = double __attribute__((vector_size(32)));

constexpr int kDens4P = 2;  // point vectors of a density block
constexpr int kDens4V = 6;  // functions of a density block
constexpr int kFock4U = 4;  // functions (broadcast) of a potential block
constexpr int kFock4V = 3;  // function vectors of a potential block

[[gnu::always_inline]] inline V4 load4(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store4(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline V4 splat4(double x) { return V4{x, x, x, x}; }

// As density_rows_add, on four-lane vectors.
template <int NP, int NV>
[[gnu::always_inline]] inline void density_rows_add4(const double* x, int64_t lu, const double* d, int64_t dj,
                                                     int64_t du, int u0, int u1, V4 (&t)[NV][NP]) {
  x += u0 * lu;
  for (int u = u0; u < u1; ++u, x += lu, d += du) {
    V4 a[NP];
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) a[i] = load4(x + 4 * i);
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
      const V4 b = splat4(d[j * dj]);
#pragma GCC unroll 4
      for (int i = 0; i < NP; ++i) t[j][i] = a[i] * b + t[j][i];
    }
  }
}

// As density_block, for points p0 .. p0 + 4 NP - 1.
template <int NP, int NV>
[[gnu::always_inline]] inline void density_block4(const double* X, int64_t lx, int64_t lu, int G, const double* Dc,
                                                  int64_t ld, int m, int p0, int v0, double* out, int64_t lo) {
  V4 t[NV][NP];
#pragma GCC unroll 8
  for (int j = 0; j < NV; ++j)
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) t[j][i] = splat4(0.0);
  const double* x = X + p0;
  density_rows_add4<NP, NV>(x, lu, Dc + v0 * ld, ld, 1, 0, v0, t);
  for (int u = v0; u < v0 + NV; ++u) {
    V4 a[NP];
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) a[i] = load4(x + u * lu + 4 * i);
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
      const int v = v0 + j;
      const V4 b = splat4(u <= v ? Dc[u + v * ld] : Dc[v + u * ld]);
#pragma GCC unroll 4
      for (int i = 0; i < NP; ++i) t[j][i] = a[i] * b + t[j][i];
    }
  }
  density_rows_add4<NP, NV>(x, lu, Dc + v0 + (v0 + NV) * ld, 1, ld, v0 + NV, m, t);
  for (int c = 0; c < G; ++c) {
    const double* xc = X + v0 * lu + c * lx + p0;
    double* o = out + c * lo + p0;
#pragma GCC unroll 4
    for (int i = 0; i < NP; ++i) {
      V4 s = load4(o + 4 * i);
#pragma GCC unroll 8
      for (int j = 0; j < NV; ++j) s = load4(xc + j * lu + 4 * i) * t[j][i] + s;
      store4(o + 4 * i, s);
    }
  }
}

template <int NP>
[[gnu::always_inline]] inline void density_rows4(const double* X, int64_t lx, int64_t lu, int G, const double* Dc,
                                                 int64_t ld, int m, int p0, double* out, int64_t lo) {
  int v0 = 0;
  for (; v0 + kDens4V <= m; v0 += kDens4V) density_block4<NP, kDens4V>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo);
  switch (m - v0) {
    case 1: density_block4<NP, 1>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 2: density_block4<NP, 2>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 3: density_block4<NP, 3>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 4: density_block4<NP, 4>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    case 5: density_block4<NP, 5>(X, lx, lu, G, Dc, ld, m, p0, v0, out, lo); break;
    default: break;
  }
}
static_assert(kDens4V == 6, "the tail switch covers 1 .. kDens4V - 1 functions");

// The points come in whole vectors of 8, two blocks of four each.
__attribute__((target("avx2,fma"), optimize("fp-contract=fast"))) void density_avx2(const double* X, int lx, int G,
                                                                                    const double* Dc, int ld, int m,
                                                                                    int nb, double* out, int lo) {
  const int pn = round8(nb);
  for (int c = 0; c < G; ++c)
    for (int p = 0; p < pn; ++p) out[c * lo + p] = 0.0;
  const int64_t lu = static_cast<int64_t>(G) * lx;
  for (int p0 = 0; p0 < pn; p0 += 4 * kDens4P) density_rows4<kDens4P>(X, lx, lu, G, Dc, ld, m, p0, out, lo);
  for (int c = 1; c < G; ++c)
    for (int p = 0; p < pn; ++p) out[c * lo + p] *= 2.0;
}
static_assert(4 * kDens4P == 8, "a density block covers one vector of 8 points");

__attribute__((target("avx2,fma"))) void potential_avx2(const double* X, int lx, int G, const double* a, int la,
                                                        int m, int nb, double* Yt, int ldy) {
  potential_loops(X, lx, G, a, la, m, nb, Yt, ldy);
}

// As fock_block, on four-lane vectors.
template <int NU, int NV>
[[gnu::always_inline]] inline void fock_block4(const double* X, int64_t lu, const double* Yt, int64_t ldy,
                                               double* Fc, int64_t ldf, int nb, int u0, int v0, bool add) {
  V4 acc[NU][NV];
#pragma GCC unroll 8
  for (int r = 0; r < NU; ++r)
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k) acc[r][k] = splat4(0.0);
  const double* x = X + u0 * lu;
  const double* y = Yt + v0;
  for (int p = 0; p < nb; ++p, y += ldy) {
    V4 b[NV];
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k) b[k] = load4(y + 4 * k);
#pragma GCC unroll 8
    for (int r = 0; r < NU; ++r) {
      const V4 a = splat4(x[r * lu + p]);
#pragma GCC unroll 4
      for (int k = 0; k < NV; ++k) acc[r][k] = a * b[k] + acc[r][k];
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < NU; ++r) {
    double* f = Fc + (u0 + r) * ldf + v0;
#pragma GCC unroll 4
    for (int k = 0; k < NV; ++k) store4(f + 4 * k, add ? load4(f + 4 * k) + acc[r][k] : acc[r][k]);
  }
}

template <int NV>
[[gnu::always_inline]] inline void fock_columns4(const double* X, int64_t lu, const double* Yt, int64_t ldy,
                                                 double* Fc, int64_t ldf, int m, int nb, int v0, bool add) {
  int u0 = 0;
  for (; u0 + kFock4U <= m; u0 += kFock4U) fock_block4<kFock4U, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add);
  switch (m - u0) {
    case 1: fock_block4<1, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    case 2: fock_block4<2, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    case 3: fock_block4<3, NV>(X, lu, Yt, ldy, Fc, ldf, nb, u0, v0, add); break;
    default: break;
  }
}
static_assert(kFock4U == 4, "the tail switch covers 1 .. kFock4U - 1 functions");

__attribute__((target("avx2,fma"), optimize("fp-contract=fast"))) void fock_avx2(const double* X, int lx, int G,
                                                                                 const double* Yt, int ldy,
                                                                                 double* Fc, int ldf, int m, int nb,
                                                                                 bool add) {
  const int64_t lu = static_cast<int64_t>(G) * lx;
  const int nv = round8(m) / 4;
  int k0 = 0;
  for (; k0 + kFock4V <= nv; k0 += kFock4V) fock_columns4<kFock4V>(X, lu, Yt, ldy, Fc, ldf, m, nb, 4 * k0, add);
  switch (nv - k0) {
    case 1: fock_columns4<1>(X, lu, Yt, ldy, Fc, ldf, m, nb, 4 * k0, add); break;
    case 2: fock_columns4<2>(X, lu, Yt, ldy, Fc, ldf, m, nb, 4 * k0, add); break;
    default: break;
  }
}
static_assert(kFock4V == 3, "the tail switch covers 1 .. kFock4V - 1 vectors");
#endif

struct ChunkKernels {
  int level;
  decltype(&density_plain) density;
  decltype(&potential_plain) potential;
  decltype(&fock_plain) fock;
};

int top_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 1;
#endif
  return 0;
}

ChunkKernels kernels_at(int level) {
#if defined(__x86_64__)
  if (level >= 2) return {2, density_avx512, potential_avx512, fock_avx512};
  if (level == 1) return {1, density_avx2, potential_avx2, fock_avx2};
#endif
  return {0, density_plain, potential_plain, fock_plain};
}

ChunkKernels& kernels() {
  static ChunkKernels k = kernels_at(top_level());
  return k;
}

}  // namespace

void grid_orbital_chunk_density(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb,
                                double* out, int lo) {
  kernels().density(X, lx, G, Dc, ld, m, nb, out, lo);
}

void grid_orbital_chunk_potential(const double* X, int lx, int G, const double* a, int la, int m, int nb,
                                  double* Yt, int ldy) {
  kernels().potential(X, lx, G, a, la, m, nb, Yt, ldy);
}

void grid_orbital_chunk_fock(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf,
                             int m, int nb, bool add) {
  kernels().fock(X, lx, G, Yt, ldy, Fc, ldf, m, nb, add);
}

int grid_orbital_chunk_set_isa(int level) {
  const int top = top_level();
  kernels() = kernels_at(level < 0 || level > top ? top : level);
  return kernels().level;
}
