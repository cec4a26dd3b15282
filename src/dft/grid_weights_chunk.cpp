// Partition weights of whole chunks (dft/grid_chunk.hpp): the atomic
// densities of every listed atom at all points of a chunk by the chunk's
// row sums, then the floors and 4/3 powers eight points per vector; the
// same powers with their density derivatives for the fitted gradient.

// Vectors cross no call (the helpers and the vector exponential, logarithm
// and cube root are always inlined, the kernels take pointers): the
// compiler's note on the vector ABI does not apply to this file. The note
// comes at the end of the file but points into the headers, so the setting
// comes before them and stays on to the end.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cstring>

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_chunk_lanes.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec_cbrt.hpp"
#include "runtime/linalg/vec_exp.hpp"
#include "runtime/linalg/vec_log.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr int kP = GRID_CHUNK_POINTS;

// The rows of list entry l alone, as a chunk of their own: the expansion of
// a coefficient vector over this view sums the entry's rows in row order.
GridChunk entry_view(const GridChunk* chunk, int l) {
  GridChunk v = *chunk;
  const int u0 = chunk->entry[l];
  v.m = chunk->entry[l + 1] - u0;
  v.func = chunk->func + u0;
  v.X = chunk->X + static_cast<int64_t>(u0) * chunk->ncomp * chunk->lx;
  return v;
}

using namespace chunk_lanes;

// 1 where some lane of m (each 0 or 1) is 1: the lanes summed by halves,
// quarters and pairs on whole vectors.
template <class V>
[[gnu::always_inline]] inline double any_lane(V m) {
  if constexpr (kLanes<V> == 8) {
    m += __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    m += __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
    m += __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
  } else {
    static_assert(kLanes<V> == 4, "vectors of 4 or 8 doubles");
    m += __builtin_shufflevector(m, m, 2, 3, 0, 1);
    m += __builtin_shufflevector(m, m, 1, 0, 3, 2);
  }
  return m[0];
}

// S[p] += g^(4/3) for the points [0, n8) in vectors of V, and
// pown[p] = g^(4/3) when own; g the density x[p], floored first when floor
// is set, g^(4/3) = g cbrt(g). With Deriv (floored only) also
// dp[p] = d g^(4/3)/dx = g' (4/3) g^(4/3) / g, g' the floor's derivative.
// The floor is that of xc_density_guard with cut 1e-7 (1e-16 below 1e-16,
// rho^2/(2c) below 0.001 c, c ln(e^(rho/c) - rho/c) below 36 c, rho above;
// g' 0, rho/c, (e^(rho/c) - 1)/(e^(rho/c) - rho/c), 1) with every branch
// formed on the whole vector and the lane's one taken; the exponential and
// logarithm are the vector forms, within an ulp or two of the library's.
template <class V, bool Floor, bool Deriv>
[[gnu::always_inline]] inline void add_powers(const double* g, int n8, bool own, double* S, double* pown,
                                              double* dp) {
  static_assert(Floor || !Deriv, "the derivative is that of the floored density");
  constexpr double c = 1e-7;
  for (int p = 0; p < n8; p += kLanes<V>) {
    V x = loadv<V>(g + p), d{};
    if constexpr (Floor) {
      const V rho = x, u = rho / c;
      // The middle branch only where a lane needs it (most vectors lie
      // wholly above 36 c, near the atoms). Its lanes are those where
      // w = (u below 36, else 0) is at least 0.001; the test is a vector of
      // doubles, 1 there, summed over the lanes. Comparisons joined as
      // integer masks, or kept for use after the branch, would need
      // mask-to-vector moves that the 512-bit base set lacks, and the
      // compiler forms those lane by lane.
      const V zero = {}, one = zero + 1.0;
      const V w = u < 36.0 ? u : zero;
      V above = rho;  // the density where u is at least 0.001
      [[maybe_unused]] V dabove = one;
      if (any_lane(w < 0.001 ? zero : one) > 0.0) {
        V v = u < 36.0 ? u : 36.0;  // the argument kept in range
        v = v < 0.001 ? 0.001 : v;
        const V e = vec_exp_lanes(v), t = e - v;
        const V mid = c * vec_log_lanes(t);
        above = w < 0.001 ? rho : mid;
        if constexpr (Deriv) dabove = w < 0.001 ? one : (e - 1.0) / t;
      }
      x = rho < 1e-16 ? 1e-16 : (u < 0.001 ? c * u * u / 2.0 : above);
      if constexpr (Deriv) d = rho < 1e-16 ? zero : (u < 0.001 ? u : dabove);
    }
    const V pw = x * vec_cbrt_lanes(x);
    storev(S + p, loadv<V>(S + p) + pw);
    if (own) storev(pown + p, pw);
    if constexpr (Deriv) storev(dp + p, d * (4.0 / 3.0) * pw / x);
  }
}

