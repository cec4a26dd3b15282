// Entries of the one-electron integrals that this build does not contain:
// bases with two coefficient sets (scalar-relativistic and two-component),
// magnetic-field terms, and the finite-difference test task.
#include "integrals/oneel/oneel.hpp"
#include "runtime/unbuilt.hpp"

void int1e_st_pair_kernel(double*, double*, double*, double*, const AtomBasis*, const AtomBasis*, const double*,
                          const double*, double) {
  task_unbuilt("int1e_st_pair_kernel");
}
void int1e_moments_pair_kernel(double*, double*, double*, double*, const AtomBasis*, const AtomBasis*,
                               const double*, const double*, double) {
  task_unbuilt("int1e_moments_pair_kernel");
}
void int1e_overlap_kinetic(const Basis*, double*, int, double) { task_unbuilt("int1e_overlap_kinetic"); }
void int1e_overlap_kinetic_b(const Basis*, const Basis*, double*, int, double) {
  task_unbuilt("int1e_overlap_kinetic_b");
}
void int1e_overlap_kinetic_c(const Basis*, double*, int, double) { task_unbuilt("int1e_overlap_kinetic_c"); }
void int1e_overlap_kinetic_field(const Basis*, double*, int, double) {
  task_unbuilt("int1e_overlap_kinetic_field");
}
void int1e_overlap_magnetic(const Basis*, double*, double) { task_unbuilt("int1e_overlap_magnetic"); }
void int1e_kinetic_magnetic(const Basis*, double*, double) { task_unbuilt("int1e_kinetic_magnetic"); }
void int1e_nuclear_pvp(const Molecule*, const Basis*, double*, int, double) { task_unbuilt("int1e_nuclear_pvp"); }
void int1e_nuclear_magnetic(const Molecule*, const Basis*, double*, double) {
  task_unbuilt("int1e_nuclear_magnetic");
}
void int1e_potential_at_nuclei_rel(const Molecule*, const Basis*, const double*, int, double*) {
  task_unbuilt("int1e_potential_at_nuclei_rel");
}
void int1e_st_pair_kernel_d1(double*, double*, double*, double*, const AtomBasis*, const AtomBasis*, const double*,
                             const double*, double) {
  task_unbuilt("int1e_st_pair_kernel_d1");
}
void int1e_st_pair_kernel_d2(const double*, const double*, const AtomBasis*, const AtomBasis*, double*, double*,
                             double*, double*, double) {
  task_unbuilt("int1e_st_pair_kernel_d2");
}
void int1e_st_gradient(const Basis*, const double*, double*, int, double) { task_unbuilt("int1e_st_gradient"); }
void int1e_st_gradient_b(const Basis*, const double*, double*, int, double) { task_unbuilt("int1e_st_gradient_b"); }
void int1e_st_deriv1(const Basis*, int, int, double*, double) { task_unbuilt("int1e_st_deriv1"); }
void int1e_st_deriv1_b(const Basis*, int, int, double*, double) { task_unbuilt("int1e_st_deriv1_b"); }
void int1e_st_deriv2(const Basis*, const double*, double*, int, double) { task_unbuilt("int1e_st_deriv2"); }
void int1e_st_deriv2_b(const Basis*, const double*, double*, int, double) { task_unbuilt("int1e_st_deriv2_b"); }
void int1e_potential_deriv1_rel(const Molecule*, const Basis*, double*, int, int, double) {
  task_unbuilt("int1e_potential_deriv1_rel");
}
void int1e_test_gradient() { task_unbuilt("int1e_test_gradient"); }
