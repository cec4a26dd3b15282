// The input set-up and its readers: ECP group and record, provided results
// (also read back from a printed $Energy group), NDDO guess groups, path
// structures, and whole set-ups from a control group (DFT water, an ECP
// input, SCRIPT, a DUAL theory, subsystems not built yet).
//
// Each set-up writes "Molecule" and other records whose sizes differ from
// test to test, and store entries cannot be removed out of order, so every
// test that writes the store runs in a child process (IN_CHILD): the child
// exits with status 0 when all its expectations held.
#include "driver/setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/control.hpp"
#include "driver/ecp.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "driver/options_fixture.hpp"
#include "driver/print_results.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Runs body in a child process; the child's output goes to standard error
// so that failures show in the parent's report.
#define IN_CHILD(...)                                     \
  do {                                                    \
    auto child_body = [&]() { __VA_ARGS__; };             \
    EXPECT_EXIT(                                          \
        {                                                 \
          std::fflush(stdout);                            \
          ::dup2(2, 1);                                   \
          test_runtime_init();                            \
          child_body();                                   \
          std::fflush(stdout);                            \
          ::_exit(::testing::Test::HasFailure() ? 2 : 0); \
        },                                                \
        ::testing::ExitedWithCode(0), "");                \
  } while (0)

std::vector<std::string> g_paths;

std::string temp_file(const std::string& text) {
  g_paths.push_back(test_temp_file(text));
  return g_paths.back();
}

// Makes text the input file on standard input.
void input_is(const std::string& text) { ASSERT_NE(std::freopen(temp_file(text).c_str(), "r", stdin), nullptr); }

// Reads the first molecule group of the current input quietly.
void read_molecule() {
  store_write_int("point", 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(mol_read("Molecule", "", "molecule", 1, 0), 0);
  testing::internal::GetCapturedStdout();
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class Setup : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    for (const std::string& p : g_paths) unlink(p.c_str());
  }
};

TEST(ElectronCounts, FromAtomicNumbersChargeAndMultiplicity) {
  const int water[3] = {8, 1, 1};
  int na = 0, nb = 0;
  EXPECT_EQ(mol_electron_counts(water, &na, &nb, 0, 1, 3), 0);
  EXPECT_EQ(na, 5);
  EXPECT_EQ(nb, 5);
  EXPECT_EQ(mol_electron_counts(water, &na, &nb, 1, 2, 3), 0);  // cation doublet: 9 = 5 + 4
  EXPECT_EQ(na, 5);
  EXPECT_EQ(nb, 4);
  EXPECT_EQ(mol_electron_counts(water, &na, &nb, 0, 3, 3), 0);  // triplet: 6 + 4
  EXPECT_EQ(na, 6);
  EXPECT_EQ(nb, 4);
  EXPECT_NE(mol_electron_counts(water, &na, &nb, 0, 2, 3), 0);  // 10 electrons cannot be a doublet
}

// I-H / I-H in two fragments: the first fragment's own atoms are 0 and 1.
const char* kTwoHI = "$molecule units=bohr\n cartesian\n 53 0 0 0\n 1 0 0 3.0\n /\n 53 0 0 10.0\n 1 0 0 13.0\n$end\n";

// Iodine: 46 core electrons, a local part of one term and channels s (two
// terms) and p (one term); nitrogen is not in the molecule.
const char* kEcpGroup =
    "$ecp\n 7 2 1\n 1\n 1.0 2 1.0\n 1\n 2.0 2 2.0\n"
    " 53 46 2\n 1\n -10.0 2 1.5\n 2\n 50.0 2 3.0\n 5.0 2 1.0\n 1\n 20.0 2 2.0\n$end\n";

