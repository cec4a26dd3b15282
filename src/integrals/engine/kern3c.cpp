#include "integrals/engine/kern3c.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/spinor.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Boys values and cube of degree Ltot at X = P_B - P_A into block (41
// values, then the cube); returns the cube.
double* pair_cube(double* block, const PrimitiveRecord* A, const PrimitiveRecord* B, double mu, double s, int Ltot) {
  const double X[3] = {B->centre[0] - A->centre[0], B->centre[1] - A->centre[1], B->centre[2] - A->centre[2]};
  const double T = mu * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
  double* cube = block + (kBoysMaxOrder + 1);
  boys_eval(block, Ltot, T, -2.0 * mu, s);
  herm_rtuv(Ltot, X, block, cube);
  return cube;
}

// Cube key of every triple in running order (t + 41u + 1681v).
constexpr std::array<int, kCartTripleCount> make_cube_keys() {
  std::array<int, kCartTripleCount> k{};
  for (int r = 0; r < kCartTripleCount; ++r) k[r] = cart_cube_key(kCartRunningOrder[r]);
  return k;
}
constexpr std::array<int, kCartTripleCount> kCubeKey = make_cube_keys();

// V_g[n] += sum_m a_g[m] R(n + m) for n < NB, g < G, V_g = V + g NB and a_g =
// a + g NA: for each g the terms of the table's scatter of degree L_B with
// the gather of degree L_A (the sum from the first product on, m in order,
// then added to V_g[n]), so the bits are the tables'. The G sums of one n go
// side by side, each a chain of dependent additions, and share the cube
// element of each m.
template <int G>
void scatter_group(double* V, const double* cube, const double* a, int NA, int NB) {
  for (int n = 0; n < NB; ++n) {
    const double* R = cube + kCubeKey[n];
    double s[G];
    for (int g = 0; g < G; ++g) s[g] = a[g * NA] * R[0];
    for (int m = 1; m < NA; ++m) {
      const double r = R[kCubeKey[m]];
      for (int g = 0; g < G; ++g) s[g] = s[g] + a[g * NA + m] * r;
    }
    for (int g = 0; g < G; ++g) V[g * NB + n] = s[g] + V[g * NB + n];
  }
}

// V_i[n] += sum_m (-1)^(t_m+u_m+v_m) A_i[m] R(n + m) for n in H(L_B), i < nA,
// V_i at V + i NB; A's vectors flipped and restored. The same terms in the
// same order as herm_scatter_table[L_B] with herm_gather_table[L_A] per
// component, four components at a time.
void scatter_aux(double* V, const double* cube, const PrimitiveRecord* A, int nA, int LB) {
  const int LA = A->degree, NA = herm_count(LA), NB = herm_count(LB);
  for (int i = 0; i < nA; ++i) herm_flip_odd(A->buffer1 + static_cast<int64_t>(i) * NA, LA);
  int i = 0;
  for (; i + 4 <= nA; i += 4)
    scatter_group<4>(V + static_cast<int64_t>(i) * NB, cube, A->buffer1 + static_cast<int64_t>(i) * NA, NA, NB);
  const int left = nA - i;
  double* Vi = V + static_cast<int64_t>(i) * NB;
  const double* ai = A->buffer1 + static_cast<int64_t>(i) * NA;
  if (left == 3) scatter_group<3>(Vi, cube, ai, NA, NB);
  if (left == 2) scatter_group<2>(Vi, cube, ai, NA, NB);
  if (left == 1) scatter_group<1>(Vi, cube, ai, NA, NB);
  for (int k = 0; k < nA; ++k) herm_flip_odd(A->buffer1 + static_cast<int64_t>(k) * NA, LA);
}

