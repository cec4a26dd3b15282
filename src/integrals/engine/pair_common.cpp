// Angular blocks, pair tables and assemblies shared by expansions and contractions.
#include "integrals/engine/pair_common.hpp"

#include <cstdio>

#include "integrals/engine/herm.hpp"
#include "integrals/engine/herm_deriv.hpp"
#include "integrals/engine/herm_pair.hpp"
#include "integrals/engine/herm_rel.hpp"
#include "integrals/engine/spinor.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

// Sizes and divides the scratch of a pair call, builds the one-dimensional tables of a primitive
// pair and combines them into the product vectors of a set family. The PairSets value steers all
// of it: pair_set_info and table_mask state which tables a family has and how far they run, so a
// new family needs entries there as well as in pair_assemble. A call opens its frame first; then,
// for a record, come the degree check, the table build and the assemblies, all reusing the same
// block. The spinor functions at the end link real angular blocks to complex j-blocks.
int64_t int_lblock_size(int la_max, int lb_max, int ncomp) {
  // sum over la <= la_max, lb <= lb_max of (2la+1)(2lb+1) = (la_max+1)^2 (lb_max+1)^2
  return static_cast<int64_t>(ncomp) * (la_max + 1) * (la_max + 1) * (lb_max + 1) * (lb_max + 1);
}

// With la_max = lb_max = 1 and ncomp = 1 the blocks hold 1, 3, 3 and 9 doubles at offsets 0, 1, 4
// and 7, 16 in total, which is what int_lblock_size gives. Offsets depend on la_max and lb_max, so
// the table must be set up again when these change.
int64_t int_setup_lblock_buffers(double** table, double* storage, int la_max, int lb_max, int ncomp) {
  int64_t used = 0;
  for (int lb = 0; lb <= lb_max; ++lb)
    for (int la = 0; la <= la_max; ++la) {
      table[10 * lb + la] = storage + used;
      used += static_cast<int64_t>(ncomp) * (2 * la + 1) * (2 * lb + 1);
    }
  vec_set(storage, static_cast<int>(used), 0.0);
  return used;
}

// A derivative raises the power of its centre by one, so eorder follows the highest derivative
// taken on one side: 3 for rel42 because of DAAAB and DABBB. The tensor family has first
// derivatives only, but reads them one power further, hence 2.
PairSetInfo pair_set_info(PairSets kind) {
  switch (kind) {
    case PairSets::plain: return {1, 0, 0};
    case PairSets::d1: return {6, 1, 1};
    case PairSets::d2: return {21, 2, 2};
    case PairSets::rel5: return {5, 2, 1};
    case PairSets::rel_d1: return {30, 3, 2};
    case PairSets::rel30: return {30, 3, 2};
    case PairSets::rel42: return {42, 4, 3};
    case PairSets::magnetic: return {3, 1, 1};
    case PairSets::curl: return {3, 2, 1};
    case PairSets::tensor: return {9, 3, 2};
  }
  return {0, 0, 0};
}

namespace {

// Which tables each family reads.
unsigned table_mask(PairSets kind) {
  auto bit = [](int t) { return 1u << t; };
  const unsigned d1 = bit(kTabE) | bit(kTabDA) | bit(kTabDB);
  switch (kind) {
    case PairSets::plain:
    case PairSets::magnetic: return bit(kTabE);
    case PairSets::d1:
    case PairSets::curl:
    case PairSets::tensor: return d1;
    case PairSets::d2: return d1 | bit(kTabDAA) | bit(kTabDBB) | bit(kTabDAB);
    case PairSets::rel5: return d1 | bit(kTabDAB);
    // DAA and DBB are left out here, so pair_assemble hands null rows for them to
    // herm_assemble_rel30, which this family shares with rel30.
    case PairSets::rel_d1: return d1 | bit(kTabDAB) | bit(kTabDAAB) | bit(kTabDABB);
    case PairSets::rel30: return d1 | bit(kTabDAA) | bit(kTabDBB) | bit(kTabDAB) | bit(kTabDAAB) | bit(kTabDABB);
    case PairSets::rel42: return (1u << kPairTableCount) - 1;
  }
  return 0;
}

}  // namespace

// The factor 3 is for the directions x, y, z: rel5 has E, DA, DB and DAB, thus 12 tables.
int pair_table_count(PairSets kind) { return 3 * __builtin_popcount(table_mask(kind)); }

void pair_tables_layout(PairTables* tab, PairSets kind, double* storage) {
  const unsigned mask = table_mask(kind);
  for (int d = 0; d < 3; ++d)
    for (int t = 0; t < kPairTableCount; ++t) {
      if (mask & (1u << t)) {
        tab->t[d][t] = storage;
        storage += kEtabSize;
      } else {
        // The null is what pair_tables_build tests to skip a table, and what row passes on.
        tab->t[d][t] = nullptr;
      }
    }
}

