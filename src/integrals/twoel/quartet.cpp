#include "integrals/twoel/quartet.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/rtuv_fixed.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr int round2(int n) { return (n + 1) & ~1; }

#if defined(__SSE2__)
// Columns j, j + 1 (the last pair of a row whose length is not a multiple
// of four) of the four rows of C from c0 (row stride ldc), from the rows
// a0, a0 + lda, ... of A and B (row stride N4), in 128-bit vectors;
// inlined into both instruction sets' kernels, so their pair columns are
// formed alike.
[[gnu::always_inline]] inline void pair_tail4(double* c0, int ldc, const double* a0, int lda, const double* B, int N4,
                                              int j, int K) {
  const double* a1 = a0 + lda;
  const double* a2 = a1 + lda;
  const double* a3 = a2 + lda;
  __m128d s0 = _mm_loadu_pd(c0 + j), s1 = _mm_loadu_pd(c0 + ldc + j);
  __m128d s2 = _mm_loadu_pd(c0 + 2 * ldc + j), s3 = _mm_loadu_pd(c0 + 3 * ldc + j);
  const double* b = B + j;
#pragma GCC unroll 64
  for (int k = 0; k < K; ++k, b += N4) {
    const __m128d b0 = _mm_loadu_pd(b);
    s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_set1_pd(a0[k]), b0));
    s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_set1_pd(a1[k]), b0));
    s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_set1_pd(a2[k]), b0));
    s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_set1_pd(a3[k]), b0));
  }
  _mm_storeu_pd(c0 + j, s0);
  _mm_storeu_pd(c0 + ldc + j, s1);
  _mm_storeu_pd(c0 + 2 * ldc + j, s2);
  _mm_storeu_pd(c0 + 3 * ldc + j, s3);
}

// The same for one row c of C and row a of A.
[[gnu::always_inline]] inline void pair_tail1(double* c, const double* a, const double* B, int N4, int j, int K) {
  __m128d s0 = _mm_loadu_pd(c + j);
  const double* b = B + j;
#pragma GCC unroll 64
  for (int k = 0; k < K; ++k, b += N4) s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_set1_pd(a[k]), _mm_loadu_pd(b)));
  _mm_storeu_pd(c + j, s0);
}
#endif

// C (M x N4, leading dimension ldc, N4 even) += A (M x K, leading dimension
// lda) B (K x N4, leading dimension N4). Every element of C is summed over
// k in order (no fused multiply-add), so results do not depend on the tiling. KF > 0: K fixed
// at compile time (the k loops unrolled; the argument K is ignored).
#if defined(__x86_64__)
// The tile of rows c0, c0 + ldc, ... of C and four columns from j (rows
// a0, a0 + lda, ... of A), in 256-bit vectors; inlined into the 256-bit and
// the 512-bit kernels, so their four-column tiles are formed alike.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void quad_tile4(double* c0, int ldc, const double* a0,
                                                                               int lda, const double* B, int N4, int j,
                                                                               int K) {
  const double* a1 = a0 + lda;
  const double* a2 = a1 + lda;
  const double* a3 = a2 + lda;
  __m256d s0 = _mm256_loadu_pd(c0 + j), s1 = _mm256_loadu_pd(c0 + ldc + j);
  __m256d s2 = _mm256_loadu_pd(c0 + 2 * ldc + j), s3 = _mm256_loadu_pd(c0 + 3 * ldc + j);
  const double* b = B + j;
#pragma GCC unroll 64
  for (int k = 0; k < K; ++k, b += N4) {
    const __m256d b0 = _mm256_loadu_pd(b);
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_set1_pd(a0[k]), b0));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_set1_pd(a1[k]), b0));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_set1_pd(a2[k]), b0));
    s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_set1_pd(a3[k]), b0));
  }
  _mm256_storeu_pd(c0 + j, s0);
  _mm256_storeu_pd(c0 + ldc + j, s1);
  _mm256_storeu_pd(c0 + 2 * ldc + j, s2);
  _mm256_storeu_pd(c0 + 3 * ldc + j, s3);
}

// The same for one row c of C and row a of A.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void quad_tile1(double* c, const double* a,
                                                                               const double* B, int N4, int j, int K) {
  __m256d s0 = _mm256_loadu_pd(c + j);
  const double* b = B + j;
#pragma GCC unroll 64
  for (int k = 0; k < K; ++k, b += N4) s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_set1_pd(a[k]), _mm256_loadu_pd(b)));
  _mm256_storeu_pd(c + j, s0);
}

// The same with 256-bit vectors: one register per tile row of four
// columns, the same products and sums per element, so the same bits.
template <int KF>
__attribute__((target("avx2"))) void gemm_add_avx2(double* C, const double* A, const double* B, int M, int N4, int Kr,
                                                   int lda, int ldc) {
  const int K = KF > 0 ? KF : Kr;
  const int N4t = N4 & ~3;  // columns in tiles of four; a last pair apart
  int i = 0;
  for (; i + 4 <= M; i += 4) {
    const double* a0 = A + static_cast<int64_t>(i) * lda;
    double* c0 = C + static_cast<int64_t>(i) * ldc;
    if (N4t < N4) pair_tail4(c0, ldc, a0, lda, B, N4, N4t, K);
    for (int j = 0; j < N4t; j += 4) quad_tile4(c0, ldc, a0, lda, B, N4, j, K);
  }
  for (; i < M; ++i) {
    const double* a = A + static_cast<int64_t>(i) * lda;
    double* c = C + static_cast<int64_t>(i) * ldc;
    for (int j = 0; j < N4t; j += 4) quad_tile1(c, a, B, N4, j, K);
    if (N4t < N4) pair_tail1(c, a, B, N4, N4t, K);
  }
}

bool avx2_present() { return (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0); }
bool avx512_present() { return (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0); }

// The 256-bit kernels in use, and the 512-bit products of wide blocks
// (int2e_quartet_set_isa).
bool g_wide = avx2_present();
bool g_512 = avx512_present();

// gemm_add_avx2 with the columns in tiles of eight (512-bit vectors) and
// the last four or two columns of a row as there: the same products and
// sums per element, so the same bits. Worth it for wide blocks only (the
// products of all bra tasks of one outer record at once).
template <int KF>
__attribute__((target("avx512f"))) void gemm_add_avx512(double* C, const double* A, const double* B, int M, int N4,
                                                        int Kr, int lda, int ldc) {
  const int K = KF > 0 ? KF : Kr;
  const int N8 = N4 & ~7, N4t = N4 & ~3;
  int i = 0;
  for (; i + 4 <= M; i += 4) {
    const double* a0 = A + static_cast<int64_t>(i) * lda;
    const double* a1 = a0 + lda;
    const double* a2 = a1 + lda;
    const double* a3 = a2 + lda;
    double* c0 = C + static_cast<int64_t>(i) * ldc;
    if (N4t < N4) pair_tail4(c0, ldc, a0, lda, B, N4, N4t, K);
    for (int j = 0; j < N8; j += 8) {
      __m512d s0 = _mm512_loadu_pd(c0 + j), s1 = _mm512_loadu_pd(c0 + ldc + j);
      __m512d s2 = _mm512_loadu_pd(c0 + 2 * ldc + j), s3 = _mm512_loadu_pd(c0 + 3 * ldc + j);
      const double* b = B + j;
#pragma GCC unroll 64
      for (int k = 0; k < K; ++k, b += N4) {
        const __m512d b0 = _mm512_loadu_pd(b);
        s0 = _mm512_add_pd(s0, _mm512_mul_pd(_mm512_set1_pd(a0[k]), b0));
        s1 = _mm512_add_pd(s1, _mm512_mul_pd(_mm512_set1_pd(a1[k]), b0));
        s2 = _mm512_add_pd(s2, _mm512_mul_pd(_mm512_set1_pd(a2[k]), b0));
        s3 = _mm512_add_pd(s3, _mm512_mul_pd(_mm512_set1_pd(a3[k]), b0));
      }
      _mm512_storeu_pd(c0 + j, s0);
      _mm512_storeu_pd(c0 + ldc + j, s1);
      _mm512_storeu_pd(c0 + 2 * ldc + j, s2);
      _mm512_storeu_pd(c0 + 3 * ldc + j, s3);
    }
    if (N8 < N4t) quad_tile4(c0, ldc, a0, lda, B, N4, N8, K);
  }
  for (; i < M; ++i) {
    const double* a = A + static_cast<int64_t>(i) * lda;
    double* c = C + static_cast<int64_t>(i) * ldc;
    for (int j = 0; j < N8; j += 8) {
      __m512d s0 = _mm512_loadu_pd(c + j);
      const double* b = B + j;
#pragma GCC unroll 64
      for (int k = 0; k < K; ++k, b += N4) s0 = _mm512_add_pd(s0, _mm512_mul_pd(_mm512_set1_pd(a[k]), _mm512_loadu_pd(b)));
      _mm512_storeu_pd(c + j, s0);
    }
    if (N8 < N4t) quad_tile1(c, a, B, N4, N8, K);
    if (N4t < N4) pair_tail1(c, a, B, N4, N4t, K);
  }
}
#endif

