// Coordinate evaluation, B-matrix products, the weighted metric (rank of B,
// the Cartesian step against a dense solve), back-transformation round
// trips and the constraint basis.
#include "geometry/intcoord/ic_metric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../ic_test_util.hpp"
#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_constraint.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "support/test_support.hpp"

namespace {

using ict::kPi;
using ict::Molecule;

// One molecule's coordinate set as the tests pass it around. The list holds m entries plus a
// closing one of type 0, which is how calls that take no count find the end. B has IC_BROW doubles
// and D has IC_D2 doubles per coordinate, both in list order.
struct Set {
  std::vector<InternalCoordinate> list;
  int m = 0;
  std::vector<double> q, B, D, w;
};

// Generates the coordinates of a molecule and evaluates them at its own geometry, so q also serves
// as a reachable target in the back-transformation tests. The list starts with 401 entries, one
// more than the limit of 400 passed on, and is then cut to m + 1 so that the terminator survives.
Set generated(const Molecule& mol) {
  test_runtime_init();
  Set s;
  s.list.resize(401);
  s.m = ic_generate(s.list.data(), mol.xyz.data(), mol.Z.data(), mol.natoms(), 400);
  s.list.resize(s.m + 1);
  s.q.resize(s.m);
  s.B.resize(IC_BROW * s.m);
  s.D.resize(IC_D2 * s.m);
  s.w.assign(s.m, 0.0);
  ic_set_weights(s.list.data(), s.w.data(), 1.0, 0.5, 0.25);
  ic_evaluate(s.list.data(), mol.xyz.data(), s.q.data(), s.B.data(), s.D.data());
  return s;
}

// Dense B (m x n, row-major) from the rows.
std::vector<double> dense_B(const Set& s, int n) {
  // Scatters the compact rows into full ones: position p of a coordinate goes to the three columns
  // of its atom. With n = 9, row 2 and atom 1, the entries start at 2 * 9 + 3 * 1 = 21.
  std::vector<double> B(size_t(s.m) * n, 0.0);
  for (int c = 0; c < s.m; ++c) {
    const InternalCoordinate& r = s.list[c];
    const int atoms[4] = {r.i, r.j, r.k, r.l};
    // The atom count follows from the type: 2 for a stretch, 3 for a bend, 4 for torsions and
    // linear bends. Unused positions must not be read as atoms, since they may hold -1.
    const int np = r.type > 2 ? 4 : (r.type > 1 ? 3 : 2);
    // The entries are added, not assigned, because a linear bend with i = j maps two positions to
    // the same columns. Assigning would let the second position overwrite the first.
    for (int p = 0; p < np; ++p)
      for (int e = 0; e < 3; ++e) B[size_t(c) * n + 3 * atoms[p] + e] += s.B[IC_BROW * c + 3 * p + e];
  }
  return B;
}

// Dense B^T W B (+ T T^T when R is given: nr vectors of n).
std::vector<double> dense_metric(const std::vector<double>& B, const std::vector<double>& w, int m, int n,
                                 const double* R = nullptr, int nr = 0) {
  // Plain triple loop that serves as the reference for the library's metric. B^T W B alone is
  // singular, because rigid motions leave the coordinates unchanged; the rows of R fill in those
  // directions so that the sum can be solved. With nr = 0 the null R is never read.
  std::vector<double> G(size_t(n) * n, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double s = 0;
      for (int c = 0; c < m; ++c) s += B[size_t(c) * n + a] * w[c] * B[size_t(c) * n + b];
      for (int t = 0; t < nr; ++t) s += R[t * n + a] * R[t * n + b];
      G[size_t(a) * n + b] = s;
    }
  return G;
}

TEST(IcEvaluate, LayoutAndZeroing) {
  const Molecule mol = ict::co2();
  Set s = generated(mol);
  ASSERT_EQ(s.m, 4);
  // Stretch: slots 6-11 and blocks 4-10 zero; the linear bends with i = j:
  // nothing in the slots of their first position.
  for (int e = 6; e < 12; ++e) EXPECT_EQ(s.B[e], 0.0);
  // A stretch fills only the blocks (1,1), (2,1) and (2,2), which take 6 + 9 + 6 = 21 doubles. The
  // rest of its 78 must be zero.
  for (int e = 21; e < 78; ++e) EXPECT_EQ(s.D[e], 0.0);
  for (int c = 2; c < 4; ++c) {
    for (int e = 0; e < 3; ++e) EXPECT_EQ(s.B[IC_BROW * c + e], 0.0);
    EXPECT_NE(s.B[IC_BROW * c + 3] + s.B[IC_BROW * c + 4] + s.B[IC_BROW * c + 6], 0.0);
  }
  // Values match the primitives; without B only values, and a given D2 is
  // cleared.
  const double* x = mol.xyz.data();
  EXPECT_EQ(s.q[0], ic_stretch_value(x, x + 3));
  EXPECT_EQ(s.q[2], ic_bend1_value(x + 3, x + 3, x, x + 6));
  std::vector<double> q(4, -1.0), D(IC_D2 * 4, 5.0);
  ic_evaluate(s.list.data(), x, q.data(), nullptr, D.data());
  for (int c = 0; c < 4; ++c) EXPECT_EQ(q[c], s.q[c]);
  for (double v : D) EXPECT_EQ(v, 0.0);
  // Unknown types are skipped; an empty list writes nothing.
  std::vector<InternalCoordinate> odd = {{7, 0, 1, 2, 3}, {1, 0, 1, -1, -1}, {0, 0, 0, 0, 0}};
  // Entry 0 has an unknown type, entry 1 is a valid stretch and entry 2 ends the list. The
  // sentinels -3 and 9 show what gets written: the skipped entry keeps its value but has its B row
  // cleared, and the stretch still lands in row 1.
  double qq[2] = {-3, -3}, BB[24];
  for (double& v : BB) v = 9;
  ic_evaluate(odd.data(), x, qq, BB, nullptr);
  EXPECT_EQ(qq[0], -3.0);
  for (int e = 0; e < 12; ++e) EXPECT_EQ(BB[e], 0.0);
  EXPECT_EQ(qq[1], s.q[0]);
  const InternalCoordinate none[1] = {{0, 0, 0, 0, 0}};
  ic_evaluate(none, x, qq, BB, nullptr);
  // BB[12] is the first element of row 1, left by the call before. It still equals the same
  // stretch's entry in s.B, so the empty list did not clear anything there.
  EXPECT_EQ(BB[12], s.B[0]);
}

TEST(IcBmatrix, ProductsAgainstDenseMatrices) {
  const Molecule mol = ict::hooh(2.0);
  Set s = generated(mol);
  const int n = mol.n(), m = s.m;
  const std::vector<double> Bd = dense_B(s, n);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> x(n), y(m);
  for (double& v : x) v = u(gen);
  for (double& v : y) v = u(gen);
  // mode 0 twice: 2 B x.
  std::vector<double> Bx(m, 0.0);
  // The product is added to the output, so Bx must start at zero, and two calls give twice B x. An
  // implementation that overwrote its output would give only half of the expected value.
  ic_bmatrix_product(s.list.data(), s.B.data(), x.data(), Bx.data(), 0);
  ic_bmatrix_product(s.list.data(), s.B.data(), x.data(), Bx.data(), 0);
  for (int c = 0; c < m; ++c) {
    double r = 0;
    for (int a = 0; a < n; ++a) r += Bd[size_t(c) * n + a] * x[a];
    EXPECT_NEAR(Bx[c], 2 * r, 1e-13);
  }
  std::vector<double> BTy(n, 1.0);
  // In mode 1 the roles swap: the third argument, of length n, is the output and the fourth, of
  // length m, the input. Starting from ones checks that this direction adds as well, hence r = 1.0
  // below.
  ic_bmatrix_product(s.list.data(), s.B.data(), BTy.data(), y.data(), 1);
  for (int a = 0; a < n; ++a) {
    double r = 1.0;
    for (int c = 0; c < m; ++c) r += Bd[size_t(c) * n + a] * y[c];
    EXPECT_NEAR(BTy[a], r, 1e-13);
  }
  // A(x): row c is the second-derivative matrix of coordinate c times x,
  // which is the change of B row c along x.
  std::vector<double> A(IC_BROW * m, 0.0);
  ic_second_derivative_product(s.list.data(), s.D.data(), x.data(), A.data());
  const double h = 1e-6;
  std::vector<double> xp(mol.xyz), xm(mol.xyz), qp(m), qm(m), Bp(IC_BROW * m), Bm(IC_BROW * m);
  // All Cartesians move together along x, so a single pair of evaluations gives the directional
  // derivative of every B row. Gradients have no 2 pi jump, so the difference needs no wrapping
  // even for torsions.
  for (int a = 0; a < n; ++a) xp[a] += h * x[a], xm[a] -= h * x[a];
  ic_evaluate(s.list.data(), xp.data(), qp.data(), Bp.data(), nullptr);
  ic_evaluate(s.list.data(), xm.data(), qm.data(), Bm.data(), nullptr);
  for (int e = 0; e < IC_BROW * m; ++e) EXPECT_NEAR(A[e], (Bp[e] - Bm[e]) / (2 * h), 1e-7) << e;
}

TEST(IcMetric, RankOfB) {
  struct Case {
    Molecule mol;
    // Expected rank is 3N - 6 for a bent molecule and 3N - 5 for a linear one: water 9 - 6 = 3,
    // acetylene 12 - 5 = 7. Redundant coordinates raise m but not the rank.
    int rank;
  } cases[] = {{ict::water(), 3}, {ict::hooh(1.9), 6}, {ict::ammonia(), 6}, {ict::co2(), 4}, {ict::acetylene(), 7}};
  for (Case& c : cases) {
    Set s = generated(c.mol);
    const int n = c.mol.n();
    // With unit weights this is B^T B, which has the same rank as B but is square and symmetric.
    const std::vector<double> G = dense_metric(dense_B(s, n), std::vector<double>(s.m, 1.0), s.m, n);
    EXPECT_EQ(ict::numerical_rank(G, n, 1e-10), c.rank) << "atoms " << c.mol.natoms() << ", coordinates " << s.m;
  }
}

TEST(IcMetric, RotationBasisCounts) {
  test_runtime_init();
  // A single atom has only its 3 translations. Two atoms add 2 rotations, since turning about
  // their own axis moves nothing; the same holds for the linear CO2 below.
  const double one[3] = {0.3, 0.1, -0.2}, two[6] = {0, 0, 0, 0.1, 0.2, 1.4};
  std::vector<double> R(6 * 12);
  int count = -1;
  ic_rotation_basis(R.data(), one, &count, 3);
  EXPECT_EQ(count, 3);
  ic_rotation_basis(R.data(), two, &count, 6);
  EXPECT_EQ(count, 5);
  const Molecule co2 = ict::co2(), w = ict::water(), nh3 = ict::ammonia();
  ic_rotation_basis(R.data(), co2.xyz.data(), &count, 9);
  EXPECT_EQ(count, 5);
  // This call has to stay the last one: the check below reads R as 6 vectors of length 12, which
  // fits only the four-atom, nonlinear case.
  ic_rotation_basis(R.data(), nh3.xyz.data(), &count, 12);
  EXPECT_EQ(count, 6);
  // Orthonormal, and every rotation is a rigid motion of the molecule.
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      double s = 0;
      for (int e = 0; e < 12; ++e) s += R[a * 12 + e] * R[b * 12 + e];
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-13);
    }
  (void)w;
}

