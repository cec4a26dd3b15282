// Closed-shell MP4(D), MP4(DQ), MP4(SDQ) and MP4(SDTQ) of water (def2-svp)
// in the program's own RHF orbitals, all electrons and with the oxygen 1s
// frozen, on 1 to 4 processes, against tools/amplitude_psi4_ref.py: the
// totals MP4(SDQ) and MP4(SDTQ) from psi4 fnocc, the singles and doubles
// parts E(4)S and E(4)D from numpy on psi4's integrals, the quadruples from
// their difference, the triples from fnocc MP4(SDTQ) - MP4(SDQ); each
// printed part is checked on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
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
#include "correlation/contract/mp4t_psi4_ref.inc"

// The two O-H distances differ on purpose of the numbers alone: sqrt(1.43² + 1.1²) = 1.804 bohr
// and sqrt(0.1² + 1.43² + 1.0²) = 1.748 bohr, so the two hydrogens are not equivalent.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// The order carries meaning: the test compares levels with >= and <, where a higher value includes
// the parts of the lower ones, and kName is indexed by the same value. A new level has to go in at
// its place in both lists.
enum Level { D, DQ, SDQ, SDTQ };
const char* kName[] = {"MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ"};

// etot holds the correlation energy alone, since run() subtracts the reference energy. out holds
// the evaluator's printed text and stays empty on processes other than the master.
struct Result {
  double etot = 0.0;
  std::string out;
};

// Transforms with Nc frozen core orbitals and runs one evaluator with the
// closed-shell driver's names.
Result run(Level L, int Nc) {
  // Frozen orbitals come out of the occupied count and leave the virtual count as it is. Water has
  // Na = 5, so Nc = 1 gives no = 4 and nv = N - 5, the same nv as with Nc = 0.
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  const int no = na - Nc, nv = N - na;
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, Nc, no, nv, 1, 4);
  // The transform's output is captured and dropped. Googletest allows one stdout capture at a
  // time, so this one must end before the evaluator's capture starts.
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, Nc, no, nv, 1, 4, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  // All levels get the same set of arrays, though ci.do, ci.dv and the ci.P arrays are named only
  // in the SDTQ call and ci.Tvo only in the SDQ and SDTQ calls.
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Zvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.do", 1, no, 0, 0, 1);
  tc_create_array("ci.dv", 1, nv, 0, 0, 1);
  tc_create_array("ci.Pvooo", nv, no, no, no, 1);
  tc_create_array("ci.Pvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Pvvvo", nv, nv, nv, no, 1);
  // A round stand-alone reference instead of the SCF energy. It is taken off again for r.etot, and
  // the check of the printed " E     =" line adds the same -76.0, so the two numbers must change
  // together.
  const double eref = -76.0;
  double etot = 0.0;
  Result r;
  if (msg_master) testing::internal::CaptureStdout();
  // Names for the arrays over basis-function pairs. This function creates nothing under them, and
  // each evaluator call below has 0 as its last argument.
  const char *nn[] = {"ci.Tnnoo", "ci.Znnoo", "ci.Gnnoo", "ci.Ynnoo"};
  // The integral names appear twice in each argument list. In the first three calls the second set
  // repeats the first; the SDTQ call puts ci.Pvooo, ci.Pvvoo and ci.Pvvvo in the second set and
  // repeats the others.
  if (L == D)
    amp_mp4d_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo",
                    "ci.Foo", "ci.Fvv", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", nn[0], nn[1], nn[2], nn[3],
                    "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv, 0);
  else if (L == DQ)
    amp_mp4dq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvv", "ci.Tvvoo", "ci.Zvvoo",
                     "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Foo", "ci.Fvv", "ci.Roooo", "ci.Rvvoo",
                     "ci.Rvovo", "ci.Rvvvv", nn[0], nn[1], nn[2], nn[3], "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv,
                     0);
  else if (L == SDQ)
    amp_mp4sdq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                      "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Foo",
                      "ci.Fvv", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv", nn[0], nn[1],
                      nn[2], nn[3], "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv, 0);
  else
    amp_mp4sdtq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                       "ci.do", "ci.dv", "ci.Roooo", "ci.Pvooo", "ci.Pvvoo", "ci.Rvovo", "ci.Pvvvo", "ci.Rvvvv",
                       "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", nn[0], nn[1],
                       nn[2], nn[3], "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv, 0);
  if (msg_master) r.out = testing::internal::GetCapturedStdout();
  // Reverse order of creation, and before the transform's own arrays are freed.
  for (const char* a : {"ci.Pvvvo", "ci.Pvvoo", "ci.Pvooo", "ci.dv", "ci.do", "ci.Zvvoo", "ci.Tvvoo", "ci.Tvo"})
    tc_free_array(a);
  tran_closed_free(n, 1, 4);
  // The energy is compared on all processes, not just on the master, so each needs the value
  // before r.etot is formed.
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  r.etot = etot - eref;
  return r;
}

