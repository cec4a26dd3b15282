// Response of the dipole localisation on synthetic dipole blocks: the
// Hessian product against central differences of the rotated functional,
// the conjugate-gradient solve against a dense solve, the guards; the
// population ordering and the pair table's invariances.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "correlation/dispatch/mp2/localization.hpp"
#include "runtime/msg.hpp"
#include "scf/guess.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

void store_put_doubles(const char* name, const std::vector<double>& v) {
  store_write(name, 0, v.data(), static_cast<int64_t>(8 * v.size()));
}
std::vector<double> store_doubles(const char* name, int n) {
  std::vector<double> v(n);
  store_read(name, 0, v.data(), 8LL * n);
  return v;
}

int64_t sym(int i, int j) { return i >= j ? int64_t{i} * (i + 1) / 2 + j : int64_t{j} * (j + 1) / 2 + i; }

// Three packed symmetric n x n blocks: spread-out centroids on the diagonal
// plus random couplings; localised (Jacobi) when asked, so that the Hessian
// is that of a maximum.
std::vector<double> dipole_blocks(int n, unsigned seed, bool localise) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int64_t mp = int64_t{n} * (n + 1) / 2;
  std::vector<double> r(3 * mp);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) r[k * mp + sym(i, j)] = i == j ? 3.0 * u(gen) : 0.4 * u(gen);
  if (localise) {
    std::vector<double> U(n * n);
    testing::internal::CaptureStdout();
    prop_localize_jacobi(r.data(), r.data() + mp, r.data() + 2 * mp, U.data(), nullptr, n, 1e-14);
    testing::internal::GetCapturedStdout();
  }
  return r;
}

// Dense solve by Gaussian elimination with partial pivoting (column-major).
std::vector<double> dense_solve(std::vector<double> H, std::vector<double> b, int m) {
  for (int c = 0; c < m; ++c) {
    int piv = c;
    for (int i = c + 1; i < m; ++i)
      if (std::fabs(H[i + c * m]) > std::fabs(H[piv + c * m])) piv = i;
    for (int j = 0; j < m; ++j) std::swap(H[c + j * m], H[piv + j * m]);
    std::swap(b[c], b[piv]);
    for (int i = c + 1; i < m; ++i) {
      const double f = H[i + c * m] / H[c + c * m];
      for (int j = c; j < m; ++j) H[i + j * m] -= f * H[c + j * m];
      b[i] -= f * b[c];
    }
  }
  for (int c = m - 1; c >= 0; --c) {
    for (int j = c + 1; j < m; ++j) b[c] -= H[c + j * m] * b[j];
    b[c] /= H[c + c * m];
  }
  return b;
}

std::vector<double> unpack(const std::vector<double>& Hp, int m) {
  std::vector<double> H(m * m);
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) H[a + b * m] = Hp[sym(a, b)];
  return H;
}

TEST(LocalizationResponse, HessianEqualsSecondDifferencesOfFunctional) {
  test_runtime_init();
  if (!msg_master) return;
  for (bool localise : {true, false}) {
    const int n = 5, m = n * (n - 1) / 2;
    const std::vector<double> r = dipole_blocks(n, 11u + localise, localise);
    std::vector<double> Hp(m * (m + 1) / 2);
    corr_loc_hessian_full(Hp.data(), r.data(), n);
    // Central second differences, step h: error O(h^2) of a quartic-size
    // functional, far below the tolerance.
    const double h = 1e-3;
    std::vector<double> x(m, 0.0);
    auto f = [&]() { return corr_loc_rotated_functional(x.data(), r.data(), n); };
    const double f0 = f();
    for (int a = 0; a < m; ++a)
      for (int b = 0; b <= a; ++b) {
        double num;
        if (a == b) {
          x[a] = h;
          const double fp = f();
          x[a] = -h;
          const double fm = f();
          x[a] = 0.0;
          num = (fp + fm - 2.0 * f0) / (h * h);
        } else {
          auto at = [&](double sa, double sb) {
            x[a] = sa * h;
            x[b] = sb * h;
            const double v = f();
            x[a] = x[b] = 0.0;
            return v;
          };
          num = (at(1, 1) - at(-1, 1) - at(1, -1) + at(-1, -1)) / (4.0 * h * h);
        }
        EXPECT_NEAR(Hp[sym(a, b)], num, 2e-5 * (1.0 + std::fabs(num))) << "pair " << a << "," << b
                                                                         << " localised " << localise;
      }
  }
}

