// Hamiltonian products of the determinant CI: the coupling kernels between
// level blocks, the block diagonal, the sigma of a whole vector and the
// start vectors.
//
// Every kernel walks the determinants of its source block and applies the
// single and double replacements that lead into its target block, with
// Slater-Condon elements over bit strings in ascending orbital order (alpha
// creators before beta ones); the sign of each string's occupation list
// relative to that order turns them into elements between determinants as
// the vector layout defines them.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/dci_strings.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

using namespace dci_str;

namespace {

inline int64_t pk(int p, int q) { return p >= q ? int64_t{p} * (p + 1) / 2 + q : int64_t{q} * (q + 1) / 2 + p; }
inline double eri(const double* R, int p, int q, int r, int s) {
  const int64_t a = pk(p, q), b = pk(r, s);
  return a >= b ? R[a * (a + 1) / 2 + b] : R[b * (b + 1) / 2 + a];
}
inline int below(uint64_t m, int q) { return std::popcount(m & low_bits(q)); }
inline int64_t msize(int N) { return int64_t{N} * (N + 1) / 2; }

// One-electron Hamiltonian from a reference Fock matrix: spin 0 takes Fa,
// spin 1 takes Fb (the exchange term belongs to the matrix's own spin).
void h_from_fock(double* h, const double* F, const double* R, int Noa, int Nob, int N, int spin) {
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double ca = 0.0, xa = 0.0, cb = 0.0, xb = 0.0;
      for (int i = 0; i < Noa; ++i) {
        ca += eri(R, p, q, i, i);
        if (spin == 0) xa += eri(R, p, i, q, i);
      }
      for (int i = 0; i < Nob; ++i) {
        cb += eri(R, p, q, i, i);
        if (spin == 1) xb += eri(R, p, i, q, i);
      }
      h[pk(p, q)] = F[pk(p, q)] - ((ca - xa) + (cb - xb));
    }
}

// Energy of the determinant with alpha orbitals ma and beta orbitals mb.
double det_energy(uint64_t ma, uint64_t mb, const double* h, const double* R) {
  double e = 0.0;
  for (uint64_t x = ma; x; x &= x - 1) {
    const int k = std::countr_zero(x);
    e += h[pk(k, k)];
    for (uint64_t y = x & (x - 1); y; y &= y - 1) {
      const int l = std::countr_zero(y);
      e += eri(R, k, k, l, l) - eri(R, k, l, l, k);
    }
    for (uint64_t y = mb; y; y &= y - 1) {
      const int l = std::countr_zero(y);
      e += eri(R, k, k, l, l);
    }
  }
  for (uint64_t x = mb; x; x &= x - 1) {
    const int k = std::countr_zero(x);
    e += h[pk(k, k)];
    for (uint64_t y = x & (x - 1); y; y &= y - 1) {
      const int l = std::countr_zero(y);
      e += eri(R, k, k, l, l) - eri(R, k, l, l, k);
    }
  }
  return e;
}

// Element <m ^ q ^ p| h + sum over the other electrons |m> of a single
// replacement q -> p in the string m of one spin, other the opposite spin's
// string; without the phase.
double single_element(uint64_t m, uint64_t other, int p, int q, const double* h, const double* R) {
  double v = h[pk(p, q)];
  for (uint64_t x = m & ~(uint64_t{1} << q); x; x &= x - 1) {
    const int k = std::countr_zero(x);
    v += eri(R, p, q, k, k) - eri(R, p, k, k, q);
  }
  for (uint64_t x = other; x; x &= x - 1) v += eri(R, p, q, std::countr_zero(x), std::countr_zero(x));
  return v;
}

// Sign (0 or 1) of a+_p a_q on m.
inline int single_phase(uint64_t m, int p, int q) { return (below(m, q) + below(m & ~(uint64_t{1} << q), p)) & 1; }

// Sign of a+_p1 a+_p2 a_q2 a_q1 on m.
inline int double_phase(uint64_t m, int p1, int p2, int q1, int q2) {
  int s = below(m, q1);
  m &= ~(uint64_t{1} << q1);
  s += below(m, q2);
  m &= ~(uint64_t{1} << q2);
  s += below(m, p2);
  m |= uint64_t{1} << p2;
  s += below(m, p1);
  return s & 1;
}

