// One-index steps of the four-index transformations: master-only Fock and
// density products and the distributed coefficient multiplications.
#include <cstdio>
#include <initializer_list>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "correlation/transform/transform_detail.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Master: the count columns from first of C (N x count) into buf.
void read_columns(const char* C, int N, int first, int count, double* buf) {
  // Columns lie one after another as 8-byte values, so N = 10 and first = 7 start the read at byte
  // 560.
  store_read(C, 8 * static_cast<int64_t>(first) * N, buf, 8 * static_cast<int64_t>(N) * count);
}

// The shared frame of the distributed steps: C_blk broadcast, then for
// every own block the input block read, form(out block, in block, C_blk)
// applied and the output block written.
template <class Form>
void dist_step(const TcArray& out, const TcArray& in, const char* C, int N, int first, int count,
               int64_t scratch, bool read_out, Form form) {
  // Here Nc is the size of the coefficient block, N times count, not a number of orbitals.
  const int64_t Nc = static_cast<int64_t>(N) * count;
  // One allocation holds coefficients, input block, output block and scratch; the other pointers
  // are offsets into it, so the single free of cb at the end releases them all.
  double* cb = mem_alloc_n<double>(Nc + in.B + out.B + scratch);
  double *ib = cb + Nc, *ob = ib + in.B, *sb = ob + out.B;
  if (msg_master) read_columns(C, N, first, count, cb);
  // Just the master has read the coefficients, so every process must take part in this broadcast,
  // even one that owns no block.
  la_msg_doubles(cb, Nc, 0, 'b');
  // Blocks are dealt out in turn: with 3 processes and 7 blocks, rank 1 handles 1 and 4. Output
  // block s is built from input block s alone, so the block index is never transformed and the
  // loop itself needs no exchange of data.
  for (int64_t s = msg_rank; s < in.shape.nblocks; s += msg_nproc) {
    tc_read_block(in, 0, s, ib);
    // Without read_out the output buffer holds nothing meaningful before the first block and the
    // previous block's result afterwards, so form has to overwrite all of it.
    if (read_out) tc_read_block(out, 0, s, ob);
    form(ob, ib, cb, sb);
    tc_write_block(out, 0, s, ob);
  }
  mem_free(cb);
}

}  // namespace

// ---- master-only products ------------------------------------------------------------

void tran_fock_one_index(const char* out, const char* F, const char* C, int N, int first, int count) {
  check("tran_fock_one_index", {N, first, count});
  if (!msg_master) return;
  // NN is the length of a packed symmetric triangle, 10 for N = 4.
  const int64_t NN = static_cast<int64_t>(N) * (N + 1) / 2, Nc = static_cast<int64_t>(N) * count;
  const TcArray o = tc_array(out, N, count, 0, 0, 1, "tran_fock_one_index");
  const TcArray f = tc_array(F, 1, static_cast<int>(NN), 0, 0, 1, "tran_fock_one_index");
  double* fb = mem_alloc_n<double>(NN + 2 * Nc);
  double *cb = fb + NN, *ob = cb + Nc;
  store_read(f.name, 0, fb, 8 * NN);
  read_columns(C, N, first, count, cb);
  // F C, with operand code 0 for the packed symmetric F and 1 for a full matrix; a code of -1,
  // used further down, takes the operand transposed.
  mat_mult_kernel(fb, cb, ob, N, N, count, 0, 1, 1, 1.0, 0.0);
  tc_write_block(o, 0, 0, ob);
  mem_free(fb);
}

void tran_fock_two_index(const char* out, const char* X, const char* C, int N, int first, int count, int m) {
  tran_fock_two_index_part(out, X, m, C, N, first, count, m);
}

void tran_fock_two_index_part(const char* out, const char* X, int xcols, const char* C, int N, int first, int count,
                              int m) {
  // xcols - m is checked along with the counts, since a negative value would mean asking for more
  // columns than X has.
  check("tran_fock_two_index", {N, first, count, m, xcols - m});
  if (!msg_master) return;
  const int64_t Nc = static_cast<int64_t>(N) * count, Nm = static_cast<int64_t>(N) * m;
  const TcArray o = tc_array(out, count, m, 0, 0, 1, "tran_fock_two_index");
  const TcArray x = tc_array(X, N, xcols, 0, 0, 1, "tran_fock_two_index");
  double* xb = mem_alloc_n<double>(Nm + Nc + static_cast<int64_t>(count) * m);
  double *cb = xb + Nm, *ob = cb + Nc;
  // Reads just the first m columns, which works because columns are contiguous: with N = 10, xcols
  // = 5 and m = 3, 30 of the 50 values are read.
  store_read(x.name, 0, xb, 8 * Nm);
  read_columns(C, N, first, count, cb);
  // Forms C^T X, a count x m result, so the basis index left over from the one-index step is the
  // one replaced.
  mat_mult_kernel(cb, xb, ob, count, N, m, -1, 1, 1, 1.0, 0.0);
  tc_write_block(o, 0, 0, ob);
  mem_free(xb);
}

