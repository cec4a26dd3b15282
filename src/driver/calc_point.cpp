// The calculation driver: one energy (and derivatives) at the current
// geometry by the method the stored theory selects.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "correlation/reference/reference.hpp"
#include "dft/functional.hpp"
#include "dft/xc_gradient.hpp"
#include "driver/energy_results.hpp"
#include "driver/print_results.hpp"
#include "driver/task.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "properties/properties.hpp"
#include "rihf/rihf.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/print_option.hpp"
#include "runtime/store.hpp"
#include "scf/ground_state.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"
#include "scf/scf_steps.hpp"
#include "semiempirical/semiempirical.hpp"

namespace {

// Largest SCF gradient norm accepted before first and before second
// derivatives of the standard density-functional path.
constexpr double kGmaxGradient = 0.001;
constexpr double kGmaxHessian = 1e-5;

// Run variables of one calculation. The master reads them from the store;
// the fields marked "master" are not broadcast and are zero elsewhere.
struct CalcVars {
  int32_t ncore = 0, na = 0, nb = 0, nbasis = 0;
  int32_t state[2] = {0, 0};  // state of interest, number of states
  int32_t nfit = 0, four = 0, restricted = 0, necp = 0;
  Functional functional{};
  int32_t direct = 0;
  double cutij[2] = {0.0, 0.0};
  double ricut = 0.0;
  int32_t grid_adapt = 0;
  double convergence[2] = {0.0, 0.0};
  int32_t iterations = 0, v_alg = 0, polariz = 0, magnetic = 0, nwave = 0;
  double xmax = 0.0;                       // master
  double field[3] = {0.0, 0.0, 0.0};       // master
  char save[kSaveNameBytes] = {};          // master
  double* work = nullptr;                  // master: nstates state energies, then nwave photon energies
  bool closed() const { return restricted != 0 && na == nb; }
  const char* ecp() const { return necp != 0 ? "ECP" : nullptr; }
  double* wave() const { return work ? work + state[1] : nullptr; }
};

// Ends the run on every process with one line from the master. All
// processes reach it together (their decisions rest on broadcast values),
// and the barrier lets the master's line out before anyone aborts.
[[noreturn]] void calc_fail_all(const char* format, ...) {
  if (msg_master) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
  }
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

// Derivatives of the standard path rest on an SCF converged below their
// limit; one that met a looser $scf convergence ends the run with the
// limit and the threshold that would meet it.
[[noreturn]] void calc_refuse_loose_scf(const char* what, double gmax, double limit, double threshold) {
  calc_fail_all("\n SCF is far from convergence: %s a largest orbital-rotation gradient of at most %g, and"
                " this SCF stopped at %.3g under $scf convergence = %g: give $scf convergence = %g or below\n",
                what, limit, gmax, threshold, limit);
}

// Master: the run variables in the order of their table, the work array
// with the photon energies, the field and the save name; then the shared
// ones are broadcast.
void calc_read_vars(CalcVars& v) {
  if (msg_master) {
    v.four = store_read_int("four");
    v.necp = store_read_int("Necp");
    v.restricted = store_read_int("restrict");
    v.ncore = store_read_int("Ncore");
    v.na = store_read_int("Na");
    v.nb = store_read_int("Nb");
    v.nbasis = store_read_int("Nbasis");
    store_read("state", 0, v.state, 8);
    v.nfit = store_read_int("Nfit");
    store_read("functional", 0, &v.functional, sizeof(Functional));
    v.direct = store_read_int("direct");
    store_read("cutij", 0, v.cutij, 16);
    v.ricut = store_read_double("ricut");
    v.v_alg = store_read_int("v_alg");
    v.grid_adapt = store_read_int("grid_adapt");
    store_read("convergence", 0, v.convergence, 16);
    v.iterations = store_read_int("iterations");
    v.xmax = store_read_double("scf.xmax");
    v.polariz = store_read_int("polariz");
    v.magnetic = store_read_int("magnetic");
    v.nwave = store_read_int("nwave");
    v.work = mem_alloc_n<double>(static_cast<int64_t>(v.state[1]) + v.nwave);
    std::memset(v.work, 0, 8 * (static_cast<size_t>(v.state[1]) + v.nwave));
    store_read("wave", 0, v.wave(), 8 * static_cast<int64_t>(v.nwave));
    store_read("field", 0, v.field, 24);
    const double fmax = std::fmax(std::fabs(v.field[0]), std::fmax(std::fabs(v.field[1]), std::fabs(v.field[2])));
    if (fmax > 0.0) std::printf("\n field=%9.6lf,%9.6lf,%9.6lf\n\n", v.field[0], v.field[1], v.field[2]);
    store_read("scfsave", 0, v.save, kSaveNameBytes);
    v.save[kSaveNameBytes - 1] = '\0';
  }
  bcast_int(&v.ncore);
  bcast_int(&v.na);
  bcast_int(&v.nb);
  bcast_int(&v.nbasis);
  bcast_int(&v.state[0]);
  bcast_int(&v.state[1]);
  bcast_int(&v.nfit);
  bcast_int(&v.four);
  bcast_int(&v.restricted);
  bcast_int(&v.necp);
  msg_op(&v.functional, sizeof(Functional), MSG_BYTE, 0, 'b');
  bcast_int(&v.direct);
  bcast_double(v.cutij, 2);
  bcast_double(&v.ricut);
  bcast_int(&v.grid_adapt);
  bcast_double(v.convergence, 2);
  bcast_int(&v.iterations);
  bcast_int(&v.v_alg);
  bcast_int(&v.polariz);
  bcast_int(&v.magnetic);
  bcast_int(&v.nwave);
}

// What a run that asks a branch without second derivatives for them can
// do instead.
constexpr const char* kSecondDerivativeAdvice =
    "for a Hessian (task HESSIAN) from differences of gradients use derivative=numeric in the control group; an "
    "optimisation needs no exact=1; task EXTREMAL needs them analytic";

// A branch that cannot deliver the derivative order asked for ends the run
// before any work, rather than printing placeholder results; so do the
// combinations a branch refuses (open shells for DFCIS, four values without
// a method).
void calc_check_branch(std::string_view theory, const CalcVars& v, int derivative) {
  if (theory == "DFT") {
    if (v.four < 0 || v.four > 4)
      calc_fail_all(" theory DFT: no method for four=%d\n", v.four);
    if ((v.four == 2 || v.four == 3) && derivative > 1)
      calc_fail_all(" theory DFT with four=%d gives no second derivatives: %s\n", v.four, kSecondDerivativeAdvice);
    if (v.four == 4 && derivative > 0)
      calc_fail_all(" theory DFT with four=4 gives no derivatives\n");
  } else if (theory == "LEDFT" || theory == "RIDFT") {
    // Their SCFs are real and one-component: the two-block and spinor bases
    // of four 2 to 4 end them in the orthogonalisation of the start.
    if (v.four > 1)
      calc_fail_all(" theory %.*s needs four=0 or 1, not %d (four=2 to 4 run with theory DFT, HF and MP2)\n",
                    static_cast<int>(theory.size()), theory.data(), v.four);
    if (theory == "LEDFT" && derivative > 0) calc_fail_all(" theory LEDFT gives the energy only\n");
    if (theory == "RIDFT" && derivative > 1)
      calc_fail_all(" theory RIDFT gives no second derivatives: %s\n", kSecondDerivativeAdvice);
  } else if (theory == "DFT_CNO") {
    // Other references and four values are refused by calc_check_method.
    if (v.four == 0 && v.closed() && derivative > 0) calc_fail_all(" theory DFT_CNO gives the energy only\n");
  } else if (theory == "OSDFT") {
    // The model's one-electron matrices are the non-relativistic ones.
    if (v.four != 0) calc_fail_all(" theory OSDFT needs four=0, not %d\n", v.four);
    if (derivative > 1) calc_fail_all(" theory OSDFT gives no second derivatives: %s\n", kSecondDerivativeAdvice);
    // Na - 1 pairs and two open orbitals hold 2 Na electrons: only a singlet
    // count is the molecule's.
    if (v.na != v.nb)
      calc_fail_all(" theory OSDFT describes an open-shell singlet: it needs as many alpha as beta electrons "
                    "(multiplicity 1), not %d and %d\n",
                    v.na, v.nb);
  } else if (theory == "DFCIS") {
    if (!v.closed()) calc_fail_all(" theory DFCIS needs restricted closed-shell orbitals\n");
    if (v.four != 0) calc_fail_all(" theory DFCIS needs four=0, not %d\n", v.four);
    if (derivative > 0) calc_fail_all(" theory DFCIS gives the energies only\n");
  } else if (theory == "TDDFT") {
    if (v.restricted != 0 && v.na != v.nb)
      calc_fail_all(" theory TDDFT: restricted open-shell orbitals are not supported: set restrict=0 in the scf "
                    "group for unrestricted open-shell excitations\n");
    if (v.four != 0 && v.four != 1) calc_fail_all(" theory TDDFT needs four=0 or 1, not %d\n", v.four);
    if (derivative > 1) calc_fail_all(" theory TDDFT gives no second derivatives: %s\n", kSecondDerivativeAdvice);
  } else if (v.direct == -1 && v.four == 1) {
    // Every other word with four above 1 goes to the two-component code;
    // the in-memory path builds non-relativistic integrals.
    calc_fail_all(" The in-memory reference path (direct=-1) has no scalar-relativistic Hamiltonian: for four=1 use "
                  "direct=0 in the integral group (the fitted theories, such as RIHF, also take direct=1)\n");
  } else if (derivative > 1 && v.four <= 1 && v.direct != -1) {
    // Every other word (SCRIPT, MM and NDDO do not come here) goes to the
    // correlated-method dispatcher, which computes energies and gradients only;
    // without this a Hessian or an optimisation with exact second derivatives
    // would go on with zero second derivatives.
    calc_fail_all(
        " theory %.*s gives no analytic second derivatives (theory DFT does, with four=0 or 1): %s\n",
        static_cast<int>(theory.size()), theory.data(), kSecondDerivativeAdvice);
  }
}

// The relativistic Hamiltonians (four 1 to 4) have no effective-core-
// potential terms: the scalar-relativistic, small-component and spinor SCFs
// would leave the potentials out and print the energy of bare reduced
// nuclear charges (RbH with the def2 potential: -48.46 instead of -24.64),
// and the spinor start orbitals of atoms with cores cannot be formed. The
// run ends before the guess, for every theory.
void calc_check_core_potentials(const CalcVars& v) {
  if (v.four == 0 || v.necp == 0) return;
  calc_fail_all("\n The basis library gives this molecule effective core potentials (its ecp group), but four=%d has "
                "no core-potential terms: use four=0 with them, or an all-electron library (data/basis-rel.lib for "
                "four=1, data/basis-2c.lib for four=2 to 4, H to Kr)\n",
                v.four);
}

// A hybrid functional on a path whose SCF builds no exchange matrix would
// lose its exact-exchange part without a word: the run ends before any
// work. (Theory DFT with four=0 refuses in the main SCF.) The
// scalar-relativistic, small-component, spinor and four-component SCFs,
// the local-fit le-DFT, the open-shell singlet model and DFT_CNO have
// Coulomb and exchange-correlation terms only; the excited states of
// DFCIS and TDDFT rest on the main SCF or the scalar-relativistic one,
// and the density-fitted SCF with exact exchange (RIDFT) has none.
void calc_check_exact_exchange(std::string_view theory, const CalcVars& v) {
  const double ax = v.functional.exact_exchange;
  if (ax == 0.0) return;
  const bool no_exchange = (theory == "DFT" && v.four >= 1) || theory == "TDDFT" || theory == "DFCIS" ||
                           theory == "LEDFT" || theory == "OSDFT" || theory == "DFT_CNO";
  if (!no_exchange) return;
  const char* instead = "use a functional without exact exchange";
  if (theory == "DFT" && v.four >= 2)
    instead = "use a functional without exact exchange, or theory=RIDFT with four=0 or 1 (the density-fitted SCF "
              "with exact exchange)";
  else if (theory == "DFT" || theory == "LEDFT")
    instead = "use theory=RIDFT, the density-fitted SCF with exact exchange, or a functional without exact exchange";
  calc_fail_all("\n The functional has a fraction %.2f of exact exchange, but theory %.*s with four=%d builds no "
                "exchange matrix: %s\n",
                ax, static_cast<int>(theory.size()), theory.data(), v.four, instead);
}

// The theories of this driver with a density-functional SCF (each fits the
// density in the auxiliary basis).
bool calc_density_functional_theory(std::string_view theory) {
  constexpr std::string_view kWords[] = {"DFT", "LEDFT", "RIDFT", "DFT_CNO", "OSDFT", "DFCIS", "TDDFT"};
  for (std::string_view word : kWords)
    if (theory == word) return true;
  return false;
}

// The density-functional SCFs fit the density in the auxiliary basis. With
// fit=0 the scalar-relativistic and two-component fitted SCFs, the
// open-shell singlet model and DFT_CNO would end on the store's missing
// "Basis2": all of them end the run here, before the guess, as the main SCF
// does.
void calc_check_fitting_basis(std::string_view theory, const CalcVars& v) {
  if (v.nfit != 0 || !calc_density_functional_theory(theory)) return;
  calc_fail_all("\n The density-functional SCF fits the density in an auxiliary basis: the control word fit must not "
                "be 0 (fit=V fits in the Coulomb metric; it is the default, except for theory DFCIS, which needs fit=V "
                "in the control group)\n");
}

// Restricted open-shell orbitals (restrict=1 with Na != Nb) are formed by the
// main SCF, the fitted ones and Hartree-Fock with four 0 or 1. The
// scalar-relativistic, small-component and spinor DFT SCFs and the
// two-component Hartree-Fock know only a closed shell or unrestricted
// orbitals (spinors): they would print the unrestricted energy for the
// restricted model asked for, so the run ends before the guess.
void calc_check_restricted_open_shell(std::string_view theory, const CalcVars& v) {
  if (v.restricted == 0 || v.na == v.nb || v.four == 0) return;
  // The two-component code's words (it refuses the others itself).
  const bool two_component =
      v.four > 1 && (theory == "HF" || theory == "MP2" || theory == "RIMP2" || theory.substr(0, 3) == "SN_");
  const bool unrestricted_only = (theory == "DFT" && v.four >= 1) || two_component;
  if (!unrestricted_only) return;
  calc_fail_all("\n Restricted open-shell orbitals (restrict=1 with %d alpha and %d beta electrons) are not formed by "
                "theory %.*s with four=%d, whose SCF has unrestricted orbitals only: use restrict=0 (restricted open "
                "shells: theory DFT with four=0, or Hartree-Fock with four=0 or 1)\n",
                v.na, v.nb, static_cast<int>(theory.size()), theory.data(), v.four);
}

// The atomic partitions of the density (PRINT word CHARGES), the
// dispersion integral (VDW) and the fitted-density coefficients (FIT) are
// taken over the fitted density, which only the density-functional SCFs
// form: after Hartree-Fock and the correlated methods the fitted
// coefficients (when a fitting basis is given at all) still hold the start
// density, so these words end the run before any work.
void calc_check_fitted_density_prints(std::string_view theory) {
  if (calc_density_functional_theory(theory)) return;
  constexpr const char* kWords[3] = {"CHARGES", "VDW", "FIT"};
  int32_t asked[3] = {0, 0, 0};
  if (msg_master && store_exists("PRINT"))
    for (int k = 0; k < 3; ++k) asked[k] = inp_option_word("PRINT", kWords[k], 0) > 0;
  bcast_int(asked, 3);
  const int k = asked[0] ? 0 : asked[1] ? 1 : asked[2] ? 2 : -1;
  if (k < 0) return;
  calc_fail_all("\n PRINT option %s is not available for theory %.*s: it takes the fitted density of a "
                "density-functional SCF (theories DFT, RIDFT, LEDFT, OSDFT, DFCIS, TDDFT, DFT_CNO)\n",
                kWords[k], static_cast<int>(theory.size()), theory.data());
}

// The theory words this driver runs itself; every other word goes to the
// two-component code (four above 1), the in-memory path (direct -1) or the
// correlated-method dispatcher.
constexpr const char* kOwnTheoryWords = "SCRIPT MM NDDO DFT LEDFT RIDFT DFT_CNO OSDFT DFCIS TDDFT";

// A word that runs no method on its path and reference ends the run before
// any work (the guess included): unknown words with the list of theory
// words, method words with the references they need.
void calc_check_method(std::string_view theory, const CalcVars& v) {
  if (theory == "DFT_CNO" && !(v.four == 0 && v.closed()))
    calc_fail_all("\n theory DFT_CNO runs on a closed-shell restricted reference with four=0\n");
  if (calc_density_functional_theory(theory) || v.four > 1)
    return;  // the two-component entries refuse their unknown words before their SCF
  char line[4096];
  const int refused = v.direct == -1 ? ref_small_system_refusal(theory.data(), line, sizeof line)
                                     : corr_theory_refusal(theory.data(), v.restricted, v.closed() ? 1 : 0, v.direct,
                                                           kOwnTheoryWords, line, sizeof line);
  if (refused) calc_fail_all("%s", line);
}

// An electric field (the control group's field=) enters the one-electron
// Hamiltonian of the main SCF (theory DFT, DFCIS and TDDFT with four=0), of
// RIDFT and LEDFT and of the correlated-method dispatcher (four 0 or 1).
// The other paths have no field term: returns what to use instead when the
// path of theory, four and direct leaves the field out, else nullptr.
const char* calc_field_left_out(std::string_view theory, int four, int direct) {
  if (theory == "DFT")
    return four == 0 ? nullptr : "theory DFT applies it with four=0 (theory RIDFT also with four=1, energy only)";
  if (theory == "DFCIS" || theory == "TDDFT")
    return four == 0 ? nullptr : "theories DFCIS and TDDFT apply it with four=0";
  if (theory == "OSDFT" || theory == "DFT_CNO") return "the model has no field term (theory DFT applies it)";
  if (theory == "RIDFT" || theory == "LEDFT")
    return four <= 1 ? nullptr : "theories RIDFT and LEDFT apply it with four=0 or 1";
  if (four > 1)
    return "the two-component Hartree-Fock and MP2 have no field term (Hartree-Fock and the correlated methods "
           "apply it with four=0, and with four=1 for the energy)";
  if (direct == -1)
    return "the in-memory reference path (direct=-1) has no field term (direct=0 or 1 in the integral group "
           "applies it)";
  return nullptr;
}

// With an electric field, a path that leaves it out, a gradient with four
// other than 0 (whose one-electron gradient has no field terms), or
// analytic second derivatives (whose nuclear block and response leave out
// the position derivatives of the field operator F.r: off by 1e-2 for
// water in a field of 0.03 au) ends the run before any work instead of
// printing field-free results.
void calc_check_field(std::string_view theory, const CalcVars& v, int derivative) {
  int32_t on = 0;
  if (msg_master) on = v.field[0] != 0.0 || v.field[1] != 0.0 || v.field[2] != 0.0;
  bcast_int(&on);
  if (on == 0) return;
  if (const char* instead = calc_field_left_out(theory, v.four, v.direct))
    calc_fail_all("\n The external electric field (field= in the control group) is left out by theory %.*s with "
                  "four=%d: %s\n",
                  static_cast<int>(theory.size()), theory.data(), v.four, instead);
  if (derivative > 0 && v.four != 0)
    calc_fail_all("\n A gradient in an external electric field (field= in the control group) needs four=0: with "
                  "four=%d the gradient leaves out the terms of the field\n",
                  v.four);
  if (derivative > 1)
    calc_fail_all("\n Analytic second derivatives in an external electric field (field= in the control group) leave "
                  "out the terms of the field: %s\n",
                  kSecondDerivativeAdvice);
}

// What the DFT-type SCFs' non-convergence leaves out. An SCF that stalls a
// little above its threshold (the gradient swinging between two values) is
// held by the noise of the integration grid, which more iterations do not
// lift.
constexpr const char* kNoOrbitalResults =
    "no results of its orbitals (raise $scf iterations; an SCF that stalls just above the threshold is held by "
    "the grid's noise: use a finer grid, a smaller $grid accuracy, or a larger $scf convergence)";

// The same for the standard path when its exchange-correlation energy was
// that of the fitted density ("fitxc" non-zero) and the functional holds
// Becke exchange or LYP correlation. Where a fitted spin density changes
// sign beside a steep gradient, the floored density the functional sees
// rises from zero over a span of the density cut-off, and these two terms,
// which grow with the gradient of that floored density (LYP through the
// product of the two spins' gradients, Becke exchange nearly as its length),
// jump where it reaches their own cut-off of 1e-10 and curve steeply above:
// at rho_a = 1e-4, |grad rho_b| = 4e-3 the BLYP energy density jumps by
// 5e-6 at rho_b = 4.5e-9 and has slopes of 1e3 and second derivatives of
// 4e10 in rho_b up to 1e-7 (PBE: 1e-13, 1e-2, 1e5). No step resolves that. UKS BLYP in def2-SVP
// of H2O+, NH3+ and triplet CH2 stalls at 3e-3, 2e-4 and 5e-5, H2O+ also
// with the quasi-Newton and DIIS steps, on a finer grid and with a density
// cut-off of 1e-5; all three converge with fitxc=0 (H2O+ then 3.5e-8 from
// psi4). PBE, bounded in the gradient, converges on the fitted density.
constexpr const char* kNoOrbitalResultsFittedXc =
    "no results of its orbitals (its exchange-correlation energy is that of the fitted density, fitxc of the scf "
    "group, on which Becke exchange and LYP correlation can stall the SCF where a fitted spin density changes "
    "sign: $scf fitxc=0 integrates the orbital density; otherwise raise $scf iterations, or, for an SCF held just "
    "above the threshold by the grid's noise: use a finer grid, a smaller $grid accuracy, or a larger $scf "
    "convergence)";

// The same for the excitation energies of theories TDDFT and DFCIS.
constexpr const char* kNoExcitationEnergies =
    "no excitation energies on its orbitals (raise $scf iterations; an SCF that stalls just above the threshold is "
    "held by the grid's noise: use a finer grid, a smaller $grid accuracy, or a larger $scf convergence)";

// Master: the consequence line of a non-converged SCF of the standard path
// (the scalar-relativistic SCF, four 1, always fits the exchange-correlation
// potential, whatever fitxc says).
const char* calc_standard_dft_consequence(const CalcVars& v) {
  if (!msg_master || v.four != 0 || v.nfit == 0 || v.iterations <= 1 || store_read_int("fitxc") == 0)
    return kNoOrbitalResults;
  const int32_t x = v.functional.exchange, c = v.functional.correlation;
  const bool becke = x == XC_X_B88 || x == XC_X_BPBE || x == XC_X_B88_A;
  const bool lyp = c == XC_C_LYP || c == XC_C_LYP_VWN_RPA || c == XC_C_LYP_PW92;
  return becke || lyp ? kNoOrbitalResultsFittedXc : kNoOrbitalResults;
}

// Every result of the point rests on its SCF: an SCF that stopped above its
// threshold ends the run with the size of its last gradient, and one whose
// energy is not a finite number (a quadrature that the grid group's
// settings left without meaning converges its orbitals all the same) ends
// it too. A grid SCF converges only on its fine grid: one whose iteration
// limit ended it on the coarse grid, below the threshold there, has not
// converged either, and is told so rather than "above the threshold".
// measure names what the SCF's own closing line names.
void calc_require_scf_on(const CalcVars& v, const char* measure, const char* consequence) {
  int32_t converged = 1;
  double gmax = 0.0, escf = 0.0;
  if (msg_master) {
    converged = store_exists("scf_converged") ? store_read_int("scf_converged") : 1;
    gmax = store_exists("scf_Gmax") ? store_read_double("scf_Gmax") : 0.0;
    escf = store_exists("ESCF") ? store_read_double("ESCF") : 0.0;
  }
  int32_t coarse = 0;
  if (msg_master && converged == 0 && !(gmax > v.convergence[0]))
    coarse = store_exists("grid_fine") && store_read_int("grid_fine") == 0 ? 1 : 0;
  bcast_int(&coarse);
  if (coarse != 0)
    calc_fail_all("\n The SCF did not converge: its iterations ended on the coarse grid (%s %.3e, threshold %.3e), "
                  "and it converges only on the fine grid; %s\n",
                  measure, gmax, v.convergence[0], consequence);
  msg_require_converged(converged, "The SCF", measure, gmax, v.convergence[0], consequence);
  bcast_double(&escf);
  if (!std::isfinite(escf))
    calc_fail_all("\n The SCF energy is not a finite number (%g): no results of its orbitals (check the settings of "
                  "the grid group)\n",
                  escf);
}

void calc_require_scf(const CalcVars& v, const char* consequence) {
  calc_require_scf_on(v, "largest orbital-rotation gradient", consequence);
}

// The SCFs with a small component: that of four 2 (and of four 4 before
// its test run) stops on the largest element of its residual, the
// two-component one of four 3 on the norm of its commutator residual.
constexpr const char* kSmallComponentMeasure = "largest residual element";
constexpr const char* kTwoComponentMeasure = "residual norm";

// A converged SCF of the standard and fitted paths must stand on a ground
// state: a quasi-Newton step keeps the occupation of its start, and where
// symmetry forbids the rotation that would change it (an ion whose d and s
// orbitals cannot mix) it converges on an excited configuration. The
// refusal offers the Newton step only where procedure chooses the step (the
// main DFT SCF, four 0) and the run took the quasi-Newton one: the
// scalar-relativistic and the fitted hybrid SCFs take their own step
// whatever procedure says.
void calc_require_ground_state(const CalcVars& v, bool procedure_chooses_step) {
  const bool offer = procedure_chooses_step && v.four == 0 && msg_master && store_read_int("scf_procedure") == 1;
  scf_require_ground_state("The SCF", "ea", "eb", v.na, v.nb, v.restricted, "no results of its orbitals",
                           offer ? ", or take procedure=NR or DIIS in the scf group" : "");
}

// Master: the energy and the terms of the results block that a method may
// leave are set to "not a number" before the point, so that a value the
// method did not compute (DFT_CNO forms no total energy) is left out of the
// results, never printed as a stale or zero value.
void calc_reset_results() {
  if (!msg_master) return;
  const double nan = std::nan("");
  for (const char* e : {"Energy", "ET", "Ev", "EJ", "Ex", "Ec", "Q1"}) store_write_double(e, nan);
  const double d[3] = {nan, nan, nan};
  if (store_exists("Dipole")) store_write("Dipole", 0, d, sizeof d);
}

// Master: the outside program answers with the energy and its derivatives
// only, so its dipole (and, for second derivatives, the dipole derivatives
// and with them the infrared intensities) is "not a number", never the
// set-up's zeros.
void calc_reset_outside_results(int derivative) {
  if (!msg_master) return;
  const double nan = std::nan("");
  const double d[3] = {nan, nan, nan};
  if (store_exists("Dipole")) store_write("Dipole", 0, d, sizeof d);
  if (derivative == 2 && store_exists("DipoleX")) {
    const int64_t n = 9 * int64_t{store_read_int("Natom")};
    std::vector<double> dx(n, nan);
    store_write("DipoleX", 0, dx.data(), 8 * n);
  }
}

// Master: the orbitals of the SCF to the save file.
void calc_save_orbitals(const CalcVars& v, const char* Ca, const char* Cb, const char* ea, const char* eb) {
  if (msg_master) scf_write_vectors(v.save, Ca, Cb, ea, eb, v.nbasis);
}

// SCF of the standard path by four (the branch check admits only 0 and 1).
void calc_scf_by_four(const CalcVars& v) {
  if (v.four == 0)
    scf_run();
  else
    scf_run_scalar_rel();
}

void calc_dft_four_above_one(const CalcVars& v, int derivative) {
  if (v.four == 2) {
    scf_run_small_component();
    calc_require_scf_on(v, kSmallComponentMeasure, kNoOrbitalResults);
    prop_print_results("DFT");
    if (derivative > 0) scf_gradient_four2();
  } else if (v.four == 3) {
    scf_run_df4(v.cutij, v.convergence, "Molecule", "Basis", "Basis2", "Ca", "ea", "df4.D", "df4.W", "d", "fa",
                &v.functional, v.na + v.nb, 2 * v.nbasis, v.iterations);
    calc_require_scf_on(v, kTwoComponentMeasure, kNoOrbitalResults);
    if (derivative > 0)
      scf_gradient_df4(v.cutij, "Molecule", "Basis", "Basis2", "Grid", "df4.D", "df4.W", "d", "fa", "atomic_d",
                       "Gradient", &v.functional);
  } else if (v.four == 4) {
    // The results are those of the small-component SCF; the four-component
    // run after it is a diagnostic without an energy.
    scf_run_small_component();
    calc_require_scf_on(v, kSmallComponentMeasure, kNoOrbitalResults);
    prop_print_results("DFT");
    scf_run_test();
  }
}

void store_free_if_present(const char* name) {
  if (store_exists(name)) store_free(name);
}

// LEDFT and RIDFT: fitted Coulomb (and exchange) with the one-electron
// integrals, energy terms and dipole computed here.
void calc_density_fitted(std::string_view theory, const CalcVars& v, int derivative) {
  const bool ledft = theory == "LEDFT";
  if (msg_master) {
    const int64_t packed = static_cast<int64_t>(v.nfit) * (v.nfit + 1) / 2;
    store_alloc("VMM", 24 * packed);  // three packed metric matrices
    store_alloc("PMM", 8 * packed);
    // Written by the SCF after the three-centre entries, which are freed
    // first: created here, in front of them.
    if (!store_exists("scf_converged")) store_write_int("scf_converged", 0);
    if (!store_exists("scf_Gmax")) store_write_double("scf_Gmax", 1.0);
    if (!store_exists("grid_Wok")) store_write_int("grid_Wok", 0);
  }

  double enuc = 0.0;
  double nuc_moments[9] = {};
  int1e_one_electron_integrals("Molecule", ledft ? nullptr : v.ecp(), "Basis", "S", "H", "T", "Sxyz", nullptr,
                               nullptr, nullptr, nullptr, &enuc, v.field, nuc_moments, v.four, v.cutij[0]);

  double energy[5] = {};  // total, one-electron, Coulomb, exchange, correlation
  const int gradient_follows = derivative == 1;
  if (ledft) {
    fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", "IC", "Cmnn", nullptr,
                                nullptr, nullptr, nullptr, v.four, v.v_alg, v.cutij[0], v.ricut);
    ri_ledft_scf(v.convergence, "S", "H", "IC", "Cmnn", "Molecule", "Basis2", "Grid", "grid_W", "Ca", "Cb", "ea",
                 "eb", "Da", "Db", "Fa", "Fb", "D", "W", "DJ", "FJ", "dJ", "scfG", "scfX", "scfH", "da", "db", "fa",
                 "fb", "atomic_d", &v.functional, enuc, energy, v.restricted, v.na, v.nb, v.nbasis, v.nfit,
                 v.grid_adapt, v.iterations);
  } else {
    fit_invert_metric("Molecule", "Basis2", "mm_b", "VMM", "s", v.ricut);
    if (v.direct == 0) {
      fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr,
                                  "IMNN", "VMNN", nullptr, nullptr, v.four, v.v_alg, v.cutij[0], v.ricut);
      ri_dft_scf_stored(v.convergence[0], v.xmax, "S", "H", "IMNN", "VMNN", "VMM", "Molecule", "Basis2", "Grid",
                        "grid_W", "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D", "W", "DJ", "FJ", "FKa", "FKb",
                        "FKna", "FKnb", "dJ", "scfG", "scfX", "scfH", "VmnoA", "VmnoB", "VmooA", "VmooB", "PmnoA",
                        "PmnoB", "PmooA", "PmooB", "PMM", "da", "db", "fa", "fb", "atomic_d", &v.functional, enuc,
                        energy, v.restricted, v.na, v.nb, v.nbasis, v.nfit, v.grid_adapt, v.iterations,
                        gradient_follows);
    } else {
      fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, v.four, v.v_alg, v.cutij[0], v.ricut);
      ri_dft_scf_direct(v.cutij[0], v.convergence[0], v.xmax, "Molecule", "Basis", "Basis2", "Grid", "grid_W", "Kpr",
                        "Krr", "S", "H", "VMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D", "W", "DJ", "FJ",
                        "FKa", "FKb", "FKna", "FKnb", "dJ", "scfG", "scfX", "scfH", "VmnoA", "VmnoB", "VmooA",
                        "VmooB", "PmooA", "PmooB", "PMM", "da", "db", "d", "fa", "fb", "atomic_d", &v.functional,
                        enuc, energy, v.restricted, v.na, v.nb, v.nbasis, v.nfit, v.four, v.grid_adapt,
                        v.iterations, gradient_follows);
    }
  }
  calc_require_scf(v, kNoOrbitalResults);
  calc_require_ground_state(v, false);

  if (msg_master) {
    // Kinetic energy tr(D T) and the electronic moments tr(D Sxyz_k); the
    // dipole record is nuclear minus electronic moments.
    double kinetic = 0.0;
    double moments[9] = {};
    corr_expectation_values("D", "T", &kinetic, 0, 1, v.nbasis);
    corr_expectation_values("D", "Sxyz", moments, 0, 9, v.nbasis);
    double dipole[9];
    for (int k = 0; k < 9; ++k) dipole[k] = nuc_moments[k] - moments[k];
    store_write("Dipole", 0, dipole, sizeof dipole);
    store_write_double("Energy", energy[0]);
    store_write_double("ESCF", energy[0]);
    store_write_double("ET", kinetic);
    store_write_double("Ev", energy[1] - kinetic);
    store_write_double("EJ", energy[2]);
    store_write_double("Ex", energy[3]);
    store_write_double("Ec", energy[4]);
  }
  // Restricted, these SCFs leave "Cb" and "eb" as the start orbitals: the
  // alpha set serves both spins.
  if (v.restricted != 0)
    calc_save_orbitals(v, "Ca", "Ca", "ea", "ea");
  else
    calc_save_orbitals(v, "Ca", "Cb", "ea", "eb");
  // The surface and potential of PRINT=ISODENSITY stay in the store; made
  // by the results printer, they lie on top of the three-centre entries
  // freed below. They are lifted off meanwhile and written back after.
  const bool iso_new = msg_master && !store_exists("iso_rwg");
  prop_print_results(theory.data());
  std::vector<char> iso_rwg, iso_v;
  if (iso_new && store_exists("iso_rwg") && store_exists("iso_v")) {
    iso_rwg.resize(static_cast<size_t>(store_size("iso_rwg")));
    iso_v.resize(static_cast<size_t>(store_size("iso_v")));
    store_read("iso_rwg", 0, iso_rwg.data(), static_cast<int64_t>(iso_rwg.size()));
    store_read("iso_v", 0, iso_v.data(), static_cast<int64_t>(iso_v.size()));
    store_free("iso_v");
    store_free("iso_rwg");
  }
  const auto restore_iso = [&] {
    if (iso_rwg.empty()) return;
    store_write("iso_rwg", 0, iso_rwg.data(), static_cast<int64_t>(iso_rwg.size()));
    store_write("iso_v", 0, iso_v.data(), static_cast<int64_t>(iso_v.size()));
  };

  if (ledft) {
    store_free_if_present("Cmnn");
    store_free_if_present("IC");
    restore_iso();
    return;
  }
  if (derivative != 1) {
    // The three-centre entries depend on the geometry (their sizes follow
    // the plan): the next point allocates them anew.
    if (v.direct == 0) {
      store_free_if_present("VMNN");
      store_free_if_present("IMNN");
    } else {
      if (v.restricted == 0) store_free_if_present("VmnoB");
      store_free_if_present("VmnoA");
    }
    restore_iso();
    return;
  }

  if (v.four == 0)
    scf_gradient_one_electron_ecp(v.cutij[0], "Molecule", "Basis", v.ecp(), "D", "W", "Gradient", v.field);
  else
    scf_gradient_one_electron(v.cutij[0], "Molecule", "Basis", "D", "W", "Gradient");
  if (v.direct == 0) {
    fit_coulomb_gradient_front("Molecule", "Basis", "Basis2", "Kpr", "Krr", nullptr, nullptr, "IMNN", "VMNN", "PMM",
                               "Gradient", v.four, v.v_alg, v.cutij[0], v.ricut);
    store_free_if_present("VMNN");
    store_free_if_present("IMNN");
  } else {
    fit_metric_gradient_front("PMM", "Gradient", "Molecule", "Basis", "Basis2");
    fit_3c_gradient_front("VmnoA", "Ca", "Gradient", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, v.na, v.four,
                          v.cutij[0]);
    if (v.restricted == 0) {
      fit_3c_gradient_front("VmnoB", "Cb", "Gradient", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, v.nb, v.four,
                            v.cutij[0]);
      store_free_if_present("VmnoB");
    }
    store_free_if_present("VmnoA");
  }
  restore_iso();
  grid_xc_gradient_front("Molecule", "Basis2", "Grid", "Gradient", "da", "db", "atomic_d", &v.functional,
                         v.closed() ? 1 : 0);
}

