/*
 * Checks that xc_functional_by_name turns a name, plus optional parameter and count arrays, into a
 * filled Functional and returns 1 on a match, 0 otherwise. One test walks a table of fixed names;
 * the others cover a mixing fraction taken from the parameters, a family sized by the counts, and
 * names that must not match. Floating-point fields are compared exactly, so stored values must be
 * bit-identical to the literals here.
 */
#include "dft/functional_table.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Expected {
  const char* name;
  int exchange, correlation, order;
  double exact, dft;
  double p0, p1, p2;  // the first parameters, -1: kept from the input
};

// The name table of the `dft` group's functional key.
constexpr Expected kTable[] = {
    {"HF", 0, 0, 0, 1.0, 1.0, -1, -1, -1},       {"S", 1, 0, 0, 0.0, 1.0, -1, -1, -1},
    {"LSD", 1, 1, 0, 0.0, 1.0, -1, -1, -1},      {"VWN", 1, 2, 0, 0.0, 1.0, -1, -1, -1},
    {"VWN5", 1, 8, 0, 0.0, 1.0, -1, -1, -1},     {"B", 3, 0, 1, 0.0, 1.0, -1, -1, -1},
    {"A", 7, 0, 1, 0.0, 1.0, -1, -1, -1},        {"BLYP", 3, 4, 1, 0.0, 1.0, -1, -1, -1},
    {"SLYP0", 1, 9, 0, 0.0, 1.0, -1, -1, -1},    {"OLYP", 6, 4, 1, 0.0, 1.0, -1, -1, -1},
    {"PBE", 2, 3, 1, 0.0, 1.0, -1, -1, -1},      {"MPBE", 4, 3, 1, 0.0, 1.0, -1, -1, -1},
    {"BPBE", 5, 3, 1, 0.0, 1.0, -1, -1, -1},     {"HFLSD", 0, 1, 0, 1.0, 0.0, -1, -1, -1},
    {"HFPBE", 0, 3, 1, 1.0, 0.0, -1, -1, -1},    {"HFLYP", 0, 4, 1, 1.0, 0.0, -1, -1, -1},
    {"B2PBE", 3, 5, 1, 0.2, 0.8, 0.00378, 0.0042, 1.0},
    {"B3PBE", 3, 5, 1, 0.2, 0.8, 0.00378, 0.0042, 0.81},
    {"B1LYP", 3, 6, 1, 0.2, 0.8, 0.0042, 0.0042, 1.0},
    {"B2LYP", 3, 6, 1, 0.2, 0.8, 0.00378, 0.0042, 1.0},
    {"B3LYP", 3, 6, 1, 0.2, 0.8, 0.00378, 0.0042, 0.81},
    {"B3LYP_PW", 3, 7, 1, 0.2, 0.8, 0.00378, 0.0042, 0.81},
};

TEST(FunctionalTable, EveryName) {
  double p[32];
  // Gives 0.5, 1.5, up to 31.5: all different, and none equal to an override in the table, so a
  // shifted copy or a missed override shows up.
  for (int i = 0; i < 32; ++i) p[i] = 0.5 + i;  // recognisable input parameters
  const int n[5] = {1, 2, 3, 4, 5};
  for (const Expected& e : kTable) {
    Functional f;
    // Fills the struct with a non-zero pattern so that a field the lookup forgets to write cannot
    // pass as 0, which matters for kinetic and nparam below.
    std::memset(&f, 0x5a, sizeof f);
    ASSERT_EQ(xc_functional_by_name(&f, e.name, p, n), 1) << e.name;
    EXPECT_EQ(f.exchange, e.exchange) << e.name;
    EXPECT_EQ(f.correlation, e.correlation) << e.name;
    EXPECT_EQ(f.deriv_order, e.order) << e.name;
    EXPECT_EQ(f.exact_exchange, e.exact) << e.name;
    EXPECT_EQ(f.dft_exchange, e.dft) << e.name;
    // For B3LYP the first three become 0.00378, 0.0042 and 0.81; for PBE they stay 0.5, 1.5 and
    // 2.5.
    EXPECT_EQ(f.p[0], e.p0 < 0 ? p[0] : e.p0) << e.name;
    EXPECT_EQ(f.p[1], e.p1 < 0 ? p[1] : e.p1) << e.name;
    EXPECT_EQ(f.p[2], e.p2 < 0 ? p[2] : e.p2) << e.name;
    for (int i = 3; i < 32; ++i) EXPECT_EQ(f.p[i], p[i]) << e.name << " p" << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.n[i], n[i]) << e.name;
    EXPECT_EQ(f.kinetic, 0) << e.name;
    EXPECT_EQ(f.nparam, 0) << e.name;
  }
}

