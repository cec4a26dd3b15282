// The correlated-method dispatcher: run variables, the settings the theory
// word selects, the integrals and the reference SCF, the reference results,
// the table of correlated methods, and the properties, natural orbitals and
// gradient of the result.
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/families/families.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "correlation/dispatch/active_ci.hpp"
#include "correlation/dispatch/cis/cis.hpp"
#include "correlation/dispatch/closed/ccd_mp2.hpp"
#include "correlation/dispatch/closed/fitted.hpp"
#include "correlation/dispatch/closed/pt4.hpp"
#include "correlation/dispatch/closed/closed.hpp"
#include "correlation/dispatch/mp2/local.hpp"
#include "correlation/dispatch/mp2/mp2.hpp"
#include "correlation/dispatch/open_shell.hpp"
#include "correlation/fullspace/fullspace.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "correlation/reference/strci.hpp"
#include "correlation/spinpair/spinpair.hpp"
#include "dft/functional.hpp"
#include "dft/grid_local.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/writers.hpp"
#include "rihf/le_hf.hpp"
#include "rihf/le_mp2.hpp"
#include "rihf/local/local_mp2.hpp"
#include "rihf/mp2.hpp"
#include "rihf/rihf.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/size.hpp"
#include "runtime/store.hpp"
#include "runtime/unbuilt.hpp"
#include "scf/scf.hpp"

