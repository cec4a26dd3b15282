// Jacobi steps, symmetry repairs, amplitude products, compound-index
// packing, the closed-shell Fock operators, the singles solver and the
// matrix-product H22, against closed forms and their loop-nest twins.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "correlation/sdk/sdk.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "support/test_support.hpp"

namespace {

int64_t at4(int i, int j, int a, int b, int No, int Nv) { return ((static_cast<int64_t>(i) * No + j) * Nv + a) * Nv + b; }

std::vector<double> diag_fock(const std::vector<double>& e) {
  const int n = static_cast<int>(e.size());
  std::vector<double> F(n * n, 0.0);
  for (int p = 0; p < n; ++p) F[p * n + p] = e[p];
  return F;
}

}  // namespace

// Spin-orbital step: R2 = antisymmetric block, T2 = 0 gives R2/D with zeros
// on the diagonals whatever R2 holds there; only the representative quarter
// of R2 is read.
TEST(SdkJacobi, SpinOrbitalDoublesStep) {
  std::mt19937 rng(1);
  const int No = 3, Nv = 4;
  const std::vector<double> eo = {-2.0, -1.5, -1.1}, ev = {0.3, 0.7, 1.2, 1.9};
  const auto Foo = diag_fock(eo), Fvv = diag_fock(ev);
  std::vector<double> R = random_antisym(No, Nv, 1.0, rng);
  // Poison the diagonals and a non-representative copy: both must be ignored.
  R[at4(1, 1, 0, 2, No, Nv)] = 7.0;
  R[at4(0, 2, 1, 1, No, Nv)] = -3.0;
  std::vector<double> Rn = R;
  Rn[at4(0, 1, 2, 3, No, Nv)] = 99.0;  // i < j: not read
  std::vector<double> T(R.size(), 0.0);
  sdk_t2_update_s(T.data(), Rn.data(), Foo.data(), Fvv.data(), No, Nv, 0.0);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const double D = eo[i] + eo[j] - ev[a] - ev[b];
          const double want = (i == j || a == b) ? 0.0 : R[at4(i, j, a, b, No, Nv)] / D;
          EXPECT_NEAR(T[at4(i, j, a, b, No, Nv)], want, 1e-15) << i << j << a << b;
        }
  // One representative element r: the four copies r/D, -r/D, -r/D, r/D;
  // a shift moves every denominator.
  std::vector<double> R1(R.size(), 0.0), T1(R.size(), 0.0);
  R1[at4(2, 0, 3, 1, No, Nv)] = 0.6;
  sdk_t2_update_s(T1.data(), R1.data(), Foo.data(), Fvv.data(), No, Nv, 0.25);
  const double v = 0.6 / (eo[2] + eo[0] - ev[3] - ev[1] + 0.25);
  EXPECT_DOUBLE_EQ(T1[at4(2, 0, 3, 1, No, Nv)], v);
  EXPECT_DOUBLE_EQ(T1[at4(2, 0, 1, 3, No, Nv)], -v);
  EXPECT_DOUBLE_EQ(T1[at4(0, 2, 3, 1, No, Nv)], -v);
  EXPECT_DOUBLE_EQ(T1[at4(0, 2, 1, 3, No, Nv)], v);
}

