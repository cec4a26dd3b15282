// The one-electron front ends on 1 to 4 processes: what they store, on
// which process, and the field terms; water in cc-pVDZ against the psi4
// matrices of tools/oneel_psi4_ref.py.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Runs the one-electron front ends on water in all processes and compares what they store, print
// and return with psi4 matrices and direct calls. The first test to run reads the system and
// copies what later tests need into static members, while the store entries "FMol" and "FBas" stay
// for the front ends to find by name. Each test then calls its front end on every process, and
// only afterwards do the workers leave, since the matrices are checked on the master alone.
// Matrices are packed triangles of np_ doubles, stacked one after another where an entry holds
// several.
class Front : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    // An empty allocation marks the top of the arena, so TearDown releases the records read below
    // along with everything a test allocates.
    mark_ = mem_alloc(0);
    if (!read_) {
      Molecule* m;
      Basis* b;
      oneel_read_system(kOneelWater, "FMol", "FBas", &m, &b);
      nfunc_ = b->nfunc;
      natom_ = m->N;
      // Copies, not pointers: m and b die with the arena mark at the end of the first test.
      xyz_.assign(m->xyz, m->xyz + 3 * natom_);
      charge_.assign(m->charge, m->charge + natom_);
      // One entry more than there are atoms, the last closing the final atom's range.
      atom_first_.assign(b->atom_first, b->atom_first + natom_ + 1);
      nshell_ = b->S;
      read_ = true;
      ref_ = oneel_read_doubles("tests/integrals/oneel/psi4_water_ccpvdz.bin");
    }
    // Outside the block above because np_ belongs to the test object and starts at 0 again in each
    // test.
    np_ = static_cast<int64_t>(nfunc_) * (nfunc_ + 1) / 2;
  }
  void TearDown() override { mem_free(mark_); }

  // The count is in doubles, while store_read takes bytes, hence the factor 8.
  std::vector<double> stored(const char* name, int64_t count) {
    std::vector<double> v(count);
    store_read(name, 0, v.data(), 8 * count);
    return v;
  }
  // Matrix m of the psi4 fixture (S, T, V, x, y, z, xx, yy, zz, xy, xz, yz).
  double ref(int m, int64_t k) const { return ref_[m * np_ + k]; }

  void* mark_ = nullptr;
  int64_t np_ = 0;
  // googletest builds a new fixture object for each test, so only static members carry the system
  // over.
  static inline bool read_ = false;
  static inline int nfunc_ = 0, natom_ = 0, nshell_ = 0;
  static inline std::vector<double> xyz_, charge_, ref_;
  static inline std::vector<int> atom_first_;
};

TEST_F(Front, StoresOverlapKineticHamiltonianAndMoments) {
  // The -1.0 is a marker: the workers check below that their energy was left alone.
  double enuc = -1.0, moments[9] = {};
  const double field[3] = {0.0, 0.0, 0.0};
  testing::internal::CaptureStdout();
  int1e_one_electron_integrals("FMol", nullptr, "FBas", "F_S", "F_H", "F_T", "F_Sxyz", nullptr, nullptr, "F_ao",
                               "F_so", &enuc, field, moments, 0, 1e-15);
  const std::string out = testing::internal::GetCapturedStdout();
  // Every process keeps the two index arrays.
  std::vector<int> ao(natom_ + 1), so(nshell_ + 1);
  store_read("F_ao", 0, ao.data(), 4 * (natom_ + 1));
  store_read("F_so", 0, so.data(), 4 * (nshell_ + 1));
  EXPECT_EQ(ao, atom_first_);
  EXPECT_EQ(so.back(), nfunc_);
  if (!msg_master) {
    EXPECT_EQ(store_exists("F_S"), 0);
    EXPECT_EQ(enuc, -1.0);
    return;
  }
  EXPECT_NE(out.find("\n S,T,V Integrals:\n"), std::string::npos);
  EXPECT_NE(out.find("One-Electron Integrals"), std::string::npos) << out;
  const std::vector<double> S = stored("F_S", np_), T = stored("F_T", np_), H = stored("F_H", np_);
  // Nine blocks in the order x, y, z, xx, yy, zz, xy, xz, yz, which is the fixture's order from
  // matrix 3 on; block m is therefore compared with ref(3 + m).
  const std::vector<double> M = stored("F_Sxyz", 9 * np_);
  for (int64_t k = 0; k < np_; ++k) {
    ASSERT_NEAR(S[k], ref(0, k), 1e-11) << k;
    ASSERT_NEAR(T[k], ref(1, k), 1e-11) << k;
    // Without a field or an ECP the stored Hamiltonian is just T + V, matrices 1 and 2 of the
    // fixture.
    ASSERT_NEAR(H[k], ref(1, k) + ref(2, k), 1e-11) << k;
    for (int m = 0; m < 9; ++m) ASSERT_NEAR(M[m * np_ + k], ref(3 + m, k), 1e-11) << m << " " << k;
  }
  EXPECT_DOUBLE_EQ(enuc, int2e_nuclear_repulsion(nullptr, nullptr, xyz_.data(), charge_.data(), natom_));
  double m9[9];
  int2e_nuclear_charge_moments(m9, xyz_.data(), charge_.data(), natom_);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(moments[k], m9[k]);
}