namespace {

constexpr int kWordBytes = 64;
constexpr int kSaveNameBytes = 128;

using Words = std::initializer_list<std::string_view>;

bool in(std::string_view w, Words list) {
  for (std::string_view x : list)
    if (w == x) return true;
  return false;
}

bool prefix(std::string_view w, std::string_view p) { return w.substr(0, p.size()) == p; }

// Ends the run on every process after one line from the master (all
// processes reach it together: the decision rests on broadcast values).
[[noreturn]] void dispatch_fail(const char* line) {
  if (msg_master) std::printf("%s", line);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

// The MCSCF reference on the stored names; a run that did not converge
// ends here.
void mcscf_or_fail(const char* ao, const double* enn, double* E, const double* w, int ni, int no, int na, int nb,
                   int N, int nci, int NE, int maxit, int ao_density, double conv) {
  if (!corr_mcscf("S", "H", ao, "Ca", "ea", "Da", "Db", "D", "W", "Rnnno", "Rnnoo", "Rnono", "Rnooo", "Roooo",
                  "Poooo", enn, E, w, ni, no, na, nb, N, nci, NE, maxit, ao_density, conv))
    dispatch_fail("\n The MCSCF did not converge: no results on its orbitals (raise $mcscf iterations)\n");
}

// The run variables of the dispatcher (master reads, all receive).
struct RunVars {
  int32_t derivative = 0;
  char theory[kWordBytes] = {};
  int32_t four = 0, IE = 0, NE = 1, necp = 0, natom = 0, natom_first = 0, dual = 0, nbasis = 0, nbasis1 = 0,
          n_basis_first = 0, nactive = 0;
  int32_t na[2] = {}, nb[2] = {}, ncore[2] = {};
  int32_t restrict_ = 0, nfit = 0;
  double conv[2] = {};
  int32_t iterations = 0, scf_procedure = 0, v_typ = 0, v_alg = 0, direct = 0;
  double cutij[2] = {};
  double ricut = 0.0;
  int32_t magnetic = 0, ci_v4 = 0, ci_niter = 0, ci_ndiis[2] = {};
  double ci_ecut = 0.0;
  double field[3] = {};  // master
};

void read_run_vars(RunVars& v) {
  if (msg_master) {
    v.derivative = store_read_int("Derivative");
    store_read("theory", 0, v.theory, kWordBytes);
    v.four = store_read_int("four");
    int32_t state[2];
    store_read("state", 0, state, 8);
    v.IE = state[0];
    v.NE = state[1];
    v.necp = store_read_int("Necp");
    int32_t natom[2] = {0, 0};
    store_read("Natom", 0, natom, 8);
    v.natom = natom[0];
    v.natom_first = natom[1];
    v.dual = store_read_int("dual");
    v.nbasis = store_read_int("Nbasis");
    v.nbasis1 = v.dual != 0 ? store_read_int("Nbasis1") : 0;
    if (store_exists("n_basis") && v.natom_first > 0 && v.natom_first <= v.natom)
      store_read("n_basis", 4 * static_cast<int64_t>(v.natom_first), &v.n_basis_first, 4);
    v.nactive = store_read_int("Nactive");
    store_read("Na", 0, v.na, 8);
    store_read("Nb", 0, v.nb, 8);
    store_read("Ncore", 0, v.ncore, 8);
    v.restrict_ = store_read_int("restrict");
    v.nfit = store_read_int("Nfit");
    store_read("convergence", 0, &v.conv[0], 8);
    v.conv[1] = v.conv[0];
    v.iterations = store_read_int("iterations");
    v.scf_procedure = store_read_int("scf_procedure");
    v.v_typ = store_read_int("v_typ");
    v.v_alg = store_read_int("v_alg");
    v.direct = store_read_int("direct");
    store_read("cutij", 0, v.cutij, 16);
    v.ricut = store_read_double("ricut");
    v.magnetic = store_read_int("magnetic");
    v.ci_niter = store_read_int("ci_Niter");
    store_read("ci_ndiis", 0, v.ci_ndiis, 8);
    v.ci_v4 = store_read_int("ci_v4");
    v.ci_ecut = store_read_double("ci_ecut");
    store_read("field", 0, v.field, 24);
    const double fmax = std::fmax(std::fabs(v.field[0]), std::fmax(std::fabs(v.field[1]), std::fabs(v.field[2])));
    if (fmax > 0.0) std::printf("\n field=%9.6lf,%9.6lf,%9.6lf\n\n", v.field[0], v.field[1], v.field[2]);
  }
  v.theory[kWordBytes - 1] = '\0';
  msg_op(v.theory, kWordBytes, MSG_BYTE, 0, 'b');
  int32_t ints[] = {v.four,      v.IE,         v.NE,        v.necp,         v.natom,          v.dual,
                    v.nbasis,    v.nbasis1,    v.n_basis_first, v.nactive,  v.na[0],          v.nb[0],
                    v.ncore[0],  v.na[1],      v.nb[1],     v.ncore[1],     v.restrict_,      v.nfit,
                    v.iterations, v.scf_procedure, v.v_typ, v.v_alg,        v.direct,         v.derivative,
                    v.magnetic,  v.ci_v4,      v.ci_niter,  v.ci_ndiis[0],  v.ci_ndiis[1]};
  msg_op(ints, sizeof ints / 4, MSG_INT, 0, 'b');
  int32_t* p = ints;
  for (int32_t* x : {&v.four, &v.IE, &v.NE, &v.necp, &v.natom, &v.dual, &v.nbasis, &v.nbasis1, &v.n_basis_first,
                     &v.nactive, &v.na[0], &v.nb[0], &v.ncore[0], &v.na[1], &v.nb[1], &v.ncore[1], &v.restrict_,
                     &v.nfit, &v.iterations, &v.scf_procedure, &v.v_typ, &v.v_alg, &v.direct, &v.derivative,
                     &v.magnetic, &v.ci_v4, &v.ci_niter, &v.ci_ndiis[0], &v.ci_ndiis[1]})
    *x = *p++;
  double doubles[] = {v.conv[0], v.conv[1], v.cutij[0], v.cutij[1], v.ricut, v.ci_ecut};
  msg_op(doubles, 6, MSG_DOUBLE, 0, 'b');
  v.conv[0] = doubles[0];
  v.conv[1] = doubles[1];
  v.cutij[0] = doubles[2];
  v.cutij[1] = doubles[3];
  v.ricut = doubles[4];
  v.ci_ecut = doubles[5];
}

// Gradient rows: 1 "HF"/"CIS", 2 one-electron part with the extra overlap
// term and the four-index two-electron part, 3 fitted, 4 sparse fitted;
// 0 no gradient for the word.
int gradient_row(std::string_view w) {
  if (w == "HF" || w == "CIS") return 1;
  if (in(w, {"CASSCF", "MCSCF", "CID_OLD", "MP2", "MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "PT3", "PT4DQ",
             "PT4SDQ", "PT4SDTQ", "CCD&MP2", "LCCD+MP2", "LMP2_N5", "CID", "CC2", "CCD", "CCD4S", "CCD4ST",
             "CCSD4T", "CCSD4T#1", "CCSD4T#2", "CISD", "CISDI", "CCSDI", "CCSD", "CCSDSD"}))
    return 2;
  if (in(w, {"RIHF", "RILHF", "RIMP2"})) return 3;
  if (in(w, {"LEHF_N3", "LEMP2_N3"})) return 4;
  return 0;
}

// The name of the reference SCF (step 7 of the set-up), or nullptr when a
// fitted DIIS reference is asked for with direct integrals.
const char* reference_name(std::string_view w, const CorrSettings& s, const RunVars& v) {
  if (s.mc_mode == 5) return "corr_mcscf";
  if (s.mc_mode == 4) return "cas_scf_driver";
  if (s.mc_mode == 2) return "cas_tcscf_driver";
  if (s.fitted == 2) return w == "LEHF_N3" || w == "LEMP2_N3" ? "ri_hf_scf_sparse" : "ri_hf_scf_local";
  if (s.fitted == 1) {
    if (s.local_exchange) return "ri_hf_scf_local_exchange";
    if (v.scf_procedure == -1) return v.direct != 0 ? nullptr : "ri_hf_scf_diis";
    return v.direct == 0 ? "ri_hf_scf_stored" : "ri_hf_scf_direct";
  }
  return v.direct != 0 ? "scf_hf_direct_integrals" : "scf_hf_stored_integrals";
}

// Multiconfigurational requests the references cannot serve end the run
// before any work, with the reason.
void check_multiconfigurational(const RunVars& v, const CorrSettings& s, const McscfSpaces& mc, int na, int nb) {
  char line[320];
  if (v.direct != 0) {
    std::snprintf(line, sizeof line, "\n %s needs the stored two-electron integrals: set direct=0\n", v.theory);
    dispatch_fail(line);
  }
  if (s.mc_mode == 2) {
    if (na != nb || na < 1 || na + 1 > v.nbasis) {
      std::snprintf(line, sizeof line,
                    "\n TCSCF needs a closed-shell molecule with a virtual orbital (%d alpha, %d beta electrons,"
                    " %d orbitals)\n",
                    na, nb, v.nbasis);
      dispatch_fail(line);
    }
    return;
  }
  const int ni = mc.nc + mc.nd, nv = v.nbasis - ni - mc.no, nact_a = na - ni, nact_b = nb - ni;
  if (mc.no < 1 || nv < 0 || nact_a > mc.no || nact_b > mc.no || nact_a < 0 || nact_b < 0) {
    std::snprintf(line, sizeof line,
                  "\n %s: %d inactive and %d active orbitals of %d with %d alpha and %d beta active electrons do not"
                  " make an active space (see the $mcscf group)\n",
                  v.theory, ni, mc.no, v.nbasis, nact_a, nact_b);
    dispatch_fail(line);
  }
  if (mc.maxit < 1) {
    std::snprintf(line, sizeof line, "\n %s: $mcscf iterations = %d; at least 1 is needed\n", v.theory, mc.maxit);
    dispatch_fail(line);
  }
  const int NE = v.NE > 0 ? v.NE : 1;
  // The states are averaged with the weights of the control group; the
  // state of interest (the one weighted without weights) is one of them.
  if (v.IE < 0 || v.IE >= NE) {
    std::snprintf(line, sizeof line,
                  "\n $control: state = %d,%d: the state of interest of %s must lie in 0..%d (counted from 0 among"
                  " the %d states)\n",
                  v.IE, NE, v.theory, NE - 1, NE);
    dispatch_fail(line);
  }
  const int64_t ndet = size_mul(size_binomial(mc.no, nact_a), size_binomial(mc.no, nact_b));
  // The explicit CI of the active space holds its matrix and eigenvectors
  // (12 ndet^2 bytes) in the master's memory; CASMP2 holds the vectors
  // whatever the solver.
  if (s.mc_mode == 4 && (mc.diag != 0 || std::string_view(v.theory) == "CASMP2")) {
    int64_t memory = mem_capacity();
    msg_op(&memory, 1, MSG_INT64, 0, 'b');
    if (size_beyond(line, sizeof line, "the CI matrix of the active space ($mcscf diagm=1: explicit solver)",
                    size_product({12, ndet, ndet}), memory))
      dispatch_fail(line);
  }
  if (NE > ndet) {
    std::snprintf(line, sizeof line, "\n %s: %d states asked for, but the active space holds %lld determinants\n",
                  v.theory, NE, static_cast<long long>(ndet));
    dispatch_fail(line);
  }
}

void alloc_master(const char* name, int64_t bytes) {
  if (msg_master && !store_exists(name)) store_alloc(name, bytes > 0 ? bytes : 8);
}

void free_if_set(const char* name) {
  if (name != nullptr && msg_master && store_exists(name)) store_free(name);
}

// Master: nuclear minus electronic moments of the density "D", printed
// (with the energy line when eref is given) and stored.
void print_properties(const double* nuc, int n, const double* eref) {
  double ekin = 0.0, m[9] = {};
  corr_expectation_values("D", "T", &ekin, 0, 1, n);
  corr_expectation_values("D", "Sxyz", m, 0, 9, n);
  if (!msg_master) return;
  for (int k = 0; k < 9; ++k) m[k] = nuc[k] - m[k];
  // Components that round to zero print as zero: their sign is summation
  // noise and would differ between process counts.
  double shown[9];
  for (int k = 0; k < 9; ++k) shown[k] = std::fabs(m[k]) < 5e-6 ? 0.0 : m[k];
  if (eref != nullptr) std::printf(" Total   Energy = %15.8lf\n", *eref);
  std::printf(" Kinetic Energy = %15.8lf\n", ekin);
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", shown[0], shown[1], shown[2],
              std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
  // xx, yy, zz, xy, xz, yz
  std::printf(" Quadrupole Moment = {%10.5lf;\n                      %10.5lf,%10.5lf;\n"
              "                      %10.5lf,%10.5lf,%10.5lf}\n",
              shown[3], shown[6], shown[4], shown[7], shown[8], shown[5]);
  std::fflush(stdout);
  store_write_double("ET", ekin);
  store_write("Dipole", 0, m, sizeof m);
}

// The method families end the run after their method, on one process, from
// stored four-index integrals; the closed-shell family needs a closed shell.
void family_refusals(const RunVars& v, int closed) {
  char line[1024];
  const char* family = v.theory[0] == 'S' ? "S_" : v.theory[0] == 'U' ? "U_" : "R_";
  if (!fam_has_method(v.theory)) {
    std::snprintf(line, sizeof line, "\n theory %s: the %s family has the methods %s\n", v.theory, family,
                  fam_method_words(family).c_str());
    dispatch_fail(line);
  }
  if (v.derivative != 0) {
    std::snprintf(line, sizeof line, "\n theory %s: the %s family computes energies only (no gradient, no"
                  " optimisation): use task=energy\n", v.theory, family);
    dispatch_fail(line);
  }
  if (msg_nproc > 1) {
    std::snprintf(line, sizeof line, "\n theory %s: the %s family runs on one process only (this run has %d)\n",
                  v.theory, family, msg_nproc);
    dispatch_fail(line);
  }
  if (v.direct != 0) {
    std::snprintf(line, sizeof line, "\n theory %s: the %s family needs the stored four-index integrals: set"
                  " direct=0 in the integral group\n", v.theory, family);
    dispatch_fail(line);
  }
  if (family[0] == 'R' && closed == 0) {
    std::snprintf(line, sizeof line, "\n theory %s needs a closed-shell restricted reference (the closed-shell"
                  " family correlates Na - Nc orbitals): use U_ or S_ for open shells\n", v.theory);
    dispatch_fail(line);
  }
}

// The density-fitted family: one of its five methods, one process, the
// stored three-centre integrals and a closed shell, before any work.
void fitted_family_refusals(const RunVars& v, int closed) {
  char line[320];
  const std::string_view m = std::string_view(v.theory).substr(5);
  if (!in(m, {"MP2", "MP2_VOM", "CID_VOM", "DECOMP", "TEST"})) {
    std::snprintf(line, sizeof line, "\n theory %s: the RI_R_ family has the methods RI_R_MP2, RI_R_MP2_VOM,"
                  " RI_R_CID_VOM, RI_R_DECOMP and RI_R_TEST\n", v.theory);
    dispatch_fail(line);
  }
  if (v.derivative != 0) {
    std::snprintf(line, sizeof line, "\n theory %s: the RI_R_ family computes energies only (no gradient, no"
                  " optimisation): use task=energy\n", v.theory);
    dispatch_fail(line);
  }
  if (msg_nproc > 1) {
    std::snprintf(line, sizeof line, "\n theory %s: the RI_R_ family runs on one process only (this run has %d)\n",
                  v.theory, msg_nproc);
    dispatch_fail(line);
  }
  if (v.direct != 0) {
    std::snprintf(line, sizeof line, "\n theory %s: the RI_R_ family needs the stored three-centre integrals: set"
                  " direct=0 in the integral group\n", v.theory);
    dispatch_fail(line);
  }
  if (closed == 0) {
    std::snprintf(line, sizeof line, "\n theory %s needs a closed-shell restricted reference (the fitted family"
                  " correlates Na - Nc orbitals)\n", v.theory);
    dispatch_fail(line);
  }
  if (m == "DECOMP" && v.nbasis > 16 * v.nfit) {
    std::snprintf(line, sizeof line, "\n theory %s starts from %d basis vectors and has room for 16 x %d: use a"
                  " larger fitting set\n", v.theory, v.nbasis, v.nfit);
    dispatch_fail(line);
  }
}

// The spin-pair doubles drivers need the stored integrals, virtual and
// occupied orbitals of each spin, equal spins on a restricted reference and
// at least one iteration; only the closed-shell CI forms relaxed densities,
// so only it has a gradient.
void check_spin_pair(const RunVars& v, int restrict_, int na, int nb, int nc) {
  char line[320];
  if (v.direct != 0) {
    std::snprintf(line, sizeof line, "\n %s needs the stored two-electron integrals: set direct=0\n", v.theory);
    dispatch_fail(line);
  }
  if (restrict_ != 0 && na != nb) {
    std::snprintf(line, sizeof line,
                  "\n %s on a restricted reference needs as many alpha as beta electrons (%d, %d): use an"
                  " unrestricted reference\n",
                  v.theory, na, nb);
    dispatch_fail(line);
  }
  if (v.nbasis - na < 1 || v.nbasis - nb < 1 || na - nc < 1) {
    std::snprintf(line, sizeof line,
                  "\n %s needs a correlated occupied and a virtual orbital of each spin (%d orbitals, %d alpha and"
                  " %d beta electrons, %d core)\n",
                  v.theory, v.nbasis, na, nb, nc);
    dispatch_fail(line);
  }
  if (v.iterations < 1) {
    std::snprintf(line, sizeof line, "\n %s needs iterations >= 1 (got %d)\n", v.theory, v.iterations);
    dispatch_fail(line);
  }
  if (v.derivative != 0 && (std::string_view(v.theory) != "CID_OLD" || restrict_ == 0)) {
    std::snprintf(line, sizeof line,
                  "\n theory %s has no analytic gradient%s: its relaxed densities are formed for the closed-shell"
                  " CID_OLD only\n",
                  v.theory, restrict_ == 0 ? " on an unrestricted reference" : "");
    dispatch_fail(line);
  }
}

// The optimised-virtual-space drivers need the stored integrals, a closed
// shell, a correlated occupied orbital and at least one optimised (Nactive
// - Na) and one remaining (Nbasis - Nactive) virtual orbital; OCID also an
// iteration.
void check_optimised_virtual_space(const RunVars& v, int restrict_, int na, int nb, int nc) {
  char line[320];
  if (v.direct != 0) {
    std::snprintf(line, sizeof line, "\n %s needs the stored two-electron integrals: set direct=0\n", v.theory);
    dispatch_fail(line);
  }
  if (restrict_ == 0 || na != nb) {
    std::snprintf(line, sizeof line,
                  "\n %s needs a closed-shell restricted reference (restrict=1, as many alpha as beta electrons)\n",
                  v.theory);
    dispatch_fail(line);
  }
  if (na - nc < 1 || v.nactive - na < 1 || v.nbasis - v.nactive < 1) {
    std::snprintf(line, sizeof line,
                  "\n %s needs a correlated occupied orbital, an optimised virtual orbital and a remaining virtual"
                  " orbital (%d core, %d occupied, %d active, %d orbitals)\n",
                  v.theory, nc, na, v.nactive, v.nbasis);
    dispatch_fail(line);
  }
  if (std::string_view(v.theory) == "OCID" && v.iterations < 1) {
    std::snprintf(line, sizeof line, "\n %s needs iterations >= 1 (got %d)\n", v.theory, v.iterations);
    dispatch_fail(line);
  }
}

// Whether the functional of the dft group is a model potential (the
// master's value on every process).
bool model_potential_functional() {
  int32_t vgga = 0;
  if (msg_master && store_exists("functional")) {
    Functional f;
    store_read("functional", 0, &f, sizeof f);
    vgga = f.exchange == XC_X_VGGA ? 1 : 0;
  }
  msg_op(&vgga, 1, MSG_INT, 0, 'b');
  return vgga != 0;
}

// The fitted closed-shell words and fourth order on model-potential
// orbitals: only the words that compute an energy, a closed-shell
// reference, no gradient, and the integrals and model record they need.
void fitted_pt4_refusals(const RunVars& v, int closed) {
  const std::string_view w(v.theory);
  char line[240];
  if (in(w, {"RIMP4SDTQ", "RIMP4", "RICCSDSD", "PT4SDQ"}) || closed == 0) {
    std::snprintf(line, sizeof line, "\n %s: not available for this reference\n", v.theory);
    dispatch_fail(line);
  }
  if (v.derivative != 0) {
    std::snprintf(line, sizeof line, "\n theory %s has no analytic gradient\n", v.theory);
    dispatch_fail(line);
  }
  const bool fitted = w[0] == 'R';
  if (v.direct != 0) {
    std::snprintf(line, sizeof line, "\n %s needs the stored %s integrals: set direct=0 in the integral group\n",
                  v.theory, fitted ? "three-centre" : "four-index");
    dispatch_fail(line);
  }
  if (fitted) return;
  if (!model_potential_functional()) {
    std::snprintf(line, sizeof line, "\n %s needs a model-potential functional: functional=VGGA, VGGA#1 or VT2 in"
                  " the dft group\n", v.theory);
    dispatch_fail(line);
  }
}


// The closed-shell driver's words: a reference it serves, the stored
// integrals, a gradient only where the relaxed density has been checked,
// and a state the ionised and excited methods can find.
void check_closed_shell(const RunVars& v, int restrict_, int closed, bool ri) {
  const std::string_view w(v.theory);
  const ClosedShellMethod m = corr_closed_shell_method(v.theory);
  char line[320];
  const bool open_shell_row = in(w, {"MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "CID", "CCD", "CCD4S", "CCD4ST",
                                     "CISD", "CCSD", "CCSD4T", "CCSD4T#1", "CCSD4T#2"});
  if (!closed && !(open_shell_row && restrict_ == 0)) {
    std::snprintf(line, sizeof line, "\n %s: not available for this reference\n", v.theory);
    dispatch_fail(line);
  }
  if (!closed) return;
  if (v.direct != 0 || ri) {
    std::snprintf(line, sizeof line, "\n %s needs the stored four-index integrals: set direct=0 (and no fitted"
                  " reference)\n", v.theory);
    dispatch_fail(line);
  }
  if (in(w, {"CISDI", "CCSDI", "CCSDSD"}) && (v.IE < 1 || v.IE > v.NE)) {
    // States are numbered from 1 (0 is the reference).
    std::snprintf(line, sizeof line, "\n %s: the state of interest must lie in 1..%d (number of states %d)\n",
                  v.theory, v.NE, v.NE);
    dispatch_fail(line);
  }
  if (v.derivative == 1 && !m.gradient) {
    std::snprintf(line, sizeof line, "\n theory %s has no analytic gradient (it keeps the reference density)\n",
                  v.theory);
    dispatch_fail(line);
  }
}

}  // namespace

CorrSettings corr_theory_settings(const char* theory, int necp, int* ncore, int* nactive, double* conv) {
  const std::string_view w(theory);
  CorrSettings s;
  if (necp != 0) *ncore = 0;
  if (in(w, {"CASSCF", "CASMP2", "GCI"}))
    s.mc_mode = 4;
  else if (in(w, {"MCSCF", "CASPT2", "MRCISD"}))
    s.mc_mode = 5;
  else if (w == "TCSCF")
    s.mc_mode = 2;
  if (in(w, {"MP2", "LEMP2_N3", "LMP2_N5", "RIMP2", "CASMP2", "CISPT2", "CASPT2"}))
    s.method_class = 2;
  else if (w == "CIS")
    s.method_class = 1;
  s.local_exchange = in(w, {"RILHF", "RILMP2", "RILMP2_NO"}) ? 1 : 0;
  if (in(w, {"CID_OLD", "CCD_OLD", "MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "PT4SDQ", "PT4SDTQ", "CCD&MP2",
             "LCCD+MP2", "CID", "CC2", "CCD", "CCD4S", "CCD4ST", "CCSD4T", "CCSD4T#1", "CCSD4T#2", "CISD", "CISDI",
             "CCSDI", "CCSD", "CCSDSD", "CC0D", "MP2S", "OCID", "GCI", "MRCISD"})) {
    conv[0] *= 0.01;
    s.method_class = 4;
  }
  if (prefix(w, "R_")) conv[0] = 1e-10;
  if (in(w, {"RIMP3", "RIMP4D", "RIMP4DQ", "RIMP4SDQ", "RIMP4", "RICID", "RICCD", "RICISD", "RICCSD", "RICCSDSD"}))
    s.method_class = 4;
  if (w == "MP2") conv[0] *= 0.001;
  if (w != "OCID" && w != "OMP2") *nactive = 0;
  s.family = w == "RIHFDF" ? -1 : prefix(w, "R_") ? 1 : 0;
  s.fitted = prefix(w, "RI") ? 1 : prefix(w, "LE") ? 2 : 0;
  return s;
}

namespace {

// The method table: rows in the order they are tried, each with the
// reference it needs, its words (space-separated, exact or prefixes) and its
// driver. The word lists of the refusals below come from the same rows.
enum class RowNeeds { any, closed, unrestricted, stored, computed };

struct MethodRow {
  int number;
  RowNeeds needs;
  const char* words;
  bool prefix;
  const char* driver;
};

constexpr MethodRow kMethodRows[] = {
    {1, RowNeeds::any, "CIS", false, "corr_cis"},
    {2, RowNeeds::any, "CISM", false, "corr_cis_multi"},
    {3, RowNeeds::any, "CCD_OLD", false, "corr_old_ccd"},
    {4, RowNeeds::closed,
     "CID CC2 CCD CCD4S CCD4ST CCSD4T CCSD4T#1 CCSD4T#2 CISD CCSD CC0D MP2S MP3 MP4D MP4DQ MP4SDQ MP4SDTQ", false,
     "corr_closed_shell_driver"},
    {5, RowNeeds::closed, "PT4SDQ PT4SDTQ", false, "corr_pt4_dft_driver"},
    {6, RowNeeds::closed, "LMP2_N5 LCCD", false, "corr_local_driver"},
    {7, RowNeeds::closed, "CCD&MP2", false, "corr_ccd_mp2_driver"},
    {8, RowNeeds::closed, "LCCD+MP2", false, "corr_lccd_mp2_driver"},
    {9, RowNeeds::closed, "RIMP3 RIMP4D RIMP4DQ RIMP4SDQ RIMP4SDTQ RICID RICISD RICCD RICCSD", false,
     "corr_fitted_driver"},
    {10, RowNeeds::unrestricted,
     "MP3 MP4D MP4DQ MP4SDQ MP4SDTQ CID CCD CCD4S CCD4ST CISD CCSD CCSD4T CCSD4T#1 CCSD4T#2", false,
     "corr_open_shell_driver"},
    {11, RowNeeds::closed, "CISDI CCSDI CCSDSD", false, "corr_closed_shell_driver"},
    {14, RowNeeds::any, "CID_OLD", false, "corr_old_cid"},
    {15, RowNeeds::any, "OMP2", false, "corr_old_omp2"},
    {16, RowNeeds::any, "OCID", false, "corr_old_ocid"},
    {17, RowNeeds::stored, "MP2", false, "corr_mp2_relaxed"},
    {17, RowNeeds::computed, "MP2", false, "mp_mp2_stored_transform"},
    {18, RowNeeds::any, "MP2DF", false, "ri_mp2df_four_index"},
    {19, RowNeeds::any, "MP2DF_PARAM", false, "ri_mp2df_param_four_index"},
    {20, RowNeeds::computed, "LMP2", false, "corr_lmp2"},
    {21, RowNeeds::stored, "RIMP2", false, "ri_mp2_stored"},
    {21, RowNeeds::computed, "RIMP2", false, "ri_mp2"},
    {22, RowNeeds::any, "RIMP2DF", false, "ri_mp2df"},
    {23, RowNeeds::any, "RIMP2DF_PARAM", false, "ri_mp2df_param"},
    {24, RowNeeds::any, "LEMP2_N3", false, "ri_mp2_relaxed_sparse"},
    {25, RowNeeds::closed, "RILMP2", false, "ri_lmp2"},
    {26, RowNeeds::closed, "RILMP2_NO", false, "ri_lmp2_projected"},
    {27, RowNeeds::any, "CASMP2", false, "cas_mp2_pieces"},
    {28, RowNeeds::any, "CASPT2", false, "corr_caspt2"},
    {29, RowNeeds::any, "GCI", false, "mrci_conf_list_driver"},
    {30, RowNeeds::any, "CISPT2", false, "corr_cispt2"},
    {31, RowNeeds::any, "CI(", true, "corr_active_ci_driver"},
    {32, RowNeeds::any, "S_", true, "fam_run_s"},
    {33, RowNeeds::any, "U_", true, "fam_run_u"},
    {34, RowNeeds::any, "SN_", true, "oo_run_sn"},
    {35, RowNeeds::any, "UN_", true, "oo_run_un"},
    {36, RowNeeds::any, "RN_", true, "oo_run_rn"},
    {37, RowNeeds::any, "R_", true, "fam_run_r"},
    {38, RowNeeds::any, "RI_R_", true, "fam_run_ri"},
    {39, RowNeeds::any, "MRCISD", false, "corr_mrcisd"},
};

// The words whose reference runs and no row of the method table.
constexpr const char* kReferenceWords = "HF RIHF RILHF LEHF LEHF_N3 RIHFDF MCSCF CASSCF TCSCF";
// Words of the settings and gradient lists that no row computes.
constexpr const char* kNoRowWords = "RIMP4 RICCSDSD MP4 PT3 PT4DQ";

// Whether the space-separated list holds w (or, with prefixes, a word that
// w begins with).
bool listed(std::string_view w, std::string_view list, bool prefixes) {
  while (!list.empty()) {
    const size_t end = std::min(list.find(' '), list.size());
    const std::string_view x = list.substr(0, end);
    if (prefixes ? prefix(w, x) : w == x) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

bool row_serves(RowNeeds needs, int restrict_, int closed, int direct) {
  switch (needs) {
    case RowNeeds::any: return true;
    case RowNeeds::closed: return closed != 0;
    case RowNeeds::unrestricted: return restrict_ == 0;
    case RowNeeds::stored: return direct == 0;
    case RowNeeds::computed: return direct != 0;
  }
  return false;
}

const char* row_needs_text(RowNeeds needs) {
  switch (needs) {
    case RowNeeds::closed: return "a closed-shell restricted reference";
    case RowNeeds::unrestricted: return "an unrestricted reference (restrict=0 in the scf group)";
    case RowNeeds::stored: return "stored integrals (direct=0 in the integral group)";
    case RowNeeds::computed: return "integrals computed on the fly (direct=1 in the integral group)";
    case RowNeeds::any: break;
  }
  return "any reference";
}

}  // namespace

// The first row of the method table that runs a driver for this word and
// reference, with the driver's name; 0 (and nullptr) when none does.
int corr_method_row(const char* theory, int restrict_, int closed, int direct, const char** driver) {
  const std::string_view w(theory);
  for (const MethodRow& r : kMethodRows)
    if (listed(w, r.words, r.prefix) && row_serves(r.needs, restrict_, closed, direct)) {
      if (driver != nullptr) *driver = r.driver;
      return r.number;
    }
  if (driver != nullptr) *driver = nullptr;
  return 0;
}

std::string corr_theory_words() {
  std::string out;
  auto add = [&out](std::string_view list, bool prefix) {
    while (!list.empty()) {
      const size_t end = std::min(list.find(' '), list.size());
      std::string word(list.substr(0, end));
      if (prefix) word += word == "CI(" ? "n)" : "...";
      if (!listed(out, word, false)) out += (out.empty() ? "" : " ") + word;
      list.remove_prefix(std::min(end + 1, list.size()));
    }
  };
  add(kReferenceWords, false);
  for (const MethodRow& r : kMethodRows) add(r.words, r.prefix);
  return out;
}

int corr_theory_refusal(const char* theory, int restrict_, int closed, int direct, const char* other_words, char* line,
                        int size) {
  const std::string_view w(theory);
  if (listed(w, kReferenceWords, false) || corr_method_row(theory, restrict_, closed, direct, nullptr) != 0) return 0;
  // The references the rows of this word serve.
  std::string serves;
  for (const MethodRow& r : kMethodRows)
    if (listed(w, r.words, r.prefix)) {
      const std::string text = row_needs_text(r.needs);
      if (serves.find(text) == std::string::npos) serves += (serves.empty() ? "" : " or ") + text;
    }
  const char* reference = restrict_ == 0 ? "unrestricted" : closed != 0 ? "closed-shell" : "restricted open-shell";
  if (listed(w, kNoRowWords, false))
    std::snprintf(line, static_cast<size_t>(size), "\n %s: not available for this reference (no method of this build"
                  " computes it)\n", theory);
  else if (!serves.empty())
    std::snprintf(line, static_cast<size_t>(size),
                  "\n %s: not available for this reference (%s, %s integrals); it needs %s\n", theory, reference,
                  direct == 0 ? "stored" : "direct", serves.c_str());
  else
    std::snprintf(line, static_cast<size_t>(size), "\n theory %s names no method; the theory words are %s%s%s\n",
                  theory, other_words, other_words[0] != '\0' ? " " : "", corr_theory_words().c_str());
  return 1;
}

namespace {

// The grid-weight entries, in the order a rebuilt grid stores them.
constexpr const char* kGridEntries[3] = {"grid_W", "grid_W1", "grid_Wok"};

// What the steps of the dispatcher share: the run's variables and the
// settings of the theory word, the method row and the reference chosen for
// them, the names of the records, and the energies. The steps are its
// member functions, in the order corr_dispatch calls them.
struct Dispatch {
  Dispatch() = default;
  Dispatch(const Dispatch&) = delete;  // w points into v
  Dispatch& operator=(const Dispatch&) = delete;

  RunVars v;
  std::string_view w;  // the theory word
  CorrSettings s;
  McscfSpaces mc;
  int N = 0, na = 0, nb = 0, nc = 0;
  int NE = 1;  // states, at least one
  int ni = 0;  // inactive orbitals of the CAS-SCF
  int restrict_ = 0, closed = 0;
  // The first row of the method table for the word on this reference and
  // its driver (0 and nullptr for the words whose reference alone runs).
  int row = 0;
  const char* driver = nullptr;
  // The reference SCF; whether it is fitted, reads the pair-fit file beside
  // the three-centre one, or is an orbital-optimised multiconfigurational
  // reference (energy: the weighted sum over its states).
  const char* reference = nullptr;
  bool ri = false, pair_fit = false, mc_ref = false;
  // Whether each grid-weight entry exists before the integrals (master).
  bool grid_entries[3] = {true, true, true};
  // Names of the arrays (null when not set).
  const char *ecp = nullptr, *wxyz = nullptr, *sh = nullptr, *hh = nullptr, *ao = nullptr, *imnn = nullptr,
             *vmnn = nullptr, *vh = nullptr, *ihmnn = nullptr, *vhmnn = nullptr;
  double* E = nullptr;  // the state energies and weights (master)
  std::vector<double> weights;  // state weights, every process
  double enn = 0.0, nuc[9] = {};
  double e1 = 0.0, ej = 0.0, ex = 0.0, eref = 0.0;
  char save[kSaveNameBytes + 1] = {};

  void read_dispatch_vars();
  void choose_method_row();
  void check_local_exchange_reference() const;
  void check_pair_fit_reference() const;
  void check_reference();
  void check_cispt2() const;
  void check_gradient_word() const;
  void check_cis() const;
  void check_full_space() const;
  void check_model_potential_mp2() const;
  void check_local_split_space() const;
  void check_method() const;
  void allocate_records();
  void compute_integrals();
  void run_reference_scf();
  void run_reference();
  void store_reference_results();
  bool run_excited_or_full_space_row(std::string_view d);
  bool run_four_index_row(std::string_view d);
  bool run_mp2_row(std::string_view d);
  bool run_family_or_multireference_row(std::string_view d);
  void run_method();
  void store_method_results() const;
  void report_density();
  void compute_gradient() const;
  void release_records() const;
};

// The run's variables, the settings of the theory word and the reference
// they ask for.
void Dispatch::read_dispatch_vars() {
  read_run_vars(v);
  w = v.theory;
  s = corr_theory_settings(v.theory, v.necp, &v.ncore[0], &v.nactive, v.conv);
  // The multiconfigurational references take their spaces, threshold and
  // iteration limit from the MCSCF settings; every one of them (and the
  // closed-shell SCF before the two-configuration SCF) is restricted.
  if (s.mc_mode == 4 || s.mc_mode == 5) {
    mc = corr_read_mcscf_spaces();
    v.ncore[0] = mc.nc;
    v.nactive = mc.no;
    v.conv[0] = mc.conv;
    v.iterations = mc.maxit;
  }
  N = v.nbasis;
  na = v.na[0];
  nb = v.nb[0];
  nc = v.ncore[0];
  NE = v.NE > 0 ? v.NE : 1;
  ni = nc + mc.nd;
  restrict_ = v.restrict_;
  if (s.mc_mode != 1) restrict_ = 1;
  closed = restrict_ != 0 && na == nb ? 1 : 0;
}

// The row of the method table that serves the word on this reference.
// Requests that cannot be met end the run before any work: first a word
// that runs nothing on this reference.
void Dispatch::choose_method_row() {
  char line[2048];
  if (corr_theory_refusal(v.theory, restrict_, closed, v.direct, "", line, sizeof line)) dispatch_fail(line);
  row = corr_method_row(v.theory, restrict_, closed, v.direct, &driver);
  // The frozen core of the scf group (0 up to the beta electrons there)
  // must leave a correlated occupied orbital of each spin to the methods
  // that correlate above it.
  const std::string_view d(driver != nullptr ? driver : "");
  const bool above_core = !d.empty() && !in(d, {"corr_cis", "corr_cis_multi", "cas_mp2_pieces", "corr_caspt2",
                                                "mrci_conf_list_driver", "corr_mrcisd"});
  if (above_core && nc > 0 && nc >= std::min(na, nb)) {
    std::snprintf(line, sizeof line,
                  "\n $scf: core = %d leaves theory %s no correlated occupied orbital (%d alpha and %d beta"
                  " occupied): core must lie in 0..%d\n",
                  nc, v.theory, na, nb, std::min(na, nb) - 1);
    dispatch_fail(line);
  }
}

// The fitted reference with local exchange: the stored three-centre
// integrals, and a gradient only for RILHF on the references it serves.
void Dispatch::check_local_exchange_reference() const {
  char line[240];
  if (v.direct != 0) {
    std::snprintf(line, sizeof line, "\n %s needs the stored three-centre integrals: set direct=0\n", v.theory);
    dispatch_fail(line);
  }
  // The SCF would leave gradient densities over the three-centre
  // integrals that the local MP2 then reads.
  if (v.derivative != 0 && w != "RILHF") {
    std::snprintf(line, sizeof line, "\n %s has no gradient: ask for an energy\n", v.theory);
    dispatch_fail(line);
  }
  if (v.derivative != 0 && closed == 0 && restrict_ != 0) {
    std::snprintf(line, sizeof line,
                  "\n %s: the gradient is served for closed shells and unrestricted open shells only\n",
                  v.theory);
    dispatch_fail(line);
  }
}

// The pair-fit references: the stored three-centre integrals and the
// references each word and the gradient serve.
void Dispatch::check_pair_fit_reference() const {
  const std::string_view ref(reference);
  char line[240];
  if (v.direct != 0) {
    std::snprintf(line, sizeof line, "\n %s needs the stored three-centre integrals: set direct=0\n", v.theory);
    dispatch_fail(line);
  }
  if (w == "LEMP2_N3" && (restrict_ == 0 || na != nb)) {
    std::snprintf(line, sizeof line,
                  "\n %s needs a closed-shell restricted reference: restrict=1 and as many alpha as beta"
                  " electrons\n",
                  v.theory);
    dispatch_fail(line);
  }
  if (ref == "ri_hf_scf_local" && closed == 0) {
    std::snprintf(line, sizeof line,
                  "\n %s works on localised orbitals of a closed shell (restricted, as many alpha as beta"
                  " electrons)\n",
                  v.theory);
    dispatch_fail(line);
  }
  if (v.derivative != 0 && restrict_ != 0 && na != nb) {
    std::snprintf(line, sizeof line,
                  "\n %s: the gradient of a restricted open shell is not available: set restrict=0 in the scf"
                  " group\n",
                  v.theory);
    dispatch_fail(line);
  }
}

// The reference SCF of the word, and the requests it cannot meet.
void Dispatch::check_reference() {
  reference = reference_name(w, s, v);
  if (reference == nullptr)
    dispatch_fail("\n The DIIS procedure of the density-fitted Hartree-Fock reference needs stored three-centre"
                  " integrals: set direct=0 or choose another SCF procedure\n");
  const std::string_view ref(reference);
  ri = ref == "ri_hf_scf_stored" || ref == "ri_hf_scf_direct" || ref == "ri_hf_scf_diis" ||
       ref == "ri_hf_scf_local_exchange" || ref == "ri_hf_scf_sparse" || ref == "ri_hf_scf_local";
  pair_fit = ref == "ri_hf_scf_sparse" || ref == "ri_hf_scf_local";
  if (!ri && ref != "scf_hf_stored_integrals" && ref != "scf_hf_direct_integrals" && ref != "cas_scf_driver" &&
      ref != "cas_tcscf_driver" && ref != "corr_mcscf")
    task_unbuilt(reference);
  if (ref == "ri_hf_scf_local_exchange") check_local_exchange_reference();
  if (pair_fit) check_pair_fit_reference();
  if (s.mc_mode != 1) check_multiconfigurational(v, s, mc, na, nb);
  mc_ref = ref == "cas_scf_driver" || ref == "corr_mcscf";
}

// CISPT2: the stored integrals, a restricted reference and no more states
// than single substitutions.
void Dispatch::check_cispt2() const {
  char line[240];
  if (v.direct != 0 || restrict_ == 0) {
    dispatch_fail("\n CISPT2 needs the stored two-electron integrals (direct=0) and a restricted reference"
                  " (restrict=1)\n");
  }
  const int64_t singles = int64_t{na - nc} * (N - na) + int64_t{nb - nc} * (N - nb);
  if (v.NE > singles) {
    std::snprintf(line, sizeof line, "\n CISPT2: %d states asked for, but there are %lld single substitutions\n",
                  v.NE, static_cast<long long>(singles));
    dispatch_fail(line);
  }
}

// A gradient only for the words that have one.
void Dispatch::check_gradient_word() const {
  const int g = gradient_row(w);
  if (g == 0) {
    char line[160];
    std::snprintf(line, sizeof line, "\n theory %s has no analytic gradient\n", v.theory);
    dispatch_fail(line);
  }
  if (g == 1 && v.four != 0)
    dispatch_fail("\n the Hartree-Fock gradient needs four=0 (no scalar-relativistic gradient of this theory)\n");
}

// CIS and CISM: a state among the single substitutions, the references
// they serve and the stored four-index integrals.
void Dispatch::check_cis() const {
  // States are numbered from 1 (0 is the reference); slot k of the
  // driver holds state k + 1.
  const int nvo = restrict_ != 0 || w == "CISM" ? na * (N - na) : na * (N - na) + nb * (N - nb);
  char line[200];
  if (v.IE < 1 || v.IE > v.NE || v.IE > nvo) {
    std::snprintf(line, sizeof line,
                  "\n %s: the state of interest must lie in 1..%d (number of states %d, %d single substitutions)\n",
                  v.theory, std::min(v.NE, nvo), v.NE, nvo);
    dispatch_fail(line);
  }
  if (w == "CISM" && na != nb)
    dispatch_fail("\n CISM needs a closed-shell reference (as many alpha as beta electrons)\n");
  if (w == "CIS" && restrict_ != 0 && na != nb)
    dispatch_fail("\n CIS needs a closed-shell or an unrestricted reference: set restrict=0 in the scf group\n");
  if (v.direct != 0 || ri) {
    std::snprintf(line, sizeof line, "\n %s needs the stored four-index integrals: set direct=0 (and no fitted"
                  " reference)\n", v.theory);
    dispatch_fail(line);
  }
}

// The full-space families (SN_, UN_, RN_): their method names, one process,
// the stored four-index integrals, and what each family needs beside.
void Dispatch::check_full_space() const {
  if (prefix(w, "SN_")) {
    // The spin-orbital full-space family, before any work.
    const std::string_view m = w.substr(3);
    char line[200];
    if (m != "BMP2" && m != "BMP2C" && m != "CCD&MP2" && m != "CCSD&MP2") {
      std::snprintf(line, sizeof line,
                    "\n theory %s: the SN_ family has the methods SN_BMP2, SN_BMP2C, SN_CCD&MP2 and SN_CCSD&MP2\n",
                    v.theory);
      dispatch_fail(line);
    }
    if ((m == "CCD&MP2" || m == "CCSD&MP2") &&
        (v.dual == 0 || v.nbasis1 < 1 || na + nb > 2 * v.nbasis1 || v.nbasis1 > N)) {
      std::snprintf(line, sizeof line,
                    "\n theory %s needs a second basis (dual in the scf group) of at least as many functions as"
                    " occupied orbitals per spin and at most as many as the first basis\n",
                    v.theory);
      dispatch_fail(line);
    }
    if (msg_nproc > 1)
      dispatch_fail("\n The full-space methods (SN_) run on one process only: start the run with one process\n");
    if (v.direct != 0 || ri)
      dispatch_fail("\n The full-space methods (SN_) need the stored four-index integrals: set direct=0 in the"
                    " integral group (and no fitted reference)\n");
  }
  if (prefix(w, "UN_")) {
    if (msg_nproc > 1)
      dispatch_fail("\n The full-space methods (UN_) run on one process only: start the run with one process\n");
    if (v.direct != 0 || ri)
      dispatch_fail("\n The full-space methods (UN_) need the stored four-index integrals: set direct=0 in the"
                    " integral group (and no fitted reference)\n");
  }
  if (prefix(w, "RN_")) {
    // The closed-shell full-space family: its method names, one process,
    // the stored four-index integrals and a closed shell, before any work.
    const std::string_view m = w.substr(3);
    char line[200];
    if (m != "BMP2C" && m != "S12" && m != "RLOCAL") {
      std::snprintf(line, sizeof line, "\n theory %s: the RN_ family has the methods RN_BMP2C, RN_S12 and RN_RLOCAL\n",
                    v.theory);
      dispatch_fail(line);
    }
    if (msg_nproc > 1)
      dispatch_fail("\n The full-space methods (RN_) run on one process only: start the run with one process\n");
    if (v.direct != 0 || ri)
      dispatch_fail("\n The full-space methods (RN_) need the stored four-index integrals: set direct=0 in the"
                    " integral group (and no fitted reference)\n");
    if (!closed)
      dispatch_fail("\n The full-space methods (RN_) need a closed-shell reference (restricted, as many alpha as beta"
                    " electrons)\n");
  }
}

// MP2 with a model-potential functional: the functional, the references
// and the integrals each word needs.
void Dispatch::check_model_potential_mp2() const {
  char line[200];
  if (!model_potential_functional()) {
    std::snprintf(line, sizeof line, "\n %s needs a model-potential functional: functional=VGGA, VGGA#1 or VT2 in the"
                  " dft group\n", v.theory);
    dispatch_fail(line);
  }
  if (restrict_ != 0 && na != nb) {
    std::snprintf(line, sizeof line, "\n %s needs a closed-shell or an unrestricted reference: set restrict=0 in the"
                  " scf group\n", v.theory);
    dispatch_fail(line);
  }
  if (w[0] == 'M' && (v.direct != 0 || ri)) {
    std::snprintf(line, sizeof line, "\n %s needs the stored four-index integrals: set direct=0\n", v.theory);
    dispatch_fail(line);
  }
  if (w[0] == 'R' && v.direct != 0) {
    std::snprintf(line, sizeof line, "\n %s needs the stored three-centre integrals: set direct=0\n", v.theory);
    dispatch_fail(line);
  }
}

// The local and split-space drivers work on the stored integrals of a
// closed shell (other references were refused with the table's words);
// LCCD, which has no amplitude step, would report the reference as its
// result and is refused.
void Dispatch::check_local_split_space() const {
  if (in(w, {"LMP2_N5", "LCCD", "LCCD+MP2", "CCD&MP2"})) {
    char line[300];
    if (w == "LCCD" || restrict_ == 0) {
      std::snprintf(line, sizeof line, "\n %s: not available for this reference\n", v.theory);
      dispatch_fail(line);
    }
    if (w == "CCD&MP2" && v.derivative != 0) {
      std::snprintf(line, sizeof line, "\n theory %s has no analytic gradient (it forms no relaxed density)\n",
                    v.theory);
      dispatch_fail(line);
    }
  }
  if (closed && in(w, {"LMP2_N5", "LCCD+MP2", "CCD&MP2"})) {
    char line[300];
    if (v.direct != 0 || ri) {
      std::snprintf(line, sizeof line, "\n %s needs the stored four-index integrals: set direct=0 in the integral"
                    " group (and no fitted reference)\n", v.theory);
      dispatch_fail(line);
    }
    // The fragment (the first one of the molecule group): its occupied and
    // virtual orbitals must lie inside those of the molecule.
    const int no1 = v.na[1] - v.ncore[1], nv1 = v.n_basis_first - v.na[1];
    if (w == "LCCD+MP2" && (no1 < 1 || no1 > na - nc || nv1 < 1 || nv1 > N - na || v.n_basis_first > N)) {
      std::snprintf(line, sizeof line, "\n %s: the first fragment's %d correlated occupied and %d virtual orbitals"
                    " (%d basis functions) do not fit inside the molecule's %d and %d\n", v.theory, no1, nv1,
                    v.n_basis_first, na - nc, N - na);
      dispatch_fail(line);
    }
    // The inner virtual space of CCD&MP2 is the span of the second basis
    // ("set=large&small" in the molecule group); it must hold more than the
    // occupied orbitals.
    if (w == "CCD&MP2" && (v.dual == 0 || v.nbasis1 <= na || v.nbasis1 > N)) {
      std::snprintf(line, sizeof line,
                    "\n %s needs a second basis (set=large&small in the molecule group) of more functions than the"
                    " %d occupied orbitals and at most the %d of the first (it has %d)\n",
                    v.theory, na, N, v.dual != 0 ? v.nbasis1 : 0);
      dispatch_fail(line);
    }
  }
}

// The requests of the method that cannot be met end the run before any
// work.
void Dispatch::check_method() const {
  if (w == "CISPT2") check_cispt2();
  if (prefix(w, "S_") || prefix(w, "U_") || prefix(w, "R_")) family_refusals(v, closed);
  if (prefix(w, "RI_R_")) fitted_family_refusals(v, closed);
  if (in(w, {"RIMP3", "RIMP4D", "RIMP4DQ", "RIMP4SDQ", "RIMP4SDTQ", "RIMP4", "RICID", "RICISD", "RICCD", "RICCSD",
             "RICCSDSD", "PT4SDQ", "PT4SDTQ"}))
    fitted_pt4_refusals(v, closed);
  if (v.derivative == 1) check_gradient_word();
  if (w == "MP2" && v.direct != 0 && !closed)
    dispatch_fail("\n MP2 with direct integrals needs a closed-shell reference (restricted, Na = Nb)\n");
  if (w == "MP2" && v.direct != 0 && v.derivative != 0)
    dispatch_fail("\n the MP2 gradient needs the stored two-electron integrals: set direct=0 in the integral group\n");
  {
    char line[400];
    if (corr_open_shell_refusal(v.theory, restrict_, closed, v.direct, v.derivative, line, sizeof line))
      dispatch_fail(line);
  }
  if (w == "CCD_OLD" || w == "CID_OLD") check_spin_pair(v, restrict_, na, nb, nc);
  if (w == "OMP2" || w == "OCID") check_optimised_virtual_space(v, restrict_, na, nb, nc);
  if (w == "RIMP2" && restrict_ != 0 && na != nb)
    dispatch_fail("\n RI-MP2 is not available for a restricted open-shell reference: set restrict=0 in the scf"
                  " group\n");
  if (w == "CIS" || w == "CISM") check_cis();
  check_full_space();
  if (corr_closed_shell_method(v.theory).known) check_closed_shell(v, restrict_, closed, ri);
  if (w == "LMP2" && v.direct == 0)
    dispatch_fail("\n LMP2 runs on integrals computed on the fly: set direct=1 in the integral group\n");
  if (w == "MP2DF" || w == "MP2DF_PARAM" || w == "RIMP2DF" || w == "RIMP2DF_PARAM") check_model_potential_mp2();
  if (w == "LEMP2_N3" && restrict_ != 0 && na != nb)
    dispatch_fail("\n LEMP2_N3 needs a closed-shell or unrestricted reference, not a restricted open shell\n");
  check_local_split_space();
  if (prefix(w, "CI("))
    corr_active_ci_check(v.theory, corr_active_ci_level(v.theory), v.direct == 0 && !ri ? 1 : 0, closed, na, nc, N,
                         v.NE > 0 ? v.NE : 1, v.IE);
}

// The names of the records, and the records the steps write, in front of
// the integral file (master); the state energies and weights.
void Dispatch::allocate_records() {
  if (msg_master)
    for (int k = 0; k < 3; ++k) grid_entries[k] = store_exists(kGridEntries[k]) != 0;
  ecp = v.necp != 0 ? "ECP" : nullptr;
  wxyz = w == "LCCD+MP2" || w == "LMP2_N5" ? "Wxyz" : nullptr;
  sh = v.magnetic != 0 ? "Sh" : nullptr;
  hh = v.magnetic != 0 ? "Hh" : nullptr;
  ao = v.direct == 0 && !ri ? "VNNNN" : nullptr;
  imnn = ri && v.direct == 0 ? "IMNN" : nullptr;
  vmnn = ri && v.direct == 0 ? "VMNN" : nullptr;
  vh = v.direct == 0 && v.magnetic != 0 && !ri ? "VhNNNN" : nullptr;
  ihmnn = ri && v.direct == 0 && v.magnetic != 0 ? "IhMNN" : nullptr;
  vhmnn = ri && v.direct == 0 && v.magnetic != 0 ? "VhMNN" : nullptr;
  if (v.dual == 0) v.nbasis1 = 0;

  const int64_t nn = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t NE_alloc = NE;
  alloc_master("Kpr", 4 * static_cast<int64_t>(v.natom));
  alloc_master("Krr", 4 * static_cast<int64_t>(v.natom) * v.natom);
  alloc_master("nr_b", 4 * (static_cast<int64_t>(v.natom) + 1));
  alloc_master("nn_b", 4 * (static_cast<int64_t>(N) + 1));
  alloc_master("S12", 16 * nn);
  for (const char* e : {"Da", "Db", "D", "W", "FJ", "Fa", "Fb"}) alloc_master(e, 8 * nn);
  if (s.family == 0) {
    alloc_master("loc_Eaa", 8 * static_cast<int64_t>(na) * na);
    alloc_master("loc_Ebb", 8 * static_cast<int64_t>(nb) * nb);
  } else {
    // Local-functional potential matrices: the grid front writes two packed
    // matrices per spin; the closed-shell family reads four (the rest zero).
    alloc_master("df_Va", 128 * nn);
    alloc_master("df_Vb", 128 * nn);
  }
  if (wxyz != nullptr) alloc_master(wxyz, 24 * nn);
  alloc_master("DaN", 8 * nn * NE_alloc);
  alloc_master("DbN", 8 * nn * NE_alloc);
  if (w == "CIS") {
    alloc_master("DaT", 8 * static_cast<int64_t>(N) * N * NE_alloc);
    alloc_master("DbT", 8 * static_cast<int64_t>(N) * N * NE_alloc);
    alloc_master("WaCIS", 8 * nn * NE_alloc);
    alloc_master("WbCIS", 8 * nn * NE_alloc);
  }
  if (s.mc_mode == 4) {
    alloc_master("Dc", 8 * nn);
    alloc_master("Poo", 8 * nn * (static_cast<int64_t>(mc.no) * (mc.no + 1) / 2));
  }
  alloc_master("Co", 8 * static_cast<int64_t>(N) * N);
  if (v.magnetic != 0) alloc_master("Fh", 24 * nn);
  // The results go in front of the integral file, which is freed at the end
  // (the store frees only its most recent entry).
  for (const char* e : {"ESCF", "Energy", "ET", "Ev", "EJ", "Ex", "Ec", "scf_Gmax"}) alloc_master(e, 8);
  alloc_master("scf_converged", 4);
  alloc_master("Dipole", 72);
  alloc_master("on", 8 * static_cast<int64_t>(N));
  if (msg_master) {
    E = mem_alloc_n<double>(2 * static_cast<int64_t>(NE) + 2);
    std::memset(E, 0, 8 * (2 * static_cast<size_t>(NE) + 2));
    if (store_exists("weight")) store_read("weight", 0, E + NE + 1, 8 * static_cast<int64_t>(NE));
  }
}

// One-electron integrals, the overlap's square roots, the second basis,
// then the fitted three-centre or the four-index two-electron integrals.
void Dispatch::compute_integrals() {
  const int64_t nn = static_cast<int64_t>(N) * (N + 1) / 2;
  int1e_one_electron_integrals("Molecule", ecp, "Basis", "S", "H", "T", "Sxyz", sh, hh, "nr_b", "nn_b", &enn,
                               v.field, nuc, v.four, v.cutij[0]);
  corr_overlap_inverse_root("S", "S12", N);
  if (v.dual != 0) {
    const int64_t n1 = v.nbasis1;
    alloc_master("proj_Sfp", 8 * n1 * N);
    alloc_master("proj_Spp", 8 * n1 * n1);
    alloc_master("proj_Wfp", 8 * n1 * N);
    alloc_master("proj_Wpp", 8 * n1 * n1);
    int1e_two_basis_overlap("Molecule", "Basis", "Basis1", "proj_Sfp", "proj_Spp", v.four, v.cutij[0]);
  }
  if (ri) {
    // The fitted set: inverse metric, two-index density, fitted densities
    // and vectors on every process, then the three-centre plan and file.
    const int64_t mm = static_cast<int64_t>(v.nfit) * (v.nfit + 1) / 2;
    store_alloc("VMM", 24 * (mm > 0 ? mm : 1));
    store_alloc("PMM", 8 * (mm > 0 ? mm : 1));
    store_alloc("DJ", 16 * nn);
    store_alloc("dJ", 16 * static_cast<int64_t>(v.nfit > 0 ? v.nfit : 1));
    fit_invert_metric("Molecule", "Basis2", "mm_b", "VMM", "s", v.ricut);
    fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b",
                                pair_fit ? "ICmnn" : nullptr, pair_fit ? "Cmnn" : nullptr, imnn, vmnn, ihmnn, vhmnn,
                                v.four, v.v_alg, v.cutij[0], v.ricut);
  } else {
    int2e_integrals_front("Molecule", "Basis", "QNN", ao, vh, v.four, v.v_typ, v.v_alg, v.cutij[0]);
  }
}

// The SCF of the reference (the Hartree-Fock or the multiconfigurational
// one) with the state energies in E.
void Dispatch::run_reference_scf() {
  const std::string_view ref(reference);
  const int ri_gradient = s.method_class == 0 && v.derivative != 0 ? 1 : 0;
  if (ref == "cas_scf_driver")
    cas_scf_driver("Molecule", "Basis", "S", "H", ao, "QNN", "Ca", "ea", "Da", "Db", "D", "W", "Dc", "Poo", E,
                   weights.data(), N, ni, mc.no, na - ni, nb - ni, NE, v.IE, v.iterations, mc.diag,
                   s.method_class == 0 ? 1 : 0, v.direct, enn, v.conv[0]);
  else if (ref == "corr_mcscf")
    mcscf_or_fail(ao, &enn, E, weights.data(), ni, mc.no, na - ni, nb - ni, N, mc.nci, NE, v.iterations,
                  s.method_class == 0 ? 1 : 0, v.conv[0]);
  else if (ref == "ri_hf_scf_stored")
    ri_hf_scf_stored("S", "H", imnn, vmnn, "VMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D", "W", "FJ",
                     "FKnoA", "FKnoB", "VmnoA", "VmnoB", "VmooA", "VmooB", "PmnoA", "PmnoB", "PmooA", "PmooB", "PMM",
                     "scfG", "scfX", "scfZ", E, &e1, &ej, &ex, &enn, na, nb, N, restrict_, v.nfit, v.iterations,
                     ri_gradient, v.conv[0]);
  else if (ref == "ri_hf_scf_sparse")
    ri_hf_scf_sparse("S", "H", "ICmnn", "Cmnn", imnn, vmnn, "VMM", "PMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "D", "W",
                     "Fa", "Fb", "FJ", "Fnn", "Rmna", "Rmnb", "Qmna", "Qmnb", "Rmaa", "Rmbb", "Qmaa", "Qmbb", "Dmaa",
                     "Dmbb", "Pmaa", "Pmbb", "dm", "vm", "scfG", "scfX", "scfZ", E, &e1, &ej, &ex, &enn, na, nb, N,
                     v.nfit, restrict_, v.iterations, ri_gradient, v.conv[0]);
  else if (ref == "ri_hf_scf_local") {
    const RiLocalChains chains{"Qman", "IQman", "Qmna", "IQmna", "QMNa", "IQMNa", "Qmaa", "IQmaa",
                               "Rman", "IRman", "Rmna", "IRmna", "RMNa", "IRMNa", "Rmaa", "IRmaa"};
    ri_hf_scf_local("S", "H", "Sxyz", "Ca", "ea", "loc_Ca", "Da", "Fa", "D", "W", "Fnn", "Fna", "ICmnn", "Cmnn", imnn,
                    vmnn, "VMM", chains, "Vmaa", "Pmaa", "dm", "vm", "scfG", "scfX", "scfZ", "Cb", "eb", "Db", "Fb", E,
                    &e1, &ej, &ex, &enn, v.cutij, na, nb, N, restrict_, v.nfit, v.iterations, v.conv[0]);
  } else if (ref == "ri_hf_scf_local_exchange")
    ri_hf_scf_local_exchange("S", "H", "Sxyz", imnn, vmnn, "VMM", "QNN", "Ca", "Cb", "ea", "eb", "loc_Ca", "loc_Cb",
                             "Da", "Db", "Fa", "Fb", "D", "W", "loc_Eaa", "loc_Ebb", "FJ", "Fna", "Fnb", "Qna", "Qnb",
                             "Qaa", "Qbb", "Iman", "Imbn", "Rman", "Rmbn", "Imna", "Imnb", "Rmna", "Rmnb", "IMNa",
                             "IMNb", "RMNa", "RMNb", "Imaa", "Imbb", "Rmaa", "Rmbb", "Pmaa", "Pmbb", "d", "PMM", "scfG",
                             "scfX", "scfZ", E, &e1, &ej, &ex, &enn, v.cutij, na, nb, N, restrict_, v.nfit,
                             v.iterations, w == "RILHF" ? ri_gradient : 0, v.conv[0]);
  else if (ref == "ri_hf_scf_diis")
    ri_hf_scf_diis("S", "H", imnn, vmnn, "VMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D", "W", "FJ",
                   "FKnoA", "FKnoB", "VmnoA", "VmnoB", "VmooA", "VmooB", "PmnoA", "PmnoB", "PmooA", "PmooB", "PMM",
                   "diisFa", "diisFb", "diisGa", "diisGb", "diisCa", "diisCb", E, &e1, &ej, &ex, &enn, na, nb, N,
                   restrict_, v.nfit, v.iterations, ri_gradient, v.conv[0]);
  else if (ref == "ri_hf_scf_direct")
    ri_hf_scf_direct("Molecule", "Basis", "Basis2", "Kpr", "Krr", "S", "H", "VMM", "Ca", "Cb", "ea", "eb", "Da", "Db",
                     "Fa", "Fb", "D", "W", "DJ", "FJ", "FKnoA", "FKnoB", "VmnoA", "VmnoB", "VmooA", "VmooB", "PmooA",
                     "PmooB", "dJ", "PMM", "scfG", "scfX", "scfZ", E, &e1, &ej, &ex, &enn, na, nb, N, restrict_,
                     v.nfit, v.four, v.iterations, ri_gradient, v.cutij[0], v.conv[0]);
  else if (v.direct != 0)
    scf_hf_direct_integrals(v.cutij[0], v.conv[0], "Molecule", "Basis", "S", "H", "QNN", "Ca", "Cb", "ea", "eb", "Da",
                            "Db", "Fa", "Fb", "D", "W", "FJ", "FKa", "FKb", "scfDa1", "scfDb1", "scfG", "scfX", "scfZ",
                            E, &e1, &ej, &ex, &enn, na, nb, N, restrict_, v.iterations);
  else
    scf_hf_stored_integrals(v.conv[0], "S", "H", nullptr, ao, "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D",
                            "W", "FJ", "scfG", "scfX", "scfZ", E, &e1, &ej, &ex, &enn, na, nb, N, v.nactive,
                            restrict_, v.iterations);
}

// The reference: the state weights on every process (the CAS-SCF densities
// use them), its SCF, which must have converged, and the two-configuration
// SCF on its orbitals.
void Dispatch::run_reference() {
  const std::string_view ref(reference);
  weights.assign(NE, 0.0);
  if (msg_master) std::copy(E + NE + 1, E + 2 * NE + 1, weights.begin());
  msg_op(weights.data(), NE, MSG_DOUBLE, 0, 'b');
  run_reference_scf();
  // Every result below rests on the reference orbitals. The orbital-optimised
  // references report their own convergence.
  int32_t converged = 1;
  double gmax = 0.0;
  if (msg_master && !mc_ref) {
    converged = store_read_int("scf_converged");
    gmax = store_read_double("scf_Gmax");
  }
  msg_require_converged(converged, "The Hartree-Fock reference", "largest orbital-rotation gradient", gmax, v.conv[0],
                        ref == "cas_tcscf_driver" ? "no two-configuration SCF on its orbitals"
                                                  : "no results on its orbitals (raise $scf iterations)");
  if (ref == "cas_tcscf_driver") {
    double core1 = 0.0, core2 = 0.0;  // the core terms of the two-configuration energy
    cas_tcscf_driver("S", "H", ao, "Ca", "ea", E, &core1, &core2, &enn, na - 1, N, v.iterations, v.conv[0]);
  }
}

// The reference results: spin, energy, properties and orbitals, the local
// potentials and magnetic Fock matrices the methods read.
void Dispatch::store_reference_results() {
  if (restrict_ == 0) {
    double s2 = 0.0;
    scf_spin_squared("S", "Ca", "Cb", &s2, N, na, nb);
    if (msg_master)
      std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - (na - nb) * (na - nb + 2) / 4.0);
  }
  // The MCSCF and CAS-SCF reference energy is the weighted sum over the states.
  eref = msg_master ? E[0] : 0.0;
  if (msg_master && mc_ref) {
    eref = 0.0;
    for (int k = 0; k < NE; ++k) eref += weights[k] * E[k];
  }
  print_properties(nuc, N, &eref);
  if (msg_master) {
    store_write_double("ESCF", eref);
    store_write_double("Energy", eref);
    if (s.mc_mode != 1) {
      // A multiconfigurational energy has no single-determinant terms: they
      // stay "not computed" and are left out of the results. The
      // orbital-optimised references report their own convergence.
      if (mc_ref) store_write_int("scf_converged", 1);
    } else {
      store_write_double("Ev", e1 - store_read_double("ET"));
      store_write_double("EJ", ej);
      store_write_double("Ex", ex);
    }
    store_write_double("Ec", 0.0);  // the reference has no correlation energy
    store_read("scfsave", 0, save, kSaveNameBytes);
  }
  corr_core_orbitals("S", "C_core", "Ca", "ea", N, nc, na);
  if (restrict_ == 0) corr_core_orbitals("S", "C_core", "Cb", "eb", N, nc, nb);
  if (msg_master)
    scf_write_vectors(save, "Ca", restrict_ == 0 ? "Cb" : "Ca", "ea", restrict_ == 0 ? "eb" : "ea", N);
  // Potentials of a local functional on a grid built from the SCF density.
  if (s.family != 0)
    grid_xc_local_front("Molecule", "Basis", "Grid", "grid_W", "Da", "Db", "df_Va", "df_Vb", closed);
  if (v.magnetic != 0 && closed) {
    if (!ri)
      corr_magnetic_fock_four_index(vh, "Fh", "Ca", "D1mag", na, N);
    else
      corr_magnetic_fock_fitted(imnn, vmnn, ihmnn, vhmnn, "VMM", "Fh", "Ca", "D1mag", "F1mag", na, N);
  }
}

// Rows of the excited states and of the orbital-space families; false when
// the driver is none of them.
bool Dispatch::run_excited_or_full_space_row(std::string_view d) {
  if (d == "corr_cis")
    corr_cis(v.conv[0], ao, "Sxyz", "Ca", "Cb", "ea", "eb", "D", "DaT", "DbT", "DaN", "DbN", "WaCIS", "WbCIS",
             "FaT", "FbT", "DaX", "DbX", "TCIS", "YCIS", "XCIS", "TCISM", "YCISM", E, msg_master ? E + NE + 1 : nullptr,
             na, nb, N, restrict_, NE, v.iterations);
  else if (d == "corr_closed_shell_driver")
    corr_closed_shell_driver(ao, "H", "Fa", "D", "W", "Ca", "ea", &enn, &eref, E, v.theory, nc, na - nc, N - na, N,
                             NE, v.IE, v.derivative, v.ci_niter, v.ci_ndiis[row == 4 ? 0 : 1], v.ci_v4, v.conv);
  else if (d == "corr_cis_multi")
    // A restricted reference keeps its orbitals in "Ca" and "ea" alone.
    corr_cis_multi(v.conv[0], ao, "Ca", restrict_ != 0 ? "Ca" : "Cb", "ea", restrict_ != 0 ? "ea" : "eb", "D", "DaT",
                   "DaN", "DbN", "WaCIS", "WbCIS", "FaT", "FbT", "DaX", "DbX", "TCIS", "YCIS", "XCIS", "cis.TK",
                   "cis.GK", "cis.Evo", "cis.HKK", E, na, nb, N, NE, v.IE, v.iterations);
  else if (d == "oo_run_sn")
    oo_run_sn("S", "H", ao, "Sxyz", v.nbasis1 > 0 ? "proj_Sfp" : nullptr, v.nbasis1 > 0 ? "proj_Spp" : nullptr,
              "Ca", restrict_ != 0 ? "Ca" : "Cb", v.theory + 3, N, v.nbasis1, nc, na - nc, nb - nc, v.NE, v.IE,
              enn);
  else if (d == "oo_run_un")
    oo_run_un("S", "H", ao, "Sxyz", "Ca", restrict_ != 0 ? "Ca" : "Cb", v.theory + 3, N, nc, na - nc, nb - nc, v.NE,
              v.IE, enn);
  else if (d == "oo_run_rn") {
    // The integral-neglect experiments (S12) also need the attraction of
    // each nucleus alone and the superposition of atomic densities; they
    // end the program, so the two records are released only otherwise.
    const bool s12 = std::strcmp(v.theory + 3, "S12") == 0;
    if (s12) {
      int1e_vq_integrals_front("Molecule", "Basis", "Vq", v.four, v.cutij[0]);
      guess_atomic_density("Molecule", "Basis", "D0");
    }
    oo_run_rn("S", "H", ao, "Sxyz", v.nbasis1 > 0 ? "proj_Sfp" : nullptr, v.nbasis1 > 0 ? "proj_Spp" : nullptr,
              "T", "Vq", "D0", "nr_b", "Ca", "ea", v.theory + 3, v.natom, N, v.nbasis1, nc, na - nc, v.NE, v.IE,
              enn);
    if (s12 && msg_master) {
      store_free("D0");
      store_free("Vq");
    }
  } else {
    return false;
  }
  return true;
}

// Rows of the four-index closed- and open-shell drivers; false when the
// driver is none of them.
bool Dispatch::run_four_index_row(std::string_view d) {
  if (d == "corr_fitted_driver")
    corr_fitted_driver(imnn, vmnn, "VMM", "PMM", "Fa", "D", "W", "Ca", "ea", &enn, &eref, E, v.theory + 2, nc, na - nc,
                       N - na, N, NE, v.IE, v.nfit, v.derivative, v.iterations, v.conv);
  else if (d == "corr_pt4_dft_driver")
    corr_pt4_dft_driver("Molecule", "Basis", "functional", "Grid", "grid_W", ao, "H", "Fa", "FJ", "D", "W", "Ca", "ea",
                        &enn, &eref, E, v.theory, nc, na - nc, N - na, N, NE, v.IE, v.derivative, v.iterations,
                        v.ci_v4, v.conv);
  else if (d == "corr_mp2_relaxed")
    corr_mp2_relaxed(v.conv[0], ao, "Ca", restrict_ != 0 ? "Ca" : "Cb", "ea", restrict_ != 0 ? "ea" : "eb", "Fa",
                     "Fb", "Da", "Db", "D", "W", E, nc, na - nc, nb - nc, N, restrict_);
  else if (d == "mp_mp2_stored_transform")
    mp_mp2_stored_transform(v.cutij[0], "Molecule", "Basis", "QNN", "Ca", "ea", E, nc, na - nc, N);
  else if (d == "corr_lmp2")
    corr_lmp2(v.cutij[0], v.conv[1], "Molecule", "Basis", "S", "Sxyz", "QNN", "Ca", "Da", "Db", "Fa", "Fb", "D", "W",
              E, nc, na - nc, nb - nc, N, restrict_, v.iterations);
  else if (d == "corr_open_shell_driver")
    corr_open_shell_driver(ao, "Fa", "Fb", "Da", "Db", "D", "W", "Ca", "Cb", "ea", "eb", &eref, E, v.theory, nc,
                           na - nc, nb - nc, N - na, N - nb, N, NE, v.IE, v.derivative, v.ci_niter, v.ci_ndiis[0],
                           v.ci_v4, v.conv);
  else if (d == "corr_old_ccd")
    corr_old_ccd(v.conv[1], ao, "Ca", restrict_ == 0 ? "Cb" : "Ca", "ea", restrict_ == 0 ? "eb" : "ea", E, nc,
                 na - nc, nb - nc, N, restrict_, v.iterations);
  else if (d == "corr_old_cid")
    corr_old_cid(v.conv[1], ao, "Ca", restrict_ == 0 ? "Cb" : "Ca", "ea", restrict_ == 0 ? "eb" : "ea", "Da", "Db",
                 "D", "W", E, nc, na - nc, nb - nc, N, restrict_, v.iterations);
  else if (d == "corr_old_omp2" || d == "corr_old_ocid")
    (d == "corr_old_omp2" ? corr_old_omp2 : corr_old_ocid)(v.conv[1], ao, "Fa", "Fb", "Ca", "Cb", "ea", "eb", "Da",
                                                           "Db", "D", "W", E, nc, na - nc, nb - nc, v.nactive, N,
                                                           restrict_, v.iterations);
  else
    return false;
  return true;
}

// Rows of the fitted and model-potential MP2 drivers; false when the driver
// is none of them.
bool Dispatch::run_mp2_row(std::string_view d) {
  if (d == "ri_mp2df_four_index")
    ri_mp2df_four_index("Molecule", "Basis", "functional", nullptr, "Grid", "grid_W", ao, "Ca", "Cb", "ea", "eb", "Fa",
                        "Fb", "Da", "Db", E, nc, na - nc, nb - nc, N, restrict_, 1);
  else if (d == "ri_mp2df_param_four_index")
    ri_mp2df_param_four_index("Molecule", "Basis", "functional", "Grid", "grid_W", ao, "Ca", "Cb", "ea", "eb", "Fa",
                              "Fb", "Da", "Db", E, nc, na - nc, nb - nc, N, restrict_);
  else if (d == "ri_mp2df")
    ri_mp2df("Molecule", "Basis", "functional", nullptr, "Grid", "grid_W", imnn, vmnn, "VMM", "PMM", "Ca", "Cb", "ea",
             "eb", "Fa", "Fb", "Da", "Db", E, nc, na - nc, nb - nc, N, v.nfit, restrict_, 1);
  else if (d == "ri_mp2df_param")
    ri_mp2df_param("Molecule", "Basis", "functional", "Grid", "grid_W", imnn, vmnn, "VMM", "PMM", "Ca", "Cb", "ea",
                   "eb", "Fa", "Fb", "Da", "Db", E, nc, na - nc, nb - nc, N, v.nfit, restrict_);
  else if (d == "ri_mp2_stored")
    ri_mp2_stored(imnn, vmnn, "VMM", "PMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "D", "W", E, nc, na - nc, nb - nc, N,
                  restrict_, v.nfit, v.derivative, v.conv[0]);
  else if (d == "ri_mp2_relaxed_sparse")
    ri_mp2_relaxed_sparse("ICmnn", "Cmnn", imnn, vmnn, "VMM", "PMM", v.conv[0], "Ca", "Cb", "ea", "eb", "Da", "Db",
                          "D", "W", "dm", "vm", "Rmna", "Rmnb", "Smna", "Smnb", "Pmna", "Pmnb", "Qmna", "Qmnb",
                          "Rmaa", "Rmbb", "Smaa", "Smbb", "Rmva", "Rmvb", "Smva", "Smvb", "Pmva", "Pmvb", "Qmva",
                          "Qmvb", "Amva", "Amvb", E, nc, na - nc, nb - nc, N, v.nfit, closed, v.derivative);
  else if (d == "ri_lmp2") {
    // The correlation energy has its own variable; the total follows.
    double e2 = 0.0;
    ri_lmp2("Fa", "S", "Sxyz", "Ca", "loc_Foo", "loc_Fvv", "loc_Doo", "loc_Dvv", "loc_Cna", "loc_Yna", imnn, vmnn,
            "VMM", "PMM", "loc_Rvo", "loc_Kvo", "Iman", "Rman", "Imna", "Rmna", "IMNa", "RMNa", "Imva", "Rmva",
            "Pmva", "Innoo", "Rnnoo", "Cnnoo", "Tnnoo", "Gnnoo", "Xnnoo", "Ynnoo", &e2, nc, na - nc, N, v.nfit,
            v.iterations, v.ci_ecut, v.conv[0], v.cutij[1]);
    if (msg_master) E[0] = eref + e2;
  } else if (d == "ri_lmp2_projected") {
    // Stores "Energy" and "Ec" itself and ends the run after its check.
    double e2 = 0.0;
    ri_lmp2_projected("Fa", "S", "S12", "Sxyz", "Ca", "loc_Snn", v.conv[0], v.cutij[1], "loc_Fnn", "loc_Foo",
                      "loc_Wnn", "loc_Dnn", "loc_Doo", "loc_Ca", "loc_Caa", "loc_Cnv", "loc_Yno", "loc_Yvv", imnn,
                      vmnn, "VMM", "PMM", "nr_b", "loc_Kro", "Iman", "Rman", "Imna", "Rmna", "IMNa", "RMNa", "Imva",
                      "Rmva", "Pmva", "Innoo", "Rnnoo", "Cnnoo", "Tnnoo", "Gnnoo", "Xnnoo", "Ynnoo", &e2, nc,
                      na - nc, N, v.nfit, v.natom, v.iterations);
  } else if (d == "ri_mp2")
    ri_mp2("Molecule", "Basis", "Basis2", "Kpr", "Krr", "VMM", "PMM", "dJ", "Ca", "Cb", "ea", "eb", "Da", "Db", "D",
           "W", "DJ", E, nc, na - nc, nb - nc, N, restrict_, v.nfit, v.four, v.derivative, v.cutij[0], v.conv[0]);
  else
    return false;
  return true;
}

// Rows of the method families, the multireference methods, the local and
// split-space drivers and the determinant CI; false when the driver is none
// of them.
bool Dispatch::run_family_or_multireference_row(std::string_view d) {
  if (d == "fam_run_s" || d == "fam_run_u") {
    const char* cb = restrict_ != 0 ? "Ca" : "Cb";
    const char* fb = restrict_ != 0 && na == nb ? "Fa" : "Fb";
    if (d == "fam_run_s")
      fam_run_s("Ca", cb, "Fa", fb, ao, v.theory + 2, N, nc, na - nc, nb - nc, v.NE, v.IE);
    fam_run_u("Ca", cb, "Fa", fb, ao, v.theory + 2, N, nc, na - nc, nb - nc, v.NE, v.IE);
  } else if (d == "fam_run_r")
    fam_run_r("Ca", "ea", "S", "Fa", ao, "Sxyz", "T", "FJ", "df_Va", v.theory + 2, v.natom, N, nc, na - nc, v.NE,
              v.IE);
  else if (d == "fam_run_ri") {
    fam_run_ri("Ca", "Fa", "S", "H", "Sxyz", vmnn, imnn, "VMM", "s", v.theory + 5, v.natom, v.nfit, N, nc, na - nc,
               v.NE, v.IE);
    if (msg_master)
      std::printf("\n The RI_R_ family stores no correlated energy: \"Energy\" holds the reference energy\n");
  } else if (d == "cas_mp2_pieces")
    cas_mp2_pieces("H", ao, "Ca", "ea", E, weights.data(), nc, mc.nd, mc.no, na - ni, nb - ni, N, NE, enn);
  else if (d == "mrci_conf_list_driver")
    mrci_conf_list_driver("H", ao, "Ca", &enn, nc, mc.nd, mc.no, na - ni, nb - ni, N, NE, v.conv[1]);
  else if (d == "corr_cispt2")
    corr_cispt2("H", ao, "Ca", &enn, E, nc, na - nc, nb - nc, N, NE);
  else if (d == "corr_caspt2")
    corr_caspt2("H", ao, "Ca", "ea", "eb", "Da", "Db", "D", "Fa", "Fb", &enn, weights.data(), nc, mc.nd, mc.no,
                na - ni, nb - ni, N, NE, v.conv[0]);
  else if (d == "corr_local_driver")
    corr_local_driver(v.ci_ecut, ao, "S", "Sxyz", "Fa", "D", "W", wxyz, "Ca", "ea", &eref, E, v.theory, v.natom, nc,
                      na - nc, N - na, N, NE, v.IE, v.derivative, v.iterations, v.conv);
  else if (d == "corr_lccd_mp2_driver")
    corr_lccd_mp2_driver(ao, "H", "S", "Sxyz", "Fa", "D", "W", wxyz, "Ca", "ea", &eref, E, v.theory, v.natom, nc,
                         na - nc, N - na, N, v.na[1] - v.ncore[1], v.n_basis_first - v.na[1], v.n_basis_first, NE,
                         v.IE, v.derivative, v.iterations, v.conv);
  else if (d == "corr_ccd_mp2_driver")
    corr_ccd_mp2_driver(ao, "H", "S", "proj_Sfp", "proj_Spp", "Fa", "D", "W", "proj_Wfp", "proj_Wpp", "Ca", "ea",
                        &enn, &eref, E, v.theory, nc, na - nc, N, v.nbasis1, NE, v.IE, v.derivative, v.ci_niter,
                        v.ci_ndiis[0], v.conv);
  else if (d == "corr_active_ci_driver")
    corr_active_ci_driver(ao, "H", "D", "W", "Ca", "ea", &enn, E, corr_active_ci_level(v.theory), nc, na - nc, N, NE,
                          v.IE, v.derivative, v.ci_niter, v.conv);
  else if (d == "corr_mrcisd")
    corr_mrcisd("H", ao, "Ca", &enn, E, nc, mc.nd, mc.no, na - ni, nb - ni, N, NE, v.iterations);
  else
    return false;
  return true;
}

// The driver of the method row.
void Dispatch::run_method() {
  const std::string_view d(driver);
  if (!run_excited_or_full_space_row(d) && !run_four_index_row(d) && !run_mp2_row(d) &&
      !run_family_or_multireference_row(d))
    task_unbuilt(driver);
}

// The energy of the method. The multireference rows print their results
// and leave the reference energy as the result.
void Dispatch::store_method_results() const {
  const bool keeps_reference = row == 27 || row == 28 || row == 29 || row == 30 || row == 39;
  if (msg_master && !keeps_reference) {
    if (row == 1 || row == 2 || row == 11 || row == 31) {
      store_write_double("Energy", E[v.IE]);
    } else {
      store_write_double("Energy", E[0]);
      store_write_double("Ec", E[0] - eref);
    }
  }
}

// Properties of the density in "D" (the relaxed density of a driver that
// leaves one, else the reference density) and natural orbitals.
void Dispatch::report_density() {
  // The integral-direct MP2 forms no density: nothing more to report.
  const bool no_density = w == "MP2" && v.direct != 0;
  // The determinant CI leaves its density (core included) in "D" as well.
  if ((s.method_class != 0 || row == 31) && !no_density) print_properties(nuc, N, nullptr);
  if (!no_density &&
      in(w, {"RIMP2", "LEMP2_N3", "MP2", "MP3", "MP4", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "PT3", "PT4DQ", "PT4SDQ",
             "PT4SDTQ", "CID_OLD", "CCD&MP2", "LCCD+MP2", "LMP2_N5", "CID", "CCD", "CC2", "CCD4S", "CCD4ST", "CCSD4T",
             "CCSD4T#1", "CCSD4T#2", "CISD", "CISDI", "CCSDI", "CCSD", "CCSDSD", "CIS"})) {
    corr_natural_orbitals("D", nullptr, "S", "Ca", "Co", "on", N);
    if (msg_master) {
      double* occ = mem_alloc_n<double>(N > 0 ? N : 1);
      store_read("on", 0, occ, 8 * static_cast<int64_t>(N));
      std::printf(" occupation numbers:\n");
      if (N / 5 > 0) mat_print(occ, N / 5, -5);
      if (N % 5 != 0) mat_print(occ + (N / 5) * 5, 1, -(N % 5));
      store_read("nosave", 0, save, kSaveNameBytes);
      mem_free(occ);
    }
    if (msg_master) scf_write_vectors(save, "Co", "Co", "on", "on", N);
  }
}

// The analytic gradient, by the gradient row of the word.
void Dispatch::compute_gradient() const {
  const int g = gradient_row(w);
  if (g == 1) {
    if (w == "CIS")
      scf_gradient_hf(v.cutij[0], "Molecule", "Basis", ecp, "Da", "Db", "W", "DaN", "DbN", "DaT", "DbT", "WaCIS",
                      "WbCIS", "Gradient", v.field, v.IE, closed);
    else
      scf_gradient_hf(v.cutij[0], "Molecule", "Basis", ecp, "Da", "Db", "W", nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, "Gradient", v.field, 0, closed);
  } else if (g == 2) {
    if (v.four != 0) {
      scf_gradient_one_electron(v.cutij[0], "Molecule", "Basis", "D", "W", "Gradient");
    } else {
      scf_gradient_one_electron_ecp(v.cutij[0], "Molecule", "Basis", ecp, "D", "W", "Gradient", v.field);
      scf_gradient_overlap_deriv2(v.cutij[0], "Molecule", "Basis", wxyz, "Gradient");
    }
    scf_gradient_two_electron(v.cutij[0], "Molecule", "Basis", ao, "Gradient", v.four, v.v_alg);
  } else if (g == 3) {
    if (v.four != 0)
      scf_gradient_one_electron(v.cutij[0], "Molecule", "Basis", "D", "W", "Gradient");
    else
      scf_gradient_one_electron_ecp(v.cutij[0], "Molecule", "Basis", ecp, "D", "W", "Gradient", v.field);
    if (v.direct == 0) {
      fit_coulomb_gradient_front("Molecule", "Basis", "Basis2", "Kpr", "Krr", nullptr, nullptr, imnn, vmnn, "PMM",
                                 "Gradient", v.four, v.v_alg, v.cutij[0], v.ricut);
    } else {
      fit_metric_gradient_front("PMM", "Gradient", "Molecule", "Basis", "Basis2");
      fit_coulomb_gradient_direct_front("dJ", "DJ", "Gradient", "Molecule", "Basis", "Basis2", w == "RIMP2" ? 2 : 1,
                                        v.four, v.cutij[0]);
      fit_3c_gradient_front("VmnoA", "Ca", "Gradient", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, na, v.four,
                            v.cutij[0]);
      if (restrict_ == 0)
        fit_3c_gradient_front("VmnoB", "Cb", "Gradient", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, nb,
                              v.four, v.cutij[0]);
      if (restrict_ == 0) store_free("VmnoB");
      store_free("VmnoA");
    }
  } else if (g == 4) {
    // The pair-fit family: the SCF left its three-index gradient densities
    // in both files and the metric one in PMM.
    if (v.four != 0)
      scf_gradient_one_electron(v.cutij[0], "Molecule", "Basis", "D", "W", "Gradient");
    else
      scf_gradient_one_electron_ecp(v.cutij[0], "Molecule", "Basis", ecp, "D", "W", "Gradient", v.field);
    fit_coulomb_gradient_front("Molecule", "Basis", "Basis2", "Kpr", "Krr", "ICmnn", "Cmnn", imnn, vmnn, "PMM",
                               "Gradient", v.four, v.v_alg, v.cutij[0], v.ricut);
  }
}

// The records above the results, in the reverse order of creation.
void Dispatch::release_records() const {
  // Grid weights first stored by a model-potential driver lie above the
  // integral file.
  if (msg_master)
    for (int k = 2; k >= 0; --k)
      if (!grid_entries[k] && store_exists(kGridEntries[k])) store_free(kGridEntries[k]);
  free_if_set(vh);
  free_if_set(ao);
  if (vhmnn != nullptr) store_free(vhmnn);
  if (ihmnn != nullptr) store_free(ihmnn);
  if (vmnn != nullptr) store_free(vmnn);
  if (imnn != nullptr) store_free(imnn);
  if (pair_fit) {
    store_free("Cmnn");
    store_free("ICmnn");
  }
  if (msg_master) mem_free(E);
}

}  // namespace

void corr_dispatch() {
  Dispatch r;
  r.read_dispatch_vars();
  r.choose_method_row();
  r.check_reference();
  r.check_method();
  r.allocate_records();
  r.compute_integrals();
  r.run_reference();
  r.store_reference_results();
  if (r.row != 0) {
    r.run_method();
    r.store_method_results();
  }
  r.report_density();
  if (r.v.derivative == 1) r.compute_gradient();
  r.release_records();
}
