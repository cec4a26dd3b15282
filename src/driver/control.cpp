#include "driver/control.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/input.hpp"
#include "driver/theory.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int kWordBytes = 64;
constexpr int kNameBytes = 128;
// 1 hartree = 219474.6 cm^-1; a wavelength of w nm is 1e7 / w cm^-1.
constexpr double kHartreeInvCm = 219474.6;

[[noreturn]] void control_fail(const char* what, int value, const char* range) {
  std::printf("\n $control: %s = %d outside %s\n", what, value, range);
  msg_abort();
}

void write_int(const char* name, int32_t value) { store_write(name, 0, &value, 4); }

}  // namespace

void inp_read_control(FILE* input) {
  if (!msg_master) return;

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

  auto* weight = mem_alloc_n<double>(kControlMaxStates);
  vec_set(weight, kControlMaxStates, 0.0);
  vec_set(wavelength, kControlMaxWaves, -1.0);

  inp_read_group(input, "control",
                 {{"task", VAR_STRING, kWordBytes, task},
                  {"theory", VAR_STRING, kWordBytes, theory},
                  {"state", VAR_INT, 2, state},
                  {"weight", VAR_DOUBLE, kControlMaxStates, weight},
                  {"four", VAR_INT, 1, &four},
                  {"nucleus", VAR_STRING, kWordBytes, nucleus},
                  {"basis", VAR_STRING, kNameBytes, basis},
                  {"derivative", VAR_STRING, kWordBytes, derivative},
                  {"field", VAR_DOUBLE, 3, field},
                  {"wavelength", VAR_DOUBLE, kControlMaxWaves, wavelength},
                  {"fit", VAR_STRING, 4, fit},
                  {"save", VAR_STRING, kNameBytes, save},
                  {"print", VAR_STRING, kNameBytes, print}});

  inp_upper_case(task);
  inp_upper_case(theory);
  inp_upper_case(nucleus);
  inp_upper_case(fit);
  inp_upper_case(derivative);
  inp_upper_case(print);

  // The selector picks one of five Hamiltonians; any other value would run
  // no SCF at all and report placeholders.
  if (four < 0 || four > 4) control_fail("four", four, "0..4");

  // Excited states: CIS and TDDFT look at the first excited state of six
  // unless told otherwise, and always at enough states to include it.
  if (std::strcmp(theory, "CIS") == 0 || std::strcmp(theory, "TDDFT") == 0) {
    if (state[0] == 0) state[0] = 1;
    if (state[1] == -1) state[1] = 6;
    if (state[1] < state[0] + 1) state[1] = state[0] + 1;
  }
  if (state[1] == -1) state[1] = 1;
  if (state[1] < 1 || state[1] > kControlMaxStates) control_fail("number of states", state[1], "1..1024");
  if (state[0] < 0 || state[0] >= kControlMaxStates) control_fail("state", state[0], "0..1023");
  const int nstate = state[1];

  const double sum = vec_sum(weight, nstate);
  if (sum != 0.0)
    vec_scale(weight, nstate, 1.0 / sum);
  else
    weight[state[0]] = 1.0;

  int32_t point;
  if (nucleus[0] != '\0')
    point = std::strcmp(nucleus, "FINITE") == 0 ? 0 : 1;
  else
    point = four == 0 ? 1 : 0;

  const int32_t dual = inp_theory_has(theory, "DUAL");

  int32_t fit_code;
  if (fit[0] != '\0')
    fit_code = fit[0] == '0' ? 0 : static_cast<unsigned char>(fit[0]);
  else
    fit_code = inp_theory_has(theory, "FIT") ? 'V' : 0;
  if (std::strncmp(theory, "RI", 2) == 0) fit_code = 'V';
  write_int("fit", fit_code);

  int32_t mode;
  if (derivative[0] != '\0') {
    if (std::strcmp(derivative, "ANALYTIC") == 0) {
      mode = 0;
    } else if (std::strcmp(derivative, "NUMERIC") == 0) {
      mode = 2;
    } else {
      std::printf(" %s?\n", derivative);
      msg_abort();
    }
  } else {
    const bool analytic = (std::strcmp(theory, "DFT") == 0 && (four == 0 || four == 1)) ||
                          std::strcmp(theory, "SCRIPT") == 0;
    mode = analytic ? 0 : 2;
  }

  double length = 0.001;
  int32_t steps[2] = {0, -1};
  if (mode != 0)
    inp_read_group(input, "d2edr2",
                   {{"length", VAR_DOUBLE, 1, &length},
                    {"displace", VAR_INT, 1, &mode},
                    {"steps", VAR_INT, 2, steps}});

  store_write("task", 0, task, kWordBytes);
  store_write("theory", 0, theory, kWordBytes);
  store_write("state", 0, state, 8);
  store_write("weight", 0, weight, 8 * int64_t{nstate});
  write_int("four", four);
  write_int("point", point);
  write_int("dual", dual);
  store_write("field", 0, field, 24);
  write_int("num_nd", mode);
  store_write("num_dx", 0, &length, 8);
  store_write("num_kd", 0, steps, 8);

  // Wavelengths (nm) become photon energies (hartree); 0 stands for a static
  // entry and a negative one ends the list.
  int nwave = 0;
  while (nwave < kControlMaxWaves && wavelength[nwave] >= 0.0) ++nwave;
  if (nwave > 0) std::printf("\n");
  for (int i = 0; i < nwave; ++i) {
    if (wavelength[i] == 0.0) continue;
    const double energy = 1e7 / (wavelength[i] * kHartreeInvCm);
    wavelength[i] = energy;
    std::printf(" wavelength=%10.5lf nm : energy=%10.8lf au\n", 1e7 / (energy * kHartreeInvCm), energy);
  }
  if (nwave == 0) {
    nwave = 1;
    wavelength[0] = 0.0;
  }
  write_int("nwave", nwave);
  store_write("wave", 0, wavelength, 8 * int64_t{nwave});

  const int32_t polariz[2] = {0, std::strcmp(theory, "DFT") == 0 && four == 0 ? 1 : 0};
  store_write("polariz", 0, polariz, 8);
  store_write("PRINT", 0, print, kNameBytes);
  write_int("NEval", 0);
  write_int("grid", 0);
  write_int("magnetic", 0);

  // "first:second": the orbital file and the natural-orbital file.
  char scfsave[kNameBytes] = {}, nosave[kNameBytes] = {};
  const char* colon = std::strchr(save, ':');
  const size_t first = colon != nullptr ? static_cast<size_t>(colon - save) : std::strlen(save);
  std::memcpy(scfsave, save, first);
  if (colon != nullptr) std::strcpy(nosave, colon + 1);
  store_write("scfsave", 0, scfsave, kNameBytes);
  store_write("nosave", 0, nosave, kNameBytes);

  char bfname[kNameBytes] = {};
  const char* dir = std::getenv("basis");
  const int length_needed = dir != nullptr ? std::snprintf(bfname, kNameBytes, "%s/%s", dir, basis)
                                           : std::snprintf(bfname, kNameBytes, "%s", basis);
  if (length_needed >= kNameBytes) {
    std::printf("\n $control: basis library path '%s/%s' longer than %d characters\n", dir ? dir : "",
                basis, kNameBytes - 1);
    msg_abort();
  }
  store_write("bfname", 0, bfname, kNameBytes);

  mem_free(weight);
}
