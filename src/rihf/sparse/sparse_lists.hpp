// Sparse index lists and block tables of the local density-fitted methods.
//
// A block is a contiguous group of functions: off[b] .. off[b+1]-1 (off has
// nb + 1 entries). A list is an ascending row of block numbers or plain
// indices without repeats; tables of lists have a fixed row stride and a
// separate count per row. The functions of a block list are the
// concatenation of its blocks' ranges in list order (local positions).
// Column-major matrices hold (p, j) at p + j ld; packed symmetric matrices
// hold (p, q), q <= p, at p(p+1)/2 + q and are read symmetrically.
// Packed sparse storage: one region of pieces, one per row block, whose
// starts the pack routines write into a pointer table (ptrs[0] set by the
// caller). Every routine works on caller-owned arrays; scratch comes from
// the arena and is released before return.
#pragma once

#include <cstdint>

// ---- list builders (a candidate whose measure reaches thr is listed) ----

// counts zeroed; column j joins list b when max |a(p, j)| over p in b >= thr
// (a column-major, ld = off[nb]; lists [nb][ncol]).
void ri_list_columns_by_max(const double* a, const int* off, int* lists, int* counts, int nb, int ncol, double thr);
// Column block c joins list b when sum over p in b, q in c of a(p, q)^2 >=
// thr^2 (a column-major, ld = offR[nR]; lists [nR][nC]).
void ri_list_blocks_by_norm(const double* a, const int* offR, const int* offC, int* lists, int* counts, int nR,
                            int nC, double thr);
// Row i: the columns j with |s(i, j)| >= thr; -1 after the last entry when
// fewer than n are listed (s packed symmetric n x n; lists [n][n]).
void ri_list_sym_entries(const double* s, int* lists, int* counts, int n, double thr);
// Block j joins list i when sum over the full block (i, j) of s^2 >= thr^2
// (s packed symmetric over off[nb] functions; lists [nb][nb]).
void ri_list_sym_blocks(const double* s, const int* off, int* lists, int* counts, int nb, double thr);

// ---- list algebra ----

// Union of two ascending lists by comparison; *outCount its length.
void ri_merge_sorted(int* out, const int* a, const int* b, int* outCount, int na, int nb);
// out row i = ascending union of the lists (rows of length range) of the
// members of item i (members [n][stride]).
void ri_lists_compose(int* out, int* outCounts, const int* lists, const int* counts, const int* members,
                      const int* memberCounts, int range, int stride, int n);
// out row r (r < rangeA) = ascending union of the B lists of every item
// whose A list holds r (out [rangeA][rangeB]).
void ri_lists_invert_union(int* out, int* outCounts, const int* listsB, const int* countsB, const int* listsA,
                           const int* countsA, int rangeB, int rangeA, int n);
// The same; out (rangeA x rangeB ints) serves as the flag table.
void ri_lists_invert_union_inplace(int* out, int* outCounts, const int* listsB, const int* countsB,
                                   const int* listsA, const int* countsA, int rangeB, int rangeA, int n);
// The same into new arena blocks: per shell of the c1 shells, the columns
// (of ncol) that the items need (row s of L, Lc[s] of them).
struct RiShellColumns {
  int *L, *Lc;
};
RiShellColumns ri_shell_columns(const int* cols, const int* counts, const int* shells, const int* scounts, int ncol,
                                int c1, int nitems);
// out row c (c < rangeV) = ascending identifiers ids[i] of the items whose
// list holds c (out [rangeV][rangeId]).
void ri_lists_invert(int* out, int* outCounts, const int* lists, const int* counts, const int* ids, int n,
                     int rangeId, int rangeV);
// Collective: out row i = union over the processes of their row i (rows of
// length range, tail zero-filled); out and lists different tables.
void ri_lists_union_all_processes(int* out, int* outCounts, const int* lists, const int* counts, int range, int n);
// owner[i] = i mod P, then pair exchanges that strictly raise the affinity
// of the two items to their owners, sweeps until none (at most 32).
void ri_assign_by_affinity(const int* affinity, int* owner, int n, int P);
// Per row " '<width characters, '*' at listed indices>'".
void ri_print_star_pattern(const int* lists, const int* counts, int width, int rows);

// ---- pack and unpack through a pointer table (direction > 0 packs) ----

