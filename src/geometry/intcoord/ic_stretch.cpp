// Stretch: the distance r = |x_i - x_j| with u = (x_i - x_j)/r as gradient of
// atom i and M = (E - u u^T)/r as its second derivative.
#include "geometry/intcoord/ic_prim.hpp"
#include "geometry/intcoord/ic_prim_util.hpp"

double ic_stretch_full(const double* xi, const double* xj, double* gi, double* gj, double* d11, double* d21,
                       double* d22) {
  const double r = ic_stretch_value(xi, xj);
  if (gi == nullptr) return r;
  double d[3], u[3];
  vec3_sub(d, xi, xj);
  vec3_unit(u, d, r);
  for (int x = 0; x < 3; ++x) {
    gi[x] = u[x];
    gj[x] = -u[x];
  }
  if (d11 == nullptr) return r;
  const double inv = 1.0 / r;
  double M[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) M[a][b] = ((a == b ? 1.0 : 0.0) - u[a] * u[b]) * inv;
  icp::put_diag_block(d11, M);
  icp::put_diag_block(d22, M);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) d21[3 * a + b] = -M[a][b];
  return r;
}

double ic_stretch_value_grad(const double* xi, const double* xj, double* gi, double* gj) {
  return ic_stretch_full(xi, xj, gi, gj, nullptr, nullptr, nullptr);
}
