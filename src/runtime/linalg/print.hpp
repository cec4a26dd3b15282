// Matrix printers for debug and report output on standard output, one matrix
// row per line, no heading (callers print their own); nothing for n < 1.
//
// The layout argument m selects how the n rows are read:
//   m = 0  packed triangle, row i is positions i(i+1)/2 .. i(i+1)/2 + i;
//   m > 0  n x m code 1, row i is A[i + j n], j < m;
//   m < 0  n x |m| code -1, row i is A[i |m| + j] (mat_print,
//          mat_print_boxed; mat_print_int and mat_print_complex print an
//          empty line per row).
#pragma once

#include <complex>

using cplx = std::complex<double>;

// " %13.*f" per value, 10 decimals below 10 in modulus down to 1 decimal at
// 1e9 and above; values below 1e-10 in modulus print as 0.0; NaN and
// infinities print as "nan"/"inf" so a fault shows in the report.
void mat_print(const double* A, int n, int m);
// "|", one character per value ('*' when |x| > thr or NaN, ' ' when
// |x| <= thr), "|", newline, then " n=%d,%d\n" with the running counts of
// values above and at or below thr.
void mat_print_boxed(const double* A, int n, int m, double thr);
// " %3d" per 32-bit integer.
void mat_print_int(const int* I, int n, int m);
// Sparsity pattern of an n x m code-1 integer matrix: '.' for 0, '*' else.
void mat_print_pattern(const int* I, int n, int m);
// "(%12.8lf,%12.8lf)" per value; m = 0 is packed Hermitian and shows each
// stored value conjugated, which is element (i, j) of the matrix.
void mat_print_complex(const cplx* Z, int n, int m);

// Master only: the n x m code-1 matrix A (column c at A + c n) in blocks of
// five columns, each headed by its 1-based column numbers ("%8d   ") and,
// when v is given, by the values v[c] above the rows; a value above 1 in
// modulus prints as " %#10.8g", any other as " %10.7lf".
void out_matrix_fmt(const double* A, const double* v, int n, int m);
