// The calculation driver's switchboard: which module each theory, "four",
// shell and integral mode reaches first, and the combinations it refuses.
// The modules of this build's later subsystems end the run with their own
// name, which tells the branch taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "dft/functional.hpp"
#include "driver/task.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Two table-driven tests check how a calculation is dispatched. A RunVars describes one
// calculation, and write_run_vars turns it into the named store records that the driver reads, so
// it has to run before each call into the driver. The first test expects task_calc_point to end
// the run for each row of kCases and matches the closing text, which shows the module reached or
// the refusal. The second does the same for task_check_finite_field, except that rows without a
// message expect it to return. Both write into one runtime, initialized once per test, so each
// case overwrites the records of the case before it.
struct RunVars {
  // Many cases fill this struct by position, so the order of the fields is fixed: {"DFT", 0, 0, 1,
  // 5, 5, 40} means four 0, neval 0, restricted 1, na 5, nb 5 and nfit 40. A field inserted in the
  // middle would silently shift those values. Designated initializers must follow the same order
  // to compile.
  const char* theory = "DFT";
  // The cases run this from 0 to 5. Theory DFT has a method for 0 to 4, and 5 checks the refusal
  // of an unknown value.
  int four = 0;
  // 0 stands for the first calculation, which makes the initial guess. With theory DFT, four 0 and
  // nfit 40, neval 0 ends at "Initial Guess", while the default 1 goes on to "SCF Equations".
  // Cases that must be refused before the guess set 0, because a check made too late would then
  // show the guess's text instead.
  int neval = 1;
  // 1 asks for restricted orbitals and 0 for unrestricted ones. Together with na and nb it decides
  // the TDDFT cases: 6 and 5 electrons are refused when restricted but reach the SCF when
  // unrestricted.
  int restricted = 1;
  // Equal counts make a closed shell. The open-shell cases use 6 and 5.
  int na = 5, nb = 5;
  // 0 means no fitting basis, which the density-functional SCF refuses. Cases that should get past
  // that check set 40.
  int nfit = 0;
  // -1 selects the in-memory reference path, which computes energies only and has neither a field
  // term nor a scalar-relativistic Hamiltonian.
  int direct = 0;
  // All zero means no external field. The field cases set different components and signs, for
  // example -0.01 along the second axis for DFT with four 3, so a check that looked at one
  // component or only at positive values would miss some of them.
  double field[3] = {0.0, 0.0, 0.0};
  // The refusal prints this with two decimals, so 0.2 has to be matched as "0.20".
  double exact = 0.0;  // fraction of exact exchange of the functional
};


