// Quasi-Newton update of the Cartesian Hessian formed in internal
// coordinates: for each consecutive pair of points the step dq and the
// change dg of the internal gradient, the change Hdq that the present
// Hessian predicts, and the BFGS or Powell symmetric formula in the
// internal space written back through B^T.
#include <cmath>
#include <cstdio>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_hessian.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/optimize/optimize.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

void opt_hessian_update_internal(double* H, const double* X, const double* G, const double* w,
                                 const InternalCoordinate* K, int n, int NK, int P, int saddle) {
  if (P < 2) return;
  const int64_t m = NK;
  double* q =
      static_cast<double*>(mem_alloc((2 * P * m + (IC_BROW + IC_D2 + 3) * m + 3 * int64_t(n)) * sizeof(double)));
  double* g = q + P * m;
  double* B = g + P * m;
  double* D = B + IC_BROW * m;
  double* dq = D + IC_D2 * m;
  double* dg = dq + m;
  double* Hdq = dg + m;
  double* dqx = Hdq + m;
  double* dgx = dqx + n;
  double* Hdqx = dgx + n;

  // 1. Values and internal gradients of every point; B and D of the last.
  for (int p = 0; p < P; ++p) {
    ic_evaluate(K, X + int64_t(p) * n, q + p * m, B, D);
    ic_gradient_internal(g + p * m, G + int64_t(p) * n, X + int64_t(p) * n, B, w, K, n, NK);
  }
  const double* xl = X + int64_t(P - 1) * n;
  const double* gl = G + int64_t(P - 1) * n;

  // 2. One update per consecutive pair, each on the H left by the last.
  for (int p = 1; p < P; ++p) {
    for (int k = 0; k < NK; ++k) {
      dq[k] = q[p * m + k] - q[(p - 1) * m + k];
      dg[k] = g[p * m + k] - g[(p - 1) * m + k];
    }
    ic_wrap_torsions(K, dq);
    ic_hessian_times_step(Hdq, dq, H, gl, nullptr, xl, B, D, w, K, n, NK);
    vec_set(dqx, 3 * n, 0.0);
    ic_bmatrix_product(K, B, dqx, dq, 1);
    ic_bmatrix_product(K, B, dgx, dg, 1);
    ic_bmatrix_product(K, B, Hdqx, Hdq, 1);
    const double d1 = vec_dot(dq, dq, NK), d2 = vec_dot(dq, dg, NK), d3 = vec_dot(dq, Hdq, NK);
    // |dG - HdX| summed as squares of the differences: the same number as
    // sqrt(dg.dg - 2 dg.Hdq + Hdq.Hdq), never the root of a negative rounding.
    double gg = 0.0, rr = 0.0;
    for (int k = 0; k < NK; ++k) {
      gg += dg[k] * dg[k];
      rr += (dg[k] - Hdq[k]) * (dg[k] - Hdq[k]);
    }
    // A denominator that vanishes against the size of its factors makes the
    // update meaningless: the pair is skipped and H is left as it stands.
    const double hh = vec_dot(Hdq, Hdq, NK);
    bool skip;
    if (!saddle) {
      // A minimisation also skips a pair along which the gradient change
      // shows no positive curvature (dq.dg <= 0): its BFGS term would take
      // positive curvature out of H and send the next steps uphill.
      skip = !(d2 > 1e-12 * std::sqrt(d1 * gg)) || !(std::fabs(d3) > 1e-12 * std::sqrt(d1 * hh));
      if (!skip) {
        mat_sym_rank2_update(H, dgx, dgx, n, n, 0, 1.0 / d2, 1.0);
        mat_sym_rank2_update(H, Hdqx, Hdqx, n, n, 0, -1.0 / d3, 1.0);
      }
    } else {
      skip = !(d1 > 1e-24);
      if (!skip) {
        mat_sym_rank2_update(H, dqx, dgx, n, n, 0, 2.0 / d1, 1.0);
        mat_sym_rank2_update(H, dqx, Hdqx, n, n, 0, -2.0 / d1, 1.0);
        mat_sym_rank2_update(H, dqx, dqx, n, n, 0, -(d2 - d3) / (d1 * d1), 1.0);
      }
    }
    std::printf(" Hessian update: |dG| = %8.6lf, |dG - HdX| = %10.8lf\n", std::sqrt(gg), std::sqrt(rr));
    if (skip) std::printf(" update skipped\n");
  }
  mem_free(q);
}
