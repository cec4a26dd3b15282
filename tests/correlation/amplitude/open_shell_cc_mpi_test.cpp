// Open-shell CCD, CID and CCSD (def2-svp, the program's own UHF orbitals, 1
// to 4 processes): the hydroxyl radical against psi4's ccenergy UCCSD and
// numpy spin-orbital UCCD and UCID on psi4's UHF orbitals
// (tools/amplitude_os_psi4_ref.py), also with the ladder over basis-function
// pairs and no vvvv arrays named; water with alpha and beta alike against
// the closed-shell solvers on the same orbitals (all electrons with the
// vvvv ladder, frozen core with the basis-function ladder); the
// basis-function ladder of the three spin blocks (by the pass over the
// stream and by the packed operators) against the vvvv ladder, and the
// same-spin residuals antisymmetric with it.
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
#include "correlation/amplitude/amplitude_os_psi4_ref.inc"
#include "correlation/amplitude/amplitude_psi4_ref.inc"

// Nine electrons in a doublet: five alpha and four beta, so the spin blocks have different sizes
// and a mix-up of alpha and beta extents shows. The bond points along no coordinate axis.
const char* kHydroxyl =
    " $molecule units=bohr mult=2 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.2 0.1 1.83\n $end\n";
// A singlet, used where alpha and beta must come out alike and the closed-shell solvers can serve
// as the reference.
const char* kWater =
    " $molecule units=bohr mult=1 cartesian set=def2-svp\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n "
    "$end\n";

enum class Method { CCD, CID, CCSD, CISD };
const char* name(Method m) {
  return m == Method::CCD ? "CCD" : m == Method::CID ? "CID" : m == Method::CCSD ? "CCSD" : "CISD";
}
// Used by the open-shell solvers; solve_closed passes 60 itself, so the two sides of a comparison
// have the same limit.
int g_iterations = 60;  // iteration limit of the solvers

// Reads the number after the first match of label, which must have the exact spacing of the
// printed line. A missing label or number gives NaN, which fails any EXPECT_NEAR it enters.
double printed(const std::string& out, const std::string& label) {
  const size_t p = out.find(label);
  double v = NAN;
  if (p != std::string::npos) std::sscanf(out.c_str() + p + label.size(), "%lf", &v);
  return v;
}

