#include "driver/control.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "moldata/units.hpp"
#include "runtime/input.hpp"
#include "driver/theory.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/print_option.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int kNameBytes = 128;
// A wavelength of w nm is 1e7 / w cm^-1.

[[noreturn]] void control_fail(const char* what, int value, const char* range) {
  std::printf("\n $control: %s = %d outside %s\n", what, value, range);
  msg_abort();
}

// The variables of the `control` group with their initial values; the
// weights live in a caller's array of kControlMaxStates doubles.
struct ControlGroup {
  char task[kWordBytes] = "gradient";
  char theory[kWordBytes] = "dft";
  int32_t state[2] = {0, -1};
  int32_t four = 0;
  char nucleus[kWordBytes] = "";
  char basis[kNameBytes] = "";
  char derivative[kWordBytes] = "";
  double field[3] = {0.0, 0.0, 0.0};
  double wavelength[kControlMaxWaves];
  char fit[4] = "";
  char save[kNameBytes] = "";
  char print[kNameBytes] = "";
};

// Reads the group and upper-cases its words (the file names keep their case).
void read_control_group(FILE* input, ControlGroup& c, double* weight) {
  vec_set(weight, kControlMaxStates, 0.0);
  vec_set(c.wavelength, kControlMaxWaves, -1.0);
  inp_read_group(input, "control",
                 {{"task", VAR_STRING, kWordBytes, c.task},
                  {"theory", VAR_STRING, kWordBytes, c.theory},
                  {"state", VAR_INT, 2, c.state},
                  {"weight", VAR_DOUBLE, kControlMaxStates, weight},
                  {"four", VAR_INT, 1, &c.four},
                  {"nucleus", VAR_STRING, kWordBytes, c.nucleus},
                  {"basis", VAR_STRING, kNameBytes, c.basis},
                  {"derivative", VAR_STRING, kWordBytes, c.derivative},
                  {"field", VAR_DOUBLE, 3, c.field},
                  {"wavelength", VAR_DOUBLE, kControlMaxWaves, c.wavelength},
                  {"fit", VAR_STRING, 4, c.fit},
                  {"save", VAR_STRING, kNameBytes, c.save},
                  {"print", VAR_STRING, kNameBytes, c.print}});
  inp_upper_case(c.task);
  inp_upper_case(c.theory);
  inp_upper_case(c.nucleus);
  inp_upper_case(c.fit);
  inp_upper_case(c.derivative);
  inp_upper_case(c.print);
}

// The PRINT words are joined by '+' (or '-', which switches the next word
// off) and looked for in the first kOptionWordBytes characters of the
// option string; a word after any other separator, or further on, would be
// dropped unseen.
void check_print_words(const char* print) {
  for (const char* p = print; *p != '\0'; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (std::isupper(ch) || std::isdigit(ch) || ch == '_' || ch == '+' || ch == '-') continue;
    std::printf("\n $control: print = %s: '%c' joins no words; the print words are joined by '+' (a '-' before a"
                " word switches it off), as in print=dipole+bonds+charges\n",
                print, ch);
    msg_abort();
  }
  const size_t length = std::strlen(print);
  if (length <= static_cast<size_t>(kOptionWordBytes)) return;
  std::printf("\n $control: print = %s is %zu characters long, but the print words are looked for in its first %d"
              " characters only: the part from character %d on ('%s') would be ignored; leave out the words that are"
              " not needed\n",
              print, length, kOptionWordBytes, kOptionWordBytes + 1, print + kOptionWordBytes);
  msg_abort();
}

// The weights of the states: one per state at most, none negative, and a
// sum that is a finite number (all zero: the state of interest alone).
void check_weights(const double* weight, int nstates) {
  int given = 0;  // weights up to the last non-zero one
  for (int k = 0; k < kControlMaxStates; ++k) {
    if (weight[k] != 0.0) given = k + 1;
    if (weight[k] < 0.0) {
      std::printf("\n $control: weight %d = %g is negative; the weights must be 0 or more\n", k + 1, weight[k]);
      msg_abort();
    }
  }
  if (given > nstates) {
    std::printf("\n $control: %d weights given, but the number of states is %d (state=IE,NE)\n", given, nstates);
    msg_abort();
  }
  if (!std::isfinite(vec_sum(weight, nstates))) {
    std::printf("\n $control: the weights add up to more than the largest number\n");
    msg_abort();
  }
}

