// Coulomb block of two expanded primitive-pair lists for the four-centre
// passes: the same values as the engine's herm_coulomb_block (coul_block.hpp),
// organised as two small matrix products per pair of records so that the
// block of a shell quartet costs a fraction of the general kernel.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

// Same contract as herm_coulomb_block: out[k nA + j] = sum over record pairs
// of the Coulomb integral of component j of list_A (bra) with component k of
// list_B (ket); a record pair whose |K_A K_B sqrt(mu) / (2 pi^(5/2))| is below
// threshold is skipped. One-buffer plain lists (one set per component), all
// records of a list of one degree; scratch from the arena, released.
void int2e_coulomb_block(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B, int32_t count_A,
                         int32_t count_B, int32_t nA, int32_t nB, double threshold);
// The record pairs that a block's screen drops but that lie in a window
// below it: with sigma_A[o], sigma_B[i] (>= 1) factors per record of list_A
// and list_B, the pairs (o of A, i of B) whose screening value s (|K_A K_B
// sqrt(mu) / (2 pi^(5/2))| as the screen forms it) is below the threshold
// while (s sigma_A[o]) sigma_B[i] reaches lo (unordered values kept), two
// ints per pair into pairs (room for count_A count_B pairs), o ascending,
// then i ascending; their count into count. The pairs of window_pairs
// (pair_cache.hpp) with hi the threshold, listed by the block's own screen.
// pairs null: a widened screen instead, which keeps the record pairs whose
// (s sigma_A[o]) sigma_B[i] reaches the threshold (lo unused, nothing
// listed, count 0).
struct CoulombWindow {
  const double* sigma_A;
  const double* sigma_B;
  double lo;
  int32_t* pairs;
  int64_t count;
};
// int2e_coulomb_block that also lists the window pairs of win.
void int2e_coulomb_block_window(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                                int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold,
                                CoulombWindow* win);
// Instruction set of the kernels' small products: 0 128-bit vectors, 1
// 256-bit where the processor has them; a negative level selects the best
// it has (the start-up choice). Returns the level in effect; tests use it
// to reach each path, which give the same bits.
int int2e_quartet_set_isa(int level);
// Same contract as herm_coulomb_block_grad: first-derivative lists (7
// vectors per component: value, then d/d of the pair's two atoms x, y, z)
// on both sides; out holds 12 sets of nA nB values, sets 0..5 the
// derivatives with respect to list_A's atoms, 6..11 list_B's.
void int2e_coulomb_block_grad(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                              int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold);
