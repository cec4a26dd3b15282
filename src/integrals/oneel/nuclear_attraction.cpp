// Nuclear attraction matrices through the Hermite engine: the potential of
// every nucleus is summed into one Hermite vector per primitive pair and
// contracted once into the atom-pair block.
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/oneel/atom_rows.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_common.hpp"
#include "moldata/molecule.hpp"
#include "runtime/loops.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

void int1e_nuclear_attraction(const Molecule* molecule, const Basis* basis, double* V, double thr) {
  timer_op(kIntegrals, '-');
  const int natom = molecule->N;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  output_rows(basis, 1, V, 0, 0, true, [&](int j, int i, double* block) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 0, 1, 0);
    if (count == 0) {
      vec_set(block, static_cast<int>(M2), 0.0);
      return;
    }
    // Every nucleus adds into the same vector; a zero charge adds nothing.
    for (int k = 0; k < natom; ++k)
      if (molecule->charge[k] != 0.0)
        herm_nuclear_potential(list, molecule->xyz + 3 * k, molecule->exponent + k, molecule->charge + k, count, 1,
                               0);
    prim_pair_contract(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], block, 1);
    mem_free(list);
  });
  timer_op(kIntegrals, '+');
}

void int1e_vq_integrals(const Molecule* molecule, const Basis* basis, double* Vq, double thr) {
  timer_op(kIntegrals, '-');
  const int natom = molecule->N;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  const int64_t nb_max = M2;
  output_rows(basis, natom, Vq, tri(basis->nfunc), 0, false, [&](int j, int i, double* blocks) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    const int64_t nb = static_cast<int64_t>(basis->atoms[j]->nfunc) * basis->atoms[i]->nfunc;
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 0, natom, 0);
    if (count == 0) {
      vec_set(blocks, static_cast<int>(natom * nb_max), 0.0);
      return;
    }
    herm_nuclear_potential(list, molecule->xyz, molecule->exponent, molecule->charge, count, natom, 0);
    // The contraction writes natom blocks of nb doubles; spread them M^2 apart
    // from the last down, so that none is overwritten before it is moved.
    prim_pair_contract(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], blocks, natom);
    for (int k = natom - 1; k >= 1; --k)
      for (int64_t e = nb - 1; e >= 0; --e) blocks[k * M2 + e] = blocks[k * nb + e];
    mem_free(list);
  });
  timer_op(kIntegrals, '+');
}
