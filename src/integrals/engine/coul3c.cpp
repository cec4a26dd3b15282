#include "integrals/engine/coul3c.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/coul3c_lanes.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/rtuv_fixed.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr double kPiQuarter = 0.7853981633974483;  // pi / 4

// The common loop: pairs outer; auxiliary primitives inner, near branch on
// list 1 until the first far primitive, whose list-2 record covers the rest
// of the atom. begin_pair(pair) runs before a pair's inner loop; step(pair,
// Q, cube) is the member's work on the record of the branch.
template <class BeginPair, class Step>
void coul3c_loop(const char* routine, PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs,
                 int naux, int npair, double threshold, double* block, BeginPair begin_pair, Step step) {
  const double cut = -std::log(threshold);
  double* b = block;
  double* cube = block + (kBoysMaxOrder + 1);
  const double* C = aux1[0].centre;
  for (int ip = 0; ip < npair; ++ip) {
    PrimitiveRecord& P = pairs[ip];
    begin_pair(P);
    const double X[3] = {P.centre[0] - C[0], P.centre[1] - C[1], P.centre[2] - C[2]};
    const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
    const double p = P.exponent;
    for (int k = 0; k < naux; ++k) {
      const double q = aux1[k].exponent;
      const double mu = p * q / (p + q);
      const double T = mu * R2;
      // The far values divide by R^2: a pair on the auxiliary atom stays near.
      const bool far = T >= cut && R2 > 0.0;
      PrimitiveRecord& Q = far ? aux2[k] : aux1[k];
      const int L = P.degree + Q.degree;
      herm_check_degrees(routine, P.degree, Q.degree, 0);
      if (!far) {
        boys_eval(b, L, T, -2.0 * mu, P.prefactor * std::sqrt(mu));
      } else {
        // Large-T limit of K sqrt(mu) (-2 mu)^m F_m(T): derivatives of K sqrt(pi)/(2R).
        b[0] = P.prefactor * std::sqrt(kPiQuarter / R2);
        for (int m = 0; m < L; ++m) b[m + 1] = -(2 * m + 1) * b[m] / R2;
      }
      herm_rtuv(L, X, b, cube);
      step(P, Q, cube);
      if (far) break;
    }
  }
}

// ---- the fast path of the two value members -------------------------------
//
// Pair records in chunks per auxiliary atom: the Boys values of all near
// record pairs of a chunk in one batch (boys_eval_batch, up to the chunk's
// highest total degree), then per record pair the Hermite recursion and the
// contraction as straight-line code for the pair's and the record's degrees
// (rtuv_fixed.hpp) while both are within the unrolled range, else
// herm_rtuv's cube and the table kernels. The sums run over the same terms
// in the same order as on the cube path; the results differ from its only
// through the Boys values, by a few units in the last place.

constexpr int kFixedPair = 4;  // pair degrees unrolled: 0..4
constexpr int kFixedAux = 5;   // auxiliary degrees unrolled: 0..5

// 0: the cube path everywhere; 1: the unrolled kernels one record pair at a
// time; 2: as 1, but pair records of one degree (<= kFixedPair) meet the
// auxiliary records of degree <= kFixedAux kCoul3cLanes at a time
// (coul3c_lanes.hpp), their results summed in the lanes first.
int coul3c_top_path() { return coul3c_lanes_available() ? 2 : 1; }
int g_coul3c_path = coul3c_top_path();

// Near record pairs per chunk: batches long enough that the arguments'
// dependency chains (interpolation, exp, recursion) overlap.
constexpr int kBatchCombos = 256;

// Q buffer 2 += (-1)^(t_n+u_n+v_n) sum_m P buffer 1 [m] R(n + m), n of
// degree <= LQ, m <= LP, summed over m from the first product on.
template <int LP, int LQ, std::size_t... M>
[[gnu::always_inline]] inline double row_pair(const double* R, const double* pv, int base,
                                              std::index_sequence<M...>) {
  constexpr auto& sum = kHermSumIndex<LQ, LP>;
  double v = pv[0] * R[sum[base]];
  ((v = v + pv[M + 1] * R[sum[base + M + 1]]), ...);
  return v;
}

