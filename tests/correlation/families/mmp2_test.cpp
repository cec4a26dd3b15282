// Fitted zeroth-order operators on closed-shell blocks of the random
// integral set: MMP2's first energy is E(2) + E(3), its gradient and
// Hessian blocks are derivatives of its energy, and its Newton iterations
// make the occupied gradient vanish; the CCD-fitted operators recover a
// target made from a known operator.
#include <algorithm>
#include <random>
#include <sstream>

#include "correlation/families/families_fixture.hpp"
#include "correlation/sdk/sdk.hpp"

namespace {

using namespace fam_test;

// With kNv = 6, an occupied matrix has 9 elements, a virtual one 36 and a pair block 324. The
// tests use these lengths both for store reads and for offsets into the operator stacks.
constexpr int kNc = 1, kNo = 3, kNv = kN - kNc - kNo;
constexpr int64_t kD = int64_t{kNo} * kNo * kNv * kNv, kOO = kNo * kNo, kVV = kNv * kNv;

// Copies in memory for the step functions, which take plain pointers. The full drivers read the
// same blocks from the store by their n_ names, so the two forms must stay equal.
struct Blocks {
  std::vector<double> Foo, Fvv, Roooo, K, Rvovo, Rvvvv;
};

// The first call builds the integrals and writes the n_ blocks, so it has to come after
// test_runtime_init. Later calls return the same object and write nothing, hence no test may
// overwrite an n_ name.
const Blocks& blocks() {
  static const Blocks b = [] {
    model();
    std::mt19937 rng(31);
    const std::vector<double> C = mc_test::orthonormal(kN, kN, rng);
    put("Cm", C);
    put("Fm", ao_fock(C, mo_fock(kNc + kNo, 0.05, rng)));
    tran_r("n_", "Cm", "Fm", kNc, kNo);  // block 0 of the stacks is the Fock matrix
    Blocks x;
    x.Foo = get("n_Foo", kOO);
    x.Fvv = get("n_Fvv", kVV);
    x.Roooo = get("n_Roooo", kOO * kOO);
    x.K = get("n_Rvvoo", kD);
    x.Rvovo = get("n_Rvovo", kD);
    x.Rvvvv = get("n_Rvvvv", kVV * kVV);
    return x;
  }();
  return b;
}

// Energy for a trial operator (Voo, Vvv) with Fock matrix and integrals held fixed. Null Goo and
// Gvv ask for the energy alone, as the finite differences do.
double energy_a(const Blocks& b, const std::vector<double>& Voo, const std::vector<double>& Vvv, double* Goo,
                double* Gvv) {
  double E = 0.0;
  capture([&] {
    mp_mmp2_step_a(b.Foo.data(), b.Fvv.data(), b.Roooo.data(), b.K.data(), b.Rvovo.data(), b.Rvvvv.data(),
                   Voo.data(), Vvv.data(), Goo, Gvv, &E, kNo, kNv);
  });
  return E;
}

TEST(FamilyMmp2, FirstEnergyIsSecondPlusThirdOrderAndDerivativesHold) {
  test_runtime_init(64, 256);
  const Blocks& b = blocks();
  double E3 = 0.0;
  const std::string t3 = capture([&] {
    mp_mp3_r("n_Foo", "n_Fvv", "n_Roooo", "n_Rvvoo", "n_Rvovo", "n_Rvvvv", "t_Doo", "t_Dvv", "t_Poooo", "t_Pvvoo",
             "t_Pvovo", "t_Pvvvv", &E3, kNo, kNv);
  });
  std::vector<double> Goo(kOO), Gvv(kVV);
  const std::string ta = capture([&] {
    double E = 0.0;
    // Passing the Fock blocks as the operator too gives the starting point of MMP2, where the
    // energy is the sum through third order that mp_mp3_r returned in E3.
    mp_mmp2_step_a(b.Foo.data(), b.Fvv.data(), b.Roooo.data(), b.K.data(), b.Rvovo.data(), b.Rvvvv.data(),
                   b.Foo.data(), b.Fvv.data(), Goo.data(), Gvv.data(), &E, kNo, kNv);
  });
  EXPECT_NEAR(value_after(ta, " E ="), E3, 1e-8);
  EXPECT_NEAR(value_after(ta, " E2="), value_after(t3, " E(2) ="), 1e-8);
  // Gradient blocks against central differences of the energy (a symmetric
  // pair moves on both mirror elements).
  const double h = 1e-4;
  auto fd = [&](bool occ, int p, int q) {
    double e[2];
    for (int s = 0; s < 2; ++s) {
      // Fresh copies for each sign keep the two shifts from adding up. An off-diagonal shift moves
      // (p, q) and (q, p) together to keep V symmetric, so the quotient equals G(p,q) + G(q,p); a
      // diagonal element is moved once and gives G(p,p).
      std::vector<double> Voo = b.Foo, Vvv = b.Fvv;
      std::vector<double>& V = occ ? Voo : Vvv;
      const int n = occ ? kNo : kNv;
      V[p * n + q] += s == 0 ? h : -h;
      if (p != q) V[q * n + p] += s == 0 ? h : -h;
      e[s] = energy_a(b, Voo, Vvv, nullptr, nullptr);
    }
    return (e[0] - e[1]) / (2 * h);
  };
  EXPECT_NEAR(fd(true, 1, 1), Goo[1 * kNo + 1], 1e-8);
  EXPECT_NEAR(fd(true, 2, 0), Goo[2 * kNo + 0] + Goo[0 * kNo + 2], 1e-8);
  EXPECT_NEAR(fd(false, 4, 1), Gvv[4 * kNv + 1] + Gvv[1 * kNv + 4], 1e-8);
  // Guards against a passing comparison of two zeros: the off-diagonal occupied gradient must be
  // of noticeable size.
  EXPECT_GT(std::fabs(Goo[2 * kNo]), 1e-5);
  // Hessian blocks: derivative of the gradient blocks along X.
  std::vector<double> Xoo(kOO, 0.0), Xvv(kVV, 0.0), Hoo(kOO), Hvv(kVV);
  // The direction is symmetric and has both an occupied and a virtual part, so Hoo and Hvv also
  // contain the response of each block to a change in the other.
  Xoo[0 * kNo + 1] = Xoo[1 * kNo + 0] = 0.5;
  Xvv[2 * kNv + 2] = 0.3;
  // Hoo and Hvv are the Hessian applied to the direction X, not the full matrix; the operator is
  // again the Fock matrix.
  mp_mmp2_step_b(b.Foo.data(), b.Fvv.data(), b.Roooo.data(), b.K.data(), b.Rvovo.data(), b.Rvvvv.data(),
                 b.Foo.data(), b.Fvv.data(), Xoo.data(), Xvv.data(), Hoo.data(), Hvv.data(), kNo, kNv);
  std::vector<double> gp(kOO), gm(kOO), vp(kVV), vm(kVV);
  std::vector<double> Vo = b.Foo, Vv = b.Fvv;
  for (int64_t k = 0; k < kOO; ++k) Vo[k] = b.Foo[k] + h * Xoo[k];
  for (int64_t k = 0; k < kVV; ++k) Vv[k] = b.Fvv[k] + h * Xvv[k];
  // Both points F + hX and F - hX are built from the unshifted blocks, and the gradients returned
  // here are differenced below to check the Hessian product.
  energy_a(b, Vo, Vv, gp.data(), vp.data());
  for (int64_t k = 0; k < kOO; ++k) Vo[k] = b.Foo[k] - h * Xoo[k];
  for (int64_t k = 0; k < kVV; ++k) Vv[k] = b.Fvv[k] - h * Xvv[k];
  energy_a(b, Vo, Vv, gm.data(), vm.data());
  for (int64_t k = 0; k < kOO; ++k) EXPECT_NEAR(Hoo[k], (gp[k] - gm[k]) / (2 * h), 1e-7) << k;
  for (int64_t k = 0; k < kVV; ++k) EXPECT_NEAR(Hvv[k], (vp[k] - vm[k]) / (2 * h), 1e-7) << k;
}

TEST(FamilyMmp2, NewtonIterationsMakeTheOccupiedGradientVanish) {
  test_runtime_init(64, 256);
  const Blocks& b = blocks();
  // The driver overwrites its operator stacks, so it works on copies of all 20 matrices and leaves
  // the n_ stacks as they were for the other tests.
  put("w_Voo", get("n_Voo", 20 * kOO));
  put("w_Vvv", get("n_Vvv", 20 * kVV));
  // An impossible marker value: the driver must leave E alone, and the check for -5 below notices
  // any write to it.
  double E = -5.0;
  const std::string t = capture([&] {
    mp_mmp2_r("n_Foo", "n_Fvv", "n_Roooo", "n_Rvvoo", "n_Rvovo", "n_Rvvvv", "w_Voo", "w_Vvv", &E, kNo, kNv);
  });
  EXPECT_EQ(E, -5.0);
  EXPECT_EQ(t.find("did not converge"), std::string::npos);
  const std::vector<double> Voo = get("w_Voo", kOO), Vvv = get("w_Vvv", kVV);
  // Exact equality, because the iterations move only the occupied operator. For the same reason
  // only Goo is required to vanish below; Gvv is filled but not checked.
  EXPECT_EQ(Vvv, b.Fvv);
  std::vector<double> Goo(kOO), Gvv(kVV);
  energy_a(b, Voo, Vvv, Goo.data(), Gvv.data());
  for (double g : Goo) EXPECT_LT(std::fabs(g), 1e-7);
  double moved = 0.0;
  for (int64_t k = 0; k < kOO; ++k) moved = std::max(moved, std::fabs(Voo[k] - b.Foo[k]));
  // The optimum has to lie away from the start, otherwise a driver that did nothing could pass the
  // gradient check.
  EXPECT_GT(moved, 1e-4);
  // Every step within the trust radius.
  std::istringstream in(t);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(" g=", 0) == 0) {
      // Lines that begin with " g=" report one step each, and the length printed after x= may not
      // exceed the trust radius 0.25; the small excess allows for rounding.
      EXPECT_LE(value_after(line, "x="), 0.25 + 1e-12);
    }
}

