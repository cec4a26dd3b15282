// Whole runs that read the local-functional potentials the dispatcher puts
// on a grid after the SCF: the closed-shell PT4SDQ on HeH+ against closed
// forms from psi4's integrals and psi4's grid
// (tools/pt4sdq_heh_psi4_ref.py), and RIHFDF, whose reference the potentials
// leave unchanged. Each run ends the program, so it runs in a child process
// whose report goes to a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/families/pt4sdq_heh_psi4_ref.inc"

const char* kHeH = " $molecule charge=1 units=bohr cartesian\n set=sto-3g\n  2 0.0 0.0 0.0\n  1 0.0 0.0 1.46\n $end\n";
const char* kWaterSto =
    " $molecule units=bohr cartesian\n set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n set=sto-3g\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

// The report of a whole run; the family drivers end the program with status
// 0, the reference-only theories return from the dispatcher (status 3 here).
std::string run(const std::string& theory, const char* molecule, int status = 0) {
  const std::string path = testing::TempDir() + "family_potentials_run_" + test_root_id() + ".out";
  const std::string input = " $control task=energy theory=" + theory +
                            " basis=basis.lib $end\n $scf convergence=1e-10 $end\n $integral cutij=1e-13 $end\n" +
                            molecule;
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
        sf::setup_input(input);
        guess_initial_orbitals();
        corr_dispatch();
        std::fflush(stdout);
        std::_Exit(3);  // the driver returned
      },
      ::testing::ExitedWithCode(status), "")
      << theory;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  in.close();
  std::remove(path.c_str());
  return s.str();
}

// The number after the n-th (from 0) occurrence of key (NaN when missing).
double value(const std::string& out, const std::string& key, int n = 0) {
  size_t p = out.find(key);
  for (int k = 0; k < n && p != std::string::npos; ++k) p = out.find(key, p + key.size());
  if (p == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + p + key.size(), nullptr);
}

// HeH+ has one occupied and one virtual orbital and no core: the PT4SDQ
// energies have closed forms in the zeroth-order operator (two electrons
// have no triples or quadruples), and the second potential matrix, the
// Slater potential times the iso-orbital indicator, vanishes for a density
// of one orbital.
TEST(FamilyPotentials, Pt4sdqOfTwoElectronsEqualsTheClosedForm) {
  const std::string out = run("R_PT4SDQ", kHeH);
  EXPECT_NEAR(value(out, " Total   Energy ="), kHehScf, 1e-8);
  EXPECT_GT(value(out, " grid:  "), 1000.0);
  EXPECT_NE(out.find(" No= 1, Nv= 1"), std::string::npos);
  // The six occupied potential blocks: T, Fa - FJ, then the two matrices of
  // the grid front and two zero blocks.
  EXPECT_NEAR(value(out, "ci_Voo:", 2), kHehSlaterOcc, 5e-9);  // psi4's grid: 7e-10 apart
  EXPECT_NEAR(value(out, "ci_Voo:", 3), 0.0, 1e-9);
  EXPECT_EQ(value(out, "ci_Voo:", 4), 0.0);
  EXPECT_EQ(value(out, "ci_Voo:", 5), 0.0);
  EXPECT_NEAR(value(out, "Foo:"), kHehE1, 1e-9);
  EXPECT_NEAR(value(out, "Hoo:"), kHehHoo, 1e-8);
  // The virtual orbital reaches further out, where the two grids differ
  // more (1.2e-7 here).
  EXPECT_NEAR(value(out, "Hvv:"), kHehHvv, 5e-7);
  EXPECT_NEAR(value(out, " E(2) ="), kHehPtE2, 2e-9);
  EXPECT_NEAR(value(out, " E(3) ="), kHehPtE3, 2e-9);
  EXPECT_NEAR(value(out, " E(4) ="), kHehPtE4, 2e-9);
  EXPECT_NEAR(value(out, " R_PT4SDQ energy ="), kHehPtE2 + kHehPtE3 + kHehPtE4, 5e-9);
  EXPECT_EQ(value(out, " E(4)4="), 0.0);  // no quadruples
}

// RIHFDF builds the grid and the potentials after its fitted SCF (closed and
// open shell) and keeps the fitted Hartree-Fock energy.
TEST(FamilyPotentials, RihfdfKeepsTheFittedReference) {
  for (const char* molecule : {kWaterSto, kHydroxyl}) {
    const std::string df = run("RIHFDF", molecule, 3), ri = run("RIHF", molecule, 3);
    const double e = value(ri, " Total   Energy =");
    EXPECT_TRUE(std::isfinite(e));
    EXPECT_EQ(value(df, " Total   Energy ="), e);
    // " grid: %8d": the grid built from the density.
    EXPECT_TRUE(std::isnan(value(ri, " grid:  ")));
    EXPECT_GT(value(df, " grid:  "), 1000.0);
  }
}

}  // namespace