// The standard density-functional path, four 0 or 1: SCF, properties,
// gradient and analytic second derivatives.
void calc_standard_dft(std::string_view theory, const CalcVars& v, int derivative, int natom) {
  // A model without analytic second derivatives is refused before its SCF.
  if (derivative > 1) resp_hessian_check_model(v.closed() ? 1 : 0);
  calc_scf_by_four(v);
  calc_require_scf(v, calc_standard_dft_consequence(v));
  calc_require_ground_state(v, true);
  if (msg_master) {
    int32_t counts[2] = {0, 0};
    store_read("NevalF", 0, counts, 8);
    std::printf(" %3d F, %4d F1\n", counts[0], counts[1]);
  }
  calc_save_orbitals(v, "Ca", "Cb", "ea", "eb");
  prop_print_results(theory.data());

  double gmax = 0.0;
  if (msg_master) gmax = store_read_double("scf_Gmax");
  bcast_double(&gmax);

  if (v.magnetic != 0 && v.four == 0) nmr_shielding();
  if (v.polariz != 0 && v.closed() && v.necp == 0 && v.four == 0)
    pol_dynamic(v.cutij[0], v.convergence[0], "Molecule", "Basis", "Basis2", "Grid", "Ca", "ea", "invA", "da", "db",
                "fa", "fb", "grid_W", &v.functional, v.wave(), v.nwave, v.na, v.nbasis, v.nfit);

  if (derivative > 0) {
    if (gmax > kGmaxGradient) calc_refuse_loose_scf("the gradient needs", gmax, kGmaxGradient, v.convergence[0]);
    if (v.four == 0)
      scf_gradient();
    else
      scf_gradient_four1();
  }
  if (derivative > 1) {
    if (gmax > kGmaxHessian) calc_refuse_loose_scf("the second derivatives need", gmax, kGmaxHessian, v.convergence[0]);
    const int closed = v.closed() ? 1 : 0;
    resp_hessian_analytic("Molecule", "Basis", "Basis2", v.ecp(), "Grid", &v.functional, v.cutij, v.four, closed,
                          natom, v.na, v.nb, v.nbasis, v.nfit);
    resp_hessian_first_derivatives("Molecule", "Basis", "Basis2", v.ecp(), "Ca", "Cb", "ea", "eb", v.cutij, v.four,
                                   closed, v.na, v.nb);
    resp_cpks_solve(v.convergence[1], "Molecule", "Basis", "Basis2", "Ca", "Cb", "ea", "eb", v.cutij, v.four, closed,
                    v.na, v.nb, v.nbasis, 3 * natom + 3);
    resp_hessian_assemble();
  }
}

