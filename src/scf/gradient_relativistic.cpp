// Analytic nuclear gradients after the relativistic SCF drivers with two
// coefficient sets: the scalar-relativistic SCF (one component: the sets
// are combined in one matrix per density) and the small-component SCF (two
// components: large-large and small-small blocks side by side, plus the
// full large-small block of the total density). Terms: the one-electron
// terms of the two sets, the fitted Coulomb terms with the relativistic
// three-index integrals and the metric, and the exchange-correlation term
// of the fitted densities.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "dft/xc_gradient.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/scf.hpp"

namespace {

// ncomp 1: "W", "D", "Da", "Db" hold one packed matrix each. ncomp 2: "W",
// "Da", "Db" hold the packed large-large and small-small blocks, "D" those
// two and then the full n x n large-small block.
void gradient_two_sets(int ncomp) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* aux = bas_record_read(1, "Basis2", mol);
  int32_t closed = 0;
  double cut = 0.0;
  if (msg_master) {
    closed = store_read_int("closed");
    cut = store_read_double("cutij");
  }
  msg_op(&closed, 1, MSG_INT, 0, 'b');
  msg_op(&cut, 1, MSG_DOUBLE, 0, 'b');
  const int N = mol->N, n = basis->nfunc, m = aux->nfunc;
  const int64_t p = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t blocks = ncomp * p;  // the packed blocks of one density

  // Nuclear repulsion and the one-electron terms.
  double* G = mem_alloc_n<double>(msg_master ? 3 * static_cast<int64_t>(N) : 1);
  if (msg_master) vec_set(G, 3 * N, 0.0);
  int2e_nuclear_repulsion(msg_master ? G : nullptr, nullptr, mol->xyz, mol->charge, N);
  timer_op("One-Electron Gradient", '0');
  const int nset = closed != 0 ? 1 : 2;
  const int64_t one_electron = ncomp == 1 ? p : std::max(blocks, static_cast<int64_t>(n) * n);
  double* P = mem_alloc_n<double>(msg_master ? std::max(one_electron, nset * blocks) + 5 * static_cast<int64_t>(m) : 1);
  if (msg_master) store_read("W", 0, P, 8 * blocks);
  int1e_st_gradient(basis, P, G, ncomp, cut);
  if (msg_master) {
    // ncomp 2: the coupling term takes the large-small block of "D".
    if (ncomp == 1)
      store_read("D", 0, P, 8 * p);
    else
      store_read("D", 8 * blocks, P, 8 * static_cast<int64_t>(n) * n);
  }
  int1e_st_gradient_b(basis, P, G, ncomp, cut);
  if (msg_master && ncomp != 1) store_read("D", 0, P, 8 * blocks);
  int1e_nuclear_pvp_gradient(mol, basis, P, G, ncomp, cut);
  timer_op("One-Electron Gradient", 'r');

  // Fitted Coulomb terms: D (mn|K)' f - (0.5 d - f) V' d per spin set.
  timer_op("Coulomb-type Gradient", '0');
  double* d = P + std::max(one_electron, nset * blocks);
  double* da = d + m;
  double* db = da + m;
  double* fa = db + m;
  double* fb = fa + m;
  if (msg_master) {
    store_read("Da", 0, P, 8 * blocks);
    if (closed != 0)
      vec_scale(P, static_cast<int>(blocks), 2.0);
    else
      store_read("Db", 0, P + blocks, 8 * blocks);
    for (auto [name, x] : {std::pair{"d", d}, {"da", da}, {"db", db}, {"fa", fa}, {"fb", fb}})
      store_read(name, 0, x, 8 * static_cast<int64_t>(m));
  }
  fit_coulomb_gradient_pvp(basis, aux, G, P, fa, nset, ncomp, cut);
  if (msg_master)
    for (int k = 0; k < m; ++k) {
      fa[k] = 0.5 * d[k] - fa[k];
      fb[k] = 0.5 * d[k] - fb[k];
    }
  if (closed != 0)
    fit_metric_gradient(aux, d, fa, G, 1);
  else
    fit_metric_gradient(aux, da, fa, G, 2);
  timer_op("Coulomb-type Gradient", 'r');
  if (msg_master) store_write("Gradient", 0, G, 24 * static_cast<int64_t>(N));

  timer_op("Ex. - Corr.  Gradient", '0');
  grid_xc_gradient_fit();
  timer_op("Ex. - Corr.  Gradient", 'r');
  mem_free(mol);
}

}  // namespace

void scf_gradient_four1() { gradient_two_sets(1); }

void scf_gradient_four2() { gradient_two_sets(2); }
