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
constexpr double kHminStop = -10.0;  // a lower subspace eigenvalue on the coarse grid ends the run
constexpr double kStepRadius = 0.5;
constexpr double kShiftFloor = 0.25;

struct Options {
  int32_t na = 0, nb = 0, closed = 0, iterations[2] = {0, 0}, d1small = 0;
  double conv = 0.0, cut[2] = {0.0, 0.0}, accuracy[2] = {0.0, 0.0};
};

// Sizes of one spin: occupied no, virtual nv, offset of its rotation block.
struct SpinBlock {
  int no, nv;
  int64_t off;
};

// Records, sizes and settings of the run, fixed after the set-up; the same
// on every process except the fields marked "master".
struct Run {
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  Basis* aux = nullptr;
  int n = 0, m = 0;       // basis functions, fitting functions
  int64_t p = 0, n2 = 0;  // = n(n+1)/2, = n n
  Options o;
  int32_t adapt = 0;       // master: grid_adapt, a new grid when the grid turns fine
  int32_t fine_start = 0;  // master: fine grid from the start (a previous gradient below 0.1)
  bool closed = false;
  int nspin = 1;
  SpinBlock blk[2] = {};
  int64_t R = 0;  // rotation-vector length = sum over spins of nv no
  int ri = 0;     // = R as an int
  int K = 1;      // trial vectors of one Newton step
  double enn = 0.0;
  double* L = nullptr;  // master: packed Cholesky factor of the Coulomb metric V
};

// Arena arrays of the whole run (master; null elsewhere), in the order of
// their allocation.
struct Arrays {
  double *Ca, *Cb;         // orbitals per spin (n n)
  double *ea, *eb;         // orbital energies per spin
  double *D, *F;           // packed densities and Fock matrices, alpha then beta
  double* H0;              // packed one-electron Hamiltonian
  double* fv;              // 5 m: pa, pb (projections, then potentials), da, db, d
  double *g, *x, *y, *w;   // rotation vectors (R): gradient, step, residual, trial
  double* Hs;              // K (K + 1): packed subspace matrix and its copy
  double *gs, *U, *h;      // subspace gradient, eigenvectors (K K), eigenvalues
  double *gt, *xt, *xs;    // gradient and step in the eigenbasis, step in the trial basis
  double *C1, *F1;         // 2 p: perturbed densities, response Fock matrices
  double* cv;              // 4 m: da1, db1, fa1, fb1
  double* T;               // n n scratch
};

// Values carried from one iteration to the next.
struct Iteration {
  int it = 0;
  int32_t fine = 0, rebuild = 0;  // fine grid in use; build a new grid this iteration
  double escf = 0.0, eprev = 0.0, gmax = 0.0, rmax = 0.0;
  bool converged = false;
};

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

// The run's title and timer sections; the records of the molecule and both
// basis sets.
void begin_run(Run& r) {
  if (msg_master) {
    std::printf("\n Scalar Relativistic Density Functional Calculation:\n");
    std::fflush(stdout);
  }
  for (const char* s : kSections) timer_op(s, '0');
  timer_op("SCF Equations", '-');

  r.mol = mol_record_read(1, "Molecule");
  r.basis = bas_record_read(1, "Basis", r.mol);
  r.aux = bas_record_read(1, "Basis2", r.mol);
  r.n = r.basis->nfunc;
  r.m = r.aux->nfunc;
  r.p = tri(r.n);
  r.n2 = static_cast<int64_t>(r.n) * r.n;
}

// Master reads the options (and marks a new grid when the grid adapts),
// then broadcast; the spin blocks and subspace size follow from them.
void read_options(Run& r) {
  Options& o = r.o;
  if (msg_master) {
    o.na = store_read_int("Na");
    o.nb = store_read_int("Nb");
    o.closed = store_read_int("closed");
    o.conv = store_read_double("convergence");
    store_read("iterations", 0, o.iterations, 8);
    store_read("cutij", 0, o.cut, 16);
    store_read("grid_accuracy", 0, o.accuracy, 16);
    o.d1small = store_read_int("d1small");
    r.adapt = store_read_int("grid_adapt");
    store_write_int("grid_new", r.adapt);
    r.fine_start = store_read_double("scf_Gmax") < 0.1 ? 1 : 0;
  }
  bcast_int(&o.na);
  bcast_int(&o.nb);
  bcast_int(&o.closed);
  bcast_double(&o.conv);
  bcast_int(o.iterations, 2);
  bcast_double(o.cut, 2);
  bcast_double(o.accuracy, 2);
  bcast_int(&o.d1small);
  const int n = r.n;
  r.closed = o.closed != 0;
  r.nspin = r.closed ? 1 : 2;
  r.blk[0] = {o.na, n - o.na, 0};
  r.blk[1] = {o.nb, n - o.nb, static_cast<int64_t>(n - o.na) * o.na};
  r.R = r.closed ? r.blk[1].off : r.blk[1].off + static_cast<int64_t>(n - o.nb) * o.nb;
  r.K = std::max(o.iterations[1], 1);
  r.ri = static_cast<int>(r.R);
}

