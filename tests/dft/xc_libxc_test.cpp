// Energy densities and first and second derivatives of every functional and
// every named functional, against libxc 5.2.3. The libxc numbers are in
// xc_libxc_data.inc, written by tools/xc_libxc_ref.cpp (functional ids,
// parameters and points are listed there); libxc works in (rho_a, rho_b,
// sigma_aa, sigma_ab, sigma_bb) and is carried here to the gradient
// components by the chain rule through the sigmas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dft/xc.hpp"

namespace {

struct LibxcRow {
  double e;
  double vrho[2];
  double vsigma[3];
  double v2rho2[3];
  double v2rhosigma[6];
  double v2sigma2[6];
};

#include "xc_libxc_data.inc"

// The points of tools/xc_libxc_ref.cpp: (rho_a, grad_a, rho_b, grad_b).
const double kXcPoints[kLibxcPoints][8] = {
    {0.17, 0.05, -0.08, 0.11, 0.17, 0.05, -0.08, 0.11},
    {0.3, 0.05, -0.07, 0.11, 0.11, 0.02, 0.09, -0.04},
    {0.02, 0.3, 0.1, -0.2, 0.005, -0.04, 0.05, 0.06},
    {1.3, 1e-4, 2e-4, -1e-4, 0.9, 0.0, 1e-4, 0.0},
    {2e-4, 1e-4, -2e-4, 3e-4, 5e-5, 2e-5, 1e-5, -3e-5},
    {0.5, 0.2, 0.1, 0.3, 1e-3, 0.001, -0.002, 0.0005},
    {0.3, 0.0, 0.0, 0.0, 0.11, 0.0, 0.0, 0.0},
};
const int kZeroGradientPoint = 6;

// Rows of the data file.
enum Term {
  kLdaX, kPw, kPwExactA, kVwnRpa, kVwn5, kPbeX, kPbeC, kB88, kB88Hybrid, kB88OneParam, kB88Bpbe, kOptx, kLyp, kMpbe,
  kB3lyp, kPbeh
};

// Tolerances (relative, with a floor of 1e-2 of the largest entry of the
// same order at the point, for entries that are zero up to rounding):
// - 1e-12 where both sides use the same constants: the differences are
//   rounding of differently arranged formulas (largest seen 2.4e-13, LYP).
// - 2e-6 for the terms with libxc's PW92 (LDA_C_PW_MOD, also inside GGA_C_PBE
//   and PBEH): libxc's A are 0.0310907, 0.01554535, 0.0168869, ours are
//   (1 - ln 2)/pi^2, half of it, 1/(6 pi^2) to double precision (relative
//   differences up to 3e-7; largest difference seen 8.7e-7, in a second
//   derivative); with libxc's A set to ours (kPwExactA) the agreement is 1e-12.
// - 2e-6 for VWN (LDA_C_VWN_RPA, LDA_C_VWN, and B3LYP through VWN RPA):
//   libxc writes the A of the paramagnetic and ferromagnetic sets as
//   0.0310907 and 0.01554535 (largest difference seen 4.9e-7).
// - 3e-4 for mPBE (GGA_X_MPBE): libxc's C1 is 0.21951, ours PBE's
//   mu = 0.21951497276451706 (2.3e-5 relative); in the derivatives the C1
//   and C2 terms of dF/dy = C1/a + 2 C2 y/a^2 partly cancel, which makes
//   the difference up to 1.3e-4 at the large-gradient points.
double term_tolerance(int t) {
  switch (t) {
    case kPw: case kPbeC: case kPbeh: case kVwnRpa: case kVwn5: case kB3lyp: return 2e-6;
    case kMpbe: return 3e-4;
    default: return 1e-12;
  }
}

// libxc's derivatives of a weighted sum of rows at point p, carried to the
// eight variables ra, gax, gay, gaz, rb, gbx, gby, gbz.
struct Reference {
  double e = 0;
  double d1[8] = {};
  double d2[8][8] = {};
};

Reference reference(const std::vector<std::pair<int, double>>& terms, int p) {
  LibxcRow s;
  std::memset(&s, 0, sizeof s);
  for (auto [t, w] : terms) {
    const LibxcRow& r = kLibxc[t][p];
    s.e += w * r.e;
    for (int i = 0; i < 2; ++i) s.vrho[i] += w * r.vrho[i];
    for (int i = 0; i < 3; ++i) s.vsigma[i] += w * r.vsigma[i], s.v2rho2[i] += w * r.v2rho2[i];
    for (int i = 0; i < 6; ++i) s.v2rhosigma[i] += w * r.v2rhosigma[i], s.v2sigma2[i] += w * r.v2sigma2[i];
  }
  // F over I = rho_a, rho_b, s_aa, s_ab, s_bb; libxc's packed orders.
  double f1[5] = {s.vrho[0], s.vrho[1], s.vsigma[0], s.vsigma[1], s.vsigma[2]};
  double f2[5][5];
  const int rr[2][2] = {{0, 1}, {1, 2}};
  const int ss[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) f2[i][j] = s.v2rho2[rr[i][j]];
    for (int j = 0; j < 3; ++j) f2[i][2 + j] = f2[2 + j][i] = s.v2rhosigma[3 * i + j];
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) f2[2 + i][2 + j] = s.v2sigma2[ss[i][j]];
  // T1[I][u] = dI/du, T2[I][u][v] = d2I/du dv
  const double* x = kXcPoints[p];
  double t1[5][8] = {}, t2[5][8][8] = {};
  t1[0][0] = 1;
  t1[1][4] = 1;
  for (int i = 1; i < 4; ++i) {
    t1[2][i] = 2 * x[i];
    t1[3][i] = x[4 + i];
    t1[3][4 + i] = x[i];
    t1[4][4 + i] = 2 * x[4 + i];
    t2[2][i][i] = 2;
    t2[3][i][4 + i] = t2[3][4 + i][i] = 1;
    t2[4][4 + i][4 + i] = 2;
  }
  Reference r;
  r.e = s.e;
  for (int u = 0; u < 8; ++u)
    for (int i = 0; i < 5; ++i) r.d1[u] += f1[i] * t1[i][u];
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double h = 0;
      for (int i = 0; i < 5; ++i) {
        h += f1[i] * t2[i][u][v];
        for (int j = 0; j < 5; ++j) h += f2[i][j] * t1[i][u] * t1[j][v];
      }
      r.d2[u][v] = h;
    }
  return r;
}

