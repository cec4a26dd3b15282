// Closed-shell CCSD: residual assembler and solver.
#include <cmath>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

// Assembles the closed-shell CCSD residuals and iterates them to convergence. The residual
// function first completes the singles, then adds the doubles terms group by group, reusing a
// small set of Q arrays many times, so the order of its steps is binding. Terms through the vooo
// and vvvo integrals are split off into a helper that takes its amplitudes as arguments. The
// solver owns the work arrays, and adds the particle-particle ladder over basis functions itself
// when the vvvv integrals are not used.
void amp_vooo_doubles_terms(const char* G2, const char* D, const char* X1, const char* Rvooo, const char* Rvvvo,
                            const char* Qoo, const char* Qvo, const char* Qoooo, const char* Qvooo, int no, int nv) {
  XbcakYcbij(Qvooo, Rvvvo, D, no, nv, 1.0);                                  // 42
  tc_vooo_t1_to_vvoo(G2, Qvooo, X1, no, nv, -2.0);                           // 43
  // Reads the same Qvooo as the step before, so it must be done before Qvooo is rebuilt for the
  // products further down.
  tc_pair_slice_sum(Qvooo, Qvo, no, nv);                                     // 44
  tc_t1_t1_to_vvoo(G2, Qvo, X1, no, nv, 1, 1.0, 1.0);                        // 45
  // Weight 0.0 replaces Qvo, which the preceding product has just used. The two intermediates are
  // thus formed and consumed in turn.
  XbijkYbajk(Rvooo, D, Qvo, no, nv, -1.0, 0.0);                              // 46
  tc_t1_t1_to_vvoo(G2, Qvo, X1, no, nv, 1, 1.0, 1.0);                        // 47
  // Qoo is scratch here. Whatever the caller kept in it is lost, so its earlier use must be
  // finished.
  tc_vvoo_t1_to_2idx_t(Rvooo, X1, Qoo, no, nv);                              // 48
  tc_fock_oo_doubles(G2, D, Qoo, no, nv, 1, -2.0, 1.0);                      // 49
  tc_t1_left_build(Qoooo, Rvooo, X1, no, nv, 2.0);                           // 50
  XijklYabkl(G2, Qoooo, D, no, nv);                                          // 51
  // Qvooo is built twice from Rvooo and D with different index pairings, each time followed by the
  // same product with X1 of weight 2.0.
  XbiklYbajl(Qvooo, Rvooo, D, no, nv);                                       // 52
  tc_vooo_t1_to_vvoo(G2, Qvooo, X1, no, nv, 2.0);                            // 53
  XbjklYabil(Qvooo, Rvooo, D, no, nv);                                       // 54
  tc_vooo_t1_to_vvoo(G2, Qvooo, X1, no, nv, 2.0);                            // 55
}

