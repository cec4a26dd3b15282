// Energy-steered dynamics: the printed schedule, the total energy held at
// its target, and the start at rest when the gradient is zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "semiempirical/dynamics/dynamics.hpp"
#include "support/test_support.hpp"

namespace {

std::unique_ptr<ForceFieldRecord> demo_force_field() {
  auto r = std::make_unique<ForceFieldRecord>();
  FILE* f = std::fopen(test_source_path("data/forcefield_demo.mm").c_str(), "r");
  EXPECT_NE(f, nullptr);
  mm_parse_data(f, "mmdata", r.get());
  std::fclose(f);
  return r;
}

struct Line {
  double t, E, U, T, s;
};

std::vector<Line> step_lines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    if (std::sscanf(text.c_str(), "t=%lf E=%lf U=%lf T=%lf s=%lf", &l.t, &l.E, &l.U, &l.T, &l.s) == 5)
      lines.push_back(l);
  }
  return lines;
}

// Water, bent away from its minimum.
struct Water {
  double xyz[9] = {0.0, 0.0, 0.1, 1.9, 0.0, -0.1, -0.4, 1.8, 0.0};
  int Z[3] = {8, 1, 1};
  char names[96] = {};
  int k[96];
  Water() {
    std::snprintf(names, 32, "O");
    std::snprintf(names + 32, 32, "HO");
    std::snprintf(names + 64, 32, "HO");
    for (int& v : k) v = -1;
    k[0] = 1;
    k[1] = 2;
    k[32] = 0;
    k[64] = 0;
  }
};

// Excess 0.01 per atom falling to 0.004 over t1 = 2, then to 0 over
// t2 = 1; dt = 0.1: Nt = floor(3.125 / 0.1) = 31 steps, 30 printed lines
// at t = 0 .. 2.9. Where the velocities were rescaled (s != 1) the printed
// total is the target Umin + excess(t), Umin the lowest U printed so far
// (the step-0 energy equals the first line's); both are printed to 1e-10.
TEST(MdIntegrate, TotalEnergyFollowsTheSchedule) {
  test_runtime_init();
  const auto ff = demo_force_field();
  Water w;
  const double t[2] = {2.0, 1.0}, e[3] = {0.03, 0.012, 0.0};
  testing::internal::CaptureStdout();
  md_integrate(w.xyz, w.Z, w.names, w.k, ff.get(), 3, 32, t, e, 7, 0.1, 9.5);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n\n Dynamics:\n e=0.03000000,0.01200000,0.00000000\n t=       2.0,       1.0\n"
                     " dt=0.100000 Nt=31,7 r=9.500000\n"),
            std::string::npos)
      << out;
  const std::vector<Line> lines = step_lines(out);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_NEAR(lines[0].t, 0.0, 1e-12);
  EXPECT_NEAR(lines[29].t, 2.9, 1e-9);
  EXPECT_NEAR(lines[0].T, 0.03, 1e-10);  // step 1 at the start geometry: f K = e1
  double Umin = lines[0].U;
  int rescaled = 0;
  for (const Line& l : lines) {
    Umin = std::min(Umin, l.U);
    const double target = l.t < 2.0 ? Umin + 0.03 + (0.012 - 0.03) * l.t / 2.0 : Umin + 0.012 - 0.012 * (l.t - 2.0);
    if (l.s != 1.0) {
      EXPECT_NEAR(l.E, target, 1.5e-10) << "t=" << l.t;
      ++rescaled;
    } else {
      EXPECT_GE(l.U, target - 1e-10) << "unscaled only when U alone reaches the target, t=" << l.t;
    }
    EXPECT_NEAR(l.E, l.U + l.T, 1.5e-10);
  }
  EXPECT_GE(rescaled, 10);
  // Geometry every 7 steps: steps 7, 14, 21, 28.
  size_t count = 0;
  for (size_t p = out.find("Atomic Coordinates"); p != std::string::npos; p = out.find("Atomic Coordinates", p + 1))
    ++count;
  EXPECT_EQ(count, 4u);
}

// A single atom has no gradient: it starts at rest, with a note, and stays.
TEST(MdIntegrate, ZeroStartGradientStartsAtRest) {
  test_runtime_init();
  const auto ff = demo_force_field();
  double xyz[3] = {1.0, 2.0, 3.0};
  const int Z[1] = {8};
  char names[32] = "O";
  int k[32];
  for (int& v : k) v = -1;
  const double t[2] = {0.5, 0.0}, e[3] = {0.003, 0.003, 0.003};
  testing::internal::CaptureStdout();
  md_integrate(xyz, Z, names, k, ff.get(), 1, 32, t, e, 100, 0.1, 1.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" dynamics: the start gradient is zero; the molecule starts at rest"), std::string::npos);
  const std::vector<Line> lines = step_lines(out);
  ASSERT_EQ(lines.size(), 5u);
  for (const Line& l : lines) {
    EXPECT_EQ(l.T, 0.0);
    EXPECT_EQ(l.s, 1.0);
  }
  EXPECT_EQ(xyz[0], 1.0);
  EXPECT_EQ(xyz[2], 3.0);
}

}  // namespace
