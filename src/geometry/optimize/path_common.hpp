// Small helpers shared by the path and saddle tasks (internal to this
// folder).
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/store.hpp"

// True when the two structures of n coordinates agree to 1e-8 bohr in
// every coordinate: no path joins them.
inline bool path_structures_coincide(const double* a, const double* b, int n) {
  for (int i = 0; i < n; ++i)
    if (std::fabs(a[i] - b[i]) > 1e-8) return false;
  return true;
}

// Creates the store entry with bytes bytes unless it exists already (an
// existing entry is written in place).
inline void path_store_reserve(const char* name, int64_t bytes) {
  if (!store_exists(name)) store_alloc(name, bytes);
}
