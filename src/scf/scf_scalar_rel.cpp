// The scalar-relativistic density-functional SCF: one-electron matrices and
// Coulomb fit with the two coefficient sets of every basis function (large
// and small-component parts of the spin-free modified Dirac operator), the
// fitted exchange-correlation potential, orbitals canonicalised in the
// occupied and virtual blocks every iteration and a Newton-Krylov step with
// the trial vectors and their Hessian products in the store.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/grid_build.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"

using namespace scf_detail;

namespace {

constexpr const char* kSections[] = {"SCF Equations",     "One-Electron Integrals", "Inversion of V-Matrix",
                                     "Orthogonalization", "Coulomb-type Integrals", "Grid Construction",
                                     "Numerical Integration", "Diagonalization",    "Matrix Multiply",
                                     "Plane Rotations",   "Lagrangian"};
constexpr const char* kWork[] = {"scf.G", "scf.X", "scf.Y", "scf.Xk", "scf.AXk", "Da1", "Db1",
                                 "Fa1",   "Fb1",   "da1",   "db1",    "fa1",     "fb1"};
constexpr double kHminStop = -10.0;  // a lower subspace eigenvalue ends the run
constexpr double kStepRadius = 0.5;
constexpr double kShiftFloor = 0.25;

struct Options {
  int32_t na = 0, nb = 0, closed = 0, iterations[2] = {0, 0}, d1small = 0;
  double conv = 0.0, cut[2] = {0.0, 0.0}, accuracy[2] = {0.0, 0.0};
};

[[noreturn]] void stop_run() {
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

// Sizes of one spin: occupied no, virtual nv, offset of its rotation block.
struct SpinBlock {
  int no, nv;
  int64_t off;
};

// Master: x = V^-1 x for cnt vectors of m with the packed Cholesky factor.
void metric_solve(const double* L, double* x, int m, int cnt) { la_cholesky_solve(L, x, x, m, cnt); }

// Collective: the packed density C_o C_o^T of the first no orbitals of C.
void occupied_density(const double* C, double* D, int n, int no) {
  if (no < 1) {
    if (msg_master) vec_set(D, static_cast<int>(tri(n)), 0.0);
    return;
  }
  mat_mult(C, C, D, n, no, n, 1, -1, 0, 1.0, 0.0);
}

// Collective: C_o <- C_o U_o, C_v <- C_v U_v with U the eigenvectors of the
// MO Fock blocks; e receives the occupied, then the virtual eigenvalues.
void canonicalize(const double* F, double* C, double* e, int n, int no) {
  for (int blk = 0; blk < 2; ++blk) {
    const int k = blk == 0 ? no : n - no;
    if (k < 1) continue;
    double* Cb = orbital(C, n, blk == 0 ? 0 : no);
    double* Fmo = master_alloc(tri(k));
    double* U = master_alloc(static_cast<int64_t>(k) * k);
    double* T = master_alloc(static_cast<int64_t>(n) * k);
    mo_block(F, Cb, Fmo, n, k);
    timer_op("Diagonalization", '-');
    if (msg_master) {
      eig_sym(Fmo, U, e + (blk == 0 ? 0 : no), k);
      vec_copy(T, Cb, static_cast<int>(static_cast<int64_t>(n) * k));
    }
    timer_op("Diagonalization", '+');
    mat_mult(T, U, Cb, n, k, k, 1, 1, 1, 1.0, 0.0);
    master_free(Fmo);
  }
}

}  // namespace

void scf_run_scalar_rel() {
  if (msg_master) {
    std::printf("\n Scalar Relativistic Density Functional Calculation:\n");
    std::fflush(stdout);
  }
  for (const char* s : kSections) timer_op(s, '0');
  timer_op("SCF Equations", '-');

  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* aux = bas_record_read(1, "Basis2", mol);
  const int n = basis->nfunc, m = aux->nfunc;
  const int64_t p = tri(n), n2 = static_cast<int64_t>(n) * n;

  Options o;
  int32_t adapt = 0, fine = 0;
  if (msg_master) {
    o.na = store_read_int("Na");
    o.nb = store_read_int("Nb");
    o.closed = store_read_int("closed");
    o.conv = store_read_double("convergence");
    store_read("iterations", 0, o.iterations, 8);
    store_read("cutij", 0, o.cut, 16);
    store_read("grid_accuracy", 0, o.accuracy, 16);
    o.d1small = store_read_int("d1small");
    adapt = store_read_int("grid_adapt");
    store_write_int("grid_new", adapt);
    fine = store_read_double("scf_Gmax") < 0.1 ? 1 : 0;
  }
  bcast_int(&o.na);
  bcast_int(&o.nb);
  bcast_int(&o.closed);
  bcast_double(&o.conv);
  bcast_int(o.iterations, 2);
  bcast_double(o.cut, 2);
  bcast_double(o.accuracy, 2);
  bcast_int(&o.d1small);
  int32_t rebuild = adapt;
  const bool closed = o.closed != 0;
  const int nspin = closed ? 1 : 2;
  const SpinBlock blk[2] = {{o.na, n - o.na, 0}, {o.nb, n - o.nb, static_cast<int64_t>(n - o.na) * o.na}};
  const int64_t R = closed ? blk[1].off : blk[1].off + static_cast<int64_t>(n - o.nb) * o.nb;
  const int K = std::max(o.iterations[1], 1);
  const int ri = static_cast<int>(R);

  if (msg_master) {
    // Scalars written later, created now below the work entries of the
    // iterations (the store frees in stack order).
    for (const char* e : {"scf_iter", "grid_fine", "ND1", "scf_converged"})
      if (!store_exists(e)) store_write_int(e, 0);
    for (const char* e : {"Enn", "EJ", "Ex", "Ec", "ESCF", "Energy", "ET", "Ev"})
      if (!store_exists(e)) store_write_double(e, 0.0);
    if (!store_exists("NevalF")) {
      const int32_t zero[2] = {0, 0};
      store_write("NevalF", 0, zero, 8);
    }
    if (!store_exists("Dipole")) {
      const double zero[3] = {0.0, 0.0, 0.0};
      store_write("Dipole", 0, zero, 24);
    }
  }

  // One-electron part.
  const double enn = int2e_nuclear_repulsion(nullptr, nullptr, mol->xyz, mol->charge, mol->N);
  if (msg_master) store_write_double("Enn", enn);
  double* H = master_alloc(p);
  int1e_overlap_kinetic(basis, H, 1, o.cut[0]);
  master_write("S", H, p);
  int1e_overlap_kinetic_c(basis, H, 1, o.cut[0]);
  int1e_nuclear_pvp(mol, basis, H, 1, o.cut[0]);
  master_write("H0", H, p);
  master_free(H);
  timer_op("One-Electron Integrals", 'r');

  // Coulomb metric and its Cholesky factor.
  timer_op("Inversion of V-Matrix", '-');
  double* L = master_alloc(tri(m));
  fit_metric_matrix(aux, L);
  if (msg_master) {
    la_cholesky(L, m);
    store_write("invA", 0, L, 8 * tri(m));
  }
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');

  // Orthonormal start orbitals in the relativistic metric.
  {
    double* S = master_read("S", p);
    double* C = master_read("Ca", n2);
    mat_orthogonalize(S, C, n, n);
    master_write("Ca", C, n2);
    if (closed) {
      master_write("Cb", C, n2);
    } else {
      if (msg_master) store_read("Cb", 0, C, 8 * n2);
      mat_orthogonalize(S, C, n, n);
      master_write("Cb", C, n2);
    }
    master_free(S);
  }
  timer_op("Orthogonalization", 'r');
  if (msg_master) std::printf("\n it.       energy       energy change    gradient     time\n");

  // Arrays of the whole run: orbitals, energies, densities and Fock
  // matrices of both spins, fit vectors, the subspace of one iteration.
  double* Ca = master_read("Ca", n2);
  double* Cb = master_read("Cb", n2);
  double* ea = master_alloc(n);
  double* eb = master_alloc(n);
  double* D = master_alloc(2 * p);
  double* F = master_alloc(2 * p);
  double* H0 = master_read("H0", p);
  double* fv = master_alloc(5 * static_cast<int64_t>(m));  // pa, pb (projections, then potentials), da, db, d
  double* g = master_alloc(R);
  double* x = master_alloc(R);
  double* y = master_alloc(R);
  double* w = master_alloc(R);
  double* Hs = master_alloc(static_cast<int64_t>(K) * (K + 1));  // packed H and its copy
  double* gs = master_alloc(K);
  double* U = master_alloc(static_cast<int64_t>(K) * K);
  double* h = master_alloc(K);
  double* gt = master_alloc(K);
  double* xt = master_alloc(K);
  double* xs = master_alloc(K);
  double* C1 = master_alloc(2 * p);  // perturbed densities, response Fock matrices
  double* F1 = master_alloc(2 * p);
  double* cv = master_alloc(4 * static_cast<int64_t>(m));
  double* T = master_alloc(n2);

  double escf = 0.0, eprev = 0.0, gmax = 0.0, rmax = 0.0;
  bool converged = false;
  int it = 0;
  for (;; ++it) {
    if (msg_master) {
      store_write_int("scf_iter", it);
      store_write_int("grid_fine", fine);
      store_write_int("grid_new", rebuild);
    }
    bcast_int(&fine);
    bcast_int(&rebuild);

    // Densities and the one-electron energy.
    occupied_density(Ca, D, n, o.na);
    if (!closed) occupied_density(Cb, D + p, n, o.nb);
    double e1 = 0.0;
    if (msg_master) {
      if (closed) vec_copy(D + p, D, static_cast<int>(p));
      e1 = mat_trace(H0, D, n, 0, 0) + mat_trace(H0, D + p, n, 0, 0);
      store_write("Da", 0, D, 8 * p);
      store_write("Db", 0, D + p, 8 * p);
    }

    // Fitted densities: da = V^-1 (K|rho_a), d = da + db.
    double* pa = fv;
    double* pb = fv + m;
    double* da = fv + 2 * static_cast<int64_t>(m);
    double* db = da + m;
    double* dt = db + m;
    fit_density_projection_pvp(basis, aux, D, pa, closed ? 1 : 2, 1, o.cut[0]);
    double EJ = 0.0;
    if (msg_master) {
      if (closed) vec_copy(pb, pa, m);
      vec_copy(da, pa, 2 * m);
      metric_solve(L, da, m, 2);
      vec_copy(dt, da, m);
      vec_axpy(dt, db, m, 1.0);
      EJ = 0.5 * vec_dot(pa, dt, m) + 0.5 * vec_dot(pb, dt, m);
      store_write("da", 0, da, 8 * static_cast<int64_t>(m));
      store_write("db", 0, db, 8 * static_cast<int64_t>(m));
      store_write("d", 0, dt, 8 * static_cast<int64_t>(m));
      store_write_double("EJ", EJ);
    }

    // Exchange-correlation energy and potential on the grid.
    if (rebuild != 0) grid_build_adaptive();
    if (it == 0 || rebuild != 0) grid_weights();
    grid_integrate_xc();

    // Fock matrices from the total potential coefficients V^-1 f + d.
    double exc = 0.0;
    if (msg_master) {
      exc = store_read_double("Ex") + store_read_double("Ec");
      store_read("fa", 0, pa, 8 * static_cast<int64_t>(m));
      store_read("fb", 0, pb, 8 * static_cast<int64_t>(m));
      metric_solve(L, pa, m, 2);
      vec_axpy(pa, dt, m, 1.0);
      vec_axpy(pb, dt, m, 1.0);
      store_write("fa", 0, pa, 8 * static_cast<int64_t>(m));
      store_write("fb", 0, pb, 8 * static_cast<int64_t>(m));
      vec_copy(F, H0, static_cast<int>(p));
      vec_copy(F + p, H0, static_cast<int>(p));
    }
    fit_coulomb_matrix_pvp(basis, aux, F, pa, nspin, 1, o.cut[0]);
    if (msg_master) {
      if (closed) vec_copy(F + p, F, static_cast<int>(p));
      store_write("Fa", 0, F, 8 * p);
      store_write("Fb", 0, F + p, 8 * p);
      escf = e1 + enn + EJ + exc;
      store_write_double("ESCF", escf);
      store_write_double("Energy", escf);
      int32_t count[2];
      store_read("NevalF", 0, count, 8);
      ++count[0];
      store_write("NevalF", 0, count, 8);
    }
    bcast_double(&escf);
    if (it == 0 && msg_master) {
      // Work entries of the Newton steps, after the grid entries of the
      // first iteration.
      const int64_t sizes[] = {R, R, R, R * K, R * K, p, p, p, p, m, m, m, m};
      for (int k = 0; k < 13; ++k) store_alloc(kWork[k], 8 * std::max<int64_t>(sizes[k], 1));
    }

    // Canonical orbitals in the occupied and virtual blocks; gradient.
    canonicalize(F, Ca, ea, n, o.na);
    if (!closed) canonicalize(F + p, Cb, eb, n, o.nb);
    if (msg_master) {
      if (closed) {
        vec_copy(Cb, Ca, static_cast<int>(n2));
        vec_copy(eb, ea, n);
      }
      store_write("Ca", 0, Ca, 8 * n2);
      store_write("ea", 0, ea, 8 * static_cast<int64_t>(n));
      store_write("Cb", 0, Cb, 8 * n2);
      store_write("eb", 0, eb, 8 * static_cast<int64_t>(n));
    }
    for (int s = 0; s < nspin; ++s) {
      double* C = s == 0 ? Ca : Cb;
      gradient_block(msg_master ? F + s * p : nullptr, orbital(C, n, blk[s].no), C, msg_master ? g + blk[s].off : nullptr,
                     n, blk[s].nv, blk[s].no, 1.0, 0.0);
    }
    if (msg_master) {
      gmax = R > 0 ? vec_max_abs(g, ri) : 0.0;
      if (R > 0) store_write("scf.G", 0, g, 8 * R);
      store_write_double("scf_Gmax", gmax);
    }
    bcast_double(&gmax);
    const double tnow = timer_op("SCF Equations", 't');
    if (msg_master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", it, escf, it == 0 ? 0.0 : escf - eprev, gmax, tnow);
      std::fflush(stdout);
    }
    eprev = escf;
    if (o.conv > gmax && fine != 0) {
      converged = true;
      break;
    }
    if (it + 1 >= o.iterations[0]) break;

    // Newton-Krylov step: trial vectors X_k from the preconditioned
    // residuals, their Hessian products through the response Fock matrices,
    // a trust-region step in the subspace.
    timer_op("scf equations", '0');
    timer_op("scf equations", '-');
    double thr = std::max(std::min(0.025, gmax * gmax), 0.5 * o.conv);
    double shift[2] = {0.0, 0.0};
    if (msg_master)
      for (int s = 0; s < nspin; ++s) {
        const double* e = s == 0 ? ea : eb;
        if (blk[s].no > 0 && blk[s].nv > 0) shift[s] = std::max(0.0, kShiftFloor - (e[blk[s].no] - e[blk[s].no - 1]));
      }
    bool stepped = false;  // a step of this iteration is in "scf.X"
    if (msg_master && R > 0) {
      vec_set(x, ri, 0.0);
      store_write("scf.X", 0, x, 8 * R);
    }
    for (int k = 0; k < K; ++k) {
      // New trial vector from the residual.
      double nrm = 0.0;
      if (msg_master) {
        const double* r = k == 0 ? g : y;
        for (int s = 0; s < nspin; ++s) {
          const double* e = s == 0 ? ea : eb;
          scf_denominator_divide(w + blk[s].off, r + blk[s].off, e, e + blk[s].no, blk[s].no, blk[s].nv, shift[s]);
        }
        for (int j = 0; j < k; ++j) {
          store_read("scf.Xk", 8 * R * j, x, 8 * R);
          vec_axpy(w, x, ri, -vec_dot(x, w, ri));
        }
        nrm = std::sqrt(vec_dot(w, w, ri));
        if (nrm > 0.0) vec_scale(w, ri, 1.0 / nrm);
        if (R > 0) store_write("scf.Xk", 8 * R * k, w, 8 * R);
      }
      bcast_double(&nrm);
      if (nrm < 0.1 * thr) break;

      // Perturbed densities D1 = C_v X C_o^T + C_o X^T C_v^T per spin.
      for (int s = 0; s < nspin; ++s) {
        double* C = s == 0 ? Ca : Cb;
        const int no = blk[s].no, nv = blk[s].nv;
        if (msg_master) vec_set(C1 + s * p, static_cast<int>(p), 0.0);
        if (no > 0 && nv > 0) {
          mat_mult(orbital(C, n, no), msg_master ? w + blk[s].off : nullptr, T, n, nv, no, 1, 1, 1, 1.0, 0.0);
          mat_mult(T, C, msg_master ? C1 + s * p : nullptr, n, no, n, 1, -1, 0, 1.0, 0.0);
          mat_mult(C, T, msg_master ? C1 + s * p : nullptr, n, no, n, 1, -1, 0, 1.0, 1.0);
        }
      }
      if (msg_master) {
        store_write("Da1", 0, C1, 8 * p);
        if (!closed) store_write("Db1", 0, C1 + p, 8 * p);
      }
      double* da1 = cv;
      double* db1 = cv + m;
      double* fa1 = cv + 2 * static_cast<int64_t>(m);
      double* fb1 = fa1 + m;
      if (o.d1small == 0)
        fit_density_projection(basis, aux, C1, da1, nspin, o.cut[1]);
      else
        fit_density_projection_pvp(basis, aux, C1, da1, nspin, 1, o.cut[1]);
      if (msg_master) {
        if (closed) vec_copy(db1, da1, m);
        metric_solve(L, da1, m, 2);
        store_write("da1", 0, da1, 8 * static_cast<int64_t>(m));
        store_write("db1", 0, db1, 8 * static_cast<int64_t>(m));
        store_write_int("ND1", 1);
      }
      // The kernel on the iteration's grid: a coarse-grid Hessian against the
      // fine-grid gradient gets soft modes wrong, and the Newton steps creep.
      grid_xc_response();
      if (msg_master) {
        store_read("fa1", 0, fa1, 8 * static_cast<int64_t>(m));
        if (closed)
          vec_copy(fb1, fa1, m);
        else
          store_read("fb1", 0, fb1, 8 * static_cast<int64_t>(m));
        metric_solve(L, fa1, m, 2);
        for (int s = 0; s < 2; ++s) {
          vec_axpy(fa1 + s * m, da1, m, 1.0);
          vec_axpy(fa1 + s * m, db1, m, 1.0);
        }
        store_write("fa1", 0, fa1, 8 * static_cast<int64_t>(m));
        store_write("fb1", 0, fb1, 8 * static_cast<int64_t>(m));
        vec_set(F1, static_cast<int>(2 * p), 0.0);
      }
      if (o.d1small == 0)
        fit_coulomb_matrix(basis, aux, F1, fa1, nspin, o.cut[1]);
      else
        fit_coulomb_matrix_pvp(basis, aux, F1, fa1, nspin, 1, o.cut[1]);
      if (msg_master) {
        store_write("Fa1", 0, F1, 8 * p);
        if (!closed) store_write("Fb1", 0, F1 + p, 8 * p);
        int32_t count[2];
        store_read("NevalF", 0, count, 8);
        ++count[1];
        store_write("NevalF", 0, count, 8);
      }

      // A X_k = C_v^T F1 C_o + (e_a - e_i) X_k.
      for (int s = 0; s < nspin; ++s) {
        double* C = s == 0 ? Ca : Cb;
        gradient_block(msg_master ? F1 + s * p : nullptr, orbital(C, n, blk[s].no), C,
                       msg_master ? x + blk[s].off : nullptr, n, blk[s].nv, blk[s].no, 1.0, 0.0);
      }
      double hmin = 0.0;
      if (msg_master) {
        for (int s = 0; s < nspin; ++s) {
          const double* e = s == 0 ? ea : eb;
          scf_denominator_fill(x + blk[s].off, w + blk[s].off, e, e + blk[s].no, blk[s].no, blk[s].nv);
        }
        if (R > 0) store_write("scf.AXk", 8 * R * k, x, 8 * R);
        // New row of the subspace matrix; w still holds X_k, x holds A X_k.
        gs[k] = vec_dot(w, g, ri);
        for (int j = 0; j <= k; ++j) {
          if (j < k) store_read("scf.Xk", 8 * R * j, y, 8 * R);
          Hs[tri(k) + j] = vec_dot(j < k ? y : w, x, ri);
        }
        const int q = k + 1;
        double* Hc = Hs + tri(K);
        vec_copy(Hc, Hs, static_cast<int>(tri(q)));
        eig_jacobi(Hc, U, h, q, 0);
        hmin = h[0];
      }
      bcast_double(&hmin);
      if (hmin < kHminStop) {
        if (msg_master) std::printf(" h = %6.2lf!\n", hmin);
        if (msg_master)
          std::printf("\n The orbital Hessian of the scalar-relativistic SCF has an eigenvalue below %.1f:"
                      " the start orbitals are far from a minimum\n",
                      kHminStop);
        stop_run();
      }
      double mu = 0.0;
      if (msg_master) {
        const int q = k + 1;
        for (int i = 0; i < q; ++i) {
          h[i] = std::fabs(h[i]);
          gt[i] = vec_dot(U + static_cast<int64_t>(i) * q, gs, q);
        }
        la_trust_region_step(xt, gt, h, &mu, nullptr, q, kStepRadius);
        vec_set(xs, q, 0.0);
        for (int i = 0; i < q; ++i) vec_axpy(xs, U + static_cast<int64_t>(i) * q, q, xt[i]);
        // X = sum x_j X_j, Y = G + sum x_j A X_j + mu X.
        vec_set(x, ri, 0.0);
        vec_copy(y, g, ri);
        for (int j = 0; j < q; ++j) {
          store_read("scf.Xk", 8 * R * j, w, 8 * R);
          vec_axpy(x, w, ri, xs[j]);
          store_read("scf.AXk", 8 * R * j, w, 8 * R);
          vec_axpy(y, w, ri, xs[j]);
        }
        vec_axpy(y, x, ri, mu);
        if (R > 0) {
          store_write("scf.Y", 0, y, 8 * R);
          store_write("scf.X", 0, x, 8 * R);
        }
        rmax = R > 0 ? vec_max_abs(y, ri) : 0.0;
      }
      stepped = true;
      bcast_double(&rmax);
      const double tk = timer_op("scf equations", 't');
      if (msg_master) {
        if (hmin <= 0.0)
          std::printf(" %3d                 hmin = %6.3lf   %13.8lf%9.1lf\n", k + 1, hmin, rmax, tk);
        else
          std::printf(" %3d                                 %13.8lf%9.1lf\n", k + 1, rmax, tk);
        std::fflush(stdout);
      }
      if (hmin < 0.0) thr = 0.5 * gmax;
      if (rmax < thr) break;
    }
    timer_op("scf equations", '+');

    // Plane rotations by the step (none when no step was formed).
    if (stepped) {
      timer_op("Plane Rotations", '-');
      if (msg_master && R > 0) store_read("scf.X", 0, x, 8 * R);
      for (int s = 0; s < nspin; ++s) {
        double* C = s == 0 ? Ca : Cb;
        if (blk[s].no > 0 && blk[s].nv > 0)
          mat_apply_rotations_par(orbital(C, n, blk[s].no), orbital(C, n, 0), msg_master ? x + blk[s].off : nullptr,
                                  n, blk[s].nv, blk[s].no);
      }
      if (msg_master) {
        if (closed) vec_copy(Cb, Ca, static_cast<int>(n2));
        store_write("Ca", 0, Ca, 8 * n2);
        store_write("Cb", 0, Cb, 8 * n2);
      }
      timer_op("Plane Rotations", '+');
    }

    // Coarse-to-fine grid switch.
    if (msg_master) {
      if (fine != 0) {
        rebuild = 0;
      } else if (100.0 * o.accuracy[1] > (stepped ? rmax : gmax) || it + 2 == o.iterations[0]) {
        rebuild = adapt;
        fine = 1;
      } else {
        rebuild = 0;
      }
    }
  }

  // Closing: total and energy-weighted densities, the dipole moment.
  if (msg_master) {
    if (converged) {
      std::printf(" converged!\n");
    } else {
      std::printf(" no convergence!\n");
      std::printf(" SCF not converged after %d iterations: largest orbital-rotation gradient %10.3e"
                  " (threshold %10.3e)%s\n",
                  it + 1, gmax, o.conv, fine != 0 ? "" : ", still on the coarse grid");
    }
    store_write_int("scf_converged", converged ? 1 : 0);
    vec_axpy(D, D + p, static_cast<int>(p), 1.0);
    store_write("D", 0, D, 8 * p);
    vec_set(D + p, static_cast<int>(p), 0.0);
  }
  // W = - sum over spins C_o (C_o^T F C_o) C_o^T.
  for (int s = 0; s < nspin; ++s) {
    double* C = s == 0 ? Ca : Cb;
    const int no = blk[s].no;
    if (no < 1) continue;
    double* Fs = msg_master ? F + s * p : nullptr;
    mat_mult(Fs, C, T, n, n, no, 0, 1, 1, 1.0, 0.0);
    mat_mult(C, T, C1, no, n, no, -1, 1, 0, 1.0, 0.0);
    mat_mult(C, C1, T, n, no, no, 1, 0, 1, 1.0, 0.0);
    mat_mult(T, C, msg_master ? D + p : nullptr, n, no, n, 1, -1, 0, closed ? -2.0 : -1.0, 1.0);
  }
  if (msg_master) store_write("W", 0, D + p, 8 * p);

  // Kinetic-type and potential parts of the one-electron energy.
  double* M = master_alloc(3 * p);
  int1e_overlap_kinetic_c(basis, M, 1, o.cut[0]);
  if (msg_master) {
    const double et = mat_trace(D, M, n, 0, 0);
    store_write_double("ET", et);
    store_write_double("Ev", mat_trace(D, H0, n, 0, 0) - et);
  }

  // Dipole moment of the relativistic density about the origin.
  int1e_overlap_kinetic_field(basis, M, 1, o.cut[0]);
  if (msg_master) {
    double dip[3];
    for (int c = 0; c < 3; ++c) {
      double nuc = 0.0;
      for (int a = 0; a < mol->N; ++a) nuc += mol->charge[a] * mol->xyz[3 * a + c];
      dip[c] = nuc - mat_trace(D, M + c * p, n, 0, 0);
    }
    if (!store_exists("Dipole")) store_alloc("Dipole", 24);
    store_write("Dipole", 0, dip, 24);
    for (int k = 12; k >= 0; --k) store_free(kWork[k]);
  }
  mem_free(mol);
  timer_op("SCF Equations", '+');
  for (const char* s : {"Coulomb-type Integrals", "Grid Construction", "Numerical Integration", "Diagonalization",
                        "Matrix Multiply", "Plane Rotations", "SCF Equations"})
    timer_op(s, 'r');
}