// The value printed after label, or NaN when the label is missing.
double printed(const std::string& out, const std::string& label) {
  // The first match counts, and the label must have the exact spacing of the printed line. A label
  // followed by no number also leaves NaN, and a NaN fails EXPECT_NEAR, so a lost line cannot pass
  // unnoticed.
  const size_t p = out.find(label);
  double v = NAN;
  if (p != std::string::npos) std::sscanf(out.c_str() + p + label.size(), "%lf", &v);
  return v;
}

TEST(Mp4Water, EnergyPartsEqualPsi4) {
  // The SCF threshold and the integral cutoff lie well below the 1e-9 and 1e-10 tolerances used
  // later, so that their errors do not decide the comparisons.
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  // Done once for all eight runs: each run() transforms again from the orbitals and the integrals
  // in VNNNN that these steps leave behind.
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
  // Fatal on failure, because the correlation references belong to this SCF solution and the later
  // checks would mean nothing with another one.
  ASSERT_NEAR(sf::stored_double("ESCF"), kWaterScf, 1e-9);

  // mp3 is the sum of the second- and third-order energies; s, d, q and t are the separate
  // fourth-order parts.
  struct Ref {
    int Nc;
    double mp3, s, d, q, t;
  };
  for (const Ref& ref : {Ref{0, kWaterMp3All, kWaterMp4SAll, kWaterMp4DAll, kWaterMp4QAll, kWaterMp4TriplesAll},
                         Ref{1, kWaterMp3FrozenCore, kWaterMp4SFrozenCore, kWaterMp4DFrozenCore,
                             kWaterMp4QFrozenCore, kWaterMp4TriplesFrozenCore}}) {
    for (Level L : {D, DQ, SDQ, SDTQ}) {
      const Result r = run(L, ref.Nc);
      if (getenv("SF_VERBOSE") != nullptr && msg_master) std::printf("Nc %d\n%s", ref.Nc, r.out.c_str());
      // Builds the expected energy from the parts the level includes. DQ gives mp3 + d + q, SDQ
      // adds s, and SDTQ adds t.
      const double want = ref.mp3 + ref.d + (L >= DQ ? ref.q : 0.0) + (L >= SDQ ? ref.s : 0.0) +
                          (L == SDTQ ? ref.t : 0.0);
      EXPECT_NEAR(r.etot, want, 1e-9) << kName[L] << " Nc " << ref.Nc;
      if (!msg_master) continue;  // the printed lines are the master's
      // Each printed part (printed with ten decimals).
      EXPECT_NEAR(printed(r.out, " E(2)  =") + printed(r.out, " E(3)  ="), ref.mp3, 2e-10) << kName[L];
      // E(4)2 is the doubles part, printed at each level, so it is checked without a condition.
      EXPECT_NEAR(printed(r.out, " E(4)2 ="), ref.d, 1e-10) << kName[L];
      // The line has to be absent below its level and present from there on. For DQ, E(4)1 must be
      // missing, while E(4)4 and the sum E(4) must be there.
      EXPECT_EQ(std::isnan(printed(r.out, " E(4)1 =")), L < SDQ) << kName[L];
      EXPECT_EQ(std::isnan(printed(r.out, " E(4)4 =")), L < DQ) << kName[L];
      EXPECT_EQ(std::isnan(printed(r.out, " E(4)  =")), L < DQ) << kName[L];
      if (L >= SDQ) {
        EXPECT_NEAR(printed(r.out, " E(4)1 ="), ref.s, 1e-10) << kName[L];
      }
      if (L >= DQ) {
        EXPECT_NEAR(printed(r.out, " E(4)4 ="), ref.q, 1e-10) << kName[L];
      }
      if (L == SDTQ) {
        EXPECT_NEAR(printed(r.out, " E(4)3 ="), ref.t, 1e-10);
      }
      // The sums get the wider 1e-9 of the total energy, not the 1e-10 of the single parts.
      EXPECT_NEAR(printed(r.out, " E(c)  ="), want, 1e-9) << kName[L];
      EXPECT_NEAR(printed(r.out, " E     ="), want - 76.0, 1e-9) << kName[L];
    }
  }
}

}  // namespace
