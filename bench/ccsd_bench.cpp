// One closed-shell CCSD iteration (the residual of amp_resid_ccsd with the
// vvvv ladder from transformed integrals) at the size of benzene in
// cc-pVDZ (114 functions; 6 frozen core, 15 correlated occupied, 93
// virtual orbitals), one process. Inputs are deterministic stand-ins (the
// times do not depend on the values). The peer figure (psi4's ccenergy, one
// iteration on one thread) comes from tools/ccsd_psi4_bench.py.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int no = 15, nv = 93;

void fill(const char* name, int rows, int cols, int slices, int nblocks, double seed, double scale) {
  tc_create_array(name, rows, cols, slices, nblocks, 1);
  const TcArray a = tc_array(name, rows, cols, slices, nblocks, 1, "bench");
  std::vector<double> v(static_cast<size_t>(a.B));
  for (int b = 0; b < (nblocks == 0 ? 1 : nblocks); ++b) {
    for (size_t p = 0; p < v.size(); ++p) v[p] = scale * std::sin(seed + 0.37 * p + 1.3 * b);
    tc_write_block(a, 0, b, v.data());
  }
}

void BM_CcsdIteration(benchmark::State& state) {
  static bool made = false;
  if (!made) {
    tc_create_array("ci.eo", 1, no, 0, 0, 1);
    tc_create_array("ci.ev", 1, nv, 0, 0, 1);
    std::vector<double> eo(no), ev(nv);
    for (int i = 0; i < no; ++i) eo[i] = -1.0 - 0.1 * i;
    for (int a = 0; a < nv; ++a) ev[a] = 0.2 + 0.05 * a;
    store_write("ci.eo", 0, eo.data(), 8 * no);
    store_write("ci.ev", 0, ev.data(), 8 * nv);
    fill("ci.Fvo", nv, no, 0, 0, 1, 1e-3);
    fill("ci.Roooo", no, no, no, no, 2, 0.05);
    fill("ci.Rvooo", nv, no, no, no, 3, 0.05);
    fill("ci.Rvvoo", nv, nv, no, no, 4, 0.05);
    fill("ci.Rvovo", nv, nv, no, no, 5, 0.05);
    fill("ci.Rvvvo", nv, nv, nv, no, 6, 0.05);
    fill("ci.Rvvvv", nv, nv, nv, nv, 7, 0.05);
    fill("ci.Tvo", nv, no, 0, 0, 8, 0.01);
    fill("ci.Tvvoo", nv, nv, no, no, 9, 0.01);
    tc_create_array("ci.Gvo", nv, no, 0, 0, 1);
    tc_create_array("ci.Gvvoo", nv, nv, no, no, 1);
    tc_create_array("ci.Avvoo", nv, nv, no, no, 1);
    tc_create_array("ci.Bvvoo", nv, nv, no, no, 1);
    tc_create_array("ci.Qoo", no, no, 0, 0, 1);
    tc_create_array("ci.Qvv", nv, nv, 0, 0, 1);
    tc_create_array("ci.Qvo", nv, no, 0, 0, 1);
    tc_create_array("ci.Qoooo", no, no, no, no, 1);
    tc_create_array("ci.Qvooo", nv, no, no, no, 1);
    tc_create_array("ci.Qvvoo", nv, nv, no, no, 1);
    made = true;
  }
  for (auto _ : state)
    amp_resid_ccsd("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                   "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Qoo", "ci.Qvv", "ci.Qvo", "ci.Qoooo", "ci.Qvooo",
                   "ci.Qvvoo", "ci.Avvoo", "ci.Bvvoo", no, nv);
}
BENCHMARK(BM_CcsdIteration)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  mem_init(1024LL * 1048576);
  store_open("", -2048);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  store_close();
  msg_finalize();
  return 0;
}
