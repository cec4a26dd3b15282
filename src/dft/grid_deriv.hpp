// Second-derivative passes over fitted densities for the analytic Hessian:
// the exchange-correlation kernel matrix of the fitting basis, the nuclear
// derivatives of the fitted potential vectors and the exchange-correlation
// term of the Hessian.
//
// All three run on the fine grid (order[.][0], cutoff[0]) and form the point
// weights themselves: shell weight times the partition weight of the fitted
// atomic densities `atomic` (as "grid_W" holds them). The densities are
// fitted spin densities over the fitting basis (M functions), held fixed;
// every point moves with its owner atom (dft/grid_nuc.hpp). Arrays are read
// and results left on the master only; the other processes use arrays of
// their own. Functional records of derivative order 0 and 1 are served.
#pragma once

#include <cstdint>

#include "dft/functional.hpp"

struct Basis;
struct Grid;
struct Molecule;

// One spin block of the kernel matrix: the second derivatives of Exc with
// respect to two coefficients, at the densities da, db (M doubles; db not
// read when closed), density cut-off small[1]. mode -1 alpha-alpha, 1
// beta-beta: packed lower triangle, M(M+1)/2 doubles, (mu, nu <= mu) at
// mu(mu+1)/2 + nu; mode 0 alpha-beta: full M x M, row mu the beta function
// and column nu the alpha function, (mu, nu) at mu M + nu. closed: the
// packed alpha-alpha plus alpha-beta kernel, whatever the mode. Rows are
// dealt to the processes by mu mod P and sent to the master in ascending
// order. Timer "Ex. - Corr.  Response".
void grid_xc_response_pass(Molecule* mol, Basis* basis, Grid* grid, const double* da, const double* db,
                           const double* atomic, double* out, Functional functional, int mode, int closed);

// Nuclear derivatives of the potential vectors of nset density pairs:
// outa[s (3N M) + (3A + c) M + mu] = d fa_mu / d R_A,c for set s (outb the
// same for beta; neither written nor summed when closed). Sources: the
// weights, the densities at the points and the function mu itself. The
// results are overwritten. Timer "Ex. - Corr.  1st Derivatives".
void grid_xc_deriv1(Molecule* mol, Basis* basis, Grid* grid, const double* da, const double* db,
                    const double* atomic, double* outa, double* outb, Functional functional, int nset, int closed);

// Adds d2 Exc / dR dR' (coefficients fixed) of each of nset density pairs to
// the master's packed Hessians hess (nset x (3N)(3N+1)/2 doubles, element
// (I, J <= I) at I(I+1)/2 + J, I = 3A + c). Timer "Ex. - Corr.  2nd
// Derivatives".
void grid_xc_deriv2(Molecule* mol, Basis* basis, Grid* grid, const double* da, const double* db,
                    const double* atomic, double* hess, Functional functional, int nset, int closed);
