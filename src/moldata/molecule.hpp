// The Molecule record: the one description of the molecule every later step
// reads, its stored byte layout, writer and reader, and three geometry
// routines (fragment neighbour lists, a partition into compact groups, the
// principal-axes frame).
//
// Stored layout (one named array; N atoms, M fragments; int = signed 32-bit,
// double = IEEE 64-bit, little-endian as in memory; no gaps):
//
//   offset                       field                  type
//   0                            radius                 double (bohr)
//   8                            point                  int
//   12                           N                      int
//   16                           alpha                  int
//   20                           beta                   int
//   24                           M                      int
//   28                           first_atoms            int
//   32                           reserved               int (written 0)
//   36                           Z                      int[N]
//   36 + 4N                      xyz                    double[3N]
//   36 + 28N                     charge                 double[N]
//   36 + 36N                     exponent               double[N]
//   36 + 44N                     normalisation          double[N]
//   36 + 52N                     mass                   double[N]
//   36 + 60N                     frag_charge            int[M+1]
//   40 + 60N + 4M                frag_mult              int[M+1]
//   44 + 60N + 8M                frag_alpha             int[M]
//   44 + 60N + 12M               frag_beta              int[M]
//   44 + 60N + 16M               fragment               int[N]
//   44 + 64N + 16M               list_len               int[2M]
//   44 + 64N + 24M               lists                  int[N M]
//   44 + 64N + 24M + 4NM         set_names              char[32N]
//   44 + 96N + 24M + 4NM         type_names             char[32N]
//   44 + 128N + 24M + 4NM        set_index              int[N]
//   44 + 132N + 24M + 4NM        zmat                   int[15N]
//   44 + 192N + 24M + 4NM        k                      int[32N]
//   total 44 + 320N + 24M + 4NM bytes (mol_record_bytes).
#pragma once

#include <cstdint>

constexpr int kMolNameBytes = 32;      // basis-set and type name field per atom, zero-terminated
constexpr int kMolConnectWidth = 32;   // connection slots per atom
constexpr int kMolZmatWords = 15;      // coordinate-list ints per atom (three entries of five)
constexpr int kMolHeadBytes = 36;      // radius and seven ints
// Largest coordinate, z-matrix distance, radius and constrained length, in
// the units of the input (angstrom or bohr): far beyond any molecule, and
// squares and sums of such values stay exact enough and finite.
constexpr double kMolMaxLength = 1e6;
// Closest approach of two atoms that carry a charge (bohr).
constexpr double kMolMinDistance = 1e-4;

// In-memory Molecule. Atoms are 0-based; arrays by atom unless stated.
// A record returned by mol_record_read lives in the arena: the head and four
// further blocks (list-pointer table, ints, doubles, names), all released by
// mem_free(molecule). A Molecule built by a caller may point anywhere.
struct Molecule {
  double radius;    // fragment neighbour radius, bohr
  int point;        // nonzero: point nuclei (exponent and normalisation 0)
  int N;            // atoms
  int M;            // fragments
  int first_atoms;  // own atoms of fragment 0
  int reserved;     // no meaning
  int alpha;        // alpha electrons of the molecule
  int beta;         // beta electrons
  int* Z;                  // [N] atomic numbers
  double* xyz;             // [3N] positions in bohr, x, y, z per atom
  double* charge;          // [N] nuclear charges (Z, less ECP core electrons)
  double* exponent;        // [N] finite-nucleus Gaussian exponent, bohr^-2
  double* normalisation;   // [N] finite-nucleus charge normalisation
  double* mass;            // [N] atomic masses, amu
  int* frag_charge;        // [M+1] entry 0 total charge, entry k+1 fragment k
  int* frag_mult;          // [M+1] multiplicities, same layout
  int* frag_alpha;         // [M] alpha electrons per fragment
  int* frag_beta;          // [M] beta electrons per fragment
  int* fragment;           // [N] fragment of each atom, 0-based
  int** lists;             // [M] lists[k] = block + k N: own atoms ascending, then neighbours ascending
  int* list_len;           // [2M] per fragment: own atoms, own plus neighbour atoms
  int* set_index;          // [N] count of "set" lines after the first atom and before this one
  int* zmat;               // [15N] coordinate list {type, i, j, k, l} per entry, type 0 ends it
  int* k;                  // [32N] connection lists, 0-based atoms, empty slots -1
  char* set_names;         // [32N] basis-set name per atom, empty for the default set
  char* type_names;        // [32N] type name per atom
};

