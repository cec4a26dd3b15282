// The fitted Coulomb passes over the relativistic component sets, over
// spinors and in a magnetic field, for water (cc-pVDZ) with one s primitive
// per atom as the auxiliary basis, alone and under mpiexec.
//
// The auxiliary s function K of exponent alpha and integral q_K has the
// potential q_K erf(sqrt(alpha) r)/r, that of a Gaussian nucleus: the
// Coulomb matrices of a coefficient vector c are therefore the one-electron
// attraction terms of nuclei with charges -c_K q_K and exponents alpha at
// the atoms, computed by the one-electron code through other kernels.
// Projections are checked by their adjointness to the matrices, gradients
// and second derivatives by central differences (step 1e-4 bohr), the spinor
// passes with spin-free densities against the real ones.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

using Vec = std::vector<double>;
using ZVec = std::vector<cplx>;

const char* kWaterNoSet =
    "$molecule units=bohr\n cartesian\n 8  0.10 -0.05  0.20\n 1  1.43  0.10 -0.90\n 1 -1.50  0.20 -0.85\n$end\n";
const char* kSLibrary = "$basis\n 8 1\n 0 1\n 1.9 1.0\n 1 1\n 0 1\n 0.6 1.0\n$end\n";
const double kAlpha[3] = {1.9, 0.6, 0.6};

class FitRelativistic : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    mark_ = mem_alloc(0);
    oneel_read_system(kOneelWater, "Mfr", "Bfr", &mol_, &orb_);
    Molecule* other = nullptr;
    oneel_read_system(kWaterNoSet, "Mfr2", "Bfr2", &other, &aux_, kSLibrary);
    aux_->xyz = mol_->xyz;  // both bases move with one set of coordinates
    n_ = orb_->nfunc;
    np_ = static_cast<int64_t>(n_) * (n_ + 1) / 2;
    naux_ = aux_->nfunc;
    q_.assign(naux_, 0.0);
    int1e_function_integrals(aux_, q_.data());
    msg_op(q_.data(), naux_, MSG_DOUBLE, 0, 'b');
    // Small-component sets unlike the large ones.
    for (int a = 0; a < orb_->N; ++a) {
      AtomBasis* r = orb_->atoms[a];
      for (int e = 0; e < r->E; ++e)
        for (int k = 0; k < r->S; ++k) {
          const double c = r->c1[e * r->S + k];
          r->c2[e * r->S + k] = c * (0.8 + 0.05 * e);
          r->c3[e * r->S + k] = c;
          r->c4[e * r->S + k] = c * (0.8 + 0.05 * e);
        }
    }
    c_ = {0.7, -0.4, 1.1};
  }
  void TearDown() override { mem_free(mark_); }

  // Runs f with the molecule's nuclei replaced by the fitted charges of c_.
  void with_fitted_nuclei(const std::function<void()>& f) {
    const int N = mol_->N;
    Vec charge(mol_->charge, mol_->charge + N), expo(mol_->exponent, mol_->exponent + N);
    const int point = mol_->point;
    for (int a = 0; a < N; ++a) {
      mol_->charge[a] = -c_[a] * q_[a];
      mol_->exponent[a] = kAlpha[a];
    }
    mol_->point = 0;
    f();
    std::copy(charge.begin(), charge.end(), mol_->charge);
    std::copy(expo.begin(), expo.end(), mol_->exponent);
    mol_->point = point;
  }

  Vec test_matrix(double phase, int64_t count) const {
    Vec M(count);
    for (int64_t k = 0; k < count; ++k) M[k] = 0.3 * std::cos(0.7 * k + phase) + (k % 7 == 0 ? 0.2 : 0.0);
    return M;
  }

  // Sum over the full matrix of A B for two packed matrices of one symmetry
  // (symmetric or antisymmetric: the mirrored element has the same product).
  double full_dot(const double* A, const double* B) const {
    double s = 0;
    for (int p = 0; p < n_; ++p)
      for (int q = 0; q <= p; ++q) {
        const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
        s += (p == q ? 1.0 : 2.0) * A[k] * B[k];
      }
    return s;
  }

  double dot_c(const double* g) const { return c_[0] * g[0] + c_[1] * g[1] + c_[2] * g[2]; }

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

  void expect_close(const double* got, const double* want, int64_t n, double tol, const char* what) {
    if (!msg_master) return;
    int bad = 0;
    for (int64_t k = 0; k < n; ++k)
      if (std::fabs(got[k] - want[k]) > tol * (1 + std::fabs(want[k])) && bad++ < 5)
        ADD_FAILURE() << what << " element " << k << ": " << got[k] << " vs " << want[k];
  }

  void* mark_ = nullptr;
  Molecule* mol_ = nullptr;
  Basis *orb_ = nullptr, *aux_ = nullptr;
  int n_ = 0, naux_ = 0;
  int64_t np_ = 0;
  Vec q_, c_;
};

