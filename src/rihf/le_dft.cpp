// le-DFT: Kohn-Sham SCF in which every product of two basis functions is
// replaced by its pair fit on the fitting functions of the two atoms. The
// fitted spin densities are c_s = C D_s, the Coulomb matrix J = C^T (V c)
// with c the total fitted density, the exchange-correlation matrices C^T f_s
// with f_s the potential integrals over the fitting functions of the fitted
// density. No exact exchange. Orbitals take quasi-Newton rotation steps and
// are diagonalised inside the occupied and virtual blocks in the first and
// the last pass.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dft/grid_fit.hpp"
#include "dft/grid_xc.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "rihf/dense/dense_steps.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/rihf.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/store_steps.hpp"

namespace {

constexpr const char* kLedftTimers[] = {"Coulomb-type Integrals", "Numerical Integration", "SCF Equations"};

}  // namespace

void ri_ledft_metric_product(const char* molecule, const char* basis, const char* out, const char* in) {
  void* mark = mem_alloc(0);
  const Molecule* mol = mol_record_read(1, molecule);
  const Basis* aux = bas_record_read(1, basis, mol);
  const int m = aux->nfunc;
  double* x = mem_alloc_n<double>(2 * static_cast<int64_t>(m) + 1);
  double* y = x + m;
  std::memset(y, 0, 8 * static_cast<size_t>(m));
  if (msg_master) store_read(in, 0, x, 8 * static_cast<int64_t>(m));
  // y += V x (x broadcast inside, y collected on the master).
  fit_metric_times_vectors(aux, x, y, 1);
  if (msg_master) store_write(out, 0, y, 8 * static_cast<int64_t>(m));
  mem_free(mark);
}

