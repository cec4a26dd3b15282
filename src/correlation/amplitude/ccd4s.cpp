// Singles of CCD4S: the singles residual of the converged CCD doubles,
// the singles amplitudes and energy E(4)1, and the terms through which
// E(4)1 depends on the doubles, the integrals and the orbital energies.
#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"

// Evaluates the singles correction on top of converged CCD doubles, in closed-shell and open-shell
// form. The two energy functions contract the doubles with the vooo and vvvo integrals into a
// singles residual, turn it into T1 with the orbital energies in one step, and take the energy as
// the product of the two. They then fill Y from the integrals and T1. The two terms functions need
// that T1 and the same doubles, and write the D and P arrays, either replacing or extending their
// contents.
void amp_ccd4s_singles(const char* eo, const char* ev, const char* Rvooo, const char* Rvvvo, const char* T1,
                       const char* T2, const char* Y, const char* G1, double* energy, int no, int nv) {
  tc_create_array(G1, nv, no, 0, 0, 1);                      // 1
  // Weight 0.0 makes this the opening write to G1; the vvvo term then has to follow, not precede
  // it.
  XbijkYbajk(Rvooo, T2, G1, no, nv, -1.0, 0.0);               // 2
  XbcajYbcij(Rvvvo, T2, G1, no, nv);                          // 3
  // One direct step gives T1: the old contents have weight 0.0, so no starting guess is needed and
  // nothing is iterated.
  tc_update_singles(T1, G1, eo, ev, no, nv, -1, 0.0, -1.0);   // 4
  double e = 0.0;
  tc_dots_master(T1, G1, &e, 0, 0, 1, nv, no);                // 5
  // On the other processes *energy keeps whatever the caller had stored there.
  if (msg_master) *energy = e;
  // No input terms and a weight of 0.0 clear Y, since the two contractions below add to it.
  tc_lincomb(Y, Y, nullptr, 0, 0, 0, no, nv, 0, 0.0);         // 6
  tc_vvvo_t1_to_vvoo(Y, Rvvvo, T1, no, nv, 4.0);              // 7
  tc_vooo_t1_to_vvoo(Y, Rvooo, T1, no, nv, -4.0);             // 8
  // Runs once both integral terms are in Y, so that the pair step covers their sum.
  Xbaji(Y, no, nv, 0);                                        // 9
  tc_free_array(G1);                                          // 10
}

// Writes the oo and vv parts from products of T1 with itself, and the vvvo and vooo parts from T2
// with T1. A non-zero full gives the whole oo and vv blocks, otherwise only their diagonals are
// requested. T1 must already be the result of amp_ccd4s_singles.
void amp_ccd4s_singles_terms(const char* Do, const char* Dv, const char* Pvooo, const char* Pvvvo, const char* T1,
                             const char* T2, int no, int nv, int full, int accumulate) {
  // b is the weight of the old contents: accumulate = 0 gives 0.0 and replaces them, any other
  // value gives 1.0 and adds to them.
  const double b = accumulate != 0 ? 1.0 : 0.0;
  if (full != 0) {
    tc_vo_vo_to_oo(Do, T1, T1, no, nv, -2.0, b);
    tc_vo_vo_to_vv(Dv, T1, T1, no, nv, 2.0, b);
  } else {
    tc_singles_density_diagonal(T1, T1, Do, Dv, no, nv, 2.0, b);
  }
  // The weights 4.0 for vvvo and -4.0 for vooo are the ones used for Y in amp_ccd4s_singles, so a
  // change to one pair has to be matched in the other.
  tc_t1_right_adapted(Pvvvo, T2, T1, no, nv, 4.0, b);
  tc_t1_slices_adapted(Pvooo, T2, T1, no, nv, -2, -4.0, b);
}

