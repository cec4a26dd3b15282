// Four-index classes from fitted three-index factors.
#include <cstdio>
#include <string_view>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "rihf/three_index.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Every block of a three-index array (nb blocks of M x cols) on every
// process, block b at b M cols.
void gather(const TcArray& a, double* all) {
  // Each block is broadcast by its round-robin owner. All processes must therefore call this with
  // the same array, and all needs room for nblocks * B doubles.
  for (int64_t b = 0; b < a.shape.nblocks; ++b) {
    const int owner = static_cast<int>(b % msg_nproc);
    if (owner == msg_rank) tc_read_block(a, 0, b, all + b * a.B);
    la_msg_doubles(all + b * a.B, a.B, owner, 'b');
  }
}

template <class Step>
void section(const char* label, Step step) {
  timer_op(label, '-');
  step();
  timer_op(label, '+');
  timer_op(label, 'r');
}

}  // namespace

// The strings initialize the members of TranFittedNames by position, so a change in the order of
// either must be made in both.
TranFittedNames tran_fitted_default_names() {
  return {"IMNN",    "VMNN",    "VMM",     "ci.Fno",   "ci.Fnv",   "ci.Foo",   "ci.Fvo",   "ci.Fvv",
          "ci.eo",   "ci.ev",   "ci.Rmno", "ci.Rmnv",  "ci.Rmoo",  "ci.Rmvo",  "ci.Rmvv",  "ci.Roooo",
          "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv"};
}

// Multiplies every block from the left by a symmetric M x M matrix, the second packed triangle of
// the metric entry. Each process transforms its own blocks. out may equal in: a block is read
// whole into ib and written from ob.
void tran_fitted_step(const char* out, const char* in, const char* metric, int M, int count, int nblocks) {
  const char* routine = "tran_fitted_step";
  const int dims[3] = {M, count, nblocks};
  tc_check_dims(routine, "the fitted dimensions", dims, 3);
  const TcArray i = tc_array(in, M, count, 1, nblocks, 1, routine);
  // The names are compared by content. In place, the entry already exists and must keep its data,
  // so it is not allocated anew.
  if (std::string_view(out) != in) store_alloc(out, 8 * i.B * i.nown);
  const TcArray o = tc_array(out, M, count, 1, nblocks, 1, routine);
  const int64_t MM = static_cast<int64_t>(M) * (M + 1) / 2;
  double* W = mem_alloc_n<double>(MM + 2 * i.B);
  double *ib = W + MM, *ob = ib + i.B;
  if (msg_master) {
    // Only the master reads the entry, so only it checks the size. For M = 3 a triangle has 6
    // elements: 96 bytes are required and the read starts at byte 48.
    if (store_size(metric) < 16 * MM) {
      std::printf("\n%d: %s: metric entry '%.16s' holds %lld bytes, two triangles of order %d need %lld\n", msg_rank,
                  routine, metric, static_cast<long long>(store_size(metric)), M, static_cast<long long>(16 * MM));
      msg_abort();
    }
    store_read(metric, 8 * MM, W, 8 * MM);
  }
  la_msg_doubles(W, MM, 0, 'b');
  for (int64_t s = msg_rank; s < nblocks; s += msg_nproc) {
    tc_read_block(i, 0, s, ib);
    mat_mult_kernel(W, ib, ob, M, M, count, 0, 1, 1, 1.0, 0.0);
    tc_write_block(o, 0, s, ob);
  }
  mem_free(W);
}

namespace {

// out block s (own) from the gathered operands: form(out block, s).
template <class Form>
void products(const char* routine, const TcArray& o, const TcArray& x, const TcArray* y, Form form) {
  // The operands are held complete on every process, while the result needs just one block at a
  // time.
  const int64_t nx = x.B * x.shape.nblocks, ny = y ? y->B * y->shape.nblocks : 0;
  double* X = mem_alloc_n<double>(nx + ny + o.B);
  double *Y = X + nx, *ob = Y + ny;
  gather(x, X);
  if (y) gather(*y, Y);
  for (int64_t s = msg_rank; s < o.shape.nblocks; s += msg_nproc) {
    // Without y, ny is 0 and Y points at ob itself, so form has to be given X as the second
    // operand.
    form(ob, X, y ? Y : X, s);
    tc_write_block(o, 0, s, ob);
  }
  mem_free(X);
}

// out slice r of block s (m x c) = X_r^T Y_s, X with R blocks of M x m and
// Y with ny blocks of M x c; null Y: the blocks of X.
void slice_products(const char* routine, const char* out, const char* X, const char* Y, int M, int m, int R, int c,
                    int ny) {
  const TcArray x = tc_array(X, M, m, 1, R, 1, routine);
  // With Y null the caller must pass c = m and ny = R, since the blocks of X are then indexed with
  // the strides of Y.
  const TcArray y = Y ? tc_array(Y, M, c, 1, ny, 1, routine) : x;
  const TcArray o = tc_array(out, m, c, R, ny, 1, routine);
  const int64_t xb = static_cast<int64_t>(M) * m, yb = static_cast<int64_t>(M) * c, sl = static_cast<int64_t>(m) * c;
  products(routine, o, x, Y ? &y : nullptr, [&](double* ob, const double* Xa, const double* Ya, int64_t s) {
    for (int r = 0; r < R; ++r) mat_mult_kernel(Xa + r * xb, Ya + s * yb, ob + r * sl, m, M, c, -1, 1, 1, 1.0, 0.0);
  });
}

}  // namespace

