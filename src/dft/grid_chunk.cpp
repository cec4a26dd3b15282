// Vectors cross no call (the kernels' helpers are always inlined, the
// kernels take pointers): the compiler's note on the vector ABI does not
// apply to this file. The note comes at the end of the file but points into
// the helpers, so the setting comes first and stays on to the end.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dft/grid_chunk.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk_lanes.hpp"
#include "dft/grid_pass.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr int kP = GRID_CHUNK_POINTS;

// Row u of component c.
inline const double* row_of(const GridChunk* chunk, int c, int u) {
  return chunk->X + (static_cast<int64_t>(u) * chunk->ncomp + c) * chunk->lx;
}

using namespace chunk_lanes;

// The kernels below are always inlined into their callers: no vector
// crosses a call, so the compiler's note on the vector ABI does not apply
// (see the top of the file).

// Several coefficient vectors at once (set s at out + s 4 kP): for
// component c and the NV vectors V of points from p0,
// out[s][c][p] = sum_u coef[s][func[u]] x_u[p], x_u = row_of(c, u), each sum
// in row order starting from +0 as the point kernels do. Each row's vectors
// are loaded once for all NS sets; NS NV sums in flight.
// The products of the kernels: madd (dft/grid_chunk_lanes.hpp).
template <bool Contracted, class V, int NS, int NV>
[[gnu::always_inline]] inline void rows_combine_block(const GridChunk* chunk, int c, const double* const* coef,
                                                      double* out, int p0) {
  constexpr int W = kLanes<V>;
  V a[NS][NV];
#pragma GCC unroll 4
  for (int s = 0; s < NS; ++s)
#pragma GCC unroll 8
    for (int i = 0; i < NV; ++i) a[s][i] = V{} + 0.0;
  const int64_t lu = static_cast<int64_t>(chunk->ncomp) * chunk->lx;
  const double* x = row_of(chunk, c, 0) + p0;
  for (int u = 0; u < chunk->m; ++u, x += lu) {
    const int fu = chunk->func[u];
    V xv[NV];
#pragma GCC unroll 8
    for (int i = 0; i < NV; ++i) xv[i] = loadv<V>(x + i * W);
#pragma GCC unroll 4
    for (int s = 0; s < NS; ++s) {
      const double cf = coef[s][fu];
#pragma GCC unroll 8
      for (int i = 0; i < NV; ++i) a[s][i] = madd<Contracted>(xv[i], V{} + cf, a[s][i]);
    }
  }
#pragma GCC unroll 4
  for (int s = 0; s < NS; ++s)
#pragma GCC unroll 8
    for (int i = 0; i < NV; ++i) storev(out + s * 4 * kP + c * kP + p0 + i * W, a[s][i]);
}

// The last r < NV vectors of points from p0.
template <bool Contracted, class V, int NS, int NV>
[[gnu::always_inline]] inline void rows_combine_tail(const GridChunk* chunk, int c, const double* const* coef,
                                                     double* out, int p0, int r) {
  if constexpr (NV > 0) {
    if (r == NV) return rows_combine_block<Contracted, V, NS, NV>(chunk, c, coef, out, p0);
    rows_combine_tail<Contracted, V, NS, NV - 1>(chunk, c, coef, out, p0, r);
  }
}

// Vectors of points per block for NS sets: 16 sums on eight-lane vectors
// (eight vectors for one or two sets, four for three or four), 8 on
// four-lane ones (their 16 registers hold the loaded rows too).
template <class V>
constexpr int vectors_per_block(int ns) {
  if constexpr (kLanes<V> == kL) return ns <= 2 ? 8 : 4;
  return ns == 1 ? 8 : (ns == 2 ? 4 : 2);
}

// Every component and point of NS sets, a block of vectors at a time.
template <bool Contracted, class V, int NS>
[[gnu::always_inline]] inline void rows_combine(const GridChunk* chunk, const double* const* coef, double* out) {
  constexpr int W = kLanes<V>, NV = vectors_per_block<V>(NS);
  const int n8 = lanes_of(chunk->nb);
  for (int c = 0; c < chunk->ncomp; ++c) {
    int p = 0;
    for (; p + NV * W <= n8; p += NV * W) rows_combine_block<Contracted, V, NS, NV>(chunk, c, coef, out, p);
    rows_combine_tail<Contracted, V, NS, NV - 1>(chunk, c, coef, out, p, (n8 - p) / W);
  }
}

