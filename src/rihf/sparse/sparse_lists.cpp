/*
 * Screens matrices into lists of significant blocks, combines such lists, and moves numbers
 * between full matrices and compact pieces that hold just the listed parts. A typical path is to
 * screen a matrix, pack it into one run of values with a pointer per block, expand parts of it
 * into a small dense block per item, or add an item's block back into the pieces and unpack them
 * at the end. List rows have a fixed stride and a separate count; the matching loops move one
 * cursor forward, so both lists must ascend. Routines that exchange messages must be called by all
 * processes alike.
 */
#include "rihf/sparse/sparse_lists.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Position in a packed lower triangle, with the arguments ordered inside so that (p, q) and (q, p)
// share one element: pk(1, 3) and pk(3, 1) both give 3*4/2 + 1 = 7. The 64-bit arguments keep the
// product from overflowing.
inline int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

inline int width(const int* off, int b) { return off[b + 1] - off[b]; }

// Zeroed int flag table from the arena.
int* flags(int64_t n) {
  // An empty table still takes one int, which stays unset, so that callers have a block to pass to
  // mem_free.
  int* f = mem_alloc_n<int>(n > 0 ? n : 1);
  std::memset(f, 0, sizeof(int) * static_cast<size_t>(n > 0 ? n : 0));
  return f;
}

// Row of flags -> ascending list of set positions in dst; returns the count.
int compress(int* dst, const int* flag, int range) {
  // dst may be the flag row itself: c does not pass r, so a write lands on a flag that was already
  // read. Flags 0 1 0 1 then become 1 3 0 1 with count 2, and what lies past the count is left
  // over.
  int c = 0;
  for (int r = 0; r < range; ++r)
    if (flag[r] != 0) dst[c++] = r;
  return c;
}

}  // namespace

// Row b of lists has room for all ncol columns. The column loop is outermost, which makes each row
// ascend as it is appended to. The test includes equality, so a zero threshold lists every column,
// even one that is zero on the block.
void ri_list_columns_by_max(const double* a, const int* off, int* lists, int* counts, int nb, int ncol, double thr) {
  const int64_t ld = off[nb];
  for (int b = 0; b < nb; ++b) counts[b] = 0;
  for (int j = 0; j < ncol; ++j)
    for (int b = 0; b < nb; ++b) {
      double m = 0.0;
      for (int p = off[b]; p < off[b + 1]; ++p) m = std::fmax(m, std::fabs(a[p + j * ld]));
      if (m >= thr) lists[static_cast<int64_t>(b) * ncol + counts[b]++] = j;
    }
}

// Comparing the sum of squares with thr^2 saves a root. A block can be listed although none of its
// elements reaches thr: with thr = 0.1, two elements of 0.08 give 0.0128, which is above 0.01.
void ri_list_blocks_by_norm(const double* a, const int* offR, const int* offC, int* lists, int* counts, int nR,
                            int nC, double thr) {
  const int64_t ld = offR[nR];
  for (int b = 0; b < nR; ++b) counts[b] = 0;
  for (int c = 0; c < nC; ++c)
    for (int b = 0; b < nR; ++b) {
      double s = 0.0;
      for (int q = offC[c]; q < offC[c + 1]; ++q)
        for (int p = offR[b]; p < offR[b + 1]; ++p) s += a[p + q * ld] * a[p + q * ld];
      if (s >= thr * thr) lists[static_cast<int64_t>(b) * nC + counts[b]++] = c;
    }
}

// Both (i, j) and (j, i) read the same packed element, so j is in row i exactly when i is in row
// j. The rows hold the full square pattern, not one triangle.
void ri_list_sym_entries(const double* s, int* lists, int* counts, int n, double thr) {
  for (int i = 0; i < n; ++i) {
    int* row = lists + static_cast<int64_t>(i) * n;
    int c = 0;
    for (int j = 0; j < n; ++j)
      if (std::fabs(s[pk(i, j)]) >= thr) row[c++] = j;
    counts[i] = c;
    // A row with free room is closed by -1; a full row has no place for it, so a reader that
    // relies on the mark must also stop at n.
    if (c < n) row[c] = -1;
  }
}

// The norm is that of the full square block: in a diagonal block each off-diagonal element is met
// twice, once as (p, q) and once as (q, p).
void ri_list_sym_blocks(const double* s, const int* off, int* lists, int* counts, int nb, double thr) {
  for (int i = 0; i < nb; ++i) {
    counts[i] = 0;
    for (int j = 0; j < nb; ++j) {
      double t = 0.0;
      for (int p = off[i]; p < off[i + 1]; ++p)
        for (int q = off[j]; q < off[j + 1]; ++q) t += s[pk(p, q)] * s[pk(p, q)];
      if (t >= thr * thr) lists[static_cast<int64_t>(i) * nb + counts[i]++] = j;
    }
  }
}

// Union of two ascending lists; a value found in both is written once. {1, 4} and {2, 4, 7} give
// {1, 2, 4, 7} with count 4. out needs room for na + nb entries in the worst case and must not
// overlap the inputs.
void ri_merge_sorted(int* out, const int* a, const int* b, int* outCount, int na, int nb) {
  int i = 0, j = 0, c = 0;
  while (i < na && j < nb) {
    if (a[i] < b[j]) {
      out[c++] = a[i++];
    } else if (b[j] < a[i]) {
      out[c++] = b[j++];
    } else {
      out[c++] = a[i++];
      ++j;
    }
  }
  while (i < na) out[c++] = a[i++];
  while (j < nb) out[c++] = b[j++];
  *outCount = c;
}