// The external field enters the one-electron Hamiltonian as F.r; beyond
// kMaxField atomic units (5e17 V/m) its Fock matrix and gradients run out
// of the doubles (a field of 1e200 ended in " orthogonalize? s(0)= nan").
constexpr double kMaxField = 1e6;

void check_field(const double field[3]) {
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(field[k]) <= kMaxField)) {
      std::printf("\n $control: field(%d) = %g outside -%g..%g (atomic units of field, 1 = 5.14e11 V/m)\n", k + 1,
                  field[k], kMaxField, kMaxField);
      msg_abort();
    }
}

// Excited states: CIS, CISM and TDDFT look at the first excited state of six
// unless told otherwise, and always at enough states to include it. The
// weights of the states are scaled to sum 1; all zero, the state of
// interest alone gets weight 1.
void apply_state_defaults(int32_t* state, double* weight, const char* theory) {
  // The state given is checked before the defaults count states from it
  // (state + 1 of the largest integer would wrap to a negative count).
  if (state[0] < 0 || state[0] >= kControlMaxStates) control_fail("state", state[0], "0..1023");
  if (std::strcmp(theory, "CIS") == 0 || std::strcmp(theory, "CISM") == 0 || std::strcmp(theory, "TDDFT") == 0) {
    if (state[0] == 0) state[0] = 1;
    if (state[1] == -1) state[1] = 6;
    if (state[1] < state[0] + 1) state[1] = state[0] + 1;
  }
  // Ionised and excited states on a correlated ground state: state 0 (the
  // ground state) selects the first of them; where the states counted
  // include the ground state, there are enough of them to hold it.
  const bool ionised = std::strcmp(theory, "R_CISDI") == 0;
  const bool with_ground = std::strcmp(theory, "R_CCSDSD") == 0 || std::strcmp(theory, "R_CCSDSDI") == 0 ||
                           std::strcmp(theory, "S_CISSD") == 0;
  if ((ionised || with_ground) && state[0] == 0) state[0] = 1;
  // The four-index ionised and excited states are numbered from 1 (0 is
  // the ground state): state 0 selects the first, and there are at least
  // as many states as the one selected.
  if (std::strcmp(theory, "CISDI") == 0 || std::strcmp(theory, "CCSDI") == 0 || std::strcmp(theory, "CCSDSD") == 0) {
    if (state[0] == 0) state[0] = 1;
    if (state[1] < state[0]) state[1] = state[0];
  }
  if (with_ground && state[1] < state[0] + 1) state[1] = state[0] + 1;
  if (state[1] == -1) state[1] = 1;
  if (state[1] < 1 || state[1] > kControlMaxStates) control_fail("number of states", state[1], "1..1024");
  check_weights(weight, state[1]);
  const double sum = vec_sum(weight, state[1]);
  if (sum != 0.0)
    vec_scale(weight, state[1], 1.0 / sum);
  else
    weight[state[0]] = 1.0;
}

// "point": 1 point nuclei, 0 finite nuclei (the default with a
// relativistic Hamiltonian).
int32_t nuclear_model(const char* nucleus, int32_t four) {
  if (nucleus[0] != '\0') return std::strcmp(nucleus, "FINITE") == 0 ? 0 : 1;
  return four == 0 ? 1 : 0;
}

// "fit": the first character of the `fit` word ('0' gives 0), else 'V' for
// the theories of the FIT family; 'V' always for a theory beginning with RI.
int32_t fitting_code(const char* fit, const char* theory) {
  int32_t code;
  if (fit[0] != '\0')
    code = fit[0] == '0' ? 0 : static_cast<unsigned char>(fit[0]);
  else
    code = inp_theory_has(theory, "FIT") ? 'V' : 0;
  if (std::strncmp(theory, "RI", 2) == 0) code = 'V';
  return code;
}

