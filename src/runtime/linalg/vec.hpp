// Vector kernels on real, complex and integer vectors.
//
// Conventions of every kernel here:
// - a real vector is a contiguous array of doubles, a complex vector one of
//   std::complex<double> (two doubles, real part first), an integer vector
//   one of 32-bit ints; lengths n count elements (complex ones for complex
//   vectors), are never negative, and a length of 0 leaves every output
//   untouched;
// - the destination comes first, then the sources, the length, integer
//   parameters and the floating scalars last (vec_axpy(y, x, n, a) is
//   y += a x); the selection and sorting routines take the examined vector
//   first and the index list after it;
// - vec_axpy, vec_set, vec_copy, vec_dot, vec_gather and their complex
//   counterparts treat the leading n mod 4 elements one by one and then
//   groups of four; a dot product adds the leading terms left to right to a
//   running sum that starts at 0.0, then adds each group of four, itself
//   summed left to right, to that sum. The build forbids FMA contraction, so
//   results are reproducible bit for bit in this order;
// - index searches scan from 0 and keep the first index on ties; n < 1
//   gives index 0.
// Nothing here allocates or keeps state. The plane rotations (vec_rotate,
// vec_zrotate, vec_zrotate_jacobi) live in jacobi.hpp.
#pragma once

#include <complex>
#include <cstdint>

using cplx = std::complex<double>;

// ---- real kernels --------------------------------------------------------
void vec_set(double* x, int n, double a);          // x_i = a
void vec_copy(double* y, const double* x, int n);  // y_i = x_i, n 8-byte words moved bit for bit (overlap allowed)
void vec_swap(double* x, double* y, int n);        // exchanges x_i and y_i, n 8-byte words
void vec_scale(double* x, int n, double a);        // x_i *= a; a == 0.0 stores 0.0 (clears NaN and inf)
void vec_axpy(double* y, const double* x, int n, double a);                              // y_i += a x_i
void vec_axpy_strided(double* y, const double* x, int n, int incy, int incx, double a);  // y[i incy] += a x[i incx]
void vec_mul(double* z, const double* x, const double* y, int n);                        // z_i = x_i y_i
void vec_div_shift(double* z, const double* x, const double* d, int n, double shift);    // z_i = x_i / (d_i + shift)
void vec_gather(double* y, const double* x, const int* idx, int n);                      // y_i = x[idx_i], 8-byte words
double vec_sum(const double* x, int n);                   // sum of x_i, left to right; 0.0 for n < 1
double vec_dot(const double* x, const double* y, int n);  // sum x_i y_i in the fixed order above
// sum x_i y_i with two accumulators of two doubles: per group of four the
// products 0,1 go to the first pair and 2,3 to the second; at the end
// ((s0 + s2) + (s1 + s3)). n a multiple of 4, x and y 16-byte aligned.
double vec_dot_sse(const double* x, const double* y, int n);
double vec_max_abs(const double* x, int n);                    // largest |x_i|, 0.0 for n < 1; NaN never wins
int vec_count_ge(const double* x, int n, double t);            // number of x_i >= t
int vec_idx_max_abs(const double* x, int n);                   // index of the largest |x_i|
int vec_idx_max_abs_strided(const double* x, int n, int inc);  // index i < n of the largest |x[i inc]|
int vec_idx_max(const double* x, int n);                       // index of the largest x_i
int vec_idx_min(const double* x, int n);                       // index of the smallest x_i
int vec_find_value(const double* x, int n, double v);          // first i with x_i == v; n if none; 0 for n < 1
// Indices of the m smallest x_i in ascending order of value (equal values in
// order of appearance) into idx[0..m-1], their values into work[0..m-1];
// slots beyond n stay -1.
void vec_select_smallest(const double* x, double* work, int* idx, int n, int m);
// The same for the m values of largest modulus, in descending modulus; work
// receives the signed values.
void vec_select_largest_abs(const double* x, double* work, int* idx, int n, int m);
// Permutation idx (n entries) that orders x descending, by the exchange sort
// "for i, for j > i: swap when x[idx_j] > x[idx_i]", which fixes the order of
// equal values.
void vec_argsort_desc(const double* x, int* idx, int n);

// ---- complex kernels -----------------------------------------------------
void vec_zset(cplx* z, int n, double re, double im);  // z_i = re + i im
void vec_zcopy(cplx* y, const cplx* x, int n);        // y_i = x_i, 16-byte words
// z_i = (re + i im) z_i; 0 + 0i stores 0 + 0i, 1 + 0i leaves z untouched.
void vec_zscale(cplx* z, int n, double re, double im);
void vec_zaxpy(cplx* y, const cplx* x, int n, double re, double im);  // y_i += (re + i im) x_i
void vec_zaxpy_real(cplx* y, const cplx* x, int n, double a);         // y_i += a x_i, a real
void vec_zmul_real(cplx* z, const cplx* x, const double* d, int n);   // z_i = x_i d_i, d real
// z_i = x_i + 0i, last element first, so z may be the same memory as x.
void vec_to_complex(cplx* z, const double* x, int n);
// y_i = Re z_i, first element first, so y may be the same memory as z.
void vec_zreal_part(double* y, const cplx* z, int n);
void vec_zconj(cplx* z, int n);                           // flips the sign bit of every imaginary part
cplx vec_zdotc(const cplx* x, const cplx* y, int n);      // sum conj(x_i) y_i (x conjugated), fixed order
double vec_zdot_re(const cplx* x, const cplx* y, int n);  // Re sum conj(x_i) y_i = vec_dot over the 2n doubles
cplx vec_dot_rz(const double* x, const cplx* y, int n);   // (sum x_i Re y_i, sum x_i Im y_i), x real
double vec_zmax_abs(const cplx* z, int n);                // largest |z_i| (hypot); 0.0 for n < 1
int vec_zidx_max_abs(const cplx* z, int n);               // index of the largest Re^2 + Im^2

// ---- integer kernels -----------------------------------------------------
void vec_iset(int* ix, int n, int v);                         // ix_i = v
void vec_icopy(int* iy, const int* ix, int n);                // iy_i = ix_i
int vec_inonzero_list(const int* flags, int* list, int n);    // every i with flags_i != 0, ascending; returns the count
int vec_ilist_equal(const int* iv, int* list, int v, int n);  // every i with iv_i == v, ascending; returns the count
