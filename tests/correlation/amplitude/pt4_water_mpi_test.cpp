// Fourth order with non-canonical Fock blocks (PT4SDTQ) on water
// (def2-svp): with diagonal Fock blocks equal to the orbital energies it
// reproduces every printed part, the total and every output of the
// canonical MP4SDTQ evaluator (itself checked against psi4 in
// mp4_water_mpi_test); outputs that name the integral arrays come out the
// same; an off-diagonal Fock element changes E(3) by its first-order
// amount; on 1 to 4 processes.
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

const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

// Gives NAN when the label is absent, but 0.0 when the label is there and no number follows, as
// atof does. The first match counts, so labels need their full padding.
double value_after(const std::string& out, const std::string& label) {
  const size_t p = out.find(label);
  if (p == std::string::npos) return NAN;
  return std::atof(out.c_str() + p + label.size());
}

// Arrays of different length give INFINITY, so a size mismatch fails the caller's limit instead of
// passing on the common part.
double max_diff(const Vec& a, const Vec& b) {
  double m = a.size() == b.size() ? 0.0 : INFINITY;
  for (size_t p = 0; p < a.size() && p < b.size(); ++p) m = std::fmax(m, std::fabs(a[p] - b[p]));
  return m;
}

// Filled by position in the test, so the order of the members here and of the initialisers there
// must stay the same.
struct Shapes {
  TcShape oooo, vooo, vvoo, vvvo, vvvv, vo, o1, v1, oo, vv;
};

// Names of one evaluator's outputs (prefix p), made by the caller.
struct Outs {
  // Also filled by position, both in outs() and for the last run of the test; a reordered member
  // would silently send an output to the wrong array.
  std::string d_o, d_v, Poo, Pvv, Poooo, Pvooo, Pvvoo, Pvovo, Pvvvo, Pvvvv, T1, T, Z;
};
// Only builds names, for example "m.Poooo" from "m."; the arrays themselves come from create().
Outs outs(const std::string& p) {
  return {p + "do", p + "dv", p + "Poo", p + "Pvv", p + "Poooo", p + "Pvooo", p + "Pvvoo",
          p + "Pvovo", p + "Pvvvo", p + "Pvvvv", p + "T1", p + "T", p + "Z"};
}
// Pvovo is stored with both virtual indices first, in the same nv, nv, no, no shape as Pvvoo,
// which is why the test reads it with the vvoo shape. The diagonals d_o and d_v are single rows.
void create(const Outs& o, int no, int nv) {
  tc_create_array(o.d_o.c_str(), 1, no, 0, 0, 1);
  tc_create_array(o.d_v.c_str(), 1, nv, 0, 0, 1);
  tc_create_array(o.Poo.c_str(), no, no, 0, 0, 1);
  tc_create_array(o.Pvv.c_str(), nv, nv, 0, 0, 1);
  tc_create_array(o.Poooo.c_str(), no, no, no, no, 1);
  tc_create_array(o.Pvooo.c_str(), nv, no, no, no, 1);
  tc_create_array(o.Pvvoo.c_str(), nv, nv, no, no, 1);
  tc_create_array(o.Pvovo.c_str(), nv, nv, no, no, 1);
  tc_create_array(o.Pvvvo.c_str(), nv, nv, nv, no, 1);
  tc_create_array(o.Pvvvv.c_str(), nv, nv, nv, nv, 1);
  tc_create_array(o.T1.c_str(), nv, no, 0, 0, 1);
  tc_create_array(o.T.c_str(), nv, nv, no, no, 1);
  tc_create_array(o.Z.c_str(), nv, nv, no, no, 1);
}
// Frees in the reverse order of create(). Use it only on a set whose arrays all came from
// create().
void release(const Outs& o) {
  for (const std::string* s : {&o.Z, &o.T, &o.T1, &o.Pvvvv, &o.Pvvvo, &o.Pvovo, &o.Pvvoo, &o.Pvooo, &o.Poooo, &o.Pvv,
                               &o.Poo, &o.d_v, &o.d_o})
    tc_free_array(s->c_str());
}

const char* const kNn[] = {"ci.Tnnoo", "ci.Znnoo", "ci.Gnnoo", "ci.Ynnoo"};

