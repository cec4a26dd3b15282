// Integral transformations of the spin-orbital, unrestricted and
// closed-shell families: Fock blocks from packed transforms, integral blocks
// from the first two indices of the stored-integral transformation and the
// last two transformed here, one (q, p) pair of the first two at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "correlation/arrays/arrays.hpp"
#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

using fam_detail::one_process;
using fam_detail::zero;

namespace {

// The two values also serve as indexes: fam_tran_u reaches its Fock names as names[s], names[2 +
// s] and names[4 + s], so alpha must stay 0 and beta 1.
constexpr int kAlpha = 0, kBeta = 1;

// A' = C^T A C (packed m x m) from the packed N x N A and C (N x m, column p
// the coefficients of orbital p); T is N m scratch.
void packed_transform(const double* A, const double* C, double* T, double* Ap, int N, int m) {
  // With no orbitals the result array is left untouched, not zeroed.
  if (m < 1) return;
  // The first product turns the packed N x N input into the full N x m array T. The second
  // multiplies by C transposed and keeps just the packed triangle of the m x m result. In these
  // calls the three flags describe the two factors and the result: 0 is packed, 1 full, -1
  // transposed.
  mat_mult_kernel(A, C, T, N, N, m, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(C, T, Ap, m, N, m, -1, 1, 0, 1.0, 0.0);
}

// Full m^4 array A(s, r, q, p) = <s r|q p> (s fastest) from the second-step
// array half, whose pair (q, p) holds the N x N matrix (i q|k p), i fastest;
// s runs over the orbitals of C1, r over those of C2.
void pair_transform(const char* half, const double* C1, const double* C2, double* A, double* M, double* T, int N,
                    int m) {
  // Sizes are widened to 64 bits before multiplying, since pair offsets grow as m * m * N * N and
  // would overflow an int early.
  const int64_t NN = static_cast<int64_t>(N) * N, mm = static_cast<int64_t>(m) * m;
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < m; ++q) {
      // Pair q + p m numbers both the matrix read and the block written. With m = 3, q = 1, p = 2
      // it is pair 7: the read starts at byte 8 * 7 * NN and the result goes to A + 7 * 9 = A +
      // 63. Only one N x N matrix is in memory at a time.
      store_read(half, 8 * (q + static_cast<int64_t>(p) * m) * NN, M, 8 * NN);
      // The column index k of M is contracted with C2 first, giving r, then the row index i with
      // C1, giving s. Swapping C1 and C2 would go unnoticed when both spins share coefficients but
      // would exchange electrons in the mixed blocks.
      mat_mult_kernel(M, C2, T, N, N, m, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(C1, T, A + (q + static_cast<int64_t>(p) * m) * mm, m, N, m, -1, 1, 1, 1.0, 0.0);
    }
}

// Columns are contiguous runs of N doubles, so a range of orbitals is one read. For N = 20, first
// = 2, count = 18 it starts at byte 320 and takes 2880 bytes. A count of zero, as with an empty
// virtual space, does no read and leaves buf alone.
void read_columns(const char* name, double* buf, int N, int first, int count) {
  if (count > 0) store_read(name, 8 * static_cast<int64_t>(first) * N, buf, 8 * static_cast<int64_t>(count) * N);
}

// Two numberings meet here. A source block orders one spin's n active orbitals as occupied then
// virtual; a spin-orbital space puts all alpha orbitals before all beta ones. With Noa = 3, Nob =
// 2, n = 10, the first beta virtual is number 2 in its source block but number 7 (after Nva = 7)
// in the spin-orbital virtual space.
struct SpinDims {
  int Noa, Nob, Nva, Nvb;
  int count(char L, int s) const { return L == 'o' ? (s == kAlpha ? Noa : Nob) : (s == kAlpha ? Nva : Nvb); }
  // Offset of a spin's orbitals inside a spin-orbital space.
  int dst_offset(char L, int s) const { return s == kAlpha ? 0 : (L == 'o' ? Noa : Nva); }
  // Offset of a space inside the n active orbitals of one spin.
  int src_offset(char L, int s) const { return L == 'o' ? 0 : (s == kAlpha ? Noa : Nob); }
};

// Letters stand in the order s, r, q, p of the integral array, first index fastest. The position
// in this table also selects the output name, through out[b] or names[6 + 4 * cls + suf], so the
// order cannot change without changing the argument lists.
constexpr const char* kClasses[6] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};

// The names of the half-transformed integrals of one spin-blocked
// transformation: the first index over the alpha and the beta orbitals,
// then the pair blocks aa, ba, bb, ab.
struct HalfNames {
  // In a pair name the first letter is the spin of q and the second that of p: ba is built from
  // na, the alpha first index p, with beta coefficients for q.
  const char *na, *nb, *aa, *ba, *bb, *ab;
};

// The first two indices of the stored integrals, for both spins, into the
// arrays named in h (left in the store for spin_blocks; free_halves).
void transform_halves(const HalfNames& h, const char* ints, const char* Ca, const char* Cb, int N, int Nc, int n) {
  // Both first-index arrays must exist before the second step, which reads na for the aa and ba
  // pairs and nb for bb and ab.
  tran_first_index(h.na, ints, Ca, N, Nc, n);
  tran_first_index(h.nb, ints, Cb, N, Nc, n);
  tran_second_half(h.aa, nullptr, h.na, Ca, N, Nc, n);
  tran_second_half(h.ba, nullptr, h.na, Cb, N, Nc, n);
  tran_second_half(h.bb, nullptr, h.nb, Cb, N, Nc, n);
  tran_second_half(h.ab, nullptr, h.nb, Ca, N, Nc, n);
}

// The full spin blocks aaaa, baba, bbbb, abab (n^4 each, into blocks) from
// the halves; c1, c2 (N n each) end as the active columns of Ca, Cb, and M
// (N N) and W (N n) are scratch.
void spin_blocks(const HalfNames& h, const char* Ca, const char* Cb, double* const blocks[4], double* c1, double* c2,
                 double* M, double* W, int N, int Nc, int n) {
  // The first Nc columns are skipped, so orbital 0 of each block is the first active orbital.
  read_columns(Ca, c1, N, Nc, n);
  read_columns(Cb, c2, N, Nc, n);
  pair_transform(h.aa, c1, c1, blocks[0], M, W, N, n);
  // In (i q|k p) the index i shares an electron with q, and k with p. The ba half has q beta and p
  // alpha, so s takes the beta columns c2 and r the alpha columns c1, giving the order b, a, b, a.
  pair_transform(h.ba, c2, c1, blocks[1], M, W, N, n);
  pair_transform(h.bb, c2, c2, blocks[2], M, W, N, n);
  pair_transform(h.ab, c1, c2, blocks[3], M, W, N, n);
}

// Arrays are released in the reverse of the order in which transform_halves makes them.
void free_halves(const HalfNames& h) {
  for (const char* t : {h.ab, h.bb, h.ba, h.aa, h.nb, h.na}) tc_free_array(t);
}

}  // namespace

