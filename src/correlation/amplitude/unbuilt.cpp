// Entries of the amplitude solvers that no caller reaches.
#include "correlation/amplitude/amplitude.hpp"
#include "runtime/unbuilt.hpp"

// Takes the full argument list so that the entry can be linked, but leaves every argument unnamed
// and unused; it only hands its own name to task_unbuilt.
void amp_ccd_response_solve_b(const char*, const char*, const char*, const char*, const char*, const char*, double,
                              const char*, const char*, const char*, const char*, const char*, const char*,
                              const char*, const char*, const char*, const char*, const char*, const char*,
                              const char*, const double*, double*, int, int, int, int, int) {
  task_unbuilt("amp_ccd_response_solve_b");
}
