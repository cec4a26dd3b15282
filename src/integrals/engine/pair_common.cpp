// Angular blocks, pair tables and assemblies shared by expansions and contractions.
#include "integrals/engine/pair_common.hpp"

#include "integrals/engine/herm.hpp"
#include "integrals/engine/herm_deriv.hpp"
#include "integrals/engine/herm_pair.hpp"
#include "integrals/engine/herm_rel.hpp"
#include "runtime/linalg/vec.hpp"

int64_t int_lblock_size(int la_max, int lb_max, int ncomp) {
  // sum over la <= la_max, lb <= lb_max of (2la+1)(2lb+1) = (la_max+1)^2 (lb_max+1)^2
  return static_cast<int64_t>(ncomp) * (la_max + 1) * (la_max + 1) * (lb_max + 1) * (lb_max + 1);
}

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
    case PairSets::rel_d1: return d1 | bit(kTabDAB) | bit(kTabDAAB) | bit(kTabDABB);
    case PairSets::rel30: return d1 | bit(kTabDAA) | bit(kTabDBB) | bit(kTabDAB) | bit(kTabDAAB) | bit(kTabDABB);
    case PairSets::rel42: return (1u << kPairTableCount) - 1;
  }
  return 0;
}

}  // namespace

int pair_table_count(PairSets kind) { return 3 * __builtin_popcount(table_mask(kind)); }

void pair_tables_layout(PairTables* tab, PairSets kind, double* storage) {
  const unsigned mask = table_mask(kind);
  for (int d = 0; d < 3; ++d)
    for (int t = 0; t < kPairTableCount; ++t) {
      if (mask & (1u << t)) {
        tab->t[d][t] = storage;
        storage += kEtabSize;
      } else {
        tab->t[d][t] = nullptr;
      }
    }
}

void pair_tables_build(PairTables* tab, PairSets kind, int la_max, int lb_max, const double* A, const double* B,
                       const double* P, double a, double b, double p) {
  const int k = pair_set_info(kind).eorder;
  // The tensor family reads first-derivative rows one power further on each side.
  const int la = kind == PairSets::tensor ? la_max + 1 : la_max;
  const int lb = kind == PairSets::tensor ? lb_max + 1 : lb_max;
  for (int d = 0; d < 3; ++d) {
    double* const* t = tab->t[d];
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
    return base ? base + kEtabStrideI * ia[d] + kEtabStrideJ * ib[d] : nullptr;
  };
  auto rowA = [&](int d, int t) { return tab.t[d][t] + kEtabStrideI * (ia[d] + 1) + kEtabStrideJ * ib[d]; };
  auto rowB = [&](int d, int t) { return tab.t[d][t] + kEtabStrideI * ia[d] + kEtabStrideJ * (ib[d] + 1); };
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
