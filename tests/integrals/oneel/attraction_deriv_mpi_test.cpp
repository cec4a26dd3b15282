// Derivatives of the nuclear attraction, and the overlap-type gradient, on
// 1 to 4 processes: against four-point central differences (steps of 1e-3
// bohr, error about 1e-12) of E_V = sum D V computed with
// int1e_nuclear_attraction, water in cc-pVDZ at a geometry without symmetry.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

constexpr double kStep = 1e-3;
constexpr double kSentinel = 321.0;

class AttractionDerivatives : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    mark_ = mem_alloc(0);
    const std::string tag = std::to_string(counter_++);
    oneel_read_system(kOneelWater, ("AM" + tag).c_str(), ("AB" + tag).c_str(), &mol_, &basis_);
    n_ = basis_->nfunc;
    np_ = static_cast<int64_t>(n_) * (n_ + 1) / 2;
    N_ = mol_->N;
    D_.resize(np_);
    for (int64_t k = 0; k < np_; ++k) D_[k] = 0.3 * std::sin(0.913 * k + 0.4);
  }
  void TearDown() override { mem_free(mark_); }

  double full_dot(const double* A, const double* B) const {
    double s = 0;
    for (int p = 0; p < n_; ++p)
      for (int q = 0; q <= p; ++q) {
        const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
        s += (p == q ? 1.0 : 2.0) * A[k] * B[k];
      }
    return s;
  }
  // E_V with the nuclei of nuclei (the basis centres stay those of mol_).
  double energy(const Molecule* nuclei) {
    std::vector<double> V(np_, 0.0);
    int1e_nuclear_attraction(nuclei, basis_, V.data(), 1e-15);
    double e = full_dot(D_.data(), V.data());
    msg_op(&e, 1, MSG_DOUBLE, 0, 'b');
    return e;
  }
  // Four-point difference of f along coordinate r of xyz.
  static std::vector<double> difference(double* xyz, int r, int count, const std::function<void(double*)>& f,
                                        double h = kStep) {
    const double x0 = xyz[r], steps[4] = {h, -h, 2 * h, -2 * h};
    std::vector<double> v[4], out(count);
    for (int s = 0; s < 4; ++s) {
      v[s].resize(count);
      xyz[r] = x0 + steps[s];
      f(v[s].data());
    }
    xyz[r] = x0;
    for (int k = 0; k < count; ++k) out[k] = (8.0 * (v[0][k] - v[1][k]) - (v[2][k] - v[3][k])) / (12.0 * h);
    return out;
  }

  void* mark_ = nullptr;
  Molecule* mol_ = nullptr;
  Basis* basis_ = nullptr;
  int n_ = 0, N_ = 0;
  int64_t np_ = 0;
  std::vector<double> D_;
  static inline int counter_ = 0;
};

TEST_F(AttractionDerivatives, GradientAndItsNuclearPart) {
  std::vector<double> g(3 * N_, msg_master ? 0.0 : kSentinel), gH(3 * N_, msg_master ? 0.0 : kSentinel);
  int1e_nuclear_gradient(mol_, basis_, D_.data(), g.data(), gH.data(), 1e-15);
  // A second copy of the record: moving its atoms moves the nuclei alone.
  Molecule* nuclei = mol_record_read(1, ("AM" + std::to_string(counter_ - 1)).c_str());
  for (int r = 0; r < 3 * N_; ++r) {
    const double full = difference(mol_->xyz, r, 1, [&](double* e) { *e = energy(mol_); })[0];
    // A nucleus moved off its own tight core functions (exponent 11720 on
    // O) changes the energy on a scale of 0.01 bohr: a step of 1e-5 there,
    // with rounding errors of about 1e-9.
    const double part = difference(nuclei->xyz, r, 1, [&](double* e) { *e = energy(nuclei); }, 1e-5)[0];
    if (msg_master) {
      EXPECT_NEAR(g[r], full, 1e-9) << r;
      EXPECT_NEAR(gH[r], part, 1e-8) << r;
    } else {
      EXPECT_EQ(g[r], kSentinel);
      EXPECT_EQ(gH[r], kSentinel);
    }
  }
  if (msg_master) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-11);
  }
}