// The entries the control group, the set-up and the option readers leave
// for one calculation.
void write_run_vars(const RunVars& v) {
  // The buffer starts zeroed and the copy stops one byte short of its end, so the word stays
  // terminated even if a name is too long, in which case it is cut. The full width is stored, so
  // nothing of a longer earlier name such as DFT_CNO is left behind DFT.
  char theory[kTaskWordBytes] = {};
  std::strncpy(theory, v.theory, kTaskWordBytes - 1);
  store_write("theory", 0, theory, kTaskWordBytes);
  // The size arguments of store_write are byte counts written by hand: 8 for two int32_t, 16 for
  // two doubles, 24 for three. Changing an element type or an array length means changing the
  // count as well.
  const int32_t natom[2] = {3, 0};
  store_write("Natom", 0, natom, 8);
  store_write_int("NEval", v.neval);
  store_write_int("four", v.four);
  const int32_t necp[2] = {0, 0};
  store_write("Necp", 0, necp, 8);
  store_write_int("restrict", v.restricted);
  // Each of these records holds two numbers, and both get the same value: na 6 and nb 5 are stored
  // as Na {6, 6} and Nb {5, 5}.
  const int32_t ncore[2] = {1, 1}, na[2] = {v.na, v.na}, nb[2] = {v.nb, v.nb}, nactive[2] = {0, 0};
  store_write("Ncore", 0, ncore, 8);
  store_write("Na", 0, na, 8);
  store_write("Nb", 0, nb, 8);
  store_write("Nactive", 0, nactive, 8);
  store_write_int("dual", 0);
  store_write_int("Nbasis", 24);
  const int32_t state[2] = {0, 1};
  store_write("state", 0, state, 8);
  // Written for every case, also when it is 0, so the 40 of a fitted case does not carry over to
  // the next one.
  store_write_int("Nfit", v.nfit);
  // A fitting basis comes with the input's defaults: the Coulomb-metric fit
  // and the exchange-correlation energy of the fitted density.
  if (v.nfit > 0) {
    // The store takes the character's code as an integer. The word is nonzero, as the refusal text
    // in kNoFittingBasis demands. Nothing here resets fit or fitxc for a later case with nfit 0.
    store_write_int("fit", 'V');
    store_write_int("fitxc", 1);
  }
  // The empty braces initialize the whole struct, because all its bytes go into the store below
  // and only the exact-exchange fraction is set by the case.
  Functional functional{};
  functional.exact_exchange = v.exact;
  store_write("functional", 0, &functional, sizeof functional);
  store_write_int("direct", v.direct);
  // The values from here to wave are the same for every case, so two cases differ only through
  // what their RunVars says.
  const double cutij[2] = {1e-12, 1e-10};
  store_write("cutij", 0, cutij, 16);
  store_write_double("ricut", 1e-10);
  store_write_int("v_alg", 0);
  store_write_int("v_typ", 0);
  store_write_int("scf_procedure", 0);
  store_write_int("grid_adapt", 1);
  const double convergence[2] = {1e-6, 1e-5};
  store_write("convergence", 0, convergence, 16);
  store_write_int("iterations", 30);
  store_write_double("scf.xmax", 0.5);
  const int32_t polariz[2] = {0, 1};
  store_write("polariz", 0, polariz, 8);
  store_write_int("magnetic", 0);
  const int32_t ndiis[2] = {5, 8};
  store_write_int("ci_Niter", 30);
  store_write("ci_ndiis", 0, ndiis, 8);
  store_write_int("ci_v4", 0);
  store_write_double("ci_ecut", 1e-8);
  store_write_int("nwave", 1);
  store_write_double("wave", 0.0);
  store_write("field", 0, v.field, 24);
  // An all-zero buffer is stored, so the record exists but holds an empty string.
  char save[128] = {};
  store_write("scfsave", 0, save, 128);
}

// One row of the dispatch table: the store contents, the order of derivative asked for, and the
// text that must come out.
struct Case {
  // Shown in the trace of a failure, so it should tell the row apart from its neighbours.
  const char* what;
  RunVars vars;
  // 0 asks for the energy, 1 for the gradient and 2 for the second derivatives. It is passed
  // straight to task_calc_point.
  int derivative;
  // Literal parentheses need a double backslash, as in "\\(direct=-1\\)", while a plain dot stands
  // for any one character, as around the name in "read .closed.". A row may give only part of the
  // text: the hybrid case with four 3 starts at " fraction 0.25".
  const char* message;  // regex of what the run ends with
};

// Shared by the rows that combine neval 0 with nfit 0. It holds no regex metacharacters, so it
// matches literally.
constexpr const char* kNoFittingBasis =
    "\n The density-functional SCF fits the density in an auxiliary basis: the control word fit must not be 0";

