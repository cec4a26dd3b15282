// Task PATHX: a chain of structures moved as a whole towards a minimum-
// energy path in (mass-weighted) Cartesian coordinates: per point the
// gradient perpendicular to the central tangent, equal spacing of
// neighbours, the weighted centre of every structure at the origin and no
// rotation between neighbours, solved by Gauss-Newton steps under a trust
// radius. One interior point may be maximised, the ends minimised.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "geometry/optimize/path_common.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

using path_detail::norm;

// BFGS on the packed H~ with the step dx and gradient change dg; skipped
// when a denominator vanishes. Returns the trust-test ratio
// (dg.Hdx)/(Hdx.Hdx) with Hdx from before the update (1 when Hdx = 0).
// With positive_only, a step along which the gradient change shows no
// positive curvature (dx.dg <= 0) is not taken into H: at a structure that
// is minimised across the path its BFGS term would take positive curvature
// out of H (the maximised structure keeps every update: its path direction
// has negative curvature).
double pathx_update(double* H, const double* dx, const double* dg, double* Hdx, int n, bool update,
                    bool positive_only) {
  mat_sym_vec(H, dx, Hdx, n, n, 0, 1.0, 0.0);
  const double HH = vec_dot(Hdx, Hdx, n);
  const double ratio = HH > 0 ? vec_dot(dg, Hdx, n) / HH : 1.0;
  if (update) {
    const double dy = vec_dot(dx, dg, n), dHd = vec_dot(dx, Hdx, n);
    const double dd = vec_dot(dx, dx, n), yy = vec_dot(dg, dg, n);
    if (std::fabs(dy) > 1e-12 * std::sqrt(dd * yy) && std::fabs(dHd) > 1e-12 * std::sqrt(dd * HH) &&
        (!positive_only || dy > 0))
      la_bfgs_update(H, dx, dg, n, 0);
    else
      std::printf(" update skipped\n");
  }
  return ratio;
}

// Removes from the chain step dx (P structures of n mass-weighted
// coordinates X, each centred at the origin by its centre conditions) its
// component along the three rotations of the whole chain about the origin.
// No condition of the step holds that rotation (the rotation conditions are
// between neighbours only), and with model Hessians, whose rigid directions
// carry a small made-up curvature, the Gauss-Newton step would move along it
// by the noise of the residuals, and every later update would learn from
// that motion. Rg: scratch of 3 n doubles.
void remove_chain_rotation(double* dx, const double* X, double* Rg, int n, int P) {
  const int64_t nP = int64_t(n) * P;
  double* Q = mem_alloc_n<double>(3 * nP);
  for (int i = 0; i < P; ++i) {
    opt_rotation_generators(Rg, X + int64_t(i) * n, n);
    for (int k = 0; k < 3; ++k) vec_copy(Q + k * nP + int64_t(i) * n, Rg + int64_t(k) * n, n);
  }
  for (int k = 0; k < 3; ++k) {
    double* q = Q + k * nP;
    for (int j = 0; j < k; ++j) vec_axpy(q, Q + j * nP, int(nP), -vec_dot(q, Q + j * nP, int(nP)));
    const double l = norm(q, nP);
    if (!(l > 1e-8)) {
      vec_set(q, int(nP), 0.0);
      continue;
    }
    vec_scale(q, int(nP), 1.0 / l);
    vec_axpy(dx, q, int(nP), -vec_dot(dx, q, int(nP)));
  }
  mem_free(Q);
}

// The lowest residual norm so far; a cycle whose residual rises above
// kResetRise times it resets the updated Hessian models.
constexpr double kResetRise = 4.0;

