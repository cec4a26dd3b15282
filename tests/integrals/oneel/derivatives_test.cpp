// Derivatives of the overlap, kinetic-energy and dipole integrals: the pair
// kernels against central differences of the value kernels (shells to
// l = 4), and the gradient, derivative-matrix and Hessian drivers against
// central differences of the matrices of water in cc-pVDZ at a geometry
// without symmetry. Four-point differences with steps of 1e-3 bohr:
// (8 (f(h) - f(-h)) - (f(2h) - f(-2h))) / 12h, error of order h^4 f^(5)
// (about 1e-12 here) plus rounding (about 1e-13).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "integrals/engine/pair_fixture.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "runtime/mem.hpp"

namespace {

constexpr double kStep = 1e-3;
const double kRA[3] = {0.3, -0.2, 0.5}, kRB[3] = {-0.4, 0.6, 1.2};

std::vector<TestShell> shells_a() {
  return {{0, {1.3, 0.4}, {0.6, 0.5}}, {1, {0.9, 0.3}, {0.7, 0.4}}, {2, {0.8}, {1.0}}, {3, {0.7}, {1.0}},
          {4, {0.6}, {1.0}}};
}
std::vector<TestShell> shells_b() {
  return {{0, {0.5}, {1.0}}, {1, {1.1, 0.45}, {0.5, 0.6}}, {2, {0.65}, {1.0}}, {3, {0.9}, {1.0}},
          {4, {0.75}, {1.0}}};
}

using PairFn = std::function<void(double* out, const double* RA, const double* RB)>;

// Checks deriv (ncomp_d blocks) against differences of value (ncomp_v
// blocks) when A moves; second-derivative components (xx, xy, yy, xz, yz,
// zz) against differences of the first derivatives. For the translation
// invariant kernels moving B must give the negative.
void check_against_differences(const PairFn& value, const PairFn& deriv, int nb, int ncomp_v, bool second,
                               bool invariant, double tol) {
  static const int pairs2[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
  const int ncomp_d = second ? 6 : 3 * ncomp_v;
  std::vector<double> d(ncomp_d * nb), fd(ncomp_v * nb), v[4];
  for (auto& x : v) x.resize(ncomp_v * nb);
  deriv(d.data(), kRA, kRB);
  static const double steps[4] = {kStep, -kStep, 2 * kStep, -2 * kStep};
  for (int c = 0; c < 3; ++c) {
    for (int moved = 0; moved < (invariant ? 2 : 1); ++moved) {
      for (int s = 0; s < 4; ++s) {
        double A[3] = {kRA[0], kRA[1], kRA[2]}, B[3] = {kRB[0], kRB[1], kRB[2]};
        (moved == 0 ? A : B)[c] += steps[s];
        value(v[s].data(), A, B);
      }
      const double sign = moved == 0 ? 1.0 : -1.0;
      for (int k = 0; k < ncomp_v * nb; ++k)
        fd[k] = sign * (8.0 * (v[0][k] - v[1][k]) - (v[2][k] - v[3][k])) / (12.0 * kStep);
      for (int w = 0; w < ncomp_v; ++w) {
        if (second) {
          // d/dA_c of first-derivative component w, where (c, w) is a listed pair.
          for (int q = 0; q < 6; ++q) {
            if (pairs2[q][0] != std::min(c, w) || pairs2[q][1] != std::max(c, w)) continue;
            for (int k = 0; k < nb; ++k)
              ASSERT_NEAR(d[q * nb + k], fd[w * nb + k], tol * (1 + std::fabs(fd[w * nb + k])))
                  << "component " << q << " element " << k << " moved " << moved;
          }
        } else {
          // Caller's layout: component w of the value, direction c.
          const int q = w * 3 + c;
          for (int k = 0; k < nb; ++k)
            ASSERT_NEAR(d[q * nb + k], fd[w * nb + k], tol * (1 + std::fabs(fd[w * nb + k])))
                << "value " << w << " direction " << c << " element " << k << " moved " << moved;
        }
      }
    }
  }
}

class Derivatives : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    mark_ = mem_alloc(0);
    A_ = test_atom_basis(shells_a());
    B_ = test_atom_basis(shells_b());
    nb_ = A_->nfunc * B_->nfunc;
  }
  void TearDown() override { mem_free(mark_); }
  void* mark_ = nullptr;
  AtomBasis *A_ = nullptr, *B_ = nullptr;
  int nb_ = 0;
};

