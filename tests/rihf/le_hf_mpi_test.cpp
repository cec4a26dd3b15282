// Robust pair-fit Hartree-Fock through the dispatcher and the driver
// itself, on 1 to 4 processes:
// - with a pair-fit file written here that holds the unconstrained global
//   fit C^K_mn = sum_L (V^-1)_KL (L|mn) (one block holding every function)
//   the robust formulas reduce to plain density fitting, so LEHF_N3 gives
//   psi4's DF-RHF, DF-UHF and DF-ROHF energies with the same fitting set
//   (tools/rihf_psi4_ref.py);
// - with localised occupied orbitals (LEHF) the energy is that of LEHF_N3.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/fitting/fitting.hpp"
#include "rihf/dense/dense_steps.hpp"
#include "rihf/le_hf.hpp"
#include "rihf/pairfit_fixture.hpp"
#include "rihf/three_index.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "rihf/rihf_psi4_ref.inc"

using pf::Atom;
using pf::has;
using pf::kHydroxyl;
using pf::kWater;
using pf::nuclear_repulsion;
using pf::run;
using pf::Vec;

// Writes the global fit of the whole three-centre tensor as a pair-fit file
// of one block that the master owns (its partner list fills the one slot,
// so it carries no end mark).
void write_global_fit(const pf::Dims& dm, const Vec& T, const char* index, const char* data) {
  const int N = dm.N, M = dm.M;
  const int64_t mm = static_cast<int64_t>(M) * (M + 1) / 2;
  // V^-1 applied as V^-1/2 V^-1/2 (second block of the metric entry), as the
  // fitted drivers apply it.
  const Vec half = pf::master_read("VMM", mm, mm);
  Vec H(static_cast<size_t>(M) * M), Vi(static_cast<size_t>(M) * M, 0.0);
  for (int K = 0; K < M; ++K)
    for (int L = 0; L < M; ++L) H[static_cast<size_t>(K) * M + L] = pf::packed_at(half, K, L);
  for (int K = 0; K < M; ++K)
    for (int P = 0; P < M; ++P)
      for (int L = 0; L < M; ++L)
        Vi[static_cast<size_t>(K) * M + L] += H[static_cast<size_t>(K) * M + P] * H[static_cast<size_t>(P) * M + L];
  Vec C(static_cast<size_t>(N) * N * M, 0.0);
  for (size_t mn = 0; mn < static_cast<size_t>(N) * N; ++mn)
    for (int K = 0; K < M; ++K) {
      double s = 0.0;
      for (int L = 0; L < M; ++L) s += Vi[static_cast<size_t>(K) * M + L] * T[mn * M + L];
      C[mn * M + K] = s;
    }
  const int32_t own = msg_master ? 1 : 0;
  const int32_t ints[] = {1, own, 0, N, 0, M, 0, 0};
  store_alloc(index, sizeof ints);
  store_write(index, 0, ints, sizeof ints);
  store_alloc(data, msg_master ? 8 * static_cast<int64_t>(C.size()) : 8);
  if (msg_master) store_write(data, 0, C.data(), 8 * static_cast<int64_t>(C.size()));
}

// After a fitted run of the molecule (which leaves S, H, the metric and
// the SCF entries): the driver on the global-fit file from the default start
// orbitals; the total energy on every process, the master's output.
double global_fit_run(const std::vector<Atom>& atoms, int restrict_, std::string* out) {
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, "tIMNN",
                              "tVMNN", nullptr, nullptr, 0, 0, 1e-13, 1e-10);
  const pf::Dims dm = pf::dims();
  int32_t nb = 0;
  if (msg_master) nb = store_read_int("Nb");
  msg_op(&nb, 1, MSG_INT, 0, 'b');
  const Vec T = pf::gather_three_centre(dm, "tIMNN", "tVMNN");
  write_global_fit(dm, T, "tICmnn", "tCmnn");
  guess_initial_orbitals();
  double E = 0.0, E1 = 0.0, EJ = 0.0, EK = 0.0;
  const double enn = nuclear_repulsion(atoms);
  ri_hf_scf_sparse("S", "H", "tICmnn", "tCmnn", "tIMNN", "tVMNN", "VMM", "PMM", "Ca", "Cb", "ea", "eb", "Da", "Db",
                   "D", "W", "Fa", "Fb", "FJ", "Fnn", "Rmna", "Rmnb", "Qmna", "Qmnb", "Rmaa", "Rmbb", "Qmaa", "Qmbb",
                   "Dmaa", "Dmbb", "Pmaa", "Pmbb", "dm", "vm", "scfG", "scfX", "scfZ", &E, &E1, &EJ, &EK, &enn,
                   dm.no, nb, dm.N, dm.M, restrict_, 40, 0, 1e-9);
  *out = capture ? testing::internal::GetCapturedStdout() : std::string();
  msg_op(&E, 1, MSG_DOUBLE, 0, 'b');
  if (msg_master) {
    char head[64];
    std::snprintf(head, sizeof head, "\n\n HF: No=%d,%d N=%d M=%d\n it=  0: E=", dm.no, nb, dm.N, dm.M);
    EXPECT_TRUE(has(*out, head)) << *out;
    EXPECT_TRUE(has(*out, " converged!\n it=")) << *out;
  }
  return E;
}

// The driver on the global fit reaches psi4's DF-RHF, DF-UHF and DF-ROHF
// energies: the robust Coulomb and exchange formulas collapse to plain
// density fitting, for both spins.
TEST(PairFitHartreeFock, GlobalFitFileGivesDensityFittedHartreeFock) {
  std::string out;
  run("rihf", "energy", kWater, "convergence=1e-9");
  EXPECT_NEAR(global_fit_run(kWater, 1, &out), kWaterDfRhfEnergy, 1e-8);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  run("rihf", "energy", kHydroxyl, "restrict=0 convergence=1e-9", nullptr, 2);
  EXPECT_NEAR(global_fit_run(kHydroxyl, 0, &out), kHydroxylDfUhfEnergy, 1e-8);
  run("rihf", "energy", kHydroxyl, "restrict=1 convergence=1e-9", nullptr, 2);
  EXPECT_NEAR(global_fit_run(kHydroxyl, 1, &out), kHydroxylDfRohfEnergy, 1e-8);
}

// Localised orbitals (LEHF): the robust exchange is invariant under
// rotations among the occupied orbitals, so with screening that keeps every
// coefficient the energy is that of LEHF_N3; the pair exchange table and
// its energy are printed in every pass.
TEST(PairFitHartreeFock, LocalisedOrbitalsGiveTheFullSpaceEnergy) {
  std::string out;
  const double full = run("lehf_n3", "energy", kWater, "convergence=1e-10");
  const double local = run("lehf", "energy", kWater, "convergence=1e-10", &out);
  EXPECT_NEAR(local, full, 1e-9);
  EXPECT_LT(full, -75.96);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  if (msg_master) {
    EXPECT_TRUE(has(out, "    HF:\n it.      E        dE    g   x    time\n")) << out;
    EXPECT_TRUE(has(out, "\nEK=-8.97")) << out;
    EXPECT_TRUE(has(out, "\nKoo:\n")) << out;
    EXPECT_TRUE(has(out, "\n   0    -75.")) << out;
    // The pass after the stop decision runs in full.
    const size_t c = out.find(" converged!\n");
    ASSERT_NE(c, std::string::npos) << out;
    EXPECT_NE(out.find("\nEK=", c), std::string::npos) << out;
  }
}

}  // namespace