// The master's state of the chain: P structures of n coordinates, their
// energies, gradients and packed Hessians, the previous cycle's structures
// and gradients, and the Gauss-Newton system of rows residuals.
struct Pathx {
  Molecule* mol = nullptr;
  int n = 0, N = 0, P = 0, exact = 0, grid = 0, maximize = 0, minimize[2] = {0, 0};
  int64_t nP = 0, nn = 0, rows = 0;
  double tol = 0.0, trust[3] = {0, 0, 0};
  double *m = nullptr, *s = nullptr, *X = nullptr, *G = nullptr, *H = nullptr, *E = nullptr, *Xo = nullptr,
         *Go = nullptr, *T = nullptr, *L = nullptr, *e = nullptr, *tau = nullptr, *gt = nullptr, *F = nullptr,
         *J = nullptr, *Mx = nullptr, *U = nullptr, *h = nullptr, *gJ = nullptr, *gp = nullptr, *d = nullptr,
         *dx = nullptr, *v1 = nullptr, *v2 = nullptr, *v3 = nullptr, *Rg = nullptr, *rawn = nullptr;
  int imax = -1;  // the maximised point, -1 for none
  double best = -1.0, R = 0.0, s0 = 0.0;
  bool reset = false;
};

// Settings from the store; head gets P, exact and the cycle limit.
void pathx_read_settings(Pathx& c, int32_t* head) {
  c.mol = mol_record_read(0, "Molecule");
  c.N = c.mol->N, c.n = 3 * c.N;
  path_read_chain_settings(c, head, "PATHX", c.N);
}

// The chain's arrays and store entries.
void pathx_allocate(Pathx& c) {
  const int n = c.n, P = c.P;
  const int64_t nP = c.nP, nn = c.nn, rows = c.rows;
  c.m = mem_alloc_n<double>(n);
  c.s = mem_alloc_n<double>(n);
  c.X = mem_alloc_n<double>(nP);
  c.G = mem_alloc_n<double>(nP);
  c.H = mem_alloc_n<double>(nn * P);
  c.E = mem_alloc_n<double>(P);
  c.Xo = mem_alloc_n<double>(nP);
  c.Go = mem_alloc_n<double>(nP);
  c.T = mem_alloc_n<double>(3 * int64_t(n));
  c.L = mem_alloc_n<double>(P);
  c.e = mem_alloc_n<double>(nP);
  c.tau = mem_alloc_n<double>(nP);
  c.gt = mem_alloc_n<double>(P);
  c.rawn = mem_alloc_n<double>(P);
  c.F = mem_alloc_n<double>(rows);
  c.J = mem_alloc_n<double>(rows * nP);
  c.Mx = mem_alloc_n<double>(nP * (nP + 1) / 2);
  c.U = mem_alloc_n<double>(nP * nP);
  for (double** w : {&c.h, &c.gJ, &c.gp, &c.d, &c.dx}) *w = mem_alloc_n<double>(nP);
  for (double** w : {&c.v1, &c.v2, &c.v3}) *w = mem_alloc_n<double>(n);
  c.Rg = mem_alloc_n<double>(6 * int64_t(n));
  path_store_reserve("Path.E", 8 * int64_t(P));
  path_store_reserve("Path.wx", 8 * int64_t(n));
  path_store_reserve("Path.X", 8 * nP);
  path_store_reserve("Path.G", 8 * nP);
  path_store_reserve("Path.H", 8 * nn * P);
  path_store_reserve("Path.Xo", 8 * nP);
  path_store_reserve("Path.Go", 8 * nP);
}

// The mass weights, the initial chain and, without computed Hessians, the
// model Hessians of its structures.
void pathx_initial_chain(Pathx& c) {
  const int n = c.n, N = c.N, P = c.P;
  const int massw = store_read_int("Opt.massw");
  std::printf(massw == 0 ? " no mass-weighting\n" : " mass-weighted\n");
  for (int a = 0; a < N; ++a)
    for (int t = 0; t < 3; ++t) c.m[3 * a + t] = massw == 0 ? 1.0 : c.mol->mass[a];
  const int nk = store_read_int("Opt.NK");
  InternalCoordinate* K = nullptr;
  if (nk > 0) {
    K = mem_alloc_n<InternalCoordinate>(int64_t(nk) + 1);
    store_read("Opt.K", 0, K, int64_t(sizeof(InternalCoordinate)) * (nk + 1));
  }
  path_chain_initial(c.X, c.m, c.mol, P, nk, K);
  if (K != nullptr) mem_free(K);
  for (int i = 0; i < n; ++i) c.s[i] = std::sqrt(c.m[i]);
  store_write("Path.wx", 0, c.s, 8 * int64_t(n));
  store_write("Path.X", 0, c.X, 8 * c.nP);
  if (!c.exact) {
    for (int i = 0; i < P; ++i) hess_model_cartesian(c.H + c.nn * i, c.X + int64_t(i) * n, c.mol->Z, N);
    store_write("Path.H", 0, c.H, 8 * c.nn * P);
  }
}

