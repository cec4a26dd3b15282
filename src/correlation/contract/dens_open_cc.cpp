// Open-shell CCSD one- and two-particle densities.
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_detail.hpp"
#include "correlation/contract/densities.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

// Builds the open-shell CCSD one- and two-particle density blocks from the t and z amplitudes, all
// of them arrays that are reached by name. dens_ccsd_os wraps its arguments in CcsdOs and runs the
// steps in a fixed order. The early steps write products of amplitudes straight into D and G; the
// later ones go through the work arrays A, Q4, Q3, Qd, Qoo, Qvo and Qvv. Several of these are
// overwritten with new contents along the way, so a step may depend on what an earlier one left in
// them, and moving it changes the result.
DensOpenCcsdWork dens_open_ccsd_work_names() {
  return {{"ci.Avvooaa", "ci.Avvoobb", "ci.Avvooab", "ci.Avvooba"},
          {"ci.Qooooaa", "ci.Qoooobb", "ci.Qooooab", "ci.Qooooba"},
          {"ci.Qvoooaa", "ci.Qvooobb", "ci.Qvoooab", "ci.Qvoooba"},
          tcd::ring_work_names(),
          "ci.Qooa",
          "ci.Qoob",
          "ci.Qvoa",
          "ci.Qvob",
          "ci.Qvva",
          "ci.Qvvb"};
}

using namespace tcd;

namespace {

// The arguments of dens_ccsd_os and spin-indexed views of them: s = 0
// alpha, 1 beta, r = 1 - s; "s" names the same-spin blocks (aa, bb), "m"
// the mixed ones (ab, ba). The steps below are the terms of the densities
// in the order they are formed.
struct CcsdOs {
  // The members are name pointers, sizes and flags; the numbers stay in the named arrays. The name
  // strings must outlive the object.
  DensOpenOne D;
  const char *Dvo_a, *Dvo_b;
  DensOpenBlocks G;
  const char *t1a, *t1b;
  Spin4 t2;
  const char *z1a, *z1b;
  Spin4 z2;
  DensOpenCcsdWork w;
  // Nonzero full asks for the whole oo and vv blocks, zero for their diagonals only.
  int oa, ob, va, vb, full;
  Dims d;
  double acc;  // 1 with accumulate, else 0
  int o[2], v[2];
  const char *t1[2], *z1[2], *t2s[2], *t2m[2], *z2s[2], *z2m[2];
  const char *Dvo[2], *Doo[2], *Dvv[2];
  // A mixed block is labelled by the spin of its first virtual: Gvooo_m[s] carries v_s, o_s and
  // two o_r, while Gvvvo_m[s] carries two v_s, one v_r and one o_r. This decides which t1 or z1
  // spin each term below has to take.
  const char *Gvooo_s[2], *Gvooo_m[2], *Gvvoo_s[2], *Gvovo_s[2], *Gvvvo_s[2], *Gvvvo_m[2];
  const char *As[2], *Am[2], *Q4s[2], *Q4m[2], *Q3s[2], *Q3m[2];
  // Shapes: Qd_ssss[s] is (v_s, v_s, o_s, o_s), Qd_ssoo[s] is (v_s, v_r, o_s, o_r) and Qd_soso[s]
  // is (v_s, v_s, o_r, o_r).
  const char *Qd_ssss[2], *Qd_ssoo[2], *Qd_soso[2];
  const char *Qoo[2], *Qvo[2], *Qvv[2];
  Spin3 A3;      // A without its ba block
  Spin4 A;       // A, all four blocks
  DensRingOs Qd;  // the ring intermediates

