// Points per second of the exchange-correlation evaluator, by functional and
// derivative order, over densities spread from the far tail (floor active)
// to the core (one call per point, as the grid passes make them).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../tests/dft/xc_cases.hpp"
#include "dft/xc.hpp"

namespace {

constexpr int kPoints = 1024;

// range(0): 0 LSD (Slater + PW92), 1 PBE, 2 B3LYP, the first three of the
// tests' functionals; range(1): derivative order 0..3.
void BM_XcFunctional(benchmark::State& state) {
  const Functional f = xc_cases()[state.range(0)].f;
  const int k = static_cast<int>(state.range(1));
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> logrho(-9.0, 1.0), g(-0.5, 0.5);
  std::vector<double> pts(8 * kPoints);
  for (int i = 0; i < kPoints; ++i) {
    for (int s = 0; s < 2; ++s) {
      const double rho = std::pow(10.0, logrho(gen));
      pts[8 * i + 4 * s] = rho;
      for (int c = 1; c < 4; ++c) pts[8 * i + 4 * s + c] = rho * g(gen);
    }
  }
  double d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10], d3aaa[20], d3aab[40], d3abb[40], d3bbb[20];
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kPoints; ++i) {
      double ex, ec;
      xc_functional(&f, &pts[8 * i], &pts[8 * i + 4], &ex, &ec, d1a, 1e-7, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab,
                    d3abb, d3bbb, k);
      sum += ex + ec;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_XcFunctional)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}});

}  // namespace

BENCHMARK_MAIN();
