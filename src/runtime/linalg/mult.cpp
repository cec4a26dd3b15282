// Serial multiplication. The real kernel packs every storage code into the
// same panels and runs one fused multiply-add chain per element of C; the
// tile products (real, complex, mixed) present the inner index contiguously
// and run dot-product loops.
#include "runtime/linalg/mult.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/linalg/la_detail.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"

namespace {

using la_detail::scale_long;

constexpr int kComplexTile = 32;  // complex tiles: the same bytes

// Fixed work buffers of the complex kernels: one call at a time.
alignas(32) cplx g_zat[kComplexTile * kComplexTile];
alignas(32) cplx g_zbt[kComplexTile * kComplexTile];
alignas(32) cplx g_zct[kComplexTile * kComplexTile];
alignas(32) double g_rat[kComplexTile * kComplexTile];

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
// mat_mult_kernel packs alpha A into micro-panels of MR rows, element
// (r, kappa) at kappa MR + r, and B into micro-panels of NR columns, element
// (kappa, c) at kappa NR + c, each over a block of at most kKC inner values;
// rows and columns beyond the matrix are zero. A micro-kernel multiplies one
// A micro-panel by one B micro-panel into an MR x NR block of C
// (column-major, leading dimension ldc): it loads the block, adds the
// products of the inner values one after the other with a fused
// multiply-add each, c = fma(alpha a_il, b_lj, c), and stores it. Every
// element of C is therefore the chain beta C, then l = 0, 1, ..., k-1 in
// order, rounded once per step: the register block, the cache blocks, the
// edge of the matrix and the instruction set change the speed, never the
// bits, and any split of C between processes gives the same bits.

constexpr int kMaxMR = 24;  // largest micro-panel height (AVX-512)
constexpr int kMaxNR = 8;   // largest micro-panel width (AVX-512)
constexpr int kKC = 256;    // inner values per packed block: a B micro-panel stays in L1
constexpr int kMC = 192;    // rows per packed A block (L2), a multiple of every MR
// Columns per packed B block, a multiple of every NR. A B micro-panel is
// read from the block once and then serves a whole A block from L1, so the
// block may live in L3; a wide one lets A be packed once for every n up to
// kNC.
constexpr int kNC = 1536;
static_assert(kMC % 24 == 0 && kMC % 8 == 0 && kNC % 24 == 0);

alignas(64) double g_apack[kMC * kKC];
alignas(64) double g_bpack[kNC * kKC];
alignas(64) double g_bcols[kMaxNR * kKC];

// C[r + c ldc] = fma(Ap[l MR + r], Bp[l NR + c], C[r + c ldc]) for
// l = 0 .. kc-1 in order, r < MR, c < NR; with load false the chains start
// from zero and C is only written.
using MicroFn = void (*)(const double* Ap, const double* Bp, double* C, int64_t ldc, int kc, bool load);

// Plain C++: std::fma rounds once, as the vector instructions do.
template <int MR, int NR>
void micro_generic(const double* Ap, const double* Bp, double* C, int64_t ldc, int kc, bool load) {
  double s[NR][MR];
  for (int c = 0; c < NR; ++c)
    for (int r = 0; r < MR; ++r) s[c][r] = load ? C[r + c * ldc] : 0.0;
  for (int l = 0; l < kc; ++l)
    for (int c = 0; c < NR; ++c)
      for (int r = 0; r < MR; ++r) s[c][r] = std::fma(Ap[l * MR + r], Bp[l * NR + c], s[c][r]);
  for (int c = 0; c < NR; ++c)
    for (int r = 0; r < MR; ++r) C[r + c * ldc] = s[c][r];
}

#if defined(__x86_64__)
// 24 x 8: three 8-row vectors by eight columns, 24 of the 32 zmm as
// accumulators; B values are broadcast from memory.
__attribute__((target("avx512f"))) void micro_avx512(const double* Ap, const double* Bp, double* C, int64_t ldc,
                                                     int kc, bool load) {
  constexpr int MR = 24, NR = 8;
  __m512d c0[NR], c1[NR], c2[NR];
#pragma GCC unroll 8
  for (int j = 0; j < NR; ++j) {
    c0[j] = load ? _mm512_loadu_pd(C + j * ldc) : _mm512_setzero_pd();
    c1[j] = load ? _mm512_loadu_pd(C + j * ldc + 8) : _mm512_setzero_pd();
    c2[j] = load ? _mm512_loadu_pd(C + j * ldc + 16) : _mm512_setzero_pd();
  }
#pragma GCC unroll 2
  for (int l = 0; l < kc; ++l) {
    const double* a = Ap + static_cast<int64_t>(l) * MR;
    const double* b = Bp + static_cast<int64_t>(l) * NR;
    _mm_prefetch(reinterpret_cast<const char*>(a + 8 * MR), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(a + 8 * MR + 8), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(a + 8 * MR + 16), _MM_HINT_T0);
    const __m512d a0 = _mm512_load_pd(a), a1 = _mm512_load_pd(a + 8), a2 = _mm512_load_pd(a + 16);
#pragma GCC unroll 8
    for (int j = 0; j < NR; ++j) {
      const __m512d bj = _mm512_set1_pd(b[j]);
      c0[j] = _mm512_fmadd_pd(a0, bj, c0[j]);
      c1[j] = _mm512_fmadd_pd(a1, bj, c1[j]);
      c2[j] = _mm512_fmadd_pd(a2, bj, c2[j]);
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < NR; ++j) {
    _mm512_storeu_pd(C + j * ldc, c0[j]);
    _mm512_storeu_pd(C + j * ldc + 8, c1[j]);
    _mm512_storeu_pd(C + j * ldc + 16, c2[j]);
  }
}

// MR x NR in 256-bit vectors: MR / 4 row vectors by NR columns of
// accumulators, the A vectors loaded once per inner index.
template <int MR, int NR>
__attribute__((target("avx2,fma"))) void micro_avx2(const double* Ap, const double* Bp, double* C, int64_t ldc,
                                                    int kc, bool load) {
  constexpr int V = MR / 4;
  static_assert(MR % 4 == 0 && V * NR + V + 1 <= 16, "accumulators, A vectors and a B value in 16 ymm");
  __m256d acc[V][NR];
#pragma GCC unroll 8
  for (int j = 0; j < NR; ++j)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) acc[v][j] = load ? _mm256_loadu_pd(C + j * ldc + 4 * v) : _mm256_setzero_pd();
#pragma GCC unroll 4
  for (int l = 0; l < kc; ++l) {
    const double* a = Ap + static_cast<int64_t>(l) * MR;
    const double* b = Bp + static_cast<int64_t>(l) * NR;
    _mm_prefetch(reinterpret_cast<const char*>(a + 8 * MR), _MM_HINT_T0);
    __m256d av[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) av[v] = _mm256_load_pd(a + 4 * v);
#pragma GCC unroll 8
    for (int j = 0; j < NR; ++j) {
      const __m256d bj = _mm256_broadcast_sd(b + j);
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) acc[v][j] = _mm256_fmadd_pd(av[v], bj, acc[v][j]);
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < NR; ++j)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) _mm256_storeu_pd(C + j * ldc + 4 * v, acc[v][j]);
}
#endif

