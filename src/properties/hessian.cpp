// Analytic second derivatives of the density-functional SCF energy with
// respect to the nuclear coordinates and a uniform electric field: the
// explicit one-electron, nuclear, core-potential, fitted Coulomb and
// exchange-correlation terms, and the assembly of the response term with
// the dipole derivatives and the polarisability.
//
// The energy is that of the fitted density: E = tr(D h) + 1/2 b A^-1 b +
// Exc(c_a, c_b) with b_s = (mn|K) D_s, c_s = A^-1 b_s, the exchange-
// correlation energy evaluated with the fitted spin densities. In a field
// F the one-electron operator is h - F.r and the nuclei add F.Z R, so the
// field rows hold d(mu)/dx and the field block -alpha.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "dft/grid.hpp"
#include "dft/grid_deriv.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/ecp_record.hpp"
#include "moldata/molecule.hpp"
#include "properties/hessian_common.hpp"
#include "properties/properties.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"


namespace {

void fail(const char* text) {
  if (msg_master) {
    std::printf("%s\n", text);
    std::fflush(stdout);
  }
  msg_abort();
}

// d1[x] . R[y] + R[x] . d1[y] (scaled) into the packed nuclear block, for
// n vectors of M each.
void add_pair_products(double* H, const double* d1, const double* R, int n, int M, double scale) {
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      H[tri(p) + q] += scale * (vec_dot(d1 + int64_t{p} * M, R + int64_t{q} * M, M) +
                                vec_dot(R + int64_t{p} * M, d1 + int64_t{q} * M, M));
}

// t[f 3N + k] = d/dX_k tr(D G_f) for the scalar-relativistic dipole
// operator G = G11 + G22 (its field coupling), by central differences of
// the operator matrices over the positions (h = 1e-4 bohr; the matrices are
// smooth in the positions, the error is of order 1e-8). The basis follows
// the Molecule's positions; every process moves them alike. Collective.
void field_operator_derivative(Molecule* mol, const Basis* orb, const double* D, double* t, double cutoff) {
  const int n = 3 * mol->N;
  const int64_t NN = tri(orb->nfunc);
  const double h = 1e-4;
  double* G = master_alloc(3 * NN);
  for (int k = 0; k < n; ++k) {
    const double x0 = mol->xyz[k];
    for (int side = 0; side < 2; ++side) {
      mol->xyz[k] = x0 + (side == 0 ? h : -h);
      int1e_overlap_kinetic_field(orb, G, 1, cutoff);
      if (msg_master)
        for (int f = 0; f < 3; ++f) {
          const double v = mat_trace(D, G + f * NN, orb->nfunc, 0, 0) / (2 * h);
          t[f * n + k] = side == 0 ? v : t[f * n + k] - v;
        }
    }
    mol->xyz[k] = x0;
  }
  if (msg_master) mem_free(G);
}

}  // namespace

