// Analytic nuclear gradient of the density-functional SCF energy (four 0):
// the one-electron and core-potential terms, the fitted or four-centre
// Coulomb-type terms and the exchange-correlation term on the grid, from
// what the SCF left in the store.
#include <algorithm>
#include <cstdint>

#include "dft/xc_gradient.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/coulomb.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"

namespace {

// Character codes compared with the stored integer fit; 'S' is tested when fitxc is set, 'J' when
// it is zero.
constexpr int kFitJ = 'J';
constexpr int kFitS = 'S';

}  // namespace

void scf_gradient() {
  // Stored inputs, read by the master and broadcast.
  int32_t iv[5] = {0, 0, 0, 0, 0};  // Necp, closed, fit, fitxc, grid
  double dv[4] = {0, 0, 0, 0};      // cutij, field
  if (msg_master) {
    scf_detail::store_read_ints(iv, {"Necp", "closed", "fit", "fitxc", "grid"});
    dv[0] = store_read_double("cutij");
    store_read("field", 0, dv + 1, 24);
  }
  // Every process needs these values, since the branches on fit, fitxc and closed below are taken
  // by all of them, not by the master alone.
  msg_op(iv, 5, MSG_INT, 0, 'b');
  msg_op(dv, 4, MSG_DOUBLE, 0, 'b');
  const int necp = iv[0], closed = iv[1], fit = iv[2], fitxc = iv[3];
  const double cut = dv[0];

  // Nuclear repulsion, one-electron, field and core-potential terms.
  scf_gradient_one_electron_ecp(cut, "Molecule", "Basis", necp != 0 ? "ECP" : nullptr, "D", "W", "Gradient", dv + 1);

  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  // Without fitting there is no second basis, and m = 0 follows from the null pointer.
  Basis* basis2 = fit != 0 ? bas_record_read(1, "Basis2", mol) : nullptr;
  const int N = mol->N, n = basis->nfunc, m = basis2 ? basis2->nfunc : 0;
  const int64_t p = static_cast<int64_t>(n) * (n + 1) / 2;
  double* G = mem_alloc_n<double>(msg_master ? 3 * static_cast<int64_t>(N) : 1);
  // The one-electron step left its sum in the store under this name. It is read back so that the
  // Coulomb-type terms add onto it, and it is written again before the grid step.
  if (msg_master) store_read("Gradient", 0, G, 24 * static_cast<int64_t>(N));
  timer_op("Overlap-type Gradient", '0');
  timer_op("Coulomb-type Gradient", '0');

  if (fitxc != 0) {
    // P (two packed matrices), d, da, db, fa, fb, t, ua, ub.
    double* P = mem_alloc_n<double>(msg_master ? 2 * p + 6 * static_cast<int64_t>(m) + 2 : 1);
    double* d = P + 2 * p;
    // The order of these pieces matters: da, db and fa, fb must each be adjacent, because the
    // calls with a count of 2 are given just the first pointer, and one scaling by 2 m covers both
    // fa and fb.
    double* da = d + m;
    double* db = da + m;
    double* fa = db + m;
    double* fb = fa + m;
    double* t = fb + m;
    double* ua = t + m;
    double* ub = ua + 1;
    if (msg_master) {
      store_read("d", 0, d, 8 * static_cast<int64_t>(m));
      store_read("da", 0, da, 8 * static_cast<int64_t>(m));
      store_read("db", 0, db, 8 * static_cast<int64_t>(m));
      store_read("fa", 0, fa, 8 * static_cast<int64_t>(m));
      store_read("fb", 0, fb, 8 * static_cast<int64_t>(m));
      store_read("ua", 0, ua, 8);
      store_read("ub", 0, ub, 8);
    }
    if (fit == kFitS) {
      // Coulomb part D (mn|K)' d - 1/2 d V' d.
      if (msg_master) store_read("D", 0, P, 8 * p);
      fit_coulomb_gradient(basis, basis2, G, P, d, 1, cut);
      if (msg_master) {
        // The factor -1/2 goes into a copy because d itself is still needed unscaled, as the other
        // argument of the metric term and, for a closed shell, in the overlap part.
        std::copy(d, d + m, t);
        vec_scale(t, m, -0.5);
      }
      fit_metric_gradient(basis2, d, t, G, 1);
      // Overlap part: the response of the energy to the fitted density.
      if (closed) {
        fit_overlap_gradient(basis, basis2, G, P, fa, ua, 1, cut);
        // The sign changes only after the three-index call has used fa as stored; the two-index
        // term then enters with the opposite sign.
        if (msg_master) vec_scale(fa, m, -1.0);
        int1e_overlap_type_gradient(basis2, d, fa, G, 1, cut);
      } else {
        if (msg_master) store_read("Da", 0, P, 8 * p);
        fit_overlap_gradient(basis, basis2, G, P, fa, ua, 1, cut);
        // Db replaces Da in the same p doubles, so the alpha call has to be finished before this
        // read.
        if (msg_master) store_read("Db", 0, P, 8 * p);
        fit_overlap_gradient(basis, basis2, G, P, fb, ub, 1, cut);
        if (msg_master) vec_scale(fa, 2 * m, -1.0);
        int1e_overlap_type_gradient(basis2, da, fa, G, 2, cut);
      }
    } else if (closed) {
      if (msg_master) store_read("D", 0, P, 8 * p);
      fit_coulomb_gradient(basis, basis2, G, P, fa, 1, cut);
      // fa is used first as the stored coefficients and then overwritten by d/2 - fa for the
      // metric term, so the two calls cannot be swapped. With d = 0.8 and fa = 0.3 the new value
      // is 0.1.
      if (msg_master)
        for (int k = 0; k < m; ++k) fa[k] = 0.5 * d[k] - fa[k];
      fit_metric_gradient(basis2, d, fa, G, 1);
    } else {
      if (msg_master) {
        store_read("Da", 0, P, 8 * p);
        // The second spin sits directly behind the first, which is why P has room for two packed
        // matrices; the next call handles both with its count of 2.
        store_read("Db", 0, P + p, 8 * p);
      }
      fit_coulomb_gradient(basis, basis2, G, P, fa, 2, cut);
      if (msg_master)
        for (int k = 0; k < m; ++k) {
          // Both spins subtract from half of the same total d, not from da or db: d = 2, fa = 1.2
          // and fb = 0.7 give -0.2 and 0.3.
          fa[k] = 0.5 * d[k] - fa[k];
          fb[k] = 0.5 * d[k] - fb[k];
        }
      fit_metric_gradient(basis2, da, fa, G, 2);
    }
    mem_free(P);
    timer_op("Overlap-type Gradient", 'r');
    timer_op("Coulomb-type Gradient", 'r');
    // G has to reach the store before the grid routine, which is not passed the array.
    if (msg_master) store_write("Gradient", 0, G, 24 * static_cast<int64_t>(N));
    timer_op("Ex. - Corr.  Gradient", '0');
    grid_xc_gradient_fit();
    timer_op("Ex. - Corr.  Gradient", 'r');
  } else {
    // Any other fit value, zero included, takes the four-centre branch when fitxc is zero.
    if (fit == kFitJ) {
      double* P = mem_alloc_n<double>(msg_master ? p + 2 * static_cast<int64_t>(m) : 1);
      double* d = P + p;
      double* t = d + m;
      if (msg_master) {
        store_read("D", 0, P, 8 * p);
        store_read("d", 0, d, 8 * static_cast<int64_t>(m));
        std::copy(d, d + m, t);
        vec_scale(t, m, -0.5);
      }
      fit_coulomb_gradient(basis, basis2, G, P, d, 1, cut);
      fit_metric_gradient(basis2, d, t, G, 1);
      mem_free(P);
    } else {
      double* P = mem_alloc_n<double>(msg_master ? p : 1);
      if (msg_master) store_read("D", 0, P, 8 * p);
      int2e_coulomb_gradient_direct(basis, P, G, cut);
      mem_free(P);
    }
    timer_op("Coulomb-type Gradient", 'r');
    if (msg_master) store_write("Gradient", 0, G, 24 * static_cast<int64_t>(N));
    timer_op("Ex. - Corr.  Gradient", '0');
    grid_xc_gradient_orbital();
    timer_op("Ex. - Corr.  Gradient", 'r');
  }
  // Arena memory is released back to the given block, so basis, basis2 and G go with mol. This
  // relies on mol being the first allocation still held here.
  mem_free(mol);
}