// Unrestricted step: each copy of a same-spin element gets a quarter with
// its sign; the blocks of antisymmetric inputs equal the spin-orbital step
// on the assembled arrays; the singles likewise.
TEST(SdkJacobi, UnrestrictedEqualsSpinOrbital) {
  std::mt19937 rng(2);
  const UDims d{3, 2, 2, 3};
  const std::vector<double> eoa = {-2.0, -1.4, -1.0}, eob = {-1.8, -1.2}, eva = {0.4, 1.1}, evb = {0.2, 0.9, 1.6};
  const auto Fooa = diag_fock(eoa), Foob = diag_fock(eob), Fvva = diag_fock(eva), Fvvb = diag_fock(evb);
  std::vector<double> eo = eoa, ev = eva;
  eo.insert(eo.end(), eob.begin(), eob.end());
  ev.insert(ev.end(), evb.begin(), evb.end());
  const auto Foo = diag_fock(eo), Fvv = diag_fock(ev);

  std::vector<double> Raa(d.Noa * d.Noa * d.Nva * d.Nva, 0.0), Rbb(d.Nob * d.Nob * d.Nvb * d.Nvb, 0.0),
      Rab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 1.0, rng);
  Raa[at4(2, 0, 1, 0, d.Noa, d.Nva)] = 0.8;
  std::vector<double> Taa(Raa.size(), 0.0), Tbb(Rbb.size(), 0.0), Tab(Rab.size(), 0.0);
  sdk_t2_update_u(Taa.data(), Tbb.data(), Tab.data(), Raa.data(), Rbb.data(), Rab.data(), Fooa.data(), Foob.data(),
                  Fvva.data(), Fvvb.data(), d.Noa, d.Nob, d.Nva, d.Nvb, 0.0);
  const double q = 0.25 * 0.8 / (eoa[2] + eoa[0] - eva[1] - eva[0]);
  EXPECT_DOUBLE_EQ(Taa[at4(2, 0, 1, 0, d.Noa, d.Nva)], q);
  EXPECT_DOUBLE_EQ(Taa[at4(0, 2, 1, 0, d.Noa, d.Nva)], -q);
  EXPECT_DOUBLE_EQ(Taa[at4(2, 0, 0, 1, d.Noa, d.Nva)], -q);
  EXPECT_DOUBLE_EQ(Taa[at4(0, 2, 0, 1, d.Noa, d.Nva)], q);

  Raa = random_antisym(d.Noa, d.Nva, 1.0, rng);
  Rbb = random_antisym(d.Nob, d.Nvb, 1.0, rng);
  Taa = random_antisym(d.Noa, d.Nva, 0.1, rng);
  Tbb = random_antisym(d.Nob, d.Nvb, 0.1, rng);
  Tab = random_vec(Rab.size(), 0.1, rng);
  std::vector<double> T = s_doubles(Taa.data(), Tbb.data(), Tab.data(), d);
  const std::vector<double> R = s_doubles(Raa.data(), Rbb.data(), Rab.data(), d);
  sdk_t2_update_u(Taa.data(), Tbb.data(), Tab.data(), Raa.data(), Rbb.data(), Rab.data(), Fooa.data(), Foob.data(),
                  Fvva.data(), Fvvb.data(), d.Noa, d.Nob, d.Nva, d.Nvb, -0.1);
  sdk_t2_update_s(T.data(), R.data(), Foo.data(), Fvv.data(), d.No(), d.Nv(), -0.1);
  EXPECT_LT(max_diff(T, s_doubles(Taa.data(), Tbb.data(), Tab.data(), d)), 1e-14);

  std::vector<double> t1a = random_vec(6, 0.1, rng), t1b = random_vec(6, 0.1, rng);
  const std::vector<double> r1a = random_vec(6, 1.0, rng), r1b = random_vec(6, 1.0, rng);
  std::vector<double> t1 = s_singles(t1a.data(), t1b.data(), d);
  const std::vector<double> r1 = s_singles(r1a.data(), r1b.data(), d);
  sdk_t1_update_u(t1a.data(), t1b.data(), r1a.data(), r1b.data(), Fooa.data(), Foob.data(), Fvva.data(), Fvvb.data(),
                  d.Noa, d.Nob, d.Nva, d.Nvb, 0.05);
  std::vector<double> t1s = t1, ta, tb;
  // The spin-orbital singles step also divides the mixed-spin zeros: compare blocks.
  sdk_t1_update_s(t1s.data(), r1.data(), Foo.data(), Fvv.data(), d.No(), d.Nv(), 0.05);
  u_singles(t1s, d, &ta, &tb);
  EXPECT_LT(max_diff(ta, t1a), 1e-15);
  EXPECT_LT(max_diff(tb, t1b), 1e-15);
}

