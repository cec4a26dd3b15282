// CIS-DFT: the state gradients against central differences of the state
// energies, a converged run with orthonormal vectors, the printed
// combination matrices and the one-pair space.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "properties/cis_dft.hpp"
#include "properties/properties.hpp"
#include "runtime/store.hpp"
#include "td_fixture.hpp"

using namespace tdf;

namespace {

std::string cis_input(const std::string& control, const char* molecule) {
  return " $control task=energy theory=dfcis fit=v basis=basis-jk.lib " + control +
         " $end\n $dft functional=pbe $end\n $scf convergence=1e-6 iterations=60,16 $end\n" + kCoarseGrid + molecule;
}

struct Kernels {
  int N, Na, n;
  int64_t La, NN;
  std::vector<double> p, q;
  Functional f;
  double enuc;
};

// State energies and projected gradients of the vectors T (n La).
std::vector<double> energies(const Kernels& k, const std::vector<double>& T, std::vector<double>* G) {
  const int nd = 2 * k.n + 1, npair = 2 * k.n;
  store_write("cis.T", 0, T.data(), 8 * T.size());
  std::vector<double> E(k.n), Eh(npair), EJ(npair), Ex(npair), Ec(npair), g(k.n);
  testing::internal::CaptureStdout();
  td_cis_densities("cis.D", "Ca", "cis.T", k.N, k.Na, k.n);
  td_cis_energy_terms(1e-14, "Molecule", "Basis", "Basis2", "Grid", "cis.F", "cis.D", "H0", "invA", "grid_W",
                      E.data(), k.p.data(), k.q.data(), k.enuc, Eh.data(), EJ.data(), Ex.data(), Ec.data(), &k.f,
                      nd, npair, k.n);
  testing::internal::GetCapturedStdout();
  if (G) {
    td_cis_gradients("cis.F", "Ca", "cis.T", "cis.G", g.data(), k.N, k.Na, k.n);
    G->resize(T.size());
    store_read("cis.G", 0, G->data(), 8 * T.size());
  }
  return E;
}

}  // namespace

// dE_k along a direction d orthogonal to every vector is 2 g_k . d.
TEST(CisDft, GradientsEqualCentralDifferences) {
  setup(" $control task=energy theory=dft fit=v basis=basis-jk.lib $end\n $dft functional=pbe $end\n"
        " $scf convergence=1e-8 $end\n" + std::string(kCoarseGrid) + kWaterMinimal);
  run_point();  // the SCF arrays of the store serve the kernels below
  Kernels k;
  k.N = stored_int("Nbasis");
  k.Na = stored_int("Na");
  k.n = 2;
  k.La = int64_t{k.Na} * (k.N - k.Na);
  k.NN = int64_t{k.N} * (k.N + 1) / 2;
  k.p.resize((2 * k.n + 1) * 4 * k.n);
  k.q.resize(2 * k.n * k.n);
  td_cis_combinations(k.p.data(), k.q.data(), k.n);
  store_read("functional", 0, &k.f, sizeof k.f);
  k.enuc = stored("Enn");
  store_alloc("cis.T", 8 * k.La * k.n);
  store_alloc("cis.G", 8 * k.La * k.n);
  store_alloc("cis.D", 8 * k.NN * (2 * k.n + 1));
  store_alloc("cis.F", 8 * k.NN * (2 * k.n + 1));
  // Two orthonormal vectors of mixed content and a direction off both.
  const int L = static_cast<int>(k.La);
  std::vector<double> T(2 * L), d(2 * L);
  for (int i = 0; i < L; ++i) {
    T[i] = std::cos(0.7 * i + 0.3);
    T[L + i] = std::sin(1.3 * i + 0.1);
    d[i] = std::cos(2.1 * i + 0.4);
    d[L + i] = std::sin(0.4 * i + 0.9);
  }
  auto dot = [&](const double* a, const double* b) {
    double s = 0;
    for (int i = 0; i < L; ++i) s += a[i] * b[i];
    return s;
  };
  auto orth = [&](double* v, const double* u) {
    const double c = dot(u, v);
    for (int i = 0; i < L; ++i) v[i] -= c * u[i];
  };
  auto normalise = [&](double* v) {
    const double s = 1.0 / std::sqrt(dot(v, v));
    for (int i = 0; i < L; ++i) v[i] *= s;
  };
  normalise(T.data());
  orth(T.data() + L, T.data());
  normalise(T.data() + L);
  for (int s = 0; s < 2; ++s) {
    orth(d.data() + s * L, T.data());
    orth(d.data() + s * L, T.data() + L);
  }
  std::vector<double> G;
  energies(k, T, &G);
  const double h = 1e-4;
  std::vector<double> Tp(T), Tm(T);
  for (size_t i = 0; i < T.size(); ++i) {
    Tp[i] += h * d[i];
    Tm[i] -= h * d[i];
  }
  const std::vector<double> Ep = energies(k, Tp, nullptr), Em = energies(k, Tm, nullptr);
  for (int s = 0; s < 2; ++s) {
    const double fd = (Ep[s] - Em[s]) / (2 * h);
    EXPECT_NEAR(fd, 2.0 * dot(G.data() + s * L, d.data() + s * L), 1e-7 * (1.0 + std::fabs(fd))) << s;
    // The gradient of a state is orthogonal to its own vector and the lower ones.
    EXPECT_NEAR(dot(G.data() + s * L, T.data() + s * L), 0.0, 1e-12);
  }
  EXPECT_NEAR(dot(G.data() + L, T.data()), 0.0, 1e-12);
}

