// The printed report of every closed-shell amplitude solver and evaluator
// for water (def2-svp, all electrons, the program's own RHF orbitals):
// headers, the " E(2)" line, iteration lines, " diis:" lines with the
// newest slot first and the wrap after five slots, final lines, energy
// parts and largest amplitudes, compared line by line with the files in
// tests/correlation/amplitude/golden (their energies are checked against
// psi4 in the other tests of this folder). Timer lines are left out. On one
// process the report is compared whole; on more, the lines whose last
// printed digits may change with the order of the sums (iteration and
// " diis:" lines once the residual norm is below 1e-6) are left out. VENDREL_WRITE_GOLDEN=1 on one process rewrites the
// files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

enum Method { CCD, CID, CCSD, CISD, CC2, MP3, MP4SDTQ };
const char* kName[] = {"ccd", "cid", "ccsd", "cisd", "cc2", "mp3", "mp4sdtq"};

std::string report(Method m) {
  const int N = sf::stored_int("Nbasis"), no = sf::stored_int("Na"), nv = N - no;
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, 0, no, nv, 1, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, 0, no, nv, 1, 4, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  for (const char* a : {"ci.Tvvoo", "ci.Zvvoo", "ci.Pvvoo"}) tc_create_array(a, nv, nv, no, no, 1);
  tc_create_array("ci.Pvooo", nv, no, no, no, 1);
  tc_create_array("ci.Pvvvo", nv, nv, nv, no, 1);
  tc_create_array("ci.do", 1, no, 0, 0, 1);
  tc_create_array("ci.dv", 1, nv, 0, 0, 1);
  const double eref = -75.960636254196;
  double etot = 0.0;
  const char *eo = "ci.eo", *ev = "ci.ev", *nn = "ci.Tnnoo";
  std::string out;
  if (msg_master) testing::internal::CaptureStdout();
  switch (m) {
    case CCD:
      amp_ccd_solve(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Gvvoo", "ci.Qoooo",
                    "ci.Qvvoo", "ci.Qoo", "ci.Qvv", nn, nn, "VNNNN", "Ca", &eref, &etot, N, 0, no, nv, 0, 60, 5, 1e-10);
      break;
    case CID:
      amp_cid_solve(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", &eref, &etot, no, nv, 60, 5,
                    1e-10);
      break;
    case CCSD:
      amp_ccsd_solve(eo, ev, "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                     "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo", "ci.Qvooo",
                     "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv", nn, nn, "VNNNN", "Ca", &eref, &etot, N, 0, no, nv, 0, 60,
                     5, 1e-10);
      break;
    case CISD:
      amp_cisd_solve(eo, ev, "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                     "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", nn, nn, nn, "VNNNN", "Ca", &eref, &etot, N, 0, no, nv, 0, 60,
                     1e-10);
      break;
    case CC2:
      amp_cc2_solve(eo, ev, "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Tvo",
                    "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Qoo", "ci.Qvv", "ci.Qvo", &eref, &etot, no, nv,
                    60, 1e-10);
      break;
    case MP3:
      amp_mp3_energy(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo", "ci.Foo",
                     "ci.Fvv", "ci.Roooo", "ci.Pvvoo", "ci.Rvovo", "ci.Rvvvv", nn, nn, "VNNNN", "Ca", &eref, &etot, N,
                     0, no, nv, 0);
      break;
    case MP4SDTQ:
      amp_mp4sdtq_energy(eo, ev, "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv", "ci.do",
                         "ci.dv", "ci.Roooo", "ci.Pvooo", "ci.Pvvoo", "ci.Rvovo", "ci.Pvvvo", "ci.Rvvvv", "ci.Tvo",
                         "ci.Tvvoo", "ci.Zvvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", nn, nn, nn, nn, "VNNNN",
                         "Ca", &eref, &etot, N, 0, no, nv, 0);
      break;
  }
  if (msg_master) out = testing::internal::GetCapturedStdout();
  for (const char* a : {"ci.dv", "ci.do", "ci.Pvvvo", "ci.Pvooo", "ci.Pvvoo", "ci.Zvvoo", "ci.Tvvoo", "ci.Tvo"})
    tc_free_array(a);
  tran_closed_free(n, 1, 4);
  // Without the timer lines.
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind(" time:", 0) != 0) kept += line + "\n";
  return kept;
}

std::vector<std::string> lines(const std::string& text, bool all) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string line;
  bool small = false;  // the last iteration line had a residual norm below 1e-6
  while (std::getline(in, line)) {
    const size_t g = line.find(", G =");
    if (g != std::string::npos) small = std::atof(line.c_str() + g + 5) < 1e-6;
    if (!all && small && (g != std::string::npos || line.rfind(" diis:", 0) == 0)) continue;
    v.push_back(line);
  }
  return v;
}

TEST(GoldenWater, ReportsEqualTheGoldenFiles) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  const bool write = getenv("VENDREL_WRITE_GOLDEN") != nullptr && msg_nproc == 1;
  for (Method m : {CCD, CID, CCSD, CISD, CC2, MP3, MP4SDTQ}) {
    const std::string got = report(m);
    if (!msg_master) continue;
    const std::string path = test_source_path(std::string("tests/correlation/amplitude/golden/") + kName[m] + ".txt");
    if (write) {
      std::ofstream(path) << got;
      continue;
    }
    std::ifstream f(path);
    ASSERT_TRUE(f.good()) << path;
    const std::string want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const bool all = msg_nproc == 1;
    EXPECT_EQ(lines(got, all), lines(want, all)) << kName[m] << "\n" << got;
  }
}

}  // namespace
