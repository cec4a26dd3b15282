// Speed of the serial multiplication kernel beside a naive triple loop.
//
//   mat_mult_kernel/N/0   C = A B, codes (1, 1, 1)
//   mat_mult_kernel/N/1   C = A A^T into a packed result, codes (1, -1, 0)
//   mat_mult_kernel_isa/N/L   codes (1, 1, 1) with the kernels at
//                         instruction-set level L (0 plain, 1 AVX2 with FMA,
//                         2 AVX-512)
//   naive_triple_loop/N   for i, j, k: C(i, j) += A(i, k) B(k, j), columns contiguous
//   openblas_dgemm/N      OpenBLAS dgemm, C = A B column-major, one thread (the peer)
//
// The peer picks its kernel for the processor; a DYNAMIC_ARCH build (Debian's)
// takes another with OPENBLAS_CORETYPE=SkylakeX (AVX-512) or =Haswell (AVX2),
// so each of our paths can be held against the peer's kernel of the same
// instruction set. The goal column names the peer's kernel; a level paired
// with a kernel of another instruction set says which setting gives the
// matching one (a DYNAMIC_ARCH build that does not know the processor falls
// back to Haswell, so the AVX-512 path needs OPENBLAS_CORETYPE=SkylakeX there).
//
// GFLOP (shown per second) counts 2 flops per multiply-add of the distinct result elements:
// 2 n^3 for a full product, n(n + 1) n for a packed one.
#include <benchmark/benchmark.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "peer_report.hpp"
#include "runtime/linalg/mult.hpp"

extern "C" char* openblas_get_corename();
extern "C" void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                       const int*, const double*, const int*, const double*, double*, const int*);

namespace {

std::vector<double> random_matrix(int64_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

void mat_mult_kernel_bench(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool packed = state.range(1) == 1;
  const auto A = random_matrix(int64_t{n} * n, 1), B = random_matrix(int64_t{n} * n, 2);
  std::vector<double> C(int64_t{n} * n, 0.0);
  for (auto _ : state) {
    if (packed)
      mat_mult_kernel(A.data(), A.data(), C.data(), n, n, n, 1, -1, 0, 1.0, 0.0);
    else
      mat_mult_kernel(A.data(), B.data(), C.data(), n, n, n, 1, 1, 1, 1.0, 0.0);
    benchmark::DoNotOptimize(C.data());
    benchmark::ClobberMemory();
  }
  const double flops = packed ? double(n) * (n + 1) * n : 2.0 * n * n * n;
  state.counters["GFLOP"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void mat_mult_kernel_isa_bench(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  if (mat_mult_set_isa(level) != level) {
    mat_mult_set_isa(-1);
    state.SkipWithError("instruction set not available on this processor");
    return;
  }
  const auto A = random_matrix(int64_t{n} * n, 1), B = random_matrix(int64_t{n} * n, 2);
  std::vector<double> C(int64_t{n} * n, 0.0);
  for (auto _ : state) {
    mat_mult_kernel(A.data(), B.data(), C.data(), n, n, n, 1, 1, 1, 1.0, 0.0);
    benchmark::DoNotOptimize(C.data());
    benchmark::ClobberMemory();
  }
  mat_mult_set_isa(-1);
  state.counters["GFLOP"] = benchmark::Counter(2.0 * n * n * n * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void naive_triple_loop(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto A = random_matrix(n * n, 1), B = random_matrix(n * n, 2);
  std::vector<double> C(n * n);
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (int64_t k = 0; k < n; ++k) s += A[i + k * n] * B[k + j * n];
        C[i + j * n] = s;
      }
    benchmark::DoNotOptimize(C.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP"] = benchmark::Counter(2.0 * n * n * n * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void openblas_dgemm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto A = random_matrix(int64_t{n} * n, 1), B = random_matrix(int64_t{n} * n, 2);
  std::vector<double> C(int64_t{n} * n, 0.0);
  const double one = 1.0, zero = 0.0;
  for (auto _ : state) {
    dgemm_("N", "N", &n, &n, &n, &one, A.data(), &n, B.data(), &n, &zero, C.data(), &n);
    benchmark::DoNotOptimize(C.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP"] = benchmark::Counter(2.0 * n * n * n * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(openblas_dgemm)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(mat_mult_kernel_bench)
    ->Name("mat_mult_kernel")
    ->ArgsProduct({{256, 512, 1024}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(mat_mult_kernel_isa_bench)
    ->Name("mat_mult_kernel_isa")
    ->Args({512, 0})
    ->ArgsProduct({{512, 1024}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(naive_triple_loop)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  for (int n : {256, 512, 1024})
    peer_pair("mat_mult_kernel/" + std::to_string(n) + "/0", "openblas_dgemm/" + std::to_string(n),
              n == 256 ? "" : ">= 0.9");
  // Each vector path against the same peer run, whose kernel is named in
  // the goal.
  const std::string core = openblas_get_corename();
  std::string lower = core;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const bool peer512 = lower == "skylakex" || lower == "cooperlake" || lower == "sapphirerapids";
  for (int level : {2, 1}) {
    const bool same = (level == 2) == peer512;
    const std::string goal = same ? ">= 0.9 (peer kernel " + core + ")"
                                  : "peer kernel " + core + ", another instruction set: OPENBLAS_CORETYPE=" +
                                        (level == 2 ? "SkylakeX" : "Haswell");
    for (int n : {512, 1024})
      peer_pair("mat_mult_kernel_isa/" + std::to_string(n) + "/" + std::to_string(level),
                "openblas_dgemm/" + std::to_string(n), goal);
  }
  return peer_bench_main(argc, argv);
}
