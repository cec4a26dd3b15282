// Entries of the optimiser, path and vibrational tasks that this build does not contain.
#include "runtime/unbuilt.hpp"

#include "geometry/optimize/optimize.hpp"





void path_task_path() { task_unbuilt("path_task_path"); }



