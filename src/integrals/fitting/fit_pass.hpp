// The common scheme of the on-the-fly three-centre passes (fitting.hpp):
// atom slabs, pair blocks cut out of a slab, the deal of the atom pairs over
// the processes, and the auxiliary primitive lists of every atom.
//
// Atom slab of atom a of one packed n x n matrix: rows 0 .. f_a + n_a - 1
// crossed with the n_a columns of atom a, (f_a + n_a) n_a doubles, element
// (r, c) at r + c (f_a + n_a) holding matrix element (r, f_a + c); the slabs
// of nmat matrices follow one another. Together the slabs of all atoms
// cover the lower triangle once, each atom's diagonal block in both
// orientations.
//
// Pair deal (fit_pair_deal): the atom pairs j <= i are weighed by their
// cost in the kernels and dealt heaviest first, each to the process with
// the least weight so far. Rows of one atom differ a lot in cost (row i has
// i + 1 pairs, a carbon's pairs cost many times a hydrogen's, distant pairs
// keep few primitive pairs), so a deal of whole rows leaves processes idle;
// pairs balance to within one pair. The density passes (projections,
// gradients) sum over pairs and keep this deal, so that a run gives the same
// bits every time; the projection, where the processes share memory,
// claims units of pairs instead (fit_pair_deal_units), sums each unit apart
// and adds the units in their order. In the matrix passes each matrix
// element comes from exactly one pair, so the sums onto the master add
// zeros and do not depend
// on the process count or the deal: when the processes share one node's
// memory (runtime/msg_shared.hpp) they claim those pairs instead, heaviest
// first, one at a time (fit_pair_deal_start, fit_pair_next), and a process
// that runs faster takes more pairs, so none waits long at the end of a
// pass. The passes share the whole packed densities with every process once
// (broadcast) and sum the matrices onto the master once.
//
// Cycles (fit_slabs_deal, for the passes that still deal rows): atom i
// belongs to process i mod P; a cycle starts at i0 (a multiple of P) and
// gives atom i0 + p to process p. Every process runs every cycle (a process
// whose atom is at or beyond N just takes part in the exchanges), so sends
// and receives always match.
#pragma once

#include <cstdint>
#include <cstdio>

#include "integrals/engine/coul3c.hpp"
#include "integrals/engine/hessian.hpp"
#include "integrals/engine/prim.hpp"
#include "moldata/basis.hpp"
#include "runtime/timer.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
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

// Adds the slabs of atom a (nmat of them, in slab) into the nmat packed
// matrices M, each element at its packed position (the diagonal block
// once). spare: one slab of n n_max doubles.
void fit_slab_add(double* M, const double* slab, double* spare, const Basis* b, int a, int nmat,
                  const int* codes = nullptr);

// Atom pairs j <= i of the basis: N (N + 1) / 2.
int64_t fit_pair_count(const Basis* b);

// Weight of the atom pair j <= i: over the primitive pairs (exponent a of
// atom j, b of atom i) that a pair list keeps at any threshold (mu R^2 <=
// kPrimMaxMuR2, mu = ab/(a + b), R the distance of the atoms), the sum of
// herm_count(l_high(a) + l_high(b)) + 10, the pair record's Hermite
// components plus the fixed cost of a record pair in the kernels.
double fit_pair_weight(const Basis* b, int j, int i);

// This process's atom pairs (the same table on every process, from the
// basis alone): pairs taken by falling fit_pair_weight (ties: ascending i,
// then j) and each given to the process of least total weight so far (ties:
// the lowest rank). own (fit_pair_count entries) receives the own pairs as
// i N + j in ascending order; returns their count. One process owns all.
int64_t fit_pair_deal(const Basis* b, int64_t* own);

// The atom pairs of one pass for this process, as fit_pair_next hands them
// out: claimed from a node-shared counter in the order of falling weight
// when `claim` is set and the processes share memory, else this process's
// fit_pair_deal. Claims only for passes whose pairs write disjoint results.
struct FitPairDeal {
  int64_t* codes = nullptr;     // pairs i N + j: all, heaviest first (claimed), or the own ones (arena)
  int64_t count = 0;            // entries of codes
  int64_t next = 0;             // static deal: the next own pair
  int64_t* counter = nullptr;   // node-shared claim counter, null: static deal
  // Claimed units (fit_pair_deal_units): codes grouped by unit, unit u's at
  // first[u] .. first[u + 1] - 1; null: pairs claimed one at a time.
  int64_t* first = nullptr;
  int64_t units = 0;
  int64_t unit = -1;            // the unit of the pair fit_pair_next returned last
};

