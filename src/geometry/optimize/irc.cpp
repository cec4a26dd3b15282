// Tasks IRC and IRC4: the intrinsic reaction coordinate in mass-weighted
// Cartesian coordinates. IRC finds each path point by a constrained
// minimisation on a hypersphere whose centre lies one radius down the
// steepest-descent direction of the previous point; IRC4 integrates the
// normalised steepest-descent direction with the classical fourth-order
// Runge-Kutta scheme.
#include <cmath>
#include <cstdint>
#include <cstdio>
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
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr double kPi = 3.141592653589793;

void bcast_ints(int32_t* v, int n) { msg_op(v, n, MSG_INT, 0, 'b'); }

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

double norm(const double* x, int n) { return std::sqrt(vec_dot(x, x, n)); }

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
};

void irc_print_point(Molecule* mol, const IrcPath& path, const double* rsm, int k) {
  const int n = path.n;
  std::printf("IRC> path point %2d: distance = %12.8lf Energy = %14.8lf\n", k, path.s[k], path.E[k]);
  vec_mul(mol->xyz, path.Q + int64_t(k) * n, rsm, n);
  mol_write_input(mol, "IRC>", 1);
  if (mol->zmat[0] != 0) mol_write_input(mol, "irc>", 0);
}

}  // namespace

