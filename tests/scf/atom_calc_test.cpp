// The atomic calculations: per-atom orbital data of the "Basis" record, the
// class sums and offsets of its head, occupations and the fitted start
// density.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "scf/atom.hpp"
#include "scf/scf.hpp"
#include "scf/atom_fixture.hpp"
#include "scf/scf_fixture.hpp"

namespace {

// Runs the atomic calculations on the system and returns the rewritten
// "Basis" (arena; the caller frees mol).
Basis* run_atoms(const std::string& group, bool fit, Molecule** mol) {
  ScfSystemOptions o;
  o.fit = fit;
  scf_setup_system(group, o);
  testing::internal::CaptureStdout();
  atom_calculations();
  testing::internal::GetCapturedStdout();
  *mol = mol_record_read(0, "Molecule");
  return bas_record_read(0, "Basis", *mol);
}

TEST(AtomCalc, WaterClassesOffsetsAndDensity) {
  Molecule* mol;
  Basis* b = run_atoms(kScfWater, true, &mol);
  // O: core 1s, active s 2 and p 1 shells (valence l = 1); H: one active s.
  EXPECT_EQ(b->n_core, 1);
  EXPECT_EQ(b->n_minimal, 5 + 1 + 1);
  EXPECT_EQ(b->n_valence_functions, 4 + 1 + 1);
  const int32_t* off = bas_minimal_offset(b);
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[1], 5);
  EXPECT_EQ(off[2], 6);
  EXPECT_EQ(off[3], 7);
  const AtomBasis* O = b->atoms[0];
  EXPECT_EQ(O->n_core, 1);
  EXPECT_EQ(O->n_minimal, 5);
  EXPECT_EQ(O->l_valence, 1);
  EXPECT_EQ(b->atoms[1]->n_minimal, 1);
  EXPECT_EQ(b->atoms[1]->n_core, 0);

  // Occupations count 8 + 1 + 1 electrons: sum over rows of the averaged
  // occupation (every row is one m of its shell).
  double electrons = 0.0;
  for (int a = 0; a < 3; ++a) {
    const AtomBasis* r = b->atoms[a];
    for (int p = 0; p < r->nfunc; ++p) electrons += r->atomic_occupations[p];
    // Classes sorted by energy; the orbitals are normalised rows.
    for (int p = 1; p < r->nfunc; ++p)
      if (p != r->n_core && p != r->n_minimal) {
        EXPECT_LE(r->atomic_energies[p - 1], r->atomic_energies[p]) << a << " " << p;
      }
  }
  EXPECT_NEAR(electrons, 10.0, 1e-14);

  // The superposed fitted density: s-type fitting functions only, "da" and
  // "db" halves of "atomic_d", about 10 electrons (the Coulomb fit does not
  // constrain the charge).
  Basis* fitb = bas_record_read(0, "Basis2", mol);
  const int nfit = fitb->nfunc;
  std::vector<double> d(nfit), da(nfit), db(nfit), s(nfit);
  store_read("atomic_d", 0, d.data(), 8LL * nfit);
  store_read("da", 0, da.data(), 8LL * nfit);
  store_read("db", 0, db.data(), 8LL * nfit);
  int1e_function_integrals(fitb, s.data());
  double q = 0.0;
  for (int k = 0; k < nfit; ++k) {
    q += d[k] * s[k];
    EXPECT_EQ(da[k], 0.5 * d[k]);
    EXPECT_EQ(db[k], 0.5 * d[k]);
  }
  EXPECT_NEAR(q, 10.0, 1e-2);  // 10.0049: unconstrained Coulomb fit of s functions
  mem_free(mol);
}

// Rows of one atom with their occupations.
std::vector<double> occupations(const char* group, int* nmin, int* ncore) {
  Molecule* mol;
  Basis* b = run_atoms(group, false, &mol);
  const AtomBasis* r = b->atoms[0];
  std::vector<double> occ(r->atomic_occupations, r->atomic_occupations + r->nfunc);
  *nmin = r->n_minimal;
  *ncore = r->n_core;
  mem_free(mol);
  return occ;
}

