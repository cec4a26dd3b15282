/*
 * Builds a random alpha/beta Hamiltonian and, by brute force over occupation bit strings, its
 * matrix in the CI space. uci_model draws the integrals and packs the Fock and two-electron arrays
 * from them, so both forms describe the same Hamiltonian. uci_reference_matrix reads only the
 * unpacked integrals and so does not depend on the packing. Its determinant loops and
 * uci_block_offsets must visit the blocks in the same order, because the offsets index the rows
 * and columns of the matrix.
 */
#include "correlation/support/uci_model.hpp"

#include <array>
#include <map>
#include <random>

namespace {

// The running product stays an integer because after step i it equals n over i + 1: for n = 4, k =
// 2 it goes 1, 4, 6. The zero for k > n gives blocks without enough orbitals no room in the
// layout.
int64_t binom(int n, int k) {
  if (k < 0 || k > n) return 0;
  int64_t r = 1;
  for (int i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
  return r;
}
// Packed index of a symmetric pair, the same for either argument order: (2, 1) and (1, 2) both
// give 3 + 1 = 4.
int64_t tri(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Applies one creation or annihilation operator to d. The sign flips when an odd number of
// occupied bits lies below p: removing bit 3 from 0b1011 passes two electrons and keeps it. On
// false the product is zero and this call has changed neither d nor sign.
bool apply(uint64_t& d, int& sign, int p, bool create) {
  const bool occ = (d >> p) & 1u;
  if (occ == create) return false;
  if (__builtin_popcountll(d & ((uint64_t{1} << p) - 1u)) & 1) sign = -sign;
  d ^= uint64_t{1} << p;
  return true;
}

// All bit masks of k set bits among n, in co-lexical (numerical) order.
std::vector<uint32_t> subsets(int n, int k) {
  std::vector<uint32_t> v;
  for (uint32_t b = 0; b < (1u << n); ++b)
    if (__builtin_popcount(b) == k) v.push_back(b);
  return v;
}

}  // namespace

UciModel uci_model(int Noa, int Nob, int n, unsigned seed, double scale) {
  UciModel m{Noa, Nob, n - Noa, n - Nob, n, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const size_t n4 = static_cast<size_t>(n) * n * n * n;
  auto at = [n](int p, int q, int r, int s) { return ((static_cast<size_t>(p) * n + q) * n + r) * n + s; };
  m.gaa.assign(n4, 0.0);
  m.gbb.assign(n4, 0.0);
  m.gab.assign(n4, 0.0);
  for (auto* g : {&m.gaa, &m.gbb})
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q)
        for (int r = 0; r < n; ++r)
          for (int s = 0; s <= r; ++s) {
            // Each integral is drawn once, with the larger pair index first, and then copied to
            // its eight permutations.
            if (tri(p, q) < tri(r, s)) continue;
            const double v = scale * u(rng);
            for (auto [a, b, c, d] : {std::array<int, 4>{p, q, r, s}, {q, p, r, s}, {p, q, s, r}, {q, p, s, r},
                                      {r, s, p, q}, {s, r, p, q}, {r, s, q, p}, {s, r, q, p}})
              (*g)[at(a, b, c, d)] = v;
          }
  // The pairs are not ordered against each other here: pq is alpha and rs beta, so exchanging them
  // gives a different integral.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s) {
          const double v = scale * u(rng);
          for (auto [a, b, c, d] : {std::array<int, 4>{p, q, r, s}, {q, p, r, s}, {p, q, s, r}, {q, p, s, r}})
            m.gab[at(a, b, c, d)] = v;
        }
  m.ha.assign(n * n, 0.0);
  m.hb.assign(n * n, 0.0);
  for (auto* h : {&m.ha, &m.hb}) {
    const int no = h == &m.ha ? Noa : Nob;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        double v = 0.3 * u(rng);
        // For no = 3 the diagonal runs -3.0, -2.6, -2.2, then 1.0, 1.5 and so on.
        if (p == q) v = p < no ? -3.0 + 0.4 * p : 1.0 + 0.5 * (p - no);
        (*h)[p * n + q] = (*h)[q * n + p] = v;
      }
  }
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  m.Fa.assign(P, 0.0);
  m.Fb.assign(P, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      double fa = m.ha[p * n + q], fb = m.hb[p * n + q];
      for (int i = 0; i < Noa; ++i) {
        // Like spins contribute Coulomb minus exchange, unlike spins Coulomb only.
        fa += m.gaa[at(p, q, i, i)] - m.gaa[at(p, i, i, q)];
        fb += m.gab[at(i, i, p, q)];
      }
      for (int j = 0; j < Nob; ++j) {
        fb += m.gbb[at(p, q, j, j)] - m.gbb[at(p, j, j, q)];
        fa += m.gab[at(p, q, j, j)];
      }
      m.Fa[tri(p, q)] = fa;
      m.Fb[tri(p, q)] = fb;
    }
  m.Vaa.assign(P * (P + 1) / 2, 0.0);
  m.Vbb.assign(P * (P + 1) / 2, 0.0);
  m.Vab.assign(P * P, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s) {
          m.Vaa[tri(tri(p, q), tri(r, s))] = m.gaa[at(p, q, r, s)];
          m.Vbb[tri(tri(p, q), tri(r, s))] = m.gbb[at(p, q, r, s)];
          m.Vab[tri(r, s) * P + tri(p, q)] = m.gab[at(p, q, r, s)];
        }
  return m;
}