TEST_F(Setup, EcpRecordTableAndCharges) {
  IN_CHILD({
    input_is(kTwoHI);
    read_molecule();
    const std::string lib = temp_file(kEcpGroup);
    testing::internal::CaptureStdout();
    inp_read_ecp(lib.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // One table per element, in atom order; hydrogen has no block.
    EXPECT_EQ(out,
              "\n ECP:\n  atomic number 53: Ncore = 46, Lmax = 2\n\n   L        c       n        a     \n"
              "   2    -10.000000  2      1.500000\n   0     50.000000  2      3.000000\n"
              "   0      5.000000  2      1.000000\n   1     20.000000  2      2.000000\n\n"
              "  atomic number  1: no ECP\n\n");
    // The core electron pairs of all atoms, and of the first fragment.
    EXPECT_EQ(store_int("Necp", 0), 46);
    EXPECT_EQ(store_int("Necp", 1), 23);
    std::vector<EcpRecord> rec(4);
    store_read("ECP", 0, rec.data(), 4 * sizeof(EcpRecord));
    const EcpRecord& r = rec[2];
    EXPECT_EQ(r.ncore, 46);
    EXPECT_EQ(r.lmax, 2);
    EXPECT_EQ(r.nlocal, 1);
    EXPECT_EQ(r.local_c[0], -10.0);
    EXPECT_EQ(r.local_n[0], 2);
    EXPECT_EQ(r.local_a[0], 1.5);
    EXPECT_EQ(r.nterms[0], 2);
    EXPECT_EQ(r.nterms[1], 1);
    EXPECT_EQ(r.nterms[2], 0);
    EXPECT_EQ(r.c[0][1], 5.0);
    EXPECT_EQ(r.a[0][1], 1.0);
    EXPECT_EQ(r.c[1][0], 20.0);
    EXPECT_EQ(r.a[1][0], 2.0);
    EXPECT_EQ(0, std::memcmp(&rec[0], &rec[2], sizeof(EcpRecord)));
    const EcpRecord zero{};
    EXPECT_EQ(0, std::memcmp(&rec[1], &zero, sizeof(EcpRecord)));
    // Byte offsets of the stored layout.
    const char* bytes = reinterpret_cast<const char*>(&rec[2]);
    int32_t i32;
    double f64;
    std::memcpy(&i32, bytes + 12, 4);
    EXPECT_EQ(i32, 2);  // terms of channel 0
    std::memcpy(&f64, bytes + 480 + 8, 8);
    EXPECT_EQ(f64, 5.0);  // channel 0, term 1 coefficient
    std::memcpy(&f64, bytes + 1120 + 128, 8);
    EXPECT_EQ(f64, 2.0);  // channel 1, term 0 exponent
    Molecule* m = mol_record_read(0, "Molecule");
    EXPECT_EQ(m->charge[0], 7.0);  // 53 - 46
    EXPECT_EQ(m->charge[1], 1.0);
    EXPECT_EQ(m->charge[2], 7.0);
    mem_free(m);
  });
}

TEST_F(Setup, EcpWithoutAtomsOfItsElementsOrWithoutGroup) {
  IN_CHILD({
    input_is(kTwoHI);
    read_molecule();
    // Only nitrogen: Necp {0, 0}, no record, no printout, charges kept.
    testing::internal::CaptureStdout();
    inp_read_ecp(temp_file("$ecp\n 7 2 1\n 0\n 1\n 2.0 2 2.0\n$end\n").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(store_int("Necp", 0), 0);
    EXPECT_EQ(store_int("Necp", 1), 0);
    EXPECT_EQ(store_exists("ECP"), 0);
    // No group at all, and the input file itself (empty name).
    inp_read_ecp(temp_file("$basis\n$end\n").c_str());
    inp_read_ecp("");
    EXPECT_EQ(store_int("Necp", 0), 0);
    EXPECT_EQ(store_exists("ECP"), 0);
    Molecule* m = mol_record_read(0, "Molecule");
    EXPECT_EQ(m->charge[0], 53.0);
    mem_free(m);
  });
}

TEST_F(Setup, LaterEcpBlockReplacesAnEarlierOne) {
  IN_CHILD({
    input_is(kTwoHI);
    read_molecule();
    testing::internal::CaptureStdout();
    inp_read_ecp(temp_file("$ecp\n 53 28 0\n 1\n 1.0 2 1.0\n 53 36 0\n 1\n 3.0 1 4.0\n$end\n").c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store_int("Necp", 0), 36);
    EcpRecord r;
    store_read("ECP", 0, &r, sizeof r);
    EXPECT_EQ(r.ncore, 36);
    EXPECT_EQ(r.local_c[0], 3.0);
    EXPECT_EQ(r.local_n[0], 1);
  });
}

TEST_F(Setup, EcpBlocksBeyondTheRecordAreRefused) {
  test_runtime_init();
  struct Case {
    const char* group;
    const char* message;
  };
  const Case cases[] = {
      {"$ecp\n 53 46 5\n$end\n", "ecp: atomic number 53: Lmax = 5 \\(at most 4\\)"},
      {"$ecp\n 53 46 1\n 17\n$end\n", "ecp: atomic number 53: local terms = 17 \\(at most 16\\)"},
      {"$ecp\n 53 46 2\n 0\n 1\n 1.0 2 1.0\n 20\n$end\n", "ecp: atomic number 53: channel terms = 20"},
      {"$ecp\n 53 46 1\n 1\n 1.0 x 1.0\n$end\n", "ecp: atomic number 53: block cannot be read"},
      // Numbers that fscanf takes but no potential can hold.
      {"$ecp\n 53 46 0\n 1\n nan 2 1.0\n$end\n",
       "ecp: atomic number 53: local terms, term 1 \\(c = nan, n = 2, a = 1\\): the coefficient is not a finite"},
      {"$ecp\n 53 46 1\n 0\n 1\n 1.0 2 -1.0\n$end\n", "channel terms, term 1 .*: exponents must be positive"},
      {"$ecp\n 53 46 0\n 1\n 1.0 2 inf\n$end\n", "local terms, term 1 .*: exponents must be positive"},
      {"$ecp\n 53 46 0\n 1\n 1.0 3 1.0\n$end\n", "local terms, term 1 .*: a local term has n = 1 or 2"},
      {"$ecp\n 53 46 1\n 0\n 1\n 1.0 -1 1.0\n$end\n", "channel terms, term 1 .*: a channel term has n >= 0"},
      {"$ecp\n 53 54 0\n 0\n$end\n", "atomic number 53: Ncore = 54; the core holds 0 to 53 electrons"},
      {"$ecp\n 53 -2 0\n 0\n$end\n", "atomic number 53: Ncore = -2; the core holds 0 to 53 electrons"},
  };
  for (const Case& c : cases) {
    const std::string lib = temp_file(c.group);
    EXPECT_FATAL(
        {
          input_is(kTwoHI);
          read_molecule();
          inp_read_ecp(lib.c_str());
        },
        c.message);
  }
  EXPECT_FATAL(
      {
        input_is(kTwoHI);
        read_molecule();
        inp_read_ecp("/nonexistent/library");
      },
      "error opening file '/nonexistent/library'");
}

// I(8+) doublet: 45 electrons, 22 beta; a core of 46 would leave -1.
TEST_F(Setup, EcpCoreBeyondTheElectronsIsRefused) {
  test_runtime_init();
  const std::string lib = temp_file("$ecp\n 53 46 0\n 0\n$end\n");
  EXPECT_FATAL(
      {
        input_is("$molecule charge=8 mult=2 units=bohr\n cartesian\n 53 0 0 0\n$end\n");
        read_molecule();
        inp_read_ecp(lib.c_str());
      },
      "ecp: the cores hold 46 electrons and leave -1 to the molecule \\(charge 8\\), which cannot have "
      "multiplicity 2");
}

// Water in bohr; Natom 3, K = 9 * 10 / 2 = 45 Hessian values.
const char* kWater = "$molecule units=bohr\n cartesian\n 8 0 0 0.2\n 1 0 1.4 -0.9\n 1 0 -1.4 -0.9\n$end\n";

std::string hessian_values(int n, double first) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " " + std::to_string(first + i);
  return s;
}

TEST_F(Setup, ProvidedEnergyAndHessianWithoutGradient) {
  IN_CHILD({
    input_is(std::string(kWater) + "$energy\n e = -76.25\n d = 0.1 0.2 0.3\n h =" + hessian_values(45, 1.0) +
             "\n r = 9 8 7\n$end\n");
    read_molecule();
    store_write_int("nwave", 1);
    testing::internal::CaptureStdout();
    inp_read_provided_results("energy");
    // The Hessian needs the gradient: flags {1, 0, 0}, the Hessian stored as zeros.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n Energy provided (-7.625000000000000e+01).\n");
    EXPECT_EQ(store_int("haveE", 0), 1);
    EXPECT_EQ(store_int("haveE", 1), 0);
    EXPECT_EQ(store_int("haveE", 2), 0);
    EXPECT_EQ(store_double("Energy"), -76.25);
    const std::vector<double> d = store_doubles("Dipole", 9);
    EXPECT_EQ(d[0], 0.1);
    EXPECT_EQ(d[2], 0.3);
    EXPECT_EQ(d[3], 0.0);
    for (double h : store_doubles("Hessian", 45 + 9 + 6)) EXPECT_EQ(h, 0.0);
    for (double g : store_doubles("Gradient", 9)) EXPECT_EQ(g, 0.0);
    // `r` is a second name of the dipole derivatives.
    const std::vector<double> dx = store_doubles("DipoleX", 27);
    EXPECT_EQ(dx[0], 9.0);
    EXPECT_EQ(dx[2], 7.0);
    EXPECT_EQ(dx[3], 0.0);
  });
}

TEST_F(Setup, ProvidedEnergyGradientAndHessian) {
  IN_CHILD({
    input_is(std::string(kWater) + "$energy\n e = -76.25\n g =" + hessian_values(9, 0.5) +
             "\n h =" + hessian_values(45, 1.0) + "\n$end\n");
    read_molecule();
    store_write_int("nwave", 2);
    testing::internal::CaptureStdout();
    inp_read_provided_results("energy");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\n Energy provided (-7.625000000000000e+01).\n Gradient too.\n Hessian too.\n");
    EXPECT_EQ(store_int("haveE", 2), 1);
    const std::vector<double> h = store_doubles("Hessian", 45 + 15);
    EXPECT_EQ(h[0], 1.0);
    EXPECT_EQ(h[44], 45.0);
    for (int i = 45; i < 60; ++i) EXPECT_EQ(h[i], 0.0);  // 3N + 6 zeros behind the triangle
    EXPECT_EQ(store_doubles("Gradient", 9)[8], 8.5);
    // "Polariz" holds 33 doubles per wavelength.
    std::vector<double> a(66, -1.0);
    store_read("Polariz", 0, a.data(), 8 * 66);
    EXPECT_EQ(a[0], 0.0);
  });
}

TEST_F(Setup, NoResultsGroup) {
  IN_CHILD({
    input_is(kWater);
    read_molecule();
    store_write_int("nwave", 1);
    testing::internal::CaptureStdout();
    inp_read_provided_results("energy");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(store_int("haveE", 0), 0);
    EXPECT_EQ(store_double("Energy"), 0.0);
  });
}

// Prints the results group from the "t." records with prefix and index.
std::string punch(const char* prefix, int index) {
  testing::internal::CaptureStdout();
  out_punch_energy("t.E", "t.G", "t.H", "t.D", "t.A", "t.Dx", "t.Ax", 2, prefix, index);
  return testing::internal::GetCapturedStdout();
}

TEST_F(Setup, PrintedEnergyGroupReadsBackToTheSameValues) {
  IN_CHILD({
    // Two atoms: gradient 6, Hessian 21, dipole derivatives 18,
    // polarisability derivatives 6 x 33. Each value is the double nearest to
    // a decimal of at most nine significant digits (an exact integer divided
    // by a power of ten), so the %15.8e text reads back to the same bits.
    input_is("$molecule units=bohr\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n");
    read_molecule();
    store_write_int("nwave", 1);
    std::vector<double> g(6), h(21), dx(18), ax(198), a(33, 0.0);
    for (int i = 0; i < 6; ++i) g[i] = (i % 2 ? -1.0 : 1.0) * (12345678.0 * (i + 1)) / 1e9;
    for (int i = 0; i < 21; ++i) h[i] = 0.25 * (i + 1) - 1.5;
    for (int i = 0; i < 18; ++i) dx[i] = (i + 1) / 1000.0;
    for (int i = 0; i < 198; ++i) ax[i] = 2.0 + i;
    for (int i = 0; i < 33; ++i) a[i] = 10.0 + i;
    store_put_doubles("t.E", {-1.123456789012});
    store_put_doubles("t.D", {0.0, 0.0, 0.75});
    store_put_doubles("t.A", a);
    store_put_doubles("t.G", g);
    store_put_doubles("t.H", h);
    store_put_doubles("t.Dx", dx);
    store_put_doubles("t.Ax", ax);
    const std::string text = punch("", -1);
    input_is(text);
    testing::internal::CaptureStdout();
    inp_read_provided_results("energy");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store_int("haveE", 2), 1);
    EXPECT_EQ(store_double("Energy"), -1.123456789012);
    EXPECT_EQ(store_doubles("Dipole", 3)[2], 0.75);
    EXPECT_EQ(store_doubles("Polariz", 33), a);
    EXPECT_EQ(store_doubles("Gradient", 6), g);
    EXPECT_EQ(store_doubles("Hessian", 21), h);
    EXPECT_EQ(store_doubles("DipoleX", 18), dx);
    EXPECT_EQ(store_doubles("PolarizX", 198), ax);
    // The same group printed from the records read back.
    store_write("t.E", 0, store_doubles("Energy", 1).data(), 8);
    store_put_doubles("t.G", store_doubles("Gradient", 6));
    store_put_doubles("t.H", store_doubles("Hessian", 21));
    store_put_doubles("t.Ax", store_doubles("PolarizX", 198));
    EXPECT_EQ(punch("", -1), text);
    // A numbered group is read under its own name only.
    store_put_doubles("t.E", {-2.5});
    input_is(punch("", 3));
    testing::internal::CaptureStdout();
    inp_read_provided_results("energy");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    inp_read_provided_results("energy003");
    EXPECT_EQ(store_double("Energy"), -2.5);
  });
}

