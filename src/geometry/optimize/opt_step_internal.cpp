// One step of the optimiser in redundant internal coordinates: trust
// radius, Hessian update, restricted (or mode-following) step in a basis
// of independent directions, constraints, back-transformation, convergence,
// Hessian transfer to the new geometry and grid adaptation.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_constraint.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/intcoord/ic_hessian.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/intcoord/ic_model.hpp"
#include "geometry/optimize/optimize.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

constexpr const char* kTimer = "Geomtery Optimization";

// y = A x, A packed symmetric of order n.
void packed_times(const double* A, const double* x, double* y, int n) {
  for (int r = 0; r < n; ++r) y[r] = 0.0;
  for (int r = 0; r < n; ++r) {
    const double* row = A + int64_t(r) * (r + 1) / 2;
    double s = 0.0;
    for (int c = 0; c < r; ++c) {
      s += row[c] * x[c];
      y[c] += row[c] * x[r];
    }
    y[r] += s + row[r] * x[r];
  }
}

// Packed Vb^T H Vb over ncol columns of length n (Hv scratch n), diagonalised:
// ascending h, and Vb replaced by Vb U. Work: ncol^2 packed + ncol^2 + n.
void project_and_diagonalise(const double* H, double* Vb, double* h, int n, int ncol) {
  if (ncol <= 0) return;
  double* Hy = mem_alloc_n<double>(int64_t(ncol) * (ncol + 1) / 2);
  double* U = mem_alloc_n<double>(int64_t(ncol) * ncol);
  double* Hv = mem_alloc_n<double>(n);
  double* W = mem_alloc_n<double>(int64_t(n) * ncol);
  for (int j = 0; j < ncol; ++j) {
    packed_times(H, Vb + int64_t(j) * n, Hv, n);
    for (int i = j; i < ncol; ++i) Hy[int64_t(i) * (i + 1) / 2 + j] = vec_dot(Vb + int64_t(i) * n, Hv, n);
  }
  eig_sym(Hy, U, h, ncol);
  for (int j = 0; j < ncol; ++j) {
    double* wj = W + int64_t(j) * n;
    vec_set(wj, n, 0.0);
    for (int i = 0; i < ncol; ++i) vec_axpy(wj, Vb + int64_t(i) * n, n, U[int64_t(j) * ncol + i]);
  }
  vec_copy(Vb, W, n * ncol);
  mem_free(Hy);
}

// New trust radius from the trust test rho, the energy change dE, the change
// dEpred that the last step predicted and the largest internal change of
// that step (sprev). A step that lowered the energy by at least half of
// what it predicted keeps and grows the radius even when the gradient test
// disagrees (a model Hessian far off in scale: a restricted step then
// predicts the energy well and the gradient badly); a rise shrinks the
// radius from the step actually taken, which may be shorter than R.
double trust_update(double R, double rho, double dE, double dEpred, double sprev, bool saddle, const double* trust) {
  const bool good = !saddle && dE < 0 && dEpred < 0 && dE > 0.5 * dEpred;
  double Rp = R;
  if ((!saddle && dE > 0) || (std::fabs(rho) > 1.5 && !good)) Rp = 0.5 * std::fmin(R, sprev);
  if ((dE < 0 && std::fabs(rho) < 1) || std::fabs(rho) < 0.25 || good) Rp *= 1.4142135623730951;
  return std::fmin(std::fmax(Rp, trust[1]), trust[0]);
}

// First update of a model Hessian: when its curvature along the first step,
// dq.Hdq, is off from the measured dq.dg by more than a factor of two, the
// internal part of H (H less the curvature term of the internal gradient
// gq) is scaled by their ratio before the quasi-Newton update: a model far
// off in scale (atoms much closer or farther than the model's bond lengths)
// would otherwise take many steps to correct, one direction per step.
void scale_model_hessian(double* H, const double* dq, const double* dg, const double* Hdq, const double* gq,
                         const double* D2, const InternalCoordinate* K, int n, int m) {
  const double d2 = vec_dot(dq, dg, m), d3 = vec_dot(dq, Hdq, m);
  if (!(d2 > 0 && d3 > 0)) return;
  const double gamma = d2 / d3;
  if (gamma > 0.5 && gamma < 2.0) return;
  std::printf(" model Hessian scaled by %10.6lf\n", gamma);
  const int64_t np = int64_t(n) * (n + 1) / 2;
  vec_scale(H, int(np), gamma);
  double* c = mem_alloc_n<double>(m);
  for (int k = 0; k < m; ++k) c[k] = (1.0 - gamma) * gq[k];
  ic_gradient_curvature_term(H, D2, c, K, n, m, 0);
  mem_free(c);
}

