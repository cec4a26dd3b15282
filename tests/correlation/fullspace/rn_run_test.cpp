// The closed-shell full-space family through the correlated-method
// dispatcher: input set-up, Hartree-Fock reference, RN_BMP2C on water
// STO-3G (O 1s as rotating core, the default frozen core) with the driver's
// finite-difference check of the two-particle density, and the requests
// refused before any work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

#include "correlation/fullspace/rn_bmp2c_ref.inc"

// The geometry of tools/rn_bmp2c_ref.py (bohr).
const char* kWater =
    " $molecule units=bohr cartesian set=sto-3g\n  8 0.0 0.0 0.2217\n  1 0.1 1.4309 -0.8867\n"
    "  1 0.0 -1.3509 -0.9667\n $end\n";

std::string run(const std::string& theory, const std::string& extra = "", bool capture = true) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib $end\n $scf convergence=1e-10 $end\n" +
                  " $integral cutij=1e-14 " + extra + " $end\n" + kWater);
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

// Energies of the "it=%2d: E=" lines of the first (density) run: those
// before its first multiplier line.
std::vector<double> first_run_energies(const std::string& out) {
  std::vector<double> e;
  const size_t end = out.find(": g=");
  size_t at = 0;
  while ((at = out.find("it=", at)) != std::string::npos && at < end) {
    int it;
    double x;
    if (std::sscanf(out.c_str() + at, "it=%d: E=%lf", &it, &x) == 2) e.push_back(x);
    ++at;
  }
  return e;
}

TEST(RnRun, WaterBmp2cWithDensityCheck) {
  const std::string out = run("RN_BMP2C");
  EXPECT_NE(out.find(" Nc=1 No=4 Nv=2 N=7\n"), std::string::npos) << out.substr(0, 2000);
  const std::vector<double> e = first_run_energies(out);
  ASSERT_GE(e.size(), 3u);
  EXPECT_NEAR(e[0], kRnEscf, 1e-8);
  EXPECT_NEAR(e[1], kRnEscf + kRnEmp2Fc, 1e-8);
  EXPECT_NEAR(e.back(), kRnEbmp2c[1], 1e-8);
  EXPECT_NE(out.find("Dnn:"), std::string::npos);
  EXPECT_NE(out.find(" density check: 812 reruns"), std::string::npos);
  double mx = 1;
  const size_t at = out.find("max=");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(out.c_str() + at, "max=%lf", &mx), 1);
  EXPECT_LT(mx, 1e-6);
  EXPECT_NE(out.find("Poooo:"), std::string::npos);
  EXPECT_EQ(out.find("did not all converge"), std::string::npos);
}

TEST(RnRun, RefusedRequests) {
  EXPECT_FATAL(run("RN_BMP2", "", false), "the RN_ family has the methods RN_BMP2C, RN_S12 and RN_RLOCAL");
  EXPECT_FATAL(run("RN_BMP2C", "direct=1", false), "need the stored four-index integrals");
  EXPECT_FATAL(run("SN_BMP3", "", false), "the SN_ family has the methods");
}

#include "correlation/fullspace/rn_s12_driver_ref.inc"

