// Open-shell left-hand (lambda) equations of CCD: the residual assembler
// over the spin blocks aa, bb, ab, linear in Z for the fixed converged T,
// and its solver on the open-shell iteration.
#include <cstdio>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/amplitude/ring_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"

namespace {

// The ring, two-index and hole-hole intermediates built from T and P and
// applied to C: Qvovo = T P (rings), their traces and diagonal sums, the
// trace term, the Fock-like terms and the rings on C, Qoooo = P T and its
// ladder on C. With (P, C) = (K, Z) and (Z, K) the two quadratic blocks of
// the left-hand CCD residual.
void ring_block_os(const AmpBlocksOs& T, const AmpBlocksOs& P, const AmpBlocksOs& C, const char* Gaa, const char* Gbb,
                   const char* Gab, const char* Qooooaa, const char* Qoooobb, const char* Qooooab, const AmpRingOs& Q,
                   int oa, int ob, int va, int vb) {
  const char *Qooa = Q.Qooa, *Qoob = Q.Qoob, *Qvva = Q.Qvva, *Qvvb = Q.Qvvb;
  amp_qvovo_ring_os(Q, T, P, 0.5, oa, ob, va, vb);
  double ta = 0.0, tb = 0.0;
  tc_trace_bcast(Qooa, &ta, oa);
  tc_trace_bcast(Qoob, &tb, ob);
  const double h = 0.5 * (ta + tb);
  tc_lincomb_general(Gaa, C.aa, &h, 0, 0, 1, oa, oa, va, va, 1.0);
  tc_lincomb_general(Gbb, C.bb, &h, 0, 0, 1, ob, ob, vb, vb, 1.0);
  tc_lincomb_general(Gab, C.ab, &h, 0, 0, 1, oa, ob, va, vb, 1.0);
  tc_fock_vv_doubles_os(Gaa, C.aa, Qvva, oa, oa, va, va, 1, -2.0);
  tc_fock_vv_doubles_os(Gbb, C.bb, Qvvb, ob, ob, vb, vb, 1, -2.0);
  tc_fock_vv_doubles_os(Gab, C.ab, Qvva, oa, ob, va, vb, 1, -1.0);
  tc_fock_vv_doubles_os_right(Gab, C.ab, Qvvb, oa, ob, va, vb, 1, -1.0);
  tc_fock_oo_doubles_os(Gaa, C.aa, Qooa, oa, oa, va, va, -2.0);
  tc_fock_oo_doubles_os(Gbb, C.bb, Qoob, ob, ob, vb, vb, -2.0);
  tc_fock_oo_doubles_os(Gab, C.ab, Qooa, oa, ob, va, vb, -1.0);
  tc_fock_oo_doubles_os_dist(Gab, C.ab, Qoob, oa, ob, va, vb, -1.0);
  amp_qvovo_ring_doubles_os(Q, {Gaa, Gbb, Gab, nullptr}, C, 1.0, oa, ob, va, vb);
  XabklYabij_os(Qooooaa, P.aa, T.aa, oa, oa, va, va, 0.5, 0.0);
  XabklYabij_os(Qoooobb, P.bb, T.bb, ob, ob, vb, vb, 0.5, 0.0);
  XabklYabij_os(Qooooab, P.ab, T.ab, oa, ob, va, vb, 1.0, 0.0);
  XijklYabkl_os(Gaa, Qooooaa, C.aa, oa, oa, va, va, 0.5);
  XijklYabkl_os(Gbb, Qoooobb, C.bb, ob, ob, vb, vb, 0.5);
  XijklYabkl_os(Gab, Qooooab, C.ab, oa, ob, va, vb, 1.0);
}

}  // namespace