void tran_fock_diagonal(const char* out, const char* A, int n) {
  check("tran_fock_diagonal", {n});
  if (!msg_master) return;
  const TcArray o = tc_array(out, 1, n, 0, 0, 1, "tran_fock_diagonal");
  const TcArray a = tc_array(A, n, n, 0, 0, 1, "tran_fock_diagonal");
  double* ab = mem_alloc_n<double>(a.S + n);
  tc_read_block(a, 0, 0, ab);
  // Diagonal elements lie n + 1 apart, at 0, 4 and 8 for n = 3. They are gathered behind the
  // matrix in the same buffer, so no element is overwritten before it is read.
  for (int64_t i = 0; i < n; ++i) ab[a.S + i] = ab[i * (n + 1)];
  tc_write_block(o, 0, 0, ab + a.S);
  mem_free(ab);
}

void tran_density_back_one_index(const char* out, const char* X, const char* D, int N, int first, int m,
                                 double scale) {
  check("tran_density_back_one_index", {N, first, m});
  if (!msg_master) return;
  const int64_t Nm = static_cast<int64_t>(N) * m, mm = static_cast<int64_t>(m) * m;
  double* xb = mem_alloc_n<double>(2 * Nm + mm);
  double *db = xb + Nm, *ob = db + mm;
  store_read(X, 0, xb, 8 * Nm);
  store_read(D, 0, db, 8 * mm);
  mat_mult_kernel(xb, db, ob, N, m, m, 1, 1, 1, scale, 0.0);
  // Writes just columns first to first + m - 1 of out, so calls for different orbital ranges can
  // fill one matrix piece by piece.
  store_write(out, 8 * static_cast<int64_t>(first) * N, ob, 8 * Nm);
  mem_free(xb);
}

void tran_density_back_two_index(const char* out, const char* C, const char* D, int N, int first, int m,
                                 double alpha, double beta) {
  check("tran_density_back_two_index", {N, first, m});
  if (!msg_master) return;
  const int64_t Nm = static_cast<int64_t>(N) * m, mm = static_cast<int64_t>(m) * m,
                NN = static_cast<int64_t>(N) * (N + 1) / 2;
  double* cb = mem_alloc_n<double>(2 * Nm + mm + NN);
  double *db = cb + Nm, *tb = db + mm, *ob = tb + Nm;
  read_columns(C, N, first, m, cb);
  store_read(D, 0, db, 8 * mm);
  // With beta zero the old matrix is not read, so the first contribution can be written without
  // preparing out; a nonzero beta adds to what is stored there.
  if (beta != 0.0) store_read(out, 0, ob, 8 * NN);
  mat_mult_kernel(cb, db, tb, N, m, m, 1, 1, 1, 1.0, 0.0);     // C D
  // Keeping one triangle loses nothing only if C D C^T is symmetric, as it is for a symmetric D.
  mat_mult_kernel(tb, cb, ob, N, m, N, 1, -1, 0, alpha, beta);  // (C D) C^T, lower triangle
  store_write(out, 0, ob, 8 * NN);
  mem_free(cb);
}

// ---- distributed steps ---------------------------------------------------------------

void tran_dist_step_unpack(const char* out, const char* in, const char* C, int N, int first, int ns, int count,
                           int nblocks) {
  const char* routine = "tran_dist_step_unpack";
  check(routine, {N, first, ns, count, nblocks});
  const TcArray i = tc_array(in, N, -1, ns, nblocks, 1, routine), o = tc_array(out, N, ns, count, nblocks, 1, routine);
  // rows is the size of one output slice, N x ns, while NN is the size of one packed input slice.
  const int64_t NN = i.S, rows = static_cast<int64_t>(ns) * N;
  dist_step(o, i, C, N, first, count, static_cast<int64_t>(N) * count, false,
            [&](double* ob, const double* ib, const double* cb, double* sb) {
              // Each packed slice r is multiplied by C into scratch, then its columns are dealt
              // out: column c of the product becomes column r of output slice c. The new orbital
              // index thus ends up as the slice index and the old slice index as the column. With
              // N = 10 and ns = 4, r = 3 and c = 2 go to offset 30 + 80 = 110.
              for (int r = 0; r < ns; ++r) {
                mat_mult_kernel(ib + NN * r, cb, sb, N, N, count, 0, 1, 1, 1.0, 0.0);
                for (int c = 0; c < count; ++c)
                  vec_copy(ob + static_cast<int64_t>(r) * N + rows * c, sb + static_cast<int64_t>(N) * c, N);
              }
            });
}

void tran_dist_step_nn(const char* out, const char* in, const char* C, int N, int first, int count, int nblocks) {
  // Here the slice index is still a basis function, hence ns = N, and the output slices are full N
  // x N matrices, as tran_dist_step_b expects them.
  tran_dist_step_unpack(out, in, C, N, first, N, count, nblocks);
}