// Master: scalars written later, created now below the work entries of the
// iterations (the store frees in stack order).
void create_result_entries() {
  if (!msg_master) return;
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

// Nuclear repulsion, the relativistic overlap "S" and one-electron
// Hamiltonian "H0".
void one_electron_matrices(Run& r) {
  r.enn = int2e_nuclear_repulsion(nullptr, nullptr, r.mol->xyz, r.mol->charge, r.mol->N);
  if (msg_master) store_write_double("Enn", r.enn);
  double* H = master_alloc(r.p);
  int1e_overlap_kinetic(r.basis, H, 1, r.o.cut[0]);
  master_write("S", H, r.p);
  int1e_overlap_kinetic_c(r.basis, H, 1, r.o.cut[0]);
  int1e_nuclear_pvp(r.mol, r.basis, H, 1, r.o.cut[0]);
  master_write("H0", H, r.p);
  master_free(H);
  timer_op("One-Electron Integrals", 'r');
}

// Coulomb metric and its Cholesky factor (kept for the run and in "invA").
void coulomb_metric_factor(Run& r) {
  timer_op("Inversion of V-Matrix", '-');
  r.L = store_metric_factor(r.aux, r.m, "invA");
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
}

// Orthonormal start orbitals in the relativistic metric.
void orthonormal_start_orbitals(const Run& r) {
  const int n = r.n;
  double* S = master_read("S", r.p);
  double* C = master_read("Ca", r.n2);
  mat_orthogonalize(S, C, n, n);
  master_write("Ca", C, r.n2);
  if (r.closed) {
    master_write("Cb", C, r.n2);
  } else {
    if (msg_master) store_read("Cb", 0, C, 8 * r.n2);
    mat_orthogonalize(S, C, n, n);
    master_write("Cb", C, r.n2);
  }
  master_free(S);
  timer_op("Orthogonalization", 'r');
}

// Arrays of the whole run: orbitals, energies, densities and Fock matrices
// of both spins, fit vectors, the subspace of one iteration.
Arrays run_arrays(const Run& r) {
  const int64_t m = r.m, R = r.R, K = r.K;
  Arrays a;
  a.Ca = master_read("Ca", r.n2);
  a.Cb = master_read("Cb", r.n2);
  a.ea = master_alloc(r.n);
  a.eb = master_alloc(r.n);
  a.D = master_alloc(2 * r.p);
  a.F = master_alloc(2 * r.p);
  a.H0 = master_read("H0", r.p);
  a.fv = master_alloc(5 * m);
  a.g = master_alloc(R);
  a.x = master_alloc(R);
  a.y = master_alloc(R);
  a.w = master_alloc(R);
  a.Hs = master_alloc(K * (K + 1));
  a.gs = master_alloc(K);
  a.U = master_alloc(K * K);
  a.h = master_alloc(K);
  a.gt = master_alloc(K);
  a.xt = master_alloc(K);
  a.xs = master_alloc(K);
  a.C1 = master_alloc(2 * r.p);
  a.F1 = master_alloc(2 * r.p);
  a.cv = master_alloc(4 * m);
  a.T = master_alloc(r.n2);
  return a;
}

// The iteration's number and grid flags into the store, then broadcast.
void begin_iteration(Iteration& st) {
  if (msg_master) {
    store_write_int("scf_iter", st.it);
    store_write_int("grid_fine", st.fine);
    store_write_int("grid_new", st.rebuild);
  }
  bcast_int(&st.fine);
  bcast_int(&st.rebuild);
}

// Densities of both spins ("Da", "Db"); returns the one-electron energy
// (master).
double densities(const Run& r, Arrays& a) {
  const int64_t p = r.p;
  occupied_density(a.Ca, a.D, r.n, r.o.na);
  if (!r.closed) occupied_density(a.Cb, a.D + p, r.n, r.o.nb);
  double e1 = 0.0;
  if (msg_master) {
    if (r.closed) vec_copy(a.D + p, a.D, static_cast<int>(p));
    e1 = mat_trace(a.H0, a.D, r.n, 0, 0) + mat_trace(a.H0, a.D + p, r.n, 0, 0);
    store_write("Da", 0, a.D, 8 * p);
    store_write("Db", 0, a.D + p, 8 * p);
  }
  return e1;
}

// Fitted densities: da = V^-1 (K|rho_a), d = da + db; returns the Coulomb
// energy (master).
double fitted_densities(const Run& r, Arrays& a) {
  const int m = r.m;
  double* pa = a.fv;
  double* pb = a.fv + m;
  double* da = a.fv + 2 * static_cast<int64_t>(m);
  double* db = da + m;
  double* dt = db + m;
  fit_density_projection_pvp(r.basis, r.aux, a.D, pa, r.closed ? 1 : 2, 1, r.o.cut[0]);
  double EJ = 0.0;
  if (msg_master) {
    if (r.closed) vec_copy(pb, pa, m);
    vec_copy(da, pa, 2 * m);
    metric_solve(r.L, da, m, 2);
    vec_copy(dt, da, m);
    vec_axpy(dt, db, m, 1.0);
    EJ = 0.5 * vec_dot(pa, dt, m) + 0.5 * vec_dot(pb, dt, m);
    store_write("da", 0, da, 8 * static_cast<int64_t>(m));
    store_write("db", 0, db, 8 * static_cast<int64_t>(m));
    store_write("d", 0, dt, 8 * static_cast<int64_t>(m));
    store_write_double("EJ", EJ);
  }
  return EJ;
}

// Exchange-correlation energy and potential on the grid.
void exchange_correlation(const Iteration& st) {
  if (st.rebuild != 0) grid_build_adaptive();
  if (st.it == 0 || st.rebuild != 0) grid_weights();
  grid_integrate_xc();
}

// Fock matrices from the total potential coefficients V^-1 f + d; the SCF
// energy e1 + Enn + EJ + Exc (broadcast).
void fock_matrices(const Run& r, Arrays& a, Iteration& st, double e1, double EJ) {
  const int m = r.m;
  const int64_t p = r.p;
  double* pa = a.fv;
  double* pb = a.fv + m;
  double* dt = a.fv + 4 * static_cast<int64_t>(m);
  double exc = 0.0;
  if (msg_master) {
    exc = store_read_double("Ex") + store_read_double("Ec");
    store_read("fa", 0, pa, 8 * static_cast<int64_t>(m));
    store_read("fb", 0, pb, 8 * static_cast<int64_t>(m));
    metric_solve(r.L, pa, m, 2);
    vec_axpy(pa, dt, m, 1.0);
    vec_axpy(pb, dt, m, 1.0);
    store_write("fa", 0, pa, 8 * static_cast<int64_t>(m));
    store_write("fb", 0, pb, 8 * static_cast<int64_t>(m));
    vec_copy(a.F, a.H0, static_cast<int>(p));
    vec_copy(a.F + p, a.H0, static_cast<int>(p));
  }
  fit_coulomb_matrix_pvp(r.basis, r.aux, a.F, pa, r.nspin, 1, r.o.cut[0]);
  if (msg_master) {
    if (r.closed) vec_copy(a.F + p, a.F, static_cast<int>(p));
    store_write("Fa", 0, a.F, 8 * p);
    store_write("Fb", 0, a.F + p, 8 * p);
    st.escf = e1 + r.enn + EJ + exc;
    store_write_double("ESCF", st.escf);
    store_write_double("Energy", st.escf);
    int32_t count[2];
    store_read("NevalF", 0, count, 8);
    ++count[0];
    store_write("NevalF", 0, count, 8);
  }
  bcast_double(&st.escf);
}

// Master: work entries of the Newton steps, after the grid entries of the
// first iteration.
void create_newton_work(const Run& r) {
  if (!msg_master) return;
  const int64_t R = r.R, K = r.K, p = r.p, m = r.m;
  const int64_t sizes[] = {R, R, R, R * K, R * K, p, p, p, p, m, m, m, m};
  for (int k = 0; k < 13; ++k) store_alloc(kWork[k], 8 * std::max<int64_t>(sizes[k], 1));
}

// Canonical orbitals in the occupied and virtual blocks ("Ca", "ea", "Cb",
// "eb").
void canonical_orbitals(const Run& r, Arrays& a) {
  const int n = r.n;
  canonicalize(a.F, a.Ca, a.ea, n, r.o.na);
  if (!r.closed) canonicalize(a.F + r.p, a.Cb, a.eb, n, r.o.nb);
  if (!msg_master) return;
  if (r.closed) {
    vec_copy(a.Cb, a.Ca, static_cast<int>(r.n2));
    vec_copy(a.eb, a.ea, n);
  }
  store_write("Ca", 0, a.Ca, 8 * r.n2);
  store_write("ea", 0, a.ea, 8 * static_cast<int64_t>(n));
  store_write("Cb", 0, a.Cb, 8 * r.n2);
  store_write("eb", 0, a.eb, 8 * static_cast<int64_t>(n));
}

// Orbital-rotation gradient C_v^T F C_o of both spins ("scf.G") and its
// largest element (broadcast).
void orbital_gradient(const Run& r, Arrays& a, Iteration& st) {
  for (int s = 0; s < r.nspin; ++s) {
    double* C = s == 0 ? a.Ca : a.Cb;
    const SpinBlock& b = r.blk[s];
    gradient_block(msg_master ? a.F + s * r.p : nullptr, orbital(C, r.n, b.no), C, msg_master ? a.g + b.off : nullptr,
                   r.n, b.nv, b.no, 1.0, 0.0);
  }
  if (msg_master) {
    st.gmax = r.R > 0 ? vec_max_abs(a.g, r.ri) : 0.0;
    if (r.R > 0) store_write("scf.G", 0, a.g, 8 * r.R);
    store_write_double("scf_Gmax", st.gmax);
  }
  bcast_double(&st.gmax);
}

// The iteration's line of the table: energy, its change, gradient, time.
void report_iteration(Iteration& st) {
  const double tnow = timer_op("SCF Equations", 't');
  if (msg_master) {
    std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", st.it, st.escf, st.it == 0 ? 0.0 : st.escf - st.eprev, st.gmax,
                tnow);
    std::fflush(stdout);
  }
  st.eprev = st.escf;
}

