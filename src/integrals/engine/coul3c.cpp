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
    double X[3];
    const double R2 = herm_3c_separation(P, C, X);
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

// row_pair and row_aux have twins over vector lanes in coul3c_lanes.cpp,
// kept apart because that file compiles them for the 512-bit target only.
//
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

// Shared values of one fast-path call: the call's lists, its scratch layout
// and the chunk of pair records at hand.
//
// Pair records go in chunks whose near records number at most cap (and at
// least one record): their Boys arguments T, c, s side by side, then one
// batch of values (order-major, ld = the chunk's count). Per auxiliary
// record: exponent, the highest degree of records 0 .. k - 1, and the
// top-degree flags of both lists. Per pair of the chunk: its near count.
// Lane path: per auxiliary record of degree <= kFixedAux its lane sums
// (auxiliary side; ncomp herm_count(LQ) elements side by side, from
// qacc_at[k]); per pair of a chunk its first near record in the batch; one
// lane group's separations, pair vectors and sums.
struct FastRun {
  bool to_pair;  // the reverse direction (herm_pair_aux_coulomb_b)
  PrimitiveRecord* aux1;
  PrimitiveRecord* aux2;
  PrimitiveRecord* pairs;
  int naux, npair, ncomp, clear;
  double cut;       // -ln(threshold)
  const double* C;  // the auxiliary centre
  bool lanes;       // g_coul3c_path == 2
  int cap;
  int64_t ncap;  // a chunk ends below cap + naux; the lane pair may run one over
  int64_t qacc_size;
  int64_t group_size;
  double* block;
  double* bT;
  double* bc;
  double* bs;
  double* vals;
  double* qexp;
  double* top1;
  double* top2;
  double* b;
  int* lq_before;    // naux + 1 ints in naux + 1 doubles
  int* nnear;        // npair ints in npair doubles
  double* qacc;      // behind nnear
  int64_t* qacc_at;  // naux
  int* jfirst;       // npair ints in npair doubles
  double* lane_X;
  double* lane_pv;
  double* lane_acc;
  double* cube_block = nullptr;  // herm_rtuv's cube, for degrees beyond the unrolled ones
  // The chunk: pair records ip0 .. ip1 - 1, count near record pairs.
  int ip0 = 0, ip1 = 0, count = 0;
};

// The arena block of a call and the arrays inside it.
void fast_alloc(FastRun& r) {
  const int naux = r.naux, npair = r.npair, ncomp = r.ncomp;
  r.cap = std::max(kBatchCombos, naux);
  r.ncap = r.cap + naux + 2;
  r.lanes = g_coul3c_path == 2;
  r.qacc_size = 0;
  if (r.lanes && !r.to_pair)
    for (int k = 0; k < naux; ++k)
      if (r.aux1[k].degree <= kFixedAux)
        r.qacc_size += static_cast<int64_t>(ncomp) * herm_count(r.aux1[k].degree) * kCoul3cLanes;
  r.group_size = static_cast<int64_t>(ncomp) * herm_count(kFixedPair) * kCoul3cLanes;
  const int64_t lane_size = r.qacc_size + naux + npair + (r.lanes ? 3 * kCoul3cLanes + 2 * r.group_size : 0);
  const int64_t ncap = r.ncap;
  r.block = mem_alloc_n<double>(3 * ncap + static_cast<int64_t>(kBoysMaxOrder + 1) * ncap + 4 * naux + 2 +
                                (kBoysMaxOrder + 1) + npair + lane_size);
  r.bT = r.block;
  r.bc = r.bT + ncap;
  r.bs = r.bc + ncap;
  r.vals = r.bs + ncap;
  r.qexp = r.vals + static_cast<int64_t>(kBoysMaxOrder + 1) * ncap;
  r.top1 = r.qexp + naux + 1;
  r.top2 = r.top1 + naux;
  r.b = r.top2 + naux;
  r.lq_before = reinterpret_cast<int*>(r.b + kBoysMaxOrder + 1);
  r.nnear = reinterpret_cast<int*>(r.lq_before + 2 * (naux + 1));
  r.qacc = r.b + (kBoysMaxOrder + 1) + (naux + 1) + npair;
  r.qacc_at = reinterpret_cast<int64_t*>(r.qacc + r.qacc_size);
  r.jfirst = reinterpret_cast<int*>(r.qacc_at + naux);
  r.lane_X = reinterpret_cast<double*>(r.qacc_at + naux) + npair;
  r.lane_pv = r.lane_X + 3 * kCoul3cLanes;
  r.lane_acc = r.lane_pv + r.group_size;
}