// The open-shell singlet model's kinetic energy and dipole moment: one set
// of orbitals, but different spin densities, so from D = Da + Db. Writes
// "ET", "Ev" (one-electron energy minus ET) and "Dipole". Collective.
void calc_osdft_properties(const CalcVars& v, double one_electron) {
  const int64_t nn = static_cast<int64_t>(v.nbasis) * (v.nbasis + 1) / 2;
  double* D = msg_master ? mem_alloc_n<double>(2 * nn) : nullptr;
  if (msg_master) {
    store_read("Da", 0, D, 8 * nn);
    store_read("Db", 0, D + nn, 8 * nn);
    vec_axpy(D, D + nn, static_cast<int>(nn), 1.0);
  }
  scf_density_properties(D, one_electron, v.nbasis);
  if (msg_master) mem_free(D);
}

void calc_osdft(std::string_view theory, const CalcVars& v, int derivative) {
  double energy[5] = {};
  scf_run_osdft(v.convergence[0], "Molecule", v.ecp(), "Basis", "Basis2", "Grid", "Ca", "ea", "S", "H0", "invA", "Da",
                "Db", "Fa", "Fb", "W", "da", "db", "fa", "fb", "atomic_d", "grid_W", "grid_W1", &v.functional, energy,
                v.cutij, v.na, v.nbasis, v.nfit, v.iterations, v.grid_adapt);
  calc_require_scf(v, kNoOrbitalResults);
  if (msg_master) {
    store_write_double("Energy", energy[0]);
    store_write_double("ESCF", energy[0]);
    store_write_double("EJ", energy[2]);
    store_write_double("Ex", energy[3]);
    store_write_double("Ec", energy[4]);
  }
  calc_osdft_properties(v, energy[1]);
  // The model has one set of orbitals: the alpha arrays serve both spins.
  calc_save_orbitals(v, "Ca", "Ca", "ea", "ea");
  prop_print_results(theory.data());
  if (derivative > 0)
    scf_gradient_osdft(v.cutij[0], "Molecule", v.ecp(), "Basis", "Basis2", "Grid", "Gradient", "W", "Da", "Db", "da",
                       "db", "fa", "fb", "atomic_d", &v.functional);
}