// Row i of out becomes the union of the rows of lists named by the members of item i. The flags
// remove duplicates and sort the result, so the members may come in any order. Rows of lists and
// out are range apart, rows of members stride apart.
void ri_lists_compose(int* out, int* outCounts, const int* lists, const int* counts, const int* members,
                      const int* memberCounts, int range, int stride, int n) {
  int* flag = flags(range);
  for (int i = 0; i < n; ++i) {
    const int* mem = members + static_cast<int64_t>(i) * stride;
    for (int k = 0; k < memberCounts[i]; ++k) {
      const int m = mem[k];
      const int* row = lists + static_cast<int64_t>(m) * range;
      for (int t = 0; t < counts[m]; ++t) flag[row[t]] = 1;
    }
    int* dst = out + static_cast<int64_t>(i) * range;
    outCounts[i] = compress(dst, flag, range);
    // The flag row is shared by all items and must be clean for the next one. Clearing just the
    // positions found costs the length of the list instead of the whole range.
    for (int t = 0; t < outCounts[i]; ++t) flag[dst[t]] = 0;
  }
  mem_free(flag);
}

namespace {

// Marks flag[r][v] for every item i, r in its A list, v in its B list.
void mark_invert_union(int* flag, const int* listsB, const int* countsB, const int* listsA, const int* countsA,
                       int rangeB, int rangeA, int n) {
  // Items that share an r mark the same flag row, which is how their B lists are united.
  for (int i = 0; i < n; ++i) {
    const int* a = listsA + static_cast<int64_t>(i) * rangeA;
    const int* b = listsB + static_cast<int64_t>(i) * rangeB;
    for (int s = 0; s < countsA[i]; ++s) {
      int* row = flag + static_cast<int64_t>(a[s]) * rangeB;
      for (int t = 0; t < countsB[i]; ++t) row[b[t]] = 1;
    }
  }
}

}  // namespace

// Row r of out is the union of the B lists of those items whose A list contains r. With item 0
// having A {0, 2}, B {1} and item 1 having A {2}, B {1, 3}, row 0 is {1}, row 1 is empty and row 2
// is {1, 3}.
void ri_lists_invert_union(int* out, int* outCounts, const int* listsB, const int* countsB, const int* listsA,
                           const int* countsA, int rangeB, int rangeA, int n) {
  const int64_t total = static_cast<int64_t>(rangeA) * rangeB;
  int* flag = flags(total);
  mark_invert_union(flag, listsB, countsB, listsA, countsA, rangeB, rangeA, n);
  for (int r = 0; r < rangeA; ++r)
    outCounts[r] = compress(out + static_cast<int64_t>(r) * rangeB, flag + static_cast<int64_t>(r) * rangeB, rangeB);
  mem_free(flag);
}

// Gives the same lists as ri_lists_invert_union but uses out as the flag table, which saves rangeA
// x rangeB ints. out is cleared first, so it must not overlap the input lists, and entries past a
// row's count are leftover flags.
void ri_lists_invert_union_inplace(int* out, int* outCounts, const int* listsB, const int* countsB,
                                   const int* listsA, const int* countsA, int rangeB, int rangeA, int n) {
  const int64_t total = static_cast<int64_t>(rangeA) * rangeB;
  std::memset(out, 0, sizeof(int) * static_cast<size_t>(total > 0 ? total : 0));
  mark_invert_union(out, listsB, countsB, listsA, countsA, rangeB, rangeA, n);
  // Compressing a row writes only positions at or before the flag read.
  for (int r = 0; r < rangeA; ++r) {
    int* row = out + static_cast<int64_t>(r) * rangeB;
    int c = 0;
    for (int v = 0; v < rangeB; ++v)
      if (row[v] != 0) row[c++] = v;
    outCounts[r] = c;
  }
}

// Turns lists of values per item into lists of item ids per value. Marking flags sorts the ids
// whatever order the items have: ids {4, 1} with lists {2} and {2, 3} give {1, 4} for value 2 and
// {1} for value 3. A row of out has room for rangeId ids.
void ri_lists_invert(int* out, int* outCounts, const int* lists, const int* counts, const int* ids, int n,
                     int rangeId, int rangeV) {
  const int64_t total = static_cast<int64_t>(rangeV) * rangeId;
  int* flag = flags(total);
  for (int i = 0; i < n; ++i) {
    const int* row = lists + static_cast<int64_t>(i) * rangeV;
    for (int t = 0; t < counts[i]; ++t) flag[static_cast<int64_t>(row[t]) * rangeId + ids[i]] = 1;
  }
  for (int c = 0; c < rangeV; ++c)
    outCounts[c] =
        compress(out + static_cast<int64_t>(c) * rangeId, flag + static_cast<int64_t>(c) * rangeId, rangeId);
  mem_free(flag);
}

// Each process marks its own entries as flags, the flags are summed, the master turns the sums
// back into lists, and the result is broadcast. A sum counts the processes that list the value, so
// any nonzero sum means listed. n and range must agree on all processes, and out must not overlap
// lists.
void ri_lists_union_all_processes(int* out, int* outCounts, const int* lists, const int* counts, int range, int n) {
  const int64_t total = static_cast<int64_t>(n) * range;
  std::memset(out, 0, sizeof(int) * static_cast<size_t>(total > 0 ? total : 0));
  for (int i = 0; i < n; ++i) {
    const int* row = lists + static_cast<int64_t>(i) * range;
    for (int t = 0; t < counts[i]; ++t) out[static_cast<int64_t>(i) * range + row[t]] = 1;
  }
  // Row by row keeps every message within the 32-bit count.
  for (int i = 0; i < n; ++i) msg_op(out + static_cast<int64_t>(i) * range, range, MSG_INT, 0, '+');
  if (msg_master)
    for (int i = 0; i < n; ++i) {
      int* row = out + static_cast<int64_t>(i) * range;
      const int c = compress(row, row, range);
      // Compressing in place leaves old flag sums behind the list; they are zeroed so that the
      // whole broadcast row is well defined.
      for (int v = c; v < range; ++v) row[v] = 0;
      outCounts[i] = c;
    }
  msg_op(outCounts, n, MSG_INT, 0, 'b');
  for (int i = 0; i < n; ++i) msg_op(out + static_cast<int64_t>(i) * range, range, MSG_INT, 0, 'b');
}

