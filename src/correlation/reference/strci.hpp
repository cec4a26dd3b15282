// String utilities shared by the determinant, complete-active-space and
// configuration-list CI codes and by the string CI of the reference path:
// binomial tables for co-lexical addressing, the ordering of determinant
// occupation lists with its sign, and the difference of two determinants.
#pragma once

#include <cstdint>

// Fills the table T of R rows of W entries (row k at T[k W]) with
// T[k][n] = C(n, k+1): row 0 is T[0][n] = n, row k is
// T[k][n] = (n - k) T[k-1][n] / (k + 1), exact in integers (0 for n <= k).
// Row 0 is written whatever R is; W <= 0 writes nothing. The co-lexical
// address of a sorted set c_0 < c_1 < ... is the sum of T[t][c_t].
// An entry that does not fit in 32 bits ends the run with a message.
void strci_binomial_table(int32_t* T, int W, int R);

// C(n, k) by the running product r = r (n - i) / (i + 1), i = 0..k-1;
// C(n, 0) = 1; 0 for k < 0 and for k > n >= 0. A value beyond 32 bits ends
// the run with a message.
int32_t strci_binomial(int n, int k);

// C(n, k) in 64 bits, k < 0 or k > n >= 0 giving 0; a value beyond 64 bits
// ends the run with a message. Sizes of string spaces are formed with it.
int64_t strci_binomial64(int n, int k);

// Sorts the alpha list (na entries) and then the beta list (nb entries) in
// place, ascending, by selection (the first smallest entry of the rest is
// swapped into place); *sign = (-1)^(number of swaps of both lists). A length
// <= 0 leaves that list untouched.
void strci_sort_with_sign(int32_t* alpha, int32_t* beta, int32_t* sign, int na, int nb);

// A and B ascending lists of n orbitals. onlyA[0..k-1] receives the orbitals
// of A that B lacks, onlyB[0..k-1] those of B that A lacks (both ascending),
// *count = k and *sign = prod_t (-1)^(a_t - b_t), a_t (b_t) the number of
// orbitals common to both that precede onlyA[t] in A (onlyB[t] in B): the
// phase between the two determinants with the t-th differing orbitals
// paired. n <= 0 gives k = 0 and sign +1. The outputs hold n entries.
void strci_occupation_difference(const int32_t* A, const int32_t* B, int32_t* onlyA, int32_t* onlyB,
                                 int32_t* count, int32_t* sign, int n);
