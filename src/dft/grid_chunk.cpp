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

// out[p] = sum_{u in [u0, u1)} w[u] x_u[p], x_u = row_of(c, u), sums in row
// order starting from +0 as the point kernels do, for the points [0, n8) in
// vectors, four vectors at a time so that four sums are in flight.
[[gnu::always_inline]] inline void rows_combine(const GridChunk* chunk, int c, int u0, int u1, const double* coef,
                                                double* out, int n8) {
  int p = 0;
  for (; p + 4 * kL <= n8; p += 4 * kL) {
    V8 a0 = V8{} + 0.0, a1 = a0, a2 = a0, a3 = a0;
    for (int u = u0; u < u1; ++u) {
      const double* x = row_of(chunk, c, u) + p;
      const double cf = coef[chunk->func[u]];
      a0 += load8(x) * cf;
      a1 += load8(x + kL) * cf;
      a2 += load8(x + 2 * kL) * cf;
      a3 += load8(x + 3 * kL) * cf;
    }
    store8(out + p, a0);
    store8(out + p + kL, a1);
    store8(out + p + 2 * kL, a2);
    store8(out + p + 3 * kL, a3);
  }
  for (; p < n8; p += kL) {
    V8 a = V8{} + 0.0;
    for (int u = u0; u < u1; ++u) a += load8(row_of(chunk, c, u) + p) * coef[chunk->func[u]];
    store8(out + p, a);
  }
}

[[gnu::always_inline]] inline void expand_body(const GridChunk* chunk, const double* coef, double* out) {
  const int n8 = lanes_of(chunk->nb);
  for (int c = 0; c < chunk->ncomp; ++c) rows_combine(chunk, c, 0, chunk->m, coef, out + c * kP, n8);
}

// vec[func[u]] += t_u[p] for p in order, t_u[p] = x_0[p] f_0[p] + ... +
// x_3[p] f_3[p], as point-by-point accumulation into vec adds them. Eight rows
// at a time: their terms are formed eight points per vector and stored point
// by point (tt[p][r]), so that the eight sums run as the lanes of one vector,
// each still in point order.
[[gnu::always_inline]] inline void potential_body(const GridChunk* chunk, const double* f, double* vec) {
  const int nb = chunk->nb, m = chunk->m, G = chunk->ncomp, n8 = lanes_of(nb);
  const double *f0 = f, *f1 = f + kP, *f2 = f + 2 * kP, *f3 = f + 3 * kP;
  const auto term = [&](const double* x, int p) {
    return G == 1 ? x[p] * f0[p] : x[p] * f0[p] + x[kP + p] * f1[p] + x[2 * kP + p] * f2[p] + x[3 * kP + p] * f3[p];
  };
  alignas(64) double tt[kP * kL];
  int u = 0;
  for (; u + kL <= m; u += kL) {
    for (int r = 0; r < kL; ++r) {
      const double* x = row_of(chunk, 0, u + r);
      for (int p = 0; p < n8; p += kL) {
        V8 t = load8(x + p) * load8(f0 + p);
        if (G != 1)
          t = t + load8(x + kP + p) * load8(f1 + p) + load8(x + 2 * kP + p) * load8(f2 + p) +
              load8(x + 3 * kP + p) * load8(f3 + p);
        for (int k = 0; k < kL; ++k) tt[(p + k) * kL + r] = t[k];
      }
    }
    V8 s;
    for (int r = 0; r < kL; ++r) s[r] = vec[chunk->func[u + r]];
    for (int p = 0; p < nb; ++p) s += load8(tt + p * kL);
    for (int r = 0; r < kL; ++r) vec[chunk->func[u + r]] = s[r];
  }
  for (; u < m; ++u) {
    const double* x = row_of(chunk, 0, u);
    double s = vec[chunk->func[u]];
    for (int p = 0; p < nb; ++p) s += term(x, p);
    vec[chunk->func[u]] = s;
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
