// Result printers and export blocks: the $Energy layout (heads, optional
// records, Hessian stream), orbital energies, the formatted matrix, the
// Molden block, the grid summary, the "mm>" records, the fitted-density
// table and the connection-list helpers. Expected texts were written out
// with Python's %-formatting (C conventions) from the formats of the
// printers' descriptions.
#include "driver/print_results.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dft/grid.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "driver/options_fixture.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

class Printers : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    const int point = 1;
    store_write("point", 0, &point, 4);
    mark_ = mem_alloc(0);
  }
  void TearDown() override {
    mem_free(mark_);
    for (const std::string& p : paths_) unlink(p.c_str());
  }
  std::string file(const std::string& text) {
    paths_.push_back(test_temp_file(text));
    return paths_.back();
  }
  // OH- with O at the origin and H at (0, 1.5, -0.25) bohr.
  void store_molecule() {
    const std::string path =
        file("$molecule units=bohr charge=-1\n cartesian\n 8 0.0 0.0 0.0\n 1 0.0 1.5 -0.25\n$end\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(mol_read("Molecule", path.c_str(), "molecule", 1, 0), 0);
    testing::internal::GetCapturedStdout();
  }
  // O: s of two primitives (exponents 5.0 and 1.0), p of one (0.8); H: s of
  // one (1.2). Five functions: O s, O p (z, x, y), H s.
  void store_basis(const char* store_name, const char* count_name) {
    const std::string lib =
        file("$basis\n 8 2\n 0 2\n 5.0 0.6\n 1.0 0.5\n 1 1\n 0.8 1.0\n 1 1\n 0 1\n 1.2 1.0\n$end\n");
    testing::internal::CaptureStdout();
    bas_read_input(lib.c_str(), "basis", store_name, count_name, "n_test", 0, 0, 0);
    testing::internal::GetCapturedStdout();
  }

  void* mark_ = nullptr;
  std::vector<std::string> paths_;
};

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= s.size()) {
    const size_t end = s.find('\n', at);
    if (end == std::string::npos) {
      out.push_back(s.substr(at));
      break;
    }
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<double> ramp(int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = i + 1.0;
  return v;
}

TEST_F(Printers, EnergyGroupOfTwoAtoms) {
  store_put_doubles("t.E", {-76.5});
  store_put_doubles("t.D", {0.1, 0.0, -0.25, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0});  // only the first three are printed
  store_put_doubles("t.A", std::vector<double>(33, 0.0));                     // zero polarisability: no A lines
  store_put_doubles("t.G", {0.01, -0.02, 0.03, -0.01, 0.02, -0.03});
  store_put_doubles("t.H", ramp(21));
  testing::internal::CaptureStdout();
  out_punch_energy("t.E", "t.G", "t.H", "t.D", "t.A", nullptr, nullptr, 2, "eng>", -1);
  const std::string out = testing::internal::GetCapturedStdout();
  // 21 Hessian values in 7 groups: three full lines and one of a single
  // group closed by its own newline.
  EXPECT_EQ(out,
            "\n\neng>$Energy\n"
            "eng> E=-7.650000000000e+01\n"
            "eng> D= 1.00000000e-01  0.00000000e+00 -2.50000000e-01\n"
            "eng> G= 1.00000000e-02 -2.00000000e-02  3.00000000e-02\n"
            "eng>   -1.00000000e-02  2.00000000e-02 -3.00000000e-02\n"
            "eng> H= 1.00000000e+00  2.00000000e+00  3.00000000e+00  4.00000000e+00  5.00000000e+00  "
            "6.00000000e+00\n"
            "eng>    7.00000000e+00  8.00000000e+00  9.00000000e+00  1.00000000e+01  1.10000000e+01  "
            "1.20000000e+01\n"
            "eng>    1.30000000e+01  1.40000000e+01  1.50000000e+01  1.60000000e+01  1.70000000e+01  "
            "1.80000000e+01\n"
            "eng>    1.90000000e+01  2.00000000e+01  2.10000000e+01\n"
            "eng>$end\n\n"
            " G(max) = 0.03000000\n\n");
}

TEST_F(Printers, EnergyGroupHeadIndexZeroGradientAndOneAtomHessian) {
  store_put_doubles("t.E", {1.0});
  store_put_doubles("t.G", {0.0, 0.0, 0.0});
  store_put_doubles("t.H", ramp(6));
  testing::internal::CaptureStdout();
  out_punch_energy("t.E", "t.G", "t.H", nullptr, nullptr, nullptr, nullptr, 1, "num>", 7);
  const std::string out = testing::internal::GetCapturedStdout();
  // A zero gradient is still written; six Hessian values are one line of
  // two groups.
  EXPECT_EQ(out,
            "\n\nnum>$Energy007\n"
            "num> E= 1.000000000000e+00\n"
            "num> G= 0.00000000e+00  0.00000000e+00  0.00000000e+00\n"
            "num> H= 1.00000000e+00  2.00000000e+00  3.00000000e+00  4.00000000e+00  5.00000000e+00  "
            "6.00000000e+00\n"
            "num>$end\n\n"
            " G(max) = 0.00000000\n\n");
}

TEST_F(Printers, EnergyGroupPolarisabilityBlocks) {
  // One atom: 3 displacements. Polarisability: 6 + 27 values; derivatives
  // 6, 9 and 18 per displacement.
  store_put_doubles("t.A", ramp(33));
  store_put_doubles("t.Dx", ramp(9));
  store_put_doubles("t.Ax", ramp(99));
  testing::internal::CaptureStdout();
  out_punch_energy(nullptr, nullptr, nullptr, nullptr, "t.A", "t.Dx", "t.Ax", 1, "P>", -1);
  const std::vector<std::string> l = lines_of(testing::internal::GetCapturedStdout());
  // 2 blank lines, head, 3 + 9 A lines, 3 Dx lines, 3 x 3 Ax lines, 3 x 3 and
  // 3 x 6 further lines, $end, blank, end of text.
  ASSERT_EQ(l.size(), 2u + 1 + 12 + 3 + 9 + 27 + 1 + 2);
  EXPECT_EQ(l[2], "P>$Energy");
  EXPECT_EQ(l[3], "P> A= 1.00000000e+00");
  EXPECT_EQ(l[5], "P>    4.00000000e+00  5.00000000e+00  6.00000000e+00");
  EXPECT_EQ(l[6], "P>    7.00000000e+00  8.00000000e+00  9.00000000e+00");
  EXPECT_EQ(l[14], "P>    3.10000000e+01  3.20000000e+01  3.30000000e+01");
  EXPECT_EQ(l[15], "P> Dx= 1.00000000e+00  2.00000000e+00  3.00000000e+00");
  EXPECT_EQ(l[16], "P>     4.00000000e+00  5.00000000e+00  6.00000000e+00");
  EXPECT_EQ(l[18], "P> Ax= 1.00000000e+00");
  EXPECT_EQ(l[21], "P>     7.00000000e+00");  // second displacement's six values start at 7
  EXPECT_EQ(l[27], "P>    1.90000000e+01  2.00000000e+01  2.10000000e+01");  // 9-value block at 18 + 1
  EXPECT_EQ(l[36], "P>    4.60000000e+01  4.70000000e+01  4.80000000e+01");  // 18-value block at 45 + 1
  EXPECT_EQ(l[54], "P>$end");
}

TEST_F(Printers, OrbitalEnergiesListTheChosenLevels) {
  std::vector<double> e(14);
  for (int i = 0; i < 14; ++i) e[i] = -20.5 + 1.25 * i;
  testing::internal::CaptureStdout();
  out_orbital_energies(e.data(), 14, 10, 8, 8, "(alpha)");
  // nocc 10, max_occ 8: orbitals 3 to 10; four virtual levels exist.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n One-Electron Energies (alpha)\n occupied:\n   3   -18.000000    4   -16.750000    5   -15.500000  "
            "  6   -14.250000\n   7   -13.000000    8   -11.750000    9   -10.500000   10    -9.250000\n virtual:\n"
            "  11    -8.000000   12    -6.750000   13    -5.500000   14    -4.250000\n");
}