// Copies an ni x nj x nk x nl block, starting at i0, j0, k0, l0 in the m^4 source, to position p0,
// q0, r0, s0 of dst. It accumulates, so callers zero dst first. Mode > 0 adds the direct term,
// mode < 0 subtracts the term with the first two indices exchanged, and mode 0 does both, which
// gives the antisymmetrized integral.
void sdk_reorder_mo_block(double* dst, const double* src, int i0, int j0, int k0, int l0, int ni, int nj, int nk,
                          int nl, int p0, int q0, int r0, int s0, int D1, int D2, int D3, int D4, int m, int mode) {
  // Empty blocks are normal, for example when there are no beta electrons, and contribute nothing.
  if (ni <= 0 || nj <= 0 || nk <= 0 || nl <= 0) return;
  const int64_t M = m, M2 = M * M, M3 = M2 * M;
  const int64_t d1 = D1, d12 = d1 * D2, d123 = d12 * D3;
  for (int l = 0; l < nl; ++l)
    for (int k = 0; k < nk; ++k)
      for (int j = 0; j < nj; ++j) {
        double* out = dst + p0 + (q0 + j) * d1 + (r0 + k) * d12 + (s0 + l) * d123;
        const int64_t kl = (k0 + k) * M2 + (l0 + l) * M3;
        const double* direct = src + i0 + (j0 + j) * M + kl;    // src(i0 + i, j0 + j, ...)
        // The exchanged term walks the source with stride M instead of 1. With m = 10, i0 = j0 = 3
        // and j = 1, direct starts at 3 + 40 = 43 and swapped at 4 + 30 = 34; at i = 1 both read
        // element 44, so mode 0 gives zero when the two orbitals coincide. The exchanged element
        // can lie outside the requested class, which is why src must be the full m^4 array.
        const double* swapped = src + (j0 + j) + i0 * M + kl;  // src(j0 + j, i0 + i, ...)
        if (mode > 0)
          for (int i = 0; i < ni; ++i) out[i] += direct[i];
        else if (mode < 0)
          for (int i = 0; i < ni; ++i) out[i] -= swapped[i * M];
        else
          for (int i = 0; i < ni; ++i) out[i] += direct[i] - swapped[i * M];
      }
}