void resp_hessian_one_electron(const char* molecule, const char* basis, const char* ecp, const char* D,
                               const char* W, const char* hessian, int four, double cutoff) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis, mol);
  const int N = mol->N, n = 3 * N, np = n + 3;
  const int64_t NN = tri(orb->nfunc), nh = tri(np);
  timer_op("One-Electron 2nd Derivatives", '0');
  double* H = master_alloc(nh);
  double* P = mem_alloc_n<double>(std::max<int64_t>(NN, 1));
  double* t = master_alloc(9 * int64_t{N});
  if (msg_master) {
    vec_set(H, static_cast<int>(nh), 0.0);
    int2e_nuclear_repulsion(nullptr, H, mol->xyz, mol->charge, N);
    store_read(W, 0, P, 8 * NN);
  }
  if (four == 0)
    int1e_overlap_hessian(orb, P, H, cutoff);
  else
    int1e_st_deriv2(orb, P, H, 1, cutoff);
  if (msg_master) store_read(D, 0, P, 8 * NN);
  if (four == 0) {
    int1e_kinetic_hessian(orb, P, H, cutoff);
    int1e_nuclear_deriv2(mol, orb, P, H, cutoff);
    int1e_dipole_derivative(orb, P, t, cutoff);
  } else {
    int1e_st_deriv2_b(orb, P, H, 1, cutoff);
    int1e_nuclear_pvp_deriv2(mol, orb, P, H, 1, cutoff);
    field_operator_derivative(mol, orb, P, t, cutoff);
  }
  // Field rows: the nuclear and Hellmann-Feynman parts of the dipole
  // derivatives.
  if (msg_master)
    for (int f = 0; f < 3; ++f) {
      double* row = H + tri(n + f);
      for (int k = 0; k < n; ++k) row[k] = (k % 3 == f ? mol->charge[k / 3] : 0.0) - t[f * n + k];
      for (int g = 0; g <= f; ++g) row[n + g] = 0.0;
    }
  timer_op("One-Electron 2nd Derivatives", 'r');
  if (ecp != nullptr) {
    timer_op("ECP 2nd Derivatives", '0');
    EcpRecord* rec = mem_alloc_n<EcpRecord>(N);
    if (msg_master) store_read(ecp, 0, rec, static_cast<int64_t>(sizeof(EcpRecord)) * N);
    msg_op(rec, static_cast<int>(sizeof(EcpRecord) * N), MSG_BYTE, 0, 'b');
    la_msg_doubles(P, NN, 0, 'b');
    ecp_deriv2(rec, orb, P, H);
    ecp_local_deriv2(rec, orb, P, H);
    timer_op("ECP 2nd Derivatives", 'r');
  }
  if (msg_master) {
    store_alloc(hessian, 8 * nh);
    store_write(hessian, 0, H, 8 * nh);
  }
  mem_free(mol);
}

