// Open-shell CCSD: the residual assembler over the singles a, b and the
// doubles aa, bb, ab, and its solver on the open-shell iteration.
#include <cmath>
#include <cstdio>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

// Computes the open-shell CCSD residual for singles G1a, G1b and doubles Gaa, Gbb, Gab, and runs
// the iteration that drives it. Arrays are addressed by name in a store, so the steps pass data to
// one another through shared arrays rather than return values. amp_ccsd_solve_os creates the work
// arrays and hands the loop a callback; this calls amp_resid_ccsd_os, which runs the start terms
// first and the CcsdOs steps in a fixed order. That order matters because the Qoo, Qvv, Qvo, Qvooo
// and Qoooo arrays are refilled with different intermediates, each used up before the next
// overwrites it. Same-spin doubles are accumulated unsymmetrised and antisymmetrised by the last
// step.
void amp_sd_start_terms_os(const AmpSdStartOs& a) {
  const int oa = a.oa, ob = a.ob, va = a.va, vb = a.vb;
  const double one = 1.0;
  // Tba is Tab with the two spins exchanged. It has to be refreshed before anything else, because
  // terms 20 and 24 read it here and tau() copies it into Aba; a stale Tba would mix amplitudes of
  // two iterations.
  Xbaji_os(a.Tba, a.Tab, oa, ob, va, vb, 0.0, 1.0);                                             // 1
  // The trailing 0.0 discards what G1a held from the previous iteration. Later terms pass 1.0 and
  // add, so terms 2-6 must stay ahead of every other write to G.
  tc_lincomb_master(a.G1a, a.Fa, &one, 0, 0, 1, va, oa, 0.0);                                   // 2
  tc_lincomb_master(a.G1b, a.Fb, &one, 0, 0, 1, vb, ob, 0.0);                                   // 3
  amp_lincomb_doubles_os({a.Gaa, a.Gbb, a.Gab, nullptr}, {a.Rvvooaa, a.Rvvoobb, a.Rvvooab, nullptr}, 1.0, 0.0, oa, ob,
                         va, vb);                                                               // 4-6
  tc_update_singles(a.G1a, a.T1a, a.eoa, a.eva, oa, va, 1, 1.0, 1.0);                           // 7
  tc_update_singles(a.G1b, a.T1b, a.eob, a.evb, ob, vb, 1, 1.0, 1.0);                           // 8
  tc_vvoo_vo_to_vo_os(a.Rvovoaa, a.T1a, a.G1a, oa, oa, va, va, -1, -1.0, 1.0);                  // 9
  tc_vvoo_vo_to_vo_os(a.Rvovobb, a.T1b, a.G1b, ob, ob, vb, vb, -1, -1.0, 1.0);                  // 10
  // Only the ab block of Rvvoo exists, so it serves both spins: this call sums over the beta pair
  // and leaves an alpha single, while the _mixed kernel below sums over the alpha pair and leaves
  // a beta single.
  tc_vvoo_vo_to_vo_os(a.Rvvooab, a.T1b, a.G1a, oa, ob, va, vb, 1, 1.0, 1.0);                    // 11
  tc_vvoo_vo_to_vo_os_mixed(a.Rvvooab, a.T1a, a.G1b, oa, ob, va, vb, 1, 1.0, 1.0);              // 12
  tc_vvoo_vo_to_vo_os(a.Taa, a.Fa, a.G1a, oa, oa, va, va, 1, 1.0, 1.0);                         // 13
  tc_vvoo_vo_to_vo_os(a.Tbb, a.Fb, a.G1b, ob, ob, vb, vb, 1, 1.0, 1.0);                         // 14
  tc_vvoo_vo_to_vo_os(a.Tab, a.Fb, a.G1a, oa, ob, va, vb, 1, 1.0, 1.0);                         // 15
  tc_vvoo_vo_to_vo_os_mixed(a.Tab, a.Fa, a.G1b, oa, ob, va, vb, 1, 1.0, 1.0);                   // 16
  // Same-spin sums take half the mixed factor because a pair of equal-spin indices is met in both
  // orders. With indices 1 and 2, (1,2) and (2,1) are both visited and give the same product, so
  // -0.5 twice equals -1.0; an alpha-beta pair is met once and takes -1.0 directly.
  XbijkYbajk_os(a.Rvoooaa, a.Taa, a.G1a, oa, oa, va, va, -0.5, 1.0);                            // 17
  XbijkYbajk_os(a.Rvooobb, a.Tbb, a.G1b, ob, ob, vb, vb, -0.5, 1.0);                            // 18
  XbijkYbajk_os(a.Rvoooab, a.Tab, a.G1b, oa, ob, va, vb, -1.0, 1.0);                            // 19
  XbijkYbajk_os(a.Rvoooba, a.Tba, a.G1a, ob, oa, vb, va, -1.0, 1.0);                            // 20
  XbcajYbcij_os(a.Rvvvoaa, a.Taa, a.G1a, oa, oa, va, va, 0.5, 1.0);                             // 21
  XbcajYbcij_os(a.Rvvvobb, a.Tbb, a.G1b, ob, ob, vb, vb, 0.5, 1.0);                             // 22
  XbcajYbcij_os(a.Rvvvoab, a.Tab, a.G1a, oa, ob, va, vb, 1.0, 1.0);                             // 23
  XbcajYbcij_os(a.Rvvvoba, a.Tba, a.G1b, ob, oa, vb, va, 1.0, 1.0);                             // 24
  // The same-spin block gets one product with factor 4.0, and the antisymmetrisation at the end of
  // the residual supplies the index exchanges. Gab has no such step, so both of its products, T1a
  // with Fb and Fa with T1b, are written out with factor 1.0.
  tc_t1_t1_to_vvoo_os(a.Gaa, a.T1a, a.Fa, oa, oa, va, va, 1, 4.0, 1.0);                         // 25
  tc_t1_t1_to_vvoo_os(a.Gbb, a.T1b, a.Fb, ob, ob, vb, vb, 1, 4.0, 1.0);                         // 26
  tc_t1_t1_to_vvoo_os(a.Gab, a.T1a, a.Fb, oa, ob, va, vb, 1, 1.0, 1.0);                         // 27
  tc_t1_t1_to_vvoo_os(a.Gab, a.Fa, a.T1b, oa, ob, va, vb, 1, 1.0, 1.0);                         // 28
  tc_vvvo_t1_to_vvoo_os(a.Gaa, a.Rvvvoaa, a.T1a, oa, oa, va, va, 2.0);                          // 29
  tc_vvvo_t1_to_vvoo_os(a.Gbb, a.Rvvvobb, a.T1b, ob, ob, vb, vb, 2.0);                          // 30
  tc_vvvo_t1_to_vvoo_os(a.Gab, a.Rvvvoab, a.T1a, oa, ob, va, vb, 1.0);                          // 31
  tc_vvvo_t1_to_vvoo_os_mixed(a.Gab, a.Rvvvoba, a.T1b, oa, ob, va, vb, 1.0);                    // 32
  tc_vooo_t1_to_vvoo_os(a.Gaa, a.Rvoooaa, a.T1a, oa, oa, va, va, -2.0);                         // 33
  tc_vooo_t1_to_vvoo_os(a.Gbb, a.Rvooobb, a.T1b, ob, ob, vb, vb, -2.0);                         // 34
  tc_vooo_t1_to_vvoo_os(a.Gab, a.Rvoooab, a.T1b, oa, ob, va, vb, -1.0);                         // 35
  // The ab block needs T1 on either side: term 35 puts T1b on the beta virtual, and this one puts
  // T1a on the alpha virtual from the ba integrals. Dropping one would break the balance between
  // the spins.
  tc_t1_left_accumulate_os(a.Gab, a.Rvoooba, a.T1a, oa, ob, va, vb, -1.0);                      // 36
}

