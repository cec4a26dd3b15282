// Open-shell CID, CISD and CCD one- and two-particle densities.
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_detail.hpp"
#include "correlation/contract/densities.hpp"
#include "runtime/msg.hpp"

// Forms the open-shell CID, CISD and CCD densities and supplies spin-blocked helpers that the CCSD
// densities use as well. The tcd helpers expand a formula into its spin cases, and many take the
// scale for the first write, so the caller decides whether a block is started or added to. CID and
// CISD have the same vector on both sides and make one pass through ci_doubles. CCD has separate t
// and z, adds both orders, and then builds the terms with two t and one z from rings, traces and
// ladders. Its work names also occur in the CCSD set, so the two cannot be in use together.
DensOpenCcdWork dens_open_ccd_work_names() {
  return {{"ci.Avvooaa", "ci.Avvoobb", "ci.Avvooab"},
          {"ci.Qooooaa", "ci.Qoooobb", "ci.Qooooab"},
          tcd::ring_work_names(),
          "ci.Qooa",
          "ci.Qoob",
          "ci.Qvva",
          "ci.Qvvb"};
}

void dens_ring_intermediates_os(const DensRingOs& R, const Spin4& X, const Spin4& Y, double alpha, int oa, int ob,
                                int va, int vb) {
  // Each ring block sums over an intermediate pair of either spin, so the first four blocks have
  // two terms: the first overwrites, the second adds. Y must have its ba block filled by
  // pair_transpose; X.ba is not read.
  XacikYcbkj_os(R.aaaa, X.aa, Y.aa, oa, oa, oa, va, va, va, 1, 1, 1, alpha, 0.0);
  XacikYcbkj_os(R.aaaa, X.ab, Y.ba, oa, oa, ob, va, va, vb, 1, 1, 1, alpha, 1.0);
  XacikYcbkj_os(R.bbbb, X.bb, Y.bb, ob, ob, ob, vb, vb, vb, 1, 1, 1, alpha, 0.0);
  // The _b form takes X.ab where the term needs the beta-alpha order of X.
  XacikYcbkj_os_b(R.bbbb, X.ab, Y.ab, ob, ob, oa, vb, vb, va, 1, 1, 1, alpha, 1.0);
  XacikYcbkj_os(R.aabb, X.aa, Y.ab, oa, ob, oa, va, vb, va, 1, 1, 1, alpha, 0.0);
  XacikYcbkj_os(R.aabb, X.ab, Y.bb, oa, ob, ob, va, vb, vb, 1, 1, 1, alpha, 1.0);
  XacikYcbkj_os(R.bbaa, X.bb, Y.ba, ob, oa, ob, vb, va, vb, 1, 1, 1, alpha, 0.0);
  XacikYcbkj_os_b(R.bbaa, X.ab, Y.aa, ob, oa, oa, vb, va, va, 1, 1, 1, alpha, 1.0);
  // abab and baba have a single term each, with the intermediate pair of mixed spin, so both are
  // written with scale 0.
  XacikYcbkj_os_b(R.abab, X.ab, Y.ab, ob, ob, oa, va, va, vb, -1, -1, 1, alpha, 0.0);
  XacikYcbkj_os(R.baba, X.ab, Y.ba, oa, oa, ob, vb, vb, va, -1, -1, 1, alpha, 0.0);
}

void dens_ring_traces_os(const DensRingOs& R, const char* Qoo_a, const char* Qoo_b, const char* Qvv_a,
                         const char* Qvv_b, int oa, int ob, int va, int vb) {
  // Only blocks with two virtuals of one spin and two occupied of one spin have these traces, so
  // aabb and bbaa do not appear. The aaaa and bbbb calls overwrite and must come first.
  tc_slice_traces(R.aaaa, Qoo_a, oa, va, 1, 1.0, 0.0);
  tc_diag_pair_sum(R.aaaa, Qvv_a, oa, va, 1, 1.0, 0.0);
  tc_slice_traces(R.bbbb, Qoo_b, ob, vb, 1, 1.0, 0.0);
  tc_diag_pair_sum(R.bbbb, Qvv_b, ob, vb, 1, 1.0, 0.0);
  // abab has alpha virtuals and beta occupied indices, so its trace over virtuals goes to Qoo_b
  // and its sum over occupied goes to Qvv_a. baba is the reverse.
  tc_slice_traces(R.abab, Qoo_b, ob, va, 1, 1.0, 1.0);
  tc_diag_pair_sum(R.abab, Qvv_a, ob, va, 1, 1.0, 1.0);
  tc_slice_traces(R.baba, Qoo_a, oa, vb, 1, 1.0, 1.0);
  tc_diag_pair_sum(R.baba, Qvv_b, oa, vb, 1, 1.0, 1.0);
}

