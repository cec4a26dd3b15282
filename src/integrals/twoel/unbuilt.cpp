// Entries of the four-centre integrals that this build does not contain.
#include "integrals/twoel/gradient.hpp"
#include "runtime/unbuilt.hpp"

void int2e_gradient_stored_complex(const char*, const Basis*, double*, double) {
  task_unbuilt("int2e_gradient_stored_complex");
}