namespace {

// The arrays of one residual (names in the store) and the dimensions; the
// steps of amp_resid_ccsd_os are its members, in the order they run (the
// numbers are the terms of the residual).
struct CcsdOs : AmpCcsdOs {
  int vvvv;

  // The accessors bundle array names in the fixed order aa, bb, ab, ba, which the shared helpers
  // rely on. The methods are const because only names are held here; the arrays behind them are
  // still modified.
  AmpBlocksOs T() const { return {Taa, Tbb, Tab, Tba}; }
  AmpBlocksOs A() const { return {Aaa, Abb, Aab, Aba}; }
  // There is no Gba: the residual keeps a single mixed block, so the fourth name is null and a
  // helper given G() must not be asked to write it.
  AmpBlocksOs G() const { return {Gaa, Gbb, Gab, nullptr}; }

  void start_terms() const;
  void tau() const;
  void pair_intermediates() const;
  void singles_of_intermediates() const;
  void fock_t1_terms() const;
  void ring_terms() const;
  void vooo_terms() const;
  void oooo_terms() const;
  void t1_t1_terms() const;
};

// G from the Fock and integral blocks, the singles terms and the doubles terms linear in T1.
void CcsdOs::start_terms() const {
  amp_sd_start_terms_os({.eoa = eoa, .eob = eob, .eva = eva, .evb = evb, .Fa = Fa, .Fb = Fb, .Rvoooaa = Rvoooaa,
                         .Rvooobb = Rvooobb, .Rvoooba = Rvoooba, .Rvoooab = Rvoooab, .Rvvooaa = Rvvooaa,
                         .Rvvoobb = Rvvoobb, .Rvvooab = Rvvooab, .Rvovoaa = Rvovoaa, .Rvovobb = Rvovobb,
                         .Rvvvoaa = Rvvvoaa, .Rvvvobb = Rvvvobb, .Rvvvoba = Rvvvoba, .Rvvvoab = Rvvvoab, .T1a = T1a,
                         .T1b = T1b, .Taa = Taa, .Tbb = Tbb, .Tab = Tab, .Tba = Tba, .G1a = G1a, .G1b = G1b,
                         .Gaa = Gaa, .Gbb = Gbb, .Gab = Gab, .oa = oa, .ob = ob, .va = va, .vb = vb});  // 1-36
}

// A = T + the products of the singles (the tau arrays).
void CcsdOs::tau() const {
  const double one = 1.0;
  // This helper call fills Aaa, Abb and Aab, so Aba needs its own copy below. All four copies
  // overwrite and must precede the T1 products, which add to them.
  amp_lincomb_doubles_os(A(), T(), 1.0, 0.0, oa, ob, va, vb);                                   // 56-58
  tc_lincomb_general(Aba, Tba, &one, 0, 0, 1, ob, oa, vb, va, 0.0);                             // 59
  tc_t1_t1_to_vvoo_os(Aaa, T1a, T1a, oa, oa, va, va, 0, -2.0 / 3.0, 1.0);                       // 60
  tc_t1_t1_to_vvoo_os(Abb, T1b, T1b, ob, ob, vb, vb, 0, -2.0 / 3.0, 1.0);                       // 61
  // The mixed products use the same factor with the T1 arrays swapped, which keeps Aba equal to
  // Aab with its spins exchanged. Later steps choose either one to suit a kernel's index order, so
  // a change to one has to be made in both.
  tc_t1_t1_to_vvoo_os(Aab, T1a, T1b, oa, ob, va, vb, 1, -2.0 / 3.0, 1.0);                       // 62
  tc_t1_t1_to_vvoo_os(Aba, T1b, T1a, ob, oa, vb, va, 1, -2.0 / 3.0, 1.0);                       // 63
}

// Qoo, Qvv and Qvo from Rvvoo with A and T1.
void CcsdOs::pair_intermediates() const {
  // In each Q array the same-spin part comes first with 0.0, clearing the old contents, and the
  // mixed part is then added with 1.0. Swapping the two calls would lose the mixed part. The 0.5
  // compensates for equal-spin virtual pairs being summed in both orders.
  XabikYabjk_os(Rvvooaa, Aaa, Qooa, oa, oa, va, va, 0.5, 0.0);                                  // 64
  XabikYabjk_os(Rvvooab, Aab, Qooa, oa, ob, va, vb, 1.0, 1.0);                                  // 65
  XabikYabjk_os(Rvvoobb, Abb, Qoob, ob, ob, vb, vb, 0.5, 0.0);                                  // 66
  // Qoob needs the free index on the beta occupied of Aab, so this kernel sums over the first
  // occupied index instead of the second, which is what gave Qooa above.
  XabkiYabkj(Rvvooab, Aab, Qoob, oa, ob, va, vb, 1.0, 1.0);                                     // 67
  XacijYbcij_os(Rvvooaa, Aaa, Qvva, oa, oa, va, va, 1, 0.5, 0.0);                               // 68
  XacijYbcij_os(Rvvooab, Aab, Qvva, oa, ob, va, vb, 1, 1.0, 1.0);                               // 69
  XacijYbcij_os(Rvvoobb, Abb, Qvvb, ob, ob, vb, vb, 1, 0.5, 0.0);                               // 70
  // With flag -1 and the virtual dimensions given as vb, va, the sum runs over the alpha virtual
  // of the ab arrays and leaves a vb by vb result. Together with term 69 this gives both spins
  // without ba integrals.
  XacijYbcij_os(Rvvooab, Aab, Qvvb, oa, ob, vb, va, -1, 1.0, 1.0);                              // 71
  tc_vvoo_vo_to_vo_os(Rvvooaa, T1a, Qvoa, oa, oa, va, va, 1, 1.0, 0.0);                         // 72
  tc_vvoo_vo_to_vo_os(Rvvooab, T1b, Qvoa, oa, ob, va, vb, 1, 1.0, 1.0);                         // 73
  tc_vvoo_vo_to_vo_os(Rvvoobb, T1b, Qvob, ob, ob, vb, vb, 1, 1.0, 0.0);                         // 74
  tc_vvoo_vo_to_vo_os_mixed(Rvvooab, T1a, Qvob, oa, ob, va, vb, 1, 1.0, 1.0);                   // 75
}

// The singles terms of the intermediates; Qvo from the Fock block.
void CcsdOs::singles_of_intermediates() const {
  double ca = 0.0, cb = 0.0, h = 0.0;
  // The traces must be taken while Qoo still holds Rvvoo times A from pair_intermediates();
  // fock_t1_terms() overwrites it.
  tc_trace_bcast(Qooa, &ca, oa);                                                                // 76
  tc_trace_bcast(Qoob, &cb, ob);                                                                // 77
  // Each trace holds half of its same-spin sum plus the whole mixed sum, so the mixed part is
  // counted twice in ca + cb. Halving gives aa/4 + bb/4 + ab. With aa = bb = 0.4 and ab = 0.3,
  // each trace is 0.2 + 0.3 = 0.5 and h = 0.5, which equals 0.1 + 0.1 + 0.3.
  h = 0.5 * (ca + cb);  // the kernels take the master's value
  tc_lincomb_master(G1a, T1a, &h, 0, 0, 1, va, oa, 1.0);                                        // 78
  tc_lincomb_master(G1b, T1b, &h, 0, 0, 1, vb, ob, 1.0);                                        // 79
  tc_vv_vo_to_vo(G1a, Qvva, T1a, oa, va, 1, -1.0);                                              // 80
  tc_vv_vo_to_vo(G1b, Qvvb, T1b, ob, vb, 1, -1.0);                                              // 81
  tc_vo_oo_to_vo(G1a, Qooa, T1a, oa, va, 1, -1.0, 1.0);                                         // 82
  tc_vo_oo_to_vo(G1b, Qoob, T1b, ob, vb, 1, -1.0, 1.0);                                         // 83
  // Qvo still holds Rvvoo times T1 here. Contracted with A it completes the singles, and nothing
  // after term 87 in this residual's own steps writes to G1a or G1b.
  tc_vvoo_vo_to_vo_os(Aaa, Qvoa, G1a, oa, oa, va, va, 1, 1.0, 1.0);                             // 84
  tc_vvoo_vo_to_vo_os(Aab, Qvob, G1a, oa, ob, va, vb, 1, 1.0, 1.0);                             // 85
  tc_vvoo_vo_to_vo_os(Abb, Qvob, G1b, ob, ob, vb, vb, 1, 1.0, 1.0);                             // 86
  tc_vvoo_vo_to_vo_os_mixed(Aab, Qvoa, G1b, oa, ob, va, vb, 1, 1.0, 1.0);                       // 87
  // From here Qvo changes meaning: the 0.0 drops Rvvoo times T1 and starts A times the Fock block.
  // This may only happen after terms 84-87, and fock_t1_terms() depends on the new contents for
  // terms 101-104.
  tc_vvoo_vo_to_vo_os(Aaa, Fa, Qvoa, oa, oa, va, va, 1, 1.0, 0.0);                              // 88
  tc_vvoo_vo_to_vo_os(Aab, Fb, Qvoa, oa, ob, va, vb, 1, 1.0, 1.0);                              // 89
  tc_vvoo_vo_to_vo_os(Abb, Fb, Qvob, ob, ob, vb, vb, 1, 1.0, 0.0);                              // 90
  tc_vvoo_vo_to_vo_os_mixed(Aab, Fa, Qvob, oa, ob, va, vb, 1, 1.0, 1.0);                        // 91
}

// The intermediates of F and T1 and their doubles terms.
void CcsdOs::fock_t1_terms() const {
  double ca = 0.0, cb = 0.0;
  // Qvv and Qoo are reused for products of the Fock block and T1. Their earlier contents were last
  // needed by the singles terms 78-83, so this step cannot move ahead of
  // singles_of_intermediates().
  tc_vo_vo_to_vv(Qvva, Fa, T1a, oa, va, 1.0, 0.0);                                              // 92
  tc_vo_vo_to_vv(Qvvb, Fb, T1b, ob, vb, 1.0, 0.0);                                              // 93
  tc_vo_vo_to_oo(Qooa, Fa, T1a, oa, va, 1.0, 0.0);                                              // 94
  tc_vo_vo_to_oo(Qoob, Fb, T1b, ob, vb, 1.0, 0.0);                                              // 95
  tc_trace_bcast(Qooa, &ca, oa);                                                                // 96
  tc_trace_bcast(Qoob, &cb, ob);                                                                // 97
  // The trace of F times T1 over both spins is a single number that scales the whole of A into G.
  // The 1.0 keeps what G has gathered so far. Unlike h above there is no factor 0.5, since each
  // spin's sum appears in just one trace.
  amp_lincomb_doubles_os(G(), A(), ca + cb, 1.0, oa, ob, va, vb);                               // 98-100
  // Qvo holds A times F at this point. As in the start terms, the same-spin block takes one
  // product with 4.0, and the mixed block takes both placements of T1 with 1.0.
  tc_t1_t1_to_vvoo_os(Gaa, T1a, Qvoa, oa, oa, va, va, 1, 4.0, 1.0);                             // 101
  tc_t1_t1_to_vvoo_os(Gbb, T1b, Qvob, ob, ob, vb, vb, 1, 4.0, 1.0);                             // 102
  tc_t1_t1_to_vvoo_os(Gab, T1a, Qvob, oa, ob, va, vb, 1, 1.0, 1.0);                             // 103
  tc_t1_t1_to_vvoo_os(Gab, Qvoa, T1b, oa, ob, va, vb, 1, 1.0, 1.0);                             // 104
  amp_fock_vv_doubles_os(G(), A(), Qvva, Qvvb, 1, -1.0, oa, ob, va, vb);                        // 105-108
  amp_fock_oo_doubles_os(G(), A(), Qooa, Qoob, oa, ob, va, vb);                                 // 109-112
}

// The Qvovo ring intermediates from Rvvvo T1 and the rings on A.
void CcsdOs::ring_terms() const {
  tc_t1_build_blocks_os(Qvovoaaaa, Rvvvoaa, T1a, oa, oa, va, va, va, 1);                        // 113
  tc_t1_build_blocks_os(Qvovobbbb, Rvvvobb, T1b, ob, ob, vb, vb, vb, 1);                        // 114
  // Rvvvoab feeds two different rings. Contracted with T1a it gives the aabb block, of size va,
  // vb, oa, ob; contracted with T1b and flag -1 it gives abab, of size va, va, ob, ob. Rvvvoba
  // does the same with the spins exchanged.
  tc_t1_build_blocks_os(Qvovoaabb, Rvvvoab, T1a, oa, ob, va, vb, va, 1);                        // 115
  tc_t1_build_blocks_os(Qvovobbaa, Rvvvoba, T1b, ob, oa, vb, va, vb, 1);                        // 116
  tc_t1_build_blocks_os(Qvovoabab, Rvvvoab, T1b, ob, ob, va, va, vb, -1);                       // 117
  tc_t1_build_blocks_os(Qvovobaba, Rvvvoba, T1a, oa, oa, vb, vb, va, -1);                       // 118
  // Qvv is refilled from the ring blocks just built: the same-spin block enters with -1.0 and
  // clears the array, then the mixed block is added with +1.0. The F times T1 version must already
  // have been used by terms 105-108.
  tc_diag_pair_sum(Qvovoaaaa, Qvva, oa, va, -1, -1.0, 0.0);                                     // 119
  tc_diag_pair_sum(Qvovoabab, Qvva, ob, va, -1, 1.0, 1.0);                                      // 120
  tc_diag_pair_sum(Qvovobbbb, Qvvb, ob, vb, -1, -1.0, 0.0);                                     // 121
  tc_diag_pair_sum(Qvovobaba, Qvvb, oa, vb, -1, 1.0, 1.0);                                      // 122
  // Here Qvv enters with +1.0, whereas the F times T1 version in fock_t1_terms() entered with
  // -1.0. The sign belongs to the contents, so the two calls cannot be merged without negating one
  // of the arrays.
  amp_fock_vv_doubles_os(G(), A(), Qvva, Qvvb, 1, 1.0, oa, ob, va, vb);                         // 123-126
  // Gaa collects rings whose inner occupied-virtual pair is alpha (Aaa) or beta (Aba, term 129).
  // One placement with factor 4.0 is enough, as the final antisymmetrisation produces the others.
  XacikYcbkj_os(Gaa, Qvovoaaaa, Aaa, oa, oa, oa, va, va, va, 1, 1, 1, 4.0, 1.0);                // 127
  XacikYcbkj_os(Gbb, Qvovobbbb, Abb, ob, ob, ob, vb, vb, vb, 1, 1, 1, 4.0, 1.0);                // 128
  XacikYcbkj_os(Gaa, Qvovoaabb, Aba, oa, oa, ob, va, va, vb, 1, 1, 1, 4.0, 1.0);                // 129
  XacikYcbkj_os(Gbb, Qvovobbaa, Aab, ob, ob, oa, vb, vb, va, 1, 1, 1, 4.0, 1.0);                // 130
  // Gab needs its ring placements explicitly. Terms 131-134 attach an alpha or a beta inner pair
  // to either side of the block.
  XacikYcbkj_os(Gab, Qvovoaaaa, Aab, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);                // 131
  XacikYbcjk(Gab, Aaa, Qvovobbaa, oa, ob, oa, va, vb, va, 1, -1, 1, 1.0, 1.0);                  // 132
  XacikYcbkj_os(Gab, Qvovoaabb, Abb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);                // 133
  XacikYbcjk(Gab, Aab, Qvovobbbb, oa, ob, ob, va, vb, vb, 1, -1, 1, 1.0, 1.0);                  // 134
  // In the last two rings the inner pair has one index of each spin, hence the abab and baba
  // blocks, the exchanged virtual dimensions and the factor -1.0.
  XacikYcbkj_os(Gab, Qvovobaba, Aab, oa, ob, oa, vb, va, vb, 1, -1, -1, -1.0, 1.0);             // 135
  XacikYbcjk(Gab, Aab, Qvovoabab, oa, ob, ob, vb, va, va, -1, 1, -1, -1.0, 1.0);                // 136
}

// The Qvooo intermediates from Rvvvo A and Rvooo T1, and their doubles terms.
void CcsdOs::vooo_terms() const {
  // The mixed blocks are built with 2.0 and the same-spin ones with 1.0, which is the usual 1 to
  // 1/2 ratio doubled. The doubles terms undo the doubling: for Gab, 2.0 times the -0.5 of term
  // 151 gives -1.0.
  XbcakYbcij(Qvoooaa, Rvvvoaa, Aaa, oa, oa, va, va, 1.0);                                       // 137
  XbcakYbcij(Qvooobb, Rvvvobb, Abb, ob, ob, vb, vb, 1.0);                                       // 138
  XbcakYbcij(Qvoooab, Rvvvoab, Aab, oa, ob, va, vb, 2.0);                                       // 139
  XbcakYbcij(Qvoooba, Rvvvoba, Aba, ob, oa, vb, va, 2.0);                                       // 140
  // Summing an occupied index pair out of Qvooo gives Qvo. The alpha result takes the aa and ab
  // blocks, the beta result bb and ba, and the same-spin call goes first because it clears the
  // array.
  tc_pair_slice_sum_os(Qvoooaa, Qvoa, oa, oa, va, 1.0, 0.0);                                    // 141
  tc_pair_slice_sum_os(Qvoooab, Qvoa, oa, ob, va, 1.0, 1.0);                                    // 142
  tc_pair_slice_sum_os(Qvooobb, Qvob, ob, ob, vb, 1.0, 0.0);                                    // 143
  tc_pair_slice_sum_os(Qvoooba, Qvob, ob, oa, vb, 1.0, 1.0);                                    // 144
  tc_t1_t1_to_vvoo_os(Gaa, T1a, Qvoa, oa, oa, va, va, 1, 2.0, 1.0);                             // 145
  tc_t1_t1_to_vvoo_os(Gbb, T1b, Qvob, ob, ob, vb, vb, 1, 2.0, 1.0);                             // 146
  tc_t1_t1_to_vvoo_os(Gab, T1a, Qvob, oa, ob, va, vb, 1, 0.5, 1.0);                             // 147
  tc_t1_t1_to_vvoo_os(Gab, Qvoa, T1b, oa, ob, va, vb, 1, 0.5, 1.0);                             // 148
  tc_vooo_t1_to_vvoo_os(Gaa, Qvoooaa, T1a, oa, oa, va, va, -1.0);                               // 149
  tc_vooo_t1_to_vvoo_os(Gbb, Qvooobb, T1b, ob, ob, vb, vb, -1.0);                               // 150
  tc_vooo_t1_to_vvoo_os(Gab, Qvoooab, T1b, oa, ob, va, vb, -0.5);                               // 151
  tc_t1_left_accumulate_os(Gab, Qvoooba, T1a, oa, ob, va, vb, -0.5);                            // 152
  // Qvo is refilled for the third time in the residual, now from Rvooo and A. Terms 145-148 must
  // have consumed the previous version, and the sign of the doubles terms changes from plus to
  // minus with the new contents.
  XbijkYbajk_os(Rvoooaa, Aaa, Qvoa, oa, oa, va, va, 1.0, 0.0);                                  // 153
  XbijkYbajk_os(Rvooobb, Abb, Qvob, ob, ob, vb, vb, 1.0, 0.0);                                  // 154
  XbijkYbajk_os(Rvoooab, Aab, Qvob, oa, ob, va, vb, 2.0, 1.0);                                  // 155
  XbijkYbajk_os(Rvoooba, Aba, Qvoa, ob, oa, vb, va, 2.0, 1.0);                                  // 156
  tc_t1_t1_to_vvoo_os(Gaa, T1a, Qvoa, oa, oa, va, va, 1, -2.0, 1.0);                            // 157
  tc_t1_t1_to_vvoo_os(Gbb, T1b, Qvob, ob, ob, vb, vb, 1, -2.0, 1.0);                            // 158
  tc_t1_t1_to_vvoo_os(Gab, T1a, Qvob, oa, ob, va, vb, 1, -0.5, 1.0);                            // 159
  tc_t1_t1_to_vvoo_os(Gab, Qvoa, T1b, oa, ob, va, vb, 1, -0.5, 1.0);                            // 160
  // Qoo is rebuilt from Rvooo and T1, replacing F times T1, which terms 109-112 have already used.
  // Each spin sums over T1 of both spins: Qoob takes its alpha part from Rvoooab, and Qooa its
  // beta part from Rvoooba.
  tc_vvoo_t1_to_2idx_t_os(Rvoooaa, T1a, Qooa, oa, oa, va, -1, 1.0, 0.0);                        // 161
  tc_vvoo_t1_to_2idx_t_os(Rvooobb, T1b, Qoob, ob, ob, vb, -1, 1.0, 0.0);                        // 162
  tc_vvoo_t1_to_2idx_t_os(Rvoooab, T1a, Qoob, oa, ob, va, -1, 1.0, 1.0);                        // 163
  tc_vvoo_t1_to_2idx_t_os(Rvoooba, T1b, Qooa, ob, oa, vb, -1, 1.0, 1.0);                        // 164
  amp_fock_oo_doubles_os(G(), A(), Qooa, Qoob, oa, ob, va, vb);                                 // 165-168
}

// The Qoooo ladder and the Qvooo intermediates from Rvooo A.
void CcsdOs::oooo_terms() const {
  tc_t1_left_build_os(Qooooaa, Rvoooaa, T1a, oa, oa, va, 1.0);                                  // 169
  tc_t1_left_build_os(Qoooobb, Rvooobb, T1b, ob, ob, vb, 1.0);                                  // 170
  // In the mixed block either electron can carry the T1 factor, so the T1a part is built first and
  // the T1b part accumulated onto it. The build call has to come first.
  tc_t1_left_build_os(Qooooab, Rvoooab, T1a, oa, ob, va, 1.0);                                  // 171
  tc_t1_left_accumulate_os_b(Qooooab, Rvoooba, T1b, oa, ob, vb, 1.0);                           // 172
  XijklYabkl_os(Gaa, Qooooaa, Aaa, oa, oa, va, va, 1.0);                                        // 173
  XijklYabkl_os(Gbb, Qoooobb, Abb, ob, ob, vb, vb, 1.0);                                        // 174
  XijklYabkl_os(Gab, Qooooab, Aab, oa, ob, va, vb, 1.0);                                        // 175
  // The 0.0 discards the Rvvvo times A version of Qvooo, so vooo_terms() must have finished with
  // it. Within each of the four blocks the first call clears and the following ones add.
  XbilkYbalj(Qvoooaa, Rvoooaa, Aaa, oa, oa, oa, va, va, 1.0, 0.0);                              // 176
  XbilkYbalj(Qvoooaa, Rvoooba, Aba, oa, oa, ob, va, vb, 1.0, 1.0);                              // 177
  XbilkYbalj(Qvooobb, Rvooobb, Abb, ob, ob, ob, vb, vb, 1.0, 0.0);                              // 178
  XbilkYbalj(Qvooobb, Rvoooab, Aab, ob, ob, oa, vb, va, 1.0, 1.0);                              // 179
  // The mixed blocks take three contributions, one more than the same-spin blocks. The terms with
  // -1.0 bring in the same-spin A or the same-spin integrals, as in Aaa with Rvoooab.
  XbilkYbalj_b(Qvoooab, Rvoooba, Aab, oa, ob, oa, va, vb, 1.0, 0.0);                            // 180
  XbjlkYabil(Qvoooab, Rvoooab, Aaa, oa, ob, oa, va, va, -1.0, 1.0);                             // 181
  XbjlkYabil(Qvoooab, Rvooobb, Aab, oa, ob, ob, va, vb, -1.0, 1.0);                             // 182
  XbilkYbalj_b(Qvoooba, Rvoooab, Aba, ob, oa, ob, vb, va, 1.0, 0.0);                            // 183
  XbjlkYabil(Qvoooba, Rvoooba, Abb, ob, oa, ob, vb, vb, -1.0, 1.0);                             // 184
  XbjlkYabil(Qvoooba, Rvoooaa, Aba, ob, oa, oa, vb, va, -1.0, 1.0);                             // 185
  tc_vooo_t1_to_vvoo_os(Gaa, Qvoooaa, T1a, oa, oa, va, va, 4.0);                                // 186
  tc_vooo_t1_to_vvoo_os(Gbb, Qvooobb, T1b, ob, ob, vb, vb, 4.0);                                // 187
  tc_vooo_t1_to_vvoo_os(Gab, Qvoooab, T1b, oa, ob, va, vb, 1.0);                                // 188
  tc_t1_left_accumulate_os(Gab, Qvoooba, T1a, oa, ob, va, vb, 1.0);                             // 189
}

// The terms quadratic in T1 through the transformed Rvvoo; the same-spin blocks antisymmetrised.
void CcsdOs::t1_t1_terms() const {
  double ca = 0.0, cb = 0.0, c = 0.0;
  // amp_quadratic_block_os was handed the Qoooo and Qoo arrays as work space, so this step takes
  // nothing from them. It rebuilds Qoooo from Rvvoo with two T1 factors, then Qoo from Qoooo, then
  // Qvo from Qoo, and each stage needs the one before it.
  tc_two_sided_transform_os(Qooooaa, Rvvooaa, T1a, T1a, oa, oa, va, va);                        // 237
  tc_two_sided_transform_os(Qoooobb, Rvvoobb, T1b, T1b, ob, ob, vb, vb);                        // 238
  tc_two_sided_transform_os(Qooooab, Rvvooab, T1a, T1b, oa, ob, va, vb);                        // 239
  // Qooa takes the aa and ab blocks. Qoob takes bb and then the ab block again through the _c
  // variant, which sums over the alpha pair, so no ba block of Qoooo is needed.
  tc_pair_slice_sum_os_b(Qooooaa, Qooa, oa, oa, 1.0, 0.0);                                      // 240
  tc_pair_slice_sum_os_b(Qooooab, Qooa, oa, ob, 1.0, 1.0);                                      // 241
  tc_pair_slice_sum_os_b(Qoooobb, Qoob, ob, ob, 1.0, 0.0);                                      // 242
  tc_pair_slice_sum_os_c(Qooooab, Qoob, oa, ob, 1.0, 1.0);                                      // 243
  tc_trace_bcast(Qooa, &ca, oa);                                                                // 244
  tc_trace_bcast(Qoob, &cb, ob);                                                                // 245
  // The sum is formed on the master alone and then broadcast. On the other processes c is still
  // 0.0 before msg_op, so using it earlier would drop terms 247-249 there.
  if (msg_master) c = ca + cb;
  msg_op(&c, 1, MSG_DOUBLE, 0, 'b');                                                            // 246
  // Same-spin gets -2c and mixed -c. With ca = 0.02 and cb = 0.01, c is 0.03 and the factors are
  // -0.06 and -0.03.
  tc_t1_t1_to_vvoo_os(Gaa, T1a, T1a, oa, oa, va, va, 1, -2.0 * c, 1.0);                         // 247
  tc_t1_t1_to_vvoo_os(Gbb, T1b, T1b, ob, ob, vb, vb, 1, -2.0 * c, 1.0);                         // 248
  tc_t1_t1_to_vvoo_os(Gab, T1a, T1b, oa, ob, va, vb, 1, -c, 1.0);                               // 249
  tc_vo_oo_to_vo(Qvoa, Qooa, T1a, oa, va, -1, 1.0, 0.0);                                        // 250
  tc_vo_oo_to_vo(Qvob, Qoob, T1b, ob, vb, -1, 1.0, 0.0);                                        // 251
  tc_t1_t1_to_vvoo_os(Gaa, Qvoa, T1a, oa, oa, va, va, 1, 8.0, 1.0);                             // 252
  tc_t1_t1_to_vvoo_os(Gbb, Qvob, T1b, ob, ob, vb, vb, 1, 8.0, 1.0);                             // 253
  tc_t1_t1_to_vvoo_os(Gab, Qvoa, T1b, oa, ob, va, vb, 1, 2.0, 1.0);                             // 254
  tc_t1_t1_to_vvoo_os(Gab, T1a, Qvob, oa, ob, va, vb, 1, 2.0, 1.0);                             // 255
  // These terms carry four T1 factors: two already inside Qoooo from the transform and two applied
  // here.
  tc_two_sided_rank2_os(Gaa, Qooooaa, T1a, T1a, oa, oa, va, va, -2.0);                          // 256
  tc_two_sided_rank2_os(Gbb, Qoooobb, T1b, T1b, ob, ob, vb, vb, -2.0);                          // 257
  tc_two_sided_rank2_os(Gab, Qooooab, T1a, T1b, oa, ob, va, vb, -2.0);                          // 258
  // This has to be the last write to Gaa and Gbb in the residual. The same-spin terms above were
  // added in one index placement, with factors chosen for this step; a term added afterwards would
  // have to be antisymmetric already. Gab has no exchange symmetry and is left alone.
  Xbaji_ss(Gaa, oa, va);                                                                        // 259
  Xbaji_ss(Gbb, ob, vb);                                                                        // 260
}

}  // namespace