// Units of atom pairs that the density passes claim.
inline constexpr int64_t FIT_PAIR_UNITS = 64;

// Collective, needs msg_shared_claims(): a deal of the atom pairs into
// min(FIT_PAIR_UNITS, pairs) units of about equal weight (heaviest first,
// each to the unit with the least weight so far; the same units whatever
// the number of processes), which the processes claim one at a time. For
// density passes that sum each unit's pairs apart and add the units in
// their order (deal->unit tells which unit a pair belongs to). Codes from
// the arena, as fit_pair_deal_start's.
void fit_pair_deal_units(const Basis* b, FitPairDeal* deal);

// Collective: the deal of a pass (codes from the arena; the caller releases
// them with its later arena blocks).
void fit_pair_deal_start(const Basis* b, FitPairDeal* deal, bool claim);

// The next pair i N + j of this process, or -1 when none is left.
int64_t fit_pair_next(FitPairDeal* deal);

// The nmat packed matrices M (master) on every process: the master's M
// itself, on a worker an arena copy (broadcast; collective). The caller
// releases a worker's copy with its own arena blocks.
const double* fit_matrices_share(const double* M, const Basis* b, int nmat);

// Sums acc (nmat packed matrices on every process) onto the master and
// adds the sum into the master's M (collective; acc is left undefined).
void fit_matrices_add(double* M, double* acc, const Basis* b, int nmat);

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
// Sets the buffers of every atom's lists to zero, as built without c.
void fit_aux_lists_clear(const FitAuxLists& L, const Basis* aux);

// The sum over atom pairs of a projection pass (the auxiliary lists L of
// nsets sets filled pair by pair) into nsets vectors of n_aux doubles on the
// master. Where the processes share one node's memory they claim units of
// pairs (fit_pair_deal_units), so that a faster process takes more; each
// unit's projection goes to a node-shared slot of its own, and the slots are
// added in unit order: a run gives the same bits every time and at every
// process count. Otherwise the static deal. Use: fit_projection_open, then
// fit_density_loop with fit_projection_deal as its deal and
// fit_projection_pair at the start of every pair, then
// fit_projection_close. Arena blocks: released by the caller with its
// earlier ones.
struct FitProjection {
  const Basis* aux = nullptr;
  const FitAuxLists* L = nullptr;
  double* rows = nullptr;
  int nsets = 0;
  int64_t ng = 0, slot = 0;
  bool claim = false;
  FitPairDeal units;
  double* slots = nullptr;  // node-shared: a slot per unit
  double* own = nullptr;    // this process's sum (a worker's from the arena)
  int64_t held = -1;        // the unit whose pairs the lists hold
};
// Collective. g: the master's result (nsets n_aux doubles).
void fit_projection_open(FitProjection* p, const Basis* orb, const Basis* aux, const FitAuxLists* L, int nsets,
                         double* rows, double* g);
// The deal for fit_density_loop: the claimed units, or null for the static one.
inline FitPairDeal* fit_projection_deal(FitProjection* p) { return p->claim ? &p->units : nullptr; }
// Before a pair's contributions: a new unit puts the lists of the last one
// into its slot and clears them.
void fit_projection_pair(FitProjection* p);
// Collective: the sums onto the master's g.
void fit_projection_close(FitProjection* p);

// Ends the run (every process, with a message) unless the two bases describe
// the same atoms.
void fit_check_bases(const char* routine, const Basis* orb, const Basis* aux);

// ---- the two atom loops ---------------------------------------------------------

// Density passes: the nmat packed matrices D (master) are shared; for each
// pair (j, i) of this process (fit_pair_next) blocks receives the pair blocks (times
// 2 for j != i: the pair (i, j) is not visited) and pair(j, i, blocks) runs.
// slab: n n_max nmat doubles; blocks: n_max^2 nmat.
// claimed: a deal made by fit_pair_deal_units to take instead of the
// static one (the caller releases its codes).
template <class Pair>
void fit_density_loop(const Basis* orb, const double* D, int nmat, double* slab, double* blocks, Pair pair,
                      const int* codes = nullptr, FitPairDeal* claimed = nullptr);

