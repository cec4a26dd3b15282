// Helpers shared by the singles-doubles kernels (not for callers).
#pragma once

#include <cstdint>

namespace sdk_detail {

// Offset of element (i, j, a, b) of an n0 x n1 x n2 x n3 array, 64-bit.
inline int64_t at4(int i, int j, int a, int b, int n1, int n2, int n3) {
  return ((static_cast<int64_t>(i) * n1 + j) * n2 + a) * n3 + b;
}

// Orbital-energy denominators smaller than this end the run.
constexpr double kTinyDenominator = 1e-10;

// Prints "\n%d: <kernel>: orbital-energy denominator ... at (indices)" and
// ends the run; nidx indices are named (up to four).
[[noreturn]] void denominator_fail(const char* kernel, double D, int nidx, int i, int j = 0, int a = 0, int b = 0);

}  // namespace sdk_detail