// One step's settings, coordinates and arrays: the coordinates K (with the
// constraints Kfix at positions pfix), values q, B rows, second derivatives
// D2 and weights w at the structure x; the independent directions V (nfree
// free, then Nfix constrained); the carried Hessian H with its eigenvalues
// h in V, the gradient gx (gy in V, gI the internal one), the step y in V
// and dq in the coordinates, the followed mode t (tq in the coordinates).
struct IntStep {
  Molecule* mol = nullptr;
  int N = 0, n = 0, exact = 0, gterm = 0, saddle = 0, follow = 0, maxsteps = 0, s = 0, Nfix = 0, noise = 0,
      grid = 0, newgrid_prev = 0, print = 0;
  double tol[2] = {0, 0}, trust[3] = {0, 0, 0}, wr[3] = {0, 0, 0};
  double E = 0.0, dE = 0.0, dEpred = 0.0;
  InternalCoordinate *K = nullptr, *Kfix = nullptr;
  int* pfix = nullptr;
  int NK = 0, m = 0, nvar = 0, nfree = 0;
  bool listed = false;  // the coordinates are the input's list, not generated
  int64_t np = 0;
  double *x = nullptr, *q = nullptr, *B = nullptr, *D2 = nullptr, *w = nullptr, *C = nullptr, *V = nullptr;
  double *H = nullptr, *gx = nullptr, *gq = nullptr, *h = nullptr, *gy = nullptr, *y = nullptr, *t = nullptr,
         *tq = nullptr, *gI = nullptr, *work_n = nullptr, *dq = nullptr;
  // Of an iteration: the trust test and the step before it, the
  // constrained gradient components, the largest internal gradient and the
  // trust radius.
  double rho = 0.0, sprev = 0.0, gmax = 0.0, R = 0.0;
  double *gyfix = nullptr, *dxv = nullptr;
};

// Whether the Hessian was provided (0: no; 1: given; -1: carried).
int int_hessian_given() {
  int32_t have[3] = {0, 0, 0};
  if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
  return have[2];
}

void int_read_settings(IntStep& st, Molecule* mol) {
  st.mol = mol;
  st.N = mol->N, st.n = 3 * st.N;
  st.exact = store_read_int("Opt.exact"), st.gterm = store_read_int("Opt.gterm");
  st.saddle = store_read_int("Opt.saddle"), st.follow = store_read_int("Opt.follow");
  store_read("Opt.tolerance", 0, st.tol, 16);
  store_read("Opt.trust", 0, st.trust, 24);
  store_read("Opt.wr", 0, st.wr, 24);
  st.maxsteps = store_read_int("Opt.MaxSteps");
  st.s = store_read_int("Opt.step");
  st.Nfix = store_read_int("Opt.Nfix"), st.noise = store_read_int("Opt.noise");
  st.grid = store_read_int("grid"), st.newgrid_prev = store_read_int("Opt.newgrid");
  st.print = store_read_int("Opt.print");
  std::printf("\n Geometry Optimization Step %d:\n", st.s + 1);
}

// The energy of the computed point and its change against the prediction.
void int_read_energy(IntStep& st) {
  const int s = st.s;
  if (s < 0) return;
  st.E = store_read_double("Energy");
  store_write("Opt.E", 8 * int64_t(s), &st.E, 8);
  std::printf(" Energy:        %15.8lf\n", st.E);
  if (s > 0) {
    double Eprev = 0.0;
    store_read("Opt.E", 8 * int64_t(s - 1), &Eprev, 8);
    store_read("Opt.dE", 0, &st.dEpred, 8);
    st.dE = st.E - Eprev;
    std::printf(" Energy change:     %11.8lf (actual)\n                    %11.8lf (predicted)\n", st.dE, st.dEpred);
  }
}

// The coordinates (given, else generated) with the constraints added.
void int_coordinates(IntStep& st) {
  const int N = st.N, Nfix = st.Nfix;
  const int cap = 3072 * N;
  st.K = mem_alloc_n<InternalCoordinate>(cap + Nfix + 2);
  st.Kfix = mem_alloc_n<InternalCoordinate>(Nfix + 1);
  store_read("Opt.Kfix", 0, st.Kfix, int64_t(sizeof(InternalCoordinate)) * (Nfix + 1));
  int NK = store_read_int("Opt.NK");
  st.listed = NK > 0;
  if (NK > 0)
    store_read("Opt.K", 0, st.K, int64_t(sizeof(InternalCoordinate)) * (NK + 1));
  else
    NK = ic_generate(st.K, st.mol->xyz, st.mol->Z, N, cap);
  st.pfix = mem_alloc_n<int>(Nfix + 1);
  for (int j = 0; j < Nfix; ++j) {
    const InternalCoordinate& c = st.Kfix[j];
    st.pfix[j] = ic_find_or_edit(st.K, c.type, c.i, c.j, c.k, c.l);
  }
  st.NK = ic_count(st.K);
  st.m = st.NK;
  std::printf("  %4d cartesian, %4d internal coordinates\n", st.n, st.NK);
}

