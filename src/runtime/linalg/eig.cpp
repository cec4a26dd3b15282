#include "runtime/linalg/eig.hpp"

#include <immintrin.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/la_detail.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"

namespace {

// A reduction step is skipped when the row left of its last two elements
// (squared norm s) is below the rounding of the diagonal element dk and of
// the element a next to it, or so small that the reflection would overflow.
// Dropping more than rounding moves a repeated eigenvalue at first order and
// splits its vectors' group.
inline bool negligible_row(double s, double dk, double a) { return s <= 1e-34 * (dk * dk + a * a) || s < 1e-300; }

// Vectors of a Hermitian back-transformation block: a block stays in cache
// while the reflections stream past.
constexpr int kBackBlock = 8;
// Reflections applied at once by the real back-transformation.
constexpr int kReflectBlock = 64;
// Sweeps of inverse iteration before the residual may end them. One step
// from the start vector leaves the components along other eigenvectors at
// (shift offset / gap) of their start, up to 1e-11 for the closest vectors
// outside a group, with a residual that already passes; the second step
// takes them down to the rounding of the solve (1e-16 of the matrix over
// the gap), and only then are vectors of different groups orthogonal to
// about 1e-13.
constexpr int kMinSweeps = 2;

// Gram-Schmidt of x against the orthonormal vectors lo .. c-1 of its group
// (vector i at V + i stride), each coefficient taken from x as already
// reduced, then x normalised by its own norm. Two passes: after inverse
// iteration x lies almost wholly in the span of the group's earlier vectors,
// and one pass leaves it an overlap of rounding over the small remainder.
void group_orthonormalize(double* V, double* x, int lo, int c, int m, int stride) {
  for (int pass = 0; pass < 2; ++pass)
    for (int i = lo; i < c; ++i) {
      const double* xi = V + static_cast<int64_t>(i) * stride;
      vec_axpy(x, xi, m, -vec_dot(xi, x, m));
    }
  const double nn = vec_dot(x, x, m);
  if (nn > 0.0) vec_scale(x, m, 1.0 / std::sqrt(nn));
}

int& eig_level();

#if defined(__x86_64__)
// One link of group_orthonormalize's chain in 8-wide lanes: x += a xa
// (vec_axpy's operations; skipped when xa is null), then vec_dot(xb, x, m)
// of the new x bit for bit (xb may be x itself): the leading m mod 4
// products added one by one to zero, then the sums ((p0 + p1) + p2) + p3 of
// the following groups of four, one after the other. The sum is a chain of
// m / 4 dependent additions; here the updates and products of the next
// groups are formed while it runs, instead of in separate passes.
__attribute__((target("avx512f"))) double axpy_dot_avx512(double* x, const double* xa, double a, const double* xb,
                                                         int m) {
  const bool self = xb == x;
  const int lead = m % 4;
  double s = 0.0;
  for (int i = 0; i < lead; ++i) {
    if (xa != nullptr) x[i] += a * xa[i];
    s += xb[i] * x[i];
  }
  x += lead;
  xb += lead;
  if (xa != nullptr) xa += lead;
  const int ng = (m - lead) / 4;
  const __m512i e01 = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13);
  const __m512i e23 = _mm512_setr_epi64(2, 6, 10, 14, 3, 7, 11, 15);
  const __m512i lo = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const __m512i hi = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  const __m512d av = _mm512_set1_pd(a);
  alignas(64) double g[8];
  int t = 0;
  for (; t + 8 <= ng; t += 8, x += 32, xb += 32) {
    __m512d v[4], p[4];
    // Unrolled, v and p stay in registers: rolled, the compiler left the
    // loop with p on the stack, and the permutes below read it back after
    // every store, which made the link twice as slow as its chain of sums.
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      v[q] = _mm512_loadu_pd(x + 8 * q);
      if (xa != nullptr) {
        v[q] = _mm512_add_pd(v[q], _mm512_mul_pd(av, _mm512_loadu_pd(xa + 8 * q)));
        _mm512_storeu_pd(x + 8 * q, v[q]);
      }
      p[q] = _mm512_mul_pd(self ? v[q] : _mm512_loadu_pd(xb + 8 * q), v[q]);
    }
    if (xa != nullptr) xa += 32;
    // As dot_groups_avx512: elements 0 and 1 of groups 0-3 (pa), 2 and 3
    // (pb); pc, pe the same for groups 4-7.
    const __m512d pa = _mm512_permutex2var_pd(p[0], e01, p[1]), pb = _mm512_permutex2var_pd(p[0], e23, p[1]);
    const __m512d pc = _mm512_permutex2var_pd(p[2], e01, p[3]), pe = _mm512_permutex2var_pd(p[2], e23, p[3]);
    __m512d h = _mm512_add_pd(_mm512_permutex2var_pd(pa, lo, pc), _mm512_permutex2var_pd(pa, hi, pc));
    h = _mm512_add_pd(h, _mm512_permutex2var_pd(pb, lo, pe));
    h = _mm512_add_pd(h, _mm512_permutex2var_pd(pb, hi, pe));
    _mm512_store_pd(g, h);
    for (int l = 0; l < 8; ++l) s += g[l];
  }
  for (; t < ng; ++t, x += 4, xb += 4) {
    if (xa != nullptr) {
      for (int l = 0; l < 4; ++l) x[l] += a * xa[l];
      xa += 4;
    }
    double h = xb[0] * x[0] + xb[1] * x[1];
    h += xb[2] * x[2];
    h += xb[3] * x[3];
    s += h;
  }
  return s;
}

// group_orthonormalize through axpy_dot_avx512: each subtraction and the
// dot product after it in one pass over x.
__attribute__((target("avx512f"))) void group_orthonormalize_avx512(double* V, double* x, int lo, int c, int m,
                                                                   int stride) {
  const int len = c - lo, steps = 2 * len;
  auto target = [&](int step) -> const double* {
    return step < steps ? V + static_cast<int64_t>(lo + step % len) * stride : x;
  };
  double coef = axpy_dot_avx512(x, nullptr, 0.0, target(0), m);
  for (int step = 0; step < steps; ++step) coef = axpy_dot_avx512(x, target(step), -coef, target(step + 1), m);
  if (coef > 0.0) vec_scale(x, m, 1.0 / std::sqrt(coef));
}
#endif

// Start vectors of inverse iteration, vector c (c < k) at S + c stride:
// cos(pi i c / (m - 1)), m > 1: independent, and none orthogonal to a
// smooth eigenvector.
void start_vectors(double* S, int m, int k, int stride) {
  for (int c = 0; c < k; ++c) {
    double* x = S + static_cast<int64_t>(c) * stride;
    for (int i = 0; i < m; ++i) x[i] = std::cos(std::numbers::pi * i * c / (m - 1));
  }
}

// Size of the tridiagonal (d, f) for the grouping of its eigenvalues:
// max over i of |d(i)| + |f(i)|, an upper bound of every eigenvalue's size.
double tridiag_scale(const double* d, const double* f, int m) {
  double scale = 0.0;
  for (int i = 0; i < m; ++i) scale = std::max(scale, std::fabs(d[i]) + (i > 0 ? std::fabs(f[i]) : 0.0));
  return scale;
}

// Eigenvalues closer than this (1e-3 of the matrix's size) have their
// vectors orthogonalised against each other. Inverse iteration leaves a
// vector a residual of the order of the rounding of the matrix, about 1e-16
// of its size, and two vectors an overlap of that residual over their gap,
// so this gap keeps vectors that are not orthogonalised together
// orthogonal to about 1e-13. The gap is absolute: a gap relative to the
// eigenvalues themselves would never join a cluster around zero.
double group_gap(double scale) { return 1e-3 * scale; }

// Eigenvalues that follow each other within this (1e-10 of the matrix's
// size) are resolved by a Rayleigh-Ritz step after inverse iteration: the
// steps separate two eigenvectors by the ratio (shift offset / their gap)
// per sweep, too slowly for such close ones, which would stay mixed and
// leave residuals of up to their gap.
double tight_gap(double scale) { return 1e-10 * scale; }

// (T x)(i) of the m x m tridiagonal (d, f).
void tridiag_apply(const double* d, const double* f, const double* x, double* y, int m) {
  for (int i = 0; i < m; ++i) {
    double t = d[i] * x[i];
    if (i > 0) t += f[i] * x[i - 1];
    if (i < m - 1) t += f[i + 1] * x[i + 1];
    y[i] = t;
  }
}

