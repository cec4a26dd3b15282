// Helpers of the bit-for-bit tests of the dot, gather and scatter kernels.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace kbits {

// Identical bit patterns (tells -0 from +0 and NaN payloads apart).
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Random doubles whose exponents spread over 2^-30 .. 2^30, so that any other
// order or grouping of the additions changes the rounded result.
inline double spread(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-30, 30);
  return std::ldexp(mant(rng), expo(rng));
}

}  // namespace kbits
