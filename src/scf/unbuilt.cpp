// Entries of the SCF engine that this build does not contain.
#include "runtime/unbuilt.hpp"
#include "scf/atom.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"

void scf_dft_cno(double, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                 const char*, const Functional*, int) {
  task_unbuilt("scf_dft_cno");
}

void scf_gradient_df4(const double*, const char*, const char*, const char*, const char*, const char*, const char*,
                      const char*, const char*, const char*, const char*, const Functional*) {
  task_unbuilt("scf_gradient_df4");
}

void scf_gradient_four2() { task_unbuilt("scf_gradient_four2"); }

void scf_run_df4(const double*, const double*, const char*, const char*, const char*, const char*, const char*,
                 const char*, const char*, const char*, const char*, const Functional*, int, int, int) {
  task_unbuilt("scf_run_df4");
}
