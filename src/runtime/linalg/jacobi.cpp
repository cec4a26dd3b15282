// Plane rotations, the cyclic threshold Jacobi solvers and the eigenvector
// sign/phase/order rules.
#include "runtime/linalg/jacobi.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "runtime/linalg/la_detail.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

using la_detail::conjugate;
using la_detail::mul;

inline cplx add(cplx x, cplx y) { return {x.real() + y.real(), x.imag() + y.imag()}; }

// Shared by both Jacobi solvers; a run that reaches this many sweeps goes on to the final sort
// with the values it then has.
constexpr int kMaxSweeps = 50;

}  // namespace

// In-place plane rotation of two vectors: s = 1, c = 0 turns (x, y) into (y, -x). Lengths and
// angles are kept if s^2 + c^2 = 1, which the caller has to ensure.
void vec_rotate(double* x, double* y, int n, double s, double c) {
  for (int i = 0; i < n; ++i) {
    const double a = x[i], b = y[i];
    x[i] = c * a + s * b;
    y[i] = c * b - s * a;
  }
}

// Both vectors are multiplied by c itself, not by its conjugate, so with s nonzero the
// transformation is unitary only for real c and |s|^2 + |c|^2 = 1.
void vec_zrotate(cplx* x, cplx* y, int n, double s_re, double s_im, double c_re, double c_im) {
  const cplx s{s_re, s_im}, c{c_re, c_im}, ms{-s_re, s_im};  // ms = -conj(s)
  for (int i = 0; i < n; ++i) {
    const cplx a = x[i], b = y[i];
    x[i] = add(mul(c, a), mul(s, b));
    y[i] = add(mul(c, b), mul(ms, a));
  }
}

// Column step that belongs to mat_herm_rotate: U here is the conjugate of the W applied there, so
// both must get the same four parameters. The two rows of U are orthogonal for any parameters;
// they have unit length when the squares of the four sum to 1.
void vec_zrotate_jacobi(cplx* x, cplx* y, int m, double alpha, double beta, double gamma, double delta) {
  const cplx u_pp{beta, -delta}, u_pq{alpha, gamma}, u_qp{-alpha, gamma}, u_qq{beta, delta};
  for (int i = 0; i < m; ++i) {
    const cplx a = x[i], b = y[i];
    x[i] = add(mul(u_pp, a), mul(u_pq, b));
    y[i] = add(mul(u_qq, b), mul(u_qp, a));
  }
}

// Two-sided rotation of a symmetric matrix stored as packed lower rows; needs p < q, since A(q, p)
// is read from row q. The 2 x 2 block is computed first from saved old values: app = aqq = 2, a =
// 1 and s = c = sqrt(1/2) give diagonals 3 and 1 and a zero off-diagonal element.
void mat_sym_rotate(double* A, int p, int q, int n, double s, double c) {
  const int64_t tp = tri(p), tq = tri(q);
  const double app = A[tp + p], aqq = A[tq + q], a = A[tq + p];
  A[tp + p] = c * c * app + 2.0 * s * c * a + s * s * aqq;
  A[tq + q] = c * c * aqq - 2.0 * s * c * a + s * s * app;
  A[tq + p] = s * c * (aqq - app) + (c * c - s * s) * a;
  auto rot = [s, c](double& u, double& v) {  // (A(p, k), A(q, k))
    const double x = u, y = v;
    u = c * x + s * y;
    v = c * y - s * x;
  };
  // Only elements with row >= column are stored, so the partner of A(q, k) moves from row p to row
  // k once k passes p, and beyond q both lie in row k. k = p and k = q are left out because the
  // block above already holds their new values.
  for (int64_t k = 0; k < p; ++k) rot(A[tp + k], A[tq + k]);
  for (int64_t k = p + 1; k < q; ++k) rot(A[tri(k) + p], A[tq + k]);
  for (int64_t k = q + 1; k < n; ++k) rot(A[tri(k) + p], A[tri(k) + q]);
}

