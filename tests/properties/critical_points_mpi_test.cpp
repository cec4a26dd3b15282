// Critical points and the density plot on whole runs of small molecules, on
// one or several processes (the search points and the plot columns are
// dealt over the processes and merged on the master).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver/control.hpp"
#include "driver/setup.hpp"
#include "driver/task.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "properties/properties.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {


// A fresh store, the input set-up of text and one energy; the report.
std::string run(const std::string& text) {
  test_runtime_init(256, 512);
  store_close();
  store_open("", -512);
  setenv("basis", test_source_path("data").c_str(), 1);
  const std::string path = test_temp_file(text);
  if (msg_master) EXPECT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  inp_read_control(stdin);
  inp_setup();
  task_calc_point(0);
  return testing::internal::GetCapturedStdout();
}

struct Point {
  double r[3];  // bohr
  double h[3];  // Hessian eigenvalues, ascending
};

std::vector<Point> critical_points(const std::string& out) {
  std::vector<Point> v;
  std::istringstream in(out.substr(out.find("Critical Points of the Density")));
  std::string line;
  while (std::getline(in, line)) {
    Point p;
    double f;
    if (std::sscanf(line.c_str(), " r=%lf,%lf,%lf f=%lf h=%lf,%lf,%lf", p.r, p.r + 1, p.r + 2, &f, p.h, p.h + 1,
                    p.h + 2) == 7) {
      for (double& x : p.r) x /= kAngstromPerBohr;
      v.push_back(p);
    }
    if (line == " #") break;
  }
  return v;
}

int positive(const Point& p) { return (p.h[0] > 0) + (p.h[1] > 0) + (p.h[2] > 0); }

// H2: one bond point, at the midpoint, with two negative curvatures; for
// the density matrix of Hartree-Fock and for the fitted density of PBE.
TEST(CriticalPoints, HydrogenBondPointAtTheMidpoint) {
  const std::string molecule = " $molecule units=bohr cartesian\n  1 0.1 0.2 -0.3\n  1 0.1 0.2 1.1\n $end\n";
  for (const char* theory : {"hf", "dft"}) {
    const std::string out = run(std::string(" $control task=energy theory=") + theory +
                                " basis=basis.lib print=density-energies $end\n $dft functional=pbe $end\n" +
                                molecule);
    if (!msg_master) continue;
    const std::vector<Point> cp = critical_points(out);
    ASSERT_EQ(cp.size(), 1u) << out;
    EXPECT_NEAR(cp[0].r[0], 0.1, 2e-6 / kAngstromPerBohr);
    EXPECT_NEAR(cp[0].r[1], 0.2, 2e-6 / kAngstromPerBohr);
    EXPECT_NEAR(cp[0].r[2], 0.4, 2e-6 / kAngstromPerBohr);
    EXPECT_EQ(positive(cp[0]), 1);
  }
}

// Water: every printed point is a critical point (|grad rho| < 1e-6 after a
// fresh search from it), and with one maximum per nucleus the counts obey
// nuclei - bonds + rings - cages = 1.
TEST(CriticalPoints, WaterTopology) {
  const std::string out =
      run(" $control task=energy theory=hf basis=basis.lib print=density-energies $end\n"
          " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n");
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  if (!msg_master) {
    mem_free(mol);
    return;
  }
  const std::vector<Point> cp = critical_points(out);
  int2e_shell_extents(basis, 1e-20);
  std::vector<double> D(300);
  store_read("D", 0, D.data(), 8 * 300);
  int count[4] = {0, 0, 0, 0};  // by the number of positive curvatures
  for (const Point& p : cp) {
    ++count[positive(p)];
    if (positive(p) == 0) {  // a nuclear maximum displaced from its nucleus
      double dmin = 1e9;
      for (int a = 0; a < 3; ++a)
        dmin = std::fmin(dmin, std::hypot(p.r[0] - mol->xyz[3 * a], p.r[1] - mol->xyz[3 * a + 1],
                                          p.r[2] - mol->xyz[3 * a + 2]));
      EXPECT_LT(dmin, 0.3);
    }
    double r[3] = {p.r[0], p.r[1], p.r[2]}, rho, H[6], v[11];
    ASSERT_EQ(prop_cp_newton_matrix(1e-6, 0.2, basis, D.data(), r, &rho, H), 1);
    grid_orbital_density_point(basis, D.data(), r, v);
    EXPECT_LT(std::sqrt(v[1] * v[1] + v[2] * v[2] + v[3] * v[3]), 1e-6);
    EXPECT_LT(std::hypot(r[0] - p.r[0], r[1] - p.r[1], r[2] - p.r[2]), 1e-5);  // printed to 1e-6 angstrom
  }
  EXPECT_EQ(count[1], 2) << out;  // the two O-H bonds
  EXPECT_EQ(3 - count[1] + count[2] - count[3], 1) << out;
  mem_free(mol);
}

