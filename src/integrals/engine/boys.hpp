// Boys function F_m(T) = int_0^1 t^(2m) exp(-T t^2) dt, orders 0..40.
//
// boys_eval interpolates the highest order from BoysTable (13-point Chebyshev
// fits on 35 intervals of width 0.1 (2i+1) over 0 <= T < 122.5) and reaches
// the lower orders by downward recursion; for T >= 2n + 36 it uses the
// asymptotic form (2m-1)!!/(2T)^m sqrt(pi/(4T)), whose neglected part is
// O(exp(-T)). Relative error of the highest order from the table: < 4e-15 up
// to n = 4, 1e-13 at n = 10, 6e-12 at n = 20, 1.1e-10 at n = 30, 8.5e-10 at n = 40.
#pragma once

inline constexpr double kPiQuarter = 0.7853981633974483;  // pi / 4: F_0(T) -> sqrt(pi / 4 / T)
inline constexpr int kBoysMaxOrder = 40;      // orders 0..40: one per Hermite degree of a RtuvCube
inline constexpr int kBoysIntervals = 35;     // interval i = [0.1 i^2, 0.1 (i+1)^2]
inline constexpr int kBoysTerms = 13;         // polynomial degree 12 per interval and order
inline constexpr int kBoysSqrtTable = 1225;   // floor(sqrt(k)) for k = trunc(10 T) < 1225

// BoysTable: the process's interpolation table, built by the first boys_eval
// call, read only afterwards.
struct BoysTable {
  int build_flag = 1;                   // 1 until the table is built, then 0
  int isqrt[kBoysSqrtTable];            // isqrt[k] = floor(sqrt(k)): interval of T is isqrt[trunc(10 T)]
  double mid[kBoysIntervals];           // interval midpoints (a_i + b_i)/2
  double coef[kBoysIntervals * (kBoysMaxOrder + 1) * kBoysTerms];  // [i][m][k] at 533 i + 13 m + k: coefficient of (T - mid[i])^k
  double node_values[kBoysMaxOrder + 1];  // build scratch: F_0..F_40 at one fitting node
  double cheb_prev[16];                 // build scratch: power coefficients of Ch_{j-2}, Ch_{j-1}
  double cheb_cur[16];
};

// out[m] = s c^m F_m(T) for m = 0..n (n + 1 doubles at out, caller-owned);
// nothing else is written. Callers pass T = mu |P - Q|^2, c = -2 mu and their
// prefactor s. Requires 0 <= n <= 40, T >= 0 and finite. Builds the table on
// the first call of the process.
void boys_eval(double* out, int n, double T, double c, double s);

// boys_eval for count arguments at once: out[m ld + j] = s[j] c[j]^m F_m(T[j])
// for j < count, m = 0..n (order-major: each order's values of all the
// arguments contiguous, ld >= count; caller-owned). On processors with
// 256- or 512-bit vectors the arguments go 4 or 8 at a time through the
// table, the recursion and the scaling, with exp(-T) from a vector
// polynomial and the recursion multiplied by the rounded 1/(m - 1/2): the
// highest order of the table branch and every order of the asymptotic
// branch have boys_eval's bits, the lower orders of the table branch agree
// with it to a few units in the last place; an argument's values do not
// depend on the batch it comes in, nor on the vector width. The plain C++
// path (level 0) gives boys_eval's bits throughout.
void boys_eval_batch(double* out, int ld, int n, int count, const double* T, const double* c, const double* s);
// Instruction set of boys_eval_batch: 0 plain C++, 1 AVX2, 2 AVX-512; a
// negative level, or one the processor lacks, selects the best it has (the
// start-up choice). Returns the level in effect; tests use it to reach each
// path.
int boys_set_isa(int level);

// Unscaled F_m(T), m = 0..n, to full double precision: power series
// F_n = exp(-T) sum_k (2T)^k / ((2n+1)(2n+3)...(2n+2k+1)) with downward
// recursion for T < 200, the asymptotic form beyond. Slow; used to fill the table.
void boys_reference(double* out, int n, double T);

// The process's table, built if it is not yet (read only; for inspection).
const BoysTable& boys_table();
