// <S^2> of a vector of the spin-orbital CI over unrestricted orbitals.
//
// With S_- S_+ = S^2 - S_z^2 - S_z, <S^2> = S_z (S_z + 1) + |S_+ x|^2 for a
// normalised x of one S_z. S_+ moves one beta electron into an alpha orbital
// with the weight <alpha p|beta q>: for unrestricted orbitals every beta
// orbital reaches every alpha orbital, the frozen core's included, and the
// images leave the truncated CI space; they are summed per determinant.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/strci.hpp"
#include "correlation/reference/string_walk.hpp"

namespace {

// Sums of amplitudes per determinant, a determinant being its occupation bit
// string of W words (open addressing, grown at half load).
class DetSums {
 public:
  explicit DetSums(int words) : W_(words) { rehash(1024); }

  void add(const uint64_t* key, double v) {
    if (2 * (used_ + 1) > cap_) rehash(2 * cap_);
    size_t s = slot(key);
    if (!full_[s]) {
      full_[s] = 1;
      std::copy(key, key + W_, keys_.begin() + static_cast<int64_t>(s) * W_);
      ++used_;
    }
    val_[s] += v;
  }

  double square_sum() const {
    double t = 0.0;
    for (size_t s = 0; s < cap_; ++s) t += val_[s] * val_[s];
    return t;
  }

 private:
  size_t hash(const uint64_t* key) const {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int w = 0; w < W_; ++w) {
      h ^= key[w] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    return static_cast<size_t>(h);
  }

  // The slot holding key, or the empty slot where it goes.
  size_t slot(const uint64_t* key) const {
    size_t s = hash(key) & (cap_ - 1);
    while (full_[s] && !std::equal(key, key + W_, keys_.begin() + static_cast<int64_t>(s) * W_))
      s = (s + 1) & (cap_ - 1);
    return s;
  }

  void rehash(size_t cap) {
    std::vector<uint64_t> keys(std::move(keys_));
    std::vector<double> val(std::move(val_));
    std::vector<char> full(std::move(full_));
    const size_t old = cap_;
    cap_ = cap;
    keys_.assign(cap_ * W_, 0);
    val_.assign(cap_, 0.0);
    full_.assign(cap_, 0);
    for (size_t s = 0; s < old; ++s)
      if (full[s]) {
        const uint64_t* key = keys.data() + s * W_;
        const size_t t = slot(key);
        full_[t] = 1;
        std::copy(key, key + W_, keys_.begin() + static_cast<int64_t>(t) * W_);
        val_[t] = val[s];
      }
  }

  int W_;
  size_t cap_ = 0, used_ = 0;
  std::vector<uint64_t> keys_;
  std::vector<double> val_;
  std::vector<char> full_;
};

bool bit(const uint64_t* d, int g) { return (d[g >> 6] >> (g & 63)) & 1u; }

// Number of occupied positions below g.
int below(const uint64_t* d, int g) {
  int n = 0;
  for (int w = 0; w < (g >> 6); ++w) n += std::popcount(d[w]);
  if (g & 63) n += std::popcount(d[g >> 6] & ((uint64_t{1} << (g & 63)) - 1));
  return n;
}

// The number of members below nalpha (the alpha spin orbitals) of every
// k-subset of 0..n-1, in co-lexical order.
std::vector<int> alpha_counts(int n, int k, int nalpha) {
  std::vector<int> out;
  if (k > n) return out;
  std::vector<int> c(k);
  for (int t = 0; t < k; ++t) c[t] = t;
  for (;;) {
    int a = 0;
    for (int t = 0; t < k; ++t) a += c[t] < nalpha ? 1 : 0;
    out.push_back(a);
    int t = 0;
    while (t < k && (t + 1 < k ? c[t] + 1 == c[t + 1] : c[t] + 1 == n)) ++t;
    if (t == k) break;
    ++c[t];
    for (int u = 0; u < t; ++u) c[u] = u;
  }
  return out;
}

// Overlaps at the round-off of orthonormal orbitals are left out of S_+.
constexpr double kOverlapFloor = 1e-13;

}  // namespace

std::vector<double> ref_ci_same_ms(int No, int Nv, int noa, int nva, int L, const int64_t* off) {
  std::vector<double> keep(static_cast<size_t>(off[L + 1]), 1.0);
  for (int k = 1; k <= L; ++k) {
    const std::vector<int> h = alpha_counts(No, k, noa), p = alpha_counts(Nv, k, nva);
    for (size_t i = 0; i < h.size(); ++i)
      for (size_t a = 0; a < p.size(); ++a) keep[off[k] + i * p.size() + a] = h[i] == p[a] ? 1.0 : 0.0;
  }
  return keep;
}

