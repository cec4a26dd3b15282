// Two-coefficient-set, relativistic, two-component and magnetic one-electron
// terms of water (cc-pVDZ, point nuclei), one process.
//
// References: psi4 1.3.2 (tools/oneel_rel_psi4_ref.py: ao_pvp,
// ao_angular_momentum, ao_nabla), the plain matrices of this program where
// the second coefficient set equals the first, central differences (step
// 1e-4 bohr) for every derivative, and invariances (translation of the
// molecule, spin-free densities).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/engine/spinor.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "moldata/units.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/mem.hpp"

namespace {

using Vec = std::vector<double>;
using ZVec = std::vector<cplx>;
constexpr double kC = kLightSpeedModelAu;

class Relativistic : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    mark_ = mem_alloc(0);
    oneel_read_system(kOneelWater, "Mrel", "Brel", &mol_, &basis_);
    n_ = basis_->nfunc;
    np_ = static_cast<int64_t>(n_) * (n_ + 1) / 2;
  }
  void TearDown() override { mem_free(mark_); }

  // Coefficient sets 2, 3, 4 from set 1: c_s(e, k) = c1(e, k) (f_s + g_s e),
  // so that with g_s != 0 the sets differ in shape, not only in scale.
  void set_sets(double f2, double g2, double f3 = 0, double g3 = 0, double f4 = 0, double g4 = 0) {
    for (int a = 0; a < basis_->N; ++a) {
      AtomBasis* r = basis_->atoms[a];
      for (int e = 0; e < r->E; ++e)
        for (int k = 0; k < r->S; ++k) {
          const double c = r->c1[e * r->S + k];
          r->c2[e * r->S + k] = c * (f2 + g2 * e);
          r->c3[e * r->S + k] = c * (f3 + g3 * e);
          r->c4[e * r->S + k] = c * (f4 + g4 * e);
        }
    }
  }

  // Sum over the full matrix of M(p, q) X(p, q), both packed symmetric.
  double full_dot(const double* M, const double* X) const {
    double s = 0;
    for (int p = 0; p < n_; ++p)
      for (int q = 0; q <= p; ++q) {
        const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
        s += (p == q ? 1.0 : 2.0) * M[k] * X[k];
      }
    return s;
  }

  // A symmetric packed test matrix without special structure.
  Vec test_matrix(double phase) const {
    Vec M(np_);
    for (int64_t k = 0; k < np_; ++k) M[k] = 0.3 * std::cos(0.7 * k + phase) + (k % 7 == 0 ? 0.2 : 0.0);
    return M;
  }

  // Central differences of f (scalar of the geometry) for every coordinate.
  Vec differences(const std::function<double()>& f, double h = 1e-4) {
    Vec g(3 * mol_->N);
    for (int c = 0; c < 3 * mol_->N; ++c) {
      mol_->xyz[c] += h;
      const double up = f();
      mol_->xyz[c] -= 2 * h;
      const double down = f();
      mol_->xyz[c] += h;
      g[c] = (up - down) / (2 * h);
    }
    return g;
  }

  void expect_gradient(const Vec& g, const Vec& fd, double tol, const char* what) {
    for (size_t c = 0; c < g.size(); ++c)
      if (msg_master) {
        EXPECT_NEAR(g[c], fd[c], tol * (1 + std::fabs(fd[c]))) << what << " coordinate " << c;
      }
  }

  void* mark_ = nullptr;
  Molecule* mol_ = nullptr;
  Basis* basis_ = nullptr;
  int n_ = 0;
  int64_t np_ = 0;
};

void expect_near_all(const double* got, const double* want, int64_t n, double tol, const char* what) {
  int bad = 0;
  for (int64_t k = 0; k < n && msg_master; ++k)
    if (std::fabs(got[k] - want[k]) > tol * (1 + std::fabs(want[k])) && bad++ < 5)
      ADD_FAILURE() << what << " element " << k << ": " << got[k] << " vs " << want[k];
}

