// Open-shell CI driver: CIS start, first-order extension to each further
// level, Davidson iterations per level.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/reference/ref_davidson.hpp"
#include "correlation/reference/ref_uci.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Block layout of a vector over levels 0..K.
struct Layout {
  int Noa, Nob, Nva, Nvb, K;
  int64_t NAA[64], NBB[64], NT[64], off[65];
  int64_t block[64][64];  // start of block (k - kb, kb) of level k
  int64_t size(int ka, int kb) const {
    if (ka < 0 || kb < 0) return 0;
    return NAA[ka] * NBB[kb];
  }
  int64_t at(int ka, int kb) const { return block[ka + kb][kb]; }
};

void make_layout(Layout& l, int Noa, int Nob, int Nva, int Nvb, int K) {
  l.Noa = Noa, l.Nob = Nob, l.Nva = Nva, l.Nvb = Nvb, l.K = K;
  for (int k = 0; k <= K; ++k) {
    l.NAA[k] = strci_binomial64(Noa, k) * strci_binomial64(Nva, k);
    l.NBB[k] = strci_binomial64(Nob, k) * strci_binomial64(Nvb, k);
  }
  l.off[0] = 0;
  for (int k = 0; k <= K; ++k) {
    l.NT[k] = 0;
    for (int kb = 0; kb <= k; ++kb) {
      l.block[k][kb] = l.off[k] + l.NT[k];
      l.NT[k] += l.NAA[k - kb] * l.NBB[kb];
    }
    l.off[k + 1] = l.off[k] + l.NT[k];
  }
}

double dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

struct UciInts {
  const double *Fa, *Fb, *Vaa, *Vbb, *Vab;
  int Noa, Nob, Nva, Nvb;
};