// Element (a, b) of slice r in block s is the sum over P of B(P, a, r) B(P, b, s).
void tran_fitted_exchange(const char* out, const char* B, int M, int n, int m) {
  slice_products("tran_fitted_exchange", out, B, nullptr, M, m, n, m, n);
}

// Element (a, b, j) of block s is the sum over P of X(P, a, b) Y(P, j, s), so both X indices stay
// together. This relies on gather placing the blocks without gaps.
void tran_fitted_coulomb(const char* out, const char* X, const char* Y, int M, int n, int m) {
  const char* routine = "tran_fitted_coulomb";
  const TcArray x = tc_array(X, M, m, 1, m, 1, routine), y = tc_array(Y, M, n, 1, n, 1, routine),
                o = tc_array(out, m, m, n, n, 1, routine);
  const int64_t mm = static_cast<int64_t>(m) * m, yb = static_cast<int64_t>(M) * n;
  products(routine, o, x, &y, [&](double* ob, const double* Xa, const double* Ya, int64_t s) {
    // (m m) x n = [X_0 .. X_m-1]^T Y_s: the blocks side by side form an M x (m m) matrix.
    mat_mult_kernel(Xa, Ya + s * yb, ob, static_cast<int>(mm), M, n, -1, 1, 1, 1.0, 0.0);
  });
}

// X has n blocks of M x m and Y n blocks of M x n, giving n slices of m x n in each of n blocks.
void tran_fitted_vooo(const char* out, const char* X, const char* Y, int M, int n, int m) {
  slice_products("tran_fitted_vooo", out, X, Y, M, m, n, n, n);
}

// X has m blocks of M x m and Y n blocks of M x m, giving m slices of m x m in each of n blocks.
void tran_fitted_vvvo(const char* out, const char* X, const char* Y, int M, int n, int m) {
  slice_products("tran_fitted_vvvo", out, X, Y, M, m, m, m, n);
}

void tran_fitted_three_index(const char* F, const char* C, const TranFittedNames& n, int M, int N, int Nc, int No,
                             int Nv, int singles) {
  const int dims[5] = {M, N, Nc, No, Nv};
  tc_check_dims("tran_fitted_three_index", "the orbital counts", dims, 5);
  const int o = Nc, v = Nc + No;
  // The one-index results come first because the two-index steps read them: Fno feeds Foo and Fvo,
  // Fnv feeds Fvv. The diagonals are taken from Foo and Fvv afterwards.
  tran_fock_one_index(n.Fno, F, C, N, o, No);
  tran_fock_one_index(n.Fnv, F, C, N, v, Nv);
  tran_fock_two_index(n.Foo, n.Fno, C, N, o, No, No);
  tran_fock_diagonal(n.eo, n.Foo, No);
  if (singles != 0) tran_fock_two_index(n.Fvo, n.Fno, C, N, v, Nv, No);
  tran_fock_two_index(n.Fvv, n.Fnv, C, N, v, Nv, Nv);
  tran_fock_diagonal(n.ev, n.Fvv, Nv);

  section("transform. (m|nn) ->  (m|no)", [&] {
    ri_tr_nn_no(n.Rmno, n.index, n.data, C, Nc, No, 1);
    ri_tr_nn_no(n.Rmnv, n.index, n.data, C, Nc + No, Nv, 1);
  });
  section("transform. (m|no) ->  (m|oo)", [&] {
    // In these three calls the offset plus the count after it is the start of the target range: o,
    // v and v. With Nc = 2, No = 3 and Nv = 4 that is -1 + 3 = 2, 2 + 3 = 5 and 1 + 4 = 5, so a
    // negative offset is legitimate.
    ri_tr_no_vo(n.Rmoo, n.Rmno, C, Nc - No, No, No);
    ri_tr_no_vo(n.Rmvo, n.Rmno, C, Nc, No, Nv);
    ri_tr_no_vo(n.Rmvv, n.Rmnv, C, Nc + No - Nv, Nv, Nv);
  });
  section("transform. (m|oo) ->  (k|oo)", [&] {
    // The factors are overwritten in place, so this must run exactly once, after the three-index
    // arrays are built and before the products; a second run would apply the metric matrix twice.
    tran_fitted_step(n.Rmoo, n.Rmoo, n.metric, M, No, No);
    tran_fitted_step(n.Rmvo, n.Rmvo, n.metric, M, Nv, No);
    tran_fitted_step(n.Rmvv, n.Rmvv, n.metric, M, Nv, Nv);
  });
  section("transform. (m|oo) -> (oo|oo)", [&] {
    tran_fitted_exchange(n.oooo, n.Rmoo, M, No, No);
    tran_fitted_exchange(n.vvoo, n.Rmvo, M, No, Nv);
    tran_fitted_coulomb(n.vovo, n.Rmvv, n.Rmoo, M, No, Nv);
    // These two classes are formed only with singles, like Fvo above; the others are formed in
    // either case.
    if (singles != 0) {
      tran_fitted_vooo(n.vooo, n.Rmvo, n.Rmoo, M, No, Nv);
      tran_fitted_vvvo(n.vvvo, n.Rmvv, n.Rmvo, M, No, Nv);
    }
    tran_fitted_exchange(n.vvvv, n.Rmvv, M, Nv, Nv);
  });
}