TEST_F(Relativistic, EqualCoefficientSetsReduceToThePlainMatrices) {
  set_sets(1, 0);
  const double thr = 1e-14;
  Vec S(np_), T(np_), V(np_, 0.0), D(3 * np_);
  int1e_overlap(basis_, S.data(), thr);
  int1e_kinetic(basis_, T.data(), thr);
  int1e_nuclear_attraction(mol_, basis_, V.data(), thr);
  int1e_dipole(basis_, D.data(), thr);

  Vec two(2 * np_), one(np_);
  int1e_overlap_kinetic(basis_, two.data(), 2, thr);
  expect_near_all(two.data(), S.data(), np_, 1e-12, "S11");
  Vec halfT(T);
  for (double& x : halfT) x *= 0.5;
  expect_near_all(two.data() + np_, halfT.data(), np_, 1e-12, "T22/2");
  int1e_overlap_kinetic(basis_, one.data(), 1, thr);
  if (msg_master) {
    for (int64_t k = 0; k < np_; ++k) EXPECT_NEAR(one[k], S[k] + halfT[k], 1e-12) << k;
  }

  // Coupling: c (T + T) - c^2 T; the full form is c T everywhere.
  int1e_overlap_kinetic_c(basis_, one.data(), 1, thr);
  if (msg_master) {
    for (int64_t k = 0; k < np_; ++k) EXPECT_NEAR(one[k], (2 * kC - kC * kC) * T[k], 1e-12 * kC * kC) << k;
  }
  Vec L(static_cast<size_t>(n_) * n_), Sb(2 * static_cast<size_t>(n_) * n_);
  int1e_overlap_kinetic_c(basis_, L.data(), 2, thr);
  int1e_overlap_kinetic_b(basis_, basis_, Sb.data(), 2, thr);
  for (int p = 0; p < n_ && msg_master; ++p)
    for (int q = 0; q < n_; ++q) {
      const int64_t k = p > q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p, f = p + static_cast<int64_t>(n_) * q;
      EXPECT_NEAR(L[f], kC * T[k], 1e-10) << p << " " << q;
      EXPECT_NEAR(Sb[f], S[k], 1e-12) << p << " " << q;
      EXPECT_NEAR(Sb[n_ * n_ + f], halfT[k], 1e-12) << p << " " << q;
    }

  Vec G(6 * np_);
  int1e_overlap_kinetic_field(basis_, G.data(), 2, thr);
  expect_near_all(G.data(), D.data(), 3 * np_, 1e-12, "G11 dipole");

  Vec pvp(2 * np_);
  int1e_nuclear_pvp(mol_, basis_, pvp.data(), 2, thr);
  expect_near_all(pvp.data(), V.data(), np_, 1e-11, "pVp mode 2 potential");

  // Gradients: 2 <M, dS> + <M, dT> and (2c - c^2) 2 <M, dT>.
  const Vec M = test_matrix(0.3);
  Vec gs(9, 0.0), gt(9, 0.0), g1(9, 0.0), g2(9, 0.0);
  int1e_overlap_gradient(basis_, M.data(), gs.data(), thr);
  int1e_kinetic_gradient(basis_, M.data(), gt.data(), thr);
  int1e_st_gradient(basis_, M.data(), g1.data(), 1, thr);
  int1e_st_gradient_b(basis_, M.data(), g2.data(), 1, thr);
  for (int c = 0; c < 9 && msg_master; ++c) {
    EXPECT_NEAR(g1[c], gs[c] + 0.5 * gt[c], 1e-11) << c;
    EXPECT_NEAR(g2[c], (2 * kC - kC * kC) * gt[c], 1e-11 * kC * kC) << c;
  }
}

TEST_F(Relativistic, PvpAgreesWithPsi4) {
  // psi4's ao_pvp is <grad p| v |grad q> with the plain coefficients; with
  // set 2 equal to set 1 matrix 1 of mode 2 is a quarter of it.
  set_sets(1, 0);
  const Vec ref = oneel_read_doubles("tests/integrals/oneel/psi4_rel_water_ccpvdz.bin");
  ASSERT_EQ(ref.size(), static_cast<size_t>(np_ + 6 * n_ * n_));
  Vec out(2 * np_);
  int1e_nuclear_pvp(mol_, basis_, out.data(), 2, 1e-15);
  if (msg_master) {
    for (int64_t k = 0; k < np_; ++k) EXPECT_NEAR(4 * out[np_ + k], ref[k], 1e-9 * (1 + std::fabs(ref[k]))) << k;
  }
}

TEST_F(Relativistic, PvpModesAgree) {
  set_sets(0.8, 0.05);
  const double thr = 1e-14;
  Vec m1(np_, 0.0), m2(2 * np_), m5(5 * np_);
  int1e_nuclear_pvp(mol_, basis_, m1.data(), 1, thr);
  int1e_nuclear_pvp(mol_, basis_, m2.data(), 2, thr);
  int1e_nuclear_pvp(mol_, basis_, m5.data(), 5, thr);
  for (int64_t k = 0; k < np_ && msg_master; ++k) {
    EXPECT_NEAR(m1[k], m2[k] + m2[np_ + k], 1e-12) << k;
    EXPECT_EQ(m5[k], m2[k]) << k;
    EXPECT_EQ(m5[np_ + k], m2[np_ + k]) << k;
  }
  // Mode 1 adds; modes 2 and 5 overwrite.
  int1e_nuclear_pvp(mol_, basis_, m1.data(), 1, thr);
  int1e_nuclear_pvp(mol_, basis_, m2.data(), 2, thr);
  if (msg_master) {
    for (int64_t k = 0; k < np_; ++k) EXPECT_NEAR(m1[k], 2 * (m2[k] + m2[np_ + k]), 1e-12) << k;
  }
  // The cross-product sets are antisymmetric: their diagonal is zero, and
  // they carry the spin-orbit coupling, which a spin-free density does not
  // see (tested with the spinor matrix below); here they must not vanish.
  double norm = 0;
  for (int s = 2; s < 5 && msg_master; ++s)
    for (int p = 0; p < n_; ++p) {
      EXPECT_NEAR(m5[s * np_ + p * (p + 3) / 2], 0.0, 1e-13) << "set " << s << " diagonal " << p;
      for (int q = 0; q < p; ++q) norm += std::fabs(m5[s * np_ + p * (p + 1) / 2 + q]);
    }
  if (msg_master) {
    EXPECT_GT(norm, 1.0);
  }
}