// A coordinate without a finite value or first derivative at this structure
// (a bend of 180 degrees, or a torsion across one, from the coordinates or
// constraints of the input) ends the run: its NaN would pass through the
// basis and the gradient, whose largest component would then read as 0 and
// pass the convergence test.
void int_refuse_degenerate(const IntStep& st) {
  for (int c = 0; c < st.m; ++c) {
    bool finite = std::isfinite(st.q[c]);
    for (int e = 0; e < IC_BROW; ++e) finite = finite && std::isfinite(st.B[int64_t(IC_BROW) * c + e]);
    if (finite) continue;
    const InternalCoordinate& k = st.K[c];
    std::printf("\n internal coordinate %d (type %d, atoms %d %d %d %d) has no finite derivative at this structure: "
                "a bend of 180 degrees, or a torsion across one, is not defined there (a straight chain takes the "
                "linear-bend pair, types 4 and 5); give other coordinates or constraints, or cartesian=1 in "
                "$optimize\n",
                c + 1, k.type, k.i + 1, k.j + 1, k.k + 1, k.l + 1);
    msg_abort();
  }
}

// Values, derivatives, weights (the constraints weighted 100) and the
// basis of independent variables; ends the run when there are too few, or
// too few free ones to follow the mode asked for.
void int_basis(IntStep& st) {
  const int n = st.n, m = st.m, Nfix = st.Nfix;
  st.x = mem_alloc_n<double>(n);
  vec_copy(st.x, st.mol->xyz, n);
  st.q = mem_alloc_n<double>(m);
  st.B = mem_alloc_n<double>(int64_t(IC_BROW) * m);
  st.D2 = mem_alloc_n<double>(int64_t(IC_D2) * m);
  st.w = mem_alloc_n<double>(m);
  ic_evaluate(st.K, st.x, st.q, st.B, st.D2);
  int_refuse_degenerate(st);
  ic_set_weights(st.K, st.w, st.wr[0], st.wr[1], st.wr[2]);
  for (int j = 0; j < Nfix; ++j) st.w[st.pfix[j]] = 100.0;
  st.C = mem_alloc_n<double>(int64_t(m) * (Nfix + 1));
  vec_set(st.C, m * (Nfix + 1), 0.0);
  for (int j = 0; j < Nfix; ++j) st.C[int64_t(j) * m + st.pfix[j]] = 1.0;
  st.V = mem_alloc_n<double>(int64_t(n) * n);
  ic_constraint_basis(st.V, st.B, st.w, st.C, st.K, &st.nvar, n, m, Nfix);
  store_write("Opt.Vx", 0, st.V, 8 * int64_t(n) * st.nvar);
  std::printf("  %4d independent variables\n", st.nvar);
  st.nfree = st.nvar - Nfix;
  if (st.saddle && st.follow >= st.nfree) {
    std::printf(" optimize: follow = %d, but there are only %d variables to follow (1..%d)\n", st.follow + 1,
                st.nfree, st.nfree);
    msg_abort();
  }
  if (st.nvar < n - 6 || st.nfree < 0) {
    const IcColumn col{"Value", st.q, 1};
    out_internal_coords(st.NK, st.K, 1, &col);
    std::printf("\n too few.\n");
    if (st.listed)
      std::printf(" optimize: the %d internal coordinates (constraints included) give %d independent variables "
                  "(%d of them free); %d atoms need at least %d (3N-6): add coordinates to the list given with "
                  "coordinates, or leave coordinates out for the generated list\n",
                  m, st.nvar, st.nfree, n / 3, n - 6);
    else
      // The generated list follows the bonds of the structure: fragments far
      // apart get no coordinate between them, and atoms that have come too
      // close (or a start that is no molecule) leave it short too.
      std::printf(" optimize: the %d internal coordinates generated from the bonds of this structure (constraints "
                  "included) give %d independent variables (%d of them free); %d atoms need at least %d (3N-6): "
                  "give the coordinates to use with coordinates in $optimize, with what the generated list lacks "
                  "(such as a stretch between fragments far apart; check the structure above for atoms too close "
                  "together)%s\n",
                  m, st.nvar, st.nfree, n / 3, n - 6, Nfix > 0 ? "" : ", or take Cartesian steps (cartesian=1)");
    msg_abort();
  }
}

void int_allocate(IntStep& st) {
  const int n = st.n, m = st.m;
  st.np = int64_t(n) * (n + 1) / 2;
  st.H = mem_alloc_n<double>(st.np);
  st.gx = mem_alloc_n<double>(n);
  st.gq = mem_alloc_n<double>(m);
  st.h = mem_alloc_n<double>(n + 1);
  st.gy = mem_alloc_n<double>(n + 1);
  st.y = mem_alloc_n<double>(n + 1);
  st.t = mem_alloc_n<double>(n);
  st.tq = mem_alloc_n<double>(m);
  st.gI = mem_alloc_n<double>(m);
  st.work_n = mem_alloc_n<double>(n);
  st.dq = mem_alloc_n<double>(m);
  vec_set(st.tq, m, 0.0);
  vec_set(st.y, n + 1, 0.0);
}

