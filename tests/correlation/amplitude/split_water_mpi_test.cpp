// CCD on an inner orbital space with first-order equations outside, on
// water (def2-svp, canonical orbitals): CCD&MP2 with the inner virtual set
// the whole one, and LCCD+MP2 with the inner sets the whole ones, give CCD
// (psi4 reference of amplitude_psi4_ref.inc); with smaller inner sets the
// outer amplitudes are the first-order ones and the inner block solves the
// CCD equations of the inner integrals (checked with amp_resid_ccd); the
// density terms; on 1 to 4 processes.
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
#include "correlation/amplitude/amplitude_psi4_ref.inc"

using Vec = std::vector<double>;

// One transformation supplies the integrals of the whole orbital space as plain vectors, which
// every process holds in full. For each split, make_inner cuts the leading corner out of them into
// the i. arrays, a solver fills the whole-space amplitudes w.T, and check_solution tests those
// amplitudes against the equations themselves. A reference energy exists just for the splits whose
// inner sets are the whole ones; the smaller ones rest on the equation check. The w. arrays live
// through the test, while the i. arrays change shape with the split and are freed after each pass.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The leading (m0, m1, m2, m3) corner of a four-index array of dims d
// (first index fastest).
Vec corner(const Vec& X, const int d[4], const int m[4]) {
  // The cast comes first so that the whole product is formed in size_t rather than in int.
  Vec r(static_cast<size_t>(m[0]) * m[1] * m[2] * m[3]);
  size_t q = 0;
  // Elements are written in the order in which they are numbered, first index fastest. With d =
  // {19, 19, 5, 5} and m = {12, 12, 4, 4}, element (1, 2, 0, 0) is read from 1 + 19 * 2 = 39 and
  // lands at 1 + 12 * 2 = 25.
  for (int l = 0; l < m[3]; ++l)
    for (int k = 0; k < m[2]; ++k)
      for (int j = 0; j < m[1]; ++j)
        for (int i = 0; i < m[0]; ++i) r[q++] = X[i + static_cast<size_t>(d[0]) * (j + d[1] * (k + static_cast<size_t>(d[2]) * l))];
  return r;
}

// Each search starts one character after the previous hit and ends at npos, so a text without the
// pattern gives 0. The tests compare such counts with one another, which keeps them independent of
// how many iterations a solver needs.
int count(const std::string& s, const std::string& what) {
  int c = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++c;
  return c;
}

// Full copies of the integrals on every process, first index fastest, with the virtual indices
// ahead of the occupied ones in K and J. They stay unchanged through the test, so each split can
// be cut from them afresh.
struct Whole {
  int no, nv;
  Vec K, J, W, V, eo, ev;  // Rvvoo, Rvovo, Roooo, Rvvvv, energies
};

