// Reading and writing the index entries of the sparse three-index arrays
// (layouts in sparse_kernels.hpp), and the shared checks of the kernels.
#pragma once

#include <cstdint>

#include "runtime/linalg/blk.hpp"

// The whole index entry in an arena block (ends the run with a message when
// the entry is missing). The caller frees it (and all that follows).
int* ri_index_read(const char* name, const char* who);
// Allocates the entry with exactly n ints and writes buf into it.
void ri_index_write(const char* name, const int* buf, int64_t n);
// Writes the finished index (n ints), creates the data entry of total
// doubles and rewinds the data entries for a streamed pass (inData may be
// null).
void ri_start_output(const char* outIndex, const int* buf, int64_t n, const char* outData, int64_t total,
                     const char* inData);
// Ends the run with a message when an array would exceed 2^31 - 1 doubles.
void ri_check_array_size(int64_t n, const char* who, const char* name);
// Ends the run with a message naming the kernel and the cause.
[[noreturn]] void ri_sparse_fail(const char* who, const char* what);

// Views into an index buffer.
struct RiFit3cIndex {
  int c1, c2, nown;
  const int *off1, *off2, *own, *rec;  // rec: nown records of c1 + c2 + 2 ints
  const int* J(int i) const { return rec + static_cast<int64_t>(i) * (c1 + c2 + 2) + 1; }
  int nJ(int i) const { return rec[static_cast<int64_t>(i) * (c1 + c2 + 2)]; }
  const int* K(int i) const { return J(i) + c1 + 1; }
  int nK(int i) const { return J(i)[c1]; }
};
struct RiShellIndex {
  int no, c1, c2, nown;
  const int *off1, *off2, *own, *ocount, *kcount, *olist, *klist;
};
struct RiOrbitalIndex {
  int no, c1, c2;
  const int *off1, *off2, *offsets, *scount, *kcount, *slist, *klist;
};
struct RiOwnedIndex {
  int no, nitems, c1, c2;
  const int *off1, *off2, *offsets, *ids, *scount, *kcount, *slist, *klist;
};
struct RiPairIndex {
  int no, nitems, nv, c2;
  const int *off2, *offsets, *ids, *vcount, *kcount, *vlist, *klist;
};

// Writes the shell index S (the layout ri_parse_shell reads) to outIndex and
// starts outData for its array (owned shell i: its functions times ocount[i]
// times the auxiliary functions of its klist row) as ri_start_output does;
// the run ends (naming who) when that array would not fit a 32-bit offset.
// The index buffer stays in the arena.
void ri_shell_index_start(const RiShellIndex& S, const char* outIndex, const char* outData, const char* inData,
                          const char* who);

RiFit3cIndex ri_parse_fit3c(const int* p);
RiShellIndex ri_parse_shell(const int* p);
RiOrbitalIndex ri_parse_orbital(const int* p);
RiOwnedIndex ri_parse_owned(const int* p);
RiPairIndex ri_parse_pair(const int* p);
struct RiAtomIndex {
  int no, nitems, na, c2;
  const int *aoff, *off2, *offsets, *ids, *acount, *kcount, *alist, *klist;
};
RiAtomIndex ri_parse_atom(const int* p);

// An owned-orbital index (rIndex) and another index of the same items
// (pIndex, parsed by parse), read in this order; check(R, second, who) ends
// the run when they disagree. rb is the first arena block (freeing it
// frees both).
template <class Second>
struct RiOwnedWith {
  int* rb;
  RiOwnedIndex R;
  Second second;
};
template <class Second>
RiOwnedWith<Second> ri_read_owned_with(const char* rIndex, const char* pIndex, const char* who,
                                       Second (*parse)(const int*),
                                       void (*check)(const RiOwnedIndex&, const Second&, const char*)) {
  int* rb = ri_index_read(rIndex, who);
  int* pb = ri_index_read(pIndex, who);
  const RiOwnedWith<Second> x{rb, ri_parse_owned(rb), parse(pb)};
  check(x.R, x.second, who);
  return x;
}

