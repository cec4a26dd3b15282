// The task dispatcher.
#include "driver/task.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "correlation/reference/reference.hpp"
#include "driver/control.hpp"
#include "driver/print_results.hpp"
#include "driver/setup.hpp"
#include "geometry/optimize/optimize.hpp"
#include "integrals/oneel/oneel.hpp"
#include "properties/properties.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "semiempirical/semiempirical.hpp"

namespace {

// The polarisability and NMR tasks switch their property on through the
// first integer of the entry the control group created; every process
// writes its own store.
void task_set_flag(const char* name) { store_write_int(name, 1); }

// Ends the run on every process once the master has printed why.
[[noreturn]] void task_end_refused() {
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

// The store's count `name` (read on the master, broadcast) and, on the
// master, the theory word into theory (kTaskWordBytes).
int32_t task_count_and_theory(const char* name, char* theory) {
  int32_t count = 1;
  if (msg_master) {
    count = store_read_int(name);
    store_read("theory", 0, theory, kTaskWordBytes);
    theory[kTaskWordBytes - 1] = '\0';
  }
  msg_op(&count, 1, MSG_INT, 0, 'b');
  return count;
}

// Task FRAGMENT_GUESS shows the one-component model orbitals of the
// default guess in the minimal basis; the two-block and spinor bases of
// four 2 to 4 have no such model (its orthonormalisation ended the run with
// "orthogonalize? s(6)= 0"). The run ends before the atomic calculations.
void task_check_fragment_guess() {
  int32_t four = 0;
  if (msg_master) four = store_read_int("four");
  msg_op(&four, 1, MSG_INT, 0, 'b');
  if (four <= 1) return;
  if (msg_master)
    std::printf("\n task FRAGMENT_GUESS is not available with four=%d: it shows the one-component model orbitals "
                "of the default guess (four=0 or 1)\n",
                four);
  task_end_refused();
}

// The tasks that work on the Gaussian basis set and its orbitals (the
// guess, the orbital and integral examinations, the density comparison)
// have nothing to work on with the theories that read no basis set: the
// force field, NDDO and the outside program. The run ends before any work
// with a message instead of at the first read of the missing basis record.
void task_require_basis(const char* task) {
  char theory[kTaskWordBytes] = {};
  if (task_count_and_theory("Nbasis", theory) > 0) return;
  if (msg_master)
    std::printf("\n task %s works on the Gaussian basis set and its orbitals, and theory %s reads no basis set: "
                "give a theory with a basis set (HF, DFT, RIHF, ...)\n",
                task, theory);
  task_end_refused();
}

// The one-electron derivative test also differentiates the fitted Coulomb
// matrix: without a fitting basis it would end at the store's bare
// "read 'Basis2'".
void task_require_fitting_basis(const char* task) {
  char theory[kTaskWordBytes] = {};
  if (task_count_and_theory("Nfit", theory) > 0) return;
  if (msg_master)
    std::printf("\n task %s needs a fitting basis, and theory %s with this control group reads none: give fit=v in "
                "the control group (or a fitted theory such as RIHF or DFT) with a library that holds fitting sets\n",
                task, theory);
  task_end_refused();
}

void task_hessian() {
  if (hess_second_derivatives() == 0) vib_analysis();
}

void task_anharmonic() {
  hess_second_derivatives();
  vib_anharmonic();
}

void task_polarizability() {
  task_check_property("POLARIZABILITY");
  task_set_flag("polariz");
  task_calc_point(0);
}

void task_nmr() {
  task_check_property("NMR");
  task_set_flag("magnetic");
  task_calc_point(0);
}

void task_dipole() {
  task_check_finite_field();
  prop_finite_field();
}

void task_compare() {
  task_require_basis("COMPARE");
  prop_read_density_text("Da_0", "Db_0", "matrix", "da", "db", "Nbasis");
  prop_read_density_text("Da_1", "Db_1", "matrix1", "da", "db", "Nbasis");
  prop_compare_densities("Molecule", "Basis", "Da_0", "Db_0", "Da_1", "Db_1", nullptr);
}

void task_numeric() {
  task_require_basis("NUMERIC");
  task_calc_point(0);
  prop_numeric_radial_task();
}

struct TaskEntry {
  std::string_view word;
  void (*run)();
};

// Matched by the whole word; the names are distinct, so at most one runs.
constexpr std::array<TaskEntry, 25> kTasks{{
    {"ENERGY", [] { task_calc_point(0); }},
    {"GUESS",
     [] {
       task_require_basis("GUESS");
       guess_initial_orbitals();
     }},
    {"FRAGMENT_GUESS",
     [] {
       task_require_basis("FRAGMENT_GUESS");
       task_check_fragment_guess();
       atom_calculations();
       guess_fragment_task();
     }},
    {"GRADIENT", [] { task_calc_point(1); }},
    {"OPTIMIZE", opt_task_optimize},
    {"HESSIAN", task_hessian},
    {"ANHARMONIC", task_anharmonic},
    {"SCAN", opt_task_scan},
    {"DYNAMIC", md_task_dynamic},
    {"SADDLE", opt_task_saddle},
    {"IRC", irc_task},
    {"IRC4", irc_task_irc4},
    {"EXTREMAL", path_task_extremal},
    {"PATH", path_task_path},
    {"PATHX", path_task_pathx},
    {"TRANSIT", path_task_transit},
    {"STERIC", opt_task_steric},
    {"DIPOLE", task_dipole},
    {"POLARIZABILITY", task_polarizability},
    {"NMR", task_nmr},
    {"COMPARE", task_compare},
    {"VXC", prop_vxc_task},
    {"NUMERIC", task_numeric},
    {"RITEST",
     [] {
       task_require_basis("RITEST");
       ref_ritest_task();
     }},
    {"RIOPT",
     [] {
       task_require_basis("RIOPT");
       ref_riopt_task();
     }},
}};

}  // namespace

void task_dispatch() {
  opt_set_calc_point(task_calc_point);
  opt_set_provided_reader(inp_read_provided_results);
  opt_set_energy_printer(out_punch_energy);
  inp_read_control();

  char task[kTaskWordBytes] = {};
  if (msg_master) store_read("task", 0, task, kTaskWordBytes);
  msg_op(task, kTaskWordBytes, MSG_BYTE, 0, 'b');
  task[kTaskWordBytes - 1] = '\0';
  const std::string_view word(task);

  // The parameter fits read their own input groups: no molecule, no basis.
  if (word == "NDDO") {
    nddo_fit(1);
    return;
  }
  if (word == "MM") {
    nddo_fit(0);
    return;
  }

  inp_setup();

  bool known = false;
  for (const TaskEntry& entry : kTasks) {
    if (word == entry.word) {
      entry.run();
      known = true;
    }
  }
  if (word.starts_with("MULTIPLY")) {
    task_multiply();
    known = true;
  }
  // The one-electron derivative test has a task word of its own that does
  // not begin with TEST; task_test runs it and ends the run.
  if (word.starts_with("TEST") || word == "GCUN_Y53DRD") task_test(task);

  // A misspelt task must not end as a successful run that computed nothing.
  if (!known) {
    if (msg_master) {
      std::printf(" unknown task '%s'\n the task words are", task);
      for (const TaskEntry& entry : kTasks)
        std::printf(" %.*s", static_cast<int>(entry.word.size()), entry.word.data());
      std::printf(" NDDO MM (the parameter fits) and MULTIPLY (the matrix-product test)\n");
    }
    std::fflush(stdout);
    msg_barrier();  // the master's line is out before any process aborts
    msg_abort();
  }
}

void task_test(const char* word) {
  if (std::strcmp(word, "GCUN_Y53DRD") == 0) {
    task_require_basis(word);
    task_require_fitting_basis(word);
    int1e_test_gradient();
  }
  std::fflush(stdout);
  std::exit(0);  // the exit handlers: store clean-up, final report, message layer
}
