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

double norm(const double* x, int n) { return std::sqrt(vec_dot(x, x, n)); }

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

}  // namespace

void path_task_extremal() {
  int32_t head[2] = {0, 0};  // P, M
  Molecule* mol = nullptr;
  int n = 0, N = 0;
  int64_t nt = 0;
  double r = 0.0, tol = 0.0;
  double *X = nullptr, *T = nullptr, *Ep = nullptr, *H = nullptr, *Hs = nullptr, *S = nullptr, *D = nullptr,
         *V = nullptr, *e = nullptr, *g = nullptr, *gp = nullptr, *gm = nullptr, *v = nullptr, *wv = nullptr,
         *gt = nullptr, *Hv = nullptr, *res = nullptr, *A = nullptr, *U = nullptr, *sv = nullptr, *rp = nullptr,
         *dd = nullptr, *x = nullptr, *tmp = nullptr, *tmp2 = nullptr, *work = nullptr, *u = nullptr;
  if (msg_master) {
    std::printf("\n\n =====================================\n Calculation of Gradient Extremal Path\n"
                " =====================================\n");
    std::fflush(stdout);
    mol = mol_record_read(0, "Molecule");
    N = mol->N, n = 3 * N, nt = int64_t(n) * (n + 1) / 2;
    head[0] = store_read_int("Opt.points");
    head[1] = store_read_int("Opt.MaxSteps");
    const int back = store_read_int("Opt.back");
    int follow = store_read_int("Opt.follow");
    double rad[2];
    store_read("Opt.radius", 0, rad, 16);
    r = rad[0];
    tol = store_read_double("Opt.tolerance");
    const int P = head[0] > 0 ? head[0] : 1;
    X = mem_alloc_n<double>(int64_t(P) * n);
    T = mem_alloc_n<double>(int64_t(P) * n);
    Ep = mem_alloc_n<double>(P);
    H = mem_alloc_n<double>(nt);
    Hs = mem_alloc_n<double>(nt);
    S = mem_alloc_n<double>(nt);
    D = mem_alloc_n<double>(nt);
    V = mem_alloc_n<double>(int64_t(n) * n);
    e = mem_alloc_n<double>(n);
    g = mem_alloc_n<double>(n);
    gp = mem_alloc_n<double>(n);
    gm = mem_alloc_n<double>(n);
    v = mem_alloc_n<double>(n);
    wv = mem_alloc_n<double>(n);
    gt = mem_alloc_n<double>(n);
    Hv = mem_alloc_n<double>(n);
    res = mem_alloc_n<double>(n);
    A = mem_alloc_n<double>(nt);
    U = mem_alloc_n<double>(int64_t(n) * n);
    sv = mem_alloc_n<double>(n);
    rp = mem_alloc_n<double>(n);
    dd = mem_alloc_n<double>(n);
    x = mem_alloc_n<double>(n);
    tmp = mem_alloc_n<double>(n);
    tmp2 = mem_alloc_n<double>(n);
    u = mem_alloc_n<double>(n);
    work = mem_alloc_n<double>(int64_t(n) * n);
    vec_copy(X, mol->xyz, n);
    Ep[0] = store_exists("Energy") ? store_read_double("Energy") : 0.0;
    vec_set(H, int(nt), 0.0);
    if (store_exists("Hessian")) store_read("Hessian", 0, H, 8 * nt);
    path_project_rigid_hessian(H, X, n);
    eig_sym(H, V, e, n);
    path_lift_zero_modes(V, e, n);
    std::printf(" eigenvalues of H:\n");
    mat_print(e, 1, n);
    std::printf(" eigenvectors of H:\n");
    mat_print(V, n, n);
    if (follow < 0) follow = 0;
    if (follow >= n) {
      std::printf(" optimize: follow = %d, but there are only %d modes (1..%d)\n", follow + 1, n, n);
      msg_abort();
    }
    vec_copy(T, V + int64_t(follow) * n, n);
    if (back) vec_scale(T, n, -1.0);
    store_alloc("OPT.S", 8 * nt);
    store_alloc("OPT.H", 24 * nt);
    store_alloc("OPT.G", 24 * int64_t(n));
  }
  msg_op(head, 2, MSG_INT, 0, 'b');
  const int P = head[0], M = head[1];
  int unconverged = 0;
  bool stationary = false;
  int last = 0;

  for (int k = 1; k < P && !stationary; ++k) {
    double* Xk = msg_master ? X + int64_t(k) * n : nullptr;
    int nv = 0;
    if (msg_master) {
      vec_copy(Xk, X + int64_t(k - 1) * n, n);
      vec_axpy(Xk, T + int64_t(k - 1) * n, n, r);
      std::printf("\n --------------------------------\n Optimization of Path Point #%3d:\n"
                  " --------------------------------\n",
                  k);
      vec_copy(mol->xyz, Xk, n);
      mol_record_write("Molecule", mol);
      mol_write_input(mol, "mol>", 0);
      mol_print_geometry(mol->Z, mol->xyz, N, 1);
      store_write_int("grid_adapt", 1);
    }
    int32_t conv[2] = {0, 0};  // converged, zero gradient
    for (int j = 1; j <= M; ++j) {
      const int c = j - 1;
      // Three Hessians: at the point and 0.002 bohr either way along the
      // gradient.
      double gn = 0.0;
      for (int p = 0; p < 3; ++p) {
        if (msg_master && p > 0) {
          vec_copy(mol->xyz, Xk, n);
          vec_axpy(mol->xyz, u, n, p == 1 ? 0.002 : -0.002);
          mol_record_write("Molecule", mol);
          if (p == 1) store_write_int("grid_adapt", 0);
        }
        opt_calc_point(2);
        if (msg_master) {
          double* gg = p == 0 ? g : (p == 1 ? gp : gm);
          store_read("Gradient", 0, gg, 8 * int64_t(n));
          path_project_rigid_gradient(gg, p == 1 ? mol->xyz : Xk, n);
          store_read("Hessian", 0, Hs, 8 * nt);
          store_write("OPT.G", 8 * int64_t(p) * n, gg, 8 * int64_t(n));
          store_write("OPT.H", 8 * int64_t(p) * nt, Hs, 8 * nt);
          if (p == 0) {
            if (c == 0) Ep[k] = store_read_double("Energy");
            gn = norm(g, n);
            if (gn > 0) {
              vec_copy(u, g, n);
              vec_scale(u, n, 1.0 / gn);
            } else {
              vec_set(u, n, 0.0);
            }
          }
        }
        if (p == 0) {
          // A zero gradient leaves no direction: the path ends here.
          conv[1] = msg_master ? !(gn > 0) : 0;
          msg_op(&conv[1], 1, MSG_INT, 0, 'b');
          if (conv[1]) break;
        }
      }
      if (conv[1]) {
        if (msg_master) {
          std::printf("\n The gradient is zero: a stationary point is reached, the path ends.\n");
          vec_copy(mol->xyz, Xk, n);
          mol_record_write("Molecule", mol);
        }
        break;
      }
      if (msg_master) {
        vec_copy(mol->xyz, Xk, n);
        mol_record_write("Molecule", mol);
        std::printf("\n --- Iteration %2d ---\n", j);
        // S = H H + D, D the third derivatives contracted with g.
        store_read("OPT.H", 0, H, 8 * nt);
        store_read("OPT.H", 8 * nt, D, 8 * nt);
        store_read("OPT.H", 16 * nt, Hs, 8 * nt);
        for (int64_t i = 0; i < nt; ++i) D[i] = (D[i] - Hs[i]) * gn / 0.004;
        packed_square(S, H, n, tmp, tmp2);
        for (int64_t i = 0; i < nt; ++i) S[i] += D[i];
        store_write("OPT.S", 0, S, 8 * nt);
        const int nr = path_project_rigid_hessian(H, Xk, n);
        nv = n - nr;
        store_write("OPT.H", 0, H, 8 * nt);
        // Unit gradient, oriented along the previous tangent.
        vec_copy(v, g, n);
        vec_scale(v, n, 1.0 / gn);
        if (vec_dot(T + int64_t(k - 1) * n, g, n) < 0) vec_scale(v, n, -1.0);
        vec_copy(T + int64_t(k) * n, v, n);
        // v split off H: H' = H - v w^T - w v^T + 2 (v.w) v v^T, w = H v.
        mat_sym_vec(H, v, wv, n, n, 0, 1.0, 0.0);
        const double vw = vec_dot(v, wv, n);
        vec_copy(Hs, H, nt);
        for (int a = 0; a < n; ++a)
          for (int b = 0; b <= a; ++b)
            Hs[int64_t(a) * (a + 1) / 2 + b] += -v[a] * wv[b] - wv[a] * v[b] + 2 * vw * v[a] * v[b];
        eig_sym(Hs, V, e, n);
        path_lift_zero_modes(V, e, n);
        for (int i = 0; i < n; ++i) gt[i] = vec_dot(V + int64_t(i) * n, g, n);
        bring_to_front(V, e, gt, v, n, nv);
        for (int i = 0; i < nv; ++i) Hv[i] = vec_dot(V + int64_t(i) * n, wv, n);
        std::printf(" H(i,i):\n");
        mat_print(e, 1, nv);
        std::printf(" H(1,i):\n");
        mat_print(Hv, 1, nv);
        std::printf(" g(i):\n");
        mat_print(gt, 1, nv);
        std::printf(" V(i):\n");
        mat_print(V, n, nv);
        // Residual: the part of H g outside v; Newton matrix in the
        // complement of v.
        const int m = nv - 1;
        const double lambda = e[0];
        for (int i = 1; i < nv; ++i) res[i - 1] = gt[0] * Hv[i];
        double* W = V + n;
        project_packed(A, S, W, n, m, tmp);
        for (int i = 0; i < m; ++i) A[int64_t(i) * (i + 3) / 2] -= lambda * e[i + 1];
        std::printf("\n\ng:\n");
        mat_print(res, 1, m);
        std::printf("H:\n");
        mat_print(A, m, 0);
        eig_sym(A, U, sv, m);
        rotate_columns(W, U, n, m, work);
        for (int i = 0; i < m; ++i) rp[i] = vec_dot(U + int64_t(i) * m, res, m);
        std::printf("V:\n");
        mat_print(W, n, m);
        std::printf("g:\n");
        mat_print(rp, 1, m);
        std::printf("h:\n");
        mat_print(sv, 1, m);
        const double rn = norm(res, m);
        conv[0] = rn <= tol;
        std::printf(" function=%12.10lf, gradient=%10.8lf\n", 0.5 * gn * gn, rn);
        if (conv[0]) std::printf("\n Converged in %d cycles!\n\n", c);
        std::fflush(stdout);
        // Newton step at most 0.05 long, then the energy-keeping correction
        // along the gradient direction.
        for (int i = 0; i < m; ++i) dd[i] = sv[i] != 0.0 ? -rp[i] / sv[i] : 0.0;
        const double dn = norm(dd, m);
        if (dn >= 0.05) vec_scale(dd, m, 0.05 / dn);
        std::printf("d:\n");
        mat_print(dd, 1, m);
        vec_set(x, n, 0.0);
        for (int i = 0; i < m; ++i) vec_axpy(x, W + int64_t(i) * n, n, dd[i]);
        mat_sym_vec(H, x, tmp, n, n, 0, 1.0, 0.0);
        const double d0 = gt[0] != 0.0 ? -0.5 * vec_dot(x, tmp, n) / gt[0] : 0.0;
        std::printf("d0=%12.9lf\n", d0);
        vec_axpy(x, V, n, d0);
        if (!conv[0]) {
          vec_axpy(Xk, x, n, 1.0);
          vec_copy(mol->xyz, Xk, n);
          mol_record_write("Molecule", mol);
          mol_write_input(mol, "mol>", 0);
        } else {
          vec_copy(mol->xyz, Xk, n);
          mol_write_input(mol, "path>", 0);
        }
        mol_print_geometry(mol->Z, mol->xyz, N, 1);
        if (!conv[0] && j == M) {
          std::printf("\n Path point %d not converged in %d iterations\n", k, M);
          ++unconverged;
        }
      }
      msg_op(&conv[0], 1, MSG_INT, 0, 'b');
      if (conv[0]) break;
    }
    if (conv[1]) {
      stationary = true;
      last = k;
      if (msg_master) vec_copy(T + int64_t(k) * n, T + int64_t(k - 1) * n, n);
      break;
    }
    last = k;
    if (msg_master && M > 0) {
      // Tangent of the path from the last iteration's data.
      store_read("OPT.G", 0, g, 8 * int64_t(n));
      store_read("OPT.H", 0, H, 8 * nt);
      store_read("OPT.S", 0, S, 8 * nt);
      const double gn = norm(g, n);
      vec_copy(Hs, H, nt);
      eig_sym(Hs, V, e, n);
      path_lift_zero_modes(V, e, n);
      for (int i = 0; i < n; ++i) gt[i] = vec_dot(V + int64_t(i) * n, g, n);
      bring_to_front(V, e, gt, g, n, nv);
      std::printf("g*v=%12.9lf\n", gt[0] / gn);
      std::printf("h:\n");
      mat_print(e, 1, nv);
      std::printf("g:\n");
      mat_print(gt, 1, nv);
      std::printf(" estimated distance to a stationary point = %12.8lf\n", -gt[0] / e[0]);
      project_packed(A, S, V, n, nv, tmp);
      for (int i = 0; i < nv; ++i) A[int64_t(i) * (i + 3) / 2] -= e[0] * e[i];
      std::printf("S:\n");
      mat_print(A, nv, 0);
      const int m = nv - 1;
      double* s1m = res;
      double* Smn = D;  // scratch
      for (int i = 1; i < nv; ++i) s1m[i - 1] = A[int64_t(i) * (i + 1) / 2];
      for (int i = 1; i < nv; ++i)
        for (int l = 1; l <= i; ++l) Smn[int64_t(i - 1) * i / 2 + (l - 1)] = A[int64_t(i) * (i + 1) / 2 + l];
      std::printf("s1m:\n");
      mat_print(s1m, 1, m);
      std::printf("Smn:\n");
      mat_print(Smn, m, 0);
      eig_sym(Smn, U, sv, m);
      double* W = V + n;
      rotate_columns(W, U, n, m, work);
      for (int i = 0; i < m; ++i) rp[i] = vec_dot(U + int64_t(i) * m, s1m, m);
      std::printf("V:\n");
      mat_print(W, n, m);
      std::printf("s:\n");
      mat_print(sv, 1, m);
      std::printf("s1:\n");
      mat_print(rp, 1, m);
      for (int i = 0; i < m; ++i) dd[i] = sv[i] != 0.0 ? rp[i] / sv[i] : 0.0;
      std::printf("d:\n");
      mat_print(dd, 1, m);
      double* t = T + int64_t(k) * n;
      vec_copy(t, V, n);
      vec_scale(t, n, -1.0);
      for (int i = 0; i < m; ++i) vec_axpy(t, W + int64_t(i) * n, n, dd[i]);
      vec_scale(t, n, 1.0 / norm(t, n));
      const double* tp = T + int64_t(k - 1) * n;
      if (vec_dot(t, tp, n) < 0) vec_scale(t, n, -1.0);
      std::printf("d*g=%12.9lf\n", vec_dot(t, g, n) / gn);
      std::printf("d*d=%12.9lf\n", vec_dot(t, tp, n));
      std::fflush(stdout);
    }
  }

  if (msg_master) {
    std::printf("\n GRADIENT EXTREMAL PATH:\n");
    for (int k = 1; k <= last; ++k) {
      std::printf("PATH> n=%2d, E=%15.8lf\n", k, Ep[k]);
      vec_copy(mol->xyz, X + int64_t(k) * n, n);
      mol_write_input(mol, "PATH>", 0);
      mol_print_geometry(mol->Z, mol->xyz, N, 1);
    }
    if (unconverged > 0) std::printf("\n %d path points have not converged\n", unconverged);
    // "OPT.S", "OPT.H" and "OPT.G" stay: the calculations have created
    // store entries after them, which are not this task's to free.
    std::fflush(stdout);
    mem_free(mol);
  }
}