TEST_F(Printers, MatrixInBlocksOfFiveColumns) {
  const double A[12] = {0.5, -2.5, 1.0, 0.125, -1.0, 12.0, 3.0e-4, 100.0, 0.0, -0.75, 1234.5, 0.25};
  const double v[6] = {1.5, -0.5, 2.0, 0.0, -3.25, 0.75};
  testing::internal::CaptureStdout();
  out_matrix_fmt(A, v, 2, 6);
  // |x| > 1 in "%#10.8g", else "%10.7lf" (1.0 and -1.0 are fixed-point).
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "       1          2          3          4          5   \n"
            "  1.5000000 -0.5000000  2.0000000  0.0000000 -3.2500000\n\n"
            "  0.5000000  1.0000000 -1.0000000  0.0003000  0.0000000\n"
            " -2.5000000  0.1250000  12.000000  100.00000 -0.7500000\n\n"
            "       6   \n  0.7500000\n\n  1234.5000\n  0.2500000\n\n");
  testing::internal::CaptureStdout();
  out_matrix_fmt(A, nullptr, 2, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Printers, MoldenBlock) {
  store_molecule();
  store_basis("Basis", "Nbasis");
  // Coefficient k of orbital i is 0.01 (10 i + k + 1); energies -1 + 0.5 i.
  std::vector<double> C(25), e(5);
  for (int i = 0; i < 5; ++i) {
    e[i] = -1.0 + 0.5 * i;
    for (int k = 0; k < 5; ++k) C[k + 5 * i] = 0.01 * (10 * i + k + 1);
  }
  store_put_doubles("t.Ca", C);
  store_put_doubles("t.ea", e);
  testing::internal::CaptureStdout();
  out_molden_orbitals("Molecule", "Basis", "t.Ca", "t.Ca", "t.ea", "t.ea", 2, 1, 1, 0);
  const std::vector<std::string> l = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_GE(l.size(), 19u);
  EXPECT_EQ(l[0], "mos>[Molden Format]");
  EXPECT_EQ(l[1], "mos>[Atoms] AU");
  EXPECT_EQ(l[2], "mos>  O   1   8    0.00000000    0.00000000    0.00000000");
  EXPECT_EQ(l[3], "mos>  H   2   1    0.00000000    1.50000000   -0.25000000");
  EXPECT_EQ(l[4], "mos>[5D]");
  EXPECT_EQ(l[5], "mos>[GTO]");
  EXPECT_EQ(l[6], "mos>   1");
  EXPECT_EQ(l[7], "mos> s  2");
  // Exponents in ascending order. The coefficients of normalised primitives
  // keep the library's ratio 0.5 : 0.6 and give the contraction unit norm
  // with the overlap (2 sqrt(a b) / (a + b))^(3/2) of normalised s Gaussians;
  // a lone primitive gets 1.
  double a[2], d[2];
  ASSERT_EQ(std::sscanf(l[8].c_str(), "mos> %lf %lf", &a[0], &d[0]), 2);
  ASSERT_EQ(std::sscanf(l[9].c_str(), "mos> %lf %lf", &a[1], &d[1]), 2);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(a[1], 5.0);
  EXPECT_NEAR(d[0] / d[1], 0.5 / 0.6, 1e-7);
  double norm = 0.0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) norm += d[i] * d[j] * std::pow(2.0 * std::sqrt(a[i] * a[j]) / (a[i] + a[j]), 1.5);
  EXPECT_NEAR(norm, 1.0, 1e-7);  // printed to 9 digits
  EXPECT_EQ(l[10], "mos> p  1");
  EXPECT_EQ(l[11], "mos> 8.00000000e-01  1.00000000e+00");
  EXPECT_EQ(l[12], "mos>");
  EXPECT_EQ(l[13], "mos>   2");
  EXPECT_EQ(l[14], "mos> s  1");
  EXPECT_EQ(l[15], "mos> 1.20000000e+00  1.00000000e+00");
  EXPECT_EQ(l[16], "mos>");
  EXPECT_EQ(l[17], "mos>[MO]");
  // Orbital 1: p coefficients (stored z, x, y at 1, 2, 3) written x, y, z.
  const std::vector<std::string> first = {"mos>Sym=C1",           "mos>Ene=    -1.0000000", "mos>Spin=Alpha",
                                          "mos>Occup=2.00000000", "mos>   1   0.010000",    "mos>   2   0.030000",
                                          "mos>   3   0.040000",  "mos>   4   0.020000",    "mos>   5   0.050000"};
  ASSERT_GE(l.size(), 18u + 9 * 5);
  for (size_t j = 0; j < first.size(); ++j) EXPECT_EQ(l[18 + j], first[j]);
  // Closed shell, na 2, nb 1: occupations 2, 1, 0, 0, 0, alpha only.
  EXPECT_EQ(l[18 + 9 + 3], "mos>Occup=1.00000000");
  EXPECT_EQ(l[18 + 18 + 3], "mos>Occup=0.00000000");
  EXPECT_EQ(l.size(), 18u + 9 * 5 + 1);

  // Open shell with partial lists: two alpha and one beta orbital.
  testing::internal::CaptureStdout();
  out_molden_orbitals("Molecule", "Basis", "t.Ca", "t.Ca", "t.ea", "t.ea", 2, 1, 0, 1);
  const std::vector<std::string> m = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(m.size(), 18u + 9 * 3 + 1);
  EXPECT_EQ(m[18 + 3], "mos>Occup=1.00000000");
  EXPECT_EQ(m[18 + 9 + 2], "mos>Spin=Alpha");
  EXPECT_EQ(m[18 + 18 + 2], "mos>Spin=Beta");
  EXPECT_EQ(m[18 + 18 + 3], "mos>Occup=1.00000000");
}

