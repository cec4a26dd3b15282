#include "integrals/twoel/direct.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/rtuv_fixed.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/quartet.hpp"
#include "integrals/twoel/fock.hpp"
#include "integrals/twoel/pair_cache.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"

namespace {

// What the digestion of one build needs besides the lists.
struct DigestRun {
  AtomBasis* const* atoms;
  const double* E;
  const double* Nrm;
  double thr;
  const int32_t* sizes;
  const int64_t* offs;
  const int32_t* fs;
  double* F;
  const double* D;
  int ns, nd;
  double* block;  // the Coulomb block of a quartet or a family quartet
  double* rtuv;   // Boys values and Hermite Coulomb cube (kRtuvBlockSize)
  int64_t* quartets;
  int64_t* integrals;
};

// A shell quartet that passed the screen: shells a, b, c, d (positions i,
// j, k, l on their atoms) and the sum of its six density norms.
struct PassedQuartet {
  int a, b, c, d, i, j, k, l;
  double dens;
};

// Counts the quartet, applies its coincidence factors to its block v
// (values a slowest, d fastest, the values of one (a, b) in a row, rows ld
// apart) and digests it.
void digest_quartet(const DigestRun& r, const PassedQuartet& p, double* v, int64_t ld) {
  const int a = p.a, b = p.b, c = p.c, d = p.d;
  const int na = r.sizes[a], nb = r.sizes[b], nc = r.sizes[c], ndd = r.sizes[d];
  const int64_t m = static_cast<int64_t>(na) * nb * nc * ndd;
  r.quartets[msg_rank] += 1;
  r.integrals[msg_rank] += m;
  const double w = int2e_quartet_weight(a, b, c, d);
  if (w != 1.0)
    for (int64_t kk = 0; kk < static_cast<int64_t>(na) * nb; ++kk)
      for (int jj = 0; jj < nc * ndd; ++jj) v[kk * ld + jj] *= w;
  const int nd = r.nd, nF = nd + 1;
  auto Dblk = [&](int X, int Y) { return r.D + r.offs[static_cast<int64_t>(X) * r.ns + Y] * nd; };
  auto Fblk = [&](int X, int Y) { return r.F + r.offs[static_cast<int64_t>(X) * r.ns + Y] * nF; };
  const double* Db[6] = {Dblk(c, d), Dblk(a, b), Dblk(b, d), Dblk(b, c), Dblk(a, d), Dblk(a, c)};
  double* Fb[6] = {Fblk(c, d), Fblk(a, b), Fblk(b, d), Fblk(b, c), Fblk(a, d), Fblk(a, c)};
  if (nd == 1)
    int2e_digest_jk_d_rows(v, ld, Db, Fb, ndd, nc, nb, na);
  else
    int2e_digest_jk_e_rows(v, ld, Db, Fb, ndd, nc, nb, na);
}

// Primitive pairs are screened relative to the densities the quartet meets:
// a pair's contribution to the results scales with dens, so for small
// densities (the changes of the incremental builds) its threshold rises to
// a hundredth of thr / dens; never below thr itself, which quartets with
// dens >= 0.01 (most of a build of whole densities) keep.
inline double primitive_threshold(double thr, double dens) { return std::max(thr, 1e-2 * thr / dens); }

// The quartet computed from its own two shell-pair lists and digested.
void digest_single(const DigestRun& r, const AtomPairLists& ab, const AtomPairLists& cd, const PassedQuartet& p) {
  const int kab = p.i * ab.nY + p.j, kcd = p.k * cd.nY + p.l;
  int2e_coulomb_block(r.block, cd.lists[kcd], ab.lists[kab], cd.counts[kcd], ab.counts[kab],
                      r.sizes[p.c] * r.sizes[p.d], r.sizes[p.a] * r.sizes[p.b], primitive_threshold(r.thr, p.dens));
  digest_quartet(r, p, r.block, static_cast<int64_t>(r.sizes[p.c]) * r.sizes[p.d]);
}

// The hits of a window batch b: each adds s (bra vectors) R (ket vectors)
// to its quartet's block, the ket's Hermite index carrying the parity
// (-1)^(t+u+v). Degrees fixed at compile time: the integrals of a pair in
// running order (rtuv_fixed, herm_rtuv's values), the products unrolled.
template <int Lo, int Li>
[[gnu::always_inline]] inline void window_fixed_body(const WindowBatch& b, const DigestRun& r, const PassedQuartet* q,
                                                     double* const* sub, int64_t ld) {
  constexpr int L = Lo + Li, No = herm_count(Lo), Ni = herm_count(Li);
  constexpr auto& sum = kHermSumIndex<Lo, Li>;
  double boys[L + 1], cube[herm_count(L)], Tm[No * Ni], y[Ni];
  int64_t h = 0;
  for (int u = 0; u < b.np; ++u) {
    double R[3];
    window_pair(b, u, L, boys, R);
    rtuv_fixed<L>(R, boys, cube);
#pragma GCC unroll 64
    for (int k = 0; k < No * Ni; ++k) Tm[k] = herm_parity(k % Ni) < 0 ? -cube[sum[k]] : cube[sum[k]];
    for (; h < b.nhit && b.hits[h].pair == u; ++h) {
      const WindowHit& x = b.hits[h];
      const PassedQuartet& pq = q[x.e];
      const int ncd = r.sizes[pq.c] * r.sizes[pq.d], nab = r.sizes[pq.a] * r.sizes[pq.b];
      double* out = sub[x.e];
      for (int jj = 0; jj < ncd; ++jj) {
        const double* v = x.bra->buffer1 + static_cast<int64_t>(jj) * No;
#pragma GCC unroll 64
        for (int m = 0; m < Ni; ++m) y[m] = 0.0;
#pragma GCC unroll 64
        for (int n = 0; n < No; ++n)
#pragma GCC unroll 64
          for (int m = 0; m < Ni; ++m) y[m] += v[n] * Tm[n * Ni + m];
        for (int kk = 0; kk < nab; ++kk) {
          const double* w = x.ket->buffer1 + static_cast<int64_t>(kk) * Ni;
          double d = 0.0;
#pragma GCC unroll 64
          for (int m = 0; m < Ni; ++m) d += y[m] * w[m];
          out[kk * ld + jj] += x.s * d;
        }
      }
    }
  }
}

template <int Lo, int Li>
__attribute__((noinline)) void window_fixed(const WindowBatch& b, const DigestRun& r, const PassedQuartet* q,
                                            double* const* sub, int64_t ld) {
  window_fixed_body<Lo, Li>(b, r, q, sub, ld);
}

#if defined(__x86_64__)
// The same with 256-bit vectors where the processor has them (the same
// products and sums per element: no fused multiply-add).
template <int Lo, int Li>
__attribute__((noinline, target("avx2"))) void window_fixed_avx2(const WindowBatch& b, const DigestRun& r,
                                                                 const PassedQuartet* q, double* const* sub,
                                                                 int64_t ld) {
  window_fixed_body<Lo, Li>(b, r, q, sub, ld);
}
#endif

// Degrees beyond the fixed instances: the pair's integrals in a cube
// (herm_rtuv) and the generated kernels.
void window_general(const WindowBatch& b, const DigestRun& r, const PassedQuartet* q, double* const* sub,
                    int64_t ld) {
  const int Lo = b.Lo, Li = b.Li, L = Lo + Li, No = herm_count(Lo), Ni = herm_count(Li);
  double* boys = r.rtuv;
  double* cube = r.rtuv + (kBoysMaxOrder + 1);
  double acc[kHermWindowMax];
  int64_t h = 0;
  for (int u = 0; u < b.np; ++u) {
    double R[3];
    window_pair(b, u, L, boys, R);
    herm_rtuv(L, R, boys, cube);
    for (; h < b.nhit && b.hits[h].pair == u; ++h) {
      const WindowHit& x = b.hits[h];
      const PassedQuartet& pq = q[x.e];
      const int ncd = r.sizes[pq.c] * r.sizes[pq.d], nab = r.sizes[pq.a] * r.sizes[pq.b];
      for (int jj = 0; jj < ncd; ++jj) {
        // acc[m] = sum_n R(n + m) bra[n], the parity put onto acc.
        for (int m = 0; m < Ni; ++m) acc[m] = 0.0;
        herm_scatter_table[Li](acc, cube, x.bra->buffer1 + static_cast<int64_t>(jj) * No, herm_gather_table[Lo]);
        herm_flip_odd(acc, Li);
        for (int kk = 0; kk < nab; ++kk)
          sub[x.e][kk * ld + jj] +=
              x.s * herm_dot_table[Li](acc, x.ket->buffer1 + static_cast<int64_t>(kk) * Ni);
      }
    }
  }
}

using WindowFn = void (*)(const WindowBatch&, const DigestRun&, const PassedQuartet*, double* const*, int64_t);

// window_fixed for both degrees <= kWindowFixedMax, at [Lo (max + 1) + Li].
constexpr int kWindowFixedMax = 4;

template <size_t... K>
constexpr std::array<WindowFn, sizeof...(K)> make_window_fixed(std::index_sequence<K...>) {
  return {&window_fixed<static_cast<int>(K) / (kWindowFixedMax + 1), static_cast<int>(K) % (kWindowFixedMax + 1)>...};
}

#if defined(__x86_64__)
template <size_t... K>
constexpr std::array<WindowFn, sizeof...(K)> make_window_fixed_avx2(std::index_sequence<K...>) {
  return {&window_fixed_avx2<static_cast<int>(K) / (kWindowFixedMax + 1),
                             static_cast<int>(K) % (kWindowFixedMax + 1)>...};
}
#endif

// The instances for this processor, chosen once.
const std::array<WindowFn, (kWindowFixedMax + 1) * (kWindowFixedMax + 1)> kWindowFixed = [] {
  constexpr auto n = std::make_index_sequence<(kWindowFixedMax + 1) * (kWindowFixedMax + 1)>{};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return make_window_fixed_avx2(n);
#endif
  return make_window_fixed(n);
}();

// Adds to the blocks sub[e] (nab rows of ncd, ket component slowest, rows
// ld apart) of the passed quartets q[0 .. n) the window record pairs that
// each quartet's own lists keep at its own primitive threshold t (|s| >= t,
// s from the quartet's own records as herm_pair_scale forms it, so as its
// own block would screen them). First the kept pairs are listed; the Boys values of
// every pair that some quartet keeps come from one batch (at scale 1), its
// Hermite Coulomb integrals are made once for all the quartets that keep it.
void add_window_pairs(const DigestRun& r, const AtomPairLists& ab, const AtomPairLists& cd, const FamilySide& br,
                      const FamilySide& kt, const PassedQuartet* q, int n, const int32_t* window, int64_t nw,
                      double* const* sub, int64_t ld) {
  if (nw == 0) return;
  // Per quartet: its threshold, its shell pairs' own lists and their
  // members in the family-pair lists (0 for a side that is one shell pair).
  double* t = mem_alloc_n<double>(n);
  const PrimitiveRecord** own = mem_alloc_n<const PrimitiveRecord*>(2 * static_cast<int64_t>(n));
  int32_t* mem = mem_alloc_n<int32_t>(2 * static_cast<int64_t>(n));
  for (int e = 0; e < n; ++e) {
    const int kcd = q[e].k * cd.nY + q[e].l, kab = q[e].i * ab.nY + q[e].j;
    t[e] = primitive_threshold(r.thr, q[e].dens);
    own[2 * e] = cd.lists[kcd];
    own[2 * e + 1] = ab.lists[kab];
    mem[2 * e] = br.merged ? cd.member[kcd] : 0;
    mem[2 * e + 1] = kt.merged ? ab.member[kab] : 0;
  }
  const WindowBatch b = window_batch(br, kt, own, mem, t, n, window, nw, 0);
  if (b.np > 0) {
    if (b.Lo <= kWindowFixedMax && b.Li <= kWindowFixedMax)
      kWindowFixed[static_cast<size_t>(b.Lo * (kWindowFixedMax + 1) + b.Li)](b, r, q, sub, ld);
    else
      window_general(b, r, q, sub, ld);
  }
  mem_free(t);
}

// The passed quartets q[0 .. n) of one family quartet: one Coulomb block of
// the two sides at the largest of the quartets' primitive thresholds, each
// quartet's values taken out of it; the record pairs that this block
// screened out but a quartet's own lists keep at its own threshold are
// added (add_window_pairs); then the quartets are digested in order.
void digest_family_quartet(const DigestRun& r, const AtomPairLists& ab, const AtomPairLists& cd, int fab, int fcd,
                           const PassedQuartet* q, int n) {
  const FamilySide kt = family_side(ab, fab, q, n, false), br = family_side(cd, fcd, q, n, true);
  if ((!kt.merged && !br.merged) || !kt.ok || !br.ok) {
    for (int e = 0; e < n; ++e) digest_single(r, ab, cd, q[e]);
    return;
  }
  double lo = 0.0, hi = 0.0;
  for (int e = 0; e < n; ++e) {
    const double t = primitive_threshold(r.thr, q[e].dens);
    lo = e == 0 ? t : std::min(lo, t);
    hi = std::max(hi, t);
  }
  const int nA = br.merged ? br.comps : r.sizes[q[0].c] * r.sizes[q[0].d];
  const int nB = kt.merged ? kt.comps : r.sizes[q[0].a] * r.sizes[q[0].b];
  // The block lists the window pairs (those of window_pairs) as it screens.
  int32_t* window = mem_alloc_n<int32_t>(2 * static_cast<int64_t>(br.count) * kt.count + 2);
  double* ones = mem_alloc_n<double>(std::max(br.count, kt.count));
  std::fill(ones, ones + std::max(br.count, kt.count), 1.0);
  CoulombWindow win = {br.merged ? br.sigma : ones, kt.merged ? kt.sigma : ones, window_lo_margin(lo), window, 0};
  int2e_coulomb_block_window(r.block, br.list, kt.list, br.count, kt.count, nA, nB, hi, &win);
  // Each quartet's values are its own rows and columns of the block (its
  // members' components on both sides): the window pairs are added and the
  // quartets digested there, rows nA apart.
  double** sub = mem_alloc_n<double*>(n);
  for (int e = 0; e < n; ++e) {
    const PassedQuartet& p = q[e];
    const int j0 = br.merged ? cd.offset[p.k * cd.nY + p.l] : 0, k0 = kt.merged ? ab.offset[p.i * ab.nY + p.j] : 0;
    sub[e] = r.block + static_cast<int64_t>(k0) * nA + j0;
  }
  add_window_pairs(r, ab, cd, br, kt, q, n, window, win.count, sub, nA);
  for (int e = 0; e < n; ++e) digest_quartet(r, q[e], sub[e], nA);
  mem_free(window);
}

// The shell quartets of the atom quartet (A B|C Dt), family quartet by
// family quartet: the shell pairs (a, b) with b <= a and records, (c, d)
// likewise, that pass thr < E(ab) E(cd) dens and, within the atom pair
// with itself, have (c, d) not after (a, b).
void digest_atom_quartet(const DigestRun& r, const AtomPairListCache& cache, int A, int B, int C, int Dt,
                         const AtomPairLists& ab, const AtomPairLists& cd, bool same, PassedQuartet* q) {
  const ShellFamilies &FA = cache.families(A), &FB = cache.families(B), &FC = cache.families(C),
                      &FD = cache.families(Dt);
  const int32_t* fs = r.fs;
  for (int fa = 0; fa < FA.n; ++fa)
    for (int fb = 0; fb < FB.n; ++fb)
      for (int fc = 0; fc < FC.n; ++fc)
        for (int fd = 0; fd < FD.n; ++fd) {
          int n = 0;
          for (int u = FA.first[fa]; u < FA.first[fa + 1]; ++u)
            for (int v = FB.first[fb]; v < FB.first[fb + 1]; ++v) {
              const int i = FA.members[u], j = FB.members[v], a = fs[A] + i, b = fs[B] + j;
              if (b > a || ab.counts[i * ab.nY + j] == 0) continue;
              const int64_t ab_pair = int2e_pair_index(a, b);
              for (int x = FC.first[fc]; x < FC.first[fc + 1]; ++x)
                for (int y = FD.first[fd]; y < FD.first[fd + 1]; ++y) {
                  const int k = FC.members[x], l = FD.members[y], c = fs[C] + k, d = fs[Dt] + l;
                  if (d > c || cd.counts[k * cd.nY + l] == 0) continue;
                  const int64_t cd_pair = int2e_pair_index(c, d);
                  const double* Nrm = r.Nrm;
                  const double dens = Nrm[ab_pair] + Nrm[cd_pair] + Nrm[int2e_pair_index(b, d)] +
                                      Nrm[int2e_pair_index(b, c)] + Nrm[int2e_pair_index(a, d)] +
                                      Nrm[int2e_pair_index(a, c)];
                  if (!(r.thr < r.E[ab_pair] * r.E[cd_pair] * dens)) continue;
                  if (same && cd_pair > ab_pair) continue;
                  q[n++] = {a, b, c, d, i, j, k, l, dens};
                }
            }
          if (n > 0) digest_family_quartet(r, ab, cd, fa * ab.nfY + fb, fc * cd.nfY + fd, q, n);
        }
}

// Largest family of any atom, in members and in functions.
void largest_family(const AtomPairListCache& cache, const int32_t* sizes, const int32_t* fs, int Nat, int* members,
                    int* functions) {
  *members = *functions = 1;
  for (int A = 0; A < Nat; ++A) {
    const ShellFamilies& F = cache.families(A);
    for (int f = 0; f < F.n; ++f) {
      const int m = F.first[f + 1] - F.first[f];
      *members = std::max(*members, m);
      if (m > 0) *functions = std::max(*functions, m * sizes[fs[A] + F.members[F.first[f]]]);
    }
  }
}

// Units of atom pairs the processes claim in the direct build where they
// share memory: enough for a few per process, few enough that their result
// slots stay small.
constexpr int kDirectUnits = 64;

}  // namespace

