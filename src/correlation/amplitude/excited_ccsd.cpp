// Excited-state CCSD of a closed shell: one right eigenvector (U1, U2) of
// the CCSD Hamiltonian from a CIS start vector, then the left eigenvector
// (V1, V2) biorthonormal to it, each by DIIS-accelerated relaxation.
// Products: 2 (x1|y1) + <X2|2Y2 - Y2^T>.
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

namespace {

// 2 (x1|y1) + <X2|Y2> on the master.
double product(const char* x1, const char* x2, const char* y1, const char* y2, int no, int nv) {
  double s = 0.0, d = 0.0;
  tc_dots_master(x1, y1, &s, 0, 0, 1, nv, no);
  tc_dots(x2, y2, &d, 0, 0, 1, no, nv);
  return s + d;
}

// x = c x (c formed on the master).
void scale(const char* x1, const char* x2, double c, int no, int nv) {
  // Source and target are the same array, and the closing 0.0 drops the old contents, so this
  // scales in place.
  tc_lincomb_master(x1, x1, &c, 0, 0, 1, nv, no, 0.0);
  tc_lincomb(x2, x2, &c, 0, 0, 1, no, nv, 0, 0.0);
}

// Names of stored arrays: x1 and x2 are the singles and doubles of the vector being relaxed, g1
// and g2 the product that sigma() refills and relax() turns into a residual.
struct Vectors {
  const char *x1, *x2, *g1, *g2;
};

// One relaxation loop: sigma() fills G; energy(E) gives the printed value
// and the shift of G (its second member); finish() runs after each update.
struct Loop {
  const char* method;
  const char *eo, *ev;
  int no, nv, limit, K;
  double threshold;
  bool left;  // the left-hand vector
};

// Each pass forms the product, subtracts shift times the vector, tests the residual norm, mixes
// the stored history by DIIS, takes a step with orbital-energy denominators and lets finish()
// restore the normalisation. The right and left vectors share this code and differ only in the
// callbacks and the failure action.
void relax(const Loop& p, const Vectors& v, const std::function<void()>& sigma,
           const std::function<void(double*, double*)>& energy, const std::function<void()>& finish,
           const std::function<void(double)>& report) {
  const int no = p.no, nv = p.nv, K = p.K;
  std::vector<double> B(static_cast<size_t>(K) * (K + 1) / 2, 0.0), row(K), row1(K), w(K);
  // s is the history slot to write next and n the number of filled slots. Both start at 0 in each
  // call, so the left-hand run never reads entries that the right-hand run left in the shared
  // ci.*K arrays.
  int s = 0, n = 0, converged = 0;
  double r = 0.0;
  for (int it = 0; it < p.limit; ++it) {
    sigma();
    double shown = 0.0, shift = 0.0;
    energy(&shown, &shift);
    // G holds H X at this point; adding -shift times X makes it the residual (H - E) X, which
    // vanishes for an eigenvector. Coefficients are formed on the master, so the other processes
    // pass 0.
    const double c = msg_master ? -shift : 0.0;
    tc_lincomb_master(v.g1, v.x1, &c, 0, 0, 1, nv, no, 1.0);
    tc_lincomb(v.g2, v.x2, &c, 0, 0, 1, no, nv, 0, 1.0);
    const double gg = product(v.g1, v.g2, v.g1, v.g2, no, nv);
    if (msg_master) {
      r = std::sqrt(gg);
      report(shown);
      std::printf(" it.%3d: E =%14.10lf, G =%12.10lf\n", it, shown, r);
      std::fflush(stdout);
    }
    converged = amp_stop_decision(shown, r, p.threshold, p.method, it);
    // Leaving before the update keeps the vector consistent with the energy and norm just printed;
    // on the last allowed pass a further step would go untested.
    if (converged == 1 || it + 1 == p.limit) break;
    const double one = 1.0;
    tc_lincomb_master("ci.T1K", v.x1, &one, s, 0, 1, nv, no, 0.0);
    tc_lincomb_master("ci.G1K", v.g1, &one, s, 0, 1, nv, no, 0.0);
    tc_lincomb("ci.T2K", v.x2, &one, s, 0, 1, no, nv, 0, 0.0);
    tc_lincomb("ci.G2K", v.g2, &one, s, 0, 1, no, nv, 0, 0.0);
    n = n + 1 < K ? n + 1 : K;
    tc_dots_master("ci.G1K", "ci.G1K", row1.data(), 0, s, n, nv, no);
    tc_dots("ci.G2K", "ci.G2K", row.data(), 0, s, n, no, nv);
    if (msg_master) {
      for (int k = 0; k < n; ++k) {
        // B is a packed lower triangle, so the larger index comes first: s = 1 and k = 3 go to 3 *
        // 4 / 2 + 1 = 7. Only slot s has changed, so refreshing its row and column is enough.
        const int hi = k > s ? k : s, lo = k > s ? s : k;
        B[static_cast<size_t>(hi) * (hi + 1) / 2 + lo] = row[k] + row1[k];
      }
      scf_diis_weights(B.data(), w.data(), n);
      amp_print_diis(w.data(), n, s);
    }
    // The vector and its residual are mixed with the same weights, so the step below starts from a
    // matching pair.
    tc_lincomb_master(v.x1, "ci.T1K", w.data(), 0, 0, n, nv, no, 0.0);
    tc_lincomb_master(v.g1, "ci.G1K", w.data(), 0, 0, n, nv, no, 0.0);
    tc_lincomb(v.x2, "ci.T2K", w.data(), 0, 0, n, no, nv, 0, 0.0);
    tc_lincomb(v.g2, "ci.G2K", w.data(), 0, 0, n, no, nv, 0, 0.0);
    // Wraps round so that the oldest entry is overwritten once the history is full: K = 3 gives
    // slots 0, 1, 2, 0.
    s = s + 1 == K ? 0 : s + 1;
    tc_update_singles(v.x1, v.g1, p.eo, p.ev, no, nv, -1, 1.0, -1.0);
    tc_update_doubles(v.x2, v.g2, p.eo, p.ev, no, nv, -1, 1.0, -1.0);
    finish();
  }
  msg_require_converged_in(converged == 1 ? 1 : 0, p.method, p.limit, "residual norm", r, p.threshold,
                           p.left ? kAmpNoDensity : kAmpNoEnergy);
}

}  // namespace

