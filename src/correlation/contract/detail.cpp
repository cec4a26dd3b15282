// Shared pieces of the distributed contraction kernels.
#include "correlation/contract/contract_detail.hpp"

#include "runtime/linalg/mat.hpp"

namespace tck {

// Works in place as A = a A + b A^T on an n x n slice, so (0, 1) is a plain transpose, as the
// two-index kernels use it.
void combine_slice(double* A, int64_t n, double a, double b) { mat_transpose_combine(A, A, static_cast<int>(n), a, b); }

// Slices must be square, since X(p,q) is mixed with X(q,p). A pair holding 3 and 1 becomes 5 and
// -1, and a diagonal element keeps its value.
void spin_combine(double* p, int64_t nslices, int64_t n) {
  for (int64_t s = 0; s < nslices; ++s) combine_slice(p + s * n * n, n, 2.0, -1.0);
}

namespace {
int64_t block_base(const TcArray& a, int64_t b) { return tc_block_offset(0, b, a.nown, a.B, msg_nproc); }
}  // namespace

void read_slice(const TcArray& a, int64_t b, int64_t r, double* buf) { read_part(a, b, r * a.S, a.S, buf); }
void write_slice(const TcArray& a, int64_t b, int64_t r, const double* buf) { write_part(a, b, r * a.S, a.S, buf); }

// The offset off and the length n count doubles from the start of block b; the store is addressed
// in bytes, hence the factors of 8.
void read_part(const TcArray& a, int64_t b, int64_t off, int64_t n, double* buf) {
  if (n > 0) store_read(a.name, 8 * (block_base(a, b) + off), buf, 8 * n);
}
void write_part(const TcArray& a, int64_t b, int64_t off, int64_t n, const double* buf) {
  if (n > 0) store_write(a.name, 8 * (block_base(a, b) + off), buf, 8 * n);
}

// Only the master loads the old Z; the others start from zero, so the sum in master_finish counts
// it once. With beta 0 the old contents are not read.
void master_start(const TcArray& Z, double* z, Form form, double beta) {
  const int64_t n = Z.S;
  if (msg_master && form == Form::accumulate) {
    if (n > 0) tc_read_block(Z, 0, 0, z);
  } else if (msg_master && form == Form::scaled && beta != 0.0) {
    if (n > 0) tc_read_block(Z, 0, 0, z);
    scale(z, n, beta);
  } else {
    zero(z, n);
  }
}

void master_finish(const TcArray& Z, double* z) {
  sum_onto(z, Z.S, 0);
  if (msg_master && Z.S > 0) tc_write_block(Z, 0, 0, z);
}

void master_bcast(const TcArray& A, double* a) {
  if (msg_master && A.S > 0) tc_read_block(A, 0, 0, a);
  bcast(a, A.S, 0);
}

// Same rule as master_start, with the owner of block j in the master's place.
void block_start(const TcArray& Z, int64_t j, double* z, Form form, double beta) {
  if (mine(j) && (form == Form::accumulate || (form == Form::scaled && beta != 0.0))) {
    tc_read_block(Z, 0, j, z);
    if (form == Form::scaled && beta != 1.0) scale(z, Z.B, beta);
  } else {
    zero(z, Z.B);
  }
}

void block_finish(const TcArray& Z, int64_t j, double* z) {
  sum_onto(z, Z.B, owner(j));
  if (mine(j)) tc_write_block(Z, 0, j, z);
}

// Z(..,j) = beta Z(..,j) + alpha sum_k X(..,k) F(k,j): the summed index is the block index, so
// every target block draws on all nb blocks of X.
void blocks_by_matrix(const TcArray& Za, const TcArray& Xa, const TcArray& Fa, int64_t nb, double alpha, double beta) {
  Work w;
  double* f = bcast_master(w, Fa);
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  for (int64_t j = 0; j < nb; ++j)
    summed_block(Za, j, nb, Form::scaled, beta, z, [&](int64_t k) {
      tc_read_block(Xa, 0, k, x);
      axpy(z, x, Za.B, alpha * f[k + nb * j]);
    });
}

void refuse(const char* kernel, const char* what, int value) {
  std::printf("\n%d: %s: %s %d\n", msg_rank, kernel, what, value);
  msg_abort();
}

}  // namespace tck