// Our ex + ec and derivatives at point p (cut-off 1e-7: every density of the
// table is above 36 times it, where the floor is the identity).
Reference ours(const Functional& f, int p) {
  const double* x = kXcPoints[p];
  double ex, ec, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
  xc_functional(&f, x, x + 4, &ex, &ec, d1a, 1e-7, d1b, d2aa, d2ab, d2bb, nullptr, nullptr, nullptr, nullptr, 2);
  const double* b2[3] = {d2aa, d2ab, d2bb};
  Reference r;
  r.e = ex + ec;
  for (int u = 0; u < 8; ++u) r.d1[u] = u < 4 ? d1a[u] : d1b[u - 4];
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      int blk;
      const int e = xc_slot2(std::min(u, v), std::max(u, v), &blk);
      r.d2[u][v] = b2[blk][e];
    }
  return r;
}

void compare(const Reference& got, const Reference& ref, double tol, bool density_only, const std::string& what) {
  EXPECT_NEAR(got.e, ref.e, tol * std::fabs(ref.e) + 1e-300) << what << " energy";
  double s1 = 0, s2 = 0;
  for (int u = 0; u < 8; ++u) {
    s1 = std::max(s1, std::fabs(ref.d1[u]));
    for (int v = 0; v < 8; ++v) s2 = std::max(s2, std::fabs(ref.d2[u][v]));
  }
  for (int u = 0; u < 8; ++u) {
    if (density_only && u % 4 != 0) continue;
    EXPECT_NEAR(got.d1[u], ref.d1[u], tol * std::max(std::fabs(ref.d1[u]), 1e-2 * s1)) << what << " d1 " << u;
    for (int v = 0; v < 8; ++v) {
      if (density_only && v % 4 != 0) continue;
      EXPECT_NEAR(got.d2[u][v], ref.d2[u][v], tol * std::max(std::fabs(ref.d2[u][v]), 1e-2 * s2))
          << what << " d2 " << u << " " << v;
    }
  }
}

