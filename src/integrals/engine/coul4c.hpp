// Direct four-centre Coulomb kernels: two two-buffer primitive-pair lists
// (prim.hpp) act on each other. Buffer 1 of every record holds ncomp density
// expansions, buffer 2 collects Coulomb potentials as Hermite vectors, which
// a pair contraction turns into Coulomb-matrix blocks.
//
// Outer record B (p, K_B, P_B, L_B), inner record Q (q, K_Q, P_Q, L_Q):
//   mu = p q / (p + q),  t = K_B K_Q sqrt(mu)  (screening value),
//   X = P_Q - P_B,  T = mu |X|^2,
//   b(m) = t / (2 pi^(5/2)) (-2 mu)^m F_m(T),  R = herm_rtuv(L_B + L_Q, X, b).
// A record pair with |t| < threshold is skipped (equal is computed).
// First direction (always):  Q2_c[n] += sum_m (-1)^(t_m+u_m+v_m) B1_c[m] R(n+m).
// Second direction:          B2_c[n] += (-1)^(t_n+u_n+v_n) sum_m Q1_c[m] R(n+m).
// The two are halves of one symmetric interaction: Q1 . Q2 = B1 . B2 for
// the contribution of one record pair.
// The outer records' buffers are negated in their odd degrees during their
// inner loop and restored bit for bit. The lists must not share records or
// buffers. The Boys values of an outer record's inner records come in
// batches (boys_eval_batch, up to the batch's highest order): they agree
// with boys_eval to a few units in the last place. Scratch: two arena
// blocks per call (none when a count is 0).
// Degrees: each <= 22 and L_B + L_Q <= 40, else the run ends with a message.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

// Coulomb-matrix twin: one_sided nonzero restricts the update to the first
// direction (the driver sets it when both lists belong to one atom pair).
void herm_coulomb_matrix_4c(PrimitiveRecord* inner_list, PrimitiveRecord* outer_list, int32_t n_inner,
                            int32_t n_outer, int32_t ncomp, int32_t one_sided, double threshold);
// Integral/gradient twin: symmetric nonzero adds the second direction.
void herm_coulomb_matrix_kernel(PrimitiveRecord* inner_list, PrimitiveRecord* outer_list, int32_t n_inner,
                                int32_t n_outer, int32_t ncomp, int32_t symmetric, double threshold);
