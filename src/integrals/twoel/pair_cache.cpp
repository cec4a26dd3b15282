#include "integrals/twoel/pair_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"

namespace {

// Contractions j and k use the same exponents (the same nonzero c1 pattern).
bool same_primitives(const AtomBasis* b, int j, int k) {
  for (int e = 0; e < b->E; ++e)
    if ((b->c1[e * b->S + j] != 0.0) != (b->c1[e * b->S + k] != 0.0)) return false;
  return true;
}

// The families of one atom; with merge false every contraction is its own.
ShellFamilies shell_families(const AtomBasis* b, bool merge) {
  ShellFamilies f;
  const int S = b->S;
  f.of = mem_alloc_n<int32_t>(S + 1);
  f.first = mem_alloc_n<int32_t>(S + 2);
  f.members = mem_alloc_n<int32_t>(S + 1);
  for (int j = 0; j < S; ++j) {
    f.of[j] = -1;
    for (int k = 0; k < j && merge; ++k)
      if (b->con_l[k] == b->con_l[j] && same_primitives(b, j, k)) {
        f.of[j] = f.of[k];
        break;
      }
    if (f.of[j] < 0) f.of[j] = f.n++;
  }
  int m = 0;
  for (int q = 0; q < f.n; ++q) {
    f.first[q] = m;
    for (int j = 0; j < S; ++j)
      if (f.of[j] == q) f.members[m++] = j;
  }
  f.first[f.n] = m;
  return f;
}

// Position of a record's primitive pair in the order of the lists (B's
// primitive outside, A's inside; A is Y, with nA exponents).
inline int64_t record_key(const PrimitiveRecord& r, int nA) {
  return static_cast<int64_t>(r.prim_b) * nA + r.prim_a;
}

// Most members of a family pair that are merged (more are left apart).
constexpr int kMaxMembers = 64;

// Walks the union of the member lists in order: calls f(first member
// record, member records at the key or null) for each primitive pair.
template <class F>
int32_t merge_members(PrimitiveRecord* const* lists, const int32_t* counts, int nm, int nA, F&& f) {
  int32_t cur[kMaxMembers] = {};
  const PrimitiveRecord* at[kMaxMembers];
  int32_t nu = 0;
  for (;;) {
    int64_t key = -1;
    for (int m = 0; m < nm; ++m)
      if (cur[m] < counts[m]) {
        const int64_t k = record_key(lists[m][cur[m]], nA);
        if (key < 0 || k < key) key = k;
      }
    if (key < 0) return nu;
    for (int m = 0; m < nm; ++m) {
      at[m] = nullptr;
      if (cur[m] < counts[m] && record_key(lists[m][cur[m]], nA) == key) at[m] = &lists[m][cur[m]++];
    }
    f(nu++, at);
  }
}

}  // namespace

AtomPairListCache::AtomPairListCache(AtomBasis* const* atoms, const double* xyz, int Nat, int deriv, double t,
                                     int64_t room)
    : atoms_(atoms), xyz_(xyz), deriv_(deriv), t_(t) {
  const int64_t npairs = int2e_pair_index(Nat, 0);
  kept_ = mem_alloc_n<AtomPairLists>(npairs);
  is_kept_ = mem_alloc_n<bool>(npairs);
  std::fill(is_kept_, is_kept_ + npairs, false);
  families_ = mem_alloc_n<ShellFamilies>(Nat);
  for (int X = 0; X < Nat; ++X) families_[X] = shell_families(atoms[X], deriv == 0);
  // Every kept pair holds several arena blocks as well as bytes: a large
  // molecule in a large arena would otherwise fill the arena's block table
  // (four blocks per atom pair: 182 atoms in STO-3G ended the run).
  const int64_t reserve = std::max(mem_left() / 2, room), reserve_blocks = mem_blocks_left() / 2;
  for (int X = 0; X < Nat; ++X)
    for (int Y = 0; Y <= X; ++Y) {
      const AtomPairLists l = build(X, Y);
      if (l.lists && (mem_left() < reserve || mem_blocks_left() < reserve_blocks)) {
        mem_free(l.lists);
        return;
      }
      kept_[int2e_pair_index(X, Y)] = l;
      is_kept_[int2e_pair_index(X, Y)] = true;
    }
}