// Builds spin-orbital arrays, with No = Noa + Nob and Nv = Nva + Nvb. Each spin is transformed
// separately, and the results are then placed into the joint spaces by offset; the integrals come
// out antisymmetrized in their first two indices.
void fam_tran_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Ca,
                const char* Cb, const char* Fa, const char* Fb, const char* ints, int N, int Nc, int Noa, int Nob) {
  one_process("fam_tran_s");
  const int n = N - Nc;
  const SpinDims sd{Noa, Nob, n - Noa, n - Nob};
  const int No = Noa + Nob, Nv = sd.Nva + sd.Nvb;
  const int64_t NN = static_cast<int64_t>(N) * N, nP = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t n4 = fam_check_count(static_cast<int64_t>(n) * n * n * n, "fam_tran_s: active orbitals^4");

  // Fock blocks.
  double* ca = mem_alloc_n<double>(2 * NN + 2 * N * (N + 1) / 2 + N * static_cast<int64_t>(n) + 2 * nP +
                                   static_cast<int64_t>(No) * No + static_cast<int64_t>(Nv) * No +
                                   static_cast<int64_t>(Nv) * Nv);
  // The pointers from here to fvv divide the single allocation at ca, so their sizes must match
  // its length term by term, and freeing ca releases them all.
  double* cb = ca + NN;
  double* fa = cb + NN;
  double* fb = fa + static_cast<int64_t>(N) * (N + 1) / 2;
  double* T = fb + static_cast<int64_t>(N) * (N + 1) / 2;
  double* fat = T + static_cast<int64_t>(N) * n;
  double* fbt = fat + nP;
  double* foo = fbt + nP;
  double* fvo = foo + static_cast<int64_t>(No) * No;
  double* fvv = fvo + static_cast<int64_t>(Nv) * No;
  read_columns(Ca, ca, N, Nc, n);
  read_columns(Cb, cb, N, Nc, n);
  store_read(Fa, 0, fa, 8 * (NN + N) / 2);
  store_read(Fb, 0, fb, 8 * (NN + N) / 2);
  packed_transform(fa, ca, T, fat, N, n);
  packed_transform(fb, cb, T, fbt, N, n);
  // The loop below fills same-spin elements only. The alpha-beta elements of the Fock blocks keep
  // the zeros set here.
  zero(foo, static_cast<int64_t>(No) * No + static_cast<int64_t>(Nv) * No + static_cast<int64_t>(Nv) * Nv);
  for (int s = 0; s < 2; ++s) {
    const double* f = s == kAlpha ? fat : fbt;
    const int no = sd.count('o', s), nv = sd.count('v', s);
    const int oo = sd.dst_offset('o', s), vo = sd.dst_offset('v', s);
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j) foo[(oo + i) + static_cast<int64_t>(oo + j) * No] = f[tri(i, j)];
    // Within one spin's packed matrix the virtuals follow the occupied orbitals, so virtual a is
    // row no + a, with no the count for that spin, not the joint No.
    for (int a = 0; a < nv; ++a)
      for (int i = 0; i < no; ++i) fvo[(vo + a) + static_cast<int64_t>(oo + i) * Nv] = f[tri(no + a, i)];
    for (int a = 0; a < nv; ++a)
      for (int c = 0; c < nv; ++c) fvv[(vo + a) + static_cast<int64_t>(vo + c) * Nv] = f[tri(no + a, no + c)];
  }
  store_write(Foo, 0, foo, 8 * static_cast<int64_t>(No) * No);
  store_write(Fvo, 0, fvo, 8 * static_cast<int64_t>(Nv) * No);
  store_write(Fvv, 0, fvv, 8 * static_cast<int64_t>(Nv) * Nv);
  mem_free(ca);

  // First two indices against the stored integrals.
  const HalfNames halves{"ci_Rnnna", "ci_Rnnnb", "ci_Rnana", "ci_Rnbna", "ci_Rnbnb", "ci_Rnanb"};
  transform_halves(halves, ints, Ca, Cb, N, Nc, n);

  const char* out[6] = {Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  int64_t maxblk = 1;
  for (const char* cls : kClasses) maxblk = std::max(maxblk, fam_array_count(cls, No, Nv, N, "fam_tran_s"));
  // One output block, the four n^4 spin blocks, then the scratch for spin_blocks. All four blocks
  // stay in memory because every output class is cut from them.
  double* buf = mem_alloc_n<double>(maxblk + 4 * n4 + NN + 3 * static_cast<int64_t>(N) * n);
  double* aaaa = buf + maxblk;
  double* baba = aaaa + n4;
  double* bbbb = baba + n4;
  double* abab = bbbb + n4;
  double* M = abab + n4;
  double* c1 = M + NN;
  double* c2 = c1 + static_cast<int64_t>(N) * n;
  double* W = c2 + static_cast<int64_t>(N) * n;
  double* const blocks[4] = {aaaa, baba, bbbb, abab};
  spin_blocks(halves, Ca, Cb, blocks, c1, c2, M, W, N, Nc, n);

  // src is a spin block, mode is passed on to sdk_reorder_mo_block, and spin gives the spins of
  // the four output indices, not those of the source.
  struct Call {
    const double* src;
    int mode;
    int spin[4];
  };
  // Six of the sixteen spin patterns can be nonzero. For output spins a, b, b, a the direct term
  // vanishes by spin, and the exchanged one reads the source as b, a, b, a, hence baba with mode
  // -1. The patterns are distinct, so no output element is written by two calls.
  const Call calls[6] = {{aaaa, 0, {kAlpha, kAlpha, kAlpha, kAlpha}}, {baba, 1, {kBeta, kAlpha, kBeta, kAlpha}},
                         {baba, -1, {kAlpha, kBeta, kBeta, kAlpha}},  {bbbb, 0, {kBeta, kBeta, kBeta, kBeta}},
                         {abab, 1, {kAlpha, kBeta, kAlpha, kBeta}},   {abab, -1, {kBeta, kAlpha, kAlpha, kBeta}}};
  for (int b = 0; b < 6; ++b) {
    const char* L = kClasses[b];
    const int64_t size = fam_array_count(L, No, Nv, N, out[b]);
    const int D[4] = {L[0] == 'o' ? No : Nv, L[1] == 'o' ? No : Nv, L[2] == 'o' ? No : Nv, L[3] == 'o' ? No : Nv};
    zero(buf, size);
    for (const Call& c : calls) {
      int cnt[4], so[4], dofs[4];
      // Take class vooo with spins b, a, b, a and Noa = 3, Nob = 2, n = 10: the counts are 8, 3,
      // 2, 3, the source offsets 2, 0, 0, 0 and the destination offsets 7, 0, 3, 0.
      for (int x = 0; x < 4; ++x) {
        cnt[x] = sd.count(L[x], c.spin[x]);
        so[x] = sd.src_offset(L[x], c.spin[x]);
        dofs[x] = sd.dst_offset(L[x], c.spin[x]);
      }
      sdk_reorder_mo_block(buf, c.src, so[0], so[1], so[2], so[3], cnt[0], cnt[1], cnt[2], cnt[3], dofs[0], dofs[1],
                           dofs[2], dofs[3], D[0], D[1], D[2], D[3], n, c.mode);
    }
    store_write(out[b], 0, buf, 8 * size);
  }
  mem_free(buf);
  free_halves(halves);
}

