// Three-centre overlap-type kernels: integrals over space of an orbital
// product (a primitive-pair list, prim.hpp) times an auxiliary function
// (list 1 of aux_list.hpp), both given as Hermite vectors.
//
// The Hermite overlap integrals follow the Coulomb recursion with F_m(T)
// replaced by exp(-T): per pair record (p, K, P, degree L_P) and auxiliary
// record (q, degree L_Q), all auxiliary records taken at the centre C of the
// list's first record,
//   X = P - C,  mu = p q / (p + q),  T = mu |X|^2,  w = q / (p + q),
//   b(0) = K sqrt(p) p / (2 pi) exp(-T) w^(3/2),  b(m) = -2 mu b(m-1),
// and R(t,u,v) = herm_rtuv(L_P + L_Q, X, b). With K = 2 pi^(5/2)
// exp(-mu_ab R_ab^2) / p^(3/2), b(0) is q^(3/2) times the overlap of the two
// Gaussians, the q^(3/2) undoing the alpha^(-3/2) of the auxiliary vectors.
//
// Cut: for each pair the auxiliary loop stops at the first record with
// T >= -ln(threshold) (an atom's exponents ascend, so all later records are
// farther still); a threshold of 0 or less cuts nothing.
// Auxiliary vectors flipped during a scatter are restored bit for bit.
// Scratch: one arena block per call, released before return. Degrees:
// each <= 22 and L_P + L_Q <= 40, else the run ends with a message.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

// Projection of the pairs' buffer-1 densities (ncomp vectors each) onto the
// auxiliary records: aux_c[n] += (-1)^(t_n+u_n+v_n) sum_m pair_c[m] R(n + m),
// added into the auxiliary records' buffer 2.
void herm_overlap3c(PrimitiveRecord* aux_list, PrimitiveRecord* pair_list, int32_t naux, int32_t npair,
                    int32_t ncomp, double threshold);
// The reverse: pair_c[n] += sum_m (-1)^(t_m+u_m+v_m) aux_c[m] R(n + m) into
// the pairs' buffer 2 from the auxiliary records' buffer 1; with clear
// nonzero a pair's ncomp vectors of buffer 2 are zeroed before its loop.
void herm_overlap3c_b(PrimitiveRecord* pair_list, PrimitiveRecord* aux_list, int32_t npair, int32_t naux,
                      int32_t ncomp, int32_t clear, double threshold);
// Weighted derivative sums: out[i] (zeroed first, nout values) += sum over
// records and j < ncomp of the overlap of the pair's buffer-1 vector
// j nout + i with the auxiliary record's buffer-1 vector j.
void herm_overlap3c_grad(PrimitiveRecord* aux_list, PrimitiveRecord* pair_list, double* out, int32_t naux,
                         int32_t npair, int32_t ncomp, int32_t nout, double threshold);
