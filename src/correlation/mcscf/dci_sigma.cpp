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
      h[tri(p, q)] = F[tri(p, q)] - ((ca - xa) + (cb - xb));
    }
}

// The reference energy without the nuclear repulsion from h and the Fock
// matrices: E0 = 1/2 sum (h_ii + Fa_ii) over the alpha electrons + 1/2 sum
// (h_ii + Fb_ii) over the beta ones.
double reference_energy(const double* h, const double* Fa, const double* Fb, int Noa, int Nob) {
  double e = 0.0;
  for (int i = 0; i < Noa; ++i) e += 0.5 * (h[tri(i, i)] + Fa[tri(i, i)]);
  for (int i = 0; i < Nob; ++i) e += 0.5 * (h[tri(i, i)] + Fb[tri(i, i)]);
  return e;
}

// Energy of a string of one spin alone: one-electron and same-spin terms.
double string_energy(uint64_t m, const double* h, const double* R) {
  double e = 0.0;
  for (uint64_t x = m; x; x &= x - 1) {
    const int k = std::countr_zero(x);
    e += h[tri(k, k)];
    for (uint64_t y = x & (x - 1); y; y &= y - 1) {
      const int l = std::countr_zero(y);
      e += eri(R, k, k, l, l) - eri(R, k, l, l, k);
    }
  }
  return e;
}

// Energy of the determinant with alpha orbitals ma and beta orbitals mb.
double det_energy(uint64_t ma, uint64_t mb, const double* h, const double* R) {
  double e = string_energy(ma, h, R) + string_energy(mb, h, R);
  for (uint64_t x = ma; x; x &= x - 1) {
    const int k = std::countr_zero(x);
    for (uint64_t y = mb; y; y &= y - 1) {
      const int l = std::countr_zero(y);
      e += eri(R, k, k, l, l);
    }
  }
  return e;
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
};

// The strings of one spin at one level, in the coefficient order of one
// block: orbital mask, list parity, hole-set rank (the row of the block's
// row division) and offset of the string's part of a coefficient's index.
struct LevelStrings {
  int ne = 0, N = 0, k = 0;
  int64_t np = 0;  // particle sets per hole set
  std::vector<uint64_t> mask;
  std::vector<int64_t> off;
  std::vector<int32_t> hole;
  std::vector<uint8_t> par;
  // Dense number (hole rank) np + (particle rank) of a string of this level.
  int64_t find(uint64_t m) const {
    return colex_rank(low_bits(ne) & ~m) * np + colex_rank(ne >= 64 ? 0 : m >> ne);
  }
  int level(uint64_t m) const { return ne - std::popcount(m & low_bits(ne)); }
};

// Level k of the spin with ne electrons; the offset of hole set h and
// particle set p is h stride_h + p stride_p.
LevelStrings level_strings(int ne, int N, int k, int64_t stride_h, int64_t stride_p) {
  LevelStrings s;
  s.ne = ne, s.N = N, s.k = k;
  const auto hs = colex_subsets(ne, k), ps = colex_subsets(N - ne, k);
  s.np = static_cast<int64_t>(ps.size());
  const size_t n = hs.size() * ps.size();
  s.mask.reserve(n), s.off.reserve(n), s.hole.reserve(n), s.par.reserve(n);
  for (size_t ih = 0; ih < hs.size(); ++ih)
    for (size_t ip = 0; ip < ps.size(); ++ip) {
      s.mask.push_back(string_mask(hs[ih], ps[ip], ne));
      s.off.push_back(static_cast<int64_t>(ih) * stride_h + static_cast<int64_t>(ip) * stride_p);
      s.hole.push_back(static_cast<int32_t>(ih));
      s.par.push_back(static_cast<uint8_t>(list_parity(hs[ih], ne)));
    }
  return s;
}
LevelStrings alpha_strings(const Space& sp, int ka, int kb) {
  const BlockShape b(sp.Noa, sp.Nob, sp.N, ka, kb);
  return level_strings(sp.Noa, sp.N, ka, b.npb * b.npa, 1);
}
LevelStrings beta_strings(const Space& sp, int ka, int kb) {
  const BlockShape b(sp.Noa, sp.Nob, sp.N, ka, kb);
  return level_strings(sp.Nob, sp.N, kb, b.nha * b.npb * b.npa, b.npa);
}

// One replacement between the strings of one spin: source and target
// offsets, the source's hole rank, the orbital pair pq (packed) of a single
// replacement, and its factor (a sign, or a signed element).
struct Rep {
  int64_t s, t;
  int32_t hole, pq;
  double v;
};