// One SCF iteration at the current orbitals: densities, fitted Coulomb and
// exchange-correlation potentials, Fock matrices and energy, canonical
// orbitals and the orbital gradient.
void scf_iteration(const Run& r, Arrays& a, Iteration& st) {
  begin_iteration(st);
  const double e1 = densities(r, a);
  const double EJ = fitted_densities(r, a);
  exchange_correlation(st);
  fock_matrices(r, a, st, e1, EJ);
  if (st.it == 0) create_newton_work(r);
  canonical_orbitals(r, a);
  orbital_gradient(r, a, st);
  report_iteration(st);
}

// Master: level shifts that keep each spin's preconditioner denominators
// at least kShiftFloor above zero.
void level_shifts(const Run& r, const Arrays& a, double shift[2]) {
  if (!msg_master) return;
  for (int s = 0; s < r.nspin; ++s) {
    const double* e = s == 0 ? a.ea : a.eb;
    const SpinBlock& b = r.blk[s];
    if (b.no > 0 && b.nv > 0) shift[s] = std::max(0.0, kShiftFloor - (e[b.no] - e[b.no - 1]));
  }
}

// New trial vector X_k ("scf.Xk" row k, and w) from the preconditioned
// residual (the gradient for k = 0), orthogonal to the earlier ones and
// normalised; returns the norm before normalisation (broadcast).
double trial_vector(const Run& r, Arrays& a, int k, const double shift[2]) {
  const int64_t R = r.R;
  const int ri = r.ri;
  double nrm = 0.0;
  if (msg_master) {
    const double* res = k == 0 ? a.g : a.y;
    for (int s = 0; s < r.nspin; ++s) {
      const double* e = s == 0 ? a.ea : a.eb;
      const SpinBlock& b = r.blk[s];
      scf_denominator_divide(a.w + b.off, res + b.off, e, e + b.no, b.no, b.nv, shift[s]);
    }
    for (int j = 0; j < k; ++j) {
      store_read("scf.Xk", 8 * R * j, a.x, 8 * R);
      vec_axpy(a.w, a.x, ri, -vec_dot(a.x, a.w, ri));
    }
    nrm = std::sqrt(vec_dot(a.w, a.w, ri));
    if (nrm > 0.0) vec_scale(a.w, ri, 1.0 / nrm);
    if (R > 0) store_write("scf.Xk", 8 * R * k, a.w, 8 * R);
  }
  bcast_double(&nrm);
  return nrm;
}