template <bool Contracted, class V>
[[gnu::always_inline]] inline void expand_sets_body(const GridChunk* chunk, int nset, const double* const* coef,
                                                    double* out) {
  int s = 0;
  for (; s + 4 <= nset; s += 4) rows_combine<Contracted, V, 4>(chunk, coef + s, out + s * 4 * kP);
  switch (nset - s) {
    case 3: rows_combine<Contracted, V, 3>(chunk, coef + s, out + s * 4 * kP); break;
    case 2: rows_combine<Contracted, V, 2>(chunk, coef + s, out + s * 4 * kP); break;
    case 1: rows_combine<Contracted, V, 1>(chunk, coef + s, out + s * 4 * kP); break;
    default: break;
  }
}

// out[r] is the sum of the lanes of a[r], added in a fixed
// tree: ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)).
[[gnu::always_inline]] inline void lane_sums(const V8 (&a)[kL], double* out) {
  using I8 = long long __attribute__((vector_size(64)));
  constexpr I8 even{0, 8, 2, 10, 4, 12, 6, 14}, odd{1, 9, 3, 11, 5, 13, 7, 15};
  constexpr I8 lo2{0, 1, 8, 9, 4, 5, 12, 13}, hi2{2, 3, 10, 11, 6, 7, 14, 15};
  constexpr I8 lo4{0, 1, 2, 3, 8, 9, 10, 11}, hi4{4, 5, 6, 7, 12, 13, 14, 15};
  V8 t[4], s[2];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    t[k] = __builtin_shuffle(a[2 * k], a[2 * k + 1], even) + __builtin_shuffle(a[2 * k], a[2 * k + 1], odd);
#pragma GCC unroll 2
  for (int k = 0; k < 2; ++k)
    s[k] = __builtin_shuffle(t[2 * k], t[2 * k + 1], lo2) + __builtin_shuffle(t[2 * k], t[2 * k + 1], hi2);
  store8(out, __builtin_shuffle(s[0], s[1], lo4) + __builtin_shuffle(s[0], s[1], hi4));
}

// The sum of the eight lanes of one row held in H = 8 / W vectors V, in
// lane_sums' tree.
template <class V, int H>
[[gnu::always_inline]] inline double row_sum(const V (&a)[H]) {
  alignas(64) double l[kL];
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) storev(l + h * kLanes<V>, a[h]);
  return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
}

// vec[func[r]] += the sum of row r's eight lanes (held in H vectors V) for
// r < count, each in lane_sums' tree: eight rows of eight-lane vectors
// through lane_sums, other rows one at a time.
template <class V, int H, int R>
[[gnu::always_inline]] inline void add_row_sums(const V (&a)[R][H], int count, const int32_t* func, double* vec) {
  if constexpr (kLanes<V> == kL) {
    static_assert(R == kL, "lane_sums adds eight rows");
    V8 a8[kL];
#pragma GCC unroll 8
    for (int r = 0; r < kL; ++r) a8[r] = a[r][0];
    double s[kL];
    lane_sums(a8, s);
    for (int r = 0; r < count; ++r) vec[func[r]] += s[r];
  } else {
    for (int r = 0; r < count; ++r) vec[func[r]] += row_sum<V, H>(a[r]);
  }
}

