// A model integral tensor for the transformation tests: (pq|rs) as a
// function of the pair indices, symmetric under the eight index
// permutations, stored as the stream of its unique shell quartets over the
// shells s, p, s, p (8 functions) with the stream's weights, quartet k on
// process k mod P.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "integrals/twoel/stream.hpp"
#include "runtime/msg.hpp"

namespace model8 {

constexpr int kN = 8, kS = 4;
inline const int32_t kFirst[kS + 1] = {0, 1, 4, 5, 8};

inline int64_t pair(int64_t p, int64_t q) { return p > q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

inline double value(int p, int q, int r, int s) {
  const double x = static_cast<double>(pair(p, q)), y = static_cast<double>(pair(r, s));
  return 1.0 / (1.0 + x + y) + 0.1 * std::cos(0.7 * x * y) + 0.01 * (x + 1) * (y + 1);
}

inline void write_stream(const char* name) {
  struct Q {
    int a, b, c, d;
  };
  std::vector<Q> qs;
  int64_t values = 0;
  auto nf = [](int a) { return kFirst[a + 1] - kFirst[a]; };
  for (int a = 0; a < kS; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= (c == a ? b : c); ++d) {
          qs.push_back({a, b, c, d});
          values += nf(a) * nf(b) * nf(c) * nf(d);
        }
  Int2eStreamWriter w;
  int2e_stream_begin(&w, name, kFirst, kS, 81, static_cast<int64_t>(qs.size()), values, 1);
  std::vector<double> v;
  for (size_t k = 0; k < qs.size(); ++k) {
    if (static_cast<int>(k % msg_nproc) != msg_rank) continue;
    const Q& q = qs[k];
    v.clear();
    const double wt = int2e_quartet_weight(q.a, q.b, q.c, q.d);
    for (int i = kFirst[q.a]; i < kFirst[q.a + 1]; ++i)
      for (int j = kFirst[q.b]; j < kFirst[q.b + 1]; ++j)
        for (int k2 = kFirst[q.c]; k2 < kFirst[q.c + 1]; ++k2)
          for (int l = kFirst[q.d]; l < kFirst[q.d + 1]; ++l) v.push_back(wt * value(i, j, k2, l));
    const uint64_t word = int2e_record_word(q.a, q.b, q.c, q.d);
    int2e_stream_append(&w, &word, v.data(), static_cast<int64_t>(v.size()));
  }
  int2e_stream_end(&w);
}

}  // namespace model8