// Starts from a round-robin assignment and exchanges the owners of two items whenever that raises
// the total affinity. Exchanges leave the number of items per process unchanged, so these numbers
// differ by at most one. affinity has one row of n values per process, and equal input gives equal
// owners on every process.
void ri_assign_by_affinity(const int* affinity, int* owner, int n, int P) {
  for (int i = 0; i < n; ++i) owner[i] = i % P;
  // Widened to 64 bits before the sums below, since two large int affinities could overflow when
  // added.
  auto aff = [&](int p, int i) { return static_cast<int64_t>(affinity[static_cast<int64_t>(p) * n + i]); };
  for (int sweep = 0; sweep < 32; ++sweep) {
    bool exchanged = false;
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        const int oi = owner[i], oj = owner[j];
        if (oi == oj) continue;
        // The comparison is strict, so ties stay put and each exchange raises the total, which
        // rules out cycles. With affinities {1, 9} on process 0 and {8, 2} on process 1, the start
        // gives 1 + 2 = 3 and the exchange 8 + 9 = 17, so it is made.
        if (aff(oi, i) + aff(oj, j) < aff(oj, i) + aff(oi, j)) {
          owner[i] = oj;
          owner[j] = oi;
          exchanged = true;
        }
      }
    if (!exchanged) break;
  }
}

void ri_print_star_pattern(const int* lists, const int* counts, int width, int rows) {
  char* s = mem_alloc_n<char>(static_cast<int64_t>(width) + 1);
  for (int r = 0; r < rows; ++r) {
    std::memset(s, ' ', static_cast<size_t>(width));
    s[width] = '\0';
    const int* row = lists + static_cast<int64_t>(r) * width;
    // Entries outside the row, such as a closing -1, are passed over. Width 5 with list {0, 3}
    // prints as '*  * '.
    for (int t = 0; t < counts[r]; ++t)
      if (row[t] >= 0 && row[t] < width) s[row[t]] = '*';
    std::printf(" '%s'\n", s);
  }
  std::fflush(stdout);
  mem_free(s);
}

// The piece of block b is row-major, with the listed columns running fastest: with nk = 3,
// function 1 and list position 2 are at 1*3 + 2 = 5. A positive direction copies from a to the
// pieces, any other copies back. Copying back touches just the listed elements, so the caller must
// have set the rest of a.
void ri_pack_sparse_columns(double* a, double** ptrs, const int* off, const int* lists, const int* counts, int nb,
                            int stride, int direction) {
  const int64_t ld = off[nb];
  for (int b = 0; b < nb; ++b) {
    double* piece = ptrs[b];
    const int* row = lists + static_cast<int64_t>(b) * stride;
    const int nk = counts[b], w = width(off, b);
    for (int f = 0; f < w; ++f)
      for (int k = 0; k < nk; ++k) {
        double& x = a[off[b] + f + row[k] * ld];
        double& y = piece[static_cast<int64_t>(f) * nk + k];
        if (direction > 0)
          y = x;
        else
          x = y;
      }
    // The caller sets ptrs[0] alone; each further pointer follows from the size of the piece
    // before it. Pieces are therefore contiguous in block order, and unpacking must use the same
    // counts as packing.
    if (b + 1 < nb) ptrs[b + 1] = piece + static_cast<int64_t>(w) * nk;
  }
}

// An off-diagonal element sits in two pieces, in row i and in row row[k]. When copying back, both
// write the same packed element and the value of the later row stays, so the two copies should
// agree beforehand.
void ri_pack_sparse_sym_rows(double* s, double** ptrs, const int* lists, const int* counts, int n, int direction) {
  for (int i = 0; i < n; ++i) {
    double* piece = ptrs[i];
    const int* row = lists + static_cast<int64_t>(i) * n;
    for (int k = 0; k < counts[i]; ++k) {
      double& x = s[pk(i, row[k])];
      if (direction > 0)
        piece[k] = x;
      else
        x = piece[k];
    }
    if (i + 1 < n) ptrs[i + 1] = piece + counts[i];
  }
}

// For each shell, collects the columns needed by at least one item that contains the shell. Pieces
// laid out by these lists therefore have a place for every column an item can add. Both arrays
// come from the arena and pass to the caller.
RiShellColumns ri_shell_columns(const int* cols, const int* counts, const int* shells, const int* scounts, int ncol,
                                int c1, int nitems) {
  const int64_t n = static_cast<int64_t>(c1) * ncol;
  RiShellColumns t{mem_alloc_n<int>(n > 0 ? n : 1), mem_alloc_n<int>(c1 > 0 ? c1 : 1)};
  ri_lists_invert_union_inplace(t.L, t.Lc, cols, counts, shells, scounts, ncol, c1, nitems);
  return t;
}

// Screens the packed matrix and copies the surviving entries row by row. The value array has room
// for n x n entries, the case that nothing is screened out.
RiSymRows ri_sparse_sym_rows(double* s, int n, double thr) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  RiSymRows r{};
  r.list = mem_alloc_n<int>(nn > 0 ? nn : 1);
  r.count = mem_alloc_n<int>(n > 0 ? n : 1);
  ri_list_sym_entries(s, r.list, r.count, n, thr);
  double* vals = mem_alloc_n<double>(nn > 0 ? nn : 1);
  r.ptrs = mem_alloc_n<double*>(n > 0 ? n : 1);
  // Set before packing, which derives the other pointers from it; it also remains the address by
  // which the values can be freed.
  r.ptrs[0] = vals;
  if (n > 0) ri_pack_sparse_sym_rows(s, r.ptrs, r.list, r.count, n, 1);
  return r;
}

