// Linear-response TDDFT: the iterative roots against a dense
// diagonalisation of the response matrix built from the same kernels, the
// kernels' closed forms, the printed spectrum, the sum over states against
// the finite-field polarisability, and water PBE against psi4
// (tools/tddft_psi4_ref.py -> tddft_psi4_ref.inc).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "moldata/units.hpp"
#include "td_fixture.hpp"
#include "driver/control.hpp"
#include "driver/print_results.hpp"
#include "driver/setup.hpp"
#include "driver/task.hpp"
#include "geometry/optimize/optimize.hpp"
#include "properties/properties.hpp"
#include "properties/tddft.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

#include "tddft_psi4_ref.inc"

using namespace tdf;

struct Sizes {
  int N, Na, Nb, closed;
  int64_t La, L, NN;
};

Sizes sizes() {
  Sizes s;
  s.N = stored_int("Nbasis");
  s.Na = stored_int("Na");
  s.Nb = stored_int("Nb");
  s.closed = stored_int("restrict") != 0 ? 1 : 0;
  s.La = int64_t{s.Na} * (s.N - s.Na);
  s.L = s.closed ? s.La : s.La + int64_t{s.Nb} * (s.N - s.Nb);
  s.NN = int64_t{s.N} * (s.N + 1) / 2;
  return s;
}

// The dense response matrix Omega (L x L, column k = Omega e_k) from the
// kernels of the driver, after an SCF left its arrays in the store.
std::vector<double> dense_omega(const Sizes& s) {
  Functional f;
  store_read("functional", 0, &f, sizeof f);
  const int L = static_cast<int>(s.L);
  std::vector<double> B(s.L * s.L, 0.0), Om(s.L * s.L);
  for (int k = 0; k < L; ++k) B[k * s.L + k] = 1.0;
  store_alloc("t.B", 8 * s.L * s.L);
  store_alloc("t.P", 8 * s.L * s.L);
  for (const char* e : {"t.Xa", "t.Xb", "t.Ya", "t.Yb"}) store_alloc(e, 8 * s.NN * L);
  store_write("t.B", 0, B.data(), 8 * s.L * s.L);
  td_transition_densities("t.Xa", "t.Xb", "Ca", "Cb", "ea", "eb", "t.B", s.N, s.Na, s.Nb, s.closed, 0, L);
  td_coulomb_xc_response("Molecule", "Basis", "Basis2", "Grid", "t.Ya", "t.Yb", "t.Xa", "t.Xb", "invA", "da", "db",
                         nullptr, nullptr, nullptr, nullptr, "grid_W", &f, 1e-14, 0, s.closed, L, 1);
  td_response_products("t.Ya", "t.Yb", "Ca", "Cb", "ea", "eb", "t.P", "t.B", s.N, s.Na, s.Nb, s.closed, 0, L);
  store_read("t.P", 0, Om.data(), 8 * s.L * s.L);
  for (const char* e : {"t.Yb", "t.Ya", "t.Xb", "t.Xa", "t.P", "t.B"}) store_free(e);
  return Om;
}

// Excitation energies from the eigenvalues of the dense Omega (asserting
// its symmetry on the way).
std::vector<double> dense_roots(const Sizes& s, std::vector<double>* vectors = nullptr) {
  const std::vector<double> Om = dense_omega(s);
  const int L = static_cast<int>(s.L);
  std::vector<double> P(s.L * (s.L + 1) / 2), U(s.L * s.L), w(L);
  double asym = 0.0;
  for (int i = 0; i < L; ++i)
    for (int j = 0; j <= i; ++j) {
      asym = std::max(asym, std::fabs(Om[i * s.L + j] - Om[j * s.L + i]));
      P[i * (i + 1) / 2 + j] = 0.5 * (Om[i * s.L + j] + Om[j * s.L + i]);
    }
  EXPECT_LT(asym, 1e-11);
  eig_sym(P.data(), U.data(), w.data(), L);
  for (double& x : w) x = std::sqrt(x);
  if (vectors) *vectors = U;
  return w;
}