// Needs p < q. The place tri(j) + i with i <= j holds A(i, j); an element from the other side of
// the diagonal is read as the conjugate of the stored one.
void mat_herm_rotate(cplx* A, int p, int q, int n, double alpha, double beta, double gamma, double delta) {
  // W = conj(U) acts on rows: W_pp = beta + i delta, W_pq = alpha - i gamma,
  // W_qp = -(alpha + i gamma), W_qq = beta - i delta; A' = W A W^H.
  const int64_t tp = tri(p), tq = tri(q);
  const double app = A[tp + p].real(), aqq = A[tq + q].real();
  const double ar = A[tq + p].real(), ai = A[tq + p].imag();  // a = A(p, q)
  // nn = |W_pp|^2 and mm = |W_pq|^2. With nn + mm = 1 the new diagonals add up to app + aqq, as
  // the cross terms enter them with opposite signs.
  const double nn = beta * beta + delta * delta, mm = alpha * alpha + gamma * gamma;
  // The real part of W_pp^2 a - W_pq^2 conj(a) is d ar - g ai; the imaginary part needs other
  // combinations and is built from sum_sq below.
  const double d = beta * beta - alpha * alpha - delta * delta + gamma * gamma;
  const double g = 2.0 * (beta * delta - alpha * gamma);
  const double re_cross = 2.0 * (alpha * beta - gamma * delta);  // 2 Re(W_pp conj(W_pq))
  const double im_cross = 2.0 * (beta * gamma + alpha * delta);  // 2 Im(W_pp conj(W_pq))
  A[tp + p] = {nn * app + mm * aqq + re_cross * ar - im_cross * ai, 0.0};
  A[tq + q] = {nn * aqq + mm * app - re_cross * ar + im_cross * ai, 0.0};
  // A(p, q)' = W_pp A_pp conj(W_qp) + W_pq A_qq conj(W_qq) + W_pp^2 a - W_pq^2 conj(a)
  const double sum_sq = beta * beta - delta * delta + alpha * alpha - gamma * gamma;
  const double im_diag = alpha * delta - beta * gamma;  // zero for the Jacobi parameters
  A[tq + p] = {(alpha * beta + gamma * delta) * (aqq - app) + d * ar - g * ai,
               im_diag * (aqq - app) + sum_sq * ai + 2.0 * (beta * delta + alpha * gamma) * ar};
  const cplx w_pp{beta, delta}, w_pq{alpha, -gamma}, w_qp{-alpha, -gamma}, w_qq{beta, -delta};
  // k < p: stored u = conj A(p, k), v = conj A(q, k)
  for (int64_t k = 0; k < p; ++k) {
    const cplx u = A[tp + k], v = A[tq + k];
    A[tp + k] = add(mul(conjugate(w_pp), u), mul(conjugate(w_pq), v));
    A[tq + k] = add(mul(conjugate(w_qq), v), mul(conjugate(w_qp), u));
  }
  // p < k < q: u = A(p, k), v = conj A(q, k)
  for (int64_t k = p + 1; k < q; ++k) {
    // Here one element is stored plainly and the other conjugated, so each is conjugated when it
    // enters the other's update. Both old values are read before either place is written.
    const cplx u = A[tri(k) + p], v = A[tq + k];
    A[tri(k) + p] = add(mul(w_pp, u), mul(w_pq, conjugate(v)));
    A[tq + k] = add(mul(conjugate(w_qq), v), mul(conjugate(w_qp), conjugate(u)));
  }
  // k > q: u = A(p, k), v = A(q, k)
  for (int64_t k = q + 1; k < n; ++k) {
    const int64_t tk = tri(k);
    const cplx u = A[tk + p], v = A[tk + q];
    A[tk + p] = add(mul(w_pp, u), mul(w_pq, v));
    A[tk + q] = add(mul(w_qq, v), mul(w_qp, u));
  }
}

// Finds the rotation that zeroes apq and moves app and aqq to the eigenvalues of the 2 x 2 block;
// apq itself is left to the caller. For app = 4, aqq = 1, apq = 2: d = 3, r = 5, c^2 = 0.8, s^2 =
// 0.2 and shift = 1, giving 5 and 0. c is never below sqrt(1/2), so the smaller of the possible
// angles is taken.
void eig_jacobi_angle(double* app, double* aqq, const double* apq, double* s, double* c) {
  const double a = *apq;
  const double d = *app - *aqq;
  const double r = std::sqrt(d * d + 4.0 * a * a);
  // Without this exit the divisions by r would yield NaN.
  if (r == 0.0) {  // nothing to annihilate (a zero 2 x 2 block)
    *s = 0.0;
    *c = 1.0;
    return;
  }
  *c = std::sqrt((1.0 + std::fabs(d) / r) / 2.0);
  *s = d > 0.0 ? a / (r * *c) : -a / (r * *c);
  // Equals 2 s c a - s^2 d, the change of app; taking the same amount from aqq keeps the trace.
  const double shift = (2.0 * *c * a - d * *s) * *s;
  *app += shift;
  *aqq -= shift;
}