TEST(LocalizationResponse, ConjugateGradientEqualsDenseSolve) {
  test_runtime_init();
  if (!msg_master) return;
  const int n = 7, m = n * (n - 1) / 2;
  const int64_t mp = int64_t{n} * (n + 1) / 2;
  const std::vector<double> r = dipole_blocks(n, 5u, true);
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> A(mp, 0.0);  // storage code 2: upper triangle, zero diagonal
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) A[int64_t{j} * (j + 1) / 2 + i] = u(gen);
  std::vector<double> z(3 * mp);
  testing::internal::CaptureStdout();
  const int its = corr_loc_newton_pcg(r.data(), z.data(), A.data(), n, 1e-12);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GT(its, 0);
  EXPECT_LE(its, 2 * m);
  EXPECT_NE(out.find(" it=  0: g="), std::string::npos);
  // Dense: H x = 2 A_ij (i > j), A_ij = -A[i(i+1)/2 + j].
  std::vector<double> Hp(m * (m + 1) / 2), rhs(m);
  corr_loc_hessian_full(Hp.data(), r.data(), n);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) rhs[i * (i - 1) / 2 + j] = -2.0 * A[sym(i, j)];
  const std::vector<double> x = dense_solve(unpack(Hp, m), rhs, m);
  std::vector<double> zd(3 * mp);
  corr_loc_dipole_response(zd.data(), r.data(), x.data(), n);
  double zmax = 0.0;
  for (double v : zd) zmax = std::max(zmax, std::fabs(v));
  ASSERT_GT(zmax, 1e-3);
  for (int64_t t = 0; t < 3 * mp; ++t) EXPECT_NEAR(z[t], zd[t], 1e-9 * zmax) << t;
}