// The opening common to every three-centre potential kernel: screening,
// scratch, cube and the nA accumulators.
// Returns the scratch block (caller frees; accumulators at block + 68962),
// or null when the pair is screened.
double* prim3c_potential(const char* routine, const PrimitiveRecord* A, const PrimitiveRecord* B, int nA,
                         double threshold) {
  double mu;
  const double s = herm_pair_scale(A, B, &mu);
  if (threshold >= std::fabs(s)) return nullptr;
  const int LA = A->degree, LB = B->degree;
  herm_check_degrees(routine, LA, LB, 0);
  const int64_t nV = static_cast<int64_t>(nA) * herm_count(LB);
  double* block = mem_alloc_n<double>(kRtuvBlockSize + nV);
  const double* cube = pair_cube(block, A, B, mu, s, LA + LB);
  double* V = block + kRtuvBlockSize;
  vec_set(V, static_cast<int>(nV), 0.0);
  scatter_aux(V, cube, A, nA, LB);
  return block;
}

}  // namespace

void herm_3c_step_to_aux(const PrimitiveRecord& P, const PrimitiveRecord& Q, const double* cube, int ncomp) {
  const int LP = P.degree, LQ = Q.degree, NP = herm_count(LP), NQ = herm_count(LQ);
  for (int c = 0; c < ncomp; ++c) {
    double* q = Q.buffer2 + static_cast<int64_t>(c) * NQ;
    herm_flip_odd(q, LQ);
    herm_scatter_table[LQ](q, cube, P.buffer1 + static_cast<int64_t>(c) * NP, herm_gather_table[LP]);
    herm_flip_odd(q, LQ);
  }
}

void herm_3c_step_to_pair(const PrimitiveRecord& P, const PrimitiveRecord& Q, const double* cube, int ncomp) {
  const int LP = P.degree, LQ = Q.degree, NP = herm_count(LP), NQ = herm_count(LQ);
  for (int c = 0; c < ncomp; ++c) {
    double* q = Q.buffer1 + static_cast<int64_t>(c) * NQ;
    herm_flip_odd(q, LQ);
    herm_scatter_table[LP](P.buffer2 + static_cast<int64_t>(c) * NP, cube, q, herm_gather_table[LQ]);
    herm_flip_odd(q, LQ);
  }
}

void herm_3c_step_grad(double* out, double* W, const PrimitiveRecord& P, const PrimitiveRecord& Q, const double* cube,
                       int ncomp, int nout) {
  const int LP = P.degree, LQ = Q.degree, NP = herm_count(LP), NQ = herm_count(LQ);
  for (int j = 0; j < ncomp; ++j)
    for (int i = 0; i < nout; ++i) {
      vec_set(W, NQ, 0.0);
      herm_scatter_table[LQ](W, cube, P.buffer1 + static_cast<int64_t>(j * nout + i) * NP, herm_gather_table[LP]);
      herm_flip_odd(W, LQ);
      out[i] += herm_dot_table[LQ](W, Q.buffer1 + static_cast<int64_t>(j) * NQ);
    }
}

void herm_3c_clear_pairs(PrimitiveRecord* pairs, int npair, int ncomp) {
  for (int ip = 0; ip < npair; ++ip) vec_set(pairs[ip].buffer2, ncomp * herm_count(pairs[ip].degree), 0.0);
}

void herm_check_degrees(const char* routine, int l1, int l2, int extra) {
  if (l1 < 0 || l2 < 0 || l1 > kCartMaxDegree || l2 > kCartMaxDegree || l1 + l2 + extra > kRtuvMaxDegree) {
    std::printf("%d: %s: Hermite degrees %d and %d (+%d) beyond the kernel limits (%d each, %d in all)\n", msg_rank,
                routine, l1, l2, extra, kCartMaxDegree, kRtuvMaxDegree);
    msg_abort();
  }
}

namespace {

#if defined(__x86_64__)
// ---- the same sums with the auxiliary components in vector lanes ----------
//
// The potential vectors are held turned, VT[n][g] with the components g in
// lanes (their count padded to P, a multiple of four, the extra lanes zero),
// so that one 256-bit operation advances the chains of four components. Each
// lane still forms its own sums with the tables' terms and order, a product
// rounded and then added (separate multiplications and additions), so every
// value keeps its bits; only the grouping of independent chains changes.

bool g_lanes_allowed = true;  // herm_3c_allow_lanes

bool kern3c_lanes() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has && g_lanes_allowed;
}