// Open-shell counterpart of amp_ccd4s_singles, with separate residuals and singles for alpha and
// beta. Tba is an output as well as a work array, since it is rebuilt from Tab. Yab is the only
// mixed block of Y, so contributions from both spins' singles are gathered in it.
void amp_ccd4s_singles_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Rvoooaa,
                          const char* Rvooobb, const char* Rvoooba, const char* Rvoooab, const char* Rvvvoaa,
                          const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* T1a,
                          const char* T1b, const char* Taa, const char* Tbb, const char* Tab, const char* Tba,
                          const char* Yaa, const char* Ybb, const char* Yab, const char* G1a, const char* G1b,
                          double* energy, int oa, int ob, int va, int vb) {
  tc_create_array(G1a, va, oa, 0, 0, 1);                                            // 1
  tc_create_array(G1b, vb, ob, 0, 0, 1);                                            // 2
  // Fills Tba as the index-swapped copy of Tab. It must come before the contractions that read
  // Tba, otherwise they would use old amplitudes.
  Xbaji_os(Tba, Tab, oa, ob, va, vb, 0.0, 1.0);                                     // 3
  // This call and the next carry weight 0.0 and so initialise G1a and G1b. The six that follow add
  // with 1.0; moved ahead of these two, their contributions would be lost.
  XbijkYbajk_os(Rvoooaa, Taa, G1a, oa, oa, va, va, -0.5, 0.0);                      // 4
  XbijkYbajk_os(Rvooobb, Tbb, G1b, ob, ob, vb, vb, -0.5, 0.0);                      // 5
  // In the vooo terms Tab feeds the beta residual and Tba the alpha one. The vvvo terms below do
  // the reverse.
  XbijkYbajk_os(Rvoooab, Tab, G1b, oa, ob, va, vb, -1.0, 1.0);                      // 6
  XbijkYbajk_os(Rvoooba, Tba, G1a, ob, oa, vb, va, -1.0, 1.0);                      // 7
  XbcajYbcij_os(Rvvvoaa, Taa, G1a, oa, oa, va, va, 0.5, 1.0);                       // 8
  XbcajYbcij_os(Rvvvobb, Tbb, G1b, ob, ob, vb, vb, 0.5, 1.0);                       // 9
  XbcajYbcij_os(Rvvvoab, Tab, G1a, oa, ob, va, vb, 1.0, 1.0);                       // 10
  XbcajYbcij_os(Rvvvoba, Tba, G1b, ob, oa, vb, va, 1.0, 1.0);                       // 11
  tc_update_singles(T1a, G1a, eoa, eva, oa, va, -1, 0.0, -1.0);                     // 12
  tc_update_singles(T1b, G1b, eob, evb, ob, vb, -1, 0.0, -1.0);                     // 13
  double ea = 0.0, eb = 0.0;
  tc_dots_master(T1a, G1a, &ea, 0, 0, 1, va, oa);                                   // 14
  tc_dots_master(T1b, G1b, &eb, 0, 0, 1, vb, ob);                                   // 15
  // Averages the two spin products. When both spins give the same value, say -0.004, the result is
  // -0.004 again, and not twice that.
  if (msg_master) *energy = 0.5 * ea + 0.5 * eb;                                    // 16
  tc_lincomb_general(Yaa, Yaa, nullptr, 0, 0, 0, oa, oa, va, va, 0.0);              // 17
  tc_lincomb_general(Ybb, Ybb, nullptr, 0, 0, 0, ob, ob, vb, vb, 0.0);              // 18
  tc_lincomb_general(Yab, Yab, nullptr, 0, 0, 0, oa, ob, va, vb, 0.0);              // 19
  // Same-spin blocks take one term of weight 4.0. The mixed block takes two of weight 2.0, one
  // with T1a and one with T1b; the vooo terms follow the same pattern with negative sign.
  tc_vvvo_t1_to_vvoo_os(Yaa, Rvvvoaa, T1a, oa, oa, va, va, 4.0);                    // 20
  tc_vvvo_t1_to_vvoo_os(Ybb, Rvvvobb, T1b, ob, ob, vb, vb, 4.0);                    // 21
  tc_vvvo_t1_to_vvoo_os(Yab, Rvvvoab, T1a, oa, ob, va, vb, 2.0);                    // 22
  tc_vvvo_t1_to_vvoo_os_mixed(Yab, Rvvvoba, T1b, oa, ob, va, vb, 2.0);              // 23
  tc_vooo_t1_to_vvoo_os(Yaa, Rvoooaa, T1a, oa, oa, va, va, -4.0);                   // 24
  tc_vooo_t1_to_vvoo_os(Ybb, Rvooobb, T1b, ob, ob, vb, vb, -4.0);                   // 25
  tc_vooo_t1_to_vvoo_os(Yab, Rvoooab, T1b, oa, ob, va, vb, -2.0);                   // 26
  tc_t1_left_accumulate_os(Yab, Rvoooba, T1a, oa, ob, va, vb, -2.0);                // 27
  // Only the same-spin blocks get this step. Swapping the two electrons of Yab would lead to the
  // ba ordering, which is not stored.
  Xbaji_ss(Yaa, oa, va);                                                            // 28
  Xbaji_ss(Ybb, ob, vb);                                                            // 29
  tc_free_array(G1b);                                                               // 30
  tc_free_array(G1a);
}

