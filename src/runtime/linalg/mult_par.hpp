// Parallel matrix multiplication C = beta C + alpha op(A) op(B) over all
// processes, and the MULTIPLY timing test.
//
// op(A) is n x k read from A under codeA, op(B) k x m under codeB, C n x m
// under codeC (1, -1, 0 or 2; a packed C is square and holds n(n+1)/2
// elements); storage codes as in mat.hpp. The call is collective: every
// process calls it with the same n, k, m and codes; A, B, C, alpha and beta
// are used on the master only (workers may pass null). Products whose work
// value n k m / (k (n + m) + n m) (64-bit) is below kMatMultAlone (16 in a
// one-process run) are done by the master alone with mat_mult_kernel; larger
// ones are cut along the inner
// dimension into slices of at most 512 values, dealt out to the processes
// in passes; each process multiplies its slices with the serial kernel, up
// to 512 columns of C at a time, and the products are summed onto the
// master. Slices and sums travel as large nonblocking messages (dense
// operands straight from A and B where their layout allows), and each
// element's sum over the processes is taken in rank order, ((S_0 + S_1) +
// S_2) + ..., whatever the MPI library: a run on the same number of
// processes repeats its bits.
#pragma once

#include <cstdint>

// Work value below which the master multiplies alone while other processes
// exist. Measured with 8 processes on one node: up to a work value of about
// 130 (n = k = m = 400) the slice messages, the summed panels and the waits
// of a sliced product cost more than the arithmetic they share out (n = 114:
// 0.8 ms alone against 2.6 ms sliced). In a one-process run the value is 16,
// where it only picks the blocking of the same serial arithmetic.
constexpr int kMatMultAlone = 128;
constexpr int kMatMultAloneOne = 16;
// Sets the work value below which the master multiplies alone with several
// processes (tests use it to reach the sliced path with small operands);
// returns the previous value.
int mat_mult_set_alone(int work_value);

// Collective C = beta C + alpha op(A) op(B). k < 1: the master scales C by
// beta and nothing else happens (no timer). alpha = 0 gives beta C on every
// path. Section "Matrix Multiply" of timer_op.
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
