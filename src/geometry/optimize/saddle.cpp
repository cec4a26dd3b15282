// Task SADDLE: the energy maximised along the straight line between two
// structures in weighted internal coordinates, by cubic fits of energies
// and exact path slopes; then the gradient's projection on the path at the
// highest point.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/intcoord/ic_hessian.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/optimize/optimize.hpp"
#include "geometry/optimize/path_common.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Pseudo-inverse Gp (packed) of the packed metric Gm (destroyed) over its
// eigenvalues of at least 1e-7; ends the run when fewer than n - 6 remain.
void saddle_pseudo_inverse(double* Gp, double* Gm, int n) {
  double* V = mem_alloc_n<double>(int64_t(n) * n);
  double* e = mem_alloc_n<double>(n);
  eig_sym(Gm, V, e, n);
  int nv = 0;
  for (int i = 0; i < n; ++i) nv += e[i] >= 1e-7;
  if (nv < n - 6) {
    std::printf(" Nx-Nv=%d\n", n - nv);
    msg_abort();
  }
  vec_set(Gp, int(int64_t(n) * (n + 1) / 2), 0.0);
  for (int k = 0; k < n; ++k) {
    if (!(e[k] >= 1e-7)) continue;
    const double* v = V + int64_t(k) * n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) Gp[int64_t(i) * (i + 1) / 2 + j] += v[i] * v[j] / e[k];
  }
  mem_free(V);
}

// gq = W B Gp gx (NK values).
void saddle_internal_gradient(double* gq, const double* Gp, const double* gx, const double* B, const double* w,
                              const InternalCoordinate* K, int n, int NK) {
  double* t = mem_alloc_n<double>(n);
  mat_sym_vec(Gp, gx, t, n, n, 0, 1.0, 0.0);
  vec_set(gq, NK, 0.0);
  ic_bmatrix_product(K, B, t, gq, 0);
  vec_mul(gq, gq, w, NK);
  mem_free(t);
}

}  // namespace

