// Closed-shell CCD and CID: residual assemblers and solvers.
#include <cinttypes>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Builds and iterates the closed-shell doubles-only equations. A residual starts as K plus the
// terms linear in T; CCD then adds amp_quadratic_block, and both models end with the pair step
// Xbaji. Each solver creates its work arrays, gives amp_solver_loop a callback that refills G, and
// frees the arrays afterwards. The particle-particle ladder comes either from the Rvvvv array
// inside the residual or from basis-function integrals added after it, never from both.
void timers(int op) {
  for (const char* f : kDoublesFamilies) timer_op(f, op);
}

void header(const char* method, int no, int nv) {
  if (!msg_master) return;
  std::printf("\n\n %s:\n No=%2d, Nv=%3d, Nvvoo=%9" PRId64 "\n", method, no, nv, amp_nvvoo(no, nv));
  std::fflush(stdout);
}

// The terms linear in T, shared by CCD and CID (G overwritten).
void linear_terms(const char* eo, const char* ev, const char* Roooo, const char* K, const char* Rvovo,
                  const char* Rvvvv, const char* T, const char* G, int no, int nv) {
  const double one = 1.0;
  // The final 0.0 drops what the previous iteration left in G, so this has to be the first write;
  // the later terms add to it.
  tc_lincomb(G, K, &one, 0, 0, 1, no, nv, 0, 0.0);               // G = K
  tc_update_doubles(G, T, eo, ev, no, nv, 1, 1.0, 1.0);         // G += D T
  // With ao null, the particle-particle ladder depends on Rvvvv alone. If that is null too, the
  // ladder is left out and the calling solver must add it.
  amp_doubles_interaction(G, T, Roooo, K, Rvovo, Rvvvv, nullptr, no, nv);
}

}  // namespace

// Adds to G the two-electron terms linear in X. G must already hold valid contents, because
// nothing here resets it.
void amp_doubles_interaction(const char* G, const char* X, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                             const char* Rvvvv, const AmpAoLadder* ao, int no, int nv) {
  XijklYabkl(G, Roooo, X, no, nv);                              // hole-hole ladder
  XacikYcbkj(G, Rvvoo, X, no, nv, 1, 1, 2, 2.0, 1.0);           // rings
  XacikYcbkj(G, Rvovo, X, no, nv, 1, -1, 1, -2.0, 1.0);
  XacikYcbkj(G, Rvovo, X, no, nv, -1, -1, -1, -2.0, 1.0);
  // A given ao wins over Rvvvv, so the ladder cannot be counted twice when both are passed.
  if (ao != nullptr)                                            // particle-particle ladder
    amp_ao_ladder(ao->ints, ao->C, ao->P, ao->H, X, G, ao->N, ao->Nc, no, nv);
  else if (Rvvvv != nullptr)
    XabcdYcdij(G, Rvvvv, X, no, nv);
}

// Adds to G the terms that contract A with B and the result with C. Qvvoo is scratch for two
// successive ring intermediates, so the partial sums for Qvv and Qoo must be taken from each one
// before the next overwrites it.
void amp_quadratic_block(const char* G, const char* A, const char* B, const char* C, const char* Qoo,
                         const char* Qvv, const char* Qoooo, const char* Qvvoo, int no, int nv) {
  double s = 0.0;
  // The first intermediate is half the difference of two orderings of A times B: weight 0.5 into a
  // cleared Qvvoo, then -0.5 added.
  XacikYcbkj(Qvvoo, A, B, no, nv, 1, 1, 2, 0.5, 0.0);
  XacikYcbkj(Qvvoo, A, B, no, nv, 1, -1, 1, -0.5, 1.0);
  XacikYcbkj(G, Qvvoo, C, no, nv, 1, 1, 2, 2.0, 1.0);
  // Qvv and Qoo start afresh here with weight 1.0 from the first intermediate; the second one
  // joins them further down with weight 2.0.
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 1.0, 0.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 1.0, 0.0);
  // Overwrites the first intermediate, which the ring product and both partial sums have used by
  // now.
  XacikYcbkj(Qvvoo, A, B, no, nv, 1, -1, -1, 0.5, 0.0);
  XacikYcbkj(G, Qvvoo, C, no, nv, 1, 1, 1, 2.0, 1.0);
  XacikYcbkj(G, Qvvoo, C, no, nv, -1, 1, -1, 2.0, 1.0);
  tc_diag_pair_sum(Qvvoo, Qvv, no, nv, -1, 2.0, 1.0);
  tc_slice_traces(Qvvoo, Qoo, no, nv, -1, 2.0, 1.0);
  // The trace is complete only after both contributions to Qoo are in. With s = 0.03, the next
  // line adds 0.03 C to G.
  tc_trace_bcast(Qoo, &s, no);
  tc_lincomb(G, C, &s, 0, 0, 1, no, nv, 0, 1.0);
  tc_fock_vv_doubles(G, C, Qvv, no, nv, 1, -2.0, 1.0);
  tc_fock_oo_doubles(G, C, Qoo, no, nv, 1, -2.0, 1.0);
  // Qoooo is A contracted with B over the virtual pair; it then acts on C as the integrals Roooo
  // do in the linear hole-hole ladder.
  XabklYabij(Qoooo, A, B, no, nv, 1, 1.0, 0.0);
  XijklYabkl(G, Qoooo, C, no, nv);
}

void amp_resid_cid(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, int no, int nv) {
  linear_terms(eo, ev, Roooo, Rvvoo, Rvovo, Rvvvv, T, G, no, nv);
  Xbaji(G, no, nv, 0);
}

