// The Kohn-Sham matrix of the main SCF: fitted density, grid integration of
// the exchange-correlation energy and potential, Fock matrices and energy.
#include <cstdint>
#include <cstdio>

#include "dft/grid_build.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/twoel/coulomb.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "scf/scf_common.hpp"
#include "scf/scf_steps.hpp"

using namespace scf_detail;

namespace {

// Run variables of one build (master reads, all receive).
struct FockVars {
  int32_t closed, fit, fitxc, n3fit, grid_new, iter;
  double cut;
};

FockVars read_fock_vars() {
  int32_t v[6] = {};
  double cut = 0.0;
  if (msg_master) {
    store_read_ints(v, {"closed", "fit", "fitxc", "N3fit", "grid_new", "scf_iter"});
    cut = store_read_double("cutij");
    int32_t count[2];
    store_read("NevalF", 0, count, 8);
    ++count[0];
    store_write("NevalF", 0, count, 8);
  }
  bcast_int(v, 6);
  bcast_double(&cut);
  return {v[0], v[1], v[2], v[3], v[4], v[5], cut};
}

// The arrays and values the steps of one build share (arrays: master only).
struct FockBuild {
  FockVars fv;
  Basis* basis = nullptr;
  Basis* aux = nullptr;
  int n = 0;          // basis functions
  int64_t nn = 0;     // packed n x n
  int nvec = 0;       // density matrices: 1 closed shell, 2 otherwise
  bool overlap_metric = false;
  int m = 0;          // fitting functions
  double* Dens = nullptr;  // Da, Db
  double* D = nullptr;     // Da + Db
  double* H0 = nullptr;
  double E1 = 0.0;         // tr(D H0)
  double* b = nullptr;     // Coulomb projections, alpha and beta; then b_alpha + b_beta
  double* bS = nullptr;    // overlap projections
  double* d = nullptr;     // d_alpha, d_beta, d
  double* q = nullptr;     // electron counts
  double* L = nullptr;     // Cholesky factor of the metric
  double* s = nullptr;
  double* p = nullptr;
  double sp = 0.0;         // s.p
  double* r = nullptr;     // overlap metric: fit error b - V d
  double* c = nullptr;     // potential coefficients c_alpha, c_beta
  double u[2] = {0.0, 0.0};  // overlap metric: charge multipliers of c
  double EJ = 0.0, Ex = 0.0, Ec = 0.0;
  double* F = nullptr;     // Fa, Fb