// Visits the replacements of one spin from the strings i0 .. i1-1 of src to
// those of tgt (levels at most two apart): f(i, j, sign, p, q) for a single
// q -> p (p != q), g(i, j, sign, p1, q1, p2, q2) for a double; the sign (0
// or 1) includes both strings' list parities. Every string of a level has
// as many replacements into a given level as any other.
template <class Single, class Double>
DCI_POPCOUNT_CLONES void each_replacement(const LevelStrings& src, const LevelStrings& tgt, size_t i0, size_t i1, bool singles,
                      bool doubles, Single&& f, Double&& g) {
  const uint64_t all = low_bits(src.N);
  const int tl = tgt.k;
  for (size_t i = i0; i < i1; ++i) {
    const uint64_t m = src.mask[i], empty = all & ~m;
    auto to = [&](uint64_t t, int phase, int64_t* j) {
      *j = tgt.find(t);
      return (src.par[i] ^ tgt.par[*j] ^ phase) & 1;
    };
    int64_t j = 0;
    if (singles)
      for (uint64_t xq = m; xq; xq &= xq - 1) {
        const int q = std::countr_zero(xq);
        for (uint64_t xp = empty; xp; xp &= xp - 1) {
          const int p = std::countr_zero(xp);
          const uint64_t t = m ^ (uint64_t{1} << q) ^ (uint64_t{1} << p);
          if (tgt.level(t) != tl) continue;
          const int sg = to(t, single_phase(m, p, q), &j);
          f(i, j, sg, p, q);
        }
      }
    if (doubles)
      for (uint64_t xq1 = m; xq1; xq1 &= xq1 - 1) {
        const int q1 = std::countr_zero(xq1);
        for (uint64_t xq2 = xq1 & (xq1 - 1); xq2; xq2 &= xq2 - 1) {
          const int q2 = std::countr_zero(xq2);
          for (uint64_t xp1 = empty; xp1; xp1 &= xp1 - 1) {
            const int p1 = std::countr_zero(xp1);
            for (uint64_t xp2 = xp1 & (xp1 - 1); xp2; xp2 &= xp2 - 1) {
              const int p2 = std::countr_zero(xp2);
              const uint64_t t =
                  m ^ (uint64_t{1} << q1) ^ (uint64_t{1} << q2) ^ (uint64_t{1} << p1) ^ (uint64_t{1} << p2);
              if (tgt.level(t) != tl) continue;
              const int sg = to(t, double_phase(m, p1, p2, q1, q2), &j);
              g(i, j, sg, p1, q1, p2, q2);
            }
          }
        }
      }
  }
}

// The replacements of one spin whose elements depend on that spin's
// strings alone: singles (with h) and doubles, and with diag the string
// energies less E0 on the diagonal.
std::vector<Rep> own_spin_reps(const LevelStrings& src, const LevelStrings& tgt, const double* h, const double* R,
                               bool diag, double E0) {
  std::vector<Rep> out;
  if (diag)
    for (size_t i = 0; i < src.mask.size(); ++i)
      out.push_back({src.off[i], tgt.off[i], src.hole[i], 0, string_energy(src.mask[i], h, R) - E0});
  const bool singles = h != nullptr && std::abs(tgt.k - src.k) <= 1;
  auto single = [&](size_t i, int64_t j, int sg, int p, int q) {
    double v = h[tri(p, q)];
    for (uint64_t x = src.mask[i] & ~(uint64_t{1} << q); x; x &= x - 1) {
      const int k = std::countr_zero(x);
      v += eri(R, p, q, k, k) - eri(R, p, k, k, q);
    }
    out.push_back({src.off[i], tgt.off[j], src.hole[i], 0, sg ? -v : v});
  };
  auto dbl = [&](size_t i, int64_t j, int sg, int p1, int q1, int p2, int q2) {
    const double v = eri(R, p1, q1, p2, q2) - eri(R, p1, q2, p2, q1);
    out.push_back({src.off[i], tgt.off[j], src.hole[i], 0, sg ? -v : v});
  };
  const size_t n = src.mask.size(), d = out.size();
  if (n == 0) return out;
  each_replacement(src, tgt, 0, 1, singles, true, single, dbl);
  out.reserve(d + (out.size() - d) * n);
  each_replacement(src, tgt, 1, n, singles, true, single, dbl);
  return out;
}

// The single replacements of one spin that pair with one of the other spin
// through (pq|rs): q -> p with p != q, and with diag the occupied orbitals
// k -> k of every string (the other spin's Coulomb terms).
std::vector<Rep> pairing_reps(const LevelStrings& src, const LevelStrings& tgt, bool diag) {
  std::vector<Rep> out;
  const size_t n = src.mask.size();
  if (n == 0) return out;
  if (diag) {
    out.reserve(n * src.ne);
    for (size_t i = 0; i < n; ++i)
      for (uint64_t x = src.mask[i]; x; x &= x - 1) {
        const int k = std::countr_zero(x);
        out.push_back({src.off[i], tgt.off[i], src.hole[i], static_cast<int32_t>(tri(k, k)), 1.0});
      }
  }
  auto single = [&](size_t i, int64_t j, int sg, int p, int q) {
    out.push_back({src.off[i], tgt.off[j], src.hole[i], static_cast<int32_t>(tri(p, q)), sg ? -1.0 : 1.0});
  };
  auto none = [](size_t, int64_t, int, int, int, int, int) {};
  const size_t d = out.size();
  each_replacement(src, tgt, 0, 1, true, false, single, none);
  out.reserve(d + (out.size() - d) * n);
  each_replacement(src, tgt, 1, n, true, false, single, none);
  return out;
}