// Inner integrals "i.Rvvoo", "i.Rvovo", "i.Roooo", "i.Rvvvv" and energies
// "i.eo", "i.ev" of the leading no occupied and nv virtual orbitals.
void make_inner(const Whole& w, int no, int nv) {
  // These names come back with other dimensions for the next split, so each call is paired with
  // free_inner before the next one.
  tc_create_array("i.eo", 1, no, 0, 0, 1);
  tc_create_array("i.ev", 1, nv, 0, 0, 1);
  tc_create_array("i.Roooo", no, no, no, no, 1);
  tc_create_array("i.Rvvoo", nv, nv, no, no, 1);
  tc_create_array("i.Rvovo", nv, nv, no, no, 1);
  tc_create_array("i.Rvvvv", nv, nv, nv, nv, 1);
  // The orbital energies have no distributed blocks, so put writes them on the master alone. The
  // leading entries belong to the inner orbitals, in line with the leading corners taken below.
  ta::put("i.eo", {1, no, 0, 0, 1}, 0, Vec(w.eo.begin(), w.eo.begin() + no));
  ta::put("i.ev", {1, nv, 0, 0, 1}, 0, Vec(w.ev.begin(), w.ev.begin() + nv));
  // The d arrays are the dimensions of the source, the m arrays those of the corner to keep;
  // corner needs each m to be no larger than its d.
  const int dv[4] = {w.nv, w.nv, w.no, w.no}, mv[4] = {nv, nv, no, no};
  const int d4[4] = {w.no, w.no, w.no, w.no}, m4[4] = {no, no, no, no};
  const int dV[4] = {w.nv, w.nv, w.nv, w.nv}, mV[4] = {nv, nv, nv, nv};
  ta::put("i.Roooo", {no, no, no, no, 1}, 0, corner(w.W, d4, m4));
  ta::put("i.Rvvoo", {nv, nv, no, no, 1}, 0, corner(w.K, dv, mv));
  ta::put("i.Rvovo", {nv, nv, no, no, 1}, 0, corner(w.J, dv, mv));
  ta::put("i.Rvvvv", {nv, nv, nv, nv, 1}, 0, corner(w.V, dV, mV));
}
void free_inner() {
  // The arrays go in the reverse order of their creation in make_inner.
  for (const char* a : {"i.Rvvvv", "i.Rvovo", "i.Rvvoo", "i.Roooo", "i.ev", "i.eo"}) tc_free_array(a);
}

// The whole-space amplitudes T: every element outside the inner block is
// -K/D; the inner block makes the CCD residual of the inner integrals
// vanish after -E T. Returns the largest deviations (outer, inner).
std::pair<double, double> check_solution(const Whole& w, const Vec& T, int no, int nv) {
  // Capital NO and NV span the whole space and no and nv the inner one. The two index formulas
  // below differ in just these strides, and mixing them would pair the wrong elements.
  const int NO = w.no, NV = w.nv;
  double outer = 0.0;
  for (int j = 0; j < NO; ++j)
    for (int i = 0; i < NO; ++i)
      for (int b = 0; b < NV; ++b)
        for (int a = 0; a < NV; ++a) {
          // An element is inner when all four indices are. With no = 4 and nv = 12, a single index
          // i = 4 or a = 12 already makes it outer. When the inner sets are the whole ones,
          // everything is skipped and outer stays 0.
          if (i < no && j < no && a < nv && b < nv) continue;
          const size_t p = a + static_cast<size_t>(NV) * (b + NV * (i + static_cast<size_t>(NO) * j));
          // First-order amplitudes are T = -K/D with D = e(a) + e(b) - e(i) - e(j), so T + K/D
          // measures the deviation directly.
          outer = std::fmax(outer, std::fabs(T[p] + w.K[p] / (w.ev[a] + w.ev[b] - w.eo[i] - w.eo[j])));
        }
  const int d[4] = {NV, NV, NO, NO}, m[4] = {nv, nv, no, no};
  const TcShape s{nv, nv, no, no, 1};
  tc_create_array("i.T", nv, nv, no, no, 1);
  tc_create_array("i.G", nv, nv, no, no, 1);
  tc_create_array("i.Qoo", no, no, 0, 0, 1);
  tc_create_array("i.Qvv", nv, nv, 0, 0, 1);
  tc_create_array("i.Qoooo", no, no, no, no, 1);
  tc_create_array("i.Qvvoo", nv, nv, no, no, 1);
  // The inner block of the solved amplitudes is put into an array of its own, because
  // amp_resid_ccd works on arrays of the inner dimensions.
  const Vec Ti = corner(T, d, m);
  ta::put("i.T", s, 0, Ti);
  // The residual is evaluated afresh from the final amplitudes, so the check does not lean on the
  // convergence figure printed by the solver.
  amp_resid_ccd("i.eo", "i.ev", "i.Roooo", "i.Rvvoo", "i.Rvovo", "i.Rvvvv", "i.T", "i.G", "i.Qoo", "i.Qvv",
                "i.Qoooo", "i.Qvvoo", no, nv);
  const Vec G = ta::get("i.G", s, 0), Ki = ta::get("i.Rvvoo", s, 0);
  for (const char* a : {"i.Qvvoo", "i.Qoooo", "i.Qvv", "i.Qoo", "i.G", "i.T"}) tc_free_array(a);
  // E is the correlation energy of the inner block, the sum of T (2K - K^T). Index q is p with a
  // and b exchanged. Each process has the full vectors and sums all pairs, so no reduction is
  // needed.
  double E = 0.0;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const size_t p = a + static_cast<size_t>(nv) * (b + nv * (i + static_cast<size_t>(no) * j));
          const size_t q = b + static_cast<size_t>(nv) * (a + nv * (i + static_cast<size_t>(no) * j));
          E += Ti[p] * (2.0 * Ki[p] - Ki[q]);
        }
  double inner = 0.0;
  // At the solution the array G equals E T rather than zero, so that part is taken off before the
  // largest modulus is formed.
  for (size_t p = 0; p < G.size(); ++p) inner = std::fmax(inner, std::fabs(G[p] - E * Ti[p]));
  return {outer, inner};
}

