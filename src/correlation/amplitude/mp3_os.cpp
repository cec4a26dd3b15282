// Open-shell third-order Moller-Plesset energy with separate aa, bb and ab
// doubles, and the second-order quantities the driver uses after it.
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Computes the open-shell MP3 energy block by block, then the second-order quantities. First-order
// T from K gives E(2); contracting T with the integrals fills G, which gives E(3) and, divided by
// the denominators, Z. Densities and two-particle outputs follow from T and Z. The dot helper
// returns the bare sum over a whole block, so its callers supply the spin weights. Later steps
// overwrite Z, so the sequence must be kept.
double plain_dot(const char* X, const char* Y, int no1, int no2, int nv1, int nv2) {
  double d = 0.0;
  tc_dots_general(X, Y, &d, 0, 0, 1, no1, no2, nv1, nv2);
  return d;
}

}  // namespace

// The G blocks are the only arrays created and freed here; T, Z and the outputs belong to the
// caller. The total energy is written on the master only.
void amp_mp3_energy_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Raa4o,
                       const char* Rbb4o, const char* Rab4o, const char* Kaa, const char* Kbb, const char* Kab,
                       const char* /*Kba*/, const char* Vaa, const char* Vbb, const char* Vba, const char* Vab,
                       const char* Waa, const char* Wbb, const char* Wab, const char* Taa, const char* Tbb,
                       const char* Tab, const char* Tba, const char* Zaa, const char* Zbb, const char* Zab,
                       const char* /*Zba*/, const char* Dooa, const char* Doob, const char* Dvva, const char* Dvvb,
                       const char* Poooo_aa, const char* Poooo_bb, const char* Poooo_ab, const char* Pvvoo_aa,
                       const char* Pvvoo_bb, const char* Pvvoo_ab, const char* Pvovo_aa, const char* Pvovo_bb,
                       const char* Pvovo_ba, const char* Pvovo_ab, const char* Pvvvv_aa, const char* Pvvvv_bb,
                       const char* Pvvvv_ab, const double* eref, double* etot, int noa, int nob, int nva,
                       int nvb) {
  if (msg_master) std::printf("\n\n MP3:\n No=%2d,%2d, Nv=%3d,%3d\n", noa, nob, nva, nvb);
  for (const char* f : {"vvoooo terms", "vvvooo terms", "vvvvoo terms"}) timer_op(f, '0');
  const char *Gaa = "ci.Gvvooaa", *Gbb = "ci.Gvvoobb", *Gab = "ci.Gvvooab";
  tc_create_array(Gaa, nva, nva, noa, noa, 1);
  tc_create_array(Gbb, nvb, nvb, nob, nob, 1);
  tc_create_array(Gab, nva, nvb, noa, nob, 1);

  // First-order amplitudes and E(2).
  tc_update_doubles_os(Taa, Kaa, eoa, eoa, eva, eva, noa, noa, nva, nva, -1, 0.0, -1.0);
  tc_update_doubles_os(Tbb, Kbb, eob, eob, evb, evb, nob, nob, nvb, nvb, -1, 0.0, -1.0);
  tc_update_doubles_os(Tab, Kab, eoa, eob, eva, evb, noa, nob, nva, nvb, -1, 0.0, -1.0);
  const double r2aa = plain_dot(Taa, Kaa, noa, noa, nva, nva), r2bb = plain_dot(Tbb, Kbb, nob, nob, nvb, nvb),
               r2ab = plain_dot(Tab, Kab, noa, nob, nva, nvb);
  // A same-spin sum runs over both orders of i, j and of a, b, so each distinct term appears four
  // times. Sums of -0.08, -0.04 and -0.10 give -0.02 - 0.01 - 0.10 = -0.13.
  const double e2 = r2aa / 4 + r2bb / 4 + r2ab;
  if (msg_master) {
    std::printf(" E(2)aa = %15.10lf\n E(2)bb = %15.10lf\n E(2)ab = %15.10lf\n E(2)   = %15.10lf\n", r2aa / 4,
                r2bb / 4, r2ab, e2);
    std::fflush(stdout);
  }

  // Third-order residual.
  tc_lincomb_general(Gaa, Gaa, nullptr, 0, 0, 0, noa, noa, nva, nva, 0.0);
  // An empty combination with factor 0.0 clears the block, which is needed because the terms below
  // accumulate in G.
  tc_lincomb_general(Gbb, Gbb, nullptr, 0, 0, 0, nob, nob, nvb, nvb, 0.0);
  tc_lincomb_general(Gab, Gab, nullptr, 0, 0, 0, noa, nob, nva, nvb, 0.0);
  XijklYabkl_os_spins(Gaa, Gbb, Gab, Raa4o, Rbb4o, Rab4o, Taa, Tbb, Tab, noa, nob, nva, nvb, 0.5);  // 8a-8c
  // Same-spin rings are written in one index order with weight 4 and rely on the Xbaji_ss pass
  // below; the ab block has weight 1 and lists its six rings one by one. Terms with V have a
  // negative factor and terms with Kab a positive one.
  XacikYcbkj_os(Gaa, Vaa, Taa, noa, noa, noa, nva, nva, nva, -1, 1, 1, -4.0, 1.0);           // 8d
  XacikYcbkj_os(Gbb, Vbb, Tbb, nob, nob, nob, nvb, nvb, nvb, -1, 1, 1, -4.0, 1.0);           // 8e
  // The summed pair has the opposite spin here, so its ranges are nob and nvb while the free
  // indices stay alpha.
  XacikYbcjk(Gaa, Kab, Tab, noa, noa, nob, nva, nva, nvb, 1, -1, 1, 4.0, 1.0);               // 8f
  XacikYcbkj_os_b(Gbb, Kab, Tab, nob, nob, noa, nvb, nvb, nva, 1, 1, 1, 4.0, 1.0);           // 8g
  XacikYcbkj_os(Gab, Kab, Tbb, noa, nob, nob, nva, nvb, nvb, 1, 1, 1, 1.0, 1.0);             // 8h
  XacikYbcjk(Gab, Tab, Vbb, noa, nob, nob, nva, nvb, nvb, 1, 1, 1, -1.0, 1.0);               // 8i
  XacikYcbkj_os(Gab, Taa, Kab, noa, nob, noa, nva, nvb, nva, 1, 1, 1, 1.0, 1.0);             // 8j
  XacikYcbkj_os(Gab, Vaa, Tab, noa, nob, noa, nva, nvb, nva, -1, 1, 1, -1.0, 1.0);           // 8k
  XacikYbcjk(Gab, Tab, Vab, noa, nob, nob, nvb, nva, nva, -1, 1, -1, -1.0, 1.0);             // 8l
  XacikYcbkj_os(Gab, Vba, Tab, noa, nob, noa, nvb, nva, nvb, -1, -1, -1, -1.0, 1.0);         // 8m
  // The same-spin sum over c and d meets each pair in both orders, hence 0.5 against 1.0 for ab.
  XabcdYcdij_os(Gaa, Waa, Taa, noa, noa, nva, nva, 1, 0.5);                                  // 8n
  XabcdYcdij_os(Gbb, Wbb, Tbb, nob, nob, nvb, nvb, 1, 0.5);                                  // 8o
  XabcdYcdij_os(Gab, Wab, Tab, noa, nob, nva, nvb, 0, 1.0);                                  // 8p
  // Must follow the last same-spin term and precede both E(3) and the second-order amplitudes. The
  // ab block has no like-spin pair to exchange.
  Xbaji_ss(Gaa, noa, nva);
  Xbaji_ss(Gbb, nob, nvb);
  const double r3aa = plain_dot(Taa, Gaa, noa, noa, nva, nva), r3bb = plain_dot(Tbb, Gbb, nob, nob, nvb, nvb),
               r3ab = plain_dot(Tab, Gab, noa, nob, nva, nvb);
  if (msg_master) {
    const double e3 = r3aa / 4 + r3bb / 4 + r3ab;
    *etot = *eref + e2 + e3;
    std::printf(" E(3)aa = %15.10lf\n E(3)bb = %15.10lf\n E(3)ab = %15.10lf\n E(3)   = %15.10lf\n"
                " E(c)   = %15.10lf\n E      = %15.10lf\n",
                r3aa / 4, r3bb / 4, r3ab, e3, e2 + e3, *etot);
    std::fflush(stdout);
  }

  // Outputs: second-order amplitudes, one- and two-particle quantities.
  tc_update_doubles_os(Zaa, Gaa, eoa, eoa, eva, eva, noa, noa, nva, nva, -1, 0.0, -1.0);  // 12a
  tc_update_doubles_os(Zbb, Gbb, eob, eob, evb, evb, nob, nob, nvb, nvb, -1, 0.0, -1.0);  // 12b
  tc_update_doubles_os(Zab, Gab, eoa, eob, eva, evb, noa, nob, nva, nvb, -1, 0.0, -1.0);  // 12c
  // The ring products 12aa and 12ae read Tba; Tab does not change after this point.
  Xbaji_os(Tba, Tab, noa, nob, nva, nvb, 0.0, 1.0);                                         // 12d
  const AmpBlocksOs P{Pvvoo_aa, Pvvoo_bb, Pvvoo_ab, nullptr}, T{Taa, Tbb, Tab, nullptr}, Z{Zaa, Zbb, Zab, nullptr};
  amp_lincomb_doubles_os(P, T, 0.5, 0.0, noa, nob, nva, nvb);                               // 12e-12g
  // P = (T + Z)/2 must be complete before the next line turns Z into Z + T/2. For T = 0.04 and Z =
  // 0.01, P is 0.025 and Z then becomes 0.03; in the other order P would be 0.035.
  amp_lincomb_doubles_os(P, Z, 0.5, 1.0, noa, nob, nva, nvb);                               // 12h-12j
  amp_lincomb_doubles_os(Z, T, 0.5, 1.0, noa, nob, nva, nvb);                               // 12k-12m
  // The factor 0.0 clears Dooa and the ab term then adds to it, so the two lines cannot be
  // swapped. The same-spin sum meets every virtual pair twice and so has half the ab weight.
  XabikYabjk_os(Zaa, Taa, Dooa, noa, noa, nva, nva, -1.0, 0.0);                             // 12n
  XabikYabjk_os(Zab, Tab, Dooa, noa, nob, nva, nvb, -2.0, 1.0);                             // 12o
  XabikYabjk_os(Zbb, Tbb, Doob, nob, nob, nvb, nvb, -1.0, 0.0);                             // 12p
  // For the beta density the alpha occupied index is the summed one, and it stands first in Tab,
  // hence the different kernel.
  XabkiYabkj(Zab, Tab, Doob, noa, nob, nva, nvb, -2.0, 1.0);                                // 12q
  XacijYbcij_os(Zaa, Taa, Dvva, noa, noa, nva, nva, 1, 1.0, 0.0);                           // 12r
  XacijYbcij_os(Zab, Tab, Dvva, noa, nob, nva, nvb, 1, 2.0, 1.0);                           // 12s
  XacijYbcij_os(Zbb, Tbb, Dvvb, nob, nob, nvb, nvb, 1, 1.0, 0.0);                           // 12t
  // Swapped virtual ranges and the flag -1 make the beta virtual of Tab the free index.
  XacijYbcij_os(Zab, Tab, Dvvb, noa, nob, nvb, nva, -1, 2.0, 1.0);                          // 12u
  // Z T is not symmetric by itself. Symmetrizing waits until both spin contributions are in, and
  // the T/2 inside Z gives T T the same weight as each mixed term.
  tc_symmetrize_square(Dooa, noa);                                                          // 12v
  tc_symmetrize_square(Doob, nob);
  tc_symmetrize_square(Dvva, nva);
  tc_symmetrize_square(Dvvb, nvb);
  XabklYabij_os_spins(Poooo_aa, Poooo_bb, Poooo_ab, Taa, Tbb, Tab, Taa, Tbb, Tab, noa, nob, nva, nvb, 0.125,
                      0.0);  // 12w-12y
  // The first product overwrites Pvovo_aa and the next adds the part summed over beta pairs; bb
  // follows the same pattern.
  XacikYcbkj_os(Pvovo_aa, Taa, Taa, noa, noa, noa, nva, nva, nva, 1, 1, -1, -1.0, 0.0);     // 12z
  XacikYcbkj_os(Pvovo_aa, Tab, Tba, noa, noa, nob, nva, nva, nvb, 1, 1, -1, -1.0, 1.0);     // 12aa
  XacikYcbkj_os(Pvovo_bb, Tbb, Tbb, nob, nob, nob, nvb, nvb, nvb, 1, 1, -1, -1.0, 0.0);     // 12ab
  // The summed pair is alpha here, and this kernel takes it from Tab directly, without the ba
  // copy.
  XacikYcbkj_os_b(Pvovo_bb, Tab, Tab, nob, nob, noa, nvb, nvb, nva, 1, 1, -1, -1.0, 1.0);   // 12ac
  XacikYcbkj_os_b(Pvovo_ab, Tab, Tab, nob, nob, noa, nva, nva, nvb, -1, -1, 1, -1.0, 0.0);  // 12ad
  XacikYcbkj_os(Pvovo_ba, Tab, Tba, noa, noa, nob, nvb, nvb, nva, -1, -1, 1, -1.0, 0.0);    // 12ae
  // Both ring terms add to the (T + Z)/2 already stored in Pvvoo_ab, so they must come after that
  // block is set.
  XacikYcbkj_os(Pvvoo_ab, Tab, Tbb, noa, nob, nob, nva, nvb, nvb, 1, 1, 1, 0.5, 1.0);       // 12af
  XacikYcbkj_os(Pvvoo_ab, Taa, Tab, noa, nob, noa, nva, nvb, nva, 1, 1, 1, 0.5, 1.0);       // 12ag
  XabijYcdij_os(Pvvvv_aa, Taa, Taa, noa, noa, nva, nva, 0.125, 0.0);                        // 12ah
  XabijYcdij_os(Pvvvv_bb, Tbb, Tbb, nob, nob, nvb, nvb, 0.125, 0.0);                        // 12ai
  // The ab block gets twice the same-spin factor, 0.25 against 0.125.
  XabijYcdij_os(Pvvvv_ab, Tab, Tab, noa, nob, nva, nvb, 0.25, 0.0);                         // 12aj

  tc_free_array(Gab);
  tc_free_array(Gbb);
  tc_free_array(Gaa);
  for (const char* f : {"vvoooo terms", "vvvooo terms", "vvvvoo terms"}) timer_op(f, 'r');
}