// Fills G1 and G2 from the current amplitudes. A, B and the Q arrays are scratch whose contents
// change meaning several times, so a step can be moved only if the intermediate it reads is still
// the one in place. The numbers at the line ends label the terms; a few are out of sequence
// because products were merged.
void amp_resid_ccsd(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                    const char* T2, const char* G1, const char* G2, const char* Qoo, const char* Qvv,
                    const char* Qvo, const char* Qoooo, const char* Qvooo, const char* Qvvoo, const char* A,
                    const char* B, int no, int nv) {
  const double one = 1.0;
  double c = 0.0, c2 = 0.0;
  // Constant and linear terms of the singles and doubles residuals.
  tc_lincomb_master(G1, F, &one, 0, 0, 1, nv, no, 0.0);                      // 1
  tc_lincomb(G2, Rvvoo, &one, 0, 0, 1, no, nv, 0, 0.0);                      // 2
  amp_sd_linear_terms(eo, ev, F, Rvooo, Rvvoo, Rvovo, Rvvvo, T1, T2, G1, G2, no, nv);  // 3-12
  XijklYabkl(G2, Roooo, T2, no, nv);                                         // 13
  // A null Rvvvv omits the ladder, and amp_ccsd_solve then adds it over basis functions after this
  // function returns.
  if (Rvvvv != nullptr) XabcdYcdij(G2, Rvvvv, T2, no, nv);                   // 16
  // A = T2 - (1/3) T1 T1 and the two-index intermediates.
  tc_lincomb(A, T2, &one, 0, 0, 1, no, nv, 0, 0.0);                          // 17
  // The fraction lets A stand in for T2 in terms that also need a product of two T1, so both are
  // handled by one contraction.
  tc_t1_t1_to_vvoo(A, T1, T1, no, nv, 1, -1.0 / 3.0, 1.0);                   // 18
  XabikYabjk(Rvvoo, A, Qoo, no, nv, 1.0, 0.0);                               // 19
  XacijYbcij(Rvvoo, A, Qvv, no, nv, 1.0, 0.0);                               // 20
  tc_vvoo_vo_to_vo(Rvvoo, T1, Qvo, no, nv, -2, 1.0, 0.0);                    // 21
  // The trace is read while Qoo still holds the product of Rvvoo and A. For c = 0.01 the next line
  // adds 0.01 T1 to G1.
  tc_trace_bcast(Qoo, &c, no);                                               // 22
  tc_lincomb_master(G1, T1, &c, 0, 0, 1, nv, no, 1.0);                       // 23
  tc_vv_vo_to_vo(G1, Qvv, T1, no, nv, 1, -1.0);                              // 24
  tc_vo_oo_to_vo(G1, Qoo, T1, no, nv, 1, -1.0, 1.0);                         // 25
  // The last use of Qvo as Rvvoo times T1. The next line overwrites it with A times F, which then
  // serves the doubles.
  tc_vvoo_vo_to_vo(A, Qvo, G1, no, nv, -2, 1.0, 1.0);                        // 26
  tc_vvoo_vo_to_vo(A, F, Qvo, no, nv, -2, 1.0, 0.0);                         // 27
  // From here Qvv and Qoo hold products of F and T1. The singles residual has no further need of
  // the earlier contents.
  tc_vo_vo_to_vv(Qvv, F, T1, no, nv, 1.0, 0.0);                              // 28
  tc_vo_vo_to_oo(Qoo, F, T1, no, nv, 1.0, 0.0);                              // 29
  tc_trace_bcast(Qoo, &c, no);                                               // 30
  // With a trace of c = 0.01, G2 receives 0.02 A.
  c2 = 2.0 * c;
  tc_lincomb(G2, A, &c2, 0, 0, 1, no, nv, 0, 1.0);                           // 31
  tc_t1_t1_to_vvoo(G2, Qvo, T1, no, nv, 1, 1.0, 1.0);                        // 32
  tc_fock_vv_doubles(G2, A, Qvv, no, nv, 1, -2.0, 1.0);                      // 33
  tc_fock_oo_doubles(G2, A, Qoo, no, nv, 1, -2.0, 1.0);                      // 34
  // vvvo integrals dressed with T1, D1 (code 1) in B and D2 (code -1) in
  // Qvvoo. Their rings with A = T2 - (2/3) t t split: the T2 parts join the
  // products of 57 and 61 below; the singles pairs reduce to products with
  // T1 of v(a,i) = sum_ck D(a,c,i,k) t(c,k) and of M(a,k,i,j) = sum_c
  // D1(a,c,i,k) t(c,j) + D2(a,c,j,k) t(c,i) (the latter the pair partner of
  // its term, the residual being pair-averaged at the end).
  tc_t1_build_blocks_pair(B, Qvvoo, Rvvvo, T1, no, nv);                      // 35, 38
  // Qvv collects -1 times the pair sum of D1, overwriting, and then 2 times that of D2. It is kept
  // until step 41 uses it, so nothing in between may write to it.
  tc_diag_pair_sum(B, Qvv, no, nv, -1, -1.0, 0.0);                           // 36
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);                        // 39
  // The weights -2.0 here and 1.0 in the next call have the same ratio as -8/3 to 4/3, so both
  // parts share Qvo and a single product with T1.
  tc_vvoo_vo_to_vo(B, T1, Qvo, no, nv, 1, -2.0, 0.0);                        // 37: -(8/3) v1 t
  tc_vvoo_vo_to_vo(Qvvoo, T1, Qvo, no, nv, 1, 1.0, 1.0);                     // 40: (4/3) v2 t
  tc_t1_t1_to_vvoo(G2, Qvo, T1, no, nv, 1, 2.0 / 3.0, 1.0);
  // Clears Qvooo, because the two contractions that follow both add to it and earlier iterations
  // leave values behind.
  tc_lincomb_general(Qvooo, Qvooo, nullptr, 0, 0, 0, no, no, nv, no, 0.0);
  tc_vvoo_t1_to_vooo_b(Qvooo, B, T1, no, nv, 1.0);                           // 37: (4/3) M t
  tc_vvoo_t1_to_vooo(Qvooo, Qvvoo, T1, no, nv, 1.0);                         // 40: (4/3) M t
  tc_vooo_t1_to_vvoo(G2, Qvooo, T1, no, nv, 4.0 / 3.0);
  // Consumes the Qvv formed in steps 36 and 39. A must still be the amplitude combination here, as
  // it becomes scratch below.
  tc_fock_vv_doubles(G2, A, Qvv, no, nv, 1, 2.0, 1.0);                       // 41
  // vooo-type intermediates.
  amp_vooo_doubles_terms(G2, A, T1, Rvooo, Rvvvo, Qoo, Qvo, Qoooo, Qvooo, no, nv);  // 42-55
  // Terms quadratic in T2, the intermediates in A (free from here on). The
  // vvoo integrals (14), D1 (37) and the first intermediate share one
  // product with T2; the vovo integrals with transposed slices (15), D2
  // (40) and the second intermediate share the other.
  XacikYcbkj_b(A, T2, Rvvoo, no, nv, 2, 0.5, 0.0);                           // 56
  // Each operand carries its own slice code and weight. Rvvoo at 1.0 under the common 2.0 gives
  // 2.0, the factor of the same ring in amp_doubles_interaction.
  const TcRingOperand x57[] = {{A, 1, 1.0}, {Rvvoo, 1, 1.0}, {B, 1, 1.0}};
  XacikYcbkj_sum(G2, x57, 3, T2, no, nv, 1, 1, 2, 2.0, 1.0);                 // 57, 14, 37
  // Qvv and Qoo must be taken from this first intermediate now, since step 60 writes the second
  // one into A.
  tc_diag_pair_sum(A, Qvv, no, nv, -1, 1.0, 0.0);                            // 58
  tc_slice_traces(A, Qoo, no, nv, -1, 1.0, 0.0);                             // 59
  XacikYcbkj(A, T2, Rvvoo, no, nv, 1, -1, -1, 0.5, 0.0);                     // 60
  // Rvovo enters with transposed slices and weight -1.0, which under the common 2.0 gives -2.0. B
  // and Qvvoo are last needed in these two sums.
  const TcRingOperand x61[] = {{A, 1, 1.0}, {Rvovo, -1, -1.0}, {Qvvoo, 1, -1.0}};
  XacikYcbkj_b_sum(G2, x61, 3, T2, no, nv, 1, 2.0, 1.0);                     // 61, 15, 40
  // Adds the second intermediate with weight 2.0 to the 1.0 of the first. Only after this step and
  // the next are Qvv and Qoo complete.
  tc_diag_pair_sum(A, Qvv, no, nv, -1, 2.0, 1.0);                            // 62
  tc_slice_traces(A, Qoo, no, nv, -1, 2.0, 1.0);                             // 63
  // From here to step 69 the sequence is the one that ends amp_quadratic_block: trace, two-index
  // terms, then the hole-hole term.
  tc_trace_bcast(Qoo, &c, no);                                               // 64
  tc_lincomb(G2, T2, &c, 0, 0, 1, no, nv, 0, 1.0);                           // 65
  tc_fock_vv_doubles(G2, T2, Qvv, no, nv, 1, -2.0, 1.0);                     // 66
  tc_fock_oo_doubles(G2, T2, Qoo, no, nv, 1, -2.0, 1.0);                     // 67
  XabklYabij(Qoooo, T2, Rvvoo, no, nv, 1, 1.0, 0.0);                         // 68
  XijklYabkl(G2, Qoooo, T2, no, nv);                                         // 69
  // Terms with two or more T1 factors through Rvvoo.
  tc_two_sided_transform(Qoooo, Rvvoo, T1, T1, no, nv, 0);                   // 70
  tc_pair_slice_sum_b(Qoooo, Qoo, no, 1);                                    // 71
  tc_trace_bcast(Qoo, &c, no);                                               // 72
  // The trace enters with reversed sign: c = 0.002 adds -0.002 times the T1 pair product.
  c2 = -c;
  tc_t1_t1_to_vvoo(G2, T1, T1, no, nv, 1, c2, 1.0);                          // 73
  tc_vo_oo_to_vo(Qvo, Qoo, T1, no, nv, -1, 1.0, 0.0);                        // 74
  tc_t1_t1_to_vvoo(G2, Qvo, T1, no, nv, 1, 2.0, 1.0);                        // 75
  tc_two_sided_rank2(G2, Qoooo, T1, T1, no, nv, 0, -2.0);                    // 76
  // The merged terms rely on this closing pair average, so each contribution assembled in this
  // function has to be in G2 before it.
  Xbaji(G2, no, nv, 0);                                                      // 77
}