void pair_tables_build(PairTables* tab, PairSets kind, int la_max, int lb_max, const double* A, const double* B,
                       const double* P, double a, double b, double p) {
  const int k = pair_set_info(kind).eorder;
  // The tensor family reads first-derivative rows one power further on each side.
  const int la = kind == PairSets::tensor ? la_max + 1 : la_max;
  // With k = 2 the E table reaches lb_max + 2, just enough for a first derivative at power lb_max
  // + 1; eorder and this extension must change together.
  const int lb = kind == PairSets::tensor ? lb_max + 1 : lb_max;
  for (int d = 0; d < 3; ++d) {
    double* const* t = tab->t[d];
    // E comes first because the derivative tables below are formed from it. It needs no null test,
    // as the mask of each family contains kTabE.
    herm_etab(t[kTabE], la_max + k, lb_max + k, A[d] - P[d], B[d] - P[d], p);
    if (t[kTabDA]) herm_etab_da(t[kTabDA], t[kTabE], la, lb, a);
    if (t[kTabDB]) herm_etab_db(t[kTabDB], t[kTabE], la, lb, b);
    if (t[kTabDAA]) herm_etab_da2(t[kTabDAA], t[kTabE], la, lb, a);
    if (t[kTabDBB]) herm_etab_db2(t[kTabDBB], t[kTabE], la, lb, b);
    if (t[kTabDAB]) herm_etab_dadb(t[kTabDAB], t[kTabE], la, lb, a, b);
    if (t[kTabDAAB]) herm_etab_da2db(t[kTabDAAB], t[kTabE], la, lb, a, b);
    if (t[kTabDABB]) herm_etab_dadb2(t[kTabDABB], t[kTabE], la, lb, a, b);
    if (t[kTabDAAAB]) herm_etab_da3db(t[kTabDAAAB], t[kTabE], la, lb, a, b);
    if (t[kTabDAABB]) herm_etab_da2db2(t[kTabDAABB], t[kTabE], la, lb, a, b);
    if (t[kTabDABBB]) herm_etab_dadb3(t[kTabDABBB], t[kTabE], la, lb, a, b);
  }
}