TEST_F(Relativistic, SpinorPotentialIsHermitianAndSpinFreeDensitiesSeeOnlyTheScalarPart) {
  // Spinors of both j from the same radial functions (sets 3, 4 = sets 1,
  // 2): a spin-free density D x 1 transformed to spinors gives Re tr(D_s H)
  // = 2 tr(D (V + P/4)), the spin-orbit part being traceless in spin.
  set_sets(0.9, 0.03, 1, 0, 0.9, 0.03);
  const double thr = 1e-14;
  const int N2 = 2 * n_;
  ZVec H(static_cast<size_t>(n_) * (N2 + 1), cplx(0, 0));
  int1e_nuclear_spinor(mol_, basis_, H.data(), thr);
  Vec VP(np_, 0.0);
  int1e_nuclear_pvp(mol_, basis_, VP.data(), 1, thr);
  const Vec D = test_matrix(1.1);
  ZVec Ds;
  oneel_spinor_full(basis_, D.data(), Ds);
  const ZVec Hf = oneel_unpack_hermitian(H.data(), N2);
  double tr = 0;
  for (int p = 0; p < N2; ++p)
    for (int q = 0; q < N2; ++q) tr += std::real(Ds[p + static_cast<size_t>(N2) * q] * Hf[q + static_cast<size_t>(N2) * p]);
  if (msg_master) {
    EXPECT_NEAR(tr, 2 * full_dot(D.data(), VP.data()), 1e-10 * std::fabs(tr));
  }
  if (msg_master) {
    for (int p = 0; p < N2; ++p) EXPECT_NEAR(std::imag(H[static_cast<int64_t>(p) * (p + 3) / 2]), 0.0, 1e-12) << p;
  }
  // The spin-orbit part is there: the matrix is not the spin-free one.
  ZVec Vs;
  oneel_spinor_full(basis_, VP.data(), Vs);
  double diff = 0;
  for (size_t k = 0; k < Vs.size(); ++k) diff = std::max(diff, std::abs(Vs[k] - Hf[k]));
  if (msg_master) {
    EXPECT_GT(diff, 1e-3);
  }

  // Every atom-diagonal spinor block, as the engine contracts it, is
  // Hermitian in itself (the packed storage keeps one triangle of it).
  for (int a = 0; a < basis_->N; ++a) {
    const int na = basis_->atoms[a]->nfunc, m = 2 * na;
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    const double* R = basis_->xyz + 3 * a;
    prim_pair_list(&list, &count, R, R, basis_->atoms[a], basis_->atoms[a], thr, 2, 1, 0);
    ASSERT_GT(count, 0);
    for (int k = 0; k < mol_->N; ++k)
      herm_nuclear_potential(list, mol_->xyz + 3 * k, mol_->exponent + k, mol_->charge + k, count, 1, 0);
    ZVec blk(2 * static_cast<size_t>(m) * m);
    prim_pair_contract_spinor(list, count, R, R, basis_->atoms[a], basis_->atoms[a], blk.data(), 1);
    mem_free(list);
    for (int b = 0; b < 2; ++b)
      for (int p = 0; p < m; ++p)
        for (int q = 0; q < m; ++q) {
          const cplx x = blk[b * m * m + p + m * q], y = blk[b * m * m + q + m * p];
          EXPECT_NEAR(std::abs(x - std::conj(y)), 0.0, 1e-11) << "atom " << a << " block " << b;
        }
  }
}

TEST_F(Relativistic, MagneticTermsAgreeWithPsi4AngularMomentumAndNabla) {
  // Kinetic term, element (q, p) stored at p(p+1)/2 + q (q < p):
  //   1/2 <q| r x grad |p> - 1/4 (R_q + R_p) x <q| grad |p>
  //   + 1/2 (R_p - R_q) x W(q, p),
  // W = <1/2{r, T}> about the origin, here from the dipole-type kinetic
  // moments (W = 2 G22 with set 2 = set 1), a separate code path.
  // psi4's element (p, q) of ao_angular_momentum is <q| r x grad |p> (the
  // other orientation, i.e. the opposite sign), of ao_nabla <p| grad |q>.
  set_sets(1, 0);
  const double thr = 1e-15;
  const Vec ref = oneel_read_doubles("tests/integrals/oneel/psi4_rel_water_ccpvdz.bin");
  ASSERT_EQ(ref.size(), static_cast<size_t>(np_ + 6 * n_ * n_));
  const double* Lr = ref.data() + np_;
  const double* Nr = Lr + 3 * n_ * n_;
  Vec K(3 * np_), G(6 * np_);
  int1e_kinetic_magnetic(basis_, K.data(), thr);
  int1e_overlap_kinetic_field(basis_, G.data(), 2, thr);
  std::vector<const double*> centre(n_);
  for (int a = 0; a < basis_->N; ++a)
    for (int f = basis_->atom_first[a]; f < basis_->atom_first[a + 1]; ++f) centre[f] = basis_->xyz + 3 * a;
  for (int p = 0; p < n_ && msg_master; ++p)
    for (int q = 0; q < p; ++q) {
      const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
      const int64_t pq = p + static_cast<int64_t>(n_) * q, qp = q + static_cast<int64_t>(n_) * p;
      double L[3], N[3], W[3], S[3], R[3];
      for (int c = 0; c < 3; ++c) {
        L[c] = Lr[c * n_ * n_ + pq];
        N[c] = Nr[c * n_ * n_ + qp];
        W[c] = 2 * G[(3 + c) * np_ + k];
        S[c] = centre[q][c] + centre[p][c];
        R[c] = centre[p][c] - centre[q][c];
      }
      for (int c = 0; c < 3; ++c) {
        const int u = (c + 1) % 3, v = (c + 2) % 3;
        const double want = 0.5 * L[c] - 0.25 * (S[u] * N[v] - S[v] * N[u]) + 0.5 * (R[u] * W[v] - R[v] * W[u]);
        EXPECT_NEAR(K[c * np_ + k], want, 1e-10) << "component " << c << " element (" << q << ", " << p << ")";
      }
    }
}

