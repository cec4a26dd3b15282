// The pair lists of the two local MP2 drivers as their pair operations read
// them, and the amplitude iteration both drivers share.
//
// Virtual domains ("Innoo" of ri_lmp2): no, nitems, nv, ids[nitems],
//   dcount[no], dlist[no][nv], offsets[nitems no + 1].
// Atom domains ("Innoo" of ri_lmp2_projected): no, nitems, na, aoff[na+1],
//   ids[nitems], dcount[no], dlist[no][na], offsets[nitems no + 1], then the
//   nitems x no non-redundant dimensions r(p, k) of the pair-domain bases.
// A pair (held position p, partner k) has the block at offsets[p no + k]; its
// domain D(j, k) is the union of the domains of j = ids[p] and k, and its
// block is m x m with m the number of functions of D (atom domains) or of
// virtuals (virtual domains).
#pragma once

#include <cmath>
#include <cstdint>

#include "rihf/sparse/sparse_util.hpp"

struct RiPairListView {
  bool atoms;
  int no, n, width;  // width: nv or na, the row length of dlist
  const int *aoff, *ids, *dcount, *dlist, *offsets;
  int64_t rtab_at;   // int position of the r-table in the entry (atom domains)
  const int* rtab;   // the r-table as read (atom domains), r(p, k) at p no + k
  int* pos;         // position of a held orbital, -1 elsewhere
  int *d1, *d2;     // two merge buffers
  int64_t maxblock;  // largest block, doubles
  int64_t off(int p, int k) const { return offsets[static_cast<int64_t>(p) * no + k]; }
  int64_t total() const { return offsets[static_cast<int64_t>(n) * no]; }
  // Doubles of all blocks of held position p, and the most of any position.
  int64_t row(int p) const { return offsets[static_cast<int64_t>(p + 1) * no] - off(p, 0); }
  int64_t longest_row() const {
    int64_t most = 0;
    for (int p = 0; p < n; ++p) most = most > row(p) ? most : row(p);
    return most;
  }
  // D(j, k) into out; returns its number of units (virtuals or atoms).
  int merge(int j, int k, int* out) const;
  // Functions of a unit list.
  int dim(const int* list, int nd) const;
};

// Reads the whole entry and builds the tables in the arena (the caller frees
// them with everything after its mark).
// Largest block dimension of the list (the square root of its largest block).
inline int largest_dim(const RiPairListView& L) {
  return static_cast<int>(std::lround(std::sqrt(static_cast<double>(L.maxblock))));
}

RiPairListView ri_pair_list_read(const char* name, bool atoms, const char* who);

// The overlap couplings of every atom (the blocks of the packed overlap s
// above thr, as ri_list_sym_blocks lists them) and room for one extended
// domain; arena blocks.
struct RiAtomCouplings {
  int *list, *count, *ext;
};
RiAtomCouplings ri_atom_couplings(const double* s, const int* aoff, int na, double thr);

// The domain D(j, k) of a pair (into L.d1: nd atoms, m functions) and, when
// m > 0, its extension E by the couplings of its atoms (into c.ext: ne atoms,
// me functions).
struct RiExtendedDomain {
  int nd, m, ne, me;
};
RiExtendedDomain ri_extended_domain(const RiPairListView& L, const RiAtomCouplings& c, int j, int k);

// Creates the entry Y in the list's layout and writes it row by row: for
// each held position p (orbital j) out, cleared to the row's length, is
// filled by fill(p, j, base) (base: the row's offset) and written.
template <class Fill>
void ri_pair_rows_write(const RiPairListView& L, const char* Y, double* out, Fill&& fill) {
  using namespace ri_sparse_util;
  store_alloc(Y, (L.total() > 0 ? L.total() : 1) * kD);
  for (int p = 0; p < L.n; ++p) {
    const int64_t base = L.off(p, 0), len = L.row(p);
    zero(out, len);
    fill(p, L.ids[p], base);
    write_at(Y, base, out, len);
  }
}

// Names of the amplitude iteration. Virtual domains use Foo and Fvv; atom
// domains Foo, the projected overlap Snn and Fock matrix Fnn and the pair
// bases Cnnoo.
struct RiPairSolveNames {
  const char *list, *R, *T, *G, *X, *Y, *Foo, *Fvv, *Snn, *Fnn, *Cnnoo;
};

// T = 0, G = R, then preconditioned steepest descent on the Hylleraas
// functional 2 (T, R) + (T, A T): the master prints one line per iteration
// and writes the functional to *energy. It converges when |x.g| of the
// preconditioned residual x and the residual g falls below convergence^2;
// an iteration that ends otherwise (the iteration limit, or a direction of
// non-positive curvature) ends the run with status 1.
void ri_pair_solve(const RiPairSolveNames& a, bool atoms, double* energy, int iterations, double convergence,
                   double thr);

// Everything the stages of the projected local MP2 share: store names in the
// driver's argument order and the sizes.
struct RiLmp2ProjectedRun {
  const char *Fa, *S, *S12, *Sxyz, *Ca, *Snn, *Fnn, *Foo, *Wnn, *Dnn, *Doo, *locCa, *Caa, *Cnv, *Yno, *Yvv;
  const char *index, *data, *VMM, *PMM, *nr_b, *Kro;
  const char *Iman, *Rman, *Imna, *Rmna, *IMNa, *RMNa, *Imva, *Rmva, *Pmva;
  const char *Innoo, *Rnnoo, *Cnnoo, *Tnnoo, *Gnnoo, *Xnnoo, *Ynnoo;
  double convergence, thr;
  int c, o, n, nAtom, iterations;
};

// The energy from the current "loc_Ca" and projector: three-index chain,
// pair integrals, pair bases and the amplitude iteration (*energy, master).
void ri_lmp2_projected_energy(const RiLmp2ProjectedRun& r, double* energy);
// Densities, the projector term of the orbital gradient and its check
// against central differences; ends the run with exit status 0.
[[noreturn]] void ri_lmp2_projected_check(const RiLmp2ProjectedRun& r, double* energy);
