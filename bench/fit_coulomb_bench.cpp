// The fitted Coulomb matrix of benzene in def2-SVP with the library's
// fitting set, integrals on the fly: g = (K|D), c = V^-1 g (metric factor
// made once, outside the timing), J = sum_K c_K (mu nu|K). The peer figure
// (psi4's DF-J of the same matrix) comes from tools/fit_psi4_bench.py.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "integrals/engine/coul3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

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

struct System {
  Basis* orb;
  Basis* aux;
  std::vector<double> D, L;  // a density and the factored metric
};

System& benzene() {
  static System s = [] {
    System t;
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
    bas_read_input(lib.c_str(), "basis2", "Basis2", "Nfit", "n_fit", 0, 0, 'V');
    Molecule* mol = mol_record_read(0, "Molecule");
    t.orb = bas_record_read(0, "Basis", mol);
    t.aux = bas_record_read(0, "Basis2", mol);
    const int n = t.orb->nfunc, naux = t.aux->nfunc;
    // A density of the right shape: diagonal occupations, small couplings.
    t.D.resize(static_cast<size_t>(n) * (n + 1) / 2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        t.D[static_cast<size_t>(i) * (i + 1) / 2 + j] = i == j ? 0.8 : 0.05 * std::cos(0.37 * i + 0.71 * j);
    t.L.resize(static_cast<size_t>(naux) * (naux + 1) / 2);
    fit_metric_matrix(t.aux, t.L.data());
    la_cholesky(t.L.data(), naux);
    std::printf("benzene def2-SVP: %d functions, %d fitting functions\n", n, naux);
    return t;
  }();
  return s;
}

// range(0): -log10 of the threshold.
void BM_FittedCoulombMatrix(benchmark::State& state) {
  System& s = benzene();
  const double thr = std::pow(10.0, -static_cast<double>(state.range(0)));
  const int naux = s.aux->nfunc;
  std::vector<double> g(naux), c(naux), J(s.D.size());
  for (auto _ : state) {
    fit_density_projection(s.orb, s.aux, s.D.data(), g.data(), 1, thr);
    la_cholesky_solve(s.L.data(), c.data(), g.data(), naux, 1);
    std::fill(J.begin(), J.end(), 0.0);
    fit_coulomb_matrix(s.orb, s.aux, J.data(), c.data(), 1, thr);
    benchmark::DoNotOptimize(J.data());
  }
}
BENCHMARK(BM_FittedCoulombMatrix)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);

// The two passes alone; range(0): the path of the three-centre kernels
// (herm_pair_aux_coulomb_set_path: 1 one record pair at a time, 2 pair
// records in vector lanes where the processor has them).
void BM_DensityProjection(benchmark::State& state) {
  System& s = benzene();
  std::vector<double> g(s.aux->nfunc);
  const int old = herm_pair_aux_coulomb_set_path(static_cast<int>(state.range(0)));
  for (auto _ : state) fit_density_projection(s.orb, s.aux, s.D.data(), g.data(), 1, 1e-10);
  herm_pair_aux_coulomb_set_path(old);
}
BENCHMARK(BM_DensityProjection)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CoulombMatrix(benchmark::State& state) {
  System& s = benzene();
  std::vector<double> c(s.aux->nfunc, 0.01), J(s.D.size(), 0.0);
  const int old = herm_pair_aux_coulomb_set_path(static_cast<int>(state.range(0)));
  for (auto _ : state) fit_coulomb_matrix(s.orb, s.aux, J.data(), c.data(), 1, 1e-10);
  herm_pair_aux_coulomb_set_path(old);
}
BENCHMARK(BM_CoulombMatrix)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  mem_init(512LL * 1048576);
  store_open("", -64);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  msg_finalize();
  return 0;
}