TEST_F(FitRelativistic, ComponentMatricesAreTheAttractionOfTheFittedCharges) {
  const double thr = 1e-14;
  ASSERT_EQ(naux_, 3);
  Vec J1(np_, 0.0), J2(2 * np_, 1.0), J5(5 * np_, 1.0), V1(np_, 0.0), V2(2 * np_), V5(5 * np_);
  fit_coulomb_matrix_pvp(orb_, aux_, J1.data(), c_.data(), 1, 1, thr);
  fit_coulomb_matrix_pvp(orb_, aux_, J2.data(), c_.data(), 1, 2, thr);
  fit_coulomb_matrix_pvp(orb_, aux_, J5.data(), c_.data(), 1, 5, thr);
  with_fitted_nuclei([&] {
    int1e_nuclear_pvp(mol_, orb_, V1.data(), 1, thr);
    int1e_nuclear_pvp(mol_, orb_, V2.data(), 2, thr);
    int1e_nuclear_pvp(mol_, orb_, V5.data(), 5, thr);
  });
  expect_close(J1.data(), V1.data(), np_, 1e-10, "ncomp 1");
  expect_close(J2.data(), V2.data(), 2 * np_, 1e-10, "ncomp 2");
  expect_close(J5.data(), V5.data(), 5 * np_, 1e-10, "ncomp 5");
  // ncomp 1 adds; 2 and 5 replace.
  Vec again(J2);
  fit_coulomb_matrix_pvp(orb_, aux_, J1.data(), c_.data(), 1, 1, thr);
  fit_coulomb_matrix_pvp(orb_, aux_, J2.data(), c_.data(), 1, 2, thr);
  for (double& v : V1) v *= 2;
  expect_close(J1.data(), V1.data(), np_, 1e-10, "ncomp 1 twice");
  expect_close(J2.data(), again.data(), 2 * np_, 1e-14, "ncomp 2 twice");

  // The magnetic term is the attraction's magnetic term of the same charges.
  Vec X(3 * np_, 0.0), Y(3 * np_, 0.0);
  fit_coulomb_matrix_magnetic(orb_, aux_, X.data(), c_.data(), 1, thr);
  with_fitted_nuclei([&] { int1e_nuclear_magnetic(mol_, orb_, Y.data(), thr); });
  expect_close(X.data(), Y.data(), 3 * np_, 1e-10, "magnetic");
}

