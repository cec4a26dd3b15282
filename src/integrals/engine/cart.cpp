// Cartesian exponent tables: built once per process from the compile-time
// standard order.
#include "integrals/engine/cart.hpp"

namespace {

// Static storage of the process, zeroed at start: `built` starts false.
CartExponentTables g_cart;

void cart_build(CartExponentTables& tb) {
  for (int l = 0; l <= kCartMaxDegree; ++l) {
    tb.lx[l] = tb.exponents_x + cart_start(l);
    tb.ly[l] = tb.exponents_y + cart_start(l);
    tb.lz[l] = tb.exponents_z + cart_start(l);
  }
  for (int r = 0; r < kCartTripleCount; ++r) {
    const CartTriple e = kCartRunningOrder[r];
    tb.exponents_x[r] = e.lx;
    tb.exponents_y[r] = e.ly;
    tb.exponents_z[r] = e.lz;
    tb.cube_offset[r] = cart_cube_key(e);
    tb.running_index[cart_index_slot(e.lx, e.ly, e.lz)] = r;
  }
  tb.built = true;
}

}  // namespace

void cart_exponent_tables(const int* const** lx_out, const int* const** ly_out, const int* const** lz_out,
                          const int** index_out, const int** key_out) {
  if (!g_cart.built) cart_build(g_cart);
  if (lx_out) {
    *lx_out = g_cart.lx;
    if (ly_out) *ly_out = g_cart.ly;
    if (lz_out) *lz_out = g_cart.lz;
  }
  if (index_out) *index_out = g_cart.running_index;
  if (key_out) *key_out = g_cart.cube_offset;
}
