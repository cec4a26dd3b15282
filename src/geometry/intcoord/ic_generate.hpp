// Bonds from element-pair distance thresholds and the automatic generation
// of a redundant internal-coordinate list from them.
//
// Neighbour table: per atom a count and a row of maxnb (64) atom numbers at
// nbr + maxnb a, in the order the bonds were added; bonds are symmetric.
// Fatal conditions print their message and end the run (msg_abort):
// "connect?\n" (a bond recorded on one side only), " too many bonds.\n" (a
// row is full), "MaxK=%d\n" (more coordinates than the capacity).
#pragma once

#include "geometry/intcoord/ic_prim.hpp"

// Bond distance threshold (bohr) of atomic numbers Z1, Z2 with r1, r2 their
// covalent radii: covalent nonzero: (r1 + r2) + 4 scale r1 r2/(r1 + r2);
// otherwise the hydrogen-bond threshold, the partner distance of the heavier
// atom + 2 scale r(H) when the lighter is hydrogen and the heavier N, O, F
// or S (0 for other pairs). Always called with scale 0.3.
double ic_bond_threshold(int Z1, int Z2, int covalent, double scale);

// Adds to the neighbour table (counts valid, zero for a new table): the
// covalent bonds, then hydrogen bonds between atoms without a common
// neighbour, then bonds that join the connected fragments into one (the
// closest pair of two fragments and every pair within 1.3 times its
// distance). xyz in bohr, 3 per atom.
void ic_connectivity(int* nbr, int* count, const double* xyz, const int* Z, int natoms, int maxnb);

// 0 when the path a-b-c is bent (1 - cos^2 > tol^2 for the angle between
// b - a and c - b), else 1 when it goes straight on, -1 when it folds back.
int ic_linear_test(const double* a, const double* b, const double* c, double tol);

// 0 when the normalised triple product (b - a) . ((c - b) x (d - c)) of the
// chain a-b-c-d exceeds tol, else 1 when it is positive, -1 otherwise.
int ic_planar_test(const double* a, const double* b, const double* c, const double* d, double tol);

// Writes the coordinate list of one geometry (stretches, bends, torsions,
// out-of-plane torsions, linear-bend pairs along straight chains), ended by
// a type-0 record, and returns the count. list holds capacity + 1 records.
// Scratch: 67 ints per atom from the arena.
int ic_generate(InternalCoordinate* list, const double* xyz, const int* Z, int natoms, int capacity);

// The same for two geometries of one molecule: the union of both bond sets,
// bends straight in neither geometry (tolerance 0.001), every other test
// passed in both, linear centres straight in either.
int ic_generate_two(InternalCoordinate* list, const double* xyz1, const double* xyz2, const int* Z, int natoms,
                    int capacity);