namespace {

// The values the steps of the two-electron second derivatives share
// (vectors and matrices: master only).
struct TwoElectron {
  Molecule* mol;
  Basis* orb;
  Basis* aux;
  Grid* grid;
  Functional f;
  int n, M, ns, closed, four;  // n = 3 N nuclear coordinates, M fitting functions, ns spins
  int64_t NN, nM;              // packed orbital pairs; n M
  double cutoff;
  double* H = nullptr;     // packed n x n Hessian
  double* v = nullptr;     // c_a, c_b, c, f_a, f_b, r0, two work vectors g
  double *ca = nullptr, *cb = nullptr, *c = nullptr, *fva = nullptr, *fvb = nullptr, *r0 = nullptr, *g = nullptr;
  double* P = nullptr;     // densities (total, or alpha and beta)
  double* L = nullptr;     // Cholesky factor of the metric
  double* R = nullptr;     // b'_s - A' c_s per coordinate, both spins
  double* d1 = nullptr;    // first-order fitted densities, both spins
  double* Rt = nullptr;    // R_a + R_b
  double *Kaa = nullptr, *Kbb = nullptr, *Kab = nullptr;  // kernel matrices over the fitting functions
  double* K = nullptr;     // kernel response of d1, both spins
  double* Pv = nullptr;    // explicit potential derivatives, both spins
};

// Master vectors: the Hessian so far, the fitted densities and potentials,
// the atomic start density, the metric factor and the densities.
void read_vectors(TwoElectron& t, const char* hessian, const char* Da, const char* Db, const char* invA,
                  const char* da, const char* db, const char* fa, const char* fb, const char* atomic_d) {
  const int M = t.M;
  const int64_t NN = t.NN;
  t.H = master_alloc(tri(t.n));
  t.v = master_alloc(8 * int64_t{M});
  double* v = t.v;
  if (v != nullptr) {
    t.ca = v, t.cb = v + M, t.c = v + 2 * M, t.fva = v + 3 * M, t.fvb = v + 4 * M, t.r0 = v + 5 * M;
    t.g = v + 6 * M;
  }
  t.P = master_alloc(2 * NN);
  t.L = master_alloc(tri(M));
  if (msg_master) {
    store_read(hessian, 0, t.H, 8 * tri(t.n));
    store_read(da, 0, t.ca, 8 * int64_t{M});
    store_read(db, 0, t.cb, 8 * int64_t{M});
    store_read(fa, 0, t.fva, 8 * int64_t{M});
    store_read(fb, 0, t.fvb, 8 * int64_t{M});
    store_read(atomic_d, 0, t.r0, 8 * int64_t{M});
    store_read(invA, 0, t.L, 8 * tri(M));
    if (t.closed) vec_copy(t.cb, t.ca, M), vec_copy(t.fvb, t.fva, M);
    vec_copy(t.c, t.ca, M);
    vec_axpy(t.c, t.cb, M, 1.0);
    store_read(Da, 0, t.P, 8 * NN);
    if (t.closed)
      vec_scale(t.P, static_cast<int>(NN), 2.0);
    else
      store_read(Db, 0, t.P + NN, 8 * NN);
  }
}

// Coulomb-type second derivatives: b'' f_s D_s and (c/2 - f_s) A'' c_s.
void coulomb_second(TwoElectron& t) {
  const int M = t.M;
  timer_op("Coulomb-type 2nd Derivatives", '0');
  if (t.four == 0)
    fit_coulomb_deriv2(t.orb, t.aux, t.H, t.P, t.fva, t.ns, t.cutoff);
  else
    fit_coulomb_deriv2_pvp(t.orb, t.aux, t.H, t.P, t.fva, t.ns, 1, t.cutoff);
  if (msg_master)
    for (int k = 0; k < M; ++k) {
      t.g[k] = 0.5 * t.c[k] - t.fva[k];
      t.g[M + k] = 0.5 * t.c[k] - t.fvb[k];
    }
  fit_metric_deriv2(t.aux, t.closed ? t.c : t.ca, t.g, t.H, t.ns);
  timer_op("Coulomb-type 2nd Derivatives", 'r');
}

// Exchange-correlation second derivatives at fixed coefficients.
void xc_second(TwoElectron& t) {
  timer_op("Ex. - Corr.  2nd Derivatives", '0');
  grid_xc_deriv2(t.mol, t.aux, t.grid, t.ca, t.cb, t.r0, t.H, t.f, 1, t.closed);
  timer_op("Ex. - Corr.  2nd Derivatives", 'r');
}

// Explicit first-order fitted densities d1_s = A^-1 (b'_s - A' c_s), and
// their Coulomb term in H.
void explicit_first_order(TwoElectron& t, const char* Da) {
  const int M = t.M, n = t.n;
  const int64_t nM = t.nM;
  timer_op("Coulomb-type 1st Derivatives", '0');
  t.R = master_alloc(2 * nM);
  t.d1 = master_alloc(2 * nM);
  t.Rt = master_alloc(nM);
  if (msg_master && t.closed) store_read(Da, 0, t.P, 8 * t.NN);
  if (t.four == 0)
    fit_coulomb_deriv1(t.orb, t.aux, t.R, t.P, t.ns, t.cutoff);
  else
    fit_coulomb_deriv1_pvp(t.orb, t.aux, t.R, t.P, t.ns, 1, t.cutoff);
  if (msg_master) {
    vec_copy(t.g, t.ca, M);
    vec_copy(t.g + M, t.cb, M);
    vec_scale(t.g, 2 * M, -1.0);
  }
  fit_metric_deriv1(t.aux, t.g, t.R, t.ns);
  if (msg_master) {
    if (t.closed) vec_copy(t.R + nM, t.R, static_cast<int>(nM));
    vec_copy(t.Rt, t.R, static_cast<int>(nM));
    vec_axpy(t.Rt, t.R + nM, static_cast<int>(nM), 1.0);
    la_cholesky_solve(t.L, t.d1, t.R, M, 2 * n);
    add_pair_products(t.H, t.d1, t.Rt, n, M, 0.5);
    add_pair_products(t.H, t.d1 + nM, t.Rt, n, M, 0.5);
  }
  timer_op("Coulomb-type 1st Derivatives", 'r');
}

// Kernel matrices over the fitting functions.
void kernel_matrices(TwoElectron& t) {
  const int M = t.M;
  timer_op("Ex. - Corr.  Response", '0');
  t.Kaa = master_alloc(tri(M));
  grid_xc_response_pass(t.mol, t.aux, t.grid, t.ca, t.cb, t.r0, t.Kaa, t.f, -1, t.closed);
  if (!t.closed) {
    t.Kbb = master_alloc(tri(M));
    t.Kab = master_alloc(int64_t{M} * M);
    grid_xc_response_pass(t.mol, t.aux, t.grid, t.ca, t.cb, t.r0, t.Kbb, t.f, 1, 0);
    grid_xc_response_pass(t.mol, t.aux, t.grid, t.ca, t.cb, t.r0, t.Kab, t.f, 0, 0);
  }
  timer_op("Ex. - Corr.  Response", 'r');
}

// Kernel response K_s of d1 and the explicit potential derivatives P_s
// (the metric term of c - f_s included); their term in H.
void kernel_response(TwoElectron& t) {
  const int M = t.M, n = t.n;
  const int64_t nM = t.nM;
  t.K = master_alloc(2 * nM);
  t.Pv = master_alloc(2 * nM);
  double* K = t.K;
  double* Pv = t.Pv;
  if (msg_master)
    for (int x = 0; x < n; ++x) {
      const int64_t o = int64_t{x} * M;
      mat_sym_vec(t.Kaa, t.d1 + o, K + o, M, 0, 0, 1.0, 0.0);
      if (t.closed) {
        vec_copy(K + nM + o, K + o, M);
      } else {
        mat_sym_vec(t.Kbb, t.d1 + nM + o, K + nM + o, M, 0, 0, 1.0, 0.0);
        mat_sym_vec(t.Kab, t.d1 + nM + o, K + o, M, M, 1, 1.0, 1.0);
        mat_sym_vec(t.Kab, t.d1 + o, K + nM + o, M, M, -1, 1.0, 1.0);
      }
    }
  timer_op("Ex. - Corr.  1st Derivatives", '0');
  grid_xc_deriv1(t.mol, t.aux, t.grid, t.ca, t.cb, t.r0, Pv, msg_master ? Pv + nM : nullptr, t.f, 1, t.closed);
  timer_op("Ex. - Corr.  1st Derivatives", 'r');
  if (msg_master) {
    if (t.closed) vec_copy(Pv + nM, Pv, static_cast<int>(nM));
    vec_axpy(Pv, K, static_cast<int>(2 * nM), 1.0);
    for (int k = 0; k < M; ++k) {
      t.g[k] = t.c[k] - t.fva[k];
      t.g[M + k] = t.c[k] - t.fvb[k];
    }
  }
  fit_metric_deriv1(t.aux, t.g, Pv, t.ns);
  if (msg_master) {
    if (t.closed) vec_copy(Pv + nM, Pv, static_cast<int>(nM));
    // K_s := P_s - K_s / 2; H += d1_s[x].K_s[y] + K_s[x].d1_s[y].
    for (int64_t i = 0; i < 2 * nM; ++i) K[i] = Pv[i] - 0.5 * K[i];
    add_pair_products(t.H, t.d1, K, n, M, 1.0);
    add_pair_products(t.H, t.d1 + nM, K + nM, n, M, 1.0);
  }
}

// Master: the first-order potential coefficient vectors A^-1 P_s + d1_a +
// d1_b, stored with d1, the kernel matrices and the Hessian.
void store_results(TwoElectron& t, const char* hessian, const char* faa, const char* fbb, const char* fab,
                   const char* da1, const char* db1, const char* fa1, const char* fb1) {
  if (!msg_master) return;
  const int M = t.M;
  const int64_t nM = t.nM;
  double* Pv = t.Pv;
  double* d1 = t.d1;
  la_cholesky_solve(t.L, Pv, Pv, M, 2 * t.n);
  vec_axpy(Pv, d1, static_cast<int>(nM), 1.0);
  vec_axpy(Pv, d1 + nM, static_cast<int>(nM), 1.0);
  vec_axpy(Pv + nM, d1, static_cast<int>(nM), 1.0);
  vec_axpy(Pv + nM, d1 + nM, static_cast<int>(nM), 1.0);
  store_write(da1, 0, d1, 8 * nM);
  store_write(db1, 0, d1 + nM, 8 * nM);
  store_write(fa1, 0, Pv, 8 * nM);
  store_write(fb1, 0, Pv + nM, 8 * nM);
  store_write(faa, 0, t.Kaa, 8 * tri(M));
  if (!t.closed) {
    store_write(fbb, 0, t.Kbb, 8 * tri(M));
    store_write(fab, 0, t.Kab, 8 * int64_t{M} * M);
  }
  store_write(hessian, 0, t.H, 8 * tri(t.n));
}

}  // namespace

