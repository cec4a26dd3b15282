// Parallel matrix multiplication C = beta C + alpha op(A) op(B) over all
// processes, and the MULTIPLY timing test.
//
// op(A) is n x k read from A under codeA, op(B) k x m under codeB, C n x m
// under codeC (1, -1, 0 or 2; a packed C is square and holds n(n+1)/2
// elements); storage codes as in mat.hpp. The call is collective: every
// process calls it with the same n, k, m and codes; A, B, C, alpha and beta
// are used on the master only (workers may pass null). Products whose work
// value n k m / (k (n + m) + n m) (64-bit) is below kMatMultAlone (16 in a
// one-process run) are done by the master alone with mat_mult_kernel;
// larger ones are cut into column blocks of C, one per process (whole
// 8-column groups, or for a packed C whole 64-wide tiles balanced by their
// rows): the master scales C by beta, broadcasts A, sends each worker its
// columns of op(B) and of beta C, and every process forms its block with the
// serial kernel's chains (mat_mult_columns). Each element of C is summed by
// one process in the kernel's order, so the result has the bits of
// mat_mult_kernel whatever the number of processes or the path taken.
#pragma once

#include <cstdint>

// Work value below which the master multiplies alone while other processes
// exist: below about 130 (n = k = m = 400) the messages and waits of a split
// product cost more than the arithmetic they share out. In a one-process run
// the value is 16, where it only picks between two routes to the same bits.
constexpr int kMatMultAlone = 128;
constexpr int kMatMultAloneOne = 16;
// Sets the work value below which the master multiplies alone with several
// processes (tests use it to reach the split path with small operands);
// returns the previous value.
int mat_mult_set_alone(int work_value);

// Collective C = beta C + alpha op(A) op(B). k < 1: the master scales C by
// beta and nothing else happens (no timer). alpha = 0 gives beta C on every
// path. Section "Matrix Multiply" of timer_op for split products; one the
// master does alone is not timed (no barrier, no sums).
void mat_mult(const double* A, const double* B, double* C, int n, int k, int m, int codeA, int codeB, int codeC,
              double alpha, double beta);
// Ctile[p + q ni] += sum over kc inner values of Aslice[p kc + l]
// Bslice[q kc + l] (row p of the slice and column q, each with its kc values
// contiguous), through the serial kernel (its summation order).
void mat_mult_slice(const double* Aslice, const double* Bslice, double* Ctile, int ni, int kc, int nj);
// The MULTIPLY timing test: times C = A B for each triple NA NB NC of
// nabc (32 triples, the list ends at the first triple with a zero; read on
// the master only) with about nnn million multiply-adds per triple (read on
// the master only), printing "NA=..., NB=..., NC=..., M=...:  t=..., f=..."
// (CPU seconds over all processes, millions of multiply-adds per CPU
// second). A negative size ends the run. Collective.
void mat_mult_test(const int* nabc, int nnn);

// msg_op for a 64-bit count of doubles (op 's', 'r', 'b', '+'), in pieces
// that fit msg_op's 32-bit count; does nothing with one process.
void la_msg_doubles(double* buf, int64_t n, int node, int op);
