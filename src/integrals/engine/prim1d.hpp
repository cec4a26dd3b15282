// One-dimensional overlap, kinetic and moment integrals of Cartesian Gaussians
// G_i(x; a, A) = (x - A)^i exp(-a (x - A)^2), one direction at a time.
//
// OneDimIntegralBlocks: up to three consecutive 23 x 23 blocks of doubles,
// element (i, j) at i + 23 j (i power on A fastest, j power on B):
//   block 0 at 0     the integrals V_ij (S_ij or T_ij)
//   block 1 at 529   dV_ij/dA_x
//   block 2 at 1058  d^2V_ij/dA_x^2
// The caller provides 529, 1058 or 1587 doubles for derivative order nd = 0, 1, 2;
// elements not listed as written keep their values. The recursions are linear
// in the caller's start value (S_00 or M_0), which carries the prefactor.
#pragma once

inline constexpr int kOneDimStride = 23;   // stride of j within a block
inline constexpr int kOneDimBlock = 529;   // doubles per block
inline constexpr int kOneDimMaxPower = 22; // every index 0..22

// Overlap S_ij = int G_i G_j dx (Obara-Saika), S[0] preset to S_00 by the caller.
// With n = la + nd writes S_i0 for i = 1..max(n,1), S_ij for j = 1..max(lb,1) and
// i = 0..n; with nd >= 1 block 1 for i = 0..n-1, j = 0..lb; with nd >= 2 block 2
// for i = 0..n-2, j = 0..lb. a, b exponents; xab = A_x - B_x (bohr).
// Limits: la + nd <= 22, lb <= 22.
void prim_overlap_1d(double* S, int la, int lb, int nd, double a, double b, double xab);

// Kinetic T_ij = 1/2 int (x - A)^off G_i' G_j' dx from the value block S of
// prim_overlap_1d (same pair and direction, called with la + 1 + off, lb + 1, nd):
// writes T_ij for i = 0..la+nd, j = 0..lb and, with n = la + nd, the derivative
// blocks formed from T as prim_overlap_1d forms them from S. off is 0 or 1.
// Limits: la + nd + 1 + off <= 22, lb + 1 <= 22.
void prim_kinetic_1d(double* T, const double* S, int off, int la, int lb, int nd, double a, double b);

// One-centre moments M_k = int x^k exp(-p x^2) dx for k = 1..n from the preset
// M[0] (M_0 = sqrt(pi/p) for the plain moments); M holds n + 1 doubles. n = 0
// writes nothing.
void prim_moments_1d(double* M, int n, double p);
