// The method tables of the spin-orbital, unrestricted and closed-shell
// families, written as data: each entry names a method, a condition on the
// number of states and the solver calls it makes, each call a solver name
// followed by argument tokens. A token is a store-name argument of the table
// (its usual name without "ci_"), a literal store name ("@name"), the
// energy destination ("E", or "Es" for the energy of the selected state),
// an integer ("No", "NE - 1" written "NE-1", a constant digit) or the
// threshold "thr". Every entry is tested in table order; the calls of a
// matching entry run in order through a solver registry.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "correlation/families/families.hpp"
#include "runtime/msg.hpp"

namespace {

// Condition of an entry on NE.
enum Cond { kAlways, kOneState, kSeveralStates };

// One row of a method table. Several rows may share a method name, told apart by cond, and
// run_table tries each of them.
struct Entry {
  const char* method;
  Cond cond;
  const char* calls;  // "solver: tokens; solver: tokens"
};

struct Ints {
  int v[6];  // No (Noa), Nv (Nob), Nva, Nvb, IE, NE; k
  int k;
};

// ---------------------------------------------------------- spin orbitals
#define S_FR "Foo Fvo Fvv Roooo Rvooo Rvvoo Rvovo Rvvvo Rvvvv "
// These fragments are joined by string literal concatenation, so each ends in a space; without it
// the last token would fuse with the next one and match no name.
#define S_TP "Tvo Tvvoo "
#define S_ZP "Zvo Zvvoo "
#define S_DP "Doo Dvo Dvv Poooo Pvooo Pvvoo Pvovo Pvvvo Pvvvv "
// The position of a name here is its position in the names array passed to fam_table_s, so the
// order is part of that function's interface. A new name also needs the count 22 there raised.
constexpr const char* kNamesS[22] = {"Foo",   "Fvo",   "Fvv",   "Roooo", "Rvooo", "Rvvoo", "Rvovo", "Rvvvo",
                                     "Rvvvv", "Tvo",   "Tvvoo", "Zvo",   "Zvvoo", "Doo",   "Dvo",   "Dvv",
                                     "Poooo", "Pvooo", "Pvvoo", "Pvovo", "Pvvvo", "Pvvvv"};
// The order of names within a call is the order in which the solver receives them. The two CISD
// rows exclude each other through their conditions, so exactly one runs for a given NE.
constexpr Entry kTableS[] = {
    {"MP2", kAlways, "mp_mp2_s: Foo Fvv Rvvoo No Nv"},
    {"CIS", kAlways, "sd_cis_s: Foo Fvv Rvovo E No Nv NE IE"},
    {"CID", kAlways, "sd_cid_s: Foo Fvv Roooo Rvvoo Rvovo Rvvvv Doo Dvv Poooo Pvvoo Pvovo Pvvvv E No Nv"},
    {"CISD", kOneState, "sd_cisd_s: " S_FR S_DP "E No Nv"},
    {"CISD", kSeveralStates, "sd_cisd_states_s: " S_FR "No Nv NE"},
    {"MP4_N8", kAlways, "mp_mp4_n8_s: " S_FR "E No Nv"},
    {"MP4", kAlways, "mp_mp4_s: " S_FR "E No Nv"},
    {"MP4T", kAlways, "mp_mp4t_s: Foo Fvv Roooo Rvooo Rvovo Rvvoo Rvvvo Rvvvv E No Nv"},
    {"CCD", kAlways, "sd_ccd_s: Foo Fvv Roooo Rvvoo Rvovo Rvvvv Doo Dvv Poooo Pvvoo Pvovo Pvvvv E No Nv"},
    {"CCD_N8", kAlways, "sd_ccd_n8_s: Foo Fvv Roooo Rvvoo Rvovo Rvvvv E No Nv"},
    {"CCSD", kAlways, "sd_ccsd_s: " S_FR S_TP "E No Nv; sd_ccsd_lambda_s: " S_FR S_TP S_ZP S_DP "No Nv"},
    {"CCSD_1", kAlways, "sd_ccsd_1_s: " S_FR S_TP "E No Nv; sd_ccsd_1_lambda_s: " S_FR S_TP S_ZP S_DP "No Nv"},
    {"CC2", kAlways, "sd_cc2_s: " S_FR S_TP S_DP "E No Nv"},
    {"CCSD_N8", kAlways, "sd_ccsd_n8_s: " S_FR S_DP "E No Nv"},
    {"CIS2", kAlways, "hx_cis2_s: Foo Fvv Rvooo Rvvoo Rvovo Rvvvo No Nv"},
    {"CIS2DT", kAlways, "hx_cisdt2_s: Foo Fvo Fvv Rvooo Rvvoo Rvovo Rvvvo No Nv NE"},
    {"CISDT1", kAlways, "hx_cisdt1_s: " S_FR "No Nv"},
    {"CISDT", kAlways, "hx_cisdt_s: " S_FR "No Nv NE"},
    {"CISDTQ", kAlways, "hx_cisdtq_s: " S_FR "No Nv NE"},
    {"CI12345", kAlways, "hx_ci12345_s: " S_FR "No Nv NE"},
    {"CCSDT", kAlways, "hx_ccsdt_s: " S_FR "No Nv"},
    {"CCSDT_N9", kAlways, "hx_ccsdt_n9_s: " S_FR "No Nv"},
    {"CISS", kAlways, "hx_ciss_s: " S_FR "No Nv NE-1"},
    {"CISSD", kAlways, "hx_cissd_s: " S_FR "No Nv NE-1 IE-1"},
    {"CIDS", kAlways, "hx_cids_s: " S_FR "No Nv NE"},
    {"CISDSD_T", kAlways, "hx_cisdsd_s: " S_FR "No Nv 0 NE"},
    {"CISDSD_T_P", kAlways, "hx_cisdsd_p_s: " S_FR "No Nv 0 NE"},
    {"CISDSD", kAlways, "hx_cisdsd_s: " S_FR "No Nv 1 NE"},
    {"CISDSD_P", kAlways, "hx_cisdsd_p_s: " S_FR "No Nv 1 NE"},
    {"CCSDSD_N8", kAlways, "hx_ccsdsd_n8_s: " S_FR "No Nv NE"},
    {"CCSDSD", kAlways, "hx_ccsdsd_s: " S_FR "No Nv NE"},
    {"CCSDSDI_N7", kAlways, "sd_ccsd_s: " S_FR S_TP "E No Nv; ion_ccsdsd_n7_s: " S_FR S_TP "No Nv NE"},
    {"CCSDSDI", kAlways, "sd_ccsd_s: " S_FR S_TP "E No Nv; ion_ccsdsd_s: " S_FR S_TP "No Nv NE"},
    {"CISDI", kAlways, "ion_cisd_s: " S_FR "No Nv NE"},
    {"CISDTI", kAlways, "ion_cisdt_s: " S_FR "No Nv NE"},
    {"CISDTQI", kAlways, "ion_cisdtq_s: " S_FR "No Nv NE"},
};

// ------------------------------------------------------------ unrestricted
#define U_F6 "Fooa Foob Fvoa Fvob Fvva Fvvb "
#define U_R14                                                                                                  \
  "Rooooaa Roooobb Rooooab Rvoooaa Rvooobb Rvoooab Rvoooba Rvvooaa Rvvoobb Rvvooab Rvovoaa Rvovobb Rvovoab " \
  "Rvovoba "
// The 14 blocks with at most two virtual indices are kept apart from the seven added here, because
// the CISDI row needs just the shorter list.
#define U_R21 U_R14 "Rvvvoaa Rvvvobb Rvvvoab Rvvvoba Rvvvvaa Rvvvvbb Rvvvvab "
#define U_T5 "Tvoa Tvob Tvvooaa Tvvoobb Tvvooab "
#define U_D6 "Dooa Doob Dvoa Dvob Dvva Dvvb "
#define U_P14                                                                                                  \
  "Pooooaa Poooobb Pooooab Pvoooaa Pvooobb Pvoooab Pvoooba Pvvooaa Pvvoobb Pvvooab Pvovoaa Pvovobb Pvovoab " \
  "Pvovoba "
#define U_P21 U_P14 "Pvvvoaa Pvvvobb Pvvvoab Pvvvoba Pvvvvaa Pvvvvbb Pvvvvab "
// This list leaves out the vo, vooo and vvvo blocks, and the doubles-only methods share it for
// integrals and densities alike.
#define U_UD                                                                                                   \
  "Fooa Foob Fvva Fvvb Rooooaa Roooobb Rooooab Rvvooaa Rvvoobb Rvvooab Rvovoaa Rvovobb Rvovoab Rvovoba "     \
  "Rvvvvaa Rvvvvbb Rvvvvab Dooa Doob Dvva Dvvb Pooooaa Poooobb Pooooab Pvvooaa Pvvoobb Pvvooab Pvovoaa "     \
  "Pvovobb Pvovoab Pvovoba Pvvvvaa Pvvvvbb Pvvvvab "
// The five groups together give all 59 names of kNamesU in the same order: 6 + 21 + 5 + 6 + 21.
#define U_ALL U_F6 U_R21 U_T5 U_D6 U_P21
constexpr const char* kNamesU[59] = {
    "Fooa",    "Foob",    "Fvoa",    "Fvob",    "Fvva",    "Fvvb",    "Rooooaa", "Roooobb", "Rooooab", "Rvoooaa",
    "Rvooobb", "Rvoooab", "Rvoooba", "Rvvooaa", "Rvvoobb", "Rvvooab", "Rvovoaa", "Rvovobb", "Rvovoab", "Rvovoba",
    "Rvvvoaa", "Rvvvobb", "Rvvvoab", "Rvvvoba", "Rvvvvaa", "Rvvvvbb", "Rvvvvab", "Tvoa",    "Tvob",    "Tvvooaa",
    "Tvvoobb", "Tvvooab", "Dooa",    "Doob",    "Dvoa",    "Dvob",    "Dvva",    "Dvvb",    "Pooooaa", "Poooobb",
    "Pooooab", "Pvoooaa", "Pvooobb", "Pvoooab", "Pvoooba", "Pvvooaa", "Pvvoobb", "Pvvooab", "Pvovoaa", "Pvovobb",
    "Pvovoab", "Pvovoba", "Pvvvoaa", "Pvvvobb", "Pvvvoab", "Pvvvoba", "Pvvvvaa", "Pvvvvbb", "Pvvvvab"};
constexpr Entry kTableU[] = {
    {"CISM", kAlways, "sd_cism_u: Fooa Fvvb Rvovoba Dooa Dvvb Pvovoba E Noa Nvb NE IE"},
    {"CID", kAlways, "sd_cid_u: " U_UD "E Noa Nob Nva Nvb"},
    {"CIDAB", kAlways, "sd_cidab_u: " U_UD "E Noa Nob Nva Nvb"},
    {"CCD", kAlways, "sd_ccd_u: " U_UD "E Noa Nob Nva Nvb"},
    {"CCDAB", kAlways, "sd_ccdab_u: " U_UD "E Noa Nob Nva Nvb"},
    {"CCDAA", kAlways, "sd_ccdaa_u: " U_UD "E Noa Nob Nva Nvb"},
    {"CISD", kAlways, "sd_cisd_states_u: " U_F6 U_R21 U_D6 U_P21 "E Noa Nob Nva Nvb NE IE"},
    {"CISDT", kAlways, "hx_cisdt_u: " U_F6 U_R21 U_D6 U_P21 "E Noa Nob Nva Nvb NE IE"},
    {"MP4", kAlways, "mp_mp4_u: " U_F6 U_R21 "E Noa Nob Nva Nvb"},
    {"CCSD", kAlways, "sd_ccsd_u: " U_ALL "E Noa Nob Nva Nvb"},
    {"CCSDSD", kAlways, "hx_ccsdsd_u: " U_F6 U_R21 "E Noa Nob Nva Nvb NE IE"},
    {"CIS2DT", kAlways,
     "hx_cisdt2_u: " U_F6
     "Rvoooaa Rvooobb Rvoooab Rvoooba Rvvooaa Rvvoobb Rvvooab Rvovoaa Rvovobb Rvovoab Rvovoba Rvvvoaa Rvvvobb "
     "Rvvvoab Rvvvoba Noa Nob Nva Nvb NE"},
    {"CISDI", kAlways, "ion_cisd_u: " U_F6 U_R14 U_D6 U_P14 "E Noa Nob Nva Nvb NE IE"},
    {"CCSDSDI", kAlways, "sd_ccsd_u: " U_ALL "E Noa Nob Nva Nvb; ion_ccsdsd_u: " U_ALL "E Noa Nob Nva Nvb NE"},
};

// ------------------------------------------------------------ closed shell
#define R_FR "Foo Fvo Fvv Roooo Rvooo Rvvoo Rvovo Rvvvo Rvvvv "
#define R_DP "Doo Dvo Dvv Poooo Pvooo Pvvoo Pvovo Pvvvo Pvvvv "
#define R_RD "Foo Fvv Roooo Rvvoo Rvovo Rvvvv "
#define R_PD "Doo Dvv Poooo Pvvoo Pvovo Pvvvv "
// A complete call with no closing semicolon, so it can be a whole entry, as for PT4SDQ, or the
// last call after another one, as in the MMP2 rows.
#define R_PT4 "mp_pt4sdq_r: " R_FR "Voo Vvv " R_DP "Xoo Xvv E No Nv"
// As with the other name lists, the order must agree with the names array given to fam_table_r,
// and the count 28 is repeated there.
constexpr const char* kNamesR[28] = {"Foo",   "Fvo",   "Fvv",   "Svv",   "ev",    "Roooo", "Rvooo",
                                     "Rvvoo", "Rvovo", "Rvvvo", "Rvvvv", "Voo",   "Vvv",   "Tvo",
                                     "Tvvoo", "Doo",   "Dvo",   "Dvv",   "Poooo", "Pvooo", "Pvvoo",
                                     "Pvovo", "Pvvvo", "Pvvvv", "Xoo",   "Xvv",   "Yvo",   "Yvvoo"};
// A leading ?k01 or ?k0 makes a single call depend on k. For CCSDSD, k = -1 runs the first two
// calls, k = 0 all three, and any other k just hx_ccsdsd_r. Rows such as CCD and CCD_MM differ
// only in a constant digit handed to the same solver. The CCSD row passes Fvo Rvvoo to
// sd_ccsd_lambda_r in the places where CCSDSD passes Yvo Yvvoo.
constexpr Entry kTableR[] = {
    {"MP2", kAlways, "mp_mp2_r: Foo Fvv Rvvoo Doo Dvv Pvvoo E No Nv"},
    {"LMP2", kAlways, "mp_lmp2_r: Foo Fvv Svv Rvvoo @n_basis E Natom No Nv"},
    {"OLMP2", kAlways,
     "mp_mp2_r: Foo Fvv Rvvoo Doo Dvv Pvvoo E No Nv; mp_olmp2_r: Foo Fvv Rvvoo Doo Dvv Pvvoo E No Nv"},
    {"MP2_DIAG", kAlways, "mp_mp2_diag_r: Foo Fvv Rvvoo E No Nv"},
    {"MMP2", kAlways, "mp_mmp2_r: Foo Fvv Roooo Rvvoo Rvovo Rvvvv Voo Vvv E No Nv; " R_PT4},
    {"MMP2J", kAlways, "mp_mmp2_r: Foo Fvv Roooo Rvvoo Rvovo Rvvvv Voo Vvv E No Nv; " R_PT4},
    {"MMP2(CCD)", kAlways,
     "sd_ccd_r: " R_RD "Tvvoo " R_PD "E No Nv 1; mp_mmp2_ccd_oo_r: Foo Fvv Voo Vvv Rvvoo Tvvoo Doo Dvv No Nv; " R_PT4},
    {"MMP2C(CCD)", kAlways,
     "sd_ccd_r: " R_RD "Tvvoo " R_PD "E No Nv 1; mp_mmp2c_ccd_oo_r: Foo Fvv Voo Vvv Rvvoo Tvvoo No Nv; " R_PT4},
    {"CIS", kAlways, "sd_cis_r: Foo Fvv Rvovo Rvvoo No Nv NE"},
    {"CIS2DT", kAlways, "hx_cisdt2_r: Foo Fvo Fvv Rvooo Rvvoo Rvovo Rvvvo No Nv NE"},
    {"CC2", kAlways, "sd_cc2_r: " R_FR "Tvo Tvvoo E No Nv thr"},
    {"MP3", kAlways, "mp_mp3_r: " R_RD R_PD "E No Nv"},
    {"CID", kAlways, "sd_cid_r: " R_RD R_PD "E No Nv 0"},
    {"CID_MM", kAlways, "sd_cid_r: " R_RD R_PD "E No Nv 1"},
    {"MP4DQ", kAlways, "mp_mp4dq_r: " R_RD R_PD "E No Nv"},
    {"MP4SDQ", kAlways, "mp_mp4sdq_r: " R_FR R_DP "E No Nv"},
    {"PT4SDQ", kAlways, R_PT4},
    {"PT4SDQ_V", kAlways,
     "mp_pt4sdq_v_r: " R_FR "ev Doo Dvo Dvv Xvv Poooo Pvooo Pvvoo Pvovo Pvvvo Pvvvv E No Nv"},
    {"CCD1", kAlways, "sd_ccd1_r: " R_RD R_PD "E No Nv 1"},
    {"CCD", kAlways, "sd_ccd_r: " R_RD "Tvvoo " R_PD "E No Nv 0"},
    {"CCD_MM", kAlways, "sd_ccd_r: " R_RD "Tvvoo " R_PD "E No Nv 1"},
    {"CCD4S", kAlways, "sd_ccd4s_r: " R_FR R_DP "E No Nv"},
    {"CISD", kAlways, "sd_cisd_r: " R_FR R_DP "E No Nv"},
    {"CISDT", kAlways, "hx_cisdt_r: " R_FR R_DP "E No Nv NE IE"},
    {"CISDI", kAlways,
     "ion_cisd_r: Foo Fvo Fvv Roooo Rvooo Rvvoo Rvovo Doo Dvo Dvv Poooo Pvooo Pvvoo Pvovo E No Nv NE IE-1"},
    {"MP4", kAlways, "mp_mp4_r: " R_FR R_DP "E No Nv"},
    {"CCSD", kAlways,
     "sd_ccsd_r: " R_FR "Tvo Tvvoo E No Nv thr; sd_ccsd_lambda_r: " R_FR R_DP "Tvo Tvvoo Fvo Rvvoo E No Nv 0 thr"},
    {"CCSDSD", kAlways,
     "?k01 sd_ccsd_r: " R_FR "Tvo Tvvoo E No Nv thr; hx_ccsdsd_r: " R_FR "Tvo Tvvoo " R_DP
     "Yvo Yvvoo Es No Nv NE IE thr; ?k0 sd_ccsd_lambda_r: " R_FR R_DP "Tvo Tvvoo Yvo Yvvoo E No Nv 1 thr"},
    {"CCSDSDI", kAlways,
     "?k01 sd_ccsd_r: " R_FR "Tvo Tvvoo E No Nv thr; ion_ccsdsd_r: " R_FR "Tvo Tvvoo " R_DP
     "Yvo Yvvoo Es No Nv NE IE thr"},
};

// The convergence threshold of the closed-shell coupled-cluster solvers.
constexpr double kThr = 1e-8;

[[noreturn]] void table_fail(const char* line) {
  std::printf("%s", line);
  // The message is flushed before the abort, which may end the process without writing out
  // buffered text.
  std::fflush(stdout);
  msg_abort();
}

// Everything a token can refer to during one table run. names and canon are parallel arrays:
// canon[q] is the word used in the table and names[q] the store name the caller gave for it. E and
// Es are the same pointer unless fam_table_r sets up a separate slot for a selected state.
struct Run {
  const char* const* names;  // the table's store-name arguments
  const char* const* canon;  // their usual names
  int ncanon;
  double* E;
  double* Es;
  int No, Nv, Nva, Nvb, IE, NE, Natom, k;
  bool unrestricted;
};

int int_token(const Run& r, const char* t) {
  // The unrestricted family keeps Noa and Nob in the fields No and Nv, so each pair of words
  // shares one field.
  if (std::strcmp(t, "No") == 0 || std::strcmp(t, "Noa") == 0) return r.No;
  if (std::strcmp(t, "Nv") == 0 || std::strcmp(t, "Nob") == 0) return r.Nv;
  if (std::strcmp(t, "Nva") == 0) return r.Nva;
  if (std::strcmp(t, "Nvb") == 0) return r.Nvb;
  if (std::strcmp(t, "NE") == 0) return r.NE;
  if (std::strcmp(t, "IE") == 0) return r.IE;
  if (std::strcmp(t, "NE-1") == 0) return r.NE - 1;
  if (std::strcmp(t, "IE-1") == 0) return r.IE - 1;
  if (std::strcmp(t, "Natom") == 0) return r.Natom;
  // A constant is one digit only; a word like 12 falls through to the large negative value below,
  // which marks a token that nothing matched.
  if (t[0] >= '0' && t[0] <= '9' && t[1] == '\0') return t[0] - '0';
  return -1 << 30;
}

// Parses one call (up to ';' or the end) into c; returns the position after
// it. skip is set when the call's condition on k fails.
const char* parse_call(const Run& r, const char* p, FamCall& c, bool& skip) {
  // A token holds at most 31 characters and the terminator; a longer word would be cut into two
  // tokens, so solver names in the tables, colon included, must stay within that length.
  char tok[32];
  auto next = [&]() -> bool {
    while (*p == ' ') ++p;
    // The semicolon is left unread here so that the argument loop sees the end of its call on
    // every further try; it is consumed once, just before parse_call returns.
    if (*p == '\0' || *p == ';') return false;
    int n = 0;
    while (*p != ' ' && *p != ';' && *p != '\0' && n < 31) tok[n++] = *p++;
    tok[n] = '\0';
    return true;
  };
  // The record starts empty for each call, so names, integers and the threshold flag of the
  // previous call cannot carry over.
  c = FamCall{};
  skip = false;
  next();
  // The unsigned comparison tests both bounds at once: k = -1 gives 0 and k = 0 gives 1, which
  // run, while k = 1 gives 2 and k = -2 wraps to a huge number, which skip. A skipped call is
  // still parsed to its end, since the caller needs the position of the next one.
  if (tok[0] == '?') {
    // ?k01: k is 0 or -1 (k + 1 as an unsigned number at most 1); ?k0: k is 0.
    skip = std::strcmp(tok, "?k01") == 0 ? static_cast<unsigned>(r.k + 1) > 1u : r.k != 0;
    next();
  }
  // The first word must carry its colon without a space between, because the last character is cut
  // off unconditionally.
  const size_t len = std::strlen(tok);
  std::memcpy(c.solver, tok, len - 1);  // without the ':'
  c.solver[len - 1] = '\0';
  while (next()) {
    // This is the one literal store name the parser knows; it bypasses the table's names and takes
    // its place among the name arguments.
    if (std::strcmp(tok, "@n_basis") == 0) {
      c.names[c.nnames++] = "n_basis";
      continue;
    }
    // Table names are tried before the keywords, so no canonical name may be spelled E, Es, thr or
    // like an integer word. In the closed-shell table Fvv is found at position 2 and yields
    // names[2].
    int found = -1;
    for (int q = 0; q < r.ncanon && found < 0; ++q)
      if (std::strcmp(tok, r.canon[q]) == 0) found = q;
    if (found >= 0) {
      c.names[c.nnames++] = r.names[found];
    } else if (std::strcmp(tok, "E") == 0) {
      // The call receives the address and not the value, so a solver can store its energy there
      // and a later call of the same entry can read it.
      c.energy = r.E;
    } else if (std::strcmp(tok, "Es") == 0) {
      c.energy = r.Es;
    } else if (std::strcmp(tok, "thr") == 0) {
      c.thr = kThr;
      c.has_thr = 1;
    } else {
      // Names and integers are collected in separate lists, each in table order. For "E No Nv 1
      // thr" the integers are No, Nv, 1; where they stand relative to the names has no effect.
      c.ints[c.nints++] = int_token(r, tok);
    }
  }
  if (*p == ';') ++p;
  return p;
}

void run_table(const Entry* table, int nentries, const char* method, const Run& r, const FamRegistry& reg) {
  // The scan does not stop at the first match, so all rows for the method are considered. A method
  // found in no row runs nothing and reports nothing from here.
  for (int e = 0; e < nentries; ++e) {
    const Entry& en = table[e];
    if (std::strcmp(method, en.method) != 0) continue;
    if (en.cond == kOneState && r.NE != 1) continue;
    // Several states means any NE other than 1, so NE = 0 also selects this row.
    if (en.cond == kSeveralStates && r.NE == 1) continue;
    const char* p = en.calls;
    bool state_energy = false;
    // Each pass handles one call and moves p past its semicolon. An entry must therefore end with
    // its last call: a closing semicolon followed by a space would start one more call without a
    // solver name.
    while (*p != '\0') {
      FamCall c;
      bool skip = false;
      p = parse_call(r, p, c, skip);
      if (!skip) reg.run(c, reg.context);
      // The address tells which calls wrote the selected state's energy. When Es and E are the
      // same pointer this is true for ordinary calls too, and the comparison after the loop then
      // prevents a needless copy.
      if (!skip && c.energy == r.Es) state_energy = true;
    }
    // The several-state solvers store the selected state's energy in a
    // private slot; it becomes the run's energy once the entry is done, so
    // that the left-hand step of "CCSDSD" still reads the CCSD energy in E.
    // Its matrix is that of the CCSD amplitude equations (residual terms
    // -E_CCSD c): with the state energy in place of E_CCSD the matrix is
    // close to singular (the state's left vector nearly solves it) and the
    // iteration stalls.
    if (state_energy && r.Es != r.E) *r.E = *r.Es;
  }
}

// State arguments each solver accepts; a value outside ends the run.
void check_states(const char* family, const char* method, bool ok, const char* range, int IE, int NE) {
  // On failure the message shows the family prefix, the method and both state numbers, and
  // table_fail ends the run, so callers may rely on the range after this returns.
  if (ok) return;
  char line[256];
  std::snprintf(line, sizeof line, "\n %s%s: state=%d,%d is out of range (%s)\n", family, method, IE, NE, range);
  table_fail(line);
}

}  // namespace