TEST_F(FitRelativistic, ProjectionsAreAdjointToTheMatrices) {
  const double thr = 1e-14;
  // Five density components, sets 2 to 4 antisymmetric.
  const Vec D = test_matrix(0.3, 5 * np_);
  Vec J5(5 * np_), g1(naux_), g2(naux_), g5(naux_), g5z(naux_), J1(np_, 0.0);
  fit_coulomb_matrix_pvp(orb_, aux_, J5.data(), c_.data(), 1, 5, thr);
  fit_coulomb_matrix_pvp(orb_, aux_, J1.data(), c_.data(), 1, 1, thr);
  fit_density_projection_pvp(orb_, aux_, D.data(), g5.data(), 1, 5, thr);
  fit_density_projection_pvp(orb_, aux_, D.data(), g2.data(), 1, 2, thr);
  fit_density_projection_pvp(orb_, aux_, D.data(), g1.data(), 1, 1, thr);
  Vec Dz(D);
  std::fill(Dz.begin() + 2 * np_, Dz.end(), 0.0);
  fit_density_projection_pvp(orb_, aux_, Dz.data(), g5z.data(), 1, 5, thr);
  if (!msg_master) return;
  double want5 = 0, want2 = 0;
  for (int s = 0; s < 5; ++s) want5 += full_dot(D.data() + s * np_, J5.data() + s * np_);
  for (int s = 0; s < 2; ++s) want2 += full_dot(D.data() + s * np_, J5.data() + s * np_);
  EXPECT_NEAR(dot_c(g5.data()), want5, 1e-10 * std::fabs(want5));
  EXPECT_NEAR(dot_c(g2.data()), want2, 1e-10 * std::fabs(want2));
  EXPECT_NEAR(dot_c(g1.data()), full_dot(D.data(), J1.data()), 1e-10 * std::fabs(want2));
  expect_close(g5z.data(), g2.data(), naux_, 1e-12, "ncomp 5 without sets 2-4");
  // The cross-product sets do contribute.
  EXPECT_GT(std::fabs(want5 - want2), 1e-3);
}

TEST_F(FitRelativistic, GradientsAndDerivativePassesMatchDifferences) {
  const double thr = 1e-14;
  const int N3 = 3 * mol_->N;
  const Vec D2 = test_matrix(0.8, 2 * np_);
  Vec same(2 * np_);
  std::copy(D2.begin(), D2.begin() + np_, same.begin());
  std::copy(D2.begin(), D2.begin() + np_, same.begin() + np_);
  Vec g(naux_);
  for (int ncomp = 1; ncomp <= 2; ++ncomp) {
    Vec G(N3, 0.0);
    fit_coulomb_gradient_pvp(orb_, aux_, G.data(), D2.data(), c_.data(), 1, ncomp, thr);
    const Vec fd = differences([&] {
      fit_density_projection_pvp(orb_, aux_, D2.data(), g.data(), 1, ncomp, thr);
      return dot_c(g.data());
    });
    expect_close(G.data(), fd.data(), N3, 1e-7, ncomp == 1 ? "gradient ncomp 1" : "gradient ncomp 2");
  }
  // ncomp 2 with equal matrices is ncomp 1.
  Vec G1(N3, 0.0), G2(N3, 0.0);
  fit_coulomb_gradient_pvp(orb_, aux_, G1.data(), D2.data(), c_.data(), 1, 1, thr);
  fit_coulomb_gradient_pvp(orb_, aux_, G2.data(), same.data(), c_.data(), 1, 2, thr);
  expect_close(G2.data(), G1.data(), N3, 1e-12, "ncomp 2 = ncomp 1");

  // Derivative projections: sum_K c_K g'_(x)(K) is the gradient; they sum to
  // zero over the atoms; the window matrices contracted with D give them.
  Vec gd(static_cast<size_t>(naux_) * N3), Jd(static_cast<size_t>(N3) * np_, 0.0);
  fit_coulomb_deriv1_pvp(orb_, aux_, gd.data(), D2.data(), 1, 1, thr);
  fit_coulomb_matrix_deriv1_pvp(orb_, aux_, Jd.data(), c_.data(), 0, mol_->N, 1, thr);
  if (msg_master) {
    for (int x = 0; x < N3; ++x) {
      const double v = dot_c(gd.data() + static_cast<int64_t>(x) * naux_);
      EXPECT_NEAR(v, G1[x], 1e-10 * (1 + std::fabs(G1[x]))) << "deriv1 coordinate " << x;
      EXPECT_NEAR(full_dot(D2.data(), Jd.data() + x * np_), G1[x], 1e-10 * (1 + std::fabs(G1[x])))
          << "window matrix coordinate " << x;
    }
    for (int K = 0; K < naux_; ++K)
      for (int d = 0; d < 3; ++d) {
        double s = 0;
        for (int a = 0; a < mol_->N; ++a) s += gd[(3 * a + d) * naux_ + K];
        EXPECT_NEAR(s, 0.0, 1e-10) << K << " " << d;
      }
  }

  // Second derivatives against differences of the gradient.
  const int64_t nh = static_cast<int64_t>(N3) * (N3 + 1) / 2;
  Vec H(nh, 0.0);
  fit_coulomb_deriv2_pvp(orb_, aux_, H.data(), D2.data(), c_.data(), 1, 2, thr);
  for (int r = 0; r < N3; ++r) {
    const double h = 1e-4;
    Vec up(N3, 0.0), down(N3, 0.0);
    mol_->xyz[r] += h;
    fit_coulomb_gradient_pvp(orb_, aux_, up.data(), D2.data(), c_.data(), 1, 2, thr);
    mol_->xyz[r] -= 2 * h;
    fit_coulomb_gradient_pvp(orb_, aux_, down.data(), D2.data(), c_.data(), 1, 2, thr);
    mol_->xyz[r] += h;
    for (int s = 0; s < N3 && msg_master; ++s) {
      const double fd = (up[s] - down[s]) / (2 * h);
      const double an = H[r >= s ? r * (r + 1) / 2 + s : s * (s + 1) / 2 + r];
      EXPECT_NEAR(an, fd, 1e-6 * (1 + std::fabs(fd))) << "(" << r << ", " << s << ")";
    }
  }
}