void calc_dfcis(std::string_view theory, const CalcVars& v) {
  calc_scf_by_four(v);
  calc_require_scf(v, kNoExcitationEnergies);
  calc_require_ground_state(v, true);
  calc_save_orbitals(v, "Ca", "Cb", "ea", "eb");
  prop_print_results(theory.data());
  double enn = 0.0;
  double escf = 0.0;
  if (msg_master) {
    enn = store_read_double("Enn");
    escf = store_read_double("ESCF");
  }
  td_cis_dft(v.convergence[0], "Molecule", "Basis", "Basis2", "Grid", "Ca", "ea", "S", "H0", "invA", "grid_W",
             &v.functional, enn, escf, v.work, v.cutij, v.state[1], v.na, v.nbasis, v.nfit, v.iterations);
}

void calc_tddft(std::string_view theory, const CalcVars& v, int derivative) {
  calc_scf_by_four(v);
  calc_require_scf(v, kNoExcitationEnergies);
  calc_require_ground_state(v, true);
  double escf = 0.0;
  if (msg_master) escf = store_read_double("ESCF");
  calc_save_orbitals(v, "Ca", "Cb", "ea", "eb");
  double excitation = 0.0;
  td_excitation_energies(v.convergence[0], "Molecule", "Basis", "Basis2", "Grid", "Ca", "Cb", "ea", "eb", "Da", "Db",
                         "D", "W", "Gradient", "invA", "da", "db", "fa", "fb", "atomic_d", "grid_W", &v.functional,
                         escf, &excitation, v.cutij, v.na, v.nb, v.nbasis, v.nfit, v.state[1], v.state[0] - 1, v.four,
                         v.restricted, v.iterations, derivative > 0 ? 1 : 0);
  if (msg_master) {
    store_write_double("Energy", escf + excitation);
    // For an excited state the energy terms in the store are those of the
    // ground-state SCF, and so is the dipole unless the gradient forms the
    // state's own from its relaxed densities: no results of the state.
    if (excitation != 0.0) {
      const double nan = std::nan("");
      for (const char* e : {"ET", "Ev", "EJ", "Ex", "Ec"}) store_write_double(e, nan);
      const double d[3] = {nan, nan, nan};
      if (derivative == 0) store_write("Dipole", 0, d, sizeof d);
    }
  }
  if (derivative > 0)
    scf_gradient_from_densities(v.cutij[0], "Molecule", v.ecp(), "Basis", "Basis2", "Grid", "Gradient", "Dipole", "W",
                                "Da", "Db", "da", "db", "fa", "fb", "atomic_d", &v.functional, v.four, v.restricted);
  prop_print_results(theory.data());
}

