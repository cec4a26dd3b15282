// The stored three-centre files of 1 to 4 processes: their union rebuilds
// the reference tensor, the three writers write the same bytes, the run
// prints its counts, and a second geometry allocates its entries anew.
#include <gtest/gtest.h>

#include <string>

#include "fit_fixture.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "ref3c.hpp"

namespace {

// Two waters 16 bohr apart: the far pairs are screened.
std::string two_waters(double dz) {
  char text[256];
  std::snprintf(text, sizeof text,
                "$molecule units=bohr cartesian\n 8 0.0 0.0 0.0\n 1 0.0 1.43 -1.1\n 1 0.1 -1.43 -1.0\n"
                " 8 0.3 0.2 %.3f\n 1 0.2 1.5 %.3f\n 1 0.1 -1.4 %.3f\n$end\n",
                dz, dz + 1.1, dz + 1.0);
  return text;
}

constexpr double kThr = 1e-8;

// The plan and the file of this geometry, output captured.
std::string run(const char* index, const char* data, int lblock) {
  ::testing::internal::CaptureStdout();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr, index, data,
                              nullptr, nullptr, 0, lblock, kThr, 1e-10);
  return ::testing::internal::GetCapturedStdout();
}

// This process's file as a dense tensor (values at listed places) and the
// mask of listed places, both summed onto the master.
void union_of_files(const ft::System& s, const char* index, const char* data, std::vector<double>* T,
                    std::vector<double>* listed) {
  const int n = s.n(), naux = s.naux(), S = s.orb->S, S2 = s.aux->S;
  T->assign(static_cast<size_t>(n) * n * naux, 0.0);
  listed->assign(T->size(), 0.0);
  std::vector<int32_t> head(2 * S + S2 + 5), rec(S + S2 + 2);
  store_read(index, 0, head.data(), 4 * static_cast<int64_t>(head.size()));
  ASSERT_EQ(head[0], S);
  ASSERT_EQ(head[1], S2);
  const int nowned = head[S + S2 + 4];
  const int32_t* owned = head.data() + S + S2 + 5;
  const int32_t* so = s.orb->shell_first;
  const int32_t* ko = s.aux->shell_first;
  store_seek(data, 0, 0);
  for (int k = 0; k < nowned; ++k) {
    const int a = owned[k];
    store_read(index, -1, rec.data(), 4 * static_cast<int64_t>(rec.size()));
    std::vector<int> J, K;
    for (int j = 0; j < rec[0]; ++j)
      for (int f = so[rec[1 + j]]; f < so[rec[1 + j] + 1]; ++f) J.push_back(f);
    for (int j = 0; j < rec[S + 1]; ++j)
      for (int f = ko[rec[S + 2 + j]]; f < ko[rec[S + 2 + j] + 1]; ++f) K.push_back(f);
    std::vector<double> blk((so[a + 1] - so[a]) * J.size() * K.size());
    if (!blk.empty()) store_read(data, -1, blk.data(), 8 * static_cast<int64_t>(blk.size()));
    size_t at = 0;
    for (int i = so[a]; i < so[a + 1]; ++i)
      for (int j : J)
        for (int kk : K) {
          const size_t e = (static_cast<size_t>(i) * n + j) * naux + kk;
          (*T)[e] = blk[at++];
          (*listed)[e] = 1.0;
        }
  }
  msg_op(T->data(), static_cast<int>(T->size()), MSG_DOUBLE, 0, '+');
  msg_op(listed->data(), static_cast<int>(listed->size()), MSG_DOUBLE, 0, '+');
}

std::vector<char> bytes(const char* name, int64_t size) {
  std::vector<char> b(size);
  if (size > 0) store_read(name, 0, b.data(), size);
  return b;
}