// Derivative mode: 0 analytic, 2 numerical second derivatives; without a
// `derivative` word analytic for DFT with a one-component Hamiltonian, for
// SCRIPT and for the force field.
int32_t derivative_mode(const char* derivative, const char* theory, int32_t four) {
  if (derivative[0] != '\0') {
    if (std::strcmp(derivative, "ANALYTIC") == 0) return 0;
    if (std::strcmp(derivative, "NUMERIC") == 0) return 2;
    std::printf(" %s?\n $control: derivative is ANALYTIC or NUMERIC (numerical second derivatives from gradients)\n",
                derivative);
    msg_abort();
  }
  const bool analytic =
      (std::strcmp(theory, "DFT") == 0 && (four == 0 || four == 1)) || std::strcmp(theory, "SCRIPT") == 0 ||
      std::strcmp(theory, "MM") == 0;
  return analytic ? 0 : 2;
}

// The `d2edr2` group of numerical second derivatives, read when the mode
// is not analytic; writes "num_nd", "num_dx" and "num_kd".
void read_d2edr2_group(FILE* input, int32_t mode) {
  double length = 0.001;
  int32_t steps[2] = {0, -1};
  if (mode != 0)
    inp_read_group(input, "d2edr2",
                   {{"length", VAR_DOUBLE, 1, &length},
                    {"displace", VAR_INT, 1, &mode},
                    {"steps", VAR_INT, 2, steps}});
  store_write_int("num_nd", mode);
  store_write("num_dx", 0, &length, 8);
  store_write("num_kd", 0, steps, 8);
}

// Wavelengths (nm) become photon energies (hartree); 0 stands for a static
// entry and a negative one ends the list. Writes "nwave" and "wave".
void write_wavelengths(double* wavelength) {
  int nwave = 0;
  while (nwave < kControlMaxWaves && wavelength[nwave] >= 0.0) ++nwave;
  if (nwave > 0) std::printf("\n");
  for (int i = 0; i < nwave; ++i) {
    if (wavelength[i] == 0.0) continue;
    const double energy = 1e7 / (wavelength[i] * kHartreeInvCmWavelength);
    if (!std::isfinite(energy)) {
      std::printf("\n $control: wavelength %g nm has no finite photon energy\n", wavelength[i]);
      msg_abort();
    }
    wavelength[i] = energy;
    std::printf(" wavelength=%10.5lf nm : energy=%10.8lf au\n", 1e7 / (energy * kHartreeInvCmWavelength), energy);
  }
  if (nwave == 0) {
    nwave = 1;
    wavelength[0] = 0.0;
  }
  store_write_int("nwave", nwave);
  store_write("wave", 0, wavelength, 8 * int64_t{nwave});
}

// "first:second": the orbital file "scfsave" and the natural-orbital file
// "nosave".
void write_save_names(const char* save) {
  char scfsave[kNameBytes] = {}, nosave[kNameBytes] = {};
  const char* colon = std::strchr(save, ':');
  const size_t first = colon != nullptr ? static_cast<size_t>(colon - save) : std::strlen(save);
  std::memcpy(scfsave, save, first);
  if (colon != nullptr) std::strcpy(nosave, colon + 1);
  store_write("scfsave", 0, scfsave, kNameBytes);
  store_write("nosave", 0, nosave, kNameBytes);
}

// The orbital files are written by renaming a new file over the name, so a
// name that is the input, the report or the basis library would replace
// that file: the run ends before any work. A name that is a link is
// replaced itself, not its target.
void refuse_save_over(FILE* input, const char* word, const char* name, const char* library) {
  struct stat target;
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || lstat(name, &target) != 0) return;
  auto same = [&](const struct stat& st) { return st.st_dev == target.st_dev && st.st_ino == target.st_ino; };
  struct stat st;
  const char* what = nullptr;
  if (fstat(fileno(input), &st) == 0 && same(st))
    what = "the input file";
  else if (fstat(fileno(stdout), &st) == 0 && S_ISREG(st.st_mode) && same(st))
    what = "the output file";
  else if (library[0] != '\0' && stat(library, &st) == 0 && same(st))
    what = "the basis library";
  if (what == nullptr) return;
  std::printf("\n $control: save names %s ('%s') as the %s file, which saving would replace: name another file\n",
              what, name, word);
  msg_abort();
}

