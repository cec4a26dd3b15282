// The skeleton shared by the semi-local ECP drivers (matrix, gradient,
// derivative matrices, second derivatives). Internal to the one-electron
// folder.
//
// For every ECP atom c in order (ncore != 0, taken by the driver):
//   the process's radial points of c's grid; the weighted channel table
//   W[k Lm^2 + L^2 + M] = 4 pi w_k u_L(r_k), u_L(r) = sum of the channel's
//   terms c r^n exp(-a r^2) (a term left out where a r^2 > 40);
//   for every basis atom b unmasked for c: its projection table A_b (ncomp
//   components, ecp_atom_block), the column maxima cmax_b of its value
//   component and the weighted maxima wmax_b = |W| cmax_b;
//   for every b, the weighted value table B_b (rows scaled by W), and for
//   every a <= b unmasked and taken by the driver the estimate
//   e = sum_i cmax_a[i] wmax_b[i], summed over the processes and broadcast;
//   a pair with e < 1e-8 is passed over, the others go to the driver.
// |W| in the estimate: a channel weight may be negative, and a signed sum
// could cancel to a small value for a block that is not small.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "integrals/oneel/ecp.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace ecp_detail {

inline constexpr double kMaskThreshold = 1e-15;
inline constexpr double kEstimateThreshold = 1e-8;

// What the driver sees of one ECP atom and one computed pair.
struct SemilocalPair {
  int c, a, b;          // ECP atom, first and second basis atom (a <= b)
  int nrow;             // rows of every table: local points times Lm^2
  int nfa, nfb;         // functions of a and b
  const double* Aa;     // table of a: ncomp components of nrow x nfa, nrow nfa apart
  const double* Ab;     // table of b, likewise
  const double* Bb;     // value component of b with rows scaled by W
  const double* W;      // the weights (nrow)
  double* work;         // scratch of the driver (its size passed to the skeleton)
};

// Largest Lmax of the atoms with a core potential.
inline int semilocal_lmax(const EcpRecord* ecp, int N) {
  int L = 0;
  for (int c = 0; c < N; ++c)
    if (ecp[c].ncore != 0 && ecp[c].lmax > L) L = ecp[c].lmax;
  return L;
}

// Largest number of local points of any ECP atom's grid on this process.
inline int semilocal_max_points(const EcpRecord* ecp, int N) {
  int most = 0;
  for (int c = 0; c < N; ++c) {
    if (ecp[c].ncore == 0 || ecp[c].lmax == 0) continue;
    const EcpRadialGrid g = ecp_radial_grid(ecp + c);
    const int local = g.npts / msg_nproc + 1;
    if (local > most) most = local;
  }
  return most;
}

// W of ECP record e at the points r, w (np of them); Lm = e.lmax.
inline void semilocal_weights(const EcpRecord& e, const double* r, const double* w, int np, double* W) {
  const int Lm = e.lmax, L2 = Lm * Lm;
  for (int k = 0; k < np; ++k) {
    const double wk = w[k] * (4.0 * std::numbers::pi);
    for (int L = 0; L < Lm; ++L) {
      double u = 0.0;
      for (int t = 0; t < e.nterms[L]; ++t) {
        const double ar2 = e.a[L][t] * r[k] * r[k];
        if (ar2 > 40.0) continue;
        u += e.c[L][t] * std::pow(r[k], e.n[L][t]) * std::exp(-ar2);
      }
      for (int M = 0; M <= 2 * L; ++M) W[k * L2 + L * L + M] = wk * u;
    }
  }
}

