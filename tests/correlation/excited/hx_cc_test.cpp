// Coupled cluster with triples in the spin-orbital family on the H4 chain,
// on water with a frozen core (four virtual spin orbitals: no five-fold
// excitations) and on an H6 chain (where the five-fold products count), in
// STO-3G on psi4's RHF orbitals. References (tools/hx_cc_ref.py): psi4's
// ccenergy CCSD, and CCSDT solved in the space of determinants with exp(T)
// as an explicit operator series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/excited/excited.hpp"
#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/ionised/ionised.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/excited/hx_cc_ref.inc"
#include "correlation/excited/hx_psi4_ref.inc"
#include "correlation/ionised/ion_psi4_ref.inc"

using namespace ionfix;

SpatialSystem spatial(int n, int No, const double* F, const double* eri) {
  SpatialSystem sp;
  sp.n = n;
  sp.Noa = sp.Nob = No;
  sp.Fa.assign(F, F + n * n);
  sp.Fb = sp.Fa;
  sp.aa = eri_unpack8(eri, n);
  sp.bb = sp.ab = sp.aa;
  return sp;
}

struct CcRun {
  double energy = 0.0;  // the kept energy of the last iteration
  double ccsd = 0.0;    // the last energy of the singles-doubles stage
  int lines1 = 0, lines2 = 0;
  std::string out;
};

// Runs one solver on the spin-orbital blocks of sp; the singles-doubles
// lines carry two norms, the full-equation lines three.
CcRun run(const SpatialSystem& sp, bool n9) {
  const SoModel so = so_from_spatial(sp);
  StoreArrays st;
  st.put_blocks(s_blocks(so));
  const char* n[9] = {"ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv"};
  testing::internal::CaptureStdout();
  if (n9)
    hx_ccsdt_n9_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], so.No, so.Nv);
  else
    hx_ccsdt_s(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], so.No, so.Nv);
  CcRun r;
  r.out = testing::internal::GetCapturedStdout();
  int count = 0;
  const double* e = ion_last_energies(&count);
  EXPECT_EQ(count, 1);
  r.energy = e[0];
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(" E", 0) != 0 || line.rfind(" E2=", 0) == 0) continue;
    const auto commas = std::count(line.begin(), line.end(), ',');
    if (commas == 4) {
      ++r.lines1;
      EXPECT_EQ(std::sscanf(line.c_str(), " E=%lf", &r.ccsd), 1) << line;
    } else if (commas == 6) {
      ++r.lines2;
    }
  }
  return r;
}

TEST(HxCc, CcsdtOnH4) {
  test_runtime_init(64, 64);
  const SpatialSystem sp = spatial(kH4N, kH4No, kH4F, kH4Eri);
  const CcRun a = run(sp, false);
  EXPECT_EQ(a.out.rfind("\n CCSDT:\n E2=", 0), 0u) << a.out;
  EXPECT_EQ(a.out.find("no convergence"), std::string::npos) << a.out;
  EXPECT_GT(a.lines1, 1);
  EXPECT_GT(a.lines2, 1);
  // The singles-doubles stage is CCSD (printed to 8 decimals).
  EXPECT_NEAR(a.ccsd, kHxH4CcsdPsi4, 6e-9);
  EXPECT_NEAR(a.energy, kHxH4Ccsdt, 1e-8);
  // The explicit-quadruples route: one stage, the same energy.
  const CcRun b = run(sp, true);
  EXPECT_EQ(b.lines1, 0);
  EXPECT_NE(b.out.find("\n E =") , std::string::npos) << b.out;
  EXPECT_EQ(b.out.find("no convergence"), std::string::npos) << b.out;
  EXPECT_NEAR(b.energy, kHxH4Ccsdt, 1e-8);
  EXPECT_NEAR(b.energy, a.energy, 1e-9);
}

TEST(HxCc, CcsdtOnWaterWithFrozenCore) {
  test_runtime_init(160, 64);
  const SpatialSystem sp = spatial(kHxWaterN, kHxWaterNo, kHxWaterF, kHxWaterEri);
  const CcRun a = run(sp, false);
  EXPECT_EQ(a.out.find("no convergence"), std::string::npos) << a.out;
  EXPECT_NEAR(a.ccsd, kHxWaterCcsdPsi4, 6e-9);
  EXPECT_NEAR(a.energy, kHxWaterCcsdt, 1e-8);
}

