// The checks of a correlated run's request before any work, and the table
// of correlated methods with the settings each theory word selects.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "correlation/dispatch/active_ci.hpp"
#include "correlation/dispatch/closed/closed.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/dispatch/open_shell.hpp"
#include "correlation/dispatch/run.hpp"
#include "correlation/families/families.hpp"
#include "dft/functional.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/size.hpp"
#include "runtime/store.hpp"
#include "runtime/unbuilt.hpp"

using corr_words::in;
using corr_words::prefix;

int corr_gradient_row(std::string_view w) {
  if (w == "HF" || w == "CIS") return 1;
  if (in(w, {"CASSCF", "MCSCF", "CID_OLD", "MP2", "MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "PT3", "PT4DQ",
             "PT4SDQ", "PT4SDTQ", "CCD&MP2", "LCCD+MP2", "LMP2_N5", "CID", "CC2", "CCD", "CCD4S", "CCD4ST",
             "CCSD4T", "CCSD4T#1", "CCSD4T#2", "CISD", "CISDI", "CCSDI", "CCSD", "CCSDSD"}))
    return 2;
  if (in(w, {"RIHF", "RILHF", "RIMP2"})) return 3;
  if (in(w, {"LEHF_N3", "LEMP2_N3"})) return 4;
  return 0;
}

