// The open-shell ring intermediate of the left-hand (lambda) residuals,
// shared by the CCD and the CCSD assemblers.
#pragma once

#include "correlation/contract/densities.hpp"

// Four spin blocks of one doubles quantity: aa (Oa, Oa, Va, Va), bb, ab
// (Oa, Ob, Va, Vb) and ba (ab with the two electrons exchanged), stored
// (na, nb, ni, nj). Not owned.
using AmpBlocksOs = Spin4;

// The six ring blocks Qvovo: aaaa (Va, Va, Oa, Oa), bbbb, aabb (Va, Vb,
// Oa, Ob), bbaa, abab (Va, Va, Ob, Ob), baba (Vb, Vb, Oa, Oa); and the
// master arrays Qoo (Oa x Oa, Ob x Ob) and Qvv (Va x Va, Vb x Vb) of their
// slice traces and diagonal pair sums. Not owned.
struct AmpRingOs {
  const char *aaaa, *bbbb, *aabb, *bbaa, *abab, *baba;
  const char *Qooa, *Qoob, *Qvva, *Qvvb;
};

// Q = alpha X Y, the ring contractions into the six blocks (overwritten;
// X.ab, Y.ab and Y.ba read); Qoo and Qvv from Q's slice traces and
// diagonal pair sums (overwritten).
void amp_qvovo_ring_os(const AmpRingOs& Q, const AmpBlocksOs& X, const AmpBlocksOs& Y, double alpha, int oa, int ob,
                       int va, int vb);

// Y += the rings of the Q blocks with X (added to Y.aa, Y.bb, Y.ab; X.ba
// read): 4 for the same-spin blocks, 1 for the mixed ones, alpha_abab for
// the two terms through the abab and baba blocks.
void amp_qvovo_ring_doubles_os(const AmpRingOs& Q, const AmpBlocksOs& Y, const AmpBlocksOs& X, double alpha_abab,
                               int oa, int ob, int va, int vb);
