// The common scheme of the on-the-fly three-centre passes (fitting.hpp):
// atom slabs dealt out by the master and collected back, pair blocks cut out
// of a slab, and the auxiliary primitive lists of every atom.
//
// Atom slab of atom a of one packed n x n matrix: rows 0 .. f_a + n_a - 1
// crossed with the n_a columns of atom a, (f_a + n_a) n_a doubles, element
// (r, c) at r + c (f_a + n_a) holding matrix element (r, f_a + c); the slabs
// of nmat matrices follow one another. Together the slabs of all atoms
// cover the lower triangle once, each atom's diagonal block in both
// orientations.
//
// Cycles: atom i belongs to process i mod P; a cycle starts at i0 (a
// multiple of P) and gives atom i0 + p to process p. Every process runs
// every cycle (a process whose atom is at or beyond N just takes part in
// the exchanges), so sends and receives always match.
#pragma once

#include <cstdint>

#include "moldata/basis.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/msg.hpp"

struct PrimitiveRecord;

// Slab sizes: (f_a + n_a) n_a doubles of atom a of the basis.
int64_t fit_slab_size(const Basis* b, int a);

// Storage codes: codes (nmat entries, or null for all 0) gives matrix k's
// packed form, 0 symmetric or 2 antisymmetric (mat.hpp).

// Master: the slabs of atom a of nmat packed matrices (M, matrix k at k
// n(n+1)/2) into slab.
void fit_slab_get(const double* M, double* slab, const Basis* b, int a, int nmat, const int* codes = nullptr);

// Deals the slabs of the cycle at i0: the master, for p = P-1 down to 0 with
// i0 + p < N, copies atom i0 + p's slabs of the nmat matrices M into slab
// and sends them to process p; it ends with its own. A worker whose atom
// exists receives its slab.
void fit_slabs_deal(const double* M, double* slab, const Basis* b, int i0, int nmat, const int* codes = nullptr);

// Collects the slabs of the cycle at i0: a worker whose atom exists sends
// its slab buffer; the master adds its own and then each received one into
// the packed matrices M (each element at its packed position, the diagonal
// block once). spare: one slab of n n_max doubles.
void fit_slabs_collect(double* M, double* slab, double* spare, const Basis* b, int i0, int nmat,
                       const int* codes = nullptr);

// blocks (nmat n_j x n_i blocks, row index fastest) = factor times the pair
// blocks of atoms j <= i taken from the slabs of atom i.
void fit_pair_blocks_get(double* blocks, const double* slab, const Basis* b, int j, int i, int nmat, double factor);
// The reverse copy: the pair blocks into rows f_j .. f_j + n_j - 1 of the
// slabs of atom i.
void fit_pair_blocks_put(double* slab, const double* blocks, const Basis* b, int j, int i, int nmat);

// The auxiliary lists of every atom (prim_aux_lists at the orbital atom
// position, nsets component sets): one arena block for the tables, then the
// lists of atoms 0 .. N-1. Freed with one mem_free(l1).
struct FitAuxLists {
  PrimitiveRecord** l1;  // [N] list 1 of each atom
  PrimitiveRecord** l2;  // [N] list 2 (suffix sums, far field)
  int32_t* count;        // [N] primitives of each atom
};

// With c (nsets vectors of n_aux doubles) the lists carry the coefficient
// weighted auxiliary functions (rows: n'_max nsets doubles of scratch);
// without it their buffers are zero.
void fit_aux_lists_build(FitAuxLists* L, const Basis* orb, const Basis* aux, const double* c, int nsets,
                         double* rows);
// The buffers of atom a's lists turned into the values of its auxiliary
// functions for the nsets sets, copied into rows f'_a .. of the nsets
// vectors g (n_aux doubles each). use_list2 zero: list 2 is ignored.
void fit_aux_lists_fill(const FitAuxLists& L, const Basis* aux, int a, double* g, int nsets, double* rows,
                        int use_list2);

// Ends the run (every process, with a message) unless the two bases describe
// the same atoms.
void fit_check_bases(const char* routine, const Basis* orb, const Basis* aux);

// ---- the two atom loops ---------------------------------------------------------

// Density passes: in every cycle the slabs of the nmat packed matrices D are
// dealt out; for each own atom i and j = 0 .. i, blocks receives the pair
// blocks (times 2 for j != i: the pair (i, j) is not visited) and
// pair(j, i, blocks) runs. slab: n n_max nmat doubles; blocks: n_max^2 nmat.
template <class Pair>
void fit_density_loop(const Basis* orb, const double* D, int nmat, double* slab, double* blocks, Pair pair,
                      const int* codes = nullptr);

// Matrix passes: for each own atom i the slab buffer (nmat slabs of atom i)
// is zeroed and pair(j, i, slab) runs for j = 0 .. i, writing the pair
// blocks into the slabs (fit_pair_blocks_put); at the end of every cycle
// the slabs are added into the master's nmat packed matrices J. spare: n
// n_max doubles.
template <class Pair>
void fit_matrix_loop(const Basis* orb, double* J, int nmat, double* slab, double* spare, Pair pair,
                     const int* codes = nullptr);

// ---- template definitions ------------------------------------------------------

template <class Pair>
void fit_density_loop(const Basis* orb, const double* D, int nmat, double* slab, double* blocks, Pair pair,
                      const int* codes) {
  const int N = orb->N;
  for (int i0 = 0; i0 < N; i0 += msg_nproc) {
    fit_slabs_deal(D, slab, orb, i0, nmat, codes);
    const int i = i0 + msg_rank;
    if (i >= N) continue;
    for (int j = 0; j <= i; ++j) {
      fit_pair_blocks_get(blocks, slab, orb, j, i, nmat, j != i ? 2.0 : 1.0);
      pair(j, i, blocks);
    }
  }
}

template <class Pair>
void fit_matrix_loop(const Basis* orb, double* J, int nmat, double* slab, double* spare, Pair pair,
                     const int* codes) {
  const int N = orb->N;
  for (int i0 = 0; i0 < N; i0 += msg_nproc) {
    const int i = i0 + msg_rank;
    if (i < N) {
      vec_set(slab, static_cast<int>(fit_slab_size(orb, i) * nmat), 0.0);
      for (int j = 0; j <= i; ++j) pair(j, i, slab);
    }
    fit_slabs_collect(J, slab, spare, orb, i0, nmat, codes);
  }
}
