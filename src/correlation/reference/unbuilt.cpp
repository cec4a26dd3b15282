// Entries of the small-system reference methods that this build does not contain.
#include "runtime/unbuilt.hpp"

#include "correlation/reference/reference.hpp"

void ref_hfmp2_fitted(double, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                      const char*, int, int, int, int, int, int, const double*, const double*) {
  task_unbuilt("ref_hfmp2_fitted");
}
