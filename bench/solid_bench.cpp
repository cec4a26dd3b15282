// Points per second of the solid-harmonic evaluators, by highest degree and
// derivative order, over a fixed set of points of no symmetry (one call per
// point, as the grid code makes them).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "integrals/harmonics/solid.hpp"

namespace {

using Evaluator = void (*)(double*, double*, int);
const Evaluator kEvaluators[4] = {solid_harmonics, solid_harmonics_d1, solid_harmonics_d2, solid_harmonics_d3};

constexpr int kPoints = 1024;

// range(0): highest degree n; range(1): derivative order 0..3.
void BM_SolidHarmonics(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int q = static_cast<int>(state.range(1));
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<double> xyz(3 * kPoints);
  for (double& c : xyz) c = u(gen);
  std::vector<double> out(solid_group_size(kSolidMaxOrder) * kSolidCount);
  PointRecord pt{};
  const Evaluator eval = kEvaluators[q];
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      pt[1] = xyz[3 * i];
      pt[2] = xyz[3 * i + 1];
      pt[3] = xyz[3 * i + 2];
      eval(out.data(), pt, n);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_SolidHarmonics)
    ->ArgNames({"l", "order"})
    ->ArgsProduct({{2, 4, 9}, {2}})
    ->ArgsProduct({{2, 4, 9}, {0, 1, 3}});

}  // namespace

BENCHMARK_MAIN();
