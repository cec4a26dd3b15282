// Sparse index lists and block tables against dense references on seeded
// random arrays: blocks of widths 1, 3 and 5 with zero blocks, screening at
// a threshold equal to a measure (ties listed), list algebra against set
// unions, packing round trips, and the packed symmetric gathers and adds.
#include "rihf/sparse/sparse_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "rihf/three_index.hpp"
#include "runtime/msg.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

// Six blocks of widths 1, 3, 5, 3, 1, 5 (18 functions).
const IVec kOff = {0, 1, 4, 9, 12, 13, 18};
// kOff holds one entry more than there are blocks: block b covers functions kOff[b] up to but not
// including kOff[b + 1], so its last entry must equal kNf and its length must be kNb + 1.
constexpr int kNb = 6, kNf = 18;

// Row-wise packed lower triangle; the larger index is taken as the row, so both orders reach the
// same element: pk(4, 2) and pk(2, 4) are both 4 * 5 / 2 + 2 = 12.
int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Column-major kNf x ncol with column blocks zero where (b + j) % 4 == 0.
Vec random_columns(int ncol, unsigned seed) {
  // Values in block b are scaled by 1 + b, so the measures differ between blocks and a threshold
  // separates them. Zero blocks are exact zeros and draw no number from the generator.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec a(static_cast<size_t>(kNf) * ncol);
  for (int j = 0; j < ncol; ++j)
    for (int b = 0; b < kNb; ++b)
      for (int p = kOff[b]; p < kOff[b + 1]; ++p) a[p + j * kNf] = (b + j) % 4 == 0 ? 0.0 : u(rng) * (1.0 + b);
  return a;
}

Vec random_sym(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Just the lower triangle is stored, in the order of pk, so n = 9 needs 45 values.
  Vec s(static_cast<size_t>(n) * (n + 1) / 2);
  for (double& x : s) x = u(rng);
  return s;
}

// Returns the used part of row r as its own vector. Rows lie stride apart whatever their counts,
// and the cast keeps r * stride in 64 bits. Comparing two such rows checks length, values and
// order at once.
IVec row(const IVec& lists, const IVec& counts, int r, int stride) {
  return IVec(lists.begin() + static_cast<int64_t>(r) * stride,
              lists.begin() + static_cast<int64_t>(r) * stride + counts[r]);
}

class SparseLists : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share one initialised runtime,
  // whose msg_rank and msg_nproc some of them read.
  static void SetUpTestSuite() { test_runtime_init(16, 16); }
};