void irc_task() {
  int32_t head[3] = {0, 0, 0};  // P, MaxSteps, exact
  Molecule* mol = nullptr;
  IrcPath path;
  int n = 0, N = 0, back = 0, grid = 0;
  int64_t np = 0;
  double tol[2] = {0, 0}, r0 = 0, r1 = 0, Rmax = 0, Rmin = 0, R = 0;
  double *sm = nullptr, *rsm = nullptr, *H = nullptr, *Hp = nullptr, *V = nullptr, *h = nullptr, *C = nullptr,
         *v = nullptr, *d = nullptr, *y = nullptr, *Hd = nullptr, *u = nullptr, *Hu = nullptr, *gt = nullptr,
         *x = nullptr, *Gt = nullptr;
  bool provided_gradient = true;
  if (msg_master) {
    std::printf("\n -----------------------------\n Intrinsic Reaction Coordinate\n -----------------------------\n");
    mol = mol_record_read(0, "Molecule");
    N = mol->N, n = 3 * N, np = int64_t(n) * (n + 1) / 2;
    const int saddle = store_read_int("Opt.saddle");
    head[0] = store_read_int("Opt.points");
    head[1] = store_read_int("Opt.MaxSteps");
    head[2] = store_read_int("Opt.exact");
    back = store_read_int("Opt.back");
    grid = store_read_int("grid");
    store_read("Opt.tolerance", 0, tol, 16);
    double rad[2], trust[2];
    store_read("Opt.radius", 0, rad, 16);
    store_read("Opt.trust", 0, trust, 16);
    r0 = rad[0], r1 = rad[1];
    Rmax = std::fmin(trust[0], r0 / 2);
    Rmin = std::fmin(trust[1], Rmax / 32);
    R = Rmax / 4;
    if (head[0] < 0) head[0] = 0;
    path.n = n, path.P = head[0];
    const int64_t rows = int64_t(path.P) + 1;
    path.Q = mem_alloc_n<double>(rows * n);
    path.G = mem_alloc_n<double>(rows * n);
    path.s = mem_alloc_n<double>(rows);
    path.E = mem_alloc_n<double>(rows);
    sm = mem_alloc_n<double>(n);
    rsm = mem_alloc_n<double>(n);
    H = mem_alloc_n<double>(np);
    Hp = mem_alloc_n<double>(np);
    V = mem_alloc_n<double>(int64_t(n) * n);
    h = mem_alloc_n<double>(n);
    C = mem_alloc_n<double>(n);
    v = mem_alloc_n<double>(n);
    d = mem_alloc_n<double>(n);
    y = mem_alloc_n<double>(n);
    Hd = mem_alloc_n<double>(n);
    u = mem_alloc_n<double>(n);
    Hu = mem_alloc_n<double>(n);
    gt = mem_alloc_n<double>(n);
    x = mem_alloc_n<double>(n);
    Gt = mem_alloc_n<double>(n);
    for (int a = 0; a < N; ++a)
      for (int t = 0; t < 3; ++t) {
        sm[3 * a + t] = std::sqrt(mol->mass[a]);
        rsm[3 * a + t] = 1.0 / sm[3 * a + t];
      }
    vec_mul(path.Q, mol->xyz, sm, n);
    if (saddle) {
      read_or_zero("Hessian", H, np);
      store_write("Opt.Hx", 0, H, 8 * np);
      mat_sym_scale_dd(H, rsm, n);
      eig_sym(H, V, h, n);
      if (!(h[0] < -1e-6)) {
        std::printf(" lowest eigenvalue = %8.1e: is it a saddle point?\n", h[0]);
        msg_abort();
      }
      vec_copy(path.G, V, n);
      if (back) vec_scale(path.G, n, -1.0);
      std::printf(" frequency = %7.2lf%c cm^-1:\n", std::sqrt(std::fabs(h[0] / kAmuElectronMasses)) * kHartreeInvCm,
                  'i');
    } else {
      read_or_zero("Gradient", path.G, n);
      vec_mul(path.G, path.G, rsm, n);
      // Without a provided gradient the one computed at the start serves.
      provided_gradient = vec_max_abs(path.G, n) > 0.0;
      hess_model_cartesian(H, mol->xyz, mol->Z, N);
      store_write("Opt.Hx", 0, H, 8 * np);
    }
    path.s[0] = 0.0;
    vec_set(y, n, 0.0);
    std::printf(" mode components:\n");
    for (int a = 0; a < N; ++a)
      std::printf(" %10.6lf %10.6lf %10.6lf\n", path.G[3 * a], path.G[3 * a + 1], path.G[3 * a + 2]);
  }
  bcast_ints(head, 3);
  int P = head[0];
  const int maxsteps = head[1], exact = head[2];

  // Point 0: one calculation.
  int32_t fin = 0;  // 1: the path ends (stationary point reached by a zero gradient)
  if (msg_master) {
    std::printf("\n Single Point Calculation:\n");
    put_structure(mol, path.Q, rsm, n);
    store_write_int("grid_adapt", grid);
  }
  opt_calc_point(exact ? 2 : 1);
  if (msg_master) {
    path.E[0] = store_read_double("Energy");
    read_weighted_gradient(Gt, rsm, n);
    if (!provided_gradient) vec_copy(path.G, Gt, n);
    // The first update pairs the gradient of point 1 with this one.
    vec_copy(y, Gt, n);
    vec_scale(y, n, -1.0);
    if (!(norm(path.G, n) > 0.0)) {
      std::printf("\n The gradient is zero at the start: no descent direction, the path ends.\n");
      fin = 1;
    }
    irc_print_point(mol, path, rsm, 0);
  }
  bcast_ints(&fin, 1);
  int last = 0;  // last point of the final table
  bool stopped = fin != 0;
  for (int k = 1; k <= P && !stopped; ++k) {
    const double r = k <= 1 ? r1 : r0;
    double* Qk = path.Q + int64_t(k) * n;
    double* Gk = path.G + int64_t(k) * n;
    double Eprev = 0.0, angle = 0.0, gr = 0.0;
    bool gridfinal = false, converged = false;
    int request = 0;
    if (msg_master) {
      std::printf("\n Constrained Optimization for Path Point %2d:\n  radius=%10.8lf\n\n", k, r);
      const double* Gp = path.G + int64_t(k - 1) * n;
      vec_copy(v, Gp, n);
      vec_scale(v, n, -r / norm(Gp, n));
      vec_copy(C, path.Q + int64_t(k - 1) * n, n);
      vec_axpy(C, v, n, 1.0);
      vec_copy(Qk, C, n);
      vec_axpy(Qk, v, n, 1.0);
      vec_copy(d, v, n);
      vec_scale(d, n, 2.0);
      Eprev = path.E[k - 1];
    }
    int32_t flags[2] = {0, 0};  // end of the point's cycles, stop of the path
    for (int c = 0; c < maxsteps; ++c) {
      if (msg_master) {
        put_structure(mol, Qk, rsm, n);
        if (c == 0) {
          request = 0;
          gridfinal = grid == 0;
        } else if (!gridfinal && vec_max_abs(d, n) < 10 * tol[1]) {
          std::printf("\n resetting the grid\n");
          gridfinal = true;
          request = grid;
        } else {
          request = 0;
        }
        store_write_int("grid_adapt", request);
      }
      opt_calc_point(exact ? 2 : 1);
      if (msg_master) {
        const double E = store_read_double("Energy");
        path.E[k] = E;
        read_weighted_gradient(Gk, rsm, n);
        if (exact)
          store_read("Hessian", 0, H, 8 * np);
        else
          store_read("Opt.Hx", 0, H, 8 * np);
        mat_sym_scale_dd(H, rsm, n);
        std::printf("\n Optimization Cycle %2d:\n Energy = %14.8lf, change = %11.8lf\n", c, E, E - Eprev);
        Eprev = E;
        // Secant pair of the last step: y = g_new - g_old.
        vec_axpy(y, Gk, n, 1.0);
        mat_sym_vec(H, d, Hd, n, n, 0, 1.0, 0.0);
        if (!exact && (c == 0 || request == 0)) {
          std::printf(" update H\n");
          const double dy = vec_dot(d, y, n), dHd = vec_dot(d, Hd, n);
          const double dd = vec_dot(d, d, n), yy = vec_dot(y, y, n), HH = vec_dot(Hd, Hd, n);
          // A vanishing denominator leaves the Hessian as it stands.
          if (!(std::fabs(dy) > 1e-12 * std::sqrt(dd * yy)) || !(std::fabs(dHd) > 1e-12 * std::sqrt(dd * HH))) {
            std::printf(" update skipped\n");
          } else {
            la_bfgs_update(H, d, y, n, 0);
          }
          vec_copy(Hp, H, np);
          mat_sym_scale_dd(Hp, sm, n);
          store_write("Opt.Hx", 0, Hp, 8 * np);
        }
        const double HdHd = vec_dot(Hd, Hd, n);
        const double rho = HdHd > 0 ? vec_dot(y, Hd, n) / HdHd : 1.0;
        if (std::fabs(rho - 1) < 0.15) R *= 2;
        if (std::fabs(rho - 1) > 0.3) R *= 0.5;
        R = std::fmin(std::fmax(R, Rmin), Rmax);
        std::printf(" trust test = %8.5lf, trust radius = %7.5lf\n", rho, R);
        vec_copy(y, Gk, n);
        vec_scale(y, n, -1.0);

        // Position on the sphere and the arc from the previous point.
        for (int i = 0; i < n; ++i) u[i] = Qk[i] - C[i];
        const double rhoc = norm(u, n);
        vec_scale(u, n, 1.0 / rhoc);
        angle = std::acos(std::fmin(1.0, vec_dot(u, v, n) / norm(v, n)));
        const double arc = angle <= 1e-6 ? 2 * r : angle * r * std::cos(angle / 2) / std::sin(angle / 2);
        path.s[k] = path.s[k - 1] + (back ? -arc : arc);
        std::printf(" angle = %9.4lf (deg), arc length = %8.6lf\n", angle * 180.0 / kPi, arc);

        // Step on the sphere: the radial direction is split off the Hessian
        // (shifted up by 100 to find it again), the tangential step is a
        // trust-region step with the sphere multiplier added.
        mat_sym_vec(H, u, Hu, n, n, 0, 1.0, 0.0);
        const double uHu = vec_dot(u, Hu, n);
        // H - (Hu) u^T - u (Hu)^T + (2 uHu + 100) u u^T: u becomes an
        // eigenvector with eigenvalue uHu + 100, the rest is H projected
        // onto the complement of u.
        vec_copy(Hp, H, np);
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
        for (int i = 0; i < n; ++i) gt[i] = vec_dot(V + int64_t(i) * n, Gk, n);
        gr = gt[n - 1];
        gt[n - 1] = 0.0;
        vec_set(Gt, n, 0.0);
        for (int i = 0; i < n - 1; ++i) vec_axpy(Gt, V + int64_t(i) * n, n, gt[i]);
        const double lambda = -gr / rhoc;
        for (int i = 0; i < n - 1; ++i) h[i] += lambda;
        vec_set(x, n, 0.0);
        la_trust_region_step(x, gt, h, nullptr, nullptr, n - 1, R);
        // The tangential step stays inside the sphere.
        const double xt = norm(x, n - 1);
        if (xt > 0.9 * rhoc) vec_scale(x, n - 1, 0.9 * rhoc / xt);
        const double xx = vec_dot(x, x, n - 1);
        x[n - 1] = std::sqrt(std::fmax(0.0, rhoc * rhoc - xx)) - rhoc;
        vec_set(d, n, 0.0);
        for (int i = 0; i < n; ++i) vec_axpy(d, V + int64_t(i) * n, n, x[i]);
        for (int i = 0; i < n; ++i) std::printf(" %3d g=%10.7lf h=%10.7lf d=%10.7lf\n", i, gt[i], h[i], x[i]);
        const double gg = vec_dot(Gt, Gt, n), dd = vec_dot(d, d, n);
        const bool gconv = gg < tol[0] * tol[0], dconv = dd < tol[1] * tol[1];
        converged = gconv && dconv && gridfinal;
        std::printf(" gradient = %10.8lf%s displacement = %10.8lf%s\n", std::sqrt(gg),
                    gconv ? " (converged)" : "            ", std::sqrt(dd), dconv ? " (converged)" : "            ");
        if (converged) std::printf("\n OPTIMIZATION CONVERGED!\n");
        flags[0] = converged || c == maxsteps - 1;
        flags[1] = (gr > 0 && angle > 0.7853981633974483) || angle >= 1.5707963267948966;
        if (flags[1]) std::printf("\n Vicinity of a Stationary Point --- STOP.\n");
        if (!converged && c != maxsteps - 1) vec_axpy(Qk, d, n, 1.0);
        if (!converged && c == maxsteps - 1 && !flags[1])
          std::printf("\n path point %d not converged in %d cycles\n", k, maxsteps);
        std::fflush(stdout);
      }
      bcast_ints(flags, 2);
      if (flags[0] || flags[1]) break;
    }
    int32_t state = flags[1] ? 1 : 0;  // 1: stop, the point is left out; 2: end at this point
    if (msg_master) {
      irc_print_point(mol, path, rsm, k);
      if (state == 0 && !(norm(Gk, n) > 0.0)) {
        std::printf("\n The gradient is zero: a stationary point is reached, the path ends.\n");
        state = 2;
      }
    }
    bcast_ints(&state, 1);
    if (state == 1) {
      last = k - 1;
      stopped = true;
    } else {
      last = k;
      stopped = state == 2;
    }
  }
  P = last;
  if (msg_master) {
    if (!stopped) std::printf("\n Point limit of %d reached: the path has not reached a stationary point.\n", P);
    std::printf("\n\n REACTION PATH:\n");
    for (int i = 0; i <= P; ++i) irc_print_point(mol, path, rsm, back ? P - i : i);
    path_print_profile(P + 1, path.s, path.E);
    mem_free(mol);
  }
}

