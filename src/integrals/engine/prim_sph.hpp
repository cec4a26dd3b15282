// Components of a primitive in the all-harmonics lists (one record per
// primitive of an atom, or per pair of primitives of two atoms).
//
// A primitive i whose contractions span the angular momenta l_low(i) ..
// l_high(i) carries the 2l + 1 real solid harmonics of every l in that range,
// l ascending, m = 0, +1, -1, ... within one l:
//   count  = (l_high + 1)^2 - l_low^2,
//   offset of harmonic l = l^2 - l_low^2.
// For l_low = 0 this is (L+1)^2 and l^2, for l_low = l_high it is 2L + 1 and
// 0; the general form also covers exponents shared by, say, p and d shells
// without an s shell, which the basis reader produces when it merges equal
// exponents. A pair record of primitives i (on A) and j (on B) holds the
// blocks (lb, la), lb outer, la inner, each (2la+1)(2lb+1) harmonic pairs
// (ma fastest): pair (la, ma; lb, mb) is component
//   offset_B(lb) count_A + offset_A(la) (2lb+1) + mb (2la+1) + ma.
#pragma once

#include "moldata/basis.hpp"

// Number of harmonic components of primitive i of basis.
inline int prim_sph_count(const AtomBasis* basis, int i) {
  const int h = basis->l_high[i], l0 = basis->l_low[i];
  return (h + 1) * (h + 1) - l0 * l0;
}

// First component of the harmonics of angular momentum l (l_low <= l <=
// l_high) inside primitive i's components.
inline int prim_sph_offset(const AtomBasis* basis, int i, int l) {
  const int l0 = basis->l_low[i];
  return l * l - l0 * l0;
}
