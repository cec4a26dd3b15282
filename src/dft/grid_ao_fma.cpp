// The batched basis-function evaluator on 2 points per 128-bit vector,
// compiled with fused multiply-add instructions for processors that have
// them (the exponential's fused steps are then single instructions instead
// of calls of the C library's fma; the bits are the same). Headers with
// non-template inline functions come first, outside the target, as in
// grid_ao_avx512.cpp.
#include <cstdint>
#include <cstring>
#include <utility>

#include "dft/grid_ao.hpp"
#include "integrals/harmonics/solid_table.hpp"
#include "moldata/basis.hpp"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("fma")

#include "dft/grid_ao_lanes.hpp"

namespace {
using AoV2 = double __attribute__((vector_size(16)));
struct Isa {};  // this file's own copy of the kernels
}  // namespace

grid_ao_lanes::BatchFns grid_ao_batch_fns_fma() { return grid_ao_lanes::batch_fns_of<AoV2, Isa>(); }

#pragma GCC pop_options
#endif
