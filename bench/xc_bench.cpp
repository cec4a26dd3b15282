// Points per second of the exchange-correlation evaluator beside libxc, over
// the same densities (spread from the far tail, where the floor is active,
// to the core), energy and first derivatives:
//
//   xc_batch/F/S    xc_functional_batch over 4096 points
//   xc_batch_avx2/F/S   the same on 4 points per 256-bit vector (the path of
//                   a processor without 512-bit vectors)
//   xc_batch_plain/F/S  the same, one point at a time (a processor without
//                   either)
//   xc_point/F/S    xc_functional point by point (as the grid passes called it)
//   libxc/F/S       libxc's xc_gga_exc_vxc over the same points
//
// F: pbe (PBE exchange and correlation; libxc GGA_X_PBE + GGA_C_PBE) or
// b3lyp (0.8 B88 with beta 0.00378 + 0.81 LYP + 0.19 VWN RPA; libxc
// HYB_GGA_XC_B3LYP, whose exchange also holds 0.08 Slater). S: closed
// (libxc unpolarised, the total density) or open (libxc polarised).
//
// xc_point/F/K/order  the point evaluator at derivative orders 0 to 3.
#include <benchmark/benchmark.h>
#include <xc.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tests/dft/xc_cases.hpp"
#include "dft/xc.hpp"
#include "peer_report.hpp"

namespace {

constexpr int kPoints = 4096;
constexpr double kCut = 1e-7;

// Spin blocks in the batch layout (component e of point i at e kPoints + i),
// and the same densities as libxc takes them.
struct Points {
  std::vector<double> a, b;            // 4 kPoints each
  std::vector<double> rho_u, sigma_u;  // unpolarised: total density, |grad|^2
  std::vector<double> rho_p, sigma_p;  // polarised: (a, b), (aa, ab, bb)
};

const Points& points() {
  static const Points p = [] {
    Points q;
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> logrho(-9.0, 1.0), g(-0.5, 0.5);
    q.a.resize(4 * kPoints);
    q.b.resize(4 * kPoints);
    for (int i = 0; i < kPoints; ++i)
      for (std::vector<double>* s : {&q.a, &q.b}) {
        const double rho = std::pow(10.0, logrho(gen));
        (*s)[i] = rho;
        for (int c = 1; c < 4; ++c) (*s)[c * kPoints + i] = rho * g(gen);
      }
    for (int i = 0; i < kPoints; ++i) {
      double aa = 0.0, ab = 0.0, bb = 0.0;
      for (int c = 1; c < 4; ++c) {
        const double x = q.a[c * kPoints + i], y = q.b[c * kPoints + i];
        aa += x * x;
        ab += x * y;
        bb += y * y;
      }
      q.rho_u.push_back(2.0 * q.a[i]);  // closed shell: both spins equal to a
      q.sigma_u.push_back(4.0 * aa);
      q.rho_p.insert(q.rho_p.end(), {q.a[i], q.b[i]});
      q.sigma_p.insert(q.sigma_p.end(), {aa, ab, bb});
    }
    return q;
  }();
  return p;
}

Functional ours(int f) {
  return f == 0 ? make_functional(XC_X_PBE, XC_C_PBE, 1.0)
                : make_functional(XC_X_B88, XC_C_LYP_VWN_RPA, 0.8, 0.00378, 0.0042, 0.81);
}

void xc_batch(benchmark::State& state, int func, int closed, int level) {
  xc_batch_set_isa(level);
  const Points& p = points();
  const Functional f = ours(func);
  std::vector<double> ex(kPoints), ec(kPoints), d1a(4 * kPoints), d1b(4 * kPoints);
  const XcBatchOut out = {ex.data(), ec.data(), d1a.data(), closed ? nullptr : d1b.data(),
                          nullptr,   nullptr,   nullptr,    nullptr,
                          nullptr,   nullptr,   nullptr};
  for (auto _ : state) {
    xc_functional_batch(&f, kPoints, kPoints, p.a.data(), p.b.data(), closed, kCut, 1, &out);
    benchmark::DoNotOptimize(ex.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  xc_batch_set_isa(-1);
}

void xc_point(benchmark::State& state, int func, int closed, int k) {
  const Points& p = points();
  const Functional f = ours(func);
  double d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10], d3aaa[20], d3aab[40], d3abb[40], d3bbb[20];
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kPoints; ++i) {
      double ra[4], rb[4], ex, ec;
      for (int c = 0; c < 4; ++c) {
        ra[c] = p.a[c * kPoints + i];
        rb[c] = closed ? ra[c] : p.b[c * kPoints + i];
      }
      xc_functional(&f, ra, rb, &ex, &ec, d1a, kCut, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, k);
      sum += ex + ec;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void libxc(benchmark::State& state, int func, int closed) {
  const Points& p = points();
  const int nspin = closed ? XC_UNPOLARIZED : XC_POLARIZED;
  std::vector<xc_func_type> parts(func == 0 ? 2 : 1);
  if (func == 0) {
    xc_func_init(&parts[0], XC_GGA_X_PBE, nspin);
    xc_func_init(&parts[1], XC_GGA_C_PBE, nspin);
  } else {
    xc_func_init(&parts[0], XC_HYB_GGA_XC_B3LYP, nspin);
  }
  std::vector<double> zk(kPoints), vrho(2 * kPoints), vsigma(3 * kPoints);
  const double* rho = closed ? p.rho_u.data() : p.rho_p.data();
  const double* sigma = closed ? p.sigma_u.data() : p.sigma_p.data();
  for (auto _ : state) {
    for (xc_func_type& x : parts) xc_gga_exc_vxc(&x, kPoints, rho, sigma, zk.data(), vrho.data(), vsigma.data());
    benchmark::DoNotOptimize(zk.data());
    benchmark::ClobberMemory();
  }
  for (xc_func_type& x : parts) xc_func_end(&x);
  state.SetItemsProcessed(state.iterations() * kPoints);
}

const char* const kFunc[2] = {"pbe", "b3lyp"};
const char* const kShell[2] = {"open", "closed"};

void register_all() {
  for (int f = 0; f < 2; ++f)
    for (int closed = 1; closed >= 0; --closed) {
      const std::string tail = std::string(kFunc[f]) + "/" + kShell[closed];
      benchmark::RegisterBenchmark(("xc_batch/" + tail).c_str(), xc_batch, f, closed, -1);
      benchmark::RegisterBenchmark(("xc_batch_avx2/" + tail).c_str(), xc_batch, f, closed, 1);
      benchmark::RegisterBenchmark(("xc_batch_plain/" + tail).c_str(), xc_batch, f, closed, 0);
      benchmark::RegisterBenchmark(("xc_point/" + tail).c_str(), xc_point, f, closed, 1);
      benchmark::RegisterBenchmark(("libxc/" + tail).c_str(), libxc, f, closed);
      peer_pair("xc_batch/" + tail, "libxc/" + tail, ">= 1");
      peer_pair("xc_batch_avx2/" + tail, "libxc/" + tail, ">= 1 (256-bit vectors)");
      peer_pair("xc_batch_plain/" + tail, "libxc/" + tail, "(one point at a time)");
      peer_pair("xc_point/" + tail, "libxc/" + tail, "(the point evaluator)");
    }
  for (int f = 0; f < 2; ++f)
    for (int k = 0; k <= 3; ++k)
      benchmark::RegisterBenchmark(("xc_point/" + std::string(kFunc[f]) + "/open/order" + std::to_string(k)).c_str(),
                                   xc_point, f, 0, k);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  return peer_bench_main(argc, argv);
}