// Matrix passes: pair(j, i, slab) runs for each pair of this process
// (fit_pair_next), writing the pair blocks into the slab buffer (nmat slabs
// of atom i; fit_pair_blocks_put), which is zeroed whenever the row i
// changes and gathered into packed matrices (J itself with one process)
// when it changes again; those are summed into the master's nmat packed
// matrices J at the end. spare: n n_max doubles.
template <class Pair>
void fit_matrix_loop(const Basis* orb, double* J, int nmat, double* slab, double* spare, Pair pair,
                     const int* codes = nullptr);

// The primitive pair list of atoms j and i of orb (prim_pair_list with
// threshold, order and nsets); body(pairs, np) runs when it is not empty,
// and the list is freed after. Returns whether body ran.
template <class Body>
bool fit_pair_list_run(const Basis* orb, int j, int i, double threshold, int order, int nsets, Body&& body) {
  PrimitiveRecord* pairs;
  int32_t np;
  prim_pair_list(&pairs, &np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], threshold, order,
                 nsets, 0);
  if (np == 0) return false;
  body(pairs, np);
  mem_free(pairs);
  return true;
}

// A worker's own room for the broadcast coefficients (naux nvec doubles,
// put in *c) and its share of the gradient (3 N zeros, put in *G); the
// master keeps the caller's. Returns the room to free, nullptr on the master.
inline double* fit_gradient_room(const Basis* aux, int nvec, int N, const double** c, double** G) {
  if (msg_master) return nullptr;
  const int64_t nc = static_cast<int64_t>(aux->nfunc) * nvec;
  double* own = mem_alloc_n<double>(nc + 3 * N);
  *c = own;
  *G = own + nc;
  vec_set(*G, 3 * N, 0.0);
  return own;
}

// The scratch of one density pass, one arena block: the slabs (n n_max nmat
// doubles), the pair blocks (n_max^2 nmat), nwork doubles of work and the
// coefficient rows (the largest auxiliary atom's functions times nrows).
struct FitPassScratch {
  double* slab;
  double* blocks;
  double* work;
  double* rows;
};
inline FitPassScratch fit_pass_scratch(const Basis* orb, const Basis* aux, int nmat, int64_t nwork, int nrows) {
  const int n = orb->nfunc, nmax = orb->max_atom_func;
  const int64_t sq = static_cast<int64_t>(nmax) * nmax;
  FitPassScratch s;
  s.slab = mem_alloc_n<double>((static_cast<int64_t>(n) * nmax + sq) * nmat + nwork +
                               static_cast<int64_t>(aux->max_atom_func) * nrows);
  s.blocks = s.slab + static_cast<int64_t>(n) * nmax * nmat;
  s.work = s.blocks + sq * nmat;
  s.rows = s.work + nwork;
  return s;
}

// The pair loop of the derivative passes: per atom pair (j, i) of the
// density (fit_density_loop over s) the primitive pair list at order 'order'
// with nsets sets, expand(pairs, np, j, i, B, s.work) of the pair's density
// blocks B, then act(pairs, np, j, i).
template <class Expand, class Act>
void fit_expanded_pair_loop(const Basis* orb, const double* D, int nmat, const FitPassScratch& s, int order, int nsets,
                            double threshold, Expand& expand, Act act, FitPairDeal* claimed = nullptr) {
  fit_density_loop(
      orb, D, nmat, s.slab, s.blocks,
      [&](int j, int i, double* B) {
        fit_pair_list_run(orb, j, i, threshold, order, nsets, [&](PrimitiveRecord* pairs, int32_t np) {
          expand(pairs, np, j, i, B, s.work);
          act(pairs, np, j, i);
        });
      },
      nullptr, claimed);
}

