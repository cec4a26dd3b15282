// Input set-up.
#include "driver/setup.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/ecp.hpp"
#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/mol_input.hpp"
#include "driver/options_ci.hpp"
#include "driver/options_grid.hpp"
#include "driver/options_scf.hpp"
#include "runtime/print_option.hpp"
#include "driver/print_results.hpp"
#include "geometry/optimize/optimize.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess_options.hpp"
#include "semiempirical/semiempirical.hpp"

namespace {

// Tasks that run the optimiser or a path method and need its options.
bool task_needs_optimizer(const char* task) {
  static const char* const kWords[] = {"OPTIMIZE", "SCAN", "PATH", "SADDLE", "IRC", "EXTREMAL", "IRC4", "TRANSIT"};
  for (const char* w : kWords)
    if (std::strstr(task, w) != nullptr) return true;
  return false;
}

// The library path is the folder of the environment variable basis joined
// with the control group's name (an absolute name too); the readers'
// refusal shows only the joined path, so one that cannot be opened is
// refused here with the variable named.
void refuse_unreadable_library(const char* bfname) {
  const char* dir = std::getenv("basis");
  if (bfname[0] == '\0' || dir == nullptr) return;
  if (FILE* f = std::fopen(bfname, "r")) {
    std::fclose(f);
    return;
  }
  const int err = errno;
  std::printf("\n error opening file '%s'\n %s\n the basis library is looked for in the folder of the environment "
              "variable basis ('%s'): set basis to the folder that holds the library, or unset it to read basis= of "
              "the control group as it is\n",
              bfname, std::strerror(err), dir);
  msg_abort();
}

}  // namespace

void inp_setup() {
  char task[64] = {}, theory[64] = {}, bfname[128] = {};
  if (msg_master) {
    store_read("task", 0, task, sizeof task);
    store_read("theory", 0, theory, sizeof theory);
    store_read("bfname", 0, bfname, sizeof bfname);
    task[63] = theory[63] = bfname[127] = '\0';
    const int32_t four = store_read_int("four"), dual = store_read_int("dual");
    int32_t fit = store_read_int("fit");

    const bool script = std::strcmp(theory, "SCRIPT") == 0, mm = std::strcmp(theory, "MM") == 0,
               nddo = std::strcmp(theory, "NDDO") == 0;
    // The cores of the potentials take their electrons out of the count the
    // molecule's multiplicity must fit.
    if (!script) refuse_unreadable_library(bfname);
    if (!script && !mm && !nddo) inp_write_ecp_cores(bfname);
    if (std::strcmp(task, "PATH") == 0 || std::strcmp(task, "PATHR") == 0 || std::strcmp(task, "PATHX") == 0 ||
        std::strcmp(task, "SADDLE") == 0 || std::strcmp(task, "TRANSIT") == 0) {
      mol_read_path_structures();
    } else if (mol_read("Molecule", "", "molecule", 1, 1) != 0) {
      std::printf("\n molecule?\n the input holds no group $molecule ... $end\n");
      msg_abort();
    }

    if (script || mm || nddo) {
      fit = 0;
      store_write_int("Nbasis", 0);
      store_write_int("Necp", 0);
      if (mm) mm_read_data(bfname, "mmdata");
      if (nddo) nddo_read_data(bfname, "nddo_data");
    } else {
      inp_read_ecp(bfname);
      bas_read_input(bfname, "basis", "Basis", "Nbasis", "n_basis", 0, four, 0);
      if (dual)
        bas_read_input(bfname, "basis", "Basis1", "Nbasis1", "n_basis1", 1, four, 0);
      else
        store_write_int("Nbasis1", 0);
    }
    // The standard fitting basis (code 'V') is normalised in the Coulomb metric.
    store_write_int("fit", fit);
    if (fit != 0)
      bas_read_input(bfname, "basis2", "Basis2", "Nfit", "n_fit", 0, 0, fit == 'V');
    else
      store_write_int("Nfit", 0);
  }

  msg_op(theory, sizeof theory, MSG_BYTE, 0, 'b');
  elem_read_atoms("Atoms");

  if (std::strcmp(theory, "MM") != 0 && std::strcmp(theory, "SCRIPT") != 0) {
    if (std::strcmp(theory, "NDDO") == 0) {
      inp_read_nddo_guess();
    } else {
      inp_read_scf();
      inp_read_grid();
      inp_read_ci();
      guess_parse_options(stdin);
    }
  }

  inp_read_provided_results("energy");

  if (msg_master && inp_option_word("PRINT", "MMDATA", 0) == 1) out_mm_interface();

  // The task is known on the master; the optimiser options are read there.
  if (msg_master && task_needs_optimizer(task)) opt_read_options();
}
