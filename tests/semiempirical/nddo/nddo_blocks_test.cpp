// Atom blocks of the NDDO integrals: derivative sets against central
// differences (screening factor included), the monopole form, the choice of
// exponents by atom index, and symmetries.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "semiempirical/nddo/nddo.hpp"
#include "support/test_support.hpp"

namespace {

// Two elements: a p-shell atom with a 1s core and a screening amplitude,
// and hydrogen with one.
const char* const kGroup = R"($nddo model=1,5,1 ng=1 na=3,3,3
atom=8 L=1 ne=2,4 nr=2,2 E0=0 h=-3.5,-2.7 ah=2.2,2.1 bh=-0.45,-0.4 at=2.3,2.0 ct=1.1,0.9 au=2.4,2.3
  av=2.25,2.15 ap=2.0,1.9 aq=2.5,2.6 br=0,0 cq=0.1,-0.2 cw=0.3,0.2 bw=1.8,1.7 a0=2.2,2.2 f0=-1.2,-0.6
  nc=1 ac=7.7 ec=-20.7
atom=1 L=0 ne=1 nr=1 E0=0 h=-0.45 ah=1.2 bh=-0.3 at=1.25 ct=1.05 au=1.0 av=1.1 ap=1.15 aq=0.9 br=0 cq=0.05
  cw=0.25 bw=1.9 a0=1.2 f0=-0.5 nc=0 ac= ec=
$end)";

struct Records {
  std::vector<NddoParameterTable> t = std::vector<NddoParameterTable>(1);
  Records() {
    InputText in(kGroup);
    ::testing::internal::CaptureStdout();
    nddo_parse_data(in.file, &t[0]);
    ::testing::internal::GetCapturedStdout();
  }
  const NddoElementRecord* O() const { return &t[0].rec[8]; }
  const NddoElementRecord* H() const { return &t[0].rec[1]; }
};

using Block = std::function<void(double*)>;

// Sets first_set .. of deriv (size values each) against central differences
// of value with respect to the coordinates in R.
void check(const Block& value, const Block& deriv, int size, int first_set, int total_sets, double* R, double tol,
           const char* what) {
  SCOPED_TRACE(what);
  std::vector<double> d(total_sets * size), p(size), m(size);
  deriv(d.data());
  const double h = 1e-4;
  for (int k = 0; k < 3; ++k) {
    const double r0 = R[k];
    R[k] = r0 + h;
    value(p.data());
    R[k] = r0 - h;
    value(m.data());
    R[k] = r0;
    for (int i = 0; i < size; ++i)
      ASSERT_NEAR(d[(first_set + k) * size + i], (p[i] - m[i]) / (2 * h), tol) << "k " << k << " i " << i;
  }
}