TEST_F(SparseLists, ScreenedListsEqualTheDenseMeasuresWithTiesListed) {
  const int ncol = 7;
  const Vec a = random_columns(ncol, 3);
  // Threshold = the measure of one block: that block is listed.
  double tie = 0.0;
  // Block 2 of column 1 is not one of the zero blocks, since (2 + 1) % 4 = 3, so the threshold is
  // positive. It is formed by the same maximum of absolute values as the reference below, which
  // makes the tie exact rather than a matter of rounding.
  for (int p = kOff[2]; p < kOff[3]; ++p) tie = std::fmax(tie, std::fabs(a[p + 1 * kNf]));
  // The fill of -7 is neither a column index nor a count, so a slot the call fails to write shows
  // up in the comparison.
  IVec lists(kNb * ncol, -7), counts(kNb, -7);
  ri_list_columns_by_max(a.data(), kOff.data(), lists.data(), counts.data(), kNb, ncol, tie);
  for (int b = 0; b < kNb; ++b) {
    // Columns are tried in ascending order, so the equality below also demands ascending lists
    // from the call.
    IVec ref;
    for (int j = 0; j < ncol; ++j) {
      double m = 0.0;
      for (int p = kOff[b]; p < kOff[b + 1]; ++p) m = std::fmax(m, std::fabs(a[p + j * kNf]));
      if (m >= tie) ref.push_back(j);
    }
    EXPECT_EQ(row(lists, counts, b, ncol), ref) << b;
  }
  // The tie itself: column 1 must be found within the counted part of row 2. This would catch a
  // strict comparison even if the reference loop had the same mistake.
  EXPECT_NE(std::find(lists.begin() + 2 * ncol, lists.begin() + 2 * ncol + counts[2], 1), lists.begin() + 2 * ncol + counts[2]);

  // Column blocks of the same blocking: squared Frobenius norm per block pair.
  const Vec sq = random_columns(kNf, 5);
  const double thr = 1.1;
  IVec bl(kNb * kNb), bc(kNb);
  // Rows of the result belong to row blocks and the entries are column blocks. The zero pattern
  // goes by single columns, so a column block of width 3 or 5 always includes nonzero columns,
  // while the one-wide blocks 0 and 4 (columns 0 and 12) have norm zero for row blocks 0 and 4.
  ri_list_blocks_by_norm(sq.data(), kOff.data(), kOff.data(), bl.data(), bc.data(), kNb, kNb, thr);
  for (int b = 0; b < kNb; ++b) {
    IVec ref;
    for (int c = 0; c < kNb; ++c) {
      double s = 0.0;
      for (int q = kOff[c]; q < kOff[c + 1]; ++q)
        for (int p = kOff[b]; p < kOff[b + 1]; ++p) s += sq[p + q * kNf] * sq[p + q * kNf];
      if (std::sqrt(s) >= thr) ref.push_back(c);
    }
    EXPECT_EQ(row(bl, bc, b, kNb), ref) << b;
  }

  // Symmetric entries: -1 after the last entry only when a row is short.
  const int n = 9;
  Vec s = random_sym(n, 7);
  // Packed storage is shared by both triangles, so this also puts 0.9 into column 4 of the other
  // rows; with the threshold of 0.5 each row then lists at least index 4.
  for (int j = 0; j < n; ++j) s[pk(4, j)] = 0.9;  // row 4 complete
  IVec sl(n * n, -7), sc(n);
  ri_list_sym_entries(s.data(), sl.data(), sc.data(), n, 0.5);
  for (int i = 0; i < n; ++i) {
    IVec ref;
    for (int j = 0; j < n; ++j)
      if (std::fabs(s[pk(i, j)]) >= 0.5) ref.push_back(j);
    EXPECT_EQ(row(sl, sc, i, n), ref) << i;
    // A full row has no slot left for the end mark: position i * n + n is already the first entry
    // of the next row, or past the end of the table for the last one.
    if (sc[i] < n) {
      EXPECT_EQ(sl[i * n + sc[i]], -1) << i;
    }
  }
  EXPECT_EQ(sc[4], n);

  // Symmetric blocks read through both triangles.
  const Vec ss = random_sym(kNf, 11);
  IVec yl(kNb * kNb), yc(kNb);
  // The call takes the threshold on the norm, 1.5, while the reference compares the sum of squares
  // with 1.5 * 1.5 = 2.25 and so needs no root.
  ri_list_sym_blocks(ss.data(), kOff.data(), yl.data(), yc.data(), kNb, 1.5);
  for (int i = 0; i < kNb; ++i) {
    IVec ref;
    for (int j = 0; j < kNb; ++j) {
      // The sum runs over the full rectangle of the block pair. For i == j an off-diagonal element
      // is therefore counted twice, once from each triangle.
      double t = 0.0;
      for (int p = kOff[i]; p < kOff[i + 1]; ++p)
        for (int q = kOff[j]; q < kOff[j + 1]; ++q) t += ss[pk(p, q)] * ss[pk(p, q)];
      if (t >= 2.25) ref.push_back(j);
    }
    EXPECT_EQ(row(yl, yc, i, kNb), ref) << i;
  }
  for (int i = 0; i < kNb; ++i)  // the block measure is symmetric
    for (int t = 0; t < yc[i]; ++t) {
      // If block i lists a partner, the partner's row must list i. The binary search relies on
      // ascending rows, which the comparison above has checked.
      const IVec r = row(yl, yc, yl[i * kNb + t], kNb);
      EXPECT_TRUE(std::binary_search(r.begin(), r.end(), i));
    }
}

// Random ascending lists: row r of n rows over values below range.
void random_lists(IVec* lists, IVec* counts, int n, int range, unsigned seed) {
  std::mt19937 rng(seed);
  // Each row has room for all range values, so the appends below cannot run into the next row.
  // Slots past the count keep -7.
  lists->assign(static_cast<size_t>(n) * range, -7);
  counts->assign(n, 0);
  // Values are tried in ascending order and kept with a chance of about one in three, giving
  // sorted rows without duplicates, some possibly empty. The draws depend on the seed and sizes
  // alone, so the same arguments reproduce the same lists on another process.
  for (int r = 0; r < n; ++r)
    for (int v = 0; v < range; ++v)
      if (rng() % 3 == 0) (*lists)[static_cast<size_t>(r) * range + (*counts)[r]++] = v;
}