// Rayleigh-Ritz on the k orthonormal vectors V + c stride (c < k, m
// components) of one run of close eigenvalues: the vectors become the
// eigenvectors of T projected on their span, in ascending order.
void ritz_rotate(const double* d, const double* f, double* V, int m, int k, int stride) {
  double* X = mem_alloc_n<double>(2 * static_cast<int64_t>(k) * m + static_cast<int64_t>(k) * (k + 1) / 2 + k);
  double* TX = X + static_cast<int64_t>(k) * m;
  double* P = TX + static_cast<int64_t>(k) * m;
  double* w = P + static_cast<int64_t>(k) * (k + 1) / 2;
  for (int c = 0; c < k; ++c) {
    vec_copy(X + static_cast<int64_t>(c) * m, V + static_cast<int64_t>(c) * stride, m);
    tridiag_apply(d, f, X + static_cast<int64_t>(c) * m, TX + static_cast<int64_t>(c) * m, m);
  }
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j)
      P[tri(i) + j] = 0.5 * (vec_dot(X + static_cast<int64_t>(i) * m, TX + static_cast<int64_t>(j) * m, m) +
                             vec_dot(X + static_cast<int64_t>(j) * m, TX + static_cast<int64_t>(i) * m, m));
  eig_jacobi(P, X, w, k, m);
  for (int c = 0; c < k; ++c) vec_copy(V + static_cast<int64_t>(c) * stride, X + static_cast<int64_t>(c) * m, m);
  mem_free(X);
}

// What one sweep of inverse iteration over a group needs: the group's gap,
// the shift offset and the Gram-Schmidt kernel.
struct GroupSweep {
  double gap, delta;
  void (*orthonormalize)(double*, double*, int, int, int, int);
};

GroupSweep group_sweep_setup(const double* d, const double* f, int m) {
  double dmax = 0.0, fmax = 0.0;
  for (int i = 0; i < m; ++i) dmax = std::max(dmax, std::fabs(d[i]));
  for (int i = 1; i < m; ++i) fmax = std::max(fmax, std::fabs(f[i]));
  // The shift sits just below each eigenvalue so that T - shift I stays
  // (barely) regular.
  GroupSweep g{group_gap(tridiag_scale(d, f, m)), 2e-14 * (dmax + fmax), group_orthonormalize};
#if defined(__x86_64__)
  if (eig_level() >= 1) g.orthonormalize = group_orthonormalize_avx512;
#endif
  return g;
}

// One sweep over the k vectors V + c stride of a group: each orthogonalised
// against the earlier vectors of the group within the gap of its
// eigenvalue, one shifted solve, orthogonalised again. before(c, x) runs
// just before vector c is touched, after(c, x) once it is done for this
// sweep. Returns the largest residual when residual is set, else 0.
template <class Before, class After>
double group_sweep(const double* d, const double* f, const double* lam, double* V, int m, int k, int stride,
                   const GroupSweep& g, bool residual, Before before, After after) {
  double rmax = 0.0;
  int lo = 0;
  for (int c = 0; c < k; ++c) {
    double* x = V + static_cast<int64_t>(c) * stride;
    before(c, x);
    while (lam[c] - lam[lo] > g.gap) ++lo;
    g.orthonormalize(V, x, lo, c, m, stride);
    eig_tridiag_shifted_solve(d, f, x, x, m, lam[c] - g.delta);
    g.orthonormalize(V, x, lo, c, m, stride);
    if (residual) rmax = std::max(rmax, eig_tridiag_residual(lam[c], d, f, x, m));
    after(c, x);
  }
  return rmax;
}

// The sweeps from first on (first >= 1; the earlier ones done) until the
// residuals pass, then the Rayleigh-Ritz steps of the runs of very close
// eigenvalues. before(c, x) runs before vector c is touched in sweep first.
template <class Before>
void group_later_sweeps(const double* d, const double* f, const double* lam, double* V, int m, int k, int stride,
                        int first, Before before) {
  const GroupSweep g = group_sweep_setup(d, f, m);
  auto none = [](int, double*) {};
  for (int sweep = first; sweep < 25; ++sweep) {
    const bool res = sweep >= kMinSweeps - 1;
    const double rmax = sweep == first ? group_sweep(d, f, lam, V, m, k, stride, g, res, before, none)
                                       : group_sweep(d, f, lam, V, m, k, stride, g, res, none, none);
    if (res && rmax <= 2e-14) break;
  }
  const double tight = tight_gap(tridiag_scale(d, f, m));
  for (int i = 0; i < k;) {
    int l = i + 1;
    while (l < k && lam[l] - lam[l - 1] <= tight) ++l;
    if (l - i > 1) ritz_rotate(d, f, V + static_cast<int64_t>(i) * stride, m, l - i, stride);
    i = l;
  }
}

// eig_tridiag_vectors for m > 1 with the start vectors of start_vectors
// (at least k of them) in start. A group may chain eigenvalues over more
// than the gap; each vector is orthogonalised against the earlier vectors
// of the group whose eigenvalues lie within the gap of its own.
void group_vectors(const double* d, const double* f, const double* lam, double* V, int m, int k, int stride,
                   const double* start) {
  static_assert(kMinSweeps >= 2, "the first sweep never ends the iteration");
  for (int c = 0; c < k; ++c) vec_copy(V + static_cast<int64_t>(c) * stride, start + static_cast<int64_t>(c) * m, m);
  const GroupSweep g = group_sweep_setup(d, f, m);
  auto none = [](int, double*) {};
  group_sweep(d, f, lam, V, m, k, stride, g, false, none, none);
  group_later_sweeps(d, f, lam, V, m, k, stride, 1, none);
}

// Gershgorin interval of the m x m tridiagonal (d, f), m > 1.
void gershgorin(const double* d, const double* f, int m, double* lo_out, double* hi_out) {
  double lo = d[0] - std::fabs(f[1]);
  double hi = d[0] + std::fabs(f[1]);
  for (int i = 1; i < m; ++i) {
    const double rho = std::fabs(f[i]) + (i < m - 1 ? std::fabs(f[i + 1]) : 0.0);
    hi = std::max(hi, d[i] + rho);
    lo = std::min(lo, d[i] - rho);
  }
  *lo_out = lo;
  *hi_out = hi;
}

#if defined(__x86_64__)
// Eigenvalues j0 .. j0+nj-1 (nj <= 8 NV) of the m x m tridiagonal by
// eig_tridiag_bisect's bisection, 8 NV of them at once: each lane runs the
// same halvings, Sturm counts and stopping rule as eig_tridiag_bisect, so
// the results are its bits; the lanes only share the passes over (d, f^2).
template <int NV>
__attribute__((target("avx512f"))) void bisect_avx512(const double* d, const double* ff, int m, double lo0, double hi0,
                                                      int j0, int nj, double* out) {
  __m512d lo[NV], hi[NV], res[NV], jv[NV];
  __mmask8 live[NV];
  const __m512d half = _mm512_set1_pd(0.5), eps = _mm512_set1_pd(1e-15), zero = _mm512_setzero_pd();
  const __m512d one = _mm512_set1_pd(1.0), big = _mm512_set1_pd(-1e200);
  for (int v = 0; v < NV; ++v) {
    lo[v] = _mm512_set1_pd(lo0);
    hi[v] = _mm512_set1_pd(hi0);
    res[v] = zero;
    alignas(64) double js[8];
    for (int l = 0; l < 8; ++l) js[l] = std::min(j0 + 8 * v + l, j0 + nj - 1);
    jv[v] = _mm512_load_pd(js);
    live[v] = 0xff;
  }
  for (int it = 0; it < 128; ++it) {
    __m512d mid[NV];
    int any = 0;
    for (int v = 0; v < NV; ++v) {
      mid[v] = _mm512_mul_pd(half, _mm512_add_pd(lo[v], hi[v]));
      res[v] = _mm512_mask_mov_pd(res[v], live[v], mid[v]);
      const __m512d width = _mm512_abs_pd(_mm512_sub_pd(hi[v], lo[v]));
      const __m512d size = _mm512_mul_pd(_mm512_add_pd(_mm512_abs_pd(hi[v]), _mm512_abs_pd(lo[v])), eps);
      live[v] &= static_cast<__mmask8>(~_mm512_cmp_pd_mask(size, width, _CMP_GE_OQ));
      any |= live[v];
    }
    if (!any) break;
    __m512d p[NV], count[NV];
    for (int v = 0; v < NV; ++v) {
      p[v] = _mm512_sub_pd(_mm512_set1_pd(d[0]), mid[v]);
      count[v] = _mm512_mask_mov_pd(zero, _mm512_cmp_pd_mask(p[v], zero, _CMP_LT_OQ), one);
    }
    for (int i = 1; i < m; ++i) {
      const __m512d di = _mm512_set1_pd(d[i]), fi = _mm512_set1_pd(ff[i]);
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) {
        const __mmask8 z = _mm512_cmp_pd_mask(p[v], zero, _CMP_EQ_OQ);
        const __m512d q = _mm512_sub_pd(_mm512_sub_pd(di, mid[v]), _mm512_div_pd(fi, p[v]));
        p[v] = _mm512_mask_mov_pd(q, z, big);
        count[v] = _mm512_mask_add_pd(count[v], _mm512_cmp_pd_mask(p[v], zero, _CMP_LT_OQ), count[v], one);
      }
    }
    for (int v = 0; v < NV; ++v) {
      const __mmask8 below = _mm512_cmp_pd_mask(count[v], jv[v], _CMP_LE_OQ);
      lo[v] = _mm512_mask_mov_pd(lo[v], live[v] & below, mid[v]);
      hi[v] = _mm512_mask_mov_pd(hi[v], live[v] & static_cast<__mmask8>(~below), mid[v]);
    }
  }
  for (int v = 0; v < NV; ++v) {
    alignas(64) double r[8];
    _mm512_store_pd(r, res[v]);
    for (int l = 0; l < 8 && 8 * v + l < nj; ++l) out[8 * v + l] = r[l];
  }
}

