// The two-configuration SCF on a synthetic integral stream (random tensor
// with the eight-fold symmetry, records dealt over the processes): its
// printed singlet and triplet energies equal the CAS-CI of two electrons in
// the same two orbitals, on the start orbitals and again after the rotation
// to natural orbitals; E1 and E2 equal dense traces.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "correlation/mcscf/casci.hpp"
#include "correlation/mcscf/mc_passes.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"
#include "correlation/mcscf/stream_model.hpp"

namespace {

using mc_test::Model;
using mc_test::orthonormal;
using mc_test::pk;
using mc_test::write_stream;

// Five shells with 9 functions in total; the mixed sizes give records of different lengths.
const std::vector<int32_t> kSizes = {1, 3, 1, 3, 1};

Model make_model() { return mc_test::make_model(kSizes, 5); }


using Vec = std::vector<double>;

// All four CAS(2,2) total energies (singlets ascending, then the triplet)
// on the orbitals C.
Vec casci_energies(int N, int Nc, const Vec& C, const Vec& H, double Enn) {
  const int64_t nn = int64_t{N} * (N + 1) / 2, n2 = int64_t{N} * N;
  // Store arrays with their lengths in doubles, hence the factor 8 at allocation. They are freed
  // in reverse order below.
  const std::pair<const char*, int64_t> arrays[] = {
      {"tC", n2}, {"tH", nn}, {"Dc", nn}, {"Fc", nn}, {"Rnnoo", 3 * nn}, {"Rnono", 3 * n2}, {"h", 3},
      {"Rnooo", 6 * int64_t{N}}, {"Roooo", 6}, {"D1", 3 * 4}, {"D2", 6 * 4}, {"Dw", 3}, {"Pw", 6}, {"E", 4},
      {"T", 16}};
  // Density of the first Nc orbitals as a packed lower triangle, without a factor 2 for double
  // occupation.
  Vec Dc(nn, 0.0);
  for (int x = 0; x < N; ++x)
    for (int y = 0; y <= x; ++y)
      for (int i = 0; i < Nc; ++i) Dc[pk(x, y)] += C[i * N + x] * C[i * N + y];
  if (msg_master) {
    for (const auto& [name, size] : arrays) store_alloc(name, 8 * size);
    store_write("tC", 0, C.data(), 8 * n2);
    store_write("tH", 0, H.data(), 8 * nn);
    store_write("Dc", 0, Dc.data(), 8 * nn);
  }
  // The order matters: the blocks written here feed the next calls, Fc the active Hamiltonian and
  // Rnnoo the two transformations that turn it into Rnooo and then Roooo.
  mc_integral_blocks_a("Fc", "Rnnoo", "Rnono", "Dc", "tC", "VNNNN", N, Nc, 2);
  // Starts as Enn and is handed by address to the active Hamiltonian and then to the CI, so the
  // energies are totals.
  double ecore = Enn;
  mc_active_hamiltonian("h", "tH", "Fc", "Dc", "tC", &ecore, N, Nc, 2);
  mc_transform_nnoo_to_nooo("Rnooo", "Rnnoo", "tC", N, Nc, 2);
  mc_transform_nooo_to_oooo("Roooo", "Rnooo", "tC", N, Nc, 2);
  const double w[1] = {1.0};
  cas_ci_iterate("h", "Roooo", "D1", "D2", "Dw", "Pw", "E", "T", nullptr, &ecore, w, 1, 1, 2, 1, 0);
  // One alpha and one beta electron in two orbitals make 2 * 2 = 4 determinants and so four
  // energies, 32 bytes. Processes other than the master return zeros.
  Vec e(4);
  if (msg_master) {
    store_read("E", 0, e.data(), 32);
    for (auto it = std::rbegin(arrays); it != std::rend(arrays); ++it) store_free(it->first);
  }
  return e;
}

TEST(Tcscf, LinesEqualTheTwoOrbitalCasCi) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int N = m.n, Nc = 3;
  const int64_t nn = int64_t{N} * (N + 1) / 2;
  write_stream(m);
  std::mt19937 rng(43);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Vec C = orthonormal(N, N, rng);
  Vec H(nn), S(nn, 0.0);
  for (double& x : H) x = u(rng);
  // The unit overlap makes the columns from orthonormal valid start orbitals as they are.
  for (int p = 0; p < N; ++p) S[pk(p, p)] = 1.0;
  const double Enn = 1.25;
  // Evaluated before the driver runs, because the driver replaces the orbitals stored in Ca.
  const Vec ref = casci_energies(N, Nc, C, H, Enn);
  if (msg_master) {
    store_write("S", 0, S.data(), 8 * nn);
    store_write("H", 0, H.data(), 8 * nn);
    store_write("Ca", 0, C.data(), 8 * C.size());
    testing::internal::CaptureStdout();
  }
  double E[1] = {0.0}, E1 = 0.0, E2 = 0.0;
  cas_tcscf_driver("S", "H", "VNNNN", "Ca", "ea", E, &E1, &E2, &Enn, Nc, N, 1, 1e-6);
  // C1 stays zero away from the master. That does no harm in casci_energies, where only the master
  // writes orbitals and density to the store.
  Vec C1(C.size());
  std::string out;
  if (msg_master) {
    out = testing::internal::GetCapturedStdout();
    store_read("Ca", 0, C1.data(), 8 * C1.size());
  }
  const Vec ref1 = casci_energies(N, Nc, C1, H, Enn);
  if (msg_master) {
    for (const char* s : {"Ca", "H", "S"}) store_free(s);
    // E1, E2 against dense traces of the inactive density.
    double e1 = 0.0, e2 = 0.0;
    // The loops run over full squares, so off-diagonal elements count twice as a trace requires. C
    // can stand in for the final orbitals because the first Nc of them are checked below to be
    // unchanged.
    for (int x = 0; x < N; ++x)
      for (int y = 0; y < N; ++y) {
        double d = 0.0;
        for (int i = 0; i < Nc; ++i) d += C[i * N + x] * C[i * N + y];
        e1 += 2.0 * H[pk(x, y)] * d;
        for (int a = 0; a < N; ++a)
          for (int b = 0; b < N; ++b) {
            double db = 0.0;
            for (int i = 0; i < Nc; ++i) db += C[i * N + a] * C[i * N + b];
            e2 += (2.0 * m.eri(x, y, a, b) - m.eri(x, a, y, b)) * db * d;
          }
      }
    EXPECT_NEAR(E1, e1, 1e-10);
    EXPECT_NEAR(E2, e2, 1e-10);
    std::vector<std::array<double, 4>> lines;
    for (size_t at = out.find("E="); at != std::string::npos; at = out.find("E=", at + 2)) {
      std::array<double, 4> v;
      // An "E=" that is not followed by four comma-separated numbers is passed over, so other
      // output containing these characters does not count as a line.
      if (std::sscanf(out.c_str() + at, "E=%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]) == 4) lines.push_back(v);
    }
    // One line for the start orbitals and one after the rotation; the indexing below needs both.
    ASSERT_EQ(lines.size(), 2u) << out;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(lines[0][k], ref[k], 2e-8) << k;  // printed with 8 decimals
      EXPECT_NEAR(lines[1][k], ref1[k], 2e-8) << k;
      EXPECT_NEAR(ref1[k], ref[k], 1e-10) << k;     // a rotation within the space
    }
    EXPECT_NEAR(E[0], ref[0], 1e-10);
    for (int k = 0; k < Nc * N; ++k) EXPECT_NEAR(C1[k], C[k], 1e-13);  // orthonormalised again
    // The two active orbitals must really have changed. Otherwise the second line would merely
    // repeat the first and the invariance check would prove nothing.
    double moved = 0.0;
    for (int k = Nc * N; k < (Nc + 2) * N; ++k) moved = std::max(moved, std::fabs(C1[k] - C[k]));
    EXPECT_GT(moved, 1e-6);
  }
  // Done on every process, since each one wrote its own part of the stream.
  store_free("VNNNN");
}

}  // namespace
