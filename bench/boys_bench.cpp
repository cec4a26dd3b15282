// Boys function F_0 .. F_n beside libint2's Chebyshev evaluator, over the
// same arguments (T spread over the interpolated range and the asymptotic
// one, as integral batches meet them), each call giving orders 0 .. n:
//
//   boys_eval/N          boys_eval(out, N, T, -2 mu, s), one argument per call
//   boys_eval_batch/N    the same arguments 64 at a time
//   boys_eval_batch_avx2/N   the same on 256-bit vectors (a processor
//                        without 512-bit ones)
//   boys_eval_batch_plain/N  the same in plain C++
//   libint2_cheb7/N      libint2::FmEval_Chebyshev7<double>::eval(F, T, N)
//
// libint2's evaluator is header code, compiled here for AVX2 (its fast path).
#include <benchmark/benchmark.h>
#include <libint2/boys.h>

#include <random>
#include <vector>

#include "integrals/engine/boys.hpp"
#include "peer_report.hpp"

namespace {

constexpr int kArgs = 4096;

const std::vector<double>& arguments() {
  static const std::vector<double> t = [] {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> near(0.0, 40.0), far(40.0, 150.0);
    std::vector<double> v(kArgs);
    for (int i = 0; i < kArgs; ++i) v[i] = i % 4 == 3 ? far(gen) : near(gen);
    return v;
  }();
  return t;
}

void boys_one(benchmark::State& state, int n) {
  const auto& T = arguments();
  double out[kBoysMaxOrder + 1];
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kArgs; ++i) {
      boys_eval(out, n, T[i], -0.7, 1.3);
      sum += out[n];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kArgs);
}

void boys_batch(benchmark::State& state, int n, int level) {
  boys_set_isa(level);
  const auto& T = arguments();
  constexpr int kB = 64;
  std::vector<double> c(kB, -0.7), s(kB, 1.3), out(static_cast<size_t>(kB) * (n + 1));
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kArgs; i += kB) {
      boys_eval_batch(out.data(), kB, n, kB, T.data() + i, c.data(), s.data());
      sum += out[static_cast<size_t>(n) * kB];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kArgs);
  boys_set_isa(-1);
}

void libint2_cheb7(benchmark::State& state, int n) {
  const auto& T = arguments();
  const auto fm = libint2::FmEval_Chebyshev7<double>::instance(kBoysMaxOrder);
  alignas(32) double out[kBoysMaxOrder + 1];
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kArgs; ++i) {
      fm->eval(out, T[i], n);
      sum += out[n];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kArgs);
}

void register_all() {
  for (int n : {0, 2, 4, 8, 16}) {
    const std::string tail = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("boys_eval" + tail).c_str(), boys_one, n);
    benchmark::RegisterBenchmark(("boys_eval_batch" + tail).c_str(), boys_batch, n, -1);
    benchmark::RegisterBenchmark(("boys_eval_batch_avx2" + tail).c_str(), boys_batch, n, 1);
    benchmark::RegisterBenchmark(("boys_eval_batch_plain" + tail).c_str(), boys_batch, n, 0);
    benchmark::RegisterBenchmark(("libint2_cheb7" + tail).c_str(), libint2_cheb7, n);
    peer_pair("boys_eval" + tail, "libint2_cheb7" + tail, ">= 1/1.2 = 0.83");
    peer_pair("boys_eval_batch" + tail, "libint2_cheb7" + tail, ">= 1/1.2 = 0.83");
    peer_pair("boys_eval_batch_avx2" + tail, "libint2_cheb7" + tail, "(without 512-bit vectors)");
    peer_pair("boys_eval_batch_plain" + tail, "libint2_cheb7" + tail, "(plain C++)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  return peer_bench_main(argc, argv);
}