TEST_F(SparseLists, ListAlgebraEqualsSetUnions) {
  IVec out(16);
  int c = -1;
  const IVec a = {1, 3, 5, 9}, b = {0, 3, 4, 9, 12};
  // The lengths 4 and 5 come after the result count. The values 3 and 9 occur in both inputs and
  // must appear once, which leaves 4 + 5 - 2 = 7 entries.
  ri_merge_sorted(out.data(), a.data(), b.data(), &c, 4, 5);
  EXPECT_EQ(IVec(out.begin(), out.begin() + c), (IVec{0, 1, 3, 4, 5, 9, 12}));
  // An empty second list must return the first one unchanged, and two empty lists must set the
  // count to zero instead of leaving the earlier 4.
  ri_merge_sorted(out.data(), a.data(), b.data(), &c, 4, 0);
  EXPECT_EQ(IVec(out.begin(), out.begin() + c), a);
  ri_merge_sorted(out.data(), a.data(), b.data(), &c, 0, 0);
  EXPECT_EQ(c, 0);

  // Compose: members of item i index the list table.
  const int range = 11, n = 5, nl = 8;
  IVec lists, counts, members, mcounts;
  random_lists(&lists, &counts, nl, range, 21);
  // The values here are row numbers of the list table, hence the range nl, which is also the
  // stride of the members table.
  random_lists(&members, &mcounts, n, nl, 22);
  IVec comp(n * range), ccounts(n);
  ri_lists_compose(comp.data(), ccounts.data(), lists.data(), counts.data(), members.data(), mcounts.data(), range,
                   nl, n);
  for (int i = 0; i < n; ++i) {
    // A set drops values reached through several members and iterates in ascending order, which is
    // the form the composed row must have.
    std::set<int> ref;
    for (int m : row(members, mcounts, i, nl))
      for (int v : row(lists, counts, m, range)) ref.insert(v);
    EXPECT_EQ(row(comp, ccounts, i, range), IVec(ref.begin(), ref.end())) << i;
  }

  // Invert-union (flag table and in place) and invert.
  const int rangeA = 6, rangeB = 9;
  IVec la, ca, lb, cb;
  random_lists(&la, &ca, n, rangeA, 23);
  random_lists(&lb, &cb, n, rangeB, 24);
  // The in-place variant starts from 99, a value outside the range, so stale contents of the
  // output cannot pass for listed indices.
  IVec iu(rangeA * rangeB), iuc(rangeA), ip(rangeA * rangeB, 99), ipc(rangeA);
  ri_lists_invert_union(iu.data(), iuc.data(), lb.data(), cb.data(), la.data(), ca.data(), rangeB, rangeA, n);
  ri_lists_invert_union_inplace(ip.data(), ipc.data(), lb.data(), cb.data(), la.data(), ca.data(), rangeB, rangeA,
                                n);
  for (int r = 0; r < rangeA; ++r) {
    std::set<int> ref;
    for (int i = 0; i < n; ++i) {
      // Result row r is the union of the lb rows of those items i whose la row contains r: if r is
      // in la rows 0 and 3, the expected row joins lb rows 0 and 3.
      const IVec ai = row(la, ca, i, rangeA);
      if (std::binary_search(ai.begin(), ai.end(), r))
        for (int v : row(lb, cb, i, rangeB)) ref.insert(v);
    }
    EXPECT_EQ(row(iu, iuc, r, rangeB), IVec(ref.begin(), ref.end())) << r;
    EXPECT_EQ(row(ip, ipc, r, rangeB), IVec(ref.begin(), ref.end())) << r;
  }
  // The ids are deliberately out of order, and the expected rows are ascending in the id, not in
  // the item. A value found in all five items must give 0, 2, 3, 5, 7 rather than 7, 2, 5, 0, 3.
  const IVec ids = {7, 2, 5, 0, 3};
  IVec inv(rangeA * 8), invc(rangeA);
  ri_lists_invert(inv.data(), invc.data(), la.data(), ca.data(), ids.data(), n, 8, rangeA);
  for (int v = 0; v < rangeA; ++v) {
    std::set<int> ref;
    for (int i = 0; i < n; ++i) {
      const IVec ai = row(la, ca, i, rangeA);
      if (std::binary_search(ai.begin(), ai.end(), v)) ref.insert(ids[i]);
    }
    EXPECT_EQ(row(inv, invc, v, 8), IVec(ref.begin(), ref.end())) << v;
  }

  // Union over processes: each process contributes its own seeded rows.
  IVec mine, mc;
  // Seeding by rank gives each process different rows, yet lets the reference below rebuild the
  // rows of all ranks without any communication.
  random_lists(&mine, &mc, n, range, 30 + msg_rank);
  IVec un(n * range, -7), unc(n);
  ri_lists_union_all_processes(un.data(), unc.data(), mine.data(), mc.data(), range, n);
  for (int i = 0; i < n; ++i) {
    std::set<int> ref;
    for (int p = 0; p < msg_nproc; ++p) {
      IVec l, k;
      random_lists(&l, &k, n, range, 30 + p);
      for (int v : row(l, k, i, range)) ref.insert(v);
    }
    EXPECT_EQ(row(un, unc, i, range), IVec(ref.begin(), ref.end())) << i;
    // Slots behind the count must have been set to zero; the initial -7 would reveal those left
    // alone.
    for (int v = unc[i]; v < range; ++v) EXPECT_EQ(un[i * range + v], 0);
  }
}

