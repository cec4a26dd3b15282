// The kernels of the MP4T triples fit at the sizes of water with frozen
// core (8 occupied spin orbitals; 28 virtual in 6-31G*, 38 in cc-pVDZ):
// one operator product and one projection off the redundant directions
// (the work of one conjugate-gradient step), and the once-per-solve
// right-hand side, diagonal and fifth-order route. Inputs are
// deterministic stand-ins with the symmetries of the solver's arrays (the
// times do not depend on the values). Argument: the number of virtual
// spin orbitals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "correlation/triples/triples.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int no = 8;
using Vec = std::vector<double>;

double wave(double s, int64_t p) { return 0.01 * std::sin(s + 0.37 * static_cast<double>(p)); }

// Antisymmetric doubles-shaped array.
Vec doubles(int nv, double s) {
  const int64_t o = no, v = nv;
  Vec x(o * o * v * v);
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          const int64_t lo = (std::min(i, j) * o + std::max(i, j)) * v * v + std::min(a, b) * v + std::max(a, b);
          const double sign = (i < j) == (a < b) ? 1.0 : -1.0;
          x[((i * o + j) * v + a) * v + b] = i == j || a == b ? 0.0 : sign * wave(s, lo);
        }
  return x;
}

// vooo-shaped (antisymmetric in its first two indices) and vvvo-shaped
// (in its last two) arrays end to end.
Vec pair_vector(int nv, double s) {
  const int64_t o = no, v = nv, n1 = o * o * o * v;
  Vec x(n1 + o * v * v * v);
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a)
          x[((i * o + j) * o + k) * v + a] =
              i == j ? 0.0 : (i < j ? 1.0 : -1.0) * wave(s, ((std::min(i, j) * o + std::max(i, j)) * o + k) * v + a);
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c < v; ++c) {
          const int64_t lo = ((i * v + a) * v + std::min(b, c)) * v + std::max(b, c);
          x[n1 + ((i * v + a) * v + b) * v + c] = b == c ? 0.0 : (b < c ? 1.0 : -1.0) * wave(s + 1, lo);
        }
  return x;
}

struct Inputs {
  int nv;
  int64_t n1, n2;
  Vec T2, Foo, Fvv, P, Roooo, Rvovo, Rvvvv, Rvooo, Rvvvo;
  explicit Inputs(int v_) : nv(v_) {
    const int64_t o = no, v = nv;
    n1 = o * o * o * v;
    n2 = o * v * v * v;
    T2 = doubles(nv, 1.0);
    Foo.assign(o * o, 0.0);
    Fvv.assign(v * v, 0.0);
    for (int64_t i = 0; i < o; ++i) Foo[i * o + i] = -1.0 - 0.1 * static_cast<double>(i);
    for (int64_t a = 0; a < v; ++a) Fvv[a * v + a] = 0.2 + 0.05 * static_cast<double>(a);
    P = pair_vector(nv, 2.0);
    const Vec R = pair_vector(nv, 3.0);
    Rvooo.assign(R.begin(), R.begin() + n1);
    Rvvvo.assign(R.begin() + n1, R.end());
    Roooo.assign(o * o * o * o, 0.001);
    Rvovo.assign(o * o * v * v, 0.001);
    Rvvvv.assign(v * v * v * v, 0.001);
  }
};

const Inputs& inputs(int nv) {
  static const Inputs a(28), b(38);
  return nv == 28 ? a : b;
}

void BM_Mp4tOperator(benchmark::State& state) {
  const Inputs& x = inputs(static_cast<int>(state.range(0)));
  Vec Ap(x.n1 + x.n2);
  for (auto _ : state) {
    std::fill(Ap.begin(), Ap.end(), 0.0);
    tk_mp4t_iter_b_mm_s(Ap.data(), Ap.data() + x.n1, x.P.data(), x.P.data() + x.n1, x.T2.data(), x.Foo.data(),
                        x.Fvv.data(), no, x.nv);
    benchmark::DoNotOptimize(Ap.data());
  }
}
BENCHMARK(BM_Mp4tOperator)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond);

