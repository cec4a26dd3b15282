// Open-shell CID and CCD: the residual assemblers over the spin blocks aa,
// bb, ab, and their solvers on the open-shell iteration.
#include <cstdio>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"

void amp_doubles_interaction_os(const char* eoa, const char* eob, const char* eva, const char* evb,
                                const char* Rooooaa, const char* Roooobb, const char* Rooooab, const char* Rvvooab,
                                const char* Rvovoaa, const char* Rvovobb,
                                const char* Rvovoba, const char* Rvovoab, const char* Rvvvvaa, const char* Rvvvvbb,
                                const char* Rvvvvab, const char* Taa, const char* Tbb, const char* Tab,
                                const char* Gaa, const char* Gbb, const char* Gab, int oa, int ob, int va, int vb,
                                int vvvv) {
  tc_update_doubles_os(Gaa, Taa, eoa, eoa, eva, eva, oa, oa, va, va, 1, 1.0, 1.0);              // 1
  tc_update_doubles_os(Gbb, Tbb, eob, eob, evb, evb, ob, ob, vb, vb, 1, 1.0, 1.0);              // 2
  tc_update_doubles_os(Gab, Tab, eoa, eob, eva, evb, oa, ob, va, vb, 1, 1.0, 1.0);              // 3
  XijklYabkl_os(Gaa, Rooooaa, Taa, oa, oa, va, va, 0.5);                                        // 4
  XijklYabkl_os(Gbb, Roooobb, Tbb, ob, ob, vb, vb, 0.5);                                        // 5
  XijklYabkl_os(Gab, Rooooab, Tab, oa, ob, va, vb, 1.0);                                        // 6
  XacikYcbkj_os(Gaa, Rvovoaa, Taa, oa, oa, oa, va, va, va, -1, 1, 1, -4.0, 1.0);                // 7
  XacikYcbkj_os(Gbb, Rvovobb, Tbb, ob, ob, ob, vb, vb, vb, -1, 1, 1, -4.0, 1.0);                // 8
  XacikYbcjk(Gaa, Rvvooab, Tab, oa, oa, ob, va, va, vb, 1, -1, 1, 4.0, 1.0);                    // 9
  XacikYcbkj_os_b(Gbb, Rvvooab, Tab, ob, ob, oa, vb, vb, va, 1, 1, 1, 4.0, 1.0);                // 10
  XacikYcbkj_os(Gab, Rvvooab, Tbb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);                  // 11
  XacikYbcjk(Gab, Tab, Rvovobb, oa, ob, ob, va, vb, vb, 1, 1, 1, -1.0, 1.0);                    // 12
  XacikYcbkj_os(Gab, Taa, Rvvooab, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);                  // 13
  XacikYcbkj_os(Gab, Rvovoaa, Tab, oa, ob, oa, va, vb, va, -1, 1, 1, -1.0, 1.0);                // 14
  XacikYbcjk(Gab, Tab, Rvovoab, oa, ob, ob, vb, va, va, -1, 1, -1, -1.0, 1.0);                  // 15
  XacikYcbkj_os(Gab, Rvovoba, Tab, oa, ob, oa, vb, va, vb, -1, -1, -1, -1.0, 1.0);              // 16
  if (vvvv != 0) XabcdYcdij_os(Gaa, Rvvvvaa, Taa, oa, oa, va, va, 1, 0.5);                      // 17
  if (vvvv != 0) XabcdYcdij_os(Gbb, Rvvvvbb, Tbb, ob, ob, vb, vb, 1, 0.5);                      // 18
  if (vvvv != 0) XabcdYcdij_os(Gab, Rvvvvab, Tab, oa, ob, va, vb, 0, 1.0);                      // 19
}

