// The derivative passes for second derivatives against central differences
// of the first-order passes (water, 1 to 4 processes).
#include <gtest/gtest.h>

#include <functional>

#include "fit_fixture.hpp"
#include "integrals/fitting/fitting.hpp"

namespace {

#include "fit_psi4_ref.inc"

// A positive threshold could drop a term on one side of a step and keep it on the other; a jump of
// 1e-12 would then enter the difference as 1e-12 / 2e-4 = 5e-9.
constexpr double kThr = 0.0;  // smooth in the positions
// The truncation error of a central difference falls as the step squared, here 1e-8 times a third
// derivative over 6, which leaves room under the 1e-7 tolerances. A much smaller step would
// amplify rounding instead.
constexpr double kStep = 1e-4;

// fd[q] (length m each, 3N of them) = central difference of f (m values on
// the master) by coordinate q; every process calls f.
std::vector<double> differences(ft::System& s, int m, const std::function<void(double*)>& f) {
  const int N = s.N();
  std::vector<double> fd(static_cast<size_t>(3 * N) * m), p(m), q(m);
  for (int c = 0; c < 3 * N; ++c) {
    // Kept so that the coordinate is put back by assignment; adding and subtracting the step could
    // leave a rounding residue that carries into the later coordinates.
    const double x0 = s.mol->xyz[c];
    // Cleared for every coordinate because passes such as fit_coulomb_matrix add to their output.
    std::fill(p.begin(), p.end(), 0.0);
    std::fill(q.begin(), q.end(), 0.0);
    // The geometry is changed in place and f is given no positions, so the passes must see the
    // move through s.mol. Every process makes the same change before the joint call.
    s.mol->xyz[c] = x0 + kStep;
    f(p.data());
    s.mol->xyz[c] = x0 - kStep;
    f(q.data());
    s.mol->xyz[c] = x0;
    for (int k = 0; k < m; ++k) fd[static_cast<size_t>(c) * m + k] = (p[k] - q[k]) / (2 * kStep);
  }
  return fd;
}

// D is a packed triangle of np values; c, x and y have one value per auxiliary function. Unlike x
// alone, the pair x, y also tests a metric contraction with two different vectors.
struct Inputs {
  std::vector<double> D, c, x, y;
};
Inputs inputs(const ft::System& s) {
  Inputs in;
  // Reads np values from the reference table, so s must be the water system that the table belongs
  // to.
  in.D.assign(kWaterDensity, kWaterDensity + s.np());
  in.c = ft::pattern_cos(s.naux(), 0.23, 0.1, 0.1);
  in.x = ft::pattern_sin(s.naux());
  in.y = ft::pattern_cos(s.naux(), 0.91, 0.2);
  return in;
}

TEST(FitDeriv, ProjectionAndMetricFirstDerivatives) {
  ft::System s = ft::load(ft::kWater);
  const int N = s.N(), naux = s.naux();
  const Inputs in = inputs(s);
  // The 9.0 would show up in the comparison if the pass added to g instead of setting it.
  std::vector<double> g(static_cast<size_t>(3 * N) * naux, 9.0), R(static_cast<size_t>(3 * N) * naux, 0.0);
  fit_coulomb_deriv1(s.orb, s.aux, g.data(), in.D.data(), 1, kThr);
  fit_metric_deriv1(s.aux, in.x.data(), R.data(), 1);
  const std::vector<double> fg = differences(s, naux, [&](double* out) {
    fit_density_projection(s.orb, s.aux, in.D.data(), out, 1, kThr);
  });
  const std::vector<double> fR = differences(s, naux, [&](double* out) {
    fit_metric_times_vectors(s.aux, in.x.data(), out, 1);
  });
  if (msg_master) {
    ft::expect_close(g.data(), fg.data(), g.size(), 1e-7, 1e-7, "d g / dX");
    ft::expect_close(R.data(), fR.data(), R.size(), 1e-7, 1e-7, "d V / dX x");
    // Translational invariance, every auxiliary function and direction.
    for (int x = 0; x < 3; ++x)
      for (int K = 0; K < naux; ++K) {
        // Moving all atoms together changes no integral, so the sum over atoms vanishes
        // analytically and can be held to 1e-11, far tighter than the differences allow.
        double sg = 0, sR = 0;
        for (int a = 0; a < N; ++a) sg += g[(3 * a + x) * naux + K], sR += R[(3 * a + x) * naux + K];
        ASSERT_NEAR(sg, 0.0, 1e-11);
        ASSERT_NEAR(sR, 0.0, 1e-11);
      }
  }
  mem_free(s.mol);
}

// H (packed, 3N order) against fd (row c = derivative of the gradient by c).
void expect_hessian(const std::vector<double>& H, const std::vector<double>& fd, int n3, const char* what) {
  for (int c = 0; c < n3; ++c)
    for (int d = 0; d < n3; ++d) {
      // H stores one triangle, 45 values for n3 = 9, but all 81 places are compared, so each
      // off-diagonal value is checked against both orders of differentiation.
      const double h = ft::packed_at(H.data(), c, d);
      ASSERT_NEAR(h, fd[static_cast<size_t>(c) * n3 + d], 1e-7 + 1e-7 * std::fabs(h)) << what << " " << c << " " << d;
    }
  // Every row sums to zero over the atoms for each direction.
  for (int c = 0; c < n3; ++c)
    for (int x = 0; x < 3; ++x) {
      double sum = 0;
      for (int a = 0; a < n3 / 3; ++a) sum += ft::packed_at(H.data(), c, 3 * a + x);
      ASSERT_NEAR(sum, 0.0, 1e-10) << what << " row " << c;
    }
}

TEST(FitDeriv, SecondDerivativesAreDifferencesOfTheGradients) {
  ft::System s = ft::load(ft::kWater);
  const int n3 = 3 * s.N();
  const Inputs in = inputs(s);
  std::vector<double> H3(static_cast<size_t>(n3) * (n3 + 1) / 2, 0.0), H2(H3);
  fit_coulomb_deriv2(s.orb, s.aux, H3.data(), in.D.data(), in.c.data(), 1, kThr);
  fit_metric_deriv2(s.aux, in.x.data(), in.y.data(), H2.data(), 1);
  // D and c stay fixed while the atoms move, so the differences contain only derivatives of the
  // integrals.
  const std::vector<double> f3 = differences(s, n3, [&](double* G) {
    fit_coulomb_gradient(s.orb, s.aux, G, in.D.data(), in.c.data(), 1, kThr);
  });
  const std::vector<double> f2 = differences(s, n3, [&](double* G) {
    fit_metric_gradient(s.aux, in.x.data(), in.y.data(), G, 1);
  });
  if (msg_master) {
    expect_hessian(H3, f3, n3, "three-centre");
    expect_hessian(H2, f2, n3, "metric");
  }
  // They add: a second call doubles.
  std::vector<double> H3b(H3);
  fit_coulomb_deriv2(s.orb, s.aux, H3b.data(), in.D.data(), in.c.data(), 1, kThr);
  if (msg_master) {
    for (size_t k = 0; k < H3.size(); ++k) ASSERT_NEAR(H3b[k], 2 * H3[k], 1e-12 * (1 + std::fabs(H3[k])));
  }
  mem_free(s.mol);
}

TEST(FitDeriv, DerivativeMatricesAreDifferencesOfTheCoulombMatrix) {
  ft::System s = ft::load(ft::kWater);
  const int N = s.N(), naux = s.naux();
  const int64_t np = s.np();
  const Inputs in = inputs(s);
  // Whole window, and the windows {0} and {1, 2} one after the other.
  std::vector<double> Jd(3 * N * np, 0.0), Jw(3 * N * np, 0.0), J0(np, 0.0);
  fit_coulomb_matrix_deriv1(s.orb, s.aux, Jd.data(), in.c.data(), 0, N, 1, kThr);
  fit_coulomb_matrix_deriv1(s.orb, s.aux, Jw.data(), in.c.data(), 0, 1, 1, kThr);
  // The window is given as first atom and count, and output starts at the window's own first atom;
  // atoms 1 and 2 therefore go behind the 3 np values of atom 0.
  fit_coulomb_matrix_deriv1(s.orb, s.aux, Jw.data() + 3 * np, in.c.data(), 1, 2, 1, kThr);
  fit_coulomb_matrix_deriv1(s.orb, s.aux, J0.data(), in.c.data(), 2, 0, 1, kThr);  // nothing
  const std::vector<double> fJ = differences(s, static_cast<int>(np), [&](double* J) {
    fit_coulomb_matrix(s.orb, s.aux, J, in.c.data(), 1, kThr);
  });
  std::vector<double> g(static_cast<size_t>(3 * N) * naux);
  fit_coulomb_deriv1(s.orb, s.aux, g.data(), in.D.data(), 1, kThr);
  if (msg_master) {
    ft::expect_close(Jd.data(), fJ.data(), Jd.size(), 1e-7, 1e-7, "J'");
    ft::expect_close(Jw.data(), Jd.data(), Jd.size(), 1e-13, 1e-12, "windows");
    for (double v : J0) ASSERT_EQ(v, 0.0);
    for (int64_t k = 0; k < np; ++k) {
      double sum[3] = {0, 0, 0};
      for (int a = 0; a < N; ++a)
        for (int x = 0; x < 3; ++x) sum[x] += Jd[(3 * a + x) * np + k];
      for (double v : sum) ASSERT_NEAR(v, 0.0, 1e-11);
    }
    // sum_K c g'_(q) = sum D J'_(q) over the full matrix.
    for (int q = 0; q < 3 * N; ++q) {
      // Contracting with c after D, or with D after c, must give the same number, which ties two
      // separate passes together without step error.
      double lhs = 0;
      for (int K = 0; K < naux; ++K) lhs += in.c[K] * g[q * naux + K];
      const double rhs = ft::packed_dot_full(in.D.data(), Jd.data() + q * np, s.n());
      EXPECT_NEAR(lhs, rhs, 1e-11 * (1 + std::fabs(rhs))) << q;
    }
  }
  mem_free(s.mol);
}

TEST(FitDeriv, WindowOutsideTheAtomsEndsTheRun) {
  ft::System s = ft::load(ft::kWater);
  if (msg_nproc == 1) {
    // First atom 2 with count 2 reaches atom 3, while water has atoms 0 to 2. The arrays are null,
    // so the refusal must come before they are used.
    EXPECT_FATAL(fit_coulomb_matrix_deriv1(s.orb, s.aux, nullptr, nullptr, 2, 2, 1, kThr),
                 "0: fit_coulomb_matrix_deriv1: window of atoms 2 \\.\\. 3 outside the 3 atoms");
  }
  mem_free(s.mol);
}

}  // namespace
