// Two-index arrays of the master brought into four-index arrays and back:
// two-sided transforms, Fock terms of the doubles residuals, singles
// products with two-index or distributed results, and small master-only
// products.
#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_detail.hpp"

using namespace tck;

namespace {

using I = int64_t;

// Code 1 or -1 picks the stored or transposed orientation of F. Which one 1 stands for depends on
// the kernel, so look at the gemm call before passing a code on.
void check_code(int code, const char* kernel) {
  if (code != 1 && code != -1) refuse(kernel, "unknown code", code);
}

// Z(k,l,i,j) = sum_ab A(a,k) X(a,b,i,j) B(b,l), overwritten. The pair i,j is untouched, so block j
// of Z needs only block j of X. The sum is done as two matrix products per slice through s (nv1 x
// no2), which avoids a direct double sum over a and b.
void two_sided(const char* kernel, const char* Z, const char* X, const char* A, const char* B, int no1, int no2,
               int nv1, int nv2, int flag) {
  const TcArray Za = dist(Z, no1, no2, no1, no2, kernel), Xa = dist(X, nv1, nv2, no1, no2, kernel);
  const TcArray Aa = master2(A, nv1, no1, kernel), Ba = master2(B, nv2, no2, kernel);
  Work w;
  double* a = bcast_master(w, Aa);
  double* b = bcast_master(w, Ba);
  double* s = w.take(I{nv1} * no2);
  const I xs = I{nv1} * nv2, zs = I{no1} * no2;
  own_blocks(Za, Xa, no2, Form::overwrite, 0.0, w, [&](I, double* x, double* z) {
    for (I i = 0; i < no1; ++i) {
      gemm(x + i * xs, nv1, 1, b, nv2, 1, s, nv1, nv1, nv2, no2, 1.0, 0.0);        // X B
      gemm(a, nv1, -1, s, nv1, 1, z + i * zs, no1, no1, nv1, no2, 1.0, 0.0);       // A^T (X B)
      // The second term exchanges A and B, giving B(a,k) X(a,b,i,j) A(b,l). Here a is read with
      // nv2 rows and b with nv1, so it holds only when both index spaces agree. Its last product
      // adds with 1.0, because the first term has already filled the slice.
      if (flag != 0) {
        gemm(x + i * xs, nv1, 1, a, nv2, 1, s, nv1, nv1, nv2, no2, 1.0, 0.0);      // X A
        gemm(b, nv1, -1, s, nv1, 1, z + i * zs, no1, no1, nv1, no2, 1.0, 1.0);     // + B^T (X A)
      }
    }
  });
}

}  // namespace

// With A and B the same array and flag nonzero, both terms are equal and Z comes out doubled.
void tc_two_sided_transform(const char* Z, const char* X, const char* A, const char* B, int no, int nv, int flag) {
  two_sided("tc_two_sided_transform", Z, X, A, B, no, no, nv, nv, flag);
}

// Passes flag 0, since the exchanged term would mix the two spin spaces, whose sizes may differ.
void tc_two_sided_transform_os(const char* Z, const char* X, const char* A, const char* B, int no1, int no2, int nv1,
                               int nv2) {
  two_sided("tc_two_sided_transform_os", Z, X, A, B, no1, no2, nv1, nv2, 0);
}

