#include "integrals/twoel/gradient_contract.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv_fixed.hpp"
#include "integrals/twoel/quartet.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr int round2(int n) { return (n + 1) & ~1; }

// Record degrees (of either list) with a kernel of their own; beyond, the
// block kernel and a dot product.
constexpr int kFixedMax = 5;

// One nonzero of a value vector: component, Hermite index, value.
struct Nonzero {
  int32_t c, h;
  double v;
};

// y[0 .. N2) += a x[0 .. N2), N2 even.
template <int N2>
inline void axpy(double* y, const double* x, double a) {
#if defined(__SSE2__)
  const __m128d va = _mm_set1_pd(a);
#pragma GCC unroll 32
  for (int j = 0; j < N2; j += 2)
    _mm_storeu_pd(y + j, _mm_add_pd(_mm_loadu_pd(y + j), _mm_mul_pd(va, _mm_loadu_pd(x + j))));
#else
  for (int j = 0; j < N2; ++j) y[j] += a * x[j];
#endif
}

template <int N>
inline double dot(const double* a, const double* b) {
  double x = 0.0;
#pragma GCC unroll 64
  for (int n = 0; n < N; ++n) x += a[n] * b[n];
  return x;
}

// The nonzeros of the value vectors (vector 0 of each component, degree
// L - 1, stride herm_count(L)) of n records with nc components, record by
// record, component by component; the parity (-1)^|h| folded in when flip.
// first[r]: the first nonzero of record r (first[n] the count); out holds
// room for n nc herm_count(L - 1) entries.
template <int L, bool flip>
void value_nonzeros(const PrimitiveRecord* list, int n, int nc, Nonzero* out, int64_t* first) {
  constexpr int N = herm_count(L), N1 = herm_count(L - 1);
  int64_t z = 0;
  for (int r = 0; r < n; ++r) {
    first[r] = z;
    for (int c = 0; c < nc; ++c) {
      const double* v = list[r].buffer1 + static_cast<int64_t>(7 * c) * N;
#pragma GCC unroll 64
      for (int h = 0; h < N1; ++h) {
        // Written always, kept when nonzero.
        out[z] = {c, h, flip && herm_parity(h) < 0 ? -v[h] : v[h]};
        z += v[h] != 0.0;
      }
    }
  }
  first[n] = z;
}