AtomPairLists AtomPairListCache::build(int X, int Y) const {
  AtomPairLists l;
  l.nY = atoms_[Y]->S;
  if (atoms_[X]->S == 0 || atoms_[Y]->S == 0) return l;
  const double* x = xyz_ + 3 * X;
  const double* y = xyz_ + 3 * Y;
  if (deriv_ == 0) {
    prim_pair_list_contr(&l.lists, &l.counts, atoms_[Y], atoms_[X], y, x, 0, 1, t_);
    prim_pair_expand_4c(l.lists, atoms_[Y], atoms_[X], y, x);
    build_families(l, X, Y);
  } else {
    prim_pair_list_contr(&l.lists, &l.counts, atoms_[Y], atoms_[X], y, x, 1, 7, t_);
    prim_pair_expand_4c_d1(l.lists, atoms_[Y], atoms_[X], y, x);
  }
  return l;
}

namespace {

// The family-pair fields of the lists l of atoms (X, Y) (same: one atom),
// each component of a record holding `vectors` Hermite vectors side by side
// (1 for the plain lists, 7 for the first-derivative lists).
void family_pair_lists(AtomPairLists& l, const AtomBasis* X, const AtomBasis* Y, const ShellFamilies& FX,
                       const ShellFamilies& FY, bool same, int vectors) {
  const int nX = X->S, nY = Y->S, nA = Y->E;
  const int64_t nfp = static_cast<int64_t>(FX.n) * FY.n;
  l.nfY = FY.n;
  l.fam_lists = mem_alloc_n<PrimitiveRecord*>(nfp);
  l.fam_counts = mem_alloc_n<int32_t>(nfp);
  l.fam_comps = mem_alloc_n<int32_t>(nfp);
  l.fam_members = mem_alloc_n<int32_t>(nfp);
  l.fam_index = mem_alloc_n<int32_t*>(nfp);
  l.fam_pref = mem_alloc_n<double*>(nfp);
  l.fam_sigma = mem_alloc_n<double*>(nfp);
  l.member = mem_alloc_n<int32_t>(static_cast<int64_t>(nX) * nY);
  l.offset = mem_alloc_n<int32_t>(static_cast<int64_t>(nX) * nY);
  bool any = false;
  PrimitiveRecord* mlists[kMaxMembers];
  int32_t mcounts[kMaxMembers];
  for (int fx = 0; fx < FX.n; ++fx)
    for (int fy = 0; fy < FY.n; ++fy) {
      const int64_t f = static_cast<int64_t>(fx) * FY.n + fy;
      int nm = 0, q = 0;
      for (int u = FX.first[fx]; u < FX.first[fx + 1]; ++u)
        for (int v = FY.first[fy]; v < FY.first[fy + 1]; ++v) {
          const int i = FX.members[u], j = FY.members[v], k = i * nY + j;
          l.offset[k] = l.member[k] = 0;
          if ((same && j > i) || l.counts[k] == 0) continue;
          q = (2 * X->con_l[i] + 1) * (2 * Y->con_l[j] + 1);
          if (nm < kMaxMembers) {
            l.offset[k] = nm * q;
            l.member[k] = nm;
            mlists[nm] = l.lists[k];
            mcounts[nm] = l.counts[k];
          }
          ++nm;
        }
      l.fam_lists[f] = nullptr;
      l.fam_counts[f] = l.fam_comps[f] = l.fam_members[f] = 0;
      if (nm < 2 || nm > kMaxMembers) continue;
      any = true;
      const int64_t H = herm_count(mlists[0][0].degree), span = static_cast<int64_t>(q) * vectors * H,
                    each = nm * span;
      const int32_t nu = merge_members(mlists, mcounts, nm, nA, [](int32_t, const PrimitiveRecord* const*) {});
      PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(nu + 1);
      double* store = mem_alloc_n<double>(nu * each);
      int32_t* index = mem_alloc_n<int32_t>(static_cast<int64_t>(nu) * nm);
      double* pref = mem_alloc_n<double>(static_cast<int64_t>(nu) * nm);
      double* sigma = mem_alloc_n<double>(nu);
      std::memset(store, 0, sizeof(double) * nu * each);
      merge_members(mlists, mcounts, nm, nA, [&](int32_t u, const PrimitiveRecord* const* at) {
        const PrimitiveRecord* low = nullptr;
        for (int m = 0; m < nm; ++m)
          if (at[m] && (!low || low->prefactor == 0.0 ||
                        (at[m]->prefactor != 0.0 && std::fabs(at[m]->prefactor) < std::fabs(low->prefactor))))
            low = at[m];
        recs[u] = *low;
        recs[u].buffer1 = recs[u].buffer2 = store + u * each;
        sigma[u] = 1.0;
        for (int m = 0; m < nm; ++m) {
          index[static_cast<int64_t>(u) * nm + m] = at[m] ? static_cast<int32_t>(at[m] - mlists[m]) : -1;
          pref[static_cast<int64_t>(u) * nm + m] = at[m] ? at[m]->prefactor : 0.0;
          // An inert record (prefactor 0) contributes nothing to any member.
          if (!at[m] || low->prefactor == 0.0) continue;
          const double ratio = at[m] == low ? 1.0 : at[m]->prefactor / low->prefactor;
          sigma[u] = std::max(sigma[u], std::fabs(ratio));
          double* dst = recs[u].buffer1 + m * span;
          for (int64_t c = 0; c < span; ++c) dst[c] = ratio * at[m]->buffer1[c];
        }
      });
      recs[nu].buffer1 = recs[nu].buffer2 = store + nu * each;
      l.fam_lists[f] = recs;
      l.fam_counts[f] = nu;
      l.fam_comps[f] = nm * q;
      l.fam_members[f] = nm;
      l.fam_index[f] = index;
      l.fam_pref[f] = pref;
      l.fam_sigma[f] = sigma;
    }
  if (!any) {
    mem_free(l.fam_lists);
    l.fam_lists = nullptr;
    l.fam_counts = l.fam_comps = l.fam_members = nullptr;
    l.fam_index = nullptr;
    l.fam_pref = nullptr;
    l.fam_sigma = nullptr;
    l.member = l.offset = nullptr;
    l.nfY = 0;
  }
}

}  // namespace