TEST(SplitWater, InnerSpacesGiveCcd) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  // The stored basis-function integrals feed the single transformation below; both groups of
  // solver runs start from its result.
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();

  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  Whole w;
  w.no = na, w.nv = N - na;
  // Water has 5 occupied and 19 virtual orbitals here, which the expected header line further down
  // spells out.
  const int NO = w.no, NV = w.nv;
  const TcShape dd{NV, NV, NO, NO, 1};
  {
    const TranClosedNames n = tran_closed_default_names();
    tran_closed_create(n, N, 0, NO, NV, 0, 4);
    if (msg_master) testing::internal::CaptureStdout();
    tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, 0, NO, NV, 0, 4, 0);
    if (msg_master) testing::internal::GetCapturedStdout();
    // Gathering is collective: each process contributes its own blocks and receives the whole
    // array. The copies are taken before tran_closed_free drops the ci. arrays.
    w.K = ta::get("ci.Rvvoo", dd, 0);
    w.J = ta::get("ci.Rvovo", dd, 0);
    w.W = ta::get("ci.Roooo", {NO, NO, NO, NO, 1}, 0);
    w.V = ta::get("ci.Rvvvv", {NV, NV, NV, NV, 1}, 0);
    w.eo = ta::get("ci.eo", {1, NO, 0, 0, 1}, 0);
    w.ev = ta::get("ci.ev", {1, NV, 0, 0, 1}, 0);
    tran_closed_free(n, 0, 4);
  }
  // Whole-space arrays: canonical Fock blocks, energies, integrals.
  tc_create_array("w.Foo", NO, NO, 0, 0, 1);
  tc_create_array("w.Fvv", NV, NV, 0, 0, 1);
  tc_create_array("w.eo", 1, NO, 0, 0, 1);
  tc_create_array("w.ev", 1, NV, 0, 0, 1);
  tc_create_array("w.K", NV, NV, NO, NO, 1);
  tc_create_array("w.T", NV, NV, NO, NO, 1);
  tc_create_array("w.Z", NV, NV, NO, NO, 1);
  {
    Vec Fo(static_cast<size_t>(NO) * NO, 0.0), Fv(static_cast<size_t>(NV) * NV, 0.0);
    // In canonical orbitals the Fock blocks are diagonal with the orbital energies on them. The
    // stride NO + 1 steps along the diagonal: for NO = 5 the entries are 0, 6, 12, 18 and 24.
    for (int i = 0; i < NO; ++i) Fo[static_cast<size_t>(i) * (NO + 1)] = w.eo[i];
    for (int a = 0; a < NV; ++a) Fv[static_cast<size_t>(a) * (NV + 1)] = w.ev[a];
    ta::put("w.Foo", {NO, NO, 0, 0, 1}, 0, Fo);
    ta::put("w.Fvv", {NV, NV, 0, 0, 1}, 0, Fv);
    ta::put("w.eo", {1, NO, 0, 0, 1}, 0, w.eo);
    ta::put("w.ev", {1, NV, 0, 0, 1}, 0, w.ev);
    ta::put("w.K", dd, 0, w.K);
  }
  // A plain offset: the checks use etot - eref, so its value need not match the molecule's SCF
  // energy.
  const double eref = -76.0;

  // CCD&MP2: nv = nu gives CCD; nv = 12 < nu the split solution.
  for (int nv : {NV, 12}) {
    make_inner(w, NO, nv);
    tc_create_array("i.Tvvoo", nv, nv, NO, NO, 1);
    double etot = 0.0;
    if (msg_master) testing::internal::CaptureStdout();
    amp_ccd_mp2_solve("w.Foo", "w.Fvv", "w.eo", "w.ev", "w.K", "i.Roooo", 1e-10, "i.Rvvoo", "i.Rvovo", "i.Rvvvv",
                      "w.T", "i.Tvvoo", &eref, &etot, NO, nv, NV, 80, 6);
    // The workers get an empty text, so the checks on printed lines below are confined to the
    // master.
    const std::string out = msg_master ? testing::internal::GetCapturedStdout() : std::string();
    msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
    // The reference energy belongs to CCD in the whole space, so the split with 12 virtual
    // orbitals is judged by its equations alone.
    if (nv == NV) {
      EXPECT_NEAR(etot - eref, kWaterCcdAll, 1e-9) << out;
    }
    // ta::get takes part in communication and therefore runs on every process, outside any
    // master-only branch.
    const auto [outer, inner] = check_solution(w, ta::get("w.T", dd, 0), NO, nv);
    EXPECT_LT(outer, 1e-9) << nv;
    EXPECT_LT(inner, 1e-9) << nv;
    if (msg_master) {
      // Searching backwards from position 0 can match at the very start alone, so this tests that
      // the output begins with the header.
      EXPECT_EQ(out.rfind("\n\n CCD+MP2: No=5, Nv=" + std::to_string(nv) + ",19 Nvvoo=", 0), 0u) << out;
      EXPECT_NE(out.find("\n it= 0: g="), std::string::npos) << out;  // the first-order start
      EXPECT_NE(out.find("     E(2) ="), std::string::npos) << out;
      EXPECT_EQ(count(out, "E(CCD)="), count(out, " it.")) << out;
      // The iteration without a diis line accounts for the difference of one.
      EXPECT_EQ(count(out, " diis:"), count(out, " it.") - 1) << out;
    }
    tc_free_array("i.Tvvoo");
    free_inner();
  }

  // LCCD+MP2: inner sets the whole ones give CCD; then 4 of 5 occupied and
  // 12 of 19 virtual orbitals.
  for (const auto [no, nv] : {std::pair{NO, NV}, {4, 12}}) {
    make_inner(w, no, nv);
    // Here a second set of amplitudes is solved for as well: w.Z over the whole space and i.Zvvoo
    // for the inner one.
    for (const char* a : {"i.Tvvoo", "i.Zvvoo"}) tc_create_array(a, nv, nv, no, no, 1);
    double etot = 0.0;
    if (msg_master) testing::internal::CaptureStdout();
    amp_ccd_response_solve("w.Foo", "w.Fvv", "w.eo", "w.ev", "w.K", "i.Roooo", 1e-10, "i.Rvvoo", "i.Rvovo",
                           "i.Rvvvv", "w.T", "w.Z", "ci.GVVOO", "i.Tvvoo", "i.Zvvoo", "ci.Gvvoo", "ci.Qoooo",
                           "ci.Qvvoo", "ci.Qoo", "ci.Qvv", &eref, &etot, NO, NV, no, nv, 64);
    const std::string out = msg_master ? testing::internal::GetCapturedStdout() : std::string();
    msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
    // Testing no is enough, since the loop pairs the full occupied set with the full virtual set
    // and 4 occupied orbitals with 12 virtual ones.
    if (no == NO) {
      EXPECT_NEAR(etot - eref, kWaterCcdAll, 1e-9) << out;
    }
    const auto [outer, inner] = check_solution(w, ta::get("w.T", dd, 0), no, nv);
    EXPECT_LT(outer, 1e-9) << no << " " << nv;
    EXPECT_LT(inner, 1e-9) << no << " " << nv;
    if (msg_master) {
      // Both loops printed; the inner energy stays fixed in the second.
      EXPECT_NE(out.find(" Total Energy = "), std::string::npos) << out;
      // The iteration line numbered 0 with "G =" marks where the second loop starts in the output;
      // without it the text below cannot be cut, hence the assertion.
      const size_t second = out.find(" it.  0: G =");
      ASSERT_NE(second, std::string::npos) << out;
      const std::string tail = out.substr(second);
      // Searching backwards from the second loop finds the last energy printed by the first one.
      const size_t e = out.rfind("E(CCD)=", second);
      // Twenty characters cover the 7 of "E(CCD)=" and 13 more of the number. If each energy in
      // the second loop repeats them, the two counts agree; one changed digit within that width
      // makes the first count smaller.
      EXPECT_EQ(count(tail, out.substr(e, 20)), count(tail, "E(CCD)=")) << tail;
    }
    // Density terms: RVVOO = 2Z - Z^T + 2T - T^T, FOO and FVV symmetric.
    {
      tc_create_array("t.RVVOO", NV, NV, NO, NO, 1);
      tc_create_array("t.FOO", NO, NO, 0, 0, 1);
      tc_create_array("t.FVV", NV, NV, 0, 0, 1);
      // The terms are built from both amplitude sets just solved, so this has to run before w.T,
      // w.Z and the inner arrays are overwritten or freed.
      amp_ccd_mp2_terms("t.FOO", "t.FVV", "t.RVVOO", "i.Roooo", "i.Rvvoo", "i.Rvovo", "i.Rvvvv", "w.T", "w.Z",
                        "i.Tvvoo", "i.Zvvoo", "ci.Avvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", NO, NV, no, nv);
      const Vec R = ta::get("t.RVVOO", dd, 0), T = ta::get("w.T", dd, 0), Z = ta::get("w.Z", dd, 0);
      const Vec Fo = ta::get("t.FOO", {NO, NO, 0, 0, 1}, 0);
      double m = 0.0, f = 0.0;
      for (int j = 0; j < NO; ++j)
        for (int i = 0; i < NO; ++i) {
          // The difference must be exactly zero below, so the two triangles have to hold identical
          // bits, not merely close values.
          f = std::fmax(f, std::fabs(Fo[i + static_cast<size_t>(NO) * j] - Fo[j + static_cast<size_t>(NO) * i]));
          for (int b = 0; b < NV; ++b)
            for (int a = 0; a < NV; ++a) {
              const size_t p = a + static_cast<size_t>(NV) * (b + NV * (i + static_cast<size_t>(NO) * j));
              const size_t q = b + static_cast<size_t>(NV) * (a + NV * (i + static_cast<size_t>(NO) * j));
              // Index q exchanges a and b within the same occupied pair, which gives the
              // transposes Z^T and T^T.
              m = std::fmax(m, std::fabs(R[p] - (2.0 * Z[p] - Z[q] + 2.0 * T[p] - T[q])));
            }
        }
      EXPECT_LT(m, 1e-14);
      EXPECT_EQ(f, 0.0);
      EXPECT_LT(Fo[0], 0.0);  // -2 Z.T on the occupied diagonal
      for (const char* a : {"t.FVV", "t.FOO", "t.RVVOO"}) tc_free_array(a);
    }
    for (const char* a : {"i.Zvvoo", "i.Tvvoo"}) tc_free_array(a);
    // Freeing the inner arrays here lets the next pass create them with 4 occupied and 12 virtual
    // orbitals.
    free_inner();
  }
  for (const char* a : {"w.Z", "w.T", "w.K", "w.ev", "w.eo", "w.Fvv", "w.Foo"}) tc_free_array(a);
}

}  // namespace
