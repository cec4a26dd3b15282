// NMR shielding with gauge-including functions: the tensors do not change
// when the molecule (with the probe points) is translated, they agree with
// another program's GIAO shieldings, the printed blocks follow from the
// tensors, and open shells are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "properties/properties.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"
#include "td_fixture.hpp"

using namespace tdf;

namespace {

std::string nmr_input(double dx, double dy, double dz, const std::string& extra = "", const char* scf = "") {
  char mol[256];
  std::snprintf(mol, sizeof mol,
                " $molecule units=bohr cartesian\n  8 %.6f %.6f %.6f\n  1 %.6f %.6f %.6f\n  1 %.6f %.6f %.6f\n $end\n",
                dx, dy, dz, dx, 1.43 + dy, -1.1 + dz, 0.1 + dx, -1.43 + dy, -1.0 + dz);
  return std::string(" $control task=nmr theory=dft basis=basis.lib $end\n $dft functional=pbe $end\n") +
         " $scf convergence=1e-11 " + scf + " $end\n" + kCoarseGrid + extra + mol;
}

// Total tensors (ppm) at the three nuclei and one probe point, the molecule
// shifted by d.
std::vector<double> shieldings(const double* d) {
  setup(nmr_input(d[0], d[1], d[2]));
  run_point();
  const double xyz[12] = {d[0],       d[1],        d[2],       d[0],       1.43 + d[1], -1.1 + d[2],
                          0.1 + d[0], -1.43 + d[1], -1.0 + d[2], 0.4 + d[0], 0.2 + d[1],  1.5 + d[2]};
  const double zeta[4] = {0, 0, 0, 0};
  std::vector<double> dia(36), para(36);
  nmr_shielding_tensors(dia.data(), para.data(), xyz, zeta, 4);
  for (int k = 0; k < 36; ++k) dia[k] = 53.25136196900172 * (dia[k] + para[k]);
  return dia;
}

// GIAO shieldings (ppm) of this water from NWChem 7.0.2 (Debian's nwchem),
// PBE, def2-svp and the def2 universal J-fitting set written from
// data/basis.lib, grid xfine; tools/nmr_nwchem_ref.py writes the input, runs
// it and prints these numbers. Its coupled-perturbed equations converge in one
// step for this functional, so they match the uncoupled response here.
//   exact Coulomb (no fitting set): isotropic O, H, H; anisotropy O, H, H
constexpr double kNwchemIso[3] = {354.0110, 32.0476, 32.8558};
constexpr double kNwchemAniso[3] = {34.2147, 18.9200, 20.0974};
//   with the fitting set for the SCF (NWChem still takes the first-order
//   Coulomb matrices from exact four-centre integrals): 353.0053, 32.0604,
//   32.8682; anisotropy 34.6757, 18.8674, 20.0400.
// Vendrel fits the Coulomb potential in both orders and evaluates XC on the
// fitted density; it lands between the two runs: O -0.16 ppm, H +0.03 ppm from
// the exact-Coulomb isotropic values (anisotropy O +0.21, H -0.02), while the
// fit alone moves NWChem's O by 1.0 ppm. A wrong sign of the first-order
// density or a missing first-order term moves O by tens of ppm.

// Isotropic value and anisotropy (largest principal value minus the mean of
// the other two) of the symmetric part of one tensor.
void iso_aniso(const double* t, double* iso, double* aniso) {
  double A[6] = {t[0], 0.5 * (t[1] + t[3]), t[4], 0.5 * (t[2] + t[6]), 0.5 * (t[5] + t[7]), t[8]};
  double V[9], w[3];
  eig_jacobi(A, V, w, 3, 0);
  *iso = (t[0] + t[4] + t[8]) / 3;
  *aniso = w[2] - 0.5 * (w[0] + w[1]);
}

TEST(Nmr, TranslationLeavesTheTensorsUnchangedAndWaterMatchesNwchem) {
  const double zero[3] = {0.0, 0.0, 0.0}, shift[3] = {1.7, -0.9, 2.3};
  const std::vector<double> a = shieldings(zero), b = shieldings(shift);
  for (int k = 0; k < 36; ++k) EXPECT_NEAR(a[k], b[k], 1e-6) << k;
  for (int n = 0; n < 3; ++n) {
    double iso = 0, aniso = 0;
    iso_aniso(a.data() + 9 * n, &iso, &aniso);
    const double tol = n == 0 ? 0.5 : 0.06;
    EXPECT_NEAR(iso, kNwchemIso[n], tol) << "atom " << n + 1;
    EXPECT_NEAR(aniso, kNwchemAniso[n], tol) << "atom " << n + 1;
  }
}

// The printed totals: isotropic value = trace / 3, the shift against the
// given standard, the probe point numbered from 1 and left out of the shifts.
TEST(Nmr, PrintedBlocksAndShifts) {
  setup(nmr_input(0, 0, 0, " $nmr standard(1)=31.5 points=0.1,0.2,0.3 $end\n"));
  store_write_int("magnetic", 1);  // the flag task NMR sets
  const std::string out = run_point();
  ASSERT_NE(out.find(" NMR Shielding Tensors:"), std::string::npos) << out;
  const std::string tot = out.substr(out.find(" NMR Shielding Tensors:"));
  const std::vector<double> h = numbers_of(tot, " Atom   2  H: isotropic=");
  ASSERT_EQ(h.size(), 6u) << tot;  // the block heading, then the shift line
  // The three tensor rows after the heading.
  const size_t p = tot.find(" Atom   2  H: isotropic=");
  const std::vector<double> rows = numbers_of(tot.substr(tot.find('\n', p) + 1), "  ");
  ASSERT_GE(rows.size(), 18u);
  EXPECT_NEAR(h[0], (rows[0] + rows[7] + rows[14]) / 3, 2e-4);
  EXPECT_LE(h[1], h[2]);
  EXPECT_LE(h[2], h[3]);
  const size_t q = tot.find("shift=");
  ASSERT_NE(q, std::string::npos);
  EXPECT_NE(tot.find(" Point    1 :"), std::string::npos);
  const size_t r = tot.find(" Atom   2  H: isotropic=", tot.rfind('\n', q));
  ASSERT_NE(r, std::string::npos);
  const std::string line2 = tot.substr(r);
  double iso = 0, sh = 0;
  ASSERT_EQ(std::sscanf(line2.c_str(), " Atom   2  H: isotropic=%lf  shift=%lf", &iso, &sh), 2) << line2;
  EXPECT_NEAR(sh, 31.5 - iso, 1e-4);
  EXPECT_EQ(tot.find(" Point    1 : isotropic=", q), std::string::npos);
}

TEST(Nmr, OpenShellsAreRefused) {
  setup(nmr_input(0, 0, 0, "", "restrict=0 iterations=40,16"));
  store_write_int("magnetic", 0);
  run_point();
  EXPECT_FATAL(nmr_shielding(), "closed-shell reference");
}

}  // namespace