// Fills a row-major block with one row per function of rowBlocks and one column per entry of cols.
// Every element is written, with zeros where a column is not listed, so out needs no clearing.
void ri_expand_sparse_columns(double* out, double* const* ptrs, const int* off, const int* lists, const int* counts,
                              const int* cols, const int* rowBlocks, int ncols, int nrb, int stride) {
  int64_t r0 = 0;
  for (int x = 0; x < nrb; ++x) {
    const int b = rowBlocks[x], w = width(off, b), nk = counts[b];
    const int* row = lists + static_cast<int64_t>(b) * stride;
    const double* piece = ptrs[b];
    // The cursor restarts for each row block because each has its own list, and then moves only
    // forward. With list {1, 4, 6} and cols {4, 5}, column 4 stops at k = 1 and is a hit, while
    // column 5 moves to k = 2, finds 6 and gives zeros.
    int k = 0;  // cursor in list b
    for (int c = 0; c < ncols; ++c) {
      while (k < nk && row[k] < cols[c]) ++k;
      const bool hit = k < nk && row[k] == cols[c];
      for (int f = 0; f < w; ++f)
        out[(r0 + f) * ncols + c] = hit ? piece[static_cast<int64_t>(f) * nk + k] : 0.0;
    }
    r0 += w;
  }
}

// The reverse of ri_expand_sparse_columns, adding instead of copying. Columns missing from a
// block's list are dropped without notice, so the lists must cover the items' columns for a
// complete sum. The pieces must hold valid values, such as zeros, before the first addition.
void ri_add_to_sparse_columns(const double* in, double* const* ptrs, const int* off, const int* lists,
                              const int* counts, const int* cols, const int* rowBlocks, int ncols, int nrb,
                              int stride) {
  int64_t r0 = 0;
  for (int x = 0; x < nrb; ++x) {
    const int b = rowBlocks[x], w = width(off, b), nk = counts[b];
    const int* row = lists + static_cast<int64_t>(b) * stride;
    double* piece = ptrs[b];
    int k = 0;
    for (int c = 0; c < ncols; ++c) {
      while (k < nk && row[k] < cols[c]) ++k;
      if (!(k < nk && row[k] == cols[c])) continue;
      for (int f = 0; f < w; ++f) piece[static_cast<int64_t>(f) * nk + k] += in[(r0 + f) * ncols + c];
    }
    r0 += w;
  }
}

// src is the packed triangle over the functions of the listed blocks, numbered in list order by lp
// and lq. With blocks of two functions and list {0, 2}, function 4 has lp = 2, so src[pk(2, 1)] =
// src[4] is added to dst[pk(4, 1)] = dst[11].
void ri_add_to_packed_sym_blocks(double* dst, const double* src, const int* off, const int* list, int n) {
  int64_t lp = 0;
  for (int i = 0; i < n; ++i)
    for (int p = off[list[i]]; p < off[list[i] + 1]; ++p, ++lp) {
      int64_t lq = 0;
      // The bound lq <= lp stops at the diagonal inside a block, so each packed element is added
      // once.
      for (int j = 0; j <= i && lq <= lp; ++j)
        for (int q = off[list[j]]; q < off[list[j] + 1] && lq <= lp; ++q, ++lq) dst[pk(p, q)] += src[pk(lp, lq)];
    }
}

// Here the list names single rows, not blocks. With list {1, 3}, dst[pk(1, 0)] = dst[1] takes
// src[pk(3, 1)] = src[7].
void ri_gather_packed_sym_entries(const double* src, double* dst, const int* list, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) dst[pk(i, j)] = src[pk(list[i], list[j])];
}

namespace {

// Visits the dense block of the listed row and column blocks against the
// packed symmetric matrix: f(dense index, p, q) for every element, rows
// over rowList, columns over colList.
template <class F>
void for_dense_of_packed_sym(const int* off, const int* colList, const int* rowList, int nCol, int nRow, F&& f) {
  // The full row length is needed before the first element can be placed.
  int64_t ncf = 0;
  for (int j = 0; j < nCol; ++j) ncf += width(off, colList[j]);
  int64_t r = 0;
  for (int i = 0; i < nRow; ++i)
    for (int p = off[rowList[i]]; p < off[rowList[i] + 1]; ++p, ++r) {
      int64_t c = 0;
      for (int j = 0; j < nCol; ++j)
        for (int q = off[colList[j]]; q < off[colList[j] + 1]; ++q, ++c) f(r * ncf + c, p, q);
    }
}

}  // namespace

void ri_gather_dense_from_packed_sym(const double* src, double* dst, const int* off, const int* colList,
                                     const int* rowList, int nCol, int nRow) {
  for_dense_of_packed_sym(off, colList, rowList, nCol, nRow,
                          [&](int64_t x, int p, int q) { dst[x] = src[pk(p, q)]; });
}

// Adds Z + Z^T for a dense block Z. Elements (p, q) and (q, p) fall on the same packed element,
// but a diagonal one is met once and so counts twice. For rows {1, 2} and {3, 4} over functions 0
// and 1, the packed elements grow by 2, 5 and 8.
void ri_add_dense_to_packed_sym(double* dst, const double* src, const int* off, const int* colList,
                                const int* rowList, int nCol, int nRow) {
  for_dense_of_packed_sym(off, colList, rowList, nCol, nRow, [&](int64_t x, int p, int q) {
    const double v = src[x];
    dst[pk(p, q)] += p == q ? 2.0 * v : v;
  });
}

