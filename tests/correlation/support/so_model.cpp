/*
 * Builds small random Hamiltonians over spin orbitals and expresses each in two independent ways,
 * as packed integral blocks and as a dense matrix over determinants. so_model draws the integrals,
 * filters them by class and then calls so_model_blocks, which adds the occupied two-electron part
 * to h and packs the result. so_reference_matrix reads just h and g and applies the operators to
 * bit strings, so it does not depend on the packed layouts. After a change to h or g the blocks
 * are stale until so_model_blocks runs again.
 */
#include "correlation/support/so_model.hpp"

#include <array>

#include <algorithm>
#include <map>
#include <random>

namespace {

int64_t binom(int n, int k) {
  if (k < 0 || k > n) return 0;
  int64_t r = 1;
  // Multiplying before dividing keeps each step exact, because r is itself a binomial after each
  // pass: C(5,2) goes 1, 5, 20 / 2 = 10.
  for (int i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
  return r;
}

// Index of a strict pair p > q: (1,0) is 0, (2,0) is 1, (2,1) is 2. pr(n, 0) is also the number of
// such pairs, which so_model_blocks uses for its sizes.
int64_t pr(int p, int q) { return static_cast<int64_t>(p) * (p - 1) / 2 + q; }
// Index of an unordered pair including the diagonal, so the argument order does not matter: (0,0)
// is 0, (1,0) is 1, (1,1) is 2.
int64_t tri(int64_t R, int64_t S) { return R >= S ? R * (R + 1) / 2 + S : S * (S + 1) / 2 + R; }

// Applies a(p) (create false) or a+(p) to the determinant d (bit p = orbital
// p occupied, determinant = a+ in ascending order on the vacuum).
bool apply(uint32_t& d, int& sign, int p, bool create) {
  const bool occ = (d >> p) & 1u;
  // Emptying an empty orbital or filling an occupied one gives zero; d and sign are then left as
  // they were.
  if (occ == create) return false;
  // The operator moves past each occupied orbital below p, and each step changes the sign.
  if (__builtin_popcount(d & ((1u << p) - 1u)) & 1) sign = -sign;
  d ^= 1u << p;
  return true;
}

}  // namespace

SoModel so_model(int No, int Nv, SoClass cls, unsigned seed) {
  SoModel m{No, Nv, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  const int n = No + Nv;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Chemists' (pq|rs) with the eight-fold symmetry of real orbitals.
  std::vector<double> chem(static_cast<size_t>(n) * n * n * n);
  auto at = [n](int p, int q, int r, int s) { return ((static_cast<size_t>(p) * n + q) * n + r) * n + s; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s) {
          // One draw serves all eight equivalent positions, so the mirrored quadruples are
          // skipped. The draws do not depend on cls, so one seed gives the same chem for each
          // class.
          if (tri(p, q) < tri(r, s)) continue;
          const double v = 0.2 * u(rng);
          for (auto [a, b, c, d] : {std::array<int, 4>{p, q, r, s}, {q, p, r, s}, {p, q, s, r}, {q, p, s, r},
                                    {r, s, p, q}, {s, r, p, q}, {r, s, q, p}, {s, r, q, p}})
            chem[at(a, b, c, d)] = v;
        }
  m.g.assign(chem.size(), 0.0);
  auto occ = [No](int p) { return p < No ? 1 : 0; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          // left counts the occupied indices of the bra pair and right those of the ket pair. A
          // total of 2 is ambiguous: one on each side is kOVOV, two on one side is kVVOO. One-body
          // classes reach the default and leave g at zero.
          const int left = occ(p) + occ(q), right = occ(r) + occ(s), total = left + right;
          bool keep = false;
          switch (cls) {
            case kAll: keep = true; break;
            case kOOOO: keep = total == 4; break;
            case kVVVV: keep = total == 0; break;
            case kOVOV: keep = left == 1 && right == 1; break;
            case kVVOO: keep = (left == 0 && right == 2) || (left == 2 && right == 0); break;
            case kOOOV: keep = total == 3; break;
            case kVVOV: keep = total == 1; break;
            default: keep = false;
          }
          // Exchanging p with q or r with s flips the sign. The class patterns do not change under
          // these swaps or under bra-ket exchange, so filtering keeps the symmetries of g.
          if (keep) m.g[at(p, q, r, s)] = chem[at(p, r, q, s)] - chem[at(p, s, q, r)];
        }
  m.h.assign(static_cast<size_t>(n) * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const bool po = p < No, qo = q < No;
      bool keep = cls == kAll || (cls == kOneBodyOO && po && qo) || (cls == kOneBodyVV && !po && !qo) ||
                  (cls == kOneBodyOV && po != qo);
      double v = keep ? 0.3 * u(rng) : 0.0;
      // Replaces the diagonal draw by fixed levels; with No = 2 they are -2.0, -1.7 for the
      // occupied orbitals and 1.0, 1.4 upwards for the virtual ones.
      if (cls == kAll && p == q) v = p < No ? -2.0 + 0.3 * p : 1.0 + 0.4 * (p - No);
      m.h[p * n + q] = m.h[q * n + p] = v;
    }
  // The comparison relies on the enum listing the two-body classes after the one-body ones. h is
  // still zero here, so it becomes minus the sum that so_model_blocks adds back.
  if (cls >= kOOOO) {  // f = 0: cancel the occupied two-electron part
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        for (int i = 0; i < No; ++i) m.h[p * n + q] -= m.g[at(p, i, q, i)];
  }
  so_model_blocks(m);
  return m;
}

void so_model_blocks(SoModel& m) {
  const int No = m.No, Nv = m.Nv, n = m.nso();
  auto G = [&](int p, int q, int r, int s) { return m.g[((static_cast<size_t>(p) * n + q) * n + r) * n + s]; };
  // Works on a copy because m.h must stay the bare one-electron part that so_reference_matrix
  // reads.
  std::vector<double> f(m.h);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int i = 0; i < No; ++i) f[p * n + q] += G(p, i, q, i);
  const int64_t Poo = pr(No, 0), Pvv = pr(Nv, 0), OV = static_cast<int64_t>(No) * Nv;
  m.Foo.assign(No * (No + 1) / 2, 0.0);
  m.Fvv.assign(Nv * (Nv + 1) / 2, 0.0);
  m.Fov.assign(OV, 0.0);
  m.Voooo.assign(Poo * (Poo + 1) / 2, 0.0);
  m.Vvvoo.assign(Poo * Pvv, 0.0);
  m.Vovov.assign(OV * (OV + 1) / 2, 0.0);
  m.Vvvvv.assign(Pvv * (Pvv + 1) / 2, 0.0);
  m.Vooov.assign(OV * Poo, 0.0);
  m.Vvvov.assign(OV * Pvv, 0.0);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j) m.Foo[tri(i, j)] = f[i * n + j];
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b <= a; ++b) m.Fvv[tri(a, b)] = f[(No + a) * n + No + b];
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) m.Fov[i * Nv + a] = f[i * n + No + a];
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < i; ++j) {
      // The loops run over both orders of the two pairs, so an off-diagonal slot is written twice,
      // with equal values thanks to the bra-ket symmetry of g.
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < k; ++l) m.Voooo[tri(pr(i, j), pr(k, l))] = G(i, j, k, l);
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < a; ++b) m.Vvvoo[pr(i, j) * Pvv + pr(a, b)] = G(No + a, No + b, i, j);
      // The occupied-virtual pair (k, a) is the slow index and the occupied pair (i, j) the fast
      // one.
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) m.Vooov[(k * Nv + a) * Poo + pr(i, j)] = G(i, j, k, No + a);
    }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      // Exchanging (i, a) with (j, b) turns <ib||aj> into <ja||bi>, which is equal for real
      // orbitals, so one triangle over the pairs is enough.
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) m.Vovov[tri(i * Nv + a, j * Nv + b)] = G(i, No + b, No + a, j);
      for (int b = 0; b < Nv; ++b)
        for (int c = 0; c < b; ++c) m.Vvvov[(i * Nv + a) * Pvv + pr(b, c)] = G(No + b, No + c, i, No + a);
    }
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < a; ++b)
      for (int c = 0; c < Nv; ++c)
        for (int d = 0; d < c; ++d) m.Vvvvv[tri(pr(a, b), pr(c, d))] = G(No + a, No + b, No + c, No + d);
}

