// Transforms between Cartesian monomials and real solid harmonics, l = 0..9.
//
// SphCartTransform: for every l a fixed matrix C_l of 2l+1 rows (harmonics)
// and (l+1)(l+2)/2 columns (monomials x^i y^j z^k in the standard Cartesian
// order of cart.hpp); C_l[m][c] is the coefficient of monomial c in
//   R_lm = sqrt(4 pi) r^l Y_lm,
// Y_lm the real spherical harmonics Y_l0, sqrt2 Re Y_l^mu (m = +mu),
// sqrt2 Im Y_l^mu (m = -mu), without the Condon-Shortley factor (-1)^mu. The
// mean of R_lm R_l'm' over the unit sphere is delta_ll' delta_mm'.
// - Row order m = 0, +1, -1, +2, -2, ..., +l, -l: row 2mu-1 is m = +mu, row
//   2mu is m = -mu. l = 1: (R_10, R_11, R_1-1) = sqrt3 (z, x, y).
// - Signs: R_l0 has +sqrt(2l+1) at z^l; R_l,+mu has a positive coefficient at
//   x^mu z^(l-mu), R_l,-mu at x^(mu-1) y z^(l-mu).
// - The coefficients (sph_coef.hpp) are exact values rounded to double, made
//   by tools/sph_gen.py with rational arithmetic; zero ones have no entry.
// - Cartesian values are those of the plain monomials, with no normalisation
//   per monomial; radial factors and contraction are the caller's.
//
// Blocks of a shell pair (la, lb) keep the A index fastest: Cartesian element
// (a, b) at a + n_a b (n_a = (la+1)(la+2)/2), harmonic element (alpha, beta)
// at alpha + (2la+1) beta. A quantity with several components is a run of
// blocks, each transformed by its own call.
//
// Direction 0 applies C (Cartesian in, harmonics out): integral blocks.
// Direction 1 applies C^T (harmonics in, Cartesian out): density blocks. The
// two are adjoint, not inverse: sum_m y[m] (C x)[m] = sum_c (C^T y)[c] x[c].
#pragma once

inline constexpr int kSphMaxDegree = 9;        // highest degree of a basis shell
inline constexpr int kSphMaxCart = 55;         // (9+1)(9+2)/2 monomials of degree 9
inline constexpr int kSphMaxHarm = 19;         // 2*9+1 harmonics of degree 9

// One index. cart: (l+1)(l+2)/2 doubles, standard order; sph: 2l+1 doubles,
// order m = 0, +1, -1, ... (both caller-owned, must not overlap).
// direction 0: sph = C_l cart (only cart read); otherwise cart = C_l^T sph
// (only sph read). The destination is overwritten, never read. l outside
// 0..9 returns at once and writes nothing. Reentrant.
void sph_cart_transform(double* cart, double* sph, int l, int direction);

// Both indices of one shell-pair block (layouts above, caller-owned).
// direction 0: sph = C_la cart C_lb^T; otherwise cart = C_la^T sph C_lb.
// The whole destination is overwritten; the source is read completely first
// and not changed. Works through static scratch of the l = 9 sizes, so it is
// not reentrant. la or lb outside 0..9 ends the run with a message.
void sph_cart_transform_pair(double* cart, double* sph, int la, int lb, int direction);
