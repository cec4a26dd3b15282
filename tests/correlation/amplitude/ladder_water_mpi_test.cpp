// The particle-particle ladder from the stored basis-function integrals
// (water, def2-svp, the program's own RHF orbitals, 1 to 4 processes): on
// the first-order amplitudes it equals the ladder from the transformed
// vvvv integrals, by the pass over the stream and by the packed operators
// the iterative solvers build once per solve, and every solver run with
// it (no vvvv integrals transformed) gives the energies of
// tools/amplitude_psi4_ref.py, all electrons and with the oxygen 1s
// frozen. Every array a call makes is
// freed: the test's own arrays are freed after it in stack order, which
// the store refuses otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"
#include "correlation/contract/mp4t_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

void setup() {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
}

void transform(int Nc, int level) {
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  tran_closed_create(tran_closed_default_names(), N, Nc, na - Nc, N - na, 1, level);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", tran_closed_default_names(), N, Nc, na - Nc, N - na, 1, level, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
}

// The amplitudes of first order in ci.Tvvoo, the ladder through the vvvv
// integrals in ci.Gvvoo (the vvvv kernel forms pairs i <= j; the pair
// average completes it), ci.Hvvoo cleared for the route under test, and the
// pair arrays of the basis-function routes.
void vvvv_reference(int N, int no, int nv) {
  for (const char* a : {"ci.Tvvoo", "ci.Gvvoo", "ci.Hvvoo"}) tc_create_array(a, nv, nv, no, no, 1);
  tc_create_array("ci.Tnnoo", N, N, no, no, 1);
  tc_create_array("ci.Gnnoo", N, N, no, no, 1);
  tc_update_doubles("ci.Tvvoo", "ci.Rvvoo", "ci.eo", "ci.ev", no, nv, -1, 0.0, -1.0);
  tc_lincomb("ci.Gvvoo", "ci.Gvvoo", nullptr, 0, 0, 0, no, nv, 0, 0.0);
  XabcdYcdij("ci.Gvvoo", "ci.Rvvvv", "ci.Tvvoo", no, nv);
  Xbaji("ci.Gvvoo", no, nv, 0);
  tc_lincomb("ci.Hvvoo", "ci.Hvvoo", nullptr, 0, 0, 0, no, nv, 0, 0.0);
}

// ci.Hvvoo against the reference ci.Gvvoo: the same sums in another order,
// rounding only; the reference itself is not small.
void expect_ladder_equal(int no, int nv, const std::string& what) {
  const TcShape d{nv, nv, no, no, 1};
  const auto g = ta::get("ci.Gvvoo", d, 0), h = ta::get("ci.Hvvoo", d, 0);
  double diff = 0.0, size = 0.0;
  for (size_t p = 0; p < g.size(); ++p) {
    diff = std::fmax(diff, std::fabs(g[p] - h[p]));
    size = std::fmax(size, std::fabs(g[p]));
  }
  EXPECT_LT(diff, 1e-12) << what;
  EXPECT_GT(size, 1e-3) << what;
}

void free_ladder_arrays() {
  for (const char* a : {"ci.Gnnoo", "ci.Tnnoo", "ci.Hvvoo", "ci.Gvvoo", "ci.Tvvoo"}) tc_free_array(a);
  tran_closed_free(tran_closed_default_names(), 1, 4);
}

TEST(LadderWater, BasisFunctionLadderEqualsTheVvvvLadder) {
  setup();
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  for (int Nc : {0, 1}) {
    const int no = na - Nc, nv = N - na;
    transform(Nc, 4);
    vvvv_reference(N, no, nv);
    // All pairs in one batch, then an arena with room for a few pairs
    // (several batches; pairs whose blocks lie on different processes).
    for (int small = 0; small < 2; ++small) {
      void* block = nullptr;
      if (small) block = mem_alloc(mem_left() - (3 * 16 * static_cast<int64_t>(N) * N + 300000));
      tc_lincomb("ci.Hvvoo", "ci.Hvvoo", nullptr, 0, 0, 0, no, nv, 0, 0.0);
      amp_ao_ladder("VNNNN", "Ca", "ci.Tnnoo", "ci.Gnnoo", "ci.Tvvoo", "ci.Hvvoo", N, Nc, no, nv);
      if (block != nullptr) mem_free(block);
      expect_ladder_equal(no, nv, "Nc " + std::to_string(Nc) + " small arena " + std::to_string(small));
    }
    free_ladder_arrays();
  }
}

