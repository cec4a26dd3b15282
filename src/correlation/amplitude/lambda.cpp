// Closed-shell left-hand (lambda) equations of CCD and CCSD: the residual
// assemblers, linear in the left-hand amplitudes Z for fixed converged
// amplitudes T, and their solvers on one DIIS iteration.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/converge.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"

// Solves for the left-hand amplitudes by repeated residual evaluation. Each solver creates scratch
// arrays, takes the energy of T as the shift, sets a starting Z, builds the packed ladder once and
// hands amp_lambda_loop a callback. Each pass copies the right-hand side into G, lets the callback
// add its terms, adds the shift term, tests the norm and takes a DIIS step. Arrays travel as store
// names, so the Q arrays, A and B are shared scratch: one step overwrites what an earlier one
// left, and the order of calls is part of the method.
void amp_two_t1_singles(const char* G1, const char* X, const char* Y, const char* T1, const char* Qoo,
                        const char* Qvo, const char* Qoooo, const char* Qvooo, int no, int nv) {
  double c = 0.0, cc = 0.0;
  // Qoooo holds X with T1 on both sides. It is read again in the last step, and Qoo, derived from
  // it, in the step on G1 further down, so neither may be reused as scratch in between.
  tc_two_sided_transform(Qoooo, X, T1, T1, no, nv, 0);
  tc_pair_slice_sum_b(Qoooo, Qoo, no, 1);
  // Qvo is started here with beta 0.0 as -2 Qoo T1, and the lincomb below adds 2 tr(Qoo) T1. With
  // a trace of 0.1, for example, cc is 0.2 and Qvo gains 0.2 T1.
  tc_vo_oo_to_vo(Qvo, Qoo, T1, no, nv, -1, -2.0, 0.0);
  tc_trace_bcast(Qoo, &c, no);
  cc = 2.0 * c;
  tc_lincomb_master(Qvo, T1, &cc, 0, 0, 1, nv, no, 1.0);
  tc_vvoo_vo_to_vo(Y, Qvo, G1, no, nv, -2, -1.0, 1.0);
  // Beta 0.0 replaces Qvo by -2 Y T1. The previous contents have just been applied to G1, so this
  // step cannot move above that one.
  tc_vvoo_vo_to_vo(Y, T1, Qvo, no, nv, -2, -2.0, 0.0);
  tc_vo_oo_to_vo(G1, Qoo, Qvo, no, nv, 1, -1.0, 1.0);
  tc_t1_slices_adapted(Qvooo, Y, T1, no, nv, -2, 1.0, 0.0);
  XajklYklij(Qvooo, Qoooo, G1, no, nv, -2.0);
}

