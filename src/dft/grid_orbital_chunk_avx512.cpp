// The orbital-density chunk products on 8-lane vectors with AVX-512
// (grid_orbital_chunk_lanes.hpp). Vectors cross no call: the helpers are
// always inlined and the kernels take pointers, so the compiler's note on
// the vector ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "dft/grid_chunk_lanes.hpp"
#include "dft/grid_orbital_chunk.hpp"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#pragma GCC optimize("fp-contract=fast")

#include "dft/grid_orbital_chunk_lanes.hpp"

namespace {

// r[j] holds function v0 + j at eight points; row p of the 8 x 8 tile at
// y + p ldy gets r[0 .. 7] at that point. Three rounds of two-source
// permutations (element i of the index picks a[i], 8 + i picks b[i]).
inline __m512d pick(__m512d a, __m512i index, __m512d b) { return _mm512_permutex2var_pd(a, index, b); }

inline void store_transposed(const __m512d* r, double* y, int64_t ldy) {
  // Pairs of functions: even points (r[2k][0], r[2k+1][0], r[2k][2], ...), odd points likewise.
  const __m512i even = _mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0);
  const __m512i odd = _mm512_set_epi64(15, 7, 13, 5, 11, 3, 9, 1);
  __m512d t[8];
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = pick(r[2 * k], even, r[2 * k + 1]);
    t[2 * k + 1] = pick(r[2 * k], odd, r[2 * k + 1]);
  }
  // Quadruples of functions at two points each: (0, 4) and (2, 6) from the
  // even pairs, (1, 5) and (3, 7) from the odd ones.
  const __m512i first = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i second = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  const __m512d s[8] = {pick(t[0], first, t[2]),  pick(t[0], second, t[2]), pick(t[1], first, t[3]),
                        pick(t[1], second, t[3]), pick(t[4], first, t[6]),  pick(t[4], second, t[6]),
                        pick(t[5], first, t[7]),  pick(t[5], second, t[7])};
  // Functions 0..3 and 4..7 of one point side by side.
  const __m512i low = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
  constexpr int kPoint[4][2] = {{0, 4}, {2, 6}, {1, 5}, {3, 7}};  // points held by s[q] and s[q + 4]
  for (int q = 0; q < 4; ++q) {
    _mm512_storeu_pd(y + kPoint[q][0] * ldy, pick(s[q], low, s[q + 4]));
    _mm512_storeu_pd(y + kPoint[q][1] * ldy, pick(s[q], high, s[q + 4]));
  }
}

}  // namespace

void grid_orbital_chunk_potential_avx512(const double* X, int lx, int G, const double* a, int la, int m, int nb,
                                         double* Yt, int ldy) {
  const int64_t lu = static_cast<int64_t>(G) * lx;
  const int pn = round8(nb), mn = round8(m);
  for (int p0 = 0; p0 < pn; p0 += 8) {
    __m512d w[4];
    for (int c = 0; c < G; ++c) w[c] = _mm512_loadu_pd(a + c * la + p0);
    for (int v0 = 0; v0 < mn; v0 += 8) {
      __m512d r[8];
      for (int j = 0; j < 8; ++j) {
        if (v0 + j >= m) {
          r[j] = _mm512_setzero_pd();
          continue;
        }
        const double* x = X + (v0 + j) * lu + p0;
        __m512d s = _mm512_mul_pd(w[0], _mm512_loadu_pd(x));
        for (int c = 1; c < G; ++c) s = _mm512_fmadd_pd(w[c], _mm512_loadu_pd(x + c * lx), s);
        r[j] = s;
      }
      store_transposed(r, Yt + static_cast<int64_t>(p0) * ldy + v0, ldy);
    }
  }
}

void grid_orbital_chunk_density_avx512(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb,
                                       double* out, int lo) {
  density_vec<V8>(X, lx, G, Dc, ld, m, nb, out, lo);
}

void grid_orbital_chunk_fock_avx512(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf,
                                    int m, int nb, bool add) {
  fock_vec<V8>(X, lx, G, Yt, ldy, Fc, ldf, m, nb, add);
}

#pragma GCC pop_options
#endif