void AtomPairListCache::build_families(AtomPairLists& l, int X, int Y) const {
  family_pair_lists(l, atoms_[X], atoms_[Y], families_[X], families_[Y], X == Y, 1);
}

AtomPairLists AtomPairListCache::get(int X, int Y) const {
  const int64_t k = int2e_pair_index(X, Y);
  return is_kept_[k] ? kept_[k] : build(X, Y);
}

void AtomPairListCache::put(int X, int Y, const AtomPairLists& l) const {
  if (!is_kept_[int2e_pair_index(X, Y)] && l.lists) mem_free(l.lists);
}

void AtomPairListCache::release() {
  if (kept_) mem_free(kept_);
  kept_ = nullptr;
  is_kept_ = nullptr;
  families_ = nullptr;
}

bool AtomPairListCache::kept(int X, int Y) const { return is_kept_[int2e_pair_index(X, Y)]; }

ShellFamilies shell_families_merged(const AtomBasis* b) { return shell_families(b, true); }

void pair_family_lists_d1(AtomPairLists& l, const AtomBasis* X, const AtomBasis* Y, const ShellFamilies& FX,
                          const ShellFamilies& FY, bool same) {
  family_pair_lists(l, X, Y, FX, FY, same, 7);  // value and six derivatives per component
}

namespace {

// The window of one bra record (exponent p, prefactor Ko, largest ratio so)
// against the ket records (q, K, sig): the positions i whose screening value
// s_i = |Ko K_i sqrt(mu_i)| / (2 pi^(5/2)), formed as herm_pair_scale forms
// it, lies below hi while s_i so sig_i reaches lo, ascending into idx;
// returns their count.
int window_row_plain(double p, double Ko, double so, const double* q, const double* K, const double* sig, int n,
                     double lo, double hi, int32_t* idx) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const double s = std::fabs(Ko * K[i] * std::sqrt(p * q[i] / (p + q[i])) * kPrimInv2Pi52);
    if (s >= hi || s * so * sig[i] < lo) continue;
    idx[m++] = i;
  }
  return m;
}