// Perturbed densities D1 = C_v X C_o^T + C_o X^T C_v^T per spin of the
// trial vector w ("Da1", "Db1").
void perturbed_densities(const Run& r, Arrays& a) {
  const int n = r.n;
  const int64_t p = r.p;
  for (int s = 0; s < r.nspin; ++s) {
    double* C = s == 0 ? a.Ca : a.Cb;
    const int no = r.blk[s].no, nv = r.blk[s].nv;
    if (msg_master) vec_set(a.C1 + s * p, static_cast<int>(p), 0.0);
    if (no > 0 && nv > 0) {
      mat_mult(orbital(C, n, no), msg_master ? a.w + r.blk[s].off : nullptr, a.T, n, nv, no, 1, 1, 1, 1.0, 0.0);
      mat_mult(a.T, C, msg_master ? a.C1 + s * p : nullptr, n, no, n, 1, -1, 0, 1.0, 0.0);
      mat_mult(C, a.T, msg_master ? a.C1 + s * p : nullptr, n, no, n, 1, -1, 0, 1.0, 1.0);
    }
  }
  if (msg_master) {
    store_write("Da1", 0, a.C1, 8 * p);
    if (!r.closed) store_write("Db1", 0, a.C1 + p, 8 * p);
  }
}

// Response Fock matrices F1 ("Fa1", "Fb1") of the perturbed densities: fitted
// perturbed densities, the exchange-correlation kernel, and the Coulomb
// matrices of the total response potential coefficients.
void response_fock(const Run& r, Arrays& a) {
  const int m = r.m;
  const int64_t p = r.p;
  double* da1 = a.cv;
  double* db1 = a.cv + m;
  double* fa1 = a.cv + 2 * static_cast<int64_t>(m);
  double* fb1 = fa1 + m;
  if (r.o.d1small == 0)
    fit_density_projection(r.basis, r.aux, a.C1, da1, r.nspin, r.o.cut[1]);
  else
    fit_density_projection_pvp(r.basis, r.aux, a.C1, da1, r.nspin, 1, r.o.cut[1]);
  if (msg_master) {
    if (r.closed) vec_copy(db1, da1, m);
    metric_solve(r.L, da1, m, 2);
    store_write("da1", 0, da1, 8 * static_cast<int64_t>(m));
    store_write("db1", 0, db1, 8 * static_cast<int64_t>(m));
    store_write_int("ND1", 1);
  }
  // The kernel on the iteration's grid: a coarse-grid Hessian against the
  // fine-grid gradient gets soft modes wrong, and the Newton steps creep.
  grid_xc_response();
  if (msg_master) {
    store_read("fa1", 0, fa1, 8 * static_cast<int64_t>(m));
    if (r.closed)
      vec_copy(fb1, fa1, m);
    else
      store_read("fb1", 0, fb1, 8 * static_cast<int64_t>(m));
    metric_solve(r.L, fa1, m, 2);
    for (int s = 0; s < 2; ++s) {
      vec_axpy(fa1 + s * m, da1, m, 1.0);
      vec_axpy(fa1 + s * m, db1, m, 1.0);
    }
    store_write("fa1", 0, fa1, 8 * static_cast<int64_t>(m));
    store_write("fb1", 0, fb1, 8 * static_cast<int64_t>(m));
    vec_set(a.F1, static_cast<int>(2 * p), 0.0);
  }
  if (r.o.d1small == 0)
    fit_coulomb_matrix(r.basis, r.aux, a.F1, fa1, r.nspin, r.o.cut[1]);
  else
    fit_coulomb_matrix_pvp(r.basis, r.aux, a.F1, fa1, r.nspin, 1, r.o.cut[1]);
  if (msg_master) {
    store_write("Fa1", 0, a.F1, 8 * p);
    if (!r.closed) store_write("Fb1", 0, a.F1 + p, 8 * p);
    int32_t count[2];
    store_read("NevalF", 0, count, 8);
    ++count[1];
    store_write("NevalF", 0, count, 8);
  }
}

