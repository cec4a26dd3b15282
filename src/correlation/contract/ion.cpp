// Contractions of the ionised-state solvers on two-hole-one-particle
// vectors: the whole vector (nv no^2 doubles) is replicated on every
// process and the large operand is worked through block by block.
#include "correlation/contract/contract.hpp"
#include "correlation/contract/contract_detail.hpp"

using namespace tck;

namespace {

using I = int64_t;

// The whole two-hole-one-particle vector V(a,i,j) on every process.
void gather_voo(const TcArray& Va, I no, I nv, double* v) {
  const I b = nv * no;
  for (I m = 0; m < no; ++m) {
    if (mine(m)) tc_read_block(Va, 0, m, v + m * b);
    bcast(v + m * b, b, owner(m));
  }
}

// W(c,n,m) = 2 V(c,n,m) - V(c,m,n).
void combine_voo(const double* v, double* W, I no, I nv) {
  for (I m = 0; m < no; ++m)
    for (I n = 0; n < no; ++n)
      for (I c = 0; c < nv; ++c) W[c + nv * n + nv * no * m] = 2.0 * v[c + nv * n + nv * no * m] - v[c + nv * m + nv * no * n];
}

// Accumulators for every block of the voo array Z (owners start from Z), body
// adds into them, then each block is summed onto its owner and written.
template <class Body>
void all_blocks(const TcArray& Za, I no, I nv, double* acc, Body body) {
  const I b = nv * no;
  for (I m = 0; m < no; ++m) {
    if (mine(m))
      tc_read_block(Za, 0, m, acc + m * b);
    else
      zero(acc + m * b, b);
  }
  body();
  for (I m = 0; m < no; ++m) {
    sum_onto(acc + m * b, b, owner(m));
    if (mine(m)) tc_write_block(Za, 0, m, acc + m * b);
  }
}

// The kernels with a voo result from the whole vector Y and the blocks of
// X (x0 x x1 x no per block): body(l, x, y, W, acc) adds the terms of the
// X block l this process owns into the accumulators acc; W is scratch of
// extra doubles (taken after Y, null when extra is 0).
template <class Body>
void voo_by_blocks(const char* Z, const char* X, const char* Y, int no, int nv, int x0, int x1, const char* k, I extra,
                   Body body) {
  const TcArray Za = dist(Z, 1, nv, no, no, k), Xa = dist(X, x0, x1, no, no, k), Ya = dist(Y, 1, nv, no, no, k);
  const I v = nv, o = no;
  Work w;
  double* x = w.take(Xa.B);
  double* y = w.take(v * o * o);
  double* W = extra > 0 ? w.take(extra) : nullptr;
  double* acc = w.take(v * o * o);
  gather_voo(Ya, o, v, y);
  all_blocks(Za, o, v, acc, [&] {
    for (I l = 0; l < o; ++l) {
      if (!mine(l)) continue;
      tc_read_block(Xa, 0, l, x);
      body(l, x, y, W, acc);
    }
  });
}

// The Fock terms on the vector X block by block (F nf x nf on the master,
// broadcast): body(f, x, z) forms the block z of Z, which is read first
// unless beta is 0.
template <class Body>
void fock_by_blocks(const char* Z, const char* X, const char* F, int no, int nv, int nf, double beta, const char* k,
                    Body body) {
  const TcArray Za = dist(Z, 1, nv, no, no, k), Xa = dist(X, 1, nv, no, no, k), Fa = master2(F, nf, nf, k);
  Work w;
  double* f = bcast_master(w, Fa);
  double* z = w.take(Za.B);
  double* x = w.take(Xa.B);
  for (I j = 0; j < no; ++j) {
    if (!mine(j)) continue;
    tc_read_block(Xa, 0, j, x);
    if (beta != 0.0) tc_read_block(Za, 0, j, z);
    body(f, x, z);
    tc_write_block(Za, 0, j, z);
  }
}

}  // namespace

void tc_ion_oooo_voo(const char* Z, const char* X, const char* Y, int no, int nv) {
  const I v = nv, o = no;
  voo_by_blocks(Z, X, Y, no, nv, no, no, "tc_ion_oooo_voo", 0,
                [&](I l, double* x, const double* y, double*, double* acc) {
                  // acc(a,(ij)) += sum_k Y(a,k,l) X((ij),k,l)
                  gemm(y + v * o * l, v, 1, x, o * o, -1, acc, v, v, o, o * o, 1.0, 1.0);
                });
}