// Per auxiliary record: its lane sums' offset (cleared), exponent, the
// highest degree before it and the top-degree flags.
void fast_aux_tables(FastRun& r) {
  const int naux = r.naux, ncomp = r.ncomp;
  const PrimitiveRecord* aux1 = r.aux1;
  if (r.lanes && !r.to_pair) {
    int64_t at = 0;
    for (int k = 0; k < naux; ++k) {
      r.qacc_at[k] = at;
      if (aux1[k].degree <= kFixedAux) at += static_cast<int64_t>(ncomp) * herm_count(aux1[k].degree) * kCoul3cLanes;
    }
    vec_set(r.qacc, static_cast<int>(r.qacc_size), 0.0);
  }
  r.lq_before[0] = 0;
  r.qexp[naux] = 1.0;  // the padding lane of boys_arguments
  for (int k = 0; k < naux; ++k) {
    r.qexp[k] = aux1[k].exponent;
    r.lq_before[k + 1] = std::max(r.lq_before[k], aux1[k].degree);
    if (r.to_pair) {
      r.top1[k] = top_degree_only(aux1[k], ncomp);
      r.top2[k] = r.aux2 != nullptr && top_degree_only(r.aux2[k], ncomp);
    }
  }
}

// The chunk from r.ip0: its pair records' Boys arguments and near counts
// (sets ip1 and count). Returns the chunk's highest total degree.
int fast_chunk_arguments(FastRun& r) {
  const double* C = r.C;
  const int ip0 = r.ip0, naux = r.naux;
  int count = 0, ip1 = ip0, nmax = 0;
  for (; ip1 < r.npair && count < r.cap; ++ip1) {
    const PrimitiveRecord& P = r.pairs[ip1];
    double X[3];
    const double R2 = herm_3c_separation(P, C, X);
    const double p = P.exponent, K = P.prefactor;
    // The far values divide by R^2: a pair on the auxiliary atom stays near.
    // Exponents ascend, so T does: the near records are a leading run.
    int n = 0;
    if (R2 == 0.0 || p * r.qexp[0] / (p + r.qexp[0]) * R2 < r.cut) {
      double* T = r.bT + count;
      double* cm = r.bc + count;
      double* sq = r.bs + count;
      boys_arguments(T, cm, sq, r.qexp, naux, p, R2);
      if (R2 == 0.0)
        n = naux;
      else
        while (n < naux && T[n] < r.cut) ++n;
      scaled_roots(sq, n, K);
    }
    r.nnear[ip1 - ip0] = n;
    count += n;
    if (n > 0) nmax = std::max(nmax, P.degree + r.lq_before[n]);
  }
  r.ip1 = ip1;
  r.count = count;
  return nmax;
}

