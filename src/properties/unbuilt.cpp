// Entries of the response and property code that this build does not contain.
#include "runtime/unbuilt.hpp"

#include "properties/properties.hpp"

void resp_cpks_solve(double, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                     const double*, int, int, int, int, int, int) {
  task_unbuilt("resp_cpks_solve");
}

void resp_hessian_analytic(const char*, const char*, const char*, const char*, const char*, const Functional*,
                           const double*, int, int, int, int, int, int, int) {
  task_unbuilt("resp_hessian_analytic");
}

void resp_hessian_assemble() { task_unbuilt("resp_hessian_assemble"); }

void resp_hessian_first_derivatives(const char*, const char*, const char*, const char*, const char*, const char*,
                                    const char*, const char*, const double*, int, int, int, int) {
  task_unbuilt("resp_hessian_first_derivatives");
}


