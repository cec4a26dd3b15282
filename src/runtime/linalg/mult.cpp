// Tiled serial multiplication. Every operand tile presents the inner index
// contiguously, so any combination of storage codes runs through the same
// dot-product loops.
#include "runtime/linalg/mult.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"

namespace {

constexpr int kRealTile = 64;     // real tiles: 3 x 32 KiB stay in L1/L2
constexpr int kComplexTile = 32;  // complex tiles: the same bytes

// Fixed work buffers of the complex kernels: one call at a time.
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

// ---- the kernel's packed panels -----------------------------------------
// mat_mult_kernel packs alpha A into micro-panels of kMR rows, element
// (r, kappa) at kappa kMR + r, and B into micro-panels of kNR columns,
// element (kappa, c) at kappa kNR + c, each over a block of at most kKC
// inner values that starts on a 64-value chunk boundary. Rows and columns
// beyond the matrix, and the inner positions that pad the last chunk to a
// multiple of 4, are zero. A micro-kernel multiplies one A micro-panel by
// one B micro-panel into a kMR x kNR block of C (column-major, leading
// dimension ldc), chunk by chunk: lane l of element (r, c) adds the products
// of inner positions 4t + l in t order, and at the end of the chunk
// (s0 + s2) + (s1 + s3) is added to C. That is the order of vec_dot_sse over
// the chunk, added in chunk order, whatever the blocking and instruction
// set: only the grouping of independent elements into registers differs.

constexpr int kMR = 16;     // rows of a micro-panel: two 8-wide vectors
constexpr int kNR = 3;      // columns of a micro-panel
constexpr int kChunk = 64;  // inner values summed per lane before C is updated
constexpr int kKC = 256;    // inner values per packed block (a multiple of kChunk)
constexpr int kMC = 128;    // rows per packed A block (L2), a multiple of kMR
// Columns per packed B block, a multiple of kNR. A B micro-panel is read
// from the block once and then serves a whole A block from L1, so the block
// may live in L3; a wide one lets A be packed once for every n up to kNC.
constexpr int kNC = 384;
static_assert(kKC % kChunk == 0 && kMC % kMR == 0 && kNC % kNR == 0);

alignas(64) double g_apack[kMC * kKC];
alignas(64) double g_bpack[kNC * kKC];
alignas(64) double g_bcols[kNR * kKC];

inline int round4(int x) { return (x + 3) / 4 * 4; }

// C[r + c ldc] += the chunked product of the micro-panels Ap and Bp over kc
// inner values (packed length round4(kc)).
using MicroFn = void (*)(const double* Ap, const double* Bp, double* C, int64_t ldc, int kc);

void micro_generic(const double* Ap, const double* Bp, double* C, int64_t ldc, int kc) {
  for (int c0 = 0; c0 < kc; c0 += kChunk) {
    const int kt = round4(std::min(kChunk, kc - c0));
    double s[kNR][kMR][4] = {};
    for (int t = 0; t < kt; t += 4)
      for (int l = 0; l < 4; ++l) {
        const double* a = Ap + static_cast<int64_t>(c0 + t + l) * kMR;
        const double* b = Bp + static_cast<int64_t>(c0 + t + l) * kNR;
        for (int c = 0; c < kNR; ++c)
          for (int r = 0; r < kMR; ++r) s[c][r][l] += a[r] * b[c];
      }
    for (int c = 0; c < kNR; ++c)
      for (int r = 0; r < kMR; ++r) C[r + c * ldc] += lanes_sum(s[c][r][0], s[c][r][1], s[c][r][2], s[c][r][3]);
  }
}

#if defined(__x86_64__)
// cp[0 .. 7] += (l0 + l2) + (l1 + l3): the chunk's lane sums of 8 rows.
__attribute__((target("avx512f"))) inline void put_lanes_avx512(double* cp, __m512d l0, __m512d l1, __m512d l2,
                                                                __m512d l3) {
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(l0, l2), _mm512_add_pd(l1, l3));
  _mm512_storeu_pd(cp, _mm512_add_pd(_mm512_loadu_pd(cp), sum));
}