// A g shell is written as 9 spherical functions, so the block says so with
// [9G] ([5D] covers only d and f; a reader takes g as 15 Cartesian
// functions without it). O: s and g of one primitive each, H: s; 11
// functions, 11 coefficient lines per orbital.
TEST_F(Printers, MoldenBlockMarksSphericalG) {
  store_molecule();
  const std::string lib = file("$basis\n 8 2\n 0 1\n 5.0 1.0\n 4 1\n 0.9 1.0\n 1 1\n 0 1\n 1.2 1.0\n$end\n");
  testing::internal::CaptureStdout();
  bas_read_input(lib.c_str(), "basis", "GBasis", "GNbasis", "n_test", 0, 0, 0);
  testing::internal::GetCapturedStdout();
  store_put_doubles("g.Ca", std::vector<double>(121, 0.1));
  store_put_doubles("g.ea", std::vector<double>(11, -0.5));
  testing::internal::CaptureStdout();
  out_molden_orbitals("Molecule", "GBasis", "g.Ca", "g.Ca", "g.ea", "g.ea", 1, 1, 1, 1);
  const std::vector<std::string> l = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_GE(l.size(), 7u);
  EXPECT_EQ(l[4], "mos>[5D]");
  EXPECT_EQ(l[5], "mos>[9G]");
  EXPECT_EQ(l[6], "mos>[GTO]");
  EXPECT_EQ(l[10], "mos> g  1");
  // One occupied orbital: [MO], four head lines, 11 coefficients, the end.
  ASSERT_GE(l.size(), 16u);
  const size_t mo = l.size() - 17;
  EXPECT_EQ(l[mo], "mos>[MO]");
  EXPECT_EQ(l[mo + 5], "mos>   1   0.100000");
  EXPECT_EQ(l[mo + 15], "mos>  11   0.100000");
}

