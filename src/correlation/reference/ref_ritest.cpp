// Task RITEST: exact (pq|pq) against its density-fitted value for every pair
// of basis functions.
#include <cstdint>
#include <cstdio>

#include "correlation/reference/ref_incore.hpp"
#include "correlation/reference/reference.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/twoel/incore.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Measures the density-fitting error of the diagonal two-electron integrals, pair by pair. The
// guard prints advice and aborts when Nfit is not positive, so the task calls it before it loads
// the molecule and both basis sets. The exact integrals, the three-index integrals and the fitting
// metric then go into one block. The metric is factorised once, and that factor serves the solve
// for each pair.
void ref_require_fitting_basis(const char* task) {
  if (store_read_int("Nfit") > 0) return;
  char theory[64] = {};
  store_read("theory", 0, theory, sizeof theory);
  theory[63] = '\0';
  std::printf("\n Task %s needs a fitting basis, and theory %s with this control group reads none: give fit=v in "
              "the control group (or a fitted theory such as RIHF or DFT) with a library that holds fitting sets\n",
              task, theory);
  std::fflush(stdout);
  msg_abort();
}

void ref_ritest_task() {
  if (msg_nproc > 1) {
    if (msg_master) std::printf("\n Task RITEST runs on one process only\n");
    msg_abort();
  }
  ref_require_fitting_basis("RITEST");
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* fit = bas_record_read(1, "Basis2", mol);
  const int N = basis->nfunc, Naux = fit->nfunc;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t Paux = static_cast<int64_t>(Naux) * (Naux + 1) / 2;
  // Holds the packed exact integrals, P rows of Naux three-index integrals, the packed metric and
  // two vectors of length Naux: N = 2 and Naux = 3 give P = 3 and 6 + 9 + 6 + 6 = 27 doubles.
  double* I = mem_alloc_n<double>(P * (P + 1) / 2 + P * Naux + Paux + 2 * static_cast<int64_t>(Naux));
  double* B = I + P * (P + 1) / 2;
  double* V = B + P * Naux;
  double* x = V + Paux;
  double* y = x + Naux;
  int2e_incore_all(basis, I, 1e-16);
  fit_3c_incore_all(basis, fit, B, 1e-16);
  fit_metric_matrix(fit, V);
  la_cholesky(V, Naux);  // V = L D L^T
  for (int K = 0; K < Naux; ++K) {
    const double d = V[static_cast<int64_t>(K) * (K + 1) / 2 + K];
    // The pivots lie on the packed diagonal; the negated test also stops on a NaN.
    if (!(d > 0.0)) {
      std::printf("\n Error: the fitting metric is not positive definite (pivot %d of its factorisation: %.3e)\n",
                  K + 1, d);
      msg_abort();
    }
  }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t pq = static_cast<int64_t>(i) * (i + 1) / 2 + j;
      for (int K = 0; K < Naux; ++K) x[K] = B[pq * Naux + K];
      // With V y = x solved, the dot product of x and y is x^T V^-1 x, the fitted (pq|pq).
      la_cholesky_solve(V, y, x, Naux, 1);
      double fitted = 0.0;
      for (int K = 0; K < Naux; ++K) fitted += x[K] * y[K];
      const double exact = I[pq * (pq + 1) / 2 + pq];
      std::printf(" %2d %2d %12.8lf %12.8lf\n", j, i, exact, exact - fitted);
    }
  mem_free(mol);
}