TEST_F(SparseLists, AffinityExchangesKeepTheShareAndRaiseTheAffinity) {
  const int n = 13;
  std::mt19937 rng(41);
  // P is the number of owners in the affinity table and is independent of the number of running
  // processes.
  for (int P : {1, 3, 4}) {
    IVec aff(P * n), owner(n);
    for (int& x : aff) x = static_cast<int>(rng() % 50);
    ri_assign_by_affinity(aff.data(), owner.data(), n, P);
    // The start distribution deals the items round robin, so P = 4 with 13 items gives shares of
    // 4, 3, 3, 3. Exchanging the owners of two items leaves these counts as they are, which is why
    // the shares must match exactly.
    IVec share(P, 0), start(P, 0);
    int64_t total = 0, total0 = 0;
    for (int i = 0; i < n; ++i) {
      ++share[owner[i]];
      ++start[i % P];
      total += aff[owner[i] * n + i];
      total0 += aff[(i % P) * n + i];
    }
    EXPECT_EQ(share, start) << P;
    EXPECT_GE(total, total0) << P;
    // No single exchange raises it further (the sweeps ended without one).
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j)
        if (owner[i] != owner[j]) {
          // Left is the affinity of items i and j with their present owners, right the same pair
          // with owners swapped. Equality is allowed, because a swap without gain need not be
          // made.
          EXPECT_GE(aff[owner[i] * n + i] + aff[owner[j] * n + j], aff[owner[j] * n + i] + aff[owner[i] * n + j]);
        }
    // With equal affinities no exchange gains anything, so the round-robin start must come back
    // untouched; swapping on ties would change it.
    const IVec uniform(P * n, 5);
    ri_assign_by_affinity(uniform.data(), owner.data(), n, P);
    for (int i = 0; i < n; ++i) EXPECT_EQ(owner[i], i % P);
  }
}

TEST_F(SparseLists, PackedPiecesRoundTripAndExpandAsTheDenseMatrix) {
  const int ncol = 9;
  const Vec a = random_columns(ncol, 51);
  IVec lists(kNb * ncol), counts(kNb);
  ri_list_columns_by_max(a.data(), kOff.data(), lists.data(), counts.data(), kNb, ncol, 0.5);
  Vec region(kNf * ncol);
  // Just the first pointer is set, to the start of the region. The packing call has to place the
  // others, so it must come before the calls that read through ptrs.
  std::vector<double*> ptrs(kNb);
  ptrs[0] = region.data();
  // The same function packs with a last argument of 1 and unpacks with 0, so its matrix argument
  // is writable and a copy of the constant input is handed over.
  Vec src = a;
  ri_pack_sparse_columns(src.data(), ptrs.data(), kOff.data(), lists.data(), counts.data(), kNb, ncol, 1);
  // Starting from zero means that unlisted blocks must read as zero afterwards. Values are moved
  // without arithmetic, so the comparison can be exact.
  Vec back(a.size(), 0.0);
  ri_pack_sparse_columns(back.data(), ptrs.data(), kOff.data(), lists.data(), counts.data(), kNb, ncol, 0);
  for (int b = 0; b < kNb; ++b)
    for (int j = 0; j < ncol; ++j) {
      const IVec l = row(lists, counts, b, ncol);
      const bool listed = std::binary_search(l.begin(), l.end(), j);
      for (int p = kOff[b]; p < kOff[b + 1]; ++p) EXPECT_EQ(back[p + j * kNf], listed ? a[p + j * kNf] : 0.0);
    }

  // Expand rows of blocks 4, 1, 2 over the columns 0, 2, 3, 7, 8.
  const IVec rb = {4, 1, 2}, cols = {0, 2, 3, 7, 8};
  // Widths of blocks 4, 1 and 2. The dense rows follow the order of rb, not the global order, and
  // the dense matrix is row-major with 5 columns while a is column-major.
  const int nr = 1 + 3 + 5;
  Vec dense(nr * cols.size());
  ri_expand_sparse_columns(dense.data(), ptrs.data(), kOff.data(), lists.data(), counts.data(), cols.data(),
                           rb.data(), 5, 3, ncol);
  // The lambda reads dense by reference, so the second call sees the matrix expanded again after
  // the addition. The row counter r runs on across the blocks of rb.
  auto check = [&](double factor) {
    int r = 0;
    for (int b : rb)
      for (int p = kOff[b]; p < kOff[b + 1]; ++p, ++r)
        for (int c = 0; c < 5; ++c) {
          const IVec l = row(lists, counts, b, ncol);
          const bool listed = std::binary_search(l.begin(), l.end(), cols[c]);
          EXPECT_EQ(dense[r * 5 + c], listed ? factor * a[p + cols[c] * kNf] : 0.0) << b << " " << c;
        }
  };
  check(1.0);
  // Adding the expanded matrix doubles the listed entries only.
  const Vec add = dense;
  // A separate copy is added because dense is overwritten by the next expansion. Unlisted
  // positions have no storage in the pieces and must still expand to zero.
  ri_add_to_sparse_columns(add.data(), ptrs.data(), kOff.data(), lists.data(), counts.data(), cols.data(), rb.data(),
                           5, 3, ncol);
  ri_expand_sparse_columns(dense.data(), ptrs.data(), kOff.data(), lists.data(), counts.data(), cols.data(),
                           rb.data(), 5, 3, ncol);
  check(2.0);

  // Symmetric rows.
  const int n = 8;
  const Vec s = random_sym(n, 53);
  IVec sl(n * n), sc(n);
  ri_list_sym_entries(s.data(), sl.data(), sc.data(), n, 0.4);
  Vec pieces(n * n);
  std::vector<double*> sp(n);
  sp[0] = pieces.data();
  Vec s1 = s, s2(s.size(), 0.0);
  ri_pack_sparse_sym_rows(s1.data(), sp.data(), sl.data(), sc.data(), n, 1);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < sc[i]; ++k) EXPECT_EQ(sp[i][k], s[pk(i, sl[i * n + k])]);
  // An off-diagonal entry above the threshold is packed twice, in row i and in row j. Unpacking
  // must restore it once, not sum the two copies.
  ri_pack_sparse_sym_rows(s2.data(), sp.data(), sl.data(), sc.data(), n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(s2[pk(i, j)], std::fabs(s[pk(i, j)]) >= 0.4 ? s[pk(i, j)] : 0.0);
}