void resp_second_derivatives_two_electron(const char* molecule, const char* basis, const char* basis2,
                                          const char* grid_name, const char* hessian, const char* Da,
                                          const char* Db, const char* invA, const char* da, const char* db,
                                          const char* fa, const char* fb, const char* atomic_d, const char* faa,
                                          const char* fbb, const char* fab, const char* da1, const char* db1,
                                          const char* fa1, const char* fb1, const Functional* functional,
                                          int four, int closed, double cutoff) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  Grid* grid = grid_read(1, grid_name);
  const int n = 3 * mol->N, M = aux->nfunc;
  TwoElectron t{mol, orb, aux, grid, *functional, n, M, closed ? 1 : 2, closed, four, tri(orb->nfunc),
                int64_t{n} * M, cutoff};
  read_vectors(t, hessian, Da, Db, invA, da, db, fa, fb, atomic_d);
  coulomb_second(t);
  xc_second(t);
  explicit_first_order(t, Da);
  kernel_matrices(t);
  kernel_response(t);
  store_results(t, hessian, faa, fbb, fab, da1, db1, fa1, fb1);
  mem_free(mol);
}

void resp_hessian_check_model(int closed) {
  int32_t mode[3] = {0, 0, 0};  // fit, fitxc, restrict
  if (msg_master) {
    mode[0] = store_exists("fit") ? store_read_int("fit") : 0;
    mode[1] = store_exists("fitxc") ? store_read_int("fitxc") : 0;
    mode[2] = store_exists("restrict") ? store_read_int("restrict") : 0;
  }
  msg_op(mode, 3, MSG_INT, 0, 'b');
  if (mode[2] != 0 && !closed) fail(" Analytic second derivatives need a closed shell or unrestricted orbitals");
  if (mode[0] == 0 || mode[0] == 'S' || mode[1] == 0)
    fail(" Analytic second derivatives need the Coulomb-metric fit with the exchange-correlation energy of the"
         " fitted density (fit not 0 or S, fitxc not 0); derivative=numeric in the control group forms the"
         " Hessian from differences of gradients");
}

