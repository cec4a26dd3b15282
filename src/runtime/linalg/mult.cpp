// Tiled serial multiplication. Every operand tile presents the inner index
// contiguously, so any combination of storage codes runs through the same
// dot-product loops.
#include "runtime/linalg/mult.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"

namespace {

constexpr int kRealTile = 64;     // real tiles: 3 x 32 KiB stay in L1/L2
constexpr int kComplexTile = 32;  // complex tiles: the same bytes

// Fixed work buffers (4100 >= 64 x 64 doubles): one call at a time.
alignas(32) double g_at[4100];
alignas(32) double g_bt[4100];
alignas(32) double g_ct[4100];
alignas(32) cplx g_zat[kComplexTile * kComplexTile];
alignas(32) cplx g_zbt[kComplexTile * kComplexTile];
alignas(32) cplx g_zct[kComplexTile * kComplexTile];
alignas(32) double g_rat[kComplexTile * kComplexTile];

inline int64_t tri(int64_t j) { return j * (j + 1) / 2; }

// vec_scale over more than 2^31 - 1 elements.
void scale_long(double* x, int64_t n, double a) {
  constexpr int64_t kChunk = int64_t{1} << 30;
  for (int64_t s = 0; s < n; s += kChunk) vec_scale(x + s, static_cast<int>(std::min(kChunk, n - s)), a);
}
void zscale_long(cplx* x, int64_t n, double re, double im) {
  constexpr int64_t kChunk = int64_t{1} << 29;
  for (int64_t s = 0; s < n; s += kChunk) vec_zscale(x + s, static_cast<int>(std::min(kChunk, n - s)), re, im);
}

int64_t result_size(int m, int n, int codeC) { return codeC == 0 || codeC == 2 ? tri(n) : static_cast<int64_t>(m) * n; }

// ---- real tile product -------------------------------------------------
// Each element of Ct owns one accumulator of four lanes (s0, s1, s2, s3);
// lane l adds the products of inner positions 4t + l, and the result is
// (s0 + s2) + (s1 + s3): exactly vec_dot_sse. Elements are independent, so
// the R x Q register blocks only change speed, never bits.

using TileDotFn = void (*)(const double*, const double*, double*, int, int, int);

inline double lanes_sum(double s0, double s1, double s2, double s3) { return (s0 + s2) + (s1 + s3); }

template <int R, int Q>
void block_generic(const double* At, const double* Bt, double* Ct, int pc, int kt, int p, int q) {
  double acc[R][Q][4] = {};
  for (int k = 0; k < kt; k += 4)
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < Q; ++c)
        for (int l = 0; l < 4; ++l) acc[r][c][l] += At[(p + r) * kt + k + l] * Bt[(q + c) * kt + k + l];
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < Q; ++c)
      Ct[(p + r) + (q + c) * pc] += lanes_sum(acc[r][c][0], acc[r][c][1], acc[r][c][2], acc[r][c][3]);
}

void tile_dot_generic(const double* At, const double* Bt, double* Ct, int pc, int kt, int qc) {
  int p = 0;
  for (; p + 2 <= pc; p += 2) {
    int q = 0;
    for (; q + 2 <= qc; q += 2) block_generic<2, 2>(At, Bt, Ct, pc, kt, p, q);
    for (; q < qc; ++q) block_generic<2, 1>(At, Bt, Ct, pc, kt, p, q);
  }
  for (; p < pc; ++p)
    for (int q = 0; q < qc; ++q) block_generic<1, 1>(At, Bt, Ct, pc, kt, p, q);
}

