// Analytic nuclear gradient of the open-shell singlet energy E = 2 E_M - E_T
// from the arrays its SCF leaves (densities, fitted vectors and the
// energy-weighted density of both determinants, M first, then T). Terms of
// the total density, the same in both determinants, enter once.
#include <cstdint>

#include "dft/grid.hpp"
#include "dft/xc_gradient.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/scf.hpp"

void scf_gradient_osdft(double cutij0, const char* molecule, const char* ecp, const char* basis_name,
                        const char* basis2, const char* grid_name, const char* gradient, const char* W,
                        const char* Da, const char* Db, const char* da, const char* db, const char* fa,
                        const char* fb, const char* atomic_d, const Functional* functional) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  Grid* grid = grid_read(1, grid_name);
  const int N = mol->N, n = basis->nfunc, m = aux->nfunc;
  const int64_t p = static_cast<int64_t>(n) * (n + 1) / 2, M = m, n3 = 3 * static_cast<int64_t>(N);
  const bool master = msg_master != 0;

  // Densities Ma, Ta, Mb, Tb; coefficients and potentials in the same order.
  double* P = master ? mem_alloc_n<double>(4 * p) : nullptr;
  double* d = master ? mem_alloc_n<double>(4 * M) : nullptr;
  double* f = master ? mem_alloc_n<double>(4 * M) : nullptr;
  double* a = master ? mem_alloc_n<double>(M) : nullptr;
  double* G = master ? mem_alloc_n<double>(3 * n3) : nullptr;
  if (master) {
    store_read(Da, 0, P, 16 * p);
    store_read(Db, 0, P + 2 * p, 16 * p);
    store_read(da, 0, d, 16 * M);
    store_read(db, 0, d + 2 * M, 16 * M);
    store_read(fa, 0, f, 16 * M);
    store_read(fb, 0, f + 2 * M, 16 * M);
    store_read(atomic_d, 0, a, 8 * M);
  }
  // Nuclear repulsion, overlap (W), kinetic and nuclear attraction (D) and
  // core potentials: determinant-free, with the total density under "D".
  if (master) {
    double* D = mem_alloc_n<double>(p);
    vec_copy(D, P, static_cast<int>(p));
    vec_axpy(D, P + 2 * p, static_cast<int>(p), 1.0);
    store_write("D", 0, D, 8 * p);
    mem_free(D);
  }
  const double no_field[3] = {0.0, 0.0, 0.0};
  scf_gradient_one_electron_ecp(cutij0, molecule, basis_name, ecp, "D", W, gradient, no_field);
  if (master) store_read(gradient, 0, G, 8 * n3);

  // Fitted Coulomb-type terms: weights 2 (M) and -1 (T).
  timer_op("Coulomb-type Gradient", '0');
  if (master) {
    for (int s = 0; s < 2; ++s) {
      vec_scale(P + (2 * s) * p, static_cast<int>(p), 2.0);
      vec_scale(P + (2 * s + 1) * p, static_cast<int>(p), -1.0);
    }
  }
  fit_coulomb_gradient(basis, aux, G, P, f, 4, cutij0);
  if (master) {
    // Metric term: (w d_sigma)^T V' (0.5 d_total - f_sigma) per determinant.
    for (int k = 0; k < 2; ++k) {
      const double w = k == 0 ? 2.0 : -1.0;
      for (int s = 0; s < 2; ++s) {
        double* fk = f + (2 * s + k) * M;
        const double* dA = d + k * M;
        const double* dB = d + (2 + k) * M;
        for (int64_t q = 0; q < M; ++q) fk[q] = 0.5 * (dA[q] + dB[q]) - fk[q];
      }
      for (int s = 0; s < 2; ++s) vec_scale(d + (2 * s + k) * M, m, w);
    }
  }
  fit_metric_gradient(aux, d, f, G, 4);
  timer_op("Coulomb-type Gradient", 'r');

  // Exchange-correlation term of both determinants.
  timer_op("Ex. - Corr.  Gradient", '0');
  double* g = master ? G + n3 : nullptr;
  if (master) {
    store_read(da, 0, d, 16 * M);
    store_read(db, 0, d + 2 * M, 16 * M);
    vec_set(g, static_cast<int>(2 * n3), 0.0);
  }
  grid_xc_gradient_pass(mol, aux, grid, d, master ? d + 2 * M : nullptr, a, g, *functional, 2, 0);
  if (master) {
    for (int64_t q = 0; q < n3; ++q) G[q] += 2.0 * g[q] - g[n3 + q];
    store_write(gradient, 0, G, 8 * n3);
  }
  timer_op("Ex. - Corr.  Gradient", 'r');
  if (master) mem_free(P);
  mem_free(mol);
}