// A vanishing denominator on an element the step keeps ends the run with
// the kernel and indices named; the unrestricted step skips the same-spin
// diagonal elements (they are averaged away) and stays finite.
TEST(SdkJacobiDeath, VanishingDenominator) {
  const std::vector<double> Foo = {-1.0, 0.0, 0.0, -0.5}, Fvv = {0.5, 0.0, 0.0, 1.5};
  std::vector<double> T(2, 0.0), R(4, 1.0);
  EXPECT_FATAL(sdk_t1_update_r(T.data(), R.data(), Foo.data(), Fvv.data(), 2, 2, 1.0),
               "sdk_t1_update_r: orbital-energy denominator .* at \\(i, a\\) = \\(1, 0\\)");
  std::vector<double> T2(16, 0.0), R2(16, 1.0);
  // e_0 + e_1 - e_a - e_b = -1.5 - 0.5 - 1.5 + shift 3.5 = 0 at (1, 0, 1, 0).
  EXPECT_FATAL(sdk_t2_update_s(T2.data(), R2.data(), Foo.data(), Fvv.data(), 2, 2, 3.5),
               "sdk_t2_update_s: orbital-energy denominator .* \\(1, 0, 1, 0\\)");
  // Same-spin diagonal (0, 0, a, b): 2 e_0 - e_a - e_b + 4 = 0 for a = 1, b = 0
  // is skipped; every kept element is finite.
  std::vector<double> Taa(16, 0.0), Raa(16, 1.0), Tbb, Rbb, Tab, Rab;
  Raa[at4(0, 1, 1, 0, 2, 2)] = Raa[at4(1, 0, 0, 1, 2, 2)] = -1.0;
  sdk_t2_update_u(Taa.data(), Tbb.data(), Tab.data(), Raa.data(), Rbb.data(), Rab.data(), Foo.data(), nullptr,
                  Fvv.data(), nullptr, 2, 0, 2, 0, 4.0);
  for (double v : Taa) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NE(Taa[at4(1, 0, 1, 0, 2, 2)], 0.0);
}

// Closed-shell and complex steps, the symmetry repairs and the transfer
// between virtual spaces.
TEST(SdkJacobi, ClosedShellComplexAndRepairs) {
  std::mt19937 rng(3);
  const int No = 2, Nv = 3;
  const std::vector<double> eo = {-1.3, -0.9}, ev = {0.2, 0.8, 1.1};
  const auto Foo = diag_fock(eo), Fvv = diag_fock(ev);
  const std::vector<double> R = random_pairsym(No, Nv, 1.0, rng);
  std::vector<double> T(R.size(), 0.0);
  sdk_t2_update_r(T.data(), R.data(), Foo.data(), Fvv.data(), No, Nv, 0.0);
  // Complex arrays with zero imaginary parts give the real results.
  std::vector<double> Rc(2 * R.size(), 0.0), Tc(2 * R.size(), 0.0), Fooc(8, 0.0), Fvvc(18, 0.0);
  for (size_t k = 0; k < R.size(); ++k) Rc[2 * k] = R[k];
  for (int p = 0; p < 4; ++p) Fooc[2 * p] = Foo[p];
  for (int p = 0; p < 9; ++p) Fvvc[2 * p] = Fvv[p];
  sdk_t2_update_c(Tc.data(), Rc.data(), Fooc.data(), Fvvc.data(), No, Nv);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const int64_t o = at4(i, j, a, b, No, Nv);
          EXPECT_DOUBLE_EQ(T[o], R[o] / (eo[i] + eo[j] - ev[a] - ev[b]));
          EXPECT_DOUBLE_EQ(Tc[2 * o], T[o]);
          EXPECT_EQ(Tc[2 * o + 1], 0.0);
          EXPECT_DOUBLE_EQ(T[o], T[at4(j, i, b, a, No, Nv)]);
        }
  // Complex quotient: (1 + 2i) / (e_i - e_a) with Foo[0][0] = -1 + 0.5i, Fvv[0][0] = 1.
  std::vector<double> t1(2, 0.0), r1 = {1.0, 2.0}, f1 = {-1.0, 0.5}, v1 = {1.0, 0.0};
  sdk_t1_update_c(t1.data(), r1.data(), f1.data(), v1.data(), 1, 1);
  const std::complex<double> q = std::complex<double>(1.0, 2.0) / std::complex<double>(-2.0, 0.5);
  EXPECT_NEAR(t1[0], q.real(), 1e-15);
  EXPECT_NEAR(t1[1], q.imag(), 1e-15);

  // Symmetrisation: the pair average, idempotent.
  std::vector<double> X = random_vec(R.size(), 1.0, rng), Y = X;
  sdk_t2_symmetrize_r(Y.data(), No, Nv);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b)
          EXPECT_NEAR(Y[at4(i, j, a, b, No, Nv)], 0.5 * (X[at4(i, j, a, b, No, Nv)] + X[at4(j, i, b, a, No, Nv)]),
                      1e-15);
  std::vector<double> Y2 = Y;
  sdk_t2_symmetrize_r(Y2.data(), No, Nv);
  EXPECT_EQ(Y2, Y);
  // Antisymmetrisation: the average of the signed copies, zero diagonals.
  std::vector<double> A = random_vec(R.size() * 0 + No * No * Nv * Nv, 1.0, rng), B = A;
  sdk_t2_antisymmetrize_s(B.data(), No, Nv);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const double want = (i == j || a == b)
                                  ? 0.0
                                  : 0.25 * (A[at4(i, j, a, b, No, Nv)] - A[at4(i, j, b, a, No, Nv)] -
                                            A[at4(j, i, a, b, No, Nv)] + A[at4(j, i, b, a, No, Nv)]);
          EXPECT_NEAR(B[at4(i, j, a, b, No, Nv)], want, 1e-15);
        }
  // Transfer into the leading block of a larger virtual space and back.
  const int M = 5;
  std::vector<double> big = random_vec(No * No * M * M, 1.0, rng), big0 = big, small(R.size(), 0.0);
  sdk_t2_embed_add(big.data(), X.data(), No, M, Nv, 0);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < M; ++a)
        for (int b = 0; b < M; ++b) {
          const int64_t o = at4(i, j, a, b, No, M);
          EXPECT_DOUBLE_EQ(big[o], big0[o] + (a < Nv && b < Nv ? X[at4(i, j, a, b, No, Nv)] : 0.0));
        }
  std::vector<double> z(big.size(), 0.0);
  sdk_t2_embed_add(z.data(), X.data(), No, M, Nv, 0);
  sdk_t2_embed_add(z.data(), small.data(), No, M, Nv, 1);
  EXPECT_EQ(small, X);
}

