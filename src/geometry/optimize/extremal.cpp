// Task EXTREMAL: a gradient-extremal path (the curve on which the gradient
// is an eigenvector of the Hessian), traced from a stationary structure
// along a normal mode by a predictor step along the path tangent and
// Newton corrections at constant energy. Third derivatives along the
// gradient come from Hessians at two displaced points. Plain Cartesian
// coordinates, rigid motions projected out.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "geometry/optimize/optimize.hpp"
#include "geometry/optimize/path_common.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

using path_detail::norm;

// Packed C = A B for packed symmetric A and B (C need not be symmetric in
// general; here A = B, so it is).
void packed_square(double* C, const double* A, int n, double* col, double* out) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) col[i] = A[i >= j ? int64_t(i) * (i + 1) / 2 + j : int64_t(j) * (j + 1) / 2 + i];
    mat_sym_vec(A, col, out, n, n, 0, 1.0, 0.0);
    for (int i = j; i < n; ++i) C[int64_t(i) * (i + 1) / 2 + j] = out[i];
  }
}

// The eigenvector among the first nv whose component of g is largest goes
// to position 0 (with its eigenvalue and component), turned to a positive
// overlap with ref.
void bring_to_front(double* V, double* e, double* gt, const double* ref, int n, int nv) {
  int best = 0;
  for (int i = 1; i < nv; ++i)
    if (std::fabs(gt[i]) > std::fabs(gt[best])) best = i;
  if (best != 0) {
    vec_swap(V, V + int64_t(best) * n, n);
    std::swap(e[0], e[best]);
    std::swap(gt[0], gt[best]);
  }
  if (vec_dot(V, ref, n) < 0) {
    vec_scale(V, n, -1.0);
    gt[0] = -gt[0];
  }
}

// Packed B = W^T S W over the m columns of W (n each).
void project_packed(double* Bp, const double* S, const double* W, int n, int m, double* tmp) {
  for (int k = 0; k < m; ++k) {
    mat_sym_vec(S, W + int64_t(k) * n, tmp, n, n, 0, 1.0, 0.0);
    for (int l = 0; l <= k; ++l) Bp[int64_t(k) * (k + 1) / 2 + l] = vec_dot(W + int64_t(l) * n, tmp, n);
  }
}

// W := W U for the m columns W (n each) and the m x m U (columns).
void rotate_columns(double* W, const double* U, int n, int m, double* work) {
  for (int k = 0; k < m; ++k) {
    double* col = work + int64_t(k) * n;
    vec_set(col, n, 0.0);
    for (int l = 0; l < m; ++l) vec_axpy(col, W + int64_t(l) * n, n, U[int64_t(k) * m + l]);
  }
  vec_copy(W, work, int(int64_t(n) * m));
}

// The master's state of the path: points X with tangents T and energies
// Ep, the Hessian H, its square with the third-derivative term S = H H + D,
// and the work vectors of the Newton corrections.
struct Extremal {
  Molecule* mol = nullptr;
  int n = 0, N = 0, M = 0;
  int64_t nt = 0;
  double r = 0.0, tol = 0.0;
  double *X = nullptr, *T = nullptr, *Ep = nullptr, *H = nullptr, *Hs = nullptr, *S = nullptr, *D = nullptr,
         *V = nullptr, *e = nullptr, *g = nullptr, *gp = nullptr, *gm = nullptr, *v = nullptr, *wv = nullptr,
         *gt = nullptr, *Hv = nullptr, *res = nullptr, *A = nullptr, *U = nullptr, *sv = nullptr, *rp = nullptr,
         *dd = nullptr, *x = nullptr, *tmp = nullptr, *tmp2 = nullptr, *work = nullptr, *u = nullptr;
  double* Xk = nullptr;  // the point being optimised
  int nv = 0;            // its number of vibrational directions
  int unconverged = 0;
};

void extremal_allocate(Extremal& x, int P) {
  const int n = x.n;
  const int64_t nt = x.nt;
  x.X = mem_alloc_n<double>(int64_t(P) * n);
  x.T = mem_alloc_n<double>(int64_t(P) * n);
  x.Ep = mem_alloc_n<double>(P);
  for (double** p : {&x.H, &x.Hs, &x.S, &x.D}) *p = mem_alloc_n<double>(nt);
  x.V = mem_alloc_n<double>(int64_t(n) * n);
  for (double** p : {&x.e, &x.g, &x.gp, &x.gm, &x.v, &x.wv, &x.gt, &x.Hv, &x.res}) *p = mem_alloc_n<double>(n);
  x.A = mem_alloc_n<double>(nt);
  x.U = mem_alloc_n<double>(int64_t(n) * n);
  for (double** p : {&x.sv, &x.rp, &x.dd, &x.x, &x.tmp, &x.tmp2, &x.u}) *p = mem_alloc_n<double>(n);
  x.work = mem_alloc_n<double>(int64_t(n) * n);
}