// The kernel for record degrees LA (list A, the bra) and LB (list B).
// Per record a of A, over the records b of B that pass the screen:
//   acc0[k][n] += sum_m R(n + m) (-1)^|m| vB_k[m]   (n of degree LA, m of LB - 1),
//   acc1_b[j][m] += sum_n R(n + m) vA_j[n]          (n of degree LA - 1, m of LB),
// vA, vB the value vectors; then g[q] += sum_j dA_{j,q} . (sum_k G[k][j] acc0[k])
// with A's derivative vectors dA; after all records of A, per record b
// g[6 + q] += sum_k (-1)^|m| dB_{k,q} . (sum_j G[k][j] acc1_b[j]).
template <int LA, int LB>
void contract(double* g, const double* G, const PrimitiveRecord* A, const PrimitiveRecord* B, int nrA, int nrB,
              int nA, int nB, double thr) {
  constexpr int L = LA + LB - 1;
  constexpr int NA = herm_count(LA), NB = herm_count(LB), NA1 = herm_count(LA - 1), NB1 = herm_count(LB - 1);
  constexpr int NA2 = round2(NA), NB2 = round2(NB);
  constexpr auto& s0 = kHermSumIndex<LA, LB - 1>;
  constexpr auto& s1 = kHermSumIndex<LA - 1, LB>;
  const int64_t nzB = static_cast<int64_t>(nrB) * nB * NB1 + 1, nzA = static_cast<int64_t>(nrA) * nA * NA1 + 1;
  const int64_t nacc1 = static_cast<int64_t>(nrB) * nA * NB2;
  // Scratch: the nonzero lists and their record starts, acc0, acc1, the
  // pair arguments of one record of A (T, c, s, separations), the Boys
  // values, the records of B reached, the passing records.
  const int64_t bytes = (nzA + nzB) * static_cast<int64_t>(sizeof(Nonzero)) +
                        static_cast<int64_t>(nrA + nrB + 2) * 8 + 8 * (static_cast<int64_t>(nB) * NA2 + nacc1) +
                        8 * static_cast<int64_t>(6 + L + 1) * nrB + 4 * static_cast<int64_t>(nrB) + nrB + 64;
  char* block = static_cast<char*>(mem_alloc(bytes));
  Nonzero* zA = reinterpret_cast<Nonzero*>(block);
  Nonzero* zB = zA + nzA;
  int64_t* fA = reinterpret_cast<int64_t*>(zB + nzB);
  int64_t* fB = fA + nrA + 1;
  double* acc0 = reinterpret_cast<double*>(fB + nrB + 1);
  double* acc1 = acc0 + static_cast<int64_t>(nB) * NA2;
  double* Targ = acc1 + nacc1;
  double* carg = Targ + nrB;
  double* sarg = carg + nrB;
  double* Rx = sarg + nrB;
  double* Ry = Rx + nrB;
  double* Rz = Ry + nrB;
  double* bvals = Rz + nrB;
  int32_t* live = reinterpret_cast<int32_t*>(bvals + static_cast<int64_t>(L + 1) * nrB);
  char* reached = reinterpret_cast<char*>(live + nrB);
  value_nonzeros<LA, false>(A, nrA, nA, zA, fA);
  value_nonzeros<LB, true>(B, nrB, nB, zB, fB);
  std::memset(reached, 0, nrB);
  alignas(16) double T0[NB1 * NA2], T1[NA1 * NB2], Gj[NA2], Hk[NB2];
  double boys[L + 1], cube[herm_count(L)];
  for (int q = 0; q < 12; ++q) g[q] = 0.0;
  for (int a = 0; a < nrA; ++a) {
    const PrimitiveRecord* ra = A + a;
    int nlive = 0;
    for (int b = 0; b < nrB; ++b) {
      const PrimitiveRecord* rb = B + b;
      double mu;
      const double s = herm_pair_scale(ra, rb, &mu);
      if (std::fabs(s) < thr) continue;
      const double x = ra->centre[0] - rb->centre[0], y = ra->centre[1] - rb->centre[1],
                   z = ra->centre[2] - rb->centre[2];
      Targ[nlive] = mu * (x * x + y * y + z * z);
      carg[nlive] = -2.0 * mu;
      sarg[nlive] = s;
      Rx[nlive] = x;
      Ry[nlive] = y;
      Rz[nlive] = z;
      live[nlive++] = b;
    }
    if (nlive == 0) continue;
    boys_eval_batch(bvals, nlive, L, nlive, Targ, carg, sarg);
    std::memset(acc0, 0, sizeof(double) * nB * NA2);
    for (int p = 0; p < nlive; ++p) {
      const int b = live[p];
      double* a1 = acc1 + static_cast<int64_t>(b) * nA * NB2;
      if (!reached[b]) std::memset(a1, 0, sizeof(double) * nA * NB2);
      reached[b] = 1;
      for (int m = 0; m <= L; ++m) boys[m] = bvals[m * nlive + p];
      const double R[3] = {Rx[p], Ry[p], Rz[p]};
      rtuv_fixed<L>(R, boys, cube);
      for (int m = 0; m < NB1; ++m) {
#pragma GCC unroll 64
        for (int n = 0; n < NA; ++n) T0[m * NA2 + n] = cube[s0[n * NB1 + m]];
        if constexpr (NA2 > NA) T0[m * NA2 + NA] = 0.0;
      }
      for (int n = 0; n < NA1; ++n) {
#pragma GCC unroll 64
        for (int m = 0; m < NB; ++m) T1[n * NB2 + m] = cube[s1[n * NB + m]];
        if constexpr (NB2 > NB) T1[n * NB2 + NB] = 0.0;
      }
      for (int64_t z = fB[b]; z < fB[b + 1]; ++z) axpy<NA2>(acc0 + zB[z].c * NA2, T0 + zB[z].h * NA2, zB[z].v);
      for (int64_t z = fA[a]; z < fA[a + 1]; ++z) axpy<NB2>(a1 + zA[z].c * NB2, T1 + zA[z].h * NB2, zA[z].v);
    }
    for (int j = 0; j < nA; ++j) {
      for (int n = 0; n < NA2; ++n) Gj[n] = 0.0;
      for (int k = 0; k < nB; ++k) {
        const double x = G[static_cast<int64_t>(k) * nA + j];
        if (x != 0.0) axpy<NA2>(Gj, acc0 + k * NA2, x);
      }
      const double* d = ra->buffer1 + static_cast<int64_t>(7 * j + 1) * NA;
      for (int q = 0; q < 6; ++q) g[q] += dot<NA>(d + q * NA, Gj);
    }
  }
  for (int b = 0; b < nrB; ++b) {
    if (!reached[b]) continue;
    const double* a1 = acc1 + static_cast<int64_t>(b) * nA * NB2;
    for (int k = 0; k < nB; ++k) {
      for (int m = 0; m < NB2; ++m) Hk[m] = 0.0;
      for (int j = 0; j < nA; ++j) {
        const double x = G[static_cast<int64_t>(k) * nA + j];
        if (x != 0.0) axpy<NB2>(Hk, a1 + j * NB2, x);
      }
#pragma GCC unroll 64
      for (int m = 0; m < NB; ++m)
        if (herm_parity(m) < 0) Hk[m] = -Hk[m];
      const double* d = B[b].buffer1 + static_cast<int64_t>(7 * k + 1) * NB;
      for (int q = 0; q < 6; ++q) g[6 + q] += dot<NB>(d + q * NB, Hk);
    }
  }
  mem_free(block);
}

using ContractFn = void (*)(double*, const double*, const PrimitiveRecord*, const PrimitiveRecord*, int, int, int,
                            int, double);

template <size_t... K>
constexpr std::array<ContractFn, sizeof...(K)> make_kernels(std::index_sequence<K...>) {
  return {&contract<static_cast<int>(K) / kFixedMax + 1, static_cast<int>(K) % kFixedMax + 1>...};
}

// Kernels for degrees 1 .. kFixedMax, at [(LA - 1) kFixedMax + LB - 1].
constexpr auto kKernels = make_kernels(std::make_index_sequence<kFixedMax * kFixedMax>{});

}  // namespace

void int2e_gradient_contract(double* g, const double* G, const PrimitiveRecord* list_A,
                             const PrimitiveRecord* list_B, int32_t count_A, int32_t count_B, int32_t nA,
                             int32_t nB, double threshold) {
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  if (LA >= 1 && LB >= 1 && LA <= kFixedMax && LB <= kFixedMax) {
    kKernels[static_cast<size_t>((LA - 1) * kFixedMax + LB - 1)](g, G, list_A, list_B, count_A, count_B, nA, nB,
                                                                 threshold);
    return;
  }
  const int64_t n = static_cast<int64_t>(nA) * nB;
  double* block = mem_alloc_n<double>(12 * n);
  int2e_coulomb_block_grad(block, list_A, list_B, count_A, count_B, nA, nB, threshold);
  for (int x = 0; x < 12; ++x) {
    double s = 0.0;
    for (int64_t e = 0; e < n; ++e) s += G[e] * block[x * n + e];
    g[x] = s;
  }
  mem_free(block);
}