TEST(IcMetric, StepAndGradientAgainstDenseSolve) {
  for (const Molecule& mol : {ict::hooh(2.0), ict::ammonia(), ict::acetylene()}) {
    Set s = generated(mol);
    const int n = mol.n(), m = s.m;
    std::vector<double> R(6 * n);
    int nr = 0;
    ic_rotation_basis(R.data(), mol.xyz.data(), &nr, n);
    // The added rows make G regular. For acetylene, B^T W B has rank 7 and the 5 rigid motions
    // bring it to 12 = n.
    const std::vector<double> G = dense_metric(dense_B(s, n), s.w, m, n, R.data(), nr);
    const std::vector<double> Bd = dense_B(s, n);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> dq(m), gx(n);
    for (double& v : dq) v = u(gen);
    for (double& v : gx) v = u(gen);
    // dx = (B^T W B + T T^T)^-1 B^T W dq.
    std::vector<double> rhs(n, 0.0);
    for (int a = 0; a < n; ++a)
      for (int c = 0; c < m; ++c) rhs[a] += Bd[size_t(c) * n + a] * s.w[c] * dq[c];
    const std::vector<double> want = ict::dense_solve(G, rhs, n);
    std::vector<double> dx(n);
    // Output is captured because a solve that succeeds must also stay silent.
    testing::internal::CaptureStdout();
    ic_to_cartesian_step(dx.data(), dq.data(), mol.xyz.data(), s.B.data(), s.w.data(), s.list.data(), n, m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (int a = 0; a < n; ++a) EXPECT_NEAR(dx[a], want[a], 1e-10);
    // gq = W B G^-1 gx.
    const std::vector<double> a = ict::dense_solve(G, gx, n);
    std::vector<double> gq(m);
    // This is the transpose of the step above: as G is symmetric, gx . dx = gq . dq for any dq.
    // Both directions must therefore use the same weights and the same G.
    ic_gradient_internal(gq.data(), gx.data(), mol.xyz.data(), s.B.data(), s.w.data(), s.list.data(), n, m);
    for (int c = 0; c < m; ++c) {
      double r = 0;
      for (int e = 0; e < n; ++e) r += Bd[size_t(c) * n + e] * a[e];
      EXPECT_NEAR(gq[c], s.w[c] * r, 1e-10);
    }
    // b = 0: x = 0 at once, no message; x may be b.
    std::vector<double> z(n, 0.0);
    testing::internal::CaptureStdout();
    ic_solve_metric(z.data(), z.data(), mol.xyz.data(), s.B.data(), s.w.data(), s.list.data(), n, m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (double v : z) EXPECT_EQ(v, 0.0);
  }
}

// Largest |q_c(X) - qt_c| with torsions wrapped.
double residual(const Set& s, const double* xyz, const std::vector<double>& qt) {
  std::vector<double> q(s.m);
  ic_evaluate(s.list.data(), xyz, q.data(), nullptr, nullptr);
  for (int c = 0; c < s.m; ++c) q[c] -= qt[c];
  // The wrap has to come after the subtraction, as it acts on differences. A torsion at -179
  // degrees with target 178 gives -357, which wraps to 3.
  ic_wrap_torsions(s.list.data(), q.data());
  double r = 0;
  for (double v : q) r = std::fmax(r, std::fabs(v));
  return r;
}

TEST(IcBackTransform, RoundTrips) {
  for (const Molecule& mol : {ict::hooh(2.0), ict::ammonia(), ict::water(), ict::acetylene()}) {
    Set s = generated(mol);
    const int n = mol.n();
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    std::vector<double> x(mol.xyz);
    for (double& v : x) v += u(gen);
    // Makes sure that the displaced start really misses the targets; otherwise the
    // back-transformation could pass without moving anything.
    ASSERT_GT(residual(s, x.data(), s.q), 1e-3);
    testing::internal::CaptureStdout();
    ic_back_transform(x.data(), s.q.data(), s.w.data(), s.list.data(), n, s.m, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Only the internal coordinates are compared. The Cartesians need not return to mol.xyz,
    // because the targets do not fix the position and orientation of the molecule.
    EXPECT_LT(residual(s, x.data(), s.q), 1e-8) << "atoms " << mol.natoms();
  }
}

TEST(IcBackTransform, AcrossPlusMinusPi) {
  // Start at a dihedral of -179 degrees, target +178: the wrapped difference
  // is 3 degrees, and the geometry moves the short way through pi.
  const Molecule start = ict::hooh(-179 * kPi / 180), goal = ict::hooh(178 * kPi / 180);
  Set s = generated(goal);
  int t = -1;
  for (int c = 0; c < s.m; ++c)
    if (s.list[c].type == IC_TORSION && s.list[c].j != s.list[c].k) t = c;
  ASSERT_GE(t, 0);
  std::vector<double> x(start.xyz);
  std::vector<double> q(s.m);
  ic_evaluate(s.list.data(), x.data(), q.data(), nullptr, nullptr);
  // Magnitudes are compared here, so the test does not depend on the sign convention of the
  // dihedral; the product below checks that the two signs differ.
  EXPECT_LT(std::fabs(std::fabs(q[t]) - 179 * kPi / 180), 1e-9);
  EXPECT_NEAR(std::fabs(s.q[t]), 178 * kPi / 180, 1e-9);
  EXPECT_LT(q[t] * s.q[t], 0.0) << "the two ends lie on opposite sides of pi";
  testing::internal::CaptureStdout();
  ic_back_transform(x.data(), s.q.data(), s.w.data(), s.list.data(), start.n(), s.m, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LT(residual(s, x.data(), s.q), 1e-8);
  ic_evaluate(s.list.data(), x.data(), q.data(), nullptr, nullptr);
  // Compared without wrapping, so the torsion must have crossed pi and ended with the sign of the
  // target.
  EXPECT_NEAR(q[t], s.q[t], 1e-8);
  // Every applied step stays small: the short way needs no 0.1 bohr cap
  // beyond the first steps, and the iteration lines are printed.
  EXPECT_NE(out.find(" iter   0: rmax = "), std::string::npos);
  double first_rmax = 0;
  std::sscanf(out.c_str(), " iter   0: rmax = %lf", &first_rmax);
  // 3 degrees are 0.0524 rad, just below the bound, while the unwrapped difference of 357 degrees
  // would be 6.23.
  EXPECT_LT(first_rmax, 0.06);  // 3 degrees, not 357
}

TEST(IcBackTransform, TargetAtTheStartAndLargeSteps) {
  const Molecule mol = ict::ammonia();
  Set s = generated(mol);
  std::vector<double> x(mol.xyz);
  testing::internal::CaptureStdout();
  ic_back_transform(x.data(), s.q.data(), s.w.data(), s.list.data(), mol.n(), s.m, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // Starting on the target gives exactly one iteration line with zero residual and zero step, and
  // x must stay equal bit for bit.
  EXPECT_EQ(out, " iter   0: rmax = 0.0000000000, xmax = 0.0000000000\n");
  for (int a = 0; a < mol.n(); ++a) EXPECT_EQ(x[a], mol.xyz[a]);
  // A large change of the targets: every step scaled to at most 0.1 bohr.
  std::vector<double> qt(s.q);
  // Even if both atoms of a bond moved 0.1 in every component, it would grow by at most 2 * 0.1732
  // = 0.346 per step, so 0.8 needs at least three steps.
  for (int c = 0; c < s.m; ++c)
    if (s.list[c].type == IC_STRETCH) qt[c] += 0.8;
  testing::internal::CaptureStdout();
  ic_back_transform(x.data(), qt.data(), s.w.data(), s.list.data(), mol.n(), s.m, 1);
  const std::string big = testing::internal::GetCapturedStdout();
  int lines = 0, capped = 0;
  for (size_t p = big.find(" iter"); p != std::string::npos; p = big.find(" iter", p + 1)) {
    int it;
    double rmax, xmax;
    ASSERT_EQ(std::sscanf(big.c_str() + p, " iter %d: rmax = %lf, xmax = %lf", &it, &rmax, &xmax), 3);
    EXPECT_LE(xmax, 0.1);
    // Exact comparison works here: a capped step is printed as 0.1 with zeros behind it, which
    // reads back as the same double as the literal.
    capped += (xmax == 0.1);
    ++lines;
  }
  EXPECT_GT(capped, 2);
  // At least one step must fall below the cap, which shows that the iteration closes in on the
  // targets instead of running at the limit to the end.
  EXPECT_GT(lines, capped);
}

TEST(IcConstraint, BasisWithoutConstraintsIsThePseudoInverse) {
  struct Case {
    Molecule mol;
    int nvar;
  } cases[] = {{ict::hooh(2.0), 6}, {ict::ammonia(), 6}, {ict::acetylene(), 7}};
  for (Case& c : cases) {
    Set s = generated(c.mol);
    const int n = c.mol.n();
    std::vector<double> V(size_t(n) * n);
    int nvar = -1;
    ic_constraint_basis(V.data(), s.B.data(), s.w.data(), nullptr, s.list.data(), &nvar, n, s.m, 0);
    EXPECT_EQ(nvar, c.nvar);
    const std::vector<double> P = ict::pseudo_inverse(dense_metric(dense_B(s, n), s.w, s.m, n), n, 1e-8);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        double sum = 0;
        // The vectors are compared only through the sum of their outer products, because their
        // signs, and their mixing within equal eigenvalues, are arbitrary. Vector k starts at V[k
        // * n], and only the first nvar are used.
        for (int k = 0; k < nvar; ++k) sum += V[size_t(k) * n + a] * V[size_t(k) * n + b];
        EXPECT_NEAR(sum, P[size_t(a) * n + b], 1e-10);
      }
  }
}

TEST(IcConstraint, ConstrainedDirectionComesLast) {
  const Molecule mol = ict::hooh(2.0);
  Set s = generated(mol);
  const int n = mol.n(), m = s.m;
  // Constrain the O-O stretch (the caller weights it more).
  int c0 = -1;
  for (int c = 0; c < m; ++c)
    if (s.list[c].type == IC_STRETCH && mol.Z[s.list[c].i] == 8 && mol.Z[s.list[c].j] == 8) c0 = c;
  ASSERT_GE(c0, 0);
  // C holds one row of length m per constraint. A single 1.0 at c0 constrains just that
  // coordinate.
  std::vector<double> C(m, 0.0), w(s.w);
  C[c0] = 1.0;
  w[c0] = 10.0;
  std::vector<double> V(size_t(n) * n);
  int nvar = -1;
  ic_constraint_basis(V.data(), s.B.data(), w.data(), C.data(), s.list.data(), &nvar, n, m, 1);
  EXPECT_EQ(nvar, 6);
  const std::vector<double> Bd = dense_B(s, n);
  for (int k = 0; k < nvar; ++k) {
    double change = 0;
    // First-order change of the O-O stretch along basis vector k: its B row times the vector. It
    // must vanish for all but the last vector, so a caller can hold the constraint by leaving that
    // one out.
    for (int a = 0; a < n; ++a) change += Bd[size_t(c0) * n + a] * V[size_t(k) * n + a];
    if (k < nvar - 1)
      EXPECT_NEAR(change, 0.0, 1e-10) << "free column " << k;
    else
      EXPECT_GT(std::fabs(change), 0.1) << "the last column changes the constrained stretch";
  }
  // The same coordinate constrained twice: reported, and the basis is still
  // built from the independent direction.
  std::vector<double> C2(2 * m, 0.0);
  // The two rows are identical, so the second adds no new direction. It starts at offset m.
  C2[c0] = 1.0;
  C2[m + c0] = 1.0;
  testing::internal::CaptureStdout();
  ic_constraint_basis(V.data(), s.B.data(), w.data(), C2.data(), s.list.data(), &nvar, n, m, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 matches only at the very start, so nothing may be printed before the
  // message.
  EXPECT_EQ(out.rfind("\n Constraints are not independent!\ns:\n", 0), 0u) << out;
  EXPECT_NE(out.find("c:\n"), std::string::npos);
  EXPECT_EQ(nvar, 6);
  double change = 0;
  for (int a = 0; a < n; ++a) change += Bd[size_t(c0) * n + a] * V[size_t(nvar - 1) * n + a];
  EXPECT_GT(std::fabs(change), 0.1);
}

}  // namespace
