// Refusals of the kernels: an unknown mode ends the run naming the kernel,
// an operand used with another shape than it was made with ends it naming
// the kernel and the array, and the triples refuse occupied energies that
// do not lie below the virtual ones, and the triples short of arena room
// (energy only, and with derivatives) name the room their whole pass needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/triples.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

class Refusals : public testing::Test {
 protected:
  void SetUp() override {
    if (msg_nproc > 1) GTEST_SKIP() << "death tests on one process";
    test_runtime_init(16, 16);
    store_close();
    store_open("", -16);
  }
};

TEST_F(Refusals, UnknownModesAndShapes) {
  const int no = 2, nv = 3;
  for (const char* n : {"Z", "X", "Y"}) tc_create_array(n, nv, nv, no, no, 1);
  tc_create_array("T", nv, no, 0, 0, 1);
  EXPECT_FATAL(XacikYcbkj_b("Z", "X", "Y", no, nv, 3, 1.0, 0.0), "0: XacikYcbkj_b: unknown mode 3");
  EXPECT_FATAL(XacikYcbkj("Z", "X", "Y", no, nv, 1, 1, 5, 1.0, 0.0), "XacikYcbkj: unknown Y flag 5");
  EXPECT_FATAL(tc_vvoo_vo_to_vo("X", "T", "T", no, nv, 0, 1.0, 0.0), "tc_vvoo_vo_to_vo: unknown flag 0");
  EXPECT_FATAL(tc_fock_oo_doubles("Z", "X", "T", no, nv, 2, 1.0, 0.0), "tc_fock_oo_doubles: unknown code 2");
  // Y made as (nv, nv, no, no), used by XbcajYbcij as X (nv, nv, nv, no)
  EXPECT_FATAL(XbcajYbcij("Y", "X", "T", no, nv), "XbcajYbcij: array 'Y' was made as \\(3, 3, 2, 2, 1\\)");
}

TEST_F(Refusals, TriplesNeedOccupiedBelowVirtual) {
  const int no = 2, nv = 2;
  for (const char* n : {"V", "dV"}) tc_create_array(n, nv, nv, nv, no, 1);
  for (const char* n : {"X", "dX"}) tc_create_array(n, nv, no, no, no, 1);
  for (const char* n : {"T", "dT"}) tc_create_array(n, nv, nv, no, no, 1);
  for (const char* n : {"eo", "deo"}) tc_create_array(n, 1, no, 0, 0, 1);
  for (const char* n : {"ev", "dev"}) tc_create_array(n, 1, nv, 0, 0, 1);
  const double eo[2] = {-0.5, 0.3}, ev[2] = {0.4, 0.2};
  store_write("eo", 0, eo, 16);
  store_write("ev", 0, ev, 16);
  double e = 0.0;
  EXPECT_FATAL(trip_energy("V", "X", "T", "eo", "ev", "dV", "dX", "dT", "deo", "dev", &e, no, nv),
               "trip_energy: occupied orbital 2 \\(energy 0.30000000\\) does not lie below virtual orbital 4 "
               "\\(energy 0.20000000\\)");
  EXPECT_FATAL(trip_energy_only(nullptr, "V", "X", nullptr, "T", "eo", "ev", &e, nullptr, no, nv),
               "trip_energy_only: occupied orbital 2 \\(energy 0.30000000\\) does not lie below virtual orbital 4 "
               "\\(energy 0.20000000\\)");
}

