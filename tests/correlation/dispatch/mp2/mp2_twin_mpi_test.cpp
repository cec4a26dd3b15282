// The MP2 driver on stored integrals with psi4's SCF orbitals (6-31G*, the
// oxygen 1s frozen; tests/correlation/response/resp_psi4_ref.inc): the
// energy equals psi4's MP2, and the relaxed one-particle density with the
// two-particle density it leaves on the integral file give the energy back,
//   E = tr(H D) + sum over the file of Gamma (ab|cd) + E_nn,
// the energy twin of the gradient (the MP2 energy functional is homogeneous
// of degree one in the one- and two-electron integrals), closed shell,
// unrestricted and restricted open shell (the water cation).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "correlation/dispatch/mp2/mp2.hpp"
#include "correlation/response/response_fixture.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/gradient.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

using rt::from;
using rt::tri;
using rt::Vec;

class Mp2Twin : public rt::Response {
 protected:
  // The relaxed driver from the stored orbitals, then the energy twin.
  // kind: 0 closed shell, 1 unrestricted, 2 restricted open shell (Fock
  // matrices "Fa", "Fb" stored by the caller).
  void check(double escf, double emp2, int noa, int nob, int kind) {
    const int N = N_;
    const bool closed = kind != 1;
    for (const char* name : {"Da", "Db", "D", "W"}) room(name, tri(N));
    if (kind != 2)
      for (const char* name : {"Fa", "Fb"}) room(name, tri(N));
    double E = escf;
    if (msg_master) ::testing::internal::CaptureStdout();
    corr_mp2_relaxed(1e-10, "VNNNN", "Ca", closed ? "Ca" : "Cb", "ea", closed ? "ea" : "eb", "Fa", "Fb", "Da", "Db",
                     "D", "W", &E, 1, noa, nob, N, closed ? 1 : 0);
    double enn = 0.0, nuc[9] = {};
    const double field[3] = {0.0, 0.0, 0.0};
    int1e_one_electron_integrals("Molecule", nullptr, "Basis", "twin.S", "twin.H", "twin.T", nullptr, nullptr, nullptr,
                                 nullptr, nullptr, &enn, field, nuc, 0, 1e-15);
    double e2el = 0.0;
    int2e_energy_stored("VNNNN", &e2el, s_.basis, 1e-14);
    const std::string report = msg_master ? ::testing::internal::GetCapturedStdout() : std::string();
    if (msg_master) {
      EXPECT_NEAR(E, emp2, 1e-9) << report;
      const Vec D = get("D", tri(N)), H = get("twin.H", tri(N));
      EXPECT_NEAR(trace(D, H.data(), N) + e2el + enn, E, 1e-9);
      for (const char* name : {"twin.H", "twin.T", "twin.S"}) store_free(name);
    }
  }
};

TEST_F(Mp2Twin, ClosedShell) {
  load(rt::water_input());
  put("Ca", from(kWaterRhfCa, N_ * N_));
  put("ea", from(kWaterRhfEa, N_));
  check(kWaterRhfScf, kWaterRhfMp2, 4, 4, 0);
}

TEST_F(Mp2Twin, Unrestricted) {
  load(rt::hydroxyl_input());
  put("Ca", from(kHydroxylUhfCa, N_ * N_));
  put("Cb", from(kHydroxylUhfCb, N_ * N_));
  put("ea", from(kHydroxylUhfEa, N_));
  put("eb", from(kHydroxylUhfEb, N_));
  check(kHydroxylUhfScf, kHydroxylUhfMp2, 4, 3, 1);
}

TEST_F(Mp2Twin, RestrictedOpenShell) {
  load(rt::water_input());
  put("Ca", from(kWaterCationRohfCa, N_ * N_));
  put("ea", from(kWaterCationRohfEa, N_));
  put("Fa", from(kWaterCationRohfFa, tri(N_)));
  put("Fb", from(kWaterCationRohfFb, tri(N_)));
  check(kWaterCationRohfScf, kWaterCationRohfScf + kWaterCationRohfE2, 4, 3, 2);
}

}  // namespace