void amp_singles_into_doubles(const char* Fvo, const char* Rvooo, const char* Rvvvo, const char* U1, const char* Z,
                              int no, int nv) {
  // The 0.0 makes this call start Z afresh while the next two add to it, so it must come first;
  // the pair step needs the complete sum and comes last.
  tc_t1_t1_to_vvoo(Z, Fvo, U1, no, nv, 1, 1.0, 0.0);
  tc_vvvo_t1_to_vvoo(Z, Rvvvo, U1, no, nv, 2.0);
  tc_vooo_t1_to_vvoo(Z, Rvooo, U1, no, nv, -2.0);
  Xbaji(Z, no, nv, 0);
}

void amp_ccsd_excited_solve(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                            const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                            const char* T2, const char* U1, const char* U2, const char* V1, const char* V2,
                            const char* G1, const char* G2, const char* Avvoo, const char* Qoooo, const char* Qvooo,
                            const char* Qvvoo, const char* Qoo, const char* Qvo, const char* Qvv, const double* eref,
                            double* etot, int no, int nv, int limit, int K, double threshold) {
  const AmpCcsdWork work{G1, G2, Avvoo, Qoo, Qvv, Qvo, Qoooo, Qvooo, Qvvoo};
  amp_ccsd_work_create(work, no, nv);
  tc_create_array("ci.T1K", nv, no, 0, 0, K);
  tc_create_array("ci.G1K", nv, no, 0, 0, K);
  tc_create_array("ci.T2K", nv, nv, no, no, K);
  tc_create_array("ci.G2K", nv, nv, no, no, K);
  amp_ccsd_timers(nullptr, '0');

  // Start: U1 normalised, its first-order doubles, the norms.
  double s1 = 0.0, s2 = 0.0;
  tc_dots_master(U1, U1, &s1, 0, 0, 1, nv, no);
  scale(U1, U2, msg_master ? 1.0 / std::sqrt(s1) : 0.0, no, nv);
  amp_singles_into_doubles(Fvo, Rvooo, Rvvvo, U1, G2, no, nv);
  // The factor 0.0 discards the earlier U2, so the doubles follow from U1 alone. G2 serves as
  // scratch here and is refilled by the first product.
  tc_update_doubles(U2, G2, eo, ev, no, nv, -1, 0.0, -1.0);
  tc_dots_master(U1, U1, &s1, 0, 0, 1, nv, no);
  tc_dots(U2, U2, &s2, 0, 0, 1, no, nv);
  double e2 = 0.0;
  tc_dots(U2, G2, &e2, 0, 0, 1, no, nv);
  if (msg_master) {
    std::printf("\n T1=%10.8lf, T2=%10.8lf, E2=%10.8lf\n\n", std::sqrt(s1), std::sqrt(s2), e2);
    std::fflush(stdout);
  }
  // Scales U to unit total norm and turns s1 and s2 into its singles and doubles shares: 3.6 and
  // 0.4 become 0.9 and 0.1. It also runs after each update, so the final printout can use these
  // values directly.
  const auto normalise = [&] {
    tc_dots_master(U1, U1, &s1, 0, 0, 1, nv, no);
    tc_dots(U2, U2, &s2, 0, 0, 1, no, nv);
    scale(U1, U2, msg_master ? 1.0 / std::sqrt(s1 + s2) : 0.0, no, nv);
    if (msg_master) {
      const double s = s1 + s2;
      s1 /= s;
      s2 /= s;
    }
  };
  normalise();

  const AmpSigmaCcsd sg{eo, ev, Fvo, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, T1, T2, G1, G2,
                        Qoo, Qvv, Qvo, Qoooo, Qvooo, Qvvoo, Avvoo, no, nv};
  const Loop p{"excited CCSD", eo, ev, no, nv, limit, K, threshold, false};
  double E = 0.0;
  relax(
      p, {U1, U2, G1, G2},
      [&] {
        amp_sigma_ccsd_excited(sg, U1, U2);
      },
      [&](double* shown, double* shift) {
        // The plain product equals the energy only because U has unit norm. E outlives this loop
        // and becomes the fixed shift of the left-hand run, so the right vector must be solved
        // first.
        E = product(U1, U2, G1, G2, no, nv);
        *shown = *shift = E;
      },
      normalise, [&](double e) { *etot = e + *eref; });
  if (msg_master) {
    std::printf(" Total Energy = %15.8lf\n", *etot);
    std::printf(" T1 = %10.7lf, T2 = %10.7lf\n", std::sqrt(s1), std::sqrt(s2));
    std::fflush(stdout);
  }
  tc_print_largest_singles(U1, 0, no, nv, 16, 0.1);
  tc_print_largest_doubles(U2, 0, no, nv, 32, 0.1);

  // Left vector from V = U, biorthonormal to U after every update.
  const double one = 1.0;
  // U has unit norm, so starting from V = U already satisfies <V|U> = 1 before the first update.
  tc_lincomb_master(V1, U1, &one, 0, 0, 1, nv, no, 0.0);
  tc_lincomb(V2, U2, &one, 0, 0, 1, no, nv, 0, 0.0);
  relax(
      {"excited CCSD left-hand", eo, ev, no, nv, limit, K, threshold, true}, {V1, V2, G1, G2},
      [&] {
        amp_sigma_ccsd_excited_left(sg, V1, V2);
      },
      [&](double* shown, double* shift) {
        *shown = product(U1, U2, G1, G2, no, nv);
        *shift = E;
      },
      [&] {
        // Rescaling V alone restores <V|U> = 1, which makes the product of U with H^T V an energy
        // estimate comparable to E. The division is left to the master, where vu is formed.
        const double vu = product(V1, V2, U1, U2, no, nv);
        scale(V1, V2, msg_master ? 1.0 / vu : 0.0, no, nv);
      },
      [](double) {});
  amp_ccsd_timers(nullptr, 'r');
  for (const char* a : {"ci.G2K", "ci.T2K", "ci.G1K", "ci.T1K"}) tc_free_array(a);
  amp_ccsd_work_free(work);
}
