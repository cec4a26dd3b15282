#include "dft/grid_shell.hpp"

#include <cmath>

#include "dft/lebedev.hpp"

namespace {

constexpr double kFourPi = 12.566370614359172;

}  // namespace

void grid_radial_point(double* r, double* w, int n, int i, double a) {
  const double x = (i + 1.0) / (n + 1.0);
  const double x3 = x * x * x;
  *r = -a * std::log(1.0 - x3);
  *w = 3.0 * a * x * x / ((n + 1.0) * (1.0 - x3));
}

void grid_shell_points(int n, double* xyz, double* w, const double* centre, const double F[9],
                       double r, double wr) {
  static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool zero = true;
  for (int k = 0; k < 9; ++k) zero = zero && F[k] == 0.0;
  const double* f = zero ? kIdentity : F;
  const double cx = centre ? centre[0] : 0.0;
  const double cy = centre ? centre[1] : 0.0;
  const double cz = centre ? centre[2] : 0.0;
  lebedev_points(n, xyz, w);
  for (int p = 0; p < n; ++p) {
    double* q = xyz + 3 * p;
    const double x = q[0], y = q[1], z = q[2];
    q[0] = r * (x * f[0] + y * f[3] + z * f[6]) + cx;
    q[1] = r * (x * f[1] + y * f[4] + z * f[7]) + cy;
    q[2] = r * (x * f[2] + y * f[5] + z * f[8]) + cz;
  }
  const double factor = ((r * kFourPi) * r) * wr;  // 4 pi r^2 times the radial weight
  for (int p = 0; p < n; ++p) w[p] *= factor;
}

int grid_neighbour_atoms(int natom, const double* xyz, const double* ext2, int a, int32_t* list,
                         int32_t* own, double r) {
  int count = 0;
  if (natom <= 0) {
    list[0] = -1;
    return 0;
  }
  const double* ra = xyz + 3 * a;
  for (int j = 0; j < natom; ++j) {
    const double dx = xyz[3 * j] - ra[0];
    const double dy = xyz[3 * j + 1] - ra[1];
    const double dz = xyz[3 * j + 2] - ra[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz) - r;  // distance outside the sphere
    if (j == a) *own = count;
    if (j == a || d < 0.0 || d * d < ext2[j]) list[count++] = j;
  }
  list[count] = -1;
  return count;
}