void amp_resid_ccsd_os(const AmpCcsdOs& a, int vvvv) {
  // The base struct is initialised from a, so r holds its own copy of the names and dimensions
  // while working on the same stored arrays as the caller.
  const CcsdOs r{a, vvvv};
  // Must run first: it overwrites G with the integral blocks and refreshes Tba. The interaction
  // terms that follow add to that G and use plain T, so they do not have to wait for tau().
  r.start_terms();
  // The fields are filled by position, so the order here has to match the declaration. The null
  // stands in the place of the ba block of Rvvoo.
  const AmpDoublesIntsOs k{a.eoa, a.eob, a.eva, a.evb, a.Rooooaa, a.Roooobb, a.Rooooab, a.Rvvooaa,
                           a.Rvvoobb, a.Rvvooab, nullptr, a.Rvovoaa, a.Rvovobb, a.Rvovoba, a.Rvovoab, a.Rvvvvaa,
                           a.Rvvvvbb, a.Rvvvvab, a.oa, a.ob, a.va, a.vb};
  amp_doubles_interaction_os(k, a.Taa, a.Tbb, a.Tab, a.Gaa, a.Gbb, a.Gab, vvvv);                // 37-55
  r.tau();
  r.pair_intermediates();
  r.singles_of_intermediates();
  r.fock_t1_terms();
  r.ring_terms();
  r.vooo_terms();
  r.oooo_terms();
  const AmpQuadraticWorkOs q{a.Qooooaa, a.Qoooobb, a.Qooooab, a.Qvovoaaaa, a.Qvovobbbb, a.Qvovoaabb,
                             a.Qvovobbaa, a.Qvovoabab, a.Qvovobaba, a.Qooa, a.Qoob, a.Qvva, a.Qvvb, a.Gaa,
                             a.Gbb, a.Gab};
  // T is passed for both amplitude factors, so the quadratic terms are built on the plain doubles
  // and not on A.
  const AmpBlocksOs K{a.Rvvooaa, a.Rvvoobb, a.Rvvooab, nullptr}, T{a.Taa, a.Tbb, a.Tab, a.Tba};
  amp_quadratic_block_os(K, T, T, q, a.oa, a.ob, a.va, a.vb);                                   // 190-236
  r.t1_t1_terms();
}

