// The second-order energy on a multiconfigurational reference, water 6-31G
// from psi4's integrals and RHF orbitals (tools/mcscf_psi4_ref.py): with the
// active orbitals all doubly occupied, or all empty, the reference is the
// RHF determinant and the total second-order energy is the MP2 energy with
// the oxygen 1s frozen (psi4). The filled active space exercises the
// classes f -> v, ff -> vv and of -> vv, the empty one o -> f, oo -> ff and
// oo -> fv, both o -> v (zero for RHF orbitals) and the closed-shell pairs.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "correlation/mcscf/mcscf.hpp"
#include "correlation/mcscf/stream_model.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/mcscf/mcscf_psi4_ref.inc"

using Vec = std::vector<double>;
using mc_test::pk;

// The value printed after a label line.
double after(const std::string& out, const char* label) {
  const size_t at = out.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + std::string(label).size()));
}

std::string caspt2(int Nc, int Nd, int No, int na, int nb, int Nst = 1) {
  const int N = kMcN;
  const int64_t nn = int64_t{N} * (N + 1) / 2;
  const Vec C(std::begin(kMcC), std::end(kMcC)), H(std::begin(kMcH), std::end(kMcH));
  // RHF spin density of the five doubly occupied orbitals.
  Vec Dm(nn, 0.0);
  for (int i = 0; i < 5; ++i)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) Dm[pk(p, q)] += C[i * N + p] * C[i * N + q];
  if (msg_master) {
    store_write("H", 0, H.data(), 8 * nn);
    store_write("Ca", 0, C.data(), 8 * C.size());
    store_alloc("ea", 8 * N);
    store_alloc("eb", 8 * N);
    store_write("Da", 0, Dm.data(), 8 * nn);
    store_write("Db", 0, Dm.data(), 8 * nn);
    for (const char* s : {"D", "Fa", "Fb"}) store_alloc(s, 8 * nn);
    testing::internal::CaptureStdout();
  }
  const double w[2] = {1.0 / Nst, 1.0 / Nst};
  corr_caspt2("H", "VNNNN", "Ca", "ea", "eb", "Da", "Db", "D", "Fa", "Fb", &kMcEnn, w, Nc, Nd, No, na, nb, N, Nst,
              1e-10);
  std::string out;
  if (msg_master) {
    out = testing::internal::GetCapturedStdout();
    for (const char* s : {"Fb", "Fa", "D", "Db", "Da", "eb", "ea", "Ca", "H"}) store_free(s);
  }
  return out;
}

void write_water_stream() {
  mc_test::Model m;
  m.S = static_cast<int>(kMcShells.size());
  m.first.assign(1, 0);
  for (int s : kMcShells) m.first.push_back(m.first.back() + s);
  m.n = m.first.back();
  m.X.assign(std::begin(kMcEri), std::end(kMcEri));
  mc_test::write_stream(m);
}

TEST(Caspt2, SingleDeterminantReferenceIsFrozenCoreMp2) {
  test_runtime_init(64, 128);
  write_water_stream();
  const std::string filled = caspt2(1, 2, 2, 2, 2);
  const std::string empty = caspt2(1, 4, 2, 0, 0);
  // Three frozen orbitals: no correlated doubly occupied orbital (no pair
  // energy E2(vvoo)) or one, the same MP2.
  const std::string nd0 = caspt2(3, 0, 2, 2, 2);
  const std::string nd1 = caspt2(3, 1, 1, 1, 1);
  if (msg_master) {
    for (const std::string* o : {&filled, &empty}) {
      EXPECT_NEAR(after(*o, "H2:\n"), kMcMp2Energy, 1e-7);
      EXPECT_NEAR(after(*o, "  o ->  v :\n"), 0.0, 1e-9);
    }
    EXPECT_NEAR(after(nd0, "E2(vvoo) = "), 0.0, 1e-12);
    EXPECT_NEAR(after(nd0, "H2:\n"), after(nd1, "H2:\n"), 1e-8);
    EXPECT_GT(after(nd0, "H2:\n"), kMcMp2Energy);
    EXPECT_LT(after(nd0, "H2:\n"), kMcScfEnergy - 1e-3);
    // Each arrangement has its own non-zero classes.
    EXPECT_LT(after(filled, " ff -> vv :\n"), -1e-3);
    EXPECT_LT(after(filled, " of -> vv :\n"), -1e-3);
    EXPECT_NEAR(after(filled, " oo -> ff :\n"), 0.0, 1e-12);
    EXPECT_LT(after(empty, " oo -> ff :\n"), -1e-3);
    EXPECT_LT(after(empty, " oo -> fv :\n"), -1e-3);
    EXPECT_NEAR(after(empty, " ff -> vv :\n"), 0.0, 1e-12);
  }
  store_free("VNNNN");
}

// Two electrons in the highest occupied and lowest virtual RHF orbitals: a
// two-determinant reference, every class with active orbitals at work. The
// element of the first state does not depend on the other states computed
// beside it (its perturbers, numerators and denominators are its own).
TEST(Caspt2, FirstStateAloneOrWithASecond) {
  test_runtime_init(64, 128);
  write_water_stream();
  const std::string one = caspt2(1, 3, 2, 1, 1, 1);
  const std::string two = caspt2(1, 3, 2, 1, 1, 2);
  if (msg_master) {
    EXPECT_NEAR(after(two, "H2:\n"), after(one, "H2:\n"), 1e-8);
    for (const char* c : {"  f ->  v :\n", "  o ->  f :\n", " ff -> vv :\n", " of -> vv :\n", " oo -> fv :\n",
                          " of -> fv :\n", " oo -> ff :\n"}) {
      EXPECT_NEAR(after(two, c), after(one, c), 1e-9) << c;
      // The singles into the active space nearly vanish on RHF orbitals.
      if (std::string(c) != "  o ->  f :\n") {
        EXPECT_LT(after(one, c), -1e-5) << c;
      }
    }
    // Between RHF and MP2: a small correction to the frozen-core MP2.
    EXPECT_NEAR(after(one, "H2:\n"), kMcMp2Energy, 0.05);
  }
  store_free("VNNNN");
}

}  // namespace
