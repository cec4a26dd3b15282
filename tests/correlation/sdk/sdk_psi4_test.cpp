// Correlation energies from the amplitude kernels against psi4: a small
// harness iterates Jacobi steps on the molecular-orbital blocks of psi4's
// SCF orbitals (tools/sdk_psi4_ref.py, all electrons, 6-31G) and
// reproduces MP2, MP3, LCCD, LCCSD (CEPA(0)) and CISD of water in the
// closed-shell and spin-orbital forms, and MP2, MP3 and LCCD of the UHF OH
// radical in the unrestricted form, within 1e-9.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/eig.hpp"
#include "correlation/support/det_space.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/sdk/sdk_psi4_ref.inc"

using Vec = std::vector<double>;

// The amplitudes of one form as a list of arrays (singles blocks first,
// then doubles blocks) with the form's kernels.
struct Form {
  int nsingles = 0;                  // how many of the arrays are singles blocks
  std::vector<Vec> zero;             // arrays of the right sizes, zeroed
  std::vector<Vec> v0;               // <mu|H_N|0>: Fvo blocks and Rvvoo blocks
  // out += H_N (linear part, Fock terms optional) applied to the amplitudes.
  std::function<void(std::vector<Vec>& out, const std::vector<Vec>& t, bool fock, bool singles)> apply;
  // Jacobi step t += r / D.
  std::function<void(std::vector<Vec>& t, const std::vector<Vec>& r)> update;
  // Scalar product of the doubles parts (and singles when singles is set)
  // in the form's metric: the correlation energy with v0.
  std::function<double(const std::vector<Vec>& x, const std::vector<Vec>& y, bool singles)> dot;
};

// MP2 and MP3 return from solve before any iteration, while the other three iterate the same
// linear equations. LCCD keeps the singles at zero, LCCSD includes them, and CISD is LCCSD with
// the energy term -E t added to the residual.
enum class Method { MP2, MP3, LCCD, LCCSD, CISD };

// Drives one Form through a method and returns its correlation energy. The arrays are touched only
// through update, apply and dot, plus the rule that the first nsingles arrays are singles, so the
// same code serves all three spin forms.
double solve(const Form& F, Method m) {
  const bool singles = m == Method::LCCSD || m == Method::CISD;
  std::vector<Vec> t = F.zero;
  // First-order doubles.
  F.update(t, F.v0);
  // The first update also filled the singles with Fvo / D. Doubles-only methods clear them here so
  // that they stay out of the later amplitudes.
  if (!singles)
    for (int k = 0; k < F.nsingles; ++k) t[k].assign(t[k].size(), 0.0);
  // Doubles only, even for LCCSD and CISD: this is the MP2 energy, and for CISD it is also the
  // shift used in the first iteration.
  const double e2 = F.dot(t, F.v0, false);
  if (m == Method::MP2) return e2;
  if (m == Method::MP3) {
    std::vector<Vec> w = F.zero;
    // The third-order energy is t.(W t) with the first-order t. The Fock terms are switched off
    // because they already sit in the denominators of t; w starts at zero because apply adds to
    // its output.
    F.apply(w, t, false, false);
    return e2 + F.dot(t, w, false);
  }
  double e = e2;
  for (int it = 0; it < 300; ++it) {
    // The residual is v0 + H_N t, rebuilt from v0 in each pass because apply accumulates. Copying
    // v0 also leaves the Form reusable for the next method.
    std::vector<Vec> r = F.v0;
    // Zero singles residuals keep t's singles at zero through every update, and they keep a
    // nonzero Fvo from holding rmax above its threshold.
    if (!singles)
      for (int k = 0; k < F.nsingles; ++k) r[k].assign(r[k].size(), 0.0);
    F.apply(r, t, true, singles);
    // With the reference coefficient fixed at 1, the CISD eigenvalue equation reads v0 + H_N t - E
    // t = 0 with E = t.v0. The shift runs over singles and doubles alike and uses the energy of
    // the previous pass, which agrees with the current one at convergence.
    if (m == Method::CISD)
      for (size_t k = 0; k < r.size(); ++k)
        for (size_t p = 0; p < r[k].size(); ++p) r[k][p] -= e * t[k][p];
    double rmax = 0.0;
    for (const Vec& x : r)
      for (double v : x) rmax = std::max(rmax, std::fabs(v));
    F.update(t, r);
    const double e_new = F.dot(t, F.v0, singles);
    // Both tests are needed: the energy can settle before the amplitudes do. rmax belongs to the
    // amplitudes before this update, so the returned energy is one step further on.
    const bool done = std::fabs(e_new - e) < 1e-13 && rmax < 1e-10;
    e = e_new;
    if (done) break;
  }
  return e;
}