// The start: the input structure, its energy and the normal mode followed
// (the projected Hessian's eigenvectors are printed), and the store
// entries of the iterations.
void extremal_start_mode(Extremal& x, int follow, int back) {
  const int n = x.n;
  const int64_t nt = x.nt;
  vec_copy(x.X, x.mol->xyz, n);
  x.Ep[0] = store_exists("Energy") ? store_read_double("Energy") : 0.0;
  vec_set(x.H, int(nt), 0.0);
  if (store_exists("Hessian")) store_read("Hessian", 0, x.H, 8 * nt);
  // Without one every mode is a rigid motion's stand-in (eigenvalue 1000)
  // and the path would leave along an arbitrary Cartesian axis.
  if (!(vec_max_abs(x.H, int(nt)) > 0.0)) {
    std::printf(" EXTREMAL:");
    opt_print_hessian_needed("");
    msg_abort();
  }
  path_project_rigid_hessian(x.H, x.X, n);
  eig_sym(x.H, x.V, x.e, n);
  path_lift_zero_modes(x.V, x.e, n);
  opt_print_named(" eigenvalues of H", x.e, 1, n);
  opt_print_named(" eigenvectors of H", x.V, n, n);
  if (follow < 0) follow = 0;
  if (follow >= n) {
    std::printf(" optimize: follow = %d, but there are only %d modes (1..%d)\n", follow + 1, n, n);
    msg_abort();
  }
  vec_copy(x.T, x.V + int64_t(follow) * n, n);
  if (back) vec_scale(x.T, n, -1.0);
  store_alloc("OPT.S", 8 * nt);
  store_alloc("OPT.H", 24 * nt);
  store_alloc("OPT.G", 24 * int64_t(n));
}

// Master: banner, settings, memory and start; head gets the point and
// iteration limits.
void extremal_start(Extremal& x, int32_t* head) {
  std::printf("\n\n =====================================\n Calculation of Gradient Extremal Path\n"
              " =====================================\n");
  std::fflush(stdout);
  x.mol = mol_record_read(0, "Molecule");
  x.N = x.mol->N, x.n = 3 * x.N, x.nt = int64_t(x.n) * (x.n + 1) / 2;
  head[0] = store_read_int("Opt.points");
  head[1] = store_read_int("Opt.MaxSteps");
  const int back = store_read_int("Opt.back");
  const int follow = store_read_int("Opt.follow");
  double rad[2];
  store_read("Opt.radius", 0, rad, 16);
  x.r = rad[0];
  x.tol = store_read_double("Opt.tolerance");
  extremal_allocate(x, head[0] > 0 ? head[0] : 1);
  extremal_start_mode(x, follow, back);
}

// The predictor: point k one radius along the tangent of point k - 1.
void extremal_point_begin(Extremal& x, int k) {
  const int n = x.n;
  x.Xk = x.X + int64_t(k) * n;
  vec_copy(x.Xk, x.X + int64_t(k - 1) * n, n);
  vec_axpy(x.Xk, x.T + int64_t(k - 1) * n, n, x.r);
  std::printf("\n --------------------------------\n Optimization of Path Point #%3d:\n"
              " --------------------------------\n",
              k);
  vec_copy(x.mol->xyz, x.Xk, n);
  mol_record_write("Molecule", x.mol);
  mol_write_input(x.mol, "mol>", 0);
  mol_print_geometry(x.mol->Z, x.mol->xyz, x.N, 1);
  store_write_int("grid_adapt", 1);
}

