// The level-4 four-index transformation of benzene in def2-SVP (114
// functions; 6 core, 15 correlated occupied, 93 virtual orbitals) from the
// stored integral stream: every closed-shell class with singles, the
// (vv|vv) class included. The stream is written once outside the timing;
// the arrays live in scratch files. The peer figure (psi4's conventional
// transformation of the same classes) comes from
// tools/transform_psi4_bench.py.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/writers.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

#ifndef VENDREL_SOURCE_DIR
#define VENDREL_SOURCE_DIR "."
#endif

namespace {

// Benzene, C-C 1.39 and C-H 1.09 angstrom.
const char* kBenzene =
    "$molecule cartesian\n"
    " 6  1.390000  0.000000 0.0\n 6  0.695000  1.203775 0.0\n 6 -0.695000  1.203775 0.0\n"
    " 6 -1.390000  0.000000 0.0\n 6 -0.695000 -1.203775 0.0\n 6  0.695000 -1.203775 0.0\n"
    " 1  2.480000  0.000000 0.0\n 1  1.240000  2.147743 0.0\n 1 -1.240000  2.147743 0.0\n"
    " 1 -2.480000  0.000000 0.0\n 1 -1.240000 -2.147743 0.0\n 1  1.240000 -2.147743 0.0\n$end\n";

int nbasis = 0;

// Molecule, basis, the stream "VNNNN" (threshold 1e-12) and stand-in
// orbitals and Fock matrix (the transformation's time does not depend on
// their values).
void setup() {
  if (nbasis > 0) return;
  char path[] = "/tmp/vendrel_bench_XXXXXX";
  const int fd = mkstemp(path);
  FILE* f = fdopen(fd, "w");
  std::fputs(kBenzene, f);
  std::fclose(f);
  const int point = 1;
  store_write("point", 0, &point, 4);
  mol_read("Molecule", path, "molecule", 1, 0);
  std::remove(path);
  const std::string lib = std::string(VENDREL_SOURCE_DIR) + "/data/basis.lib";
  bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
  nbasis = store_read_int("Nbasis");
  const int n = nbasis;
  std::vector<double> C(static_cast<size_t>(n) * n), F(static_cast<size_t>(n) * (n + 1) / 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) C[i + static_cast<size_t>(n) * j] = (i == j ? 1.0 : 0.0) + 0.01 * std::cos(0.3 * i + 0.7 * j);
  for (size_t k = 0; k < F.size(); ++k) F[k] = 0.01 * std::sin(0.1 * k);
  store_write("Ca", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  store_write("Fa", 0, F.data(), 8 * static_cast<int64_t>(F.size()));
  const double t0 = timer_cpu_time();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-12);
  std::printf("benzene def2-SVP: %d functions; integral stream written in %.2f s\n", n, timer_cpu_time() - t0);
}

void BM_ClosedShellLevel4(benchmark::State& state) {
  setup();
  const int N = nbasis, Nc = 6, No = 15, Nv = N - 21;
  const TranClosedNames names = tran_closed_default_names();
  for (auto _ : state) {
    tran_closed_create(names, N, Nc, No, Nv, 1, 4);
    tran_closed_shell_integrals("VNNNN", "Fa", "Ca", names, N, Nc, No, Nv, 1, 4, getenv("TRAN_PRINT") ? 2 : 0);
    tran_closed_free(names, 1, 4);
  }
}
BENCHMARK(BM_ClosedShellLevel4)->Unit(benchmark::kSecond)->Iterations(1);

// The first index alone over the occupied and the virtual orbitals.
void BM_FirstIndex(benchmark::State& state) {
  setup();
  const int N = nbasis, first = state.range(0) == 0 ? 6 : 21, count = state.range(0) == 0 ? 15 : N - 21;
  for (auto _ : state) {
    tran_first_index("ci.Rnnnx", "VNNNN", "Ca", N, first, count);
    tc_free_array("ci.Rnnnx");
  }
}
BENCHMARK(BM_FirstIndex)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  mem_init(1536LL * 1048576);
  store_open("/tmp", 8);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  store_close();
  msg_finalize();
  return 0;
}
