// Helpers shared by the triples kernels (not for callers).
#pragma once

#include <array>
#include <cstdint>

namespace tk_detail {

// The permutations of three and four positions with their parities.
struct Perm3 {
  int p[3];
  int sign;
};
struct Perm4 {
  int p[4];
  int sign;
};

inline constexpr std::array<Perm3, 6> kPerm3{{{{0, 1, 2}, 1},
                                              {{2, 0, 1}, 1},
                                              {{1, 2, 0}, 1},
                                              {{0, 2, 1}, -1},
                                              {{1, 0, 2}, -1},
                                              {{2, 1, 0}, -1}}};

constexpr std::array<Perm4, 24> make_perm4() {
  std::array<Perm4, 24> out{};
  int n = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c)
        for (int d = 0; d < 4; ++d) {
          if (a == b || a == c || a == d || b == c || b == d || c == d) continue;
          const int q[4] = {a, b, c, d};
          int inv = 0;
          for (int x = 0; x < 4; ++x)
            for (int y = x + 1; y < 4; ++y)
              if (q[x] > q[y]) ++inv;
          out[n] = Perm4{{a, b, c, d}, inv % 2 ? -1 : 1};
          ++n;
        }
  return out;
}
inline constexpr std::array<Perm4, 24> kPerm4 = make_perm4();

// Offsets of the six orderings of (x0, x1, x2) in an n x n x n index block,
// times scale, with their signs.
inline void offsets3(const int x[3], int64_t n, int64_t scale, int64_t off[6], int sg[6]) {
  for (int q = 0; q < 6; ++q) {
    const int* p = kPerm3[q].p;
    off[q] = ((x[p[0]] * n + x[p[1]]) * n + x[p[2]]) * scale;
    sg[q] = kPerm3[q].sign;
  }
}
inline void offsets4(const int x[4], int64_t n, int64_t scale, int64_t off[24], int sg[24]) {
  for (int q = 0; q < 24; ++q) {
    const int* p = kPerm4[q].p;
    off[q] = (((x[p[0]] * n + x[p[1]]) * n + x[p[2]]) * n + x[p[3]]) * scale;
    sg[q] = kPerm4[q].sign;
  }
}

// Stores value with its sign into the 36 orderings of a spin-orbital
// triples index set (occupied offsets oo, virtual offsets vo).
inline void store36(double* X, const int64_t oo[6], const int os[6], const int64_t vo[6], const int vs[6],
                    double value) {
  const double neg = -value;
  for (int p = 0; p < 6; ++p) {
    double* row = X + oo[p];
    const double v = os[p] > 0 ? value : neg;
    for (int q = 0; q < 6; ++q) row[vo[q]] = vs[q] > 0 ? v : -v;
  }
}

// Offset of (i, j, k, l) in an n0 x n1 x n2 x n3 array.
inline int64_t at4(int64_t i, int64_t j, int64_t k, int64_t l, int64_t n1, int64_t n2, int64_t n3) {
  return ((i * n1 + j) * n2 + k) * n3 + l;
}
// Offset of (i, j, k, a, b, c) in an n0 x n1 x n2 x m0 x m1 x m2 array.
inline int64_t at6(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t n1, int64_t n2,
                   int64_t m0, int64_t m1, int64_t m2) {
  return ((((i * n1 + j) * n2 + k) * m0 + a) * m1 + b) * m2 + c;
}

}  // namespace tk_detail