// Applies a whole set of rotations to len rows of the vectors. Rotations that share a vector do
// not commute, so the blocks of six keep the order in which each vector meets its partners, lower
// indices first; the result is that of the plain column-by-column loop. Equal pointers select
// rotations among the vectors of X, and then ny serves only in the test for empty input.
void mat_rotate_block(double* X, double* Y, const double* S, const double* C, int len, int nx, int ny) {
  if (nx < 1 || ny < 1) return;
  if (X == Y) {
    for (int jb = 0; jb < nx; jb += 6) {
      const int je = std::min(jb + 6, nx);
      // With nx = 8 the first block rotates the pairs within 0..5, the second pairs j = 6 and 7
      // with every lower i, the last being (6, 7).
      for (int i = 0; i < je - 1; ++i)
        for (int j = std::max(jb, i + 1); j < je; ++j) {
          // Angles of a single set are packed by pairs i < j: pair (1, 2) uses t = 3 + 1 = 4. For
          // two sets, below, they form a full nx by ny array with i running fastest.
          const int64_t t = tri(j) + i;
          vec_rotate(X + static_cast<int64_t>(i) * len, X + static_cast<int64_t>(j) * len, len, S[t], C[t]);
        }
    }
    return;
  }
  for (int jb = 0; jb < ny; jb += 6) {
    const int je = std::min(jb + 6, ny);
    for (int i = 0; i < nx; ++i)
      for (int j = jb; j < je; ++j) {
        const int64_t t = static_cast<int64_t>(j) * nx + i;
        vec_rotate(X + static_cast<int64_t>(i) * len, Y + static_cast<int64_t>(j) * len, len, S[t], C[t]);
      }
  }
}

// Makes the columns of V orthonormal in the metric S, in place and in order, so column k depends
// only on columns 0..k.
void vec_orthonormalize_metric(const double* S, double* V, int n) {
  if (n < 1) return;
  double* w = mem_alloc_n<double>(n);
  for (int k = 0; k < n; ++k) {
    double* v = V + static_cast<int64_t>(k) * n;
    mat_sym_vec(S, v, w, n, n, 0, 1.0, 0.0);
    double nu = vec_dot(v, w, n);
    // Classical Gram-Schmidt: every projection uses w = S v of the vector
    // before the subtractions.
    for (int j = 0; j < k; ++j) {
      const double* vj = V + static_cast<int64_t>(j) * n;
      const double c = vec_dot(vj, w, n);
      vec_axpy(v, vj, n, -c);
      // The earlier vectors have unit metric norm, so removing a projection c lowers the squared
      // norm by c^2; this saves a second product with S. A norm of 2 with one c = 1 leaves 1.
      nu -= c * c;
    }
    // Written as a negation so that a NaN norm aborts too, not just a zero or negative one.
    if (!(nu > 0.0)) {
      printf(" vec_orthonormalize_metric: vector %d has metric norm %g (linearly dependent)\n", k + 1, nu);
      msg_abort();
    }
    vec_scale(v, n, std::sqrt(1.0 / nu));
  }
  mem_free(w);
}

void vec_zorthonormalize_metric(const cplx* H, cplx* V, int n) {
  if (n < 1) return;
  cplx* w = mem_alloc_n<cplx>(n);
  for (int k = 0; k < n; ++k) {
    cplx* v = V + static_cast<int64_t>(k) * n;
    mat_herm_vec(H, v, w, n, n, 0, 1.0, 0.0, 0.0);
    // v^H H v is real for a Hermitian H, so just the real part is kept; each projection then takes
    // |c|^2 from it.
    double nu = vec_zdotc(v, w, n).real();
    for (int j = 0; j < k; ++j) {
      const cplx* vj = V + static_cast<int64_t>(j) * n;
      const cplx c = vec_zdotc(vj, w, n);
      vec_zaxpy(v, vj, n, -c.real(), -c.imag());
      nu -= c.real() * c.real() + c.imag() * c.imag();
    }
    if (!(nu > 0.0)) {
      printf(" vec_zorthonormalize_metric: vector %d has metric norm %g (linearly dependent)\n", k + 1, nu);
      msg_abort();
    }
    vec_zscale(v, n, std::sqrt(1.0 / nu), 0.0);
  }
  mem_free(w);
}