// The item part of the owned-orbital, pair and atom-domain indices, laid out
// from p: offsets[n+1], ids[n], count[n], kcount[n], list[n][width],
// klist[n][c2]. Int is const int for a parsed index, int for one being
// written.
template <class Int>
struct RiItemLayout {
  Int *offsets, *ids, *count, *kcount, *list, *klist;
};
template <class Int>
RiItemLayout<Int> ri_item_layout(Int* p, int n, int width) {
  RiItemLayout<Int> x{};
  x.offsets = p;
  x.ids = x.offsets + n + 1;
  x.count = x.ids + n;
  x.kcount = x.count + n;
  x.list = x.kcount + n;
  x.klist = x.list + static_cast<int64_t>(n) * width;
  return x;
}

// The item part of a new index at p for the items of the owned-orbital index
// R with lists over width column blocks: list and count composed from R's
// shell lists and the per-shell lists L, Lc (L [c1][width]); ids, kcount and
// klist copied from R; offsets left to the caller.
RiItemLayout<int> ri_compose_items(int* p, const RiOwnedIndex& R, const int* L, const int* Lc, int width);

// True when the pair or atom-domain index X describes the items of the
// owned-orbital index R (same items, auxiliary shells and auxiliary lists).
template <class Items>
bool ri_items_match(const RiOwnedIndex& R, const Items& X) {
  bool ok = R.nitems == X.nitems && R.c2 == X.c2;
  for (int j = 0; ok && j <= R.c2; ++j) ok = R.off2[j] == X.off2[j];
  for (int i = 0; ok && i < R.nitems; ++i) {
    ok = R.ids[i] == X.ids[i] && R.kcount[i] == X.kcount[i];
    for (int t = 0; ok && t < R.kcount[i]; ++t)
      ok = R.klist[static_cast<int64_t>(i) * R.c2 + t] == X.klist[static_cast<int64_t>(i) * X.c2 + t];
  }
  return ok;
}

// True when the shell array S has the shells and owned shells of the
// three-centre index F.
bool ri_shell_matches(const RiFit3cIndex& F, const RiShellIndex& S);

// Separate J and K tables ([nown][c1], [nown][c2], unused slots 0) with their
// counts from the records of a three-centre index, in the arena.
struct RiPartnerTables {
  int *J, *nJ, *K, *nK;
};
RiPartnerTables ri_partner_tables(const RiFit3cIndex& F);

// The three-centre index (index3c) and a shell index of the same shells
// (shellIndex), read in this order; the run ends (naming who) when they
// disagree or, with no >= 0, when the shell index holds other than no
// orbitals. With them the partner tables of the three-centre records and
// the orbitals each basis shell needs (O [c1][S.no], Oc[c1], as
// ri_shell_columns). All in the arena, fb the first block (freeing it frees
// all).
struct RiShellPass {
  int* fb;
  RiFit3cIndex F;
  RiShellIndex S;
  RiPartnerTables pt;
  int *O, *Oc;
};
RiShellPass ri_read_shell_pass(const char* index3c, const char* shellIndex, const char* who, int no);

// Columns first .. first + ncol - 1 of the stored coefficient matrix (off[nb]
// rows, read by the master and broadcast), the columns each row block lists
// (max |C| over the block >= thr; lists [nb][ncol]) and the block-sparse
// pieces of those lists; all in the arena.
struct RiScreenedColumns {
  double* C;
  int *lists, *counts;
  double** ptrs;
};
RiScreenedColumns ri_screened_columns(const char* coef, const int* off, int nb, int first, int ncol, double thr);

// The offsets of a new array over the items of the owned-orbital index R
// (item i: its auxiliary functions times width(i) columns); returns the
// total, ending the run (naming who and name) when it would not fit a
// 32-bit offset.
template <class Width>
int64_t ri_item_offsets(int* offsets, const RiOwnedIndex& R, const char* who, const char* name, Width&& width) {
  int64_t total = 0;
  offsets[0] = 0;
  for (int i = 0; i < R.nitems; ++i) {
    total += la_blk_total_size(R.off2, R.klist + static_cast<int64_t>(i) * R.c2, R.kcount[i]) * width(i);
    ri_check_array_size(total, who, name);
    offsets[i + 1] = static_cast<int>(total);
  }
  return total;
}