template <int KF>
void gemm_add_t(double* C, const double* A, const double* B, int M, int N4, int Kr, int lda, int ldc) {
#if defined(__x86_64__)
  if (g_512 && N4 >= 16) return gemm_add_avx512<KF>(C, A, B, M, N4, Kr, lda, ldc);
  if (g_wide) return gemm_add_avx2<KF>(C, A, B, M, N4, Kr, lda, ldc);
#endif
  const int K = KF > 0 ? KF : Kr;
#if defined(__SSE2__)
  const int N4t = N4 & ~3;  // columns in tiles of four; a last pair apart
  int i = 0;
  for (; i + 4 <= M; i += 4) {
    const double* a0 = A + static_cast<int64_t>(i) * lda;
    const double* a1 = a0 + lda;
    const double* a2 = a1 + lda;
    const double* a3 = a2 + lda;
    double* c0 = C + static_cast<int64_t>(i) * ldc;
    if (N4t < N4) pair_tail4(c0, ldc, a0, lda, B, N4, N4t, K);
    for (int j = 0; j < N4t; j += 4) {
      __m128d s00 = _mm_loadu_pd(c0 + j), s01 = _mm_loadu_pd(c0 + j + 2);
      __m128d s10 = _mm_loadu_pd(c0 + ldc + j), s11 = _mm_loadu_pd(c0 + ldc + j + 2);
      __m128d s20 = _mm_loadu_pd(c0 + 2 * ldc + j), s21 = _mm_loadu_pd(c0 + 2 * ldc + j + 2);
      __m128d s30 = _mm_loadu_pd(c0 + 3 * ldc + j), s31 = _mm_loadu_pd(c0 + 3 * ldc + j + 2);
      const double* b = B + j;
#pragma GCC unroll 64
      for (int k = 0; k < K; ++k, b += N4) {
        const __m128d b0 = _mm_loadu_pd(b), b1 = _mm_loadu_pd(b + 2);
        const __m128d x0 = _mm_set1_pd(a0[k]), x1 = _mm_set1_pd(a1[k]);
        const __m128d x2 = _mm_set1_pd(a2[k]), x3 = _mm_set1_pd(a3[k]);
        s00 = _mm_add_pd(s00, _mm_mul_pd(x0, b0));
        s01 = _mm_add_pd(s01, _mm_mul_pd(x0, b1));
        s10 = _mm_add_pd(s10, _mm_mul_pd(x1, b0));
        s11 = _mm_add_pd(s11, _mm_mul_pd(x1, b1));
        s20 = _mm_add_pd(s20, _mm_mul_pd(x2, b0));
        s21 = _mm_add_pd(s21, _mm_mul_pd(x2, b1));
        s30 = _mm_add_pd(s30, _mm_mul_pd(x3, b0));
        s31 = _mm_add_pd(s31, _mm_mul_pd(x3, b1));
      }
      _mm_storeu_pd(c0 + j, s00);
      _mm_storeu_pd(c0 + j + 2, s01);
      _mm_storeu_pd(c0 + ldc + j, s10);
      _mm_storeu_pd(c0 + ldc + j + 2, s11);
      _mm_storeu_pd(c0 + 2 * ldc + j, s20);
      _mm_storeu_pd(c0 + 2 * ldc + j + 2, s21);
      _mm_storeu_pd(c0 + 3 * ldc + j, s30);
      _mm_storeu_pd(c0 + 3 * ldc + j + 2, s31);
    }
  }
  for (; i < M; ++i) {
    const double* a = A + static_cast<int64_t>(i) * lda;
    double* c = C + static_cast<int64_t>(i) * ldc;
    for (int j = 0; j < N4t; j += 4) {
      __m128d s0 = _mm_loadu_pd(c + j), s1 = _mm_loadu_pd(c + j + 2);
      const double* b = B + j;
#pragma GCC unroll 64
      for (int k = 0; k < K; ++k, b += N4) {
        const __m128d x = _mm_set1_pd(a[k]);
        s0 = _mm_add_pd(s0, _mm_mul_pd(x, _mm_loadu_pd(b)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(x, _mm_loadu_pd(b + 2)));
      }
      _mm_storeu_pd(c + j, s0);
      _mm_storeu_pd(c + j + 2, s1);
    }
    if (N4t < N4) pair_tail1(c, a, B, N4, N4t, K);
  }
#else
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < K; ++k) {
      const double x = A[static_cast<int64_t>(i) * lda + k];
      for (int j = 0; j < N4; ++j) C[static_cast<int64_t>(i) * ldc + j] += x * B[static_cast<int64_t>(k) * N4 + j];
    }
#endif
}

void gemm_add(double* C, const double* A, const double* B, int M, int N4, int K, int lda) {
  gemm_add_t<0>(C, A, B, M, N4, K, lda, N4);
}

// Hermite Coulomb integrals R_tuv, t + u + v <= L, in a compact cube of edge
// L + 1 (element (t, u, v) at t + e u + e^2 v, e = L + 1), from B[n] =
// R^(n)_000 at separation X (bra minus ket), by the recursion of herm_rtuv:
// R^(n)_{t+1,u,v} = X R^(n+1)_tuv + t R^(n+1)_{t-1,u,v} (u with Y, v with Z;
// along x whenever t >= 1, else y, else z). Level N turns R^(L-N+1) of
// degree < N into R^(L-N) of degree <= N in place, degrees high to low so
// that every read sees the previous level. The steps of every degree L are
// tabulated once per process.
// Steps as in rtuv_fixed.hpp, over cube offsets.
using RtuvStep = RtuvFixedStep;

// The Hermite triples of degree 0..kRtuvMaxDegree in running order, built
// once per process: the total degree of a record pair, the sum of its two
// sides' degrees, goes beyond the 22 of kCartRunningOrder (two shells of
// l = 6 on each side reach 24). The same order as kCartRunningOrder where
// that has entries.
const CartTriple* running_order() {
  static const std::vector<CartTriple> all = [] {
    std::vector<CartTriple> v(herm_count(kRtuvMaxDegree));
    for (int l = 0; l <= kRtuvMaxDegree; ++l) cart_degree_order(v.data() + cart_start(l), l);
    return v;
  }();
  return all.data();
}

struct RtuvTable {
  RtuvStep* steps = nullptr;  // all levels one after another
  int32_t* level_end = nullptr;  // [L + 1]: end of level N's steps
};

const RtuvTable& rtuv_table(int L) {
  static RtuvTable tables[kRtuvMaxDegree + 1];
  RtuvTable& t = tables[L];
  if (t.steps) return t;
  const int e = L + 1, e2 = e * e;
  int64_t n = 0;
  for (int N = 1; N <= L; ++N) n += herm_count(N) - 1;
  // Kept for the life of the process, outside the arena (built once).
  t.steps = new RtuvStep[n > 0 ? n : 1];
  t.level_end = new int32_t[L + 1];
  int64_t k = 0;
  t.level_end[0] = 0;
  const CartTriple* order = running_order();
  for (int N = 1; N <= L; ++N) {
    for (int d = N; d >= 1; --d)
      for (int r = cart_start(d); r < cart_start(d + 1); ++r) {
        const CartTriple& c = order[r];
        const int o = c.lx + e * c.ly + e2 * c.lz;
        const int dir = c.lx > 0 ? 0 : c.ly > 0 ? 1 : 2;
        const int stride = dir == 0 ? 1 : dir == 1 ? e : e2;
        const int q = dir == 0 ? c.lx : dir == 1 ? c.ly : c.lz;
        t.steps[k++] = {o, o - stride, q > 1 ? o - 2 * stride : o - stride, dir, static_cast<double>(q > 1 ? q - 1 : 0)};
      }
    t.level_end[N] = static_cast<int32_t>(k);
  }
  return t;
}

void rtuv_compact(int L, const double* X, const double* B, double* R) {
  const RtuvTable& t = rtuv_table(L);
  R[0] = B[L];
  int32_t k = 0;
  for (int N = 1; N <= L; ++N) {
    for (const int32_t end = t.level_end[N]; k < end; ++k) {
      const RtuvStep& s = t.steps[k];
      R[s.o] = X[s.dir] * R[s.o1] + s.c * R[s.o2];
    }
    R[0] = B[L - N];
  }
}



// Offsets of the Hermite triples of degree <= L in the compact cube of edge
// L + 1, per degree, made once per process.
const int* cube_keys(int L) {
  static int* keys[kRtuvMaxDegree + 1] = {};
  if (!keys[L]) {
    const int e = L + 1, n = herm_count(L);
    keys[L] = new int[n];
    const CartTriple* order = running_order();
    for (int r = 0; r < n; ++r) {
      const CartTriple& c = order[r];
      keys[L][r] = c.lx + e * c.ly + e * e * c.lz;
    }
  }
  return keys[L];
}

// One nonzero of a record's vectors: Hermite index m (within its record's
// chunk row k), component c, value.
struct Nonzero {
  int32_t k, c;
  double v;
};

#if defined(__SSE2__)
// y[0 .. n2) += a x[0 .. n2), n2 even.
inline void axpy2(double* y, const double* x, double a, int n2) {
  const __m128d va = _mm_set1_pd(a);
  for (int j = 0; j < n2; j += 2) _mm_storeu_pd(y + j, _mm_add_pd(_mm_loadu_pd(y + j), _mm_mul_pd(va, _mm_loadu_pd(x + j))));
}
#else
inline void axpy2(double* y, const double* x, double a, int n2) {
  for (int j = 0; j < n2; ++j) y[j] += a * x[j];
}
#endif

// The nonzeros Z[z], Z[z + 1], ... (before end) that share Z[z]'s component
// c: y[c N2 + n] += v T[k N2 + n], n < N2 (N2 even), in the order of Z, the
// row of y held in registers. Returns the first nonzero after the run.
template <int N2>
inline int64_t axpy_run(double* y, const Nonzero* Z, int64_t z, int64_t end, const double* T) {
  const int32_t c = Z[z].c;
  double* row = y + static_cast<int64_t>(c) * N2;
#if defined(__SSE2__)
  __m128d s[N2 / 2];
#pragma GCC unroll 32
  for (int j = 0; j < N2 / 2; ++j) s[j] = _mm_loadu_pd(row + 2 * j);
  do {
    const double* x = T + static_cast<int64_t>(Z[z].k) * N2;
    const __m128d va = _mm_set1_pd(Z[z].v);
#pragma GCC unroll 32
    for (int j = 0; j < N2 / 2; ++j) s[j] = _mm_add_pd(s[j], _mm_mul_pd(va, _mm_loadu_pd(x + 2 * j)));
  } while (++z < end && Z[z].c == c);
#pragma GCC unroll 32
  for (int j = 0; j < N2 / 2; ++j) _mm_storeu_pd(row + 2 * j, s[j]);
#else
  do {
    axpy2(row, T + static_cast<int64_t>(Z[z].k) * N2, Z[z].v, N2);
  } while (++z < end && Z[z].c == c);
#endif
  return z;
}

}  // namespace

