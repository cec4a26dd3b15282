// Singles of CCD4S on water (def2-svp, the program's own orbitals, 1 to 4
// processes). With the first-order doubles T2 = -K/D the singles energy is
// the fourth-order singles energy E(4)S of MP4 (numpy reference of
// tools/amplitude_psi4_ref.py, all electrons and frozen core). Y carries
// the dependence of E(4)1 on the doubles: <Y|X> (closed-shell product) is the
// derivative of E(4)1 along X (central difference, exact for the quadratic
// E(4)1); Y is pair-symmetric. The density and three-index terms overwrite
// with the accumulate flag 0 and add with 1. The open-shell routines with
// alpha and beta alike (UHF water) give the closed-shell energy, Yab = Y,
// antisymmetric Yaa = Ybb = Y - Y exchanged, half the closed-shell density
// increments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/arrays/arrays_fixture.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/amplitude/amplitude_psi4_ref.inc"

// Checks the perturbative singles energy, its derivative by the doubles and its density and
// three-index terms on a real molecule. setup runs the SCF and writes the two-electron integrals;
// closed_run transforms them, forms first-order doubles, calls the closed-shell routines and
// returns copies of their results. One test compares the energy with reference values for both
// core choices; the other gives the open-shell routines equal alpha and beta spaces and compares
// them with closed_run. Data passes between the routines through named arrays, so setup must come
// first and a run frees its names before they are created again.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// Leaves the orbitals and the integrals VNNNN in the store for the transformations, which find
// them by name. The tight SCF convergence and integral cutoff keep their errors below the 1e-10
// asked of the energies. Only the master captures its output, and setting SF_VERBOSE lets it
// through.
void setup(int restrict) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf restrict=" + std::to_string(restrict) +
                  " convergence=1e-11 $end\n $integral cutij=1e-14 $end\n" + std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
}

// Gives every process the value held by process 0, so that the expectations see the same number
// everywhere.
double bcast(double v) {
  msg_op(&v, 1, MSG_DOUBLE, 0, 'b');
  return v;
}

// Largest absolute elementwise difference, 0 for empty input; b must be at least as long as a.
double maxdiff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (size_t p = 0; p < a.size(); ++p) d = std::fmax(d, std::fabs(a[p] - b[p]));
  return d;
}

// Holds plain copies, so the results outlive the named arrays that closed_run frees before it
// returns.
struct Closed {
  std::vector<double> Y, Do, Dv, Pvooo, Pvvvo;
  double E = 0.0;
};

