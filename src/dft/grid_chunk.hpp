// Chunks of a shell's points as dense blocks for the passes over fitted
// densities (coefficient vectors over a basis): the basis-function values of
// up to GRID_CHUNK_POINTS points of the current shell (dft/grid_pass.hpp)
// side by side, so that the densities, the partition weights and the
// potential of a chunk are loops over points and the functional runs on the
// whole chunk (xc_functional_batch).
//
// Block layout (that of grid_ao_values_batch, dft/grid_ao.hpp): row u is one
// basis function (func[u], ascending global numbers: the functions of the
// listed atoms emitted at some point of the chunk), point p of the chunk is
// column p, and component c (0 value, 1..3 d/dx, d/dy, d/dz) of row u at
// point p lies at X[(u ncomp + c) lx + p]. The row length lx is the chunk's
// capacity rounded up to 8, plus 8: rows a power of two apart (4 KiB for 128
// points and four components) would all fall into the same sets of the
// first-level cache, and the kernels stream many rows at once. A function
// outside its extent at a point holds 0 there. Sums over functions run in
// row order, the order of the point evaluators, each term added with one
// rounding (fused multiply-add), so the densities and weights are the point
// kernels' values up to rounding (that of the fused products and of the
// batched exponential). The kernels run eight points per vector, on 512-bit
// vectors, or 256-bit vectors with fused multiply-add, where the processor
// has them, with the same results on every form.
//
// Per-point arrays of the kernels (out, f, w) hold GRID_CHUNK_POINTS doubles
// per component: component c of point p at [c GRID_CHUNK_POINTS + p].
#pragma once

#include <cstdint>

struct GridPass;

inline constexpr int GRID_CHUNK_POINTS = 128;  // points of one chunk (a multiple of the functional's vector width)

struct GridChunk {
  int ncomp;       // components per function and point: 1 values, 4 values and gradient
  int rows_max;    // rows allocated: the functions of the basis
  int m;           // rows in use
  int nb;          // points in use
  int cap;         // points at most: GRID_CHUNK_POINTS or fewer
  int lx;          // doubles per row of X: cap rounded up to 8, plus 8
  int32_t* func;   // [rows_max] global function of each row
  int32_t* entry;  // [natom + 1] rows of neighbour-list entry l: entry[l] .. entry[l+1] - 1
  int32_t* point;  // [GRID_CHUNK_POINTS] index within the shell of each chunk point
  double* xyz;     // [3 GRID_CHUNK_POINTS] the chunk's points (bohr)
  double* X;       // [rows_max][ncomp][lx] the block
};

// Allocates the chunk's arrays in the arena (they are released with the
// pass's buffers) for the basis of pass; ncomp 1 or 4; room for points
// points (1 .. GRID_CHUNK_POINTS; a pass that fills runs of fewer points
// keeps its block smaller).
void grid_chunk_alloc(GridChunk* chunk, const GridPass* pass, int ncomp, int points = GRID_CHUNK_POINTS);

// Releases the chunk's arrays and every arena block allocated after them.
void grid_chunk_free(GridChunk* chunk);

// Fills the chunk with the points j0, j0 + step, j0 + 2 step, ... of the
// current shell (below its npts, at most the chunk's cap of them): the
// functions of the shell's listed atoms (grid_ao_values_batch) and their first
// derivatives when ncomp is 4. Returns the index of the first point not taken.
int grid_chunk_fill(GridChunk* chunk, GridPass* pass, int j0, int step);

// Fills the chunk with the nb points points[0 .. nb) of the current shell
// (indices within the shell, 1 <= nb <= the chunk's cap), in that order: a
// run of grid_shell_compact_order (dft/grid_shell.hpp) gives a chunk on a
// compact patch of the sphere, which few functions reach.
void grid_chunk_fill_points(GridChunk* chunk, GridPass* pass, const int32_t* points, int nb);

// grid_chunk_fill_points followed by grid_chunk_expand_sets(chunk, nset,
// coef, out): the same block and the same bits; one set's sums are formed
// as the values are (more sets take the two calls).
void grid_chunk_fill_points_expand(GridChunk* chunk, GridPass* pass, const int32_t* points, int nb, int nset,
                                   const double* const* coef, double* out);

// The same points and coordinates without the block (m = 0), for the kernels
// that form the functions' sums themselves (grid_partition_weight_points_density).
void grid_chunk_set_points(GridChunk* chunk, GridPass* pass, const int32_t* points, int nb);

// out[c][p] = sum_u coef[func[u]] X[u][c][p] for every component c and point p
// of the chunk (the fitted density and its gradient), sums in row order, each
// term added by a fused multiply-add.
void grid_chunk_expand(const GridChunk* chunk, const double* coef, double* out);

// For s < nset: out[s][c][p] = sum_u coef[s][func[u]] X[u][c][p] over every
// component c and point p of the chunk, each sum in row order as
// grid_chunk_expand forms it (the same bits); the block is read once for up
// to four sets. Set s starts at out + 4 s GRID_CHUNK_POINTS (caller-owned);
// components c >= ncomp are not touched, points from nb to nb rounded up to
// 8 may be.
void grid_chunk_expand_sets(const GridChunk* chunk, int nset, const double* const* coef, double* out);

// vec[func[u]] += sum_c sum_p X[u][c][p] f[c][p] over the chunk's points and
// components (f already carries the point weights): per function one dot
// product over its rows (fused multiply-adds), eight points per lane, the
// lanes added in a fixed tree, then added to vec[func[u]] (the same bits on
// every vector form; point-by-point accumulation into vec agrees to
// rounding). f is read for the nb points only.
void grid_chunk_potential(const GridChunk* chunk, const double* f, double* vec);

// Vectors of the chunk kernels (those of dft/grid_chunk_d2.hpp and of the
// chunk partition weights too): 0 the baseline vectors, 1 256-bit vectors
// with fused multiply-add for the expansion and the potential (the baseline
// for the other kernels), 2 512-bit vectors; a negative level, or one the
// processor lacks, selects the best it has (the start-up choice). All give
// the same bits. Returns the level in effect.
int grid_chunk_set_isa(int level);