// "bfname": the library file, behind the folder $basis when that is set;
// empty when the group names no file (the readers then read the input).
void write_library_path(const char* basis) {
  char bfname[kNameBytes] = {};
  const char* dir = basis[0] != '\0' ? std::getenv("basis") : nullptr;
  const int length_needed = dir != nullptr ? std::snprintf(bfname, kNameBytes, "%s/%s", dir, basis)
                                           : std::snprintf(bfname, kNameBytes, "%s", basis);
  if (length_needed >= kNameBytes) {
    std::printf("\n $control: basis library path '%s/%s' longer than %d characters: set the environment variable "
                "basis to a shorter folder (a link to the library's folder will do), or unset it and give basis= a "
                "path of at most %d characters\n",
                dir ? dir : "", basis, kNameBytes - 1, kNameBytes - 1);
    msg_abort();
  }
  store_write("bfname", 0, bfname, kNameBytes);
}

}  // namespace

void inp_read_control(FILE* input) {
  if (!msg_master) return;

  ControlGroup c;
  auto* weight = mem_alloc_n<double>(kControlMaxStates);
  read_control_group(input, c, weight);
  check_print_words(c.print);

  // The selector picks one of five Hamiltonians; any other value would run
  // no SCF at all and report placeholders.
  if (c.four < 0 || c.four > 4) control_fail("four", c.four, "0..4");
  check_field(c.field);
  apply_state_defaults(c.state, weight, c.theory);
  const int32_t point = nuclear_model(c.nucleus, c.four);
  // Any word but FINITE selects point nuclei: say so for a word that is
  // neither (a misspelt "finite" would otherwise pass unseen).
  if (c.nucleus[0] != '\0' && std::strcmp(c.nucleus, "FINITE") != 0 && std::strcmp(c.nucleus, "POINT") != 0)
    std::printf("\n $control: nucleus=%s is not FINITE, so the nuclei are point charges (nucleus=FINITE or POINT)\n",
                c.nucleus);
  const int32_t dual = inp_theory_has(c.theory, "DUAL");
  const int32_t fit = fitting_code(c.fit, c.theory);
  // The LE theories fit every product of basis functions on the fitting
  // functions of its atoms; fit=0 leaves them no fitting basis.
  for (const char* le : {"LEHF", "LEHF_N3", "LEMP2_N3", "LEDFT"})
    if (fit == 0 && std::strcmp(c.theory, le) == 0) {
      std::printf("\n $control: fit=0 leaves theory %s without the fitting basis on which it fits every product of"
                  " basis functions: leave fit out (or give fit=v)\n",
                  c.theory);
      msg_abort();
    }
  store_write_int("fit", fit);
  const int32_t mode = derivative_mode(c.derivative, c.theory, c.four);

  store_write("task", 0, c.task, kWordBytes);
  store_write("theory", 0, c.theory, kWordBytes);
  store_write("state", 0, c.state, 8);
  store_write("weight", 0, weight, 8 * int64_t{c.state[1]});
  store_write_int("four", c.four);
  store_write_int("point", point);
  store_write_int("dual", dual);
  store_write("field", 0, c.field, 24);
  read_d2edr2_group(input, mode);
  write_wavelengths(c.wavelength);

  const int32_t polariz[2] = {0, std::strcmp(c.theory, "DFT") == 0 && c.four == 0 ? 1 : 0};
  store_write("polariz", 0, polariz, 8);
  store_write("PRINT", 0, c.print, kNameBytes);
  store_write_int("NEval", 0);
  store_write_int("grid", 0);
  store_write_int("magnetic", 0);
  write_save_names(c.save);
  write_library_path(c.basis);
  {
    char scfsave[kNameBytes], nosave[kNameBytes], bfname[kNameBytes];
    store_read("scfsave", 0, scfsave, kNameBytes);
    store_read("nosave", 0, nosave, kNameBytes);
    store_read("bfname", 0, bfname, kNameBytes);
    refuse_save_over(input, "orbital", scfsave, bfname);
    refuse_save_over(input, "natural-orbital", nosave, bfname);
  }

  mem_free(weight);
}