template <int LP, int LQ, std::size_t... N>
[[gnu::always_inline]] inline void to_aux_rows(const double* R, const double* pv, double* qv,
                                               std::index_sequence<N...>) {
  constexpr int NP = herm_count(LP);
  // Odd n: the cube path adds into the negated element and negates back,
  // -(v + -q) = q - v.
  ((qv[N] = herm_parity(N) < 0 ? qv[N] - row_pair<LP, LQ>(R, pv, N * NP, std::make_index_sequence<NP - 1>{})
                                : row_pair<LP, LQ>(R, pv, N * NP, std::make_index_sequence<NP - 1>{}) + qv[N]),
   ...);
}

template <int LP, int LQ>
void fixed_to_aux(const PrimitiveRecord& P, const PrimitiveRecord& Q, const double* X, const double* b, int ncomp,
                  int) {
  constexpr int NP = herm_count(LP), NQ = herm_count(LQ);
  double R[herm_count(LP + LQ)];
  rtuv_fixed<LP + LQ>(X, b, R);
  for (int c = 0; c < ncomp; ++c)
    to_aux_rows<LP, LQ>(R, P.buffer1 + static_cast<int64_t>(c) * NP, Q.buffer2 + static_cast<int64_t>(c) * NQ,
                        std::make_index_sequence<NQ>{});
}

// P buffer 2 += sum_m (-1)^(t_m+u_m+v_m) Q buffer 1 [m] R(n + m), m from
// first .. NQ - 1 (the entries below first are zero: skipping them leaves
// the sums' values as they are).
template <int LP, int LQ, int first, std::size_t... M>
[[gnu::always_inline]] inline double row_aux(const double* R, const double* qv, int base,
                                             std::index_sequence<M...>) {
  constexpr auto& sum = kHermSumIndex<LP, LQ>;
  double v = qv[first] * R[sum[base + first]];
  if constexpr (herm_parity(first) < 0) v = -v;
  ((v = herm_parity(first + 1 + M) < 0 ? v - qv[first + 1 + M] * R[sum[base + first + 1 + M]]
                                       : v + qv[first + 1 + M] * R[sum[base + first + 1 + M]]),
   ...);
  return v;
}

template <int LP, int LQ, int first, std::size_t... N>
[[gnu::always_inline]] inline void to_pair_rows(const double* R, const double* qv, double* pv,
                                                std::index_sequence<N...>) {
  constexpr int NQ = herm_count(LQ);
  ((pv[N] = row_aux<LP, LQ, first>(R, qv, N * NQ, std::make_index_sequence<NQ - first - 1>{}) + pv[N]), ...);
}

// top nonzero: Q's vectors are zero below degree LQ.
template <int LP, int LQ>
void fixed_to_pair(const PrimitiveRecord& P, const PrimitiveRecord& Q, const double* X, const double* b, int ncomp,
                   int top) {
  constexpr int NP = herm_count(LP), NQ = herm_count(LQ);
  double R[herm_count(LP + LQ)];
  rtuv_fixed<LP + LQ>(X, b, R);
  for (int c = 0; c < ncomp; ++c) {
    const double* qv = Q.buffer1 + static_cast<int64_t>(c) * NQ;
    double* pv = P.buffer2 + static_cast<int64_t>(c) * NP;
    if (top != 0)
      to_pair_rows<LP, LQ, cart_start(LQ)>(R, qv, pv, std::make_index_sequence<NP>{});
    else
      to_pair_rows<LP, LQ, 0>(R, qv, pv, std::make_index_sequence<NP>{});
  }
}

using FixedKernel = void (*)(const PrimitiveRecord&, const PrimitiveRecord&, const double*, const double*, int, int);