// A full run: converged below the threshold, the state lines and the
// printed combination matrices of one state.
TEST(CisDft, RunConvergesAndPrintsCombinations) {
  setup(cis_input("state=1,1", kWaterMinimal));
  const std::string out = run_point();
  const std::vector<double> g = numbers_of(out, " g =");
  ASSERT_FALSE(g.empty()) << out;
  EXPECT_LE(g.back(), 1e-6);
  EXPECT_EQ(out.find("not converged"), std::string::npos);
  const std::vector<double> st = numbers_of(out, " state  1:");
  ASSERT_EQ(st.size(), 2u) << out;
  EXPECT_NEAR(st[0] - st[1], stored("ESCF"), 2e-8);  // DE = E - E_SCF
  EXPECT_GT(st[1], 0.0);
  // p is 3 x 4 with ones at (0,0), (1,0), (2,0), (0,1), (0,2), (2,2), (0,3), (1,3); q = (2, -1).
  const size_t at = out.find("p:\n");
  ASSERT_NE(at, std::string::npos);
  const std::vector<double> p = numbers_of(out.substr(at + 3, out.find("q:") - at - 3), "  ");
  const std::vector<double> want = {1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 0};
  EXPECT_EQ(p, want);
  const std::vector<double> q = numbers_of(out.substr(out.find("q:\n") + 3), " ");
  ASSERT_GE(q.size(), 2u);
  EXPECT_EQ(q[0], 2.0);
  EXPECT_EQ(q[1], -1.0);
}

// H2 in a minimal basis has one occupied-virtual pair: its gradient is
// projected away and the first iteration converges.
TEST(CisDft, OnePairConvergesAtOnce) {
  setup(cis_input("state=1,1", " $molecule units=bohr cartesian set=sto-3g\n  1 0.0 0.0 0.0\n  1 0.0 0.1 1.4\n $end\n"));
  const std::string out = run_point();
  EXPECT_NE(out.find(" Iteration  0:"), std::string::npos) << out;
  EXPECT_EQ(out.find(" Iteration  1:"), std::string::npos) << out;
  EXPECT_NE(out.find(" state  1:"), std::string::npos) << out;
}

// Iterations that end above the threshold give no state energies: the run
// ends with status 1 and says by how much the iteration missed.
TEST(CisDft, UnconvergedIterationEndsTheRun) {
  setup(" $control task=energy theory=dft fit=v basis=basis-jk.lib $end\n $dft functional=pbe $end\n"
        " $scf convergence=1e-8 $end\n" + std::string(kCoarseGrid) + kWaterMinimal);
  run_point();  // the SCF arrays of the store serve the model
  Functional f;
  store_read("functional", 0, &f, sizeof f);
  const double cutij[2] = {1e-14, 1e-14};
  double E[2] = {0.0, 0.0};
  EXPECT_FATAL(td_cis_dft(1e-10, "Molecule", "Basis", "Basis2", "Grid", "Ca", "ea", "S", "H0", "invA", "grid_W", &f,
                          stored("Enn"), stored("ESCF"), E, cutij, 2, stored_int("Na"), stored_int("Nbasis"),
                          stored_int("Nfit"), 2),
               "The CIS-DFT iteration did not converge: largest gradient .* above the threshold 1.000e-10; no "
               "excitation energies");
}