// Closed-shell run on first-order doubles; returns E(4)1, Y and the terms
// (diagonal densities, overwritten).
Closed closed_run(int Nc, bool checks) {
  // Frozen core orbitals leave the occupied space only: with na = 5 and Nc = 1, no is 4 while nv
  // stays N - 5.
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), no = na - Nc, nv = N - na;
  tran_closed_create(tran_closed_default_names(), N, Nc, no, nv, 1, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", tran_closed_default_names(), N, Nc, no, nv, 1, 4, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  const TcShape s2{nv, nv, no, no, 1}, s3{nv, no, no, no, 1}, s4{nv, nv, nv, no, 1};
  for (const char* a : {"ci.Tvvoo", "ci.Yvvoo", "ci.Xvvoo", "ci.Svvoo"}) tc_create_array(a, nv, nv, no, no, 1);
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  tc_create_array("ci.do", 1, no, 0, 0, 1);
  tc_create_array("ci.dv", 1, nv, 0, 0, 1);
  tc_create_array("ci.Doo", no, no, 0, 0, 1);
  tc_create_array("ci.Dvv", nv, nv, 0, 0, 1);
  tc_create_array("ci.Pvooo", nv, no, no, no, 1);
  tc_create_array("ci.Pvvvo", nv, nv, nv, no, 1);
  tc_update_doubles("ci.Tvvoo", "ci.Rvvoo", "ci.eo", "ci.ev", no, nv, -1, 0.0, -1.0);
  Closed r;
  // Every call overwrites ci.Tvo and ci.Yvvoo with the results for the doubles it is given, so
  // whatever is needed later has to be copied out or computed again.
  const auto singles = [&](const char* T2) {
    double e = 0.0;
    amp_ccd4s_singles("ci.eo", "ci.ev", "ci.Rvooo", "ci.Rvvvo", "ci.Tvo", T2, "ci.Yvvoo", "ci.Gvo", &e, no, nv);
    return bcast(e);
  };
  r.E = singles("ci.Tvvoo");
  r.Y = ta::get("ci.Yvvoo", s2, 0);
  // Copied now because the difference quotient below reuses ci.Tvo; the density checks at the end
  // are built from this copy.
  const std::vector<double> t1 = ta::get("ci.Tvo", {nv, no, 0, 0, 1}, 0);
  if (checks) {
    // Pair symmetry of Y.
    double asym = 0.0, size = 0.0;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            // The partner element exchanges a with b and i with j together. With nv = 3 and no =
            // 2, (a,b,i,j) = (1,2,0,1) is element 1 + 3 (2 + 3 * 2) = 25 and its partner (2,1,1,0)
            // is element 2 + 3 (1 + 3 * 1) = 14.
            const double y = r.Y[a + nv * (b + nv * (i + static_cast<size_t>(no) * j))];
            asym = std::fmax(asym, std::fabs(y - r.Y[b + nv * (a + nv * (j + static_cast<size_t>(no) * i))]));
            size = std::fmax(size, std::fabs(y));
          }
    EXPECT_LT(asym, 1e-15 * 16);
    // Without this a Y of zeros would pass the symmetry check.
    EXPECT_GT(size, 1e-3);
    // The derivative of E(4)1 along an arbitrary pair-symmetric X.
    ta::put("ci.Xvvoo", s2, 0, ta::values(5, int64_t{nv} * nv * no * no));
    // The values just stored have no pair symmetry; Xbaji gives X the symmetry that the doubles
    // have.
    Xbaji("ci.Xvvoo", no, nv, 0);
    // In E(T + hX) - E(T - hX) the constant and quadratic parts cancel, so the step adds no
    // truncation error and can be large, which keeps the rounding error divided by 2h small.
    const double h = 0.01;
    double e[2];
    for (int k = 0; k < 2; ++k) {
      const double c[2] = {1.0, k == 0 ? -h : h};
      // The last argument 0.0 overwrites S with T, and the 1.0 of the next call adds the shifted
      // part, so S = T - hX for k = 0 and T + hX for k = 1.
      tc_lincomb("ci.Svvoo", "ci.Tvvoo", &c[0], 0, 0, 1, no, nv, 0, 0.0);
      tc_lincomb("ci.Svvoo", "ci.Xvvoo", &c[1], 0, 0, 1, no, nv, 0, 1.0);
      e[k] = singles("ci.Svvoo");
    }
    // Needed because the last call left the singles of T + hX in ci.Tvo, and both the product with
    // Y and the terms below read these arrays.
    singles("ci.Tvvoo");  // T1 and Y of the first-order doubles again
    double yx = 0.0;
    tc_dots("ci.Yvvoo", "ci.Xvvoo", &yx, 0, 0, 1, no, nv);
    yx = bcast(yx);
    EXPECT_NEAR(yx, (e[1] - e[0]) / (2 * h), 1e-9 * std::fabs(yx));
    // The tolerance above is relative to yx, so this makes sure that the derivative compared is
    // not close to zero.
    EXPECT_GT(std::fabs(yx), 1e-3);
  }
  // Terms: overwrite (from arbitrary contents) and accumulate.
  for (int full : {0, 1}) {
    // full selects square density matrices; otherwise only their diagonals are stored, as one row.
    const char* Do = full ? "ci.Doo" : "ci.do";
    const char* Dv = full ? "ci.Dvv" : "ci.dv";
    const TcShape so = full ? TcShape{no, no, 0, 0, 1} : TcShape{1, no, 0, 0, 1};
    const TcShape sv = full ? TcShape{nv, nv, 0, 0, 1} : TcShape{1, nv, 0, 0, 1};
    // Filled in the pass with acc = 0 and read in the pass with acc = 1, so the flags must run in
    // this order.
    std::vector<double> first[4];
    for (int acc : {0, 1}) {
      const char* names[4] = {Do, Dv, "ci.Pvooo", "ci.Pvvvo"};
      const TcShape shapes[4] = {so, sv, s3, s4};
      std::vector<double> old[4];
      for (int k = 0; k < 4; ++k) {
        // Matrices have slices and nblocks of 0, so the product of all four extents would give
        // them length 0; their length is rows times cols.
        old[k] = ta::values(20 + k, shapes[k].nblocks == 0 ? int64_t{shapes[k].rows} * shapes[k].cols
                                                            : int64_t{shapes[k].rows} * shapes[k].cols *
                                                                  shapes[k].slices * shapes[k].nblocks);
        ta::put(names[k], shapes[k], 0, old[k]);
      }
      amp_ccd4s_singles_terms(Do, Dv, "ci.Pvooo", "ci.Pvvvo", "ci.Tvo", "ci.Tvvoo", no, nv, full, acc);
      for (int k = 0; k < 4; ++k) {
        std::vector<double> got = ta::get(names[k], shapes[k], 0);
        if (acc == 0) {
          first[k] = got;
          continue;
        }
        // Taking away the earlier contents leaves the increment, which must equal what the
        // overwriting pass stored.
        for (size_t p = 0; p < got.size(); ++p) got[p] -= old[k][p];
        EXPECT_LT(maxdiff(got, first[k]), 1e-13) << "accumulate, output " << k << " full " << full;
      }
    }
    // The densities: -2 sum_a T1^2 (occupied), +2 sum_i T1^2 (virtual).
    for (int i = 0; i < no; ++i) {
      // In the full matrix the diagonal element i sits at i + no i, for example 12 for no = 5 and
      // i = 2; in the diagonal form it sits at i.
      double s = 0.0;
      for (int a = 0; a < nv; ++a) s += t1[a + nv * i] * t1[a + nv * i];
      EXPECT_NEAR(first[0][full ? i + no * i : i], -2.0 * s, 1e-15);
    }
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int i = 0; i < no; ++i) s += t1[a + nv * i] * t1[a + nv * i];
      EXPECT_NEAR(first[1][full ? a + nv * a : a], 2.0 * s, 1e-15);
    }
    // Keeps the diagonal form, which is what the open-shell test compares with its own one-row
    // densities.
    if (!full) {
      r.Do = first[0];
      r.Dv = first[1];
      r.Pvooo = first[2];
      r.Pvvvo = first[3];
    }
  }
  // Frees in the reverse order of creation, so that the next run can create the same names with
  // another number of occupied orbitals.
  for (const char* a : {"ci.Pvvvo", "ci.Pvooo", "ci.Dvv", "ci.Doo", "ci.dv", "ci.do", "ci.Tvo", "ci.Svvoo",
                        "ci.Xvvoo", "ci.Yvvoo", "ci.Tvvoo"})
    tc_free_array(a);
  tran_closed_free(tran_closed_default_names(), 1, 4);
  return r;
}