TEST(AtomCalc, OccupationsOfCarbonNeonHydrogen) {
  int nmin, ncore;
  // Carbon: 1s2 2s2 and two p electrons, high spin (alpha 2, beta 0) in the
  // lowest p orbital: its three rows carry 2/3.
  std::vector<double> c = occupations("$molecule units=bohr multiplicity=3\n cartesian\n set=def2-svp\n 6 0 0 0\n$end\n",
                                      &nmin, &ncore);
  EXPECT_EQ(ncore, 1);
  EXPECT_EQ(nmin, 5);
  EXPECT_EQ(c[0], 2.0);  // 1s
  // Valence rows 1..4: 2s and the three 2p rows, in energy order.
  int s2 = 0, p2 = 0;
  for (int p = 1; p < 5; ++p) {
    if (c[p] == 2.0) ++s2;
    if (std::fabs(c[p] - 2.0 / 3.0) < 1e-15) ++p2;
  }
  EXPECT_EQ(s2, 1);
  EXPECT_EQ(p2, 3);
  for (size_t p = 5; p < c.size(); ++p) EXPECT_EQ(c[p], 0.0);

  // Neon: the p shell alpha 3, beta 3: 2.0 on each of its three rows.
  std::vector<double> ne = occupations("$molecule units=bohr\n cartesian\n set=def2-svp\n 10 0 0 0\n$end\n", &nmin, &ncore);
  EXPECT_EQ(nmin, 5);
  for (int p = 0; p < 5; ++p) EXPECT_EQ(ne[p], 2.0);
  for (size_t p = 5; p < ne.size(); ++p) EXPECT_EQ(ne[p], 0.0);

  // Hydrogen: bare nucleus, one alpha electron in the lowest s orbital.
  std::vector<double> h = occupations("$molecule units=bohr multiplicity=2\n cartesian\n set=def2-svp\n 1 0 0 0\n$end\n", &nmin, &ncore);
  EXPECT_EQ(nmin, 1);
  EXPECT_EQ(ncore, 0);
  EXPECT_EQ(h[0], 1.0);
  for (size_t p = 1; p < h.size(); ++p) EXPECT_EQ(h[p], 0.0);
}

TEST(AtomCalc, DensityBlocksPlaceRowsByClassAndSortThem) {
  // Two s contractions (core and valence) and one p contraction (valence),
  // energies chosen so that sorting reorders the valence class.
  test_runtime_init();
  AtomBasis* b = test_atom_record({{0, {1.0}, {1.0}}, {0, {0.2}, {1.0}}, {1, {0.5}, {1.0}}});
  // nf = 5: functions s0, s1, p(m=0,+1,-1).
  std::vector<double> Cs = {1.0, 0.0, 0.0, 1.0}, Cp = {1.0}, es = {-5.0, -0.2}, ep = {-0.4}, os = {2.0, 1.0},
                      op = {0.0};
  double* C[2] = {Cs.data(), Cp.data()};
  double* e[2] = {es.data(), ep.data()};
  double* o[2] = {os.data(), op.data()};
  const int active[2] = {2, 1}, core[2] = {1, 0};
  atom_density_blocks(b, C, e, o, active, core);
  EXPECT_EQ(b->n_core, 1);
  EXPECT_EQ(b->n_minimal, 5);
  // Rows: core s (-5), then valence sorted: p rows (-0.4) before the s (-0.2).
  const std::vector<double> want_e = {-5.0, -0.4, -0.4, -0.4, -0.2};
  for (int p = 0; p < 5; ++p) EXPECT_EQ(b->atomic_energies[p], want_e[p]);
  EXPECT_EQ(b->atomic_orbitals[0 * 5 + 0], 1.0);  // core row on s0
  EXPECT_EQ(b->atomic_orbitals[1 * 5 + 2], 1.0);  // first p row on p m=0
  EXPECT_EQ(b->atomic_orbitals[3 * 5 + 4], 1.0);  // third p row on p m=-1
  EXPECT_EQ(b->atomic_orbitals[4 * 5 + 1], 1.0);  // valence s row on s1
  EXPECT_EQ(b->atomic_occupations[4], 1.0);
  mem_free(b);
}

}  // namespace