void int2e_direct_digest(AtomBasis* const* atoms, const double* xyz, double* F, const double* D, const double* E,
                         const double* Nrm, double thr, const int32_t* sizes, const int64_t* offs, const int32_t* fs,
                         const int32_t* owner, int64_t* quartets, int64_t* integrals, int Nat, int ns, int nd,
                         const DirectUnits* units) {
  const int64_t npair = int2e_pair_index(ns, 0);
  const double emax = int2e_max_abs(E, npair), nmax = int2e_max_abs(Nrm, npair);
  // Zero densities (or estimates): nothing passes, nothing is computed.
  if (!(emax > 0) || !(nmax > 0)) return;
  double* rtuv = mem_alloc_n<double>(kRtuvBlockSize);
  const double tlist = thr / (8 * emax * nmax);
  // Atom-pair maxima bound every quartet test of a pair of atom pairs with
  // the same expression, evaluated in the same order (rounding is
  // monotone), so a pair of atom pairs whose bound fails holds no quartet.
  double* eat = int2e_atom_pair_maxima(E, fs, Nat);
  double* nat = int2e_atom_pair_maxima(Nrm, fs, Nat);
  const AtomPairListCache cache(atoms, xyz, Nat, 0, tlist);
  // A family quartet's block holds up to Q^4 values (Q at least the
  // largest shell size) and up to fam^4 passed quartets.
  int fam = 1, Q = 1;
  largest_family(cache, sizes, fs, Nat, &fam, &Q);
  const int64_t Q2 = static_cast<int64_t>(Q) * Q, f2 = static_cast<int64_t>(fam) * fam;
  double* block = mem_alloc_n<double>(Q2 * Q2);
  PassedQuartet* passed = mem_alloc_n<PassedQuartet>(f2 * f2);
  const DigestRun r = {atoms, E, Nrm, thr, sizes, offs, fs, F, D, ns, nd, block, rtuv, quartets, integrals};
  auto atom_pair = [&](int A, int B, const DigestRun& r) {
    const AtomPairLists ab = cache.get(A, B);
    if (!ab.lists) return;
    const double eAB = eat[int2e_pair_index(A, B)];
    for (int C = 0; C <= A; ++C)
      for (int Dt = 0; Dt <= (C < A ? C : B); ++Dt) {
        // Every atom pair is a partner, whatever its owner.
        const double bound = eAB * eat[int2e_pair_index(C, Dt)] *
                             (nat[int2e_pair_index(A, B)] + nat[int2e_pair_index(C, Dt)] +
                              nat[int2e_pair_index(B, Dt)] + nat[int2e_pair_index(B, C)] +
                              nat[int2e_pair_index(A, Dt)] + nat[int2e_pair_index(A, C)]);
        if (!(thr < bound)) continue;
        const bool same = C == A && Dt == B;
        const AtomPairLists cd = same ? ab : cache.get(C, Dt);
        if (!cd.lists) continue;
        digest_atom_quartet(r, cache, A, B, C, Dt, ab, cd, same, passed);
        if (!same) cache.put(C, Dt, cd);
      }
    cache.put(A, B, ab);
  };
  if (units != nullptr) {
    DigestRun ru = r;
    for (int64_t k = msg_shared_claim(units->counter); k < units->units; k = msg_shared_claim(units->counter)) {
      ru.F = units->F + k * units->slot;
      int2e_clear(ru.F, units->slot);
      for (int q = units->first[k]; q < units->first[k + 1]; ++q) {
        int A, B;
        int2e_pair_atoms(units->order[q], &A, &B);
        atom_pair(A, B, ru);
      }
    }
  } else {
    for (int A = 0; A < Nat; ++A)
      for (int B = 0; B <= A; ++B)
        if (owner[int2e_pair_index(A, B)] == msg_rank) atom_pair(A, B, r);
  }
  mem_free(rtuv);
}