void amp_quadratic_block_os(const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab, const char* Taa,
                            const char* Tbb, const char* Tab, const char* Tba, const char* Gaa, const char* Gbb,
                            const char* Gab, const char* Qooooaa, const char* Qoooobb, const char* Qooooab,
                            const char* Qvovoaaaa, const char* Qvovobbbb, const char* Qvovoaabb,
                            const char* Qvovobbaa, const char* Qvovoabab, const char* Qvovobaba, const char* Qooa,
                            const char* Qoob, const char* Qvva, const char* Qvvb, int oa, int ob, int va, int vb) {
  double ca = 0.0, cb = 0.0;
  XacikYcbkj_os(Qvovoaaaa, Rvvooaa, Taa, oa, oa, oa, va, va, va, 1, 1, 1, 0.5, 0.0);            // 1
  XacikYcbkj_os(Qvovoaaaa, Rvvooab, Tba, oa, oa, ob, va, va, vb, 1, 1, 1, 0.5, 1.0);            // 2
  XacikYcbkj_os(Qvovobbbb, Rvvoobb, Tbb, ob, ob, ob, vb, vb, vb, 1, 1, 1, 0.5, 0.0);            // 3
  XacikYcbkj_os_b(Qvovobbbb, Rvvooab, Tab, ob, ob, oa, vb, vb, va, 1, 1, 1, 0.5, 1.0);          // 4
  XacikYcbkj_os(Qvovoaabb, Rvvooaa, Tab, oa, ob, oa, va, vb, va, 1, 1, 1, 0.5, 0.0);            // 5
  XacikYcbkj_os(Qvovoaabb, Rvvooab, Tbb, oa, ob, ob, va, vb, vb, 1, 1, 1, 0.5, 1.0);            // 6
  XacikYcbkj_os(Qvovobbaa, Rvvoobb, Tba, ob, oa, ob, vb, va, vb, 1, 1, 1, 0.5, 0.0);            // 7
  XacikYcbkj_os_b(Qvovobbaa, Rvvooab, Taa, ob, oa, oa, vb, va, va, 1, 1, 1, 0.5, 1.0);          // 8
  XacikYcbkj_os_b(Qvovoabab, Rvvooab, Tab, ob, ob, oa, va, va, vb, -1, -1, 1, 0.5, 0.0);        // 9
  XacikYcbkj_os(Qvovobaba, Rvvooab, Tba, oa, oa, ob, vb, vb, va, -1, -1, 1, 0.5, 0.0);          // 10
  tc_slice_traces(Qvovoaaaa, Qooa, oa, va, 1, 1.0, 0.0);                                        // 11
  tc_diag_pair_sum(Qvovoaaaa, Qvva, oa, va, 1, 1.0, 0.0);                                       // 12
  tc_slice_traces(Qvovobbbb, Qoob, ob, vb, 1, 1.0, 0.0);                                        // 13
  tc_diag_pair_sum(Qvovobbbb, Qvvb, ob, vb, 1, 1.0, 0.0);                                       // 14
  tc_slice_traces(Qvovoabab, Qoob, ob, va, 1, 1.0, 1.0);                                        // 15
  tc_diag_pair_sum(Qvovoabab, Qvva, ob, va, 1, 1.0, 1.0);                                       // 16
  tc_slice_traces(Qvovobaba, Qooa, oa, vb, 1, 1.0, 1.0);                                        // 17
  tc_diag_pair_sum(Qvovobaba, Qvvb, oa, vb, 1, 1.0, 1.0);                                       // 18
  tc_trace_bcast(Qooa, &ca, oa);                                                                // 19
  tc_trace_bcast(Qoob, &cb, ob);                                                                // 20
  const double h = 0.5 * (ca + cb);  // the kernels take the master's value
  tc_lincomb_general(Gaa, Taa, &h, 0, 0, 1, oa, oa, va, va, 1.0);                               // 21
  tc_lincomb_general(Gbb, Tbb, &h, 0, 0, 1, ob, ob, vb, vb, 1.0);                               // 22
  tc_lincomb_general(Gab, Tab, &h, 0, 0, 1, oa, ob, va, vb, 1.0);                               // 23
  tc_fock_vv_doubles_os(Gaa, Taa, Qvva, oa, oa, va, va, 1, -2.0);                               // 24
  tc_fock_vv_doubles_os(Gbb, Tbb, Qvvb, ob, ob, vb, vb, 1, -2.0);                               // 25
  tc_fock_vv_doubles_os(Gab, Tab, Qvva, oa, ob, va, vb, 1, -1.0);                               // 26
  tc_fock_vv_doubles_os_right(Gab, Tab, Qvvb, oa, ob, va, vb, 1, -1.0);                         // 27
  tc_fock_oo_doubles_os(Gaa, Taa, Qooa, oa, oa, va, va, -2.0);                                  // 28
  tc_fock_oo_doubles_os(Gbb, Tbb, Qoob, ob, ob, vb, vb, -2.0);                                  // 29
  tc_fock_oo_doubles_os(Gab, Tab, Qooa, oa, ob, va, vb, -1.0);                                  // 30
  tc_fock_oo_doubles_os_dist(Gab, Tab, Qoob, oa, ob, va, vb, -1.0);                             // 31
  XacikYcbkj_os_b(Gaa, Qvovoaaaa, Taa, oa, oa, oa, va, va, va, 1, 1, 1, 4.0, 1.0);              // 32
  XacikYcbkj_os_b(Gbb, Qvovobbbb, Tbb, ob, ob, ob, vb, vb, vb, 1, 1, 1, 4.0, 1.0);              // 33
  XacikYcbkj_os_b(Gaa, Qvovobbaa, Tba, oa, oa, ob, va, va, vb, 1, 1, 1, 4.0, 1.0);              // 34
  XacikYcbkj_os_b(Gbb, Qvovoaabb, Tab, ob, ob, oa, vb, vb, va, 1, 1, 1, 4.0, 1.0);              // 35
  XacikYcbkj_os_b(Gab, Qvovoaaaa, Tab, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);              // 36
  XacikYcbkj_os_b(Gab, Taa, Qvovoaabb, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);              // 37
  XacikYcbkj_os_b(Gab, Qvovobbaa, Tbb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);              // 38
  XacikYcbkj_os_b(Gab, Tba, Qvovobbbb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);              // 39
  XacikYcbkj_os_b(Gab, Qvovobaba, Tab, oa, ob, oa, vb, va, vb, 1, -1, -1, 1.0, 1.0);            // 40
  XacikYcbkj_os_b(Gab, Tba, Qvovoabab, oa, ob, ob, vb, va, va, -1, 1, -1, 1.0, 1.0);            // 41
  XabklYabij_os(Qooooaa, Taa, Rvvooaa, oa, oa, va, va, 0.5, 0.0);                               // 42
  XabklYabij_os(Qoooobb, Tbb, Rvvoobb, ob, ob, vb, vb, 0.5, 0.0);                               // 43
  XabklYabij_os(Qooooab, Tab, Rvvooab, oa, ob, va, vb, 1.0, 0.0);                               // 44
  XijklYabkl_os(Gaa, Qooooaa, Taa, oa, oa, va, va, 0.5);                                        // 45
  XijklYabkl_os(Gbb, Qoooobb, Tbb, ob, ob, vb, vb, 0.5);                                        // 46
  XijklYabkl_os(Gab, Qooooab, Tab, oa, ob, va, vb, 1.0);                                        // 47
}

