// The open-shell ring intermediate of the left-hand residuals.
#include "correlation/amplitude/ring_os.hpp"

#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"

void amp_qvovo_ring_os(const AmpRingOs& Q, const AmpBlocksOs& X, const AmpBlocksOs& Y, double alpha, int oa, int ob,
                       int va, int vb) {
  XacikYcbkj_os(Q.aaaa, X.aa, Y.aa, oa, oa, oa, va, va, va, 1, 1, 1, alpha, 0.0);
  XacikYcbkj_os(Q.aaaa, X.ab, Y.ba, oa, oa, ob, va, va, vb, 1, 1, 1, alpha, 1.0);
  XacikYcbkj_os(Q.bbbb, X.bb, Y.bb, ob, ob, ob, vb, vb, vb, 1, 1, 1, alpha, 0.0);
  XacikYcbkj_os_b(Q.bbbb, X.ab, Y.ab, ob, ob, oa, vb, vb, va, 1, 1, 1, alpha, 1.0);
  XacikYcbkj_os(Q.aabb, X.aa, Y.ab, oa, ob, oa, va, vb, va, 1, 1, 1, alpha, 0.0);
  XacikYcbkj_os(Q.aabb, X.ab, Y.bb, oa, ob, ob, va, vb, vb, 1, 1, 1, alpha, 1.0);
  XacikYcbkj_os(Q.bbaa, X.bb, Y.ba, ob, oa, ob, vb, va, vb, 1, 1, 1, alpha, 0.0);
  XacikYcbkj_os_b(Q.bbaa, X.ab, Y.aa, ob, oa, oa, vb, va, va, 1, 1, 1, alpha, 1.0);
  XacikYcbkj_os_b(Q.abab, X.ab, Y.ab, ob, ob, oa, va, va, vb, -1, -1, 1, alpha, 0.0);
  XacikYcbkj_os(Q.baba, X.ab, Y.ba, oa, oa, ob, vb, vb, va, -1, -1, 1, alpha, 0.0);
  tc_slice_traces(Q.aaaa, Q.Qooa, oa, va, 1, 1.0, 0.0);
  tc_diag_pair_sum(Q.aaaa, Q.Qvva, oa, va, 1, 1.0, 0.0);
  tc_slice_traces(Q.bbbb, Q.Qoob, ob, vb, 1, 1.0, 0.0);
  tc_diag_pair_sum(Q.bbbb, Q.Qvvb, ob, vb, 1, 1.0, 0.0);
  tc_slice_traces(Q.abab, Q.Qoob, ob, va, 1, 1.0, 1.0);
  tc_diag_pair_sum(Q.abab, Q.Qvva, ob, va, 1, 1.0, 1.0);
  tc_slice_traces(Q.baba, Q.Qooa, oa, vb, 1, 1.0, 1.0);
  tc_diag_pair_sum(Q.baba, Q.Qvvb, oa, vb, 1, 1.0, 1.0);
}

void amp_qvovo_ring_doubles_os(const AmpRingOs& Q, const AmpBlocksOs& Y, const AmpBlocksOs& X, double alpha_abab,
                               int oa, int ob, int va, int vb) {
  XacikYcbkj_os_b(Y.aa, Q.aaaa, X.aa, oa, oa, oa, va, va, va, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Y.bb, Q.bbbb, X.bb, ob, ob, ob, vb, vb, vb, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Y.aa, Q.bbaa, X.ba, oa, oa, ob, va, va, vb, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Y.bb, Q.aabb, X.ab, ob, ob, oa, vb, vb, va, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Y.ab, Q.aaaa, X.ab, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);
  XacikYcbkj_os_b(Y.ab, X.aa, Q.aabb, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);
  XacikYcbkj_os_b(Y.ab, Q.bbaa, X.bb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);
  XacikYcbkj_os_b(Y.ab, X.ba, Q.bbbb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);
  XacikYcbkj_os_b(Y.ab, Q.baba, X.ab, oa, ob, oa, vb, va, vb, 1, -1, -1, alpha_abab, 1.0);
  XacikYcbkj_os_b(Y.ab, X.ba, Q.abab, oa, ob, ob, vb, va, va, -1, 1, -1, alpha_abab, 1.0);
}
