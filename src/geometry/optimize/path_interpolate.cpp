// Initial chain of a path: structures on the straight line between the two
// ends in weighted internal coordinates, their path parameters s_k adjusted
// by Gauss-Newton until consecutive structures are equally far apart in the
// squared weighted Cartesian distance after alignment.
#include <cmath>
#include <cstdio>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/optimize/optimize.hpp"
#include "geometry/optimize/path_common.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void path_initial_interpolation(double* X, const double* m, const int* Z, const InternalCoordinate* K, int n, int P,
                                int nk) {
  const int N = n / 3;
  void* first = nullptr;
  InternalCoordinate* own = nullptr;
  if (nk == 0) {
    own = static_cast<InternalCoordinate*>(mem_alloc((int64_t(64) * n + 1) * sizeof(InternalCoordinate)));
    first = own;
    nk = ic_generate_two(own, X, X + int64_t(P - 1) * n, Z, N, 64 * n);
    K = own;
  }
  const int ni = P > 2 ? P - 2 : 0;  // interior structures, one parameter each
  const int64_t vec_room = 6 * int64_t(nk) + IC_BROW * int64_t(nk) + int64_t(P) * (n + 3) + n + 2 * int64_t(ni) * ni +
                           3 * int64_t(ni) + int64_t(ni) * (ni + 1) / 2;
  double* w = static_cast<double*>(mem_alloc(vec_room * sizeof(double)));
  if (!first) first = w;
  double* q0 = w + nk;
  double* qN = q0 + nk;
  double* delta = qN + nk;
  double* target = delta + nk;
  double* q = target + nk;
  double* B = q + nk;
  double* u = B + IC_BROW * nk;  // u_k = 2 M (X_k - X_(k-1)) at u + k n
  double* s = u + int64_t(P) * n;
  double* d = s + P;
  double* r = d + P;
  double* c = r + P;
  double* J = c + n;  // ni x ni, column-major: J[row + col ni]
  double* JJ = J + int64_t(ni) * ni;
  double* V = JJ + int64_t(ni) * (ni + 1) / 2;
  double* e = V + int64_t(ni) * ni;
  double* t = e + ni;
  double* step = t + ni;

  // 1-3. Align the first structure, the end values and their difference.
  path_align_structure(nullptr, X, m, N);
  for (int k = 0; k < nk; ++k) w[k] = 0.0;
  ic_set_weights(K, w, 1.0, 0.125, 0.03125);
  ic_evaluate(K, X, q0, nullptr, nullptr);
  ic_evaluate(K, X + int64_t(P - 1) * n, qN, nullptr, nullptr);
  for (int k = 0; k < nk; ++k) delta[k] = qN[k] - q0[k];
  ic_wrap_torsions(K, delta);
  const IcColumn cols[3] = {{"R0", q0, 1}, {"RN", qN, 1}, {"dR", delta, 1}};
  out_internal_coords(nk, K, 3, cols);
  if (path_line_is_a_point(delta, nk)) {
    char task[64] = {};
    store_read("task", 0, task, sizeof task);
    task[63] = '\0';
    path_print_line_is_a_point(task);
    msg_abort();
  }

  // 4. Equal steps of the parameter to start.
  for (int k = 0; k < P; ++k) s[k] = double(k) / double(P - 1);

  for (int it = 0; it < 24; ++it) {
    // a. Structures at the targets q0 + s_k delta, aligned onto their
    // predecessors, with the squared distances d_k and their gradients u_k.
    for (int k = 1; k < P; ++k) {
      double* xk = X + int64_t(k) * n;
      const double* xp = xk - n;
      for (int i = 0; i < nk; ++i) target[i] = q0[i] + s[k] * delta[i];
      if (it == 0) vec_copy(xk, xp, n);
      ic_back_transform(xk, target, w, K, n, nk, 1);
      path_align_structure(xp, xk, m, N);
      double dk = 0.0;
      for (int i = 0; i < n; ++i) {
        const double diff = xk[i] - xp[i];
        u[int64_t(k) * n + i] = 2.0 * m[i] * diff;
        dk += diff * m[i] * diff;
      }
      d[k] = dk;
    }

    // b. Residuals r_k = d_(k+1) - d_k of the interior structures and their
    // Jacobian by the parameters, c_k the Cartesian step of a unit change of
    // s_k.
    for (int i = 0; i < ni * ni; ++i) J[i] = 0.0;
    for (int k = 1; k <= ni; ++k) {
      const double* xk = X + int64_t(k) * n;
      ic_evaluate(K, xk, q, B, nullptr);
      ic_to_cartesian_step(c, delta, xk, B, w, K, n, nk);
      r[k] = d[k + 1] - d[k];
      const double uk = vec_dot(u + int64_t(k) * n, c, n), uk1 = vec_dot(u + int64_t(k + 1) * n, c, n);
      J[(k - 1) + (k - 1) * ni] -= uk + uk1;
      if (k > 1) J[(k - 2) + (k - 1) * ni] += uk;
      if (k < ni) J[k + (k - 1) * ni] += uk1;
    }

    // c. Convergence of the spacing.
    double dsmax = 0.0;
    for (int k = 1; k <= ni; ++k) dsmax = std::fmax(dsmax, std::fabs(r[k]));
    std::printf("\n iter = %2d, ds(max) = %15.12lf\n", it, dsmax);
    if (dsmax < 1e-8) break;

    // d. Gauss-Newton: s += -(J^T J)^-1 J^T r by the eigenpairs of J^T J; an
    // exactly zero eigenvalue (no change of the spacing along its direction)
    // is left out.
    for (int a = 0, p = 0; a < ni; ++a)
      for (int b = 0; b <= a; ++b, ++p) JJ[p] = vec_dot(J + int64_t(a) * ni, J + int64_t(b) * ni, ni);
    for (int a = 0; a < ni; ++a) t[a] = vec_dot(J + int64_t(a) * ni, r + 1, ni);  // (J^T r)_a
    eig_sym(JJ, V, e, ni);
    for (int a = 0; a < ni; ++a) step[a] = 0.0;
    for (int v = 0; v < ni; ++v) {
      if (e[v] == 0.0) continue;
      const double f = vec_dot(V + int64_t(v) * ni, t, ni) / std::fabs(e[v]);
      vec_axpy(step, V + int64_t(v) * ni, ni, -f);
    }
    for (int k = 1; k <= ni; ++k) s[k] += step[k - 1];
  }
  mem_free(first);
}