void tc_ion_voo_adapted_gemm(const char* Z, const char* X, const char* Y, int no, int nv) {
  const I v = nv, o = no;
  voo_by_blocks(Z, X, Y, no, nv, nv, nv, "tc_ion_voo_adapted_gemm", v * o,
                [&](I kk, double* x, const double* y, double* W, double* acc) {
                  // W(c,j) = 2 Y(c,k,j) - Y(c,j,k)
                  for (I j = 0; j < o; ++j)
                    for (I c = 0; c < v; ++c)
                      W[c + v * j] = 2.0 * y[c + v * kk + v * o * j] - y[c + v * j + v * o * kk];
                  for (I i = 0; i < o; ++i) gemm(x + i * v * v, v, 1, W, v, 1, acc + v * i, v * o, v, v, o, 1.0, 1.0);
                });
}

void tc_ion_voo_gemm(const char* Z, const char* X, const char* Y, int no, int nv) {
  const I v = nv, o = no;
  voo_by_blocks(Z, X, Y, no, nv, nv, nv, "tc_ion_voo_gemm", 0,
                [&](I i, double* x, const double* y, double*, double* acc) {
                  // acc(a,i,j) -= sum_(cl) X(a,(cl),i) Y((cl),j)
                  gemm(x, v, 1, y, v * o, 1, acc + v * i, v * o, v, v * o, o, -1.0, 1.0);
                });
}

void tc_ion_voo_gather_gemm(const char* Z, const char* X, const char* Y, int no, int nv) {
  const auto k = "tc_ion_voo_gather_gemm";
  const TcArray Za = dist(Z, 1, nv, no, no, k), Xa = dist(X, nv, nv, no, no, k), Ya = dist(Y, 1, nv, no, no, k);
  const I v = nv, o = no;
  Work w;
  double* x = w.take(Xa.B);
  double* y = w.take(v * o * o);
  double* g = w.take(v * o * o);
  double* z = w.take(v * o);
  gather_voo(Ya, o, v, y);
  for (I i = 0; i < o; ++i)  // G(c,l,i) = Y(c,i,l)
    for (I l = 0; l < o; ++l)
      for (I c = 0; c < v; ++c) g[c + v * l + v * o * i] = y[c + v * i + v * o * l];
  for (I j = 0; j < o; ++j) {
    if (!mine(j)) continue;
    tc_read_block(Xa, 0, j, x);
    tc_read_block(Za, 0, j, z);
    gemm(x, v, 1, g, v * o, 1, z, v, v, v * o, o, -1.0, 1.0);
    tc_write_block(Za, 0, j, z);
  }
}

void tc_ion_ccsd_terms_a(const char* Z, const char* X, const char* F, int no, int nv, double alpha, double beta) {
  fock_by_blocks(Z, X, F, no, nv, no, beta, "tc_ion_ccsd_terms_a", [&](const double* f, const double* x, double* z) {
    gemm(x, nv, 1, f, no, 1, z, nv, nv, no, no, alpha, beta);
  });
}

void tc_ion_ccsd_terms_b(const char* Z, const char* X, const char* F, int no, int nv, double alpha, double beta) {
  const auto k = "tc_ion_ccsd_terms_b";
  const TcArray Za = dist(Z, 1, nv, no, no, k), Xa = dist(X, 1, nv, no, no, k), Fa = master2(F, no, no, k);
  blocks_by_matrix(Za, Xa, Fa, no, alpha, beta);
}

void tc_ion_ccsd_terms_e(const char* Z, const char* X, const char* F, int no, int nv, double alpha, double beta) {
  fock_by_blocks(Z, X, F, no, nv, nv, beta, "tc_ion_ccsd_terms_e", [&](const double* f, const double* x, double* z) {
    gemm(f, nv, -1, x, nv, 1, z, nv, nv, nv, no, alpha, beta);
  });
}

