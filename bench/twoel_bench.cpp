// Four-centre two-electron integrals side by side with libint2 (Debian
// libint2-dev, linked by this benchmark only): contracted shell quartets of
// one class per call with precomputed pair data on both sides, and a whole
// closed-shell J+K build and the closed-shell two-electron gradient for
// benzene in def2-SVP (and the gradient in cc-pVDZ, whose general
// contractions libint2 takes as separate shells).
//
//   cmake -S . -B build -DVENDREL_BENCH=ON && cmake --build build --target twoel_bench
//   build/bench/twoel_bench [--isa=N]
//
// --isa=N: instruction set of the block kernel's products and screen and of
// the Boys batches (int2e_quartet_set_isa, boys_set_isa: 0 128-bit, 1
// 256-bit, 2 512-bit; default the best the processor has). The gradient's
// contraction kernels keep the processor's best either way.
//
// Counter "integrals": spherical integrals per second ((2l+1)^4 per quartet).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <libint2.hpp>

#include "peer_report.hpp"
#include "integrals/engine/boys.hpp"
#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/direct.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/gradient.hpp"
#include "integrals/twoel/quartet.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

#ifndef VENDREL_SOURCE_DIR
// Fallback when the build does not define the macro: data/basis.lib is then looked up relative to
// the working directory, so the program has to be started from the source root.
#define VENDREL_SOURCE_DIR "."
#endif