std::vector<int64_t> so_level_sizes(int No, int Nv, int L) {
  std::vector<int64_t> s;
  // For No = 2, Nv = 3, L = 2 the sizes are 1, 6, 3. Levels beyond No or Nv give 0 through binom.
  for (int k = 0; k <= L; ++k) s.push_back(binom(No, k) * binom(Nv, k));
  return s;
}

std::vector<double> so_reference_matrix(const SoModel& m, int L) {
  const int No = m.No, Nv = m.Nv, n = m.nso();
  // Determinants of the CI layout: bit strings and the sign of the string
  // form relative to the ascending bit-string determinant.
  std::vector<uint32_t> det;
  std::vector<int> dsign;
  const uint32_t ref = (1u << No) - 1u;
  for (int k = 0; k <= L; ++k) {
    // hole strings outer, particle strings inner, both co-lexical.
    std::vector<uint32_t> hs, ps;
    for (uint32_t b = 0; b < (1u << No); ++b)
      if (__builtin_popcount(b) == k) hs.push_back(b);
    for (uint32_t b = 0; b < (1u << Nv); ++b)
      if (__builtin_popcount(b) == k) ps.push_back(b);
    // Co-lexical order of bit sets = numerical order of the bit masks.
    for (uint32_t hb : hs)
      for (uint32_t pb : ps) {
        uint32_t d = ref;
        int s = 1;
        // The results of apply can be ignored: a hole bit is occupied in ref and a particle bit is
        // empty. For No = 2, removing orbital 1 passes orbital 0 and gives -1; adding orbital 2
        // then passes orbital 0 again and restores +1.
        for (int i = 0; i < No; ++i)  // a(h_{k-1}) ... a(h_0): h_0 first
          if ((hb >> i) & 1u) apply(d, s, i, false);
        for (int a = Nv - 1; a >= 0; --a)  // a+(p_{k-1}) applied first
          if ((pb >> a) & 1u) apply(d, s, No + a, true);
        det.push_back(d);
        dsign.push_back(s);
      }
  }
  const size_t NT = det.size();
  std::map<uint32_t, size_t> index;
  for (size_t i = 0; i < NT; ++i) index[det[i]] = i;
  auto G = [&](int p, int q, int r, int s) { return m.g[((static_cast<size_t>(p) * n + q) * n + r) * n + s]; };
  std::vector<double> H(NT * NT, 0.0);
  double E0 = 0.0;
  for (size_t col = 0; col < NT; ++col) {
    // A result outside levels 0..L is dropped. The two dsign factors convert row and column from
    // bit-string determinants to the string form of the layout.
    auto add = [&](uint32_t d, int s, double v) {
      auto it = index.find(d);
      if (it != index.end()) H[it->second * NT + col] += s * v * dsign[it->second] * dsign[col];
    };
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        const double v = m.h[p * n + q];
        if (v == 0.0) continue;
        uint32_t d = det[col];
        int s = 1;
        if (apply(d, s, q, false) && apply(d, s, p, true)) add(d, s, v);
      }
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        for (int r = 0; r < n; ++r)
          for (int t = 0; t < n; ++t) {
            const double v = G(p, q, r, t);
            if (v == 0.0) continue;
            uint32_t d = det[col];
            // Operators act from the right: r, t, q, then p. The factor 0.25 below offsets the
            // unrestricted sums, in which swapping p with q and r with t repeats each contribution
            // four times.
            int s = 1;  // p+ q+ t r
            if (apply(d, s, r, false) && apply(d, s, t, false) && apply(d, s, q, true) && apply(d, s, p, true))
              add(d, s, 0.25 * v);
          }
  }
  // Column 0 is the level-0 determinant, so H[0] is its energy. It has to be saved first, because
  // the loop overwrites H[0] on its first pass.
  E0 = H[0];
  for (size_t i = 0; i < NT; ++i) H[i * NT + i] -= E0;
  return H;
}