// With m = 0, V starts as the identity and receives the eigenvectors of A; otherwise its n columns
// of length m are rotated along, which multiplies the given V by them. A is overwritten.
void eig_jacobi(double* A, double* V, double* e, int n, int m) {
  if (n < 1) return;
  if (m == 0) {
    m = n;
    vec_set(V, n * n, 0.0);
    for (int64_t i = 0; i < n; ++i) V[i * n + i] = 1.0;
  }
  // i (i + 3) / 2 is tri(i) + i, the diagonal place of row i: 5 for i = 2.
  for (int64_t i = 0; i < n; ++i) e[i] = A[i * (i + 3) / 2];
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    double off = 0.0, dsq = 0.0;
    for (int64_t i = 0; i < n; ++i) {
      const double* row = A + tri(i);
      for (int64_t j = 0; j < i; ++j) off += row[j] * row[j];
      dsq += row[i] * row[i];
    }
    // t: root-mean-square off-diagonal element over all n^2 positions; only
    // elements at least that large are rotated away in this sweep.
    const double t = std::sqrt(2.0 * off / (static_cast<double>(n) * n));
    const double d = std::sqrt(dsq / n);
    // The comparison includes equality so that a zero matrix, with t = d = 0, stops at once.
    if (1e-14 * d >= t) break;
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < q; ++p) {
        double* apq = A + tri(q) + p;
        // The threshold stays fixed during the sweep while the elements change. For n = 2 with
        // off-diagonal 1, t = sqrt(2 / 4) = 0.71, so the element is rotated.
        if (!(std::fabs(*apq) >= t)) continue;
        double s, c;
        eig_jacobi_angle(e + p, e + q, apq, &s, &c);
        // The angle step has already moved e[p] and e[q]; this brings A, diagonal included, to the
        // same state. The rotated element is then set to exactly zero, since the formula may leave
        // a rounding residue.
        mat_sym_rotate(A, p, q, n, s, c);
        *apq = 0.0;
        vec_rotate(V + static_cast<int64_t>(p) * m, V + static_cast<int64_t>(q) * m, m, s, c);
      }
  }
  eig_sort(V, e, m, n, 1);
}

// Complex counterpart of eig_jacobi with the same meaning of m. It compares squares throughout, so
// its 1e-28 matches the 1e-14 there.
void eig_zjacobi(cplx* A, cplx* V, double* e, int n, int m) {
  if (n < 1) return;
  if (m == 0) {
    m = n;
    vec_zset(V, n * n, 0.0, 0.0);
    for (int64_t i = 0; i < n; ++i) V[i * n + i] = {1.0, 0.0};
  }
  for (int64_t i = 0; i < n; ++i) e[i] = A[i * (i + 3) / 2].real();
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    double off = 0.0, ee = 0.0;
    for (int64_t i = 0; i < n; ++i) {
      const cplx* row = A + tri(i);
      for (int64_t j = 0; j < i; ++j) off += row[j].real() * row[j].real() + row[j].imag() * row[j].imag();
      ee += e[i] * e[i];
    }
    const double t2 = 2.0 * off / (static_cast<double>(n) * n);  // squared threshold
    printf("iter = %2d, aaij = %18.14lf\n", sweep, std::sqrt(t2));
    if (1e-28 * ee / n >= t2) break;
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < q; ++p) {
        cplx* pa = A + tri(q) + p;
        const double are = pa->real(), aim = pa->imag();
        const double a2 = are * are + aim * aim;
        // Past the stopping test t2 is positive, so an element that gets through has r > 0 and rr
        // > 0, and the divisions below need no zero check.
        if (!(a2 >= t2)) continue;
        // First a phase (c1, s1) that makes A(p, q) real (ar = +-|a|), then
        // the real rotation (c2, s2) that zeroes it.
        const double r = std::sqrt(a2);
        // Half-angle form of the phase: are = 0, aim = 1 gives c1 = s1 = sqrt(1/2) and ar = -1.
        // The lines for c2, s2 and de then repeat eig_jacobi_angle with ar as the off-diagonal
        // element.
        const double c1 = std::sqrt((std::fabs(are) / r + 1.0) / 2.0);
        const double s1 = are > 0.0 ? -aim / (2.0 * c1 * r) : aim / (2.0 * c1 * r);
        const double ar = are > 0.0 ? r : -r;
        const double d = e[p] - e[q];
        const double rr = std::sqrt(d * d + 4.0 * ar * ar);
        const double c2 = std::sqrt((std::fabs(d) / rr + 1.0) / 2.0);
        const double s2 = d > 0.0 ? ar / (rr * c2) : -ar / (rr * c2);
        const double de = (2.0 * c2 * ar - d * s2) * s2;
        e[p] += de;
        e[q] -= de;
        // Products of the two half steps; their squares sum to (s1^2 + c1^2)(s2^2 + c2^2) = 1, as
        // both rotation routines require.
        const double alpha = s2 * c1, beta = c2 * c1, gamma = s1 * s2, delta = s1 * c2;
        mat_herm_rotate(A, p, q, n, alpha, beta, gamma, delta);
        *pa = {0.0, 0.0};
        vec_zrotate_jacobi(V + static_cast<int64_t>(p) * m, V + static_cast<int64_t>(q) * m, m, alpha, beta, gamma,
                           delta);
      }
  }
  // Seen as 2 m doubles per vector, a column gets at most a factor of -1 here; its phase is not
  // otherwise changed.
  eig_sort(reinterpret_cast<double*>(V), e, 2 * m, n, 1);
}

