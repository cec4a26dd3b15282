// The inactive Fock step against dense contractions of a synthetic integral
// stream (random tensor with the eight-fold symmetry, records dealt over the
// processes), and the orbital rotation step against single plane rotations
// (every element of the vector, each block's layout and sign) and the
// first-order exponential of the rotation generator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "correlation/mcscf/mcscf.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"
#include "correlation/mcscf/stream_model.hpp"

namespace {

using mc_test::Model;
using mc_test::orthonormal;
using mc_test::pk;
using mc_test::write_stream;

// The sizes add up to 14 functions, and the mix of 1, 3 and 5 means that shell blocks of unequal
// shape meet in the contraction.
const std::vector<int32_t> kSizes = {1, 3, 1, 5, 1, 3};

Model make_model() { return mc_test::make_model(kSizes, 5); }

TEST(McInactiveFock, DenseContractions) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int n = m.n;
  // Symmetric AO matrices are stored as packed lower triangles; 14 functions give 14 * 15 / 2 =
  // 105 elements.
  const int64_t nao = int64_t{n} * (n + 1) / 2;
  write_stream(m);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::vector<double> C = orthonormal(n, n, rng);
  std::vector<double> H(nao);
  for (double& v : H) v = u(rng);
  // (Nc, No): inactive and active counts, with an empty inactive space.
  for (const auto [Nc, No] : {std::array<int, 2>{3, 4}, std::array<int, 2>{0, 5}, std::array<int, 2>{1, 1}}) {
    const int64_t nm = int64_t{No} * (No + 1) / 2;
    // The named matrices live on the master, but the Fock step below is called by all processes,
    // since the integral records are dealt over them.
    if (msg_master) {
      store_write("Ca", 0, C.data(), C.size() * 8);
      store_write("H", 0, H.data(), nao * 8);
      store_alloc("Fm", nm * 8);
      store_alloc("Fc", nao * 8);
      store_alloc("Dc", nao * 8);
    }
    // A nonzero start shows that the step adds its energy to E instead of overwriting it, and that
    // E stays untouched off the master.
    double E = 0.75;
    mc_inactive_fock("Fm", "Fc", "Dc", "Ca", "H", "VNNNN", &E, n, Nc, No);
    if (!msg_master) {
      EXPECT_EQ(E, 0.75);
      continue;
    }
    // Dr is accumulated and must start at zero; with Nc = 0 it stays zero, so the reference F is H
    // itself and E must remain 0.75.
    std::vector<double> D(nao), F(nao), h(nm), Dr(int64_t{n} * n, 0.0), Fr(int64_t{n} * n);
    store_read("Dc", 0, D.data(), nao * 8);
    store_read("Fc", 0, F.data(), nao * 8);
    store_read("Fm", 0, h.data(), nm * 8);
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y)
        for (int i = 0; i < Nc; ++i) Dr[x * n + y] += C[i * n + x] * C[i * n + y];
    double Ein = 0.0;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) {
        double g = 0.0;
        // Dr counts each inactive orbital once, not twice, so the double occupation enters here as
        // the factor 2 on the Coulomb term against 1 on exchange.
        for (int c = 0; c < n; ++c)
          for (int d = 0; d < n; ++d) g += (2.0 * m.eri(x, y, c, d) - m.eri(x, c, y, d)) * Dr[c * n + d];
        Fr[x * n + y] = H[pk(x, y)] + g;
        // With g linear in Dr this is the closed-shell energy: 2 H.D for one electron and g.D for
        // the pairs, which is the same as (H + F).D. It needs the full square of x and y, while
        // the comparison below takes the stored triangle.
        Ein += (2.0 * H[pk(x, y)] + g) * Dr[x * n + y];
        if (y <= x) {
          EXPECT_NEAR(D[pk(x, y)], Dr[x * n + y], 1e-13);
          EXPECT_NEAR(F[pk(x, y)], Fr[x * n + y], 1e-10) << Nc << " " << x << " " << y;
        }
      }
    EXPECT_NEAR(E, 0.75 + Ein, 1e-10) << Nc;
    for (int t = 0; t < No; ++t)
      for (int w = 0; w <= t; ++w) {
        double r = 0.0;
        // Orbitals are rows of C, so active orbital t is row Nc + t; the active matrix is F
        // between two such rows.
        for (int x = 0; x < n; ++x)
          for (int y = 0; y < n; ++y) r += C[(Nc + t) * n + x] * Fr[x * n + y] * C[(Nc + w) * n + y];
        EXPECT_NEAR(h[pk(t, w)], r, 1e-10) << Nc << " " << t << " " << w;
      }
    // The next case allocates these names again, Fm with another size: 10 elements for No = 4, 15
    // for No = 5. The integral stream serves all cases and is released after the loop, by every
    // process.
    for (const char* s : {"Dc", "Fc", "Fm", "H", "Ca"}) store_free(s);
  }
  store_free("VNNNN");
}

// Orbital pairs (x, y) of the rotation vector in its order.
std::vector<std::array<int, 2>> rotation_pairs(int N, int Nc, int No, bool active_active) {
  // The blocks follow one another as active-inactive, active-active, virtual-inactive,
  // virtual-active. For N = 8, Nc = 2, No = 3 they hold 6 + 6 + 6 + 9 = 27 pairs.
  const int Nv = N - Nc - No;
  std::vector<std::array<int, 2>> p;
  for (int i = 0; i < Nc; ++i)
    for (int t = 0; t < No; ++t) p.push_back({Nc + t, i});
  // This triangle keeps its diagonal, whose elements rotate nothing. Here the lower orbital comes
  // first in the pair, the reverse of the other blocks, which flips the sense of the rotation.
  if (active_active)
    for (int t = 0; t < No; ++t)
      for (int w = 0; w <= t; ++w) p.push_back({Nc + w, Nc + t});
  for (int i = 0; i < Nc; ++i)
    for (int a = 0; a < Nv; ++a) p.push_back({Nc + No + a, i});
  for (int t = 0; t < No; ++t)
    for (int a = 0; a < Nv; ++a) p.push_back({Nc + No + a, Nc + t});
  return p;
}

