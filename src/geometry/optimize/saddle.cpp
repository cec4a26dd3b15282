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

// The master's state of the search: the line q(s) = qa + s dq between the
// two structures in weighted internal coordinates K, and per cycle the
// point s, its path slope gs, structure X, energy E and gradient G.
struct Saddle {
  Molecule* mol = nullptr;
  int n = 0, N = 0, NK = 0, grid = 0, M = 0;
  double tol = 0.0;
  InternalCoordinate* K = nullptr;
  double *w = nullptr, *qa = nullptr, *qb = nullptr, *dq = nullptr, *s = nullptr, *gs = nullptr, *X = nullptr,
         *E = nullptr, *G = nullptr, *q = nullptr, *B = nullptr, *D2 = nullptr, *Gm = nullptr, *Gp = nullptr,
         *gq = nullptr, *r = nullptr, *xt = nullptr, *Ec = nullptr;
};

// Banner and settings; ends the run without two input structures.
void saddle_read_settings(Saddle& sd) {
  std::printf("\n\n Approximate Saddle Point Search\n");
  sd.mol = mol_record_read(0, "Molecule");
  sd.N = sd.mol->N, sd.n = 3 * sd.N;
  sd.tol = store_read_double("Opt.tolerance");
  sd.M = store_read_int("Opt.MaxSteps");
  sd.grid = store_read_int("grid");
  const int nguess = store_read_int("Path.Nguess");
  if (nguess < 2) {
    std::printf("\n SADDLE needs two structures (reactant and product): the input gives %d\n", nguess);
    msg_abort();
  }
}

// The internal coordinates: the ones given, else generated for the two
// structures A and Bx.
void saddle_coordinates(Saddle& sd, const double* A, const double* Bx) {
  const int n = sd.n;
  sd.NK = store_read_int("Opt.NK");
  const int cap = sd.NK >= 1 ? sd.NK : 64 * n;
  sd.K = mem_alloc_n<InternalCoordinate>(int64_t(cap) + 1);
  if (sd.NK < 1) {
    sd.NK = ic_generate_two(sd.K, A, Bx, sd.mol->Z, sd.N, cap);
    store_write("Opt.K", 0, sd.K, int64_t(sizeof(InternalCoordinate)) * (sd.NK + 1));
  } else {
    store_read("Opt.K", 0, sd.K, int64_t(sizeof(InternalCoordinate)) * (sd.NK + 1));
  }
}

void saddle_allocate(Saddle& sd) {
  const int n = sd.n, NK = sd.NK, M = sd.M;
  const int64_t nn = int64_t(n) * (n + 1) / 2;
  sd.w = mem_alloc_n<double>(NK);
  ic_set_weights(sd.K, sd.w, 1.0, 0.125, 0.0625);
  for (double** v : {&sd.qa, &sd.qb, &sd.dq, &sd.q, &sd.gq, &sd.r}) *v = mem_alloc_n<double>(NK);
  sd.B = mem_alloc_n<double>(int64_t(IC_BROW) * NK);
  sd.D2 = mem_alloc_n<double>(int64_t(IC_D2) * NK);
  sd.Gm = mem_alloc_n<double>(nn);
  sd.Gp = mem_alloc_n<double>(nn);
  sd.xt = mem_alloc_n<double>(n);
  sd.s = mem_alloc_n<double>(2 * int64_t(M) + 2);
  sd.gs = mem_alloc_n<double>(2 * int64_t(M) + 1);
  sd.X = mem_alloc_n<double>((int64_t(M) + 1) * n);
  sd.E = mem_alloc_n<double>(int64_t(M) + 1);
  sd.G = mem_alloc_n<double>((int64_t(M) + 1) * n);
  sd.Ec = mem_alloc_n<double>(1);
}

