// The digestion kernels of the Fock passes over the stored integrals with
// k densities at once, on one record of four shells: the symmetric rule
// (int2e_digest_jk_b: CAS-SCF Hessian products take k = 2, relaxed
// densities k = 1), the general rule (int2e_digest_jk_f: CIS sigma
// vectors, k = the new trial vectors) and the two-density open-shell rules
// (int2e_digest_jk_e: the UHF Fock builds, J of the sum and both exchanges;
// int2e_digest_jk_a with k = 1: the UHF response pair). Arguments: k (not
// for the open-shell rules) and the shell size
// (1, 3, 5 functions in all four positions); the result blocks are
// distinct, as for four different shells. Inputs are deterministic; the
// times do not depend on the values.
#include <benchmark/benchmark.h>

#include <vector>

#include "integrals/twoel/fock.hpp"

namespace {

struct Record {
  std::vector<double> v, Dv, Fv;
  const double* D[12];
  double* F[12];
  Record(int n, int k) : v(static_cast<size_t>(n) * n * n * n), Dv(12 * n * n * k), Fv(12 * n * n * k) {
    for (size_t i = 0; i < v.size(); ++i) v[i] = 1e-3 * static_cast<double>(i % 17);
    for (size_t i = 0; i < Dv.size(); ++i) Dv[i] = 1e-2 * static_cast<double>(i % 13);
    for (int q = 0; q < 12; ++q) {
      D[q] = Dv.data() + static_cast<size_t>(q) * n * n * k;
      F[q] = Fv.data() + static_cast<size_t>(q) * n * n * k;
    }
  }
};

void BM_DigestSymmetric(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  Record r(n, k);
  for (auto _ : state) {
    int2e_digest_jk_b(r.v.data(), r.D, r.F, n, n, n, n, k);
    benchmark::DoNotOptimize(r.Fv.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.v.size()));
}

void BM_DigestGeneral(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  Record r(n, k);
  for (auto _ : state) {
    int2e_digest_jk_f(r.v.data(), r.D, r.F, n, n, n, n, k);
    benchmark::DoNotOptimize(r.Fv.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.v.size()));
}

// Two densities in slots 0, 1; three (e) or two (a) result slots: the
// record's blocks are laid out for three slots.
void BM_DigestOpen(benchmark::State& state) {
  const int kernel = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  Record r(n, 3);
  for (auto _ : state) {
    if (kernel == 0)
      int2e_digest_jk_e(r.v.data(), r.D, r.F, n, n, n, n);
    else
      int2e_digest_jk_a(r.v.data(), r.D, r.F, n, n, n, n, 1);
    benchmark::DoNotOptimize(r.Fv.data());
  }
  state.SetLabel(kernel == 0 ? "e" : "a k=1");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.v.size()));
}

}  // namespace

BENCHMARK(BM_DigestOpen)->ArgsProduct({{0, 1}, {1, 3, 5, 7}});
BENCHMARK(BM_DigestSymmetric)->ArgsProduct({{1, 2, 6}, {1, 3, 5}});
BENCHMARK(BM_DigestGeneral)->ArgsProduct({{1, 2, 6}, {1, 3, 5}});
BENCHMARK_MAIN();