// 2 x 3 vectors of 8 rows, four lane accumulators each: 24 of the 32 zmm,
// the two A vectors held in registers across the three columns.
__attribute__((target("avx512f"))) void micro_avx512(const double* Ap, const double* Bp, double* C, int64_t ldc,
                                                     int kc) {
  for (int c0 = 0; c0 < kc; c0 += kChunk) {
    const int kt = round4(std::min(kChunk, kc - c0));
    const double* a = Ap + static_cast<int64_t>(c0) * kMR;
    const double* b = Bp + static_cast<int64_t>(c0) * kNR;
    __m512d s00 = _mm512_setzero_pd(), s01 = s00, s02 = s00, s10 = s00, s11 = s00, s12 = s00;
    __m512d t00 = s00, t01 = s00, t02 = s00, t10 = s00, t11 = s00, t12 = s00;
    __m512d u00 = s00, u01 = s00, u02 = s00, u10 = s00, u11 = s00, u12 = s00;
    __m512d v00 = s00, v01 = s00, v02 = s00, v10 = s00, v11 = s00, v12 = s00;
    // One inner position into the lane set (x0c: rows 0-7, x1c: rows 8-15).
#define VENDREL_STEP(x00, x01, x02, x10, x11, x12, off)                  \
  {                                                                       \
    __m512d a0 = _mm512_load_pd(a + (off) * kMR);                         \
    __m512d a1 = _mm512_load_pd(a + (off) * kMR + 8);                     \
    asm("" : "+v"(a0), "+v"(a1)); /* keep A in registers, loaded once */  \
    __m512d bb = _mm512_set1_pd(b[(off) * kNR]);                          \
    x00 = _mm512_add_pd(x00, _mm512_mul_pd(a0, bb));                      \
    x10 = _mm512_add_pd(x10, _mm512_mul_pd(a1, bb));                      \
    bb = _mm512_set1_pd(b[(off) * kNR + 1]);                              \
    x01 = _mm512_add_pd(x01, _mm512_mul_pd(a0, bb));                      \
    x11 = _mm512_add_pd(x11, _mm512_mul_pd(a1, bb));                      \
    bb = _mm512_set1_pd(b[(off) * kNR + 2]);                              \
    x02 = _mm512_add_pd(x02, _mm512_mul_pd(a0, bb));                      \
    x12 = _mm512_add_pd(x12, _mm512_mul_pd(a1, bb));                      \
  }
    for (int t = 0; t < kt; t += 4) {
      VENDREL_STEP(s00, s01, s02, s10, s11, s12, 0)
      VENDREL_STEP(t00, t01, t02, t10, t11, t12, 1)
      VENDREL_STEP(u00, u01, u02, u10, u11, u12, 2)
      VENDREL_STEP(v00, v01, v02, v10, v11, v12, 3)
      a += 4 * kMR;
      b += 4 * kNR;
    }
#undef VENDREL_STEP
    put_lanes_avx512(C, s00, t00, u00, v00);
    put_lanes_avx512(C + 8, s10, t10, u10, v10);
    put_lanes_avx512(C + ldc, s01, t01, u01, v01);
    put_lanes_avx512(C + ldc + 8, s11, t11, u11, v11);
    put_lanes_avx512(C + 2 * ldc, s02, t02, u02, v02);
    put_lanes_avx512(C + 2 * ldc + 8, s12, t12, u12, v12);
  }
}