// H(F) = H(0) - F.r (dipole matrices about the origin) and the nuclear
// energy gains sum_a Z_a F.R_a.
TEST_F(Front, ElectricFieldTerms) {
  double e0 = 0, e1 = 0, m[9];
  const double zero[3] = {0, 0, 0}, F[3] = {0.01, -0.02, 0.005};
  testing::internal::CaptureStdout();
  int1e_one_electron_integrals("FMol", nullptr, "FBas", "G_S", "G_H0", "G_T", "G_M", nullptr, nullptr, nullptr,
                               nullptr, &e0, zero, m, 0, 1e-15);
  // Only the Hamiltonian gets a name of its own; S, T and the moments do not depend on the field
  // and may be written again.
  int1e_one_electron_integrals("FMol", nullptr, "FBas", "G_S", "G_HF", "G_T", "G_M", nullptr, nullptr, nullptr,
                               nullptr, &e1, F, m, 0, 1e-15);
  testing::internal::GetCapturedStdout();
  if (!msg_master) return;
  // The first three blocks of the moments are the dipole matrices x, y and z.
  const std::vector<double> H0 = stored("G_H0", np_), HF = stored("G_HF", np_), D = stored("G_M", 3 * np_);
  for (int64_t k = 0; k < np_; ++k)
    ASSERT_NEAR(HF[k], H0[k] - F[0] * D[k] - F[1] * D[np_ + k] - F[2] * D[2 * np_ + k], 1e-14) << k;
  // Nuclei carry positive charge, so their term has the opposite sign to that of the electrons.
  // The oxygen, Z = 8 at (0.10, -0.05, 0.20), gives 8 (0.001 + 0.001 + 0.001) = 0.024.
  double dz = 0;
  for (int a = 0; a < natom_; ++a)
    for (int c = 0; c < 3; ++c) dz += charge_[a] * F[c] * xyz_[3 * a + c];
  EXPECT_NEAR(e1, e0 + dz, 1e-14);
}

TEST_F(Front, OverlapAloneWritesNothingElse) {
  testing::internal::CaptureStdout();
  // A null Hamiltonian name asks for the overlap alone; the kinetic name is still passed, to show
  // that it goes unused.
  int1e_one_electron_integrals("FMol", nullptr, "FBas", "O_S", nullptr, "O_T", nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0, 1e-12);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(store_exists("O_T"), 0);
  if (!msg_master) return;
  EXPECT_EQ(out, "\n S,T,V Integrals:\n");  // the report belongs to the Hamiltonian branch
  const std::vector<double> S = stored("O_S", np_);
  for (int64_t k = 0; k < np_; ++k) ASSERT_NEAR(S[k], ref(0, k), 1e-11) << k;
}

TEST_F(Front, PerNucleusMatricesSumToTheAttraction) {
  testing::internal::CaptureStdout();
  int1e_vq_integrals_front("FMol", "FBas", "Q_Vq", 0, 1e-15);
  const std::string out = testing::internal::GetCapturedStdout();
  if (!msg_master) {
    EXPECT_EQ(store_exists("Q_Vq"), 0);
    return;
  }
  // rfind from position 0 can match only at the start, so this tests the heading and lets further
  // output follow.
  EXPECT_EQ(out.rfind("\n Vq Integrals:\n", 0), 0u) << out;
  const std::vector<double> Vq = stored("Q_Vq", natom_ * np_);
  for (int64_t k = 0; k < np_; ++k) {
    double sum = 0;
    // Block a holds the attraction to nucleus a alone; summed over the atoms the blocks must give
    // the fixture's V.
    for (int a = 0; a < natom_; ++a) sum += Vq[a * np_ + k];
    ASSERT_NEAR(sum, ref(2, k), 1e-11) << k;
  }
}

TEST_F(Front, OverlapOfTwoBases) {
  testing::internal::CaptureStdout();
  // With the same basis on both sides the mixed overlap must be the ordinary one, so the psi4
  // matrix serves as reference for both outputs.
  int1e_two_basis_overlap("FMol", "FBas", "FBas", "B_mix", "B_pk", 0, 1e-15);
  const std::string out = testing::internal::GetCapturedStdout();
  if (!msg_master) return;
  EXPECT_EQ(out, "");  // no timer line
  const std::vector<double> mix = stored("B_mix", static_cast<int64_t>(nfunc_) * nfunc_), pk = stored("B_pk", np_);
  for (int p = 0; p < nfunc_; ++p)
    for (int q = 0; q <= p; ++q) {
      const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
      ASSERT_NEAR(pk[k], ref(0, k), 1e-11);
      // B_mix is a full square and not a packed triangle, so the element and its mirror image are
      // both compared with the one packed value.
      ASSERT_NEAR(mix[p + nfunc_ * q], ref(0, k), 1e-11) << p << " " << q;
      ASSERT_NEAR(mix[q + nfunc_ * p], ref(0, k), 1e-11) << p << " " << q;
    }
}

}  // namespace
