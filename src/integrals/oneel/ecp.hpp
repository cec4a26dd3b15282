// Effective core potentials: the matrix of an atom's core potential over the
// basis, its gradient, first-derivative matrices and second derivatives.
//
// An atom with an EcpRecord of nonzero ncore carries
//   U(r) = U_loc(r) + sum over channels l < lmax of U_l(r) sum_m |lm><lm|,
// r the distance from the atom, each radial function a sum of terms
// c r^(n-2) exp(-a r^2) (record fields, moldata/ecp_record.hpp). An atom with
// ncore = 0 carries nothing, whatever its other fields hold.
//
// - Local part U_loc: terms of power n = 1 (c exp(-a r^2)/r) or n = 2
//   (c exp(-a r^2)) through the McMurchie-Davidson engine, the term values
//   taking the place of a point charge's Boys values; atom rows over the
//   processes as for the nuclear attraction.
// - Semi-local part: a radial quadrature about the ECP atom, whose points are
//   dealt to the processes (point k to rank k mod P); at every point the
//   projections of each basis function onto the real solid harmonics of the
//   channels (ecp_atom_block) are contracted with the weighted channel
//   functions.
//
// Matrices, densities and Hessians are packed (element (p, q), q <= p, at
// p(p+1)/2 + q); gradients 3N doubles, atom-major; derivative matrices of a
// batch of atoms a0 .. a0+na-1: 3na packed matrices, matrix 3(a - a0) + x for
// coordinate x of atom a. Every driver is collective (timer sections,
// messages), adds into its output on the master and never clears it; the
// workers' outputs are neither read nor written. Callers read the "ECP" store
// entry on the master and broadcast it to every process first.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"
#include "moldata/ecp_record.hpp"

struct Basis;

// ---- semi-local part: drivers ---------------------------------------------

// V += semi-local ECP matrix (master). Timer section "ECP Integrals".
void ecp_integrals(const EcpRecord* ecp, const Basis* basis, double* V);
// G += d/dR of sum_pq D_pq V_pq for every nuclear coordinate (master; D read
// on the master). Timer section "ECP Gradient".
void ecp_gradient(const EcpRecord* ecp, const Basis* basis, const double* D, double* G);
// dV[3(k - a0) + q] += dV/d(coordinate q of atom k), a0 <= k < a0 + na
// (master). Timer section "ECP 1st Derivatives".
void ecp_deriv1(const EcpRecord* ecp, const Basis* basis, int a0, int na, double* dV);
// Hess += second derivatives of sum_pq D_pq V_pq (master; packed 3N x 3N).
// Timer section "ECP 2nd Derivatives".
void ecp_deriv2(const EcpRecord* ecp, const Basis* basis, const double* D, double* Hess);

// mask[c N + b] = 1 when the pair (ECP atom c, basis atom b) is skipped: c
// without a core potential or channel terms, b without primitives, or the
// Gaussian-product bound |c_b c_z exp(-x)| below thr (x = R^2 alpha zeta /
// (alpha + zeta) from b's most diffuse primitive and c's most diffuse channel
// term, x > 40 skipped outright); 0 otherwise. Any process, no messages.
void ecp_pair_mask(double thr, const EcpRecord* ecp, const Basis* basis, int* mask);
// out[i] = max over j < m of |A[i + n j]| (A n x m, row index fastest, m >= 1).
void ecp_column_max(const double* A, double* out, int n, int m);

// Radial quadrature of the semi-local part around one ECP atom. The base
// grid: 64 points r_k = -ln(1 - x_k^3), x_k = (k+1)/65, weights
// w_k = (3 x_k^2 / (1 - x_k^3)) / 65 (last point r = 3.0912). It ends too
// early for a potential whose most diffuse channel term a_min has
// a_min 3.0912^2 < 40. Such a potential gets the extended grid:
// Gauss-Legendre rules of kEcpInnerPoints points on [0, 0.4]
// and on [0.4, 1.2] and of kEcpOuterPoints on [1.2, r_max],
// r_max = sqrt(40 / a_min) (the outer panel also resolves the narrow peak that
// a tight function of a neighbouring atom makes at its distance).
struct EcpRadialGrid {
  int npts;     // points of the whole grid (before the split over processes)
  double rmax;  // 0 for the base grid, else the end of the extended grid
};
inline constexpr int kEcpBasePoints = 64;
inline constexpr int kEcpInnerPoints = 64;
inline constexpr int kEcpOuterPoints = 96;
// The grid of one ECP record (from its channel exponents).
EcpRadialGrid ecp_radial_grid(const EcpRecord* ecp);
// The process's points (k = rank, rank + P, ...) of the grid: r and w,
// npts_local each; returns npts_local.
int ecp_radial_points(const EcpRadialGrid& grid, double* r, double* w);