// Piece b element [f][k] = a(off[b] + f, list_b[k]) (a column-major, ld =
// off[nb]); unpacking writes only the listed positions.
void ri_pack_sparse_columns(double* a, double** ptrs, const int* off, const int* lists, const int* counts, int nb,
                            int stride, int direction);
// A new arena block of off[nb] * stride doubles for the pieces, its pointer
// table (nb entries, returned) and the pieces packed from a.
double** ri_sparse_column_pieces(double* a, const int* off, const int* lists, const int* counts, int nb, int stride);
// Piece i element k = s(i, list_i[k]) (s packed symmetric n x n).
void ri_pack_sparse_sym_rows(double* s, double** ptrs, const int* lists, const int* counts, int n, int direction);
// The entries of s (packed symmetric n x n) above thr by rows, as
// ri_list_sym_entries lists them (row k: count[k] columns at list + k n), and
// their values packed (row k at ptrs[k]); all in new arena blocks.
struct RiSymRows {
  int* list;
  int* count;
  double** ptrs;
};
RiSymRows ri_sparse_sym_rows(double* s, int n, double thr);
// out (row-major [functions of rowBlocks][ncols]) row of function f of block
// b, column c = piece_b[f][k] where cols[c] = list_b[k], else 0.
void ri_expand_sparse_columns(double* out, double* const* ptrs, const int* off, const int* lists, const int* counts,
                              const int* cols, const int* rowBlocks, int ncols, int nrb, int stride);
// piece_b[f][k] += in[row][c] where cols[c] = list_b[k]; other columns dropped.
void ri_add_to_sparse_columns(const double* in, double* const* ptrs, const int* off, const int* lists,
                              const int* counts, const int* cols, const int* rowBlocks, int ncols, int nrb,
                              int stride);

// ---- packed symmetric sub-matrices and ranges ----

// Copies the rows and columns of the blocks list[0 .. nlist - 1] (ascending)
// of the packed P into the packed S (local numbering).
void ri_packed_block_submatrix(const double* P, double* S, const int* off, const int* list, int nlist);

// dst packed over the functions of list (local numbering) += into the full
// packed dst: dst(p, q) += src(lp, lq), q <= p.
void ri_add_to_packed_sym_blocks(double* dst, const double* src, const int* off, const int* list, int n);
// dst(i, j) = src(list[i], list[j]), j <= i.
void ri_gather_packed_sym_entries(const double* src, double* dst, const int* list, int n);
// dst (row-major [functions of rowList][functions of colList]) = src(p, q).
void ri_gather_dense_from_packed_sym(const double* src, double* dst, const int* off, const int* colList,
                                     const int* rowList, int nCol, int nRow);
// Entry (p, q) of src adds into (p, q) for q < p, (q, p) for q > p, and
// twice into (p, p).
void ri_add_dense_to_packed_sym(double* dst, const double* src, const int* off, const int* colList,
                                const int* rowList, int nCol, int nRow);
// dst = concatenation of src[off[b] .. off[b+1]) over the listed blocks.
void ri_gather_block_ranges(const double* src, double* dst, const int* off, const int* list, int n);
// out[j][b] = sum over p in b of |a(p, j)| (a column-major, ld = off[nb]).
void ri_block_column_norms(double* out, const double* a, const int* off, int nb, int ncol);

// ---- block-sparse pieces (row block b: its functions x the functions of its
// list of column blocks) ----

// Piece b row f = a(offR[b] + f, q) for the columns q of the listed column
// blocks in list order (a column-major, ld = offR[nb]); direction > 0 packs.
void ri_pack_sparse_blocks(double* a, double** ptrs, const int* offR, const int* offC, const int* lists,
                           const int* counts, int nb, int stride, int direction);
// A new arena block of offR[nb] * offC[stride] doubles for the pieces, its
// pointer table (nb entries, returned) and the pieces packed from a.
double** ri_sparse_block_pieces(double* a, const int* offR, const int* offC, const int* lists, const int* counts,
                                int nb, int stride);
// out (row-major [functions of rowBlocks][functions of colBlocks]): present
// column blocks copied from the pieces, absent ones 0.
void ri_expand_sparse_blocks(double* out, double* const* ptrs, const int* offC, const int* offR, const int* lists,
                             const int* counts, const int* colBlocks, const int* rowBlocks, int ncb, int nrb,
                             int stride);
// The present column blocks of in added into the pieces; absent ones dropped.
void ri_add_to_sparse_blocks(const double* in, double* const* ptrs, const int* offC, const int* offR,
                             const int* lists, const int* counts, const int* colBlocks, const int* rowBlocks, int ncb,
                             int nrb, int stride);

