// Closed-shell CCSD one- and two-particle densities.
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_detail.hpp"
#include "correlation/contract/densities.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

// Builds the closed-shell coupled-cluster densities from the arrays t and z, and holds the steps
// that other density routines reuse. dens_ccsd first forms the terms linear in z by direct
// contraction, then fills A twice: once from t2 and t1 for the couplings with singles, and once
// with ring, ladder and two-sided terms that end in G_vvoo. The helpers pass data to each other
// through the named work arrays and overwrite them as they go, so the order of calls matters.
// These names are fixed store keys, so two sets cannot be alive at once.
DensClosedWork dens_closed_work_names() {
  return {"ci.Avvoo", "ci.Qoooo", "ci.Qvooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv"};
}

namespace tcd {

void ring_ladder_terms(const DensClosedWork& w, const char* out, const char* X, const char* Z, const char* Y,
                       double beta, int no, int nv) {
  // Qd is built in two forms, one after the other. Whatever needs the first form, the ring into
  // out and the shares of Qvv and Qoo, has to run before Qd is overwritten below. Since out is
  // written while Y is still being read, the two must be different arrays.
  XacikYcbkj(w.Qd, X, Z, no, nv, 1, 1, 2, 0.5, 0.0);
  XacikYcbkj(w.Qd, X, Z, no, nv, 1, -1, 1, -0.5, 1.0);
  XacikYcbkj(out, w.Qd, Y, no, nv, 1, 1, 2, 2.0, beta);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 1.0, 0.0);
  tc_slice_traces(w.Qd, w.Qoo, no, nv, -1, 1.0, 0.0);
  XacikYcbkj(w.Qd, X, Z, no, nv, 1, -1, -1, 0.5, 0.0);
  XacikYcbkj(out, w.Qd, Y, no, nv, 1, 1, 1, 2.0, 1.0);
  XacikYcbkj(out, w.Qd, Y, no, nv, -1, 1, -1, 2.0, 1.0);
  // The second form of Qd enters Qvv and Qoo with weight 2 and beta 1, on top of the weight 1
  // share of the first form. Both are complete only after these two calls, so tau and the
  // Fock-like terms come later.
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 2.0, 1.0);
  tc_slice_traces(w.Qd, w.Qoo, no, nv, -1, 2.0, 1.0);
  double tau = 0.0;
  tc_trace_bcast(w.Qoo, &tau, no);
  tc_lincomb(out, Y, &tau, 0, 0, 1, no, nv, 0, 1.0);
  tc_fock_vv_doubles(out, Y, w.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(out, Y, w.Qoo, no, nv, 1, -2.0, 1.0);
  // The ladder goes through Q4, which is independent of Qd, Qvv and Qoo; beta 0 makes its old
  // contents irrelevant.
  XabklYabij(w.Q4, X, Z, no, nv, 1, 1.0, 0.0);
  XijklYabkl(out, w.Q4, Y, no, nv);
}

void create_work(const DensClosedWork& w, int no, int nv, bool a, bool singles) {
  if (a) tc_create_array(w.A, nv, nv, no, no, 1);
  tc_create_array(w.Qoo, no, no, 0, 0, 1);
  if (singles) tc_create_array(w.Qvo, nv, no, 0, 0, 1);
  tc_create_array(w.Qvv, nv, nv, 0, 0, 1);
  tc_create_array(w.Q4, no, no, no, no, 1);
  if (singles) tc_create_array(w.Q3, nv, no, no, no, 1);
  tc_create_array(w.Qd, nv, nv, no, no, 1);
}

// Both flags must match those given to create_work, otherwise an array that was never created is
// freed or a created one stays in the store and stops the next run in refuse_existing.
void free_work(const DensClosedWork& w, bool a, bool singles) {
  tc_free_array(w.Qd);
  if (singles) tc_free_array(w.Q3);
  tc_free_array(w.Q4);
  tc_free_array(w.Qvv);
  if (singles) tc_free_array(w.Qvo);
  tc_free_array(w.Qoo);
  if (a) tc_free_array(w.A);
}

