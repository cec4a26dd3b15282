// The parallel multiplication against the serial kernel in one run, under
// mpiexec with P processes (mpiexec.mpich -n P bench/mat_mult_par_bench):
//
//   mat_mult_kernel/N   the serial kernel on the master alone (the others wait)
//   mat_mult/N          the collective multiplication on all P processes
//
// C = A B, codes (1, 1, 1), wall-clock time of the master. Every process
// runs the same fixed number of iterations, so the collective calls match.
// The ratio printed is the speed-up of mat_mult over the serial kernel.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "peer_report.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

std::vector<double> random_matrix(int64_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

struct Operands {
  std::vector<double> A, B, C;
  explicit Operands(int n) {
    if (!msg_master) return;  // the workers never see the operands
    A = random_matrix(int64_t{n} * n, 1);
    B = random_matrix(int64_t{n} * n, 2);
    C.assign(int64_t{n} * n, 0.0);
  }
};

void serial(benchmark::State& state, int n) {
  Operands o(n);
  for (auto _ : state) {
    if (msg_master) mat_mult_kernel(o.A.data(), o.B.data(), o.C.data(), n, n, n, 1, 1, 1, 1.0, 0.0);
    msg_barrier();
  }
}

void parallel(benchmark::State& state, int n) {
  Operands o(n);
  for (auto _ : state) {
    mat_mult(o.A.data(), o.B.data(), o.C.data(), n, n, n, 1, 1, 1, 1.0, 0.0);
    msg_barrier();
  }
}

}  // namespace

int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  mem_init(int64_t{1} << 30);
  for (int n : {1024, 2048}) {
    const std::string tail = "/" + std::to_string(n);
    const int iters = n == 1024 ? 8 : 3;
    benchmark::RegisterBenchmark(("mat_mult_kernel" + tail).c_str(), serial, n)
        ->Iterations(iters)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("mat_mult" + tail).c_str(), parallel, n)
        ->Iterations(iters)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    peer_pair("mat_mult" + tail, "mat_mult_kernel" + tail,
              "speed-up on " + std::to_string(msg_nproc) + " processes: > 1 from 2 on, >= 3 on 4 at N = 2048");
  }
  benchmark::Initialize(&argc, argv);
  peer_run_collective(msg_master);
  benchmark::Shutdown();
  msg_finalize();
  return 0;
}