// Every string of a level unchanged: source and target offsets.
std::vector<Rep> unchanged(const LevelStrings& src, const LevelStrings& tgt) {
  std::vector<Rep> out(src.mask.size());
  for (size_t i = 0; i < src.mask.size(); ++i) out[i] = {src.off[i], tgt.off[i], src.hole[i], 0, 1.0};
  return out;
}

// S (block (tka, tkb)) += (H - E0) C (block (ska, skb)) over the source rows
// of this process (row: beta hole rank C(Noa, ska) + alpha hole rank),
// string by string: the replacements of the alpha strings alone times every
// unchanged beta string, those of the beta strings alone times every
// unchanged alpha string, and the products of an alpha and a beta single
// replacement with (pq|rs). h is needed for one-electron replacements and,
// with same, the diagonal; E0 only with same.
void couple_rows(double* S, const double* C, const double* h, const double* R, double E0, const Space& sp, int tka,
                 int tkb, int ska, int skb) {
  const int da = tka - ska, db = tkb - skb;
  const bool same = da == 0 && db == 0;
  const LevelStrings as = alpha_strings(sp, ska, skb), at = alpha_strings(sp, tka, tkb);
  const LevelStrings bs = beta_strings(sp, ska, skb), bt = beta_strings(sp, tka, tkb);
  const int64_t nha = binom(sp.Noa, ska);
  const int nproc = msg_nproc, rank = msg_rank;
  auto mine = [&](int32_t ha, int32_t hb) { return nproc == 1 || (int64_t{hb} * nha + ha) % nproc == rank; };
  // One spin's replacements times the other spin's unchanged strings.
  auto apply = [&](const std::vector<Rep>& rep, const std::vector<Rep>& other, bool rep_alpha) {
    for (const Rep& r : rep)
      for (const Rep& o : other) {
        if (!(rep_alpha ? mine(r.hole, o.hole) : mine(o.hole, r.hole))) continue;
        S[r.t + o.t] += r.v * C[r.s + o.s];
      }
  };
  if (db == 0 && da >= -2 && da <= 2) apply(own_spin_reps(as, at, h, R, same, E0), unchanged(bs, bt), true);
  if (da == 0 && db >= -2 && db <= 2)
    apply(own_spin_reps(bs, bt, h, R, same, 0.0), unchanged(as, at), false);
  if (da < -1 || da > 1 || db < -1 || db > 1) return;
  std::vector<Rep> ra = pairing_reps(as, at, da == 0);
  const std::vector<Rep> rb = pairing_reps(bs, bt, db == 0);
  if (ra.empty() || rb.empty()) return;
  // By alpha orbital pair: one row of (pq|rs) serves a run of them.
  std::stable_sort(ra.begin(), ra.end(), [](const Rep& x, const Rep& y) { return x.pq < y.pq; });
  const int64_t m = tri(sp.N);
  std::vector<double> row(static_cast<size_t>(m));
  int32_t last = -1;
  for (const Rep& a : ra) {
    if (a.pq != last) {
      for (int64_t rs = 0; rs < m; ++rs)
        row[rs] = a.pq >= rs ? R[int64_t{a.pq} * (a.pq + 1) / 2 + rs] : R[rs * (rs + 1) / 2 + a.pq];
      last = a.pq;
    }
    for (const Rep& b : rb) {
      if (!mine(a.hole, b.hole)) continue;
      S[a.t + b.t] += a.v * b.v * row[b.pq] * C[a.s + b.s];
    }
  }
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
  const int64_t m = tri(N), m2 = m * (m + 1) / 2;
  const bool same = tka == ska && tkb == skb;
  double* hbuf = fock_spin >= 0 ? static_cast<double*>(mem_alloc((m + 1) * 8)) : nullptr;
  if (msg_master && hbuf) {
    h_from_fock(hbuf, F, R, Noa, Nob, N, fock_spin);
    hbuf[m] = 0.0;
    if (same) hbuf[m] = reference_energy(hbuf, F, F2, Noa, Nob);  // F is Fa, F2 Fb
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
  const int64_t m = tri(N), m2 = m * (m + 1) / 2;
  double* hbuf = static_cast<double*>(mem_alloc((m + 1) * 8));
  if (msg_master) {
    h_from_fock(hbuf, Fa, R, Noa, Nob, N, 0);
    hbuf[m] = reference_energy(hbuf, Fa, Fb, Noa, Nob);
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