void ri_ledft_scf(const double* convergence, const char* S, const char* H, const char* IC, const char* Cmnn,
                  const char* molecule, const char* basis2, const char* grid, const char* grid_W, const char* Ca,
                  const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db, const char* Fa,
                  const char* Fb, const char* D, const char* W, const char* DJ, const char* FJ, const char* dJ,
                  const char* scfG, const char* scfX, const char* scfH, const char* da, const char* db,
                  const char* fa, const char* fb, const char* atomic_d, const Functional* functional, double enuc,
                  double* energy, int restricted, int na, int nb, int nbasis, int nfit, int grid_adapt,
                  int iterations) {
  const int n = nbasis, m = nfit;
  const int closed = restricted != 0 && na == nb ? 1 : 0;
  const int nspin = closed ? 1 : 2;
  const int64_t npack = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t nrot = restricted != 0
                           ? static_cast<int64_t>(n - na) * na + static_cast<int64_t>(na - nb) * nb
                           : static_cast<int64_t>(n - na) * na + static_cast<int64_t>(n - nb) * nb;
  const double conv = convergence[0];
  // At least two passes (one step and the closing pass), so that the
  // update history below always has room for the pairs of the run.
  const int itmax = iterations < 2 ? 2 : iterations;

  for (const char* t : kLedftTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');
  if (msg_master) {
    std::printf("\n le-DFT:\n it.       energy       energy change    g            x            time\n");
    std::fflush(stdout);
  }
  scf_orthogonalize(S, Ca, n);
  if (restricted == 0) scf_orthogonalize(S, Cb, n);
  const char* own[] = {DJ, FJ, dJ, scfG, scfX, scfH};
  const int64_t sizes[] = {2 * npack, 3 * npack, 3 * static_cast<int64_t>(m), 3 * nrot, nrot,
                           2 * static_cast<int64_t>(itmax) * nrot};
  if (msg_master)
    for (int k = 0; k < 6; ++k) store_alloc(own[k], 8 * (sizes[k] > 0 ? sizes[k] : 1));

  const char* Cbeta = restricted != 0 ? Ca : Cb;
  const double xscale = 0.0;  // no exact exchange
  double E = 0.0, E1 = 0.0, EJ = 0.0, EK = 0.0, eprev = 0.0, gmax = 0.0;
  int npair = 0;
  int32_t final_pass = 0;
  bool converged = false;
  double electrons[2] = {0.0, 0.0};  // the grid's count of the last pass and the density's (master)
  for (int it = 0;; ++it) {
    // Densities and their pair fits: da, db and c = da + db in dJ[0].
    scf_density_named(Da, nullptr, Ca, n, na);
    if (!closed) scf_density_named(Db, nullptr, Cbeta, n, nb);
    if (msg_master) {
      store_copy(DJ, Da, 0, 0, 8 * npack);
      if (!closed) store_copy(DJ, Db, 8 * npack, 0, 8 * npack);
    }
    ri_pairfit_density_vectors(IC, Cmnn, DJ, dJ, nspin);
    scf_split_spin_vectors(da, db, dJ, m, nspin);

    double exc[2] = {0.0, 0.0};  // exchange, correlation
    grid_xc_matrix_front(molecule, basis2, grid, grid_W, da, db, fa, fb, atomic_d, functional, &exc[0], &exc[1],
                         closed, it == 0 && grid_adapt != 0 ? 1 : 0, it == 0 ? 1 : 0, electrons);
    scf_join_vectors(fa, fb, dJ, m);
    ri_ledft_metric_product(molecule, basis2, dJ, dJ);  // timed "Coulomb-type Integrals" inside
    // J = C^T (V c) into FJ[0], the exchange-correlation matrices C^T f_s
    // into FJ[1], FJ[2].
    ri_pairfit_coulomb_matrices(IC, Cmnn, FJ, dJ, nspin + 1);
    if (msg_master) {
      store_copy(Fa, FJ, 0, 8 * npack, 8 * npack);
      if (!closed) store_copy(Fb, FJ, 0, 16 * npack, 8 * npack);
    }
    scf_energy_and_fock(H, nullptr, FJ, Fa, Fb, Fa, Fb, Da, Db, D, &enuc, &E1, &EJ, &EK, &E, &xscale, n, closed);
    if (msg_master) {
      energy[0] = E + exc[0] + exc[1];
      energy[1] = E1;
      energy[2] = EJ;
      energy[3] = exc[0] + EK;
      energy[4] = exc[1];
    }

    if (it == 0 || final_pass != 0) {
      if (restricted != 0 && !closed) {
        scf_diagonalize(Fa, Fb, Ca, ea, nullptr, n, nb, na - nb);
      } else {
        scf_diagonalize(Fa, Fa, Ca, ea, nullptr, n, na, n - na);
        if (restricted == 0) scf_diagonalize(Fb, Fb, Cb, eb, nullptr, n, nb, n - nb);
      }
      scf_denominators(scfH, ea, eb, n, na, nb, restricted, 0, 0.25);
      npair = 0;
    }
    scf_rotation_gradient(scfG, Fa, closed ? Fa : Fb, Ca, Cbeta, &gmax, n, na, nb, restricted);
    msg_op(&gmax, 1, MSG_DOUBLE, 0, 'b');
    double xmax = 0.25;
    scf_quasi_newton_step(scfX, scfG, scfH, &xmax, &npair, static_cast<int>(nrot), it > 0 ? 1 : 0);
    const double elapsed = timer_op("SCF Equations", 't');
    if (msg_master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, energy[0], it == 0 ? 0.0 : energy[0] - eprev,
                  gmax, xmax, elapsed);
      std::fflush(stdout);
      eprev = energy[0];
    }
    if (final_pass != 0) break;
    scf_apply_rotations(scfX, Ca, Cb, n, 0, na, nb, restricted);
    int32_t conv_now = 0;
    if (msg_master) {
      conv_now = gmax < conv ? 1 : 0;
      if (conv_now) std::printf(" converged!\n");
      final_pass = conv_now != 0 || it + 2 >= itmax ? 1 : 0;
    }
    msg_op(&conv_now, 1, MSG_INT, 0, 'b');
    msg_op(&final_pass, 1, MSG_INT, 0, 'b');
    if (conv_now) converged = true;
  }
  grid_require_electron_count(electrons[0], electrons[1], na + nb);
  // The closing pass repeats the converged orbitals: its gradient decides.
  if (!converged && gmax < conv) converged = true;
  ri_record_convergence(converged, gmax, conv, itmax, "largest orbital-rotation gradient");
  scf_energy_weighted_density_named(W, Fa, closed ? Fa : Fb, Ca, Cbeta, n, na, nb, restricted);
  if (msg_master)
    for (int k = 5; k >= 0; --k) store_free(own[k]);
  timer_op("SCF Equations", '+');
  for (const char* t : kLedftTimers) timer_op(t, 'r');
}
