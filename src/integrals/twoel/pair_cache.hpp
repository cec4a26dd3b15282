// Contracted primitive-pair lists of atom pairs for the integral-direct
// four-centre passes, built once per pass and kept while they fit: a pass
// visits every atom pair as the partner of many others, and building its
// lists (screening norms and Hermite expansions) costs as much as many of
// the quartets computed from them.
#pragma once

#include <cstdint>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/prim.hpp"

struct AtomBasis;

// Contractions of one angular momentum on one atom that use the same
// primitives (general contractions: the 1s and 2s of a correlation-consistent
// carbon set) form a family; every other contraction is a family of its own.
// Families are numbered by their first contraction, members ascending.
struct ShellFamilies {
  int n = 0;                   // families
  int32_t* of = nullptr;       // [S] family of each contraction
  int32_t* first = nullptr;    // [n + 1] start of each family in members
  int32_t* members = nullptr;  // [S] the contractions, family by family
};

// The lists of the atom pair (X, Y), Y's basis first: the list of shells
// (i of X, j of Y) at i nY + j with counts[i nY + j] records. lists is null
// when either atom has no shells.
//
// Family-pair lists (plain lists only): for the families (fX of X, fY of Y)
// whose shell pairs with records (members; on one atom only j <= i) number
// two or more, one list at fX nfY + fY holding the union of the members'
// records (same primitive pairs, in the members' order) with the members'
// components side by side, member after member (i, then j, ascending):
// member (i, j) is member[i nY + j] of its family pair, from component
// offset[i nY + j]. A record's prefactor is the member prefactor of least
// modulus, K (inert members of prefactor 0 aside), and each member's vectors are scaled by K_member / K (zero
// where the member has no such record), so that every member component
// gives the member's own values; and since |K| <= |K_member|, a record pair
// that passes a screen |K_A K_B sqrt(mu)| >= t passes it for every pair of
// members. fam_index[r nm + m] is the record of member m's own list behind
// record r (-1: none), fam_pref[r nm + m] that record's prefactor (0: none),
// fam_sigma[r] the largest |K_member / K| of record r.
// Null entries for family pairs of fewer members; fam_lists null when no
// family pair has two members.
struct AtomPairLists {
  PrimitiveRecord** lists = nullptr;
  int32_t* counts = nullptr;
  int nY = 0;
  PrimitiveRecord** fam_lists = nullptr;  // [nfX nfY]
  int32_t* fam_counts = nullptr;          // [nfX nfY] records
  int32_t* fam_comps = nullptr;           // [nfX nfY] components per record
  int32_t* fam_members = nullptr;         // [nfX nfY] members
  int32_t** fam_index = nullptr;          // [nfX nfY]
  double** fam_pref = nullptr;            // [nfX nfY]
  double** fam_sigma = nullptr;           // [nfX nfY]
  int32_t* member = nullptr;              // [nX nY]
  int32_t* offset = nullptr;              // [nX nY]
  int nfY = 0;
};

class AtomPairListCache {
 public:
  // deriv 0: plain lists (prim_pair_expand_4c); 1: first-derivative lists
  // (extra degree 1, seven vectors per component, prim_pair_expand_4c_d1).
  // t: the lists' screening threshold. Builds the lists of the atom pairs
  // X >= Y in packed order while they leave at least half of the arena's
  // free space and of its free blocks at the start, and at least room
  // bytes (what the caller's work beside the kept lists takes); the others
  // are built at each use.
  AtomPairListCache(AtomBasis* const* atoms, const double* xyz, int Nat, int deriv, double t, int64_t room = 0);
  // The lists of (X, Y), X >= Y: the kept ones, or newly built ones that
  // the caller hands back with put() in the arena's stack order.
  AtomPairLists get(int X, int Y) const;
  void put(int X, int Y, const AtomPairLists& l) const;
  // Releases the kept lists and the cache's tables (everything the arena
  // gave after them too).
  void release();
  // The shell families of atom X (every contraction its own family for
  // derivative lists).
  const ShellFamilies& families(int X) const { return families_[X]; }
  // Whether the lists of (X, Y), X >= Y, are kept (built once, not at use).
  bool kept(int X, int Y) const;

 private:
  AtomPairLists build(int X, int Y) const;
  void build_families(AtomPairLists& l, int X, int Y) const;

  AtomBasis* const* atoms_;
  ShellFamilies* families_ = nullptr;
  const double* xyz_;
  int deriv_;
  double t_;
  AtomPairLists* kept_ = nullptr;
  bool* is_kept_ = nullptr;
};

// The shell families of atom b with the contractions of one l over the same
// exponents merged, as the plain lists' families are (arena; for passes over
// derivative lists, whose cache keeps every contraction apart).
ShellFamilies shell_families_merged(const AtomBasis* b);

