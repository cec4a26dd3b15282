// Small helpers shared by the sparse three-index kernels and the local MP2
// code: arena arrays, streamed store blocks, shared reads and sums.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/linalg/blk.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace ri_sparse_util {

constexpr int64_t kD = 8;  // bytes per double

// Number of functions of the first n listed blocks.
inline int64_t wid(const int* off, const int* list, int n) { return la_blk_total_size(off, list, n); }
inline int64_t at(int64_t row, int64_t stride) { return row * stride; }

// n elements from the arena (at least one).
template <class T>
T* alloc(int64_t n) {
  return mem_alloc_n<T>(n > 0 ? n : 1);
}

// A zeroed int table from the arena (unused list slots are stored as 0).
inline int* alloc_ints(int64_t n) {
  int* p = alloc<int>(n);
  std::fill(p, p + (n > 0 ? n : 1), 0);
  return p;
}

inline void zero(double* x, int64_t n) {
  if (n > 0) std::memset(x, 0, static_cast<size_t>(n) * sizeof(double));
}

// n doubles at the entry's current position (the position advances).
inline void read_seq(const char* name, double* buf, int64_t n) {
  if (n > 0) store_read(name, -1, buf, n * kD);
}
inline void write_seq(const char* name, const double* buf, int64_t n) {
  if (n > 0) store_write(name, -1, buf, n * kD);
}

// n doubles at a given offset in doubles.
inline void read_at(const char* name, int64_t off, double* buf, int64_t n) {
  if (n > 0) store_read(name, off * kD, buf, n * kD);
}
inline void write_at(const char* name, int64_t off, const double* buf, int64_t n) {
  if (n > 0) store_write(name, off * kD, buf, n * kD);
}

// n doubles from offset off (in doubles) of the entry, read by the master
// and broadcast.
inline void read_shared_at(const char* name, int64_t off, double* buf, int64_t n) {
  if (msg_master && n > 0) store_read(name, off * kD, buf, n * kD);
  if (n > 0) msg_op(buf, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
}
inline void read_shared(const char* name, double* buf, int64_t n) { read_shared_at(name, 0, buf, n); }

// The same into a new arena array.
inline double* alloc_shared(const char* name, int64_t n) {
  double* buf = alloc<double>(n);
  read_shared(name, buf, n);
  return buf;
}

inline void sum_to_master(double* x, int64_t n) {
  if (n > 0) msg_op(x, static_cast<int>(n), MSG_DOUBLE, 0, '+');
}

}  // namespace ri_sparse_util