namespace {

// ---- one class -------------------------------------------------------------------

// One contracted shell per atom: l, exponents and coefficients (coefficients
// of unnormalised primitives; libint2 normalises its own copy, which changes
// values, not work).
struct ShellSpec {
  // exps and coefs run in parallel and must have the same length, because atom_record takes the
  // primitive count from exps and reads coefs by the same index.
  int l;
  std::vector<double> exps, coefs;
};

// p: the contracted carbon p of def2-SVP (3 primitives); d and f: one
// primitive each, as in def2-SVP and cc-pVTZ.
ShellSpec class_shell(int l) {
  // Only 1 and 2 are tested; any other l falls through to the f shell, so the registered arguments
  // stay within 1 to 3.
  if (l == 1) return {1, {9.4390, 2.0020, 0.54559}, {0.0381, 0.2095, 0.5086}};
  if (l == 2) return {2, {0.55}, {1.0}};
  return {3, {0.80}, {1.0}};
}

// Four different points, so neither pair collapses onto one centre; both class benchmarks read
// this table and therefore compute the same geometry.
const double kCentres[4][3] = {{0.0, 0.0, 0.0}, {1.4, 0.3, -0.2}, {-0.5, 1.9, 0.4}, {0.8, -0.7, 1.6}};

// Wraps the shell as an element with a single contracted shell, the form that the pair-list
// routines take.
AtomBasis* atom_record(const ShellSpec& s) {
  ShellRecord r;
  // The fields that are not filled in below must hold zeros when bas_build_element reads the
  // record.
  std::memset(&r, 0, sizeof r);
  r.l = s.l;
  r.nprim = static_cast<int>(s.exps.size());
  for (int p = 0; p < r.nprim; ++p) {
    r.exps[p] = s.exps[p];
    r.c1[p] = s.coefs[p];
  }
  return bas_build_element(&r, 1, 0);
}

// kernel 0: the passes' block kernel (int2e_coulomb_block); 1: the
// engine's general herm_coulomb_block.
void BM_Vendrel(benchmark::State& state) {
  const int l = static_cast<int>(state.range(0)), kernel = static_cast<int>(state.range(1));
  // Taken before the atom records and pair lists exist; the mem_free of this mark at the end is
  // the function's only release, so later allocations belong between the two.
  void* mark = mem_alloc(0);
  const ShellSpec spec = class_shell(l);
  AtomBasis* atom[4];
  for (int k = 0; k < 4; ++k) atom[k] = atom_record(spec);
  // Pair lists (a on atom 0, b on atom 1) and (c on 2, d on 3), built once.
  PrimitiveRecord **lab = nullptr, **lcd = nullptr;
  int32_t *cab = nullptr, *ccd = nullptr;
  // Atoms and centres go in as (b, a), second atom of the pair first, and the expansion that
  // follows works on the same list with the same order. Changing the order in one call alone would
  // mismatch list and geometry. Both steps stay outside the timed loop.
  prim_pair_list_contr(&lab, &cab, atom[1], atom[0], kCentres[1], kCentres[0], 0, 1, 1e-16);
  prim_pair_expand_4c(lab, atom[1], atom[0], kCentres[1], kCentres[0]);
  prim_pair_list_contr(&lcd, &ccd, atom[3], atom[2], kCentres[3], kCentres[2], 0, 1, 1e-16);
  prim_pair_expand_4c(lcd, atom[3], atom[2], kCentres[3], kCentres[2]);
  const int n = 2 * l + 1;
  // One contracted quartet gives n^4 spherical integrals: 81 for p (n = 3), 625 for d and 2401 for
  // f.
  std::vector<double> out(static_cast<size_t>(n) * n * n * n);
  for (auto _ : state) {
    // Both kernels get identical arguments, the cd pair before the ab pair, so their times differ
    // by the kernel alone. Entry 0 of each list suffices because every atom carries one shell, and
    // n * n is the number of function pairs per side, 9 for p.
    if (kernel == 0)
      int2e_coulomb_block(out.data(), lcd[0], lab[0], ccd[0], cab[0], n * n, n * n, 1e-15);
    else
      herm_coulomb_block(out.data(), lcd[0], lab[0], ccd[0], cab[0], n * n, n * n, 1e-15);
    benchmark::DoNotOptimize(out.data());
  }
  // The count of one iteration; the library multiplies it by the iterations and divides by the
  // elapsed time, so it must not be accumulated in the loop.
  state.counters["integrals"] =
      benchmark::Counter(static_cast<double>(n) * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
  mem_free(mark);
}

// The flag true asks for solid harmonics, which gives 2l + 1 functions per shell and so the same
// integral count as the other engine; with Cartesians a d shell would have 6 instead of 5.
libint2::Shell libint_shell(const ShellSpec& s, const double* centre) {
  libint2::svector<double> alpha(s.exps.begin(), s.exps.end()), coef(s.coefs.begin(), s.coefs.end());
  libint2::svector<libint2::Shell::Contraction> contr;
  contr.push_back(libint2::Shell::Contraction{s.l, true, coef});
  return libint2::Shell(alpha, contr, {{centre[0], centre[1], centre[2]}});
}

void BM_Libint2(benchmark::State& state) {
  const int l = static_cast<int>(state.range(0));
  const ShellSpec spec = class_shell(l);
  libint2::Shell sh[4];
  for (int k = 0; k < 4; ++k) sh[k] = libint_shell(spec, kCentres[k]);
  // The engine is sized for exactly this class: its primitive count, its l and derivative order 0.
  libint2::Engine engine(libint2::Operator::coulomb, static_cast<int>(spec.exps.size()), l, 0);
  const double ln_prec = std::log(engine.precision());
  // ShellPair expects the logarithm of the precision. The pair data are made here, before the
  // timed loop, as the pair lists of BM_Vendrel are.
  libint2::ShellPair sp01(sh[0], sh[1], ln_prec), sp23(sh[2], sh[3], ln_prec);
  const auto& buf = engine.results();
  const int n = 2 * l + 1;
  for (auto _ : state) {
    // The explicit template arguments call the Coulomb four-centre routine directly, without the
    // run-time dispatch of compute(), and let the prepared pair data be passed in.
    engine.compute2<libint2::Operator::coulomb, libint2::BraKet::xx_xx, 0>(sh[0], sh[1], sh[2], sh[3], &sp01, &sp23);
    benchmark::DoNotOptimize(buf[0]);
  }
  state.counters["integrals"] =
      benchmark::Counter(static_cast<double>(n) * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- J+K of benzene -------------------------------------------------------------

// Basis sets of the benzene runs and the suffixes of their store names.
const char* kSets[2] = {"def2-svp", "cc-pvdz"};
// The empty suffix of set 0 is relied on: BM_VendrelJK uses the plain names "Basis", "D1" and
// "QNN". Set 1 gives "BasisC", "D1C" and "QNNC", so both sets can be in the store together.
const char* kSuffix[2] = {"", "C"};

const char* kBenzene =
    "$molecule\n cartesian\n set=%s\n"
    " 6  0.000000  1.396792  0.000000\n 6  1.209655  0.698396  0.000000\n"
    " 6  1.209655 -0.698396  0.000000\n 6  0.000000 -1.396792  0.000000\n"
    " 6 -1.209655 -0.698396  0.000000\n 6 -1.209655  0.698396  0.000000\n"
    " 1  0.000000  2.484212  0.000000\n 1  2.151390  1.242106  0.000000\n"
    " 1  2.151390 -1.242106  0.000000\n 1  0.000000 -2.484212  0.000000\n"
    " 1 -2.151390 -1.242106  0.000000\n 1 -2.151390  1.242106  0.000000\n$end\n";

// One threshold for the estimates and for the J+K and gradient runs of both libraries, so that a
// change moves the screening on both sides.
constexpr double kThr = 1e-12;

struct Benzene {
  Molecule* mol = nullptr;
  Basis* basis = nullptr;
  int n = 0;
  std::vector<double> D;  // packed
};

std::string named(const char* base, int set) { return std::string(base) + kSuffix[set]; }

// Benzene in basis set kSets[set]: "Molecule" (the last set read; the atoms
// and positions are the same), the Basis record, estimates and density
// under the names of the set.
Benzene& benzene(int set = 0) {
  // Set up once per basis and kept for the whole run, which makes the returned reference lasting.
  // The benchmarks call this before their timed loops, so the setup is not measured.
  static Benzene sets[2];
  Benzene& b = sets[set];
  if (b.mol) return b;
  const std::string path = "/tmp/vendrel_bench_benzene.inp";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, kBenzene, kSets[set]);
  std::fclose(f);
  const int point = 1;
  store_write("point", 0, &point, 4);
  const std::string lib = std::string(VENDREL_SOURCE_DIR) + "/data/basis.lib";
  // The readers print their summaries: keep them out of the benchmark table.
  std::fflush(stdout);
  // Descriptor 1 itself is redirected, which also catches output that bypasses the stdio buffer.
  // The flush before it sends earlier text to the real stdout; the flush after the readers empties
  // their text into /dev/null before the descriptor is restored.
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  mol_read("Molecule", path.c_str(), "molecule", 1, 0);
  bas_read_input(lib.c_str(), "basis", named("Basis", set).c_str(), named("Nbasis", set).c_str(),
                 named("n_basis", set).c_str(), 0, 0, 0);
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  // The input file is needed only by the two readers above; the other set writes the same path
  // again.
  std::remove(path.c_str());
  b.mol = mol_record_read(1, "Molecule");
  b.basis = bas_record_read(1, named("Basis", set).c_str(), b.mol);
  b.n = b.basis->nfunc;
  // A synthetic density in closed form, the same in every run, decaying away from the diagonal.
  // Rows are pushed with j <= i, so (i, j) sits at i(i+1)/2 + j; element (0, 0) is 0.1 cos 0.3 +
  // 0.05, about 0.146.
  for (int i = 0; i < b.n; ++i)
    for (int j = 0; j <= i; ++j)
      b.D.push_back((0.1 * std::cos(0.7 * (i + j) + 0.3) + 0.05 * std::cos(0.13 * i * j)) * std::exp(-0.05 * (i - j)));
  // The index of the first pair of row S equals the number of shell pairs below it: with 3 shells,
  // pair (3, 0) has index 6 = 3 * 4 / 2.
  const int64_t np = int2e_pair_index(b.basis->S, 0);
  std::vector<double> est(np);
  int2e_estimates(b.basis, est.data(), kThr);
  store_write(named("QNN", set).c_str(), 0, est.data(), 8 * np);
  store_write(named("D1", set).c_str(), 0, b.D.data(), 8 * static_cast<int64_t>(b.D.size()));
  // The Coulomb and the two exchange results have the packed length of the density. They are made
  // for set 0 alone, the only set whose J+K build is run.
  const int64_t P = static_cast<int64_t>(b.D.size());
  if (set == 0)
    for (const char* name : {"FJ", "FK1", "FK2"}) store_alloc(name, 8 * P);
  return b;
}

// benzene() has to come first, since it writes the density and estimates and allocates the outputs
// that the driver finds by name.
void BM_VendrelJK(benchmark::State& state) {
  Benzene& b = benzene();
  std::vector<int64_t> q(2), v(2);
  for (auto _ : state) {
    corr_fock_direct("Molecule", "Basis", "D1", "D1", "FJ", "FK1", "FK2", "QNN", q.data(), v.data(), 1, kThr);
  }
  state.counters["quartets"] = static_cast<double>(q[1]);
  state.counters["functions"] = b.n;
}

// libint2's closed-shell build in the style of its Hartree-Fock example:
// Schwarz factors of the shell pairs, 8-fold symmetry, the quartet screened
// by Schwarz(12) Schwarz(34) max|D| of its blocks, degeneracy factors.
struct LibintSystem {
  std::vector<libint2::Shell> shells;
  // Index of the first basis function of each shell; a function's global index is first[s] plus
  // its position in the shell.
  std::vector<size_t> first;
  std::vector<double> schwarz;  // S x S
  // Filled for row >= column only, whereas schwarz is filled in both orders. The quartet loops
  // always have s1 >= s2 and s3 >= s4, so they stay within the filled half.
  std::vector<libint2::ShellPair> pairs;  // S x S
  size_t nbf = 0, max_nprim = 0;
  int max_l = 0;
};

// Takes the shells from the basis record in their order, so that shell numbers, and with them the
// atom numbers used by the gradient, agree between the two. Built once per set, like benzene().
LibintSystem& libint_system(int set = 0) {
  static LibintSystem sets[2];
  LibintSystem& L = sets[set];
  if (!L.shells.empty()) return L;
  const Basis* b = benzene(set).basis;
  for (int s = 0; s < b->S; ++s) {
    const ShellRecord& r = b->shells[s];
    ShellSpec spec{r.l, std::vector<double>(r.exps, r.exps + r.nprim), std::vector<double>(r.c1, r.c1 + r.nprim)};
    L.shells.push_back(libint_shell(spec, r.pos));
    // Stored before nbf grows: an s shell followed by a p shell gives first = 0 and 1, and nbf =
    // 4.
    L.first.push_back(L.nbf);
    L.nbf += 2 * r.l + 1;
    L.max_nprim = std::max<size_t>(L.max_nprim, r.nprim);
    L.max_l = std::max(L.max_l, r.l);
  }
  const size_t S = L.shells.size();
  libint2::Engine engine(libint2::Operator::coulomb, L.max_nprim, L.max_l, 0);
  // Precision 0 switches off the primitive screening, so that small factors are computed and not
  // dropped.
  engine.set_precision(0.0);
  L.schwarz.assign(S * S, 0.0);
  L.pairs.resize(S * S);
  // The same precision as the engines of the timed runs use, so pair data and engine screen
  // primitives alike.
  const double ln_prec = std::log(std::numeric_limits<double>::epsilon());
  for (size_t a = 0; a < S; ++a)
    for (size_t c = 0; c <= a; ++c) {
      const auto& buf = engine.results();
      engine.compute(L.shells[a], L.shells[c], L.shells[a], L.shells[c]);
      const size_t n = L.shells[a].size() * L.shells[c].size();
      double m = 0;
      // The factor is the root of the largest |(ac|ac)| element. A null buffer means that the
      // whole quartet was negligible and leaves the factor 0.
      if (buf[0])
        for (size_t e = 0; e < n * n; ++e) m = std::max(m, std::fabs(buf[0][e]));
      L.schwarz[a * S + c] = L.schwarz[c * S + a] = std::sqrt(m);
      L.pairs[a * S + c] = libint2::ShellPair(L.shells[a], L.shells[c], ln_prec);
    }
  return L;
}

void BM_Libint2JK(benchmark::State& state) {
  LibintSystem& L = libint_system();
  const Benzene& bz = benzene();
  const size_t S = L.shells.size(), n = L.nbf;
  std::vector<double> D(n * n), G(n * n), Dsh(S * S);
  // Unpacks the triangle into a full square, so the inner loops index D directly; int2e_pair_index
  // is called here with i < j as well.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) D[i * n + j] = bz.D[int2e_pair_index(i, j)];
  // Largest |D| in each shell block, computed once outside the timed loop so that screening costs
  // a few lookups per quartet.
  for (size_t a = 0; a < S; ++a)
    for (size_t c = 0; c < S; ++c) {
      double m = 0;
      for (size_t i = 0; i < L.shells[a].size(); ++i)
        for (size_t j = 0; j < L.shells[c].size(); ++j) m = std::max(m, std::fabs(D[(L.first[a] + i) * n + L.first[c] + j]));
      Dsh[a * S + c] = m;
    }
  libint2::Engine engine(libint2::Operator::coulomb, L.max_nprim, L.max_l, 0);
  engine.set_precision(std::numeric_limits<double>::epsilon());
  const auto& buf = engine.results();
  int64_t quartets = 0;
  for (auto _ : state) {
    std::fill(G.begin(), G.end(), 0.0);
    // Reset with G in every pass, so the counter reports the quartets of one build and not the sum
    // over the iterations.
    quartets = 0;
    // Visits each symmetry-distinct quartet once: s4 stops at s2 when s1 == s3, else at s3. Two
    // shells have 3 pairs and give 3 * 4 / 2 = 6 quartets instead of 16.
    for (size_t s1 = 0; s1 < S; ++s1)
      for (size_t s2 = 0; s2 <= s1; ++s2)
        for (size_t s3 = 0; s3 <= s1; ++s3)
          for (size_t s4 = 0; s4 <= (s1 == s3 ? s2 : s3); ++s4) {
            // All six blocks count, because an integral meets D(12) and D(34) in the Coulomb part
            // and the other four in the exchange part. Leaving one out could drop a quartet that
            // still contributes.
            const double dmax = std::max({Dsh[s1 * S + s2], Dsh[s3 * S + s4], Dsh[s1 * S + s3], Dsh[s1 * S + s4],
                                          Dsh[s2 * S + s3], Dsh[s2 * S + s4]});
            if (L.schwarz[s1 * S + s2] * L.schwarz[s3 * S + s4] * dmax < kThr) continue;
            engine.compute2<libint2::Operator::coulomb, libint2::BraKet::xx_xx, 0>(
                L.shells[s1], L.shells[s2], L.shells[s3], L.shells[s4], &L.pairs[s1 * S + s2], &L.pairs[s3 * S + s4]);
            const double* v = buf[0];
            if (v == nullptr) continue;
            ++quartets;
            // How many of the 8 index permutations are distinct: 2 * 2 * 2 = 8 for four different
            // shells, 1 * 2 * 2 = 4 when only s1 == s2, and 1 when all are equal.
            const double d12 = s1 == s2 ? 1.0 : 2.0, d34 = s3 == s4 ? 1.0 : 2.0;
            const double d1234 = (s1 == s3) ? (s2 == s4 ? 1.0 : 2.0) : 2.0;
            const double deg = d12 * d34 * d1234;
            const size_t n1 = L.shells[s1].size(), n2 = L.shells[s2].size(), n3 = L.shells[s3].size(),
                         n4 = L.shells[s4].size();
            for (size_t f1 = 0, e = 0; f1 < n1; ++f1) {
              const size_t b1 = L.first[s1] + f1;
              for (size_t f2 = 0; f2 < n2; ++f2) {
                const size_t b2 = L.first[s2] + f2;
                for (size_t f3 = 0; f3 < n3; ++f3) {
                  const size_t b3 = L.first[s3] + f3;
                  for (size_t f4 = 0; f4 < n4; ++f4, ++e) {
                    const size_t b4 = L.first[s4] + f4;
                    const double x = v[e] * deg;
                    // Two Coulomb and four exchange updates per integral, the latter with weight
                    // 0.25. For a single function with integral v this adds Dv + Dv - 4 * 0.25 Dv
                    // = Dv, which is 2J - K for that density.
                    G[b1 * n + b2] += D[b3 * n + b4] * x;
                    G[b3 * n + b4] += D[b1 * n + b2] * x;
                    G[b1 * n + b3] -= 0.25 * D[b2 * n + b4] * x;
                    G[b2 * n + b4] -= 0.25 * D[b1 * n + b3] * x;
                    G[b1 * n + b4] -= 0.25 * D[b2 * n + b3] * x;
                    G[b2 * n + b3] -= 0.25 * D[b1 * n + b4] * x;
                  }
                }
              }
            }
          }
    benchmark::DoNotOptimize(G.data());
  }
  state.counters["quartets"] = static_cast<double>(quartets);
  state.counters["functions"] = static_cast<double>(n);
}

// ---- two-electron gradient of benzene ----------------------------------------------

// The closed-shell gradient from the density D1 (the J+K density): ours
// through the integral-direct gradient driver (plan, screening, first-
// derivative quartets, contraction), libint2's first-derivative quartets
// screened the same way and contracted with the same two-particle density.
// Argument: the basis set (index into kSets).
void BM_VendrelGradient(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  Benzene& b = benzene(set);
  const int N = b.basis->N;
  std::vector<double> g(3 * N, 0.0);
  // 24 N bytes are the 3 N doubles of the gradient, three per atom. The entry is written once,
  // before the timed loop.
  store_write("Gradient", 0, g.data(), 24 * N);
  std::vector<int64_t> q(2), v(2);
  // Held as strings for the whole loop, because the driver receives pointers into them.
  const std::string basis = named("Basis", set), D = named("D1", set), est = named("QNN", set);
  for (auto _ : state) {
    resp_gradient_two_electron("Molecule", basis.c_str(), "Gradient", D.c_str(), D.c_str(), D.c_str(), D.c_str(),
                               D.c_str(), D.c_str(), est.c_str(), q.data(), v.data(), 0, 1, 0, kThr);
  }
  state.counters["functions"] = b.n;
}

// Follows the loops of BM_Libint2JK, but forms the two-particle density of each quartet and
// contracts it with twelve derivative buffers instead of updating a matrix.
void BM_Libint2Gradient(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  LibintSystem& L = libint_system(set);
  const Benzene& bz = benzene(set);
  const Basis* basis = bz.basis;
  const size_t S = L.shells.size(), n = L.nbf;
  std::vector<double> D(n * n), Dsh(S * S), grad(3 * basis->N);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) D[i * n + j] = bz.D[int2e_pair_index(i, j)];
  for (size_t a = 0; a < S; ++a)
    for (size_t c = 0; c < S; ++c) {
      double m = 0;
      for (size_t i = 0; i < L.shells[a].size(); ++i)
        for (size_t j = 0; j < L.shells[c].size(); ++j)
          m = std::max(m, std::fabs(D[(L.first[a] + i) * n + L.first[c] + j]));
      Dsh[a * S + c] = m;
    }
  // The last argument is the derivative order; compute2 below must be called with the same order
  // 1.
  libint2::Engine engine(libint2::Operator::coulomb, L.max_nprim, L.max_l, 1);
  engine.set_precision(std::numeric_limits<double>::epsilon());
  const auto& buf = engine.results();
  std::vector<double> gamma;
  for (auto _ : state) {
    std::fill(grad.begin(), grad.end(), 0.0);
    for (size_t s1 = 0; s1 < S; ++s1)
      for (size_t s2 = 0; s2 <= s1; ++s2)
        for (size_t s3 = 0; s3 <= s1; ++s3)
          for (size_t s4 = 0; s4 <= (s1 == s3 ? s2 : s3); ++s4) {
            // Bounds for the three products of density elements in gamma, one Coulomb and two
            // exchange pairings. Unlike in the J+K build, two density factors enter, so products
            // of block maxima are needed.
            const double p12 = Dsh[s1 * S + s2] * Dsh[s3 * S + s4], p13 = Dsh[s1 * S + s3] * Dsh[s2 * S + s4],
                         p14 = Dsh[s1 * S + s4] * Dsh[s2 * S + s3];
            if (L.schwarz[s1 * S + s2] * L.schwarz[s3 * S + s4] * (p12 + p13 + p14) < kThr) continue;
            engine.compute2<libint2::Operator::coulomb, libint2::BraKet::xx_xx, 1>(
                L.shells[s1], L.shells[s2], L.shells[s3], L.shells[s4], &L.pairs[s1 * S + s2], &L.pairs[s3 * S + s4]);
            if (buf[0] == nullptr) continue;
            const double d12 = s1 == s2 ? 1.0 : 2.0, d34 = s3 == s4 ? 1.0 : 2.0;
            const double d1234 = (s1 == s3) ? (s2 == s4 ? 1.0 : 2.0) : 2.0;
            // The degeneracy divided by 8, so four different shells weigh 1 and four equal ones
            // 1/8.
            const double w = d12 * d34 * d1234 / 8.0;
            const size_t n1 = L.shells[s1].size(), n2 = L.shells[s2].size(), n3 = L.shells[s3].size(),
                         n4 = L.shells[s4].size();
            // No clearing is needed, since the loops below write each element before it is read.
            gamma.resize(n1 * n2 * n3 * n4);
            for (size_t f1 = 0, e = 0; f1 < n1; ++f1) {
              const size_t b1 = L.first[s1] + f1;
              for (size_t f2 = 0; f2 < n2; ++f2) {
                const size_t b2 = L.first[s2] + f2;
                for (size_t f3 = 0; f3 < n3; ++f3) {
                  const size_t b3 = L.first[s3] + f3;
                  for (size_t f4 = 0; f4 < n4; ++f4, ++e) {
                    const size_t b4 = L.first[s4] + f4;
                    // e advances with f4 fastest, the order of the integral buffers, so gamma and
                    // each buffer can be contracted as plain vectors.
                    gamma[e] = w * (16 * D[b1 * n + b2] * D[b3 * n + b4] - 4 * D[b1 * n + b3] * D[b2 * n + b4] -
                                    4 * D[b1 * n + b4] * D[b2 * n + b3]);
                  }
                }
              }
            }
            const size_t sh[4] = {s1, s2, s3, s4};
            for (int k = 0; k < 12; ++k) {
              const double* x = buf[k];
              double s = 0.0;
              for (size_t e = 0; e < gamma.size(); ++e) s += gamma[e] * x[e];
              // Buffer k belongs to centre k / 3 and axis k % 3: k = 7 is the y derivative on the
              // centre of s3. Shells may share an atom, so contributions are added.
              grad[3 * basis->shells[sh[k / 3]].atom + k % 3] += s;
            }
          }
    benchmark::DoNotOptimize(grad.data());
  }
  state.counters["functions"] = static_cast<double>(n);
}

// The arguments are appended to the name, as in ".../1/0" for l = 1 and kernel 0. The peer_pair
// calls in main spell out these full names, so a renamed benchmark must be changed there too.
BENCHMARK(BM_Vendrel)->ArgsProduct({{1, 2, 3}, {0, 1}})->Name("class/vendrel (ll|ll), l, engine =");
BENCHMARK(BM_Libint2)->Arg(1)->Arg(2)->Arg(3)->Name("class/libint2 (ll|ll), l =");
BENCHMARK(BM_VendrelJK)->Unit(benchmark::kMillisecond)->Name("JK/vendrel benzene def2-SVP");
BENCHMARK(BM_Libint2JK)->Unit(benchmark::kMillisecond)->Name("JK/libint2 benzene def2-SVP");
BENCHMARK(BM_VendrelGradient)->Arg(0)->Unit(benchmark::kMillisecond)->Name("gradient/vendrel benzene def2-SVP");
BENCHMARK(BM_Libint2Gradient)->Arg(0)->Unit(benchmark::kMillisecond)->Name("gradient/libint2 benzene def2-SVP");
BENCHMARK(BM_VendrelGradient)->Arg(1)->Unit(benchmark::kMillisecond)->Name("gradient/vendrel benzene cc-pVDZ");
BENCHMARK(BM_Libint2Gradient)->Arg(1)->Unit(benchmark::kMillisecond)->Name("gradient/libint2 benzene cc-pVDZ");

}  // namespace

int main(int argc, char** argv) {
  // The order matters: messages, memory and store come up before any benchmark uses them, and
  // libint2 is initialised before the first engine is made. Shutdown follows the last benchmark.
  msg_start(&argc, &argv);
  mem_init(int64_t{1} << 30);
  store_open("", -256);
  libint2::initialize();
  for (int k = 1; k < argc; ++k)
    if (std::strncmp(argv[k], "--isa=", 6) == 0) {
      // atoi gives 0 for text that is not a number, which selects the 128-bit level. The line
      // printed afterwards shows the levels returned by the setters.
      const int level = std::atoi(argv[k] + 6);
      const int kernels = int2e_quartet_set_isa(level), boys = boys_set_isa(level);
      std::fprintf(stderr, "instruction set: block kernel level %d, Boys batches level %d\n", kernels, boys);
      // Closes the gap so that benchmark::Initialize does not see the option. Stepping k back
      // re-examines the argument that moved into its place: after removing argv[1], the former
      // argv[2] is tested next.
      for (int j = k; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --k;
    }
  benchmark::Initialize(&argc, argv);
  for (int l = 1; l <= 3; ++l) {
    // Indexed by l, hence the empty entry 0. Only kernel 0 is paired with libint2; the runs of
    // kernel 1 are registered without a peer.
    const char* label[] = {"", "(pp|pp)", "(dd|dd)", "(ff|ff)"};
    peer_pair("class/vendrel (ll|ll), l, engine =/" + std::to_string(l) + "/0",
              "class/libint2 (ll|ll), l =/" + std::to_string(l), std::string(">= 1 ") + label[l]);
  }
  peer_pair("JK/vendrel benzene def2-SVP", "JK/libint2 benzene def2-SVP", "(J+K build)");
  peer_pair("gradient/vendrel benzene def2-SVP/0", "gradient/libint2 benzene def2-SVP/0", ">= 1 (def2-SVP gradient)");
  peer_pair("gradient/vendrel benzene cc-pVDZ/1", "gradient/libint2 benzene cc-pVDZ/1", ">= 1 (cc-pVDZ gradient)");
  PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  libint2::finalize();
  msg_finalize();
  return 0;
}