// Start of a cycle: rigid motions out of the gradients, the previous cycle's
// structures and gradients, the centre conditions, the choice of the
// maximised point (first cycle) and the reset of the Hessian models.
void pathx_cycle_begin(Pathx& c, int cycle) {
  const int n = c.n, N = c.N, P = c.P;
  const int64_t nP = c.nP;
  std::printf("\n\n Optimization Cycle %2d:\n", cycle);
  // This cycle becomes the previous one of the next.
  for (int i = 0; i < P; ++i) path_project_rigid_gradient(c.G + int64_t(i) * n, c.X + int64_t(i) * n, n);
  if (cycle > 0) {
    store_read("Path.Xo", 0, c.Xo, 8 * nP);
    store_read("Path.Go", 0, c.Go, 8 * nP);
  }
  store_write("Path.Xo", 0, c.X, 8 * nP);
  store_write("Path.Go", 0, c.G, 8 * nP);
  vec_set(c.T, 3 * n, 0.0);
  for (int a = 0; a < N; ++a)
    for (int k = 0; k < 3; ++k) c.T[int64_t(k) * n + 3 * a + k] = c.s[3 * a + k];
  if (cycle == 0) {
    c.imax = -1;
    if (c.maximize) {
      c.imax = vec_idx_max(c.E, P);
      std::printf(" point %2d is chosen for maximization\n", c.imax);
      if (c.imax == 0 || c.imax == P - 1) {
        path_print_maximum_at_an_end("PATHX", c.imax);
        msg_abort();
      }
    }
  }
  if (c.reset && !c.exact) {
    // The updates have led the chain away from a lower residual: the
    // models start afresh at the present structures (and take the
    // tangent update again below).
    std::printf(" residual rose: Hessian models reset\n");
    for (int i = 0; i < P; ++i) hess_model_cartesian(c.H + c.nn * i, c.X + int64_t(i) * n, c.mol->Z, N);
  }
}

// Structures, gradients and Hessians (and the previous cycle's structures
// and gradients) to mass-weighted coordinates.
void pathx_mass_weight(Pathx& c, int cycle) {
  const int n = c.n;
  const double* s = c.s;
  for (int i = 0; i < c.P; ++i) {
    double* x = c.X + int64_t(i) * n;
    double* g = c.G + int64_t(i) * n;
    vec_mul(x, x, s, n);
    for (int k = 0; k < n; ++k) g[k] /= s[k];
    for (int r = 0; r < n; ++r)
      for (int q = 0; q <= r; ++q) c.H[c.nn * i + int64_t(r) * (r + 1) / 2 + q] /= s[r] * s[q];
    if (cycle > 0) {
      vec_mul(c.Xo + int64_t(i) * n, c.Xo + int64_t(i) * n, s, n);
      for (int k = 0; k < n; ++k) c.Go[int64_t(i) * n + k] /= s[k];
    }
  }
}

