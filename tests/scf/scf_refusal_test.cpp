// Inputs the DFT SCF refuses, each with a message that names the cause,
// before any iteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scf/scf_run_fixture.hpp"

namespace {

const char* kWater =
    " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
const char* kHydroxyl = " $molecule units=bohr mult=2 cartesian\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";

std::string control(const std::string& words) {
  return " $control task=energy theory=dft basis=basis.lib " + words + " $end\n";
}

void run(const std::string& input) {
  sf::setup_input(input);
  if (store_exists("Basis2")) gf::store_model_atoms();
  sf::core_guess();
  scf_run();
}

using ScfRefusalDeathTest = ::testing::Test;

// Theory DFT has no exchange matrix: a hybrid would silently lose its
// exact-exchange part.
TEST(ScfRefusalDeathTest, ExactExchangeNamesTheTheoryWithExchange) {
  for (const char* f : {"B3LYP", "PBE1", "HF"})
    EXPECT_FATAL(run(control("") + " $dft functional=" + f + " $end\n" + kWater),
                 "exact exchange, but theory DFT builds no exchange matrix: use theory=RIDFT");
}

TEST(ScfRefusalDeathTest, NoFittingBasis) {
  EXPECT_FATAL(run(control("fit=0") + kWater), "the control word fit must not be 0");
}

TEST(ScfRefusalDeathTest, RestrictedOpenShellNeedsQuasiNewton) {
  EXPECT_FATAL(run(control("") + " $scf restrict=1 procedure=NR $end\n" + kHydroxyl),
               "Restricted open-shell orbitals need the quasi-Newton step: scf procedure=BFGS");
  EXPECT_FATAL(run(control("") + " $scf restrict=1 procedure=BFGS diagm=1 $end\n" + kHydroxyl),
               "Restricted open-shell orbitals need scf diagm 2 or more");
}

// The Newton step keeps iterations(2) trial vectors: none is refused when
// the options are read.
TEST(ScfRefusalDeathTest, NoTrialVectorsRefusedWhenOptionsAreRead) {
  // The set-up prints the message itself: not captured here.
  EXPECT_FATAL((setenv("SF_VERBOSE", "1", 1), sf::setup_input(control("") + " $scf iterations(2)=0 $end\n" + kWater)),
               "iterations\\(2\\) = 0: an orbital step needs at least 1 trial vector");
}

// The DFT_CNO model inverts C^T S C: two equal occupied orbitals make it
// singular, and the model names that instead of dividing by zero.
TEST(ScfRefusalDeathTest, DftCnoLinearlyDependentOrbitals) {
  auto run_cno = [] {
    sf::setup_input(control("") + kWater);
    gf::store_model_atoms();
    sf::core_guess();
    const int n = store_read_int("Nbasis");
    std::vector<double> C(static_cast<size_t>(n) * n);
    store_read("Ca", 0, C.data(), 8 * static_cast<int64_t>(n) * n);
    std::copy(C.begin(), C.begin() + n, C.begin() + 2 * n);  // orbital 2 := orbital 0
    store_write("Ca", 0, C.data(), 8 * static_cast<int64_t>(n) * n);
    Functional f{};
    store_read("functional", 0, &f, sizeof f);
    scf_dft_cno(1e-10, "Molecule", "Basis", "Basis2", "Grid", "grid_W", "atomic_d", "Ca", "ea", &f, 5);
  };
  EXPECT_FATAL(run_cno(), "DFT_CNO: the occupied orbitals are linearly dependent");
}

}  // namespace