#endif

// Vector level in effect: 0 plain C++, 1 AVX-512 (eig_set_isa).
int cpu_eig_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 1;
#endif
  return 0;
}

int& eig_level() {
  static int level = cpu_eig_level();
  return level;
}

// ---- one pass of the reduction ---------------------------------------------
// Step k updates the leading block B += u q^T + q u^T row by row, and step
// k - 1 then needs p = B' w for its own reflection w (row k - 1 once updated).
// Both are done in one pass over the rows, so that each row is read once
// while it is in cache. Every element receives the operations of
// mat_sym_rank2_update (alpha 2, beta 1) and mat_sym_vec (alpha 1, beta 0)
// in their order, so the pass gives the bits of the two calls one after the
// other.

// row(0 .. i) += u(i) q(0 .. i), then += q(i) u(0 .. i); with W also
// p(i) += vec_dot(row, w, i + 1) and p(0 .. i-1) += w(i) row(0 .. i-1).
template <bool W>
void reduce_row_plain(double* row, const double* u, const double* q, const double* w, double* p, int i) {
  vec_axpy(row, q, i + 1, u[i]);
  vec_axpy(row, u, i + 1, q[i]);
  if constexpr (W) {
    p[i] += vec_dot(row, w, i + 1);
    vec_axpy(p, row, i, w[i]);
  }
}

#if defined(__x86_64__)
// vec_dot(x, y, n) in two parts, bit for bit: *s = the leading n mod 4
// products added one by one, g(t) = ((x0 y0 + x1 y1) + x2 y2) + x3 y3 of
// group t of four after them (returns the number of groups); vec_dot is
// then *s += g(0), g(1), ... in order. The groups are formed 8 at a time in
// vector lanes (element t of 8 consecutive groups gathered into one
// register).
__attribute__((target("avx512f"))) int dot_groups_avx512(const double* x, const double* y, int n, double* s,
                                                         double* g) {
  const int lead = n % 4;
  double t0 = 0.0;
  for (int i = 0; i < lead; ++i) t0 += x[i] * y[i];
  *s = t0;
  x += lead;
  y += lead;
  const int ng = (n - lead) / 4;
  const __m512i e01 = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13);
  const __m512i e23 = _mm512_setr_epi64(2, 6, 10, 14, 3, 7, 11, 15);
  const __m512i lo = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const __m512i hi = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  int t = 0;
  for (; t + 8 <= ng; t += 8, x += 32, y += 32) {
    const __m512d p0 = _mm512_mul_pd(_mm512_loadu_pd(x), _mm512_loadu_pd(y));
    const __m512d p1 = _mm512_mul_pd(_mm512_loadu_pd(x + 8), _mm512_loadu_pd(y + 8));
    const __m512d p2 = _mm512_mul_pd(_mm512_loadu_pd(x + 16), _mm512_loadu_pd(y + 16));
    const __m512d p3 = _mm512_mul_pd(_mm512_loadu_pd(x + 24), _mm512_loadu_pd(y + 24));
    // a: elements 0 and 1 of groups 0-3, b: elements 2 and 3; c, e the same
    // for groups 4-7.
    const __m512d a = _mm512_permutex2var_pd(p0, e01, p1), b = _mm512_permutex2var_pd(p0, e23, p1);
    const __m512d c = _mm512_permutex2var_pd(p2, e01, p3), e = _mm512_permutex2var_pd(p2, e23, p3);
    __m512d h = _mm512_add_pd(_mm512_permutex2var_pd(a, lo, c), _mm512_permutex2var_pd(a, hi, c));
    h = _mm512_add_pd(h, _mm512_permutex2var_pd(b, lo, e));
    h = _mm512_add_pd(h, _mm512_permutex2var_pd(b, hi, e));
    _mm512_storeu_pd(g + t, h);
  }
  for (; t < ng; ++t, x += 4, y += 4) {
    double h = x[0] * y[0] + x[1] * y[1];
    h += x[2] * y[2];
    h += x[3] * y[3];
    g[t] = h;
  }
  return ng;
}

// The last len - j < 8 elements of a row after the 8-wide steps, 4, 2 and 1
// at a time with plain loads and stores: row += ui q, then += qi u. Where
// 512-bit vectors run as two 256-bit halves, a masked 512-bit load or store
// costs several plain ones, and the reduction meets one per row and step.
__attribute__((target("avx512f"))) inline void update_tail(double* row, const double* u, const double* q, double ui,
                                                           double qi, int j, int len) {
  if (len - j >= 4) {
    const __m256d a = _mm256_set1_pd(ui), b = _mm256_set1_pd(qi);
    __m256d x = _mm256_add_pd(_mm256_loadu_pd(row + j), _mm256_mul_pd(a, _mm256_loadu_pd(q + j)));
    x = _mm256_add_pd(x, _mm256_mul_pd(b, _mm256_loadu_pd(u + j)));
    _mm256_storeu_pd(row + j, x);
    j += 4;
  }
  if (len - j >= 2) {
    const __m128d a = _mm_set1_pd(ui), b = _mm_set1_pd(qi);
    __m128d x = _mm_add_pd(_mm_loadu_pd(row + j), _mm_mul_pd(a, _mm_loadu_pd(q + j)));
    x = _mm_add_pd(x, _mm_mul_pd(b, _mm_loadu_pd(u + j)));
    _mm_storeu_pd(row + j, x);
    j += 2;
  }
  if (j < len) row[j] = (row[j] + ui * q[j]) + qi * u[j];
}

// p(j .. e-1) += wi row(j .. e-1), e - j < 8, as update_tail.
__attribute__((target("avx512f"))) inline void axpy_tail(double* p, const double* row, double wi, int j, int e) {
  if (e - j >= 4) {
    const __m256d x = _mm256_mul_pd(_mm256_set1_pd(wi), _mm256_loadu_pd(row + j));
    _mm256_storeu_pd(p + j, _mm256_add_pd(_mm256_loadu_pd(p + j), x));
    j += 4;
  }
  if (e - j >= 2) {
    _mm_storeu_pd(p + j, _mm_add_pd(_mm_loadu_pd(p + j), _mm_mul_pd(_mm_set1_pd(wi), _mm_loadu_pd(row + j))));
    j += 2;
  }
  if (j < e) p[j] += wi * row[j];
}

// reduce_row_plain without w, in 8-wide lanes (element-wise the same
// operations).
__attribute__((target("avx512f"))) void update_row_avx512(double* row, const double* u, const double* q, int i) {
  const int len = i + 1;
  const __m512d ui = _mm512_set1_pd(u[i]), qi = _mm512_set1_pd(q[i]);
  int j = 0;
  for (; j + 8 <= len; j += 8) {
    __m512d x = _mm512_add_pd(_mm512_loadu_pd(row + j), _mm512_mul_pd(ui, _mm512_loadu_pd(q + j)));
    x = _mm512_add_pd(x, _mm512_mul_pd(qi, _mm512_loadu_pd(u + j)));
    _mm512_storeu_pd(row + j, x);
  }
  update_tail(row, u, q, u[i], q[i], j, len);
}

