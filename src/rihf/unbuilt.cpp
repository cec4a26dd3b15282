// Entries of the density-fitted SCF drivers that this build does not contain.
#include "runtime/unbuilt.hpp"

#include "rihf/rihf.hpp"

void ri_dft_scf_direct(double, double, double, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const Functional*, double, double*, int, int, int, int,
                       int, int, int, int, int) {
  task_unbuilt("ri_dft_scf_direct");
}

void ri_dft_scf_stored(double, double, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, const char*, const Functional*, double, double*, int, int, int, int, int, int, int,
                       int) {
  task_unbuilt("ri_dft_scf_stored");
}

void ri_ledft_scf(const double*, const char*, const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                  const char*, const char*, const Functional*, double, double*, int, int, int, int, int, int, int) {
  task_unbuilt("ri_ledft_scf");
}
