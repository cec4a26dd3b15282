// Entries of the singles-doubles solvers that this build does not contain.
#include "runtime/unbuilt.hpp"

#include "correlation/solvers/solvers.hpp"

void sd_cisd_states_s(const char* const*, int, int, int) { task_unbuilt("sd_cisd_states_s"); }
void sd_cisd_states_u(const char* const*, double*, int, int, int, int, int, int) {
  task_unbuilt("sd_cisd_states_u");
}