// Gaussian nuclei: the same check with finite exponents; with the point
// flag set they are ignored.
TEST_F(AttractionDerivatives, GaussianNucleiAndThePointFlag) {
  for (int a = 0; a < N_; ++a) mol_->exponent[a] = 4.0 + 3.0 * a;
  mol_->point = 0;
  std::vector<double> g(3 * N_, 0.0), gH(3 * N_, 0.0);
  int1e_nuclear_gradient(mol_, basis_, D_.data(), g.data(), gH.data(), 1e-15);
  for (int r = 0; r < 3 * N_; ++r) {
    const double full = difference(mol_->xyz, r, 1, [&](double* e) { *e = energy(mol_); })[0];
    if (msg_master) {
      EXPECT_NEAR(g[r], full, 1e-9) << r;
    }
  }
  std::vector<double> gp(3 * N_, 0.0), g0(3 * N_, 0.0), scratch(3 * N_, 0.0);
  mol_->point = 1;
  int1e_nuclear_gradient(mol_, basis_, D_.data(), gp.data(), scratch.data(), 1e-15);
  for (int a = 0; a < N_; ++a) mol_->exponent[a] = 0.0;
  int1e_nuclear_gradient(mol_, basis_, D_.data(), g0.data(), scratch.data(), 1e-15);
  if (msg_master) {
    for (int r = 0; r < 3 * N_; ++r) {
      EXPECT_EQ(gp[r], g0[r]) << r;
      EXPECT_GT(std::fabs(gp[r] - g[r]), 1e-8) << r;  // the Gaussian nuclei did change the gradient
    }
  }
}

TEST_F(AttractionDerivatives, SecondDerivatives) {
  const int n3 = 3 * N_;
  std::vector<double> H(n3 * (n3 + 1) / 2, 0.0);
  int1e_nuclear_deriv2(mol_, basis_, D_.data(), H.data(), 1e-15);
  for (int r = 0; r < n3; ++r) {
    const std::vector<double> fd = difference(mol_->xyz, r, n3, [&](double* g) {
      std::vector<double> gH(n3, 0.0);
      std::fill(g, g + n3, 0.0);
      int1e_nuclear_gradient(mol_, basis_, D_.data(), g, gH.data(), 1e-15);
      msg_op(g, n3, MSG_DOUBLE, 0, 'b');
    });
    if (!msg_master) continue;
    for (int s = 0; s < n3; ++s) {
      const int hi = std::max(r, s), lo = std::min(r, s);
      EXPECT_NEAR(H[hi * (hi + 1) / 2 + lo], fd[s], 1e-8) << r << " " << s;
    }
  }
}

// dV/dX of the batch (atoms 1 and 2) against differences of V; contracted
// with D it is the gradient of those atoms.
TEST_F(AttractionDerivatives, DerivativeMatricesOfABatch) {
  std::vector<double> dV(6 * np_, msg_master ? 0.0 : kSentinel), g(3 * N_, 0.0), gH(3 * N_, 0.0);
  int1e_potential_deriv1(mol_, basis_, dV.data(), 1, 2, 1e-15);
  int1e_nuclear_gradient(mol_, basis_, D_.data(), g.data(), gH.data(), 1e-15);
  for (int a = 1; a < 3; ++a)
    for (int c = 0; c < 3; ++c) {
      const std::vector<double> fd = difference(mol_->xyz, 3 * a + c, static_cast<int>(np_), [&](double* V) {
        std::fill(V, V + np_, 0.0);
        int1e_nuclear_attraction(mol_, basis_, V, 1e-15);
      });
      const double* d = dV.data() + (3 * (a - 1) + c) * np_;
      if (!msg_master) {
        for (int64_t k = 0; k < np_; ++k) ASSERT_EQ(d[k], kSentinel);
        continue;
      }
      for (int64_t k = 0; k < np_; ++k) ASSERT_NEAR(d[k], fd[k], 1e-9) << a << " " << c << " " << k;
      EXPECT_NEAR(full_dot(D_.data(), d), g[3 * a + c], 1e-10) << a << " " << c;
    }
}

// With X and Y of m vectors, the overlap-type gradient is the overlap
// gradient of M = (X Y^T + Y X^T)/2; the workers' X, Y and g are not used.
TEST_F(AttractionDerivatives, OverlapTypeGradient) {
  const int m = 3;
  std::vector<double> X(n_ * m), Y(n_ * m), M(np_);
  for (int k = 0; k < n_ * m; ++k) {
    X[k] = msg_master ? std::cos(0.7 * k) : 0.0;
    Y[k] = msg_master ? std::sin(1.3 * k + 0.2) : 0.0;
  }
  for (int p = 0; p < n_; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0;
      for (int k = 0; k < m; ++k) s += X[p + n_ * k] * Y[q + n_ * k] + Y[p + n_ * k] * X[q + n_ * k];
      M[static_cast<int64_t>(p) * (p + 1) / 2 + q] = 0.5 * s;
    }
  std::vector<double> g(3 * N_, msg_master ? 1.0 : kSentinel), ref(3 * N_, 1.0);
  int1e_overlap_type_gradient(basis_, X.data(), Y.data(), g.data(), m, 1e-15);
  int1e_overlap_gradient(basis_, M.data(), ref.data(), 1e-15);
  for (int r = 0; r < 3 * N_; ++r) {
    if (msg_master) {
      EXPECT_NEAR(g[r], ref[r], 1e-12) << r;
    } else {
      EXPECT_EQ(g[r], kSentinel);
    }
  }
}

}  // namespace
