// Entries of the density-fitted SCF drivers that this build does not contain.
#include "runtime/unbuilt.hpp"

#include "rihf/rihf.hpp"

// No parameter is named because none is read: the definition gives callers a symbol to link
// against, and a call only passes the entry's name to task_unbuilt, without touching the double*
// argument.
void ri_ledft_scf(const double*, const char*, const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const Functional*, double, double*, int, int, int, int, int, int, int) {
  task_unbuilt("ri_ledft_scf");
}