template <std::size_t... K>
constexpr std::array<FixedKernel, sizeof...(K)> make_to_aux(std::index_sequence<K...>) {
  return {&fixed_to_aux<static_cast<int>(K) / (kFixedAux + 1), static_cast<int>(K) % (kFixedAux + 1)>...};
}
template <std::size_t... K>
constexpr std::array<FixedKernel, sizeof...(K)> make_to_pair(std::index_sequence<K...>) {
  return {&fixed_to_pair<static_cast<int>(K) / (kFixedAux + 1), static_cast<int>(K) % (kFixedAux + 1)>...};
}

constexpr int kFixedSlots = (kFixedPair + 1) * (kFixedAux + 1);
constexpr auto kToAux = make_to_aux(std::make_index_sequence<kFixedSlots>{});
constexpr auto kToPair = make_to_pair(std::make_index_sequence<kFixedSlots>{});
static_assert(kToAux.size() == kFixedSlots && kToPair.size() == kFixedSlots, "a kernel for every degree pair");

// Whether all ncomp vectors of record Q (buffer 1) vanish below its degree.
bool top_degree_only(const PrimitiveRecord& Q, int ncomp) {
  const int NQ = herm_count(Q.degree), first = cart_start(Q.degree);
  for (int c = 0; c < ncomp; ++c)
    for (int m = 0; m < first; ++m)
      if (Q.buffer1[static_cast<int64_t>(c) * NQ + m] != 0.0) return false;
  return true;
}

// Boys arguments of one pair record (exponent p, squared distance R2) with
// the n auxiliary exponents q: mu = p q / (p + q), T = mu R2, c = -2 mu, and
// mu itself into s (made the scale by scaled_roots). Two lanes at a time;
// the arrays hold n rounded up to even doubles.
inline void boys_arguments(double* T, double* c, double* s, const double* q, int n, double p, double R2) {
#if defined(__SSE2__)
  const __m128d vp = _mm_set1_pd(p), vr = _mm_set1_pd(R2), m2 = _mm_set1_pd(-2.0);
  for (int k = 0; k < n; k += 2) {
    const __m128d vq = _mm_loadu_pd(q + k);
    const __m128d mu = _mm_div_pd(_mm_mul_pd(vp, vq), _mm_add_pd(vp, vq));
    _mm_storeu_pd(T + k, _mm_mul_pd(mu, vr));
    _mm_storeu_pd(c + k, _mm_mul_pd(m2, mu));
    _mm_storeu_pd(s + k, mu);
  }
#else
  for (int k = 0; k < n; ++k) {
    const double mu = p * q[k] / (p + q[k]);
    T[k] = mu * R2;
    c[k] = -2.0 * mu;
    s[k] = mu;
  }
#endif
}

// s[k] = K sqrt(s[k]), k < n (s holds n rounded up to even doubles).
inline void scaled_roots(double* s, int n, double K) {
#if defined(__SSE2__)
  const __m128d vk = _mm_set1_pd(K);
  for (int k = 0; k < n; k += 2) _mm_storeu_pd(s + k, _mm_mul_pd(vk, _mm_sqrt_pd(_mm_loadu_pd(s + k))));
#else
  for (int k = 0; k < n; ++k) s[k] = K * std::sqrt(s[k]);
#endif
}