// The line between the structures A and Bx (torsions the short way round)
// and its midpoint as the first structure, with the table of coordinates.
void saddle_line(Saddle& sd, const double* A, const double* Bx) {
  const int n = sd.n, NK = sd.NK;
  const InternalCoordinate* K = sd.K;
  ic_evaluate(K, A, sd.qa, nullptr, nullptr);
  ic_evaluate(K, Bx, sd.qb, nullptr, nullptr);
  for (int k = 0; k < NK; ++k) sd.dq[k] = sd.qb[k] - sd.qa[k];
  ic_wrap_torsions(K, sd.dq);
  for (int k = 0; k < NK; ++k) sd.qb[k] = sd.qa[k] + sd.dq[k];
  sd.s[0] = 0.5;
  for (int k = 0; k < NK; ++k) sd.r[k] = sd.qa[k] + sd.s[0] * sd.dq[k];
  vec_copy(sd.X, A, n);
  ic_back_transform(sd.X, sd.r, sd.w, K, n, NK, 1);
  ic_evaluate(K, sd.X, sd.q, nullptr, nullptr);
  for (int k = 0; k < NK; ++k) sd.gq[k] = sd.q[k] - sd.r[k];
  ic_wrap_torsions(K, sd.gq);
  const IcColumn cols[5] = {{"ra", sd.qa, 1}, {"r", sd.q, 1}, {"rb", sd.qb, 1}, {"rb-ra", sd.dq, 1}, {"r-rs", sd.gq, 1}};
  out_internal_coords(NK, K, 5, cols);
}

void saddle_store_reserve(Saddle& sd) {
  const int n = sd.n, NK = sd.NK, M = sd.M;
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
  store_write("Opt.Ra", 0, sd.qa, 8 * int64_t(NK));
  store_write("Opt.Rb", 0, sd.qb, 8 * int64_t(NK));
  store_write("Opt.s", 0, sd.s, 8);
  store_write("Opt.X", 0, sd.X, 8 * int64_t(n));
}

// Master: the two structures (ends the run when they coincide), the
// coordinates, memory, the line and the store entries.
void saddle_start(Saddle& sd) {
  const int n = sd.n;
  double* A = mem_alloc_n<double>(2 * int64_t(n));
  double* Bx = A + n;
  store_read("Path.Xguess", 0, A, 16 * int64_t(n));
  if (path_structures_coincide(A, Bx, n)) {
    std::printf("\n SADDLE: the two structures coincide; there is no path between them\n");
    msg_abort();
  }
  saddle_coordinates(sd, A, Bx);
  saddle_allocate(sd);
  saddle_line(sd, A, Bx);
  if (path_line_is_a_point(sd.dq, sd.NK)) {
    path_print_line_is_a_point("SADDLE");
    msg_abort();
  }
  saddle_store_reserve(sd);
  std::printf("\n\n Stage 1: One-Dimensional Maximization:\n");
  sd.Ec[0] = -1e300;
}

// Writes and prints the structure of cycle c.
void saddle_cycle_structure(Saddle& sd, int c) {
  Molecule* mol = sd.mol;
  vec_copy(mol->xyz, sd.X + int64_t(c) * sd.n, sd.n);
  mol_write_input(mol, "mol>", 0);
  mol_print_geometry(mol->Z, mol->xyz, sd.N, 1);
  mol_record_write("Molecule", mol);
  store_write_int("grid_adapt", c == 0 && sd.grid != 0 ? 1 : 0);
}

// Energy and gradient of cycle c, the gradient in internal coordinates (gq,
// through the path metric, the Hessian of 1/2 sum w (q - q_s)^2 at the
// point) and its slope along the line gs[c]; the highest point so far goes
// to the store.
void saddle_cycle_slope(Saddle& sd, int c) {
  const int n = sd.n, NK = sd.NK;
  const int64_t nn = int64_t(n) * (n + 1) / 2;
  double* Xcur = sd.X + int64_t(c) * n;
  double* gcur = sd.G + int64_t(c) * n;
  sd.E[c] = store_read_double("Energy");
  store_read("Gradient", 0, gcur, 8 * int64_t(n));
  std::printf("\n Cycle %d:\n", c);
  ic_evaluate(sd.K, Xcur, sd.q, sd.B, sd.D2);
  for (int k = 0; k < NK; ++k) sd.r[k] = sd.q[k] - (sd.qa[k] + sd.s[c] * sd.dq[k]);
  ic_wrap_torsions(sd.K, sd.r);
  vec_mul(sd.r, sd.r, sd.w, NK);
  vec_set(sd.Gm, int(nn), 0.0);
  ic_hessian_to_cartesian(sd.Gm, sd.B, sd.B, sd.w, sd.K, n, NK, 0);
  ic_gradient_curvature_term(sd.Gm, sd.D2, sd.r, sd.K, n, NK, 0);
  saddle_pseudo_inverse(sd.Gp, sd.Gm, n);
  saddle_internal_gradient(sd.gq, sd.Gp, gcur, sd.B, sd.w, sd.K, n, NK);
  sd.gs[c] = vec_dot(sd.gq, sd.dq, NK);
  if (vec_idx_max(sd.E, c + 1) == c) {
    store_write("Opt.Xc", 0, Xcur, 8 * int64_t(n));
    store_write("Opt.Ec", 0, &sd.E[c], 8);
    store_write("Opt.Gc", 0, gcur, 8 * int64_t(n));
    sd.Ec[0] = sd.E[c];
  }
}

