// Density-fitted Hartree-Fock through the correlated-method dispatcher:
// whole calculations of small molecules with the JK-fitting library against
// psi4's DF SCF with the same fitting set (tools/rihf_psi4_ref.py), the
// stored, direct and DIIS drivers against each other, and the identities
// of the fitted exchange operations on the converged orbitals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/fitting/fitting.hpp"
#include "rihf/mp2.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {
#include "rihf/rihf_psi4_ref.inc"

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Input set-up, default start orbitals and the dispatcher; the report.
std::string run(const std::string& theory, const std::string& library, const std::string& scf,
                const std::string& molecule, const std::string& integral = "") {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=" + library + " $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13 " + integral + " $end\n" + molecule);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

double energy() {
  return sf::stored_double("Energy");  // broadcast to every process
}

// Closed shell: the stored quasi-Newton driver, the direct driver and the
// DIIS driver reach psi4's DF-RHF energy.
TEST(DensityFittedHartreeFock, ClosedShellDriversMatchPsi4) {
  std::string out = run("rihf", "basis-jk.lib", "convergence=1e-9", kWater);
  EXPECT_NEAR(energy(), kWaterDfRhfEnergy, 1e-8);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1);
  if (msg_master) {
    EXPECT_TRUE(has(out, " converged!\n")) << out;
    EXPECT_TRUE(has(out, " it.       energy       energy change    gradient     change       time\n")) << out;
  }
  run("rihf", "basis-jk.lib", "convergence=1e-9", kWater, "direct=1");
  EXPECT_NEAR(energy(), kWaterDfRhfEnergy, 1e-8);
  out = run("rihf", "basis-jk.lib", "procedure=diis convergence=1e-7", kWater);
  EXPECT_NEAR(energy(), kWaterDfRhfEnergy, 1e-8);
  if (msg_master) {
    EXPECT_TRUE(has(out, " diis:   1.00000   0.00000")) << out;  // the final pass
    EXPECT_TRUE(has(out, " it.       energy       energy change    gradient     time\n")) << out;
  }
}

// Open shells: unrestricted and restricted open-shell references.
TEST(DensityFittedHartreeFock, OpenShellsMatchPsi4) {
  run("rihf", "basis-jk.lib", "restrict=0 convergence=1e-9", kHydroxyl);
  EXPECT_NEAR(energy(), kHydroxylDfUhfEnergy, 1e-8);
  run("rihf", "basis-jk.lib", "restrict=1 convergence=1e-9", kHydroxyl);
  EXPECT_NEAR(energy(), kHydroxylDfRohfEnergy, 1e-8);
  run("rihf", "basis-jk.lib", "restrict=0 convergence=1e-9", kHydroxyl, "direct=1");
  EXPECT_NEAR(energy(), kHydroxylDfUhfEnergy, 1e-8);
}

// RI-MP2 (frozen core) on the fitted reference with the RI-fitting library:
// psi4's DF-MP2 with the same set for the SCF and the MP2, closed shell on
// the stored file and with direct integrals, unrestricted hydroxyl; the
// correlation energy is stored as "Ec".
TEST(RiMp2, EnergiesMatchPsi4) {
  std::string out = run("rimp2", "basis-ri.lib", "convergence=1e-9", kWater);
  EXPECT_NEAR(energy(), kWaterRiMp2Energy, 1e-9);
  EXPECT_NEAR(sf::stored_double("ESCF"), kWaterRiMp2Scf, 1e-9);
  EXPECT_NEAR(sf::stored_double("Ec"), kWaterRiMp2Correlation, 1e-9);
  if (msg_master) {
    char line[64];
    std::snprintf(line, sizeof line, " E2 = %15.8lf\n", kWaterRiMp2Correlation);
    EXPECT_TRUE(has(out, line)) << out;
  }
  run("rimp2", "basis-ri.lib", "convergence=1e-9", kWater, "direct=1");
  EXPECT_NEAR(energy(), kWaterRiMp2Energy, 1e-9);
  out = run("rimp2", "basis-ri.lib", "restrict=0 convergence=1e-9", kHydroxyl);
  EXPECT_NEAR(energy(), kHydroxylRiMp2Energy, 1e-9);
  if (msg_master) {
    EXPECT_TRUE(has(out, " E2aa = ")) << out;
  }
}

// The same closed-shell molecule through the unrestricted path (identical
// alpha and beta orbitals): E2aa = E2bb and the sum equals the closed-shell
// E2.
TEST(RiMp2, UnrestrictedPathOfAClosedShell) {
  const std::string out = run("rimp2", "basis-ri.lib", "restrict=0 convergence=1e-9", kWater);
  EXPECT_NEAR(energy(), kWaterRiMp2Energy, 1e-9);
  if (!msg_master) return;
  double aa = 0.0, bb = 0.0;
  ASSERT_EQ(std::sscanf(out.substr(out.find(" E2aa = ")).c_str(), " E2aa = %lf E2bb = %lf", &aa, &bb), 2) << out;
  EXPECT_NEAR(aa, bb, 1e-8);
}

