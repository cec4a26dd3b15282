// The iteration shared by the closed-shell amplitude solvers: start
// amplitudes, energy functional, residual norm, master decision, DIIS
// history over singles and doubles, and the denominator update.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "runtime/converge.hpp"
#include "runtime/msg.hpp"
#include "runtime/size.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"

// Iterates closed-shell amplitudes to a stationary point or a small residual. amp_solver_loop
// opens the DIIS history, sets the first-order start, and then repeats: the caller's callback
// fills G, the norm is taken, the master decides, and amp_diis_step extrapolates and updates. Past
// vectors live in arrays with fixed names and their overlaps in AmpDiis, so two histories cannot
// be open side by side. Opening must come before any step and closing after the last; the singles
// flag chosen at opening governs all later branches.
void amp_print_diis(const double* w, int n, int s) {
  std::printf(" diis:");
  // Weights go out from newest to oldest, backwards round the ring. With n = 5 and s = 1 the order
  // is 1, 0, 4, 3, 2; until the ring is full s is n - 1 and the second loop prints nothing.
  for (int k = s; k >= 0; --k) std::printf(" %9.5lf", w[k]);
  for (int k = n - 1; k > s; --k) std::printf(" %9.5lf", w[k]);
  std::printf("\n");
  std::fflush(stdout);
}

void amp_print_heading(const char* title, int no, int nv) {
  if (!msg_master) return;
  std::printf("\n\n %s:\n No=%2d, Nv=%3d, Nvo=%5" PRId64 ", Nvvoo=%9" PRId64 "\n", title, no, nv,
              static_cast<int64_t>(no) * nv, amp_nvvoo(no, nv));
  std::fflush(stdout);
}

void amp_print_loop_result(const char* method, const double* etot, const AmpLoopResult& r) {
  // The loops store the total energy on the master alone, so etot is read only past this return.
  if (!msg_master) return;
  std::printf(" E(%s) = %17.10lf, E(corr)=%13.10lf\n T1 = %10.7lf, T2 = %10.7lf\n", method, *etot, r.E,
              std::sqrt(r.t1), std::sqrt(r.t2));
  std::fflush(stdout);
}

void amp_ccsd_timers(const char* total, char op) {
  static constexpr const char* kFamilies[] = {"vvoo   terms", "voooo  terms", "vvooo  terms", "vvvoo  terms",
                                              "vvoooo terms", "vvvooo terms", "vvvvoo terms"};
  for (const char* f : kFamilies) timer_op(f, op);
  if (total == nullptr) return;
  // The total is bracketed: an opening call with '0' sends '0' then '-', a closing call sends '+'
  // then 'r'. The family timers get op as it is.
  timer_op(total, op == '0' ? '0' : '+');
  timer_op(total, op == '0' ? '-' : 'r');
}

int amp_stop_decision(double e, double g, double threshold, const char* method, int it) {
  int decision = 0;
  if (msg_master) {
    // A norm equal to the threshold counts as converged. A NaN norm fails this comparison, and the
    // check below then turns the decision into -1.
    decision = g <= threshold ? 1 : 0;
    if (!std::isfinite(e) || !std::isfinite(g)) {
      std::printf("\n %s: the energy or the residual norm is not finite in iteration %d\n", method, it);
      decision = -1;
    }
  }
  // The master's decision goes to every process, so all leave the loop in the same iteration or
  // abort together; separate local tests could leave some waiting in a collective call.
  msg_op(&decision, 1, MSG_INT, 0, 'b');
  if (decision < 0) msg_abort();
  return decision;
}

AmpDiis amp_diis_open(int no, int nv, int K, bool singles) {
  AmpDiis d;
  d.no = no;
  d.nv = nv;
  d.K = K;
  d.singles = singles;
  // The ci group's depth has no upper limit: a history beyond the memory
  // is refused before it is formed (the same depth on every process).
  const int64_t square = size_mul(K, int64_t{K} + 1);
  // The overflow mark is passed on unhalved, since half of it would look like a real count to the
  // check. For K = 8, 72 / 2 = 36 elements, or 288 bytes.
  const int64_t packed = square == kSizeTooLarge ? square : square / 2;
  size_check_memory_alike("the DIIS history of $ci ndiis", size_mul(8, packed));
  d.B.assign(static_cast<size_t>(packed), 0.0);
  d.row.assign(K, 0.0);
  d.row1.assign(K, 0.0);
  d.w.assign(K, 0.0);
  if (singles) {
    tc_create_array("ci.T1K", nv, no, 0, 0, K);
    tc_create_array("ci.G1K", nv, no, 0, 0, K);
  }
  tc_create_array("ci.T2K", nv, nv, no, no, K);
  tc_create_array("ci.G2K", nv, nv, no, no, K);
  return d;
}