// Bytes of the stored record of N atoms and M fragments.
int64_t mol_record_bytes(int N, int M);

// Carves the int fields of N atoms and M fragments from one new arena
// block, in the order of the struct (Z, fragment charges, multiplicities and
// electrons, fragment, set_index, zmat, k), with lists ints of room left
// after fragment for the caller's fragment lists; returns that room. Z is
// the block's start.
int* mol_alloc_atom_ints(Molecule* m, int64_t N, int64_t M, int64_t lists);

// Carves the per-atom values of N atoms from two new arena blocks: one of
// doubles (xyz, charge, exponent, normalisation, mass) and one of names (set
// and type names), allocated in that order.
void mol_alloc_atom_values(Molecule* m, int64_t N);

// Writes the record under store_name: store_alloc with the full size (an
// existing entry of that size is reused), then every field in stored order,
// each continuing at the entry's current position.
void mol_record_write(const char* store_name, const Molecule* molecule);

// Reads the record into a new arena Molecule (caller releases it with
// mem_free on the returned pointer). The master reads the store; with
// broadcast nonzero every process must call and receives the stored record
// (store_read_shared_from: only its stamp and size cross again while it is
// unchanged). With broadcast 0 only the master may call.
Molecule* mol_record_read(int broadcast, const char* store_name);

// Fragment lists: list k (at lists + k N, the N M block first cleared to 0)
// holds fragment k's own atoms ascending, then every other atom whose squared
// distance to one of them is below radius^2 (strictly); lengths[2k] and
// lengths[2k+1] receive the two counts.
void mol_group_neighbours(const double* xyz, const int* fragment, int* lists, int* lengths, int N, int M,
                          double radius);

// Assigns each of n atoms a group 0..m-1 (start i mod m), exchanging pairs
// of atoms between groups while that lowers sum -1/r_ij within the groups by
// at least 1e-10; at most 128 sweeps. Arena memory n^2 doubles, released.
void mol_partition_groups(const double* xyz, int* group, int n, int m);

// Mean position c (3 doubles; 0 for n = 0) of n points xyz (3n) and the
// packed (xx, xy, yy, xz, yz, zz) unweighted "inertia" tensor T (6) of
// sum (|d|^2 E - d d^T), d = x - c.
void mol_point_moments(const double* xyz, int n, double* c, double* T);

// Principal axes of the unweighted "inertia" tensor about the mean position
// c: rows a, b, e of axes are its eigenvectors in ascending eigenvalue order
// (eig_jacobi), the first negated when needed for a right-handed frame. The
// new position of each atom is (a.d, b.d, e.d), d = x - c. xyz_out may be
// xyz_in or null; centre_out (3 doubles) and axes_out (9, row by row) are
// written only when centre_out is given; extent_out, when given, receives
// the largest distance of an atom from c.
void mol_principal_axes(const double* xyz_in, double* xyz_out, double* centre_out, double* axes_out,
                        double* extent_out, int N);

// The first pair (i < j, by the sweep below) of the atoms with atomic
// number above 0, or of all atoms when dummies count, that lie closer than
// dmin: true with i, j and their distance d, else false. The atoms are
// sorted by x and each is compared with those whose x lies within dmin.
bool mol_find_close_pair(const double* xyz, const int* Z, int N, bool dummies_count, double dmin, int* i, int* j,
                         double* d);

// Prints atom's connection list "  k=%d" ",%d"... (1-based, up to the first
// empty slot or 32 entries) and a line end.
void mol_print_k_list(const int* k, int atom);
