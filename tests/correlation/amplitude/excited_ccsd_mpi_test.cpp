// Excited-state CCSD: the right and left sigma vectors are adjoint in the
// closed-shell product for random amplitudes and vectors, and with zero
// amplitudes both reduce to the CI terms of the CISD residual (water
// def2-svp); from the two lowest CIS states of water in STO-3G the solver
// gives the EOM-CCSD singlet energies of the brute-force determinant
// reference of tools/excited_psi4_ref.py, its left loop ends at the same
// eigenvalue with <V|U> = 1; on 1 to 4 processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/excited_psi4_ref.inc"

using Vec = std::vector<double>;

std::string water(const char* set) {
  return std::string(" $molecule units=bohr mult=1 cartesian set=") + set +
         "\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";
}

// SCF, stored integrals and the closed-shell transformation with singles
// and every class; returns (no, nv).
std::pair<int, int> prepare(const char* set) {
  // The SCF threshold of 1e-11 and the integral cutoff of 1e-14 lie well below the tolerances of
  // the tests, so that errors of the orbitals don't show up as errors of the amplitude code.
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  water(set));
  if (msg_master) store_write_int("Derivative", 0);
  // Only the master captures, and setting SF_VERBOSE lets the SCF and integral output through. The
  // transformation output further down is captured whatever SF_VERBOSE says.
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  // No orbital is frozen: the 0 passed after N below is the core count, so no + nv = N. The class
  // range 1, 4 given to tran_closed_create has to come back in the tran_closed_free call that ends
  // each test.
  const int N = sf::stored_int("Nbasis"), no = sf::stored_int("Na"), nv = N - no;
  tran_closed_create(tran_closed_default_names(), N, 0, no, nv, 1, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", tran_closed_default_names(), N, 0, no, nv, 1, 4, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  return {no, nv};
}

// Pair-symmetric doubles X(a,b,i,j) = X(b,a,j,i) from deterministic values.
Vec pair_symmetric(int seed, int no, int nv, double scale) {
  const Vec r = ta::values(seed, static_cast<int64_t>(nv) * nv * no * no);
  Vec x(r.size());
  // The first index runs fastest. With nv = no = 2, element (1,0,0,1) sits at 1 + 2 (0 + 2 (0 +
  // 2)) = 9 and its partner (0,1,1,0) at 0 + 2 (1 + 2 (1 + 0)) = 6, so x[9] and x[6] both become
  // scale (r[9] + r[6]).
  const auto at = [&](int a, int b, int i, int j) { return a + nv * (b + static_cast<size_t>(nv) * (i + no * j)); };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) x[at(a, b, i, j)] = scale * (r[at(a, b, i, j)] + r[at(b, a, j, i)]);
  return x;
}

const char* const kWork[] = {"ci.Qoo", "ci.Qvv", "ci.Qvo", "ci.Qoooo", "ci.Qvooo", "ci.Qvvoo", "ci.Avvoo"};

void create_work(int no, int nv) {
  tc_create_array("ci.Qoo", no, no, 0, 0, 1);
  tc_create_array("ci.Qvv", nv, nv, 0, 0, 1);
  tc_create_array("ci.Qvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Qoooo", no, no, no, no, 1);
  tc_create_array("ci.Qvooo", nv, no, no, no, 1);
  tc_create_array("ci.Qvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Avvoo", nv, nv, no, no, 1);
}
void free_work() {
  // The 6 is the last index of kWork, so the arrays go in the reverse of the order in which
  // create_work makes them. A new work array needs an entry in kWork, a create call and a higher
  // start here.
  for (int k = 6; k >= 0; --k) tc_free_array(kWork[k]);
}

// Applies the right or the left operator to (X1, X2) with the amplitudes now in t.T1 and t.T2.
// Either way the result lands in t.G1 and t.G2, so a caller must use it before the next call.
// create_work has to come first.
void sigma(bool left, const char* X1, const char* X2, int no, int nv) {
  // The initialiser is positional: the names must stay in the field order of AmpSigmaCcsd, and
  // since all of them are strings the compiler would accept two swapped ones.
  const AmpSigmaCcsd a{"ci.eo",   "ci.ev",   "ci.Fvo",   "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo",
                       "ci.Rvvvo", "ci.Rvvvv", "t.T1",    "t.T2",     "t.G1",     "t.G2",     "ci.Qoo",
                       "ci.Qvv",   "ci.Qvo",   "ci.Qoooo", "ci.Qvooo", "ci.Qvvoo", "ci.Avvoo", no,         nv};
  (left ? amp_sigma_ccsd_excited_left : amp_sigma_ccsd_excited)(a, X1, X2);
}