// ---- semi-local part: projections onto the channel harmonics --------------

// Projection table of one basis atom about the ECP centre C at npts radii:
// ncomp = 1, 4 or 10 components (deriv 0, 1, 2: the value; d/dA x, y, z;
// d2/dA xx, xy, yy, xz, yz, zz, A the basis atom's position, C fixed), each a
// matrix of npts (Lproj+1)^2 rows by nf columns (row index fastest); row
// k (Lproj+1)^2 + L^2 + M holds radius k, channel L, harmonic M (order
// m = 0, +1, -1, ...), column mu the atom's function mu. Element:
//   (1 / 4 pi) integral over the unit sphere of S_LM(w) chi_mu(C + r_k w) dw,
// S_LM = sqrt(4 pi) Y_LM the real solid harmonic at the unit vector w.
// Overwrites out; an atom without shells writes nothing. Lproj <= 3,
// l <= 9 per shell.
void ecp_atom_block(const Basis* basis, int atom, const double* C, int Lproj, int npts, const double* radii,
                    int deriv, double* out);
// Adds one contracted Cartesian shell of degree l (nprim primitives, exponents
// alpha, coefficients c of the unnormalised primitives) at D = A - C into the
// kernel block out at radius r: ncomp blocks of ncart x nmono doubles (the
// monomial index fastest), element (comp, j, i) the sphere mean of
// w^i (rw - D)^j c exp(-alpha |rw - D|^2) (or its derivative with respect to
// A), i over the monomials of degree 0 .. Lproj degree by degree: expanded
// about A, or about C where r < |D| / 4 (there the expansion about A would
// lose a factor (|D| / r)^g in accuracy at the monomials of degree g).
// Lproj + l + deriv <= 40. The caller clears out.
void ecp_semilocal_kernel(double r, const double* D, int nprim, const double* alpha, const double* c, int Lproj,
                          int l, int deriv, double* out);
// out[j] = (-2 d/dx)^j G0 for j = 0..n, G0 the sphere mean
// exp(-(a^2 + b^2)) sinh(2ab) / (2ab), a = sqrt(x), b = y (its limit
// exp(-a^2) for b <= 1e-4 a). n <= 40.
void ecp_radial_factors(double x, double y, double* out, int n);
// Hermite polynomials out[k] = H_k(x), k = 0..n (out[1] written also for n = 0).
void ecp_hermite_poly(double* out, int n, double x);

// ---- local part -----------------------------------------------------------

// H += local ECP matrix (master). Timer section "One-Electron Integrals".
void ecp_local_integrals(const EcpRecord* ecp, const Basis* basis, double* H);
// G += derivatives of sum_pq D_pq V_pq (master). Timer section "ECP Gradient".
void ecp_local_gradient(const EcpRecord* ecp, const Basis* basis, const double* D, double* G);
// dH[3(a - a0) + x] += d(local ECP matrix)/d(coordinate x of atom a) (master).
// Timer section "ECP 1st Derivatives".
void ecp_local_deriv1(const EcpRecord* ecp, const Basis* basis, int a0, int na, double* dH);
// Hess += second derivatives of sum_pq D_pq V_pq (master). Timer section
// "ECP 2nd Derivatives".
void ecp_local_deriv2(const EcpRecord* ecp, const Basis* basis, const double* D, double* Hess);

// One ECP centre C with record rec against a primitive-pair list. ncomp = 0:
// adds into buffer 2 of every record the Hermite vector of C's local terms
// (cleared first when clear is nonzero); ncomp > 0: out[m] (cleared) = sum
// over the records of the contraction of Hermite set m of buffer 1 with that
// vector. A record of ncore 0 adds nothing.
void ecp_local_kernel(PrimitiveRecord* list, int npairs, const double* C, const EcpRecord* rec, int ncomp,
                      double* out, int clear);
// v[k] = (2 d/dR^2)^k of the overlap of exp(-p |r - P|^2) with the term
// exp(-a |r - C|^2), R2 = |P - C|^2, k = 0..L: (pi/s)^(3/2) exp(-mu R^2)
// (s = p + a, mu = p a / s; 0 when mu R^2 >= 40).
void ecp_local_gauss_term(double R2, double p, double a, double* v, int L);
// The same for the term exp(-a |r - C|^2) / |r - C|:
// (2 pi / s) exp(-mu R^2) F_0(nu R^2), nu = p^2 / s.
void ecp_local_coulomb_term(double R2, double p, double a, double* v, int L);
