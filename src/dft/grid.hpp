// The molecular grid recipe `Grid`: everything from which the points and
// quadrature weights of a fine (index 0) and a coarse (index 1) grid over the
// same radial shells are regenerated, in one fixed order.
//
// Point order of grid g: atoms a = 0 .. natom - 1 in molecule order; for each
// atom its shells i = 0 .. nradial[a] - 1, innermost first; for each shell the
// order[a][i][g] points of the Lebedev rule in the order lebedev_points writes
// them. The running count is the index of the stored point weights
// ("grid_W" for g = 0, "grid_W1" for g = 1).
//
// Stored stream of the entry (host byte order, no gaps), N = natom,
// S = nshell, 68 + 92N + 8S bytes in all:
//   0 accuracy[2], 16 cutoff[2], 32 small[2], 48 use43, 52 natom, 56 nshell,
//   60 npoints[2], 68 nradial[N], 68+4N frame[N][9], 68+76N size[N],
//   68+84N npoints_atom[N][2], 68+92N order[S][2].
//
// A record lives in the memory arena as five blocks allocated in this order:
// the head (this struct); nradial followed by npoints_atom (3N int32); frame
// followed by size (10N doubles); the per-atom pointer table of order; the
// order block (2S int32). One mem_free of the head releases the whole record.
#pragma once

#include <cstdint>

using GridOrderPair = int32_t[2];  // angular point counts {fine, coarse}

struct Grid {
  double accuracy[2];     // shell XC-energy change (hartree) that raises a shell's order: {fine, coarse}
  double cutoff[2];       // primitive value below which a Gaussian counts as vanished: {fine, coarse}
  double small[2];        // density cut-off for the functional: [1] response passes, [0] all others
  int32_t use43;          // non-zero: adaptive constructions judge shells with Slater exchange alone
  int32_t natom;          // N, atoms in molecule order
  int32_t nshell;         // S = sum of nradial
  int32_t npoints[2];     // points of the fine and coarse grid = sums of npoints_atom
  int32_t* nradial;       // [N] radial shells of each atom
  double* frame;          // [N][9] rows: row k is the axis of the k-th Lebedev coordinate; all
                          // zero until computed (the shell generator then uses the identity)
  double* size;           // [N] radial scale a (bohr) of r = -a ln(1 - x^3)
  GridOrderPair** order;  // [N] pointers into the [S] order block: order[a][i] is shell i of atom a
  int32_t* npoints_atom;  // [N][2] points of each atom {fine, coarse} = sums of its orders
};

inline constexpr int GRID_NELEM = 106;          // element tables indexed by Z = 0 .. 105
inline constexpr int32_t GRID_START_FINE = 1202;   // angular order of every shell of a new record
inline constexpr int32_t GRID_START_COARSE = 302;
inline constexpr int32_t GRID_MAX_ORDER = 5810;    // largest angular order (points per shell)

// Bytes of the stored stream of a record with natom atoms and nshell shells:
// 68 + 92 natom + 8 nshell.
int64_t grid_record_bytes(int natom, int nshell);

// Allocates a record for natom atoms and nshell shells in the arena (the five
// blocks in the order above), every field zero. The order pointers are set by
// grid_link_orders once nradial holds the shell counts. Caller owns it.
Grid* grid_alloc(int natom, int nshell);

// Points order[a] at atom a's first shell (shell index = sum of nradial[b] for
// b < a). Ends the run when the shell counts do not add up to nshell.
void grid_link_orders(Grid* grid);

// Table radial shell count for element z (0 for a dummy centre, z = 0):
// 30 for z 1-2, 40 for 3-10, 60 for 11-18, 80 for 19-36, 110 for 37-54,
// 150 for 55-86, 200 for 87-105. A grid of fine accuracy 1e-7 or coarser
// takes it as it is; grid_radial_shells raises it for tighter accuracies.
int32_t grid_default_nradial(int z);

// Default radial scale (bohr) for element z: 7.0 for the first two groups
// from lithium on (z = 3, 4, 11, 12, 19, 20, 37, 38, 55, 56, 87, 88), else 5.0.
double grid_default_size(int z);

// Radial shell count of element z for the fine-grid accuracy: the table
// count (grid_default_nradial) up to accuracy 1e-7, half the table count
// more per decade below and twice the table from the default 1e-9 on (at
// 1e-10 more shells left the angular scatter of a few 1e-7). The shells limit
// what the angular construction can reach: with the table counts the PBE
// energy of small molecules (water, ammonia, methane, formamide, benzene)
// stays up to 3e-5 hartree from the radial limit however fine the angular
// grid; with twice as many, below 1e-6 (tools/grid_default_error.py).
int32_t grid_radial_shells(int z, double accuracy);

// Radial scale for n shells that keeps at least the scale a and puts the
// outermost shell at radius sqrt(ext2) or beyond (ext2: the squared radius
// that the atom's most diffuse function must reach). The outermost radius
// of the rule grows only with ln(n), so without this a diffuse function is
// cut off: exp(-0.02 r^2) with 80 shells of scale 5 lacks 3 % of its norm.
double grid_radial_scale(double a, int n, double ext2);

// Widens the scale *a of *n shells by grid_radial_scale; with grow_count
// set, a wider scale also adds shells by the cube root of the widening (the
// inner radii grow as a x^3, so as many shells stay inside the core) and
// the scale is fitted again to the new count.
void grid_radial_reach(int32_t* n, double* a, double ext2, bool grow_count);

// Turns the input values into the record's thresholds; a negative value means
// "not given": accuracy[0] = max(1e-10, accuracy[0]); a missing accuracy[1]
// becomes max(1e-5, min(100 accuracy[0], 0.001)); a missing cutoff[0] becomes
// 0.01 accuracy[0], a given one max(1e-12, value); a missing cutoff[1] becomes
// 0.01 accuracy[1], a given one max(1e-7, value); a missing small is 1e-7.
void grid_apply_thresholds(double accuracy[2], double cutoff[2], double small[2]);

// Builds a new record (in the arena, caller owns it) for natom atoms of atomic
// numbers z[] (0 .. 105) from the per-element tables nradial_z[106] and
// size_z[106]: zero frames, every shell's orders {1202, 302}, 5810 points per
// shell in npoints_atom and npoints (the most the shells can ever hold). The
// thresholds (already through grid_apply_thresholds) and use43 are copied.
Grid* grid_create(int natom, const int32_t* z, const int32_t* nradial_z, const double* size_z,
                  const double accuracy[2], const double cutoff[2], const double small[2],
                  int32_t use43);

// Master only: stores the record under name (store_alloc of the stream size,
// then sequential writes in stream order). Rewriting an entry of the same
// size is allowed; another size ends the run through the store.
void grid_write(const char* name, const Grid* grid);

// Reads the record stored under name into a new arena record (the caller
// owns it and frees it with one mem_free of the head). The master reads; with
// bcast non-zero the head and then every array are broadcast, so that all
// processes hold the same record (collective). With bcast 0 only the
// master's copy holds data (workers get an empty record).
Grid* grid_read(int bcast, const char* name);