TEST_F(Setup, NddoGuessGroups) {
  IN_CHILD({
    // Two atoms: 32 orbital slots.
    input_is(
        "$molecule units=bohr\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n"
        "$order\n n = 3 1 2\n$end\n$ce\n n = 2\n c = 0.6 0.8 0.8 -0.6\n e = -0.5 0.25\n$end\n");
    read_molecule();
    inp_read_nddo_guess();
    std::vector<int> order(32);
    store_read("guess_na", 0, order.data(), 4 * 32);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 1);
    for (int i = 3; i < 32; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(store_int("guess_nc"), 2);
    EXPECT_EQ(store_doubles("guess_Ca", 4), (std::vector<double>{0.6, 0.8, 0.8, -0.6}));
    EXPECT_EQ(store_doubles("guess_ea", 2), (std::vector<double>{-0.5, 0.25}));
  });
  EXPECT_FATAL(
      {
        test_runtime_init();
        input_is("$molecule units=bohr\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n$ce\n n = 33\n$end\n");
        read_molecule();
        inp_read_nddo_guess();
      },
      "\\$ce: n = 33 \\(at most 32");
  EXPECT_FATAL(
      {
        test_runtime_init();
        input_is("$molecule units=bohr\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n$order\n n(5) = 40\n$end\n");
        read_molecule();
        inp_read_nddo_guess();
      },
      "\\$order: n\\(5\\) = 40 \\(slots 1 to 32\\)");
}