namespace {

// Z(a,b,i,j) += alpha sum_lk A(a,l) X(i,j,l,k) B(b,k), the reverse direction of two_sided. Here
// the occupied pair of the result is the leading pair of X while k is its block index, so one
// target block j needs a part of every block of X, and the work goes through summed_block instead
// of own_blocks.
void rank2(const char* kernel, const char* Z, const char* X, const char* A, const char* B, int no1, int no2, int nv1,
           int nv2, int flag, double alpha) {
  const TcArray Za = dist(Z, nv1, nv2, no1, no2, kernel), Xa = dist(X, no1, no2, no1, no2, kernel);
  const TcArray Aa = master2(A, nv1, no1, kernel), Ba = master2(B, nv2, no2, kernel);
  Work w;
  double* a = bcast_master(w, Aa);
  double* b = bcast_master(w, Ba);
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  double* t = w.take(I{nv1} * no1);
  // ld is the distance between neighbouring l at fixed i and j. Starting at no1 j with this stride
  // therefore picks the (i,l) matrix for one j straight out of the block, without copying it
  // first.
  const I zs = I{nv1} * nv2, ld = I{no1} * no2;
  for (I j = 0; j < no2; ++j)
    summed_block(Za, j, no2, Form::accumulate, 1.0, z, [&](I k) {
      tc_read_block(Xa, 0, k, x);
      // The second pass exchanges the factors, adding B(a,l) X(i,j,l,k) A(b,k). Both factors are
      // then read with the other's row count, so a nonzero flag needs equal spaces for the two
      // indices; the open-shell entry passes 0.
      for (int pass = 0; pass < (flag != 0 ? 2 : 1); ++pass) {
        const double* L = pass == 0 ? a : b;  // left factor (a,l)
        const double* R = pass == 0 ? b : a;  // right factor (b,k)
        // T(a,i) = sum_l L(a,l) X(i,j,l,k), X(i,j,l) at no1 j + i + no1 no2 l
        gemm(L, nv1, 1, x + no1 * j, ld, -1, t, nv1, nv1, no1, no1, 1.0, 0.0);
        for (I i = 0; i < no1; ++i)  // slice i += alpha T(.,i) R(.,k)^T
          gemm(t + nv1 * i, nv1, 1, R + nv2 * k, 1, -1, z + i * zs, nv1, nv1, 1, nv2, alpha, 1.0);
      }
    });
}

}  // namespace

void tc_two_sided_rank2(const char* Z, const char* X, const char* A, const char* B, int no, int nv, int flag,
                        double alpha) {
  rank2("tc_two_sided_rank2", Z, X, A, B, no, no, nv, nv, flag, alpha);
}

void tc_two_sided_rank2_os(const char* Z, const char* X, const char* A, const char* B, int no1, int no2, int nv1,
                           int nv2, double alpha) {
  rank2("tc_two_sided_rank2_os", Z, X, A, B, no1, no2, nv1, nv2, 0, alpha);
}

// ---- Fock terms ----------------------------------------------------------------------

namespace {

// Z(a,b,i,j) += alpha sum_k X(a,b,k,j) F(k,i) for code 1, with F(i,k) for code -1. The virtual
// pair is taken as one index of length q, so a whole block is a single q x no1 matrix product. The
// gemm adds with 1.0, so beta has to reach z earlier, through own_blocks.
void fock_oo(const char* kernel, const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2,
             int code, Form form, double alpha, double beta) {
  check_code(code, kernel);
  const TcArray Za = dist(Z, nv1, nv2, no1, no2, kernel), Xa = dist(X, nv1, nv2, no1, no2, kernel);
  const TcArray Fa = master2(F, no1, no1, kernel);
  Work w;
  double* f = bcast_master(w, Fa);
  const I q = I{nv1} * nv2;
  own_blocks(Za, Xa, no2, form, beta, w,
        [&](I, double* x, double* z) { gemm(x, q, 1, f, no1, code, z, q, q, no1, no1, alpha, 1.0); });
}

}  // namespace

// Only the first occupied index i is transformed; the matching term on j is not formed here.
void tc_fock_oo_doubles(const char* Z, const char* X, const char* F, int no, int nv, int code, double alpha,
                        double beta) {
  fock_oo("tc_fock_oo_doubles", Z, X, F, no, no, nv, nv, code, Form::scaled, alpha, beta);
}

void tc_fock_oo_doubles_os(const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2,
                           double alpha) {
  fock_oo("tc_fock_oo_doubles_os", Z, X, F, no1, no2, nv1, nv2, 1, Form::accumulate, alpha, 1.0);
}

// The counterpart of tc_fock_oo_doubles_os for the second occupied index: Z(a,b,i,j) += alpha
// sum_k X(a,b,i,k) F(k,j). Since k and j number the blocks, each result block combines blocks of X
// and the product cannot stay within one block. F belongs to the second space (no2 x no2).
void tc_fock_oo_doubles_os_dist(const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2,
                                double alpha) {
  const auto k = "tc_fock_oo_doubles_os_dist";
  const TcArray Za = dist(Z, nv1, nv2, no1, no2, k), Xa = dist(X, nv1, nv2, no1, no2, k), Fa = master2(F, no2, no2, k);
  blocks_by_matrix(Za, Xa, Fa, no2, alpha, 1.0);
}