// Six occupied and six virtual spin orbitals: the five-fold parts of exp(T)
// reach the triples.
TEST(HxCc, CcsdtOnH6WithFiveFoldProducts) {
  test_runtime_init(160, 64);
  const CcRun a = run(spatial(kHxH6N, kHxH6No, kHxH6F, kHxH6Eri), false);
  EXPECT_EQ(a.out.find("no convergence"), std::string::npos) << a.out;
  EXPECT_NEAR(a.ccsd, kHxH6CcsdPsi4, 6e-9);
  EXPECT_NEAR(a.energy, kHxH6Ccsdt, 1e-8);
  const CcRun b = run(spatial(kHxH6N, kHxH6No, kHxH6F, kHxH6Eri), true);
  EXPECT_EQ(b.out.find("no convergence"), std::string::npos) << b.out;
  EXPECT_NEAR(b.energy, kHxH6Ccsdt, 1e-8);
}

// KB written to the store so far.
int64_t store_written_kb() {
  int64_t use[3] = {};
  store_op("", 0, use, 0, 'u');
  return use[1];
}

// An arena with room for the solver's block but not for its DIIS ring of
// 2 x 6 amplitude-sized records: the ring goes to the store, and both
// routes iterate line for line as with the ring in the arena, to the same
// energy, leaving nothing in the store.
TEST(HxCc, CcsdtDiisRingInTheStoreWhenTheArenaIsShort) {
  test_runtime_init(160, 64);
  const SpatialSystem sp = spatial(kHxH6N, kHxH6No, kHxH6F, kHxH6Eri);
  const int64_t m = 36, m3 = m * m * m;  // six occupied and six virtual spin orbitals
  const int64_t ring = 8 * 12 * (m + m * m + m3);
  for (const bool n9 : {false, true}) {
    const int64_t w0 = store_written_kb();
    const CcRun roomy = run(sp, n9);
    const int64_t w1 = store_written_kb();
    // The block: four triples arrays (and the quadruples), 1 MB for the
    // rest; then half the ring.
    const int64_t block = 8 * (4 * m3 + (n9 ? m3 * m : 0)) + (int64_t{1} << 20);
    void* ballast = mem_alloc(mem_left() - block - ring / 2);
    const CcRun tight = run(sp, n9);
    const int64_t w2 = store_written_kb();
    mem_free(ballast);
    EXPECT_EQ(tight.out, roomy.out) << n9;
    EXPECT_NEAR(tight.energy, roomy.energy, 1e-12) << n9;
    EXPECT_NEAR(tight.energy, kHxH6Ccsdt, 1e-8) << n9;
    EXPECT_GT(roomy.lines2, 3) << n9;
    // Every extrapolation writes one amplitude and one residual record.
    EXPECT_GE((w2 - w1) - (w1 - w0), (ring / 6 / 1024) * (roomy.lines2 - 1)) << n9;
    EXPECT_EQ(store_exists("ci_TK"), 0);
    EXPECT_EQ(store_exists("ci_GK"), 0);
  }
}

// Room for the ring in neither the arena nor the store: the solver takes
// plain steps (more of them) to the same energy instead of ending the run.
TEST(HxCc, CcsdtPlainStepsWithoutRoomForTheRing) {
  test_runtime_init(160, 64);
  const SpatialSystem sp = spatial(kHxH6N, kHxH6No, kHxH6F, kHxH6Eri);
  const int64_t m = 36, m3 = m * m * m;
  const int64_t ring = 8 * 12 * (m + m * m + m3);
  const CcRun roomy = run(sp, false);
  const int64_t block = 8 * 4 * m3 + (int64_t{1} << 20);
  void* ballast = mem_alloc(mem_left() - block - ring / 2);
  store_alloc("ballast", store_room() - ring / 2);
  const CcRun plain = run(sp, false);
  store_free("ballast");
  mem_free(ballast);
  EXPECT_GT(plain.lines2, roomy.lines2);
  EXPECT_NEAR(plain.energy, kHxH6Ccsdt, 1e-8);
  EXPECT_EQ(store_exists("ci_TK"), 0);
}

}  // namespace
