// The open-shell ring intermediate of the left-hand residuals.
#include "correlation/amplitude/ring_os.hpp"


// Both functions repack the ring blocks into a DensRingOs and delegate to the density routines;
// here the blocks must be formed before their traces are taken.
void amp_qvovo_ring_os(const AmpRingOs& Q, const AmpBlocksOs& X, const AmpBlocksOs& Y, double alpha, int oa, int ob,
                       int va, int vb) {
  const DensRingOs R{Q.aaaa, Q.bbbb, Q.aabb, Q.bbaa, Q.abab, Q.baba};
  dens_ring_intermediates_os(R, X, Y, alpha, oa, ob, va, vb);
  dens_ring_traces_os(R, Q.Qooa, Q.Qoob, Q.Qvva, Q.Qvvb, oa, ob, va, vb);
}

void amp_qvovo_ring_doubles_os(const AmpRingOs& Q, const AmpBlocksOs& Y, const AmpBlocksOs& X, double alpha_abab,
                               int oa, int ob, int va, int vb) {
  // Only the six ring blocks are passed on; Qoo and Qvv are not used.
  const DensRingOs R{Q.aaaa, Q.bbbb, Q.aabb, Q.bbaa, Q.abab, Q.baba};
  dens_ring_doubles_os({Y.aa, Y.bb, Y.ab}, R, X, alpha_abab, oa, ob, va, vb);
}