namespace {

// G = K, then the terms linear in T (the opening of the CID and CCD residuals).
void doubles_linear_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                       const char* Gaa, const char* Gbb, const char* Gab, int vvvv) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  const double one = 1.0;
  tc_lincomb_general(Gaa, k.Rvvooaa, &one, 0, 0, 1, oa, oa, va, va, 0.0);
  tc_lincomb_general(Gbb, k.Rvvoobb, &one, 0, 0, 1, ob, ob, vb, vb, 0.0);
  tc_lincomb_general(Gab, k.Rvvooab, &one, 0, 0, 1, oa, ob, va, vb, 0.0);
  amp_doubles_interaction_os(k.eoa, k.eob, k.eva, k.evb, k.Rooooaa, k.Roooobb, k.Rooooab, k.Rvvooab, k.Rvovoaa,
                             k.Rvovobb, k.Rvovoba, k.Rvovoab, k.Rvvvvaa, k.Rvvvvbb, k.Rvvvvab, Taa, Tbb, Tab, Gaa, Gbb,
                             Gab, oa, ob, va, vb, vvvv);
}

}  // namespace

void amp_resid_cid_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Gaa,
                      const char* Gbb, const char* Gab, int vvvv) {
  doubles_linear_os(k, Taa, Tbb, Tab, Gaa, Gbb, Gab, vvvv);
  Xbaji_ss(Gaa, k.oa, k.va);
  Xbaji_ss(Gbb, k.ob, k.vb);
}