// Writes each spin case to its own array instead of a joint space. names holds 30 entries: six
// Fock blocks (oo, vo, vv, each alpha then beta), then four spin patterns for each of the six
// classes.
void fam_tran_u(const char* const* names, const char* Ca, const char* Cb, const char* Fa, const char* Fb,
                const char* ints, int N, int Nc, int Noa, int Nob) {
  one_process("fam_tran_u");
  const int n = N - Nc;
  const SpinDims sd{Noa, Nob, n - Noa, n - Nob};
  const int64_t NN = static_cast<int64_t>(N) * N, nP = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t n4 = fam_check_count(static_cast<int64_t>(n) * n * n * n, "fam_tran_u: active orbitals^4");
  // Suffix order of the arguments within a class, and its spin patterns.
  const int kSpins[4][4] = {{kAlpha, kAlpha, kAlpha, kAlpha},
                            {kBeta, kAlpha, kBeta, kAlpha},
                            {kBeta, kBeta, kBeta, kBeta},
                            {kAlpha, kBeta, kAlpha, kBeta}};
  // Gives the four dimensions and the element count of one spin case. It serves both the
  // allocation and the later writes, so the two sizes agree.
  auto block_dims = [&](int cls, int suf, int64_t* size, int* D) {
    *size = 1;
    for (int x = 0; x < 4; ++x) {
      D[x] = sd.count(kClasses[cls][x], kSpins[suf][x]);
      *size *= D[x];
    }
    fam_check_count(*size, names[6 + 4 * cls + suf]);
  };
  const int64_t fsz[6] = {static_cast<int64_t>(Noa) * Noa, static_cast<int64_t>(Nob) * Nob,
                          static_cast<int64_t>(sd.Nva) * Noa, static_cast<int64_t>(sd.Nvb) * Nob,
                          static_cast<int64_t>(sd.Nva) * sd.Nva, static_cast<int64_t>(sd.Nvb) * sd.Nvb};
  for (int k = 0; k < 6; ++k) store_alloc(names[k], 8 * fsz[k]);
  for (int cls = 0; cls < 6; ++cls)
    for (int suf : {0, 1, 3, 2}) {
      int64_t size;
      int D[4];
      block_dims(cls, suf, &size, D);
      store_alloc(names[6 + 4 * cls + suf], 8 * size);
    }

  double* ca = mem_alloc_n<double>(2 * NN + (NN + N) + static_cast<int64_t>(N) * n + 2 * nP + NN);
  double* cb = ca + NN;
  double* fp = cb + NN;
  double* T = fp + (NN + N) / 2;
  double* fat = T + static_cast<int64_t>(N) * n;
  double* fbt = fat + nP;
  double* blk = fbt + nP;
  read_columns(Ca, ca, N, Nc, n);
  read_columns(Cb, cb, N, Nc, n);
  // The same packed buffer serves alpha and then beta, so the alpha transform must finish before
  // Fb is read over it.
  store_read(Fa, 0, fp, 8 * (NN + N) / 2);
  packed_transform(fp, ca, T, fat, N, n);
  store_read(Fb, 0, fp, 8 * (NN + N) / 2);
  packed_transform(fp, cb, T, fbt, N, n);
  for (int s = 0; s < 2; ++s) {
    const double* f = s == kAlpha ? fat : fbt;
    const int no = sd.count('o', s), nv = sd.count('v', s);
    // blk is rewritten for each block and stored before the next. Its N * N elements suffice
    // because no and nv are each at most n.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) blk[i + static_cast<int64_t>(j) * no] = f[tri(i, j)];
    store_write(names[s], 0, blk, 8 * static_cast<int64_t>(no) * no);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) blk[a + static_cast<int64_t>(i) * nv] = f[tri(no + a, i)];
    store_write(names[2 + s], 0, blk, 8 * static_cast<int64_t>(nv) * no);
    for (int c = 0; c < nv; ++c)
      for (int a = 0; a < nv; ++a) blk[a + static_cast<int64_t>(c) * nv] = f[tri(no + a, no + c)];
    store_write(names[4 + s], 0, blk, 8 * static_cast<int64_t>(nv) * nv);
  }
  mem_free(ca);

  const HalfNames halves{"ci_Rnnnp", "ci_Rnnnq", "ci_Rnpnp", "ci_Rnqnp", "ci_Rnqnq", "ci_Rnpnq"};
  transform_halves(halves, ints, Ca, Cb, N, Nc, n);

  double* buf = mem_alloc_n<double>(5 * n4 + NN + 3 * static_cast<int64_t>(N) * n);
  double* src[4] = {buf + n4, buf + 2 * n4, buf + 3 * n4, buf + 4 * n4};  // AAAA, BABA, BBBB, ABAB
  double* M = buf + 5 * n4;
  double* c1 = M + NN;
  double* c2 = c1 + static_cast<int64_t>(N) * n;
  double* W = c2 + static_cast<int64_t>(N) * n;
  spin_blocks(halves, Ca, Cb, src, c1, c2, M, W, N, Nc, n);
  // Same-spin cases are antisymmetrized. In the mixed cases b, a, b, a and a, b, a, b the
  // exchanged term vanishes by spin, so only the direct term is copied.
  const int kModes[4] = {0, 1, 0, 1};
  for (int cls = 0; cls < 6; ++cls)
    for (int suf = 0; suf < 4; ++suf) {
      int64_t size;
      int D[4], so[4];
      block_dims(cls, suf, &size, D);
      for (int x = 0; x < 4; ++x) so[x] = sd.src_offset(kClasses[cls][x], kSpins[suf][x]);
      // The buffer still holds the previous case, and the reorder adds to it. Each case has its
      // own array, so the destination offsets are zero and D is both the count and the dimension.
      zero(buf, n4);
      sdk_reorder_mo_block(buf, src[suf], so[0], so[1], so[2], so[3], D[0], D[1], D[2], D[3], 0, 0, 0, 0, D[0], D[1],
                           D[2], D[3], n, kModes[suf]);
      store_write(names[6 + 4 * cls + suf], 0, buf, 8 * size);
    }
  mem_free(buf);
  free_halves(halves);
}

