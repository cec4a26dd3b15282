#include "runtime/linalg/eig.hpp"

#include <immintrin.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

inline int64_t tri(int64_t k) { return k * (k + 1) / 2; }

// Vectors of a Hermitian back-transformation block: a block stays in cache
// while the reflections stream past.
constexpr int kBackBlock = 8;
// Reflections applied at once by the real back-transformation.
constexpr int kReflectBlock = 64;

// Gram-Schmidt of x against the c orthonormal vectors of its group (vector
// i at V + i stride), each coefficient taken from x as already reduced, then
// x normalised by its own norm. Two passes: after inverse iteration x lies
// almost wholly in the span of the group's earlier vectors, and one pass
// leaves it an overlap of rounding over the small remainder.
void group_orthonormalize(double* V, double* x, int c, int m, int stride) {
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < c; ++i) {
      const double* xi = V + static_cast<int64_t>(i) * stride;
      vec_axpy(x, xi, m, -vec_dot(xi, x, m));
    }
  const double nn = vec_dot(x, x, m);
  if (nn > 0.0) vec_scale(x, m, 1.0 / std::sqrt(nn));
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
// vec_dot(x, y, n) bit for bit: the leading n mod 4 products one by one,
// then the groups of four g = ((x0 y0 + x1 y1) + x2 y2) + x3 y3 added in
// order. The groups are formed 8 at a time in vector lanes (element t of 8
// consecutive groups gathered into one register); only the running sum
// stays serial.
__attribute__((target("avx512f"))) double dot_avx512(const double* x, const double* y, int n) {
  if (n < 1) return 0.0;
  const int lead = n % 4;
  double s = 0.0;
  for (int i = 0; i < lead; ++i) s += x[i] * y[i];
  int i = lead;
  const __m512i e01 = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13);
  const __m512i e23 = _mm512_setr_epi64(2, 6, 10, 14, 3, 7, 11, 15);
  const __m512i lo = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const __m512i hi = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  alignas(64) double g[8];
  for (; i + 32 <= n; i += 32) {
    const __m512d p0 = _mm512_mul_pd(_mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i));
    const __m512d p1 = _mm512_mul_pd(_mm512_loadu_pd(x + i + 8), _mm512_loadu_pd(y + i + 8));
    const __m512d p2 = _mm512_mul_pd(_mm512_loadu_pd(x + i + 16), _mm512_loadu_pd(y + i + 16));
    const __m512d p3 = _mm512_mul_pd(_mm512_loadu_pd(x + i + 24), _mm512_loadu_pd(y + i + 24));
    // a: elements 0 and 1 of groups 0-3, b: elements 2 and 3; c, e the same
    // for groups 4-7.
    const __m512d a = _mm512_permutex2var_pd(p0, e01, p1), b = _mm512_permutex2var_pd(p0, e23, p1);
    const __m512d c = _mm512_permutex2var_pd(p2, e01, p3), e = _mm512_permutex2var_pd(p2, e23, p3);
    __m512d t = _mm512_add_pd(_mm512_permutex2var_pd(a, lo, c), _mm512_permutex2var_pd(a, hi, c));
    t = _mm512_add_pd(t, _mm512_permutex2var_pd(b, lo, e));
    t = _mm512_add_pd(t, _mm512_permutex2var_pd(b, hi, e));
    _mm512_store_pd(g, t);
    for (int l = 0; l < 8; ++l) s += g[l];
  }
  for (; i < n; i += 4) {
    double h = x[i] * y[i] + x[i + 1] * y[i + 1];
    h += x[i + 2] * y[i + 2];
    h += x[i + 3] * y[i + 3];
    s += h;
  }
  return s;
}

// reduce_row_plain in 8-wide lanes (element-wise the same operations).
template <bool W>
__attribute__((target("avx512f"))) void reduce_row_avx512(double* row, const double* u, const double* q,
                                                           const double* w, double* p, int i) {
  const int len = i + 1;
  const __m512d ui = _mm512_set1_pd(u[i]), qi = _mm512_set1_pd(q[i]);
  const __m512d wi = _mm512_set1_pd(W ? w[i] : 0.0);
  int j = 0;
  for (; j + 8 <= len; j += 8) {
    __m512d x = _mm512_add_pd(_mm512_loadu_pd(row + j), _mm512_mul_pd(ui, _mm512_loadu_pd(q + j)));
    x = _mm512_add_pd(x, _mm512_mul_pd(qi, _mm512_loadu_pd(u + j)));
    _mm512_storeu_pd(row + j, x);
    if constexpr (W) {
      // p(j) for j < i only; the last lane of the last full block may be i.
      const __mmask8 mp = j + 8 <= i ? 0xff : static_cast<__mmask8>((1u << (i - j)) - 1);
      _mm512_mask_storeu_pd(p + j, mp, _mm512_add_pd(_mm512_maskz_loadu_pd(mp, p + j), _mm512_mul_pd(wi, x)));
    }
  }
  if (j < len) {
    const __mmask8 m = static_cast<__mmask8>((1u << (len - j)) - 1);
    __m512d x = _mm512_add_pd(_mm512_maskz_loadu_pd(m, row + j), _mm512_mul_pd(ui, _mm512_maskz_loadu_pd(m, q + j)));
    x = _mm512_add_pd(x, _mm512_mul_pd(qi, _mm512_maskz_loadu_pd(m, u + j)));
    _mm512_mask_storeu_pd(row + j, m, x);
    if constexpr (W) {
      const __mmask8 mp = static_cast<__mmask8>((1u << (i - j)) - 1);
      _mm512_mask_storeu_pd(p + j, mp, _mm512_add_pd(_mm512_maskz_loadu_pd(mp, p + j), _mm512_mul_pd(wi, x)));
    }
  }
  if constexpr (W) p[i] += dot_avx512(row, w, len);
}
#endif

