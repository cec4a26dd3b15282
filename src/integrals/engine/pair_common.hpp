// Shared machinery of the pair expansions (pair_expand.hpp) and contractions
// (pair_contract.hpp): angular blocks, the one-dimensional tables of a
// primitive pair and the product-vector assemblies of every set family.
//
// An expansion and its contraction assemble the very same product vectors for
// each Cartesian pair; the expansion adds them weighted by density values,
// the contraction takes their dot products with a potential. Keeping the
// assemblies here keeps the two exact adjoints of each other.
#pragma once

#include <complex>
#include <cstdint>

#include "moldata/basis.hpp"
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

// ---- frame of one expansion or contraction call ----------------------------------

// Prints " name: what (value)" and ends the run.
[[noreturn]] void pair_fail(const char* name, const char* what, int value);

// Scratch of one call (one arena block at scratch, caller frees): the pair
// tables, G angular blocks per (la, lb), G Cartesian blocks of the largest
// pair, the nsets product vectors and, with spin, the complex blocks of
// pair_zblocks_layout for ncomp components.
struct PairFrame {
  PairSetInfo info;
  const int* index;  // running Hermite index of the Cartesian tables
  double* scratch;
  PairTables tab;
  double *ang_store, *cart, *prod;
  std::complex<double>* zstore;
};
// Ends the run (name) when an angular momentum of ba or bb exceeds 9.
PairFrame pair_frame_open(const char* name, PairSets kind, const AtomBasis* ba, const AtomBasis* bb, int G, bool spin,
                          int ncomp);
// Ends the run (name) unless the record's degree L covers its products
// la_max + lb_max + reach and stays within 22.
void pair_frame_check_degree(const char* name, const PairFrame& frame, int L, int la_max, int lb_max);

// ---- coefficient loops of the gathers and scatters ------------------------------

// Complex spin blocks of one angular pair: per component and matrix the four
// j-blocks (--, +-, -+, ++) one after another, (4la+2)(4lb+2) numbers.
inline int64_t pair_zblock_size(int la, int lb) { return static_cast<int64_t>(4 * la + 2) * (4 * lb + 2); }
struct PairJBlocks {
  std::complex<double> *mm, *pm, *mp, *pp;
};
PairJBlocks pair_jblocks(std::complex<double>* base, int la, int lb);
// Points zang[10 lb + la] at consecutive 2 ncomp pair_zblock_size blocks of
// zstore (lb outer); returns the complex numbers used.
int64_t pair_zblocks_layout(std::complex<double>** zang, std::complex<double>* zstore, int la_max, int lb_max,
                            int ncomp);
// Between the real relativistic blocks 5c .. 5c + 4 of ang and the spinor
// j-blocks of zang, component c: set 0 with matrix 2c, set 1 and the
// spin-dependent sets 2..4 with matrix 2c + 1 (dir 1 real to spinor, -1 back).
void pair_spinor_transforms(double* const* ang, std::complex<double>* const* zang, int la_max, int lb_max, int ncomp,
                            int dir);

// For each contraction pair (ja of ba, jb of bb, jb outer) within la_max,
// lb_max with a nonzero coefficient of primitives i, j (c1, or with rel c1 or
// c2) and each real block q < G of weight w != 0 (c1 c1, or with rel c2 c2 for
// q % nq != 0): block(ang block q, matrix offset q nA nB + fa + nA fb, w, nha,
// nhb, nA).
template <class Block>
void pair_each_real_block(double* const* ang, int i, int j, int la_max, int lb_max, const AtomBasis* ba,
                          const AtomBasis* bb, int G, bool rel, int nq, Block block) {
  const int SA = ba->S, SB = bb->S;
  const int64_t nA = ba->nfunc, nB = bb->nfunc;
  const double* ca1 = ba->c1 + static_cast<int64_t>(i) * SA;
  const double* ca2 = ba->c2 + static_cast<int64_t>(i) * SA;
  const double* cb1 = bb->c1 + static_cast<int64_t>(j) * SB;
  const double* cb2 = bb->c2 + static_cast<int64_t>(j) * SB;
  for (int jb = 0; jb < SB; ++jb) {
    const int lb = bb->con_l[jb];
    if (lb > lb_max) continue;  // no primitive product of this record reaches it
    if (cb1[jb] == 0.0 && (!rel || cb2[jb] == 0.0)) continue;
    const int fb = bb->con_first[jb], nhb = 2 * lb + 1;
    for (int ja = 0; ja < SA; ++ja) {
      const int la = ba->con_l[ja];
      if (la > la_max) continue;
      if (ca1[ja] == 0.0 && (!rel || ca2[ja] == 0.0)) continue;
      const int fa = ba->con_first[ja], nha = 2 * la + 1;
      double* blk = ang[10 * lb + la];
      for (int q = 0; q < G; ++q) {
        const bool first = !rel || q % nq == 0;
        const double w = first ? ca1[ja] * cb1[jb] : ca2[ja] * cb2[jb];
        if (w == 0.0) continue;
        block(blk + static_cast<int64_t>(q) * nha * nhb, q * nA * nB + fa + nA * fb, w, nha, nhb, nA);
      }
    }
  }
}

