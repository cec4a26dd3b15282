// The loop over atoms, radial shells and points that every grid pass shares,
// with its work buffers and the record reading common to the passes.
//
// Loop over grid g (0 fine, 1 coarse): for atom a in order, for shell
// i = 0 .. nradial[a] - 1: the radius and radial weight (grid_radial_point),
// the shell's neighbour list (grid_neighbour_atoms, once per shell), the
// order[a][i][g] points and shell weights (grid_shell_points); point j of the
// shell is evaluated by the process whose rank is j mod nproc, except in the
// passes that work on chunks of a shell's points in their compact order
// (grid_shell_compact_order): those deal whole chunks, chunk c of the pass
// (counted over all its shells) to rank c mod nproc. The global point index
// k counts every point on every process, so it indexes the stored weights
// ("grid_W", "grid_W1") on every process alike.
//
// A pass reads its records with grid_pass_open (collective), which leaves
// them and the work buffers in the arena with the Molecule as the first
// block, so that grid_pass_close (one mem_free of the Molecule) releases
// everything the pass took after it, in reverse order.
#pragma once

#include <cstdint>

#include "dft/functional.hpp"
#include "dft/grid.hpp"
#include "dft/grid_shell.hpp"
#include "runtime/msg.hpp"

struct Basis;
struct Molecule;

struct GridPass {
  Molecule* mol;      // "Molecule" (arena, first block of the pass)
  Grid* grid;         // "Grid" (arena)
  Basis* basis;       // the basis of the functions at the points (arena)
  int g;              // orders of this grid: 0 fine, 1 coarse
  int nfunc;          // functions of basis
  int owns_records;   // 1: mol, grid, basis were read by grid_pass_open
  // Work buffers (arena), sized once: GRID_MAX_ORDER points, the whole basis.
  double* xyz;        // [3 * 5810] points of the current shell
  double* wshell;     // [5810] their shell weights (Lebedev x 4 pi r^2 x radial)
  int32_t* list;      // [natom + 1] neighbour list of the current shell, ended by -1
  int32_t* start;     // [natom + 1] per list entry the first emitted function
  int32_t* index;     // [nfunc] emitted function numbers at the current point
  double* ao;         // [20 nfunc] emitted function values at the current point
  // The current shell.
  int atom, shell;    // atom and radial index
  int npts;           // its angular order on grid g
  int nlist;          // neighbour count
  int32_t own;        // the atom's position in its neighbour list
  double r, wr;       // radius and radial weight
};

// Collective. Reads "Molecule" and the grid record grid_name (both
// broadcast), then the basis record basis_name (broadcast), checks it
// (grid_ao_check_basis, messages naming pass_name) and the grid
// (grid_pass_check), and allocates the work buffers. The pass starts with
// g = 0; the caller picks g and runs grid_pass_extents with the cut-off of
// the grid in use before the first shell.
void grid_pass_open(GridPass* pass, const char* grid_name, const char* basis_name, const char* pass_name);

// The same over records the caller already holds (not owned by the pass):
// checks the basis, runs int2e_shell_extents with cut and allocates only the
// work buffers; grid_pass_close then releases the buffers alone.
void grid_pass_attach(GridPass* pass, Molecule* mol, Grid* grid, Basis* basis, double cut,
                      const char* basis_name, const char* pass_name);

// Runs int2e_shell_extents on the pass's basis with the cut-off eps.
void grid_pass_extents(GridPass* pass, double eps);

// Releases the records read by grid_pass_open (and everything the caller
// allocated after them), or the buffers of grid_pass_attach.
void grid_pass_close(GridPass* pass);

// Ends the run with "\n %s: grid '%s': ...\n" when an order is no Lebedev
// size or a grid's shells hold more points than its point count (the
// weight arrays are sized by the counts). A record as the input set-up makes
// it (every order {1202, 302}, counts of 5810 per shell) passes.
void grid_pass_check(const Grid* grid, const char* grid_name, const char* pass_name);

// Generates shell i of atom a with n points: radius, neighbour list (from the
// basis's per-atom extents), points and shell weights.
void grid_pass_shell(GridPass* pass, int a, int i, int n);

