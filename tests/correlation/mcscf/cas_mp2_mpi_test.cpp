// The CASMP2 reference on a synthetic integral stream (random tensor with
// the eight-fold symmetry, records dealt over the processes): the new
// orbitals keep the spans of their blocks and the active orbitals, the
// inactive and virtual blocks diagonalise the total Fock matrix of the
// state-averaged CAS-CI density built here by dense sums, the active
// energies are its diagonal, and only the sum of core and further doubly
// occupied orbitals matters.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "correlation/mcscf/casci.hpp"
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

// The sizes add up to 9 functions, which leaves 4 virtual orbitals beside the 2 inactive and 3
// active ones.
const std::vector<int32_t> kSizes = {1, 3, 1, 3, 1};

Model make_model() { return mc_test::make_model(kSizes, 5); }


using Vec = std::vector<double>;

// Runs the kernel for two splits of the inactive space, then rebuilds the reference from the
// starting orbitals: inactive Fock matrix, active integrals, CAS-CI densities, total Fock matrix.
// The first split is compared with that reference and the second with the first.
TEST(CasMp2Reference, CanonicalBlocksOfTheStateAveragedFock) {
  test_runtime_init(64, 128);
  const Model m = make_model();
  const int N = m.n, Ni = 2, No = 3, na = 2, nb = 2, Nst = 2;
  const int64_t nn = int64_t{N} * (N + 1) / 2, p1 = No * (No + 1) / 2, p2 = p1 * (p1 + 1) / 2;
  const double w[2] = {0.6, 0.4};
  write_stream(m);
  // The fixed seed gives every process the same C and H, which all of them need for the dense
  // reference further down.
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Vec C = orthonormal(N, N, rng);
  Vec H(nn);
  for (double& x : H) x = u(rng);
  if (msg_master) store_write("H", 0, H.data(), 8 * nn);
  // Two splits of the two inactive orbitals.
  Vec Cs[2], es[2];
  std::string out[2];
  // Split 0 passes 0 + 2 orbitals and split 1 passes 1 + 1, so the sum is 2 both times.
  for (int split = 0; split < 2; ++split) {
    if (msg_master) {
      // The orbitals are replaced in place, so the second split must start again from the original
      // C.
      store_write("Ca", 0, C.data(), 8 * C.size());
      store_alloc("ea", 8 * N);
      testing::internal::CaptureStdout();
    }
    double E[2] = {0.0, 0.0};
    // Called by every process; only the master captures output and reads the results back.
    cas_mp2_pieces("H", "VNNNN", "Ca", "ea", E, w, split, Ni - split, No, na, nb, N, Nst, 0.5);
    if (!msg_master) continue;
    out[split] = testing::internal::GetCapturedStdout();
    Cs[split].resize(C.size());
    es[split].resize(N);
    store_read("Ca", 0, Cs[split].data(), 8 * C.size());
    store_read("ea", 0, es[split].data(), 8 * N);
    store_free("ea");
    store_free("Ca");
  }
  {
    // Dense reference: inactive density, active integrals, CAS-CI densities
    // (every process: the CI is collective).
    auto c = [&](int p, int x) { return C[p * N + x]; };
    // Dc carries no occupation factor. The 2 and 1 in front of the Coulomb and exchange integrals
    // below account for double occupation.
    Vec Dc(int64_t{N} * N, 0.0), h(p1), g(p2);
    for (int x = 0; x < N; ++x)
      for (int y = 0; y < N; ++y)
        for (int i = 0; i < Ni; ++i) Dc[x * N + y] += c(i, x) * c(i, y);
    Vec Fc(int64_t{N} * N);
    for (int x = 0; x < N; ++x)
      for (int y = 0; y < N; ++y) {
        double s = H[pk(x, y)];
        for (int a = 0; a < N; ++a)
          for (int b = 0; b < N; ++b) s += (2.0 * m.eri(x, y, a, b) - m.eri(x, a, y, b)) * Dc[a * N + b];
        Fc[x * N + y] = s;
      }
    auto mo = [&](int t, int uu, int v, int ww) {  // (tu|vw) over active orbitals
      double s = 0.0;
      for (int a = 0; a < N; ++a)
        for (int b = 0; b < N; ++b)
          for (int cc = 0; cc < N; ++cc)
            for (int d = 0; d < N; ++d)
              s += c(Ni + t, a) * c(Ni + uu, b) * c(Ni + v, cc) * c(Ni + ww, d) * m.eri(a, b, cc, d);
      return s;
    };
    for (int t = 0; t < No; ++t)
      for (int uu = 0; uu <= t; ++uu) {
        double s = 0.0;
        for (int x = 0; x < N; ++x)
          for (int y = 0; y < N; ++y) s += c(Ni + t, x) * Fc[x * N + y] * c(Ni + uu, y);
        // The active one-electron matrix comes from Fc rather than H, so the field of the inactive
        // orbitals is already in it.
        h[pk(t, uu)] = s;
        for (int v = 0; v < No; ++v)
          for (int ww = 0; ww <= v; ++ww)
            if (pk(v, ww) <= pk(t, uu)) g[pk(pk(t, uu), pk(v, ww))] = mo(t, uu, v, ww);
      }
    // Two alpha and two beta electrons in three orbitals: 3 * 3 = 9 determinants.
    const int64_t nt = 9;
    if (msg_master) {
      store_write("th", 0, h.data(), 8 * p1);
      store_write("tg", 0, g.data(), 8 * p2);
      // "tD" and "tP" hold one density per state, while "tDw" and "tPw" hold a single weighted
      // one.
      for (const auto& [name, size] : {std::pair<const char*, int64_t>{"tD", Nst * p1}, {"tP", Nst * p2},
                                       {"tDw", p1}, {"tPw", p2}, {"tE", nt}, {"tT", nt * nt}})
        store_alloc(name, 8 * size);
    }
    const double e0 = 0.0;
    cas_ci_iterate("th", "tg", "tD", "tP", "tDw", "tPw", "tE", "tT", nullptr, &e0, w, na, nb, No, Nst, 0);
    // The other processes were needed only for the collective CI. They still free their part of
    // the integral stream, as the end of the test does for the master.
    if (!msg_master) {
      store_free("VNNNN");
      return;
    }
    Vec Dw(p1);
    store_read("tDw", 0, Dw.data(), 8 * p1);
    for (const char* s : {"tT", "tE", "tPw", "tDw", "tP", "tD", "tg", "th"}) store_free(s);
    // Total Fock matrix F = Fc + sum_tu Dw_tu [(xy|tu) - 1/2 (xt|yu)].
    Vec F = Fc;
    // Both orders of t and uu are summed, so the packed Dw needs no factor for off-diagonal pairs.
    for (int t = 0; t < No; ++t)
      for (int uu = 0; uu < No; ++uu)
        for (int x = 0; x < N; ++x)
          for (int y = 0; y < N; ++y) {
            double j = 0.0, k = 0.0;
            for (int a = 0; a < N; ++a)
              for (int b = 0; b < N; ++b) {
                const double cc = c(Ni + t, a) * c(Ni + uu, b);
                j += m.eri(x, y, a, b) * cc;
                k += m.eri(x, a, y, b) * cc;
              }
            F[x * N + y] += Dw[pk(t, uu)] * (j - 0.5 * k);
          }
    // The dense checks use split 0 only; split 1 is tied to it by the element-wise comparison
    // below.
    const Vec& C1 = Cs[0];
    auto fmo = [&](int p, int q) {
      double s = 0.0;
      for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y) s += C1[p * N + x] * F[x * N + y] * C1[q * N + y];
      return s;
    };
    const int lo[3] = {0, Ni, Ni + No}, hi[3] = {Ni, Ni + No, N};
    for (int b = 0; b < 3; ++b)
      for (int p = lo[b]; p < hi[b]; ++p) {
        double span = 0.0;
        for (int q = lo[b]; q < hi[b]; ++q) {
          double o = 0.0;
          for (int x = 0; x < N; ++x) o += C1[p * N + x] * C[q * N + x];
          span += o * o;
          // The active block is exempt because its orbitals are kept, so F need not be diagonal
          // there.
          if (b != 1 && q < p) {
            EXPECT_NEAR(fmo(p, q), 0.0, 1e-9) << p << " " << q;
          }
        }
        EXPECT_NEAR(span, 1.0, 1e-12);
        // Covers the active orbitals too, whose energies are plain diagonal elements of F.
        EXPECT_NEAR(es[0][p], fmo(p, p), 1e-9) << p;
      }
    // Exact equality, since the active orbitals must pass through without any arithmetic on them.
    for (int k = Ni * N; k < (Ni + No) * N; ++k) EXPECT_EQ(C1[k], C[k]);
    // Compared element by element, so the signs of the orbitals must agree between the splits as
    // well.
    for (size_t k = 0; k < C.size(); ++k) EXPECT_NEAR(Cs[1][k], Cs[0][k], 1e-12);
    for (int p = 0; p < N; ++p) EXPECT_NEAR(es[1][p], es[0][p], 1e-12);
    // The printed text may not depend on the split either.
    EXPECT_EQ(out[0], out[1]);
    EXPECT_NE(out[0].find("no second-order energy"), std::string::npos);
    store_free("H");
  }
  store_free("VNNNN");
}

}  // namespace