// Joins the listed ranges without gaps: with off {0, 2, 5, 6} and list {0, 2}, the elements 0, 1
// and 5 of src become 0, 1 and 2 of dst.
void ri_gather_block_ranges(const double* src, double* dst, const int* off, const int* list, int n) {
  int64_t t = 0;
  for (int i = 0; i < n; ++i)
    for (int p = off[list[i]]; p < off[list[i] + 1]; ++p) dst[t++] = src[p];
}

// The measure is the sum of absolute values, not a root of squares. out holds nb values per
// column, with the block running fastest.
void ri_block_column_norms(double* out, const double* a, const int* off, int nb, int ncol) {
  const int64_t ld = off[nb];
  for (int j = 0; j < ncol; ++j)
    for (int b = 0; b < nb; ++b) {
      double s = 0.0;
      for (int p = off[b]; p < off[b + 1]; ++p) s += std::fabs(a[p + j * ld]);
      out[static_cast<int64_t>(j) * nb + b] = s;
    }
}

namespace {

// Width of the functions of a block list.
int64_t list_width(const int* off, const int* list, int n) {
  int64_t w = 0;
  for (int i = 0; i < n; ++i) w += width(off, list[i]);
  return w;
}

// Local function position of every entry of a (in a's order) in list b, -1
// where absent; positions of b counted with off.
void match_positions(int64_t* pos, const int* off, const int* a, int na, const int* b, int nb) {
  // p is the width of the blocks of b already passed. A match does not advance k; the next larger
  // entry of a does. With off {0, 2, 5, 6}, a {1, 2} and b {0, 2}, block 0 is passed and p = 2, so
  // the result is -1 and 2.
  int k = 0;
  int64_t p = 0;
  for (int i = 0; i < na; ++i) {
    while (k < nb && b[k] < a[i]) p += width(off, b[k++]);
    pos[i] = k < nb && b[k] == a[i] ? p : -1;
  }
}

}  // namespace

// Works as ri_pack_sparse_columns, but the lists name column blocks. A row of a piece therefore
// has one element per function of the listed blocks, len in all, not one per list entry.
void ri_pack_sparse_blocks(double* a, double** ptrs, const int* offR, const int* offC, const int* lists,
                           const int* counts, int nb, int stride, int direction) {
  const int64_t ld = offR[nb];
  for (int b = 0; b < nb; ++b) {
    double* piece = ptrs[b];
    const int* row = lists + static_cast<int64_t>(b) * stride;
    const int64_t len = list_width(offC, row, counts[b]);
    const int w = width(offR, b);
    for (int f = 0; f < w; ++f) {
      int64_t k = 0;
      for (int t = 0; t < counts[b]; ++t)
        for (int q = offC[row[t]]; q < offC[row[t] + 1]; ++q, ++k) {
          double& x = a[offR[b] + f + q * ld];
          double& y = piece[f * len + k];
          if (direction > 0)
            y = x;
          else
            x = y;
        }
    }
    if (b + 1 < nb) ptrs[b + 1] = piece + w * len;
  }
}

namespace {

// One walk serves both directions so that their index arithmetic cannot drift apart. Dense rows
// run over the functions of rowBlocks and dense columns over those of colBlocks; both colBlocks
// and the lists must ascend for the matching.
template <bool Add>
void sparse_blocks_dense(double* out, const double* in, double* const* ptrs, const int* offC, const int* offR,
                         const int* lists, const int* counts, const int* colBlocks, const int* rowBlocks, int ncb,
                         int nrb, int stride) {
  const int64_t ncf = list_width(offC, colBlocks, ncb);
  int64_t* pos = mem_alloc_n<int64_t>(ncb > 0 ? ncb : 1);
  int64_t r0 = 0;
  for (int x = 0; x < nrb; ++x) {
    const int b = rowBlocks[x], w = width(offR, b);
    const int* row = lists + static_cast<int64_t>(b) * stride;
    const int64_t len = list_width(offC, row, counts[b]);
    // Each row block has its own list, so the positions are found anew here and then reused for
    // all its functions.
    match_positions(pos, offC, colBlocks, ncb, row, counts[b]);
    double* piece = ptrs[b];
    for (int f = 0; f < w; ++f) {
      int64_t c0 = 0;
      for (int y = 0; y < ncb; ++y) {
        const int cw = width(offC, colBlocks[y]);
        for (int q = 0; q < cw; ++q) {
          const int64_t o = (r0 + f) * ncf + c0 + q;
          // The choice is made at compile time, so the array passed as null in either mode is not
          // touched.
          if constexpr (Add) {
            if (pos[y] >= 0) piece[f * len + pos[y] + q] += in[o];
          } else {
            out[o] = pos[y] >= 0 ? piece[f * len + pos[y] + q] : 0.0;
          }
        }
        c0 += cw;
      }
    }
    r0 += w;
  }
  mem_free(pos);
}

}  // namespace

void ri_expand_sparse_blocks(double* out, double* const* ptrs, const int* offC, const int* offR, const int* lists,
                             const int* counts, const int* colBlocks, const int* rowBlocks, int ncb, int nrb,
                             int stride) {
  sparse_blocks_dense<false>(out, nullptr, ptrs, offC, offR, lists, counts, colBlocks, rowBlocks, ncb, nrb, stride);
}

void ri_add_to_sparse_blocks(const double* in, double* const* ptrs, const int* offC, const int* offR,
                             const int* lists, const int* counts, const int* colBlocks, const int* rowBlocks, int ncb,
                             int nrb, int stride) {
  sparse_blocks_dense<true>(nullptr, in, ptrs, offC, offR, lists, counts, colBlocks, rowBlocks, ncb, nrb, stride);
}