TEST_F(FitRelativistic, SpinorPassesReproduceTheRealOnesForSpinFreeDensities) {
  const double thr = 1e-14;
  const int N2 = 2 * n_, N3 = 3 * mol_->N;
  const int64_t npz = static_cast<int64_t>(n_) * (N2 + 1);
  // A spin-free density D x 1 in spinor form: the spin-free part of its
  // back transform is 2 D (both spins), so the spinor passes give twice the
  // real ones of one component.
  const Vec D = test_matrix(1.3, np_);
  ZVec Dfull, Dz(npz);
  oneel_spinor_full(orb_, D.data(), Dfull);
  for (int q = 0; q < N2; ++q)
    for (int p = 0; p <= q; ++p) Dz[static_cast<int64_t>(q) * (q + 1) / 2 + p] = Dfull[p + static_cast<size_t>(N2) * q];
  Vec gs(naux_), gr(naux_), Gs(N3, 0.0), Gr(N3, 0.0), Jr(np_, 0.0);
  ZVec Js(npz, cplx(0, 0));
  fit_density_projection_spinor(orb_, aux_, Dz.data(), gs.data(), 1, thr);
  fit_density_projection_pvp(orb_, aux_, D.data(), gr.data(), 1, 1, thr);
  fit_coulomb_gradient_spinor(orb_, aux_, Gs.data(), Dz.data(), c_.data(), 1, thr);
  fit_coulomb_gradient_pvp(orb_, aux_, Gr.data(), D.data(), c_.data(), 1, 1, thr);
  fit_coulomb_matrix_spinor(orb_, aux_, Js.data(), c_.data(), 1, thr);
  fit_coulomb_matrix_pvp(orb_, aux_, Jr.data(), c_.data(), 1, 1, thr);
  if (msg_master) {
    for (int K = 0; K < naux_; ++K) EXPECT_NEAR(gs[K], 2 * gr[K], 1e-10 * (1 + std::fabs(gr[K]))) << K;
    for (int x = 0; x < N3; ++x) EXPECT_NEAR(Gs[x], 2 * Gr[x], 1e-10 * (1 + std::fabs(Gr[x]))) << x;
    const double tr = mat_herm_trace_product(Dz.data(), Js.data(), N2);
    EXPECT_NEAR(tr, 2 * full_dot(D.data(), Jr.data()), 1e-10 * std::fabs(tr));
    for (int p = 0; p < N2; ++p) EXPECT_NEAR(std::imag(Js[static_cast<int64_t>(p) * (p + 3) / 2]), 0.0, 1e-12);
  }
}

