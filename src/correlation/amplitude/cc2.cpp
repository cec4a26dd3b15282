// Closed-shell CC2 model: residual assembler with its energy, and solver.
#include <cmath>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Solves the closed-shell CC2 amplitude equations by iteration. The solver allocates the residuals
// and hands amp_solver_loop a callback that rebuilds G1 and G2 from the current T1 and T2 on each
// call. The same callback returns the energy, whose singles part e1 also enters the singles
// residual. T1, T2 and the integrals must exist beforehand, since neither function creates them.
constexpr const char* kFamilies[] = {"vvoo   terms", "voooo  terms", "vvooo  terms", "vvvoo  terms"};

}  // namespace

void amp_resid_cc2(const char* eo, const char* ev, const char* F, const char* /*Roooo*/, const char* Rvooo,
                   const char* K, const char* Rvovo, const char* Rvvvo, const char* T1, const char* T2,
                   const char* G1, const char* G2, const char* /*Qoo*/, const char* /*Qvv*/, const char* /*Qvo*/,
                   const char* /*Qvvoo*/, double* E, int no, int nv) {
  const double one = 1.0;
  double e1 = 0.0, e2 = 0.0;
  tc_dots_master(T1, F, &e1, 0, 0, 1, nv, no);                       // 1
  tc_dots(T2, K, &e2, 0, 0, 1, no, nv);                              // 2
  *E = e1 + e2;                                                      // 3
  // The singles energy enters G1 with its sign reversed: e1 = -0.02 gives c = 0.02, so G1 = F +
  // 0.02 T1 before the linear terms are added.
  const double c = -e1;
  tc_lincomb_master(G1, F, &one, 0, 0, 1, nv, no, 0.0);              // 4
  tc_lincomb_master(G1, T1, &c, 0, 0, 1, nv, no, 1.0);               // 5
  tc_lincomb(G2, K, &one, 0, 0, 1, no, nv, 0, 0.0);                  // 6
  amp_sd_linear_terms(eo, ev, F, Rvooo, K, Rvovo, Rvvvo, T1, T2, G1, G2, no, nv);  // 7-16
  // The pair step comes last because the terms above are accumulated in G2 without it.
  Xbaji(G2, no, nv, 0);                                              // 17
}

void amp_cc2_solve(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                   const char* K, const char* Rvovo, const char* Rvvvo, const char* T1, const char* T2,
                   const char* G1, const char* G2, const char* Qvvoo, const char* Qoo, const char* Qvv,
                   const char* Qvo, const double* eref, double* etot, int no, int nv, int iterations,
                   double threshold) {
  amp_print_heading("CC2", no, nv);
  for (const char* f : kFamilies) timer_op(f, '0');
  tc_create_array(G1, nv, no, 0, 0, 1);
  tc_create_array(G2, nv, nv, no, no, 1);
  tc_create_array(Qvvoo, nv, nv, no, no, 1);
  // The loop gets a fixed 5 where the CCD solver passes ndiis, and false in the last field where
  // that one passes true. To match, the callback below returns a real energy instead of 0.0.
  const AmpLoop p{"CC2", eo, ev, K, T2, G2, F, T1, G1, no, nv, iterations, 5, threshold, eref, etot, false};
  const AmpLoopResult r = amp_solver_loop(p, [&] {
    double E = 0.0;
    amp_resid_cc2(eo, ev, F, Roooo, Rvooo, K, Rvovo, Rvvvo, T1, T2, G1, G2, Qoo, Qvv, Qvo, Qvvoo, &E, no, nv);
    return E;
  });
  amp_print_loop_result("CC2", etot, r);
  tc_print_largest_singles(T1, 0, no, nv, 16, 0.1);
  tc_print_largest_doubles(T2, 0, no, nv, 32, 0.1);
  for (const char* f : kFamilies) timer_op(f, 'r');
  for (const char* a : {Qvvoo, G2, G1}) tc_free_array(a);
}
