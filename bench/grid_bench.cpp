// One exchange-correlation matrix build of the orbital-basis pass, one
// energy and potential vector of the fitted-density pass (the store-driven
// one, and the one over handed-in arrays of the density-fitting SCF drivers,
// also with B3LYP) and one response
// vector of the fitted density: PBE, benzene in def2-SVP, the default grid
// (default shells, accuracy 1e-8, angular orders from the adaptive
// construction with model atomic densities). Points per second in the
// counters; the matrix build also at the forms of a processor without
// AVX-512 and at the baselines. psi4's time for the same build on its default grid:
// tools/psi4_grid_bench.py.
// Also the exchange-correlation gradient of the fitted densities, closed and
// open shell, on the same grid's fine orders.
// Also the adaptive construction alone (grid_build_adaptive: the climb of
// every shell up the Lebedev ladder, fitted densities and partition weights
// at each point), with the weights remade afterwards for the other runs.
// Also the batched basis-function evaluator (grid_ao_values_batch) alone,
// on one compact chunk of 64 points near a carbon atom, for the orbital
// basis and the fitting basis, values alone (q = 0) and with gradients
// (q = 1), all twelve atoms listed, extents of the fine grid's cut-off.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "dft/grid_ao.hpp"
#include "dft/grid.hpp"
#include "dft/grid_build.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_fit.hpp"
#include "dft/grid_orbital_chunk.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_shell.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "dft/xc.hpp"
#include "dft/xc_gradient.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

const char* kBenzene =
    "$molecule units=bohr cartesian\n"
    " 6  2.6389  0.0000 0.0\n 6  1.3195  2.2854 0.0\n 6 -1.3195  2.2854 0.0\n"
    " 6 -2.6389  0.0000 0.0\n 6 -1.3195 -2.2854 0.0\n 6  1.3195 -2.2854 0.0\n"
    " 1  4.6869  0.0000 0.0\n 1  2.3435  4.0590 0.0\n 1 -2.3435  4.0590 0.0\n"
    " 1 -4.6869  0.0000 0.0\n 1 -2.3435 -4.0590 0.0\n 1  2.3435 -4.0590 0.0\n$end\n";

int g_nbf = 0;
int g_points = 0;

// Molecule, basis sets, model atomic densities, the adaptive default grid,
// its weights and a density matrix of 21 random orthonormal-ish orbitals.
void setup() {
  mem_init(1024LL << 20);
  store_open("", -512);
  char path[] = "/tmp/vendrel_grid_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (write(fd, kBenzene, std::strlen(kBenzene)) < 0) std::abort();
  close(fd);
  const int point = 1;
  store_write("point", 0, &point, 4);
  const std::string lib = std::string(VENDREL_SOURCE_DIR) + "/data/basis.lib";
  mol_read("Molecule", path, "molecule", 1, 0);
  std::remove(path);
  bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
  bas_read_input(lib.c_str(), "basis2", "Basis2", "Nfit", "n_fit", 0, 0, 1);
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b2 = bas_record_read(0, "Basis2", mol);
  // Model atoms: each s fitting contraction holds Z / (s shells) electrons.
  std::vector<double> d(b2->nfunc, 0.0);
  for (int a = 0; a < b2->N; ++a) {
    const AtomBasis* r = b2->atoms[a];
    int ns = 0;
    for (int j = 0; j < r->S; ++j) ns += r->con_l[j] == 0;
    for (int j = 0; j < r->S; ++j) {
      if (r->con_l[j] != 0) continue;
      double q = 0;
      for (int p = 0; p < r->E; ++p) q += r->c1[p * r->S + j] * std::pow(M_PI / r->exps[p], 1.5);
      d[b2->atom_first[a] + r->con_first[j]] = mol->Z[a] / (ns * q);
    }
  }
  store_write("atomic_d", 0, d.data(), 8 * d.size());
  for (double& x : d) x *= 0.5;
  store_write("da", 0, d.data(), 8 * d.size());
  store_write("db", 0, d.data(), 8 * d.size());
  int32_t nradial[GRID_NELEM];
  double size[GRID_NELEM];
  for (int z = 0; z < GRID_NELEM; ++z) {
    nradial[z] = grid_default_nradial(z);
    size[z] = grid_default_size(z);
  }
  double acc[2] = {1e-8, -1}, cut[2] = {-1, -1}, small[2] = {-1, -1};
  grid_apply_thresholds(acc, cut, small);
  Grid* g = grid_create(mol->N, mol->Z, nradial, size, acc, cut, small, 1);
  grid_write("Grid", g);
  store_alloc("grid_W", 8LL * g->npoints[0]);
  store_alloc("grid_W1", 8LL * g->npoints[1]);
  Functional f;
  std::memset(&f, 0, sizeof f);
  f.dft_exchange = 1.0;
  f.exchange = 2;
  f.correlation = 3;
  f.deriv_order = 1;
  store_write("functional", 0, &f, sizeof f);
  const int32_t one = 1;
  store_write("closed", 0, &one, 4);
  store_write("grid_fine", 0, &one, 4);
  std::fflush(stdout);
  grid_build_adaptive();
  grid_weights();
  Grid* built = grid_read(0, "Grid");
  g_points = built->npoints[0];
  Basis* b = bas_record_read(0, "Basis", mol);
  g_nbf = b->nfunc;
  const int n = g_nbf, nocc = 21;
  std::mt19937 rng(5);
  std::normal_distribution<double> u(0.0, 1.0 / std::sqrt(static_cast<double>(n)));
  std::vector<double> C(static_cast<size_t>(n) * nocc);
  for (double& x : C) x = u(rng);
  std::vector<double> D(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < nocc; ++k) D[i * (i + 1) / 2 + j] += C[i * nocc + k] * C[j * nocc + k];
  store_write("Da", 0, D.data(), 8 * D.size());
  mem_free(mol);
}