// Hartree-Fock, the correlated methods and every name not caught before.
void calc_other(const char* theory, const CalcVars& v, int derivative) {
  if (v.four > 1) {
    const int nactive = v.na + v.nb - 2 * v.ncore;
    if (v.nfit == 0)
      ref_hfmp2_four_index("Molecule", "Basis", "Ca", "ea", "Gradient", v.save, theory, derivative, 2 * v.nbasis,
                           2 * v.ncore, nactive, v.iterations, v.convergence, v.cutij);
    else
      ref_hfmp2_fitted(v.ricut, "Molecule", "Basis", "Basis2", "Ca", "ea", "Gradient", v.save, theory, derivative,
                       2 * v.nbasis, 2 * v.ncore, nactive, v.nfit, v.iterations, v.convergence, v.cutij);
    return;
  }
  if (v.direct == -1) {
    ref_small_system_driver();
    // The in-memory SCF leaves its orbitals in the store like the others; a
    // closed shell only its alpha set.
    if (v.closed())
      calc_save_orbitals(v, "Ca", "Ca", "ea", "ea");
    else
      calc_save_orbitals(v, "Ca", "Cb", "ea", "eb");
  } else {
    corr_dispatch();
  }
  prop_print_results(theory);
}

}  // namespace

void task_check_property(const char* task) {
  const bool polarizability = std::strcmp(task, "POLARIZABILITY") == 0;
  int32_t refused = 0;
  if (msg_master) {
    char theory[kTaskWordBytes] = {};
    store_read("theory", 0, theory, kTaskWordBytes);
    theory[kTaskWordBytes - 1] = '\0';
    char given[160];
    if (std::strcmp(theory, "DFT") != 0) {
      std::snprintf(given, sizeof given, "theory %s", theory);
      refused = 1;
    } else {
      const int32_t four = store_read_int("four"), necp = store_read_int("Necp");
      const bool closed = store_read_int("restrict") != 0 && store_read_int("Na") == store_read_int("Nb");
      refused = four != 0 || !closed || (polarizability && necp != 0);
      std::snprintf(given, sizeof given, "theory DFT with four=%d, a%s reference%s", four,
                    closed ? " closed-shell" : "n open-shell", necp != 0 ? " and effective core potentials" : "");
    }
    if (refused)
      std::printf("\n task %s is not available for %s\n%s", task, given,
                  polarizability ? " POLARIZABILITY runs with theory DFT, four=0, a closed-shell reference (restricted,"
                                   " Na = Nb) and no effective core potentials\n"
                                 : " NMR runs with theory DFT, four=0 and a closed-shell reference (restricted, Na = "
                                   "Nb)\n");
    // The first-order magnetic Fock matrix of the shieldings holds the
    // kinetic, nuclear-attraction and Coulomb terms of the gauge-including
    // functions but not that of the field operator F.r: in a field the
    // tensors would change with where the molecule is placed (PBE water in
    // a field of 0.03 au moved by 3.7 bohr: oxygen 336.5 to 183.8 ppm).
    // The response of both tasks takes the fitted potential as Coulomb-metric
    // coefficients; those of the overlap-metric fit belong to overlap-type
    // integrals (PBE water with fit=S: oxygen shielding 9753 ppm against
    // 354, polarisabilities of -0.03 au against 5 to 7).
    if (!refused && store_read_int("fit") == 'S') {
      refused = 1;
      std::printf("\n task %s is not available with the overlap-metric fit (fit=S in the control group): its "
                  "response takes the fitted potential in the Coulomb metric; run %s with the default fit\n",
                  task, task);
    }
    double field[3] = {0.0, 0.0, 0.0};
    store_read("field", 0, field, 24);
    if (!refused && !polarizability && (field[0] != 0.0 || field[1] != 0.0 || field[2] != 0.0)) {
      refused = 1;
      std::printf("\n task NMR is not available in an external electric field (field= in the control group): the "
                  "shieldings leave out the field's term of the gauge-including functions and would depend on where "
                  "the molecule is placed; run NMR without field=\n");
    }
  }
  bcast_int(&refused);
  if (refused) calc_fail_all("%s", "");
}