void pair_assemble(double* out, PairSets kind, const PairTables& tab, CartTriple ea, CartTriple eb, const int* index,
                   int n, const double* A, const double* B) {
  const int ia[3] = {ea.lx, ea.ly, ea.lz};
  const int ib[3] = {eb.lx, eb.ly, eb.lz};
  // Row (i, j) of table t of direction d, and the rows one power further on A or B.
  auto row = [&](int d, int t) -> const double* {
    const double* base = tab.t[d][t];
    // The null test comes before the offset is added, so a missing table stays a null pointer
    // instead of becoming a small invalid address.
    return base ? base + kEtabStrideI * ia[d] + kEtabStrideJ * ib[d] : nullptr;
  };
  // Unlike row, rowA and rowB do not test for null: they may be used only for tables in the
  // family's mask, and only where the build went one power beyond la_max or lb_max.
  auto rowA = [&](int d, int t) { return tab.t[d][t] + kEtabStrideI * (ia[d] + 1) + kEtabStrideJ * ib[d]; };
  auto rowB = [&](int d, int t) { return tab.t[d][t] + kEtabStrideI * ia[d] + kEtabStrideJ * (ib[d] + 1); };
  // Total power per direction, which bounds the Hermite expansion there: x on A with xy on B gives
  // tx = 2, ty = 1, tz = 0.
  const int tx = ia[0] + ib[0], ty = ia[1] + ib[1], tz = ia[2] + ib[2];
  switch (kind) {
    case PairSets::plain:
      herm_from_etab(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), tx, ty, tz, index, n);
      return;
    case PairSets::d1:
      herm_from_etab_d6(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), row(0, kTabDA), row(1, kTabDA),
                        row(2, kTabDA), row(0, kTabDB), row(1, kTabDB), row(2, kTabDB), tx, ty, tz, index, n);
      return;
    case PairSets::d2:
      // Here DAA, DBB, DAB is the order of the second derivatives, while the rel30 and rel42 calls
      // take DAA, DAB, DBB. All are plain double pointers, so the compiler does not catch a swap.
      herm_from_etab_d2(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), row(0, kTabDA), row(1, kTabDA),
                        row(2, kTabDA), row(0, kTabDB), row(1, kTabDB), row(2, kTabDB), row(0, kTabDAA),
                        row(1, kTabDAA), row(2, kTabDAA), row(0, kTabDBB), row(1, kTabDBB), row(2, kTabDBB),
                        row(0, kTabDAB), row(1, kTabDAB), row(2, kTabDAB), tx, ty, tz, index, n);
      return;
    case PairSets::rel5:
      herm_assemble_rel5(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), row(0, kTabDA), row(1, kTabDA),
                         row(2, kTabDA), row(0, kTabDB), row(1, kTabDB), row(2, kTabDB), row(0, kTabDAB),
                         row(1, kTabDAB), row(2, kTabDAB), tx, ty, tz, index, n);
      return;
    case PairSets::rel_d1:
    case PairSets::rel30:
      herm_assemble_rel30(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), row(0, kTabDA), row(1, kTabDA),
                          row(2, kTabDA), row(0, kTabDB), row(1, kTabDB), row(2, kTabDB), row(0, kTabDAA),
                          row(1, kTabDAA), row(2, kTabDAA), row(0, kTabDAB), row(1, kTabDAB), row(2, kTabDAB),
                          row(0, kTabDBB), row(1, kTabDBB), row(2, kTabDBB), row(0, kTabDAAB), row(1, kTabDAAB),
                          row(2, kTabDAAB), row(0, kTabDABB), row(1, kTabDABB), row(2, kTabDABB), tx, ty, tz, index,
                          n);
      return;
    case PairSets::rel42:
      herm_assemble_rel42(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), row(0, kTabDA), row(1, kTabDA),
                          row(2, kTabDA), row(0, kTabDB), row(1, kTabDB), row(2, kTabDB), row(0, kTabDAA),
                          row(1, kTabDAA), row(2, kTabDAA), row(0, kTabDAB), row(1, kTabDAB), row(2, kTabDAB),
                          row(0, kTabDBB), row(1, kTabDBB), row(2, kTabDBB), row(0, kTabDAAB), row(1, kTabDAAB),
                          row(2, kTabDAAB), row(0, kTabDABB), row(1, kTabDABB), row(2, kTabDABB), row(0, kTabDAAAB),
                          row(1, kTabDAAAB), row(2, kTabDAAAB), row(0, kTabDAABB), row(1, kTabDAABB),
                          row(2, kTabDAABB), row(0, kTabDABBB), row(1, kTabDABBB), row(2, kTabDABBB), tx, ty, tz,
                          index, n);
      return;
    case PairSets::magnetic:
      // rowA reads E at power la + 1, which the family's eorder of 1 provides. The centres are
      // passed too because the operator holds B - A explicitly.
      herm_from_etab_magnetic(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), rowA(0, kTabE), rowA(1, kTabE),
                              rowA(2, kTabE), index, tx, ty, tz, n, A[0], A[1], A[2], B[0], B[1], B[2]);
      return;
    case PairSets::curl:
      herm_from_etab_curl(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), row(0, kTabDA), row(1, kTabDA),
                          row(2, kTabDA), row(0, kTabDB), row(1, kTabDB), row(2, kTabDB), index, tx, ty, tz, n);
      return;
    case PairSets::tensor:
      herm_from_etab_tensor(out, row(0, kTabE), row(1, kTabE), row(2, kTabE), row(0, kTabDA), row(1, kTabDA),
                            row(2, kTabDA), row(0, kTabDB), row(1, kTabDB), row(2, kTabDB), rowA(0, kTabE),
                            rowA(1, kTabE), rowA(2, kTabE), rowB(0, kTabE), rowB(1, kTabE), rowB(2, kTabE),
                            rowA(0, kTabDA), rowA(1, kTabDA), rowA(2, kTabDA), rowB(0, kTabDA), rowB(1, kTabDA),
                            rowB(2, kTabDA), rowA(0, kTabDB), rowA(1, kTabDB), rowA(2, kTabDB), rowB(0, kTabDB),
                            rowB(1, kTabDB), rowB(2, kTabDB), index, tx, ty, tz, n, A[0], A[1], A[2], B[0], B[1],
                            B[2]);
      return;
  }
}

// ---- frame of one call ---------------------------------------------------------------

void pair_fail(const char* name, const char* what, int value) {
  std::printf("\n %s: %s (%d)\n", name, what, value);
  msg_abort();
}