// A saddle search from a provided Hessian: the mode to follow, chosen by
// number among the eigenvectors of the Hessian in the independent
// directions.
void int_start_mode(IntStep& st) {
  const int n = st.n, m = st.m;
  ic_gradient_internal(st.gq, st.gx, st.x, st.B, st.w, st.K, n, m);
  if (st.gterm) {
    std::printf(" include g\n");
    vec_scale(st.gq, m, -1.0);
    ic_gradient_curvature_term(st.H, st.D2, st.gq, st.K, n, m, 0);
  }
  project_and_diagonalise(st.H, st.V, st.h, n, st.nvar);
  const int f = st.follow;
  vec_copy(st.t, st.V + int64_t(f) * n, n);
  store_write("Opt.Tx", 0, st.t, 8 * int64_t(n));
  vec_set(st.tq, m, 0.0);
  ic_bmatrix_product(st.K, st.B, st.t, st.tq, 0);
  std::printf(" Lowest eigenvalues:");
  for (int i = 0; i < f + 2 && i < st.nvar; ++i) std::printf(" %8.5lf", st.h[i]);
  std::printf("\n chosen: %8.5lf\n", st.h[f]);
  if (st.print) {
    const IcColumn cols[2] = {{"Value", st.q, 1}, {"Trans.Vec.", st.tq, 0}};
    out_internal_coords(st.NK, st.K, 2, cols);
  }
}

// Before the first calculation: the starting Hessian (provided, carried, or
// the model) and, for a saddle search, the mode to follow.
void int_start(IntStep& st) {
  const int n = st.n, m = st.m;
  const int flag = int_hessian_given();
  vec_set(st.H, st.np, 0.0);
  vec_set(st.gx, n, 0.0);
  if (flag > 0) {
    store_read("Hessian", 0, st.H, 8 * st.np);
    store_read("Gradient", 0, st.gx, 8 * int64_t(n));
  } else if (flag < 0) {
    store_read("Opt.Hx", 0, st.H, 8 * st.np);
    store_read("Opt.G", 0, st.gx, 8 * int64_t(n));
  } else if (!st.exact) {
    double* kf = mem_alloc_n<double>(m);
    ic_model_force_constants(st.K, st.x, st.mol->Z, kf);
    ic_hessian_to_cartesian(st.H, st.B, st.B, kf, st.K, n, m, 0);
    mem_free(kf);
  }
  store_write("Opt.Hx", 0, st.H, 8 * st.np);
  store_write("Opt.G", 0, st.gx, 8 * int64_t(n));
  if (!st.saddle && st.print) {
    ic_print_list(st.K);
    const IcColumn col{"Value", st.q, 1};
    out_internal_coords(st.NK, st.K, 1, &col);
  }
  if (st.saddle) {
    if (flag == 0 && !st.exact) {
      std::printf(" H for saddle\n");
      opt_print_hessian_needed(", or exact=1 in $optimize with a theory that gives analytic second derivatives");
      msg_abort();
    }
    if (flag != 0) int_start_mode(st);
  }
  store_write_int("Opt.newgrid", st.grid);
  store_write_int("grid_adapt", st.grid);
}

// The grid history: how many earlier steps (at most 2) were made on this
// step's grid. Returns the history array (the first block of the
// iteration's memory); k gets the count.
int32_t* int_grid_history(IntStep& st, int& k) {
  const int s = st.s;
  auto* kgrid = mem_alloc_n<int32_t>(s + 1);
  if (s > 0) store_read("Opt.kgrid", 0, kgrid, 4 * int64_t(s));
  k = 0;
  if (s == 0) {
    kgrid[0] = 0;
  } else {
    kgrid[s] = kgrid[s - 1] + ((st.noise && st.newgrid_prev) ? 1 : 0);
    for (int j = 0; j < s && kgrid[s - j] == kgrid[s - j - 1]; ++j) ++k;
    if (k > 2) k = 2;
  }
  store_write("Opt.kgrid", 0, kgrid, 4 * int64_t(s + 1));
  return kgrid;
}

// The gradient to the history, and the Hessian of this step; returns
// whether the curvature term of the gradient is to be taken out of it.
bool int_read_point(IntStep& st) {
  const int n = st.n, s = st.s;
  store_read("Gradient", 0, st.gx, 8 * int64_t(n));
  store_write("Opt.X", 8 * int64_t(s) * n, st.x, 8 * int64_t(n));
  store_write("Opt.G", 8 * int64_t(s) * n, st.gx, 8 * int64_t(n));
  if (st.exact) {
    store_read("Hessian", 0, st.H, 8 * st.np);
    store_write("Opt.Hx", 0, st.H, 8 * st.np);
    return true;
  }
  store_read("Opt.Hx", 0, st.H, 8 * st.np);
  return st.gterm != 0;
}