// A X_k = C_v^T F1 C_o + (e_a - e_i) X_k ("scf.AXk" row k), the new row of
// the subspace matrix and its eigen-decomposition; returns the lowest
// eigenvalue (broadcast).
double subspace_row(const Run& r, Arrays& a, int k) {
  const int64_t R = r.R;
  const int ri = r.ri, K = r.K;
  for (int s = 0; s < r.nspin; ++s) {
    double* C = s == 0 ? a.Ca : a.Cb;
    const SpinBlock& b = r.blk[s];
    gradient_block(msg_master ? a.F1 + s * r.p : nullptr, orbital(C, r.n, b.no), C,
                   msg_master ? a.x + b.off : nullptr, r.n, b.nv, b.no, 1.0, 0.0);
  }
  double hmin = 0.0;
  if (msg_master) {
    for (int s = 0; s < r.nspin; ++s) {
      const double* e = s == 0 ? a.ea : a.eb;
      const SpinBlock& b = r.blk[s];
      scf_denominator_fill(a.x + b.off, a.w + b.off, e, e + b.no, b.no, b.nv);
    }
    if (R > 0) store_write("scf.AXk", 8 * R * k, a.x, 8 * R);
    // New row of the subspace matrix; w still holds X_k, x holds A X_k.
    a.gs[k] = vec_dot(a.w, a.g, ri);
    for (int j = 0; j <= k; ++j) {
      if (j < k) store_read("scf.Xk", 8 * R * j, a.y, 8 * R);
      a.Hs[tri(k) + j] = vec_dot(j < k ? a.y : a.w, a.x, ri);
    }
    const int q = k + 1;
    double* Hc = a.Hs + tri(K);
    vec_copy(Hc, a.Hs, static_cast<int>(tri(q)));
    eig_jacobi(Hc, a.U, a.h, q, 0);
    hmin = a.h[0];
  }
  bcast_double(&hmin);
  return hmin;
}