// ---------------------------------------------------------------------------
// IRC4
// ---------------------------------------------------------------------------

void irc_task_irc4() {
  int32_t P = 0;
  Molecule* mol = nullptr;
  int n = 0, N = 0;
  int64_t np = 0;
  double sigma = -1.0, kappa = 0.0, h = 0.0;
  double *Q = nullptr, *T = nullptr, *gnorm = nullptr, *sm = nullptr, *rsm = nullptr, *K = nullptr, *g = nullptr,
         *w = nullptr, *q = nullptr;
  if (msg_master) {
    mol = mol_record_read(0, "Molecule");
    N = mol->N, n = 3 * N, np = int64_t(n) * (n + 1) / 2;
    P = store_read_int("Opt.points");
    if (P < 0) P = 0;
    const int back = store_read_int("Opt.back");
    int follow = store_read_int("Opt.follow");
    double rad[2];
    store_read("Opt.radius", 0, rad, 16);
    h = 2 * rad[0];
    Q = mem_alloc_n<double>((int64_t(P) + 2) * n);
    T = mem_alloc_n<double>(n);
    gnorm = mem_alloc_n<double>(int64_t(P) + 2);
    sm = mem_alloc_n<double>(n);
    rsm = mem_alloc_n<double>(n);
    K = mem_alloc_n<double>(4 * int64_t(n));
    g = mem_alloc_n<double>(n);
    w = mem_alloc_n<double>(n);
    q = mem_alloc_n<double>(n);
    for (int a = 0; a < N; ++a)
      for (int t = 0; t < 3; ++t) {
        sm[3 * a + t] = std::sqrt(mol->mass[a]);
        rsm[3 * a + t] = 1.0 / sm[3 * a + t];
      }
    vec_mul(Q, mol->xyz, sm, n);

    // Start direction: a normal mode of the Hessian with the rigid motions
    // projected out.
    double* H = mem_alloc_n<double>(np);
    double* V = mem_alloc_n<double>(int64_t(n) * n);
    double* e = mem_alloc_n<double>(n);
    read_or_zero("Hessian", H, np);
    path_project_rigid_hessian(H, mol->xyz, n);
    mat_sym_scale_dd(H, rsm, n);
    eig_sym(H, V, e, n);
    path_lift_zero_modes(V, e, n);
    std::printf("h:\n");
    mat_print(e, 1, n);
    std::printf("V:\n");
    mat_print(V, n, n);
    std::printf("h=%12.8lf\n", e[0]);
    if (follow < 0) follow = 0;
    if (follow >= n) {
      std::printf(" optimize: follow = %d, but there are only %d modes (1..%d)\n", follow + 1, n, n);
      msg_abort();
    }
    vec_copy(T, V + int64_t(follow) * n, n);
    sigma = e[follow] < 0 ? -1.0 : 1.0;
    if (back) vec_scale(T, n, -1.0);
    mem_free(H);
  }
  bcast_ints(&P, 1);

  // One calculation at q; the mass-weighted gradient into g, its norm
  // returned.
  auto calc = [&](const double* at, int adapt) {
    if (msg_master) {
      vec_mul(mol->xyz, at, rsm, n);
      mol_record_write("Molecule", mol);
      if (adapt) {
        mol_write_input(mol, "mol>", 0);
        mol_print_geometry(mol->Z, mol->xyz, N, 1);
      }
      store_write_int("grid_adapt", adapt);
    }
    opt_calc_point(1);
    double gn = 0.0;
    if (msg_master) {
      read_weighted_gradient(g, rsm, n);
      gn = norm(g, n);
    }
    return gn;
  };
  // k := sigma g / |g|; a zero gradient keeps the direction prev.
  auto direction = [&](double* k, double gn, const double* prev) {
    if (gn > 0.0) {
      vec_copy(k, g, n);
      vec_scale(k, n, sigma / gn);
    } else {
      vec_copy(k, prev, n);
    }
  };

  int32_t stop = 0;
  bool limit = true;
  for (int i = 0; i <= P; ++i) {
    double* Qi = msg_master ? Q + int64_t(i) * n : nullptr;
    const double g1 = calc(Qi, 1);
    if (stop) {
      limit = false;
      break;
    }
    if (msg_master) {
      double* k1 = K;
      gnorm[i] = g1;
      if (i == 0) {
        vec_copy(k1, T, n);
      } else if (g1 > 0.0) {
        direction(k1, g1, k1);
      } else {
        std::printf("\n The gradient is zero: a stationary point is reached, the path ends.\n");
        stop = 2;
      }
      if (i >= 1 && stop == 0) {
        const double d0 = g1 / kappa;
        std::printf("d0=%12.8lf\n", d0);
        if (sigma * d0 < 0 && std::fabs(d0) < h) {
          h = std::fabs(d0);
          stop = 1;
        }
      }
    }
    int32_t zero = stop == 2;
    bcast_ints(&zero, 1);
    if (zero) {
      limit = false;
      break;
    }
    double* k1 = K;
    double* k2 = K + n;
    double* k3 = K + 2 * int64_t(n);
    double* k4 = K + 3 * int64_t(n);
    if (msg_master) {
      vec_copy(q, Qi, n);
      vec_axpy(q, k1, n, h / 2);
      vec_copy(w, g, n);  // g1
    }
    double gn = calc(q, 0);
    if (msg_master) {
      // Curvature along the step from the gradient change over half a step.
      for (int j = 0; j < n; ++j) w[j] = (g[j] - w[j]) * 2 / h;
      kappa = vec_dot(w, k1, n);
      std::printf("h=%12.8lf\n", kappa);
      mat_print(w, n, 1);
      direction(k2, gn, k1);
      vec_copy(q, Qi, n);
      vec_axpy(q, k2, n, h / 2);
    }
    gn = calc(q, 0);
    if (msg_master) {
      direction(k3, gn, k2);
      vec_copy(q, Qi, n);
      vec_axpy(q, k3, n, h);
    }
    gn = calc(q, 0);
    if (msg_master) {
      direction(k4, gn, k3);
      std::printf("g:\n");
      mat_print(K, n, 4);
      double* Qn = Qi + n;
      vec_copy(Qn, Qi, n);
      vec_axpy(Qn, k1, n, h / 6);
      vec_axpy(Qn, k2, n, h / 3);
      vec_axpy(Qn, k3, n, h / 3);
      vec_axpy(Qn, k4, n, h / 6);
      std::fflush(stdout);
    }
    bcast_ints(&stop, 1);
  }
  if (msg_master) {
    if (limit)
      std::printf("\n Step limit of %d reached: the path has not reached a stationary point.\n", P);
    else if (stop == 1)
      std::printf("\n The path ends before its %d steps: the curvature along the path (%.8lf) put a stationary "
                  "point within the last step, which was shortened to %.8lf.\n",
                  P, kappa, h);
    std::fflush(stdout);
    mem_free(mol);
  }
}
