// The three-centre primitive kernels of the stored fitting paths against the
// plain composition of the kernel tables they reproduce bit for bit (one
// table scatter per auxiliary component, one table dot per value): an
// auxiliary primitive of angular momentum l (the argument, 2l + 1
// components) with a d-d pair record (25 components) of degree 4, plus one
// for the derivative sets of the gradient members. Records hold arbitrary
// coefficients; the cost depends only on the degrees and counts.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr int kPairComponents = 25;  // (2 * 2 + 1)^2: a d-d shell pair

struct Records {
  std::vector<double> a, b, w;
  PrimitiveRecord aux{}, pair{};
  int nA = 0, S = 0;
};

Records make_records(int l, int pair_degree, int S) {
  static bool started = false;
  if (!started) {
    mem_init(256L << 20);
    started = true;
  }
  Records r;
  r.nA = 2 * l + 1;
  r.S = S;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  r.a.resize(static_cast<size_t>(r.nA) * herm_count(l));
  r.b.resize(static_cast<size_t>(S) * kPairComponents * herm_count(pair_degree));
  r.w.resize(static_cast<size_t>(r.nA) * kPairComponents);
  for (double& x : r.a) x = u(gen);
  for (double& x : r.b) x = u(gen);
  for (double& x : r.w) x = u(gen);
  r.aux = {0.8, 2.0, {0.9, 0.8, -0.3}, l, 0, 0, r.a.data(), r.a.data()};
  r.pair = {2.1, 1.5, {0.3, -0.2, 0.5}, pair_degree, 0, 0, r.b.data(), r.b.data()};
  return r;
}

// The gradient member as the kernel tables compose it: cube, one scatter
// per auxiliary component, one dot per value and derivative set.
void table_grad(const Records& r, double* grad) {
  PrimitiveRecord* A = const_cast<PrimitiveRecord*>(&r.aux);
  const PrimitiveRecord* B = &r.pair;
  double mu;
  const double s = herm_pair_scale(A, B, &mu);
  const int LA = A->degree, LB = B->degree, NA = herm_count(LA), NB = herm_count(LB);
  const double X[3] = {B->centre[0] - A->centre[0], B->centre[1] - A->centre[1], B->centre[2] - A->centre[2]};
  double* block = mem_alloc_n<double>(kRtuvBlockSize + static_cast<int64_t>(r.nA) * NB);
  double* cube = block + kBoysMaxOrder + 1;
  boys_eval(block, LA + LB, mu * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]), -2.0 * mu, s);
  herm_rtuv(LA + LB, X, block, cube);
  double* V = block + kRtuvBlockSize;
  for (int e = 0; e < r.nA * NB; ++e) V[e] = 0.0;
  for (int i = 0; i < r.nA; ++i) {
    herm_flip_odd(A->buffer1 + i * NA, LA);
    herm_scatter_table[LB](V + i * NB, cube, A->buffer1 + i * NA, herm_gather_table[LA]);
    herm_flip_odd(A->buffer1 + i * NA, LA);
  }
  for (int j = 0; j < kPairComponents; ++j)
    for (int i = 0; i < r.nA; ++i)
      for (int k = 0; k < 6; ++k)
        grad[k] += r.w[j * r.nA + i] * herm_dot_table[LB](V + i * NB, B->buffer1 + (7 * j + 1 + k) * NB);
  mem_free(block);
}

void BM_Grad(benchmark::State& state) {
  Records r = make_records(static_cast<int>(state.range(0)), 5, 7);
  double grad[6] = {};
  for (auto _ : state) {
    herm_prim_3c_grad(r.w.data(), grad, &r.aux, &r.pair, r.nA, kPairComponents, 0.0);
    benchmark::DoNotOptimize(grad);
  }
}

void BM_GradTables(benchmark::State& state) {
  Records r = make_records(static_cast<int>(state.range(0)), 5, 7);
  double grad[6] = {};
  for (auto _ : state) {
    table_grad(r, grad);
    benchmark::DoNotOptimize(grad);
  }
}

void BM_Values(benchmark::State& state) {
  Records r = make_records(static_cast<int>(state.range(0)), 4, 1);
  std::vector<double> out(static_cast<size_t>(r.nA) * kPairComponents);
  for (auto _ : state) {
    herm_prim_3c(out.data(), &r.aux, &r.pair, r.nA, kPairComponents, 0.0);
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_Grad)->DenseRange(0, 4);
BENCHMARK(BM_GradTables)->DenseRange(0, 4);
BENCHMARK(BM_Values)->DenseRange(0, 4);

BENCHMARK_MAIN();
