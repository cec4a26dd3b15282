// Weighted metric solve, internal gradient, Cartesian step and
// back-transformation.
#include "geometry/intcoord/ic_metric.hpp"

#include <cmath>
#include <cstdio>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

// Carries gradients and steps between Cartesian and internal coordinates through one iterative
// linear solve. The solve builds rigid motions about the centroid of the given geometry and adds
// their projector to the weighted metric, so the B rows passed in must belong to that same
// geometry. Gradient and step conversion each make one solve; the back-transformation repeats
// evaluation, wrapping and step conversion, with new B rows at each geometry. Nothing is kept
// between calls.
void ic_raw_rotations(double* R, const double* xyz, const double* centre, int n) {
  for (int a = 0; a < n / 3; ++a) {
    const double d[3] = {xyz[3 * a] - centre[0], xyz[3 * a + 1] - centre[1], xyz[3 * a + 2] - centre[2]};
    double* rx = R + 3 * a;
    double* ry = R + n + 3 * a;
    double* rz = R + 2 * n + 3 * a;
    rx[0] = 0.0, rx[1] = -d[2], rx[2] = d[1];
    ry[0] = d[2], ry[1] = 0.0, ry[2] = -d[0];
    rz[0] = -d[1], rz[1] = d[0], rz[2] = 0.0;
  }
}

void ic_rotation_basis(double* R, const double* xyz, int* count, int n) {
  const int natoms = n / 3;
  vec_set(R, 6 * n, 0.0);
  // Gives each translation unit length: with 4 atoms n = 12 and t = 0.5, and four squares of 0.25
  // sum to 1.
  const double t = std::sqrt(3.0 / n);
  for (int x = 0; x < 3; ++x)
    for (int a = 0; a < natoms; ++a) R[x * n + 3 * a + x] = t;
  *count = 3;
  if (natoms < 1) return;

  double centre[3] = {0.0, 0.0, 0.0};
  for (int a = 0; a < natoms; ++a)
    for (int x = 0; x < 3; ++x) centre[x] += xyz[3 * a + x];
  // About the centroid the displacements sum to zero, which makes the rotations orthogonal to the
  // translations; only the rotations' mutual overlaps remain to be treated.
  for (int x = 0; x < 3; ++x) centre[x] /= natoms;

  // Raw rotations about x, y, z at R + 3n .. R + 6n, then their overlaps.
  double* raw = R + 3 * n;
  ic_raw_rotations(raw, xyz, centre, n);
  double S[6], V[9], e[3];
  for (int p = 0, k = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q) S[k++] = vec_dot(raw + p * n, raw + q * n, n);
  eig_jacobi(S, V, e, 3, 0);

  // The kept combinations overwrite the raw vectors, so build them in a
  // copy first.
  double* tmp = static_cast<double*>(mem_alloc(int64_t(3) * n * sizeof(double)));
  vec_copy(tmp, raw, 3 * n);
  vec_set(raw, 3 * n, 0.0);
  for (int k = 0; k < 3; ++k) {
    // The eigenvalue is the squared length of the combination, so this test also guards the
    // division by its root below. For a linear molecule the rotation about its own axis drops out
    // here.
    if (!(e[k] >= 1e-8)) continue;
    double* r = R + (*count) * n;
    for (int p = 0; p < 3; ++p) vec_axpy(r, tmp + p * n, n, V[3 * k + p]);
    vec_scale(r, n, 1.0 / std::sqrt(e[k]));
    ++*count;
  }
  mem_free(tmp);
}

namespace {

// q = G p = B^T (w * (B p)) + sum over the rigid motions t of (t . p) t;
// y is an internal work vector.
void metric_times(double* q, const double* p, const double* R, int nr, const double* B, const double* w,
                  const InternalCoordinate* list, double* y, int n, int m) {
  // The B products add to their target, so y and q are both cleared before use.
  vec_set(y, m, 0.0);
  ic_bmatrix_product(list, B, const_cast<double*>(p), y, 0);
  vec_mul(y, y, w, m);
  vec_set(q, n, 0.0);
  ic_bmatrix_product(list, B, q, y, 1);
  for (int t = 0; t < nr; ++t) vec_axpy(q, R + t * n, n, vec_dot(R + t * n, p, n));
}

}  // namespace