void tc_ion_ccsd_terms_c(const char* X, const char* T, const char* Z, int no, int nv) {
  const auto k = "tc_ion_ccsd_terms_c";
  const TcArray Xa = dist(X, nv, nv, nv, no, k), Ta = master2(T, nv, no, k), Za = master2(Z, nv, nv, k);
  Work w;
  double* t = bcast_master(w, Ta);
  const I v = nv, s = v * v;
  master_from_blocks(Za, Xa, Form::overwrite, 0.0, [&](I kk, double* x, double* z) {
    spin_combine(x, v, v);  // slice b: S(a,c) -> 2S - S^T
    for (I b = 0; b < v; ++b) gemm(x + b * s, v, 1, t + v * kk, v, 1, z + v * b, v, v, v, 1, 1.0, 1.0);
  });
}

void tc_ion_ccsd_terms_d(const char* X, const char* Y, const char* Z, int no, int nv, int mode) {
  const auto k = "tc_ion_ccsd_terms_d";
  const TcArray Xa = dist(X, nv, nv, nv, no, k), Ya = dist(Y, 1, nv, no, no, k), Za = dist(Z, nv, nv, 1, no, k);
  const I v = nv, o = no, v2 = v * v;
  Work w;
  double* y = w.take(v * o * o);
  double* x = w.take(Xa.B);
  double* z = w.take(v2 * o);
  double* U = w.take(v * o);
  gather_voo(Ya, o, v, y);
  zero(z, v2 * o);
  for (I kk = 0; kk < o; ++kk) {
    if (!mine(kk)) continue;
    tc_read_block(Xa, 0, kk, x);
    if (mode == 0) {  // Z((ac),j) += sum_b X(b,(ac),k) Y(b,j,k)
      gemm(x, v, -1, y + v * o * kk, v, 1, z, v2, v2, v, o, 1.0, 1.0);
      continue;
    }
    // U(b,j) = 2 Y(b,k,j) - Y(b,j,k)
    for (I j = 0; j < o; ++j)
      for (I b = 0; b < v; ++b) U[b + v * j] = 2.0 * y[b + v * kk + v * o * j] - y[b + v * j + v * o * kk];
    for (I c = 0; c < v; ++c) gemm(x + v2 * c, v, 1, U, v, 1, z + v * c, v2, v, v, o, 1.0, 1.0);
    gemm(x, v, -1, y + v * kk, v * o, 1, z, v2, v2, v, o, -1.0, 1.0);  // -X(b,(ac)) Y(b,k,j)
  }
  sum_onto(z, v2 * o, 0);
  bcast(z, v2 * o, 0);
  for (I j = 0; j < o; ++j)
    if (mine(j)) tc_write_block(Za, 0, j, z + v2 * j);
}

namespace {

// The combination W of the whole vector A on every process.
void combined_vector(Work& w, const TcArray& Aa, I no, I nv, double*& W) {
  double* a = w.take(nv * no * no);
  W = w.take(nv * no * no);
  gather_voo(Aa, no, nv, a);
  combine_voo(a, W, no, nv);
}

// The kernels with a result Z (z0 x z1) on the master from the combination
// W of the whole vector A and the blocks of B: Z starts in the given form,
// body(l, W, b, z) adds the terms of each B block l this process owns.
template <class Body>
void master_by_blocks(const char* Z, const char* A, const char* B, int no, int nv, int z0, int z1, Form form,
                      double beta, const char* k, Body body) {
  const TcArray Za = master2(Z, z0, z1, k), Aa = dist(A, 1, nv, no, no, k), Ba = dist(B, 1, nv, no, no, k);
  Work w;
  double* W = nullptr;
  combined_vector(w, Aa, no, nv, W);
  master_from_blocks(Za, Ba, form, beta, [&](I l, double* b, double* z) { body(l, W, b, z); });
}

}  // namespace

void tc_ion_terms_a(const char* Z, const char* A, const char* B, int no, int nv, double alpha) {
  const I v = nv, o = no;
  master_by_blocks(Z, A, B, no, nv, no, no, Form::accumulate, 1.0, "tc_ion_terms_a",
                   [&](I j, const double* W, const double* b, double* z) {
                     // Z(i,j) += alpha sum_(ck) W(c,k,i) B(c,k,j)
                     gemm(W, v * o, -1, b, v * o, 1, z + o * j, o, o, v * o, 1, alpha, 1.0);
                     // Z(i,j') += alpha sum_c W(c,i,k=j) B(c,j',k=j)
                     gemm(W + v * o * j, v, -1, b, v, 1, z, o, o, v, o, alpha, 1.0);
                   });
}

