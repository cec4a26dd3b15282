// The box of Hermite triples visited by the pair-product builders
// (herm_pair.cpp, herm_rel.cpp).
#pragma once

#include "integrals/engine/cart.hpp"

// Calls f(t, u, v, slot) for t <= tx + e (outermost), u <= ty + e,
// v <= tz + e (innermost) with t + u + v <= tx + ty + tz + e, slot being the
// reverse-index slot t + 23u + 529v of cart_exponent_tables.
template <class F>
inline void herm_for_box(int e, int tx, int ty, int tz, F&& f) {
  const int top = tx + ty + tz + e;
  for (int t = 0; t <= tx + e; ++t) {
    const int umax = ty + e < top - t ? ty + e : top - t;
    for (int u = 0; u <= umax; ++u) {
      const int vmax = tz + e < top - t - u ? tz + e : top - t - u;
      for (int v = 0; v <= vmax; ++v) f(t, u, v, t + kCartIndexStride * u + kCartIndexStride * kCartIndexStride * v);
    }
  }
}