void amp_resid_ccd(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, const char* Qoo, const char* Qvv, const char* Qoooo,
                   const char* Qvvoo, int no, int nv) {
  const char* K = Rvvoo;
  linear_terms(eo, ev, Roooo, K, Rvovo, Rvvvv, T, G, no, nv);
  // T is both the first factor and the final operand, with K between them, which makes these terms
  // quadratic in T.
  amp_quadratic_block(G, T, K, T, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  Xbaji(G, no, nv, 0);
}

void amp_ccd_solve(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, const char* Qoooo, const char* Qvvoo,
                   const char* Qoo, const char* Qvv, const char* Tnnoo, const char* Gnnoo, const char* VNNNN,
                   const char* Ca, const double* eref, double* etot, int N, int Nc, int no, int nv, int ladder,
                   int iterations, int ndiis, double threshold) {
  // Withholding the array makes the residual skip its own ladder, since the callback adds the
  // basis-function one.
  const char* vvvv = ladder != 0 ? nullptr : Rvvvv;
  header("CCD", no, nv);
  timers('0');
  tc_create_array(G, nv, nv, no, no, 1);
  tc_create_array(Qoo, no, no, 0, 0, 1);
  tc_create_array(Qvv, nv, nv, 0, 0, 1);
  tc_create_array(Qoooo, no, no, no, no, 1);
  tc_create_array(Qvvoo, nv, nv, no, no, 1);
  // The three null entries are the places where CC2 and CCSD pass F, T1 and G1; this model has no
  // singles.
  const AmpLoop p{"CCD", eo, ev, Rvvoo, T, G, nullptr, nullptr, nullptr, no, nv, iterations, ndiis, threshold,
                  eref, etot, true};
  // Packed once before the loop, because the integrals do not change with T.
  const AmpPackedLadder packed = amp_ladder_packed_for_solve("ci.Lnnnn", VNNNN, no, ladder);
  const AmpLoopResult r = amp_solver_loop(p, [&] {
    amp_resid_ccd(eo, ev, Roooo, Rvvoo, Rvovo, vvvv, T, G, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
    // This runs after amp_resid_ccd has finished with Xbaji, so the ladder contribution does not
    // pass through that step.
    if (ladder != 0) amp_ao_ladder_either(packed, VNNNN, Ca, Tnnoo, Gnnoo, T, G, N, Nc, no, nv);
    // No energy is supplied from here; the value printed below is the one in the loop's result.
    return 0.0;
  });
  amp_ladder_packed_free(packed);
  if (msg_master) {
    std::printf(" E(CCD) = %17.10lf, E(corr)=%13.10lf\n", *etot, r.E);
    std::fflush(stdout);
  }
  tc_print_largest_doubles(T, 0, no, nv, 32, 0.1);
  timers('r');
  for (const char* a : {Qvvoo, Qoooo, Qvv, Qoo, G}) tc_free_array(a);
}

void amp_cid_solve(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const double* eref, double* etot, int no, int nv,
                   int iterations, int ndiis, double threshold) {
  header("CID", no, nv);
  timers('0');
  // The caller supplies no name for the residual, so a fixed one is used. An array of the same
  // name must not be live during the solve.
  const char* G = "ci.Gvvoo";
  tc_create_array(G, nv, nv, no, no, 1);
  const AmpLoop p{"CID", eo, ev, Rvvoo, T, G, nullptr, nullptr, nullptr, no, nv, iterations, ndiis, threshold,
                  eref, etot, true};
  amp_solver_loop(p, [&] {
    // Rvvvv has to be given for a complete residual, as this solver has no basis-function ladder
    // to replace it.
    amp_resid_cid(eo, ev, Roooo, Rvvoo, Rvovo, Rvvvv, T, G, no, nv);
    return 0.0;
  });
  timers('r');
  tc_free_array(G);
}

// CID with the ladder taken over basis functions in every iteration, followed by the normalised
// amplitudes in Z and Znnoo. Both output arrays must be provided by the caller; only G is created
// here.
void amp_cid_solve_b(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                     const char* T, const char* Z, const char* G, const char* Tnnoo, const char* Znnoo,
                     const char* Gnnoo, const char* VNNNN, const char* Ca, const double* eref, double* etot, int N,
                     int Nc, int no, int nv, int iterations, int ndiis, double threshold) {
  header("CID", no, nv);
  timers('0');
  tc_create_array(G, nv, nv, no, no, 1);
  const AmpLoop p{"CID", eo, ev, Rvvoo, T, G, nullptr, nullptr, nullptr, no, nv, iterations, ndiis, threshold,
                  eref, etot, true};
  const AmpPackedLadder packed = amp_ladder_packed_for_solve("ci.Lnnnn", VNNNN, no, 1);
  const AmpLoopResult r = amp_solver_loop(p, [&] {
    amp_resid_cid(eo, ev, Roooo, Rvvoo, Rvovo, nullptr, T, G, no, nv);
    amp_ao_ladder_either(packed, VNNNN, Ca, Tnnoo, Gnnoo, T, G, N, Nc, no, nv);
    return 0.0;
  });
  amp_ladder_packed_free(packed);
  // Intermediate-normalised amplitudes Z = T / (1 + <T|T>) and their
  // basis-function form (Z = T when the loop did not run).
  const double c = 1.0 / (1.0 + r.t2);
  // For r.t2 = 0.25, c is 1 / 1.25 = 0.8 and Z becomes 0.8 T. Z is overwritten, and it must be
  // ready before the transformation below reads it.
  tc_lincomb(Z, T, &c, 0, 0, 1, no, nv, 0, 0.0);
  tc_t2_to_ao(Z, Znnoo, Ca, N, Nc, no, nv);
  timers('r');
  tc_free_array(G);
}
