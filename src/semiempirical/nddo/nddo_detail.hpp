// Small index helpers shared by the NDDO sources (internal to the folder).
#pragma once

#include <cstdint>

namespace nddo_detail {

// Packed index of the unordered pair (a, b), 64-bit.
inline int64_t pr(int a, int b) {
  return a >= b ? static_cast<int64_t>(a) * (a + 1) / 2 + b : static_cast<int64_t>(b) * (b + 1) / 2 + a;
}
inline int64_t pr(int64_t a, int64_t b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

// Cartesian position of atom a in the coordinate array.
inline const double* at(const double* coords, int a) { return coords + 3 * a; }

}  // namespace nddo_detail