namespace {

// The last name is the same string the packed ladder passes to timer_op around its build and its
// passes, so that time is booked under this family.
constexpr const char* kCcdFamilies[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms"};
// The arrays of one left-hand residual (names in the store) and the
// dimensions; the steps of amp_resid_ccsd_lambda are its members, in the
// order they run (the numbers are the terms of the residual).
struct CcsdLambda {
  // These are names, not data: the members can be const and still change the arrays behind them.
  // The position of the output differs between the contraction routines: tc_lincomb and XijklYabkl
  // write their first array, tc_vvoo_vo_to_vo and XabcjYcbij their last. The initialiser in
  // amp_resid_ccsd_lambda is positional, and since all of these have one type, a changed order
  // here would still compile.
  const char *eo, *ev, *F, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv, *T1, *T2, *Z1, *Z2, *G1, *G2, *Qoo, *Qvv,
      *Qvo, *Qoooo, *Qvooo, *Qvvoo, *A, *B;
  int no, nv;

  void linear_terms() const;
  void z1_intermediates() const;
  void z2_intermediates() const;
  // A helper of two steps, not a step of its own: z1_intermediates calls it with beta 0.0, which
  // discards the B left by the previous iteration, and b_terms calls it with 1.0 to add to that B.
  // Both calls leave new contents in Qoo and Qvv.
  void b_fock_terms(const char* X1, const char* X2, double beta) const;
  void b_terms() const;
  void bilinear_terms(const char* X, const char* Y) const;
  void two_t1_terms(const char* X, const char* Y) const;
};

// -((Z1|T1) + <Z2|T2>) (F, K) and the terms of Z linear in the integrals.
void CcsdLambda::linear_terms() const {
  double s1 = 0.0, s2 = 0.0;
  tc_dots_master(Z1, T1, &s1, 0, 0, 1, nv, no);                              // 1
  tc_dots(Z2, T2, &s2, 0, 0, 1, no, nv);                                     // 2
  // One scalar serves both residuals. With s1 = 0.02 and s2 = 0.08, s is -0.10, so G1 gains -0.10
  // F and G2 gains -0.10 Rvvoo.
  const double s = -(s1 + s2);
  tc_lincomb_master(G1, F, &s, 0, 0, 1, nv, no, 1.0);                        // 3
  tc_lincomb(G2, Rvvoo, &s, 0, 0, 1, no, nv, 0, 1.0);                        // 4
  amp_sd_linear_terms(eo, ev, F, Rvooo, Rvvoo, Rvovo, Rvvvo, Z1, Z2, G1, G2, no, nv);  // 5-14
  XijklYabkl(G2, Roooo, Z2, no, nv);                                         // 15
  XacikYcbkj(G2, Rvvoo, Z2, no, nv, 1, 1, 2, 2.0, 1.0);                      // 16
  XacikYcbkj_b(G2, Rvovo, Z2, no, nv, -1, -2.0, 1.0);                        // 17
  // A null Rvvvv means that the ladder is done in the basis functions; the solver's callback then
  // adds it to G2 after the residual has returned.
  if (Rvvvv != nullptr) XabcdYcdij(G2, Rvvvv, Z2, no, nv);                   // 18
}

// A = T2 - (1/3) T1 T1; two-index intermediates of Z1; B begins.
void CcsdLambda::z1_intermediates() const {
  const double one = 1.0;
  double c = 0.0;
  tc_lincomb(A, T2, &one, 0, 0, 1, no, nv, 0, 0.0);                          // 19
  tc_t1_t1_to_vvoo(A, T1, T1, no, nv, 1, -1.0 / 3.0, 1.0);                   // 20
  // Qvo carries A Z1 from here to step 28, where Rvvoo brings it into G1.
  tc_vvoo_vo_to_vo(A, Z1, Qvo, no, nv, -2, 1.0, 0.0);                        // 21
  XabikYabjk(Rvvoo, A, Qoo, no, nv, 1.0, 0.0);                               // 22
  XacijYbcij(Rvvoo, A, Qvv, no, nv, 1.0, 0.0);                               // 23
  tc_trace_bcast(Qoo, &c, no);                                               // 24
  tc_lincomb_master(G1, Z1, &c, 0, 0, 1, nv, no, 1.0);                       // 25
  tc_vv_vo_to_vo(G1, Qvv, Z1, no, nv, -1, -1.0);                             // 26
  tc_vo_oo_to_vo(G1, Qoo, Z1, no, nv, -1, -1.0, 1.0);                        // 27
  tc_vvoo_vo_to_vo(Rvvoo, Qvo, G1, no, nv, -2, 1.0, 1.0);                    // 28
  // Qvo now becomes Rvvoo with T1, the input b_fock_terms expects for X2 = Rvvoo. It has to follow
  // step 28, which still needs the old contents.
  tc_vvoo_vo_to_vo(Rvvoo, T1, Qvo, no, nv, -2, 1.0, 0.0);                    // 29
  b_fock_terms(Z1, Rvvoo, 0.0);                                              // 30-36
}

// Intermediates of Z2 with A, T1 and F, applied to G1.
void CcsdLambda::z2_intermediates() const {
  double c = 0.0, cc = 0.0;
  // This Qoooo stays untouched until step 58 applies it to G1; step 81 then reuses the array.
  XabklYabij(Qoooo, Z2, A, no, nv, 1, 2.0, 0.0);                             // 37
  XacikYcbkj_b(Qvvoo, Z2, A, no, nv, 2, 1.0, 0.0);                           // 38
  // The traces of the first Z2 A product are taken before step 45 overwrites Qvvoo. Steps 46 and
  // 47 add those of the second product with weight 2: an element of 0.3 here and 0.1 there leaves
  // 0.5 in Qoo.
  tc_slice_traces(Qvvoo, Qoo, no, nv, 1, 1.0, 0.0);                          // 39
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, 1, 1.0, 0.0);                         // 40
  tc_vvoo_vo_to_vo(Qvvoo, F, G1, no, nv, 1, 2.0, 1.0);                       // 41
  XabcjYcbij(Rvvvo, Qvvoo, G1, no, nv, 2, 1.0);                              // 42
  XbjikYabjk(Rvooo, Qvvoo, G1, no, nv, 1.0);                                 // 43
  XbjkiYabjk(Rvooo, Qvvoo, G1, no, nv, -2.0);                                // 44
  XacikYcbkj(Qvvoo, Z2, A, no, nv, 1, -1, -1, 1.0, 0.0);                     // 45
  tc_slice_traces(Qvvoo, Qoo, no, nv, 1, 2.0, 1.0);                          // 46
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, 1, 2.0, 1.0);                         // 47
  // Only now do Qoo and Qvv hold both contributions, so the terms that use them, steps 48 to 51
  // and 56 to 57, have to wait until here.
  tc_trace_bcast(Qoo, &c, no);                                               // 48
  cc = 0.5 * c;
  tc_lincomb_master(G1, F, &cc, 0, 0, 1, nv, no, 1.0);                       // 49
  tc_vv_vo_to_vo(G1, Qvv, F, no, nv, -1, -0.5);                              // 50
  tc_vo_oo_to_vo(G1, Qoo, F, no, nv, -1, -0.5, 1.0);                         // 51
  tc_vvoo_vo_to_vo(Qvvoo, F, G1, no, nv, 1, 1.0, 1.0);                       // 52
  XabcjYcbij(Rvvvo, Qvvoo, G1, no, nv, -2, -1.0);                            // 53
  XbjikYabjk(Rvooo, Qvvoo, G1, no, nv, 2.0);                                 // 54
  XbjkiYabjk(Rvooo, Qvvoo, G1, no, nv, -1.0);                                // 55
  tc_vvoo_t1_to_2idx_adapted(Rvvvo, Qvv, G1, no, nv, 0.5);                   // 56
  tc_vvoo_t1_to_2idx(Rvooo, Qoo, G1, no, nv, -0.5);                          // 57
  XajklYijkl(Rvooo, Qoooo, G1, no, nv, 0.5);                                 // 58
  // Qvooo and Qvo are used three times over from here on: as Rvvvo with A in steps 60 to 62, Qvo
  // as Rvooo with A in 63 and 64, and both as Z2 with T1 from 65 on.
  XbcakYcbij(Qvooo, Rvvvo, A, no, nv, 2.0);                                  // 59
  tc_pair_slice_sum(Qvooo, Qvo, no, nv);                                     // 60
  tc_vvoo_vo_to_vo(Z2, Qvo, G1, no, nv, -2, 0.5, 1.0);                       // 61
  XbijkYbajk(Qvooo, Z2, G1, no, nv, -0.5, 1.0);                              // 62
  XbijkYbajk(Rvooo, A, Qvo, no, nv, 2.0, 0.0);                               // 63
  tc_vvoo_vo_to_vo(Z2, Qvo, G1, no, nv, -2, -0.5, 1.0);                      // 64
  // This Qvooo, and the Qvo summed from it in the next step, outlive the function: b_terms reads
  // them in steps 71 to 80. Anything inserted between the two members must leave both arrays
  // alone.
  tc_t1_slices_adapted(Qvooo, Z2, T1, no, nv, 1, 1.0, 0.0);                  // 65
  tc_pair_slice_sum(Qvooo, Qvo, no, nv);                                     // 66
}

