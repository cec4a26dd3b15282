// Pair and singles kernels: the reference-singles-doubles block of the
// normal-ordered Hamiltonian against second quantisation, and the CCD terms
// quadratic in the amplitudes against full-tensor contractions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "correlation/reference/ref_pairs.hpp"
#include "correlation/support/so_model.hpp"
#include "support/test_support.hpp"

namespace {

// Checks the pair-packed singles and doubles kernels against reference values built independently
// of them. A doubles block has one row per hole pair i > j and one column per particle pair a > b,
// both numbered by the strict pair index below, which has no diagonal. One test applies the linear
// kernels to unit vectors and so rebuilds the Hamiltonian column by column. The others compare the
// quadratic CCD terms with unrestricted index sums and check one first-order amplitude.
int pr(int p, int q) { return p * (p - 1) / 2 + q; }

// Antisymmetric tensor element of a packed doubles block.
double get(const std::vector<double>& c, int Nv, int i, int j, int a, int b) {
  // Repeated indices have no packed slot and vanish by antisymmetry. Otherwise each swap into
  // descending order flips the sign, so exchanging both pairs leaves it unchanged. With Nv = 5,
  // element (2,0,3,1) is at 1*10+4 = 14.
  if (i == j || a == b) return 0.0;
  double s = 1.0;
  if (i < j) std::swap(i, j), s = -s;
  if (a < b) std::swap(a, b), s = -s;
  return s * c[pr(i, j) * (Nv * (Nv - 1) / 2) + pr(a, b)];
}

// sigma over levels 0..2 of a vector (c0, c1, c2) from the pair and singles
// kernels only.
void pair_sigma(const SoModel& m, const double* x, double* s) {
  // Both vectors hold the reference coefficient, then No*Nv singles, then the packed doubles. The
  // kernels add to their target block, so the caller must clear s first.
  const int No = m.No, Nv = m.Nv, n1 = No * Nv;
  const double* c0 = x;
  const double* c1 = x + 1;
  const double* c2 = x + 1 + n1;
  double* s0 = s;
  double* s1 = s + 1;
  double* s2 = s + 1 + n1;
  ref_cc_so_dot(s0, m.Fov.data(), c1, No, Nv);
  ref_cc_so_pair_dot(s0, m.Vvvoo.data(), c2, No, Nv);
  ref_cc_so_axpy(s1, m.Fov.data(), c0, No, Nv);
  ref_cc_so_singles_triangle(s1, m.Foo.data(), c1, No, Nv);
  ref_cc_so_singles_fvv(s1, m.Fvv.data(), c1, No, Nv);
  ref_cc_so_singles_ring(s1, m.Vovov.data(), c1, No, Nv);
  ref_cc_so_singles_from_fov(s1, m.Fov.data(), c2, No, Nv);
  ref_cc_so_singles_from_ooov(s1, m.Vooov.data(), c2, No, Nv);
  ref_cc_so_singles_from_vvov(s1, m.Vvvov.data(), c2, No, Nv);
  ref_cc_so_pair_axpy(s2, m.Vvvoo.data(), c0, No, Nv);
  ref_cc_so_pair_ring(s2, m.Fov.data(), c1, No, Nv);
  ref_cc_so_pair_signed(s2, m.Vooov.data(), c1, No, Nv);
  ref_cc_so_pair_signed_b(s2, m.Vvvov.data(), c1, No, Nv);
  ref_cc_so_doubles_fvv(s2, m.Fvv.data(), c2, No, Nv);
  ref_cc_so_doubles_foo(s2, m.Foo.data(), c2, No, Nv);
  ref_cc_so_pair_sym_update(s2, m.Voooo.data(), c2, No, Nv);
  ref_cc_so_pair_sym_update_b(s2, m.Vovov.data(), c2, No, Nv);
  ref_cc_so_pair_sym_update_c(s2, m.Vvvvv.data(), c2, No, Nv);
}

TEST(RefPairKernels, SinglesDoublesBlockMatchesSecondQuantisation) {
  test_runtime_init();
  // Switching on one integral class at a time ties a mismatch to the few kernels that use it; kAll
  // then checks them together.
  const SoClass classes[] = {kOneBodyOO, kOneBodyVV, kOneBodyOV, kOOOO, kVVVV, kOVOV, kVVOO, kOOOV, kVVOV, kAll};
  const int shapes[][2] = {{4, 5}, {3, 4}, {1, 3}};
  for (const auto& sh : shapes)
    for (SoClass cls : classes) {
      const SoModel m = so_model(sh[0], sh[1], cls, 7u + sh[1]);
      // With No = 1 no double excitation exists, so the reference matrix stops at level 1. The
      // level 2 block is then empty and the sizes still agree: 1 + 3 + 0 = 4 rows.
      const int L = std::min({2, sh[0], sh[1]});
      const auto ref = so_reference_matrix(m, L);
      const auto sizes = so_level_sizes(sh[0], sh[1], 2);
      const int NT = static_cast<int>(sizes[0] + sizes[1] + sizes[2]);
      ASSERT_EQ(ref.size(), static_cast<size_t>(NT) * NT);
      std::vector<double> x(NT), s(NT);
      double worst = 0.0;
      for (int col = 0; col < NT; ++col) {
        std::fill(x.begin(), x.end(), 0.0);
        std::fill(s.begin(), s.end(), 0.0);
        x[col] = 1.0;
        pair_sigma(m, x.data(), s.data());
        // For a unit vector the result is column col of the matrix, while ref is stored by rows.
        for (int row = 0; row < NT; ++row) worst = std::max(worst, std::fabs(s[row] - ref[row * NT + col]));
      }
      EXPECT_LT(worst, 1e-12) << "class " << cls << " No=" << sh[0] << " Nv=" << sh[1];
    }
}

TEST(RefPairKernels, CcdQuadraticTermsEqualFullTensorContractions) {
  const int No = 4, Nv = 5, Pvv = Nv * (Nv - 1) / 2, Poo = No * (No - 1) / 2;
  const SoModel m = so_model(No, Nv, kAll, 23);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  std::vector<double> T(Poo * Pvv);
  for (double& t : T) t = u(rng);
  std::vector<double> s(Poo * Pvv, 0.0), X(Poo * Poo), X1(No * No * Nv * Nv), X2(No * No), X3(Nv * Nv);
  // The nonzero start shows that the routine sets E rather than adding to it.
  double E = 123.0;
  ref_cc_so_pair_ladder(s.data(), m.Vvvoo.data(), T.data(), X.data(), No, Nv);
  ref_cc_so_intermediates(s.data(), m.Vvvoo.data(), T.data(), X1.data(), X2.data(), X3.data(), &E, No, Nv);
  double Eref = 0.0;
  // Each unique pair of pairs counts once here, which equals a quarter of the sum over all i, j,
  // a, b.
  for (int p = 0; p < Poo * Pvv; ++p) Eref += T[p] * m.Vvvoo[p];
  EXPECT_NEAR(E, Eref, 1e-14);
  auto t = [&](int i, int j, int a, int b) { return get(T, Nv, i, j, a, b); };
  auto v = [&](int k, int l, int c, int d) { return get(m.Vvvoo, Nv, k, l, c, d); };  // <kl||cd>
  for (int i = 1; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          // Quadratic CCD terms (spin orbitals), P(ij) f = f(ij) - f(ji).
          auto term = [&](int i_, int j_, int a_, int b_) {
            double q1 = 0, q2 = 0, q3 = 0, q4 = 0;
            for (int k = 0; k < No; ++k)
              for (int l = 0; l < No; ++l)
                for (int c = 0; c < Nv; ++c)
                  for (int d = 0; d < Nv; ++d) {
                    const double w = v(k, l, c, d);
                    // The loops visit both orders of k, l and of c, d, so each distinct product
                    // appears four times and the 0.25 undoes that.
                    q1 += 0.25 * w * t(i_, j_, c, d) * t(k, l, a_, b_);
                    q2 += w * t(i_, k, a_, c) * t(j_, l, b_, d);
                    q3 += -0.5 * w * t(i_, k, d, c) * t(l, j_, a_, b_);
                    q4 += -0.5 * w * t(l, k, a_, c) * t(i_, j_, d, b_);
                  }
            return std::array<double, 4>{q1, q2, q3, q4};
          };
          const auto ijab = term(i, j, a, b), jiab = term(j, i, a, b), ijba = term(i, j, b, a);
          // The first term is already antisymmetric in both pairs. The second needs only the i, j
          // exchange, because swapping a and b gives the same value after relabelling the summed
          // indices. The third is already antisymmetric in a, b and the fourth in i, j, so each
          // needs just the other exchange.
          const double ref = ijab[0] + (ijab[1] - jiab[1]) + (ijab[2] - jiab[2]) + (ijab[3] - ijba[3]);
          const int p = pr(i, j) * Pvv + pr(a, b);
          // The accumulated result also contains E times the amplitude, which is taken off to
          // leave the quadratic terms.
          EXPECT_NEAR(s[p] - E * T[p], ref, 1e-12) << i << j << a << b;
        }
}

TEST(RefPairKernels, FirstOrderAmplitudes) {
  const SoModel m = so_model(3, 4, kAll, 2);
  const int Pvv = 6;
  std::vector<double> eo(3), ev(4), c(3 * Pvv, 0.0);
  // The Fock blocks are packed triangles with the diagonal included, so the orbital energies sit
  // at 0, 2, 5 and so on, unlike the strict pairs of the amplitudes.
  for (int i = 0; i < 3; ++i) eo[i] = m.Foo[i * (i + 1) / 2 + i];
  for (int a = 0; a < 4; ++a) ev[a] = m.Fvv[a * (a + 1) / 2 + a];
  ref_cc_so_doubles_update(c.data(), m.Vvvoo.data(), eo.data(), ev.data(), 3, 4);
  // pair (2,0) = 1, pair (3,1) = 4
  EXPECT_DOUBLE_EQ(c[1 * Pvv + 4], m.Vvvoo[1 * Pvv + 4] / (eo[2] + eo[0] - ev[3] - ev[1]));
}

}  // namespace
