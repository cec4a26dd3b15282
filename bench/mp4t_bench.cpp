// The kernels of the MP4T triples fit at about the sizes of water with
// frozen core (8 occupied spin orbitals; 28 and 38 virtual, about 6-31G*
// and cc-pVDZ): one operator product and one projection off the redundant
// directions (the work of one conjugate-gradient step), the once-per-solve
// right-hand side and diagonal, and the fifth-order routes' pieces. Inputs
// are deterministic stand-ins with the symmetries of the solver's arrays
// (the times do not depend on the values). Argument: the number of virtual
// spin orbitals. Main against a branch: link this file against the other
// build's libraries and run the two alternately.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "correlation/triples/triples.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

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

// Times kernel(out, x) with out (n elements) cleared before each call when
// clear is set.
template <class Kernel>
void time_kernel(benchmark::State& state, int64_t n, bool clear, const Kernel& kernel) {
  const Inputs& x = inputs(static_cast<int>(state.range(0)));
  Vec out(n > 0 ? n : x.n1 + x.n2);
  for (auto _ : state) {
    if (clear) std::fill(out.begin(), out.end(), 0.0);
    kernel(out.data(), x);
    benchmark::DoNotOptimize(out.data());
  }
}

// Per step of the fit: the operator product and the projection off the
// redundant directions.
void BM_Mp4tOperator(benchmark::State& state) {
  time_kernel(state, 0, true, [](double* Ap, const Inputs& x) {
    tk_mp4t_iter_b_mm_s(Ap, Ap + x.n1, x.P.data(), x.P.data() + x.n1, x.T2.data(), x.Foo.data(), x.Fvv.data(), no,
                        x.nv);
  });
}
BENCHMARK(BM_Mp4tOperator)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond);

void BM_Mp4tNullProject(benchmark::State& state) {
  Vec Pn;
  time_kernel(state, 0, false, [&](double* U, const Inputs& x) {
    if (Pn.empty()) {
      Pn.resize(tk_mp4t_null_count(no, x.nv));
      tk_mp4t_null_setup_s(Pn.data(), x.T2.data(), no, x.nv);
      std::copy(x.P.begin(), x.P.end(), U);
    }
    tk_mp4t_null_project_s(U, U + x.n1, Pn.data(), x.T2.data(), no, x.nv);
  });
}
BENCHMARK(BM_Mp4tNullProject)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond);

// Once per solve: the right-hand side and the diagonal.
void BM_Mp4tRightHandSide(benchmark::State& state) {
  time_kernel(state, 0, true, [](double* b, const Inputs& x) {
    tk_mp4t_iter_a_s(b, b + x.n1, x.T2.data(), x.Rvooo.data(), x.Rvvvo.data(), no, x.nv);
  });
}
BENCHMARK(BM_Mp4tRightHandSide)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond);

void BM_Mp4tDiagonal(benchmark::State& state) {
  time_kernel(state, 0, false, [](double* D, const Inputs& x) {
    tk_mp4t_iter_c_s(D, D + x.n1, x.T2.data(), x.Foo.data(), x.Fvv.data(), no, x.nv);
  });
}
BENCHMARK(BM_Mp4tDiagonal)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond)->Iterations(1);

// After the solve: the third fifth-order route, and the first route's
// triples pieces (the factorised triples of (Avooo, Avvvo) and the
// projections of a triples array back).
void BM_Mp4tFifthOrder(benchmark::State& state) {
  time_kernel(state, 0, true, [](double* G, const Inputs& x) {
    tk_mp4t_e5_mm_s(G, G + x.n1, x.P.data(), x.P.data() + x.n1, x.T2.data(), x.Roooo.data(), x.Rvovo.data(),
                    x.Rvvvv.data(), no, x.nv);
  });
}
BENCHMARK(BM_Mp4tFifthOrder)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mp4tFactorisedTriples(benchmark::State& state) {
  time_kernel(state, tk_t3_count(no, static_cast<int>(state.range(0))), true, [](double* Y, const Inputs& x) {
    tk_mp4t_t3_vooo_s(Y, x.T2.data(), x.P.data(), no, x.nv);
    tk_mp4t_t3_vvvo_s(Y, x.T2.data(), x.P.data() + x.n1, no, x.nv);
  });
}
BENCHMARK(BM_Mp4tFactorisedTriples)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Mp4tProjections(benchmark::State& state) {
  const Vec S(tk_t3_count(no, static_cast<int>(state.range(0))), 0.001);
  time_kernel(state, 0, false, [&](double* G, const Inputs& x) {
    tk_mp4t_proj_vooo_s(S.data(), nullptr, G, x.T2.data(), x.P.data(), no, x.nv);
    tk_mp4t_proj_vvvo_s(S.data(), nullptr, G + x.n1, x.T2.data(), x.P.data() + x.n1, no, x.nv);
  });
}
BENCHMARK(BM_Mp4tProjections)->Arg(28)->Arg(38)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The kernels need the process group and the memory arena (their scratch),
// no store.
int main(int argc, char** argv) {
  msg_start(&argc, &argv);
  mem_init(2048LL * 1048576);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  msg_finalize();
  return 0;
}