// The loop of both value members on the fast path. to_pair: the reverse
// direction (herm_pair_aux_coulomb_b); clear as there.
void coul3c_fast(const char* routine, bool to_pair, PrimitiveRecord* aux1, PrimitiveRecord* aux2,
                 PrimitiveRecord* pairs, int naux, int npair, int ncomp, int clear, double threshold) {
  const double cut = -std::log(threshold);
  int lp_max = 0, lq_max = 0;
  for (int ip = 0; ip < npair; ++ip) lp_max = std::max(lp_max, pairs[ip].degree);
  for (int k = 0; k < naux; ++k) lq_max = std::max(lq_max, aux1[k].degree);
  herm_check_degrees(routine, lp_max, lq_max, 0);
  // Pair records go in chunks whose near records number at most cap (and
  // at least one record): their Boys arguments T, c, s side by side, then
  // one batch of values (order-major, ld = the chunk's count). Per
  // auxiliary record: exponent, the highest degree of records 0 .. k - 1,
  // and the top-degree flags of both lists. Per pair of the chunk: its
  // near count.
  const int cap = std::max(kBatchCombos, naux);
  const int64_t ncap = cap + naux + 2;  // a chunk ends below cap + naux; the lane pair may run one over
  // Lane path: per auxiliary record of degree <= kFixedAux its lane sums
  // (auxiliary side; ncomp herm_count(LQ) elements side by side, from
  // qacc_at[k]); per pair of a chunk its first near record in the batch;
  // one lane group's separations, pair vectors and sums.
  const bool lanes = g_coul3c_path == 2;
  int64_t qacc_size = 0;
  if (lanes && !to_pair)
    for (int k = 0; k < naux; ++k)
      if (aux1[k].degree <= kFixedAux) qacc_size += static_cast<int64_t>(ncomp) * herm_count(aux1[k].degree) * kCoul3cLanes;
  const int64_t group_size = static_cast<int64_t>(ncomp) * herm_count(kFixedPair) * kCoul3cLanes;
  const int64_t lane_size = qacc_size + naux + npair + (lanes ? 3 * kCoul3cLanes + 2 * group_size : 0);
  double* block = mem_alloc_n<double>(3 * ncap + static_cast<int64_t>(kBoysMaxOrder + 1) * ncap + 4 * naux + 2 +
                                      (kBoysMaxOrder + 1) + npair + lane_size);
  double* bT = block;
  double* bc = bT + ncap;
  double* bs = bc + ncap;
  double* vals = bs + ncap;
  double* qexp = vals + static_cast<int64_t>(kBoysMaxOrder + 1) * ncap;
  double* top1 = qexp + naux + 1;
  double* top2 = top1 + naux;
  double* b = top2 + naux;
  int* lq_before = reinterpret_cast<int*>(b + kBoysMaxOrder + 1);  // naux + 1 ints in naux + 1 doubles
  int* nnear = reinterpret_cast<int*>(lq_before + 2 * (naux + 1));  // npair ints in npair doubles
  double* qacc = b + (kBoysMaxOrder + 1) + (naux + 1) + npair;     // behind nnear
  int64_t* qacc_at = reinterpret_cast<int64_t*>(qacc + qacc_size);  // naux
  int* jfirst = reinterpret_cast<int*>(qacc_at + naux);              // npair ints in npair doubles
  double* lane_X = reinterpret_cast<double*>(qacc_at + naux) + npair;
  double* lane_pv = lane_X + 3 * kCoul3cLanes;
  double* lane_acc = lane_pv + group_size;
  if (lanes && !to_pair) {
    int64_t at = 0;
    for (int k = 0; k < naux; ++k) {
      qacc_at[k] = at;
      if (aux1[k].degree <= kFixedAux) at += static_cast<int64_t>(ncomp) * herm_count(aux1[k].degree) * kCoul3cLanes;
    }
    vec_set(qacc, static_cast<int>(qacc_size), 0.0);
  }
  lq_before[0] = 0;
  qexp[naux] = 1.0;  // the padding lane of boys_arguments
  for (int k = 0; k < naux; ++k) {
    qexp[k] = aux1[k].exponent;
    lq_before[k + 1] = std::max(lq_before[k], aux1[k].degree);
    if (to_pair) {
      top1[k] = top_degree_only(aux1[k], ncomp);
      top2[k] = aux2 != nullptr && top_degree_only(aux2[k], ncomp);
    }
  }
  double* cube_block = nullptr;  // herm_rtuv's cube, for degrees beyond the unrolled ones
  const double* C = aux1[0].centre;
  for (int ip0 = 0; ip0 < npair;) {
    // The chunk's Boys arguments.
    int count = 0, ip1 = ip0, nmax = 0;
    for (; ip1 < npair && count < cap; ++ip1) {
      const PrimitiveRecord& P = pairs[ip1];
      const double X[3] = {P.centre[0] - C[0], P.centre[1] - C[1], P.centre[2] - C[2]};
      const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
      const double p = P.exponent, K = P.prefactor;
      // The far values divide by R^2: a pair on the auxiliary atom stays near.
      // Exponents ascend, so T does: the near records are a leading run.
      int n = 0;
      if (R2 == 0.0 || p * qexp[0] / (p + qexp[0]) * R2 < cut) {
        double* T = bT + count;
        double* cm = bc + count;
        double* sq = bs + count;
        boys_arguments(T, cm, sq, qexp, naux, p, R2);
        if (R2 == 0.0)
          n = naux;
        else
          while (n < naux && T[n] < cut) ++n;
        scaled_roots(sq, n, K);
      }
      nnear[ip1 - ip0] = n;
      count += n;
      if (n > 0) nmax = std::max(nmax, P.degree + lq_before[n]);
    }
    // Boys values of every near record pair of the chunk up to the chunk's
    // highest degree, in one batch: the few orders beyond a pair's own
    // L = L_P + L_Q cost less than splitting the batch by L. The values
    // reach a pair's orders by downward recursion from nmax rather than
    // from L, and on the vector path exp(-T) is the vector library's, so
    // they agree with boys_eval (the cube path's) to a few units in the
    // last place, not bit for bit.
    if (count > 0) boys_eval_batch(vals, count, nmax, count, bT, bc, bs);
    // Record k of pair ip alone (near: its Boys values at jk of the batch;
    // far: k == n).
    auto one = [&](int ip, int k, int jk) {
      PrimitiveRecord& P = pairs[ip];
      const double X[3] = {P.centre[0] - C[0], P.centre[1] - C[1], P.centre[2] - C[2]};
      const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
      const int LP = P.degree;
      const bool far = k == nnear[ip - ip0];
      PrimitiveRecord& Q = far ? aux2[k] : aux1[k];
      const int LQ = Q.degree, L = LP + LQ;
      if (!far) {
        for (int m = 0; m <= L; ++m) b[m] = vals[static_cast<int64_t>(m) * count + jk];
      } else {
        // Large-T limit of K sqrt(mu) (-2 mu)^m F_m(T): derivatives of K sqrt(pi)/(2R).
        b[0] = P.prefactor * std::sqrt(kPiQuarter / R2);
        for (int m = 0; m < L; ++m) b[m + 1] = -(2 * m + 1) * b[m] / R2;
      }
      if (LP <= kFixedPair && LQ <= kFixedAux) {
        const int slot = LP * (kFixedAux + 1) + LQ;
        if (to_pair)
          kToPair[slot](P, Q, X, b, ncomp, static_cast<int>((far ? top2 : top1)[k]));
        else
          kToAux[slot](P, Q, X, b, ncomp, 0);
      } else {
        if (cube_block == nullptr) cube_block = mem_alloc_n<double>(kRtuvBlockSize);
        double* cube = cube_block + (kBoysMaxOrder + 1);
        herm_rtuv(L, X, b, cube);
        if (to_pair)
          herm_3c_step_to_pair(P, Q, cube, ncomp);
        else
          herm_3c_step_to_aux(P, Q, cube, ncomp);
      }
    };
    int j = 0;  // the chunk's near record of (ip, k)
    for (int ip = ip0; ip < ip1; ++ip) {
      jfirst[ip - ip0] = j;
      j += nnear[ip - ip0];
      if (to_pair && clear != 0) vec_set(pairs[ip].buffer2, ncomp * herm_count(pairs[ip].degree), 0.0);
    }
    if (lanes) {
      // Lane groups: the chunk's pair records of one degree, ascending.
      for (int LP = 0; LP <= kFixedPair; ++LP) {
        const int NP = herm_count(LP);
        for (int ip = ip0; ip < ip1;) {
          int member[kCoul3cLanes];
          int nl = 0, nmost = 0;
          for (; ip < ip1 && nl < kCoul3cLanes; ++ip)
            if (pairs[ip].degree == LP) {
              member[nl++] = ip;
              nmost = std::max(nmost, nnear[ip - ip0]);
            }
          if (nl == 0) break;
          for (int l = 0; l < kCoul3cLanes; ++l)
            for (int d = 0; d < 3; ++d)
              lane_X[d * kCoul3cLanes + l] = l < nl ? pairs[member[l]].centre[d] - C[d] : 0.0;
          if (to_pair) {
            vec_set(lane_acc, static_cast<int>(ncomp * NP * kCoul3cLanes), 0.0);
          } else {
            for (int e = 0; e < ncomp * NP; ++e)
              for (int l = 0; l < kCoul3cLanes; ++l)
                lane_pv[e * kCoul3cLanes + l] = l < nl ? pairs[member[l]].buffer1[e] : 0.0;
          }
          for (int k = 0; k < nmost; ++k) {
            const int LQ = aux1[k].degree;
            if (LQ > kFixedAux) continue;
            int32_t offs[kCoul3cLanes] = {};
            unsigned mask = 0;
            for (int l = 0; l < nl; ++l)
              if (k < nnear[member[l] - ip0]) {
                mask |= 1u << l;
                offs[l] = jfirst[member[l] - ip0] + k;
              }
            if (to_pair)
              coul3c_lanes_to_pair(LP, LQ, lane_X, aux1[k].buffer1, vals, count, offs, mask, ncomp,
                                   static_cast<int>(top1[k]), lane_acc);
            else
              coul3c_lanes_to_aux(LP, LQ, lane_X, lane_pv, vals, count, offs, mask, ncomp, qacc + qacc_at[k]);
          }
          if (to_pair)
            for (int l = 0; l < nl; ++l) {
              double* pv = pairs[member[l]].buffer2;
              for (int e = 0; e < ncomp * NP; ++e) pv[e] = pv[e] + lane_acc[e * kCoul3cLanes + l];
            }
        }
      }
    }
    for (int ip = ip0; ip < ip1; ++ip) {
      const int n = nnear[ip - ip0], j0 = jfirst[ip - ip0];
      const bool in_lanes = lanes && pairs[ip].degree <= kFixedPair;
      for (int k = 0; k < n; ++k)
        if (!in_lanes || aux1[k].degree > kFixedAux) one(ip, k, j0 + k);
      if (n < naux) one(ip, n, -1);
    }
    ip0 = ip1;
  }
  // The auxiliary side's lane sums, lane 0 first, into the records.
  if (lanes && !to_pair)
    for (int k = 0; k < naux; ++k) {
      const int LQ = aux1[k].degree, NQ = herm_count(LQ);
      if (LQ > kFixedAux) continue;
      for (int c = 0; c < ncomp; ++c)
        for (int m = 0; m < NQ; ++m) {
          const double* a = qacc + qacc_at[k] + (static_cast<int64_t>(c) * NQ + m) * kCoul3cLanes;
          double v = a[0];
          for (int l = 1; l < kCoul3cLanes; ++l) v = v + a[l];
          double& q = aux1[k].buffer2[static_cast<int64_t>(c) * NQ + m];
          q = herm_parity(m) < 0 ? q - v : q + v;
        }
    }
  if (cube_block != nullptr) mem_free(cube_block);
  mem_free(block);
}

}  // namespace

