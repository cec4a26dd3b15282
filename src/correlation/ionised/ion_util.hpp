// Small helpers of the ionised-state solvers: whole-array reads into the
// arena, plain dot products and the checks made on entry.
#pragma once

#include <cstdint>

// Allocates n doubles in the arena and reads the named array whole into
// them.
double* ion_read(const char* name, int64_t n);
// sum x[k] y[k] over n doubles (64-bit length).
double ion_dot(const double* x, const double* y, int64_t n);
// Refuses NE outside 1..nmax and, for IE >= 0, IE outside 0..NE-1 (with
// IE >= first), naming the method and the limit.
void ion_check_states(const char* method, int NE, int nmax, int IE, int first = 0);
// Refuses a zero or non-finite orbital-energy denominator of the levels
// 1 .. level of the spin-orbital vector (distinct holes and particles), or
// with all_pairs of the closed-shell 2h1p level (every hole pair).
void ion_check_denominators_s(const char* method, const double* Foo, const double* Fvv, int No, int Nv, int level,
                              bool all_pairs = false);
void ion_check_denominators_u(const char* method, const double* Fooa, const double* Foob, const double* Fvva,
                              const double* Fvvb, int Noa, int Nob, int Nva, int Nvb);
// Section offsets of the open-shell 1h/2h1p vector: X1a, X1b, aaa, bbb, baa,
// abb and the end (off[0..6]).
void ion_u_offsets(int64_t* off, int64_t oa, int64_t ob, int64_t va, int64_t vb);
