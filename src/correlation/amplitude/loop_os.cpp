// The iteration shared by the open-shell amplitude solvers: first-order
// start, energy functional and norms in the spin-weighted product, master
// decision, DIIS of depth 5 over the spin blocks, denominator update.
#include <cmath>
#include <cstdio>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "runtime/converge.hpp"
#include "runtime/msg.hpp"
#include "scf/diis.hpp"

namespace {

constexpr int kDepth = 5;
constexpr const char* kTK[5] = {"ci.T1a", "ci.T1b", "ci.T2aa", "ci.T2bb", "ci.T2ab"};
constexpr const char* kGK[5] = {"ci.G1a", "ci.G1b", "ci.G2aa", "ci.G2bb", "ci.G2ab"};
// Weights of the blocks in S (the singles product already carries 2).
constexpr double kWeight[5] = {0.5, 0.5, 0.25, 0.25, 1.0};

struct Blocks {
  int dims[5][4];  // ni, nj, na, nb (singles: ni = no, na = nv)
  const char* eo[5][2];
  const char* ev[5][2];
  int first;  // 0 with singles, 2 without
};

Blocks blocks_of(const AmpLoopOs& p) {
  Blocks b{{{p.oa, 0, p.va, 0},
            {p.ob, 0, p.vb, 0},
            {p.oa, p.oa, p.va, p.va},
            {p.ob, p.ob, p.vb, p.vb},
            {p.oa, p.ob, p.va, p.vb}},
           {{p.eoa, p.eoa}, {p.eob, p.eob}, {p.eoa, p.eoa}, {p.eob, p.eob}, {p.eoa, p.eob}},
           {{p.eva, p.eva}, {p.evb, p.evb}, {p.eva, p.eva}, {p.evb, p.evb}, {p.eva, p.evb}},
           p.singles ? 0 : 2};
  return b;
}

// out[q] = product of vector x + q of X with vector y of Y in block k, q < n
// (master): 2 sum for singles, the plain sum for doubles.
void dots(const Blocks& b, int k, const char* X, const char* Y, double* out, int x, int y, int n) {
  const int* d = b.dims[k];
  if (k < 2)
    tc_dots_master(X, Y, out, x, y, n, d[2], d[0]);
  else
    tc_dots_general(X, Y, out, x, y, n, d[0], d[1], d[2], d[3]);
}

void lincomb(const Blocks& b, int k, const char* Y, const char* X, const double* c, int y, int x, int n, double f) {
  const int* d = b.dims[k];
  if (k < 2)
    tc_lincomb_master(Y, X, c, y, x, n, d[2], d[0], f);
  else
    tc_lincomb_general(Y, X, c, y, x, n, d[0], d[1], d[2], d[3], f);
}

// T = f_old T + f_new R / D.
void update(const Blocks& b, int k, const char* T, const char* R, double f_old, double f_new) {
  const int* d = b.dims[k];
  if (k < 2)
    tc_update_singles(T, R, b.eo[k][0], b.ev[k][0], d[0], d[2], -1, f_old, f_new);
  else
    tc_update_doubles_os(T, R, b.eo[k][0], b.eo[k][1], b.ev[k][0], b.ev[k][1], d[0], d[1], d[2], d[3], -1, f_old,
                         f_new);
}

// S(X, Y) split into its singles and doubles parts (master).
void metric(const Blocks& b, const char* const* X, const char* const* Y, double* s1, double* s2) {
  *s1 = *s2 = 0.0;
  for (int k = b.first; k < 5; ++k) {
    double d = 0.0;
    dots(b, k, X[k], Y[k], &d, 0, 0, 1);
    (k < 2 ? *s1 : *s2) += kWeight[k] * d;
  }
}

}  // namespace

