// The closed-shell triples on first-order amplitudes in the program's own
// RHF orbitals of water (def2-svp) equal psi4's MP4 triples energy
// (tools/mp4t_psi4_ref.py), with all electrons correlated and with the
// oxygen 1s orbital frozen; on 1 to 4 processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/triples.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/contract/mp4t_psi4_ref.inc"

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// E(T) of T2 = first-order amplitudes from the transformed integrals with
// Nc frozen core orbitals.
double mp4_triples(int N, int na, int Nc) {
  const int No = na - Nc, Nv = N - na;
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, Nc, No, Nv, 1, 3);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, Nc, No, Nv, 1, 3, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  tc_create_array("ci.Tvvoo", Nv, Nv, No, No, 1);
  tc_create_array("ci.Yvvoo", Nv, Nv, No, No, 1);
  tc_create_array("ci.Pvvvo", Nv, Nv, Nv, No, 1);
  tc_create_array("ci.Pvooo", Nv, No, No, No, 1);
  tc_create_array("ci.do", 1, No, 0, 0, 1);
  tc_create_array("ci.dv", 1, Nv, 0, 0, 1);
  // t_ij^ab = <ab|ij> / (e_i + e_j - e_a - e_b)
  tc_update_doubles("ci.Tvvoo", "ci.Rvvoo", "ci.eo", "ci.ev", No, Nv, -1, 0.0, -1.0);
  double e = 0.0;
  trip_energy("ci.Rvvvo", "ci.Rvooo", "ci.Tvvoo", "ci.eo", "ci.ev", "ci.Pvvvo", "ci.Pvooo", "ci.Yvvoo", "ci.do",
              "ci.dv", &e, No, Nv);
  // Each unordered triple once, without derivatives: the same energy.
  double e_only = 0.0;
  trip_energy_only(nullptr, "ci.Rvvvo", "ci.Rvooo", nullptr, "ci.Tvvoo", "ci.eo", "ci.ev", &e_only, nullptr, No, Nv);
  double e_all = e;
  msg_op(&e_only, 1, MSG_DOUBLE, 0, 'b');
  msg_op(&e_all, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_NEAR(e_only, e_all, 1e-12) << "Nc " << Nc;
  for (const char* a : {"ci.dv", "ci.do", "ci.Pvooo", "ci.Pvvvo", "ci.Yvvoo", "ci.Tvvoo"}) tc_free_array(a);
  tran_closed_free(n, 1, 3);
  msg_op(&e, 1, MSG_DOUBLE, 0, 'b');
  return e;
}

TEST(TriplesWater, FirstOrderAmplitudesGivePsi4sMp4Triples) {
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
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  EXPECT_NEAR(sf::stored_double("ESCF"), kWaterScf, 1e-9);
  EXPECT_NEAR(mp4_triples(N, na, 0), kWaterMp4TriplesAll, 1e-10);
  EXPECT_NEAR(mp4_triples(N, na, 1), kWaterMp4TriplesFrozenCore, 1e-10);
}

}  // namespace