// reduce_row_plain with w for the R consecutive rows i0 .. i0+R-1 (row i0
// at row0), in 8-wide lanes. The R dot products run as R independent sums
// (a single one waits on the latency of every addition). p(i0 + r) takes
// its dot product before the later rows of the block add to it, as in the
// row-by-row order; G holds R x gstride group sums.
template <int R>
__attribute__((target("avx512f"))) void reduce_rows_avx512(double* row0, const double* u, const double* q,
                                                           const double* w, double* p, int i0, double* G,
                                                           int gstride) {
  double* rows[R];
  rows[0] = row0;
  for (int r = 1; r < R; ++r) rows[r] = rows[r - 1] + i0 + r;
  for (int r = 0; r < R; ++r) {
    const int i = i0 + r, len = i + 1;
    double* row = rows[r];
    const __m512d ui = _mm512_set1_pd(u[i]), qi = _mm512_set1_pd(q[i]), wi = _mm512_set1_pd(w[i]);
    int j = 0;
    // p(0 .. i0-1) here; p(i0 .. i-1) after the dot products.
    for (; j + 8 <= i0; j += 8) {
      __m512d x = _mm512_add_pd(_mm512_loadu_pd(row + j), _mm512_mul_pd(ui, _mm512_loadu_pd(q + j)));
      x = _mm512_add_pd(x, _mm512_mul_pd(qi, _mm512_loadu_pd(u + j)));
      _mm512_storeu_pd(row + j, x);
      _mm512_storeu_pd(p + j, _mm512_add_pd(_mm512_loadu_pd(p + j), _mm512_mul_pd(wi, x)));
    }
    // The rest of the row (at most 7 + R elements), then p(j .. i0-1)
    // from the updated row.
    const int jp = j;
    for (; j + 8 <= len; j += 8) {
      __m512d x = _mm512_add_pd(_mm512_loadu_pd(row + j), _mm512_mul_pd(ui, _mm512_loadu_pd(q + j)));
      x = _mm512_add_pd(x, _mm512_mul_pd(qi, _mm512_loadu_pd(u + j)));
      _mm512_storeu_pd(row + j, x);
    }
    update_tail(row, u, q, u[i], q[i], j, len);
    axpy_tail(p, row, w[i], jp, i0);
  }
  double s[R];
  int ng[R];
  for (int r = 0; r < R; ++r) ng[r] = dot_groups_avx512(rows[r], w, i0 + r + 1, &s[r], G + r * gstride);
  // The R sums side by side in registers (rows grow by one element, so
  // ng never falls from one row to the next).
  double acc[R];
  for (int r = 0; r < R; ++r) acc[r] = s[r];
  const int common = ng[0];
  for (int t = 0; t < common; ++t)
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) acc[r] += G[r * gstride + t];
  for (int r = 0; r < R; ++r) {
    for (int t = common; t < ng[r]; ++t) acc[r] += G[r * gstride + t];
    s[r] = acc[r];
  }
  for (int r = 0; r < R; ++r) {
    double& pr = p[i0 + r];
    pr += s[r];
    for (int r2 = r + 1; r2 < R; ++r2) pr += w[i0 + r2] * rows[r2][i0 + r];
  }
}
#endif

// Rows 0 .. m-1 of the packed A through reduce_row_plain's operations (w
// null: the update alone); with w, p is cleared first. G: work for the
// vector path, 4 (m / 4 + 8) doubles.
void reduce_pass(double* A, const double* u, const double* q, const double* w, double* p, int m, double* G) {
  if (w != nullptr) vec_set(p, m, 0.0);
  double* row = A;
  int i = 0;
#if defined(__x86_64__)
  if (eig_level() >= 1) {
    const int gstride = m / 4 + 8;
    if (w != nullptr) {
      for (; i + 4 <= m; row += 4 * i + 10, i += 4) reduce_rows_avx512<4>(row, u, q, w, p, i, G, gstride);
      for (; i < m; row += i + 1, ++i) reduce_rows_avx512<1>(row, u, q, w, p, i, G, gstride);
    } else {
      for (; i < m; row += i + 1, ++i) update_row_avx512(row, u, q, i);
    }
    return;
  }
#endif
  for (; i < m; row += i + 1, ++i) {
    if (w != nullptr)
      reduce_row_plain<true>(row, u, q, w, p, i);
    else
      reduce_row_plain<false>(row, u, q, w, p, i);
  }
}

#if defined(__x86_64__)
// group_orthonormalize of a group of one in every lane of X (component i
// of lane l at X[8 i + l]): x /= sqrt(vec_dot(x, x)) where that is positive
// (a zero factor clears, as vec_scale does).
__attribute__((target("avx512f"))) void lanes_normalise(double* X, int m) {
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
  const int lead = m % 4;
  __m512d s = zero;
  for (int i = 0; i < lead; ++i) {
    const __m512d x = _mm512_loadu_pd(X + 8 * i);
    s = _mm512_add_pd(s, _mm512_mul_pd(x, x));
  }
  for (int i = lead; i < m; i += 4) {
    const __m512d x0 = _mm512_loadu_pd(X + 8 * i), x1 = _mm512_loadu_pd(X + 8 * i + 8);
    const __m512d x2 = _mm512_loadu_pd(X + 8 * i + 16), x3 = _mm512_loadu_pd(X + 8 * i + 24);
    __m512d g = _mm512_add_pd(_mm512_mul_pd(x0, x0), _mm512_mul_pd(x1, x1));
    g = _mm512_add_pd(g, _mm512_mul_pd(x2, x2));
    g = _mm512_add_pd(g, _mm512_mul_pd(x3, x3));
    s = _mm512_add_pd(s, g);
  }
  const __mmask8 pos = _mm512_cmp_pd_mask(s, zero, _CMP_GT_OQ);
  const __m512d a = _mm512_div_pd(one, _mm512_maskz_sqrt_pd(0xff, s));
  const __mmask8 clear = pos & _mm512_cmp_pd_mask(a, zero, _CMP_EQ_OQ);
  for (int i = 0; i < m; ++i) {
    __m512d x = _mm512_loadu_pd(X + 8 * i);
    x = _mm512_mask_mul_pd(x, pos, x, a);
    x = _mm512_mask_mov_pd(x, clear, zero);
    _mm512_storeu_pd(X + 8 * i, x);
  }
}

// Lanes l < nl named in which: their m components to out[l].
void lanes_put(const double* X, int m, double* const* out, int nl, unsigned which) {
  for (int l = 0; l < nl; ++l)
    if (which & (1u << l))
      for (int i = 0; i < m; ++i) out[l][i] = X[8 * i + l];
}

// eig_tridiag_vectors for nl <= 8 groups of one eigenvalue each (lam) of the
// m x m tridiagonal (d, f), m > 1, one vector per 512-bit lane: each lane
// runs the same start vector, normalisations (vec_dot's order), shifted
// solves, residuals and stopping rule as the one-vector call, so the vectors
// are its bits; a lane's vector goes to out[l] (m components) once it has
// converged or the sweeps are spent. The factors of T - (lam - delta) I
// stay the same in every sweep and are formed once. work: 3 * 8 * m doubles.
__attribute__((target("avx512f"))) void singles_avx512(const double* d, const double* f, int m, const double* lam,
                                                      double* const* out, int nl, double* work) {
  double dmax = 0.0, fmax = 0.0, scale = 1e-30;
  for (int i = 0; i < m; ++i) dmax = std::max(dmax, std::fabs(d[i]));
  for (int i = 1; i < m; ++i) fmax = std::max(fmax, std::fabs(f[i]));
  scale = std::max(scale, std::max(dmax, fmax));
  const double delta = 2e-14 * (dmax + fmax);
  const __m512d den = _mm512_set1_pd(m * scale);
  alignas(64) double lanes[8];
  for (int l = 0; l < 8; ++l) lanes[l] = lam[std::min(l, nl - 1)];
  const __m512d lamv = _mm512_load_pd(lanes);
  const __m512d shift = _mm512_sub_pd(lamv, _mm512_set1_pd(delta));
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0), tiny = _mm512_set1_pd(1e-25);
  double* X = work;
  double* D = work + 8 * static_cast<int64_t>(m);
  double* L = D + 8 * static_cast<int64_t>(m);
  // T - s I = L D L^T as in eig_tridiag_shifted_solve.
  __m512d Di = _mm512_sub_pd(_mm512_set1_pd(d[0]), shift);
  Di = _mm512_mask_mov_pd(Di, _mm512_cmp_pd_mask(Di, zero, _CMP_EQ_OQ), tiny);
  _mm512_storeu_pd(D, Di);
  for (int i = 1; i < m; ++i) {
    const __m512d fi = _mm512_set1_pd(f[i]);
    const __m512d li = _mm512_div_pd(fi, Di);
    Di = _mm512_sub_pd(_mm512_sub_pd(_mm512_set1_pd(d[i]), shift), _mm512_mul_pd(li, fi));
    Di = _mm512_mask_mov_pd(Di, _mm512_cmp_pd_mask(Di, zero, _CMP_EQ_OQ), tiny);
    _mm512_storeu_pd(L + 8 * i, li);
    _mm512_storeu_pd(D + 8 * i, Di);
  }
  for (int i = 0; i < m; ++i) _mm512_storeu_pd(X + 8 * i, one);
  __mmask8 live = static_cast<__mmask8>((1u << nl) - 1);
  for (int sweep = 0; sweep < 25 && live; ++sweep) {
    lanes_normalise(X, m);
    __m512d y = _mm512_loadu_pd(X);
    for (int i = 1; i < m; ++i) {
      y = _mm512_sub_pd(_mm512_loadu_pd(X + 8 * i), _mm512_mul_pd(_mm512_loadu_pd(L + 8 * i), y));
      _mm512_storeu_pd(X + 8 * i, y);
    }
    for (int i = 0; i < m; ++i)
      _mm512_storeu_pd(X + 8 * i, _mm512_div_pd(_mm512_loadu_pd(X + 8 * i), _mm512_loadu_pd(D + 8 * i)));
    y = _mm512_loadu_pd(X + 8 * (m - 1));
    for (int i = m - 1; i >= 1; --i) {
      y = _mm512_sub_pd(_mm512_loadu_pd(X + 8 * (i - 1)), _mm512_mul_pd(_mm512_loadu_pd(L + 8 * i), y));
      _mm512_storeu_pd(X + 8 * (i - 1), y);
    }
    lanes_normalise(X, m);
    if (sweep < kMinSweeps - 1) continue;  // no residual can end these sweeps
    // eig_tridiag_residual of every lane.
    __m512d rmax = zero;
    for (int i = 0; i < m; ++i) {
      __m512d r = _mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(d[i]), lamv), _mm512_loadu_pd(X + 8 * i));
      if (i > 0) r = _mm512_add_pd(r, _mm512_mul_pd(_mm512_set1_pd(f[i]), _mm512_loadu_pd(X + 8 * (i - 1))));
      if (i < m - 1) r = _mm512_add_pd(r, _mm512_mul_pd(_mm512_set1_pd(f[i + 1]), _mm512_loadu_pd(X + 8 * (i + 1))));
      rmax = _mm512_maskz_max_pd(0xff, _mm512_abs_pd(r), rmax);
    }
    const __mmask8 done =
        live & _mm512_cmp_pd_mask(_mm512_div_pd(rmax, den), _mm512_set1_pd(2e-14), _CMP_LE_OQ);
    lanes_put(X, m, out, nl, done);
    live &= static_cast<__mmask8>(~done);
  }
  lanes_put(X, m, out, nl, live);
}
#endif

