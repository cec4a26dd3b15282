// Doubles between the virtual-orbital and the basis-function
// representation, and their contraction with basis-function pairs into the
// virtual columns of a basis-function-by-orbital matrix.
#include <algorithm>

#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_detail.hpp"

using namespace tck;

namespace {

using I = int64_t;

// Columns first .. first+count-1 of the master's n-row matrix (read or
// written at the element offset n first); the entry must hold them.
void check_columns(const char* name, I n, I first, I count, const char* kernel) {
  if (!msg_master) return;
  const int64_t have = store_size(name), need = 8 * n * (first + count);
  if (have >= 0 && have >= need) return;
  std::printf("\n%d: %s: matrix '%.16s' holds %lld bytes, columns %lld to %lld of %lld rows need %lld\n", msg_rank,
              kernel, name, static_cast<long long>(have), static_cast<long long>(first + 1),
              static_cast<long long>(first + count), static_cast<long long>(n), static_cast<long long>(need));
  msg_abort();
}

// The master reads the columns and broadcasts them.
void columns_bcast(const char* name, I n, I first, I count, double* buf, const char* kernel) {
  check_columns(name, n, first, count, kernel);
  if (msg_master && n * count > 0) store_read(name, 8 * n * first, buf, 8 * n * count);
  bcast(buf, n * count, 0);
}

// One pass between the two representations for every own slice (i, j):
// to the basis functions (to), Out(mu,nu,i,j) = Ca(mu,a) In(a,b,i,j)
// Cb(nu,b); else Out(a,b,i,j) += Ca(mu,a) In(mu,nu,i,j) Cb(nu,b). Ca and Cb
// are read from their virtual columns fa and fb on.
void ao_pass(bool to, const char* In, const char* Out, const char* Ca, const char* Cb, I n, I fa, I fb, int no1,
             int no2, I nv1, I nv2, const char* kernel) {
  const int N = static_cast<int>(n), v1 = static_cast<int>(nv1), v2 = static_cast<int>(nv2);
  const TcArray Ia = to ? dist(In, v1, v2, no1, no2, kernel) : dist(In, N, N, no1, no2, kernel);
  const TcArray Oa = to ? dist(Out, N, N, no1, no2, kernel) : dist(Out, v1, v2, no1, no2, kernel);
  Work w;
  double* ca = w.take(n * nv1);
  double* cb = w.take(n * nv2);
  double* sq = w.take(n * n);
  double* p = w.take(n * nv2);
  double* vv = w.take(nv1 * nv2);
  double* in = to ? vv : sq;
  double* out = to ? sq : vv;
  columns_bcast(Ca, n, fa, nv1, ca, kernel);
  columns_bcast(Cb, n, fb, nv2, cb, kernel);
  for (I j = 0; j < no2; ++j) {
    if (!mine(j)) continue;
    for (I i = 0; i < no1; ++i) {
      read_slice(Ia, j, i, in);
      if (to) {
        gemm(ca, n, 1, in, nv1, 1, p, n, n, nv1, nv2, 1.0, 0.0);  // P = Ca T (n x nv2)
        gemm(p, n, 1, cb, n, -1, out, n, n, nv2, n, 1.0, 0.0);    // Z = P Cb^T
      } else {
        read_slice(Oa, j, i, out);
        gemm(in, n, 1, cb, n, 1, p, n, n, n, nv2, 1.0, 0.0);        // P = X Cb
        gemm(ca, n, -1, p, n, 1, out, nv1, nv1, n, nv2, 1.0, 1.0);  // Z += Ca^T P
      }
      write_slice(Oa, j, i, out);
    }
  }
}

}  // namespace

void tc_t2_to_ao(const char* T, const char* Z, const char* C, int n, int nc, int no, int nv) {
  ao_pass(true, T, Z, C, C, n, nc + no, nc + no, no, no, nv, nv, "tc_t2_to_ao");
}

void tc_t2_to_ao_os(const char* T, const char* Z, const char* Ca, const char* Cb, int n, int nc, int no1, int no2,
                    int nv1, int nv2) {
  ao_pass(true, T, Z, Ca, Cb, n, nc + no1, nc + no2, no1, no2, nv1, nv2, "tc_t2_to_ao_os");
}

