// Hermite kernels: the straight-line table kernels against the same
// contractions written as loops over the run-time cube-offset table, for
// equal degrees on both sides (the Coulomb block of two primitives of one
// degree: one scatter with the gather callback, then one dot).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "integrals/engine/cart.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"

namespace {

// Operands shared by both benchmarks. The buffers have fixed sizes whatever the degree, and only
// the first herm_count(L) entries of bra, ket and V are used.
struct Data {
  std::vector<double> cube = std::vector<double>(kCubeSize);
  std::vector<double> bra = std::vector<double>(kCartTripleCount);
  std::vector<double> ket = std::vector<double>(kCartTripleCount);
  std::vector<double> V = std::vector<double>(kCartTripleCount);
  Data() {
    // The fixed seed gives both benchmarks identical numbers, so their times differ only by the
    // code.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& x : cube) x = u(rng);
    for (double& x : bra) x = u(rng);
    for (double& x : ket) x = u(rng);
  }
};

// Null until BM_LoopOverOffsets fills it; loop_gather dereferences it unchecked.
const int* g_key = nullptr;

// Dot product of c with the cube entries at R + g_key[m]. The first term is taken at offset 0
// without a lookup.
double loop_gather(const double* R, const double* c, int L) {
  double s = c[0] * R[0];
  for (int m = 1; m < herm_count(L); ++m) s = s + c[m] * R[g_key[m]];
  return s;
}

void BM_TableKernels(benchmark::State& state) {
  const int L = static_cast<int>(state.range(0));
  Data d;
  const HermScatterKernel scatter = herm_scatter_table[L];
  const HermGatherKernel gather = herm_gather_table[L];
  const HermDotKernel dot = herm_dot_table[L];
  for (auto _ : state) {
    // Cleared inside the timed loop in both benchmarks, so its cost is counted on both sides.
    for (int n = 0; n < herm_count(L); ++n) d.V[n] = 0.0;
    scatter(d.V.data(), d.cube.data(), d.ket.data(), gather);
    benchmark::DoNotOptimize(dot(d.V.data(), d.bra.data()));
  }
  // N gathers of N products plus a dot of N: for N = 4, 16 + 4 = 20.
  state.counters["products"] = benchmark::Counter(
      static_cast<double>(herm_count(L)) * (herm_count(L) + 1), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LoopOverOffsets(benchmark::State& state) {
  const int L = static_cast<int>(state.range(0));
  Data d;
  cart_exponent_tables(nullptr, nullptr, nullptr, nullptr, &g_key);
  for (auto _ : state) {
    const int N = herm_count(L);
    for (int n = 0; n < N; ++n) d.V[n] = 0.0;
    for (int n = 0; n < N; ++n) {
      // Shifting the base by g_key[n] makes the gather read cube[g_key[n] + g_key[m]].
      const double v = loop_gather(d.cube.data() + g_key[n], d.ket.data(), L);
      d.V[n] = v + d.V[n];
    }
    double s = d.V[0] * d.bra[0];
    for (int n = 1; n < N; ++n) s = s + d.V[n] * d.bra[n];
    benchmark::DoNotOptimize(s);
  }
  state.counters["products"] = benchmark::Counter(
      static_cast<double>(herm_count(L)) * (herm_count(L) + 1), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Keep both degree lists equal, so that every table run has its loop counterpart.
BENCHMARK(BM_TableKernels)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(12)->Arg(20);
BENCHMARK(BM_LoopOverOffsets)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(12)->Arg(20);

BENCHMARK_MAIN();
