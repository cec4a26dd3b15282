// Excited-state CCSD density contributions.
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_detail.hpp"
#include "correlation/contract/densities.hpp"

using tcd::one;

namespace {

// The arguments of dens_ccsd_excited; the steps below are its terms in the
// order they are formed.
struct Excited {
  const char *Doo, *Dvo, *Dvv;
  const DensClosedBlocks& G;
  const char *t1, *t2, *u1, *u2, *v1, *v2;
  const DensClosedWork& w;
  int no, nv;

  void bilinear_terms() const;
  void first_a() const;
  void singles_vvoo_terms(const char* X, const char* y1) const;
  void second_a_singles() const;
};

// Terms bilinear in u and v, in pairs exchanging their roles.
void Excited::bilinear_terms() const {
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
  tcd::doubles_pair_terms(G, v2, u2, no, nv, 0.0);
}

// A = t2 - 2 t1 t1.
void Excited::first_a() const {
  tc_lincomb(w.A, t2, &one, 0, 0, 1, no, nv, 0, 0.0);
  tc_t1_t1_to_vvoo(w.A, t1, t1, no, nv, 1, -1.0, 1.0);
}

// The singles intermediates Qvo = X.v1, Qvv and Qoo = v1.y1 and their
// G_vvoo terms: G_vvoo += 2 tau X + Qvo y1 - 2 Qvv X - 2 X Qoo, tau the
// trace of Qoo (X = A with y1 = u1, then X = u2 with y1 = t1).
void Excited::singles_vvoo_terms(const char* X, const char* y1) const {
  tc_vvoo_vo_to_vo(X, v1, w.Qvo, no, nv, -2, 1.0, 0.0);
  tc_vo_vo_to_vv(w.Qvv, v1, y1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_oo(w.Qoo, v1, y1, no, nv, 1.0, 0.0);
  double tau = 0.0;
  tc_trace_bcast(w.Qoo, &tau, no);
  const double c = 2.0 * tau;
  tc_lincomb(w.Qd, X, &c, 0, 0, 1, no, nv, 0, 0.0);
  tc_t1_t1_to_vvoo(w.Qd, w.Qvo, y1, no, nv, 1, 1.0, 1.0);
  tc_fock_vv_doubles(w.Qd, X, w.Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(w.Qd, X, w.Qoo, no, nv, 1, -2.0, 1.0);
  tc_lincomb(G.vvoo, w.Qd, &one, 0, 0, 1, no, nv, 1, 1.0);
}

// The singles terms of the second A; G_vvoo += A, then its pair symmetry.
void Excited::second_a_singles() const {
  double tau = 0.0;
  tc_two_sided_transform(w.Q4, v2, t1, t1, no, nv, 0);
  tc_pair_slice_sum_b(w.Q4, w.Qoo, no, 1);
  tc_trace_bcast(w.Qoo, &tau, no);
  tc_t1_t1_to_vvoo(w.A, t1, u1, no, nv, 1, -2.0 * tau, 1.0);
  tc_vo_oo_to_vo(w.Qvo, w.Qoo, t1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(w.A, w.Qvo, u1, no, nv, 1, 2.0, 1.0);
  tc_vo_oo_to_vo(w.Qvo, w.Qoo, u1, no, nv, -1, 1.0, 0.0);
  tc_t1_t1_to_vvoo(w.A, w.Qvo, t1, no, nv, 1, 2.0, 1.0);
  tc_two_sided_rank2(w.A, w.Q4, t1, u1, no, nv, 0, -4.0);
  tcd::two_sided_t1_terms(w, v2, t1, u1, 1, no, nv);
  tc_lincomb(G.vvoo, w.A, &one, 0, 0, 1, no, nv, 1, 1.0);
  Xbaji(G.vvoo, no, nv, 0);
}

}  // namespace

void dens_ccsd_excited(DensOo Doo_, DensVo Dvo_, DensVv Dvv_, const DensClosedBlocks& G, const char* t1,
                       const char* t2, const char* u1, const char* u2, const char* v1, const char* v2,
                       const DensClosedWork& w, int no, int nv) {
  const Excited x{Doo_.name, Dvo_.name, Dvv_.name, G, t1, t2, u1, u2, v1, v2, w, no, nv};
  const char* names[7] = {w.A, w.Qoo, w.Qvo, w.Qvv, w.Q4, w.Q3, w.Qd};
  tcd::refuse_existing("dens_ccsd_excited", names, 7);
  tcd::create_work(w, no, nv, true, true);
  x.bilinear_terms();
  x.first_a();
  x.singles_vvoo_terms(w.A, u1);
  x.singles_vvoo_terms(u2, t1);
  tcd::doubles_singles_terms(G, Dvo_.name, w, w.A, v2, u1, no, nv);
  tcd::doubles_singles_terms(G, Dvo_.name, w, u2, v2, t1, no, nv);
  // the ring terms of the second A: X = t2 with Y = u2 (A overwritten), then X = u2 with Y = t2
  tcd::ring_ladder_terms(w, w.A, t2, v2, u2, 0.0, no, nv);
  tcd::ring_ladder_terms(w, w.A, u2, v2, t2, 1.0, no, nv);
  x.second_a_singles();
  tcd::free_work(w, true, true);
}
