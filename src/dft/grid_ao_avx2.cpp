// The batched basis-function evaluator on 4 points per 256-bit vector with
// fused multiply-add instructions, for processors that have those but not
// the 512-bit vectors (the same bits as the other forms). Headers with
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
#pragma GCC target("avx2,fma")

#include "dft/grid_ao_lanes.hpp"

namespace {
using AoV4 = double __attribute__((vector_size(32)));
struct Isa {};  // this file's own copy of the kernels
}  // namespace

grid_ao_lanes::BatchFns grid_ao_batch_fns_avx2() { return grid_ao_lanes::batch_fns_of<AoV4, Isa>(); }

#pragma GCC pop_options
#endif
