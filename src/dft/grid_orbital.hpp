// Exchange-correlation energy and matrices of densities given as packed
// density matrices over the orbital basis "Basis", and the point kernels on
// a density matrix restricted to the functions present at a point.
//
// Packed matrices: element (i, j), j <= i, at i(i+1)/2 + j, global function
// numbers. The kernels take the functions emitted at a point (dft/grid_ao.hpp):
// n functions, their ascending global numbers idx, and ao with G doubles per
// function (function-major); ascending idx puts element (idx[i], idx[m]),
// m <= i, in row idx[i] of the triangle. Each kernel takes one scratch block
// from the arena and releases it before it returns.
//
// PointDensity (per spin, up to 7 doubles):
//   0 rho = sum D(mu,nu) phi_mu phi_nu; 1..3 its gradient;
//   4 t2 = sum_c sum D(mu,nu) d_c phi_mu d_c phi_nu;
//   5 l1 = sum D(mu,nu) lap phi_mu phi_nu; 6 l2 = sum D(mu,nu) lap phi_mu lap phi_nu.
#pragma once

#include <cstdint>

struct Basis;

// Collective. Reads "Molecule", "Grid", "functional", "closed", "grid_fine",
// "Basis", "Da" (and "Db" open shell), "Fa" (and "Fb"), the weights of the
// chosen grid; adds the exchange-correlation matrices onto "Fa" ("Fb") and
// writes them back with "Ex" and "Ec", and "grid_electrons": the grid's sum
// of w (rho_a + rho_b), then the count the densities hold, tr((Da + Db) S)
// with the overlap S. Density cut-off 1e-9. Timer "Numerical Integration".
void grid_integrate_xc_orbital();

// The density family: out as PointDensity, filled up to position 0
// (G >= 1), 3 (gradient, G >= 4), 4 (tau, G >= 4), 6 (laplacian, G >= 10).
void grid_point_density(const double* D, double* out, const double* ao, const int32_t* idx, int G, int n);
void grid_point_density_gradient(const double* D, double* out, const double* ao, const int32_t* idx, int G,
                                 int n);
void grid_point_density_tau(const double* D, double* out, const double* ao, const int32_t* idx, int G, int n);
void grid_point_density_laplacian(const double* D, double* out, const double* ao, const int32_t* idx, int G,
                                  int n);

// F(mu, nu) += w v[0] phi_mu phi_nu over the emitted functions (packed F).
void grid_xc_matrix_add(double* F, const double* v, const double* ao, const int32_t* idx, int G, int n,
                        double w);
// F(mu, nu) += w [v[0] phi_mu phi_nu + sum_c v[c] d_c(phi_mu phi_nu)]; G >= 4.
void grid_xc_matrix_add_grad(double* F, const double* v, const double* ao, const int32_t* idx, int G, int n,
                             double w);

// y[idx[i]] += a x[i], i < n.
void grid_scatter_axpy(const int32_t* idx, double* y, const double* x, int n, double a);
// y[idx[i]] += a x[i] + b z[i], i < n.
void grid_scatter_axpy2(const int32_t* idx, double* y, const double* x, const double* z, int n, double a,
                        double b);

// Value, gradient and packed Hessian (f, fx, fy, fz, fxx, fxy, fyy, fxz, fyz,
// fzz) at point of f = sum_mu c_mu phi_mu, over the atoms within their
// largest extent (as the last int2e_shell_extents on basis left it).
void grid_point_expansion_d2(const Basis* basis, const double* c, const double* point, double* out);
