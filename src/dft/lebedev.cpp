#include "dft/lebedev.hpp"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "runtime/msg.hpp"

namespace {

// Published constants 1/sqrt(2) and 1/sqrt(3) of orbits 2 and 3.
constexpr double kHalfSqrt2 = 0.7071067811865475;
constexpr double kThirdSqrt3 = 0.5773502691896258;

// Appends point (x, y, z) with weight v at position k; returns k + 1.
inline int put(double* xyz, double* w, int k, double x, double y, double z, double v) {
  xyz[3 * k] = x;
  xyz[3 * k + 1] = y;
  xyz[3 * k + 2] = z;
  w[k] = v;
  return k + 1;
}

// The eight sign combinations of (p, q, r), x slowest and z fastest.
int put_signs(double* xyz, double* w, int k, double p, double q, double r, double v) {
  for (double sx : {p, -p})
    for (double sy : {q, -q})
      for (double sz : {r, -r}) k = put(xyz, w, k, sx, sy, sz, v);
  return k;
}

}  // namespace

const LebedevRule* lebedev_rule(int n) {
  for (const LebedevRule& rule : lebedev_rule_table)
    if (rule.npoints == n) return &rule;
  return nullptr;
}

int lebedev_orbit(int code, double* xyz, double* w, double a, double b, double v) {
  int k = 0;
  switch (code) {
    case 1:
      k = put(xyz, w, k, 1.0, 0.0, 0.0, v);
      k = put(xyz, w, k, -1.0, 0.0, 0.0, v);
      k = put(xyz, w, k, 0.0, 1.0, 0.0, v);
      k = put(xyz, w, k, 0.0, -1.0, 0.0, v);
      k = put(xyz, w, k, 0.0, 0.0, 1.0, v);
      k = put(xyz, w, k, 0.0, 0.0, -1.0, v);
      break;
    case 2: {
      const double s = kHalfSqrt2;
      for (double p : {s, -s})
        for (double q : {s, -s}) k = put(xyz, w, k, 0.0, p, q, v);
      for (double p : {s, -s})
        for (double q : {s, -s}) k = put(xyz, w, k, p, 0.0, q, v);
      for (double p : {s, -s})
        for (double q : {s, -s}) k = put(xyz, w, k, p, q, 0.0, v);
      break;
    }
    case 3:
      k = put_signs(xyz, w, k, kThirdSqrt3, kThirdSqrt3, kThirdSqrt3, v);
      break;
    case 4: {
      const double c = std::sqrt(1.0 - (a + a) * a);
      k = put_signs(xyz, w, k, a, a, c, v);
      // (a, c, a): sign of c fastest, then z, then x
      for (double x : {a, -a})
        for (double z : {a, -a})
          for (double y : {c, -c}) k = put(xyz, w, k, x, y, z, v);
      // (c, a, a): sign of c fastest, then z, then y
      for (double y : {a, -a})
        for (double z : {a, -a})
          for (double x : {c, -c}) k = put(xyz, w, k, x, y, z, v);
      break;
    }
    case 5: {
      const double c = std::sqrt(1.0 - a * a);
      const double pairs[2][2] = {{a, c}, {c, a}};
      for (const auto& pq : pairs)  // (p, q, 0)
        for (double p : {pq[0], -pq[0]})
          for (double q : {pq[1], -pq[1]}) k = put(xyz, w, k, p, q, 0.0, v);
      for (const auto& pq : pairs)  // (p, 0, q)
        for (double p : {pq[0], -pq[0]})
          for (double q : {pq[1], -pq[1]}) k = put(xyz, w, k, p, 0.0, q, v);
      for (const auto& pq : pairs)  // (0, p, q)
        for (double p : {pq[0], -pq[0]})
          for (double q : {pq[1], -pq[1]}) k = put(xyz, w, k, 0.0, p, q, v);
      break;
    }
    case 6: {
      const double c = std::sqrt((1.0 - a * a) - b * b);
      k = put_signs(xyz, w, k, a, b, c, v);
      k = put_signs(xyz, w, k, a, c, b, v);
      k = put_signs(xyz, w, k, b, a, c, v);
      k = put_signs(xyz, w, k, b, c, a, v);
      k = put_signs(xyz, w, k, c, a, b, v);
      k = put_signs(xyz, w, k, c, b, a, v);
      break;
    }
    default:
      break;
  }
  return k;
}

int lebedev_points(int n, double* xyz, double* w) {
  const LebedevRule* rule = lebedev_rule(n);
  if (rule == nullptr) {
    // A grid recipe holds only rule sizes; anything else is a corrupt record.
    printf("\n lebedev_points: no rule with %d points\n", n);
    msg_abort();
  }
  int count = 0;
  for (int o = rule->first; o < rule->first + rule->norbit; ++o) {
    const LebedevOrbit& orb = lebedev_orbit_table[o];
    count += lebedev_orbit(orb.code, xyz + 3 * count, w + count, orb.a, orb.b, orb.v);
  }
  return count;
}