// The Hessian models: the tangent update from the neighbours (first cycle
// and after a reset), then the update from each structure's last step with
// its trust test, which sets the trust radius.
void pathx_update_models(Pathx& c, int cycle) {
  const int n = c.n, N = c.N, P = c.P;
  const double *X = c.X, *G = c.G;
  double *v1 = c.v1, *v2 = c.v2, *v3 = c.v3;
  if ((cycle == 0 || c.reset) && !c.exact) {
    for (int i = 0; i < P; ++i) {
      const int a = i > 0 ? i - 1 : i, b = i < P - 1 ? i + 1 : i;
      for (int k = 0; k < n; ++k) {
        v1[k] = X[int64_t(a) * n + k] - X[int64_t(b) * n + k];
        v2[k] = G[int64_t(a) * n + k] - G[int64_t(b) * n + k];
      }
      const double ratio = pathx_update(c.H + c.nn * i, v1, v2, v3, n, true, false);
      std::printf(" ratio = %9.6lf\n", ratio);
    }
  }
  if (cycle > 0) {
    double rmax = 0.0;
    for (int i = 0; i < P; ++i) {
      for (int k = 0; k < n; ++k) {
        v1[k] = X[int64_t(i) * n + k] - c.Xo[int64_t(i) * n + k];
        v2[k] = G[int64_t(i) * n + k] - c.Go[int64_t(i) * n + k];
      }
      const double ratio = pathx_update(c.H + c.nn * i, v1, v2, v3, n,
                                        !c.exact && !c.reset && vec_dot(v1, v1, n) > c.tol * c.tol, i != c.imax);
      const double r = std::fabs(ratio - 1);
      rmax = std::fmax(rmax, r);
      if (r > 0.3) {
        const double l = norm(v1, n);
        std::printf(" dx=%12.8lf, dxdg/dx=%12.8lf, dxdy/dx=%12.8lf\n", l, l > 0 ? vec_dot(v1, v2, n) / l : 0.0,
                    l > 0 ? vec_dot(v1, v3, n) / l : 0.0);
        opt_print_named("dx", v1, 3, N);
        opt_print_named("dg", v2, 3, N);
        opt_print_named("Hdx", v3, 3, N);
      }
      std::printf(" trust test   = %9.6lf\n", ratio);
    }
    if (rmax < 0.2) c.R *= 2;
    if (rmax > 0.4) c.R *= 0.5;
    c.R = std::fmin(std::fmax(c.R, c.trust[1]), c.trust[0]);
  }
  std::printf(" trust radius = %9.6lf\n", c.R);
}

// Segments e_i = (x_i - x_{i-1}) / L_i, the target spacing s0 (first
// cycle), and the angles and torsions of the chain.
void pathx_chain_shape(Pathx& c, int cycle) {
  const int n = c.n, P = c.P;
  const double* X = c.X;
  double *e = c.e, *L = c.L;
  L[0] = 0.0;
  for (int i = 1; i < P; ++i) {
    double* ei = e + int64_t(i) * n;
    for (int k = 0; k < n; ++k) ei[k] = X[int64_t(i) * n + k] - X[int64_t(i - 1) * n + k];
    L[i] = norm(ei, n);
    vec_scale(ei, n, 1.0 / L[i]);
  }
  if (cycle == 0) {
    c.s0 = 0.0;
    for (int i = 1; i < P; ++i) c.s0 += L[i];
    c.s0 /= P - 1;
    std::printf(" s0 = %12.8lf\n", c.s0);
  }
  auto clamp = [](double x) { return std::isnan(x) ? 1.0 : std::fmax(-1.0, std::fmin(1.0, x)); };
  for (int i = 2; i < P; ++i) {
    const double* ea = e + int64_t(i - 1) * n;
    const double* eb = e + int64_t(i) * n;
    const double c12 = vec_dot(ea, eb, n);
    std::printf(" angle = %10.5lf\n", std::acos(clamp(c12)) * kDegreesPerRadian);
    if (i < P - 1) {
      const double* ec = e + int64_t(i + 1) * n;
      const double c23 = vec_dot(eb, ec, n), c13 = vec_dot(ea, ec, n);
      const double ct = (c23 * c12 - c13) / (std::sqrt(1 - c12 * c12) * std::sqrt(1 - c23 * c23));
      std::printf("                          torsion = %10.5lf\n", std::acos(clamp(ct)) * kDegreesPerRadian);
    }
  }
}

// True for a point whose gradient is not projected and whose spacing is
// free: a minimised end or the maximised point.
bool pathx_free_point(const Pathx& c, int i) {
  return (i == 0 && c.minimize[0]) || (i == c.P - 1 && c.minimize[1]) || i == c.imax;
}

