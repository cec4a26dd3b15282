// The quasi-Newton line-search iteration on a model with a fixed Fock
// matrix F, E = tr(Da F) + tr(Db F): its minimum is the sum of the Na and
// the Nb lowest eigenvalues of F (closed form from the eigen-solver); the
// iteration limit, a line search whose trials all raise the energy, and the
// step size rule, after which convergence is still the gradient test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int kN = 6;
constexpr int kP = kN * (kN + 1) / 2;

// A fixed symmetric matrix with well separated eigenvalues.
std::vector<double> fock() {
  std::vector<double> F(kP);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j <= i; ++j) F[i * (i + 1) / 2 + j] = i == j ? 0.5 * i - 1.0 : 0.1 * std::sin(1.0 + 3 * i + j);
  return F;
}

struct Model {
  std::vector<double> F = fock(), Da = std::vector<double>(kP), Db = std::vector<double>(kP);
  std::vector<double> C = std::vector<double>(kN * kN, 0.0), e = std::vector<double>(kN);
  double E = 0.0;
  int Na, Nb, calls = 0;
  double penalty = 0.0;  // added per evaluation after the first
  // Added to the Fock matrix's element between the highest occupied and the
  // lowest virtual orbital, with the sign of that element: the orbital
  // gradient then stays at or above kick, as rounding can hold it.
  double kick = 0.0;
  Model(int na, int nb) : Na(na), Nb(nb) {
    // Start orbitals: a rotation of the unit vectors, so that the
    // occupied space starts far from the lowest one.
    for (int k = 0; k < kN; ++k) C[k * kN + (kN - 1 - k)] = 1.0;
  }
  void evaluate() {
    if (kick != 0.0) {
      const std::vector<double> F0 = fock();
      std::copy(F0.begin(), F0.end(), F.begin());  // in place: the iteration holds F's address
      const double* o = &C[(Na - 1) * kN];
      const double* v = &C[Na * kN];
      double t = 0.0;
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) t += v[i] * F[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * o[j];
      const double k = t < 0.0 ? -kick : kick;
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j <= i; ++j) F[i * (i + 1) / 2 + j] += k * (v[i] * o[j] + o[i] * v[j]);
    }
    nddo_orbital_density(Da.data(), C.data(), Na, kN);
    nddo_orbital_density(Db.data(), C.data(), Nb, kN);
    E = mat_trace(Da.data(), F.data(), kN, 0, 0) + mat_trace(Db.data(), F.data(), kN, 0, 0) + penalty * calls;
    ++calls;
  }
  // open: the beta Fock matrix in an array of its own (the open-shell path
  // of the iteration, whatever Na and Nb are).
  int run(const NddoQnParams& prm, std::string* out, bool open = false, NddoScfStatus* status = nullptr) {
    std::vector<double> Fb = F;
    ::testing::internal::CaptureStdout();
    const int rc = nddo_qn_line_search(prm, [this] { evaluate(); }, F.data(), open ? Fb.data() : F.data(), C.data(),
                                       e.data(), &E, Na, Nb, kN, 1, status);
    *out = ::testing::internal::GetCapturedStdout();
    return rc;
  }
};

std::vector<double> levels() {
  std::vector<double> F = fock(), V(kN * kN), e(kN);
  eig_sym(F.data(), V.data(), e.data(), kN);
  return e;
}

TEST(NddoQn, FixedFockMatrixReachesTheLowestLevels) {
  test_runtime_init();
  const std::vector<double> lam = levels();
  const NddoQnParams sets[] = {{24, 2, 1e-11, 1, 1e-10, 256}, {32, 0, 0.01, 0, 1e-9, 256}};
  for (const NddoQnParams& prm : sets) {
    for (const auto& [na, nb] : {std::pair{2, 2}, std::pair{3, 2}, std::pair{4, 1}}) {
      SCOPED_TRACE("Na=" + std::to_string(na) + " Nb=" + std::to_string(nb) + " history " +
                   std::to_string(prm.history));
      Model m(na, nb);
      std::string out;
      EXPECT_EQ(m.run(prm, &out, na != nb), 1) << out;
      double expect = 0.0;
      for (int k = 0; k < na; ++k) expect += lam[k];
      for (int k = 0; k < nb; ++k) expect += lam[k];
      EXPECT_NEAR(m.E, expect, 1e-12);
      EXPECT_EQ(out.find("no convergence"), std::string::npos);
      EXPECT_NE(out.find(" it=  0: E="), std::string::npos);
      // The occupied orbitals end canonical: their energies are the levels.
      for (int k = 0; k < nb; ++k) EXPECT_NEAR(m.e[k], lam[k], 1e-9);
    }
  }
}

// The open-shell path with Na = Nb takes the same steps as the closed one.
TEST(NddoQn, OpenShellPathWithEqualSpinsIsTheClosedShell) {
  test_runtime_init();
  const NddoQnParams prm{24, 2, 1e-11, 1, 1e-10, 256};
  Model closed(3, 3), open(3, 3);
  std::string out_closed, out_open;
  EXPECT_EQ(closed.run(prm, &out_closed), 1);
  EXPECT_EQ(open.run(prm, &out_open, true), 1);
  EXPECT_EQ(out_open, out_closed);
  EXPECT_EQ(open.E, closed.E);
  for (int k = 0; k < kN * kN; ++k) EXPECT_EQ(open.C[k], closed.C[k]);
}

