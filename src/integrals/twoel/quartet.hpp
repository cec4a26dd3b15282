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
// A widened screen of int2e_coulomb_block: it keeps the record pairs (o of
// A, i of B) whose (s sigma_A[o]) sigma_B[i] reaches the threshold, s =
// |K_A K_B sqrt(mu) / (2 pi^(5/2))| as the plain screen forms it, so that
// a block of merged family lists holds every pair one of its member
// quartets keeps.
struct CoulombWidening {
  const double* sigma_A;
  const double* sigma_B;
};
// int2e_coulomb_block with the widened screen of win (null: the plain one).
void int2e_coulomb_block_widened(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                                 int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold,
                                 const CoulombWidening* win);
// One block of int2e_coulomb_blocks: a bra list, its components, the
// screen of int2e_coulomb_block_widened (win.sigma_A null: the plain one)
// and where the block goes (out[k nA + j], nA times the ket's components).
struct CoulombBatchBlock {
  double* out;
  const PrimitiveRecord* list_A;
  int32_t count_A, nA;
  double threshold;
  CoulombWidening win;
};
// int2e_coulomb_block_widened of every block's bra list with the one ket
// list_B, the same values bit for bit: blocks of small degrees (both sides
// up to d with d) of one bra degree go through one sweep together, so that
// the Boys function and the set-up run once for many of them.
void int2e_coulomb_blocks(const PrimitiveRecord* list_B, int32_t count_B, int32_t nB, const CoulombBatchBlock* blocks,
                          int n);
// Instruction set of the kernels' small products and record-pair screen: 0
// 128-bit vectors and the plain screen, 1 256-bit where the processor has
// them, 2 besides the 512-bit screen and products of wide blocks where it
// has those; a negative level selects the best it has (the start-up
// choice). Returns the level of the products in effect; tests use it to
// reach each path, which give the same bits.
int int2e_quartet_set_isa(int level);
// Same contract as herm_coulomb_block_grad: first-derivative lists (7
// vectors per component: value, then d/d of the pair's two atoms x, y, z)
// on both sides; out holds 12 sets of nA nB values, sets 0..5 the
// derivatives with respect to list_A's atoms, 6..11 list_B's.
void int2e_coulomb_block_grad(double* out, const PrimitiveRecord* list_A, const PrimitiveRecord* list_B,
                              int32_t count_A, int32_t count_B, int32_t nA, int32_t nB, double threshold);