struct Space {
  int Noa, Nob, N;
  int lev_a(uint64_t m) const { return Noa - std::popcount(m & low_bits(Noa)); }
  int lev_b(uint64_t m) const { return Nob - std::popcount(m & low_bits(Nob)); }
};

// Target side of a kernel: index and list parity of a determinant.
struct TargetMap {
  Space sp;
  BlockShape shape;
  int64_t index(uint64_t ma, uint64_t mb, int* parity) const {
    const uint64_t ha = low_bits(sp.Noa) & ~ma, hb = low_bits(sp.Nob) & ~mb;
    const uint64_t pa = sp.Noa >= 64 ? 0 : ma >> sp.Noa, pb = sp.Nob >= 64 ? 0 : mb >> sp.Nob;
    *parity = list_parity(ha, sp.Noa) ^ list_parity(hb, sp.Nob);
    return shape.alpha_index(colex_rank(ha), colex_rank(pa)) + shape.beta_index(colex_rank(hb), colex_rank(pb));
  }
};

// Walks the determinants I of block (ska, skb) on the source rows of this
// process and every replacement that leads to a determinant J of block
// (tka, tkb). For each it calls the visitor with J's index and the combined
// sign of both occupation lists and the replacement, w = +-C[I]:
//   diag(I, C[I], ma, mb)                        (same block only)
//   single(J, w, spin, m, other, p, q)           q -> p in the string m
//   same_double(J, w, p1, q1, p2, q2)            q1 q2 -> p1 p2, one spin
//   opp_double(J, w, p, q, r, s)                 alpha q -> p, beta s -> r
template <class Visitor>
void walk_couplings(const double* C, const Space& sp, int tka, int tkb, int ska, int skb, bool singles,
                    Visitor& vis) {
  const int Noa = sp.Noa, Nob = sp.Nob, N = sp.N;
  const BlockShape src(Noa, Nob, N, ska, skb);
  const TargetMap tgt{sp, BlockShape(Noa, Nob, N, tka, tkb)};
  const auto sha = colex_subsets(Noa, ska), spa = colex_subsets(N - Noa, ska);
  const auto shb = colex_subsets(Nob, skb), spb = colex_subsets(N - Nob, skb);
  const int da = tka - ska, db = tkb - skb;
  const bool same = da == 0 && db == 0;
  const uint64_t all = low_bits(N);
  int64_t row = 0;
  for (size_t ib = 0; ib < shb.size(); ++ib)
    for (size_t ia = 0; ia < sha.size(); ++ia, ++row) {
      if (row % msg_nproc != msg_rank) continue;
      for (size_t jb = 0; jb < spb.size(); ++jb)
        for (size_t ja = 0; ja < spa.size(); ++ja) {
          const int64_t I = src.alpha_index(ia, ja) + src.beta_index(ib, jb);
          const double c = C[I];
          if (c == 0.0) continue;
          const uint64_t ma = string_mask(sha[ia], spa[ja], Noa), mb = string_mask(shb[ib], spb[jb], Nob);
          const int sI = list_parity(sha[ia], Noa) ^ list_parity(shb[ib], Nob);
          auto target = [&](uint64_t ta, uint64_t tb, int phase, double* w) {
            int par;
            const int64_t J = tgt.index(ta, tb, &par);
            *w = (par ^ sI ^ phase) & 1 ? -c : c;
            return J;
          };
          double w;
          if (same) vis.diag(I, c, ma, mb);
          // One spin alone: singles and doubles of alpha (spin 0) or beta.
          for (int spin = 0; spin < 2; ++spin) {
            const int dl = spin == 0 ? da : db, dother = spin == 0 ? db : da;
            if (dother != 0 || dl < -2 || dl > 2) continue;
            const uint64_t m = spin == 0 ? ma : mb, other = spin == 0 ? mb : ma;
            const int tl = spin == 0 ? tka : tkb;
            auto lev = [&](uint64_t x) { return spin == 0 ? sp.lev_a(x) : sp.lev_b(x); };
            auto to = [&](uint64_t x, int phase) { return spin == 0 ? target(x, mb, phase, &w) : target(ma, x, phase, &w); };
            const uint64_t empty = all & ~m;
            if (dl >= -1 && dl <= 1 && singles)
              for (uint64_t xq = m; xq; xq &= xq - 1) {
                const int q = std::countr_zero(xq);
                for (uint64_t xp = empty; xp; xp &= xp - 1) {
                  const int p = std::countr_zero(xp);
                  const uint64_t t = m ^ (uint64_t{1} << q) ^ (uint64_t{1} << p);
                  if (lev(t) != tl) continue;
                  const int64_t J = to(t, single_phase(m, p, q));
                  vis.single(J, w, spin, m, other, p, q);
                }
              }
            for (uint64_t xq1 = m; xq1; xq1 &= xq1 - 1) {
              const int q1 = std::countr_zero(xq1);
              for (uint64_t xq2 = xq1 & (xq1 - 1); xq2; xq2 &= xq2 - 1) {
                const int q2 = std::countr_zero(xq2);
                for (uint64_t xp1 = empty; xp1; xp1 &= xp1 - 1) {
                  const int p1 = std::countr_zero(xp1);
                  for (uint64_t xp2 = xp1 & (xp1 - 1); xp2; xp2 &= xp2 - 1) {
                    const int p2 = std::countr_zero(xp2);
                    const uint64_t t = m ^ (uint64_t{1} << q1) ^ (uint64_t{1} << q2) ^ (uint64_t{1} << p1) ^
                                       (uint64_t{1} << p2);
                    if (lev(t) != tl) continue;
                    const int64_t J = to(t, double_phase(m, p1, p2, q1, q2));
                    vis.same_double(J, w, p1, q1, p2, q2);
                  }
                }
              }
            }
          }
          // One alpha and one beta replacement.
          if (da >= -1 && da <= 1 && db >= -1 && db <= 1)
            for (uint64_t xq = ma; xq; xq &= xq - 1) {
              const int q = std::countr_zero(xq);
              for (uint64_t xp = all & ~ma; xp; xp &= xp - 1) {
                const int p = std::countr_zero(xp);
                const uint64_t ta = ma ^ (uint64_t{1} << q) ^ (uint64_t{1} << p);
                if (sp.lev_a(ta) != tka) continue;
                const int pha = single_phase(ma, p, q);
                for (uint64_t xs = mb; xs; xs &= xs - 1) {
                  const int s = std::countr_zero(xs);
                  for (uint64_t xr = all & ~mb; xr; xr &= xr - 1) {
                    const int r = std::countr_zero(xr);
                    const uint64_t tb = mb ^ (uint64_t{1} << s) ^ (uint64_t{1} << r);
                    if (sp.lev_b(tb) != tkb) continue;
                    const int64_t J = target(ta, tb, pha ^ single_phase(mb, r, s), &w);
                    vis.opp_double(J, w, p, q, r, s);
                  }
                }
              }
            }
        }
    }
}