void fam_table_s(const char* const* names, const char* method, double* E, int No, int Nv, int IE, int NE,
                 const FamRegistry& reg) {
  // These two methods receive NE - 1 through the table, and the check keeps that number from going
  // negative.
  if (std::strcmp(method, "CISS") == 0 || std::strcmp(method, "CISSD") == 0)
    check_states("S_", method, NE >= 1, "the number of states NE must be at least 1", IE, NE);
  // E is given for both energy destinations, so solvers write straight to the caller's variable.
  // The two zeros after Nv stand for Nva and Nvb, which the words of this table do not use.
  const Run r{names, kNamesS, 22, E, E, No, Nv, 0, 0, IE, NE, 0, 0, false};
  run_table(kTableS, sizeof kTableS / sizeof kTableS[0], method, r, reg);
}

void fam_table_u(const char* const* names, const char* method, double* E, int Noa, int Nob, int Nva, int Nvb,
                 int IE, int NE, int /*last*/, const FamRegistry& reg) {
  // Noa and Nob go into the fields for No and Nv, matching the shared words in int_token.
  const Run r{names, kNamesU, 59, E, E, Noa, Nob, Nva, Nvb, IE, NE, 0, 0, true};
  run_table(kTableU, sizeof kTableU / sizeof kTableU[0], method, r, reg);
}

