// Ionised states on the CCSD ground state of the H4 chain and of H2 in
// STO-3G (psi4 RHF orbitals and the reference tool's CCSD amplitudes,
// tools/ion_psi4_ref.py): the energies equal the tool's IP-EOM-CCSD
// eigenvalues of exp(-T) H exp(T) over the 1h and 2h1p determinants, and
// for H2 psi4's UHF energy of H2+ minus the RHF energy of H2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correlation/ionised/ion_fixture.hpp"
#include "correlation/ionised/ionised.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/ionised/ion_psi4_ref.inc"

using namespace ionfix;

// One closed-shell molecule in two forms: sp feeds the closed-shell blocks, while so, t1 and c2
// feed the spin-orbital and unrestricted ones. t1 and c2 are already expanded over both spins, so
// the closed-shell test takes the raw reference arrays instead.
struct Fixture {
  SpatialSystem sp;
  SoModel so;
  Vec t1, c2;  // spin-orbital singles and stored doubles
};

// Expands spatial closed-shell data to spin orbitals. F must hold n * n values, t1 no * nv and c2
// no * no * nv * nv with nv = n - no; the pointers carry no sizes, so a wrong n or no reads out of
// bounds.
Fixture make(int n, int no, const double* F, const double* eri, const double* t1, const double* c2) {
  Fixture f;
  f.sp.n = n;
  f.sp.Noa = f.sp.Nob = no;
  f.sp.Fa.assign(F, F + n * n);
  // Both spins share the RHF orbitals, so one Fock matrix and one integral array serve every spin
  // block.
  f.sp.Fb = f.sp.Fa;
  f.sp.aa = eri_unpack8(eri, n);
  f.sp.bb = f.sp.ab = f.sp.aa;
  f.so = so_from_spatial(f.sp);
  const int nv = n - no;
  const UDims d{no, no, nv, nv};
  const Vec t(t1, t1 + no * nv);
  f.t1 = s_singles(t.data(), t.data(), d);
  // Closed-shell c2[i][j][a][b] (i, a alpha; j, b beta): the unrestricted
  // alpha-beta block [j beta][i alpha][b beta][a alpha] and the same-spin
  // blocks c2[i][j][a][b] - c2[i][j][b][a].
  const Vec c(c2, c2 + no * no * nv * nv);
  Vec ab(c.size());
  // Both index pairs swap together, since the target puts beta first. With no = nv = 2, J = 1, i =
  // 0, B = 1, a = 0 this copies c[5] to ab[10].
  for (int J = 0; J < no; ++J)
    for (int i = 0; i < no; ++i)
      for (int B = 0; B < nv; ++B)
        for (int a = 0; a < nv; ++a) ab[((J * no + i) * nv + B) * nv + a] = c[((i * no + J) * nv + a) * nv + B];
  const Vec same = r_same_spin(c, no, nv);
  f.c2 = s_doubles(same.data(), same.data(), ab.data(), d);
  return f;
}

// Runs one spin-orbital solver, the product form if products is set, else the factorised one. The
// solver gets only array names, so every block and both amplitude arrays have to be in the store
// before the call. out is overwritten with what the solver printed.
std::vector<double> run(const Fixture& f, int NE, bool products, std::string* out) {
  StoreArrays st;
  st.put_blocks(s_blocks(f.so));
  st.put("ci_Tvo", f.t1);
  st.put("ci_Tvvoo", f.c2);
  testing::internal::CaptureStdout();
  if (products)
    ion_ccsdsd_n7_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo",
                    "ci_Rvvvv", "ci_Tvo", "ci_Tvvoo", f.so.No, f.so.Nv, NE);
  else
    ion_ccsdsd_s("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv",
                 "ci_Tvo", "ci_Tvvoo", f.so.No, f.so.Nv, NE);
  *out = testing::internal::GetCapturedStdout();
  int n = 0;
  const double* e = ion_last_energies(&n);
  // Copied into a vector so that the caller can hold the energies of one run while starting the
  // next.
  return std::vector<double>(e, e + n);
}

// Entry 0 is not an ionised state, so root k is compared with reference k - 1, and NE = 5 yields
// four ionisation energies.
TEST(IonCcsdsd, ProductFormEqualsEomOnH4AndTheCationOnH2) {
  test_runtime_init();
  const Fixture h4 = make(kH4N, kH4No, kH4F, kH4Eri, kH4T1, kH4C2);
  std::string out;
  const std::vector<double> e = run(h4, 5, true, &out);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(e[k], kH4Eom[k - 1], 1e-6) << k << out;
  EXPECT_NE(out.find("A:"), std::string::npos);
  EXPECT_NE(out.find("n= 4: X1="), std::string::npos);
  const Fixture h2 = make(kH2N, kH2No, kH2F, kH2Eri, kH2T1, kH2C2);
  const std::vector<double> e2 = run(h2, 2, true, &out);
  // H2 has one occupied and one virtual orbital, so the two 1h and two 2h1p determinants are all
  // four states of the single remaining electron. The result is therefore exact in this basis.
  EXPECT_NEAR(e2[1], kH2Cation, 1e-8);
}

TEST(IonCcsdsd, FactorisedFormOnH4AndH2) {
  test_runtime_init();
  const Fixture h4 = make(kH4N, kH4No, kH4F, kH4Eri, kH4T1, kH4C2);
  std::string out;
  const std::vector<double> e = run(h4, 5, false, &out);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(e[k], kH4Eom[k - 1], 1e-6) << k;
  const Fixture h2 = make(kH2N, kH2No, kH2F, kH2Eri, kH2T1, kH2C2);
  const std::vector<double> e2 = run(h2, 2, false, &out);
  EXPECT_NEAR(e2[1], kH2Cation, 1e-8);
  // NE counts entry 0, so NE = 1 leaves no ionised state; the solver has to say so and return
  // normally.
  const std::vector<double> e1 = run(h2, 1, false, &out);
  EXPECT_NE(out.find(" no state was requested"), std::string::npos);
}

}  // namespace

