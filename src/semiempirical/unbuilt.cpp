// Entries of the semiempirical, force-field and dynamics code that this build does not contain.
#include "runtime/unbuilt.hpp"

#include "semiempirical/semiempirical.hpp"

void nddo_calc_point() { task_unbuilt("nddo_calc_point"); }