// H C over the levels 0..L into S (zeroed by the caller).
void sigma_build(const UciInts& I, const Layout& l, double* S, const double* C, int L) {
  const int Noa = I.Noa, Nob = I.Nob, Nva = I.Nva, Nvb = I.Nvb;
  for (int lev = 0; lev <= L; ++lev)
    for (int kb = 0; kb <= lev; ++kb) {
      const int ka = lev - kb;
      double* s = S + l.at(ka, kb);
      const double* c = C + l.at(ka, kb);
      // same level
      ref_uci_same_fock_holes(s, I.Fa, I.Fb, c, Noa, Nob, Nva, Nvb, ka, kb);
      ref_uci_same_fock_particles(s, I.Fa, I.Fb, c, Noa, Nob, Nva, Nvb, ka, kb);
      ref_uci_same_hole_pairs(s, I.Vaa, I.Vbb, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
      ref_uci_same_particle_pairs(s, I.Vaa, I.Vbb, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
      ref_uci_same_hole_particle(s, I.Vaa, I.Vbb, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
      if (ka >= 1) ref_uci_move_b_to_a(s, I.Vab, C + l.at(ka - 1, kb + 1), Noa, Nob, Nva, Nvb, ka - 1, kb + 1);
      if (kb >= 1) ref_uci_move_a_to_b(s, I.Vab, C + l.at(ka + 1, kb - 1), Noa, Nob, Nva, Nvb, ka + 1, kb - 1);
      // down one level
      if (ka >= 1) {
        double* t = S + l.at(ka - 1, kb);
        ref_uci_lower_fock_a(t, I.Fa, c, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_lower_holes_a(t, I.Vaa, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_lower_particles_a(t, I.Vaa, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
      }
      if (kb >= 1) {
        double* t = S + l.at(ka, kb - 1);
        ref_uci_lower_fock_b(t, I.Fb, c, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_lower_holes_b(t, I.Vbb, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_lower_particles_b(t, I.Vbb, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
      }
      // up one level
      if (ka >= 1) {
        const double* f = C + l.at(ka - 1, kb);
        ref_uci_raise_fock_a(s, I.Fa, f, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_raise_holes_a(s, I.Vaa, I.Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_raise_particles_a(s, I.Vaa, I.Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
      }
      if (kb >= 1) {
        const double* f = C + l.at(ka, kb - 1);
        ref_uci_raise_fock_b(s, I.Fb, f, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_raise_holes_b(s, I.Vbb, I.Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_raise_particles_b(s, I.Vbb, I.Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
      }
      // up two levels
      if (ka >= 2) ref_uci_raise_pair_aa(s, I.Vaa, C + l.at(ka - 2, kb), Noa, Nob, Nva, Nvb, ka, kb);
      if (ka >= 1 && kb >= 1) ref_uci_raise_pair_ab(s, I.Vab, C + l.at(ka - 1, kb - 1), Noa, Nob, Nva, Nvb, ka, kb);
      if (kb >= 2) ref_uci_raise_pair_bb(s, I.Vbb, C + l.at(ka, kb - 2), Noa, Nob, Nva, Nvb, ka, kb);
      // down two levels
      if (ka >= 2) ref_uci_lower_pair_aa(S + l.at(ka - 2, kb), I.Vaa, c, Noa, Nob, Nva, Nvb, ka, kb);
      if (ka >= 1 && kb >= 1) ref_uci_lower_pair_ab(S + l.at(ka - 1, kb - 1), I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
      if (kb >= 2) ref_uci_lower_pair_bb(S + l.at(ka, kb - 2), I.Vbb, c, Noa, Nob, Nva, Nvb, ka, kb);
    }
}

}  // namespace

void ref_uci_sigma(double* S, const double* C, const double* Fa, const double* Fb, const double* Vaa, const double* Vbb,
                   const double* Vab, int Noa, int Nob, int Nva, int Nvb, int L) {
  Layout l;
  make_layout(l, Noa, Nob, Nva, Nvb, L);
  std::fill(S, S + l.off[L + 1], 0.0);
  sigma_build(UciInts{Fa, Fb, Vaa, Vbb, Vab, Noa, Nob, Nva, Nvb}, l, S, C, L);
}

void ref_uci_driver(const double* E_ref, const double* Fa, const double* Fb, const double* Vaa, const double* Vbb,
                    const double* Vab, double* Eroots, const double*, const double*, const double*, const double*,
                    const double*, int Noa, int Nob, int Nva, int Nvb, int K, int nroots, double* energies) {
  const UciInts I{Fa, Fb, Vaa, Vbb, Vab, Noa, Nob, Nva, Nvb};
  // Levels beyond every excitation the orbitals allow are empty: stop one
  // above the highest (the layout tables hold 64 levels).
  K = std::min(K, std::min(Noa, Nva) + std::min(Nob, Nvb) + 1);
  if (K > 62) {
    std::printf("\n Error: the open-shell CI handles at most 62 excitation levels\n");
    msg_abort();
  }
  Layout l;
  make_layout(l, Noa, Nob, Nva, Nvb, K);
  const int64_t NK = l.off[K + 1];
  std::printf("\n Configuration Interaction:\n No = %2d, %2d  Nv = %2d, %2d\n", Noa, Nob, Nva, Nvb);
  for (int k = 0; k <= K; ++k)
    std::printf(" K = %2d: NAA = %6lld, NBB = %6lld, NT = %8lld\n", k, static_cast<long long>(l.NAA[k]),
                static_cast<long long>(l.NBB[k]), static_cast<long long>(l.NT[k]));
  std::printf(" NK = %8lld\n", static_cast<long long>(NK));
  const int R = nroots;
  const int M = 4 * R;
  double* C = mem_alloc_n<double>(std::max<int64_t>(2 * M * NK, 1));
  double* S = C + M * NK;
  auto cs = [&](int t) { return C + t * NK; };
  auto ss = [&](int t) { return S + t * NK; };

  // CIS (reference included) in full.
  {
    const int64_t Ncis = l.off[2];
    double* H = mem_alloc_n<double>(Ncis * (Ncis + 1) / 2 + Ncis);
    double* U = mem_alloc_n<double>(Ncis * Ncis);
    double* e = mem_alloc_n<double>(Ncis);
    H[0] = 0.0;
    const int64_t o10 = l.at(1, 0), o01 = l.at(0, 1);
    for (int64_t i = 1; i < Ncis; ++i) {
      double* w = U;
      std::fill(w, w + Ncis, 0.0);
      w[i] = 1.0;
      double* row = H + i * (i + 1) / 2;
      std::fill(row, row + Ncis, 0.0);
      ref_uci_same_fock_holes(row + o10, Fa, Fb, w + o10, Noa, Nob, Nva, Nvb, 1, 0);
      ref_uci_same_fock_holes(row + o01, Fa, Fb, w + o01, Noa, Nob, Nva, Nvb, 0, 1);
      ref_uci_same_fock_particles(row + o10, Fa, Fb, w + o10, Noa, Nob, Nva, Nvb, 1, 0);
      ref_uci_same_fock_particles(row + o01, Fa, Fb, w + o01, Noa, Nob, Nva, Nvb, 0, 1);
      ref_uci_same_hole_particle(row + o10, Vaa, Vbb, Vab, w + o10, Noa, Nob, Nva, Nvb, 1, 0);
      ref_uci_same_hole_particle(row + o01, Vaa, Vbb, Vab, w + o01, Noa, Nob, Nva, Nvb, 0, 1);
      ref_uci_move_b_to_a(row + o10, Vab, w + o01, Noa, Nob, Nva, Nvb, 0, 1);
      ref_uci_move_a_to_b(row + o01, Vab, w + o10, Noa, Nob, Nva, Nvb, 1, 0);
      ref_uci_lower_fock_a(row, Fa, w + o10, Noa, Nob, Nva, Nvb, 1, 0);
      ref_uci_lower_fock_b(row, Fb, w + o01, Noa, Nob, Nva, Nvb, 0, 1);
    }
    std::printf("H(CIS):\n");
    mat_print(H, static_cast<int>(Ncis), 0);
    eig_sym(H, U, e, static_cast<int>(Ncis));
    std::printf(" E(CIS):\n");
    mat_print(e, 1, 1);
    mat_print(e + 1, Nva, Noa);
    mat_print(e + 1 + l.NAA[1], Nvb, Nob);
    for (int r = 0; r < R; ++r) {
      std::fill(cs(r), cs(r) + NK, 0.0);
      std::fill(ss(r), ss(r) + NK, 0.0);
      for (int64_t i = 0; i < Ncis; ++i) {
        cs(r)[i] = U[r * Ncis + i];
        ss(r)[i] = e[r] * cs(r)[i];
      }
      Eroots[r] = e[r];
      std::printf("  E(%2d) = %12.8lf\n", r, e[r]);
    }
    mem_free(H);
  }
  double* G = mem_alloc_n<double>(M * (M + 1) / 2 + M * M + 5 * M);
  double* U = G + M * (M + 1) / 2;
  double* E = U + M * M;
  double* Eold = E + M;
  double* E2 = Eold + M;
  double* g = E2 + M;
  for (int r = 0; r < R; ++r) E[r] = Eroots[r];
  for (int L = 2; L <= K; ++L) {
    const int64_t N = l.off[L + 1];
    const int64_t o = l.off[L], nL = l.NT[L];
    std::printf("\n excitation level = %2d, N = %7lld\n", L, static_cast<long long>(N));
    for (int r = 0; r < R; ++r) {
      Eold[r] = E[r];
      double *c = cs(r), *s = ss(r);
      std::fill(s + o, s + o + nL, 0.0);
      for (int kb = 0; kb <= L; ++kb) {
        const int ka = L - kb;
        double* t = s + l.at(ka, kb);
        if (ka >= 2) ref_uci_raise_pair_aa(t, Vaa, c + l.at(ka - 2, kb), Noa, Nob, Nva, Nvb, ka, kb);
        if (ka >= 1 && kb >= 1) ref_uci_raise_pair_ab(t, Vab, c + l.at(ka - 1, kb - 1), Noa, Nob, Nva, Nvb, ka, kb);
        if (kb >= 2) ref_uci_raise_pair_bb(t, Vbb, c + l.at(ka, kb - 2), Noa, Nob, Nva, Nvb, ka, kb);
      }
      for (int kb = 0; kb <= L; ++kb) {
        const int ka = L - kb;
        double* t = s + l.at(ka, kb);
        if (ka >= 1) {
          const double* f = c + l.at(ka - 1, kb);
          ref_uci_raise_fock_a(t, Fa, f, Noa, Nob, Nva, Nvb, ka, kb);
          ref_uci_raise_holes_a(t, Vaa, Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
          ref_uci_raise_particles_a(t, Vaa, Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
        }
        if (kb >= 1) {
          const double* f = c + l.at(ka, kb - 1);
          ref_uci_raise_fock_b(t, Fb, f, Noa, Nob, Nva, Nvb, ka, kb);
          ref_uci_raise_holes_b(t, Vbb, Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
          ref_uci_raise_particles_b(t, Vbb, Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
        }
      }
      std::fill(c + o, c + o + nL, 0.0);
      for (int kb = 0; kb <= L; ++kb)
        ref_uci_denominator_update(c + l.at(L - kb, kb), s + l.at(L - kb, kb), Fa, Fb, Noa, Nob, Nva, Nvb, L - kb, kb,
                                   E[r]);
      E2[r] = dot(c + o, s + o, nL);
      const double f = std::sqrt(1.0 / (1.0 + dot(c + o, c + o, nL)));
      for (int64_t i = 0; i < N; ++i) {
        c[i] *= f;
        s[i] *= f;
      }
      // Couplings from the new block into the lower levels and itself.
      for (int kb = 0; kb <= L; ++kb) {
        const int ka = L - kb;
        const double* f2 = c + l.at(ka, kb);
        if (ka >= 2) ref_uci_lower_pair_aa(s + l.at(ka - 2, kb), Vaa, f2, Noa, Nob, Nva, Nvb, ka, kb);
        if (ka >= 1 && kb >= 1) ref_uci_lower_pair_ab(s + l.at(ka - 1, kb - 1), Vab, f2, Noa, Nob, Nva, Nvb, ka, kb);
        if (kb >= 2) ref_uci_lower_pair_bb(s + l.at(ka, kb - 2), Vbb, f2, Noa, Nob, Nva, Nvb, ka, kb);
      }
      for (int kb = 0; kb <= L; ++kb) {
        const int ka = L - kb;
        const double* f2 = c + l.at(ka, kb);
        if (ka >= 1) {
          double* t = s + l.at(ka - 1, kb);
          ref_uci_lower_fock_a(t, Fa, f2, Noa, Nob, Nva, Nvb, ka, kb);
          ref_uci_lower_holes_a(t, Vaa, Vab, f2, Noa, Nob, Nva, Nvb, ka, kb);
          ref_uci_lower_particles_a(t, Vaa, Vab, f2, Noa, Nob, Nva, Nvb, ka, kb);
        }
        if (kb >= 1) {
          double* t = s + l.at(ka, kb - 1);
          ref_uci_lower_fock_b(t, Fb, f2, Noa, Nob, Nva, Nvb, ka, kb);
          ref_uci_lower_holes_b(t, Vbb, Vab, f2, Noa, Nob, Nva, Nvb, ka, kb);
          ref_uci_lower_particles_b(t, Vbb, Vab, f2, Noa, Nob, Nva, Nvb, ka, kb);
        }
      }
      for (int kb = 0; kb <= L; ++kb) {
        const int ka = L - kb;
        double* t = s + l.at(ka, kb);
        const double* f2 = c + l.at(ka, kb);
        ref_uci_same_fock_holes(t, Fa, Fb, f2, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_same_fock_particles(t, Fa, Fb, f2, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_same_hole_pairs(t, Vaa, Vbb, Vab, f2, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_same_particle_pairs(t, Vaa, Vbb, Vab, f2, Noa, Nob, Nva, Nvb, ka, kb);
        ref_uci_same_hole_particle(t, Vaa, Vbb, Vab, f2, Noa, Nob, Nva, Nvb, ka, kb);
        if (ka >= 1) ref_uci_move_b_to_a(t, Vab, c + l.at(ka - 1, kb + 1), Noa, Nob, Nva, Nvb, ka - 1, kb + 1);
        if (kb >= 1) ref_uci_move_a_to_b(t, Vab, c + l.at(ka + 1, kb - 1), Noa, Nob, Nva, Nvb, ka + 1, kb - 1);
      }
      E[r] = dot(c, s, N);
    }
    std::printf("    E0          E2          E0+ E2      E          dE0         dE2         dE0+dE2     dE       \n");
    for (int r = 0; r < R; ++r)
      std::printf("%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf\n", Eold[r], E2[r], Eold[r] + E2[r], E[r],
                  Eold[r] - Eold[0], E2[r] - E2[0], (Eold[r] - Eold[0]) + (E2[r] - E2[0]), E[r] - E[0]);
    for (int r = 0; r < R; ++r) {
      for (int s = 0; s < r; ++s) {
        const double p = dot(cs(s), cs(r), N);
        for (int64_t i = 0; i < N; ++i) {
          cs(r)[i] -= p * cs(s)[i];
          ss(r)[i] -= p * ss(s)[i];
        }
      }
      const double nr = std::sqrt(dot(cs(r), cs(r), N));
      for (int64_t i = 0; i < N; ++i) {
        cs(r)[i] /= nr;
        ss(r)[i] /= nr;
      }
    }
    int n = R, f = R;
    bool converged = false;
    for (int it = 0; it < 32; ++it) {
      std::printf(" iteration %2d:\n", it);
      std::copy(E, E + R, Eold);
      for (int t = f; t < n; ++t) {
        std::fill(ss(t), ss(t) + N, 0.0);
        sigma_build(I, l, ss(t), cs(t), L);
      }
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) G[i * (i + 1) / 2 + j] = dot(cs(j), ss(i), N);
      eig_sym(G, U, E, n);
      ref_ritz_in_place(C, S, U, N, NK, n);
      n = n + R <= M ? n : M - R;
      f = n;
      const int n0 = n;
      for (int r = 0; r < R; ++r) {
        const int t = n;
        double* rho = ss(t);
        for (int64_t i = 0; i < N; ++i) rho[i] = ss(r)[i] - E[r] * cs(r)[i];
        g[r] = std::sqrt(dot(rho, rho, N));
        if (g[r] < 0.0001) continue;
        double* y = cs(t);
        std::fill(y, y + N, 0.0);
        for (int lev = 1; lev <= L; ++lev)
          for (int kb = 0; kb <= lev; ++kb)
            ref_uci_denominator_update(y + l.at(lev - kb, kb), rho + l.at(lev - kb, kb), Fa, Fb, Noa, Nob, Nva, Nvb,
                                       lev - kb, kb, 0.0);
        double nrm = std::sqrt(dot(y, y, N));
        if (!(nrm > 0.0)) continue;  // residual on the reference element alone
        for (int64_t i = 0; i < N; ++i) y[i] /= nrm;
        for (int s = 0; s < n; ++s) {
          const double p = dot(cs(s), y, N);
          for (int64_t i = 0; i < N; ++i) y[i] -= p * cs(s)[i];
        }
        nrm = std::sqrt(dot(y, y, N));
        if (nrm < 0.0001) continue;
        for (int64_t i = 0; i < N; ++i) y[i] /= nrm;
        ++n;
      }
      std::printf("    E          dE           g       \n");
      for (int r = 0; r < R; ++r) std::printf("%12.8lf%12.8lf%12.8lf\n", E[r], E[r] - Eold[r], g[r]);
      std::fflush(stdout);
      if (n == n0) {
        converged = true;
        break;
      }
    }
    if (!converged && R > 0) {
      double gmax = 0.0;
      for (int r = 0; r < R; ++r) gmax = std::max(gmax, g[r]);
      std::printf(" UCI not converged in 32 iterations at level %d: largest residual norm %.3e\n", L, gmax);
    }
    for (int r = 0; r < R; ++r) std::printf("   E = %15.10lf, dE = %13.10lf\n", *E_ref + E[r], E[r] - E[0]);
    std::fflush(stdout);
  }
  if (energies)
    for (int r = 0; r < R; ++r) energies[r] = *E_ref + E[r];
  mem_free(C);
}
