// Molecule-level NDDO matrices and the NDDO integral list: every gradient
// routine against central differences of the contraction of its matrix with
// a fixed weight, translational invariance, and the moments against the
// dipole matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "semiempirical/nddo/nddo.hpp"
#include "support/test_support.hpp"

namespace {

// Analytic gradients are compared with numerical derivatives of a scalar, in most cases a matrix
// or integral array summed with fixed random weights. check_gradient moves one coordinate of the
// shared Molecule at a time and calls the energy closure again, which works because the closures
// read their coordinates from that same object. Seeded generators keep the weights the same from
// run to run. The other checks tie moments and single matrix elements to values known from the
// parameters or from a second routine.
const char* const kGroup = R"($nddo model=1,5,1 ng=1 na=3,2,3
atom=8 L=1 ne=2,4 nr=2,2 E0=-0.3 h=-3.5,-2.7 ah=2.2,2.1 bh=-0.45,-0.4 at=2.3,2.0 ct=1.1,0.9 au=2.4,2.3
  av=2.25,2.15 ap=2.0,1.9 aq=2.5,2.6 br=0,0 cq=0.1,-0.2 cw=0.3,0.2 bw=1.8,1.7 a0=2.2,2.2 f0=-1.2,-0.6
  nc=1 ac=7.7 ec=-20.7
atom=1 L=0 ne=1 nr=1 E0=-0.1 h=-0.45 ah=1.2 bh=-0.3 at=1.25 ct=1.05 au=1.0 av=1.1 ap=1.15 aq=0.9 br=0 cq=0.05
  cw=0.25 bw=1.9 a0=1.2 f0=-0.5 nc=0 ac= ec=
$end)";

// Atoms O, H, H, O with 4, 1, 1 and 4 functions give n = 10 and P = 10*11/2 = 55. The tests repeat
// such counts as plain numbers, so other atoms need edits there too. recs points into t, so pass a
// Molecule by reference: a copy would still point at the table of its source.
struct Molecule {
  std::vector<NddoParameterTable> t = std::vector<NddoParameterTable>(1);
  std::vector<const NddoElementRecord*> recs;
  std::vector<double> xyz = {0.0, 0.0, 0.1, 1.4, 0.2, 1.0, -1.5, 0.3, 0.9, 0.2, 2.6, -0.5};
  int N = 4, n = 10, P = 55;
  Molecule() {
    InputText in(kGroup);
    ::testing::internal::CaptureStdout();
    nddo_parse_data(in.file, &t[0]);
    ::testing::internal::GetCapturedStdout();
    recs = {&t[0].rec[8], &t[0].rec[1], &t[0].rec[1], &t[0].rec[8]};
  }
};

// Sum over the full symmetric matrix of W times M (packed).
double contract(const std::vector<double>& W, const std::vector<double>& M, int n) {
  double s = 0.0;
  // p walks the lower triangle row by row, and an off-diagonal element stands for two entries: n =
  // 2 gives W0*M0 + 2*W1*M1 + W2*M2.
  for (int a = 0, p = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b, ++p) s += (a == b ? 1.0 : 2.0) * W[p] * M[p];
  return s;
}

// energy must read m.xyz afresh on each call, or the differences would vanish. translation demands
// that the gradient sums to zero over the atoms, which holds only when the energy depends on
// relative positions alone.
void check_gradient(Molecule& m, const std::function<double()>& energy,
                    const std::function<void(double*)>& gradient, double tol, bool translation, const char* what) {
  SCOPED_TRACE(what);
  std::vector<double> g(3 * m.N, 0.0);
  gradient(g.data());
  // The error of a central difference falls with the square of the step, about 1e-8 here against a
  // tolerance of 1e-7; a much smaller step would lose digits in ep - em.
  const double h = 1e-4;
  for (int c = 0; c < 3 * m.N; ++c) {
    const double x0 = m.xyz[c];
    m.xyz[c] = x0 + h;
    const double ep = energy();
    m.xyz[c] = x0 - h;
    const double em = energy();
    // Restoring the saved value keeps rounding from building up, and later checks rely on the
    // starting geometry.
    m.xyz[c] = x0;
    EXPECT_NEAR(g[c], (ep - em) / (2 * h), tol) << "coordinate " << c;
  }
  if (translation)
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (int a = 0; a < m.N; ++a) s += g[3 * a + k];
      EXPECT_NEAR(s, 0.0, 1e-10) << k;
    }
}