// B = beta B + 2 tr(Qoo) X2 + X1 Qvo with Qoo, Qvv the products of T1
// and X1, then their Fock-like terms on X2 (X1 = Z1, X2 = Rvvoo starts B;
// X1 = F, X2 = Z2 continues it).
void CcsdLambda::b_fock_terms(const char* X1, const char* X2, double beta) const {
  double c = 0.0;
  // Beta 0.0 here and in the next step drops the earlier Qoo and Qvv. Both callers reach this
  // point after the last use of the old contents: step 27 in the first call, step 57 in the
  // second.
  tc_vo_vo_to_oo(Qoo, T1, X1, no, nv, 1.0, 0.0);                             // 30 / 67
  tc_vo_vo_to_vv(Qvv, T1, X1, no, nv, 1.0, 0.0);                             // 31 / 68
  tc_trace_bcast(Qoo, &c, no);                                               // 32 / 69
  const double cc = 2.0 * c;
  tc_lincomb(B, X2, &cc, 0, 0, 1, no, nv, 0, beta);                          // 33 / 70
  // Qvo is an input that the caller must have prepared from the matching X2 and T1: step 29 does
  // so for Rvvoo, steps 65 and 66 for Z2.
  tc_t1_t1_to_vvoo(B, X1, Qvo, no, nv, 1, 1.0, 1.0);                         // 34 / 71
  tc_fock_vv_doubles(B, X2, Qvv, no, nv, 1, -2.0, 1.0);                      // 35 / 72
  tc_fock_oo_doubles(B, X2, Qoo, no, nv, 1, -2.0, 1.0);                      // 36 / 73
}

