// Primitive kernels of the three-centre and metric contraction wrappers:
// Coulomb interaction of two PrimitiveRecords (prim.hpp), each carrying in
// buffer 1 Hermite vectors, as one value per pair of components.
//
// Record A (the auxiliary primitive): nA vectors of degree L_A, vector i at
// herm_count(L_A) i. Record B (an orbital pair, or a second auxiliary
// primitive): for each component j, S consecutive vectors of degree L_B, set
// s of component j at herm_count(L_B) (S j + s); S by member (1, 2, 5, 7, 14).
//
// Pair quantities (A: exponent p, prefactor K_A, centre P_A; B: q, K_B, P_B):
//   mu = p q / (p + q),  s = K_A K_B sqrt(mu) / (2 pi^(5/2)),
//   X = P_B - P_A,  T = mu |X|^2,  R(t,u,v) from s (-2 mu)^m F_m(T).
// With prefactors 2 pi^(5/2) / alpha^(3/2) (auxiliary) and
// 2 pi^(5/2) exp(-mu_ab R_ab^2) / p^(3/2) (pair), the value
//   sum_{n in B, m in A} B[n] (-1)^(t_m+u_m+v_m) A[m] R(n + m)
// is the Coulomb integral of the two expanded distributions.
//
// Screening: a pair with |s| <= threshold is skipped before any allocation
// (the members with a result return 1 and write nothing). Outputs of the
// three-centre members: value (i, j) at j nA + i (A's component fastest);
// they are stored, not added (the gradient members add into grad[0..5]).
// A's vectors are negated in their odd degrees during the scatters and
// restored bit for bit. Scratch: one arena block per call, released.
// Degrees must satisfy L_A, L_B <= 22 and L_A + L_B (+ D) <= 40; a call
// outside ends the run with a message naming the routine.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

#include "integrals/engine/prim.hpp"

// Screening scale s = K_A K_B sqrt(mu) / (2 pi^(5/2)) of a record pair, with
// mu = p q / (p + q) (A's exponent p, B's q) through mu_out.
inline double herm_pair_scale(const PrimitiveRecord* A, const PrimitiveRecord* B, double* mu_out) {
  const double p = A->exponent, q = B->exponent, mu = p * q / (p + q);
  *mu_out = mu;
  return A->prefactor * B->prefactor * std::sqrt(mu) * kPrimInv2Pi52;
}

// X = P's centre - C; returns |X|^2 (summed x, y, z in that order).
inline double herm_3c_separation(const PrimitiveRecord& P, const double* C, double* X) {
  X[0] = P.centre[0] - C[0];
  X[1] = P.centre[1] - C[1];
  X[2] = P.centre[2] - C[2];
  return X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
}

// Ends the run (rank, routine, degrees) unless 0 <= l1, l2 <= 22 and
// l1 + l2 + extra <= 40: the limits of the kernel tables and of a RtuvCube.
void herm_check_degrees(const char* routine, int l1, int l2, int extra);

// Per-record steps of the pair-list / auxiliary-list kernels (coul3c.hpp,
// overlap3c.hpp) over the cube of one pair record P and auxiliary record Q,
// ncomp vectors each; Q's vectors are flipped in their odd degrees during a
// scatter and restored bit for bit.
// Q buffer 2 += (-1)^(t_n+u_n+v_n) sum_m P buffer 1 [m] R(n + m).
void herm_3c_step_to_aux(const PrimitiveRecord& P, const PrimitiveRecord& Q, const double* cube, int ncomp);
// P buffer 2 += sum_m (-1)^(t_m+u_m+v_m) Q buffer 1 [m] R(n + m).
void herm_3c_step_to_pair(const PrimitiveRecord& P, const PrimitiveRecord& Q, const double* cube, int ncomp);
// out[i] += sum over j < ncomp of P's buffer-1 vector j nout + i paired with
// Q's buffer-1 vector j; W: herm_count(Q degree) doubles of scratch.
void herm_3c_step_grad(double* out, double* W, const PrimitiveRecord& P, const PrimitiveRecord& Q, const double* cube,
                       int ncomp, int nout);