#if defined(__x86_64__)
// The same eight ket records at a time, lane by lane the same arithmetic
// (so the same values and the same choice).
__attribute__((target("avx512f"))) int window_row_avx512(double p, double Ko, double so, const double* q,
                                                         const double* K, const double* sig, int n, double lo,
                                                         double hi, int32_t* idx) {
  const __m512d vp = _mm512_set1_pd(p), vK = _mm512_set1_pd(Ko), c = _mm512_set1_pd(kPrimInv2Pi52);
  const __m512d vso = _mm512_set1_pd(so), vlo = _mm512_set1_pd(lo), vhi = _mm512_set1_pd(hi);
  int m = 0;
  for (int i = 0; i < n; i += 8) {
    const __mmask8 k = n - i >= 8 ? 0xff : static_cast<__mmask8>((1u << (n - i)) - 1);
    const __m512d vq = _mm512_mask_loadu_pd(_mm512_set1_pd(1.0), k, q + i);
    const __m512d mu = _mm512_div_pd(_mm512_mul_pd(vp, vq), _mm512_add_pd(vp, vq));
    const __m512d s = _mm512_abs_pd(_mm512_mul_pd(
        _mm512_mul_pd(_mm512_mul_pd(vK, _mm512_maskz_loadu_pd(k, K + i)), _mm512_maskz_sqrt_pd(0xff, mu)), c));
    const __m512d x = _mm512_mul_pd(_mm512_mul_pd(s, vso), _mm512_maskz_loadu_pd(k, sig + i));
    // Kept: not s >= hi and not x < lo (unordered values kept, as above).
    const __mmask8 keep =
        _mm512_mask_cmp_pd_mask(_mm512_mask_cmp_pd_mask(k, s, vhi, _CMP_NGE_UQ), x, vlo, _CMP_NLT_UQ);
    for (unsigned b = keep; b; b &= b - 1) idx[m++] = i + __builtin_ctz(b);
  }
  return m;
}
#endif

// The 512-bit version where the processor has it (asked once).
int window_row(double p, double Ko, double so, const double* q, const double* K, const double* sig, int n, double lo,
               double hi, int32_t* idx) {
#if defined(__x86_64__)
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
  if (wide) return window_row_avx512(p, Ko, so, q, K, sig, n, lo, hi, idx);
#endif
  return window_row_plain(p, Ko, so, q, K, sig, n, lo, hi, idx);
}

}  // namespace

// Record pairs of the two sides whose screening value s (from the sides'
// prefactors, the least of their members') lies below hi, the threshold of
// the shared block, while s times the sides' largest prefactor ratios
// reaches lo, the least threshold of a quartet: a member pair may pass its
// own screen there. Two ints per pair; returns the count.
int64_t window_pairs(const FamilySide& br, const FamilySide& kt, double lo, double hi, int32_t* out) {
  int64_t n = 0;
  const double lo_margin = window_lo_margin(lo);
  const int nk = kt.count;
  double* q = mem_alloc_n<double>(4 * static_cast<int64_t>(nk));
  double* K = q + nk;
  double* sig = K + nk;
  int32_t* idx = reinterpret_cast<int32_t*>(sig + nk);
  // Most bra records have no pair in the window: all their pairs pass the
  // shared screen, or none reaches lo. Since mu = p q / (p + q) lies
  // between min(p, q) / 2 and min(p, q), over the ket records
  //   s sigma <= |K_o| c min(sqrt(p) max |K sigma|, max |K sigma| sqrt(q)),
  //   s       >= |K_o| c min(sqrt(p / 2) min |K|, min |K| sqrt(q / 2))
  // (c = 1 / (2 pi^(5/2))); a bra record whose bounds put every pair outside
  // is skipped. The margins cover the roundings of the bounds and of s.
  double ks_max = 0.0, ksq_max = 0.0, k_min = HUGE_VAL, kq_min = HUGE_VAL;
  for (int i = 0; i < nk; ++i) {
    q[i] = kt.list[i].exponent;
    K[i] = kt.list[i].prefactor;
    sig[i] = kt.merged ? kt.sigma[i] : 1.0;
    const double k = std::fabs(K[i]), ks = k * sig[i];
    ks_max = std::max(ks_max, ks);
    ksq_max = std::max(ksq_max, ks * std::sqrt(q[i]));
    k_min = std::min(k_min, k);
    kq_min = std::min(kq_min, k * std::sqrt(0.5 * q[i]));
  }
  for (int o = 0; o < br.count; ++o) {
    const PrimitiveRecord& ro = br.list[o];
    const double so = br.merged ? br.sigma[o] : 1.0;
    const double ko = std::fabs(ro.prefactor) * kPrimInv2Pi52, rp = std::sqrt(ro.exponent);
    if (ko * so * std::min(rp * ks_max, ksq_max) * (1.0 + 1e-12) < lo_margin) continue;
    if (ko * std::min(rp * std::sqrt(0.5) * k_min, kq_min) * (1.0 - 1e-12) >= hi) continue;
    const int m = window_row(ro.exponent, ro.prefactor, so, q, K, sig, nk, lo_margin, hi, idx);
    for (int x = 0; x < m; ++x) {
      out[2 * n] = o;
      out[2 * n + 1] = idx[x];
      ++n;
    }
  }
  mem_free(q);
  return n;
}


