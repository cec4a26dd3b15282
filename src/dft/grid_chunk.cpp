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
  return chunk->X + (static_cast<int64_t>(u) * chunk->ncomp + c) * kP;
}

using namespace chunk_lanes;

// The kernels below are always inlined into their callers: no vector
// crosses a call, so the compiler's note on the vector ABI does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// out[p] = sum_u coef[func[u]] x_u[p], x_u = row_of(c, u), for the NV
// vectors of points from p0, sums in row order starting from +0 as the point
// kernels do; NV sums in flight.
template <int NV>
[[gnu::always_inline]] inline void rows_combine_block(const GridChunk* chunk, int c, const double* coef, double* out,
                                                      int p0) {
  V8 a[NV];
#pragma GCC unroll 8
  for (int i = 0; i < NV; ++i) a[i] = V8{} + 0.0;
  const int64_t lu = static_cast<int64_t>(chunk->ncomp) * kP;
  const double* x = row_of(chunk, c, 0) + p0;
  for (int u = 0; u < chunk->m; ++u, x += lu) {
    const double cf = coef[chunk->func[u]];
#pragma GCC unroll 8
    for (int i = 0; i < NV; ++i) a[i] += load8(x + i * kL) * cf;
  }
#pragma GCC unroll 8
  for (int i = 0; i < NV; ++i) store8(out + p0 + i * kL, a[i]);
}

// The points [0, n8) of component c, eight vectors at a time.
[[gnu::always_inline]] inline void rows_combine(const GridChunk* chunk, int c, const double* coef, double* out,
                                                int n8) {
  int p = 0;
  for (; p + 8 * kL <= n8; p += 8 * kL) rows_combine_block<8>(chunk, c, coef, out, p);
  switch ((n8 - p) / kL) {
    case 1: rows_combine_block<1>(chunk, c, coef, out, p); break;
    case 2: rows_combine_block<2>(chunk, c, coef, out, p); break;
    case 3: rows_combine_block<3>(chunk, c, coef, out, p); break;
    case 4: rows_combine_block<4>(chunk, c, coef, out, p); break;
    case 5: rows_combine_block<5>(chunk, c, coef, out, p); break;
    case 6: rows_combine_block<6>(chunk, c, coef, out, p); break;
    case 7: rows_combine_block<7>(chunk, c, coef, out, p); break;
    default: break;
  }
}

[[gnu::always_inline]] inline void expand_body(const GridChunk* chunk, const double* coef, double* out) {
  const int n8 = lanes_of(chunk->nb);
  for (int c = 0; c < chunk->ncomp; ++c) rows_combine(chunk, c, coef, out + c * kP, n8);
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

// vec[func[u]] += sum_c sum_p X[u][c][p] f[c][p]: each function's row group
// as one dot product with f, eight points per lane, eight rows at a time so
// that eight sums are in flight and f is loaded once for all of them; each
// row's lanes are then added in a fixed tree. f is copied with zeros past
// nb, since the rows hold the evaluator's finite padding there.
[[gnu::always_inline]] inline void potential_body(const GridChunk* chunk, const double* f, double* vec) {
  const int nb = chunk->nb, m = chunk->m, G = chunk->ncomp, n8 = lanes_of(nb);
  alignas(64) double ff[4 * kP];
  for (int c = 0; c < G; ++c) {
    std::copy(f + c * kP, f + c * kP + nb, ff + c * kP);
    std::fill(ff + c * kP + nb, ff + c * kP + n8, 0.0);
  }
  const int32_t* func = chunk->func;
  int u = 0;
  for (; u + kL <= m; u += kL) {
    V8 a[kL];
#pragma GCC unroll 8
    for (int r = 0; r < kL; ++r) a[r] = V8{} + 0.0;
    for (int c = 0; c < G; ++c) {
      const double* x = row_of(chunk, c, u);
      for (int p = 0; p < n8; p += kL) {
        const V8 fv = load8(ff + c * kP + p);
#pragma GCC unroll 8
        for (int r = 0; r < kL; ++r) a[r] += load8(x + r * G * kP + p) * fv;
      }
    }
    double s[kL];
    lane_sums(a, s);
    for (int r = 0; r < kL; ++r) vec[func[u + r]] += s[r];
  }
  if (u < m) {
    V8 a[kL];
#pragma GCC unroll 8
    for (int r = 0; r < kL; ++r) a[r] = V8{} + 0.0;
    for (int r = 0; u + r < m; ++r)
      for (int c = 0; c < G; ++c) {
        const double* x = row_of(chunk, c, u + r);
        for (int p = 0; p < n8; p += kL) a[r] += load8(x + p) * load8(ff + c * kP + p);
      }
    double s[kL];
    lane_sums(a, s);
    for (int r = 0; u + r < m; ++r) vec[func[u + r]] += s[r];
  }
}

// The kernels on the baseline vectors and on 512-bit vectors; the lanes hold
// points, so both give the same bits.
void expand_plain(const GridChunk* chunk, const double* coef, double* out) { expand_body(chunk, coef, out); }
void potential_plain(const GridChunk* chunk, const double* f, double* vec) { potential_body(chunk, f, vec); }

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void expand_avx512(const GridChunk* chunk, const double* coef, double* out) {
  expand_body(chunk, coef, out);
}
__attribute__((target("avx512f"))) void potential_avx512(const GridChunk* chunk, const double* f, double* vec) {
  potential_body(chunk, f, vec);
}
#endif

#pragma GCC diagnostic pop


}  // namespace

