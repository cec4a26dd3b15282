// Lebedev angular quadrature on the unit sphere: the 32 published rules of
// 6 to 5810 points (degrees of exactness 3 to 131).
//
// A rule is a list of orbits of the octahedral group; every point of an orbit
// carries the orbit's weight v. Weights are normalised to sum to 1 over a rule
// (the caller applies 4 pi); some rules have orbits of negative weight.
//
// Orbit codes and the order of their points (part of the molecular grid's
// point order, hence of the layout of the stored grid weights):
//   1:  6 points (1,0,0), (-1,0,0), (0,1,0), (0,-1,0), (0,0,1), (0,0,-1)
//   2: 12 points, s = 0.7071067811865475: (0,+-s,+-s), (+-s,0,+-s), (+-s,+-s,0),
//      in each block the later sign fastest
//   3:  8 points (+-s,+-s,+-s), s = 0.5773502691896258, x sign slowest, z fastest
//   4: 24 points, c = sqrt(1 - (a + a) a): (+-a,+-a,+-c) x slowest, z fastest;
//      (+-a,+-c,+-a) sign of c fastest, then z, then x; (+-c,+-a,+-a) sign of
//      c fastest, then z, then y
//   5: 24 points, c = sqrt(1 - a a): blocks (a,c,0), (c,a,0), (a,0,c), (c,0,a),
//      (0,a,c), (0,c,a), in each the sign of the first non-zero slowest
//   6: 48 points, c = sqrt((1 - a a) - b b): blocks (a,b,c), (a,c,b), (b,a,c),
//      (b,c,a), (c,a,b), (c,b,a), signs of x, y, z with x slowest, z fastest
// The two s values are the published constants, not computed square roots.
#pragma once

// One orbit of a rule: code 1 to 6, generating parameters a, b (0 where the
// code does not use them), weight v of each of its points.
struct LebedevOrbit {
  int code;
  double a;
  double b;
  double v;
};

// One rule: its point count, degree of exactness, first orbit in
// lebedev_orbit_table and number of orbits.
struct LebedevRule {
  int npoints;
  int degree;
  int first;
  int norbit;
};

inline constexpr int LEBEDEV_NRULE = 32;
inline constexpr int LEBEDEV_NORBIT = 1287;   // orbits of all 32 rules
inline constexpr int LEBEDEV_MAX_POINTS = 5810;  // sizes every caller's point buffer

// The published parameters (16 significant digits), rules in increasing size,
// orbits of a rule in the order of the published tables: the code 1, 2, 3
// orbits it has, then its code 4, code 5 and code 6 orbits. Generated into
// lebedev_table.cpp by tools/lebedev_gen.py.
extern const LebedevOrbit lebedev_orbit_table[LEBEDEV_NORBIT];
extern const LebedevRule lebedev_rule_table[LEBEDEV_NRULE];

// The rule with exactly n points, or null when there is none.
const LebedevRule* lebedev_rule(int n);

// Writes the n points of the rule with n points as x, y, z triples into xyz
// (3n doubles, caller's) and their weights into w (n doubles); returns n.
// A count that is not one of the 32 rule sizes ends the run with a message.
int lebedev_points(int n, double* xyz, double* w);

// Writes the points of one orbit (code 1 to 6, parameters a, b and weight v;
// unused parameters passed as 0) into xyz (3 per point) and w; returns their
// number (6, 12, 8, 24, 24 or 48). Any other code writes nothing, returns 0.
int lebedev_orbit(int code, double* xyz, double* w, double a, double b, double v);