// Stores the current amplitudes and residual in slot s, renews row s of B, and overwrites both X
// and G with the weighted sums over the n stored vectors.
void amp_diis_extrapolate(AmpDiis& d, const char* X1, const char* X, const char* G1, const char* G) {
  const int no = d.no, nv = d.nv, s = d.s;
  const double one = 1.0;
  if (d.singles) {
    tc_lincomb_master("ci.T1K", X1, &one, s, 0, 1, nv, no, 0.0);
    tc_lincomb_master("ci.G1K", G1, &one, s, 0, 1, nv, no, 0.0);
  }
  tc_lincomb("ci.T2K", X, &one, s, 0, 1, no, nv, 0, 0.0);
  tc_lincomb("ci.G2K", G, &one, s, 0, 1, no, nv, 0, 0.0);
  // The history grows by one until it holds K vectors; from then on each new one replaces the
  // oldest.
  d.n = d.n + 1 < d.K ? d.n + 1 : d.K;
  const int n = d.n;
  if (d.singles) tc_dots_master("ci.G1K", "ci.G1K", d.row1.data(), 0, s, n, nv, no);
  tc_dots("ci.G2K", "ci.G2K", d.row.data(), 0, s, n, no, nv);
  // B and the weights are worked out on the master alone; elsewhere d.w stays zero, so the sums
  // below depend on the kernels taking the master's coefficients.
  if (msg_master) {
    for (int k = 0; k < n; ++k) {
      // Only the overlaps with slot s have changed. B is a packed lower triangle, so the larger
      // index comes first: s = 1 and k = 3 give 3 * 4 / 2 + 1 = 7.
      const int hi = k > s ? k : s, lo = k > s ? s : k;
      d.B[static_cast<size_t>(hi) * (hi + 1) / 2 + lo] = d.row[k] + (d.singles ? d.row1[k] : 0.0);
    }
    scf_diis_weights(d.B.data(), d.w.data(), n);
    amp_print_diis(d.w.data(), n, s);
  }
  if (d.singles) {
    tc_lincomb_master(X1, "ci.T1K", d.w.data(), 0, 0, n, nv, no, 0.0);
    tc_lincomb_master(G1, "ci.G1K", d.w.data(), 0, 0, n, nv, no, 0.0);
  }
  tc_lincomb(X, "ci.T2K", d.w.data(), 0, 0, n, no, nv, 0, 0.0);
  tc_lincomb(G, "ci.G2K", d.w.data(), 0, 0, n, no, nv, 0, 0.0);
  d.s = s + 1 == d.K ? 0 : s + 1;
}

void amp_diis_step(AmpDiis& d, const char* X1, const char* X, const char* G1, const char* G, const char* eo,
                   const char* ev) {
  // The pair must be stored before the update, so that each slot holds amplitudes with the
  // residual that belongs to them. The update then uses the extrapolated G: X = X - G/D.
  amp_diis_extrapolate(d, X1, X, G1, G);
  if (d.singles) tc_update_singles(X1, G1, eo, ev, d.no, d.nv, -1, 1.0, -1.0);
  tc_update_doubles(X, G, eo, ev, d.no, d.nv, -1, 1.0, -1.0);
}

double amp_residual_norm(const char* G1, const char* G, int no, int nv) {
  double gg = amp_doubles_dot(G, G, no, nv);
  if (G1 != nullptr) gg += amp_singles_dot(G1, G1, no, nv);
  return std::sqrt(gg);
}

void amp_diis_close(const AmpDiis& d) {
  tc_free_array("ci.G2K");
  tc_free_array("ci.T2K");
  if (d.singles) {
    tc_free_array("ci.G1K");
    tc_free_array("ci.T1K");
  }
}

double amp_singles_dot(const char* X, const char* Y, int no, int nv) {
  double d = 0.0;
  tc_dots_master(X, Y, &d, 0, 0, 1, nv, no);
  return d;
}

