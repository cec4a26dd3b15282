// Reading and writing the index entries of the sparse three-index arrays
// (layouts in sparse_kernels.hpp), and the shared checks of the kernels.
#pragma once

#include <cstdint>

// The whole index entry in an arena block (ends the run with a message when
// the entry is missing). The caller frees it (and all that follows).
int* ri_index_read(const char* name, const char* who);
// Allocates the entry with exactly n ints and writes buf into it.
void ri_index_write(const char* name, const int* buf, int64_t n);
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