// Alpha and beta share one set of orbitals, so a single Fock matrix and a single integral array
// fill all the spin blocks.
SpatialSystem water() {
  SpatialSystem s;
  s.n = kWaterN;
  s.Noa = s.Nob = kWaterNo;
  s.Fa.assign(kWaterF, kWaterF + kWaterN * kWaterN);
  s.Fb = s.Fa;
  s.aa = eri_unpack8(kWaterEri, kWaterN);
  s.bb = s.ab = s.aa;
  return s;
}

SpatialSystem oh() {
  SpatialSystem s;
  s.n = kOhN;
  s.Noa = kOhNoa;
  s.Nob = kOhNob;
  s.Fa.assign(kOhFa, kOhFa + kOhN * kOhN);
  s.Fb.assign(kOhFb, kOhFb + kOhN * kOhN);
  s.aa = eri_unpack8(kOhEriAa, kOhN);
  s.bb = eri_unpack8(kOhEriBb, kOhN);
  // The aa and bb integrals have the full eightfold symmetry of real orbitals. In the mixed block
  // the two orbital pairs belong to different spins and cannot be exchanged, which leaves fourfold
  // symmetry.
  s.ab = eri_unpack4(kOhEriAb, kOhN);
  return s;
}

// The lambdas hold B by reference, so the Blocks object must outlive the returned Form; passing a
// temporary would leave them dangling. The same holds for the other two builders. No and Nv are
// captured by value.
Form closed_shell(const Blocks& B, int No, int Nv) {
  Form F;
  F.nsingles = 1;
  F.zero = {Vec(No * Nv, 0.0), Vec(No * No * Nv * Nv, 0.0)};
  F.v0 = {Vec(B["Fvo"], B["Fvo"] + No * Nv), Vec(B["Rvvoo"], B["Rvvoo"] + No * No * Nv * Nv)};
  // Each kernel adds its share to out and reads only t, so out and t must be separate arrays. Null
  // Foo and Fvv drop the Fock terms for MP3. Fvo is passed regardless of fock, but only on the
  // singles path, which solve never takes with fock off.
  F.apply = [&B, No, Nv](std::vector<Vec>& out, const std::vector<Vec>& t, bool fock, bool singles) {
    const double* Foo = fock ? B["Foo"] : nullptr;
    const double* Fvv = fock ? B["Fvv"] : nullptr;
    sdk_h22_r(out[1].data(), t[1].data(), Foo, Fvv, B["Roooo"], B["Rvovo"], B["Rvvoo"], B["Rvvvv"], No, Nv);
    if (!singles) return;
    sdk_h11_r(out[0].data(), t[0].data(), Foo, Fvv, B["Rvovo"], B["Rvvoo"], No, Nv);
    sdk_h12_r(out[0].data(), t[1].data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
    sdk_h21_r(out[1].data(), t[0].data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  };
  F.update = [&B, No, Nv](std::vector<Vec>& t, const std::vector<Vec>& r) {
    sdk_t1_update_r(t[0].data(), r[0].data(), B["Foo"], B["Fvv"], No, Nv, 0.0);
    sdk_t2_update_r(t[1].data(), r[1].data(), B["Foo"], B["Fvv"], No, Nv, 0.0);
  };
  F.dot = [No, Nv](const std::vector<Vec>& x, const std::vector<Vec>& y, bool singles) {
    // e1 stays zero without singles, so the sum is then the doubles energy alone.
    double e2 = 0.0, e1 = 0.0;
    sdk_e2_r(x[1].data(), y[1].data(), &e2, No, Nv);
    if (singles) sdk_e1_r(x[0].data(), y[0].data(), &e1, No, Nv);
    return e2 + e1;
  };
  return F;
}

Form spin_orbital(const Blocks& B, int No, int Nv) {
  Form F;
  F.nsingles = 1;
  F.zero = {Vec(No * Nv, 0.0), Vec(No * No * Nv * Nv, 0.0)};
  F.v0 = {Vec(B["Fvo"], B["Fvo"] + No * Nv), Vec(B["Rvvoo"], B["Rvvoo"] + No * No * Nv * Nv)};
  F.apply = [&B, No, Nv](std::vector<Vec>& out, const std::vector<Vec>& t, bool fock, bool singles) {
    const double* Foo = fock ? B["Foo"] : nullptr;
    const double* Fvv = fock ? B["Fvv"] : nullptr;
    // Unlike the closed-shell call, this takes no Rvvoo: the antisymmetrised Rvovo block already
    // holds the direct and exchange parts.
    sdk_h22_s(out[1].data(), t[1].data(), Foo, Fvv, B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
    if (!singles) return;
    sdk_h11_s(out[0].data(), t[0].data(), Foo, Fvv, B["Rvovo"], No, Nv);
    sdk_h12_s(out[0].data(), t[1].data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
    sdk_h21_s(out[1].data(), t[0].data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  };
  F.update = [&B, No, Nv](std::vector<Vec>& t, const std::vector<Vec>& r) {
    sdk_t1_update_s(t[0].data(), r[0].data(), B["Foo"], B["Fvv"], No, Nv, 0.0);
    sdk_t2_update_s(t[1].data(), r[1].data(), B["Foo"], B["Fvv"], No, Nv, 0.0);
  };
  F.dot = [](const std::vector<Vec>& x, const std::vector<Vec>& y, bool singles) {
    double e = 0.0;
    // The array stores each distinct double four times, as ijab, jiab, ijba and jiba. The two sign
    // changes cancel in the product, so a factor of 1/4 counts it once.
    for (size_t p = 0; p < x[1].size(); ++p) e += 0.25 * x[1][p] * y[1][p];
    if (singles)
      for (size_t p = 0; p < x[0].size(); ++p) e += x[0][p] * y[0][p];
    return e;
  };
  return F;
}

Form unrestricted(const Blocks& B, const UDims& d) {
  Form F;
  F.nsingles = 2;
  // The order is alpha singles, beta singles, then aa, bb and ab doubles, and every index below
  // relies on it. The mixed block has the beta index first in both the occupied and the virtual
  // pair.
  F.zero = {Vec(d.Noa * d.Nva, 0.0), Vec(d.Nob * d.Nvb, 0.0), Vec(d.Noa * d.Noa * d.Nva * d.Nva, 0.0),
            Vec(d.Nob * d.Nob * d.Nvb * d.Nvb, 0.0), Vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.0)};
  for (int k = 0; k < 5; ++k) {
    // The names must follow the order of F.zero, since the length copied from each block is the
    // size of the array at the same position.
    const char* names[5] = {"Fvoa", "Fvob", "Rvvooaa", "Rvvoobb", "Rvvooab"};
    F.v0.push_back(Vec(B[names[k]], B[names[k]] + F.zero[k].size()));
  }
  F.apply = [&B, d](std::vector<Vec>& out, const std::vector<Vec>& t, bool fock, bool singles) {
    auto fk = [&](const char* n) { return fock ? B[n] : nullptr; };
    sdk_h22_u(out[2].data(), out[3].data(), out[4].data(), t[2].data(), t[3].data(), t[4].data(), fk("Fooa"),
              fk("Foob"), fk("Fvva"), fk("Fvvb"), B["Rooooaa"], B["Roooobb"], B["Rooooab"], B["Rvovoaa"],
              B["Rvovobb"], B["Rvovoab"], B["Rvovoba"], B["Rvvooab"], B["Rvvvvaa"], B["Rvvvvbb"], B["Rvvvvab"], d.Noa,
              d.Nob, d.Nva, d.Nvb);
    if (!singles) return;
    sdk_h11_u(out[0].data(), out[1].data(), t[0].data(), t[1].data(), fk("Fooa"), fk("Foob"), fk("Fvva"), fk("Fvvb"),
              B["Rvovoaa"], B["Rvovobb"], B["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb);
    sdk_h12_u(out[0].data(), out[1].data(), t[2].data(), t[3].data(), t[4].data(), B["Fvoa"], B["Fvob"],
              B["Rvoooaa"], B["Rvooobb"], B["Rvoooab"], B["Rvoooba"], B["Rvvvoaa"], B["Rvvvobb"], B["Rvvvoab"],
              B["Rvvvoba"], d.Noa, d.Nob, d.Nva, d.Nvb);
    sdk_h21_u(out[2].data(), out[3].data(), out[4].data(), t[0].data(), t[1].data(), B["Fvoa"], B["Fvob"],
              B["Rvoooaa"], B["Rvooobb"], B["Rvoooab"], B["Rvoooba"], B["Rvvvoaa"], B["Rvvvobb"], B["Rvvvoab"],
              B["Rvvvoba"], d.Noa, d.Nob, d.Nva, d.Nvb);
  };
  F.update = [&B, d](std::vector<Vec>& t, const std::vector<Vec>& r) {
    sdk_t1_update_u(t[0].data(), t[1].data(), r[0].data(), r[1].data(), B["Fooa"], B["Foob"], B["Fvva"], B["Fvvb"],
                    d.Noa, d.Nob, d.Nva, d.Nvb, 0.0);
    sdk_t2_update_u(t[2].data(), t[3].data(), t[4].data(), r[2].data(), r[3].data(), r[4].data(), B["Fooa"],
                    B["Foob"], B["Fvva"], B["Fvvb"], d.Noa, d.Nob, d.Nva, d.Nvb, 0.0);
  };
  F.dot = [](const std::vector<Vec>& x, const std::vector<Vec>& y, bool singles) {
    double e = 0.0;
    for (int k = singles ? 0 : 2; k < 5; ++k) {
      // The aa and bb blocks hold each double four times and get 1/4. In ab the electrons differ
      // in spin, so each double appears once and has weight 1, like the singles: k = 0 to 4 gives
      // 1, 1, 1/4, 1/4, 1.
      const double w = k < 2 || k == 4 ? 1.0 : 0.25;
      for (size_t p = 0; p < x[k].size(); ++p) e += w * x[k][p] * y[k][p];
    }
    return e;
  };
  return F;
}

}  // namespace

TEST(SdkPsi4, WaterClosedShell) {
  const SpatialSystem s = water();
  const Blocks B = r_blocks(s);
  const Form F = closed_shell(B, s.Noa, s.n - s.Noa);
  EXPECT_NEAR(solve(F, Method::MP2), kWaterMp2, 1e-9);
  EXPECT_NEAR(solve(F, Method::MP3), kWaterMp3, 1e-9);
  EXPECT_NEAR(solve(F, Method::LCCD), kWaterLccd, 1e-9);
  EXPECT_NEAR(solve(F, Method::LCCSD), kWaterLccsd, 1e-9);
  EXPECT_NEAR(solve(F, Method::CISD), kWaterCisd, 1e-9);
}

// The references are those of the closed-shell test, so the antisymmetrised arrays with their 1/4
// metric must give the same energies as the spin-adapted ones.
TEST(SdkPsi4, WaterSpinOrbital) {
  const SoModel so = so_from_spatial(water());
  const Blocks B = s_blocks(so);
  const Form F = spin_orbital(B, so.No, so.Nv);
  EXPECT_NEAR(solve(F, Method::MP2), kWaterMp2, 1e-9);
  EXPECT_NEAR(solve(F, Method::MP3), kWaterMp3, 1e-9);
  EXPECT_NEAR(solve(F, Method::LCCD), kWaterLccd, 1e-9);
  EXPECT_NEAR(solve(F, Method::LCCSD), kWaterLccsd, 1e-9);
  EXPECT_NEAR(solve(F, Method::CISD), kWaterCisd, 1e-9);
}

// All three methods run with singles off, so the energy is the weighted sum over the aa, bb and ab
// doubles.
TEST(SdkPsi4, HydroxylUnrestricted) {
  const SpatialSystem s = oh();
  const SoModel so = so_from_spatial(s);
  const Blocks B = u_blocks(so);
  const Form F = unrestricted(B, UDims{s.Noa, s.Nob, s.Nva(), s.Nvb()});
  EXPECT_NEAR(solve(F, Method::MP2), kOhMp2, 1e-9);
  EXPECT_NEAR(solve(F, Method::MP3), kOhMp3, 1e-9);
  EXPECT_NEAR(solve(F, Method::LCCD), kOhLccd, 1e-9);
}

// Water in STO-3G (14 spin orbitals): the harness's closed-shell CISD
// energy equals the lowest eigenvalue of H_N over the determinants of
// excitation level 0 to 2, and the CIS energies of the spin-orbital matrix
// equal the eigenvalues over level 1 alone.
TEST(SdkPsi4, MinimalBasisCisdEqualsDeterminantSpace) {
  test_runtime_init();
  SpatialSystem s;
  s.n = kCisN;
  s.Noa = s.Nob = kCisNo;
  s.Fa.assign(kCisF, kCisF + kCisN * kCisN);
  s.Fb = s.Fa;
  s.aa = eri_unpack8(kCisEri, kCisN);
  s.bb = s.ab = s.aa;
  const Blocks B = r_blocks(s);
  const Form F = closed_shell(B, s.Noa, s.n - s.Noa);
  const SoModel so = so_from_spatial(s);
  // Bit k of the mask admits excitation level k, so 0b111 spans the reference, singles and
  // doubles. H_N leaves out the reference energy, so its lowest root is directly the correlation
  // energy.
  EXPECT_NEAR(solve(F, Method::CISD), det_eigenvalues(so, 0b111)[0], 1e-9);
  const Blocks S = s_blocks(so);
  const int n = so.No * so.Nv;
  // A is a packed triangle and V a full square. Water's 10 electrons in 14 spin orbitals give n =
  // 10 * 4 = 40, hence 820 entries in A and 1600 in V.
  std::vector<double> A(n * (n + 1) / 2), V(n * n), e(n);
  sdk_cis_matrix_s(A.data(), S["Foo"], S["Fvv"], S["Rvovo"], so.No, so.Nv);
  eig_sym(A.data(), V.data(), e.data(), n);
  const std::vector<double> ed = det_eigenvalues(so, 0b10);
  // Stops the test on a size mismatch before the loop indexes ed. Eigenvalues are then compared by
  // position, so both lists need the same ordering; degenerate roots do no harm because no vectors
  // are compared.
  ASSERT_EQ(ed.size(), e.size());
  for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], ed[k], 1e-10) << k;
}