namespace {

// One sweep of the block kernel with one list outside. Outer record o
// contributes rows r < rows_outer of its vectors (row r at buffer1 + r No,
// No = herm_count(outer degree)); inner record i its vectors of component
// c < c_inner at buffer1 + (v_inner c + inner_vec) stride_inner, of which
// the first herm_count(deg_inner) entries are used. Result:
// blk[r ci2 + c] = sum over record pairs of the Coulomb interaction of outer
// row r with inner component c (ci2 = c_inner rounded up to even), blk
// cleared first. outer_is_bra: R = P_outer - P_inner and the inner (ket)
// index carries the parity; otherwise the outer one does.
struct Sweep {
  const PrimitiveRecord* outer;
  const PrimitiveRecord* inner;
  int n_outer, n_inner;
  int rows_outer;
  int c_inner, v_inner, inner_vec, deg_inner;
  int outer_is_bra;
  double threshold;
  const CoulombWidening* win;  // null, or the sides' sigmas of a widened screen
};

int sweep_ci2(const Sweep& w) { return round2(w.c_inner); }

// The record pairs of one outer record with inner records that pass the
// screen |s| >= threshold (s of herm_pair_scale), side by side: per passing
// pair its Boys arguments T = mu |R|^2, c = -2 mu and s, its separation
// R = sgR (P_outer - P_inner) by components, and the position of its inner
// record.
struct PairArgs {
  double *T, *c, *s;
  double *Rx, *Ry, *Rz;
  int64_t* live;
};

// The fields of a list's records that the screen reads, one array per
// field (exponent q, prefactor, centre x, y, z; record i at [i]): the
// vector screen loads eight records' fields with one load each, where the
// records themselves (9 doubles apart) would need a gather per field.
// Filled once per sweep, read for every outer record.
struct InnerFields {
  double *q, *pref, *x, *y, *z;
};

// The fields of records r[0 .. n) into 5n doubles at buf.
InnerFields inner_fields(const PrimitiveRecord* r, int n, double* buf) {
  const InnerFields f = {buf, buf + n, buf + 2 * n, buf + 3 * n, buf + 4 * n};
  for (int i = 0; i < n; ++i) {
    f.q[i] = r[i].exponent;
    f.pref[i] = r[i].prefactor;
    f.x[i] = r[i].centre[0];
    f.y[i] = r[i].centre[1];
    f.z[i] = r[i].centre[2];
  }
  return f;
}

inline InnerFields fields_from(const InnerFields& f, int i0) {
  return {f.q + i0, f.pref + i0, f.x + i0, f.y + i0, f.z + i0};
}

// Appends the passing pairs of ro with inner[0 .. n) (fields f) at
// position at of a; inner record i is listed as base + i. Returns the new
// count.
//
// ws non-null: a widened screen (CoulombWidening): the pairs whose sigma
// product reaches the threshold pass.
struct WidenedScreen {
  double so;         // the outer record's sigma
  const double* si;  // the inner records' sigmas, as inner
  bool outer_bra;
};

// The sigma product of s (|scale|) with inner record i: bra sigma first.
inline double widened_product(const WidenedScreen* ws, double s, int i) {
  return ws->outer_bra ? (s * ws->so) * ws->si[i] : (s * ws->si[i]) * ws->so;
}

int64_t screen_pairs_plain(const PrimitiveRecord* ro, const PrimitiveRecord* inner, const InnerFields&, int n,
                           double threshold, double sgR, const PairArgs& a, int64_t at, int64_t base,
                           const WidenedScreen* ws) {
  for (int i = 0; i < n; ++i) {
    const PrimitiveRecord* ri = inner + i;
    double mu;
    const double s = herm_pair_scale(ro, ri, &mu);
    if ((ws ? widened_product(ws, std::fabs(s), i) : std::fabs(s)) < threshold) continue;
    const double x = sgR * (ro->centre[0] - ri->centre[0]), y = sgR * (ro->centre[1] - ri->centre[1]),
                 z = sgR * (ro->centre[2] - ri->centre[2]);
    a.T[at] = mu * (x * x + y * y + z * z);
    a.c[at] = -2.0 * mu;
    a.s[at] = s;
    a.Rx[at] = x;
    a.Ry[at] = y;
    a.Rz[at] = z;
    a.live[at++] = base + i;
  }
  return at;
}

#if defined(__x86_64__)
// The same eight inner records at a time: their fields by plain loads
// from f, the arithmetic of herm_pair_scale lane by lane (the same
// roundings, so the same values), the passing lanes compressed in
// registers and stored by a masked store (a compressing store to memory is
// slow on some processors).
__attribute__((target("avx512f"))) int64_t screen_pairs_avx512(const PrimitiveRecord* ro, const PrimitiveRecord*,
                                                              const InnerFields& f, int n, double threshold,
                                                              double sgR, const PairArgs& a, int64_t at,
                                                              int64_t base, const WidenedScreen* ws) {
  const __m512d p = _mm512_set1_pd(ro->exponent), pa = _mm512_set1_pd(ro->prefactor);
  const __m512d ox = _mm512_set1_pd(ro->centre[0]), oy = _mm512_set1_pd(ro->centre[1]),
                oz = _mm512_set1_pd(ro->centre[2]), sg = _mm512_set1_pd(sgR), thr = _mm512_set1_pd(threshold);
  for (int i = 0; i < n; i += 8) {
    const __mmask8 k = n - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (n - i)) - 1);
    const __m512d q = _mm512_mask_loadu_pd(_mm512_set1_pd(1.0), k, f.q + i);
    const __m512d qa = _mm512_maskz_loadu_pd(k, f.pref + i);
    const __m512d cx = _mm512_maskz_loadu_pd(k, f.x + i);
    const __m512d cy = _mm512_maskz_loadu_pd(k, f.y + i);
    const __m512d cz = _mm512_maskz_loadu_pd(k, f.z + i);
    const __m512d mu = _mm512_div_pd(_mm512_mul_pd(p, q), _mm512_add_pd(p, q));
    const __m512d s =
        _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(pa, qa), _mm512_maskz_sqrt_pd(0xff, mu)), _mm512_set1_pd(kPrimInv2Pi52));
    __mmask8 pass;
    if (ws) {
      // The widened screen: the sigma product against the threshold.
      const __m512d sa = _mm512_abs_pd(s), vso = _mm512_set1_pd(ws->so),
                    vsi = _mm512_maskz_loadu_pd(k, ws->si + i);
      const __m512d x = ws->outer_bra ? _mm512_mul_pd(_mm512_mul_pd(sa, vso), vsi)
                                      : _mm512_mul_pd(_mm512_mul_pd(sa, vsi), vso);
      pass = _mm512_mask_cmp_pd_mask(k, x, thr, _CMP_NLT_UQ);
    } else {
      pass = _mm512_mask_cmp_pd_mask(k, _mm512_abs_pd(s), thr, _CMP_NLT_UQ);
    }
    if (!pass) continue;
    const __m512d x = _mm512_mul_pd(sg, _mm512_sub_pd(ox, cx)), y = _mm512_mul_pd(sg, _mm512_sub_pd(oy, cy)),
                  z = _mm512_mul_pd(sg, _mm512_sub_pd(oz, cz));
    const __m512d r2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y)), _mm512_mul_pd(z, z));
    const int np = __builtin_popcount(pass);
    const __mmask8 low = static_cast<__mmask8>((1u << np) - 1);
    _mm512_mask_storeu_pd(a.T + at, low, _mm512_maskz_compress_pd(pass, _mm512_mul_pd(mu, r2)));
    _mm512_mask_storeu_pd(a.c + at, low, _mm512_maskz_compress_pd(pass, _mm512_mul_pd(_mm512_set1_pd(-2.0), mu)));
    _mm512_mask_storeu_pd(a.s + at, low, _mm512_maskz_compress_pd(pass, s));
    _mm512_mask_storeu_pd(a.Rx + at, low, _mm512_maskz_compress_pd(pass, x));
    _mm512_mask_storeu_pd(a.Ry + at, low, _mm512_maskz_compress_pd(pass, y));
    _mm512_mask_storeu_pd(a.Rz + at, low, _mm512_maskz_compress_pd(pass, z));
    const __m512i pos = _mm512_add_epi64(_mm512_set1_epi64(base + i), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    _mm512_mask_storeu_epi64(a.live + at, low, _mm512_maskz_compress_epi64(pass, pos));
    at += np;
  }
  return at;
}
// The same four inner records at a time with 256-bit vectors, for
// processors without the 512-bit ones: the arithmetic of herm_pair_scale
// lane by lane (the same roundings), the few passing lanes copied out one
// by one; the last n mod 4 records by the plain screen.
__attribute__((target("avx2"))) int64_t screen_pairs_avx2(const PrimitiveRecord* ro, const PrimitiveRecord* inner,
                                                          const InnerFields& f, int n, double threshold, double sgR,
                                                          const PairArgs& a, int64_t at, int64_t base,
                                                          const WidenedScreen* ws) {
  const __m256d p = _mm256_set1_pd(ro->exponent), pa = _mm256_set1_pd(ro->prefactor);
  const __m256d ox = _mm256_set1_pd(ro->centre[0]), oy = _mm256_set1_pd(ro->centre[1]),
                oz = _mm256_set1_pd(ro->centre[2]), sg = _mm256_set1_pd(sgR), thr = _mm256_set1_pd(threshold);
  const __m256d sign = _mm256_set1_pd(-0.0), kc = _mm256_set1_pd(kPrimInv2Pi52);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d q = _mm256_loadu_pd(f.q + i), qa = _mm256_loadu_pd(f.pref + i);
    const __m256d mu = _mm256_div_pd(_mm256_mul_pd(p, q), _mm256_add_pd(p, q));
    const __m256d s = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(pa, qa), _mm256_sqrt_pd(mu)), kc);
    const __m256d sa = _mm256_andnot_pd(sign, s);
    __m256d x = sa;
    if (ws) {
      const __m256d vso = _mm256_set1_pd(ws->so), vsi = _mm256_loadu_pd(ws->si + i);
      x = ws->outer_bra ? _mm256_mul_pd(_mm256_mul_pd(sa, vso), vsi) : _mm256_mul_pd(_mm256_mul_pd(sa, vsi), vso);
    }
    unsigned pass = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(x, thr, _CMP_NLT_UQ)));
    if (!pass) continue;
    const __m256d rx = _mm256_mul_pd(sg, _mm256_sub_pd(ox, _mm256_loadu_pd(f.x + i)));
    const __m256d ry = _mm256_mul_pd(sg, _mm256_sub_pd(oy, _mm256_loadu_pd(f.y + i)));
    const __m256d rz = _mm256_mul_pd(sg, _mm256_sub_pd(oz, _mm256_loadu_pd(f.z + i)));
    const __m256d r2 =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(rx, rx), _mm256_mul_pd(ry, ry)), _mm256_mul_pd(rz, rz));
    alignas(32) double vT[4], vc[4], vs[4], vx[4], vy[4], vz[4];
    _mm256_store_pd(vT, _mm256_mul_pd(mu, r2));
    _mm256_store_pd(vc, _mm256_mul_pd(_mm256_set1_pd(-2.0), mu));
    _mm256_store_pd(vs, s);
    _mm256_store_pd(vx, rx);
    _mm256_store_pd(vy, ry);
    _mm256_store_pd(vz, rz);
    for (; pass; pass &= pass - 1) {
      const int l = __builtin_ctz(pass);
      a.T[at] = vT[l];
      a.c[at] = vc[l];
      a.s[at] = vs[l];
      a.Rx[at] = vx[l];
      a.Ry[at] = vy[l];
      a.Rz[at] = vz[l];
      a.live[at++] = base + i + l;
    }
  }
  if (i == n) return at;
  WidenedScreen rest;
  if (ws) rest = {ws->so, ws->si + i, ws->outer_bra};
  return screen_pairs_plain(ro, inner + i, f, n - i, threshold, sgR, a, at, base + i, ws ? &rest : nullptr);
}
#endif

