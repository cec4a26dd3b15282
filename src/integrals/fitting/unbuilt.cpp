// Entries of the density-fitting integrals that this build does not contain.
#include "runtime/unbuilt.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"

// Keeps three pvp fitting entry points linkable: each ignores its unnamed arguments and only hands
// its own name to task_unbuilt.
void fit_density_projection_pvp(const Basis*, const Basis*, const double*, double*, int, int, double) {
  task_unbuilt("fit_density_projection_pvp");
}

void fit_coulomb_matrix_pvp(const Basis*, const Basis*, double*, const double*, int, int, double) {
  task_unbuilt("fit_coulomb_matrix_pvp");
}

// The parameter types must match the declaration callers see, or this becomes a separate overload.
void fit_coulomb_gradient_pvp(const Basis*, const Basis*, double*, const double*, const double*, int, int, double) {
  task_unbuilt("fit_coulomb_gradient_pvp");
}
