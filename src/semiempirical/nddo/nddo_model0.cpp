// Model variant 0: no two-electron terms; the orbitals are the eigenvectors
// of the one-electron matrix in the canonically orthogonalised basis, the
// energy the core energy plus the occupied orbital energies.
#include <cstdio>

#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "semiempirical/nddo/nddo.hpp"

int nddo_run_model0(const NddoCalcFrame& f) {
  const int n = f.n, N = f.N;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, nn = static_cast<int64_t>(n) * n;
  // Work block: S, H, Wn, Dt, M (3P), T (n x n).
  double* S = nddo_work_alloc(7 * P + nn, 0, 0);
  double* H = S + P;
  double* Wn = H + P;
  double* Dt = Wn + P;
  double* M = Dt + P;
  double* T = M + 3 * P;
  double* C = f.C;
  double* e = f.e;

  const double E0 = nddo_core_start(f, S, H);
  nddo_resonance_matrix(H, f.xyz, f.rec, N, 1);
  nddo_dipole_field(f, M, H);
  if (f.print) {
    std::printf("E0=%12.8lf:\n", E0);
    std::printf("S:\n");
    mat_print(S, n, 0);
    std::printf("H:\n");
    mat_print(H, n, 0);
  }
  *f.E = E0;

  // Canonical orthogonalisation: X = U s^-1/2 in C.
  eig_jacobi(S, C, e, n, 0);
  nddo_check_overlap_spectrum(C, e, f.first, N, n);
  mat_scale_columns(C, e, n, n, 1);
  // H = X^T H X; its eigenvectors accumulate onto X.
  mat_mult_kernel(H, C, T, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(C, T, H, n, n, n, -1, 1, 0, 1.0, 0.0);
  eig_jacobi(H, C, e, n, n);
  if (f.order != nullptr) {
    mat_permute_rows(e, f.order, 1, n);
    mat_permute_rows(C, f.order, n, n);
  }
  for (int k = 0; k < f.Na; ++k) *f.E += e[k];
  for (int k = 0; k < f.Nb; ++k) *f.E += e[k];

  // Dt = sum over occupied of c c^T; Wn = -sum of e c c^T (per spin).
  vec_set(Dt, static_cast<int>(P), 0.0);
  vec_set(Wn, static_cast<int>(P), 0.0);
  vec_copy(T, C, static_cast<int>(nn));
  mat_scale_columns(T, e, n, n, 0);
  if (f.Na > 0) {
    mat_mult_kernel(C, C, Dt, n, f.Na, n, 1, -1, 0, 1.0, 0.0);
    mat_mult_kernel(T, C, Wn, n, f.Na, n, 1, -1, 0, -1.0, 0.0);
  }
  if (f.Nb > 0) {
    mat_mult_kernel(C, C, Dt, n, f.Nb, n, 1, -1, 0, 1.0, 1.0);
    mat_mult_kernel(T, C, Wn, n, f.Nb, n, 1, -1, 0, -1.0, 1.0);
  }
  if (f.print) {
    std::printf("e:\n");
    mat_print(e, 1, n);
    std::printf("C:\n");
    mat_print(C, n, n);
    std::fflush(stdout);
  }

  if (f.response != nullptr) vec_set(f.response, 9, 0.0);
  nddo_core_field_gradient(f, Wn, Dt);
  nddo_resonance_gradient(Dt, f.gradient, f.xyz, f.rec, N);
  mem_free(S);
  return 1;
}
