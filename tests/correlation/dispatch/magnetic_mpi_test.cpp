// Magnetic first-order Fock contributions of a closed shell through the
// dispatcher: the four-index matrices against a plain contraction of the
// magnetic integrals (read back from a fresh magnetic stream), and the
// fitted Coulomb-type matrices against the same contraction of the
// four-index integrals within the fitting error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/twoel/stream.hpp"
#include "integrals/twoel/writers.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

int64_t tri(int64_t n) { return n * (n + 1) / 2; }

std::string run(const std::string& theory, const std::string& integral = "") {
  sf::setup_input(" $control task=nmr theory=" + theory + " basis=basis-jk.lib $end\n $scf convergence=1e-9 $end\n"
                  " $integral cutij=1e-13 " + integral + " $end\n" + std::string(kWater));
  if (msg_master) store_write_int("magnetic", 1);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// The full tensor m[q][(((i N + j) N + k) N + l)] = (M_q(ij)|kl), gathered on
// every process from the magnetic stream (records: six blocks over the
// function quartets, U_x, U_y, U_z, W_x, W_y, W_z, with U_q = w (M_q(kl)|ij)
// and W_q = w (M_q(ij)|kl)).
std::vector<double> magnetic_tensor(int N) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", mol);
  if (msg_master) ::testing::internal::CaptureStdout();
  int2e_integrals_front("Molecule", "Basis", "QNN", nullptr, "VhNNNN", 0, 0, 0, 1e-14);
  if (msg_master) ::testing::internal::GetCapturedStdout();
  const size_t n4 = static_cast<size_t>(N) * N * N * N;
  std::vector<double> m(3 * n4, 0.0);
  const auto at = [&](int q, int i, int j, int k, int l) -> double& {
    return m[q * n4 + ((static_cast<size_t>(i) * N + j) * N + k) * N + l];
  };
  const auto put = [&](int q, int i, int j, int k, int l, double v) {
    // antisymmetric in the magnetic pair, symmetric in the other
    at(q, i, j, k, l) = v;
    at(q, j, i, k, l) = -v;
    at(q, i, j, l, k) = v;
    at(q, j, i, l, k) = -v;
  };
  Int2eStreamReader r;
  int2e_stream_open(&r, "VhNNNN", 1, N, b->shell_first, b->S);
  int a, bb, c, d;
  int64_t cnt;
  const int32_t* f = b->shell_first;
  while (int2e_stream_next(&r, &a, &bb, &c, &d, &cnt, 6)) {
    const double w = int2e_quartet_weight(a, bb, c, d);
    int64_t p = 0;
    const int64_t nq = cnt / 6;
    for (int i = f[a]; i < f[a + 1]; ++i)
      for (int j = f[bb]; j < f[bb + 1]; ++j)
        for (int k = f[c]; k < f[c + 1]; ++k)
          for (int l = f[d]; l < f[d + 1]; ++l, ++p)
            for (int q = 0; q < 3; ++q) {
              put(q, k, l, i, j, r.record[q * nq + p] / w);
              put(q, i, j, k, l, r.record[(3 + q) * nq + p] / w);
            }
  }
  int2e_stream_close(&r);
  store_free("VhNNNN");
  // Every process holds a part: sum (entries are set once, by one process).
  la_msg_doubles(m.data(), static_cast<int64_t>(m.size()), 0, '+');
  la_msg_doubles(m.data(), static_cast<int64_t>(m.size()), 0, 'b');
  mem_free(b);
  mem_free(mol);
  return m;
}

TEST(MagneticFock, FourIndexAndFittedMatchPlainContractions) {
  run("hf");
  const int N = sf::stored_int("Nbasis"), Na = sf::stored_int("Na");
  const int64_t nn = tri(N);
  const std::vector<double> F4 = gf::read_doubles("Fh", 3 * nn), C = gf::read_doubles("Ca", int64_t{N} * N);
  std::vector<double> D(static_cast<size_t>(N) * N, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int i = 0; i < Na; ++i) D[p * N + q] += C[p + i * N] * C[q + i * N];
  const std::vector<double> m = magnetic_tensor(N);
  const size_t n4 = static_cast<size_t>(N) * N * N * N;
  const auto mag = [&](int q, int i, int j, int k, int l) {
    return m[q * n4 + ((static_cast<size_t>(i) * N + j) * N + k) * N + l];
  };
  // K_q(mu, l) = sum [(mu nu|M_q(l s)) - (M_q(mu nu)|l s)] D(nu, s);
  // J_q(mu, l) = sum (M_q(mu l)|nu s) 2 D(nu, s).
  std::vector<double> J(3 * nn, 0.0);
  double jmax = 0.0, kmax = 0.0, kerr = 0.0;
  for (int q = 0; q < 3; ++q)
    for (int mu = 0; mu < N; ++mu)
      for (int l = 0; l <= mu; ++l) {
        double k = 0.0, j = 0.0;
        for (int nu = 0; nu < N; ++nu)
          for (int s = 0; s < N; ++s) {
            k += (mag(q, l, s, mu, nu) - mag(q, mu, nu, l, s)) * D[nu * N + s];
            j += 2.0 * mag(q, mu, l, nu, s) * D[nu * N + s];
          }
        J[q * nn + tri(mu) + l] = j;
        jmax = std::max(jmax, std::fabs(j));
        kmax = std::max(kmax, std::fabs(k));
        if (mu != l) kerr = std::max(kerr, std::fabs(F4[q * nn + tri(mu) + l] - k));
      }
  if (msg_master) {
    EXPECT_GT(kmax, 1e-2);
    EXPECT_LT(kerr, 1e-10);
  }

  run("rihf");
  const std::vector<double> Ff = gf::read_doubles("Fh", 3 * nn);
  double jerr = 0.0;
  for (int q = 0; q < 3; ++q)
    for (int mu = 0; mu < N; ++mu)
      for (int l = 0; l < mu; ++l) jerr = std::max(jerr, std::fabs(Ff[q * nn + tri(mu) + l] - J[q * nn + tri(mu) + l]));
  if (msg_master) {
    EXPECT_GT(jmax, 1e-2);
    // The fitting error of the Coulomb-type term (and of the fitted
    // reference orbitals).
    EXPECT_LT(jerr, 1e-3 * jmax) << jmax;
  }
}

// Integral-direct runs have no magnetic stream: the step is skipped with a
// note and the reference stays.
TEST(MagneticFock, DirectRunSkipsWithANote) {
  const std::string out = run("hf", "direct=1");
  if (!msg_master) return;
  EXPECT_NE(out.find("magnetic Fock contributions need stored integrals (direct=0): skipped"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Fx:"), std::string::npos);
}

}  // namespace
