// Open-shell left-hand (lambda) equations of CCSD: the residual assembler
// over the singles a, b and the doubles aa, bb, ab, linear in Z for the
// fixed converged amplitudes T, and its solver on the open-shell iteration.
#include <cstdio>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

constexpr const char* kFamilies[] = {"vvoo   terms", "voooo  terms", "vvooo  terms", "vvvoo  terms",
                                     "vvoooo terms", "vvvooo terms", "vvvvoo terms"};

}  // namespace

void amp_resid_ccsd_lambda_os(
    const char* eoa, const char* eob, const char* eva, const char* evb, const char* Fvoa, const char* Fvob,
    const char* Rooooaa, const char* Roooobb, const char* Rooooab, const char* Rvoooaa, const char* Rvooobb,
    const char* Rvoooba, const char* Rvoooab, const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab,
    const char* Rvvooba, const char* Rvovoaa, const char* Rvovobb, const char* Rvovoba, const char* Rvovoab,
    const char* Rvvvoaa, const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* Rvvvvaa,
    const char* Rvvvvbb, const char* Rvvvvab, const char* Tvoa, const char* Tvob, const char* Tvvooaa,
    const char* Tvvoobb, const char* Tvvooab, const char* Tvvooba, const char* Zvoa, const char* Zvob,
    const char* Zvvooaa, const char* Zvvoobb, const char* Zvvooab, const char* Zvvooba, const char* Gvoa,
    const char* Gvob, const char* Gvvooaa, const char* Gvvoobb, const char* Gvvooab, const char* Avvooaa,
    const char* Avvoobb, const char* Avvooab, const char* Avvooba, const char* Uvvooaa, const char* Uvvoobb,
    const char* Uvvooab, const char* Qooooaa, const char* Qoooobb, const char* Qooooab, const char* Qvoooaa,
    const char* Qvooobb, const char* Qvoooba, const char* Qvoooab, const char* Qvovoaaaa, const char* Qvovobbbb,
    const char* Qvovoaabb, const char* Qvovobbaa, const char* Qvovoabab, const char* Qvovobaba, const char* Qooa,
    const char* Qoob, const char* Qvva, const char* Qvvb, const char* Qvoa, const char* Qvob, int Oa, int Ob,
    int Va, int Vb, int vvvv) {
  const double one = 1.0;
  double d1 = 0.0, d2 = 0.0, d3 = 0.0, d4 = 0.0, d5 = 0.0, ta = 0.0, tb = 0.0;
  double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0, c4 = 0.0, c5 = 0.0, c6 = 0.0, c7 = 0.0, c8 = 0.0;
  // Overlap of Z with the CCSD amplitudes (dots onto the master).
  tc_dots_master(Zvoa, Tvoa, &d1, 0, 0, 1, Va, Oa);                                                    // 1
  tc_dots_master(Zvob, Tvob, &d2, 0, 0, 1, Vb, Ob);                                                    // 2
  tc_dots_general(Zvvooaa, Tvvooaa, &d3, 0, 0, 1, Oa, Oa, Va, Va);                                     // 3
  tc_dots_general(Zvvoobb, Tvvoobb, &d4, 0, 0, 1, Ob, Ob, Vb, Vb);                                     // 4
  tc_dots_general(Zvvooab, Tvvooab, &d5, 0, 0, 1, Oa, Ob, Va, Vb);                                     // 5
  c0 = -(0.5 * d1 + 0.5 * d2 + 0.25 * d3 + 0.25 * d4 + d5);
  // Term c0 (Fock and vvoo integrals): master c0 = -(1/2 d1 + 1/2 d2 + 1/4 d3 + 1/4 d4 + d5).
  tc_lincomb_master(Gvoa, Fvoa, &c0, 0, 0, 1, Va, Oa, 1.0);                                            // 6
  tc_lincomb_master(Gvob, Fvob, &c0, 0, 0, 1, Vb, Ob, 1.0);                                            // 7
  tc_lincomb_general(Gvvooaa, Rvvooaa, &c0, 0, 0, 1, Oa, Oa, Va, Va, 1.0);                             // 8
  tc_lincomb_general(Gvvoobb, Rvvoobb, &c0, 0, 0, 1, Ob, Ob, Vb, Vb, 1.0);                             // 9
  tc_lincomb_general(Gvvooab, Rvvooab, &c0, 0, 0, 1, Oa, Ob, Va, Vb, 1.0);                             // 10
  // ba blocks rewritten as transposes of the ab blocks.
  Xbaji_os(Tvvooba, Tvvooab, Oa, Ob, Va, Vb, 0.0, 1.0);                                                // 11
  Xbaji_os(Zvvooba, Zvvooab, Oa, Ob, Va, Vb, 0.0, 1.0);                                                // 12
  Xbaji_os(Rvvooba, Rvvooab, Oa, Ob, Va, Vb, 0.0, 1.0);                                                // 13
  // Singles: orbital-energy term G1 += (e_v - e_o) Z1.
  tc_update_singles(Gvoa, Zvoa, eoa, eva, Oa, Va, 1, 1.0, 1.0);                                        // 14
  tc_update_singles(Gvob, Zvob, eob, evb, Ob, Vb, 1, 1.0, 1.0);                                        // 15
  // Singles from Z1 with the vovo and vvoo integrals.
  tc_vvoo_vo_to_vo_os(Rvovoaa, Zvoa, Gvoa, Oa, Oa, Va, Va, -1, -1.0, 1.0);                             // 16
  tc_vvoo_vo_to_vo_os(Rvovobb, Zvob, Gvob, Ob, Ob, Vb, Vb, -1, -1.0, 1.0);                             // 17
  tc_vvoo_vo_to_vo_os(Rvvooab, Zvob, Gvoa, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 18
  tc_vvoo_vo_to_vo_os_mixed(Rvvooab, Zvoa, Gvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                         // 19
  // Singles from Z2 with the Fock block.
  tc_vvoo_vo_to_vo_os(Zvvooaa, Fvoa, Gvoa, Oa, Oa, Va, Va, 1, 1.0, 1.0);                               // 20
  tc_vvoo_vo_to_vo_os(Zvvoobb, Fvob, Gvob, Ob, Ob, Vb, Vb, 1, 1.0, 1.0);                               // 21
  tc_vvoo_vo_to_vo_os(Zvvooab, Fvob, Gvoa, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 22
  tc_vvoo_vo_to_vo_os_mixed(Zvvooab, Fvoa, Gvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                         // 23
  // Singles from Z2 with the vooo integrals.
  XbijkYbajk_os(Rvoooaa, Zvvooaa, Gvoa, Oa, Oa, Va, Va, -0.5, 1.0);                                    // 24
  XbijkYbajk_os(Rvooobb, Zvvoobb, Gvob, Ob, Ob, Vb, Vb, -0.5, 1.0);                                    // 25
  XbijkYbajk_os(Rvoooab, Zvvooab, Gvob, Oa, Ob, Va, Vb, -1.0, 1.0);                                    // 26
  XbijkYbajk_os(Rvoooba, Zvvooba, Gvoa, Ob, Oa, Vb, Va, -1.0, 1.0);                                    // 27
  // Singles from Z2 with the vvvo integrals.
  XbcajYbcij_os(Rvvvoaa, Zvvooaa, Gvoa, Oa, Oa, Va, Va, 0.5, 1.0);                                     // 28
  XbcajYbcij_os(Rvvvobb, Zvvoobb, Gvob, Ob, Ob, Vb, Vb, 0.5, 1.0);                                     // 29
  XbcajYbcij_os(Rvvvoab, Zvvooab, Gvoa, Oa, Ob, Va, Vb, 1.0, 1.0);                                     // 30
  XbcajYbcij_os(Rvvvoba, Zvvooba, Gvob, Ob, Oa, Vb, Va, 1.0, 1.0);                                     // 31
  // Doubles from Z1 with the Fock block.
  tc_t1_t1_to_vvoo_os(Gvvooaa, Zvoa, Fvoa, Oa, Oa, Va, Va, 1, 4.0, 1.0);                               // 32
  tc_t1_t1_to_vvoo_os(Gvvoobb, Zvob, Fvob, Ob, Ob, Vb, Vb, 1, 4.0, 1.0);                               // 33
  tc_t1_t1_to_vvoo_os(Gvvooab, Zvoa, Fvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 34
  tc_t1_t1_to_vvoo_os(Gvvooab, Fvoa, Zvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 35
  // Doubles from Z1 with the vvvo integrals.
  tc_vvvo_t1_to_vvoo_os(Gvvooaa, Rvvvoaa, Zvoa, Oa, Oa, Va, Va, 2.0);                                  // 36
  tc_vvvo_t1_to_vvoo_os(Gvvoobb, Rvvvobb, Zvob, Ob, Ob, Vb, Vb, 2.0);                                  // 37
  tc_vvvo_t1_to_vvoo_os(Gvvooab, Rvvvoab, Zvoa, Oa, Ob, Va, Vb, 1.0);                                  // 38
  tc_vvvo_t1_to_vvoo_os_mixed(Gvvooab, Rvvvoba, Zvob, Oa, Ob, Va, Vb, 1.0);                            // 39
  // Doubles from Z1 with the vooo integrals.
  tc_vooo_t1_to_vvoo_os(Gvvooaa, Rvoooaa, Zvoa, Oa, Oa, Va, Va, -2.0);                                 // 40
  tc_vooo_t1_to_vvoo_os(Gvvoobb, Rvooobb, Zvob, Ob, Ob, Vb, Vb, -2.0);                                 // 41
  tc_vooo_t1_to_vvoo_os(Gvvooab, Rvoooab, Zvob, Oa, Ob, Va, Vb, -1.0);                                 // 42
  tc_t1_left_accumulate_os(Gvvooab, Rvoooba, Zvoa, Oa, Ob, Va, Vb, -1.0);                              // 43
  // Doubles: orbital-energy term G2 += D Z2.
  tc_update_doubles_os(Gvvooaa, Zvvooaa, eoa, eoa, eva, eva, Oa, Oa, Va, Va, 1, 1.0, 1.0);             // 44
  tc_update_doubles_os(Gvvoobb, Zvvoobb, eob, eob, evb, evb, Ob, Ob, Vb, Vb, 1, 1.0, 1.0);             // 45
  tc_update_doubles_os(Gvvooab, Zvvooab, eoa, eob, eva, evb, Oa, Ob, Va, Vb, 1, 1.0, 1.0);             // 46
  // Doubles: hole-hole ladder with the oooo integrals.
  XijklYabkl_os(Gvvooaa, Rooooaa, Zvvooaa, Oa, Oa, Va, Va, 0.5);                                       // 47
  XijklYabkl_os(Gvvoobb, Roooobb, Zvvoobb, Ob, Ob, Vb, Vb, 0.5);                                       // 48
  XijklYabkl_os(Gvvooab, Rooooab, Zvvooab, Oa, Ob, Va, Vb, 1.0);                                       // 49
  // Doubles: ring terms with the vovo and vvoo integrals.
  XacikYcbkj_os(Gvvooaa, Rvovoaa, Zvvooaa, Oa, Oa, Oa, Va, Va, Va, -1, 1, 1, -4.0, 1.0);               // 50
  XacikYcbkj_os(Gvvoobb, Rvovobb, Zvvoobb, Ob, Ob, Ob, Vb, Vb, Vb, -1, 1, 1, -4.0, 1.0);               // 51
  XacikYbcjk(Gvvooaa, Rvvooab, Zvvooab, Oa, Oa, Ob, Va, Va, Vb, 1, -1, 1, 4.0, 1.0);                   // 52
  XacikYcbkj_os_b(Gvvoobb, Rvvooab, Zvvooab, Ob, Ob, Oa, Vb, Vb, Va, 1, 1, 1, 4.0, 1.0);               // 53
  XacikYcbkj_os(Gvvooab, Rvvooab, Zvvoobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);                 // 54
  XacikYbcjk(Gvvooab, Zvvooab, Rvovobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, -1.0, 1.0);                   // 55
  XacikYcbkj_os(Gvvooab, Zvvooaa, Rvvooab, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 1.0);                 // 56
  XacikYcbkj_os(Gvvooab, Rvovoaa, Zvvooab, Oa, Ob, Oa, Va, Vb, Va, -1, 1, 1, -1.0, 1.0);               // 57
  XacikYbcjk(Gvvooab, Zvvooab, Rvovoab, Oa, Ob, Ob, Vb, Va, Va, -1, 1, -1, -1.0, 1.0);                 // 58
  XacikYcbkj_os(Gvvooab, Rvovoba, Zvvooab, Oa, Ob, Oa, Vb, Va, Vb, -1, -1, -1, -1.0, 1.0);             // 59
  // Doubles: particle-particle ladder with the vvvv integrals (only with the vvvv flag).
  if (vvvv != 0) XabcdYcdij_os(Gvvooaa, Rvvvvaa, Zvvooaa, Oa, Oa, Va, Va, 1, 0.5);  // 60
  if (vvvv != 0) XabcdYcdij_os(Gvvoobb, Rvvvvbb, Zvvoobb, Ob, Ob, Vb, Vb, 1, 0.5);  // 61
  if (vvvv != 0) XabcdYcdij_os(Gvvooab, Rvvvvab, Zvvooab, Oa, Ob, Va, Vb, 0, 1.0);  // 62
  // A = T2 - 2/3 (T1 T1).
  tc_lincomb_general(Avvooaa, Tvvooaa, &one, 0, 0, 1, Oa, Oa, Va, Va, 0.0);                            // 63
  tc_lincomb_general(Avvoobb, Tvvoobb, &one, 0, 0, 1, Ob, Ob, Vb, Vb, 0.0);                            // 64
  tc_lincomb_general(Avvooab, Tvvooab, &one, 0, 0, 1, Oa, Ob, Va, Vb, 0.0);                            // 65
  tc_lincomb_general(Avvooba, Tvvooba, &one, 0, 0, 1, Ob, Oa, Vb, Va, 0.0);                            // 66
  tc_t1_t1_to_vvoo_os(Avvooaa, Tvoa, Tvoa, Oa, Oa, Va, Va, 0, -2.0 / 3.0, 1.0);                        // 67
  tc_t1_t1_to_vvoo_os(Avvoobb, Tvob, Tvob, Ob, Ob, Vb, Vb, 0, -2.0 / 3.0, 1.0);                        // 68
  tc_t1_t1_to_vvoo_os(Avvooab, Tvoa, Tvob, Oa, Ob, Va, Vb, 1, -2.0 / 3.0, 1.0);                        // 69
  tc_t1_t1_to_vvoo_os(Avvooba, Tvob, Tvoa, Ob, Oa, Vb, Va, 1, -2.0 / 3.0, 1.0);                        // 70
  // Qvo = A Z1.
  tc_vvoo_vo_to_vo_os(Avvooaa, Zvoa, Qvoa, Oa, Oa, Va, Va, 1, 1.0, 0.0);                               // 71
  tc_vvoo_vo_to_vo_os(Avvoobb, Zvob, Qvob, Ob, Ob, Vb, Vb, 1, 1.0, 0.0);                               // 72
  tc_vvoo_vo_to_vo_os(Avvooab, Zvob, Qvoa, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 73
  tc_vvoo_vo_to_vo_os_mixed(Avvooab, Zvoa, Qvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                         // 74
  // Qoo and Qvv from the vvoo integrals and A.
  XabikYabjk_os(Rvvooaa, Avvooaa, Qooa, Oa, Oa, Va, Va, 1.0, 0.0);                                     // 75
  XabikYabjk_os(Rvvooab, Avvooab, Qooa, Oa, Ob, Va, Vb, 2.0, 1.0);                                     // 76
  XabikYabjk_os(Rvvoobb, Avvoobb, Qoob, Ob, Ob, Vb, Vb, 1.0, 0.0);                                     // 77
  XabkiYabkj(Rvvooab, Avvooab, Qoob, Oa, Ob, Va, Vb, 2.0, 1.0);                                        // 78
  XacijYbcij_os(Rvvooaa, Avvooaa, Qvva, Oa, Oa, Va, Va, 1, 1.0, 0.0);                                  // 79
  XacijYbcij_os(Rvvooab, Avvooab, Qvva, Oa, Ob, Va, Vb, 1, 2.0, 1.0);                                  // 80
  XacijYbcij_os(Rvvoobb, Avvoobb, Qvvb, Ob, Ob, Vb, Vb, 1, 1.0, 0.0);                                  // 81
  XacijYbcij_os(Rvvooab, Avvooab, Qvvb, Oa, Ob, Vb, Va, -1, 2.0, 1.0);                                 // 82
  // Traces; master c1 = (1/4)(ta + tb).
  tc_trace_bcast(Qooa, &ta, Oa);                                                                       // 83
  tc_trace_bcast(Qoob, &tb, Ob);                                                                       // 84
  c1 = 0.25 * (ta + tb);
  // Singles from c1, Qvv, Qoo and Qvo.
  tc_lincomb_master(Gvoa, Zvoa, &c1, 0, 0, 1, Va, Oa, 1.0);                                            // 85
  tc_lincomb_master(Gvob, Zvob, &c1, 0, 0, 1, Vb, Ob, 1.0);                                            // 86
  tc_vv_vo_to_vo(Gvoa, Qvva, Zvoa, Oa, Va, -1, -0.5);                                                  // 87
  tc_vv_vo_to_vo(Gvob, Qvvb, Zvob, Ob, Vb, -1, -0.5);                                                  // 88
  tc_vo_oo_to_vo(Gvoa, Qooa, Zvoa, Oa, Va, -1, -0.5, 1.0);                                             // 89
  tc_vo_oo_to_vo(Gvob, Qoob, Zvob, Ob, Vb, -1, -0.5, 1.0);                                             // 90
  tc_vvoo_vo_to_vo_os(Rvvooaa, Qvoa, Gvoa, Oa, Oa, Va, Va, 1, 1.0, 1.0);                               // 91
  tc_vvoo_vo_to_vo_os(Rvvooab, Qvob, Gvoa, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 92
  tc_vvoo_vo_to_vo_os(Rvvoobb, Qvob, Gvob, Ob, Ob, Vb, Vb, 1, 1.0, 1.0);                               // 93
  tc_vvoo_vo_to_vo_os_mixed(Rvvooab, Qvoa, Gvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                         // 94
  // Qvo = vvoo integrals T1; Qvv, Qoo = T1 Z1.
  tc_vvoo_vo_to_vo_os(Rvvooaa, Tvoa, Qvoa, Oa, Oa, Va, Va, 1, 1.0, 0.0);                               // 95
  tc_vvoo_vo_to_vo_os(Rvvoobb, Tvob, Qvob, Ob, Ob, Vb, Vb, 1, 1.0, 0.0);                               // 96
  tc_vvoo_vo_to_vo_os(Rvvooab, Tvob, Qvoa, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 97
  tc_vvoo_vo_to_vo_os_mixed(Rvvooab, Tvoa, Qvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                         // 98
  tc_vo_vo_to_vv(Qvva, Tvoa, Zvoa, Oa, Va, 1.0, 0.0);                                                  // 99
  tc_vo_vo_to_vv(Qvvb, Tvob, Zvob, Ob, Vb, 1.0, 0.0);                                                  // 100
  tc_vo_vo_to_oo(Qooa, Tvoa, Zvoa, Oa, Va, 1.0, 0.0);                                                  // 101
  tc_vo_vo_to_oo(Qoob, Tvob, Zvob, Ob, Vb, 1.0, 0.0);                                                  // 102
  // Traces; master c2 = ta + tb; U starts as c2 times the vvoo integrals.
  tc_trace_bcast(Qooa, &ta, Oa);                                                                       // 103
  tc_trace_bcast(Qoob, &tb, Ob);                                                                       // 104
  c2 = ta + tb;
  tc_lincomb_general(Uvvooaa, Rvvooaa, &c2, 0, 0, 1, Oa, Oa, Va, Va, 0.0);                             // 105
  tc_lincomb_general(Uvvoobb, Rvvoobb, &c2, 0, 0, 1, Ob, Ob, Vb, Vb, 0.0);                             // 106
  tc_lincomb_general(Uvvooab, Rvvooab, &c2, 0, 0, 1, Oa, Ob, Va, Vb, 0.0);                             // 107
  // U from Z1 x Qvo and the Fock-like blocks Qvv, Qoo.
  tc_t1_t1_to_vvoo_os(Uvvooaa, Zvoa, Qvoa, Oa, Oa, Va, Va, 1, 4.0, 1.0);                               // 108
  tc_t1_t1_to_vvoo_os(Uvvoobb, Zvob, Qvob, Ob, Ob, Vb, Vb, 1, 4.0, 1.0);                               // 109
  tc_t1_t1_to_vvoo_os(Uvvooab, Zvoa, Qvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 110
  tc_t1_t1_to_vvoo_os(Uvvooab, Qvoa, Zvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 111
  tc_fock_vv_doubles_os(Uvvooaa, Rvvooaa, Qvva, Oa, Oa, Va, Va, 1, -2.0);                              // 112
  tc_fock_vv_doubles_os(Uvvoobb, Rvvoobb, Qvvb, Ob, Ob, Vb, Vb, 1, -2.0);                              // 113
  tc_fock_vv_doubles_os(Uvvooab, Rvvooab, Qvva, Oa, Ob, Va, Vb, 1, -1.0);                              // 114
  tc_fock_vv_doubles_os_right(Uvvooab, Rvvooab, Qvvb, Oa, Ob, Va, Vb, 1, -1.0);                        // 115
  tc_fock_oo_doubles_os(Uvvooaa, Rvvooaa, Qooa, Oa, Oa, Va, Va, -2.0);                                 // 116
  tc_fock_oo_doubles_os(Uvvoobb, Rvvoobb, Qoob, Ob, Ob, Vb, Vb, -2.0);                                 // 117
  tc_fock_oo_doubles_os(Uvvooab, Rvvooab, Qooa, Oa, Ob, Va, Vb, -1.0);                                 // 118
  tc_fock_oo_doubles_os_dist(Uvvooab, Rvvooab, Qoob, Oa, Ob, Va, Vb, -1.0);                            // 119
  // Qoooo = Z2 A; Qvovo = Z2 A (ring contractions).
  XabklYabij_os(Qooooaa, Zvvooaa, Avvooaa, Oa, Oa, Va, Va, 1.0, 0.0);                                  // 120
  XabklYabij_os(Qoooobb, Zvvoobb, Avvoobb, Ob, Ob, Vb, Vb, 1.0, 0.0);                                  // 121
  XabklYabij_os(Qooooab, Zvvooab, Avvooab, Oa, Ob, Va, Vb, 2.0, 0.0);                                  // 122
  XacikYcbkj_os(Qvovoaaaa, Zvvooaa, Avvooaa, Oa, Oa, Oa, Va, Va, Va, 1, 1, 1, 1.0, 0.0);               // 123
  XacikYcbkj_os(Qvovoaaaa, Zvvooab, Avvooba, Oa, Oa, Ob, Va, Va, Vb, 1, 1, 1, 1.0, 1.0);               // 124
  XacikYcbkj_os(Qvovobbbb, Zvvoobb, Avvoobb, Ob, Ob, Ob, Vb, Vb, Vb, 1, 1, 1, 1.0, 0.0);               // 125
  XacikYcbkj_os_b(Qvovobbbb, Zvvooab, Avvooab, Ob, Ob, Oa, Vb, Vb, Va, 1, 1, 1, 1.0, 1.0);             // 126
  XacikYcbkj_os(Qvovoaabb, Zvvooaa, Avvooab, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 0.0);               // 127
  XacikYcbkj_os(Qvovoaabb, Zvvooab, Avvoobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);               // 128
  XacikYcbkj_os(Qvovobbaa, Zvvoobb, Avvooba, Ob, Oa, Ob, Vb, Va, Vb, 1, 1, 1, 1.0, 0.0);               // 129
  XacikYcbkj_os_b(Qvovobbaa, Zvvooab, Avvooaa, Ob, Oa, Oa, Vb, Va, Va, 1, 1, 1, 1.0, 1.0);             // 130
  XacikYcbkj_os_b(Qvovoabab, Zvvooab, Avvooab, Ob, Ob, Oa, Va, Va, Vb, -1, -1, 1, 1.0, 0.0);           // 131
  XacikYcbkj_os(Qvovobaba, Zvvooab, Avvooba, Oa, Oa, Ob, Vb, Vb, Va, -1, -1, 1, 1.0, 0.0);             // 132
  // Qoo and Qvv from the slices of Qvovo.
  tc_slice_traces(Qvovoaaaa, Qooa, Oa, Va, 1, 1.0, 0.0);                                               // 133
  tc_diag_pair_sum(Qvovoaaaa, Qvva, Oa, Va, 1, 1.0, 0.0);                                              // 134
  tc_slice_traces(Qvovobbbb, Qoob, Ob, Vb, 1, 1.0, 0.0);                                               // 135
  tc_diag_pair_sum(Qvovobbbb, Qvvb, Ob, Vb, 1, 1.0, 0.0);                                              // 136
  tc_slice_traces(Qvovoabab, Qoob, Ob, Va, 1, 1.0, 1.0);                                               // 137
  tc_diag_pair_sum(Qvovoabab, Qvva, Ob, Va, 1, 1.0, 1.0);                                              // 138
  tc_slice_traces(Qvovobaba, Qooa, Oa, Vb, 1, 1.0, 1.0);                                               // 139
  tc_diag_pair_sum(Qvovobaba, Qvvb, Oa, Vb, 1, 1.0, 1.0);                                              // 140
  // Traces; master c3 = (1/4)(ta + tb).
  tc_trace_bcast(Qooa, &ta, Oa);                                                                       // 141
  tc_trace_bcast(Qoob, &tb, Ob);                                                                       // 142
  c3 = 0.25 * (ta + tb);
  // Singles from c3, Qvv, Qoo acting on the Fock block, and from Qvovo.
  tc_lincomb_master(Gvoa, Fvoa, &c3, 0, 0, 1, Va, Oa, 1.0);                                            // 143
  tc_lincomb_master(Gvob, Fvob, &c3, 0, 0, 1, Vb, Ob, 1.0);                                            // 144
  tc_vv_vo_to_vo(Gvoa, Qvva, Fvoa, Oa, Va, -1, -0.5);                                                  // 145
  tc_vv_vo_to_vo(Gvob, Qvvb, Fvob, Ob, Vb, -1, -0.5);                                                  // 146
  tc_vo_oo_to_vo(Gvoa, Qooa, Fvoa, Oa, Va, -1, -0.5, 1.0);                                             // 147
  tc_vo_oo_to_vo(Gvob, Qoob, Fvob, Ob, Vb, -1, -0.5, 1.0);                                             // 148
  tc_vvoo_vo_to_vo_os(Qvovoaaaa, Fvoa, Gvoa, Oa, Oa, Va, Va, 1, 1.0, 1.0);                             // 149
  tc_vvoo_vo_to_vo_os(Qvovobbbb, Fvob, Gvob, Ob, Ob, Vb, Vb, 1, 1.0, 1.0);                             // 150
  tc_vvoo_vo_to_vo_os(Qvovoaabb, Fvob, Gvoa, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                             // 151
  tc_vvoo_vo_to_vo_os(Qvovobbaa, Fvoa, Gvob, Ob, Oa, Vb, Va, 1, 1.0, 1.0);                             // 152
  // Singles from the vvvo and vooo integrals with Qvv, Qoo, Qoooo and Qvovo.
  tc_vvoo_t1_to_2idx_adapted_os(Rvvvoaa, Qvva, Gvoa, Oa, Va, Va, 0.5);                                 // 153
  tc_vvoo_t1_to_2idx_adapted_os(Rvvvobb, Qvvb, Gvob, Ob, Vb, Vb, 0.5);                                 // 154
  tc_vvoo_t1_to_2idx_adapted_os(Rvvvoba, Qvvb, Gvoa, Oa, Vb, Va, 0.5);                                 // 155
  tc_vvoo_t1_to_2idx_adapted_os(Rvvvoab, Qvva, Gvob, Ob, Va, Vb, 0.5);                                 // 156
  tc_vvoo_t1_to_2idx_os(Rvoooaa, Qooa, Gvoa, Oa, Oa, Va, -0.5);                                        // 157
  tc_vvoo_t1_to_2idx_os(Rvooobb, Qoob, Gvob, Ob, Ob, Vb, -0.5);                                        // 158
  tc_vvoo_t1_to_2idx_os(Rvoooab, Qoob, Gvoa, Oa, Ob, Va, -0.5);                                        // 159
  tc_vvoo_t1_to_2idx_os(Rvoooba, Qooa, Gvob, Ob, Oa, Vb, -0.5);                                        // 160
  XajklYijkl_os(Rvoooaa, Qooooaa, Gvoa, Oa, Oa, Va, 0.25);                                             // 161
  XajklYijkl_os(Rvooobb, Qoooobb, Gvob, Ob, Ob, Vb, 0.25);                                             // 162
  XajklYijkl_os(Rvoooab, Qooooab, Gvoa, Oa, Ob, Va, 0.5);                                              // 163
  XajklYijkl_os_b(Rvoooba, Qooooab, Gvob, Ob, Oa, Vb, 0.5);                                            // 164
  XabcjYcbij_os(Rvvvoaa, Qvovoaaaa, Gvoa, Oa, Oa, Va, Va, Va, 1, 1.0);                                 // 165
  XabcjYcbij_os(Rvvvobb, Qvovobbbb, Gvob, Ob, Ob, Vb, Vb, Vb, 1, 1.0);                                 // 166
  XabcjYcbij_os(Rvvvoab, Qvovoaabb, Gvoa, Oa, Ob, Va, Vb, Va, 1, 1.0);                                 // 167
  XabcjYcbij_os(Rvvvoba, Qvovobbaa, Gvob, Ob, Oa, Vb, Va, Vb, 1, 1.0);                                 // 168
  XabcjYcbij_os(Rvvvoba, Qvovobaba, Gvoa, Oa, Oa, Va, Vb, Vb, -1, -1.0);                               // 169
  XabcjYcbij_os(Rvvvoab, Qvovoabab, Gvob, Ob, Ob, Vb, Va, Va, -1, -1.0);                               // 170
  XbjikYabjk_os(Rvoooaa, Qvovoaaaa, Gvoa, Oa, Oa, Va, 1.0);                                            // 171
  XbjikYabjk_os(Rvooobb, Qvovobbbb, Gvob, Ob, Ob, Vb, 1.0);                                            // 172
  XbjikYabjk_os(Rvoooab, Qvovoabab, Gvoa, Oa, Ob, Va, 1.0);                                            // 173
  XbjikYabjk_os(Rvoooba, Qvovobaba, Gvob, Ob, Oa, Vb, 1.0);                                            // 174
  XbjkiYabjk_os(Rvoooba, Qvovoaabb, Gvoa, Oa, Ob, Va, Vb, -1.0);                                       // 175
  XbjkiYabjk_os(Rvoooab, Qvovobbaa, Gvob, Ob, Oa, Vb, Va, -1.0);                                       // 176
  // Qvooo = vvvo integrals A; Qvo = slice sums of Qvooo.
  XbcakYbcij(Qvoooaa, Rvvvoaa, Avvooaa, Oa, Oa, Va, Va, 1.0);                                          // 177
  XbcakYbcij(Qvooobb, Rvvvobb, Avvoobb, Ob, Ob, Vb, Vb, 1.0);                                          // 178
  XbcakYbcij(Qvoooab, Rvvvoab, Avvooab, Oa, Ob, Va, Vb, 2.0);                                          // 179
  XbcakYbcij(Qvoooba, Rvvvoba, Avvooba, Ob, Oa, Vb, Va, 2.0);                                          // 180
  tc_pair_slice_sum_os(Qvoooaa, Qvoa, Oa, Oa, Va, 1.0, 0.0);                                           // 181
  tc_pair_slice_sum_os(Qvoooab, Qvoa, Oa, Ob, Va, 1.0, 1.0);                                           // 182
  tc_pair_slice_sum_os(Qvooobb, Qvob, Ob, Ob, Vb, 1.0, 0.0);                                           // 183
  tc_pair_slice_sum_os(Qvoooba, Qvob, Ob, Oa, Vb, 1.0, 1.0);                                           // 184
  // Singles from Z2 with Qvo and Qvooo.
  tc_vvoo_vo_to_vo_os(Zvvooaa, Qvoa, Gvoa, Oa, Oa, Va, Va, 1, 0.5, 1.0);                               // 185
  tc_vvoo_vo_to_vo_os(Zvvooab, Qvob, Gvoa, Oa, Ob, Va, Vb, 1, 0.5, 1.0);                               // 186
  tc_vvoo_vo_to_vo_os(Zvvoobb, Qvob, Gvob, Ob, Ob, Vb, Vb, 1, 0.5, 1.0);                               // 187
  tc_vvoo_vo_to_vo_os_mixed(Zvvooab, Qvoa, Gvob, Oa, Ob, Va, Vb, 1, 0.5, 1.0);                         // 188
  XbijkYbajk_os(Qvoooaa, Zvvooaa, Gvoa, Oa, Oa, Va, Va, -0.25, 1.0);                                   // 189
  XbijkYbajk_os(Qvooobb, Zvvoobb, Gvob, Ob, Ob, Vb, Vb, -0.25, 1.0);                                   // 190
  XbijkYbajk_os(Qvoooab, Zvvooab, Gvob, Oa, Ob, Va, Vb, -0.5, 1.0);                                    // 191
  XbijkYbajk_os(Qvoooba, Zvvooba, Gvoa, Ob, Oa, Vb, Va, -0.5, 1.0);                                    // 192
  // Qvo = vooo integrals A; singles from Z2 with Qvo.
  XbijkYbajk_os(Rvoooaa, Avvooaa, Qvoa, Oa, Oa, Va, Va, 1.0, 0.0);                                     // 193
  XbijkYbajk_os(Rvooobb, Avvoobb, Qvob, Ob, Ob, Vb, Vb, 1.0, 0.0);                                     // 194
  XbijkYbajk_os(Rvoooab, Avvooab, Qvob, Oa, Ob, Va, Vb, 2.0, 1.0);                                     // 195
  XbijkYbajk_os(Rvoooba, Avvooba, Qvoa, Ob, Oa, Vb, Va, 2.0, 1.0);                                     // 196
  tc_vvoo_vo_to_vo_os(Zvvooaa, Qvoa, Gvoa, Oa, Oa, Va, Va, 1, -0.5, 1.0);                              // 197
  tc_vvoo_vo_to_vo_os(Zvvooab, Qvob, Gvoa, Oa, Ob, Va, Vb, 1, -0.5, 1.0);                              // 198
  tc_vvoo_vo_to_vo_os(Zvvoobb, Qvob, Gvob, Ob, Ob, Vb, Vb, 1, -0.5, 1.0);                              // 199
  tc_vvoo_vo_to_vo_os_mixed(Zvvooab, Qvoa, Gvob, Oa, Ob, Va, Vb, 1, -0.5, 1.0);                        // 200
  // Qvooo = Z2 T1; Qvo = slice sums; Qvv, Qoo = T1 F.
  tc_t1_slices_os(Qvoooaa, Zvvooaa, Tvoa, Oa, Oa, Va, Va, 1.0, 0.0);                                   // 201
  tc_t1_slices_os(Qvooobb, Zvvoobb, Tvob, Ob, Ob, Vb, Vb, 1.0, 0.0);                                   // 202
  tc_t1_slices_os(Qvoooab, Zvvooab, Tvob, Oa, Ob, Va, Vb, 1.0, 0.0);                                   // 203
  tc_t1_slices_os(Qvoooba, Zvvooba, Tvoa, Ob, Oa, Vb, Va, 1.0, 0.0);                                   // 204
  tc_pair_slice_sum_os(Qvoooaa, Qvoa, Oa, Oa, Va, 1.0, 0.0);                                           // 205
  tc_pair_slice_sum_os(Qvoooab, Qvoa, Oa, Ob, Va, 1.0, 1.0);                                           // 206
  tc_pair_slice_sum_os(Qvooobb, Qvob, Ob, Ob, Vb, 1.0, 0.0);                                           // 207
  tc_pair_slice_sum_os(Qvoooba, Qvob, Ob, Oa, Vb, 1.0, 1.0);                                           // 208
  tc_vo_vo_to_vv(Qvva, Tvoa, Fvoa, Oa, Va, 1.0, 0.0);                                                  // 209
  tc_vo_vo_to_vv(Qvvb, Tvob, Fvob, Ob, Vb, 1.0, 0.0);                                                  // 210
  tc_vo_vo_to_oo(Qooa, Tvoa, Fvoa, Oa, Va, 1.0, 0.0);                                                  // 211
  tc_vo_vo_to_oo(Qoob, Tvob, Fvob, Ob, Vb, 1.0, 0.0);                                                  // 212
  // Traces; master c4 = ta + tb.
  tc_trace_bcast(Qooa, &ta, Oa);                                                                       // 213
  tc_trace_bcast(Qoob, &tb, Ob);                                                                       // 214
  c4 = ta + tb;
  // U from c4 Z2, F x Qvo, Qvv and Qoo.
  tc_lincomb_general(Uvvooaa, Zvvooaa, &c4, 0, 0, 1, Oa, Oa, Va, Va, 1.0);                             // 215
  tc_lincomb_general(Uvvoobb, Zvvoobb, &c4, 0, 0, 1, Ob, Ob, Vb, Vb, 1.0);                             // 216
  tc_lincomb_general(Uvvooab, Zvvooab, &c4, 0, 0, 1, Oa, Ob, Va, Vb, 1.0);                             // 217
  tc_t1_t1_to_vvoo_os(Uvvooaa, Fvoa, Qvoa, Oa, Oa, Va, Va, 1, 4.0, 1.0);                               // 218
  tc_t1_t1_to_vvoo_os(Uvvoobb, Fvob, Qvob, Ob, Ob, Vb, Vb, 1, 4.0, 1.0);                               // 219
  tc_t1_t1_to_vvoo_os(Uvvooab, Fvoa, Qvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 220
  tc_t1_t1_to_vvoo_os(Uvvooab, Qvoa, Fvob, Oa, Ob, Va, Vb, 1, 1.0, 1.0);                               // 221
  tc_fock_vv_doubles_os(Uvvooaa, Zvvooaa, Qvva, Oa, Oa, Va, Va, 1, -2.0);                              // 222
  tc_fock_vv_doubles_os(Uvvoobb, Zvvoobb, Qvvb, Ob, Ob, Vb, Vb, 1, -2.0);                              // 223
  tc_fock_vv_doubles_os(Uvvooab, Zvvooab, Qvva, Oa, Ob, Va, Vb, 1, -1.0);                              // 224
  tc_fock_vv_doubles_os_right(Uvvooab, Zvvooab, Qvvb, Oa, Ob, Va, Vb, 1, -1.0);                        // 225
  tc_fock_oo_doubles_os(Uvvooaa, Zvvooaa, Qooa, Oa, Oa, Va, Va, -2.0);                                 // 226
  tc_fock_oo_doubles_os(Uvvoobb, Zvvoobb, Qoob, Ob, Ob, Vb, Vb, -2.0);                                 // 227
  tc_fock_oo_doubles_os(Uvvooab, Zvvooab, Qooa, Oa, Ob, Va, Vb, -1.0);                                 // 228
  tc_fock_oo_doubles_os_dist(Uvvooab, Zvvooab, Qoob, Oa, Ob, Va, Vb, -1.0);                            // 229
  // U from the vooo and vvvo integrals with Qvo.
  tc_vooo_t1_to_vvoo_os(Uvvooaa, Rvoooaa, Qvoa, Oa, Oa, Va, Va, -2.0);                                 // 230
  tc_vooo_t1_to_vvoo_os(Uvvoobb, Rvooobb, Qvob, Ob, Ob, Vb, Vb, -2.0);                                 // 231
  tc_vooo_t1_to_vvoo_os(Uvvooab, Rvoooab, Qvob, Oa, Ob, Va, Vb, -1.0);                                 // 232
  tc_t1_left_accumulate_os(Uvvooab, Rvoooba, Qvoa, Oa, Ob, Va, Vb, -1.0);                              // 233
  tc_vvvo_t1_to_vvoo_os(Uvvooaa, Rvvvoaa, Qvoa, Oa, Oa, Va, Va, 2.0);                                  // 234
  tc_vvvo_t1_to_vvoo_os(Uvvoobb, Rvvvobb, Qvob, Ob, Ob, Vb, Vb, 2.0);                                  // 235
  tc_vvvo_t1_to_vvoo_os(Uvvooab, Rvvvoab, Qvoa, Oa, Ob, Va, Vb, 1.0);                                  // 236
  tc_vvvo_t1_to_vvoo_os_mixed(Uvvooab, Rvvvoba, Qvob, Oa, Ob, Va, Vb, 1.0);                            // 237
  // U from the vooo and vvvo integrals with Qvooo.
  XalikYbkjl_os(Uvvoobb, Rvooobb, Qvooobb, Ob, Ob, Ob, Vb, Vb, -4.0);                                  // 238
  XalikYbkjl_os(Uvvoobb, Rvoooba, Qvoooba, Ob, Ob, Oa, Vb, Vb, -4.0);                                  // 239
  XalikYbkjl_os(Uvvooaa, Rvoooaa, Qvoooaa, Oa, Oa, Oa, Va, Va, -4.0);                                  // 240
  XalikYbkjl_os(Uvvooaa, Rvoooab, Qvoooab, Oa, Oa, Ob, Va, Va, -4.0);                                  // 241
  XalikYbkjl_os(Uvvooab, Rvoooab, Qvooobb, Oa, Ob, Ob, Va, Vb, -1.0);                                  // 242
  XalikYbkjl_os(Uvvooab, Qvoooab, Rvooobb, Oa, Ob, Ob, Va, Vb, -1.0);                                  // 243
  XalikYbkjl_os(Uvvooab, Rvoooaa, Qvoooba, Oa, Ob, Oa, Va, Vb, -1.0);                                  // 244
  XalikYbkjl_os(Uvvooab, Qvoooaa, Rvoooba, Oa, Ob, Oa, Va, Vb, -1.0);                                  // 245
  XalikYbkjl_os_b(Uvvooab, Rvoooba, Qvoooab, Oa, Ob, Va, Vb, 1.0);                                     // 246
  XalikYbkjl_os_b(Uvvooab, Qvoooba, Rvoooab, Oa, Ob, Va, Vb, 1.0);                                     // 247
  XabckYckij_os(Uvvooaa, Rvvvoaa, Qvoooaa, Oa, Oa, Va, Va, -1.0);                                      // 248
  XabckYckij_os(Uvvoobb, Rvvvobb, Qvooobb, Ob, Ob, Vb, Vb, -1.0);                                      // 249
  XabckYckij_os(Uvvooab, Rvvvoab, Qvoooab, Oa, Ob, Va, Vb, -1.0);                                      // 250
  XabckYckij_os_b(Uvvooab, Rvvvoba, Qvoooba, Oa, Ob, Va, Vb, -1.0);                                    // 251
  // Qoo, Qoooo from the vooo integrals and T1; U from Qoooo Z2 and Qoo Z2.
  tc_vvoo_t1_to_2idx_t_os(Rvoooaa, Tvoa, Qooa, Oa, Oa, Va, 1, 1.0, 0.0);                               // 252
  tc_vvoo_t1_to_2idx_t_os(Rvooobb, Tvob, Qoob, Ob, Ob, Vb, 1, 1.0, 0.0);                               // 253
  tc_vvoo_t1_to_2idx_t_os(Rvoooba, Tvob, Qooa, Ob, Oa, Vb, 1, 1.0, 1.0);                               // 254
  tc_vvoo_t1_to_2idx_t_os(Rvoooab, Tvoa, Qoob, Oa, Ob, Va, 1, 1.0, 1.0);                               // 255
  tc_t1_left_build_os(Qooooaa, Rvoooaa, Tvoa, Oa, Oa, Va, 1.0);                                        // 256
  tc_t1_left_build_os(Qoooobb, Rvooobb, Tvob, Ob, Ob, Vb, 1.0);                                        // 257
  tc_t1_left_build_os(Qooooab, Rvoooab, Tvoa, Oa, Ob, Va, 1.0);                                        // 258
  tc_t1_left_accumulate_os_b(Qooooab, Rvoooba, Tvob, Oa, Ob, Vb, 1.0);                                 // 259
  XklijYabkl_os(Uvvooaa, Qooooaa, Zvvooaa, Oa, Oa, Va, Va, 1.0);                                       // 260
  XklijYabkl_os(Uvvoobb, Qoooobb, Zvvoobb, Ob, Ob, Vb, Vb, 1.0);                                       // 261
  XklijYabkl_os(Uvvooab, Qooooab, Zvvooab, Oa, Ob, Va, Vb, 1.0);                                       // 262
  tc_fock_oo_doubles_os(Uvvooaa, Zvvooaa, Qooa, Oa, Oa, Va, Va, -2.0);                                 // 263
  tc_fock_oo_doubles_os(Uvvoobb, Zvvoobb, Qoob, Ob, Ob, Vb, Vb, -2.0);                                 // 264
  tc_fock_oo_doubles_os(Uvvooab, Zvvooab, Qooa, Oa, Ob, Va, Vb, -1.0);                                 // 265
  tc_fock_oo_doubles_os_dist(Uvvooab, Zvvooab, Qoob, Oa, Ob, Va, Vb, -1.0);                            // 266
  // Qvovo, Qvv from the vvvo integrals and T1; U from Qvv Z2 and Qvovo Z2.
  tc_t1_build_blocks_os(Qvovoaaaa, Rvvvoaa, Tvoa, Oa, Oa, Va, Va, Va, 1);                              // 267
  tc_t1_build_blocks_os(Qvovobbbb, Rvvvobb, Tvob, Ob, Ob, Vb, Vb, Vb, 1);                              // 268
  tc_t1_build_blocks_os(Qvovoaabb, Rvvvoab, Tvoa, Oa, Ob, Va, Vb, Va, 1);                              // 269
  tc_t1_build_blocks_os(Qvovobbaa, Rvvvoba, Tvob, Ob, Oa, Vb, Va, Vb, 1);                              // 270
  tc_t1_build_blocks_os(Qvovoabab, Rvvvoab, Tvob, Ob, Ob, Va, Va, Vb, -1);                             // 271
  tc_t1_build_blocks_os(Qvovobaba, Rvvvoba, Tvoa, Oa, Oa, Vb, Vb, Va, -1);                             // 272
  tc_diag_pair_sum(Qvovoaaaa, Qvva, Oa, Va, -1, -1.0, 0.0);                                            // 273
  tc_diag_pair_sum(Qvovoabab, Qvva, Ob, Va, -1, 1.0, 1.0);                                             // 274
  tc_diag_pair_sum(Qvovobbbb, Qvvb, Ob, Vb, -1, -1.0, 0.0);                                            // 275
  tc_diag_pair_sum(Qvovobaba, Qvvb, Oa, Vb, -1, 1.0, 1.0);                                             // 276
  tc_fock_vv_doubles_os(Uvvooaa, Zvvooaa, Qvva, Oa, Oa, Va, Va, -1, 2.0);                              // 277
  tc_fock_vv_doubles_os(Uvvoobb, Zvvoobb, Qvvb, Ob, Ob, Vb, Vb, -1, 2.0);                              // 278
  tc_fock_vv_doubles_os(Uvvooab, Zvvooab, Qvva, Oa, Ob, Va, Vb, -1, 1.0);                              // 279
  tc_fock_vv_doubles_os_right(Uvvooab, Zvvooab, Qvvb, Oa, Ob, Va, Vb, -1, 1.0);                        // 280
  XacikYcbkj_os_b(Uvvooaa, Qvovoaaaa, Zvvooaa, Oa, Oa, Oa, Va, Va, Va, 1, 1, 1, 4.0, 1.0);             // 281
  XacikYcbkj_os_b(Uvvoobb, Qvovobbbb, Zvvoobb, Ob, Ob, Ob, Vb, Vb, Vb, 1, 1, 1, 4.0, 1.0);             // 282
  XacikYcbkj_os_b(Uvvooaa, Qvovobbaa, Zvvooba, Oa, Oa, Ob, Va, Va, Vb, 1, 1, 1, 4.0, 1.0);             // 283
  XacikYcbkj_os_b(Uvvoobb, Qvovoaabb, Zvvooab, Ob, Ob, Oa, Vb, Vb, Va, 1, 1, 1, 4.0, 1.0);             // 284
  XacikYcbkj_os_b(Uvvooab, Qvovoaaaa, Zvvooab, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 1.0);             // 285
  XacikYcbkj_os_b(Uvvooab, Zvvooaa, Qvovoaabb, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 1.0);             // 286
  XacikYcbkj_os_b(Uvvooab, Qvovobbaa, Zvvoobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);             // 287
  XacikYcbkj_os_b(Uvvooab, Zvvooba, Qvovobbbb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);             // 288
  XacikYcbkj_os_b(Uvvooab, Qvovobaba, Zvvooab, Oa, Ob, Oa, Vb, Va, Vb, 1, -1, -1, -1.0, 1.0);          // 289
  XacikYcbkj_os_b(Uvvooab, Zvvooba, Qvovoabab, Oa, Ob, Ob, Vb, Va, Va, -1, 1, -1, -1.0, 1.0);          // 290
  // G2 += U; U antisymmetrised; singles G1 += -2/3 U T1.
  tc_lincomb_general(Gvvooaa, Uvvooaa, &one, 0, 0, 1, Oa, Oa, Va, Va, 1.0);                            // 291
  tc_lincomb_general(Gvvoobb, Uvvoobb, &one, 0, 0, 1, Ob, Ob, Vb, Vb, 1.0);                            // 292
  tc_lincomb_general(Gvvooab, Uvvooab, &one, 0, 0, 1, Oa, Ob, Va, Vb, 1.0);                            // 293
  Xbaji_ss(Uvvooaa, Oa, Va);                                                                           // 294
  Xbaji_ss(Uvvoobb, Ob, Vb);                                                                           // 295
  tc_vvoo_vo_to_vo_os(Uvvooaa, Tvoa, Gvoa, Oa, Oa, Va, Va, 1, -2.0 / 3.0, 1.0);                        // 296
  tc_vvoo_vo_to_vo_os(Uvvoobb, Tvob, Gvob, Ob, Ob, Vb, Vb, 1, -2.0 / 3.0, 1.0);                        // 297
  tc_vvoo_vo_to_vo_os(Uvvooab, Tvob, Gvoa, Oa, Ob, Va, Vb, 1, -2.0 / 3.0, 1.0);                        // 298
  tc_vvoo_vo_to_vo_os_mixed(Uvvooab, Tvoa, Gvob, Oa, Ob, Va, Vb, 1, -2.0 / 3.0, 1.0);                  // 299
  // Qvovo = 1/2 T2 (vvoo integrals); Qoo, Qvv from its slices.
  XacikYcbkj_os(Qvovoaaaa, Tvvooaa, Rvvooaa, Oa, Oa, Oa, Va, Va, Va, 1, 1, 1, 0.5, 0.0);               // 300
  XacikYcbkj_os(Qvovoaaaa, Tvvooab, Rvvooba, Oa, Oa, Ob, Va, Va, Vb, 1, 1, 1, 0.5, 1.0);               // 301
  XacikYcbkj_os(Qvovobbbb, Tvvoobb, Rvvoobb, Ob, Ob, Ob, Vb, Vb, Vb, 1, 1, 1, 0.5, 0.0);               // 302
  XacikYcbkj_os_b(Qvovobbbb, Tvvooab, Rvvooab, Ob, Ob, Oa, Vb, Vb, Va, 1, 1, 1, 0.5, 1.0);             // 303
  XacikYcbkj_os(Qvovoaabb, Tvvooaa, Rvvooab, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 0.5, 0.0);               // 304
  XacikYcbkj_os(Qvovoaabb, Tvvooab, Rvvoobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 0.5, 1.0);               // 305
  XacikYcbkj_os(Qvovobbaa, Tvvoobb, Rvvooba, Ob, Oa, Ob, Vb, Va, Vb, 1, 1, 1, 0.5, 0.0);               // 306
  XacikYcbkj_os_b(Qvovobbaa, Tvvooab, Rvvooaa, Ob, Oa, Oa, Vb, Va, Va, 1, 1, 1, 0.5, 1.0);             // 307
  XacikYcbkj_os_b(Qvovoabab, Tvvooab, Rvvooab, Ob, Ob, Oa, Va, Va, Vb, -1, -1, 1, 0.5, 0.0);           // 308
  XacikYcbkj_os(Qvovobaba, Tvvooab, Rvvooba, Oa, Oa, Ob, Vb, Vb, Va, -1, -1, 1, 0.5, 0.0);             // 309
  tc_slice_traces(Qvovoaaaa, Qooa, Oa, Va, 1, 1.0, 0.0);                                               // 310
  tc_diag_pair_sum(Qvovoaaaa, Qvva, Oa, Va, 1, 1.0, 0.0);                                              // 311
  tc_slice_traces(Qvovobbbb, Qoob, Ob, Vb, 1, 1.0, 0.0);                                               // 312
  tc_diag_pair_sum(Qvovobbbb, Qvvb, Ob, Vb, 1, 1.0, 0.0);                                              // 313
  tc_slice_traces(Qvovoabab, Qoob, Ob, Va, 1, 1.0, 1.0);                                               // 314
  tc_diag_pair_sum(Qvovoabab, Qvva, Ob, Va, 1, 1.0, 1.0);                                              // 315
  tc_slice_traces(Qvovobaba, Qooa, Oa, Vb, 1, 1.0, 1.0);                                               // 316
  tc_diag_pair_sum(Qvovobaba, Qvvb, Oa, Vb, 1, 1.0, 1.0);                                              // 317
  // Traces; master c5 = (1/2)(ta + tb); doubles from c5, Qvv, Qoo and Qvovo acting on Z2.
  tc_trace_bcast(Qooa, &ta, Oa);                                                                       // 318
  tc_trace_bcast(Qoob, &tb, Ob);                                                                       // 319
  c5 = 0.5 * (ta + tb);
  tc_lincomb_general(Gvvooaa, Zvvooaa, &c5, 0, 0, 1, Oa, Oa, Va, Va, 1.0);                             // 320
  tc_lincomb_general(Gvvoobb, Zvvoobb, &c5, 0, 0, 1, Ob, Ob, Vb, Vb, 1.0);                             // 321
  tc_lincomb_general(Gvvooab, Zvvooab, &c5, 0, 0, 1, Oa, Ob, Va, Vb, 1.0);                             // 322
  tc_fock_vv_doubles_os(Gvvooaa, Zvvooaa, Qvva, Oa, Oa, Va, Va, 1, -2.0);                              // 323
  tc_fock_vv_doubles_os(Gvvoobb, Zvvoobb, Qvvb, Ob, Ob, Vb, Vb, 1, -2.0);                              // 324
  tc_fock_vv_doubles_os(Gvvooab, Zvvooab, Qvva, Oa, Ob, Va, Vb, 1, -1.0);                              // 325
  tc_fock_vv_doubles_os_right(Gvvooab, Zvvooab, Qvvb, Oa, Ob, Va, Vb, 1, -1.0);                        // 326
  tc_fock_oo_doubles_os(Gvvooaa, Zvvooaa, Qooa, Oa, Oa, Va, Va, -2.0);                                 // 327
  tc_fock_oo_doubles_os(Gvvoobb, Zvvoobb, Qoob, Ob, Ob, Vb, Vb, -2.0);                                 // 328
  tc_fock_oo_doubles_os(Gvvooab, Zvvooab, Qooa, Oa, Ob, Va, Vb, -1.0);                                 // 329
  tc_fock_oo_doubles_os_dist(Gvvooab, Zvvooab, Qoob, Oa, Ob, Va, Vb, -1.0);                            // 330
  XacikYcbkj_os_b(Gvvooaa, Qvovoaaaa, Zvvooaa, Oa, Oa, Oa, Va, Va, Va, 1, 1, 1, 4.0, 1.0);             // 331
  XacikYcbkj_os_b(Gvvoobb, Qvovobbbb, Zvvoobb, Ob, Ob, Ob, Vb, Vb, Vb, 1, 1, 1, 4.0, 1.0);             // 332
  XacikYcbkj_os_b(Gvvooaa, Qvovobbaa, Zvvooba, Oa, Oa, Ob, Va, Va, Vb, 1, 1, 1, 4.0, 1.0);             // 333
  XacikYcbkj_os_b(Gvvoobb, Qvovoaabb, Zvvooab, Ob, Ob, Oa, Vb, Vb, Va, 1, 1, 1, 4.0, 1.0);             // 334
  XacikYcbkj_os_b(Gvvooab, Qvovoaaaa, Zvvooab, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 1.0);             // 335
  XacikYcbkj_os_b(Gvvooab, Zvvooaa, Qvovoaabb, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 1.0);             // 336
  XacikYcbkj_os_b(Gvvooab, Qvovobbaa, Zvvoobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);             // 337
  XacikYcbkj_os_b(Gvvooab, Zvvooba, Qvovobbbb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);             // 338
  XacikYcbkj_os_b(Gvvooab, Qvovobaba, Zvvooab, Oa, Ob, Oa, Vb, Va, Vb, 1, -1, -1, 1.0, 1.0);           // 339
  XacikYcbkj_os_b(Gvvooab, Zvvooba, Qvovoabab, Oa, Ob, Ob, Vb, Va, Va, -1, 1, -1, 1.0, 1.0);           // 340
  // Qoooo = 1/2 (vvoo integrals) T2; doubles from Qoooo Z2.
  XabklYabij_os(Qooooaa, Rvvooaa, Tvvooaa, Oa, Oa, Va, Va, 0.5, 0.0);                                  // 341
  XabklYabij_os(Qoooobb, Rvvoobb, Tvvoobb, Ob, Ob, Vb, Vb, 0.5, 0.0);                                  // 342
  XabklYabij_os(Qooooab, Rvvooab, Tvvooab, Oa, Ob, Va, Vb, 1.0, 0.0);                                  // 343
  XijklYabkl_os(Gvvooaa, Qooooaa, Zvvooaa, Oa, Oa, Va, Va, 0.5);                                       // 344
  XijklYabkl_os(Gvvoobb, Qoooobb, Zvvoobb, Ob, Ob, Vb, Vb, 0.5);                                       // 345
  XijklYabkl_os(Gvvooab, Qooooab, Zvvooab, Oa, Ob, Va, Vb, 1.0);                                       // 346
  // Qvovo = 1/2 T2 Z2; Qoo, Qvv from its slices.
  XacikYcbkj_os(Qvovoaaaa, Tvvooaa, Zvvooaa, Oa, Oa, Oa, Va, Va, Va, 1, 1, 1, 0.5, 0.0);               // 347
  XacikYcbkj_os(Qvovoaaaa, Tvvooab, Zvvooba, Oa, Oa, Ob, Va, Va, Vb, 1, 1, 1, 0.5, 1.0);               // 348
  XacikYcbkj_os(Qvovobbbb, Tvvoobb, Zvvoobb, Ob, Ob, Ob, Vb, Vb, Vb, 1, 1, 1, 0.5, 0.0);               // 349
  XacikYcbkj_os_b(Qvovobbbb, Tvvooab, Zvvooab, Ob, Ob, Oa, Vb, Vb, Va, 1, 1, 1, 0.5, 1.0);             // 350
  XacikYcbkj_os(Qvovoaabb, Tvvooaa, Zvvooab, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 0.5, 0.0);               // 351
  XacikYcbkj_os(Qvovoaabb, Tvvooab, Zvvoobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 0.5, 1.0);               // 352
  XacikYcbkj_os(Qvovobbaa, Tvvoobb, Zvvooba, Ob, Oa, Ob, Vb, Va, Vb, 1, 1, 1, 0.5, 0.0);               // 353
  XacikYcbkj_os_b(Qvovobbaa, Tvvooab, Zvvooaa, Ob, Oa, Oa, Vb, Va, Va, 1, 1, 1, 0.5, 1.0);             // 354
  XacikYcbkj_os_b(Qvovoabab, Tvvooab, Zvvooab, Ob, Ob, Oa, Va, Va, Vb, -1, -1, 1, 0.5, 0.0);           // 355
  XacikYcbkj_os(Qvovobaba, Tvvooab, Zvvooba, Oa, Oa, Ob, Vb, Vb, Va, -1, -1, 1, 0.5, 0.0);             // 356
  tc_slice_traces(Qvovoaaaa, Qooa, Oa, Va, 1, 1.0, 0.0);                                               // 357
  tc_diag_pair_sum(Qvovoaaaa, Qvva, Oa, Va, 1, 1.0, 0.0);                                              // 358
  tc_slice_traces(Qvovobbbb, Qoob, Ob, Vb, 1, 1.0, 0.0);                                               // 359
  tc_diag_pair_sum(Qvovobbbb, Qvvb, Ob, Vb, 1, 1.0, 0.0);                                              // 360
  tc_slice_traces(Qvovoabab, Qoob, Ob, Va, 1, 1.0, 1.0);                                               // 361
  tc_diag_pair_sum(Qvovoabab, Qvva, Ob, Va, 1, 1.0, 1.0);                                              // 362
  tc_slice_traces(Qvovobaba, Qooa, Oa, Vb, 1, 1.0, 1.0);                                               // 363
  tc_diag_pair_sum(Qvovobaba, Qvvb, Oa, Vb, 1, 1.0, 1.0);                                              // 364
  // Traces; master c6 = (1/2)(ta + tb); doubles from c6, Qvv, Qoo and Qvovo acting on the vvoo integrals.
  tc_trace_bcast(Qooa, &ta, Oa);                                                                       // 365
  tc_trace_bcast(Qoob, &tb, Ob);                                                                       // 366
  c6 = 0.5 * (ta + tb);
  tc_lincomb_general(Gvvooaa, Rvvooaa, &c6, 0, 0, 1, Oa, Oa, Va, Va, 1.0);                             // 367
  tc_lincomb_general(Gvvoobb, Rvvoobb, &c6, 0, 0, 1, Ob, Ob, Vb, Vb, 1.0);                             // 368
  tc_lincomb_general(Gvvooab, Rvvooab, &c6, 0, 0, 1, Oa, Ob, Va, Vb, 1.0);                             // 369
  tc_fock_vv_doubles_os(Gvvooaa, Rvvooaa, Qvva, Oa, Oa, Va, Va, 1, -2.0);                              // 370
  tc_fock_vv_doubles_os(Gvvoobb, Rvvoobb, Qvvb, Ob, Ob, Vb, Vb, 1, -2.0);                              // 371
  tc_fock_vv_doubles_os(Gvvooab, Rvvooab, Qvva, Oa, Ob, Va, Vb, 1, -1.0);                              // 372
  tc_fock_vv_doubles_os_right(Gvvooab, Rvvooab, Qvvb, Oa, Ob, Va, Vb, 1, -1.0);                        // 373
  tc_fock_oo_doubles_os(Gvvooaa, Rvvooaa, Qooa, Oa, Oa, Va, Va, -2.0);                                 // 374
  tc_fock_oo_doubles_os(Gvvoobb, Rvvoobb, Qoob, Ob, Ob, Vb, Vb, -2.0);                                 // 375
  tc_fock_oo_doubles_os(Gvvooab, Rvvooab, Qooa, Oa, Ob, Va, Vb, -1.0);                                 // 376
  tc_fock_oo_doubles_os_dist(Gvvooab, Rvvooab, Qoob, Oa, Ob, Va, Vb, -1.0);                            // 377
  XacikYcbkj_os_b(Gvvooaa, Qvovoaaaa, Rvvooaa, Oa, Oa, Oa, Va, Va, Va, 1, 1, 1, 4.0, 1.0);             // 378
  XacikYcbkj_os_b(Gvvoobb, Qvovobbbb, Rvvoobb, Ob, Ob, Ob, Vb, Vb, Vb, 1, 1, 1, 4.0, 1.0);             // 379
  XacikYcbkj_os_b(Gvvooaa, Qvovobbaa, Rvvooba, Oa, Oa, Ob, Va, Va, Vb, 1, 1, 1, 4.0, 1.0);             // 380
  XacikYcbkj_os_b(Gvvoobb, Qvovoaabb, Rvvooab, Ob, Ob, Oa, Vb, Vb, Va, 1, 1, 1, 4.0, 1.0);             // 381
  XacikYcbkj_os_b(Gvvooab, Qvovoaaaa, Rvvooab, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 1.0);             // 382
  XacikYcbkj_os_b(Gvvooab, Rvvooaa, Qvovoaabb, Oa, Ob, Oa, Va, Vb, Va, 1, 1, 1, 1.0, 1.0);             // 383
  XacikYcbkj_os_b(Gvvooab, Qvovobbaa, Rvvoobb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);             // 384
  XacikYcbkj_os_b(Gvvooab, Rvvooba, Qvovobbbb, Oa, Ob, Ob, Va, Vb, Vb, 1, 1, 1, 1.0, 1.0);             // 385
  XacikYcbkj_os_b(Gvvooab, Qvovobaba, Rvvooab, Oa, Ob, Oa, Vb, Va, Vb, 1, -1, -1, 1.0, 1.0);           // 386
  XacikYcbkj_os_b(Gvvooab, Rvvooba, Qvovoabab, Oa, Ob, Ob, Vb, Va, Va, -1, 1, -1, 1.0, 1.0);           // 387
  // Qoooo = 1/2 Z2 T2; doubles from Qoooo with the vvoo integrals.
  XabklYabij_os(Qooooaa, Zvvooaa, Tvvooaa, Oa, Oa, Va, Va, 0.5, 0.0);                                  // 388
  XabklYabij_os(Qoooobb, Zvvoobb, Tvvoobb, Ob, Ob, Vb, Vb, 0.5, 0.0);                                  // 389
  XabklYabij_os(Qooooab, Zvvooab, Tvvooab, Oa, Ob, Va, Vb, 1.0, 0.0);                                  // 390
  XijklYabkl_os(Gvvooaa, Qooooaa, Rvvooaa, Oa, Oa, Va, Va, 0.5);                                       // 391
  XijklYabkl_os(Gvvoobb, Qoooobb, Rvvoobb, Ob, Ob, Vb, Vb, 0.5);                                       // 392
  XijklYabkl_os(Gvvooab, Qooooab, Rvvooab, Oa, Ob, Va, Vb, 1.0);                                       // 393
  // Qoooo = Z2 transformed by T1 on both sides; Qoo from its slices.
  tc_two_sided_transform_os(Qooooaa, Zvvooaa, Tvoa, Tvoa, Oa, Oa, Va, Va);                             // 394
  tc_two_sided_transform_os(Qoooobb, Zvvoobb, Tvob, Tvob, Ob, Ob, Vb, Vb);                             // 395
  tc_two_sided_transform_os(Qooooab, Zvvooab, Tvoa, Tvob, Oa, Ob, Va, Vb);                             // 396
  tc_pair_slice_sum_os_b(Qooooaa, Qooa, Oa, Oa, 1.0, 0.0);                                             // 397
  tc_pair_slice_sum_os_b(Qooooab, Qooa, Oa, Ob, 1.0, 1.0);                                             // 398
  tc_pair_slice_sum_os_b(Qoooobb, Qoob, Ob, Ob, 1.0, 0.0);                                             // 399
  tc_pair_slice_sum_os_c(Qooooab, Qoob, Oa, Ob, 1.0, 1.0);                                             // 400
  // Traces; master c7 = ta + tb; Qvo = -2 T1 Qoo + c7 T1.
  tc_trace_bcast(Qooa, &ta, Oa);                                                                       // 401
  tc_trace_bcast(Qoob, &tb, Ob);                                                                       // 402
  c7 = ta + tb;
  tc_vo_oo_to_vo(Qvoa, Qooa, Tvoa, Oa, Va, -1, -2.0, 0.0);                                             // 403
  tc_vo_oo_to_vo(Qvob, Qoob, Tvob, Ob, Vb, -1, -2.0, 0.0);                                             // 404
  tc_lincomb_master(Qvoa, Tvoa, &c7, 0, 0, 1, Va, Oa, 1.0);                                            // 405
  tc_lincomb_master(Qvob, Tvob, &c7, 0, 0, 1, Vb, Ob, 1.0);                                            // 406
  // Singles from the vvoo integrals with Qvo; Qvo = 2 (vvoo integrals) T1; singles from Qoo Qvo.
  tc_vvoo_vo_to_vo_os(Rvvooaa, Qvoa, Gvoa, Oa, Oa, Va, Va, 1, -1.0, 1.0);                              // 407
  tc_vvoo_vo_to_vo_os(Rvvoobb, Qvob, Gvob, Ob, Ob, Vb, Vb, 1, -1.0, 1.0);                              // 408
  tc_vvoo_vo_to_vo_os(Rvvooab, Qvob, Gvoa, Oa, Ob, Va, Vb, 1, -1.0, 1.0);                              // 409
  tc_vvoo_vo_to_vo_os_mixed(Rvvooab, Qvoa, Gvob, Oa, Ob, Va, Vb, 1, -1.0, 1.0);                        // 410
  tc_vvoo_vo_to_vo_os(Rvvooaa, Tvoa, Qvoa, Oa, Oa, Va, Va, 1, 2.0, 0.0);                               // 411
  tc_vvoo_vo_to_vo_os(Rvvoobb, Tvob, Qvob, Ob, Ob, Vb, Vb, 1, 2.0, 0.0);                               // 412
  tc_vvoo_vo_to_vo_os(Rvvooab, Tvob, Qvoa, Oa, Ob, Va, Vb, 1, 2.0, 1.0);                               // 413
  tc_vvoo_vo_to_vo_os_mixed(Rvvooab, Tvoa, Qvob, Oa, Ob, Va, Vb, 1, 2.0, 1.0);                         // 414
  tc_vo_oo_to_vo(Gvoa, Qooa, Qvoa, Oa, Va, 1, 1.0, 1.0);                                               // 415
  tc_vo_oo_to_vo(Gvob, Qoob, Qvob, Ob, Vb, 1, 1.0, 1.0);                                               // 416
  // Qvooo = (vvoo integrals) T1; singles from Qvooo Qoooo.
  tc_t1_slices_os(Qvoooaa, Rvvooaa, Tvoa, Oa, Oa, Va, Va, 1.0, 0.0);                                   // 417
  tc_t1_slices_os(Qvooobb, Rvvoobb, Tvob, Ob, Ob, Vb, Vb, 1.0, 0.0);                                   // 418
  tc_t1_slices_os(Qvoooab, Rvvooab, Tvob, Oa, Ob, Va, Vb, 1.0, 0.0);                                   // 419
  tc_t1_slices_os(Qvoooba, Rvvooba, Tvoa, Ob, Oa, Vb, Va, 1.0, 0.0);                                   // 420
  XajklYklij_os(Qvoooaa, Qooooaa, Gvoa, Oa, Oa, Va, -1.0, 1.0);                                        // 421
  XajklYklij_os(Qvooobb, Qoooobb, Gvob, Ob, Ob, Vb, -1.0, 1.0);                                        // 422
  XajklYklij_os(Qvoooab, Qooooab, Gvoa, Oa, Ob, Va, -2.0, 1.0);                                        // 423
  XajklYklij_os_b(Qvoooba, Qooooab, Gvob, Ob, Oa, Vb, -2.0, 1.0);                                      // 424
  // Qoooo = vvoo integrals transformed by T1 on both sides; Qoo from its slices.
  tc_two_sided_transform_os(Qooooaa, Rvvooaa, Tvoa, Tvoa, Oa, Oa, Va, Va);                             // 425
  tc_two_sided_transform_os(Qoooobb, Rvvoobb, Tvob, Tvob, Ob, Ob, Vb, Vb);                             // 426
  tc_two_sided_transform_os(Qooooab, Rvvooab, Tvoa, Tvob, Oa, Ob, Va, Vb);                             // 427
  tc_pair_slice_sum_os_b(Qooooaa, Qooa, Oa, Oa, 1.0, 0.0);                                             // 428
  tc_pair_slice_sum_os_b(Qooooab, Qooa, Oa, Ob, 1.0, 1.0);                                             // 429
  tc_pair_slice_sum_os_b(Qoooobb, Qoob, Ob, Ob, 1.0, 0.0);                                             // 430
  tc_pair_slice_sum_os_c(Qooooab, Qoob, Oa, Ob, 1.0, 1.0);                                             // 431
  // Traces; master c8 = ta + tb; Qvo = -2 T1 Qoo + c8 T1.
  tc_trace_bcast(Qooa, &ta, Oa);                                                                       // 432
  tc_trace_bcast(Qoob, &tb, Ob);                                                                       // 433
  c8 = ta + tb;
  tc_vo_oo_to_vo(Qvoa, Qooa, Tvoa, Oa, Va, -1, -2.0, 0.0);                                             // 434
  tc_vo_oo_to_vo(Qvob, Qoob, Tvob, Ob, Vb, -1, -2.0, 0.0);                                             // 435
  tc_lincomb_master(Qvoa, Tvoa, &c8, 0, 0, 1, Va, Oa, 1.0);                                            // 436
  tc_lincomb_master(Qvob, Tvob, &c8, 0, 0, 1, Vb, Ob, 1.0);                                            // 437
  // Singles from Z2 with Qvo; Qvo = 2 Z2 T1; singles from Qoo Qvo.
  tc_vvoo_vo_to_vo_os(Zvvooaa, Qvoa, Gvoa, Oa, Oa, Va, Va, 1, -1.0, 1.0);                              // 438
  tc_vvoo_vo_to_vo_os(Zvvoobb, Qvob, Gvob, Ob, Ob, Vb, Vb, 1, -1.0, 1.0);                              // 439
  tc_vvoo_vo_to_vo_os(Zvvooab, Qvob, Gvoa, Oa, Ob, Va, Vb, 1, -1.0, 1.0);                              // 440
  tc_vvoo_vo_to_vo_os_mixed(Zvvooab, Qvoa, Gvob, Oa, Ob, Va, Vb, 1, -1.0, 1.0);                        // 441
  tc_vvoo_vo_to_vo_os(Zvvooaa, Tvoa, Qvoa, Oa, Oa, Va, Va, 1, 2.0, 0.0);                               // 442
  tc_vvoo_vo_to_vo_os(Zvvoobb, Tvob, Qvob, Ob, Ob, Vb, Vb, 1, 2.0, 0.0);                               // 443
  tc_vvoo_vo_to_vo_os(Zvvooab, Tvob, Qvoa, Oa, Ob, Va, Vb, 1, 2.0, 1.0);                               // 444
  tc_vvoo_vo_to_vo_os_mixed(Zvvooab, Tvoa, Qvob, Oa, Ob, Va, Vb, 1, 2.0, 1.0);                         // 445
  tc_vo_oo_to_vo(Gvoa, Qooa, Qvoa, Oa, Va, 1, 1.0, 1.0);                                               // 446
  tc_vo_oo_to_vo(Gvob, Qoob, Qvob, Ob, Vb, 1, 1.0, 1.0);                                               // 447
  // Qvooo = Z2 T1; singles from Qvooo Qoooo.
  tc_t1_slices_os(Qvoooaa, Zvvooaa, Tvoa, Oa, Oa, Va, Va, 1.0, 0.0);                                   // 448
  tc_t1_slices_os(Qvooobb, Zvvoobb, Tvob, Ob, Ob, Vb, Vb, 1.0, 0.0);                                   // 449
  tc_t1_slices_os(Qvoooab, Zvvooab, Tvob, Oa, Ob, Va, Vb, 1.0, 0.0);                                   // 450
  tc_t1_slices_os(Qvoooba, Zvvooba, Tvoa, Ob, Oa, Vb, Va, 1.0, 0.0);                                   // 451
  XajklYklij_os(Qvoooaa, Qooooaa, Gvoa, Oa, Oa, Va, -1.0, 1.0);                                        // 452
  XajklYklij_os(Qvooobb, Qoooobb, Gvob, Ob, Ob, Vb, -1.0, 1.0);                                        // 453
  XajklYklij_os(Qvoooab, Qooooab, Gvoa, Oa, Ob, Va, -2.0, 1.0);                                        // 454
  XajklYklij_os_b(Qvoooba, Qooooab, Gvob, Ob, Oa, Vb, -2.0, 1.0);                                      // 455
  // Same-spin residual doubles antisymmetrised.
  Xbaji_ss(Gvvooaa, Oa, Va);                                                                           // 456
  Xbaji_ss(Gvvoobb, Ob, Vb);                                                                           // 457
}

void amp_ccsd_lambda_solve_os(
    const char* eoa, const char* eob, const char* eva, const char* evb, const char* Fvoa, const char* Fvob,
    const char* Rooooaa, const char* Roooobb, const char* Rooooab, const char* Rvoooaa, const char* Rvooobb,
    const char* Rvoooba, const char* Rvoooab, const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab,
    const char* Rvvooba, const char* Rvovoaa, const char* Rvovobb, const char* Rvovoba, const char* Rvovoab,
    const char* Rvvvoaa, const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* Rvvvvaa,
    const char* Rvvvvbb, const char* Rvvvvab, const char* Tvoa, const char* Tvob, const char* Tvvooaa,
    const char* Tvvoobb, const char* Tvvooab, const char* Tvvooba, const char* Zvoa, const char* Zvob,
    const char* Zvvooaa, const char* Zvvoobb, const char* Zvvooab, const char* Zvvooba, const char* Y1a,
    const char* Y1b, const char* Y2aa, const char* Y2bb, const char* Y2ab, const char* Avvooaa,
    const char* Avvoobb, const char* Avvooab, const char* Avvooba, const char* Gvoa, const char* Gvob,
    const char* Gvvooaa, const char* Gvvoobb, const char* Gvvooab, const char* Uvvooaa, const char* Uvvoobb,
    const char* Uvvooab, const char* Qooooaa, const char* Qoooobb, const char* Qooooab, const char* Qvoooaa,
    const char* Qvooobb, const char* Qvoooab, const char* Qvoooba, const char* Qvovoaaaa, const char* Qvovobbbb,
    const char* Qvovoaabb, const char* Qvovobbaa, const char* Qvovoabab, const char* Qvovobaba, const char* Qooa,
    const char* Qoob, const char* Qvva, const char* Qvvb, const char* Qvoa, const char* Qvob,
    const char* Znnooaa, const char* Znnoobb, const char* Znnooab, const char* Ynnooaa, const char* Ynnoobb,
    const char* Ynnooab, const char* VNNNN, const char* Ca, const char* Cb, int N, int Nc, int Oa, int Ob,
    int Va, int Vb, int start, int ladder, int iterations, double threshold) {
  amp_require_vvvv_os("E1(CCSD)", Rvvvvaa, Rvvvvbb, Rvvvvab, ladder);
  if (msg_master) std::printf("\n\n E1(CCSD):\n No=%2d,%2d, Nv=%3d,%3d\n", Oa, Ob, Va, Vb);
  for (const char* f : kFamilies) timer_op(f, '0');
  timer_op("CCSD Response", '0');
  timer_op("CCSD Response", '-');
  tc_create_array(Avvooaa, Va, Va, Oa, Oa, 1);
  tc_create_array(Avvoobb, Vb, Vb, Ob, Ob, 1);
  tc_create_array(Avvooab, Va, Vb, Oa, Ob, 1);
  tc_create_array(Avvooba, Vb, Va, Ob, Oa, 1);
  tc_create_array(Uvvooaa, Va, Va, Oa, Oa, 1);
  tc_create_array(Uvvoobb, Vb, Vb, Ob, Ob, 1);
  tc_create_array(Uvvooab, Va, Vb, Oa, Ob, 1);
  tc_create_array(Qooooaa, Oa, Oa, Oa, Oa, 1);
  tc_create_array(Qoooobb, Ob, Ob, Ob, Ob, 1);
  tc_create_array(Qooooab, Oa, Ob, Oa, Ob, 1);
  tc_create_array(Qvoooaa, Va, Oa, Oa, Oa, 1);
  tc_create_array(Qvooobb, Vb, Ob, Ob, Ob, 1);
  tc_create_array(Qvoooab, Va, Ob, Oa, Ob, 1);
  tc_create_array(Qvoooba, Vb, Oa, Ob, Oa, 1);
  tc_create_array(Qvovoaaaa, Va, Va, Oa, Oa, 1);
  tc_create_array(Qvovobbbb, Vb, Vb, Ob, Ob, 1);
  tc_create_array(Qvovoaabb, Va, Vb, Oa, Ob, 1);
  tc_create_array(Qvovobbaa, Vb, Va, Ob, Oa, 1);
  tc_create_array(Qvovoabab, Va, Va, Ob, Ob, 1);
  tc_create_array(Qvovobaba, Vb, Vb, Oa, Oa, 1);
  tc_create_array(Qooa, Oa, Oa, 0, 0, 1);
  tc_create_array(Qoob, Ob, Ob, 0, 0, 1);
  tc_create_array(Qvva, Va, Va, 0, 0, 1);
  tc_create_array(Qvvb, Vb, Vb, 0, 0, 1);
  tc_create_array(Qvoa, Va, Oa, 0, 0, 1);
  tc_create_array(Qvob, Vb, Ob, 0, 0, 1);
  tc_create_array(Gvoa, Va, Oa, 0, 0, 1);
  tc_create_array(Gvob, Vb, Ob, 0, 0, 1);
  tc_create_array(Gvvooaa, Va, Va, Oa, Oa, 1);
  tc_create_array(Gvvoobb, Vb, Vb, Ob, Ob, 1);
  tc_create_array(Gvvooab, Va, Vb, Oa, Ob, 1);
  // Start, then the shift S(T, (F, K)) with the singles products.
  double p[5] = {};
  if (start != 0) {
    tc_update_singles(Zvoa, Y1a, eoa, eva, Oa, Va, -1, 0.0, -1.0);
    tc_update_singles(Zvob, Y1b, eob, evb, Ob, Vb, -1, 0.0, -1.0);
    tc_update_doubles_os(Zvvooaa, Y2aa, eoa, eoa, eva, eva, Oa, Oa, Va, Va, -1, 0.0, -1.0);
    tc_update_doubles_os(Zvvoobb, Y2bb, eob, eob, evb, evb, Ob, Ob, Vb, Vb, -1, 0.0, -1.0);
    tc_update_doubles_os(Zvvooab, Y2ab, eoa, eob, eva, evb, Oa, Ob, Va, Vb, -1, 0.0, -1.0);
  } else {
    tc_dots_master(Tvoa, Tvoa, &p[0], 0, 0, 1, Va, Oa);
    tc_dots_master(Tvob, Tvob, &p[1], 0, 0, 1, Vb, Ob);
    tc_dots_general(Tvvooaa, Tvvooaa, &p[2], 0, 0, 1, Oa, Oa, Va, Va);
    tc_dots_general(Tvvoobb, Tvvoobb, &p[3], 0, 0, 1, Ob, Ob, Vb, Vb);
    tc_dots_general(Tvvooab, Tvvooab, &p[4], 0, 0, 1, Oa, Ob, Va, Vb);
    const double c = 1.0 / (1.0 + 0.5 * p[0] + 0.5 * p[1] + 0.25 * p[2] + 0.25 * p[3] + p[4]);
    tc_lincomb_master(Zvoa, Tvoa, &c, 0, 0, 1, Va, Oa, 0.0);
    tc_lincomb_master(Zvob, Tvob, &c, 0, 0, 1, Vb, Ob, 0.0);
    tc_lincomb_general(Zvvooaa, Tvvooaa, &c, 0, 0, 1, Oa, Oa, Va, Va, 0.0);
    tc_lincomb_general(Zvvoobb, Tvvoobb, &c, 0, 0, 1, Ob, Ob, Vb, Vb, 0.0);
    tc_lincomb_general(Zvvooab, Tvvooab, &c, 0, 0, 1, Oa, Ob, Va, Vb, 0.0);
  }
  tc_dots_master(Tvoa, Fvoa, &p[0], 0, 0, 1, Va, Oa);
  tc_dots_master(Tvob, Fvob, &p[1], 0, 0, 1, Vb, Ob);
  tc_dots_general(Tvvooaa, Rvvooaa, &p[2], 0, 0, 1, Oa, Oa, Va, Va);
  tc_dots_general(Tvvoobb, Rvvoobb, &p[3], 0, 0, 1, Ob, Ob, Vb, Vb);
  tc_dots_general(Tvvooab, Rvvooab, &p[4], 0, 0, 1, Oa, Ob, Va, Vb);
  const double e = 0.5 * p[0] + 0.5 * p[1] + 0.25 * p[2] + 0.25 * p[3] + p[4];
  const int vvvv = ladder != 0 ? 0 : 1;
  const char* const Y[5] = {Y1a, Y1b, Y2aa, Y2bb, Y2ab};
  AmpLoopOs l{"E1(CCSD)", true, eoa, eob, eva, evb, {Zvoa, Zvob, Zvvooaa, Zvvoobb, Zvvooab},
              {Gvoa, Gvob, Gvvooaa, Gvvoobb, Gvvooab}, {Y1a, Y1b, Y2aa, Y2bb, Y2ab}, nullptr,
              Oa, Ob, Va, Vb, iterations, threshold, nullptr, nullptr};
  l.Y = Y;
  l.shift = e;
  amp_solver_loop_os(l, [&] {
    amp_resid_ccsd_lambda_os(eoa, eob, eva, evb, Fvoa, Fvob, Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooba,
                             Rvoooab, Rvvooaa, Rvvoobb, Rvvooab, Rvvooba, Rvovoaa, Rvovobb, Rvovoba, Rvovoab, Rvvvoaa,
                             Rvvvobb, Rvvvoba, Rvvvoab, Rvvvvaa, Rvvvvbb, Rvvvvab, Tvoa, Tvob, Tvvooaa, Tvvoobb,
                             Tvvooab, Tvvooba, Zvoa, Zvob, Zvvooaa, Zvvoobb, Zvvooab, Zvvooba, Gvoa, Gvob, Gvvooaa,
                             Gvvoobb, Gvvooab, Avvooaa, Avvoobb, Avvooab, Avvooba, Uvvooaa, Uvvoobb, Uvvooab, Qooooaa,
                             Qoooobb, Qooooab, Qvoooaa, Qvooobb, Qvoooba, Qvoooab, Qvovoaaaa, Qvovobbbb, Qvovoaabb,
                             Qvovobbaa, Qvovoabab, Qvovobaba, Qooa, Qoob, Qvva, Qvvb, Qvoa, Qvob, Oa, Ob, Va, Vb,
                             vvvv);
    if (ladder != 0)
      amp_ao_ladder_os(VNNNN, Ca, Cb, Znnooaa, Znnoobb, Znnooab, Ynnooaa, Ynnoobb, Ynnooab, Zvvooaa, Zvvoobb,
                       Zvvooab, Gvvooaa, Gvvoobb, Gvvooab, N, Nc, Oa, Ob, Va, Vb);
  });
  for (const char* a : {Gvvooab, Gvvoobb, Gvvooaa, Gvob, Gvoa, Qvob, Qvoa, Qvvb, Qvva, Qoob, Qooa, Qvovobaba,
                        Qvovoabab, Qvovobbaa, Qvovoaabb, Qvovobbbb, Qvovoaaaa, Qvoooba, Qvoooab, Qvooobb, Qvoooaa,
                        Qooooab, Qoooobb, Qooooaa, Uvvooab, Uvvoobb, Uvvooaa, Avvooba, Avvooab, Avvoobb, Avvooaa})
    tc_free_array(a);
  for (const char* f : kFamilies) timer_op(f, 'r');
  timer_op("CCSD Response", '+');
  timer_op("CCSD Response", 'r');
}