TEST_F(Relativistic, MagneticTermsMoveWithTheOriginAsTheirGaugeFactors) {
  // Translating every atom by t adds 1/2 [(R_p - R_q) x t] O(q, p) to the
  // stored element (q, p) of the overlap, kinetic and attraction terms.
  const double thr = 1e-15, t[3] = {0.37, -0.21, 0.55};
  Vec S(np_), T(np_), V(np_, 0.0);
  int1e_overlap(basis_, S.data(), thr);
  int1e_kinetic(basis_, T.data(), thr);
  int1e_nuclear_attraction(mol_, basis_, V.data(), thr);
  auto terms = [&](Vec& out) {
    out.assign(9 * np_, 0.0);
    int1e_overlap_magnetic(basis_, out.data(), thr);
    int1e_kinetic_magnetic(basis_, out.data() + 3 * np_, thr);
    int1e_nuclear_magnetic(mol_, basis_, out.data() + 6 * np_, thr);
  };
  Vec before, after;
  terms(before);
  for (int a = 0; a < mol_->N; ++a)
    for (int c = 0; c < 3; ++c) mol_->xyz[3 * a + c] += t[c];
  terms(after);
  for (int a = 0; a < mol_->N; ++a)
    for (int c = 0; c < 3; ++c) mol_->xyz[3 * a + c] -= t[c];
  std::vector<int> atom(n_);
  for (int a = 0; a < basis_->N; ++a)
    for (int f = basis_->atom_first[a]; f < basis_->atom_first[a + 1]; ++f) atom[f] = a;
  const Vec* O[3] = {&S, &T, &V};
  double largest = 0;
  for (int p = 0; p < n_ && msg_master; ++p)
    for (int q = 0; q <= p; ++q) {
      const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
      double R[3];
      for (int c = 0; c < 3; ++c) R[c] = mol_->xyz[3 * atom[p] + c] - mol_->xyz[3 * atom[q] + c];
      const double cross[3] = {R[1] * t[2] - R[2] * t[1], R[2] * t[0] - R[0] * t[2], R[0] * t[1] - R[1] * t[0]};
      for (int m = 0; m < 3; ++m)
        for (int c = 0; c < 3; ++c) {
          const double want = 0.5 * cross[c] * (*O[m])[k];
          const double got = after[(3 * m + c) * np_ + k] - before[(3 * m + c) * np_ + k];
          largest = std::max(largest, std::fabs(want));
          EXPECT_NEAR(got, want, 1e-10) << "term " << m << " component " << c << " element " << k;
          if (atom[p] == atom[q] && m != 1) {
            EXPECT_EQ(before[(3 * m + c) * np_ + k], 0.0);
          }
        }
    }
  if (msg_master) {
    EXPECT_GT(largest, 0.1);
  }
}

