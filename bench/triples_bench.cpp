// Perturbative triples and the vvvv ladder at the size of benzene in
// cc-pVDZ (114 functions; 6 frozen core, 15 correlated occupied, 93
// virtual orbitals), with the serial multiplication kernel on the shape of
// the triples' largest products for the GFLOP/s comparison. Inputs are
// deterministic stand-ins (the times do not depend on the values). The
// per-triple kernels are timed on one triple; the whole closed-shell pass
// visits no (no - 1)/2 no = 1575 triples. The peer figure (psi4's MP4
// triples on one thread) comes from tools/triples_psi4_bench.py.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/triples.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int no = 15, nv = 93;

std::vector<double> fill(size_t n, double s) {
  std::vector<double> v(n);
  for (size_t p = 0; p < n; ++p) v[p] = 0.01 * std::sin(s + 0.37 * p);
  return v;
}

// Multiply-adds of one triple: the ten terms of W (five nv^2 x nv x nv,
// five nv^2 x no x nv), the derivatives twice that. The kernels run as the
// pass calls them, on the blocks of I and J and those of K side by side
// (TripStacked): W in two products, its derivatives in four.
double triple_flops(bool gradient) {
  const double v = nv, o = no;
  const double w = 2.0 * (5 * v * v * v * v + 5 * v * v * v * o);
  return gradient ? 3.0 * w : w;
}

void BM_TripleKernels(benchmark::State& state) {
  const bool gradient = state.range(0) == 1;
  const size_t v = nv, o = no, v3 = v * v * v, t = v * v * o;
  const auto X = fill(3 * v * o * o, 1), IJ = fill(2 * v3 + 2 * t, 2), K = fill(v3 + t, 3);
  std::vector<double> gX(3 * v * o * o), gIJ(2 * v3 + 2 * t), gK(v3 + t), W(2 * v3), dW(2 * v3);
  std::vector<double> eo(no), ev(nv), deo(no), dev(nv);
  for (int i = 0; i < no; ++i) eo[i] = -1.0 - 0.1 * i;
  for (int a = 0; a < nv; ++a) ev[a] = 0.2 + 0.05 * a;
  const size_t x = v * o * o;
  const TripStacked in{IJ.data(), K.data(), X.data(), X.data() + x, X.data() + 2 * x};
  const TripStackedGrad out{gIJ.data(), gK.data(), gX.data(), gX.data() + x, gX.data() + 2 * x};
  double ez = 0, ew = 0;
  for (auto _ : state) {
    trip_make_w(W.data(), in, 1, 2, 0, no, nv);
    if (state.range(0) == 2) continue;  // W alone
    trip_triple_energy(W.data(), dW.data(), eo.data(), ev.data(), deo.data(), dev.data(), &ez, &ew, 1, 2, 0, nv);
    if (gradient) trip_w_gradient(dW.data(), in, out, 1, 2, 0, no, nv);
    benchmark::DoNotOptimize(ew);
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(triple_flops(gradient) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TripleKernels)->Arg(2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The energy pass without derivatives on one triple of three distinct
// indices: W from six products nv^2 x (nv + no) x nv,
// then the energy (Arg 1) or W alone (Arg 0). The pass visits
// C(no, 3) = 455 such triples and no (no - 1) = 210 with two equal indices,
// which take half the products.
void BM_TripleFull(benchmark::State& state) {
  const size_t v = nv, o = no;
  const auto VT = fill(v * v * (v + o), 2), X = fill(v * o * o, 1), R = fill(v * v * o, 6);
  const auto T1 = fill(v * o, 7);
  std::vector<double> W(2 * v * v * v + 6 * v * (v + o));
  std::vector<double> eo(no), ev(nv);
  for (int i = 0; i < no; ++i) eo[i] = -1.0 - 0.1 * i;
  for (int a = 0; a < nv; ++a) ev[a] = 0.2 + 0.05 * a;
  const double* V = VT.data();
  const double* T = V + v * v * v;
  const TripIndexBlocks bi{V, V, T, T, X.data(), R.data(), 1};
  const TripIndexBlocks bj{V, V, T, T, X.data(), R.data(), 2};
  const TripIndexBlocks bk{V, nullptr, T, nullptr, X.data(), R.data(), 0};
  double et = 0, est = 0;
  for (auto _ : state) {
    trip_make_w_full(W.data(), bi, bj, bk, no, nv);
    if (state.range(0) >= 1)
      trip_triple_energy_full(W.data(), W.data() + v * v * v, bi, bj, bk, state.range(0) == 1 ? T1.data() : nullptr,
                              eo.data(), ev.data(), &et, &est, no, nv);
    benchmark::DoNotOptimize(W.data());
  }
  const double fl = 2.0 * (6.0 * v * v * v * v + 6.0 * v * v * v * o);
  state.counters["GFLOP/s"] = benchmark::Counter(fl * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TripleFull)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The serial multiplication kernel on the shape of the triples' vvvo
// products: (nv^2 x nv) times (nv x nv).
void BM_MatMultKernel(benchmark::State& state) {
  const size_t v = nv;
  const auto A = fill(v * v * v, 4), B = fill(v * v, 5);
  std::vector<double> C(v * v * v);
  for (auto _ : state) {
    mat_mult_kernel(A.data(), B.data(), C.data(), nv * nv, nv, nv, 1, 1, 1, 1.0, 1.0);
    benchmark::DoNotOptimize(C.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * v * v * v * v * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MatMultKernel)->Unit(benchmark::kMillisecond);

// The particle-particle ladder Z_abij += w_ij sum_cd X_abcd Y_cdij (i <= j),
// vvvv array in the store.
void BM_LadderVvvv(benchmark::State& state) {
  const size_t v = nv, o = no;
  static bool made = false;
  if (!made) {
    tc_create_array("X", nv, nv, nv, nv, 1);
    tc_create_array("Y", nv, nv, no, no, 1);
    tc_create_array("Z", nv, nv, no, no, 1);
    const TcArray Xa = tc_array("X", nv, nv, nv, nv, 1, "bench");
    for (int d = 0; d < nv; ++d) tc_write_block(Xa, 0, d, fill(v * v * v, d).data());
    const TcArray Ya = tc_array("Y", nv, nv, no, no, 1, "bench"), Za = tc_array("Z", nv, nv, no, no, 1, "bench");
    for (int j = 0; j < no; ++j) {
      tc_write_block(Ya, 0, j, fill(v * v * o, 100 + j).data());
      tc_write_block(Za, 0, j, std::vector<double>(v * v * o, 0.0).data());
    }
    made = true;
  }
  for (auto _ : state) XabcdYcdij("Z", "X", "Y", no, nv);
  const double flops = 2.0 * v * v * v * v * (o * (o + 1) / 2);
  state.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LadderVvvv)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  mem_init(1024LL * 1048576);
  store_open("", -1024);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  store_close();
  msg_finalize();
  return 0;
}