// The integral-neglect experiments through the dispatcher (water STO-3G in
// angstrom, the geometry of tools/rn_s12_driver_ref.py), which makes the
// one-nucleus attraction matrices and the atomic start density for them:
// the orthogonalised basis gives psi4's RHF energy, and neglect levels 0 to
// 4 (sections a to e; level 4 keeps only the attraction of a two-atom
// block's own nuclei) the energies of the numpy implementation of the
// script. The interaction energy of the start density (made by the
// dispatcher from the spherical atoms) equals that of the script's closed
// form (in a minimal basis the s and p spaces of each atom are filled
// evenly), to the 1e-8 relative accuracy of the atomic orbitals, and is the
// same in the atomic and in the orthogonalised basis. The run ends with
// status 0.
TEST(RnRun, S12ThroughTheDispatcher) {
  // The death-test child runs this body again: the directory is named by
  // the run of the test program, which the child shares.
  const std::string dir = "/tmp/vendrel_s12_" + test_root_id(), path = dir + "/out";
  mkdir(dir.c_str(), 0700);
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        FILE* f = std::freopen(path.c_str(), "w", stdout);
        if (f == nullptr) std::_Exit(3);
        sf::setup_input(" $control task=energy theory=RN_S12 basis=basis.lib $end\n $scf convergence=1e-10 $end\n"
                        " $integral cutij=1e-14 $end\n $molecule cartesian set=sto-3g\n"
                        "  8 0.000000 0.000000 0.117300\n  1 0.000000 0.757200 -0.469200\n"
                        "  1 0.000000 -0.757200 -0.469200\n $end\n");
        guess_initial_orbitals();
        corr_dispatch();
      },
      ::testing::ExitedWithCode(0), "");
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, k);
    std::fclose(f);
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
  EXPECT_NE(out.find("Vq Integrals:"), std::string::npos) << out.substr(0, 2000);
  auto after = [&](const std::string& marker, size_t& at) {
    double x = std::nan("");
    at = out.find(marker, at);
    if (at == std::string::npos || std::sscanf(out.c_str() + at + marker.size(), "%lf", &x) != 1)
      ADD_FAILURE() << "no \"" << marker << "\" after the previous value";
    else
      at += marker.size();
    return x;
  };
  size_t at = 0;
  const double ejk_ao = after("EJK0=", at);
  at = out.find(" S^{-1/2}", at);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(after("E =", at), kS12DriverEscf, 2e-8);
  const double ejk_orth = after("EJK0=", at);
  EXPECT_NEAR(ejk_ao, kS12DriverEjk0, 1e-6);
  EXPECT_NEAR(ejk_orth, ejk_ao, 1e-10 * ejk_ao);
  for (int level = 0; level < 5; ++level) {
    const std::string section = std::string(" ---- ") + char('a' + level) + " ----";
    at = out.find(section, at);
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_NEAR(after("E =", at), kS12DriverLevel[level], 3e-8) << section;
  }
  EXPECT_NE(out.find("kU=1"), std::string::npos);
}

// RLOCAL prints the localised centres and ends the run
// with status 0.
TEST(RnRun, LocalisedFunctionsEndTheRun) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        run("RN_RLOCAL", "", false);
      },
      ::testing::ExitedWithCode(0), "Atomic Coordinates");
}

}  // namespace

namespace {

// HeH+ in STO-3G (no inversion centre, so the Brueckner orbitals move):
// the spin-orbital BMP2 over all electrons and the closed-shell BMP2C
// without core reach the same energy, and the spin-orbital driver's check
// (110 reruns over 4 spin functions) agrees to 1e-6.
const char* kHeH =
    " $molecule charge=1 units=bohr cartesian set=sto-3g\n  2 0.0 0.0 0.0\n  1 0.0 0.0 1.4632\n $end\n";

std::string run_heh(const std::string& theory) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib $end\n $scf convergence=1e-10 core=0"
                  " $end\n $integral cutij=1e-14 $end\n" + kHeH);
  testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return testing::internal::GetCapturedStdout();
}

double check_max(const std::string& out) {
  const size_t at = out.find("max=");
  double mx = 1;
  if (at == std::string::npos || std::sscanf(out.c_str() + at, "max=%lf", &mx) != 1) return 1;
  return mx;
}

TEST(SnRun, HeHydrideSpinOrbitalEqualsClosedShell) {
  const std::string so = run_heh("SN_BMP2");
  EXPECT_NE(so.find(" Nc=0 No=2 Nv=2 N=4,0\n"), std::string::npos) << so.substr(0, 3000);
  EXPECT_NE(so.find(" density check: 110 reruns"), std::string::npos);
  EXPECT_LT(check_max(so), 1e-6);
  const std::vector<double> es = first_run_energies(so);
  const std::string cs = run_heh("RN_BMP2C");
  EXPECT_LT(check_max(cs), 1e-6);
  const std::vector<double> er = first_run_energies(cs);
  ASSERT_GE(es.size(), 3u);
  ASSERT_GE(er.size(), 3u);
  EXPECT_NEAR(es[0], er[0], 1e-10);  // the reference determinant
  EXPECT_NEAR(es[1], er[1], 1e-10);  // MP2
  EXPECT_NEAR(es.back(), er.back(), 1e-8);
  EXPECT_GT(std::abs(er.back() - er[1]), 1e-7);  // the orbitals did move
}

}  // namespace