TEST_F(Derivatives, OverlapAndKineticKernelsUpToL4) {
  auto S = [&](double* o, const double* a, const double* b) { int1e_overlap_pair_kernel(o, A_, B_, a, b, 0.0); };
  auto T = [&](double* o, const double* a, const double* b) { int1e_kinetic_pair_kernel(a, b, A_, B_, o, 0.0); };
  auto dS = [&](double* o, const double* a, const double* b) { int1e_overlap_pair_kernel_d1(o, A_, B_, a, b, 0.0); };
  auto dT = [&](double* o, const double* a, const double* b) { int1e_kinetic_pair_kernel_d1(a, b, A_, B_, o, 0.0); };
  auto d2S = [&](double* o, const double* a, const double* b) { int1e_overlap_pair_kernel_dd(a, b, A_, B_, o, 0.0); };
  auto d2T = [&](double* o, const double* a, const double* b) { int1e_kinetic_pair_kernel_d2(a, b, A_, B_, o, 0.0); };
  check_against_differences(S, dS, nb_, 1, false, true, 1e-10);
  check_against_differences(T, dT, nb_, 1, false, true, 1e-10);
  check_against_differences(dS, d2S, nb_, 3, true, true, 1e-10);
  check_against_differences(dT, d2T, nb_, 3, true, true, 1e-10);
}

// Blocks 0..3 are the overlap and moments of int1e_dipole_pair_kernel; the
// derivative blocks 4(k+1) + m are d/dA_k of block m, the moment moving with A.
TEST_F(Derivatives, DipoleKernelUpToL4) {
  std::vector<double> k16(16 * nb_), dip(4 * nb_);
  int1e_dipole_pair_kernel_d1(k16.data(), A_, B_, kRA, kRB, 0.0);
  int1e_dipole_pair_kernel(dip.data(), A_, B_, kRA, kRB, 0.0);
  for (int k = 0; k < 4 * nb_; ++k) ASSERT_NEAR(k16[k], dip[k], 1e-15) << k;
  auto D = [&](double* o, const double* a, const double* b) { int1e_dipole_pair_kernel(o, A_, B_, a, b, 0.0); };
  // Re-lay the 12 derivative blocks as value-major (m, then direction).
  auto dD = [&](double* o, const double* a, const double* b) {
    std::vector<double> t(16 * nb_);
    int1e_dipole_pair_kernel_d1(t.data(), A_, B_, a, b, 0.0);
    for (int m = 0; m < 4; ++m)
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < nb_; ++k) o[(m * 3 + c) * nb_ + k] = t[(4 * (c + 1) + m) * nb_ + k];
  };
  check_against_differences(D, dD, nb_, 4, false, false, 1e-10);
}

// ---- drivers on water ----------------------------------------------------------

class WaterDerivatives : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    mark_ = mem_alloc(0);
    const std::string tag = std::to_string(counter_++);
    oneel_read_system(kOneelWater, ("DM" + tag).c_str(), ("DB" + tag).c_str(), &mol_, &basis_);
    n_ = basis_->nfunc;
    np_ = static_cast<int64_t>(n_) * (n_ + 1) / 2;
    N_ = basis_->N;
  }
  void TearDown() override { mem_free(mark_); }

  // A symmetric packed matrix of fixed pseudo-random values.
  std::vector<double> density(double phase) const {
    std::vector<double> D(np_);
    for (int64_t k = 0; k < np_; ++k) D[k] = 0.3 * std::sin(0.731 * k + phase);
    return D;
  }
  // sum over p, q of A(p, q) B(p, q) for packed symmetric A, B.
  double full_dot(const double* A, const double* B) const {
    double s = 0;
    for (int p = 0; p < n_; ++p)
      for (int q = 0; q <= p; ++q) {
        const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
        s += (p == q ? 1.0 : 2.0) * A[k] * B[k];
      }
    return s;
  }
  // Central difference of f along coordinate r (moves the atom, i.e. its
  // nucleus and basis centre).
  double difference(int r, const std::function<double()>& f) {
    const double x0 = mol_->xyz[r];
    double v[4];
    const double steps[4] = {kStep, -kStep, 2 * kStep, -2 * kStep};
    for (int s = 0; s < 4; ++s) {
      mol_->xyz[r] = x0 + steps[s];
      v[s] = f();
    }
    mol_->xyz[r] = x0;
    return (8.0 * (v[0] - v[1]) - (v[2] - v[3])) / (12.0 * kStep);
  }
  // The same for a vector-valued f (count values).
  std::vector<double> difference_vec(int r, int count, const std::function<void(double*)>& f) {
    const double x0 = mol_->xyz[r];
    std::vector<double> v[4], out(count);
    const double steps[4] = {kStep, -kStep, 2 * kStep, -2 * kStep};
    for (int s = 0; s < 4; ++s) {
      v[s].resize(count);
      mol_->xyz[r] = x0 + steps[s];
      f(v[s].data());
    }
    mol_->xyz[r] = x0;
    for (int k = 0; k < count; ++k) out[k] = (8.0 * (v[0][k] - v[1][k]) - (v[2][k] - v[3][k])) / (12.0 * kStep);
    return out;
  }

  void* mark_ = nullptr;
  Molecule* mol_ = nullptr;
  Basis* basis_ = nullptr;
  int n_ = 0, N_ = 0;
  int64_t np_ = 0;
  static inline int counter_ = 0;
};