TEST_F(Printers, GridSummaryShowsTheFineOrders) {
  store_molecule();
  std::vector<int32_t> nrad(GRID_NELEM, 0);
  std::vector<double> size(GRID_NELEM, 5.0);
  nrad[8] = 3;
  nrad[1] = 2;
  const int32_t z[2] = {8, 1};
  double acc[2] = {1e-8, 1e-5}, cut[2] = {1e-10, 1e-7}, small[2] = {1e-7, 1e-7};
  Grid* g = grid_create(2, z, nrad.data(), size.data(), acc, cut, small, 1);
  g->order[0][1][0] = 590;
  g->order[0][1][1] = 110;  // the coarse order is not printed
  grid_write("Grid", g);
  testing::internal::CaptureStdout();
  out_grid_summary();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\ngrid> center  1, atom  8:\ngrid>   1: 1202\ngrid>   2:  590\ngrid>   3: 1202\n"
            "\ngrid> center  2, atom  1:\ngrid>   1: 1202\ngrid>   2: 1202\n\n");
}

TEST_F(Printers, OutsideDriverRecords) {
  store_molecule();
  const int32_t have[3] = {1, 1, 1};
  store_write("haveE", 0, have, sizeof have);
  store_put_doubles("Energy", {-1.5});
  store_put_doubles("Dipole", {0.5, 0.0, -0.125, 0, 0, 0, 0, 0, 0});
  store_put_doubles("Gradient", {0.1, 0.2, 0.3, -0.1, -0.2, -0.3});
  store_put_doubles("Hessian", ramp(21));
  testing::internal::CaptureStdout();
  out_mm_interface();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "mm>2\nmm>\n"
            "mm>  8  0.000000000000000e+00  0.000000000000000e+00  0.000000000000000e+00\n"
            "mm>  1  0.000000000000000e+00  1.500000000000000e+00 -2.500000000000000e-01\n"
            "mm>\n"
            "mm>-1.500000000000000e+00\nmm>\n"
            "mm> 5.000000000000000e-01  0.000000000000000e+00 -1.250000000000000e-01\nmm>\n"
            "mm> 1.000000000000000e-01  2.000000000000000e-01  3.000000000000000e-01\n"
            "mm>-1.000000000000000e-01 -2.000000000000000e-01 -3.000000000000000e-01\n"
            "mm>\n"
            "mm>  1.000000000000000e+00\n"
            "mm>  2.000000000000000e+00  3.000000000000000e+00\n"
            "mm>  4.000000000000000e+00  5.000000000000000e+00  6.000000000000000e+00\n"
            "mm>  7.000000000000000e+00  8.000000000000000e+00  9.000000000000000e+00  1.000000000000000e+01\n"
            "mm>  1.100000000000000e+01  1.200000000000000e+01  1.300000000000000e+01  1.400000000000000e+01  "
            "1.500000000000000e+01\n"
            "mm>  1.600000000000000e+01  1.700000000000000e+01  1.800000000000000e+01  1.900000000000000e+01  "
            "2.000000000000000e+01  2.100000000000000e+01\n");
  // Energy alone.
  const int32_t energy_only[3] = {1, 0, 0};
  store_write("haveE", 0, energy_only, sizeof energy_only);
  testing::internal::CaptureStdout();
  out_mm_interface();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("mm>\nmm>-1.500000000000000e+00\nmm>\n"), std::string::npos);
  EXPECT_EQ(out.find("e-01  0.0"), std::string::npos);
  EXPECT_EQ(lines_of(out).size(), 8u);
}