using ScreenFn = int64_t (*)(const PrimitiveRecord*, const PrimitiveRecord*, const InnerFields&, int, double, double,
                             const PairArgs&, int64_t, int64_t, const WidenedScreen*);

// The screen of level (int2e_quartet_set_isa): 0 the plain one, 1 the
// 256-bit one, negative the widest the processor has.
ScreenFn screen_pairs_fn(int level) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if ((level < 0 || level >= 2) && __builtin_cpu_supports("avx512f")) return screen_pairs_avx512;
  if (level != 0 && __builtin_cpu_supports("avx2")) return screen_pairs_avx2;
#endif
  return screen_pairs_plain;
}

ScreenFn screen_pairs = screen_pairs_fn(-1);

// The widened screen of a sweep's outer record o and its inner records
// from i0 (null when the sweep's screen is not widened).
struct SweepWidening {
  WidenedScreen ws;
  bool on = false;
  const WidenedScreen* get() const { return on ? &ws : nullptr; }
};

inline SweepWidening sweep_widening(const Sweep& w, int o, int i0) {
  if (!w.win) return {};
  const bool bra = w.outer_is_bra != 0;
  const double* so = bra ? w.win->sigma_A : w.win->sigma_B;
  const double* si = bra ? w.win->sigma_B : w.win->sigma_A;
  return {{so[o], si + i0, bra}, true};
}

// The shape of one sweep: degrees, sizes and whether the inner vectors go
// through the nonzero list (sparse) or the dense matrix products.
struct SweepShape {
  int Lo, Li, L;      // outer, inner and total degree
  int No, Ni, No2;    // Hermite lengths (No2: No rounded up to even)
  int co, ci, ci2;    // outer rows, inner components (ci2: ci rounded up to even)
  int chunk;          // inner records per chunk
  int64_t stride;     // length of one inner vector set
  bool bra, sparse;   // outer side is the bra; the inner vectors are sparse
};

// Scratch of one sweep, one arena block.
struct SweepScratch {
  double* block;    // the whole block (freed at the end)
  double* boys;     // Boys values of one record pair (kBoysMaxOrder + 1)
  double* cube;     // its Hermite Coulomb integrals
  double* T;        // the chunk's Hermite Coulomb matrices
  double* V;        // dense: the inner vectors transposed and stacked
  Nonzero* Z;       // sparse: the inner vectors' nonzeros
  double* acc;      // No x ci2 per outer record
  double* accT;     // sparse: ci x No2 per outer record
  int64_t* zfirst;  // sparse: nonzeros of inner record i from zfirst[i]
  InnerFields fields;         // the inner records' fields for the screen
  PairArgs pairs;             // the chunk's passing record pairs (live: chunk positions)
  double* bvals;              // order m of passing record j at m nlive + j
};

inline const double* sweep_vec(const Sweep& w, const SweepShape& sh, const PrimitiveRecord* r, int c) {
  return r->buffer1 + (static_cast<int64_t>(w.v_inner) * c + w.inner_vec) * sh.stride;
}

// The inner vectors' nonzeros: low-l products (s and p) fill a fraction of
// their Hermite vectors, and then the products run over the nonzeros;
// otherwise as dense matrix products.
int64_t sweep_inner_nonzeros(const Sweep& w, const SweepShape& sh) {
  int64_t nnz = 0;
  for (int i = 0; i < w.n_inner; ++i)
    for (int c = 0; c < sh.ci; ++c) {
      const double* v = sweep_vec(w, sh, w.inner + i, c);
      for (int m = 0; m < sh.Ni; ++m) nnz += v[m] != 0.0;
    }
  return nnz;
}

// Inner records in chunks; per outer record and chunk:
//   dense:  acc (No x ci2) += T (No x chunk Ni) V (chunk Ni x ci2),
//   sparse: accT (ci x No2) += v Tt[k] over the nonzeros (k, c, v),
// T (Tt) the Hermite Coulomb matrices R(n + m) of the chunk's record pairs
// side by side (stacked), V the vectors transposed and stacked. Per chunk
// also the Boys arguments, separations and passing records, and the Boys
// values (order-major); per sweep the inner records' screen fields.
SweepScratch sweep_scratch(const Sweep& w, SweepShape& sh, bool fixed) {
  const int64_t nnz = sweep_inner_nonzeros(w, sh);
  sh.sparse = 2 * nnz < static_cast<int64_t>(w.n_inner) * sh.Ni * sh.ci;
  sh.chunk = w.n_inner < 1024 / sh.Ni + 1 ? w.n_inner : 1024 / sh.Ni + 1;
  const int L = sh.L, chunk = sh.chunk;
  const int64_t K = static_cast<int64_t>(chunk) * sh.Ni;
  const int64_t nT = static_cast<int64_t>(sh.No2) * K,
                nV = sh.sparse ? 0 : static_cast<int64_t>(w.n_inner) * sh.Ni * sh.ci2,
                nZ = sh.sparse ? (nnz * static_cast<int64_t>(sizeof(Nonzero)) + 7) / 8 : 0,
                nAcc = static_cast<int64_t>(sh.No2) * sh.ci2;
  const int64_t ncube = fixed ? herm_count(L) : static_cast<int64_t>(L + 1) * (L + 1) * (L + 1);
  const int64_t nBatch = 7 * static_cast<int64_t>(chunk) + static_cast<int64_t>(L + 1) * chunk;
  SweepScratch s;
  s.block = mem_alloc_n<double>(kBoysMaxOrder + 1 + ncube + nT + nV + nZ + 2 * nAcc + w.n_inner + 1 + nBatch +
                                5 * static_cast<int64_t>(w.n_inner));
  s.boys = s.block;
  s.cube = s.block + (kBoysMaxOrder + 1);
  s.T = s.cube + ncube;
  s.V = s.T + nT;
  s.Z = reinterpret_cast<Nonzero*>(s.V + nV);
  s.acc = s.V + nV + nZ;
  s.accT = s.acc + nAcc;
  s.zfirst = reinterpret_cast<int64_t*>(s.accT + nAcc);
  double* b = s.accT + nAcc + w.n_inner + 1;
  s.pairs = {b, b + chunk, b + 2 * chunk, b + 3 * chunk, b + 4 * chunk, b + 5 * chunk,
             reinterpret_cast<int64_t*>(b + 6 * chunk)};
  s.bvals = b + 7 * static_cast<int64_t>(chunk);
  s.fields = inner_fields(w.inner, w.n_inner, s.bvals + static_cast<int64_t>(L + 1) * chunk);
  return s;
}

// The inner vectors in the form the products read: the nonzero list
// (sparse) or V (dense), the parity of a ket index folded in.
void sweep_pack_inner(const Sweep& w, const SweepShape& sh, SweepScratch& s) {
  const int Ni = sh.Ni, ci = sh.ci, ci2 = sh.ci2;
  if (sh.sparse) {
    int64_t z = 0;
    for (int i = 0; i < w.n_inner; ++i) {
      s.zfirst[i] = z;
      for (int c = 0; c < ci; ++c) {
        const double* v = sweep_vec(w, sh, w.inner + i, c);
        for (int m = 0; m < Ni; ++m) {
          const double x = v[m];
          if (x != 0.0) s.Z[z++] = {(i % sh.chunk) * Ni + m, c, sh.bra ? herm_parity(m) * x : x};
        }
      }
    }
    s.zfirst[w.n_inner] = z;
  } else {
    for (int i = 0; i < w.n_inner; ++i) {
      double* Vi = s.V + static_cast<int64_t>(i) * Ni * ci2;
      for (int m = 0; m < Ni; ++m) {
        const double sg = sh.bra ? herm_parity(m) : 1.0;
        double* row = Vi + static_cast<int64_t>(m) * ci2;
        for (int c = 0; c < ci; ++c) row[c] = sg * sweep_vec(w, sh, w.inner + i, c)[m];
        if (ci2 > ci) row[ci] = 0.0;
      }
    }
  }
}

// Screens the record pairs of outer record ro with the chunk's nc inner
// records from i0: the passing ones get their Boys arguments and
// separations, the others zero columns (rows) of T. Returns the count.
// FLo, FLi as in sweep (fixed sizes make the clearing inline stores).
template <int FLo, int FLi>
inline int sweep_chunk_screen(const Sweep& w, const SweepShape& sh, SweepScratch& s, int o, int i0, int nc) {
  const PrimitiveRecord* ro = w.outer + o;
  const SweepWidening win = sweep_widening(w, o, i0);
  constexpr bool fixed = FLo >= 0;
  const int Ni = fixed ? herm_count(FLi) : sh.Ni, No = fixed ? herm_count(FLo) : sh.No, No2 = round2(No);
  const int64_t Kc = static_cast<int64_t>(nc) * Ni;
  const int nlive = static_cast<int>(screen_pairs(ro, w.inner + i0, fields_from(s.fields, i0), nc, w.threshold,
                                                  sh.bra ? 1.0 : -1.0, s.pairs, 0, 0, win.get()));
  int64_t i = 0;
  for (int j = 0; j <= nlive; ++j) {
    for (const int64_t next = j < nlive ? s.pairs.live[j] : nc; i < next; ++i) {
      if (sh.sparse)
        std::memset(s.T + i * Ni * No2, 0, sizeof(double) * Ni * No2);
      else
        for (int n = 0; n < No; ++n) std::memset(s.T + n * Kc + i * Ni, 0, sizeof(double) * Ni);
    }
    ++i;
  }
  return nlive;
}