  CcsdOs(const DensOpenOne& D_, const char* Dvo_a_, const char* Dvo_b_, const DensOpenBlocks& G_, const char* t1a_,
         const char* t1b_, const Spin4& t2_, const char* z1a_, const char* z1b_, const Spin4& z2_,
         const DensOpenCcsdWork& w_, int oa_, int ob_, int va_, int vb_, int full_, int accumulate)
      : D(D_), Dvo_a(Dvo_a_), Dvo_b(Dvo_b_), G(G_), t1a(t1a_), t1b(t1b_), t2(t2_), z1a(z1a_), z1b(z1b_), z2(z2_), w(w_),
        oa(oa_), ob(ob_), va(va_), vb(vb_), full(full_), d{oa_, ob_, va_, vb_}, acc(accumulate ? 1.0 : 0.0),
        o{oa_, ob_}, v{va_, vb_}, t1{t1a_, t1b_}, z1{z1a_, z1b_}, t2s{t2_.aa, t2_.bb}, t2m{t2_.ab, t2_.ba},
        z2s{z2_.aa, z2_.bb}, z2m{z2_.ab, z2_.ba}, Dvo{Dvo_a_, Dvo_b_}, Doo{D_.oo_a, D_.oo_b}, Dvv{D_.vv_a, D_.vv_b},
        Gvooo_s{G_.vooo.aa, G_.vooo.bb}, Gvooo_m{G_.vooo.ab, G_.vooo.ba}, Gvvoo_s{G_.vvoo.aa, G_.vvoo.bb},
        Gvovo_s{G_.vovo.aa, G_.vovo.bb}, Gvvvo_s{G_.vvvo.aa, G_.vvvo.bb}, Gvvvo_m{G_.vvvo.ab, G_.vvvo.ba},
        As{w_.A.aa, w_.A.bb}, Am{w_.A.ab, w_.A.ba}, Q4s{w_.Q4.aa, w_.Q4.bb}, Q4m{w_.Q4.ab, w_.Q4.ba},
        Q3s{w_.Q3.aa, w_.Q3.bb}, Q3m{w_.Q3.ab, w_.Q3.ba}, Qd_ssss{w_.Qd.aaaa, w_.Qd.bbbb},
        Qd_ssoo{w_.Qd.aabb, w_.Qd.bbaa}, Qd_soso{w_.Qd.abab, w_.Qd.baba}, Qoo{w_.Qoo_a, w_.Qoo_b},
        Qvo{w_.Qvo_a, w_.Qvo_b}, Qvv{w_.Qvv_a, w_.Qvv_b}, A3{w_.A.aa, w_.A.bb, w_.A.ab},
        A{w_.A.aa, w_.A.bb, w_.A.ab, w_.A.ba},
        Qd(w_.Qd) {}