TEST(FunctionalTable, HybridPbeFraction) {
  Functional f;
  // Without parameters the exact share falls back to 0.25; below, p[0] = 0.4 replaces it and the
  // DFT share follows as the remainder.
  ASSERT_EQ(xc_functional_by_name(&f, "PBE1", nullptr, nullptr), 1);
  EXPECT_EQ(f.exact_exchange, 0.25);
  EXPECT_EQ(f.dft_exchange, 0.75);
  EXPECT_EQ(f.exchange, 2);
  EXPECT_EQ(f.correlation, 3);
  double p[32] = {0.4};
  ASSERT_EQ(xc_functional_by_name(&f, "PBE1", p, nullptr), 1);
  EXPECT_EQ(f.exact_exchange, 0.4);
  EXPECT_EQ(f.dft_exchange, 1.0 - 0.4);
  EXPECT_EQ(f.p[0], 0.4);
}

TEST(FunctionalTable, VggaFamily) {
  // Distinct counts give distinct sizes: 26, 30 and 6 for the three cases.
  const int n[5] = {3, 2, 4, 7, 9};
  const struct {
    const char* name;
    int order, variant, size;
  } cases[] = {
      {"VGGA", 1, 0, 3 * 2 * 4 + 2},
      {"VGGA#1", 1, 1, 3 * 2 * 4 + 4 + 2},
      {"VT2", 2, 2, 3 * 2},
  };
  for (const auto& c : cases) {
    Functional f;
    ASSERT_EQ(xc_functional_by_name(&f, c.name, nullptr, n), 1) << c.name;
    EXPECT_EQ(f.exchange, 16) << c.name;
    EXPECT_EQ(f.correlation, 0) << c.name;
    EXPECT_EQ(f.deriv_order, c.order) << c.name;
    EXPECT_EQ(f.kinetic, 1) << c.name;
    EXPECT_EQ(f.n[3], 7) << c.name;
    // The input 9 is overwritten by the variant, while n[3] keeps its 7.
    EXPECT_EQ(f.n[4], c.variant) << c.name;
    EXPECT_EQ(f.nparam, c.size) << c.name;
    EXPECT_EQ(f.exact_exchange, 0.0) << c.name;
    EXPECT_EQ(f.dft_exchange, 1.0) << c.name;
  }
}

TEST(FunctionalTable, UnknownNamesKeepStartValues) {
  const double p[32] = {0.1, 0.2};
  // Matching is case-sensitive and on the whole name: neither a longer string nor a prefix of
  // B3LYP may match.
  for (const char* name : {"B3LYP-X", "pbe", "", "PBE0", "B3LY"}) {
    Functional f;
    EXPECT_EQ(xc_functional_by_name(&f, name, p, nullptr), 0) << name;
    // Even on failure the defaults and the caller's parameters are written; deriv_order stays at
    // -1.
    EXPECT_EQ(f.exact_exchange, 0.0);
    EXPECT_EQ(f.dft_exchange, 1.0);
    EXPECT_EQ(f.deriv_order, -1);
    EXPECT_EQ(f.p[1], 0.2);
  }
}

}  // namespace
