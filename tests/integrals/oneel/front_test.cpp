// The one-electron front ends refuse what they cannot compute, each with a
// line that names the cause.
#include <gtest/gtest.h>

#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/mem.hpp"

namespace {

TEST(FrontDeath, RefusalsNameTheirCause) {
  test_runtime_init();
  Molecule* m;
  Basis* b;
  oneel_read_system(kOneelWater, "DMol", "DBas", &m, &b);
  double e, mom[9];
  const double F[3] = {0.0, 0.0, 0.01};
  EXPECT_FATAL(int1e_one_electron_integrals("DMol", "ECP", "DBas", "S", "H", "T", "M", nullptr, nullptr, nullptr,
                                            nullptr, &e, F, mom, 1, 1e-12),
               "effective core potentials cannot be combined with the scalar-relativistic Hamiltonian");
  EXPECT_FATAL(int1e_one_electron_integrals("DMol", nullptr, "DBas", "S", "H", "T", nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &e, F, mom, 0, 1e-12),
               "an electric field needs the moment matrices");
  EXPECT_FATAL(int1e_vq_integrals_front("DMol", "DBas", "Vq", 1, 1e-12),
               "per-nucleus attraction matrices are not available for a basis with two coefficient sets");
  // A missing ECP entry ends the run through the store's own message.
  EXPECT_FATAL(int1e_one_electron_integrals("DMol", "NoSuchECP", "DBas", "S", "H", "T", nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &e, nullptr, mom, 0, 1e-12),
               "read 'NoSuchECP'");
  // The scalar-relativistic attraction knows modes 1, 2 and 5 only.
  EXPECT_FATAL(int1e_nuclear_pvp(m, b, nullptr, 3, 1e-12), "int1e_nuclear_pvp: mode 3 is not available");
  mem_free(m);
}

}  // namespace
