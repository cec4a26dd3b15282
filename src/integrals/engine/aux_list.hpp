// Auxiliary (fitting) primitives of one atom as Hermite Gaussians at the
// atom's centre, and the adjoint that turns kernel results on them back into
// one value per auxiliary function.
//
// Two parallel lists of one-primitive PrimitiveRecords (prim.hpp), one
// buffer per record (buffer2 == buffer1), each ended by a spare record:
//   list 1, record k: primitive k of the atom (ascending exponents):
//       exponent alpha_k, prefactor 1, centre the atom, degree L1_k = l_high(k);
//   list 2, record k: prefactor 1, centre the atom, degree
//       L2_k = max(L1_k, ..., L1_(nprim-1)); its exponent is not used (0);
//       it holds the sum of list 1's records k .. nprim-1, so a far-field
//       kernel can treat an atom's whole tail of primitives at once.
// The primitive index fields are 0: a record's position is its primitive.
// Record k holds ncomp Hermite vectors of its degree, vector c at
// c herm_count(L). Storage: one zeroed arena block of (T1 + T2) ncomp
// doubles after the 2 (nprim + 1) records, list 1's part first.
//
// Coefficient/result vectors: ncomp vectors of nfunc doubles one after
// another; within one, the contracted functions in the atom's order, 2l + 1
// real solid harmonics each (m = 0, +1, -1, ...).
//
// Expansion of a combination sum_j v_j S_lm(r - C) exp(-alpha r_C^2) of
// primitive k: S_lm(d/dC) exp(-alpha r_C^2) = (2 alpha)^l S_lm(r_C) exp(...),
// so harmonic l enters only Hermite degree l, with the factor
//   s_l = alpha^(-3/2) (2 alpha)^(-l),
// where alpha^(-3/2) pairs with prefactor 1 in the kernels' Coulomb scale.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

struct AtomBasis;

// Builds both lists of the auxiliary atom (arena; the caller frees both with
// one mem_free(*list1_out)). list2_out may be null (list 2 is built anyway).
// *count_out = nprim. coefficients null: buffers left zero; otherwise record
// k's vector c gets the Hermite expansion of component c's combination
// restricted to primitive k (coefficients read, c1 contraction coefficients),
// and list 2's records the suffix sums. centre: the atom's position (bohr).
void prim_aux_lists(PrimitiveRecord** list1_out, PrimitiveRecord** list2_out, int32_t* count_out,
                    const double* centre, const AtomBasis* aux_basis, const double* coefficients, int32_t ncomp);

// Adjoint of prim_aux_lists: overwrites out (ncomp nfunc doubles) with the
// projection of the lists' buffers onto the auxiliary functions. list2 may
// be null; when given, list 2's record m is first added into list 1's
// records m .. nprim-1 (both lists are spent afterwards).
void prim_aux_lists_contract(PrimitiveRecord* list1, PrimitiveRecord* list2, const AtomBasis* aux_basis,
                             double* out, int32_t ncomp);