TEST_F(Relativistic, TwoSetGradientsMatchDifferences) {
  set_sets(0.7, 0.08);
  const double thr = 1e-15;
  const Vec M = test_matrix(0.4), M2 = test_matrix(2.0);
  Vec mat(2 * np_), L(static_cast<size_t>(n_) * n_);
  Vec Mf(static_cast<size_t>(n_) * n_);
  for (size_t k = 0; k < Mf.size(); ++k) Mf[k] = 0.2 * std::sin(1.3 * k) + 0.05;
  Vec MM(2 * np_);
  std::copy(M.begin(), M.end(), MM.begin());
  std::copy(M2.begin(), M2.end(), MM.begin() + np_);
  const int N3 = 3 * mol_->N;
  // Metric S11 + T22/2 (mode 1) and S11, T22/2 weighted apart (mode 2).
  Vec g(N3, 0.0);
  int1e_st_gradient(basis_, M.data(), g.data(), 1, thr);
  expect_gradient(g, differences([&] {
                    int1e_overlap_kinetic(basis_, mat.data(), 1, thr);
                    return full_dot(M.data(), mat.data());
                  }),
                  1e-7, "metric mode 1");
  g.assign(N3, 0.0);
  int1e_st_gradient(basis_, MM.data(), g.data(), 2, thr);
  expect_gradient(g, differences([&] {
                    int1e_overlap_kinetic(basis_, mat.data(), 2, thr);
                    return full_dot(M.data(), mat.data()) + full_dot(M2.data(), mat.data() + np_);
                  }),
                  1e-7, "metric mode 2");
  // Coupling c (T21 + T12) - c^2 T22 (mode 1); full L (mode 2, twice; the
  // smaller step keeps the difference error of its large c-weighted
  // non-symmetric sum below the bound).
  g.assign(N3, 0.0);
  int1e_st_gradient_b(basis_, M.data(), g.data(), 1, thr);
  expect_gradient(g, differences([&] {
                    int1e_overlap_kinetic_c(basis_, mat.data(), 1, thr);
                    return full_dot(M.data(), mat.data());
                  }),
                  1e-7, "coupling mode 1");
  g.assign(N3, 0.0);
  int1e_st_gradient_b(basis_, Mf.data(), g.data(), 2, thr);
  expect_gradient(g, differences([&] {
                    int1e_overlap_kinetic_c(basis_, L.data(), 2, thr);
                    double s = 0;
                    for (size_t k = 0; k < L.size(); ++k) s += 2 * Mf[k] * L[k];
                    return s;
                  }, 2e-5),
                  1e-7, "coupling mode 2");

  // Derivative matrices of all atoms contracted with M give the gradients.
  Vec d1(3 * mol_->N * np_), d1b(3 * mol_->N * np_), g1(N3, 0.0), g1b(N3, 0.0);
  int1e_st_deriv1(basis_, 0, mol_->N, d1.data(), thr);
  int1e_st_deriv1_b(basis_, 0, mol_->N, d1b.data(), thr);
  int1e_st_gradient(basis_, M.data(), g1.data(), 1, thr);
  int1e_st_gradient_b(basis_, M.data(), g1b.data(), 1, thr);
  for (int c = 0; c < N3 && msg_master; ++c) {
    EXPECT_NEAR(full_dot(M.data(), d1.data() + c * np_), g1[c], 1e-10 * (1 + std::fabs(g1[c]))) << c;
    EXPECT_NEAR(full_dot(M.data(), d1b.data() + c * np_), g1b[c], 1e-10 * (1 + std::fabs(g1b[c]))) << c;
  }

  // Second derivatives: rows of the Hessian against differences of the
  // gradients, both forms.
  const int64_t nh = static_cast<int64_t>(N3) * (N3 + 1) / 2;
  for (int b = 0; b < 2; ++b) {
    Vec H(nh, 0.0);
    (b ? int1e_st_deriv2_b : int1e_st_deriv2)(basis_, M.data(), H.data(), 1, thr);
    for (int r = 0; r < N3; ++r) {
      const double h = 1e-4;
      Vec up(N3, 0.0), down(N3, 0.0);
      mol_->xyz[r] += h;
      (b ? int1e_st_gradient_b : int1e_st_gradient)(basis_, M.data(), up.data(), 1, thr);
      mol_->xyz[r] -= 2 * h;
      (b ? int1e_st_gradient_b : int1e_st_gradient)(basis_, M.data(), down.data(), 1, thr);
      mol_->xyz[r] += h;
      for (int s = 0; s < N3; ++s) {
        const double fd = (up[s] - down[s]) / (2 * h);
        const double an = H[r >= s ? r * (r + 1) / 2 + s : s * (s + 1) / 2 + r];
        if (msg_master) {
          EXPECT_NEAR(an, fd, 1e-6 * (1 + std::fabs(fd))) << "form " << b << " (" << r << ", " << s << ")";
        }
      }
    }
  }
}

TEST_F(Relativistic, PvpGradientsAndSecondDerivativesMatchDifferences) {
  set_sets(0.85, 0.04);
  const double thr = 1e-15;
  const int N3 = 3 * mol_->N;
  const Vec D0 = test_matrix(0.2), D1 = test_matrix(1.7);
  Vec DD(2 * np_);
  std::copy(D0.begin(), D0.end(), DD.begin());
  std::copy(D1.begin(), D1.end(), DD.begin() + np_);
  Vec out(2 * np_);
  auto energy = [&] {
    int1e_nuclear_pvp(mol_, basis_, out.data(), 2, thr);
    return full_dot(D0.data(), out.data()) + full_dot(D1.data(), out.data() + np_);
  };
  Vec g(N3, 0.0);
  int1e_nuclear_pvp_gradient(mol_, basis_, DD.data(), g.data(), 2, thr);
  expect_gradient(g, differences(energy), 1e-7, "pVp mode 2");
  // Mode 1 is mode 2 with D1 = D0.
  Vec g1(N3, 0.0), g2(N3, 0.0), same(2 * np_);
  std::copy(D0.begin(), D0.end(), same.begin());
  std::copy(D0.begin(), D0.end(), same.begin() + np_);
  int1e_nuclear_pvp_gradient(mol_, basis_, D0.data(), g1.data(), 1, thr);
  int1e_nuclear_pvp_gradient(mol_, basis_, same.data(), g2.data(), 2, thr);
  if (msg_master) {
    for (int c = 0; c < N3; ++c) EXPECT_NEAR(g1[c], g2[c], 1e-12 * (1 + std::fabs(g2[c]))) << c;
  }

  // The derivative matrices of V + P/4 of all atoms, contracted with D0,
  // give the mode-1 gradient.
  Vec dV(N3 * np_, 0.0);
  int1e_potential_deriv1_rel(mol_, basis_, dV.data(), 0, mol_->N, thr);
  if (msg_master) {
    for (int c = 0; c < N3; ++c)
      EXPECT_NEAR(full_dot(D0.data(), dV.data() + c * np_), g1[c], 1e-10 * (1 + std::fabs(g1[c]))) << c;
  }
  // A batch of one atom gives the same matrices for that atom.
  Vec dV1(3 * np_, 0.0);
  int1e_potential_deriv1_rel(mol_, basis_, dV1.data(), 1, 1, thr);
  expect_near_all(dV1.data(), dV.data() + 3 * np_, 3 * np_, 1e-11, "batch of atom 1");

  const int64_t nh = static_cast<int64_t>(N3) * (N3 + 1) / 2;
  Vec H(nh, 0.0);
  int1e_nuclear_pvp_deriv2(mol_, basis_, DD.data(), H.data(), 2, thr);
  for (int r = 0; r < N3; ++r) {
    const double h = 1e-4;
    Vec up(N3, 0.0), down(N3, 0.0);
    mol_->xyz[r] += h;
    int1e_nuclear_pvp_gradient(mol_, basis_, DD.data(), up.data(), 2, thr);
    mol_->xyz[r] -= 2 * h;
    int1e_nuclear_pvp_gradient(mol_, basis_, DD.data(), down.data(), 2, thr);
    mol_->xyz[r] += h;
    for (int s = 0; s < N3; ++s) {
      const double fd = (up[s] - down[s]) / (2 * h);
      const double an = H[r >= s ? r * (r + 1) / 2 + s : s * (s + 1) / 2 + r];
      if (msg_master) {
        EXPECT_NEAR(an, fd, 1e-6 * (1 + std::fabs(fd))) << "(" << r << ", " << s << ")";
      }
    }
  }

  // The potential of the density with its gradient term at the (point)
  // nuclei: - sum Z_k phi(R_k) = sum D (V + P/4).
  Vec phi(mol_->N, 0.0), vp(np_, 0.0);
  int1e_potential_at_nuclei_rel(mol_, basis_, D0.data(), 0, phi.data());
  int1e_nuclear_pvp(mol_, basis_, vp.data(), 1, 1e-12);
  double e = 0;
  for (int k = 0; k < mol_->N; ++k) e -= mol_->charge[k] * phi[k];
  if (msg_master) {
    EXPECT_NEAR(e, full_dot(D0.data(), vp.data()), 1e-9 * std::fabs(e));
  }
}