TEST(Fit3cFile, UnionRebuildsTheTensorAndTheWritersAgree) {
  // The fitting set as the program reads it (Coulomb metric): (K|K) = 1, so
  // an unlisted value of a screened pair is below the threshold too.
  const std::string mol = two_waters(16.0);
  ft::System s = ft::load(mol.c_str(), 1);
  const int n = s.n(), naux = s.naux(), N = s.N(), P = msg_nproc;
  const std::string out = run("IMNN", "VMNN", 0);
  std::vector<double> T, listed;
  union_of_files(s, "IMNN", "VMNN", &T, &listed);
  if (msg_master) {
    const std::vector<double> R = ft::ref_tensor(s);
    int64_t nlisted = 0, nsmall = 0;
    for (size_t e = 0; e < R.size(); ++e) {
      ASSERT_LE(listed[e], 1.0) << "stored twice: " << e;
      if (listed[e] == 1.0) {
        ++nlisted;
        ASSERT_NEAR(T[e], R[e], 1e-10 + 1e-10 * std::fabs(R[e])) << e;
      } else {
        ++nsmall;
        ASSERT_LE(std::fabs(R[e]), kThr) << e;
      }
    }
    EXPECT_GT(nsmall, nlisted / 10);  // the distance screens out a good part
    // The printed counts.
    EXPECT_NE(out.find(std::to_string(nlisted) + " integrals total"), std::string::npos) << out;
    char sparsity[64];
    std::snprintf(sparsity, sizeof sparsity, " sparsity=%3.1lf\n",
                  static_cast<double>(n) * n * naux / static_cast<double>(nlisted));
    EXPECT_NE(out.find(sparsity), std::string::npos) << out;
    EXPECT_EQ(out.find("integrals on node") != std::string::npos, P > 1) << out;
    EXPECT_NE(out.find("p:\n"), std::string::npos);
    EXPECT_NE(out.find("f:\n"), std::string::npos);
  }
  // The l-block writer and the whole-atom writer from l-block lists give the
  // same bytes.
  run("IMNNa", "VMNNa", 1);
  std::vector<int32_t> owner(N), partners(static_cast<size_t>(N) * N);
  std::vector<double> est(static_cast<size_t>(s.orb->S) * (s.orb->S + 1) / 2);
  std::vector<int64_t> values(P + 1), blocks(P + 1);
  if (msg_master) {
    store_read("Kpr", 0, owner.data(), 4 * N);
    store_read("QNN", 0, est.data(), 8 * static_cast<int64_t>(est.size()));
    ::testing::internal::CaptureStdout();
    ri_assign_block_owners(est.data(), s.orb->shell_first, s.orb->atom_first_shell, partners.data(), owner.data(),
                           blocks.data(), values.data(), N, P, kThr);
    ::testing::internal::GetCapturedStdout();
  }
  msg_op(owner.data(), N, MSG_INT, 0, 'b');
  msg_op(partners.data(), N * N, MSG_INT, 0, 'b');
  msg_op(values.data(), P, MSG_INT64, 0, 'b');
  msg_op(est.data(), static_cast<int>(est.size()), MSG_DOUBLE, 0, 'b');
  ri_3c_compute_store_alt_atom("VMNNb", "IMNNb", s.orb, s.aux, owner.data(), partners.data(), values.data(),
                               blocks.data(), est.data(), 0, kThr);
  // Sizes from the index: header, records, and the values they list.
  std::vector<int32_t> head(2 * s.orb->S + s.aux->S + 5);
  store_read("IMNN", 0, head.data(), 4 * static_cast<int64_t>(head.size()));
  const int64_t index_bytes =
      4 * (static_cast<int64_t>(head.size()) + static_cast<int64_t>(head[s.orb->S + s.aux->S + 4]) *
                                                  (s.orb->S + s.aux->S + 2));
  EXPECT_EQ(bytes("IMNN", index_bytes), bytes("IMNNa", index_bytes));
  EXPECT_EQ(bytes("IMNN", index_bytes), bytes("IMNNb", index_bytes));
  // The data of this process: as many values as its records list.
  int64_t own = 0;
  {
    std::vector<int32_t> rec(s.orb->S + s.aux->S + 2);
    const int S = s.orb->S, S2 = s.aux->S;
    store_seek("IMNN", 4 * static_cast<int64_t>(head.size()), 0);
    for (int k = 0; k < head[S + S2 + 4]; ++k) {
      store_read("IMNN", -1, rec.data(), 4 * static_cast<int64_t>(rec.size()));
      int64_t fj = 0, fk = 0;
      for (int j = 0; j < rec[0]; ++j) fj += s.orb->shell_first[rec[1 + j] + 1] - s.orb->shell_first[rec[1 + j]];
      for (int j = 0; j < rec[S + 1]; ++j)
        fk += s.aux->shell_first[rec[S + 2 + j] + 1] - s.aux->shell_first[rec[S + 2 + j]];
      const int a = head[S + S2 + 5 + k];
      own += (s.orb->shell_first[a + 1] - s.orb->shell_first[a]) * fj * fk;
    }
  }
  EXPECT_EQ(bytes("VMNN", 8 * own), bytes("VMNNa", 8 * own));
  EXPECT_EQ(bytes("VMNN", 8 * own), bytes("VMNNb", 8 * own));
  mem_free(s.mol);
}

TEST(Fit3cFile, TwoGeometriesOneAfterTheOther) {
  // A scan step: after the first point the geometry entries are freed (as
  // the calculation driver does) and the second point, with more
  // significant pairs and so larger entries, allocates them anew.
  const std::string mol = two_waters(16.0);
  ft::System s = ft::load(mol.c_str(), 1);
  run("IMNN", "VMNN", 0);
  std::vector<double> T, listed;
  union_of_files(s, "IMNN", "VMNN", &T, &listed);
  double first = 0;
  for (double v : listed) first += v;
  store_free("VMNN");
  store_free("IMNN");
  for (int a = 3; a < 6; ++a) s.mol->xyz[3 * a + 2] -= 10.0;  // the second water 6 bohr away
  if (msg_master) mol_record_write("Molecule", s.mol);
  ft::System s2 = s;
  s2.orb = bas_record_read(1, "Basis", s.mol);
  s2.aux = bas_record_read(1, "Basis2", s.mol);
  run("IMNN", "VMNN", 0);
  union_of_files(s2, "IMNN", "VMNN", &T, &listed);
  if (msg_master) {
    double second = 0;
    for (double v : listed) second += v;
    EXPECT_GT(second, first);
    const std::vector<double> R = ft::ref_tensor(s2);
    for (size_t e = 0; e < R.size(); ++e) {
      if (listed[e] == 1.0) {
        ASSERT_NEAR(T[e], R[e], 1e-10 + 1e-10 * std::fabs(R[e])) << e;
      }
    }
  }
  mem_free(s.mol);
}

}  // namespace
