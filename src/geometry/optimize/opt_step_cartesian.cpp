// The optimiser step in Cartesian coordinates: rigid motions projected out
// of the Hessian, a trust-region step in its eigenbasis with a fixed radius,
// an optional cubic line fit along the previous step; and the rigid-motion
// and rotation-generator vectors that other tasks use too.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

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
  for (int a = 0; a < N; ++a) {
    const double d[3] = {x[3 * a] - c[0], x[3 * a + 1] - c[1], x[3 * a + 2] - c[2]};
    double* tx = T + 3 * a;
    double* ty = T + n + 3 * a;
    double* tz = T + 2 * n + 3 * a;
    tx[0] = 0.0, tx[1] = -d[2], tx[2] = d[1];
    ty[0] = d[2], ty[1] = 0.0, ty[2] = -d[0];
    tz[0] = -d[1], tz[1] = d[0], tz[2] = 0.0;
  }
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

void opt_step_cartesian_master(Molecule* mol) {
  const int N = mol->N, n = 3 * N;
  const int64_t np = int64_t(n) * (n + 1) / 2;
  const int exact = store_read_int("Opt.exact"), saddle = store_read_int("Opt.saddle");
  const int follow = store_read_int("Opt.follow"), cubfit = store_read_int("Opt.cubfit");
  const int maxsteps = store_read_int("Opt.MaxSteps"), grid = store_read_int("grid");
  int step = store_read_int("Opt.step");
  const double tol = store_read_double("Opt.tolerance"), R = store_read_double("Opt.trust");
  std::printf("\n Geometry Optimization Step %d:\n", step + 1);
  int32_t have[3] = {0, 0, 0};
  if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);

  double* H = mem_alloc_n<double>(np);
  double* Hc = mem_alloc_n<double>(np);
  double* U = mem_alloc_n<double>(int64_t(n) * n);
  double* h = mem_alloc_n<double>(n);
  double* g = mem_alloc_n<double>(n);
  double* gy = mem_alloc_n<double>(n);
  double* y = mem_alloc_n<double>(n);
  double* dx = mem_alloc_n<double>(n);
  double* t = mem_alloc_n<double>(n);
  double* Vr = mem_alloc_n<double>(6 * int64_t(n));
  bool converged = false, stop = false;

  if (step < 0) {
    vec_set(H, np, 0.0);
    if (have[2] != 0) {
      store_read("Hessian", 0, H, 8 * np);
    } else if (!exact) {
      if (saddle) {
        std::printf(" we need a hessian.\n");
        msg_abort();
      }
      hess_model_cartesian(H, mol->xyz, mol->Z, N);
    }
    store_write("Opt.Hx", 0, H, 8 * np);
    if (saddle) {
      const int k = opt_rigid_motion_vectors(mol->xyz, Vr, n);
      if (follow >= n - k) {
        std::printf(" optimize: follow = %d, but there are only %d variables to follow (1..%d)\n", follow + 1, n - k,
                    n - k);
        msg_abort();
      }
    }
    if (saddle && !exact) {
      const int k = opt_rigid_motion_vectors(mol->xyz, Vr, n);
      vec_gram_schmidt_metric(H, Vr, n, k, 1000.0);
      eig_sym(H, U, h, n);
      std::printf(" Lowest eigenvalues:");
      for (int i = 0; i < 4 && i < n - k; ++i) std::printf("%10.6lf", h[i]);
      std::printf("\n");
      const int f = follow < n - k ? follow : n - k - 1;
      vec_copy(t, U + int64_t(f) * n, n);
      std::printf("\n following eigenvector %d with eigenvalue %10.6lf\n", f + 1, h[f]);
      for (int a = 0; a < N; ++a) std::printf(" %4d %10.6lf%10.6lf%10.6lf\n", a + 1, t[3 * a], t[3 * a + 1], t[3 * a + 2]);
      store_write("Opt.Tx", 0, t, 8 * int64_t(n));
    }
    store_write_int("Opt.newgrid", grid);
    store_write_int("grid_adapt", grid);
  } else {
    double E = store_read_double("Energy");
    std::printf(" Energy:        %15.8lf\n", E);
    double Eprev = 0.0;
    if (step > 0) {
      double dEpred = 0.0;
      store_read("Opt.E", 0, &Eprev, 8);
      store_read("Opt.dE", 0, &dEpred, 8);
      std::printf(" Energy change:     %11.8lf (actual)\n                    %11.8lf (predicted)\n", E - Eprev,
                  dEpred);
    }
    store_read("Gradient", 0, g, 8 * int64_t(n));
    if (exact) {
      store_read("Hessian", 0, H, 8 * np);
      store_write("Opt.Hx", 0, H, 8 * np);
    } else {
      store_read("Opt.Hx", 0, H, 8 * np);
    }
    double* x = mol->xyz;
    if (!exact && step > 0 && store_read_int("Opt.newgrid") == 0) {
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
      const bool skip = saddle ? !(ss > 1e-24)
                               : (!(std::fabs(sy) > 1e-12 * std::sqrt(ss * yy)) ||
                                  !(std::fabs(sHs) > 1e-12 * std::sqrt(ss * HH)));
      // A minimisation from a model Hessian: a step along which the model's
      // curvature is off from the measured one by more than a factor of two
      // rescales H first (a model far off in scale would take many steps to
      // correct one direction at a time); a step that shows no positive
      // curvature is not taken into H (its BFGS term would take positive
      // curvature out and send the next steps uphill).
      const bool downhill = !saddle && !(sy > 0);
      if (!saddle && !skip && !downhill && have[2] == 0 && sHs > 0) {
        const double gamma = sy / sHs;
        if (!(gamma > 0.5 && gamma < 2.0)) {
          std::printf(" model Hessian scaled by %10.6lf\n", gamma);
          vec_scale(H, int(np), gamma);
        }
      }
      if (skip || downhill)
        std::printf(" update skipped\n");
      else
        la_bfgs_update(H, dxp, dg, n, saddle ? 1 : 0);
      store_write("Opt.Hx", 0, H, 8 * np);
      // A fit is made only between two computed points: from a fitted
      // (estimated) energy an error of the estimate would pull every later
      // step back towards it.
      const int fitted = store_exists("Opt.fitted") ? store_read_int("Opt.fitted") : 0;
      store_write_int("Opt.fitted", 0);
      if (cubfit && !saddle && L > 0 && !fitted) {
        const double s0 = vec_dot(dxp, gp, n) / L, s1 = vec_dot(dxp, g, n) / L;
        double xm = 0.0, dEc = 0.0;
        opt_cubic_fit(xm, dEc, L, E - Eprev, s0, s1);
        if (dEc != 0.0 && xm > 0 && xm < R && std::isfinite(xm) && std::isfinite(dEc)) {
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
    store_write("Opt.E", 0, &E, 8);
    store_write("Opt.Gx", 0, g, 8 * int64_t(n));

    const int k = opt_rigid_motion_vectors(x, Vr, n);
    vec_copy(Hc, H, np);
    vec_gram_schmidt_metric(Hc, Vr, n, k, 100.0);
    eig_sym(Hc, U, h, n);
    // The rigid directions sit at 100 in the spectrum; the internal ones are
    // gathered first, in ascending order.
    {
      int* order = mem_alloc_n<int>(n);
      double* ov = mem_alloc_n<double>(n);
      for (int i = 0; i < n; ++i) {
        double r = 0.0;
        for (int j = 0; j < k; ++j) {
          const double d = vec_dot(U + int64_t(i) * n, Vr + int64_t(j) * n, n);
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
    }
    const int ni = n - k;
    for (int i = 0; i < n; ++i) gy[i] = vec_dot(U + int64_t(i) * n, g, n);
    double gmax = 0.0;
    for (int i = 0; i < ni; ++i) gmax = std::fmax(gmax, std::fabs(gy[i]));
    std::printf(" Max. Gradient     = %9.7lf\n", gmax);

    if (saddle && ni > 0) {
      if (step == 0 && (exact && have[2] == 0))
        vec_copy(t, U + int64_t(follow < ni ? follow : ni - 1) * n, n);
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
        std::swap(h[0], h[best]);
        std::swap(gy[0], gy[best]);
      }
      store_write("Opt.Tx", 0, U, 8 * int64_t(n));
      h[0] = -h[0];
      gy[0] = -gy[0];
    }
    vec_set(y, n, 0.0);
    double mu = 0.0, dEp = 0.0;
    if (ni > 0) la_trust_region_step(y, gy, h, &mu, &dEp, ni, R);
    store_write("Opt.dE", 0, &dEp, 8);
    if (saddle && ni > 0) {
      h[0] = -h[0];
      gy[0] = -gy[0];
      y[0] = y[0];
    }
    std::printf("    i     g(i)       h(i)       d(i)   \n");
    for (int i = 0; i < n; ++i) std::printf("%5d %10.6lf %10.6lf %10.6lf \n", i + 1, gy[i], h[i], y[i]);
    if (mu != 0.0) std::printf(" Lagrangian multiplier = %10.6lf\n", mu);
    vec_set(dx, n, 0.0);
    for (int i = 0; i < ni; ++i) vec_axpy(dx, U + int64_t(i) * n, n, y[i]);
    store_write("Opt.Dx", 0, dx, 8 * int64_t(n));
    std::printf(" Max. Displacement = %9.7lf\n\n", vec_max_abs(dx, n));
    bool finite = true;
    for (int i = 0; i < n; ++i) finite = finite && std::isfinite(dx[i]);

    if (gmax < tol) {
      converged = true;
      std::printf(" OPTIMIZATION CONVERGED in %d steps!\n", step);
      mol_write_input(mol, "MOL>", 0);
      std::printf("MOL> Energy = %15.8lf\n", E);
    } else if (step + 1 >= maxsteps || !finite) {
      // The step limit ends the run at the last computed point (a cubic fit
      // may have moved the coordinates to an uncomputed one: not stored).
      if (!finite) std::printf(" the step gave no finite geometry\n");
      std::printf(" Step limit of %d reached: optimization not converged\n", maxsteps);
      std::printf(" Energy at the last computed geometry = %15.8lf\n", store_read_double("Energy"));
      stop = true;
    } else {
      vec_axpy(x, dx, n, 1.0);
      mol_record_write("Molecule", mol);
      mol_write_input(mol, "mol>", 0);
      mol_print_geometry(mol->Z, mol->xyz, N, 1);
      opt_grid_adapt(gmax, step == 0, grid);
    }
  }
  step += 1;
  store_write_int("Opt.exits", (converged || stop || step >= maxsteps) ? 1 : 0);
  store_write_int("Opt.step", step);
  std::fflush(stdout);
  mem_free(H);
}

}  // namespace

void opt_step_cartesian() {
  Molecule* mol = mol_record_read(1, "Molecule");
  if (msg_master) opt_step_cartesian_master(mol);
  mem_free(mol);
}