#if defined(__x86_64__)
// Term i of vec_zdotc(u, v) in every lane: re = ur vr + ui vi,
// im = ur vi - ui vr.
__attribute__((target("avx512f"))) inline void zdotc_term(const double* u, const double* Wr, const double* Wi, int i,
                                                          __m512d* tr, __m512d* ti) {
  const __m512d ur = _mm512_set1_pd(u[2 * i]), ui = _mm512_set1_pd(u[2 * i + 1]);
  const __m512d vr = _mm512_loadu_pd(Wr + 8 * i), vi = _mm512_loadu_pd(Wi + 8 * i);
  *tr = _mm512_add_pd(_mm512_mul_pd(ur, vr), _mm512_mul_pd(ui, vi));
  *ti = _mm512_sub_pd(_mm512_mul_pd(ur, vi), _mm512_mul_pd(ui, vr));
}

// eig_herm_back_transform's reflections (k = 2 .. n-1, after the phase
// ph(0)) on nb <= 8 vectors at once, one vector per 512-bit lane: W holds
// the real parts (Wr[8 i + l]) and imaginary parts (Wi) of component i of
// lane l. Every lane receives the operations of vec_zscale, vec_zdotc (its
// summation order) and vec_zaxpy, so the vectors are their bits.
__attribute__((target("avx512f"))) void herm_back_lanes_avx512(double* Wr, double* Wi, const cplx* A, const cplx* ph,
                                                              int n) {
  const __m512d zero = _mm512_setzero_pd();
  for (int k = 2; k < n; ++k) {
    const double* u = reinterpret_cast<const double*>(A + tri(k));
    const double pr = ph[k - 1].real(), pi = ph[k - 1].imag();
    if (pr == 0.0 && pi == 0.0) {
      for (int i = 0; i < k; ++i) {
        _mm512_storeu_pd(Wr + 8 * i, zero);
        _mm512_storeu_pd(Wi + 8 * i, zero);
      }
    } else if (!(pr == 1.0 && pi == 0.0)) {
      const __m512d re = _mm512_set1_pd(pr), im = _mm512_set1_pd(pi);
      for (int i = 0; i < k; ++i) {
        const __m512d a = _mm512_loadu_pd(Wr + 8 * i), b = _mm512_loadu_pd(Wi + 8 * i);
        _mm512_storeu_pd(Wr + 8 * i, _mm512_sub_pd(_mm512_mul_pd(re, a), _mm512_mul_pd(im, b)));
        _mm512_storeu_pd(Wi + 8 * i, _mm512_add_pd(_mm512_mul_pd(re, b), _mm512_mul_pd(im, a)));
      }
    }
    __m512d sr = zero, si = zero, tr, ti;
    const int lead = k % 4;
    for (int i = 0; i < lead; ++i) {
      zdotc_term(u, Wr, Wi, i, &tr, &ti);
      sr = _mm512_add_pd(sr, tr);
      si = _mm512_add_pd(si, ti);
    }
    for (int i = lead; i < k; i += 4) {
      __m512d gr, gi;
      zdotc_term(u, Wr, Wi, i, &gr, &gi);
      zdotc_term(u, Wr, Wi, i + 1, &tr, &ti);
      gr = _mm512_add_pd(gr, tr);
      gi = _mm512_add_pd(gi, ti);
      zdotc_term(u, Wr, Wi, i + 2, &tr, &ti);
      gr = _mm512_add_pd(gr, tr);
      gi = _mm512_add_pd(gi, ti);
      zdotc_term(u, Wr, Wi, i + 3, &tr, &ti);
      gr = _mm512_add_pd(gr, tr);
      gi = _mm512_add_pd(gi, ti);
      sr = _mm512_add_pd(sr, gr);
      si = _mm512_add_pd(si, gi);
    }
    // v += (-w) u: vr += (-wr) ur - (-wi) ui, vi += (-wr) ui + (-wi) ur.
    const __m512i sign = _mm512_set1_epi64(static_cast<int64_t>(0x8000000000000000ull));
    const __m512d re = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(sr), sign));
    const __m512d im = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(si), sign));
    for (int i = 0; i < k; ++i) {
      const __m512d a = _mm512_set1_pd(u[2 * i]), b = _mm512_set1_pd(u[2 * i + 1]);
      const __m512d vr = _mm512_loadu_pd(Wr + 8 * i), vi = _mm512_loadu_pd(Wi + 8 * i);
      _mm512_storeu_pd(Wr + 8 * i, _mm512_add_pd(vr, _mm512_sub_pd(_mm512_mul_pd(re, a), _mm512_mul_pd(im, b))));
      _mm512_storeu_pd(Wi + 8 * i, _mm512_add_pd(vi, _mm512_add_pd(_mm512_mul_pd(re, b), _mm512_mul_pd(im, a))));
    }
  }
}
#endif

// ---- one pass of the Hermitian reduction ------------------------------------
// As for the real reduction: step k's update B -= u q^H + q u^H
// (mat_herm_rank2_update with alpha -2, beta 1) and step k - 1's product
// p = B' w (mat_herm_vec with alpha 1, beta 0) in one pass over the rows,
// each element receiving the operations of the two calls in their order.

// The complex product of mat.cpp's kernels (no special cases).
using la_detail::conjugate;
using la_detail::mul;

// Coefficients of row i: F = h conj(q(i)), G = h conj(u(i)) with h = -2/2.
inline void herm_row_coefficients(const cplx* u, const cplx* q, int i, cplx* F, cplx* G) {
  const cplx h{-2.0 / 2, 0.0 / 2};
  *F = mul(h, conjugate(q[i]));
  *G = mul(h, conjugate(u[i]));
}

// row(0 .. i) += F u + G q (two vec_zaxpy); with W also
// p(i) += 1 vec_zdotc(row, w, i + 1) and p(0 .. i-1) += w(i) row.
template <bool W>
void herm_row_plain(cplx* row, const cplx* u, const cplx* q, const cplx* w, cplx* p, int i) {
  cplx F, G;
  herm_row_coefficients(u, q, i, &F, &G);
  vec_zaxpy(row, u, i + 1, F.real(), F.imag());
  vec_zaxpy(row, q, i + 1, G.real(), G.imag());
  if constexpr (W) {
    const cplx one{1.0, 0.0};
    p[i] += mul(one, vec_zdotc(row, w, i + 1));
    const cplx Fw = mul(one, w[i]);
    vec_zaxpy(p, row, i, Fw.real(), Fw.imag());
  }
}