// The trust test of the last step (the gradient change it predicted
// against the one computed), the scaling of a model Hessian after the
// first step, and the update of the carried Hessian from the last k + 1
// points.
void int_trust_test(IntStep& st, int k) {
  const int n = st.n, m = st.m, s = st.s;
  double* xp = mem_alloc_n<double>(n);
  double* gp = mem_alloc_n<double>(n);
  double* qp = mem_alloc_n<double>(m);
  double* Bp = mem_alloc_n<double>(int64_t(IC_BROW) * m);
  double* gqp = mem_alloc_n<double>(m);
  double* dg = mem_alloc_n<double>(m);
  double* Hdq = mem_alloc_n<double>(m);
  store_read("Opt.X", 8 * int64_t(s - 1) * n, xp, 8 * int64_t(n));
  store_read("Opt.G", 8 * int64_t(s - 1) * n, gp, 8 * int64_t(n));
  ic_evaluate(st.K, xp, qp, Bp, nullptr);
  for (int c = 0; c < m; ++c) st.dq[c] = st.q[c] - qp[c];
  ic_wrap_torsions(st.K, st.dq);
  ic_gradient_internal(st.gq, st.gx, st.x, st.B, st.w, st.K, n, m);
  ic_gradient_internal(gqp, gp, xp, Bp, st.w, st.K, n, m);
  for (int c = 0; c < m; ++c) dg[c] = st.gq[c] - gqp[c];
  ic_hessian_times_step(Hdq, st.dq, st.H, st.gx, nullptr, st.x, st.B, st.D2, st.w, st.K, n, m);
  const double hh = vec_dot(Hdq, Hdq, m);
  // No predicted gradient change along the step: the test cannot judge
  // it and leaves the radius to the energy rule (rho = 1).
  st.rho = hh > 1e-300 ? vec_dot(dg, Hdq, m) / hh - 1.0 : 1.0;
  st.sprev = vec_max_abs(st.dq, m);
  const int given = int_hessian_given();
  if (!st.exact && !st.saddle && s == 1 && given == 0)
    scale_model_hessian(st.H, st.dq, dg, Hdq, st.gq, st.D2, st.K, n, m);
  mem_free(xp);
  if (!st.exact) {
    double* Xh = mem_alloc_n<double>(int64_t(k + 1) * n);
    double* Gh = mem_alloc_n<double>(int64_t(k + 1) * n);
    store_read("Opt.X", 8 * int64_t(s - k) * n, Xh, 8 * int64_t(k + 1) * n);
    store_read("Opt.G", 8 * int64_t(s - k) * n, Gh, 8 * int64_t(k + 1) * n);
    opt_hessian_update_internal(st.H, Xh, Gh, st.w, st.K, n, m, k + 1, st.saddle);
    store_write("Opt.Hx", 0, st.H, 8 * st.np);
    mem_free(Xh);
  }
}

// The eigenbases of the free and the constrained block, the gradient in
// them (the constrained components kept aside in gyfix) and the largest
// internal gradient of the free part.
void int_projected_gradient(IntStep& st) {
  const int n = st.n, m = st.m, nfree = st.nfree, Nfix = st.Nfix;
  project_and_diagonalise(st.H, st.V, st.h, n, nfree);
  project_and_diagonalise(st.H, st.V + int64_t(nfree) * n, st.h + nfree, n, Nfix);
  for (int i = 0; i < st.nvar; ++i) st.gy[i] = vec_dot(st.V + int64_t(i) * n, st.gx, n);
  st.gyfix = mem_alloc_n<double>(Nfix + 1);
  for (int j = 0; j < Nfix; ++j) {
    st.gyfix[j] = st.gy[nfree + j];
    st.gy[nfree + j] = 0.0;
  }
  ic_bmatrix_image(st.gI, st.work_n, st.V, st.gy, st.B, st.K, n, m, st.nvar);
  for (int c = 0; c < m; ++c) st.gI[c] *= st.w[c];
  vec_set(st.work_n, n, 0.0);
  ic_bmatrix_product(st.K, st.B, st.work_n, st.gI, 1);
  st.gmax = vec_max_abs(st.gI, m);
  std::printf(" max. gradient     = %9.7lf (internal), %9.7lf (cartesian)\n", st.gmax, vec_max_abs(st.work_n, n));
}

// A saddle search: the direction nearest the followed mode (or, from an
// exact Hessian at the start, the one chosen by number) goes first, with
// its curvature and gradient turned round for the step.
void int_follow_mode(IntStep& st) {
  const int n = st.n, m = st.m, nvar = st.nvar;
  double *h = st.h, *V = st.V;
  int i = 0;
  const bool have_t = st.s != 0 || int_hessian_given() != 0;
  if (have_t) {
    store_read("Opt.Tx", 0, st.t, 8 * int64_t(n));
    vec_set(st.tq, m, 0.0);
    ic_bmatrix_product(st.K, st.B, st.t, st.tq, 0);
    for (int c = 0; c < m; ++c) st.tq[c] *= st.w[c];
    vec_set(st.work_n, n, 0.0);
    ic_bmatrix_product(st.K, st.B, st.work_n, st.tq, 1);
    double best = -1.0;
    for (int v = 0; v < nvar; ++v) {
      const double o = std::fabs(vec_dot(V + int64_t(v) * n, st.work_n, n));
      if (o > best) {
        best = o;
        i = v;
      }
    }
    std::printf(" curvature = %8.5lf, overlap = %6.4lf\n", h[i], best);
  } else {
    i = st.follow;
    std::printf(" Lowest eigenvalues:");
    for (int v = 0; v < i + 2 && v < st.nfree; ++v) std::printf(" %8.5lf", h[v]);
    std::printf("\n chosen: %8.5lf\n", h[i]);
  }
  if (i != 0) {
    std::swap(h[0], h[i]);
    std::swap(st.gy[0], st.gy[i]);
    vec_swap(V, V + int64_t(i) * n, n);
  }
  vec_copy(st.t, V, n);
  vec_set(st.tq, m, 0.0);
  ic_bmatrix_product(st.K, st.B, st.t, st.tq, 0);
  h[0] = -h[0];
  st.gy[0] = -st.gy[0];
}