TEST(LocalizationResponse, GuardsOneOrbitalAndCoincidingCentroids) {
  test_runtime_init();
  if (!msg_master) return;
  // One orbital: nothing to solve, no iteration printed, z = 0.
  std::vector<double> r1 = {0.3, -0.2, 1.5}, z1(3, 7.0), A1(1, 0.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(corr_loc_newton_pcg(r1.data(), z1.data(), A1.data(), 1, 1e-12), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (double v : z1) EXPECT_EQ(v, 0.0);
  // Two orbitals on one centroid with no coupling: zero curvature. The
  // preconditioner stays finite and the solve stops with a message.
  const int n = 2;
  std::vector<double> r(9, 0.0), d(1), z(9), A(3, 0.0);
  for (int k = 0; k < 3; ++k) r[k * 3 + 0] = r[k * 3 + 2] = 0.5 * k;
  corr_loc_diag_preconditioner(d.data(), r.data(), n);
  EXPECT_EQ(d[0], 1.0);
  A[1] = 0.25;
  testing::internal::CaptureStdout();
  corr_loc_newton_pcg(r.data(), z.data(), A.data(), n, 1e-12);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("non-positive curvature"), std::string::npos);
  for (double v : z) EXPECT_TRUE(std::isfinite(v));
}

// One-orbital block through the collective step: the Lagrangian is only
// rotated (Y = W U^T) and the dipole weights stay zero; a second call with
// the accumulate flag adds to them.
TEST(LocalizationResponse, CollectiveStepOnOneOrbitalBlock) {
  test_runtime_init();
  const int N = 3;
  const int64_t np = N * (N + 1) / 2;
  std::vector<double> S(np, 0.0), R(3 * np), C(N * N, 0.0), W(N * N);
  for (int i = 0; i < N; ++i) S[sym(i, i)] = 1.0;
  for (int64_t t = 0; t < 3 * np; ++t) R[t] = 0.1 * (t % 5) - 0.2;
  const double c = std::cos(0.3), s = std::sin(0.3);
  C = {c, s, 0, -s, c, 0, 0, 0, 1};
  for (int t = 0; t < N * N; ++t) W[t] = 0.05 * t - 0.1;
  std::vector<double> L = C;
  for (int t = 6; t < 9; ++t) L[t] = -C[t];  // U = -1 on the last orbital
  if (msg_master) {
    store_put_doubles("Sp", S);
    store_put_doubles("Rxyz", R);
    store_put_doubles("Ccan", C);
    store_put_doubles("Cloc", L);
    store_put_doubles("Win", W);
    store_put_doubles("Wout", W);
    store_put_doubles("Wxyz", std::vector<double>(3 * np, 0.0));
  }
  testing::internal::CaptureStdout();
  corr_localization_response("Rxyz", "Ccan", "Cloc", "Sp", "Win", "Wout", "Wxyz", 2, 1, N, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find(" it="), std::string::npos);
  if (!msg_master) return;
  const std::vector<double> Y = store_doubles("Wout", N * N);
  for (int t = 0; t < 6; ++t) EXPECT_EQ(Y[t], W[t]);
  for (int t = 6; t < 9; ++t) EXPECT_NEAR(Y[t], -W[t], 1e-15);
  for (double v : store_doubles("Wxyz", 3 * np)) EXPECT_EQ(v, 0.0);
}

TEST(LocalPopulations, OrderAndSumRule) {
  test_runtime_init();
  const int N = 4, n = 3, first = 1;
  const int64_t np = N * (N + 1) / 2;
  std::vector<double> S(np, 0.0);
  for (int i = 0; i < N; ++i) S[sym(i, i)] = 1.0;
  // Orthonormal columns: a rotation in the (0, 1) plane and the last axis.
  const double c = std::cos(0.4), s = std::sin(0.4);
  std::vector<double> C(N * N, 0.0);
  C[0] = 1.0;                                            // column 0 outside the block
  C[4 + 1] = 0.0, C[4 + 2] = c, C[4 + 3] = s;            // column 1: weight c^2 on function 2
  C[8 + 0] = 0.0, C[8 + 1] = 1.0;                        // column 2: all on function 1
  C[12 + 2] = -s, C[12 + 3] = c;                         // column 3: s^2 on function 2
  std::vector<double> pop(n);
  if (msg_master) {
    store_put_doubles("Sp1", S);
    store_put_doubles("Cpop", C);
  }
  testing::internal::CaptureStdout();
  // M = N: every orthonormal orbital has population 1; the sum is the
  // count of orbitals (half the electrons of a doubly occupied block).
  corr_local_populations("Sp1", "Cpop", N, N, first, n, pop.data());
  testing::internal::GetCapturedStdout();
  if (msg_master) {
    double sum = 0.0;
    for (double p : pop) sum += p;
    EXPECT_NEAR(sum, 3.0, 1e-14);
  }
  testing::internal::CaptureStdout();
  corr_local_populations("Sp1", "Cpop", N, 3, first, n, pop.data());
  const std::string out = testing::internal::GetCapturedStdout();
  if (!msg_master) return;
  EXPECT_NE(out.find("N=4, M=3\npop:\n"), std::string::npos);
  EXPECT_NEAR(pop[0], 1.0, 1e-14);
  EXPECT_NEAR(pop[1], c * c, 1e-14);
  EXPECT_NEAR(pop[2], s * s, 1e-14);
  const std::vector<double> D = store_doubles("Cpop", N * N);
  for (int mu = 0; mu < N; ++mu) {
    EXPECT_EQ(D[mu], C[mu]);
    EXPECT_EQ(D[4 + mu], C[8 + mu]);
    EXPECT_EQ(D[8 + mu], C[4 + mu]);
    EXPECT_EQ(D[12 + mu], C[12 + mu]);
  }
  // Ties: the later of two equal entries moves in front.
  const double eq[3] = {0.5, 0.5, 0.5};
  int idx[3];
  corr_local_population_order(idx, eq, 3);
  EXPECT_EQ(idx[0], 2);
}

// Moments and dispersion tensors of a rotated two-orbital occupied block in
// an orthonormal basis of three functions (canonical orbitals = unit
// vectors): traces over the block are invariant under the rotation; with one
// virtual orbital each tensor is rank one, mu mu^T / (e_a - e_i), and b_i is
// the gap e_a - e_i.
TEST(LocalOrbitalAnalysis, MomentsAndTensorsClosedForms) {
  test_runtime_init();
  const int N = 3, Nc = 0, no = 2;
  const int64_t np = N * (N + 1) / 2;
  std::vector<double> Ccan(N * N, 0.0), R(3 * np);
  for (int i = 0; i < N; ++i) Ccan[i + i * N] = 1.0;
  for (int64_t t = 0; t < 3 * np; ++t) R[t] = std::sin(1.0 + 0.7 * t);
  const double c = std::cos(0.6), s = std::sin(0.6);
  std::vector<double> Lc = {c, s, 0, -s, c, 0, 0, 0, 1};
  const double ea[3] = {-1.0, -0.5, 0.8}, eo[2] = {-0.7, -0.7};
  if (msg_master) {
    store_put_doubles("Rmom", R);
    store_put_doubles("Ccn", Ccan);
    store_put_doubles("Clc", Lc);
    store_put_doubles("eam", std::vector<double>(ea, ea + 3));
    store_put_doubles("eom", std::vector<double>(eo, eo + 2));
  }
  testing::internal::CaptureStdout();
  corr_local_orbital_moments("Rmom", "Ccn", "xcan", 0, no, N, 3);
  corr_local_orbital_moments("Rmom", "Clc", "xloc", 0, no, N, 3);
  corr_local_orbital_tensor("A_o", "eom", "eam", "Rmom", "Clc", "Ccn", N, Nc, no);
  const std::string out = testing::internal::GetCapturedStdout();
  if (!msg_master) return;
  EXPECT_NE(out.find("xo:"), std::string::npos);
  EXPECT_NE(out.find("b(1)="), std::string::npos);
  const std::vector<double> xc = store_doubles("xcan", 6), xl = store_doubles("xloc", 6);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(xc[k], R[k * np + 0], 1e-15);  // canonical: the diagonal element
    EXPECT_NEAR(xl[k] + xl[3 + k], R[k * np + 0] + R[k * np + 2], 1e-14);
  }
  const std::vector<double> A = store_doubles("A_o", 7 * no);
  double trace = 0.0, mu2 = 0.0;
  for (int i = 0; i < no; ++i) {
    const double* a = &A[6 * i];
    EXPECT_NEAR(A[6 * no + i], 0.8 - eo[i], 1e-14);
    EXPECT_NEAR(a[1] * a[1], a[0] * a[2], 1e-13);
    EXPECT_NEAR(a[3] * a[3], a[0] * a[5], 1e-13);
    EXPECT_NEAR(a[4] * a[4], a[2] * a[5], 1e-13);
    trace += a[0] + a[2] + a[5];
  }
  // sum over the block of |mu|^2 = sum_k sum_nu<2 R_k(2, nu)^2
  for (int k = 0; k < 3; ++k) mu2 += R[k * np + 3] * R[k * np + 3] + R[k * np + 4] * R[k * np + 4];
  EXPECT_NEAR(trace, mu2 / 1.5, 1e-13);
}

