// The fitted Coulomb potential on the fly: projections of densities on the
// auxiliary functions, g_k(K) = sum D_k(mu, nu) (mu nu|K), Coulomb matrices
// of fitting coefficients, J_k(mu, nu) = sum_K c_k(K) (mu nu|K), and the
// three-centre term of the gradient. Nothing is stored: every atom pair's
// primitive-pair list is built, used against the auxiliary lists of all
// atoms and released.
#include <algorithm>
#include <cstdint>

#include "integrals/engine/coul3c.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/fitting/fit_pass.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Sizes for the work buffers: N atoms, n orbital and naux auxiliary functions in total, and the
// largest number of functions on a single atom of either basis.
struct Counts {
  int N, n, naux, nmax, nmax_aux;
};
Counts counts(const Basis* orb, const Basis* aux) {
  return {orb->N, orb->nfunc, aux->nfunc, orb->max_atom_func, aux->max_atom_func};
}

}  // namespace

// Each pair's density block is expanded into its primitive-pair list, and that list is then run
// against the auxiliary lists of every atom. The auxiliary side collects the result, so no
// three-centre block is formed.
void fit_density_projection(const Basis* orb, const Basis* aux, const double* D, double* g, int nvec,
                            double threshold) {
  fit_check_bases("fit_density_projection", orb, aux);
  timer_op("Coulomb-type Integrals", '-');
  const Counts s = counts(orb, aux);
  const int64_t sq = static_cast<int64_t>(s.nmax) * s.nmax;
  // One allocation holds slab, blocks and rows in turn. With n = 100, nmax = 20, nmax_aux = 50 and
  // nvec = 2 they take 4000, 800 and 100 doubles, 4900 in all.
  double* slab = mem_alloc_n<double>((static_cast<int64_t>(s.n) * s.nmax + sq) * nvec +
                                     static_cast<int64_t>(s.nmax_aux) * nvec);
  double* blocks = slab + static_cast<int64_t>(s.n) * s.nmax * nvec;
  double* rows = blocks + sq * nvec;
  FitAuxLists L;
  // Null coefficients: here the lists receive the projection instead of supplying a potential.
  fit_aux_lists_build(&L, orb, aux, nullptr, nvec, rows);
  FitProjection pr;
  fit_projection_open(&pr, orb, aux, &L, nvec, rows, g);
  fit_density_loop(
      orb, D, nvec, slab, blocks,
      [&](int j, int i, double* B) {
        fit_projection_pair(&pr);
        fit_pair_list_run(orb, j, i, threshold, 0, nvec, [&](PrimitiveRecord* pairs, int32_t np) {
          // The density must be in the pair records before the loop over auxiliary atoms reads
          // them.
          prim_pair_expand_density(pairs, np, nullptr, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j],
                                   orb->atoms[i], B, nvec);
          for (int a = 0; a < s.N; ++a)
            herm_pair_aux_coulomb(L.l1[a], L.l2[a], pairs, L.count[a], np, nvec, threshold);
        });
      },
      nullptr, fit_projection_deal(&pr));
  // Close before the release below, because the projection was opened on rows, which lies inside
  // slab.
  fit_projection_close(&pr);
  mem_free(slab);
  timer_op("Coulomb-type Integrals", '+');
}

// Reverse of the projection: the auxiliary lists carry c, all atoms act on the pair list, and the
// list is then contracted to orbital blocks.
void fit_coulomb_matrix(const Basis* orb, const Basis* aux, double* J, const double* c, int nvec, double threshold) {
  fit_check_bases("fit_coulomb_matrix", orb, aux);
  timer_op("Coulomb-type Integrals", '-');
  const Counts s = counts(orb, aux);
  const int64_t sq = static_cast<int64_t>(s.nmax) * s.nmax, slab_size = static_cast<int64_t>(s.n) * s.nmax;
  double* slab = mem_alloc_n<double>((nvec + 1) * slab_size + sq * nvec + static_cast<int64_t>(s.nmax_aux) * nvec);
  double* spare = slab + slab_size * nvec;
  double* blocks = spare + slab_size;
  double* rows = blocks + sq * nvec;
  // Only the master's c is read. Other processes point their local c at a buffer of their own, so
  // the const_cast below never writes through their caller's pointer.
  if (!msg_master) c = mem_alloc_n<double>(static_cast<int64_t>(s.naux) * nvec);
  msg_op(const_cast<double*>(c), s.naux * nvec, MSG_DOUBLE, 0, 'b');
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  fit_matrix_loop(orb, J, nvec, slab, spare, [&](int j, int i, double* S) {
    const bool any = fit_pair_list_run(orb, j, i, threshold, 0, nvec, [&](PrimitiveRecord* pairs, int32_t np) {
      for (int a = 0; a < s.N; ++a)
        herm_pair_aux_coulomb_b(pairs, L.l1[a], L.l2[a], np, L.count[a], nvec, 0, threshold);
      // Contract only after the loop over all auxiliary atoms, so that the pair records hold the
      // complete potential.
      prim_pair_contract(pairs, np, nullptr, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], blocks,
                         nvec);
    });
    // blocks is reused from pair to pair and filled only inside the callback; without this test a
    // pair with no list would add stale values.
    if (any) fit_pair_blocks_put(S, blocks, orb, j, i, nvec);
  });
  mem_free(slab);
  timer_op("Coulomb-type Integrals", '+');
}

// The shared gradient pass drives the loops; this function supplies only the derivative expansion
// of the density.
void fit_coulomb_gradient(const Basis* orb, const Basis* aux, double* G, const double* D, const double* c, int nvec,
                          double threshold) {
  fit_check_bases("fit_coulomb_gradient", orb, aux);
  fit_gradient_pass(orb, aux, G, D, c, nvec, nvec, 0, 1, threshold,
                    [&](PrimitiveRecord* pairs, int np, int j, int i, double* B, double*) {
                      prim_pair_expand_density_d1(pairs, np, nullptr, orb->xyz + 3 * j, orb->xyz + 3 * i,
                                                  orb->atoms[j], orb->atoms[i], B, nvec);
                    });
}