// The step y for the level shift mu and the largest internal change it
// makes.
double int_step_at(IntStep& st, double mu) {
  for (int i = 0; i < st.nvar; ++i) {
    const double d = st.h[i] + mu;
    st.y[i] = d != 0.0 ? -st.gy[i] / d : 0.0;
  }
  ic_bmatrix_image(st.dq, st.dxv, st.V, st.y, st.B, st.K, st.n, st.m, st.nvar);
  return vec_max_abs(st.dq, st.m);
}

// The restricted step: the Newton step when it lies within the trust
// radius and the Hessian is positive, else the level shift that brings it
// to the radius (by bisection). A restricted step takes the size it
// reached; a Newton step inside the radius leaves the radius as it is, so
// that a run of short Newton steps (a model Hessian that is too stiff) does
// not shrink it to their length. The radius and the predicted energy
// change go to the store.
void int_restricted_step(IntStep& st) {
  const int nvar = st.nvar;
  double hmin = st.h[0];
  for (int i = 1; i < nvar; ++i) hmin = std::fmin(hmin, st.h[i]);
  st.dxv = mem_alloc_n<double>(st.n);
  double sq = 0.0, lo = 0.0;
  bool bisect = true;
  if (hmin < 1e-10) {
    lo = hmin < 0 ? -1.0000000001 * hmin : 0.0;
  } else {
    sq = int_step_at(st, 0.0);
    if (sq <= st.R && std::isfinite(sq)) bisect = false;
  }
  if (bisect) {
    double hi = lo + 1e10, mu = lo;
    for (int it = 0; it < 128; ++it) {
      mu = 0.5 * (lo + hi);
      sq = int_step_at(st, mu);
      if (sq > st.R)
        lo = mu;
      else
        hi = mu;
      if (hi * 1e-10 >= hi - lo) break;
    }
    std::printf(" Lagrangian multiplier = %10.6lf\n", mu);
  }
  if (bisect) st.R = sq;
  st.trust[2] = st.R;
  store_write("Opt.trust", 0, st.trust, 24);
  double dEnext = 0.0;
  for (int i = 0; i < nvar; ++i) dEnext += st.gy[i] * st.y[i] + 0.5 * st.h[i] * st.y[i] * st.y[i];
  store_write("Opt.dE", 0, &dEnext, 8);
  if (st.saddle) {
    st.h[0] = -st.h[0];
    st.gy[0] = -st.gy[0];
  }
}

// Ends the run when the constraints' Jacobian M (singular values e,
// vectors U) is singular: they are not independent.
void int_dependent_constraints(const double* M, const double* U, const double* e, int Nfix) {
  opt_print_named("s", e, 1, Nfix);
  std::printf("v:\n");
  double* MU = mem_alloc_n<double>(int64_t(Nfix) * Nfix);
  for (int i = 0; i < Nfix; ++i)
    for (int j = 0; j < Nfix; ++j) {
      double sum = 0.0;
      for (int l = 0; l < Nfix; ++l) sum += M[i + int64_t(Nfix) * l] * U[int64_t(j) * Nfix + l];
      MU[i + int64_t(Nfix) * j] = sum;
    }
  mat_print(MU, Nfix, Nfix);
  std::printf("\n Constraints are not independent!\n");
  std::printf(" optimize: the %d coordinates of fix do not move independently here (one is given twice, or the"
              " others already determine it): give each constraint once, and none that the others determine\n",
              Nfix);
  msg_abort();
}

