// String utilities shared by the determinant, complete-active-space and
// configuration-list CI codes: binomial tables for co-lexical addressing.
#pragma once

#include <cstdint>

// Fills the table T of R rows of W entries (row k at T[k W]) with
// T[k][n] = C(n, k+1): row 0 is T[0][n] = n, row k is
// T[k][n] = (n - k) T[k-1][n] / (k + 1), exact in integers (0 for n <= k).
// Row 0 is written whatever R is; W <= 0 writes nothing. The co-lexical
// address of a sorted set c_0 < c_1 < ... is the sum of T[t][c_t].
void strci_binomial_table(int32_t* T, int W, int R);

// C(n, k) by the running product r = r (n - i) / (i + 1), i = 0..k-1;
// C(n, 0) = 1; 0 for k < 0 and for k > n >= 0.
int32_t strci_binomial(int n, int k);