namespace {

// Z(a,b,i,j) += alpha sum_c F(c,a) X(c,b,i,j) for code 1, with F(a,c) for code -1. The indices b
// and i are folded into nv2 no1 columns, so one product covers the block. Only the first virtual
// index is transformed; tc_fock_vv_doubles_os_right handles the second.
void fock_vv(const char* kernel, const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2,
             int code, Form form, double alpha, double beta) {
  check_code(code, kernel);
  const TcArray Za = dist(Z, nv1, nv2, no1, no2, kernel), Xa = dist(X, nv1, nv2, no1, no2, kernel);
  const TcArray Fa = master2(F, nv1, nv1, kernel);
  Work w;
  double* f = bcast_master(w, Fa);
  const I cols = I{nv2} * no1;
  // F~(a,c) = F(c,a) for code 1: the stored F read transposed
  own_blocks(Za, Xa, no2, form, beta, w,
        [&](I, double* x, double* z) { gemm(f, nv1, -code, x, nv1, 1, z, nv1, nv1, nv1, cols, alpha, 1.0); });
}

}  // namespace

void tc_fock_vv_doubles(const char* Z, const char* X, const char* F, int no, int nv, int code, double alpha,
                        double beta) {
  fock_vv("tc_fock_vv_doubles", Z, X, F, no, no, nv, nv, code, Form::scaled, alpha, beta);
}

void tc_fock_vv_doubles_os(const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2, int code,
                           double alpha) {
  fock_vv("tc_fock_vv_doubles_os", Z, X, F, no1, no2, nv1, nv2, code, Form::accumulate, alpha, 1.0);
}

// Z(a,b,i,j) += alpha sum_d X(a,d,i,j) F(d,b) for code 1, with F(b,d) for -1. As in fock_vv, code
// 1 puts the summed index first in F, although the gemm code is passed without a sign change
// because F stands on the right. The product runs slice by slice, since the summed index d is the
// column index of each slice.
void tc_fock_vv_doubles_os_right(const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2,
                                 int code, double alpha) {
  const auto k = "tc_fock_vv_doubles_os_right";
  check_code(code, k);
  const TcArray Za = dist(Z, nv1, nv2, no1, no2, k), Xa = dist(X, nv1, nv2, no1, no2, k), Fa = master2(F, nv2, nv2, k);
  Work w;
  double* f = bcast_master(w, Fa);
  const I s = I{nv1} * nv2;
  own_blocks(Za, Xa, no2, Form::accumulate, 1.0, w, [&](I, double* x, double* z) {
    for (I i = 0; i < no1; ++i) gemm(x + i * s, nv1, 1, f, nv2, code, z + i * s, nv1, nv1, nv2, nv2, alpha, 1.0);
  });
}

// ---- singles with two-index results -------------------------------------------------------

