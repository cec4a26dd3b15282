// The `molecule` group reader.
//
// Group syntax (tokens lower-cased; a token matches a keyword it begins):
//   $molecule [charge=q] [multiplicity=m] [units=A|...] [radius=r] [connect]
//   cartesian                      z-matrix
//     Z x y z [options]              Z                       first atom
//     set=name                       Z j r                   second
//     /            (next fragment)   Z j r k v               third
//     charge=q     (this fragment)   Z j r k v l w [options] further atoms
//     multiplicity=m                 set=name
//     z-matrix     (continue there)
//   $end
// Atom options, in this order: mass=m, type=word, k=a,b,... (1-based atoms).
// Units: a value starting with an upper-case A means angstrom (the
// default), anything else bohr. Angles in degrees. A negative reference
// -m in a z-matrix names atom m and makes the value after it a distance (see
// zmatrix.hpp for the placement rules).
#pragma once

#include <cstdio>

constexpr int kMolMaxAtoms = 16384;      // atoms of one group
constexpr int kMolMaxFragments = 16384;  // fragments of one group

// Reads occurrence (1-based) of group group_name from the file file_name
// (empty: the input file on standard input), checks charge and
// multiplicity, prints the summary when print is nonzero, stores "Natom",
// "Na", "Nb", "Ncore" and the Molecule record under store_name. Reads the
// store entry "point". Returns 0, or 1 (nothing stored) when the file holds
// fewer occurrences. Every input error ends the run with a message.
int mol_read(const char* store_name, const char* file_name, const char* group_name, int occurrence, int print);

// Parses one occurrence of the group into caller arrays sized for
// kMolMaxAtoms atoms and kMolMaxFragments fragments: xyz[3N] (bohr on
// return), Z[N], mass[N], zmat[15N] (cleared by the parser), k[32N],
// set_index[N], fragment[N], set_names and type_names [32N] bytes,
// charges and multiplicities [M+1] (entry 0 the molecule, entry f+1
// fragment f); *radius in bohr. Returns the number of atoms (at least 1),
// or -1 when the occurrence does not exist.
int mol_parse_input(double* xyz, int* Z, double* mass, int* zmat, int* k, int* set_index, int* fragment,
                    double* radius, char* set_names, char* type_names, int* charges, int* multiplicities,
                    FILE* file, const char* group_name, int occurrence);

// Replaces the connection lists (width slots per atom) by the atoms within
// bonding reach: j is listed on i (ascending, while the list has room) when
// d_ij <= r_i + r_j + 1.2 r_i r_j / (r_i + r_j), r the element's
// connection radius.
void mol_connect(int* k, const double* xyz, const int* Z, int N, int width);

// Connection radius of element Z in bohr (1.89 times the tabulated
// angstrom value); 0 outside 0..105.
double mol_connect_radius(int Z);