// Tangents tau_i (central, one-sided at the ends) and the residuals: the
// gradient perpendicular to the tangent and the spacing condition of each
// point.
void pathx_residuals(Pathx& c) {
  const int n = c.n, P = c.P;
  const int64_t nP = c.nP;
  const double *X = c.X, *L = c.L;
  double* F = c.F;
  vec_set(F, int(c.rows), 0.0);
  for (int i = 0; i < P; ++i) {
    const int a = i > 0 ? i - 1 : 0, b = i < P - 1 ? i + 1 : P - 1;
    double* ti = c.tau + int64_t(i) * n;
    for (int k = 0; k < n; ++k) ti[k] = X[int64_t(b) * n + k] - X[int64_t(a) * n + k];
    c.rawn[i] = norm(ti, n);
    vec_scale(ti, n, 1.0 / c.rawn[i]);
    const double* g = c.G + int64_t(i) * n;
    c.gt[i] = vec_dot(g, ti, n);
    const bool free_pt = pathx_free_point(c, i);
    double* Fi = F + int64_t(i) * n;
    vec_copy(Fi, g, n);
    if (!free_pt) vec_axpy(Fi, ti, n, -c.gt[i]);
    double sp = 0.0;
    if (i == 0 && !free_pt)
      sp = L[1] - c.s0;
    else if (i == P - 1 && !free_pt)
      sp = c.s0 - L[P - 1];
    else if (i > 0 && i < P - 1 && i != c.imax)
      sp = L[i + 1] - L[i];
    F[nP + i] = sp;
    std::printf(" pt. %2d: s = %12.8lf, E = %14.9lf, g(t) = %9.6lf, g = %12.9lf\n", i, L[i], c.E[i], c.gt[i],
                norm(Fi, n));
  }
}

// Element (row, col) of the Jacobian, stored by columns.
double& pathx_jat(Pathx& c, int64_t r, int64_t col) { return c.J[r + c.rows * col]; }

// The Jacobian rows of the projected gradient of point i: its Hessian, less
// the tangent part, and the derivative of gt tau by the neighbours.
void pathx_jacobian_gradient(Pathx& c, int i) {
  const int n = c.n, P = c.P;
  const double* Hi = c.H + c.nn * i;
  const int64_t r0 = int64_t(i) * n;
  for (int r = 0; r < n; ++r)
    for (int q = 0; q < n; ++q)
      pathx_jat(c, r0 + r, r0 + q) = Hi[r >= q ? int64_t(r) * (r + 1) / 2 + q : int64_t(q) * (q + 1) / 2 + r];
  if (pathx_free_point(c, i)) return;
  const double* ti = c.tau + int64_t(i) * n;
  const double* g = c.G + int64_t(i) * n;
  const double gt = c.gt[i];
  mat_sym_vec(Hi, ti, c.v1, n, n, 0, 1.0, 0.0);
  for (int r = 0; r < n; ++r)
    for (int q = 0; q < n; ++q) pathx_jat(c, r0 + r, r0 + q) -= ti[r] * c.v1[q];
  // C = (gt I + tau g^T - 2 gt tau tau^T)/|raw|: the derivative of
  // gt tau by the coordinates that raw adds.
  const int a = i > 0 ? i - 1 : 0, b = i < P - 1 ? i + 1 : P - 1;
  for (int r = 0; r < n; ++r)
    for (int q = 0; q < n; ++q) {
      const double C = ((r == q ? gt : 0.0) + ti[r] * g[q] - 2 * gt * ti[r] * ti[q]) / c.rawn[i];
      pathx_jat(c, r0 + r, int64_t(a) * n + q) += C;
      pathx_jat(c, r0 + r, int64_t(b) * n + q) -= C;
    }
}

// The Jacobian row of the spacing condition of point i.
void pathx_jacobian_spacing(Pathx& c, int i) {
  const int n = c.n, P = c.P;
  const int64_t rs = c.nP + i;
  auto add_e = [&](int seg, int block, double f) {
    const double* es = c.e + int64_t(seg) * n;
    for (int q = 0; q < n; ++q) pathx_jat(c, rs, int64_t(block) * n + q) += f * es[q];
  };
  const bool free_pt = pathx_free_point(c, i);
  if (i == 0 && !free_pt) {
    add_e(1, 1, 1.0);
    add_e(1, 0, -1.0);
  } else if (i == P - 1 && !free_pt) {
    add_e(P - 1, P - 2, 1.0);
    add_e(P - 1, P - 1, -1.0);
  } else if (i > 0 && i < P - 1 && i != c.imax) {
    add_e(i, i, -1.0);
    add_e(i + 1, i, -1.0);
    add_e(i, i - 1, 1.0);
    add_e(i + 1, i + 1, 1.0);
  }
}