// A record with the columns of the functional table (derivative order as
// there; the evaluator does not read it).
struct Named {
  const char* name;
  double exact, fx;
  int x, c, order;
  double p0, p1, p2;
  std::vector<std::pair<int, double>> terms;  // libxc rows and weights
};

Functional record(const Named& n) {
  Functional f;
  std::memset(&f, 0, sizeof f);
  f.exact_exchange = n.exact;
  f.dft_exchange = n.fx;
  f.exchange = n.x;
  f.correlation = n.c;
  f.deriv_order = n.order;
  f.p[0] = n.p0;
  f.p[1] = n.p1;
  f.p[2] = n.p2;
  return f;
}

// Becke part of exchange type 5 plus the PBE-minus-Slater part scaled by
// (A - beta)/A, A = C_x mu/(4 (6 pi^2)^(2/3)) = 0.003361232459613792, beta = 0.000741.
const double kBpbeScale = (0.003361232459613792 - 0.000741) / 0.003361232459613792;

// The functional table of the input set-up, with the libxc sum each name
// must equal. B88 with beta 0.00378, gamma 0.0042 is libxc's B88 with
// beta 0.00378 and gamma beta = 6 * 0.0042 (kB88Hybrid); "A" is B88 with
// gamma 3 (kB88OneParam).
std::vector<Named> named_table() {
  return {
      {"S", 0, 1, 1, 0, 0, 0, 0, 0, {{kLdaX, 1}}},
      {"LSD", 0, 1, 1, 1, 0, 0, 0, 0, {{kLdaX, 1}, {kPw, 1}}},
      {"VWN", 0, 1, 1, 2, 0, 0, 0, 0, {{kLdaX, 1}, {kVwnRpa, 1}}},
      {"VWN5", 0, 1, 1, 8, 0, 0, 0, 0, {{kLdaX, 1}, {kVwn5, 1}}},
      {"B", 0, 1, 3, 0, 1, 0, 0, 0, {{kB88, 1}}},
      {"A", 0, 1, 7, 0, 1, 0, 0, 0, {{kB88OneParam, 1}}},
      {"BLYP", 0, 1, 3, 4, 1, 0, 0, 0, {{kB88, 1}, {kLyp, 1}}},
      {"OLYP", 0, 1, 6, 4, 1, 0, 0, 0, {{kOptx, 1}, {kLyp, 1}}},
      {"PBE", 0, 1, 2, 3, 1, 0, 0, 0, {{kPbeX, 1}, {kPbeC, 1}}},
      {"MPBE", 0, 1, 4, 3, 1, 0, 0, 0, {{kMpbe, 1}, {kPbeC, 1}}},
      {"BPBE", 0, 1, 5, 3, 1, 0, 0, 0, {{kB88Bpbe, 1}, {kPbeX, kBpbeScale}, {kLdaX, -kBpbeScale}, {kPbeC, 1}}},
      {"PBE1", 0.25, 0.75, 2, 3, 1, 0, 0, 0, {{kPbeX, 0.75}, {kPbeC, 1}}},
      {"HFLSD", 1, 0, 0, 1, 0, 0, 0, 0, {{kPw, 1}}},
      {"HFPBE", 1, 0, 0, 3, 1, 0, 0, 0, {{kPbeC, 1}}},
      {"B2PBE", 0.2, 0.8, 3, 5, 1, 0.00378, 0.0042, 1.0, {{kB88Hybrid, 0.8}, {kPbeC, 1}}},
      {"B3PBE", 0.2, 0.8, 3, 5, 1, 0.00378, 0.0042, 0.81, {{kB88Hybrid, 0.8}, {kPw, 0.19}, {kPbeC, 0.81}}},
      {"HFLYP", 1, 0, 0, 4, 1, 0, 0, 0, {{kLyp, 1}}},
      {"B1LYP", 0.2, 0.8, 3, 6, 1, 0.0042, 0.0042, 1.0, {{kB88, 0.8}, {kLyp, 1}}},
      {"B2LYP", 0.2, 0.8, 3, 6, 1, 0.00378, 0.0042, 1.0, {{kB88Hybrid, 0.8}, {kLyp, 1}}},
      {"B3LYP", 0.2, 0.8, 3, 6, 1, 0.00378, 0.0042, 0.81, {{kB88Hybrid, 0.8}, {kLyp, 0.81}, {kVwnRpa, 0.19}}},
      {"B3LYP_PW", 0.2, 0.8, 3, 7, 1, 0.00378, 0.0042, 0.81, {{kB88Hybrid, 0.8}, {kLyp, 0.81}, {kPw, 0.19}}},
  };
}