// VT[n][g] = (sum_m aT[m][g] R(n + m)) + 0 for n < NB and the P lanes: the
// scatter of degree L_B with the gather of degree L_A per lane (the sum from
// the first product on, m in order, then added to the cleared accumulator).
// Four n at a time, so that four chains per lane group are in flight.
__attribute__((target("avx2"))) void scatter_lanes(double* VT, const double* cube, const double* aT, int P, int NA,
                                                   int NB) {
  const __m256d zero = _mm256_setzero_pd();
  for (int g = 0; g < P; g += 4) {
    const __m256d a0 = _mm256_loadu_pd(aT + g);
    int n = 0;
    for (; n + 4 <= NB; n += 4) {
      const double *R0 = cube + kCubeKey[n], *R1 = cube + kCubeKey[n + 1], *R2 = cube + kCubeKey[n + 2],
                   *R3 = cube + kCubeKey[n + 3];
      __m256d s0 = _mm256_mul_pd(a0, _mm256_set1_pd(R0[0])), s1 = _mm256_mul_pd(a0, _mm256_set1_pd(R1[0]));
      __m256d s2 = _mm256_mul_pd(a0, _mm256_set1_pd(R2[0])), s3 = _mm256_mul_pd(a0, _mm256_set1_pd(R3[0]));
      for (int m = 1; m < NA; ++m) {
        const int km = kCubeKey[m];
        const __m256d am = _mm256_loadu_pd(aT + static_cast<int64_t>(m) * P + g);
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(am, _mm256_set1_pd(R0[km])));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(am, _mm256_set1_pd(R1[km])));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(am, _mm256_set1_pd(R2[km])));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(am, _mm256_set1_pd(R3[km])));
      }
      _mm256_storeu_pd(VT + static_cast<int64_t>(n) * P + g, _mm256_add_pd(s0, zero));
      _mm256_storeu_pd(VT + static_cast<int64_t>(n + 1) * P + g, _mm256_add_pd(s1, zero));
      _mm256_storeu_pd(VT + static_cast<int64_t>(n + 2) * P + g, _mm256_add_pd(s2, zero));
      _mm256_storeu_pd(VT + static_cast<int64_t>(n + 3) * P + g, _mm256_add_pd(s3, zero));
    }
    for (; n < NB; ++n) {
      const double* R = cube + kCubeKey[n];
      __m256d s0 = _mm256_mul_pd(a0, _mm256_set1_pd(R[0]));
      for (int m = 1; m < NA; ++m)
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(aT + static_cast<int64_t>(m) * P + g),
                                             _mm256_set1_pd(R[kCubeKey[m]])));
      _mm256_storeu_pd(VT + static_cast<int64_t>(n) * P + g, _mm256_add_pd(s0, zero));
    }
  }
}

// d[c][g] = sum_n VT[n][g] b_c[n] for C vectors b_c and the P lanes, each the
// dot kernel's chain (the first product, then the others added in order);
// the C chains of a lane group go side by side.
template <int C>
__attribute__((target("avx2"))) void dots_lanes(const double* VT, int P, const double* const* b, int NB, double* d) {
  for (int g = 0; g < P; g += 4) {
    __m256d v = _mm256_loadu_pd(VT + g);
    __m256d s[C];
#pragma GCC unroll 6
    for (int c = 0; c < C; ++c) s[c] = _mm256_mul_pd(v, _mm256_set1_pd(b[c][0]));
    for (int n = 1; n < NB; ++n) {
      v = _mm256_loadu_pd(VT + static_cast<int64_t>(n) * P + g);
#pragma GCC unroll 6
      for (int c = 0; c < C; ++c) s[c] = _mm256_add_pd(s[c], _mm256_mul_pd(v, _mm256_set1_pd(b[c][n])));
    }
#pragma GCC unroll 6
    for (int c = 0; c < C; ++c) _mm256_storeu_pd(d + static_cast<int64_t>(c) * P + g, s[c]);
  }
}

void dots_lanes_n(const double* VT, int P, const double* const* b, int count, int NB, double* d) {
  switch (count) {
    case 1: dots_lanes<1>(VT, P, b, NB, d); break;
    case 2: dots_lanes<2>(VT, P, b, NB, d); break;
    case 3: dots_lanes<3>(VT, P, b, NB, d); break;
    case 4: dots_lanes<4>(VT, P, b, NB, d); break;
    case 5: dots_lanes<5>(VT, P, b, NB, d); break;
    default: dots_lanes<6>(VT, P, b, NB, d); break;
  }
}