// B completed, added to G2, symmetrised and applied to G1.
void CcsdLambda::b_terms() const {
  const double one = 1.0;
  b_fock_terms(F, Z2, 1.0);                                                  // 67-73
  tc_vooo_t1_to_vvoo(B, Rvooo, Qvo, no, nv, -2.0);                           // 74
  tc_vvvo_t1_to_vvoo(B, Rvvvo, Qvo, no, nv, 2.0);                            // 75
  XalikYbkjl(B, Rvooo, Qvooo, no, nv, 1, 1, 1, -4.0);                        // 76
  XalikYbkjl(B, Rvooo, Qvooo, no, nv, -1, 1, 1, 2.0);                        // 77
  XalikYbkjl(B, Rvooo, Qvooo, no, nv, 1, -1, 1, 2.0);                        // 78
  XalikYbkjl(B, Rvooo, Qvooo, no, nv, -1, -1, -1, 2.0);                      // 79
  XabckYckij(B, Rvvvo, Qvooo, no, nv, -2.0);                                 // 80
  // The old Qoooo was last read in step 58. The new one gives Qoo as well, and both act on Z2 in
  // the steps that follow.
  tc_t1_left_build(Qoooo, Rvooo, T1, no, nv, 1.0);                           // 81
  tc_pair_slice_sum_b(Qoooo, Qoo, no, -1);                                   // 82
  XklijYabkl(B, Qoooo, Z2, no, nv, 2.0);                                     // 83
  tc_fock_oo_doubles(B, Z2, Qoo, no, nv, 1, -2.0, 1.0);                      // 84
  // Qvvoo is built twice from Rvvvo and T1, with the flag 1 and then -1. Qvv collects -1 times the
  // pair sum of the first and 2 times that of the second, so step 90 must come after both, while
  // step 87 has to use the first build before step 88 replaces it.
  tc_t1_build_blocks(Qvvoo, Rvvvo, T1, no, nv, 1);                           // 85
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, -1.0, 0.0);                       // 86
  XcakiYcbkj(B, Qvvoo, Z2, no, nv, 1, 1, 2, 2.0, 1.0);                       // 87
  tc_t1_build_blocks(Qvvoo, Rvvvo, T1, no, nv, -1);                          // 88
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, 1, 2.0, 1.0);                         // 89
  tc_fock_vv_doubles(B, Z2, Qvv, no, nv, -1, 2.0, 1.0);                      // 90
  XcakiYcbkj(B, Qvvoo, Z2, no, nv, 1, -1, 1, -2.0, 1.0);                     // 91
  XcakiYcbkj(B, Qvvoo, Z2, no, nv, -1, -1, -1, -2.0, 1.0);                   // 92
  // B goes into G2 before it is symmetrised, because the closing Xbaji of the residual treats G2
  // as a whole. The symmetrised B is needed just for the G1 term in step 95.
  tc_lincomb(G2, B, &one, 0, 0, 1, no, nv, 0, 1.0);                          // 93
  Xbaji(B, no, nv, 0);                                                       // 94
  tc_vvoo_vo_to_vo(B, T1, G1, no, nv, -2, -2.0 / 3.0, 1.0);                  // 95
}