// Copies between two arrays whose blocks divide the same functions differently. Parts of dst
// without a counterpart in src keep their values. With offA {0, 4, 6}, offB {0, 3, 6}, A list {0,
// 1} and B list {1}, the first A block sets dst[3] = src[0] and the second sets dst[4] and dst[5]
// from src[1] and src[2].
void ri_copy_common_ranges(double* dst, const double* src, const int* offA, const int* offB, const int* listA,
                           const int* listB, int nA, int nB) {
  int k = 0;
  int64_t d = 0, s = 0;  // positions of the current A and B blocks
  for (int i = 0; i < nA; ++i) {
    const int a0 = offA[listA[i]], a1 = offA[listA[i] + 1];
    while (k < nB && offB[listB[k] + 1] <= a0) s += width(offB, listB[k++]);
    while (k < nB) {
      const int b0 = offB[listB[k]], b1 = offB[listB[k] + 1];
      if (b0 >= a1) break;
      for (int x = std::max(a0, b0); x < std::min(a1, b1); ++x) dst[d + x - a0] = src[s + x - b0];
      if (b1 > a1) break;  // the B range goes on into the next A range
      s += b1 - b0;
      ++k;
    }
    d += a1 - a0;
  }
}

// Matches the outer entries by value and copies the common inner ranges for each match. The
// strides are the lengths in doubles of one outer row in dst and src; outer rows of A without a
// partner in B stay as they were.
void ri_copy_common_ranges_nested(double* dst, const double* src, const int* offA, const int* offB,
                                  const int* innerA, const int* innerB, const int* outerA, const int* outerB,
                                  int nInnerA, int nInnerB, int nOuterA, int nOuterB, int64_t strideA,
                                  int64_t strideB) {
  int k = 0;
  for (int i = 0; i < nOuterA; ++i) {
    while (k < nOuterB && outerB[k] < outerA[i]) ++k;
    if (k < nOuterB && outerB[k] == outerA[i])
      ri_copy_common_ranges(dst + i * strideA, src + k * strideB, offA, offB, innerA, innerB, nInnerA, nInnerB);
  }
}

// Adds s times src to dst on the blocks common to both lists. Both are square and row-major, dst
// over the functions of listA and src over those of listB; an element takes part only if its row
// block and its column block are both in listB.
void ri_add_common_blocks(double* dst, const double* src, const int* off, const int* listA, const int* listB, int nA,
                          int nB, double s) {
  const int64_t wA = list_width(off, listA, nA), wB = list_width(off, listB, nB);
  int64_t* posB = mem_alloc_n<int64_t>(2 * static_cast<int64_t>(nA > 0 ? nA : 1));
  // Both position tables share one allocation, so freeing posB at the end releases posA as well.
  int64_t* posA = posB + (nA > 0 ? nA : 1);
  match_positions(posB, off, listA, nA, listB, nB);
  int64_t p = 0;
  for (int i = 0; i < nA; ++i) {
    posA[i] = p;
    p += width(off, listA[i]);
  }
  for (int i = 0; i < nA; ++i) {
    if (posB[i] < 0) continue;
    for (int j = 0; j < nA; ++j) {
      if (posB[j] < 0) continue;
      const int wi = width(off, listA[i]), wj = width(off, listA[j]);
      for (int r = 0; r < wi; ++r)
        for (int c = 0; c < wj; ++c)
          dst[(posA[i] + r) * wA + posA[j] + c] += s * src[(posB[i] + r) * wB + posB[j] + c];
    }
  }
  mem_free(posB);
}

// The same addition for lists of single functions: map gives each entry of A its place in B, or
// -1, so the lists are matched once and not again for every row.
void ri_add_common_entries(double* dst, const double* src, const int* listA, const int* listB, int nA, int nB,
                           double s) {
  int* map = mem_alloc_n<int>(nA > 0 ? nA : 1);
  int k = 0;
  for (int i = 0; i < nA; ++i) {
    while (k < nB && listB[k] < listA[i]) ++k;
    map[i] = k < nB && listB[k] == listA[i] ? k : -1;
  }
  for (int i = 0; i < nA; ++i)
    if (map[i] >= 0)
      for (int j = 0; j < nA; ++j)
        if (map[j] >= 0)
          dst[static_cast<int64_t>(i) * nA + j] += s * src[static_cast<int64_t>(map[i]) * nB + map[j]];
  mem_free(map);
}

void ri_add_common_block_rows(double* dst, const double* src, const int* off, const int* listA, const int* listB,
                              int len, int nA, int nB) {
  int k = 0;
  int64_t pa = 0, pb = 0;
  for (int i = 0; i < nA; ++i) {
    while (k < nB && listB[k] < listA[i]) pb += width(off, listB[k++]);
    const int w = width(off, listA[i]);
    if (k < nB && listB[k] == listA[i])
      for (int64_t x = 0; x < static_cast<int64_t>(w) * len; ++x) dst[pa * len + x] += src[pb * len + x];
    pa += w;
  }
}

// The counterpart of ri_add_common_block_rows for lists whose entries are single rows of len
// values.
void ri_add_common_rows(double* dst, const double* src, const int* listA, const int* listB, int len, int nA,
                        int nB) {
  int k = 0;
  for (int i = 0; i < nA; ++i) {
    while (k < nB && listB[k] < listA[i]) ++k;
    if (k < nB && listB[k] == listA[i])
      for (int x = 0; x < len; ++x)
        dst[static_cast<int64_t>(i) * len + x] += src[static_cast<int64_t>(k) * len + x];
  }
}