void dens_ring_doubles_os(const Spin3& Y, const DensRingOs& R, const Spin4& X, double alpha_abab, int oa, int ob,
                          int va, int vb) {
  // All terms are added, so Y must already hold valid data. The same-spin blocks get factor 4 for
  // a single placement of the indices and are left for Xbaji_ss to finish, while the ab block has
  // its placements written out with factor 1. X.ba must be filled.
  XacikYcbkj_os_b(Y.aa, R.aaaa, X.aa, oa, oa, oa, va, va, va, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Y.bb, R.bbbb, X.bb, ob, ob, ob, vb, vb, vb, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Y.aa, R.bbaa, X.ba, oa, oa, ob, va, va, vb, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Y.bb, R.aabb, X.ab, ob, ob, oa, vb, vb, va, 1, 1, 1, 4.0, 1.0);
  XacikYcbkj_os_b(Y.ab, R.aaaa, X.ab, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);
  XacikYcbkj_os_b(Y.ab, X.aa, R.aabb, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);
  XacikYcbkj_os_b(Y.ab, R.bbaa, X.bb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);
  XacikYcbkj_os_b(Y.ab, X.ba, R.bbbb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);
  // In these two terms the ring block joins unlike spins in the virtual and occupied pairs; the
  // caller sets their weight, which second_a gives as 1.
  XacikYcbkj_os_b(Y.ab, R.baba, X.ab, oa, ob, oa, vb, va, vb, 1, -1, -1, alpha_abab, 1.0);
  XacikYcbkj_os_b(Y.ab, X.ba, R.abab, oa, ob, ob, vb, va, va, -1, 1, -1, alpha_abab, 1.0);
}

void dens_ring_create_os(const DensRingOs& R, const char* Qoo_a, const char* Qoo_b, const char* Qvv_a,
                         const char* Qvv_b, int oa, int ob, int va, int vb) {
  // The order matches the tail of the names list in dens_ccd_os, which frees in reverse. The
  // matrices have 0 for their last two dimensions.
  tc_create_array(R.aaaa, va, va, oa, oa, 1);
  tc_create_array(R.bbbb, vb, vb, ob, ob, 1);
  tc_create_array(R.aabb, va, vb, oa, ob, 1);
  tc_create_array(R.bbaa, vb, va, ob, oa, 1);
  tc_create_array(R.abab, va, va, ob, ob, 1);
  tc_create_array(R.baba, vb, vb, oa, oa, 1);
  tc_create_array(Qoo_a, oa, oa, 0, 0, 1);
  tc_create_array(Qoo_b, ob, ob, 0, 0, 1);
  tc_create_array(Qvv_a, va, va, 0, 0, 1);
  tc_create_array(Qvv_b, vb, vb, 0, 0, 1);
}