int herm_pair_aux_coulomb_set_path(int level) {
  const int old = g_coul3c_path;
  g_coul3c_path = level < 0 ? coul3c_top_path() : std::min(level, coul3c_top_path());
  return old;
}

void herm_pair_aux_coulomb(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, int32_t naux,
                           int32_t npair, int32_t ncomp, double threshold) {
  if (naux <= 0 || npair <= 0) return;
  if (g_coul3c_path != 0) {
    coul3c_fast("herm_pair_aux_coulomb", false, aux1, aux2, pairs, naux, npair, ncomp, 0, threshold);
    return;
  }
  double* block = mem_alloc_n<double>(kRtuvBlockSize);
  coul3c_loop(
      "herm_pair_aux_coulomb", aux1, aux2, pairs, naux, npair, threshold, block, [](PrimitiveRecord&) {},
      [ncomp](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) { herm_3c_step_to_aux(P, Q, cube, ncomp); });
  mem_free(block);
}

void herm_pair_aux_coulomb_b(PrimitiveRecord* pairs, PrimitiveRecord* aux1, PrimitiveRecord* aux2, int32_t npair,
                             int32_t naux, int32_t ncomp, int32_t clear, double threshold) {
  if (npair <= 0) return;
  if (naux <= 0) {
    if (clear != 0) herm_3c_clear_pairs(pairs, npair, ncomp);
    return;
  }
  if (g_coul3c_path != 0) {
    coul3c_fast("herm_pair_aux_coulomb_b", true, aux1, aux2, pairs, naux, npair, ncomp, clear, threshold);
    return;
  }
  double* block = mem_alloc_n<double>(kRtuvBlockSize);
  coul3c_loop(
      "herm_pair_aux_coulomb_b", aux1, aux2, pairs, naux, npair, threshold, block,
      [ncomp, clear](PrimitiveRecord& P) {
        if (clear != 0) vec_set(P.buffer2, ncomp * herm_count(P.degree), 0.0);
      },
      [ncomp](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) { herm_3c_step_to_pair(P, Q, cube, ncomp); });
  mem_free(block);
}