void corr_fock_direct(const char* molecule, const char* basis_name, const char* D1, const char* D2, const char* outJ,
                      const char* outK1, const char* outK2, const char* est_name, int64_t* quartets,
                      int64_t* integrals, int closed, double thr) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int Nat = basis->N, ns = basis->S, N = basis->nfunc, nd = closed ? 1 : 2;
  const int64_t npair = int2e_pair_index(ns, 0), N2 = static_cast<int64_t>(N) * N;
  int32_t* owner = mem_alloc_n<int32_t>(int2e_pair_index(Nat, 0));
  double* E = mem_alloc_n<double>(npair);
  double* Nrm = mem_alloc_n<double>(npair);
  int32_t* sizes = mem_alloc_n<int32_t>(ns + 1);
  int64_t* offs = mem_alloc_n<int64_t>(static_cast<int64_t>(ns) * ns + 1);
  int2e_block_pair_offsets(offs, sizes, basis->shell_first, ns);
  double* slots = mem_alloc_n<double>((2 * nd + 1) * N2);
  double* Dslots = slots;
  double* Fslots = slots + nd * N2;
  double* staging = mem_alloc_n<double>(static_cast<int64_t>(N) * (N + 1) / 2);
  const int64_t packed = static_cast<int64_t>(N) * (N + 1) / 2;
  int2e_clear(Nrm, npair);
  for (int t = 0; t < nd; ++t) {
    if (msg_master) store_read(t == 0 ? D1 : D2, 0, staging, 8 * packed);
    int2e_broadcast(staging, packed, MSG_DOUBLE);
    int2e_block_gather_scatter(staging, Dslots, basis->shell_first, offs, t, ns, nd, 0, 1);
    int2e_block_norms(staging, Nrm, basis->shell_first, ns, 0);
  }
  int2e_clear(Fslots, (nd + 1) * N2);
  if (msg_master) store_read(est_name, 0, E, 8 * npair);
  int2e_broadcast(E, npair, MSG_DOUBLE);
  // Atom pairs dealt by the price of the quartets the build will compute.
  // Where the processes share memory, the atom pairs are dealt instead into
  // a fixed number of units of about equal price, which the processes claim
  // one at a time, so that a process on a slower processor takes fewer; each
  // unit is digested into result slots of its own, and the units' slots are
  // added in the order of the units: a run gives the same bits every time.
  const double nmax = int2e_max_abs(Nrm, npair);
  const int64_t nap = int2e_pair_index(Nat, 0), slot = (nd + 1) * N2;
  DirectUnits units{};
  units.units = static_cast<int>(std::min<int64_t>(kDirectUnits, nap));
  // With zero estimates the digest computes nothing and fills no slot. The
  // slots fit when each process's share of them fits in half its arena.
  const bool claim = nmax > 0 && int2e_max_abs(E, npair) > 0 && msg_shared_claims() &&
                     int2e_fits_everywhere(8 * ((units.units * slot + msg_nproc - 1) / msg_nproc), 2);
  if (!(nmax > 0)) {
    std::fill(owner, owner + nap, -1);
  } else if (claim) {
    int32_t* first = mem_alloc_n<int32_t>(units.units + 1);
    int2e_plan_direct_units(basis, E, Nrm, thr, units.units, owner, first);
    units.order = owner;
    units.first = first;
    units.slot = slot;
    units.F = msg_shared_doubles(units.units * slot);
    units.counter = msg_shared_claim_round();  // every earlier user of the shared array is done
  } else {
    int2e_plan_direct(basis, E, Nrm, thr, owner);
  }
  for (int p = 0; p <= msg_nproc; ++p) quartets[p] = integrals[p] = 0;
  int2e_direct_digest(basis->atoms, basis->xyz, Fslots, Dslots, E, Nrm, thr, sizes, offs, basis->atom_first_shell,
                      owner, quartets, integrals, Nat, ns, nd, claim ? &units : nullptr);
  if (claim) {
    // Each process adds up an even run of the slot elements over the units,
    // in their order, into its result slots (zero elsewhere), which the sums
    // onto the master below then join.
    msg_shared_add_slots(units.F, slot, units.units, slot, Fslots);
  }
  quartets[msg_nproc] = quartets[msg_rank];
  integrals[msg_nproc] = integrals[msg_rank];
  int2e_sum_to_master(quartets, msg_nproc + 1, MSG_INT64);
  int2e_sum_to_master(integrals, msg_nproc + 1, MSG_INT64);
  const char* out[3] = {outJ, outK1, outK2};
  for (int t = 0; t <= nd; ++t) {
    int2e_block_gather_scatter(staging, Fslots, basis->shell_first, offs, t, ns, nd + 1, 0, 0);
    int2e_sum_to_master(staging, packed, MSG_DOUBLE);
    if (msg_master) {
      if (t == 0) {
        const double f = closed ? 4.0 : 2.0;
        for (int64_t e = 0; e < packed; ++e) staging[e] *= f;
      }
      store_write(out[t], 0, staging, 8 * packed);
    }
  }
  mem_free(mol);
}