// Sigma: S[J] += w H(J, I) (H - E0 on the diagonal).
struct SigmaVisitor {
  double* S;
  const double* h;
  const double* R;
  double E0;
  void diag(int64_t I, double c, uint64_t ma, uint64_t mb) { S[I] += (det_energy(ma, mb, h, R) - E0) * c; }
  void single(int64_t J, double w, int, uint64_t m, uint64_t other, int p, int q) {
    S[J] += w * single_element(m, other, p, q, h, R);
  }
  void same_double(int64_t J, double w, int p1, int q1, int p2, int q2) {
    S[J] += w * (eri(R, p1, q1, p2, q2) - eri(R, p1, q2, p2, q1));
  }
  void opp_double(int64_t J, double w, int p, int q, int r, int s) { S[J] += w * eri(R, p, q, r, s); }
};

// S (block (tka, tkb)) += (H - E0) C (block (ska, skb)) over the source rows
// of this process. h is needed for one-electron replacements and, with
// same, the diagonal; E0 only with same.
void couple_rows(double* S, const double* C, const double* h, const double* R, double E0, const Space& sp, int tka,
                 int tkb, int ska, int skb) {
  SigmaVisitor vis{S, h, R, E0};
  walk_couplings(C, sp, tka, tkb, ska, skb, h != nullptr, vis);
}