TEST_F(WaterDerivatives, OverlapAndKineticGradients) {
  const std::vector<double> M = density(0.2);
  std::vector<double> gS(3 * N_, 0.0), gT(3 * N_, 0.0), S(np_);
  int1e_overlap_gradient(basis_, M.data(), gS.data(), 1e-15);
  int1e_kinetic_gradient(basis_, M.data(), gT.data(), 1e-15);
  for (int r = 0; r < 3 * N_; ++r) {
    EXPECT_NEAR(gS[r], difference(r, [&] {
                  int1e_overlap(basis_, S.data(), 1e-15);
                  return full_dot(M.data(), S.data());
                }),
                1e-9)
        << r;
    EXPECT_NEAR(gT[r], difference(r, [&] {
                  int1e_kinetic(basis_, S.data(), 1e-15);
                  return full_dot(M.data(), S.data());
                }),
                1e-9)
        << r;
  }
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(gS[c] + gS[3 + c] + gS[6 + c], 0.0, 1e-12);
  // Added to what was there; M only inside the atoms' diagonal blocks adds nothing.
  std::vector<double> g2 = gS;
  int1e_overlap_gradient(basis_, M.data(), g2.data(), 1e-15);
  for (int r = 0; r < 3 * N_; ++r) EXPECT_DOUBLE_EQ(g2[r], 2 * gS[r]);
  std::vector<double> Mdiag(np_, 0.0), g0(3 * N_, 0.0);
  for (int a = 0; a < N_; ++a)
    for (int p = basis_->atom_first[a]; p < basis_->atom_first[a + 1]; ++p)
      for (int q = basis_->atom_first[a]; q <= p; ++q) Mdiag[static_cast<int64_t>(p) * (p + 1) / 2 + q] = 1.0;
  int1e_overlap_gradient(basis_, Mdiag.data(), g0.data(), 1e-15);
  for (double v : g0) EXPECT_EQ(v, 0.0);
}

TEST_F(WaterDerivatives, DerivativeMatricesOfABatch) {
  // Batch of atoms 1 and 2; matrix 3 (a - 1) + c = dS/dX_ac.
  std::vector<double> dS(6 * np_, 7.0), dT(9 * np_, 7.0);
  int1e_overlap_deriv1(basis_, 1, 2, dS.data(), 1e-15);
  int1e_kinetic_deriv1(basis_, 0, 3, dT.data(), 1e-15);
  for (int a = 1; a < 3; ++a)
    for (int c = 0; c < 3; ++c) {
      const std::vector<double> fd =
          difference_vec(3 * a + c, static_cast<int>(np_), [&](double* S) { int1e_overlap(basis_, S, 1e-15); });
      const double* d = dS.data() + (3 * (a - 1) + c) * np_;
      for (int64_t k = 0; k < np_; ++k) ASSERT_NEAR(d[k], fd[k], 1e-10) << a << c << " " << k;
    }
  // All atoms: the matrices of one direction sum to zero.
  for (int c = 0; c < 3; ++c)
    for (int64_t k = 0; k < np_; ++k)
      ASSERT_NEAR(dT[c * np_ + k] + dT[(3 + c) * np_ + k] + dT[(6 + c) * np_ + k], 0.0, 1e-12) << c << " " << k;
}

TEST_F(WaterDerivatives, OverlapAndKineticHessians) {
  const std::vector<double> M = density(1.1);
  const int n3 = 3 * N_;
  std::vector<double> HS(n3 * (n3 + 1) / 2, 0.0), HT(n3 * (n3 + 1) / 2, 0.0);
  int1e_overlap_hessian(basis_, M.data(), HS.data(), 1e-15);
  int1e_kinetic_hessian(basis_, M.data(), HT.data(), 1e-15);
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<double>& H = kind == 0 ? HS : HT;
    auto grad = [&](double* g) {
      std::fill(g, g + n3, 0.0);
      if (kind == 0)
        int1e_overlap_gradient(basis_, M.data(), g, 1e-15);
      else
        int1e_kinetic_gradient(basis_, M.data(), g, 1e-15);
    };
    for (int r = 0; r < n3; ++r) {
      const std::vector<double> fd = difference_vec(r, n3, grad);
      for (int s = 0; s < n3; ++s) {
        const int hi = std::max(r, s), lo = std::min(r, s);
        EXPECT_NEAR(H[hi * (hi + 1) / 2 + lo], fd[s], 1e-9) << kind << " " << r << " " << s;
      }
    }
  }
}