// Terms bilinear in T2 and Z2: the intermediates of X with T2 applied to Y
// (X = Z2, Y = Rvvoo, then X = Rvvoo, Y = Z2).
void CcsdLambda::bilinear_terms(const char* X, const char* Y) const {
  double c = 0.0;
  // X and Y are Z2 and Rvvoo in either order, so every product has one factor Z2 and the residual
  // stays linear in it.
  XacikYcbkj_b(Qvvoo, X, T2, no, nv, 2, 0.5, 0.0);                           // 96 / 110
  XacikYcbkj(G2, Qvvoo, Y, no, nv, 1, 1, 2, 2.0, 1.0);                       // 97 / 111
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 1.0, 0.0);                        // 98 / 112
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 1.0, 0.0);                         // 99 / 113
  // Qvvoo is overwritten by the second product, whose pair sums and traces are added with weight 2
  // to those of the first. The terms in Qvv and Qoo therefore come after both products.
  XacikYcbkj(Qvvoo, X, T2, no, nv, 1, -1, -1, 0.5, 0.0);                     // 100 / 114
  XacikYcbkj_b(G2, Qvvoo, Y, no, nv, 1, 2.0, 1.0);                           // 101 / 115
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);                        // 102 / 116
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 2.0, 1.0);                         // 103 / 117
  tc_trace_bcast(Qoo, &c, no);                                               // 104 / 118
  tc_lincomb(G2, Y, &c, 0, 0, 1, no, nv, 0, 1.0);                            // 105 / 119
  tc_fock_vv_doubles(G2, Y, Qvv, no, nv, 1, -2.0, 1.0);                      // 106 / 120
  tc_fock_oo_doubles(G2, Y, Qoo, no, nv, 1, -2.0, 1.0);                      // 107 / 121
  XabklYabij(Qoooo, X, T2, no, nv, 1, 1.0, 0.0);                             // 108 / 122
  XijklYabkl(G2, Qoooo, Y, no, nv);                                          // 109 / 123
}

// Singles terms with two T1 factors: X transformed on both sides by T1,
// with Y (X = Z2, Y = Rvvoo, then X = Rvvoo, Y = Z2).
void CcsdLambda::two_t1_terms(const char* X, const char* Y) const {
  amp_two_t1_singles(G1, X, Y, T1, Qoo, Qvo, Qoooo, Qvooo, no, nv);         // 124-133 / 134-143
}

}  // namespace