// One atom: a line from the nucleus 8 bohr outwards, 1601 points; a
// non-planar molecule would need more than 10^7 points and is refused.
TEST(DensityPlot, OneAtomLineAndRefusal) {
  const std::string out =
      run(" $control task=energy theory=hf basis=basis.lib print=plot-energies $end\n"
          " $molecule units=bohr cartesian\n  2 0.0 0.0 0.0\n $end\n");
  const std::string nh3 =
      run(" $control task=energy theory=hf basis=basis.lib print=plot-energies $end\n"
          " $molecule units=bohr cartesian\n  7 0.0 0.0 0.2\n  1 1.77 0.0 -0.5\n  1 -0.9 1.5 -0.45\n"
          "  1 -0.85 -1.55 -0.5\n $end\n");
  if (!msg_master) return;
  EXPECT_NE(out.find("f># nx=1600 ny=0 nz=0 nf=5\n"), std::string::npos) << out.substr(0, 2000);
  std::istringstream in(out);
  std::string line;
  int lines = 0;
  double first = 0.0, last = 0.0;
  while (std::getline(in, line))
    if (line.rfind("f> ", 0) == 0) {
      const double rho = std::strtod(line.c_str() + 3, nullptr);
      if (lines == 0) first = rho;
      last = rho;
      ++lines;
    }
  EXPECT_EQ(lines, 1601);
  EXPECT_GT(first, 1.0);  // the nucleus
  EXPECT_LT(last, 1e-6);  // 8 bohr out
  EXPECT_NE(nh3.find("Density plot refused"), std::string::npos);
  EXPECT_EQ(nh3.find("f> "), std::string::npos);
}

// A diatomic molecule off the axes: its box has no width across the bond,
// so the plot is the line through both nuclei, 2 bohr beyond each (hydrogen
// fluoride, bond 1.8 bohr along (0.8, 0.8, 1.4)). The widths across the
// bond came out of the axes at rounding size, above zero, and each got the
// 2 bohr: a plane of 1161 x 801 points.
TEST(DensityPlot, TiltedDiatomicLine) {
  const std::string out =
      run(" $control task=energy theory=hf basis=basis.lib print=plot-energies $end\n"
          " $molecule units=bohr cartesian set=sto-3g\n  9 0.3 0.2 0.1\n  1 1.1 1.0 1.5\n $end\n");
  if (!msg_master) return;
  const size_t head = out.find("f># nx=");
  ASSERT_NE(head, std::string::npos) << out.substr(0, 2000);
  int n[3] = {-1, -1, -1};
  ASSERT_EQ(std::sscanf(out.c_str() + head, "f># nx=%d ny=%d nz=%d", n, n + 1, n + 2), 3);
  const int zeros = (n[0] == 0) + (n[1] == 0) + (n[2] == 0);
  EXPECT_EQ(zeros, 2) << out.substr(head, 60);
  const int m = n[0] + n[1] + n[2];
  EXPECT_NEAR(m * 0.005, 0.9 + 2.0, 0.006);
  std::istringstream in(out.substr(head));
  std::string line;
  int lines = 0, at_max = -1;
  double largest = 0.0;
  while (std::getline(in, line))
    if (line.rfind("f> ", 0) == 0) {
      const double rho = std::strtod(line.c_str() + 3, nullptr);
      if (rho > largest) largest = rho, at_max = lines;
      ++lines;
    }
  EXPECT_EQ(lines, 2 * m + 1);
  // The fluorine nucleus, 0.9 bohr from the centre: 180 steps of 0.005.
  EXPECT_TRUE(at_max == m - 180 || at_max == m + 180) << at_max << " of " << lines;
  EXPECT_GT(largest, 100.0);
}

}  // namespace
