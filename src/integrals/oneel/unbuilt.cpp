// Entries of the one-electron integrals that this build does not contain.
#include "runtime/unbuilt.hpp"
#include "integrals/oneel/oneel.hpp"

void int1e_function_integrals(const Basis*, double*) { task_unbuilt("int1e_function_integrals"); }

void int1e_one_electron_integrals(double, const char*, const char*, const char*, const char*, const char*,
                                  const char*, const char*, const char*, const char*, const char*, const char*,
                                  double*, const double*, double*, int) {
  task_unbuilt("int1e_one_electron_integrals");
}

void int1e_overlap(const Basis*, double*, double) { task_unbuilt("int1e_overlap"); }

void int1e_overlap_kinetic(const Basis*, double*, int, double) { task_unbuilt("int1e_overlap_kinetic"); }

void int1e_test_gradient() { task_unbuilt("int1e_test_gradient"); }
