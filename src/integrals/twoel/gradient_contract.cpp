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

// One nonzero of a value vector: component, Hermite index, value.
struct Nonzero {
  int32_t c, h;
  double v;
};

using ContractFn = void (*)(double*, const double*, const PrimitiveRecord*, const PrimitiveRecord*, int, int, int,
                            int, double);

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
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
  if (wide) return wide::kKernels;
#endif
  return plain::kKernels;
}

}  // namespace

void int2e_gradient_contract(double* g, const double* G, const PrimitiveRecord* list_A,
                             const PrimitiveRecord* list_B, int32_t count_A, int32_t count_B, int32_t nA,
                             int32_t nB, double threshold) {
  const int LA = list_A[0].degree, LB = list_B[0].degree;
  if (LA >= 1 && LB >= 1 && LA <= kFixedMax && LB <= kFixedMax) {
    kernels()[static_cast<size_t>((LA - 1) * kFixedMax + LB - 1)](g, G, list_A, list_B, count_A, count_B, nA, nB,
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