std::string h2_at(double z) {
  return "$molecule units=bohr\n cartesian\n 1 0 0 0\n 1 0 0 " + std::to_string(z) + "\n$end\n";
}

TEST_F(Setup, PathStructures) {
  IN_CHILD({
    input_is(h2_at(1.2) + h2_at(1.4) + h2_at(1.6));
    store_write_int("point", 1);
    testing::internal::CaptureStdout();
    mol_read_path_structures();
    const std::string out = testing::internal::GetCapturedStdout();
    // The fourth name is printed before its read fails.
    EXPECT_TRUE(has(out, " Molecule:000\n")) << out;
    EXPECT_TRUE(has(out, " Molecule:003\n")) << out;
    EXPECT_TRUE(has(out, "\n 3 structures.\n")) << out;
    EXPECT_EQ(store_int("Path.Nguess"), 3);
    const std::vector<double> x = store_doubles("Path.Xguess", 18);
    EXPECT_EQ(x[5], 1.2);
    EXPECT_EQ(x[11], 1.4);
    EXPECT_EQ(x[17], 1.6);
    EXPECT_EQ(store_exists("Molecule:002"), 1);
    EXPECT_EQ(store_exists("Molecule:003"), 0);
    Molecule* m = mol_record_read(0, "Molecule");
    EXPECT_EQ(m->xyz[5], 1.2);  // the first structure
    mem_free(m);
  });
  EXPECT_FATAL(
      {
        test_runtime_init();
        input_is(h2_at(1.2) + "$molecule charge=-1 units=bohr\n cartesian\n 1 0 0 0\n 8 0 0 1.4\n$end\n");
        store_write_int("point", 1);
        mol_read_path_structures();
      },
      "atom # 2: 1 8");
  EXPECT_FATAL(
      {
        test_runtime_init();
        input_is(h2_at(1.2) + "$molecule units=bohr\n cartesian\n 2 0 0 0\n$end\n");
        store_write_int("point", 1);
        mol_read_path_structures();
      },
      "\n N\\?");
  // The same atoms as the cation: every point would have the electrons of
  // the first, neutral structure.
  EXPECT_FATAL(
      {
        test_runtime_init();
        input_is(h2_at(1.2) + "$molecule charge=2 units=bohr\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n");
        store_write_int("point", 1);
        mol_read_path_structures();
      },
      "charge\\?\n structure 2 has charge 2 and multiplicity 1, the first structure charge 0 and multiplicity 1");
  EXPECT_FATAL(
      {
        test_runtime_init();
        input_is("$control\n$end\n");
        store_write_int("point", 1);
        mol_read_path_structures();
      },
      "0 structures.*molecule\\?");
}