double tolerance(const std::vector<std::pair<int, double>>& terms) {
  double t = 0;
  for (auto [term, w] : terms) t = std::max(t, term_tolerance(term));
  return t;
}

TEST(XcLibxc, SingleFunctionalsAtEveryPoint) {
  struct Single {
    const char* label;
    int x, c;
    int term;
  };
  const Single singles[] = {
      {"LDA_X", 1, 0, kLdaX},       {"LDA_C_PW_MOD", 0, 1, kPw},   {"LDA_C_PW_MOD exact A", 0, 1, kPwExactA},
      {"LDA_C_VWN_RPA", 0, 2, kVwnRpa}, {"LDA_C_VWN", 0, 8, kVwn5}, {"GGA_X_PBE", 2, 0, kPbeX},
      {"GGA_C_PBE", 0, 3, kPbeC},   {"GGA_X_B88", 3, 0, kB88},     {"GGA_X_OPTX", 6, 0, kOptx},
      {"GGA_C_LYP", 0, 4, kLyp},    {"GGA_X_MPBE", 4, 0, kMpbe},
  };
  for (const Single& s : singles) {
    Named n = {s.label, 0, 1, s.x, s.c, 1, 0, 0, 0, {{s.term, 1}}};
    for (int p = 0; p < kLibxcPoints; ++p)
      compare(ours(record(n), p), reference(n.terms, p), term_tolerance(s.term), false,
              std::string(s.label) + " point " + std::to_string(p));
  }
}

TEST(XcLibxc, EveryNameOfTheFunctionalTable) {
  for (const Named& n : named_table())
    for (int p = 0; p < kLibxcPoints; ++p)
      compare(ours(record(n), p), reference(n.terms, p), tolerance(n.terms), false,
              std::string(n.name) + " point " + std::to_string(p));
  // SLYP0: Slater and the gradient-free LYP terms, which are LYP itself at
  // zero gradients (energy and density derivatives).
  const Named slyp0 = {"SLYP0", 0, 1, 1, 9, 0, 0, 0, 0, {{kLdaX, 1}, {kLyp, 1}}};
  compare(ours(record(slyp0), kZeroGradientPoint), reference(slyp0.terms, kZeroGradientPoint), 1e-12, true,
          "SLYP0");
  // HF and the model-potential names give no density-functional terms here.
  for (int x : {0, 16}) {
    const Named none = {"none", 1, 1, x, 0, 0, 0, 0, 0, {}};
    const Reference r = ours(record(none), 1);
    EXPECT_EQ(r.e, 0.0);
    for (double d : r.d1) EXPECT_EQ(d, 0.0);
  }
}

TEST(XcLibxc, HybridsAgreeWithLibxcsOwnDefinitions) {
  // libxc's B3LYP (0.08 Slater + 0.72 B88 + 0.19 VWN RPA + 0.81 LYP, 0.2 exact
  // exchange) and PBEH (0.75 PBE exchange + PBE correlation, 0.25 exact).
  for (const Named& n : named_table()) {
    int term = -1;
    if (std::strcmp(n.name, "B3LYP") == 0) term = kB3lyp;
    if (std::strcmp(n.name, "PBE1") == 0) term = kPbeh;
    if (term < 0) continue;
    for (int p = 0; p < kLibxcPoints; ++p)
      compare(ours(record(n), p), reference({{term, 1.0}}, p), term_tolerance(term), false,
              std::string(n.name) + " as libxc hybrid, point " + std::to_string(p));
  }
}

}  // namespace
