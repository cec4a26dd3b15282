// Values of the internal-coordinate primitives: stretch, bend and torsion.
//
// A position is the address of three doubles x, y, z (atom a of a coordinate
// array starts at element 3a). Lengths come out in the unit of the positions
// (bohr throughout the program), angles in radians. The functions only read
// their arguments, check nothing and keep no state; degenerate geometries
// give the values documented below (or NaN), never a message.
//
// Every angle is taken from asin of a sine, the sign of a cosine choosing the
// branch, so that angles near 0 and pi keep their precision (an angle from
// acos of a cosine loses half the digits there).
#pragma once

// Distance |x1 - x2|.
double ic_stretch_value(const double* x1, const double* x2);

// Valence angle x1-x2-x3 at x2, 0 <= theta <= pi. Collinear atoms give
// exactly 0 (ends on one side) or pi (opposite sides).
double ic_bend_value(const double* x1, const double* x2, const double* x3);

// The frame ic_bend_value measures the angle in: unit vectors u from x2 to
// x1 and v from x2 to x3, their lengths L1 and L2, cosine c = u.v and sine
// s = |u x v| (clamped to 1). Returns the angle, as ic_bend_value.
struct IcBendFrame {
  double u[3], v[3];
  double L1, L2, s, c;
};
double ic_bend_frame(const double* x1, const double* x2, const double* x3, IcBendFrame* f);

// Dihedral angle x1-x2-x3-x4 about the bond x2-x3, -pi <= phi <= pi: the
// angle between the normals p = (x1 - x2) x (x2 - x3) and
// q = (x2 - x3) x (x3 - x4), negated when p . (x3 - x4) < 0. With this sign
// an atom placed by the z-matrix reader at torsion phi against its partners
// (mol_zmat_bond_angle_torsion) is measured back as phi. It is the opposite
// of the IUPAC sign: (1,0,0), (0,0,0), (0,0,1), (0,1,1) gives -pi/2.
// A planar chain gives 0 (cis) or +pi (trans); a linear angle at x2 or x3
// gives NaN.
double ic_torsion_value(const double* x1, const double* x2, const double* x3, const double* x4);
