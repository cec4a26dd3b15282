// Task TRANSIT: synchronous transit in internal coordinates. Every path
// point i keeps the transit parameter s_i = i/(P-1), where the parameter of
// a structure is |q - q0|/(|q - q0| + |q - q1|); each intermediate point is
// placed on its surface from its predecessor and minimised on it by
// trust-region steps with a Lagrange multiplier for the constraint.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_constraint.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/intcoord/ic_hessian.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/intcoord/ic_model.hpp"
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

void path_transit_parameter(const double* a, const double* b, double* s, double* ds, double* dv, double* h1,
                            double* h2, double* h3, int m) {
  const double A2 = vec_dot(a, a, m), B2 = vec_dot(b, b, m);
  const double A = std::sqrt(A2), Bn = std::sqrt(B2);
  *s = A + Bn > 0 ? A / (A + Bn) : 0.0;
  const double t = *s * (1 - *s);
  if (t > 1e-9) {
    for (int k = 0; k < m; ++k) {
      ds[k] = (t / A2) * a[k] - (t / B2) * b[k];
      dv[k] = (t / A2) * a[k] + (t / B2) * b[k];
    }
    *h1 = t / A2 - t / B2;
    *h2 = (1 - 2 * *s) / t;
    *h3 = -1 / t;
  } else {
    // At an end of the path: the gradient of the nearer end's distance;
    // the curvature terms vanish.
    for (int k = 0; k < m; ++k) {
      ds[k] = B2 > A2 ? (B2 > 0 ? -b[k] / B2 : 0.0) : (A2 > 0 ? a[k] / A2 : 0.0);
      dv[k] = 0.0;
    }
    *h1 = *h2 = *h3 = 0.0;
  }
}

void path_transit_quadratic(const double* a, const double* b, const double* c, double* x, int m, double wa,
                            double wb) {
  const double A = vec_dot(a, a, m), B = vec_dot(b, b, m), AC = vec_dot(a, c, m), BC = vec_dot(b, c, m);
  const double C = vec_dot(c, c, m);
  const double c0 = wb * wb * A - wa * wa * B, c1 = wb * wb * AC - wa * wa * BC, c2 = (wb * wb - wa * wa) * C;
  std::printf(" c=%16.10lf,%16.10lf,%16.10lf\n", c0, c1, c2);
  *x = 0.0;
  if (c2 * c2 > 1e-9) {
    const double disc = c1 * c1 - c0 * c2;
    // No point of the direction reaches the wanted parameter: no step.
    if (disc < 0) return;
    *x = c1 > 0 ? (-c1 + std::sqrt(disc)) / c2 : (-c1 - std::sqrt(disc)) / c2;
  } else if (c1 != 0.0) {
    *x = -0.5 * c0 / c1;
  }
}

