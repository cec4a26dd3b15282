// Primitive kernels of the four-centre contraction wrappers: the Coulomb
// interaction (P|Q) of one bra primitive-pair record P and one ket record Q
// (pair_stored.hpp expansions), for every pair of components at once.
//
// Components: nP on P, nQ on Q; component j of a record with V vectors per
// component has vector v at herm_count(L) (V j + v) of buffer 1 (V and the
// meaning of each vector from the expansion kind: plain 1, magnetic 4,
// rel2 2, rel5 5, d1 7, rel2_d1 14, rel5_d1 35).
//
// Pair step: mu = p q / (p + q), s = K_P K_Q sqrt(mu) / (2 pi^(5/2)),
// R = P - Q, Boys values s (-2 mu)^m F_m(mu R^2) for m <= L_P + L_Q, the
// RtuvCube, ket vectors taken with (-1)^(t+u+v). A pair with |s| <= threshold
// is screened (equal screens): value kernels return 1 and write nothing,
// gradient kernels add nothing. Otherwise value kernels store (overwrite)
// their blocks and return 0.
//
// Blocks: nP nQ doubles, value (j, k) at k nP + j. Gradients: 12 doubles
// added, 0..5 d/dA_x .. d/dB_z of the bra pair's atoms, 6..11 of the ket's.
// Complex blocks: 2 (4la+2)(4lb+2) rows of (4lc+2)(4ld+2) complex values
// (spinor_block_transform_4c layout). Vectors flipped in place are restored
// bit for bit. Scratch: one arena block per call (two for the spinor
// members), released. Degrees beyond 22 each or 40 together end the run.
#pragma once

#include <complex>
#include <cstdint>

#include "integrals/engine/prim.hpp"

int32_t herm_prim_4c(double* out, const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP, int32_t nQ,
                     double threshold);
// Six blocks: 0..2 (M_x, M_y, M_z of P | S of Q), 3..5 (S of P | M of Q).
int32_t herm_prim_4c_magnetic(double* out, const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP,
                              int32_t nQ, double threshold);
// out[tP + 2 tQ] = (bra set tP | ket set tQ), sets S and N.
int32_t herm_prim_4c_2set(double* const out[4], const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP,
                          int32_t nQ, double threshold);
// out[sP + 5 sQ] = (bra set sP | ket set sQ), sets S, N, C_z, C_x, C_y.
int32_t herm_prim_4c_5set(double* const out[25], const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP,
                          int32_t nQ, double threshold);
// Four spinor blocks: 0 from (S|S), 1 bra parts 1..4 against ket S, 2 bra S
// against ket parts 1..4, 3 parts 1..4 on both sides.
int32_t herm_prim_4c_complex(std::complex<double>* const out[4], const PrimitiveRecord* P, const PrimitiveRecord* Q,
                             int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold);
// grad += sum D[k nP + j] d(P_j | Q_k); records of the d1 kind.
void herm_prim_4c_grad(double* grad, const double* D, const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP,
                       int32_t nQ, double threshold);
// D[tP + 2 tQ] pairs with (bra set tP | ket set tQ); records of the rel2_d1 kind.
void herm_prim_4c_2set_grad(double* grad, const double* const D[4], const PrimitiveRecord* P,
                            const PrimitiveRecord* Q, int32_t nP, int32_t nQ, double threshold);
// D[sP + 5 sQ] pairs with (bra set sP | ket set sQ); rel5_d1 records. 1 when screened.
int32_t herm_prim_4c_5set_grad(double* grad, const double* const D[25], const PrimitiveRecord* P,
                               const PrimitiveRecord* Q, int32_t nP, int32_t nQ, double threshold);
// Complex spinor densities, back-transformed into the 25 real blocks.
void herm_prim_4c_complex_grad(double* grad, const std::complex<double>* const D[4], const PrimitiveRecord* P,
                               const PrimitiveRecord* Q, int32_t la, int32_t lb, int32_t lc, int32_t ld,
                               double threshold);
