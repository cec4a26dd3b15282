// Overlap, kinetic-energy and nuclear-attraction matrices of twelve water
// molecules in cc-pVDZ (36 atoms, 288 functions), computed by this program
// and by libint2 (Debian libint2-dev) side by side on one process.
//
//   oneel/S, oneel/T, oneel/V        int1e_overlap, int1e_kinetic, int1e_nuclear_attraction
//   libint2/S, libint2/T, libint2/V  libint2::Engine over the shell pairs s2 <= s1 into a full matrix
//
// The libint2 shells are the program's own contractions (one shell per
// contraction with its nonzero primitives), so both compute the same
// functions; the counter "norm" (Frobenius norm of the full matrix, which no
// choice of solid-harmonic order or sign changes) shows that they agree.
// Both use a primitive-pair threshold of 1e-12 where they take one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <libint2.hpp>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

struct System {
  Molecule* molecule = nullptr;
  Basis* basis = nullptr;
  std::vector<libint2::Shell> shells;
  std::vector<size_t> shell_first;  // first function of each libint2 shell
  std::vector<std::pair<double, std::array<double, 3>>> charges;
};

// Twelve water molecules on a 3 x 2 x 2 grid 5.6 bohr apart, each turned
// a little differently.
std::string cluster_input() {
  std::string s = "$molecule units=bohr\n cartesian\n set=cc-pvdz\n";
  char line[128];
  int k = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j)
      for (int l = 0; l < 2; ++l, ++k) {
        const double x = 5.6 * i, y = 5.6 * j, z = 5.6 * l, t = 0.4 * k;
        const double c = std::cos(t), sn = std::sin(t);
        std::snprintf(line, sizeof line, " 8 %.6f %.6f %.6f\n", x, y, z);
        s += line;
        std::snprintf(line, sizeof line, " 1 %.6f %.6f %.6f\n", x + 1.43 * c, y + 1.43 * sn, z + 1.1);
        s += line;
        std::snprintf(line, sizeof line, " 1 %.6f %.6f %.6f\n", x - 1.43 * c, y - 1.43 * sn, z + 1.1);
        s += line;
      }
  return s + "$end\n";
}

// libint2 normalisation of a primitive of degree l: the program's
// coefficient c multiplies the unnormalised r^l exp(-a r^2) harmonic, libint2
// takes coefficients of normalised primitives.
double libint_primitive_norm(double a, int l) {
  double df = 1;  // (2l - 1)!!
  for (int k = 2 * l - 1; k > 1; k -= 2) df *= k;
  return std::sqrt(std::pow(2.0, l) * std::pow(2 * a, l + 1.5) / (std::pow(M_PI, 1.5) * df));
}

System& system_once() {
  static System sys = [] {
    System s;
    mem_init(int64_t{512} << 20);
    store_open("", -256);
    const std::string path = "/tmp/oneel_bench_cluster.inp";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(cluster_input().c_str(), f);
    std::fclose(f);
    const int point = 1;
    store_write("point", 0, &point, 4);
    const std::string lib = std::string(VENDREL_SOURCE_DIR) + "/data/basis.lib";
    mol_read("Molecule", path.c_str(), "molecule", 1, 0);
    bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
    std::remove(path.c_str());
    s.molecule = mol_record_read(1, "Molecule");
    s.basis = bas_record_read(1, "Basis", s.molecule);
    const Basis* b = s.basis;
    for (int a = 0; a < b->N; ++a) {
      const AtomBasis* A = b->atoms[a];
      const double* R = b->xyz + 3 * a;
      for (int k = 0; k < A->S; ++k) {
        const int l = A->con_l[k];
        libint2::svector<double> exps, coefs;
        for (int e = 0; e < A->E; ++e) {
          const double c = A->c1[e * A->S + k];
          if (c == 0.0) continue;
          exps.push_back(A->exps[e]);
          coefs.push_back(c / libint_primitive_norm(A->exps[e], l));
        }
        s.shell_first.push_back(b->atom_first[a] + A->con_first[k]);
        s.shells.emplace_back(exps, libint2::svector<libint2::Shell::Contraction>{{l, true, coefs}},
                              std::array<double, 3>{R[0], R[1], R[2]});
      }
      s.charges.push_back({s.molecule->charge[a], {R[0], R[1], R[2]}});
    }
    libint2::initialize();
    return s;
  }();
  return sys;
}

double packed_norm(const std::vector<double>& P, int n) {
  double s = 0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const double v = P[static_cast<size_t>(p) * (p + 1) / 2 + q];
      s += (p == q ? 1.0 : 2.0) * v * v;
    }
  return std::sqrt(s);
}

// 0 overlap, 1 kinetic, 2 nuclear attraction.
void ours(benchmark::State& state) {
  System& s = system_once();
  const int n = s.basis->nfunc, which = static_cast<int>(state.range(0));
  std::vector<double> M(static_cast<size_t>(n) * (n + 1) / 2);
  for (auto _ : state) {
    if (which == 0) int1e_overlap(s.basis, M.data(), 1e-12);
    if (which == 1) int1e_kinetic(s.basis, M.data(), 1e-12);
    if (which == 2) {
      std::fill(M.begin(), M.end(), 0.0);
      int1e_nuclear_attraction(s.molecule, s.basis, M.data(), 1e-12);
    }
    benchmark::DoNotOptimize(M.data());
  }
  state.counters["norm"] = packed_norm(M, n);
  state.counters["nbf"] = n;
}

void theirs(benchmark::State& state) {
  System& s = system_once();
  const int n = s.basis->nfunc, which = static_cast<int>(state.range(0));
  const libint2::Operator op[3] = {libint2::Operator::overlap, libint2::Operator::kinetic,
                                   libint2::Operator::nuclear};
  libint2::Engine engine(op[which], libint2::max_nprim(s.shells), libint2::max_l(s.shells), 0, 1e-12);
  if (which == 2) engine.set_params(s.charges);
  std::vector<double> M(static_cast<size_t>(n) * n);
  const auto& buf = engine.results();
  const size_t ns = s.shells.size();
  for (auto _ : state) {
    for (size_t s1 = 0; s1 < ns; ++s1)
      for (size_t s2 = 0; s2 <= s1; ++s2) {
        engine.compute(s.shells[s1], s.shells[s2]);
        const double* v = buf[0];
        if (v == nullptr) continue;
        const size_t n1 = s.shells[s1].size(), n2 = s.shells[s2].size();
        const size_t f1 = s.shell_first[s1], f2 = s.shell_first[s2];
        for (size_t i = 0; i < n1; ++i)
          for (size_t j = 0; j < n2; ++j) M[(f1 + i) * n + f2 + j] = M[(f2 + j) * n + f1 + i] = v[i * n2 + j];
      }
    benchmark::DoNotOptimize(M.data());
  }
  double sum = 0;
  for (double v : M) sum += v * v;
  state.counters["norm"] = std::sqrt(sum);
  state.counters["nbf"] = n;
}

}  // namespace

BENCHMARK(ours)->Name("oneel/S")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(theirs)->Name("libint2/S")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(ours)->Name("oneel/T")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(theirs)->Name("libint2/T")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ours)->Name("oneel/V")->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(theirs)->Name("libint2/V")->Arg(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  msg_finalize();
  return 0;
}