// Products and packing against their defining sums.
TEST(SdkEnergy, ProductsAndPacking) {
  std::mt19937 rng(4);
  const int No = 3, Nv = 2;
  const std::vector<double> T = random_pairsym(No, Nv, 1.0, rng), V = random_vec(T.size(), 1.0, rng);
  double e = -1.0, want = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b)
          want += (2 * T[at4(i, j, a, b, No, Nv)] - T[at4(i, j, b, a, No, Nv)]) * V[at4(i, j, a, b, No, Nv)];
  sdk_e2_r(T.data(), V.data(), &e, No, Nv);
  EXPECT_NEAR(e, want, 1e-13);
  sdk_e2_r(T.data(), V.data(), &e, 0, Nv);
  EXPECT_EQ(e, 0.0);
  std::vector<double> x(No * Nv, 0.0);
  x[4] = 1.0;
  sdk_e1_r(x.data(), x.data(), &e, No, Nv);
  EXPECT_EQ(e, 2.0);
  // Two-hole-one-particle product: for X[i][j][a] = X[j][i][a] it is sum X Y.
  std::vector<double> X3(No * No * Nv), Y3 = random_vec(No * No * Nv, 1.0, rng);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < Nv; ++a) X3[(i * No + j) * Nv + a] = X3[(j * No + i) * Nv + a] = u(rng);
  double s = 0.0;
  sdk_dot(X3.data(), Y3.data(), &s, No * No * Nv);
  sdk_e_ija_r(X3.data(), Y3.data(), &e, No, Nv);
  EXPECT_NEAR(e, s, 1e-14);
  // Packing a general array and unpacking gives the pair-symmetric array of
  // the elements with jb <= ia.
  const std::vector<double> G = random_vec(T.size(), 1.0, rng);
  std::vector<double> P(No * Nv * (No * Nv + 1) / 2), H(T.size(), 0.0);
  sdk_iajb_pack(P.data(), G.data(), No, Nv);
  sdk_iajb_unpack(H.data(), P.data(), No, Nv);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const bool low = j * Nv + b <= i * Nv + a;
          EXPECT_EQ(H[at4(i, j, a, b, No, Nv)], low ? G[at4(i, j, a, b, No, Nv)] : G[at4(j, i, b, a, No, Nv)]);
        }
}