void opt_task_saddle() {
  int32_t M = 0;
  Molecule* mol = nullptr;
  int n = 0, N = 0, NK = 0, grid = 0;
  double tol = 0.0;
  InternalCoordinate* K = nullptr;
  double *w = nullptr, *qa = nullptr, *qb = nullptr, *dq = nullptr, *s = nullptr, *gs = nullptr, *X = nullptr,
         *E = nullptr, *G = nullptr, *q = nullptr, *B = nullptr, *D2 = nullptr, *Gm = nullptr, *Gp = nullptr,
         *gq = nullptr, *r = nullptr, *xt = nullptr, *Ec = nullptr;
  if (msg_master) {
    std::printf("\n\n Approximate Saddle Point Search\n");
    mol = mol_record_read(0, "Molecule");
    N = mol->N, n = 3 * N;
    tol = store_read_double("Opt.tolerance");
    M = store_read_int("Opt.MaxSteps");
    grid = store_read_int("grid");
    const int nguess = store_read_int("Path.Nguess");
    if (nguess < 2) {
      std::printf("\n SADDLE needs two structures (reactant and product): the input gives %d\n", nguess);
      msg_abort();
    }
  }
  msg_op(&M, 1, MSG_INT, 0, 'b');
  if (msg_master) {
    const int64_t nn = int64_t(n) * (n + 1) / 2;
    double* A = mem_alloc_n<double>(2 * int64_t(n));
    double* Bx = A + n;
    store_read("Path.Xguess", 0, A, 16 * int64_t(n));
    if (path_structures_coincide(A, Bx, n)) {
      std::printf("\n SADDLE: the two structures coincide; there is no path between them\n");
      msg_abort();
    }
    NK = store_read_int("Opt.NK");
    const int cap = NK >= 1 ? NK : 64 * n;
    K = mem_alloc_n<InternalCoordinate>(int64_t(cap) + 1);
    if (NK < 1) {
      NK = ic_generate_two(K, A, Bx, mol->Z, N, cap);
      store_write("Opt.K", 0, K, int64_t(sizeof(InternalCoordinate)) * (NK + 1));
    } else {
      store_read("Opt.K", 0, K, int64_t(sizeof(InternalCoordinate)) * (NK + 1));
    }
    w = mem_alloc_n<double>(NK);
    ic_set_weights(K, w, 1.0, 0.125, 0.0625);
    qa = mem_alloc_n<double>(NK);
    qb = mem_alloc_n<double>(NK);
    dq = mem_alloc_n<double>(NK);
    q = mem_alloc_n<double>(NK);
    gq = mem_alloc_n<double>(NK);
    r = mem_alloc_n<double>(NK);
    B = mem_alloc_n<double>(int64_t(IC_BROW) * NK);
    D2 = mem_alloc_n<double>(int64_t(IC_D2) * NK);
    Gm = mem_alloc_n<double>(nn);
    Gp = mem_alloc_n<double>(nn);
    xt = mem_alloc_n<double>(n);
    s = mem_alloc_n<double>(2 * int64_t(M) + 2);
    gs = mem_alloc_n<double>(2 * int64_t(M) + 1);
    X = mem_alloc_n<double>((int64_t(M) + 1) * n);
    E = mem_alloc_n<double>(int64_t(M) + 1);
    G = mem_alloc_n<double>((int64_t(M) + 1) * n);
    Ec = mem_alloc_n<double>(1);
    ic_evaluate(K, A, qa, nullptr, nullptr);
    ic_evaluate(K, Bx, qb, nullptr, nullptr);
    for (int k = 0; k < NK; ++k) dq[k] = qb[k] - qa[k];
    ic_wrap_torsions(K, dq);
    for (int k = 0; k < NK; ++k) qb[k] = qa[k] + dq[k];
    s[0] = 0.5;
    for (int k = 0; k < NK; ++k) r[k] = qa[k] + s[0] * dq[k];
    vec_copy(X, A, n);
    ic_back_transform(X, r, w, K, n, NK, 1);
    ic_evaluate(K, X, q, nullptr, nullptr);
    for (int k = 0; k < NK; ++k) gq[k] = q[k] - r[k];
    ic_wrap_torsions(K, gq);
    const IcColumn cols[5] = {{"ra", qa, 1}, {"r", q, 1}, {"rb", qb, 1}, {"rb-ra", dq, 1}, {"r-rs", gq, 1}};
    out_internal_coords(NK, K, 5, cols);
    path_store_reserve("Opt.Ra", 8 * int64_t(NK));
    path_store_reserve("Opt.Rb", 8 * int64_t(NK));
    path_store_reserve("Opt.s", 8 * (2 * int64_t(M) + 1));
    path_store_reserve("Opt.gs", 8 * (2 * int64_t(M)));
    path_store_reserve("Opt.X", 8 * (int64_t(M) + 1) * n);
    path_store_reserve("Opt.E", 8 * int64_t(M));
    path_store_reserve("Opt.G", 8 * int64_t(M) * n);
    path_store_reserve("Opt.Xc", 8 * int64_t(n));
    path_store_reserve("Opt.Ec", 8);
    path_store_reserve("Opt.Gc", 8 * int64_t(n));
    store_write("Opt.Ra", 0, qa, 8 * int64_t(NK));
    store_write("Opt.Rb", 0, qb, 8 * int64_t(NK));
    store_write("Opt.s", 0, s, 8);
    store_write("Opt.X", 0, X, 8 * int64_t(n));
    std::printf("\n\n Stage 1: One-Dimensional Maximization:\n");
    Ec[0] = -1e300;
  }

  int32_t converged = 0;
  int cycles = 0;
  for (int c = 0; c < M && !converged; ++c) {
    cycles = c + 1;
    if (msg_master) {
      vec_copy(mol->xyz, X + int64_t(c) * n, n);
      mol_write_input(mol, "mol>", 0);
      mol_print_geometry(mol->Z, mol->xyz, N, 1);
      mol_record_write("Molecule", mol);
      store_write_int("grid_adapt", c == 0 && grid != 0 ? 1 : 0);
    }
    opt_calc_point(1);
    if (msg_master) {
      const int64_t nn = int64_t(n) * (n + 1) / 2;
      double* Xcur = X + int64_t(c) * n;
      double* gcur = G + int64_t(c) * n;
      E[c] = store_read_double("Energy");
      store_read("Gradient", 0, gcur, 8 * int64_t(n));
      std::printf("\n Cycle %d:\n", c);
      // Path metric: the Hessian of 1/2 sum w (q - q_s)^2 at the point.
      ic_evaluate(K, Xcur, q, B, D2);
      for (int k = 0; k < NK; ++k) r[k] = q[k] - (qa[k] + s[c] * dq[k]);
      ic_wrap_torsions(K, r);
      vec_mul(r, r, w, NK);
      vec_set(Gm, int(nn), 0.0);
      ic_hessian_to_cartesian(Gm, B, B, w, K, n, NK, 0);
      ic_gradient_curvature_term(Gm, D2, r, K, n, NK, 0);
      saddle_pseudo_inverse(Gp, Gm, n);
      saddle_internal_gradient(gq, Gp, gcur, B, w, K, n, NK);
      gs[c] = vec_dot(gq, dq, NK);
      const double pg = gs[c];
      if (vec_idx_max(E, c + 1) == c) {
        store_write("Opt.Xc", 0, Xcur, 8 * int64_t(n));
        store_write("Opt.Ec", 0, &E[c], 8);
        store_write("Opt.Gc", 0, gcur, 8 * int64_t(n));
        Ec[0] = E[c];
      }
      // The coordinates of the current point for the table below (the
      // sort moves the rows).
      double* qcur = mem_alloc_n<double>(2 * int64_t(NK));
      double* gqcur = qcur + NK;
      vec_copy(qcur, q, NK);
      vec_copy(gqcur, gq, NK);
      // Points in order of increasing s.
      for (int i = 0; i < c; ++i) {
        int jmin = i;
        for (int j = i + 1; j <= c; ++j)
          if (s[j] < s[jmin]) jmin = j;
        if (jmin != i) {
          std::swap(s[i], s[jmin]);
          std::swap(E[i], E[jmin]);
          std::swap(gs[i], gs[jmin]);
          vec_swap(X + int64_t(i) * n, X + int64_t(jmin) * n, n);
          vec_swap(G + int64_t(i) * n, G + int64_t(jmin) * n, n);
        }
      }
      const int m = vec_idx_max(E, c + 1);
      for (int i = 0; i <= c; ++i)
        std::printf(" %2s s = %11.8lf: E = %11.8lf, g = %11.8lf\n", i == m ? "->" : "  ", s[i], E[i] - E[m], gs[i]);
      std::printf("  p*g = %11.8lf\n", pg);
      double ds = 0.0;
      if (c == 0) {
        ds = gs[0] > 0 ? 0.05 : -0.05;
      } else {
        int j;
        if (m == 0)
          j = 1;
        else if (m == c)
          j = c - 1;
        else
          j = gs[m] > 0 ? m + 1 : m - 1;
        double x = 0.0, dE = 0.0;
        opt_cubic_fit(x, dE, s[j] - s[m], E[m] - E[j], -gs[m], -gs[j]);
        if (dE == 0.0 || !std::isfinite(x) || !std::isfinite(dE)) {
          // No extremum in the fit: a fixed step towards the higher
          // neighbour.
          int up = j;
          if (m > 0 && m < c) up = E[m - 1] > E[m + 1] ? m - 1 : m + 1;
          ds = s[up] > s[m] ? 0.05 : -0.05;
          std::printf(" cubic fit without an extremum: ds = %10.8lf\n", ds);
        } else {
          ds = x;
          std::printf(" cubic fit: ds = %10.8lf, E = %11.8lf\n", ds, -dE);
        }
      }
      s[c + 1] = s[m] + ds;
      const IcColumn cols[3] = {{"r", qcur, 1}, {"rb-ra", dq, 1}, {"g(r)", gqcur, 0}};
      out_internal_coords(NK, K, 3, cols);
      mem_free(qcur);
      converged = std::fabs(gs[m]) < tol && std::fabs(ds) < tol;
      if (!converged) {
        double* Xn = X + int64_t(c + 1) * n;
        vec_copy(Xn, X + int64_t(m) * n, n);
        for (int k = 0; k < NK; ++k) r[k] = qa[k] + s[c + 1] * dq[k];
        ic_back_transform(Xn, r, w, K, n, NK, 1);
      } else {
        std::printf("\n CONVERGED!\n");
      }
      store_write("Opt.s", 0, s, 8 * (int64_t(c) + 2));
      store_write("Opt.gs", 0, gs, 8 * (int64_t(c) + 1));
      store_write("Opt.X", 0, X, 8 * (int64_t(c) + (converged ? 1 : 2)) * n);
      store_write("Opt.E", 0, E, 8 * (int64_t(c) + 1));
      store_write("Opt.G", 0, G, 8 * (int64_t(c) + 1) * n);
      std::fflush(stdout);
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }

  if (msg_master) {
    if (!converged)
      std::printf("\n Cycle limit of %d reached: the maximisation has not converged; the highest point found is "
                  "reported.\n",
                  cycles);
    if (cycles > 0) {
      const int64_t nn = int64_t(n) * (n + 1) / 2;
      std::printf("\n\n Stage 2: Two-Dimensional Saddle Point Search:\n");
      double* Xc = mem_alloc_n<double>(2 * int64_t(n));
      double* gc = Xc + n;
      store_read("Opt.Xc", 0, Xc, 8 * int64_t(n));
      store_read("Opt.Gc", 0, gc, 8 * int64_t(n));
      ic_evaluate(K, Xc, q, B, nullptr);
      vec_set(Gm, int(nn), 0.0);
      ic_hessian_to_cartesian(Gm, B, B, w, K, n, NK, 0);
      saddle_pseudo_inverse(Gp, Gm, n);
      saddle_internal_gradient(gq, Gp, gc, B, w, K, n, NK);
      // The Cartesian path direction p = G+ B^T W dq, normalised.
      double* t = mem_alloc_n<double>(n);
      vec_mul(r, dq, w, NK);
      vec_set(t, n, 0.0);
      ic_bmatrix_product(K, B, t, r, 1);
      mat_sym_vec(Gp, t, xt, n, n, 0, 1.0, 0.0);
      vec_scale(xt, n, 1.0 / std::sqrt(vec_dot(xt, xt, n)));
      std::printf(" g*p = %11.8lf\n", vec_dot(xt, gc, n));
      vec_set(r, NK, 0.0);
      ic_bmatrix_product(K, B, xt, r, 0);
      std::printf(" g*p = %11.8lf\n", vec_dot(r, gq, NK));
      const IcColumn cols[3] = {{"r", q, 1}, {"p(r)", r, 1}, {"g(r)", gq, 0}};
      out_internal_coords(NK, K, 3, cols);
      std::printf("\n Highest point: E = %15.8lf\n", Ec[0]);
      vec_copy(mol->xyz, Xc, n);
      mol_write_input(mol, "MOL>", 0);
      mol_print_geometry(mol->Z, mol->xyz, N, 1);
    }
    std::fflush(stdout);
    mem_free(mol);
  }
}
