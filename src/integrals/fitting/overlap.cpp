// Overlap-type fits: (mu nu|K)_S = integral of phi_mu phi_nu phi_K over
// space, with the orbital overlap S carried beside it. The (0,0,0) Hermite
// coefficient of a pair expansion times K/(2 pi) is the overlap of the
// expanded distribution, so the S terms come out of the expansions and
// contractions the three-centre terms need anyway. The overlap kernels have
// no far field: they stop at an atom's first negligible auxiliary
// primitive, and list 2 is not used.
#include <cstdint>

#include "integrals/engine/overlap3c.hpp"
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

// Kept beside fit_density_projection: overlap kernels, another timer and a second result q_k = sum D_k S.
void fit_overlap_projection(const Basis* orb, const Basis* aux, const double* D, double* g, double* q, int nvec,
                            double threshold) {
  fit_check_bases("fit_overlap_projection", orb, aux);
  timer_op("Overlap-type Integrals", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc;
  // Only the master's g and q belong to the caller. The other processes put both in one block, q
  // straight behind the naux x nvec doubles of g, so freeing g at the end releases q with it.
  if (!msg_master) {
    g = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec + nvec);
    q = g + static_cast<int64_t>(naux) * nvec;
  }
  // q is handed to the expansion of every pair batch and then summed over the processes, so it has
  // to start at zero on each of them.
  vec_set(q, nvec, 0.0);
  const int64_t sq = static_cast<int64_t>(nmax) * nmax;
  // One buffer holds three parts. With n = 10, nmax = 5, nvec = 2 and at most 8 auxiliary
  // functions per atom it has (50 + 25 + 8) * 2 = 166 doubles, with blocks at 100 and rows at 150.
  double* slab = mem_alloc_n<double>((static_cast<int64_t>(n) * nmax + sq + aux->max_atom_func) * nvec);
  double* blocks = slab + static_cast<int64_t>(n) * nmax * nvec;
  double* rows = blocks + sq * nvec;
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, nullptr, nvec, rows);
  fit_density_loop(orb, D, nvec, slab, blocks, [&](int j, int i, double* B) {
    fit_pair_list_run(orb, j, i, threshold, 0, nvec, [&](PrimitiveRecord* pairs, int32_t np) {
      // The density has to be folded into the pair records before the loop over the auxiliary
      // atoms uses them; the same call gathers the overlap sums in q.
      prim_pair_expand_density(pairs, np, q, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], B,
                               nvec);
      for (int a = 0; a < N; ++a) herm_overlap3c(L.l1[a], pairs, L.count[a], np, nvec, threshold);
    });
  });
  // The lists hold this process's complete sums only after the last pair, so g is filled from them
  // here, ahead of the sum over processes.
  for (int a = N - 1; a >= 0; --a) fit_aux_lists_fill(L, aux, a, g, nvec, rows, 0);
  msg_op(g, naux * nvec, MSG_DOUBLE, 0, '+');
  msg_op(q, nvec, MSG_DOUBLE, 0, '+');
  mem_free(msg_master ? slab : g);
  timer_op("Overlap-type Integrals", '+');
}

void fit_overlap_matrix(const Basis* orb, const Basis* aux, double* J, const double* c, const double* s, int nvec,
                        double threshold) {
  fit_check_bases("fit_overlap_matrix", orb, aux);
  timer_op("Overlap-type Integrals", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc;
  if (!msg_master) {
    double* own = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec + nvec);
    c = own;
    s = own + static_cast<int64_t>(naux) * nvec;
  }
  // The broadcast writes into c and s on the receiving processes, where both point to their own
  // block; the master only sends, so the caller's constant data stays unchanged.
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  msg_op(const_cast<double*>(s), nvec, MSG_DOUBLE, 0, 'b');
  const int64_t sq = static_cast<int64_t>(nmax) * nmax, slab_size = static_cast<int64_t>(n) * nmax;
  // There is one slab more than there are vectors: spare is the extra one, and blocks starts
  // behind it.
  double* slab = mem_alloc_n<double>((nvec + 1) * slab_size + sq * nvec + static_cast<int64_t>(aux->max_atom_func) * nvec);
  double* spare = slab + slab_size * nvec;
  double* blocks = spare + slab_size;
  double* rows = blocks + sq * nvec;
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  fit_matrix_loop(orb, J, nvec, slab, spare, [&](int j, int i, double* S) {
    const bool any = fit_pair_list_run(orb, j, i, threshold, 0, nvec, [&](PrimitiveRecord* pairs, int32_t np) {
      // The roles are reversed against the projection: the auxiliary lists carry c as charges and
      // the pairs receive. All atoms must have contributed before the pair records are contracted
      // into blocks.
      for (int a = 0; a < N; ++a) herm_overlap3c_b(pairs, L.l1[a], np, L.count[a], nvec, 0, threshold);
      // With the multipliers as charges the blocks also receive s_k S.
      prim_pair_contract(pairs, np, s, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], blocks, nvec);
    });
    // blocks is filled only inside the callback. Without a batch it still holds an earlier pair's
    // numbers, which must not reach S.
    if (any) fit_pair_blocks_put(S, blocks, orb, j, i, nvec);
  });
  if (msg_master)
    mem_free(slab);
  else
    mem_free(const_cast<double*>(c));
  timer_op("Overlap-type Integrals", '+');
}

