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

grid_ao_lanes::BatchFns grid_ao_batch_fns_avx512() { return grid_ao_lanes::batch_fns_of<AoV8, Isa>(); }

#pragma GCC pop_options
#endif
