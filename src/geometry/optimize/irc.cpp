// Tasks IRC and IRC4: the intrinsic reaction coordinate in mass-weighted
// Cartesian coordinates. IRC finds each path point by a constrained
// minimisation on a hypersphere whose centre lies one radius down the
// steepest-descent direction of the previous point; IRC4 integrates the
// normalised steepest-descent direction with the classical fourth-order
// Runge-Kutta scheme.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <utility>

#include "geometry/optimize/optimize.hpp"
#include "geometry/optimize/path_common.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

using path_detail::norm;

// Reads a store entry of count doubles, or zeros when the entry is absent.
void read_or_zero(const char* name, double* x, int64_t count) {
  vec_set(x, int(count), 0.0);
  if (store_exists(name)) store_read(name, 0, x, 8 * count);
}

// Writes the Cartesian structure q / sqrt(m) as "Molecule", prints it
// behind "mol>" and as a geometry table.
void put_structure(Molecule* mol, const double* q, const double* rsm, int n) {
  vec_mul(mol->xyz, q, rsm, n);
  mol_record_write("Molecule", mol);
  mol_write_input(mol, "mol>", 0);
  mol_print_geometry(mol->Z, mol->xyz, mol->N, 1);
}

// Gradient from the store, mass-weighted (g / sqrt(m)).
void read_weighted_gradient(double* g, const double* rsm, int n) {
  store_read("Gradient", 0, g, 8 * int64_t(n));
  vec_mul(g, g, rsm, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// IRC
// ---------------------------------------------------------------------------

namespace {

struct IrcPath {
  int n = 0, P = 0;
  double* Q = nullptr;  // (P + 1) n mass-weighted structures
  double* G = nullptr;  // (P + 1) n mass-weighted gradients (G_0: start direction)
  double* s = nullptr;  // P + 1 arc lengths
  double* E = nullptr;  // P + 1 energies
  int32_t* converged = nullptr;  // P + 1: 0 where the point's cycles ended at their limit
};

void irc_print_point(Molecule* mol, const IrcPath& path, const double* rsm, int k) {
  const int n = path.n;
  std::printf("IRC> path point %2d: distance = %12.8lf Energy = %14.8lf\n", k, path.s[k], path.E[k]);
  vec_mul(mol->xyz, path.Q + int64_t(k) * n, rsm, n);
  mol_write_input(mol, "IRC>", 1);
  if (mol->zmat[0] != 0) mol_write_input(mol, "irc>", 0);
}

// The master's state of an IRC path; maxsteps and exact are known to every
// process.
struct Irc {
  Molecule* mol = nullptr;
  IrcPath path;
  int n = 0, N = 0, back = 0, grid = 0, maxsteps = 0, exact = 0;
  int64_t np = 0;
  double tol[2] = {0, 0}, r0 = 0, r1 = 0, Rmax = 0, Rmin = 0, R = 0;
  double *sm = nullptr, *rsm = nullptr, *H = nullptr, *Hp = nullptr, *V = nullptr, *h = nullptr, *C = nullptr,
         *v = nullptr, *d = nullptr, *y = nullptr, *Hd = nullptr, *u = nullptr, *Hu = nullptr, *gt = nullptr,
         *x = nullptr, *Gt = nullptr;
  bool provided_gradient = true;
};

// The constrained optimisation of one path point k on the sphere of radius
// r about C (master).
struct IrcPoint {
  int k = 0;
  double r = 0.0;
  double *Qk = nullptr, *Gk = nullptr;
  double Eprev = 0.0, angle = 0.0, gr = 0.0;
  bool gridfinal = false, converged = false;
  int request = 0;
};

// Settings from the store: head gets the point limit, the cycle limit and
// whether the Hessian is computed at each point.
void irc_read_settings(Irc& s, int32_t* head) {
  s.mol = mol_record_read(0, "Molecule");
  path_refuse_massless_atoms(s.mol, "IRC");
  s.N = s.mol->N, s.n = 3 * s.N, s.np = int64_t(s.n) * (s.n + 1) / 2;
  head[0] = store_read_int("Opt.points");
  head[1] = store_read_int("Opt.MaxSteps");
  head[2] = store_read_int("Opt.exact");
  s.back = store_read_int("Opt.back");
  s.grid = store_read_int("grid");
  store_read("Opt.tolerance", 0, s.tol, 16);
  double rad[2], trust[2];
  store_read("Opt.radius", 0, rad, 16);
  store_read("Opt.trust", 0, trust, 16);
  s.r0 = rad[0], s.r1 = rad[1];
  s.Rmax = std::fmin(trust[0], s.r0 / 2);
  s.Rmin = std::fmin(trust[1], s.Rmax / 32);
  s.R = s.Rmax / 4;
  if (head[0] < 0) head[0] = 0;
}

// The path arrays, the work vectors and the mass weights; Q_0 is the start
// structure.
void irc_allocate(Irc& s, int P) {
  const int n = s.n;
  s.path.n = n, s.path.P = P;
  const int64_t rows = int64_t(P) + 1;
  s.path.Q = mem_alloc_n<double>(rows * n);
  s.path.G = mem_alloc_n<double>(rows * n);
  s.path.s = mem_alloc_n<double>(rows);
  s.path.E = mem_alloc_n<double>(rows);
  s.path.converged = mem_alloc_n<int32_t>(rows);
  for (int64_t k = 0; k < rows; ++k) s.path.converged[k] = 1;
  s.sm = mem_alloc_n<double>(n);
  s.rsm = mem_alloc_n<double>(n);
  s.H = mem_alloc_n<double>(s.np);
  s.Hp = mem_alloc_n<double>(s.np);
  s.V = mem_alloc_n<double>(int64_t(n) * n);
  for (double** w : {&s.h, &s.C, &s.v, &s.d, &s.y, &s.Hd, &s.u, &s.Hu, &s.gt, &s.x, &s.Gt})
    *w = mem_alloc_n<double>(n);
  for (int a = 0; a < s.N; ++a)
    for (int t = 0; t < 3; ++t) {
      s.sm[3 * a + t] = std::sqrt(s.mol->mass[a]);
      s.rsm[3 * a + t] = 1.0 / s.sm[3 * a + t];
    }
  vec_mul(s.path.Q, s.mol->xyz, s.sm, n);
}

// The start direction G_0: from a saddle point the mode of the lowest
// eigenvalue of the provided Hessian (ends the run when that is not
// negative), else the provided gradient with the model Hessian.
void irc_start_direction(Irc& s) {
  const int n = s.n;
  if (store_read_int("Opt.saddle")) {
    read_or_zero("Hessian", s.H, s.np);
    const bool provided = vec_max_abs(s.H, static_cast<int>(s.np)) > 0.0;
    store_write("Opt.Hx", 0, s.H, 8 * s.np);
    mat_sym_scale_dd(s.H, s.rsm, n);
    eig_sym(s.H, s.V, s.h, n);
    if (!(s.h[0] < -1e-6)) {
      std::printf(" lowest eigenvalue = %8.1e: is it a saddle point?\n", s.h[0]);
      if (!provided)
        opt_print_hessian_needed(", or saddle=0 in $optimize to start down the gradient");
      else
        std::printf(" IRC: the provided Hessian (H= of $energy) has no negative mass-weighted eigenvalue, so the start"
                    " structure is no saddle point and has no mode to descend along: give a saddle point with its"
                    " Hessian, or saddle=0 in $optimize to start down the gradient\n");
      msg_abort();
    }
    vec_copy(s.path.G, s.V, n);
    if (s.back) vec_scale(s.path.G, n, -1.0);
    std::printf(" frequency = %7.2lf%c cm^-1:\n", std::sqrt(std::fabs(s.h[0] / kAmuElectronMasses)) * kHartreeInvCm,
                'i');
  } else {
    read_or_zero("Gradient", s.path.G, n);
    vec_mul(s.path.G, s.path.G, s.rsm, n);
    // Without a provided gradient the one computed at the start serves.
    s.provided_gradient = vec_max_abs(s.path.G, n) > 0.0;
    hess_model_cartesian(s.H, s.mol->xyz, s.mol->Z, s.N);
    store_write("Opt.Hx", 0, s.H, 8 * s.np);
  }
  s.path.s[0] = 0.0;
  vec_set(s.y, n, 0.0);
  std::printf(" mode components:\n");
  for (int a = 0; a < s.N; ++a)
    std::printf(" %10.6lf %10.6lf %10.6lf\n", s.path.G[3 * a], s.path.G[3 * a + 1], s.path.G[3 * a + 2]);
}

// Master: banner, settings, memory and start direction.
void irc_start(Irc& s, int32_t* head) {
  std::printf("\n -----------------------------\n Intrinsic Reaction Coordinate\n -----------------------------\n");
  irc_read_settings(s, head);
  irc_allocate(s, head[0]);
  irc_start_direction(s);
}

// Point 0: one calculation (every process calls). Returns 1 when the path
// ends there (no descent direction).
int32_t irc_first_point(Irc& s) {
  const int n = s.n;
  int32_t fin = 0;
  if (msg_master) {
    std::printf("\n Single Point Calculation:\n");
    put_structure(s.mol, s.path.Q, s.rsm, n);
    store_write_int("grid_adapt", s.grid);
  }
  opt_calc_point(s.exact ? 2 : 1);
  if (msg_master) {
    s.path.E[0] = store_read_double("Energy");
    read_weighted_gradient(s.Gt, s.rsm, n);
    if (!s.provided_gradient) vec_copy(s.path.G, s.Gt, n);
    // The first update pairs the gradient of point 1 with this one.
    vec_copy(s.y, s.Gt, n);
    vec_scale(s.y, n, -1.0);
    if (!(norm(s.path.G, n) > 0.0)) {
      std::printf("\n The gradient is zero at the start: no descent direction, the path ends.\n");
      fin = 1;
    }
    irc_print_point(s.mol, s.path, s.rsm, 0);
  }
  return fin;
}

// The sphere of point k: centre C one radius down the descent direction v
// from point k - 1, the first guess one radius further (the step d from
// point k - 1 to it).
void irc_point_begin(Irc& s, IrcPoint& pt, int k) {
  const int n = s.n;
  pt.k = k;
  pt.r = k <= 1 ? s.r1 : s.r0;
  pt.Qk = s.path.Q + int64_t(k) * n;
  pt.Gk = s.path.G + int64_t(k) * n;
  std::printf("\n Constrained Optimization for Path Point %2d:\n  radius=%10.8lf\n\n", k, pt.r);
  const double* Gp = s.path.G + int64_t(k - 1) * n;
  vec_copy(s.v, Gp, n);
  vec_scale(s.v, n, -pt.r / norm(Gp, n));
  vec_copy(s.C, s.path.Q + int64_t(k - 1) * n, n);
  vec_axpy(s.C, s.v, n, 1.0);
  vec_copy(pt.Qk, s.C, n);
  vec_axpy(pt.Qk, s.v, n, 1.0);
  vec_copy(s.d, s.v, n);
  vec_scale(s.d, n, 2.0);
  pt.Eprev = s.path.E[k - 1];
}

// Writes the structure of cycle c and asks for a grid adaptation once the
// steps have become small.
void irc_cycle_structure(Irc& s, IrcPoint& pt, int c) {
  put_structure(s.mol, pt.Qk, s.rsm, s.n);
  if (c == 0) {
    pt.request = 0;
    pt.gridfinal = s.grid == 0;
  } else if (!pt.gridfinal && vec_max_abs(s.d, s.n) < 10 * s.tol[1]) {
    std::printf("\n resetting the grid\n");
    pt.gridfinal = true;
    pt.request = s.grid;
  } else {
    pt.request = 0;
  }
  store_write_int("grid_adapt", pt.request);
}

// Energy, mass-weighted gradient and Hessian of the cycle's structure.
void irc_cycle_read(Irc& s, IrcPoint& pt, int c) {
  const double E = store_read_double("Energy");
  s.path.E[pt.k] = E;
  read_weighted_gradient(pt.Gk, s.rsm, s.n);
  if (s.exact)
    store_read("Hessian", 0, s.H, 8 * s.np);
  else
    store_read("Opt.Hx", 0, s.H, 8 * s.np);
  mat_sym_scale_dd(s.H, s.rsm, s.n);
  std::printf("\n Optimization Cycle %2d:\n Energy = %14.8lf, change = %11.8lf\n", c, E, E - pt.Eprev);
  pt.Eprev = E;
}

// The BFGS update of the carried Hessian from the last step and the trust
// radius from how well the Hessian predicted the gradient change.
void irc_cycle_update(Irc& s, const IrcPoint& pt, int c) {
  const int n = s.n;
  // Secant pair of the last step: y = g_new - g_old.
  vec_axpy(s.y, pt.Gk, n, 1.0);
  mat_sym_vec(s.H, s.d, s.Hd, n, n, 0, 1.0, 0.0);
  if (!s.exact && (c == 0 || pt.request == 0)) {
    std::printf(" update H\n");
    const double dy = vec_dot(s.d, s.y, n), dHd = vec_dot(s.d, s.Hd, n);
    const double dd = vec_dot(s.d, s.d, n), yy = vec_dot(s.y, s.y, n), HH = vec_dot(s.Hd, s.Hd, n);
    // A vanishing denominator leaves the Hessian as it stands.
    if (!(std::fabs(dy) > 1e-12 * std::sqrt(dd * yy)) || !(std::fabs(dHd) > 1e-12 * std::sqrt(dd * HH))) {
      std::printf(" update skipped\n");
    } else {
      la_bfgs_update(s.H, s.d, s.y, n, 0);
    }
    vec_copy(s.Hp, s.H, s.np);
    mat_sym_scale_dd(s.Hp, s.sm, n);
    store_write("Opt.Hx", 0, s.Hp, 8 * s.np);
  }
  const double HdHd = vec_dot(s.Hd, s.Hd, n);
  const double rho = HdHd > 0 ? vec_dot(s.y, s.Hd, n) / HdHd : 1.0;
  if (std::fabs(rho - 1) < 0.15) s.R *= 2;
  if (std::fabs(rho - 1) > 0.3) s.R *= 0.5;
  s.R = std::fmin(std::fmax(s.R, s.Rmin), s.Rmax);
  std::printf(" trust test = %8.5lf, trust radius = %7.5lf\n", rho, s.R);
  vec_copy(s.y, pt.Gk, n);
  vec_scale(s.y, n, -1.0);
}

// Position on the sphere (unit radial vector u) and the arc from the
// previous point; returns the distance from the centre.
double irc_cycle_arc(Irc& s, IrcPoint& pt) {
  const int n = s.n;
  for (int i = 0; i < n; ++i) s.u[i] = pt.Qk[i] - s.C[i];
  const double rhoc = norm(s.u, n);
  vec_scale(s.u, n, 1.0 / rhoc);
  pt.angle = std::acos(std::fmin(1.0, vec_dot(s.u, s.v, n) / norm(s.v, n)));
  const double r = pt.r, angle = pt.angle;
  const double arc = angle <= 1e-6 ? 2 * r : angle * r * std::cos(angle / 2) / std::sin(angle / 2);
  s.path.s[pt.k] = s.path.s[pt.k - 1] + (s.back ? -arc : arc);
  std::printf(" angle = %9.4lf (deg), arc length = %8.6lf\n", angle * 180.0 / std::numbers::pi, arc);
  return rhoc;
}

// Step on the sphere into d: the radial direction is split off the Hessian
// (shifted up by 100 to find it again), the tangential step is a
// trust-region step with the sphere multiplier added. The radial gradient
// goes to pt.gr, the tangential gradient to Gt.
void irc_cycle_step(Irc& s, IrcPoint& pt, double rhoc) {
  const int n = s.n;
  double *V = s.V, *h = s.h, *u = s.u, *Hu = s.Hu, *Hp = s.Hp, *gt = s.gt, *x = s.x;
  mat_sym_vec(s.H, u, Hu, n, n, 0, 1.0, 0.0);
  const double uHu = vec_dot(u, Hu, n);
  // H - (Hu) u^T - u (Hu)^T + (2 uHu + 100) u u^T: u becomes an
  // eigenvector with eigenvalue uHu + 100, the rest is H projected
  // onto the complement of u.
  vec_copy(Hp, s.H, s.np);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      Hp[int64_t(i) * (i + 1) / 2 + j] += -Hu[i] * u[j] - u[i] * Hu[j] + (2 * uHu + 100.0) * u[i] * u[j];
  eig_sym(Hp, V, h, n);
  int ir = 0;
  double best = -1.0;
  for (int i = 0; i < n; ++i) {
    const double o = std::fabs(vec_dot(V + int64_t(i) * n, u, n));
    if (o > best) best = o, ir = i;
  }
  if (ir != n - 1) {
    vec_swap(V + int64_t(ir) * n, V + int64_t(n - 1) * n, n);
    std::swap(h[ir], h[n - 1]);
  }
  h[n - 1] -= 100.0;
  double* vr = V + int64_t(n - 1) * n;
  if (vec_dot(vr, u, n) < 0) vec_scale(vr, n, -1.0);
  for (int i = 0; i < n; ++i) gt[i] = vec_dot(V + int64_t(i) * n, pt.Gk, n);
  pt.gr = gt[n - 1];
  gt[n - 1] = 0.0;
  vec_set(s.Gt, n, 0.0);
  for (int i = 0; i < n - 1; ++i) vec_axpy(s.Gt, V + int64_t(i) * n, n, gt[i]);
  const double lambda = -pt.gr / rhoc;
  for (int i = 0; i < n - 1; ++i) h[i] += lambda;
  vec_set(x, n, 0.0);
  la_trust_region_step(x, gt, h, nullptr, nullptr, n - 1, s.R);
  // The tangential step stays inside the sphere.
  const double xt = norm(x, n - 1);
  if (xt > 0.9 * rhoc) vec_scale(x, n - 1, 0.9 * rhoc / xt);
  const double xx = vec_dot(x, x, n - 1);
  x[n - 1] = std::sqrt(std::fmax(0.0, rhoc * rhoc - xx)) - rhoc;
  vec_set(s.d, n, 0.0);
  for (int i = 0; i < n; ++i) vec_axpy(s.d, V + int64_t(i) * n, n, x[i]);
  for (int i = 0; i < n; ++i) std::printf(" %3d g=%10.7lf h=%10.7lf d=%10.7lf\n", i, gt[i], h[i], x[i]);
}

// Convergence of cycle c and the end tests: flags[0] ends the point's
// cycles, flags[1] stops the path near a stationary point. An unconverged
// cycle takes the step, except the one that stops the path: its point is
// listed with the structure its energy and distance were computed at.
void irc_cycle_test(Irc& s, IrcPoint& pt, int c, int32_t* flags) {
  const int n = s.n;
  const double gg = vec_dot(s.Gt, s.Gt, n), dd = vec_dot(s.d, s.d, n);
  const bool gconv = gg < s.tol[0] * s.tol[0], dconv = dd < s.tol[1] * s.tol[1];
  const bool converged = gconv && dconv && pt.gridfinal;
  std::printf(" gradient = %10.8lf%s displacement = %10.8lf%s\n", std::sqrt(gg),
              gconv ? " (converged)" : "            ", std::sqrt(dd), dconv ? " (converged)" : "            ");
  if (converged) std::printf("\n OPTIMIZATION CONVERGED!\n");
  pt.converged = converged;
  const bool last = c == s.maxsteps - 1;
  flags[0] = converged || last;
  flags[1] = (pt.gr > 0 && pt.angle > 0.7853981633974483) || pt.angle >= 1.5707963267948966;
  if (flags[1]) std::printf("\n Vicinity of a Stationary Point --- STOP.\n");
  if (!converged && !last && !flags[1]) vec_axpy(pt.Qk, s.d, n, 1.0);
  if (!converged && last && !flags[1])
    std::printf("\n path point %d not converged in %d cycles\n", pt.k, s.maxsteps);
  std::fflush(stdout);
}

// One cycle of point pt after its calculation (master).
void irc_cycle(Irc& s, IrcPoint& pt, int c, int32_t* flags) {
  irc_cycle_read(s, pt, c);
  irc_cycle_update(s, pt, c);
  const double rhoc = irc_cycle_arc(s, pt);
  irc_cycle_step(s, pt, rhoc);
  irc_cycle_test(s, pt, c, flags);
}

// Path point k by constrained optimisation on its sphere (every process
// calls). Returns 0 to go on, 1 when the path stops before this point
// (which is left out), 2 when it ends at this point.
int32_t irc_point(Irc& s, int k) {
  IrcPoint pt;
  if (msg_master) irc_point_begin(s, pt, k);
  int32_t flags[2] = {0, 0};  // end of the point's cycles, stop of the path
  for (int c = 0; c < s.maxsteps; ++c) {
    if (msg_master) irc_cycle_structure(s, pt, c);
    opt_calc_point(s.exact ? 2 : 1);
    if (msg_master) irc_cycle(s, pt, c, flags);
    bcast_int(flags, 2);
    if (flags[0] || flags[1]) break;
  }
  int32_t state = flags[1] ? 1 : 0;
  if (msg_master) {
    s.path.converged[k] = pt.converged ? 1 : 0;
    irc_print_point(s.mol, s.path, s.rsm, k);
    if (state == 0 && !(norm(pt.Gk, s.n) > 0.0)) {
      std::printf("\n The gradient is zero: a stationary point is reached, the path ends.\n");
      state = 2;
    }
  }
  bcast_int(&state, 1);
  return state;
}

// Master: the path's points 0 .. P in the order of the reaction and its
// profile.
void irc_report(Irc& s, int P, bool stopped) {
  if (!stopped) std::printf("\n Point limit of %d reached: the path has not reached a stationary point.\n", P);
  std::printf("\n\n REACTION PATH:\n");
  int unconverged = 0;
  for (int i = 0; i <= P; ++i) {
    const int k = s.back ? P - i : i;
    irc_print_point(s.mol, s.path, s.rsm, k);
    if (!s.path.converged[k]) {
      ++unconverged;
      std::printf(" path point %d is not converged: the cycle limit ended its optimisation on the sphere; energy and"
                  " structure are those of its last computed cycle\n",
                  k);
    }
  }
  path_print_profile(P + 1, s.path.s, s.path.E);
  if (unconverged > 0)
    std::printf("\n %d of the %d path points are not converged (raise steps in the optimize group)\n", unconverged, P);
  mem_free(s.mol);
}

}  // namespace

void irc_task() {
  Irc s;
  int32_t head[3] = {0, 0, 0};  // P, MaxSteps, exact
  if (msg_master) irc_start(s, head);
  bcast_int(head, 3);
  const int P = head[0];
  s.maxsteps = head[1], s.exact = head[2];
  int32_t fin = irc_first_point(s);  // 1: the path ends at the start
  bcast_int(&fin, 1);
  int last = 0;  // last point of the final table
  bool stopped = fin != 0;
  for (int k = 1; k <= P && !stopped; ++k) {
    const int32_t state = irc_point(s, k);
    last = state == 1 ? k - 1 : k;
    stopped = state != 0;
  }
  if (msg_master) irc_report(s, last, stopped);
}

// ---------------------------------------------------------------------------
// IRC4
// ---------------------------------------------------------------------------
//
// The classical Runge-Kutta scheme on the normalised gradient is stable only
// for steps h below about 2.8 |g| / e_max (e_max the largest curvature of the
// mass-weighted surface). At both ends of a path |g| goes to zero, and with
// stiff bonds the bound lies far below a useful step in between as well: the
// intermediate directions turn into the stiff modes and the energy rises. A
// step is therefore made by the scheme only where the bound allows the whole
// step; elsewhere it follows, for the same arc length, the steepest-descent
// path of the local quadratic model (the start Hessian updated from the
// gradients of the path), which turns into the Newton step to the model's
// stationary point when that is nearer than one step. A step that does not
// move the energy the way of the path is made again with half the length.
// The path ends at a stationary point (gradient and last step within the
// optimiser's tolerances), at its step limit, or with a message when the
// step length falls below 1/1024 of its first value.

namespace {

enum Irc4Kind : int32_t { kIrc4Start = 0, kIrc4RungeKutta = 1, kIrc4Quadratic = 2 };
enum Irc4End : int32_t { kIrc4Going = 0, kIrc4Stationary = 1, kIrc4Limit = 2, kIrc4Stuck = 3, kIrc4Flat = 4 };

// RK4 is taken while h e_max <= kIrc4Stable |g| (the real stability bound
// of the scheme is 2.785).
constexpr double kIrc4Stable = 2.5;
// Modes with an eigenvalue below this modulus are the projected rigid
// motions.
constexpr double kIrc4Rigid = 1e-10;

// The master's state of a path.
struct Irc4 {
  Molecule* mol = nullptr;
  int n = 0, N = 0, P = 0;
  double sigma = -1.0, kappa = 0.0, h = 0.0, hmax = 0.0, tol[2] = {0.0, 0.0}, E = 0.0, gnorm = 0.0;
  double *Q = nullptr, *T = nullptr, *sm = nullptr, *rsm = nullptr, *K = nullptr, *g = nullptr, *w = nullptr,
         *q = nullptr, *Hx = nullptr, *Hq = nullptr, *V = nullptr, *e = nullptr, *gt = nullptr, *gprev = nullptr,
         *d = nullptr;
};

// The mass-weighted Hessian model at the Cartesian structure x: the carried
// Cartesian Hessian with the rigid motions of x projected out, mass-weighted
// and diagonalised into s.V, s.e (ascending). Returns the largest modulus of
// an eigenvalue that is not a rigid motion.
double irc4_model(Irc4& s, const double* x) {
  const int n = s.n;
  vec_copy(s.Hq, s.Hx, n * (n + 1) / 2);
  path_project_rigid_hessian(s.Hq, x, n);
  mat_sym_scale_dd(s.Hq, s.rsm, n);
  eig_sym(s.Hq, s.V, s.e, n);
  double emax = 0.0;
  for (int j = 0; j < n; ++j) emax = std::fmax(emax, std::fabs(s.e[j]));
  return emax;
}

// Powell's symmetric update of the carried Hessian, in mass-weighted
// coordinates, from the step s.d and the gradient change y (both
// mass-weighted); it needs no positive curvature, which the path near a
// saddle does not have.
void irc4_update(Irc4& s, const double* y) {
  const int n = s.n;
  if (!(vec_dot(s.d, s.d, n) > 1e-24)) return;
  vec_copy(s.Hq, s.Hx, n * (n + 1) / 2);
  mat_sym_scale_dd(s.Hq, s.rsm, n);
  la_bfgs_update(s.Hq, s.d, y, n, 1);
  mat_sym_scale_dd(s.Hq, s.sm, n);
  vec_copy(s.Hx, s.Hq, n * (n + 1) / 2);
}

// Arc length from 0 to t of the model path, whose velocity has the
// components gt_j exp(sigma e_j tau) (Simpson's rule on m intervals).
double irc4_arc(const Irc4& s, double t0, double t1, int m) {
  auto speed = [&](double tau) {
    double v = 0.0;
    for (int j = 0; j < s.n; ++j) {
      const double c = s.gt[j] * std::exp(s.sigma * s.e[j] * tau);
      v += c * c;
    }
    return std::sqrt(v);
  };
  const double dt = (t1 - t0) / m;
  double a = speed(t0) + speed(t1);
  for (int k = 1; k < m; ++k) a += (k % 2 ? 4.0 : 2.0) * speed(t0 + k * dt);
  return a * dt / 3.0;
}

// The step dq along the steepest-descent (sigma -1) or ascent path of the
// quadratic model at the current point for the arc length s.h:
// dq_j = gt_j (exp(sigma e_j t) - 1) / e_j in the eigenbasis of s.irc4_model.
// Returns t, or -1 when the model's stationary point is reached within the
// arc (the Newton step -gt_j / e_j).
double irc4_quadratic_step(Irc4& s, double* dq) {
  const int n = s.n;
  bool bounded = true;  // the model path has a finite length
  for (int j = 0; j < n; ++j) {
    s.gt[j] = std::fabs(s.e[j]) < kIrc4Rigid ? 0.0 : vec_dot(s.V + int64_t(j) * n, s.g, n);
    if (s.gt[j] != 0.0 && !(s.sigma * s.e[j] < 0)) bounded = false;
  }
  // Intervals of growing length until the arc passes h, then bisection
  // within the last one.
  double t = 0.0, arc = 0.0, dt = s.h / (8 * s.gnorm);
  bool newton = false;
  for (int k = 0;; ++k) {
    const double a = irc4_arc(s, t, t + dt, 8);
    if (arc + a >= s.h) {
      double lo = t, hi = t + dt;
      for (int it = 0; it < 60; ++it) {
        const double mid = 0.5 * (lo + hi);
        (arc + irc4_arc(s, t, mid, 8) < s.h ? lo : hi) = mid;
      }
      t = 0.5 * (lo + hi);
      break;
    }
    arc += a, t += dt, dt *= 1.25;
    // The remaining arc of a bounded path is below 1e-12 of the step.
    if (bounded && (a < 1e-12 * s.h || k > 400)) {
      newton = true;
      break;
    }
  }
  vec_set(dq, n, 0.0);
  for (int j = 0; j < n; ++j) {
    if (s.gt[j] == 0.0) continue;
    const double x = s.sigma * s.e[j] * t;
    const double c = newton ? -s.gt[j] / s.e[j]
                            : std::fabs(x) < 1e-8 ? s.sigma * s.gt[j] * t : s.gt[j] * std::expm1(x) / s.e[j];
    vec_axpy(dq, s.V + int64_t(j) * n, n, c);
  }
  return newton ? -1.0 : t;
}

// Settings, memory, and the start direction: a normal mode of the provided
// Hessian with the rigid motions projected out. Master only.
void irc4_start(Irc4& s) {
  s.mol = mol_record_read(0, "Molecule");
  path_refuse_massless_atoms(s.mol, "IRC4");
  const int N = s.mol->N, n = 3 * N;
  const int64_t np = int64_t(n) * (n + 1) / 2;
  s.N = N, s.n = n;
  s.P = store_read_int("Opt.points");
  if (s.P < 0) s.P = 0;
  const int back = store_read_int("Opt.back");
  int follow = store_read_int("Opt.follow");
  double rad[2];
  store_read("Opt.radius", 0, rad, 16);
  store_read("Opt.tolerance", 0, s.tol, 16);
  // The first step, a straight line along the mode, is right to first
  // order only: it is 1/8 of the step length, which then doubles back.
  s.hmax = 2 * rad[0];
  s.h = s.hmax / 8;
  s.Q = mem_alloc_n<double>((int64_t(s.P) + 2) * n);
  for (double** v : {&s.T, &s.sm, &s.rsm, &s.g, &s.w, &s.q, &s.e, &s.gt, &s.gprev, &s.d}) *v = mem_alloc_n<double>(n);
  s.K = mem_alloc_n<double>(4 * int64_t(n));
  s.Hx = mem_alloc_n<double>(np);
  s.Hq = mem_alloc_n<double>(np);
  s.V = mem_alloc_n<double>(int64_t(n) * n);
  for (int a = 0; a < N; ++a)
    for (int t = 0; t < 3; ++t) {
      s.sm[3 * a + t] = std::sqrt(s.mol->mass[a]);
      s.rsm[3 * a + t] = 1.0 / s.sm[3 * a + t];
    }
  vec_mul(s.Q, s.mol->xyz, s.sm, n);
  read_or_zero("Hessian", s.Hx, np);
  // Without one every mode is a rigid motion's stand-in (eigenvalue 1000)
  // and the path would leave along an arbitrary Cartesian axis.
  if (!(vec_max_abs(s.Hx, static_cast<int>(np)) > 0.0)) {
    std::printf(" IRC4:");
    opt_print_hessian_needed("");
    msg_abort();
  }
  irc4_model(s, s.mol->xyz);
  path_lift_zero_modes(s.V, s.e, n);
  opt_print_named("h", s.e, 1, n);
  opt_print_named("V", s.V, n, n);
  std::printf("h=%12.8lf\n", s.e[0]);
  if (follow < 0) follow = 0;
  if (follow >= n) {
    std::printf(" optimize: follow = %d, but there are only %d modes (1..%d)\n", follow + 1, n, n);
    msg_abort();
  }
  vec_copy(s.T, s.V + int64_t(follow) * n, n);
  s.sigma = s.e[follow] < 0 ? -1.0 : 1.0;
  s.kappa = s.e[follow];
  if (back) vec_scale(s.T, n, -1.0);
}

// After the calculation at a new path point (the step s.d from the previous
// one, whose energy and mass-weighted gradient are Eprev and s.gprev):
// updates the Hessian and tells whether the energy moved the way of the
// path; a step against it is undone and halved (s.h).
bool irc4_accept(Irc4& s, double* Qi, double E, double Eprev) {
  const int n = s.n;
  for (int j = 0; j < n; ++j) s.w[j] = s.g[j] - s.gprev[j];
  irc4_update(s, s.w);
  const bool ok = s.sigma * (E - Eprev) > 0;
  std::printf(" point: E = %16.10lf, change = %12.4e, |g| = %12.4e%s\n", E, E - Eprev, s.gnorm,
              ok ? "" : "  rejected: the energy moved against the path");
  if (ok) return true;
  vec_axpy(Qi, s.d, n, -1.0);
  vec_copy(s.g, s.gprev, n);
  s.gnorm = norm(s.g, n);
  s.h *= 0.5;
  return false;
}

// The stationary-point test at an accepted point reached by the step s.d:
// largest Cartesian gradient component and step component within the
// tolerances.
bool irc4_converged(const Irc4& s) {
  double gmax = 0.0, dmax = 0.0;
  for (int j = 0; j < s.n; ++j) {
    gmax = std::fmax(gmax, std::fabs(s.g[j] * s.sm[j]));
    dmax = std::fmax(dmax, std::fabs(s.d[j] * s.rsm[j]));
  }
  return gmax < s.tol[0] && dmax < s.tol[1];
}

// The kind of the next step from Q_i (i >= 1): the Runge-Kutta scheme when
// its stability bound allows the whole step and the curvature does not put
// a stationary point within it, else the quadratic model.
int32_t irc4_choose(Irc4& s, const double* Qi) {
  const int n = s.n;
  vec_mul(s.mol->xyz, Qi, s.rsm, n);
  const double emax = irc4_model(s, s.mol->xyz);
  const double d0 = s.gnorm / s.kappa;
  std::printf("d0=%12.8lf\n", d0);
  const bool near = s.sigma * d0 < 0 && std::fabs(d0) < s.h;
  return !near && s.h * emax <= kIrc4Stable * s.gnorm ? kIrc4RungeKutta : kIrc4Quadratic;
}

void irc4_print_end(const Irc4& s, int32_t end, int steps) {
  switch (end) {
    case kIrc4Stationary:
      std::printf("\n The path has reached a stationary point after %d steps: largest gradient component and last "
                  "step within the tolerances %.2e and %.2e.\n",
                  steps, s.tol[0], s.tol[1]);
      break;
    case kIrc4Limit:
      std::printf("\n Step limit of %d reached: the path has not reached a stationary point.\n", s.P);
      break;
    case kIrc4Stuck:
      std::printf("\n The path ends after %d steps: the energy does not move the way of the path even with a step "
                  "of %.3e, 1/1024 of the first.\n",
                  steps, s.h);
      break;
    case kIrc4Flat:
      std::printf("\n The gradient is zero: a stationary point is reached, the path ends.\n");
      break;
    default:
      break;
  }
}

// One calculation at the mass-weighted structure at (master; every process
// calls): the mass-weighted gradient into s.g, its norm into s.gnorm; returns
// the energy. A path point (adapt 1) is printed and gets a grid adaptation.
double irc4_calc(Irc4& s, const double* at, int adapt) {
  double E = 0.0;
  if (msg_master) {
    vec_mul(s.mol->xyz, at, s.rsm, s.n);
    mol_record_write("Molecule", s.mol);
    if (adapt) {
      mol_write_input(s.mol, "mol>", 0);
      mol_print_geometry(s.mol->Z, s.mol->xyz, s.N, 1);
    }
    store_write_int("grid_adapt", adapt);
  }
  opt_calc_point(1);
  if (msg_master) {
    read_weighted_gradient(s.g, s.rsm, s.n);
    s.gnorm = norm(s.g, s.n);
    E = store_read_double("Energy");
  }
  return E;
}

// k := sigma g / |g|; a zero gradient keeps the direction prev.
void irc4_direction(const Irc4& s, double* k, const double* prev) {
  if (s.gnorm > 0.0) {
    vec_copy(k, s.g, s.n);
    vec_scale(k, s.n, s.sigma / s.gnorm);
  } else {
    vec_copy(k, prev, s.n);
  }
}

// Step i from Q_i by the classical Runge-Kutta scheme (three calculations
// beyond the one at Q_i, whose gradient is s.g): the step into s.d, the
// curvature along k1 into s.kappa (every process calls).
void irc4_runge_kutta(Irc4& s, const double* Qi, int i) {
  const int n = s.n;
  double *k1 = s.K, *k2 = s.K + n, *k3 = s.K + 2 * int64_t(n), *k4 = s.K + 3 * int64_t(n);
  if (msg_master) {
    std::printf("\n step %d: Runge-Kutta, h = %10.6lf\n", i, s.h);
    irc4_direction(s, k1, k1);
    vec_copy(s.q, Qi, n);
    vec_axpy(s.q, k1, n, s.h / 2);
  }
  irc4_calc(s, s.q, 0);
  if (msg_master) {
    // Curvature along the step from the gradient change over half a step.
    for (int j = 0; j < n; ++j) s.w[j] = (s.g[j] - s.gprev[j]) * 2 / s.h;
    s.kappa = vec_dot(s.w, k1, n);
    std::printf("h=%12.8lf\n", s.kappa);
    mat_print(s.w, n, 1);
    irc4_direction(s, k2, k1);
    vec_copy(s.q, Qi, n);
    vec_axpy(s.q, k2, n, s.h / 2);
  }
  irc4_calc(s, s.q, 0);
  if (msg_master) {
    irc4_direction(s, k3, k2);
    vec_copy(s.q, Qi, n);
    vec_axpy(s.q, k3, n, s.h);
  }
  irc4_calc(s, s.q, 0);
  if (msg_master) {
    irc4_direction(s, k4, k3);
    opt_print_named("g", s.K, n, 4);
    vec_set(s.d, n, 0.0);
    vec_axpy(s.d, k1, n, s.h / 6);
    vec_axpy(s.d, k2, n, s.h / 3);
    vec_axpy(s.d, k3, n, s.h / 3);
    vec_axpy(s.d, k4, n, s.h / 6);
  }
}

// Step i along the quadratic model (master): the step into s.d, and the
// curvature along the path direction, as the model has it, into s.kappa.
void irc4_quadratic(Irc4& s, int i) {
  const int n = s.n;
  const double t = irc4_quadratic_step(s, s.d);
  if (t < 0)
    std::printf("\n step %d: quadratic model, Newton step to its stationary point (%10.6lf)\n", i, norm(s.d, n));
  else
    std::printf("\n step %d: quadratic model, h = %10.6lf, t = %12.4lf\n", i, s.h, t);
  irc4_direction(s, s.w, s.w);
  double c = 0.0;
  for (int j = 0; j < n; ++j) {
    const double u = vec_dot(s.V + int64_t(j) * n, s.w, n);
    if (std::fabs(s.e[j]) >= kIrc4Rigid) c += s.e[j] * u * u;
  }
  s.kappa = c;
}

}  // namespace

void irc_task_irc4() {
  Irc4 s;
  int32_t P = 0;
  if (msg_master) {
    irc4_start(s);
    P = s.P;
  }
  bcast_int(&P, 1);
  const int n = s.n;
  int i = 0;  // accepted steps: the path points are Q_0 .. Q_i
  int32_t flags[2] = {kIrc4Going, kIrc4Start};  // end, kind of the next step
  double E = irc4_calc(s, msg_master ? s.Q : nullptr, 1), Eprev = E;
  for (bool first = true;; first = false) {
    double* Qi = msg_master ? s.Q + int64_t(i) * n : nullptr;
    if (msg_master) {
      bool accepted = true;
      if (!first) {
        accepted = irc4_accept(s, Qi + n, E, Eprev);
        if (accepted) {
          ++i, Qi += n;
          s.h = std::fmin(2 * s.h, s.hmax);
        } else {
          E = Eprev;
        }
      }
      flags[0] = kIrc4Going;
      if (accepted && !first && irc4_converged(s))
        flags[0] = kIrc4Stationary;
      else if (i > s.P)
        flags[0] = kIrc4Limit;
      else if (s.h < s.hmax / 1024)
        flags[0] = kIrc4Stuck;
      else if (i > 0 && !(s.gnorm > 0.0))
        flags[0] = kIrc4Flat;
      if (flags[0] == kIrc4Going) flags[1] = i == 0 ? kIrc4Start : irc4_choose(s, Qi);
      std::fflush(stdout);
    }
    bcast_int(flags, 2);
    if (flags[0] != kIrc4Going) break;
    if (msg_master) {
      vec_copy(s.gprev, s.g, n);
      Eprev = E;
    }
    if (flags[1] == kIrc4RungeKutta) {
      irc4_runge_kutta(s, Qi, i);
    } else if (msg_master && flags[1] == kIrc4Start) {
      std::printf("\n step 0: along the start mode, h = %10.6lf\n", s.h);
      vec_copy(s.d, s.T, n);
      vec_scale(s.d, n, s.h);
    } else if (msg_master) {
      irc4_quadratic(s, i);
    }
    if (msg_master) {
      vec_copy(Qi + n, Qi, n);
      vec_axpy(Qi + n, s.d, n, 1.0);
    }
    E = irc4_calc(s, msg_master ? Qi + n : nullptr, 1);
  }
  if (msg_master) {
    irc4_print_end(s, flags[0], i);
    std::fflush(stdout);
    mem_free(s.mol);  // and every block after it
  }
  if (flags[0] == kIrc4Stuck) msg_abort();
}
