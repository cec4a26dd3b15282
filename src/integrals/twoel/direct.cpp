#include "integrals/twoel/direct.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "integrals/engine/coul_block.hpp"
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

// Room of the batch of waiting blocks: values (doubles) and blocks.
constexpr int64_t kBatchValues = int64_t{1} << 20;
constexpr int kBatchBlocks = 2048;
// Distinct ket lists of one batch at most.
constexpr int kBatchKets = 64;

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
  struct BlockBatch* batch;  // the Coulomb blocks waiting to be computed and digested
  const double* ones;  // 1.0 for every record of a list (at most the product of two atoms' exponents)
  int64_t* quartets;
  int64_t* integrals;
};

// A shell quartet that passed the screen: shells a, b, c, d (positions i,
// j, k, l on their atoms) and the sum of its six density norms.
struct PassedQuartet {
  int a, b, c, d, i, j, k, l;
  double dens;
};

// The Coulomb blocks of an atom pair's quartets are computed in batches of
// blocks with one ket list in common (int2e_coulomb_blocks: the Boys
// function, the screen and the products over many blocks at once, with
// each block's own bits) and then digested in the order they were met, so
// the results are those of computing and digesting them one at a time.
// A waiting block: its lists and screen, where its values go, and its
// quartets (each at its offset in the block, rows n_bra apart).
struct WaitingBlock {
  const PrimitiveRecord* ket;
  const PrimitiveRecord* bra;
  int32_t count_ket, n_ket, count_bra, n_bra;
  double threshold;
  CoulombWidening win;  // sigma_A null: the plain screen
  int64_t at;
  int q0, q1;
  int ket_id;  // position of its ket list among the batch's kets
};

struct WaitingQuartet {
  PassedQuartet p;
  int64_t off;
};