void BM_Mp4tNullProject(benchmark::State& state) {
  const Inputs& x = inputs(static_cast<int>(state.range(0)));
  Vec Pn(tk_mp4t_null_count(no, x.nv)), U = x.P;
  tk_mp4t_null_setup_s(Pn.data(), x.T2.data(), no, x.nv);
  for (auto _ : state) {
    tk_mp4t_null_project_s(U.data(), U.data() + x.n1, Pn.data(), x.T2.data(), no, x.nv);
    benchmark::DoNotOptimize(U.data());
  }
}
BENCHMARK(BM_Mp4tNullProject)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond);

void BM_Mp4tRightHandSide(benchmark::State& state) {
  const Inputs& x = inputs(static_cast<int>(state.range(0)));
  Vec b(x.n1 + x.n2);
  for (auto _ : state) {
    std::fill(b.begin(), b.end(), 0.0);
    tk_mp4t_iter_a_s(b.data(), b.data() + x.n1, x.T2.data(), x.Rvooo.data(), x.Rvvvo.data(), no, x.nv);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Mp4tRightHandSide)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond);

void BM_Mp4tDiagonal(benchmark::State& state) {
  const Inputs& x = inputs(static_cast<int>(state.range(0)));
  Vec D(x.n1 + x.n2);
  for (auto _ : state) {
    tk_mp4t_iter_c_s(D.data(), D.data() + x.n1, x.T2.data(), x.Foo.data(), x.Fvv.data(), no, x.nv);
    benchmark::DoNotOptimize(D.data());
  }
}
BENCHMARK(BM_Mp4tDiagonal)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mp4tFifthOrder(benchmark::State& state) {
  const Inputs& x = inputs(static_cast<int>(state.range(0)));
  Vec G(x.n1 + x.n2);
  for (auto _ : state) {
    std::fill(G.begin(), G.end(), 0.0);
    tk_mp4t_e5_mm_s(G.data(), G.data() + x.n1, x.P.data(), x.P.data() + x.n1, x.T2.data(), x.Roooo.data(),
                    x.Rvovo.data(), x.Rvvvv.data(), no, x.nv);
    benchmark::DoNotOptimize(G.data());
  }
}
BENCHMARK(BM_Mp4tFifthOrder)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first fifth-order route's triples pieces: the factorised triples
// of (Avooo, Avvvo) and their projections back.
void BM_Mp4tFactorisedTriples(benchmark::State& state) {
  const Inputs& x = inputs(static_cast<int>(state.range(0)));
  Vec Y(tk_t3_count(no, x.nv));
  for (auto _ : state) {
    std::fill(Y.begin(), Y.end(), 0.0);
    tk_mp4t_t3_vooo_s(Y.data(), x.T2.data(), x.P.data(), no, x.nv);
    tk_mp4t_t3_vvvo_s(Y.data(), x.T2.data(), x.P.data() + x.n1, no, x.nv);
    benchmark::DoNotOptimize(Y.data());
  }
}
BENCHMARK(BM_Mp4tFactorisedTriples)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mp4tProjections(benchmark::State& state) {
  const Inputs& x = inputs(static_cast<int>(state.range(0)));
  const Vec S(tk_t3_count(no, x.nv), 0.001);
  Vec G(x.n1 + x.n2);
  for (auto _ : state) {
    tk_mp4t_proj_vooo_s(S.data(), nullptr, G.data(), x.T2.data(), x.P.data(), no, x.nv);
    tk_mp4t_proj_vvvo_s(S.data(), nullptr, G.data() + x.n1, x.T2.data(), x.P.data() + x.n1, no, x.nv);
    benchmark::DoNotOptimize(G.data());
  }
}
BENCHMARK(BM_Mp4tProjections)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  mem_init(2048LL * 1048576);
  store_open("", -1024);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  store_close();
  msg_finalize();
  return 0;
}