// The streamed triples take, in this order, W (2 nv^3 + 6 nv (nv + no)),
// the orbital energies (no + nv), the energy parts (2 no^3) and three slots
// of two nv^2 (nv + no) blocks and one nv no^2 block, each rounded up to 64
// bytes. With room for W, the parts and two slots, the run ends naming all
// of it (it named the third slot's first block); with exactly that room it
// runs.
TEST_F(Refusals, TriplesShortOfRoomNameTheWholePass) {
  const int64_t no = 4, nv = 40;
  tc_create_array("V", nv, nv, nv, no, 1);
  tc_create_array("X", nv, no, no, no, 1);
  tc_create_array("T", nv, nv, no, no, 1);
  tc_create_array("eo", 1, no, 0, 0, 1);
  tc_create_array("ev", 1, nv, 0, 0, 1);
  const double eo[4] = {-1.0, -1.0, -1.0, -1.0};
  store_write("eo", 0, eo, sizeof eo);
  double ev[40];
  for (double& x : ev) x = 1.0;
  store_write("ev", 0, ev, sizeof ev);
  auto rounded = [](int64_t n) { return (8 * n + 63) / 64 * 64; };
  const int64_t fixed = rounded(2 * nv * nv * nv + 6 * nv * (nv + no)) + rounded(no + nv) + rounded(2 * no * no * no);
  const int64_t slot = 2 * rounded(nv * nv * (nv + no)) + rounded(nv * no * no);
  // Padding that leaves `room` bytes for the call.
  auto pad_to = [](int64_t room) { return mem_alloc(mem_left() - room); };
  double e = 0.0;
  {
    void* pad = pad_to(fixed + 2 * slot + slot / 2);
    const int64_t used = mem_capacity() - mem_left() - 64;
    const std::string need = "we need " + std::to_string(used + fixed + 3 * slot) + " bytes of memory";
    EXPECT_FATAL(trip_energy_only(nullptr, "V", "X", nullptr, "T", "eo", "ev", &e, nullptr, no, nv), need);
    mem_free(pad);
  }
  void* pad = pad_to(fixed + 3 * slot);
  trip_energy_only(nullptr, "V", "X", nullptr, "T", "eo", "ev", &e, nullptr, no, nv);
  EXPECT_EQ(e, 0.0);  // no doubles: no triples energy
  mem_free(pad);
}

// The triples with derivatives take, in this order, W and dW with the
// nv^3 of scratch after each (3 nv^3), the blocks of I and J of the doubles
// (nv^2 no) and vvvo (nv^3) classes side by side, those of K side by side,
// their accumulators alike, the doubles derivative block of K, three vooo
// blocks (nv no^2) and three accumulators, the orbital energies and their
// derivatives (no + nv each), and per triple the scratch of W's
// derivative, 4 nv (2nv + 2no) + 2 nv (nv + no); each rounded up to 64
// bytes. With room for all but part of the scratch, the run ends naming all
// of it (it named the first block that did not fit, and at that size the
// next); with exactly that room it runs.
TEST_F(Refusals, TriplesWithDerivativesShortOfRoomNameTheWholePass) {
  const int64_t no = 3, nv = 24;
  for (const char* x : {"T", "dT"}) tc_create_array(x, nv, nv, no, no, 1);
  for (const char* x : {"V", "dV"}) tc_create_array(x, nv, nv, nv, no, 1);
  for (const char* x : {"X", "dX"}) tc_create_array(x, nv, no, no, no, 1);
  tc_create_array("eo", 1, no, 0, 0, 1);
  tc_create_array("ev", 1, nv, 0, 0, 1);
  tc_create_array("deo", 1, no, 0, 0, 1);
  tc_create_array("dev", 1, nv, 0, 0, 1);
  const std::vector<double> eo(no, -1.0), ev(nv, 1.0);
  store_write("eo", 0, eo.data(), 8 * no);
  store_write("ev", 0, ev.data(), 8 * nv);
  auto rounded = [](int64_t n) { return (8 * n + 63) / 64 * 64; };
  const int64_t v3 = nv * nv * nv, t = nv * nv * no, kk = 2 * nv + 2 * no;
  const int64_t scratch = rounded(4 * nv * kk + 2 * nv * (nv + no));
  const int64_t whole = rounded(3 * v3) + 2 * rounded(2 * v3 + 2 * t) + 2 * rounded(v3 + t) + rounded(t) +
                        6 * rounded(nv * no * no) + 2 * rounded(no + nv) + scratch;
  auto pad_to = [](int64_t room) { return mem_alloc(mem_left() - room); };
  double e = 0.0;
  auto run = [&] { trip_energy("V", "X", "T", "eo", "ev", "dV", "dX", "dT", "deo", "dev", &e, no, nv); };
  {
    void* pad = pad_to(whole - scratch / 2);
    const int64_t used = mem_capacity() - mem_left() - 64;
    EXPECT_FATAL(run(), "we need " + std::to_string(used + whole) + " bytes of memory");
    mem_free(pad);
  }
  void* pad = pad_to(whole);
  run();
  EXPECT_EQ(e, 0.0);  // no doubles: no triples energy
  mem_free(pad);
}

}  // namespace