// Runs the shared iteration for CCD and CCSD. The callback must add to G (and G1) without
// resetting them, because the right-hand side is already there, and it must read Z under the names
// given in p, since the DIIS step works on those same arrays.
AmpLoopResult amp_lambda_loop(const AmpLambdaLoop& p, const std::function<void()>& residual) {
  const int no = p.no, nv = p.nv;
  // A null Z1 selects the doubles-only form: the singles arrays are then skipped in the copies, in
  // the norm and in the DIIS setup.
  const bool singles = p.Z1 != nullptr;
  AmpDiis diis = amp_diis_open(no, nv, p.ndiis, singles);

  AmpLoopResult res;
  const double one = 1.0, shift = -p.e;
  double gnorm = 0.0;
  int converged = 0;
  for (int it = 0; it < p.iterations; ++it) {
    if (singles) tc_lincomb_master(p.G1, p.Y1, &one, 0, 0, 1, nv, no, 0.0);
    // Beta 0.0 clears the residual of the previous pass. The right-hand side goes in before the
    // callback and so passes through its closing Xbaji, whereas the shift term is added after it.
    tc_lincomb(p.G, p.Y, &one, 0, 0, 1, no, nv, 0, 0.0);
    residual();
    if (singles) tc_lincomb_master(p.G1, p.Z1, &shift, 0, 0, 1, nv, no, 1.0);
    tc_lincomb(p.G, p.Z, &shift, 0, 0, 1, no, nv, 0, 1.0);
    gnorm = amp_residual_norm(singles ? p.G1 : nullptr, p.G, no, nv);
    if (msg_master) {
      std::printf(" it.%3d: G =%12.10lf\n", it, gnorm);
      std::fflush(stdout);
      // Not amp_stop_decision: this loop has no energy, its message names the norm alone.
      converged = gnorm <= p.threshold ? 1 : 0;
      // A NaN fails the comparison above and would look like plain non-convergence, so it gets its
      // own value -1, as does an infinite norm.
      if (!std::isfinite(gnorm)) converged = -1;
    }
    // Only the master has decided; the broadcast makes all processes leave the loop, or abort, in
    // the same iteration.
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged < 0) {
      if (msg_master) std::printf("\n %s: the residual norm is not finite in iteration %d\n", p.method, it);
      msg_abort();
    }
    // Leaving before the DIIS step keeps Z as the amplitudes gnorm was measured for. With
    // iterations = 1 the residual is evaluated once and Z stays at its starting value.
    if (converged == 1 || it + 1 == p.iterations) break;

    amp_diis_step(diis, p.Z1, p.Z, p.G1, p.G, p.eo, p.ev);
  }

  // With iterations = 0 the loop body never runs and gnorm is still 0.0; the flag passed here is 0
  // all the same, so that norm does not count as convergence.
  msg_require_converged_in(converged == 1 ? 1 : 0, p.method, p.iterations, "residual norm", gnorm, p.threshold,
                           kAmpNoDensity);
  amp_diis_close(diis);
  res.E = p.e;
  res.gnorm = gnorm;
  return res;
}

void amp_resid_ccd_lambda(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                          const char* Rvvvv, const char* T, const char* Z, const char* G, const char* Qoo,
                          const char* Qvv, const char* Qoooo, const char* Qvvoo, int no, int nv) {
  const char* K = Rvvoo;
  double e1 = 0.0;
  tc_dots(Z, T, &e1, 0, 0, 1, no, nv);                          // 1
  e1 = -e1;
  tc_lincomb(G, K, &e1, 0, 0, 1, no, nv, 0, 1.0);               // 2
  // The same routine that divides by D when called with -1 for the starting vector is called with
  // 1 here, adding D Z to G.
  tc_update_doubles(G, Z, eo, ev, no, nv, 1, 1.0, 1.0);         // 3
  amp_doubles_interaction(G, Z, Roooo, K, Rvovo, Rvvvv, nullptr, no, nv);  // 4-8
  // The two calls exchange Z and K, as the paired calls of bilinear_terms do in CCSD; each keeps
  // one factor Z.
  amp_quadratic_block(G, Z, T, K, Qoo, Qvv, Qoooo, Qvvoo, no, nv);         // 9-24
  amp_quadratic_block(G, K, T, Z, Qoo, Qvv, Qoooo, Qvvoo, no, nv);         // 25-40
  // Comes last because it acts on everything gathered in G. The basis-function ladder and the
  // shift term are added later and do not pass through it.
  Xbaji(G, no, nv, 0);                                          // 41
}