// The points 0..c in order of increasing s.
void saddle_sort_points(Saddle& sd, int c) {
  const int n = sd.n;
  double *s = sd.s, *E = sd.E, *gs = sd.gs;
  for (int i = 0; i < c; ++i) {
    int jmin = i;
    for (int j = i + 1; j <= c; ++j)
      if (s[j] < s[jmin]) jmin = j;
    if (jmin != i) {
      std::swap(s[i], s[jmin]);
      std::swap(E[i], E[jmin]);
      std::swap(gs[i], gs[jmin]);
      vec_swap(sd.X + int64_t(i) * n, sd.X + int64_t(jmin) * n, n);
      vec_swap(sd.G + int64_t(i) * n, sd.G + int64_t(jmin) * n, n);
    }
  }
}

// The step in s from the highest point m: a fixed first step uphill, then
// the cubic fit of energies and slopes at m and its neighbour on the uphill
// side (a fixed step towards the higher neighbour when the fit has no
// extremum).
double saddle_step(const Saddle& sd, int c, int m) {
  const double *s = sd.s, *E = sd.E, *gs = sd.gs;
  if (c == 0) return gs[0] > 0 ? 0.05 : -0.05;
  int j;
  if (m == 0)
    j = 1;
  else if (m == c)
    j = c - 1;
  else
    j = gs[m] > 0 ? m + 1 : m - 1;
  double x = 0.0, dE = 0.0, ds = 0.0;
  opt_cubic_fit(x, dE, s[j] - s[m], E[m] - E[j], -gs[m], -gs[j]);
  if (dE == 0.0 || !std::isfinite(x) || !std::isfinite(dE)) {
    int up = j;
    if (m > 0 && m < c) up = E[m - 1] > E[m + 1] ? m - 1 : m + 1;
    ds = s[up] > s[m] ? 0.05 : -0.05;
    std::printf(" cubic fit without an extremum: ds = %10.8lf\n", ds);
  } else {
    ds = x;
    std::printf(" cubic fit: ds = %10.8lf, E = %11.8lf\n", ds, -dE);
  }
  return ds;
}

// The structure of the next point s[c + 1] on the line, from the highest
// point m; the history to the store.
void saddle_cycle_end(Saddle& sd, int c, int m, bool converged) {
  const int n = sd.n, NK = sd.NK;
  if (!converged) {
    double* Xn = sd.X + int64_t(c + 1) * n;
    vec_copy(Xn, sd.X + int64_t(m) * n, n);
    for (int k = 0; k < NK; ++k) sd.r[k] = sd.qa[k] + sd.s[c + 1] * sd.dq[k];
    ic_back_transform(Xn, sd.r, sd.w, sd.K, n, NK, 1);
  } else {
    std::printf("\n CONVERGED!\n");
  }
  store_write("Opt.s", 0, sd.s, 8 * (int64_t(c) + 2));
  store_write("Opt.gs", 0, sd.gs, 8 * (int64_t(c) + 1));
  store_write("Opt.X", 0, sd.X, 8 * (int64_t(c) + (converged ? 1 : 2)) * n);
  store_write("Opt.E", 0, sd.E, 8 * (int64_t(c) + 1));
  store_write("Opt.G", 0, sd.G, 8 * (int64_t(c) + 1) * n);
  std::fflush(stdout);
}

// One cycle after its calculation (master); returns whether the highest
// point has converged (slope and step within the tolerance).
bool saddle_cycle(Saddle& sd, int c) {
  const int NK = sd.NK;
  saddle_cycle_slope(sd, c);
  const double pg = sd.gs[c];
  // The coordinates of the current point for the table below (the sort
  // moves the rows).
  double* qcur = mem_alloc_n<double>(2 * int64_t(NK));
  double* gqcur = qcur + NK;
  vec_copy(qcur, sd.q, NK);
  vec_copy(gqcur, sd.gq, NK);
  saddle_sort_points(sd, c);
  const int m = vec_idx_max(sd.E, c + 1);
  for (int i = 0; i <= c; ++i)
    std::printf(" %2s s = %11.8lf: E = %11.8lf, g = %11.8lf\n", i == m ? "->" : "  ", sd.s[i], sd.E[i] - sd.E[m],
                sd.gs[i]);
  std::printf("  p*g = %11.8lf\n", pg);
  const double ds = saddle_step(sd, c, m);
  sd.s[c + 1] = sd.s[m] + ds;
  const IcColumn cols[3] = {{"r", qcur, 1}, {"rb-ra", sd.dq, 1}, {"g(r)", gqcur, 0}};
  out_internal_coords(NK, sd.K, 3, cols);
  mem_free(qcur);
  const bool converged = std::fabs(sd.gs[m]) < sd.tol && std::fabs(ds) < sd.tol;
  saddle_cycle_end(sd, c, m, converged);
  return converged;
}