TEST(NddoMatrices, GradientRoutinesEqualCentralDifferences) {
  test_runtime_init();
  Molecule m;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> W(m.P);
  for (double& w : W) w = u(rng);
  using Assemble = std::function<void(double*)>;
  // fill is captured by value because it is a parameter that is gone when the closure runs. M
  // starts from zero on each call because a routine may add to its contents, as
  // nddo_resonance_matrix does.
  auto matrix_energy = [&](const Assemble& fill) {
    return [&m, &W, fill]() {
      std::vector<double> M(m.P, 0.0);
      fill(M.data());
      return contract(W, M, m.n);
    };
  };
  const NddoElementRecord* const* r = m.recs.data();
  auto X = [&]() { return m.xyz.data(); };
  check_gradient(m, matrix_energy([&](double* M) { nddo_overlap_matrix(M, X(), r, m.N); }),
                 [&](double* g) { nddo_overlap_gradient(W.data(), g, X(), r, m.N); }, 1e-7, true, "overlap");
  check_gradient(m, matrix_energy([&](double* M) { nddo_kinetic_matrix(M, X(), r, m.N, 1); }),
                 [&](double* g) { nddo_kinetic_gradient(W.data(), g, X(), r, m.N); }, 1e-7, true, "kinetic");
  check_gradient(m, matrix_energy([&](double* M) { nddo_resonance_matrix(M, X(), r, m.N, 0); }),
                 [&](double* g) { nddo_resonance_gradient(W.data(), g, X(), r, m.N); }, 1e-7, true, "resonance");
  check_gradient(m, matrix_energy([&](double* M) { nddo_core_projection_matrix(M, X(), r, m.N, 1); }),
                 [&](double* g) { nddo_core_projection_gradient(W.data(), g, X(), r, m.N); }, 1e-7, true,
                 "core projection");
  check_gradient(m, matrix_energy([&](double* M) { nddo_attraction_matrix(M, X(), r, m.N, 1); }),
                 [&](double* g) { nddo_attraction_gradient(W.data(), g, X(), r, m.N); }, 1e-7, true, "attraction");
  check_gradient(m, matrix_energy([&](double* M) { nddo_local_attraction_matrix(M, X(), r, m.N, 1); }),
                 [&](double* g) { nddo_local_attraction_gradient(W.data(), g, X(), r, m.N); }, 1e-7, true,
                 "local attraction");
  // The integral list: 10 + 1 + 1 + 10 one-centre pairs.
  const int Nff = 22, Q = Nff * (Nff + 1) / 2;
  std::vector<double> Xl(Q);
  for (double& w : Xl) w = u(rng);
  check_gradient(
      m,
      [&]() {
        std::vector<double> G(Q);
        nddo_integral_list_build(G.data(), X(), r, m.N);
        double s = 0.0;
        // Each packed element counts once, without the factor two of contract, and the gradient
        // routine must read the weights the same way.
        for (int k = 0; k < Q; ++k) s += Xl[k] * G[k];
        return s;
      },
      [&](double* g) { nddo_integral_list_gradient(Xl.data(), g, X(), r, m.N); }, 1e-7, true, "integral list");
  // Core energy with the s-s correction (model variant 0) and a field.
  std::vector<NddoElementRecord> v0 = {*r[0], *r[1], *r[2], *r[3]};
  for (auto& rec : v0) rec.model[1] = 0;
  const NddoElementRecord* r0[4] = {&v0[0], &v0[1], &v0[2], &v0[3]};
  const double F[3] = {0.01, -0.02, 0.03};
  double mom[9];
  // No translation check: charged cores in an external field change their energy when the whole
  // molecule moves. The gradient is taken before any atom is moved, so mom belongs to the starting
  // geometry.
  check_gradient(
      m,
      [&]() {
        double E;
        nddo_core_energy(&E, X(), r0, F, m.N);
        return E;
      },
      [&](double* g) {
        std::vector<double> t(3 * m.N);
        nddo_core_gradient(t.data(), mom, X(), r0, F, m.N);
        for (int c = 0; c < 3 * m.N; ++c) g[c] += t[c];
      },
      1e-7, false, "core energy");
  // Core charges are the valence electron counts, 6 and 1. Entry 0 sums charge times x to 1.1, and
  // entry 8 sums charge times y times z to 0.2 + 0.27 - 7.8 = -7.33.
  EXPECT_NEAR(mom[0], 6 * 0.0 + 1.4 - 1.5 + 6 * 0.2, 1e-14);
  EXPECT_NEAR(mom[8], 6 * 0.0 + 0.2 + 0.27 + 6 * 2.6 * -0.5, 1e-14);
}

