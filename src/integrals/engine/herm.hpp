// One-dimensional Hermite expansion coefficients of a Gaussian product
// (McMurchie-Davidson).
//
// G_i(x; a, A) G_j(x; b, B) = exp(-mu X_AB^2) sum_{t=0}^{i+j} E^{ij}_t Lambda_t(x),
//   G_i(x; a, A) = (x - A)^i exp(-a (x - A)^2),  Lambda_t = (d/dP_x)^t exp(-p (x - P_x)^2),
//   p = a + b, P = (aA + bB)/p, mu = ab/p, X_AB = A_x - B_x.
// The table starts from E^{00}_0 = 1: exp(-mu X_AB^2) is left to the caller's
// pair prefactor.
#pragma once

// HermiteETable: one direction of one primitive pair, E[j][i][t], 23 x 23 x 46
// doubles; E^{ij}_t at t + 46 i + 1058 j (i power on A, j power on B, <= 22).
// Every row written also holds exact zeros at t = i+j+1 .. i+j+4, which the
// Hermite-vector assemblies read; 46 = 41 + 4 + 1 leaves room for them.
inline constexpr int kEtabStrideI = 46;
inline constexpr int kEtabStrideJ = 1058;  // = 23 * 46
inline constexpr int kEtabSize = 24334;    // = 23 * 1058
inline constexpr int kEtabMaxPower = 22;   // la, lb <= 22
inline constexpr int kEtabMaxSum = 41;     // la + lb <= 41: top trailing zero at t = 45
inline constexpr int kEtabTrailingZeros = 4;

// Fills E^{ij}_t of one direction for i <= la, j <= lb, t <= i+j, plus the
// four trailing zeros of each row; every other element of E (kEtabSize doubles,
// caller-owned) keeps its value. xa = A_x - P_x, xb = B_x - P_x (bohr), p = a + b.
// Limits: 0 <= la, lb <= 22, la + lb <= 41.
void herm_etab(double* E, int la, int lb, double xa, double xb, double p);