void amp_ccsd_solve_os(const AmpCcsdOs& a, const AmpAoLadderOs& l, const double* eref, double* etot, int ladder,
                       int iterations, double threshold) {
  const int oa = a.oa, ob = a.ob, va = a.va, vb = a.vb;
  amp_start_os("CCSD", a.Rvvvvaa, a.Rvvvvbb, a.Rvvvvab, ladder, oa, ob, va, vb);
  amp_ccsd_timers("CCSD Energy", '0');
  // Work arrays, in this order (freed in reverse).
  const struct {
    // Each row gives a name and up to four dimensions; zero slices and blocks mark a two-index
    // array. With oa = 5, ob = 4, va = 20 and vb = 21, Gab holds 20 x 21 x 5 x 4 = 8400 elements.
    // Tba is not in the table although the residual writes it, so it must exist before the solve,
    // like the amplitudes and integrals.
    const char* name;
    int rows, cols, slices, blocks;
  } work[] = {{a.Aaa, va, va, oa, oa},       {a.Abb, vb, vb, ob, ob},       {a.Aab, va, vb, oa, ob},
              {a.Aba, vb, va, ob, oa},       {a.Qooooaa, oa, oa, oa, oa},   {a.Qoooobb, ob, ob, ob, ob},
              {a.Qooooab, oa, ob, oa, ob},   {a.Qvoooaa, va, oa, oa, oa},   {a.Qvooobb, vb, ob, ob, ob},
              {a.Qvoooab, va, ob, oa, ob},   {a.Qvoooba, vb, oa, ob, oa},   {a.Qvovoaaaa, va, va, oa, oa},
              {a.Qvovobbbb, vb, vb, ob, ob}, {a.Qvovoaabb, va, vb, oa, ob}, {a.Qvovobbaa, vb, va, ob, oa},
              {a.Qvovoabab, va, va, ob, ob}, {a.Qvovobaba, vb, vb, oa, oa}, {a.Qooa, oa, oa, 0, 0},
              {a.Qoob, ob, ob, 0, 0},        {a.Qvva, va, va, 0, 0},        {a.Qvvb, vb, vb, 0, 0},
              {a.Qvoa, va, oa, 0, 0},        {a.Qvob, vb, ob, 0, 0},        {a.G1a, va, oa, 0, 0},
              {a.G1b, vb, ob, 0, 0},         {a.Gaa, va, va, oa, oa},       {a.Gbb, vb, vb, ob, ob},
              {a.Gab, va, vb, oa, ob}};
  for (const auto& w : work) tc_create_array(w.name, w.rows, w.cols, w.slices, w.blocks, 1);
  // A nonzero ladder turns off the vvvv contribution inside the residual, because the callback
  // below adds the ladder step instead. Exactly one of the two paths is active; enabling both
  // would count the term twice.
  const int vvvv = ladder != 0 ? 0 : 1;
  // The labels follow the order of the five blocks given to the loop (a, b, aa, bb, ab), with the
  // total last.
  static const char* const labels[] = {"     E(2)a =", "     E(2)b =", "     E(2)aa=",
                                       "     E(2)bb=", "     E(2)ab=", "     E(2)  ="};
  const AmpLoopOs p{"CCSD", true, a.eoa, a.eob, a.eva, a.evb, {a.T1a, a.T1b, a.Taa, a.Tbb, a.Tab},
                    {a.G1a, a.G1b, a.Gaa, a.Gbb, a.Gab}, {a.Fa, a.Fb, a.Rvvooaa, a.Rvvoobb, a.Rvvooab}, labels,
                    oa, ob, va, vb, iterations, threshold, eref, etot};
  // Prepared once ahead of the loop and reused in every iteration. The callback holds it by
  // reference, so it may be freed only after the loop has returned.
  const AmpPackedLadder packed = amp_ladder_packed_for_solve_os("ci.Lnnnn", l.VNNNN, oa, ob, ladder);
  const AmpLoopResult r = amp_solver_loop_os(p, [&] {
    // The residual comes first because it resets G at its start; a ladder contribution written
    // before it would be lost. The ladder therefore works on G blocks that have already been
    // antisymmetrised.
    amp_resid_ccsd_os(a, vvvv);
    if (ladder != 0)
      amp_ao_ladder_os_either(packed, l.VNNNN, l.Ca, l.Cb, l.Tnnaa, l.Tnnbb, l.Tnnab, l.Gnnaa, l.Gnnbb, l.Gnnab, a.Taa,
                              a.Tbb, a.Tab, a.Gaa, a.Gbb, a.Gab, l.N, l.Nc, oa, ob, va, vb);
  });
  amp_ladder_packed_free(packed);
  // With zero iterations there is no converged result to report, so the summary is skipped, while
  // the cleanup below still runs. The loop returns t1 and t2 as squares, hence the square roots.
  if (msg_master && iterations >= 1) {
    std::printf(" T1=%12.10lf, T2=%12.10lf\n E(CCSD) = %17.10lf, E(corr)=%13.10lf\n", std::sqrt(r.t1),
                std::sqrt(r.t2), *etot, r.E);
    std::fflush(stdout);
  }
  // Counts down from the last row so that arrays are released in the opposite order to their
  // creation. Taking the bound from the table's size means a new row is created and freed without
  // further edits.
  for (int k = static_cast<int>(sizeof work / sizeof work[0]) - 1; k >= 0; --k) tc_free_array(work[k].name);
  amp_ccsd_timers("CCSD Energy", 'r');
}