// Three Hessians for iteration c of point k: at the point and 0.002 bohr
// either way along the gradient, with their gradients, to the store (every
// process calls). gn gets the gradient norm at the point; returns true when
// it is zero (no direction: the path ends).
bool extremal_hessians(Extremal& x, int k, int c, double& gn) {
  const int n = x.n;
  const int64_t nt = x.nt;
  for (int p = 0; p < 3; ++p) {
    if (msg_master && p > 0) {
      vec_copy(x.mol->xyz, x.Xk, n);
      vec_axpy(x.mol->xyz, x.u, n, p == 1 ? 0.002 : -0.002);
      mol_record_write("Molecule", x.mol);
      if (p == 1) store_write_int("grid_adapt", 0);
    }
    opt_calc_point(2);
    if (msg_master) {
      double* gg = p == 0 ? x.g : (p == 1 ? x.gp : x.gm);
      store_read("Gradient", 0, gg, 8 * int64_t(n));
      path_project_rigid_gradient(gg, p == 1 ? x.mol->xyz : x.Xk, n);
      store_read("Hessian", 0, x.Hs, 8 * nt);
      store_write("OPT.G", 8 * int64_t(p) * n, gg, 8 * int64_t(n));
      store_write("OPT.H", 8 * int64_t(p) * nt, x.Hs, 8 * nt);
      if (p == 0) {
        if (c == 0) x.Ep[k] = store_read_double("Energy");
        gn = norm(x.g, n);
        if (gn > 0) {
          vec_copy(x.u, x.g, n);
          vec_scale(x.u, n, 1.0 / gn);
        } else {
          vec_set(x.u, n, 0.0);
        }
      }
    }
    if (p == 0) {
      int32_t zero = msg_master ? !(gn > 0) : 0;
      msg_op(&zero, 1, MSG_INT, 0, 'b');
      if (zero) return true;
    }
  }
  return false;
}

// S = H H + D, D the third derivatives contracted with g (from the
// Hessians along the gradient), the rigid motions out of H, and the unit
// gradient v (oriented along the previous tangent) split off H: the
// eigenvectors V of H' = H - v w^T - w v^T + 2 (v.w) v v^T (w = H v) with
// the one nearest the gradient first.
void extremal_split_gradient(Extremal& x, int k, double gn) {
  const int n = x.n;
  const int64_t nt = x.nt;
  double *H = x.H, *v = x.v, *wv = x.wv;
  store_read("OPT.H", 0, H, 8 * nt);
  store_read("OPT.H", 8 * nt, x.D, 8 * nt);
  store_read("OPT.H", 16 * nt, x.Hs, 8 * nt);
  for (int64_t i = 0; i < nt; ++i) x.D[i] = (x.D[i] - x.Hs[i]) * gn / 0.004;
  packed_square(x.S, H, n, x.tmp, x.tmp2);
  for (int64_t i = 0; i < nt; ++i) x.S[i] += x.D[i];
  store_write("OPT.S", 0, x.S, 8 * nt);
  const int nr = path_project_rigid_hessian(H, x.Xk, n);
  x.nv = n - nr;
  store_write("OPT.H", 0, H, 8 * nt);
  vec_copy(v, x.g, n);
  vec_scale(v, n, 1.0 / gn);
  if (vec_dot(x.T + int64_t(k - 1) * n, x.g, n) < 0) vec_scale(v, n, -1.0);
  vec_copy(x.T + int64_t(k) * n, v, n);
  mat_sym_vec(H, v, wv, n, n, 0, 1.0, 0.0);
  const double vw = vec_dot(v, wv, n);
  vec_copy(x.Hs, H, nt);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      x.Hs[int64_t(a) * (a + 1) / 2 + b] += -v[a] * wv[b] - wv[a] * v[b] + 2 * vw * v[a] * v[b];
  eig_sym(x.Hs, x.V, x.e, n);
  path_lift_zero_modes(x.V, x.e, n);
  for (int i = 0; i < n; ++i) x.gt[i] = vec_dot(x.V + int64_t(i) * n, x.g, n);
  bring_to_front(x.V, x.e, x.gt, v, n, x.nv);
  for (int i = 0; i < x.nv; ++i) x.Hv[i] = vec_dot(x.V + int64_t(i) * n, wv, n);
  std::printf(" H(i,i):\n");
  mat_print(x.e, 1, x.nv);
  std::printf(" H(1,i):\n");
  mat_print(x.Hv, 1, x.nv);
  std::printf(" g(i):\n");
  mat_print(x.gt, 1, x.nv);
  std::printf(" V(i):\n");
  mat_print(x.V, n, x.nv);
}