// Instruction-set level of the tile products: 0 plain, 1 AVX2 with FMA,
// 2 AVX-512.
int cpu_isa_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 1;
#endif
  return 0;
}

struct TileKernels {
  int level;
  TileDotFn tile_dot;
  MicroFn micro;
  int mr, nr;  // micro-panel height and width of micro
};

TileKernels kernels_for(int level) {
#if defined(__x86_64__)
  if (level >= 2) return {2, tile_dot_avx, micro_avx512, 24, 8};
  if (level == 1) return {1, tile_dot_avx, micro_avx2<8, 6>, 8, 6};
#endif
  return {0, tile_dot_generic, micro_generic<8, 4>, 8, 4};
}

TileKernels& kernels() {
  static TileKernels k = kernels_for(cpu_isa_level());
  return k;
}

// An operand as mat_tile_copy reads it: an nrows x ncols matrix under code
// (for codes 1 and -1, nrows or ncols is only the leading dimension).
struct Operand {
  const double* p;
  int nrows, ncols, code;
};

#if defined(__x86_64__)
// The packing of the AVX-512 kernel (micro-panels of 24 rows and of 8
// columns) in vector registers. Each packed value is the source value, times
// alpha where the scalar paths multiply (x * alpha, as vec_scale does): the
// same values as those paths, only moved eight at a time.

