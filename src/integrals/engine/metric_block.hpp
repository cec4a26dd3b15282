// Two-centre metric block kernels: Coulomb integrals (K|L) between the
// contracted functions of two atoms' auxiliary bases, and their derivatives,
// as whole atom-pair blocks contracted inside the kernel.
//
// Inputs: the two atoms' prim_atom_list_sph lists (prim_stored.hpp; record p
// = primitive p, degree l_high(p), components the harmonics of l_low(p) ..
// l_high(p), harmonic l at component l^2 - l_low(p)^2, each carrying
// alpha^(-3/2) (2 alpha)^(-l)) and the two AtomBasis records (c1
// coefficients). list_K belongs to atom A (bra), list_L to atom B (ket); the
// centres are those of the first records. Per primitive pair: mu = alpha
// beta / (alpha + beta), scale 2 pi^(5/2) sqrt(mu), R = A - B. No screening:
// every primitive pair is computed; exactly zero coefficients skip work.
//
// Output block: value (a, b) of set e at e nfA nfB + b nfA + a, a a function
// of atom A, b of atom B (functions in the atom's order, 2l+1 harmonics
// each). Derivatives are with respect to atom A's coordinates (those with
// respect to B are their negatives). L vectors flipped in place are
// restored bit for bit. Scratch: one arena block per call. Record degrees
// <= 22, Boys order (degrees + derivative order) <= 40.
#pragma once

#include "integrals/engine/prim.hpp"

struct AtomBasis;

// nfA nfB values.
void herm_metric_block(double* out, const PrimitiveRecord* list_K, const PrimitiveRecord* list_L,
                       const AtomBasis* basis_A, const AtomBasis* basis_B);
// 3 nfA nfB values: d/dA_x, d/dA_y, d/dA_z.
void herm_metric_block_grad(double* out, const PrimitiveRecord* list_K, const PrimitiveRecord* list_L,
                            const AtomBasis* basis_A, const AtomBasis* basis_B);
// 6 nfA nfB values: second derivatives xx, xy, yy, xz, yz, zz by A.
void herm_metric_block_deriv2(double* out, const PrimitiveRecord* list_K, const PrimitiveRecord* list_L,
                              const AtomBasis* basis_A, const AtomBasis* basis_B);
// With E = sum_{a,b} D[b nfA + a] (a|b): adds dE/dbeta_q into grad_exp[q]
// (q a primitive of B) and dE/dc1_B(q, g) into grad_coef[q S_B + g] (only
// where that coefficient is nonzero). Nothing is cleared.
void herm_metric_block_basis_deriv(double* grad_exp, double* grad_coef, const double* D,
                                   const PrimitiveRecord* list_K, const PrimitiveRecord* list_L,
                                   const AtomBasis* basis_A, const AtomBasis* basis_B);