TEST_F(WaterDerivatives, DipoleDerivativesAndGradient) {
  const std::vector<double> P = density(0.5);
  std::vector<double> M(3 * np_);
  for (int c = 0; c < 3; ++c) {
    const std::vector<double> Mc = density(2.0 + c);
    std::copy(Mc.begin(), Mc.end(), M.begin() + c * np_);
  }
  const int n3 = 3 * N_;
  std::vector<double> D(9 * N_, 5.0), g(n3, 0.0), dip(3 * np_);
  int1e_dipole_derivative(basis_, P.data(), D.data(), 1e-15);
  int1e_dipole_gradient(basis_, M.data(), g.data(), 1e-15);
  for (int r = 0; r < n3; ++r) {
    double fd_grad = 0;
    for (int c = 0; c < 3; ++c) {
      const double fd = difference(r, [&] {
        int1e_dipole(basis_, dip.data(), 1e-15);
        return full_dot(P.data(), dip.data() + c * np_);
      });
      EXPECT_NEAR(D[c * n3 + r], fd, 1e-9) << "component " << c << " coordinate " << r;
    }
    fd_grad = difference(r, [&] {
      int1e_dipole(basis_, dip.data(), 1e-15);
      double s = 0;
      for (int c = 0; c < 3; ++c) s += full_dot(M.data() + c * np_, dip.data() + c * np_);
      return s;
    });
    EXPECT_NEAR(g[r], fd_grad, 1e-9) << r;
  }
  // Translating the molecule shifts component c by the overlap: the atom
  // sum of D[c][., k] is delta_ck sum P S.
  std::vector<double> S(np_);
  int1e_overlap(basis_, S.data(), 1e-15);
  const double PS = full_dot(P.data(), S.data());
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) {
      double s = 0;
      for (int a = 0; a < N_; ++a) s += D[c * n3 + 3 * a + k];
      EXPECT_NEAR(s, c == k ? PS : 0.0, 1e-11) << c << " " << k;
    }
}

// The minimal-basis matrices are C^T S C and C^T r C with C the atoms'
// first n_minimal atomic orbitals (set here by hand).
TEST_F(WaterDerivatives, MinimalBasisOverlapAndDipole) {
  const int mins[3] = {5, 1, 1};
  int32_t* first = bas_minimal_offset(basis_);
  first[0] = 0;
  for (int a = 0; a < N_; ++a) {
    AtomBasis* r = basis_->atoms[a];
    const int F = r->nfunc;
    r->n_minimal = mins[a];
    for (int k = 0; k < F * F; ++k) r->atomic_orbitals[k] = std::cos(0.37 * k + a);
    first[a + 1] = first[a] + mins[a];
  }
  // Both hydrogens may share one record: only their common count is used.
  ASSERT_EQ(basis_->atoms[1]->n_minimal, 1);
  basis_->n_minimal = first[N_];
  const int m = basis_->n_minimal;
  std::vector<double> Smin(m * (m + 1) / 2), Dmin(3 * m * (m + 1) / 2), S(np_), dip(3 * np_);
  int1e_overlap_transformed(basis_, Smin.data(), 1e-15);
  int1e_dipole_transformed(basis_, Dmin.data(), 1e-15);
  int1e_overlap(basis_, S.data(), 1e-15);
  int1e_dipole(basis_, dip.data(), 1e-15);
  // C: n x m, block diagonal by atoms.
  std::vector<double> C(static_cast<size_t>(n_) * m, 0.0);
  for (int a = 0; a < N_; ++a) {
    const AtomBasis* r = basis_->atoms[a];
    for (int k = 0; k < r->n_minimal; ++k)
      for (int mu = 0; mu < r->nfunc; ++mu)
        C[basis_->atom_first[a] + mu + static_cast<size_t>(n_) * (first[a] + k)] = r->atomic_orbitals[mu + r->nfunc * k];
  }
  auto full = [&](const double* P, int p, int q) {
    return P[p >= q ? static_cast<int64_t>(p) * (p + 1) / 2 + q : static_cast<int64_t>(q) * (q + 1) / 2 + p];
  };
  for (int comp = 0; comp < 4; ++comp) {
    const double* X = comp == 0 ? S.data() : dip.data() + (comp - 1) * np_;
    const double* R = comp == 0 ? Smin.data() : Dmin.data() + (comp - 1) * m * (m + 1) / 2;
    for (int k = 0; k < m; ++k)
      for (int l = 0; l <= k; ++l) {
        double ref = 0;
        for (int p = 0; p < n_; ++p)
          for (int q = 0; q < n_; ++q) ref += C[p + static_cast<size_t>(n_) * k] * full(X, p, q) * C[q + static_cast<size_t>(n_) * l];
        EXPECT_NEAR(R[k * (k + 1) / 2 + l], ref, 1e-12 * (1 + std::fabs(ref))) << comp << " " << k << " " << l;
      }
  }
}

}  // namespace
