// Excitation strings of the determinant CI as bit masks (internal to the
// determinant CI code). Orbitals are bits 0..N-1, N <= 64.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "runtime/loops.hpp"

// The x86-64 baseline has no popcnt instruction, so std::popcount there is
// a library call. The hot string walks carry DCI_POPCOUNT_CLONES: the
// compiler builds them twice, with and without the instruction (and the
// inline helpers below inlined into each), and the loader picks the copy
// the CPU can run. Both copies count the same bits.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define DCI_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif
#endif
#ifndef DCI_POPCOUNT_CLONES
#define DCI_POPCOUNT_CLONES
#endif

namespace dci_str {

// Pascal's triangle to n = 64: C(n, k) at n * 65 + k, 0 for k > n. The
// largest entry, C(64, 32) < 2^61, fits in 64 bits.
inline constexpr std::array<int64_t, 65 * 65> kBinomials = [] {
  std::array<int64_t, 65 * 65> t{};
  for (int a = 0; a <= 64; ++a) {
    t[a * 65] = 1;
    for (int b = 1; b <= a; ++b) t[a * 65 + b] = t[(a - 1) * 65 + b - 1] + (b < a ? t[(a - 1) * 65 + b] : 0);
  }
  return t;
}();

// Binomial coefficients C(n, k) for 0 <= n, k <= 64 (0 outside 0 <= k <= n),
// in 64 bits; enough for the sizes a space may have (at most INT32_MAX).
inline int64_t binom(int n, int k) {
  if (n < 0 || k < 0 || k > n || n > 64) return 0;
  return kBinomials[n * 65 + k];
}

// Every k-subset of 0..n-1 as a mask, in co-lexical order (the order of
// their addresses); for k > n or k < 0 none.
std::vector<uint64_t> colex_subsets(int n, int k);

// Co-lexical address of the set of bits of mask: sum of C(c_i, i+1).
inline int64_t colex_rank(uint64_t mask) {
  int64_t r = 0;
  int i = 0;
  while (mask) {
    const int c = std::countr_zero(mask);
    r += kBinomials[c * 65 + i + 1];  // c < 64 and i < 64: inside the table
    ++i;
    mask &= mask - 1;
  }
  return r;
}

inline uint64_t low_bits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Number of set bits of m below bit v.
inline int below(uint64_t m, int v) { return std::popcount(m & low_bits(v)); }

// (pq|rs) from the integrals R packed over packed orbital pairs.
inline double eri(const double* R, int p, int q, int r, int s) {
  const int64_t a = tri(p, q), b = tri(r, s);
  return a >= b ? R[a * (a + 1) / 2 + b] : R[b * (b + 1) / 2 + a];
}

// Parity (0 or 1) of the sort of an occupation list with k holes (mask of
// hole values, all below ne): the i-th hole h_i holds a particle orbital,
// larger than the ne-1-h_i-(k-1-i) reference entries after it.
inline int list_parity(uint64_t holes, int ne) {
  int k = std::popcount(holes);
  int par = 0, i = 0;
  while (holes) {
    const int h = std::countr_zero(holes);
    par += ne - 1 - h - (k - 1 - i);
    ++i;
    holes &= holes - 1;
  }
  return par & 1;
}

// Orbital mask of a spin string from its hole mask (values 0..ne-1) and
// particle mask (values 0..N-ne-1).
inline uint64_t string_mask(uint64_t holes, uint64_t parts, int ne) {
  return (low_bits(ne) & ~holes) | (ne >= 64 ? 0 : parts << ne);
}

// Block layout of (ka, kb) in a space: the additive index of an alpha
// string (ha, pa) and of a beta string (hb, pb).
struct BlockShape {
  int64_t nha, npa, nhb, npb;  // set counts
  BlockShape(int Noa, int Nob, int N, int ka, int kb)
      : nha(binom(Noa, ka)), npa(binom(N - Noa, ka)), nhb(binom(Nob, kb)), npb(binom(N - Nob, kb)) {}
  int64_t size() const { return nha * npa * nhb * npb; }
  int64_t alpha_index(int64_t ha, int64_t pa) const { return ha * npb * npa + pa; }
  int64_t beta_index(int64_t hb, int64_t pb) const { return hb * nha * npb * npa + pb * npa; }
};

}  // namespace dci_str