// Names the first module reached, or the refusal of the branch.
const Case kCases[] = {
    {"first calculation makes the guess", {"DFT", 0, 0, 1, 5, 5, 40}, 0, "\n Initial Guess"},
    {"DFT four 0", {"DFT", 0, 1, 1, 5, 5, 40}, 1, "\n SCF Equations:\n"},
    {"DFT four 1", {"DFT", 1, 1, 1, 5, 5, 40}, 2, "\n Scalar Relativistic Density Functional Calculation:\n"},
    {"DFT four 2", {"DFT", 2, 1, 1, 5, 5, 40}, 1, "read .closed."},
    {"DFT four 3", {"DFT", 3, 1, 1, 5, 5, 40}, 1, "read .Molecule."},
    {"DFT four 4 energy", {"DFT", 4, 1, 1, 5, 5, 40}, 0, "read .closed."},
    {"DFT four 4 gradient", {"DFT", 4}, 1, " theory DFT with four=4 gives no derivatives"},
    {"DFT four 2 Hessian", {"DFT", 2}, 2, " theory DFT with four=2 gives no second derivatives: .*use derivative=numeric"},
    {"DFT four 5", {"DFT", 5}, 0, " theory DFT: no method for four=5"},
    {"LEDFT energy", {"LEDFT", 0, 1, 1, 5, 5, 40}, 0, "\n S,T,V Integrals:\n"},
    {"LEDFT gradient", {"LEDFT"}, 1, " theory LEDFT gives the energy only"},
    {"RIDFT gradient", {"RIDFT", 0, 1, 1, 5, 5, 40}, 1, "\n S,T,V Integrals:\n"},
    {"RIDFT Hessian", {"RIDFT"}, 2, " theory RIDFT gives no second derivatives: .*use derivative=numeric"},
    {"DFT_CNO closed shell", {"DFT_CNO", 0, 1, 1, 5, 5, 40}, 0, "read .Molecule."},
    {"DFT_CNO gradient", {"DFT_CNO"}, 1, " theory DFT_CNO gives the energy only"},
    {"DFT_CNO open shell", {"DFT_CNO", 0, 1, 1, 6, 5}, 1,
     " theory DFT_CNO runs on a closed-shell restricted reference with four=0"},
    {"DFT_CNO open shell Hessian", {"DFT_CNO", 0, 1, 1, 6, 5}, 2,
     " theory DFT_CNO runs on a closed-shell restricted reference with four=0"},
    {"DFT_CNO four 1", {"DFT_CNO", 1}, 0, " theory DFT_CNO runs on a closed-shell restricted reference with four=0"},
    {"OSDFT", {"OSDFT", 0, 1, 1, 5, 5, 40}, 1, "\n Open-Shell Singlet Density Functional Model:\n"},
    {"OSDFT Hessian", {"OSDFT"}, 2, " theory OSDFT gives no second derivatives: .*use derivative=numeric"},
    {"OSDFT four 1", {.theory = "OSDFT", .four = 1, .neval = 0}, 1, " theory OSDFT needs four=0, not 1"},
    {"OSDFT four 2", {.theory = "OSDFT", .four = 2, .neval = 0}, 0, " theory OSDFT needs four=0, not 2"},
    {"DFCIS", {"DFCIS", 0, 1, 1, 5, 5, 40}, 0, "\n SCF Equations:\n"},
    {"DFCIS open shell", {"DFCIS", 0, 1, 1, 6, 5}, 0, " theory DFCIS needs restricted closed-shell orbitals"},
    {"DFCIS unrestricted", {"DFCIS", 0, 1, 0}, 0, " theory DFCIS needs restricted closed-shell orbitals"},
    {"DFCIS four 1", {"DFCIS", 1}, 0, " theory DFCIS needs four=0, not 1"},
    {"DFCIS gradient", {"DFCIS"}, 1, " theory DFCIS gives the energies only"},
    {"TDDFT four 1", {"TDDFT", 1, 1, 1, 5, 5, 40}, 1, "\n Scalar Relativistic Density Functional Calculation:\n"},
    {"TDDFT unrestricted open shell", {"TDDFT", 0, 1, 0, 6, 5, 40}, 1, "\n SCF Equations:\n"},
    {"TDDFT restricted open shell", {"TDDFT", 0, 1, 1, 6, 5}, 0, " restricted open-shell orbitals are not supported"},
    {"TDDFT four 2", {"TDDFT", 2}, 0, " theory TDDFT needs four=0 or 1, not 2"},
    {"TDDFT Hessian", {"TDDFT"}, 2, " theory TDDFT gives no second derivatives: .*use derivative=numeric"},
    // Without a fitting basis (fit=0) every density-functional SCF is
    // refused before the guess; the scalar-relativistic and two-component
    // fitted SCFs, OSDFT and DFT_CNO ended on a missing store record.
    {"DFT four 0 without fitting basis", {"DFT", 0, 0}, 1, kNoFittingBasis},
    {"DFT four 1 without fitting basis", {"DFT", 1, 0}, 0, kNoFittingBasis},
    {"DFT four 2 without fitting basis", {"DFT", 2, 0}, 1, kNoFittingBasis},
    {"DFT four 3 without fitting basis", {"DFT", 3, 0}, 0, kNoFittingBasis},
    {"OSDFT without fitting basis", {"OSDFT", 0, 0}, 0, kNoFittingBasis},
    {"DFT_CNO without fitting basis", {"DFT_CNO", 0, 0}, 0, kNoFittingBasis},
    {"TDDFT four 1 without fitting basis", {"TDDFT", 1, 0}, 1, kNoFittingBasis},
    {"DFCIS without fitting basis", {"DFCIS", 0, 0}, 0, kNoFittingBasis},
    {"HF stored integrals", {"HF"}, 1, "\n S,T,V Integrals:\n"},
    {"HF reference driver", {"HF", 0, 1, 1, 5, 5, 0, -1}, 1, " The in-memory reference path \\(direct=-1\\) computes energies only"},
    {"HF Hessian", {"HF"}, 2, " theory HF gives no analytic second derivatives .* use derivative=numeric.*task EXTREMAL needs them analytic"},
    {"CCSD4T Hessian", {"CCSD4T"}, 2, " theory CCSD4T gives no analytic second derivatives"},
    {"HF reference driver Hessian", {"HF", 0, 1, 1, 5, 5, 0, -1}, 2,
     " The in-memory reference path \\(direct=-1\\) computes energies only"},
    {"HF reference driver four 1", {.theory = "HF", .four = 1, .neval = 0, .direct = -1}, 0,
     " The in-memory reference path \\(direct=-1\\) has no scalar-relativistic Hamiltonian: for four=1 use "
     "direct=0 in the integral group \\(the fitted theories, such as RIHF, also take direct=1\\)"},
    {"HF four 2", {"HF", 2}, 1, "\n S,T,V Integrals:\n"},
    {"MP2 four 2 Hessian", {"MP2", 2}, 2, " theory MP2 with two-component integrals: no second derivatives"},
    {"CCSD four 2 gradient", {"CCSD", 2}, 1, " theory CCSD with two-component integrals: a gradient is available for HF and MP2"},
    {"HF four 2 fitted", {"HF", 2, 1, 1, 5, 5, 40}, 0, "\n S,T,V Integrals:\n"},
    {"HF four 2 fitted gradient", {"HF", 2, 1, 1, 5, 5, 40}, 1,
     " theory HF with fitted two-component integrals: no derivatives"},
    {"unknown theory name", {"CCSD(T)"}, 0, " theory CCSD\\(T\\) names no method; the theory words are SCRIPT MM NDDO DFT"},
    {"unknown theory name gradient", {"CCSD(T)"}, 1, " theory CCSD\\(T\\) names no method"},
    {"unknown theory name Hessian", {"CCSD(T)"}, 2, " theory CCSD\\(T\\) names no method"},
    {"MM", {"MM", 0, 0}, 2, "read .Molecule."},
    {"MM prefix only", {"MMX"}, 0, " theory MMX names no method"},
    {"NDDO", {"NDDO", 0, 0}, 1, "read .Molecule."},
    {"NDDO Hessian", {"NDDO"}, 2, " theory NDDO gives no second derivatives: .*use derivative=numeric"},
    {"field line before the guess",
     {"DFT", 0, 0, 1, 5, 5, 40, 0, {0.01, -0.02, 0.0}},
     0,
     "\n field= 0.010000,-0.020000, 0.000000\n\n\n Initial Guess"},

    // A hybrid functional where the SCF builds no exchange matrix: refused
    // before the guess (NEval 0), except by the main SCF (theory DFT with
    // four 0), which refuses it itself, and RIDFT, which has the exchange
    // matrix.
    {"DFT four 1 hybrid", {.theory = "DFT", .four = 1, .neval = 0, .exact = 0.2}, 0,
     "\n The functional has a fraction 0.20 of exact exchange, but theory DFT with four=1 builds no exchange "
     "matrix: use theory=RIDFT"},
    {"DFT four 2 hybrid", {.theory = "DFT", .four = 2, .neval = 0, .exact = 0.2}, 1,
     " theory DFT with four=2 builds no exchange matrix: use a functional without exact exchange, or "
     "theory=RIDFT with four=0 or 1"},
    {"DFT four 3 hybrid", {.theory = "DFT", .four = 3, .neval = 0, .exact = 0.25}, 0,
     " fraction 0.25 of exact exchange, but theory DFT with four=3 builds no exchange matrix"},
    {"DFT four 4 hybrid", {.theory = "DFT", .four = 4, .neval = 0, .exact = 0.2}, 0,
     " theory DFT with four=4 builds no exchange matrix"},
    {"TDDFT four 1 hybrid", {.theory = "TDDFT", .four = 1, .neval = 0, .exact = 0.2}, 0,
     " theory TDDFT with four=1 builds no exchange matrix: use a functional without exact exchange\n"},
    // The excited states with four 0 rest on the main SCF: refused before
    // the guess, without pointing to RIDFT (which has no excited states).
    {"TDDFT four 0 hybrid", {.theory = "TDDFT", .neval = 0, .exact = 0.2}, 0,
     " theory TDDFT with four=0 builds no exchange matrix: use a functional without exact exchange\n"},
    {"DFCIS hybrid", {.theory = "DFCIS", .neval = 0, .exact = 0.25}, 0,
     " theory DFCIS with four=0 builds no exchange matrix: use a functional without exact exchange\n"},
    {"LEDFT hybrid", {.theory = "LEDFT", .neval = 0, .exact = 0.2}, 0,
     " theory LEDFT with four=0 builds no exchange matrix: use theory=RIDFT"},
    {"OSDFT hybrid", {.theory = "OSDFT", .neval = 0, .exact = 0.2}, 0,
     " theory OSDFT with four=0 builds no exchange matrix: use a functional without exact exchange\n"},
    {"DFT_CNO hybrid", {.theory = "DFT_CNO", .neval = 0, .exact = 0.2}, 0,
     " theory DFT_CNO with four=0 builds no exchange matrix"},
    {"DFT four 0 hybrid", {.theory = "DFT", .nfit = 40, .exact = 0.2}, 0, "\n SCF Equations:\n"},
    {"RIDFT four 1 hybrid", {.theory = "RIDFT", .four = 1, .nfit = 40, .exact = 0.2}, 0, "\n S,T,V Integrals:\n"},

    // An electric field where the model has no field term, and gradients in
    // a field with four other than 0 (no field terms): refused before the
    // guess. The paths that apply it reach their modules.
    {"DFT four 1 field", {.theory = "DFT", .four = 1, .neval = 0, .field = {0.0, 0.0, 0.01}}, 0,
     "\n The external electric field \\(field= in the control group\\) is left out by theory DFT with four=1: "
     "theory DFT applies it with four=0"},
    {"DFT four 2 field", {.theory = "DFT", .four = 2, .neval = 0, .field = {0.01, 0.0, 0.0}}, 1,
     " is left out by theory DFT with four=2"},
    {"DFT four 3 field", {.theory = "DFT", .four = 3, .neval = 0, .field = {0.0, -0.01, 0.0}}, 0,
     " is left out by theory DFT with four=3"},
    {"DFT four 4 field", {.theory = "DFT", .four = 4, .neval = 0, .field = {0.0, 0.0, 0.01}}, 0,
     " is left out by theory DFT with four=4"},
    {"TDDFT four 1 field", {.theory = "TDDFT", .four = 1, .neval = 0, .field = {0.0, 0.0, 0.01}}, 0,
     " is left out by theory TDDFT with four=1: theories DFCIS and TDDFT apply it with four=0"},
    {"OSDFT field", {.theory = "OSDFT", .neval = 0, .field = {0.0, 0.0, 0.01}}, 0,
     " is left out by theory OSDFT with four=0: the model has no field term"},
    {"DFT_CNO field", {.theory = "DFT_CNO", .neval = 0, .field = {0.0, 0.0, 0.01}}, 0,
     " is left out by theory DFT_CNO with four=0: the model has no field term"},
    {"HF four 2 field", {.theory = "HF", .four = 2, .neval = 0, .field = {0.0, 0.0, 0.01}}, 0,
     " is left out by theory HF with four=2: the two-component Hartree-Fock and MP2 have no field term"},
    {"MP2 four 2 field gradient", {.theory = "MP2", .four = 2, .neval = 0, .field = {0.0, 0.0, 0.01}}, 1,
     " is left out by theory MP2 with four=2"},
    {"HF four 2 fitted field", {.theory = "HF", .four = 2, .neval = 0, .nfit = 40, .field = {0.0, 0.0, 0.01}}, 0,
     " is left out by theory HF with four=2"},
    {"HF reference driver field", {.theory = "HF", .neval = 0, .direct = -1, .field = {0.0, 0.0, 0.01}}, 0,
     " is left out by theory HF with four=0: the in-memory reference path \\(direct=-1\\) has no field term"},
    {"RIDFT four 1 field", {.theory = "RIDFT", .four = 1, .nfit = 40, .field = {0.0, 0.0, 0.01}}, 0,
     "\n S,T,V Integrals:\n"},
    {"RIDFT four 1 field gradient", {.theory = "RIDFT", .four = 1, .nfit = 40, .field = {0.0, 0.0, 0.01}}, 1,
     "\n A gradient in an external electric field \\(field= in the control group\\) needs four=0: with four=1 "
     "the gradient leaves out the terms of the field"},
    {"LEDFT four 1 field", {.theory = "LEDFT", .four = 1, .nfit = 40, .field = {0.0, 0.0, 0.01}}, 0, "\n S,T,V Integrals:\n"},
    {"HF four 1 field", {.theory = "HF", .four = 1, .field = {0.0, 0.0, 0.01}}, 0, "\n S,T,V Integrals:\n"},
    {"HF four 1 field gradient", {.theory = "HF", .four = 1, .field = {0.0, 0.0, 0.01}}, 1,
     " A gradient in an external electric field .* needs four=0: with four=1"},
    {"DFT four 0 field gradient", {.theory = "DFT", .nfit = 40, .field = {0.0, 0.0, 0.01}}, 1, "\n SCF Equations:\n"},
    {"TDDFT four 0 field gradient", {.theory = "TDDFT", .nfit = 40, .field = {0.0, 0.0, 0.01}}, 1, "\n SCF Equations:\n"},
};