// The collective frame of every coupling kernel: the master derives h from
// the Fock matrix it was given (fock_spin 0: Fa, 1: Fb, -1: none) and E0
// when the diagonal is needed; inputs are broadcast, each process adds its
// rows, and the partial targets are summed onto the master.
void couple(double* S, const double* C, const double* F, const double* F2, int fock_spin, const double* R, int Noa,
            int Nob, int N, int tka, int tkb, int ska, int skb) {
  const Space sp{Noa, Nob, N};
  const int64_t ns = BlockShape(Noa, Nob, N, ska, skb).size(), nt = BlockShape(Noa, Nob, N, tka, tkb).size();
  if (ns == 0 || nt == 0) return;
  const int64_t m = msize(N), m2 = m * (m + 1) / 2;
  const bool same = tka == ska && tkb == skb;
  double* hbuf = fock_spin >= 0 ? static_cast<double*>(mem_alloc((m + 1) * 8)) : nullptr;
  if (msg_master && hbuf) {
    h_from_fock(hbuf, F, R, Noa, Nob, N, fock_spin);
    hbuf[m] = 0.0;
    if (same) {
      // E0 = 1/2 sum (h_ii + Fa_ii) + 1/2 sum (h_ii + Fb_ii); F is Fa, F2 Fb.
      double e = 0.0;
      for (int i = 0; i < Noa; ++i) e += 0.5 * (hbuf[pk(i, i)] + F[pk(i, i)]);
      for (int i = 0; i < Nob; ++i) e += 0.5 * (hbuf[pk(i, i)] + F2[pk(i, i)]);
      hbuf[m] = e;
    }
  }
  double* Sx = S;
  const double* Cx = C;
  const double* Rx = R;
  double* work = nullptr;
  if (msg_nproc > 1) {
    if (!msg_master) {
      work = static_cast<double*>(mem_alloc((nt + ns + m2) * 8));
      std::fill(work, work + nt, 0.0);
      Sx = work;
      Cx = work + nt;
      Rx = work + nt + ns;
    }
    msg_op(const_cast<double*>(Cx), static_cast<int>(ns), MSG_DOUBLE, 0, 'b');
    msg_op(const_cast<double*>(Rx), static_cast<int>(m2), MSG_DOUBLE, 0, 'b');
    if (hbuf) msg_op(hbuf, static_cast<int>(m + 1), MSG_DOUBLE, 0, 'b');
  }
  couple_rows(Sx, Cx, hbuf, Rx, hbuf ? hbuf[m] : 0.0, sp, tka, tkb, ska, skb);
  if (msg_nproc > 1) msg_op(Sx, static_cast<int>(nt), MSG_DOUBLE, 0, '+');
  if (work) mem_free(work);
  if (hbuf) mem_free(hbuf);
}


}  // namespace


void dci_diagonal_block(double* out, const double* Fa, const double* Fb, const double* R, int Noa, int Nob, int N,
                        int ka, int kb) {
  const BlockShape shape(Noa, Nob, N, ka, kb);
  const int64_t n = shape.size();
  if (n == 0) return;
  const int64_t m = msize(N), m2 = m * (m + 1) / 2;
  double* hbuf = static_cast<double*>(mem_alloc((m + 1) * 8));
  if (msg_master) {
    h_from_fock(hbuf, Fa, R, Noa, Nob, N, 0);
    double e = 0.0;
    for (int i = 0; i < Noa; ++i) e += 0.5 * (hbuf[pk(i, i)] + Fa[pk(i, i)]);
    for (int i = 0; i < Nob; ++i) e += 0.5 * (hbuf[pk(i, i)] + Fb[pk(i, i)]);
    hbuf[m] = e;
  }
  double* o = out;
  const double* Rx = R;
  double* work = nullptr;
  if (msg_nproc > 1) {
    if (!msg_master) {
      work = static_cast<double*>(mem_alloc((n + m2) * 8));
      o = work;
      Rx = work + n;
    }
    msg_op(const_cast<double*>(Rx), static_cast<int>(m2), MSG_DOUBLE, 0, 'b');
    msg_op(hbuf, static_cast<int>(m + 1), MSG_DOUBLE, 0, 'b');
  }
  std::fill(o, o + n, 0.0);
  const auto ha = colex_subsets(Noa, ka), pa = colex_subsets(N - Noa, ka);
  const auto hb = colex_subsets(Nob, kb), pb = colex_subsets(N - Nob, kb);
  int64_t row = 0;
  for (size_t ib = 0; ib < hb.size(); ++ib)
    for (size_t ia = 0; ia < ha.size(); ++ia, ++row) {
      if (row % msg_nproc != msg_rank) continue;
      for (size_t jb = 0; jb < pb.size(); ++jb)
        for (size_t ja = 0; ja < pa.size(); ++ja)
          o[shape.alpha_index(ia, ja) + shape.beta_index(ib, jb)] =
              det_energy(string_mask(ha[ia], pa[ja], Noa), string_mask(hb[ib], pb[jb], Nob), hbuf, Rx) - hbuf[m];
    }
  if (msg_nproc > 1) msg_op(o, static_cast<int>(n), MSG_DOUBLE, 0, '+');
  if (work) mem_free(work);
  mem_free(hbuf);
}

