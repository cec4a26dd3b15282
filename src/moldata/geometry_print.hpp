// Printed geometry: coordinates, formula and the table of bonded distances.
#pragma once

// Prints the coordinates (angstrom) of N atoms (Z[N], xyz[3N] in bohr); with
// full nonzero and N >= 2 also the formula and, per atom, the distances to
// the atoms within bonding reach (sum of covalent radii plus twice their
// harmonic mean), and the largest distance of all. Master only.
void mol_print_geometry(const int* Z, const double* xyz, int N, int full);

// Covalent radius of element Z in angstrom (0 outside 0..105; 0 at Z = 0).
double mol_covalent_angstrom(int Z);
// Covalent radius of element Z in bohr (0 for Z = 0 and outside 1..105).
double mol_covalent_radius(int Z);
