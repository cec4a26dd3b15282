// Projected atomic orbitals for the local correlation methods.
#include "rihf/rihf.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"

void ri_oo_step_helper(const char* S, const char* F, const char* Cname, const char* Smm, const char* Fmm,
                       const char* Bname, int N, int m) {
  const int64_t n = N, P = n * (n + 1) / 2, NN = n * n;
  double* buf = mem_alloc_n<double>(2 * P + 5 * NN + (m > 0 ? n * m : 1));
  double* Sp = buf;
  double* Fp = Sp + P;
  double* Sf = Fp + P;   // full S
  double* Ff = Sf + NN;  // full F
  double* B = Ff + NN;   // projected function mu at mu N
  double* X = B + NN;    // scratch products
  double* Y = X + NN;
  double* C = Y + NN;
  store_read(S, 0, Sp, 8 * P);
  store_read(F, 0, Fp, 8 * P);
  if (m > 0) store_read(Cname, 0, C, 8 * n * m);
  for (int64_t p = 0; p < n; ++p)
    for (int64_t q = 0; q <= p; ++q) {
      Sf[p * n + q] = Sf[q * n + p] = Sp[p * (p + 1) / 2 + q];
      Ff[p * n + q] = Ff[q * n + p] = Fp[p * (p + 1) / 2 + q];
    }
  // sum_k a[k sa] b[k sb] over k < n, summed in k order.
  auto dot = [n](const double* a, int64_t sa, const double* b, int64_t sb) {
    double s = 0.0;
    for (int64_t k = 0; k < n; ++k) s += a[k * sa] * b[k * sb];
    return s;
  };
  // X(i, mu) = (C^T S)(i, mu) at i n + mu.
  for (int64_t i = 0; i < m; ++i)
    for (int64_t mu = 0; mu < n; ++mu) X[i * n + mu] = dot(C + i * n, 1, Sf + mu, n);
  // B(nu, mu) = delta - sum_i C(nu, i) X(i, mu), stored at mu n + nu.
  for (int64_t mu = 0; mu < n; ++mu)
    for (int64_t nu = 0; nu < n; ++nu) {
      double s = nu == mu ? 1.0 : 0.0;
      for (int64_t i = 0; i < m; ++i) s -= C[i * n + nu] * X[i * n + mu];
      B[mu * n + nu] = s;
    }
  // Packed B^T M B for M = S and F: Y = M B (function mu at mu n), then dots.
  auto project = [&](const double* M, double* out) {
    for (int64_t mu = 0; mu < n; ++mu)
      for (int64_t l = 0; l < n; ++l) Y[mu * n + l] = dot(M + l * n, 1, B + mu * n, 1);
    for (int64_t mu = 0; mu < n; ++mu)
      for (int64_t nu = 0; nu <= mu; ++nu) out[mu * (mu + 1) / 2 + nu] = dot(B + nu * n, 1, Y + mu * n, 1);
  };
  project(Sf, Sp);
  project(Ff, Fp);
  store_write(Bname, 0, B, 8 * NN);
  store_write(Smm, 0, Sp, 8 * P);
  store_write(Fmm, 0, Fp, 8 * P);
  mem_free(buf);
}