#if defined(__x86_64__)
// 256-bit lanes hold (s0, s1, s2, s3) of one element; separate multiply and
// add (no FMA), as in the scalar order.
template <int R, int Q>
__attribute__((target("avx"))) inline void block_avx(const double* At, const double* Bt, double* Ct, int pc, int kt,
                                                     int p, int q) {
  __m256d acc[R][Q];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int c = 0; c < Q; ++c) acc[r][c] = _mm256_setzero_pd();
  const double* a0 = At + static_cast<int64_t>(p) * kt;
  const double* b0 = Bt + static_cast<int64_t>(q) * kt;
  for (int k = 0; k < kt; k += 4) {
    __m256d b[Q];
#pragma GCC unroll 4
    for (int c = 0; c < Q; ++c) b[c] = _mm256_loadu_pd(b0 + c * kt + k);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const __m256d a = _mm256_loadu_pd(a0 + r * kt + k);
#pragma GCC unroll 4
      for (int c = 0; c < Q; ++c) acc[r][c] = _mm256_add_pd(acc[r][c], _mm256_mul_pd(a, b[c]));
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int c = 0; c < Q; ++c) {
      // (s0 + s2, s1 + s3), then their sum
      const __m128d t = _mm_add_pd(_mm256_castpd256_pd128(acc[r][c]), _mm256_extractf128_pd(acc[r][c], 1));
      Ct[(p + r) + (q + c) * pc] += _mm_cvtsd_f64(t) + _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
    }
}

template <int R>
__attribute__((target("avx"))) inline void rows_avx(const double* At, const double* Bt, double* Ct, int pc, int kt,
                                                    int qc, int p) {
  int q = 0;
  for (; q + 3 <= qc; q += 3) block_avx<R, 3>(At, Bt, Ct, pc, kt, p, q);
  for (; q < qc; ++q) block_avx<R, 1>(At, Bt, Ct, pc, kt, p, q);
}

__attribute__((target("avx"))) void tile_dot_avx(const double* At, const double* Bt, double* Ct, int pc, int kt,
                                                 int qc) {
  // Rows in groups of 8 (an 8-row slab of A, 4 KiB at kt = 64, stays in L1
  // while the B rows stream past it), each group as two 4 x 3 register blocks.
  int p = 0;
  for (; p + 8 <= pc; p += 8) {
    for (int q0 = 0; q0 < qc; q0 += 24) {
      const int qn = std::min(24, qc - q0);
      rows_avx<4>(At, Bt + static_cast<int64_t>(q0) * kt, Ct + static_cast<int64_t>(q0) * pc, pc, kt, qn, p);
      rows_avx<4>(At, Bt + static_cast<int64_t>(q0) * kt, Ct + static_cast<int64_t>(q0) * pc, pc, kt, qn, p + 4);
    }
  }
  for (; p + 4 <= pc; p += 4) rows_avx<4>(At, Bt, Ct, pc, kt, qc, p);
  for (; p < pc; ++p) rows_avx<1>(At, Bt, Ct, pc, kt, qc, p);
}

#endif

// ---- the kernel's own tile product: vectorised across rows ---------------
// mat_mult_kernel keeps its A tile by columns, element (p, kappa) at
// p + kappa ldp with ldp a multiple of 8 (rows pc .. ldp-1 zero), so that a
// vector register holds the same lane of 4 or 8 consecutive rows. Lane l of
// every element still adds the products of inner positions 4t + l in t
// order and ends as (s0 + s2) + (s1 + s3), so each element of C gets exactly
// the bits of mat_mult_tile_dot on the row layout; only the grouping of the
// independent elements into registers differs. A code-1 A is copied straight
// instead of transposed.

using ColsDotFn = void (*)(const double*, int, const double*, double*, int, int, int);

void cols_dot_generic(const double* A2, int ldp, const double* Bt, double* Ct, int pc, int kt, int qc) {
  for (int q = 0; q < qc; ++q)
    for (int p = 0; p < pc; ++p) {
      double s[4] = {0.0, 0.0, 0.0, 0.0};
      for (int k = 0; k < kt; k += 4)
        for (int l = 0; l < 4; ++l) s[l] += A2[p + static_cast<int64_t>(k + l) * ldp] * Bt[q * kt + k + l];
      Ct[p + q * pc] += lanes_sum(s[0], s[1], s[2], s[3]);
    }
}

