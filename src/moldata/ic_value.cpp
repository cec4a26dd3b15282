// Values of the stretch, bend and torsion primitives.
#include "moldata/ic_value.hpp"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void cross3(double* c, const double* a, const double* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// u = (a - b) / |a - b| by multiplication with the reciprocal length.
inline void unit_difference(double* u, const double* a, const double* b) {
  for (int x = 0; x < 3; ++x) u[x] = a[x] - b[x];
  const double inv = 1.0 / std::sqrt(dot3(u, u));
  for (int x = 0; x < 3; ++x) u[x] *= inv;
}

}  // namespace

double ic_stretch_value(const double* x1, const double* x2) {
  const double d[3] = {x1[0] - x2[0], x1[1] - x2[1], x1[2] - x2[2]};
  return std::sqrt(dot3(d, d));
}

double ic_bend_value(const double* x1, const double* x2, const double* x3) {
  double u[3], v[3], w[3];
  unit_difference(u, x1, x2);
  unit_difference(v, x3, x2);
  cross3(w, u, v);
  double s = std::sqrt(dot3(w, w));
  const double c = dot3(u, v);
  if (s > 1.0) s = 1.0;
  double theta = std::asin(s);
  if (c < 0.0) theta = kPi - theta;
  return theta;
}

double ic_torsion_value(const double* x1, const double* x2, const double* x3, const double* x4) {
  // Bond vectors pointing backwards along the chain: e1 = unit(x1 - x2),
  // e2 = unit(x2 - x3), e3 = unit(x3 - x4); plane normals w1 = e1 x e2,
  // w2 = e2 x e3 of lengths s1, s2 (the sines of the bond angles).
  double e1[3], e2[3], e3[3], w1[3], w2[3], m[3];
  unit_difference(e1, x1, x2);
  unit_difference(e2, x2, x3);
  unit_difference(e3, x3, x4);
  cross3(w1, e1, e2);
  cross3(w2, e2, e3);
  const double s12 = std::sqrt(dot3(w1, w1)) * std::sqrt(dot3(w2, w2));
  cross3(m, w1, w2);
  double sn = std::sqrt(dot3(m, m)) / s12;
  const double cs = dot3(w1, w2) / s12;
  if (sn > 1.0) sn = 1.0;
  double phi = std::asin(sn);
  if (cs < 0.0) phi = kPi - phi;
  if (dot3(w1, e3) < 0.0) phi = -phi;
  return phi;
}
