// Eight points per vector for the chunk kernels (dft/grid_chunk.hpp and the
// kernels built on it), lowered to the processor's vectors by the compiler.
// The batched evaluator writes every row up to nb rounded up to 8 and the
// per-point arrays of the passes are whole vectors long, so whole vectors
// may be read; lanes past nb are never stored. The helpers are always
// inlined: no vector crosses a call, so the compiler's note on the vector
// ABI does not apply to them.
#pragma once

#include <cstring>

namespace chunk_lanes {

using V8 = double __attribute__((vector_size(64)));
inline constexpr int kL = 8;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline V8 load8(const double* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store8(double* p, V8 v) { std::memcpy(p, &v, sizeof v); }
#pragma GCC diagnostic pop

// Points nb rounded up to whole vectors.
inline int lanes_of(int nb) { return (nb + kL - 1) / kL * kL; }

// Four points per vector, for the 256-bit forms of the kernels that keep
// sums over many rows: the compiler lowers eight-lane vectors to pairs of
// 256-bit registers so poorly there (the sums live on the stack and pass
// through general registers) that the expansion ran 7 to 13 times slower
// than on 512-bit vectors. Each point's sums are the same on either width.
using V4 = double __attribute__((vector_size(32)));

// Lanes of the vector type V.
template <class V>
inline constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V>
[[gnu::always_inline]] inline V loadv(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
[[gnu::always_inline]] inline void storev(double* p, V v) {
  std::memcpy(p, &v, sizeof v);
}
#pragma GCC diagnostic pop

// Whether the processor has the 512-bit vectors.
inline bool has_avx512() {
#if defined(__x86_64__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

// Whether the processor has fused multiply-add on 256-bit vectors.
inline bool has_fma() {
#if defined(__x86_64__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

// Whether the kernels run on 512-bit vectors: the processor's best unless
// grid_chunk_set_isa (dft/grid_chunk.hpp) chose the baseline.
inline bool& avx512_selected() {
  static bool on = has_avx512();
  return on;
}
inline bool use_avx512() { return avx512_selected(); }

// Whether the kernels that have a 256-bit form with fused multiply-add run
// it: on processors with that but without the 512-bit vectors, unless
// grid_chunk_set_isa chose another level.
inline bool& fma256_selected() {
  static bool on = !has_avx512() && has_fma();
  return on;
}

// a + x y in every lane with one rounding (fused multiply-add), lane by lane
// through the library's fma: the baseline form of a product that the vector
// forms contract into one instruction (same bits).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V>
[[gnu::always_inline]] inline V fma_lanes(V x, V y, V a) {
  V r;
  for (int k = 0; k < kLanes<V>; ++k) r[k] = __builtin_fma(x[k], y[k], a[k]);
  return r;
}

// The products of the chunk kernels: a + x y with one rounding. The vector
// forms (Contracted) write it as a product and a sum, which their functions
// compile with contraction on into one fused multiply-add; the baseline form
// calls the library's fma lane by lane. Both round once: the same bits.
template <bool Contracted, class V>
[[gnu::always_inline]] inline V madd(V x, V y, V a) {
  if constexpr (Contracted)
    return x * y + a;
  else
    return fma_lanes(x, y, a);
}
#pragma GCC diagnostic pop

}  // namespace chunk_lanes