// The opening of prim3c_potential in lanes: screening, cube, A's vectors
// flipped and turned into aT[m][g] (zero beyond nA), the turned potential
// vectors VT. Returns the scratch block (caller frees) or null when
// screened; *VT_out, *P_out give the turned vectors and the lane count, d
// (6 W P doubles) follows them.
double* prim3c_potential_lanes(const char* routine, const PrimitiveRecord* A, const PrimitiveRecord* B, int nA,
                               double threshold, int W, double** VT_out, int* P_out) {
  double mu;
  const double s = herm_pair_scale(A, B, &mu);
  if (threshold >= std::fabs(s)) return nullptr;
  const int LA = A->degree, LB = B->degree, NA = herm_count(LA), NB = herm_count(LB);
  herm_check_degrees(routine, LA, LB, 0);
  const int P = (nA + 3) / 4 * 4;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + static_cast<int64_t>(P) * (NB + NA + 6 * W) + 4);
  const double* cube = pair_cube(block, A, B, mu, s, LA + LB);
  double* VT = block + kRtuvBlockSize;
  double* aT = VT + static_cast<int64_t>(P) * NB;
  for (int m = 0; m < NA; ++m)
    for (int g = nA; g < P; ++g) aT[static_cast<int64_t>(m) * P + g] = 0.0;
  // The flip of herm_flip_odd (odd degrees negated) made while turning, A's
  // buffer left untouched.
  for (int g = 0; g < nA; ++g) {
    const double* a = A->buffer1 + static_cast<int64_t>(g) * NA;
    for (int d = 0; d <= LA; ++d)
      for (int m = cart_start(d); m < cart_start(d + 1); ++m)
        aT[static_cast<int64_t>(m) * P + g] = d % 2 != 0 ? -a[m] : a[m];
  }
  if (nA > 0) scatter_lanes(VT, cube, aT, P, NA, NB);
  *VT_out = VT;
  *P_out = P;
  return block;
}

template <int S>
int prim3c_sets_lanes(const char* routine, double* const (&outs)[S], const PrimitiveRecord* A,
                      const PrimitiveRecord* B, int nA, int nB, double threshold) {
  double* VT;
  int P;
  double* block = prim3c_potential_lanes(routine, A, B, nA, threshold, 1, &VT, &P);
  if (block == nullptr) return 1;
  if (nA == 0) {
    mem_free(block);
    return 0;
  }
  const int NB = herm_count(B->degree);
  double* d = VT + static_cast<int64_t>(P) * (NB + herm_count(A->degree));
  // The values (j, k) in runs of up to six, each run's dots side by side.
  const int count = nB * S;
  for (int c0 = 0; c0 < count; c0 += 6) {
    const int nc = std::min(6, count - c0);
    const double* b[6];
    for (int c = 0; c < nc; ++c) b[c] = B->buffer1 + static_cast<int64_t>(c0 + c) * NB;
    dots_lanes_n(VT, P, b, nc, NB, d);
    for (int c = 0; c < nc; ++c) {
      const int j = (c0 + c) / S, k = (c0 + c) % S;
      for (int i = 0; i < nA; ++i) outs[k][j * nA + i] = d[static_cast<int64_t>(c) * P + i];
    }
  }
  mem_free(block);
  return 0;
}

template <int S, int W>
void prim3c_grad_sets_lanes(const char* routine, const double* const (&weights)[W], const int (&first)[W],
                            double* grad, const PrimitiveRecord* A, const PrimitiveRecord* B, int nA, int nB,
                            double threshold) {
  double* VT;
  int P;
  double* block = prim3c_potential_lanes(routine, A, B, nA, threshold, W, &VT, &P);
  if (block == nullptr) return;
  if (nA == 0) {
    mem_free(block);
    return;
  }
  const int NB = herm_count(B->degree);
  double* d = VT + static_cast<int64_t>(P) * (NB + herm_count(A->degree));  // [t][k][g]
  for (int j = 0; j < nB; ++j) {
    for (int t = 0; t < W; ++t) {
      const double* b[6];
      for (int k = 0; k < 6; ++k) b[k] = B->buffer1 + static_cast<int64_t>(S * j + first[t] + k) * NB;
      dots_lanes<6>(VT, P, b, NB, d + static_cast<int64_t>(6 * t) * P);
    }
    // for j, then i, then each weight set: grad[k] += w (V_i . set), k in order.
    for (int i = 0; i < nA; ++i)
      for (int t = 0; t < W; ++t) {
        const double w = weights[t][j * nA + i];
        for (int k = 0; k < 6; ++k) grad[k] += w * d[static_cast<int64_t>(6 * t + k) * P + i];
      }
  }
  mem_free(block);
}
#endif

