// Excited-state CCSD density contributions.
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_detail.hpp"
#include "correlation/contract/densities.hpp"

using tcd::one;

void dens_ccsd_excited(DensOo Doo_, DensVo Dvo_, DensVv Dvv_, const DensClosedBlocks& G, const char* t1,
                       const char* t2, const char* u1, const char* u2, const char* v1, const char* v2,
                       const DensClosedWork& w, int no, int nv) {
  const char *Doo = Doo_.name, *Dvo = Dvo_.name, *Dvv = Dvv_.name;
  const char* names[7] = {w.A, w.Qoo, w.Qvo, w.Qvv, w.Q4, w.Q3, w.Qd};
  tcd::refuse_existing("dens_ccsd_excited", names, 7);
  tc_create_array(w.A, nv, nv, no, no, 1);
  tc_create_array(w.Qoo, no, no, 0, 0, 1);
  tc_create_array(w.Qvo, nv, no, 0, 0, 1);
  tc_create_array(w.Qvv, nv, nv, 0, 0, 1);
  tc_create_array(w.Q4, no, no, no, no, 1);
  tc_create_array(w.Q3, nv, no, no, no, 1);
  tc_create_array(w.Qd, nv, nv, no, no, 1);

  // terms bilinear in u and v, in pairs exchanging their roles
  tc_vo_vo_to_oo(Doo, v1, u1, no, nv, -1.0, 0.0);
  tc_vo_vo_to_oo(Doo, u1, v1, no, nv, -1.0, 1.0);
  tc_vo_vo_to_vv(Dvv, v1, u1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_vv(Dvv, u1, v1, no, nv, 1.0, 1.0);
  tc_t1_t1_to_vvoo(G.vvoo, v1, u1, no, nv, 1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(G.vvoo, u1, v1, no, nv, 1, 1.0, 1.0);
  tc_t1_t1_to_vvoo(G.vovo, v1, u1, no, nv, -1, -0.5, 0.0);
  tc_t1_t1_to_vvoo(G.vovo, u1, v1, no, nv, -1, -0.5, 1.0);
  tc_vvoo_vo_to_vo(v2, u1, Dvo, no, nv, -2, 2.0, 0.0);
  tc_vvoo_vo_to_vo(u2, v1, Dvo, no, nv, -2, 2.0, 1.0);
  tc_t1_right_adapted(G.vvvo, v2, u1, no, nv, 2.0, 0.0);
  tc_t1_right_adapted(G.vvvo, u2, v1, no, nv, 2.0, 1.0);
  tc_t1_slices_adapted(G.vooo, v2, u1, no, nv, -2, -2.0, 0.0);
  tc_t1_slices_adapted(G.vooo, u2, v1, no, nv, -2, -2.0, 1.0);
  XabikYabjk(v2, u2, Doo, no, nv, -1.0, 1.0);
  XabikYabjk(u2, v2, Doo, no, nv, -1.0, 1.0);
  XacijYbcij(v2, u2, Dvv, no, nv, 1.0, 1.0);
  XacijYbcij(u2, v2, Dvv, no, nv, 1.0, 1.0);
  XabklYabij(G.oooo, v2, u2, no, nv, -2, 0.5, 0.0);
  XabklYabij(G.oooo, u2, v2, no, nv, -2, 0.5, 1.0);
  if (G.vvvv) {
    XabijYcdij(G.vvvv, v2, u2, no, nv, 0.5, 0.0);
    XabijYcdij(G.vvvv, u2, v2, no, nv, 0.5, 1.0);
  }
  XacikYcbkj(G.vovo, v2, u2, no, nv, -1, 1, 2, -1.0, 1.0);
  XacikYcbkj(G.vovo, u2, v2, no, nv, -1, 1, 2, -1.0, 1.0);
  XacikYcbkj(G.vovo, v2, u2, no, nv, -1, -1, -2, -1.0, 1.0);
  XacikYcbkj(G.vovo, u2, v2, no, nv, -1, -1, -2, -1.0, 1.0);
  XacikYcbkj(G.vvoo, v2, u2, no, nv, 1, 2, 2, 1.0, 1.0);
  XacikYcbkj(G.vvoo, u2, v2, no, nv, 1, 2, 2, 1.0, 1.0);

  // A = t2 - 2 t1 t1 and the singles intermediates
  tc_lincomb(w.A, t2, &one, 0, 0, 1, no, nv, 0, 0.0);
  tc_t1_t1_to_vvoo(w.A, t1, t1, no, nv, 1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(w.A, v1, w.Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_vv(w.Qvv, v1, u1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_oo(w.Qoo, v1, u1, no, nv, 1.0, 0.0);
  double tau = 0.0;
  tc_trace_bcast(w.Qoo, &tau, no);
  double c = 2.0 * tau;
  tc_lincomb(w.Qd, w.A, &c, 0, 0, 1, no, nv, 0, 0.0);
  tc_t1_t1_to_vvoo(w.Qd, w.Qvo, u1, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(w.Qd, w.A, w.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(w.Qd, w.A, w.Qoo, no, nv, 1, -2.0, 1.0);
  tc_lincomb(G.vvoo, w.Qd, &one, 0, 0, 1, no, nv, 1, 1.0);
  tc_vvoo_vo_to_vo(u2, v1, w.Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_vv(w.Qvv, v1, t1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_oo(w.Qoo, v1, t1, no, nv, 1.0, 0.0);
  tc_trace_bcast(w.Qoo, &tau, no);
  c = 2.0 * tau;
  tc_lincomb(w.Qd, u2, &c, 0, 0, 1, no, nv, 0, 0.0);
  tc_t1_t1_to_vvoo(w.Qd, w.Qvo, t1, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(w.Qd, u2, w.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(w.Qd, u2, w.Qoo, no, nv, 1, -2.0, 1.0);
  tc_lincomb(G.vvoo, w.Qd, &one, 0, 0, 1, no, nv, 1, 1.0);

  // v2 with A, and u1
  tc_vvoo_vo_to_vo(v2, u1, w.Qvo, no, nv, -2, 1.0, 0.0);
  XacijYbcij(w.A, v2, w.Qvv, no, nv, 2.0, 0.0);
  XabikYabjk(w.A, v2, w.Qoo, no, nv, 2.0, 0.0);
  tc_trace_bcast(w.Qoo, &tau, no);
  tc_lincomb_master(Dvo, u1, &tau, 0, 0, 1, nv, no, 1.0);
  tc_vv_vo_to_vo(Dvo, w.Qvv, u1, no, nv, -1, -1.0);
  tc_vo_oo_to_vo(Dvo, w.Qoo, u1, no, nv, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(w.A, w.Qvo, Dvo, no, nv, -2, 2.0, 1.0);
  tc_vo_oo_to_vooo(G.vooo, u1, w.Qoo, no, nv, -1, 1, -2.0);
  tc_vo_oo_to_vooo(G.vooo, u1, w.Qoo, no, nv, -1, -1, 1.0);
  XabklYabij(w.Q4, v2, w.A, no, nv, 1, 2.0, 0.0);
  tc_t1_slices_adapted(w.Q3, v2, u1, no, nv, 1, 1.0, 0.0);
  tc_pair_slice_sum(w.Q3, w.Qvo, no, nv);
  XacikYcbkj(w.Qd, w.A, v2, no, nv, 1, 1, 2, 1.0, 0.0);
  XacikYcbkj(w.Qd, w.A, v2, no, nv, 1, -1, 1, -1.0, 1.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 1.0, 0.0);
  tc_vvoo_t1_to_vooo(G.vooo, w.Qd, u1, no, nv, 2.0);
  tc_vvoo_t1_to_vooo_b(G.vooo, w.Qd, u1, no, nv, -4.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, u1, no, nv, 1, 4.0, 1.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, u1, no, nv, -1, -2.0, 1.0);
  XacikYcbkj(w.Qd, w.A, v2, no, nv, 1, -1, -1, 1.0, 0.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 2.0, 1.0);
  tc_vvoo_t1_to_vooo(G.vooo, w.Qd, u1, no, nv, 4.0);
  tc_vvoo_t1_to_vooo_b(G.vooo, w.Qd, u1, no, nv, -2.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, u1, no, nv, 1, 2.0, 1.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, u1, no, nv, -1, -4.0, 1.0);
  tc_vv_vo_to_vvvo(G.vvvo, w.Qvv, u1, no, nv, -1, 1, 2.0);
  tc_vv_vo_to_vvvo(G.vvvo, w.Qvv, u1, no, nv, -1, -1, -1.0);
  tc_t1_right_adapted(G.vvvo, w.A, w.Qvo, no, nv, 2.0, 1.0);
  XabjkYcijk(G.vvvo, w.A, w.Q3, no, nv, -2.0);
  tc_t1_slices_adapted(G.vooo, w.A, w.Qvo, no, nv, -2, -2.0, 1.0);
  tc_vo_oooo_to_vooo(G.vooo, w.Q4, u1, no, nv, 1.0);

  // v2 with u2, and t1
  tc_vvoo_vo_to_vo(v2, t1, w.Qvo, no, nv, -2, 1.0, 0.0);
  XacijYbcij(u2, v2, w.Qvv, no, nv, 2.0, 0.0);
  XabikYabjk(u2, v2, w.Qoo, no, nv, 2.0, 0.0);
  tc_trace_bcast(w.Qoo, &tau, no);
  tc_lincomb_master(Dvo, t1, &tau, 0, 0, 1, nv, no, 1.0);
  tc_vv_vo_to_vo(Dvo, w.Qvv, t1, no, nv, -1, -1.0);
  tc_vo_oo_to_vo(Dvo, w.Qoo, t1, no, nv, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(u2, w.Qvo, Dvo, no, nv, -2, 2.0, 1.0);
  tc_vo_oo_to_vooo(G.vooo, t1, w.Qoo, no, nv, -1, 1, -2.0);
  tc_vo_oo_to_vooo(G.vooo, t1, w.Qoo, no, nv, -1, -1, 1.0);
  XabklYabij(w.Q4, v2, u2, no, nv, 1, 2.0, 0.0);
  tc_t1_slices_adapted(w.Q3, v2, t1, no, nv, 1, 1.0, 0.0);
  tc_pair_slice_sum(w.Q3, w.Qvo, no, nv);
  XacikYcbkj(w.Qd, u2, v2, no, nv, 1, 1, 2, 1.0, 0.0);
  XacikYcbkj(w.Qd, u2, v2, no, nv, 1, -1, 1, -1.0, 1.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 1.0, 0.0);
  tc_vvoo_t1_to_vooo(G.vooo, w.Qd, t1, no, nv, 2.0);
  tc_vvoo_t1_to_vooo_b(G.vooo, w.Qd, t1, no, nv, -4.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, t1, no, nv, 1, 4.0, 1.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, t1, no, nv, -1, -2.0, 1.0);
  XacikYcbkj(w.Qd, u2, v2, no, nv, 1, -1, -1, 1.0, 0.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 2.0, 1.0);
  tc_vvoo_t1_to_vooo(G.vooo, w.Qd, t1, no, nv, 4.0);
  tc_vvoo_t1_to_vooo_b(G.vooo, w.Qd, t1, no, nv, -2.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, t1, no, nv, 1, 2.0, 1.0);
  tc_vvoo_t1_to_vvvo(G.vvvo, w.Qd, t1, no, nv, -1, -4.0, 1.0);
  tc_vv_vo_to_vvvo(G.vvvo, w.Qvv, t1, no, nv, -1, 1, 2.0);
  tc_vv_vo_to_vvvo(G.vvvo, w.Qvv, t1, no, nv, -1, -1, -1.0);
  tc_t1_right_adapted(G.vvvo, u2, w.Qvo, no, nv, 2.0, 1.0);
  XabjkYcijk(G.vvvo, u2, w.Q3, no, nv, -2.0);
  tc_t1_slices_adapted(G.vooo, u2, w.Qvo, no, nv, -2, -2.0, 1.0);
  tc_vo_oooo_to_vooo(G.vooo, w.Q4, t1, no, nv, 1.0);

  // the second A: every remaining G_vvoo term
  XacikYcbkj(w.Qd, t2, v2, no, nv, 1, 1, 2, 0.5, 0.0);
  XacikYcbkj(w.Qd, t2, v2, no, nv, 1, -1, 1, -0.5, 1.0);
  XacikYcbkj(w.A, w.Qd, u2, no, nv, 1, 1, 2, 2.0, 0.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 1.0, 0.0);
  tc_slice_traces(w.Qd, w.Qoo, no, nv, -1, 1.0, 0.0);
  XacikYcbkj(w.Qd, t2, v2, no, nv, 1, -1, -1, 0.5, 0.0);
  XacikYcbkj(w.A, w.Qd, u2, no, nv, 1, 1, 1, 2.0, 1.0);
  XacikYcbkj(w.A, w.Qd, u2, no, nv, -1, 1, -1, 2.0, 1.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 2.0, 1.0);
  tc_slice_traces(w.Qd, w.Qoo, no, nv, -1, 2.0, 1.0);
  tc_trace_bcast(w.Qoo, &tau, no);
  tc_lincomb(w.A, u2, &tau, 0, 0, 1, no, nv, 0, 1.0);
  tc_fock_vv_doubles(w.A, u2, w.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(w.A, u2, w.Qoo, no, nv, 1, -2.0, 1.0);
  XabklYabij(w.Q4, t2, v2, no, nv, 1, 1.0, 0.0);
  XijklYabkl(w.A, w.Q4, u2, no, nv);
  XacikYcbkj(w.Qd, u2, v2, no, nv, 1, 1, 2, 0.5, 0.0);
  XacikYcbkj(w.Qd, u2, v2, no, nv, 1, -1, 1, -0.5, 1.0);
  XacikYcbkj(w.A, w.Qd, t2, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 1.0, 0.0);
  tc_slice_traces(w.Qd, w.Qoo, no, nv, -1, 1.0, 0.0);
  XacikYcbkj(w.Qd, u2, v2, no, nv, 1, -1, -1, 0.5, 0.0);
  XacikYcbkj(w.A, w.Qd, t2, no, nv, 1, 1, 1, 2.0, 1.0);
  XacikYcbkj(w.A, w.Qd, t2, no, nv, -1, 1, -1, 2.0, 1.0);
  tc_diag_pair_sum(w.Qd, w.Qvv, no, nv, -1, 2.0, 1.0);
  tc_slice_traces(w.Qd, w.Qoo, no, nv, -1, 2.0, 1.0);
  tc_trace_bcast(w.Qoo, &tau, no);
  tc_lincomb(w.A, t2, &tau, 0, 0, 1, no, nv, 0, 1.0);
  tc_fock_vv_doubles(w.A, t2, w.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(w.A, t2, w.Qoo, no, nv, 1, -2.0, 1.0);
  XabklYabij(w.Q4, u2, v2, no, nv, 1, 1.0, 0.0);
  XijklYabkl(w.A, w.Q4, t2, no, nv);
  tc_two_sided_transform(w.Q4, v2, t1, t1, no, nv, 0);
  tc_pair_slice_sum_b(w.Q4, w.Qoo, no, 1);
  tc_trace_bcast(w.Qoo, &tau, no);
  tc_t1_t1_to_vvoo(w.A, t1, u1, no, nv, 1, -2.0 * tau, 1.0);
  tc_vo_oo_to_vo(w.Qvo, w.Qoo, t1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(w.A, w.Qvo, u1, no, nv, 1, 2.0, 1.0);
  tc_vo_oo_to_vo(w.Qvo, w.Qoo, u1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(w.A, w.Qvo, t1, no, nv, 1, 2.0, 1.0);
  tc_two_sided_rank2(w.A, w.Q4, t1, u1, no, nv, 0, -4.0);
  tc_two_sided_transform(w.Q4, v2, t1, u1, no, nv, 1);
  tc_pair_slice_sum_b(w.Q4, w.Qoo, no, 1);
  tc_trace_bcast(w.Qoo, &tau, no);
  tc_t1_t1_to_vvoo(w.A, t1, t1, no, nv, 1, -tau, 1.0);
  tc_vo_oo_to_vo(w.Qvo, w.Qoo, t1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(w.A, w.Qvo, t1, no, nv, 1, 2.0, 1.0);
  tc_two_sided_rank2(w.A, w.Q4, t1, t1, no, nv, 0, -2.0);
  tc_lincomb(G.vvoo, w.A, &one, 0, 0, 1, no, nv, 1, 1.0);
  Xbaji(G.vvoo, no, nv, 0);

  tc_free_array(w.Qd);
  tc_free_array(w.Q3);
  tc_free_array(w.Q4);
  tc_free_array(w.Qvv);
  tc_free_array(w.Qvo);
  tc_free_array(w.Qoo);
  tc_free_array(w.A);
}
