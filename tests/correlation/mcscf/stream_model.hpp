// Synthetic integral model shared by the multiconfigurational tests: random
// supermatrix values over shells of given sizes, written as this process's
// share of a stored integral stream, and random orthonormal orbitals.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "integrals/twoel/stream.hpp"
#include "runtime/msg.hpp"

namespace mc_test {

inline int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

struct Model {
  int S, n;
  // Has S + 1 entries: shell s covers functions first[s] to first[s + 1] - 1. Sizes 1, 3, 1, 3, 1
  // give 0, 1, 4, 5, 8, 9.
  std::vector<int32_t> first;
  std::vector<double> X;  // supermatrix (ij|kl) at pk(pk(i,j), pk(k,l))
  double eri(int i, int j, int k, int l) const { return X[pk(pk(i, j), pk(k, l))]; }
};

// The values depend on sizes and seed alone, so every process builds the same tensor and can write
// its share without communication.
inline Model make_model(const std::vector<int32_t>& sizes, unsigned seed) {
  Model m;
  m.S = static_cast<int>(sizes.size());
  m.first.assign(1, 0);
  for (int s : sizes) m.first.push_back(m.first.back() + s);
  m.n = m.first.back();
  const int64_t np = int64_t{m.n} * (m.n + 1) / 2;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  m.X.resize(np * (np + 1) / 2);
  for (double& v : m.X) v = u(rng);
  return m;
}

// Writes the own records (record r to process r mod P) to "VNNNN".
inline void write_stream(const Model& m) {
  const auto& f = m.first;
  auto sz = [&](int x) { return f[x + 1] - f[x]; };
  // Each shell quartet appears once, with a >= b, c >= d and pair (c, d) not above pair (a, b).
  // All processes build the same list in the same order, which the dealing by q relies on.
  std::vector<std::array<int, 4>> quartets;
  for (int a = 0; a < m.S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= c; ++d)
          if (pk(c, d) <= pk(a, b)) quartets.push_back({a, b, c, d});
  int64_t R = 0, V = 0;
  int32_t M = 0;
  for (size_t q = 0; q < quartets.size(); ++q) {
    const auto [a, b, c, d] = quartets[q];
    const int32_t len = sz(a) * sz(b) * sz(c) * sz(d);
    // The largest record length is taken over all quartets, before the ownership test, while R and
    // V count only the records of this process.
    M = std::max(M, len);
    if (static_cast<int>(q % msg_nproc) != msg_rank) continue;
    ++R;
    V += len;
  }
  Int2eStreamWriter w;
  int2e_stream_begin(&w, "VNNNN", f.data(), m.S, M, R, V, 1);
  std::vector<double> vals;
  for (size_t q = 0; q < quartets.size(); ++q) {
    if (static_cast<int>(q % msg_nproc) != msg_rank) continue;
    const auto [a, b, c, d] = quartets[q];
    // The weight belongs to the shell quartet and multiplies each value of the record; l runs
    // fastest, then k, j and i.
    const double wt = int2e_quartet_weight(a, b, c, d);
    vals.clear();
    for (int i = f[a]; i < f[a + 1]; ++i)
      for (int j = f[b]; j < f[b + 1]; ++j)
        for (int k = f[c]; k < f[c + 1]; ++k)
          for (int l = f[d]; l < f[d + 1]; ++l) vals.push_back(wt * m.eri(i, j, k, l));
    const uint64_t word = int2e_record_word(a, b, c, d);
    int2e_stream_append(&w, &word, vals.data(), static_cast<int64_t>(vals.size()));
  }
  int2e_stream_end(&w);
}

// Random orthonormal columns (Gram-Schmidt), orbital j at j n.
inline std::vector<double> orthonormal(int n, int m, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> C(int64_t{n} * m);
  for (int j = 0; j < m; ++j) {
    double* c = &C[int64_t{j} * n];
    for (int i = 0; i < n; ++i) c[i] = u(rng);
    // The overlap s is taken with the already reduced column, not with the original random one,
    // which keeps rounding errors small. It needs m <= n, as more columns cannot be independent.
    for (int k = 0; k < j; ++k) {
      const double* e = &C[int64_t{k} * n];
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += e[i] * c[i];
      for (int i = 0; i < n; ++i) c[i] -= s * e[i];
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += c[i] * c[i];
    for (int i = 0; i < n; ++i) c[i] /= std::sqrt(s);
  }
  return C;
}

}  // namespace mc_test
