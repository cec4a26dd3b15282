// Open-shell CISD: residual assembler over the spin blocks a, b (singles)
// and aa, bb, ab (doubles), and its solver with the spin-weighted metric.
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/converge.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/diis.hpp"

void amp_resid_cisd_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Fvoa,
                       const char* Fvob, const char* Rooooaa, const char* Roooobb, const char* Rooooab,
                       const char* Rvoooaa, const char* Rvooobb, const char* Rvoooba, const char* Rvoooab,
                       const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab, const char* Rvovoaa,
                       const char* Rvovobb, const char* Rvovoba, const char* Rvovoab, const char* Rvvvoaa,
                       const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* Rvvvvaa,
                       const char* Rvvvvbb, const char* Rvvvvab, const char* T1a, const char* T1b, const char* T2aa,
                       const char* T2bb, const char* T2ab, const char* Gvoa, const char* Gvob, const char* Gaa,
                       const char* Gbb, const char* Gab, const char* Tba, int oa, int ob, int va, int vb) {
  const double one = 1.0;
  Xbaji_os(Tba, T2ab, oa, ob, va, vb, 0.0, 1.0);                                              // 1
  tc_lincomb_master(Gvoa, Fvoa, &one, 0, 0, 1, va, oa, 0.0);                                 // 2
  tc_lincomb_master(Gvob, Fvob, &one, 0, 0, 1, vb, ob, 0.0);                                 // 3
  tc_lincomb_general(Gaa, Rvvooaa, &one, 0, 0, 1, oa, oa, va, va, 0.0);                      // 4
  tc_lincomb_general(Gbb, Rvvoobb, &one, 0, 0, 1, ob, ob, vb, vb, 0.0);                      // 5
  tc_lincomb_general(Gab, Rvvooab, &one, 0, 0, 1, oa, ob, va, vb, 0.0);                      // 6
  tc_update_singles(Gvoa, T1a, eoa, eva, oa, va, 1, 1.0, 1.0);                               // 7
  tc_update_singles(Gvob, T1b, eob, evb, ob, vb, 1, 1.0, 1.0);                               // 8
  tc_vvoo_vo_to_vo_os(Rvovoaa, T1a, Gvoa, oa, oa, va, va, -1, -1.0, 1.0);                    // 9
  tc_vvoo_vo_to_vo_os(Rvovobb, T1b, Gvob, ob, ob, vb, vb, -1, -1.0, 1.0);                    // 10
  tc_vvoo_vo_to_vo_os(Rvvooab, T1b, Gvoa, oa, ob, va, vb, 1, 1.0, 1.0);                      // 11
  tc_vvoo_vo_to_vo_os_mixed(Rvvooab, T1a, Gvob, oa, ob, va, vb, 1, 1.0, 1.0);                // 12
  tc_vvoo_vo_to_vo_os(T2aa, Fvoa, Gvoa, oa, oa, va, va, 1, 1.0, 1.0);                        // 13
  tc_vvoo_vo_to_vo_os(T2bb, Fvob, Gvob, ob, ob, vb, vb, 1, 1.0, 1.0);                        // 14
  tc_vvoo_vo_to_vo_os(T2ab, Fvob, Gvoa, oa, ob, va, vb, 1, 1.0, 1.0);                        // 15
  tc_vvoo_vo_to_vo_os_mixed(T2ab, Fvoa, Gvob, oa, ob, va, vb, 1, 1.0, 1.0);                  // 16
  XbijkYbajk_os(Rvoooaa, T2aa, Gvoa, oa, oa, va, va, -0.5, 1.0);                             // 17
  XbijkYbajk_os(Rvooobb, T2bb, Gvob, ob, ob, vb, vb, -0.5, 1.0);                             // 18
  XbijkYbajk_os(Rvoooab, T2ab, Gvob, oa, ob, va, vb, -1.0, 1.0);                             // 19
  XbijkYbajk_os(Rvoooba, Tba, Gvoa, ob, oa, vb, va, -1.0, 1.0);                              // 20
  XbcajYbcij_os(Rvvvoaa, T2aa, Gvoa, oa, oa, va, va, 0.5, 1.0);                              // 21
  XbcajYbcij_os(Rvvvobb, T2bb, Gvob, ob, ob, vb, vb, 0.5, 1.0);                              // 22
  XbcajYbcij_os(Rvvvoab, T2ab, Gvoa, oa, ob, va, vb, 1.0, 1.0);                              // 23
  XbcajYbcij_os(Rvvvoba, Tba, Gvob, ob, oa, vb, va, 1.0, 1.0);                               // 24
  tc_t1_t1_to_vvoo_os(Gaa, T1a, Fvoa, oa, oa, va, va, 1, 4.0, 1.0);                          // 25
  tc_t1_t1_to_vvoo_os(Gbb, T1b, Fvob, ob, ob, vb, vb, 1, 4.0, 1.0);                          // 26
  tc_t1_t1_to_vvoo_os(Gab, T1a, Fvob, oa, ob, va, vb, 1, 1.0, 1.0);                          // 27
  tc_t1_t1_to_vvoo_os(Gab, Fvoa, T1b, oa, ob, va, vb, 1, 1.0, 1.0);                          // 28
  tc_vvvo_t1_to_vvoo_os(Gaa, Rvvvoaa, T1a, oa, oa, va, va, 2.0);                             // 29
  tc_vvvo_t1_to_vvoo_os(Gbb, Rvvvobb, T1b, ob, ob, vb, vb, 2.0);                             // 30
  tc_vvvo_t1_to_vvoo_os(Gab, Rvvvoab, T1a, oa, ob, va, vb, 1.0);                             // 31
  tc_vvvo_t1_to_vvoo_os_mixed(Gab, Rvvvoba, T1b, oa, ob, va, vb, 1.0);                       // 32
  tc_vooo_t1_to_vvoo_os(Gaa, Rvoooaa, T1a, oa, oa, va, va, -2.0);                            // 33
  tc_vooo_t1_to_vvoo_os(Gbb, Rvooobb, T1b, ob, ob, vb, vb, -2.0);                            // 34
  tc_vooo_t1_to_vvoo_os(Gab, Rvoooab, T1b, oa, ob, va, vb, -1.0);                            // 35
  tc_t1_left_accumulate_os(Gab, Rvoooba, T1a, oa, ob, va, vb, -1.0);                         // 36
  tc_update_doubles_os(Gaa, T2aa, eoa, eoa, eva, eva, oa, oa, va, va, 1, 1.0, 1.0);          // 37
  tc_update_doubles_os(Gbb, T2bb, eob, eob, evb, evb, ob, ob, vb, vb, 1, 1.0, 1.0);          // 38
  tc_update_doubles_os(Gab, T2ab, eoa, eob, eva, evb, oa, ob, va, vb, 1, 1.0, 1.0);          // 39
  XijklYabkl_os(Gaa, Rooooaa, T2aa, oa, oa, va, va, 0.5);                                    // 40
  XijklYabkl_os(Gbb, Roooobb, T2bb, ob, ob, vb, vb, 0.5);                                    // 41
  XijklYabkl_os(Gab, Rooooab, T2ab, oa, ob, va, vb, 1.0);                                    // 42
  XacikYcbkj_os(Gaa, Rvovoaa, T2aa, oa, oa, oa, va, va, va, -1, 1, 1, -4.0, 1.0);            // 43
  XacikYcbkj_os(Gbb, Rvovobb, T2bb, ob, ob, ob, vb, vb, vb, -1, 1, 1, -4.0, 1.0);            // 44
  XacikYbcjk(Gaa, Rvvooab, T2ab, oa, oa, ob, va, va, vb, 1, -1, 1, 4.0, 1.0);                // 45
  XacikYcbkj_os_b(Gbb, Rvvooab, T2ab, ob, ob, oa, vb, vb, va, 1, 1, 1, 4.0, 1.0);            // 46
  XacikYcbkj_os(Gab, Rvvooab, T2bb, oa, ob, ob, va, vb, vb, 1, 1, 1, 1.0, 1.0);              // 47
  XacikYbcjk(Gab, T2ab, Rvovobb, oa, ob, ob, va, vb, vb, 1, 1, 1, -1.0, 1.0);                // 48
  XacikYcbkj_os(Gab, T2aa, Rvvooab, oa, ob, oa, va, vb, va, 1, 1, 1, 1.0, 1.0);              // 49
  XacikYcbkj_os(Gab, Rvovoaa, T2ab, oa, ob, oa, va, vb, va, -1, 1, 1, -1.0, 1.0);            // 50
  XacikYbcjk(Gab, T2ab, Rvovoab, oa, ob, ob, vb, va, va, -1, 1, -1, -1.0, 1.0);              // 51
  XacikYcbkj_os(Gab, Rvovoba, T2ab, oa, ob, oa, vb, va, vb, -1, -1, -1, -1.0, 1.0);          // 52
  XabcdYcdij_os(Gaa, Rvvvvaa, T2aa, oa, oa, va, va, 1, 0.5);                                 // 53
  XabcdYcdij_os(Gbb, Rvvvvbb, T2bb, ob, ob, vb, vb, 1, 0.5);                                 // 54
  XabcdYcdij_os(Gab, Rvvvvab, T2ab, oa, ob, va, vb, 0, 1.0);                                 // 55
  Xbaji_ss(Gaa, oa, va);                                                                     // 56
  Xbaji_ss(Gbb, ob, vb);                                                                     // 57
}

