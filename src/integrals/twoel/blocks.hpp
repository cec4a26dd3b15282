// Shell-blocked storage (ShellBlockLayout) of the matrices that the
// Fock-type passes digest integral blocks into.
//
// Over ns shells with first[0 .. ns] (first[ns] = N functions) and
// sizes[I] = first[I+1] - first[I]: block (I, J) of a matrix (rows of shell
// I, columns of shell J) is one contiguous run of sizes[I] sizes[J] numbers,
// row by row, starting at offs[I ns + J]; offs[0] = 0, offs[ns^2] = N^2,
// both orientations (I, J) and (J, I) stored. Offsets are 64-bit (N^2 passes
// 2^31 from N = 46341 on).
// Slots: s matrices of one shape interleaved with the slot fastest; element
// k of block (I, J) of slot t is at B[(offs[I ns + J] + k) s + t]; an array of
// s slots holds s N^2 doubles.
// Plain storage: packed lower triangle, (i, j), j <= i, at i(i+1)/2 + j
// (antisymmetric: (j, i) is minus (i, j)), or square N x N row by row.
// Block norms: one double per shell pair I >= J at I(I+1)/2 + J.
// None of these allocates, communicates or checks sizes.
#pragma once

#include <cstdint>

// sizes (ns) and offs (ns^2 + 1) from first (ns + 1).
void int2e_block_pair_offsets(int64_t* offs, int32_t* sizes, const int32_t* first, int ns);

// Copies between the plain matrix A and slot t of the s-slot array B.
// mode 1: A square; mode 0: A packed symmetric; mode 2: A packed
// antisymmetric. dir != 0 gathers A into B (mode 0 yields the full symmetric
// matrix, mode 2 the antisymmetric one whose lower triangle is A, diagonal
// -A(i,i)); dir 0 scatters B into A (mode 1 copies; modes 0 and 2 fold:
// A = lower triangle of B + B^T, resp. B - B^T, every element of A
// overwritten). Any other mode does nothing.
void int2e_block_gather_scatter(double* A, double* B, const int32_t* first, const int64_t* offs, int t, int ns, int s,
                                 int mode, int dir);

// out[I(I+1)/2 + J] += sum of |A| over the block of shells I >= J: full != 0,
// A square, both (i, j) and (j, i) counted (a diagonal block twice); full
// 0, A packed, the lower triangle of the block.
void int2e_block_norms(const double* A, double* out, const int32_t* first, int ns, int full);
