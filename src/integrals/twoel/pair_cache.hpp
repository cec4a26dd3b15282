// Contracted primitive-pair lists of atom pairs for the integral-direct
// four-centre passes, built once per pass and kept while they fit: a pass
// visits every atom pair as the partner of many others, and building its
// lists (screening norms and Hermite expansions) costs as much as many of
// the quartets computed from them.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

struct AtomBasis;

// The lists of the atom pair (X, Y), Y's basis first: the list of shells
// (i of X, j of Y) at i nY + j with counts[i nY + j] records. lists is null
// when either atom has no shells.
struct AtomPairLists {
  PrimitiveRecord** lists = nullptr;
  int32_t* counts = nullptr;
  int nY = 0;
};

class AtomPairListCache {
 public:
  // deriv 0: plain lists (prim_pair_expand_4c); 1: first-derivative lists
  // (extra degree 1, seven vectors per component, prim_pair_expand_4c_d1).
  // t: the lists' screening threshold. Builds the lists of the atom pairs
  // X >= Y in packed order while they leave at least half of the arena's
  // free space at the start; the others are built at each use.
  AtomPairListCache(AtomBasis* const* atoms, const double* xyz, int Nat, int deriv, double t);
  // The lists of (X, Y), X >= Y: the kept ones, or newly built ones that
  // the caller hands back with put() in the arena's stack order.
  AtomPairLists get(int X, int Y) const;
  void put(int X, int Y, const AtomPairLists& l) const;
  // Releases the kept lists and the cache's tables (everything the arena
  // gave after them too).
  void release();

 private:
  AtomPairLists build(int X, int Y) const;

  AtomBasis* const* atoms_;
  const double* xyz_;
  int deriv_;
  double t_;
  AtomPairLists* kept_ = nullptr;
  bool* is_kept_ = nullptr;
};
