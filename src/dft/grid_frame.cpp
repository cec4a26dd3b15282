#include <cmath>

#include "dft/grid_shell.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/vec.hpp"

void grid_atom_frame(double F[9], const double* xyz, int a, int natom) {
  // T = minus the inertia tensor of unit masses at the other atoms, each
  // damped by exp(-r^2/8); packed lower triangle xx, xy, yy, xz, yz, zz.
  double T[6];
  vec_set(T, 6, 0.0);
  const double* ra = xyz + 3 * a;
  for (int j = 0; j < natom; ++j) {
    if (j == a) continue;
    const double dx = ra[0] - xyz[3 * j];
    const double dy = ra[1] - xyz[3 * j + 1];
    const double dz = ra[2] - xyz[3 * j + 2];
    const double f = std::exp(-0.125 * (dx * dx + dy * dy + dz * dz));
    T[0] -= f * (dy * dy + dz * dz);
    T[2] -= f * (dx * dx + dz * dz);
    T[5] -= f * (dx * dx + dy * dy);
    T[1] += f * dx * dy;
    T[3] += f * dx * dz;
    T[4] += f * dy * dz;
  }
  bool zero = true;
  for (double t : T) zero = zero && t == 0.0;
  if (zero) {  // a lone atom, or all others beyond the damping's reach
    vec_set(F, 9, 0.0);
    F[0] = F[4] = F[8] = 1.0;
    return;
  }
  // Eigenvectors as rows of F, ascending eigenvalues of T (descending ones of
  // the damped inertia tensor), largest-modulus component positive.
  double e[3];
  eig_jacobi(T, F, e, 3, 0);
}