namespace tcd {

DensRingOs ring_work_names() {
  return {"ci.Qvovoaaaa", "ci.Qvovobbbb", "ci.Qvovoaabb", "ci.Qvovobbaa", "ci.Qvovoabab", "ci.Qvovobaba"};
}

double bcast_double(double v) {
  // v is a local copy, so the caller gets the common value only through the return value. As a
  // broadcast, it has to be reached by all processes.
  msg_op(&v, 1, 2, 0, 'b');
  return v;
}

// <X|Y> over the plain elements of the three doubles blocks (master).
void doubles_dots(const Spin4& x, const Spin4& y, const Dims& d, double* s) {
  // The sums are unweighted; callers apply 1/4 to aa and bb, whose arrays span both orders of each
  // index pair, and 1 to ab.
  tc_dots_general(x.aa, y.aa, &s[0], 0, 0, 1, d.oa, d.oa, d.va, d.va);
  tc_dots_general(x.bb, y.bb, &s[1], 0, 0, 1, d.ob, d.ob, d.vb, d.vb);
  tc_dots_general(x.ab, y.ab, &s[2], 0, 0, 1, d.oa, d.ob, d.va, d.vb);
}

// Writes ba(b,a,j,i) = ab(a,b,i,j) over the old ba content. It must be repeated if ab changes,
// since ba is a separate array.
void pair_transpose(const Spin4& x, const Dims& d) { Xbaji_os(x.ba, x.ab, d.oa, d.ob, d.va, d.vb, 0.0, 1.0); }

// Z = scale Z + coefficient X for the aa, bb and ab blocks.
void lincomb3(const Spin3& Z, const Spin4& X, double coef, double scale, const Dims& d) {
  tc_lincomb_general(Z.aa, X.aa, &coef, 0, 0, 1, d.oa, d.oa, d.va, d.va, scale);
  tc_lincomb_general(Z.bb, X.bb, &coef, 0, 0, 1, d.ob, d.ob, d.vb, d.vb, scale);
  tc_lincomb_general(Z.ab, X.ab, &coef, 0, 0, 1, d.oa, d.ob, d.va, d.vb, scale);
}

// Full one-particle doubles products: D_oo,s -= fs X_ss Y_ss + fm X_ab Y_ab
// over the other indices, D_vv,s likewise added; bf the beta of each
// block's first write.
void one_particle(const DensOpenOne& D, const Spin4& X, const Spin4& Y, double fs, double fm, double bf,
                  const Dims& d) {
  // Only the first write of each spin uses bf; the ab term then adds. With bf = 0 the order of the
  // two lines matters.
  XabikYabjk_os(X.aa, Y.aa, D.oo_a, d.oa, d.oa, d.va, d.va, -fs, bf);
  XabikYabjk_os(X.ab, Y.ab, D.oo_a, d.oa, d.ob, d.va, d.vb, -fm, 1.0);
  XabikYabjk_os(X.bb, Y.bb, D.oo_b, d.ob, d.ob, d.vb, d.vb, -fs, bf);
  // The open index is the second occupied one of the ab block, giving the beta matrix.
  XabkiYabkj(X.ab, Y.ab, D.oo_b, d.oa, d.ob, d.va, d.vb, -fm, 1.0);
  XacijYbcij_os(X.aa, Y.aa, D.vv_a, d.oa, d.oa, d.va, d.va, 1, fs, bf);
  XacijYbcij_os(X.ab, Y.ab, D.vv_a, d.oa, d.ob, d.va, d.vb, 1, fm, 1.0);
  XacijYbcij_os(X.bb, Y.bb, D.vv_b, d.ob, d.ob, d.vb, d.vb, 1, fs, bf);
  // The swapped vb and va together with the -1 select the beta virtual as the open index of the ab
  // block.
  XacijYbcij_os(X.ab, Y.ab, D.vv_b, d.oa, d.ob, d.vb, d.va, -1, fm, 1.0);
}

// G_oooo: fs X_ss(a,b,k,l) Y_ss(a,b,i,j) summed over a, b, and 2 fs for ab.
void oooo(const Spin3& G, const Spin4& X, const Spin4& Y, double fs, double beta, const Dims& d) {
  XabklYabij_os_spins(G.aa, G.bb, G.ab, X.aa, X.bb, X.ab, Y.aa, Y.bb, Y.ab, d.oa, d.ob, d.va, d.vb, fs, beta);
}

// G_vvvv: fs X_ss(a,b,i,j) Y_ss(c,d,i,j), 2 fs for ab.
void vvvv(const Spin3& G, const Spin4& X, const Spin4& Y, double fs, double beta, const Dims& d) {
  XabijYcdij_os(G.aa, Y.aa, X.aa, d.oa, d.oa, d.va, d.va, fs, beta);
  XabijYcdij_os(G.bb, Y.bb, X.bb, d.ob, d.ob, d.vb, d.vb, fs, beta);
  // The ab block takes twice the same-spin factor: fs = 0.0625 gives 0.125.
  XabijYcdij_os(G.ab, Y.ab, X.ab, d.oa, d.ob, d.va, d.vb, 2.0 * fs, beta);
}

// The eight ring terms: G_vovo (factor fo; beta bs for the first write of
// aa and bb, bm for ab and ba) and G_vvoo,ab (factor fv, added).
void rings(const DensOpenBlocks& G, const Spin4& X, const Spin4& Y, double fo, double fv, double bs, double bm,
           const Dims& d) {
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  // Y.ba is read here and in the vovo.ba term, so Y needs pair_transpose first; X.ba is not used.
  XacikYcbkj_os(G.vovo.aa, X.aa, Y.aa, oa, oa, oa, va, va, va, 1, 1, -1, fo, bs);
  XacikYcbkj_os(G.vovo.aa, X.ab, Y.ba, oa, oa, ob, va, va, vb, 1, 1, -1, fo, 1.0);
  XacikYcbkj_os(G.vovo.bb, X.bb, Y.bb, ob, ob, ob, vb, vb, vb, 1, 1, -1, fo, bs);
  XacikYcbkj_os_b(G.vovo.bb, X.ab, Y.ab, ob, ob, oa, vb, vb, va, 1, 1, -1, fo, 1.0);
  XacikYcbkj_os_b(G.vovo.ab, X.ab, Y.ab, ob, ob, oa, va, va, vb, -1, -1, 1, fo, bm);
  XacikYcbkj_os(G.vovo.ba, X.ab, Y.ba, oa, oa, ob, vb, vb, va, -1, -1, 1, fo, bm);
  // There is no scale argument for these two: vvoo.ab must have been started, by lincomb3 in all
  // callers, or old contents stay in the sum.
  XacikYcbkj_os(G.vvoo.ab, X.ab, Y.bb, oa, ob, ob, va, vb, vb, 1, 1, 1, fv, 1.0);
  XacikYcbkj_os(G.vvoo.ab, X.aa, Y.ab, oa, ob, oa, va, vb, va, 1, 1, 1, fv, 1.0);
}

void ring_intermediates(const DensRingOs& R, const Spin4& z, const Spin4& Y, double alpha, const Dims& d) {
  dens_ring_intermediates_os(R, z, Y, alpha, d.oa, d.ob, d.va, d.vb);
}

double ring_traces(const DensRingOs& R, const char* Qoo_a, const char* Qoo_b, const char* Qvv_a, const char* Qvv_b,
                   const Dims& d) {
  // Fills Qoo and Qvv as a side effect; second_a reads them afterwards. The value returned is the
  // sum of the two Qoo traces, which callers use to scale t in the second A.
  dens_ring_traces_os(R, Qoo_a, Qoo_b, Qvv_a, Qvv_b, d.oa, d.ob, d.va, d.vb);
  double ta = 0, tb = 0;
  tc_trace_bcast(Qoo_a, &ta, d.oa);
  tc_trace_bcast(Qoo_b, &tb, d.ob);
  return ta + tb;
}

void second_a(const Spin3& A, const DensRingOs& R, const char* Qoo_a, const char* Qoo_b, const char* Qvv_a,
              const char* Qvv_b, const Spin4& t, const Dims& d) {
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  // Subtracts t contracted with Qvv and with Qoo. One call with -2 serves a same-spin block, whose
  // two virtual or two occupied indices are equivalent; in ab each side needs its own call with
  // -1. A must already hold the trace term, because every call adds.
  tc_fock_vv_doubles_os(A.aa, t.aa, Qvv_a, oa, oa, va, va, 1, -2.0);
  tc_fock_vv_doubles_os(A.bb, t.bb, Qvv_b, ob, ob, vb, vb, 1, -2.0);
  tc_fock_vv_doubles_os(A.ab, t.ab, Qvv_a, oa, ob, va, vb, 1, -1.0);
  tc_fock_vv_doubles_os_right(A.ab, t.ab, Qvv_b, oa, ob, va, vb, 1, -1.0);
  tc_fock_oo_doubles_os(A.aa, t.aa, Qoo_a, oa, oa, va, va, -2.0);
  tc_fock_oo_doubles_os(A.bb, t.bb, Qoo_b, ob, ob, vb, vb, -2.0);
  tc_fock_oo_doubles_os(A.ab, t.ab, Qoo_a, oa, ob, va, vb, -1.0);
  tc_fock_oo_doubles_os_dist(A.ab, t.ab, Qoo_b, oa, ob, va, vb, -1.0);
  dens_ring_doubles_os(A, R, t, 1.0, oa, ob, va, vb);
}

void ladder_a(const Spin3& A, const Spin3& Q4, const Spin4& t, const Spin4& z, const Dims& d) {
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  // Q4 is overwritten with the t z product over the virtual pair, and the next call contracts it
  // with t into A. The factor 0.5 becomes 1 for the ab block, as in oooo.
  XabklYabij_os_spins(Q4.aa, Q4.bb, Q4.ab, t.aa, t.bb, t.ab, z.aa, z.bb, z.ab, oa, ob, va, vb, 0.5, 0.0);
  XijklYabkl_os_spins(A.aa, A.bb, A.ab, Q4.aa, Q4.bb, Q4.ab, t.aa, t.bb, t.ab, oa, ob, va, vb, 0.5);
}

}  // namespace tcd