TEST(LocalPairTable, RotationAndTranslationInvariance) {
  test_runtime_init();
  if (!msg_master) return;
  const int no = 4;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Centroids (two of them 1 bohr apart: no row), spreads and tensors.
  double cen[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 3, 0}, {2, 2, 4}};
  double sp[4][3][3], T[4][3][3], b[4], E[16];
  for (int i = 0; i < no; ++i) {
    double g[3][3];
    for (auto& row : g)
      for (double& v : row) v = u(gen);
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) {
        sp[i][p][q] = T[i][p][q] = 0.0;
        for (int t = 0; t < 3; ++t) {
          sp[i][p][q] += g[p][t] * g[q][t];
          T[i][p][q] += g[t][p] * g[t][q] + (p == q ? 0.3 : 0.0);
        }
      }
    b[i] = 0.5 + 0.1 * i;
  }
  for (double& e : E) e = -1e-3 * (1.0 + u(gen));
  auto rows_for = [&](const double R[3][3], const double shift[3]) {
    std::vector<double> xo(9 * no), A(7 * no);
    for (int i = 0; i < no; ++i) {
      double d[3], s2[3][3], t2[3][3];
      for (int p = 0; p < 3; ++p) {
        d[p] = shift[p];
        for (int q = 0; q < 3; ++q) d[p] += R[p][q] * cen[i][q];
      }
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
          s2[p][q] = t2[p][q] = 0.0;
          for (int a = 0; a < 3; ++a)
            for (int c2 = 0; c2 < 3; ++c2) {
              s2[p][q] += R[p][a] * sp[i][a][c2] * R[q][c2];
              t2[p][q] += R[p][a] * T[i][a][c2] * R[q][c2];
            }
        }
      double* v = &xo[9 * i];
      v[0] = d[0], v[1] = d[1], v[2] = d[2];
      v[3] = s2[0][0] + d[0] * d[0], v[4] = s2[1][1] + d[1] * d[1], v[5] = s2[2][2] + d[2] * d[2];
      v[6] = s2[0][1] + d[0] * d[1], v[7] = s2[0][2] + d[0] * d[2], v[8] = s2[1][2] + d[1] * d[2];
      double* a = &A[6 * i];
      a[0] = t2[0][0], a[1] = t2[0][1], a[2] = t2[1][1], a[3] = t2[0][2], a[4] = t2[1][2], a[5] = t2[2][2];
      A[6 * no + i] = b[i];
    }
    std::vector<LocalPairRow> rows(no * (no - 1) / 2);
    rows.resize(corr_local_pair_rows(rows.data(), E, xo.data(), A.data(), no));
    return rows;
  };
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, zero[3] = {0, 0, 0};
  const double th = 0.7, ph = -1.1;
  const double R[3][3] = {{std::cos(th), -std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph)},
                          {std::sin(th), std::cos(th) * std::cos(ph), -std::cos(th) * std::sin(ph)},
                          {0, std::sin(ph), std::cos(ph)}};
  const double shift[3] = {5.0, -2.0, 0.5};
  const std::vector<LocalPairRow> ref = rows_for(I, zero), rot = rows_for(R, shift);
  ASSERT_EQ(ref.size(), 5u);  // the pair (1, 0) is closer than 2 bohr
  ASSERT_EQ(rot.size(), ref.size());
  for (size_t t = 0; t < ref.size(); ++t) {
    EXPECT_EQ(rot[t].i, ref[t].i);
    EXPECT_EQ(rot[t].j, ref[t].j);
    EXPECT_EQ(rot[t].E, E[ref[t].i + no * ref[t].j]);
    EXPECT_NEAR(rot[t].r, ref[t].r, 1e-12);
    EXPECT_NEAR(rot[t].a, ref[t].a, 1e-12);
    EXPECT_NEAR(rot[t].qi, ref[t].qi, 1e-11);
    EXPECT_NEAR(rot[t].qj, ref[t].qj, 1e-11);
    EXPECT_NEAR(rot[t].b, std::sqrt(b[ref[t].i] * b[ref[t].j]), 1e-15);
  }
  // Trace of the spread is the trace of the input tensor.
  EXPECT_NEAR(ref[0].qi, sp[ref[0].i][0][0] + sp[ref[0].i][1][1] + sp[ref[0].i][2][2], 1e-12);
}

}  // namespace