// The residual (the part of H g outside v) and the Newton matrix in the
// complement W of v, diagonalised (W rotated to its eigenvectors, rp the
// residual in them, sv the eigenvalues). Returns whether the residual is
// within the tolerance.
bool extremal_newton_system(Extremal& x, int c, double gn) {
  const int n = x.n, nv = x.nv, m = nv - 1;
  const double lambda = x.e[0];
  for (int i = 1; i < nv; ++i) x.res[i - 1] = x.gt[0] * x.Hv[i];
  double* W = x.V + n;
  project_packed(x.A, x.S, W, n, m, x.tmp);
  for (int i = 0; i < m; ++i) x.A[int64_t(i) * (i + 3) / 2] -= lambda * x.e[i + 1];
  std::printf("\n\ng:\n");
  mat_print(x.res, 1, m);
  opt_print_named("H", x.A, m, 0);
  eig_sym(x.A, x.U, x.sv, m);
  rotate_columns(W, x.U, n, m, x.work);
  for (int i = 0; i < m; ++i) x.rp[i] = vec_dot(x.U + int64_t(i) * m, x.res, m);
  opt_print_named("V", W, n, m);
  opt_print_named("g", x.rp, 1, m);
  opt_print_named("h", x.sv, 1, m);
  const double rn = norm(x.res, m);
  const bool converged = rn <= x.tol;
  std::printf(" function=%12.10lf, gradient=%10.8lf\n", 0.5 * gn * gn, rn);
  if (converged) std::printf("\n Converged in %d cycles!\n\n", c);
  std::fflush(stdout);
  return converged;
}

// The Newton step at most 0.05 long, then the energy-keeping correction
// along the gradient direction; an unconverged point takes it.
void extremal_newton_step(Extremal& x, int k, int j, bool converged) {
  const int n = x.n, m = x.nv - 1;
  const double* W = x.V + n;
  for (int i = 0; i < m; ++i) x.dd[i] = x.sv[i] != 0.0 ? -x.rp[i] / x.sv[i] : 0.0;
  const double dn = norm(x.dd, m);
  if (dn >= 0.05) vec_scale(x.dd, m, 0.05 / dn);
  opt_print_named("d", x.dd, 1, m);
  vec_set(x.x, n, 0.0);
  for (int i = 0; i < m; ++i) vec_axpy(x.x, W + int64_t(i) * n, n, x.dd[i]);
  mat_sym_vec(x.H, x.x, x.tmp, n, n, 0, 1.0, 0.0);
  const double d0 = x.gt[0] != 0.0 ? -0.5 * vec_dot(x.x, x.tmp, n) / x.gt[0] : 0.0;
  std::printf("d0=%12.9lf\n", d0);
  vec_axpy(x.x, x.V, n, d0);
  Molecule* mol = x.mol;
  if (!converged) {
    vec_axpy(x.Xk, x.x, n, 1.0);
    vec_copy(mol->xyz, x.Xk, n);
    mol_record_write("Molecule", mol);
    mol_write_input(mol, "mol>", 0);
  } else {
    vec_copy(mol->xyz, x.Xk, n);
    mol_write_input(mol, "path>", 0);
  }
  mol_print_geometry(mol->Z, mol->xyz, x.N, 1);
  if (!converged && j == x.M) {
    std::printf("\n Path point %d not converged in %d iterations\n", k, x.M);
    ++x.unconverged;
  }
}

// Newton iteration j of point k after its Hessians (master); returns
// whether the point has converged.
bool extremal_iteration(Extremal& x, int k, int j, double gn) {
  vec_copy(x.mol->xyz, x.Xk, x.n);
  mol_record_write("Molecule", x.mol);
  std::printf("\n --- Iteration %2d ---\n", j);
  extremal_split_gradient(x, k, gn);
  const bool converged = extremal_newton_system(x, j - 1, gn);
  extremal_newton_step(x, k, j, converged);
  return converged;
}

