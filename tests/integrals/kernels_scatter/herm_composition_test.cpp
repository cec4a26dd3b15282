// The three kernel tables composed with the engine (Boys values, the Hermite
// Coulomb cube, the parity flip) give Coulomb energies of Gaussian charge
// distributions and, through a shifted cube window, their derivatives.
//
// Closed forms used as references. For rho_a = exp(-p |r - A|^2) and
// rho_b = exp(-q |r - B|^2):
//   E_ss(A, B) = (rho_a | rho_b) = C F_0(T),  C = 2 pi^{5/2} / (p q sqrt(p + q)),
//   T = alpha |A - B|^2, alpha = p q / (p + q),
// with F_0(T) = sqrt(pi / T) erf(sqrt T) / 2 and the downward-recursion
// identity F_{m+1}(T) = ((2m + 1) F_m(T) - exp(-T)) / (2T).
// A p-type distribution (r - B)_j exp(-q |r - B|^2) = (1 / 2q) d/dB_j rho_b has
// the Hermite vector 1/(2q) at the triple e_j, so its integrals are
// derivatives of E_ss with respect to the centres.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"

namespace {

constexpr double kPi = std::numbers::pi;

struct Pair {
  double p, q;   // exponents of the distributions at A and B
  double A[3], B[3];
  double alpha() const { return p * q / (p + q); }
  double prefactor() const { return 2.0 * std::pow(kPi, 2.5) / (p * q * std::sqrt(p + q)); }
};

// A low-symmetry geometry with T = 0.455 * 2.28 = 1.037.
const Pair kPair = {0.7, 1.3, {0.1, -0.4, 0.3}, {0.9, 0.6, -0.5}};

// F_0 .. F_2 in closed form (T well away from 0, so the upward use of the
// recursion loses only a few units of the last place).
void boys_closed(double T, double F[3]) {
  const double e = std::exp(-T);
  F[0] = 0.5 * std::sqrt(kPi / T) * std::erf(std::sqrt(T));
  F[1] = (F[0] - e) / (2.0 * T);
  F[2] = (3.0 * F[1] - e) / (2.0 * T);
}

double ess_closed(const Pair& x) {
  double r2 = 0.0;
  for (int i = 0; i < 3; ++i) r2 += (x.A[i] - x.B[i]) * (x.A[i] - x.B[i]);
  double F[3];
  boys_closed(x.alpha() * r2, F);
  return x.prefactor() * F[0];
}

// The engine's cube of degree F at separation bra centre minus ket centre:
// Boys values s (-2 alpha)^n F_n(alpha |X|^2) in front of the cube, one block.
struct Cube {
  std::vector<double> block = std::vector<double>(kRtuvBlockSize);
  const double* R() const { return block.data() + 41; }
  void fill(int F, const double* bra, const double* ket, const Pair& x) {
    double X[3];
    double r2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      X[i] = bra[i] - ket[i];
      r2 += X[i] * X[i];
    }
    boys_eval(block.data(), F, x.alpha() * r2, -2.0 * x.alpha(), x.prefactor());
    herm_rtuv(F, X, block.data(), block.data() + 41);
  }
};

// The usual composition: V = 0; flip the ket; scatter over the bra degree with
// the gather kernel of the ket degree; flip back; dot V with the bra vector.
double coulomb(const double* R, std::vector<double> bra, int La, std::vector<double> ket, int Lb) {
  std::vector<double> V(herm_count(La), 0.0);
  const std::vector<double> ket_in = ket;
  herm_flip_odd(ket.data(), Lb);
  herm_scatter_table[La](V.data(), R, ket.data(), herm_gather_table[Lb]);
  herm_flip_odd(ket.data(), Lb);
  EXPECT_EQ(ket, ket_in);  // the second flip restores the vector
  return herm_dot_table[La](V.data(), bra.data());
}

// The exchanged roles: scatter over the ket degree with the bra unflipped,
// then flip V and dot it with the ket vector.
double coulomb_exchanged(const double* R, const std::vector<double>& bra, int La, const std::vector<double>& ket,
                         int Lb) {
  std::vector<double> V(herm_count(Lb), 0.0);
  herm_scatter_table[Lb](V.data(), R, bra.data(), herm_gather_table[La]);
  herm_flip_odd(V.data(), Lb);
  return herm_dot_table[Lb](V.data(), ket.data());
}

// Hermite vector of degree 1 of a p-type distribution with direction d.
std::vector<double> p_vector(const double d[3], double exponent) {
  return {0.0, d[0] / (2.0 * exponent), d[1] / (2.0 * exponent), d[2] / (2.0 * exponent)};
}

// Tolerances: the Boys interpolation is good to a few 1e-15 relative at these
// orders, so 1e-13 relative covers it and still sees any wrong sign, factor or
// index. Central differences with h = 1e-4 leave O(h^2) ~ 1e-8 relative.
constexpr double kTight = 1e-13;
constexpr double kFd = 2e-7;

TEST(HermComposition, TwoSTypeDistributions) {
  Cube cube;
  cube.fill(0, kPair.A, kPair.B, kPair);
  const double E = coulomb(cube.R(), {1.0}, 0, {1.0}, 0);
  const double want = ess_closed(kPair);
  EXPECT_NEAR(E, want, kTight * std::fabs(want));
}

