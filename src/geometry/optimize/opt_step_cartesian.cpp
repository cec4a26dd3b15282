// The optimiser step in Cartesian coordinates: rigid motions projected out
// of the Hessian, a trust-region step in its eigenbasis with a fixed radius,
// an optional cubic line fit along the previous step; and the rigid-motion
// and rotation-generator vectors that other tasks use too.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/optimize/optimize.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

int opt_rigid_motion_vectors(const double* x, double* V, int n) {
  const int N = n / 3;
  vec_set(V, 6 * n, 0.0);
  if (N < 1) return 0;
  double c[3] = {0.0, 0.0, 0.0};
  for (int a = 0; a < N; ++a)
    for (int t = 0; t < 3; ++t) c[t] += x[3 * a + t] / N;
  double* T = mem_alloc_n<double>(3 * int64_t(n));
  ic_raw_rotations(T, x, c, n);
  double S[9], U[9], e[3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) S[3 * i + j] = vec_dot(T + int64_t(i) * n, T + int64_t(j) * n, n);
  // Jacobi on the full 3 x 3 overlap.
  for (int i = 0; i < 9; ++i) U[i] = (i % 4 == 0) ? 1.0 : 0.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = std::fabs(S[1]) + std::fabs(S[2]) + std::fabs(S[5]);
    if (off < 1e-300) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        const double apq = S[3 * p + q];
        if (apq == 0.0) continue;
        const double theta = 0.5 * std::atan2(2 * apq, S[3 * q + q] - S[3 * p + p]);
        const double cs = std::cos(theta), sn = std::sin(theta);
        for (int k = 0; k < 3; ++k) {  // columns
          const double sp = S[3 * k + p], sq = S[3 * k + q];
          S[3 * k + p] = cs * sp - sn * sq;
          S[3 * k + q] = sn * sp + cs * sq;
        }
        for (int k = 0; k < 3; ++k) {  // rows
          const double sp = S[3 * p + k], sq = S[3 * q + k];
          S[3 * p + k] = cs * sp - sn * sq;
          S[3 * q + k] = sn * sp + cs * sq;
        }
        for (int k = 0; k < 3; ++k) {
          const double up = U[3 * k + p], uq = U[3 * k + q];
          U[3 * k + p] = cs * up - sn * uq;
          U[3 * k + q] = sn * up + cs * uq;
        }
      }
  }
  for (int i = 0; i < 3; ++i) e[i] = S[4 * i];
  const double s = 1.0 / std::sqrt(double(N));
  for (int a = 0; a < N; ++a)
    for (int t = 0; t < 3; ++t) V[int64_t(t) * n + 3 * a + t] = s;
  int k = 3;
  for (int j = 0; j < 3; ++j) {
    if (!(e[j] >= 1e-8)) continue;
    double* v = V + int64_t(k) * n;
    const double f = 1.0 / std::sqrt(e[j]);
    for (int i = 0; i < 3; ++i) vec_axpy(v, T + int64_t(i) * n, n, U[3 * i + j] * f);
    ++k;
  }
  mem_free(T);
  return k;
}

void opt_rotation_generators(double* G, const double* x, int n) {
  const int N = n / 3;
  for (int a = 0; a < N; ++a) {
    const double* r = x + 3 * a;
    double* gx = G + 3 * a;
    double* gy = G + n + 3 * a;
    double* gz = G + 2 * n + 3 * a;
    // r x e_x, r x e_y, r x e_z
    gx[0] = 0.0, gx[1] = r[2], gx[2] = -r[1];
    gy[0] = -r[2], gy[1] = 0.0, gy[2] = r[0];
    gz[0] = r[1], gz[1] = -r[0], gz[2] = 0.0;
  }
}