// ---- whole set-ups from a control group --------------------------------------

// Orbital basis: O s(2) p(1), H s(1); fitting basis: O s, H s; iodine s(1).
const char* kLibrary =
    "$basis\n 8 2\n 0 2\n 5.0 0.6\n 1.0 0.5\n 1 1\n 0.8 1.0\n 1 1\n 0 1\n 1.2 1.0\n 53 2\n 0 1\n 0.5 1.0\n 1 1\n 0.4 1.0\n$end\n"
    "$basis2\n 8 1\n 0 1\n 2.0 1.0\n 1 1\n 0 1\n 1.0 1.0\n$end\n";

const char* kWaterAngstrom = "$molecule\n cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";

// Runs control group and set-up on the input; returns what they printed.
// With capture 0 the output is left on standard output (for runs that end
// with a message).
std::string run_setup(const std::string& control, const std::string& rest, const std::string& library,
                      int capture = 1) {
  unsetenv("basis");
  const std::string lib = temp_file(library);
  input_is("$control\n" + control + "\n basis = " + lib + "\n$end\n" + rest);
  if (capture) testing::internal::CaptureStdout();
  inp_read_control();
  inp_setup();
  return capture ? testing::internal::GetCapturedStdout() : std::string();
}

TEST_F(Setup, DftWaterPrintsSummaryBoxAndGridLine) {
  IN_CHILD({
    const std::string out = run_setup(" task = energy", kWaterAngstrom, kLibrary);
    EXPECT_TRUE(has(out, " | Number of atoms                      3\n")) << out;
    EXPECT_TRUE(has(out, " | Theoretical Method                 DFT\n")) << out;
    EXPECT_TRUE(has(out, " | Approximation to E(xc)             PBE\n")) << out;
    EXPECT_TRUE(has(out, " | Dimension of wavefunction basis      6\n")) << out;
    EXPECT_TRUE(has(out, " | Dimension of   auxiliary  basis      3\n")) << out;
    EXPECT_TRUE(has(out, "\n grid: accuracy=1.0e-09,1.0e-05, cut=1.0e-11,1.0e-07\n")) << out;
    EXPECT_FALSE(has(out, "ECP")) << out;
    EXPECT_FALSE(has(out, "Energy provided")) << out;
    EXPECT_EQ(store_int("Nbasis"), 6);
    EXPECT_EQ(store_int("Nbasis1"), 0);
    EXPECT_EQ(store_int("fit"), 'V');
    EXPECT_EQ(store_int("Nfit"), 3);
    EXPECT_EQ(store_int("Necp"), 0);
    EXPECT_EQ(store_int("haveE"), 0);
    EXPECT_EQ(store_exists("Atoms"), 1);
    EXPECT_EQ(store_exists("Grid"), 1);
    EXPECT_EQ(store_exists("ci_Niter"), 1);
  });
}

