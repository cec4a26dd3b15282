// Open-shell left-hand (lambda) equations of CCSD: the residual assembler
// over the singles a, b and the doubles aa, bb, ab, linear in Z for the
// fixed converged amplitudes T, and its solver on the open-shell iteration.
#include <cstdio>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/amplitude/ring_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// A singles quantity by spin: the alpha (a) and beta (b) blocks.
struct Singles {
  const char* a;
  const char* b;
};

// A quantity with two pair indices by spin: the same-spin blocks aa, bb, the
// mixed block ab and, where one is kept, its transpose ba (nullptr if not).
using Blocks = AmpBlocksOs;

// The arrays of one residual evaluation under the names of the entry point's
// parameters. Each step is one group of terms; the helpers below them write
// one term over all its spin blocks, in the order the sums have always been
// formed (a helper may interleave blocks that go to different arrays; the
// sequence of updates of each array is unchanged).
struct LambdaOs : AmpCcsdLambdaOs {
  int vvvv;

  Singles F1() const { return {Fvoa, Fvob}; }
  Singles T1() const { return {Tvoa, Tvob}; }
  Singles Z1() const { return {Zvoa, Zvob}; }
  Singles G1() const { return {Gvoa, Gvob}; }
  Singles Q1() const { return {Qvoa, Qvob}; }
  Blocks R2() const { return {Rvvooaa, Rvvoobb, Rvvooab, Rvvooba}; }
  Blocks T2() const { return {Tvvooaa, Tvvoobb, Tvvooab, Tvvooba}; }
  Blocks Z2() const { return {Zvvooaa, Zvvoobb, Zvvooab, Zvvooba}; }
  Blocks A2() const { return {Avvooaa, Avvoobb, Avvooab, Avvooba}; }
  Blocks G2() const { return {Gvvooaa, Gvvoobb, Gvvooab, nullptr}; }
  Blocks U2() const { return {Uvvooaa, Uvvoobb, Uvvooab, nullptr}; }
  Blocks Roooo() const { return {Rooooaa, Roooobb, Rooooab, nullptr}; }
  Blocks Qoooo() const { return {Qooooaa, Qoooobb, Qooooab, nullptr}; }
  Blocks Rvooo() const { return {Rvoooaa, Rvooobb, Rvoooab, Rvoooba}; }
  Blocks Qvooo() const { return {Qvoooaa, Qvooobb, Qvoooab, Qvoooba}; }

  // Steps of the residual, in the order they are applied.
  void reference_terms() const;
  void transpose_ba_blocks() const;
  void singles_from_z() const;
  void doubles_from_z1() const;
  void doubles_from_z2() const;
  void build_a() const;
  void singles_from_a() const;
  void u_from_vvoo_integrals() const;
  void singles_from_z2_a() const;
  void singles_from_qvooo() const;
  void u_from_fock_and_t1() const;
  void u_from_qvooo() const;
  void u_from_t1_integrals() const;
  void add_u() const;
  void doubles_through_t2(Blocks X, Blocks W) const;
  void singles_two_sided(Blocks X, Blocks Y) const;

  // Helpers: one term over its spin blocks.
  double qoo_trace_sum() const;
  void lincomb_doubles(Blocks Y, Blocks X, double c, double beta) const;
  void vvoo_vo_to_vo(Blocks X, Singles W, Singles Y, double alpha, double beta) const;
  void t1_t1_doubles(Blocks Y, Singles X, Singles W) const;
  void vvvo_t1_doubles(Blocks Y, Singles X) const;
  void vooo_t1_doubles(Blocks Y, Singles X) const;
  void fock_vv_doubles(Blocks Y, Blocks X, int sign, double alpha) const;
  void fock_oo_doubles(Blocks Y, Blocks X) const;
  void vooo_singles(Blocks X, Blocks Y, Singles W, double alpha, double beta) const;
  void singles_from_qvv_qoo(Singles X, double c) const;
  void qvv_qoo_from_t1(Singles X) const;
  void qvooo_to_qvo() const;
  void qvooo_from_t1(Blocks X) const;
  void qoooo_from(Blocks X, Blocks Y, double alpha) const;
  void hole_ladder(Blocks Oooo, Blocks X) const;
  void qvovo_ring(Blocks X, Blocks Y, double alpha) const;
  void qvovo_ring_doubles(Blocks Y, Blocks X, double alpha_abab) const;
  AmpRingOs Qvovo() const {
    return {Qvovoaaaa, Qvovobbbb, Qvovoaabb, Qvovobbaa, Qvovoabab, Qvovobaba, Qooa, Qoob, Qvva, Qvvb};
  }
};

// ---- helpers ---------------------------------------------------------------

// tr Qoo(alpha) + tr Qoo(beta), the same on every process.
double LambdaOs::qoo_trace_sum() const {
  double ta = 0.0, tb = 0.0;
  tc_trace_bcast(Qooa, &ta, Oa);
  tc_trace_bcast(Qoob, &tb, Ob);
  return ta + tb;
}

// Y2 = beta Y2 + c X2 over aa, bb, ab (c taken on the master).
void LambdaOs::lincomb_doubles(Blocks Y, Blocks X, double c, double beta) const {
  amp_lincomb_doubles_os(Y, X, c, beta, Oa, Ob, Va, Vb);
}

// Y1 += alpha X2 W1 (the ab block feeds both spins); beta scales the previous
// Y1 in the same-spin products, the mixed ones add to them.
void LambdaOs::vvoo_vo_to_vo(Blocks X, Singles W, Singles Y, double alpha, double beta) const {
  tc_vvoo_vo_to_vo_os(X.aa, W.a, Y.a, Oa, Oa, Va, Va, 1, alpha, beta);
  tc_vvoo_vo_to_vo_os(X.bb, W.b, Y.b, Ob, Ob, Vb, Vb, 1, alpha, beta);
  tc_vvoo_vo_to_vo_os(X.ab, W.b, Y.a, Oa, Ob, Va, Vb, 1, alpha, 1.0);
  tc_vvoo_vo_to_vo_os_mixed(X.ab, W.a, Y.b, Oa, Ob, Va, Vb, 1, alpha, 1.0);
}

