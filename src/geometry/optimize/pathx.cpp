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


double norm(const double* x, int64_t n) { return std::sqrt(vec_dot(x, x, int(n))); }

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

}  // namespace

void path_task_pathx() {
  int32_t head[3] = {0, 0, 0};  // P, exact, MaxSteps
  Molecule* mol = nullptr;
  int n = 0, N = 0, grid = 0, maximize = 0, minimize[2] = {0, 0};
  double tol = 0.0, trust[3] = {0, 0, 0};
  if (msg_master) {
    mol = mol_record_read(0, "Molecule");
    N = mol->N, n = 3 * N;
    head[0] = store_read_int("Opt.points");
    head[1] = store_read_int("Opt.exact");
    head[2] = store_read_int("Opt.MaxSteps");
    path_chain_banner("PATHX", N, head[0]);
    maximize = store_read_int("Opt.maximize");
    store_read("Opt.minimize", 0, minimize, 8);
    tol = store_read_double("Opt.tolerance");
    store_read("Opt.trust", 0, trust, 24);
    grid = store_read_int("grid");
  }
  msg_op(head, 3, MSG_INT, 0, 'b');
  const int P = head[0], exact = head[1], maxsteps = head[2];
  const int64_t nP = int64_t(n) * P, nn = int64_t(n) * (n + 1) / 2, rows = nP + 7 * int64_t(P);

  double *m = nullptr, *s = nullptr, *X = nullptr, *G = nullptr, *H = nullptr, *E = nullptr, *Xo = nullptr,
         *Go = nullptr, *T = nullptr, *L = nullptr, *e = nullptr, *tau = nullptr, *gt = nullptr,
         *F = nullptr, *J = nullptr, *Mx = nullptr, *U = nullptr, *h = nullptr, *gJ = nullptr, *gp = nullptr,
         *d = nullptr, *dx = nullptr, *v1 = nullptr, *v2 = nullptr, *v3 = nullptr, *Rg = nullptr, *rawn = nullptr;
  int imax = -1;
  // The lowest residual norm so far; a cycle whose residual rises above
  // kResetRise times it resets the updated Hessian models.
  constexpr double kResetRise = 4.0;
  double best = -1.0;
  bool reset = false;
  double R = trust[2], s0 = 0.0;
  if (msg_master) {
    m = mem_alloc_n<double>(n);
    s = mem_alloc_n<double>(n);
    X = mem_alloc_n<double>(nP);
    G = mem_alloc_n<double>(nP);
    H = mem_alloc_n<double>(nn * P);
    E = mem_alloc_n<double>(P);
    Xo = mem_alloc_n<double>(nP);
    Go = mem_alloc_n<double>(nP);
    T = mem_alloc_n<double>(3 * int64_t(n));
    L = mem_alloc_n<double>(P);
    e = mem_alloc_n<double>(nP);
    tau = mem_alloc_n<double>(nP);
    gt = mem_alloc_n<double>(P);
    rawn = mem_alloc_n<double>(P);
    F = mem_alloc_n<double>(rows);
    J = mem_alloc_n<double>(rows * nP);
    Mx = mem_alloc_n<double>(nP * (nP + 1) / 2);
    U = mem_alloc_n<double>(nP * nP);
    h = mem_alloc_n<double>(nP);
    gJ = mem_alloc_n<double>(nP);
    gp = mem_alloc_n<double>(nP);
    d = mem_alloc_n<double>(nP);
    dx = mem_alloc_n<double>(nP);
    v1 = mem_alloc_n<double>(n);
    v2 = mem_alloc_n<double>(n);
    v3 = mem_alloc_n<double>(n);
    Rg = mem_alloc_n<double>(6 * int64_t(n));
    path_store_reserve("Path.E", 8 * int64_t(P));
    path_store_reserve("Path.wx", 8 * int64_t(n));
    path_store_reserve("Path.X", 8 * nP);
    path_store_reserve("Path.G", 8 * nP);
    path_store_reserve("Path.H", 8 * nn * P);
    path_store_reserve("Path.Xo", 8 * nP);
    path_store_reserve("Path.Go", 8 * nP);
    const int massw = store_read_int("Opt.massw");
    std::printf(massw == 0 ? " no mass-weighting\n" : " mass-weighted\n");
    for (int a = 0; a < N; ++a)
      for (int t = 0; t < 3; ++t) m[3 * a + t] = massw == 0 ? 1.0 : mol->mass[a];
    const int nk = store_read_int("Opt.NK");
    InternalCoordinate* K = nullptr;
    if (nk > 0) {
      K = mem_alloc_n<InternalCoordinate>(int64_t(nk) + 1);
      store_read("Opt.K", 0, K, int64_t(sizeof(InternalCoordinate)) * (nk + 1));
    }
    path_chain_initial(X, m, mol, P, nk, K);
    if (K != nullptr) mem_free(K);
    for (int i = 0; i < n; ++i) s[i] = std::sqrt(m[i]);
    store_write("Path.wx", 0, s, 8 * int64_t(n));
    store_write("Path.X", 0, X, 8 * nP);
    if (!exact) {
      for (int i = 0; i < P; ++i) hess_model_cartesian(H + nn * i, X + int64_t(i) * n, mol->Z, N);
      store_write("Path.H", 0, H, 8 * nn * P);
    }
  }

  int32_t converged = 0;
  int cycle = 0;
  for (cycle = 0; cycle < maxsteps && !converged; ++cycle) {
    for (int i = 0; i < P; ++i) {
      if (msg_master) {
        std::printf("\n\n Structure #%2d:\n\n", i);
        vec_copy(mol->xyz, X + int64_t(i) * n, n);
        mol_record_write("Molecule", mol);
        store_write_int("grid_adapt", grid);
      }
      opt_calc_point(exact ? 2 : 1);
      if (msg_master) {
        E[i] = store_read_double("Energy");
        store_read("Gradient", 0, G + int64_t(i) * n, 8 * int64_t(n));
        store_write("Path.E", 8 * int64_t(i), &E[i], 8);
        store_write("Path.G", 8 * int64_t(i) * n, G + int64_t(i) * n, 8 * int64_t(n));
        if (exact) {
          store_read("Hessian", 0, H + nn * i, 8 * nn);
          store_write("Path.H", 8 * nn * i, H + nn * i, 8 * nn);
        }
        if (cycle == 0)
          path_copy_orbitals(i, i);
        else
          path_copy_orbitals(i, i + 1 < P ? i + 1 : 0);
      }
    }
    if (msg_master) {
      std::printf("\n\n Optimization Cycle %2d:\n", cycle);
      // Rigid motions out of the gradients; this cycle becomes the previous
      // one of the next.
      for (int i = 0; i < P; ++i) path_project_rigid_gradient(G + int64_t(i) * n, X + int64_t(i) * n, n);
      if (cycle > 0) {
        store_read("Path.Xo", 0, Xo, 8 * nP);
        store_read("Path.Go", 0, Go, 8 * nP);
      }
      store_write("Path.Xo", 0, X, 8 * nP);
      store_write("Path.Go", 0, G, 8 * nP);
      vec_set(T, 3 * n, 0.0);
      for (int a = 0; a < N; ++a)
        for (int k = 0; k < 3; ++k) T[int64_t(k) * n + 3 * a + k] = s[3 * a + k];
      if (cycle == 0) {
        imax = -1;
        if (maximize) {
          imax = vec_idx_max(E, P);
          std::printf(" point %2d is chosen for maximization\n", imax);
          if (imax == 0 || imax == P - 1) {
            std::printf("\n nmax=%d!\n", imax);
            msg_abort();
          }
        }
      }
      if (reset && !exact) {
        // The updates have led the chain away from a lower residual: the
        // models start afresh at the present structures (and take the
        // tangent update again below).
        std::printf(" residual rose: Hessian models reset\n");
        for (int i = 0; i < P; ++i) hess_model_cartesian(H + nn * i, X + int64_t(i) * n, mol->Z, N);
      }
      // Mass weighting.
      for (int i = 0; i < P; ++i) {
        double* x = X + int64_t(i) * n;
        double* g = G + int64_t(i) * n;
        vec_mul(x, x, s, n);
        for (int k = 0; k < n; ++k) g[k] /= s[k];
        for (int r = 0; r < n; ++r)
          for (int c = 0; c <= r; ++c) H[nn * i + int64_t(r) * (r + 1) / 2 + c] /= s[r] * s[c];
        if (cycle > 0) {
          vec_mul(Xo + int64_t(i) * n, Xo + int64_t(i) * n, s, n);
          for (int k = 0; k < n; ++k) Go[int64_t(i) * n + k] /= s[k];
        }
      }
      if ((cycle == 0 || reset) && !exact) {
        // Tangent update from the neighbours.
        for (int i = 0; i < P; ++i) {
          const int a = i > 0 ? i - 1 : i, b = i < P - 1 ? i + 1 : i;
          for (int k = 0; k < n; ++k) {
            v1[k] = X[int64_t(a) * n + k] - X[int64_t(b) * n + k];
            v2[k] = G[int64_t(a) * n + k] - G[int64_t(b) * n + k];
          }
          const double ratio = pathx_update(H + nn * i, v1, v2, v3, n, true, false);
          std::printf(" ratio = %9.6lf\n", ratio);
        }
      }
      if (cycle > 0) {
        double rmax = 0.0;
        for (int i = 0; i < P; ++i) {
          for (int k = 0; k < n; ++k) {
            v1[k] = X[int64_t(i) * n + k] - Xo[int64_t(i) * n + k];
            v2[k] = G[int64_t(i) * n + k] - Go[int64_t(i) * n + k];
          }
          const double ratio =
              pathx_update(H + nn * i, v1, v2, v3, n, !exact && !reset && vec_dot(v1, v1, n) > tol * tol, i != imax);
          const double r = std::fabs(ratio - 1);
          rmax = std::fmax(rmax, r);
          if (r > 0.3) {
            const double l = norm(v1, n);
            std::printf(" dx=%12.8lf, dxdg/dx=%12.8lf, dxdy/dx=%12.8lf\n", l, l > 0 ? vec_dot(v1, v2, n) / l : 0.0,
                        l > 0 ? vec_dot(v1, v3, n) / l : 0.0);
            std::printf("dx:\n");
            mat_print(v1, 3, N);
            std::printf("dg:\n");
            mat_print(v2, 3, N);
            std::printf("Hdx:\n");
            mat_print(v3, 3, N);
          }
          std::printf(" trust test   = %9.6lf\n", ratio);
        }
        if (rmax < 0.2) R *= 2;
        if (rmax > 0.4) R *= 0.5;
        R = std::fmin(std::fmax(R, trust[1]), trust[0]);
      }
      std::printf(" trust radius = %9.6lf\n", R);

      // Segments and the shape of the chain.
      L[0] = 0.0;
      for (int i = 1; i < P; ++i) {
        double* ei = e + int64_t(i) * n;
        for (int k = 0; k < n; ++k) ei[k] = X[int64_t(i) * n + k] - X[int64_t(i - 1) * n + k];
        L[i] = norm(ei, n);
        vec_scale(ei, n, 1.0 / L[i]);
      }
      if (cycle == 0) {
        s0 = 0.0;
        for (int i = 1; i < P; ++i) s0 += L[i];
        s0 /= P - 1;
        std::printf(" s0 = %12.8lf\n", s0);
      }
      auto clamp = [](double c) { return std::isnan(c) ? 1.0 : std::fmax(-1.0, std::fmin(1.0, c)); };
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
      // Tangents and residuals.
      vec_set(F, int(rows), 0.0);
      for (int i = 0; i < P; ++i) {
        const int a = i > 0 ? i - 1 : 0, b = i < P - 1 ? i + 1 : P - 1;
        double* ti = tau + int64_t(i) * n;
        for (int k = 0; k < n; ++k) ti[k] = X[int64_t(b) * n + k] - X[int64_t(a) * n + k];
        rawn[i] = norm(ti, n);
        vec_scale(ti, n, 1.0 / rawn[i]);
        const double* g = G + int64_t(i) * n;
        gt[i] = vec_dot(g, ti, n);
        const bool free_pt = (i == 0 && minimize[0]) || (i == P - 1 && minimize[1]) || i == imax;
        double* Fi = F + int64_t(i) * n;
        vec_copy(Fi, g, n);
        if (!free_pt) vec_axpy(Fi, ti, n, -gt[i]);
        double sp = 0.0;
        if (i == 0 && !free_pt)
          sp = L[1] - s0;
        else if (i == P - 1 && !free_pt)
          sp = s0 - L[P - 1];
        else if (i > 0 && i < P - 1 && i != imax)
          sp = L[i + 1] - L[i];
        F[nP + i] = sp;
        std::printf(" pt. %2d: s = %12.8lf, E = %14.9lf, g(t) = %9.6lf, g = %12.9lf\n", i, L[i], E[i], gt[i],
                    norm(Fi, n));
      }
      // Jacobian, by columns: element (row, col) at J[row + rows col].
      vec_set(J, int(rows * nP), 0.0);
      auto Jat = [&](int64_t r, int64_t c) -> double& { return J[r + rows * c]; };
      for (int i = 0; i < P; ++i) {
        const bool free_pt = (i == 0 && minimize[0]) || (i == P - 1 && minimize[1]) || i == imax;
        const double* Hi = H + nn * i;
        const int64_t r0 = int64_t(i) * n;
        for (int r = 0; r < n; ++r)
          for (int c = 0; c < n; ++c)
            Jat(r0 + r, r0 + c) = Hi[r >= c ? int64_t(r) * (r + 1) / 2 + c : int64_t(c) * (c + 1) / 2 + r];
        if (!free_pt) {
          const double* ti = tau + int64_t(i) * n;
          const double* g = G + int64_t(i) * n;
          mat_sym_vec(Hi, ti, v1, n, n, 0, 1.0, 0.0);
          for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) Jat(r0 + r, r0 + c) -= ti[r] * v1[c];
          // C = (gt I + tau g^T - 2 gt tau tau^T)/|raw|: the derivative of
          // gt tau by the coordinates that raw adds.
          const int a = i > 0 ? i - 1 : 0, b = i < P - 1 ? i + 1 : P - 1;
          for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
              const double C = ((r == c ? gt[i] : 0.0) + ti[r] * g[c] - 2 * gt[i] * ti[r] * ti[c]) / rawn[i];
              Jat(r0 + r, int64_t(a) * n + c) += C;
              Jat(r0 + r, int64_t(b) * n + c) -= C;
            }
        }
        // Spacing rows.
        const int64_t rs = nP + i;
        auto add_e = [&](int seg, int block, double f) {
          const double* es = e + int64_t(seg) * n;
          for (int c = 0; c < n; ++c) Jat(rs, int64_t(block) * n + c) += f * es[c];
        };
        if (i == 0 && !free_pt) {
          add_e(1, 1, 1.0);
          add_e(1, 0, -1.0);
        } else if (i == P - 1 && !free_pt) {
          add_e(P - 1, P - 2, 1.0);
          add_e(P - 1, P - 1, -1.0);
        } else if (i > 0 && i < P - 1 && i != imax) {
          add_e(i, i, -1.0);
          add_e(i + 1, i, -1.0);
          add_e(i, i - 1, 1.0);
          add_e(i + 1, i + 1, 1.0);
        }
        // Weighted centre of the structure.
        const double* x = X + int64_t(i) * n;
        for (int k = 0; k < 3; ++k) {
          const int64_t rc = nP + P + 6 * int64_t(i) + k;
          F[rc] = vec_dot(T + int64_t(k) * n, x, n);
          for (int c = 0; c < n; ++c) Jat(rc, r0 + c) = T[int64_t(k) * n + c];
        }
        // No rotation between the structure and its predecessor.
        if (i >= 1) {
          const double* xp = X + int64_t(i - 1) * n;
          opt_rotation_generators(Rg, x, n);
          opt_rotation_generators(Rg + 3 * int64_t(n), xp, n);
          for (int k = 0; k < 3; ++k) {
            const int64_t rr = nP + P + 6 * int64_t(i) + 3 + k;
            const double* Ri = Rg + int64_t(k) * n;
            const double* Rp = Rg + int64_t(3 + k) * n;
            F[rr] = vec_dot(Ri, xp, n);
            for (int c = 0; c < n; ++c) {
              Jat(rr, int64_t(i - 1) * n + c) += Ri[c];
              Jat(rr, r0 + c) -= Rp[c];
            }
          }
        }
      }
      // The Jacobian is used as it stands: a free end stays coupled to its
      // neighbour through the neighbour's tangent.
      // Gauss-Newton step in the eigenbasis of J^T J.
      for (int64_t c = 0; c < nP; ++c) gJ[c] = vec_dot(J + rows * c, F, int(rows));
      for (int64_t a = 0; a < nP; ++a)
        for (int64_t b = 0; b <= a; ++b) Mx[a * (a + 1) / 2 + b] = vec_dot(J + rows * a, J + rows * b, int(rows));
      eig_sym(Mx, U, h, int(nP));
      std::printf(" hmin=%8.1e\n", h[0]);
      int nz = 0;
      while (nz < nP && h[nz] <= 1e-9) ++nz;
      std::printf(" N-Nv=%3d\n", nz);
      const int nv = int(nP) - nz;
      for (int k = 0; k < nv; ++k) gp[k] = vec_dot(U + (int64_t(nz) + k) * nP, gJ, int(nP));
      vec_set(d, int(nP), 0.0);
      if (nv > 0) la_trust_region_step(d, gp, h + nz, nullptr, nullptr, nv, R);
      for (int k = 0; k < nv; ++k) std::printf(" %3d: h=%13.8lf, g=%11.8lf, d=%11.8lf\n", k, h[nz + k], gp[k], d[k]);
      vec_set(dx, int(nP), 0.0);
      for (int k = 0; k < nv; ++k) vec_axpy(dx, U + (int64_t(nz) + k) * nP, int(nP), d[k]);
      remove_chain_rotation(dx, X, Rg, n, P);
      for (int i = 0; i < P; ++i) std::printf(" pt. %2d: dx = %10.8lf\n", i, norm(dx + int64_t(i) * n, n));
      const double gnorm = norm(F, rows), disp = norm(dx, nP);
      converged = gnorm <= tol && disp <= tol;
      reset = !exact && best >= 0 && gnorm > kResetRise * best;
      if (best < 0 || gnorm < best) best = gnorm;
      std::printf(" gradient = %10.8lf%s displacement = %10.8lf%s\n", gnorm,
                  gnorm <= tol ? " (converged)" : "            ", disp, disp <= tol ? " (converged)" : "            ");
      if (converged) std::printf("\n OPTIMIZATION CONVERGED!\n");
      if (!converged) vec_axpy(X, dx, int(nP), 1.0);
      // Back to Cartesian coordinates and Hessians.
      for (int i = 0; i < P; ++i) {
        double* x = X + int64_t(i) * n;
        for (int k = 0; k < n; ++k) x[k] /= s[k];
        for (int r = 0; r < n; ++r)
          for (int c = 0; c <= r; ++c) H[nn * i + int64_t(r) * (r + 1) / 2 + c] *= s[r] * s[c];
      }
      if (!converged) {
        store_write("Path.X", 0, X, 8 * nP);
        if (!exact) store_write("Path.H", 0, H, 8 * nn * P);
        std::printf("\nmol> New Set of Structures:\n");
        for (int i = 0; i < P; ++i) {
          vec_copy(mol->xyz, X + int64_t(i) * n, n);
          mol_write_input(mol, "mol>", 0);
          mol_write_input(mol, "path>", 1);
          mol_print_geometry(mol->Z, mol->xyz, N, 1);
        }
      }
      std::fflush(stdout);
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }

  if (msg_master) {
    if (!converged)
      std::printf("\n Step limit of %d reached: the path has not converged (geometries after the last step, "
                  "energies before it).\n",
                  maxsteps);
    for (int i = 0; i < P; ++i) {
      std::printf("PATH> Path Point %2d: E = %14.8lf\n", i, E[i]);
      vec_copy(mol->xyz, X + int64_t(i) * n, n);
      mol_write_input(mol, "PATH>", 1);
      if (mol->zmat[0] != 0) mol_write_input(mol, "MOL>", 0);
      mol_print_geometry(mol->Z, mol->xyz, N, 1);
    }
    std::fflush(stdout);
    mem_free(mol);
  }
}
