// Products of the closed-shell CCSD Hamiltonian (ground-state amplitudes
// T1, T2) with a right excitation vector U and with a left vector V: the
// configuration-interaction terms of the vector, then the terms of the
// amplitudes through intermediates, then the pair average of the doubles.
// t is the trace of the master's Qoo just formed (the same on every
// process).
#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"

void amp_sigma_ccsd_excited(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                            const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                            const char* T2, const char* U1, const char* U2, const char* G1, const char* G2, const char* Qoo,
                            const char* Qvv, const char* Qvo, const char* Qoooo, const char* Qvooo, const char* Qvvoo,
                            const char* Avvoo, int no, int nv) {
  double t = 0.0;
  tc_update_singles(G1, U1, eo, ev, no, nv, 1, 0.0, 1.0);
  tc_vvoo_vo_to_vo(Rvvoo, U1, G1, no, nv, 1, 2.0, 1.0);
  tc_vvoo_vo_to_vo(Rvovo, U1, G1, no, nv, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(U2, Fvo, G1, no, nv, -2, 1.0, 1.0);
  XbijkYbajk(Rvooo, U2, G1, no, nv, -1.0, 1.0);
  XbcajYbcij(Rvvvo, U2, G1, no, nv);
  tc_t1_t1_to_vvoo(G2, Fvo, U1, no, nv, 1, 1.0, 0.0);
  tc_vvvo_t1_to_vvoo(G2, Rvvvo, U1, no, nv, 2.0);
  tc_vooo_t1_to_vvoo(G2, Rvooo, U1, no, nv, -2.0);
  tc_update_doubles(G2, U2, eo, ev, no, nv, 1, 1.0, 1.0);
  XijklYabkl(G2, Roooo, U2, no, nv);
  XacikYcbkj(G2, Rvvoo, U2, no, nv, 1, 1, 2, 2.0, 1.0);
  XacikYcbkj(G2, Rvovo, U2, no, nv, 1, -1, 1, -2.0, 1.0);
  XacikYcbkj(G2, Rvovo, U2, no, nv, -1, -1, -1, -2.0, 1.0);
  XabcdYcdij(G2, Rvvvv, U2, no, nv);
  { const double c = 1.0; tc_lincomb(Avvoo, T2, &c, 0, 0, 1, no, nv, 0, 0.0); }
  tc_t1_t1_to_vvoo(Avvoo, T1, T1, no, nv, 1, -1.0, 1.0);
  XabikYabjk(Rvvoo, Avvoo, Qoo, no, nv, 1.0, 0.0);
  XacijYbcij(Rvvoo, Avvoo, Qvv, no, nv, 1.0, 0.0);
  tc_vvoo_vo_to_vo(Rvvoo, U1, Qvo, no, nv, -2, 1.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = t; tc_lincomb_master(G1, U1, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vv_vo_to_vo(G1, Qvv, U1, no, nv, 1, -1.0);
  tc_vo_oo_to_vo(G1, Qoo, U1, no, nv, 1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(Avvoo, Qvo, G1, no, nv, -2, 1.0, 1.0);
  XabikYabjk(Rvvoo, U2, Qoo, no, nv, 1.0, 0.0);
  XacijYbcij(Rvvoo, U2, Qvv, no, nv, 1.0, 0.0);
  tc_vvoo_vo_to_vo(Rvvoo, T1, Qvo, no, nv, -2, 1.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = t; tc_lincomb_master(G1, T1, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vv_vo_to_vo(G1, Qvv, T1, no, nv, 1, -1.0);
  tc_vo_oo_to_vo(G1, Qoo, T1, no, nv, 1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(U2, Qvo, G1, no, nv, -2, 1.0, 1.0);
  tc_vvoo_vo_to_vo(Avvoo, Fvo, Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_vv(Qvv, Fvo, U1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_oo(Qoo, Fvo, U1, no, nv, 1.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = 2.0 * t; tc_lincomb(G2, Avvoo, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_t1_t1_to_vvoo(G2, Qvo, U1, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(G2, Avvoo, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G2, Avvoo, Qoo, no, nv, 1, -2.0, 1.0);
  tc_t1_build_blocks(Qvvoo, Rvvvo, U1, no, nv, 1);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, -1.0, 0.0);
  XacikYcbkj(G2, Qvvoo, Avvoo, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_t1_build_blocks(Qvvoo, Rvvvo, U1, no, nv, -1);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);
  XacikYcbkj(G2, Qvvoo, Avvoo, no, nv, 1, 1, 1, -2.0, 1.0);
  XacikYcbkj(G2, Qvvoo, Avvoo, no, nv, -1, 1, -1, -2.0, 1.0);
  tc_fock_vv_doubles(G2, Avvoo, Qvv, no, nv, 1, 2.0, 1.0);
  XbcakYcbij(Qvooo, Rvvvo, Avvoo, no, nv, 1.0);
  tc_vooo_t1_to_vvoo(G2, Qvooo, U1, no, nv, -2.0);
  tc_pair_slice_sum(Qvooo, Qvo, no, nv);
  tc_t1_t1_to_vvoo(G2, Qvo, U1, no, nv, 1, 1.0, 1.0);
  XbijkYbajk(Rvooo, Avvoo, Qvo, no, nv, -1.0, 0.0);
  tc_t1_t1_to_vvoo(G2, Qvo, U1, no, nv, 1, 1.0, 1.0);
  tc_vvoo_t1_to_2idx_t(Rvooo, U1, Qoo, no, nv);
  tc_fock_oo_doubles(G2, Avvoo, Qoo, no, nv, 1, -2.0, 1.0);
  tc_t1_left_build(Qoooo, Rvooo, U1, no, nv, 2.0);
  XijklYabkl(G2, Qoooo, Avvoo, no, nv);
  XbiklYbajl(Qvooo, Rvooo, Avvoo, no, nv);
  tc_vooo_t1_to_vvoo(G2, Qvooo, U1, no, nv, 2.0);
  XbjklYabil(Qvooo, Rvooo, Avvoo, no, nv);
  tc_vooo_t1_to_vvoo(G2, Qvooo, U1, no, nv, 2.0);
  tc_vvoo_vo_to_vo(U2, Fvo, Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_vv(Qvv, Fvo, T1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_oo(Qoo, Fvo, T1, no, nv, 1.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = 2.0 * t; tc_lincomb(G2, U2, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_t1_t1_to_vvoo(G2, Qvo, T1, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(G2, U2, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G2, U2, Qoo, no, nv, 1, -2.0, 1.0);
  tc_t1_build_blocks(Qvvoo, Rvvvo, T1, no, nv, 1);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, -1.0, 0.0);
  XacikYcbkj(G2, Qvvoo, U2, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_t1_build_blocks(Qvvoo, Rvvvo, T1, no, nv, -1);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);
  XacikYcbkj(G2, Qvvoo, U2, no, nv, 1, 1, 1, -2.0, 1.0);
  XacikYcbkj(G2, Qvvoo, U2, no, nv, -1, 1, -1, -2.0, 1.0);
  tc_fock_vv_doubles(G2, U2, Qvv, no, nv, 1, 2.0, 1.0);
  XbcakYcbij(Qvooo, Rvvvo, U2, no, nv, 1.0);
  tc_vooo_t1_to_vvoo(G2, Qvooo, T1, no, nv, -2.0);
  tc_pair_slice_sum(Qvooo, Qvo, no, nv);
  tc_t1_t1_to_vvoo(G2, Qvo, T1, no, nv, 1, 1.0, 1.0);
  XbijkYbajk(Rvooo, U2, Qvo, no, nv, -1.0, 0.0);
  tc_t1_t1_to_vvoo(G2, Qvo, T1, no, nv, 1, 1.0, 1.0);
  tc_vvoo_t1_to_2idx_t(Rvooo, T1, Qoo, no, nv);
  tc_fock_oo_doubles(G2, U2, Qoo, no, nv, 1, -2.0, 1.0);
  tc_t1_left_build(Qoooo, Rvooo, T1, no, nv, 2.0);
  XijklYabkl(G2, Qoooo, U2, no, nv);
  XbiklYbajl(Qvooo, Rvooo, U2, no, nv);
  tc_vooo_t1_to_vvoo(G2, Qvooo, T1, no, nv, 2.0);
  XbjklYabil(Qvooo, Rvooo, U2, no, nv);
  tc_vooo_t1_to_vvoo(G2, Qvooo, T1, no, nv, 2.0);
  XacikYcbkj(Qvvoo, T2, Rvvoo, no, nv, 1, 1, 2, 0.5, 0.0);
  XacikYcbkj(Qvvoo, T2, Rvvoo, no, nv, 1, -1, 1, -0.5, 1.0);
  XacikYcbkj(G2, Qvvoo, U2, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 1.0, 0.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 1.0, 0.0);
  XacikYcbkj(Qvvoo, T2, Rvvoo, no, nv, 1, -1, -1, 0.5, 0.0);
  XacikYcbkj(G2, Qvvoo, U2, no, nv, 1, 1, 1, 2.0, 1.0);
  XacikYcbkj(G2, Qvvoo, U2, no, nv, -1, 1, -1, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 2.0, 1.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = t; tc_lincomb(G2, U2, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_fock_vv_doubles(G2, U2, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G2, U2, Qoo, no, nv, 1, -2.0, 1.0);
  XabklYabij(Qoooo, T2, Rvvoo, no, nv, 1, 1.0, 0.0);
  XijklYabkl(G2, Qoooo, U2, no, nv);
  XacikYcbkj(Qvvoo, U2, Rvvoo, no, nv, 1, 1, 2, 0.5, 0.0);
  XacikYcbkj(Qvvoo, U2, Rvvoo, no, nv, 1, -1, 1, -0.5, 1.0);
  XacikYcbkj(G2, Qvvoo, T2, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 1.0, 0.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 1.0, 0.0);
  XacikYcbkj(Qvvoo, U2, Rvvoo, no, nv, 1, -1, -1, 0.5, 0.0);
  XacikYcbkj(G2, Qvvoo, T2, no, nv, 1, 1, 1, 2.0, 1.0);
  XacikYcbkj(G2, Qvvoo, T2, no, nv, -1, 1, -1, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 2.0, 1.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = t; tc_lincomb(G2, T2, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_fock_vv_doubles(G2, T2, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G2, T2, Qoo, no, nv, 1, -2.0, 1.0);
  XabklYabij(Qoooo, U2, Rvvoo, no, nv, 1, 1.0, 0.0);
  XijklYabkl(G2, Qoooo, T2, no, nv);
  tc_two_sided_transform(Qoooo, Rvvoo, T1, T1, no, nv, 0);
  tc_pair_slice_sum_b(Qoooo, Qoo, no, 1);
  tc_trace_bcast(Qoo, &t, no);
  tc_t1_t1_to_vvoo(G2, T1, U1, no, nv, 1, -2.0 * t, 1.0);
  tc_vo_oo_to_vo(Qvo, Qoo, T1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(G2, Qvo, U1, no, nv, 1, 2.0, 1.0);
  tc_vo_oo_to_vo(Qvo, Qoo, U1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(G2, Qvo, T1, no, nv, 1, 2.0, 1.0);
  tc_two_sided_rank2(G2, Qoooo, T1, U1, no, nv, 0, -4.0);
  tc_two_sided_transform(Qoooo, Rvvoo, T1, U1, no, nv, 1);
  tc_pair_slice_sum_b(Qoooo, Qoo, no, 1);
  tc_trace_bcast(Qoo, &t, no);
  tc_t1_t1_to_vvoo(G2, T1, T1, no, nv, 1, -t, 1.0);
  tc_vo_oo_to_vo(Qvo, Qoo, T1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(G2, Qvo, T1, no, nv, 1, 2.0, 1.0);
  tc_two_sided_rank2(G2, Qoooo, T1, T1, no, nv, 0, -2.0);
  Xbaji(G2, no, nv, 0);
}

void amp_sigma_ccsd_excited_left(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                                 const char* T2, const char* V1, const char* V2, const char* G1, const char* G2, const char* Qoo,
                                 const char* Qvv, const char* Qvo, const char* Qoooo, const char* Qvooo, const char* Qvvoo,
                                 const char* Avvoo, int no, int nv) {
  double t = 0.0;
  tc_update_singles(G1, V1, eo, ev, no, nv, 1, 0.0, 1.0);
  tc_vvoo_vo_to_vo(Rvvoo, V1, G1, no, nv, 1, 2.0, 1.0);
  tc_vvoo_vo_to_vo(Rvovo, V1, G1, no, nv, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(V2, Fvo, G1, no, nv, -2, 1.0, 1.0);
  XbijkYbajk(Rvooo, V2, G1, no, nv, -1.0, 1.0);
  XbcajYbcij(Rvvvo, V2, G1, no, nv);
  tc_t1_t1_to_vvoo(G2, Fvo, V1, no, nv, 1, 1.0, 0.0);
  tc_vvvo_t1_to_vvoo(G2, Rvvvo, V1, no, nv, 2.0);
  tc_vooo_t1_to_vvoo(G2, Rvooo, V1, no, nv, -2.0);
  tc_update_doubles(G2, V2, eo, ev, no, nv, 1, 1.0, 1.0);
  XijklYabkl(G2, Roooo, V2, no, nv);
  XacikYcbkj(G2, Rvvoo, V2, no, nv, 1, 1, 2, 2.0, 1.0);
  XacikYcbkj(G2, Rvovo, V2, no, nv, 1, -1, 1, -2.0, 1.0);
  XacikYcbkj(G2, Rvovo, V2, no, nv, -1, -1, -1, -2.0, 1.0);
  XabcdYcdij(G2, Rvvvv, V2, no, nv);
  { const double c = 1.0; tc_lincomb(Avvoo, T2, &c, 0, 0, 1, no, nv, 0, 0.0); }
  tc_t1_t1_to_vvoo(Avvoo, T1, T1, no, nv, 1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(Avvoo, V1, Qvo, no, nv, -2, 1.0, 0.0);
  XabikYabjk(Rvvoo, Avvoo, Qoo, no, nv, 1.0, 0.0);
  XacijYbcij(Rvvoo, Avvoo, Qvv, no, nv, 1.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = t; tc_lincomb_master(G1, V1, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vv_vo_to_vo(G1, Qvv, V1, no, nv, -1, -1.0);
  tc_vo_oo_to_vo(G1, Qoo, V1, no, nv, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(Rvvoo, Qvo, G1, no, nv, -2, 1.0, 1.0);
  tc_vvoo_vo_to_vo(Rvvoo, T1, Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_oo(Qoo, T1, V1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_vv(Qvv, T1, V1, no, nv, 1.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = 2.0 * t; tc_lincomb(G2, Rvvoo, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_t1_t1_to_vvoo(G2, V1, Qvo, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(G2, Rvvoo, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G2, Rvvoo, Qoo, no, nv, 1, -2.0, 1.0);
  XabklYabij(Qoooo, V2, Avvoo, no, nv, 1, 2.0, 0.0);
  XacikYcbkj(Qvvoo, V2, Avvoo, no, nv, 1, 1, 2, 1.0, 0.0);
  XacikYcbkj(Qvvoo, V2, Avvoo, no, nv, 1, -1, 1, -1.0, 1.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, 1, 1.0, 0.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, 1, 1.0, 0.0);
  tc_vvoo_vo_to_vo(Qvvoo, Fvo, G1, no, nv, 1, 2.0, 1.0);
  XabcjYcbij(Rvvvo, Qvvoo, G1, no, nv, 2, 1.0);
  XbjikYabjk(Rvooo, Qvvoo, G1, no, nv, 1.0);
  XbjkiYabjk(Rvooo, Qvvoo, G1, no, nv, -2.0);
  XacikYcbkj(Qvvoo, V2, Avvoo, no, nv, 1, -1, -1, 1.0, 0.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, 1, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, 1, 2.0, 1.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = t / 2.0; tc_lincomb_master(G1, Fvo, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vv_vo_to_vo(G1, Qvv, Fvo, no, nv, -1, -0.5);
  tc_vo_oo_to_vo(G1, Qoo, Fvo, no, nv, -1, -0.5, 1.0);
  tc_vvoo_vo_to_vo(Qvvoo, Fvo, G1, no, nv, 1, 1.0, 1.0);
  XabcjYcbij(Rvvvo, Qvvoo, G1, no, nv, -2, -1.0);
  XbjikYabjk(Rvooo, Qvvoo, G1, no, nv, 2.0);
  XbjkiYabjk(Rvooo, Qvvoo, G1, no, nv, -1.0);
  tc_vvoo_t1_to_2idx_adapted(Rvvvo, Qvv, G1, no, nv, 0.5);
  tc_vvoo_t1_to_2idx(Rvooo, Qoo, G1, no, nv, -0.5);
  XajklYijkl(Rvooo, Qoooo, G1, no, nv, 0.5);
  XbcakYcbij(Qvooo, Rvvvo, Avvoo, no, nv, 2.0);
  tc_pair_slice_sum(Qvooo, Qvo, no, nv);
  tc_vvoo_vo_to_vo(V2, Qvo, G1, no, nv, -2, 0.5, 1.0);
  XbijkYbajk(Qvooo, V2, G1, no, nv, -0.5, 1.0);
  XbijkYbajk(Rvooo, Avvoo, Qvo, no, nv, 2.0, 0.0);
  tc_vvoo_vo_to_vo(V2, Qvo, G1, no, nv, -2, -0.5, 1.0);
  tc_t1_slices_adapted(Qvooo, V2, T1, no, nv, 1, 1.0, 0.0);
  tc_pair_slice_sum(Qvooo, Qvo, no, nv);
  tc_vo_vo_to_oo(Qoo, T1, Fvo, no, nv, 1.0, 0.0);
  tc_vo_vo_to_vv(Qvv, T1, Fvo, no, nv, 1.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = 2.0 * t; tc_lincomb(G2, V2, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_t1_t1_to_vvoo(G2, Fvo, Qvo, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(G2, V2, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G2, V2, Qoo, no, nv, 1, -2.0, 1.0);
  tc_vooo_t1_to_vvoo(G2, Rvooo, Qvo, no, nv, -2.0);
  tc_vvvo_t1_to_vvoo(G2, Rvvvo, Qvo, no, nv, 2.0);
  XalikYbkjl(G2, Rvooo, Qvooo, no, nv, 1, 1, 1, -4.0);
  XalikYbkjl(G2, Rvooo, Qvooo, no, nv, -1, 1, 1, 2.0);
  XalikYbkjl(G2, Rvooo, Qvooo, no, nv, 1, -1, 1, 2.0);
  XalikYbkjl(G2, Rvooo, Qvooo, no, nv, -1, -1, -1, 2.0);
  XabckYckij(G2, Rvvvo, Qvooo, no, nv, -2.0);
  tc_t1_left_build(Qoooo, Rvooo, T1, no, nv, 1.0);
  tc_pair_slice_sum_b(Qoooo, Qoo, no, -1);
  XklijYabkl(G2, Qoooo, V2, no, nv, 2.0);
  tc_fock_oo_doubles(G2, V2, Qoo, no, nv, 1, -2.0, 1.0);
  tc_t1_build_blocks(Qvvoo, Rvvvo, T1, no, nv, 1);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, -1.0, 0.0);
  XcakiYcbkj(G2, Qvvoo, V2, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_t1_build_blocks(Qvvoo, Rvvvo, T1, no, nv, -1);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, 1, 2.0, 1.0);
  tc_fock_vv_doubles(G2, V2, Qvv, no, nv, -1, 2.0, 1.0);
  XcakiYcbkj(G2, Qvvoo, V2, no, nv, 1, -1, 1, -2.0, 1.0);
  XcakiYcbkj(G2, Qvvoo, V2, no, nv, -1, -1, -1, -2.0, 1.0);
  XacikYcbkj(Qvvoo, Rvvoo, T2, no, nv, 1, 1, 2, 0.5, 0.0);
  XacikYcbkj(Qvvoo, Rvvoo, T2, no, nv, 1, -1, 1, -0.5, 1.0);
  XacikYcbkj(G2, Qvvoo, V2, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 1.0, 0.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 1.0, 0.0);
  XacikYcbkj(Qvvoo, Rvvoo, T2, no, nv, 1, -1, -1, 0.5, 0.0);
  XacikYcbkj(G2, Qvvoo, V2, no, nv, 1, 1, 1, 2.0, 1.0);
  XacikYcbkj(G2, Qvvoo, V2, no, nv, -1, 1, -1, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 2.0, 1.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = t; tc_lincomb(G2, V2, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_fock_vv_doubles(G2, V2, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G2, V2, Qoo, no, nv, 1, -2.0, 1.0);
  XabklYabij(Qoooo, Rvvoo, T2, no, nv, 1, 1.0, 0.0);
  XijklYabkl(G2, Qoooo, V2, no, nv);
  XacikYcbkj(Qvvoo, V2, T2, no, nv, 1, 1, 2, 0.5, 0.0);
  XacikYcbkj(Qvvoo, V2, T2, no, nv, 1, -1, 1, -0.5, 1.0);
  XacikYcbkj(G2, Qvvoo, Rvvoo, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 1.0, 0.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 1.0, 0.0);
  XacikYcbkj(Qvvoo, V2, T2, no, nv, 1, -1, -1, 0.5, 0.0);
  XacikYcbkj(G2, Qvvoo, Rvvoo, no, nv, 1, 1, 1, 2.0, 1.0);
  XacikYcbkj(G2, Qvvoo, Rvvoo, no, nv, -1, 1, -1, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 2.0, 1.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = t; tc_lincomb(G2, Rvvoo, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_fock_vv_doubles(G2, Rvvoo, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G2, Rvvoo, Qoo, no, nv, 1, -2.0, 1.0);
  XabklYabij(Qoooo, V2, T2, no, nv, 1, 1.0, 0.0);
  XijklYabkl(G2, Qoooo, Rvvoo, no, nv);
  tc_two_sided_transform(Qoooo, V2, T1, T1, no, nv, 0);
  tc_pair_slice_sum_b(Qoooo, Qoo, no, 1);
  tc_vo_oo_to_vo(Qvo, Qoo, T1, no, nv, -1, -2.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = 2.0 * t; tc_lincomb_master(Qvo, T1, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vvoo_vo_to_vo(Rvvoo, Qvo, G1, no, nv, -2, -1.0, 1.0);
  tc_vvoo_vo_to_vo(Rvvoo, T1, Qvo, no, nv, -2, -2.0, 0.0);
  tc_vo_oo_to_vo(G1, Qoo, Qvo, no, nv, 1, -1.0, 1.0);
  tc_t1_slices_adapted(Qvooo, Rvvoo, T1, no, nv, -2, 1.0, 0.0);
  XajklYklij(Qvooo, Qoooo, G1, no, nv, -2.0);
  tc_two_sided_transform(Qoooo, Rvvoo, T1, T1, no, nv, 0);
  tc_pair_slice_sum_b(Qoooo, Qoo, no, 1);
  tc_vo_oo_to_vo(Qvo, Qoo, T1, no, nv, -1, -2.0, 0.0);
  tc_trace_bcast(Qoo, &t, no);
  { const double c = 2.0 * t; tc_lincomb_master(Qvo, T1, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vvoo_vo_to_vo(V2, Qvo, G1, no, nv, -2, -1.0, 1.0);
  tc_vvoo_vo_to_vo(V2, T1, Qvo, no, nv, -2, -2.0, 0.0);
  tc_vo_oo_to_vo(G1, Qoo, Qvo, no, nv, 1, -1.0, 1.0);
  tc_t1_slices_adapted(Qvooo, V2, T1, no, nv, -2, 1.0, 0.0);
  XajklYklij(Qvooo, Qoooo, G1, no, nv, -2.0);
  Xbaji(G2, no, nv, 0);
}