// Creates the nine arrays of AmpCcsdWork. B is not a member, so a caller of the residual function
// has to create and free it separately.
void amp_ccsd_work_create(const AmpCcsdWork& w, int no, int nv) {
  tc_create_array(w.G1, nv, no, 0, 0, 1);
  tc_create_array(w.G2, nv, nv, no, no, 1);
  tc_create_array(w.A, nv, nv, no, no, 1);
  tc_create_array(w.Qoo, no, no, 0, 0, 1);
  tc_create_array(w.Qvv, nv, nv, 0, 0, 1);
  tc_create_array(w.Qvo, nv, no, 0, 0, 1);
  tc_create_array(w.Qoooo, no, no, no, no, 1);
  tc_create_array(w.Qvooo, nv, no, no, no, 1);
  tc_create_array(w.Qvvoo, nv, nv, no, no, 1);
}

void amp_ccsd_work_free(const AmpCcsdWork& w) {
  for (const char* a : {w.Qvvoo, w.Qvooo, w.Qoooo, w.Qvo, w.Qvv, w.Qoo, w.A, w.G2, w.G1}) tc_free_array(a);
}

void amp_ccsd_solve(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                    const char* T2, const char* G1, const char* G2, const char* A, const char* B,
                    const char* Qoooo, const char* Qvooo, const char* Qvvoo, const char* Qoo, const char* Qvo,
                    const char* Qvv, const char* Tnnoo, const char* Gnnoo, const char* VNNNN, const char* Ca,
                    const double* eref, double* etot, int N, int Nc, int no, int nv, int ladder, int iterations,
                    int ndiis, double threshold) {
  amp_print_heading("CCSD", no, nv);
  amp_ccsd_timers("CCSD Energy", '0');
  // The fields are filled by position, and Qvv comes before Qvo here although the parameter list
  // has them the other way round.
  const AmpCcsdWork work{G1, G2, A, Qoo, Qvv, Qvo, Qoooo, Qvooo, Qvvoo};
  amp_ccsd_work_create(work, no, nv);
  tc_create_array(B, nv, nv, no, no, 1);
  const char* vvvv = ladder != 0 ? nullptr : Rvvvv;
  const AmpLoop p{"CCSD", eo, ev, Rvvoo, T2, G2, F, T1, G1, no, nv, iterations, ndiis, threshold, eref, etot, true};
  // Without the basis-function ladder this stays default-constructed, yet it is still handed to
  // amp_ladder_packed_free at the end.
  AmpPackedLadder packed;
  if (ladder != 0) {
    timer_op("vvvvoo terms", '-');
    // The packed form depends only on integrals and no, so building it once serves all iterations.
    // Its cost is booked to the ladder timer.
    packed = amp_ladder_packed_build("ci.Lnnnn", VNNNN, no);
    timer_op("vvvvoo terms", '+');
  }
  const AmpLoopResult r = amp_solver_loop(p, [&] {
    amp_resid_ccsd(eo, ev, F, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, vvvv, T1, T2, G1, G2, Qoo, Qvv, Qvo, Qoooo, Qvooo,
                   Qvvoo, A, B, no, nv);
    // A positive panel count means the packed form is there to use. Otherwise the ladder is
    // computed straight from VNNNN, and with ladder = 0 neither branch runs.
    if (ladder != 0 && packed.panels > 0)
      amp_ao_ladder_packed(packed, Ca, Tnnoo, Gnnoo, T2, G2, N, Nc, no, nv);
    else if (ladder != 0)
      amp_ao_ladder(VNNNN, Ca, Tnnoo, Gnnoo, T2, G2, N, Nc, no, nv);
    return 0.0;
  });
  amp_ladder_packed_free(packed);
  // Runs after the packed ladder is released but before the work arrays go; T1 and T2 belong to
  // the caller and outlive this function.
  amp_print_loop_result("CCSD", etot, r);
  tc_print_largest_singles(T1, 0, no, nv, 16, 0.1);
  tc_print_largest_doubles(T2, 0, no, nv, 32, 0.1);
  tc_free_array(B);
  amp_ccsd_work_free(work);
  amp_ccsd_timers("CCSD Energy", 'r');
}