// The force field and the outside program (theories MM and SCRIPT) are given
// no field: with field= they would print field-free results, so the run
// ends before any work.
void calc_check_no_field(std::string_view theory) {
  double field[3] = {0.0, 0.0, 0.0};
  int32_t on = 0;
  if (msg_master) {
    store_read("field", 0, field, 24);
    on = field[0] != 0.0 || field[1] != 0.0 || field[2] != 0.0;
  }
  bcast_int(&on);
  if (on != 0)
    calc_fail_all("\n The external electric field (field= in the control group) is left out by theory %.*s: %s\n",
                  static_cast<int>(theory.size()), theory.data(),
                  theory == "MM" ? "the force field has no field term (NDDO and the quantum-chemical theories apply it)"
                                 : "the outside program is given no field");
}

void task_check_finite_field() {
  int32_t refused = 0;
  if (msg_master) {
    char theory[kTaskWordBytes] = {};
    store_read("theory", 0, theory, kTaskWordBytes);
    theory[kTaskWordBytes - 1] = '\0';
    const std::string_view name(theory);
    // The force field and the outside program have no field term: their
    // field derivatives would be zeros beside a dipole.
    if (name == "SCRIPT" || name == "MM") {
      refused = 1;
      std::printf("\n task DIPOLE is not available for theory %s: it has no field term\n DIPOLE needs the "
                  "energies, dipoles and gradients in a field: four=0 and theory DFT, RIDFT, TDDFT, Hartree-Fock, a "
                  "correlated method or NDDO\n",
                  theory);
    } else if (name != "NDDO") {  // NDDO follows the rules of its variants
      const int32_t four = store_read_int("four"), direct = store_read_int("direct");
      refused = four != 0 || calc_field_left_out(name, four, direct) != nullptr;
      if (refused)
        std::printf("\n task DIPOLE is not available for theory %s with four=%d%s\n DIPOLE needs the energies, "
                    "dipoles and gradients in a field: four=0 and theory DFT, RIDFT, TDDFT, Hartree-Fock or a "
                    "correlated method (direct=0 or 1)\n",
                    theory, four, direct == -1 ? " and direct=-1" : "");
    }
  }
  bcast_int(&refused);
  if (refused) calc_fail_all("%s", "");
}