// Stores C and x on the master, runs the rotation on all processes and returns the new orbitals;
// off the master the result is all zeros. Flag 0 goes with a vector that includes the
// active-active block, flag 1 with one that omits it.
std::vector<double> rotate(const std::vector<double>& C, const std::vector<double>& x, int N, int Nc, int No,
                           int flag) {
  if (msg_master) {
    store_write("C", 0, C.data(), C.size() * 8);
    store_write("X", 0, x.data(), x.size() * 8);
  }
  mc_apply_rotation("X", "C", N, Nc, No, flag);
  std::vector<double> out(C.size());
  if (msg_master) {
    store_read("C", 0, out.data(), out.size() * 8);
    store_free("X");
    store_free("C");
  }
  return out;
}

TEST(McApplyRotation, LayoutSignsAndGenerator) {
  test_runtime_init(64, 128);
  const int N = 8, Nc = 2, No = 3;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::vector<double> C = orthonormal(N, N, rng);
  const auto pairs = rotation_pairs(N, Nc, No, true);
  ASSERT_EQ(pairs.size(), static_cast<size_t>(Nc * (N - Nc) + No * (N - Nc - No) + No * (No + 1) / 2));
  // One element at a time: exactly the plane rotation of its pair.
  const double th = 0.3;
  // All processes must pass through rotate for each element, so the others skip the checks only
  // after the call.
  for (size_t e = 0; e < pairs.size(); ++e) {
    std::vector<double> x(pairs.size(), 0.0);
    x[e] = th;
    const std::vector<double> R = rotate(C, x, N, Nc, No, 0);
    if (!msg_master) continue;
    const auto [px, py] = pairs[e];
    for (int p = 0; p < N; ++p)
      for (int k = 0; k < N; ++k) {
        // Rows outside the pair must come back unchanged, and so must all rows when the element is
        // a diagonal active one.
        double ref = C[p * N + k];
        if (px != py && p == px) ref = std::cos(th) * C[px * N + k] - std::sin(th) * C[py * N + k];
        if (px != py && p == py) ref = std::cos(th) * C[py * N + k] + std::sin(th) * C[px * N + k];
        ASSERT_NEAR(R[p * N + k], ref, 1e-14) << e << " " << p << " " << k;
      }
  }
  // A full small step: C' = C exp(K) to first order, K_yx = theta = -K_xy
  // (phi_x gains -theta phi_y); the second-order rest is below 1e-7.
  const double s = 1e-4;
  std::vector<double> x(pairs.size());
  for (size_t e = 0; e < pairs.size(); ++e) x[e] = pairs[e][0] == pairs[e][1] ? 0.0 : s * u(rng);
  const std::vector<double> R = rotate(C, x, N, Nc, No, 0);
  // The same step without its active-active block, the block set to zero.
  std::vector<double> xs, xz = x;
  const auto pv = rotation_pairs(N, Nc, No, false);
  for (size_t e = 0; e < pairs.size(); ++e) {
    // Dropping the block while keeping the order of the rest leaves 27 - 6 = 21 elements, in the
    // order rotation_pairs gives without the active-active part.
    const bool aa = pairs[e][0] >= Nc && pairs[e][0] < Nc + No && pairs[e][1] >= Nc && pairs[e][1] < Nc + No;
    if (aa)
      xz[e] = 0.0;
    else
      xs.push_back(x[e]);
  }
  ASSERT_EQ(xs.size(), pv.size());
  const std::vector<double> Rs = rotate(C, xs, N, Nc, No, 1);
  const std::vector<double> Rz = rotate(C, xz, N, Nc, No, 0);
  if (!msg_master) return;
  std::vector<double> L = C;
  for (size_t e = 0; e < pairs.size(); ++e) {
    const auto [px, py] = pairs[e];
    for (int k = 0; k < N; ++k) {
      // Both updates read the old C, not L, so no second-order product of two angles slips into
      // the linear reference.
      L[px * N + k] -= x[e] * C[py * N + k];
      L[py * N + k] += x[e] * C[px * N + k];
    }
  }
  double dev = 0.0, orth = 0.0;
  for (int p = 0; p < N; ++p) {
    for (int k = 0; k < N; ++k) dev = std::max(dev, std::fabs(R[p * N + k] - L[p * N + k]));
    for (int q = 0; q <= p; ++q) {
      double o = 0.0;
      for (int k = 0; k < N; ++k) o += R[p * N + k] * R[q * N + k];
      orth = std::max(orth, std::fabs(o - (p == q ? 1.0 : 0.0)));
    }
  }
  EXPECT_LT(dev, 1e-7);
  // The linear step alone would break orthonormality at second order in the angles, about 1e-8. A
  // nonzero deviation together with the tight bound below shows that a true rotation was applied.
  EXPECT_GT(dev, 0.0);
  EXPECT_LT(orth, 1e-14);
  // Exact equality is meant: leaving the block out must give the same arithmetic as passing zero
  // angles for it.
  for (size_t k = 0; k < C.size(); ++k) EXPECT_EQ(Rs[k], Rz[k]) << k;
}

}  // namespace