void fam_table_r(const char* const* names, const char* method, double* E, int Natom, int No, int Nv, int IE, int NE,
                 int k, const FamRegistry& reg) {
  const bool sd = std::strcmp(method, "CCSDSD") == 0, sdi = std::strcmp(method, "CCSDSDI") == 0;
  // The table passes IE - 1 for this method, so IE counts from 1 here: with No = 5 and NE = 3 the
  // values 1 to 3 are accepted. CCSDSD below counts from 0 and would accept 0 to 2 for the same
  // NE.
  if (std::strcmp(method, "CISDI") == 0)
    check_states("R_", method, NE >= 1 && NE <= No && IE - 1 >= 0 && IE - 1 < NE,
                 "the ionised state IE - 1 must lie in 0..NE - 1 with 1 <= NE <= No", IE, NE);
  if (sd) check_states("R_", method, IE >= 0 && IE < NE, "the selected state IE must lie in 0..NE - 1", IE, NE);
  // The bounds on IE and NE are independent here, so IE may exceed NE. With No = 5, IE = 4 and NE
  // = 1 pass, which matters for the size of the vector below.
  if (sdi)
    check_states("R_", method, IE >= 1 && IE <= No && NE >= 1 && NE - 1 <= No,
                 "the ionised state IE must lie in 1..No and NE - 1 must not exceed No", IE, NE);
  // A private slot for each state: the several-state solvers store the
  // energy of state IE at element IE.
  std::vector<double> states;
  // State 0 and all other methods keep Es equal to E, so their energies need no copy at the end of
  // the entry.
  double* Es = E;
  if ((sd || sdi) && IE > 0) {
    // The length covers NE states and also element IE when that lies beyond them: IE = 4 with NE =
    // 1 gives 5 elements. The vector is declared outside this block because Es points into it
    // until run_table has finished.
    states.assign(static_cast<size_t>(std::max(NE, IE + 1)), 0.0);
    Es = states.data() + IE;
  }
  const Run r{names, kNamesR, 28, E, Es, No, Nv, 0, 0, IE, NE, Natom, k, false};
  run_table(kTableR, sizeof kTableR / sizeof kTableR[0], method, r, reg);
}