// Y2 += antisymmetrised X1 W1: 4 X1 W1 same-spin, X1(a) W1(b) + W1(a) X1(b) mixed.
void LambdaOs::t1_t1_doubles(Blocks Y, Singles X, Singles W) const {
  tc_t1_t1_to_vvoo_os(Y.aa, X.a, W.a, Oa, Oa, Va, Va, 1, 4.0, 1.0);
  tc_t1_t1_to_vvoo_os(Y.bb, X.b, W.b, Ob, Ob, Vb, Vb, 1, 4.0, 1.0);
  tc_t1_t1_to_vvoo_os(Y.ab, X.a, W.b, Oa, Ob, Va, Vb, 1, 1.0, 1.0);
  tc_t1_t1_to_vvoo_os(Y.ab, W.a, X.b, Oa, Ob, Va, Vb, 1, 1.0, 1.0);
}

// Y2 += (vvvo integrals) X1: 2 same-spin, 1 for each mixed order.
void LambdaOs::vvvo_t1_doubles(Blocks Y, Singles X) const {
  tc_vvvo_t1_to_vvoo_os(Y.aa, Rvvvoaa, X.a, Oa, Oa, Va, Va, 2.0);
  tc_vvvo_t1_to_vvoo_os(Y.bb, Rvvvobb, X.b, Ob, Ob, Vb, Vb, 2.0);
  tc_vvvo_t1_to_vvoo_os(Y.ab, Rvvvoab, X.a, Oa, Ob, Va, Vb, 1.0);
  tc_vvvo_t1_to_vvoo_os_mixed(Y.ab, Rvvvoba, X.b, Oa, Ob, Va, Vb, 1.0);
}

// Y2 -= (vooo integrals) X1: 2 same-spin, 1 for each mixed order.
void LambdaOs::vooo_t1_doubles(Blocks Y, Singles X) const {
  tc_vooo_t1_to_vvoo_os(Y.aa, Rvoooaa, X.a, Oa, Oa, Va, Va, -2.0);
  tc_vooo_t1_to_vvoo_os(Y.bb, Rvooobb, X.b, Ob, Ob, Vb, Vb, -2.0);
  tc_vooo_t1_to_vvoo_os(Y.ab, Rvoooab, X.b, Oa, Ob, Va, Vb, -1.0);
  tc_t1_left_accumulate_os(Y.ab, Rvoooba, X.a, Oa, Ob, Va, Vb, -1.0);
}

// Y2 += alpha Qvv X2 on the virtual indices (2 alpha same-spin); sign picks
// the side Qvv acts from.
void LambdaOs::fock_vv_doubles(Blocks Y, Blocks X, int sign, double alpha) const {
  amp_fock_vv_doubles_os(Y, X, Qvva, Qvvb, sign, alpha, Oa, Ob, Va, Vb);
}

// Y2 -= X2 Qoo on the occupied indices (2 same-spin, 1 mixed).
void LambdaOs::fock_oo_doubles(Blocks Y, Blocks X) const {
  amp_fock_oo_doubles_os(Y, X, Qooa, Qoob, Oa, Ob, Va, Vb);
}

// W1 = beta W1 + alpha X(vooo) Y2 same-spin, + 2 alpha over the ab and ba blocks.
void LambdaOs::vooo_singles(Blocks X, Blocks Y, Singles W, double alpha, double beta) const {
  XbijkYbajk_os(X.aa, Y.aa, W.a, Oa, Oa, Va, Va, alpha, beta);
  XbijkYbajk_os(X.bb, Y.bb, W.b, Ob, Ob, Vb, Vb, alpha, beta);
  XbijkYbajk_os(X.ab, Y.ab, W.b, Oa, Ob, Va, Vb, 2.0 * alpha, 1.0);
  XbijkYbajk_os(X.ba, Y.ba, W.a, Ob, Oa, Vb, Va, 2.0 * alpha, 1.0);
}

// G1 += c X1 - 1/2 Qvv X1 - 1/2 X1 Qoo.
void LambdaOs::singles_from_qvv_qoo(Singles X, double c) const {
  tc_lincomb_master(Gvoa, X.a, &c, 0, 0, 1, Va, Oa, 1.0);
  tc_lincomb_master(Gvob, X.b, &c, 0, 0, 1, Vb, Ob, 1.0);
  tc_vv_vo_to_vo(Gvoa, Qvva, X.a, Oa, Va, -1, -0.5);
  tc_vv_vo_to_vo(Gvob, Qvvb, X.b, Ob, Vb, -1, -0.5);
  tc_vo_oo_to_vo(Gvoa, Qooa, X.a, Oa, Va, -1, -0.5, 1.0);
  tc_vo_oo_to_vo(Gvob, Qoob, X.b, Ob, Vb, -1, -0.5, 1.0);
}

// Qvv, Qoo = T1 X1.
void LambdaOs::qvv_qoo_from_t1(Singles X) const {
  tc_vo_vo_to_vv(Qvva, Tvoa, X.a, Oa, Va, 1.0, 0.0);
  tc_vo_vo_to_vv(Qvvb, Tvob, X.b, Ob, Vb, 1.0, 0.0);
  tc_vo_vo_to_oo(Qooa, Tvoa, X.a, Oa, Va, 1.0, 0.0);
  tc_vo_vo_to_oo(Qoob, Tvob, X.b, Ob, Vb, 1.0, 0.0);
}

// Qvo = slice sums of Qvooo.
void LambdaOs::qvooo_to_qvo() const {
  tc_pair_slice_sum_os(Qvoooaa, Qvoa, Oa, Oa, Va, 1.0, 0.0);
  tc_pair_slice_sum_os(Qvoooab, Qvoa, Oa, Ob, Va, 1.0, 1.0);
  tc_pair_slice_sum_os(Qvooobb, Qvob, Ob, Ob, Vb, 1.0, 0.0);
  tc_pair_slice_sum_os(Qvoooba, Qvob, Ob, Oa, Vb, 1.0, 1.0);
}

// Qvooo = X2 T1.
void LambdaOs::qvooo_from_t1(Blocks X) const {
  tc_t1_slices_os(Qvoooaa, X.aa, Tvoa, Oa, Oa, Va, Va, 1.0, 0.0);
  tc_t1_slices_os(Qvooobb, X.bb, Tvob, Ob, Ob, Vb, Vb, 1.0, 0.0);
  tc_t1_slices_os(Qvoooab, X.ab, Tvob, Oa, Ob, Va, Vb, 1.0, 0.0);
  tc_t1_slices_os(Qvoooba, X.ba, Tvoa, Ob, Oa, Vb, Va, 1.0, 0.0);
}