// T(V) for the blocks and an operator V, and its one-particle density.
std::vector<double> amplitudes(const Blocks& b, const std::vector<double>& Voo, const std::vector<double>& Vvv) {
  // Only the amplitudes are returned. The test below contracts them with themselves through
  // sdk_dens_t2_r when it needs the density blocks.
  std::vector<double> T(kD);
  sdk_t2_solve_eigen_r(T.data(), b.K.data(), Voo.data(), Vvv.data(), kNo, kNv);
  return T;
}

TEST(FamilyMmp2, CcdFittedOperatorsRecoverAKnownOperator) {
  test_runtime_init(64, 256);
  const Blocks& b = blocks();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  // Symmetric random matrix with elements up to 0.05 s in size. All calls draw from one generator,
  // so adding or reordering calls changes every later matrix.
  auto sym = [&](int n, double s) {
    std::vector<double> X(n * n);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) X[p * n + q] = X[q * n + p] = s * u(rng);
    return X;
  };
  // Density target from V* = F + small symmetric changes.
  std::vector<double> Vo = b.Foo, Vv = b.Fvv;
  const std::vector<double> dO = sym(kNo, 1.0), dV = sym(kNv, 1.0);
  for (int64_t k = 0; k < kOO; ++k) Vo[k] += dO[k];
  for (int64_t k = 0; k < kVV; ++k) Vv[k] += dV[k];
  // The target comes from a real operator, so an exact fit exists and the objective can fall to
  // zero.
  const std::vector<double> Ts = amplitudes(b, Vo, Vv);
  std::vector<double> Aoo(kOO, 0.0), Avv(kVV, 0.0);
  sdk_dens_t2_r(Ts.data(), Ts.data(), Aoo.data(), Avv.data(), nullptr, nullptr, nullptr, nullptr, kNo, kNv);
  put("y_Doo", Aoo);
  put("y_Dvv", Avv);
  // The gradient of the density objective is its derivative.
  std::vector<double> Goo(kOO), Gvv(kVV);
  double f0 = 0.0;
  mp_oo_helper_c(Aoo.data(), Avv.data(), b.Foo.data(), b.Fvv.data(), b.K.data(), Goo.data(), Gvv.data(), &f0, kNo,
                 kNv);
  const double h = 1e-5;
  std::vector<double> Fp = b.Fvv, Fm = b.Fvv;
  Fp[3 * kNv + 3] += h;
  Fm[3 * kNv + 3] -= h;
  double fp = 0, fm = 0;
  mp_oo_helper_c(Aoo.data(), Avv.data(), b.Foo.data(), Fp.data(), b.K.data(), nullptr, nullptr, &fp, kNo, kNv);
  mp_oo_helper_c(Aoo.data(), Avv.data(), b.Foo.data(), Fm.data(), b.K.data(), nullptr, nullptr, &fm, kNo, kNv);
  // The tolerance has a relative part because the error of the difference quotient grows with the
  // size of the gradient.
  EXPECT_NEAR((fp - fm) / (2 * h), Gvv[3 * kNv + 3], 1e-7 + 1e-4 * std::fabs(Gvv[3 * kNv + 3]));
  EXPECT_GT(f0, 1e-10);
  // The routine takes writable operators and shifts their elements for its own differences, so it
  // gets copies; Vc is compared with Foo afterwards to show that it was put back exactly.
  std::vector<double> Vc = b.Foo, Wc = b.Fvv;
  const std::string tg = capture(
      [&] { mp_oo_helper_grad_test(Aoo.data(), Avv.data(), Vc.data(), Wc.data(), b.K.data(), kNo, kNv); });
  EXPECT_NEAR(value_after(tg, "Goo( 2, 1)="), Goo[2 * kNo + 1], 1e-6);
  EXPECT_NEAR(value_after(tg, "Gvv( 3, 3)="), Gvv[3 * kNv + 3], 1e-6);
  EXPECT_GT(std::fabs(Goo[2 * kNo + 1]), 1e-5);
  EXPECT_EQ(Vc, b.Foo);

  // Layout of the 20-matrix stacks: block 0 is the operator to be fitted and starts as the Fock
  // matrix, block 1 stays zero, and blocks 2 and 3 (offsets 18 and 27) hold the occupied
  // directions B0 and B1.
  std::vector<double> stack(20 * kOO, 0.0), vstack(20 * kVV, 0.0);
  std::copy(b.Foo.begin(), b.Foo.end(), stack.begin());
  std::copy(b.Fvv.begin(), b.Fvv.end(), vstack.begin());
  const std::vector<double> B0 = sym(kNo, 4.0), B1 = sym(kNo, 4.0);
  std::copy(B0.begin(), B0.end(), stack.begin() + 2 * kOO);
  std::copy(B1.begin(), B1.end(), stack.begin() + 3 * kOO);
  put("y_Voo", stack);
  put("y_Vvv", vstack);
  const std::string t = capture([&] {
    mp_mmp2_ccd_oo_r("n_Foo", "n_Fvv", "y_Voo", "y_Vvv", "n_Rvvoo", "none", "y_Doo", "y_Dvv", kNo, kNv);
  });
  EXPECT_EQ(t.find("did not converge"), std::string::npos);
  const std::vector<double> Vfit = get("y_Voo", kOO), Wfit = get("y_Vvv", kVV);
  double f = -1.0;
  mp_oo_helper_c(Aoo.data(), Avv.data(), Vfit.data(), Wfit.data(), b.K.data(), nullptr, nullptr, &f, kNo, kNv);
  // The fit is judged by the objective, which started above 1e-10, and not by comparing operators.
  EXPECT_LT(f, 1e-16);
  double tr = 0.0;
  for (int p = 0; p < kNo; ++p) tr += Vfit[p * kNo + p] - b.Foo[p * kNo + p];
  // Adding one constant to the diagonals of both Voo and Vvv leaves the amplitudes unchanged, so
  // the target cannot fix that shift; holding the occupied trace does.
  EXPECT_NEAR(tr, 0.0, 1e-12);  // the occupied trace is kept

  // Amplitude target from V* = F + 0.3 B0 - 0.2 B1 (occupied block only).
  for (int64_t k = 0; k < kOO; ++k) Vo[k] = b.Foo[k] + 0.3 * B0[k] - 0.2 * B1[k];
  put("y_Tc", amplitudes(b, Vo, b.Fvv));
  // The density fit replaced block 0, so the stack is written again to start from the Fock matrix.
  put("y_Voo", stack);
  const std::string tc = capture([&] {
    mp_mmp2c_ccd_oo_r("n_Foo", "n_Fvv", "y_Voo", "y_Vvv", "n_Rvvoo", "y_Tc", kNo, kNv);
  });
  EXPECT_EQ(tc.find("did not converge"), std::string::npos);
  const size_t p = tc.find("p:\n");
  ASSERT_NE(p, std::string::npos);
  double c0 = 0, c1 = 0;
  // The numbers after the "p:" line are the coefficients of B0 and B1 in stack order, so they must
  // return the 0.3 and -0.2 used to build the target.
  std::istringstream(tc.substr(p + 3)) >> c0 >> c1;
  EXPECT_NEAR(c0, 0.3, 1e-6);
  EXPECT_NEAR(c1, -0.2, 1e-6);
  // A target already met: stop in iteration 0 with V = F.
  put("y_Tc0", amplitudes(b, b.Foo, b.Fvv));
  put("y_Voo", stack);
  const std::string t0 = capture([&] {
    mp_mmp2c_ccd_oo_r("n_Foo", "n_Fvv", "y_Voo", "y_Vvv", "n_Rvvoo", "y_Tc0", kNo, kNv);
  });
  EXPECT_EQ(t0.find("iteration  1"), std::string::npos);
  // No step is taken when the target is met at the start, so block 0 must come back bit for bit.
  EXPECT_EQ(get("y_Voo", kOO), b.Foo);
}

}  // namespace