TEST(Tddft, RootsEqualDenseDiagonalisation) {
  struct Case {
    const char* name;
    const char* molecule;
    const char* scf;
  } cases[] = {{"closed", kWaterMinimal, "convergence=1e-10"}, {"unrestricted", kAmidogen, "convergence=1e-10 restrict=0"}};
  for (const Case& c : cases) {
    std::vector<double> iterative;
    for (int state = 1; state <= 3; ++state) {
      setup(input("state=" + std::to_string(state) + ",3", c.scf, c.molecule, true));
      run_point();
      iterative.push_back(stored("Energy") - stored("ESCF"));
    }
    const Sizes s = sizes();
    EXPECT_EQ(s.closed, c.name[0] == 'c' ? 1 : 0);
    const std::vector<double> w = dense_roots(s);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(iterative[k], w[k], 1e-10) << c.name << " state " << k + 1;
  }
}

// Closed forms of the kernels: a unit trial vector on (i, a) has the
// transition density Delta^(1/2) (C_a C_i^T + C_i C_a^T); a zero response
// leaves Omega b = Delta^2 b, so the roots are the orbital-energy
// differences; a zero density has a zero response.
TEST(Tddft, KernelClosedForms) {
  setup(input("state=1,2", "convergence=1e-8 restrict=0", kAmidogen));
  run_point();
  const Sizes s = sizes();
  std::vector<double> C(int64_t{s.N} * s.N), e(s.N), Cb(C.size()), eb(s.N);
  store_read("Ca", 0, C.data(), 8 * C.size());
  store_read("ea", 0, e.data(), 8 * s.N);
  store_read("Cb", 0, Cb.data(), 8 * C.size());
  store_read("eb", 0, eb.data(), 8 * s.N);
  const int nva = s.N - s.Na, nvb = s.N - s.Nb;
  // Vector 0: alpha (i 1, a 1); vector 1: beta (i 3, a 0).
  std::vector<double> B(2 * s.L, 0.0);
  B[1 * nva + 1] = 1.0;
  B[s.L + s.La + 3 * nvb + 0] = 1.0;
  store_alloc("t.B", 8 * 2 * s.L);
  store_alloc("t.P", 8 * 2 * s.L);
  for (const char* name : {"t.Xa", "t.Xb", "t.Ya", "t.Yb"}) store_alloc(name, 8 * 2 * s.NN);
  store_write("t.B", 0, B.data(), 8 * B.size());
  td_transition_densities("t.Xa", "t.Xb", "Ca", "Cb", "ea", "eb", "t.B", s.N, s.Na, s.Nb, 0, 0, 2);
  std::vector<double> Xa(2 * s.NN), Xb(2 * s.NN);
  store_read("t.Xa", 0, Xa.data(), 8 * Xa.size());
  store_read("t.Xb", 0, Xb.data(), 8 * Xb.size());
  const double da = std::sqrt(e[s.Na + 1] - e[1]), db = std::sqrt(eb[s.Nb] - eb[3]);
  double err = 0.0;
  for (int m = 0; m < s.N; ++m)
    for (int n = 0; n <= m; ++n) {
      const int64_t p = int64_t{m} * (m + 1) / 2 + n;
      const double* ca = C.data() + int64_t{s.Na + 1} * s.N;
      const double* ci = C.data() + int64_t{1} * s.N;
      err = std::max(err, std::fabs(Xa[p] - da * (ca[m] * ci[n] + ci[m] * ca[n])));
      const double* cb = Cb.data() + int64_t{s.Nb} * s.N;
      const double* cj = Cb.data() + int64_t{3} * s.N;
      err = std::max(err, std::fabs(Xb[s.NN + p] - db * (cb[m] * cj[n] + cj[m] * cb[n])));
      err = std::max(err, std::fabs(Xa[s.NN + p]) + std::fabs(Xb[p]));  // the other spin stays empty
    }
  EXPECT_LT(err, 1e-13);

  // Zero response matrices: Omega b = Delta^2 b.
  std::vector<double> zero(2 * s.NN, 0.0), P(2 * s.L);
  store_write("t.Ya", 0, zero.data(), 8 * zero.size());
  store_write("t.Yb", 0, zero.data(), 8 * zero.size());
  td_response_products("t.Ya", "t.Yb", "Ca", "Cb", "ea", "eb", "t.P", "t.B", s.N, s.Na, s.Nb, 0, 0, 2);
  store_read("t.P", 0, P.data(), 8 * P.size());
  for (int64_t k = 0; k < 2 * s.L; ++k) EXPECT_NEAR(P[k], std::pow(k < s.L ? da : db, 4) * B[k], 1e-12) << k;

  // A zero density: zero coefficients and a zero response.
  Functional f;
  store_read("functional", 0, &f, sizeof f);
  for (const char* name : {"t.dx", "t.dy", "t.fx", "t.fy"}) store_alloc(name, 8 * 4096);
  store_write("t.Xa", 0, zero.data(), 8 * s.NN);
  store_write("t.Xb", 0, zero.data(), 8 * s.NN);
  td_coulomb_xc_response("Molecule", "Basis", "Basis2", "Grid", "t.Ya", "t.Yb", "t.Xa", "t.Xb", "invA", "da", "db",
                         "t.dx", "t.dy", "t.fx", "t.fy", "grid_W", &f, 1e-14, 0, 0, 1, 1);
  std::vector<double> Y(s.NN, 1.0);
  store_read("t.Ya", 0, Y.data(), 8 * s.NN);
  EXPECT_EQ(*std::max_element(Y.begin(), Y.end()), 0.0);
  EXPECT_EQ(*std::min_element(Y.begin(), Y.end()), 0.0);
  const int nfit = stored_int("Nfit");
  std::vector<double> w(nfit, 1.0);
  store_read("t.fx", 0, w.data(), 8 * nfit);
  EXPECT_EQ(*std::max_element(w.begin(), w.end()), 0.0);
}