namespace {

// Each call returns one selected state through E. IE starts at 1 because 0 is not an ionised
// state, hence No + 1 states are requested to reach IE = No.
TEST(IonCcsdsd, ClosedShellIsTheAlphaSectorOnH4AndH2) {
  test_runtime_init();
  for (int mol = 0; mol < 2; ++mol) {
    const Fixture f = mol == 0 ? make(kH4N, kH4No, kH4F, kH4Eri, kH4T1, kH4C2)
                               : make(kH2N, kH2No, kH2F, kH2Eri, kH2T1, kH2C2);
    const int No = f.sp.Noa, Nv = f.sp.Nva();
    // Stored once per molecule and reused for every IE, so the second H4 state also relies on the
    // first call leaving its inputs unchanged.
    StoreArrays st;
    st.put_blocks(r_blocks(f.sp));
    const double* t1 = mol == 0 ? kH4T1 : kH2T1;
    const double* c2 = mol == 0 ? kH4C2 : kH2C2;
    st.put("ci_Tvo", Vec(t1, t1 + No * Nv));
    st.put("ci_Tvvoo", Vec(c2, c2 + No * No * Nv * Nv));
    for (int IE = 1; IE <= No; ++IE) {
      double E = 0.0;
      testing::internal::CaptureStdout();
      ion_ccsdsd_r("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo",
                   "ci_Rvvvv", "ci_Tvo", "ci_Tvvoo", nullptr, &E, No, Nv, No + 1, IE, 1e-8);
      const std::string out = testing::internal::GetCapturedStdout();
      // The reference lists both members of each spin doublet, the closed-shell solver one: IE = 1
      // reads entry 0 and IE = 2 entry 2.
      const double want = mol == 0 ? kH4Eom[2 * (IE - 1)] : kH2Cation;
      EXPECT_NEAR(E, want, 1e-8) << mol << " " << IE << out;
      if (mol == 0) {
        // E - E0 with E0 the CCSD correlation energy from the stored amplitudes.
        char line[128];
        // Compared as text, so E0 in the solver has to agree with kH4Ccsd to the eight printed
        // decimals.
        std::snprintf(line, sizeof line, "E=%11.8lf,E-E0=%11.8lf", E, E - kH4Ccsd);
        EXPECT_NE(out.find(line), std::string::npos) << out;
      }
    }
  }
}

}  // namespace

namespace {

// Splits the spin-orbital amplitudes into spin blocks and passes the solver a single array of
// names, whose order alone tells it which block is which.
TEST(IonCcsdsd, UnrestrictedOnH4) {
  test_runtime_init();
  const Fixture f = make(kH4N, kH4No, kH4F, kH4Eri, kH4T1, kH4C2);
  const int no = f.sp.Noa, nv = f.sp.Nva();
  const UDims d{no, no, nv, nv};
  StoreArrays st;
  const Blocks B = u_blocks(f.so);
  st.put_blocks(B);
  Vec ta, tb, taa, tbb, tab;
  u_singles(f.t1, d, &ta, &tb);
  u_doubles(f.c2, d, &taa, &tbb, &tab);
  st.put("ci_Tvoa", ta);
  st.put("ci_Tvob", tb);
  st.put("ci_Tvvooaa", taa);
  st.put("ci_Tvvoobb", tbb);
  st.put("ci_Tvvooab", tab);
  std::vector<std::string> names = {"ci_Fooa", "ci_Foob", "ci_Fvoa", "ci_Fvob", "ci_Fvva", "ci_Fvvb"};
  for (const char* k : {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"})
    for (const char* s : {"aa", "bb", "ab", "ba"}) {
      // substr(3) drops "ci_" to give the key in B, so "ci_Rvoooab" is looked up as "Rvoooab". The
      // oooo, vvoo and vvvv kinds take no ba block; the other three take all four spin cases.
      const std::string n = std::string("ci_R") + k + s;
      if (B.m.count(n.substr(3)) && !((std::string(k) == "oooo" || std::string(k) == "vvoo" ||
                                       std::string(k) == "vvvv") && std::string(s) == "ba"))
        names.push_back(n);
    }
  // 6 Fock names, 3 * 3 for oooo, vvoo and vvvv, and 3 * 4 for vooo, vovo and vvvo. A missing
  // block would shift every later name, so the test stops here before calling the solver.
  ASSERT_EQ(names.size(), 27u);
  for (const char* t : {"ci_Tvoa", "ci_Tvob", "ci_Tvvooaa", "ci_Tvvoobb", "ci_Tvvooab"}) names.push_back(t);
  // Filled only after the last push_back to names: growing that vector could move the strings and
  // leave these pointers dangling.
  std::vector<const char*> p;
  for (const auto& n : names) p.push_back(n.c_str());
  double E = 0.0;
  testing::internal::CaptureStdout();
  ion_ccsdsd_u(p.data(), &E, no, no, nv, nv, 5);
  const std::string out = testing::internal::GetCapturedStdout();
  int n = 0;
  const double* e = ion_last_energies(&n);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(e[k], kH4Eom[k - 1], 1e-6) << k << out;
  EXPECT_NE(out.find("w: "), std::string::npos);
}

}  // namespace
