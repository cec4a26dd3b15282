// The batched basis-function evaluator on 8 points per 512-bit vector. The
// headers that define non-template inline functions come first, outside the
// 512-bit target, so that none of them is compiled for it; the templates of
// grid_ao_lanes.hpp follow under the target.
#include <cstdint>
#include <cstring>
#include <utility>

#include "dft/grid_ao.hpp"
#include "integrals/harmonics/solid_table.hpp"
#include "moldata/basis.hpp"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f")

#include "dft/grid_ao_lanes.hpp"

namespace {
using AoV8 = double __attribute__((vector_size(64)));
struct Isa {};  // this file's own copy of the kernels
}  // namespace

int grid_ao_values_batch_avx512(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms,
                                double* values, int ld, int32_t* index, int32_t* atom_start, double* work,
                                grid_ao_lanes::BatchLimits lim) {
  return grid_ao_lanes::ao_values_batch_order<AoV8, Isa>(q, basis, xyz, n, atoms, values, ld, index, atom_start, work,
                                                        lim);
}

void grid_ao_sums_batch_avx512(int nset, const Basis* basis, const double* xyz, int n, const int32_t* atoms,
                             const double* coef, const double* const* dens, double* rho, int ld, double* out, int lo,
                             int32_t* index, int32_t* atom_start, double* work, grid_ao_lanes::BatchLimits lim) {
  grid_ao_lanes::ao_sums_batch<AoV8, Isa>(nset, basis, xyz, n, atoms, coef, dens, rho, ld, out, lo, index, atom_start,
                                         work, lim);
}

int grid_ao_values_sums_batch_avx512(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms,
                                   double* values, int ld, int32_t* index, int32_t* atom_start, const double* coef,
                                   double* out, int lc, double* work, grid_ao_lanes::BatchLimits lim) {
  return grid_ao_lanes::ao_values_sums_batch<AoV8, Isa>(q, basis, xyz, n, atoms, values, ld, index, atom_start, coef,
                                                      out, lc, work, lim);
}

#pragma GCC pop_options
#endif
