// Products of the closed-shell CCSD Hamiltonian (ground-state amplitudes
// T1, T2) with a right excitation vector U and with a left vector V: the
// configuration-interaction terms of the vector, then the terms of the
// amplitudes through intermediates, then the pair average of the doubles.
// t is the trace of the master's Qoo just formed (the same on every
// process).
#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"

namespace {

// The arrays of one product (integrals, amplitudes, results, scratch) and
// the trace of the last Qoo.
struct Sigma : AmpSigmaCcsd {
  double t = 0.0;
};

// G1, G2 = the configuration-interaction terms of the vector (X1, X2): the
// orbital-energy, Fock and integral couplings of singles and doubles (the
// terms of amp_sd_linear_terms, but G1 and G2 start here instead of adding).
void ci_terms(Sigma& s, const char* X1, const char* X2) {
  const int no = s.no, nv = s.nv;
  tc_update_singles(s.G1, X1, s.eo, s.ev, no, nv, 1, 0.0, 1.0);
  tc_vvoo_vo_to_vo(s.Rvvoo, X1, s.G1, no, nv, 1, 2.0, 1.0);
  tc_vvoo_vo_to_vo(s.Rvovo, X1, s.G1, no, nv, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(X2, s.Fvo, s.G1, no, nv, -2, 1.0, 1.0);
  XbijkYbajk(s.Rvooo, X2, s.G1, no, nv, -1.0, 1.0);
  XbcajYbcij(s.Rvvvo, X2, s.G1, no, nv);
  tc_t1_t1_to_vvoo(s.G2, s.Fvo, X1, no, nv, 1, 1.0, 0.0);
  tc_vvvo_t1_to_vvoo(s.G2, s.Rvvvo, X1, no, nv, 2.0);
  tc_vooo_t1_to_vvoo(s.G2, s.Rvooo, X1, no, nv, -2.0);
  tc_update_doubles(s.G2, X2, s.eo, s.ev, no, nv, 1, 1.0, 1.0);
  XijklYabkl(s.G2, s.Roooo, X2, no, nv);
  XacikYcbkj(s.G2, s.Rvvoo, X2, no, nv, 1, 1, 2, 2.0, 1.0);
  XacikYcbkj(s.G2, s.Rvovo, X2, no, nv, 1, -1, 1, -2.0, 1.0);
  XacikYcbkj(s.G2, s.Rvovo, X2, no, nv, -1, -1, -1, -2.0, 1.0);
  XabcdYcdij(s.G2, s.Rvvvv, X2, no, nv);
}

// Avvoo = T2 - T1 T1 (the pair combination of the amplitudes).
void form_tau(Sigma& s) {
  const int no = s.no, nv = s.nv;
  { const double c = 1.0; tc_lincomb(s.Avvoo, s.T2, &c, 0, 0, 1, no, nv, 0, 0.0); }
  tc_t1_t1_to_vvoo(s.Avvoo, s.T1, s.T1, no, nv, 1, -1.0, 1.0);
}

// G1 terms through the pair intermediates of D: Qoo, Qvv from Rvvoo and D, Qvo
// from Rvvoo and X1; G1 += t X1 - Qvv X1 - X1 Qoo, then the doubles D with Qvo.
void singles_through_pairs(Sigma& s, const char* D, const char* X1) {
  const int no = s.no, nv = s.nv;
  XabikYabjk(s.Rvvoo, D, s.Qoo, no, nv, 1.0, 0.0);
  XacijYbcij(s.Rvvoo, D, s.Qvv, no, nv, 1.0, 0.0);
  tc_vvoo_vo_to_vo(s.Rvvoo, X1, s.Qvo, no, nv, -2, 1.0, 0.0);
  tc_trace_bcast(s.Qoo, &s.t, no);
  { const double c = s.t; tc_lincomb_master(s.G1, X1, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vv_vo_to_vo(s.G1, s.Qvv, X1, no, nv, 1, -1.0);
  tc_vo_oo_to_vo(s.G1, s.Qoo, X1, no, nv, 1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(D, s.Qvo, s.G1, no, nv, -2, 1.0, 1.0);
}

// G2 terms of the doubles D with the singles X1: the Fock-like one-body
// intermediates, the T1 blocks of Rvvvo, then the vooo-type intermediates.
void doubles_with_singles(Sigma& s, const char* D, const char* X1) {
  const int no = s.no, nv = s.nv;
  tc_vvoo_vo_to_vo(D, s.Fvo, s.Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_vv(s.Qvv, s.Fvo, X1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_oo(s.Qoo, s.Fvo, X1, no, nv, 1.0, 0.0);
  tc_trace_bcast(s.Qoo, &s.t, no);
  { const double c = 2.0 * s.t; tc_lincomb(s.G2, D, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_t1_t1_to_vvoo(s.G2, s.Qvo, X1, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(s.G2, D, s.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(s.G2, D, s.Qoo, no, nv, 1, -2.0, 1.0);
  tc_t1_build_blocks(s.Qvvoo, s.Rvvvo, X1, no, nv, 1);
  tc_diag_pair_sum(s.Qvvoo, s.Qvv, no, nv, -1, -1.0, 0.0);
  XacikYcbkj(s.G2, s.Qvvoo, D, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_t1_build_blocks(s.Qvvoo, s.Rvvvo, X1, no, nv, -1);
  tc_diag_pair_sum(s.Qvvoo, s.Qvv, no, nv, -1, 2.0, 1.0);
  XacikYcbkj(s.G2, s.Qvvoo, D, no, nv, 1, 1, 1, -2.0, 1.0);
  XacikYcbkj(s.G2, s.Qvvoo, D, no, nv, -1, 1, -1, -2.0, 1.0);
  tc_fock_vv_doubles(s.G2, D, s.Qvv, no, nv, 1, 2.0, 1.0);
  amp_vooo_doubles_terms(s.G2, D, X1, s.Rvooo, s.Rvvvo, s.Qoo, s.Qvo, s.Qoooo, s.Qvooo, no, nv);
}

// G2 terms of the two-sided T1 transforms of Rvvoo (right vector).
void right_two_sided(Sigma& s, const char* U1) {
  const int no = s.no, nv = s.nv;
  tc_two_sided_transform(s.Qoooo, s.Rvvoo, s.T1, s.T1, no, nv, 0);
  tc_pair_slice_sum_b(s.Qoooo, s.Qoo, no, 1);
  tc_trace_bcast(s.Qoo, &s.t, no);
  tc_t1_t1_to_vvoo(s.G2, s.T1, U1, no, nv, 1, -2.0 * s.t, 1.0);
  tc_vo_oo_to_vo(s.Qvo, s.Qoo, s.T1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(s.G2, s.Qvo, U1, no, nv, 1, 2.0, 1.0);
  tc_vo_oo_to_vo(s.Qvo, s.Qoo, U1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(s.G2, s.Qvo, s.T1, no, nv, 1, 2.0, 1.0);
  tc_two_sided_rank2(s.G2, s.Qoooo, s.T1, U1, no, nv, 0, -4.0);
  tc_two_sided_transform(s.Qoooo, s.Rvvoo, s.T1, U1, no, nv, 1);
  tc_pair_slice_sum_b(s.Qoooo, s.Qoo, no, 1);
  tc_trace_bcast(s.Qoo, &s.t, no);
  tc_t1_t1_to_vvoo(s.G2, s.T1, s.T1, no, nv, 1, -s.t, 1.0);
  tc_vo_oo_to_vo(s.Qvo, s.Qoo, s.T1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(s.G2, s.Qvo, s.T1, no, nv, 1, 2.0, 1.0);
  tc_two_sided_rank2(s.G2, s.Qoooo, s.T1, s.T1, no, nv, 0, -2.0);
}

// Left vector: G1 and G2 terms of V1 through the pair intermediates of Avvoo.
void left_singles_terms(Sigma& s, const char* V1) {
  const int no = s.no, nv = s.nv;
  tc_vvoo_vo_to_vo(s.Avvoo, V1, s.Qvo, no, nv, -2, 1.0, 0.0);
  XabikYabjk(s.Rvvoo, s.Avvoo, s.Qoo, no, nv, 1.0, 0.0);
  XacijYbcij(s.Rvvoo, s.Avvoo, s.Qvv, no, nv, 1.0, 0.0);
  tc_trace_bcast(s.Qoo, &s.t, no);
  { const double c = s.t; tc_lincomb_master(s.G1, V1, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vv_vo_to_vo(s.G1, s.Qvv, V1, no, nv, -1, -1.0);
  tc_vo_oo_to_vo(s.G1, s.Qoo, V1, no, nv, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(s.Rvvoo, s.Qvo, s.G1, no, nv, -2, 1.0, 1.0);
  tc_vvoo_vo_to_vo(s.Rvvoo, s.T1, s.Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_oo(s.Qoo, s.T1, V1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_vv(s.Qvv, s.T1, V1, no, nv, 1.0, 0.0);
  tc_trace_bcast(s.Qoo, &s.t, no);
  { const double c = 2.0 * s.t; tc_lincomb(s.G2, s.Rvvoo, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_t1_t1_to_vvoo(s.G2, V1, s.Qvo, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(s.G2, s.Rvvoo, s.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(s.G2, s.Rvvoo, s.Qoo, no, nv, 1, -2.0, 1.0);
}

// Left vector: the hole-hole and ring intermediates of V2 with Avvoo into G1.
void left_pair_terms(Sigma& s, const char* V2) {
  const int no = s.no, nv = s.nv;
  XabklYabij(s.Qoooo, V2, s.Avvoo, no, nv, 1, 2.0, 0.0);
  XacikYcbkj(s.Qvvoo, V2, s.Avvoo, no, nv, 1, 1, 2, 1.0, 0.0);
  XacikYcbkj(s.Qvvoo, V2, s.Avvoo, no, nv, 1, -1, 1, -1.0, 1.0);
  tc_slice_traces(s.Qvvoo, s.Qoo, no, nv, 1, 1.0, 0.0);
  tc_diag_pair_sum(s.Qvvoo, s.Qvv, no, nv, 1, 1.0, 0.0);
  tc_vvoo_vo_to_vo(s.Qvvoo, s.Fvo, s.G1, no, nv, 1, 2.0, 1.0);
  XabcjYcbij(s.Rvvvo, s.Qvvoo, s.G1, no, nv, 2, 1.0);
  XbjikYabjk(s.Rvooo, s.Qvvoo, s.G1, no, nv, 1.0);
  XbjkiYabjk(s.Rvooo, s.Qvvoo, s.G1, no, nv, -2.0);
  XacikYcbkj(s.Qvvoo, V2, s.Avvoo, no, nv, 1, -1, -1, 1.0, 0.0);
  tc_slice_traces(s.Qvvoo, s.Qoo, no, nv, 1, 2.0, 1.0);
  tc_diag_pair_sum(s.Qvvoo, s.Qvv, no, nv, 1, 2.0, 1.0);
  tc_trace_bcast(s.Qoo, &s.t, no);
  { const double c = s.t / 2.0; tc_lincomb_master(s.G1, s.Fvo, &c, 0, 0, 1, nv, no, 1.0); }
  tc_vv_vo_to_vo(s.G1, s.Qvv, s.Fvo, no, nv, -1, -0.5);
  tc_vo_oo_to_vo(s.G1, s.Qoo, s.Fvo, no, nv, -1, -0.5, 1.0);
  tc_vvoo_vo_to_vo(s.Qvvoo, s.Fvo, s.G1, no, nv, 1, 1.0, 1.0);
  XabcjYcbij(s.Rvvvo, s.Qvvoo, s.G1, no, nv, -2, -1.0);
  XbjikYabjk(s.Rvooo, s.Qvvoo, s.G1, no, nv, 2.0);
  XbjkiYabjk(s.Rvooo, s.Qvvoo, s.G1, no, nv, -1.0);
  tc_vvoo_t1_to_2idx_adapted(s.Rvvvo, s.Qvv, s.G1, no, nv, 0.5);
  tc_vvoo_t1_to_2idx(s.Rvooo, s.Qoo, s.G1, no, nv, -0.5);
  XajklYijkl(s.Rvooo, s.Qoooo, s.G1, no, nv, 0.5);
}

// Left vector: the G2 terms of the Qvo and Qvooo intermediates of V2 and T1.
void left_vooo_terms(Sigma& s, const char* V2) {
  const int no = s.no, nv = s.nv;
  XbcakYcbij(s.Qvooo, s.Rvvvo, s.Avvoo, no, nv, 2.0);
  tc_pair_slice_sum(s.Qvooo, s.Qvo, no, nv);
  tc_vvoo_vo_to_vo(V2, s.Qvo, s.G1, no, nv, -2, 0.5, 1.0);
  XbijkYbajk(s.Qvooo, V2, s.G1, no, nv, -0.5, 1.0);
  XbijkYbajk(s.Rvooo, s.Avvoo, s.Qvo, no, nv, 2.0, 0.0);
  tc_vvoo_vo_to_vo(V2, s.Qvo, s.G1, no, nv, -2, -0.5, 1.0);
  tc_t1_slices_adapted(s.Qvooo, V2, s.T1, no, nv, 1, 1.0, 0.0);
  tc_pair_slice_sum(s.Qvooo, s.Qvo, no, nv);
  tc_vo_vo_to_oo(s.Qoo, s.T1, s.Fvo, no, nv, 1.0, 0.0);
  tc_vo_vo_to_vv(s.Qvv, s.T1, s.Fvo, no, nv, 1.0, 0.0);
  tc_trace_bcast(s.Qoo, &s.t, no);
  { const double c = 2.0 * s.t; tc_lincomb(s.G2, V2, &c, 0, 0, 1, no, nv, 0, 1.0); }
  tc_t1_t1_to_vvoo(s.G2, s.Fvo, s.Qvo, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(s.G2, V2, s.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(s.G2, V2, s.Qoo, no, nv, 1, -2.0, 1.0);
  tc_vooo_t1_to_vvoo(s.G2, s.Rvooo, s.Qvo, no, nv, -2.0);
  tc_vvvo_t1_to_vvoo(s.G2, s.Rvvvo, s.Qvo, no, nv, 2.0);
  XalikYbkjl(s.G2, s.Rvooo, s.Qvooo, no, nv, 1, 1, 1, -4.0);
  XalikYbkjl(s.G2, s.Rvooo, s.Qvooo, no, nv, -1, 1, 1, 2.0);
  XalikYbkjl(s.G2, s.Rvooo, s.Qvooo, no, nv, 1, -1, 1, 2.0);
  XalikYbkjl(s.G2, s.Rvooo, s.Qvooo, no, nv, -1, -1, -1, 2.0);
  XabckYckij(s.G2, s.Rvvvo, s.Qvooo, no, nv, -2.0);
  tc_t1_left_build(s.Qoooo, s.Rvooo, s.T1, no, nv, 1.0);
  tc_pair_slice_sum_b(s.Qoooo, s.Qoo, no, -1);
  XklijYabkl(s.G2, s.Qoooo, V2, no, nv, 2.0);
  tc_fock_oo_doubles(s.G2, V2, s.Qoo, no, nv, 1, -2.0, 1.0);
}

// Left vector: the G2 terms of the T1 blocks of Rvvvo.
void left_t1_block_terms(Sigma& s, const char* V2) {
  const int no = s.no, nv = s.nv;
  tc_t1_build_blocks(s.Qvvoo, s.Rvvvo, s.T1, no, nv, 1);
  tc_diag_pair_sum(s.Qvvoo, s.Qvv, no, nv, -1, -1.0, 0.0);
  XcakiYcbkj(s.G2, s.Qvvoo, V2, no, nv, 1, 1, 2, 2.0, 1.0);
  tc_t1_build_blocks(s.Qvvoo, s.Rvvvo, s.T1, no, nv, -1);
  tc_diag_pair_sum(s.Qvvoo, s.Qvv, no, nv, 1, 2.0, 1.0);
  tc_fock_vv_doubles(s.G2, V2, s.Qvv, no, nv, -1, 2.0, 1.0);
  XcakiYcbkj(s.G2, s.Qvvoo, V2, no, nv, 1, -1, 1, -2.0, 1.0);
  XcakiYcbkj(s.G2, s.Qvvoo, V2, no, nv, -1, -1, -1, -2.0, 1.0);
}

}  // namespace

void amp_sigma_ccsd_excited(const AmpSigmaCcsd& a, const char* U1, const char* U2) {
  Sigma s{a};
  ci_terms(s, U1, U2);
  form_tau(s);
  singles_through_pairs(s, a.Avvoo, U1);
  singles_through_pairs(s, U2, a.T1);
  doubles_with_singles(s, a.Avvoo, U1);
  doubles_with_singles(s, U2, a.T1);
  amp_quadratic_block(a.G2, a.T2, a.Rvvoo, U2, a.Qoo, a.Qvv, a.Qoooo, a.Qvvoo, a.no, a.nv);
  amp_quadratic_block(a.G2, U2, a.Rvvoo, a.T2, a.Qoo, a.Qvv, a.Qoooo, a.Qvvoo, a.no, a.nv);
  right_two_sided(s, U1);
  Xbaji(a.G2, a.no, a.nv, 0);
}

void amp_sigma_ccsd_excited_left(const AmpSigmaCcsd& a, const char* V1, const char* V2) {
  Sigma s{a};
  ci_terms(s, V1, V2);
  form_tau(s);
  left_singles_terms(s, V1);
  left_pair_terms(s, V2);
  left_vooo_terms(s, V2);
  left_t1_block_terms(s, V2);
  amp_quadratic_block(a.G2, a.Rvvoo, a.T2, V2, a.Qoo, a.Qvv, a.Qoooo, a.Qvvoo, a.no, a.nv);
  amp_quadratic_block(a.G2, V2, a.T2, a.Rvvoo, a.Qoo, a.Qvv, a.Qoooo, a.Qvvoo, a.no, a.nv);
  amp_two_t1_singles(a.G1, V2, a.Rvvoo, a.T1, a.Qoo, a.Qvo, a.Qoooo, a.Qvooo, a.no, a.nv);
  amp_two_t1_singles(a.G1, a.Rvvoo, V2, a.T1, a.Qoo, a.Qvo, a.Qoooo, a.Qvooo, a.no, a.nv);
  Xbaji(a.G2, a.no, a.nv, 0);
}
