// The collective steps of the guess on 1 to 4 processes: the minimal-basis
// projection, Boys localisation (against psi4) and populations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/msg.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"
#include "scf/scf_fixture.hpp"

namespace {

#include "scf/boys_psi4_water.inc"

// Every process must make the collective calls in the same order, so the others return only after
// the projection; the master alone checks the stored result.
TEST(GuessMpi, ProjectionIsOrthonormal) {
  scf_setup_system(kScfWater);
  testing::internal::CaptureStdout();
  atom_calculations();
  int nc = 0, no = 0;
  // For water the seven minimal orbitals split into nc = 1 (the O 1s) and no = 6; both counts are
  // passed on to the projection.
  guess_atomic_orbital_matrix("Molecule", "Basis", "Cnf", &nc, &no);
  EXPECT_EQ(nc, 1);
  EXPECT_EQ(no, 6);
  const int N = 24;
  std::vector<double> S(N * (N + 1) / 2);
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", mol);
  int1e_overlap(b, S.data(), 1e-12);
  mem_free(mol);
  // The integrals are complete on the master only, so it alone stores them, and it must do so
  // before the projection looks up "Sp".
  if (msg_master) store_put_doubles("Sp", S);
  prop_project_minimal_basis("Cnf", "Sp", N, nc, no);
  testing::internal::GetCapturedStdout();
  if (!msg_master) return;
  const std::vector<double> C = store_doubles("Cnf", N * N);
  double err = 0.0;
  std::vector<double> SC(N);
  // err becomes the largest element of |C^T S C - 1| over all 24 columns, not just the first nc +
  // no = 7.
  for (int j = 0; j < N; ++j) {
    mat_sym_vec(S.data(), C.data() + j * N, SC.data(), N, 0, 0, 1.0, 0.0);
    for (int i = 0; i < N; ++i) {
      double d = 0.0;
      for (int u = 0; u < N; ++u) d += C[i * N + u] * SC[u];
      err = std::fmax(err, std::fabs(d - (i == j ? 1.0 : 0.0)));
    }
  }
  EXPECT_LT(err, 2e-11);
}

TEST(GuessMpi, BoysLocalisationAgreesWithPsi4) {
  options_fresh_store();
  constexpr int N = 24, m = 5;
  // Water cc-pVDZ (the geometry of tools/boys_psi4_ref.py).
  if (msg_master) {
    store_write_int("point", 1);
    const std::string path = test_temp_file(
        "$molecule units=bohr\n cartesian\n set=cc-pvdz\n 8  0.10 -0.05  0.20\n 1  1.43  0.10 -0.90\n"
        " 1 -1.50  0.20 -0.85\n$end\n");
    testing::internal::CaptureStdout();
    mol_read("Molecule", path.c_str(), "molecule", 1, 0);
    bas_read_input(test_source_path("data/basis.lib").c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
    testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
  }
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", mol);
  // Three packed triangles, one per dipole component: 3 * 24 * 25 / 2 = 900 values.
  std::vector<double> D(3 * N * (N + 1) / 2);
  int1e_dipole(b, D.data(), 1e-15);  // collective timer, master result
  mem_free(mol);
  if (msg_master) {
    store_put_doubles("Dip", D);
    // The starting orbitals come from the reference data, so only the localisation is tested;
    // geometry, basis set and function order must match that data.
    store_put_doubles("Cocc", std::vector<double>(kWaterOcc, kWaterOcc + N * m));
  }
  testing::internal::CaptureStdout();
  // The rotated columns overwrite "Cocc", which is read back below.
  prop_localize("Cocc", nullptr, "Cocc", "Dip", 0, m, N);
  testing::internal::GetCapturedStdout();
  if (!msg_master) return;
  const std::vector<double> L = store_doubles("Cocc", N * m);
  for (int i = 0; i < m; ++i) {
    // Localisation fixes neither the order nor the sign of the orbitals, so each one is compared
    // with all five reference columns in both signs and the smallest maximum deviation counts.
    double best = 1e9;
    for (int k = 0; k < m; ++k)
      for (double sign : {1.0, -1.0}) {
        double diff = 0.0;
        for (int u = 0; u < N; ++u) diff = std::fmax(diff, std::fabs(L[i * N + u] - sign * kWaterBoys[k * N + u]));
        best = std::fmin(best, diff);
      }
    EXPECT_LT(best, 1e-7) << i;
  }
}

}  // namespace
