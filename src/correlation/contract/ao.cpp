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

// Z(mu,nu,i,j) = Ca(mu,a) T(a,b,i,j) Cb(nu,b) for every own slice.
void to_ao(const char* T, const char* Z, const char* Ca, const char* Cb, I n, I fa, I fb, int no1, int no2, I nv1,
           I nv2, const char* kernel) {
  const TcArray Ta = dist(T, static_cast<int>(nv1), static_cast<int>(nv2), no1, no2, kernel);
  const TcArray Za = dist(Z, static_cast<int>(n), static_cast<int>(n), no1, no2, kernel);
  Work w;
  double* ca = w.take(n * nv1);
  double* cb = w.take(n * nv2);
  double* z = w.take(n * n);
  double* p = w.take(n * nv2);
  double* t = w.take(nv1 * nv2);
  columns_bcast(Ca, n, fa, nv1, ca, kernel);
  columns_bcast(Cb, n, fb, nv2, cb, kernel);
  for (I j = 0; j < no2; ++j) {
    if (!mine(j)) continue;
    for (I i = 0; i < no1; ++i) {
      read_slice(Ta, j, i, t);
      gemm(ca, n, 1, t, nv1, 1, p, n, n, nv1, nv2, 1.0, 0.0);  // P = Ca T (n x nv2)
      gemm(p, n, 1, cb, n, -1, z, n, n, nv2, n, 1.0, 0.0);     // Z = P Cb^T
      write_slice(Za, j, i, z);
    }
  }
}

// Z(a,b,i,j) += Ca(mu,a) X(mu,nu,i,j) Cb(nu,b).
void from_ao(const char* Z, const char* X, const char* Ca, const char* Cb, I n, I fa, I fb, int no1, int no2, I nv1,
             I nv2, const char* kernel) {
  const TcArray Xa = dist(X, static_cast<int>(n), static_cast<int>(n), no1, no2, kernel);
  const TcArray Za = dist(Z, static_cast<int>(nv1), static_cast<int>(nv2), no1, no2, kernel);
  Work w;
  double* ca = w.take(n * nv1);
  double* cb = w.take(n * nv2);
  double* x = w.take(n * n);
  double* p = w.take(n * nv2);
  double* z = w.take(nv1 * nv2);
  columns_bcast(Ca, n, fa, nv1, ca, kernel);
  columns_bcast(Cb, n, fb, nv2, cb, kernel);
  for (I j = 0; j < no2; ++j) {
    if (!mine(j)) continue;
    for (I i = 0; i < no1; ++i) {
      read_slice(Xa, j, i, x);
      read_slice(Za, j, i, z);
      gemm(x, n, 1, cb, n, 1, p, n, n, n, nv2, 1.0, 0.0);    // P = X Cb
      gemm(ca, n, -1, p, n, 1, z, nv1, nv1, n, nv2, 1.0, 1.0);  // Z += Ca^T P
      write_slice(Za, j, i, z);
    }
  }
}

}  // namespace

void tc_t2_to_ao(const char* T, const char* Z, const char* C, int n, int nc, int no, int nv) {
  to_ao(T, Z, C, C, n, nc + no, nc + no, no, no, nv, nv, "tc_t2_to_ao");
}

void tc_t2_to_ao_os(const char* T, const char* Z, const char* Ca, const char* Cb, int n, int nc, int no1, int no2,
                    int nv1, int nv2) {
  to_ao(T, Z, Ca, Cb, n, nc + no1, nc + no2, no1, no2, nv1, nv2, "tc_t2_to_ao_os");
}

void tc_ao_to_t2(const char* Z, const char* X, const char* C, int n, int nc, int no, int nv) {
  from_ao(Z, X, C, C, n, nc + no, nc + no, no, no, nv, nv, "tc_ao_to_t2");
}

void tc_ao_to_t2_os(const char* Z, const char* X, const char* Ca, const char* Cb, int n, int nc, int no1, int no2,
                    int nv1, int nv2) {
  from_ao(Z, X, Ca, Cb, n, nc + no1, nc + no2, no1, no2, nv1, nv2, "tc_ao_to_t2_os");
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

}  // namespace

void tc_vvoo_nnoo_to_nv(const char* Z, const char* G, const char* C, const char* W, int n, int nc, int no, int nv,
                        double alpha) {
  const auto k = "tc_vvoo_nnoo_to_nv";
  const TcArray Za = dist(Z, nv, nv, no, no, k), Ga = dist(G, n, n, no, no, k);
  const I N = n, v = nv, first = I{nc} + no;
  Work w;
  double* cv = w.take(N * v);
  double* acc = w.take(N * v);
  double* g = w.take(N * N);
  double* z = w.take(v * v);
  double* p = w.take(N * v);
  columns_bcast(C, N, first, v, cv, k);
  w_start(W, N, first, v, acc, k);
  for (I j = 0; j < no; ++j) {
    if (!mine(j)) continue;
    for (I i = 0; i < no; ++i) {
      read_slice(Ga, j, i, g);
      read_slice(Za, j, i, z);
      spin_combine(z, 1, v);
      gemm(g, N, 1, cv, N, 1, p, N, N, N, v, 1.0, 0.0);       // P = G Cv
      gemm(p, N, 1, z, v, -1, acc, N, N, v, v, alpha, 1.0);   // acc += P Z'^T
      gemm(g, N, -1, cv, N, 1, p, N, N, N, v, 1.0, 0.0);      // P = G^T Cv
      gemm(p, N, 1, z, v, 1, acc, N, N, v, v, alpha, 1.0);    // acc += P Z'
    }
  }
  w_finish(W, N, first, v, acc);
}

void tc_vvoo_nnoo_to_nv_os(const char* Z, const char* G, const char* Ca, const char* Cb, const char* Wa,
                           const char* Wb, int n, int nc, int no1, int no2, int nv1, int nv2, int mixed,
                           double alpha) {
  const auto k = "tc_vvoo_nnoo_to_nv_os";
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
      gemm(g, N, 1, cbv, N, 1, p, N, N, N, nv2, 1.0, 0.0);      // G Cbv
      gemm(p, N, 1, z, nv1, -1, acc1, N, N, nv2, nv1, alpha, 1.0);  // (.,a) += P Z^T
      gemm(g, N, -1, cav, N, 1, p, N, N, N, nv1, 1.0, 0.0);     // G^T Cav
      gemm(p, N, 1, z, nv1, 1, acc2, N, N, nv1, nv2, alpha, 1.0);   // (.,b) += P Z
    }
  }
  w_finish(Wa, N, fa, nv1, acc1);
  if (mixed != 0) w_finish(Wb, N, fb, nv2, acc2);
}
