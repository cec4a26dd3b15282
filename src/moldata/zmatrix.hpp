// Z-matrix placement and the writer of `molecule` groups.
//
// Coordinate list (Molecule::zmat): entries of five ints {type, i, j, k, l},
// atoms 0-based, type 1 stretch (i, j), 2 bend (i, j, k; angle at j),
// 3 torsion (i, j, k, l); unused atom slots 0; type 0 ends the list. A
// molecule given in Cartesian form has type 0 in its first entry. From a
// z-matrix the second atom adds entry 0, the third entries 1 and 2, and atom
// i >= 3 entries 3i - 6 .. 3i - 4.
//
// Placement: A, B, C are the positions (three doubles) of the reference atoms
// j, k, l; out receives the new position; lengths in the input's units,
// angles in radians. Each returns false, with out untouched, where the
// geometry leaves the position undefined (coincident or collinear reference
// atoms, a zero length it divides by, angles or distances that cannot be met
// beyond rounding); the reader then refuses the line.
#pragma once

struct Molecule;

// Bond r to A, angle theta between the new bond and A->B, torsion phi about
// A-B against C (the sign of ic_torsion_value). Without C (null): the new
// atom lies in the xz plane through A, at angle theta from A->B, which is
// (A_x + r sin theta, A_y, A_z + s r cos theta), s = sign of B_z - A_z (+1 for
// 0), when A->B is along z.
bool mol_zmat_bond_angle_torsion(const double* A, const double* B, const double* C, double* out, double r,
                                 double theta, double phi);

// Bond r to A, angle theta towards B and angle phi towards C, both at A; the
// new atom on the side of e1 x f (e1 = unit(B - A), f the part of unit(C - A)
// orthogonal to e1).
bool mol_zmat_bond_two_angles(const double* A, const double* B, const double* C, double* out, double r,
                              double theta, double phi);

// Distance r to A and s to B (the angle at A from the law of cosines,
// clamped to a valid cosine), torsion phi against C (C may be null).
bool mol_zmat_two_bonds_torsion(const double* A, const double* B, const double* C, double* out, double r,
                                double s, double phi);

// Distances r, s, t to A, B, C.
bool mol_zmat_three_bonds(const double* A, const double* B, const double* C, double* out, double r,
                          double s, double t);

// Prints the molecule as a `molecule` group, every line behind prefix, lengths
// in angstrom, angles in degrees: form 0 gives the z-matrix form (values
// recomputed from the current positions) when the molecule has a coordinate
// list, any other form the Cartesian form. No units, radius, connect or
// fragment charges are written. Prints on the master only.
void mol_write_input(const Molecule* molecule, const char* prefix, int form);