TEST_F(Relativistic, SpinorGradientMatchesDifferences) {
  set_sets(0.9, 0.03, 1.1, -0.02, 0.8, 0.05);
  const double thr = 1e-15;
  const int N2 = 2 * n_, N3 = 3 * mol_->N;
  const int64_t npz = static_cast<int64_t>(n_) * (N2 + 1);
  // The density of the two-component gradient check: entry k = e^(ik).
  ZVec D(npz), H(npz);
  for (int64_t k = 0; k < npz; ++k) D[k] = cplx(std::cos(k), std::sin(k));
  Vec g(N3, 0.0);
  int1e_nuclear_spinor_gradient(mol_, basis_, D.data(), g.data(), thr);
  expect_gradient(g, differences([&] {
                    std::fill(H.begin(), H.end(), cplx(0, 0));
                    int1e_nuclear_spinor(mol_, basis_, H.data(), thr);
                    return mat_herm_trace_product(D.data(), H.data(), N2);
                  }),
                  1e-7, "spinor attraction");
  double sum[3] = {0, 0, 0};
  for (int c = 0; c < N3; ++c) sum[c % 3] += g[c];
  if (msg_master) {
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-9);
  }
}

}  // namespace


namespace {

TEST_F(Relativistic, FrontEndWritesTheTwoSetAndMagneticMatrices) {
  set_sets(0.75, 0.06);
  if (msg_master) bas_record_write("Brel2", basis_);
  const double thr = 1e-13, field[3] = {0, 0, 0};
  double enuc = 0, moments[9];
  int1e_one_electron_integrals("Mrel", nullptr, "Brel2", "rS", "rH", "rT", "rM", nullptr, nullptr, nullptr, nullptr,
                               &enuc, field, moments, 1, thr);
  int1e_one_electron_integrals("Mrel", nullptr, "Brel2", "mS", nullptr, nullptr, nullptr, "mK", "mH", nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0, thr);
  Vec S(np_), T(np_), H(np_, 0.0), M(9 * np_), K(3 * np_), KH(3 * np_, 0.0);
  int1e_overlap_kinetic(basis_, S.data(), 1, thr);
  int1e_overlap_kinetic_c(basis_, T.data(), 1, thr);
  int1e_nuclear_pvp(mol_, basis_, H.data(), 1, thr);
  int1e_overlap_kinetic_field(basis_, M.data(), 1, thr);
  int1e_overlap_magnetic(basis_, K.data(), thr);
  int1e_kinetic_magnetic(basis_, KH.data(), thr);
  int1e_nuclear_magnetic(mol_, basis_, KH.data(), thr);
  if (!msg_master) return;
  for (int64_t k = 0; k < np_; ++k) H[k] += T[k];
  Vec got(9 * np_);
  const struct {
    const char* name;
    const Vec* want;
    int64_t count;
  } stored[] = {{"rS", &S, np_}, {"rT", &T, np_}, {"rH", &H, np_}, {"rM", &M, 3 * np_}, {"mK", &K, 3 * np_},
                {"mH", &KH, 3 * np_}};
  for (const auto& e : stored) {
    store_read(e.name, 0, got.data(), 8 * e.count);
    expect_near_all(got.data(), e.want->data(), e.count, 1e-12, e.name);
  }
  // No second moments for a basis with two coefficient sets.
  store_read("rM", 8 * 3 * np_, got.data(), 8 * 6 * np_);
  for (int64_t k = 0; k < 6 * np_; ++k) EXPECT_EQ(got[k], 0.0) << k;
}

TEST_F(Relativistic, TwoBasisOverlapOfATwoSetBasisIsItsMetric) {
  set_sets(0.75, 0.06);
  if (msg_master) bas_record_write("Brel3", basis_);
  const double thr = 1e-13;
  int1e_two_basis_overlap("Mrel", "Brel3", "Brel3", "tbX", "tbP", 1, thr);
  Vec S(np_);
  int1e_overlap_kinetic(basis_, S.data(), 1, thr);
  if (!msg_master) return;
  Vec mixed(static_cast<size_t>(n_) * n_), packed(np_);
  store_read("tbX", 0, mixed.data(), 8 * n_ * n_);
  store_read("tbP", 0, packed.data(), 8 * np_);
  expect_near_all(packed.data(), S.data(), np_, 1e-12, "packed metric");
  for (int p = 0; p < n_; ++p)
    for (int q = 0; q < n_; ++q) {
      const int64_t k = p > q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
      EXPECT_NEAR(mixed[p + static_cast<size_t>(n_) * q], S[k], 1e-12) << p << " " << q;
    }
}

}  // namespace