// (s at A | p at B along d) = (1/2q) d . grad_B E_ss, checked against central
// differences of the closed form; the p function on the ket side (flipped)
// and on the bra side (with the separation reversed) give the same number.
TEST(HermComposition, SAndPTypeDistributionsGiveTheFiniteDifferenceDerivative) {
  const double d[3] = {0.3, -0.5, 0.8};
  const double h = 1e-4;
  double fd = 0.0;
  for (int j = 0; j < 3; ++j) {
    Pair plus = kPair, minus = kPair;
    plus.B[j] += h;
    minus.B[j] -= h;
    fd += d[j] * (ess_closed(plus) - ess_closed(minus)) / (2.0 * h);
  }
  const double want_fd = fd / (2.0 * kPair.q);

  // Analytic: d . grad_B E_ss = C F_1 2 alpha d . (A - B).
  double F[3], r2 = 0.0, dR = 0.0;
  for (int i = 0; i < 3; ++i) {
    r2 += (kPair.A[i] - kPair.B[i]) * (kPair.A[i] - kPair.B[i]);
    dR += d[i] * (kPair.A[i] - kPair.B[i]);
  }
  boys_closed(kPair.alpha() * r2, F);
  const double want = kPair.prefactor() * F[1] * 2.0 * kPair.alpha() * dR / (2.0 * kPair.q);
  EXPECT_NEAR(want, want_fd, kFd * std::fabs(want));

  const std::vector<double> s = {1.0};
  const std::vector<double> pB = p_vector(d, kPair.q);
  Cube ket_p;  // bra s at A, ket p at B
  ket_p.fill(1, kPair.A, kPair.B, kPair);
  Cube bra_p;  // bra p at B, ket s at A
  bra_p.fill(1, kPair.B, kPair.A, kPair);
  const double E1 = coulomb(ket_p.R(), s, 0, pB, 1);
  const double E2 = coulomb(bra_p.R(), pB, 1, s, 0);
  const double E3 = coulomb_exchanged(ket_p.R(), s, 0, pB, 1);
  for (double E : {E1, E2, E3}) {
    EXPECT_NEAR(E, want_fd, kFd * std::fabs(want));
    EXPECT_NEAR(E, want, kTight * std::fabs(want));
  }
}

// (p_i at A | p_j at B) = (1/4pq) d/dA_i d/dB_j E_ss
//   = (1/4pq) (-2 alpha C) (2 alpha F_2 R_i R_j - F_1 delta_ij),  R = A - B,
// for all nine pairs of directions: reads the cube elements of degree 2
// (key 42 for x with y), through both the usual and the exchanged roles.
TEST(HermComposition, TwoPTypeDistributions) {
  Cube cube;
  cube.fill(2, kPair.A, kPair.B, kPair);
  double F[3], R[3], r2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    R[i] = kPair.A[i] - kPair.B[i];
    r2 += R[i] * R[i];
  }
  boys_closed(kPair.alpha() * r2, F);
  const double a = kPair.alpha(), C = kPair.prefactor();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double ei[3] = {double(i == 0), double(i == 1), double(i == 2)};
      const double ej[3] = {double(j == 0), double(j == 1), double(j == 2)};
      const double want = (-2.0 * a * C) * (2.0 * a * F[2] * R[i] * R[j] - F[1] * (i == j)) / (4.0 * kPair.p * kPair.q);
      const std::vector<double> bra = p_vector(ei, kPair.p), ket = p_vector(ej, kPair.q);
      EXPECT_NEAR(coulomb(cube.R(), bra, 1, ket, 1), want, kTight * std::fabs(C)) << i << j;
      EXPECT_NEAR(coulomb_exchanged(cube.R(), bra, 1, ket, 1), want, kTight * std::fabs(C)) << i << j;
    }
  }
}

// A cube one degree higher read through the window moved by 1, 41 or 1681
// gives d/dA_x, d/dA_y, d/dA_z of E_ss (the bra centre); moved by 42 (xy) in a
// cube two degrees higher, d^2/dA_x dA_y. References: central differences of
// the closed form in A.
TEST(HermComposition, ShiftedWindowGivesTheDerivative) {
  const double h = 1e-4;
  Cube c1, c2;
  c1.fill(1, kPair.A, kPair.B, kPair);
  c2.fill(2, kPair.A, kPair.B, kPair);
  const int shift1[3] = {1, 41, 1681};
  for (int i = 0; i < 3; ++i) {
    Pair plus = kPair, minus = kPair;
    plus.A[i] += h;
    minus.A[i] -= h;
    const double want = (ess_closed(plus) - ess_closed(minus)) / (2.0 * h);
    const double got = coulomb(c1.R() + shift1[i], {1.0}, 0, {1.0}, 0);
    EXPECT_NEAR(got, want, kFd * std::fabs(ess_closed(kPair))) << "direction " << i;
  }
  double sum = 0.0;
  for (int sx : {1, -1})
    for (int sy : {1, -1}) {
      Pair x = kPair;
      x.A[0] += sx * h;
      x.A[1] += sy * h;
      sum += sx * sy * ess_closed(x);
    }
  const double want_xy = sum / (4.0 * h * h);
  const double got_xy = coulomb(c2.R() + 42, {1.0}, 0, {1.0}, 0);
  EXPECT_NEAR(got_xy, want_xy, kFd * std::fabs(ess_closed(kPair)));
}

}  // namespace
