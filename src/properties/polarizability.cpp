// Dynamic polarisabilities of a closed-shell Kohn-Sham molecule: the
// first-order amplitudes (X, Y) of the three field directions solved
// together in one subspace at each photon energy, contracted with the
// dipole, magnetic-dipole and quadrupole property vectors.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/properties.hpp"
#include "properties/tddft.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"
#include "scf/store_steps.hpp"
#include "scf/subspace.hpp"

namespace {

constexpr int kSlots = 120;  // trial vectors of the subspace

// Master: r (nv x no at a + i nv) = a C_v^T M C_o with M under code (0
// packed symmetric, 2 packed antisymmetric); collective.
void vo_block(double* r, const double* M, const double* C, double* G, int code, int N, int no, double a) {
  mat_mult(M, C, G, N, N, no, code, 1, 1, 1.0, 0.0);
  mat_mult(msg_master ? C + int64_t{no} * N : nullptr, G, r, N - no, N, no, -1, 1, 1, a, 0.0);
}

// Both halves of vector k of name from one vo block of La doubles.
void write_both_halves(const char* name, int k, const double* v, int64_t La) {
  store_write(name, 8 * (2 * k) * La, v, 8 * La);
  store_write(name, 8 * (2 * k + 1) * La, v, 8 * La);
}

// t[i + 3 j] = 2 (X_i . p_j + sign Y_i . p'_j), master.
void pol_contract_tensor(const char* solutions, const char* properties, double* t, int64_t La, double sign, int m) {
  double* x = mem_alloc_n<double>(4 * La);
  double* p = x + 2 * La;
  for (int j = 0; j < m; ++j) {
    store_read(properties, 8 * j * 2 * La, p, 8 * 2 * La);
    for (int i = 0; i < 3; ++i) {
      store_read(solutions, 8 * i * 2 * La, x, 8 * 2 * La);
      t[i + 3 * j] = 2.0 * (vec_dot(x, p, static_cast<int>(La)) + sign * vec_dot(x + La, p + La, static_cast<int>(La)));
    }
  }
  mem_free(x);
}

void print_nine(const double* t) {
  std::printf(
      " axx=%14.8lf axy=%14.8lf axz=%14.8lf\n ayx=%14.8lf ayy=%14.8lf ayz=%14.8lf\n azx=%14.8lf azy=%14.8lf "
      "azz=%14.8lf\n",
      t[0], t[3], t[6], t[1], t[4], t[7], t[2], t[5], t[8]);
}

// What the steps share: the call's store names and settings, the sizes, the
// orbitals on the master and the work arrays of the solver.
struct PolRun {
  const char *molecule, *basis, *basis2, *grid, *Ca, *ea, *invA, *da, *db, *fa, *grid_W;
  const Functional* functional;
  double cut, threshold;
  int N, Na, nv, nfit;
  int64_t La, L2, NN;
  Molecule* mol = nullptr;
  Basis* orb = nullptr;
  double* C = nullptr;  // orbitals, N x N
  double* e = nullptr;  // orbital energies
  double* G = nullptr;  // N x Na work
  double* v = nullptr;  // one vo block
};

void pol_allocate(const PolRun& p) {
  if (!msg_master) return;
  const int64_t L2 = p.L2;
  store_alloc("pol.Yvo", 8 * 3 * L2);
  store_alloc("pol.Xvo", 8 * 3 * L2);
  store_alloc("pol.Hvo", 8 * 3 * L2);
  store_alloc("pol.Qvo", 8 * 6 * L2);
  store_alloc("pol.Avo", 8 * L2);
  store_alloc("pol.XK", 8 * kSlots * L2);
  store_alloc("pol.YK", 8 * kSlots * L2);
  store_alloc("pol.H", 8 * tri(kSlots));
  store_alloc("pol.XY", 8 * 3 * kSlots);
  store_alloc("pol.D1", 8 * 3 * p.NN);
  store_alloc("pol.F1", 8 * 3 * p.NN);
  for (const char* e : {"pol.da1", "pol.db1", "pol.fa1", "pol.fb1"}) store_alloc(e, 8 * 3 * int64_t{p.nfit});
}

// Dipole and second-moment property vectors (both halves alike).
void pol_electric_vectors(PolRun& p) {
  const int64_t NN = p.NN;
  double* M = master_alloc(6 * NN);
  int1e_dipole(p.orb, M, p.cut);
  for (int c = 0; c < 3; ++c) {
    vo_block(p.v, msg_master ? M + c * NN : nullptr, p.C, p.G, 0, p.N, p.Na, 1.0);
    if (msg_master) write_both_halves("pol.Yvo", c, p.v, p.La);
  }
  int1e_second_moments(p.orb, M, p.cut);
  const int slot[6] = {0, 2, 5, 1, 3, 4};  // xx yy zz xy xz yz -> xx xy yy xz yz zz
  for (int c = 0; c < 6; ++c) {
    vo_block(p.v, msg_master ? M + c * NN : nullptr, p.C, p.G, 0, p.N, p.Na, 1.0);
    if (msg_master) write_both_halves("pol.Qvo", slot[c], p.v, p.La);
  }
  if (msg_master) mem_free(M);
}

// First-order magnetic matrices with field-dependent orbitals, S1 and H1,
// and the magnetic property vectors h_c = C_v^T H1_c C_o - (C_v^T S1_c C_o) e_i.
void pol_magnetic_vectors(PolRun& p) {
  const int64_t NN = p.NN;
  const int N = p.N, Na = p.Na;
  Basis* aux = bas_record_read(1, p.basis2, p.mol);
  double* S1 = master_alloc(3 * NN);
  double* H1 = master_alloc(3 * NN);
  double* c = master_alloc(p.nfit);
  int1e_overlap_magnetic(p.orb, S1, p.cut);
  int1e_kinetic_magnetic(p.orb, H1, p.cut);
  int1e_nuclear_magnetic(p.mol, p.orb, H1, p.cut);
  if (msg_master) store_read(p.fa, 0, c, 8 * int64_t{p.nfit});
  fit_coulomb_matrix_magnetic(p.orb, aux, H1, c, 1, p.cut);
  if (msg_master) {
    store_write("pol.D1", 0, S1, 8 * 3 * NN);
    store_write("pol.F1", 0, H1, 8 * 3 * NN);
  }
  double* w = master_alloc(p.La);
  for (int q = 0; q < 3; ++q) {
    vo_block(p.v, msg_master ? H1 + q * NN : nullptr, p.C, p.G, 2, N, Na, 1.0);
    mat_mult(msg_master ? S1 + q * NN : nullptr, p.C, p.G, N, N, Na, 2, 1, 1, 1.0, 0.0);
    if (msg_master)
      for (int i = 0; i < Na; ++i) vec_scale(p.G + int64_t{i} * N, N, p.e[i]);
    mat_mult(msg_master ? p.C + int64_t{Na} * N : nullptr, p.G, w, p.nv, N, Na, -1, 1, 1, 1.0, 0.0);
    if (msg_master) {
      vec_axpy(p.v, w, static_cast<int>(p.La), -1.0);
      write_both_halves("pol.Hvo", q, p.v, p.La);
    }
  }
  if (msg_master) mem_free(S1);
  if (!msg_master) mem_free(aux);
}

// Work arrays of the linear products.
struct PolWork {
  double *z, *T, *F, *P, *b, *r;
};

// Products of the new trial vectors K .. K+nnew-1 into "pol.YK": the
// Coulomb and exchange-correlation response to their densities plus the
// orbital-energy differences shifted by +-omega.
void pol_linear_products(const PolRun& p, const PolWork& w, int K, int nnew, double omega) {
  const int64_t La = p.La, L2 = p.L2, NN = p.NN;
  for (int k = 0; k < nnew; ++k) {
    if (msg_master) {
      store_read("pol.XK", 8 * (K + k) * L2, w.b, 8 * L2);
      vec_copy(w.z, w.b, static_cast<int>(La));
      vec_axpy(w.z, w.b + La, static_cast<int>(La), 1.0);
    }
    td_ov_density(w.P, w.z, p.C, w.T, w.F, p.N, p.Na, 0.5);
    if (msg_master) store_write("pol.D1", 8 * k * NN, w.P, 8 * NN);
  }
  td_coulomb_xc_response(p.molecule, p.basis, p.basis2, p.grid, "pol.F1", "pol.F1", "pol.D1", "pol.D1", p.invA, p.da,
                         p.db, "pol.da1", "pol.db1", "pol.fa1", "pol.fb1", p.grid_W, p.functional, p.cut, 0, 1, nnew,
                         1);
  for (int k = 0; k < nnew; ++k) {
    if (msg_master) {
      store_read("pol.XK", 8 * (K + k) * L2, w.b, 8 * L2);
      store_read("pol.F1", 8 * k * NN, w.P, 8 * NN);
    }
    vo_block(w.r, w.P, p.C, p.G, 0, p.N, p.Na, 1.0);
    if (msg_master) {
      vec_copy(w.r + La, w.r, static_cast<int>(La));
      scf_denominator_add_product(w.r, w.b, p.e, p.e + p.Na, p.Na, p.nv, omega);
      scf_denominator_add_product(w.r + La, w.b + La, p.e, p.e + p.Na, p.Na, p.nv, -omega);
      store_write("pol.YK", 8 * (K + k) * L2, w.r, 8 * L2);
    }
  }
}

// The three first-order amplitudes at one photon energy, solved together;
// equations that do not converge end the run.
void pol_solve(PolRun& p, const PolWork& w, double omega) {
  int K = 0, nnew = 0;
  double xnorm[3], g[3];
  resp_subspace_solve_linear("pol.Xvo", "pol.Yvo", "pol.XK", "pol.YK", "pol.Avo", "pol.H", "pol.XY", xnorm, g,
                             &p.threshold, nullptr, &K, &nnew, 3, static_cast<int>(p.L2));
  if (msg_master && nnew == 0) {
    vec_set(w.b, static_cast<int>(p.L2), 0.0);
    for (int c = 0; c < 3; ++c) store_write("pol.Xvo", 8 * c * p.L2, w.b, 8 * p.L2);
  }
  bool limit = false;
  // A solve may append three vectors: stop before they would pass the slots.
  while (nnew > 0) {
    if (K + nnew + 3 > kSlots) {
      limit = true;
      break;
    }
    pol_linear_products(p, w, K, nnew, omega);
    resp_subspace_solve_linear("pol.Xvo", "pol.Yvo", "pol.XK", "pol.YK", "pol.Avo", "pol.H", "pol.XY", xnorm, g,
                               &p.threshold, nullptr, &K, &nnew, 3, static_cast<int>(p.L2));
    if (msg_master) {
      std::printf(" K=%2d: g=%12.10lf,%12.10lf,%12.10lf\n", K, g[0], g[1], g[2]);
      std::fflush(stdout);
    }
  }
  const double gmax = msg_master ? std::max({g[0], g[1], g[2]}) : 0.0;
  const int converged = !limit && !(gmax > p.threshold) ? 1 : 0;
  if (msg_master && converged == 0)
    std::printf(" polarizability equations not converged%s\n", limit ? ": the subspace is full" : ", no new trial direction");
  msg_require_converged(converged, "The polarizability equations", "largest residual norm", gmax, p.threshold,
                        "no polarizabilities");
}

// The tensors of photon energy iw as field derivatives, stored, and
// alpha = -d2E/dF2 printed with the magnetic-dipole and quadrupole tensors
// (master).
void pol_print_tensors(const PolRun& p, double* t, int iw) {
  const int64_t La = p.La;
  double alpha[9], Gm[9], A[18];
  pol_contract_tensor("pol.Xvo", "pol.Yvo", alpha, La, 1.0, 3);
  pol_contract_tensor("pol.Xvo", "pol.Hvo", Gm, La, -1.0, 3);
  pol_contract_tensor("pol.Xvo", "pol.Qvo", A, La, 1.0, 6);
  const double packed[6] = {alpha[0], alpha[1], alpha[4], alpha[2], alpha[5], alpha[8]};
  vec_copy(t, packed, 6);
  vec_copy(t + 6, Gm, 9);
  vec_copy(t + 15, A, 18);
  store_write("Polariz", 8 * 33 * int64_t{iw}, t, 8 * 33);
  for (double& x : alpha) x = -x;
  for (double& x : Gm) x = -x;
  for (double& x : A) x = -x;
  std::printf("\n Electric Dipole - Electric Dipole:\n");
  print_nine(alpha);
  double ap[6] = {alpha[0], alpha[1], alpha[4], alpha[2], alpha[5], alpha[8]}, V[9], ev[3];
  eig_jacobi(ap, V, ev, 3, 0);
  std::printf(" eigenvalues:\n     %14.8lf     %14.8lf     %14.8lf\n", ev[0], ev[1], ev[2]);
  std::printf("\n Electric Dipole - Magnetic Dipole:\n");
  print_nine(Gm);
  std::printf("\n Electric Dipole - Electric Quadrupole:\n");
  const char xyz[3] = {'x', 'y', 'z'};
  for (int i = 0; i < 3; ++i) {
    const double* q = A + i;
    std::printf(" a%cxx=%14.8lf\n a%cxy=%14.8lf a%cyy=%14.8lf\n a%cxz=%14.8lf a%cyz=%14.8lf a%czz=%14.8lf\n", xyz[i],
                q[0], xyz[i], q[3], xyz[i], q[6], xyz[i], q[9], xyz[i], q[12], xyz[i], q[15]);
  }
  std::fflush(stdout);
}

}  // namespace