// A run that stops at its iteration limit says so and records it.
// An SCF stopped by its iteration limit says so, and the run ends with
// status 1: nothing is reported on its orbitals.
TEST(DensityFittedHartreeFock, IterationLimitIsReported) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("rihf", "basis-jk.lib", "convergence=1e-9 iterations=3", kWater); },
               "density-fitted SCF not converged after 3 iterations");
  EXPECT_FATAL({ setenv("SF_VERBOSE", "1", 1); run("rihf", "basis-jk.lib", "convergence=1e-9 iterations=3", kWater); },
               "The Hartree-Fock reference did not converge: largest orbital-rotation gradient 3.68.e-03 above");
}

// The DIIS driver converges as tightly as the quasi-Newton driver: closed
// shell, unrestricted and restricted open shell, and RI-MP2's reference, on
// molecules of their own, to 1e-10 in the DIIS error. Its energy equals the
// quasi-Newton driver's and psi4's (tools/rihf_psi4_ref.py). A DIIS error
// cannot fall below the accuracy of the eigenvectors it diagonalises with,
// so this also holds the eigen-solver to better than 1e-10 on a Fock matrix
// that is diagonal already but for small off-diagonal elements.
TEST(DensityFittedHartreeFock, DiisDriverConvergesTightly) {
  const std::string formaldehyde =
      " $molecule units=bohr cartesian\n  6 0.0 0.0 -1.0\n  8 0.0 0.0 1.28\n  1 0.0 1.77 -2.11\n"
      "  1 0.1 -1.77 -2.12\n $end\n";
  const std::string amidogen =
      " $molecule units=bohr mult=2 cartesian\n  7 0.0 0.0 0.27\n  1 0.0 1.51 -0.95\n  1 0.0 -1.51 -0.95\n $end\n";
  const std::string fluoride = " $molecule units=bohr cartesian\n  9 0.0 0.0 0.0\n  1 0.0 0.0 1.73\n $end\n";
  struct Case {
    const char *theory, *library, *restrict_;
    const std::string* molecule;
    double psi4;
  };
  const Case cases[] = {{"rihf", "basis-jk.lib", "", &formaldehyde, kFormaldehydeDfRhfEnergy},
                        {"rihf", "basis-jk.lib", "restrict=0 ", &amidogen, kAmidogenDfUhfEnergy},
                        {"rihf", "basis-jk.lib", "restrict=1 ", &amidogen, kAmidogenDfRohfEnergy},
                        {"rimp2", "basis-ri.lib", "", &fluoride, kFluorideRiMp2Energy}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.restrict_ + c.molecule->substr(0, 40));
    run(c.theory, c.library, std::string(c.restrict_) + "convergence=1e-10", *c.molecule);
    const double quasi_newton = energy();
    const std::string out =
        run(c.theory, c.library, std::string(c.restrict_) + "procedure=diis convergence=1e-10", *c.molecule);
    EXPECT_EQ(sf::stored_int("scf_converged"), 1);
    EXPECT_LT(sf::stored_double("scf_Gmax"), 1e-10);
    EXPECT_NEAR(energy(), quasi_newton, 1e-10);
    EXPECT_NEAR(energy(), c.psi4, 1e-8);
    if (msg_master) {
      EXPECT_TRUE(has(out, " converged!\n")) << out;
      EXPECT_TRUE(has(out, " diis:   1.00000   0.00000")) << out;
    }
  }
}

std::vector<double> master_doubles(const char* name, int64_t n, int64_t offset = 0) {
  std::vector<double> v(n > 0 ? n : 1, 0.0);
  if (msg_master && n > 0) store_read(name, 8 * offset, v.data(), 8 * n);
  return v;
}

double packed_at(const std::vector<double>& p, int i, int j) {
  return i >= j ? p[static_cast<size_t>(i) * (i + 1) / 2 + j] : p[static_cast<size_t>(j) * (j + 1) / 2 + i];
}

// Converged closed-shell water (DF-HF), its fitted integrals "tIMNN" and
// "tVMNN" and the occupied orbitals' half-transformed entry "tmno"; n basis
// functions and no occupied orbitals on every process.
void converged_water_exchange_entry(int* n, int* no) {
  run("rihf", "basis-jk.lib", "convergence=1e-9", kWater);
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, "tIMNN",
                              "tVMNN", nullptr, nullptr, 0, 0, 1e-13, 1e-10);
  int32_t dims[2] = {0, 0};
  if (msg_master) {
    dims[0] = store_read_int("Nbasis");
    int32_t na[2];
    store_read("Na", 0, na, 8);
    dims[1] = na[0];
  }
  msg_op(dims, 2, MSG_INT, 0, 'b');
  *n = dims[0];
  *no = dims[1];
  ri_tr_nn_no("tmno", "tIMNN", "tVMNN", "Ca", 0, *no, 1);
}