struct BlockBatch {
  WaitingBlock* blocks;
  WaitingQuartet* quartets;
  double* values;
  CoulombBatchBlock* calls;
  int* order;
  int64_t* offsets;  // a family quartet's quartet offsets, before they wait
  const PrimitiveRecord** kets;  // the distinct ket lists of the waiting blocks
  int* ket_first;                // [kBatchKets + 1] counting the blocks per ket
  int nkets;
  int nblocks, nquartets, cap_blocks, cap_quartets;
  int64_t used, cap_values;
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

// The waiting blocks computed, ket list by ket list, and digested in their
// order; the batch is empty after.
void flush_blocks(const DigestRun& r) {
  BlockBatch& b = *r.batch;
  if (b.nblocks == 0) return;
  // The blocks ket by ket (kets in the order first met, blocks in theirs).
  const WaitingBlock* w = b.blocks;
  std::fill(b.ket_first, b.ket_first + b.nkets + 1, 0);
  for (int e = 0; e < b.nblocks; ++e) ++b.ket_first[w[e].ket_id + 1];
  for (int k = 0; k < b.nkets; ++k) b.ket_first[k + 1] += b.ket_first[k];
  for (int e = 0; e < b.nblocks; ++e) b.order[b.ket_first[w[e].ket_id]++] = e;
  for (int s = 0; s < b.nblocks;) {
    const WaitingBlock& k0 = w[b.order[s]];
    int m = 0;
    for (; s + m < b.nblocks; ++m) {
      const WaitingBlock& k = w[b.order[s + m]];
      if (k.ket_id != k0.ket_id) break;
      b.calls[m] = {b.values + k.at, k.bra, k.count_bra, k.n_bra, k.threshold, k.win};
    }
    int2e_coulomb_blocks(k0.ket, k0.count_ket, k0.n_ket, b.calls, m);
    s += m;
  }
  for (int e = 0; e < b.nblocks; ++e)
    for (int q = w[e].q0; q < w[e].q1; ++q)
      digest_quartet(r, b.quartets[q].p, b.values + w[e].at + b.quartets[q].off, w[e].n_bra);
  b.nblocks = b.nquartets = b.nkets = 0;
  b.used = 0;
}

// Puts a block (bra list of the (c, d) side, ket list of the (a, b) side)
// and its n quartets in the batch, emptying the batch first where it is
// full.
void wait_block(const DigestRun& r, const PrimitiveRecord* bra, int32_t count_bra, int32_t n_bra,
                const PrimitiveRecord* ket, int32_t count_ket, int32_t n_ket, double threshold,
                const CoulombWidening& win, const PassedQuartet* q, const int64_t* off, int n) {
  BlockBatch& b = *r.batch;
  const int64_t size = static_cast<int64_t>(n_bra) * n_ket;
  if (b.nblocks == b.cap_blocks || b.nquartets + n > b.cap_quartets || b.used + size > b.cap_values)
    flush_blocks(r);
  // One list of the atom pair is one ket (its records and components
  // fixed); most blocks have the ket of the block before.
  int id = b.nblocks > 0 && b.kets[b.blocks[b.nblocks - 1].ket_id] == ket ? b.blocks[b.nblocks - 1].ket_id : 0;
  if (id == 0)
    while (id < b.nkets && b.kets[id] != ket) ++id;
  if (id == kBatchKets) {
    flush_blocks(r);
    id = 0;
  }
  if (id == b.nkets) b.kets[b.nkets++] = ket;
  b.blocks[b.nblocks++] = {ket,  bra,    count_ket,   n_ket,           count_bra, n_bra, threshold,
                           win,  b.used, b.nquartets, b.nquartets + n, id};
  for (int e = 0; e < n; ++e) b.quartets[b.nquartets++] = {q[e], off[e]};
  b.used += size;
}

// The quartet computed from its own two shell-pair lists and digested.
void digest_single(const DigestRun& r, const AtomPairLists& ab, const AtomPairLists& cd, const PassedQuartet& p) {
  const int kab = p.i * ab.nY + p.j, kcd = p.k * cd.nY + p.l;
  const int64_t off = 0;
  wait_block(r, cd.lists[kcd], cd.counts[kcd], r.sizes[p.c] * r.sizes[p.d], ab.lists[kab], ab.counts[kab],
             r.sizes[p.a] * r.sizes[p.b], primitive_threshold(r.thr, p.dens), CoulombWidening{nullptr, nullptr}, &p,
             &off, 1);
}

// The passed quartets q[0 .. n) of one family quartet: one Coulomb block of
// the two sides, each quartet's values taken out of it, then the quartets
// digested in order. The block keeps every record pair that the own lists
// of some quartet keep at its own primitive threshold: its screen is
// widened by the sides' largest prefactor ratios (sigma, so that
// s sigma_bra sigma_ket bounds the scale of every member pair) and runs at
// the least of the quartets' thresholds. A quartet thus also receives the
// record pairs below its own threshold that another member keeps, all of
// them smaller than what its own screen may drop.
void digest_family_quartet(const DigestRun& r, const AtomPairLists& ab, const AtomPairLists& cd, int fab, int fcd,
                           const PassedQuartet* q, int n) {
  const FamilySide kt = family_side(ab, fab, q, n, false), br = family_side(cd, fcd, q, n, true);
  if ((!kt.merged && !br.merged) || !kt.ok || !br.ok) {
    for (int e = 0; e < n; ++e) digest_single(r, ab, cd, q[e]);
    return;
  }
  double lo = 0.0;
  for (int e = 0; e < n; ++e) {
    const double t = primitive_threshold(r.thr, q[e].dens);
    lo = e == 0 ? t : std::min(lo, t);
  }
  const int nA = br.merged ? br.comps : r.sizes[q[0].c] * r.sizes[q[0].d];
  const int nB = kt.merged ? kt.comps : r.sizes[q[0].a] * r.sizes[q[0].b];
  const double* ones = r.ones;
  // The block keeps every pair that one of its quartets keeps: the sigma
  // products against the lowest of their thresholds (the margin covers the
  // roundings of the products).
  const CoulombWidening win = {br.merged ? br.sigma : ones, kt.merged ? kt.sigma : ones};
  // Each quartet's values are its own rows and columns of the block (its
  // members' components on both sides), digested there, rows nA apart.
  int64_t* off = r.batch->offsets;
  for (int e = 0; e < n; ++e) {
    const PassedQuartet& p = q[e];
    const int j0 = br.merged ? cd.offset[p.k * cd.nY + p.l] : 0, k0 = kt.merged ? ab.offset[p.i * ab.nY + p.j] : 0;
    off[e] = static_cast<int64_t>(k0) * nA + j0;
  }
  wait_block(r, br.list, br.count, nA, kt.list, kt.count, nB, window_lo_margin(lo), win, q, off, n);
}

// The values the quartet test of an atom quartet (A B|C Dt) reads, per
// shell pair in the order of the shells on their atoms: for (c, d) its
// estimate and density norm at k nD + l, and the norms of the exchange-type
// pairs (a, c) at i nC + k, (a, d) at i nD + l, (b, c) at j nC + k and
// (b, d) at j nD + l. Gathered once per atom quartet, so that the test of
// each shell quartet reads them from a few small rows.
struct QuartetRows {
  double *Ecd, *Ncd, *Nac, *Nad, *Nbc, *Nbd;
};

// Arena rows for atoms of up to smax shells.
QuartetRows quartet_rows(int smax) {
  const int64_t s2 = static_cast<int64_t>(smax) * smax;
  double* p = mem_alloc_n<double>(6 * s2);
  return {p, p + s2, p + 2 * s2, p + 3 * s2, p + 4 * s2, p + 5 * s2};
}

// Norms Nrm(x0 + i, y0 + k) at i ny + k.
void gather_norms(const double* Nrm, int x0, int nx, int y0, int ny, double* out) {
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < ny; ++k) out[i * ny + k] = Nrm[int2e_pair_index(x0 + i, y0 + k)];
}