namespace {

// Internal-coordinate displacements a = q - q0 and b = q - q1 (torsions
// wrapped) of the structure X; q receives its coordinates.
void transit_displacements(double* q, double* a, double* b, const double* X, const double* q0, const double* q1,
                           const InternalCoordinate* K, int NK, double* B) {
  ic_evaluate(K, X, q, B, nullptr);
  for (int k = 0; k < NK; ++k) {
    a[k] = q[k] - q0[k];
    b[k] = q[k] - q1[k];
  }
  ic_wrap_torsions(K, a);
  ic_wrap_torsions(K, b);
}

// The master's state of the task: the coordinates K with weights w, the
// end values q0 and q1, the parameters S of the points, the carried
// Hessian Hx, the work arrays of one point's optimisation with its history
// OX, OG, kgrid, and the trust radius with the last energy and predicted
// change (carried from point to point).
struct Transit {
  Molecule* mol = nullptr;
  int n = 0, N = 0, NK = 0, grid = 0, M = 0, P = 0;
  int64_t nn = 0;
  double tol = 0.0, trust[3] = {0, 0, 0};
  InternalCoordinate* K = nullptr;
  double *w = nullptr, *q0 = nullptr, *q1 = nullptr, *S = nullptr, *Hx = nullptr;
  double *X = nullptr, *q = nullptr, *a = nullptr, *b = nullptr, *ds = nullptr, *dv = nullptr, *B = nullptr,
         *g = nullptr, *V = nullptr, *cs = nullptr, *cv = nullptr, *gv = nullptr, *csv = nullptr, *HL = nullptr,
         *HLv = nullptr, *U = nullptr, *e = nullptr, *d = nullptr, *dx = nullptr, *dq = nullptr, *gq = nullptr,
         *gp = nullptr, *Xs = nullptr, *qs = nullptr, *qt = nullptr, *dsq = nullptr, *tmp = nullptr, *OX = nullptr,
         *OG = nullptr, *Vt = nullptr;
  int32_t* kgrid = nullptr;
  int nind = 0, nt = 0;  // independent and tangential directions of the cycle
  double R = 0.0, Eprev = 0.0, pred = 0.0;
  int32_t* converged = nullptr;  // per path point: 1 when its optimisation converged
};

// One path point: its index and parameter, and the grid requests from the
// decades of its gradient.
struct TransitPoint {
  int i = 0;
  bool end = false;
  double si = 0.0;
  int request = 0;
  double Lmin = 0.0;
};

// Banner and settings; head gets P and the cycle limit. Ends the run
// without two end structures or with fewer than 2 points; returns the
// number of input structures.
int transit_read_settings(Transit& t, int32_t* head) {
  std::printf("\n -------------------------------------------\n Synchronous Transit in Internal Coordinates\n"
              " -------------------------------------------\n");
  t.mol = mol_record_read(0, "Molecule");
  t.N = t.mol->N, t.n = 3 * t.N;
  head[0] = store_read_int("Opt.points");
  head[1] = store_read_int("Opt.MaxSteps");
  t.tol = store_read_double("Opt.tolerance");
  store_read("Opt.trust", 0, t.trust, 24);
  t.grid = store_read_int("grid");
  const int nguess = store_read_int("Path.Nguess");
  bool fatal = false;
  if (nguess < 2) {
    std::printf("\n TRANSIT needs two structures (the ends of the path): the input gives %d\n", nguess);
    fatal = true;
  } else if (head[0] < 2) {
    std::printf("\n TRANSIT needs at least 2 path points (optimize, points): %d given\n", head[0]);
    fatal = true;
  }
  if (fatal) msg_abort();
  return nguess;
}

// The end structures (first and last input structure) into AB and as the
// path's first and last points; ends the run when they coincide.
void transit_ends(Transit& t, double* AB, int nguess) {
  const int n = t.n, P = t.P;
  store_read("Path.Xguess", 0, AB, 8 * int64_t(n));
  store_read("Path.Xguess", 8 * int64_t(n) * (nguess - 1), AB + n, 8 * int64_t(n));
  if (path_structures_coincide(AB, AB + n, n)) {
    std::printf("\n TRANSIT: the two end structures coincide; there is no path between them\n");
    msg_abort();
  }
  path_store_reserve("Path.X", 8 * int64_t(P) * n);
  path_store_reserve("Path.E", 8 * int64_t(P));
  path_store_reserve("Path.G", 8 * int64_t(P) * n);
  store_write("Path.X", 0, AB, 8 * int64_t(n));
  store_write("Path.X", 8 * int64_t(P - 1) * n, AB + n, 8 * int64_t(n));
}

// The internal coordinates (given, else generated for the two ends), their
// weights, the end values (torsions the short way round) and the points'
// parameters, printed and to the store. delta: scratch of NK.
double* transit_coordinates(Transit& t, const double* AB) {
  const int n = t.n, P = t.P;
  t.NK = store_read_int("Opt.NK");
  const int cap = t.NK >= 1 ? t.NK : 64 * n;
  t.K = mem_alloc_n<InternalCoordinate>(int64_t(cap) + 1);
  if (t.NK < 1)
    t.NK = ic_generate_two(t.K, AB, AB + n, t.mol->Z, t.N, cap);
  else
    store_read("Opt.K", 0, t.K, int64_t(sizeof(InternalCoordinate)) * (t.NK + 1));
  const int NK = t.NK;
  t.K[NK] = InternalCoordinate{0, -1, -1, -1, -1};
  if (store_exists("Opt.K") && store_size("Opt.K") != int64_t(sizeof(InternalCoordinate)) * (NK + 1))
    store_free("Opt.K");
  store_write("Opt.K", 0, t.K, int64_t(sizeof(InternalCoordinate)) * (NK + 1));
  ic_print_list(t.K);
  t.w = mem_alloc_n<double>(NK);
  ic_set_weights(t.K, t.w, 1.0, 0.25, 0.125);
  t.q0 = mem_alloc_n<double>(NK);
  t.q1 = mem_alloc_n<double>(NK);
  double* delta = mem_alloc_n<double>(NK);
  ic_evaluate(t.K, AB, t.q0, nullptr, nullptr);
  ic_evaluate(t.K, AB + n, t.q1, nullptr, nullptr);
  for (int k = 0; k < NK; ++k) delta[k] = t.q1[k] - t.q0[k];
  ic_wrap_torsions(t.K, delta);
  for (int k = 0; k < NK; ++k) t.q1[k] = t.q0[k] + delta[k];
  const IcColumn cols[3] = {{"Mol. 1", t.q0, 1}, {"Mol. 2", t.q1, 1}, {"delta", delta, 1}};
  out_internal_coords(NK, t.K, 3, cols);
  t.S = mem_alloc_n<double>(P);
  for (int i = 0; i < P; ++i) t.S[i] = double(i) / double(P - 1);
  store_write("Path.R0", 0, t.q0, 8 * int64_t(NK));
  store_write("Path.R1", 0, t.q1, 8 * int64_t(NK));
  store_write("Path.S", 0, t.S, 8 * int64_t(P));
  return delta;
}

// The starting Hessian: the model force constants at the first end through
// B^T.
void transit_start_hessian(Transit& t, const double* AB, double* scratch) {
  const int NK = t.NK;
  double* B = mem_alloc_n<double>(int64_t(IC_BROW) * NK);
  double* kf = mem_alloc_n<double>(NK);
  t.Hx = mem_alloc_n<double>(t.nn);
  ic_evaluate(t.K, AB, scratch, B, nullptr);
  ic_model_force_constants(t.K, AB, t.mol->Z, kf);
  vec_set(t.Hx, int(t.nn), 0.0);
  ic_hessian_to_cartesian(t.Hx, B, B, kf, t.K, t.n, NK, 0);
  store_write("Opt.Hx", 0, t.Hx, 8 * t.nn);
}

// Master: settings, ends, coordinates and starting Hessian.
void transit_start(Transit& t, int32_t* head) {
  const int nguess = transit_read_settings(t, head);
  t.P = head[0];
  t.nn = int64_t(t.n) * (t.n + 1) / 2;
  double* AB = mem_alloc_n<double>(2 * int64_t(t.n));
  transit_ends(t, AB, nguess);
  double* delta = transit_coordinates(t, AB);
  if (path_line_is_a_point(delta, t.NK)) {
    path_print_line_is_a_point("TRANSIT");
    msg_abort();
  }
  transit_start_hessian(t, AB, delta);
}

// The work arrays of a point's optimisation.
void transit_allocate(Transit& t) {
  const int n = t.n, NK = t.NK, M = t.M;
  t.X = mem_alloc_n<double>(n);
  for (double** p : {&t.q, &t.a, &t.b, &t.ds, &t.dv}) *p = mem_alloc_n<double>(NK);
  t.B = mem_alloc_n<double>(int64_t(IC_BROW) * NK);
  t.g = mem_alloc_n<double>(n);
  t.V = mem_alloc_n<double>(int64_t(n) * n);
  t.Vt = mem_alloc_n<double>(int64_t(n) * n);
  for (double** p : {&t.cs, &t.cv, &t.gv, &t.csv}) *p = mem_alloc_n<double>(n);
  t.HL = mem_alloc_n<double>(t.nn);
  t.HLv = mem_alloc_n<double>(t.nn);
  t.U = mem_alloc_n<double>(int64_t(n) * n);
  for (double** p : {&t.e, &t.d, &t.dx}) *p = mem_alloc_n<double>(n);
  t.dq = mem_alloc_n<double>(NK);
  t.gq = mem_alloc_n<double>(NK);
  t.gp = mem_alloc_n<double>(n);
  t.Xs = mem_alloc_n<double>(n);
  for (double** p : {&t.qs, &t.qt, &t.dsq}) *p = mem_alloc_n<double>(NK);
  t.tmp = mem_alloc_n<double>(n);
  t.OX = mem_alloc_n<double>((int64_t(M) + 1) * n);
  t.OG = mem_alloc_n<double>((int64_t(M) + 1) * n);
  t.kgrid = mem_alloc_n<int32_t>(int64_t(M) + 1);
  t.converged = mem_alloc_n<int32_t>(t.P);
  for (int i = 0; i < t.P; ++i) t.converged[i] = 1;
  vec_set(t.d, n, 0.0);
}

// The start structure of point pt: an end as it stands, an intermediate
// point placed on the surface of its parameter from its predecessor.
void transit_place_point(Transit& t, const TransitPoint& pt) {
  const int n = t.n, NK = t.NK, i = pt.i;
  if (pt.end) {
    store_read("Path.X", 8 * int64_t(i) * n, t.X, 8 * int64_t(n));
  } else {
    store_read("Path.X", 8 * int64_t(i - 1) * n, t.X, 8 * int64_t(n));
    for (int it = 0; it < 16; ++it) {
      double s = 0.0, h1 = 0.0, h2 = 0.0, h3 = 0.0, x = 0.0;
      transit_displacements(t.q, t.a, t.b, t.X, t.q0, t.q1, t.K, NK, t.B);
      path_transit_parameter(t.a, t.b, &s, t.ds, t.dv, &h1, &h2, &h3, NK);
      const IcColumn cols[6] = {{"R0", t.q0, 1}, {"R", t.q, 1},  {"R1", t.q1, 1},
                                {"P0", t.a, 1},  {"P1", t.b, 1}, {"Pr", t.ds, 1}};
      out_internal_coords(NK, t.K, 6, cols);
      path_transit_quadratic(t.a, t.b, t.ds, &x, NK, pt.si, 1 - pt.si);
      std::printf(" s=%10.6lf, ds=%10.6lf\n", pt.si, x);
      if (std::fabs(x) < t.tol) break;
      vec_axpy(t.q, t.ds, NK, x);
      ic_back_transform(t.X, t.q, t.w, t.K, n, NK, 1);
    }
    store_write("Path.X", 8 * int64_t(i) * n, t.X, 8 * int64_t(n));
  }
  vec_copy(t.mol->xyz, t.X, n);
  mol_record_write("Molecule", t.mol);
  mol_write_input(t.mol, "mol>", 0);
  mol_print_geometry(t.mol->Z, t.mol->xyz, t.N, 1);
}

// Energy and gradient of cycle c, to the path and the history; returns the
// energy.
double transit_cycle_read(Transit& t, const TransitPoint& pt, int c, int exact) {
  const int n = t.n, i = pt.i;
  const double E = store_read_double("Energy");
  store_read("Gradient", 0, t.g, 8 * int64_t(n));
  store_write("Path.E", 8 * int64_t(i), &E, 8);
  store_write("Path.G", 8 * int64_t(i) * n, t.g, 8 * int64_t(n));
  vec_copy(t.OX + int64_t(c) * n, t.X, n);
  vec_copy(t.OG + int64_t(c) * n, t.g, n);
  store_write("Opt.X", 8 * int64_t(c) * n, t.X, 8 * int64_t(n));
  store_write("Opt.G", 8 * int64_t(c) * n, t.g, 8 * int64_t(n));
  if (exact) store_copy("Opt.Hx", "Hessian", 0, 0, 8 * t.nn);
  return E;
}

// The trust radius from the last prediction, and the Hessian updated from
// the history since the last grid change.
void transit_trust_and_update(Transit& t, const TransitPoint& pt, int c, int exact, double E) {
  const int n = t.n;
  double dE = 0.0;
  if (c > 0) {
    dE = E - t.Eprev;
    if (pt.request == 0) {
      if (dE > 0.25 * t.pred) t.R *= 0.5;
      if (dE < 0.95 * t.pred) t.R *= 1.5;
    }
    t.R = std::fmin(std::fmax(t.R, t.trust[1]), t.trust[0]);
  } else {
    t.pred = 0.0;
  }
  std::printf("\n\n Optimization Cycle %2d for Point %2d:\n Energy = %16.8lf, Change = %12.8lf/%12.8lf\n"
              " Trust Radius = %10.8lf\n",
              c, pt.i, E, dE, t.pred, t.R);
  t.Eprev = E;
  t.kgrid[c] = c == 0 ? 0 : t.kgrid[c - 1] + (pt.request != 0 ? 1 : 0);
  int nk = 0;
  for (int j = c; j > 0 && t.kgrid[j - 1] == t.kgrid[c] && nk < 4; --j) ++nk;
  store_write("Opt.kgrid", 0, t.kgrid, 4 * (int64_t(c) + 1));
  store_read("Opt.Hx", 0, t.Hx, 8 * t.nn);
  if (!exact && nk > 0) {
    opt_hessian_update_internal(t.Hx, t.OX + int64_t(c - nk) * n, t.OG + int64_t(c - nk) * n, t.w, t.K, n, t.NK,
                                nk + 1, 0);
    store_write("Opt.Hx", 0, t.Hx, 8 * t.nn);
  }
}

// The constraint and its derivatives at X, the independent directions V
// (the constraint direction last), and the Hessian of the Lagrangian in the
// tangential directions diagonalised: V rotated onto its eigenvectors, e
// the eigenvalues (e[nt] the constraint direction's), gv the gradient in V.
void transit_lagrangian(Transit& t) {
  const int n = t.n, NK = t.NK;
  double s = 0.0, h1 = 0.0, h2 = 0.0, h3 = 0.0;
  transit_displacements(t.q, t.a, t.b, t.X, t.q0, t.q1, t.K, NK, t.B);
  path_transit_parameter(t.a, t.b, &s, t.ds, t.dv, &h1, &h2, &h3, NK);
  double *cs = t.cs, *cv = t.cv, *V = t.V;
  vec_set(cs, n, 0.0);
  vec_set(cv, n, 0.0);
  ic_bmatrix_product(t.K, t.B, cs, t.ds, 1);
  ic_bmatrix_product(t.K, t.B, cv, t.dv, 1);
  int nind = 0;
  ic_constraint_basis(V, t.B, t.w, t.ds, t.K, &nind, n, NK, 1);
  std::printf("  %3d independent variables\n", nind);
  store_write("Opt.Vx", 0, V, 8 * int64_t(n) * nind);
  for (int k = 0; k < nind; ++k) {
    t.csv[k] = vec_dot(V + int64_t(k) * n, cs, n);
    t.gv[k] = vec_dot(V + int64_t(k) * n, t.g, n);
  }
  const double lambda = t.csv[nind - 1] != 0.0 ? -t.gv[nind - 1] / t.csv[nind - 1] : 0.0;
  vec_copy(t.HL, t.Hx, t.nn);
  double* one = mem_alloc_n<double>(NK);
  vec_set(one, NK, lambda * h1);
  ic_hessian_to_cartesian(t.HL, t.B, t.B, one, t.K, n, NK, 0);
  mem_free(one);
  for (int r = 0; r < n; ++r)
    for (int u = 0; u <= r; ++u)
      t.HL[int64_t(r) * (r + 1) / 2 + u] += lambda * (h2 * cs[r] * cs[u] + h3 * (cs[r] * cv[u] + cv[r] * cs[u]));
  for (int k = 0; k < nind; ++k) {
    mat_sym_vec(t.HL, V + int64_t(k) * n, t.tmp, n, n, 0, 1.0, 0.0);
    for (int l = 0; l <= k; ++l) t.HLv[int64_t(k) * (k + 1) / 2 + l] = vec_dot(V + int64_t(l) * n, t.tmp, n);
  }
  const int nt = nind - 1;
  const double eLast = t.HLv[int64_t(nt) * (nt + 1) / 2 + nt];
  eig_sym(t.HLv, t.U, t.e, nt);
  t.e[nt] = eLast;
  for (int k = 0; k < nt; ++k) {
    double* col = t.Vt + int64_t(k) * n;
    vec_set(col, n, 0.0);
    for (int l = 0; l < nt; ++l) vec_axpy(col, V + int64_t(l) * n, n, t.U[int64_t(k) * nt + l]);
  }
  vec_copy(V, t.Vt, nt * n);
  for (int k = 0; k < nind; ++k) t.gv[k] = vec_dot(V + int64_t(k) * n, t.g, n);
  t.nind = nind, t.nt = nt;
}

// The gradient measure: the largest internal gradient of the tangential
// part (gq), printed with the Cartesian one.
double transit_gradient_measure(Transit& t) {
  const int n = t.n, NK = t.NK;
  vec_set(t.gp, n, 0.0);
  for (int k = 0; k < t.nt; ++k) vec_axpy(t.gp, t.V + int64_t(k) * n, n, t.gv[k]);
  vec_set(t.gq, NK, 0.0);
  ic_bmatrix_product(t.K, t.B, t.gp, t.gq, 0);
  vec_mul(t.gq, t.gq, t.w, NK);
  vec_set(t.tmp, n, 0.0);
  ic_bmatrix_product(t.K, t.B, t.tmp, t.gq, 1);
  const double gmax = vec_max_abs(t.gq, NK);
  std::printf(" Gradient     = %9.7lf, %9.7lf (cart)\n", gmax, vec_max_abs(t.tmp, n));
  return gmax;
}

// The tangential Newton step d, shifted into the trust radius (or away
// from negative curvature) by bisection on the shift.
void transit_tangential_step(Transit& t) {
  const int n = t.n, NK = t.NK, nt = t.nt;
  double *d = t.d, *e = t.e, *gv = t.gv;
  vec_set(d, n, 0.0);
  double emin = e[0];
  for (int k = 1; k < nt; ++k) emin = std::fmin(emin, e[k]);
  for (int k = 0; k < nt; ++k) d[k] = e[k] != 0.0 ? -gv[k] / e[k] : 0.0;
  ic_bmatrix_image(t.dq, t.dx, t.V, d, t.B, t.K, n, NK, nt);
  std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", vec_max_abs(t.dq, NK), vec_max_abs(t.dx, n));
  if (nt > 0 && (emin < 0 || vec_max_abs(t.dq, NK) > t.R)) {
    double lo = emin < 0 ? -1.0000001 * emin : 0.0, hi = lo + 1e7, mu = 0.0;
    for (int it = 0; it < 200; ++it) {
      mu = 0.5 * (lo + hi);
      for (int k = 0; k < nt; ++k) d[k] = -gv[k] / (e[k] + mu);
      ic_bmatrix_image(t.dq, t.dx, t.V, d, t.B, t.K, n, NK, nt);
      if (vec_max_abs(t.dq, NK) > t.R)
        lo = mu;
      else
        hi = mu;
      if (hi - lo <= 1e-7 * hi) break;
    }
    std::printf(" Lagrangian = %10.6lf\n", mu);
  }
}

// Back to the surface along the constraint direction (d[nt]), starting
// from the structure that the tangential step reaches; Xs and qs keep the
// cycle's structure.
void transit_back_to_surface(Transit& t, const TransitPoint& pt) {
  const int n = t.n, NK = t.NK, nt = t.nt, nind = t.nind;
  vec_copy(t.Xs, t.X, n);
  vec_copy(t.qs, t.q, NK);
  vec_set(t.dsq, NK, 0.0);
  ic_bmatrix_product(t.K, t.B, t.V + int64_t(nt) * n, t.dsq, 0);
  t.d[nt] = 0.0;
  ic_bmatrix_image(t.dq, t.dx, t.V, t.d, t.B, t.K, n, NK, nind);
  for (int k = 0; k < NK; ++k) t.qt[k] = t.qs[k] + t.dq[k];
  ic_back_transform(t.X, t.qt, t.w, t.K, n, NK, 1);
  double* Btmp = mem_alloc_n<double>(int64_t(IC_BROW) * NK);
  for (int it = 0; it < 16; ++it) {
    double x = 0.0;
    transit_displacements(t.q, t.a, t.b, t.X, t.q0, t.q1, t.K, NK, Btmp);
    path_transit_quadratic(t.a, t.b, t.dsq, &x, NK, pt.si, 1 - pt.si);
    std::printf(" s=%10.6lf, ds=%10.6lf\n", pt.si, x);
    if (std::fabs(x) < t.tol) break;
    t.d[nt] += x;
    ic_bmatrix_image(t.dq, t.dx, t.V, t.d, t.B, t.K, n, NK, nind);
    for (int k = 0; k < NK; ++k) t.qt[k] = t.qs[k] + t.dq[k];
    ic_back_transform(t.X, t.qt, t.w, t.K, n, NK, 1);
  }
  mem_free(Btmp);
}

// The predicted energy change of the whole step, the step's table, and the
// new structure X from Xs.
void transit_take_step(Transit& t) {
  const int n = t.n, NK = t.NK, nind = t.nind;
  const double *gv = t.gv, *e = t.e, *d = t.d;
  t.pred = 0.0;
  for (int k = 0; k < nind; ++k) t.pred += gv[k] * d[k] + 0.5 * e[k] * d[k] * d[k];
  std::printf("    i     g(i)       h(i)       d(i)   \n");
  for (int k = 0; k < nind; ++k) std::printf("%5d %10.6lf %10.6lf %10.6lf \n", k + 1, gv[k], e[k], d[k]);
  ic_bmatrix_image(t.dq, t.dx, t.V, t.d, t.B, t.K, n, NK, nind);
  std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", vec_max_abs(t.dq, NK), vec_max_abs(t.dx, n));
  for (int k = 0; k < NK; ++k) t.qt[k] = t.qs[k] + t.dq[k];
  vec_copy(t.X, t.Xs, n);
  ic_back_transform(t.X, t.qt, t.w, t.K, n, NK, 1);
  double* ch = mem_alloc_n<double>(NK);
  for (int k = 0; k < NK; ++k) ch[k] = t.qt[k] - t.qs[k];
  ic_wrap_torsions(t.K, ch);
  for (int k = 0; k < n; ++k) t.tmp[k] = t.X[k] - t.Xs[k];
  std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", vec_max_abs(ch, NK), vec_max_abs(t.tmp, n));
  const IcColumn cols[4] = {{"Old value", t.qs, 1}, {"Gradient", t.gq, 0}, {"Change", ch, 1}, {"New value", t.qt, 1}};
  out_internal_coords(NK, t.K, 4, cols);
  mem_free(ch);
}

// The convergence test on the gradient measure, the grid request from its
// decade, and the structure printed (the converged one with its energy).
// A point whose cycle limit ends its optimisation keeps the structure of
// its last calculation, so that the path's structure and energy belong
// together; the step just found is not taken.
bool transit_cycle_end(Transit& t, TransitPoint& pt, int c, double E, double gmax) {
  const int n = t.n;
  Molecule* mol = t.mol;
  const bool converged = gmax < t.tol;
  const bool last = !converged && c == t.M - 1;
  if (converged) {
    std::printf(" CONVERGED in %d steps!\n", c);
    vec_copy(t.X, t.Xs, n);
  } else {
    store_write("Path.X", 8 * int64_t(pt.i) * n, last ? t.Xs : t.X, 8 * int64_t(n));
  }
  const int L = int(std::log10(gmax + 1e-10));
  if (c == 0) pt.Lmin = L;
  pt.request = (L < pt.Lmin && t.grid != 0) ? t.grid : 0;
  const double lo = std::fmin(pt.Lmin, L);
  pt.Lmin = L > lo + 1 ? L : lo;
  if (converged) {
    vec_copy(mol->xyz, t.Xs, n);
    mol_write_input(mol, "MOL>", 0);
    std::printf("MOL> Energy = %15.8lf\n", E);
  } else if (last) {
    vec_copy(mol->xyz, t.Xs, n);
  } else {
    vec_copy(mol->xyz, t.X, n);
    mol_record_write("Molecule", mol);
    mol_write_input(mol, "mol>", 0);
  }
  mol_print_geometry(mol->Z, mol->xyz, t.N, 1);
  if (last) {
    std::printf("\n Point %d not converged in %d cycles\n", pt.i, t.M);
    t.converged[pt.i] = 0;
  }
  return converged;
}

// Cycle c of point pt after its calculation (master): an end is only
// computed; an intermediate point takes one constrained step. Returns
// whether the point is done.
bool transit_cycle(Transit& t, TransitPoint& pt, int c, int exact) {
  const double E = transit_cycle_read(t, pt, c, exact);
  bool converged = false;
  if (pt.end) {
    std::printf("\n\n Point %2d:\n Energy = %16.8lf, no optimization\n\n", pt.i, E);
    converged = true;
  } else {
    transit_trust_and_update(t, pt, c, exact, E);
    transit_lagrangian(t);
    const double gmax = transit_gradient_measure(t);
    transit_tangential_step(t);
    transit_back_to_surface(t, pt);
    transit_take_step(t);
    converged = transit_cycle_end(t, pt, c, E, gmax);
  }
  std::fflush(stdout);
  return converged;
}

// Path point i: placed, then optimised on its surface (every process
// calls).
void transit_point(Transit& t, int i, int P, int M) {
  TransitPoint pt;
  pt.i = i;
  pt.end = i == 0 || i == P - 1;
  pt.si = double(i) / double(P - 1);
  pt.request = t.grid;
  if (msg_master) transit_place_point(t, pt);
  int32_t converged = 0;
  msg_op(&converged, 1, MSG_INT, 0, 'b');
  for (int c = 0; c < M && !converged; ++c) {
    int32_t exact = 0;
    if (msg_master) {
      store_write_int("grid_adapt", pt.request);
      exact = store_read_int("Opt.exact");
    }
    msg_op(&exact, 1, MSG_INT, 0, 'b');
    opt_calc_point(exact ? 2 : 1);
    if (msg_master) converged = transit_cycle(t, pt, c, exact);
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }
}

// Master: the path's structures and its energy profile.
void transit_report(Transit& t) {
  const int n = t.n, P = t.P;
  Molecule* mol = t.mol;
  double* E = mem_alloc_n<double>(P);
  std::printf("\n");
  for (int i = 0; i < P; ++i) {
    store_read("Path.X", 8 * int64_t(i) * n, mol->xyz, 8 * int64_t(n));
    mol_write_input(mol, "PATH>", 0);
  }
  int unconverged = 0;
  for (int i = 0; i < P; ++i) {
    store_read("Path.X", 8 * int64_t(i) * n, mol->xyz, 8 * int64_t(n));
    mol_print_geometry(mol->Z, mol->xyz, t.N, 1);
    if (!t.converged[i]) {
      ++unconverged;
      std::printf(" path point %d is not converged: the cycle limit ended its optimisation on its surface; energy and"
                  " structure are those of its last calculation\n",
                  i);
    }
  }
  if (unconverged > 0)
    std::printf("\n %d of the %d path points are not converged (raise steps in the optimize group)\n", unconverged, P);
  if (t.M > 0) {
    store_read("Path.E", 0, E, 8 * int64_t(P));
    path_print_profile(P, t.S, E);
  }
  std::fflush(stdout);
  mem_free(mol);
}

}  // namespace

void path_task_transit() {
  Transit t;
  int32_t head[2] = {0, 0};  // P, M
  if (msg_master) transit_start(t, head);
  msg_op(head, 2, MSG_INT, 0, 'b');
  const int P = head[0], M = head[1];
  t.P = P, t.M = M;
  if (msg_master) transit_allocate(t);
  t.R = t.trust[2];
  for (int i = 0; i < P; ++i) transit_point(t, i, P, M);
  if (msg_master) transit_report(t);
}