// The fitted exchange operations on the converged closed-shell orbitals of
// water: the projected exchange acts on the occupied orbitals as the
// complete matrix and vanishes between virtual orbitals; the exchange
// products are the complete matrix times the occupied orbitals; the
// restricted open-shell twins with nb = na and nb = 0; (K|j i) = (K|i j);
// a forward and back transformation with the unit matrix keeps the file.
TEST(DensityFittedHartreeFock, ExchangeOperationIdentities) {
  int n = 0, no = 0;
  converged_water_exchange_entry(&n, &no);
  ri_exchange_matrix("tK", "tmno", "VMM", no);
  ri_exchange_orbitals("tW", "Ca", "tmno", "VMM", no);
  ri_exchange_projected("tKp", "S", "tW", "Ca", n, no);
  ri_exchange_orbitals_rohf("tWA", "tWB", "Ca", "tmno", "VMM", no, no);
  ri_exchange_matrix_rohf("tKA", "tKB", "tmno", "VMM", no, 0);
  ri_tr_no_vo("tmoo", "tmno", "Ca", -no, no, no);
  // Slot i row j against slot j row i, every slot brought to the master.
  std::vector<double> moo;
  int naux = 0;
  if (msg_master) naux = store_read_int("Nfit");
  msg_op(&naux, 1, MSG_INT, 0, 'b');
  {
    const int64_t per = static_cast<int64_t>(no) * naux;
    std::vector<double> slot(per);
    moo.assign(no * per, 0.0);
    for (int i = 0; i < no; ++i) {
      const int owner = i % msg_nproc;
      if (msg_rank == owner) store_read("tmoo", 8 * (i / msg_nproc) * per, slot.data(), 8 * per);
      msg_op(slot.data(), static_cast<int>(per), MSG_DOUBLE, owner, 'b');
      std::copy(slot.begin(), slot.end(), moo.begin() + i * per);
    }
  }
  // Round trip through the unit matrix, then the exchange matrix again.
  if (msg_master) {
    std::vector<double> unit(static_cast<size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) unit[static_cast<size_t>(k) * n + k] = 1.0;
    store_write("tU", 0, unit.data(), 8 * static_cast<int64_t>(n) * n);
  }
  ri_tr_nn_no("tmnn", "tIMNN", "tVMNN", "tU", 0, n, 1);
  ri_tr_no_nn("tmnn", "tIMNN", "tVMNN", "tU", 0, n, 0);
  ri_tr_nn_no("tmno2", "tIMNN", "tVMNN", "Ca", 0, no, 1);
  ri_exchange_matrix("tK2", "tmno2", "VMM", no);
  if (msg_master) {
    const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
    const std::vector<double> K = master_doubles("tK", nn), Kp = master_doubles("tKp", nn),
                              K2 = master_doubles("tK2", nn), W = master_doubles("tW", static_cast<int64_t>(no) * n),
                              WA = master_doubles("tWA", static_cast<int64_t>(no) * n),
                              WB = master_doubles("tWB", static_cast<int64_t>(no) * n),
                              KA = master_doubles("tKA", nn), KB = master_doubles("tKB", nn),
                              C = master_doubles("Ca", static_cast<int64_t>(n) * n);
    double kmax = 0.0;
    for (int64_t x = 0; x < nn; ++x) kmax = std::fmax(kmax, std::fabs(K[x]));
    EXPECT_GT(kmax, 0.1);
    for (int64_t x = 0; x < nn; ++x) {
      EXPECT_NEAR(K2[x], K[x], 1e-12);
      EXPECT_NEAR(KA[x], K[x], 1e-12);
      EXPECT_EQ(KB[x], 0.0);
    }
    // (K C)_j and (Kp C)_j for occupied j; C_a^T Kp C_b = 0 for virtual a, b.
    for (int j = 0; j < no; ++j)
      for (int mu = 0; mu < n; ++mu) {
        double kc = 0.0, kpc = 0.0;
        for (int nu = 0; nu < n; ++nu) {
          kc += packed_at(K, mu, nu) * C[static_cast<size_t>(j) * n + nu];
          kpc += packed_at(Kp, mu, nu) * C[static_cast<size_t>(j) * n + nu];
        }
        const double w = W[static_cast<size_t>(j) * n + mu];
        EXPECT_NEAR(w, kc, 1e-10) << j << " " << mu;
        EXPECT_NEAR(kpc, kc, 1e-10) << j << " " << mu;
        EXPECT_NEAR(WA[static_cast<size_t>(j) * n + mu], w, 1e-12);
        EXPECT_NEAR(WB[static_cast<size_t>(j) * n + mu], w, 1e-12);
      }
    for (int a = no; a < n; a += 3)
      for (int b = no; b < n; b += 2) {
        double v = 0.0;
        for (int mu = 0; mu < n; ++mu)
          for (int nu = 0; nu < n; ++nu)
            v += C[static_cast<size_t>(a) * n + mu] * packed_at(Kp, mu, nu) * C[static_cast<size_t>(b) * n + nu];
        EXPECT_NEAR(v, 0.0, 1e-10) << a << " " << b;
      }
    const int64_t per = static_cast<int64_t>(no) * naux;
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j)
        for (int k = 0; k < naux; k += 7)
          EXPECT_NEAR(moo[i * per + static_cast<int64_t>(j) * naux + k], moo[j * per + static_cast<int64_t>(i) * naux + k],
                      1e-12);
  }
}

