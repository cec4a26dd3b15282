// Basis functions and their Cartesian derivatives at one grid point.
//
// A basis function is phi(r) = g(|r - A|^2) S_lm(r - A): the contracted
// radial factor g(s) = sum_p c_p exp(-alpha_p s) over the atom's shared
// primitive list times a real solid harmonic S_lm = sqrt(4 pi) Y_lm r^l
// (integrals/harmonics/solid.hpp; normalisation lives in the coefficients).
//
// The evaluators emit only the functions that can be non-zero at the point:
// of the listed atoms (list order), the contracted shells (record order) of
// which some primitive lies inside its squared extent, each with its 2l + 1
// harmonics in the order m = 0, +1, -1, +2, -2, ... An atom farther than its
// first (widest) primitive's extent emits nothing; a primitive farther than
// its own extent is skipped; equality counts as inside. The extents are those
// int2e_shell_extents (moldata/extent.hpp) left in the record.
//
// Outputs, all owned by the caller and sized for the whole basis:
//   values      G doubles per emitted function, function-major: the k-th
//               emitted function's group starts at values[k G]. Group order:
//               value; d/dx, d/dy, d/dz; xx, yy, zz, xy, xz, yz; xxx, yyy,
//               zzz, xxy, xxz, xyy, yyz, xzz, yzz, xyz (each evaluator the
//               prefix of G = 1, 4, 10, 20 entries). These second and third
//               derivative orders differ from the pairs and triples of the
//               functional blocks (dft/xc.hpp).
//   index       global 0-based function number of each emitted function
//               (ascending when the atom list is)
//   atom_start  [nlist + 1]: functions emitted before list entry i; the last
//               entry is the total
// The atom list ends at its first negative entry. Returns the number of
// emitted functions.
#pragma once

#include <cstdint>

struct Basis;

inline constexpr int GRID_AO_MAX_L = 9;  // highest angular momentum of the evaluators

int grid_ao_values(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                   int32_t* index, int32_t* atom_start);
int grid_ao_values_d1(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start);
int grid_ao_values_d2(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start);
int grid_ao_values_d3(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start);

// The evaluator of derivative order q (0..3), G = (q+1)(q+2)(q+3)/6.
int grid_ao_values_order(int q, const Basis* basis, const double* point, const int32_t* atoms,
                         double* values, int32_t* index, int32_t* atom_start);

// ---- Many points at once ------------------------------------------------
// The functions of the listed atoms at the n points xyz (3 doubles per point,
// bohr) with derivatives to order q (0..3), G = (q+1)(q+2)(q+3)/6, points
// fastest. Emitted: of the listed atoms (list order), the contracted shells
// (record order) of which some primitive lies inside its squared extent at
// one point of the batch at least, each with its 2l + 1 harmonics in the
// order above. The same extent rules as the point evaluators hold per point,
// so a function is 0 at the points where they would not emit it, and every
// value equals theirs up to the rounding of the exponential (a few ulp,
// runtime/linalg/vec_exp.hpp).
// Outputs, owned by the caller:
//   values      component c of the k-th emitted function at point p in
//               values[(k G + c) ld + p]; ld >= n rounded up to
//               GRID_AO_LANES. Positions n .. of that rounding are written
//               too (the last point's values).
//   index       global 0-based function number of each emitted function
//   atom_start  [nlist + 1]: functions emitted before list entry i
// Returns the number of emitted functions. Takes its work space from the
// arena and releases it before it returns.
inline constexpr int GRID_AO_LANES = 8;  // the row length ld is a multiple of this at least n

int grid_ao_values_batch(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms, double* values,
                         int ld, int32_t* index, int32_t* atom_start);

// Sums over the functions instead of their values, as the partition weights
// and fitted densities of a chunk take them: the values of order 0 formed as
// grid_ao_values_batch forms them, each added where it is formed and never
// stored. Per list entry i and point p, rho[i ld + p] = sum of coef[f]
// phi_f(p) over the entry's emitted functions f (emission order, from +0);
// per set s < nset (0..2), out[s lo + p] += dens[s][f] phi_f(p) over all
// emitted functions in the same order. Each term is added with one rounding
// (fused multiply-add), so the sums are those of a fused multiply-add sweep
// over the rows of the value block. The caller clears rho (every entry) and
// out first; both are written for the points n .. n rounded up to
// GRID_AO_LANES too (the last point's sums), ld and lo at least that long.
// index and atom_start as for grid_ao_values_batch. Takes its work space from
// the arena and releases it before it returns.
void grid_ao_sums_batch(const Basis* basis, const double* xyz, int n, const int32_t* atoms, const double* coef,
                        int nset, const double* const* dens, double* rho, int ld, double* out, int lo, int32_t* index,
                        int32_t* atom_start);

// grid_ao_values_batch of order q (0 or 1), with G = 1 or 4 components,
// together with the sums of one coefficient vector over the emitted
// functions: out[c lc + p] += coef[f] phi_f,c(p) for c < G, over the emitted
// functions in emission order, each term added with one rounding (fused
// multiply-add), so that a caller that clears out first gets the sums of a
// fused multiply-add sweep over the block's rows. Written for the points
// n .. n rounded up to GRID_AO_LANES too.
int grid_ao_values_sums_batch(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms,
                              double* values, int ld, int32_t* index, int32_t* atom_start, const double* coef,
                              double* out, int lc);

// The sums of nv coefficient vectors (1..3) over each list entry's functions
// with derivatives to order q (1 or 2: G = 4 or 10 components), formed as
// the functions' values are and never stored: per vector v, entry i,
// component c and point p, out[v][(i G + c) lo + p] = sum of coef[v][f]
// phi_f,c(p) over the entry's emitted functions f in emission order from +0,
// each term added with one rounding (fused multiply-add). These are the bits
// of grid_chunk_expand (dft/grid_chunk.hpp) over the entry's rows of the
// block of grid_ao_values_batch. Every entry is written, zeros where it
// emits nothing, at the points 0 .. n rounded up to GRID_AO_LANES (the
// lanes past n hold the last point's sums); lo is at least that long.
// index and atom_start as for grid_ao_values_batch. Takes its work space
// from the arena and releases it before it returns.
// Vectors of one call: three vectors' 30 sums with second derivatives
// already exceed the 32 vector registers; callers with more keep the block.
inline constexpr int GRID_AO_ENTRY_SUMS_MAX = 3;

void grid_ao_entry_sums_batch(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms, int nv,
                              const double* const* coef, double* const* out, int lo, int32_t* index,
                              int32_t* atom_start);

// Instruction set of the batched evaluators (grid_ao_values_batch and the
// three with sums): 0 two points per 128-bit vector (every x86-64
// processor), 1 four points per 256-bit vector with fused multiply-add, 2
// eight points per 512-bit vector; a negative level, or one the processor
// lacks, selects the best it has (the start-up choice). Returns the level in
// effect; the results are the same bit for bit.
int grid_ao_batch_set_isa(int level);

// Checks what the evaluators rely on in a basis record just read: every
// atom's angular momenta at most 9, its exponents ascending (the first
// primitive the widest) and positive. Prints "\n %s: atom %d of '%s': ...\n"
// naming the pass, the 1-based atom and the record, and ends the run.
void grid_ao_check_basis(const Basis* basis, const char* name, const char* pass);
