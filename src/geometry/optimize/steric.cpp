// Task STERIC: a probe atom (the molecule's last) moved over a list of
// points, the interaction energy recorded at each, and point charges on the
// other atoms fitted to reproduce it; the fit also serves fitted charges of
// the electrostatic potential.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {
// Sizes the input block in opt_task_steric: 3 coordinates, a weight, a value and 3 gradient
// components per point make 8 * 5810 = 46480 doubles, so the literal there has to change together
// with this constant.
constexpr int kMaxPoints = 5810;
}

// Weighted least squares for the charges Q: minimises the sum over points of w (v - sum of
// Q[a]/d)^2 through the normal equations S Q = b, solved in the eigenvectors of S. The total
// charge is not constrained, only printed. On return v holds the residuals, no longer the input
// values.
void prop_potential_fit(double* v, const double* r, const double* w, const double* x, double* Q, int P, int M) {
  if (M <= 0) return;
  double* A = mem_alloc_n<double>(int64_t(M) * P);   // A[a + M p]
  double* WA = mem_alloc_n<double>(int64_t(M) * P);
  double* b = mem_alloc_n<double>(M);
  double* S = mem_alloc_n<double>(int64_t(M) * (M + 1) / 2);
  double* C = mem_alloc_n<double>(int64_t(M) * M);
  double* s = mem_alloc_n<double>(M);
  double* c = mem_alloc_n<double>(M);
  double* q = mem_alloc_n<double>(M);
  for (int p = 0; p < P; ++p) {
    bool on_atom = false;
    for (int a = 0; a < M; ++a) {
      const double d = std::sqrt((r[3 * p] - x[3 * a]) * (r[3 * p] - x[3 * a]) +
                                 (r[3 * p + 1] - x[3 * a + 1]) * (r[3 * p + 1] - x[3 * a + 1]) +
                                 (r[3 * p + 2] - x[3 * a + 2]) * (r[3 * p + 2] - x[3 * a + 2]));
      // The negated comparison also catches a NaN distance, which then drops the point instead of
      // spreading through S and b.
      on_atom = on_atom || !(d > 1e-6);
      A[a + int64_t(M) * p] = d > 1e-6 ? 1.0 / d : 0.0;
    }
    // A point on a fitted atom has no finite potential: it leaves the fit.
    const double wp = on_atom ? 0.0 : w[p];
    if (on_atom) std::printf(" point %d lies on an atom: left out of the fit\n", p + 1);
    for (int a = 0; a < M; ++a) WA[a + int64_t(M) * p] = A[a + int64_t(M) * p] * wp;
  }
  for (int a = 0; a < M; ++a) {
    double sum = 0.0;
    for (int p = 0; p < P; ++p) sum += WA[a + int64_t(M) * p] * v[p];
    b[a] = sum;
    for (int e = 0; e <= a; ++e) {
      double t = 0.0;
      for (int p = 0; p < P; ++p) t += WA[a + int64_t(M) * p] * A[e + int64_t(M) * p];
      // Packed lower triangle, row by row: a = 2, e = 1 goes to element 4.
      S[int64_t(a) * (a + 1) / 2 + e] = t;
    }
  }
  eig_jacobi(S, C, s, M, 0);
  // Directions the points do not determine (eigenvalues below 1e-10 of the
  // largest) get no charge instead of an infinite one.
  double smax = 0.0;
  for (int k = 0; k < M; ++k) smax = std::fmax(smax, std::fabs(s[k]));
  int dropped = 0;
  for (int k = 0; k < M; ++k) {
    c[k] = vec_dot(C + int64_t(k) * M, b, M);
    // The threshold is relative: with a largest eigenvalue of 50, anything up to 5e-9 is dropped.
    // The strict comparison also covers S = 0, as with no points: every direction is dropped and
    // no division by zero occurs.
    const bool keep = std::fabs(s[k]) > 1e-10 * smax;
    q[k] = keep ? c[k] / s[k] : 0.0;
    dropped += keep ? 0 : 1;
  }
  if (dropped > 0)
    std::printf(" potential fit: %d of %d charge combinations not determined by the points (eigenvalue below "
                "1e-10 of the largest): set to zero\n",
                dropped, M);
  // Back from the eigenvector basis to atoms: Q = C q, with eigenvector k stored contiguously from
  // C + k M.
  for (int a = 0; a < M; ++a) {
    double sum = 0.0;
    for (int k = 0; k < M; ++k) sum += C[int64_t(k) * M + a] * q[k];
    Q[a] = sum;
  }
  opt_print_named("a", s, 1, M);
  opt_print_named("g", c, 1, M);
  opt_print_named("q", q, 1, M);
  opt_print_named("C", C, M, M);
  opt_print_named("q", Q, M, 1);
  std::printf("sum=%10.7lf\n", vec_sum(Q, M));
  // Residuals use the unweighted A, so points left out of the fit are also reduced, by the
  // potential of the atoms they do not lie on.
  for (int p = 0; p < P; ++p) {
    double sum = 0.0;
    for (int a = 0; a < M; ++a) sum += A[a + int64_t(M) * p] * Q[a];
    v[p] -= sum;
  }
  opt_print_named("v", v, P, 1);
  std::fflush(stdout);
  mem_free(A);
}