// The claimed units of a gradient pass over atom pairs (fit_gradient_pass):
// open, fit_gradient_units_deal as the loop's deal, per pair the target
// fit_gradient_units_target(G) to add the pair's gradient to, then close.
struct FitGradientUnits {
  int64_t n = 0, slot = 0;  // gradient length 3N; doubles per slot
  bool claim = false;
  FitPairDeal units;
  double* slots = nullptr;  // node-shared: a slot per unit, zero at the start
};
// Collective.
FitGradientUnits fit_gradient_units_open(const Basis* orb);
inline FitPairDeal* fit_gradient_units_deal(FitGradientUnits* u) { return u->claim ? &u->units : nullptr; }
// The slot of the current pair's unit, or G with the static deal.
inline double* fit_gradient_units_target(FitGradientUnits* u, double* G) {
  return u->claim ? u->slots + u->units.unit * u->slot : G;
}
// Collective: the slots added in unit order onto this process's run of G
// (a worker's G zero before), ready for the sum onto the master.
void fit_gradient_units_close(FitGradientUnits* u, double* G);

// ---- the Coulomb derivative passes over real densities -------------------------
//
// Shared by the plain passes (coulomb.cpp, deriv.cpp) and the relativistic
// ones (relativistic.cpp): D holds nmat packed matrices of which
// expand(pairs, np, j, i, blocks, work) turns the pair blocks of atoms
// j <= i into the nvec densities of the pair records (work: nwork doubles of
// scratch); order is the derivative order the pair lists are built for.

// Adds the gradient of the pair records of atoms j, i contracted with the
// coefficient lists of every atom into G (3N; the auxiliary atom's part by
// translational invariance).
void fit_pair_gradient_add(double* G, const FitAuxLists& L, PrimitiveRecord* pairs, int np, int nvec, int N, int j,
                           int i, double threshold);

// The three-centre gradient with the coefficients c (master) summed into
// the master's G (3N).
template <class Expand>
void fit_gradient_pass(const Basis* orb, const Basis* aux, double* G, const double* D, const double* c, int nvec,
                       int nmat, int64_t nwork, int order, double threshold, Expand expand);
// First derivatives of the projections, g (master; 3 N nvec vectors of
// n_aux, set k 3N + c: vector k, coordinate c).
template <class Expand>
void fit_deriv1_pass(const Basis* orb, const Basis* aux, double* g, const double* D, int nvec, int nmat,
                     int64_t nwork, int order, double threshold, Expand expand);
// Second derivatives with the coefficients c (master) added into the
// master's packed Hessian H.
template <class Expand>
void fit_deriv2_pass(const Basis* orb, const Basis* aux, double* H, const double* D, const double* c, int nvec,
                     int nmat, int64_t nwork, int order, double threshold, Expand expand);
// The window matrices' pass (fit_coulomb_matrix_deriv1 and its relativistic
// twin; routine names them in messages): derivatives of the fitted Coulomb
// matrices by the atoms a0 .. a0 + nw - 1, Jd as there. Per atom pair the
// list at derivative order 'order'; contract(pairs, np, j, i, blk, extra,
// dblocks) contracts the records' potentials into six blocks of blk doubles
// per vector k (d/dA x, y, z then d/dB, from (6 k) blk in dblocks), with
// nextra blocks of n_max^2 doubles per vector of scratch in extra.
template <class Contract>
void fit_matrix_deriv1_pass(const char* routine, const Basis* orb, const Basis* aux, double* Jd, const double* c,
                            int a0, int nw, int nvec, int order, int nextra, double threshold, Contract contract);

// ---- template definitions ------------------------------------------------------

template <class Expand>
void fit_gradient_pass(const Basis* orb, const Basis* aux, double* G, const double* D, const double* c, int nvec,
                       int nmat, int64_t nwork, int order, double threshold, Expand expand) {
  timer_op("Coulomb-type Gradient", '-');
  const int N = orb->N, naux = aux->nfunc;
  double* own = fit_gradient_room(aux, nvec, N, &c, &G);
  const FitPassScratch s = fit_pass_scratch(orb, aux, nmat, nwork, nvec);
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, s.rows);
  // Where the processes share one node's memory they claim units of pairs
  // (a faster process takes more), each unit summed from zero into a
  // node-shared slot of its own and the slots added in unit order: the same
  // bits at every process count. Otherwise the static deal into G.
  FitGradientUnits u = fit_gradient_units_open(orb);
  fit_expanded_pair_loop(orb, D, nmat, s, order, 6 * nvec, threshold, expand,
                         [&](PrimitiveRecord* pairs, int32_t np, int j, int i) {
                           fit_pair_gradient_add(fit_gradient_units_target(&u, G), L, pairs, np, nvec, N, j, i,
                                                 threshold);
                         },
                         fit_gradient_units_deal(&u));
  fit_gradient_units_close(&u, G);
  msg_op(G, 3 * N, MSG_DOUBLE, 0, '+');
  mem_free(own != nullptr ? own : s.slab);
  timer_op("Coulomb-type Gradient", '+');
}