// One row through reduce_row_plain's operations (w null: the update alone).
void reduce_row(double* row, const double* u, const double* q, const double* w, double* p, int i) {
#if defined(__x86_64__)
  if (eig_level() >= 1) {
    if (w != nullptr)
      reduce_row_avx512<true>(row, u, q, w, p, i);
    else
      reduce_row_avx512<false>(row, u, q, w, p, i);
    return;
  }
#endif
  if (w != nullptr)
    reduce_row_plain<true>(row, u, q, w, p, i);
  else
    reduce_row_plain<false>(row, u, q, w, p, i);
}

// All m eigenvalues of the m x m tridiagonal (d, f), e[j] the j-th smallest:
// eig_tridiag_bisect for every j, many lanes at once where the processor
// has 512-bit vectors.
void bisect_all(const double* d, const double* f, int m, double* e) {
#if defined(__x86_64__)
  if (m > 1 && eig_level() >= 1) {
    double* ff = mem_alloc_n<double>(m);
    for (int i = 1; i < m; ++i) ff[i] = f[i] * f[i];
    double lo, hi;
    gershgorin(d, f, m, &lo, &hi);
    constexpr int kLanes = 32;
    for (int j0 = 0; j0 < m; j0 += kLanes) bisect_avx512<4>(d, ff, m, lo, hi, j0, std::min(kLanes, m - j0), e + j0);
    mem_free(ff);
    return;
  }
#endif
  for (int j = 0; j < m; ++j) e[j] = eig_tridiag_bisect(d, f, m, j);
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
  if (*dk * 1e-15 * *dk >= s) {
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
  double* work = mem_alloc_n<double>(2 * static_cast<int64_t>(n));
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
    reduce_row(w, r, p, nullptr, nullptr, k - 1);
    next_known = k - 1 >= 1;
    next_active = next_known && eig_reflect_row(w, &d[k - 1], &f[k - 1], k - 1);
    const double* wn = next_active ? w : nullptr;
    if (wn != nullptr) vec_set(pn, k - 1, 0.0);
    double* row = A;
    for (int i = 0; i < k - 1; row += i + 1, ++i) reduce_row(row, r, p, wn, pn, i);
  }
  d[0] = A[0];
  mem_free(work);
}

void eig_tridiag_solve(const double* d, const double* f, double* e, double* V, int n) {
  if (n < 1) return;
  const int64_t nn = static_cast<int64_t>(n) * n;
  for (int64_t j = 0; j < nn; j += n) vec_set(V + j, n, 0.0);
  // Eigenvalues closer than 1e-3 of their size are one group whose vectors
  // are orthogonalised together: inverse iteration alone leaves them an
  // overlap of about residual / gap. Sizes below 1e-8 of the whole matrix's
  // count as that floor, so that a cluster around zero (a null space rounded
  // to +-1e-16, which may form a block of its own) is one group too.
  double scale = 0.0;
  for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(d[i]) + (i > 0 ? std::fabs(f[i]) : 0.0));
  const double floor = 1e-8 * scale;
  int s = 0;
  while (s < n) {
    int end = s + 1;
    while (end < n && !(1e-12 * (std::fabs(d[end - 1]) + std::fabs(d[end])) > std::fabs(f[end]))) ++end;
    const int m = end - s;
    bisect_all(d + s, f + s, m, e + s);
    int i = s;
    while (i < end) {
      int l = i + 1;
      while (l < end && e[l] - e[l - 1] <= 1e-3 * std::max(std::fabs(e[l - 1]), floor)) ++l;
      eig_tridiag_vectors(d + s, f + s, e + i, V + static_cast<int64_t>(i) * n + s, m, l - i, n);
      i = l;
    }
    s = end;
  }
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
  // Start vectors cos(pi i c / (m - 1)): independent, and none orthogonal to
  // a smooth eigenvector.
  for (int c = 0; c < k; ++c) {
    double* x = V + static_cast<int64_t>(c) * stride;
    for (int i = 0; i < m; ++i) x[i] = std::cos(std::numbers::pi * i * c / (m - 1));
  }
  double dmax = 0.0, fmax = 0.0;
  for (int i = 0; i < m; ++i) dmax = std::max(dmax, std::fabs(d[i]));
  for (int i = 1; i < m; ++i) fmax = std::max(fmax, std::fabs(f[i]));
  // The shift sits just below each eigenvalue so that T - shift I stays
  // (barely) regular.
  const double delta = 2e-14 * (dmax + fmax);
  for (int sweep = 0; sweep < 25; ++sweep) {
    double rmax = 0.0;
    for (int c = 0; c < k; ++c) {
      double* x = V + static_cast<int64_t>(c) * stride;
      group_orthonormalize(V, x, c, m, stride);
      eig_tridiag_shifted_solve(d, f, x, x, m, lam[c] - delta);
      group_orthonormalize(V, x, c, m, stride);
      rmax = std::max(rmax, eig_tridiag_residual(lam[c], d, f, x, m));
    }
    if (rmax <= 2e-14) break;
  }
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