void amp_resid_ccd_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Tba,
                      const AmpQuadraticWorkOs& q, int vvvv) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  Xbaji_os(Tba, Tab, oa, ob, va, vb, 0.0, 1.0);
  doubles_linear_os(k, Taa, Tbb, Tab, q.Gaa, q.Gbb, q.Gab, vvvv);
  amp_quadratic_block_os(k.Rvvooaa, k.Rvvoobb, k.Rvvooab, Taa, Tbb, Tab, Tba, q.Gaa, q.Gbb, q.Gab, q.Qooooaa,
                         q.Qoooobb, q.Qooooab, q.Qvovoaaaa, q.Qvovobbbb, q.Qvovoaabb, q.Qvovobbaa, q.Qvovoabab,
                         q.Qvovobaba, q.Qooa, q.Qoob, q.Qvva, q.Qvvb, oa, ob, va, vb);
  Xbaji_ss(q.Gaa, oa, va);
  Xbaji_ss(q.Gbb, ob, vb);
}

void amp_quadratic_work_create_os(const AmpQuadraticWorkOs& w, int oa, int ob, int va, int vb) {
  tc_create_array(w.Qooooaa, oa, oa, oa, oa, 1);
  tc_create_array(w.Qoooobb, ob, ob, ob, ob, 1);
  tc_create_array(w.Qooooab, oa, ob, oa, ob, 1);
  tc_create_array(w.Qvovoaaaa, va, va, oa, oa, 1);
  tc_create_array(w.Qvovobbbb, vb, vb, ob, ob, 1);
  tc_create_array(w.Qvovoaabb, va, vb, oa, ob, 1);
  tc_create_array(w.Qvovobbaa, vb, va, ob, oa, 1);
  tc_create_array(w.Qvovoabab, va, va, ob, ob, 1);
  tc_create_array(w.Qvovobaba, vb, vb, oa, oa, 1);
  tc_create_array(w.Qooa, oa, oa, 0, 0, 1);
  tc_create_array(w.Qoob, ob, ob, 0, 0, 1);
  tc_create_array(w.Qvva, va, va, 0, 0, 1);
  tc_create_array(w.Qvvb, vb, vb, 0, 0, 1);
  tc_create_array(w.Gaa, va, va, oa, oa, 1);
  tc_create_array(w.Gbb, vb, vb, ob, ob, 1);
  tc_create_array(w.Gab, va, vb, oa, ob, 1);
}

void amp_quadratic_work_free_os(const AmpQuadraticWorkOs& w) {
  for (const char* a : {w.Gab, w.Gbb, w.Gaa, w.Qvvb, w.Qvva, w.Qoob, w.Qooa, w.Qvovobaba, w.Qvovoabab, w.Qvovobbaa,
                        w.Qvovoaabb, w.Qvovobbbb, w.Qvovoaaaa, w.Qooooab, w.Qoooobb, w.Qooooaa})
    tc_free_array(a);
}

void amp_require_vvvv_os(const char* method, const char* aa, const char* bb, const char* ab, int ladder) {
  if (ladder != 0 || (aa != nullptr && bb != nullptr && ab != nullptr)) return;
  if (msg_master)
    std::printf("\n %s: the particle-particle ladder needs the vvvv integral arrays, and none are named"
                " (or set the ladder over basis functions)\n",
                method);
  msg_abort();
}

void amp_ccd_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Tba,
                      const AmpQuadraticWorkOs& q, const AmpAoLadderOs& l, const double* eref, double* etot,
                      int ladder, int iterations, double threshold) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  amp_require_vvvv_os("CCD", k.Rvvvvaa, k.Rvvvvbb, k.Rvvvvab, ladder);
  if (msg_master) std::printf("\n\n CCD:\n No=%2d,%2d, Nv=%3d,%3d\n", oa, ob, va, vb);
  amp_quadratic_work_create_os(q, oa, ob, va, vb);
  const int vvvv = ladder != 0 ? 0 : 1;
  static const char* const labels[] = {" E(2)aa    =", " E(2)bb    =", " E(2)ab    =", " E(2)      ="};
  const AmpLoopOs p{"CCD", false, k.eoa, k.eob, k.eva, k.evb, {nullptr, nullptr, Taa, Tbb, Tab},
                    {nullptr, nullptr, q.Gaa, q.Gbb, q.Gab}, {nullptr, nullptr, k.Rvvooaa, k.Rvvoobb, k.Rvvooab},
                    labels, oa, ob, va, vb, iterations, threshold, eref, etot};
  amp_solver_loop_os(p, [&] {
    amp_resid_ccd_os(k, Taa, Tbb, Tab, Tba, q, vvvv);
    if (ladder != 0)
      amp_ao_ladder_os(l.VNNNN, l.Ca, l.Cb, l.Tnnaa, l.Tnnbb, l.Tnnab, l.Gnnaa, l.Gnnbb, l.Gnnab, Taa, Tbb, Tab, q.Gaa,
                       q.Gbb, q.Gab, l.N, l.Nc, oa, ob, va, vb);
  });
  amp_quadratic_work_free_os(q);
}