#if defined(__x86_64__)
// vec_zaxpy(y, x, n, re, im) in 8-wide lanes over the interleaved doubles:
// y_r += re x_r - im x_i, y_i += re x_i + im x_r (a - b as a + (-b)).
__attribute__((target("avx512f"))) void zaxpy_avx512(cplx* y, const cplx* x, int n, double re, double im) {
  double* yd = reinterpret_cast<double*>(y);
  const double* xd = reinterpret_cast<const double*>(x);
  const int len = 2 * n;
  const __m512d vre = _mm512_set1_pd(re), vim = _mm512_set1_pd(im);
  const __m512i even_sign = _mm512_setr_epi64(static_cast<int64_t>(0x8000000000000000ull), 0,
                                              static_cast<int64_t>(0x8000000000000000ull), 0,
                                              static_cast<int64_t>(0x8000000000000000ull), 0,
                                              static_cast<int64_t>(0x8000000000000000ull), 0);
  int j = 0;
  for (; j + 8 <= len; j += 8) {
    const __m512d xv = _mm512_loadu_pd(xd + j);
    const __m512d a = _mm512_mul_pd(vre, xv);
    __m512d b = _mm512_mul_pd(vim, _mm512_maskz_permute_pd(0xff, xv, 0x55));
    b = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(b), even_sign));
    _mm512_storeu_pd(yd + j, _mm512_add_pd(_mm512_loadu_pd(yd + j), _mm512_add_pd(a, b)));
  }
  if (j < len) {
    const __mmask8 m = static_cast<__mmask8>((1u << (len - j)) - 1);
    const __m512d xv = _mm512_maskz_loadu_pd(m, xd + j);
    const __m512d a = _mm512_mul_pd(vre, xv);
    __m512d b = _mm512_mul_pd(vim, _mm512_maskz_permute_pd(0xff, xv, 0x55));
    b = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(b), even_sign));
    _mm512_mask_storeu_pd(yd + j, m, _mm512_add_pd(_mm512_maskz_loadu_pd(m, yd + j), _mm512_add_pd(a, b)));
  }
}

// vec_zdotc(x, y, n) bit for bit: the terms re = x_r y_r + x_i y_i and
// im = x_r y_i - x_i y_r in lanes (into tr, ti), then each summed in
// vec_zdotc's order through dot_groups_avx512 against ones (t 1 = t).
__attribute__((target("avx512f"))) cplx zdotc_avx512(const cplx* x, const cplx* y, int n, double* tr, double* ti,
                                                    const double* ones, double* g) {
  const double* xd = reinterpret_cast<const double*>(x);
  const double* yd = reinterpret_cast<const double*>(y);
  const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  for (int i = 0; i < n; i += 8) {
    const int left = 2 * (n - i);
    const __mmask8 m0 = left >= 8 ? 0xff : static_cast<__mmask8>((1u << left) - 1);
    const __mmask8 m1 = left >= 16 ? 0xff : left > 8 ? static_cast<__mmask8>((1u << (left - 8)) - 1) : 0;
    const __m512d x0 = _mm512_maskz_loadu_pd(m0, xd + 2 * i), x1 = _mm512_maskz_loadu_pd(m1, xd + 2 * i + 8);
    const __m512d y0 = _mm512_maskz_loadu_pd(m0, yd + 2 * i), y1 = _mm512_maskz_loadu_pd(m1, yd + 2 * i + 8);
    const __m512d xr = _mm512_permutex2var_pd(x0, evens, x1), xi = _mm512_permutex2var_pd(x0, odds, x1);
    const __m512d yr = _mm512_permutex2var_pd(y0, evens, y1), yi = _mm512_permutex2var_pd(y0, odds, y1);
    const __mmask8 mt = n - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (n - i)) - 1);
    _mm512_mask_storeu_pd(tr + i, mt, _mm512_add_pd(_mm512_mul_pd(xr, yr), _mm512_mul_pd(xi, yi)));
    _mm512_mask_storeu_pd(ti + i, mt, _mm512_sub_pd(_mm512_mul_pd(xr, yi), _mm512_mul_pd(xi, yr)));
  }
  double sr, si;
  const int ng = dot_groups_avx512(tr, ones, n, &sr, g);
  dot_groups_avx512(ti, ones, n, &si, g + ng + 8);
  for (int t = 0; t < ng; ++t) {  // the two sums side by side
    sr += g[t];
    si += g[ng + 8 + t];
  }
  return {sr, si};
}

// herm_row_plain in lanes; work: 5 n + 40 doubles.
template <bool W>
__attribute__((target("avx512f"))) void herm_row_avx512(cplx* row, const cplx* u, const cplx* q, const cplx* w,
                                                       cplx* p, int i, double* work, int n) {
  cplx F, G;
  herm_row_coefficients(u, q, i, &F, &G);
  zaxpy_avx512(row, u, i + 1, F.real(), F.imag());
  zaxpy_avx512(row, q, i + 1, G.real(), G.imag());
  if constexpr (W) {
    const cplx one{1.0, 0.0};
    double* ones = work;
    p[i] += mul(one, zdotc_avx512(row, w, i + 1, work + n, work + 2 * n, ones, work + 3 * n));
    const cplx Fw = mul(one, w[i]);
    zaxpy_avx512(p, row, i, Fw.real(), Fw.imag());
  }
}
#endif

// Rows 0 .. m-1 of the packed Hermitian A through herm_row_plain's
// operations (w null: the update alone); with w, p is cleared first.
void herm_reduce_pass(cplx* A, const cplx* u, const cplx* q, const cplx* w, cplx* p, int m, double* work, int n) {
  if (w != nullptr) vec_zset(p, m, 0.0, 0.0);
  cplx* row = A;
#if defined(__x86_64__)
  if (eig_level() >= 1) {
    for (int i = 0; i < m; row += i + 1, ++i) {
      if (w != nullptr)
        herm_row_avx512<true>(row, u, q, w, p, i, work, n);
      else
        herm_row_avx512<false>(row, u, q, w, p, i, work, n);
    }
    return;
  }
#endif
  for (int i = 0; i < m; row += i + 1, ++i) {
    if (w != nullptr)
      herm_row_plain<true>(row, u, q, w, p, i);
    else
      herm_row_plain<false>(row, u, q, w, p, i);
  }
}

// The reflection of a Hermitian reduction step on row k (r): d(k), f(k) and
// the phase ph(k-1); false (r(0 .. k-1) cleared) when the step is skipped,
// else r(0 .. k-1) becomes u_k.
bool herm_reflect_row(cplx* r, int k, double* dk, double* fk, cplx* phk) {
  const double s = vec_zdot_re(r, r, k - 1);
  *dk = r[k].real();
  const cplx a = r[k - 1];
  const double rho = std::abs(a);
  const cplx phi = rho == 0.0 ? cplx(1.0) : a / rho;
  if (negligible_row(s, *dk, rho)) {
    *fk = rho;
    *phk = phi;
    vec_zset(r, k, 0.0, 0.0);
    return false;
  }
  // u = t (r(0 .. k-2), (rho + sigma) phi), u^H u = 2; the reflection
  // leaves a - v = -sigma phi in position k - 1.
  const double sigma = std::sqrt(rho * rho + s);
  const cplx v = (rho + sigma) * phi;
  r[k - 1] = v;
  const double t = std::sqrt(2.0 / ((rho + sigma) * (rho + sigma) + s));
  vec_zscale(r, k, t, 0.0);
  const cplx beta = a - v;
  const double bm = std::abs(beta);
  *fk = bm;
  *phk = bm == 0.0 ? cplx(1.0) : beta / bm;
  return true;
}

// Eigenvalues j0 .. j1-1 of the m x m tridiagonal (d, f), e[j - j0] the j-th
// smallest: eig_tridiag_bisect for every j, many lanes at once where the
// processor has 512-bit vectors.
void bisect_range(const double* d, const double* f, int m, int j0, int j1, double* e) {
#if defined(__x86_64__)
  if (m > 1 && eig_level() >= 1) {
    double* ff = mem_alloc_n<double>(m);
    for (int i = 1; i < m; ++i) ff[i] = f[i] * f[i];
    double lo, hi;
    gershgorin(d, f, m, &lo, &hi);
    // 32 lanes at a time; the last set only as many registers as it fills.
    constexpr int kLanes = 32;
    for (int j = j0; j < j1; j += kLanes) {
      const int nj = std::min(kLanes, j1 - j);
      double* out = e + (j - j0);
      switch ((nj + 7) / 8) {
        case 1:
          bisect_avx512<1>(d, ff, m, lo, hi, j, nj, out);
          break;
        case 2:
          bisect_avx512<2>(d, ff, m, lo, hi, j, nj, out);
          break;
        case 3:
          bisect_avx512<3>(d, ff, m, lo, hi, j, nj, out);
          break;
        default:
          bisect_avx512<4>(d, ff, m, lo, hi, j, nj, out);
      }
    }
    mem_free(ff);
    return;
  }
#endif
  for (int j = j0; j < j1; ++j) e[j - j0] = eig_tridiag_bisect(d, f, m, j);
}

}  // namespace

int eig_set_isa(int level) {
  const int top = cpu_eig_level();
  eig_level() = level < 0 || level > top ? top : level;
  return eig_level();
}