TEST(NddoBlocks, OneElectronBlockDerivativesAndRules) {
  test_runtime_init();
  Records r;
  const NddoElementRecord *O = r.O(), *H = r.H();
  double A[3] = {0.1, 0.2, -0.3}, B[3] = {1.6, -0.4, 0.9}, C[3] = {-1.2, 1.3, 0.4};
  check([&](double* o) { nddo_resonance_block(o, A, B, O, H, 1, 0); },
        [&](double* o) { nddo_resonance_block(o, A, B, O, H, 1, 1); }, 4, 0, 3, A, 1e-8, "resonance");
  check([&](double* o) { nddo_overlap_block(o, A, B, O, O, 0, 0, 1); },
        [&](double* o) { nddo_overlap_block(o, A, B, O, O, 1, 0, 1); }, 16, 0, 3, A, 1e-8, "overlap");
  check([&](double* o) { nddo_kinetic_block(o, A, B, O, H, 0); },
        [&](double* o) { nddo_kinetic_block(o, A, B, O, H, 1); }, 4, 0, 3, A, 1e-8, "kinetic");
  check([&](double* o) { nddo_core_projection_block(o, B, A, H, O, 0); },
        [&](double* o) { nddo_core_projection_block(o, B, A, H, O, 1); }, 1, 0, 3, B, 1e-8, "core projection");
  // Attraction: two-centre products (C a third atom, and C = A with the
  // factor 1 + cq), the one-centre products of A in the field of C.
  for (int iC : {2, 0}) {
    double* RC = iC == 0 ? A : C;
    const Block v = [&](double* o) { nddo_attraction_block(o, A, B, RC, O, H, O, 0, 0, 1, iC); };
    const Block g = [&](double* o) { nddo_attraction_block(o, A, B, RC, O, H, O, 1, 0, 1, iC); };
    if (iC == 2) {
      check(v, g, 4, 0, 6, A, 1e-8, "attraction d/dA");
      check(v, g, 4, 3, 6, B, 1e-8, "attraction d/dB");
    }
    std::vector<double> out(4);
    v(out.data());
    for (int l = 0; l < 2; ++l)
      for (int m = l * l; m < (l + 1) * (l + 1); ++m) {
        double blk[3];
        nddo_sto_pair_potential(blk, A, B, RC, 2, 1, l, 0, 3, O->ah[l], H->ah[0]);
        const double ref = blk[m - l * l];
        const double f = iC == 0 ? 1.0 + O->cq[l] : 1.0;
        EXPECT_NEAR(out[m], -6.0 * f * ref, 1e-13) << "iC " << iC << " m " << m;
      }
  }
  {
    // One atom's products: moving the atom moves both functions.
    const Block v = [&](double* o) { nddo_attraction_block(o, A, A, C, O, O, H, 0, 0, 0, 2); };
    const Block g = [&](double* o) {
      std::vector<double> s(6 * 16);
      nddo_attraction_block(s.data(), A, A, C, O, O, H, 1, 0, 0, 2);
      for (int i = 0; i < 48; ++i) o[i] = s[i] + s[48 + i];
    };
    check(v, g, 16, 0, 3, A, 1e-8, "one-centre attraction");
    // The s-s element uses the aq exponents in place of av.
    double out[16], ref;
    v(out);
    nddo_sto_pair_potential(&ref, A, A, C, 2, 2, 0, 0, 3, O->aq[0], O->aq[0]);
    EXPECT_NEAR(out[0], -1.0 * ref, 1e-13);
    // Two atoms at one position remain two atoms: ah exponents.
    double Acopy[3] = {A[0], A[1], A[2]};
    nddo_attraction_block(out, A, Acopy, C, O, O, H, 0, 0, 1, 2);
    nddo_sto_pair_potential(&ref, A, A, C, 2, 2, 0, 0, 3, O->ah[0], O->ah[0]);
    EXPECT_NEAR(out[0], -1.0 * ref, 1e-13);
  }
  // Local attraction, multipole and monopole forms.
  NddoElementRecord mono = *O;
  mono.model[2] = 0;
  for (const NddoElementRecord* rec : {O, static_cast<const NddoElementRecord*>(&mono)}) {
    check([&](double* o) { nddo_local_attraction_block(o, A, C, rec, H, 0, 0, 1); },
          [&](double* o) { nddo_local_attraction_block(o, A, C, rec, H, 1, 0, 1); }, 16, 0, 3, A, 1e-8,
          rec->model[2] ? "local attraction" : "local attraction, monopole");
    double out[16];
    nddo_local_attraction_block(out, A, C, rec, H, 0, 0, 1);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(out[4 * i + j], out[4 * j + i]);
        if (rec->model[2] == 0 && i != j) {
          EXPECT_EQ(out[4 * i + j], 0.0);
        }
      }
    if (rec->model[2] != 0) {
      EXPECT_NE(out[1], 0.0);  // s-p(z) mixing in the field of C
    }
  }
}