  // The steps can be const because they change the named arrays and not this object. What one step
  // hands to the next passes through those arrays, so the signatures do not show the dependence.
  void create_work_arrays() const;
  double weighted_overlap() const;
  void reference_terms(double sc) const;
  void singles_one_particle() const;
  void two_singles() const;
  void singles_times_doubles() const;
  void doubles_one_particle() const;
  void doubles_times_doubles() const;
  void first_a() const;
  void singles_intermediates() const;
  void z2_a_overlap() const;
  void z2_a_rings() const;
  void dvo_terms() const;
  void vvvo_terms() const;
  void z2_a_virtual_pair() const;
  void second_a_rings() const;
  void second_a_ladder() const;
  void last_vvoo_terms() const;
};

// Creates the work arrays.
void CcsdOs::create_work_arrays() const {
  // The creation order is that of the names list in dens_ccsd_os, which frees the arrays in
  // reverse. Keep the two in step when adding an array.
  for (int s = 0; s < 2; ++s) tc_create_array(As[s], v[s], v[s], o[s], o[s], 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Am[s], v[s], v[1 - s], o[s], o[1 - s], 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Q4s[s], o[s], o[s], o[s], o[s], 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Q4m[s], o[s], o[1 - s], o[s], o[1 - s], 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Q3s[s], v[s], o[s], o[s], o[s], 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Q3m[s], v[s], o[1 - s], o[s], o[1 - s], 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Qd_ssss[s], v[s], v[s], o[s], o[s], 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Qd_ssoo[s], v[s], v[1 - s], o[s], o[1 - s], 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Qd_soso[s], v[s], v[s], o[1 - s], o[1 - s], 1);
  // Qoo, Qvo and Qvv are matrices, so their last two dimensions are given as 0.
  for (int s = 0; s < 2; ++s) tc_create_array(Qoo[s], o[s], o[s], 0, 0, 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Qvo[s], v[s], o[s], 0, 0, 1);
  for (int s = 0; s < 2; ++s) tc_create_array(Qvv[s], v[s], v[s], 0, 0, 1);
}

// The scalar s = (z1|t1) + <z2|t2> with the weights of the spin blocks.
double CcsdOs::weighted_overlap() const {
  double s1a = 0, s1b = 0, s2[3] = {0, 0, 0};
  tc_dots_master(z1a, t1a, &s1a, 0, 0, 1, va, oa);
  tc_dots_master(z1b, t1b, &s1b, 0, 0, 1, vb, ob);
  doubles_dots(z2, t2, d, s2);
  // The same-spin arrays span both orders of the virtual pair and of the occupied pair, so 1/4
  // undoes the fourfold count; the ab array needs no such factor. With singles dots 0.1 and 0.1
  // and doubles dots 0.4, 0.4 and 0.05 the sum is 0.05 + 0.05 + 0.1 + 0.1 + 0.05 = 0.35.
  return 0.5 * s1b + 0.5 * s1a + 0.25 * s2[0] + 0.25 * s2[1] + s2[2];
}

// Reference terms: with c = 1 - acc - s, D_vo = c t1 + z1 and
// G_vvoo = acc G_vvoo + c/4 t2 + 1/4 z2.
void CcsdOs::reference_terms(double sc) const {
  // With accumulate the 1 drops out and only the -s part is left. For s = 0.35, c is 0.65 without
  // accumulate and t2 enters G_vvoo with 0.1625; with accumulate c is -0.35 and the factor is
  // -0.0875.
  const double c = (1.0 - acc) - sc;
  for (int s = 0; s < 2; ++s) tc_lincomb_master(Dvo[s], t1[s], &c, 0, 0, 1, v[s], o[s], 0.0);
  for (int s = 0; s < 2; ++s) tc_lincomb_master(Dvo[s], z1[s], &one, 0, 0, 1, v[s], o[s], 1.0);
  // This is the first write to G_vvoo, so it carries acc. Every later contribution adds with scale
  // 1 and relies on this step having run.
  lincomb3(G.vvoo, t2, 0.25 * c, acc, d);
  lincomb3(G.vvoo, z2, 0.25, 1.0, d);
}

// One-particle blocks, singles part.
void CcsdOs::singles_one_particle() const {
  // Both branches apply acc to the oo and vv blocks here, as their first write.
  // doubles_one_particle therefore adds with scale 1; using acc there again would drop the singles
  // part when accumulate is off.
  if (full) {
    for (int s = 0; s < 2; ++s) tc_vo_vo_to_oo(Doo[s], z1[s], t1[s], o[s], v[s], -1.0, acc);
    for (int s = 0; s < 2; ++s) tc_vo_vo_to_vv(Dvv[s], z1[s], t1[s], o[s], v[s], 1.0, acc);
    for (int s = 0; s < 2; ++s) tc_symmetrize_square(Doo[s], o[s]);
    for (int s = 0; s < 2; ++s) tc_symmetrize_square(Dvv[s], v[s]);
  } else {
    for (int s = 0; s < 2; ++s) tc_singles_density_diagonal(z1[s], t1[s], Doo[s], Dvv[s], o[s], v[s], 1.0, acc);
  }
}

// Two singles.
void CcsdOs::two_singles() const {
  // The same-spin vovo blocks get their first write here, hence acc, while vvoo.ab was started by
  // reference_terms and is added to. Each product is formed once as z1 t1 and once as t1 z1, so
  // the two sides are treated alike.
  for (int s = 0; s < 2; ++s) tc_t1_t1_to_vvoo_os(Gvovo_s[s], z1[s], t1[s], o[s], o[s], v[s], v[s], -1, 0.5, acc);
  tc_t1_t1_to_vvoo_os(G.vvoo.ab, z1a, t1b, oa, ob, va, vb, 1, 0.25, 1.0);
  for (int s = 0; s < 2; ++s) tc_t1_t1_to_vvoo_os(Gvovo_s[s], t1[s], z1[s], o[s], o[s], v[s], v[s], -1, 0.5, 1.0);
  tc_t1_t1_to_vvoo_os(G.vvoo.ab, t1a, z1b, oa, ob, va, vb, 1, 0.25, 1.0);
}

// Singles times doubles: (t2, z1) then (z2, t1).
void CcsdOs::singles_times_doubles() const {
  for (int pass = 0; pass < 2; ++pass) {
    const char* const* Xs = pass == 0 ? t2s : z2s;
    const char* const* Xm = pass == 0 ? t2m : z2m;
    const char* const* Y = pass == 0 ? z1 : t1;
    // The vooo and vvvo blocks get their first write in pass 0, so acc applies there and pass 1
    // adds. D_vo takes 1.0 in both passes because reference_terms has already set it.
    const double b = pass == 0 ? acc : 1.0;
    for (int s = 0; s < 2; ++s) tc_vvoo_vo_to_vo_os(Xs[s], Y[s], Dvo[s], o[s], o[s], v[s], v[s], 1, 1.0, 1.0);
    tc_vvoo_vo_to_vo_os(Xm[0], Y[1], Dvo_a, oa, ob, va, vb, 1, 1.0, 1.0);
    // Both mixed D_vo terms read the ab block: the call above contracts it with the beta singles
    // to give alpha, this one with the alpha singles to give beta.
    tc_vvoo_vo_to_vo_os_mixed(Xm[0], Y[0], Dvo_b, oa, ob, va, vb, 1, 1.0, 1.0);
    for (int s = 0; s < 2; ++s) tc_t1_slices_os(Gvooo_s[s], Xs[s], Y[s], o[s], o[s], v[s], v[s], -0.5, b);
    // With s = 1 this reads the ba block, which exists only after pair_transpose. The o_r index
    // left over from the doubles and the one from the singles give the two o_r of Gvooo_m[s], so Y
    // must have spin r; in the vvvo line below Y has spin s for the same reason.
    for (int s = 0; s < 2; ++s) tc_t1_slices_os(Gvooo_m[s], Xm[s], Y[1 - s], o[s], o[1 - s], v[s], v[1 - s], -1.0, b);
    for (int s = 0; s < 2; ++s) tc_t1_right_os(Gvvvo_s[s], Xs[s], Y[s], o[s], o[s], v[s], v[s], 0.5, b);
    for (int s = 0; s < 2; ++s) tc_t1_right_os(Gvvvo_m[s], Xm[s], Y[s], o[s], o[1 - s], v[s], v[1 - s], 1.0, b);
  }
}

// One-particle blocks, doubles part.
void CcsdOs::doubles_one_particle() const {
  if (full) {
    one_particle(D, z2, t2, 0.5, 1.0, 1.0, d);
    for (int s = 0; s < 2; ++s) tc_symmetrize_square(Doo[s], o[s]);
    for (int s = 0; s < 2; ++s) tc_symmetrize_square(Dvv[s], v[s]);
  } else {
    // The same-spin call names one block for both spin slots, so each slot carries 0.25 and
    // together they match the 0.5 of the full branch. The ab call feeds four different blocks and
    // keeps the full factor 1.
    for (int s = 0; s < 2; ++s)
      tc_doubles_density_diagonal_os(z2s[s], t2s[s], Doo[s], Doo[s], Dvv[s], Dvv[s], o[s], o[s], v[s], v[s], 0.25,
                                     1.0);
    tc_doubles_density_diagonal_os(z2.ab, t2.ab, D.oo_a, D.oo_b, D.vv_a, D.vv_b, oa, ob, va, vb, 1.0, 1.0);
  }
}

// Doubles times doubles.
void CcsdOs::doubles_times_doubles() const {
  // A null vvvv.aa name switches off all three vvvv blocks, so the caller need not provide them.
  const bool v4 = G.vvvv.aa != nullptr;
  oooo(G.oooo, z2, t2, 0.0625, acc, d);
  // two_singles has already written the same-spin vovo blocks, hence scale 1 for them; the mixed
  // vovo blocks are started here with 0. The second rings call, with the roles of t2 and z2
  // exchanged, must add to all four.
  rings(G, z2, t2, -0.5, 0.25, 1.0, 0.0, d);
  if (v4) {
    vvvv(G.vvvv, t2, z2, 0.0625, acc, d);
    vvvv(G.vvvv, z2, t2, 0.0625, 1.0, d);
  }
  oooo(G.oooo, t2, z2, 0.0625, 1.0, d);
  rings(G, t2, z2, -0.5, 0.25, 1.0, 1.0, d);
}

// First A = t2 - (2/3) t1 t1.
void CcsdOs::first_a() const {
  lincomb3(A3, t2, 1.0, 0.0, d);
  // lincomb3 covers aa, bb and ab only, so the ba block is filled separately. z2_a_rings and the
  // mixed s = 1 terms of later steps read it.
  tc_lincomb_general(w.A.ba, t2.ba, &one, 0, 0, 1, ob, oa, vb, va, 0.0);
  const double two3 = -2.0 / 3.0;
  for (int s = 0; s < 2; ++s) tc_t1_t1_to_vvoo_os(As[s], t1[s], t1[s], o[s], o[s], v[s], v[s], 0, two3, 1.0);
  for (int s = 0; s < 2; ++s) tc_t1_t1_to_vvoo_os(Am[s], t1[s], t1[1 - s], o[s], o[1 - s], v[s], v[1 - s], 1, two3, 1.0);
}

// Singles intermediates and their G_vvoo terms.
void CcsdOs::singles_intermediates() const {
  // Qvo_s = A_ss z1_s + A_sr z1_r at this point: the first call for each spin overwrites and the
  // second adds. z2_a_rings later replaces this content.
  tc_vvoo_vo_to_vo_os(w.A.aa, z1a, w.Qvo_a, oa, oa, va, va, 1, 1.0, 0.0);
  tc_vvoo_vo_to_vo_os(w.A.ab, z1b, w.Qvo_a, oa, ob, va, vb, 1, 1.0, 1.0);
  tc_vvoo_vo_to_vo_os(w.A.bb, z1b, w.Qvo_b, ob, ob, vb, vb, 1, 1.0, 0.0);
  tc_vvoo_vo_to_vo_os_mixed(w.A.ab, z1a, w.Qvo_b, oa, ob, va, vb, 1, 1.0, 1.0);
  for (int s = 0; s < 2; ++s) tc_vo_vo_to_vv(Qvv[s], z1[s], t1[s], o[s], v[s], 1.0, 0.0);
  for (int s = 0; s < 2; ++s) tc_vo_vo_to_oo(Qoo[s], z1[s], t1[s], o[s], v[s], 1.0, 0.0);
  // Qoo holds the z1 t1 product here, so the two traces add up to the singles overlap of z1 with
  // t1, which scales A in G_vvoo. The traces must be taken before z2_a_overlap overwrites Qoo.
  double tra = 0, trb = 0;
  tc_trace_bcast(w.Qoo_a, &tra, oa);
  tc_trace_bcast(w.Qoo_b, &trb, ob);
  lincomb3(G.vvoo, A, 0.25 * (tra + trb), 1.0, d);
  for (int s = 0; s < 2; ++s) {
    tc_t1_t1_to_vvoo_os(Gvvoo_s[s], t1[s], Qvo[s], o[s], o[s], v[s], v[s], 0, 0.25, 1.0);
    tc_t1_t1_to_vvoo_os(Gvvoo_s[s], Qvo[s], t1[s], o[s], o[s], v[s], v[s], 0, 0.25, 1.0);
  }
  tc_t1_t1_to_vvoo_os(G.vvoo.ab, t1a, w.Qvo_b, oa, ob, va, vb, 1, 0.25, 1.0);
  tc_t1_t1_to_vvoo_os(G.vvoo.ab, w.Qvo_a, t1b, oa, ob, va, vb, 1, 0.25, 1.0);
  // The same-spin blocks take one virtual and one occupied call each with -0.5, and Xbaji_ss
  // finishes them in last_vvoo_terms. The ab block has no equivalent indices, so each of its four
  // is handled by its own call with -0.25.
  for (int s = 0; s < 2; ++s) tc_fock_vv_doubles_os(Gvvoo_s[s], As[s], Qvv[s], o[s], o[s], v[s], v[s], 1, -0.5);
  tc_fock_vv_doubles_os(G.vvoo.ab, w.A.ab, w.Qvv_a, oa, ob, va, vb, 1, -0.25);
  tc_fock_vv_doubles_os_right(G.vvoo.ab, w.A.ab, w.Qvv_b, oa, ob, va, vb, 1, -0.25);
  for (int s = 0; s < 2; ++s) tc_fock_oo_doubles_os(Gvvoo_s[s], As[s], Qoo[s], o[s], o[s], v[s], v[s], -0.5);
  tc_fock_oo_doubles_os(G.vvoo.ab, w.A.ab, w.Qoo_a, oa, ob, va, vb, -0.25);
  tc_fock_oo_doubles_os_dist(G.vvoo.ab, w.A.ab, w.Qoo_b, oa, ob, va, vb, -0.25);
}

// Overlap of z2 with A and its vooo terms.
void CcsdOs::z2_a_overlap() const {
  // Scale 0 discards the z1 t1 content of Qoo. From here Qoo_s is the same-spin overlap of z2 with
  // A plus twice the ab one, and dvo_terms still needs it in this form.
  XabikYabjk_os(z2.aa, w.A.aa, w.Qoo_a, oa, oa, va, va, 1.0, 0.0);
  XabikYabjk_os(z2.ab, w.A.ab, w.Qoo_a, oa, ob, va, vb, 2.0, 1.0);
  XabikYabjk_os(z2.bb, w.A.bb, w.Qoo_b, ob, ob, vb, vb, 1.0, 0.0);
  // This routine leaves the second occupied index of the ab block open, which gives the beta
  // matrix; the call for Qoo_a leaves the first open.
  XabkiYabkj(z2.ab, w.A.ab, w.Qoo_b, oa, ob, va, vb, 2.0, 1.0);
  for (int s = 0; s < 2; ++s) {
    tc_vo_oo_to_vooo_os(Gvooo_s[s], t1[s], Qoo[s], o[s], o[s], v[s], 1, -0.25);
    tc_vo_oo_to_vooo_os(Gvooo_s[s], t1[s], Qoo[s], o[s], o[s], v[s], -1, 0.25);
  }
  for (int s = 0; s < 2; ++s) tc_vo_oo_to_vooo_os(Gvooo_m[s], t1[s], Qoo[1 - s], o[s], o[1 - s], v[s], 1, -0.5);
}

// Ring intermediate Qd of z2 with A, Qvv its diagonal pair sums; Q3 the
// slices of z2 with t1 and the pair slice sums of Qvo (for the vvvo terms).
void CcsdOs::z2_a_rings() const {
  // The rings read A.ba as well, so first_a must have filled all four blocks.
  ring_intermediates(Qd, z2, A, 1.0, d);
  // Qvv_a collects the two ring blocks with a pair of alpha virtuals, aaaa and abab, and Qvv_b
  // collects bbbb and baba. The first sum of each spin overwrites the z1 t1 content from
  // singles_intermediates.
  tc_diag_pair_sum(w.Qd.aaaa, w.Qvv_a, oa, va, 1, 1.0, 0.0);
  tc_diag_pair_sum(w.Qd.abab, w.Qvv_a, ob, va, 1, 1.0, 1.0);
  tc_diag_pair_sum(w.Qd.bbbb, w.Qvv_b, ob, vb, 1, 1.0, 0.0);
  tc_diag_pair_sum(w.Qd.baba, w.Qvv_b, oa, vb, 1, 1.0, 1.0);
  for (int s = 0; s < 2; ++s) tc_t1_slices_os(Q3s[s], z2s[s], t1[s], o[s], o[s], v[s], v[s], 1.0, 0.0);
  for (int s = 0; s < 2; ++s) tc_t1_slices_os(Q3m[s], z2m[s], t1[1 - s], o[s], o[1 - s], v[s], v[1 - s], 1.0, 0.0);
  for (int s = 0; s < 2; ++s) {
    // Qvo changes meaning here: it is now summed from Q3, so it holds z2 contracted with t1. The
    // following steps up to z2_a_virtual_pair expect this version. The mixed part adds to the
    // same-spin part and has to come second.
    tc_pair_slice_sum_os(Q3s[s], Qvo[s], o[s], o[s], v[s], 1.0, 0.0);
    tc_pair_slice_sum_os(Q3m[s], Qvo[s], o[s], o[1 - s], v[s], 1.0, 1.0);
  }
}

// D_vo terms through the intermediates (the derivative of the functional
// with respect to the virtual-occupied Fock elements beyond first order):
// with tau the trace of the z2.A overlaps Qoo,
// D_vo,s += tau/4 t1 - 1/2 Qvv^T t1 - 1/2 t1 Qoo + A_ss Qvo_s + A_so Qvo_o.
void CcsdOs::dvo_terms() const {
  // Qoo must still be the overlap from z2_a_overlap. For traces of 0.4 each, quarter_tau is 0.2.
  double tra = 0, trb = 0;
  tc_trace_bcast(w.Qoo_a, &tra, oa);
  tc_trace_bcast(w.Qoo_b, &trb, ob);
  const double quarter_tau = 0.25 * (tra + trb);
  for (int s = 0; s < 2; ++s) {
    tc_lincomb_master(Dvo[s], t1[s], &quarter_tau, 0, 0, 1, v[s], o[s], 1.0);
    tc_vv_vo_to_vo(Dvo[s], Qvv[s], t1[s], o[s], v[s], 1, -0.5);
    tc_vo_oo_to_vo(Dvo[s], Qoo[s], t1[s], o[s], v[s], 1, -0.5, 1.0);
    tc_vvoo_vo_to_vo_os(As[s], Qvo[s], Dvo[s], o[s], o[s], v[s], v[s], 1, 1.0, 1.0);
  }
  // These are the opposite-spin products A_so Qvo_o; as in singles_times_doubles, the ab block
  // alone serves both spins.
  tc_vvoo_vo_to_vo_os(w.A.ab, w.Qvo_b, Dvo_a, oa, ob, va, vb, 1, 1.0, 1.0);
  tc_vvoo_vo_to_vo_os_mixed(w.A.ab, w.Qvo_a, Dvo_b, oa, ob, va, vb, 1, 1.0, 1.0);
}

// The vvvo terms of Qvv, A with Qvo, the rings Qd with t1 and A with Q3.
void CcsdOs::vvvo_terms() const {
  for (int s = 0; s < 2; ++s) {
    tc_vv_vo_to_vvvo_os(Gvvvo_s[s], Qvv[s], t1[s], o[s], v[s], v[s], -1, 1, 0.25);
    tc_vv_vo_to_vvvo_os(Gvvvo_s[s], Qvv[s], t1[s], o[s], v[s], v[s], -1, -1, -0.25);
  }
  for (int s = 0; s < 2; ++s) tc_vv_vo_to_vvvo_os(Gvvvo_m[s], Qvv[s], t1[1 - s], o[1 - s], v[s], v[1 - s], -1, 1, 0.5);
  for (int s = 0; s < 2; ++s) tc_t1_right_os(Gvvvo_s[s], As[s], Qvo[s], o[s], o[s], v[s], v[s], 0.5, 1.0);
  for (int s = 0; s < 2; ++s) tc_t1_right_os(Gvvvo_m[s], Am[s], Qvo[s], o[s], o[1 - s], v[s], v[1 - s], 1.0, 1.0);
  for (int s = 0; s < 2; ++s) {
    tc_vvoo_t1_to_vvvo_os(Gvvvo_s[s], Qd_ssss[s], t1[s], o[s], o[s], v[s], v[s], v[s], 1, 0.5, 1.0);
    tc_vvoo_t1_to_vvvo_os(Gvvvo_s[s], Qd_ssss[s], t1[s], o[s], o[s], v[s], v[s], v[s], -1, -0.5, 1.0);
  }
  // Gvvvo_m[s] has two v_s, one v_r and one o_r. Qd_ssoo[s] gets there by summing its o_s with t1
  // of spin s, Qd_soso[s] by summing one of its o_r with t1 of spin r.
  for (int s = 0; s < 2; ++s) {
    const int r = 1 - s;
    tc_vvoo_t1_to_vvvo_os(Gvvvo_m[s], Qd_ssoo[s], t1[s], o[s], o[r], v[s], v[r], v[s], 1, 1.0, 1.0);
    tc_vvoo_t1_to_vvvo_os(Gvvvo_m[s], Qd_soso[s], t1[r], o[r], o[r], v[r], v[s], v[s], -1, -1.0, 1.0);
  }
  // Q3 still holds the z2 t1 slices from z2_a_rings, and A is still the first A.
  for (int s = 0; s < 2; ++s) XabjkYcijk_os(Gvvvo_s[s], As[s], Q3s[s], o[s], o[s], v[s], v[s], -0.25);
  for (int s = 0; s < 2; ++s) XabjkYcijk_os(Gvvvo_m[s], Am[s], Q3m[s], o[s], o[1 - s], v[s], v[1 - s], -1.0);
}

// Overlap of z2 with A over the virtual pair; the vooo terms.
void CcsdOs::z2_a_virtual_pair() const {
  for (int s = 0; s < 2; ++s) XabklYabij_os(Q4s[s], z2s[s], As[s], o[s], o[s], v[s], v[s], 1.0, 0.0);
  // The factor 2 for ab matches the weight of the ab block in Qoo in z2_a_overlap.
  XabklYabij_os(w.Q4.ab, z2.ab, w.A.ab, oa, ob, va, vb, 2.0, 0.0);
  // Q4m[1] is the ba block, which the mixed vooo term for s = 1 reads below; it must be copied
  // from ab first.
  Xbaji_os(w.Q4.ba, w.Q4.ab, oa, ob, oa, ob, 0.0, 1.0);
  for (int s = 0; s < 2; ++s) tc_vo_oooo_to_vooo_os(Gvooo_s[s], Q4s[s], t1[s], o[s], o[s], v[s], 0.25);
  for (int s = 0; s < 2; ++s) tc_vo_oooo_to_vooo_os(Gvooo_m[s], Q4m[s], t1[s], o[s], o[1 - s], v[s], 0.5);
  for (int s = 0; s < 2; ++s) tc_t1_slices_os(Gvooo_s[s], As[s], Qvo[s], o[s], o[s], v[s], v[s], -0.5, 1.0);
  for (int s = 0; s < 2; ++s) tc_t1_slices_os(Gvooo_m[s], Am[s], Qvo[1 - s], o[s], o[1 - s], v[s], v[1 - s], -1.0, 1.0);
  for (int s = 0; s < 2; ++s) {
    tc_vvoo_t1_to_vooo_os_b(Gvooo_s[s], Qd_ssss[s], t1[s], o[s], o[s], v[s], v[s], 0.5);
    tc_vvoo_t1_to_vooo_os(Gvooo_s[s], Qd_ssss[s], t1[s], o[s], o[s], v[s], v[s], -0.5);
  }
  // Here t1 replaces a virtual index by an occupied one. Qd_soso[s] gives up a v_s, while Qd_ssoo
  // has to be taken for spin r so that its first virtual matches t1[r] and v_s is what remains.
  for (int s = 0; s < 2; ++s) {
    const int r = 1 - s;
    tc_vvoo_t1_to_vooo_os_b(Gvooo_m[s], Qd_soso[s], t1[s], o[s], o[r], v[s], v[s], 1.0);
    tc_vvoo_t1_to_vooo_os(Gvooo_m[s], Qd_ssoo[r], t1[r], o[s], o[r], v[s], v[r], -1.0);
  }
}

// Ring intermediate of z2 with t2; the second A.
void CcsdOs::second_a_rings() const {
  // Qd is rebuilt with t2 in place of A, and ring_traces then replaces Qoo and Qvv. No term that
  // needs the earlier contents may come after this point.
  ring_intermediates(Qd, z2, t2, 0.5, d);
  const double tau2 = ring_traces(Qd, w.Qoo_a, w.Qoo_b, w.Qvv_a, w.Qvv_b, d);
  // Scale 0 drops the first A, so dvo_terms, vvvo_terms and z2_a_virtual_pair have to be finished.
  // Only aa, bb and ab are rebuilt; A.ba keeps old values and is not read again.
  lincomb3(A3, t2, 0.5 * tau2, 0.0, d);
  second_a(A3, Qd, w.Qoo_a, w.Qoo_b, w.Qvv_a, w.Qvv_b, t2, d);
}

// Ladder and two-sided singles terms of the second A.
void CcsdOs::second_a_ladder() const {
  ladder_a(A3, {w.Q4.aa, w.Q4.bb, w.Q4.ab}, t2, z2, d);
  // ladder_a has finished with Q4, which is now reused for z2 with both virtual indices carried to
  // occupied ones by t1.
  for (int s = 0; s < 2; ++s) tc_two_sided_transform_os(Q4s[s], z2s[s], t1[s], t1[s], o[s], o[s], v[s], v[s]);
  tc_two_sided_transform_os(w.Q4.ab, z2.ab, t1a, t1b, oa, ob, va, vb);
  // Qoo_s becomes the partial sums of the new Q4, from the same-spin block and from ab. The _c
  // form takes the beta side of the ab block.
  tc_pair_slice_sum_os_b(w.Q4.aa, w.Qoo_a, oa, oa, 1.0, 0.0);
  tc_pair_slice_sum_os_b(w.Q4.ab, w.Qoo_a, oa, ob, 1.0, 1.0);
  tc_pair_slice_sum_os_b(w.Q4.bb, w.Qoo_b, ob, ob, 1.0, 0.0);
  tc_pair_slice_sum_os_c(w.Q4.ab, w.Qoo_b, oa, ob, 1.0, 1.0);
  double tra = 0, trb = 0;
  tc_trace_bcast(w.Qoo_a, &tra, oa);
  tc_trace_bcast(w.Qoo_b, &trb, ob);
  // For traces 0.02 and 0.03, tau3 is 0.05, so t1 t1 enters A_ab with -0.05 and the same-spin
  // blocks with -0.1.
  const double tau3 = bcast_double(tra + trb);
  for (int s = 0; s < 2; ++s) tc_t1_t1_to_vvoo_os(As[s], t1[s], t1[s], o[s], o[s], v[s], v[s], 1, -2.0 * tau3, 1.0);
  tc_t1_t1_to_vvoo_os(w.A.ab, t1a, t1b, oa, ob, va, vb, 1, -tau3, 1.0);
  // Qvo is used once more, now for t1 times Qoo. It replaces one of the two t1 factors in the
  // products below; the ab block needs both placements, the same-spin blocks get one with a larger
  // factor.
  for (int s = 0; s < 2; ++s) tc_vo_oo_to_vo(Qvo[s], Qoo[s], t1[s], o[s], v[s], -1, 1.0, 0.0);
  for (int s = 0; s < 2; ++s) tc_t1_t1_to_vvoo_os(As[s], Qvo[s], t1[s], o[s], o[s], v[s], v[s], 1, 8.0, 1.0);
  tc_t1_t1_to_vvoo_os(w.A.ab, w.Qvo_a, t1b, oa, ob, va, vb, 1, 2.0, 1.0);
  tc_t1_t1_to_vvoo_os(w.A.ab, t1a, w.Qvo_b, oa, ob, va, vb, 1, 2.0, 1.0);
  for (int s = 0; s < 2; ++s) tc_two_sided_rank2_os(As[s], Q4s[s], t1[s], t1[s], o[s], o[s], v[s], v[s], -2.0);
  tc_two_sided_rank2_os(w.A.ab, w.Q4.ab, t1a, t1b, oa, ob, va, vb, -2.0);
}

// Last G_vvoo terms.
void CcsdOs::last_vvoo_terms() const {
  lincomb3(G.vvoo, A, 0.25, 1.0, d);
  // This has to follow the last addition to G_vvoo, since it works on the whole same-spin block,
  // including the one-sided terms of singles_intermediates and second_a and anything accumulated
  // beforehand.
  for (int s = 0; s < 2; ++s) Xbaji_ss(Gvvoo_s[s], o[s], v[s]);
}

}  // namespace