TEST_F(Setup, EcpInputPrintsTheTable) {
  IN_CHILD({
    const std::string out =
        run_setup(" task = energy theory = hf",
                  "$molecule units=bohr\n cartesian\n 53 0 0 0\n 1 0 0 3.0\n$end\n"
                  "$ecp\n 53 46 1\n 1\n -10.0 2 1.5\n 1\n 50.0 2 3.0\n$end\n",
                  std::string(kLibrary) + "$ecp\n 53 46 1\n 1\n -10.0 2 1.5\n 1\n 50.0 2 3.0\n$end\n");
    EXPECT_TRUE(has(out, "\n ECP:\n  atomic number 53: Ncore = 46, Lmax = 1\n")) << out;
    EXPECT_TRUE(has(out, "  atomic number  1: no ECP\n")) << out;
    EXPECT_TRUE(has(out, " | Theoretical Method                  HF\n")) << out;
    EXPECT_EQ(store_int("Necp", 0), 23);
    EXPECT_EQ(store_int("Necp", 1), 23);
    EXPECT_EQ(store_int("fit"), 0);
    EXPECT_EQ(store_int("Nfit"), 0);
    EXPECT_EQ(store_int("Nbasis"), 5);  // I: s and p; H: s
    // 8 valence electrons of I (53 - 46) and one of H: Na = Nb = 4.
    EXPECT_EQ(store_int("Na"), 4);
  });
}

