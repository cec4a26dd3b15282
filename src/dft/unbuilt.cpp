// Entries of the grid and functional code that this build does not contain.
#include "dft/xc_gradient.hpp"
#include "runtime/unbuilt.hpp"

void grid_xc_gradient_front(const char*, const char*, const char*, const char*, const char*, const char*,
                            const char*, const Functional*, int) {
  task_unbuilt("grid_xc_gradient_front");
}
