// Entries of the density-fitting integrals that this build does not contain.
#include "runtime/unbuilt.hpp"
#include "integrals/fitting/fitting.hpp"

void fit_3c_gradient_front(double, const char*, const char*, const char*, const char*, const char*, const char*,
                           const char*, const char*, int, int, int) {
  task_unbuilt("fit_3c_gradient_front");
}

void fit_coulomb_gradient_front(double, double, const char*, const char*, const char*, const char*, const char*,
                                const char*, const char*, const char*, const char*, const char*, const char*,
                                const char*, int, int) {
  task_unbuilt("fit_coulomb_gradient_front");
}

void fit_coulomb_integrals_front(double, double, const char*, const char*, const char*, const char*, const char*,
                                 const char*, const char*, const char*, const char*, const char*, const char*,
                                 const char*, const char*, int, int) {
  task_unbuilt("fit_coulomb_integrals_front");
}

void fit_density_projection_pvp(const Basis*, const Basis*, const double*, double*, int, int, double) {
  task_unbuilt("fit_density_projection_pvp");
}

void fit_coulomb_matrix_pvp(const Basis*, const Basis*, double*, const double*, int, int, double) {
  task_unbuilt("fit_coulomb_matrix_pvp");
}

void fit_coulomb_gradient_pvp(const Basis*, const Basis*, double*, const double*, const double*, int, int, double) {
  task_unbuilt("fit_coulomb_gradient_pvp");
}
