// Localised orthogonal functions: the symmetrically orthogonalised basis
// localised by the position criterion, with its centres printed as dummy
// atoms.
#include <cstdint>
#include <cstdio>

#include "correlation/fullspace/fullspace.hpp"
#include "moldata/units.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"

namespace {
}

// Returns the smallest eigenvalue of the packed overlap S and writes X = S^(-1/2) as a full square
// matrix only when that value exceeds 1e-10. Otherwise X is left unwritten, so callers must test
// the result before using it. N = 0 returns 1.0 and passes the test.
double oo_inverse_sqrt(const double* S, double* X, int N) {
  const int64_t n = N, np = n * (n + 1) / 2;
  double* A = mem_alloc_n<double>(np + n * n + n);
  double* W = A + np;
  double* e = W + n * n;
  // The diagonalisation works on a copy because S is const and belongs to the caller.
  for (int64_t k = 0; k < np; ++k) A[k] = S[k];
  eig_jacobi(A, W, e, N, 0);
  double emin = N > 0 ? e[0] : 1.0;
  for (int k = 1; k < N; ++k) emin = e[k] < emin ? e[k] : emin;
  if (emin > 1e-10) {
    mat_scale_columns(W, e, N, N, 2);  // column j times |e_j|^(-1/4)
    // Each eigenvector enters the product W W^T twice, so the quarter powers combine to e^(-1/2):
    // for e = 4, 0.7071 * 0.7071 = 0.5.
    mat_mult_kernel(W, W, X, N, N, N, 1, -1, 1, 1.0, 0.0);
  }
  mem_free(A);
  return emin;
}

void oo_rlocal_transform(const double* S, const double* M, double* X, double* Mt, int N) {
  const int64_t n = N, np = n * (n + 1) / 2;
  const double emin = oo_inverse_sqrt(S, X, N);
  if (emin <= 1e-10) {
    std::printf("\n The overlap matrix is singular (smallest eigenvalue %.3e): no orthogonal functions\n", emin);
    msg_abort();
  }
  double* T = mem_alloc_n<double>(n * n);
  // X is symmetric, so the same matrix serves on both sides without a transpose. The packed blocks
  // lie np apart: for N = 3, np = 6 and the third starts at 12.
  for (int k = 0; k < 3; ++k) {  // Mt_k = X M_k X, packed
    mat_mult_kernel(X, M + k * np, T, N, N, N, 1, 0, 1, 1.0, 0.0);
    mat_mult_kernel(T, X, Mt + k * np, N, N, N, 1, 1, 0, 1.0, 0.0);
  }
  mem_free(T);
}

// The caller supplies all output space: n*n for X and U, 3*np for Mt, 3*n for centres.
void oo_rlocal_centres(const double* S, const double* M, double* X, double* Mt, double* U, double* centres, int N) {
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2;
  oo_rlocal_transform(S, M, X, Mt, N);
  prop_localize_jacobi(Mt, Mt + np, Mt + 2 * np, U, centres, N, 1e-10);
}

void oo_rlocal(const char* S_name, const char* moment_name, int N) {
  if (!msg_master) return;
  const int64_t n = N, np = n * (n + 1) / 2;
  // S, the three moments, X, the transformed moments, the rotation, the
  // centres, and the work of the square root.
  const int64_t nd = np + 3 * np + n * n + 3 * np + n * n + 3 * n;
  // Beyond the main block this adds the square root's work and the n*n scratch of the transform.
  // For N = 2, nd = 35 and need = 8 * 48 + 256 = 640 bytes.
  const int64_t need = 8 * (nd + np + n * n + n + n * n) + 4 * 64;
  if (mem_left() < need) {
    std::printf("\n The localised orthogonal functions need %lld bytes of memory; %lld are left\n",
                static_cast<long long>(need), static_cast<long long>(mem_left()));
    msg_abort();
  }
  // One allocation holds every array, so only S is freed at the end.
  double* S = mem_alloc_n<double>(nd);
  double* M = S + np;
  double* X = M + 3 * np;
  double* Mt = X + n * n;
  double* U = Mt + 3 * np;
  double* centres = U + n * n;
  store_read(S_name, 0, S, 8 * np);
  store_read(moment_name, 0, M, 8 * 3 * np);
  // The transform and the localisation run as separate steps here so that X and the moments can be
  // printed before the rotation.
  oo_rlocal_transform(S, M, X, Mt, N);
  std::printf("C:\n");
  mat_print(X, N, N);
  const char* label[3] = {"X:", "Y:", "Z:"};
  for (int k = 0; k < 3; ++k) {
    std::printf("%s\n", label[k]);
    mat_print(Mt + k * np, N, 0);
  }
  prop_localize_jacobi(Mt, Mt + np, Mt + 2 * np, U, centres, N, 1e-10);
  std::printf("x:\n");
  mat_print(centres, 3, N);
  std::printf("\n Atomic Coordinates:\n");
  // Centres are stored as consecutive x, y, z triples per function; atomic number 0 marks each as
  // a dummy atom.
  for (int k = 0; k < N; ++k)
    std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", 0, centres[3 * k] * kAngstromPerBohr,
                centres[3 * k + 1] * kAngstromPerBohr, centres[3 * k + 2] * kAngstromPerBohr);
  std::printf(" #\n");
  mem_free(S);
}
