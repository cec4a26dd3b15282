// Entries of the one-electron integrals that this build does not contain:
// bases with two coefficient sets (scalar-relativistic and two-component),
// magnetic-field terms, and the finite-difference test task.
#include "integrals/oneel/oneel.hpp"
#include "runtime/unbuilt.hpp"

void int1e_test_gradient() { task_unbuilt("int1e_test_gradient"); }
