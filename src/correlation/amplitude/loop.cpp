// The iteration shared by the closed-shell doubles solvers: energy
// functional, residual norm, master decision, DIIS history and update.
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "runtime/msg.hpp"
#include "scf/diis.hpp"

void amp_print_diis(const double* w, int n, int s) {
  std::printf(" diis:");
  for (int k = s; k >= 0; --k) std::printf(" %9.5lf", w[k]);
  for (int k = n - 1; k > s; --k) std::printf(" %9.5lf", w[k]);
  std::printf("\n");
  std::fflush(stdout);
}

double amp_doubles_loop(const AmpDoublesLoop& p, const std::function<void()>& residual, double* t2_out, int* missed_out) {
  const int no = p.no, nv = p.nv, K = p.ndiis;
  tc_create_array("ci.T2K", nv, nv, no, no, K);
  tc_create_array("ci.G2K", nv, nv, no, no, K);

  // First-order start T = -K/D and the second-order energy.
  tc_update_doubles(p.T, p.K, p.eo, p.ev, no, nv, -1, 0.0, -1.0);
  double e2 = 0.0;
  tc_dots(p.T, p.K, &e2, 0, 0, 1, no, nv);
  if (msg_master) {
    std::printf("     E(2)  =%14.10lf\n", e2);
    std::fflush(stdout);
  }

  // DIIS matrix B (packed lower triangle, element (k, l), l <= k, at
  // k(k+1)/2 + l), its new row and the weights: sized once from K.
  std::vector<double> B(static_cast<size_t>(K) * (K + 1) / 2, 0.0), row(K), w(K);
  double E = 0.0, t2 = 0.0, gnorm = 0.0;
  int s = 0, n = 0, it = 0, converged = 0;
  for (it = 0; it < p.iterations; ++it) {
    double r = 0.0, g = 0.0, gg = 0.0;
    tc_dots(p.T, p.T, &t2, 0, 0, 1, no, nv);
    tc_dots(p.T, p.K, &r, 0, 0, 1, no, nv);
    residual();
    tc_dots(p.T, p.G, &g, 0, 0, 1, no, nv);
    E = (g + r) / (t2 + 1.0);
    const double c = -E;
    tc_lincomb(p.G, p.T, &c, 0, 0, 1, no, nv, 0, 1.0);
    tc_dots(p.G, p.G, &gg, 0, 0, 1, no, nv);
    gnorm = std::sqrt(gg);
    if (msg_master) {
      *p.etot = E + *p.eref;
      std::printf(" it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n", it, E, std::sqrt(t2), gnorm);
      std::fflush(stdout);
      converged = gnorm <= p.threshold ? 1 : 0;
      if (!std::isfinite(E) || !std::isfinite(gnorm)) converged = -1;
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged < 0) {
      if (msg_master)
        std::printf("\n %s: the energy or the residual norm is not finite in iteration %d\n", p.method, it);
      msg_abort();
    }
    if (converged == 1 || it + 1 == p.iterations) break;

    const double one = 1.0;
    tc_lincomb("ci.T2K", p.T, &one, s, 0, 1, no, nv, 0, 0.0);
    tc_lincomb("ci.G2K", p.G, &one, s, 0, 1, no, nv, 0, 0.0);
    n = n + 1 < K ? n + 1 : K;
    tc_dots("ci.G2K", "ci.G2K", row.data(), 0, s, n, no, nv);
    if (msg_master) {
      for (int k = 0; k < n; ++k) {
        const int hi = k > s ? k : s, lo = k > s ? s : k;
        B[static_cast<size_t>(hi) * (hi + 1) / 2 + lo] = row[k];
      }
      scf_diis_weights(B.data(), w.data(), n);
      amp_print_diis(w.data(), n, s);
    }
    tc_lincomb(p.T, "ci.T2K", w.data(), 0, 0, n, no, nv, 0, 0.0);
    tc_lincomb(p.G, "ci.G2K", w.data(), 0, 0, n, no, nv, 0, 0.0);
    s = s + 1 == K ? 0 : s + 1;
    tc_update_doubles(p.T, p.G, p.eo, p.ev, no, nv, -1, 1.0, -1.0);
  }

  const int32_t missed = p.iterations >= 1 && converged != 1 ? 1 : 0;
  if (missed && msg_master) {
    std::printf(" %s: not converged after %d iterations, |G| = %.3e\n", p.method, p.iterations, gnorm);
    std::fflush(stdout);
  }
  tc_free_array("ci.G2K");
  tc_free_array("ci.T2K");
  *t2_out = t2;
  *missed_out = missed;
  return E;
}
