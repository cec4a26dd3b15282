// Nuclear derivatives of the fitted Coulomb passes for analytic second
// derivatives: derivative projections, the three-centre Hessian term and
// derivative Coulomb matrices of a window of atoms. A three-centre integral
// depends only on differences of its centres: the derivative by the
// auxiliary centre C is -(d/dA + d/dB), A the pair's first atom (j), B its
// second (i).
#include <cstdint>
#include <cstdio>

#include "integrals/engine/coul3c.hpp"
#include "integrals/engine/hessian.hpp"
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

void fit_coulomb_deriv1(const Basis* orb, const Basis* aux, double* g, const double* D, int nvec, double threshold) {
  fit_check_bases("fit_coulomb_deriv1", orb, aux);
  fit_deriv1_pass(orb, aux, g, D, nvec, nvec, 0, 1, threshold,
                  [&](PrimitiveRecord* pairs, int np, int j, int i, double* B, double*) {
                    prim_pair_expand_density_d1(pairs, np, nullptr, orb->xyz + 3 * j, orb->xyz + 3 * i,
                                                orb->atoms[j], orb->atoms[i], B, nvec);
                  });
}

void fit_coulomb_deriv2(const Basis* orb, const Basis* aux, double* H, const double* D, const double* c, int nvec,
                        double threshold) {
  fit_check_bases("fit_coulomb_deriv2", orb, aux);
  fit_deriv2_pass(orb, aux, H, D, c, nvec, nvec, 0, 2, threshold,
                  [&](PrimitiveRecord* pairs, int np, int j, int i, double* B, double*) {
                    prim_pair_expand_density_d2(pairs, np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j],
                                                orb->atoms[i], B, nvec);
                  });
}

void fit_coulomb_matrix_deriv1(const Basis* orb, const Basis* aux, double* Jd, const double* c, int a0, int nw,
                               int nvec, double threshold) {
  fit_check_bases("fit_coulomb_matrix_deriv1", orb, aux);
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc;
  if (a0 < 0 || nw < 0 || a0 + nw > N) {
    std::printf("%d: fit_coulomb_matrix_deriv1: window of atoms %d .. %d outside the %d atoms\n", msg_rank, a0,
                a0 + nw - 1, N);
    msg_abort();
  }
  timer_op("Coulomb-type 1st Derivatives", '-');
  const int nmat = 3 * nw * nvec;  // matrix (k nw + (a - a0)) 3 + x
  const int64_t sq = static_cast<int64_t>(nmax) * nmax, slab_size = static_cast<int64_t>(n) * nmax;
  double* slab = mem_alloc_n<double>((nmat + 1) * slab_size + (nmat + 6 * nvec) * sq +
                                     static_cast<int64_t>(aux->max_atom_func) * nvec);
  double* spare = slab + nmat * slab_size;
  double* wblocks = spare + slab_size;
  double* dblocks = wblocks + nmat * sq;
  double* rows = dblocks + 6 * nvec * sq;
  if (!msg_master) c = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec);
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  auto in_window = [&](int a) { return a >= a0 && a < a0 + nw; };
  fit_matrix_loop(orb, Jd, nmat, slab, spare, [&](int j, int i, double* S) {
    const double* Cj = orb->xyz + 3 * j;
    const double* Ci = orb->xyz + 3 * i;
    const int64_t blk = static_cast<int64_t>(orb->atom_first[j + 1] - orb->atom_first[j]) *
                        (orb->atom_first[i + 1] - orb->atom_first[i]);
    PrimitiveRecord* pairs;
    int32_t np;
    prim_pair_list(&pairs, &np, Cj, Ci, orb->atoms[j], orb->atoms[i], threshold, 1, nvec, 0);
    if (np == 0) return;
    vec_set(wblocks, static_cast<int>(nmat * blk), 0.0);
    // Window slot of atom a, vector k: its blocks x, y, z.
    auto slot = [&](int k, int a) { return wblocks + ((static_cast<int64_t>(k) * nw + (a - a0)) * 3) * blk; };
    // Adds the three blocks d/dA (s = 0) or d/dB (s = 1) of vector k times f into atom a's slot.
    auto add = [&](int k, int s, int a, double f) {
      vec_axpy(slot(k, a), dblocks + (6 * static_cast<int64_t>(k) + 3 * s) * blk, static_cast<int>(3 * blk), f);
    };
    const bool wj = in_window(j), wi = in_window(i);
    if (wj || wi) {
      // The potential of every auxiliary atom outside the window at once.
      for (int a = 0; a < N; ++a)
        if (!in_window(a)) herm_pair_aux_coulomb_b(pairs, L.l1[a], L.l2[a], np, L.count[a], nvec, 0, threshold);
      prim_pair_contract_d1(pairs, np, Cj, Ci, orb->atoms[j], orb->atoms[i], dblocks, nvec);
      for (int k = 0; k < nvec; ++k) {
        if (wj) add(k, 0, j, 1.0);
        if (wi) add(k, 1, i, 1.0);
      }
    }
    for (int a = a0; a < a0 + nw; ++a) {
      herm_pair_aux_coulomb_b(pairs, L.l1[a], L.l2[a], np, L.count[a], nvec, 1, threshold);
      prim_pair_contract_d1(pairs, np, Cj, Ci, orb->atoms[j], orb->atoms[i], dblocks, nvec);
      for (int k = 0; k < nvec; ++k) {
        if (wj) add(k, 0, j, 1.0);
        if (wi) add(k, 1, i, 1.0);
        add(k, 0, a, -1.0);
        add(k, 1, a, -1.0);
      }
    }
    mem_free(pairs);
    fit_pair_blocks_put(S, wblocks, orb, j, i, nmat);
  });
  mem_free(slab);
  timer_op("Coulomb-type 1st Derivatives", '+');
}
