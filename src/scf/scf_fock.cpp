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
    v[0] = store_read_int("closed");
    v[1] = store_read_int("fit");
    v[2] = store_read_int("fitxc");
    v[3] = store_read_int("N3fit");
    v[4] = store_read_int("grid_new");
    v[5] = store_read_int("scf_iter");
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

[[noreturn]] void fail_all(const char* text) {
  if (msg_master) std::printf("%s", text);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

}  // namespace

void scf_fock() {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  const FockVars fv = read_fock_vars();
  const int n = basis->nfunc;
  const int64_t nn = tri(n);
  const int nvec = fv.closed != 0 ? 1 : 2;
  const bool overlap_metric = fv.fit == 'S';

  // Densities (one for a closed shell), total D and E1 = tr(D H0).
  double* Dens = master_alloc(nvec * nn);
  if (msg_master) {
    store_read("Da", 0, Dens, 8 * nn);
    if (nvec == 2) store_read("Db", 0, Dens + nn, 8 * nn);
  }
  double* D = master_alloc(nn);
  double* H0 = master_read("H0", nn);
  double E1 = 0.0;
  if (msg_master) {
    vec_copy(D, Dens, static_cast<int>(nn));
    vec_axpy(D, Dens + (nvec - 1) * nn, static_cast<int>(nn), 1.0);
    E1 = mat_trace(D, H0, n, 0, 0);
  }
  if (fv.fit == 0)
    fail_all(
        "\n The density-functional SCF fits the density in an auxiliary basis: the control word fit must not be 0"
        " (fit=V, the default, fits in the Coulomb metric)\n");
  if (overlap_metric && fv.n3fit == 0)
    fail_all("\n The overlap-metric fit (fit=S) needs the stored three-centre overlaps: n3fit must not be 0\n");

  Basis* aux = bas_record_read(1, "Basis2", mol);
  const int m = aux->nfunc;
  double* b = master_alloc(2 * static_cast<int64_t>(m));    // Coulomb projections, alpha and beta
  double* bS = master_alloc(2 * static_cast<int64_t>(m));   // overlap projections
  double* d = master_alloc(3 * static_cast<int64_t>(m));    // d_alpha, d_beta, d
  double* q = master_alloc(2);                              // electron counts
  double* L = master_read("invA", tri(m));
  double* s = master_read("s", m);
  double* p = master_read("p", m);
  double sp = 0.0;
  if (msg_master) sp = vec_dot(s, p, m);

  if (overlap_metric) fit_overlap_projection(basis, aux, Dens, bS, q, nvec, fv.cut);
  fit_density_projection(basis, aux, Dens, b, nvec, fv.cut);
  double EJ = 0.0;
  if (msg_master) {
    if (nvec == 1) {
      vec_copy(b + m, b, m);
      vec_copy(bS + m, bS, m);
      q[1] = q[0];
    }
    // Both spins in one pass over the factor.
    la_cholesky_solve(L, d, overlap_metric ? bS : b, m, 2);
    if (overlap_metric)
      for (int k = 0; k < 2; ++k) {
        // Charge-constrained fit: s.d_k equals the electron count of D_k.
        double* dk = d + static_cast<int64_t>(k) * m;
        vec_axpy(dk, p, m, (q[k] - vec_dot(s, dk, m)) / sp);
      }
    double* dt = d + 2 * static_cast<int64_t>(m);
    vec_copy(dt, d, m);
    vec_axpy(dt, d + m, m, 1.0);
    vec_axpy(b, b + m, m, 1.0);  // b = b_alpha + b_beta from here on
    EJ = 0.5 * vec_dot(b, dt, m);
    store_write("da", 0, d, 8 * static_cast<int64_t>(m));
    store_write("db", 0, d + m, 8 * static_cast<int64_t>(m));
    store_write("d", 0, dt, 8 * static_cast<int64_t>(m));
  }

  // Overlap metric: the fit error r = b - V d makes EJ = d.b - d^T V d / 2.
  double* r = master_alloc(m);
  if (overlap_metric) {
    if (msg_master) vec_set(r, m, 0.0);
    fit_metric_times_vectors(aux, msg_master ? d + 2 * static_cast<int64_t>(m) : nullptr, r, 1);
    if (msg_master) {
      for (int k = 0; k < m; ++k) r[k] = b[k] - r[k];
      EJ += 0.5 * vec_dot(r, d + 2 * static_cast<int64_t>(m), m);
    }
  }

  // Grid: rebuilt on request, weights with every rebuild and in iteration 0.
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

  // Potential fit: c_sigma into "fa", "fb".
  double* c = master_alloc(2 * static_cast<int64_t>(m));
  double Ex = 0.0, Ec = 0.0;
  double u[2] = {0.0, 0.0};
  if (msg_master) {
    Ex = store_read_double("Ex");
    Ec = store_read_double("Ec");
    double* f = mem_alloc_n<double>(2 * static_cast<int64_t>(m));
    for (int k = 0; k < 2; ++k) {
      double* fk = f + static_cast<int64_t>(k) * m;
      store_read(k == 0 ? "fa" : "fb", 0, fk, 8 * static_cast<int64_t>(m));
      if (overlap_metric) vec_axpy(fk, r, m, 1.0);
    }
    la_cholesky_solve(L, c, f, m, 2);
    for (int k = 0; k < 2; ++k) {
      double* ck = c + static_cast<int64_t>(k) * m;
      if (overlap_metric) {
        u[k] = vec_dot(s, ck, m) / sp;
        vec_axpy(ck, p, m, -u[k]);
      } else {
        vec_axpy(ck, d + 2 * static_cast<int64_t>(m), m, 1.0);
      }
    }
    mem_free(f);
    store_write("fa", 0, c, 8 * static_cast<int64_t>(m));
    store_write("fb", 0, c + m, 8 * static_cast<int64_t>(m));
    if (overlap_metric) {
      store_write_double("ua", u[0]);
      store_write_double("ub", u[1]);
    }
  }

  // Fock matrices: H0 plus the fitted Coulomb-type terms.
  double* F = master_alloc(2 * nn);
  if (msg_master) {
    vec_copy(F, H0, static_cast<int>(nn));
    vec_copy(F + nn, H0, static_cast<int>(nn));
  }
  if (fv.fitxc != 0) {
    if (overlap_metric) {
      fit_coulomb_matrix(basis, aux, F, msg_master ? d + 2 * static_cast<int64_t>(m) : nullptr, 1, fv.cut);
      if (msg_master && nvec == 2) vec_copy(F + nn, F, static_cast<int>(nn));
      fit_overlap_matrix(basis, aux, F, c, u, nvec, fv.cut);
    } else {
      fit_coulomb_matrix(basis, aux, F, c, nvec, fv.cut);
    }
    master_write("Fa", F, nn);
    master_write("Fb", F + (nvec - 1) * nn, nn);
  } else {
    if (fv.fit == 'J') {
      fit_coulomb_matrix(basis, aux, F, msg_master ? d + 2 * static_cast<int64_t>(m) : nullptr, 1, fv.cut);
    } else {
      // The exact Coulomb matrix of the total density; its energy replaces
      // the fitted one, and the difference is the fitting error.
      int2e_coulomb_integrals_direct(basis, F, D, 1, fv.cut);
      if (msg_master) {
        const double exact = 0.5 * (mat_trace(D, F, n, 0, 0) - E1);
        std::printf(" r(J)  =%14.10lf\n", EJ - exact);
        EJ = exact;
      }
    }
    master_write("Fa", F, nn);
    master_write("Fb", F, nn);
    grid_integrate_xc_orbital();
    if (msg_master) {
      const double fitted = Ex + Ec;
      Ex = store_read_double("Ex");
      Ec = store_read_double("Ec");
      std::printf(" r(xc) =%14.10lf\n", fitted - (Ex + Ec));
    }
  }

  if (msg_master) {
    store_write_double("EJ", EJ);
    store_write_double("Ex", Ex);
    store_write_double("Ec", Ec);
    const double Enn = store_read_double("Enn");
    const double E = E1 + Enn + EJ + Ex + Ec;
    store_write_double("ESCF", E);
    store_write_double("Energy", E);
  }
  mem_free(mol);
}
