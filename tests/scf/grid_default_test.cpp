// The default grid against the grid limit: PBE energies of small molecules
// with no $grid input, the program's default start and SCF, against the
// same calculation on a reference grid (adaptive accuracy 1e-10, 200 radial
// shells per atom; tests/scf/grid_default_ref.inc from
// tools/grid_default_error.py --fixture).
#include <gtest/gtest.h>

#include <string>

#include "scf/scf_run_fixture.hpp"

namespace {
#include "scf/grid_default_ref.inc"

double default_grid_energy(const char* basis, const char* atoms) {
  sf::scf_energy_run_default_start(std::string(" $control task=energy theory=dft basis=basis.lib $end\n"
                                               " $dft functional=pbe $end\n $scf convergence=1e-8 $end\n"
                                               " $molecule cartesian\n  set=") +
                                   basis + "\n" + atoms + " $end\n");
  EXPECT_EQ(sf::stored_int("scf_converged"), 1) << basis;
  return sf::stored_double("Energy");
}

// S22 monomers (angstrom). On the default grid of accuracy 1e-9 with twice
// the table's radial shells, the energies of water, ammonia, methane,
// formamide, benzene and the water dimer in def2-SVP and def2-TZVP lie
// within 6e-7 hartree of the reference grid (which itself scatters by about
// 2e-7 with the angular orders); psi4's default (75, 302) grid lies within
// 1.5e-6 of its (200, 974) grid for water, ammonia, methane and formamide
// in def2-SVP (formamide the farthest). The former default
// (accuracy 1e-8, 30 shells for hydrogen, 40 for C-O) was 7.2e-6 off for
// ammonia in def2-SVP and 3.0e-5 for formamide in def2-TZVP. The bound 2e-6
// lies between the two.
TEST(GridDefault, EnergiesWithinTheGridLimit) {
  const char* nh3 =
      "  7 -1.578718 -0.046611 0.000000\n  1 -2.158621 0.136396 -0.809565\n"
      "  1 -2.158621 0.136396 0.809565\n  1 -0.849471 0.658193 0.000000\n";
  EXPECT_NEAR(default_grid_energy("def2-svp", nh3), kGridReferenceNh3Svp, 2e-6);
  const char* formamide =
      "  6 -2.018649 0.052883 0.000000\n  8 -1.452200 1.143634 0.000000\n"
      "  7 -1.407770 -1.142484 0.000000\n  1 -1.964596 -1.977036 0.000000\n"
      "  1 -0.387244 -1.207782 0.000000\n  1 -3.117061 -0.013701 0.000000\n";
  EXPECT_NEAR(default_grid_energy("def2-tzvp", formamide), kGridReferenceFormamideTzvp, 2e-6);
}

}  // namespace