void pol_dynamic(double cutij0, double convergence0, const char* molecule, const char* basis, const char* basis2,
                 const char* grid, const char* Ca, const char* ea, const char* invA, const char* da, const char* db,
                 const char* fa, const char* /*fb*/, const char* grid_W, const Functional* functional,
                 const double* wave, int nwave, int na, int nbasis, int nfit) {
  PolRun p{molecule, basis, basis2, grid, Ca, ea, invA, da, db, fa, grid_W, functional, cutij0, convergence0,
           nbasis, na, nbasis - na, nfit, int64_t{na} * (nbasis - na), 2 * int64_t{na} * (nbasis - na), tri(nbasis)};
  const int N = p.N, Na = p.Na;
  if (msg_master) {
    std::printf("\n Analytic Evaluation of Dynamic Polarizabilities\n");
    std::fflush(stdout);
  }
  timer_op("Dynamic Polarizabilities", '0');
  timer_op("Dynamic Polarizabilities", '-');
  pol_allocate(p);

  p.mol = mol_record_read(1, molecule);
  p.orb = bas_record_read(1, basis, p.mol);
  p.C = master_alloc(int64_t{N} * N);
  p.e = master_alloc(N);
  if (msg_master) {
    store_read(Ca, 0, p.C, 8 * int64_t{N} * N);
    store_read(ea, 0, p.e, 8 * int64_t{N});
  }
  p.G = master_alloc(int64_t{N} * std::max(Na, 1));
  p.v = master_alloc(p.La);
  pol_electric_vectors(p);
  pol_magnetic_vectors(p);

  // Preconditioner 1/(Delta + s) in both halves, s = max(0, 0.01 - min Delta).
  scf_denominators("pol.Avo", ea, ea, N, Na, Na, 0, 0, 0.01);

  const PolWork w{master_alloc(p.La), master_alloc(int64_t{N} * std::max(Na, 1)), master_alloc(int64_t{N} * N),
                  master_alloc(p.NN), master_alloc(p.L2), master_alloc(p.L2)};
  double* t = master_alloc(33);
  for (int iw = 0; iw < nwave; ++iw) {
    double omega = msg_master ? wave[iw] : 0.0;
    msg_op(&omega, 1, MSG_DOUBLE, 0, 'b');
    if (msg_master) std::printf("\n Polarizabilities for frequency=%10.8lf au:\n", omega);
    pol_solve(p, w, omega);
    if (msg_master) pol_print_tensors(p, t, iw);
  }
  mem_free(p.mol);
  if (msg_master)
    for (const char* name : {"pol.fb1", "pol.fa1", "pol.db1", "pol.da1", "pol.F1", "pol.D1", "pol.XY", "pol.H",
                             "pol.YK", "pol.XK", "pol.Avo", "pol.Qvo", "pol.Hvo", "pol.Xvo", "pol.Yvo"})
      store_free(name);
  timer_op("Dynamic Polarizabilities", '+');
  timer_op("Dynamic Polarizabilities", 'r');
}
