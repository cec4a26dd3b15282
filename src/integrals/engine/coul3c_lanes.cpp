// Lane kernels of the three-centre value members (coul3c_lanes.hpp). The
// standard headers and the engine's tables come first, so that none of
// them is compiled for the 512-bit target; the kernels follow under it.
#include "integrals/engine/coul3c_lanes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "integrals/engine/cart.hpp"
#include "integrals/engine/rtuv_fixed.hpp"

#if defined(__x86_64__)

namespace {

// The two limits size both dispatch tables and fix how many kernels are instantiated: 5 x 6 = 30
// slots per direction. Raising either one moves the slot numbers and makes larger R arrays on the
// stack.
constexpr int kPairMax = 4;  // pair degrees 0..4
constexpr int kAuxMax = 5;   // auxiliary degrees 0..5
constexpr int kSlots = (kPairMax + 1) * (kAuxMax + 1);

}  // namespace

#pragma GCC push_options
#pragma GCC target("avx512f")

namespace {

// Arithmetic on this type works lane by lane, and a plain double operand is spread over all eight
// lanes.
typedef double V8 __attribute__((vector_size(8 * kCoul3cLanes)));
static_assert(sizeof(V8) == 8 * kCoul3cLanes);

// Own copy (not the chunk lanes' of dft): compiled under this file's 512-bit target, on its V8.
[[gnu::always_inline]] inline V8 load8(const double* p) {
  V8 v;
  // Copying through memcpy lets p have any alignment, so callers need not align their arrays to 64
  // bytes.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Adds lane by lane and never across lanes, so acc keeps eight separate partial sums per element.
[[gnu::always_inline]] inline void add8(double* p, V8 v) {
  V8 a;
  std::memcpy(&a, p, sizeof a);
  a = a + v;
  std::memcpy(p, &a, sizeof a);
}

// The lanes' separations, Boys values (zeros outside the mask) and Hermite
// integrals R(t, u, v) of degree <= L.
template <int L>
[[gnu::always_inline]] inline void lanes_rtuv(V8* R, const double* Xl, const double* vals, int64_t ld,
                                              const int32_t* offs, unsigned mask) {
  const V8 X[3] = {load8(Xl), load8(Xl + kCoul3cLanes), load8(Xl + 2 * kCoul3cLanes)};
  // All eight offsets are copied whatever the mask, so offs must have eight readable entries even
  // for a partly filled batch.
  __m256i idx;
  std::memcpy(&idx, offs, sizeof idx);
  V8 B[L + 1];
  for (int m = 0; m <= L; ++m) {
    // A lane outside the mask keeps the zero source and its address is never accessed. The scale 8
    // turns offsets counted in doubles into bytes: with ld = 100, m = 2 and offset 5, the lane
    // reads vals[205].
    const __m512d v =
        _mm512_mask_i32gather_pd(_mm512_setzero_pd(), static_cast<__mmask8>(mask), idx, vals + m * ld, 8);
    std::memcpy(&B[m], &v, sizeof v);
  }
  rtuv_fixed<L>(X, B, R);
}

// Row n of the auxiliary side, sum_m P[m] R(n + m) (coul3c.cpp's row_pair).
template <int LP, int LQ, std::size_t... M>
[[gnu::always_inline]] inline V8 row_pair(const V8* R, const V8* pv, int base, std::index_sequence<M...>) {
  // The table has one row of NP entries per auxiliary index n, hence base = n NP; each entry is
  // the position of n + m in R.
  constexpr auto& sum = kHermSumIndex<LQ, LP>;
  // The m = 0 term starts the sum, so the pack holds only NP - 1 indices and is empty for LP = 0.
  // The fold adds in rising m, which fixes the rounding.
  V8 v = pv[0] * R[sum[base]];
  ((v = v + pv[M + 1] * R[sum[base + M + 1]]), ...);
  return v;
}

template <int LP, int LQ, std::size_t... N>
[[gnu::always_inline]] inline void aux_rows(const V8* R, const V8* pv, double* acc, std::index_sequence<N...>) {
  constexpr int NP = herm_count(LP);
  (add8(acc + N * kCoul3cLanes, row_pair<LP, LQ>(R, pv, N * NP, std::make_index_sequence<NP - 1>{})), ...);
}

// R depends only on the geometry and the degrees, so it is built once and reused for every
// component.
template <int LP, int LQ>
void lanes_to_aux(const double* X, const double* pv, const double* vals, int64_t ld, const int32_t* offs,
                  unsigned mask, int ncomp, double* acc) {
  constexpr int NP = herm_count(LP), NQ = herm_count(LQ), L = LP + LQ;
  V8 R[herm_count(L)];
  lanes_rtuv<L>(R, X, vals, ld, offs, mask);
  V8 P[NP];
  for (int c = 0; c < ncomp; ++c) {
    // The pair vectors differ from lane to lane, so each element loads eight neighbouring doubles.
    for (int m = 0; m < NP; ++m) P[m] = load8(pv + (static_cast<int64_t>(c) * NP + m) * kCoul3cLanes);
    aux_rows<LP, LQ>(R, P, acc + static_cast<int64_t>(c) * NQ * kCoul3cLanes, std::make_index_sequence<NQ>{});
  }
}

// Row n of the pair side, sum_m (-1)^(t_m+u_m+v_m) Q[m] R(n + m) from m =
// first on (coul3c.cpp's row_aux).
template <int LP, int LQ, int first, std::size_t... M>
[[gnu::always_inline]] inline V8 row_aux(const V8* R, const double* qv, int base, std::index_sequence<M...>) {
  // The template arguments are swapped against row_pair: here a row belongs to a pair index n and
  // has NQ entries, so base = n NQ.
  constexpr auto& sum = kHermSumIndex<LP, LQ>;
  V8 v = qv[first] * R[sum[base + first]];
  // The first term has no running sum to be subtracted from, so an odd one is negated by itself;
  // later terms choose between adding and subtracting.
  if constexpr (herm_parity(first) < 0) v = -v;
  ((v = herm_parity(first + 1 + M) < 0 ? v - qv[first + 1 + M] * R[sum[base + first + 1 + M]]
                                       : v + qv[first + 1 + M] * R[sum[base + first + 1 + M]]),
   ...);
  return v;
}

template <int LP, int LQ, int first, std::size_t... N>
[[gnu::always_inline]] inline void pair_rows(const V8* R, const double* qv, double* acc, std::index_sequence<N...>) {
  constexpr int NQ = herm_count(LQ);
  (add8(acc + N * kCoul3cLanes, row_aux<LP, LQ, first>(R, qv, N * NQ, std::make_index_sequence<NQ - first - 1>{})),
   ...);
}

// All lanes share one auxiliary record, so q is an ordinary array of scalars, while acc stays
// lane-major.
template <int LP, int LQ>
void lanes_to_pair(const double* X, const double* q, const double* vals, int64_t ld, const int32_t* offs,
                   unsigned mask, int ncomp, int top, double* acc) {
  constexpr int NP = herm_count(LP), NQ = herm_count(LQ), L = LP + LQ;
  V8 R[herm_count(L)];
  lanes_rtuv<L>(R, X, vals, ld, offs, mask);
  for (int c = 0; c < ncomp; ++c) {
    const double* qv = q + static_cast<int64_t>(c) * NQ;
    double* a = acc + static_cast<int64_t>(c) * NP * kCoul3cLanes;
    // The starting index is a template argument, so this one test per component selects a fully
    // unrolled row; the skipped terms are exactly those below degree LQ.
    if (top != 0)
      pair_rows<LP, LQ, cart_start(LQ)>(R, qv, a, std::make_index_sequence<NP>{});
    else
      pair_rows<LP, LQ, 0>(R, qv, a, std::make_index_sequence<NP>{});
  }
}

using ToAux = void (*)(const double*, const double*, const double*, int64_t, const int32_t*, unsigned, int, double*);
using ToPair = void (*)(const double*, const double*, const double*, int64_t, const int32_t*, unsigned, int, int,
                        double*);

// Slot K stands for LP = K / 6 and LQ = K % 6, so K = 17 gives LP = 2, LQ = 5. The dispatchers
// must use the same formula.
template <std::size_t... K>
constexpr std::array<ToAux, sizeof...(K)> make_to_aux(std::index_sequence<K...>) {
  return {&lanes_to_aux<static_cast<int>(K) / (kAuxMax + 1), static_cast<int>(K) % (kAuxMax + 1)>...};
}
template <std::size_t... K>
constexpr std::array<ToPair, sizeof...(K)> make_to_pair(std::index_sequence<K...>) {
  return {&lanes_to_pair<static_cast<int>(K) / (kAuxMax + 1), static_cast<int>(K) % (kAuxMax + 1)>...};
}

// Being constexpr, the tables are filled at compile time, and no code built for the 512-bit target
// runs at program start.
constexpr auto kToAux = make_to_aux(std::make_index_sequence<kSlots>{});
constexpr auto kToPair = make_to_pair(std::make_index_sequence<kSlots>{});
static_assert(kToAux.size() == kSlots && kToPair.size() == kSlots, "a kernel for every degree pair");

}  // namespace

// Degrees are not checked: LQ = 6 would select the slot of (LP + 1, 0), or run past the table when
// LP = 4. Call only after coul3c_lanes_available() has returned true.
void coul3c_lanes_to_aux(int LP, int LQ, const double* X, const double* pv, const double* vals, int64_t ld,
                         const int32_t* offs, unsigned mask, int ncomp, double* acc) {
  kToAux[LP * (kAuxMax + 1) + LQ](X, pv, vals, ld, offs, mask, ncomp, acc);
}

void coul3c_lanes_to_pair(int LP, int LQ, const double* X, const double* q, const double* vals, int64_t ld,
                          const int32_t* offs, unsigned mask, int ncomp, int top, double* acc) {
  kToPair[LP * (kAuxMax + 1) + LQ](X, q, vals, ld, offs, mask, ncomp, top, acc);
}

#pragma GCC pop_options

// Defined after the target options are popped, so the query itself needs no 512-bit instructions
// and can run on any x86-64 processor.
bool coul3c_lanes_available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

#else

// On other platforms the answer is fixed, and the empty kernels below only satisfy the linker;
// calling one would leave acc unchanged.
bool coul3c_lanes_available() { return false; }
void coul3c_lanes_to_aux(int, int, const double*, const double*, const double*, int64_t, const int32_t*, unsigned, int,
                         double*) {}
void coul3c_lanes_to_pair(int, int, const double*, const double*, const double*, int64_t, const int32_t*, unsigned,
                          int, int, double*) {}

#endif