std::vector<int64_t> uci_block_offsets(const UciModel& m, int K) {
  std::vector<int64_t> off{0};
  for (int k = 0; k <= K; ++k)
    for (int kb = 0; kb <= k; ++kb) {
      const int ka = k - kb;
      // With Noa = Nva = 2, Nob = 1, Nvb = 3 and K = 1 the offsets are 0, 1, 5, 8.
      off.push_back(off.back() + binom(m.Noa, ka) * binom(m.Nva, ka) * binom(m.Nob, kb) * binom(m.Nvb, kb));
    }
  return off;
}

std::vector<double> uci_reference_matrix(const UciModel& m, int K) {
  const int n = m.n;
  // Spin orbital p alpha = bit p, beta = bit n + p.
  std::vector<uint64_t> det;
  std::vector<int> dsign;
  uint64_t ref = 0;
  for (int i = 0; i < m.Noa; ++i) ref |= uint64_t{1} << i;
  for (int j = 0; j < m.Nob; ++j) ref |= uint64_t{1} << (n + j);
  for (int k = 0; k <= K; ++k)
    for (int kb = 0; kb <= k; ++kb) {
      const int ka = k - kb;
      const auto Ha = subsets(m.Noa, ka), Pa = subsets(m.Nva, ka), Hb = subsets(m.Nob, kb), Pb = subsets(m.Nvb, kb);
      for (uint32_t hb : Hb)
        for (uint32_t ha : Ha)
          for (uint32_t pb : Pb)
            for (uint32_t pa : Pa) {
              uint64_t d = ref;
              int s = 1;
              // B first (it commutes with A: both have an even operator count)
              for (int j = 0; j < m.Nob; ++j)
                if ((hb >> j) & 1u) apply(d, s, n + j, false);
              // Holes are removed upwards and particles created downwards, so the phase is that of
              // the product (a1+ i1)(a2+ i2)... with both index lists ascending.
              for (int b = m.Nvb - 1; b >= 0; --b)
                if ((pb >> b) & 1u) apply(d, s, n + m.Nob + b, true);
              for (int i = 0; i < m.Noa; ++i)
                if ((ha >> i) & 1u) apply(d, s, i, false);
              for (int a = m.Nva - 1; a >= 0; --a)
                if ((pa >> a) & 1u) apply(d, s, m.Noa + a, true);
              det.push_back(d);
              dsign.push_back(s);
            }
    }
  const size_t NT = det.size();
  std::map<uint64_t, size_t> index;
  for (size_t i = 0; i < NT; ++i) index[det[i]] = i;
  auto at = [n](int p, int q, int r, int s) { return ((static_cast<size_t>(p) * n + q) * n + r) * n + s; };
  std::vector<double> H(NT * NT, 0.0);
  for (size_t col = 0; col < NT; ++col) {
    auto add = [&](uint64_t d, int s, double v) {
      auto it = index.find(d);
      // Determinants outside the space are dropped. The two dsign factors turn bare bit-string
      // determinants into the signed excitations of the layout.
      if (it != index.end()) H[it->second * NT + col] += s * v * dsign[it->second] * dsign[col];
    };
    for (int sp = 0; sp < 2; ++sp) {
      const auto& h = sp == 0 ? m.ha : m.hb;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          uint64_t d = det[col];
          int s = 1;
          if (apply(d, s, sp * n + q, false) && apply(d, s, sp * n + p, true)) add(d, s, h[p * n + q]);
        }
    }
    // 1/2 sum (pq|rs) p+ r+ s q over spins s1 (pq) and s2 (rs).
    for (int s1 = 0; s1 < 2; ++s1)
      for (int s2 = 0; s2 < 2; ++s2)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            for (int r = 0; r < n; ++r)
              for (int t = 0; t < n; ++t) {
                // gab holds the alpha pair first, so a beta pq looks it up with the pairs
                // exchanged.
                const double v = s1 == s2 ? (s1 == 0 ? m.gaa : m.gbb)[at(p, q, r, t)]
                                          : (s1 == 0 ? m.gab[at(p, q, r, t)] : m.gab[at(r, t, p, q)]);
                if (v == 0.0) continue;
                uint64_t d = det[col];
                int s = 1;
                if (apply(d, s, s1 * n + q, false) && apply(d, s, s2 * n + t, false) &&
                    apply(d, s, s2 * n + r, true) && apply(d, s, s1 * n + p, true))
                  add(d, s, 0.5 * v);
              }
  }
  // Entry 0 is the unexcited reference, so H[0] is its energy and becomes zero below.
  const double E0 = H[0];
  for (size_t i = 0; i < NT; ++i) H[i * NT + i] -= E0;
  return H;
}