// Ends the run on a subspace eigenvalue below kHminStop on the coarse grid.
[[noreturn]] void stop_on_hessian(double hmin) {
  if (msg_master) std::printf(" h = %6.2lf!\n", hmin);
  if (msg_master)
    std::printf("\n The orbital Hessian of the scalar-relativistic SCF has an eigenvalue below %.1f:"
                " the start orbitals are far from a minimum\n",
                kHminStop);
  stop_all();
}

// Trust-region step in the subspace of k + 1 trial vectors: the step
// X = sum x_j X_j ("scf.X") and residual Y = G + sum x_j A X_j + mu X
// ("scf.Y"), and the residual's largest element (broadcast).
void subspace_step(const Run& r, Arrays& a, Iteration& st, int k) {
  const int64_t R = r.R;
  const int ri = r.ri;
  double mu = 0.0;
  if (msg_master) {
    const int q = k + 1;
    for (int i = 0; i < q; ++i) {
      a.h[i] = std::fabs(a.h[i]);
      a.gt[i] = vec_dot(a.U + static_cast<int64_t>(i) * q, a.gs, q);
    }
    la_trust_region_step(a.xt, a.gt, a.h, &mu, nullptr, q, kStepRadius);
    vec_set(a.xs, q, 0.0);
    for (int i = 0; i < q; ++i) vec_axpy(a.xs, a.U + static_cast<int64_t>(i) * q, q, a.xt[i]);
    vec_set(a.x, ri, 0.0);
    vec_copy(a.y, a.g, ri);
    for (int j = 0; j < q; ++j) {
      store_read("scf.Xk", 8 * R * j, a.w, 8 * R);
      vec_axpy(a.x, a.w, ri, a.xs[j]);
      store_read("scf.AXk", 8 * R * j, a.w, 8 * R);
      vec_axpy(a.y, a.w, ri, a.xs[j]);
    }
    vec_axpy(a.y, a.x, ri, mu);
    if (R > 0) {
      store_write("scf.Y", 0, a.y, 8 * R);
      store_write("scf.X", 0, a.x, 8 * R);
    }
    st.rmax = R > 0 ? vec_max_abs(a.y, ri) : 0.0;
  }
  bcast_double(&st.rmax);
}

