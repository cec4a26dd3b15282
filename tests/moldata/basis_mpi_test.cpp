// The basis block read on the master and broadcast arrives whole on every
// process, with its pointers rebuilt into that process's memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

TEST(BasisBroadcast, EveryProcessGetsTheSameRecord) {
  test_runtime_init();
  void* mark = mem_alloc(0);
  if (msg_master) {
    const std::string path =
        test_temp_file("$molecule cartesian\n 6 0 0 0\n 8 0 0 2.1\n 1 0 1.7 -0.6\n 1 0 -1.7 -0.6\n$end\n");
    const int point = 1;
    store_write("point", 0, &point, 4);
    ::testing::internal::CaptureStdout();
    mol_read("Molecule", path.c_str(), "molecule", 1, 0);
    const std::string lib = test_source_path("data/basis.lib");
    bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
    ::testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
  }
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", mol);
  // def2-SVP formaldehyde: C and O 14 functions each, H 5 each.
  EXPECT_EQ(b->N, 4);
  EXPECT_EQ(b->nfunc, 38);
  EXPECT_EQ(b->atom_first[2], 28);
  for (int s = 0; s < b->S; ++s) {
    ASSERT_EQ(b->shells[s].pos, mol->xyz + 3 * b->shells[s].atom);
    ASSERT_GT(b->shells[s].nprim, 0);
  }
  for (int a = 0; a < b->N; ++a) {
    const AtomBasis* r = b->atoms[a];
    ASSERT_EQ(reinterpret_cast<const char*>(r->exps), reinterpret_cast<const char*>(r) + sizeof(AtomBasis));
    // Every contraction (carbon, oxygen, hydrogen) has unit self-overlap by
    // the radial closed form sum c_i c_j 2 pi Gamma(l + 3/2) / (a_i + a_j)^(l + 3/2).
    for (int c = 0; c < r->S; ++c) {
      const int l = r->con_l[c];
      double s = 0;
      for (int i = 0; i < r->E; ++i)
        for (int j = 0; j < r->E; ++j)
          s += r->c1[i * r->S + c] * r->c1[j * r->S + c] * 2 * M_PI * std::tgamma(l + 1.5) /
               std::pow(r->exps[i] + r->exps[j], l + 1.5);
      EXPECT_NEAR(s, 1.0, 1e-13) << "atom " << a << " contraction " << c;
    }
  }
  // Same bytes everywhere apart from the pointers: compare a checksum of the
  // oxygen exponents and coefficients with the master's.
  const AtomBasis* o = b->atoms[1];
  double sum[2] = {0, 0};
  for (int e = 0; e < o->E; ++e) sum[0] += o->exps[e] * (e + 1);
  for (int k = 0; k < o->E * o->S; ++k) sum[1] += o->c1[k] * (k + 1);
  double master[2] = {sum[0], sum[1]};
  msg_op(master, 2, MSG_DOUBLE, 0, 'b');
  EXPECT_EQ(sum[0], master[0]);
  EXPECT_EQ(sum[1], master[1]);
  mem_free(mark);
}

}  // namespace