TEST(NddoMatrices, MomentsAndOneCentreRules) {
  test_runtime_init();
  Molecule m;
  const NddoElementRecord* const* r = m.recs.data();
  std::vector<double> M(3 * m.P), D(m.P);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& d : D) d = u(rng);
  nddo_dipole_matrices(M.data(), m.xyz.data(), r, m.N);
  double mom[9] = {};
  nddo_electronic_moments(D.data(), mom, m.xyz.data(), r, m.N, 1);
  for (int k = 0; k < 3; ++k) {
    const std::vector<double> Mk(M.begin() + k * m.P, M.begin() + (k + 1) * m.P);
    EXPECT_NEAR(mom[k], -contract(D, Mk, m.n), 1e-12) << k;
  }
  // Kinetic with flag 1 zeroes the one-centre blocks; resonance with flag 1
  // adds h on their diagonal once.
  std::vector<double> H(m.P, 7.0);
  // H holds 7.0 beforehand, so a zero proves that the one-centre elements are overwritten and not
  // skipped. Packed elements 0 and 2 are the diagonal (0,0) and (1,1), an s and a p function of
  // the first oxygen.
  nddo_kinetic_matrix(H.data(), m.xyz.data(), r, m.N, 1);
  EXPECT_EQ(H[0], 0.0);
  EXPECT_EQ(H[2], 0.0);
  std::vector<double> H0(H);
  nddo_resonance_matrix(H.data(), m.xyz.data(), r, m.N, 1);
  EXPECT_NEAR(H[0] - H0[0], -3.5, 1e-15);
  EXPECT_NEAR(H[2] - H0[2], -2.7, 1e-15);
  // One atom: local attraction of its own core, kind 0 and kind -1.
  std::vector<double> A(10, 0.0), B(10, 0.0);
  nddo_local_attraction_matrix(A.data(), m.xyz.data(), r, 1, 0);
  nddo_local_attraction_matrix(B.data(), m.xyz.data(), r, 1, -1);
  // For a lone atom the two kinds add up to h of the shell. Index 9 is 3*4/2 + 3, the diagonal of
  // the last p function.
  EXPECT_NEAR(A[0] + B[0], -3.5, 1e-13);
  EXPECT_NEAR(A[9] + B[9], -2.7, 1e-13);
  // Rules out that kind 0 contributed nothing and kind -1 supplied the whole of h.
  EXPECT_LT(A[0], 0.0);
}