  // The total fitted density d (master; null elsewhere).
  double* d_total() const { return msg_master ? d + 2 * static_cast<int64_t>(m) : nullptr; }
};

// Densities (one for a closed shell), total D and E1 = tr(D H0).
void read_densities(FockBuild& k) {
  const int64_t nn = k.nn;
  k.Dens = master_alloc(k.nvec * nn);
  if (msg_master) {
    store_read("Da", 0, k.Dens, 8 * nn);
    if (k.nvec == 2) store_read("Db", 0, k.Dens + nn, 8 * nn);
  }
  k.D = master_alloc(nn);
  k.H0 = master_read("H0", nn);
  if (msg_master) {
    vec_copy(k.D, k.Dens, static_cast<int>(nn));
    vec_axpy(k.D, k.Dens + (k.nvec - 1) * nn, static_cast<int>(nn), 1.0);
    k.E1 = mat_trace(k.D, k.H0, k.n, 0, 0);
  }
}

void check_fit_options(const FockVars& fv, bool overlap_metric) {
  if (fv.fit == 0)
    fail_all(
        "\n The density-functional SCF fits the density in an auxiliary basis: the control word fit must not be 0"
        " (fit=V fits in the Coulomb metric; it is the default, except for theory DFCIS, which needs fit=V in the"
        " control group)\n");
  if (overlap_metric && fv.n3fit == 0)
    fail_all("\n The overlap-metric fit (fit=S) needs the stored three-centre overlaps: n3fit must not be 0\n");
}

// The auxiliary basis, the fit's work vectors and its metric factor.
void read_fit_arrays(FockBuild& k, Molecule* mol) {
  k.aux = bas_record_read(1, "Basis2", mol);
  const int m = k.m = k.aux->nfunc;
  k.b = master_alloc(2 * static_cast<int64_t>(m));
  k.bS = master_alloc(2 * static_cast<int64_t>(m));
  k.d = master_alloc(3 * static_cast<int64_t>(m));
  k.q = master_alloc(2);
  k.L = master_read("invA", tri(m));
  k.s = master_read("s", m);
  k.p = master_read("p", m);
  if (msg_master) k.sp = vec_dot(k.s, k.p, m);
}

// Fitted densities d_alpha, d_beta, d into "da", "db", "d"; EJ = b.d / 2.
void fit_density(FockBuild& k) {
  const int m = k.m;
  if (k.overlap_metric) fit_overlap_projection(k.basis, k.aux, k.Dens, k.bS, k.q, k.nvec, k.fv.cut);
  fit_density_projection(k.basis, k.aux, k.Dens, k.b, k.nvec, k.fv.cut);
  if (!msg_master) return;
  double* b = k.b;
  double* d = k.d;
  if (k.nvec == 1) {
    vec_copy(b + m, b, m);
    vec_copy(k.bS + m, k.bS, m);
    k.q[1] = k.q[0];
  }
  // Both spins in one pass over the factor.
  la_cholesky_solve(k.L, d, k.overlap_metric ? k.bS : b, m, 2);
  if (k.overlap_metric)
    for (int s = 0; s < 2; ++s) {
      // Charge-constrained fit: s.d_k equals the electron count of D_k.
      double* dk = d + static_cast<int64_t>(s) * m;
      vec_axpy(dk, k.p, m, (k.q[s] - vec_dot(k.s, dk, m)) / k.sp);
    }
  double* dt = d + 2 * static_cast<int64_t>(m);
  vec_copy(dt, d, m);
  vec_axpy(dt, d + m, m, 1.0);
  vec_axpy(b, b + m, m, 1.0);  // b = b_alpha + b_beta from here on
  k.EJ = 0.5 * vec_dot(b, dt, m);
  store_write("da", 0, d, 8 * static_cast<int64_t>(m));
  store_write("db", 0, d + m, 8 * static_cast<int64_t>(m));
  store_write("d", 0, dt, 8 * static_cast<int64_t>(m));
}

// Overlap metric: the fit error r = b - V d makes EJ = d.b - d^T V d / 2.
void overlap_fit_error(FockBuild& k) {
  const int m = k.m;
  k.r = master_alloc(m);
  if (!k.overlap_metric) return;
  if (msg_master) vec_set(k.r, m, 0.0);
  fit_metric_times_vectors(k.aux, k.d_total(), k.r, 1);
  if (msg_master) {
    for (int i = 0; i < m; ++i) k.r[i] = k.b[i] - k.r[i];
    k.EJ += 0.5 * vec_dot(k.r, k.d_total(), m);
  }
}

// Grid: rebuilt on request, weights with every rebuild and in iteration 0;
// then the exchange-correlation energy and potential projections.
void integrate_xc(const FockVars& fv) {
  if (fv.grid_new != 0) grid_build_adaptive();
  // With fitxc 0 the orbital-model weights overwrite both stored arrays, so
  // the fitted-model ones are not made first.
  if (fv.iter == 0 || fv.grid_new != 0) {
    if (fv.fitxc == 0)
      grid_weights_orbital();
    else
      grid_weights();
  }
  grid_integrate_xc();
}

// Potential fit: c_sigma into "fa", "fb".
void fit_potential(FockBuild& k) {
  const int m = k.m;
  k.c = master_alloc(2 * static_cast<int64_t>(m));
  if (!msg_master) return;
  k.Ex = store_read_double("Ex");
  k.Ec = store_read_double("Ec");
  double* f = mem_alloc_n<double>(2 * static_cast<int64_t>(m));
  for (int s = 0; s < 2; ++s) {
    double* fk = f + static_cast<int64_t>(s) * m;
    store_read(s == 0 ? "fa" : "fb", 0, fk, 8 * static_cast<int64_t>(m));
    if (k.overlap_metric) vec_axpy(fk, k.r, m, 1.0);
  }
  la_cholesky_solve(k.L, k.c, f, m, 2);
  for (int s = 0; s < 2; ++s) {
    double* ck = k.c + static_cast<int64_t>(s) * m;
    if (k.overlap_metric) {
      k.u[s] = vec_dot(k.s, ck, m) / k.sp;
      vec_axpy(ck, k.p, m, -k.u[s]);
    } else {
      vec_axpy(ck, k.d + 2 * static_cast<int64_t>(m), m, 1.0);
    }
  }
  mem_free(f);
  store_write("fa", 0, k.c, 8 * static_cast<int64_t>(m));
  store_write("fb", 0, k.c + m, 8 * static_cast<int64_t>(m));
  if (k.overlap_metric) {
    store_write_double("ua", k.u[0]);
    store_write_double("ub", k.u[1]);
  }
}

// fitxc 1: Fa, Fb = H0 plus the fitted Coulomb and potential terms.
void fitted_fock(FockBuild& k) {
  const int64_t nn = k.nn;
  if (k.overlap_metric) {
    fit_coulomb_matrix(k.basis, k.aux, k.F, k.d_total(), 1, k.fv.cut);
    if (msg_master && k.nvec == 2) vec_copy(k.F + nn, k.F, static_cast<int>(nn));
    fit_overlap_matrix(k.basis, k.aux, k.F, k.c, k.u, k.nvec, k.fv.cut);
  } else {
    fit_coulomb_matrix(k.basis, k.aux, k.F, k.c, k.nvec, k.fv.cut);
  }
  master_write("Fa", k.F, nn);
  master_write("Fb", k.F + (k.nvec - 1) * nn, nn);
}

// fitxc 0: Fa = Fb = H0 + J (fitted, or exact with its energy), then the
// exchange-correlation of the orbital density added on the grid; the
// differences to the fitted energies are printed.
void orbital_xc_fock(FockBuild& k) {
  if (k.fv.fit == 'J') {
    fit_coulomb_matrix(k.basis, k.aux, k.F, k.d_total(), 1, k.fv.cut);
  } else {
    // The exact Coulomb matrix of the total density; its energy replaces
    // the fitted one, and the difference is the fitting error.
    int2e_coulomb_integrals_direct(k.basis, k.F, k.D, 1, k.fv.cut);
    if (msg_master) {
      const double exact = 0.5 * (mat_trace(k.D, k.F, k.n, 0, 0) - k.E1);
      std::printf(" r(J)  =%14.10lf\n", k.EJ - exact);
      k.EJ = exact;
    }
  }
  master_write("Fa", k.F, k.nn);
  master_write("Fb", k.F, k.nn);
  grid_integrate_xc_orbital();
  if (msg_master) {
    const double fitted = k.Ex + k.Ec;
    k.Ex = store_read_double("Ex");
    k.Ec = store_read_double("Ec");
    std::printf(" r(xc) =%14.10lf\n", fitted - (k.Ex + k.Ec));
  }
}

// Fock matrices: H0 plus the fitted Coulomb-type terms.
void fock_matrices(FockBuild& k) {
  k.F = master_alloc(2 * k.nn);
  if (msg_master) {
    vec_copy(k.F, k.H0, static_cast<int>(k.nn));
    vec_copy(k.F + k.nn, k.H0, static_cast<int>(k.nn));
  }
  if (k.fv.fitxc != 0)
    fitted_fock(k);
  else
    orbital_xc_fock(k);
}

void store_energy(const FockBuild& k) {
  if (!msg_master) return;
  store_write_double("EJ", k.EJ);
  store_write_double("Ex", k.Ex);
  store_write_double("Ec", k.Ec);
  const double Enn = store_read_double("Enn");
  const double E = k.E1 + Enn + k.EJ + k.Ex + k.Ec;
  store_write_double("ESCF", E);
  store_write_double("Energy", E);
}

}  // namespace

void scf_fock() {
  Molecule* mol = mol_record_read(1, "Molecule");
  FockBuild k;
  k.basis = bas_record_read(1, "Basis", mol);
  k.fv = read_fock_vars();
  k.n = k.basis->nfunc;
  k.nn = tri(k.n);
  k.nvec = k.fv.closed != 0 ? 1 : 2;
  k.overlap_metric = k.fv.fit == 'S';
  read_densities(k);
  check_fit_options(k.fv, k.overlap_metric);
  read_fit_arrays(k, mol);
  fit_density(k);
  overlap_fit_error(k);
  integrate_xc(k.fv);
  fit_potential(k);
  fock_matrices(k);
  store_energy(k);
  mem_free(mol);
}
