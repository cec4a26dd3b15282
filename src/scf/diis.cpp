#include "scf/diis.hpp"

#include <cstdint>

#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

void scf_diis_weights(const double* B, double* w, int n) {
  if (n < 1) return;
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* A = mem_alloc_n<double>(nn);
  double* V = mem_alloc_n<double>(static_cast<int64_t>(n) * n);
  double* e = mem_alloc_n<double>(n);

  // Scaled so that the largest element (by value) is 1: the eigenvalue cut
  // below is then relative to the size of the errors.
  vec_copy(A, B, static_cast<int>(nn));
  double big = A[0];
  for (int64_t k = 1; k < nn; ++k)
    if (A[k] > big) big = A[k];
  if (!(big > 0.0)) big = 1.0;
  vec_scale(A, static_cast<int>(nn), 1.0 / big);

  eig_jacobi(A, V, e, n, 0);

  // w = sum over kept eigenpairs of (v_k.1 / lambda_k) v_k.
  vec_set(w, n, 0.0);
  for (int k = 0; k < n; ++k) {
    if (!(e[k] >= 1e-10)) continue;
    const double* v = V + static_cast<int64_t>(k) * n;
    vec_axpy(w, v, n, vec_sum(v, n) / e[k]);
  }
  const double S = vec_sum(w, n);
  if (S > 0.0)
    vec_scale(w, n, 1.0 / S);
  else
    vec_set(w, n, 1.0 / n);
  mem_free(A);
}
