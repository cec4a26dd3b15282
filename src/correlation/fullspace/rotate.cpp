// Plane rotations of orbital coefficient columns and the semicanonical form
// of a complex orbital block.
#include "correlation/fullspace/fullspace.hpp"

#include <cmath>
#include <cstdint>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"

void oo_givens(double* A, double* B, const double* X, int n, int np, int nq) {
  for (int p = 0; p < np; ++p)
    for (int q = 0; q < nq; ++q) {
      const double t = X[static_cast<int64_t>(p) * nq + q];
      vec_rotate(A + static_cast<int64_t>(p) * n, B + static_cast<int64_t>(q) * n, n, std::sin(t), std::cos(t));
    }
}

void oo_zgivens(cplx* A, cplx* B, const cplx* X, int n, int np, int nq) {
  for (int p = 0; p < np; ++p)
    for (int q = 0; q < nq; ++q) {
      const cplx k = X[static_cast<int64_t>(p) * nq + q];
      const double r = std::abs(k);
      if (r == 0.0) continue;
      const cplx s = (std::sin(r) / r) * k;
      vec_zrotate(A + static_cast<int64_t>(p) * n, B + static_cast<int64_t>(q) * n, n, s.real(), s.imag(),
                  std::cos(r), 0.0);
    }
}

void oo_zsemicanonical(const cplx* F, cplx* C, double* e, int n, int m) {
  if (m < 1) return;
  const int64_t nm = static_cast<int64_t>(n) * m, mm = static_cast<int64_t>(m) * m;
  cplx* T = mem_alloc_n<cplx>(nm + 2 * mm);
  cplx* Fm = T + nm;  // C^H F C, full, then packed Hermitian in the same place
  cplx* U = Fm + mm;
  // T = F C; then U = C^H T (C read as the m x n adjoint under code -1).
  mat_zmult_kernel(F, C, T, n, n, m, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
  mat_zmult_kernel(C, T, U, m, n, m, -1, 1, 1, 1.0, 0.0, 0.0, 0.0);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i <= j; ++i) Fm[j * (j + 1) / 2 + i] = U[i + static_cast<int64_t>(j) * m];
  eig_herm(Fm, U, e, m);
  mat_zmult_kernel(C, U, T, n, m, m, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
  for (int64_t x = 0; x < nm; ++x) C[x] = T[x];
  eig_zphase_fix(C, e, n, m, 1);
  mem_free(T);
}