void tc_vooo_vo_to_oo(const char* X, const char* T, const char* Z, int no, int nv) {
  // Z(i,j) = sum_cm [2X(c,j,m,i) - X(c,j,i,m)] T(c,m), overwritten. Both terms are taken from the
  // block at hand: block k adds its direct part to column k of Zt and its exchange part to column
  // m, for every m. No block with exchanged indices has to be fetched, but each process may touch
  // all columns, so the partial results must be summed.
  const auto k = "tc_vooo_vo_to_oo";
  const TcArray Xa = dist(X, nv, no, no, no, k), Ta = master2(T, nv, no, k), Za = master2(Z, no, no, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* z = w.take(Za.S);
  double* x = w.take(Xa.B);
  const I v = nv, o = no;
  master_start(Za, z, Form::overwrite, 0.0);
  // accumulated as Zt(j,i) = Z(i,j), transposed on the master at the end
  for (I kk = 0; kk < o; ++kk) {
    if (!mine(kk)) continue;
    tc_read_block(Xa, 0, kk, x);
    for (I m = 0; m < o; ++m) {
      const double* s = x + m * v * o;  // X(c,j,m,k) as (c,j)
      // 2 X(c,j,m,i=k) T(c,m) into Zt(j,k); -X(c,j,i=m,k) T(c,k) into Zt(j,m)
      gemm(s, v, -1, t + v * m, v, 1, z + o * kk, o, o, v, 1, 2.0, 1.0);
      gemm(s, v, -1, t + v * kk, v, 1, z + o * m, o, o, v, 1, -1.0, 1.0);
    }
  }
  // Not master_finish, because the summed matrix is still Zt(j,i) and has to be transposed between
  // the sum and the write.
  sum_onto(z, Za.S, 0);
  if (msg_master && o > 0) {
    combine_slice(z, o, 0.0, 1.0);
    tc_write_block(Za, 0, 0, z);
  }
}

// W(j,k) = alpha sum_ci X(c,j,i,k) T(c,i), with no exchange part. A negative flag stores the
// transpose of W, which is the index order tc_vooo_vo_to_oo writes; otherwise W goes out as
// accumulated.
void tc_vooo_vo_to_oo_os(const char* X, const char* T, const char* Z, int no1, int no2, int nv, int flag,
                         double alpha, double beta) {
  const auto k = "tc_vooo_vo_to_oo_os";
  const TcArray Xa = dist(X, nv, no2, no1, no2, k), Ta = master2(T, nv, no1, k), Za = master2(Z, no2, no2, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* W = w.take(Za.S);
  double* x = w.take(Xa.B);
  const I v = nv, s = I{nv} * no2;
  zero(W, Za.S);
  for (I kk = 0; kk < no2; ++kk) {
    if (!mine(kk)) continue;
    tc_read_block(Xa, 0, kk, x);
    for (I i = 0; i < no1; ++i) gemm(x + i * s, v, -1, t + v * i, v, 1, W + no2 * kk, no2, no2, v, 1, alpha, 1.0);
  }
  sum_onto(W, Za.S, 0);
  if (!msg_master || no2 <= 0) return;
  // The transpose comes before beta Z is added, so the old Z keeps its own orientation. Done the
  // other way round, a negative flag would turn the old contents as well.
  if (flag < 0) combine_slice(W, no2, 0.0, 1.0);
  if (beta != 0.0) {
    double* z = w.take(Za.S);
    tc_read_block(Za, 0, 0, z);
    for (I p = 0; p < Za.S; ++p) W[p] += beta * z[p];
  }
  tc_write_block(Za, 0, 0, W);
}

// Z(a,i) += alpha sum_lm [2X(a,l,i,m) - X(a,l,m,i)] F(l,m). As in tc_vooo_vo_to_oo, the exchange
// part goes to the column given by the block index, so that each block of X is used where it is
// read and once only.
void tc_vooo_oo_to_vo(const char* X, const char* F, const char* Z, int no, int nv, double alpha) {
  const auto k = "tc_vooo_oo_to_vo";
  const TcArray Xa = dist(X, nv, no, no, no, k), Fa = master2(F, no, no, k), Za = master2(Z, nv, no, k);
  Work w;
  double* f = bcast_master(w, Fa);
  const I v = nv, o = no;
  master_from_blocks(Za, Xa, Form::accumulate, 1.0, [&](I kk, double* x, double* z) {
    for (I i = 0; i < o; ++i) {
      const double* s = x + i * v * o;  // X(a,l,i,k)
      gemm(s, v, 1, f + o * kk, o, 1, z + v * i, v, v, o, 1, 2.0 * alpha, 1.0);  // 2 X(a,l,i,m=k) F(l,k)
      gemm(s, v, 1, f + o * i, o, 1, z + v * kk, v, v, o, 1, -alpha, 1.0);       // -X(a,l,m=i,k) F(l,i) into k
    }
  });
}

// Z(a,i) += alpha sum_lk X(a,l,i,k) F(l,k): just the direct term, with l and k in the second
// occupied space and i in the first.
void tc_vooo_oo_to_vo_os(const char* X, const char* F, const char* Z, int no1, int no2, int nv, double alpha) {
  const auto k = "tc_vooo_oo_to_vo_os";
  const TcArray Xa = dist(X, nv, no2, no1, no2, k), Fa = master2(F, no2, no2, k), Za = master2(Z, nv, no1, k);
  Work w;
  double* f = bcast_master(w, Fa);
  const I v = nv;
  master_from_blocks(Za, Xa, Form::accumulate, 1.0, [&](I kk, double* x, double* z) {
    for (I i = 0; i < no1; ++i)
      gemm(x + i * v * no2, v, 1, f + I{no2} * kk, no2, 1, z + v * i, v, v, no2, 1, alpha, 1.0);
  });
}

namespace {

// Z(a,i) += alpha sum_cd X'(d,a,c,i) F(c,d), where X' is X itself or, with combine set,
// 2X(d,a,c,i) - X(a,d,c,i). The combination exchanges d and a and so needs nv1 = nv2, which holds
// for the closed-shell caller.
void vvvo_vv(const char* kernel, bool combine, const char* X, const char* F, const char* Z, int no, int nv1, int nv2,
             double alpha) {
  const TcArray Xa = dist(X, nv1, nv2, nv1, no, kernel), Fa = master2(F, nv1, nv1, kernel),
                Za = master2(Z, nv2, no, kernel);
  Work w;
  // The product needs row c of F as a contiguous vector. Transposing once on the master before the
  // broadcast gives every process these rows as columns.
  double* ft = w.take(Fa.S);  // F^T: column c holds F(c,.)
  if (msg_master && Fa.S > 0) {
    tc_read_block(Fa, 0, 0, ft);
    combine_slice(ft, nv1, 0.0, 1.0);
  }
  bcast(ft, Fa.S, 0);
  const I s = I{nv1} * nv2;
  master_from_blocks(Za, Xa, Form::accumulate, 1.0, [&](I i, double* x, double* z) {
    if (combine) spin_combine(x, nv1, nv1);
    // Z(a,i) += alpha sum_d X'(d,a,c) F(c,d) for each slice c
    for (I c = 0; c < nv1; ++c) gemm(x + c * s, nv1, -1, ft + I{nv1} * c, nv1, 1, z + I{nv2} * i, nv2, nv2, nv1, 1, alpha, 1.0);
  });
}

}  // namespace

void tc_vvvo_vv_to_vo(const char* X, const char* F, const char* Z, int no, int nv, double alpha) {
  vvvo_vv("tc_vvvo_vv_to_vo", true, X, F, Z, no, nv, nv, alpha);
}

void tc_vvvo_vv_to_vo_os(const char* X, const char* F, const char* Z, int no, int nv1, int nv2, double alpha) {
  vvvo_vv("tc_vvvo_vv_to_vo_os", false, X, F, Z, no, nv1, nv2, alpha);
}

// ---- singles with distributed results ------------------------------------------------------

namespace {

// Z(k,l,i,j) = alpha sum_c T(c,k) X(c,l,i,j), overwritten. Only the leading index changes, so the
// block is treated as an nv x (no2 no1) matrix and transformed in one product.
void left_build(const char* kernel, const char* Z, const char* X, const char* T, int no1, int no2, int nv,
                double alpha) {
  const TcArray Za = dist(Z, no1, no2, no1, no2, kernel), Xa = dist(X, nv, no2, no1, no2, kernel),
                Ta = master2(T, nv, no1, kernel);
  Work w;
  double* t = bcast_master(w, Ta);
  const I cols = I{no2} * no1;
  own_blocks(Za, Xa, no2, Form::overwrite, 0.0, w,
        [&](I, double* x, double* z) { gemm(t, nv, -1, x, nv, 1, z, no1, no1, nv, cols, alpha, 1.0); });
}

}  // namespace

void tc_t1_left_build(const char* Z, const char* X, const char* T, int no, int nv, double alpha) {
  left_build("tc_t1_left_build", Z, X, T, no, no, nv, alpha);
}

void tc_t1_left_build_os(const char* Z, const char* X, const char* T, int no1, int no2, int nv, double alpha) {
  left_build("tc_t1_left_build_os", Z, X, T, no1, no2, nv, alpha);
}

// Z(i,j,k,l) += alpha sum_c X(c,i,l,k) T(c,j). X has its last two indices in the opposite order to
// Z: the block index l of Z is the slice index of X, and k the reverse.
void tc_t1_left_accumulate_os_b(const char* Z, const char* X, const char* T, int no1, int no2, int nv,
                                double alpha) {
  const auto k = "tc_t1_left_accumulate_os_b";
  const TcArray Za = dist(Z, no1, no2, no1, no2, k), Xa = dist(X, nv, no1, no2, no1, k), Ta = master2(T, nv, no2, k);
  Work w;
  double* t = bcast_master(w, Ta);
  double* z = w.take(Za.B);
  double* xs = w.take(I{nv} * no1);
  const I zs = I{no1} * no2;
  for (I l = 0; l < no2; ++l)
    summed_block(Za, l, no1, Form::accumulate, 1.0, z, [&](I kk) {
      // Only slice l of block k is needed for the target block l, so the buffer holds one slice
      // (nv x no1) and not a whole block of X.
      read_slice(Xa, kk, l, xs);  // X(c,i,l,k)
      gemm(xs, nv, -1, t, nv, 1, z + kk * zs, no1, no1, nv, no2, alpha, 1.0);
    });
}

namespace {

// Z(a,l,i,j) += alpha sum_k A(a,k) X'(k,l,i,j), with X' = 2X(k,l,i,j) - X(l,k,i,j) when combine is
// set. That exchange needs no1 = no2, so the open-shell entry leaves it off.
void oooo_to_vooo(const char* kernel, bool combine, const char* Z, const char* X, const char* A, int no1, int no2,
                  int nv, double alpha) {
  const TcArray Za = dist(Z, nv, no2, no1, no2, kernel), Xa = dist(X, no1, no2, no1, no2, kernel),
                Aa = master2(A, nv, no1, kernel);
  Work w;
  double* a = bcast_master(w, Aa);
  const I cols = I{no2} * no1;
  own_blocks(Za, Xa, no2, Form::accumulate, 1.0, w, [&](I, double* x, double* z) {
    if (combine) spin_combine(x, no1, no1);
    gemm(a, nv, 1, x, no1, 1, z, nv, nv, no1, cols, alpha, 1.0);
  });
}

}  // namespace

void tc_vo_oooo_to_vooo(const char* Z, const char* X, const char* A, int no, int nv, double alpha) {
  oooo_to_vooo("tc_vo_oooo_to_vooo", true, Z, X, A, no, no, nv, alpha);
}

void tc_vo_oooo_to_vooo_os(const char* Z, const char* X, const char* A, int no1, int no2, int nv, double alpha) {
  oooo_to_vooo("tc_vo_oooo_to_vooo_os", false, Z, X, A, no1, no2, nv, alpha);
}

namespace {

// Z = beta Z + alpha sum over the terms f * P(a,i) Q(b,j), each into slice (a,b)
// or its transpose.
void t1t1(const char* kernel, const char* Z, const char* A, const char* B, int no1, int no2, int nva, int nvb,
          double alpha, double beta, int kind) {
  const TcArray Za = dist(Z, nva, nvb, no1, no2, kernel), Aa = master2(A, nva, no1, kernel),
                Ba = master2(B, nvb, no2, kernel);
  Work w;
  // No distributed input is read here: once A and B are broadcast, the owner of block j can form
  // it alone, and no sum over processes follows.
  double* a = bcast_master(w, Aa);
  double* b = bcast_master(w, Ba);
  double* z = w.take(Za.B);
  const I s = I{nva} * nvb;
  for (I j = 0; j < no2; ++j) {
    if (!mine(j)) continue;
    // With beta 0 the stored block is not read, so its old contents have no influence on the
    // result.
    if (beta != 0.0) {
      tc_read_block(Za, 0, j, z);
      scale(z, Za.B, beta);
    } else {
      zero(z, Za.B);
    }
    for (I i = 0; i < no1; ++i) {
      double* zs = z + i * s;
      const double* ai = a + I{nva} * i;
      const double* bj = b + I{nvb} * j;
      // bi and aj serve kinds 0 and 1 only, where both occupied spaces are the same; the
      // open-shell kinds take A at i and B at j.
      const double* bi = b + I{nvb} * i;
      const double* aj = a + I{nva} * j;
      for (I q = 0; q < nvb; ++q)
        for (I p = 0; p < nva; ++p) {
          double v = 0.0;
          // With p = a and q = b, kind 0 is A(a,i) B(b,j) + B(a,i) A(b,j). If A and B are the same
          // array the two products coincide: values 2 and 3 give 6 + 6 = 12, so alpha = 0.5 yields
          // the single product 6. Kind 3 is antisymmetric in a and b and vanishes for a = b.
          switch (kind) {
            case 0: v = ai[p] * bj[q] + bi[p] * aj[q]; break;                        // closed shell
            case 1: v = ai[q] * bj[p] + bi[q] * aj[p]; break;                        // into the transposed slice
            case 2: v = ai[p] * bj[q]; break;                                        // os, flag > 0
            case 3: v = ai[p] * bj[q] - a[q + I{nva} * i] * b[p + I{nvb} * j]; break;  // os, flag 0
            default: v = -a[q + I{nva} * i] * b[p + I{nvb} * j]; break;              // os, flag < 0
          }
          zs[p + nva * q] += alpha * v;
        }
    }
    tc_write_block(Za, 0, j, z);
  }
}

}  // namespace

void tc_t1_t1_to_vvoo(const char* Z, const char* A, const char* B, int no, int nv, int mode, double alpha,
                      double beta) {
  // Any mode other than -1 selects the untransposed form.
  t1t1("tc_t1_t1_to_vvoo", Z, A, B, no, no, nv, nv, alpha, beta, mode == -1 ? 1 : 0);
}

void tc_t1_t1_to_vvoo_os(const char* Z, const char* A, const char* B, int no1, int no2, int nva, int nvb, int flag,
                         double alpha, double beta) {
  const auto k = "tc_t1_t1_to_vvoo_os";
  // Kinds 3 and 4 read A at row b and B at row a, which would run past a column if the virtual
  // counts differed. The occupied counts may differ, since i stays with A and j with B.
  if (flag <= 0 && nva != nvb) refuse(k, "the exchanged products need equal virtual counts, not", nvb);
  t1t1(k, Z, A, B, no1, no2, nva, nvb, alpha, beta, flag > 0 ? 2 : flag == 0 ? 3 : 4);
}

namespace {

// Z(a,l,i,j) += alpha A(a,i) F~(l,j) (or A(a,j) F~(l,i) for mode -1).
void vo_oo(const char* kernel, const char* Z, const char* A, const char* F, int no1, int no2, int nv, int code,
           int mode, double alpha) {
  check_code(code, kernel);
  // Mode -1 takes column j of A and column i of F, so i and j must run over the same range. Any
  // other mode value is treated as the direct form.
  if (mode == -1 && no1 != no2) refuse(kernel, "mode -1 needs equal occupied counts, not", no2);
  const TcArray Za = dist(Z, nv, no2, no1, no2, kernel), Aa = master2(A, nv, no1, kernel),
                Fa = master2(F, no2, no2, kernel);
  Work w;
  double* a = bcast_master(w, Aa);
  double* f = w.take(Fa.S);
  if (msg_master && Fa.S > 0) {
    // Here code 1 means F as stored and -1 its transpose. The turn is made on the master before
    // the broadcast, so the loops below can read f(l,j) in either case.
    tc_read_block(Fa, 0, 0, f);
    if (code == -1) combine_slice(f, no2, 0.0, 1.0);
  }
  bcast(f, Fa.S, 0);
  double* z = w.take(Za.B);
  const I s = I{nv} * no2;
  for (I j = 0; j < no2; ++j) {
    if (!mine(j)) continue;
    tc_read_block(Za, 0, j, z);
    for (I i = 0; i < no1; ++i)
      for (I l = 0; l < no2; ++l) {
        const double fl = mode == -1 ? f[l + I{no2} * i] : f[l + I{no2} * j];
        const double* av = a + I{nv} * (mode == -1 ? j : i);
        for (I p = 0; p < nv; ++p) z[p + I{nv} * l + s * i] += alpha * av[p] * fl;
      }
    tc_write_block(Za, 0, j, z);
  }
}

}  // namespace

void tc_vo_oo_to_vooo(const char* Z, const char* A, const char* F, int no, int nv, int code, int mode,
                      double alpha) {
  vo_oo("tc_vo_oo_to_vooo", Z, A, F, no, no, nv, code, mode, alpha);
}

void tc_vo_oo_to_vooo_os(const char* Z, const char* A, const char* F, int no1, int no2, int nv, int mode,
                         double alpha) {
  vo_oo("tc_vo_oo_to_vooo_os", Z, A, F, no1, no2, nv, 1, mode, alpha);
}

namespace {

// Z(a,b,c,j) += alpha F~(a,c) A(b,j) for mode 1, and F~(b,c) A(a,j) for mode -1. F~ is F for code
// 1 and its transpose for code -1, the opposite sense to fock_vv, where code 1 sums over the first
// index of F.
void vv_vo(const char* kernel, const char* Z, const char* F, const char* A, int no, int nvf, int nva, int code,
           int mode, double alpha) {
  check_code(code, kernel);
  if (mode != 1 && mode != -1) refuse(kernel, "unknown mode", mode);
  // The exchanged form reads F at row b and A at row a, so the two virtual ranges have to be
  // equal.
  if (mode == -1 && nvf != nva) refuse(kernel, "mode -1 needs equal virtual counts, not", nva);
  const TcArray Za = dist(Z, nvf, nva, nvf, no, kernel), Fa = master2(F, nvf, nvf, kernel),
                Aa = master2(A, nva, no, kernel);
  Work w;
  double* f = w.take(Fa.S);
  if (msg_master && Fa.S > 0) {
    tc_read_block(Fa, 0, 0, f);
    if (code == -1) combine_slice(f, nvf, 0.0, 1.0);
  }
  bcast(f, Fa.S, 0);
  double* a = bcast_master(w, Aa);
  double* z = w.take(Za.B);
  const I s = I{nvf} * nva;
  for (I j = 0; j < no; ++j) {
    if (!mine(j)) continue;
    tc_read_block(Za, 0, j, z);
    const double* aj = a + I{nva} * j;
    for (I c = 0; c < nvf; ++c)
      for (I q = 0; q < nva; ++q)
        for (I p = 0; p < nvf; ++p)
          z[p + nvf * q + s * c] += alpha * (mode == 1 ? f[p + nvf * c] * aj[q] : f[q + nvf * c] * aj[p]);
    tc_write_block(Za, 0, j, z);
  }
}

}  // namespace

void tc_vv_vo_to_vvvo(const char* Z, const char* F, const char* A, int no, int nv, int code, int mode, double alpha) {
  vv_vo("tc_vv_vo_to_vvvo", Z, F, A, no, nv, nv, code, mode, alpha);
}

void tc_vv_vo_to_vvvo_os(const char* Z, const char* F, const char* A, int no, int nvf, int nva, int code, int mode,
                         double alpha) {
  vv_vo("tc_vv_vo_to_vvvo_os", Z, F, A, no, nvf, nva, code, mode, alpha);
}

// ---- master-only products -------------------------------------------------------------------

namespace {

// C (m x n) = beta C + alpha op(A) op(B) on the master's stored arrays.
void master_product(const char* kernel, const char* Cn, int m, int n, const char* An, int ar, int ac, int codeA,
                    const char* Bn, int br, int bc, int codeB, int k, double alpha, double beta, bool accumulate) {
  // The other processes return at once and take no part: operands and result all lie on the
  // master, so nothing is broadcast or summed.
  if (!msg_master) return;
  const TcArray Ca = master2(Cn, m, n, kernel), Aa = master2(An, ar, ac, kernel), Ba = master2(Bn, br, bc, kernel);
  Work w;
  double* c = w.take(Ca.S);
  double* a = w.take(Aa.S);
  double* b = w.take(Ba.S);
  // Both operands are copied to work buffers before C is written, so C may name the same array as
  // A or B.
  if (Aa.S > 0) tc_read_block(Aa, 0, 0, a);
  if (Ba.S > 0) tc_read_block(Ba, 0, 0, b);
  if (accumulate || beta != 0.0) {
    if (Ca.S > 0) tc_read_block(Ca, 0, 0, c);
  }
  // accumulate fixes the factor of the old C at 1 and overrides beta. With neither accumulate nor
  // a nonzero beta, c was not loaded, and gemm gets the factor 0.
  gemm(a, ar, codeA, b, br, codeB, c, m, m, k, n, alpha, accumulate ? 1.0 : beta);
  if (Ca.S > 0) tc_write_block(Ca, 0, 0, c);
}

}  // namespace

// Z(a,i) += alpha sum_c F(c,a) Y(c,i) for code 1. The sign of code is turned for gemm so that it
// means the same as in fock_vv.
void tc_vv_vo_to_vo(const char* Z, const char* F, const char* Y, int no, int nv, int code, double alpha) {
  check_code(code, "tc_vv_vo_to_vo");
  master_product("tc_vv_vo_to_vo", Z, nv, no, F, nv, nv, -code, Y, nv, no, 1, nv, alpha, 1.0, true);
}

// Z(a,i) = beta Z(a,i) + alpha sum_k Y(a,k) F(k,i) for code 1, with F(i,k) for code -1, the same
// convention as fock_oo.
void tc_vo_oo_to_vo(const char* Z, const char* F, const char* Y, int no, int nv, int code, double alpha,
                    double beta) {
  check_code(code, "tc_vo_oo_to_vo");
  master_product("tc_vo_oo_to_vo", Z, nv, no, Y, nv, no, 1, F, no, no, code, no, alpha, beta, false);
}

// Z(i,j) = beta Z(i,j) + alpha sum_a X(a,i) Y(a,j). X supplies the row index, so exchanging X and
// Y transposes the product.
void tc_vo_vo_to_oo(const char* Z, const char* X, const char* Y, int no, int nv, double alpha, double beta) {
  master_product("tc_vo_vo_to_oo", Z, no, no, X, nv, no, -1, Y, nv, no, 1, nv, alpha, beta, false);
}

// Z(a,b) = beta Z(a,b) + alpha sum_i X(a,i) Y(b,i), the same pairing summed over the occupied
// index instead.
void tc_vo_vo_to_vv(const char* Z, const char* X, const char* Y, int no, int nv, double alpha, double beta) {
  master_product("tc_vo_vo_to_vv", Z, nv, nv, X, nv, no, 1, Y, nv, no, -1, no, alpha, beta, false);
}