// The singles solver equals a dense solve of the singles equation with
// non-diagonal Fock blocks; with diagonal blocks it is one Jacobi step.
TEST(SdkEnergy, SinglesSolverEqualsDenseSolve) {
  test_runtime_init();
  std::mt19937 rng(5);
  const int No = 3, Nv = 4, n = No * Nv;
  SpatialSystem s = spatial_random(No + Nv, No, No, true, 0.05, 2.0, rng);
  const Blocks B = r_blocks(s);
  const std::vector<double> b = random_vec(n, 1.0, rng);
  std::vector<double> x(n, 7.0);
  sdk_t1_solve_r(x.data(), b.data(), B["Foo"], B["Fvv"], No, Nv);
  // Dense matrix of z -> Foo z - z Fvv^T, solved by Gaussian elimination.
  std::vector<double> M(n * n, 0.0), y = b;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      for (int j = 0; j < No; ++j) M[(i * Nv + a) * n + j * Nv + a] += B["Foo"][i * No + j];
      for (int c = 0; c < Nv; ++c) M[(i * Nv + a) * n + i * Nv + c] -= B["Fvv"][a * Nv + c];
    }
  for (int k = 0; k < n; ++k)
    for (int r = k + 1; r < n; ++r) {
      const double m = M[r * n + k] / M[k * n + k];
      for (int c = k; c < n; ++c) M[r * n + c] -= m * M[k * n + c];
      y[r] -= m * y[k];
    }
  for (int k = n - 1; k >= 0; --k) {
    for (int c = k + 1; c < n; ++c) y[k] -= M[k * n + c] * y[c];
    y[k] /= M[k * n + k];
  }
  EXPECT_LT(max_diff(x, y), 1e-10);

  const std::vector<double> eo = {-1.0, -0.7, -0.2}, ev = {0.3, 0.5, 0.9, 1.4};
  const auto Fo = diag_fock(eo), Fv = diag_fock(ev);
  sdk_t1_solve_r(x.data(), b.data(), Fo.data(), Fv.data(), No, Nv);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) EXPECT_NEAR(x[i * Nv + a], b[i * Nv + a] / (eo[i] - ev[a]), 1e-15);
  const std::vector<double> zero(n, 0.0);
  sdk_t1_solve_r(x.data(), zero.data(), Fo.data(), Fv.data(), No, Nv);
  EXPECT_EQ(x, zero);
}

// The matrix-product H22 equals the loop nests for pair-symmetric amplitudes
// and real-orbital integral blocks; the Fock operators equal the Fock part
// of the loop nests and scale with their factor.
TEST(SdkH22, MatrixProductsEqualLoopNests) {
  test_runtime_init();
  std::mt19937 rng(6);
  const int No = 3, Nv = 4;
  SpatialSystem s = spatial_random(No + Nv, No, No, true, 0.3, 2.0, rng);
  const Blocks B = r_blocks(s);
  const std::vector<double> T = random_pairsym(No, Nv, 0.5, rng), R0 = random_vec(T.size(), 1.0, rng);
  std::vector<double> Ra = R0, Rb = R0;
  sdk_h22_r(Ra.data(), T.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvoo"], B["Rvvvv"], No, Nv);
  sdk_h22_mm_r(Rb.data(), T.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvoo"], B["Rvvvv"], No, Nv);
  EXPECT_LT(max_diff(Ra, Rb), 1e-12);
  EXPECT_GT(max_diff(Ra, R0), 0.1);

  const std::vector<double> zero4(T.size() * Nv * Nv, 0.0), zero2(T.size(), 0.0);
  std::vector<double> Rf = R0, Rg = R0, Rh = R0;
  sdk_h22_r(Rf.data(), T.data(), B["Foo"], B["Fvv"], zero4.data(), zero2.data(), zero2.data(), zero4.data(), No, Nv);
  sdk_t2_fock_op_r(Rg.data(), T.data(), B["Foo"], B["Fvv"], No, Nv, 1.0);
  EXPECT_LT(max_diff(Rf, Rg), 1e-14);
  sdk_t2_fock_op_r(Rg.data(), T.data(), B["Foo"], B["Fvv"], No, Nv, -1.0);
  EXPECT_LT(max_diff(Rg, R0), 1e-14);
  sdk_t2_fock_op_r(Rh.data(), T.data(), B["Foo"], B["Fvv"], No, Nv, 0.0);
  EXPECT_EQ(Rh, R0);

  // Singles operator with diagonal blocks: (Fvv_aa - Foo_ii) X_ia.
  const std::vector<double> eo = {-1.0, -0.7, -0.2}, ev = {0.3, 0.5, 0.9, 1.4};
  const auto Fo = diag_fock(eo), Fv = diag_fock(ev);
  const std::vector<double> X = random_vec(No * Nv, 1.0, rng);
  std::vector<double> r1(No * Nv, 0.0);
  sdk_t1_fock_op_r(r1.data(), X.data(), Fo.data(), Fv.data(), No, Nv);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) EXPECT_NEAR(r1[i * Nv + a], (ev[a] - eo[i]) * X[i * Nv + a], 1e-15);
}