WindowBatch window_batch(const FamilySide& br, const FamilySide& kt, const PrimitiveRecord* const* own,
                         const int32_t* mem, const double* t, int n, const int32_t* window, int64_t nw, int dl) {
  WindowBatch b;
  if (nw == 0) return b;
  // All records of a list have one degree, the members' lists that of
  // their family-pair list.
  b.Lo = br.list[0].degree;
  b.Li = kt.list[0].degree;
  const int L = b.Lo + b.Li + dl;
  // The hits, then per pair its Boys arguments T, c, scale, separation and
  // Boys values.
  const int64_t nh = nw * n, nhd = (nh * static_cast<int64_t>(sizeof(WindowHit)) + 7) / 8;
  double* block = mem_alloc_n<double>(nhd + (7 + L) * nw);
  b.hits = reinterpret_cast<WindowHit*>(block);
  double* T = block + nhd;
  double* c = T + nw;
  double* one = c + nw;
  b.Rx = one + nw;
  b.Ry = b.Rx + nw;
  b.Rz = b.Ry + nw;
  b.boys = b.Rz + nw;
  for (int64_t w = 0; w < nw; ++w) {
    const int o = window[2 * w], i = window[2 * w + 1];
    const PrimitiveRecord &bo = br.list[o], &ki = kt.list[i];
    const double p = bo.exponent, qq = ki.exponent, mu = p * qq / (p + qq), root = std::sqrt(mu);
    // The shell pairs' own records behind o and i (-1: none) and their
    // prefactors (0: none; a side of one shell pair is its own list).
    const int32_t* io = br.merged ? br.index + static_cast<int64_t>(o) * br.nm : nullptr;
    const int32_t* ii = kt.merged ? kt.index + static_cast<int64_t>(i) * kt.nm : nullptr;
    const double* po = br.merged ? br.pref + static_cast<int64_t>(o) * br.nm : &bo.prefactor;
    const double* pi = kt.merged ? kt.pref + static_cast<int64_t>(i) * kt.nm : &ki.prefactor;
    const int64_t h0 = b.nhit;
    for (int e = 0; e < n; ++e) {
      const double s = po[mem[2 * e]] * pi[mem[2 * e + 1]] * root * kPrimInv2Pi52;
      // A missing record (prefactor 0) contributes nothing at any threshold.
      if (std::fabs(s) < t[e] || s == 0.0) continue;
      const PrimitiveRecord* ro = own[2 * e] + (io ? io[mem[2 * e]] : o);
      const PrimitiveRecord* ri = own[2 * e + 1] + (ii ? ii[mem[2 * e + 1]] : i);
      b.hits[b.nhit++] = {b.np, e, s, ro, ri};
    }
    if (b.nhit == h0) continue;
    const double R[3] = {bo.centre[0] - ki.centre[0], bo.centre[1] - ki.centre[1], bo.centre[2] - ki.centre[2]};
    T[b.np] = mu * (R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
    c[b.np] = -2.0 * mu;
    one[b.np] = 1.0;
    b.Rx[b.np] = R[0];
    b.Ry[b.np] = R[1];
    b.Rz[b.np] = R[2];
    ++b.np;
  }
  if (b.np == 0) {
    mem_free(block);
    b.hits = nullptr;
    b.nhit = 0;
    return b;
  }
  boys_eval_batch(b.boys, b.np, L, b.np, T, c, one);
  return b;
}