// vec[func[u]] += sum_c sum_p X[u][c][p] f[c][p]: each function's row group
// as one dot product with f, eight points per lane (in H = 8 / W vectors V),
// R rows at a time so that R sums are in flight and f is loaded once for all
// of them (eight rows on eight-lane vectors, four on four-lane ones); each
// row's lanes are then added in a fixed tree. f is copied with zeros past
// nb, since the rows hold the evaluator's finite padding there.
template <bool Contracted, class V>
[[gnu::always_inline]] inline void potential_body(const GridChunk* chunk, const double* f, double* vec) {
  constexpr int W = kLanes<V>, H = kL / W, R = W == kL ? kL : 4;
  const int nb = chunk->nb, m = chunk->m, G = chunk->ncomp, n8 = lanes_of(nb);
  alignas(64) double ff[4 * kP];
  for (int c = 0; c < G; ++c) {
    std::copy(f + c * kP, f + c * kP + nb, ff + c * kP);
    std::fill(ff + c * kP + nb, ff + c * kP + n8, 0.0);
  }
  const int32_t* func = chunk->func;
  const int64_t step = static_cast<int64_t>(G) * chunk->lx;  // rows apart
  int u = 0;
  for (; u + R <= m; u += R) {
    V a[R][H];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) a[r][h] = V{} + 0.0;
    for (int c = 0; c < G; ++c) {
      const double* x = row_of(chunk, c, u);
      for (int p = 0; p < n8; p += kL) {
        V fv[H];
#pragma GCC unroll 2
        for (int h = 0; h < H; ++h) fv[h] = loadv<V>(ff + c * kP + p + h * W);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
          for (int h = 0; h < H; ++h)
            a[r][h] = madd<Contracted>(loadv<V>(x + r * step + p + h * W), fv[h], a[r][h]);
      }
    }
    add_row_sums<V, H, R>(a, R, func + u, vec);
  }
  if (u < m) {
    V a[kL][H];
    for (int r = 0; r < kL; ++r)
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) a[r][h] = V{} + 0.0;
    for (int r = 0; u + r < m; ++r)
      for (int c = 0; c < G; ++c) {
        const double* x = row_of(chunk, c, u + r);
        for (int p = 0; p < n8; p += kL)
#pragma GCC unroll 2
          for (int h = 0; h < H; ++h)
            a[r][h] = madd<Contracted>(loadv<V>(x + p + h * W), loadv<V>(ff + c * kP + p + h * W), a[r][h]);
      }
    add_row_sums<V, H, kL>(a, m - u, func + u, vec);
  }
}

// The kernels on the baseline vectors, on 256-bit vectors with fused
// multiply-add and on 512-bit vectors; the lanes hold points and every
// product rounds once, so all three give the same bits.
void expand_sets_plain(const GridChunk* chunk, int nset, const double* const* coef, double* out) {
  expand_sets_body<false, V8>(chunk, nset, coef, out);
}
void potential_plain(const GridChunk* chunk, const double* f, double* vec) { potential_body<false, V8>(chunk, f, vec); }

#if defined(__x86_64__)
__attribute__((target("avx2,fma"), optimize("fp-contract=fast"))) void expand_sets_fma(
    const GridChunk* chunk, int nset, const double* const* coef, double* out) {
  expand_sets_body<true, V4>(chunk, nset, coef, out);
}
__attribute__((target("avx2,fma"), optimize("fp-contract=fast"))) void potential_fma(const GridChunk* chunk,
                                                                                      const double* f, double* vec) {
  potential_body<true, V4>(chunk, f, vec);
}
__attribute__((target("avx512f,fma"), optimize("fp-contract=fast"))) void expand_sets_avx512(
    const GridChunk* chunk, int nset, const double* const* coef, double* out) {
  expand_sets_body<true, V8>(chunk, nset, coef, out);
}
__attribute__((target("avx512f,fma"), optimize("fp-contract=fast"))) void potential_avx512(const GridChunk* chunk,
                                                                                           const double* f,
                                                                                           double* vec) {
  potential_body<true, V8>(chunk, f, vec);
}
#endif

}  // namespace

void grid_chunk_alloc(GridChunk* chunk, const GridPass* pass, int ncomp, int points) {
  const int R = std::max(pass->nfunc, 1);
  chunk->cap = points;
  chunk->lx = (points + kL - 1) / kL * kL + 8;
  chunk->ncomp = ncomp;
  chunk->rows_max = R;
  chunk->m = chunk->nb = 0;
  chunk->func = mem_alloc_n<int32_t>(R);
  chunk->entry = mem_alloc_n<int32_t>(pass->grid->natom + 1);
  chunk->point = mem_alloc_n<int32_t>(kP);
  chunk->xyz = mem_alloc_n<double>(3 * kP);
  chunk->X = mem_alloc_n<double>(static_cast<int64_t>(ncomp) * R * chunk->lx);
}

