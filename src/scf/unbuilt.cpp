// Entries of the SCF engine that this build does not contain.
#include "runtime/unbuilt.hpp"
#include "scf/atom.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"

void scf_run_small_component() { task_unbuilt("scf_run_small_component"); }

void scf_run_test() { task_unbuilt("scf_run_test"); }
