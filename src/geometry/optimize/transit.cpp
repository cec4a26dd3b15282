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

// out = B V d over the first nd columns of V (n doubles each).
void transit_internal_step(double* out, double* dx, const double* V, const double* d, const double* B,
                           const InternalCoordinate* K, int n, int NK, int nd) {
  vec_set(dx, n, 0.0);
  for (int k = 0; k < nd; ++k) vec_axpy(dx, V + int64_t(k) * n, n, d[k]);
  vec_set(out, NK, 0.0);
  ic_bmatrix_product(K, B, dx, out, 0);
}

}  // namespace

void path_task_transit() {
  int32_t head[2] = {0, 0};  // P, M
  Molecule* mol = nullptr;
  int n = 0, N = 0, NK = 0, grid = 0;
  double tol = 0.0, trust[3] = {0, 0, 0};
  InternalCoordinate* K = nullptr;
  double *w = nullptr, *q0 = nullptr, *q1 = nullptr, *S = nullptr, *PX = nullptr, *PE = nullptr, *PG = nullptr,
         *Hx = nullptr;
  bool fatal = false;
  if (msg_master) {
    std::printf("\n -------------------------------------------\n Synchronous Transit in Internal Coordinates\n"
                " -------------------------------------------\n");
    mol = mol_record_read(0, "Molecule");
    N = mol->N, n = 3 * N;
    head[0] = store_read_int("Opt.points");
    head[1] = store_read_int("Opt.MaxSteps");
    tol = store_read_double("Opt.tolerance");
    store_read("Opt.trust", 0, trust, 24);
    grid = store_read_int("grid");
    const int nguess = store_read_int("Path.Nguess");
    if (nguess < 2) {
      std::printf("\n TRANSIT needs two structures (the ends of the path): the input gives %d\n", nguess);
      fatal = true;
    } else if (head[0] < 2) {
      std::printf("\n TRANSIT needs at least 2 path points (optimize, points): %d given\n", head[0]);
      fatal = true;
    }
    if (fatal) msg_abort();
    const int P = head[0];
    const int64_t nn = int64_t(n) * (n + 1) / 2;
    double* AB = mem_alloc_n<double>(2 * int64_t(n));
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
    NK = store_read_int("Opt.NK");
    const int cap = NK >= 1 ? NK : 64 * n;
    K = mem_alloc_n<InternalCoordinate>(int64_t(cap) + 1);
    if (NK < 1)
      NK = ic_generate_two(K, AB, AB + n, mol->Z, N, cap);
    else
      store_read("Opt.K", 0, K, int64_t(sizeof(InternalCoordinate)) * (NK + 1));
    K[NK] = InternalCoordinate{0, -1, -1, -1, -1};
    if (store_exists("Opt.K") && store_size("Opt.K") != int64_t(sizeof(InternalCoordinate)) * (NK + 1))
      store_free("Opt.K");
    store_write("Opt.K", 0, K, int64_t(sizeof(InternalCoordinate)) * (NK + 1));
    ic_print_list(K);
    w = mem_alloc_n<double>(NK);
    ic_set_weights(K, w, 1.0, 0.25, 0.125);
    q0 = mem_alloc_n<double>(NK);
    q1 = mem_alloc_n<double>(NK);
    double* delta = mem_alloc_n<double>(NK);
    ic_evaluate(K, AB, q0, nullptr, nullptr);
    ic_evaluate(K, AB + n, q1, nullptr, nullptr);
    for (int k = 0; k < NK; ++k) delta[k] = q1[k] - q0[k];
    ic_wrap_torsions(K, delta);
    for (int k = 0; k < NK; ++k) q1[k] = q0[k] + delta[k];
    {
      const IcColumn cols[3] = {{"Mol. 1", q0, 1}, {"Mol. 2", q1, 1}, {"delta", delta, 1}};
      out_internal_coords(NK, K, 3, cols);
    }
    S = mem_alloc_n<double>(P);
    for (int i = 0; i < P; ++i) S[i] = double(i) / double(P - 1);
    store_write("Path.R0", 0, q0, 8 * int64_t(NK));
    store_write("Path.R1", 0, q1, 8 * int64_t(NK));
    store_write("Path.S", 0, S, 8 * int64_t(P));
    // Starting Hessian: the model force constants at A through B^T.
    double* B = mem_alloc_n<double>(int64_t(IC_BROW) * NK);
    double* kf = mem_alloc_n<double>(NK);
    Hx = mem_alloc_n<double>(nn);
    ic_evaluate(K, AB, delta, B, nullptr);
    ic_model_force_constants(K, AB, mol->Z, kf);
    vec_set(Hx, int(nn), 0.0);
    ic_hessian_to_cartesian(Hx, B, B, kf, K, n, NK, 0);
    store_write("Opt.Hx", 0, Hx, 8 * nn);
    (void)PX, (void)PE, (void)PG;
  }
  msg_op(head, 2, MSG_INT, 0, 'b');
  const int P = head[0], M = head[1];

  // Per-point work (master).
  const int64_t nn = int64_t(n) * (n + 1) / 2;
  double *X = nullptr, *q = nullptr, *a = nullptr, *b = nullptr, *ds = nullptr, *dv = nullptr, *B = nullptr,
         *g = nullptr, *V = nullptr, *cs = nullptr, *cv = nullptr, *gv = nullptr, *csv = nullptr, *HL = nullptr,
         *HLv = nullptr, *U = nullptr, *e = nullptr, *d = nullptr, *dx = nullptr, *dq = nullptr, *gq = nullptr,
         *gp = nullptr, *Xs = nullptr, *qs = nullptr, *qt = nullptr, *dsq = nullptr, *tmp = nullptr, *OX = nullptr,
         *OG = nullptr, *Vt = nullptr;
  int32_t* kgrid = nullptr;
  if (msg_master) {
    X = mem_alloc_n<double>(n);
    q = mem_alloc_n<double>(NK);
    a = mem_alloc_n<double>(NK);
    b = mem_alloc_n<double>(NK);
    ds = mem_alloc_n<double>(NK);
    dv = mem_alloc_n<double>(NK);
    B = mem_alloc_n<double>(int64_t(IC_BROW) * NK);
    g = mem_alloc_n<double>(n);
    V = mem_alloc_n<double>(int64_t(n) * n);
    Vt = mem_alloc_n<double>(int64_t(n) * n);
    cs = mem_alloc_n<double>(n);
    cv = mem_alloc_n<double>(n);
    gv = mem_alloc_n<double>(n);
    csv = mem_alloc_n<double>(n);
    HL = mem_alloc_n<double>(nn);
    HLv = mem_alloc_n<double>(nn);
    U = mem_alloc_n<double>(int64_t(n) * n);
    e = mem_alloc_n<double>(n);
    d = mem_alloc_n<double>(n);
    dx = mem_alloc_n<double>(n);
    dq = mem_alloc_n<double>(NK);
    gq = mem_alloc_n<double>(NK);
    gp = mem_alloc_n<double>(n);
    Xs = mem_alloc_n<double>(n);
    qs = mem_alloc_n<double>(NK);
    qt = mem_alloc_n<double>(NK);
    dsq = mem_alloc_n<double>(NK);
    tmp = mem_alloc_n<double>(n);
    OX = mem_alloc_n<double>((int64_t(M) + 1) * n);
    OG = mem_alloc_n<double>((int64_t(M) + 1) * n);
    kgrid = mem_alloc_n<int32_t>(int64_t(M) + 1);
    vec_set(d, n, 0.0);
  }
  double R = trust[2], Eprev = 0.0, pred = 0.0;
  int unconverged = 0;
  for (int i = 0; i < P; ++i) {
    const bool end = i == 0 || i == P - 1;
    const double si = double(i) / double(P - 1);
    int request = grid;
    if (msg_master) {
      if (end) {
        store_read("Path.X", 8 * int64_t(i) * n, X, 8 * int64_t(n));
      } else {
        // Placement on the surface of s_i, from the predecessor.
        store_read("Path.X", 8 * int64_t(i - 1) * n, X, 8 * int64_t(n));
        for (int it = 0; it < 16; ++it) {
          double s = 0.0, h1 = 0.0, h2 = 0.0, h3 = 0.0, x = 0.0;
          transit_displacements(q, a, b, X, q0, q1, K, NK, B);
          path_transit_parameter(a, b, &s, ds, dv, &h1, &h2, &h3, NK);
          const IcColumn cols[6] = {{"R0", q0, 1}, {"R", q, 1}, {"R1", q1, 1},
                                    {"P0", a, 1},  {"P1", b, 1}, {"Pr", ds, 1}};
          out_internal_coords(NK, K, 6, cols);
          path_transit_quadratic(a, b, ds, &x, NK, si, 1 - si);
          std::printf(" s=%10.6lf, ds=%10.6lf\n", si, x);
          if (std::fabs(x) < tol) break;
          vec_axpy(q, ds, NK, x);
          ic_back_transform(X, q, w, K, n, NK, 1);
        }
        store_write("Path.X", 8 * int64_t(i) * n, X, 8 * int64_t(n));
      }
      vec_copy(mol->xyz, X, n);
      mol_record_write("Molecule", mol);
      mol_write_input(mol, "mol>", 0);
      mol_print_geometry(mol->Z, mol->xyz, N, 1);
    }
    int32_t converged = 0;
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    double Lmin = 0.0;
    int c = 0;
    for (c = 0; c < M && !converged; ++c) {
      int32_t exact = 0;
      if (msg_master) {
        store_write_int("grid_adapt", request);
        exact = store_read_int("Opt.exact");
      }
      msg_op(&exact, 1, MSG_INT, 0, 'b');
      opt_calc_point(exact ? 2 : 1);
      if (msg_master) {
        const double E = store_read_double("Energy");
        store_read("Gradient", 0, g, 8 * int64_t(n));
        store_write("Path.E", 8 * int64_t(i), &E, 8);
        store_write("Path.G", 8 * int64_t(i) * n, g, 8 * int64_t(n));
        vec_copy(OX + int64_t(c) * n, X, n);
        vec_copy(OG + int64_t(c) * n, g, n);
        store_write("Opt.X", 8 * int64_t(c) * n, X, 8 * int64_t(n));
        store_write("Opt.G", 8 * int64_t(c) * n, g, 8 * int64_t(n));
        if (exact) store_copy("Opt.Hx", "Hessian", 0, 0, 8 * nn);
        if (end) {
          std::printf("\n\n Point %2d:\n Energy = %16.8lf, no optimization\n\n", i, E);
          converged = 1;
        }
        if (!end) {
          // Trust radius from the last prediction.
          double dE = 0.0;
          if (c > 0) {
            dE = E - Eprev;
            if (request == 0) {
              if (dE > 0.25 * pred) R *= 0.5;
              if (dE < 0.95 * pred) R *= 1.5;
            }
            R = std::fmin(std::fmax(R, trust[1]), trust[0]);
          } else {
            pred = 0.0;
          }
          std::printf("\n\n Optimization Cycle %2d for Point %2d:\n Energy = %16.8lf, Change = %12.8lf/%12.8lf\n"
                      " Trust Radius = %10.8lf\n",
                      c, i, E, dE, pred, R);
          Eprev = E;
          // Update history since the last grid change.
          kgrid[c] = c == 0 ? 0 : kgrid[c - 1] + (request != 0 ? 1 : 0);
          int nk = 0;
          for (int j = c; j > 0 && kgrid[j - 1] == kgrid[c] && nk < 4; --j) ++nk;
          store_write("Opt.kgrid", 0, kgrid, 4 * (int64_t(c) + 1));
          store_read("Opt.Hx", 0, Hx, 8 * nn);
          if (!exact && nk > 0) {
            opt_hessian_update_internal(Hx, OX + int64_t(c - nk) * n, OG + int64_t(c - nk) * n, w, K, n, NK, nk + 1,
                                        0);
            store_write("Opt.Hx", 0, Hx, 8 * nn);
          }

          // The constraint and its derivatives at X.
          double s = 0.0, h1 = 0.0, h2 = 0.0, h3 = 0.0;
          transit_displacements(q, a, b, X, q0, q1, K, NK, B);
          path_transit_parameter(a, b, &s, ds, dv, &h1, &h2, &h3, NK);
          vec_set(cs, n, 0.0);
          vec_set(cv, n, 0.0);
          ic_bmatrix_product(K, B, cs, ds, 1);
          ic_bmatrix_product(K, B, cv, dv, 1);
          int nind = 0;
          ic_constraint_basis(V, B, w, ds, K, &nind, n, NK, 1);
          std::printf("  %3d independent variables\n", nind);
          store_write("Opt.Vx", 0, V, 8 * int64_t(n) * nind);
          for (int k = 0; k < nind; ++k) {
            csv[k] = vec_dot(V + int64_t(k) * n, cs, n);
            gv[k] = vec_dot(V + int64_t(k) * n, g, n);
          }
          const double lambda = csv[nind - 1] != 0.0 ? -gv[nind - 1] / csv[nind - 1] : 0.0;
          // Hessian of the Lagrangian, in the independent directions.
          vec_copy(HL, Hx, nn);
          {
            double* one = mem_alloc_n<double>(NK);
            vec_set(one, NK, lambda * h1);
            ic_hessian_to_cartesian(HL, B, B, one, K, n, NK, 0);
            mem_free(one);
          }
          for (int r = 0; r < n; ++r)
            for (int t = 0; t <= r; ++t)
              HL[int64_t(r) * (r + 1) / 2 + t] +=
                  lambda * (h2 * cs[r] * cs[t] + h3 * (cs[r] * cv[t] + cv[r] * cs[t]));
          for (int k = 0; k < nind; ++k) {
            mat_sym_vec(HL, V + int64_t(k) * n, tmp, n, n, 0, 1.0, 0.0);
            for (int l = 0; l <= k; ++l) HLv[int64_t(k) * (k + 1) / 2 + l] = vec_dot(V + int64_t(l) * n, tmp, n);
          }
          const int nt = nind - 1;
          const double eLast = HLv[int64_t(nt) * (nt + 1) / 2 + nt];
          eig_sym(HLv, U, e, nt);
          e[nt] = eLast;
          // Rotate the tangential directions onto the eigenvectors.
          for (int k = 0; k < nt; ++k) {
            double* col = Vt + int64_t(k) * n;
            vec_set(col, n, 0.0);
            for (int l = 0; l < nt; ++l) vec_axpy(col, V + int64_t(l) * n, n, U[int64_t(k) * nt + l]);
          }
          vec_copy(V, Vt, nt * n);
          for (int k = 0; k < nind; ++k) gv[k] = vec_dot(V + int64_t(k) * n, g, n);

          // Gradient measure: the internal gradient of the tangential part.
          vec_set(gp, n, 0.0);
          for (int k = 0; k < nt; ++k) vec_axpy(gp, V + int64_t(k) * n, n, gv[k]);
          vec_set(gq, NK, 0.0);
          ic_bmatrix_product(K, B, gp, gq, 0);
          vec_mul(gq, gq, w, NK);
          vec_set(tmp, n, 0.0);
          ic_bmatrix_product(K, B, tmp, gq, 1);
          const double gmax = vec_max_abs(gq, NK);
          std::printf(" Gradient     = %9.7lf, %9.7lf (cart)\n", gmax, vec_max_abs(tmp, n));

          // Tangential step, shifted into the trust radius.
          vec_set(d, n, 0.0);
          double emin = e[0];
          for (int k = 1; k < nt; ++k) emin = std::fmin(emin, e[k]);
          for (int k = 0; k < nt; ++k) d[k] = e[k] != 0.0 ? -gv[k] / e[k] : 0.0;
          transit_internal_step(dq, dx, V, d, B, K, n, NK, nt);
          std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", vec_max_abs(dq, NK), vec_max_abs(dx, n));
          if (nt > 0 && (emin < 0 || vec_max_abs(dq, NK) > R)) {
            double lo = emin < 0 ? -1.0000001 * emin : 0.0, hi = lo + 1e7, mu = 0.0;
            for (int it = 0; it < 200; ++it) {
              mu = 0.5 * (lo + hi);
              for (int k = 0; k < nt; ++k) d[k] = -gv[k] / (e[k] + mu);
              transit_internal_step(dq, dx, V, d, B, K, n, NK, nt);
              if (vec_max_abs(dq, NK) > R)
                lo = mu;
              else
                hi = mu;
              if (hi - lo <= 1e-7 * hi) break;
            }
            std::printf(" Lagrangian = %10.6lf\n", mu);
          }

          // Back to the surface along the constraint direction, starting
          // from the structure that the tangential step reaches.
          vec_copy(Xs, X, n);
          vec_copy(qs, q, NK);
          vec_set(dsq, NK, 0.0);
          ic_bmatrix_product(K, B, V + int64_t(nt) * n, dsq, 0);
          d[nt] = 0.0;
          transit_internal_step(dq, dx, V, d, B, K, n, NK, nind);
          for (int k = 0; k < NK; ++k) qt[k] = qs[k] + dq[k];
          ic_back_transform(X, qt, w, K, n, NK, 1);
          double* Btmp = mem_alloc_n<double>(int64_t(IC_BROW) * NK);
          for (int it = 0; it < 16; ++it) {
            double x = 0.0;
            transit_displacements(q, a, b, X, q0, q1, K, NK, Btmp);
            path_transit_quadratic(a, b, dsq, &x, NK, si, 1 - si);
            std::printf(" s=%10.6lf, ds=%10.6lf\n", si, x);
            if (std::fabs(x) < tol) break;
            d[nt] += x;
            transit_internal_step(dq, dx, V, d, B, K, n, NK, nind);
            for (int k = 0; k < NK; ++k) qt[k] = qs[k] + dq[k];
            ic_back_transform(X, qt, w, K, n, NK, 1);
          }
          mem_free(Btmp);

          pred = 0.0;
          for (int k = 0; k < nind; ++k) pred += gv[k] * d[k] + 0.5 * e[k] * d[k] * d[k];
          std::printf("    i     g(i)       h(i)       d(i)   \n");
          for (int k = 0; k < nind; ++k) std::printf("%5d %10.6lf %10.6lf %10.6lf \n", k + 1, gv[k], e[k], d[k]);
          transit_internal_step(dq, dx, V, d, B, K, n, NK, nind);
          std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", vec_max_abs(dq, NK), vec_max_abs(dx, n));
          for (int k = 0; k < NK; ++k) qt[k] = qs[k] + dq[k];
          vec_copy(X, Xs, n);
          ic_back_transform(X, qt, w, K, n, NK, 1);
          {
            double* ch = mem_alloc_n<double>(NK);
            for (int k = 0; k < NK; ++k) ch[k] = qt[k] - qs[k];
            ic_wrap_torsions(K, ch);
            for (int k = 0; k < n; ++k) tmp[k] = X[k] - Xs[k];
            std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", vec_max_abs(ch, NK), vec_max_abs(tmp, n));
            const IcColumn cols[4] = {{"Old value", qs, 1}, {"Gradient", gq, 0}, {"Change", ch, 1},
                                      {"New value", qt, 1}};
            out_internal_coords(NK, K, 4, cols);
            mem_free(ch);
          }
          converged = gmax < tol;
          if (converged) {
            std::printf(" CONVERGED in %d steps!\n", c);
            vec_copy(X, Xs, n);
          } else {
            store_write("Path.X", 8 * int64_t(i) * n, X, 8 * int64_t(n));
          }
          // Grid request from the decade of the gradient.
          const int L = int(std::log10(gmax + 1e-10));
          if (c == 0) Lmin = L;
          request = (L < Lmin && grid != 0) ? grid : 0;
          const double lo = std::fmin(Lmin, L);
          Lmin = L > lo + 1 ? L : lo;
          if (converged) {
            vec_copy(mol->xyz, Xs, n);
            mol_write_input(mol, "MOL>", 0);
            std::printf("MOL> Energy = %15.8lf\n", E);
          } else {
            vec_copy(mol->xyz, X, n);
            mol_record_write("Molecule", mol);
            mol_write_input(mol, "mol>", 0);
          }
          mol_print_geometry(mol->Z, mol->xyz, N, 1);
          if (!converged && c == M - 1) {
            std::printf("\n Point %d not converged in %d cycles\n", i, M);
            ++unconverged;
          }
        }
        std::fflush(stdout);
      }
      msg_op(&converged, 1, MSG_INT, 0, 'b');
    }
  }

  if (msg_master) {
    double* E = mem_alloc_n<double>(P);
    std::printf("\n");
    for (int i = 0; i < P; ++i) {
      store_read("Path.X", 8 * int64_t(i) * n, mol->xyz, 8 * int64_t(n));
      mol_write_input(mol, "PATH>", 0);
    }
    for (int i = 0; i < P; ++i) {
      store_read("Path.X", 8 * int64_t(i) * n, mol->xyz, 8 * int64_t(n));
      mol_print_geometry(mol->Z, mol->xyz, N, 1);
    }
    if (unconverged > 0) std::printf("\n %d path points have not converged\n", unconverged);
    if (M > 0) {
      store_read("Path.E", 0, E, 8 * int64_t(P));
      path_print_profile(P, S, E);
    }
    std::fflush(stdout);
    mem_free(mol);
  }
}
