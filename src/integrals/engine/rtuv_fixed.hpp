// Hermite Coulomb integrals of one degree fixed at compile time, in running
// order, for kernels that unroll their contractions by degree.
//
// R[r] holds R_tuv for triple r = (t, u, v) of kCartRunningOrder (cart.hpp),
// r < herm_count(L): a compact vector instead of a RtuvCube. The recursion
// and its arithmetic are those of herm_rtuv (rtuv.hpp): from B[n] =
// R^(n)_000, level N turns R^(L-N+1) of degree < N into R^(L-N) of degree
// <= N in place (degrees high to low, so every read sees the previous
// level) by R^(n)_{t+1,u,v} = X R^(n+1)_tuv + t R^(n+1)_{t-1,u,v} along x
// whenever t >= 1, else along y, else z; so the values are herm_rtuv's bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "integrals/engine/cart.hpp"

// Running index of the Hermite triple (t, u, v), -1 if none (degree > 22).
constexpr int herm_running_index(int t, int u, int v) {
  const int d = t + u + v;
  if (d > kCartMaxDegree) return -1;
  for (int r = cart_start(d); r < cart_start(d + 1); ++r) {
    const CartTriple& c = kCartRunningOrder[r];
    if (c.lx == t && c.ly == u && c.lz == v) return r;
  }
  return -1;
}

// Parity (-1)^(t+u+v) of triple r.
constexpr double herm_parity(int r) {
  const CartTriple& e = kCartRunningOrder[r];
  return ((e.lx + e.ly + e.lz) & 1) ? -1.0 : 1.0;
}

// One update of the recursion: R[o] = X[dir] R[o1] + c R[o2] (c = 0: the
// first term alone).
struct RtuvFixedStep {
  int32_t o, o1, o2, dir;
  double c;
};

// The steps of degree L: level N is steps level_end[N - 1] .. level_end[N] - 1.
template <int L>
struct RtuvFixed {
  static constexpr int count() {
    int n = 0;
    for (int N = 1; N <= L; ++N) n += herm_count(N) - 1;
    return n;
  }
  static constexpr int kSteps = count();
  static constexpr std::array<RtuvFixedStep, (kSteps > 0 ? kSteps : 1)> make_steps() {
    std::array<RtuvFixedStep, (kSteps > 0 ? kSteps : 1)> s{};
    int k = 0;
    for (int N = 1; N <= L; ++N)
      for (int d = N; d >= 1; --d)
        for (int r = cart_start(d); r < cart_start(d + 1); ++r) {
          const CartTriple& c = kCartRunningOrder[r];
          const int dir = c.lx > 0 ? 0 : c.ly > 0 ? 1 : 2;
          const int q = dir == 0 ? c.lx : dir == 1 ? c.ly : c.lz;
          const int dx = dir == 0, dy = dir == 1, dz = dir == 2;
          const int o1 = herm_running_index(c.lx - dx, c.ly - dy, c.lz - dz);
          const int o2 = q > 1 ? herm_running_index(c.lx - 2 * dx, c.ly - 2 * dy, c.lz - 2 * dz) : o1;
          s[k++] = {r, o1, o2, dir, static_cast<double>(q > 1 ? q - 1 : 0)};
        }
    return s;
  }
  static constexpr std::array<int, L + 1> make_level_end() {
    std::array<int, L + 1> e{};
    for (int N = 1; N <= L; ++N) e[N] = e[N - 1] + herm_count(N) - 1;
    return e;
  }
  static constexpr auto steps = make_steps();
  static constexpr auto level_end = make_level_end();
};

template <int L, int N, class T, class U, std::size_t... K>
[[gnu::always_inline]] inline void rtuv_fixed_level(T* R, [[maybe_unused]] const U* X, std::index_sequence<K...>) {
  using F = RtuvFixed<L>;
  constexpr int b = F::level_end[N - 1];
  ((F::steps[b + K].c != 0.0
        ? R[F::steps[b + K].o] = X[F::steps[b + K].dir] * R[F::steps[b + K].o1] + F::steps[b + K].c * R[F::steps[b + K].o2]
        : R[F::steps[b + K].o] = X[F::steps[b + K].dir] * R[F::steps[b + K].o1]),
   ...);
}

template <int L, class T, class U, std::size_t... N>
[[gnu::always_inline]] inline void rtuv_fixed_levels([[maybe_unused]] const U* X, const T* B, T* R,
                                                    std::index_sequence<N...>) {
  using F = RtuvFixed<L>;
  R[0] = B[L];
  ((rtuv_fixed_level<L, N + 1>(R, X, std::make_index_sequence<F::level_end[N + 1] - F::level_end[N]>{}),
    R[0] = B[L - 1 - N]),
   ...);
}

// R[r] = R_tuv for the herm_count(L) triples of degree <= L, from B[0..L]
// at separation X (bra centre minus ket centre), straight-line code. T and
// U are double or vectors of doubles (lanes with their own B, and their
// own X or one X for all): each lane gets the scalar form's arithmetic.
template <int L, class T, class U>
[[gnu::always_inline]] inline void rtuv_fixed(const U* X, const T* B, T* R) {
  rtuv_fixed_levels<L>(X, B, R, std::make_index_sequence<L>{});
}

// Running index of triple n + triple m, n of degree <= Lo, m of degree <= Li,
// at n herm_count(Li) + m.
template <int Lo, int Li>
constexpr std::array<int16_t, herm_count(Lo) * herm_count(Li)> herm_make_sum_index() {
  std::array<int16_t, herm_count(Lo) * herm_count(Li)> s{};
  for (int n = 0; n < herm_count(Lo); ++n)
    for (int m = 0; m < herm_count(Li); ++m) {
      const CartTriple& a = kCartRunningOrder[n];
      const CartTriple& b = kCartRunningOrder[m];
      s[n * herm_count(Li) + m] = static_cast<int16_t>(herm_running_index(a.lx + b.lx, a.ly + b.ly, a.lz + b.lz));
    }
  return s;
}

template <int Lo, int Li>
inline constexpr auto kHermSumIndex = herm_make_sum_index<Lo, Li>();