// The same, but only the points idx[0 .. count) of the shell are made (at
// their own indices of pass->xyz and pass->wshell; grid_shell_points_subset),
// for a process that evaluates only some patches of the shell.
void grid_pass_shell_part(GridPass* pass, int a, int i, int n, const int32_t* idx, int count);

// The functions of the current shell's listed atoms at point j of the shell
// with derivatives to order q (0..3): fills pass->ao, index, start; returns
// the count.
int grid_pass_ao(GridPass* pass, int j, int q);

// A pass over the caller's records on grid g (0 fine, 1 coarse): checks the
// grid, attaches the basis (basis_label names it in messages) at that grid's
// cutoff and selects g. Every array taken afterwards is released by
// grid_pass_close.
void grid_pass_open_on(GridPass* pass, Molecule* mol, Basis* basis, Grid* grid, int g, const char* basis_label,
                       const char* name);

// Sums n doubles onto the master (msg_op '+' in chunks that a 32-bit count
// holds), for arrays that may pass 2^31 elements.
void grid_sum_doubles(double* x, int64_t n);
// Broadcasts n doubles from the master in such chunks.
void grid_bcast_doubles(double* x, int64_t n);

// The master's array p, or a new arena block of n doubles on the other
// processes; and such an array holding the master's n values everywhere.
double* grid_own_array(const double* p, int64_t n);
const double* grid_input_array(const double* p, int64_t n);

// Master reads n doubles of a store entry, then broadcast (collective).
void grid_read_bcast(const char* name, double* x, int64_t n);
// Master reads one int32 of a store entry, then broadcast (collective).
int32_t grid_read_int(const char* name);

// The weights of grid g ("grid_W" for 0, "grid_W1" for 1) into w
// (npoints[g] doubles), read by the master and broadcast. Ends the run with
// "\n %s: the grid weights are out of date ...\n" unless the weight passes
// made them for the grid record now stored ("grid_Wok").
void grid_read_weights(const Grid* grid, int g, double* w, const char* pass_name);
// The check of grid_read_weights alone (collective).
void grid_weights_check(const char* pass_name);
// The same check on the master alone, which ends the whole run when it fails:
// for passes whose other processes then wait for the master's data anyway.
void grid_weights_check_master(const char* pass_name);

// Sets the store flag "grid_Wok" (master): 1 after the weight passes wrote
// both arrays, 0 when a construction rewrote "Grid" and the stored weights no
// longer belong to it.
void grid_weights_valid(int32_t ok);

// Runs point(k, j) for every point of grid g that this process owns: j is
// the point's index within the current shell (pass->xyz + 3 j, pass->wshell[j]),
// k its global index.
template <class PointFn>
void grid_pass_run(GridPass* pass, PointFn&& point) {
  const Grid* grid = pass->grid;
  int64_t k = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      const int n = grid->order[a][i][pass->g];
      grid_pass_shell(pass, a, i, n);
      for (int j = msg_rank; j < n; j += msg_nproc) point(k + j, j);
      k += n;
    }
}

// Master reads the 312-byte record "functional", then broadcast (collective).
void grid_read_functional(Functional* f);

// Master reads the record "functional" into f and the 32-bit entries
// names[0 .. n) into values[0 .. n); one broadcast carries them all
// (collective).
void grid_read_settings(Functional* f, int n, const char* const* names, int32_t* values);

// The set-up of a stored-record integration: starts the "Numerical
// Integration" timer, grid_pass_open over "Grid" with the named basis, the
// functional (which must be served by xc_functional) and the "closed" and
// "grid_fine" settings; off the fine grid the coarse grid's cutoff takes
// slot 0. The extents follow that cutoff. grid: the pass's grid.
struct GridXcSettings {
  Functional f;
  int closed, fine;
  Grid* grid;
};
GridXcSettings grid_pass_open_xc(GridPass* pass, const char* basis_name, const char* pass_name);

// Master reads the n doubles of each of the entries names[0 .. count) into
// x, x + n, ...; one broadcast of the count n doubles (collective).
void grid_read_bcast_each(int count, const char* const* names, double* x, int64_t n);

// A copy of f with Slater exchange alone (exchange XC_X_SLATER, no
// correlation, derivative order 0, exact-exchange fraction 0, DFT-exchange
// fraction 1): the functional of the adaptive constructions with use43 and
// of the local response kernel.
Functional grid_functional_slater(const Functional& f);