void opt_task_steric() {
  int32_t head[2] = {0, 0};  // P, first point
  Molecule* mol = nullptr;
  double *r = nullptr, *w = nullptr, *v = nullptr, *g = nullptr;
  double E0 = 0.0;
  if (msg_master) {
    mol = mol_record_read(0, "Molecule");
    r = mem_alloc_n<double>(46480);
    for (int i = 0; i < 46480; ++i) r[i] = 0.0;
    w = r + 3 * kMaxPoints;
    v = w + kMaxPoints;
    g = v + kMaxPoints;
    inp_read_group(stdin, "steric",
                   {{"n", VAR_INT, 1, &head[0]},
                    {"i", VAR_INT, 1, &head[1]},
                    {"e", VAR_DOUBLE, 1, &E0},
                    {"r", VAR_DOUBLE, 3 * kMaxPoints, r},
                    {"w", VAR_DOUBLE, kMaxPoints, w},
                    {"v", VAR_DOUBLE, kMaxPoints, v},
                    {"g", VAR_DOUBLE, 3 * kMaxPoints, g}});
    // Checked before the loop, because P bounds every later index into r, w, v and g; zero points
    // is allowed.
    if (head[0] < 0 || head[0] > kMaxPoints) {
      std::printf(" steric: n = %d; the number of points must be 0 to %d\n", head[0], kMaxPoints);
      msg_abort();
    }
    if (head[1] < 0) {
      std::printf(" steric: i = %d; the first point to compute must be 0 or more\n", head[1]);
      msg_abort();
    }
    if (mol->N < 2) {
      std::printf(" steric: the molecule needs a probe atom (its last) and at least one other atom\n");
      msg_abort();
    }
    std::printf("\n\n Steric: N=%d E0=%11.8lf\n", head[0], E0);
    std::fflush(stdout);
  }
  // All processes need the same loop bounds, since each of them enters opt_calc_point below.
  msg_op(head, 2, MSG_INT, 0, 'b');
  const int P = head[0];
  // The first point counts from 0: with n = 20 and i = 5, points 0 to 4 keep the v read from the
  // input and 15 are computed. With i >= n only the fit runs.
  for (int p = head[1]; p < P; ++p) {
    if (msg_master) {
      const int last = mol->N - 1;
      for (int t = 0; t < 3; ++t) mol->xyz[3 * last + t] = r[3 * p + t];
      // opt_calc_point takes no structure as argument, so the moved probe has to be in the store
      // before the call.
      mol_record_write("Molecule", mol);
      mol_print_geometry(mol->Z, mol->xyz, mol->N, 1);
    }
    opt_calc_point(1);
    if (msg_master) {
      const double E = store_read_double("Energy");
      // The byte offset skips the gradients of the other atoms, leaving the probe's 24 bytes: with
      // N = 4 it is 72.
      store_read("Gradient", 8 * 3 * int64_t(mol->N - 1), g + 3 * p, 24);
      v[p] = E - E0;
      std::printf("steric> v(%4d)=%12.9lf g(%5d)=%12.9lf,%12.9lf,%12.9lf\n", p + 1, v[p], 3 * p + 1, g[3 * p],
                  g[3 * p + 1], g[3 * p + 2]);
      std::fflush(stdout);
    }
  }
  if (msg_master) {
    double* Q = mem_alloc_n<double>(mol->N);
    // Passing N - 1 keeps the probe, still sitting at the last computed point, out of the charge
    // sites.
    prop_potential_fit(v, r, w, mol->xyz, Q, P, mol->N - 1);
    mem_free(mol);
  }
}
