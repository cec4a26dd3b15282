// Robust pair-fit tests: the unconstrained global fit written as a pair-fit
// file of one block (all basis and fitting functions), C^K_mn = sum_L
// V^-1_KL (L|mn) with V^-1 applied as the fitted SCF applies it (metric
// entry "VMM"). With it the robust formulas reduce to plain density fitting.
#pragma once

#include <cstdint>
#include <vector>

#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "rihf/ri_common.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace le {

// Collective: index IC and data C on every process; the master owns the
// block, the others none.
inline void write_global_pair_fit(const char* IC, const char* C) {
  void* mark = mem_alloc(0);
  const Molecule* mol = mol_record_read(1, "Molecule");
  const Basis* orb = bas_record_read(1, "Basis", mol);
  const Basis* aux = bas_record_read(1, "Basis2", mol);
  const int n = orb->nfunc, m = aux->nfunc;
  const int64_t nn = int64_t{n} * (n + 1) / 2;
  // (mn|K) as the Coulomb matrices of the unit vectors.
  std::vector<double> unit(int64_t{m} * m, 0.0), J(msg_master ? m * nn : 1, 0.0);
  for (int K = 0; K < m; ++K) unit[int64_t{K} * m + K] = 1.0;
  fit_coulomb_matrix(orb, aux, msg_master ? J.data() : nullptr, unit.data(), m, 1e-16);
  const std::vector<int> idx = {1, msg_master ? 1 : 0, 0, n, 0, m, msg_master ? 0 : -1, 0};
  store_alloc(IC, 4 * static_cast<int64_t>(idx.size()));
  store_write(IC, 0, idx.data(), 4 * static_cast<int64_t>(idx.size()));
  if (msg_master) {
    std::vector<double> data(int64_t{n} * n * m), x(m), y(m);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        const int64_t ab = a >= b ? int64_t{a} * (a + 1) / 2 + b : int64_t{b} * (b + 1) / 2 + a;
        for (int K = 0; K < m; ++K) x[K] = J[K * nn + ab];
        ri_apply_inverse_metric_master("VMM", x.data(), y.data(), m);
        for (int K = 0; K < m; ++K) data[(int64_t{a} * n + b) * m + K] = y[K];
      }
    store_alloc(C, 8 * static_cast<int64_t>(data.size()));
    store_write(C, 0, data.data(), 8 * static_cast<int64_t>(data.size()));
  } else {
    store_alloc(C, 8);
  }
  mem_free(mark);
}

}  // namespace le