void dci_sigma_same_block(double* S, const double* C, const double* Fa, const double* Fb, const double* R, int Noa,
                          int Nob, int N, int ka, int kb) {
  couple(S, C, Fa, Fb, 0, R, Noa, Nob, N, ka, kb, ka, kb);
}
void dci_sigma_alpha_down_beta_up(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                  int kb) {
  couple(S, C, nullptr, nullptr, -1, R, Noa, Nob, N, ka - 1, kb + 1, ka, kb);
}
void dci_sigma_alpha_up_beta_down(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                  int kb) {
  couple(S, C, nullptr, nullptr, -1, R, Noa, Nob, N, ka + 1, kb - 1, ka, kb);
}
void dci_sigma_alpha_single_down(double* S, const double* C, const double* Fa, const double* R, int Noa, int Nob,
                                 int N, int ka, int kb) {
  couple(S, C, Fa, nullptr, 0, R, Noa, Nob, N, ka - 1, kb, ka, kb);
}
void dci_sigma_beta_single_down(double* S, const double* C, const double* Fb, const double* R, int Noa, int Nob,
                                int N, int ka, int kb) {
  couple(S, C, Fb, nullptr, 1, R, Noa, Nob, N, ka, kb - 1, ka, kb);
}
void dci_sigma_alpha_double_down(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                 int kb) {
  couple(S, C, nullptr, nullptr, -1, R, Noa, Nob, N, ka - 2, kb, ka, kb);
}
void dci_sigma_alpha_beta_double_down(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                      int kb) {
  couple(S, C, nullptr, nullptr, -1, R, Noa, Nob, N, ka - 1, kb - 1, ka, kb);
}
void dci_sigma_beta_double_down(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                int kb) {
  couple(S, C, nullptr, nullptr, -1, R, Noa, Nob, N, ka, kb - 2, ka, kb);
}
void dci_sigma_alpha_single_up(double* S, const double* C, const double* Fa, const double* R, int Noa, int Nob,
                               int N, int ka, int kb) {
  couple(S, C, Fa, nullptr, 0, R, Noa, Nob, N, ka, kb, ka - 1, kb);
}
void dci_sigma_beta_single_up(double* S, const double* C, const double* Fb, const double* R, int Noa, int Nob,
                              int N, int ka, int kb) {
  couple(S, C, Fb, nullptr, 1, R, Noa, Nob, N, ka, kb, ka, kb - 1);
}
void dci_sigma_alpha_double_up(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                               int kb) {
  couple(S, C, nullptr, nullptr, -1, R, Noa, Nob, N, ka, kb, ka - 2, kb);
}
void dci_sigma_alpha_beta_double_up(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                                    int kb) {
  couple(S, C, nullptr, nullptr, -1, R, Noa, Nob, N, ka, kb, ka - 1, kb - 1);
}
void dci_sigma_beta_double_up(double* S, const double* C, const double* R, int Noa, int Nob, int N, int ka,
                              int kb) {
  couple(S, C, nullptr, nullptr, -1, R, Noa, Nob, N, ka, kb, ka, kb - 2);
}