#if defined(__x86_64__)
// Adds the valid rows of a vector of lane sums to column q of Ct.
template <int W>
inline void add_rows(double* Ct, int pc, int p, int q, const double* v) {
  const int valid = std::min(W, pc - p);
  for (int i = 0; i < valid; ++i) Ct[(p + i) + q * pc] += v[i];
}

// RV vectors of 8 rows by Q columns: 4 RV Q accumulators (24 of the 32 zmm).
template <int RV, int Q>
__attribute__((target("avx512f"))) inline void cols_block_avx512(const double* A2, int ldp, const double* Bt,
                                                                 double* Ct, int pc, int kt, int p, int q) {
  __m512d acc[4][RV][Q];
#pragma GCC unroll 4
  for (int l = 0; l < 4; ++l)
#pragma GCC unroll 4
    for (int r = 0; r < RV; ++r)
#pragma GCC unroll 8
      for (int c = 0; c < Q; ++c) acc[l][r][c] = _mm512_setzero_pd();
  for (int k = 0; k < kt; k += 4) {
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      __m512d a[RV];
#pragma GCC unroll 4
      for (int r = 0; r < RV; ++r) a[r] = _mm512_loadu_pd(A2 + static_cast<int64_t>(k + l) * ldp + p + 8 * r);
#pragma GCC unroll 8
      for (int c = 0; c < Q; ++c) {
        const __m512d b = _mm512_set1_pd(Bt[static_cast<int64_t>(q + c) * kt + k + l]);
#pragma GCC unroll 4
        for (int r = 0; r < RV; ++r) acc[l][r][c] = _mm512_add_pd(acc[l][r][c], _mm512_mul_pd(a[r], b));
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < RV; ++r)
#pragma GCC unroll 8
    for (int c = 0; c < Q; ++c) {
      alignas(64) double v[8];
      _mm512_store_pd(
          v, _mm512_add_pd(_mm512_add_pd(acc[0][r][c], acc[2][r][c]), _mm512_add_pd(acc[1][r][c], acc[3][r][c])));
      add_rows<8>(Ct, pc, p + 8 * r, q + c, v);
    }
}

__attribute__((target("avx512f"))) void cols_dot_avx512(const double* A2, int ldp, const double* Bt, double* Ct, int pc,
                                                        int kt, int qc) {
  int p = 0;
  for (; p + 16 <= ldp; p += 16) {
    int q = 0;
    for (; q + 3 <= qc; q += 3) cols_block_avx512<2, 3>(A2, ldp, Bt, Ct, pc, kt, p, q);
    for (; q < qc; ++q) cols_block_avx512<2, 1>(A2, ldp, Bt, Ct, pc, kt, p, q);
  }
  for (; p < ldp; p += 8) {
    int q = 0;
    for (; q + 6 <= qc; q += 6) cols_block_avx512<1, 6>(A2, ldp, Bt, Ct, pc, kt, p, q);
    for (; q < qc; ++q) cols_block_avx512<1, 1>(A2, ldp, Bt, Ct, pc, kt, p, q);
  }
}

// RV vectors of 4 rows by Q columns: 4 RV Q accumulators (12 of the 16 ymm).
template <int RV, int Q>
__attribute__((target("avx"))) inline void cols_block_avx(const double* A2, int ldp, const double* Bt, double* Ct,
                                                          int pc, int kt, int p, int q) {
  __m256d acc[4][RV][Q];
#pragma GCC unroll 4
  for (int l = 0; l < 4; ++l)
#pragma GCC unroll 4
    for (int r = 0; r < RV; ++r)
#pragma GCC unroll 4
      for (int c = 0; c < Q; ++c) acc[l][r][c] = _mm256_setzero_pd();
  for (int k = 0; k < kt; k += 4) {
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      __m256d a[RV];
#pragma GCC unroll 4
      for (int r = 0; r < RV; ++r) a[r] = _mm256_loadu_pd(A2 + static_cast<int64_t>(k + l) * ldp + p + 4 * r);
#pragma GCC unroll 4
      for (int c = 0; c < Q; ++c) {
        const __m256d b = _mm256_broadcast_sd(Bt + static_cast<int64_t>(q + c) * kt + k + l);
#pragma GCC unroll 4
        for (int r = 0; r < RV; ++r) acc[l][r][c] = _mm256_add_pd(acc[l][r][c], _mm256_mul_pd(a[r], b));
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < RV; ++r)
#pragma GCC unroll 4
    for (int c = 0; c < Q; ++c) {
      alignas(32) double v[4];
      _mm256_store_pd(
          v, _mm256_add_pd(_mm256_add_pd(acc[0][r][c], acc[2][r][c]), _mm256_add_pd(acc[1][r][c], acc[3][r][c])));
      add_rows<4>(Ct, pc, p + 4 * r, q + c, v);
    }
}

__attribute__((target("avx"))) void cols_dot_avx(const double* A2, int ldp, const double* Bt, double* Ct, int pc,
                                                 int kt, int qc) {
  for (int p = 0; p < ldp; p += 4) {
    int q = 0;
    for (; q + 3 <= qc; q += 3) cols_block_avx<1, 3>(A2, ldp, Bt, Ct, pc, kt, p, q);
    for (; q < qc; ++q) cols_block_avx<1, 1>(A2, ldp, Bt, Ct, pc, kt, p, q);
  }
}

#endif

// Instruction-set level of the tile products: 0 plain, 1 AVX, 2 AVX-512.
int cpu_isa_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx")) return 1;
#endif
  return 0;
}

struct TileKernels {
  int level;
  TileDotFn tile_dot;
  ColsDotFn cols_dot;
};

TileKernels kernels_for(int level) {
#if defined(__x86_64__)
  if (level >= 2) return {2, tile_dot_avx, cols_dot_avx512};
  if (level == 1) return {1, tile_dot_avx, cols_dot_avx};
#endif
  return {0, tile_dot_generic, cols_dot_generic};
}

TileKernels& kernels() {
  static TileKernels k = kernels_for(cpu_isa_level());
  return k;
}

}  // namespace