void amp_ccd4s_singles_terms_os(const char* Doa, const char* Dob, const char* Dva, const char* Dvb,
                                const char* Pvoooaa, const char* Pvooobb, const char* Pvoooba, const char* Pvoooab,
                                const char* Pvvvoaa, const char* Pvvvobb, const char* Pvvvoba, const char* Pvvvoab,
                                const char* T1a, const char* T1b, const char* Taa, const char* Tbb, const char* Tab,
                                const char* Tba, int oa, int ob, int va, int vb, int full, int accumulate) {
  const double b = accumulate != 0 ? 1.0 : 0.0;
  if (full != 0) {
    // Each spin has its own block here, so the weights are -1.0 and 1.0, half of the -2.0 and 2.0
    // used for the closed shell.
    tc_vo_vo_to_oo(Doa, T1a, T1a, oa, va, -1.0, b);
    tc_vo_vo_to_oo(Dob, T1b, T1b, ob, vb, -1.0, b);
    tc_vo_vo_to_vv(Dva, T1a, T1a, oa, va, 1.0, b);
    tc_vo_vo_to_vv(Dvb, T1b, T1b, ob, vb, 1.0, b);
  } else {
    tc_singles_density_diagonal(T1a, T1a, Doa, Dva, oa, va, 1.0, b);
    tc_singles_density_diagonal(T1b, T1b, Dob, Dvb, ob, vb, 1.0, b);
  }
  // Tba is rebuilt here too, so these terms depend on Tab alone and not on what an earlier call
  // left in Tba.
  Xbaji_os(Tba, Tab, oa, ob, va, vb, 0.0, 1.0);
  // Same-spin blocks enter with magnitude 1.0 and mixed ones with 2.0, negative for vooo and
  // positive for vvvo. b applies to each block separately because each is written just once.
  tc_t1_slices_os(Pvoooaa, Taa, T1a, oa, oa, va, va, -1.0, b);
  tc_t1_slices_os(Pvooobb, Tbb, T1b, ob, ob, vb, vb, -1.0, b);
  tc_t1_slices_os(Pvoooab, Tab, T1b, oa, ob, va, vb, -2.0, b);
  tc_t1_slices_os(Pvoooba, Tba, T1a, ob, oa, vb, va, -2.0, b);
  tc_t1_right_os(Pvvvoaa, Taa, T1a, oa, oa, va, va, 1.0, b);
  tc_t1_right_os(Pvvvobb, Tbb, T1b, ob, ob, vb, vb, 1.0, b);
  tc_t1_right_os(Pvvvoab, Tab, T1a, oa, ob, va, vb, 2.0, b);
  tc_t1_right_os(Pvvvoba, Tba, T1b, ob, oa, vb, va, 2.0, b);
}