// Residuals and Jacobian rows of the frame of point i: its weighted centre
// at the origin, and no rotation between it and its predecessor.
void pathx_jacobian_frame(Pathx& c, int i) {
  const int n = c.n, P = c.P;
  const int64_t nP = c.nP, r0 = int64_t(i) * n;
  const double* x = c.X + int64_t(i) * n;
  for (int k = 0; k < 3; ++k) {
    const int64_t rc = nP + P + 6 * int64_t(i) + k;
    c.F[rc] = vec_dot(c.T + int64_t(k) * n, x, n);
    for (int q = 0; q < n; ++q) pathx_jat(c, rc, r0 + q) = c.T[int64_t(k) * n + q];
  }
  if (i < 1) return;
  const double* xp = c.X + int64_t(i - 1) * n;
  opt_rotation_generators(c.Rg, x, n);
  opt_rotation_generators(c.Rg + 3 * int64_t(n), xp, n);
  for (int k = 0; k < 3; ++k) {
    const int64_t rr = nP + P + 6 * int64_t(i) + 3 + k;
    const double* Ri = c.Rg + int64_t(k) * n;
    const double* Rp = c.Rg + int64_t(3 + k) * n;
    c.F[rr] = vec_dot(Ri, xp, n);
    for (int q = 0; q < n; ++q) {
      pathx_jat(c, rr, int64_t(i - 1) * n + q) += Ri[q];
      pathx_jat(c, rr, r0 + q) -= Rp[q];
    }
  }
}

// The Jacobian of the residuals. It is used as it stands: a free end stays
// coupled to its neighbour through the neighbour's tangent.
void pathx_jacobian(Pathx& c) {
  vec_set(c.J, int(c.rows * c.nP), 0.0);
  for (int i = 0; i < c.P; ++i) {
    pathx_jacobian_gradient(c, i);
    pathx_jacobian_spacing(c, i);
    pathx_jacobian_frame(c, i);
  }
}

// Gauss-Newton step dx in the eigenbasis of J^T J under the trust radius,
// without a rotation of the whole chain.
void pathx_step(Pathx& c) {
  const int64_t nP = c.nP, rows = c.rows;
  const double* J = c.J;
  double *h = c.h, *gp = c.gp, *d = c.d;
  for (int64_t q = 0; q < nP; ++q) c.gJ[q] = vec_dot(J + rows * q, c.F, int(rows));
  for (int64_t a = 0; a < nP; ++a)
    for (int64_t b = 0; b <= a; ++b) c.Mx[a * (a + 1) / 2 + b] = vec_dot(J + rows * a, J + rows * b, int(rows));
  eig_sym(c.Mx, c.U, h, int(nP));
  std::printf(" hmin=%8.1e\n", h[0]);
  int nz = 0;
  while (nz < nP && h[nz] <= 1e-9) ++nz;
  std::printf(" N-Nv=%3d\n", nz);
  const int nv = int(nP) - nz;
  for (int k = 0; k < nv; ++k) gp[k] = vec_dot(c.U + (int64_t(nz) + k) * nP, c.gJ, int(nP));
  vec_set(d, int(nP), 0.0);
  if (nv > 0) la_trust_region_step(d, gp, h + nz, nullptr, nullptr, nv, c.R);
  for (int k = 0; k < nv; ++k) std::printf(" %3d: h=%13.8lf, g=%11.8lf, d=%11.8lf\n", k, h[nz + k], gp[k], d[k]);
  vec_set(c.dx, int(nP), 0.0);
  for (int k = 0; k < nv; ++k) vec_axpy(c.dx, c.U + (int64_t(nz) + k) * nP, int(nP), d[k]);
  remove_chain_rotation(c.dx, c.X, c.Rg, c.n, c.P);
  for (int i = 0; i < c.P; ++i) std::printf(" pt. %2d: dx = %10.8lf\n", i, norm(c.dx + int64_t(i) * c.n, c.n));
}

