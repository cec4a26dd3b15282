// Speed of the packed LDL^T factorisation and its solver on random positive
// definite matrices of the size of a fitting metric, beside LAPACK's packed
// Cholesky (OpenBLAS, one thread) on the same matrix.
//
//   la_cholesky/N           factorisation (fresh copy each iteration)
//   la_cholesky_solve/N/R   forward and back substitution for R right-hand sides
//   lapack_dpptrf/N, lapack_dpptrs/N/R  the peer
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "peer_report.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/mem.hpp"

extern "C" void dpptrf_(const char*, const int*, double*, int*);
extern "C" void dpptrs_(const char*, const int*, const int*, const double*, double*, const int*, int*);

namespace {

// Packed (code 0) symmetric matrix with entries in [-1, 1] and n added on
// the diagonal: diagonally dominant, so positive definite.
std::vector<double> spd_packed(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(int64_t{n} * (n + 1) / 2);
  for (double& x : v) x = u(gen);
  for (int i = 0; i < n; ++i) v[int64_t{i} * (i + 3) / 2] += n;
  return v;
}

void arena() {
  static const bool done = [] {
    mem_init(int64_t{512} << 20);
    return true;
  }();
  (void)done;
}

void la_cholesky_bench(benchmark::State& state) {
  arena();
  const int n = static_cast<int>(state.range(0));
  const auto A0 = spd_packed(n, 1);
  std::vector<double> A;
  for (auto _ : state) {
    state.PauseTiming();
    A = A0;
    state.ResumeTiming();
    la_cholesky(A.data(), n);
    benchmark::DoNotOptimize(A.data());
  }
}

void la_cholesky_solve_bench(benchmark::State& state) {
  arena();
  const int n = static_cast<int>(state.range(0)), nrhs = static_cast<int>(state.range(1));
  auto L = spd_packed(n, 1);
  la_cholesky(L.data(), n);
  std::vector<double> B(int64_t{n} * nrhs, 1.0), X(B.size());
  for (auto _ : state) {
    la_cholesky_solve(L.data(), X.data(), B.data(), n, nrhs);
    benchmark::DoNotOptimize(X.data());
  }
}

// LAPACK's packed upper triangle holds element (i, j), i <= j, at
// i + j(j+1)/2: the same array as our packed lower triangle.
void lapack_dpptrf(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto A0 = spd_packed(n, 1);
  std::vector<double> A;
  int info = 0;
  for (auto _ : state) {
    state.PauseTiming();
    A = A0;
    state.ResumeTiming();
    dpptrf_("U", &n, A.data(), &info);
    benchmark::DoNotOptimize(A.data());
  }
}

void lapack_dpptrs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), nrhs = static_cast<int>(state.range(1));
  auto U = spd_packed(n, 1);
  int info = 0;
  dpptrf_("U", &n, U.data(), &info);
  const std::vector<double> B(int64_t{n} * nrhs, 1.0);
  std::vector<double> X;
  for (auto _ : state) {
    state.PauseTiming();
    X = B;
    state.ResumeTiming();
    dpptrs_("U", &n, &nrhs, U.data(), X.data(), &n, &info);
    benchmark::DoNotOptimize(X.data());
  }
}

}  // namespace

BENCHMARK(la_cholesky_bench)->Name("la_cholesky")->Arg(100)->Arg(500)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(lapack_dpptrf)->Arg(500)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(la_cholesky_solve_bench)
    ->Name("la_cholesky_solve")
    ->Args({1500, 1})
    ->Args({1500, 2})
    ->Args({1500, 4})
    ->Args({3000, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(lapack_dpptrs)->Args({1500, 1})->Args({1500, 2})->Args({1500, 4})->Args({3000, 2})->Unit(
    benchmark::kMicrosecond);

int main(int argc, char** argv) {
  for (int n : {500, 1500, 3000})
    peer_pair("la_cholesky/" + std::to_string(n), "lapack_dpptrf/" + std::to_string(n), "");
  for (const char* a : {"1500/1", "1500/2", "1500/4", "3000/2"})
    peer_pair(std::string("la_cholesky_solve/") + a, std::string("lapack_dpptrs/") + a, "");
  return peer_bench_main(argc, argv);
}
