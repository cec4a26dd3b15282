// Small helpers of the ionised-state solvers: whole-array reads into the
// arena, plain dot products and the checks made on entry.
#pragma once

#include <cstdint>

// Allocates n doubles in the arena and reads the named array whole into
// them.
double* ion_read(const char* name, int64_t n);
// Reads the n named arrays (size[k] doubles each) one after the other into
// the arena, A[k] = array k; returns the first (the block to free).
double* ion_read_all(const double** A, const char* const* names, const int64_t* size, int n);
// sum x[k] y[k] over n doubles (64-bit length).
double ion_dot(const double* x, const double* y, int64_t n);
// Offsets of element (i, j, a) of an ni x nj x na array and of element
// (i, j, k, l) of an ni x nj x nk x nl array.
inline int64_t ix3(int64_t i, int64_t j, int64_t a, int64_t nj, int64_t na) { return (i * nj + j) * na + a; }
inline int64_t ix4(int64_t i, int64_t j, int64_t k, int64_t l, int64_t nj, int64_t nk, int64_t nl) {
  return ((i * nj + j) * nk + k) * nl + l;
}
// P[i * nj + j] = sum_k a(i, k) b(k, j), the sum from 0 over k = 0 .. nk - 1
// in order.
template <class A, class B>
void ion_product(double* P, int64_t ni, int64_t nj, int64_t nk, A a, B b) {
  for (int64_t i = 0; i < ni; ++i)
    for (int64_t j = 0; j < nj; ++j) {
      double s = 0.0;
      for (int64_t k = 0; k < nk; ++k) s += a(i, k) * b(k, j);
      P[i * nj + j] = s;
    }
}
// The spin-orbital 2h1p section S2[i][j][a] at (i No + j) Nv + a in its
// canonical half: S2[i][i][a] = 0; for j < i, body(i, j, a, s) updates the
// element s = S2[i][j][a] in place, and S2[j][i][a] becomes -s.
template <class Body>
void ion_for_2h1p_s(double* S2, int64_t o, int64_t v, Body body) {
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t a = 0; a < v; ++a) {
        double& s = S2[(i * o + j) * v + a];
        if (i == j) {
          s = 0.0;
          continue;
        }
        body(i, j, a, s);
        S2[(j * o + i) * v + a] = -s;
      }
}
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
