// The force field: its parameter record, the reader and writer of the
// `mmdata` group, and the energy with its gradient, second derivatives,
// dipole and point potentials.
//
// Units: lengths in bohr, angles in radians, charges in elementary charges,
// energies in hartree (a charge product over a distance in bohr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// One parameter entry of any kind. What i1, i2 and p[] mean:
//   atom     p[0] energy per atom, p[1] charge, p[2] pair radius R, p[3] pair exponent a
//   bond     p[0] r0, p[1] force constant k, p[2] charge moved from the lower-
//            to the higher-indexed type
//   angle    p[0] theta0, p[1] k_theta, p[2] k_rr (stretch-stretch), p[3] and
//            p[4] stretch-bend constants of the bonds to the lower- and the
//            higher-indexed outer type
//   torsion  i1 multiplicity n, p[0] phase, p[1] barrier V
//   pair     read and kept, used by nothing
struct ForceFieldEntry {
  int32_t i1;
  int32_t i2;
  double p[5];
};
static_assert(sizeof(ForceFieldEntry) == 48);

constexpr int kFfMaxTypes = 128;        // types
constexpr int kFfSlots = 32;            // bond slots per type (nslots)
constexpr int kFfNameBytes = 32;        // a type name with its terminating zero
constexpr int kFfMaxBondLines = 256;    // bond lines (directed numbers 0..511)
constexpr int kFfMaxPairs = 512;        // packed pair indices
constexpr int kFfMaxAngles = 2048;      // angle lines
constexpr int kFfMaxTorsions = 8192;    // lines of each torsion kind

// The whole force field as one flat block (stored and broadcast as bytes;
// 5744648 bytes, int32 little-endian, no padding).
//   bond_slot[ntypes t + u]          slot of the bond t-u in the bond list of t, -1 none
//                                    (stride ntypes, not 128)
//   bond_number[32 t + s]            directed bond number of slot s of t, -1 none;
//                                    line e gives 2e on the second-named, 2e+1 on the
//                                    first-named type (2e+1 for a bond of one type);
//                                    its entry is bond_entry[number / 2]
//   angle_index[1024 c + 32 s + s']  angle entry of centre type c, bond slots s, s'
//   torsion1_index[1024 d + 32 s + s'], torsion2_index[...]: d a directed bond number
// Every angle and torsion entry is held under both orientations of its key.
struct ForceFieldRecord {
  int32_t ntypes;
  int32_t nslots;
  char type_name[kFfMaxTypes][kFfNameBytes];
  int32_t bond_slot[kFfMaxTypes * kFfMaxTypes];
  int32_t bond_number[kFfMaxTypes * kFfSlots];
  int32_t angle_index[kFfMaxTypes * kFfSlots * kFfSlots];
  int32_t torsion1_index[2 * kFfMaxBondLines * kFfSlots * kFfSlots];
  int32_t torsion2_index[2 * kFfMaxBondLines * kFfSlots * kFfSlots];
  ForceFieldEntry atom_entry[kFfMaxTypes];
  ForceFieldEntry bond_entry[2 * kFfMaxBondLines];
  ForceFieldEntry pair_entry[kFfMaxPairs];
  ForceFieldEntry angle_entry[kFfMaxAngles];
  ForceFieldEntry torsion1_entry[kFfMaxTorsions];
  ForceFieldEntry torsion2_entry[kFfMaxTorsions];
};
static_assert(offsetof(ForceFieldRecord, bond_slot) == 4104);
static_assert(offsetof(ForceFieldRecord, angle_index) == 86024);
static_assert(offsetof(ForceFieldRecord, atom_entry) == 4804616);
static_assert(offsetof(ForceFieldRecord, torsion2_entry) == 5351432);
static_assert(sizeof(ForceFieldRecord) == 5744648);

constexpr int64_t kFfRecordBytes = sizeof(ForceFieldRecord);

