// Exchange-correlation contribution to the nuclear gradient.
//
// E = sum over the points of the fine grid of W e, W the point's full weight
// (shell weight times partition weight), e = ex + ec at the point's spin
// densities. Every point moves rigidly with the atom that owns it, so both
// the densities at the points and the partition weights depend on the
// positions; the owner's entries of every point follow from translational
// invariance. Gradients: 3N doubles per density set, atom-major, added to.
#pragma once

#include <cstdint>

#include "dft/functional.hpp"

struct Basis;
struct Grid;
struct Molecule;

// Collective. Adds the exchange-correlation gradient of the fitted densities
// da, db (atomic_d the superposed atomic density) on the grid record to the
// gradient entry; closed nonzero for a restricted closed shell.
void grid_xc_gradient_front(const char* molecule, const char* basis2, const char* grid, const char* gradient,
                            const char* da, const char* db, const char* atomic_d, const Functional* functional,
                            int closed);

// Collective. The term of nset density sets over the fitting basis (a, b: nset
// vectors of nbf doubles each, set s at s nbf; partition: the partition
// coefficients) added to gradient (nset slices of 3N, set s at 3N s). The
// records are present on every process; the arrays are read and the
// gradient added to on the master only. closed: the beta data are the alpha
// ones (b is still broadcast). Timer "Ex. - Corr.  Gradient" started and
// stopped.
void grid_xc_gradient_pass(Molecule* molecule, Basis* basis, Grid* grid, const double* a, const double* b,
                           const double* partition, double* gradient, Functional functional, int nset, int closed);

// Collective. The same for the stored fitted densities "da", "db" over
// "Basis2" with "atomic_d", "functional" and "closed", added to the stored
// "Gradient".
void grid_xc_gradient_fit();

// Collective. The same for the densities "Da", "Db" over the orbital basis
// "Basis" (partition from the spherical-atom orbital densities), added to
// "Gradient".
void grid_xc_gradient_orbital();

// Density block u and its derivatives D[3n][4] with respect to the n
// listed atoms' positions of the packed density matrix P (count emitted
// functions, G doubles per function, L the functional's derivative order):
// rho = phi P phi, gradient components 2 phi_d P phi (L >= 1),
// D[3j+c][0] = -2 sum phi_c (P phi), D[3j+c][1+d] = -2 sum (phi_cd (P phi) +
// phi_c (P phi_d)) over the functions of entry j.
void grid_point_density_nuc_dm(const double* P, double* u, double* D, const double* values, const int32_t* index,
                               const int32_t* atom_start, int n, int G, int count, int L);

// F[i] = sum_q Da[i][q] d1a[q] + Db[i][q] d1b[q], i < m, over the four
// components when L >= 1 and the first alone for L = 0.
void grid_xc_nuc_contract(int L, const double* d1a, const double* d1b, int m, const double* Da, const double* Db,
                          double* F);

// gradient[3 atoms[j] + c] += W F[3j + c] + e dW[3j + c], j < n.
void grid_gradient_add(int n, const int32_t* atoms, const double* dW, const double* F, double* gradient, double W,
                       double e);
