// Speed of the Householder eigen-solver beside the Jacobi solver, on random
// packed symmetric matrices (eigenvalues and all eigenvectors).
//
//   eig_sym/N      Householder reduction, bisection, inverse iteration, back-transformation
//   eig_sym_reduce/N, eig_sym_tridiag/N, eig_sym_back/N
//                  its three stages alone (where the time goes)
//   eig_herm/N     the same for a random Hermitian matrix
//   eig_jacobi/N   cyclic threshold Jacobi
//   lapack_dsyevd/N  LAPACK dsyevd (OpenBLAS, one thread) on the same matrix (the peer)
//   eig_sym_par_metric/N  the collective eig_sym_par on a fitting-metric-like
//                  matrix (wall-clock time of the master)
//
// Under mpiexec (mpiexec.mpich -n P bench/eig_bench) only eig_sym_par_metric
// runs, on P processes; the workers report nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "peer_report.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

extern "C" void dsyevd_(const char*, const char*, const int*, double*, const int*, double*, double*, const int*,
                        int*, const int*, int*);

namespace {

std::vector<double> random_packed(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(int64_t{n} * (n + 1) / 2);
  for (double& x : v) x = u(gen);
  return v;
}

void arena() {
  static const bool done = [] {
    mem_init(int64_t{256} << 20);
    return true;
  }();
  (void)done;
}

// Times solve(A) on a fresh copy A of A0 in every iteration (the copy is not
// timed: every solver overwrites its input).
template <typename T, typename Solve>
void time_on_copies(benchmark::State& state, const std::vector<T>& A0, Solve solve) {
  std::vector<T> A;
  for (auto _ : state) {
    state.PauseTiming();
    A = A0;
    state.ResumeTiming();
    solve(A.data());
  }
}

void eig_sym_bench(benchmark::State& state) {
  arena();
  const int n = static_cast<int>(state.range(0));
  std::vector<double> V(int64_t{n} * n), e(n);
  time_on_copies(state, random_packed(n, 1), [&](double* A) {
    eig_sym(A, V.data(), e.data(), n);
    benchmark::DoNotOptimize(V.data());
  });
}

// The stages of eig_sym on the same matrix: the reduction, the tridiagonal
// solve, the back-transformation (each timed on fresh copies of its input).
void eig_sym_reduce_bench(benchmark::State& state) {
  arena();
  const int n = static_cast<int>(state.range(0));
  std::vector<double> d(n), f(n);
  time_on_copies(state, random_packed(n, 1), [&](double* A) {
    eig_tridiagonalize(A, d.data(), f.data(), n);
    benchmark::DoNotOptimize(d.data());
  });
}

void eig_sym_tridiag_bench(benchmark::State& state) {
  arena();
  const int n = static_cast<int>(state.range(0));
  auto A = random_packed(n, 1);
  std::vector<double> d(n), f(n), e(n), V(int64_t{n} * n);
  eig_tridiagonalize(A.data(), d.data(), f.data(), n);
  for (auto _ : state) {
    eig_tridiag_solve(d.data(), f.data(), e.data(), V.data(), n);
    benchmark::DoNotOptimize(V.data());
  }
}

void eig_sym_back_bench(benchmark::State& state) {
  arena();
  const int n = static_cast<int>(state.range(0));
  auto A = random_packed(n, 1);
  std::vector<double> d(n), f(n), e(n), V0(int64_t{n} * n);
  eig_tridiagonalize(A.data(), d.data(), f.data(), n);
  eig_tridiag_solve(d.data(), f.data(), e.data(), V0.data(), n);
  time_on_copies(state, V0, [&](double* V) {
    eig_back_transform(A.data(), V, n);
    benchmark::DoNotOptimize(V);
  });
}

void eig_herm_bench(benchmark::State& state) {
  arena();
  const int n = static_cast<int>(state.range(0));
  const auto re = random_packed(n, 2), im = random_packed(n, 3);
  std::vector<std::complex<double>> A0(re.size()), V(int64_t{n} * n);
  for (size_t i = 0; i < re.size(); ++i) A0[i] = {re[i], im[i]};
  for (int i = 0; i < n; ++i) A0[int64_t{i} * (i + 3) / 2].imag(0.0);
  std::vector<double> e(n);
  time_on_copies(state, A0, [&](std::complex<double>* A) {
    eig_herm(A, V.data(), e.data(), n);
    benchmark::DoNotOptimize(V.data());
  });
}

void eig_jacobi_bench(benchmark::State& state) {
  arena();
  const int n = static_cast<int>(state.range(0));
  std::vector<double> V(int64_t{n} * n), e(n);
  time_on_copies(state, random_packed(n, 1), [&](double* A) {
    eig_jacobi(A, V.data(), e.data(), n, 0);
    benchmark::DoNotOptimize(V.data());
  });
}

// dsyevd on the full upper triangle of the same random matrix.
void lapack_dsyevd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto P = random_packed(n, 1);
  std::vector<double> F0(int64_t{n} * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) F0[i + int64_t{j} * n] = P[int64_t{j} * (j + 1) / 2 + i];
  std::vector<double> w(n), F;
  int lwork = -1, liwork = -1, info = 0, iwq = 0;
  double wq = 0.0;
  F = F0;
  dsyevd_("V", "U", &n, F.data(), &n, w.data(), &wq, &lwork, &iwq, &liwork, &info);
  lwork = static_cast<int>(wq);
  liwork = iwq;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  time_on_copies(state, F0, [&](double* a) {
    dsyevd_("V", "U", &n, a, &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
    benchmark::DoNotOptimize(a);
  });
}

// Coulomb metric (a|b) of n normalised s Gaussians laid out like a fitting
// basis on a planar molecule of rows of centres 2.6 bohr apart: per centre
// 11 exponents 3 x 3.5^k at the centre and at four points 1.2 bohr away.
// Like a real fitting metric it has a few large eigenvalues and very many
// small ones, which chain into one long group of vectors orthogonalised
// together (here 1497 of 1641; adenine-thymine's metric in the def2
// universal fitting set has 1538, with fewer close neighbours each).
std::vector<double> metric_like(int n) {
  constexpr double pi = std::numbers::pi;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int nexp = 11, per = 5 * nexp;
  std::vector<double> X(n), Y(n), Z(n), a(n);
  for (int i = 0; i < n; ++i) {
    const int centre = i / per, site = i % per / nexp, k = i % nexp;
    if (i % per == 0) {
      X[i] = 2.6 * (centre % 6) + 0.5 * u(gen);
      Y[i] = 2.6 * (centre / 6) + 0.5 * u(gen);
      Z[i] = 0.3 * u(gen);
    } else {
      X[i] = X[i - i % per];
      Y[i] = Y[i - i % per];
      Z[i] = Z[i - i % per];
    }
    X[i] += site == 1 ? 1.2 : site == 2 ? -1.2 : 0.0;
    Y[i] += site == 3 ? 1.2 : 0.0;
    Z[i] += site == 4 ? 1.2 : 0.0;
    a[i] = 3.0 * std::pow(3.5, k) * (1.0 + 0.05 * site);
  }
  std::vector<double> P(int64_t{n} * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double p = a[i] * a[j] / (a[i] + a[j]);
      const double dx = X[i] - X[j], dy = Y[i] - Y[j], dz = Z[i] - Z[j];
      const double T = p * (dx * dx + dy * dy + dz * dz);
      const double F0 = T < 1e-12 ? 1.0 : 0.5 * std::sqrt(pi / T) * std::erf(std::sqrt(T));
      const double norm = std::pow(4.0 * a[i] * a[j] / (pi * pi), 0.75);
      P[int64_t{i} * (i + 1) / 2 + j] = norm * 2.0 * std::pow(pi, 2.5) / (a[i] * a[j] * std::sqrt(a[i] + a[j])) * F0;
    }
  return P;
}

// eig_sym_par on every process, timed on the master (copies untimed).
void eig_sym_par_bench(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> A0, A, V, e;
  if (msg_master) {
    A0 = metric_like(n);
    V.resize(int64_t{n} * n);
    e.resize(n);
  }
  for (auto _ : state) {
    state.PauseTiming();
    A = A0;
    msg_barrier();
    state.ResumeTiming();
    eig_sym_par(A.data(), V.data(), e.data(), n);
    msg_barrier();
  }
}

}  // namespace