void amp_cid_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Zaa,
                      const char* Zbb, const char* Zab, const AmpAoLadderOs& l, const char* Znnaa,
                      const char* Znnbb, const char* Znnab, const double* eref, double* etot, int ladder,
                      int iterations, double threshold) {
  const int oa = k.oa, ob = k.ob, va = k.va, vb = k.vb;
  const char *Ca = l.Ca, *Cb = l.Cb;
  const int N = l.N, Nc = l.Nc;
  amp_require_vvvv_os("CID", k.Rvvvvaa, k.Rvvvvbb, k.Rvvvvab, ladder);
  if (msg_master) std::printf("\n\n CID:\n No=%2d,%2d, Nv=%3d,%3d\n", oa, ob, va, vb);
  const char *Gaa = "ci.Gvvooaa", *Gbb = "ci.Gvvoobb", *Gab = "ci.Gvvooab";
  tc_create_array(Gaa, va, va, oa, oa, 1);
  tc_create_array(Gbb, vb, vb, ob, ob, 1);
  tc_create_array(Gab, va, vb, oa, ob, 1);
  const int vvvv = ladder != 0 ? 0 : 1;
  static const char* const labels[] = {"     E(2)aa=", "     E(2)bb=", "     E(2)ab=", "     E(2)  ="};
  const AmpLoopOs p{"CID", false, k.eoa, k.eob, k.eva, k.evb, {nullptr, nullptr, Taa, Tbb, Tab},
                    {nullptr, nullptr, Gaa, Gbb, Gab}, {nullptr, nullptr, k.Rvvooaa, k.Rvvoobb, k.Rvvooab}, labels,
                    oa, ob, va, vb, iterations, threshold, eref, etot};
  const AmpLoopResult r = amp_solver_loop_os(p, [&] {
    amp_resid_cid_os(k, Taa, Tbb, Tab, Gaa, Gbb, Gab, vvvv);
    if (ladder != 0)
      amp_ao_ladder_os(l.VNNNN, Ca, Cb, l.Tnnaa, l.Tnnbb, l.Tnnab, l.Gnnaa, l.Gnnbb, l.Gnnab, Taa, Tbb, Tab, Gaa, Gbb,
                       Gab, N, Nc, oa, ob, va, vb);
  });
  if (ladder != 0) {
    // Normalised coefficients Z = T / (1 + S(T,T)) and their form over
    // basis-function pairs (Z = T when the loop did not run).
    const double c = 1.0 / (1.0 + r.t2);
    tc_lincomb_general(Zaa, Taa, &c, 0, 0, 1, oa, oa, va, va, 0.0);
    tc_lincomb_general(Zbb, Tbb, &c, 0, 0, 1, ob, ob, vb, vb, 0.0);
    tc_lincomb_general(Zab, Tab, &c, 0, 0, 1, oa, ob, va, vb, 0.0);
    tc_t2_to_ao_os(Zaa, Znnaa, Ca, Ca, N, Nc, oa, oa, va, va);
    tc_t2_to_ao_os(Zbb, Znnbb, Cb, Cb, N, Nc, ob, ob, vb, vb);
    tc_t2_to_ao_os(Zab, Znnab, Ca, Cb, N, Nc, oa, ob, va, vb);
  }
  tc_free_array(Gab);
  tc_free_array(Gbb);
  tc_free_array(Gaa);
}