TEST_F(FitRelativistic, SpinorGradientMatchesDifferencesAndAdjointness) {
  // The density of the two-component check task: entry k = e^(ik).
  const double thr = 1e-14;
  const int N2 = 2 * n_, N3 = 3 * mol_->N;
  const int64_t npz = static_cast<int64_t>(n_) * (N2 + 1);
  ZVec D(npz), J(npz);
  for (int64_t k = 0; k < npz; ++k) D[k] = cplx(std::cos(k), std::sin(k));
  Vec G(N3, 0.0), g(naux_);
  fit_coulomb_gradient_spinor(orb_, aux_, G.data(), D.data(), c_.data(), 1, thr);
  const Vec fd = differences([&] {
    std::fill(J.begin(), J.end(), cplx(0, 0));
    fit_coulomb_matrix_spinor(orb_, aux_, J.data(), c_.data(), 1, thr);
    return mat_herm_trace_product(D.data(), J.data(), N2);
  });
  expect_close(G.data(), fd.data(), N3, 1e-7, "spinor gradient");
  fit_density_projection_spinor(orb_, aux_, D.data(), g.data(), 1, thr);
  std::fill(J.begin(), J.end(), cplx(0, 0));
  fit_coulomb_matrix_spinor(orb_, aux_, J.data(), c_.data(), 1, thr);
  if (msg_master) {
    const double tr = mat_herm_trace_product(D.data(), J.data(), N2);
    EXPECT_NEAR(dot_c(g.data()), tr, 1e-10 * std::fabs(tr));
  }
}

}  // namespace

namespace {

TEST_F(FitRelativistic, FrontEndsRunTheComponentPassesWithTheRelativisticFlag) {
  const double thr = 1e-14;
  const int N3 = 3 * mol_->N;
  const Vec D = test_matrix(0.6, np_);
  Vec zero(N3, 0.0);
  if (msg_master) {
    bas_record_write("Bfr3", orb_);  // the in-memory small-component sets
    store_write("frD", 0, D.data(), 8 * np_);
    store_write("frC", 0, c_.data(), 8 * naux_);
    store_write("frG", 0, zero.data(), 8 * N3);
  }
  fit_density_projection_front("frg", "frD", "Mfr", "Bfr3", "Bfr2", 1, 1, thr);
  fit_coulomb_matrix_front("frJ", "frC", "Mfr", "Bfr3", "Bfr2", 1, 1, thr);
  fit_coulomb_gradient_direct_front("frC", "frD", "frG", "Mfr", "Bfr3", "Bfr2", 1, 1, thr);
  Vec g(naux_), J(np_, 0.0), G(N3, 0.0);
  fit_density_projection_pvp(orb_, aux_, D.data(), g.data(), 1, 1, thr);
  fit_coulomb_matrix_pvp(orb_, aux_, J.data(), c_.data(), 1, 1, thr);
  fit_coulomb_gradient_pvp(orb_, aux_, G.data(), D.data(), c_.data(), 1, 1, thr);
  if (!msg_master) return;
  Vec sg(naux_), sJ(np_), sG(N3);
  store_read("frg", 0, sg.data(), 8 * naux_);
  store_read("frJ", 0, sJ.data(), 8 * np_);
  store_read("frG", 0, sG.data(), 8 * N3);
  expect_close(sg.data(), g.data(), naux_, 1e-13, "projection front");
  expect_close(sJ.data(), J.data(), np_, 1e-13, "matrix front");
  expect_close(sG.data(), G.data(), N3, 1e-13, "gradient front");
}

}  // namespace