// The loop both families share: the potential vectors V_i of A, then
// visit(j, i, v, b, LB, NB) for each B_j (b: its S sets of NB, degree LB)
// and V_i (v). Returns 1 when screened out.
template <int S, class Visit>
int prim3c_each(const char* routine, const PrimitiveRecord* A, const PrimitiveRecord* B, int nA, int nB,
                double threshold, Visit visit) {
  double* block = prim3c_potential(routine, A, B, nA, threshold);
  if (block == nullptr) return 1;
  const int LB = B->degree, NB = herm_count(LB);
  const double* V = block + kRtuvBlockSize;
  for (int j = 0; j < nB; ++j) {
    const double* b = B->buffer1 + static_cast<int64_t>(S * j) * NB;
    for (int i = 0; i < nA; ++i) visit(j, i, V + static_cast<int64_t>(i) * NB, b, LB, NB);
  }
  mem_free(block);
  return 0;
}

// d[g] = V_g . b over NB terms for g < G, V_g = V + g NB: each the dot
// kernel's chain (the first product, then the others added in order), so
// d[g] has the bits of herm_dot_table[L] (V_g, b); the G chains go side by
// side and share the loads of b.
template <int G>
void dots_group(const double* V, const double* b, int NB, double* d) {
  double s[G];
  for (int g = 0; g < G; ++g) s[g] = V[g * NB] * b[0];
  for (int n = 1; n < NB; ++n) {
    const double x = b[n];
    for (int g = 0; g < G; ++g) s[g] = s[g] + V[g * NB + n] * x;
  }
  for (int g = 0; g < G; ++g) d[g] = s[g];
}

// The value members: B with S sets per component; outs[k][j nA + i] =
// V_i . set k of B_j, the components i four at a time.
template <int S>
int prim3c_sets(const char* routine, double* const (&outs)[S], const PrimitiveRecord* A, const PrimitiveRecord* B,
                int nA, int nB, double threshold) {
#if defined(__x86_64__)
  if (kern3c_lanes()) return prim3c_sets_lanes<S>(routine, outs, A, B, nA, nB, threshold);
#endif
  double* block = prim3c_potential(routine, A, B, nA, threshold);
  if (block == nullptr) return 1;
  const int NB = herm_count(B->degree);
  const double* V = block + kRtuvBlockSize;
  for (int j = 0; j < nB; ++j) {
    const double* b = B->buffer1 + static_cast<int64_t>(S * j) * NB;
    for (int k = 0; k < S; ++k) {
      const double* bk = b + static_cast<int64_t>(k) * NB;
      double* o = outs[k] + j * nA;
      int i = 0;
      for (; i + 4 <= nA; i += 4) dots_group<4>(V + static_cast<int64_t>(i) * NB, bk, NB, o + i);
      const double* Vi = V + static_cast<int64_t>(i) * NB;
      if (nA - i == 3) dots_group<3>(Vi, bk, NB, o + i);
      if (nA - i == 2) dots_group<2>(Vi, bk, NB, o + i);
      if (nA - i == 1) dots_group<1>(Vi, bk, NB, o + i);
    }
  }
  mem_free(block);
  return 0;
}