// Water PBE: psi4's roots (orbital-density kernel) within the fitting error
// of the kernel; the printed spectrum with f = 2/3 omega |R|^2 and the
// state table.
TEST(Tddft, WaterPbeAgainstPsi4AndSpectrum) {
  setup(input("state=1,6", "convergence=1e-8", kWater));
  const std::string out = run_point();
  // The fitted exchange-correlation energy differs from psi4's by about 1e-3.
  EXPECT_NEAR(stored("ESCF"), kWaterPbeScfEnergy, 2e-3);
  const std::vector<double> de = state_table(out);
  ASSERT_EQ(de.size(), 6u * 6u) << out;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(de[6 * k + 2], kWaterPbeOmega[k], 1e-3) << k;
  const std::vector<double> rows = numbers_of(out.substr(out.find("Electronic Spectrum")), " | ");
  ASSERT_EQ(rows.size(), 6u * 6u) << out;
  for (int k = 0; k < 6; ++k) {
    const double* r = rows.data() + 6 * k;
    const double* st = de.data() + 6 * k;
    EXPECT_EQ(r[0], k + 1);
    EXPECT_NEAR(r[1], st[2], 1e-5);
    EXPECT_NEAR(r[2], kHartreeEv * r[1], 1e-3);
    EXPECT_NEAR(r[3], 1e7 / (kHartreeInvCm * st[2]), 1e-3);
    const double R = std::sqrt(st[3] * st[3] + st[4] * st[4] + st[5] * st[5]);
    EXPECT_NEAR(r[4], R, 3e-6);
    EXPECT_NEAR(r[5], 2.0 / 3.0 * st[2] * R * R, 2e-6);
  }
  // The header and one listed excitation of the lowest state (HOMO -> LUMO).
  EXPECT_NE(out.find(" Na =   5, Nb =   5, La =      95, Lb =      95, L =      95"), std::string::npos) << out;
  EXPECT_NE(out.find("   5 a ->    6 a :"), std::string::npos) << out;
}

}  // namespace

namespace {

// More states than amplitudes: the count is clamped to the space (L = 10
// for water in the minimal basis), said so, and the space solved whole.
TEST(Tddft, StatesAreClampedToTheSpace) {
  setup(input("state=1,12", "convergence=1e-8", kWaterMinimal, true));
  const std::string out = run_point();
  EXPECT_NE(out.find(" TDDFT: 12 states asked, the space holds 10: 10 computed"), std::string::npos) << out;
  EXPECT_EQ(state_table(out).size(), 60u) << out;
  EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
}

}  // namespace
