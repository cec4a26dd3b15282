// Hermite expansion tables of centre-differentiated Gaussian products.
//
// With G_i = (x - A)^i exp(-a (x - A)^2) and H_j = (x - B)^j exp(-b (x - B)^2),
// d/dA G_k = 2a G_{k+1} - k G_{k-1}, so d^m/dA^m d^n/dB^n (G_i H_j) is a fixed
// combination of the products G_k H_l of the same exponents and centres, and
// its expansion in the Lambda_t of herm.hpp (same product centre, same pair
// prefactor left to the caller) is
//   D^{ij}_t = sum_k sum_l c^(m)_ik(a) c^(n)_jl(b) E^{kl}_t,
//   c^(1): 2a G_{i+1} - i G_{i-1}
//   c^(2): 4a^2 G_{i+2} - 2a (2i+1) G_i + i(i-1) G_{i-2}
//   c^(3): 8a^3 G_{i+3} - 12a^2 (i+1) G_{i+1} + 6a i^2 G_{i-1} - i(i-1)(i-2) G_{i-3}
// Derivatives are with respect to the centre coordinates, not the electron's.
//
// Every routine: out and in are HermiteETables (herm.hpp layout, kEtabSize
// doubles each, caller-owned, never the same table); in holds the plain
// table E^{kl} of this direction for k <= la + m, l <= lb + n (m, n the
// orders in A and B). For i <= la, j <= lb it assigns D^{ij}_t for
// t = 0 .. i + j + m + n and exact zeros from there up to t = i + j + 4 (no
// zeros for the fourth-order tables); nothing else of out is written. It
// reads E^{kl}_t only for t <= k + l and never changes in. Limits:
// la + m <= 22, lb + n <= 22, la + lb <= 41. Reentrant, no checks.
#pragma once

void herm_etab_da(double* out, const double* in, int la, int lb, double a);               // d/dA
void herm_etab_db(double* out, const double* in, int la, int lb, double b);               // d/dB
void herm_etab_da2(double* out, const double* in, int la, int lb, double a);              // d2/dA2
void herm_etab_db2(double* out, const double* in, int la, int lb, double b);              // d2/dB2
void herm_etab_dadb(double* out, const double* in, int la, int lb, double a, double b);   // d2/dA dB
void herm_etab_da2db(double* out, const double* in, int la, int lb, double a, double b);  // d3/dA2 dB
void herm_etab_dadb2(double* out, const double* in, int la, int lb, double a, double b);  // d3/dA dB2
void herm_etab_da3db(double* out, const double* in, int la, int lb, double a, double b);  // d4/dA3 dB
void herm_etab_da2db2(double* out, const double* in, int la, int lb, double a, double b); // d4/dA2 dB2
void herm_etab_dadb3(double* out, const double* in, int la, int lb, double a, double b);  // d4/dA dB3

// Older names of the third-derivative tables, kept for the relativistic
// gradient expansions that use them.
inline void herm_etab_d3_b(double* out, const double* in, int la, int lb, double a, double b) {
  herm_etab_da2db(out, in, la, lb, a, b);
}
inline void herm_etab_d3_d(double* out, const double* in, int la, int lb, double a, double b) {
  herm_etab_dadb2(out, in, la, lb, a, b);
}