// Every kernel family of the grid passes at the forms a processor of the
// given kind takes: 2 one with AVX-512, 1 one with AVX2 and fused
// multiply-add alone, 0 the baselines; a negative kind restores the start-up choice.
void set_machine_kind(int kind) {
  grid_ao_batch_set_isa(kind);
  grid_chunk_set_isa(kind);
  grid_orbital_chunk_set_isa(kind);
  mat_mult_set_isa(kind);
  xc_batch_set_isa(kind);
}

// range(0): the kind of processor (set_machine_kind).
void BM_XcMatrixBenzenePbe(benchmark::State& state) {
  const std::vector<double> zero(static_cast<size_t>(g_nbf) * (g_nbf + 1) / 2, 0.0);
  set_machine_kind(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    store_write("Fa", 0, zero.data(), 8 * zero.size());
    state.ResumeTiming();
    grid_integrate_xc_orbital();
  }
  set_machine_kind(-1);
  state.counters["points"] = g_points;
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(g_points) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_XcMatrixBenzenePbe)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// The fitted pass on half the model atomic densities per spin; range(0):
// the kind of processor (set_machine_kind).
void BM_XcFittedBenzenePbe(benchmark::State& state) {
  set_machine_kind(static_cast<int>(state.range(0)));
  for (auto _ : state) grid_integrate_xc();
  set_machine_kind(-1);
  state.counters["points"] = g_points;
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(g_points) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_XcFittedBenzenePbe)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// The XC step of the density-fitting SCF drivers (grid_xc_pass_c over the
// handed-in records, weights and density, closed shell) on half the model
// atomic densities per spin; range(0): the kind of processor
// (set_machine_kind); range(1): 0 PBE, 1 B3LYP.
void BM_XcPassCBenzene(benchmark::State& state) {
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b2 = bas_record_read(0, "Basis2", mol);
  Grid* grid = grid_read(0, "Grid");
  const int M = b2->nfunc;
  std::vector<double> W(grid->npoints[0]), da(M), fa(M), fb(M);
  store_read("grid_W", 0, W.data(), 8 * W.size());
  store_read("da", 0, da.data(), 8 * da.size());
  Functional f;
  store_read("functional", 0, &f, sizeof f);
  if (state.range(1) == 1) {
    // B3LYP as the input set-up makes it: 0.8 Becke 88 exchange, 0.81 LYP
    // with 0.19 VWN (RPA) correlation.
    f.exact_exchange = 0.2;
    f.dft_exchange = 0.8;
    f.exchange = XC_X_B88;
    f.correlation = XC_C_LYP_VWN_RPA;
    f.p[0] = 0.00378;
    f.p[1] = 0.0042;
    f.p[2] = 0.81;
  }
  set_machine_kind(static_cast<int>(state.range(0)));
  double ex = 0.0, ec = 0.0;
  for (auto _ : state) {
    grid_xc_pass_c(mol, b2, grid, W.data(), da.data(), da.data(), fa.data(), fb.data(), &ex, &ec, f, 1, 1, 1);
    benchmark::DoNotOptimize(fa.data());
  }
  set_machine_kind(-1);
  mem_free(mol);
  state.counters["points"] = g_points;
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(g_points) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_XcPassCBenzene)
    ->ArgsProduct({{2, 1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The construction of the setup's grid again from the same densities (the
// same orders); "points" is the size of the fine grid it makes; range(0):
// the kind of processor (set_machine_kind).
void BM_GridBuildAdaptiveBenzene(benchmark::State& state) {
  set_machine_kind(static_cast<int>(state.range(0)));
  for (auto _ : state) grid_build_adaptive();
  set_machine_kind(-1);
  grid_weights();  // the construction marks the stored weights out of date
  state.counters["points"] = g_points;
}

BENCHMARK(BM_GridBuildAdaptiveBenzene)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// The response pass (kernel of the fitted density applied to one
// perturbation, as in a Newton micro-iteration) on the model atomic
// densities, the perturbation a fixed pseudo-random vector; range(0): the
// kind of processor (set_machine_kind).
void BM_XcResponseBenzenePbe(benchmark::State& state) {
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b2 = bas_record_read(0, "Basis2", mol);
  std::vector<double> d1(b2->nfunc);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.01, 0.01);
  for (double& x : d1) x = u(rng);
  mem_free(mol);
  const int32_t one = 1, zero = 0;
  store_write("ND1", 0, &one, 4);
  store_write("d2loc", 0, &zero, 4);
  store_write("da1", 0, d1.data(), 8 * d1.size());
  store_write("db1", 0, d1.data(), 8 * d1.size());
  set_machine_kind(static_cast<int>(state.range(0)));
  for (auto _ : state) grid_xc_response();
  set_machine_kind(-1);
  state.counters["points"] = g_points;
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(g_points) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_XcResponseBenzenePbe)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// The exchange-correlation gradient of the fitted densities
// (grid_xc_gradient_fit: basis functions with second derivatives, partition
// weights and their derivatives, the functional and the force terms at every
// point of the fine orders) on half the model atomic densities per spin, PBE;
// range(0): 1 closed shell, 0 open shell with the same spins (three
// coefficient vectors per chunk instead of two).
void BM_XcGradientFitBenzenePbe(benchmark::State& state) {
  Molecule* mol = mol_record_read(0, "Molecule");
  const std::vector<double> zero(3 * mol->N, 0.0);
  mem_free(mol);
  const int32_t closed = static_cast<int32_t>(state.range(0)), one = 1;
  store_write("closed", 0, &closed, 4);
  for (auto _ : state) {
    state.PauseTiming();
    store_write("Gradient", 0, zero.data(), 8 * zero.size());
    state.ResumeTiming();
    grid_xc_gradient_fit();
  }
  store_write("closed", 0, &one, 4);
  state.counters["points"] = g_points;
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(g_points) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_XcGradientFitBenzenePbe)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

// The chunk kernels of the fitted passes alone on one chunk of the fitting
// basis with gradients (q = 1): the first 64 points of the compact order of
// a carbon shell at 1.1 bohr (302 points; every atom listed by the extents),
// the block warm in the caches as after its evaluation. range(0): 0 the
// expansion of one coefficient vector (grid_chunk_expand), 1 of two
// (grid_chunk_expand_sets, the response pass), 2 the potential sums
// (grid_chunk_potential); range(1): the kernels' instruction set
// (grid_chunk_set_isa: 2 the 512-bit form, 1 the 256-bit one, 0 the baseline).
void BM_ChunkKernelsBenzene(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int isa = grid_chunk_set_isa(static_cast<int>(state.range(1)));
  Molecule* mol = mol_record_read(0, "Molecule");
  Grid* grid = grid_read(0, "Grid");
  Basis* b2 = bas_record_read(0, "Basis2", mol);
  GridPass pass;
  grid_pass_attach(&pass, mol, grid, b2, 1e-12, "Basis2", "bench");
  int shell = 0;
  for (int i = 0; i < grid->nradial[0]; ++i) {
    double r = 0.0, wr = 0.0;
    grid_radial_point(&r, &wr, grid->nradial[0], i, grid->size[0]);
    if (r < 1.1) shell = i;
  }
  grid_pass_shell(&pass, 0, shell, 302);
  GridChunk chunk;
  grid_chunk_alloc(&chunk, &pass, 4, 64);
  grid_chunk_fill_points(&chunk, &pass, grid_shell_compact_order(302, 64), 64);
  std::vector<double> c1(b2->nfunc), c2(b2->nfunc), vec(b2->nfunc, 0.0), out(8 * GRID_CHUNK_POINTS),
      f(4 * GRID_CHUNK_POINTS);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < b2->nfunc; ++k) c1[k] = u(rng), c2[k] = u(rng);
  for (double& x : f) x = u(rng);
  const double* coef[2] = {c1.data(), c2.data()};
  for (auto _ : state) {
    if (kind == 2)
      grid_chunk_potential(&chunk, f.data(), vec.data());
    else
      grid_chunk_expand_sets(&chunk, kind + 1, coef, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(vec.data());
  }
  state.counters["functions"] = chunk.m;
  state.counters["isa"] = isa;
  grid_chunk_set_isa(-1);
  grid_pass_close(&pass);
  mem_free(mol);
}

BENCHMARK(BM_ChunkKernelsBenzene)->ArgsProduct({{0, 1, 2}, {2, 1, 0}})->Unit(benchmark::kMicrosecond);

// range(0): 0 orbital basis, 1 fitting basis; range(1): derivative order q;
// range(2): the evaluator's instruction set (grid_ao_batch_set_isa; -1 the best).
void BM_AoValuesBatchBenzeneChunk(benchmark::State& state) {
  const bool fit = state.range(0) != 0;
  const int q = static_cast<int>(state.range(1));
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* basis = bas_record_read(0, fit ? "Basis2" : "Basis", mol);
  int2e_shell_extents(basis, 1e-12);  // the fine grid's cut-off at accuracy 1e-10
  // A 4 x 4 x 4 block of points 0.15 bohr apart, centred 1.5 bohr from the
  // first carbon towards the ring's centre and 0.5 bohr above the plane.
  constexpr int kN = 64, kLd = kN + 8;
  std::vector<double> xyz(3 * kN);
  const double c[3] = {mol->xyz[0] - 1.5, mol->xyz[1], mol->xyz[2] + 0.5};
  for (int p = 0; p < kN; ++p) {
    const int ijk[3] = {p % 4, p / 4 % 4, p / 16};
    for (int k = 0; k < 3; ++k) xyz[3 * p + k] = c[k] + 0.15 * (ijk[k] - 1.5);
  }
  std::vector<int32_t> atoms(mol->N + 1, -1), index(basis->nfunc), start(mol->N + 1);
  for (int a = 0; a < mol->N; ++a) atoms[a] = a;
  const int G = q == 0 ? 1 : 4;
  // From the arena, 64-byte aligned as in the grid passes (a vector's
  // storage would split every 64-byte store over two cache lines).
  double* values = mem_alloc_n<double>(static_cast<int64_t>(G) * kLd * basis->nfunc);
  const int isa = grid_ao_batch_set_isa(static_cast<int>(state.range(2)));
  int m = 0;
  for (auto _ : state) {
    m = grid_ao_values_batch(q, basis, xyz.data(), kN, atoms.data(), values, kLd, index.data(), start.data());
    benchmark::DoNotOptimize(values);
  }
  grid_ao_batch_set_isa(-1);
  state.counters["functions"] = m;
  state.counters["isa"] = isa;
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kN) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  mem_free(basis);
  mem_free(mol);
}

BENCHMARK(BM_AoValuesBatchBenzeneChunk)->ArgsProduct({{0, 1}, {0, 1}, {2, 1, 0}})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  setup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  msg_finalize();
  return 0;
}