TEST(NddoMatrices, FullAndMixedArrayGradientsEqualCentralDifferences) {
  test_runtime_init();
  Molecule m;
  const NddoElementRecord* const* r = m.recs.data();
  auto X = [&]() { return m.xyz.data(); };
  // Packed index of a pair in either order. It serves twice, for two functions and then for two
  // pair indices, hence R = 55*56/2 = 1540.
  auto pk = [](int a, int b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; };
  const int R = m.P * (m.P + 1) / 2;
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> Xf(R);
  for (double& w : Xf) w = u(rng);
  // Sum over all ordered quadruples of X times the integral.
  check_gradient(
      m,
      [&]() {
        std::vector<double> G(R);
        nddo_full_coulomb_build(G.data(), X(), r, m.N);
        double s = 0.0;
        for (int a = 0; a < m.n; ++a)
          for (int b = 0; b < m.n; ++b)
            for (int c = 0; c < m.n; ++c)
              for (int d = 0; d < m.n; ++d) {
                // A stored integral is met once per ordering of its indices, 8 times when all four
                // differ, and the gradient must carry the same multiplicity.
                const int p = pk(a, b), q = pk(c, d), k = pk(p, q);
                s += Xf[k] * G[k];
              }
        return s;
      },
      [&](double* g) { nddo_full_coulomb_gradient(Xf.data(), g, X(), r, m.N); }, 1e-7, true, "full array");
  // The full array holds the general integrals: (s_O p_O|s_H s_H') from the
  // atom block.
  std::vector<double> G(R), blk(16);
  nddo_full_coulomb_build(G.data(), X(), r, m.N);
  nddo_coulomb_block(blk.data(), X(), X(), X() + 3, X() + 6, r[0], r[0], r[1], r[2], 0, 0, 0, 1, 2);
  // The pairs pack to 3 and 19, so the full index is 19*20/2 + 3 = 193. In the block the first
  // index runs fastest, which puts s with p function 2 at 0 + 4*2 = 8.
  EXPECT_NEAR(G[pk(pk(2, 0), pk(5, 4))], blk[0 + 4 * 2], 1e-14);
  // Mixed array: rows the one-centre pairs (10 + 1 + 1 + 10).
  const int rows = 22;
  // First function of each atom, closed by the total, so neighbouring differences give 4, 1, 1 and
  // 4.
  const int first[5] = {0, 4, 5, 6, 10};
  std::vector<double> Y(size_t(rows) * m.P);
  for (double& w : Y) w = u(rng);
  check_gradient(
      m,
      [&]() {
        std::vector<double> M(size_t(rows) * m.P);
        nddo_mixed_coulomb_build(M.data(), X(), r, m.N);
        double s = 0.0;
        int row0 = 0;
        for (int i = 0; i < m.N; ++i) {
          const int ni = first[i + 1] - first[i];
          for (int x = 0; x < ni; ++x)
            for (int y = 0; y < ni; ++y)
              for (int a = 0; a < m.n; ++a)
                for (int b = 0; b < m.n; ++b) {
                  // Rows use numbers local to the atom plus row0, columns use molecule-wide
                  // numbers. On the last oxygen row0 is 12, so x = 1, y = 0 is row 13.
                  const size_t k = size_t(row0 + pk(x, y)) * m.P + pk(a, b);
                  s += Y[k] * M[k];
                }
          row0 += ni * (ni + 1) / 2;
        }
        return s;
      },
      [&](double* g) { nddo_mixed_coulomb_gradient(Y.data(), g, X(), r, m.N); }, 1e-7, true, "mixed array");
  // A mixed element equals the full element where both are general integrals
  // with the ket on one atom: (s_H s_H'|p_O p_O') from atoms (2, 1 | 0, 0).
  std::vector<double> M(size_t(rows) * m.P);
  nddo_mixed_coulomb_build(M.data(), X(), r, m.N);
  // Atom 0 comes first, so local and molecule-wide numbers agree: row 8 and column 19 give element
  // 8*55 + 19 = 459 here and 19*20/2 + 8 = 198 in the full array.
  EXPECT_NEAR(M[size_t(pk(3, 2)) * m.P + pk(5, 4)], G[pk(pk(3, 2), pk(5, 4))], 1e-14);
}

}  // namespace