// The Newton step's line of the table: trial vectors, lowest subspace
// eigenvalue when not positive, residual, time.
void report_krylov(int k, double hmin, double rmax) {
  const double tk = timer_op("scf equations", 't');
  if (!msg_master) return;
  if (hmin <= 0.0)
    std::printf(" %3d                 hmin = %6.3lf   %13.8lf%9.1lf\n", k + 1, hmin, rmax, tk);
  else
    std::printf(" %3d                                 %13.8lf%9.1lf\n", k + 1, rmax, tk);
  std::fflush(stdout);
}

// Newton-Krylov step: trial vectors X_k from the preconditioned residuals,
// their Hessian products through the response Fock matrices, a
// trust-region step in the subspace. Returns whether a step was formed (it
// is then in "scf.X").
bool newton_krylov_step(const Run& r, Arrays& a, Iteration& st) {
  timer_op("scf equations", '0');
  timer_op("scf equations", '-');
  double thr = std::max(std::min(0.025, st.gmax * st.gmax), 0.5 * r.o.conv);
  double shift[2] = {0.0, 0.0};
  level_shifts(r, a, shift);
  bool stepped = false;
  if (msg_master && r.R > 0) {
    vec_set(a.x, r.ri, 0.0);
    store_write("scf.X", 0, a.x, 8 * r.R);
  }
  for (int k = 0; k < r.K; ++k) {
    if (trial_vector(r, a, k, shift) < 0.1 * thr) break;
    perturbed_densities(r, a);
    response_fock(r, a);
    const double hmin = subspace_row(r, a, k);
    // On the coarse grid so low an eigenvalue means orbitals far from a
    // minimum. The fine-grid kernel also reaches points where one fitted spin
    // density lies within the density floor while the other does not (the
    // fitted spin densities dip below zero in places): the kernel's curvature
    // there is exact, but it holds only over density changes of the floor's
    // size, far shorter than a step, and near convergence one or two such
    // points give the subspace eigenvalues of -10 and below. The step then
    // takes the eigenvalue's magnitude, as for every negative one.
    if (hmin < kHminStop && st.fine == 0) stop_on_hessian(hmin);
    subspace_step(r, a, st, k);
    stepped = true;
    report_krylov(k, hmin, st.rmax);
    if (hmin < 0.0) thr = 0.5 * st.gmax;
    if (st.rmax < thr) break;
  }
  timer_op("scf equations", '+');
  return stepped;
}

// Plane rotations of both spins' orbitals by the step in "scf.X".
void rotate_orbitals(const Run& r, Arrays& a) {
  timer_op("Plane Rotations", '-');
  if (msg_master && r.R > 0) store_read("scf.X", 0, a.x, 8 * r.R);
  for (int s = 0; s < r.nspin; ++s) {
    double* C = s == 0 ? a.Ca : a.Cb;
    const SpinBlock& b = r.blk[s];
    if (b.no > 0 && b.nv > 0)
      mat_apply_rotations_par(orbital(C, r.n, b.no), orbital(C, r.n, 0), msg_master ? a.x + b.off : nullptr, r.n, b.nv,
                              b.no);
  }
  if (msg_master) {
    if (r.closed) vec_copy(a.Cb, a.Ca, static_cast<int>(r.n2));
    store_write("Ca", 0, a.Ca, 8 * r.n2);
    store_write("Cb", 0, a.Cb, 8 * r.n2);
  }
  timer_op("Plane Rotations", '+');
}

// Master: coarse-to-fine grid switch, when the residual of the step (the
// gradient without one) is within 100 times the fine grid's accuracy or one
// iteration is left.
void switch_grid(const Run& r, Iteration& st, bool stepped) {
  if (!msg_master) return;
  if (st.fine != 0) {
    st.rebuild = 0;
  } else if (100.0 * r.o.accuracy[1] > (stepped ? st.rmax : st.gmax) || st.it + 2 == r.o.iterations[0]) {
    st.rebuild = r.adapt;
    st.fine = 1;
  } else {
    st.rebuild = 0;
  }
}