// For each contraction pair within la_max, lb_max with a nonzero spinor
// coefficient (c1, c3, c2, c4) of primitives i, j, component c and matrix m
// (c1/c3 weigh the j = l -+ 1/2 spinors of the first matrix, c2/c4 those of
// the second) and each of the four j-blocks of nonzero weight f:
// block(matrix 2c + m, j-block, first row, first column, rows, columns, f) in
// the spinor matrices of 2 nfunc rows.
template <class Block>
void pair_each_spinor_block(std::complex<double>* const* zang, int i, int j, int la_max, int lb_max,
                            const AtomBasis* ba, const AtomBasis* bb, int ncomp, Block block) {
  const int SA = ba->S, SB = bb->S;
  const double* cA[4] = {ba->c1 + static_cast<int64_t>(i) * SA, ba->c3 + static_cast<int64_t>(i) * SA,
                         ba->c2 + static_cast<int64_t>(i) * SA, ba->c4 + static_cast<int64_t>(i) * SA};
  const double* cB[4] = {bb->c1 + static_cast<int64_t>(j) * SB, bb->c3 + static_cast<int64_t>(j) * SB,
                         bb->c2 + static_cast<int64_t>(j) * SB, bb->c4 + static_cast<int64_t>(j) * SB};
  for (int jb = 0; jb < SB; ++jb) {
    const int lb = bb->con_l[jb];
    if (lb > lb_max) continue;
    if (cB[0][jb] == 0.0 && cB[1][jb] == 0.0 && cB[2][jb] == 0.0 && cB[3][jb] == 0.0) continue;
    const int sb = 2 * bb->con_first[jb];
    for (int ja = 0; ja < SA; ++ja) {
      const int la = ba->con_l[ja];
      if (la > la_max) continue;
      if (cA[0][ja] == 0.0 && cA[1][ja] == 0.0 && cA[2][ja] == 0.0 && cA[3][ja] == 0.0) continue;
      const int sa = 2 * ba->con_first[ja];
      for (int c = 0; c < ncomp; ++c)
        for (int m = 0; m < 2; ++m) {
          const int k = 2 * c + m;
          const PairJBlocks w = pair_jblocks(zang[10 * lb + la] + k * pair_zblock_size(la, lb), la, lb);
          const double am = cA[2 * m][ja], ap = cA[2 * m + 1][ja];
          const double bm = cB[2 * m][jb], bp = cB[2 * m + 1][jb];
          if (am * bm != 0.0) block(k, w.mm, sa, sb, 2 * la, 2 * lb, am * bm);
          if (ap * bm != 0.0) block(k, w.pm, sa + 2 * la, sb, 2 * la + 2, 2 * lb, ap * bm);
          if (am * bp != 0.0) block(k, w.mp, sa, sb + 2 * lb, 2 * la, 2 * lb + 2, am * bp);
          if (ap * bp != 0.0) block(k, w.pp, sa + 2 * la, sb + 2 * lb, 2 * la + 2, 2 * lb + 2, ap * bp);
        }
    }
  }
}