void eig_sym(double* A, double* V, double* e, int n) {
  if (n < 1) return;
  double* d = mem_alloc_n<double>(2 * static_cast<int64_t>(n));
  double* f = d + n;
  eig_tridiagonalize(A, d, f, n);
  eig_tridiag_solve(d, f, e, V, n);
  mem_free(d);
  eig_back_transform(A, V, n);
  eig_sort(V, e, n, n, 1);
}

bool eig_reflect_row(double* r, double* dk, double* fk, int k) {
  const double s = vec_dot(r, r, k - 1);
  *dk = r[k];
  const double a = r[k - 1];
  *fk = a;
  if (negligible_row(s, *dk, a)) {
    vec_set(r, k, 0.0);
    return false;
  }
  // u_k = t (r(0 .. k-2), v) with |v| = |a| + sigma, so that u.u = 2 and
  // (I - u u^T) r = (0, .., 0, a - v).
  const double sigma = std::sqrt(a * a + s);
  const double v = a >= 0.0 ? a + sigma : a - sigma;
  *fk = a - v;
  const double t = std::sqrt(2.0 / (v * v + s));
  vec_scale(r, k - 1, t);
  r[k - 1] = t * v;
  return true;
}

void eig_tridiagonalize(double* A, double* d, double* f, int n) {
  if (n < 1) return;
  // p = B u of the current step, then q; pn = B' w of the next step.
  double* work = mem_alloc_n<double>(3 * static_cast<int64_t>(n) + 32);
  double* G = work + 2 * static_cast<int64_t>(n);
  double* p = work;
  double* pn = work + n;
  bool next_known = false;  // row k reflected by the previous pass
  bool next_active = false;
  for (int k = n - 1; k >= 1; --k) {
    double* r = A + tri(k);
    bool active = next_active;
    if (!next_known) {
      active = eig_reflect_row(r, &d[k], &f[k], k);
      if (active) mat_sym_vec(A, r, p, k, 0, 0, 1.0, 0.0);
    } else {
      std::swap(p, pn);
    }
    next_known = false;
    if (!active) continue;
    // B' = (I - u u^T) B (I - u u^T) = B + u q^T + q u^T with p = B u,
    // K = u.p / 2, q = -p + K u.
    const double K = 0.5 * vec_dot(r, p, k);
    vec_scale(p, k, -1.0);
    vec_axpy(p, r, k, K);
    // Row k - 1 first: it gives the next step's reflection w, and the other
    // rows are then updated and multiplied by w in one pass.
    double* w = A + tri(k - 1);
    reduce_row_plain<false>(w, r, p, nullptr, nullptr, k - 1);
    next_known = k - 1 >= 1;
    next_active = next_known && eig_reflect_row(w, &d[k - 1], &f[k - 1], k - 1);
    reduce_pass(A, r, p, next_active ? w : nullptr, pn, k - 1, G);
  }
  d[0] = A[0];
  mem_free(work);
}

void eig_tridiag_solve(const double* d, const double* f, double* e, double* V, int n) {
  if (n < 1) return;
  const int64_t nn = static_cast<int64_t>(n) * n;
  for (int64_t j = 0; j < nn; j += n) vec_set(V + j, n, 0.0);
  int s = 0;
  while (s < n) {
    int end = s + 1;
    while (end < n && !eig_tridiag_splits(d, f, end)) ++end;
    const int m = end - s;
    bisect_range(d + s, f + s, m, 0, m, e + s);
    eig_tridiag_block_vectors(d + s, f + s, e + s, m, 0, m, V + static_cast<int64_t>(s) * n + s, n);
    s = end;
  }
}

void eig_tridiag_bisect_range(const double* d, const double* f, int m, int j0, int j1, double* e) {
  if (j1 <= j0) return;
  bisect_range(d, f, m, j0, j1, e);
}

double eig_tridiag_group_gap(const double* d, const double* f, int m) { return group_gap(tridiag_scale(d, f, m)); }

void eig_tridiag_block_vectors(const double* d, const double* f, const double* lam, int m, int i0, int i1, double* V,
                               int stride) {
  if (i1 <= i0) return;
  if (m == 1) {
    V[0] = 1.0;
    return;
  }
  // Eigenvalues that follow each other within the gap are one group whose
  // vectors are orthogonalised together: inverse iteration alone leaves
  // them an overlap of about residual / gap.
  const double gap = eig_tridiag_group_gap(d, f, m);
  auto group_end = [&](int i) {
    int l = i + 1;
    while (l < m && lam[l] - lam[l - 1] <= gap) ++l;
    return l;
  };
  // Groups of one eigenvalue (most of them) go 8 at a time through the
  // vector lanes where the processor has them; the others one by one,
  // with the start vectors formed once.
  const bool lanes = eig_level() >= 1;
  int kmax = 0;
  for (int i = i0; i < i1;) {
    const int l = group_end(i);
    if (!lanes || l - i > 1) kmax = std::max(kmax, l - i);
    i = l;
  }
  double* start = kmax > 0 ? mem_alloc_n<double>(static_cast<int64_t>(kmax) * m) : nullptr;
  if (start != nullptr) start_vectors(start, m, kmax, m);
  double* work = lanes ? mem_alloc_n<double>(24 * static_cast<int64_t>(m)) : nullptr;
  double lam8[8];
  double* out[8];
  int nl = 0;
  auto flush = [&] {
#if defined(__x86_64__)
    if (nl > 0) singles_avx512(d, f, m, lam8, out, nl, work);
#endif
    nl = 0;
  };
  for (int i = i0; i < i1;) {
    const int l = group_end(i);
    double* Vi = V + static_cast<int64_t>(i - i0) * stride;
    if (lanes && l == i + 1) {
      lam8[nl] = lam[i];
      out[nl++] = Vi;
      if (nl == 8) flush();
    } else {
      group_vectors(d, f, lam + i, Vi, m, l - i, stride, start);
    }
    i = l;
  }
  flush();
  if (work != nullptr) mem_free(work);
  if (start != nullptr) mem_free(start);
}

bool eig_tridiag_splits(const double* d, const double* f, int i) {
  // Only an off-diagonal element below the rounding of its neighbours on
  // the diagonal is dropped: a larger one would stay in every residual.
  return 2e-16 * (std::fabs(d[i - 1]) + std::fabs(d[i])) >= std::fabs(f[i]);
}

double eig_tridiag_bisect(const double* d, const double* f, int m, int j) {
  if (m == 1) return d[0];
  double lo, hi;
  gershgorin(d, f, m, &lo, &hi);
  double mid = 0.5 * (lo + hi);
  for (int it = 0; it < 128; ++it) {
    mid = 0.5 * (lo + hi);
    if ((std::fabs(hi) + std::fabs(lo)) * 1e-15 >= std::fabs(hi - lo)) break;
    // Sturm count: the number of negative pivots of T - mid I is the number
    // of eigenvalues below mid.
    double p = d[0] - mid;
    int count = p < 0.0;
    for (int i = 1; i < m; ++i) {
      if (p == 0.0)
        p = -1e200;
      else
        p = d[i] - mid - f[i] * f[i] / p;
      count += p < 0.0;
    }
    if (count <= j)
      lo = mid;
    else
      hi = mid;
  }
  return mid;
}

void eig_tridiag_vectors(const double* d, const double* f, const double* lam, double* V, int m, int k, int stride) {
  if (k < 1) return;
  if (m == 1) {
    V[0] = 1.0;
    return;
  }
  double* start = mem_alloc_n<double>(static_cast<int64_t>(k) * m);
  start_vectors(start, m, k, m);
  group_vectors(d, f, lam, V, m, k, stride, start);
  mem_free(start);
}

void eig_tridiag_group_first_sweep(const double* d, const double* f, const double* lam, int m, int k, double* V,
                                   int stride, void (*done)(int c, const double* x, void* ctx), void* ctx) {
  if (k < 1 || m < 2) return;
  start_vectors(V, m, k, stride);
  const GroupSweep g = group_sweep_setup(d, f, m);
  group_sweep(d, f, lam, V, m, k, stride, g, false, [](int, double*) {},
              [&](int c, double* x) { done(c, x, ctx); });
}

void eig_tridiag_group_later_sweeps(const double* d, const double* f, const double* lam, int m, int k, double* V,
                                    int stride, void (*fetch)(int c, double* x, void* ctx), void* ctx) {
  if (k < 1 || m < 2) return;
  group_later_sweeps(d, f, lam, V, m, k, stride, 1, [&](int c, double* x) { fetch(c, x, ctx); });
}

