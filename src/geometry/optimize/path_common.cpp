// Rigid-motion projections shared by the path tasks.
#include "geometry/optimize/path_common.hpp"

#include <cmath>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

// Removes overall translation and rotation from packed Hessians and gradients by projecting out
// the vectors of opt_rigid_motion_vectors, then moves the near-zero eigenvalues this leaves out of
// the way; a separate guard stops runs whose masses are not positive.
void path_refuse_massless_atoms(const Molecule* mol, const char* task) {
  for (int a = 0; a < mol->N; ++a)
    if (!(mol->mass[a] > 0.0)) {
      std::printf("\n %s: atom %d has no mass (a dummy atom); the mass-weighted coordinates of this task need a "
                  "mass on every atom: give the molecule without its dummy atoms\n",
                  task, a + 1);
      msg_abort();
    }
}

int path_project_rigid_hessian(double* H, const double* x, int n) {
  double* Rv = mem_alloc_n<double>(12 * int64_t(n));
  double* HR = Rv + 6 * int64_t(n);
  const int nr = opt_rigid_motion_vectors(x, Rv, n);
  // H - (HR) R^T - R (HR)^T + R (R^T H R) R^T
  for (int j = 0; j < nr; ++j) mat_sym_vec(H, Rv + int64_t(j) * n, HR + int64_t(j) * n, n, n, 0, 1.0, 0.0);
  // The row stride stays 6 even when nr is smaller.
  double RHR[36];
  for (int j = 0; j < nr; ++j)
    for (int m = 0; m < nr; ++m) RHR[6 * j + m] = vec_dot(Rv + int64_t(j) * n, HR + int64_t(m) * n, n);
  // H can be overwritten here because HR and RHR already hold every product taken from it; row 2,
  // column 1 is element 4.
  for (int i = 0; i < n; ++i)
    for (int l = 0; l <= i; ++l) {
      double a = 0.0;
      for (int j = 0; j < nr; ++j) {
        const double* r = Rv + int64_t(j) * n;
        const double* hr = HR + int64_t(j) * n;
        a -= hr[i] * r[l] + r[i] * hr[l];
        for (int m = 0; m < nr; ++m) a += r[i] * RHR[6 * j + m] * Rv[int64_t(m) * n + l];
      }
      H[int64_t(i) * (i + 1) / 2 + l] += a;
    }
  mem_free(Rv);
  return nr;
}

void path_project_rigid_gradient(double* g, const double* x, int n) {
  double* Rv = mem_alloc_n<double>(6 * int64_t(n));
  const int nr = opt_rigid_motion_vectors(x, Rv, n);
  // Orthonormal vectors let each component be removed in turn without disturbing the others.
  for (int j = 0; j < nr; ++j) vec_axpy(g, Rv + int64_t(j) * n, n, -vec_dot(Rv + int64_t(j) * n, g, n));
  mem_free(Rv);
}

void path_lift_zero_modes(double* V, double* e, int n) {
  // A genuine mode this flat is lifted too: -0.02, 3e-12, 0.4 becomes -0.02, 0.4, 1000 after
  // sorting.
  for (int i = 0; i < n; ++i)
    if (std::fabs(e[i]) < 1e-10) e[i] = 1000.0;
  eig_sort(V, e, n, n, 1);
}