// 2 (x1|y1) + <X2|2Y2 - Y2^T> on every process.
double product(const char* x1, const char* x2, const char* y1, const char* y2, int no, int nv) {
  double s = 0.0, d = 0.0;
  tc_dots_master(x1, y1, &s, 0, 0, 1, nv, no);
  tc_dots(x2, y2, &d, 0, 0, 1, no, nv);
  double v = s + d;
  // Hands the value of process 0 to the others, so each process tests the same number. This makes
  // the function collective: it must be called on all processes, not under an msg_master test.
  msg_op(&v, 1, MSG_DOUBLE, 0, 'b');
  return v;
}

TEST(ExcitedCcsd, SigmaVectorsAdjointAndCiAtZeroAmplitudes) {
  const auto [no, nv] = prepare("def2-svp");
  const TcShape s1{nv, no, 0, 0, 1}, s2{nv, nv, no, no, 1};
  for (const char* a : {"t.T1", "t.U1", "t.V1", "t.G1", "t.H1"}) tc_create_array(a, nv, no, 0, 0, 1);
  for (const char* a : {"t.T2", "t.U2", "t.V2", "t.G2", "t.H2"}) tc_create_array(a, nv, nv, no, no, 1);
  create_work(no, nv);
  const auto scaled = [](Vec v, double c) {
    for (double& x : v) x *= c;
    return v;
  };
  // The amplitudes are scaled down to 0.05 and 0.03 while the vectors keep full size. Each tensor
  // has its own seed, 1 to 6, so no two of them coincide.
  ta::put("t.T1", s1, 0, scaled(ta::values(1, static_cast<int64_t>(nv) * no), 0.05));
  ta::put("t.T2", s2, 0, pair_symmetric(2, no, nv, 0.03));
  ta::put("t.U1", s1, 0, ta::values(3, static_cast<int64_t>(nv) * no));
  ta::put("t.U2", s2, 0, pair_symmetric(4, no, nv, 0.5));
  ta::put("t.V1", s1, 0, ta::values(5, static_cast<int64_t>(nv) * no));
  ta::put("t.V2", s2, 0, pair_symmetric(6, no, nv, 0.5));
  // <V|sigma(U)> = <sigma_left(V)|U>.
  sigma(false, "t.U1", "t.U2", no, nv);
  // This product has to be taken before the left sigma call, which overwrites t.G1 and t.G2.
  const double right = product("t.V1", "t.V2", "t.G1", "t.G2", no, nv);
  sigma(true, "t.V1", "t.V2", no, nv);
  const double left = product("t.G1", "t.G2", "t.U1", "t.U2", no, nv);
  EXPECT_NEAR(right, left, 1e-11 * std::fabs(right)) << right << " " << left;
  // Guards the comparison above, which two vanishing products would also pass.
  EXPECT_GT(std::fabs(right), 1.0);
  // With zero amplitudes both are the CI terms: the CISD residual of the
  // vector without the reference term.
  ta::put("t.T1", s1, 0, Vec(static_cast<size_t>(nv) * no, 0.0));
  ta::put("t.T2", s2, 0, Vec(static_cast<size_t>(nv) * nv * no * no, 0.0));
  // The reference goes to t.H1 and t.H2, apart from the sigma output, so it is read once and
  // serves both rounds of the loop.
  amp_resid_cisd("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                 "t.U1", "t.U2", "t.H1", "t.H2", no, nv, 0.0);
  const Vec h1 = ta::get("t.H1", s1, 0), h2 = ta::get("t.H2", s2, 0);
  // One reference does for both sides: without amplitudes the similarity transformation is the
  // identity, and the plain Hamiltonian is symmetric, so its left and right products with the same
  // vector agree.
  for (bool l : {false, true}) {
    sigma(l, "t.U1", "t.U2", no, nv);
    const Vec g1 = ta::get("t.G1", s1, 0), g2 = ta::get("t.G2", s2, 0);
    double m1 = 0.0, m2 = 0.0, big = 0.0;
    for (size_t p = 0; p < g1.size(); ++p) m1 = std::fmax(m1, std::fabs(g1[p] - h1[p]));
    for (size_t p = 0; p < g2.size(); ++p) {
      m2 = std::fmax(m2, std::fabs(g2[p] - h2[p]));
      big = std::fmax(big, std::fabs(h2[p]));
    }
    EXPECT_LT(m1, 1e-12) << l;
    EXPECT_LT(m2, 1e-12) << l;
    // Shows that the reference doubles aren't all close to zero, in which case small differences
    // would prove little.
    EXPECT_GT(big, 0.1);
  }
  free_work();
  for (const char* a : {"t.H2", "t.G2", "t.V2", "t.U2", "t.T2", "t.H1", "t.G1", "t.V1", "t.U1", "t.T1"})
    tc_free_array(a);
  tran_closed_free(tran_closed_default_names(), 1, 4);
}

TEST(ExcitedCcsd, StatesFromCisEqualEomCcsd) {
  const auto [no, nv] = prepare("sto-3g");
  const int N = no + nv;
  const double escf = sf::stored_double("ESCF");
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  double ecc = 0.0;
  const bool quiet = msg_master && getenv("SF_VERBOSE") == nullptr;
  if (quiet) testing::internal::CaptureStdout();
  // The ground state comes first because ci.Tvo and ci.Tvvoo are input to the excited-state solver
  // below. They are converged to 1e-11, tighter than the 1e-10 asked of that solver, and must stay
  // allocated until the loop ends.
  amp_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                 "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo", "ci.Qvooo",
                 "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &escf, &ecc, N, 0, no,
                 nv, 0, 100, 8, 1e-11);
  // Both CIS vectors share this array, one per block; the loop below reads block k as the start
  // for state k.
  tc_create_array("ci.U1", nv, no, 0, 0, 2);
  amp_cis_solve("ci.eo", "ci.ev", "ci.Rvvoo", "ci.Rvovo", "ci.U1", no, nv, 2, 1e-9);
  if (quiet) testing::internal::GetCapturedStdout();
  msg_op(&ecc, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_NEAR(ecc, kWaterSto3gCcsd, 1e-9);
  tc_create_array("ci.Uvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Uvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Vvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Vvvoo", nv, nv, no, no, 1);
  for (int k = 0; k < 2; ++k) {
    // Only the singles of the start vector are set, as a CIS state has no doubles to offer.
    ta::put("ci.Uvo", {nv, no, 0, 0, 1}, 0, ta::get("ci.U1", {nv, no, 0, 0, 2}, k));
    double etot = 0.0;
    if (quiet) testing::internal::CaptureStdout();
    amp_ccsd_excited_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                           "ci.Rvvvv", "ci.Tvo", "ci.Tvvoo", "ci.Uvo", "ci.Uvvoo", "ci.Vvo", "ci.Vvvoo", "ci.Gvo",
                           "ci.Gvvoo", "ci.Avvoo", "ci.Qoooo", "ci.Qvooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv",
                           &escf, &etot, no, nv, 100, 8, 1e-10);
    const std::string out = quiet ? testing::internal::GetCapturedStdout() : std::string();
    msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
    // Entry k of the reference table is compared with the state reached from CIS root k, so the
    // table must follow the order of the CIS roots.
    EXPECT_NEAR(etot, kWaterSto3gEomCcsd[k], 1e-8) << k << "\n" << out;
    // These two checks stay outside the block below because product is collective, while quiet
    // holds on the master alone.
    EXPECT_NEAR(product("ci.Vvo", "ci.Vvvoo", "ci.Uvo", "ci.Uvvoo", no, nv), 1.0, 1e-12);
    EXPECT_NEAR(product("ci.Uvo", "ci.Uvvoo", "ci.Uvo", "ci.Uvvoo", no, nv), 1.0, 1e-12);
    if (quiet) {
      // The left loop's last E_L is the right eigenvalue.
      const size_t p = out.rfind(" it.");
      // Adding 3 steps over the characters of "E =", and atof skips the blanks that follow: "E =
      // -0.2" gives -0.2.
      const double el = std::atof(out.c_str() + out.find("E =", p) + 3);
      // The printed eigenvalue is counted from the SCF energy, so escf is added before it is
      // compared with the total energy.
      EXPECT_NEAR(el + escf, etot, 1e-8) << out;
    }
  }
  for (const char* a : {"ci.Vvvoo", "ci.Vvo", "ci.Uvvoo", "ci.Uvo", "ci.U1", "ci.Tvvoo", "ci.Tvo"}) tc_free_array(a);
  tran_closed_free(tran_closed_default_names(), 1, 4);
}

}  // namespace