// Stage 2 at the highest point: the gradient's projection on the
// Cartesian path direction p = G+ B^T W dq, and the point itself. Only a
// converged maximisation puts the point behind "MOL>", the prefix that
// scripts read as the structure a task converged on; after the cycle limit
// it is printed as a geometry alone.
void saddle_highest_point(Saddle& sd, bool converged) {
  const int n = sd.n, NK = sd.NK;
  const int64_t nn = int64_t(n) * (n + 1) / 2;
  std::printf("\n\n Stage 2: Two-Dimensional Saddle Point Search:\n");
  double* Xc = mem_alloc_n<double>(2 * int64_t(n));
  double* gc = Xc + n;
  store_read("Opt.Xc", 0, Xc, 8 * int64_t(n));
  store_read("Opt.Gc", 0, gc, 8 * int64_t(n));
  ic_evaluate(sd.K, Xc, sd.q, sd.B, nullptr);
  vec_set(sd.Gm, int(nn), 0.0);
  ic_hessian_to_cartesian(sd.Gm, sd.B, sd.B, sd.w, sd.K, n, NK, 0);
  saddle_pseudo_inverse(sd.Gp, sd.Gm, n);
  saddle_internal_gradient(sd.gq, sd.Gp, gc, sd.B, sd.w, sd.K, n, NK);
  double* t = mem_alloc_n<double>(n);
  vec_mul(sd.r, sd.dq, sd.w, NK);
  vec_set(t, n, 0.0);
  ic_bmatrix_product(sd.K, sd.B, t, sd.r, 1);
  mat_sym_vec(sd.Gp, t, sd.xt, n, n, 0, 1.0, 0.0);
  vec_scale(sd.xt, n, 1.0 / std::sqrt(vec_dot(sd.xt, sd.xt, n)));
  std::printf(" g*p = %11.8lf\n", vec_dot(sd.xt, gc, n));
  vec_set(sd.r, NK, 0.0);
  ic_bmatrix_product(sd.K, sd.B, sd.xt, sd.r, 0);
  std::printf(" g*p = %11.8lf\n", vec_dot(sd.r, sd.gq, NK));
  const IcColumn cols[3] = {{"r", sd.q, 1}, {"p(r)", sd.r, 1}, {"g(r)", sd.gq, 0}};
  out_internal_coords(NK, sd.K, 3, cols);
  std::printf("\n Highest point: E = %15.8lf\n", sd.Ec[0]);
  vec_copy(sd.mol->xyz, Xc, n);
  if (converged) mol_write_input(sd.mol, "MOL>", 0);
  mol_print_geometry(sd.mol->Z, sd.mol->xyz, sd.N, 1);
}

// Master: the end of the maximisation and the highest point.
void saddle_report(Saddle& sd, bool converged, int cycles) {
  if (!converged)
    std::printf("\n Cycle limit of %d reached: the maximisation has not converged; the highest point found is "
                "reported.\n",
                cycles);
  if (cycles > 0) saddle_highest_point(sd, converged);
  std::fflush(stdout);
  mem_free(sd.mol);
}

}  // namespace

void opt_task_saddle() {
  Saddle sd;
  int32_t M = 0;
  if (msg_master) {
    saddle_read_settings(sd);
    M = sd.M;
  }
  msg_op(&M, 1, MSG_INT, 0, 'b');
  if (msg_master) saddle_start(sd);
  int32_t converged = 0;
  int cycles = 0;
  for (int c = 0; c < M && !converged; ++c) {
    cycles = c + 1;
    if (msg_master) saddle_cycle_structure(sd, c);
    opt_calc_point(1);
    if (msg_master) converged = saddle_cycle(sd, c);
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }
  if (msg_master) saddle_report(sd, converged != 0, cycles);
}