// PT4SDTQ reading the integrals of the transformation and the Fock blocks
// Foo, Fvv, writing o; returns the printed report.
std::string pt4(const char* Foo, const char* Fvv, const Outs& o, double* etot, int N, int Nc, int no, int nv) {
  // With a zero reference the total is the correlation energy itself and can be compared directly
  // with the reference constants.
  const double eref = 0.0;
  // Captured even under SF_VERBOSE, because the report is the return value. Processes other than
  // the master return an empty string.
  if (msg_master) testing::internal::CaptureStdout();
  amp_pt4sdtq_energy("ci.eo", "ci.ev", Foo, Fvv, "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo",
                     "ci.Rvvvv", o.d_o.c_str(), o.d_v.c_str(), o.Poo.c_str(), o.Pvv.c_str(), o.Poooo.c_str(),
                     o.Pvooo.c_str(), o.Pvvoo.c_str(), o.Pvovo.c_str(), o.Pvvvo.c_str(), o.Pvvvv.c_str(),
                     o.T1.c_str(), o.T.c_str(), o.Z.c_str(), "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", kNn[0],
                     kNn[1], kNn[2], kNn[3], "VNNNN", "Ca", &eref, etot, N, Nc, no, nv, 0);
  std::string out = msg_master ? testing::internal::GetCapturedStdout() : std::string();
  msg_op(etot, 1, MSG_DOUBLE, 0, 'b');
  return out;
}