// T of the chunk's passing record pairs (nc inner records) from their Boys
// values: R(n + m) at row n, column i Ni + m (dense) or row i Ni + m,
// column n (sparse). FLo, FLi as in sweep.
template <int FLo, int FLi>
inline void sweep_chunk_fill(const SweepShape& sh, SweepScratch& s, int nlive, int nc) {
  constexpr bool fixed = FLo >= 0;
  const int L = fixed ? FLo + FLi : sh.L, No = fixed ? herm_count(FLo) : sh.No, Ni = fixed ? herm_count(FLi) : sh.Ni;
  const int No2 = round2(No);
  const int64_t Kc = static_cast<int64_t>(nc) * Ni;
  const int* key = fixed ? nullptr : cube_keys(L);
  double* T = s.T;
  double* cube = s.cube;
  for (int j = 0; j < nlive; ++j) {
    const int64_t i = s.pairs.live[j];
    for (int m = 0; m <= L; ++m) s.boys[m] = s.bvals[static_cast<int64_t>(m) * nlive + j];
    const double R[3] = {s.pairs.Rx[j], s.pairs.Ry[j], s.pairs.Rz[j]};
    if constexpr (fixed) {
      constexpr int FL = FLo + FLi, FNo = herm_count(FLo), FNi = herm_count(FLi);
      constexpr auto& sum = kHermSumIndex<FLo, FLi>;
      rtuv_fixed<FL>(R, s.boys, cube);
      if (sh.sparse) {
        double* t = T + i * FNi * No2;
        for (int m = 0; m < FNi; ++m, t += No2) {
#pragma GCC unroll 64
          for (int n = 0; n < FNo; ++n) t[n] = cube[sum[n * FNi + m]];
          if (No2 > FNo) t[FNo] = 0.0;
        }
      } else {
        for (int n = 0; n < FNo; ++n) {
          double* t = T + n * Kc + i * FNi;
#pragma GCC unroll 64
          for (int m = 0; m < FNi; ++m) t[m] = cube[sum[n * FNi + m]];
        }
      }
    } else {
      rtuv_compact(L, R, s.boys, cube);
      if (sh.sparse) {
        double* t = T + i * Ni * No2;
        for (int m = 0; m < Ni; ++m, t += No2) {
          const double* cm = cube + key[m];
          for (int n = 0; n < No; ++n) t[n] = cm[key[n]];
          if (No2 > No) t[No] = 0.0;
        }
      } else {
        for (int n = 0; n < No; ++n) {
          const double* cn = cube + key[n];
          double* t = T + n * Kc + i * Ni;
          for (int m = 0; m < Ni; ++m) t[m] = cn[key[m]];
        }
      }
    }
  }
}

// acc (dense) or accT (sparse) += the products of the chunk's T with the
// inner vectors of its nc records from i0.
template <int FLo, int FLi>
inline void sweep_chunk_contract(const SweepShape& sh, SweepScratch& s, int i0, int nc) {
  const int64_t Kc = static_cast<int64_t>(nc) * (FLi >= 0 ? herm_count(FLi) : sh.Ni);
  if (sh.sparse) {
    const int64_t zend = s.zfirst[i0 + nc];
    if constexpr (FLo >= 0) {
      for (int64_t z = s.zfirst[i0]; z < zend;) z = axpy_run<round2(herm_count(FLo))>(s.accT, s.Z, z, zend, s.T);
    } else {
      for (int64_t z = s.zfirst[i0]; z < zend; ++z)
        axpy2(s.accT + static_cast<int64_t>(s.Z[z].c) * sh.No2, s.T + static_cast<int64_t>(s.Z[z].k) * sh.No2,
              s.Z[z].v, sh.No2);
    }
  } else {
    gemm_add(s.acc, s.T, s.V + static_cast<int64_t>(i0) * sh.Ni * sh.ci2, sh.No, sh.ci2, static_cast<int>(Kc),
             static_cast<int>(Kc));
  }
}

// blk += outer record ro's rows times its acc (accT transposed first when
// sparse; an outer ket carries the parity on its own index), as a dense
// product: the rows' zero entries add exact zeros, so the sums are those
// over their nonzeros alone, without a branch per entry.
template <int FLo>
void sweep_outer_product(const SweepShape& sh, SweepScratch& s, const PrimitiveRecord* ro, double* blk) {
  const int No = FLo >= 0 ? herm_count(FLo) : sh.No, ci = sh.ci, ci2 = sh.ci2;
  double* acc = s.acc;
  if (sh.sparse)
    for (int n = 0; n < No; ++n)
      for (int c = 0; c < ci2; ++c)
        acc[static_cast<int64_t>(n) * ci2 + c] = c < ci ? s.accT[static_cast<int64_t>(c) * sh.No2 + n] : 0.0;
  if (!sh.bra)
    for (int n = 0; n < No; ++n)
      if (herm_parity(n) < 0)
        for (int c = 0; c < ci2; ++c) acc[static_cast<int64_t>(n) * ci2 + c] = -acc[static_cast<int64_t>(n) * ci2 + c];
  gemm_add_t<(FLo >= 0 ? herm_count(FLo) : 0)>(blk, ro->buffer1, acc, sh.co, ci2, No, No, ci2);
}

// The sweep. FLo, FLi >= 0: the outer and inner degrees, fixed at compile
// time (the Hermite recursion and the gathers unrolled); -1: read from the
// records. The Boys values of each chunk's surviving record pairs come from
// one batch call. Kept out of line: inlined into the dispatcher, the
// run-time instance lost a fifth of its speed.
template <int FLo, int FLi>
__attribute__((noinline)) void sweep(const Sweep& w, double* blk) {
  constexpr bool fixed = FLo >= 0;
  SweepShape sh;
  sh.Lo = fixed ? FLo : w.outer[0].degree;
  sh.Li = fixed ? FLi : w.deg_inner;
  sh.L = sh.Lo + sh.Li;
  sh.No = herm_count(sh.Lo);
  sh.Ni = herm_count(sh.Li);
  sh.No2 = round2(sh.No);
  sh.co = w.rows_outer;
  sh.ci = w.c_inner;
  sh.ci2 = round2(sh.ci);
  sh.stride = herm_count(w.inner[0].degree);
  sh.bra = w.outer_is_bra != 0;
  SweepScratch s = sweep_scratch(w, sh, fixed);
  const int64_t nAcc = static_cast<int64_t>(sh.No2) * sh.ci2;
  std::memset(blk, 0, sizeof(double) * sh.co * sh.ci2);
  sweep_pack_inner(w, sh, s);
  for (int o = 0; o < w.n_outer; ++o) {
    const PrimitiveRecord* ro = w.outer + o;
    std::memset(sh.sparse ? s.accT : s.acc, 0, sizeof(double) * nAcc);
    bool any = false;
    for (int i0 = 0; i0 < w.n_inner; i0 += sh.chunk) {
      const int nc = w.n_inner - i0 < sh.chunk ? w.n_inner - i0 : sh.chunk;
      const int nlive = sweep_chunk_screen<FLo, FLi>(w, sh, s, o, i0, nc);
      if (nlive == 0) continue;
      any = true;
      boys_eval_batch(s.bvals, nlive, sh.L, nlive, s.pairs.T, s.pairs.c, s.pairs.s);
      sweep_chunk_fill<FLo, FLi>(sh, s, nlive, nc);
      sweep_chunk_contract<FLo, FLi>(sh, s, i0, nc);
    }
    if (any) sweep_outer_product<FLo>(sh, s, ro, blk);
  }
  mem_free(s.block);
}

// The sweep for small fixed degrees, record pair by record pair with no
// set-up per call: per pair, Tt[m][n] = +-R(n + m) (the parity of the ket
// index folded in, an exact sign) and accT[c][n] += v_c[m] Tt[m][n] over
// the nonzero v_c[m] of each inner component c, its row held in registers;
// per outer record blk[r][c] += sum_n v_r[n] accT[c][n]. Every sum runs in
// the order of the general sweep, so the values are its bits.
// Vectors of four doubles (GCC vector extensions, loads of any alignment):
// 256-bit registers where the function is compiled for them.
typedef double Vec4 __attribute__((vector_size(32), aligned(8)));

// One row of accT += the nonzero entries (values xv, offsets xm into Tt)
// times their rows of Tt, nnz of them in order; the register-held row
// gives each element the same products and sums as an axpy per entry.
template <bool W, int No2>
[[gnu::always_inline]] inline void accumulate_row(double* row, const double* Tt, const double* xv, const int32_t* xm,
                                                  int nnz) {
  if constexpr (W) {
    Vec4 a[No2 / 4];
#pragma GCC unroll 16
    for (int j = 0; j < No2 / 4; ++j) a[j] = *reinterpret_cast<const Vec4*>(row + 4 * j);
    for (int k = 0; k < nnz; ++k) {
      const Vec4 x = {xv[k], xv[k], xv[k], xv[k]};
      const double* t = Tt + xm[k];
#pragma GCC unroll 16
      for (int j = 0; j < No2 / 4; ++j) a[j] = a[j] + x * *reinterpret_cast<const Vec4*>(t + 4 * j);
    }
#pragma GCC unroll 16
    for (int j = 0; j < No2 / 4; ++j) *reinterpret_cast<Vec4*>(row + 4 * j) = a[j];
    return;
  }
#if defined(__SSE2__)
  __m128d a[No2 / 2];
#pragma GCC unroll 32
  for (int j = 0; j < No2 / 2; ++j) a[j] = _mm_loadu_pd(row + 2 * j);
  for (int k = 0; k < nnz; ++k) {
    const __m128d x = _mm_set1_pd(xv[k]);
    const double* t = Tt + xm[k];
#pragma GCC unroll 32
    for (int j = 0; j < No2 / 2; ++j) a[j] = _mm_add_pd(a[j], _mm_mul_pd(x, _mm_load_pd(t + 2 * j)));
  }
#pragma GCC unroll 32
  for (int j = 0; j < No2 / 2; ++j) _mm_storeu_pd(row + 2 * j, a[j]);
#else
  for (int k = 0; k < nnz; ++k) axpy2(row, Tt + xm[k], xv[k], No2);
#endif
}

// acc[n][c] = accT[c][n], the parity of an outer ket's index n put on,
// and zero in a spare column (ci2 > ci).
// Rows of acc ld apart (ld >= ci2).
template <int No, int No2>
[[gnu::always_inline]] inline void transpose_acc(double* acc, const double* accT, int ci, int ci2, bool bra,
                                                 int64_t ld) {
  for (int n = 0; n < No; ++n) {
    double* an = acc + static_cast<int64_t>(n) * ld;
    const bool flip = !bra && herm_parity(n) < 0;
    for (int c = 0; c < ci; ++c) {
      const double x = accT[static_cast<int64_t>(c) * No2 + n];
      an[c] = flip ? -x : x;
    }
    if (ci2 > ci) an[ci] = 0.0;
  }
}

