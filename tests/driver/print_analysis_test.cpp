// Analysis printers: Mulliken charges and spins with Mayer-type bond orders,
// the eigenvalue/eigenvector table and the character plot. Expected texts
// were written out with Python's %-formatting from the printers' formats.
#include "driver/print_analysis.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

std::string populations(const std::vector<int>& Z, const std::vector<double>& charge, const std::vector<int>& atom_of,
                        const std::vector<double>& SCa, const std::vector<double>& Ca, int na,
                        const std::vector<double>& SCb, const std::vector<double>& Cb, int nb) {
  void* mark = mem_alloc(0);
  testing::internal::CaptureStdout();
  out_population_table(Z.data(), charge.data(), static_cast<int>(Z.size()), atom_of.data(),
                       static_cast<int>(atom_of.size()), SCa.data(), Ca.data(), na, SCb.data(), Cb.data(), nb);
  mem_free(mark);
  return testing::internal::GetCapturedStdout();
}

TEST(Populations, ClosedShellH2HasNeutralAtomsAndBondOrderOne) {
  test_runtime_init();
  // Minimal-basis H2 with overlap s: bonding orbital c (1, 1), c^2 = 1 / (2 (1 + s)).
  // Mulliken charges are 0 by symmetry and the Mayer bond order of a
  // doubly occupied bonding orbital is exactly 1.
  const double s = 0.6, c = 1.0 / std::sqrt(2.0 * (1.0 + s));
  const std::vector<double> C = {c, c}, SC = {c * (1.0 + s), c * (1.0 + s)};
  const std::string out = populations({1, 1}, {1.0, 1.0}, {0, 1}, SC, C, 1, SC, C, 1);
  double q1, sp1, q2, sp2, bo;
  ASSERT_EQ(std::sscanf(out.c_str(), "\n Overlap populations:\n  atom    charge   spin p.\n H1 %lf %lf\n H2 %lf %lf",
                        &q1, &sp1, &q2, &sp2),
            4)
      << out;
  EXPECT_NEAR(q1, 0.0, 1e-4);
  EXPECT_NEAR(q2, 0.0, 1e-4);
  EXPECT_EQ(sp1, 0.0);  // identical alpha and beta arrays
  EXPECT_EQ(sp2, 0.0);
  const size_t at = out.find("  H1    |  H2   : ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at + 19, "%lf", &bo), 1);
  EXPECT_EQ(bo, 1.0);
}

TEST(Populations, OpenShellLayoutAndThreshold) {
  test_runtime_init();
  // H2+ in an orthonormal basis (one electron in (1, 1)/sqrt 2) and a helium
  // atom without electrons: charges 1/2, spins 1/2, bond order 2 (1/2)(1/2);
  // helium keeps its nuclear charge and has no bond above 0.05.
  const double c = std::sqrt(0.5);
  const std::vector<double> Ca = {c, c, 0.0}, none = {0.0, 0.0, 0.0};
  EXPECT_EQ(populations({1, 1, 2}, {1.0, 1.0, 2.0}, {0, 1, 2}, Ca, Ca, 1, none, none, 0),
            "\n Overlap populations:\n  atom    charge   spin p.\n H1       0.5000   0.50000\n"
            " H2       0.5000   0.50000\n He1      2.0000   0.00000\n\n   Bond orders:\n  H1    |  H2   :  0.50\n"
            "  H2    |  H1   :  0.50\n  He1   |\n");
}

TEST(Populations, RowsWrapBeforeTheFifthEntry) {
  test_runtime_init();
  // Six atoms, one function each, an orthonormal basis and one doubly
  // occupied combination 0.5 (1, ..., 1): every pair has bond order
  // 2 (2 x 0.25^2) = 0.25 and every charge is 1 - 2 x 0.25.
  const std::vector<double> C(6, 0.5);
  const std::string out =
      populations({1, 1, 1, 1, 1, 1}, std::vector<double>(6, 1.0), {0, 1, 2, 3, 4, 5}, C, C, 1, C, C, 1);
  EXPECT_NE(out.find(" H6       0.5000   0.00000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  H1    |  H2   :  0.25  H3   :  0.25  H4   :  0.25  H5   :  0.25\n        |  H6   :  0.25\n"
                     "  H2    |  H1   :  0.25"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  H6    |  H1   :  0.25  H2   :  0.25  H3   :  0.25  H4   :  0.25\n        |  H5   :  0.25\n"),
            std::string::npos)
      << out;
}

// Two hydrogen atoms on the z axis, `z` bohr apart (the z coordinate as
// text), with one s function of exponent 1 each, read into the store with
// one orbital of each spin and four = 0 and the given restrict.
void read_two_hydrogens(const char* z, int restrict_) {
  const std::string path = test_temp_file(std::string("$molecule units=bohr\n cartesian\n 1 0 0 0\n 1 0 0 ") + z +
                                          "\n$end\n$basis\n 1 1\n 0 1\n 1.0 1.0\n$end\n");
  const int zero = 0, one = 1;
  store_write("point", 0, &one, 4);
  testing::internal::CaptureStdout();
  ASSERT_EQ(mol_read("Molecule", path.c_str(), "molecule", 1, 0), 0);
  bas_read_input(path.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
  testing::internal::GetCapturedStdout();
  unlink(path.c_str());
  store_write("four", 0, &zero, 4);
  store_write("Na", 0, &one, 4);
  store_write("Nb", 0, &one, 4);
  store_write("restrict", 0, &restrict_, 4);
}

TEST(Populations, BondingOrbitalOfH2SharesTheElectronsEqually) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  read_two_hydrogens("1.4", 1);
  // Overlap of two normalised s Gaussians of exponent 1 at 1.4 bohr:
  // exp(-ab/(a+b) R^2); the bonding orbital is normalised with it, so each
  // atom keeps one electron and the bond order is 1.
  const double s = std::exp(-0.5 * 1.4 * 1.4);
  const double c = 1.0 / std::sqrt(2.0 * (1.0 + s));
  const double Ca[2] = {c, c};
  store_write("Ca", 0, Ca, sizeof Ca);
  testing::internal::CaptureStdout();
  out_populations();
  const std::string out = testing::internal::GetCapturedStdout();
  // The charges are zero to rounding (either sign of zero prints).
  EXPECT_TRUE(std::regex_search(out, std::regex(" H1 +-?0\\.0000   0\\.00000\n H2 +-?0\\.0000   0\\.00000\n")))
      << out;
  EXPECT_NE(out.find("H2   :  1.00"), std::string::npos) << out;
  mem_free(mark);
}

TEST(Populations, OpenShellSingletHasOneElectronInEachOpenOrbital) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  // Two hydrogen atoms 10 bohr apart, one s function each (overlap
  // exp(-25), below the printed digits). The open-shell singlet model with
  // Na = 1 has no closed orbital and the open orbitals a = chi_1, b = chi_2:
  // one electron on each atom, so both charges and spins are 0 and the bond
  // order 2 (2 (1/2 x 0)) is 0. Doubly occupying a alone, as a closed shell
  // of Na orbitals would, gives H1 -1 and H2 +1. "Cb" holds other orbitals
  // (start orbitals of an unrestricted run) and must not enter.
  read_two_hydrogens("10", 0);
  const double Ca[4] = {1.0, 0.0, 0.0, 1.0}, Cb[4] = {0.0, 1.0, 1.0, 0.0};
  if (store_exists("Ca")) store_free("Ca");  // one orbital long in the test before
  store_write("Ca", 0, Ca, sizeof Ca);
  store_write("Cb", 0, Cb, sizeof Cb);
  testing::internal::CaptureStdout();
  out_populations(true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_search(out, std::regex(" H1 +-?0\\.0000 +-?0\\.00000\n H2 +-?0\\.0000 +-?0\\.00000\n")))
      << out;
  EXPECT_NE(out.find("  H1    |\n  H2    |\n"), std::string::npos) << out;
  mem_free(mark);
}

TEST(EigenTable, ColumnsInBlocksOfFour) {
  const double A[10] = {0.5, -0.25, 1.5, 2.0, -3.0, 0.0, 0.125, 100.0, 7.0, -0.5};
  const double B[10] = {1.0, -1.0, 12.5, 0.75, 0.0, 1e-3, -20.0, 0.5, 0.25, 3.5};
  const double e[5] = {-1.5, 0.25, 2.0, -0.5, 10.0};
  testing::internal::CaptureStdout();
  out_eigen_table(A, B, e, 2, 5);
  // |x| > 1 in "%#9.7g", else "%9.6lf" (1.0 and -1.0 are fixed-point).
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "           1                   2                   3                   4        \n"
            "      -1.500000            0.250000            2.000000           -0.500000     \n\n"
            "  0.500000  1.000000  1.500000  12.50000 -3.000000  0.000000  0.125000 -20.00000\n"
            " -0.250000 -1.000000  2.000000  0.750000  0.000000  0.001000  100.0000  0.500000\n\n"
            "           5        \n       10.00000     \n\n  7.000000  0.250000\n -0.500000  3.500000\n\n");
  testing::internal::CaptureStdout();
  out_eigen_table(A, B, nullptr, 2, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "           1        \n  0.500000  1.000000\n -0.250000 -1.000000\n\n");
  testing::internal::CaptureStdout();
  out_eigen_table(A, B, e, 2, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(AsciiPlot, FrameAndPoints) {
  test_runtime_init();
  // Points at the extremes land on the frame corners' lines; (0.5, 0.25)
  // goes to column 32 and line 32 - 8 = 24.
  const double x[3] = {0.0, 1.0, 0.5}, y[3] = {0.0, 1.0, 0.25};
  testing::internal::CaptureStdout();
  out_ascii_plot(x, y, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(out.size(), 33u * 66u);
  auto at = [&](int line, int col) { return out[66 * line + col]; };
  for (int line = 0; line < 33; ++line) EXPECT_EQ(at(line, 65), '\n');
  EXPECT_EQ(at(0, 0), ' ');
  EXPECT_EQ(at(0, 1), '-');
  EXPECT_EQ(at(0, 63), '-');
  EXPECT_EQ(at(0, 64), '*');  // largest x and y: top line, last column
  EXPECT_EQ(at(32, 0), '*');  // smallest: bottom line, first column
  EXPECT_EQ(at(32, 64), ' ');
  EXPECT_EQ(at(1, 0), '|');
  EXPECT_EQ(at(31, 64), '|');
  EXPECT_EQ(at(24, 32), '*');
  int stars = 0;
  for (char ch : out) stars += ch == '*';
  EXPECT_EQ(stars, 3);
}

}  // namespace