// Runs the PT4 evaluator three times on one set of integrals: with diagonal Fock blocks against
// MP4, with one Fock element changed, and with outputs laid over the inputs. The last run destroys
// the integrals, so it has to stay last, and later runs are judged by values saved from the first.
TEST(Pt4Water, CanonicalInputReproducesMp4) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-11 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  std::string(kWater));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();

  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), Nc = 0;
  const int no = na - Nc, nv = N - na;
  // In the order of the members of Shapes; unused dimensions are 0.
  const Shapes s{{no, no, no, no, 1}, {nv, no, no, no, 1}, {nv, nv, no, no, 1}, {nv, nv, nv, no, 1},
                 {nv, nv, nv, nv, 1}, {nv, no, 0, 0, 1},   {1, no, 0, 0, 1},   {1, nv, 0, 0, 1},
                 {no, no, 0, 0, 1},   {nv, nv, 0, 0, 1}};
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, Nc, no, nv, 1, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, Nc, no, nv, 1, 4, 0);
  if (msg_master) testing::internal::GetCapturedStdout();
  // Exactly diagonal Fock blocks from the orbital energies.
  const Vec eo = ta::get("ci.eo", s.o1, 0), ev = ta::get("ci.ev", s.v1, 0);
  // The Fock blocks are built from the orbital energies because transformed ones can keep small
  // off-diagonal remainders of the SCF, which MP4 never sees and which would disturb the 1e-12
  // comparisons.
  Vec Fo(static_cast<size_t>(no) * no, 0.0), Fv(static_cast<size_t>(nv) * nv, 0.0);
  // i*(no+1) is i + no*i, the diagonal element; for no = 5 and i = 2 it is element 12.
  for (int i = 0; i < no; ++i) Fo[static_cast<size_t>(i) * (no + 1)] = eo[i];
  for (int a = 0; a < nv; ++a) Fv[static_cast<size_t>(a) * (nv + 1)] = ev[a];
  tc_create_array("t.Foo", no, no, 0, 0, 1);
  tc_create_array("t.Fvv", nv, nv, 0, 0, 1);
  ta::put("t.Foo", s.oo, 0, Fo);
  ta::put("t.Fvv", s.vv, 0, Fv);

  // Canonical MP4SDTQ.
  const Outs m = outs("m."), p = outs("p.");
  create(m, no, nv);
  create(p, no, nv);
  const double eref = 0.0;
  double emp4 = 0.0, ept4 = 0.0;
  if (msg_master) testing::internal::CaptureStdout();
  amp_mp4sdtq_energy("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv",
                     m.d_o.c_str(), m.d_v.c_str(), m.Poooo.c_str(), m.Pvooo.c_str(), m.Pvvoo.c_str(),
                     m.Pvovo.c_str(), m.Pvvvo.c_str(), m.Pvvvv.c_str(), m.T1.c_str(), m.T.c_str(), m.Z.c_str(),
                     "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", kNn[0], kNn[1], kNn[2], kNn[3], "VNNNN", "Ca", &eref,
                     &emp4, N, Nc, no, nv, 0);
  const std::string mout = msg_master ? testing::internal::GetCapturedStdout() : std::string();
  msg_op(&emp4, 1, MSG_DOUBLE, 0, 'b');
  const std::string pout = pt4("t.Foo", "t.Fvv", p, &ept4, N, Nc, no, nv);

  // The reference comes from another program's SCF and gets 1e-9. The two evaluators share
  // orbitals and integrals, so only rounding separates them and 1e-12 is enough.
  EXPECT_NEAR(ept4, kWaterMp4SdtqAll, 1e-9);
  EXPECT_NEAR(ept4, emp4, 1e-12);
  if (msg_master) {
    // rfind with position 0 tests whether the report starts with this text. The sizes follow from
    // 5 occupied and 19 virtual orbitals: 5*19 = 95, 95*95 = 9025 and 95*95*95 = 857375.
    EXPECT_EQ(pout.rfind("\n\n pt4SDTQ:\n No= 5, Nv= 19, Nvo=   95, Nvvoo=     9025, Nvvvooo=           857375\n", 0),
              0u)
        << pout;
    for (const char* label : {" E(2)  =", " E(3)  =", " E(4)1 =", " E(4)2 =", " E(4)4 =", " E(4)3 =", " E(4)  =",
                              " E(c)  =", " E     ="}) {
      const double a = value_after(pout, label), b = value_after(mout, label);
      // A label missing from the report arrives as NAN; this check then shows the whole report.
      EXPECT_TRUE(std::isfinite(a)) << label << pout;
      EXPECT_NEAR(a, b, 2e-10) << label;
    }
    EXPECT_NEAR(value_after(pout, " E(4)1 =") + value_after(pout, " E(4)2 =") + value_after(pout, " E(4)3 =") +
                    value_after(pout, " E(4)4 ="),
                value_after(pout, " E(4)  ="), 3e-10);
    // The digit after E(4) is the excitation level: 1 singles, 2 doubles, 3 triples, 4 quadruples.
    // The triples reference is formed as SDTQ minus SDQ.
    EXPECT_NEAR(value_after(pout, " E(4)1 ="), kWaterMp4SAll, 1e-9);
    EXPECT_NEAR(value_after(pout, " E(4)2 ="), kWaterMp4DAll, 1e-9);
    EXPECT_NEAR(value_after(pout, " E(4)4 ="), kWaterMp4QAll, 1e-9);
    EXPECT_NEAR(value_after(pout, " E(4)3 ="), kWaterMp4SdtqAll - kWaterMp4SdqAll, 1e-9);
  }
  // The outputs the two evaluators share.
  const std::pair<const std::string*, TcShape> shared[] = {
      {&m.Poooo, s.oooo}, {&m.Pvooo, s.vooo}, {&m.Pvvoo, s.vvoo}, {&m.Pvovo, s.vvoo}, {&m.Pvvvo, s.vvvo},
      {&m.Pvvvv, s.vvvv}, {&m.T1, s.vo},      {&m.T, s.vvoo},     {&m.Z, s.vvoo}};
  // Must list the outputs in the same order as shared, since one index k runs through both.
  const std::string* pshared[] = {&p.Poooo, &p.Pvooo, &p.Pvvoo, &p.Pvovo, &p.Pvvvo, &p.Pvvvv, &p.T1, &p.T, &p.Z};
  // Copies of the first run's outputs, needed because the next run overwrites the p arrays. The
  // order matters later: entries 0 to 5 are the two-particle blocks and entry 7 is T.
  std::vector<Vec> pvals;
  for (size_t k = 0; k < 9; ++k) {
    pvals.push_back(ta::get(pshared[k]->c_str(), shared[k].second, 0));
    EXPECT_LT(max_diff(pvals.back(), ta::get(shared[k].first->c_str(), shared[k].second, 0)), 1e-12)
        << *pshared[k];
  }
  // The one-particle blocks: -2 and +2 the symmetrised contractions of
  // Z = T + 2 T22 with T; the diagonal densities (occupied ones counted
  // with the opposite sign) lose their diagonals.
  const Vec Poo = ta::get(p.Poo.c_str(), s.oo, 0), Pvv = ta::get(p.Pvv.c_str(), s.vv, 0);
  const Vec pdo = ta::get(p.d_o.c_str(), s.o1, 0), mdo = ta::get(m.d_o.c_str(), s.o1, 0);
  const Vec pdv = ta::get(p.d_v.c_str(), s.v1, 0), mdv = ta::get(m.d_v.c_str(), s.v1, 0);
  // The MP4 diagonal is split in PT4: what is missing from its d_o has to be found on the diagonal
  // of Poo. The next line checks the same for the virtual orbitals.
  for (int i = 0; i < no; ++i) EXPECT_NEAR(mdo[i] - pdo[i], Poo[static_cast<size_t>(i) * (no + 1)], 1e-12) << i;
  for (int a = 0; a < nv; ++a) EXPECT_NEAR(mdv[a] - pdv[a], Pvv[static_cast<size_t>(a) * (nv + 1)], 1e-12) << a;
  // Demands bitwise equality, so both triangles must hold the same stored value, not two
  // separately summed ones.
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < i; ++j) EXPECT_EQ(Poo[i + static_cast<size_t>(no) * j], Poo[j + static_cast<size_t>(no) * i]);

  // An off-diagonal element of Foo (diagonal unchanged, so the denominators
  // stay) adds <T|Y> to E(3), Y the pair-symmetric first-order image of
  // -2 T dFoo; the first-order amplitudes and E(2) do not change.
  {
    // E(3) is linear in the off-diagonal Fock element, so h need not be small: the difference of
    // the two runs is the whole effect, with no higher-order remainder.
    const double h = 0.05;
    Vec Fd = Fo;
    // Both mirror elements are changed to keep the block symmetric; for no = 5 they are elements 5
    // and 1.
    Fd[0 + static_cast<size_t>(no) * 1] += h;
    Fd[1 + static_cast<size_t>(no) * 0] += h;
    ta::put("t.Foo", s.oo, 0, Fd);
    double e = 0.0;
    const std::string out = pt4("t.Foo", "t.Fvv", p, &e, N, Nc, no, nv);
    // Taken from the first run, which is valid because the unchanged diagonal leaves these
    // amplitudes as they were.
    const Vec& T = pvals[7];
    // <T|Y> with Y(a,b,i,j) = -h [T(a,b,1-i,j) (i < 2) + T(a,b,i,1-j) (j < 2)]:
    // by the pair symmetry of T both halves give the same sum.
    const auto at = [&](int a, int b, int i, int j) { return a + nv * (b + static_cast<int64_t>(nv) * (i + no * j)); };
    // Only occupied orbitals 0 and 1 are coupled, so i stops at 2 and 1 - i is its partner. The
    // factor -2 holds the minus sign of the occupied term and the two equal halves; 2T minus T
    // with a and b exchanged is the closed-shell spin sum.
    double d3 = 0.0;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < 2; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a)
            d3 += -2.0 * h * T[at(a, b, 1 - i, j)] * (2.0 * T[at(a, b, i, j)] - T[at(b, a, i, j)]);
    if (msg_master) {
      EXPECT_NEAR(value_after(out, " E(2)  ="), value_after(pout, " E(2)  ="), 1e-12);
      EXPECT_NEAR(value_after(out, " E(3)  =") - value_after(pout, " E(3)  ="), d3, 2e-10) << d3;
      // Makes sure the expected shift is at least 500 times the 2e-10 tolerance; with a tiny d3
      // the check above would pass even if the Fock element were ignored.
      EXPECT_GT(std::fabs(d3), 1e-7);
    }
    ta::put("t.Foo", s.oo, 0, Fo);
  }

  // Outputs naming the integral and Fock arrays, as the driver passes them.
  {
    // Only the two diagonals need new arrays; the other names in d belong to the transformation or
    // to p.
    tc_create_array("ci.do", 1, no, 0, 0, 1);
    tc_create_array("ci.dv", 1, nv, 0, 0, 1);
    const Vec Fvv0 = ta::get("ci.Fvv", s.vv, 0), Foo0 = ta::get("ci.Foo", s.oo, 0);
    // The same diagonal blocks as in the first run, so that its energy and outputs can serve as
    // the expected values.
    ta::put("ci.Foo", s.oo, 0, Fo);
    ta::put("ci.Fvv", s.vv, 0, Fv);
    // Outputs laid over the inputs. Do not pass d to release(): that would free arrays which
    // release(p) and tran_closed_free free below.
    Outs d{"ci.do",     "ci.dv",     "ci.Foo",    "ci.Fvv",    "ci.Roooo", "ci.Rvooo", "ci.Rvvoo",
           "ci.Rvovo",  "ci.Rvvvo",  "ci.Rvvvv",  p.T1,        p.T,        p.Z};
    double e = 0.0;
    pt4("ci.Foo", "ci.Fvv", d, &e, N, Nc, no, nv);
    // Holds only if the evaluator is done with each input before it writes the output of the same
    // name.
    EXPECT_NEAR(e, ept4, 1e-12);
    const std::string* dn[] = {&d.Poooo, &d.Pvooo, &d.Pvvoo, &d.Pvovo, &d.Pvvvo, &d.Pvvvv};
    // Compared with the saved copies, because the p arrays now hold the results of the run with
    // the changed Fock element.
    for (size_t k = 0; k < 6; ++k)
      EXPECT_LT(max_diff(ta::get(dn[k]->c_str(), shared[k].second, 0), pvals[k]), 1e-12) << *dn[k];
    // Poo and Pvv were also read before that run, so they still describe the diagonal case.
    EXPECT_LT(max_diff(ta::get("ci.Foo", s.oo, 0), Poo), 1e-12);
    EXPECT_LT(max_diff(ta::get("ci.Fvv", s.vv, 0), Pvv), 1e-12);
    tc_free_array("ci.dv");
    tc_free_array("ci.do");
  }
  release(p);
  release(m);
  tc_free_array("t.Fvv");
  tc_free_array("t.Foo");
  tran_closed_free(n, 1, 4);
}

}  // namespace