// The ladder the iterative solvers take (amp_ao_ladder_either): with the
// arena of this test the packed operators are built, and the ladder
// through them equals the vvvv ladder as the pass over the stream does.
TEST(LadderWater, PackedLadderOfTheSolversEqualsTheVvvvLadder) {
  setup();
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  for (int Nc : {0, 1}) {
    const int no = na - Nc, nv = N - na;
    transform(Nc, 4);
    vvvv_reference(N, no, nv);
    const AmpPackedLadder packed = amp_ladder_packed_for_solve("ci.Lnnnn", "VNNNN", no, 1);
    EXPECT_GT(packed.panels, 0) << "Nc " << Nc << ": the solvers would pass over the stream every iteration";
    amp_ao_ladder_either(packed, "VNNNN", "Ca", "ci.Tnnoo", "ci.Gnnoo", "ci.Tvvoo", "ci.Hvvoo", N, Nc, no, nv);
    amp_ladder_packed_free(packed);
    EXPECT_EQ(amp_ladder_packed_for_solve("ci.Lnnnn", "VNNNN", no, 0).panels, 0);
    expect_ladder_equal(no, nv, "Nc " + std::to_string(Nc));
    free_ladder_arrays();
  }
}

enum Method { CCD, CID, CCSD, CISD, MP3, MP4SDTQ };
const char* kName[] = {"CCD", "CID", "CCSD", "CISD", "MP3", "MP4SDTQ"};

// One solver with the ladder flag set on integrals transformed without the
// vvvv class ("ci.Rvvvv" does not exist: the solvers must not read it).
double solve(Method m, int Nc) {
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  const int no = na - Nc, nv = N - na;
  transform(Nc, 3);
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  for (const char* a : {"ci.Tvvoo", "ci.Zvvoo", "ci.Pvvoo"}) tc_create_array(a, nv, nv, no, no, 1);
  tc_create_array("ci.Pvooo", nv, no, no, no, 1);
  tc_create_array("ci.Pvvvo", nv, nv, nv, no, 1);
  tc_create_array("ci.do", 1, no, 0, 0, 1);
  tc_create_array("ci.dv", 1, nv, 0, 0, 1);
  for (const char* a : {"ci.Tnnoo", "ci.Gnnoo", "ci.Znnoo", "ci.Ynnoo"}) tc_create_array(a, N, N, no, no, 1);
  const double eref = 0.0;
  double etot = 0.0;
  const char *eo = "ci.eo", *ev = "ci.ev";
  std::string out;
  if (msg_master) testing::internal::CaptureStdout();
  switch (m) {
    case CCD:
      amp_ccd_solve(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Gvvoo", "ci.Qoooo",
                    "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv,
                    1, 60, 5, 1e-10);
      break;
    case CID:
      amp_cid_solve_b(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Tvvoo", "ci.Zvvoo", "ci.Gvvoo", "ci.Tnnoo",
                      "ci.Znnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv, 60, 5, 1e-10);
      break;
    case CCSD:
      amp_ccsd_solve(eo, ev, "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                     "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo", "ci.Qvooo",
                     "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N,
                     Nc, no, nv, 1, 60, 5, 1e-10);
      break;
    case CISD:
      amp_cisd_solve(eo, ev, "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                     "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", "ci.Tnnoo", "ci.Znnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref,
                     &etot, N, Nc, no, nv, 1, 60, 1e-10);
      break;
    case MP3:
      amp_mp3_energy(eo, ev, "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo", "ci.Foo",
                     "ci.Fvv", "ci.Roooo", "ci.Pvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca",
                     &eref, &etot, N, Nc, no, nv, 1);
      break;
    case MP4SDTQ:
      amp_mp4sdtq_energy(eo, ev, "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv", "ci.do",
                         "ci.dv", "ci.Roooo", "ci.Pvooo", "ci.Pvvoo", "ci.Rvovo", "ci.Pvvvo", "ci.Rvvvv", "ci.Tvo",
                         "ci.Tvvoo", "ci.Zvvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Tnnoo", "ci.Znnoo",
                         "ci.Gnnoo", "ci.Ynnoo", "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv, 1);
      break;
  }
  if (msg_master) out = testing::internal::GetCapturedStdout();
  if (getenv("SF_VERBOSE") != nullptr && msg_master) std::printf("%s", out.c_str());
  for (const char* a : {"ci.Ynnoo", "ci.Znnoo", "ci.Gnnoo", "ci.Tnnoo", "ci.dv", "ci.do", "ci.Pvvvo", "ci.Pvooo",
                        "ci.Pvvoo", "ci.Zvvoo", "ci.Tvvoo", "ci.Tvo"})
    tc_free_array(a);
  tran_closed_free(tran_closed_default_names(), 1, 3);
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  return etot;
}

TEST(LadderWater, SolversWithTheBasisFunctionLadderEqualPsi4) {
  setup();
  struct Case {
    Method m;
    int Nc;
    double ref;
  };
  for (const Case& c :
       {Case{CCD, 0, kWaterCcdAll}, Case{CID, 1, kWaterCidFrozenCore}, Case{CCSD, 1, kWaterCcsdFrozenCore},
        Case{CISD, 0, kWaterCisdAll}, Case{MP3, 1, kWaterMp3FrozenCore}, Case{MP4SDTQ, 0, kWaterMp4SdtqAll}}) {
    EXPECT_NEAR(solve(c.m, c.Nc), c.ref, 1e-9) << kName[c.m] << " Nc " << c.Nc;
    if (c.m < MP3) {
    }
  }
}

}  // namespace
