// Hermite Coulomb integrals: in-place level-by-level recursion in the cube.
#include "integrals/engine/rtuv.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <utility>

#include "integrals/engine/cart.hpp"

namespace {

constexpr int kSu = kCubeDim;             // cube stride of u
constexpr int kSv = kCubeDim * kCubeDim;  // cube stride of v

// One element update of a level: R[dst] = X_axis R[a] + f R[b] (no second term
// when f = 0); axis -1 marks the origin, which takes the auxiliary value.
struct RtuvStep {
  int dst, a, b, f, axis;
};

// Update of element (t, u, v) at one level: along x if t >= 1, else y, else z.
constexpr RtuvStep rtuv_step(int t, int u, int v) {
  const int dst = t + kSu * u + kSv * v;
  if (t >= 1) return {dst, dst - 1, t >= 2 ? dst - 2 : 0, t - 1, 0};
  if (u >= 1) return {dst, dst - kSu, u >= 2 ? dst - 2 * kSu : 0, u - 1, 1};
  if (v >= 1) return {dst, dst - kSv, v >= 2 ? dst - 2 * kSv : 0, v - 1, 2};
  return {0, 0, 0, 0, -1};
}

// The updates of level N in the visiting order v = N..0, u = N-v..0,
// t = N-u-v..0, in which every element read still holds the previous level.
template <int N>
constexpr std::array<RtuvStep, herm_count(N)> rtuv_level_steps() {
  std::array<RtuvStep, herm_count(N)> steps{};
  int k = 0;
  for (int v = N; v >= 0; --v)
    for (int u = N - v; u >= 0; --u)
      for (int t = N - u - v; t >= 0; --t) steps[k++] = rtuv_step(t, u, v);
  return steps;
}

template <RtuvStep S>
inline void rtuv_apply(double* R, const double* X, double b) {
  if constexpr (S.axis < 0) {
    R[0] = b;
  } else if constexpr (S.f == 0) {
    R[S.dst] = X[S.axis] * R[S.a];
  } else {
    R[S.dst] = X[S.axis] * R[S.a] + static_cast<double>(S.f) * R[S.b];
  }
}

template <int N, std::size_t... I>
inline void rtuv_level_unrolled(double* R, const double* X, double b, std::index_sequence<I...>) {
  static constexpr std::array<RtuvStep, herm_count(N)> steps = rtuv_level_steps<N>();
  (rtuv_apply<steps[I]>(R, X, b), ...);
}

// Level N as straight-line code with constant offsets; b = B[L - N].
template <int N>
inline void rtuv_level(double* R, const double* X, double b) {
  rtuv_level_unrolled<N>(R, X, b, std::make_index_sequence<herm_count(N)>{});
}

// Level N by the general loop, same order and same arithmetic as the unrolled levels.
void rtuv_level_loop(int N, double* R, const double* X, double b) {
  const double x = X[0], y = X[1], z = X[2];
  for (int v = N; v >= 0; --v)
    for (int u = N - v; u >= 0; --u) {
      double* row = R + kSu * u + kSv * v;
      for (int t = N - u - v; t >= 2; --t) row[t] = x * row[t - 1] + static_cast<double>(t - 1) * row[t - 2];
      if (N - u - v >= 1) row[1] = x * row[0];
      // t = 0
      if (u >= 2) {
        row[0] = y * row[-kSu] + static_cast<double>(u - 1) * row[-2 * kSu];
      } else if (u == 1) {
        row[0] = y * row[-kSu];
      } else if (v >= 2) {
        row[0] = z * row[-kSv] + static_cast<double>(v - 1) * row[-2 * kSv];
      } else if (v == 1) {
        row[0] = z * row[-kSv];
      } else {
        row[0] = b;
      }
    }
}

}  // namespace

void herm_rtuv(int L, const double* X, const double* B, double* R) {
  assert(L >= 0 && L <= kRtuvMaxDegree);
  // After level N the cube holds R^(L-N); the low levels, by far the most
  // frequent, run without loop overhead.
  R[0] = B[L];
  if (L == 0) return;
  rtuv_level<1>(R, X, B[L - 1]);
  if (L == 1) return;
  rtuv_level<2>(R, X, B[L - 2]);
  if (L == 2) return;
  rtuv_level<3>(R, X, B[L - 3]);
  if (L == 3) return;
  rtuv_level<4>(R, X, B[L - 4]);
  if (L == 4) return;
  rtuv_level<5>(R, X, B[L - 5]);
  if (L == 5) return;
  rtuv_level<6>(R, X, B[L - 6]);
  if (L == 6) return;
  rtuv_level<7>(R, X, B[L - 7]);
  if (L == 7) return;
  rtuv_level<8>(R, X, B[L - 8]);
  if (L == 8) return;
  for (int N = 9; N <= L; ++N) rtuv_level_loop(N, R, X, B[L - N]);
}

void herm_flip_odd(double* v, int L) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  for (int d = 1; d <= L && d <= 21; d += 2)
    for (int r = cart_start(d); r < cart_start(d + 1); ++r)
      v[r] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v[r]) ^ kSign);
}