// Cores of an odd number of electrons (a core that holds a 4f electron is
// one): two of them leave an even count, the molecule's singlet; the pairs
// of one core count a half pair as one.
TEST_F(Setup, OddCoresLeaveTheElectronsTheMultiplicityFits) {
  IN_CHILD({
    input_is("$molecule units=bohr\n cartesian\n 53 0 0 0\n 53 0 0 5.0\n$end\n");
    read_molecule();
    testing::internal::CaptureStdout();
    inp_read_ecp(temp_file("$ecp\n 53 45 0\n 1\n 1.0 2 1.0\n$end\n").c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store_int("Necp", 0), 45);
    EXPECT_EQ(store_int("Necp", 1), 45);
    Molecule* m = mol_record_read(0, "Molecule");
    EXPECT_EQ(m->charge[0], 8.0);
    EXPECT_EQ(m->charge[1], 8.0);
    mem_free(m);
  });
  // One odd core in a molecule read as the set-up reads it: 8 electrons of
  // iodine and one of hydrogen make a doublet (Na 5, Nb 4); the singlet the
  // all-electron count would allow is refused.
  IN_CHILD({
    const std::string out =
        run_setup(" task = energy theory = hf", "$molecule units=bohr multiplicity=2\n cartesian\n 53 0 0 0\n 1 0 0 3.0\n$end\n",
                  std::string(kLibrary) + "$ecp\n 53 45 1\n 1\n -10.0 2 1.5\n 1\n 50.0 2 3.0\n$end\n");
    EXPECT_TRUE(has(out, "  atomic number 53: Ncore = 45, Lmax = 1\n")) << out;
    EXPECT_EQ(store_int("Necp", 0), 23);
    EXPECT_EQ(store_int("Na", 0), 5);
    EXPECT_EQ(store_int("Nb", 0), 4);
  });
  EXPECT_FATAL(
      {
        test_runtime_init();
        run_setup(" task = energy theory = hf", "$molecule units=bohr\n cartesian\n 53 0 0 0\n 1 0 0 3.0\n$end\n",
                  std::string(kLibrary) + "$ecp\n 53 45 1\n 1\n -10.0 2 1.5\n 1\n 50.0 2 3.0\n$end\n", 0);
      },
      "the molecule \\(outside its cores\\): 9 electrons \\(charge 0\\) cannot have multiplicity 1");
}

// The shipped library gives the elements from Rb on the def2 basis sets and
// their potentials as published: the ECP table names each core (iodine and
// xenon with three channels and the local part of four terms), and the basis lines of the heavy
// elements print as those of the light ones.
TEST_F(Setup, ShippedLibraryHasTheHeavyElementPotentials) {
  IN_CHILD({
    std::ifstream in(test_source_path("data/basis.lib"));
    std::stringstream library;
    library << in.rdbuf();
    // The set-up makes the grid recipe for any theory, with weight arrays for
    // the largest grid; the table's radial shells (accuracy 1e-7) keep those
    // of these heavy atoms within the test's 64 MB store (at the default
    // accuracy they take 800 shells, 74 MB).
    const std::string out = run_setup(" task = energy theory = hf",
                                      "$grid accuracy=1e-7 $end\n"
                                      "$molecule units=bohr\n cartesian\n 53 0 0 0\n 1 0 0 3.0\n 54 0 0 9.0\n"
                                      " 79 0 0 -6.0\n 1 0 0 -9.0\n$end\n",
                                      library.str());
    EXPECT_TRUE(has(out, "  atomic number 53: Ncore = 28, Lmax = 3\n")) << out;
    EXPECT_TRUE(has(out, "  atomic number 54: Ncore = 28, Lmax = 3\n")) << out;
    EXPECT_TRUE(has(out, "  atomic number 79: Ncore = 60, Lmax = 3\n")) << out;
    EXPECT_EQ(store_int("Necp", 0), (28 + 28 + 60) / 2);
    // def2-SVP: I [4s4p2d] 26 functions, Xe [6s5p3d2f] 50, Au [6s3p2d1f] 32, H 5.
    EXPECT_EQ(store_int("Nbasis"), 26 + 50 + 32 + 2 * 5);
    Molecule* mol = mol_record_read(0, "Molecule");
    Basis* basis = bas_record_read(0, "Basis", mol);
    testing::internal::CaptureStdout();
    bas_print(mol, basis, 0);
    const std::string bas = testing::internal::GetCapturedStdout();
    for (const char* head : {"bas>          53  10\n", "bas>          54  16\n", "bas>          79  12\n"})
      EXPECT_TRUE(has(bas, head)) << head << bas;
  });
}

