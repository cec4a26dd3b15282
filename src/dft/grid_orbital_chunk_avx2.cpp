// The orbital-density chunk products on 4-lane vectors with AVX2 and fused
// multiply-add, for processors without the 512-bit vectors
// (grid_orbital_chunk_lanes.hpp). Vectors cross no call: the helpers are
// always inlined and the kernels take pointers, so the compiler's note on
// the vector ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "dft/grid_chunk_lanes.hpp"
#include "dft/grid_orbital_chunk.hpp"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#pragma GCC optimize("fp-contract=fast")

#include "dft/grid_orbital_chunk_lanes.hpp"

// The potential factors (O(m nb), against O(m^2 nb) in the products) take
// the plain loops, vectorised by the compiler.
void grid_orbital_chunk_potential_avx2(const double* X, int lx, int G, const double* a, int la, int m, int nb,
                                       double* Yt, int ldy) {
  potential_loops(X, lx, G, a, la, m, nb, Yt, ldy);
}

void grid_orbital_chunk_density_avx2(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb,
                                     double* out, int lo) {
  density_vec<V4>(X, lx, G, Dc, ld, m, nb, out, lo);
}

void grid_orbital_chunk_fock_avx2(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf, int m,
                                  int nb, bool add) {
  fock_vec<V4>(X, lx, G, Yt, ldy, Fc, ldf, m, nb, add);
}

#pragma GCC pop_options
#endif