// Qoooo = alpha X2 Y2 same-spin, 2 alpha mixed.
void LambdaOs::qoooo_from(Blocks X, Blocks Y, double alpha) const {
  XabklYabij_os_spins(Qooooaa, Qoooobb, Qooooab, X.aa, X.bb, X.ab, Y.aa, Y.bb, Y.ab, Oa, Ob, Va, Vb, alpha, 0.0);
}

// G2 += hole-hole ladder of an oooo quantity with X2 (1/2 same-spin, 1 mixed).
void LambdaOs::hole_ladder(Blocks Oooo, Blocks X) const {
  XijklYabkl_os_spins(Gvvooaa, Gvvoobb, Gvvooab, Oooo.aa, Oooo.bb, Oooo.ab, X.aa, X.bb, X.ab, Oa, Ob, Va, Vb, 0.5);
}

// Qvovo = alpha X2 Y2 (ring contractions into the six spin blocks); Qoo and
// Qvv from its slices.
void LambdaOs::qvovo_ring(Blocks X, Blocks Y, double alpha) const {
  amp_qvovo_ring_os(Qvovo(), X, Y, alpha, Oa, Ob, Va, Vb);
}

// Y2 += ring of the Qvovo blocks with X2; alpha_abab weighs the two mixed
// terms through the abab and baba blocks.
void LambdaOs::qvovo_ring_doubles(Blocks Y, Blocks X, double alpha_abab) const {
  amp_qvovo_ring_doubles_os(Qvovo(), Y, X, alpha_abab, Oa, Ob, Va, Vb);
}

// ---- steps -----------------------------------------------------------------

// c0 = -(1/2 Z1.T1 (a, b) + 1/4 Z2.T2 (aa, bb) + Z2.T2 (ab)), dots onto the
// master; G1 += c0 F, G2 += c0 (vvoo integrals).
void LambdaOs::reference_terms() const {
  double d1 = 0.0, d2 = 0.0, d3 = 0.0, d4 = 0.0, d5 = 0.0;
  tc_dots_master(Zvoa, Tvoa, &d1, 0, 0, 1, Va, Oa);
  tc_dots_master(Zvob, Tvob, &d2, 0, 0, 1, Vb, Ob);
  tc_dots_general(Zvvooaa, Tvvooaa, &d3, 0, 0, 1, Oa, Oa, Va, Va);
  tc_dots_general(Zvvoobb, Tvvoobb, &d4, 0, 0, 1, Ob, Ob, Vb, Vb);
  tc_dots_general(Zvvooab, Tvvooab, &d5, 0, 0, 1, Oa, Ob, Va, Vb);
  const double c0 = -(0.5 * d1 + 0.5 * d2 + 0.25 * d3 + 0.25 * d4 + d5);
  tc_lincomb_master(Gvoa, Fvoa, &c0, 0, 0, 1, Va, Oa, 1.0);
  tc_lincomb_master(Gvob, Fvob, &c0, 0, 0, 1, Vb, Ob, 1.0);
  lincomb_doubles(G2(), R2(), c0, 1.0);
}

// The ba blocks of T2, Z2 and the vvoo integrals as transposes of the ab blocks.
void LambdaOs::transpose_ba_blocks() const {
  Xbaji_os(Tvvooba, Tvvooab, Oa, Ob, Va, Vb, 0.0, 1.0);
  Xbaji_os(Zvvooba, Zvvooab, Oa, Ob, Va, Vb, 0.0, 1.0);
  Xbaji_os(Rvvooba, Rvvooab, Oa, Ob, Va, Vb, 0.0, 1.0);
}

