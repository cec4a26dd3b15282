/*
 * Contracts the first-derivative integrals of two primitive-pair lists with a density, giving
 * twelve sums. The kernel source is included once as plain code and, on x86-64, a second time for
 * 512-bit vectors; a table indexed by the two list degrees picks the instance. Degrees outside the
 * table go through full derivative blocks and a dot product. The nonzero lists can be made
 * beforehand and reused over many calls.
 */
#include "integrals/twoel/gradient_contract.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

using Nonzero = GradientNonzero;

using ContractFn = void (*)(double*, const double*, const PrimitiveRecord*, const PrimitiveRecord*, int, int, int,
                            int, double, const GradientListNonzeros*, const GradientListNonzeros*);

namespace plain {
#include "integrals/twoel/gradient_contract_kernels.inc"
}  // namespace plain

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace wide {
#define GRADIENT_CONTRACT_WIDE 1
#include "integrals/twoel/gradient_contract_kernels.inc"
#undef GRADIENT_CONTRACT_WIDE
}  // namespace wide
#pragma GCC pop_options
#endif

// The wide kernels where the processor has 512-bit vectors (asked once).
const std::array<ContractFn, kFixedMax * kFixedMax>& kernels() {
#if defined(__x86_64__)
  // The comma expression runs __builtin_cpu_init before the query that relies on it.
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
  if (wide) return wide::kKernels;
#endif
  return plain::kKernels;
}

}  // namespace

GradientListNonzeros int2e_gradient_nonzeros(const PrimitiveRecord* list, int32_t count, int32_t nc, int ket) {
  // The first record's degree stands for the whole list, so the list must not be empty and its
  // records must share one degree.
  const int L = list[0].degree, N = herm_count(L), N1 = herm_count(L - 1);
  // Worst case, with each value nonzero; the offsets first[0 .. count] follow in the same block,
  // so freeing z frees both.
  const int64_t room = static_cast<int64_t>(count) * nc * N1 + 1;
  Nonzero* z = static_cast<Nonzero*>(mem_alloc(room * static_cast<int64_t>(sizeof(Nonzero)) + 8 * (count + 1)));
  int64_t* first = reinterpret_cast<int64_t*>(z + room);
  int64_t n = 0;
  for (int r = 0; r < count; ++r) {
    first[r] = n;
    for (int c = 0; c < nc; ++c) {
      // Seven vectors of N values per component: with N = 10, component 2 starts at 140.
      const double* v = list[r].buffer1 + static_cast<int64_t>(7 * c) * N;
      for (int h = 0; h < N1; ++h)
        if (v[h] != 0.0) z[n++] = {c, h, ket && herm_parity(h) < 0 ? -v[h] : v[h]};
    }
  }
  // The closing offset lets record r end at first[r + 1]; a record without nonzeros has two equal
  // offsets.
  first[count] = n;
  return {z, first};
}

void int2e_gradient_contract(double* g, const double* G, const PrimitiveRecord* list_A,
                             const PrimitiveRecord* list_B, int32_t count_A, int32_t count_B, int32_t nA,
                             int32_t nB, double threshold) {
  int2e_gradient_contract_nz(g, G, list_A, list_B, count_A, count_B, nA, nB, threshold, nullptr, nullptr);
}

void int2e_gradient_contract_nz(double* g, const double* G, const PrimitiveRecord* list_A,
                                const PrimitiveRecord* list_B, int32_t count_A, int32_t count_B, int32_t nA,
                                int32_t nB, double threshold, const GradientListNonzeros* nz_A,
                                const GradientListNonzeros* nz_B) {
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  if (LA >= 1 && LB >= 1 && LA <= kFixedMax && LB <= kFixedMax) {
    // Row LA - 1, column LB - 1: degrees 2 and 3 select entry 1 * 5 + 2 = 7.
    kernels()[static_cast<size_t>((LA - 1) * kFixedMax + LB - 1)](g, G, list_A, list_B, count_A, count_B, nA, nB,
                                                                 threshold, nz_A, nz_B);
    return;
  }
  // This path makes no use of nz_A and nz_B.
  const int64_t n = static_cast<int64_t>(nA) * nB;
  double* block = mem_alloc_n<double>(12 * n);
  int2e_coulomb_block_grad(block, list_A, list_B, count_A, count_B, nA, nB, threshold);
  for (int x = 0; x < 12; ++x) {
    double s = 0.0;
    // G and each of the twelve sets share the element order k nA + j, so one index serves both.
    for (int64_t e = 0; e < n; ++e) s += G[e] * block[x * n + e];
    g[x] = s;
  }
  mem_free(block);
}