namespace {

// The unrestricted family on HeH+ equals the spin-orbital one, and its
// density check agrees to 1e-6.
TEST(UnRun, HeHydrideEqualsSpinOrbital) {
  const std::string un = run_heh("UN_BMP2C");
  EXPECT_NE(un.find(" Nc=0 No=1,1 Nv=1,1 N=2\n"), std::string::npos);
  EXPECT_LT(check_max(un), 1e-6);
  const std::vector<double> eu = first_run_energies(un);
  const std::vector<double> es = first_run_energies(run_heh("SN_BMP2"));
  ASSERT_GE(eu.size(), 3u);
  ASSERT_GE(es.size(), 3u);
  EXPECT_NEAR(eu.back(), es.back(), 1e-8);
}

}  // namespace

namespace {

// SN_CCSD&MP2 with a second basis equal to the first (set=sto-3g&sto-3g)
// is CCSD (O 1s frozen); the driver says there is no density to check.
TEST(SnRun, DualBasisCcsdEqualsCcsd) {
  sf::setup_input(" $control task=energy theory=SN_CCSD&MP2 basis=basis.lib $end\n $scf convergence=1e-10 $end\n"
                  " $integral cutij=1e-14 $end\n $molecule units=bohr cartesian set=sto-3g&sto-3g\n"
                  "  8 0.0 0.0 0.2217\n  1 0.1 1.4309 -0.8867\n  1 0.0 -1.3509 -0.9667\n $end\n");
  testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Nc=2 No=8 Nv=4 N=14,14\n"), std::string::npos) << out.substr(0, 3000);
  double e = 0;
  size_t at = 0, last = std::string::npos;
  while ((at = out.find(" iter=", at)) != std::string::npos) last = at++;
  ASSERT_NE(last, std::string::npos);
  int it;
  ASSERT_EQ(std::sscanf(out.c_str() + last, " iter=%d: E=%lf", &it, &e), 2);
  EXPECT_NEAR(e, kRnEccsdFc, 1e-8);
  EXPECT_NE(out.find("writes no two-particle density: no density check"), std::string::npos);
}

}  // namespace

namespace {

// A bent H3 radical (UHF reference, no degenerate orbitals): the
// unrestricted and the spin-orbital families reach the same energy, and the
// unrestricted density check agrees to 1e-6 with every rerun converged.
// (Where a perturbed integral breaks a symmetry only slightly, the
// Brueckner iterations of the reruns crawl along the nearly free rotation:
// the pi pair of a linear radical such as OH, or the spin rotations of the
// spin-orbital family on an open shell; the check then says its reruns did
// not all converge.)
std::string run_h3(const std::string& theory) {
  sf::setup_input(" $control task=energy theory=" + theory + " basis=basis.lib $end\n $scf convergence=1e-10"
                  " restrict=0 $end\n $integral cutij=1e-14 $end\n $molecule mult=2 units=bohr cartesian"
                  " set=sto-3g\n  1 0.0 0.0 0.0\n  1 0.0 0.0 1.6\n  1 1.4 0.0 2.3\n $end\n");
  testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  return testing::internal::GetCapturedStdout();
}

TEST(UnRun, BentRadicalDensities) {
  const std::string un = run_h3("UN_BMP2C");
  EXPECT_NE(un.find(" Nc=0 No=2,1 Nv=1,2 N=3\n"), std::string::npos) << un.substr(0, 3000);
  EXPECT_LT(check_max(un), 1e-6);
  EXPECT_EQ(un.find("did not all converge"), std::string::npos);
  const std::string so = run_h3("SN_BMP2");
  EXPECT_NE(so.find(" Nc=0 No=3 Nv=3 N=6,0\n"), std::string::npos);
  const std::vector<double> eu = first_run_energies(un), es = first_run_energies(so);
  ASSERT_GE(eu.size(), 3u);
  ASSERT_GE(es.size(), 3u);
  EXPECT_NEAR(eu[0], es[0], 1e-10);  // UHF
  EXPECT_NEAR(eu[1], es[1], 1e-10);  // UMP2
  EXPECT_NEAR(eu.back(), es.back(), 1e-8);
  EXPECT_GT(std::abs(eu.back() - eu[1]), 1e-6);
}

}  // namespace