// The family-pair fields of l (fam_*, member, offset, nfY) for the
// first-derivative lists l of atoms (X, Y) (lists of AtomPairListCache with
// deriv 1: seven vectors per component), by the rules of the plain lists'
// family-pair lists, the seven vectors of a member component side by side
// as in its own list. FX, FY: the families of X and Y (merged); same: X and
// Y are one atom. Arena, after everything else of l: the caller frees them
// with mem_free(l.fam_lists) or together with l. Leaves l.fam_lists null
// when no family pair has two members.
void pair_family_lists_d1(AtomPairLists& l, const AtomBasis* X, const AtomBasis* Y, const ShellFamilies& FX,
                          const ShellFamilies& FY, bool same);

// ---- family quartets of the direct passes ----------------------------------

// One side of a family quartet: the family-pair list when the passed
// quartets meet two or more of its shell pairs, else the one shell pair's
// own list. ok false: several shell pairs without a family-pair list.
struct FamilySide {
  const PrimitiveRecord* list;
  int32_t count, comps;
  bool merged, ok;
  const int32_t* index;  // merged: member records behind each record
  const double* sigma;   // merged: largest |K_member / K| of each record
  int nm;                // merged: members
  const double* pref;    // merged: the member records' prefactors, as index
};

// The side of family pair f of l met by the quartets q[0 .. n) (shell
// positions i, j, k, l on their atoms): the bra side (k, l) or the ket side
// (i, j).
template <class Quartet>
FamilySide family_side(const AtomPairLists& l, int f, const Quartet* q, int n, bool bra) {
  const int k0 = bra ? q[0].k * l.nY + q[0].l : q[0].i * l.nY + q[0].j;
  bool several = false;
  for (int e = 1; e < n && !several; ++e) several = (bra ? q[e].k * l.nY + q[e].l : q[e].i * l.nY + q[e].j) != k0;
  if (!several) return {l.lists[k0], l.counts[k0], 0, false, true, nullptr, nullptr, 1, nullptr};
  if (!l.fam_lists || !l.fam_lists[f]) return {nullptr, 0, 0, false, false, nullptr, nullptr, 0, nullptr};
  return {l.fam_lists[f], l.fam_counts[f], l.fam_comps[f], true,          true,
          l.fam_index[f], l.fam_sigma[f],  l.fam_members[f], l.fam_pref[f]};
}

// Record pairs of the two sides whose screening value s (from the sides'
// prefactors, the least of their members') lies below hi, the threshold of
// the shared block, while s times the sides' largest prefactor ratios
// reaches lo, the least threshold of a quartet: a member pair may pass its
// own screen there. Two ints per pair; returns the count.
int64_t window_pairs(const FamilySide& br, const FamilySide& kt, double lo, double hi, int32_t* out);

// The bound that window_pairs tests the sigma products against for lo: a
// little below it, since the ratio products are rounded; so every pair
// that may pass is kept.
inline double window_lo_margin(double lo) { return lo * (1.0 - 1e-12); }

// Longest Hermite vector of the window pairs' general path (degrees up to
// 22: the kernel tables' limit).
inline constexpr int kHermWindowMax = herm_count(22);

// The window record pairs that the passed quartets of a family quartet
// keep. A hit: pair (index among the pairs made) kept by quartet e with
// scale s, from the quartet's own records bra and ket. Per pair made: its
// separation R (bra centre minus ket centre) and its Boys values
// (-2 mu)^m F_m(mu |R|^2), m = 0 .. Lo + Li + dl (boys_eval_batch at scale
// 1), order-major: value m of pair u at boys[m np + u]. Hits come pair by
// pair, quartets ascending.
struct WindowHit {
  int32_t pair, e;
  double s;
  const PrimitiveRecord* bra;
  const PrimitiveRecord* ket;
};

struct WindowBatch {
  WindowHit* hits = nullptr;  // arena: the batch's one block
  int64_t nhit = 0;
  int np = 0;          // pairs made
  int Lo = 0, Li = 0;  // the two sides' record degrees
  double *Rx = nullptr, *Ry = nullptr, *Rz = nullptr, *boys = nullptr;
};

// The hits of the window pairs window[0 .. 2 nw) (window_pairs) for the
// quartets e < n: quartet e's own lists own[2 e] (bra) and own[2 e + 1]
// (ket), its members mem[2 e], mem[2 e + 1] in the family-pair lists (0 for
// a side that is one shell pair) and its threshold t[e]; a pair is kept
// where |s| >= t[e], s from the quartet's own records as herm_pair_scale
// forms it (as its own lists would screen it). Boys values of degree
// Lo + Li + dl for the pairs kept by any quartet, one batch call. The
// caller frees the batch with mem_free(b.hits), or with a block taken
// before it (nothing to free when np is 0).
WindowBatch window_batch(const FamilySide& br, const FamilySide& kt, const PrimitiveRecord* const* own,
                         const int32_t* mem, const double* t, int n, const int32_t* window, int64_t nw, int dl);

// Pair u of a window batch: its Boys values of orders 0 .. L into boys and
// its centre difference into R.
inline void window_pair(const WindowBatch& b, int u, int L, double* boys, double* R) {
  for (int m = 0; m <= L; ++m) boys[m] = b.boys[static_cast<int64_t>(m) * b.np + u];
  R[0] = b.Rx[u];
  R[1] = b.Ry[u];
  R[2] = b.Rz[u];
}