void fit_overlap_gradient(const Basis* orb, const Basis* aux, double* G, const double* D, const double* c,
                          const double* s, int nvec, double threshold) {
  fit_check_bases("fit_overlap_gradient", orb, aux);
  timer_op("Overlap-type Gradient", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc;
  double* own = nullptr;
  // The workers' block holds c, then the 3N gradient elements, then s. Their G is cleared because
  // everything below adds to it; the master's G is not cleared, so this term comes on top of what
  // the caller passed in.
  if (!msg_master) {
    own = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec + 3 * N + nvec);
    c = own;
    G = own + static_cast<int64_t>(naux) * nvec;
    s = G + 3 * N;
    vec_set(G, 3 * N, 0.0);
  }
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  msg_op(const_cast<double*>(s), nvec, MSG_DOUBLE, 0, 'b');
  const int64_t sq = static_cast<int64_t>(nmax) * nmax;
  double* slab = mem_alloc_n<double>((static_cast<int64_t>(n) * nmax + sq + aux->max_atom_func) * nvec + 6 * nvec);
  double* blocks = slab + static_cast<int64_t>(n) * nmax * nvec;
  double* rows = blocks + sq * nvec;
  double* sums = rows + static_cast<int64_t>(aux->max_atom_func) * nvec;
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  fit_density_loop(orb, D, nvec, slab, blocks, [&](int j, int i, double* B) {
    const double* Cj = orb->xyz + 3 * j;
    const double* Ci = orb->xyz + 3 * i;
    vec_set(sums, 6 * nvec, 0.0);
    PrimitiveRecord* pairs;
    int32_t np;
    prim_pair_list(&pairs, &np, Cj, Ci, orb->atoms[j], orb->atoms[i], threshold, 1, 6 * nvec, 0);
    if (np == 0) return;
    // sums[6k + d]: sum D_k dS/d(coordinate d), x, y, z of atom j then of atom i.
    prim_pair_expand_density_d1(pairs, np, sums, Cj, Ci, orb->atoms[j], orb->atoms[i], B, nvec);
    // The multiplier s_k weights the overlap derivatives here, after the expansion. For k = 1 and
    // x = 2 atom j takes sums[8] and atom i takes sums[11].
    for (int k = 0; k < nvec; ++k)
      for (int x = 0; x < 3; ++x) {
        G[3 * j + x] += s[k] * sums[6 * k + x];
        G[3 * i + x] += s[k] * sums[6 * k + 3 + x];
      }
    for (int a = 0; a < N; ++a) {
      double t[6];
      herm_overlap3c_grad(L.l1[a], pairs, t, L.count[a], np, nvec, 6, threshold);
      for (int x = 0; x < 3; ++x) {
        G[3 * j + x] += t[x];
        G[3 * i + x] += t[3 + x];
        // Moving all three centres together leaves the integral unchanged, so the auxiliary atom
        // gets minus the sum of the other two derivatives. With t[0] = 0.25 and t[3] = -0.125 atom
        // a receives -0.125 in x. This also holds when a is j or i, as the contributions simply
        // add up on one atom.
        G[3 * a + x] -= t[x] + t[3 + x];
      }
    }
    mem_free(pairs);
  });
  msg_op(G, 3 * N, MSG_DOUBLE, 0, '+');
  mem_free(own != nullptr ? own : slab);
  timer_op("Overlap-type Gradient", '+');
}