// The step in the constrained directions that brings the constrained
// coordinates to their values: y = -M^+ c, M their change per constrained
// direction, c their deviation.
void int_constraint_step(IntStep& st) {
  const int n = st.n, m = st.m, Nfix = st.Nfix, nfree = st.nfree;
  double* Rfix = mem_alloc_n<double>(Nfix);
  store_read("Opt.Rfix", 0, Rfix, 8 * int64_t(Nfix));
  double* c = mem_alloc_n<double>(Nfix + 1);
  for (int j = 0; j < Nfix; ++j) c[j] = st.q[st.pfix[j]] - Rfix[j];
  ic_wrap_torsions(st.Kfix, c);
  double* M = mem_alloc_n<double>(int64_t(Nfix) * Nfix);  // M[i + Nfix j]
  double* col = mem_alloc_n<double>(m);
  for (int j = 0; j < Nfix; ++j) {
    vec_set(col, m, 0.0);
    ic_bmatrix_product(st.K, st.B, st.V + int64_t(nfree + j) * n, col, 0);
    for (int i = 0; i < Nfix; ++i) M[i + int64_t(Nfix) * j] = col[st.pfix[i]];
  }
  double* S = mem_alloc_n<double>(int64_t(Nfix) * (Nfix + 1) / 2);
  double* U = mem_alloc_n<double>(int64_t(Nfix) * Nfix);
  double* e = mem_alloc_n<double>(Nfix);
  for (int a = 0; a < Nfix; ++a)
    for (int b = 0; b <= a; ++b) {
      double sum = 0.0;
      for (int i = 0; i < Nfix; ++i) sum += M[i + int64_t(Nfix) * a] * M[i + int64_t(Nfix) * b];
      S[int64_t(a) * (a + 1) / 2 + b] = sum;
    }
  eig_sym(S, U, e, Nfix);
  if (!(e[0] > 1e-8)) int_dependent_constraints(M, U, e, Nfix);
  // M^+ c = U diag(1/e) U^T M^T c
  double* mtc = mem_alloc_n<double>(Nfix);
  double* z = mem_alloc_n<double>(Nfix);
  for (int a = 0; a < Nfix; ++a) {
    double sum = 0.0;
    for (int i = 0; i < Nfix; ++i) sum += M[i + int64_t(Nfix) * a] * c[i];
    mtc[a] = sum;
  }
  for (int l = 0; l < Nfix; ++l) z[l] = vec_dot(U + int64_t(l) * Nfix, mtc, Nfix) / e[l];
  for (int a = 0; a < Nfix; ++a) {
    double sum = 0.0;
    for (int l = 0; l < Nfix; ++l) sum += U[int64_t(l) * Nfix + a] * z[l];
    st.y[nfree + a] = -sum;
  }
  for (int j = 0; j < Nfix; ++j) st.gy[nfree + j] = st.gyfix[j];
  mem_free(Rfix);
}

// The structure before the step (xprev, qprev) and after it: the step back-
// transformed into x (qt the coordinates reached); returns the largest
// internal change made.
double int_back_transform(IntStep& st, double* xprev, double* qprev, double* qt) {
  const int n = st.n, m = st.m;
  ic_bmatrix_image(st.dq, st.dxv, st.V, st.y, st.B, st.K, n, m, st.nvar);
  std::printf(" max. displacement = %9.7lf (internal), %9.7lf (cartesian)\n", vec_max_abs(st.dq, m), vec_max_abs(st.dxv, n));
  if (st.print) {
    std::printf("    i     g(i)       h(i)       d(i)   \n");
    for (int i = 0; i < st.nvar; ++i)
      std::printf("%5d %10.6lf %10.6lf %10.6lf \n", i + 1, st.gy[i], st.h[i], st.y[i]);
  }
  vec_copy(xprev, st.x, n);
  vec_copy(qprev, st.q, m);
  for (int c = 0; c < m; ++c) qt[c] = st.q[c] + st.dq[c];
  ic_back_transform(st.x, qt, st.w, st.K, n, m, 1);
  double* dqa = mem_alloc_n<double>(m);
  for (int c = 0; c < m; ++c) dqa[c] = qt[c] - qprev[c];
  ic_wrap_torsions(st.K, dqa);
  for (int i = 0; i < n; ++i) st.work_n[i] = st.x[i] - xprev[i];
  const double dqmax = vec_max_abs(dqa, m);
  std::printf(" max. displacement = %9.7lf (internal), %9.7lf (cartesian)\n", dqmax, vec_max_abs(st.work_n, n));
  if (st.print) {
    const IcColumn cols[4] = {{"Old value", qprev, 1}, {"Gradient", st.gI, 0}, {"Change", dqa, 1}, {"New value", qt, 1}};
    out_internal_coords(st.NK, st.K, 4, cols);
  }
  return dqmax;
}

// The step taken: the Hessian transferred to the new structure (and the
// followed mode with it), the grid adapted, the structure written.
void int_move(IntStep& st, const double* qprev) {
  const int n = st.n, m = st.m;
  const int64_t np = st.np;
  double* q1 = mem_alloc_n<double>(m);
  double* B1 = mem_alloc_n<double>(int64_t(IC_BROW) * m);
  double* D1 = mem_alloc_n<double>(int64_t(IC_D2) * m);
  ic_evaluate(st.K, st.x, q1, B1, D1);
  double* V0 = mem_alloc_n<double>(int64_t(n) * n);
  int nv0 = 0;
  ic_constraint_basis(V0, st.B, st.w, nullptr, st.K, &nv0, n, m, 0);
  double* P = mem_alloc_n<double>(np);
  vec_set(P, np, 0.0);
  for (int v = 0; v < nv0; ++v) mat_sym_rank2_update(P, V0 + int64_t(v) * n, V0 + int64_t(v) * n, n, n, 0, 1.0, 1.0);
  double* H0 = mem_alloc_n<double>(np);
  store_read("Opt.Hx", 0, H0, 8 * np);
  ic_hessian_transfer(st.H, H0, st.gx, P, qprev, st.B, st.D2, q1, B1, D1, st.w, st.K, n, m);
  store_write("Opt.Hx", 0, st.H, 8 * np);
  if (st.saddle) {
    ic_to_cartesian_step(st.t, st.tq, st.x, B1, st.w, st.K, n, m);
    store_write("Opt.Tx", 0, st.t, 8 * int64_t(n));
  }
  opt_grid_adapt(st.gmax, st.s == 0, st.grid);
  vec_copy(st.mol->xyz, st.x, n);
  mol_record_write("Molecule", st.mol);
  mol_write_input(st.mol, "mol>", 0);
  mem_free(q1);
}

