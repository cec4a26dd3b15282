// Entries of the correlated-method dispatcher that this build does not contain.
#include "runtime/unbuilt.hpp"

#include "correlation/dispatch/dispatch.hpp"

void corr_dispatch() { task_unbuilt("corr_dispatch"); }

void corr_expectation_values(const char*, const char*, double*, int, int, int) {
  task_unbuilt("corr_expectation_values");
}