// d[k] = v . b_k over NB terms for the six consecutive vectors b_k = b + k NB,
// each the dot kernel's chain (the first product, then the others added in
// order, every product rounded), so d[k] has the bits of herm_dot_table[L]
// (v, b_k). One dot is a chain of dependent additions that waits on the
// adder's latency; six side by side keep the adders busy.
void dots6(const double* v, const double* b, int NB, double* d) {
  const double *b0 = b, *b1 = b0 + NB, *b2 = b1 + NB, *b3 = b2 + NB, *b4 = b3 + NB, *b5 = b4 + NB;
  double s0 = v[0] * b0[0], s1 = v[0] * b1[0], s2 = v[0] * b2[0], s3 = v[0] * b3[0], s4 = v[0] * b4[0],
         s5 = v[0] * b5[0];
  for (int n = 1; n < NB; ++n) {
    const double x = v[n];
    s0 = s0 + x * b0[n];
    s1 = s1 + x * b1[n];
    s2 = s2 + x * b2[n];
    s3 = s3 + x * b3[n];
    s4 = s4 + x * b4[n];
    s5 = s5 + x * b5[n];
  }
  d[0] = s0;
  d[1] = s1;
  d[2] = s2;
  d[3] = s3;
  d[4] = s4;
  d[5] = s5;
}

// The gradient members: B with S sets per component; for each weight set t
// in turn grad[k] += weights[t][j nA + i] (V_i . set first[t] + k of B_j),
// k = 0..5.
template <int S, int W>
void prim3c_grad_sets(const char* routine, const double* const (&weights)[W], const int (&first)[W], double* grad,
                      const PrimitiveRecord* A, const PrimitiveRecord* B, int nA, int nB, double threshold) {
#if defined(__x86_64__)
  if (kern3c_lanes()) return prim3c_grad_sets_lanes<S, W>(routine, weights, first, grad, A, B, nA, nB, threshold);
#endif
  prim3c_each<S>(routine, A, B, nA, nB, threshold, [&](int j, int i, const double* v, const double* b, int, int NB) {
    for (int t = 0; t < W; ++t) {
      const double w = weights[t][j * nA + i];
      double d[6];
      dots6(v, b + static_cast<int64_t>(first[t]) * NB, NB, d);
      for (int k = 0; k < 6; ++k) grad[k] += w * d[k];
    }
  });
}

}  // namespace

int herm_prim_3c(double* out, const PrimitiveRecord* A, const PrimitiveRecord* B, int32_t nA, int32_t nB,
                 double threshold) {
  double* const outs[1] = {out};
  return prim3c_sets("herm_prim_3c", outs, A, B, nA, nB, threshold);
}

int herm_prim_3c_2set(double* out0, double* out1, const PrimitiveRecord* A, const PrimitiveRecord* B, int32_t nA,
                      int32_t nB, double threshold) {
  double* const outs[2] = {out0, out1};
  return prim3c_sets("herm_prim_3c_2set", outs, A, B, nA, nB, threshold);
}

int herm_prim_3c_5set(double* out0, double* out1, double* out2, double* out3, double* out4, const PrimitiveRecord* A,
                      const PrimitiveRecord* B, int32_t nA, int32_t nB, double threshold) {
  double* const outs[5] = {out0, out1, out2, out3, out4};
  return prim3c_sets("herm_prim_3c_5set", outs, A, B, nA, nB, threshold);
}

void herm_prim_3c_grad(const double* weights, double* grad, const PrimitiveRecord* A, const PrimitiveRecord* B,
                       int32_t nA, int32_t nB, double threshold) {
  const double* const w[1] = {weights};
  const int first[1] = {1};
  prim3c_grad_sets<7>("herm_prim_3c_grad", w, first, grad, A, B, nA, nB, threshold);
}

int herm_prim_3c_d1(double* out, const PrimitiveRecord* A, const PrimitiveRecord* B, int32_t nA, int32_t nB,
                    double threshold) {
  const int64_t nAB = static_cast<int64_t>(nA) * nB;
  double* const outs[7] = {out, out + nAB, out + 2 * nAB, out + 3 * nAB, out + 4 * nAB, out + 5 * nAB, out + 6 * nAB};
  return prim3c_sets("herm_prim_3c_d1", outs, A, B, nA, nB, threshold);
}

void herm_prim_3c_2set_grad(const double* weights0, const double* weights1, double* grad, const PrimitiveRecord* A,
                            const PrimitiveRecord* B, int32_t nA, int32_t nB, double threshold) {
  const double* const w[2] = {weights0, weights1};
  const int first[2] = {2, 8};
  prim3c_grad_sets<14>("herm_prim_3c_2set_grad", w, first, grad, A, B, nA, nB, threshold);
}

