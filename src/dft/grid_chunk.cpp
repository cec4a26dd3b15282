#include "dft/grid_chunk.hpp"

#include <algorithm>
#include <cmath>

#include "dft/grid_ao.hpp"
#include "dft/grid_pass.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr int kP = GRID_CHUNK_POINTS;
constexpr double kFourThirds = 4.0 / 3.0;

// Row u of component c.
inline const double* row_of(const GridChunk* chunk, int c, int u) {
  return chunk->X + (static_cast<int64_t>(u) * chunk->ncomp + c) * kP;
}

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

int grid_chunk_fill(GridChunk* chunk, GridPass* pass, int j0, int step) {
  int nb = 0, j = j0;
  for (; j < pass->npts && nb < kP; j += step) {
    chunk->point[nb] = j;
    for (int x = 0; x < 3; ++x) chunk->xyz[3 * nb + x] = pass->xyz[3 * j + x];
    ++nb;
  }
  chunk->nb = nb;
  chunk->m = grid_ao_values_batch(chunk->ncomp == 4 ? 1 : 0, pass->basis, chunk->xyz, nb, pass->list, chunk->X, kP,
                                  chunk->func, chunk->entry);
  return j;
}

void grid_chunk_expand(const GridChunk* chunk, const double* coef, double* out) {
  const int nb = chunk->nb;
  for (int c = 0; c < chunk->ncomp; ++c) {
    double* o = out + c * kP;
    std::fill(o, o + nb, 0.0);
    for (int u = 0; u < chunk->m; ++u) {
      const double cf = coef[chunk->func[u]];
      const double* x = row_of(chunk, c, u);
      for (int p = 0; p < nb; ++p) o[p] += x[p] * cf;
    }
  }
}

void grid_chunk_partition(const GridChunk* chunk, int own, int n, const double* coef, double* w) {
  const int nb = chunk->nb;
  double rho[kP], S[kP], pown[kP];
  std::fill(S, S + nb, 0.0);
  std::fill(pown, pown + nb, 0.0);
  for (int l = 0; l < n; ++l) {
    std::fill(rho, rho + nb, 0.0);
    for (int u = chunk->entry[l]; u < chunk->entry[l + 1]; ++u) {
      const double cf = coef[chunk->func[u]];
      const double* x = row_of(chunk, 0, u);
      for (int p = 0; p < nb; ++p) rho[p] += cf * x[p];
    }
    for (int p = 0; p < nb; ++p) {
      double gd[4];
      const double pw = std::pow(xc_density_guard(rho[p], 1e-7, gd), kFourThirds);
      S[p] += pw;
      if (l == own) pown[p] = pw;
    }
  }
  for (int p = 0; p < nb; ++p) w[p] = S[p] <= 0.0 ? 0.0 : w[p] * pown[p] / S[p];
}

// Each function's sum runs over the points in order, as point-by-point
// accumulation into vec would; four rows at a time keep four independent
// sums in flight.
void grid_chunk_potential(const GridChunk* chunk, const double* f, double* vec) {
  const int nb = chunk->nb, m = chunk->m;
  if (chunk->ncomp == 1) {
    int u = 0;
    for (; u + 4 <= m; u += 4) {
      const double *x0 = row_of(chunk, 0, u), *x1 = row_of(chunk, 0, u + 1), *x2 = row_of(chunk, 0, u + 2),
                   *x3 = row_of(chunk, 0, u + 3);
      double s0 = vec[chunk->func[u]], s1 = vec[chunk->func[u + 1]], s2 = vec[chunk->func[u + 2]],
             s3 = vec[chunk->func[u + 3]];
      for (int p = 0; p < nb; ++p) {
        s0 += x0[p] * f[p];
        s1 += x1[p] * f[p];
        s2 += x2[p] * f[p];
        s3 += x3[p] * f[p];
      }
      vec[chunk->func[u]] = s0;
      vec[chunk->func[u + 1]] = s1;
      vec[chunk->func[u + 2]] = s2;
      vec[chunk->func[u + 3]] = s3;
    }
    for (; u < m; ++u) {
      const double* x = row_of(chunk, 0, u);
      double s = vec[chunk->func[u]];
      for (int p = 0; p < nb; ++p) s += x[p] * f[p];
      vec[chunk->func[u]] = s;
    }
    return;
  }
  const double *f0 = f, *f1 = f + kP, *f2 = f + 2 * kP, *f3 = f + 3 * kP;
  constexpr int64_t cs = kP;
  int u = 0;
  for (; u + 4 <= m; u += 4) {
    const double* x[4];
    double s[4];
    for (int r = 0; r < 4; ++r) {
      x[r] = row_of(chunk, 0, u + r);
      s[r] = vec[chunk->func[u + r]];
    }
    for (int p = 0; p < nb; ++p)
      for (int r = 0; r < 4; ++r)
        s[r] += x[r][p] * f0[p] + x[r][cs + p] * f1[p] + x[r][2 * cs + p] * f2[p] + x[r][3 * cs + p] * f3[p];
    for (int r = 0; r < 4; ++r) vec[chunk->func[u + r]] = s[r];
  }
  for (; u < m; ++u) {
    const double* x = row_of(chunk, 0, u);
    double s = vec[chunk->func[u]];
    for (int p = 0; p < nb; ++p) s += x[p] * f0[p] + x[cs + p] * f1[p] + x[2 * cs + p] * f2[p] + x[3 * cs + p] * f3[p];
    vec[chunk->func[u]] = s;
  }
}