template <bool Floor, bool Deriv>
void add_powers_plain(const double* g, int n8, bool own, double* S, double* pown, double* dp) {
  add_powers<V8, Floor, Deriv>(g, n8, own, S, pown, dp);
}
#if defined(__x86_64__)
template <bool Floor, bool Deriv>
__attribute__((target("avx512f"))) void add_powers_avx512(const double* g, int n8, bool own, double* S,
                                                          double* pown, double* dp) {
  add_powers<V8, Floor, Deriv>(g, n8, own, S, pown, dp);
}
// Four lanes: the compiler splits eight-lane selects poorly on 256-bit
// registers. The build contracts no product, so the lanes round as above.
template <bool Floor, bool Deriv>
__attribute__((target("avx2"))) void add_powers_avx2(const double* g, int n8, bool own, double* S, double* pown,
                                                     double* dp) {
  add_powers<V4, Floor, Deriv>(g, n8, own, S, pown, dp);
}
#endif

// Every instruction set gives the same bits: the lanes hold points.
template <bool Floor, bool Deriv = false>
void add_powers_best(const double* g, int n8, bool own, double* S, double* pown, double* dp = nullptr) {
#if defined(__x86_64__)
  if (use_avx512()) return add_powers_avx512<Floor, Deriv>(g, n8, own, S, pown, dp);
  if (fma256_selected()) return add_powers_avx2<Floor, Deriv>(g, n8, own, S, pown, dp);
#endif
  add_powers_plain<Floor, Deriv>(g, n8, own, S, pown, dp);
}

// w[p] *= pown[p] / S[p] (0 for a non-positive sum) for the chunk's points.
void apply_ratio(int nb, const double* S, const double* pown, double* w) {
  for (int p = 0; p < nb; ++p) w[p] = S[p] <= 0.0 ? 0.0 : w[p] * pown[p] / S[p];
}

// The value rows of list entry l (rows u0 .. u1 - 1) for the NV vectors V of
// points from p0: rho[p] = sum_u coef[func[u]] x_u[p] from +0, in row order
// with the products of grid_chunk_expand (madd), so rho is what it forms
// over the entry's rows alone.
template <bool Contracted, class V, int NV>
[[gnu::always_inline]] inline void entry_sums_block(const GridChunk* chunk, int u0, int u1, const double* coef,
                                                    double* rho, int p0) {
  constexpr int W = kLanes<V>;
  V a[NV];
#pragma GCC unroll 8
  for (int i = 0; i < NV; ++i) a[i] = V{} + 0.0;
  const int64_t lu = static_cast<int64_t>(chunk->ncomp) * chunk->lx;  // value rows lu apart
  const double* x = chunk->X + u0 * lu + p0;
  for (int u = u0; u < u1; ++u, x += lu) {
    const V cf = V{} + coef[chunk->func[u]];
#pragma GCC unroll 8
    for (int i = 0; i < NV; ++i) a[i] = madd<Contracted>(loadv<V>(x + i * W), cf, a[i]);
  }
#pragma GCC unroll 8
  for (int i = 0; i < NV; ++i) storev(rho + p0 + i * W, a[i]);
}

template <bool Contracted, class V, int NV>
[[gnu::always_inline]] inline void entry_sums_tail(const GridChunk* chunk, int u0, int u1, const double* coef,
                                                   double* rho, int p0, int r) {
  if constexpr (NV > 0) {
    if (r == NV) return entry_sums_block<Contracted, V, NV>(chunk, u0, u1, coef, rho, p0);
    entry_sums_tail<Contracted, V, NV - 1>(chunk, u0, u1, coef, rho, p0, r);
  }
}

// Every point of the chunk for entry rows u0 .. u1 - 1: eight sums in flight.
template <bool Contracted, class V>
[[gnu::always_inline]] inline void entry_sums(const GridChunk* chunk, int u0, int u1, const double* coef,
                                              double* rho) {
  constexpr int NV = 8, W = kLanes<V>;
  const int n8 = lanes_of(chunk->nb);
  int p = 0;
  for (; p + NV * W <= n8; p += NV * W) entry_sums_block<Contracted, V, NV>(chunk, u0, u1, coef, rho, p);
  entry_sums_tail<Contracted, V, NV - 1>(chunk, u0, u1, coef, rho, p, (n8 - p) / W);
}

// The sums on the baseline vectors, on 256-bit vectors with fused
// multiply-add and on 512-bit vectors, as grid_chunk_expand_sets picks
// them: the same bits on all three. (The powers stay in add_powers_best,
// compiled without contraction.)
void entry_sums_plain(const GridChunk* chunk, int u0, int u1, const double* coef, double* rho) {
  entry_sums<false, V8>(chunk, u0, u1, coef, rho);
}
#if defined(__x86_64__)
__attribute__((target("avx2,fma"), optimize("fp-contract=fast"))) void entry_sums_fma(
    const GridChunk* chunk, int u0, int u1, const double* coef, double* rho) {
  entry_sums<true, V4>(chunk, u0, u1, coef, rho);
}
__attribute__((target("avx512f,fma"), optimize("fp-contract=fast"))) void entry_sums_avx512(
    const GridChunk* chunk, int u0, int u1, const double* coef, double* rho) {
  entry_sums<true, V8>(chunk, u0, u1, coef, rho);
}
#endif