// A single SCF serves both core choices, since closed_run repeats only the transformation and what
// follows it.
TEST(Ccd4sWater, SinglesEnergyIsTheFourthOrderSinglesEnergy) {
  setup(1);
  for (int Nc : {0, 1}) {
    const Closed r = closed_run(Nc, true);
    EXPECT_NEAR(r.E, Nc == 0 ? kWaterMp4SAll : kWaterMp4SFrozenCore, 1e-10) << "frozen core " << Nc;
  }
}

TEST(Ccd4sWater, OpenShellWithAlphaEqualBetaEqualsClosedShell) {
  setup(0);
  // Transforms with Fa and Ca, the alpha quantities of the unrestricted run, and skips the
  // symmetry and derivative checks.
  const Closed c = closed_run(1, false);
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), Nc = 1, o = na - Nc, v = N - na;
  // o and v are used for both spins below, so the test stops here if the alpha and beta counts
  // differ.
  ASSERT_EQ(na, sf::stored_int("Nb"));
  tran_open_create(tran_open_default_names(), N, o, o, v, v, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", tran_open_default_names(), N, Nc, o, o, v, v, 4);
  if (msg_master) testing::internal::GetCapturedStdout();
  const char* ab[4] = {"aa", "bb", "ab", "ba"};
  const auto nm = [&](const char* l, int k) { return std::string("ci.") + l + ab[k]; };
  for (const char* l : {"Tvvoo", "Yvvoo"})
    for (int k = 0; k < 4; ++k) tc_create_array(nm(l, k).c_str(), v, v, o, o, 1);
  for (const char* l : {"Pvooo"})
    for (int k = 0; k < 4; ++k) tc_create_array(nm(l, k).c_str(), v, o, o, o, 1);
  for (const char* l : {"Pvvvo"})
    for (int k = 0; k < 4; ++k) tc_create_array(nm(l, k).c_str(), v, v, v, o, 1);
  for (const char* x : {"ci.Tvoa", "ci.Tvob"}) tc_create_array(x, v, o, 0, 0, 1);
  for (const char* x : {"ci.doa", "ci.dob"}) tc_create_array(x, 1, o, 0, 0, 1);
  for (const char* x : {"ci.dva", "ci.dvb"}) tc_create_array(x, 1, v, 0, 0, 1);
  // Same-spin doubles take the orbital energies of one spin twice, the mixed ones those of alpha
  // and beta. The ba block is not filled here because the singles routine rebuilds it from ab.
  tc_update_doubles_os("ci.Tvvooaa", "ci.Rvvooaa", "ci.eoa", "ci.eoa", "ci.eva", "ci.eva", o, o, v, v, -1, 0.0, -1.0);
  tc_update_doubles_os("ci.Tvvoobb", "ci.Rvvoobb", "ci.eob", "ci.eob", "ci.evb", "ci.evb", o, o, v, v, -1, 0.0, -1.0);
  tc_update_doubles_os("ci.Tvvooab", "ci.Rvvooab", "ci.eoa", "ci.eob", "ci.eva", "ci.evb", o, o, v, v, -1, 0.0, -1.0);
  double e = 0.0;
  // Mind the argument order: the integrals go in as aa, bb, ba, ab, but the doubles as aa, bb, ab,
  // ba.
  amp_ccd4s_singles_os("ci.eoa", "ci.eob", "ci.eva", "ci.evb", "ci.Rvoooaa", "ci.Rvooobb", "ci.Rvoooba", "ci.Rvoooab",
                       "ci.Rvvvoaa", "ci.Rvvvobb", "ci.Rvvvoba", "ci.Rvvvoab", "ci.Tvoa", "ci.Tvob", "ci.Tvvooaa",
                       "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba", "ci.Yvvooaa", "ci.Yvvoobb", "ci.Yvvooab", "ci.Gvoa",
                       "ci.Gvob", &e, o, o, v, v);
  EXPECT_NEAR(bcast(e), c.E, 1e-12);
  amp_ccd4s_singles_terms_os("ci.doa", "ci.dob", "ci.dva", "ci.dvb", "ci.Pvoooaa", "ci.Pvooobb", "ci.Pvoooba",
                             "ci.Pvoooab", "ci.Pvvvoaa", "ci.Pvvvobb", "ci.Pvvvoba", "ci.Pvvvoab", "ci.Tvoa", "ci.Tvob",
                             "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba", o, o, v, v, 0, 0);
  const TcShape s2{v, v, o, o, 1};
  const std::vector<double> yab = ta::get("ci.Yvvooab", s2, 0), yaa = ta::get("ci.Yvvooaa", s2, 0);
  const std::vector<double> ybb = ta::get("ci.Yvvoobb", s2, 0);
  double dev = 0.0, asym = 0.0;
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          const size_t p = a + v * (b + v * (i + static_cast<size_t>(o) * j));
          // Exchanges a and b only, leaving i and j, unlike the pair symmetry checked in
          // closed_run. With v = 3 and o = 2, (1,2,0,1) has p = 25 and t = 2 + 3 (1 + 3 * 2) = 23.
          const size_t t = b + v * (a + v * (i + static_cast<size_t>(o) * j));
          dev = std::fmax(dev, std::fabs(yab[p] - c.Y[p]));
          dev = std::fmax(dev, std::fabs(yaa[p] - (c.Y[p] - c.Y[t])));
          dev = std::fmax(dev, std::fabs(ybb[p] - yaa[p]));
          // For a = b the two indices coincide, so this also requires those elements of Yaa to
          // vanish.
          asym = std::fmax(asym, std::fabs(yaa[p] + yaa[t]));
        }
  EXPECT_LT(dev, 1e-11);
  EXPECT_LT(asym, 1e-15);
  // Half the closed-shell density increments per spin.
  for (const char* s : {"a", "b"}) {
    // The closed-shell density -2 sum T1^2 counts both spins, so each spin carries -sum T1^2, and
    // likewise +sum T1^2 for the virtual orbitals.
    const std::vector<double> d_o = ta::get((std::string("ci.do") + s).c_str(), {1, o, 0, 0, 1}, 0);
    const std::vector<double> d_v = ta::get((std::string("ci.dv") + s).c_str(), {1, v, 0, 0, 1}, 0);
    for (int i = 0; i < o; ++i) EXPECT_NEAR(d_o[i], 0.5 * c.Do[i], 1e-14);
    for (int a = 0; a < v; ++a) EXPECT_NEAR(d_v[a], 0.5 * c.Dv[a], 1e-14);
  }
  for (const char* x : {"ci.dvb", "ci.dva", "ci.dob", "ci.doa", "ci.Tvob", "ci.Tvoa"}) tc_free_array(x);
  for (const char* l : {"Pvvvo", "Pvooo", "Yvvoo", "Tvvoo"})
    for (int k = 3; k >= 0; --k) tc_free_array(nm(l, k).c_str());
  tran_open_free(tran_open_default_names(), 4);
}

}  // namespace