void herm_prim_metric(double* out, const PrimitiveRecord* B, const PrimitiveRecord* A, int32_t D, int32_t nB,
                      int32_t nA) {
  if (D < 0 || D > 2) {
    std::printf("%d: herm_prim_metric: derivative order %d, only 0, 1 and 2 are supported\n", msg_rank, D);
    msg_abort();
  }
  const int LA = A->degree, LB = B->degree, NA = herm_count(LA), NB = herm_count(LB);
  herm_check_degrees("herm_prim_metric", LA, LB, D);
  const int ND = (D + 1) * (D + 2) * (D + 3) / 6;
  double mu;
  const double s = herm_pair_scale(A, B, &mu);
  const int64_t nV = static_cast<int64_t>(ND) * nA * NB;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + nV);
  const double* cube = pair_cube(block, A, B, mu, s, LA + LB + D);
  double* V = block + kRtuvBlockSize;
  vec_set(V, static_cast<int>(nV), 0.0);
  // A derivative with respect to B's centre moves every cube index by (t',u',v').
  for (int a = 0; a < nA; ++a) {
    double* avec = A->buffer1 + static_cast<int64_t>(a) * NA;
    herm_flip_odd(avec, LA);
    for (int d = 0; d < ND; ++d)
      herm_scatter_table[LB](V + (static_cast<int64_t>(d) * nA + a) * NB, cube + RtuvDerivOffsetList[d], avec,
                             herm_gather_table[LA]);
    herm_flip_odd(avec, LA);
  }
  const int64_t nAB = static_cast<int64_t>(nA) * nB;
  for (int a = 0; a < nA; ++a)
    for (int b = 0; b < nB; ++b)
      for (int d = 0; d < ND; ++d)
        out[d * nAB + a * nB + b] =
            herm_dot_table[LB](V + (static_cast<int64_t>(d) * nA + a) * NB, B->buffer1 + static_cast<int64_t>(b) * NB);
  mem_free(block);
}

int herm_prim_3c_complex(std::complex<double>* out0, std::complex<double>* out1, const PrimitiveRecord* A,
                         const PrimitiveRecord* B, int32_t lA, int32_t lB1, int32_t lB2, double threshold) {
  const int nA = 2 * lA + 1, nB = (2 * lB1 + 1) * (2 * lB2 + 1);
  const int64_t n = static_cast<int64_t>(nA) * nB;
  double* blocks = mem_alloc_n<double>(5 * n);
  if (herm_prim_3c_5set(blocks, blocks + n, blocks + 2 * n, blocks + 3 * n, blocks + 4 * n, A, B, nA, nB,
                        threshold) != 0) {
    mem_free(blocks);
    return 1;
  }
  spinor_block_transform_3c(out0, blocks, nullptr, nullptr, nullptr, lB1, lB2, nA);
  spinor_block_transform_3c(out1, blocks + n, blocks + 2 * n, blocks + 3 * n, blocks + 4 * n, lB1, lB2, nA);
  mem_free(blocks);
  return 0;
}

void spinor_block_accumulate(std::complex<double>* dest, const std::complex<double>* src, int32_t l_aux,
                             int32_t l_col, int32_t l_row, double f_col1, double f_col2, double f_row1, double f_row2) {
  const int ncol = 4 * l_col + 2, nrow = 4 * l_row + 2, naux = 2 * l_aux + 1;
  for (int r = 0; r < nrow; ++r)
    for (int c = 0; c < ncol; ++c) {
      const double w = (c < 2 * l_col ? f_col1 : f_col2) * (r < 2 * l_row ? f_row1 : f_row2);
      const int64_t e0 = (static_cast<int64_t>(r) * ncol + c) * naux;
      for (int k = 0; k < naux; ++k) dest[e0 + k] += w * src[e0 + k];
    }
}

void herm_3c_allow_lanes(bool allowed) {
#if defined(__x86_64__)
  g_lanes_allowed = allowed;
#else
  (void)allowed;
#endif
}