// ---- moving data between arrays indexed by different lists ----

// dst (functions of list A, blocking offA) receives every function that lies
// in a range of both lists from src (list B, blocking offB); the blockings
// may differ (ranges are intersected); other entries untouched.
void ri_copy_common_ranges(double* dst, const double* src, const int* offA, const int* offB, const int* listA,
                           const int* listB, int nA, int nB);
// For every value of outer list A also in outer list B: the copy above from
// src + (position in B) strideB to dst + (position in A) strideA.
void ri_copy_common_ranges_nested(double* dst, const double* src, const int* offA, const int* offB,
                                  const int* innerA, const int* innerB, const int* outerA, const int* outerB,
                                  int nInnerA, int nInnerB, int nOuterA, int nOuterB, int64_t strideA,
                                  int64_t strideB);
// dst (square over the functions of list A) += s src (square over list B) on
// every block pair present in both lists.
void ri_add_common_blocks(double* dst, const double* src, const int* off, const int* listA, const int* listB, int nA,
                          int nB, double s);
// dst[i][j] += s src[k][l] wherever listA[i] = listB[k], listA[j] = listB[l].
void ri_add_common_entries(double* dst, const double* src, const int* listA, const int* listB, int nA, int nB,
                           double s);
// The rows (length len) of every block in both lists added.
void ri_add_common_block_rows(double* dst, const double* src, const int* off, const int* listA, const int* listB,
                              int len, int nA, int nB);
// Row i += row k wherever listA[i] = listB[k].
void ri_add_common_rows(double* dst, const double* src, const int* listA, const int* listB, int len, int nA, int nB);
// Every row segment of src ([functions of rowsS][functions of colsS]) copied
// into its place in dst ([functions of rowsD][functions of colsD]); blocks
// missing from the destination lists are skipped.
void ri_embed_dense_blocks(double* dst, const double* src, const int* offC, const int* offR, const int* colsD,
                           const int* rowsD, const int* colsS, const int* rowsS, int nColsD, int nRowsD, int nColsS,
                           int nRowsS);
// The range of every block of list B copied into its place in dst (list A).
void ri_embed_block_vector(double* dst, const double* src, const int* off, const int* listA, const int* listB, int nA,
                           int nB);
// Collective: rows 0..own-1 hold this process's rows for the ascending row
// numbers ids; afterwards every process holds every row (a row held by no
// process is empty; no row may be held twice).
void ri_lists_share_rows(int* lists, int* counts, const int* ids, int stride, int n, int own);

// ---- re-sorting steps between the shell-ordered and orbital-ordered
// three-index layouts ----

// Places the row block of one basis function f of an owned shell (rows: the
// shell's orbitals oList[0 .. oCount-1], each a row over the functions of the
// shell's auxiliary list kList) into the orbital blocks of a batch holding
// orbitals first .. first + nBatch - 1: the block of orbital o starts at
// offsets[o] - offsets[first] and is laid [function of its shell list][its
// auxiliary functions]. f's row is its local position in the orbital's shell
// list; each auxiliary block goes to its local position in the orbital's
// auxiliary list. A function outside the orbital's shells or an auxiliary
// block missing from its list ends the run.
void ri_scatter_to_orbital_blocks(double* batch, const double* row, const int* offAux, const int* offBas,
                                  const int* offsets, const int* kLists, const int* kCounts, const int* sLists,
                                  const int* sCounts, const int* kList, const int* oList, int auxStride,
                                  int shellStride, int kCount, int oCount, int first, int nBatch, int f);
// The inverse direction: block (rows: functions of the shells sList, columns:
// functions of the auxiliary shells kList) of one orbital into the items
// first .. first + nItems - 1 of a batch of shell blocks, each item (owned
// shell shells[i]) laid [function][orbital position][auxiliary function of
// its list]; items whose orbital list lacks the orbital or whose shell is
// not in sList are skipped; auxiliary functions outside an item's list are
// dropped. An item auxiliary block missing from kList ends the run.
void ri_scatter_to_shell_blocks(double* batch, const double* block, const int* offAux, const int* offBas,
                                const int* shells, const int* kLists, const int* oLists, const int* kCounts,
                                const int* oCounts, const int* kList, const int* sList, int kCount, int sCount,
                                int auxStride, int orbStride, int orbital, int first, int nItems);