namespace {

TEST_F(Relativistic, SpinorMetricAndCouplingAreTheSpinFreeRealMatrices) {
  // With the j = l + 1/2 sets equal to the j = l - 1/2 ones, the spinor
  // metric and kinetic coupling are the real two-set matrices times the unit
  // in spin, turned into spinors.
  set_sets(0.9, 0.03, 1, 0, 0.9, 0.03);
  const double thr = 1e-14;
  const int N2 = 2 * n_;
  const int64_t npz = static_cast<int64_t>(n_) * (N2 + 1);
  ZVec M(npz, cplx(7, 7)), K(npz, cplx(7, 7));
  int1e_spinor_st(basis_, M.data(), thr);
  int1e_spinor_st_b(basis_, K.data(), thr);
  Vec Mr(np_), Kr(np_);
  int1e_overlap_kinetic(basis_, Mr.data(), 1, thr);
  int1e_overlap_kinetic_c(basis_, Kr.data(), 1, thr);
  if (!msg_master) return;
  for (int m = 0; m < 2; ++m) {
    ZVec want;
    oneel_spinor_full(basis_, m ? Kr.data() : Mr.data(), want);
    const ZVec got = oneel_unpack_hermitian(m ? K.data() : M.data(), N2);
    const double scale = m ? kC * kC : 1.0;
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_NEAR(std::abs(got[k] - want[k]), 0.0, 1e-12 * scale) << (m ? "coupling" : "metric") << " element " << k;
  }
}

TEST_F(Relativistic, SpinorMetricGradientsAndMinimalMetric) {
  set_sets(0.9, 0.03, 1.1, -0.02, 0.8, 0.05);
  const double thr = 1e-15;
  const int N2 = 2 * n_, N3 = 3 * mol_->N;
  const int64_t npz = static_cast<int64_t>(n_) * (N2 + 1);
  ZVec P(npz), M(npz);
  for (int64_t k = 0; k < npz; ++k) P[k] = cplx(std::cos(k), std::sin(k));
  for (int b = 0; b < 2; ++b) {
    Vec G(N3, 0.0);
    (b ? int1e_spinor_gradient_b : int1e_spinor_gradient)(basis_, P.data(), G.data(), thr);
    expect_gradient(G, differences([&] {
                      (b ? int1e_spinor_st_b : int1e_spinor_st)(basis_, M.data(), thr);
                      return mat_herm_trace_product(P.data(), M.data(), N2);
                    }),
                    1e-7, b ? "coupling gradient" : "metric gradient");
  }

  // The one-atom blocks of the kernels are Hermitian in themselves (the
  // packed storage keeps one triangle of them), also with unequal sets.
  for (int a = 0; a < mol_->N; ++a) {
    const int m = 2 * basis_->atoms[a]->nfunc;
    ZVec b1(static_cast<size_t>(m) * m), b2(b1), b3(b1);
    const double* R = basis_->xyz + 3 * a;
    int1e_spinor_st_pair_kernel(R, R, basis_->atoms[a], basis_->atoms[a], b1.data(), b2.data(), thr);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q)
        EXPECT_NEAR(std::abs(b1[p + m * q] + b2[p + m * q] - std::conj(b1[q + m * p] + b2[q + m * p])), 0.0, 1e-12);
    int1e_spinor_kinetic_pair_kernel(R, R, basis_->atoms[a], basis_->atoms[a], b1.data(), b2.data(), b3.data(), thr);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q) {
        // T_LS and T_SL are each other's adjoints, T_SS is Hermitian.
        EXPECT_NEAR(std::abs(b1[p + m * q] - std::conj(b2[q + m * p])), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(b3[p + m * q] - std::conj(b3[q + m * p])), 0.0, 1e-12);
      }
  }

  // Minimal spinors: X^T M X with made-up real coefficients of two minimal
  // functions on O and one on each H (what the one-component records have
  // room for: n^2 doubles of atomic orbitals).
  std::vector<int> first_min(mol_->N + 1, 0);
  for (int a = 0; a < mol_->N; ++a) {
    AtomBasis* r = basis_->atoms[a];
    r->n_minimal = a == 0 ? 2 : 1;
    first_min[a + 1] = first_min[a] + r->n_minimal;
    for (int k = 0; k < 4 * r->nfunc * r->n_minimal; ++k) r->atomic_orbitals[k] = std::sin(0.3 * k + a);
  }
  int32_t* offs = bas_minimal_offset(basis_);
  for (int a = 0; a <= mol_->N; ++a) offs[a] = first_min[a];
  const int m2 = 2 * first_min[mol_->N];
  ZVec Mmin(static_cast<size_t>(m2) * (m2 + 1) / 2);
  int1e_spinor_st(basis_, M.data(), thr);
  int1e_spinor_st_c(basis_, Mmin.data(), thr);
  if (!msg_master) return;
  const ZVec Mf = oneel_unpack_hermitian(M.data(), N2), Mm = oneel_unpack_hermitian(Mmin.data(), m2);
  // X: the spinors of atom a (rows 2 f_a ..) against its 4 minimal spinors.
  std::vector<double> X(static_cast<size_t>(N2) * m2, 0.0);
  for (int a = 0; a < mol_->N; ++a) {
    const AtomBasis* r = basis_->atoms[a];
    const int na2 = 2 * r->nfunc;
    for (int p = 0; p < 2 * r->n_minimal; ++p)
      for (int s = 0; s < na2; ++s)
        X[(2 * basis_->atom_first[a] + s) + static_cast<size_t>(N2) * (2 * first_min[a] + p)] =
            r->atomic_orbitals[p * na2 + s];
  }
  for (int u = 0; u < m2; ++u)
    for (int v = 0; v < m2; ++v) {
      cplx want = 0;
      for (int p = 0; p < N2; ++p)
        for (int q = 0; q < N2; ++q)
          want += X[p + static_cast<size_t>(N2) * u] * Mf[p + static_cast<size_t>(N2) * q] * X[q + static_cast<size_t>(N2) * v];
      EXPECT_NEAR(std::abs(Mm[u + static_cast<size_t>(m2) * v] - want), 0.0, 1e-11) << u << " " << v;
    }
}

}  // namespace