void entry_sums_best(const GridChunk* chunk, int u0, int u1, const double* coef, double* rho) {
#if defined(__x86_64__)
  if (use_avx512()) return entry_sums_avx512(chunk, u0, u1, coef, rho);
  if (fma256_selected()) return entry_sums_fma(chunk, u0, u1, coef, rho);
#endif
  entry_sums_plain(chunk, u0, u1, coef, rho);
}

}  // namespace

void grid_partition_weight_chunk(const GridChunk* chunk, int own, int n, const double* coef, double* w) {
  const int nb = chunk->nb, n8 = lanes_of(nb);
  alignas(64) double rho[kP], S[kP], pown[kP];
  std::fill(S, S + n8, 0.0);
  std::fill(pown, pown + n8, 0.0);
  for (int l = 0; l < n; ++l) {
    entry_sums_best(chunk, chunk->entry[l], chunk->entry[l + 1], coef, rho);
    std::fill(rho + nb, rho + n8, 1.0);  // lanes past the chunk: any positive normal value
    add_powers_best<true>(rho, n8, l == own, S, pown);
  }
  apply_ratio(nb, S, pown, w);
}

void grid_partition_weight_points_density(GridChunk* chunk, const GridPass* pass, int own, int n,
                                          const double* coef, double* w, int nset, const double* const* dens,
                                          double* out) {
  const int nb = chunk->nb, n8 = lanes_of(nb);
  double* rho = mem_alloc_n<double>(static_cast<int64_t>(std::max(n, 1)) * kP);  // [entry][kP]
  std::fill(rho, rho + static_cast<int64_t>(n) * kP, 0.0);
  for (int s = 0; s < nset; ++s) std::fill(out + s * 4 * kP, out + s * 4 * kP + n8, 0.0);
  grid_ao_sums_batch(pass->basis, chunk->xyz, nb, pass->list, coef, nset, dens, rho, kP, out, 4 * kP, chunk->func,
                     chunk->entry);
  alignas(64) double S[kP], pown[kP];
  std::fill(S, S + n8, 0.0);
  std::fill(pown, pown + n8, 0.0);
  for (int l = 0; l < n; ++l) {
    double* r = rho + static_cast<int64_t>(l) * kP;
    std::fill(r + nb, r + n8, 1.0);  // lanes past the chunk: any positive normal value
    add_powers_best<true>(r, n8, l == own, S, pown);
  }
  apply_ratio(nb, S, pown, w);
  mem_free(rho);
}

void grid_partition_weight_orbital_chunk(const GridChunk* chunk, AtomBasis* const* atoms, const int32_t* list,
                                         const int32_t* first, int n, int own, double* w) {
  const int nb = chunk->nb, n8 = lanes_of(nb);
  alignas(64) double rho[kP], phi[4 * kP], S[kP], pown[kP];
  int32_t* local = mem_alloc_n<int32_t>(std::max(chunk->rows_max, 1));
  std::fill(S, S + n8, 0.0);
  std::fill(pown, pown + n8, 0.0);
  for (int l = 0; l < n; ++l) {
    const AtomBasis* rec = atoms[list[l]];
    const int nA = rec->nfunc;
    const double* occ = rec->atomic_occupations;
    // The entry's rows over the atom's own functions, so that an orbital's
    // coefficients serve as the coefficient vector.
    GridChunk view = entry_view(chunk, l);
    for (int u = 0; u < view.m; ++u) local[u] = view.func[u] - first[list[l]];
    view.func = local;
    std::fill(rho, rho + n8, 0.0);
    for (int k = 0; k < nA; ++k) {
      if (occ[k] == 0.0) continue;
      grid_chunk_expand(&view, rec->atomic_orbitals + static_cast<int64_t>(k) * nA, phi);
      for (int p = 0; p < nb; ++p) rho[p] += occ[k] * phi[p] * phi[p];
    }
    for (int p = 0; p < nb; ++p) rho[p] = std::max(rho[p], 1e-12);
    std::fill(rho + nb, rho + n8, 1.0);
    add_powers_best<false>(rho, n8, l == own, S, pown);
  }
  apply_ratio(nb, S, pown, w);
  mem_free(local);
}

void grid_partition_powers_d1(const double* rho, int n8, bool own, double* S, double* pown, double* dp) {
  add_powers_best<true, true>(rho, n8, own, S, pown, dp);
}