// Record k of pair ip alone (near: its Boys values at jk of the batch; far:
// k == n).
void fast_one(FastRun& r, int ip, int k, int jk) {
  const double* C = r.C;
  double* b = r.b;
  PrimitiveRecord& P = r.pairs[ip];
  double X[3];
  const double R2 = herm_3c_separation(P, C, X);
  const int LP = P.degree;
  const bool far = k == r.nnear[ip - r.ip0];
  PrimitiveRecord& Q = far ? r.aux2[k] : r.aux1[k];
  const int LQ = Q.degree, L = LP + LQ;
  if (!far) {
    for (int m = 0; m <= L; ++m) b[m] = r.vals[static_cast<int64_t>(m) * r.count + jk];
  } else {
    // Large-T limit of K sqrt(mu) (-2 mu)^m F_m(T): derivatives of K sqrt(pi)/(2R).
    b[0] = P.prefactor * std::sqrt(kPiQuarter / R2);
    for (int m = 0; m < L; ++m) b[m + 1] = -(2 * m + 1) * b[m] / R2;
  }
  if (LP <= kFixedPair && LQ <= kFixedAux) {
    const int slot = LP * (kFixedAux + 1) + LQ;
    if (r.to_pair)
      kToPair[slot](P, Q, X, b, r.ncomp, static_cast<int>((far ? r.top2 : r.top1)[k]));
    else
      kToAux[slot](P, Q, X, b, r.ncomp, 0);
  } else {
    if (r.cube_block == nullptr) r.cube_block = mem_alloc_n<double>(kRtuvBlockSize);
    double* cube = r.cube_block + (kBoysMaxOrder + 1);
    herm_rtuv(L, X, b, cube);
    if (r.to_pair)
      herm_3c_step_to_pair(P, Q, cube, r.ncomp);
    else
      herm_3c_step_to_aux(P, Q, cube, r.ncomp);
  }
}

// One lane group: the nl pair records member[] of degree LP against the
// auxiliary records 0 .. nmost - 1 of degree <= kFixedAux.
void fast_lane_group(FastRun& r, int LP, const int* member, int nl, int nmost) {
  const int NP = herm_count(LP), ncomp = r.ncomp, ip0 = r.ip0;
  const PrimitiveRecord* pairs = r.pairs;
  for (int l = 0; l < kCoul3cLanes; ++l)
    for (int d = 0; d < 3; ++d) r.lane_X[d * kCoul3cLanes + l] = l < nl ? pairs[member[l]].centre[d] - r.C[d] : 0.0;
  if (r.to_pair) {
    vec_set(r.lane_acc, static_cast<int>(ncomp * NP * kCoul3cLanes), 0.0);
  } else {
    for (int e = 0; e < ncomp * NP; ++e)
      for (int l = 0; l < kCoul3cLanes; ++l)
        r.lane_pv[e * kCoul3cLanes + l] = l < nl ? pairs[member[l]].buffer1[e] : 0.0;
  }
  for (int k = 0; k < nmost; ++k) {
    const int LQ = r.aux1[k].degree;
    if (LQ > kFixedAux) continue;
    int32_t offs[kCoul3cLanes] = {};
    unsigned mask = 0;
    for (int l = 0; l < nl; ++l)
      if (k < r.nnear[member[l] - ip0]) {
        mask |= 1u << l;
        offs[l] = r.jfirst[member[l] - ip0] + k;
      }
    if (r.to_pair)
      coul3c_lanes_to_pair(LP, LQ, r.lane_X, r.aux1[k].buffer1, r.vals, r.count, offs, mask, ncomp,
                           static_cast<int>(r.top1[k]), r.lane_acc);
    else
      coul3c_lanes_to_aux(LP, LQ, r.lane_X, r.lane_pv, r.vals, r.count, offs, mask, ncomp, r.qacc + r.qacc_at[k]);
  }
  if (r.to_pair)
    for (int l = 0; l < nl; ++l) {
      double* pv = pairs[member[l]].buffer2;
      for (int e = 0; e < ncomp * NP; ++e) pv[e] = pv[e] + r.lane_acc[e * kCoul3cLanes + l];
    }
}

// Lane groups: the chunk's pair records of one degree, ascending.
void fast_lane_groups(FastRun& r) {
  for (int LP = 0; LP <= kFixedPair; ++LP) {
    for (int ip = r.ip0; ip < r.ip1;) {
      int member[kCoul3cLanes];
      int nl = 0, nmost = 0;
      for (; ip < r.ip1 && nl < kCoul3cLanes; ++ip)
        if (r.pairs[ip].degree == LP) {
          member[nl++] = ip;
          nmost = std::max(nmost, r.nnear[ip - r.ip0]);
        }
      if (nl == 0) break;
      fast_lane_group(r, LP, member, nl, nmost);
    }
  }
}