TEST(NddoBlocks, TwoElectronBlockDerivativesAndSymmetry) {
  test_runtime_init();
  Records r;
  const NddoElementRecord *O = r.O(), *H = r.H();
  double A[3] = {0.1, 0.2, -0.3}, B[3] = {1.6, -0.4, 0.9}, C[3] = {-1.2, 1.3, 0.4}, D[3] = {0.7, 1.5, -1.4};
  {
    const int n = 4 * 1 * 4 * 1;
    const Block v = [&](double* o) { nddo_coulomb_block(o, A, B, C, D, O, H, O, H, 0, 0, 1, 2, 3); };
    const Block g = [&](double* o) { nddo_coulomb_block(o, A, B, C, D, O, H, O, H, 1, 0, 1, 2, 3); };
    check(v, g, n, 0, 12, A, 1e-8, "coulomb d/dR1");
    check(v, g, n, 3, 12, B, 1e-8, "coulomb d/dR2");
    check(v, g, n, 6, 12, C, 1e-8, "coulomb d/dR3");
    check(v, g, n, 9, 12, D, 1e-8, "coulomb d/dR4");
  }
  {
    // Bra on one atom (ap exponents), ket spanning it and another.
    const int n = 4 * 4 * 4 * 1;
    const Block v = [&](double* o) { nddo_coulomb_block(o, A, A, A, B, O, O, O, H, 0, 0, 0, 0, 1); };
    const Block g = [&](double* o) {
      std::vector<double> s(12 * n);
      nddo_coulomb_block(s.data(), A, A, A, B, O, O, O, H, 1, 0, 0, 0, 1);
      for (int i = 0; i < 3 * n; ++i) o[i] = s[i] + s[3 * n + i] + s[6 * n + i];
    };
    check(v, g, n, 0, 3, A, 1e-8, "coulomb, three functions on one atom");
  }
  {
    const int n = 4 * 1 * 4 * 4;
    const Block v = [&](double* o) { nddo_coulomb_local_ket_block(o, A, B, C, O, H, O, 0, 0, 1, 2); };
    const Block g = [&](double* o) { nddo_coulomb_local_ket_block(o, A, B, C, O, H, O, 1, 0, 1, 2); };
    check(v, g, n, 0, 6, A, 1e-8, "local ket d/dR1");
    check(v, g, n, 3, 6, B, 1e-8, "local ket d/dR2");
    std::vector<double> lk(n), full(n);
    v(lk.data());
    nddo_coulomb_block(full.data(), A, B, C, C, O, H, O, O, 0, 0, 1, 2, 2);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(lk[i], full[i], 1e-14);
  }
  NddoElementRecord mono = *O;
  mono.model[2] = 0;
  for (const NddoElementRecord* rec : {O, static_cast<const NddoElementRecord*>(&mono)}) {
    check([&](double* o) { nddo_local_coulomb_block(o, A, B, rec, rec, 0, 0, 1); },
          [&](double* o) { nddo_local_coulomb_block(o, A, B, rec, rec, 1, 0, 1); }, 100, 0, 3, A, 1e-8,
          rec->model[2] ? "NDDO block" : "NDDO block, monopole");
  }
  // Monopole form: (p p'|s s) = 0 for different p components; (p p|s s) is
  // the s-function value with the p shell's exponent on A's side.
  double out[100], ref;
  nddo_local_coulomb_block(out, A, B, &mono, &mono, 0, 0, 1);
  EXPECT_EQ(out[2 * 3 / 2 + 1 + 10 * 0], 0.0);             // pair (2,1) of A, (s s) of B
  nddo_sto_local_coulomb(&ref, A, B, 2, 2, 2, 2, 0, 0, 0, 0, 0, 3, mono.av[1], mono.av[1], mono.av[0], mono.av[0]);
  EXPECT_NEAR(out[2 * 3 / 2 + 2], ref, 1e-14);  // pair (2,2) of A
  // One atom with itself: symmetric over its local pairs, au exponents.
  nddo_local_coulomb_block(out, A, A, O, O, 0, 0, 0);
  for (int p = 0; p < 10; ++p)
    for (int q = 0; q < 10; ++q) EXPECT_NEAR(out[p + 10 * q], out[q + 10 * p], 1e-14);
  nddo_sto_local_coulomb(&ref, A, A, 2, 2, 2, 2, 0, 0, 0, 0, 0, 3, O->au[0], O->au[0], O->au[0], O->au[0]);
  EXPECT_NEAR(out[0], ref, 1e-14);
}

TEST(NddoBlocks, ScreenFactor) {
  double R[4][3] = {{0, 0, 0}, {1.0, 0.2, 0}, {0.3, 1.5, -0.2}, {2.0, -1.0, 0.5}};
  double f, d[4][3];
  nddo_screen_factor(0, 0, 0, 0, 2, 2, 2, 2, &f, d[0], d[1], d[2], d[3], R[0], R[1], R[2], R[3]);
  EXPECT_EQ(f, 1.0);
  const double c[4] = {0.3, 0.2, 0.4, 0.1}, b[4] = {1.8, 1.7, 1.2, 2.0};
  nddo_screen_factor(c[0], c[1], c[2], c[3], b[0], b[1], b[2], b[3], &f, d[0], d[1], d[2], d[3], R[0], R[1], R[2],
                     R[3]);
  // Closed form of the four bra-ket terms.
  double ref = 1.0;
  for (int i : {0, 1})
    for (int j : {2, 3}) {
      const double r2 = std::pow(R[i][0] - R[j][0], 2) + std::pow(R[i][1] - R[j][1], 2) + std::pow(R[i][2] - R[j][2], 2);
      ref -= c[i] * c[j] / std::sqrt(std::pow(b[i] + b[j], 10) + std::pow(r2, 5));
    }
  EXPECT_NEAR(f, ref, 1e-15);
  double sum[3] = {};
  for (int a = 0; a < 4; ++a)
    for (int k = 0; k < 3; ++k) {
      double fp, fm, t[4][3];
      const double h = 1e-5, r0 = R[a][k];
      R[a][k] = r0 + h;
      nddo_screen_factor(c[0], c[1], c[2], c[3], b[0], b[1], b[2], b[3], &fp, t[0], t[1], t[2], t[3], R[0], R[1],
                         R[2], R[3]);
      R[a][k] = r0 - h;
      nddo_screen_factor(c[0], c[1], c[2], c[3], b[0], b[1], b[2], b[3], &fm, t[0], t[1], t[2], t[3], R[0], R[1],
                         R[2], R[3]);
      R[a][k] = r0;
      EXPECT_NEAR(d[a][k], (fp - fm) / (2 * h), 1e-10);
      sum[k] += d[a][k];
    }
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-15);
}

}  // namespace