// r[c] holds elements 0..7 of source line c; afterwards r[j] holds element j
// of lines 0..7.
__attribute__((target("avx512f"))) inline void transpose_8x8(__m512d r[8]) {
  // Index vectors of two-source permutes (8 + e is element e of the second).
  const __m512i even = _mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0);
  const __m512i odd = _mm512_set_epi64(15, 7, 13, 5, 11, 3, 9, 1);
  const __m512i lo = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i hi = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  const __m512i low_halves = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
  const __m512i high_halves = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
  __m512d s[8], q[8];
  for (int c = 0; c < 8; c += 2) {
    s[c] = _mm512_permutex2var_pd(r[c], even, r[c + 1]);  // lines c, c+1 at elements 0, 2, 4, 6
    s[c + 1] = _mm512_permutex2var_pd(r[c], odd, r[c + 1]);  // at elements 1, 3, 5, 7
  }
  for (int h = 0; h < 8; h += 4) {
    q[h] = _mm512_permutex2var_pd(s[h], lo, s[h + 2]);      // lines h..h+3 at elements 0 and 4
    q[h + 2] = _mm512_permutex2var_pd(s[h], hi, s[h + 2]);  // at 2 and 6
    q[h + 1] = _mm512_permutex2var_pd(s[h + 1], lo, s[h + 3]);  // at 1 and 5
    q[h + 3] = _mm512_permutex2var_pd(s[h + 1], hi, s[h + 3]);  // at 3 and 7
  }
  for (int j = 0; j < 4; ++j) {
    r[j] = _mm512_permutex2var_pd(q[j], low_halves, q[j + 4]);
    r[j + 4] = _mm512_permutex2var_pd(q[j], high_halves, q[j + 4]);
  }
}

// Doubles ahead along each source line that the transposing packers and
// tiles ask the cache for: their eight lines read side by side (three times
// eight for A) mostly come from L3 (the triples' operands are several MB),
// more streams than the hardware prefetchers keep up with. A prefetch only
// moves lines, so the values are untouched.
constexpr int kPackAhead = 16;

// dst[t 24 + r] = alpha src[(r0 + r) lda + t], t < kc, r < 24: a whole
// micro-panel of a row-major A.
__attribute__((target("avx512f"))) void pack_a_rows_24(const double* src, int64_t lda, int kc, double alpha,
                                                       bool scaled, double* dst) {
  const __m512d va = _mm512_set1_pd(alpha);
  const int kc8 = kc / 8 * 8;
  for (int g = 0; g < 24; g += 8) {
    const double* s0 = src + g * lda;
    for (int t = 0; t < kc8; t += 8) {
      __m512d r[8];
      for (int c = 0; c < 8; ++c)
        _mm_prefetch(reinterpret_cast<const char*>(s0 + c * lda + t + kPackAhead), _MM_HINT_T0);
      for (int c = 0; c < 8; ++c) r[c] = _mm512_loadu_pd(s0 + c * lda + t);
      transpose_8x8(r);
      for (int j = 0; j < 8; ++j)
        _mm512_storeu_pd(dst + static_cast<int64_t>(t + j) * 24 + g, scaled ? _mm512_mul_pd(r[j], va) : r[j]);
    }
    for (int t = kc8; t < kc; ++t)
      for (int c = 0; c < 8; ++c) {
        const double x = s0[c * lda + t];
        dst[static_cast<int64_t>(t) * 24 + g + c] = scaled ? x * alpha : x;
      }
  }
}

// dst[t 24 + r] = alpha src[r + t lda], t < kc, r < 24: a whole micro-panel
// of a column-major A.
__attribute__((target("avx512f"))) void pack_a_cols_24(const double* src, int64_t lda, int kc, double alpha,
                                                       bool scaled, double* dst) {
  const __m512d va = _mm512_set1_pd(alpha);
  for (int t = 0; t < kc; ++t) {
    const double* s0 = src + t * lda;
    double* d = dst + static_cast<int64_t>(t) * 24;
    for (int g = 0; g < 24; g += 8) {
      const __m512d x = _mm512_loadu_pd(s0 + g);
      _mm512_storeu_pd(d + g, scaled ? _mm512_mul_pd(x, va) : x);
    }
  }
}

