#include "rihf/sparse/sparse_index.hpp"

#include <cstdio>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void ri_sparse_fail(const char* who, const char* what) {
  std::printf("\n %s: %s\n", who, what);
  msg_abort();
}

int* ri_index_read(const char* name, const char* who) {
  const int64_t size = store_size(name);
  if (size < 0) {
    std::printf("\n %s: the index entry '%s' does not exist\n", who, name);
    msg_abort();
  }
  int* buf = static_cast<int*>(mem_alloc(size > 0 ? size : 4));
  if (size > 0) store_read(name, 0, buf, size);
  return buf;
}

void ri_index_write(const char* name, const int* buf, int64_t n) {
  store_alloc(name, 4 * n);
  if (n > 0) store_write(name, 0, buf, 4 * n);
}

void ri_check_array_size(int64_t n, const char* who, const char* name) {
  if (n > 2147483647LL) {
    std::printf("\n %s: the array '%s' would hold %lld doubles, more than 2^31 - 1\n", who, name,
                static_cast<long long>(n));
    msg_abort();
  }
}

RiFit3cIndex ri_parse_fit3c(const int* p) {
  RiFit3cIndex x{};
  x.c1 = p[0];
  x.c2 = p[1];
  x.off1 = p + 2;
  x.off2 = x.off1 + x.c1 + 1;
  x.nown = x.off2[x.c2 + 1];
  x.own = x.off2 + x.c2 + 2;
  x.rec = x.own + x.c1;
  return x;
}

RiShellIndex ri_parse_shell(const int* p) {
  RiShellIndex x{};
  x.no = p[0];
  x.c1 = p[1];
  x.c2 = p[2];
  x.nown = p[3];
  x.off1 = p + 4;
  x.off2 = x.off1 + x.c1 + 1;
  x.own = x.off2 + x.c2 + 1;
  x.ocount = x.own + x.c1;
  x.kcount = x.ocount + x.nown;
  x.olist = x.kcount + x.nown;
  x.klist = x.olist + static_cast<int64_t>(x.nown) * x.no;
  return x;
}

RiOrbitalIndex ri_parse_orbital(const int* p) {
  RiOrbitalIndex x{};
  x.no = p[0];
  x.c1 = p[1];
  x.c2 = p[2];
  x.off1 = p + 3;
  x.off2 = x.off1 + x.c1 + 1;
  x.offsets = x.off2 + x.c2 + 1;
  x.scount = x.offsets + x.no + 1;
  x.kcount = x.scount + x.no;
  x.slist = x.kcount + x.no;
  x.klist = x.slist + static_cast<int64_t>(x.no) * x.c1;
  return x;
}

RiOwnedIndex ri_parse_owned(const int* p) {
  RiOwnedIndex x{};
  x.no = p[0];
  x.nitems = p[1];
  x.c1 = p[2];
  x.c2 = p[3];
  x.off1 = p + 4;
  x.off2 = x.off1 + x.c1 + 1;
  x.offsets = x.off2 + x.c2 + 1;
  x.ids = x.offsets + x.nitems + 1;
  x.scount = x.ids + x.nitems;
  x.kcount = x.scount + x.nitems;
  x.slist = x.kcount + x.nitems;
  x.klist = x.slist + static_cast<int64_t>(x.nitems) * x.c1;
  return x;
}

RiPairIndex ri_parse_pair(const int* p) {
  RiPairIndex x{};
  x.no = p[0];
  x.nitems = p[1];
  x.nv = p[2];
  x.c2 = p[3];
  x.off2 = p + 4;
  x.offsets = x.off2 + x.c2 + 1;
  x.ids = x.offsets + x.nitems + 1;
  x.vcount = x.ids + x.nitems;
  x.kcount = x.vcount + x.nitems;
  x.vlist = x.kcount + x.nitems;
  x.klist = x.vlist + static_cast<int64_t>(x.nitems) * x.nv;
  return x;
}

RiAtomIndex ri_parse_atom(const int* p) {
  RiAtomIndex x{};
  x.no = p[0];
  x.nitems = p[1];
  x.na = p[2];
  x.c2 = p[3];
  x.aoff = p + 4;
  x.off2 = x.aoff + x.na + 1;
  x.offsets = x.off2 + x.c2 + 1;
  x.ids = x.offsets + x.nitems + 1;
  x.acount = x.ids + x.nitems;
  x.kcount = x.acount + x.nitems;
  x.alist = x.kcount + x.nitems;
  x.klist = x.alist + static_cast<int64_t>(x.nitems) * x.na;
  return x;
}
