// The first-derivative integrals of a pair of primitive-pair lists
// contracted with a density as they are made: the twelve derivatives of
// sum G (A_j|B_k) without the twelve blocks of derivative integrals.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

// g[x] = sum over the components j of list_A and k of list_B of
// G[k nA + j] times set x of int2e_coulomb_block_grad (quartet.hpp) of the
// same lists at (j, k), for x = 0 .. 11: sets 0..5 the derivatives with
// respect to list_A's atoms, 6..11 list_B's. First-derivative lists (seven
// vectors per component) on both sides; the record pairs are those the
// block kernel keeps (|K_A K_B sqrt(mu)| / (2 pi^(5/2)) >= threshold).
// Assigns g[0 .. 11]; scratch from the arena, released. Per record pair the
// Hermite Coulomb integrals are made once for both sides, and per record
// the density is applied to the accumulated integrals before the dots with
// the derivative vectors, so the values differ from the block kernel's
// dotted with G by rounding only.
void int2e_gradient_contract(double* g, const double* G, const PrimitiveRecord* list_A,
                             const PrimitiveRecord* list_B, int32_t count_A, int32_t count_B, int32_t nA,
                             int32_t nB, double threshold);

// The nonzeros of a list's value vectors (vector 0 of each component), as
// the kernel lists them before its pass: record by record, component by
// component, Hermite index ascending; first[r] the first of record r
// (first[count] their number). A list that serves as list_B has the parity
// (-1)^(t+u+v) of the Hermite index folded into its values.
struct GradientNonzero {
  int32_t c, h;  // component, Hermite index
  double v;
};
struct GradientListNonzeros {
  const GradientNonzero* z = nullptr;
  const int64_t* first = nullptr;
};

// The nonzeros of list (count records, nc components) in the form of
// list_B (ket nonzero) or list_A; arena, one block (freed with
// mem_free(result.z)).
GradientListNonzeros int2e_gradient_nonzeros(const PrimitiveRecord* list, int32_t count, int32_t nc, int ket);

// int2e_gradient_contract with the nonzeros of either list made beforehand
// (int2e_gradient_nonzeros; null: made in the call), for passes that use a
// list with many partners.
void int2e_gradient_contract_nz(double* g, const double* G, const PrimitiveRecord* list_A,
                                const PrimitiveRecord* list_B, int32_t count_A, int32_t count_B, int32_t nA,
                                int32_t nB, double threshold, const GradientListNonzeros* nz_A,
                                const GradientListNonzeros* nz_B);