// Overwrites the part of dst covered by both block sets and leaves the rest alone, so the caller
// must clear dst first if zeros are wanted there. Source blocks that are absent from the
// destination lists are dropped.
void ri_embed_dense_blocks(double* dst, const double* src, const int* offC, const int* offR, const int* colsD,
                           const int* rowsD, const int* colsS, const int* rowsS, int nColsD, int nRowsD, int nColsS,
                           int nRowsS) {
  const int64_t wD = list_width(offC, colsD, nColsD), wS = list_width(offC, colsS, nColsS);
  int64_t* colPos = mem_alloc_n<int64_t>(static_cast<int64_t>(nColsS > 0 ? nColsS : 1) + (nRowsS > 0 ? nRowsS : 1));
  int64_t* rowPos = colPos + (nColsS > 0 ? nColsS : 1);
  match_positions(colPos, offC, colsS, nColsS, colsD, nColsD);
  match_positions(rowPos, offR, rowsS, nRowsS, rowsD, nRowsD);
  int64_t rs = 0;
  for (int i = 0; i < nRowsS; ++i) {
    const int wr = width(offR, rowsS[i]);
    if (rowPos[i] >= 0)
      for (int r = 0; r < wr; ++r) {
        int64_t cs = 0;
        for (int j = 0; j < nColsS; ++j) {
          const int wc = width(offC, colsS[j]);
          if (colPos[j] >= 0)
            for (int c = 0; c < wc; ++c) dst[(rowPos[i] + r) * wD + colPos[j] + c] = src[(rs + r) * wS + cs + c];
          // Absent blocks still take up room in src, so the source column advances in either case;
          // the same holds for the source row below.
          cs += wc;
        }
      }
    rs += wr;
  }
  mem_free(colPos);
}

// listA describes dst and listB describes src. As with the dense blocks, source ranges missing
// from listA are dropped and other parts of dst are kept.
void ri_embed_block_vector(double* dst, const double* src, const int* off, const int* listA, const int* listB, int nA,
                           int nB) {
  int64_t* pos = mem_alloc_n<int64_t>(nB > 0 ? nB : 1);
  match_positions(pos, off, listB, nB, listA, nA);
  int64_t s = 0;
  for (int k = 0; k < nB; ++k) {
    const int w = width(off, listB[k]);
    if (pos[k] >= 0)
      for (int x = 0; x < w; ++x) dst[pos[k] + x] = src[s + x];
    s += w;
  }
  mem_free(pos);
}

// On entry the first own rows are those of the orbitals in ids; on return row r belongs to id r on
// every process. ids must ascend without repeats, and each id may be held by one process only,
// because the rows are summed.
void ri_lists_share_rows(int* lists, int* counts, const int* ids, int stride, int n, int own) {
  int k = own - 1;
  // Going down from the last row keeps unmoved rows intact, since ids[k] is at least k. With n = 4
  // and ids {1, 3}, row 3 takes row 1, row 2 is zeroed, row 1 takes row 0, and row 0 is zeroed.
  for (int r = n - 1; r >= 0; --r) {
    int* dst = lists + static_cast<int64_t>(r) * stride;
    if (k >= 0 && ids[k] == r) {
      if (k != r) {
        std::memmove(dst, lists + static_cast<int64_t>(k) * stride, sizeof(int) * static_cast<size_t>(stride));
        counts[r] = counts[k];
      }
      --k;
    } else {
      // A row held elsewhere must contribute zeros, or the sum over the processes would mix stale
      // entries into it.
      std::memset(dst, 0, sizeof(int) * static_cast<size_t>(stride));
      counts[r] = 0;
    }
  }
  for (int r = 0; r < n; ++r) msg_op(lists + static_cast<int64_t>(r) * stride, stride, MSG_INT, 0, '+');
  msg_op(counts, n, MSG_INT, 0, '+');
  for (int r = 0; r < n; ++r) msg_op(lists + static_cast<int64_t>(r) * stride, stride, MSG_INT, 0, 'b');
  msg_op(counts, n, MSG_INT, 0, 'b');
}

namespace {

// Ends the run, so the callers need no path for a failed search and do not go on to use a bad
// position.
[[noreturn]] void scatter_fault(const char* who, const char* what) {
  std::printf("\n %s: %s (inconsistent sparse index)\n", who, what);
  msg_abort();
}

}  // namespace

// Spreads the data of one basis function f, stored as [orbital of oList][auxiliary function of
// kList], over the blocks of the orbitals first to first + nBatch - 1. In each orbital block f is
// a row among the functions of that orbital's own shells. Places of auxiliary shells not in kList
// are left as they were, so batch must be prepared beforehand.
void ri_scatter_to_orbital_blocks(double* batch, const double* row, const int* offAux, const int* offBas,
                                  const int* offsets, const int* kLists, const int* kCounts, const int* sLists,
                                  const int* sCounts, const int* kList, const int* oList, int auxStride,
                                  int shellStride, int kCount, int oCount, int first, int nBatch, int f) {
  const int64_t wRow = list_width(offAux, kList, kCount);
  for (int k = 0; k < oCount; ++k) {
    const int o = oList[k];
    if (o < first || o >= first + nBatch) continue;
    // k counts all orbitals of the row, including those outside the batch, because each takes wRow
    // values in the source.
    const double* src = row + k * wRow;
    // Local row of f among the functions of the orbital's shells.
    const int* sl = sLists + static_cast<int64_t>(o) * shellStride;
    int64_t r = -1, acc = 0;
    for (int t = 0; t < sCounts[o]; ++t) {
      const int s = sl[t];
      if (f >= offBas[s] && f < offBas[s + 1]) {
        r = acc + f - offBas[s];
        break;
      }
      acc += width(offBas, s);
    }
    if (r < 0) scatter_fault("ri_scatter_to_orbital_blocks", "basis function outside the orbital's shells");
    const int* kl = kLists + static_cast<int64_t>(o) * auxStride;
    const int64_t wO = list_width(offAux, kl, kCounts[o]);
    // Offsets are absolute, while batch starts at the block of first. With offsets[first] = 100,
    // offsets[o] = 160, r = 2 and wO = 10, the row begins at 60 + 20 = 80.
    double* dst = batch + (offsets[o] - offsets[first]) + r * wO;
    // Forward search of the row's auxiliary blocks in the orbital's list.
    int cur = 0;
    int64_t pos = 0, s = 0;
    for (int j = 0; j < kCount; ++j) {
      const int b = kList[j], w = width(offAux, b);
      while (cur < kCounts[o] && kl[cur] < b) pos += width(offAux, kl[cur++]);
      // The orbital's list must contain every auxiliary shell of the row; a gap would lose values,
      // so it ends the run.
      if (cur >= kCounts[o] || kl[cur] != b)
        scatter_fault("ri_scatter_to_orbital_blocks", "auxiliary shell missing from the orbital's list");
      for (int x = 0; x < w; ++x) dst[pos + x] = src[s + x];
      s += w;
    }
  }
}

