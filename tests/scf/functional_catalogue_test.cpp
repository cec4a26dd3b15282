// The functional names of the dft group in whole SCF runs: the energy of
// each name that psi4 can form from libxc's functionals, with exact Coulomb
// and the exchange-correlation term of the orbital density on a fine grid,
// against psi4 (tools/functional_psi4_ref.py); restricted water for every
// such name, unrestricted triplet CH2 for one name of each kind.
#include <gtest/gtest.h>

#include <string>

#include "scf/scf_run_fixture.hpp"

namespace {
#include "scf/functional_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr cartesian\n  8 0.0 0.0 0.2217\n  1 0.0 1.4309 -0.8867\n  1 0.1 -1.40 -0.90\n $end\n";
const char* kMethylene =
    " $molecule units=bohr mult=3 cartesian\n  6 0.0 0.0 0.0\n  1 0.0 1.87 1.05\n  1 0.05 -1.87 1.10\n $end\n";

// About (99, 590) quality: where the two programs share the functional's
// constants their energies agree to 1e-7.
const char* kFineGrid = " $grid accuracy=1e-10 nradial(1)=80 nradial(6)=99 nradial(8)=99 $end\n";

double energy(const char* name, const char* molecule, const char* scf) {
  sf::scf_energy_run_default_start(std::string(" $control task=energy theory=dft basis=basis.lib $end\n $dft functional=") +
                                   name + " $end\n $scf convergence=1e-9 fitxc=0 " + scf + " $end\n" + kFineGrid +
                                   molecule);
  EXPECT_EQ(sf::stored_int("scf_converged"), 1) << name;
  return sf::stored_double("Energy");
}

TEST(FunctionalCatalogue, EnergiesMatchPsi4) {
  // Tolerances: 3e-7 where the two sides share the functional's constants;
  // VWN and VWN5 take libxc's A of the paramagnetic and ferromagnetic sets
  // rounded to 0.0310907 and 0.01554535 (2e-7 here); MPBE's first gradient
  // coefficient is PBE's mu here, libxc's 0.21951 (2.3e-5 relative), which
  // puts this energy 2.0e-5 below psi4's.
  const struct {
    const char* name;
    const char* molecule;
    const char* scf;
    double reference, tolerance;
  } cases[] = {
      {"S", kWater, "", kWaterS, 3e-7},
      {"LSD", kWater, "", kWaterLsd, 3e-7},
      {"VWN", kWater, "", kWaterVwn, 4e-7},
      {"VWN5", kWater, "", kWaterVwn5, 4e-7},
      {"B", kWater, "", kWaterB, 3e-7},
      {"BLYP", kWater, "", kWaterBlyp, 3e-7},
      {"OLYP", kWater, "", kWaterOlyp, 3e-7},
      {"PBE", kWater, "", kWaterPbe, 3e-7},
      {"MPBE", kWater, "", kWaterMpbe, 2.5e-5},
      {"VWN5", kMethylene, "restrict=0", kMethyleneVwn5, 4e-7},
      {"BLYP", kMethylene, "restrict=0", kMethyleneBlyp, 3e-7},
      {"OLYP", kMethylene, "restrict=0", kMethyleneOlyp, 3e-7},
  };
  for (const auto& c : cases) EXPECT_NEAR(energy(c.name, c.molecule, c.scf), c.reference, c.tolerance) << c.name;
}

}  // namespace