// dst[8 t + c] = col[c][t], t < kc, c < 8: a whole micro-panel of B from
// eight columns with contiguous inner values.
__attribute__((target("avx512f"))) void pack_b_cols_8(const double* const col[8], int kc, double* dst) {
  const int kc8 = kc / 8 * 8;
  for (int t = 0; t < kc8; t += 8) {
    __m512d r[8];
    for (int c = 0; c < 8; ++c) _mm_prefetch(reinterpret_cast<const char*>(col[c] + t + kPackAhead), _MM_HINT_T0);
    for (int c = 0; c < 8; ++c) r[c] = _mm512_loadu_pd(col[c] + t);
    transpose_8x8(r);
    for (int j = 0; j < 8; ++j) _mm512_storeu_pd(dst + static_cast<int64_t>(t + j) * 8, r[j]);
  }
  for (int t = kc8; t < kc; ++t)
    for (int c = 0; c < 8; ++c) dst[8 * t + c] = col[c][t];
}

// dst[8 t + c] = src[t ld + c], t < kc, c < 8: a whole micro-panel of a
// row-major B.
__attribute__((target("avx512f"))) void pack_b_rows_8(const double* src, int64_t ld, int kc, double* dst) {
  for (int t = 0; t < kc; ++t) _mm512_storeu_pd(dst + 8 * t, _mm512_loadu_pd(src + t * ld));
}

// dst[j + i ldd] (+)= src[i + j lds] over one 8 x 8 tile.
__attribute__((target("avx512f"))) void transpose_tile_8(double* dst, int64_t ldd, const double* src, int64_t lds,
                                                         bool add) {
  __m512d r[8];
  for (int j = 0; j < 8; ++j) _mm_prefetch(reinterpret_cast<const char*>(src + j * lds + kPackAhead), _MM_HINT_T0);
  for (int j = 0; j < 8; ++j) r[j] = _mm512_loadu_pd(src + j * lds);
  transpose_8x8(r);
  for (int i = 0; i < 8; ++i) {
    double* d = dst + i * ldd;
    _mm512_storeu_pd(d, add ? _mm512_add_pd(_mm512_loadu_pd(d), r[i]) : r[i]);
  }
}
#endif

// Packs rows i0 .. i0+mc-1 and inner values k0 .. k0+kc-1 of alpha A (A the
// m x k operand) into g_apack, micro-panels of mr rows.
void pack_a(const Operand& A, double alpha, int i0, int mc, int k0, int kc, int mr) {
  int full = 0;  // rows in whole micro-panels packed by the fast path
#if defined(__x86_64__)
  if (mr == 24 && kernels().level == 2 && (A.code == 1 || A.code == -1)) {
    full = mc / mr * mr;
    for (int r0 = 0; r0 < full; r0 += mr) {
      double* d = g_apack + static_cast<int64_t>(r0) * kc;
      if (A.code == 1)
        pack_a_cols_24(A.p + i0 + r0 + static_cast<int64_t>(k0) * A.nrows, A.nrows, kc, alpha, alpha != 1.0, d);
      else
        pack_a_rows_24(A.p + static_cast<int64_t>(i0 + r0) * A.ncols + k0, A.ncols, kc, alpha, alpha != 1.0, d);
    }
  }
#endif
  if (A.code == 1 && full == 0) {
    // Column-major A: each inner position is a run of mc consecutive rows,
    // read once and dealt to the micro-panels mr values at a time; alpha
    // applied on the way (x * alpha, what vec_scale does).
    full = mc / mr * mr;
    for (int c = 0; c < kc; ++c) {
      const double* src = A.p + i0 + static_cast<int64_t>(k0 + c) * A.nrows;
      for (int r0 = 0; r0 < full; r0 += mr) {
        double* d = g_apack + static_cast<int64_t>(r0) * kc + static_cast<int64_t>(c) * mr;
        if (alpha == 1.0)
          std::memcpy(d, src + r0, mr * sizeof(double));
        else
          for (int r = 0; r < mr; ++r) d[r] = src[r0 + r] * alpha;
      }
    }
  }
  for (int r0 = full; r0 < mc; r0 += mr) {
    double* dst = g_apack + static_cast<int64_t>(r0) * kc;
    mat_tile_copy(A.p, dst, A.nrows, A.ncols, A.code, i0 + r0, k0, std::min(mr, mc - r0), kc, mr);
    // alpha once per packed value; x * 1.0 is x, so 1.0 can skip the pass
    if (alpha != 1.0) vec_scale(dst, kc * mr, alpha);
  }
}