// One set of spatial orbitals serves both spins, so a single coefficient matrix C' and one m^4
// array suffice, and the integrals are stored without antisymmetrization. Besides the Fock and
// integral blocks it writes the virtual overlap and six one-electron matrices in the oo and vv
// spaces.
void fam_tran_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Svv, const char* Roooo,
                const char* Rvooo, const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                const char* Voo, const char* Vvv, const char* C, const char* Cloc, const char* S, const char* F,
                const char* ints, const char* H1, const char* H2, const char* Hset, int N, int Nc, int No,
                int local) {
  one_process("fam_tran_r");
  // In the local case the virtual space is all N columns of Cloc, so m can exceed N. With N = 20,
  // Nc = 2, No = 4 the canonical case has Nv = 14 and m = 18, the local one Nv = 20 and m = 24.
  const int Nv = local != 0 ? N : N - Nc - No;
  const int m = No + Nv;
    const int64_t oo = static_cast<int64_t>(No) * No, vv = static_cast<int64_t>(Nv) * Nv;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2, mP = static_cast<int64_t>(m) * (m + 1) / 2;
  const int64_t m4 = fam_check_count(static_cast<int64_t>(m) * m * m * m, "fam_tran_r: orbitals^4");
  const char* out[6] = {Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};

  store_alloc(Foo, 8 * oo);
  store_alloc(Fvo, 8 * static_cast<int64_t>(Nv) * No);
  store_alloc(Fvv, 8 * vv);
  store_alloc(Svv, 8 * vv);
  for (int b = 0; b < 6; ++b) store_alloc(out[b], 8 * fam_array_count(kClasses[b], No, Nv, N, out[b]));
  // There is room for 20 square blocks in each array; the loop over k below fills the first six.
  store_alloc(Voo, 8 * fam_check_count(20 * oo, Voo));
  store_alloc(Vvv, 8 * fam_check_count(20 * vv, Vvv));

  // Packed input and F - H2 scratch, the combined coefficients C' (N x m),
  // the packed m x m result with its N m product scratch, one cut block.
  const int64_t cutn = std::max<int64_t>({oo, vv, static_cast<int64_t>(Nv) * No, 1});
  double* hp = mem_alloc_n<double>(2 * P + static_cast<int64_t>(N) * m + mP + static_cast<int64_t>(N) * m + cutn);
  double* h2 = hp + P;
  double* Cp = h2 + P;
  double* work = Cp + static_cast<int64_t>(N) * m;
  double* cut = work + mP + static_cast<int64_t>(N) * m;
  // C' places the active occupied columns first and the virtuals after them, whichever matrix
  // these come from. From here on virtual a is column No + a, and core orbitals are gone.
  read_columns(C, Cp, N, Nc, No);
  if (local != 0)
    read_columns(Cloc, Cp + static_cast<int64_t>(N) * No, N, 0, N);
  else
    read_columns(C, Cp + static_cast<int64_t>(N) * No, N, Nc + No, Nv);
  // The result goes to the first mP elements of work and the product scratch after it. Each call
  // overwrites the last result, so the blocks needed must be cut out before the next transform.
  auto transform = [&](const double* A) { packed_transform(A, Cp, work + mP, work, N, m); };
  auto occupied = [&](double* dst) {
    for (int j = 0; j < No; ++j)
      for (int i = 0; i < No; ++i) dst[i + static_cast<int64_t>(j) * No] = work[tri(i, j)];
  };
  auto virtual_block = [&](double* dst) {
    for (int c = 0; c < Nv; ++c)
      for (int a = 0; a < Nv; ++a) dst[a + static_cast<int64_t>(c) * Nv] = work[tri(No + a, No + c)];
  };

  store_read(S, 0, hp, 8 * P);
  transform(hp);
  virtual_block(cut);
  store_write(Svv, 0, cut, 8 * vv);

  store_read(F, 0, hp, 8 * P);
  transform(hp);
  occupied(cut);
  store_write(Foo, 0, cut, 8 * oo);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) cut[a + static_cast<int64_t>(i) * Nv] = work[tri(No + a, i)];
  store_write(Fvo, 0, cut, 8 * static_cast<int64_t>(Nv) * No);
  virtual_block(cut);
  store_write(Fvv, 0, cut, 8 * vv);

  // Slot 0 holds H1, slot 1 holds F - H2, and slots 2 to 5 hold the four packed matrices of Hset;
  // k = 4, for instance, reads from byte 8 * 2 * P. The difference can be formed before
  // transforming because the transform is linear.
  for (int k = 0; k < 6; ++k) {
    if (k == 0) {
      store_read(H1, 0, hp, 8 * P);
    } else if (k == 1) {
      store_read(F, 0, hp, 8 * P);
      store_read(H2, 0, h2, 8 * P);
      for (int64_t x = 0; x < P; ++x) hp[x] -= h2[x];
    } else if (Hset != nullptr) {
      store_read(Hset, 8 * (k - 2) * P, hp, 8 * P);
    } else {
      for (int64_t x = 0; x < P; ++x) hp[x] = 0.0;  // no potential matrices: zero blocks
    }
    transform(hp);
    occupied(cut);
    store_write(Voo, 8 * k * oo, cut, 8 * oo);
    std::printf("%s:\n", Voo);
    mat_print(cut, No, No);
    virtual_block(cut);
    store_write(Vvv, 8 * k * vv, cut, 8 * vv);
  }
  std::fflush(stdout);

  // The integral steps take their coefficients by store name, so C' is written out under a
  // temporary one. Its columns already start at the first active orbital, hence the first column 0
  // and count m, not Nc.
  store_write("ci_Cno_tmp", 0, Cp, 8 * static_cast<int64_t>(N) * m);
  tran_first_index("ci_Rnnno", ints, "ci_Cno_tmp", N, 0, m);
  tran_second_half("ci_Rnono", nullptr, "ci_Rnnno", "ci_Cno_tmp", N, 0, m);

  const int64_t NN = static_cast<int64_t>(N) * N;
  double* buf = mem_alloc_n<double>(2 * m4 + NN + static_cast<int64_t>(N) * m);
  double* A = buf + m4;
  double* M = A + m4;
  double* W = M + NN;
  // With one set of orbitals the same C' serves both electrons, and a single half-transformed
  // array replaces the four pair blocks of the spin cases.
  pair_transform("ci_Rnono", Cp, Cp, A, M, W, N, m);
  for (int b = 0; b < 6; ++b) {
    const char* L = kClasses[b];
    int D[4], so[4];
    int64_t size = 1;
    for (int x = 0; x < 4; ++x) {
      D[x] = L[x] == 'o' ? No : Nv;
      so[x] = L[x] == 'o' ? 0 : No;
      size *= D[x];
    }
    zero(buf, m4);
    // Mode 1 copies the plain <s r|q p> integrals. As D multiplies to at most m^4, buf holds any
    // class, and only the leading size elements are stored.
    sdk_reorder_mo_block(buf, A, so[0], so[1], so[2], so[3], D[0], D[1], D[2], D[3], 0, 0, 0, 0, D[0], D[1], D[2],
                         D[3], m, 1);
    store_write(out[b], 0, buf, 8 * size);
  }
  mem_free(buf);
  // Cp lies inside this allocation and pair_transform reads it, so hp has to outlive the integral
  // step.
  mem_free(hp);
  tc_free_array("ci_Rnono");
  tc_free_array("ci_Rnnno");
  store_free("ci_Cno_tmp");
}
