// The model-potential atom against psi4, the screening-density table, and
// the fit of an atomic density to s-type fitting functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "integrals/oneel/oneel_fixture.hpp"
#include "moldata/basis.hpp"
#include "scf/atom.hpp"
#include "scf/atom_fixture.hpp"
#include "support/test_support.hpp"

namespace {

// Reference for one atom: n eigenvalues in ascending order over all l, each shell's energy
// repeated for its 2l+1 values of m.
struct PsiAtom {
  int Z, n;
  std::vector<double> e;
};
// tools/atom_psi4_ref.py: generalised eigenvalues of T + V + V_screen from
// psi4's one-electron and three-index integrals (def2-SVP).
const PsiAtom kPsi4[] = {
#include "scf/atom_psi4_reference.inc"
};

// Per-l coefficient and energy blocks of one atom.
struct AtomBlocks {
  std::vector<std::vector<double>> C, e;
  std::vector<double*> Cp, ep;
  // Cp and ep point into the storage of C and e, in the form the atom functions take. Resizing an
  // inner vector later would leave its pointer dangling, and a copy of the struct would still
  // point at the original's data.
  AtomBlocks(const AtomBasis* b, int nblocks) {
    C.resize(nblocks);
    e.resize(nblocks);
    for (int k = 0; k < nblocks; ++k) {
      // With more than lmax + 1 blocks the layout is the spin-orbit one: block 0 is l = 0, blocks
      // 2l-1 and 2l both belong to l. So k = 3 and k = 4 give l = 2. Otherwise the block number is
      // l itself.
      const int n = b->l_count[nblocks > b->lmax + 1 ? (k + 1) / 2 : k];
      C[k].assign(n * n, 0.0);
      e[k].assign(n, 0.0);
      Cp.push_back(C[k].data());
      ep.push_back(e[k].data());
    }
  }
};

// Same order as kPsi4, since one index t selects both the input and its reference.
const char* kAtomGroup[] = {
    "$molecule units=bohr\n cartesian\n set=def2-svp\n 6 0 0 0\n$end\n",
    "$molecule units=bohr multiplicity=2\n cartesian\n set=def2-svp\n 21 0 0 0\n$end\n",
};

TEST(AtomModel, EnergiesMatchPsi4OneElectronIntegrals) {
  for (int t = 0; t < 2; ++t) {
    test_runtime_init();
    Molecule* mol;
    Basis* basis;
    const std::string mname = "AtomMol" + std::to_string(t), bname = "AtomBas" + std::to_string(t);
    oneel_read_system(kAtomGroup[t], mname.c_str(), bname.c_str(), &mol, &basis);
    const AtomBasis* b = basis->atoms[0];
    AtomBlocks blk(b, b->lmax + 1);
    atom_one_electron(blk.Cp.data(), blk.ep.data(), b, kPsi4[t].Z, 0, 0.0);
    std::vector<double> all;
    for (int l = 0; l <= b->lmax; ++l) {
      for (int k = 1; k < b->l_count[l]; ++k) EXPECT_LE(blk.e[l][k - 1], blk.e[l][k]);
      // The blocks hold one energy per radial orbital, the reference one per function: a p energy
      // goes in three times, a d energy five times. Sorting then merges the l blocks into the
      // reference order.
      for (double x : blk.e[l])
        for (int m = 0; m <= 2 * l; ++m) all.push_back(x);
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(static_cast<int>(all.size()), kPsi4[t].n);
    // The tolerance is absolute for energies below 1 in size and relative above, so deep core
    // levels are not held to more digits than a double carries.
    for (int i = 0; i < kPsi4[t].n; ++i)
      EXPECT_NEAR(all[i], kPsi4[t].e[i], 1e-10 * std::max(1.0, std::fabs(kPsi4[t].e[i]))) << "Z " << kPsi4[t].Z << " " << i;

    // Each orbital's r R(r) is positive at its largest excursion (searched
    // on a fine grid here).
    std::vector<std::vector<double>> v(b->lmax + 1);
    std::vector<double*> vp;
    for (int l = 0; l <= b->lmax; ++l) {
      v[l].resize(b->l_count[l]);
      vp.push_back(v[l].data());
    }
    for (int l = 0; l <= b->lmax; ++l)
      for (int k = 0; k < b->l_count[l]; ++k) {
        // An eigenvector's sign is arbitrary, so the code must fix one. best keeps the signed
        // value at the largest |r R(r)| on a grid of step 0.0025 up to r = 10; r = 0 is left out
        // because the product vanishes there.
        double best = 0.0;
        for (int i = 1; i <= 4000; ++i) {
          const double r = 10.0 * i / 4000.0;
          atom_radial_values(vp.data(), b, r);
          double u = 0.0;
          // Row k of the block is orbital k, its columns the contractions of l; v was filled
          // through vp by the call above.
          for (int c = 0; c < b->l_count[l]; ++c) u += blk.C[l][k * b->l_count[l] + c] * v[l][c];
          u *= r;
          if (std::fabs(u) > std::fabs(best)) best = u;
        }
        EXPECT_GT(best, 0.0) << "l " << l << " orbital " << k;
      }
    mem_free(mol);
  }
}

TEST(AtomModel, ScreeningTableHoldsZMinusOneElectrons) {
  for (int Z = 2; Z <= 102; ++Z) {
    double alpha[kAtomMaxScreening], w[kAtomMaxScreening];
    const int m = atom_gaussian_expansion(alpha, w, Z);
    // Expected number of Gaussians by range of Z, for example 4 for Z = 21 to 48.
    const int want = Z <= 3 ? 1 : Z <= 11 ? 2 : Z <= 20 ? 3 : Z <= 48 ? 4 : Z <= 80 ? 5 : 6;
    ASSERT_EQ(m, want) << Z;
    double electrons = 0.0;
    for (int k = 0; k < m; ++k) {
      // A Gaussian exp(-alpha r^2) integrates to (pi/alpha)^(3/2) over space, so this turns the
      // density prefactor w into the electrons of the term.
      electrons += w[k] * std::pow(M_PI / alpha[k], 1.5);
      if (k > 0) {
        EXPECT_LT(alpha[k], alpha[k - 1]) << Z;
      }
      EXPECT_GT(w[k], 0.0) << Z;
    }
    EXPECT_NEAR(electrons, Z - 1, 1e-12 * Z) << Z;
    // The table itself stores (exponent, electrons) pairs, so the odd elements add up to Z - 1
    // without the factor. For Z = 10 the second pair holds 5.9517 electrons, leaving 3.0483 of the
    // 9 for the first.
    const double* pairs;
    ASSERT_EQ(atom_screening_entry(Z, &pairs), m);
    double q = 0.0;
    for (int k = 0; k < m; ++k) q += pairs[2 * k + 1];
    // Generated entries add up exactly; the fixed data of Z = 12 and 102 are
    // one unit in the last place off (their decimal digits sum to 11.000000000000001).
    const bool fixed = Z == 2 || Z == 3 || Z == 4 || Z == 6 || Z == 10 || Z == 12 || Z == 21 || Z == 102;
    if (fixed) {
      EXPECT_NEAR(q, Z - 1.0, 4e-16 * Z) << Z;
    } else {
      EXPECT_EQ(q, Z - 1.0) << Z;
    }
  }
  // Z = 1 and Z = 0 have no other electrons to screen: the result is 0 terms and the marker -7
  // must survive. Past the end of the table the result is -1, distinct from an empty expansion.
  double alpha[kAtomMaxScreening] = {-7}, w[kAtomMaxScreening] = {-7};
  EXPECT_EQ(atom_gaussian_expansion(alpha, w, 1), 0);
  EXPECT_EQ(atom_gaussian_expansion(alpha, w, 0), 0);
  EXPECT_EQ(alpha[0], -7.0);
  EXPECT_EQ(w[0], -7.0);
  EXPECT_EQ(atom_gaussian_expansion(alpha, w, 103), -1);

  // The fixed entries, digit for digit.
  const double* p;
  ASSERT_EQ(atom_screening_entry(2, &p), 1);
  EXPECT_EQ(p[0], 1.886534529693182);
  EXPECT_EQ(p[1], 1.0);
  ASSERT_EQ(atom_screening_entry(10, &p), 2);
  EXPECT_EQ(p[0], 19.4477966956436);
  EXPECT_EQ(p[3], 5.951719840218229);
  ASSERT_EQ(atom_screening_entry(21, &p), 4);
  EXPECT_EQ(p[6], 0.2201272306660934);
  EXPECT_EQ(p[7], 3.973878426117663);
  ASSERT_EQ(atom_screening_entry(102, &p), 6);
  EXPECT_EQ(p[0], 7486.560780366191);
  EXPECT_EQ(p[11], 8.821452184251852);
}

TEST(AtomModel, FittedDensityReproducesItsCoulombProjections) {
  // A c = b: the fitted coefficients give every s-type fitting function the
  // Coulomb interaction of the atomic density itself.
  test_runtime_init();
  AtomBasis* b = test_atom_record({{0, {0.4, 2.0, 11.0}, {0.3, 0.6, 0.2}},
                                   {0, {0.4, 2.0}, {-0.4, 1.0}},
                                   {1, {0.6, 3.0}, {0.7, 0.4}}});
  // The p function at the end must be ignored by the fit: c has 4 elements and the packed metric 4
  // x 5 / 2 = 10, for the s functions alone.
  AtomBasis* fit = test_atom_record({{0, {0.3}, {1.0}}, {0, {1.5}, {1.0}}, {0, {7.0}, {1.0}}, {0, {40.0}, {1.0}},
                                     {1, {1.0}, {1.0}}});
  AtomBlocks blk(b, b->lmax + 1);
  atom_one_electron(blk.Cp.data(), blk.ep.data(), b, 4, 0, 0.0);
  // Occupations (n_alpha + n_beta)/(2l+1): s 2, 1.0 (two orbitals), p 2/3.
  std::vector<double> os = {2.0, 1.0}, op = {2.0 / 3.0};
  double* occ[2] = {os.data(), op.data()};
  std::vector<double> c(4);
  atom_fit_density(blk.Cp.data(), occ, c.data(), b, fit, 0);
  std::vector<double> A(10);
  atom_fit_metric(A.data(), fit);
  // b_f by the three-index blocks directly: (2l+1) occ C C^T contracted.
  std::vector<double> b3s(4 * 3), b3p(4 * 3);
  double* b3[2] = {b3s.data(), b3p.data()};
  atom_coulomb3_blocks(b3, b, fit);
  for (int f = 0; f < 4; ++f) {
    double rhs = 0.0;
    for (int l = 0; l < 2; ++l) {
      const int n = b->l_count[l];
      for (int k = 0; k < n; ++k) {
        // Occupations are per m, so the factor 2l+1 restores the whole shell: 3 x 2/3 = 2
        // electrons for p.
        const double wgt = (2 * l + 1) * occ[l][k];
        if (wgt == 0.0) break;
        for (int t = 0; t < n; ++t)
          for (int u = 0; u < n; ++u) {
            // Only the lower triangle t >= u is stored, while the loops run over both orders so
            // that off-diagonal pairs count twice. For f = 2 and the s pair (0,1) the element is 2
            // x 3 + 1 + 0 = 7.
            const int tt = std::max(t, u), uu = std::min(t, u);
            rhs += wgt * blk.C[l][k * n + t] * blk.C[l][k * n + u] * b3[l][f * atom_packed(n) + atom_packed(tt) + uu];
          }
      }
    }
    // Row f of the metric times the fitted coefficients, again read from the packed lower
    // triangle.
    double Ac = 0.0;
    for (int g = 0; g < 4; ++g) Ac += A[atom_packed(std::max(f, g)) + std::min(f, g)] * c[g];
    EXPECT_NEAR(Ac, rhs, 1e-9 * std::fabs(rhs));
  }
  mem_free(b);
}

TEST(AtomModelDeathTest, ElementBeyondTheTableNeedsAPotential) {
  // This style starts the test binary afresh for the child instead of continuing from a fork of
  // the current process.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  test_runtime_init();
  AtomBasis* b = test_atom_record({{0, {1.0}, {1.0}}});
  AtomBlocks blk(b, 1);
  // 103 is the first Z past the table, where atom_gaussian_expansion returns -1; here it must end
  // the run with a message naming the atom.
  EXPECT_FATAL(atom_one_electron(blk.Cp.data(), blk.ep.data(), b, 103, 0, 0.0),
               "atom Z = 103: the screening-density table ends at Z = 102");
  mem_free(b);
}

}  // namespace