void ic_solve_metric(double* x, const double* b, const double* xyz, const double* B, const double* w,
                     const InternalCoordinate* list, int n, int m) {
  double* r = static_cast<double*>(mem_alloc(int64_t(10 * n + m) * sizeof(double)));
  double* p = r + n;
  double* q = p + n;
  double* pp = q + n;
  double* R = pp + n;
  double* y = R + 6 * n;
  int nr = 0;
  ic_rotation_basis(R, xyz, &nr, n);

  const double bmax = vec_max_abs(b, n);
  // b is copied before x is cleared, and is not read afterwards; this is what lets x and b be the
  // same array.
  vec_copy(r, b, n);
  vec_set(x, n, 0.0);
  const double scale = bmax * std::sqrt(double(n));
  double rmax = 0.0, pq_prev = 0.0;
  for (int it = 0; it < 2 * n; ++it) {
    rmax = vec_max_abs(r, n);
    // For b = 0 both sides are zero and the loop ends at once with x = 0, before alpha could
    // become 0/0.
    if (1e-12 * scale >= rmax) break;
    vec_copy(p, r, n);
    // The coefficient makes p conjugate to the previous direction: p . G pp = r . q - (r . q /
    // pq_prev) pq_prev = 0. It must therefore run before metric_times overwrites q.
    if (it > 0) vec_axpy(p, pp, n, -vec_dot(r, q, n) / pq_prev);  // q still holds G p_prev
    metric_times(q, p, R, nr, B, w, list, y, n, m);
    const double pq = vec_dot(p, q, n);
    const double alpha = vec_dot(r, r, n) / pq;
    vec_axpy(x, p, n, alpha);
    vec_axpy(r, q, n, -alpha);
    vec_copy(pp, p, n);
    pq_prev = pq;
  }
  if (rmax > 1e-7 * scale) std::printf(" coordinv: g=%7.1e (v=%7.1e)\n", rmax, bmax);
  mem_free(r);
}

void ic_gradient_internal(double* gq, const double* gx, const double* xyz, const double* B, const double* w,
                          const InternalCoordinate* list, int n, int m) {
  double* a = static_cast<double*>(mem_alloc(int64_t(n) * sizeof(double)));
  ic_solve_metric(a, gx, xyz, B, w, list, n, m);
  vec_set(gq, m, 0.0);
  ic_bmatrix_product(list, B, a, gq, 0);
  vec_mul(gq, gq, w, m);
  mem_free(a);
}

void ic_to_cartesian_step(double* dx, const double* dq, const double* xyz, const double* B, const double* w,
                          const InternalCoordinate* list, int n, int m) {
  double* e = static_cast<double*>(mem_alloc(int64_t(m) * sizeof(double)));
  vec_mul(e, w, dq, m);
  vec_set(dx, n, 0.0);
  ic_bmatrix_product(list, B, dx, e, 1);
  mem_free(e);
  // dx is both right-hand side and solution, which relies on the solver copying its input first.
  ic_solve_metric(dx, dx, xyz, B, w, list, n, m);
}

void ic_back_transform(double* xyz, const double* qt, const double* w, const InternalCoordinate* list, int n, int m,
                       int verbose) {
  double* B = static_cast<double*>(mem_alloc(int64_t(13 * m + 2 * n) * sizeof(double)));
  double* dq = B + IC_BROW * m;
  double* dx = dq + m;
  for (int it = 0; it < 64; ++it) {
    ic_evaluate(list, xyz, dq, B, nullptr);
    vec_axpy(dq, qt, m, -1.0);
    // A torsion at 179 degrees with target -179 differs by 358 before wrapping and by -2 after, so
    // the step takes the short way round.
    ic_wrap_torsions(list, dq);
    const double rmax = vec_max_abs(dq, m);
    ic_to_cartesian_step(dx, dq, xyz, B, w, list, n, m);
    double xmax = vec_max_abs(dx, n);
    if (xmax > 0.1) {
      // All components shrink by one factor, which keeps the direction: a largest component of 0.4
      // scales the step by 0.25.
      vec_scale(dx, n, 0.1 / xmax);
      xmax = 0.1;
    }
    if (verbose) std::printf(" iter %3d: rmax = %12.10lf, xmax = %12.10lf\n", it, rmax, xmax);
    // The test is on the step, not on rmax: targets that no geometry can meet together may leave
    // rmax finite while the least-squares step vanishes.
    if (xmax < 1e-10) break;
    // dq is current minus target, hence the subtraction.
    vec_axpy(xyz, dx, n, -1.0);
  }
  mem_free(B);
}
