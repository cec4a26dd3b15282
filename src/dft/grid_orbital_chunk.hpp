// The dense products of the orbital-density pass over a chunk of points
// (grid_integrate_xc_orbital, dft/grid_orbital.hpp): densities and potential
// matrix of up to a few hundred points of one shell at once, over the m
// basis functions emitted somewhere in the chunk.
//
// Layouts (column-major blocks, points fastest):
//   X   the basis-function block of grid_ao_values_batch (dft/grid_ao.hpp):
//       component c (0 value, 1..3 d/dx, d/dy, d/dz; G = 1 or 4 of them) of
//       function u at point p at X[(u G + c) lx + p]; lx a multiple of 8, at
//       least nb rounded up to 8, and the positions nb .. of that rounding
//       hold finite values (the evaluator writes them).
//   Dc  symmetric m x m density over the chunk's functions, (u, v) at
//       Dc[u + v ld] for u <= v: only the upper triangle is read (the
//       strictly lower one may hold anything).
//   Yt  the weighted potential columns transposed: point p, function v at
//       Yt[p ldy + v]; ldy a multiple of 8 at least m rounded up to 8.
//   Fc  m x m sums, (u, v) at Fc[v + u ldf]; ldf a multiple of 8 at least m
//       rounded up to 8. Positions m .. of that rounding in each of the m
//       rows take zeros added (or are set to zero).
// All arrays are owned by the caller. On AVX-512 processors the kernels use
// fused multiply-add and their own order of the sums over functions and
// points, so the two instruction sets agree to rounding, not bit for bit.
#pragma once

#include <cstdint>

// rho(p) = sum_uv X0(p, u) Dc(u, v) X0(p, v) and, for G = 4,
// grad_c(p) = 2 sum_uv X_c(p, u) Dc(u, v) X0(p, v), c = 1..3, at
// out[c lo + p] for the nb points (components 1..3 untouched when G = 1);
// lo is at least nb rounded up to 8, and the rounding may be overwritten.
// m = 0 gives zeros.
void grid_orbital_chunk_density(const double* X, int lx, int G, const double* Dc, int ld, int m, int nb,
                                double* out, int lo);

// Yt(p, v) = sum_c a[c la + p] X_c(p, v) for the points below nb rounded up
// to 8 (a must hold finite values there) and v < m; Yt(p, v) = 0 for
// m <= v < m rounded up to 8.
void grid_orbital_chunk_potential(const double* X, int lx, int G, const double* a, int la, int m, int nb,
                                  double* Yt, int ldy);

// Fc(u, v) += sum_{p < nb} X0(p, u) Yt(p, v) for u < m and v below m
// rounded up to 8; with add false Fc(u, v) = that sum (Fc need not be
// initialised).
void grid_orbital_chunk_fock(const double* X, int lx, int G, const double* Yt, int ldy, double* Fc, int ldf,
                             int m, int nb, bool add);

// Instruction set of the three kernels: 0 plain C++, 1 256-bit vectors
// (AVX2) with fused multiply-add, 2 AVX-512 with fused multiply-add; a
// negative level, or one the processor lacks, selects the best it has (the
// start-up choice). Returns the level in effect.
int grid_orbital_chunk_set_isa(int level);

// x rounded up to a multiple of 8 (whole vectors of 8 doubles).
inline int round8(int x) { return (x + 7) / 8 * 8; }