void amp_ccd_lambda_solve(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                          const char* Rvvvv, const char* T, const char* Z, const char* B, const char* G,
                          const char* Qoooo, const char* Qvvoo, const char* Qoo, const char* Qvv, const char* Znn,
                          const char* Ynn, const char* VNNNN, const char* Ca, int N, int Nc, int no, int nv,
                          int ladder, int iterations, int ndiis, double threshold) {
  // With ladder set, the null name makes the residual leave out its Rvvvv term, which the callback
  // below supplies instead; otherwise the ladder would be counted twice.
  const char* vvvv = ladder != 0 ? nullptr : Rvvvv;
  if (msg_master) {
    std::printf("\n\n E1(CCD):\n No=%2d, Nv=%3d, Nvvoo=%9" PRId64 "\n", no, nv, amp_nvvoo(no, nv));
    std::fflush(stdout);
  }
  for (const char* f : kCcdFamilies) timer_op(f, '0');
  tc_create_array(G, nv, nv, no, no, 1);
  tc_create_array(Qoo, no, no, 0, 0, 1);
  tc_create_array(Qvv, nv, nv, 0, 0, 1);
  tc_create_array(Qoooo, no, no, no, no, 1);
  tc_create_array(Qvvoo, nv, nv, no, no, 1);
  // Start Z = -B/D; the shift is the CCD energy of T.
  tc_update_doubles(Z, B, eo, ev, no, nv, -1, 0.0, -1.0);
  const double e = amp_doubles_dot(Rvvoo, T, no, nv);
  // Positional: doubles Z, G, Y first, then the singles, whose three null names switch the loop to
  // its CCD form.
  const AmpLambdaLoop p{"E1(CCD)", eo, ev, Z, G, B, nullptr, nullptr, nullptr, e, no, nv, iterations, ndiis,
                        threshold};
  // The operator depends on the integrals alone, so one build serves all iterations. If memory is
  // too small it comes back with no panels, and amp_ao_ladder_either falls back to the pass over
  // the integral stream.
  const AmpPackedLadder packed = amp_ladder_packed_for_solve("ci.Lnnnn", VNNNN, no, ladder);
  amp_lambda_loop(p, [&] {
    amp_resid_ccd_lambda(eo, ev, Roooo, Rvvoo, Rvovo, vvvv, T, Z, G, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
    if (ladder != 0) amp_ao_ladder_either(packed, VNNNN, Ca, Znn, Ynn, Z, G, N, Nc, no, nv);
  });
  amp_ladder_packed_free(packed);
  for (const char* f : kCcdFamilies) timer_op(f, 'r');
  for (const char* a : {Qvvoo, Qoooo, Qvv, Qoo, G}) tc_free_array(a);
}

void amp_resid_ccsd_lambda(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                           const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                           const char* T1, const char* T2, const char* Z1, const char* Z2, const char* G1,
                           const char* G2, const char* Qoo, const char* Qvv, const char* Qvo, const char* Qoooo,
                           const char* Qvooo, const char* Qvvoo, const char* A, const char* B, int no, int nv) {
  // The order must match the declaration of the members exactly.
  const CcsdLambda r{eo, ev, F, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, T1, T2, Z1, Z2, G1, G2, Qoo, Qvv, Qvo, Qoooo,
                     Qvooo, Qvvoo, A, B, no, nv};
  r.linear_terms();
  r.z1_intermediates();
  r.z2_intermediates();
  r.b_terms();
  // Reuses Qvvoo, Qoooo, Qoo and Qvv as scratch, so it has to wait until b_terms has finished with
  // them.
  r.bilinear_terms(Z2, Rvvoo);
  r.bilinear_terms(Rvvoo, Z2);
  r.two_t1_terms(Z2, Rvvoo);
  r.two_t1_terms(Rvvoo, Z2);
  Xbaji(G2, no, nv, 0);                                                      // 144
}

void amp_ccsd_lambda_solve(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                           const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                           const char* T1, const char* T2, const char* Z1, const char* Z2, const char* Y1,
                           const char* Y2, const char* G1, const char* G2, const char* A, const char* B,
                           const char* Qoooo, const char* Qvooo, const char* Qvvoo, const char* Qoo,
                           const char* Qvo, const char* Qvv, const char* Znn, const char* Ynn, const char* VNNNN,
                           const char* Ca, int N, int Nc, int no, int nv, int start, int ladder, int iterations,
                           int ndiis, double threshold) {
  amp_print_heading("E1(CCSD)", no, nv);
  amp_ccsd_timers("CCSD Response", '0');
  tc_create_array(G1, nv, no, 0, 0, 1);
  tc_create_array(G2, nv, nv, no, no, 1);
  tc_create_array(A, nv, nv, no, no, 1);
  tc_create_array(B, nv, nv, no, no, 1);
  tc_create_array(Qoo, no, no, 0, 0, 1);
  tc_create_array(Qvv, nv, nv, 0, 0, 1);
  tc_create_array(Qvo, nv, no, 0, 0, 1);
  tc_create_array(Qoooo, no, no, no, no, 1);
  tc_create_array(Qvooo, nv, no, no, no, 1);
  tc_create_array(Qvvoo, nv, nv, no, no, 1);
  // The shift is the full CCSD energy (T1|F) + <T2|K> of the amplitudes.
  const double e = amp_doubles_dot(Rvvoo, T2, no, nv) + amp_singles_dot(T1, F, no, nv);
  // A nonzero start takes -Y/D as the first guess, as in CCD. Otherwise Z begins as T scaled by
  // the inverse of 1 + (T1|T1) + <T2|T2>: with t1 = 0.02 and t2 = 0.23, c = 1/1.25 = 0.8.
  if (start != 0) {
    tc_update_singles(Z1, Y1, eo, ev, no, nv, -1, 0.0, -1.0);
    tc_update_doubles(Z2, Y2, eo, ev, no, nv, -1, 0.0, -1.0);
  } else {
    const double t1 = amp_singles_dot(T1, T1, no, nv), t2 = amp_doubles_dot(T2, T2, no, nv);
    const double c = 1.0 / (1.0 + t1 + t2);
    tc_lincomb_master(Z1, T1, &c, 0, 0, 1, nv, no, 0.0);
    tc_lincomb(Z2, T2, &c, 0, 0, 1, no, nv, 0, 0.0);
  }
  const char* vvvv = ladder != 0 ? nullptr : Rvvvv;
  // The doubles names precede the singles names here, the reverse of this function's parameter
  // list; a swap would compile.
  const AmpLambdaLoop p{"E1(CCSD)", eo, ev, Z2, G2, Y2, Z1, G1, Y1, e, no, nv, iterations, ndiis, threshold};
  const AmpPackedLadder packed = amp_ladder_packed_for_solve("ci.Lnnnn", VNNNN, no, ladder);
  amp_lambda_loop(p, [&] {
    amp_resid_ccsd_lambda(eo, ev, F, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, vvvv, T1, T2, Z1, Z2, G1, G2, Qoo, Qvv,
                          Qvo, Qoooo, Qvooo, Qvvoo, A, B, no, nv);
    // Adds the ladder of Z2 to G2 only; Znn and Ynn serve as its basis-function arrays for the
    // amplitudes and the result.
    if (ladder != 0) amp_ao_ladder_either(packed, VNNNN, Ca, Znn, Ynn, Z2, G2, N, Nc, no, nv);
  });
  amp_ladder_packed_free(packed);
  for (const char* a : {Qvvoo, Qvooo, Qoooo, Qvo, Qvv, Qoo, B, A, G2, G1}) tc_free_array(a);
  amp_ccsd_timers("CCSD Response", 'r');
}