// Four rows at a time in 256-bit vectors, four lane accumulators by three
// columns (12 of the 16 ymm); the B micro-panel is read once per group.
__attribute__((target("avx"))) void micro_avx(const double* Ap, const double* Bp, double* C, int64_t ldc, int kc) {
  for (int c0 = 0; c0 < kc; c0 += kChunk) {
    const int kt = round4(std::min(kChunk, kc - c0));
    for (int g = 0; g < kMR; g += 4) {
      __m256d acc[4][kNR];
#pragma GCC unroll 4
      for (int l = 0; l < 4; ++l)
#pragma GCC unroll 3
        for (int c = 0; c < kNR; ++c) acc[l][c] = _mm256_setzero_pd();
      const double* a = Ap + static_cast<int64_t>(c0) * kMR + g;
      const double* b = Bp + static_cast<int64_t>(c0) * kNR;
      for (int t = 0; t < kt; t += 4) {
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
          const __m256d av = _mm256_load_pd(a + l * kMR);
#pragma GCC unroll 3
          for (int c = 0; c < kNR; ++c)
            acc[l][c] = _mm256_add_pd(acc[l][c], _mm256_mul_pd(av, _mm256_broadcast_sd(b + l * kNR + c)));
        }
        a += 4 * kMR;
        b += 4 * kNR;
      }
#pragma GCC unroll 3
      for (int c = 0; c < kNR; ++c) {
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(acc[0][c], acc[2][c]), _mm256_add_pd(acc[1][c], acc[3][c]));
        double* cp = C + c * ldc + g;
        _mm256_storeu_pd(cp, _mm256_add_pd(_mm256_loadu_pd(cp), sum));
      }
    }
  }
}
#endif

// An operand as mat_tile_copy reads it: an nrows x ncols matrix under code
// (for codes 1 and -1, nrows or ncols is only the leading dimension).
struct Operand {
  const double* p;
  int nrows, ncols, code;
};

// Packs rows i0 .. i0+mc-1 and inner values k0 .. k0+kc-1 of alpha A (A the
// m x k operand) into g_apack.
void pack_a(const Operand& A, double alpha, int i0, int mc, int k0, int kc) {
  const int kp = round4(kc);
  int full = 0;  // rows in whole micro-panels packed by the fast path
  if (A.code == 1) {
    // Column-major A: each inner position is a run of mc consecutive rows,
    // read once and dealt to the micro-panels kMR values at a time; alpha
    // applied on the way (x * alpha, what vec_scale does).
    full = mc / kMR * kMR;
    for (int c = 0; c < kc; ++c) {
      const double* src = A.p + i0 + static_cast<int64_t>(k0 + c) * A.nrows;
      for (int r0 = 0; r0 < full; r0 += kMR) {
        double* d = g_apack + static_cast<int64_t>(r0) * kp + static_cast<int64_t>(c) * kMR;
        if (alpha == 1.0)
          std::memcpy(d, src + r0, kMR * sizeof(double));
        else
          for (int r = 0; r < kMR; ++r) d[r] = src[r0 + r] * alpha;
      }
    }
    for (int r0 = 0; r0 < full; r0 += kMR)
      vec_set(g_apack + static_cast<int64_t>(r0) * kp + static_cast<int64_t>(kc) * kMR, (kp - kc) * kMR, 0.0);
  }
  for (int r0 = full; r0 < mc; r0 += kMR) {
    double* dst = g_apack + static_cast<int64_t>(r0) * kp;
    mat_tile_copy(A.p, dst, A.nrows, A.ncols, A.code, i0 + r0, k0, std::min(kMR, mc - r0), kc, kMR);
    vec_set(dst + static_cast<int64_t>(kc) * kMR, (kp - kc) * kMR, 0.0);
    // alpha once per packed value; x * 1.0 is x, so 1.0 can skip the pass
    if (alpha != 1.0) vec_scale(dst, kp * kMR, alpha);
  }
}