// The exchange products through node-shared memory (each process forming
// the terms of an even run of each batch's orbitals, summed over the
// processes) against those summed over the processes (each forming its
// owned columns), each with the rows (K|i j) kept for j >= i
// and formed for every pair: the restricted open-shell products split in
// the middle of the occupied orbitals, and the cross products of two
// half-transformed entries (occupied and virtual orbitals) of the CPHF.
// With one process the shared and summed paths are one.
TEST(DensityFittedHartreeFock, SharedExchangeProductsMatchSummedOnes) {
  int n = 0, no = 0;
  converged_water_exchange_entry(&n, &no);
  ri_tr_nn_no("tmvo", "tIMNN", "tVMNN", "Ca", no, no, 1);
  const char* names[4][3] = {{"sWA", "sWB", "sF"}, {"uWA", "uWB", "uF"}, {"kWA", "kWB", "kF"}, {"vWA", "vWB", "vF"}};
  for (int path = 0; path < 4; ++path) {
    msg_shared_set_enabled(path % 2 == 0);
    ri_set_pair_rows_kept(path < 2);
    ri_exchange_orbitals_rohf(names[path][0], names[path][1], "Ca", "tmno", "VMM", no, no / 2);
    ri_exchange_no_pair(names[path][2], "Ca", "tmno", "tmvo", "VMM", no);
  }
  msg_shared_set_enabled(true);
  ri_set_pair_rows_kept(true);
  if (msg_master) {
    const int64_t len = static_cast<int64_t>(no) * n;
    for (int k = 0; k < 3; ++k) {
      const std::vector<double> s = master_doubles(names[0][k], len), u = master_doubles(names[1][k], len);
      double top = 0.0;
      for (int64_t x = 0; x < len; ++x) top = std::fmax(top, std::fabs(u[x]));
      EXPECT_GT(top, 0.01) << names[1][k];
      for (int64_t x = 0; x < len; ++x) EXPECT_NEAR(s[x], u[x], 1e-10) << names[0][k] << " " << x;
      for (int path = 2; path < 4; ++path) {
        const std::vector<double> v = master_doubles(names[path][k], len);
        for (int64_t x = 0; x < len; ++x) EXPECT_NEAR(v[x], u[x], 1e-10) << names[path][k] << " " << x;
      }
    }
    // The split: WA gathers both halves, WB the first, so WA - WB is the
    // second half alone and neither vanishes.
    const std::vector<double> wa = master_doubles("sWA", len), wb = master_doubles("sWB", len);
    double db = 0.0, dd = 0.0;
    for (int64_t x = 0; x < len; ++x) {
      db = std::fmax(db, std::fabs(wb[x]));
      dd = std::fmax(dd, std::fabs(wa[x] - wb[x]));
    }
    EXPECT_GT(db, 0.01);
    EXPECT_GT(dd, 0.01);
  }
}

// The products by the half metric of the exchange products through
// node-shared memory go in runs of rows across orbitals: runs of one row and
// of seven (which end inside an orbital's rows and at the end of the kept
// rows) give the bits of the runs chosen by default, for the products of one
// entry and the cross products of two (kept and whole rows), with the rows
// j >= i kept and formed for every pair. With one process the runs are not
// used (the summed path).
TEST(DensityFittedHartreeFock, SharedExchangeProductsInAnyMetricRunsGiveTheSameBits) {
  int n = 0, no = 0;
  converged_water_exchange_entry(&n, &no);
  ri_tr_nn_no("tmvo", "tIMNN", "tVMNN", "Ca", no, no, 1);
  const int64_t len = static_cast<int64_t>(no) * n;
  for (bool kept : {true, false}) {
    ri_set_pair_rows_kept(kept);
    std::vector<double> W[3], F[3];
    const int runs[3] = {0, 1, 7};
    for (int k = 0; k < 3; ++k) {
      ri_set_metric_run(runs[k]);
      ri_exchange_orbitals("mW", "Ca", "tmno", "VMM", no);
      ri_exchange_no_pair("mF", "Ca", "tmno", "tmvo", "VMM", no);
      W[k] = master_doubles("mW", len);
      F[k] = master_doubles("mF", len);
    }
    ri_set_metric_run(0);
    if (!msg_master) continue;
    double top = 0.0;
    for (int64_t x = 0; x < len; ++x) top = std::fmax(top, std::fabs(F[0][x]));
    EXPECT_GT(top, 0.01) << kept;  // real products, not empty ones
    for (int k = 1; k < 3; ++k)
      for (int64_t x = 0; x < len; ++x) {
        EXPECT_EQ(W[k][x], W[0][x]) << kept << " " << runs[k] << " " << x;
        EXPECT_EQ(F[k][x], F[0][x]) << kept << " " << runs[k] << " " << x;
      }
  }
  ri_set_pair_rows_kept(true);
}