// Packs columns j0 .. j0+nc-1 and inner values k0 .. k0+kc-1 of B (the
// k x n operand) into out (g_bpack for the products), micro-panels of nr
// columns.
void pack_b(const Operand& B, int j0, int nc, int k0, int kc, int nr, double* out) {
#if defined(__x86_64__)
  const bool wide = nr == 8 && kernels().level == 2;
#endif
  for (int c0 = 0; c0 < nc; c0 += nr) {
    double* dst = out + static_cast<int64_t>(c0) * kc;
    const int w = std::min(nr, nc - c0);
    if (B.code == -1 && w == nr) {
      // Row-major B: each inner position holds the nr values side by side.
#if defined(__x86_64__)
      if (wide) {
        pack_b_rows_8(B.p + static_cast<int64_t>(k0) * B.ncols + j0 + c0, B.ncols, kc, dst);
        continue;
      }
#endif
      for (int t = 0; t < kc; ++t)
        std::memcpy(dst + static_cast<int64_t>(nr) * t, B.p + static_cast<int64_t>(k0 + t) * B.ncols + j0 + c0,
                    nr * sizeof(double));
      continue;
    }
    const double* col[kMaxNR];
    if (B.code == 1) {
      for (int c = 0; c < w; ++c) col[c] = B.p + static_cast<int64_t>(j0 + c0 + c) * B.nrows + k0;
#if defined(__x86_64__)
      if (wide && w == nr) {
        pack_b_cols_8(col, kc, dst);
        continue;
      }
#endif
    } else {
      mat_tile_copy(B.p, g_bcols, B.nrows, B.ncols, B.code, k0, j0 + c0, kc, w, kc);
      for (int c = 0; c < w; ++c) col[c] = g_bcols + static_cast<int64_t>(c) * kc;
    }
    for (int t = 0; t < kc; ++t)
      for (int c = 0; c < nr; ++c) dst[static_cast<int64_t>(nr) * t + c] = c < w ? col[c][t] : 0.0;
  }
}

// Position of the packed block of rows p0 .. p0 + kMC - 1 and inner values
// k0 .. k0 + kc - 1 in a packed left operand of m rows: the blocks of kKC
// inner values one after the other, each holding every row in micro-panels
// of mr (m rounded up to mr), a row block's panels at p0 kc within it, as
// pack_a lays them out in g_apack.
int64_t packed_left_offset(int m, int mr, int k0, int p0, int kc) {
  const int64_t rows = (static_cast<int64_t>(m) + mr - 1) / mr * mr;
  return k0 * rows + static_cast<int64_t>(p0) * kc;
}

// Position of the packed block of columns q0 .. q0 + kNC - 1 and inner
// values k0 .. k0 + kc - 1 in a packed right operand of n columns and k
// inner values: the column blocks one after the other (each but the last
// kNC wide), each holding its inner blocks one after the other in
// micro-panels of nr (the block's columns rounded up to nr), as pack_b lays
// them out in g_bpack.
int64_t packed_right_offset(int n, int k, int nr, int q0, int k0) {
  const int64_t cols = (static_cast<int64_t>(std::min(kNC, n - q0)) + nr - 1) / nr * nr;
  return static_cast<int64_t>(q0) * k + k0 * cols;
}