template <class Expand>
void fit_deriv1_pass(const Basis* orb, const Basis* aux, double* g, const double* D, int nvec, int nmat,
                     int64_t nwork, int order, double threshold, Expand expand) {
  timer_op("Coulomb-type 1st Derivatives", '-');
  const int N = orb->N, naux = aux->nfunc;
  const int nsets = 3 * N * nvec;  // set k 3N + c: vector k, coordinate c
  const FitPassScratch s = fit_pass_scratch(orb, aux, nmat, nwork, nsets);
  double* rows = s.rows;
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, nullptr, nsets, rows);
  fit_expanded_pair_loop(orb, D, nmat, s, order, 6 * nvec, threshold, expand,
                         [&](PrimitiveRecord* pairs, int32_t np, int j, int i) {
                           for (int a = 0; a < N; ++a)
                             herm_pair_aux_coulomb_d1(L.l1[a], L.l2[a], pairs, L.count[a], np, nvec, threshold, 3 * j,
                                                      3 * i, 3 * a, 3 * N);
                         });
  double* out = msg_master ? g : mem_alloc_n<double>(static_cast<int64_t>(naux) * nsets);
  for (int a = N - 1; a >= 0; --a) fit_aux_lists_fill(L, aux, a, out, nsets, rows, 1);
  msg_op(out, naux * nsets, MSG_DOUBLE, 0, '+');
  mem_free(s.slab);
  timer_op("Coulomb-type 1st Derivatives", '+');
}

template <class Expand>
void fit_deriv2_pass(const Basis* orb, const Basis* aux, double* H, const double* D, const double* c, int nvec,
                     int nmat, int64_t nwork, int order, double threshold, Expand expand) {
  timer_op("Coulomb-type 2nd Derivatives", '-');
  const int N = orb->N, naux = aux->nfunc;
  const int64_t nH = static_cast<int64_t>(3 * N) * (3 * N + 1) / 2;
  const FitPassScratch s = fit_pass_scratch(orb, aux, nmat, nwork, nvec);
  if (!msg_master) {
    double* own = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec + nH);
    c = own;
    H = own + static_cast<int64_t>(naux) * nvec;
    vec_set(H, static_cast<int>(nH), 0.0);
  }
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, s.rows);
  fit_expanded_pair_loop(orb, D, nmat, s, order, 21 * nvec, threshold, expand,
                         [&](PrimitiveRecord* pairs, int32_t np, int j, int i) {
                           for (int a = 0; a < N; ++a) {
                             double v[21];  // A-A, B-B packed, then 12 + 3b + a mixed
                             herm_pair_aux_coulomb_grad(L.l1[a], L.l2[a], pairs, v, L.count[a], np, nvec, 21,
                                                        threshold);
                             herm_hessian_add_3c(H, v, 3 * j, 3 * i, 3 * a);
                           }
                         });
  msg_op(H, static_cast<int>(nH), MSG_DOUBLE, 0, '+');
  mem_free(s.slab);
  timer_op("Coulomb-type 2nd Derivatives", '+');
}