double amp_doubles_dot(const char* X, const char* Y, int no, int nv) {
  double d = 0.0;
  tc_dots(X, Y, &d, 0, 0, 1, no, nv);
  return d;
}

namespace {

const char* limit_consequence = nullptr;  // set by amp_set_limit_consequence

}  // namespace

// Keeps the pointer and not a copy, so the text must outlive every later solver run. A null
// pointer brings back the default line.
void amp_set_limit_consequence(const char* line) { limit_consequence = line; }

AmpLoopResult amp_solver_loop(const AmpLoop& p, const std::function<double()>& residual) {
  const int no = p.no, nv = p.nv;
  const bool singles = p.T1 != nullptr;
  AmpDiis diis = amp_diis_open(no, nv, p.ndiis, singles);

  // First-order start T1 = -F/d, T2 = -K/D and the second-order energy.
  if (singles) tc_update_singles(p.T1, p.F, p.eo, p.ev, no, nv, -1, 0.0, -1.0);
  tc_update_doubles(p.T, p.K, p.eo, p.ev, no, nv, -1, 0.0, -1.0);
  double e2 = amp_doubles_dot(p.T, p.K, no, nv);
  if (singles) e2 += amp_singles_dot(p.T1, p.F, no, nv);
  if (msg_master) {
    std::printf("     E(2)  =%14.10lf\n", e2);
    std::fflush(stdout);
  }

  AmpLoopResult res;
  double E = 0.0, t1 = 0.0, t2 = 0.0, gnorm = 0.0;
  int converged = 0;
  for (int it = 0; it < p.iterations; ++it) {
    // With the functional the callback's return value is ignored and E comes from the quotient
    // below; without it the callback returns E and G is used as delivered.
    if (p.functional) {
      double f = 0.0;
      if (singles) {
        t1 = amp_singles_dot(p.T1, p.T1, no, nv);
        t2 = amp_doubles_dot(p.T, p.T, no, nv);
        f = amp_singles_dot(p.T1, p.F, no, nv);
      } else {
        t2 = amp_doubles_dot(p.T, p.T, no, nv);
      }
      const double r = amp_doubles_dot(p.T, p.K, no, nv);
      residual();
      const double g1 = singles ? amp_singles_dot(p.T1, p.G1, no, nv) : 0.0;
      const double g2 = amp_doubles_dot(p.T, p.G, no, nv);
      // The 1 in the denominator is the weight of the reference. With doubles only, g2 = 0.02, r =
      // -0.32 and t2 = 0.2 give E = -0.30 / 1.2 = -0.25.
      E = (g1 + g2 + f + r) / (t1 + t2 + 1.0);
      const double c = -E;
      if (singles) tc_lincomb_master(p.G1, p.T1, &c, 0, 0, 1, nv, no, 1.0);
      // G becomes G - E T, and both the norm and the DIIS history see this shifted residual.
      tc_lincomb(p.G, p.T, &c, 0, 0, 1, no, nv, 0, 1.0);
    } else {
      E = residual();
      if (singles) t1 = amp_singles_dot(p.T1, p.T1, no, nv);
      t2 = amp_doubles_dot(p.T, p.T, no, nv);
    }
    gnorm = amp_residual_norm(singles ? p.G1 : nullptr, p.G, no, nv);
    if (msg_master) {
      *p.etot = E + *p.eref;
      std::printf(" it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n", it, E, std::sqrt(t1 + t2), gnorm);
      std::fflush(stdout);
    }
    converged = amp_stop_decision(E, gnorm, p.threshold, p.method, it);
    // Leaving before the step keeps T in line with the E, norms and residual that are reported,
    // also when the iterations run out.
    if (converged == 1 || it + 1 == p.iterations) break;

    amp_diis_step(diis, p.T1, p.T, p.G1, p.G, p.eo, p.ev);
  }

  // Zero iterations also arrive here as not converged, because the flag starts at 0.
  msg_require_converged_in(converged == 1 ? 1 : 0, p.method, p.iterations, "residual norm", gnorm, p.threshold,
                           limit_consequence != nullptr ? limit_consequence : kAmpNoEnergy);
  amp_diis_close(diis);
  res.E = E;
  res.t1 = t1;
  res.t2 = t2;
  res.gnorm = gnorm;
  return res;
}