// C (column-major, leading dimension ldc; element (i, j) of the product at
// C[(i - i0) + (j - j0) ldc]) += alpha op(A) op(B) over rows i0 .. i0+mr-1
// and columns j0 .. j0+nr-1, each element as the micro-kernels' chain.
// With stair > 0 only the micro-blocks holding an element (i, j) with
// i / stair <= (j + jshift) / stair are formed (tiles on and above the
// diagonal, j + jshift the column's index in the whole result); the others
// are left as they were or filled with products that are not used. With
// fresh, C is not read: its elements are the products alone (the chains
// start from zero, as they would from a cleared C).
//
// With pre (alpha 1, i0 0, A the operand pre was packed from, at this
// instruction set) the A panels are taken from pre instead of being packed;
// with bpre (j0 0, B the operand of all nr columns that bpre was packed
// from, at this instruction set) the B panels likewise.
void mult_panels(const Operand& A, const Operand& B, double* C, int64_t ldc, int k, double alpha, int i0, int mr, int j0,
                 int nr, int stair = 0, int jshift = 0, bool fresh = false, const double* pre = nullptr,
                 const double* bpre = nullptr) {
  const TileKernels& kern = kernels();
  const MicroFn micro = kern.micro;
  const int MR = kern.mr, NR = kern.nr;
  alignas(64) double edge[kMaxMR * kMaxNR];
  for (int q0 = 0; q0 < nr; q0 += kNC) {
    const int nc = std::min(kNC, nr - q0);
    for (int k0 = 0; k0 < k; k0 += kKC) {
      const int kc = std::min(kKC, k - k0);
      const bool load = !fresh || k0 > 0;
      const double* bpack = g_bpack;
      if (bpre != nullptr)
        bpack = bpre + packed_right_offset(nr, k, NR, q0, k0);
      else
        pack_b(B, j0 + q0, nc, k0, kc, NR, g_bpack);
      for (int p0 = 0; p0 < mr; p0 += kMC) {
        const int mc = std::min(kMC, mr - p0);
        if (stair > 0 && (i0 + p0) / stair > (j0 + jshift + q0 + nc - 1) / stair) break;
        const double* apack = g_apack;
        if (pre != nullptr)
          apack = pre + packed_left_offset(mr, MR, k0, p0, kc);
        else
          pack_a(A, alpha, i0 + p0, mc, k0, kc, MR);
        for (int jr = 0; jr < nc; jr += NR) {
          const double* bp = bpack + static_cast<int64_t>(jr) * kc;
          const int w = std::min(NR, nc - jr);
          for (int ir = 0; ir < mc; ir += MR) {
            const double* ap = apack + static_cast<int64_t>(ir) * kc;
            double* cp = C + (p0 + ir) + (q0 + jr) * ldc;
            const int h = std::min(MR, mc - ir);
            if (stair > 0 && (i0 + p0 + ir) / stair > (j0 + jshift + q0 + jr + w - 1) / stair) break;
            if (h == MR && w == NR) {
              micro(ap, bp, cp, ldc, kc, load);
              continue;
            }
            // A block at the edge of C goes through a full-size copy: the
            // same chain per element, the padding's products discarded.
            for (int c = 0; c < NR; ++c)
              for (int r = 0; r < MR; ++r) edge[r + c * MR] = load && r < h && c < w ? cp[r + c * ldc] : 0.0;
            micro(ap, bp, edge, MR, kc, true);
            for (int c = 0; c < w; ++c)
              for (int r = 0; r < h; ++r) cp[r + c * ldc] = edge[r + c * MR];
          }
        }
      }
    }
  }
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

void mat_transpose_ld(double* dst, int64_t ldd, const double* src, int64_t lds, int m, int n, bool add) {
  int i0 = 0, j0 = 0;
#if defined(__x86_64__)
  if (kernels().level == 2) {
    for (j0 = 0; j0 + 8 <= n; j0 += 8)
      for (int i = 0; i + 8 <= m; i += 8) transpose_tile_8(dst + j0 + i * ldd, ldd, src + i + j0 * lds, lds, add);
    i0 = m / 8 * 8;
    j0 = n / 8 * 8;
  }
#endif
  // what the tiles left: rows i0 .. m-1 of every column, then columns
  // j0 .. n-1 of the rows above i0
  for (int j = 0; j < n; ++j)
    for (int i = j < j0 ? i0 : 0; i < m; ++i) {
      double& d = dst[j + i * ldd];
      d = add ? d + src[i + j * lds] : src[i + j * lds];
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

namespace {

// True when the m x n product may be formed transposed with the same bits,
// and is worth it: both operands dense (codes 1 and -1), alpha a power of
// two of at least one in size, so that alpha times an element of either
// operand is exact (the micro-kernels apply alpha to the operand they pack
// first), and the micro-blocks of the transposed product cover at most a
// tenth more than those of the product (a narrow result, such as a few
// columns of many rows, is left as it is).
bool transposes_exactly(double alpha, int codeA, int codeB, int m, int n) {
  if ((codeA != 1 && codeA != -1) || (codeB != 1 && codeB != -1)) return false;
  int e = 0;
  const double f = std::frexp(alpha, &e);
  if (!((f == 0.5 || f == -0.5) && e >= 1)) return false;
  const int64_t MR = kernels().mr, NR = kernels().nr;
  auto up = [](int64_t x, int64_t b) { return (x + b - 1) / b * b; };
  return 10 * up(n, MR) * up(m, NR) <= 11 * up(m, MR) * up(n, NR);
}

}  // namespace

void mat_mult_kernel(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, int codeC,
                     double alpha, double beta) {
  // x * 1.0 is x: no pass over C (a whole read and write of it per call)
  if (beta != 1.0) scale_long(C, result_size(m, n, codeC), beta);
  if (alpha == 0.0 || n < 1 || m < 1 || k < 1) return;
  if (codeC == 1) {
    mult_panels({A, m, k, codeA}, {B, k, n, codeB}, C, m, k, alpha, 0, m, 0, n);
    return;
  }
  if (codeC == -1 && transposes_exactly(alpha, codeA, codeB, m, n)) {
    // A row-major C is the column-major C^T = op(B)^T op(A)^T: formed in
    // place, without the panel copies below. Element (i, j) is the same
    // chain, fma(alpha b_lj, a_il, c) for fma(alpha a_il, b_lj, c).
    mult_panels({B, n, k, -codeB}, {A, k, m, -codeA}, C, n, k, alpha, 0, n, 0, m);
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
      std::clamp<int64_t>(kPanelDoubles / m / kMatMultStair * kMatMultStair, kMatMultStair, 8 * kMatMultStair));
  static std::vector<double> panel, strip;
  const bool packed = codeC == 0 || codeC == 2;
  for (int q0 = 0; q0 < n; q0 += width) {
    const int qc = std::min(n - q0, width);
    // rows of the last strip's tiles (all rows for a full C)
    const int rows_all = packed ? std::min(m, q0 + (qc - 1) / kMatMultStair * kMatMultStair + kMatMultStair) : m;
    if (panel.size() < static_cast<size_t>(rows_all) * qc) panel.resize(static_cast<size_t>(rows_all) * qc);
    if (strip.size() < static_cast<size_t>(rows_all) * kMatMultStair) strip.resize(static_cast<size_t>(rows_all) * kMatMultStair);
    // strip s: columns q0 + s .. q0 + s + sw - 1, rows 0 .. strip_rows - 1
    auto strip_rows = [&](int s) { return packed ? std::min(m, q0 + s + kMatMultStair) : m; };
    for (int s = 0; s < qc; s += kMatMultStair) {
      const int sw = std::min(kMatMultStair, qc - s), sr = strip_rows(s);
      mat_block_copy(C, strip.data(), m, n, codeC, 0, q0 + s, sr, sw, 1);
      for (int c = 0; c < sw; ++c)
        vec_copy(panel.data() + static_cast<int64_t>(s + c) * rows_all, strip.data() + static_cast<int64_t>(c) * sr, sr);
    }
    mult_panels({A, m, k, codeA}, {B, k, n, codeB}, panel.data(), rows_all, k, alpha, 0, rows_all, q0, qc,
                packed ? kMatMultStair : 0);
    for (int s = 0; s < qc; s += kMatMultStair) {
      const int sw = std::min(kMatMultStair, qc - s), sr = strip_rows(s);
      for (int c = 0; c < sw; ++c)
        vec_copy(strip.data() + static_cast<int64_t>(c) * sr, panel.data() + static_cast<int64_t>(s + c) * rows_all, sr);
      mat_block_copy(C, strip.data(), m, n, codeC, 0, q0 + s, sr, sw, 0);
    }
  }
}

namespace {

// The left operand of mat_mult_ld or of a packed record as mult_panels reads
// it: code 1 element (i, l) at i + l lda, code -1 at l + i lda, the square
// codes of mat.hpp as they stand.
Operand left_operand(const double* A, int lda, int m, int k, int code) {
  if (code == 1) return {A, lda, k, 1};
  if (code == -1) return {A, m, lda, -1};
  return {A, m, k, code};
}

// The right operand of mat_mult_ld or of a packed record as mult_panels
// reads it: code 1 element (l, j) at l + j ldb, code -1 at j + l ldb.
Operand right_operand(const double* B, int ldb, int k, int n, int code) {
  return code == 1 ? Operand{B, ldb, n, 1} : Operand{B, k, ldb, -1};
}

// C = beta C + alpha op(A) op(B), C m x n at C[i + j ldc], as mult_panels
// forms it (pre, bpre: A's, B's panels packed already, or null).
void mult_ld(const Operand& a, const double* B, int ldb, double* C, int ldc, int m, int k, int n, int codeB,
             double alpha, double beta, const double* pre, const double* bpre = nullptr) {
  if (m < 1 || n < 1) return;
  const bool products = alpha != 0.0 && k >= 1;
  // x * 1.0 is x: no pass over C; with beta = 0 the products start from
  // zero instead of a cleared C.
  const bool fresh = beta == 0.0 && products;
  if (beta != 1.0 && !fresh)
    for (int j = 0; j < n; ++j) vec_scale(C + static_cast<int64_t>(j) * ldc, m, beta);
  if (!products) return;
  mult_panels(a, right_operand(B, ldb, k, n, codeB), C, ldc, k, alpha, 0, m, 0, n, 0, 0, fresh, pre, bpre);
}

}  // namespace

void mat_mult_ld(const double* A, int lda, const double* B, int ldb, double* C, int ldc, int m, int k, int n,
                 int codeA, int codeB, double alpha, double beta) {
  mult_ld(left_operand(A, lda, m, k, codeA == 1 ? 1 : -1), B, ldb, C, ldc, m, k, n, codeB, alpha, beta, nullptr);
}

void mat_mult_columns(const double* A, const double* Bblk, double* Cpanel, int m, int k, int codeA, int jc, int w,
                      int rows, bool packed, double alpha) {
  if (alpha == 0.0 || rows < 1 || w < 1 || k < 1) return;
  mult_panels({A, m, k, codeA}, {Bblk, k, w, 1}, Cpanel, rows, k, alpha, 0, rows, 0, w, packed ? kMatMultStair : 0, jc);
}

int64_t mat_packed_left_size(int m, int k) {
  const int mr = kernels().mr;
  return m < 1 || k < 1 ? 0 : (static_cast<int64_t>(m) + mr - 1) / mr * mr * k;
}

int mat_packed_left_blocks(int m, int k) {
  return m < 1 || k < 1 ? 0 : (k + kKC - 1) / kKC * ((m + kMC - 1) / kMC);
}

MatPackedLeft mat_pack_left(const double* A, int lda, int m, int k, int codeA, double* dst, int part, int parts) {
  const int MR = kernels().mr;
  const Operand a = left_operand(A, lda, m, k, codeA);
  const int row_blocks = (m + kMC - 1) / kMC;
  for (int b = part; b < mat_packed_left_blocks(m, k); b += parts) {
    const int k0 = b / row_blocks * kKC, p0 = b % row_blocks * kMC;
    const int kc = std::min(kKC, k - k0), mc = std::min(kMC, m - p0);
    pack_a(a, 1.0, p0, mc, k0, kc, MR);
    std::memcpy(dst + packed_left_offset(m, MR, k0, p0, kc), g_apack,
                sizeof(double) * static_cast<size_t>((mc + MR - 1) / MR * MR) * kc);
  }
  return {dst, A, lda, m, k, codeA, kernels().level};
}

void mat_mult_packed_ld(const MatPackedLeft& A, const double* B, int ldb, double* C, int ldc, int n, int codeB,
                        double beta) {
  // Panels packed at another instruction set have another height, and the
  // micro-kernels load them aligned: otherwise packed again from A, with
  // the same products.
  const bool usable = A.level == kernels().level && reinterpret_cast<uintptr_t>(A.p) % 64 == 0;
  mult_ld(left_operand(A.a, A.lda, A.m, A.k, A.code), B, ldb, C, ldc, A.m, A.k, n, codeB, 1.0, beta,
          usable ? A.p : nullptr);
}

int64_t mat_packed_right_size(int k, int n) {
  const int nr = kernels().nr;
  return n < 1 || k < 1 ? 0 : (static_cast<int64_t>(n) + nr - 1) / nr * nr * k;
}

MatPackedRight mat_pack_right(const double* B, int ldb, int k, int n, int codeB, double* dst) {
  const int NR = kernels().nr;
  const Operand b = right_operand(B, ldb, k, n, codeB);
  for (int q0 = 0; q0 < n; q0 += kNC)
    for (int k0 = 0; k0 < k; k0 += kKC)
      pack_b(b, q0, std::min(kNC, n - q0), k0, std::min(kKC, k - k0), NR, dst + packed_right_offset(n, k, NR, q0, k0));
  return {dst, B, ldb, k, n, codeB, kernels().level};
}

void mat_mult_packed_both(const MatPackedLeft& A, const MatPackedRight& B, double* C, int ldc, double beta) {
  const int level = kernels().level;
  const bool usable_a = A.level == level && reinterpret_cast<uintptr_t>(A.p) % 64 == 0;
  mult_ld(left_operand(A.a, A.lda, A.m, A.k, A.code), B.b, B.ldb, C, ldc, A.m, A.k, B.n, B.code, 1.0, beta,
          usable_a ? A.p : nullptr, B.level == level ? B.p : nullptr);
}

int mat_mult_isa() { return kernels().level; }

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