// Builds the space-separated list of method words for one family prefix, in table order. An
// unknown prefix leaves the table null and the count zero, so the loop never touches it and the
// result is an empty string.
std::string fam_method_words(const char* prefix) {
  const std::string p(prefix);
  const Entry* table = p == "S_" ? kTableS : p == "U_" ? kTableU : p == "R_" ? kTableR : nullptr;
  const size_t n = p == "S_"   ? sizeof kTableS / sizeof kTableS[0]
                   : p == "U_" ? sizeof kTableU / sizeof kTableU[0]
                   : p == "R_" ? sizeof kTableR / sizeof kTableR[0]
                               : 0;
  std::string out;
  // The unrestricted driver runs MP2 and CIS before every method, and the
  // pair analysis of MP2_DIAG instead of the table.
  if (p == "U_") out = "U_MP2 U_CIS U_MP2_DIAG";
  for (size_t e = 0; e < n; ++e) {
    // The spaces around both strings force whole-word matches. R_CCD1 comes before R_CCD in the
    // table, and a plain search would find the second inside the first and leave it out. The test
    // also lists S_CISD once although it has two rows.
    const std::string word = p + table[e].method;
    if ((" " + out + " ").find(" " + word + " ") == std::string::npos) out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

bool fam_has_method(const char* word) {
  const std::string w(word);
  // A word needs the two-character prefix and at least one more character. Words with a space are
  // refused because two neighbouring entries of the list would otherwise match as one method.
  if (w.size() < 3 || w.find(' ') != std::string::npos) return false;
  // The search runs over the same list that fam_method_words returns, so words handled outside the
  // tables, such as U_MP2, count as known too.
  return (" " + fam_method_words(w.substr(0, 2).c_str()) + " ").find(" " + w + " ") != std::string::npos;
}