void grid_chunk_free(GridChunk* chunk) { mem_free(chunk->func); }

namespace {

// The chunk's coordinates for the points already in chunk->point, with no block.
void chunk_coordinates(GridChunk* chunk, const GridPass* pass, int nb) {
  for (int p = 0; p < nb; ++p)
    for (int x = 0; x < 3; ++x) chunk->xyz[3 * p + x] = pass->xyz[3 * chunk->point[p] + x];
  chunk->nb = nb;
  chunk->m = 0;
}

// The chunk's coordinates and basis-function block for the points already in chunk->point.
void chunk_values(GridChunk* chunk, const GridPass* pass, int nb) {
  chunk_coordinates(chunk, pass, nb);
  chunk->m = grid_ao_values_batch(chunk->ncomp == 4 ? 1 : 0, pass->basis, chunk->xyz, nb, pass->list, chunk->X, chunk->lx,
                                  chunk->func, chunk->entry);
}

}  // namespace

int grid_chunk_fill(GridChunk* chunk, GridPass* pass, int j0, int step) {
  int nb = 0, j = j0;
  for (; j < pass->npts && nb < chunk->cap; j += step) chunk->point[nb++] = j;
  chunk_values(chunk, pass, nb);
  return j;
}

void grid_chunk_fill_points(GridChunk* chunk, GridPass* pass, const int32_t* points, int nb) {
  std::copy(points, points + nb, chunk->point);
  chunk_values(chunk, pass, nb);
}

void grid_chunk_set_points(GridChunk* chunk, GridPass* pass, const int32_t* points, int nb) {
  std::copy(points, points + nb, chunk->point);
  chunk_coordinates(chunk, pass, nb);
}

void grid_chunk_fill_points_expand(GridChunk* chunk, GridPass* pass, const int32_t* points, int nb, int nset,
                                   const double* const* coef, double* out) {
  if (nset != 1) {
    grid_chunk_fill_points(chunk, pass, points, nb);
    grid_chunk_expand_sets(chunk, nset, coef, out);
    return;
  }
  grid_chunk_set_points(chunk, pass, points, nb);
  const int n8 = lanes_of(nb);
  for (int c = 0; c < chunk->ncomp; ++c) std::fill(out + c * kP, out + c * kP + n8, 0.0);
  chunk->m = grid_ao_values_sums_batch(chunk->ncomp == 4 ? 1 : 0, pass->basis, chunk->xyz, nb, pass->list, chunk->X,
                                       chunk->lx, chunk->func, chunk->entry, coef[0], out, kP);
}

void grid_chunk_expand_sets(const GridChunk* chunk, int nset, const double* const* coef, double* out) {
#if defined(__x86_64__)
  if (use_avx512()) return expand_sets_avx512(chunk, nset, coef, out);
  if (fma256_selected()) return expand_sets_fma(chunk, nset, coef, out);
#endif
  expand_sets_plain(chunk, nset, coef, out);
}

void grid_chunk_expand(const GridChunk* chunk, const double* coef, double* out) {
  grid_chunk_expand_sets(chunk, 1, &coef, out);
}

void grid_chunk_potential(const GridChunk* chunk, const double* f, double* vec) {
#if defined(__x86_64__)
  if (use_avx512()) return potential_avx512(chunk, f, vec);
  if (fma256_selected()) return potential_fma(chunk, f, vec);
#endif
  potential_plain(chunk, f, vec);
}

int grid_chunk_set_isa(int level) {
  const int top = has_avx512() ? 2 : has_fma() ? 1 : 0;
  if (level < 0 || level > top) level = top;
  fma256_selected() = level == 1;
  avx512_selected() = level == 2;
  return level;
}