TEST_F(Setup, ScriptReadsNoBasisButTheEnergyGroupAndWritesMmRecords) {
  IN_CHILD({
    const std::string out = run_setup(" task = energy theory = script print = mmdata",
                                      std::string(kWaterAngstrom) + "$energy e = -1.0 $end\n", "$nothing\n$end\n");
    EXPECT_FALSE(has(out, "Basis set input")) << out;
    EXPECT_FALSE(has(out, "Number of atoms")) << out;  // no method groups
    EXPECT_TRUE(has(out, "\n\n Energy provided (-1.000000000000000e+00).\n")) << out;
    EXPECT_TRUE(has(out, "mm>3\nmm>\nmm>  8 ")) << out;
    EXPECT_TRUE(has(out, "mm>\nmm>-1.000000000000000e+00\nmm>\n")) << out;
    EXPECT_EQ(store_int("Nbasis"), 0);
    EXPECT_EQ(store_int("Necp"), 0);
    EXPECT_EQ(store_int("fit"), 0);
    EXPECT_EQ(store_int("Nfit"), 0);
    EXPECT_EQ(store_exists("Grid"), 0);
  });
}

TEST_F(Setup, DualTheoryReadsTheOrbitalBasisTwice) {
  IN_CHILD({
    const std::string out = run_setup(" task = energy theory = CCD&MP2", kWaterAngstrom, kLibrary);
    size_t first = out.find("Basis set input"), second = out.find("Basis set input", first + 1);
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_EQ(store_int("dual"), 1);
    EXPECT_EQ(store_int("Nbasis1"), 6);
    EXPECT_EQ(store_exists("Basis1"), 1);
  });
}

// The optimiser tasks read group optimize (absent here: every default) on
// the master; IRC takes Cartesian steps, a saddle search and 1000 points.
TEST_F(Setup, OptimiserTasksWriteTheOptimiserDefaults) {
  IN_CHILD({
    const std::string out = run_setup(" task = optimize theory = script", kWaterAngstrom, "$nothing\n$end\n");
    EXPECT_NE(out.find(" Coordinates: internal"), std::string::npos) << out;
    EXPECT_NE(out.find(" Updated hessian used"), std::string::npos) << out;
    EXPECT_EQ(store_int("Opt.step"), -1);
    EXPECT_EQ(store_int("Opt.MaxSteps"), 50);
    EXPECT_EQ(store_int("Opt.cartesian"), 0);
    EXPECT_EQ(store_int("Opt.points"), 7);
    EXPECT_DOUBLE_EQ(store_double("Opt.tolerance", 1), 0.01);
    EXPECT_DOUBLE_EQ(store_double("Opt.trust", 0), 0.2);
    EXPECT_DOUBLE_EQ(store_double("Opt.trust", 1), 0.0125);
    EXPECT_DOUBLE_EQ(store_double("Opt.trust", 2), 0.05);
  });
  IN_CHILD({
    const std::string out = run_setup(" task = irc theory = script", kWaterAngstrom, "$nothing\n$end\n");
    EXPECT_NE(out.find(" Saddle point search: follow = 1"), std::string::npos) << out;
    EXPECT_EQ(store_int("Opt.cartesian"), 1);
    EXPECT_EQ(store_int("Opt.saddle"), 1);
    EXPECT_EQ(store_int("Opt.points"), 1000);
    EXPECT_DOUBLE_EQ(store_double("Opt.trust", 0), 0.1);
  });
}

TEST_F(Setup, StepsOfSubsystemsNotBuiltEndTheRun) {
  struct Case {
    const char* control;
    const char* message;
  };
  const Case cases[] = {
      {" theory = nddo", "\n nddo data: no group \\$nddo"},
      {" theory = mm", "\n 'mmdata'\\?\n the file holds no group \\$mmdata"},
  };
  for (const Case& c : cases)
    EXPECT_FATAL(
        {
          test_runtime_init();
          run_setup(c.control, kWaterAngstrom, "$nothing\n$end\n", 0);
        },
        c.message);
  // A single-structure task without a molecule group.
  EXPECT_FATAL(
      {
        test_runtime_init();
        run_setup(" task = energy theory = script", "", "$nothing\n$end\n", 0);
      },
      "\n molecule\\?");
}

}  // namespace