int mat_mult_set_isa(int level) {
  const int top = cpu_isa_level();
  kernels() = kernels_for(level < 0 || level > top ? top : level);
  return kernels().level;
}

void mat_tile_copy(const double* src, double* tile, int nrows, int ncols, int code, int i0, int j0, int ni, int nj,
                   int ld) {
  if (code == -1) {
    // Walk the source rows contiguously; the tile (at most 32 KiB) takes the
    // strided writes in cache.
    // Four source rows at a time, so each tile column receives four
    // consecutive values per visit.
    int l = 0;
    for (; l + 4 <= ni; l += 4) {
      const double* r0 = src + static_cast<int64_t>(i0 + l) * ncols + j0;
      const double *r1 = r0 + ncols, *r2 = r1 + ncols, *r3 = r2 + ncols;
      for (int c = 0; c < nj; ++c) {
        double* d = tile + l + static_cast<int64_t>(c) * ld;
        d[0] = r0[c];
        d[1] = r1[c];
        d[2] = r2[c];
        d[3] = r3[c];
      }
    }
    for (; l < ni; ++l) {
      const double* row = src + static_cast<int64_t>(i0 + l) * ncols + j0;
      for (int c = 0; c < nj; ++c) tile[l + static_cast<int64_t>(c) * ld] = row[c];
    }
    for (int c = 0; c < nj; ++c)
      for (int l = ni; l < ld; ++l) tile[l + static_cast<int64_t>(c) * ld] = 0.0;
    return;
  }
  for (int c = 0; c < nj; ++c) {
    double* col = tile + static_cast<int64_t>(c) * ld;
    const int64_t j = j0 + c;
    if (code == 1) {
      vec_copy(col, src + i0 + j * nrows, ni);
    } else if (code == 0 || code == 2 || code == -2) {
      // Rows i <= j lie contiguous in packed column j; rows i > j step
      // through the packed rows.
      const bool neg_upper = code == -2, neg_lower = code == 2;
      int l = 0;
      const double* up = src + tri(j);
      for (; l < ni && i0 + l <= j; ++l) col[l] = neg_upper ? -up[i0 + l] : up[i0 + l];
      if (l < ni) {
        int64_t pos = tri(i0 + l) + j;
        for (; l < ni; ++l) {
          col[l] = neg_lower ? -src[pos] : src[pos];
          pos += i0 + l + 1;
        }
      }
    }  // an unknown code copies nothing; the padding below is still set
    for (int l = ni; l < ld; ++l) col[l] = 0.0;
  }
}

