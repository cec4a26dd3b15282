// Closed-shell CID, CCD and CISD one- and two-particle densities.
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/dens_detail.hpp"
#include "correlation/contract/densities.hpp"
#include "runtime/msg.hpp"

using tcd::bcast_double;
using tcd::one;

namespace {

// The doubles-doubles blocks of the CI densities, scaled by N: D_oo, D_vv
// (beta g), G_oooo (overwritten), G_vvvv (overwritten, when named), G_vovo
// (beta g) and G_vvoo (added).
void ci_doubles_blocks(DensOo Doo, DensVv Dvv, const char* Goooo, const char* Gvvoo, const char* Gvovo,
                       const char* Gvvvv, const char* c, int no, int nv, int full, double N, double g) {
  if (full) {
    XabikYabjk(c, c, Doo.name, no, nv, -N, g);
    XacijYbcij(c, c, Dvv.name, no, nv, N, g);
  } else {
    tc_doubles_density_diagonal(c, c, Doo.name, Dvv.name, no, nv, N, g);
  }
  // G_oooo and G_vvvv start from beta 0 and lose their old contents, while G_vvoo below has beta
  // 1, so the caller must have written its linear term first.
  XabklYabij(Goooo, c, c, no, nv, -2, 0.5 * N, 0.0);
  if (Gvvvv) XabijYcdij(Gvvvv, c, c, no, nv, 0.5 * N, 0.0);
  XacikYcbkj(Gvovo, c, c, no, nv, -1, 1, 2, -N, g);
  // Beta is 1 here because the call above has already applied g to G_vovo; swapping the two calls
  // would wipe or wrongly scale the first ring.
  XacikYcbkj(Gvovo, c, c, no, nv, -1, -1, -2, -N, 1.0);
  XacikYcbkj(Gvvoo, c, c, no, nv, 1, 2, 2, N, 1.0);
}

}  // namespace

// Everything scales with N = 2/(1 + s), s being the overlap of c with itself: s = 0.25 gives N =
// 1.6 and a G_oooo factor of 0.8. The linear term opens G_vvoo with beta 0, and g = 0 then lets
// the helper overwrite D_oo, D_vv and G_vovo.
void dens_cid(DensOo Doo, DensVv Dvv, const char* Goooo, const char* Gvvoo, const char* Gvovo, const char* Gvvvv,
              const char* c, int no, int nv, int full) {
  double s = 0.0;
  tc_dots(c, c, &s, 0, 0, 1, no, nv);
  // The dot product ends on the master, but N goes by value into the contractions, so each process
  // needs the same number.
  const double N = bcast_double(2.0 / (1.0 + s));
  tc_lincomb(Gvvoo, c, &N, 0, 0, 1, no, nv, 1, 0.0);
  ci_doubles_blocks(Doo, Dvv, Goooo, Gvvoo, Gvovo, Gvvvv, c, no, nv, full, N, 0.0);
}

void dens_cisd(DensOo Doo, DensVo Dvo, DensVv Dvv, const DensClosedBlocks& G, const char* c1, const char* c2, int no,
               int nv) {
  double s1 = 0.0, s2 = 0.0;
  tc_dots_master(c1, c1, &s1, 0, 0, 1, nv, no);
  tc_dots(c2, c2, &s2, 0, 0, 1, no, nv);
  const double N = bcast_double(2.0 / (1.0 + s1 + s2)), N2 = 2.0 * N;
  tc_lincomb_master(Dvo.name, c1, &N2, 0, 0, 1, nv, no, 0.0);
  tc_lincomb(G.vvoo, c2, &N, 0, 0, 1, no, nv, 1, 0.0);
  tc_vo_vo_to_oo(Doo.name, c1, c1, no, nv, -N, 0.0);
  tc_vo_vo_to_vv(Dvv.name, c1, c1, no, nv, N, 0.0);
  tc_t1_t1_to_vvoo(G.vvoo, c1, c1, no, nv, 1, N, 1.0);
  tc_t1_t1_to_vvoo(G.vovo, c1, c1, no, nv, -1, -0.5 * N, 0.0);
  tc_vvoo_vo_to_vo(c2, c1, Dvo.name, no, nv, -2, N2, 1.0);
  tc_t1_right_adapted(G.vvvo, c2, c1, no, nv, N2, 0.0);
  tc_t1_slices_adapted(G.vooo, c2, c1, no, nv, -2, -N2, 0.0);
  // The singles terms above opened D_oo, D_vv and G_vovo with beta 0; g = 1 adds the doubles to
  // them, so this call must come after those.
  ci_doubles_blocks(Doo, Dvv, G.oooo, G.vvoo, G.vovo, G.vvvv, c2, no, nv, 1, N, 1.0);
}

void dens_ccd(DensOo Doo, DensVv Dvv, const char* Goooo, const char* Gvvoo, const char* Gvovo, const char* Gvvvv,
              const char* t, const char* z, const DensClosedWork& w, int no, int nv, int full, int accumulate) {
  const double acc = accumulate ? 1.0 : 0.0;
  const char* names[5] = {w.A, w.Qoo, w.Qvv, w.Q4, w.Qd};
  tcd::refuse_existing("dens_ccd", names, 5);
  double s = 0.0;
  tc_dots(z, t, &s, 0, 0, 1, no, nv);
  // The t part of G_vvoo is reduced by the overlap of z with t: s = 0.3 leaves 0.7 t beside the
  // full z.
  const double c3 = 1.0 - s;
  tc_lincomb(Gvvoo, z, &one, 0, 0, 1, no, nv, 1, 0.0);
  tc_lincomb(Gvvoo, t, &c3, 0, 0, 1, no, nv, 1, 1.0);
  if (full) {
    XabikYabjk(z, t, Doo.name, no, nv, -2.0, acc);
    // A product of two different arrays, z and t, is not symmetric by itself, unlike the c with c
    // products of the CI routines.
    tc_symmetrize_square(Doo.name, no);
    XacijYbcij(z, t, Dvv.name, no, nv, 2.0, acc);
    tc_symmetrize_square(Dvv.name, nv);
  } else {
    tc_doubles_density_diagonal(z, t, Doo.name, Dvv.name, no, nv, 2.0, acc);
  }
  XabklYabij(Goooo, z, t, no, nv, -2, 1.0, 0.0);
  if (Gvvvv) XabijYcdij(Gvvvv, z, t, no, nv, 1.0, 0.0);
  XacikYcbkj(Gvovo, z, t, no, nv, -1, 1, 2, -2.0, 0.0);
  XacikYcbkj(Gvovo, z, t, no, nv, -1, -1, -2, -2.0, 1.0);
  XacikYcbkj(Gvvoo, z, t, no, nv, 1, 2, 2, 2.0, 1.0);

  // No singles arrays are made, so Qvo and Q3 are absent from the name check above; free_work must
  // get the same two flags.
  tcd::create_work(w, no, nv, true, false);
  tcd::ring_ladder_terms(w, w.A, t, z, t, 0.0, no, nv);
  Xbaji(w.A, no, nv, 0);
  tc_lincomb(Gvvoo, w.A, &one, 0, 0, 1, no, nv, 1, 1.0);
  tcd::free_work(w, true, false);
}