namespace {

TEST_F(Relativistic, ParamagneticShieldingIsTheCrossProductSetOfAUnitProbe) {
  // Y_c(p, q) = int w (grad chi_p x grad chi_q)_c is 4 times the
  // cross-product set c of the scalar-relativistic attraction of a unit
  // point charge at the probe (sets z, x, y at matrices 2, 3, 4 of mode 5).
  set_sets(1, 0);
  const double thr = 1e-14;
  Vec D3 = {};
  D3.resize(3 * np_);
  for (int64_t k = 0; k < 3 * np_; ++k) D3[k] = 0.2 * std::sin(0.9 * k + 0.1);
  for (int d = 0; d < 3; ++d)
    for (int p = 0; p < n_; ++p) D3[d * np_ + p * (p + 3) / 2] = 0.0;
  const int N = mol_->N;
  Vec sigma(9 * N, 0.0), zeta(N, 0.0);
  int1e_nuclear_magnetic_b(basis_, mol_->xyz, zeta.data(), D3.data(), sigma.data(), N, thr);
  Vec charge(mol_->charge, mol_->charge + N);
  Vec X(5 * np_);
  for (int k = 0; k < N; ++k) {
    for (int a = 0; a < N; ++a) mol_->charge[a] = a == k ? 1.0 : 0.0;
    int1e_nuclear_pvp(mol_, basis_, X.data(), 5, thr);
    static constexpr int set_of[3] = {3, 4, 2};  // x, y, z
    for (int d = 0; d < 3 && msg_master; ++d)
      for (int c = 0; c < 3; ++c) {
        const double want = -4 * full_dot(X.data() + set_of[c] * np_, D3.data() + d * np_);
        EXPECT_NEAR(sigma[9 * k + 3 * d + c], want, 1e-10 * (1 + std::fabs(want))) << k << " " << d << " " << c;
      }
  }
  std::copy(charge.begin(), charge.end(), mol_->charge);
}

TEST_F(Relativistic, DiamagneticShieldingOfAnSFunctionAtItsCentre) {
  // One normalised s primitive (exponent a) with D = 1 and a point probe at
  // its centre: sigma_fm = 1/2 int rho (delta_fm - x_f x_m / r^2) / r =
  // delta_fm (1/3) int rho / r = delta_fm (2/3) sqrt(2a/pi).
  Molecule* m = nullptr;
  Basis* b = nullptr;
  oneel_read_system("$molecule units=bohr multiplicity=2\n cartesian\n 1 0.3 -0.2 0.4\n$end\n", "Ms", "Bs", &m, &b,
                    "$basis\n 1 1\n 0 1\n 0.9 1.0\n$end\n");
  const double D = 1.0, zeta = 0.0, a = 0.9;
  Vec sigma(9, 0.0);
  int1e_nuclear_magnetic_c(b, m->xyz, &zeta, &D, sigma.data(), 1, 1e-14);
  int1e_nuclear_magnetic_c(b, m->xyz, &zeta, &D, sigma.data(), 1, 1e-14);  // adds
  if (!msg_master) return;
  for (int f = 0; f < 3; ++f)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(sigma[3 * f + c], f == c ? 2 * (2.0 / 3.0) * std::sqrt(2 * a / M_PI) : 0.0, 1e-12) << f << c;
}

}  // namespace