void mat_mult_tile_dot(const double* At, const double* Bt, double* Ct, int pc, int kt, int qc) {
  kernels().tile_dot(At, Bt, Ct, pc, kt, qc);
}

namespace {

// Ct(p, q) += dot(At row p, Bt row q) over tiles of 16 rows of At, so that a
// block of At stays in L1 while the Bt rows stream past; the dot product is
// the vector kernel's own, so its summation order is the caller's choice.
template <typename TA, typename TB, typename TC, typename Dot>
inline void row_block_dots(const TA* At, const TB* Bt, TC* Ct, int pc, int kt, int qc, Dot dot) {
  for (int p0 = 0; p0 < pc; p0 += 16) {
    const int pe = std::min(pc, p0 + 16);
    for (int q = 0; q < qc; ++q)
      for (int p = p0; p < pe; ++p)
        Ct[p + static_cast<int64_t>(q) * pc] +=
            dot(At + static_cast<int64_t>(p) * kt, Bt + static_cast<int64_t>(q) * kt, kt);
  }
}

}  // namespace

void mat_zmult_tile_dot(const cplx* At, const cplx* Bt, cplx* Ct, int pc, int kt, int qc) {
  row_block_dots(At, Bt, Ct, pc, kt, qc, vec_zdotc);
}

void mat_mult_tile_dot_rc(const double* At, const cplx* Bt, cplx* Ct, int pc, int kt, int qc) {
  row_block_dots(At, Bt, Ct, pc, kt, qc, vec_dot_rz);
}

void mat_mult_slice_dot(const double* A, const double* B, double* C, int m, int k, int n) {
  row_block_dots(A, B, C, m, k, n, vec_dot);
}

void mat_mult_kernel(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, int codeC,
                     double alpha, double beta) {
  scale_long(C, result_size(m, n, codeC), beta);
  if (alpha == 0.0 || n < 1) return;
  const bool packed = codeC == 0 || codeC == 2;
  const ColsDotFn cols_dot = kernels().cols_dot;
  for (int q0 = 0; q0 < n; q0 += kRealTile) {
    const int qc = std::min(n - q0, kRealTile);
    for (int p0 = 0; p0 < m; p0 += kRealTile) {
      const int pc = std::min(m - p0, kRealTile);
      const int ldp = (pc + 7) / 8 * 8;
      mat_block_copy(C, g_ct, m, n, codeC, p0, q0, pc, qc, 1);
      for (int k0 = 0; k0 < k; k0 += kRealTile) {
        const int kc = std::min(k - k0, kRealTile);
        const int kt = (kc + 3) / 4 * 4;  // rows padded with zeros to a multiple of 4
        // A tile by columns (see cols_dot_generic), the inner positions
        // kc .. kt-1 zero; B tile by columns, each padded with zeros to kt.
        mat_tile_copy(A, g_at, m, k, codeA, p0, k0, pc, kc, ldp);
        vec_set(g_at + static_cast<int64_t>(kc) * ldp, (kt - kc) * ldp, 0.0);
        mat_tile_copy(B, g_bt, k, n, codeB, k0, q0, kc, qc, kt);
        // alpha once per A tile; x * 1.0 is x, so 1.0 can skip the pass.
        if (alpha != 1.0) vec_scale(g_at, kt * ldp, alpha);
        cols_dot(g_at, ldp, g_bt, g_ct, pc, kt, qc);
      }
      mat_block_copy(C, g_ct, m, n, codeC, p0, q0, pc, qc, 0);
      if (packed && p0 == q0) break;  // only tiles on and above the diagonal
    }
  }
}

