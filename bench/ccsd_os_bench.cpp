// One open-shell CCSD iteration (the residual of amp_resid_ccsd_os with the
// vvvv ladder from transformed integrals) at the size of the phenyl radical
// in cc-pVDZ (109 functions; 6 frozen core, 15 alpha and 14 beta correlated
// occupied, 88 alpha and 89 beta virtual orbitals), one process. Inputs are
// deterministic stand-ins (the times do not depend on the values). The peer
// figure (psi4's ccenergy, UHF, one iteration on one thread) comes from
// tools/ccsd_os_psi4_bench.py.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Occupied plus virtual gives 103 for each spin (15 + 88 and 14 + 89), the 109 functions less the
// 6 frozen ones, so a change to one extent needs a matching change to its partner.
constexpr int oa = 15, ob = 14, va = 88, vb = 89;

// Creates the array, then writes it block by block from a buffer of one block, so memory use here
// stays at a single block however many there are. The block length comes from the descriptor's B
// rather than from the extents.
void fill(const char* name, int rows, int cols, int slices, int nblocks, double seed, double scale) {
  tc_create_array(name, rows, cols, slices, nblocks, 1);
  const TcArray a = tc_array(name, rows, cols, slices, nblocks, 1, "bench");
  std::vector<double> v(static_cast<size_t>(a.B));
  // An array created with nblocks = 0 still holds one block, so the loop runs once for it.
  for (int b = 0; b < (nblocks == 0 ? 1 : nblocks); ++b) {
    // The value depends on array, position and block, and its size never exceeds scale: with seed
    // 3 and scale 0.05, p = 0 of block 0 is 0.05 sin(3) = 0.0071.
    for (size_t p = 0; p < v.size(); ++p) v[p] = scale * std::sin(seed + 0.37 * p + 1.3 * b);
    tc_write_block(a, 0, b, v.data());
  }
}

// Evenly spaced levels e0, e0 + de, and so on. With the arguments used below, alpha occupied
// levels run from -1.0 down to -2.4 and alpha virtual ones from 0.2 up to 4.55, which keeps a gap
// of 1.2 between the two sets.
void energies(const char* name, int n, double e0, double de) {
  tc_create_array(name, 1, n, 0, 0, 1);
  std::vector<double> e(n);
  for (int p = 0; p < n; ++p) e[p] = e0 + de * p;
  // The length is in bytes, 8 per double.
  store_write(name, 0, e.data(), 8 * n);
}

// A four-index integral stand-in of shape (rows p, cols q, slices r, blocks s).
void fill4(const char* name, int p, int q, int r, int s, double seed) { fill(name, p, q, r, s, seed, 0.05); }