double ref_ci_spin_square(const double* x, const int64_t* off, int k, int No, int Nv, const RefCiSpin& sp) {
  const int noa = sp.noa, nob = No - noa, nva = sp.nva, N = sp.N, C = sp.Ncore;
  // Positions: virtual spin orbitals, occupied ones, alpha core, beta core;
  // a determinant is the product of its creators in this order, so
  //   a+(p_0) .. a+(p_{l-1}) a(h_{l-1}) .. a(h_0) |ref>
  // is (-1)^sum_t (h_t - t) times the determinant of its occupied positions.
  const int M = Nv + No + 2 * C, W = (M + 63) / 64;
  std::vector<int> is_beta(M), orb(M);
  for (int a = 0; a < Nv; ++a) {
    is_beta[a] = a >= nva;
    orb[a] = a < nva ? C + noa + a : C + nob + (a - nva);
  }
  for (int i = 0; i < No; ++i) {
    is_beta[Nv + i] = i >= noa;
    orb[Nv + i] = i < noa ? C + i : C + (i - noa);
  }
  for (int c = 0; c < C; ++c) {
    is_beta[Nv + No + c] = 0;
    orb[Nv + No + c] = c;
    is_beta[Nv + No + C + c] = 1;
    orb[Nv + No + C + c] = c;
  }
  // For every beta position the alpha positions it reaches and the overlaps.
  std::vector<int> first(M + 1, 0), to;
  std::vector<double> w;
  for (int q = 0; q < M; ++q) {
    first[q] = static_cast<int>(to.size());
    if (!is_beta[q]) continue;
    for (int p = 0; p < M; ++p) {
      const double o = is_beta[p] ? 0.0 : sp.Oab[orb[p] + static_cast<int64_t>(N) * orb[q]];
      if (std::fabs(o) > kOverlapFloor) {
        to.push_back(p);
        w.push_back(o);
      }
    }
  }
  first[M] = static_cast<int>(to.size());

  const int rows = std::max(k, 1), TW = std::max(No, Nv) + 1;
  std::vector<int32_t> T(static_cast<size_t>(rows) * TW);
  strci_binomial_table(T.data(), TW, rows);
  std::vector<int> hs(k + 2), ps(k + 2);
  std::vector<uint64_t> det(W), tgt(W);
  DetSums sums(W);
  double norm2 = 0.0;
  for (int l = 0; l <= k && l <= No && l <= Nv; ++l) {
    const int64_t nP = strci_binomial64(Nv, l);
    strwalk::for_each_string(T.data(), TW, No, l, hs.data(), [&](const int* h, int32_t Ih) {
      int phase = 0;
      for (int t = 0; t < l; ++t) phase += h[t] - t;
      strwalk::for_each_string(T.data(), TW, Nv, l, ps.data(), [&](const int* p, int32_t Ip) {
        double c = x[off[l] + Ih * nP + Ip];
        if (c == 0.0) return;
        norm2 += c * c;
        if (phase & 1) c = -c;
        std::fill(det.begin(), det.end(), 0);
        for (int g = Nv; g < M; ++g) det[g >> 6] |= uint64_t{1} << (g & 63);
        for (int t = 0; t < l; ++t) {
          det[p[t] >> 6] |= uint64_t{1} << (p[t] & 63);
          const int g = Nv + h[t];
          det[g >> 6] &= ~(uint64_t{1} << (g & 63));
        }
        for (int q = 0; q < M; ++q) {
          if (!is_beta[q] || !bit(det.data(), q)) continue;
          const int nq = below(det.data(), q);
          for (int e = first[q]; e < first[q + 1]; ++e) {
            const int pa = to[e];
            if (bit(det.data(), pa)) continue;
            const int np = below(det.data(), pa) - (q < pa ? 1 : 0);
            tgt = det;
            tgt[q >> 6] &= ~(uint64_t{1} << (q & 63));
            tgt[pa >> 6] |= uint64_t{1} << (pa & 63);
            sums.add(tgt.data(), ((nq + np) & 1 ? -w[e] : w[e]) * c);
          }
        }
      });
    });
  }
  if (!(norm2 > 0.0)) return 0.0;
  const double sz = 0.5 * (noa - nob);
  return sz * (sz + 1.0) + sums.square_sum() / norm2;
}

RefSpinFilter ref_spin_filter(int noa, int nob) {
  const int twoS = std::abs(noa - nob);
  return RefSpinFilter{twoS + 1, 0.25 * (twoS + 2) * (twoS + 2)};
}

bool ref_spin_kept(const RefSpinFilter& f, double s2) { return s2 < f.s2_max; }

int ref_spin_nearest_multiplicity(const RefSpinFilter& f, double s2) {
  int m = f.mult;
  if (!std::isfinite(s2)) return m;
  for (;;) {
    const double s = 0.5 * (m - 1), t = s + 1.0;
    if (std::fabs(s2 - t * (t + 1.0)) >= std::fabs(s2 - s * (s + 1.0))) return m;
    m += 2;
  }
}

void ref_spin_print_rule(const RefSpinFilter& f, bool ms_line) {
  if (ms_line)
    std::printf(
        " spin: determinants of the reference's Ms only (as many alpha holes as alpha particles);"
        " states of other Ms are left out\n");
  std::printf(
      " spin: <S^2> of every state from its determinants and the overlaps of the alpha and beta"
      " orbitals; states of multiplicity %d have <S^2> below %.2f (halfway to the next multiplicity),"
      " the others are left out and further roots followed in their place\n",
      f.mult, f.s2_max);
}

void ref_spin_print_left_out(const RefSpinFilter& f, double E, double s2, bool wide) {
  if (wide)
    std::printf("   left out: E = %15.10lf, <S^2> = %10.6lf (multiplicity %d)\n", E, s2,
                ref_spin_nearest_multiplicity(f, s2));
  else
    std::printf("  left out: E = %12.8lf, <S^2> = %10.6lf (multiplicity %d)\n", E, s2,
                ref_spin_nearest_multiplicity(f, s2));
}