PairFrame pair_frame_open(const char* name, PairSets kind, const AtomBasis* ba, const AtomBasis* bb, int G, bool spin,
                          int ncomp) {
  const int LA = ba->lmax, LB = bb->lmax;
  // With l above 9 the slots 10 lb + la would collide: la = 10, lb = 0 would share slot 10 with la
  // = 0, lb = 1.
  if (LA > kLblockMaxL || LB > kLblockMaxL) pair_fail(name, "angular momentum above 9", LA > LB ? LA : LB);
  PairFrame f;
  f.info = pair_set_info(kind);
  f.index = nullptr;
  cart_exponent_tables(nullptr, nullptr, nullptr, &f.index, nullptr);
  const int64_t n_tab = static_cast<int64_t>(pair_table_count(kind)) * kEtabSize;
  const int64_t n_ang = int_lblock_size(LA, LB, G);
  const int64_t n_cart = static_cast<int64_t>(G) * cart_count(LA) * cart_count(LB);
  // Sizes follow the largest momenta of the two bases, so one block serves all records as long as
  // their la_max and lb_max stay within LA and LB.
  const int nmax = herm_count(LA + LB + f.info.reach);
  const int64_t n_prod = static_cast<int64_t>(f.info.nsets) * nmax;
  // A matrix block has (4la+2)(4lb+2) = 4 (2la+1)(2lb+1) complex numbers and a component has two
  // matrices, hence 8 ncomp; the leading 2 counts real and imaginary parts. For la = lb = 0 and
  // one component that is 16 doubles.
  const int64_t n_z = spin ? 2 * int_lblock_size(LA, LB, 8 * ncomp) : 0;  // complex numbers as doubles
  f.scratch = mem_alloc_n<double>(n_tab + n_ang + n_cart + n_prod + n_z);
  pair_tables_layout(&f.tab, kind, f.scratch);
  f.ang_store = f.scratch + n_tab;
  f.cart = f.ang_store + n_ang;
  f.prod = f.cart + n_cart;
  // Without spin n_z is 0 and this points just past the end of the block, so it may be used only
  // when the frame was opened with spin.
  f.zstore = reinterpret_cast<std::complex<double>*>(f.prod + n_prod);
  return f;
}

void pair_frame_check_degree(const char* name, const PairFrame& frame, int L, int la_max, int lb_max) {
  if (L > kCartMaxDegree) pair_fail(name, "record degree above 22", L);
  // Product vectors run up to degree la + lb + reach; with a smaller L a dot product would run out
  // of one record vector into the next. For rel5 with la_max = lb_max = 1, L must be at least 4.
  if (la_max + lb_max + frame.info.reach > L) pair_fail(name, "record degree too low for its products", L);
}

// ---- spinor blocks ---------------------------------------------------------------------

PairJBlocks pair_jblocks(std::complex<double>* base, int la, int lb) {
  // The minus part of a shell has 2l rows and the plus part 2l + 2. For la = lb = 1 the blocks
  // start at 0, 4, 12 and 20 and end at 36 = 6 * 6; for l = 0 the minus blocks are empty.
  PairJBlocks w;
  w.mm = base;
  w.pm = w.mm + 4 * la * lb;
  w.mp = w.pm + (2 * la + 2) * 2 * lb;
  w.pp = w.mp + 2 * la * (2 * lb + 2);
  return w;
}

// Same block order as int_setup_lblock_buffers, but the storage is not cleared here.
int64_t pair_zblocks_layout(std::complex<double>** zang, std::complex<double>* zstore, int la_max, int lb_max,
                            int ncomp) {
  int64_t used = 0;
  for (int lb = 0; lb <= lb_max; ++lb)
    for (int la = 0; la <= la_max; ++la) {
      zang[10 * lb + la] = zstore + used;
      used += 2 * ncomp * pair_zblock_size(la, lb);
    }
  return used;
}

void pair_spinor_transforms(double* const* ang, std::complex<double>* const* zang, int la_max, int lb_max, int ncomp,
                            int dir) {
  for (int lb = 0; lb <= lb_max; ++lb)
    for (int la = 0; la <= la_max; ++la) {
      const int64_t nh = static_cast<int64_t>(2 * la + 1) * (2 * lb + 1);
      for (int c = 0; c < ncomp; ++c) {
        // Real sets are nh apart and matrices 4 nh. For la = lb = 1 (nh = 9), component 1 has its
        // real sets from 45 and its two matrices at 72 and 108.
        double* R = ang[10 * lb + la] + 5 * c * nh;
        const PairJBlocks w0 = pair_jblocks(zang[10 * lb + la] + 2 * c * pair_zblock_size(la, lb), la, lb);
        const PairJBlocks w1 = pair_jblocks(zang[10 * lb + la] + (2 * c + 1) * pair_zblock_size(la, lb), la, lb);
        spinor_block_transform(w0.mm, w0.pm, w0.mp, w0.pp, R, la, lb, dir);
        spinor_block_transform(w1.mm, w1.pm, w1.mp, w1.pp, R + nh, la, lb, dir);
        // Works on the same j-blocks as the call before it, so matrix 2c + 1 joins set 1 with the
        // spin-dependent sets 2 to 4.
        spinor_block_transform_so(w1.mm, w1.pm, w1.mp, w1.pp, R + 2 * nh, R + 3 * nh, R + 4 * nh, la, lb, dir);
      }
    }
}