void dens_ccsd_os(const DensOpenOne& D, const char* Dvo_a, const char* Dvo_b, const DensOpenBlocks& G,
                  const char* t1a, const char* t1b, const Spin4& t2, const char* z1a, const char* z1b,
                  const Spin4& z2, const DensOpenCcsdWork& w, int oa, int ob, int va, int vb, int full,
                  int accumulate) {
  const CcsdOs x(D, Dvo_a, Dvo_b, G, t1a, t1b, t2, z1a, z1b, z2, w, oa, ob, va, vb, full, accumulate);
  // Listed in the order create_work_arrays uses, so that the loop at the end frees the last one
  // first.
  const char* names[24] = {w.A.aa,    w.A.bb,    w.A.ab,    w.A.ba,    w.Q4.aa,   w.Q4.bb,   w.Q4.ab,   w.Q4.ba,
                           w.Q3.aa,   w.Q3.bb,   w.Q3.ab,   w.Q3.ba,   w.Qd.aaaa, w.Qd.bbbb, w.Qd.aabb, w.Qd.bbaa,
                           w.Qd.abab, w.Qd.baba, w.Qoo_a,   w.Qoo_b,   w.Qvo_a,   w.Qvo_b,   w.Qvv_a,   w.Qvv_b};
  // The check for names already in use comes before any array is created or any density block is
  // written.
  refuse_existing("dens_ccsd_os", names, 24);
  timer_op("CCSD D.M.", '0');
  timer_op("CCSD D.M.", '-');
  x.create_work_arrays();
  const double sc = x.weighted_overlap();
  // Fills the ba blocks of t2 and z2 from ab. The rings, the mixed s = 1 terms and first_a read
  // them, so this must come before reference_terms hands over to those steps; whatever the ba
  // arrays held is replaced.
  pair_transpose(t2, x.d);
  pair_transpose(z2, x.d);
  x.reference_terms(sc);
  x.singles_one_particle();
  x.two_singles();
  x.singles_times_doubles();
  x.doubles_one_particle();
  x.doubles_times_doubles();
  x.first_a();
  x.singles_intermediates();
  x.z2_a_overlap();
  x.z2_a_rings();
  x.dvo_terms();
  x.vvvo_terms();
  x.z2_a_virtual_pair();
  x.second_a_rings();
  x.second_a_ladder();
  x.last_vvoo_terms();
  for (int k = 23; k >= 0; --k) tc_free_array(names[k]);
  timer_op("CCSD D.M.", '+');
  timer_op("CCSD D.M.", 'r');
}