void resp_hessian_analytic(const char* molecule, const char* basis, const char* basis2, const char* ecp,
                           const char* grid, const Functional* functional, const double* cutij, int four,
                           int closed, int natom, int /*na*/, int /*nb*/, int /*nbasis*/, int nfit) {
  resp_hessian_check_model(closed);
  if (msg_master) {
    std::printf(
        "\n -----------------------------------------\n ANALYTIC SECOND DERIVATIVES OF SCF ENERGY\n"
        " -----------------------------------------\n");
    std::fflush(stdout);
  }
  timer_op("ANALYTIC SECOND DERIVATIVES", '0');
  timer_op("ANALYTIC SECOND DERIVATIVES", '-');
  resp_hessian_one_electron(molecule, basis, ecp, "D", "W", "Hessian", four, cutij[0]);
  const int64_t np = 3 * int64_t{natom} + 3;
  if (msg_master) {
    for (const char* e : {"da1", "db1", "fa1", "fb1"}) store_alloc(e, 8 * np * nfit);
    store_alloc("faa", 8 * tri(nfit));
    if (!closed) {
      store_alloc("fbb", 8 * tri(nfit));
      store_alloc("fab", 8 * int64_t{nfit} * nfit);
    }
  }
  resp_second_derivatives_two_electron(molecule, basis, basis2, grid, "Hessian", "Da", "Db", "invA", "da", "db", "fa",
                                       "fb", "atomic_d", "faa", "fbb", "fab", "da1", "db1", "fa1", "fb1", functional,
                                       four, closed, cutij[0]);
  if (msg_master) store_write_int("use_d2Exc", 1);
}

