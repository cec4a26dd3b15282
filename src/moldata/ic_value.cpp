// Values of the stretch, bend and torsion primitives.
#include "moldata/ic_value.hpp"

#include <cmath>
#include <numbers>

#include "runtime/linalg/vec3.hpp"

namespace {

// u = (a - b) / |a - b| by multiplication with the reciprocal length.
inline void unit_difference(double* u, const double* a, const double* b) { vec3_unit(u, u, vec3_sub(u, a, b)); }

}  // namespace

double ic_stretch_value(const double* x1, const double* x2) {
  double d[3];
  return vec3_sub(d, x1, x2);
}

double ic_bend_frame(const double* x1, const double* x2, const double* x3, IcBendFrame* f) {
  double w[3];
  f->L1 = vec3_sub(f->u, x1, x2);
  vec3_unit(f->u, f->u, f->L1);
  f->L2 = vec3_sub(f->v, x3, x2);
  vec3_unit(f->v, f->v, f->L2);
  vec3_cross(w, f->u, f->v);
  f->s = std::sqrt(vec3_dot(w, w));
  f->c = vec3_dot(f->u, f->v);
  if (f->s > 1.0) f->s = 1.0;
  double theta = std::asin(f->s);
  if (f->c < 0.0) theta = std::numbers::pi - theta;
  return theta;
}

double ic_bend_value(const double* x1, const double* x2, const double* x3) {
  IcBendFrame f;
  return ic_bend_frame(x1, x2, x3, &f);
}

double ic_torsion_value(const double* x1, const double* x2, const double* x3, const double* x4) {
  // Bond vectors pointing backwards along the chain: e1 = unit(x1 - x2),
  // e2 = unit(x2 - x3), e3 = unit(x3 - x4); plane normals w1 = e1 x e2,
  // w2 = e2 x e3 of lengths s1, s2 (the sines of the bond angles).
  double e1[3], e2[3], e3[3], w1[3], w2[3], m[3];
  unit_difference(e1, x1, x2);
  unit_difference(e2, x2, x3);
  unit_difference(e3, x3, x4);
  vec3_cross(w1, e1, e2);
  vec3_cross(w2, e2, e3);
  const double s12 = std::sqrt(vec3_dot(w1, w1)) * std::sqrt(vec3_dot(w2, w2));
  vec3_cross(m, w1, w2);
  double sn = std::sqrt(vec3_dot(m, m)) / s12;
  const double cs = vec3_dot(w1, w2) / s12;
  if (sn > 1.0) sn = 1.0;
  double phi = std::asin(sn);
  if (cs < 0.0) phi = std::numbers::pi - phi;
  if (vec3_dot(w1, e3) < 0.0) phi = -phi;
  return phi;
}
