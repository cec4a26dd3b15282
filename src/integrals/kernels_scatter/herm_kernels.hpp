// HermiteKernelTables: the three tables of Hermite kernels, indexed by the
// Hermite degree L = 0..22, through which the integral engine contracts
// Hermite vectors with a cube of Hermite Coulomb integrals.
//
// Index space of the kernels of degree L: the N(L) = C(L+3,3) = herm_count(L)
// triples (t, u, v) with t + u + v <= L in the running order of cart.hpp
// (degrees ascending, the standard order within a degree); triple n has the
// cube key key_n = t + 41u + 1681v (its offset in a RtuvCube). The kernels
// carry these keys as constants of their code and read no table at run time.
//
// Contracts (kernel of degree L):
//   scatter (out, R, arg, g): for n = 0 .. N(L)-1 in order, v = g(R + key_n, arg),
//       then out[n] = v + out[n]; out is accumulated, never cleared.
//   gather (R, c):  c[0] R[key_0] + c[1] R[key_1] + ... summed left to right,
//       the sum starting from the first product (not from 0.0).
//   dot (a, b):     a[0] b[0] + a[1] b[1] + ... summed left to right likewise.
// Every product is rounded before it is added (the build's -ffp-contract=off
// forbids fused multiply-adds), so results are fixed to the bit.
//
// Usual composition (bra of degree La, ket of degree Lb, cube of degree La+Lb
// at separation bra centre minus ket centre):
//   V = 0 (N(La) doubles); herm_flip_odd(ket, Lb);
//   herm_scatter_table[La](V, R, ket, herm_gather_table[Lb]);  // V[n] += sum_m ket[m] R[key_n + key_m]
//   herm_flip_odd(ket, Lb); integral = herm_dot_table[La](V, bra).
// Passing R + s (s a derivative offset 1, 41, 1681, ...) with a cube one or two
// degrees higher gives the derivatives with respect to the bra centre.
//
// Limits kept by the callers, never tested here: table index 0..22 (slot 23 is
// null); vectors of at least N(L) doubles; every cube element read, of degree
// (window shift + La + Lb), within the degree the cube was filled for (<= 40).
#pragma once

#include <array>
#include <cstddef>

#include "integrals/engine/cart.hpp"

// Gather kernel of degree L: returns sum_n c[n] R[key_n] (see above). R points
// into a RtuvCube (possibly shifted); c is a HermiteVector of >= N(L) doubles.
// Reads only, keeps no state.
using HermGatherKernel = double (*)(const double* R, const double* c);

// Scatter kernel of degree L: out[n] += g(R + key_n, arg) for n < N(L) in order
// (see above). out: N(L) doubles of the caller, read and written; R is only
// offset, never read; arg is handed unchanged to g, never read (a HermiteVector
// of g's degree, or a single scale factor for herm_gather_table[0]).
using HermScatterKernel = void (*)(double* out, const double* R, const double* arg, HermGatherKernel g);

// Dot kernel of degree L: returns sum_n a[n] b[n] (see above) over N(L)
// doubles of each argument. Reads only; a and b need only double alignment.
using HermDotKernel = double (*)(const double* a, const double* b);

inline constexpr int kHermKernelCount = 23;  // degrees 0..22, one kernel each
inline constexpr int kHermTableSlots = 24;   // slot 23 holds nullptr

static_assert(kHermKernelCount == kCartDegrees, "one kernel per degree of the Cartesian tables");

// The tables: constant data, complete at program start, never written. Each is
// its own array; nothing relies on their placement relative to each other.
extern const std::array<HermScatterKernel, kHermTableSlots> herm_scatter_table;  // kernels_scatter
extern const std::array<HermGatherKernel, kHermTableSlots> herm_gather_table;    // kernels_gather
extern const std::array<HermDotKernel, kHermTableSlots> herm_dot_table;          // kernels_dot

// ---- Compile-time pieces shared by the three kernel units ------------------

// Cube key of running index n, from the same constexpr order as the run-time
// tables of cart_exponent_tables (its cube_offset[n]).
template <std::size_t n>
inline constexpr int kHermKey = cart_cube_key(kCartRunningOrder[n]);

// The kernels expand their terms with fold expressions; one fold covers at most
// kHermFoldChunk terms (compilers limit the nesting depth of one expression,
// e.g. to 256), and consecutive chunks are chained in order.
inline constexpr std::size_t kHermFoldChunk = 128;

// Number of chunks covering the terms first .. n_terms-1.
constexpr std::size_t herm_chunk_count(std::size_t first, std::size_t n_terms) {
  return n_terms > first ? (n_terms - first + kHermFoldChunk - 1) / kHermFoldChunk : 0;
}

// Length of chunk k of the terms first .. n_terms-1.
constexpr std::size_t herm_chunk_length(std::size_t first, std::size_t n_terms, std::size_t k) {
  const std::size_t begin = first + k * kHermFoldChunk;
  const std::size_t left = n_terms - begin;
  return left < kHermFoldChunk ? left : kHermFoldChunk;
}
