// Optical-activity invariants of one mode: the written-out dipole-quadrupole
// contraction against the Levi-Civita sum it stands for, invariance under a
// rotation and under a shift of the quadrupole origin, the sign change of
// the mirror image, and the two quotients.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "geometry/optimize/optimize.hpp"
#include "moldata/units.hpp"

namespace {

using M3 = std::array<std::array<double, 3>, 3>;
using T3 = std::array<M3, 3>;  // T[k][l][j], symmetric in l, j

constexpr int kPacked[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
constexpr double kC = kLightSpeedAu;

struct Mode {
  M3 a{}, G{};
  T3 A{};
};

double levi(int i, int j, int k) { return (i - j) * (j - k) * (k - i) / 2.0; }

// A mode with no symmetry: every element different.
Mode sample() {
  Mode m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      m.a[i][j] = m.a[j][i] = 0.3 + 0.17 * (i + 1) * (j + 2) - 0.05 * i * j * j;
      m.G[i][j] = 0.011 * (i + 1) - 0.007 * (j + 1) * (j + 1) + 0.003 * i * j;
    }
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      for (int j = l; j < 3; ++j) m.A[k][l][j] = m.A[k][j][l] = 0.02 * (k + 1) - 0.013 * (l + 2) * j + 0.004 * k * l;
  return m;
}

struct Result {
  double roa90, roa180;
};

Result invariants(const Mode& m, double w) {
  double a[6], G[9], A[18];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) a[kPacked[i][j]] = m.a[i][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) G[i + 3 * j] = m.G[i][j];
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      for (int j = 0; j <= l; ++j) A[k + 3 * kPacked[l][j]] = m.A[k][l][j];
  Result r{};
  vib_roa_invariants(r.roa90, r.roa180, a, G, A, w);
  return r;
}

// R X R^T for a rank-2 tensor (times s), R R R X for the rank-3 one.
Mode transformed(const Mode& m, const M3& R, double axial) {
  Mode t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
          t.a[i][j] += R[i][p] * R[j][q] * m.a[p][q];
          t.G[i][j] += axial * R[i][p] * R[j][q] * m.G[p][q];
        }
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      for (int j = 0; j < 3; ++j)
        for (int p = 0; p < 3; ++p)
          for (int q = 0; q < 3; ++q)
            for (int s = 0; s < 3; ++s) t.A[k][l][j] += R[k][p] * R[l][q] * R[j][s] * m.A[p][q][s];
  return t;
}

TEST(RoaInvariants, QuotientsOfTheLeviCivitaContraction) {
  const Mode m = sample();
  const double w = 0.0856;
  // aa, ab and aq from their definitions, written independently of the
  // program's expanded form.
  double sum_aa = 0, sum_ab = 0, tra = 0, trG = 0, aq = 0;
  for (int i = 0; i < 3; ++i) {
    tra += m.a[i][i];
    trG += m.G[i][i];
    for (int j = 0; j < 3; ++j) {
      sum_aa += m.a[i][j] * m.a[i][j];
      sum_ab += m.a[i][j] * m.G[i][j];
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) aq += m.a[i][j] * levi(i, k, l) * m.A[k][l][j];
    }
  }
  const double aa = 1.5 * sum_aa - 0.5 * tra * tra, ab = 1.5 * sum_ab - 0.5 * tra * trG;
  aq *= 1.5 * w;
  ASSERT_GT(std::fabs(aq), 1e-4);  // the sample exercises the quadrupole term
  const Result r = invariants(m, w);
  EXPECT_NEAR(r.roa90, (6 * ab - 2 * aq) / (-3 * kC * aa), 1e-15);
  EXPECT_NEAR(r.roa180, (24 * ab + 8 * aq) / (-3 * kC * aa), 1e-15);
}

TEST(RoaInvariants, RotationOriginShiftAndMirrorImage) {
  const Mode m = sample();
  const double w = 0.0856;
  const Result r0 = invariants(m, w);
  ASSERT_GT(std::fabs(r0.roa90), 1e-6);
  ASSERT_GT(std::fabs(r0.roa180), 1e-6);

  // A proper rotation (about the axis (1, 2, 2)/3 by 0.7 rad) leaves both unchanged.
  const double n[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, th = 0.7, c = std::cos(th), s = std::sin(th);
  M3 R{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = (i == j ? c : 0.0) + (1 - c) * n[i] * n[j];
      for (int k = 0; k < 3; ++k) R[i][j] -= s * levi(i, j, k) * n[k];
    }
  const Result rot = invariants(transformed(m, R, 1.0), w);
  EXPECT_NEAR(rot.roa90, r0.roa90, 1e-14);
  EXPECT_NEAR(rot.roa180, r0.roa180, 1e-14);

  // The mirror image (x -> -x): the magnetic tensor is axial, so both
  // activities change sign.
  const M3 P = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const Result mir = invariants(transformed(m, P, -1.0), w);
  EXPECT_NEAR(mir.roa90, -r0.roa90, 1e-14);
  EXPECT_NEAR(mir.roa180, -r0.roa180, 1e-14);

  // Moving the origin of the traceless quadrupole by d adds
  // 3/2 (d_l a_kj + d_j a_kl) - (d . a_k) delta_lj to A_k,lj; the
  // contraction with the symmetric a does not see it.
  const double d[3] = {3.0, -2.0, 1.0};
  Mode sh = m;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      for (int j = 0; j < 3; ++j) {
        const double da = d[0] * m.a[k][0] + d[1] * m.a[k][1] + d[2] * m.a[k][2];
        sh.A[k][l][j] += 1.5 * (d[l] * m.a[k][j] + d[j] * m.a[k][l]) - (l == j ? da : 0.0);
      }
  const Result shifted = invariants(sh, w);
  EXPECT_NEAR(shifted.roa90, r0.roa90, 1e-14);
  EXPECT_NEAR(shifted.roa180, r0.roa180, 1e-14);
}

}  // namespace