// Each order of x and y carries half the weight, so x equal to y gives 0.5 + 0.5 = 1 in G_oooo.
// Beta reaches just G_oooo and G_vvvv; G_vovo and G_vvoo are added to and must have been started
// by the caller.
void doubles_pair_terms(const DensClosedBlocks& G, const char* x, const char* y, int no, int nv, double beta) {
  XabklYabij(G.oooo, x, y, no, nv, -2, 0.5, beta);
  XabklYabij(G.oooo, y, x, no, nv, -2, 0.5, 1.0);
  if (G.vvvv) {
    XabijYcdij(G.vvvv, x, y, no, nv, 0.5, beta);
    XabijYcdij(G.vvvv, y, x, no, nv, 0.5, 1.0);
  }
  XacikYcbkj(G.vovo, x, y, no, nv, -1, 1, 2, -1.0, 1.0);
  XacikYcbkj(G.vovo, y, x, no, nv, -1, 1, 2, -1.0, 1.0);
  XacikYcbkj(G.vovo, x, y, no, nv, -1, -1, -2, -1.0, 1.0);
  XacikYcbkj(G.vovo, y, x, no, nv, -1, -1, -2, -1.0, 1.0);
  XacikYcbkj(G.vvoo, x, y, no, nv, 1, 2, 2, 1.0, 1.0);
  XacikYcbkj(G.vvoo, y, x, no, nv, 1, 2, 2, 1.0, 1.0);
}

// Has to run before create_work, since afterwards the routine's own arrays would trigger it. The
// message comes from the master alone, but the abort is reached by each process that finds the
// name.
void refuse_existing(const char* routine, const char* const* names, int n) {
  for (int k = 0; k < n; ++k) {
    if (!names[k] || !store_exists(names[k])) continue;
    if (msg_master)
      std::printf("\n%d: %s: work array '%.16s' exists already; it would be overwritten and freed\n", msg_rank,
                  routine, names[k]);
    std::fflush(stdout);
    msg_abort();
  }
}

void singles_pair_terms(const char* Z, const DensClosedWork& w, const char* X, const char* v2, const char* y1,
                        double f, double beta, int no, int nv) {
  double tau = 0.0;
  tc_vvoo_vo_to_vo(v2, y1, w.Qvo, no, nv, -2, 1.0, 0.0);
  XacijYbcij(X, v2, w.Qvv, no, nv, f, 0.0);
  XabikYabjk(X, v2, w.Qoo, no, nv, f, 0.0);
  tc_trace_bcast(w.Qoo, &tau, no);
  // This is the first write to Z and so carries beta; the three updates after it add to the
  // result.
  tc_lincomb_master(Z, y1, &tau, 0, 0, 1, nv, no, beta);
  tc_vv_vo_to_vo(Z, w.Qvv, y1, no, nv, -1, -1.0);
  tc_vo_oo_to_vo(Z, w.Qoo, y1, no, nv, -1, -1.0, 1.0);
  // Uses the Qvo formed at the top, which must therefore survive until here. Qvo, Qvv and Qoo keep
  // their values on return, and callers go on reading them.
  tc_vvoo_vo_to_vo(X, w.Qvo, Z, no, nv, -2, f, 1.0);
}

void doubles_singles_terms(const DensClosedBlocks& G, const char* Dvo, const DensClosedWork& w, const char* X,
                           const char* v2, const char* y1, int no, int nv) {
  singles_pair_terms(Dvo, w, X, v2, y1, 2.0, 1.0, no, nv);
  // Qoo is still the one left by singles_pair_terms, with the factor 2 passed as f, so nothing may
  // overwrite it in between.
  tc_vo_oo_to_vooo(G.vooo, y1, w.Qoo, no, nv, -1, 1, -2.0);
  tc_vo_oo_to_vooo(G.vooo, y1, w.Qoo, no, nv, -1, -1, 1.0);
  XabklYabij(w.Q4, v2, X, no, nv, 1, 2.0, 0.0);
  tc_t1_slices_adapted(w.Q3, v2, y1, no, nv, 1, 1.0, 0.0);
  tc_pair_slice_sum(w.Q3, w.Qvo, no, nv);
  XacikYcbkj(w.Qd, X, v2, no, nv, 1, 1, 2, 1.0, 0.0);
  XacikYcbkj(w.Qd, X, v2, no, nv, 1, -1, 1, -1.0, 1.0);
  // Beta 0 drops the Qvv of singles_pair_terms, which has already been used in D_vo, and starts
  // the sum over the two forms of Qd.
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 1.0, 0.0);
  tc_vvoo_t1_to_vooo(G.vooo, w.Qd, y1, no, nv, 2.0);
  tc_vvoo_t1_to_vooo_b(G.vooo, w.Qd, y1, no, nv, -4.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, y1, no, nv, 1, 4.0, 1.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, y1, no, nv, -1, -2.0, 1.0);
  // Overwrites the first form of Qd, so its four products with y1 had to be finished above.
  XacikYcbkj(w.Qd, X, v2, no, nv, 1, -1, -1, 1.0, 0.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 2.0, 1.0);
  tc_vvoo_t1_to_vooo(G.vooo, w.Qd, y1, no, nv, 4.0);
  tc_vvoo_t1_to_vooo_b(G.vooo, w.Qd, y1, no, nv, -2.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, y1, no, nv, 1, 2.0, 1.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, y1, no, nv, -1, -4.0, 1.0);
  // Qvv now holds both shares, weight 1 from the first Qd and weight 2 from the second, as these
  // terms need.
  tc_vv_vo_to_vvvo(G.vvvo, w.Qvv, y1, no, nv, -1, 1, 2.0);
  tc_vv_vo_to_vvvo(G.vvvo, w.Qvv, y1, no, nv, -1, -1, -1.0);
  tc_t1_right_adapted(G.vvvo, X, w.Qvo, no, nv, 2.0, 1.0);
  XabjkYcijk(G.vvvo, X, w.Q3, no, nv, -2.0);
  tc_t1_slices_adapted(G.vooo, X, w.Qvo, no, nv, -2, -2.0, 1.0);
  tc_vo_oooo_to_vooo(G.vooo, w.Q4, y1, no, nv, 1.0);
}