void resp_hessian_assemble() {
  int32_t iv[6] = {0, 0, 0, 0, 0, 0};  // Natom, Nbasis, Na, Nb, restrict, closed
  if (msg_master) {
    iv[0] = store_read_int("Natom");
    iv[1] = store_read_int("Nbasis");
    iv[2] = store_read_int("Na");
    iv[3] = store_read_int("Nb");
    iv[4] = store_read_int("restrict");
    iv[5] = store_read_int("closed");
  }
  msg_op(iv, 6, MSG_INT, 0, 'b');
  const int n = 3 * iv[0], np = n + 3, nbf = iv[1], na = iv[2], nb = iv[3], closed = iv[5];
  if (iv[4] != 0 && closed == 0) fail(" Analytic second derivatives need a closed shell or unrestricted orbitals");
  timer_op("Dot Products", '0');
  timer_op("Dot Products", '-');
  if (msg_master) {
    const int64_t nvo = int64_t{na} * (nbf - na) + (closed ? 0 : int64_t{nb} * (nbf - nb));
    const int64_t nh = tri(np);
    const int rows = closed ? 48 : 24;
    double* H = mem_alloc_n<double>(nh);
    double* Yb = mem_alloc_n<double>((rows + 1) * std::max<int64_t>(nvo, 1));
    double* x = Yb + rows * std::max<int64_t>(nvo, 1);
    store_read("Hessian", 0, H, 8 * nh);
    const double f = closed ? 2.0 : 1.0;
    for (int p0 = 0; p0 < np; p0 += rows) {
      const int nr = std::min(rows, np - p0);
      store_read("Y", 8 * p0 * nvo, Yb, 8 * nr * nvo);
      for (int q = 0; q < np; ++q) {
        store_read("X", 8 * q * nvo, x, 8 * nvo);
        for (int j = 0; j < nr; ++j) {
          const int p = p0 + j;
          double d = f * vec_dot(Yb + j * nvo, x, static_cast<int>(nvo));
          if (p == q) d *= 2.0;
          H[tri(std::max(p, q)) + std::min(p, q)] += d;
        }
      }
    }
    mem_free(Yb);
    // The chain's work entries go, newest first, so that a later SCF of the
    // run (which has first-order entries of these names) starts afresh.
    for (const char* e : {"X", "Y", "fab", "fbb", "faa", "fb1", "fa1", "db1", "da1"})
      if (store_exists(e)) store_free(e);
    store_write_int("use_d2Exc", 0);
    store_write("Hessian", 0, H, 8 * nh);
    // Dipole derivatives: the field rows against the nuclear columns.
    double* dx = mem_alloc_n<double>(3 * std::max(n, 1));
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c) dx[3 * k + c] = H[tri(n + c) + k];
    store_write("DipoleX", 0, dx, 8 * 3 * int64_t{n});
    const double a[6] = {H[tri(n) + n],         H[tri(n + 1) + n],     H[tri(n + 1) + n + 1],
                         H[tri(n + 2) + n],     H[tri(n + 2) + n + 1], H[tri(n + 2) + n + 2]};
    store_write("Polariz", 0, a, 48);
    mem_free(H);
  }
  timer_op("Dot Products", '+');
  timer_op("Dot Products", 'r');
  timer_op("ANALYTIC SECOND DERIVATIVES", '+');
  timer_op("ANALYTIC SECOND DERIVATIVES", 'r');
}
