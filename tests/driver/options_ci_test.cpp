/*
 * Checks the readers of the ci and mcscf option groups by what they leave in the store. A test
 * empties the store, writes the entries the reader depends on (iteration limits, or electron
 * counts, core and basis size), feeds it an input text and reads the results back by name. The
 * entries must be written before the reader runs, since defaults and derived orbital spaces come
 * from them. Refused input is matched against a pattern of the fatal message.
 */
#include "driver/options_ci.hpp"

#include <gtest/gtest.h>

#include <string>

#include "driver/options_fixture.hpp"

namespace {

TEST(CiOptions, DefaultsFollowScfIterations) {
  // The store outlives a test, so it is emptied first; an "iterations" entry left by another test
  // would otherwise decide the default checked here.
  options_fresh_store();
  const int32_t iterations[2] = {48, 16};
  // The length is in bytes: 8 for two int32 values. Only the first, 48, reaches ci_Niter.
  store_write("iterations", 0, iterations, 8);
  InputText in("");
  inp_read_ci(in.file);
  EXPECT_EQ(store_int("ci_Niter"), 48);
  EXPECT_EQ(store_int("ci_ndiis", 0), 5);
  EXPECT_EQ(store_int("ci_ndiis", 1), 8);
  EXPECT_EQ(store_int("ci_v4"), 0);
  EXPECT_EQ(store_double("ci_ecut"), 1e-8);
}

TEST(CiOptions, GroupValues) {
  options_fresh_store();
  const int32_t iterations[2] = {16, 16};
  store_write("iterations", 0, iterations, 8);
  // Keys may be shortened (it, e) and element numbers in the input count from 1, so ndiis(2) is
  // store element 1, while element 0 keeps its default 5.
  InputText in("$ci ndiis(2)=6 it=30 v4=1 e=1e-10 $end\n");
  inp_read_ci(in.file);
  EXPECT_EQ(store_int("ci_Niter"), 30);
  EXPECT_EQ(store_int("ci_ndiis", 0), 5);
  EXPECT_EQ(store_int("ci_ndiis", 1), 6);
  EXPECT_EQ(store_int("ci_v4"), 1);
  EXPECT_EQ(store_double("ci_ecut"), 1e-10);
}

// One row: electrons of each spin and the group's text, then the expected store entries. The rows
// fit Nd = na - Nc - occupied, active electrons = na or nb less Nc + Nd, and No = occupied +
// virtual. With 6 and 4 electrons and core 1, occupied becomes 6 - 4 = 2, so Nd = 3, the active
// electrons are 2 and 0, and No = 2 + 1 = 3.
struct McscfCase {
  int na, nb;
  const char* text;
  int nc, nd, na_act, nb_act, no, level;
};

TEST(McscfOptions, DerivedSpaces) {
  // The full level adds, for each spin, the smaller of active electrons and active holes: 3
  // electrons in 5 orbitals give min(3, 2) = 2 per spin, hence 4. The last row shows that a given
  // excitation replaces this value.
  const McscfCase cases[] = {
      // Closed shell, one core orbital: one occupied and one virtual active
      // orbital, two active electrons, full CI = double excitations.
      {5, 5, "core=1", 1, 3, 1, 1, 2, 2},
      // Triplet: the occupied space is raised to the two open shells.
      {6, 4, "core=1 occupied=1", 1, 3, 2, 0, 3, 1},
      // Wider spaces: No = 5, three electrons of each spin, level 2 + 2.
      {5, 5, "occupied=3 virtual=2", 0, 2, 3, 3, 5, 4},
      {5, 5, "occupied=3 virtual=2 excitation=2", 0, 2, 3, 3, 5, 2},
  };
  for (const McscfCase& c : cases) {
    options_fresh_store();
    const int32_t na[2] = {c.na, c.na}, nb[2] = {c.nb, c.nb}, zero[2] = {0, 0};
    store_write("Na", 0, na, 8);
    store_write("Nb", 0, nb, 8);
    store_write("Ncore", 0, zero, 8);
    store_write_int("Nbasis", 24);
    const std::string out = options_read_printed(std::string("$mcscf ") + c.text + " $end\n", inp_read_mcscf);
    EXPECT_EQ(store_int("MCSCF.Nc"), c.nc) << c.text;
    EXPECT_EQ(store_int("MCSCF.Nd"), c.nd) << c.text;
    EXPECT_EQ(store_int("MCSCF.Na"), c.na_act) << c.text;
    EXPECT_EQ(store_int("MCSCF.Nb"), c.nb_act) << c.text;
    EXPECT_EQ(store_int("MCSCF.No"), c.no) << c.text;
    EXPECT_EQ(store_int("MCSCF.NCI"), c.level) << c.text;
    // No row sets these three, so the defaults must hold whatever the spaces are.
    EXPECT_EQ(store_double("MCSCF.conv"), 1e-6);
    EXPECT_EQ(store_int("MCSCF.Niter"), 32);
    EXPECT_EQ(store_int("MCSCF.diag"), 1);
    char line[160];
    std::snprintf(line, sizeof line,
                  "\n MCSCF parameters:\n Nc = %2d, Nd = %3d, Na = %2d, Nb = %2d, No = %2d\n excitation level = %2d\n",
                  c.nc, c.nd, c.na_act, c.nb_act, c.no, c.level);
    EXPECT_EQ(out, line);
  }
}

// The mcscf group of 5 alpha and 5 beta electrons in 24 orbitals.
void read_closed_shell_mcscf(const char* text) {
  options_fresh_store();
  const int32_t five[2] = {5, 5}, zero[2] = {0, 0};
  store_write("Na", 0, five, 8);
  store_write("Nb", 0, five, 8);
  store_write("Ncore", 0, zero, 8);
  store_write_int("Nbasis", 24);
  InputText in(std::string("$mcscf ") + text + " $end\n");
  inp_read_mcscf(in.file);
}

// Spaces that would need a negative number of orbitals or electrons.
TEST(McscfOptions, NegativeCountsAreRefused) {
  const auto run = read_closed_shell_mcscf;
  // The doubly occupied count is what the electrons leave: 5 - 0 - 7 = -2.
  EXPECT_FATAL(run("occupied=7"), "mcscf: core = 0, occupied = 7, virtual = 1, excitation = .* do not fit 5 alpha "
                                  "and 5 beta electrons \\(doubly occupied -2");
  EXPECT_FATAL(run("core=-1"), "mcscf: core = -1,");
  EXPECT_FATAL(run("virtual=-3"), "virtual = -3,");
  EXPECT_FATAL(run("excitation=-2"), "excitation = -2 do not fit");
}

// Thresholds, iteration limits and orbital counts at the edges of their
// ranges: the largest counts are refused without a sum that wraps.
TEST(McscfOptions, OutOfRangeValuesAreRefused) {
  const auto run = read_closed_shell_mcscf;
  EXPECT_FATAL(run("convergence=-1"), "\\$mcscf: convergence = -1; the orbital-gradient threshold must be above 0");
  EXPECT_FATAL(run("convergence=0"), "\\$mcscf: convergence = 0;");
  EXPECT_FATAL(run("iterations=0"), "\\$mcscf: iterations = 0; at least 1 iteration is needed");
  // 5 electrons and 20 virtual orbitals fill the 24 orbitals but one.
  EXPECT_FATAL(run("virtual=20"), "core = 0, occupied = 1, virtual = 20 need more than the 24 orbitals");
  // Adding the 5 electrons to the largest int32 would wrap to a negative sum and pass a plain
  // comparison with 24.
  EXPECT_FATAL(run("virtual=2147483647"), "virtual = 2147483647 need more than the 24 orbitals");
  EXPECT_FATAL(run("occupied=2147483647 virtual=2147483647"), "need more than the 24 orbitals");
  EXPECT_FATAL(run("core=2147483647"), "core = 2147483647, occupied = 1, virtual = 1 need more");
}

TEST(CiOptions, OutOfRangeValuesNameTheirGroup) {
  // The first argument is the scf limit that the ci group falls back on, so a bad default can be
  // told apart from a bad ci value.
  auto run = [](int scf_iterations, const char* text) {
    options_fresh_store();
    const int32_t iterations[2] = {scf_iterations, 16};
    store_write("iterations", 0, iterations, 8);
    InputText in(text);
    inp_read_ci(in.file);
  };
  EXPECT_FATAL(run(48, "$ci iterations=0 $end\n"), "\\$ci: iterations = 0; at least 1");
  // The default comes from the scf group: a fault of that group.
  EXPECT_FATAL(run(0, ""), "\\$scf: iterations = 0, the default of \\$ci iterations; at least 1");
  EXPECT_FATAL(run(48, "$ci v4=2 $end\n"), "\\$ci: v4 = 2 outside 0..1");
  EXPECT_FATAL(run(48, "$ci ecut=-1e-8 $end\n"), "\\$ci: ecut = -1e-08; the energy threshold must be finite and 0 or above");
  EXPECT_FATAL(run(48, "$ci ndiis=2147483647,0 $end\n"), "\\$ci: ndiis = 2147483647 0");
}

TEST(McscfOptions, Settings) {
  options_fresh_store();
  const int32_t two[2] = {5, 5}, zero[2] = {0, 0};
  store_write("Na", 0, two, 8);
  store_write("Nb", 0, two, 8);
  store_write("Ncore", 0, zero, 8);
  store_write_int("Nbasis", 24);
  // The printed summary is captured and dropped; this test looks at the stored settings alone.
  options_read_printed("$mcscf conv=1e-8 it=12 d=3 $end\n", inp_read_mcscf);
  EXPECT_EQ(store_double("MCSCF.conv"), 1e-8);
  EXPECT_EQ(store_int("MCSCF.Niter"), 12);
  EXPECT_EQ(store_int("MCSCF.diag"), 3);
}

}  // namespace