void tc_ao_to_t2(const char* Z, const char* X, const char* C, int n, int nc, int no, int nv) {
  ao_pass(false, X, Z, C, C, n, nc + no, nc + no, no, no, nv, nv, "tc_ao_to_t2");
}

void tc_ao_to_t2_os(const char* Z, const char* X, const char* Ca, const char* Cb, int n, int nc, int no1, int no2,
                    int nv1, int nv2) {
  ao_pass(false, X, Z, Ca, Cb, n, nc + no1, nc + no2, no1, no2, nv1, nv2, "tc_ao_to_t2_os");
}

namespace {

// The master's columns of W into acc (others zero); after the sum the
// master writes them back.
void w_start(const char* W, I n, I first, I count, double* acc, const char* kernel) {
  check_columns(W, n, first, count, kernel);
  if (msg_master && n * count > 0)
    store_read(W, 8 * n * first, acc, 8 * n * count);
  else
    zero(acc, n * count);
}
void w_finish(const char* W, I n, I first, I count, double* acc) {
  sum_onto(acc, n * count, 0);
  if (msg_master && n * count > 0) store_write(W, 8 * n * first, acc, 8 * n * count);
}

// The contraction of both kernels below; the closed-shell one (combine)
// is the unmixed open-shell one on Z' = 2Z - Z^T.
void nnoo_to_nv(const char* k, bool combine, const char* Z, const char* G, const char* Ca, const char* Cb,
                const char* Wa, const char* Wb, int n, int nc, int no1, int no2, int nv1, int nv2, int mixed,
                double alpha) {
  const TcArray Za = dist(Z, nv1, nv2, no1, no2, k), Ga = dist(G, n, n, no1, no2, k);
  const I N = n, fa = I{nc} + no1, fb = I{nc} + no2;
  Work w;
  double* cav = w.take(N * nv1);
  double* cbv = w.take(N * nv2);
  double* acc1 = w.take(N * nv1);
  double* acc2 = mixed != 0 ? w.take(N * nv2) : acc1;
  double* g = w.take(N * N);
  double* z = w.take(I{nv1} * nv2);
  double* p = w.take(N * std::max(nv1, nv2));
  columns_bcast(Ca, N, fa, nv1, cav, k);
  if (mixed != 0)
    columns_bcast(Cb, N, fb, nv2, cbv, k);
  else
    for (I q = 0; q < N * nv2; ++q) cbv[q] = cav[q];
  w_start(Wa, N, fa, nv1, acc1, k);
  if (mixed != 0) w_start(Wb, N, fb, nv2, acc2, k);
  for (I j = 0; j < no2; ++j) {
    if (!mine(j)) continue;
    for (I i = 0; i < no1; ++i) {
      read_slice(Ga, j, i, g);
      read_slice(Za, j, i, z);
      if (combine) spin_combine(z, 1, nv1);
      gemm(g, N, 1, cbv, N, 1, p, N, N, N, nv2, 1.0, 0.0);      // G Cbv
      gemm(p, N, 1, z, nv1, -1, acc1, N, N, nv2, nv1, alpha, 1.0);  // (.,a) += P Z^T
      gemm(g, N, -1, cav, N, 1, p, N, N, N, nv1, 1.0, 0.0);     // G^T Cav
      gemm(p, N, 1, z, nv1, 1, acc2, N, N, nv1, nv2, alpha, 1.0);   // (.,b) += P Z
    }
  }
  w_finish(Wa, N, fa, nv1, acc1);
  if (mixed != 0) w_finish(Wb, N, fb, nv2, acc2);
}

}  // namespace

void tc_vvoo_nnoo_to_nv(const char* Z, const char* G, const char* C, const char* W, int n, int nc, int no, int nv,
                        double alpha) {
  nnoo_to_nv("tc_vvoo_nnoo_to_nv", true, Z, G, C, C, W, W, n, nc, no, no, nv, nv, 0, alpha);
}

void tc_vvoo_nnoo_to_nv_os(const char* Z, const char* G, const char* Ca, const char* Cb, const char* Wa,
                           const char* Wb, int n, int nc, int no1, int no2, int nv1, int nv2, int mixed,
                           double alpha) {
  nnoo_to_nv("tc_vvoo_nnoo_to_nv_os", false, Z, G, Ca, Cb, Wa, Wb, n, nc, no1, no2, nv1, nv2, mixed, alpha);
}
