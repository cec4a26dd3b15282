// Point kernels of the nuclear-derivative passes over fitted densities.
//
// Moving-grid convention: every point belongs to the grid of one atom, its
// owner, and moves rigidly with it. Derivatives refer to the listed atoms of
// the point's shell (list entry a, Cartesian direction c: local coordinate
// i = 3a + c); a basis function centred on atom a moves with it, so its
// derivative with respect to R_a at a fixed point is minus its derivative
// with respect to the point. The owner's entries follow from translational
// invariance: minus the sum of the other listed atoms' entries.
//
// Density blocks: 4 doubles (rho, d rho/dx, d rho/dy, d rho/dz); for a
// functional of derivative order 0 only component 0 is formed (the others
// are zero). Basis-function value groups as in dft/grid_ao.hpp: value; x, y,
// z; xx, yy, zz, xy, xz, yz; xxx, yyy, zzz, xxy, xxz, xyy, yyz, xzz, yzz, xyz.
// Emitted functions: index[k] the function number, start[a] .. start[a+1]-1
// those of list entry a.
#pragma once

#include <cstdint>

// Density block u of the coefficient vector coef and its derivatives
// D[3n][4] with respect to the positions of the n listed atoms (fixed
// point): D[3a+c][0] = -sum c chi_c over the functions of entry a, for L >= 1
// also D[3a+c][1+d] = -sum c chi_cd. G >= 4 (L = 0) or >= 10 (L = 1).
void grid_point_density_nuc_fit(int L, int n, const int32_t* start, const int32_t* index, const double* values,
                                int G, const double* coef, double* u, double* D);

// Translational rule on 3n entries placed stride doubles apart (entry 3j+c
// at (3j+c) stride): the entries of position k become minus the sum of the
// other positions' entries, direction by direction.
void grid_translation_rule(int n, int k, double* v, int stride);

// Second-order density derivatives: R (4), dR[m][4] as in
// grid_point_density_nuc_fit, and the lower triangle of d2R (m x m blocks of
// 4, row-major, m = 3 nlist): zero between different atoms, +sum c
// d2/dc dc' chi_j in the diagonal blocks (second derivatives of the values,
// third derivatives of the gradient components). Entries above the diagonal
// are not written. G >= 10 (k = 0) or 20 (k = 1).
void grid_point_density_nuc2_fit(int k, int nlist, const int32_t* start, const int32_t* index,
                                 const double* values, int G, const double* coef, double* R, double* dR,
                                 double* d2R);

// de[i] = d1a . dRA[i] + d1b . dRB[i] and the lower triangle of d2e (m x m,
// row-major): d2e[i][j] = d1a . d2RA[i][j] + d1b . d2RB[i][j] + dRA[j] . uA
// + dRB[j] . uB with uA = Kaa dRA[i] + Kab dRB[i], uB = Kbb dRB[i] + Kab^T
// dRA[i] (xc_contract_d2_batch). k = 0: density components alone.
void grid_xc_nuc2_contract(int k, const double* d1a, const double* d1b, const double* d2aa, const double* d2ab,
                           const double* d2bb, int m, const double* dRA, const double* dRB, const double* d2RA,
                           const double* d2RB, double* de, double* d2e);

// Completes the m x m matrix M (m = 3 nlist, elements stride doubles apart,
// row-major) from its lower triangle, then sets the rows and columns of the
// owner's position by translational invariance.
void grid_translation_rule_d2(int nlist, int owner, double* M, int stride);

// Adds one point into the packed Hessian (element (I, J), J <= I, at
// I(I+1)/2 + J, I = 3A + c): w d2e + de dw^T + dw de^T + e d2w over the
// listed atoms (list ascending), lower triangles of d2e and d2w.
void grid_hessian_add(double w, double e, int nlist, const int32_t* list, const double* dw, const double* de,
                      const double* d2w, const double* d2e, double* hess);

// Adds one point's contribution to the nuclear derivatives of a potential
// vector: out[(3A + c) Nfit + mu] for the listed atoms A = list[a]; v the
// first-derivative block (d1a or d1b), Q[3 nlist][4] its derivatives, w the
// weight and dw[3 nlist] its derivatives (owner's entries by the
// translational rule). Terms: the weight and the block through every
// emitted function; the point moving with the owner (other atoms' functions);
// the functions moving with their atoms.
void grid_point_potential_nuc_fit(int k, int64_t Nfit, double* out, int nf, const int32_t* index,
                                  const double* values, int owner, int nlist, const int32_t* list,
                                  const int32_t* start, int stride, const double* v, const double* Q, double w,
                                  const double* dw);