namespace {

using tcd::Dims;

// The doubles-doubles blocks of the CI densities with N: beta g for the
// one-particle blocks and the same-spin vovo blocks.
void ci_doubles(const DensOpenOne& D, const DensOpenBlocks& G, const Spin4& c, double N, double g, bool vvvv_on,
                const Dims& d) {
  // Both sides are the same vector, so one pass with full factors replaces the two half-weighted
  // passes of CCD: 0.125 N here stands against 1/16 twice there. rings adds to vvoo.ab, so G.vvoo
  // has to be set before this call.
  one_particle(D, c, c, 0.5 * N, N, g, d);
  oooo(G.oooo, c, c, 0.125 * N, 0.0, d);
  rings(G, c, c, -N, 0.5 * N, g, 0.0, d);
  if (vvvv_on) vvvv(G.vvvv, c, c, 0.125 * N, 0.0, d);
}

}  // namespace

using namespace tcd;

void dens_cid_os(const DensOpenOne& D, const DensOpenBlocks& G, const Spin4& c, int oa, int ob, int va, int vb,
                 int no_vvvv) {
  const Dims d{oa, ob, va, vb};
  double s[3] = {0, 0, 0};
  doubles_dots(c, c, d, s);
  // With dots 0.4, 0.4 and 0.05 the squared norm beyond the reference is 0.1 + 0.1 + 0.05 = 0.25,
  // so half is 0.5 / 1.25 = 0.4 and N below is 0.8.
  const double half = 0.5 / (1.0 + 0.25 * s[0] + 0.25 * s[1] + s[2]);
  pair_transpose(c, d);
  lincomb3(G.vvoo, c, half, 0.0, d);
  // The dots are collected on the master, so N is broadcast to give all processes the same factor
  // for the contractions.
  const double N = bcast_double(2.0 * half);
  // g = 0 makes these the first writes of the one-particle and same-spin vovo blocks; CISD passes
  // 1 because its singles have already been written there.
  ci_doubles(D, G, c, N, 0.0, no_vvvv == 0, d);
}