// The complete exchange matrices through node-shared memory (each process
// forming pieces of the lower triangle, a few orbitals at a time) against
// those summed over the processes (each forming its owned rows): the same
// bits, closed shell and the restricted open-shell pair split inside a
// group of orbitals. With one process the two paths are one.
TEST(DensityFittedHartreeFock, SharedExchangeMatrixMatchesSummedOne) {
  int n = 0, no = 0;
  converged_water_exchange_entry(&n, &no);
  const char* names[2][3] = {{"sK", "sKA", "sKB"}, {"uK", "uKA", "uKB"}};
  for (int path = 0; path < 2; ++path) {
    msg_shared_set_enabled(path == 0);
    ri_exchange_matrix(names[path][0], "tmno", "VMM", no);
    ri_exchange_matrix_rohf(names[path][1], names[path][2], "tmno", "VMM", no, no / 2);
  }
  msg_shared_set_enabled(true);
  if (!msg_master) return;
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  for (int k = 0; k < 3; ++k) {
    const std::vector<double> s = master_doubles(names[0][k], nn), u = master_doubles(names[1][k], nn);
    double top = 0.0;
    for (int64_t x = 0; x < nn; ++x) top = std::fmax(top, std::fabs(u[x]));
    EXPECT_GT(top, 0.01) << names[1][k];
    for (int64_t x = 0; x < nn; ++x) EXPECT_EQ(s[x], u[x]) << names[0][k] << " " << x;
  }
}

// The fitted Coulomb matrices whose pass over the stored file also makes the
// occupied orbitals' half-transformed entry: the bits of ri_coulomb_fit_stored
// (or ri_coulomb_matrix_stored of two coefficient vectors, as the hybrid SCF
// calls it) and ri_tr_nn_no called one after the other, the entry compared
// through the exchange matrix it gives (every block of it enters), on every
// process count.
TEST(DensityFittedHartreeFock, CoulombPassMakingTheHalfTransformGivesTheSameBits) {
  int n = 0, no = 0;
  converged_water_exchange_entry(&n, &no);
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  if (msg_master) {
    store_alloc("tJ1", 8 * nn);
    store_alloc("tJ2", 8 * nn);
    // Two densities, Da and W, whose projections serve as coefficients.
    std::vector<double> Dp(2 * nn);
    store_read("Da", 0, Dp.data(), 8 * nn);
    store_read("W", 0, Dp.data() + nn, 8 * nn);
    store_write("tD2", 0, Dp.data(), 16 * nn);
  }
  ri_coulomb_fit_stored("tJ1", "Da", "Da", "tIMNN", "tVMNN", "VMM", nullptr);
  ri_exchange_matrix("tK1", "tmno", "VMM", no);
  ri_coulomb_fit_tr_stored("tJ2", "Da", "Da", "tIMNN", "tVMNN", "VMM", "tmnoF", "Ca", no);
  ri_exchange_matrix("tK2", "tmnoF", "VMM", no);
  ri_fit_density_stored("tIMNN", "tVMNN", "tD2", "tc2", 2);
  ri_coulomb_matrix_stored("tIMNN", "tVMNN", "tJ3", "tc2", 2);
  ri_coulomb_matrix_tr_stored("tIMNN", "tVMNN", "tJ4", "tc2", 2, "tmnoG", "Ca", no);
  ri_exchange_matrix("tK4", "tmnoG", "VMM", no);
  if (!msg_master) return;
  const struct {
    const char *a, *b;
    int64_t count;
  } pairs[] = {{"tJ1", "tJ2", nn}, {"tK1", "tK2", nn}, {"tJ3", "tJ4", 2 * nn}, {"tK1", "tK4", nn}};
  for (const auto& pair : pairs) {
    const std::vector<double> a = master_doubles(pair.a, pair.count), b = master_doubles(pair.b, pair.count);
    double top = 0.0;
    for (int64_t x = 0; x < pair.count; ++x) top = std::fmax(top, std::fabs(a[x]));
    EXPECT_GT(top, 0.1) << pair.a;  // a real matrix, not two empty ones
    for (int64_t x = 0; x < pair.count; ++x) EXPECT_EQ(a[x], b[x]) << pair.a << " " << pair.b << " " << x;
  }
}

