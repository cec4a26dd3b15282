// Contracted three-centre Coulomb blocks (f_aux | f_1 f_2) and the
// derivatives of a weighted sum of them with respect to the auxiliary
// primitives' exponents and contraction coefficients.
//
// Inputs: the auxiliary atom's all-harmonics primitive list (record k =
// primitive k of basis_aux: exponent q_k, prefactor 1, degree h_k,
// prim_sph_count(basis_aux, k) vectors each holding s_l = q_k^(-3/2)
// (2 q_k)^(-l) times the Cartesian coefficients of harmonic (l, m) in its
// degree-l part; centre C0 = record 0's centre) and a primitive-pair list of
// all harmonics of two orbital primitives (prim_sph.hpp gives the component
// order; prim_a indexes basis_1, prim_b basis_2; the coefficient product and
// the pair's normalisation are folded into prefactor times vectors).
// Per record pair: mu = p q / (p + q), T = mu |P - C0|^2, Boys values
// K sqrt(mu) (-2 mu)^m F_m(T): the full Coulomb scale, as the auxiliary
// vectors carry q^(-3/2).
// Output/weight layout: element (f_aux, f_1, f_2) at
// (f_2 nf_1 + f_1) nf_aux + f_aux, functions in each basis's order, 2l + 1
// harmonics per contracted function. Contraction coefficients are c1; zero
// ones are skipped (later functions still advance past them). No screening.
// Scratch: one arena block per call, released. Degrees: each <= 22 and
// L_P + h_k (+ 2 for the derivatives) <= 40, else the run ends with a message.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

struct AtomBasis;

// out (nf_aux nf_1 nf_2 doubles) is zeroed, then receives the block summed
// over all pair records and auxiliary primitives.
void herm_pair_aux_coulomb_contracted(double* out, PrimitiveRecord* aux_list, const PrimitiveRecord* pairs,
                                      int32_t npair, const AtomBasis* basis_aux, const AtomBasis* basis_1,
                                      const AtomBasis* basis_2);
// With E = sum D (f_aux | f_1 f_2) (D in the layout of out): adds dE/dq_k
// into d_exp[k] and dE/dC_aux(k, g) into d_coef[k nc_aux + g] (only where
// that coefficient is nonzero). Nothing is cleared.
void herm_pair_aux_coulomb_basis_deriv(double* d_exp, double* d_coef, const double* D, PrimitiveRecord* aux_list,
                                       const PrimitiveRecord* pairs, int32_t npair, const AtomBasis* basis_aux,
                                       const AtomBasis* basis_1, const AtomBasis* basis_2);