// W: the rows of accT and Tt padded to multiples of four and updated four
// at a time (Vec4), for the 256-bit instance below; the same products and
// sums per element either way.
template <int Lo, int Li, bool W>
[[gnu::always_inline]] inline void sweep_small_body(const Sweep& w, double* blk) {
  constexpr int L = Lo + Li, No = herm_count(Lo), Ni = herm_count(Li), No2 = W ? (No + 3) & ~3 : round2(No);
  constexpr auto& sum = kHermSumIndex<Lo, Li>;
  const PrimitiveRecord* outer = w.outer;
  const PrimitiveRecord* inner = w.inner;
  const int co = w.rows_outer, ci = w.c_inner, ci2 = round2(ci);
  const int64_t stride = herm_count(inner[0].degree);
  const bool bra = w.outer_is_bra != 0;
  const double sgR = bra ? 1.0 : -1.0;
  // accT, then per record pair its Boys arguments (T, c, s), separation
  // and inner record, its Boys values (order-major), and per outer record
  // the first of its passing pairs, then the inner records' screen fields.
  // The Boys values of all passing pairs come from one batch (fuller
  // vectors than per outer record).
  const int ni = w.n_inner, no = w.n_outer;
  const int64_t np = static_cast<int64_t>(no) * ni;
  // After them, per inner component (record i, component c at i ci + c)
  // its nonzero entries: count, Hermite indices and values with the ket
  // parity folded in, filled once per call instead of per record pair
  // (inner s products, one entry each, read their vectors directly: the
  // lists cost more than they save there).
  constexpr bool lists = Li > 0;
  const int64_t nic = lists ? static_cast<int64_t>(ni) * ci : 0;
  double* accT = mem_alloc_n<double>(static_cast<int64_t>(ci) * No2 + static_cast<int64_t>(No) * ci2 +
                                     (8 + L) * np + no + 1 + 5 * static_cast<int64_t>(ni) + nic * Ni +
                                     (nic * (Ni + 1) + 1) / 2);
  double* acc = accT + static_cast<int64_t>(ci) * No2;
  double* b = acc + static_cast<int64_t>(No) * ci2;
  const PairArgs pairs = {b, b + np, b + 2 * np, b + 3 * np, b + 4 * np, b + 5 * np,
                          reinterpret_cast<int64_t*>(b + 6 * np)};
  double* bvals = b + 7 * np;
  int64_t* first = reinterpret_cast<int64_t*>(bvals + (L + 1) * np);
  const InnerFields fields = inner_fields(inner, ni, reinterpret_cast<double*>(first + no + 1));
  double* nz_v = fields.z + ni;
  int32_t* nz_m = reinterpret_cast<int32_t*>(nz_v + nic * Ni);
  int32_t* nz_n = nz_m + nic * Ni;
  for (int i = 0; i < (lists ? ni : 0); ++i)
    for (int c = 0; c < ci; ++c) {
      const double* v = inner[i].buffer1 + (static_cast<int64_t>(w.v_inner) * c + w.inner_vec) * stride;
      const int64_t ic = static_cast<int64_t>(i) * ci + c;
      // Every entry written at the next place, which only a nonzero keeps.
      int k = 0;
#pragma GCC unroll 64
      for (int m = 0; m < Ni; ++m) {
        nz_m[ic * Ni + k] = m * No2;
        nz_v[ic * Ni + k] = bra && herm_parity(m) < 0 ? -v[m] : v[m];
        k += v[m] != 0.0;
      }
      nz_n[ic] = k;
    }
  alignas(32) double Tt[Ni * No2];
  double boys[L + 1], cube[herm_count(L)];
  std::memset(blk, 0, sizeof(double) * co * ci2);
  int64_t nlive = 0;
  for (int o = 0; o < no; ++o) {
    const PrimitiveRecord* ro = outer + o;
    first[o] = nlive;
    const SweepWidening win = sweep_widening(w, o, 0);
    nlive = screen_pairs(ro, inner, fields, ni, w.threshold, sgR, pairs, nlive, 0, win.get());
  }
  first[no] = nlive;
  if (nlive > 0)
    boys_eval_batch(bvals, static_cast<int>(nlive), L, static_cast<int>(nlive), pairs.T, pairs.c, pairs.s);
  for (int o = 0; o < no; ++o) {
    const PrimitiveRecord* ro = outer + o;
    if (first[o] == first[o + 1]) continue;
    std::memset(accT, 0, sizeof(double) * ci * No2);
    for (int64_t j = first[o]; j < first[o + 1]; ++j) {
      const int64_t i_c0 = pairs.live[j] * ci;
      const double* v0 = inner[pairs.live[j]].buffer1 + w.inner_vec * stride;
      const double R[3] = {pairs.Rx[j], pairs.Ry[j], pairs.Rz[j]};
      for (int m = 0; m <= L; ++m) boys[m] = bvals[m * nlive + j];
      rtuv_fixed<L>(R, boys, cube);
      // The ket's index carries the parity: with the outer bra it goes onto
      // the inner vectors' entries, else onto accT's index n below (exact
      // signs either way, so the bits of a signed Tt).
#pragma GCC unroll 64
      for (int m = 0; m < Ni; ++m) {
#pragma GCC unroll 64
        for (int n = 0; n < No; ++n) Tt[m * No2 + n] = cube[sum[n * Ni + m]];
        for (int n = No; n < No2; ++n) Tt[m * No2 + n] = 0.0;
      }
      for (int c = 0; c < ci; ++c) {
        const int64_t ic = i_c0 + c;
        // Ni = 1: the entry itself, skipped when zero (parity +1).
        const double* xv = lists ? nz_v + ic * Ni : v0 + static_cast<int64_t>(w.v_inner) * c * stride;
        const int32_t zero_offset = 0;
        const int32_t* xm = lists ? nz_m + ic * Ni : &zero_offset;
        const int nnz = lists ? nz_n[ic] : xv[0] != 0.0;
        accumulate_row<W, No2>(accT + static_cast<int64_t>(c) * No2, Tt, xv, xm, nnz);
      }
    }
    // blk += the outer rows times acc. The zero entries of the rows add
    // exact zeros: the bits of the sums over the nonzero entries alone, n
    // ascending.
    transpose_acc<No, No2>(acc, accT, ci, ci2, bra, ci2);
    gemm_add_t<No>(blk, ro->buffer1, acc, co, ci2, No, No, ci2);
  }
  mem_free(accT);
}

template <int Lo, int Li>
__attribute__((noinline)) void sweep_small(const Sweep& w, double* blk) {
  sweep_small_body<Lo, Li, false>(w, blk);
}

#if defined(__x86_64__)
template <int Lo, int Li>
__attribute__((noinline, target("avx2"))) void sweep_small_avx2(const Sweep& w, double* blk) {
  sweep_small_body<Lo, Li, true>(w, blk);
}
#endif

using SweepFn = void (*)(const Sweep&, double*);

// Sweeps with the outer and inner degrees fixed, at [Lo (kFixedMax + 1) + Li].
constexpr int kFixedMax = 5;

template <size_t... K>
constexpr std::array<SweepFn, sizeof...(K)> make_fixed_sweeps(std::index_sequence<K...>) {
  return {&sweep<static_cast<int>(K) / (kFixedMax + 1), static_cast<int>(K) % (kFixedMax + 1)>...};
}

// sweep_small for both degrees <= kSmallMax, at [Lo (kSmallMax + 1) + Li]:
// degree 4 (d with p, f with s) has at most 35 Hermite entries, which keeps
// its per-pair matrix Tt small on the stack.
constexpr int kSmallMax = 4;

template <size_t... K>
constexpr std::array<SweepFn, sizeof...(K)> make_small_sweeps(std::index_sequence<K...>) {
  return {&sweep_small<static_cast<int>(K) / (kSmallMax + 1), static_cast<int>(K) % (kSmallMax + 1)>...};
}

constexpr auto kFixedSweeps = make_fixed_sweeps(std::make_index_sequence<(kFixedMax + 1) * (kFixedMax + 1)>{});
static_assert(kFixedSweeps.size() == (kFixedMax + 1) * (kFixedMax + 1));
constexpr int kSmallCount = (kSmallMax + 1) * (kSmallMax + 1);
constexpr auto kSmallSweeps = make_small_sweeps(std::make_index_sequence<kSmallCount>{});
static_assert(kSmallSweeps.size() == kSmallCount);

#if defined(__x86_64__)
template <size_t... K>
constexpr std::array<SweepFn, sizeof...(K)> make_small_sweeps_avx2(std::index_sequence<K...>) {
  return {&sweep_small_avx2<static_cast<int>(K) / (kSmallMax + 1), static_cast<int>(K) % (kSmallMax + 1)>...};
}
constexpr auto kSmallSweepsAvx2 = make_small_sweeps_avx2(std::make_index_sequence<kSmallCount>{});
static_assert(kSmallSweepsAvx2.size() == kSmallCount);
#endif

// sweep's per-call tables of the inner nonzeros (and its chunked Boys
// calls) pay off over many records on both sides only: a list of up to a
// dozen records on either side goes through sweep_small while the degrees
// are small. Counted on one direct Fock build of benzene cc-pVDZ: a limit
// of 12 records instead of 3 takes 8 % off the sweeps' instructions, longer
// limits nothing more.
constexpr int kSmallList = 12;

void run_sweep(const Sweep& w, double* blk) {
  const int Lo = w.outer[0].degree, Li = w.deg_inner;
  if (Lo <= kSmallMax && Li <= kSmallMax && (w.n_inner <= kSmallList || w.n_outer <= kSmallList))
#if defined(__x86_64__)
    (g_wide ? kSmallSweepsAvx2 : kSmallSweeps)[static_cast<size_t>(Lo * (kSmallMax + 1) + Li)](w, blk);
#else
    kSmallSweeps[static_cast<size_t>(Lo * (kSmallMax + 1) + Li)](w, blk);
#endif
  else if (Lo <= kFixedMax && Li <= kFixedMax)
    kFixedSweeps[static_cast<size_t>(Lo * (kFixedMax + 1) + Li)](w, blk);
  else
    sweep<-1, -1>(w, blk);
}


// ---- several blocks with one list in common ------------------------------
//
// A batch of sweeps whose outer records come in segments and whose inner
// records are listed one after another. A task pairs the outer records of
// a segment with a run of inner records under one screen; its columns are
// its own (col .. col + ncol, col even), so that a record pair adds to the
// block of its task alone. With one outer segment met by every task the
// inner lists of several blocks share the outer list; with one task per
// segment and all of them over the same inner records, the outer lists of
// several blocks share the inner list. Per record pair and per outer record
// the products and sums are those of sweep_small for the block of the task,
// in its order, so each block gets the bits of its own sweep.
struct BatchTask {
  const PrimitiveRecord* list;  // the inner records i0 .. i1 - 1
  int i0, i1, col, ncol;
  double threshold;
  const double* so;  // widened screen: sigma of the segment's outer records (null: the plain screen)
  const double* si;  // and of the inner records from i0
};

struct BatchSegment {
  const PrimitiveRecord* list;  // outer records
  int count, row, rows;         // records; their rows of blk from row
  int t0, t1;                   // their tasks
};

struct BatchSweep {
  const BatchSegment* segs;
  int nseg;
  const BatchTask* tasks;
  const PrimitiveRecord* const* inner;  // [ni] inner records
  int ni;
  int ld;            // columns of blk (even)
  int ncol_max;      // largest ncol of a task
  int64_t combos;    // sum over segments of count (t1 - t0)
  int64_t pairs;     // sum over segments and their tasks of count (i1 - i0)
  bool bra;          // outer records are the bra
};