// Singles linear in Z: orbital energies, vovo and vvoo integrals with Z1;
// the Fock block, vooo and vvvo integrals with Z2.
void LambdaOs::singles_from_z() const {
  tc_update_singles(Gvoa, Zvoa, eoa, eva, Oa, Va, 1, 1.0, 1.0);
  tc_update_singles(Gvob, Zvob, eob, evb, Ob, Vb, 1, 1.0, 1.0);
  // Same-spin through the vovo integrals, mixed through the vvoo ones: not
  // the same contraction, so the two pairs stay written out.
  tc_vvoo_vo_to_vo_os(Rvovoaa, Zvoa, Gvoa, Oa, Oa, Va, Va, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo_os(Rvovobb, Zvob, Gvob, Ob, Ob, Vb, Vb, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo_os(Rvvooab, Zvob, Gvoa, Oa, Ob, Va, Vb, 1, 1.0, 1.0);
  tc_vvoo_vo_to_vo_os_mixed(Rvvooab, Zvoa, Gvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);
  vvoo_vo_to_vo(Z2(), F1(), G1(), 1.0, 1.0);
  vooo_singles(Rvooo(), Z2(), G1(), -0.5, 1.0);
  XbcajYbcij_os(Rvvvoaa, Zvvooaa, Gvoa, Oa, Oa, Va, Va, 0.5, 1.0);
  XbcajYbcij_os(Rvvvobb, Zvvoobb, Gvob, Ob, Ob, Vb, Vb, 0.5, 1.0);
  XbcajYbcij_os(Rvvvoab, Zvvooab, Gvoa, Oa, Ob, Va, Vb, 1.0, 1.0);
  XbcajYbcij_os(Rvvvoba, Zvvooba, Gvob, Ob, Oa, Vb, Va, 1.0, 1.0);
}

// Doubles from Z1 with the Fock block, the vvvo and the vooo integrals.
void LambdaOs::doubles_from_z1() const {
  t1_t1_doubles(G2(), Z1(), F1());
  vvvo_t1_doubles(G2(), Z1());
  vooo_t1_doubles(G2(), Z1());
}

// Doubles linear in Z2: orbital energies, hole-hole ladder, ring terms and,
// with the vvvv flag, the particle-particle ladder.
void LambdaOs::doubles_from_z2() const {
  tc_update_doubles_os(Gvvooaa, Zvvooaa, eoa, eoa, eva, eva, Oa, Oa, Va, Va, 1, 1.0, 1.0);
  tc_update_doubles_os(Gvvoobb, Zvvoobb, eob, eob, evb, evb, Ob, Ob, Vb, Vb, 1, 1.0, 1.0);
  tc_update_doubles_os(Gvvooab, Zvvooab, eoa, eob, eva, evb, Oa, Ob, Va, Vb, 1, 1.0, 1.0);
  hole_ladder(Roooo(), Z2());
  // Ring terms: each spin block pairs different integral and Z2 blocks, so
  // the ten products stay written out.
  XacikYcbkj_os(Gvvooaa, Rvovoaa, Zvvooaa, Oa, Oa, Oa, Va, Va, Va, -1, 1, 1, -4.0, 1.0);
  XacikYcbkj_os(Gvvoobb, Rvovobb, Zvvoobb, Ob, Ob, Ob, Vb, Vb, Vb, -1, 1, 1, -4.0, 1.0);
  XacikYbcjk(Gvvooaa, Rvvooab, Zvvooab, Oa, Oa, Ob, Va, Va, Vb, 1, -1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Gvvoobb, Rvvooab, Zvvooab, Ob, Ob, Oa, Vb, Vb, Va, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os(Gvvooab, Rvvooab, Zvvoobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);
  XacikYbcjk(Gvvooab, Zvvooab, Rvovobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, -1.0, 1.0);
  XacikYcbkj_os(Gvvooab, Zvvooaa, Rvvooab, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 1.0);
  XacikYcbkj_os(Gvvooab, Rvovoaa, Zvvooab, Oa, Ob, Oa, Va, Vb, Va, -1, 1, 1, -1.0, 1.0);
  XacikYbcjk(Gvvooab, Zvvooab, Rvovoab, Oa, Ob, Ob, Vb, Va, Va, -1, 1, -1, -1.0, 1.0);
  XacikYcbkj_os(Gvvooab, Rvovoba, Zvvooab, Oa, Ob, Oa, Vb, Va, Vb, -1, -1, -1, -1.0, 1.0);
  if (vvvv == 0) return;
  XabcdYcdij_os(Gvvooaa, Rvvvvaa, Zvvooaa, Oa, Oa, Va, Va, 1, 0.5);
  XabcdYcdij_os(Gvvoobb, Rvvvvbb, Zvvoobb, Ob, Ob, Vb, Vb, 1, 0.5);
  XabcdYcdij_os(Gvvooab, Rvvvvab, Zvvooab, Oa, Ob, Va, Vb, 0, 1.0);
}

// A = T2 - 2/3 (T1 T1), with its ba block.
void LambdaOs::build_a() const {
  const double one = 1.0;
  lincomb_doubles(A2(), T2(), one, 0.0);
  tc_lincomb_general(Avvooba, Tvvooba, &one, 0, 0, 1, Ob, Oa, Vb, Va, 0.0);
  tc_t1_t1_to_vvoo_os(Avvooaa, Tvoa, Tvoa, Oa, Oa, Va, Va, 0, -2.0 / 3.0, 1.0);
  tc_t1_t1_to_vvoo_os(Avvoobb, Tvob, Tvob, Ob, Ob, Vb, Vb, 0, -2.0 / 3.0, 1.0);
  tc_t1_t1_to_vvoo_os(Avvooab, Tvoa, Tvob, Oa, Ob, Va, Vb, 1, -2.0 / 3.0, 1.0);
  tc_t1_t1_to_vvoo_os(Avvooba, Tvob, Tvoa, Ob, Oa, Vb, Va, 1, -2.0 / 3.0, 1.0);
}

// Qvo = A Z1; Qoo, Qvv from the vvoo integrals and A; singles from
// c1 = 1/4 tr Qoo, Qvv, Qoo and Qvo.
void LambdaOs::singles_from_a() const {
  vvoo_vo_to_vo(A2(), Z1(), Q1(), 1.0, 0.0);
  XabikYabjk_os(Rvvooaa, Avvooaa, Qooa, Oa, Oa, Va, Va, 1.0, 0.0);
  XabikYabjk_os(Rvvooab, Avvooab, Qooa, Oa, Ob, Va, Vb, 2.0, 1.0);
  XabikYabjk_os(Rvvoobb, Avvoobb, Qoob, Ob, Ob, Vb, Vb, 1.0, 0.0);
  XabkiYabkj(Rvvooab, Avvooab, Qoob, Oa, Ob, Va, Vb, 2.0, 1.0);
  XacijYbcij_os(Rvvooaa, Avvooaa, Qvva, Oa, Oa, Va, Va, 1, 1.0, 0.0);
  XacijYbcij_os(Rvvooab, Avvooab, Qvva, Oa, Ob, Va, Vb, 1, 2.0, 1.0);
  XacijYbcij_os(Rvvoobb, Avvoobb, Qvvb, Ob, Ob, Vb, Vb, 1, 1.0, 0.0);
  XacijYbcij_os(Rvvooab, Avvooab, Qvvb, Oa, Ob, Vb, Va, -1, 2.0, 1.0);
  singles_from_qvv_qoo(Z1(), 0.25 * qoo_trace_sum());
  vvoo_vo_to_vo(R2(), Q1(), G1(), 1.0, 1.0);
}

// Qvo = (vvoo integrals) T1; Qvv, Qoo = T1 Z1; U = c2 (vvoo integrals) with
// c2 = tr Qoo, then U from Z1 x Qvo and Qvv, Qoo acting on the integrals.
void LambdaOs::u_from_vvoo_integrals() const {
  vvoo_vo_to_vo(R2(), T1(), Q1(), 1.0, 0.0);
  qvv_qoo_from_t1(Z1());
  lincomb_doubles(U2(), R2(), qoo_trace_sum(), 0.0);
  t1_t1_doubles(U2(), Z1(), Q1());
  fock_vv_doubles(U2(), R2(), 1, -1.0);
  fock_oo_doubles(U2(), R2());
}

// Qoooo, Qvovo = Z2 A; singles from c3 = 1/4 tr Qoo, Qvv, Qoo on the Fock
// block, and from the vvvo and vooo integrals with Qvv, Qoo, Qoooo, Qvovo.
void LambdaOs::singles_from_z2_a() const {
  qoooo_from(Z2(), A2(), 1.0);
  qvovo_ring(Z2(), A2(), 1.0);
  singles_from_qvv_qoo(F1(), 0.25 * qoo_trace_sum());
  tc_vvoo_vo_to_vo_os(Qvovoaaaa, Fvoa, Gvoa, Oa, Oa, Va, Va, 1, 1.0, 1.0);
  tc_vvoo_vo_to_vo_os(Qvovobbbb, Fvob, Gvob, Ob, Ob, Vb, Vb, 1, 1.0, 1.0);
  tc_vvoo_vo_to_vo_os(Qvovoaabb, Fvob, Gvoa, Oa, Ob, Va, Vb, 1, 1.0, 1.0);
  tc_vvoo_vo_to_vo_os(Qvovobbaa, Fvoa, Gvob, Ob, Oa, Vb, Va, 1, 1.0, 1.0);
  tc_vvoo_t1_to_2idx_adapted_os(Rvvvoaa, Qvva, Gvoa, Oa, Va, Va, 0.5);
  tc_vvoo_t1_to_2idx_adapted_os(Rvvvobb, Qvvb, Gvob, Ob, Vb, Vb, 0.5);
  tc_vvoo_t1_to_2idx_adapted_os(Rvvvoba, Qvvb, Gvoa, Oa, Vb, Va, 0.5);
  tc_vvoo_t1_to_2idx_adapted_os(Rvvvoab, Qvva, Gvob, Ob, Va, Vb, 0.5);
  tc_vvoo_t1_to_2idx_os(Rvoooaa, Qooa, Gvoa, Oa, Oa, Va, -0.5);
  tc_vvoo_t1_to_2idx_os(Rvooobb, Qoob, Gvob, Ob, Ob, Vb, -0.5);
  tc_vvoo_t1_to_2idx_os(Rvoooab, Qoob, Gvoa, Oa, Ob, Va, -0.5);
  tc_vvoo_t1_to_2idx_os(Rvoooba, Qooa, Gvob, Ob, Oa, Vb, -0.5);
  XajklYijkl_os(Rvoooaa, Qooooaa, Gvoa, Oa, Oa, Va, 0.25);
  XajklYijkl_os(Rvooobb, Qoooobb, Gvob, Ob, Ob, Vb, 0.25);
  XajklYijkl_os(Rvoooab, Qooooab, Gvoa, Oa, Ob, Va, 0.5);
  XajklYijkl_os_b(Rvoooba, Qooooab, Gvob, Ob, Oa, Vb, 0.5);
  XabcjYcbij_os(Rvvvoaa, Qvovoaaaa, Gvoa, Oa, Oa, Va, Va, Va, 1, 1.0);
  XabcjYcbij_os(Rvvvobb, Qvovobbbb, Gvob, Ob, Ob, Vb, Vb, Vb, 1, 1.0);
  XabcjYcbij_os(Rvvvoab, Qvovoaabb, Gvoa, Oa, Ob, Va, Vb, Va, 1, 1.0);
  XabcjYcbij_os(Rvvvoba, Qvovobbaa, Gvob, Ob, Oa, Vb, Va, Vb, 1, 1.0);
  XabcjYcbij_os(Rvvvoba, Qvovobaba, Gvoa, Oa, Oa, Va, Vb, Vb, -1, -1.0);
  XabcjYcbij_os(Rvvvoab, Qvovoabab, Gvob, Ob, Ob, Vb, Va, Va, -1, -1.0);
  XbjikYabjk_os(Rvoooaa, Qvovoaaaa, Gvoa, Oa, Oa, Va, 1.0);
  XbjikYabjk_os(Rvooobb, Qvovobbbb, Gvob, Ob, Ob, Vb, 1.0);
  XbjikYabjk_os(Rvoooab, Qvovoabab, Gvoa, Oa, Ob, Va, 1.0);
  XbjikYabjk_os(Rvoooba, Qvovobaba, Gvob, Ob, Oa, Vb, 1.0);
  XbjkiYabjk_os(Rvoooba, Qvovoaabb, Gvoa, Oa, Ob, Va, Vb, -1.0);
  XbjkiYabjk_os(Rvoooab, Qvovobbaa, Gvob, Ob, Oa, Vb, Va, -1.0);
}

// Qvooo = (vvvo integrals) A, Qvo its slice sums; singles from Z2 with Qvo
// and Qvooo; Qvo = (vooo integrals) A; singles from Z2 with that Qvo.
void LambdaOs::singles_from_qvooo() const {
  XbcakYbcij(Qvoooaa, Rvvvoaa, Avvooaa, Oa, Oa, Va, Va, 1.0);
  XbcakYbcij(Qvooobb, Rvvvobb, Avvoobb, Ob, Ob, Vb, Vb, 1.0);
  XbcakYbcij(Qvoooab, Rvvvoab, Avvooab, Oa, Ob, Va, Vb, 2.0);
  XbcakYbcij(Qvoooba, Rvvvoba, Avvooba, Ob, Oa, Vb, Va, 2.0);
  qvooo_to_qvo();
  vvoo_vo_to_vo(Z2(), Q1(), G1(), 0.5, 1.0);
  vooo_singles(Qvooo(), Z2(), G1(), -0.25, 1.0);
  vooo_singles(Rvooo(), A2(), Q1(), 1.0, 0.0);
  vvoo_vo_to_vo(Z2(), Q1(), G1(), -0.5, 1.0);
}

// Qvooo = Z2 T1, Qvo its slice sums; Qvv, Qoo = T1 F; U += c4 Z2 with
// c4 = tr Qoo, then U from F x Qvo, Qvv and Qoo on Z2, and the vooo and vvvo
// integrals with Qvo.
void LambdaOs::u_from_fock_and_t1() const {
  qvooo_from_t1(Z2());
  qvooo_to_qvo();
  qvv_qoo_from_t1(F1());
  lincomb_doubles(U2(), Z2(), qoo_trace_sum(), 1.0);
  t1_t1_doubles(U2(), F1(), Q1());
  fock_vv_doubles(U2(), Z2(), 1, -1.0);
  fock_oo_doubles(U2(), Z2());
  vooo_t1_doubles(U2(), Q1());
  vvvo_t1_doubles(U2(), Q1());
}

// U from the vooo and vvvo integrals with Qvooo. The same-spin and mixed
// products pair different blocks, so they stay written out.
void LambdaOs::u_from_qvooo() const {
  XalikYbkjl_os(Uvvoobb, Rvooobb, Qvooobb, Ob, Ob, Ob, Vb, Vb, -4.0);
  XalikYbkjl_os(Uvvoobb, Rvoooba, Qvoooba, Ob, Ob, Oa, Vb, Vb, -4.0);
  XalikYbkjl_os(Uvvooaa, Rvoooaa, Qvoooaa, Oa, Oa, Oa, Va, Va, -4.0);
  XalikYbkjl_os(Uvvooaa, Rvoooab, Qvoooab, Oa, Oa, Ob, Va, Va, -4.0);
  XalikYbkjl_os(Uvvooab, Rvoooab, Qvooobb, Oa, Ob, Ob, Va, Vb, -1.0);
  XalikYbkjl_os(Uvvooab, Qvoooab, Rvooobb, Oa, Ob, Ob, Va, Vb, -1.0);
  XalikYbkjl_os(Uvvooab, Rvoooaa, Qvoooba, Oa, Ob, Oa, Va, Vb, -1.0);
  XalikYbkjl_os(Uvvooab, Qvoooaa, Rvoooba, Oa, Ob, Oa, Va, Vb, -1.0);
  XalikYbkjl_os_b(Uvvooab, Rvoooba, Qvoooab, Oa, Ob, Va, Vb, 1.0);
  XalikYbkjl_os_b(Uvvooab, Qvoooba, Rvoooab, Oa, Ob, Va, Vb, 1.0);
  XabckYckij_os(Uvvooaa, Rvvvoaa, Qvoooaa, Oa, Oa, Va, Va, -1.0);
  XabckYckij_os(Uvvoobb, Rvvvobb, Qvooobb, Ob, Ob, Vb, Vb, -1.0);
  XabckYckij_os(Uvvooab, Rvvvoab, Qvoooab, Oa, Ob, Va, Vb, -1.0);
  XabckYckij_os_b(Uvvooab, Rvvvoba, Qvoooba, Oa, Ob, Va, Vb, -1.0);
}

// Qoo, Qoooo from the vooo integrals and T1, U from them on Z2; Qvovo, Qvv
// from the vvvo integrals and T1, U from them on Z2.
void LambdaOs::u_from_t1_integrals() const {
  tc_vvoo_t1_to_2idx_t_os(Rvoooaa, Tvoa, Qooa, Oa, Oa, Va, 1, 1.0, 0.0);
  tc_vvoo_t1_to_2idx_t_os(Rvooobb, Tvob, Qoob, Ob, Ob, Vb, 1, 1.0, 0.0);
  tc_vvoo_t1_to_2idx_t_os(Rvoooba, Tvob, Qooa, Ob, Oa, Vb, 1, 1.0, 1.0);
  tc_vvoo_t1_to_2idx_t_os(Rvoooab, Tvoa, Qoob, Oa, Ob, Va, 1, 1.0, 1.0);
  tc_t1_left_build_os(Qooooaa, Rvoooaa, Tvoa, Oa, Oa, Va, 1.0);
  tc_t1_left_build_os(Qoooobb, Rvooobb, Tvob, Ob, Ob, Vb, 1.0);
  tc_t1_left_build_os(Qooooab, Rvoooab, Tvoa, Oa, Ob, Va, 1.0);
  tc_t1_left_accumulate_os_b(Qooooab, Rvoooba, Tvob, Oa, Ob, Vb, 1.0);
  XklijYabkl_os(Uvvooaa, Qooooaa, Zvvooaa, Oa, Oa, Va, Va, 1.0);
  XklijYabkl_os(Uvvoobb, Qoooobb, Zvvoobb, Ob, Ob, Vb, Vb, 1.0);
  XklijYabkl_os(Uvvooab, Qooooab, Zvvooab, Oa, Ob, Va, Vb, 1.0);
  fock_oo_doubles(U2(), Z2());
  tc_t1_build_blocks_os(Qvovoaaaa, Rvvvoaa, Tvoa, Oa, Oa, Va, Va, Va, 1);
  tc_t1_build_blocks_os(Qvovobbbb, Rvvvobb, Tvob, Ob, Ob, Vb, Vb, Vb, 1);
  tc_t1_build_blocks_os(Qvovoaabb, Rvvvoab, Tvoa, Oa, Ob, Va, Vb, Va, 1);
  tc_t1_build_blocks_os(Qvovobbaa, Rvvvoba, Tvob, Ob, Oa, Vb, Va, Vb, 1);
  tc_t1_build_blocks_os(Qvovoabab, Rvvvoab, Tvob, Ob, Ob, Va, Va, Vb, -1);
  tc_t1_build_blocks_os(Qvovobaba, Rvvvoba, Tvoa, Oa, Oa, Vb, Vb, Va, -1);
  tc_diag_pair_sum(Qvovoaaaa, Qvva, Oa, Va, -1, -1.0, 0.0);
  tc_diag_pair_sum(Qvovoabab, Qvva, Ob, Va, -1, 1.0, 1.0);
  tc_diag_pair_sum(Qvovobbbb, Qvvb, Ob, Vb, -1, -1.0, 0.0);
  tc_diag_pair_sum(Qvovobaba, Qvvb, Oa, Vb, -1, 1.0, 1.0);
  fock_vv_doubles(U2(), Z2(), -1, 1.0);
  qvovo_ring_doubles(U2(), Z2(), -1.0);
}

// G2 += U; U antisymmetrised; G1 += -2/3 U T1.
void LambdaOs::add_u() const {
  lincomb_doubles(G2(), U2(), 1.0, 1.0);
  Xbaji_ss(Uvvooaa, Oa, Va);
  Xbaji_ss(Uvvoobb, Ob, Vb);
  vvoo_vo_to_vo(U2(), T1(), G1(), -2.0 / 3.0, 1.0);
}

// Qvovo = 1/2 T2 X2 (Qoo, Qvv from its slices); G2 += c W2 with
// c = 1/2 tr Qoo, Qvv, Qoo and Qvovo acting on W2; Qoooo = 1/2 X2 T2 and its
// hole-hole ladder on W2. Called with (X, W) = (integrals, Z2) and (Z2, integrals).
void LambdaOs::doubles_through_t2(Blocks X, Blocks W) const {
  const AmpQuadraticWorkOs q{Qooooaa, Qoooobb, Qooooab, Qvovoaaaa, Qvovobbbb, Qvovoaabb, Qvovobbaa, Qvovoabab,
                             Qvovobaba, Qooa,    Qoob,    Qvva,      Qvvb,      Gvvooaa,   Gvvoobb,   Gvvooab};
  amp_quadratic_block_os(T2(), X, W, q, Oa, Ob, Va, Vb);
}

// Qoooo = X2 transformed by T1 on both sides, Qoo its slice sums; with
// c = tr Qoo, Qvo = -2 T1 Qoo + c T1. Singles from Y2 with Qvo; Qvo = 2 Y2 T1;
// singles from Qoo Qvo; Qvooo = Y2 T1; singles from Qvooo Qoooo. Called with
// (X, Y) = (Z2, integrals) and (integrals, Z2).
void LambdaOs::singles_two_sided(Blocks X, Blocks Y) const {
  tc_two_sided_transform_os(Qooooaa, X.aa, Tvoa, Tvoa, Oa, Oa, Va, Va);
  tc_two_sided_transform_os(Qoooobb, X.bb, Tvob, Tvob, Ob, Ob, Vb, Vb);
  tc_two_sided_transform_os(Qooooab, X.ab, Tvoa, Tvob, Oa, Ob, Va, Vb);
  tc_pair_slice_sum_os_b(Qooooaa, Qooa, Oa, Oa, 1.0, 0.0);
  tc_pair_slice_sum_os_b(Qooooab, Qooa, Oa, Ob, 1.0, 1.0);
  tc_pair_slice_sum_os_b(Qoooobb, Qoob, Ob, Ob, 1.0, 0.0);
  tc_pair_slice_sum_os_c(Qooooab, Qoob, Oa, Ob, 1.0, 1.0);
  const double c = qoo_trace_sum();
  tc_vo_oo_to_vo(Qvoa, Qooa, Tvoa, Oa, Va, -1, -2.0, 0.0);
  tc_vo_oo_to_vo(Qvob, Qoob, Tvob, Ob, Vb, -1, -2.0, 0.0);
  tc_lincomb_master(Qvoa, Tvoa, &c, 0, 0, 1, Va, Oa, 1.0);
  tc_lincomb_master(Qvob, Tvob, &c, 0, 0, 1, Vb, Ob, 1.0);
  vvoo_vo_to_vo(Y, Q1(), G1(), -1.0, 1.0);
  vvoo_vo_to_vo(Y, T1(), Q1(), 2.0, 0.0);
  tc_vo_oo_to_vo(Gvoa, Qooa, Qvoa, Oa, Va, 1, 1.0, 1.0);
  tc_vo_oo_to_vo(Gvob, Qoob, Qvob, Ob, Vb, 1, 1.0, 1.0);
  qvooo_from_t1(Y);
  XajklYklij_os(Qvoooaa, Qooooaa, Gvoa, Oa, Oa, Va, -1.0, 1.0);
  XajklYklij_os(Qvooobb, Qoooobb, Gvob, Ob, Ob, Vb, -1.0, 1.0);
  XajklYklij_os(Qvoooab, Qooooab, Gvoa, Oa, Ob, Va, -2.0, 1.0);
  XajklYklij_os_b(Qvoooba, Qooooab, Gvob, Ob, Oa, Vb, -2.0, 1.0);
}

}  // namespace

void amp_resid_ccsd_lambda_os(const AmpCcsdLambdaOs& a, int vvvv) {
  const LambdaOs l{a, vvvv};
  l.reference_terms();
  l.transpose_ba_blocks();
  l.singles_from_z();
  l.doubles_from_z1();
  l.doubles_from_z2();
  l.build_a();
  l.singles_from_a();
  l.u_from_vvoo_integrals();
  l.singles_from_z2_a();
  l.singles_from_qvooo();
  l.u_from_fock_and_t1();
  l.u_from_qvooo();
  l.u_from_t1_integrals();
  l.add_u();
  l.doubles_through_t2(l.R2(), l.Z2());
  l.doubles_through_t2(l.Z2(), l.R2());
  l.singles_two_sided(l.Z2(), l.R2());
  l.singles_two_sided(l.R2(), l.Z2());
  // Same-spin residual doubles antisymmetrised.
  Xbaji_ss(a.Gvvooaa, a.Oa, a.Va);
  Xbaji_ss(a.Gvvoobb, a.Ob, a.Vb);
}

void amp_ccsd_lambda_solve_os(const AmpCcsdLambdaOs& a, const char* Y1a, const char* Y1b, const char* Y2aa,
                              const char* Y2bb, const char* Y2ab, const AmpAoLadderOs& l, int start, int ladder,
                              int iterations, double threshold) {
  const int Oa = a.Oa, Ob = a.Ob, Va = a.Va, Vb = a.Vb;
  amp_start_os("E1(CCSD)", a.Rvvvvaa, a.Rvvvvbb, a.Rvvvvab, ladder, Oa, Ob, Va, Vb);
  amp_ccsd_timers("CCSD Response", '0');
  // Work arrays, in this order (freed in reverse); amp_ccsd_solve_os's list plus U, under this record's names.
  const struct {
    const char* name;
    int rows, cols, slices, blocks;
  } work[] = {{a.Avvooaa, Va, Va, Oa, Oa},     {a.Avvoobb, Vb, Vb, Ob, Ob},     {a.Avvooab, Va, Vb, Oa, Ob},
              {a.Avvooba, Vb, Va, Ob, Oa},     {a.Uvvooaa, Va, Va, Oa, Oa},     {a.Uvvoobb, Vb, Vb, Ob, Ob},
              {a.Uvvooab, Va, Vb, Oa, Ob},     {a.Qooooaa, Oa, Oa, Oa, Oa},     {a.Qoooobb, Ob, Ob, Ob, Ob},
              {a.Qooooab, Oa, Ob, Oa, Ob},     {a.Qvoooaa, Va, Oa, Oa, Oa},     {a.Qvooobb, Vb, Ob, Ob, Ob},
              {a.Qvoooab, Va, Ob, Oa, Ob},     {a.Qvoooba, Vb, Oa, Ob, Oa},     {a.Qvovoaaaa, Va, Va, Oa, Oa},
              {a.Qvovobbbb, Vb, Vb, Ob, Ob},   {a.Qvovoaabb, Va, Vb, Oa, Ob},   {a.Qvovobbaa, Vb, Va, Ob, Oa},
              {a.Qvovoabab, Va, Va, Ob, Ob},   {a.Qvovobaba, Vb, Vb, Oa, Oa},   {a.Qooa, Oa, Oa, 0, 0},
              {a.Qoob, Ob, Ob, 0, 0},          {a.Qvva, Va, Va, 0, 0},          {a.Qvvb, Vb, Vb, 0, 0},
              {a.Qvoa, Va, Oa, 0, 0},          {a.Qvob, Vb, Ob, 0, 0},          {a.Gvoa, Va, Oa, 0, 0},
              {a.Gvob, Vb, Ob, 0, 0},          {a.Gvvooaa, Va, Va, Oa, Oa},     {a.Gvvoobb, Vb, Vb, Ob, Ob},
              {a.Gvvooab, Va, Vb, Oa, Ob}};
  for (const auto& w : work) tc_create_array(w.name, w.rows, w.cols, w.slices, w.blocks, 1);
  // Start, then the shift S(T, (F, K)) with the singles products.
  double p[5] = {};
  if (start != 0) {
    tc_update_singles(a.Zvoa, Y1a, a.eoa, a.eva, Oa, Va, -1, 0.0, -1.0);
    tc_update_singles(a.Zvob, Y1b, a.eob, a.evb, Ob, Vb, -1, 0.0, -1.0);
    tc_update_doubles_os(a.Zvvooaa, Y2aa, a.eoa, a.eoa, a.eva, a.eva, Oa, Oa, Va, Va, -1, 0.0, -1.0);
    tc_update_doubles_os(a.Zvvoobb, Y2bb, a.eob, a.eob, a.evb, a.evb, Ob, Ob, Vb, Vb, -1, 0.0, -1.0);
    tc_update_doubles_os(a.Zvvooab, Y2ab, a.eoa, a.eob, a.eva, a.evb, Oa, Ob, Va, Vb, -1, 0.0, -1.0);
  } else {
    tc_dots_master(a.Tvoa, a.Tvoa, &p[0], 0, 0, 1, Va, Oa);
    tc_dots_master(a.Tvob, a.Tvob, &p[1], 0, 0, 1, Vb, Ob);
    tc_dots_general(a.Tvvooaa, a.Tvvooaa, &p[2], 0, 0, 1, Oa, Oa, Va, Va);
    tc_dots_general(a.Tvvoobb, a.Tvvoobb, &p[3], 0, 0, 1, Ob, Ob, Vb, Vb);
    tc_dots_general(a.Tvvooab, a.Tvvooab, &p[4], 0, 0, 1, Oa, Ob, Va, Vb);
    const double c = 1.0 / (1.0 + 0.5 * p[0] + 0.5 * p[1] + 0.25 * p[2] + 0.25 * p[3] + p[4]);
    tc_lincomb_master(a.Zvoa, a.Tvoa, &c, 0, 0, 1, Va, Oa, 0.0);
    tc_lincomb_master(a.Zvob, a.Tvob, &c, 0, 0, 1, Vb, Ob, 0.0);
    amp_lincomb_doubles_os({a.Zvvooaa, a.Zvvoobb, a.Zvvooab, nullptr}, {a.Tvvooaa, a.Tvvoobb, a.Tvvooab, nullptr}, c,
                           0.0, Oa, Ob, Va, Vb);
  }
  tc_dots_master(a.Tvoa, a.Fvoa, &p[0], 0, 0, 1, Va, Oa);
  tc_dots_master(a.Tvob, a.Fvob, &p[1], 0, 0, 1, Vb, Ob);
  tc_dots_general(a.Tvvooaa, a.Rvvooaa, &p[2], 0, 0, 1, Oa, Oa, Va, Va);
  tc_dots_general(a.Tvvoobb, a.Rvvoobb, &p[3], 0, 0, 1, Ob, Ob, Vb, Vb);
  tc_dots_general(a.Tvvooab, a.Rvvooab, &p[4], 0, 0, 1, Oa, Ob, Va, Vb);
  const double e = 0.5 * p[0] + 0.5 * p[1] + 0.25 * p[2] + 0.25 * p[3] + p[4];
  const int vvvv = ladder != 0 ? 0 : 1;
  const char* const Y[5] = {Y1a, Y1b, Y2aa, Y2bb, Y2ab};
  AmpLoopOs loop{"E1(CCSD)", true, a.eoa, a.eob, a.eva, a.evb, {a.Zvoa, a.Zvob, a.Zvvooaa, a.Zvvoobb, a.Zvvooab},
              {a.Gvoa, a.Gvob, a.Gvvooaa, a.Gvvoobb, a.Gvvooab}, {Y1a, Y1b, Y2aa, Y2bb, Y2ab}, nullptr,
              Oa, Ob, Va, Vb, iterations, threshold, nullptr, nullptr};
  loop.Y = Y;
  loop.shift = e;
  const AmpPackedLadder packed = amp_ladder_packed_for_solve_os("ci.Lnnnn", l.VNNNN, Oa, Ob, ladder);
  amp_solver_loop_os(loop, [&] {
    amp_resid_ccsd_lambda_os(a, vvvv);
    if (ladder != 0)
      amp_ao_ladder_os_either(packed, l.VNNNN, l.Ca, l.Cb, l.Tnnaa, l.Tnnbb, l.Tnnab, l.Gnnaa, l.Gnnbb, l.Gnnab,
                              a.Zvvooaa, a.Zvvoobb, a.Zvvooab, a.Gvvooaa, a.Gvvoobb, a.Gvvooab, l.N, l.Nc, Oa, Ob, Va,
                              Vb);
  });
  amp_ladder_packed_free(packed);
  for (int k = static_cast<int>(sizeof work / sizeof work[0]) - 1; k >= 0; --k) tc_free_array(work[k].name);
  amp_ccsd_timers("CCSD Response", 'r');
}