// One chunk: Boys values, then the lane groups, then every record pair the
// lanes left (degrees beyond them, and the far records) one at a time.
void fast_chunk(FastRun& r) {
  const int nmax = fast_chunk_arguments(r);
  const int ip0 = r.ip0, ip1 = r.ip1;
  // Boys values of every near record pair of the chunk up to the chunk's
  // highest degree, in one batch: the few orders beyond a pair's own
  // L = L_P + L_Q cost less than splitting the batch by L. The values
  // reach a pair's orders by downward recursion from nmax rather than
  // from L, and on the vector path exp(-T) is the vector library's, so
  // they agree with boys_eval (the cube path's) to a few units in the
  // last place, not bit for bit.
  if (r.count > 0) boys_eval_batch(r.vals, r.count, nmax, r.count, r.bT, r.bc, r.bs);
  int j = 0;  // the chunk's near record of (ip, k)
  for (int ip = ip0; ip < ip1; ++ip) {
    r.jfirst[ip - ip0] = j;
    j += r.nnear[ip - ip0];
    if (r.to_pair && r.clear != 0) vec_set(r.pairs[ip].buffer2, r.ncomp * herm_count(r.pairs[ip].degree), 0.0);
  }
  if (r.lanes) fast_lane_groups(r);
  for (int ip = ip0; ip < ip1; ++ip) {
    const int n = r.nnear[ip - ip0], j0 = r.jfirst[ip - ip0];
    const bool in_lanes = r.lanes && r.pairs[ip].degree <= kFixedPair;
    for (int k = 0; k < n; ++k)
      if (!in_lanes || r.aux1[k].degree > kFixedAux) fast_one(r, ip, k, j0 + k);
    if (n < r.naux) fast_one(r, ip, n, -1);
  }
}

// The auxiliary side's lane sums, lane 0 first, into the records.
void fast_lane_sums(FastRun& r) {
  for (int k = 0; k < r.naux; ++k) {
    const int LQ = r.aux1[k].degree, NQ = herm_count(LQ);
    if (LQ > kFixedAux) continue;
    for (int c = 0; c < r.ncomp; ++c)
      for (int m = 0; m < NQ; ++m) {
        const double* a = r.qacc + r.qacc_at[k] + (static_cast<int64_t>(c) * NQ + m) * kCoul3cLanes;
        double v = a[0];
        for (int l = 1; l < kCoul3cLanes; ++l) v = v + a[l];
        double& q = r.aux1[k].buffer2[static_cast<int64_t>(c) * NQ + m];
        q = herm_parity(m) < 0 ? q - v : q + v;
      }
  }
}

// The loop of both value members on the fast path. to_pair: the reverse
// direction (herm_pair_aux_coulomb_b); clear as there.
void coul3c_fast(const char* routine, bool to_pair, PrimitiveRecord* aux1, PrimitiveRecord* aux2,
                 PrimitiveRecord* pairs, int naux, int npair, int ncomp, int clear, double threshold) {
  FastRun r{};
  r.to_pair = to_pair;
  r.aux1 = aux1;
  r.aux2 = aux2;
  r.pairs = pairs;
  r.naux = naux;
  r.npair = npair;
  r.ncomp = ncomp;
  r.clear = clear;
  r.cut = -std::log(threshold);
  int lp_max = 0, lq_max = 0;
  for (int ip = 0; ip < npair; ++ip) lp_max = std::max(lp_max, pairs[ip].degree);
  for (int k = 0; k < naux; ++k) lq_max = std::max(lq_max, aux1[k].degree);
  herm_check_degrees(routine, lp_max, lq_max, 0);
  fast_alloc(r);
  fast_aux_tables(r);
  r.C = aux1[0].centre;
  for (r.ip0 = 0; r.ip0 < npair; r.ip0 = r.ip1) fast_chunk(r);
  if (r.lanes && !to_pair) fast_lane_sums(r);
  if (r.cube_block != nullptr) mem_free(r.cube_block);
  mem_free(r.block);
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