void BM_CcsdIterationOpenShell(benchmark::State& state) {
  // The library may enter this function more than once, for instance with repetitions; the flag
  // keeps the arrays from being created and filled again.
  static bool made = false;
  if (!made) {
    energies("ci.eoa", oa, -1.0, -0.1);
    energies("ci.eob", ob, -1.0, -0.1);
    energies("ci.eva", va, 0.2, 0.05);
    energies("ci.evb", vb, 0.2, 0.05);
    fill("ci.Fvoa", va, oa, 0, 0, 1, 1e-3);
    fill("ci.Fvob", vb, ob, 0, 0, 2, 1e-3);
    fill4("ci.Rooooaa", oa, oa, oa, oa, 3);
    fill4("ci.Roooobb", ob, ob, ob, ob, 4);
    fill4("ci.Rooooab", oa, ob, oa, ob, 5);
    fill4("ci.Rvoooaa", va, oa, oa, oa, 6);
    fill4("ci.Rvooobb", vb, ob, ob, ob, 7);
    fill4("ci.Rvoooba", vb, oa, ob, oa, 8);
    fill4("ci.Rvoooab", va, ob, oa, ob, 9);
    fill4("ci.Rvvooaa", va, va, oa, oa, 10);
    fill4("ci.Rvvoobb", vb, vb, ob, ob, 11);
    fill4("ci.Rvvooab", va, vb, oa, ob, 12);
    fill4("ci.Rvovoaa", va, va, oa, oa, 13);
    fill4("ci.Rvovobb", vb, vb, ob, ob, 14);
    fill4("ci.Rvovoba", vb, vb, oa, oa, 15);
    fill4("ci.Rvovoab", va, va, ob, ob, 16);
    fill4("ci.Rvvvoaa", va, va, va, oa, 17);
    fill4("ci.Rvvvobb", vb, vb, vb, ob, 18);
    fill4("ci.Rvvvoba", vb, va, vb, oa, 19);
    fill4("ci.Rvvvoab", va, vb, va, ob, 20);
    // The three vvvv arrays dominate the setup: 88^4, 89^4 and 88^2 x 89^2 elements, about 1.47 GB
    // as doubles.
    fill4("ci.Rvvvvaa", va, va, va, va, 21);
    fill4("ci.Rvvvvbb", vb, vb, vb, vb, 22);
    fill4("ci.Rvvvvab", va, vb, va, vb, 23);
    fill("ci.Tvoa", va, oa, 0, 0, 24, 0.01);
    fill("ci.Tvob", vb, ob, 0, 0, 25, 0.01);
    fill("ci.Tvvooaa", va, va, oa, oa, 26, 0.01);
    fill("ci.Tvvoobb", vb, vb, ob, ob, 27, 0.01);
    fill("ci.Tvvooab", va, vb, oa, ob, 28, 0.01);
    // These arrays are created without values being written here; two-index ones have 0 slices and
    // 0 blocks.
    const struct {
      const char* name;
      int rows, cols, slices, blocks;
    } work[] = {{"ci.Tvvooba", vb, va, ob, oa},   {"ci.Gvoa", va, oa, 0, 0},         {"ci.Gvob", vb, ob, 0, 0},
                {"ci.Gvvooaa", va, va, oa, oa},   {"ci.Gvvoobb", vb, vb, ob, ob},    {"ci.Gvvooab", va, vb, oa, ob},
                {"ci.Avvooaa", va, va, oa, oa},   {"ci.Avvoobb", vb, vb, ob, ob},    {"ci.Avvooab", va, vb, oa, ob},
                {"ci.Avvooba", vb, va, ob, oa},   {"ci.Qooooaa", oa, oa, oa, oa},    {"ci.Qoooobb", ob, ob, ob, ob},
                {"ci.Qooooab", oa, ob, oa, ob},   {"ci.Qvoooaa", va, oa, oa, oa},    {"ci.Qvooobb", vb, ob, ob, ob},
                {"ci.Qvoooba", vb, oa, ob, oa},   {"ci.Qvoooab", va, ob, oa, ob},    {"ci.Qvovoaaaa", va, va, oa, oa},
                {"ci.Qvovobbbb", vb, vb, ob, ob}, {"ci.Qvovoaabb", va, vb, oa, ob},  {"ci.Qvovobbaa", vb, va, ob, oa},
                {"ci.Qvovoabab", va, va, ob, ob}, {"ci.Qvovobaba", vb, vb, oa, oa},  {"ci.Qooa", oa, oa, 0, 0},
                {"ci.Qoob", ob, ob, 0, 0},        {"ci.Qvva", va, va, 0, 0},         {"ci.Qvvb", vb, vb, 0, 0},
                {"ci.Qvoa", va, oa, 0, 0},        {"ci.Qvob", vb, ob, 0, 0}};
    for (const auto& w : work) tc_create_array(w.name, w.rows, w.cols, w.slices, w.blocks, 1);
    made = true;
  }
  // Positional initialisation: the order must follow the fields of AmpCcsdOs, and two swapped
  // names would still compile.
  const AmpCcsdOs a{"ci.eoa", "ci.eob", "ci.eva", "ci.evb", "ci.Fvoa", "ci.Fvob", "ci.Rooooaa", "ci.Roooobb",
                      "ci.Rooooab", "ci.Rvoooaa", "ci.Rvooobb", "ci.Rvoooba", "ci.Rvoooab", "ci.Rvvooaa",
                      "ci.Rvvoobb", "ci.Rvvooab", "ci.Rvovoaa", "ci.Rvovobb", "ci.Rvovoba", "ci.Rvovoab",
                      "ci.Rvvvoaa", "ci.Rvvvobb", "ci.Rvvvoba", "ci.Rvvvoab", "ci.Rvvvvaa", "ci.Rvvvvbb",
                      "ci.Rvvvvab", "ci.Tvoa", "ci.Tvob", "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba",
                      "ci.Gvoa", "ci.Gvob", "ci.Gvvooaa", "ci.Gvvoobb", "ci.Gvvooab", "ci.Avvooaa", "ci.Avvoobb",
                      "ci.Avvooab", "ci.Avvooba", "ci.Qooooaa", "ci.Qoooobb", "ci.Qooooab", "ci.Qvoooaa",
                      "ci.Qvooobb", "ci.Qvoooba", "ci.Qvoooab", "ci.Qvovoaaaa", "ci.Qvovobbbb", "ci.Qvovoaabb",
                      "ci.Qvovobbaa", "ci.Qvovoabab", "ci.Qvovobaba", "ci.Qooa", "ci.Qoob", "ci.Qvva", "ci.Qvvb",
                      "ci.Qvoa", "ci.Qvob", oa, ob, va, vb};
  for (auto _ : state) amp_resid_ccsd_os(a, 1);
}
// The fixed count stops the library from choosing its own number of these long iterations.
BENCHMARK(BM_CcsdIterationOpenShell)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

// The store must be open before the benchmarks run, since their setup writes to it, and it is
// closed before messaging ends.
int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  mem_init(1024LL * 1048576);
  store_open("", -4096);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  store_close();
  msg_finalize();
  return 0;
}