// The screen fields of the batch's inner records into 5 ni doubles at buf.
inline InnerFields batch_fields(const BatchSweep& w, double* buf) {
  const int ni = w.ni;
  const InnerFields f = {buf, buf + ni, buf + 2 * ni, buf + 3 * ni, buf + 4 * ni};
  for (int i = 0; i < ni; ++i) {
    const PrimitiveRecord* r = w.inner[i];
    f.q[i] = r->exponent;
    f.pref[i] = r->prefactor;
    f.x[i] = r->centre[0];
    f.y[i] = r->centre[1];
    f.z[i] = r->centre[2];
  }
  return f;
}

template <int Lo, int Li, bool W>
[[gnu::always_inline]] inline void sweep_batch_body(const BatchSweep& w, double* blk) {
  constexpr int L = Lo + Li, No = herm_count(Lo), Ni = herm_count(Li), No2 = W ? (No + 3) & ~3 : round2(No);
  constexpr auto& sum = kHermSumIndex<Lo, Li>;
  constexpr int64_t stride = Ni;  // plain lists: one vector of the records' degree per component
  const int ni = w.ni, cmax = w.ncol_max;
  const int64_t np = w.pairs, nt = w.combos;
  const double sgR = w.bra ? 1.0 : -1.0;
  // Per inner record its components (the ncol of its task) and the first of
  // its nonzero lists; per record pair its Boys arguments, separation,
  // inner record and Boys values; per (outer record, task) the first of
  // its pairs; the inner records' screen fields; the nonzero lists as in
  // sweep_small.
  int32_t* icomp = mem_alloc_n<int32_t>(2 * static_cast<int64_t>(ni) + 2);
  int32_t* icfirst = icomp + ni;
  for (int s = 0; s < w.nseg; ++s)
    for (int t = w.segs[s].t0; t < w.segs[s].t1; ++t)
      for (int i = w.tasks[t].i0; i < w.tasks[t].i1; ++i) icomp[i] = w.tasks[t].ncol;
  int64_t nic = 0;
  for (int i = 0; i < ni; ++i) {
    icfirst[i] = static_cast<int32_t>(nic);
    nic += icomp[i];
  }
  constexpr bool lists = Li > 0;
  const int64_t nl = lists ? nic : 0;
  // acc holds one row of blk's width per index n (w.ld >= cmax2).
  double* accT = mem_alloc_n<double>(static_cast<int64_t>(cmax) * No2 + static_cast<int64_t>(No) * w.ld +
                                     (8 + L) * np + nt + 1 + 5 * static_cast<int64_t>(ni) + nl * Ni +
                                     (nl * (Ni + 1) + 1) / 2);
  double* acc = accT + static_cast<int64_t>(cmax) * No2;
  double* b = acc + static_cast<int64_t>(No) * w.ld;
  const PairArgs pairs = {b, b + np, b + 2 * np, b + 3 * np, b + 4 * np, b + 5 * np,
                          reinterpret_cast<int64_t*>(b + 6 * np)};
  double* bvals = b + 7 * np;
  int64_t* first = reinterpret_cast<int64_t*>(bvals + (L + 1) * np);
  const InnerFields fields = batch_fields(w, reinterpret_cast<double*>(first + nt + 1));
  double* nz_v = fields.z + ni;
  int32_t* nz_m = reinterpret_cast<int32_t*>(nz_v + nl * Ni);
  int32_t* nz_n = nz_m + nl * Ni;
  for (int i = 0; i < (lists ? ni : 0); ++i)
    for (int c = 0; c < icomp[i]; ++c) {
      const double* v = w.inner[i]->buffer1 + c * stride;
      const int64_t ic = icfirst[i] + c;
      int k = 0;
#pragma GCC unroll 64
      for (int m = 0; m < Ni; ++m) {
        nz_m[ic * Ni + k] = m * No2;
        nz_v[ic * Ni + k] = w.bra && herm_parity(m) < 0 ? -v[m] : v[m];
        k += v[m] != 0.0;
      }
      nz_n[ic] = k;
    }
  // Every pair of every task screened first: one batch of Boys values.
  int64_t nlive = 0, ct = 0;
  for (int s = 0; s < w.nseg; ++s) {
    const BatchSegment& g = w.segs[s];
    for (int o = 0; o < g.count; ++o)
      for (int t = g.t0; t < g.t1; ++t) {
        const BatchTask& k = w.tasks[t];
        first[ct++] = nlive;
        const WidenedScreen ws = {k.so ? k.so[o] : 0.0, k.si, w.bra};
        nlive = screen_pairs(g.list + o, k.list, fields_from(fields, k.i0), k.i1 - k.i0, k.threshold, sgR, pairs,
                             nlive, k.i0, k.so ? &ws : nullptr);
      }
  }
  first[ct] = nlive;
  if (nlive > 0)
    boys_eval_batch(bvals, static_cast<int>(nlive), L, static_cast<int>(nlive), pairs.T, pairs.c, pairs.s);
  alignas(32) double Tt[Ni * No2];
  double boys[L + 1], cube[herm_count(L)];
  // One outer record met by several tasks (the ket outside): the tasks'
  // columns of acc side by side over blk's width, and one product for all
  // of them; the columns of a task without pairs hold zeros, which add
  // exact zeros, so every element gets the sums of its own task's product.
  ct = 0;
  for (int s = 0; s < w.nseg; ++s) {
    const BatchSegment& g = w.segs[s];
    const bool joint = g.t1 - g.t0 > 1;
    for (int o = 0; o < g.count; ++o) {
      bool any = false;
      for (int t = g.t0; t < g.t1; ++t, ++ct) {
        const int ci = w.tasks[t].ncol, ci2 = round2(ci);
        if (first[ct] == first[ct + 1]) {
          if (joint)
            for (int n = 0; n < No; ++n)
              std::memset(acc + static_cast<int64_t>(n) * w.ld + w.tasks[t].col, 0, sizeof(double) * ci2);
          continue;
        }
        any = true;
        const PrimitiveRecord* ro = g.list + o;
        std::memset(accT, 0, sizeof(double) * ci * No2);
        for (int64_t j = first[ct]; j < first[ct + 1]; ++j) {
          const int64_t i = pairs.live[j];
          const double* v0 = w.inner[i]->buffer1;
          const double R[3] = {pairs.Rx[j], pairs.Ry[j], pairs.Rz[j]};
          for (int m = 0; m <= L; ++m) boys[m] = bvals[m * nlive + j];
          rtuv_fixed<L>(R, boys, cube);
#pragma GCC unroll 64
          for (int m = 0; m < Ni; ++m) {
#pragma GCC unroll 64
            for (int n = 0; n < No; ++n) Tt[m * No2 + n] = cube[sum[n * Ni + m]];
            for (int n = No; n < No2; ++n) Tt[m * No2 + n] = 0.0;
          }
          for (int c = 0; c < ci; ++c) {
            const int64_t ic = icfirst[i] + c;
            const double* xv = lists ? nz_v + ic * Ni : v0 + c * stride;
            const int32_t zero_offset = 0;
            const int32_t* xm = lists ? nz_m + ic * Ni : &zero_offset;
            const int nnz = lists ? nz_n[ic] : xv[0] != 0.0;
            accumulate_row<W, No2>(accT + static_cast<int64_t>(c) * No2, Tt, xv, xm, nnz);
          }
        }
        if (joint) {
          transpose_acc<No, No2>(acc + w.tasks[t].col, accT, ci, ci2, w.bra, w.ld);
          continue;
        }
        transpose_acc<No, No2>(acc, accT, ci, ci2, w.bra, ci2);
        gemm_add_t<No>(blk + static_cast<int64_t>(g.row) * w.ld + w.tasks[t].col, ro->buffer1, acc, g.rows, ci2, No,
                       No, w.ld);
      }
      if (joint && any)
        gemm_add_t<No>(blk + static_cast<int64_t>(g.row) * w.ld, g.list[o].buffer1, acc, g.rows, w.ld, No, No, w.ld);
    }
  }
  mem_free(icomp);
}

template <int Lo, int Li>
__attribute__((noinline)) void sweep_batch(const BatchSweep& w, double* blk) {
  sweep_batch_body<Lo, Li, false>(w, blk);
}

#if defined(__x86_64__)
template <int Lo, int Li>
__attribute__((noinline, target("avx2"))) void sweep_batch_avx2(const BatchSweep& w, double* blk) {
  sweep_batch_body<Lo, Li, true>(w, blk);
}
#endif

using BatchFn = void (*)(const BatchSweep&, double*);

template <size_t... K>
constexpr std::array<BatchFn, sizeof...(K)> make_batch_sweeps(std::index_sequence<K...>) {
  return {&sweep_batch<static_cast<int>(K) / (kSmallMax + 1), static_cast<int>(K) % (kSmallMax + 1)>...};
}
constexpr auto kBatchSweeps = make_batch_sweeps(std::make_index_sequence<kSmallCount>{});
static_assert(kBatchSweeps.size() == kSmallCount);

#if defined(__x86_64__)
template <size_t... K>
constexpr std::array<BatchFn, sizeof...(K)> make_batch_sweeps_avx2(std::index_sequence<K...>) {
  return {&sweep_batch_avx2<static_cast<int>(K) / (kSmallMax + 1), static_cast<int>(K) % (kSmallMax + 1)>...};
}
constexpr auto kBatchSweepsAvx2 = make_batch_sweeps_avx2(std::make_index_sequence<kSmallCount>{});
static_assert(kBatchSweepsAvx2.size() == kSmallCount);
#endif

void run_batch(const BatchSweep& w, int Lo, int Li, double* blk) {
#if defined(__x86_64__)
  (g_wide ? kBatchSweepsAvx2 : kBatchSweeps)[static_cast<size_t>(Lo * (kSmallMax + 1) + Li)](w, blk);
#else
  kBatchSweeps[static_cast<size_t>(Lo * (kSmallMax + 1) + Li)](w, blk);
#endif
}

// Whether int2e_coulomb_block_widened puts list_A outside (the cheaper
// products; ties: the shorter list outside).
bool outer_is_A(int LA, int LB, int64_t count_A, int64_t count_B, int64_t nA, int64_t nB) {
  const int64_t NA = herm_count(LA), NB = herm_count(LB);
  const int64_t cost_A = count_A * count_B * NA * NB * nB + count_A * nA * NA * nB + count_B * NB * nB;
  const int64_t cost_B = count_A * count_B * NA * NB * nA + count_B * nB * NB * nA + count_A * NA * nA;
  return cost_A < cost_B || (cost_A == cost_B && count_A <= count_B);
}

