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