// The Coulomb passes over the stored file with two densities at once: the
// projections and the Coulomb matrices carry the bits of the products of
// mat_mult_kernel over each data block as the passes once formed them (a
// density row times the block, and the block times a coefficient row), here
// formed again from the file and summed onto the master in the same way.
TEST(DensityFittedHartreeFock, CoulombPassesGiveTheKernelsBits) {
  int n = 0, no = 0;
  converged_water_exchange_entry(&n, &no);
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2, n2 = static_cast<int64_t>(n) * n;
  // Two densities: Da and the energy-weighted one, W.
  std::vector<double> Dp(2 * nn, 0.0);
  if (msg_master) {
    store_read("Da", 0, Dp.data(), 8 * nn);
    store_read("W", 0, Dp.data() + nn, 8 * nn);
    store_write("tD2", 0, Dp.data(), 16 * nn);
  }
  msg_op(Dp.data(), static_cast<int>(2 * nn), MSG_DOUBLE, 0, 'b');
  ri_fit_density_stored("tIMNN", "tVMNN", "tD2", "tg2", 2);
  ri_coulomb_matrix_stored("tIMNN", "tVMNN", "tJ2", "tg2", 2);

  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head("tIMNN");
  const int naux = h.naux;
  std::vector<double> D(2 * n2), gamma(2 * naux, 0.0), J(2 * nn, 0.0);
  for (int v = 0; v < 2; ++v) ri_unpack(D.data() + v * n2, Dp.data() + v * nn, n);
  std::vector<int32_t> rec(h.A + h.B + 2), pf(n + 1), kf(naux + 1);
  std::vector<double> blk(static_cast<size_t>(n) * naux + 1), Dg(2 * n + 1), t(2 * naux + 1), y(2 * n + 1),
      cg(2 * naux + 1);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> c(2 * naux, 0.0);
    if (pass == 1 && msg_master) store_read("tg2", 0, c.data(), 16 * static_cast<int64_t>(naux));
    msg_op(c.data(), 2 * naux, MSG_DOUBLE, 0, 'b');
    int64_t ioff = h.head_bytes, doff = 0;
    for (int r = 0; r < h.R; ++r) {
      const RiRecord q = ri_next_record("tIMNN", h, &ioff, rec.data(), pf.data(), kf.data());
      const int Np = q.Np, Nk = q.Nk;
      std::fill(t.begin(), t.end(), 0.0);
      for (int v = 0; v < 2; ++v)
        for (int k = 0; k < Nk; ++k) cg[v * Nk + k] = c[v * naux + kf[k]];
      for (int mu = h.boff[h.owned[r]]; mu < h.boff[h.owned[r] + 1]; ++mu) {
        ri_read_at("tVMNN", &doff, blk.data(), static_cast<int64_t>(Np) * Nk);
        if (pass == 0) {
          for (int v = 0; v < 2; ++v)
            for (int p = 0; p < Np; ++p) Dg[v * Np + p] = D[v * n2 + static_cast<int64_t>(mu) * n + pf[p]];
          ri_mult(Dg.data(), blk.data(), t.data(), 2, Np, Nk, -1, -1, -1, 1.0, 1.0);
          continue;
        }
        ri_mult(cg.data(), blk.data(), y.data(), 2, Nk, Np, -1, 1, -1, 1.0, 0.0);
        int p = 0;
        for (int s = 0; s < q.np && h.boff[q.ps[s]] <= mu; ++s)
          for (int nu = h.boff[q.ps[s]]; nu < h.boff[q.ps[s] + 1]; ++nu, ++p) {
            const int hi = std::max(mu, nu), lo = std::min(mu, nu);
            for (int v = 0; v < 2; ++v) J[v * nn + static_cast<int64_t>(hi) * (hi + 1) / 2 + lo] = y[v * Np + p];
          }
      }
      if (pass == 0)
        for (int v = 0; v < 2; ++v)
          for (int k = 0; k < Nk; ++k) gamma[v * naux + kf[k]] += t[v * Nk + k];
    }
  }
  ri_sum_master(gamma.data(), 2 * naux);
  ri_sum_master(J.data(), 2 * nn);
  mem_free(mark);
  if (!msg_master) return;
  const std::vector<double> g2 = master_doubles("tg2", 2 * naux), J2 = master_doubles("tJ2", 2 * nn);
  double top = 0.0;
  for (int64_t x = 0; x < 2 * naux; ++x) {
    EXPECT_EQ(g2[x], gamma[x]) << "gamma " << x;
    top = std::fmax(top, std::fabs(gamma[x]));
  }
  EXPECT_GT(top, 0.1);  // real projections, not empty ones
  for (int64_t x = 0; x < 2 * nn; ++x) EXPECT_EQ(J2[x], J[x]) << "J " << x;
}

// The three-index contraction through the metric, whose blocks go through
// the metric products in runs of functions: each run length (the one the
// arena allows, one function, and five, which ends runs inside the p and d
// shells) gives the bits of the metric applied block by block
// (ri_apply_metric_blocks) and then the plain contraction, with the sign
// of the contraction through the metric.
TEST(DensityFittedHartreeFock, MetricContractionInRunsGivesTheBlockBits) {
  int n = 0, no = 0;
  converged_water_exchange_entry(&n, &no);
  const int64_t len = static_cast<int64_t>(no) * n;
  ri_copy_blocked_array("tmnoV", "tmno", no);
  ri_apply_metric_blocks("tmnoV", "VMM", no);
  if (msg_master) {
    const std::vector<double> zero(len, 0.0);
    store_write("tY", 0, zero.data(), 8 * len);
  }
  ri_contract_3c_no_stored("tmnoV", "tIMNN", "tVMNN", "tY", 0, no);
  const std::vector<double> Y = master_doubles("tY", len);
  double top = 0.0;
  for (double y : Y) top = std::fmax(top, std::fabs(y));
  if (msg_master) EXPECT_GT(top, 0.1);  // a real contraction, not an empty one
  for (int run : {0, 1, 5}) {
    ri_set_contract_run(run);
    ri_contract_3c_metric_stored("tF", "tIMNN", "tVMNN", "tmno", "VMM", 0, no);
    const std::vector<double> F = master_doubles("tF", len);
    if (msg_master)
      for (int64_t x = 0; x < len; ++x) EXPECT_EQ(F[x], -Y[x]) << run << " " << x;
  }
  ri_set_contract_run(0);
}