void amp_resid_ccd_lambda_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                             const char* Tba, const char* Zaa, const char* Zbb, const char* Zab, const char* Zba,
                             const AmpQuadraticWorkOs& q, int vvvv) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  const char *Gaa = q.Gaa, *Gbb = q.Gbb, *Gab = q.Gab;
  double e[3] = {};
  tc_dots_general(Zaa, Taa, &e[0], 0, 0, 1, oa, oa, va, va);                                    // 1
  tc_dots_general(Zbb, Tbb, &e[1], 0, 0, 1, ob, ob, vb, vb);                                    // 2
  tc_dots_general(Zab, Tab, &e[2], 0, 0, 1, oa, ob, va, vb);                                    // 3
  const double c = -(0.25 * e[0] + 0.25 * e[1] + e[2]);  // the kernels take the master's value
  tc_lincomb_general(Gaa, k.Rvvooaa, &c, 0, 0, 1, oa, oa, va, va, 1.0);                           // 4
  tc_lincomb_general(Gbb, k.Rvvoobb, &c, 0, 0, 1, ob, ob, vb, vb, 1.0);                           // 5
  tc_lincomb_general(Gab, k.Rvvooab, &c, 0, 0, 1, oa, ob, va, vb, 1.0);                           // 6
  Xbaji_os(Tba, Tab, oa, ob, va, vb, 0.0, 1.0);                                                 // 7
  Xbaji_os(Zba, Zab, oa, ob, va, vb, 0.0, 1.0);                                                 // 8
  Xbaji_os(k.Rvvooba, k.Rvvooab, oa, ob, va, vb, 0.0, 1.0);                                     // 9
  amp_doubles_interaction_os(k.eoa, k.eob, k.eva, k.evb, k.Rooooaa, k.Roooobb, k.Rooooab, k.Rvvooab, k.Rvovoaa,
                             k.Rvovobb, k.Rvovoba, k.Rvovoab, k.Rvvvvaa, k.Rvvvvbb, k.Rvvvvab, Zaa, Zbb, Zab, Gaa,
                             Gbb, Gab, oa, ob, va, vb, vvvv);                                   // 10-28
  const AmpBlocksOs T{Taa, Tbb, Tab, Tba}, K{k.Rvvooaa, k.Rvvoobb, k.Rvvooab, k.Rvvooba}, Z{Zaa, Zbb, Zab, Zba};
  const AmpRingOs Q{q.Qvovoaaaa, q.Qvovobbbb, q.Qvovoaabb, q.Qvovobbaa, q.Qvovoabab, q.Qvovobaba,
                    q.Qooa,      q.Qoob,      q.Qvva,      q.Qvvb};
  ring_block_os(T, K, Z, Gaa, Gbb, Gab, q.Qooooaa, q.Qoooobb, q.Qooooab, Q, oa, ob, va, vb);  // 29-75
  ring_block_os(T, Z, K, Gaa, Gbb, Gab, q.Qooooaa, q.Qoooobb, q.Qooooab, Q, oa, ob, va, vb);  // 76-122
  Xbaji_ss(Gaa, oa, va);                                                                        // 123
  Xbaji_ss(Gbb, ob, vb);                                                                        // 124
}

void amp_ccd_lambda_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                             const char* Tba, const char* Zaa, const char* Zbb, const char* Zab, const char* Zba,
                             const char* Baa, const char* Bbb, const char* Bab, const AmpQuadraticWorkOs& q,
                             const AmpAoLadderOs& l, int ladder, int iterations, double threshold) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  amp_require_vvvv_os("E1(CCD)", k.Rvvvvaa, k.Rvvvvbb, k.Rvvvvab, ladder);
  if (msg_master) std::printf("\n\n E1(CCD):\n No=%2d,%2d, Nv=%3d,%3d\n", oa, ob, va, vb);
  AmpQuadraticWorkOs work = q;
  work.Gaa = "ci.Gvvooaa";
  work.Gbb = "ci.Gvvoobb";
  work.Gab = "ci.Gvvooab";
  amp_quadratic_work_create_os(work, oa, ob, va, vb);
  // The shift: the open-shell CCD energy S(T, K) of the converged T.
  double e[3] = {};
  tc_dots_general(Taa, k.Rvvooaa, &e[0], 0, 0, 1, oa, oa, va, va);
  tc_dots_general(Tbb, k.Rvvoobb, &e[1], 0, 0, 1, ob, ob, vb, vb);
  tc_dots_general(Tab, k.Rvvooab, &e[2], 0, 0, 1, oa, ob, va, vb);
  const double E = 0.25 * e[0] + 0.25 * e[1] + e[2];
  tc_update_doubles_os(Zaa, Baa, k.eoa, k.eoa, k.eva, k.eva, oa, oa, va, va, -1, 0.0, -1.0);
  tc_update_doubles_os(Zbb, Bbb, k.eob, k.eob, k.evb, k.evb, ob, ob, vb, vb, -1, 0.0, -1.0);
  tc_update_doubles_os(Zab, Bab, k.eoa, k.eob, k.eva, k.evb, oa, ob, va, vb, -1, 0.0, -1.0);
  const int vvvv = ladder != 0 ? 0 : 1;
  const char* const Y[5] = {nullptr, nullptr, Baa, Bbb, Bab};
  AmpLoopOs p{"E1(CCD)", false, k.eoa, k.eob, k.eva, k.evb, {nullptr, nullptr, Zaa, Zbb, Zab},
              {nullptr, nullptr, work.Gaa, work.Gbb, work.Gab}, {nullptr, nullptr, Baa, Bbb, Bab}, nullptr,
              oa, ob, va, vb, iterations, threshold, nullptr, nullptr};
  p.Y = Y;
  p.shift = E;
  amp_solver_loop_os(p, [&] {
    amp_resid_ccd_lambda_os(k, Taa, Tbb, Tab, Tba, Zaa, Zbb, Zab, Zba, work, vvvv);
    if (ladder != 0)
      amp_ao_ladder_os(l.VNNNN, l.Ca, l.Cb, l.Tnnaa, l.Tnnbb, l.Tnnab, l.Gnnaa, l.Gnnbb, l.Gnnab, Zaa, Zbb, Zab,
                       work.Gaa, work.Gbb, work.Gab, l.N, l.Nc, oa, ob, va, vb);
  });
  amp_quadratic_work_free_os(work);
}