namespace {

TEST_F(FitRelativistic, ComponentSetsAreMixedSecondDerivativesOfThePlainIntegrals) {
  // With set 2 = set 1, (d_a chi_mu d_b chi_nu | K) = d2/dA_a dB_b (mu nu|K)
  // (each centre derivative is minus the gradient of its function). Pair
  // (H1, H2), only the auxiliary function on O weighted, so that moving the
  // hydrogens moves no weighted auxiliary function.
  for (int a = 0; a < orb_->N; ++a) {
    AtomBasis* r = orb_->atoms[a];
    for (int k = 0; k < r->E * r->S; ++k) r->c2[k] = r->c1[k];
  }
  c_ = {1.0, 0.0, 0.0};
  const double thr = 1e-14, h = 1e-3;
  Vec J5(5 * np_), J(np_);
  fit_coulomb_matrix_pvp(orb_, aux_, J5.data(), c_.data(), 1, 5, thr);
  const int fA = orb_->atom_first[1], nA = orb_->atom_first[2] - fA;
  const int fB = orb_->atom_first[2], nB = orb_->atom_first[3] - fB;
  // d2[a][b][mu + nA nu] by four displaced evaluations.
  std::vector<Vec> d2(9, Vec(static_cast<size_t>(nA) * nB));
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int sa = -1; sa <= 1; sa += 2)
        for (int sb = -1; sb <= 1; sb += 2) {
          mol_->xyz[3 + a] += sa * h;
          mol_->xyz[6 + b] += sb * h;
          std::fill(J.begin(), J.end(), 0.0);
          fit_coulomb_matrix(orb_, aux_, J.data(), c_.data(), 1, thr);
          mol_->xyz[3 + a] -= sa * h;
          mol_->xyz[6 + b] -= sb * h;
          for (int nu = 0; nu < nB; ++nu)
            for (int mu = 0; mu < nA; ++mu) {
              const int64_t p = fB + nu, q = fA + mu;
              d2[3 * a + b][mu + nA * nu] += sa * sb * J[p * (p + 1) / 2 + q] / (4 * h * h);
            }
        }
  if (!msg_master) return;
  double largest = 0;
  for (int nu = 0; nu < nB; ++nu)
    for (int mu = 0; mu < nA; ++mu) {
      const int64_t p = fB + nu, q = fA + mu, k = p * (p + 1) / 2 + q, e = mu + nA * nu;
      auto D = [&](int a, int b) { return d2[3 * a + b][e]; };
      const double want[4] = {D(0, 0) + D(1, 1) + D(2, 2), D(0, 1) - D(1, 0), D(1, 2) - D(2, 1), D(2, 0) - D(0, 2)};
      for (int s = 1; s < 5; ++s) {
        EXPECT_NEAR(4 * J5[s * np_ + k], want[s - 1], 2e-6 * (1 + std::fabs(want[s - 1])))
            << "set " << s << " element (" << q << ", " << p << ")";
        largest = std::max(largest, std::fabs(want[s - 1]));
      }
    }
  EXPECT_GT(largest, 1e-2);
}

TEST_F(FitRelativistic, MagneticTermMovesWithTheOriginAsItsGaugeFactors) {
  // Translating every atom by t adds 1/2 [(R_nu - R_mu) x t] J(mu, nu).
  const double thr = 1e-14, t[3] = {-0.3, 0.45, 0.2};
  Vec X0(3 * np_, 0.0), X1(3 * np_, 0.0), J(np_, 0.0);
  fit_coulomb_matrix(orb_, aux_, J.data(), c_.data(), 1, thr);
  fit_coulomb_matrix_magnetic(orb_, aux_, X0.data(), c_.data(), 1, thr);
  for (int k = 0; k < 3 * mol_->N; ++k) mol_->xyz[k] += t[k % 3];
  fit_coulomb_matrix_magnetic(orb_, aux_, X1.data(), c_.data(), 1, thr);
  for (int k = 0; k < 3 * mol_->N; ++k) mol_->xyz[k] -= t[k % 3];
  if (!msg_master) return;
  std::vector<int> atom(n_);
  for (int a = 0; a < orb_->N; ++a)
    for (int f = orb_->atom_first[a]; f < orb_->atom_first[a + 1]; ++f) atom[f] = a;
  for (int p = 0; p < n_; ++p)
    for (int q = 0; q <= p; ++q) {
      const int64_t k = static_cast<int64_t>(p) * (p + 1) / 2 + q;
      double R[3];
      for (int c = 0; c < 3; ++c) R[c] = mol_->xyz[3 * atom[p] + c] - mol_->xyz[3 * atom[q] + c];
      const double cross[3] = {R[1] * t[2] - R[2] * t[1], R[2] * t[0] - R[0] * t[2], R[0] * t[1] - R[1] * t[0]};
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(X1[c * np_ + k] - X0[c * np_ + k], 0.5 * cross[c] * J[k], 1e-10) << c << " " << k;
        if (atom[p] == atom[q]) {
          EXPECT_EQ(X0[c * np_ + k], 0.0);
        }
      }
    }
}

}  // namespace
