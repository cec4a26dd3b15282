// Small helpers shared by the four-centre integral code: packed pair
// indices, 64-bit-safe reductions and broadcasts, shell-group tables.
#pragma once

#include <cmath>
#include <cstdint>

#include "moldata/basis.hpp"

// Packed index of the unordered pair (a, b): max(a,b)(max(a,b)+1)/2 + min(a,b),
// 64-bit (a pair index of 65536 shells passes 2^31).
inline int64_t int2e_pair_index(int64_t a, int64_t b) {
  return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a;
}

// The pair (a, b), a >= b, of packed index p: the inverse of int2e_pair_index.
inline void int2e_pair_atoms(int64_t p, int* a, int* b) {
  int64_t x = static_cast<int64_t>((std::sqrt(8.0 * static_cast<double>(p) + 1.0) - 1.0) / 2.0);
  while (x * (x + 1) / 2 > p) --x;
  while ((x + 1) * (x + 2) / 2 <= p) ++x;
  *a = static_cast<int>(x);
  *b = static_cast<int>(p - x * (x + 1) / 2);
}

// msg_op '+' (sum onto the master) and 'b' (broadcast from the master) of n
// elements of type code type (MSG_DOUBLE, MSG_INT, MSG_INT64), for any n >= 0:
// the count is cut into pieces that fit the int of msg_op.
void int2e_sum_to_master(void* buf, int64_t n, int type);
void int2e_broadcast(void* buf, int64_t n, int type);

// Collective: whether bytes fit in 1/part of every process's free arena
// (the same answer on all).
bool int2e_fits_everywhere(int64_t bytes, int part);

// Largest |x_i| of n doubles (64-bit count); 0 for n < 1.
double int2e_max_abs(const double* x, int64_t n);
// x_i = 0 for n doubles (64-bit count).
void int2e_clear(double* x, int64_t n);

// Adds to the Cartesian gradient grad (3 per atom) the twelve derivative
// blocks of a quartet's integrals (n values each, block x of atom rows[x / 3]
// in direction x % 3), each dotted with the quartet's density values v in
// ascending order.
inline void int2e_add_quartet_gradient(double* grad, const double* deriv, const double* v, int64_t n,
                                       const int* rows) {
  for (int x = 0; x < 12; ++x) {
    const double* dx = deriv + x * n;
    double g = 0.0;
    for (int64_t e = 0; e < n; ++e) g += v[e] * dx[e];
    grad[3 * rows[x / 3] + x % 3] += g;
  }
}

// Largest value of a packed shell-pair array x over the shell pairs of every
// atom pair, packed over atoms; atom A's shells are first[A] .. first[A+1]-1.
// The array comes from mem_alloc (the caller frees it).
double* int2e_atom_pair_maxima(const double* x, const int32_t* first, int N);

namespace int2e_detail {

// Timer section of the two-electron gradient, direct and stored.
constexpr const char* kGradientSection = "Two-Electron Gradient";

// Number of functions of shell s.
inline int nf(const Basis* b, int s) { return b->shell_first[s + 1] - b->shell_first[s]; }
inline int64_t pow4(int64_t x) { return x * x * x * x; }

}  // namespace int2e_detail