BENCHMARK(lapack_dsyevd)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(eig_sym_bench)->Name("eig_sym")->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Arg(800)->Arg(1000)->Unit(
    benchmark::kMillisecond);
BENCHMARK(eig_sym_reduce_bench)->Name("eig_sym_reduce")->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(eig_sym_tridiag_bench)->Name("eig_sym_tridiag")->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(eig_sym_back_bench)->Name("eig_sym_back")->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(eig_herm_bench)->Name("eig_herm")->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(eig_jacobi_bench)->Name("eig_jacobi")->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  peer_single_thread(argv);
  msg_start(&argc, &argv);
  arena();
  benchmark::RegisterBenchmark("eig_sym_par_metric", eig_sym_par_bench)
      ->Arg(1641)
      ->Iterations(2)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  if (msg_nproc > 1) {
    // Only the collective benchmark; every process runs the same iterations.
    benchmark::Initialize(&argc, argv);
    benchmark::SetBenchmarkFilter("eig_sym_par_metric");
    peer_run_collective(msg_master);
    benchmark::Shutdown();
    msg_finalize();
    return 0;
  }
  for (int n : {100, 500, 1000})
    peer_pair("eig_sym/" + std::to_string(n), "lapack_dsyevd/" + std::to_string(n), n == 1000 ? ">= 0.5" : "");
  const int status = peer_bench_main(argc, argv);
  msg_finalize();
  return status;
}
