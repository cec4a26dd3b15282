// Every three-centre Coulomb integral (ab|K) of a small molecule in one
// array in memory, for the single-process reference methods.
#include <cstdint>
#include <cstdio>

#include "integrals/engine/coul3c_contr.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/fitting/fit_pass.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

// Fills a dense array with one column of naux values per packed orbital pair. For each atom pair j
// <= i it builds the primitive pairs once, then runs over all auxiliary atoms, computes an
// atom-triple block and scatters it into the columns. The caller provides out with naux * n * (n +
// 1) / 2 values; more than one process is an error that aborts.
void fit_3c_incore_all(const Basis* orb, const Basis* aux, double* out, double threshold) {
  if (msg_nproc > 1) {
    std::printf("%d: fit_3c_incore_all: the in-core three-centre integrals run on one process only, not %d\n",
                msg_rank, msg_nproc);
    msg_abort();
  }
  fit_check_bases("fit_3c_incore_all", orb, aux);
  timer_op("Coulomb-type Integrals", '-');
  const int N = orb->N, n = orb->nfunc, naux = aux->nfunc;
  const int64_t total = static_cast<int64_t>(naux) * n * (n + 1) / 2;
  // Pairs screened out below are never written, so zeros must be in place first. vec_set takes an
  // int length, hence pieces of at most 2^30 values.
  for (int64_t at = 0; at < total; at += 1 << 30)
    vec_set(out + at, static_cast<int>(total - at < (1 << 30) ? total - at : 1 << 30), 0.0);
  double* block = mem_alloc_n<double>(static_cast<int64_t>(aux->max_atom_func) * orb->max_atom_func *
                                      orb->max_atom_func);
  for (int i = 0; i < N; ++i) {
    const int fi = orb->atom_first[i], ni = orb->atom_first[i + 1] - fi;
    for (int j = 0; j <= i; ++j) {
      const int fj = orb->atom_first[j], nj = orb->atom_first[j + 1] - fj;
      PrimitiveRecord* pairs;
      int32_t np;
      prim_pair_list_sph_norm(&pairs, &np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i],
                              threshold);
      if (np == 0) continue;
      for (int k = 0; k < N; ++k) {
        const int fk = aux->atom_first[k], nk = aux->atom_first[k + 1] - fk;
        if (nk == 0) continue;
        PrimitiveRecord* auxlist;
        prim_atom_list_sph(&auxlist, orb->xyz + 3 * k, aux->atoms[k]);
        // block: element ((a - f_i) n_j + (b - f_j)) n_k + (K - f'_k).
        herm_pair_aux_coulomb_contracted(block, auxlist, pairs, np, aux->atoms[k], orb->atoms[j], orb->atoms[i]);
        for (int a = 0; a < ni; ++a) {
          // Function a = 3 with b = 1 is packed pair 3 * 4 / 2 + 1 = 7, so its column starts at 7
          // * naux.
          const int64_t ga = fi + a;
          const int bmax = j == i ? a + 1 : nj;  // one atom: the pairs b <= a only
          for (int b = 0; b < bmax; ++b)
            vec_copy(out + (ga * (ga + 1) / 2 + fj + b) * naux + fk, block + (static_cast<int64_t>(a) * nj + b) * nk,
                     nk);
        }
        mem_free(auxlist);
      }
      mem_free(pairs);
    }
  }
  mem_free(block);
  timer_op("Coulomb-type Integrals", '+');
}