void herm_pair_aux_coulomb_grad(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, double* out,
                                int32_t naux, int32_t npair, int32_t ncomp, int32_t nout, double threshold) {
  vec_set(out, nout, 0.0);
  if (naux <= 0 || npair <= 0) return;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + kCartTripleCount);
  double* W = block + kRtuvBlockSize;
  coul3c_loop(
      "herm_pair_aux_coulomb_grad", aux1, aux2, pairs, naux, npair, threshold, block, [](PrimitiveRecord&) {},
      [=](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) {
        herm_3c_step_grad(out, W, P, Q, cube, ncomp, nout);
      });
  mem_free(block);
}

void herm_pair_aux_coulomb_d1(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, int32_t naux,
                              int32_t npair, int32_t ncomp, double threshold, int32_t offset_1, int32_t offset_2,
                              int32_t offset_3, int32_t stride) {
  if (naux <= 0 || npair <= 0) return;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + 6 * kCartTripleCount);
  double* W = block + kRtuvBlockSize;
  coul3c_loop(
      "herm_pair_aux_coulomb_d1", aux1, aux2, pairs, naux, npair, threshold, block, [](PrimitiveRecord&) {},
      [=](PrimitiveRecord& P, PrimitiveRecord& Q, const double* cube) {
        const int LP = P.degree, LQ = Q.degree, NP = herm_count(LP), NQ = herm_count(LQ);
        for (int c = 0; c < ncomp; ++c) {
          vec_set(W, 6 * NQ, 0.0);
          for (int s = 0; s < 6; ++s)
            herm_scatter_table[LQ](W + s * NQ, cube, P.buffer1 + static_cast<int64_t>(6 * c + s) * NP,
                                   herm_gather_table[LP]);
          for (int s = 0; s < 6; ++s) herm_flip_odd(W + s * NQ, LQ);
          auto V = [&](int v) { return Q.buffer2 + static_cast<int64_t>(v) * NQ; };
          const int c_off = c * stride;
          vec_axpy(V(offset_1 + c_off), W, 3 * NQ, 1.0);
          vec_axpy(V(offset_2 + c_off), W + 3 * NQ, 3 * NQ, 1.0);
          // Translational invariance: d/dC = -(d/dA + d/dB).
          vec_axpy(V(offset_3 + c_off), W, 3 * NQ, -1.0);
          vec_axpy(V(offset_3 + c_off), W + 3 * NQ, 3 * NQ, -1.0);
        }
      });
  mem_free(block);
}
