// Shared helpers of the spin-pair kernels: block addressing, broadcasts and
// sums of 64-bit counts, sub-block transposes and the master's reads of
// coefficient columns and orbital energies.
#pragma once

#include <cstdint>
#include <cstring>

#include "correlation/contract/contract_detail.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace spinpair {

// Timer labels of the CI terms, shared by the drivers.
constexpr const char* kOooo = "CI contributions <ij||kl>";
constexpr const char* kRing = "CI contributions <ac||ik>";
constexpr const char* kLadder = "CI contributions <ab||cd>";

using tck::owner;
inline bool owns(int64_t b) { return owner(b) == msg_rank; }
inline int64_t slot(int64_t b) { return b / msg_nproc; }
inline int64_t own(int64_t nblocks) { return (nblocks + msg_nproc - msg_rank - 1) / msg_nproc; }

// Block b (owned) of block length L, copy c of an array with nown own blocks.
inline int64_t block_offset(int64_t b, int64_t L, int64_t nown, int64_t c = 0) { return (c * nown + slot(b)) * L; }

inline void read_block(const char* name, int64_t b, int64_t L, double* buf, int64_t nown = 0, int64_t c = 0) {
  store_read(name, 8 * block_offset(b, L, nown, c), buf, 8 * L);
}
inline void write_block(const char* name, int64_t b, int64_t L, const double* buf, int64_t nown = 0, int64_t c = 0) {
  store_write(name, 8 * block_offset(b, L, nown, c), buf, 8 * L);
}
inline void read_at(const char* name, int64_t off, double* buf, int64_t n) { store_read(name, 8 * off, buf, 8 * n); }
inline void write_at(const char* name, int64_t off, const double* buf, int64_t n) {
  store_write(name, 8 * off, buf, 8 * n);
}

using tck::bcast;
using tck::sum_onto;

// Start of a sum onto the owner of block k: the owner's current block, zeros elsewhere.
inline void start_block(const char* G, int64_t k, int64_t L, double* g) {
  if (owns(k))
    read_block(G, k, L, g);
  else
    std::memset(g, 0, 8 * L);
}
// The partial sums of block k land on its owner, which writes it back.
inline void finish_block(const char* G, int64_t k, int64_t L, double* g) {
  sum_onto(g, L, owner(k));
  if (owns(k)) write_block(G, k, L, g);
}
// The owner reads block k and every process receives it.
inline void bcast_block(const char* X, int64_t k, int64_t L, double* buf) {
  if (owns(k)) read_block(X, k, L, buf);
  bcast(buf, L, owner(k));
}

// Scalars a, b as the master has them.
inline void bcast_pair(double* a, double* b) {
  double ab[2] = {*a, *b};
  msg_op(ab, 2, MSG_DOUBLE, 0, 'b');
  *a = ab[0];
  *b = ab[1];
}

// Creates name with room for nblocks blocks of L doubles owned here, filled
// with zeros, when it does not exist; an existing entry is used as it is.
void ensure(const char* name, int64_t nblocks, int64_t L);
// Declares name with exactly that room (an entry of the same size stays).
inline void declare(const char* name, int64_t nblocks, int64_t L) { store_alloc(name, 8 * own(nblocks) * L); }

// Master reads count columns of n doubles from column first of name; all get them.
inline void bcast_columns(const char* name, int64_t first, int64_t count, int64_t n, double* buf) {
  if (msg_master) read_at(name, first * n, buf, count * n);
  bcast(buf, count * n, 0);
}

// t = M^T of the r x c column-major M (t is c x r).
inline void transpose(const double* M, double* t, int r, int c) {
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) t[j + static_cast<int64_t>(i) * c] = M[i + static_cast<int64_t>(j) * r];
}
// M = a M + b M^T on a square n x n column-major matrix, in place.
inline void combine_transpose(double* M, int n, double a, double b) {
  for (int j = 0; j < n; ++j) {
    M[j + static_cast<int64_t>(j) * n] *= a + b;
    for (int i = j + 1; i < n; ++i) {
      double& x = M[i + static_cast<int64_t>(j) * n];
      double& y = M[j + static_cast<int64_t>(i) * n];
      const double xi = x, yi = y;
      x = a * xi + b * yi;
      y = a * yi + b * xi;
    }
  }
}
// C = beta C + alpha op(A) op(B) with all operands column-major (code 1) or
// transposed (code -1), square or not.
inline void mm(const double* A, const double* B, double* C, int m, int k, int n, int ca, int cb, double alpha,
               double beta) {
  mat_mult_kernel(A, B, C, m, k, n, ca, cb, 1, alpha, beta);
}

}  // namespace spinpair