namespace {

// The name of the reference SCF, or nullptr when a fitted DIIS reference
// is asked for with direct integrals.
const char* reference_name(std::string_view w, const CorrSettings& s, const CorrRunVars& v) {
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

// The methods on the stored two-electron integrals end the run when they
// are computed on the fly.
void require_stored_integrals(const CorrRunVars& v) {
  if (v.direct == 0) return;
  char line[160];
  std::snprintf(line, sizeof line, "\n %s needs the stored two-electron integrals: set direct=0\n", v.theory);
  dispatch_fail(line);
}

// Multiconfigurational requests the references cannot serve end the run
// before any work, with the reason.
void check_multiconfigurational(const CorrRunVars& v, const CorrSettings& s, const McscfSpaces& mc, int na, int nb) {
  char line[320];
  require_stored_integrals(v);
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

// The method families end the run after their method, on one process, from
// stored four-index integrals; the closed-shell family needs a closed shell.
void family_refusals(const CorrRunVars& v, int closed) {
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
void fitted_family_refusals(const CorrRunVars& v, int closed) {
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
void check_spin_pair(const CorrRunVars& v, int restrict_, int na, int nb, int nc) {
  char line[320];
  require_stored_integrals(v);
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
void check_optimised_virtual_space(const CorrRunVars& v, int restrict_, int na, int nb, int nc) {
  char line[320];
  require_stored_integrals(v);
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
void fitted_pt4_refusals(const CorrRunVars& v, int closed) {
  const std::string_view w(v.theory);
  char line[240];
  // These words reach a driver that computes no correlation energy.
  if (in(w, {"RIMP4SDTQ", "RIMP4", "RICCSDSD", "PT4SDQ"})) {
    std::snprintf(line, sizeof line, "\n %s: not available for this reference (no method of this build computes it)\n",
                  v.theory);
    dispatch_fail(line);
  }
  if (closed == 0) {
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
void check_closed_shell(const CorrRunVars& v, int restrict_, int closed, bool ri) {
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
  if (w == "CCSDI" && v.IE != 1) {
    // Its iteration follows the one state that starts from the highest
    // occupied orbital; another state would be reported with its energy.
    std::snprintf(line, sizeof line,
                  "\n CCSDI follows one ionised state, the electron removed from the highest occupied orbital:"
                  " it needs state=1, not %d (CISDI gives the higher ionised states)\n",
                  v.IE);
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
// Words the unrestricted row takes but its driver refuses (it has no
// fourth-order sequence): a refusal must not send them there.
constexpr const char* kClosedOnlyFourthOrder = "MP4D MP4DQ MP4SDQ MP4SDTQ";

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
      if (!listed(word, out, false)) out += (out.empty() ? "" : " ") + word;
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
    if (listed(w, r.words, r.prefix) &&
        !(r.needs == RowNeeds::unrestricted && listed(w, kClosedOnlyFourthOrder, false))) {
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

// The row of the method table that serves the word on this reference.
// Requests that cannot be met end the run before any work: first a word
// that runs nothing on this reference.
void CorrRun::choose_method_row() {
  char line[2048];
  if (corr_theory_refusal(v.theory, restrict_, closed, v.direct, "", line, sizeof line)) dispatch_fail(line);
  row = corr_method_row(v.theory, restrict_, closed, v.direct, &driver);
  // The frozen core of the scf group (0 up to the beta electrons there)
  // must leave a correlated occupied orbital to the methods that correlate
  // above it. An open shell whose beta electrons all lie in the core (the
  // lithium atom with core=1) still correlates its alpha electrons; the
  // beta blocks are then empty.
  const std::string_view d(driver != nullptr ? driver : "");
  const bool above_core = !d.empty() && !in(d, {"corr_cis", "corr_cis_multi", "cas_mp2_pieces", "corr_caspt2",
                                                "mrci_conf_list_driver", "corr_mrcisd"});
  if (above_core && nc > 0 && nc >= std::max(na, nb)) {
    std::snprintf(line, sizeof line,
                  "\n $scf: core = %d leaves theory %s no correlated occupied orbital (%d alpha and %d beta"
                  " occupied): core must lie in 0..%d\n",
                  nc, v.theory, na, nb, std::max(na, nb) - 1);
    dispatch_fail(line);
  }
}

// The fitted reference with local exchange: the stored three-centre
// integrals, and a gradient only for RILHF on the references it serves.
void CorrRun::check_local_exchange_reference() const {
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
void CorrRun::check_pair_fit_reference() const {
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
void CorrRun::check_reference() {
  reference = reference_name(w, s, v);
  if (reference == nullptr)
    dispatch_fail("\n The DIIS procedure of the density-fitted Hartree-Fock reference needs stored three-centre"
                  " integrals: set direct=0 or choose another SCF procedure\n");
  const std::string_view ref(reference);
  // The integral-direct Fock build computes the plain four-centre
  // integrals; the scalar-relativistic model (four=1) takes the relativistic
  // values that only the stored integrals hold.
  if (ref == "scf_hf_direct_integrals" && v.four != 0) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "\n %s with four=%d needs the stored two-electron integrals: the integral-direct Fock build"
                  " (direct=1 in the integral group) has no scalar-relativistic two-electron terms; set direct=0\n",
                  v.theory, v.four);
    dispatch_fail(line);
  }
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
void CorrRun::check_cispt2() const {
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
void CorrRun::check_gradient_word() const {
  const int g = corr_gradient_row(w);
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
void CorrRun::check_cis() const {
  // States are numbered from 1 (0 is the reference); slot k of the
  // driver holds state k + 1.
  const int nvo = restrict_ != 0 || w == "CISM" ? na * (N - na) : na * (N - na) + nb * (N - nb);
  char line[320];
  if (nvo == 0) {
    // No state to find: "1..0" would be no range at all.
    std::snprintf(line, sizeof line,
                  "\n %s: %d orbitals with %d alpha and %d beta electrons leave no single substitution (no occupied"
                  " orbital with a virtual one of its spin), so there is no excited state: use a larger basis\n",
                  v.theory, N, na, nb);
    dispatch_fail(line);
  }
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
void CorrRun::check_full_space() const {
  if (prefix(w, "SN_")) {
    // The spin-orbital full-space family, before any work.
    const std::string_view m = w.substr(3);
    char line[320];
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
void CorrRun::check_model_potential_mp2() const {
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
void CorrRun::check_local_split_space() const {
  if (in(w, {"LMP2_N5", "LCCD", "LCCD+MP2", "CCD&MP2"})) {
    char line[300];
    if (w == "LCCD") {
      std::snprintf(line, sizeof line, "\n %s: not available for this reference (no method of this build computes"
                    " it)\n", v.theory);
      dispatch_fail(line);
    }
    if (restrict_ == 0) {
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
    // The fragment's correlated occupied orbitals follow from the second
    // value of core: the refusals name it where it decides.
    if (w == "LCCD+MP2" && no1 < 1) {
      std::snprintf(line, sizeof line,
                    "\n %s: the first fragment has no correlated occupied orbital: core(2) = %d in the scf group"
                    " freezes all %d of its occupied orbitals; give core(2) in 0..%d\n",
                    v.theory, v.ncore[1], v.na[1], v.na[1] - 1);
      dispatch_fail(line);
    }
    if (w == "LCCD+MP2" && no1 > na - nc) {
      std::snprintf(line, sizeof line,
                    "\n %s: the first fragment correlates %d occupied orbitals (core(2) = %d in the scf group),"
                    " more than the %d of the molecule (core(1) = %d): give core(2) = %d or more\n",
                    v.theory, no1, v.ncore[1], na - nc, nc, v.na[1] - (na - nc));
      dispatch_fail(line);
    }
    if (w == "LCCD+MP2" && (nv1 < 1 || nv1 > N - na || v.n_basis_first > N)) {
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
void CorrRun::check_method() const {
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