// Zeroes the ncomp buffer-2 vectors of each of the npair records.
void herm_3c_clear_pairs(PrimitiveRecord* pairs, int npair, int ncomp);

// With allowed false the value and gradient members below keep to scalar
// code even where the processor has 256-bit vectors (the default uses them:
// the same sums in lanes, the same bits). For tests.
void herm_3c_allow_lanes(bool allowed);
// out: nA nB values (i, j) at j nA + i. Returns 1 when screened, else 0.
int herm_prim_3c(double* out, const PrimitiveRecord* A, const PrimitiveRecord* B, int32_t nA, int32_t nB,
                 double threshold);
// B with 2 sets per component (plain S, gradient product N): out0 from set
// 0, out1 from set 1.
int herm_prim_3c_2set(double* out0, double* out1, const PrimitiveRecord* A, const PrimitiveRecord* B, int32_t nA,
                      int32_t nB, double threshold);
// B with 5 sets per component (S, N, C_z, C_x, C_y): out_k from set k.
int herm_prim_3c_5set(double* out0, double* out1, double* out2, double* out3, double* out4, const PrimitiveRecord* A,
                      const PrimitiveRecord* B, int32_t nA, int32_t nB, double threshold);
// B with 7 sets (value, then d/d x,y,z of the pair's first atom, of its
// second): grad[k] += sum_{i,j} weights[j nA + i] (V_i . B_j set k+1).
void herm_prim_3c_grad(const double* weights, double* grad, const PrimitiveRecord* A, const PrimitiveRecord* B,
                       int32_t nA, int32_t nB, double threshold);
// B with 7 sets: out[s nA nB + j nA + i] from set s, s = 0..6 (7 nA nB values).
int herm_prim_3c_d1(double* out, const PrimitiveRecord* A, const PrimitiveRecord* B, int32_t nA, int32_t nB,
                    double threshold);
// B with 14 sets (S, N, six derivatives of S, six of N): grad[k] +=
// weights0 . (V . set 2+k) + weights1 . (V . set 8+k), k = 0..5.
void herm_prim_3c_2set_grad(const double* weights0, const double* weights1, double* grad, const PrimitiveRecord* A,
                            const PrimitiveRecord* B, int32_t nA, int32_t nB, double threshold);
// Metric block and its derivatives with respect to B's centre, D = 0, 1 or
// 2: out[d nA nB + a nB + b] for d < (D+1)(D+2)(D+3)/6 in the order value;
// x, y, z; xx, xy, yy, xz, yz, zz (B's component fastest). No screening.
// Note the argument order: B first.
void herm_prim_metric(double* out, const PrimitiveRecord* B, const PrimitiveRecord* A, int32_t D, int32_t nB,
                      int32_t nA);
// Complex three-centre blocks of an auxiliary shell lA and an orbital pair
// (lB1, lB2) with five relativistic sets: out0 = spinor form of set S,
// out1 = spinor form of N with the spin-orbit sets C_z, C_x, C_y; each holds
// (2lA+1)(4lB1+2)(4lB2+2) complex values, auxiliary component fastest
// (spinor_block_transform_3c). Returns 1 when screened (outputs untouched).
int herm_prim_3c_complex(std::complex<double>* out0, std::complex<double>* out1, const PrimitiveRecord* A,
                         const PrimitiveRecord* B, int32_t lA, int32_t lB1, int32_t lB2, double threshold);
// dest[e] += w src[e] over complex blocks of (4 l_row+2)(4 l_col+2)(2 l_aux+1)
// values, e = (r (4 l_col+2) + c)(2 l_aux+1) + k, w = (c < 2 l_col ? f_col1 :
// f_col2) (r < 2 l_row ? f_row1 : f_row2): the first 2l spinors of a shell
// (j = l - 1/2) take coefficient 1, the other 2l + 2 coefficient 2.
void spinor_block_accumulate(std::complex<double>* dest, const std::complex<double>* src, int32_t l_aux,
                             int32_t l_col, int32_t l_row, double f_col1, double f_col2, double f_row1, double f_row2);