// The tangent of the path at point k from the last iteration's data: the
// gradient direction corrected by the solution of the S system in its
// complement, oriented along the previous tangent.
void extremal_tangent(Extremal& x, int k) {
  const int n = x.n, nv = x.nv, m = nv - 1;
  const int64_t nt = x.nt;
  store_read("OPT.G", 0, x.g, 8 * int64_t(n));
  store_read("OPT.H", 0, x.H, 8 * nt);
  store_read("OPT.S", 0, x.S, 8 * nt);
  const double gn = norm(x.g, n);
  vec_copy(x.Hs, x.H, nt);
  eig_sym(x.Hs, x.V, x.e, n);
  path_lift_zero_modes(x.V, x.e, n);
  for (int i = 0; i < n; ++i) x.gt[i] = vec_dot(x.V + int64_t(i) * n, x.g, n);
  bring_to_front(x.V, x.e, x.gt, x.g, n, nv);
  std::printf("g*v=%12.9lf\n", x.gt[0] / gn);
  opt_print_named("h", x.e, 1, nv);
  opt_print_named("g", x.gt, 1, nv);
  std::printf(" estimated distance to a stationary point = %12.8lf\n", -x.gt[0] / x.e[0]);
  double* A = x.A;
  project_packed(A, x.S, x.V, n, nv, x.tmp);
  for (int i = 0; i < nv; ++i) A[int64_t(i) * (i + 3) / 2] -= x.e[0] * x.e[i];
  opt_print_named("S", A, nv, 0);
  double* s1m = x.res;
  double* Smn = x.D;  // scratch
  for (int i = 1; i < nv; ++i) s1m[i - 1] = A[int64_t(i) * (i + 1) / 2];
  for (int i = 1; i < nv; ++i)
    for (int l = 1; l <= i; ++l) Smn[int64_t(i - 1) * i / 2 + (l - 1)] = A[int64_t(i) * (i + 1) / 2 + l];
  opt_print_named("s1m", s1m, 1, m);
  opt_print_named("Smn", Smn, m, 0);
  eig_sym(Smn, x.U, x.sv, m);
  double* W = x.V + n;
  rotate_columns(W, x.U, n, m, x.work);
  for (int i = 0; i < m; ++i) x.rp[i] = vec_dot(x.U + int64_t(i) * m, s1m, m);
  opt_print_named("V", W, n, m);
  opt_print_named("s", x.sv, 1, m);
  opt_print_named("s1", x.rp, 1, m);
  for (int i = 0; i < m; ++i) x.dd[i] = x.sv[i] != 0.0 ? x.rp[i] / x.sv[i] : 0.0;
  opt_print_named("d", x.dd, 1, m);
  double* t = x.T + int64_t(k) * n;
  vec_copy(t, x.V, n);
  vec_scale(t, n, -1.0);
  for (int i = 0; i < m; ++i) vec_axpy(t, W + int64_t(i) * n, n, x.dd[i]);
  vec_scale(t, n, 1.0 / norm(t, n));
  const double* tp = x.T + int64_t(k - 1) * n;
  if (vec_dot(t, tp, n) < 0) vec_scale(t, n, -1.0);
  std::printf("d*g=%12.9lf\n", vec_dot(t, x.g, n) / gn);
  std::printf("d*d=%12.9lf\n", vec_dot(t, tp, n));
  std::fflush(stdout);
}

// Path point k: predictor, then Newton iterations at constant energy, then
// the tangent (every process calls). Returns true when a zero gradient
// ends the path at this point.
bool extremal_point(Extremal& x, int k, int M) {
  if (msg_master) extremal_point_begin(x, k);
  for (int j = 1; j <= M; ++j) {
    double gn = 0.0;
    if (extremal_hessians(x, k, j - 1, gn)) {
      if (msg_master) {
        std::printf("\n The gradient is zero: a stationary point is reached, the path ends.\n");
        vec_copy(x.mol->xyz, x.Xk, x.n);
        mol_record_write("Molecule", x.mol);
        vec_copy(x.T + int64_t(k) * x.n, x.T + int64_t(k - 1) * x.n, x.n);
      }
      return true;
    }
    int32_t converged = msg_master ? extremal_iteration(x, k, j, gn) : 0;
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (msg_master && M > 0) extremal_tangent(x, k);
  return false;
}

// Master: the path's points 1 .. last.
void extremal_report(Extremal& x, int last) {
  Molecule* mol = x.mol;
  std::printf("\n GRADIENT EXTREMAL PATH:\n");
  for (int k = 1; k <= last; ++k) {
    std::printf("PATH> n=%2d, E=%15.8lf\n", k, x.Ep[k]);
    vec_copy(mol->xyz, x.X + int64_t(k) * x.n, x.n);
    mol_write_input(mol, "PATH>", 0);
    mol_print_geometry(mol->Z, mol->xyz, x.N, 1);
  }
  if (x.unconverged > 0) std::printf("\n %d path points have not converged\n", x.unconverged);
  // "OPT.S", "OPT.H" and "OPT.G" stay: the calculations have created
  // store entries after them, which are not this task's to free.
  std::fflush(stdout);
  mem_free(mol);
}

}  // namespace

void path_task_extremal() {
  Extremal x;
  int32_t head[2] = {0, 0};  // P, M
  if (msg_master) extremal_start(x, head);
  msg_op(head, 2, MSG_INT, 0, 'b');
  const int P = head[0], M = head[1];
  x.M = M;
  int last = 0;
  for (int k = 1; k < P; ++k) {
    last = k;
    if (extremal_point(x, k, M)) break;
  }
  if (msg_master) extremal_report(x, last);
}