// Packs columns j0 .. j0+nc-1 and inner values k0 .. k0+kc-1 of B (the
// k x n operand) into g_bpack.
void pack_b(const Operand& B, int j0, int nc, int k0, int kc) {
  const int kp = round4(kc);
  for (int c0 = 0; c0 < nc; c0 += kNR) {
    double* dst = g_bpack + static_cast<int64_t>(c0) * kp;
    const int w = std::min(kNR, nc - c0);
    const double* col[kNR];
    if (B.code == 1) {
      for (int c = 0; c < w; ++c) col[c] = B.p + static_cast<int64_t>(j0 + c0 + c) * B.nrows + k0;
    } else {
      mat_tile_copy(B.p, g_bcols, B.nrows, B.ncols, B.code, k0, j0 + c0, kc, w, kc);
      for (int c = 0; c < w; ++c) col[c] = g_bcols + static_cast<int64_t>(c) * kc;
    }
    if (w == kNR) {
      for (int t = 0; t < kc; ++t) {
        dst[kNR * t] = col[0][t];
        dst[kNR * t + 1] = col[1][t];
        dst[kNR * t + 2] = col[2][t];
      }
    } else {
      for (int t = 0; t < kc; ++t)
        for (int c = 0; c < kNR; ++c) dst[kNR * t + c] = c < w ? col[c][t] : 0.0;
    }
    vec_set(dst + static_cast<int64_t>(kc) * kNR, (kp - kc) * kNR, 0.0);
  }
}

// C (column-major, leading dimension ldc; element (i, j) of the product at
// C[(i - i0) + (j - j0) ldc]) += alpha op(A) op(B) over rows i0 .. i0+mr-1
// and columns j0 .. j0+nr-1.
// With stair > 0 only the micro-blocks holding an element (i, j) with
// i / stair <= j / stair are formed (tiles on and above the diagonal);
// the others are left as they were.
void mult_panels(const Operand& A, const Operand& B, double* C, int64_t ldc, int k, double alpha, int i0, int mr, int j0,
                 int nr, MicroFn micro, int stair = 0) {
  alignas(64) double edge[kMR * kNR];
  for (int q0 = 0; q0 < nr; q0 += kNC) {
    const int nc = std::min(kNC, nr - q0);
    for (int k0 = 0; k0 < k; k0 += kKC) {
      const int kc = std::min(kKC, k - k0), kp = round4(kc);
      pack_b(B, j0 + q0, nc, k0, kc);
      for (int p0 = 0; p0 < mr; p0 += kMC) {
        const int mc = std::min(kMC, mr - p0);
        pack_a(A, alpha, i0 + p0, mc, k0, kc);
        for (int jr = 0; jr < nc; jr += kNR) {
          const double* bp = g_bpack + static_cast<int64_t>(jr) * kp;
          const int w = std::min(kNR, nc - jr);
          for (int ir = 0; ir < mc; ir += kMR) {
            const double* ap = g_apack + static_cast<int64_t>(ir) * kp;
            double* cp = C + (p0 + ir) + (q0 + jr) * ldc;
            const int h = std::min(kMR, mc - ir);
            if (stair > 0 && (i0 + p0 + ir) / stair > (j0 + q0 + jr + w - 1) / stair) break;
            if (h == kMR && w == kNR) {
              micro(ap, bp, cp, ldc, kc);
              continue;
            }
            // A block at the edge of C goes through a full-size copy.
            for (int c = 0; c < kNR; ++c)
              for (int r = 0; r < kMR; ++r) edge[r + c * kMR] = r < h && c < w ? cp[r + c * ldc] : 0.0;
            micro(ap, bp, edge, kMR, kc);
            for (int c = 0; c < w; ++c)
              for (int r = 0; r < h; ++r) cp[r + c * ldc] = edge[r + c * kMR];
          }
        }
      }
    }
  }
}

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
  MicroFn micro;
};