TEST_F(SparseLists, PackedSymmetricGathersAndAddsEqualTheDenseMatrix) {
  const Vec s = random_sym(kNf, 61);
  auto S = [&](int p, int q) { return s[pk(p, q)]; };
  // The two lists share block 2, functions 4 to 8, so the rectangle includes diagonal elements,
  // and pairs such as row block 1 with column block 2 must be read through the other triangle.
  const IVec rows = {1, 2, 5}, cols = {0, 2, 3};
  IVec rf, cf;
  for (int b : rows)
    for (int p = kOff[b]; p < kOff[b + 1]; ++p) rf.push_back(p);
  for (int b : cols)
    for (int p = kOff[b]; p < kOff[b + 1]; ++p) cf.push_back(p);
  const int nr = static_cast<int>(rf.size()), nc = static_cast<int>(cf.size());
  Vec d(nr * nc);
  ri_gather_dense_from_packed_sym(s.data(), d.data(), kOff.data(), cols.data(), rows.data(), 3, 3);
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c) EXPECT_EQ(d[r * nc + c], S(rf[r], cf[c]));

  // Adding a dense block: the lower triangle receives each entry (twice on
  // the diagonal).
  Vec acc(s.size(), 0.0), ref(s.size(), 0.0);
  ri_add_dense_to_packed_sym(acc.data(), d.data(), kOff.data(), cols.data(), rows.data(), 3, 3);
  // The expected result is the lower triangle of D plus its transpose. Within the shared block,
  // (4, 5) and (5, 4) both land on pk(5, 4) = 19, whereas a diagonal element is visited once and
  // so needs the factor 2.
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c) ref[pk(rf[r], cf[c])] += rf[r] == cf[c] ? 2.0 * d[r * nc + c] : d[r * nc + c];
  for (size_t x = 0; x < s.size(); ++x) EXPECT_DOUBLE_EQ(acc[x], ref[x]);

  // Entries, block sub-matrix and its inverse, block ranges.
  const IVec idx = {0, 4, 5, 11, 17};
  // Five selected indices give a packed triangle of 5 * 6 / 2 = 15 entries.
  Vec e(15);
  ri_gather_packed_sym_entries(s.data(), e.data(), idx.data(), 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(e[pk(i, j)], S(idx[i], idx[j]));
  Vec sub(static_cast<size_t>(nr) * (nr + 1) / 2);
  ri_packed_block_submatrix(s.data(), sub.data(), kOff.data(), rows.data(), 3);
  Vec full(s.size(), 0.0);
  ri_add_to_packed_sym_blocks(full.data(), sub.data(), kOff.data(), rows.data(), 3);
  // The second addition shows that the call accumulates instead of overwriting. Doubling is exact
  // in floating point, so the check below can demand equality.
  ri_add_to_packed_sym_blocks(full.data(), sub.data(), kOff.data(), rows.data(), 3);
  for (int p = 0; p < kNf; ++p)
    for (int q = 0; q <= p; ++q) {
      // Both indices must belong to the selected blocks; an element with just one of them inside
      // lies outside the sub-matrix and stays zero.
      const bool in = std::count(rf.begin(), rf.end(), p) && std::count(rf.begin(), rf.end(), q);
      EXPECT_EQ(full[pk(p, q)], in ? 2.0 * S(p, q) : 0.0) << p << " " << q;
    }
  Vec v(kNf), g(nr);
  // The values are distinct and exactly representable, so a wrong source index cannot go
  // unnoticed.
  for (int p = 0; p < kNf; ++p) v[p] = 0.5 * p - 3.0;
  ri_gather_block_ranges(v.data(), g.data(), kOff.data(), rows.data(), 3);
  for (int r = 0; r < nr; ++r) EXPECT_EQ(g[r], v[rf[r]]);

  const int ncol = 4;
  const Vec a = random_columns(ncol, 63);
  Vec norms(ncol * kNb);
  // The measure is the sum of absolute values, stored with the block index running fastest within
  // each column.
  ri_block_column_norms(norms.data(), a.data(), kOff.data(), kNb, ncol);
  for (int j = 0; j < ncol; ++j)
    for (int b = 0; b < kNb; ++b) {
      double t = 0.0;
      for (int p = kOff[b]; p < kOff[b + 1]; ++p) t += std::fabs(a[p + j * kNf]);
      EXPECT_DOUBLE_EQ(norms[j * kNb + b], t);
      if ((b + j) % 4 == 0) {
        EXPECT_EQ(norms[j * kNb + b], 0.0);
      }
    }
}