// The skeleton. take(c, mask row of c) decides whether ECP atom c is visited
// (after the ncore test); order(c, b) gives the derivative order (0, 1, 2) of b's table
// for c; consider(c, a, b) whether a pair is estimated at all; pair(p) does
// the driver's products and messages for a pair that passes. ncomp_max: the
// most components any table has; work_doubles: the driver's scratch size.
template <class Take, class Order, class Consider, class PairFn>
void semilocal_pass(const EcpRecord* ecp, const Basis* basis, int ncomp_max, int64_t work_doubles, Take&& take,
                    Order&& order, Consider&& consider, PairFn&& pair) {
  const int N = basis->N, nbf = basis->nfunc, maxf = basis->max_atom_func;
  const int* first = basis->atom_first;
  const int Lmax = semilocal_lmax(ecp, N);
  if (Lmax == 0) return;
  const int nper = semilocal_max_points(ecp, N);
  const int64_t nL = static_cast<int64_t>(nper) * Lmax * Lmax;

  int* mask = mem_alloc_n<int>(static_cast<int64_t>(N) * N);
  double* tables = mem_alloc_n<double>(ncomp_max * nL * nbf + nL + nL * maxf + 2 * nper +
                                       2 * static_cast<int64_t>(N) * nL + (work_doubles > nL ? work_doubles : nL) + 1);
  double* W = tables + ncomp_max * nL * nbf;
  double* B = W + nL;
  double* r = B + nL * maxf;
  double* w = r + nper;
  double* cmax = w + nper;
  double* wmax = cmax + static_cast<int64_t>(N) * nL;
  double* work = wmax + static_cast<int64_t>(N) * nL;
  double* absW = work;  // |W| only while the maxima are formed, before any pair

  if (msg_master) ecp_pair_mask(kMaskThreshold, ecp, basis, mask);
  msg_op(mask, N * N, MSG_INT, 0, 'b');

  for (int c = 0; c < N; ++c) {
    const EcpRecord& e = ecp[c];
    const int* mrow = mask + static_cast<int64_t>(c) * N;
    if (e.ncore == 0 || e.lmax == 0 || !take(c, mrow)) continue;
    const int Lm = e.lmax;
    const int np = ecp_radial_points(ecp_radial_grid(&e), r, w);
    const int nrow = np * Lm * Lm;
    const double* C = basis->xyz + 3 * c;
    semilocal_weights(e, r, w, np, W);
    for (int i = 0; i < nrow; ++i) absW[i] = std::fabs(W[i]);

    for (int b = 0; b < N; ++b) {
      if (mrow[b]) continue;
      const int nfb = first[b + 1] - first[b];
      const int deriv = order(c, b);
      double* Ab = tables + static_cast<int64_t>(ncomp_max) * nrow * first[b];
      // Components not built stay cleared (a one-centre table has no derivatives).
      vec_set(Ab, static_cast<int>(static_cast<int64_t>(ncomp_max) * nrow * nfb), 0.0);
      if (nrow > 0) ecp_atom_block(basis, b, C, Lm - 1, np, r, deriv, Ab);
      double* cm = cmax + static_cast<int64_t>(b) * nL;
      double* wm = wmax + static_cast<int64_t>(b) * nL;
      if (nrow > 0 && nfb > 0) {
        ecp_column_max(Ab, cm, nrow, nfb);
      } else {
        vec_set(cm, nrow, 0.0);
      }
      vec_mul(wm, absW, cm, nrow);
    }

    for (int b = 0; b < N; ++b) {
      if (mrow[b]) continue;
      const int nfb = first[b + 1] - first[b];
      const double* Ab = tables + static_cast<int64_t>(ncomp_max) * nrow * first[b];
      vec_copy(B, Ab, nrow * nfb);
      mat_scale_vec(B, W, nrow, nfb, -1);
      for (int a = 0; a <= b; ++a) {
        if (mrow[a] || !consider(c, a, b)) continue;
        double est = vec_dot(cmax + static_cast<int64_t>(a) * nL, wmax + static_cast<int64_t>(b) * nL, nrow);
        msg_op(&est, 1, MSG_DOUBLE, 0, '+');
        msg_op(&est, 1, MSG_DOUBLE, 0, 'b');
        if (std::fabs(est) < kEstimateThreshold) continue;
        SemilocalPair p;
        p.c = c;
        p.a = a;
        p.b = b;
        p.nrow = nrow;
        p.nfa = first[a + 1] - first[a];
        p.nfb = nfb;
        p.Aa = tables + static_cast<int64_t>(ncomp_max) * nrow * first[a];
        p.Ab = Ab;
        p.Bb = B;
        p.W = W;
        p.work = work;
        pair(p);
      }
    }
  }
  mem_free(mask);
}

// Component j of a table with nrow rows and nf columns.
inline const double* table_comp(const double* T, int j, int nrow, int nf) {
  return T + static_cast<int64_t>(j) * nrow * nf;
}

}  // namespace ecp_detail