TEST(NddoQn, IterationLimitEndsUnconverged) {
  test_runtime_init();
  Model m(2, 2);
  std::string out;
  EXPECT_EQ(m.run({32, 0, 0.01, 0, 1e-9, 3}, &out), 0);
  EXPECT_NE(out.find(" it=  2:"), std::string::npos) << out;
  EXPECT_EQ(out.find(" it=  3:"), std::string::npos) << out;
  EXPECT_NE(out.find(" no convergence!\n"), std::string::npos);
  // One evaluation only: converged where the start is stationary (the
  // eigenvectors of the fixed Fock matrix), not from the rotated unit
  // vectors, whose occupied and virtual orbitals the matrix couples.
  for (bool stationary : {false, true}) {
    Model one(2, 2);
    if (stationary) {
      std::vector<double> F = fock(), e(kN);
      eig_sym(F.data(), one.C.data(), e.data(), kN);
    }
    EXPECT_EQ(one.run({32, 0, 0.01, 0, 1e-9, 1}, &out), stationary ? 1 : 0) << out;
    EXPECT_EQ(one.calls, 1);
  }
}

// Every trial after the first evaluation raises the energy: the search goes
// back to its starting orbitals, and the second such search ends the
// iteration unconverged with the orbitals it started from.
TEST(NddoQn, SearchesThatOnlyRaiseTheEnergyKeepTheStartingOrbitals) {
  test_runtime_init();
  Model m(3, 2);
  std::vector<double> D0a(kP), D0b(kP);
  nddo_orbital_density(D0a.data(), m.C.data(), 3, kN);
  nddo_orbital_density(D0b.data(), m.C.data(), 2, kN);
  m.penalty = 10.0;
  std::string out;
  EXPECT_EQ(m.run({24, 2, 1e-11, 1, 1e-10, 256}, &out, true), 0);
  EXPECT_NE(out.find("     15: dE="), std::string::npos) << out;
  EXPECT_NE(out.find(" no convergence!\n"), std::string::npos);
  EXPECT_EQ(out.find(" it=  3:"), std::string::npos) << out;
  std::vector<double> Da(kP), Db(kP);
  nddo_orbital_density(Da.data(), m.C.data(), 3, kN);
  nddo_orbital_density(Db.data(), m.C.data(), 2, kN);
  for (int p = 0; p < kP; ++p) {
    EXPECT_NEAR(Da[p], D0a[p], 1e-12);
    EXPECT_NEAR(Db[p], D0b[p], 1e-12);
  }
}

// Orbitals a small rotation (1e-8) away from the lowest levels, and an
// energy that rises at every evaluation, as rounding makes it do for steps
// below its resolution: each search halves its step down to the step size
// rule (1e-11), then takes the whole step, and the iteration goes on until
// the gradient is below the threshold. A gradient held at 2e-8 or above
// (kick) never converges: the iteration runs to its limit.
TEST(NddoQn, StepSizeRuleTakesTheWholeStepAndConvergenceIsTheGradients) {
  test_runtime_init();
  const NddoQnParams prm{24, 2, 1e-11, 1, 1e-10, 256};
  const std::vector<double> lam = levels();
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "gradient held at 2e-8" : "fixed Fock matrix");
    Model m(2, 2);
    std::vector<double> F = fock(), e(kN);
    eig_sym(F.data(), m.C.data(), e.data(), kN);
    // Rotate the highest occupied orbital (column 1) against the lowest
    // virtual one (column 2).
    const double c = std::cos(1e-8), s = std::sin(1e-8);
    for (int r = 0; r < kN; ++r) {
      const double a = m.C[1 * kN + r], b = m.C[2 * kN + r];
      m.C[1 * kN + r] = c * a + s * b;
      m.C[2 * kN + r] = c * b - s * a;
    }
    m.penalty = 1.0;
    if (held) m.kick = 2e-8;
    NddoScfStatus status;
    std::string out;
    const int rc = m.run(prm, &out, false, &status);
    EXPECT_NE(out.find("     10: dE="), std::string::npos) << out;
    EXPECT_EQ(status.threshold, 1e-10);
    if (!held) {
      EXPECT_EQ(rc, 1) << out;
      EXPECT_LT(status.gmax, 1e-10);
      EXPECT_NE(out.find(" it=  2:"), std::string::npos) << out;
      EXPECT_NEAR(m.E - m.penalty * (m.calls - 1), 2.0 * (lam[0] + lam[1]), 1e-12);
    } else {
      EXPECT_EQ(rc, 0) << out;
      EXPECT_EQ(status.iterations, 256);
      EXPECT_GE(status.gmax, 2e-8);
      EXPECT_NE(out.find(" no convergence!\n"), std::string::npos);
    }
  }
}

}  // namespace