// Functions of a block list, in list order.
IVec functions(const IVec& off, const IVec& list) {
  // The order of the list is kept, so this gives the global function index at each local position:
  // blocks 0 and 2 of kOff yield 0, 4, 5, 6, 7, 8.
  IVec f;
  for (int b : list)
    for (int p = off[b]; p < off[b + 1]; ++p) f.push_back(p);
  return f;
}

// Turns a global index into its local position, or -1 when the list does not hold it; the
// references below use -1 to mean that nothing is transferred.
int find(const IVec& v, int x) {
  const auto it = std::find(v.begin(), v.end(), x);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

TEST_F(SparseLists, DataMovesBetweenListsAsByGlobalIndex) {
  std::mt19937 rng(71);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Two blockings of the same 18 functions.
  const IVec offB = {0, 2, 4, 6, 9, 12, 15, 18};
  // The common ranges cut through blocks: listA covers 4 to 8 with block 2, but listB holds just 4
  // and 5 of these, as 6 to 8 form the unlisted block 3 of offB.
  const IVec listA = {0, 2, 3, 5}, listB = {1, 2, 4, 5, 6};
  const IVec fA = functions(kOff, listA), fB = functions(offB, listB);
  Vec src(fB.size());
  for (double& x : src) x = u(rng);
  // The fill of 7.0 lies outside the range of the random source, so it shows which positions the
  // copy must leave alone.
  Vec dst(fA.size(), 7.0);
  ri_copy_common_ranges(dst.data(), src.data(), kOff.data(), offB.data(), listA.data(), listB.data(), 4, 5);
  for (size_t i = 0; i < fA.size(); ++i) {
    const int k = find(fB, fA[i]);
    EXPECT_EQ(dst[i], k >= 0 ? src[k] : 7.0) << fA[i];
  }
  // Nested: outer values 1, 4 in both.
  const IVec outA = {0, 1, 4}, outB = {1, 3, 4};
  const int64_t sA = static_cast<int64_t>(fA.size()), sB = static_cast<int64_t>(fB.size());
  // Three outer slices of sB and sA values each. Outer value 1 is slice 0 in the source but slice
  // 1 in the destination, so slices must be matched by value and not by position.
  Vec nsrc(3 * sB), ndst(3 * sA, 7.0);
  for (double& x : nsrc) x = u(rng);
  ri_copy_common_ranges_nested(ndst.data(), nsrc.data(), kOff.data(), offB.data(), listA.data(), listB.data(),
                               outA.data(), outB.data(), 4, 5, 3, 3, sA, sB);
  for (int o = 0; o < 3; ++o) {
    const int ob = find(outB, outA[o]);
    for (size_t i = 0; i < fA.size(); ++i) {
      const int k = find(fB, fA[i]);
      EXPECT_EQ(ndst[o * sA + i], ob >= 0 && k >= 0 ? nsrc[ob * sB + k] : 7.0);
    }
  }

  // Same blocking: common blocks, rows, entries.
  const IVec la = {0, 1, 3, 5}, lb = {1, 2, 3};
  const IVec ga = functions(kOff, la), gb = functions(kOff, lb);
  const int wa = static_cast<int>(ga.size()), wb = static_cast<int>(gb.size());
  // The destination starts at 1.0 so that adding can be told from overwriting: where both
  // functions are common, the result is 1.0 - 0.5 * sq. Blocks 1 and 3 are common, at different
  // local positions in the two lists.
  Vec sq(wb * wb), dq(wa * wa, 1.0);
  for (double& x : sq) x = u(rng);
  ri_add_common_blocks(dq.data(), sq.data(), kOff.data(), la.data(), lb.data(), 4, 3, -0.5);
  for (int i = 0; i < wa; ++i)
    for (int j = 0; j < wa; ++j) {
      const int k = find(gb, ga[i]), l = find(gb, ga[j]);
      EXPECT_DOUBLE_EQ(dq[i * wa + j], 1.0 + (k >= 0 && l >= 0 ? -0.5 * sq[k * wb + l] : 0.0));
    }
  const int len = 3;
  Vec rs(wb * len), rd(wa * len, 0.0);
  for (double& x : rs) x = u(rng);
  ri_add_common_block_rows(rd.data(), rs.data(), kOff.data(), la.data(), lb.data(), len, 4, 3);
  for (int i = 0; i < wa; ++i)
    for (int x = 0; x < len; ++x) {
      const int k = find(gb, ga[i]);
      EXPECT_EQ(rd[i * len + x], k >= 0 ? rs[k * len + x] : 0.0);
    }
  const IVec ea = {0, 2, 5, 6, 9}, eb = {2, 3, 6, 9};
  Vec es(16), ed(25, 0.0), rows_s(4 * len), rows_d(5 * len, 0.0);
  for (double& x : es) x = u(rng);
  for (double& x : rows_s) x = u(rng);
  // Here the lists hold single indices rather than blocks. The indices 2, 6 and 9 are common, and
  // source and destination have row lengths 4 and 5.
  ri_add_common_entries(ed.data(), es.data(), ea.data(), eb.data(), 5, 4, 2.0);
  ri_add_common_rows(rows_d.data(), rows_s.data(), ea.data(), eb.data(), len, 5, 4);
  for (int i = 0; i < 5; ++i) {
    const int k = find(eb, ea[i]);
    for (int j = 0; j < 5; ++j) {
      const int l = find(eb, ea[j]);
      EXPECT_EQ(ed[i * 5 + j], k >= 0 && l >= 0 ? 2.0 * es[k * 4 + l] : 0.0);
    }
    for (int x = 0; x < len; ++x) EXPECT_EQ(rows_d[i * len + x], k >= 0 ? rows_s[k * len + x] : 0.0);
  }

  // Embedding into lists that contain the source lists.
  const IVec rowsD = {0, 2, 3, 5}, colsD = {1, 2, 4, 5}, rowsS = {2, 5}, colsS = {1, 4};
  const IVec rD = functions(kOff, rowsD), cD = functions(kOff, colsD), rS = functions(kOff, rowsS),
             cS = functions(kOff, colsS);
  Vec es2(rS.size() * cS.size()), ed2(rD.size() * cD.size(), 3.0);
  for (double& x : es2) x = u(rng);
  // Embedding overwrites the matching positions and leaves the rest at 3.0. Column lists precede
  // row lists, and both source lists are subsets of the destination lists.
  ri_embed_dense_blocks(ed2.data(), es2.data(), kOff.data(), kOff.data(), colsD.data(), rowsD.data(), colsS.data(),
                        rowsS.data(), 4, 4, 2, 2);
  for (size_t r = 0; r < rD.size(); ++r)
    for (size_t c = 0; c < cD.size(); ++c) {
      const int i = find(rS, rD[r]), j = find(cS, cD[c]);
      EXPECT_EQ(ed2[r * cD.size() + c], i >= 0 && j >= 0 ? es2[i * cS.size() + j] : 3.0);
    }
  Vec vs(cS.size()), vd(cD.size(), 3.0);
  for (double& x : vs) x = u(rng);
  ri_embed_block_vector(vd.data(), vs.data(), kOff.data(), colsD.data(), colsS.data(), 4, 2);
  for (size_t c = 0; c < cD.size(); ++c) {
    const int j = find(cS, cD[c]);
    EXPECT_EQ(vd[c], j >= 0 ? vs[j] : 3.0);
  }
}

TEST_F(SparseLists, BlockSparsePiecesRoundTripAndExpandAsTheDenseMatrix) {
  const Vec a = random_columns(kNf, 81);  // square over the blocking
  IVec lists(kNb * kNb), counts(kNb);
  ri_list_blocks_by_norm(a.data(), kOff.data(), kOff.data(), lists.data(), counts.data(), kNb, kNb, 1.0);
  Vec region(kNf * kNf);
  std::vector<double*> ptrs(kNb);
  ptrs[0] = region.data();
  Vec src = a, back(a.size(), 0.0);
  ri_pack_sparse_blocks(src.data(), ptrs.data(), kOff.data(), kOff.data(), lists.data(), counts.data(), kNb, kNb, 1);
  ri_pack_sparse_blocks(back.data(), ptrs.data(), kOff.data(), kOff.data(), lists.data(), counts.data(), kNb, kNb, 0);
  // Both packing and expansion are judged by this one test of whether a block pair is stored; the
  // binary search needs the ascending rows that the screening produces.
  auto listed = [&](int b, int c) {
    const IVec l = row(lists, counts, b, kNb);
    return std::binary_search(l.begin(), l.end(), c);
  };
  for (int b = 0; b < kNb; ++b)
    for (int c = 0; c < kNb; ++c)
      for (int p = kOff[b]; p < kOff[b + 1]; ++p)
        for (int q = kOff[c]; q < kOff[c + 1]; ++q) EXPECT_EQ(back[p + q * kNf], listed(b, c) ? a[p + q * kNf] : 0.0);
  const IVec rb = {5, 1, 2}, cb = {0, 2, 3, 4};
  const IVec rf = functions(kOff, rb), cf = functions(kOff, cb);
  // Block number of each dense row, in the order of rb: five functions of block 5, three of block
  // 1, five of block 2. It must be changed together with rb; cblk is derived from cb.
  const IVec rblk = {5, 5, 5, 5, 5, 1, 1, 1, 2, 2, 2, 2, 2};
  IVec cblk;
  for (int c : cb)
    for (int q = kOff[c]; q < kOff[c + 1]; ++q) cblk.push_back(c);
  Vec dense(rf.size() * cf.size());
  auto check = [&](double factor) {
    for (size_t r = 0; r < rf.size(); ++r)
      for (size_t c = 0; c < cf.size(); ++c)
        EXPECT_EQ(dense[r * cf.size() + c], listed(rblk[r], cblk[c]) ? factor * a[rf[r] + cf[c] * kNf] : 0.0);
  };
  ri_expand_sparse_blocks(dense.data(), ptrs.data(), kOff.data(), kOff.data(), lists.data(), counts.data(), cb.data(),
                          rb.data(), 4, 3, kNb);
  check(1.0);
  const Vec add = dense;
  ri_add_to_sparse_blocks(add.data(), ptrs.data(), kOff.data(), kOff.data(), lists.data(), counts.data(), cb.data(),
                          rb.data(), 4, 3, kNb);
  ri_expand_sparse_blocks(dense.data(), ptrs.data(), kOff.data(), kOff.data(), lists.data(), counts.data(), cb.data(),
                          rb.data(), 4, 3, kNb);
  check(2.0);
}

// Each process holds the rows r with r % P == rank (row 5 held by none).
TEST_F(SparseLists, SharedRowsReachEveryProcess) {
  const int n = 9, stride = 6;
  // The contents depend on r and v alone, so a process can rebuild rows it does not hold. Row 0
  // becomes 1, 2, 3, 5, because 3 * v is a multiple of 4 for v = 0 and v = 4.
  auto seeded = [&](int r, IVec* l) {
    l->clear();
    for (int v = 0; v < stride; ++v)
      if ((r * 7 + v * 3) % 4 != 0) l->push_back(v);
  };
  IVec lists(n * stride, -3), counts(n, -3), ids;
  for (int r = 0; r < n; ++r)
    if (r % msg_nproc == msg_rank && r != 5) {
      IVec l;
      seeded(r, &l);
      // Held rows are packed at the front and ids keeps their global numbers. On two processes,
      // rank 1 holds rows 1, 3 and 7 in slots 0, 1 and 2.
      const int k = static_cast<int>(ids.size());
      std::copy(l.begin(), l.end(), lists.begin() + k * stride);
      counts[k] = static_cast<int>(l.size());
      ids.push_back(r);
    }
  // The exchange works in place: before it a slot is a local position, afterwards it is the global
  // row number. A process may contribute no rows at all.
  ri_lists_share_rows(lists.data(), counts.data(), ids.data(), stride, n, static_cast<int>(ids.size()));
  for (int r = 0; r < n; ++r) {
    IVec l;
    // Row 5 has no holder, so the expected list stays empty and its count must become zero rather
    // than keep the initial -3 or a local leftover.
    if (r != 5) seeded(r, &l);
    EXPECT_EQ(row(lists, counts, r, stride), l) << r;
  }
}

TEST_F(SparseLists, StarPatternMarksTheListedIndices) {
  // Rows of stride = width = 4; entries past the count are not read.
  const IVec lists = {0, 3, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1}, counts = {2, 2, 0};
  ::testing::internal::CaptureStdout();
  // Row 0 lists 0 and 3 and gives stars at both ends. Reading its two filler entries would add a
  // star at position 2, and the last row, with count zero, must print as four blanks.
  ri_print_star_pattern(lists.data(), counts.data(), 4, 3);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " '*  *'\n ' ** '\n '    '\n");
}

}  // namespace
