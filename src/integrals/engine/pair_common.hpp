// Shared machinery of the pair expansions (pair_expand.hpp) and contractions
// (pair_contract.hpp): angular blocks, the one-dimensional tables of a
// primitive pair and the product-vector assemblies of every set family.
//
// An expansion and its contraction assemble the very same product vectors for
// each Cartesian pair; the expansion adds them weighted by density values,
// the contraction takes their dot products with a potential. Keeping the
// assemblies here keeps the two exact adjoints of each other.
#pragma once

#include <cstdint>

#include "integrals/engine/cart.hpp"

inline constexpr int kLblockMaxL = 9;    // angular blocks for la, lb <= 9
inline constexpr int kLblockSlots = 100; // pointer table, slot 10 lb + la

// Angular blocks of one primitive pair: for lb = 0..lb_max (outer) and
// la = 0..la_max (inner) one block of ncomp (2la+1) x (2lb+1) doubles (A index
// fastest; component c at c (2la+1)(2lb+1)), laid out one after another in
// storage (caller-owned) and zeroed; table[10 lb + la] gets each block's
// address (other slots untouched). Returns the doubles used.
int64_t int_setup_lblock_buffers(double** table, double* storage, int la_max, int lb_max, int ncomp);

// Doubles int_setup_lblock_buffers needs.
int64_t int_lblock_size(int la_max, int lb_max, int ncomp);

// Families of product sets of a Cartesian pair (herm_pair.hpp, herm_rel.hpp).
enum class PairSets : int {
  plain,     // 1 set  E                                  reach 0
  d1,        // 6 sets d/dA_x .. d/dB_z                   reach 1
  d2,        // 21 sets second derivatives                reach 2
  rel5,      // 5 sets plain, grad.grad, (grad x grad) z x y  reach 2
  rel_d1,    // 30-set layout, only sets 0..11 formed     reach 3
  rel30,     // 30 sets first derivatives of rel5         reach 3
  rel42,     // 42 sets second derivatives of rel5 0, 1   reach 4
  magnetic,  // 3 sets ((B - A) x r) product              reach 1
  curl,      // 3 sets DA x DB                            reach 2
  tensor,    // 9 sets (herm_from_etab_tensor)            reach 3
};

struct PairSetInfo {
  int nsets;   // vectors one assembly writes
  int reach;   // degree of the products above la + lb
  int eorder;  // extra powers of the plain E table on each side
};
PairSetInfo pair_set_info(PairSets kind);

// One-dimensional tables of the pair, one HermiteETable (kEtabSize doubles)
// per direction and kind; null where the family needs none.
enum PairTable : int { kTabE, kTabDA, kTabDB, kTabDAA, kTabDBB, kTabDAB, kTabDAAB, kTabDABB, kTabDAAAB, kTabDAABB,
                       kTabDABBB, kPairTableCount };
struct PairTables {
  double* t[3][kPairTableCount];
};

// Number of HermiteETables of the family (all three directions).
int pair_table_count(PairSets kind);
// Points the family's tables into storage (pair_table_count kEtabSize doubles).
void pair_tables_layout(PairTables* tab, PairSets kind, double* storage);
// Fills the tables for la <= la_max, lb <= lb_max: E from A - P, B - P and p
// (bohr, exponents a, b, p = a + b), then the family's derivative tables.
void pair_tables_build(PairTables* tab, PairSets kind, int la_max, int lb_max, const double* A, const double* B,
                       const double* P, double a, double b, double p);
// Assembles the family's nsets vectors of n doubles (set k at out + k n) of the
// Cartesian pair (ea on A, eb on B); n >= herm_count(ea + eb degree + reach).
void pair_assemble(double* out, PairSets kind, const PairTables& tab, CartTriple ea, CartTriple eb,
                   const int* index, int n, const double* A, const double* B);
