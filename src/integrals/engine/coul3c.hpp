// Three-centre Coulomb kernels between a primitive-pair list (prim.hpp) and
// the auxiliary lists of one atom (aux_list.hpp), with a far-field tail.
//
// Per pair record (p, K_P, P, L_P) and auxiliary primitive k (exponent q_k
// from list 1), C the centre of list 1's record 0:
//   X = P - C,  R^2 = |X|^2,  mu = p q_k / (p + q_k),  T = mu R^2,
//   c = -ln(threshold) (threshold 0: no far field).
// Near branch (T < c, or R^2 = 0 whatever the threshold): record Q = list 1
//   record k, b(m) = K_P sqrt(mu) (-2 mu)^m F_m(T), m = 0 .. L_P + L_Q.
//   The auxiliary vectors carry alpha^(-3/2) and prefactor 1, so this is the
//   full Coulomb scale 2 pi^(5/2) exp(-mu_ab R_ab^2) / (p q sqrt(p + q)).
// Far branch (T >= c and R^2 > 0): record Q = list 2 record k (the sum of
//   primitives k .. end), b(0) = K_P sqrt(pi / (4 R^2)), b(m+1) =
//   -(2m+1) b(m) / R^2: the large-T limit of the near values, free of q.
//   The pair's auxiliary loop ends after it. The contraction of
//   aux_list.hpp adds list 2's record k back into list 1's records k .. end.
// Cube R(t,u,v) = herm_rtuv(L_P + L_Q, X, b). Auxiliary vectors flipped
// during a scatter are restored bit for bit. Scratch: one arena block per
// call, released. Degrees: each <= 22, L_P + L_Q <= 40, else the run ends
// with a message.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

// Potential of the pairs' buffer-1 densities (ncomp vectors) projected on
// the auxiliary records: Q_c[n] += (-1)^(t_n+u_n+v_n) sum_m pair_c[m] R(n+m),
// into buffer 2 of list 1 (near) or list 2 (far) records.
void herm_pair_aux_coulomb(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, int32_t naux,
                           int32_t npair, int32_t ncomp, double threshold);
// The reverse: pair_c[n] += sum_m (-1)^(t_m+u_m+v_m) Q_c[m] R(n + m) into the
// pairs' buffer 2 from the auxiliary records' buffer 1; clear nonzero zeroes
// a pair's ncomp vectors of buffer 2 before its auxiliary loop.
void herm_pair_aux_coulomb_b(PrimitiveRecord* pairs, PrimitiveRecord* aux1, PrimitiveRecord* aux2, int32_t npair,
                             int32_t naux, int32_t ncomp, int32_t clear, double threshold);
// Path of the two members above: 1 (the start-up choice) the unrolled
// kernels for pair degrees <= 4 and auxiliary degrees <= 5 with the Boys
// values in batches; 0 the cube path everywhere (boys_eval per record pair).
// The two agree to a few units in the last place: the batches recur down
// from the chunk's highest order and take exp(-T) from the vector library.
// Returns the previous path; tests use it to compare the two.
int herm_pair_aux_coulomb_set_path(int level);
// Weighted sums: out[i] (zeroed first, nout values, 6 or 21) += the Coulomb
// integral of the pair's buffer-1 vector j nout + i with the auxiliary
// record's buffer-1 vector j, summed over j < ncomp and all record pairs.
void herm_pair_aux_coulomb_grad(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, double* out,
                                int32_t naux, int32_t npair, int32_t ncomp, int32_t nout, double threshold);
// First-derivative projections: a pair's buffer 1 holds per component c six
// derivative expansions (vectors 6c .. 6c+5: x, y, z of the pair's first
// atom, then of its second). Their projections W_0..W_5 (as in
// herm_pair_aux_coulomb) are added into the auxiliary record's buffer 2 at
// vector offsets (in Hermite vectors of the record's degree)
//   offset_1 + c stride: += W_0..W_2,  offset_2 + c stride: += W_3..W_5,
//   offset_3 + c stride: -= W_0..W_2, then -= W_3..W_5
// (the auxiliary centre's derivative by translational invariance).
void herm_pair_aux_coulomb_d1(PrimitiveRecord* aux1, PrimitiveRecord* aux2, PrimitiveRecord* pairs, int32_t naux,
                              int32_t npair, int32_t ncomp, double threshold, int32_t offset_1, int32_t offset_2,
                              int32_t offset_3, int32_t stride);