void tran_dist_step_a(const char* out, const char* in, const char* C, int N, int first, int count, int nblocks) {
  const char* routine = "tran_dist_step_a";
  check(routine, {N, first, count, nblocks});
  const TcArray i = tc_array(in, N, -1, N, nblocks, 1, routine), o = tc_array(out, N, -1, count, nblocks, 1, routine);
  dist_step(o, i, C, N, first, count, 0, false, [&](double* ob, const double* ib, const double* cb, double*) {
    // The whole block is treated as one matrix with a packed pair per column and N columns, so a
    // single product transforms the slice index and leaves the pairs packed.
    mat_mult_kernel(ib, cb, ob, static_cast<int>(i.S), N, count, 1, 1, 1, 1.0, 0.0);
  });
}

void tran_dist_step_b(const char* out, const char* in, const char* C, int N, int first, int count, int ns,
                      int nblocks) {
  const char* routine = "tran_dist_step_b";
  check(routine, {N, first, count, ns, nblocks});
  const TcArray i = tc_array(in, N, N, ns, nblocks, 1, routine), o = tc_array(out, N, count, ns, nblocks, 1, routine);
  dist_step(o, i, C, N, first, count, 0, false, [&](double* ob, const double* ib, const double* cb, double*) {
    // Transforms the column index of full N x N slices; the slice index r passes through
    // unchanged.
    for (int r = 0; r < ns; ++r) mat_mult_kernel(ib + i.S * r, cb, ob + o.S * r, N, N, count, 1, 1, 1, 1.0, 0.0);
  });
}

void tran_dist_step_c(const char* out, const char* in, const char* C, int N, int first, int count, int ns,
                      int nblocks) {
  const char* routine = "tran_dist_step_c";
  check(routine, {N, first, count, ns, nblocks});
  const TcArray i = tc_array(in, N, -1, ns, nblocks, 1, routine), o = tc_array(out, N, count, ns, nblocks, 1, routine);
  dist_step(o, i, C, N, first, count, 0, false, [&](double* ob, const double* ib, const double* cb, double*) {
    // The same product as in tran_dist_step_b, but the slices are packed symmetric ones, hence the
    // first operand code 0.
    for (int r = 0; r < ns; ++r) mat_mult_kernel(ib + i.S * r, cb, ob + o.S * r, N, N, count, 0, 1, 1, 1.0, 0.0);
  });
}

void tran_dist_step_antisym(const char* out, const char* in, const char* C, int N, int first, int count, int ncols,
                            int ns, int nblocks, int sign) {
  // tran_dist_step_last runs through this routine with a positive sign, so the name is picked to
  // let messages point at the routine that was called.
  const char* routine = sign < 0 ? "tran_dist_step_antisym" : "tran_dist_step_last";
  check(routine, {N, first, count, ncols, ns, nblocks});
  // A slice can be combined with its own transpose only if it is square.
  if (sign < 0 && count != ncols) {
    std::printf("\n%d: %s: antisymmetrised slices need as many rows as columns (%d, %d)\n", msg_rank, routine, count,
                ncols);
    msg_abort();
  }
  const TcArray i = tc_array(in, N, ncols, ns, nblocks, 1, routine),
                o = tc_array(out, count, ncols, ns, nblocks, 1, routine);
  dist_step(o, i, C, N, first, count, 0, false, [&](double* ob, const double* ib, const double* cb, double*) {
    for (int r = 0; r < ns; ++r) {
      double* x = ob + o.S * r;
      // C^T from the left replaces the row index, the last basis index in the slice.
      mat_mult_kernel(cb, ib + i.S * r, x, count, N, ncols, -1, 1, 1, 1.0, 0.0);
      // Works in place with weights 1 and -1 on the slice and its transpose, so the diagonal
      // becomes zero.
      if (sign < 0) mat_transpose_combine(x, x, count, 1.0, -1.0);
    }
  });
}

void tran_dist_step_last(const char* out, const char* in, const char* C, int N, int first, int count, int ncols,
                         int ns, int nblocks) {
  tran_dist_step_antisym(out, in, C, N, first, count, ncols, ns, nblocks, 1);
}

void tran_dist_step_subtract(const char* out, const char* in, const char* C, int N, int first, int nrows, int count,
                             int ns, int nblocks) {
  const char* routine = "tran_dist_step_subtract";
  check(routine, {N, first, nrows, count, ns, nblocks});
  const TcArray i = tc_array(in, N, nrows, ns, nblocks, 1, routine),
                o = tc_array(out, nrows, count, ns, nblocks, 1, routine);
  // read_out is true because the product is subtracted from the stored block (factors -1 and 1);
  // out must therefore hold its earlier values before the call, and a repeated call subtracts
  // again.
  dist_step(o, i, C, N, first, count, 0, true, [&](double* ob, const double* ib, const double* cb, double*) {
    for (int r = 0; r < ns; ++r)
      mat_mult_kernel(ib + i.S * r, cb, ob + o.S * r, nrows, N, count, -1, 1, 1, -1.0, 1.0);
  });
}