// The index of the type named name (kFfNameBytes bytes) in the record, or
// ntypes when the record has no such type.
inline int mm_type_index(const ForceFieldRecord& R, const char* name) {
  int t = 0;
  while (t < R.ntypes && std::strncmp(R.type_name[t], name, kFfNameBytes) != 0) ++t;
  return t;
}

// Fills the record (first cleared to zero) from the group `group` of file,
// which is rewound first. Every error ends the run with a message naming
// the word and what is wrong. Master only.
void mm_parse_data(FILE* file, const char* group, ForceFieldRecord* record);

// Prints the record as an `mmdata` group on standard output (pair entries
// are not written); reading the text back gives the same parameters.
void mm_write_data(const ForceFieldRecord* record);

// Reads the force-field record of the store entry store_name on the master
// into a new arena block and broadcasts it; collective. The caller releases
// it with mem_free.
ForceFieldRecord* mm_record_read(const char* store_name);

// ---- energy ------------------------------------------------------------------
//
// mm_energy: the force-field energy of N atoms with coordinates xyz (3N,
// bohr), type names (32 bytes per atom) and connection lists k (M ints per
// atom, 0-based, -1 ends a shorter list; every bond listed at both atoms).
// Outputs: *E; dipole (3) = sum of charge times position; gradient (3N);
// hessian (packed lower triangle of order 3N, element (i, j), j <= i, at
// i(i+1)/2 + j) when not null; dipole_deriv (3N x 3, the derivatives of the
// three dipole components by coordinate i = 3a + x) when not null: the
// charges follow from the types and bonds alone, so row 3a + x is q_a times
// the unit vector x; potential (npoints) of the atom charges at points (3
// per point) when npoints > 0. The connection lists are checked first, and
// every term's energy and gradient must come out finite; each failure ends
// the run with a message naming the atoms (1-based). Arena
// work space: N ints and N doubles, released before return.
void mm_energy(double* E, double* dipole, double* gradient, double* hessian, double* dipole_deriv, double* potential,
               const double* points, const double* xyz, const char* type_names, const int* k,
               const ForceFieldRecord* record, int N, int M, int npoints);

// Term functions: the energy, each atom's gradient (3 doubles) and, when H11
// is not null, the second-derivative blocks (1,1), (2,1), (2,2), ...: a
// diagonal block is a packed 3 x 3 lower triangle (xx, yx, yy, zx, zy, zz),
// block (p,q), p > q, is 3 x 3 row by row (rows: atom p's components).
// Outputs are written, not added.

// E = (k/2)(r - r0)^2, r = |x1 - x2|.
void mm_bond_term(double* E, double* g1, double* g2, double* H11, double* H21, double* H22, const double* x1,
                  const double* x2, double r0, double k);

// E = (kt/2) dt^2 + krr dr1 dr2 + k1 dr1 dt + k2 dr2 dt: t the angle at x2,
// r1 = |x1 - x2|, r2 = |x2 - x3|, d the differences from t0, r01, r02.
void mm_angle_term(double* E, double* g1, double* g2, double* g3, double* H11, double* H21, double* H22, double* H31,
                   double* H32, double* H33, const double* x1, const double* x2, const double* x3, double t0,
                   double r01, double r02, double kt, double krr, double k1, double k2);

// E = V (1 - cos(n (phi - phi0))), phi the dihedral x1-x2-x3-x4;
// par = {phi0, V}.
void mm_torsion_term(double* E, double* g1, double* g2, double* g3, double* g4, double* H11, double* H21,
                     double* H22, double* H31, double* H32, double* H33, double* H41, double* H42, double* H43,
                     double* H44, const double* x1, const double* x2, const double* x3, const double* x4,
                     const double* par, int n);

// E = (qq + exp(-alpha (r - R1 - R2))) / r, alpha = 2 a1 a2 / (a1 + a2);
// par1 = {R1, a1}, par2 = {R2, a2}.
void mm_pair_term(double* E, double* g1, double* g2, double* H11, double* H21, double* H22, const double* x1,
                  const double* x2, const double* par1, const double* par2, double qq);

// 1 / |p - q|.
double mm_inverse_distance(const double* p, const double* q);