void opt_cubic_fit(double& x_min, double& dE_min, double L, double dE, double s0, double s1) {
  x_min = dE < 0 ? L : 0.0;
  dE_min = 0.0;
  // The interval may lie on either side of the first point (L < 0 fits
  // the cubic on [L, 0]); a zero or non-finite length gives no fit.
  if (L == 0.0 || !std::isfinite(L)) {
    x_min = 0.0;
    return;
  }
  const double a = (L * (s0 + s1) - 2 * dE) / (L * L * L);
  const double b = (3 * dE - 2 * L * s0 - L * s1) / (L * L);
  const double disc = b * b - 3 * a * s0;
  // The root of f' with f'' > 0, (sqrt(disc) - b) / (3a), is formed as
  // -s0 / (b + sqrt(disc)) when b > 0: the same number without the
  // cancellation of nearly quadratic data, and finite for exactly quadratic
  // data (a = 0), where it is the parabola's minimum.
  if (disc > 0) {
    const double r = std::sqrt(disc);
    double x;
    if (b > 0)
      x = -s0 / (b + r);
    else if (a != 0.0)
      x = (r - b) / (3 * a);
    else
      return;
    x_min = x;
    dE_min = a * x * x * x + b * x * x + s0 * x;
  }
}

namespace {

// One step's settings and arrays: the carried Hessian H (Hc projected),
// its eigenvectors U and values h, the gradient g and its components gy,
// the step y in the eigenbasis and dx in Cartesians, the followed mode t,
// the rigid motions Vr.
struct CartStep {
  Molecule* mol = nullptr;
  int N = 0, n = 0, exact = 0, saddle = 0, follow = 0, cubfit = 0, maxsteps = 0, grid = 0, step = 0;
  int64_t np = 0;
  double tol = 0.0, R = 0.0;
  int32_t have[3] = {0, 0, 0};  // energy, gradient, Hessian provided
  double *H = nullptr, *Hc = nullptr, *U = nullptr, *h = nullptr, *g = nullptr, *gy = nullptr, *y = nullptr,
         *dx = nullptr, *t = nullptr, *Vr = nullptr;
};

void cart_read_settings(CartStep& s, Molecule* mol) {
  s.mol = mol;
  s.N = mol->N, s.n = 3 * s.N;
  s.np = int64_t(s.n) * (s.n + 1) / 2;
  s.exact = store_read_int("Opt.exact"), s.saddle = store_read_int("Opt.saddle");
  s.follow = store_read_int("Opt.follow"), s.cubfit = store_read_int("Opt.cubfit");
  s.maxsteps = store_read_int("Opt.MaxSteps"), s.grid = store_read_int("grid");
  s.step = store_read_int("Opt.step");
  s.tol = store_read_double("Opt.tolerance"), s.R = store_read_double("Opt.trust");
  std::printf("\n Geometry Optimization Step %d:\n", s.step + 1);
  if (store_exists("haveE")) store_read("haveE", 0, s.have, sizeof s.have);
}

void cart_allocate(CartStep& s) {
  const int n = s.n;
  s.H = mem_alloc_n<double>(s.np);
  s.Hc = mem_alloc_n<double>(s.np);
  s.U = mem_alloc_n<double>(int64_t(n) * n);
  for (double** p : {&s.h, &s.g, &s.gy, &s.y, &s.dx, &s.t}) *p = mem_alloc_n<double>(n);
  s.Vr = mem_alloc_n<double>(6 * int64_t(n));
}

// Before the first calculation: the start Hessian (provided, else the
// model; a saddle search without an exact Hessian needs one provided) and,
// for a saddle search, the mode to follow.
void cart_start(CartStep& s) {
  const int N = s.N, n = s.n;
  const double* xyz = s.mol->xyz;
  vec_set(s.H, s.np, 0.0);
  if (s.have[2] != 0) {
    store_read("Hessian", 0, s.H, 8 * s.np);
  } else if (!s.exact) {
    if (s.saddle) {
      std::printf(" we need a hessian.\n");
      opt_print_hessian_needed(", or exact=1 in $optimize with a theory that gives analytic second derivatives");
      msg_abort();
    }
    hess_model_cartesian(s.H, xyz, s.mol->Z, N);
  }
  store_write("Opt.Hx", 0, s.H, 8 * s.np);
  if (s.saddle) {
    const int k = opt_rigid_motion_vectors(xyz, s.Vr, n);
    if (s.follow >= n - k) {
      std::printf(" optimize: follow = %d, but there are only %d variables to follow (1..%d)\n", s.follow + 1,
                  n - k, n - k);
      msg_abort();
    }
  }
  if (s.saddle && !s.exact) {
    const int k = opt_rigid_motion_vectors(xyz, s.Vr, n);
    vec_gram_schmidt_metric(s.H, s.Vr, n, k, 1000.0);
    eig_sym(s.H, s.U, s.h, n);
    std::printf(" Lowest eigenvalues:");
    for (int i = 0; i < 4 && i < n - k; ++i) std::printf("%10.6lf", s.h[i]);
    std::printf("\n");
    const int f = s.follow < n - k ? s.follow : n - k - 1;
    double* t = s.t;
    vec_copy(t, s.U + int64_t(f) * n, n);
    std::printf("\n following eigenvector %d with eigenvalue %10.6lf\n", f + 1, s.h[f]);
    for (int a = 0; a < N; ++a) std::printf(" %4d %10.6lf%10.6lf%10.6lf\n", a + 1, t[3 * a], t[3 * a + 1], t[3 * a + 2]);
    store_write("Opt.Tx", 0, t, 8 * int64_t(n));
  }
  store_write_int("Opt.newgrid", s.grid);
  store_write_int("grid_adapt", s.grid);
}

// Energy (with the change against the prediction), gradient and Hessian
// of the computed point; returns the energy, Eprev the previous one.
double cart_read_point(CartStep& s, double& Eprev) {
  const double E = store_read_double("Energy");
  std::printf(" Energy:        %15.8lf\n", E);
  if (s.step > 0) {
    double dEpred = 0.0;
    store_read("Opt.E", 0, &Eprev, 8);
    store_read("Opt.dE", 0, &dEpred, 8);
    std::printf(" Energy change:     %11.8lf (actual)\n                    %11.8lf (predicted)\n", E - Eprev,
                dEpred);
  }
  store_read("Gradient", 0, s.g, 8 * int64_t(s.n));
  if (s.exact) {
    store_read("Hessian", 0, s.H, 8 * s.np);
    store_write("Opt.Hx", 0, s.H, 8 * s.np);
  } else {
    store_read("Opt.Hx", 0, s.H, 8 * s.np);
  }
  return E;
}

// The update of the carried Hessian from the last step (BFGS, Powell's for
// a saddle search), then an optional cubic fit along that step, which may
// move the structure, energy E and gradient to the fitted minimum.
void cart_update(CartStep& s, double& E, double Eprev) {
  const int n = s.n;
  const int64_t np = s.np;
  double *H = s.H, *g = s.g, *x = s.mol->xyz;
  double* gp = mem_alloc_n<double>(n);
  double* dxp = mem_alloc_n<double>(n);
  double* dg = mem_alloc_n<double>(n);
  double* Hs = mem_alloc_n<double>(n);
  store_read("Opt.Gx", 0, gp, 8 * int64_t(n));
  store_read("Opt.Dx", 0, dxp, 8 * int64_t(n));
  const double L = std::sqrt(vec_dot(dxp, dxp, n));
  for (int i = 0; i < n; ++i) dg[i] = g[i] - gp[i];
  // A vanishing denominator leaves the Hessian as it stands.
  mat_sym_vec(H, dxp, Hs, n, n, 0, 1.0, 0.0);
  const double sy = vec_dot(dxp, dg, n), sHs = vec_dot(dxp, Hs, n), ss = vec_dot(dxp, dxp, n);
  const double yy = vec_dot(dg, dg, n), HH = vec_dot(Hs, Hs, n);
  const bool skip = s.saddle ? !(ss > 1e-24)
                             : (!(std::fabs(sy) > 1e-12 * std::sqrt(ss * yy)) ||
                                !(std::fabs(sHs) > 1e-12 * std::sqrt(ss * HH)));
  // A minimisation from a model Hessian: a step along which the model's
  // curvature is off from the measured one by more than a factor of two
  // rescales H first (a model far off in scale would take many steps to
  // correct one direction at a time); a step that shows no positive
  // curvature is not taken into H (its BFGS term would take positive
  // curvature out and send the next steps uphill).
  const bool downhill = !s.saddle && !(sy > 0);
  if (!s.saddle && !skip && !downhill && s.have[2] == 0 && sHs > 0) {
    const double gamma = sy / sHs;
    if (!(gamma > 0.5 && gamma < 2.0)) {
      std::printf(" model Hessian scaled by %10.6lf\n", gamma);
      vec_scale(H, int(np), gamma);
    }
  }
  if (skip || downhill)
    std::printf(" update skipped\n");
  else
    la_bfgs_update(H, dxp, dg, n, s.saddle ? 1 : 0);
  store_write("Opt.Hx", 0, H, 8 * np);
  // A fit is made only between two computed points: from a fitted
  // (estimated) energy an error of the estimate would pull every later
  // step back towards it.
  const int fitted = store_exists("Opt.fitted") ? store_read_int("Opt.fitted") : 0;
  store_write_int("Opt.fitted", 0);
  if (s.cubfit && !s.saddle && L > 0 && !fitted) {
    const double s0 = vec_dot(dxp, gp, n) / L, s1 = vec_dot(dxp, g, n) / L;
    double xm = 0.0, dEc = 0.0;
    opt_cubic_fit(xm, dEc, L, E - Eprev, s0, s1);
    if (dEc != 0.0 && xm > 0 && xm < s.R && std::isfinite(xm) && std::isfinite(dEc)) {
      std::printf(" Cubic fit: dE = %10.7lf, x = %10.7lf\n", dEc, xm / L);
      E = Eprev + dEc;
      const double f = xm / L - 1.0;
      vec_axpy(x, dxp, n, f);
      vec_axpy(g, dg, n, f);
      store_write_int("Opt.fitted", 1);
    }
  }
  mem_free(gp);
}

// The eigenvectors U and values h of the Hessian with the rigid motions
// projected out; the rigid directions sit at 100 in the spectrum, the
// internal ones are gathered first, in ascending order. Returns the number
// of internal directions.
int cart_spectrum(CartStep& s) {
  const int n = s.n;
  double *U = s.U, *h = s.h;
  const int k = opt_rigid_motion_vectors(s.mol->xyz, s.Vr, n);
  vec_copy(s.Hc, s.H, s.np);
  vec_gram_schmidt_metric(s.Hc, s.Vr, n, k, 100.0);
  eig_sym(s.Hc, U, h, n);
  int* order = mem_alloc_n<int>(n);
  double* ov = mem_alloc_n<double>(n);
  for (int i = 0; i < n; ++i) {
    double r = 0.0;
    for (int j = 0; j < k; ++j) {
      const double d = vec_dot(U + int64_t(i) * n, s.Vr + int64_t(j) * n, n);
      r += d * d;
    }
    ov[i] = r;
  }
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (ov[i] < 0.5) order[m++] = i;
  for (int i = 0; i < n; ++i)
    if (ov[i] >= 0.5) order[m++] = i;
  double* U2 = mem_alloc_n<double>(int64_t(n) * n);
  double* h2 = mem_alloc_n<double>(n);
  for (int i = 0; i < n; ++i) {
    vec_copy(U2 + int64_t(i) * n, U + int64_t(order[i]) * n, n);
    h2[i] = h[order[i]];
  }
  vec_copy(U, U2, n * n);
  vec_copy(h, h2, n);
  mem_free(order);
  return n - k;
}

// A saddle search: the internal direction nearest the followed mode goes
// first and becomes the followed mode.
void cart_follow_mode(CartStep& s, int ni) {
  const int n = s.n;
  double *U = s.U, *t = s.t;
  if (s.step == 0 && (s.exact && s.have[2] == 0))
    vec_copy(t, U + int64_t(s.follow < ni ? s.follow : ni - 1) * n, n);
  else
    store_read("Opt.Tx", 0, t, 8 * int64_t(n));
  int best = 0;
  double ob = -1.0;
  for (int i = 0; i < ni; ++i) {
    const double o = std::fabs(vec_dot(U + int64_t(i) * n, t, n));
    if (o > ob) ob = o, best = i;
  }
  if (best != 0) {
    vec_swap(U, U + int64_t(best) * n, n);
    std::swap(s.h[0], s.h[best]);
    std::swap(s.gy[0], s.gy[best]);
  }
  store_write("Opt.Tx", 0, U, 8 * int64_t(n));
}

// The trust-region step in the ni internal directions (uphill along the
// followed mode of a saddle search) into dx, with its table.
void cart_step(CartStep& s, int ni) {
  const int n = s.n;
  double *h = s.h, *gy = s.gy, *y = s.y;
  if (s.saddle && ni > 0) {
    cart_follow_mode(s, ni);
    h[0] = -h[0];
    gy[0] = -gy[0];
  }
  vec_set(y, n, 0.0);
  double mu = 0.0, dEp = 0.0;
  if (ni > 0) la_trust_region_step(y, gy, h, &mu, &dEp, ni, s.R);
  store_write("Opt.dE", 0, &dEp, 8);
  if (s.saddle && ni > 0) {
    h[0] = -h[0];
    gy[0] = -gy[0];
  }
  std::printf("    i     g(i)       h(i)       d(i)   \n");
  for (int i = 0; i < n; ++i) std::printf("%5d %10.6lf %10.6lf %10.6lf \n", i + 1, gy[i], h[i], y[i]);
  if (mu != 0.0) std::printf(" Lagrangian multiplier = %10.6lf\n", mu);
  vec_set(s.dx, n, 0.0);
  for (int i = 0; i < ni; ++i) vec_axpy(s.dx, s.U + int64_t(i) * n, n, y[i]);
  store_write("Opt.Dx", 0, s.dx, 8 * int64_t(n));
  std::printf(" Max. Displacement = %9.7lf\n\n", vec_max_abs(s.dx, n));
}

// The convergence test on the largest internal gradient component, the
// step limit, or the step taken; returns whether the optimisation ends.
bool cart_finish(CartStep& s, double E, double gmax) {
  Molecule* mol = s.mol;
  const int n = s.n;
  bool finite = true;
  for (int i = 0; i < n; ++i) finite = finite && std::isfinite(s.dx[i]);
  // A point a cubic fit moved to was never computed: its energy and
  // gradient are estimates, so the test passes only at a computed point
  // (the step from a fitted point leads to one, since no fit follows a fit).
  const bool fitted = store_exists("Opt.fitted") && store_read_int("Opt.fitted") != 0;
  if (gmax < s.tol && fitted)
    std::printf(" the fitted point meets the gradient test; one more step computes it\n");
  if (gmax < s.tol && !fitted) {
    std::printf(" OPTIMIZATION CONVERGED in %d steps!\n", s.step);
    store_write_int("Opt.converged", 1);
    mol_write_input(mol, "MOL>", 0);
    std::printf("MOL> Energy = %15.8lf\n", E);
    return true;
  }
  if (s.step + 1 >= s.maxsteps || !finite) {
    // The step limit ends the run at the last computed point (a cubic fit
    // may have moved the coordinates to an uncomputed one: not stored).
    if (!finite) std::printf(" the step gave no finite geometry\n");
    std::printf(" Step limit of %d reached: optimization not converged\n", s.maxsteps);
    std::printf(" Energy at the last computed geometry = %15.8lf\n", store_read_double("Energy"));
    return true;
  }
  vec_axpy(mol->xyz, s.dx, n, 1.0);
  mol_record_write("Molecule", mol);
  mol_write_input(mol, "mol>", 0);
  mol_print_geometry(mol->Z, mol->xyz, s.N, 1);
  opt_grid_adapt(gmax, s.step == 0, s.grid);
  return false;
}

// After a calculation: update, fit, step and tests; returns whether the
// optimisation ends.
bool cart_iterate(CartStep& s) {
  const int n = s.n;
  double Eprev = 0.0;
  double E = cart_read_point(s, Eprev);
  if (!s.exact && s.step > 0 && store_read_int("Opt.newgrid") == 0) cart_update(s, E, Eprev);
  store_write("Opt.E", 0, &E, 8);
  store_write("Opt.Gx", 0, s.g, 8 * int64_t(n));
  const int ni = cart_spectrum(s);
  for (int i = 0; i < n; ++i) s.gy[i] = vec_dot(s.U + int64_t(i) * n, s.g, n);
  double gmax = 0.0;
  for (int i = 0; i < ni; ++i) gmax = std::fmax(gmax, std::fabs(s.gy[i]));
  std::printf(" Max. Gradient     = %9.7lf\n", gmax);
  cart_step(s, ni);
  return cart_finish(s, E, gmax);
}

void opt_step_cartesian_master(Molecule* mol) {
  CartStep s;
  cart_read_settings(s, mol);
  cart_allocate(s);
  bool ended = false;
  if (s.step < 0)
    cart_start(s);
  else
    ended = cart_iterate(s);
  s.step += 1;
  store_write_int("Opt.exits", (ended || s.step >= s.maxsteps) ? 1 : 0);
  store_write_int("Opt.step", s.step);
  std::fflush(stdout);
  mem_free(s.H);
}

}  // namespace

void opt_step_cartesian() {
  Molecule* mol = mol_record_read(1, "Molecule");
  if (msg_master) opt_step_cartesian_master(mol);
  mem_free(mol);
}
