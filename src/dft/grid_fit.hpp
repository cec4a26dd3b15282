// Grid passes over fitted densities handed in by the caller: point weights,
// density values, exchange-correlation energies and potential vectors of
// several density pairs, kernel contractions with perturbation densities,
// and the exchange-correlation step of the density-fitting SCF drivers.
//
// A fitted density is a coefficient vector over a basis record (the caller
// hands in the fitting basis): rho(r) = sum_k c_k phi_k(r), M = basis->nfunc.
//
// Unlike the store-driven passes of dft/grid_xc.hpp, these passes read and
// write no store entries: records and arrays come by pointer. All of them
// are collective, take their inputs from the master's arrays (broadcast to
// buffers of their own on the other processes, whose array arguments are
// neither read nor written and may be null) and leave their results on the
// master only.
//
// Grid selection by `fine`: non-zero the fine grid (order[.][0], npoints[0],
// basis cut-off cutoff[0]); zero the coarse grid (order[.][1], npoints[1],
// cutoff[1]). The functional sees the density cut-off small[0] on both.
// Weights W hold one double per point of the selected grid in point order
// (dft/grid.hpp). Functional records of derivative order 0 and 1 are served;
// others end the run (xc_functional_require).
//
// Array layouts (doubles):
//   density set           nset x M       pair i at i M
//   perturbation set      nset x nvec x M  pair i, perturbation v at (i nvec + v) M
//   energies Ex, Ec       nset
//   potential vectors     nset x M       d(Ex + Ec)/d c_k of pair i at i M + k
// closed non-zero: the beta density equals the alpha one (the beta arrays
// are not read; beta results are copies of the alpha ones).
#pragma once

#include <cstdint>

#include "dft/functional.hpp"

struct Basis;
struct Grid;
struct Molecule;

// The weight of every point of the selected grid: shell weight times the
// partition weight from the fitted atomic densities atomic (M doubles).
// W: npoints doubles; xyz: 3 npoints doubles (x, y, z of point g at 3g), or
// null on the master when the coordinates are not wanted. Timer
// "Numerical Integration".
void grid_xc_pass_b(Molecule* mol, Basis* basis, Grid* grid, double* W, double* xyz, const double* atomic,
                    int fine);

// values[g] = rho at point g of the selected grid (npoints doubles) for the
// coefficient vector coef. Timer "Numerical Integration".
void grid_integrate_pass(Molecule* mol, Basis* basis, Grid* grid, double* values, const double* coef, int fine);

// For each pair i < nset: Ex[i], Ec[i] = sum_g W[g] ex, W[g] ec and the
// potential vectors fa, fb (layouts above) at the pair's densities da, db,
// with the stored weights W. The same sums as grid_integrate_xc forms for
// the densities it reads. Ne (2 nset doubles, master; may be null): for
// pair i the grid's electron count sum_g W[g] (rho_a + rho_b) at 2i and the
// count the pair's fitted density holds (grid_fitted_electrons) at 2i + 1.
// Timer "Numerical Integration".
void grid_xc_pass_c(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* da,
                    const double* db, double* fa, double* fb, double* Ex, double* Ec, Functional functional,
                    int nset, int closed, int fine, double* Ne = nullptr);

// The kernel contracted once with each perturbation: for pair i and
// perturbation v, ra = sum_g W chi_k,c (Kaa PA + Kab PB)_c and rb = sum_g W
// chi_k,c (Kbb PB + Kab^T PA)_c, K the second derivatives at the pair's
// reference densities (xc_contract_d2_batch), P the perturbation's density
// blocks at the point: the first-order change of fa, fb along (pa, pb).
// Reference sets da, db (nset x M), perturbations pa, pb and results ra, rb
// (nset x nvec x M). Timer "Numerical Integration".
void grid_xc_pass_d(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* da,
                    const double* db, const double* pa, const double* pb, double* ra, double* rb,
                    Functional functional, int nset, int nvec, int closed, int fine);

// As grid_xc_pass_d with the third derivatives contracted twice with the
// same perturbation (xc_contract_d3_batch): the second-order change of fa,
// fb along (pa, pb), quadratic in the perturbation.
void grid_xc_pass_e(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* da,
                    const double* db, const double* pa, const double* pb, double* ra, double* rb,
                    Functional functional, int nset, int nvec, int closed, int fine);

// For every block b < n: QA[b], QB[b] = the third derivatives of the energy
// density contracted twice with (PA[b], PB[b]): QA[b][m] = sum_{x,y}
// d3e/(d rho_a,m dx dy) P_x P_y over the eight variables of both spins (QB
// with rho_b,m). Blocks of 4 doubles as in xc_contract_d2_batch; gga zero:
// component 0 alone is formed and written.
void xc_contract_d3_batch(const double* d3aaa, const double* d3aab, const double* d3abb, const double* d3bbb,
                          const double* PA, const double* PB, double* QA, double* QB, int gga, int n);

// The exchange-correlation step of the density-fitting SCF: reads the
// records (molecule, basis = fitting basis, grid) and the vectors (alpha,
// beta densities, atomic densities; M doubles each; the beta density is not
// read when closed) by name. With rebuild set, first adapts the grid's
// angular orders to the density (grid_xc_pass_a), prints " grid: %8d\n" and
// writes the grid back; with rebuild or reweight set, forms the fine
// weights (grid_xc_pass_b) and writes them under weights; otherwise reads
// them. Then integrates on the fine grid (grid_xc_pass_c, one pair) and
// writes the potential vectors under fa and fb; the master's *Ex, *Ec
// receive the energies (the other processes' are not written), and Ne[0],
// Ne[1], unless Ne is null, the grid's electron count of the pair and the
// count its fitted density holds (as grid_xc_pass_c).
// When the weights written belong to the record "Grid" under "grid_W", the
// coarse weights "grid_W1" are formed anew as well and the stored weights
// are marked current ("grid_Wok"); when a rebuilt "Grid" gets its weights
// under another name, the stored ones are marked out of date.
void grid_xc_matrix_front(const char* mol_name, const char* basis_name, const char* grid_name,
                          const char* weights_name, const char* da_name, const char* db_name, const char* fa_name,
                          const char* fb_name, const char* atomic_name, const Functional* functional, double* Ex,
                          double* Ec, int closed, int rebuild, int reweight, double* Ne = nullptr);

// The fitted density rho = sum_k c_k phi_k (basis: the fitting basis) at one
// point: out = rho, x, y, z, xx, xy, yy, xz, yz, zz, from the functions of
// the atoms whose largest extent (as the last int2e_shell_extents left it)
// reaches the point. Calling process only.
void grid_fit_density_point(const Basis* basis, const double* c, const double* point, double* out);