// The CPHF exchange products with the reference rows kept between calls:
// the first call forms and keeps them, the second reads them back with
// another perturbed entry (through node-shared memory it finds them, and
// the reference entry's loaded rows, still in the shared array); both give
// the bits of ri_exchange_no_pair, through node-shared memory and by sums
// over the processes, and the two perturbed entries give different
// products (so the second call did not reuse the first one's). A third
// call after another user of the shared array (the plain products with the
// entries swapped, which load other rows there) gives the bits again: it
// must load the reference rows anew.
TEST(DensityFittedHartreeFock, KeptReferenceRowsGiveTheSameExchangeProducts) {
  int n = 0, no = 0;
  converged_water_exchange_entry(&n, &no);
  ri_tr_nn_no("tmvo", "tIMNN", "tVMNN", "Ca", no, no, 1);
  const int64_t len = static_cast<int64_t>(no) * n;
  const char* names[6] = {"pF1", "pF2", "kF1", "kF2", "kF3", "sF"};
  if (msg_master)
    for (const char* name : names) store_alloc(name, 8 * len);
  for (int path = 0; path < 2; ++path) {
    msg_shared_set_enabled(path == 0);
    ri_exchange_no_pair("pF1", "Ca", "tmno", "tmvo", "VMM", no);
    ri_exchange_no_pair("pF2", "Ca", "tmno", "tmno", "VMM", no);
    ri_exchange_no_pair_kept("kF1", "Ca", "tmno", "tmvo", "VMM", no, "tkept");
    EXPECT_EQ(store_exists("tkept"), 1);
    ri_exchange_no_pair_kept("kF2", "Ca", "tmno", "tmno", "VMM", no, "tkept");
    ri_exchange_no_pair("sF", "Ca", "tmvo", "tmno", "VMM", no);
    ri_exchange_no_pair_kept("kF3", "Ca", "tmno", "tmvo", "VMM", no, "tkept");
    store_free("tkept");
    if (msg_master) {
      const std::vector<double> p1 = master_doubles("pF1", len), p2 = master_doubles("pF2", len),
                                k1 = master_doubles("kF1", len), k2 = master_doubles("kF2", len),
                                k3 = master_doubles("kF3", len);
      double diff = 0.0;
      for (int64_t x = 0; x < len; ++x) {
        EXPECT_EQ(k1[x], p1[x]) << path << " " << x;
        EXPECT_EQ(k2[x], p2[x]) << path << " " << x;
        EXPECT_EQ(k3[x], p1[x]) << path << " " << x;
        diff = std::fmax(diff, std::fabs(p1[x] - p2[x]));
      }
      EXPECT_GT(diff, 0.01) << path;
    }
  }
  msg_shared_set_enabled(true);
}