void eig_back_transform(const double* A, double* V, int n) {
  if (n <= 2) return;
  // The reflections in blocks of kReflectBlock: P = H_{k0+b-1} .. H_{k0}
  // = I - U T^T U^T, with U = (u_k0 .. u_{k0+b-1}) (u_k zero below its k
  // components) and T the upper triangle of the forward product
  // H_k0 .. H_{k0+b-1} = I - U T U^T (T(j, j) = 1, T(0..j-1, j) =
  // -T(0..j-1, 0..j-1) U(:, 0..j-1)^T u_j). Then V = P V through the
  // multiplication kernel: X = U^T V, Y = T^T X, V -= U Y.
  const int nb = std::min(kReflectBlock, n - 2);
  double* U = mem_alloc_n<double>(static_cast<int64_t>(n) * nb);
  double* T = mem_alloc_n<double>(static_cast<int64_t>(nb) * nb);
  double* X = mem_alloc_n<double>(2 * static_cast<int64_t>(nb) * n);
  double* Y = X + static_cast<int64_t>(nb) * n;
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
    mat_mult_ld(U, rows, V, n, X, b, b, rows, n, -1, 1, 1.0, 0.0);
    mat_mult_ld(T, b, X, b, Y, b, b, b, n, -1, 1, 1.0, 0.0);
    mat_mult_ld(U, rows, Y, b, V, n, rows, b, n, 1, 1, -1.0, 1.0);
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

void eig_herm_tridiagonalize(cplx* A, double* d, double* f, cplx* ph, int n) {
  if (n < 1) return;
  ph[n - 1] = 1.0;
  for (int k = n - 1; k >= 1; --k) {
    // Row k as stored: r(i) = X(i, k), the column above the diagonal.
    cplx* r = A + tri(k);
    const double s = vec_zdot_re(r, r, k - 1);
    d[k] = r[k].real();
    const cplx a = r[k - 1];
    const double rho = std::abs(a);
    const cplx phi = rho == 0.0 ? cplx(1.0) : a / rho;
    if (s <= d[k] * d[k] * 1e-15) {
      f[k] = rho;
      ph[k - 1] = phi;
      vec_zset(r, k, 0.0, 0.0);
      continue;
    }
    // u = t (r(0 .. k-2), (rho + sigma) phi), u^H u = 2; the reflection
    // leaves a - v = -sigma phi in position k - 1.
    const double sigma = std::sqrt(rho * rho + s);
    const cplx v = (rho + sigma) * phi;
    r[k - 1] = v;
    const double t = std::sqrt(2.0 / ((rho + sigma) * (rho + sigma) + s));
    vec_zscale(r, k, t, 0.0);
    // B' = B - u q^H - q u^H with p = B u, K = Re u^H p, q = p - (K/2) u;
    // p and q live in ph(0 .. k-1), set later.
    cplx* p = ph;
    mat_herm_vec(A, r, p, k, 0, 0, 1.0, 0.0, 0.0);
    const double K = vec_zdot_re(r, p, k);
    vec_zaxpy_real(p, r, k, -0.5 * K);
    mat_herm_rank2_update(A, r, p, k, 0, 0, -2.0, 0.0, 1.0);
    const cplx beta = a - v;
    const double bm = std::abs(beta);
    f[k] = bm;
    ph[k - 1] = bm == 0.0 ? cplx(1.0) : beta / bm;
  }
  d[0] = A[0].real();
}

void eig_herm_back_transform(cplx* V, const cplx* A, const cplx* ph, int n) {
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