// All updates add to A, so A must already hold the ring and ladder terms. The array u enters
// through Q4 alone; the outer factors are t1 throughout.
void two_sided_t1_terms(const DensClosedWork& w, const char* X, const char* t1, const char* u, int flag, int no,
                        int nv) {
  tc_two_sided_transform(w.Q4, X, t1, u, no, nv, flag);
  tc_pair_slice_sum_b(w.Q4, w.Qoo, no, 1);
  double tau4 = 0.0;
  tc_trace_bcast(w.Qoo, &tau4, no);
  // A -= 2 tau4 t(a,i) t(b,j): the kernel adds both pair products
  tc_t1_t1_to_vvoo(w.A, t1, t1, no, nv, 1, -tau4, 1.0);
  tc_vo_oo_to_vo(w.Qvo, w.Qoo, t1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(w.A, w.Qvo, t1, no, nv, 1, 2.0, 1.0);
  tc_two_sided_rank2(w.A, w.Q4, t1, t1, no, nv, 0, -2.0);
}

}  // namespace tcd

using tcd::one;

// With accumulate set, the first write to each density keeps the old contents (acc = 1); later
// writes always add. The order is therefore fixed: the opening terms with acc, the remaining
// linear terms, then those through the intermediates.
void dens_ccsd(DensOo Doo, DensVv Dvv, DensVo Dvo, const DensClosedBlocks& G, const char* t1, const char* t2,
               const char* z1, const char* z2, const DensClosedWork& w, int no, int nv, int full, int accumulate) {
  const double acc = accumulate ? 1.0 : 0.0;
  const char* names[7] = {w.A, w.Qoo, w.Qvo, w.Qvv, w.Q4, w.Q3, w.Qd};
  tcd::refuse_existing("dens_ccsd", names, 7);
  timer_op("CCSD D.M.", '0');
  timer_op("CCSD D.M.", '-');
  tcd::create_work(w, no, nv, true, true);

  // s = 2 (z1|t1) + <z2|2t2 - t2^T>, on the master only.
  double s1 = 0.0, s2 = 0.0;
  tc_dots_master(z1, t1, &s1, 0, 0, 1, nv, no);
  tc_dots(z2, t2, &s2, 0, 0, 1, no, nv);
  const double s = s1 + s2;

  // reference-like and singles-singles terms
  const double two = 2.0, c5 = 2.0 * (1.0 - acc) - 2.0 * s, c7 = (1.0 - acc) - s;
  tc_lincomb_master(Dvo.name, z1, &two, 0, 0, 1, nv, no, acc);
  // The plain t1 and t2 parts are added only when not accumulating. For s = 0.25, acc = 0 gives c5
  // = 1.5 and c7 = 0.75, while acc = 1 gives -0.5 and -0.25.
  tc_lincomb_master(Dvo.name, t1, &c5, 0, 0, 1, nv, no, 1.0);
  tc_lincomb(G.vvoo, z2, &one, 0, 0, 1, no, nv, 1, acc);
  tc_lincomb(G.vvoo, t2, &c7, 0, 0, 1, no, nv, 1, 1.0);
  if (full) {
    tc_vo_vo_to_oo(Doo.name, z1, t1, no, nv, -2.0, acc);
    tc_symmetrize_square(Doo.name, no);
    tc_vo_vo_to_vv(Dvv.name, z1, t1, no, nv, 2.0, acc);
    tc_symmetrize_square(Dvv.name, nv);
  } else {
    tc_singles_density_diagonal(z1, t1, Doo.name, Dvv.name, no, nv, 2.0, acc);
  }
  tc_t1_t1_to_vvoo(G.vvoo, z1, t1, no, nv, 1, 1.0, 1.0);
  tc_t1_t1_to_vvoo(G.vvoo, t1, z1, no, nv, 1, 1.0, 1.0);
  tc_t1_t1_to_vvoo(G.vovo, z1, t1, no, nv, -1, -0.5, acc);
  tc_t1_t1_to_vvoo(G.vovo, t1, z1, no, nv, -1, -0.5, 1.0);

  // singles-doubles terms
  tc_vvoo_vo_to_vo(z2, t1, Dvo.name, no, nv, -2, 2.0, 1.0);
  tc_vvoo_vo_to_vo(t2, z1, Dvo.name, no, nv, -2, 2.0, 1.0);
  tc_t1_right_adapted(G.vvvo, z2, t1, no, nv, 2.0, acc);
  tc_t1_right_adapted(G.vvvo, t2, z1, no, nv, 2.0, 1.0);
  tc_t1_slices_adapted(G.vooo, z2, t1, no, nv, -2, -2.0, acc);
  tc_t1_slices_adapted(G.vooo, t2, z1, no, nv, -2, -2.0, 1.0);

  // doubles-doubles terms linear in z
  if (full) {
    XabikYabjk(z2, t2, Doo.name, no, nv, -2.0, 1.0);
    tc_symmetrize_square(Doo.name, no);
    XacijYbcij(z2, t2, Dvv.name, no, nv, 2.0, 1.0);
    tc_symmetrize_square(Dvv.name, nv);
  } else {
    tc_doubles_density_diagonal(z2, t2, Doo.name, Dvv.name, no, nv, 2.0, 1.0);
  }
  // G_oooo and G_vvvv are first written here and take acc; G_vovo took it in the singles terms
  // above.
  tcd::doubles_pair_terms(G, z2, t2, no, nv, acc);

  // terms quadratic and higher in the amplitudes, through the intermediates
  const double third = -1.0 / 3.0;
  tc_lincomb(w.A, t2, &one, 0, 0, 1, no, nv, 0, 0.0);
  // The kernel adds both pair products, so the factor -1/3 makes A = t2 - 2/3 t1 t1.
  tc_t1_t1_to_vvoo(w.A, t1, t1, no, nv, 1, third, 1.0);
  tc_vvoo_vo_to_vo(w.A, z1, w.Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_vv(w.Qvv, z1, t1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_oo(w.Qoo, z1, t1, no, nv, 1.0, 0.0);
  double tau1 = 0.0;
  tc_trace_bcast(w.Qoo, &tau1, no);
  const double c38 = 2.0 * tau1;
  // Qd serves as a scratch sum for the G_vvoo terms here and is free again once added below.
  tc_lincomb(w.Qd, w.A, &c38, 0, 0, 1, no, nv, 0, 0.0);
  tc_t1_t1_to_vvoo(w.Qd, w.Qvo, t1, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(w.Qd, w.A, w.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(w.Qd, w.A, w.Qoo, no, nv, 1, -2.0, 1.0);
  tc_lincomb(G.vvoo, w.Qd, &one, 0, 0, 1, no, nv, 1, 1.0);

  // Reads the first contents of A, so it must run before ring_ladder_terms replaces them with beta
  // 0.
  tcd::doubles_singles_terms(G, Dvo.name, w, w.A, z2, t1, no, nv);

  // the second contents of A: every remaining term of G_vvoo
  tcd::ring_ladder_terms(w, w.A, t2, z2, t2, 0.0, no, nv);
  tcd::two_sided_t1_terms(w, z2, t1, t1, 0, no, nv);
  tc_lincomb(G.vvoo, w.A, &one, 0, 0, 1, no, nv, 1, 1.0);
  // Applied after the last addition, so that it covers all the terms gathered in G_vvoo.
  Xbaji(G.vvoo, no, nv, 0);
  tcd::free_work(w, true, true);
  timer_op("CCSD D.M.", '+');
  timer_op("CCSD D.M.", 'r');
}