namespace {

// The tile loop of a complex C: tiles of kComplexTile, on and above the
// diagonal only for a packed C. add_products(p0, q0, k0, pc, qc, kc) adds the
// product of one A tile and one B tile into g_zct.
template <typename AddProducts>
void zmult_tiles(cplx* C, int m, int k, int n, int codeC, AddProducts add_products) {
  const bool packed = codeC == 0 || codeC == 2;
  for (int q0 = 0; q0 < n; q0 += kComplexTile) {
    const int qc = std::min(n - q0, kComplexTile);
    for (int p0 = 0; p0 < m; p0 += kComplexTile) {
      const int pc = std::min(m - p0, kComplexTile);
      mat_zblock_copy(C, g_zct, m, n, codeC, p0, q0, pc, qc, 1);
      for (int k0 = 0; k0 < k; k0 += kComplexTile)
        add_products(p0, q0, k0, pc, qc, std::min(k - k0, kComplexTile));
      mat_zblock_copy(C, g_zct, m, n, codeC, p0, q0, pc, qc, 0);
      if (packed && p0 == q0) break;  // only tiles on and above the diagonal
    }
  }
}

}  // namespace

void mat_zmult_kernel(const cplx* A, const cplx* B, cplx* C, int m, int k, int n, int codeA, int codeB, int codeC,
                      double alpha_re, double alpha_im, double beta_re, double beta_im) {
  // Code -1 stores the adjoint: scaling its array by conj(beta) scales the
  // matrix by beta.
  zscale_long(C, result_size(m, n, codeC), beta_re, codeC == -1 ? -beta_im : beta_im);
  if ((alpha_re == 0.0 && alpha_im == 0.0) || n < 1) return;
  // The block routines take non-const matrices for both directions; a get
  // only reads them.
  cplx* a = const_cast<cplx*>(A);
  cplx* b = const_cast<cplx*>(B);
  zmult_tiles(C, m, k, n, codeC, [&](int p0, int q0, int k0, int pc, int qc, int kc) {
    // With the negated code every valid A code yields conj(A(p, kappa));
    // the tile dot conjugates it back, so the product carries conj(alpha).
    mat_zblock_copy(a, g_zat, k, m, -codeA, k0, p0, kc, pc, 1);
    mat_zblock_copy(b, g_zbt, k, n, codeB, k0, q0, kc, qc, 1);
    vec_zscale(g_zat, kc * pc, alpha_re, alpha_im);
    mat_zmult_tile_dot(g_zat, g_zbt, g_zct, pc, kc, qc);
  });
}

void mat_mult_kernel_rc(const double* A, const cplx* B, cplx* C, int m, int k, int n, int codeA, int codeB, int codeC,
                        double alpha, double beta) {
  zscale_long(C, result_size(m, n, codeC), beta, 0.0);
  if (alpha == 0.0 || n < 1) return;
  double* a = const_cast<double*>(A);
  cplx* b = const_cast<cplx*>(B);
  zmult_tiles(C, m, k, n, codeC, [&](int p0, int q0, int k0, int pc, int qc, int kc) {
    mat_block_copy(a, g_rat, k, m, -codeA, k0, p0, kc, pc, 1);
    mat_zblock_copy(b, g_zbt, k, n, codeB, k0, q0, kc, qc, 1);
    vec_scale(g_rat, kc * pc, alpha);
    mat_mult_tile_dot_rc(g_rat, g_zbt, g_zct, pc, kc, qc);
  });
}
