// Orbital-energy denominators of occupied-virtual blocks and of packed orbital
// pairs: the diagonal part of orbital Hessians, first-order solves and their
// preconditioners.
//
// Layouts (every kernel here):
// - orbital energies come as two arrays, eo (no occupied values) and ev (nv
//   virtual values); callers pass pointers into one energy array (e, e + no);
// - an occupied-virtual array holds no nv doubles, element (i, a) at
//   i nv + a, the virtual index fastest (the SCF rotation-vector layout);
// - a packed triangle holds element (i, j), j <= i, at i(i+1)/2 + j.
// Loops run in storage order and compute each element from its own inputs,
// so an output may be the same array as an input. Plain memory: no store, no
// messages, no scratch. Denominators are never tested for zero: the callers
// keep them away from it with a positive shift.
#pragma once

// W null: D[i nv + a] = ev[a] - eo[i]; else D[i nv + a] += (ev[a] - eo[i]) W[i nv + a].
void scf_denominator_fill(double* D, const double* W, const double* eo, const double* ev, int no, int nv);

// Z[i nv + a] = X[i nv + a] / (ev[a] - eo[i] + shift).
void scf_denominator_divide(double* Z, const double* X, const double* eo, const double* ev, int no, int nv,
                            double shift);

// Z[i nv + a] += (ev[a] - eo[i] + shift) X[i nv + a].
void scf_denominator_add_product(double* Z, const double* X, const double* eo, const double* ev, int no, int nv,
                                 double shift);

// Packed, 0 <= j <= i < n: W null: D[i(i+1)/2 + j] = e[i] - e[j]; else
// D[...] += (e[i] - e[j]) W[...].
void scf_pair_difference(double* D, const double* W, const double* e, int n);

// Packed, s <= j <= i < s + cnt: A[i(i+1)/2 + j] += (e[i] + e[j]) f X[i(i+1)/2 + j].
void corr_packed_add_pair_energy(double* A, const double* X, const double* e, int s, int cnt, double f);

// rs <= i < rs + rn, cs <= j < cs + cn: A[i(i+1)/2 + j] += e[j] f X[i(i+1)/2 + j]
// (callers choose ranges with j <= i).
void corr_packed_add_energy_weighted(double* A, const double* X, const double* e, int cs, int cn, int rs, int rn,
                                     double f);

// The pair weight -1 / (sqrt(a_j^2 a_i) + sqrt(a_j a_i^2)) of packed pairs is
// mat_sym_scale_invsqrt_deriv (runtime/linalg/mat.hpp).