// The convergence test on the residual and the step; an unconverged chain
// takes the step. Decides the reset of the models for the next cycle.
bool pathx_converged(Pathx& c) {
  const double gnorm = norm(c.F, c.rows), disp = norm(c.dx, c.nP), tol = c.tol;
  const bool converged = gnorm <= tol && disp <= tol;
  c.reset = !c.exact && c.best >= 0 && gnorm > kResetRise * c.best;
  if (c.best < 0 || gnorm < c.best) c.best = gnorm;
  std::printf(" gradient = %10.8lf%s displacement = %10.8lf%s\n", gnorm,
              gnorm <= tol ? " (converged)" : "            ", disp, disp <= tol ? " (converged)" : "            ");
  if (converged) std::printf("\n OPTIMIZATION CONVERGED!\n");
  if (!converged) vec_axpy(c.X, c.dx, int(c.nP), 1.0);
  return converged;
}

// Back to Cartesian structures and Hessians; a chain that goes on is
// written to the store and printed.
void pathx_cycle_end(Pathx& c, bool converged) {
  const int n = c.n, P = c.P;
  for (int i = 0; i < P; ++i) {
    double* x = c.X + int64_t(i) * n;
    for (int k = 0; k < n; ++k) x[k] /= c.s[k];
    for (int r = 0; r < n; ++r)
      for (int q = 0; q <= r; ++q) c.H[c.nn * i + int64_t(r) * (r + 1) / 2 + q] *= c.s[r] * c.s[q];
  }
  if (!converged) {
    store_write("Path.X", 0, c.X, 8 * c.nP);
    if (!c.exact) store_write("Path.H", 0, c.H, 8 * c.nn * P);
    std::printf("\nmol> New Set of Structures:\n");
    for (int i = 0; i < P; ++i) {
      vec_copy(c.mol->xyz, c.X + int64_t(i) * n, n);
      mol_write_input(c.mol, "mol>", 0);
      mol_write_input(c.mol, "path>", 1);
      mol_print_geometry(c.mol->Z, c.mol->xyz, c.N, 1);
    }
  }
  std::fflush(stdout);
}

// One cycle of the chain after its calculations (master); returns whether
// it has converged.
bool pathx_cycle(Pathx& c, int cycle) {
  pathx_cycle_begin(c, cycle);
  pathx_mass_weight(c, cycle);
  pathx_update_models(c, cycle);
  pathx_chain_shape(c, cycle);
  pathx_residuals(c);
  pathx_jacobian(c);
  pathx_step(c);
  const bool converged = pathx_converged(c);
  pathx_cycle_end(c, converged);
  return converged;
}

}  // namespace

void path_task_pathx() {
  Pathx c;
  int32_t head[3] = {0, 0, 0};  // P, exact, MaxSteps
  if (msg_master) pathx_read_settings(c, head);
  msg_op(head, 3, MSG_INT, 0, 'b');
  c.P = head[0], c.exact = head[1];
  const int maxsteps = head[2];
  c.nP = int64_t(c.n) * c.P, c.nn = int64_t(c.n) * (c.n + 1) / 2, c.rows = c.nP + 7 * int64_t(c.P);
  c.R = c.trust[2];
  if (msg_master) {
    pathx_allocate(c);
    pathx_initial_chain(c);
  }
  int32_t converged = 0;
  for (int cycle = 0; cycle < maxsteps && !converged; ++cycle) {
    path_chain_calc(c.mol, c.X, c.E, c.G, c.H, c.n, c.P, c.nn, c.exact, c.grid, cycle);
    if (msg_master) converged = pathx_cycle(c, cycle);
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }
  if (msg_master) {
    path_chain_report(c.mol, c.X, c.E, c.n, c.P, converged != 0, maxsteps, true);
    mem_free(c.mol);
  }
}
