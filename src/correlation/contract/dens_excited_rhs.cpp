// Right-hand side of the ground-state left-hand equations from an excited
// state of closed-shell CCSD.
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_detail.hpp"
#include "correlation/contract/densities.hpp"

namespace {

// One pass of the two-sided transforms: with Q4 made by the caller,
// Qoo(k,i) = sum_j [2Q4(k,j,i,j) - Q4(k,j,j,i)], Qvo = -2 s Qoo^T + 2 tr(Qoo) s,
// then Y1 -= (2X - X^T) Qvo, Qvo = -2 (2X - X^T) s, Y1 -= Qvo Qoo,
// Q3 = (2X - X^T) s, Y1 -= 2 Q3 Q4.
void two_sided_pass(const DensClosedWork& w, const char* Y1, const char* X, const char* s, int no, int nv) {
  // The caller's Q4 is only read in this pass; Qoo, Qvo and Q3 are overwritten.
  tc_pair_slice_sum_b(w.Q4, w.Qoo, no, 1);
  tc_vo_oo_to_vo(w.Qvo, w.Qoo, s, no, nv, -1, -2.0, 0.0);
  double tau = 0.0;
  tc_trace_bcast(w.Qoo, &tau, no);
  const double c = 2.0 * tau;
  tc_lincomb_master(w.Qvo, s, &c, 0, 0, 1, nv, no, 1.0);
  tc_vvoo_vo_to_vo(X, w.Qvo, Y1, no, nv, -2, -1.0, 1.0);
  // Qvo changes its meaning here: its first contents went into Y1 on the line above, and beta 0
  // now replaces them.
  tc_vvoo_vo_to_vo(X, s, w.Qvo, no, nv, -2, -2.0, 0.0);
  tc_vo_oo_to_vo(Y1, w.Qoo, w.Qvo, no, nv, 1, -1.0, 1.0);
  tc_t1_slices_adapted(w.Q3, X, s, no, nv, -2, 1.0, 0.0);
  XajklYklij(w.Q3, w.Q4, Y1, no, nv, -2.0);
}

// Y2 = beta Y2 + 2 tau D + the pair products of y1 with Qvo (as it stands)
// + the Fock-like terms of Qvv and Qoo on D (factor -2), with Qoo and Qvv
// the overlaps of x1 with y1 (overwritten) and tau the trace of Qoo.
void overlap_doubles_terms(const char* Y2, const char* D, const char* x1, const char* y1, const DensClosedWork& w,
                           double beta, int no, int nv) {
  double tau = 0.0;
  tc_vo_vo_to_oo(w.Qoo, x1, y1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_vv(w.Qvv, x1, y1, no, nv, 1.0, 0.0);
  tc_trace_bcast(w.Qoo, &tau, no);
  const double c = 2.0 * tau;
  tc_lincomb(Y2, D, &c, 0, 0, 1, no, nv, 0, beta);
  // Qvo is an input that the caller must have set; Qoo and Qvv are made here, so any values they
  // held are lost.
  tc_t1_t1_to_vvoo(Y2, y1, w.Qvo, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(Y2, D, w.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(Y2, D, w.Qoo, no, nv, 1, -2.0, 1.0);
}

}  // namespace

// Y1 and Y2 are both opened with beta 0, so their old contents do not matter. Y1 collects the
// singles part and Y2 the doubles part, while the work arrays are refilled many times; each refill
// must wait until the last reader of the old contents is done.
void dens_ccsd_excited_intermediates(const char* F, const char* Rvooo, const char* Rvvoo, const char* Rvvvo,
                                     const char* Y1, const char* Y2, const char* t, const char* u1, const char* u2,
                                     const char* v1, const char* v2, const DensClosedWork& w, int no, int nv) {
  const char* names[6] = {w.Qoo, w.Qvo, w.Qvv, w.Q4, w.Q3, w.Qd};
  tcd::refuse_existing("dens_ccsd_excited_intermediates", names, 6);
  tcd::create_work(w, no, nv, false, true);
  double tau = 0.0, c = 0.0;

  tcd::singles_pair_terms(Y1, w, Rvvoo, u2, v1, 1.0, 0.0, no, nv);
  // Replaces the Qvo left by singles_pair_terms, because the next call pairs v1 with Rvvoo applied
  // to u1.
  tc_vvoo_vo_to_vo(Rvvoo, u1, w.Qvo, no, nv, -2, 1.0, 0.0);
  overlap_doubles_terms(Y2, Rvvoo, u1, v1, w, 0.0, no, nv);
  // Q4 is kept until its product with Rvooo further down; the factors 2 here and 0.5 there
  // multiply to 1.
  XabklYabij(w.Q4, v2, u2, no, nv, 1, 2.0, 0.0);
  XacikYcbkj(w.Qd, v2, u2, no, nv, 1, 1, 2, 1.0, 0.0);
  XacikYcbkj(w.Qd, v2, u2, no, nv, 1, -1, 1, -1.0, 1.0);
  tc_slice_traces(w.Qd, w.Qoo, no, nv, 1, 1.0, 0.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, 1, 1.0, 0.0);
  tc_vvoo_vo_to_vo(w.Qd, F, Y1, no, nv, 1, 2.0, 1.0);
  XabcjYcbij(Rvvvo, w.Qd, Y1, no, nv, 2, 1.0);
  XbjikYabjk(Rvooo, w.Qd, Y1, no, nv, 1.0);
  XbjkiYabjk(Rvooo, w.Qd, Y1, no, nv, -2.0);
  // Second form of Qd. The products with F, Rvvvo and Rvooo above needed the first one, while Qoo
  // and Qvv go on summing over both.
  XacikYcbkj(w.Qd, v2, u2, no, nv, 1, -1, -1, 1.0, 0.0);
  tc_slice_traces(w.Qd, w.Qoo, no, nv, 1, 2.0, 1.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, 1, 2.0, 1.0);
  tc_trace_bcast(w.Qoo, &tau, no);
  // Together with the next two calls this adds half of tau F - Qvv F - F Qoo to Y1: tau = 0.6
  // gives the coefficient 0.3.
  c = 0.5 * tau;
  tc_lincomb_master(Y1, F, &c, 0, 0, 1, nv, no, 1.0);
  tc_vv_vo_to_vo(Y1, w.Qvv, F, no, nv, -1, -0.5);
  tc_vo_oo_to_vo(Y1, w.Qoo, F, no, nv, -1, -0.5, 1.0);
  tc_vvoo_vo_to_vo(w.Qd, F, Y1, no, nv, 1, 1.0, 1.0);
  XabcjYcbij(Rvvvo, w.Qd, Y1, no, nv, -2, -1.0);
  XbjikYabjk(Rvooo, w.Qd, Y1, no, nv, 2.0);
  XbjkiYabjk(Rvooo, w.Qd, Y1, no, nv, -1.0);
  tc_vvvo_vv_to_vo(Rvvvo, w.Qvv, Y1, no, nv, 0.5);
  tc_vooo_oo_to_vo(Rvooo, w.Qoo, Y1, no, nv, -0.5);
  XajklYijkl(Rvooo, w.Q4, Y1, no, nv, 0.5);
  XbcakYcbij(w.Q3, Rvvvo, u2, no, nv, 2.0);
  tc_pair_slice_sum(w.Q3, w.Qvo, no, nv);
  tc_vvoo_vo_to_vo(v2, w.Qvo, Y1, no, nv, -2, 0.5, 1.0);
  XbijkYbajk(w.Q3, v2, Y1, no, nv, -0.5, 1.0);
  // Beta 0 restarts Qvo; its earlier contents were used two lines above.
  XbijkYbajk(Rvooo, u2, w.Qvo, no, nv, 2.0, 0.0);
  tc_vvoo_vo_to_vo(v2, w.Qvo, Y1, no, nv, -2, -0.5, 1.0);
  tc_t1_slices_adapted(w.Q3, v2, u1, no, nv, 1, 1.0, 0.0);
  // Qvo is prepared for three readers: overlap_doubles_terms, which takes it as it stands, and the
  // two products with Rvooo and Rvvvo that follow.
  tc_pair_slice_sum(w.Q3, w.Qvo, no, nv);
  overlap_doubles_terms(Y2, v2, u1, F, w, 1.0, no, nv);
  tc_vooo_t1_to_vvoo(Y2, Rvooo, w.Qvo, no, nv, -2.0);
  tc_vvvo_t1_to_vvoo(Y2, Rvvvo, w.Qvo, no, nv, 2.0);
  XalikYbkjl(Y2, Rvooo, w.Q3, no, nv, 1, 1, 1, -4.0);
  XalikYbkjl(Y2, Rvooo, w.Q3, no, nv, -1, 1, 1, 2.0);
  XalikYbkjl(Y2, Rvooo, w.Q3, no, nv, 1, -1, 1, 2.0);
  XalikYbkjl(Y2, Rvooo, w.Q3, no, nv, -1, -1, -1, 2.0);
  XabckYckij(Y2, Rvvvo, w.Q3, no, nv, -2.0);
  // Q4 and Qoo are reused for Rvooo with u1, after the last use of their earlier contents.
  tc_t1_left_build(w.Q4, Rvooo, u1, no, nv, 1.0);
  tc_pair_slice_sum_b(w.Q4, w.Qoo, no, -1);
  XklijYabkl(Y2, w.Q4, v2, no, nv, 2.0);
  tc_fock_oo_doubles(Y2, v2, w.Qoo, no, nv, 1, -2.0, 1.0);
  tc_t1_build_blocks(w.Qd, Rvvvo, u1, no, nv, 1);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, -1.0, 0.0);
  XcakiYcbkj(Y2, w.Qd, v2, no, nv, 1, 1, 2, 2.0, 1.0);
  // Rebuilds Qd with the other flag. Qvv took -1 times the sums of the first build and now adds 2
  // times those of this one, so the Fock-like term has to wait for both.
  tc_t1_build_blocks(w.Qd, Rvvvo, u1, no, nv, -1);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, 1, 2.0, 1.0);
  tc_fock_vv_doubles(Y2, v2, w.Qvv, no, nv, -1, 2.0, 1.0);
  XcakiYcbkj(Y2, w.Qd, v2, no, nv, 1, -1, 1, -2.0, 1.0);
  XcakiYcbkj(Y2, w.Qd, v2, no, nv, -1, -1, -1, -2.0, 1.0);
  Xbaji(Y2, no, nv, 0);
  // Y1 takes Y2 as it stands here, after the pair symmetry and before the ring and ladder terms,
  // so moving this line changes the result.
  tc_vvoo_vo_to_vo(Y2, t, Y1, no, nv, -2, -2.0, 1.0);

  tcd::ring_ladder_terms(w, Y2, Rvvoo, u2, v2, 1.0, no, nv);
  // Same call with Rvvoo and v2 exchanged, so each of them stands once in the intermediates and
  // once as the outer factor.
  tcd::ring_ladder_terms(w, Y2, v2, u2, Rvvoo, 1.0, no, nv);

  // four passes of the two-sided transforms
  tc_two_sided_transform(w.Q4, v2, t, t, no, nv, 0);
  // The passes cover both choices of the transformed array, v2 or Rvvoo, the other one being the
  // outer factor. For each, u1 appears once: either as s with Q4 made from t and t, or inside Q4
  // with s = t.
  two_sided_pass(w, Y1, Rvvoo, u1, no, nv);
  tc_two_sided_transform(w.Q4, v2, t, u1, no, nv, 1);
  two_sided_pass(w, Y1, Rvvoo, t, no, nv);
  tc_two_sided_transform(w.Q4, Rvvoo, t, t, no, nv, 0);
  two_sided_pass(w, Y1, v2, u1, no, nv);
  tc_two_sided_transform(w.Q4, Rvvoo, t, u1, no, nv, 1);
  two_sided_pass(w, Y1, v2, t, no, nv);
  // Needed a second time because the ring and ladder terms were added to Y2 after the first call.
  Xbaji(Y2, no, nv, 0);
  // A was not created in this routine, hence the false flag and its absence from the name check.
  tcd::free_work(w, false, true);
}