void tc_ion_terms_b(const char* Z, const char* A, const char* B, int no, int nv, double alpha) {
  const I v = nv, o = no;
  master_by_blocks(Z, A, B, no, nv, nv, nv, Form::overwrite, 0.0, "tc_ion_terms_b",
                   [&](I kk, const double* W, const double* b, double* z) {
                     gemm(W + v * o * kk, v, 1, b, v, -1, z, v, v, o, v, alpha, 1.0);
                   });
}

void tc_ion_terms_c(const char* Z, const char* A, const char* x, int no, int nv, double alpha) {
  const auto k = "tc_ion_terms_c";
  const TcArray Za = master2(Z, nv, no, k), Aa = dist(A, 1, nv, no, no, k), xa = master2(x, 1, no, k);
  const I v = nv, o = no;
  Work w;
  double* xv = bcast_master(w, xa);
  double* W = nullptr;
  combined_vector(w, Aa, o, v, W);
  double* z = w.take(Za.S);
  master_start(Za, z, Form::overwrite, 0.0);
  for (I kk = 0; kk < o; ++kk)
    if (mine(kk)) axpy(z, W + v * o * kk, v * o, alpha * xv[kk]);
  master_finish(Za, z);
}

void tc_ion_terms_d(const char* Z, const char* A, const char* B, int no, int nv, double alpha) {
  const auto k = "tc_ion_terms_d";
  const TcArray Za = dist(Z, no, no, no, no, k), Aa = dist(A, 1, nv, no, no, k), Ba = dist(B, 1, nv, no, no, k);
  const I v = nv, o = no;
  Work w;
  double* W = nullptr;
  combined_vector(w, Aa, o, v, W);
  double* z = w.take(Za.B);
  double* b = w.take(Ba.B);
  for (I l = 0; l < o; ++l) {
    if (!mine(l)) continue;
    tc_read_block(Ba, 0, l, b);
    gemm(W, v, -1, b, v, 1, z, o * o, o * o, v, o, alpha, 0.0);
    tc_write_block(Za, 0, l, z);
  }
}

void tc_ion_terms_e(const char* Z, const char* A, const char* B, int no, int nv, double alpha) {
  const auto k = "tc_ion_terms_e";
  const TcArray Za = dist(Z, nv, nv, no, no, k), Aa = dist(A, 1, nv, no, no, k), Ba = dist(B, 1, nv, no, no, k);
  const I v = nv, o = no, s = v * v;
  Work w;
  double* a = w.take(v * o * o);
  double* WB = nullptr;
  combined_vector(w, Ba, o, v, WB);
  double* z = w.take(Za.B);
  gather_voo(Aa, o, v, a);
  for (I j = 0; j < o; ++j) {
    if (!mine(j)) continue;
    for (I i = 0; i < o; ++i) {
      // sum_k WB(a,j,k) A(b,i,k) + WB(a,k,j) A(b,k,i)
      gemm(WB + v * j, v * o, 1, a + v * i, v * o, -1, z + i * s, v, v, o, v, alpha, 0.0);
      gemm(WB + v * o * j, v, 1, a + v * o * i, v, -1, z + i * s, v, v, o, v, alpha, 1.0);
    }
    tc_write_block(Za, 0, j, z);
  }
}

void tc_ion_half_axpy(const char* Z, const char* A, const char* B, int n, double alpha) {
  if (!msg_master) return;
  const auto k = "tc_ion_half_axpy";
  const TcArray Za = master2(Z, n, n, k), Aa = master2(A, 1, n, k), Ba = master2(B, 1, n, k);
  Work w;
  double* z = w.take(Za.S);
  double* a = w.take(n);
  double* b = w.take(n);
  if (n <= 0) return;
  tc_read_block(Aa, 0, 0, a);
  tc_read_block(Ba, 0, 0, b);
  gemm(a, n, 1, b, 1, -1, z, n, n, 1, n, 0.5 * alpha, 0.0);
  gemm(b, n, 1, a, 1, -1, z, n, n, 1, n, 0.5 * alpha, 1.0);
  tc_write_block(Za, 0, 0, z);
}
