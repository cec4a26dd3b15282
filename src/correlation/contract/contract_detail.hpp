// Shared pieces of the distributed contraction kernels: timers, arena
// buffers, block ownership, messages and one product routine.
#pragma once

#include <cstdint>
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "runtime/timer_pair.hpp"

namespace tck {

// Family timer, then label timer; stopped in the reverse order (one
// barrier and one sum for the pair).
struct Timers {
  const char* family;
  const char* label;
  TimerPairStart start;
  Timers(const char* f, const char* l) : family(f), label(l), start(timer_pair_start(f, l)) {}
  ~Timers() { timer_pair_stop(family, label, start); }
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
};

// The work buffers of one call: regions taken in order from the arena and
// released together.
class Work {
 public:
  Work() = default;
  ~Work() {
    if (first_ != nullptr) mem_free(first_);
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  double* take(int64_t n) {
    double* p = mem_alloc_n<double>(n > 0 ? n : 1);
    if (first_ == nullptr) first_ = p;
    return p;
  }

 private:
  double* first_ = nullptr;
};

inline bool mine(int64_t b) { return b % msg_nproc == msg_rank; }
inline int owner(int64_t b) { return static_cast<int>(b % msg_nproc); }

inline void zero(double* p, int64_t n) {
  for (int64_t q = 0; q < n; ++q) p[q] = 0.0;
}
inline void scale(double* p, int64_t n, double f) {
  for (int64_t q = 0; q < n; ++q) p[q] *= f;
}
using ::axpy;
inline void bcast(double* p, int64_t n, int node) { la_msg_doubles(p, n, node, 'b'); }
inline void sum_onto(double* p, int64_t n, int node) { la_msg_doubles(p, n, node, '+'); }

// C (m x n, column stride ldc) = beta C + alpha op(A) op(B); op(A) m x k with
// (i, l) at A[i + l lda] (code 1) or A[l + i lda] (code -1), op(B) likewise.
// beta = 0 never reads C.
inline void gemm(const double* A, int64_t lda, int cA, const double* B, int64_t ldb, int cB, double* C, int64_t ldc,
                 int64_t m, int64_t k, int64_t n, double alpha, double beta) {
  if (m <= 0 || n <= 0) return;
  if (k <= 0 || alpha == 0.0) {
    if (beta == 1.0) return;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) C[i + j * ldc] = beta == 0.0 ? 0.0 : beta * C[i + j * ldc];
    return;
  }
  mat_mult_ld(A, static_cast<int>(lda), B, static_cast<int>(ldb), C, static_cast<int>(ldc), static_cast<int>(m),
              static_cast<int>(k), static_cast<int>(n), cA, cB, alpha, beta);
}

// dst(c, r) = src(r, c): src rows x cols (column major), dst cols x rows.
inline void transpose(double* dst, const double* src, int64_t rows, int64_t cols) {
  for (int64_t c = 0; c < cols; ++c)
    for (int64_t r = 0; r < rows; ++r) dst[c + r * cols] = src[r + c * rows];
}

// A square n x n slice: A = a A + b A^T in place.
void combine_slice(double* A, int64_t n, double a, double b);
// Every one of the nslices n x n slices: 2A - A^T.
void spin_combine(double* p, int64_t nslices, int64_t n);

// The array checked for the kernel: distributed (rows, cols, slices,
// nblocks) or a master-only two-index array (rows, cols).
inline TcArray dist(const char* name, int rows, int cols, int slices, int nblocks, const char* kernel) {
  return tc_array(name, rows, cols, slices, nblocks, 1, kernel);
}
inline TcArray master2(const char* name, int rows, int cols, const char* kernel) {
  return tc_array(name, rows, cols, 0, 0, 1, kernel);
}

// Slice r (S doubles) of own block b.
void read_slice(const TcArray& a, int64_t b, int64_t r, double* buf);
void write_slice(const TcArray& a, int64_t b, int64_t r, const double* buf);
// n doubles at offset off inside own block b.
void read_part(const TcArray& a, int64_t b, int64_t off, int64_t n, double* buf);
void write_part(const TcArray& a, int64_t b, int64_t off, int64_t n, const double* buf);

// Update forms of a result.
enum class Form { accumulate, scaled, overwrite };

// Own blocks j of Z updated from X block j by body(j, x, z): Z is added
// to, scaled by beta first (read only when beta != 0), or overwritten, as
// form says.
template <class Body>
void own_blocks(const TcArray& Za, const TcArray& Xa, int64_t nblocks, Form form, double beta, Work& w, Body body) {
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  for (int64_t j = 0; j < nblocks; ++j) {
    if (!mine(j)) continue;
    if (form == Form::accumulate || (form == Form::scaled && beta != 0.0)) {
      tc_read_block(Za, 0, j, z);
      if (form == Form::scaled && beta != 1.0) scale(z, Za.B, beta);
    } else {
      zero(z, Za.B);
    }
    tc_read_block(Xa, 0, j, x);
    body(j, x, z);
    tc_write_block(Za, 0, j, z);
  }
}

// Two-index result on the master: the master's start (read, read and scale
// unless beta = 0, or zeros), zeros elsewhere; finish sums onto the master,
// which writes it.
void master_start(const TcArray& Z, double* z, Form form, double beta);
void master_finish(const TcArray& Z, double* z);

// Two-index result Z on the master from the own blocks k of X: Z starts as
// master_start says, body(k, x, z) adds block k's part (in ascending k), and
// master_finish sums it onto the master, which writes it.
template <class Body>
void master_from_blocks(const TcArray& Za, const TcArray& Xa, Form form, double beta, Body body) {
  Work w;
  double* z = w.take(Za.S);
  double* x = w.take(Xa.B);
  master_start(Za, z, form, beta);
  for (int64_t k = 0; k < Xa.shape.nblocks; ++k) {
    if (!mine(k)) continue;
    tc_read_block(Xa, 0, k, x);
    body(k, x, z);
  }
  master_finish(Za, z);
}

// The same over the own blocks k of two operands X and Y sharing k:
// body(k, x, y, z).
template <class Body>
void master_from_xy_blocks(const TcArray& Za, const TcArray& Xa, const TcArray& Ya, Form form, double beta,
                           Body body) {
  Work w;
  double* y = w.take(Ya.B);
  master_from_blocks(Za, Xa, form, beta, [&](int64_t k, double* x, double* z) {
    tc_read_block(Ya, 0, k, y);
    body(k, x, y, z);
  });
}

// A master-only two-index operand read by the master and broadcast.
void master_bcast(const TcArray& A, double* a);
// The same into a.S doubles taken from w.
inline double* bcast_master(Work& w, const TcArray& a) {
  double* p = w.take(a.S);
  master_bcast(a, p);
  return p;
}

// Result block j: its owner starts from Z (or beta Z, zeros when beta = 0),
// every other process from zeros.
void block_start(const TcArray& Z, int64_t j, double* z, Form form, double beta);
// Sum onto the owner of j, which writes Z block j.
void block_finish(const TcArray& Z, int64_t j, double* z);

// Result block j of Z summed over the processes: each starts it as
// block_start does, adds body(k) for its own blocks k < nk of the operand it
// walks (in ascending k), and the sum is written by j's owner.
template <class Body>
void summed_block(const TcArray& Za, int64_t j, int64_t nk, Form form, double beta, double* z, Body body) {
  block_start(Za, j, z, form, beta);
  for (int64_t k = 0; k < nk; ++k)
    if (mine(k)) body(k);
  block_finish(Za, j, z);
}

// Z block j = beta Z block j + alpha sum_k F(k,j) X block k for the nb
// blocks of Z and X (the same block size); F a master-only nb x nb array.
void blocks_by_matrix(const TcArray& Za, const TcArray& Xa, const TcArray& Fa, int64_t nb, double alpha, double beta);

// Block b of A, read by its owner and broadcast into buf (A.B doubles).
inline void bcast_block(const TcArray& A, int64_t b, double* buf) {
  if (mine(b)) tc_read_block(A, 0, b, buf);
  bcast(buf, A.B, owner(b));
}

// The closed-shell triples' orbital energies e_o, e_v into eov (no + nv)
// and, with t1 not null, the singles into t1b: read by the master and
// broadcast; ends the run naming the routine unless every occupied energy
// lies below every virtual one.
void trip_read_energies(const TcArray& eo, const TcArray& ev, const TcArray* t1, double* eov, double* t1b, int no,
                        int nv, const char* routine);

// Ends the run naming the kernel.
[[noreturn]] void refuse(const char* kernel, const char* what, int value);

}  // namespace tck