// Fixes each vector's sign by its largest component, then reorders vectors and eigenvalues
// together. Mode 1 sorts ascending, -1 descending, -2 by descending magnitude; mode 0 gives place
// i the remaining vector with the largest |component i|. Any other mode fixes the signs only.
void eig_sort(double* V, double* e, int len, int n, int mode) {
  for (int j = 0; j < n; ++j) {
    double* v = V + static_cast<int64_t>(j) * len;
    const double big = v[vec_idx_max_abs(v, len)];
    if (!(big > 0.0 || big == 0.0)) vec_scale(v, len, -1.0);
  }
  if (mode != 1 && mode != -1 && mode != -2 && mode != 0) return;
  // Selection sort, with at most one exchange of long vectors per place: {3, 1, 2} ascending
  // becomes {1, 3, 2}, then {1, 2, 3}. The strict comparisons keep the first of equal candidates.
  for (int i = 0; i + 1 < n; ++i) {
    int k = i;
    for (int j = i + 1; j < n; ++j) {
      bool better;
      if (mode == 1)
        better = e[j] < e[k];
      else if (mode == -1)
        better = e[j] > e[k];
      else if (mode == -2)
        better = std::fabs(e[j]) > std::fabs(e[k]);
      else  // component i of vector j against that of vector k
        better = std::fabs(V[static_cast<int64_t>(j) * len + i]) > std::fabs(V[static_cast<int64_t>(k) * len + i]);
      if (better) k = j;
    }
    std::swap(e[i], e[k]);
    vec_swap(V + static_cast<int64_t>(i) * len, V + static_cast<int64_t>(k) * len, len);
  }
}

void eig_zphase_fix(cplx* V, double* e, int m, int n, int mode) {
  for (int j = 0; j < n; ++j) {
    cplx* v = V + static_cast<int64_t>(j) * m;
    const int k = vec_zidx_max_abs(v, m);
    const double r = std::hypot(v[k].real(), v[k].imag());
    if (!(r > 0.0)) continue;  // a zero vector has no phase to fix
    // Multiplies by conj(v_k) / |v_k|: for v_k = 3 + 4i the factor is 0.6 - 0.8i and the component
    // becomes 5.
    vec_zscale(v, m, v[k].real() / r, -v[k].imag() / r);
    v[k] = {v[k].real(), 0.0};  // exactly real, not real up to rounding
  }
  // Unlike eig_sort, modes 0 and -2 leave the order as it is.
  if (mode != 1 && mode != -1) return;
  double* vd = reinterpret_cast<double*>(V);
  for (int i = 0; i + 1 < n; ++i) {
    int k = i;
    for (int j = i + 1; j < n; ++j)
      if (mode == 1 ? e[j] < e[k] : e[j] > e[k]) k = j;
    std::swap(e[i], e[k]);
    vec_swap(vd + static_cast<int64_t>(i) * 2 * m, vd + static_cast<int64_t>(k) * 2 * m, 2 * m);
  }
}