// The shell quartets of the atom quartet (A B|C Dt), family quartet by
// family quartet: the shell pairs (a, b) with b <= a and records, (c, d)
// likewise, that pass thr < E(ab) E(cd) dens and, within the atom pair
// with itself, have (c, d) not after (a, b).
void digest_atom_quartet(const DigestRun& r, const AtomPairListCache& cache, int A, int B, int C, int Dt,
                         const AtomPairLists& ab, const AtomPairLists& cd, bool same, PassedQuartet* q,
                         const QuartetRows& w) {
  const ShellFamilies &FA = cache.families(A), &FB = cache.families(B), &FC = cache.families(C),
                      &FD = cache.families(Dt);
  const int32_t* fs = r.fs;
  const double* Nrm = r.Nrm;
  const int a0 = fs[A], b0 = fs[B], c0 = fs[C], d0 = fs[Dt];
  const int nA = fs[A + 1] - a0, nB = fs[B + 1] - b0, nC = fs[C + 1] - c0, nD = fs[Dt + 1] - d0;
  for (int k = 0; k < nC; ++k)
    for (int l = 0; l < nD; ++l) {
      const int64_t cd_pair = int2e_pair_index(c0 + k, d0 + l);
      w.Ecd[k * nD + l] = r.E[cd_pair];
      w.Ncd[k * nD + l] = Nrm[cd_pair];
    }
  gather_norms(Nrm, a0, nA, c0, nC, w.Nac);
  gather_norms(Nrm, a0, nA, d0, nD, w.Nad);
  gather_norms(Nrm, b0, nB, c0, nC, w.Nbc);
  gather_norms(Nrm, b0, nB, d0, nD, w.Nbd);
  // Largest E(cd) and norm of (c, d), and per shell of A and of B its
  // largest norms with the shells of C and of D: a shell pair (a, b) whose
  // test fails with these in place of its partners' values (the same
  // expression in the same order, rounding being monotone) has no partner
  // in the atom quartet.
  double ecd = 0.0, ncd = 0.0;
  for (int e = 0; e < nC * nD; ++e) {
    ecd = std::max(ecd, w.Ecd[e]);
    ncd = std::max(ncd, w.Ncd[e]);
  }
  auto row_max = [](const double* x, int n) {
    double m = 0.0;
    for (int e = 0; e < n; ++e) m = std::max(m, x[e]);
    return m;
  };
  auto ab_fails = [&](int i, int j, double Eab, double Nab) {
    const double dens = Nab + ncd + row_max(w.Nbd + j * nD, nD) + row_max(w.Nbc + j * nC, nC) +
                        row_max(w.Nad + i * nD, nD) + row_max(w.Nac + i * nC, nC);
    return !(r.thr < Eab * ecd * dens);
  };
  if (FA.n == nA && FB.n == nB && FC.n == nC && FD.n == nD) {
    // Every family one contraction (segmented sets): the family quartets
    // are the shell quartets in the same order, each a block of its own.
    for (int i = 0; i < nA; ++i)
      for (int j = 0; j < nB; ++j) {
        const int a = a0 + i, b = b0 + j;
        if (b > a || ab.counts[i * ab.nY + j] == 0) continue;
        const int64_t ab_pair = int2e_pair_index(a, b);
        const double Eab = r.E[ab_pair], Nab = Nrm[ab_pair];
        if (ab_fails(i, j, Eab, Nab)) continue;
        const double *Nac = w.Nac + i * nC, *Nad = w.Nad + i * nD, *Nbc = w.Nbc + j * nC, *Nbd = w.Nbd + j * nD;
        for (int k = 0; k < nC; ++k)
          for (int l = 0; l < nD; ++l) {
            const int c = c0 + k, d = d0 + l;
            if (d > c || cd.counts[k * cd.nY + l] == 0) continue;
            const double dens = Nab + w.Ncd[k * nD + l] + Nbd[l] + Nbc[k] + Nad[l] + Nac[k];
            if (!(r.thr < Eab * w.Ecd[k * nD + l] * dens)) continue;
            if (same && int2e_pair_index(c, d) > ab_pair) continue;
            digest_single(r, ab, cd, {a, b, c, d, i, j, k, l, dens});
          }
      }
    return;
  }
  for (int fa = 0; fa < FA.n; ++fa)
    for (int fb = 0; fb < FB.n; ++fb) {
      // Family pairs none of whose shell pairs can pass are left out.
      bool any = false;
      for (int u = FA.first[fa]; u < FA.first[fa + 1] && !any; ++u)
        for (int v = FB.first[fb]; v < FB.first[fb + 1] && !any; ++v) {
          const int i = FA.members[u], j = FB.members[v], a = a0 + i, b = b0 + j;
          if (b > a || ab.counts[i * ab.nY + j] == 0) continue;
          const int64_t ab_pair = int2e_pair_index(a, b);
          any = !ab_fails(i, j, r.E[ab_pair], Nrm[ab_pair]);
        }
      if (!any) continue;
      for (int fc = 0; fc < FC.n; ++fc)
        for (int fd = 0; fd < FD.n; ++fd) {
          int n = 0;
          for (int u = FA.first[fa]; u < FA.first[fa + 1]; ++u)
            for (int v = FB.first[fb]; v < FB.first[fb + 1]; ++v) {
              const int i = FA.members[u], j = FB.members[v], a = a0 + i, b = b0 + j;
              if (b > a || ab.counts[i * ab.nY + j] == 0) continue;
              const int64_t ab_pair = int2e_pair_index(a, b);
              const double Eab = r.E[ab_pair], Nab = Nrm[ab_pair];
              const double *Nac = w.Nac + i * nC, *Nad = w.Nad + i * nD, *Nbc = w.Nbc + j * nC,
                           *Nbd = w.Nbd + j * nD;
              for (int x = FC.first[fc]; x < FC.first[fc + 1]; ++x)
                for (int y = FD.first[fd]; y < FD.first[fd + 1]; ++y) {
                  const int k = FC.members[x], l = FD.members[y], c = c0 + k, d = d0 + l;
                  if (d > c || cd.counts[k * cd.nY + l] == 0) continue;
                  // The sum in the order Nrm(ab), (cd), (bd), (bc), (ad), (ac).
                  const double dens = Nab + w.Ncd[k * nD + l] + Nbd[l] + Nbc[k] + Nad[l] + Nac[k];
                  if (!(r.thr < Eab * w.Ecd[k * nD + l] * dens)) continue;
                  if (same && int2e_pair_index(c, d) > ab_pair) continue;
                  q[n++] = {a, b, c, d, i, j, k, l, dens};
                }
            }
          if (n > 0) digest_family_quartet(r, ab, cd, fa * ab.nfY + fb, fc * cd.nfY + fd, q, n);
        }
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
  PassedQuartet* passed = mem_alloc_n<PassedQuartet>(f2 * f2);
  // The batch holds at least one family quartet; beyond that up to 8 MB
  // of values, a sixteenth of the arena's room left (benzene cc-pVDZ: 74
  // blocks per ket list and batch on average).
  BlockBatch batch{};
  batch.cap_values = std::max(Q2 * Q2, std::min<int64_t>(kBatchValues, mem_left() / 128));
  batch.cap_quartets = static_cast<int>(std::max<int64_t>(f2 * f2, kBatchBlocks));
  batch.cap_blocks = kBatchBlocks;
  batch.values = mem_alloc_n<double>(batch.cap_values);
  batch.blocks = mem_alloc_n<WaitingBlock>(batch.cap_blocks);
  batch.quartets = mem_alloc_n<WaitingQuartet>(batch.cap_quartets);
  batch.calls = mem_alloc_n<CoulombBatchBlock>(batch.cap_blocks);
  batch.order = mem_alloc_n<int>(batch.cap_blocks);
  batch.offsets = mem_alloc_n<int64_t>(f2 * f2);
  batch.kets = mem_alloc_n<const PrimitiveRecord*>(kBatchKets);
  batch.ket_first = mem_alloc_n<int>(kBatchKets + 1);
  int smax = 1;
  for (int A = 0; A < Nat; ++A) smax = std::max(smax, fs[A + 1] - fs[A]);
  const QuartetRows rows = quartet_rows(smax);
  // A list holds at most one record per primitive pair of its two atoms.
  int64_t emx = 1;
  for (int A = 0; A < Nat; ++A) emx = std::max<int64_t>(emx, atoms[A]->E);
  double* ones = mem_alloc_n<double>(emx * emx);
  std::fill(ones, ones + emx * emx, 1.0);
  const DigestRun r = {atoms, E, Nrm, thr, sizes, offs, fs, F, D, ns, nd, &batch, ones, quartets, integrals};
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
        digest_atom_quartet(r, cache, A, B, C, Dt, ab, cd, same, passed, rows);
        if (!same) {
          // Lists built at use go back before the blocks that read them wait.
          if (!cache.kept(C, Dt)) flush_blocks(r);
          cache.put(C, Dt, cd);
        }
      }
    flush_blocks(r);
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
  mem_free(eat);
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
