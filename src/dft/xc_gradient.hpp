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

// Collective. As grid_xc_gradient_pass, for the integrand
//   e* = e(u0) + d1 . x1 + 1/4 x2 . d2 . x2
// of a reference pair (a0, b0), a linear pair (a1, b1) and a quadratic pair
// (a2, b2) (six arrays of nset nbf; u0, x1, x2 their density blocks, d1 and
// d2 the first and second derivatives of e at u0): third derivatives of the
// functional enter. Zero linear and quadratic pairs give the result of
// grid_xc_gradient_pass for the reference pair.
void grid_xc_gradient_pass_b(Molecule* molecule, Basis* basis, Grid* grid, const double* a0, const double* b0,
                             const double* a1, const double* b1, const double* a2, const double* b2,
                             const double* partition, double* gradient, Functional functional, int nset,
                             int closed);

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

// e += d1 . x1 + 1/4 (d2 . x2) . x2 (L >= 1: all four components; L = 0:
// the densities alone).
void grid_xc_energy_pert(double* e, const double* d1a, const double* d1b, const double* d2aa, const double* d2ab,
                         const double* d2bb, const double* x1a, const double* x1b, const double* x2a,
                         const double* x2b, int L);

// F[i] = d1 . D0[i] + (d2 . x1) . D0[i] + 1/4 ((d3 . x2) . x2) . D0[i]
//        + d1 . X1[i] + 1/2 (d2 . x2) . X2[i], i < m: the derivative of e*
// (grid_xc_energy_pert) at a fixed point, D0, X1, X2 the derivative rows
// (4 doubles each) of the three pairs' density blocks.
void grid_xc_nuc_contract_pert(double* F, const double* d1a, const double* d1b, const double* d2aa,
                               const double* d2ab, const double* d2bb, const double* d3aaa, const double* d3aab,
                               const double* d3abb, const double* d3bbb, const double* x1a, const double* x1b,
                               const double* x2a, const double* x2b, const double* D0a, const double* D0b,
                               const double* X1a, const double* X1b, const double* X2a, const double* X2b, int L,
                               int m);

// gradient[3 atoms[j] + c] += W F[3j + c] + e dW[3j + c], j < n.
void grid_gradient_add(int n, const int32_t* atoms, const double* dW, const double* F, double* gradient, double W,
                       double e);

namespace xc_gradient_detail {

// Timer section of the exchange-correlation gradient passes.
inline constexpr const char* kSection = "Ex. - Corr.  Gradient";
// Second-derivative component of the directions c, d in a function's value
// group (1, x, y, z, xx, yy, zz, xy, xz, yz).
inline constexpr int kCD[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

}  // namespace xc_gradient_detail