// Master: the convergence verdict and the total density "D"; the beta
// density's space is cleared for the energy-weighted density.
void report_convergence(const Run& r, Arrays& a, const Iteration& st) {
  if (!msg_master) return;
  report_grid_convergence(st.converged, "SCF", "orbital-rotation gradient", st.it + 1, st.gmax, r.o.conv,
                          st.fine != 0);
  vec_axpy(a.D, a.D + r.p, static_cast<int>(r.p), 1.0);
  store_write("D", 0, a.D, 8 * r.p);
  vec_set(a.D + r.p, static_cast<int>(r.p), 0.0);
}

// Energy-weighted density "W" = - sum over spins C_o (C_o^T F C_o) C_o^T.
void energy_weighted_density(const Run& r, Arrays& a) {
  const int n = r.n;
  const int64_t p = r.p;
  for (int s = 0; s < r.nspin; ++s) {
    double* C = s == 0 ? a.Ca : a.Cb;
    const int no = r.blk[s].no;
    if (no < 1) continue;
    double* Fs = msg_master ? a.F + s * p : nullptr;
    mat_mult(Fs, C, a.T, n, n, no, 0, 1, 1, 1.0, 0.0);
    mat_mult(C, a.T, a.C1, no, n, no, -1, 1, 0, 1.0, 0.0);
    mat_mult(C, a.C1, a.T, n, no, no, 1, 0, 1, 1.0, 0.0);
    mat_mult(a.T, C, msg_master ? a.D + p : nullptr, n, no, n, 1, -1, 0, r.closed ? -2.0 : -1.0, 1.0);
  }
  if (msg_master) store_write("W", 0, a.D + p, 8 * p);
}

// Kinetic-type and potential parts of the one-electron energy ("ET",
// "Ev") and the dipole moment of the relativistic density about the origin
// ("Dipole"); the master then frees the work entries of the Newton steps.
void closing_properties(const Run& r, const Arrays& a) {
  const int n = r.n;
  const int64_t p = r.p;
  double* M = master_alloc(3 * p);
  int1e_overlap_kinetic_c(r.basis, M, 1, r.o.cut[0]);
  if (msg_master) {
    const double et = mat_trace(a.D, M, n, 0, 0);
    store_write_double("ET", et);
    store_write_double("Ev", mat_trace(a.D, a.H0, n, 0, 0) - et);
  }
  int1e_overlap_kinetic_field(r.basis, M, 1, r.o.cut[0]);
  if (msg_master) {
    double dip[3];
    for (int c = 0; c < 3; ++c) {
      double nuc = 0.0;
      for (int at = 0; at < r.mol->N; ++at) nuc += r.mol->charge[at] * r.mol->xyz[3 * at + c];
      dip[c] = nuc - mat_trace(a.D, M + c * p, n, 0, 0);
    }
    if (!store_exists("Dipole")) store_alloc("Dipole", 24);
    store_write("Dipole", 0, dip, 24);
    for (int k = 12; k >= 0; --k) store_free(kWork[k]);
  }
}

// Releases the run's arena (everything from the molecule record on) and
// closes the timer sections.
void end_run(const Run& r) {
  mem_free(r.mol);
  timer_op("SCF Equations", '+');
  for (const char* s : {"Coulomb-type Integrals", "Grid Construction", "Numerical Integration", "Diagonalization",
                        "Matrix Multiply", "Plane Rotations", "SCF Equations"})
    timer_op(s, 'r');
}

}  // namespace

void scf_run_scalar_rel() {
  Run r;
  begin_run(r);
  read_options(r);
  create_result_entries();
  one_electron_matrices(r);
  coulomb_metric_factor(r);
  orthonormal_start_orbitals(r);
  if (msg_master) std::printf("\n it.       energy       energy change    gradient     time\n");

  Arrays a = run_arrays(r);
  Iteration st;
  st.fine = r.fine_start;
  st.rebuild = r.adapt;
  for (;; ++st.it) {
    scf_iteration(r, a, st);
    if (r.o.conv > st.gmax && st.fine != 0) {
      st.converged = true;
      break;
    }
    if (st.it + 1 >= r.o.iterations[0]) break;
    const bool stepped = newton_krylov_step(r, a, st);
    if (stepped) rotate_orbitals(r, a);
    switch_grid(r, st, stepped);
  }

  require_grid_electrons(st.fine != 0);
  report_convergence(r, a, st);
  energy_weighted_density(r, a);
  closing_properties(r, a);
  end_run(r);
}
