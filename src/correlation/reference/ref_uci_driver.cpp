// Open-shell CI driver: CIS start, first-order extension to each further
// level, Davidson iterations per level; with spin data only states of the
// reference's multiplicity are reported.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/ref_davidson.hpp"
#include "correlation/reference/ref_uci.hpp"
#include "correlation/reference/strci.hpp"
#include "correlation/reference/string_walk.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec_loops.hpp"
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

struct UciInts {
  const double *Fa, *Fb, *Vaa, *Vbb, *Vab;
  int Noa, Nob, Nva, Nvb;
};

// t (block (ka, kb) of H C) += the couplings to the blocks one level below
// in C, from the alpha and the beta side.
void raise_one_level(const UciInts& I, const Layout& l, double* t, const double* C, int ka, int kb) {
  const int Noa = I.Noa, Nob = I.Nob, Nva = I.Nva, Nvb = I.Nvb;
  if (ka >= 1) {
    const double* f = C + l.at(ka - 1, kb);
    ref_uci_raise_fock_a(t, I.Fa, f, Noa, Nob, Nva, Nvb, ka, kb);
    ref_uci_raise_holes_a(t, I.Vaa, I.Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
    ref_uci_raise_particles_a(t, I.Vaa, I.Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
  }
  if (kb >= 1) {
    const double* f = C + l.at(ka, kb - 1);
    ref_uci_raise_fock_b(t, I.Fb, f, Noa, Nob, Nva, Nvb, ka, kb);
    ref_uci_raise_holes_b(t, I.Vbb, I.Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
    ref_uci_raise_particles_b(t, I.Vbb, I.Vab, f, Noa, Nob, Nva, Nvb, ka, kb);
  }
}

// t += the pair couplings to the blocks two levels below in C.
void raise_two_levels(const UciInts& I, const Layout& l, double* t, const double* C, int ka, int kb) {
  const int Noa = I.Noa, Nob = I.Nob, Nva = I.Nva, Nvb = I.Nvb;
  if (ka >= 2) ref_uci_raise_pair_aa(t, I.Vaa, C + l.at(ka - 2, kb), Noa, Nob, Nva, Nvb, ka, kb);
  if (ka >= 1 && kb >= 1) ref_uci_raise_pair_ab(t, I.Vab, C + l.at(ka - 1, kb - 1), Noa, Nob, Nva, Nvb, ka, kb);
  if (kb >= 2) ref_uci_raise_pair_bb(t, I.Vbb, C + l.at(ka, kb - 2), Noa, Nob, Nva, Nvb, ka, kb);
}

// Block (ka, kb) of S (H C, S and C in layout l) += the couplings within
// the level: Fock and pair terms of the block, and the moves of one
// electron between the spins.
void same_level(const UciInts& I, const Layout& l, double* S, const double* C, int ka, int kb) {
  const int Noa = I.Noa, Nob = I.Nob, Nva = I.Nva, Nvb = I.Nvb;
  double* s = S + l.at(ka, kb);
  const double* c = C + l.at(ka, kb);
  ref_uci_same_fock_holes(s, I.Fa, I.Fb, c, Noa, Nob, Nva, Nvb, ka, kb);
  ref_uci_same_fock_particles(s, I.Fa, I.Fb, c, Noa, Nob, Nva, Nvb, ka, kb);
  ref_uci_same_hole_pairs(s, I.Vaa, I.Vbb, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
  ref_uci_same_particle_pairs(s, I.Vaa, I.Vbb, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
  ref_uci_same_hole_particle(s, I.Vaa, I.Vbb, I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
  if (ka >= 1) ref_uci_move_b_to_a(s, I.Vab, C + l.at(ka - 1, kb + 1), Noa, Nob, Nva, Nvb, ka - 1, kb + 1);
  if (kb >= 1) ref_uci_move_a_to_b(s, I.Vab, C + l.at(ka + 1, kb - 1), Noa, Nob, Nva, Nvb, ka + 1, kb - 1);
}

// The blocks one level below (ka, kb) in S += the couplings from block
// (ka, kb) of C, on the alpha and the beta side.
void lower_one_level(const UciInts& I, const Layout& l, double* S, const double* C, int ka, int kb) {
  const int Noa = I.Noa, Nob = I.Nob, Nva = I.Nva, Nvb = I.Nvb;
  const double* c = C + l.at(ka, kb);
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
}

// The blocks two levels below (ka, kb) in S += the pair couplings from
// block (ka, kb) of C.
void lower_two_levels(const UciInts& I, const Layout& l, double* S, const double* C, int ka, int kb) {
  const int Noa = I.Noa, Nob = I.Nob, Nva = I.Nva, Nvb = I.Nvb;
  const double* c = C + l.at(ka, kb);
  if (ka >= 2) ref_uci_lower_pair_aa(S + l.at(ka - 2, kb), I.Vaa, c, Noa, Nob, Nva, Nvb, ka, kb);
  if (ka >= 1 && kb >= 1) ref_uci_lower_pair_ab(S + l.at(ka - 1, kb - 1), I.Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
  if (kb >= 2) ref_uci_lower_pair_bb(S + l.at(ka, kb - 2), I.Vbb, c, Noa, Nob, Nva, Nvb, ka, kb);
}

// H C over the levels 0..L into S (zeroed by the caller).
void sigma_build(const UciInts& I, const Layout& l, double* S, const double* C, int L) {
  for (int lev = 0; lev <= L; ++lev)
    for (int kb = 0; kb <= lev; ++kb) {
      const int ka = lev - kb;
      double* s = S + l.at(ka, kb);
      same_level(I, l, S, C, ka, kb);
      lower_one_level(I, l, S, C, ka, kb);
      raise_one_level(I, l, s, C, ka, kb);
      raise_two_levels(I, l, s, C, ka, kb);
      lower_two_levels(I, l, S, C, ka, kb);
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

namespace {

// One run: the integrals, the layout to level K, the states asked for, the
// reference energy and, with spin data, the multiplicity filter.
struct Uci {
  UciInts I;
  Layout l;
  int K, R;
  const double* E_ref;
  const RefCiSpin* spin;  // null: every root is a state
  RefSpinFilter filter;
};

bool has_ref_spin(const Uci& u, double s2) { return !u.spin || ref_spin_kept(u.filter, s2); }

// <S^2> of the vector c over the levels 0..L. Its determinants are written
// in the layout of the spin-orbital CI (holes among the alpha, then the
// beta occupied orbitals; particles among the alpha, then the beta virtual
// ones), where a+(Pa) a+(Pb) a(Hb) a(Ha) |ref> is the determinant A B |ref>
// of this layout with the same sign (moving B's creators past A's
// annihilators and swapping the two annihilator strings give the same
// sign (-1)^(ka kb) twice).
double spin_square(const Uci& u, const double* c, int L) {
  const int Noa = u.I.Noa, Nob = u.I.Nob, Nva = u.I.Nva, Nvb = u.I.Nvb, No = Noa + Nob, Nv = Nva + Nvb;
  const int top = std::min({L, No, Nv});
  std::vector<int64_t> off(top + 2, 0);
  for (int k = 0; k <= top; ++k) off[k + 1] = off[k] + strci_binomial64(No, k) * strci_binomial64(Nv, k);
  std::vector<double> x(static_cast<size_t>(off[top + 1]), 0.0);
  const int TW = std::max(No, Nv) + 1, rows = std::max(top, 1);
  std::vector<int32_t> T(static_cast<size_t>(rows) * TW);
  strci_binomial_table(T.data(), TW, rows);
  std::vector<int> ha(top + 2), hb(top + 2), pa(top + 2), pb(top + 2), h(top + 1), p(top + 1);
  for (int lev = 0; lev <= top; ++lev) {
    const int64_t nP = strci_binomial64(Nv, lev);
    for (int kb = 0; kb <= lev; ++kb) {
      const int ka = lev - kb;
      if (u.l.size(ka, kb) == 0) continue;
      const int64_t NHa = strci_binomial64(Noa, ka), NPa = strci_binomial64(Nva, ka), NPb = strci_binomial64(Nvb, kb);
      const double* blk = c + u.l.at(ka, kb);
      strwalk::for_each_string(T.data(), TW, Nob, kb, hb.data(), [&](const int* Hb, int32_t IHb) {
        strwalk::for_each_string(T.data(), TW, Noa, ka, ha.data(), [&](const int* Ha, int32_t IHa) {
          for (int t = 0; t < ka; ++t) h[t] = Ha[t];
          for (int t = 0; t < kb; ++t) h[ka + t] = Noa + Hb[t];
          const int64_t Ih = strwalk::address(T.data(), TW, h.data(), lev);
          strwalk::for_each_string(T.data(), TW, Nvb, kb, pb.data(), [&](const int* Pb, int32_t IPb) {
            strwalk::for_each_string(T.data(), TW, Nva, ka, pa.data(), [&](const int* Pa, int32_t IPa) {
              for (int t = 0; t < ka; ++t) p[t] = Pa[t];
              for (int t = 0; t < kb; ++t) p[ka + t] = Nva + Pb[t];
              const int64_t Ip = strwalk::address(T.data(), TW, p.data(), lev);
              x[off[lev] + Ih * nP + Ip] = blk[((IHb * NHa + IHa) * NPb + IPb) * NPa + IPa];
            });
          });
        });
      });
    }
  }
  return ref_ci_spin_square(x.data(), off.data(), top, No, Nv, *u.spin);
}

// Arena storage for up to cap followed roots: 4 cap trial vectors and as
// many sigma vectors of NK elements, the subspace matrix and its
// eigenvectors, the energies of this and of the previous iteration, the
// second-order estimates, the residual norms (4 cap entries each) and <S^2>
// (cap entries).
struct Work {
  int cap = 0;
  int64_t NK = 0;
  double *C, *S, *G, *U, *E, *Eold, *E2, *g, *s2;
  double* c(int t) const { return C + t * NK; }
  double* s(int t) const { return S + t * NK; }
};

void work_alloc(Work& w, int cap, int64_t NK) {
  const int64_t M = 4 * static_cast<int64_t>(cap);
  w.cap = cap;
  w.NK = NK;
  w.C = mem_alloc_n<double>(std::max<int64_t>(2 * M * NK + M * (M + 1) / 2 + M * M + 4 * M + cap, 1));
  w.S = w.C + M * NK;
  w.G = w.S + M * NK;
  w.U = w.G + M * (M + 1) / 2;
  w.E = w.U + M * M;
  w.Eold = w.E + M;
  w.E2 = w.Eold + M;
  w.g = w.E2 + M;
  w.s2 = w.g + M;
}

// Room for cap roots; the first n trial vectors (len elements) with their
// sigma vectors, the energies and <S^2> are kept. The storage is the last
// arena block, so it is freed and taken anew.
void work_grow(Work& w, int cap, int n, int64_t len) {
  if (cap <= w.cap) return;
  std::vector<double> cs(static_cast<size_t>(n) * len), ss(cs.size()), e(w.E, w.E + 4 * w.cap), s2(w.s2, w.s2 + w.cap);
  for (int t = 0; t < n; ++t) {
    std::copy(w.c(t), w.c(t) + len, cs.begin() + t * len);
    std::copy(w.s(t), w.s(t) + len, ss.begin() + t * len);
  }
  mem_free(w.C);
  work_alloc(w, cap, w.NK);
  for (int t = 0; t < n; ++t) {
    std::copy(cs.begin() + t * len, cs.begin() + (t + 1) * len, w.c(t));
    std::copy(ss.begin() + t * len, ss.begin() + (t + 1) * len, w.s(t));
  }
  std::copy(e.begin(), e.end(), w.E);
  std::copy(s2.begin(), s2.end(), w.s2);
}

// CIS with the reference in full; its lowest R eigenvectors (with spin
// data: of the reference's multiplicity) start the roots, their energies
// (relative to the reference) in Eroots and w.E.
void cis_start(const Uci& u, Work& w, double* Eroots) {
  const UciInts& I = u.I;
  const int Noa = I.Noa, Nob = I.Nob, Nva = I.Nva, Nvb = I.Nvb;
  const int64_t Ncis = u.l.off[2], NK = w.NK;
  double* H = mem_alloc_n<double>(Ncis * (Ncis + 1) / 2 + Ncis);
  double* U = mem_alloc_n<double>(Ncis * Ncis);
  double* e = mem_alloc_n<double>(Ncis);
  H[0] = 0.0;
  const int64_t o10 = u.l.at(1, 0), o01 = u.l.at(0, 1);
  for (int64_t i = 1; i < Ncis; ++i) {
    double* v = U;
    std::fill(v, v + Ncis, 0.0);
    v[i] = 1.0;
    double* row = H + i * (i + 1) / 2;
    std::fill(row, row + Ncis, 0.0);
    ref_uci_same_fock_holes(row + o10, I.Fa, I.Fb, v + o10, Noa, Nob, Nva, Nvb, 1, 0);
    ref_uci_same_fock_holes(row + o01, I.Fa, I.Fb, v + o01, Noa, Nob, Nva, Nvb, 0, 1);
    ref_uci_same_fock_particles(row + o10, I.Fa, I.Fb, v + o10, Noa, Nob, Nva, Nvb, 1, 0);
    ref_uci_same_fock_particles(row + o01, I.Fa, I.Fb, v + o01, Noa, Nob, Nva, Nvb, 0, 1);
    ref_uci_same_hole_particle(row + o10, I.Vaa, I.Vbb, I.Vab, v + o10, Noa, Nob, Nva, Nvb, 1, 0);
    ref_uci_same_hole_particle(row + o01, I.Vaa, I.Vbb, I.Vab, v + o01, Noa, Nob, Nva, Nvb, 0, 1);
    ref_uci_move_b_to_a(row + o10, I.Vab, v + o01, Noa, Nob, Nva, Nvb, 0, 1);
    ref_uci_move_a_to_b(row + o01, I.Vab, v + o10, Noa, Nob, Nva, Nvb, 1, 0);
    ref_uci_lower_fock_a(row, I.Fa, v + o10, Noa, Nob, Nva, Nvb, 1, 0);
    ref_uci_lower_fock_b(row, I.Fb, v + o01, Noa, Nob, Nva, Nvb, 0, 1);
  }
  std::printf("H(CIS):\n");
  mat_print(H, static_cast<int>(Ncis), 0);
  eig_sym(H, U, e, static_cast<int>(Ncis));
  std::printf(" E(CIS):\n");
  mat_print(e, 1, 1);
  mat_print(e + 1, Nva, Noa);
  mat_print(e + 1 + u.l.NAA[1], Nvb, Nob);
  int64_t col = 0;
  for (int r = 0; r < u.R; ++r, ++col) {
    for (;; ++col) {
      if (col == Ncis) {
        std::printf("\n UCI: %d states of multiplicity %d asked for, the start space holds %d\n", u.R, u.filter.mult,
                    r);
        msg_abort();
      }
      std::fill(w.c(r), w.c(r) + NK, 0.0);
      std::copy(U + col * Ncis, U + (col + 1) * Ncis, w.c(r));
      if (!u.spin) break;
      w.s2[r] = spin_square(u, w.c(r), 1);
      if (has_ref_spin(u, w.s2[r])) break;
      ref_spin_print_left_out(u.filter, e[col], w.s2[r], false);
    }
    std::fill(w.s(r), w.s(r) + NK, 0.0);
    for (int64_t i = 0; i < Ncis; ++i) w.s(r)[i] = e[col] * w.c(r)[i];
    Eroots[r] = w.E[r] = e[col];
    std::printf("  E(%2d) = %12.8lf\n", r, e[col]);
    if (u.spin) std::printf("  <S^2> = %10.6lf\n", w.s2[r]);
  }
  mem_free(H);
}

// First-order extension of the Rf followed roots to level L (blocks of
// level L from the lower ones, the denominators, renormalisation and the
// couplings of the new blocks), the table of their energies and the
// orthonormalisation of the roots.
void extend_level(const Uci& u, Work& w, int L, int Rf) {
  const UciInts& I = u.I;
  const Layout& l = u.l;
  const int Noa = I.Noa, Nob = I.Nob, Nva = I.Nva, Nvb = I.Nvb;
  const int64_t N = l.off[L + 1], o = l.off[L], nL = l.NT[L];
  double *E = w.E, *Eold = w.Eold, *E2 = w.E2;
  for (int r = 0; r < Rf; ++r) {
    Eold[r] = E[r];
    double *c = w.c(r), *s = w.s(r);
    std::fill(s + o, s + o + nL, 0.0);
    for (int kb = 0; kb <= L; ++kb) {
      const int ka = L - kb;
      double* t = s + l.at(ka, kb);
      raise_two_levels(I, l, t, c, ka, kb);
    }
    for (int kb = 0; kb <= L; ++kb) {
      const int ka = L - kb;
      double* t = s + l.at(ka, kb);
      raise_one_level(I, l, t, c, ka, kb);
    }
    std::fill(c + o, c + o + nL, 0.0);
    for (int kb = 0; kb <= L; ++kb)
      ref_uci_denominator_update(c + l.at(L - kb, kb), s + l.at(L - kb, kb), I.Fa, I.Fb, Noa, Nob, Nva, Nvb, L - kb, kb,
                                 E[r]);
    E2[r] = dot(c + o, s + o, nL);
    const double f = std::sqrt(1.0 / (1.0 + dot(c + o, c + o, nL)));
    for (int64_t i = 0; i < N; ++i) {
      c[i] *= f;
      s[i] *= f;
    }
    // Couplings from the new block into the lower levels and itself.
    for (int kb = 0; kb <= L; ++kb) lower_two_levels(I, l, s, c, L - kb, kb);
    for (int kb = 0; kb <= L; ++kb) lower_one_level(I, l, s, c, L - kb, kb);
    for (int kb = 0; kb <= L; ++kb) same_level(I, l, s, c, L - kb, kb);
    E[r] = dot(c, s, N);
  }
  std::printf("    E0          E2          E0+ E2      E          dE0         dE2         dE0+dE2     dE       \n");
  for (int r = 0; r < Rf; ++r)
    std::printf("%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf\n", Eold[r], E2[r], Eold[r] + E2[r], E[r],
                Eold[r] - Eold[0], E2[r] - E2[0], (Eold[r] - Eold[0]) + (E2[r] - E2[0]), E[r] - E[0]);
  for (int r = 0; r < Rf; ++r) {
    for (int s = 0; s < r; ++s) {
      const double p = dot(w.c(s), w.c(r), N);
      for (int64_t i = 0; i < N; ++i) {
        w.c(r)[i] -= p * w.c(s)[i];
        w.s(r)[i] -= p * w.s(s)[i];
      }
    }
    const double nr = std::sqrt(dot(w.c(r), w.c(r), N));
    for (int64_t i = 0; i < N; ++i) {
      w.c(r)[i] /= nr;
      w.s(r)[i] /= nr;
    }
  }
}

// The iteration limit of one level and the residual norm below which a
// root adds no correction.
constexpr int kUciIterations = 32;
constexpr double kUciResidual = 1e-4;

// Davidson iterations at level L for the lowest Rf roots from n trial
// vectors, those from f on without a sigma vector yet. True when an
// iteration adds no vector.
bool davidson(const Uci& u, Work& w, int L, int Rf, int& n, int& f) {
  const UciInts& I = u.I;
  const int64_t N = u.l.off[L + 1], NK = w.NK;
  const int M = 4 * Rf;
  for (int it = 0; it < kUciIterations; ++it) {
    std::printf(" iteration %2d:\n", it);
    std::copy(w.E, w.E + Rf, w.Eold);
    for (int t = f; t < n; ++t) {
      std::fill(w.s(t), w.s(t) + N, 0.0);
      sigma_build(I, u.l, w.s(t), w.c(t), L);
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) w.G[i * (i + 1) / 2 + j] = dot(w.c(j), w.s(i), N);
    eig_sym(w.G, w.U, w.E, n);
    ref_ritz_in_place(w.C, w.S, w.U, N, NK, n);
    n = n + Rf <= M ? n : M - Rf;
    f = n;
    const int n0 = n;
    for (int r = 0; r < Rf; ++r) {
      const int t = n;
      double* rho = w.s(t);
      for (int64_t i = 0; i < N; ++i) rho[i] = w.s(r)[i] - w.E[r] * w.c(r)[i];
      w.g[r] = std::sqrt(dot(rho, rho, N));
      if (w.g[r] < kUciResidual) continue;
      double* y = w.c(t);
      std::fill(y, y + N, 0.0);
      for (int lev = 1; lev <= L; ++lev)
        for (int kb = 0; kb <= lev; ++kb)
          ref_uci_denominator_update(y + u.l.at(lev - kb, kb), rho + u.l.at(lev - kb, kb), I.Fa, I.Fb, I.Noa, I.Nob,
                                     I.Nva, I.Nvb, lev - kb, kb, 0.0);
      double nrm = std::sqrt(dot(y, y, N));
      if (!(nrm > 0.0)) continue;  // residual on the reference element alone
      for (int64_t i = 0; i < N; ++i) y[i] /= nrm;
      for (int s = 0; s < n; ++s) {
        const double p = dot(w.c(s), y, N);
        for (int64_t i = 0; i < N; ++i) y[i] -= p * w.c(s)[i];
      }
      nrm = std::sqrt(dot(y, y, N));
      if (nrm < kUciResidual) continue;
      for (int64_t i = 0; i < N; ++i) y[i] /= nrm;
      ++n;
    }
    std::printf("    E          dE           g       \n");
    for (int r = 0; r < Rf; ++r) std::printf("%12.8lf%12.8lf%12.8lf\n", w.E[r], w.E[r] - w.Eold[r], w.g[r]);
    std::fflush(stdout);
    if (n == n0) return true;
  }
  return false;
}

// From here on Rf2 roots are followed at level L: the storage grows to them
// and, when the subspace holds fewer than Rf2 vectors, unit vectors on the
// determinants with the lowest orbital-energy differences (orthogonalised
// to the subspace) are added without sigma vectors.
void more_roots(const Uci& u, Work& w, int L, int Rf2, int& n) {
  const UciInts& I = u.I;
  const int64_t N = u.l.off[L + 1];
  work_grow(w, Rf2, n, N);
  if (n >= Rf2) return;
  std::vector<double> inv(N, 0.0), minus(N, -1.0);
  for (int lev = 1; lev <= L; ++lev)  // c -= r / (D - 0) with r = -1 gives 1 / D
    for (int kb = 0; kb <= lev; ++kb)
      ref_uci_denominator_update(inv.data() + u.l.at(lev - kb, kb), minus.data() + u.l.at(lev - kb, kb), I.Fa, I.Fb,
                                 I.Noa, I.Nob, I.Nva, I.Nvb, lev - kb, kb, 0.0);
  std::vector<int64_t> order(N);
  for (int64_t i = 0; i < N; ++i) order[i] = i;
  const auto D = [&](int64_t i) { return i == 0 ? 0.0 : 1.0 / inv[i]; };
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return D(a) < D(b); });
  for (int64_t i : order) {
    if (n >= Rf2) break;
    double* y = w.c(n);
    std::fill(y, y + N, 0.0);
    y[i] = 1.0;
    for (int pass = 0; pass < 2; ++pass)
      for (int s = 0; s < n; ++s) {
        const double p = dot(w.c(s), y, N);
        for (int64_t k = 0; k < N; ++k) y[k] -= p * w.c(s)[k];
      }
    const double nrm = std::sqrt(dot(y, y, N));
    if (nrm >= 0.5) {
      for (int64_t k = 0; k < N; ++k) y[k] /= nrm;
      ++n;
    }
  }
}

// Davidson at level L until, with spin data, R of the followed roots have
// the reference's multiplicity: each time fewer do, as many more roots as
// are missing are followed. Returns false when an iteration does not
// converge; Rf is the number of roots followed at the end.
bool solve_level(const Uci& u, Work& w, int L, int& Rf) {
  const int64_t dim = u.l.off[L + 1];
  int n = Rf, f = Rf;
  for (;;) {
    const bool converged = davidson(u, w, L, Rf, n, f);
    if (!u.spin) return converged;
    int good = 0;
    for (int r = 0; r < Rf; ++r) {
      w.s2[r] = spin_square(u, w.c(r), L);
      good += has_ref_spin(u, w.s2[r]) ? 1 : 0;
    }
    if (good >= u.R || !converged) return converged;
    if (Rf >= dim) {
      std::printf("\n UCI: the space of excitation level %d holds %d states of multiplicity %d, %d asked for\n", L,
                  good, u.filter.mult, u.R);
      msg_abort();
    }
    const int Rf2 = static_cast<int>(std::min<int64_t>(dim, Rf + (u.R - good)));
    std::printf(" spin: %d of the %d roots have a higher multiplicity; %d roots followed\n", Rf - good, Rf, Rf2);
    more_roots(u, w, L, Rf2, n);
    Rf = Rf2;
  }
}

// Closing lines of level L: the first R followed roots of the reference's
// multiplicity are the states; roots of higher spin below the last of them
// are named as left out. The states' indices land in states.
void report_level(const Uci& u, const Work& w, int L, int Rf, std::vector<int>& states) {
  states.clear();
  for (int r = 0; r < Rf && static_cast<int>(states.size()) < u.R; ++r) {
    if (!has_ref_spin(u, w.s2[r])) {
      ref_spin_print_left_out(u.filter, *u.E_ref + w.E[r], w.s2[r], true);
      continue;
    }
    states.push_back(r);
    std::printf("   E = %15.10lf, dE = %13.10lf\n", *u.E_ref + w.E[r], w.E[r] - w.E[states[0]]);
    if (u.spin) std::printf("   <S^2> = %10.6lf\n", w.s2[r]);
  }
  std::fflush(stdout);
  if (static_cast<int>(states.size()) < u.R) {
    std::printf("\n UCI: %d of the %d roots followed at level %d have multiplicity %d, %d asked for\n",
                static_cast<int>(states.size()), Rf, L, u.filter.mult, u.R);
    msg_abort();
  }
}

}  // namespace

void ref_uci_driver(const double* E_ref, const double* Fa, const double* Fb, const double* Vaa, const double* Vbb,
                    const double* Vab, double* Eroots, const double*, const double*, const double*, const double*,
                    const double*, int Noa, int Nob, int Nva, int Nvb, int K, int nroots, double* energies,
                    const RefCiSpin* spin) {
  // Levels beyond every excitation the orbitals allow are empty: stop one
  // above the highest (the layout tables hold 64 levels).
  K = std::min(K, std::min(Noa, Nva) + std::min(Nob, Nvb) + 1);
  if (K > 62) {
    std::printf("\n Error: the open-shell CI handles at most 62 excitation levels\n");
    msg_abort();
  }
  Uci u{UciInts{Fa, Fb, Vaa, Vbb, Vab, Noa, Nob, Nva, Nvb}, {}, K, nroots, E_ref, spin, ref_spin_filter(Noa, Nob)};
  make_layout(u.l, Noa, Nob, Nva, Nvb, K);
  const Layout& l = u.l;
  const int64_t NK = l.off[K + 1];
  std::printf("\n Configuration Interaction:\n No = %2d, %2d  Nv = %2d, %2d\n", Noa, Nob, Nva, Nvb);
  for (int k = 0; k <= K; ++k)
    std::printf(" K = %2d: NAA = %6lld, NBB = %6lld, NT = %8lld\n", k, static_cast<long long>(l.NAA[k]),
                static_cast<long long>(l.NBB[k]), static_cast<long long>(l.NT[k]));
  std::printf(" NK = %8lld\n", static_cast<long long>(NK));
  if (spin) ref_spin_print_rule(u.filter, false);
  const int R = nroots;
  Work w;
  work_alloc(w, R, NK);
  cis_start(u, w, Eroots);
  int Rf = R;
  std::vector<int> states(R);
  for (int r = 0; r < R; ++r) states[r] = r;
  for (int L = 2; L <= K; ++L) {
    std::printf("\n excitation level = %2d, N = %7lld\n", L, static_cast<long long>(l.off[L + 1]));
    extend_level(u, w, L, Rf);
    const bool converged = solve_level(u, w, L, Rf) || R == 0;
    ref_ci_require_level(converged, "UCI", L, w.g, Rf, kUciIterations, kUciResidual);
    report_level(u, w, L, Rf, states);
  }
  if (energies)
    for (int r = 0; r < R; ++r) energies[r] = *E_ref + w.E[states[r]];
  mem_free(w.C);
}
