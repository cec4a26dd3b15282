// Hermite Coulomb block kernels: Coulomb interactions between the records of
// two expanded primitive lists (pair_stored.hpp, coefficients folded in),
// summed over all record pairs, as one block per pair of components.
//
// A list is its first record and a count; every record of a list has the
// degree of its first record. Record components: component j holds ns
// consecutive vectors of herm_count(L) doubles (sets; ns 1 plain, 7 first
// derivatives S, d_q S with q = A_x .. B_z of the pair's atoms, 4 magnetic
// S, M_x, M_y, M_z).
//
// Pair step (bra record p, K_p, P; ket record q, K_q, Q): mu = p q/(p+q),
// s = K_p K_q sqrt(mu) / (2 pi^(5/2)), R = P - Q, Boys values
// s (-2 mu)^m F_m(mu R^2), RtuvCube; value = sum a[n] (-1)^|m| b[m] R(n+m).
// Screening: a record pair with |s| < threshold is skipped (equal is
// computed; a threshold <= 0 skips nothing).
//
// Output: value (j, k) of set e at e nA nB + k nA + j (list_A component
// fastest); every member zeroes its nA nB (times sets) values first. Ket
// vectors flipped in place are restored bit for bit. Scratch: one arena
// block per call. Callers keep degrees <= 22 (>= 1 on both lists for the
// grad and nddo_a members) and the Boys order <= 40, and pass non-empty lists.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

// Shifts of the cube for derivatives of order 0..3 with respect to the bra
// centre (row d: (d+1)(d+2)/2 entries; order 2 in the order xx, xy, yy, xz,
// yz, zz; rows 0 and 3 all zero).
inline constexpr int32_t HermiteDerivativeOffsets[4][6] = {
    {0, 0, 0, 0, 0, 0},
    {1, 41, 1681, 0, 0, 0},
    {2, 42, 82, 1682, 1722, 3362},
    {0, 0, 0, 0, 0, 0},
};

// Plain block: nA nB values; the shorter list runs outside (ties: list_A).
void herm_coulomb_block(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B, int32_t count_A,
                        int32_t count_B, int32_t nA, int32_t nB, double threshold);
// First-derivative lists on both sides: sets 0..5 d/d(bra pair's atoms),
// 6..11 d/d(ket pair's atoms); 12 nA nB values.
void herm_coulomb_block_grad(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                             int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold);
// As the gradient, with the value as set 0: 13 nA nB values.
void herm_coulomb_block_nddo_a(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                               int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold);
// Bra first-derivative kind, ket plain: set s = (bra set s | ket), 7 nA nB.
void herm_coulomb_block_nddo_b(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                               int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold);
// list_B magnetic (4 sets) as bra against list_A (plain) as ket, R = P_B -
// P_A: sets 0..2 the M_x, M_y, M_z integrals; 3 nA nB values. No screening.
void herm_coulomb_block_3c(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                           int32_t count_A, int32_t count_B, int32_t nA, int32_t nB);
// Derivatives of order d (0..2) of the plain block with respect to the bra
// centre: (d+1)(d+2)/2 sets (x, y, z or xx, xy, yy, xz, yz, zz).
void herm_coulomb_block_nddo_c(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                               int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, int32_t order,
                               double threshold);
// Potential of the list's distributions at a unit point charge at point
// (bohr): scale K_p sqrt(p) / pi^(3/2), R = P - point; n values. No screening.
void herm_point_block_nddo_a(double* out, const double* point, const PrimitiveRecord* list, int32_t count,
                             int32_t n);
// The same for a first-derivative list: set s of each component, 7 n values.
void herm_point_block_nddo_b(double* out, const double* point, const PrimitiveRecord* list, int32_t count,
                             int32_t n);