TEST_F(Printers, FittedDensityTableTakesTheSShells) {
  store_molecule();
  store_basis("Basis2", "Nfit");
  Molecule* m = mol_record_read(0, "Molecule");
  Basis* b = bas_record_read(0, "Basis2", m);
  ASSERT_EQ(b->nfunc, 5);
  // Functions: O s (0), O p (1..3, skipped), H s (4).
  const double c[5] = {2.0, 9.0, 9.0, 9.0, 0.5};
  const double da[5] = {1.0, 7.0, 7.0, 7.0, 0.5}, db[5] = {0.5, 7.0, 7.0, 7.0, 0.25};
  const double atomic_d[5] = {1.25, 0.0, 0.0, 0.0, 1.0};
  testing::internal::CaptureStdout();
  out_density_fit_table(b, c, da, db, atomic_d);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " density expansion coefficients\n L=0 components:\n at.    alpha     beta      total     spin    "
            "deform. \n"
            "   1   2.00000   1.00000   3.00000   1.00000   0.50000\n"
            "   2   0.25000   0.12500   0.37500   0.12500  -0.12500\n"
            " totals:\n"
            "   1               2.00000   1.00000   3.00000   1.00000   0.50000\n"
            "   2               0.25000   0.12500   0.37500   0.12500  -0.12500\n"
            "                   2.25000   1.12500   3.37500\n\n");
}

TEST(ConnectionLists, ReadAndSymmetrize) {
  int row[32];
  EXPECT_EQ(out_read_k_list(row, " k = 3, 1 ,2"), 3);
  EXPECT_EQ(row[0], 2);
  EXPECT_EQ(row[1], 0);
  EXPECT_EQ(row[2], 1);
  EXPECT_EQ(row[3], -1);
  EXPECT_EQ(out_read_k_list(row, "K=5"), 1);
  EXPECT_EQ(row[0], 4);
  EXPECT_EQ(out_read_k_list(row, "mass=2"), 0);
  EXPECT_EQ(row[0], -1);

  // 0 -> {1}, 1 -> {}, 2 -> {0}: becomes 0 -> {1, 2}, 1 -> {0}, 2 -> {0}.
  std::vector<int> k(3 * 32, -1);
  k[0] = 1;
  k[64] = 0;
  out_symmetrize_k_lists(k.data(), 3);
  EXPECT_EQ(k[0], 1);
  EXPECT_EQ(k[1], 2);
  EXPECT_EQ(k[2], -1);
  EXPECT_EQ(k[32], 0);
  EXPECT_EQ(k[33], -1);
  EXPECT_EQ(k[64], 0);
  EXPECT_EQ(k[65], -1);

  // Atom 0 lists atom 1, whose list of 32 is full with other atoms.
  std::vector<int> full(34 * 32, -1);
  full[0] = 1;
  for (int s = 0; s < 32; ++s) full[32 + s] = 2 + s;
  EXPECT_FATAL(out_symmetrize_k_lists(full.data(), 34), "connection list of atom 2 is full");
}

}  // namespace