namespace {

// The five blocks of one open-shell singles-doubles quantity.
struct SpinBlocks {
  const char* n[5];  // a, b, aa, bb, ab
};

}  // namespace

void amp_cisd_solve_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Fvoa,
                       const char* Fvob, const char* Rooooaa, const char* Roooobb, const char* Rooooab,
                       const char* Rvoooaa, const char* Rvooobb, const char* Rvoooba, const char* Rvoooab,
                       const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab, const char* Rvovoaa,
                       const char* Rvovobb, const char* Rvovoba, const char* Rvovoab, const char* Rvvvoaa,
                       const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* Rvvvvaa,
                       const char* Rvvvvbb, const char* Rvvvvab, const char* T1a, const char* T1b, const char* T2aa,
                       const char* T2bb, const char* T2ab, const double* eref, double* etot, int oa, int ob, int va,
                       int vb, int iterations, double threshold) {
  constexpr int K = 5;
  if (msg_master) {
    std::printf("\n\n CISD:\n No=%2d,%2d, Nv=%3d,%3d\n", oa, ob, va, vb);
    std::fflush(stdout);
  }
  // Shapes (slices, blocks, rows, cols) of the blocks a, b, aa, bb, ab.
  const int dims[5][4] = {{0, 0, va, oa}, {0, 0, vb, ob}, {oa, oa, va, va}, {ob, ob, vb, vb}, {oa, ob, va, vb}};
  const double weight[5] = {1.0, 1.0, 0.25, 0.25, 1.0};
  const SpinBlocks T{{T1a, T1b, T2aa, T2bb, T2ab}}, R{{Fvoa, Fvob, Rvvooaa, Rvvoobb, Rvvooab}};
  const SpinBlocks G{{"ci.Gvoa", "ci.Gvob", "ci.Gvvooaa", "ci.Gvvoobb", "ci.Gvvooab"}};
  const SpinBlocks TK{{"ci.T1a", "ci.T1b", "ci.T2aa", "ci.T2bb", "ci.T2ab"}};
  const SpinBlocks GK{{"ci.G1a", "ci.G1b", "ci.G2aa", "ci.G2bb", "ci.G2ab"}};
  const char* Tba = "ci.Tvvooba";
  const auto create = [&](const char* name, int k, int nvec) {
    tc_create_array(name, dims[k][2], dims[k][3], dims[k][0], dims[k][1], nvec);
  };
  for (int k = 0; k < 5; ++k) create(G.n[k], k, 1);
  // The spin-exchanged doubles: made here unless the caller holds them
  // already (the open-shell drivers keep them for later steps).
  const bool own_tba = !store_exists(Tba);
  if (own_tba) tc_create_array(Tba, vb, va, ob, oa, 1);
  for (int k = 0; k < 5; ++k) create(TK.n[k], k, K);
  for (int k = 0; k < 5; ++k) create(GK.n[k], k, K);

  // Plain products of block k: out[q] = X[x+q] . Y[y] for q < n (master).
  const auto dots = [&](int k, const char* X, const char* Y, double* out, int x, int y, int n) {
    if (k < 2) {
      tc_dots_master(X, Y, out, x, y, n, dims[k][2], dims[k][3]);
      for (int q = 0; q < n; ++q) out[q] *= 0.5;
    } else {
      tc_dots_general(X, Y, out, x, y, n, dims[k][0], dims[k][1], dims[k][2], dims[k][3]);
    }
  };
  // Singles and doubles parts of the metric S(X, Y).
  const auto metric = [&](const SpinBlocks& X, const SpinBlocks& Y, double* s1, double* s2) {
    *s1 = *s2 = 0.0;
    for (int k = 0; k < 5; ++k) {
      double d = 0.0;
      dots(k, X.n[k], Y.n[k], &d, 0, 0, 1);
      (k < 2 ? *s1 : *s2) += weight[k] * d;
    }
  };
  const auto lincomb = [&](int k, const char* Y, const char* X, const double* c, int y, int x, int n, double f) {
    if (k < 2)
      tc_lincomb_master(Y, X, c, y, x, n, dims[k][2], dims[k][3], f);
    else
      tc_lincomb_general(Y, X, c, y, x, n, dims[k][0], dims[k][1], dims[k][2], dims[k][3], f);
  };
  const char* eo[5][2] = {{eoa, eoa}, {eob, eob}, {eoa, eoa}, {eob, eob}, {eoa, eob}};
  const char* ev[5][2] = {{eva, eva}, {evb, evb}, {eva, eva}, {evb, evb}, {eva, evb}};
  const auto update = [&](int k, const char* X, const char* Y, double f_old, double f_new) {
    if (k < 2)
      tc_update_singles(X, Y, eo[k][0], ev[k][0], dims[k][3], dims[k][2], -1, f_old, f_new);
    else
      tc_update_doubles_os(X, Y, eo[k][0], eo[k][1], ev[k][0], ev[k][1], dims[k][0], dims[k][1], dims[k][2],
                           dims[k][3], -1, f_old, f_new);
  };

  // First-order start and the second-order energy by blocks.
  for (int k = 0; k < 5; ++k) update(k, T.n[k], R.n[k], 0.0, -1.0);
  double e2[5] = {};
  for (int k = 0; k < 5; ++k) {
    dots(k, T.n[k], R.n[k], &e2[k], 0, 0, 1);
    e2[k] *= weight[k];
  }
  if (msg_master) {
    std::printf("     E(2)a =%14.10lf\n     E(2)b =%14.10lf\n     E(2)aa=%14.10lf\n     E(2)bb=%14.10lf\n"
                "     E(2)ab=%14.10lf\n     E(2)  =%14.10lf\n",
                e2[0], e2[1], e2[2], e2[3], e2[4], e2[0] + e2[1] + e2[2] + e2[3] + e2[4]);
    std::fflush(stdout);
  }

  std::vector<double> B(K * (K + 1) / 2, 0.0), row(K), part(K), w(K);
  double E = 0.0, gnorm = 0.0;
  int s = 0, n = 0, converged = 0;
  for (int it = 0; it < iterations; ++it) {
    double t1 = 0.0, t2 = 0.0, r1 = 0.0, r2 = 0.0, g1 = 0.0, g2 = 0.0;
    metric(T, T, &t1, &t2);
    metric(T, R, &r1, &r2);
    amp_resid_cisd_os(eoa, eob, eva, evb, Fvoa, Fvob, Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooba, Rvoooab,
                      Rvvooaa, Rvvoobb, Rvvooab, Rvovoaa, Rvovobb, Rvovoba, Rvovoab, Rvvvoaa, Rvvvobb, Rvvvoba,
                      Rvvvoab, Rvvvvaa, Rvvvvbb, Rvvvvab, T1a, T1b, T2aa, T2bb, T2ab, G.n[0], G.n[1], G.n[2], G.n[3],
                      G.n[4], Tba, oa, ob, va, vb);
    metric(T, G, &g1, &g2);
    E = (g1 + g2 + r1 + r2) / (t1 + t2 + 1.0);
    const double c = -E;
    for (int k = 0; k < 5; ++k) lincomb(k, G.n[k], T.n[k], &c, 0, 0, 1, 1.0);
    metric(G, G, &g1, &g2);
    gnorm = std::sqrt(g1 + g2);
    if (msg_master) {
      *etot = E + *eref;
      std::printf("t1=%12.10lf\nt2=%12.10lf\ng1=%12.10lf\ng2=%12.10lf\n", std::sqrt(t1), std::sqrt(t2), std::sqrt(g1),
                  std::sqrt(g2));
      std::printf(" it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n", it, E, std::sqrt(t1 + t2), gnorm);
      std::fflush(stdout);
      converged = gnorm <= threshold ? 1 : 0;
      if (!std::isfinite(E) || !std::isfinite(gnorm)) converged = -1;
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged < 0) {
      if (msg_master) std::printf("\n CISD: the energy or the residual norm is not finite in iteration %d\n", it);
      msg_abort();
    }
    if (converged == 1 || it + 1 == iterations) break;

    const double one = 1.0;
    for (int k = 0; k < 5; ++k) {
      lincomb(k, TK.n[k], T.n[k], &one, s, 0, 1, 0.0);
      lincomb(k, GK.n[k], G.n[k], &one, s, 0, 1, 0.0);
    }
    n = n + 1 < K ? n + 1 : K;
    // Row of B: ab, aa, bb, then the singles a and b.
    const int order[5] = {4, 2, 3, 0, 1};
    for (int q = 0; q < 5; ++q) {
      const int k = order[q];
      dots(k, GK.n[k], GK.n[k], part.data(), 0, s, n);
      if (msg_master)
        for (int l = 0; l < n; ++l) row[l] = (q == 0 ? 0.0 : row[l]) + weight[k] * part[l];
    }
    if (msg_master) {
      for (int l = 0; l < n; ++l) {
        const int hi = l > s ? l : s, lo = l > s ? s : l;
        B[static_cast<size_t>(hi) * (hi + 1) / 2 + lo] = row[l];
      }
      scf_diis_weights(B.data(), w.data(), n);
      amp_print_diis(w.data(), n, s);
    }
    for (int k = 0; k < 5; ++k) {
      lincomb(k, T.n[k], TK.n[k], w.data(), 0, 0, n, 0.0);
      lincomb(k, G.n[k], GK.n[k], w.data(), 0, 0, n, 0.0);
    }
    s = s + 1 == K ? 0 : s + 1;
    for (int k = 0; k < 5; ++k) update(k, T.n[k], G.n[k], 1.0, -1.0);
  }
  msg_require_converged_in(converged == 1 ? 1 : 0, "CISD", iterations, "residual norm", gnorm, threshold, kAmpNoEnergy);
  for (int k = 4; k >= 0; --k) tc_free_array(GK.n[k]);
  for (int k = 4; k >= 0; --k) tc_free_array(TK.n[k]);
  if (own_tba) tc_free_array(Tba);
  for (int k = 4; k >= 0; --k) tc_free_array(G.n[k]);
}
