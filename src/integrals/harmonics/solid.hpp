// Real solid harmonics of degree 0..9 at one point, alone or with their
// partial derivatives up to third order; the angular factors of basis
// functions on grid points.
//
// Functions: S_lm = sqrt(4 pi) r^l Y_lm, homogeneous polynomials of degree l
// in x, y, z, without the Condon-Shortley factor (-1)^m: S_00 = 1,
// S_10 = sqrt3 z, S_11 = sqrt3 x, S_1,-1 = sqrt3 y,
// S_20 = sqrt5 (z^2 - x^2/2 - y^2/2), S_21 = sqrt15 xz, S_2,-1 = sqrt15 yz,
// S_22 = sqrt15/2 (x^2 - y^2), S_2,-2 = sqrt15 xy. They are the polynomials
// of the Cartesian-to-solid-harmonic transform of the integral engine, in the
// same order; sum_m S_lm^2 = (2l+1) r^(2l). Coefficients: solid_table.hpp.
//
// Order: within degree l, m = 0, +1, -1, +2, -2, ..., +l, -l (row j = 0 for
// m = 0, 2m-1 for m > 0, 2|m| for m < 0); harmonic (l, m) has index
// k = l^2 + j, so a shell of degree l owns the indices l^2 .. l^2 + 2l.
//
// Output groups: harmonic k owns out[G k .. G k + G - 1]: the value, then
// the plain partial derivatives (no factorials) of order 1, 2, 3 in standard
// Cartesian order of the derivative multi-index:
//   0 S; 1-3 x y z; 4-9 xx yy zz xy xz yz;
//   10-19 xxx yyy zzz xxy xxz xyy yyz xzz yzz xyz.
// G = 1, 4, 10, 20 for the highest order 0, 1, 2, 3. Entries that vanish
// identically are stored as +0.0.
//
// PointRecord: kPointRecordSize (220) doubles, the monomials of degree 0..9
// of the point in standard Cartesian order, degree d from slot d(d+1)(d+2)/6.
// The caller writes x, y, z (the point minus the centre, bohr, or a unit
// vector) into slots 1, 2, 3; the evaluators read them and write slots
// 4 .. up to the last degree evaluated as scratch; slot 0 and the slots of
// higher degrees are neither read nor written.
//
// Degree argument n: the last degree evaluated is L = n for 0 <= n <= 8 and
// L = 9 for any other n (9, above 9, negative). A call writes out[0 ..
// G (L+1)^2 - 1] and record slots 4 .. (L+1)(L+2)(L+3)/6 - 1 (none for
// L <= 1), nothing else; every caller provides room for all 100 groups.
// out and the record belong to the caller and must not overlap. No argument
// is checked; non-finite coordinates propagate.
#pragma once

#include "integrals/harmonics/solid_table.hpp"

// A point record (see above) as a caller-owned array.
using PointRecord = double[kPointRecordSize];

// Values S_lm of degrees 0..L at the point in pt (slots 1-3): out[k], k < (L+1)^2.
void solid_harmonics(double* out, double* pt, int n);

// Values and first derivatives: groups of 4 (S, dx, dy, dz) at out[4k].
void solid_harmonics_d1(double* out, double* pt, int n);

// Values, first and second derivatives: groups of 10 at out[10k].
void solid_harmonics_d2(double* out, double* pt, int n);

// Values and derivatives up to third order: groups of 20 at out[20k].
void solid_harmonics_d3(double* out, double* pt, int n);
