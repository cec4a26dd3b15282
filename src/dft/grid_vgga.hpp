// The VGGA model exchange potential of one spin and its parameter gradient.
//
// The model defines the potential directly (no energy density): the local
// Slater exchange potential C rho^(1/3), C = -(6/pi)^(1/3), times a
// polynomial in reduced variables with free coefficients, from the record's
// p (32 doubles) and n (n[0], n[1], n[2] the numbers of powers, n[4] the
// variant). Input: one spin's PointDensity block (dft/grid_orbital.hpp):
// rho, gradient, t2, l1, l2. With r = rho^(1/3), G2 = |grad rho|^2:
//   u = r / (p[0] + r), x2 = G2 / rho^(8/3), s = x2 / (p[1] + x2) (0 when
//   p[1] + x2 = 0, so a zero gradient with p[1] = 0 gives s = 0),
//   t = (t2 rho - G2/4) / (t2 rho) for t2 > 0, else 0 (variants 0, 1: only
//   when n[2] > 1), q = (l2 rho - l1^2) / (l2 rho) for l2 > 0, else 0.
//   variant 0: v = C r sum_{i<n2, j<n1, k<n0} p[2 + (i n1 + j) n0 + k] u^k s^j t^i
//   variant 1: the coefficients at p[2 + n2 + ...], plus sum_{i<n2} p[2+i] t^i
//   variant 2: v = C r sum_{i<n1, j<n0} p[i n0 + j] t^j q^i
// Below rho = 1e-10 the potential is 0.
#pragma once

#include <cstdint>

struct Functional;

inline constexpr double GRID_VGGA_SLATER = -1.2407009817988;  // -(6/pi)^(1/3)
inline constexpr int GRID_VGGA_MAX_U = 9;      // powers of u (variants 0, 1)
inline constexpr int GRID_VGGA_MAX_POWER = 8;  // powers of s, t (and of t, q in variant 2)

// *out = the model potential (variants 0, 1, 2; nothing written otherwise).
void grid_vgga_potential(double* out, const double* pd, const double* p, const int32_t* n);

// Adds d(sigma v)/dP for every parameter P into grad (positions as in p),
// sigma = *scale. Below the density threshold sets *scale to 0 and adds
// nothing.
void grid_vgga_potential_grad(double* scale, const double* pd, double* grad, const double* p, const int32_t* n);

// Checks a record handed to the model-potential passes: derivative order 0
// to 2, variant 0 to 2, the power counts within the tables (9, 8, 8; variant
// 2: 8, 8), every coefficient within the 32 parameters and, when the
// parameter gradient is wanted (gradient non-zero; its array has the
// record's parameter count), the parameter count covering them. Otherwise
// prints "\n %s: ...\n" naming the caller and ends the run. A record of
// another functional (no powers) passes for the potential: its model
// potential is zero.
void grid_vgga_check(const Functional* f, const char* who, int gradient);