void dens_cisd_os(const DensOpenOne& D, const char* Dvo_a, const char* Dvo_b, const DensOpenBlocks& G,
                  const char* ca, const char* cb, const Spin4& c, int oa, int ob, int va, int vb) {
  const Dims d{oa, ob, va, vb};
  double sa = 0, sb = 0, s[3] = {0, 0, 0};
  tc_dots_master(ca, ca, &sa, 0, 0, 1, va, oa);
  tc_dots_master(cb, cb, &sb, 0, 0, 1, vb, ob);
  doubles_dots(c, c, d, s);
  // c.ba is needed by the ba blocks of vooo and vvvo and by the rings in ci_doubles.
  pair_transpose(c, d);
  const double S = 0.5 * sa + 0.5 * sb + 0.25 * s[0] + 0.25 * s[1] + s[2];
  // All three factors come from 1 + S: for S = 0.25, two is 1.6, half is 0.4 and N is 0.8.
  const double two = bcast_double(2.0 / (1.0 + S));
  tc_lincomb_master(Dvo_a, ca, &two, 0, 0, 1, va, oa, 0.0);
  tc_lincomb_master(Dvo_b, cb, &two, 0, 0, 1, vb, ob, 0.0);
  const double half = bcast_double(0.5 / (1.0 + S));
  lincomb3(G.vvoo, c, half, 0.0, d);
  const double N = bcast_double(1.0 / (1.0 + S));
  // The singles products start the one-particle blocks and the same-spin vovo blocks with scale 0.
  // They must precede ci_doubles, which is called with g = 1 and adds the doubles part.
  tc_vo_vo_to_oo(D.oo_a, ca, ca, oa, va, -N, 0.0);
  tc_vo_vo_to_oo(D.oo_b, cb, cb, ob, vb, -N, 0.0);
  tc_vo_vo_to_vv(D.vv_a, ca, ca, oa, va, N, 0.0);
  tc_vo_vo_to_vv(D.vv_b, cb, cb, ob, vb, N, 0.0);
  tc_t1_t1_to_vvoo_os(G.vovo.aa, ca, ca, oa, oa, va, va, -1, N, 0.0);
  tc_t1_t1_to_vvoo_os(G.vovo.bb, cb, cb, ob, ob, vb, vb, -1, N, 0.0);
  tc_t1_t1_to_vvoo_os(G.vvoo.ab, ca, cb, oa, ob, va, vb, 1, 0.5 * N, 1.0);
  // Adds the doubles-singles coupling to D_vo, which the lines above started with the singles.
  // Each spin gets a same-spin and an ab contribution.
  tc_vvoo_vo_to_vo_os(c.aa, ca, Dvo_a, oa, oa, va, va, 1, 2.0 * N, 1.0);
  tc_vvoo_vo_to_vo_os(c.bb, cb, Dvo_b, ob, ob, vb, vb, 1, 2.0 * N, 1.0);
  tc_vvoo_vo_to_vo_os(c.ab, cb, Dvo_a, oa, ob, va, vb, 1, 2.0 * N, 1.0);
  tc_vvoo_vo_to_vo_os_mixed(c.ab, ca, Dvo_b, oa, ob, va, vb, 1, 2.0 * N, 1.0);
  // As in CCSD, the mixed vooo blocks take the singles of the opposite spin and the mixed vvvo
  // blocks those of the same spin as the first virtual.
  tc_t1_slices_os(G.vooo.aa, c.aa, ca, oa, oa, va, va, -N, 0.0);
  tc_t1_slices_os(G.vooo.bb, c.bb, cb, ob, ob, vb, vb, -N, 0.0);
  tc_t1_slices_os(G.vooo.ab, c.ab, cb, oa, ob, va, vb, -2.0 * N, 0.0);
  tc_t1_slices_os(G.vooo.ba, c.ba, ca, ob, oa, vb, va, -2.0 * N, 0.0);
  tc_t1_right_os(G.vvvo.aa, c.aa, ca, oa, oa, va, va, N, 0.0);
  tc_t1_right_os(G.vvvo.bb, c.bb, cb, ob, ob, vb, vb, N, 0.0);
  tc_t1_right_os(G.vvvo.ab, c.ab, ca, oa, ob, va, vb, 2.0 * N, 0.0);
  tc_t1_right_os(G.vvvo.ba, c.ba, cb, ob, oa, vb, va, 2.0 * N, 0.0);
  ci_doubles(D, G, c, N, 1.0, true, d);
}

