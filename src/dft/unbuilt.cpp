// Entries of the grid and functional code that this build does not contain.
#include "dft/xc_gradient.hpp"
#include "runtime/unbuilt.hpp"

void grid_xc_gradient_orbital() { task_unbuilt("grid_xc_gradient_orbital"); }
