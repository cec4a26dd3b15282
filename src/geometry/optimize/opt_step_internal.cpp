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

double max_abs(const double* x, int n) { return vec_max_abs(x, n); }

// dq = B V y (m values), from the columns of V.
void internal_image(double* dq, double* dx, const double* V, const double* y, const double* B,
                    const InternalCoordinate* K, int n, int m, int nvar) {
  vec_set(dx, n, 0.0);
  for (int i = 0; i < nvar; ++i) vec_axpy(dx, V + int64_t(i) * n, n, y[i]);
  vec_set(dq, m, 0.0);
  ic_bmatrix_product(K, B, dx, dq, 0);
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
  const int N = mol->N, n = 3 * N;
  const int exact = store_read_int("Opt.exact"), gterm = store_read_int("Opt.gterm");
  const int saddle = store_read_int("Opt.saddle"), follow = store_read_int("Opt.follow");
  double tol[2], trust[3], wr[3];
  store_read("Opt.tolerance", 0, tol, 16);
  store_read("Opt.trust", 0, trust, 24);
  store_read("Opt.wr", 0, wr, 24);
  const int maxsteps = store_read_int("Opt.MaxSteps");
  int s = store_read_int("Opt.step");
  const int Nfix = store_read_int("Opt.Nfix"), noise = store_read_int("Opt.noise");
  const int grid = store_read_int("grid"), newgrid_prev = store_read_int("Opt.newgrid");
  const int print = store_read_int("Opt.print");
  std::printf("\n Geometry Optimization Step %d:\n", s + 1);

  double E = 0.0, dE = 0.0, dEpred = 0.0;
  if (s >= 0) {
    E = store_read_double("Energy");
    store_write("Opt.E", 8 * int64_t(s), &E, 8);
    std::printf(" Energy:        %15.8lf\n", E);
    if (s > 0) {
      double Eprev = 0.0;
      store_read("Opt.E", 8 * int64_t(s - 1), &Eprev, 8);
      store_read("Opt.dE", 0, &dEpred, 8);
      dE = E - Eprev;
      std::printf(" Energy change:     %11.8lf (actual)\n                    %11.8lf (predicted)\n", dE, dEpred);
    }
  }

  // 3. Coordinates, constraints added.
  const int cap = 3072 * N;
  auto* K = mem_alloc_n<InternalCoordinate>(cap + Nfix + 2);
  auto* Kfix = mem_alloc_n<InternalCoordinate>(Nfix + 1);
  store_read("Opt.Kfix", 0, Kfix, int64_t(sizeof(InternalCoordinate)) * (Nfix + 1));
  int NK = store_read_int("Opt.NK");
  if (NK > 0)
    store_read("Opt.K", 0, K, int64_t(sizeof(InternalCoordinate)) * (NK + 1));
  else
    NK = ic_generate(K, mol->xyz, mol->Z, N, cap);
  auto* pfix = mem_alloc_n<int>(Nfix + 1);
  for (int j = 0; j < Nfix; ++j) {
    const InternalCoordinate& c = Kfix[j];
    pfix[j] = ic_find_or_edit(K, c.type, c.i, c.j, c.k, c.l);
  }
  NK = ic_count(K);
  const int m = NK;
  std::printf("  %4d cartesian, %4d internal coordinates\n", n, NK);

  // 4. Values, derivatives, weights and the basis of independent variables.
  double* x = mem_alloc_n<double>(n);
  vec_copy(x, mol->xyz, n);
  double* q = mem_alloc_n<double>(m);
  double* B = mem_alloc_n<double>(int64_t(IC_BROW) * m);
  double* D2 = mem_alloc_n<double>(int64_t(IC_D2) * m);
  double* w = mem_alloc_n<double>(m);
  ic_evaluate(K, x, q, B, D2);
  ic_set_weights(K, w, wr[0], wr[1], wr[2]);
  for (int j = 0; j < Nfix; ++j) w[pfix[j]] = 100.0;
  double* C = mem_alloc_n<double>(int64_t(m) * (Nfix + 1));
  vec_set(C, m * (Nfix + 1), 0.0);
  for (int j = 0; j < Nfix; ++j) C[int64_t(j) * m + pfix[j]] = 1.0;
  double* V = mem_alloc_n<double>(int64_t(n) * n);
  int nvar = 0;
  ic_constraint_basis(V, B, w, C, K, &nvar, n, m, Nfix);
  store_write("Opt.Vx", 0, V, 8 * int64_t(n) * nvar);
  std::printf("  %4d independent variables\n", nvar);
  const int nfree = nvar - Nfix;
  if (saddle && follow >= nfree) {
    std::printf(" optimize: follow = %d, but there are only %d variables to follow (1..%d)\n", follow + 1, nfree,
                nfree);
    msg_abort();
  }
  if (nvar < n - 6 || nfree < 0) {
    const IcColumn col{"Value", q, 1};
    out_internal_coords(NK, K, 1, &col);
    std::printf("\n too few.\n");
    msg_abort();
  }

  const int64_t np = int64_t(n) * (n + 1) / 2;
  double* H = mem_alloc_n<double>(np);
  double* gx = mem_alloc_n<double>(n);
  double* gq = mem_alloc_n<double>(m);
  double* h = mem_alloc_n<double>(n + 1);
  double* gy = mem_alloc_n<double>(n + 1);
  double* y = mem_alloc_n<double>(n + 1);
  double* t = mem_alloc_n<double>(n);
  double* tq = mem_alloc_n<double>(m);
  double* gI = mem_alloc_n<double>(m);
  double* work_n = mem_alloc_n<double>(n);
  double* dq = mem_alloc_n<double>(m);
  vec_set(tq, m, 0.0);
  vec_set(y, n + 1, 0.0);

  bool converged = false, stop = false;

  if (s < 0) {
    // First call: the starting Hessian only.
    int32_t have[3] = {0, 0, 0};
    if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
    const int flag = have[2];
    vec_set(H, np, 0.0);
    vec_set(gx, n, 0.0);
    if (flag > 0) {
      store_read("Hessian", 0, H, 8 * np);
      store_read("Gradient", 0, gx, 8 * int64_t(n));
    } else if (flag < 0) {
      store_read("Opt.Hx", 0, H, 8 * np);
      store_read("Opt.G", 0, gx, 8 * int64_t(n));
    } else if (!exact) {
      double* kf = mem_alloc_n<double>(m);
      ic_model_force_constants(K, x, mol->Z, kf);
      ic_hessian_to_cartesian(H, B, B, kf, K, n, m, 0);
      mem_free(kf);
    }
    store_write("Opt.Hx", 0, H, 8 * np);
    store_write("Opt.G", 0, gx, 8 * int64_t(n));
    if (!saddle && print) {
      ic_print_list(K);
      const IcColumn col{"Value", q, 1};
      out_internal_coords(NK, K, 1, &col);
    }
    if (saddle) {
      if (flag == 0 && !exact) {
        std::printf(" H for saddle\n");
        msg_abort();
      }
      if (flag != 0) {
        ic_gradient_internal(gq, gx, x, B, w, K, n, m);
        if (gterm) {
          std::printf(" include g\n");
          vec_scale(gq, m, -1.0);
          ic_gradient_curvature_term(H, D2, gq, K, n, m, 0);
        }
        project_and_diagonalise(H, V, h, n, nvar);
        const int f = follow;
        vec_copy(t, V + int64_t(f) * n, n);
        store_write("Opt.Tx", 0, t, 8 * int64_t(n));
        vec_set(tq, m, 0.0);
        ic_bmatrix_product(K, B, t, tq, 0);
        std::printf(" Lowest eigenvalues:");
        for (int i = 0; i < f + 2 && i < nvar; ++i) std::printf(" %8.5lf", h[i]);
        std::printf("\n chosen: %8.5lf\n", h[f]);
        if (print) {
          const IcColumn cols[2] = {{"Value", q, 1}, {"Trans.Vec.", tq, 0}};
          out_internal_coords(NK, K, 2, cols);
        }
      }
    }
    store_write_int("Opt.newgrid", grid);
    store_write_int("grid_adapt", grid);
  } else {
    // 10. Grid history.
    auto* kgrid = mem_alloc_n<int32_t>(s + 1);
    if (s > 0) store_read("Opt.kgrid", 0, kgrid, 4 * int64_t(s));
    int k = 0;
    if (s == 0) {
      kgrid[0] = 0;
    } else {
      kgrid[s] = kgrid[s - 1] + ((noise && newgrid_prev) ? 1 : 0);
      for (int j = 0; j < s && kgrid[s - j] == kgrid[s - j - 1]; ++j) ++k;
      if (k > 2) k = 2;
    }
    store_write("Opt.kgrid", 0, kgrid, 4 * int64_t(s + 1));

    // 11. Gradient and history.
    store_read("Gradient", 0, gx, 8 * int64_t(n));
    store_write("Opt.X", 8 * int64_t(s) * n, x, 8 * int64_t(n));
    store_write("Opt.G", 8 * int64_t(s) * n, gx, 8 * int64_t(n));

    // 12. The Hessian of this step.
    bool curvature = gterm != 0;
    if (exact) {
      store_read("Hessian", 0, H, 8 * np);
      store_write("Opt.Hx", 0, H, 8 * np);
      curvature = true;
    } else {
      store_read("Opt.Hx", 0, H, 8 * np);
    }

    // 13. Trust test against the previous point.
    double rho = 0.0, sprev = 0.0;
    if (k > 0) {
      double* xp = mem_alloc_n<double>(n);
      double* gp = mem_alloc_n<double>(n);
      double* qp = mem_alloc_n<double>(m);
      double* Bp = mem_alloc_n<double>(int64_t(IC_BROW) * m);
      double* gqp = mem_alloc_n<double>(m);
      double* dg = mem_alloc_n<double>(m);
      double* Hdq = mem_alloc_n<double>(m);
      store_read("Opt.X", 8 * int64_t(s - 1) * n, xp, 8 * int64_t(n));
      store_read("Opt.G", 8 * int64_t(s - 1) * n, gp, 8 * int64_t(n));
      ic_evaluate(K, xp, qp, Bp, nullptr);
      for (int c = 0; c < m; ++c) dq[c] = q[c] - qp[c];
      ic_wrap_torsions(K, dq);
      ic_gradient_internal(gq, gx, x, B, w, K, n, m);
      ic_gradient_internal(gqp, gp, xp, Bp, w, K, n, m);
      for (int c = 0; c < m; ++c) dg[c] = gq[c] - gqp[c];
      ic_hessian_times_step(Hdq, dq, H, gx, nullptr, x, B, D2, w, K, n, m);
      const double hh = vec_dot(Hdq, Hdq, m);
      // No predicted gradient change along the step: the test cannot judge
      // it and leaves the radius to the energy rule (rho = 1).
      rho = hh > 1e-300 ? vec_dot(dg, Hdq, m) / hh - 1.0 : 1.0;
      sprev = max_abs(dq, m);
      int32_t have[3] = {0, 0, 0};
      if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
      if (!exact && !saddle && s == 1 && have[2] == 0) scale_model_hessian(H, dq, dg, Hdq, gq, D2, K, n, m);
      mem_free(xp);
      if (!exact) {
        double* Xh = mem_alloc_n<double>(int64_t(k + 1) * n);
        double* Gh = mem_alloc_n<double>(int64_t(k + 1) * n);
        store_read("Opt.X", 8 * int64_t(s - k) * n, Xh, 8 * int64_t(k + 1) * n);
        store_read("Opt.G", 8 * int64_t(s - k) * n, Gh, 8 * int64_t(k + 1) * n);
        opt_hessian_update_internal(H, Xh, Gh, w, K, n, m, k + 1, saddle);
        store_write("Opt.Hx", 0, H, 8 * np);
        mem_free(Xh);
      }
    }

    // 15. Curvature term removed.
    if (curvature || s > 0) {
      std::printf(" include g\n");
      ic_gradient_internal(gq, gx, x, B, w, K, n, m);
      vec_scale(gq, m, -1.0);
      ic_gradient_curvature_term(H, D2, gq, K, n, m, 0);
    }

    // 16. Eigenbases of the free and the constrained block.
    project_and_diagonalise(H, V, h, n, nfree);
    project_and_diagonalise(H, V + int64_t(nfree) * n, h + nfree, n, Nfix);

    // 17. Projected gradient.
    for (int i = 0; i < nvar; ++i) gy[i] = vec_dot(V + int64_t(i) * n, gx, n);
    double* gyfix = mem_alloc_n<double>(Nfix + 1);
    for (int j = 0; j < Nfix; ++j) {
      gyfix[j] = gy[nfree + j];
      gy[nfree + j] = 0.0;
    }
    internal_image(gI, work_n, V, gy, B, K, n, m, nvar);
    for (int c = 0; c < m; ++c) gI[c] *= w[c];
    vec_set(work_n, n, 0.0);
    ic_bmatrix_product(K, B, work_n, gI, 1);
    const double gmax = max_abs(gI, m);
    std::printf(" max. gradient     = %9.7lf (internal), %9.7lf (cartesian)\n", gmax, max_abs(work_n, n));

    // 18-19. Trust radius.
    double R = trust[2];
    if (k > 0) {
      R = trust_update(R, rho, dE, dEpred, sprev, saddle != 0, trust);
      std::printf(" trust test =%10.7lf, trust radius =%10.7lf\n", rho, R);
    }

    // 20. Mode following.
    if (saddle) {
      int i = 0;
      bool have_t = true;
      if (s == 0) {
        int32_t have[3] = {0, 0, 0};
        if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
        have_t = have[2] != 0;
      }
      if (have_t) {
        store_read("Opt.Tx", 0, t, 8 * int64_t(n));
        vec_set(tq, m, 0.0);
        ic_bmatrix_product(K, B, t, tq, 0);
        for (int c = 0; c < m; ++c) tq[c] *= w[c];
        vec_set(work_n, n, 0.0);
        ic_bmatrix_product(K, B, work_n, tq, 1);
        double best = -1.0;
        for (int v = 0; v < nvar; ++v) {
          const double o = std::fabs(vec_dot(V + int64_t(v) * n, work_n, n));
          if (o > best) {
            best = o;
            i = v;
          }
        }
        std::printf(" curvature = %8.5lf, overlap = %6.4lf\n", h[i], best);
      } else {
        // Exact Hessian from the start: the mode is chosen here by number.
        i = follow;
        std::printf(" Lowest eigenvalues:");
        for (int v = 0; v < i + 2 && v < nfree; ++v) std::printf(" %8.5lf", h[v]);
        std::printf("\n chosen: %8.5lf\n", h[i]);
      }
      if (i != 0) {
        std::swap(h[0], h[i]);
        std::swap(gy[0], gy[i]);
        vec_swap(V, V + int64_t(i) * n, n);
      }
      vec_copy(t, V, n);
      vec_set(tq, m, 0.0);
      ic_bmatrix_product(K, B, t, tq, 0);
      h[0] = -h[0];
      gy[0] = -gy[0];
    }

    // 21-23. Restricted step.
    double hmin = h[0];
    for (int i = 1; i < nvar; ++i) hmin = std::fmin(hmin, h[i]);
    double* dxv = mem_alloc_n<double>(n);
    auto step_at = [&](double mu) {
      for (int i = 0; i < nvar; ++i) {
        const double d = h[i] + mu;
        y[i] = d != 0.0 ? -gy[i] / d : 0.0;
      }
      internal_image(dq, dxv, V, y, B, K, n, m, nvar);
      return max_abs(dq, m);
    };
    double sq = 0.0;
    bool bisect = true;
    double lo = 0.0;
    if (hmin < 1e-10) {
      lo = hmin < 0 ? -1.0000000001 * hmin : 0.0;
    } else {
      sq = step_at(0.0);
      if (sq <= R && std::isfinite(sq)) bisect = false;
    }
    if (bisect) {
      double hi = lo + 1e10, mu = lo;
      for (int it = 0; it < 128; ++it) {
        mu = 0.5 * (lo + hi);
        sq = step_at(mu);
        if (sq > R)
          lo = mu;
        else
          hi = mu;
        if (hi * 1e-10 >= hi - lo) break;
      }
      std::printf(" Lagrangian multiplier = %10.6lf\n", mu);
    }
    // 24-25. Radius and predicted change. A restricted step takes the size
    // it reached; a Newton step inside the radius leaves the radius as it
    // is, so that a run of short Newton steps (a model Hessian that is too
    // stiff) does not shrink it to their length.
    if (bisect) R = sq;
    trust[2] = R;
    store_write("Opt.trust", 0, trust, 24);
    double dEnext = 0.0;
    for (int i = 0; i < nvar; ++i) dEnext += gy[i] * y[i] + 0.5 * h[i] * y[i] * y[i];
    store_write("Opt.dE", 0, &dEnext, 8);
    if (saddle) {
      h[0] = -h[0];
      gy[0] = -gy[0];
    }

    // 26-28. Constraint step.
    if (Nfix > 0) {
      double* Rfix = mem_alloc_n<double>(Nfix);
      store_read("Opt.Rfix", 0, Rfix, 8 * int64_t(Nfix));
      double* c = mem_alloc_n<double>(Nfix + 1);
      for (int j = 0; j < Nfix; ++j) c[j] = q[pfix[j]] - Rfix[j];
      ic_wrap_torsions(Kfix, c);
      double* M = mem_alloc_n<double>(int64_t(Nfix) * Nfix);  // M[i + Nfix j]
      double* col = mem_alloc_n<double>(m);
      for (int j = 0; j < Nfix; ++j) {
        vec_set(col, m, 0.0);
        ic_bmatrix_product(K, B, V + int64_t(nfree + j) * n, col, 0);
        for (int i = 0; i < Nfix; ++i) M[i + int64_t(Nfix) * j] = col[pfix[i]];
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
      if (!(e[0] > 1e-8)) {
        std::printf("s:\n");
        mat_print(e, 1, Nfix);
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
        msg_abort();
      }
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
        y[nfree + a] = -sum;
      }
      for (int j = 0; j < Nfix; ++j) gy[nfree + j] = gyfix[j];
      mem_free(Rfix);
    }

    // Completion: displacement, back-transformation, convergence.
    internal_image(dq, dxv, V, y, B, K, n, m, nvar);
    std::printf(" max. displacement = %9.7lf (internal), %9.7lf (cartesian)\n", max_abs(dq, m), max_abs(dxv, n));
    if (print) {
      std::printf("    i     g(i)       h(i)       d(i)   \n");
      for (int i = 0; i < nvar; ++i) std::printf("%5d %10.6lf %10.6lf %10.6lf \n", i + 1, gy[i], h[i], y[i]);
    }
    double* xprev = mem_alloc_n<double>(n);
    double* qprev = mem_alloc_n<double>(m);
    double* qt = mem_alloc_n<double>(m);
    vec_copy(xprev, x, n);
    vec_copy(qprev, q, m);
    for (int c = 0; c < m; ++c) qt[c] = q[c] + dq[c];
    ic_back_transform(x, qt, w, K, n, m, 1);
    double* dqa = mem_alloc_n<double>(m);
    for (int c = 0; c < m; ++c) dqa[c] = qt[c] - qprev[c];
    ic_wrap_torsions(K, dqa);
    for (int i = 0; i < n; ++i) work_n[i] = x[i] - xprev[i];
    const double dqmax = max_abs(dqa, m);
    std::printf(" max. displacement = %9.7lf (internal), %9.7lf (cartesian)\n", dqmax, max_abs(work_n, n));
    if (print) {
      const IcColumn cols[4] = {{"Old value", qprev, 1}, {"Gradient", gI, 0}, {"Change", dqa, 1}, {"New value", qt, 1}};
      out_internal_coords(NK, K, 4, cols);
    }
    bool finite = true;
    for (int i = 0; i < n; ++i) finite = finite && std::isfinite(x[i]);
    converged = gmax < tol[0] && dqmax < tol[1];
    const bool last = !converged && s + 1 >= maxsteps;
    if (converged) {
      std::printf(" OPTIMIZATION CONVERGED in %d steps!\n", s);
      vec_copy(mol->xyz, xprev, n);
      mol_write_input(mol, "MOL>", 0);
      std::printf("MOL> Energy = %15.8lf\n", E);
    } else if (last || !finite) {
      // The step limit (or a step that gave no finite geometry) ends the
      // optimisation at the last computed point.
      if (!finite) std::printf(" the step gave no finite geometry\n");
      std::printf(" Step limit of %d reached: optimization not converged\n", maxsteps);
      std::printf(" Energy at the last computed geometry = %15.8lf\n", E);
      vec_copy(mol->xyz, xprev, n);
      stop = true;
    } else {
      double* q1 = mem_alloc_n<double>(m);
      double* B1 = mem_alloc_n<double>(int64_t(IC_BROW) * m);
      double* D1 = mem_alloc_n<double>(int64_t(IC_D2) * m);
      ic_evaluate(K, x, q1, B1, D1);
      double* V0 = mem_alloc_n<double>(int64_t(n) * n);
      int nv0 = 0;
      ic_constraint_basis(V0, B, w, nullptr, K, &nv0, n, m, 0);
      double* P = mem_alloc_n<double>(np);
      vec_set(P, np, 0.0);
      for (int v = 0; v < nv0; ++v) mat_sym_rank2_update(P, V0 + int64_t(v) * n, V0 + int64_t(v) * n, n, n, 0, 1.0, 1.0);
      double* H0 = mem_alloc_n<double>(np);
      store_read("Opt.Hx", 0, H0, 8 * np);
      ic_hessian_transfer(H, H0, gx, P, qprev, B, D2, q1, B1, D1, w, K, n, m);
      store_write("Opt.Hx", 0, H, 8 * np);
      if (saddle) {
        ic_to_cartesian_step(t, tq, x, B1, w, K, n, m);
        store_write("Opt.Tx", 0, t, 8 * int64_t(n));
      }
      opt_grid_adapt(gmax, s == 0, grid);
      vec_copy(mol->xyz, x, n);
      mol_record_write("Molecule", mol);
      mol_write_input(mol, "mol>", 0);
      mem_free(q1);
    }
    mol_print_geometry(mol->Z, mol->xyz, N, 1);
    if (print) opt_print_hessian_group("Opt.Hx", N, "opt>");
    mem_free(kgrid);
  }

  s += 1;
  const int32_t exits = (converged || stop || s >= maxsteps) ? 1 : 0;
  store_write_int("Opt.exits", exits);
  store_write_int("Opt.step", s);
  std::fflush(stdout);
  mem_free(K);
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