// Record pairs of one batch call at most, counted before the screen:
// its per-pair arrays, of up to 17 doubles a pair, stay within 9 MB and a
// quarter of the arena's room left.
constexpr int64_t kBatchPairs = int64_t{1} << 16;

// One batch call: blocks q[0 .. m) of one orientation and bra degree LA
// (outer_A: each bra list outside, the ket list shared inside; else the
// ket list outside, the bra lists one after another inside).
void coulomb_batch(const PrimitiveRecord* list_B, int32_t count_B, int32_t nB, const CoulombBatchBlock* blocks,
                   const int* q, int m, bool outer_A, int LA) {
  const int LB = list_B[0].degree;
  int64_t ni = outer_A ? count_B : 0, rows = outer_A ? 0 : nB, ld = outer_A ? round2(nB) : 0;
  for (int e = 0; e < m; ++e) {
    const CoulombBatchBlock& k = blocks[q[e]];
    if (outer_A) {
      rows += k.nA;
    } else {
      ni += k.count_A;
      ld += round2(k.nA);
    }
  }
  BatchTask* tasks = mem_alloc_n<BatchTask>(m);
  BatchSegment* segs = mem_alloc_n<BatchSegment>(outer_A ? m : 1);
  const PrimitiveRecord** inner = mem_alloc_n<const PrimitiveRecord*>(ni);
  double* blk = mem_alloc_n<double>(rows * ld);
  std::memset(blk, 0, sizeof(double) * rows * ld);
  BatchSweep w{segs, outer_A ? m : 1, tasks, inner, static_cast<int>(ni), static_cast<int>(ld), 0, 0, 0, outer_A};
  if (outer_A) {
    for (int i = 0; i < count_B; ++i) inner[i] = list_B + i;
    int row = 0;
    for (int e = 0; e < m; ++e) {
      const CoulombBatchBlock& k = blocks[q[e]];
      const bool wide = k.win.sigma_A != nullptr;
      tasks[e] = {list_B, 0, count_B, 0, nB, k.threshold, wide ? k.win.sigma_A : nullptr, wide ? k.win.sigma_B : nullptr};
      segs[e] = {k.list_A, k.count_A, row, k.nA, e, e + 1};
      row += k.nA;
      w.combos += k.count_A;
      w.pairs += int64_t{k.count_A} * count_B;
    }
    w.ncol_max = nB;
  } else {
    int i0 = 0, col = 0;
    for (int e = 0; e < m; ++e) {
      const CoulombBatchBlock& k = blocks[q[e]];
      const bool wide = k.win.sigma_A != nullptr;
      for (int i = 0; i < k.count_A; ++i) inner[i0 + i] = k.list_A + i;
      tasks[e] = {k.list_A, i0, i0 + k.count_A, col, k.nA, k.threshold, wide ? k.win.sigma_B : nullptr,
                  wide ? k.win.sigma_A : nullptr};
      i0 += k.count_A;
      col += round2(k.nA);
      w.ncol_max = std::max(w.ncol_max, k.nA);
    }
    segs[0] = {list_B, count_B, 0, nB, 0, m};
    w.combos = int64_t{count_B} * m;
    w.pairs = int64_t{count_B} * ni;
  }
  run_batch(w, outer_A ? LA : LB, outer_A ? LB : LA, blk);
  // Each block's values to out[k nA + j] (j of A, k of B).
  for (int e = 0; e < m; ++e) {
    const CoulombBatchBlock& k = blocks[q[e]];
    if (outer_A) {
      const double* b0 = blk + static_cast<int64_t>(segs[e].row) * ld;
      for (int a = 0; a < k.nA; ++a)
        for (int b = 0; b < nB; ++b) k.out[static_cast<int64_t>(b) * k.nA + a] = b0[static_cast<int64_t>(a) * ld + b];
    } else {
      for (int b = 0; b < nB; ++b)
        std::memcpy(k.out + static_cast<int64_t>(b) * k.nA, blk + static_cast<int64_t>(b) * ld + tasks[e].col,
                    sizeof(double) * k.nA);
    }
  }
  mem_free(tasks);
}

}  // namespace

int int2e_quartet_set_isa(int level) {
  screen_pairs = screen_pairs_fn(level);
#if defined(__x86_64__)
  g_wide = level != 0 && avx2_present();
  g_512 = g_wide && (level < 0 || level >= 2) && avx512_present();
  return g_512 ? 2 : g_wide ? 1 : 0;
#else
  return 0;
#endif
}

void int2e_coulomb_block(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B, int32_t count_A,
                         int32_t count_B, int32_t nA, int32_t nB, double threshold) {
  int2e_coulomb_block_widened(out, list_A, list_B, count_A, count_B, nA, nB, threshold, nullptr);
}

void int2e_coulomb_block_widened(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                                 int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold,
                                 const CoulombWidening* win) {
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  herm_check_degrees("int2e_coulomb_block", LA, LB, 0);
  // B is the ket, its Hermite index carries the parity (-1)^(t+u+v);
  // R = P_A - P_B. The side outside is the one that makes the products
  // cheaper: per record pair No Ni c_inner, per outer record c_outer No
  // c_inner, per inner record Ni c_inner (ties: the shorter list outside).
  const bool outer_A = outer_is_A(LA, LB, count_A, count_B, nA, nB);
  const Sweep w = outer_A ? Sweep{list_A, list_B, count_A, count_B, nA, nB, 1, 0, LB, 1, threshold, win}
                          : Sweep{list_B, list_A, count_B, count_A, nB, nA, 1, 0, LA, 0, threshold, win};
  const int co = w.rows_outer, ci = w.c_inner, ci2 = sweep_ci2(w);
  if (!outer_A && ci2 == ci) {
    // The sweep's rows are out's: B outside, no spare column.
    run_sweep(w, out);
    return;
  }
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(co) * ci2);
  run_sweep(w, blk);
  // blk[c_outer][c_inner] to out[k nA + j] (j of A, k of B).
  if (outer_A) {
    for (int a = 0; a < co; ++a)
      for (int b = 0; b < ci; ++b) out[static_cast<int64_t>(b) * nA + a] = blk[static_cast<int64_t>(a) * ci2 + b];
  } else {
    for (int a = 0; a < co; ++a)
      std::memcpy(out + static_cast<int64_t>(a) * nA, blk + static_cast<int64_t>(a) * ci2, sizeof(double) * ci);
  }
  mem_free(blk);
}

void int2e_coulomb_block_grad(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                              int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold) {
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  herm_check_degrees("int2e_coulomb_block_grad", LA, LB, 0);
  const int64_t nAB = static_cast<int64_t>(nA) * nB;
  // Each component holds 7 vectors (value, then the six derivatives); the
  // value vectors have one degree less. Derivatives of one side pair with
  // the other side's values: that side outside, all 7 rows of each of its
  // components (the value rows go unused).
  for (int side = 0; side < 2; ++side) {
    const bool outer_A = side == 0;
    const Sweep w = outer_A ? Sweep{list_A, list_B, count_A, count_B, 7 * nA, nB, 7, 0, LB - 1, 1, threshold, nullptr}
                            : Sweep{list_B, list_A, count_B, count_A, 7 * nB, nA, 7, 0, LA - 1, 0, threshold, nullptr};
    const int ci = w.c_inner, ci2 = sweep_ci2(w), co = w.rows_outer / 7;
    double* blk = mem_alloc_n<double>(static_cast<int64_t>(w.rows_outer) * ci2);
    run_sweep(w, blk);
    // Row 7 a + 1 + q: derivative q of outer component a; A's derivatives
    // are sets 0..5, B's 6..11; element (j of A, k of B) at k nA + j.
    for (int a = 0; a < co; ++a)
      for (int q = 0; q < 6; ++q) {
        const double* row = blk + (7 * static_cast<int64_t>(a) + 1 + q) * ci2;
        double* set = out + (outer_A ? q : 6 + q) * nAB;
        for (int b = 0; b < ci; ++b) {
          if (outer_A)
            set[static_cast<int64_t>(b) * nA + a] = row[b];
          else
            set[static_cast<int64_t>(a) * nA + b] = row[b];
        }
      }
    mem_free(blk);
  }
}

void int2e_coulomb_blocks(const PrimitiveRecord* list_B, int32_t count_B, int32_t nB, const CoulombBatchBlock* blocks,
                          int n) {
  if (n <= 0) return;
  const int LB = list_B[0].degree;
  const int64_t cap = std::min(kBatchPairs, mem_left() / (4 * 8 * (9 + 2 * kSmallMax)));
  // Blocks of large degrees go one by one; the others in batches of one
  // orientation and bra degree (group side (kSmallMax + 1) + LA), in their
  // order, of at most cap record pairs (a larger block alone).
  constexpr int kGroups = 2 * (kSmallMax + 1);
  int* q = mem_alloc_n<int>(2 * static_cast<int64_t>(n));
  int* group = q + n;
  int first[kGroups + 1] = {};
  for (int e = 0; e < n; ++e) {
    const CoulombBatchBlock& k = blocks[e];
    const int LA = k.list_A[0].degree;
    group[e] = -1;
    if (LA > kSmallMax || LB > kSmallMax) {
      herm_check_degrees("int2e_coulomb_blocks", LA, LB, 0);
      int2e_coulomb_block_widened(k.out, k.list_A, list_B, k.count_A, count_B, k.nA, nB, k.threshold,
                                  k.win.sigma_A ? &k.win : nullptr);
      continue;
    }
    group[e] = (outer_is_A(LA, LB, k.count_A, count_B, k.nA, nB) ? kSmallMax + 1 : 0) + LA;
    ++first[group[e] + 1];
  }
  for (int g = 0; g < kGroups; ++g) first[g + 1] += first[g];
  int at[kGroups];
  std::copy(first, first + kGroups, at);
  for (int e = 0; e < n; ++e)
    if (group[e] >= 0) q[at[group[e]]++] = e;
  for (int g = 0; g < kGroups; ++g) {
    const bool outer_A = g > kSmallMax;
    const int LA = g % (kSmallMax + 1);
    for (int e0 = first[g]; e0 < first[g + 1];) {
      int64_t pairs = int64_t{blocks[q[e0]].count_A} * count_B;
      int e1 = e0 + 1;
      for (; e1 < first[g + 1]; ++e1) {
        const int64_t p = int64_t{blocks[q[e1]].count_A} * count_B;
        if (pairs + p > cap) break;
        pairs += p;
      }
      coulomb_batch(list_B, count_B, nB, blocks, q + e0, e1 - e0, outer_A, LA);
      e0 = e1;
    }
  }
  mem_free(q);
}
