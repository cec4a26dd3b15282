// The relativistic passes refuse a component count they do not know, on
// entry and with a line that names it.
#include <gtest/gtest.h>

#include "integrals/fitting/fitting.hpp"
#include "support/test_support.hpp"

namespace {

TEST(ComponentRefusal, UnknownCountsEndTheRunWithTheirName) {
  test_runtime_init();
  EXPECT_FATAL(fit_coulomb_matrix_pvp(nullptr, nullptr, nullptr, nullptr, 1, 3, 1e-12),
               "fit_coulomb_matrix_pvp: component count 3 is not available");
  EXPECT_FATAL(fit_density_projection_pvp(nullptr, nullptr, nullptr, nullptr, 1, 0, 1e-12),
               "fit_density_projection_pvp: component count 0 is not available");
  EXPECT_FATAL(fit_coulomb_gradient_pvp(nullptr, nullptr, nullptr, nullptr, nullptr, 1, 5, 1e-12),
               "fit_coulomb_gradient_pvp: component count 5 is not available");
  EXPECT_FATAL(fit_coulomb_deriv1_pvp(nullptr, nullptr, nullptr, nullptr, 1, 5, 1e-12),
               "fit_coulomb_deriv1_pvp: component count 5 is not available");
  EXPECT_FATAL(fit_coulomb_deriv2_pvp(nullptr, nullptr, nullptr, nullptr, nullptr, 1, 3, 1e-12),
               "fit_coulomb_deriv2_pvp: component count 3 is not available");
}

}  // namespace
