// Atomic partition weights of the molecular grid and the stored point
// weights "grid_W" (fine grid) and "grid_W1" (coarse grid).
//
// A point of atom A's shells gets the weight: shell weight (Lebedev x 4 pi
// r^2 x radial) times w_A = p_A / sum_B p_B over the atoms B of the shell's
// neighbour list, p_B the spherical density of atom B at the point raised to
// the power 4/3. Two atomic density models:
//   fitted      "atomic_d", coefficients over the fitting basis "Basis2" (the
//               coefficients of an atom's functions describe that atom alone);
//   orbitals    the spherical-atom orbitals of each AtomBasis of "Basis":
//               atomic_orbitals (orbital k as nf consecutive coefficients) with
//               the occupation weights atomic_occupations.
// The weight arrays hold one double per point in the point order of the grid
// record (dft/grid.hpp), for the current point counts; bytes past them are
// left as they were. Both arrays are always made together.
//
// Neighbour data handed to the kernels (from the basis-function evaluators,
// dft/grid_ao.hpp, over the listed atoms): ao, stride doubles per emitted
// function (1 values, 4 with first derivatives, 10 with second); fidx the
// emitted function numbers; ranges[l] .. ranges[l+1] - 1 the functions of
// list entry l. Derivative outputs refer to list entries, not atoms: entry l
// holds the derivatives with respect to the position of the l-th listed atom.
#pragma once

#include <cstdint>

struct AtomBasis;
struct Basis;
struct Grid;
struct GridChunk;
struct GridPass;
struct Molecule;

// Collective. Both weight arrays from the fitted atomic densities ("Molecule",
// "Grid", "Basis2", "atomic_d"); the coarse grid first, then the fine one,
// with the basis extents of cutoff[0] for both. Master writes "grid_W1" and
// "grid_W". Timer "Grid Construction".
void grid_weights();

// The fitted-model weights of the points of grid g that this process
// evaluates, the shells' patches dealt whole to the processes
// (dft/grid_patch.hpp; pass->g becomes g): W[k] for the point of global
// index k and, when xyz is given, its coordinates at xyz + 3k; other entries
// are left as they were. Partition weights as grid_partition_weight of order
// 0, from grid_partition_weight_chunk.
void grid_weights_fitted_points(GridPass* pass, int g, const double* coef, double* W, double* xyz);

// Collective. The same from the spherical-atom orbitals of "Basis".
void grid_weights_orbital();

// Collective. The weights of one grid of the given records (fine when fine
// is non-zero, with that grid's cut-off) from the spherical-atom orbitals of
// basis; the master's W (npoints of that grid) receives the sum over the
// processes, the others use scratch of their own (W may be null there).
// Timers "Grid Construction" and "Numerical Integration".
void grid_weights_density(Molecule* mol, Basis* basis, Grid* grid, double* W, int fine);

// Multiplies *w by the partition weight of list entry own among n listed
// atoms, the atomic densities being coef (over all functions) on the emitted
// functions. order 1 also writes grad[3n] = the derivative of the weight
// through the denominator sum with respect to each listed atom's position
// (the numerator's own-atom dependence is the caller's); order 2 also the
// lower block triangle of hess (3n x 3n by rows: off-diagonal blocks whole,
// diagonal blocks lower triangle). Densities pass the floor of
// xc_density_guard with cut 1e-7. A non-positive sum gives *w = 0 and zero
// derivatives. stride >= 4 for order 1, >= 10 for order 2.
void grid_partition_weight(int own, int n, const int32_t* ranges, const int32_t* fidx, const double* ao,
                           int stride, const double* coef, double* w, double* grad, double* hess, int order);

// Multiplies *w by the partition weight from the spherical-atom orbitals of
// atoms[list[l]] (one AtomBasis pointer per atom); first[A] is atom A's first
// function (natom + 1 entries). Densities are floored at 1e-12.
void grid_partition_weight_orbital(double* w, AtomBasis* const* atoms, const double* ao, const int32_t* list,
                                   const int32_t* ranges, const int32_t* fidx, const int32_t* first, int n,
                                   int own, int stride);

// As grid_partition_weight_orbital, and writes grad[3n] (denominator term, as
// in grid_partition_weight); stride >= 4.
void grid_partition_weight_orbital_d1(double* w, double* grad, AtomBasis* const* atoms, const double* ao,
                                      const int32_t* list, const int32_t* ranges, const int32_t* fidx,
                                      const int32_t* first, int n, int own, int stride);

// The kernels on whole chunks (dft/grid_chunk.hpp): w[p] (chunk->nb
// doubles) multiplied by the partition weight of list entry own among the n
// listed atoms at each chunk point, from the chunk's rows of each entry
// (chunk->entry). The densities are summed in row order as the point
// kernels sum them; the powers are g cbrt(g) (vec_cbrt_lanes), which may
// differ from pow(g, 4/3) in the last bits.
//   fitted    grid_partition_weight of order 0: atomic densities coef over
//             all functions, floored by xc_density_guard with cut 1e-7.
//   orbital   grid_partition_weight_orbital: the spherical-atom orbitals of
//             atoms[list[l]], first[A] atom A's first function; densities
//             floored at 1e-12. One arena block per call.
void grid_partition_weight_chunk(const GridChunk* chunk, int own, int n, const double* coef, double* w);
void grid_partition_weight_orbital_chunk(const GridChunk* chunk, AtomBasis* const* atoms, const int32_t* list,
                                         const int32_t* first, int n, int own, double* w);

// The fitted partition powers of one list entry at n8 points (a multiple of
// 8; every rho[p] finite), as grid_partition_weight_chunk forms them:
// S[p] += p_l and, when own, pown[p] = p_l, with p_l = g^(4/3) = g cbrt(g)
// of the density floor g = xc_density_guard(rho[p], 1e-7), and
// dp[p] = dp_l/drho = g' (4/3) p_l / g, g' the floor's derivative (the
// kernel of order 1 of grid_partition_weight, to the last bits of the cube
// root and of the floor's exponential and logarithm).
void grid_partition_powers_d1(const double* rho, int n8, bool own, double* S, double* pown, double* dp);

// grid_partition_weight_chunk together with grid_chunk_expand_sets of the
// nset (0, 1 or 2) coefficient vectors dens into out (set s at
// out + 4 s GRID_CHUNK_POINTS, as there) for a chunk that needs only its
// points (grid_chunk_set_points): the functions of pass's basis at the
// listed atoms are summed as they are formed (grid_ao_sums_batch), in the
// order and with the roundings of the block's sums, so w and out get the
// same bits as the two calls on a chunk with its block of values. The
// chunk's func and entry receive the emitted functions; its block is not
// touched.
void grid_partition_weight_points_density(GridChunk* chunk, const GridPass* pass, int own, int n,
                                          const double* coef, double* w, int nset, const double* const* dens,
                                          double* out);