// The opposite re-sorting: one orbital's block, stored as [function of sList][auxiliary function
// of kList], is spread over the shell items first to first + nItems - 1. An item is laid out as
// [function][orbital][auxiliary function], so the orbital fills one stretch per function of the
// shell.
void ri_scatter_to_shell_blocks(double* batch, const double* block, const int* offAux, const int* offBas,
                                const int* shells, const int* kLists, const int* oLists, const int* kCounts,
                                const int* oCounts, const int* kList, const int* sList, int kCount, int sCount,
                                int auxStride, int orbStride, int orbital, int first, int nItems) {
  const int64_t wK = list_width(offAux, kList, kCount);
  int64_t base = 0;  // start of item i in the batch
  for (int i = first; i < first + nItems; ++i) {
    const int sh = shells[i], ws = width(offBas, sh);
    const int* ol = oLists + static_cast<int64_t>(i) * orbStride;
    const int* kl = kLists + static_cast<int64_t>(i) * auxStride;
    const int oc = oCounts[i], kc = kCounts[i];
    const int64_t wI = list_width(offAux, kl, kc);
    const int64_t itemSize = ws * oc * wI;
    int opos = -1;
    for (int t = 0; t < oc; ++t)
      if (ol[t] == orbital) {
        opos = t;
        break;
      }
    int64_t srow = 0;  // first row of the item's shell in the block
    int scur = 0;
    while (scur < sCount && sList[scur] < sh) srow += width(offBas, sList[scur++]);
    // Items that do not list the orbital, or whose shell is not in its block, receive nothing, but
    // base still moves past them below.
    if (opos >= 0 && scur < sCount && sList[scur] == sh) {
      // Positions of the item's auxiliary blocks in the orbital's list.
      int cur = 0;
      int64_t pos = 0, d = 0;
      for (int j = 0; j < kc; ++j) {
        const int b = kl[j], w = width(offAux, b);
        while (cur < kCount && kList[cur] < b) pos += width(offAux, kList[cur++]);
        // The item's auxiliary shells must all occur in the orbital's list. The orbital may have
        // more; their widths are added to pos and their values are not copied.
        if (cur >= kCount || kList[cur] != b)
          scatter_fault("ri_scatter_to_shell_blocks", "auxiliary shell missing from the orbital's list");
        for (int f = 0; f < ws; ++f) {
          const double* src = block + (srow + f) * wK + pos;
          // With oc = 3, opos = 1, f = 2 and wI = 10, the stretch begins (2*3 + 1)*10 = 70 values
          // into the item.
          double* dst = batch + base + (static_cast<int64_t>(f) * oc + opos) * wI + d;
          for (int x = 0; x < w; ++x) dst[x] = src[x];
        }
        d += w;
      }
    }
    base += itemSize;
  }
}

// Writes the packed triangle over the listed functions in sequence. The list must ascend, because
// the index formula needs i >= j and does not swap them. With blocks of two functions and list {0,
// 2}, function 4 supplies S[3], S[4] and S[5] from P[10], P[11] and P[14].
void ri_packed_block_submatrix(const double* P, double* S, const int* off, const int* list, int nlist) {
  int64_t at = 0;
  for (int s = 0; s < nlist; ++s)
    for (int i = off[list[s]]; i < off[list[s] + 1]; ++i)
      for (int t = 0; t <= s; ++t)
        for (int j = off[list[t]]; j < off[list[t] + 1] && (t < s || j <= i); ++j)
          S[at++] = P[static_cast<int64_t>(i) * (i + 1) / 2 + j];
}

// Returns the pointer table of newly packed pieces. The room is enough for every column to be
// listed. Values and table are separate arena blocks that the caller must free, the values through
// element 0 of the table.
double** ri_sparse_column_pieces(double* a, const int* off, const int* lists, const int* counts, int nb, int stride) {
  const int64_t n = static_cast<int64_t>(off[nb]) * stride;
  double* pieces = mem_alloc_n<double>(n > 0 ? n : 1);
  double** ptrs = mem_alloc_n<double*>(nb > 0 ? nb : 1);
  ptrs[0] = pieces;
  if (nb > 0) ri_pack_sparse_columns(a, ptrs, off, lists, counts, nb, stride, 1);
  return ptrs;
}

double** ri_sparse_block_pieces(double* a, const int* offR, const int* offC, const int* lists, const int* counts,
                                int nb, int stride) {
  // stride serves as the number of column blocks here, so offC[stride] is the total number of
  // column functions and the product covers the case that all blocks are listed.
  const int64_t n = static_cast<int64_t>(offR[nb]) * offC[stride];
  double* pieces = mem_alloc_n<double>(n > 0 ? n : 1);
  double** ptrs = mem_alloc_n<double*>(nb > 0 ? nb : 1);
  ptrs[0] = pieces;
  if (nb > 0) ri_pack_sparse_blocks(a, ptrs, offR, offC, lists, counts, nb, stride, 1);
  return ptrs;
}