// The magnetic-perturbation contractions on a three-component file made of
// the ordinary one with the factors 1, 2, -1 per component: the Coulomb
// components are those factors times the fitted Coulomb matrix; the
// exchange components vanish with sign -1 (C_x is then symmetric) and are
// twice the factors times the exchange matrix with sign +1.
TEST(DensityFittedHartreeFock, MagneticContractionsOfAScaledFile) {
  run("rihf", "basis-jk.lib", "convergence=1e-9", kWater);
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, "tIMNN",
                              "tVMNN", nullptr, nullptr, 0, 0, 1e-13, 1e-10);
  const double factor[3] = {1.0, 2.0, -1.0};
  {
    void* mark = mem_alloc(0);
    const RiHead h = ri_read_head("tIMNN");
    const int rec_ints = h.A + h.B + 2;
    std::vector<int32_t> rec(rec_ints), pf(h.nbf + 1), kf(h.naux + 1);
    std::vector<double> blk(static_cast<size_t>(h.nbf) * h.naux + 1), out(blk.size());
    int64_t total = 0;
    for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) store_alloc("tV3", 3 * total > 0 ? 3 * total : 8);
    int64_t ioff = h.head_bytes, doff = 0, woff = 0;
    for (int r = 0; r < h.R; ++r) {
      store_read("tIMNN", ioff, rec.data(), 4 * static_cast<int64_t>(rec_ints));
      ioff += 4 * static_cast<int64_t>(rec_ints);
      const int Np = ri_expand(h.boff, rec.data() + 1, rec[0], pf.data());
      const int Nk = ri_expand(h.koff, rec.data() + 2 + h.A, rec[1 + h.A], kf.data());
      const int a = h.owned[r];
      const int64_t bytes = 8 * static_cast<int64_t>(Np) * Nk;
      if (pass == 0) {
        total += bytes * (h.boff[a + 1] - h.boff[a]);
        continue;
      }
      for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
        if (bytes > 0) store_read("tVMNN", doff, blk.data(), bytes);
        doff += bytes;
        for (int x = 0; x < 3; ++x) {
          for (int64_t k = 0; k < static_cast<int64_t>(Np) * Nk; ++k) out[k] = factor[x] * blk[k];
          if (bytes > 0) store_write("tV3", woff, out.data(), bytes);
          woff += bytes;
        }
      }
    }
    }
    mem_free(mark);
  }
  int32_t dims[3] = {0, 0, 0};
  if (msg_master) {
    dims[0] = store_read_int("Nbasis");
    int32_t na[2];
    store_read("Na", 0, na, 8);
    dims[1] = na[0];
  }
  msg_op(dims, 3, MSG_INT, 0, 'b');
  const int n = dims[0], no = dims[1];
  ri_coulomb_fit_stored("tJ", "Da", "Da", "tIMNN", "tVMNN", "VMM", nullptr);
  ri_mag_coulomb("tJ3", "Da", "Da", "tIMNN", "tVMNN", "tIMNN", "tV3", "VMM");
  ri_tr_nn_no("tV1", "tIMNN", "tVMNN", "Ca", 0, no, 1);
  ri_tr_nn_no("tVh", "tIMNN", "tV3", "Ca", 0, no, 3);
  ri_exchange_matrix("tK", "tV1", "VMM", no);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  ri_mag_exchange("tXm", "tV1", "tVh", "VMM", no, 3, -1);
  ri_mag_exchange("tXp", "tV1", "tVh", "VMM", no, 3, 1);
  const std::string out = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (!msg_master) return;
  size_t count = 0;
  for (size_t p = out.find("FK:\n"); p != std::string::npos; p = out.find("FK:\n", p + 1)) ++count;
  EXPECT_EQ(count, 6u);
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  const std::vector<double> J = master_doubles("tJ", nn), J3 = master_doubles("tJ3", 3 * nn),
                            K = master_doubles("tK", nn), Xm = master_doubles("tXm", 3 * nn),
                            Xp = master_doubles("tXp", 3 * nn);
  for (int x = 0; x < 3; ++x)
    for (int64_t e = 0; e < nn; ++e) {
      EXPECT_NEAR(J3[x * nn + e], factor[x] * J[e], 1e-12 * (1.0 + std::fabs(J[e]))) << x << " " << e;
      EXPECT_NEAR(Xm[x * nn + e], 0.0, 1e-12) << x << " " << e;
      EXPECT_NEAR(Xp[x * nn + e], 2.0 * factor[x] * K[e], 1e-12) << x << " " << e;
    }
}

// The gradient of the fitted Hartree-Fock energy (one-electron part, the
// three-index density back in the stored file or in the direct passes, the
// two-index density on the metric) against central differences of the
// energy (h = 1e-3 bohr), closed shell on the stored file and unrestricted
// with direct three-centre integrals.
struct Atom {
  int Z;
  double x[3];
};

double gradient_run(const std::vector<Atom>& atoms, int mult, const std::string& scf, const std::string& integral,
                    int derivative) {
  std::string mol = " $molecule units=bohr mult=" + std::to_string(mult) + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    mol += line;
  }
  mol += " $end\n";
  sf::setup_input(" $control task=gradient theory=rihf basis=basis-jk.lib $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13 " + integral + " $end\n" + mol);
  if (msg_master) store_write_int("Derivative", derivative);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  if (capture) testing::internal::GetCapturedStdout();
  return sf::stored_double("Energy");
}

TEST(DensityFittedHartreeFock, GradientEqualsDifferences) {
  struct Case {
    std::vector<Atom> atoms;
    int mult;
    const char* scf;
    const char* integral;
  };
  const Case cases[] = {
      {{{8, {0.0, 0.0, 0.0}}, {1, {0.0, 1.43, -1.1}}, {1, {0.1, -1.43, -1.0}}}, 1, "convergence=1e-10", ""},
      {{{8, {0.0, 0.0, 0.0}}, {1, {0.2, 0.1, 1.83}}}, 2, "restrict=0 convergence=1e-10", "direct=1"},
  };
  for (const Case& c : cases) {
    gradient_run(c.atoms, c.mult, c.scf, c.integral, 1);
    const int N = static_cast<int>(c.atoms.size());
    const std::vector<double> g = gf::read_doubles("Gradient", 3 * N);
    for (int A = 0; A < N; ++A)
      for (int k = 0; k < 3; k += 2) {
        std::vector<Atom> at = c.atoms;
        const double h = 1e-3, x0 = at[A].x[k];
        at[A].x[k] = x0 + h;
        const double ep = gradient_run(at, c.mult, c.scf, c.integral, 0);
        at[A].x[k] = x0 - h;
        const double em = gradient_run(at, c.mult, c.scf, c.integral, 0);
        if (msg_master) {
          EXPECT_NEAR(g[3 * A + k], (ep - em) / (2 * h), 1e-6) << c.integral << " atom " << A << " " << k;
        }
      }
  }
}

}  // namespace