template <class Contract>
void fit_matrix_deriv1_pass(const char* routine, const Basis* orb, const Basis* aux, double* Jd, const double* c,
                            int a0, int nw, int nvec, int order, int nextra, double threshold, Contract contract) {
  fit_check_bases(routine, orb, aux);
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc;
  if (a0 < 0 || nw < 0 || a0 + nw > N) {
    std::printf("%d: %s: window of atoms %d .. %d outside the %d atoms\n", msg_rank, routine, a0, a0 + nw - 1, N);
    msg_abort();
  }
  timer_op("Coulomb-type 1st Derivatives", '-');
  const int nmat = 3 * nw * nvec;  // matrix (k nw + (a - a0)) 3 + x
  const int64_t sq = static_cast<int64_t>(nmax) * nmax, slab_size = static_cast<int64_t>(n) * nmax;
  double* slab = mem_alloc_n<double>((nmat + 1) * slab_size + (nmat + (nextra + 6) * nvec) * sq +
                                     static_cast<int64_t>(aux->max_atom_func) * nvec);
  double* spare = slab + nmat * slab_size;
  double* wblocks = spare + slab_size;
  double* extra = wblocks + nmat * sq;
  double* dblocks = extra + nextra * nvec * sq;
  double* rows = dblocks + 6 * nvec * sq;
  if (!msg_master) c = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec);
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  auto in_window = [&](int a) { return a >= a0 && a < a0 + nw; };
  fit_matrix_loop(orb, Jd, nmat, slab, spare, [&](int j, int i, double* S) {
    const int64_t blk = static_cast<int64_t>(orb->atom_first[j + 1] - orb->atom_first[j]) *
                        (orb->atom_first[i + 1] - orb->atom_first[i]);
    PrimitiveRecord* pairs;
    int32_t np;
    prim_pair_list(&pairs, &np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], threshold, order,
                   nvec, 0);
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
      contract(pairs, np, j, i, blk, extra, dblocks);
      for (int k = 0; k < nvec; ++k) {
        if (wj) add(k, 0, j, 1.0);
        if (wi) add(k, 1, i, 1.0);
      }
    }
    for (int a = a0; a < a0 + nw; ++a) {
      herm_pair_aux_coulomb_b(pairs, L.l1[a], L.l2[a], np, L.count[a], nvec, 1, threshold);
      contract(pairs, np, j, i, blk, extra, dblocks);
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


template <class Pair>
void fit_density_loop(const Basis* orb, const double* D, int nmat, double* slab, double* blocks, Pair pair,
                      const int* codes, FitPairDeal* claimed) {
  const int N = orb->N;
  FitPairDeal own;
  if (claimed == nullptr) fit_pair_deal_start(orb, &own, false);  // sums over pairs: the same order every run
  FitPairDeal& deal = claimed != nullptr ? *claimed : own;
  const double* Dall = fit_matrices_share(D, orb, nmat);
  int row = -1;
  for (int64_t code; (code = fit_pair_next(&deal)) >= 0;) {
    const int i = static_cast<int>(code / N), j = static_cast<int>(code % N);
    if (i != row) {
      fit_slab_get(Dall, slab, orb, i, nmat, codes);
      row = i;
    }
    fit_pair_blocks_get(blocks, slab, orb, j, i, nmat, j != i ? 2.0 : 1.0);
    pair(j, i, blocks);
  }
  if (claimed == nullptr) mem_free(own.codes);
}

template <class Pair>
void fit_matrix_loop(const Basis* orb, double* J, int nmat, double* slab, double* spare, Pair pair,
                     const int* codes) {
  const int N = orb->N;
  FitPairDeal deal;
  fit_pair_deal_start(orb, &deal, true);  // every element from one pair: claims keep the bits
  const int64_t np = static_cast<int64_t>(orb->nfunc) * (orb->nfunc + 1) / 2;
  double* acc = J;
  if (msg_nproc > 1) {
    acc = mem_alloc_n<double>(np * nmat);
    for (int64_t k = 0; k < np * nmat; ++k) acc[k] = 0.0;
  }
  int row = -1;
  for (int64_t code; (code = fit_pair_next(&deal)) >= 0;) {
    const int i = static_cast<int>(code / N), j = static_cast<int>(code % N);
    if (i != row) {
      if (row >= 0) fit_slab_add(acc, slab, spare, orb, row, nmat, codes);
      vec_set(slab, static_cast<int>(fit_slab_size(orb, i) * nmat), 0.0);
      row = i;
    }
    pair(j, i, slab);
  }
  if (row >= 0) fit_slab_add(acc, slab, spare, orb, row, nmat, codes);
  if (msg_nproc > 1) fit_matrices_add(J, acc, orb, nmat);
  mem_free(deal.codes);
}