TileKernels kernels_for(int level) {
#if defined(__x86_64__)
  if (level >= 2) return {2, tile_dot_avx, micro_avx512};
  if (level == 1) return {1, tile_dot_avx, micro_avx};
#endif
  return {0, tile_dot_generic, micro_generic};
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
  if (alpha == 0.0 || n < 1 || m < 1 || k < 1) return;
  const MicroFn micro = kernels().micro;
  if (codeC == 1) {
    mult_panels({A, m, k, codeA}, {B, k, n, codeB}, C, m, k, alpha, 0, m, 0, n, micro);
    return;
  }
  // Other result codes: panels of C through a dense buffer (rows apart),
  // moved in 64-column strips by mat_block_copy. A packed C takes only the
  // rows of the 64-tiles on and above the diagonal tile, which is formed
  // whole; on the way back a position covered twice keeps the element from
  // below the diagonal (mat_block_copy, one strip at a time).
  // Panel width: A is packed once per panel; up to 512 columns while the
  // buffer stays within 2^22 doubles (32 MiB), never below one strip.
  constexpr int64_t kPanelDoubles = int64_t{1} << 22;
  const int width = static_cast<int>(
      std::clamp<int64_t>(kPanelDoubles / m / kRealTile * kRealTile, kRealTile, 8 * kRealTile));
  static std::vector<double> panel, strip;
  const bool packed = codeC == 0 || codeC == 2;
  for (int q0 = 0; q0 < n; q0 += width) {
    const int qc = std::min(n - q0, width);
    // rows of the last strip's tiles (all rows for a full C)
    const int rows_all = packed ? std::min(m, q0 + (qc - 1) / kRealTile * kRealTile + kRealTile) : m;
    if (panel.size() < static_cast<size_t>(rows_all) * qc) panel.resize(static_cast<size_t>(rows_all) * qc);
    if (strip.size() < static_cast<size_t>(rows_all) * kRealTile) strip.resize(static_cast<size_t>(rows_all) * kRealTile);
    // strip s: columns q0 + s .. q0 + s + sw - 1, rows 0 .. strip_rows - 1
    auto strip_rows = [&](int s) { return packed ? std::min(m, q0 + s + kRealTile) : m; };
    for (int s = 0; s < qc; s += kRealTile) {
      const int sw = std::min(kRealTile, qc - s), sr = strip_rows(s);
      mat_block_copy(C, strip.data(), m, n, codeC, 0, q0 + s, sr, sw, 1);
      for (int c = 0; c < sw; ++c)
        vec_copy(panel.data() + static_cast<int64_t>(s + c) * rows_all, strip.data() + static_cast<int64_t>(c) * sr, sr);
    }
    mult_panels({A, m, k, codeA}, {B, k, n, codeB}, panel.data(), rows_all, k, alpha, 0, rows_all, q0, qc, micro,
                packed ? kRealTile : 0);
    for (int s = 0; s < qc; s += kRealTile) {
      const int sw = std::min(kRealTile, qc - s), sr = strip_rows(s);
      for (int c = 0; c < sw; ++c)
        vec_copy(strip.data() + static_cast<int64_t>(c) * sr, panel.data() + static_cast<int64_t>(s + c) * rows_all, sr);
      mat_block_copy(C, strip.data(), m, n, codeC, 0, q0 + s, sr, sw, 0);
    }
  }
}

void mat_mult_ld(const double* A, int lda, const double* B, int ldb, double* C, int ldc, int m, int k, int n,
                 int codeA, int codeB, double alpha, double beta) {
  if (m < 1 || n < 1) return;
  for (int j = 0; j < n; ++j) vec_scale(C + static_cast<int64_t>(j) * ldc, m, beta);
  if (alpha == 0.0 || k < 1) return;
  // As mat_tile_copy reads them: code 1 element (i, j) at i + j nrows, code -1 at i ncols + j.
  const Operand a = codeA == 1 ? Operand{A, lda, k, 1} : Operand{A, m, lda, -1};
  const Operand b = codeB == 1 ? Operand{B, ldb, n, 1} : Operand{B, k, ldb, -1};
  mult_panels(a, b, C, ldc, k, alpha, 0, m, 0, n, kernels().micro);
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