// The back-transformation and the tests: converged (gradient and change
// within the tolerances), step limit or no finite structure (the last
// computed point stands), else the step is taken. Returns whether the
// optimisation ends.
bool int_complete(IntStep& st) {
  const int n = st.n, m = st.m;
  Molecule* mol = st.mol;
  double* xprev = mem_alloc_n<double>(n);
  double* qprev = mem_alloc_n<double>(m);
  double* qt = mem_alloc_n<double>(m);
  const double dqmax = int_back_transform(st, xprev, qprev, qt);
  bool finite = true;
  for (int i = 0; i < n; ++i) finite = finite && std::isfinite(st.x[i]);
  const bool converged = st.gmax < st.tol[0] && dqmax < st.tol[1];
  const bool last = !converged && st.s + 1 >= st.maxsteps;
  bool ended = true;
  if (converged) {
    std::printf(" OPTIMIZATION CONVERGED in %d steps!\n", st.s);
    store_write_int("Opt.converged", 1);
    vec_copy(mol->xyz, xprev, n);
    mol_write_input(mol, "MOL>", 0);
    std::printf("MOL> Energy = %15.8lf\n", st.E);
  } else if (last || !finite) {
    // The step limit (or a step that gave no finite geometry) ends the
    // optimisation at the last computed point.
    if (!finite) std::printf(" the step gave no finite geometry\n");
    std::printf(" Step limit of %d reached: optimization not converged\n", st.maxsteps);
    std::printf(" Energy at the last computed geometry = %15.8lf\n", st.E);
    vec_copy(mol->xyz, xprev, n);
  } else {
    int_move(st, qprev);
    ended = false;
  }
  mol_print_geometry(mol->Z, mol->xyz, st.N, 1);
  if (st.print) opt_print_hessian_group("Opt.Hx", st.N, "opt>");
  return ended;
}

// After a calculation: trust test and update, curvature term, eigenbases,
// trust radius, mode following, restricted and constraint steps, and the
// tests; returns whether the optimisation ends.
bool int_iterate(IntStep& st) {
  const int n = st.n, m = st.m;
  int k = 0;
  int32_t* kgrid = int_grid_history(st, k);
  const bool curvature = int_read_point(st);
  if (k > 0) int_trust_test(st, k);
  if (curvature || st.s > 0) {
    std::printf(" include g\n");
    ic_gradient_internal(st.gq, st.gx, st.x, st.B, st.w, st.K, n, m);
    vec_scale(st.gq, m, -1.0);
    ic_gradient_curvature_term(st.H, st.D2, st.gq, st.K, n, m, 0);
  }
  int_projected_gradient(st);
  st.R = st.trust[2];
  if (k > 0) {
    st.R = trust_update(st.R, st.rho, st.dE, st.dEpred, st.sprev, st.saddle != 0, st.trust);
    std::printf(" trust test =%10.7lf, trust radius =%10.7lf\n", st.rho, st.R);
  }
  if (st.saddle) int_follow_mode(st);
  int_restricted_step(st);
  if (st.Nfix > 0) int_constraint_step(st);
  const bool ended = int_complete(st);
  mem_free(kgrid);
  return ended;
}

}  // namespace

void opt_step_internal_master(Molecule* mol);

void opt_step_internal() {
  timer_op(kTimer, '-');
  Molecule* mol = mol_record_read(1, "Molecule");
  if (msg_master) opt_step_internal_master(mol);
  mem_free(mol);
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

void opt_step_internal_master(Molecule* mol) {
  IntStep st;
  int_read_settings(st, mol);
  int_read_energy(st);
  int_coordinates(st);
  int_basis(st);
  int_allocate(st);
  bool ended = false;
  if (st.s < 0)
    int_start(st);
  else
    ended = int_iterate(st);
  st.s += 1;
  const int32_t exits = (ended || st.s >= st.maxsteps) ? 1 : 0;
  store_write_int("Opt.exits", exits);
  store_write_int("Opt.step", st.s);
  std::fflush(stdout);
  mem_free(st.K);
}

void opt_grid_adapt(double gmax, bool first, int grid) {
  int newgrid = 0;
  const int lg = int(std::log10(gmax + 1e-10));
  int loggmin = first ? lg : store_read_int("Opt.loggmin");
  if (lg < loggmin) {
    newgrid = grid;
    loggmin = lg;
  }
  if (loggmin + 1 < lg) loggmin = lg;
  store_write_int("Opt.loggmin", loggmin);
  store_write_int("Opt.newgrid", newgrid);
  store_write_int("grid_adapt", newgrid);
}