void task_calc_point(int derivative) {
  char theory[kTaskWordBytes] = {};
  int32_t head[2] = {0, 0};  // Natom, NEval
  if (msg_master) {
    const int32_t order = derivative;
    store_write("Derivative", 0, &order, 4);
    store_read("theory", 0, theory, kTaskWordBytes);
    head[0] = store_read_int("Natom");
    head[1] = store_read_int("NEval");
  }
  msg_op(theory, kTaskWordBytes, MSG_BYTE, 0, 'b');
  theory[kTaskWordBytes - 1] = '\0';
  bcast_int(head, 2);
  const int natom = head[0];
  const int32_t neval = head[1];
  const std::string_view name(theory);

  if (name == "SCRIPT" || name == "MM") calc_check_no_field(name);
  if (name == "SCRIPT" || name == "MM" || name == "NDDO") calc_check_fitted_density_prints(name);
  if (name == "SCRIPT") {
    calc_reset_outside_results(derivative);
    task_external_script();
  } else if (name == "MM") {
    mm_calc_point();
  } else if (name == "NDDO") {
    // The semiempirical model gives the energy and the gradient only.
    if (derivative > 1) calc_fail_all(" theory NDDO gives no second derivatives: %s\n", kSecondDerivativeAdvice);
    nddo_calc_point();
  } else {
    CalcVars v;
    calc_read_vars(v);
    calc_check_method(name, v);
    calc_check_branch(name, v, derivative);
    calc_check_core_potentials(v);
    calc_check_restricted_open_shell(name, v);
    calc_check_exact_exchange(name, v);
    calc_check_field(name, v, derivative);
    calc_check_fitted_density_prints(name);
    calc_check_fitting_basis(name, v);
    calc_reset_results();
    if (neval == 0) guess_initial_orbitals();

    if (name == "DFT" && v.four > 1)
      calc_dft_four_above_one(v, derivative);
    else if (name == "LEDFT" || name == "RIDFT")
      calc_density_fitted(name, v, derivative);
    else if (name == "DFT_CNO" && v.four == 0 && v.closed()) {
      scf_dft_cno(v.cutij[0], "Molecule", "Basis", "Basis2", "Grid", "grid_W", "atomic_d", "Ca", "ea", &v.functional,
                  v.na);
    } else if (name == "DFT")
      calc_standard_dft(name, v, derivative, natom);
    else if (name == "OSDFT")
      calc_osdft(name, v, derivative);
    else if (name == "DFCIS")
      calc_dfcis(name, v);
    else if (name == "TDDFT")
      calc_tddft(name, v, derivative);
    else
      calc_other(theory, v, derivative);

    if (v.work) mem_free(v.work);
  }

  if (msg_master) {
    const int32_t count = neval + 1;
    store_write("NEval", 0, &count, 4);
  }
  // A polarisability that the theory did not compute (the set-up zeros: the
  // force field, an outside program) is left out by the printer.
  const bool second = derivative == 2;
  out_punch_energy("Energy", derivative > 0 ? "Gradient" : nullptr, second ? "Hessian" : nullptr, "Dipole",
                   second && store_exists("Polariz") ? "Polariz" : nullptr,
                   second && store_exists("DipoleX") ? "DipoleX" : nullptr, nullptr, natom, "eng>", -1);
}