// UHF reference, integrals over basis functions in "VNNNN".
void reference(const char* molecule) {
  // restrict=0 asks for the unrestricted SCF for water too, so both spin sets of orbitals and Fock
  // matrices are there for the open-shell transform.
  sf::setup_input(
      " $control task=energy theory=hf basis=basis.lib $end\n $scf restrict=0 convergence=1e-11 $end\n"
      " $integral cutij=1e-14 $end\n" +
      std::string(molecule));
  if (msg_master) store_write_int("Derivative", 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  // The orbitals and the integrals in VNNNN stay in place after this, so a test calls reference()
  // once and can then run several solvers on the same state.
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (capture) testing::internal::GetCapturedStdout();
}

// oa and ob count the correlated occupied orbitals of each spin, without the Nc frozen ones; va
// and vb count the virtuals.
struct Dims {
  int N, Nc, oa, ob, va, vb;
};
// For the hydroxyl radical Na = 5 and Nb = 4. With Nc = 1 this gives oa = 4, ob = 3, va = N - 5
// and vb = N - 4, so the beta virtual space is larger by one. The values are listed in the order
// of the struct's fields.
Dims dims(int Nc) {
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na"), nb = sf::stored_int("Nb");
  return {N, Nc, na - Nc, nb - Nc, N - na, N - nb};
}

struct Result {
  double ecorr = 0.0;
  std::string out;
};

// The integral record of the doubles solvers with the vvvv names v.
AmpDoublesIntsOs doubles_ints(const Dims& d, const char* const* v) {
  // Passes names and extents, not data. The three entries of v may be null, which is how the
  // callers leave out the vvvv integrals, and Rvvooba is null in each call. Designated
  // initialisers must stay in the order of the fields' declaration.
  return {.eoa = "ci.eoa", .eob = "ci.eob", .eva = "ci.eva", .evb = "ci.evb", .Rooooaa = "ci.Rooooaa",
          .Roooobb = "ci.Roooobb", .Rooooab = "ci.Rooooab", .Rvvooaa = "ci.Rvvooaa", .Rvvoobb = "ci.Rvvoobb",
          .Rvvooab = "ci.Rvvooab", .Rvvooba = nullptr, .Rvovoaa = "ci.Rvovoaa", .Rvovobb = "ci.Rvovobb",
          .Rvovoba = "ci.Rvovoba", .Rvovoab = "ci.Rvovoab", .Rvvvvaa = v[0], .Rvvvvbb = v[1], .Rvvvvab = v[2],
          .oa = d.oa, .ob = d.ob, .va = d.va, .vb = d.vb};
}

// The basis-function ladder arrays (amplitude pairs Tnn, ladder pairs Gnn).
AmpAoLadderOs ladder_arrays(const Dims& d) {
  // Filled by position, so the order of names and extents has to follow the declaration of
  // AmpAoLadderOs. VNNNN, Ca and Cb are what reference() left in the store.
  return {"ci.Tnnooaa", "ci.Tnnoobb", "ci.Tnnooab", "ci.Gnnooaa", "ci.Gnnoobb", "ci.Gnnooab", "VNNNN", "Ca", "Cb",
          d.N, d.Nc};
}

// Picks the solver by method and hands it the names that the transform and driver_arrays() use.
// ladder = 0 selects the vvvv integrals and 1 the basis-function ladder. The CISD call takes no
// ladder argument and names the vvvv arrays directly, so it belongs with ladder = 0.
void run_solver(Method m, const Dims& d, int ladder, const double* eref, double* etot) {
  const char* v[3] = {"ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab"};
  if (ladder != 0) v[0] = v[1] = v[2] = nullptr;  // never read with the ladder flag set
  // The Q and G names in this record are not among those driver_arrays() creates, and the same
  // holds for the Q, G and A work names of the CCSD record; the caller here supplies just the
  // names.
  if (m == Method::CCD)
    amp_ccd_solve_os(doubles_ints(d, v), "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Tvvooba",
                     AmpQuadraticWorkOs{.Qooooaa = "ci.Qooooaa", .Qoooobb = "ci.Qoooobb", .Qooooab = "ci.Qooooab",
                                        .Qvovoaaaa = "ci.Qvovoaaaa", .Qvovobbbb = "ci.Qvovobbbb",
                                        .Qvovoaabb = "ci.Qvovoaabb", .Qvovobbaa = "ci.Qvovobbaa",
                                        .Qvovoabab = "ci.Qvovoabab", .Qvovobaba = "ci.Qvovobaba", .Qooa = "ci.Qooa",
                                        .Qoob = "ci.Qoob", .Qvva = "ci.Qvva", .Qvvb = "ci.Qvvb", .Gaa = "ci.Gvvooaa",
                                        .Gbb = "ci.Gvvoobb", .Gab = "ci.Gvvooab"},
                     ladder_arrays(d), eref, etot, ladder, g_iterations, 1e-10);
  else if (m == Method::CID)
    amp_cid_solve_os(doubles_ints(d, v), "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", "ci.Zvvooaa", "ci.Zvvoobb",
                     "ci.Zvvooab", ladder_arrays(d), "ci.Znnooaa", "ci.Znnoobb", "ci.Znnooab", eref, etot, ladder,
                     g_iterations, 1e-10);
  else if (m == Method::CISD)
    amp_cisd_solve_os("ci.eoa", "ci.eob", "ci.eva", "ci.evb", "ci.Fvoa", "ci.Fvob", "ci.Rooooaa", "ci.Roooobb",
                      "ci.Rooooab", "ci.Rvoooaa", "ci.Rvooobb", "ci.Rvoooba", "ci.Rvoooab", "ci.Rvvooaa", "ci.Rvvoobb",
                      "ci.Rvvooab", "ci.Rvovoaa", "ci.Rvovobb", "ci.Rvovoba", "ci.Rvovoab", "ci.Rvvvoaa", "ci.Rvvvobb",
                      "ci.Rvvvoba", "ci.Rvvvoab", "ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab", "ci.Tvoa", "ci.Tvob",
                      "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", eref, etot, d.oa, d.ob, d.va, d.vb, g_iterations,
                      1e-10);
  else
    amp_ccsd_solve_os(AmpCcsdOs{.eoa = "ci.eoa", .eob = "ci.eob", .eva = "ci.eva", .evb = "ci.evb", .Fa = "ci.Fvoa",
                                .Fb = "ci.Fvob", .Rooooaa = "ci.Rooooaa", .Roooobb = "ci.Roooobb",
                                .Rooooab = "ci.Rooooab", .Rvoooaa = "ci.Rvoooaa", .Rvooobb = "ci.Rvooobb",
                                .Rvoooba = "ci.Rvoooba", .Rvoooab = "ci.Rvoooab", .Rvvooaa = "ci.Rvvooaa",
                                .Rvvoobb = "ci.Rvvoobb", .Rvvooab = "ci.Rvvooab", .Rvovoaa = "ci.Rvovoaa",
                                .Rvovobb = "ci.Rvovobb", .Rvovoba = "ci.Rvovoba", .Rvovoab = "ci.Rvovoab",
                                .Rvvvoaa = "ci.Rvvvoaa", .Rvvvobb = "ci.Rvvvobb", .Rvvvoba = "ci.Rvvvoba",
                                .Rvvvoab = "ci.Rvvvoab", .Rvvvvaa = v[0], .Rvvvvbb = v[1], .Rvvvvab = v[2],
                                .T1a = "ci.Tvoa", .T1b = "ci.Tvob", .Taa = "ci.Tvvooaa", .Tbb = "ci.Tvvoobb",
                                .Tab = "ci.Tvvooab", .Tba = "ci.Tvvooba", .G1a = "ci.Gvoa", .G1b = "ci.Gvob",
                                .Gaa = "ci.Gvvooaa", .Gbb = "ci.Gvvoobb", .Gab = "ci.Gvvooab", .Aaa = "ci.Avvooaa",
                                .Abb = "ci.Avvoobb", .Aab = "ci.Avvooab", .Aba = "ci.Avvooba", .Qooooaa = "ci.Qooooaa",
                                .Qoooobb = "ci.Qoooobb", .Qooooab = "ci.Qooooab", .Qvoooaa = "ci.Qvoooaa",
                                .Qvooobb = "ci.Qvooobb", .Qvoooba = "ci.Qvoooba", .Qvoooab = "ci.Qvoooab",
                                .Qvovoaaaa = "ci.Qvovoaaaa", .Qvovobbbb = "ci.Qvovobbbb", .Qvovoaabb = "ci.Qvovoaabb",
                                .Qvovobbaa = "ci.Qvovobbaa", .Qvovoabab = "ci.Qvovoabab", .Qvovobaba = "ci.Qvovobaba",
                                .Qooa = "ci.Qooa", .Qoob = "ci.Qoob", .Qvva = "ci.Qvva", .Qvvb = "ci.Qvvb",
                                .Qvoa = "ci.Qvoa", .Qvob = "ci.Qvob", .oa = d.oa, .ob = d.ob, .va = d.va, .vb = d.vb},
                      ladder_arrays(d), eref, etot, ladder, g_iterations, 1e-10);
}

// The driver's arrays of one open-shell solver run (created in this order,
// freed in reverse).
struct DriverArrays {
  // Names in order of creation. The object stands for the arrays in the store, so hand it on by
  // reference: a copy would free the same names a second time.
  std::vector<std::string> names;
  // A two-index array passes 0 for s and b, as ci.Tvoa does; the four-index ones give all four
  // extents. The name is noted after the creation, so the destructor sees just the arrays that
  // were made.
  void create(const char* n, int r, int c, int s, int b) {
    tc_create_array(n, r, c, s, b, 1);
    names.emplace_back(n);
  }
  // Runs at the end of the enclosing block, which the callers close before tran_open_free, so
  // these arrays go before the transform's.
  ~DriverArrays() {
    for (auto it = names.rbegin(); it != names.rend(); ++it) tc_free_array(it->c_str());
  }
};

// Creates one common set for all methods, whether or not a method uses each array. The same-spin
// blocks have equal pairs of extents; the ab blocks run over va, vb, oa, ob.
void driver_arrays(DriverArrays& a, const Dims& d) {
  a.create("ci.Tvoa", d.va, d.oa, 0, 0);
  a.create("ci.Tvob", d.vb, d.ob, 0, 0);
  for (const char* x : {"ci.Tvvooaa", "ci.Zvvooaa"}) a.create(x, d.va, d.va, d.oa, d.oa);
  for (const char* x : {"ci.Tvvoobb", "ci.Zvvoobb"}) a.create(x, d.vb, d.vb, d.ob, d.ob);
  for (const char* x : {"ci.Tvvooab", "ci.Zvvooab"}) a.create(x, d.va, d.vb, d.oa, d.ob);
  // The exchanged form of the mixed-spin doubles, with both pairs of extents swapped against
  // ci.Tvvooab.
  a.create("ci.Tvvooba", d.vb, d.va, d.ob, d.oa);
  // The ladder arrays run over all N basis functions in their first two indices, in place of the
  // virtuals, and keep the occupied pair.
  for (const char* x : {"ci.Tnnooaa", "ci.Gnnooaa", "ci.Znnooaa"}) a.create(x, d.N, d.N, d.oa, d.oa);
  for (const char* x : {"ci.Tnnoobb", "ci.Gnnoobb", "ci.Znnoobb"}) a.create(x, d.N, d.N, d.ob, d.ob);
  for (const char* x : {"ci.Tnnooab", "ci.Gnnooab", "ci.Znnooab"}) a.create(x, d.N, d.N, d.oa, d.ob);
}

// One complete run: transform the integrals for this Nc, create the driver's arrays, solve, check
// the CID coefficients, and free everything again. Nothing it creates is left behind, so runs with
// other methods or another Nc can follow under the same names.
Result solve_open(Method m, int Nc, int ladder) {
  const Dims d = dims(Nc);
  const TranOpenNames n = tran_open_default_names();
  tran_open_create(n, d.N, d.oa, d.ob, d.va, d.vb, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", n, d.N, Nc, d.oa, d.ob, d.va, d.vb, 4);
  // The transform's text is dropped, and its capture must end before the one around the solver
  // begins, since googletest allows a single stdout capture at a time.
  if (msg_master) testing::internal::GetCapturedStdout();
  Result r;
  {
    // The inner block ends the life of these arrays before tran_open_free is called.
    DriverArrays a;
    driver_arrays(a, d);
    const double eref = 0.0;
    double etot = 0.0;
    // The normalised CID coefficients: a marker the solver must leave alone
    // without the ladder flag.
    const TcShape zaa{d.va, d.va, d.oa, d.oa, 1};
    // The product starts with an int64_t so that the whole of it is computed in 64 bits.
    const std::vector<double> marker = ta::values(7, int64_t{d.va} * d.va * d.oa * d.oa);
    ta::put("ci.Zvvooaa", zaa, 0, marker);
    if (msg_master) testing::internal::CaptureStdout();
    run_solver(m, d, ladder, &eref, &etot);
    if (msg_master) r.out = testing::internal::GetCapturedStdout();
    if (m == Method::CID) {
      // Both arrays are fetched on all processes, outside any master-only branch, because the
      // comparison below runs everywhere.
      const std::vector<double> z = ta::get("ci.Zvvooaa", zaa, 0), t = ta::get("ci.Tvvooaa", zaa, 0);
      // With the ladder flag Z = T / (1 + S(T,T)), S(T,T) from the last
      // iteration line's T (printed to 8 decimals).
      double tnorm = 0.0;
      // Each match overwrites tnorm, so the value of the last iteration remains. The offset 4 is
      // the length of " T =".
      for (size_t p = r.out.find(" T ="); p != std::string::npos; p = r.out.find(" T =", p + 1))
        std::sscanf(r.out.c_str() + p + 4, "%lf", &tnorm);
      // Processes other than the master have an empty r.out and still hold 0 here, but they need
      // the same norm for their own comparison.
      msg_op(&tnorm, 1, MSG_DOUBLE, 0, 'b');
      double dev = 0.0;
      // The largest deviation from the expected array. The printed T is a norm and is squared: T =
      // 0.2 gives the factor 1 / 1.04 = 0.9615. Rounding T at the eighth decimal then shifts this
      // factor by about 2e-9, which is why the bound is 1e-8 and not tighter.
      for (size_t p = 0; p < z.size(); ++p)
        dev = std::fmax(dev, std::fabs(z[p] - (ladder != 0 ? t[p] / (1.0 + tnorm * tnorm) : marker[p])));
      if (ladder != 0) {
        EXPECT_LT(dev, 1e-8) << "normalised CID coefficients";
      } else {
        // An exact zero is asked for, as the marker must come back unchanged and no arithmetic is
        // involved.
        EXPECT_EQ(dev, 0.0) << "CID without the ladder flag wrote its normalised coefficients";
      }
    }
    msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
    // The reference energy was 0, so the total is the correlation energy itself.
    r.ecorr = etot;
  }
  tran_open_free(n, 4);
  return r;
}

// The closed-shell solver of the same method on the alpha orbitals.
double solve_closed(Method m, int Nc, int ladder) {
  // Takes the occupation, Fock matrix and orbitals of alpha spin alone. This matches the
  // open-shell run only when alpha and beta agree, as they do for singlet water.
  const int N = sf::stored_int("Nbasis"), na = sf::stored_int("Na");
  const int no = na - Nc, nv = N - na;
  const TranClosedNames n = tran_closed_default_names();
  tran_closed_create(n, N, Nc, no, nv, 1, 4);
  // A single capture covers the transform and the solver; its text is thrown away, as the test
  // needs just the energy.
  if (msg_master) testing::internal::CaptureStdout();
  tran_closed_shell_integrals("VNNNN", "Fa", "Ca", n, N, Nc, no, nv, 1, 4, 0);
  tc_create_array("ci.Tvo", nv, no, 0, 0, 1);
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Tnnoo", N, N, no, no, 1);
  tc_create_array("ci.Gnnoo", N, N, no, no, 1);
  const double eref = 0.0;
  double etot = 0.0;
  // With the ladder flag the vvvv name is null, as in run_solver().
  const char* vvvv = ladder != 0 ? nullptr : "ci.Rvvvv";
  // CID has two entry points, one for each kind of ladder: the plain one takes the vvvv name, the
  // other the basis-function arrays. CCD and CCSD have one each and take the flag. CISD has no
  // branch of its own and would end in the CCSD call, so it must not be passed here.
  if (m == Method::CCD)
    amp_ccd_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", vvvv, "ci.Tvvoo", "ci.Gvvoo", "ci.Qoooo",
                  "ci.Qvvoo", "ci.Qoo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv,
                  ladder, 60, 8, 1e-10);
  else if (m == Method::CID && ladder == 0)
    amp_cid_solve("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", vvvv, "ci.Tvvoo", &eref, &etot, no, nv, 60, 8,
                  1e-10);
  else if (m == Method::CID)
    amp_cid_solve_b("ci.eo", "ci.ev", "ci.Roooo", "ci.Rvvoo", "ci.Rvovo", "ci.Tvvoo", "ci.Tvvoo", "ci.Gvvoo",
                    "ci.Tnnoo", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, Nc, no, nv, 60, 8, 1e-10);
  else
    amp_ccsd_solve("ci.eo", "ci.ev", "ci.Fvo", "ci.Roooo", "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", vvvv,
                   "ci.Tvo", "ci.Tvvoo", "ci.Gvo", "ci.Gvvoo", "ci.Avvoo", "ci.Bvvoo", "ci.Qoooo", "ci.Qvooo",
                   "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv", "ci.Tnnoo", "ci.Gnnoo", "VNNNN", "Ca", &eref, &etot, N, Nc,
                   no, nv, ladder, 60, 8, 1e-10);
  if (msg_master) testing::internal::GetCapturedStdout();
  // Freed in reverse order of creation, before the transform's arrays.
  for (const char* x : {"ci.Gnnoo", "ci.Tnnoo", "ci.Tvvoo", "ci.Tvo"}) tc_free_array(x);
  tran_closed_free(n, 1, 4);
  msg_op(&etot, 1, MSG_DOUBLE, 0, 'b');
  return etot;
}

TEST(OpenShellCc, HydroxylEqualsPsi4AndSpinOrbitalReferences) {
  reference(kHydroxyl);
  // An unrestricted SCF can settle in more than one state. The correlation references hold for one
  // of them, so a mismatch ends the test here.
  ASSERT_NEAR(sf::stored_double("ESCF"), kHydroxylUhfCc, 1e-9);  // the same UHF state as psi4's
  struct Case {
    Method m;
    int ladder;
    double ref;
  };
  // CID and CCSD appear with both ladders against one reference value, because the way the ladder
  // is computed must not change the energy.
  for (const Case& c :
       {Case{Method::CCD, 0, kHydroxylUccd}, Case{Method::CID, 0, kHydroxylUcid}, Case{Method::CCSD, 0, kHydroxylUccsd},
        Case{Method::CCSD, 1, kHydroxylUccsd}, Case{Method::CID, 1, kHydroxylUcid},
        // With the driver's exchanged doubles in the store, which the solver
        // must leave there (the driver frees them after it).
        Case{Method::CISD, 0, kHydroxylUcisd}}) {
    const Result r = solve_open(c.m, 0, c.ladder);
    if (getenv("SF_VERBOSE") != nullptr && msg_master) std::printf("%s", r.out.c_str());
    EXPECT_NEAR(r.ecorr, c.ref, 1e-9) << name(c.m) << " ladder " << c.ladder;
    // The energy was checked on all processes; the checks that follow need the printed text, which
    // the master alone has.
    if (!msg_master) continue;
    // The second-order lines are the UMP2 energy and its parts.
    const bool cc = c.m == Method::CCD;
    // CCD prints its second-order lines with a different layout from the other methods, so the
    // labels depend on cc.
    const double e2 = printed(r.out, cc ? " E(2)      =" : "     E(2)  =");
    EXPECT_NEAR(e2, kHydroxylUmp2, 1e-10);
    double parts = 0.0;
    for (const char* l : {"aa", "bb", "ab"})
      parts += printed(r.out, (cc ? std::string(" E(2)") + l + "    =" : std::string("     E(2)") + l + "="));
    // These solvers print singles parts as well. For canonical UHF orbitals they vanish by
    // Brillouin's theorem, which is why one UMP2 reference serves the methods with and without
    // singles.
    if (c.m == Method::CCSD || c.m == Method::CISD)
      parts += printed(r.out, "     E(2)a =") + printed(r.out, "     E(2)b =");
    // Wider than the check of E(2) itself, since the rounding of three or five printed parts adds
    // up.
    EXPECT_NEAR(parts, e2, 3e-10);
    if (c.m == Method::CCSD) {
      EXPECT_NEAR(printed(r.out, " E(CCSD) = "), r.ecorr, 1e-9);
      // Compares positions in the text: the T1 line must come before the final energy. If it is
      // missing, find returns npos, the largest size_t, and the check fails as well.
      EXPECT_LT(r.out.find(" T1="), r.out.find(" E(CCSD) = "));
    }
  }
}

// Number of places where what occurs in s. The search resumes one character after each match, so
// overlapping matches would count too; what must not be empty.
int count(const std::string& s, const std::string& what) {
  int c = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++c;
  return c;
}

// Reads the extrapolation weights back from the printed " diis:" lines and checks how their number
// grows from step to step, which the converged energy would not reveal.
TEST(OpenShellCc, DiisDepth) {
  reference(kHydroxyl);
  // Depth 5: from the fifth DIIS step on, five weights newest first.
  const Result r = solve_open(Method::CCSD, 0, 0);
  if (msg_master) {
    // One iteration goes without an extrapolation, so there is one " diis:" line fewer than there
    // are " it." lines.
    EXPECT_EQ(count(r.out, " diis:"), count(r.out, " it.") - 1);
    std::vector<int> weights;
    for (size_t p = r.out.find(" diis:"); p != std::string::npos; p = r.out.find(" diis:", p + 1)) {
      const size_t e = r.out.find('\n', p);
      int n = 0;
      double w = 0.0, sum = 0.0;
      // The weights start after the six characters of " diis:" and take ten characters each. A
      // line with 30 characters after the label gives n = 3.
      for (size_t q = p + 6; q < e; q += 10, ++n) {
        std::sscanf(r.out.c_str() + q, "%lf", &w);
        sum += w;
      }
      EXPECT_NEAR(sum, 1.0, 1e-4);  // the weights of one step add up to one (printed to 5 decimals)
      weights.push_back(n);
    }
    // Has to be fatal: with fewer steps, the resize below would pad the list with zeros in place
    // of cutting it.
    ASSERT_GE(weights.size(), 7u);
    // The first seven steps are enough to see the growth to five and two more steps at that depth,
    // and the check does not depend on how many iterations the solver takes.
    weights.resize(7);
    EXPECT_EQ(weights, (std::vector<int>{1, 2, 3, 4, 5, 5, 5}));
  }
}

TEST(OpenShellCc, AlphaEqualsBetaGivesTheClosedShellSolvers) {
  reference(kWater);
  // All electrons with the vvvv ladder; CCSD also with frozen core through
  // the basis-function ladder.
  const struct {
    Method m;
    int Nc;
  } cases[] = {{Method::CCD, 0}, {Method::CID, 0}, {Method::CCSD, 0}, {Method::CCSD, 1}};
  // The frozen-core count doubles as the ladder flag: Nc = 0 runs with the vvvv integrals, Nc = 1
  // with the basis-function ladder.
  for (const auto& [m, Nc] : cases) {
    const int ladder = Nc;
    // The open-shell run frees its arrays before the closed-shell one starts, and both read the
    // same orbitals and the same VNNNN.
    const Result r = solve_open(m, Nc, ladder);
    const double closed = solve_closed(m, Nc, ladder);
    EXPECT_NEAR(r.ecorr, closed, 1e-10) << name(m) << " Nc " << Nc;
    // Ties this case to an outside value too, since the two solvers agreeing with each other does
    // not show that both are right.
    if (m == Method::CCD && Nc == 0) {
      EXPECT_NEAR(r.ecorr, kWaterCcdAll, 1e-9);
    }
    // The total could hide errors of opposite sign in the two same-spin parts, so they are
    // compared with each other as well.
    if (msg_master) {  // equal alpha and beta parts
      const std::string aa = m == Method::CCD ? " E(2)aa    =" : "     E(2)aa=";
      const std::string bb = m == Method::CCD ? " E(2)bb    =" : "     E(2)bb=";
      EXPECT_NEAR(printed(r.out, aa), printed(r.out, bb), 1e-12);
    }
  }
}

// Largest |X(a,b,i,j) + X(b,a,i,j)| and |X(a,b,i,j) + X(a,b,j,i)| of a
// same-spin block.
double antisymmetry_defect(const std::vector<double>& x, int no, int nv) {
  // The index a runs fastest and j slowest. With nv = 3 and no = 2, the element (1,2,0,1) is at 1
  // + 3 * (2 + 3 * (0 + 2 * 1)) = 25 of 36. For a equal to b or i equal to j the sum is twice the
  // element, so nonzero values there count as a defect too.
  double e = 0.0;
  const auto at = [&](int a, int b, int i, int j) { return x[a + nv * (b + nv * (i + static_cast<size_t>(no) * j))]; };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          e = std::fmax(
              e, std::fmax(std::fabs(at(a, b, i, j) + at(b, a, i, j)), std::fabs(at(a, b, i, j) + at(a, b, j, i))));
  return e;
}

// Computes one CID residual from fixed amplitudes in three ways and compares it element by
// element, which tests the ladder without the iterations of a solver in between.
TEST(OpenShellCc, BasisFunctionLadderEqualsVvvvLadder) {
  reference(kHydroxyl);
  const Dims d = dims(1);  // frozen core: the virtual blocks start after core and occupied orbitals
  const TranOpenNames n = tran_open_default_names();
  tran_open_create(n, d.N, d.oa, d.ob, d.va, d.vb, 4);
  if (msg_master) testing::internal::CaptureStdout();
  tran_open_shell_integrals("VNNNN", "Fa", "Fb", "Ca", "Cb", n, d.N, d.Nc, d.oa, d.ob, d.va, d.vb, 4);
  if (msg_master) testing::internal::GetCapturedStdout();
  {
    DriverArrays a;
    driver_arrays(a, d);
    // The residual blocks are created here because driver_arrays() does not include them and the
    // test has to read them back.
    a.create("ci.Gvvooaa", d.va, d.va, d.oa, d.oa);
    a.create("ci.Gvvoobb", d.vb, d.vb, d.ob, d.ob);
    a.create("ci.Gvvooab", d.va, d.vb, d.oa, d.ob);
    // Amplitudes: the first-order ones (antisymmetric same-spin blocks).
    tc_update_doubles_os("ci.Tvvooaa", "ci.Rvvooaa", "ci.eoa", "ci.eoa", "ci.eva", "ci.eva", d.oa, d.oa, d.va, d.va, -1,
                         0.0, -1.0);
    tc_update_doubles_os("ci.Tvvoobb", "ci.Rvvoobb", "ci.eob", "ci.eob", "ci.evb", "ci.evb", d.ob, d.ob, d.vb, d.vb, -1,
                         0.0, -1.0);
    tc_update_doubles_os("ci.Tvvooab", "ci.Rvvooab", "ci.eoa", "ci.eob", "ci.eva", "ci.evb", d.oa, d.ob, d.va, d.vb, -1,
                         0.0, -1.0);
    // Same order of blocks as in G, kV and the result vectors: aa, bb, ab. The extents must match
    // those the arrays were created with.
    const TcShape shape[3] = {{d.va, d.va, d.oa, d.oa, 1}, {d.vb, d.vb, d.ob, d.ob, 1}, {d.va, d.vb, d.oa, d.ob, 1}};
    const char* G[3] = {"ci.Gvvooaa", "ci.Gvvoobb", "ci.Gvvooab"};
    std::vector<double> mo[3], ao[3], pk[3];
    const char* const kV[3] = {"ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab"};
    const char* const kNoV[3] = {nullptr, nullptr, nullptr};
    // route 1: the vvvv ladder; 0: the pass over the integral stream; 2:
    // the packed operators the iterative solvers build once per solve.
    for (const int route : {1, 0, 2}) {
      // Route 1 gets the full residual from this call. The other two pass null vvvv names and flag
      // 0, then have the ladder added to the same G arrays by the call further down.
      const int vvvv = route == 1 ? 1 : 0;
      amp_resid_cid_os(doubles_ints(d, vvvv ? kV : kNoV), "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", G[0], G[1], G[2],
                       vvvv);
      // Stays empty on routes 0 and 1. On route 0 the empty record is what sends the ladder call
      // to the pass over the stream.
      AmpPackedLadder packed;
      if (route == 2) {
        packed = amp_ladder_packed_for_solve_os("ci.Lnnnn", "VNNNN", d.oa, d.ob, 1);
        // With no panels, route 2 would go over the stream just like route 0, and the comparison
        // of the packed operators would prove nothing.
        EXPECT_GT(packed.panels, 0) << "the solvers would pass over the stream every iteration";
      }
      if (route != 1)
        amp_ao_ladder_os_either(packed, "VNNNN", "Ca", "Cb", "ci.Tnnooaa", "ci.Tnnoobb", "ci.Tnnooab", "ci.Gnnooaa",
                                "ci.Gnnoobb", "ci.Gnnooab", "ci.Tvvooaa", "ci.Tvvoobb", "ci.Tvvooab", G[0], G[1], G[2],
                                d.N, d.Nc, d.oa, d.ob, d.va, d.vb);
      // Called in each round, also for the empty record of routes 0 and 1, so that ci.Lnnnn does
      // not outlive route 2.
      amp_ladder_packed_free(packed);
      // G is overwritten by the next route, so each result is copied out here: route 1 to mo, 0 to
      // ao, 2 to pk.
      for (int k = 0; k < 3; ++k) (route == 1 ? mo : route == 0 ? ao : pk)[k] = ta::get(G[k], shape[k], 0);
    }
    for (int k = 0; k < 3; ++k) {
      // size records the largest element of the vvvv result, so that two blocks of zeros cannot
      // pass as agreement.
      double diff = 0.0, packed_diff = 0.0, size = 0.0;
      for (size_t p = 0; p < mo[k].size(); ++p) {
        diff = std::fmax(diff, std::fabs(mo[k][p] - ao[k][p]));
        packed_diff = std::fmax(packed_diff, std::fabs(mo[k][p] - pk[k][p]));
        size = std::fmax(size, std::fabs(mo[k][p]));
      }
      EXPECT_LT(diff, 1e-11) << "block " << k;  // both from integrals screened at 1e-14
      EXPECT_LT(packed_diff, 1e-11) << "block " << k << ", packed operators";
      EXPECT_GT(size, 1e-3) << "block " << k;
    }
    // Checked for aa and bb only: antisymmetry under exchange holds within one spin, and in the ab
    // block the two virtual indices even have different ranges. The bound is tighter than the
    // 1e-11 above because this is a property of one result, not a comparison of two routes.
    EXPECT_LT(antisymmetry_defect(ao[0], d.oa, d.va), 1e-14);
    EXPECT_LT(antisymmetry_defect(ao[1], d.ob, d.vb), 1e-14);
    EXPECT_LT(antisymmetry_defect(pk[0], d.oa, d.va), 1e-14);
    EXPECT_LT(antisymmetry_defect(pk[1], d.ob, d.vb), 1e-14);
  }
  // After the inner block, so the driver's arrays and the residuals are already gone.
  tran_open_free(n, 4);
}

}  // namespace