// Every row must end the run, so a combination that returned normally would fail here. The loop
// goes on after each ending, which therefore must not take the test process with it.
TEST(CalcPoint, EachTheoryReachesItsModule) {
  test_runtime_init();
  for (const Case& c : kCases) {
    // All rows share one expectation line, so without the trace a failure would not say which row
    // it belongs to.
    SCOPED_TRACE(c.what);
    write_run_vars(c.vars);
    // The message alone tells the branches apart. DFT with four 0 and four 1 both end the run, but
    // one with the SCF heading and the other with the scalar-relativistic one.
    EXPECT_FATAL(task_calc_point(c.derivative), c.message);
  }
}

// Task DIPOLE differentiates energies, dipoles and gradients in fields:
// refused before the first field where any of them would leave the field
// out; the function returns where they all have it.
struct DipoleCase {
  // Names the row in the trace of a failure, as in Case.
  const char* what;
  RunVars vars;
  // A null pointer also selects how the test calls the function: without an expected ending, it
  // must simply return.
  const char* message;  // regex of the refusal, nullptr: none
};

// None of the rows sets a field, so the answer has to follow from theory, four and direct alone.
// NDDO passes even with four 1, where DFT, RIDFT and HF need four 0. The closing newline in the
// patterns pins the end of the line: OSDFT must stop after "four=0", whereas the reference path
// adds "and direct=-1".
const DipoleCase kDipoleCases[] = {
    {"DFT four 0", {.theory = "DFT"}, nullptr},
    {"RIDFT four 0", {.theory = "RIDFT", .nfit = 40}, nullptr},
    {"HF four 0", {.theory = "HF"}, nullptr},
    {"NDDO", {.theory = "NDDO", .four = 1}, nullptr},
    {"DFT four 1",
     {.theory = "DFT", .four = 1},
     "\n task DIPOLE is not available for theory DFT with four=1\n DIPOLE needs the energies, dipoles and "
     "gradients in a field: four=0"},
    {"RIDFT four 1", {.theory = "RIDFT", .four = 1, .nfit = 40}, " not available for theory RIDFT with four=1\n"},
    {"HF four 2", {.theory = "HF", .four = 2}, " not available for theory HF with four=2\n"},
    {"OSDFT", {.theory = "OSDFT"}, " not available for theory OSDFT with four=0\n"},
    {"HF reference driver", {.theory = "HF", .direct = -1}, " not available for theory HF with four=0 and direct=-1\n"},
};

// Covers both outcomes of the check, since a version that refused everything or accepted
// everything would pass only half of the rows.
TEST(CalcPoint, FiniteFieldTaskNeedsTheFieldInEnergyAndGradient) {
  test_runtime_init();
  for (const DipoleCase& c : kDipoleCases) {
    SCOPED_TRACE(c.what);
    write_run_vars(c.vars);
    // Rows with a message expect the run to end. For the others the plain call is itself the test:
    // a refusal would end the run instead of coming back to the loop.
    if (c.message)
      EXPECT_FATAL(task_check_finite_field(), c.message);
    else
      task_check_finite_field();
  }
}

}  // namespace