void dens_ccd_os(const DensOpenOne& D, const DensOpenBlocks& G, const Spin4& t, const Spin4& z,
                 const DensOpenCcdWork& w, int oa, int ob, int va, int vb, int full, int no_vvvv, int accumulate) {
  const Dims d{oa, ob, va, vb};
  // accumulate acts on the one-particle blocks only; all G blocks are started afresh below.
  const double acc = accumulate ? 1.0 : 0.0;
  const char* names[16] = {w.A.aa,  w.A.bb,  w.A.ab,  w.Q4.aa, w.Q4.bb, w.Q4.ab, w.R.aaaa, w.R.bbbb,
                           w.R.aabb, w.R.bbaa, w.R.abab, w.R.baba, w.Qoo_a, w.Qoo_b, w.Qvv_a, w.Qvv_b};
  tcd::refuse_existing("dens_ccd_os", names, 16);
  double s[3] = {0, 0, 0};
  doubles_dots(z, t, d, s);
  // The weights are those of the norm in CID. With dots 0.4, 0.4 and 0.05, c = 0.25 * 0.75 =
  // 0.1875.
  const double c = 0.25 * (1.0 - 0.25 * s[0] - 0.25 * s[1] - s[2]);
  // Both amplitudes need their ba block: rings reads it from its second operand, and t and z each
  // take that place once.
  pair_transpose(t, d);
  pair_transpose(z, d);
  lincomb3(G.vvoo, t, c, 0.0, d);
  lincomb3(G.vvoo, z, 0.25, 1.0, d);
  if (full) {
    // Adding z t and t z with half factors makes the oo and vv blocks symmetric without a separate
    // symmetrization. Only the first call may apply acc.
    one_particle(D, z, t, 0.25, 0.5, acc, d);
    one_particle(D, t, z, 0.25, 0.5, 1.0, d);
  } else {
    tc_doubles_density_diagonal_os(z.aa, t.aa, D.oo_a, D.oo_a, D.vv_a, D.vv_a, oa, oa, va, va, 0.25, acc);
    tc_doubles_density_diagonal_os(z.bb, t.bb, D.oo_b, D.oo_b, D.vv_b, D.vv_b, ob, ob, vb, vb, 0.25, acc);
    tc_doubles_density_diagonal_os(z.ab, t.ab, D.oo_a, D.oo_b, D.vv_a, D.vv_b, oa, ob, va, vb, 1.0, 1.0);
  }
  const bool v4 = no_vvvv == 0;
  oooo(G.oooo, z, t, 1.0 / 16.0, 0.0, d);
  rings(G, z, t, -0.5, 0.25, 0.0, 0.0, d);
  if (v4) vvvv(G.vvvv, t, z, 1.0 / 16.0, 0.0, d);
  // Second pass with t and z exchanged; all its scales are 1, so it must follow the first. A
  // nonzero no_vvvv skips both vvvv passes.
  oooo(G.oooo, t, z, 1.0 / 16.0, 1.0, d);
  rings(G, t, z, -0.5, 0.25, 1.0, 1.0, d);
  if (v4) vvvv(G.vvvv, z, t, 1.0 / 16.0, 1.0, d);

  // The work arrays are created only now, since the terms above need no intermediates. The order
  // is that of names.
  tc_create_array(w.A.aa, va, va, oa, oa, 1);
  tc_create_array(w.A.bb, vb, vb, ob, ob, 1);
  tc_create_array(w.A.ab, va, vb, oa, ob, 1);
  tc_create_array(w.Q4.aa, oa, oa, oa, oa, 1);
  tc_create_array(w.Q4.bb, ob, ob, ob, ob, 1);
  tc_create_array(w.Q4.ab, oa, ob, oa, ob, 1);
  const DensRingOs& R = w.R;
  dens_ring_create_os(R, w.Qoo_a, w.Qoo_b, w.Qvv_a, w.Qvv_b, oa, ob, va, vb);

  // The order from here is fixed: the rings feed the traces, the trace tau starts A with scale 0,
  // and second_a and ladder_a add to it.
  ring_intermediates(R, z, t, 0.5, d);
  const double tau = ring_traces(R, w.Qoo_a, w.Qoo_b, w.Qvv_a, w.Qvv_b, d);
  // lincomb3 takes a Spin4 but reads only aa, bb and ab, so the null ba name is not used.
  const Spin4 A{w.A.aa, w.A.bb, w.A.ab, nullptr};
  lincomb3(w.A, t, 0.5 * tau, 0.0, d);
  second_a(w.A, R, w.Qoo_a, w.Qoo_b, w.Qvv_a, w.Qvv_b, t, d);
  ladder_a(w.A, w.Q4, t, z, d);
  // The same-spin blocks of A are finished before they enter G_vvoo. Every one-sided same-spin
  // term is in A here, whereas CCSD also has some in G_vvoo and so applies the same call to G_vvoo
  // itself.
  Xbaji_ss(A.aa, oa, va);
  Xbaji_ss(A.bb, ob, vb);
  lincomb3(G.vvoo, A, 0.25, 1.0, d);
  for (int k = 15; k >= 0; --k) tc_free_array(names[k]);
}