void grid_chunk_alloc(GridChunk* chunk, const GridPass* pass, int ncomp) {
  const int R = std::max(pass->nfunc, 1);
  chunk->ncomp = ncomp;
  chunk->rows_max = R;
  chunk->m = chunk->nb = 0;
  chunk->func = mem_alloc_n<int32_t>(R);
  chunk->entry = mem_alloc_n<int32_t>(pass->grid->natom + 1);
  chunk->point = mem_alloc_n<int32_t>(kP);
  chunk->xyz = mem_alloc_n<double>(3 * kP);
  chunk->X = mem_alloc_n<double>(static_cast<int64_t>(ncomp) * R * kP);
}

void grid_chunk_free(GridChunk* chunk) { mem_free(chunk->func); }

namespace {

// The chunk's coordinates and basis-function block for the points already in chunk->point.
void chunk_values(GridChunk* chunk, const GridPass* pass, int nb) {
  for (int p = 0; p < nb; ++p)
    for (int x = 0; x < 3; ++x) chunk->xyz[3 * p + x] = pass->xyz[3 * chunk->point[p] + x];
  chunk->nb = nb;
  chunk->m = grid_ao_values_batch(chunk->ncomp == 4 ? 1 : 0, pass->basis, chunk->xyz, nb, pass->list, chunk->X, kP,
                                  chunk->func, chunk->entry);
}

}  // namespace

int grid_chunk_fill(GridChunk* chunk, GridPass* pass, int j0, int step) {
  int nb = 0, j = j0;
  for (; j < pass->npts && nb < kP; j += step) chunk->point[nb++] = j;
  chunk_values(chunk, pass, nb);
  return j;
}

void grid_chunk_fill_points(GridChunk* chunk, GridPass* pass, const int32_t* points, int nb) {
  std::copy(points, points + nb, chunk->point);
  chunk_values(chunk, pass, nb);
}

void grid_chunk_expand(const GridChunk* chunk, const double* coef, double* out) {
#if defined(__x86_64__)
  if (use_avx512()) return expand_avx512(chunk, coef, out);
#endif
  expand_plain(chunk, coef, out);
}

void grid_chunk_potential(const GridChunk* chunk, const double* f, double* vec) {
#if defined(__x86_64__)
  if (use_avx512()) return potential_avx512(chunk, f, vec);
#endif
  potential_plain(chunk, f, vec);
}