void eig_tridiag_shifted_solve(const double* d, const double* f, double* y, const double* x, int m, double s) {
  if (m < 1) return;
  if (y != x) vec_copy(y, x, m);
  double* D = mem_alloc_n<double>(2 * static_cast<int64_t>(m));
  double* l = D + m;
  // T - s I = L D L^T, L unit lower bidiagonal with l(i) at (i, i - 1).
  D[0] = d[0] - s;
  if (D[0] == 0.0) D[0] = 1e-25;
  l[0] = 0.0;
  for (int i = 1; i < m; ++i) {
    l[i] = f[i] / D[i - 1];
    D[i] = d[i] - s - l[i] * f[i];
    if (D[i] == 0.0) D[i] = 1e-25;
  }
  for (int i = 1; i < m; ++i) y[i] -= l[i] * y[i - 1];
  for (int i = 0; i < m; ++i) y[i] /= D[i];
  for (int i = m - 1; i >= 1; --i) y[i - 1] -= l[i] * y[i];
  mem_free(D);
}

double eig_tridiag_residual(double lam, const double* d, const double* f, const double* x, int m) {
  double rmax = 0.0, scale = 1e-30;
  for (int i = 0; i < m; ++i) {
    double r = (d[i] - lam) * x[i];
    if (i > 0) r += f[i] * x[i - 1];
    if (i < m - 1) r += f[i + 1] * x[i + 1];
    rmax = std::max(rmax, std::fabs(r));
    scale = std::max(scale, std::fabs(d[i]));
    if (i > 0) scale = std::max(scale, std::fabs(f[i]));
  }
  return rmax / (m * scale);
}

void eig_back_transform(const double* A, double* V, int n) { eig_back_transform_vectors(A, V, n, n); }

void eig_back_transform_vectors(const double* A, double* V, int n, int nvec) {
  if (n <= 2 || nvec < 1) return;
  // The reflections in blocks of kReflectBlock: P = H_{k0+b-1} .. H_{k0}
  // = I - U T^T U^T, with U = (u_k0 .. u_{k0+b-1}) (u_k zero below its k
  // components) and T the upper triangle of the forward product
  // H_k0 .. H_{k0+b-1} = I - U T U^T (T(j, j) = 1, T(0..j-1, j) =
  // -T(0..j-1, 0..j-1) U(:, 0..j-1)^T u_j). Then V = P V through the
  // multiplication kernel: X = U^T V, Y = T^T X, V -= U Y.
  const int nb = std::min(kReflectBlock, n - 2);
  double* U = mem_alloc_n<double>(static_cast<int64_t>(n) * nb);
  double* T = mem_alloc_n<double>(static_cast<int64_t>(nb) * nb);
  double* X = mem_alloc_n<double>(2 * static_cast<int64_t>(nb) * nvec);
  double* Y = X + static_cast<int64_t>(nb) * nvec;
  double* w = mem_alloc_n<double>(nb);
  for (int k0 = 2; k0 < n; k0 += nb) {
    const int b = std::min(nb, n - k0);
    const int rows = k0 + b - 1;  // components the block touches
    for (int j = 0; j < b; ++j) {
      double* u = U + static_cast<int64_t>(j) * rows;
      vec_copy(u, A + tri(k0 + j), k0 + j);
      vec_set(u + k0 + j, rows - k0 - j, 0.0);
    }
    vec_set(T, b * b, 0.0);
    for (int j = 0; j < b; ++j) {
      const double* uj = U + static_cast<int64_t>(j) * rows;
      for (int i = 0; i < j; ++i) w[i] = vec_dot(U + static_cast<int64_t>(i) * rows, uj, k0 + j);
      for (int i = 0; i < j; ++i) {
        double t = 0.0;
        for (int l = i; l < j; ++l) t += T[i + l * b] * w[l];
        T[i + j * b] = -t;
      }
      T[j + j * b] = 1.0;
    }
    mat_mult_ld(U, rows, V, n, X, b, b, rows, nvec, -1, 1, 1.0, 0.0);
    mat_mult_ld(T, b, X, b, Y, b, b, b, nvec, -1, 1, 1.0, 0.0);
    mat_mult_ld(U, rows, Y, b, V, n, rows, b, nvec, 1, 1, -1.0, 1.0);
  }
  mem_free(w);
  mem_free(X);
  mem_free(T);
  mem_free(U);
}

void eig_herm(cplx* A, cplx* V, double* e, int n) {
  if (n < 1) return;
  cplx* ph = mem_alloc_n<cplx>(n);
  double* d = mem_alloc_n<double>(2 * static_cast<int64_t>(n));
  double* f = d + n;
  eig_herm_tridiagonalize(A, d, f, ph, n);
  double* Vr = reinterpret_cast<double*>(V);
  eig_tridiag_solve(d, f, e, Vr, n);
  eig_sort(Vr, e, n, n, 1);
  // Widen the real vectors to complex in place, last vector first: vector j
  // moves from doubles j n .. to 2 j n .., never over a vector not yet moved.
  for (int j = n - 1; j >= 0; --j) vec_to_complex(V + static_cast<int64_t>(j) * n, Vr + static_cast<int64_t>(j) * n, n);
  eig_herm_back_transform(V, A, ph, n);
  mem_free(ph);
}

// The pass of eig_tridiagonalize over complex rows; kept apart because each
// reflection also leaves a phase that the back transformation needs.
void eig_herm_tridiagonalize(cplx* A, double* d, double* f, cplx* ph, int n) {
  if (n < 1) return;
  ph[n - 1] = 1.0;
  // p = B u of the current step, then q; pn = B' w of the next step.
  cplx* pw = mem_alloc_n<cplx>(2 * static_cast<int64_t>(n));
  double* work = mem_alloc_n<double>(5 * static_cast<int64_t>(n) + 40);
  vec_set(work, n, 1.0);
  cplx* p = pw;
  cplx* pn = pw + n;
  bool next_known = false;  // row k reflected by the previous pass
  bool next_active = false;
  for (int k = n - 1; k >= 1; --k) {
    // Row k as stored: r(i) = X(i, k), the column above the diagonal.
    cplx* r = A + tri(k);
    bool active = next_active;
    if (!next_known) {
      active = herm_reflect_row(r, k, &d[k], &f[k], &ph[k - 1]);
      if (active) mat_herm_vec(A, r, p, k, 0, 0, 1.0, 0.0, 0.0);
    } else {
      std::swap(p, pn);
    }
    next_known = false;
    if (!active) continue;
    // B' = B - u q^H - q u^H with p = B u, K = Re u^H p, q = p - (K/2) u.
    const double K = vec_zdot_re(r, p, k);
    vec_zaxpy_real(p, r, k, -0.5 * K);
    // Row k - 1 first: it gives the next step's reflection w.
    cplx* w = A + tri(k - 1);
    herm_row_plain<false>(w, r, p, nullptr, nullptr, k - 1);
    next_known = k - 1 >= 1;
    next_active = next_known && herm_reflect_row(w, k - 1, &d[k - 1], &f[k - 1], &ph[k - 2]);
    herm_reduce_pass(A, r, p, next_active ? w : nullptr, pn, k - 1, work, n);
  }
  d[0] = A[0].real();
  mem_free(work);
  mem_free(pw);
}

void eig_herm_back_transform(cplx* V, const cplx* A, const cplx* ph, int n) {
#if defined(__x86_64__)
  if (eig_level() >= 1 && n > 2) {
    // Blocks of 8 vectors, one per lane, component by component.
    double* Wr = mem_alloc_n<double>(16 * static_cast<int64_t>(n));
    double* Wi = Wr + 8 * static_cast<int64_t>(n);
    for (int j0 = 0; j0 < n; j0 += kBackBlock) {
      const int nb = std::min(n - j0, kBackBlock);
      cplx* Vb = V + static_cast<int64_t>(j0) * n;
      for (int l = 0; l < 8; ++l)
        for (int i = 0; i < n; ++i) {
          cplx v = l < nb ? Vb[static_cast<int64_t>(l) * n + i] : cplx(0.0);
          if (i == 0) v *= ph[0];
          Wr[8 * i + l] = v.real();
          Wi[8 * i + l] = v.imag();
        }
      herm_back_lanes_avx512(Wr, Wi, A, ph, n);
      for (int l = 0; l < nb; ++l)
        for (int i = 0; i < n; ++i) Vb[static_cast<int64_t>(l) * n + i] = cplx(Wr[8 * i + l], Wi[8 * i + l]);
    }
    mem_free(Wr);
    return;
  }
#endif
  for (int j0 = 0; j0 < n; j0 += kBackBlock) {
    const int j1 = std::min(n, j0 + kBackBlock);
    for (int j = j0; j < j1; ++j) {
      cplx* v = V + static_cast<int64_t>(j) * n;
      v[0] *= ph[0];
    }
    for (int k = 2; k < n; ++k) {
      const cplx* u = A + tri(k);
      const cplx phk = ph[k - 1];
      for (int j = j0; j < j1; ++j) {
        cplx* v = V + static_cast<int64_t>(j) * n;
        vec_zscale(v, k, phk.real(), phk.imag());
        const cplx w = vec_zdotc(u, v, k);
        vec_zaxpy(v, u, k, -w.real(), -w.imag());
      }
    }
  }
}