AmpLoopResult amp_solver_loop_os(const AmpLoopOs& p, const std::function<void()>& residual) {
  const Blocks b = blocks_of(p);
  const auto create = [&](const char* name, int k) {
    const int* d = b.dims[k];
    tc_create_array(name, d[2], k < 2 ? d[0] : d[3], k < 2 ? 0 : d[0], k < 2 ? 0 : d[1], kDepth);
  };
  for (int k = b.first; k < 5; ++k) create(kTK[k], k);
  for (int k = b.first; k < 5; ++k) create(kGK[k], k);

  // First-order start and the second-order energy by blocks (the
  // left-hand solvers set their start themselves).
  const bool left = p.Y != nullptr;
  if (!left) {
    for (int k = b.first; k < 5; ++k) update(b, k, p.T[k], p.R[k], 0.0, -1.0);
    double e2[5] = {}, e2sum = 0.0;
    for (int k = b.first; k < 5; ++k) {
      dots(b, k, p.T[k], p.R[k], &e2[k], 0, 0, 1);
      e2[k] *= kWeight[k];
      e2sum += e2[k];
    }
    if (msg_master) {
      for (int k = b.first; k < 5; ++k) std::printf("%s%14.10lf\n", p.e2_labels[k - b.first], e2[k]);
      std::printf("%s%14.10lf\n", p.e2_labels[5 - b.first], e2sum);
      std::fflush(stdout);
    }
  }

  // DIIS matrix B (packed lower triangle), the new row, one block's part
  // of it and the weights, in fixed storage.
  double B[kDepth * (kDepth + 1) / 2] = {}, row[kDepth] = {}, part[kDepth] = {}, w[kDepth] = {};
  AmpLoopResult res;
  double E = 0.0, t1 = 0.0, t2 = 0.0, gnorm = 0.0;
  int s = 0, n = 0, converged = 0;
  for (int it = 0; it < p.iterations; ++it) {
    double r1 = 0.0, r2 = 0.0, g1 = 0.0, g2 = 0.0;
    const double one = 1.0;
    if (left) {
      // G = Y + L(Z) - shift Z.
      for (int k = b.first; k < 5; ++k) lincomb(b, k, p.G[k], p.Y[k], &one, 0, 0, 1, 0.0);
      residual();
      E = p.shift;
    } else {
      metric(b, p.T, p.T, &t1, &t2);
      metric(b, p.T, p.R, &r1, &r2);
      residual();
      metric(b, p.T, p.G, &g1, &g2);
      E = (g1 + g2 + r1 + r2) / (t1 + t2 + 1.0);
    }
    const double c = -E;
    for (int k = b.first; k < 5; ++k) lincomb(b, k, p.G[k], p.T[k], &c, 0, 0, 1, 1.0);
    metric(b, p.G, p.G, &g1, &g2);
    gnorm = std::sqrt(g1 + g2);
    if (msg_master) {
      if (left) {
        std::printf(" it.%3d: G =%12.10lf\n", it, gnorm);
      } else {
        *p.etot = E + *p.eref;
        if (p.print_parts)
          std::printf("t1=%12.10lf\nt2=%12.10lf\ng1=%12.10lf\ng2=%12.10lf\n", std::sqrt(t1), std::sqrt(t2),
                      std::sqrt(g1), std::sqrt(g2));
        std::printf(" it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n", it, E, std::sqrt(t1 + t2), gnorm);
      }
      std::fflush(stdout);
    }
    converged = amp_stop_decision(E, gnorm, p.threshold, p.method, it);
    if (converged == 1 || it + 1 == p.iterations) break;

    for (int k = b.first; k < 5; ++k) lincomb(b, k, kTK[k], p.T[k], &one, s, 0, 1, 0.0);
    for (int k = b.first; k < 5; ++k) lincomb(b, k, kGK[k], p.G[k], &one, s, 0, 1, 0.0);
    n = n + 1 < kDepth ? n + 1 : kDepth;
    // Row of B: ab, then aa, bb and the singles a, b added with their weights.
    const int order[5] = {4, 2, 3, 0, 1};
    for (int q = 0; q < 5; ++q) {
      const int k = order[q];
      if (k < b.first) continue;
      dots(b, k, kGK[k], kGK[k], part, 0, s, n);
      if (msg_master)
        for (int l = 0; l < n; ++l) row[l] = (q == 0 ? 0.0 : row[l]) + kWeight[k] * part[l];
    }
    if (msg_master) {
      for (int l = 0; l < n; ++l) {
        const int hi = l > s ? l : s, lo = l > s ? s : l;
        B[hi * (hi + 1) / 2 + lo] = row[l];
      }
      scf_diis_weights(B, w, n);
      amp_print_diis(w, n, s);
    }
    for (int k = b.first; k < 5; ++k) lincomb(b, k, p.T[k], kTK[k], w, 0, 0, n, 0.0);
    for (int k = b.first; k < 5; ++k) lincomb(b, k, p.G[k], kGK[k], w, 0, 0, n, 0.0);
    s = s + 1 == kDepth ? 0 : s + 1;
    for (int k = b.first; k < 5; ++k) update(b, k, p.T[k], p.G[k], 1.0, -1.0);
  }

  msg_require_converged_in(converged == 1 ? 1 : 0, p.method, p.iterations, "residual norm", gnorm, p.threshold,
                           p.Y != nullptr ? kAmpNoDensity : kAmpNoEnergy);
  for (int k = 4; k >= b.first; --k) tc_free_array(kGK[k]);
  for (int k = 4; k >= b.first; --k) tc_free_array(kTK[k]);
  res.E = E;
  res.t1 = t1;
  res.t2 = t2;
  res.gnorm = gnorm;
  return res;
}
