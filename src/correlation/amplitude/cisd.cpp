// Closed-shell CISD: residual assembler and solver.
#include <cmath>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

// Iterates the closed-shell CISD equations for the singles T1 and doubles T2. amp_cisd_solve
// creates the residual arrays and hands their names to the shared solver loop, which calls back
// for a fresh residual. amp_resid_cisd starts G1 and G2 from the constant terms, has
// amp_sd_linear_terms add the couplings linear in T1 and T2, then adds the remaining doubles
// terms. Since amp_sd_linear_terms accumulates, G1 and G2 must hold valid numbers before it is
// called.
void amp_sd_linear_terms(const char* eo, const char* ev, const char* F, const char* Rvooo, const char* Rvvoo,
                         const char* Rvovo, const char* Rvvvo, const char* X1, const char* X2, const char* G1,
                         const char* G2, int no, int nv) {
  tc_update_singles(G1, X1, eo, ev, no, nv, 1, 1.0, 1.0);
  tc_vvoo_vo_to_vo(Rvvoo, X1, G1, no, nv, 1, 2.0, 1.0);
  tc_vvoo_vo_to_vo(Rvovo, X1, G1, no, nv, -1, -1.0, 1.0);
  tc_vvoo_vo_to_vo(X2, F, G1, no, nv, -2, 1.0, 1.0);
  XbijkYbajk(Rvooo, X2, G1, no, nv, -1.0, 1.0);
  tc_t1_t1_to_vvoo(G2, F, X1, no, nv, 1, 1.0, 1.0);
  tc_vvvo_linear_pair(G1, G2, Rvvvo, X2, X1, no, nv, 2.0);
  tc_vooo_t1_to_vvoo(G2, Rvooo, X1, no, nv, -2.0);
  tc_update_doubles(G2, X2, eo, ev, no, nv, 1, 1.0, 1.0);
}

// Here c scales only the constant terms F and Rvvoo, not the terms linear in T1 and T2;
// amp_cisd_solve passes 1.0.
void amp_resid_cisd(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                    const char* T2, const char* G1, const char* G2, int no, int nv, double c) {
  // The closing 0.0 discards the previous residual, here and for G2 below, so these two calls must
  // stay ahead of everything that adds.
  tc_lincomb_master(G1, F, &c, 0, 0, 1, nv, no, 0.0);                // 1
  tc_lincomb(G2, Rvvoo, &c, 0, 0, 1, no, nv, 0, 0.0);                // 2
  amp_sd_linear_terms(eo, ev, F, Rvooo, Rvvoo, Rvovo, Rvvvo, T1, T2, G1, G2, no, nv);  // 3-12
  XijklYabkl(G2, Roooo, T2, no, nv);                                 // 13
  XacikYcbkj(G2, Rvvoo, T2, no, nv, 1, 1, 2, 2.0, 1.0);              // 14
  XacikYcbkj(G2, Rvovo, T2, no, nv, 1, -1, 1, -2.0, 1.0);            // 15
  XacikYcbkj(G2, Rvovo, T2, no, nv, -1, -1, -1, -2.0, 1.0);          // 16
  // A null Rvvvv leaves this term out; the caller then has to add the four-virtual contribution to
  // G2 itself.
  if (Rvvvv != nullptr) XabcdYcdij(G2, Rvvvv, T2, no, nv);           // 17
  Xbaji(G2, no, nv, 0);                                              // 18
}

void amp_cisd_solve(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                    const char* T2, const char* Z, const char* Tnnoo, const char* Onnoo,
                    const char* Gnnoo, const char* VNNNN, const char* Ca, const double* eref,
                    double* etot, int N, int Nc, int no, int nv, int ladder, int iterations,
                    double threshold) {
  amp_print_heading("CISD", no, nv);
  for (const char* f : {"vvoo   terms", "vvoooo terms", "vvvooo terms", "vvvvoo terms"}) timer_op(f, '0');
  const char *G1 = "ci.Gvo", *G2 = "ci.Gvvoo";
  tc_create_array(G1, nv, no, 0, 0, 1);
  tc_create_array(G2, nv, nv, no, no, 1);
  const AmpLoop p{"CISD", eo, ev, Rvvoo, T2, G2, F, T1, G1, no, nv, iterations, 5, threshold, eref, etot, true};
  const AmpPackedLadder packed = amp_ladder_packed_for_solve("ci.Lnnnn", VNNNN, no, ladder);
  const AmpLoopResult r = amp_solver_loop(p, [&] {
    // Exactly one route supplies the four-virtual term: Rvvvv inside the residual when ladder is
    // 0, otherwise amp_ao_ladder_either afterwards. The second route adds to G2 after Xbaji has
    // run, so its contribution does not pass through that step.
    amp_resid_cisd(eo, ev, F, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, ladder != 0 ? nullptr : Rvvvv, T1, T2, G1, G2,
                   no, nv, 1.0);
    if (ladder != 0) amp_ao_ladder_either(packed, VNNNN, Ca, Tnnoo, Gnnoo, T2, G2, N, Nc, no, nv);
    return 0.0;
  });
  amp_ladder_packed_free(packed);
  amp_print_loop_result("CISD", etot, r);
  if (ladder != 0) {
    // Normalised doubles T2 / (1 + <T|T>) and their basis-function form.
    const double c = 1.0 / (1.0 + r.t1 + r.t2);
    // With r.t1 = 0.05 and r.t2 = 0.20, c = 1 / 1.25 = 0.8. T2 itself stays unscaled; Z takes the
    // scaled copy, which the next call transforms, so the order matters.
    tc_lincomb(Z, T2, &c, 0, 0, 1, no, nv, 0, 0.0);
    tc_t2_to_ao(Z, Onnoo, Ca, N, Nc, no, nv);
  }
  tc_free_array(G2);
  tc_free_array(G1);
  for (const char* f : {"vvoooo terms", "vvvooo terms", "vvvvoo terms"}) timer_op(f, 'r');
}
