// Reference three-centre integrals of a test system: every (ab|K), both
// orders of a and b, from the engine's contracted atom-triple block (the
// path of fit_3c_incore_all, checked against psi4 in incore_test). No
// collective calls: any process may build it.
#pragma once

#include <vector>

#include "fit_fixture.hpp"
#include "integrals/engine/coul3c_contr.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"

namespace ft {

// T[(a n + b) naux + K] = (ab|K).
inline std::vector<double> ref_tensor(const System& s) {
  const Basis* orb = s.orb;
  const Basis* aux = s.aux;
  const int N = orb->N, n = orb->nfunc, naux = aux->nfunc;
  std::vector<double> T(static_cast<size_t>(n) * n * naux, 0.0);
  std::vector<double> block(static_cast<size_t>(aux->max_atom_func) * orb->max_atom_func * orb->max_atom_func);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int fi = orb->atom_first[i], ni = orb->atom_first[i + 1] - fi;
      const int fj = orb->atom_first[j], nj = orb->atom_first[j + 1] - fj;
      PrimitiveRecord* pairs;
      int32_t np;
      prim_pair_list_sph_norm(&pairs, &np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], 0.0);
      if (np == 0) continue;
      for (int k = 0; k < N; ++k) {
        const int fk = aux->atom_first[k], nk = aux->atom_first[k + 1] - fk;
        if (nk == 0) continue;
        PrimitiveRecord* list;
        prim_atom_list_sph(&list, orb->xyz + 3 * k, aux->atoms[k]);
        herm_pair_aux_coulomb_contracted(block.data(), list, pairs, np, aux->atoms[k], orb->atoms[j], orb->atoms[i]);
        for (int a = 0; a < ni; ++a)
          for (int b = 0; b < nj; ++b)
            for (int K = 0; K < nk; ++K) {
              const double v = block[(static_cast<size_t>(a) * nj + b) * nk + K];
              T[(static_cast<size_t>(fi + a) * n + fj + b) * naux + fk + K] = v;
              T[(static_cast<size_t>(fj + b) * n + fi + a) * naux + fk + K] = v;
            }
        mem_free(list);
      }
      mem_free(pairs);
    }
  return T;
}

}  // namespace ft
