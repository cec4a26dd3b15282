// Semi-local ECP matrix: radial quadrature of the channel projectors, the
// pair mask, the column maxima and the radial grids.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/ecp_internal.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/timer.hpp"

using namespace ecp_detail;

namespace {

constexpr double kBaseLastRadius = 3.0912;  // -ln(1 - (64/65)^3), the base grid's last point
// A channel term exp(-a r^2) counts as ended where a r^2 = 40.
constexpr double kGridReach = 40.0;
constexpr double kPanelEdges[3] = {0.0, 0.4, 1.2};

// Gauss-Legendre nodes and weights on [-1, 1] (Newton on the Legendre
// recurrence from the Tricomi estimates).
void gauss_legendre(int n, double* x, double* w) {
  for (int i = 0; i < n; ++i) {
    double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5)), dp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-15) break;
    }
    x[i] = z;
    w[i] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

}  // namespace

EcpRadialGrid ecp_radial_grid(const EcpRecord* ecp) {
  double amin = 1e15;
  for (int L = 0; L < ecp->lmax; ++L)
    for (int t = 0; t < ecp->nterms[L]; ++t) amin = std::min(amin, ecp->a[L][t]);
  if (amin * kBaseLastRadius * kBaseLastRadius >= kGridReach) return {kEcpBasePoints, 0.0};
  // At least the panels' own range.
  const double rmax = std::max(std::sqrt(kGridReach / amin), 2.0 * kPanelEdges[2]);
  return {2 * kEcpInnerPoints + kEcpOuterPoints, rmax};
}

int ecp_radial_points(const EcpRadialGrid& grid, double* r, double* w) {
  int np = 0;
  if (grid.rmax == 0.0) {
    const double inv = 1.0 / (grid.npts + 1);
    for (int k = msg_rank; k < grid.npts; k += msg_nproc, ++np) {
      const double x = (k + 1) * inv, t = 1.0 - x * x * x;
      r[np] = -std::log(t);
      w[np] = (3.0 * x * x / t) * inv;
    }
    return np;
  }
  double xi[kEcpInnerPoints], wi[kEcpInnerPoints], xo[kEcpOuterPoints], wo[kEcpOuterPoints];
  gauss_legendre(kEcpInnerPoints, xi, wi);
  gauss_legendre(kEcpOuterPoints, xo, wo);
  const double edges[4] = {kPanelEdges[0], kPanelEdges[1], kPanelEdges[2], grid.rmax};
  for (int k = msg_rank; k < grid.npts; k += msg_nproc, ++np) {
    // Ascending within each panel: the rules' nodes run from +1 down.
    const int panel = k < 2 * kEcpInnerPoints ? k / kEcpInnerPoints : 2;
    const int i =
        panel < 2 ? kEcpInnerPoints - 1 - k % kEcpInnerPoints : kEcpOuterPoints - 1 - (k - 2 * kEcpInnerPoints);
    const double* x = panel < 2 ? xi : xo;
    const double* wx = panel < 2 ? wi : wo;
    const double h = 0.5 * (edges[panel + 1] - edges[panel]);
    r[np] = edges[panel] + h * (1.0 + x[i]);
    w[np] = h * wx[i];
  }
  return np;
}

void ecp_column_max(const double* A, double* out, int n, int m) {
  for (int i = 0; i < n; ++i) out[i] = std::fabs(A[i]);
  for (int j = 1; j < m; ++j) {
    const double* col = A + static_cast<int64_t>(n) * j;
    for (int i = 0; i < n; ++i) out[i] = std::max(out[i], std::fabs(col[i]));
  }
}

void ecp_pair_mask(double thr, const EcpRecord* ecp, const Basis* basis, int* mask) {
  const int N = basis->N;
  for (int c = 0; c < N; ++c) {
    int* row = mask + static_cast<int64_t>(c) * N;
    const EcpRecord& e = ecp[c];
    if (e.ncore == 0) {
      vec_iset(row, N, 1);
      continue;
    }
    // The most diffuse channel term (the first of equal exponents).
    double zeta = 1e15, cz = 0.0;
    for (int L = 0; L < e.lmax; ++L)
      for (int t = 0; t < e.nterms[L]; ++t)
        if (e.a[L][t] < zeta) {
          zeta = e.a[L][t];
          cz = e.c[L][t];
        }
    const double* C = basis->xyz + 3 * c;
    for (int b = 0; b < N; ++b) {
      const AtomBasis* ab = basis->atoms[b];
      if (ab->E == 0 || ab->S == 0) {
        row[b] = 1;
        continue;
      }
      // The most diffuse primitive of b (the last of equal exponents).
      int emin = 0;
      for (int p = 0; p < ab->E; ++p)
        if (ab->exps[p] <= ab->exps[emin]) emin = p;
      const double alpha = ab->exps[emin];
      const double cb = vec_max_abs(ab->c1 + static_cast<int64_t>(emin) * ab->S, ab->S);
      const double* Bp = basis->xyz + 3 * b;
      const double dx = Bp[0] - C[0], dy = Bp[1] - C[1], dz = Bp[2] - C[2];
      const double x = (dx * dx + dy * dy + dz * dz) * alpha * zeta / (alpha + zeta);
      row[b] = (x > 40.0 || std::fabs(cb * cz * std::exp(-x)) < thr) ? 1 : 0;
    }
  }
}

void ecp_integrals(const EcpRecord* ecp, const Basis* basis, double* V) {
  timer_op("ECP Integrals", '-');
  const int n = basis->nfunc, maxf = basis->max_atom_func;
  const int* first = basis->atom_first;
  semilocal_pass(
      ecp, basis, 1, static_cast<int64_t>(maxf) * maxf, [](int, const int*) { return true; }, [](int, int) { return 0; },
      [](int, int, int) { return true; },
      [&](const SemilocalPair& p) {
        // X = the master's block of V plus every process's points' part
        // A_a^T W A_b, summed onto the master.
        double* X = p.work;
        const int nb = p.nfa * p.nfb;
        if (msg_master)
          mat_block_copy(V, X, n, n, 0, first[p.a], first[p.b], p.nfa, p.nfb, 1);
        else
          vec_set(X, nb, 0.0);
        if (p.nrow > 0) mat_mult_kernel(p.Aa, p.Bb, X, p.nfa, p.nrow, p.nfb, -1, 1, 1, 1.0, 1.0);
        msg_op(X, nb, MSG_DOUBLE, 0, '+');
        if (msg_master) mat_block_copy(V, X, n, n, 0, first[p.a], first[p.b], p.nfa, p.nfb, 0);
      });
  timer_op("ECP Integrals", '+');
}
