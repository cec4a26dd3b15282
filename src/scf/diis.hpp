// DIIS weights: the combination of n stored iterates whose combined error
// vector is shortest, under the constraint that the weights sum to one.
#pragma once

// B: the packed n x n matrix of error dot products B_ij = e_i.e_j (element
// (i, j), j <= i, at i(i+1)/2 + j), not changed; w: n weights out. Solved
// without the bordered Lagrange matrix: w = B+ 1 / (1^T B+ 1), B+ the
// pseudo-inverse of B scaled so that its largest element is 1 (1 when that
// element is not positive) and cut at eigenvalues below 1e-10; a
// non-positive sum 1^T B+ 1 gives equal weights 1/n. Local to the calling
// process (arena scratch of order n^2, released before return).
void scf_diis_weights(const double* B, double* w, int n);
