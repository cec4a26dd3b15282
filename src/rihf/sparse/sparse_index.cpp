/*
 * Turns the flat int buffers of index entries into typed views, and builds new index entries
 * together with their data entries. The parse functions copy no lists: they walk a pointer through
 * the buffer, so a view is valid only while its buffer lives, and the field order must agree with
 * the code that writes the entry. Kernels read and parse an index, check it against its partner,
 * derive lists in the arena and then start the output for a streamed pass. Errors are not
 * returned; they print a message and end the run.
 */
#include "rihf/sparse/sparse_index.hpp"

#include <algorithm>
#include <cstdio>

#include "rihf/sparse/sparse_lists.hpp"
#include "rihf/sparse/sparse_util.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// The header declares this [[noreturn]], so callers carry on without an error path; that relies on
// msg_abort not coming back.
void ri_sparse_fail(const char* who, const char* what) {
  std::printf("\n %s: %s\n", who, what);
  msg_abort();
}

int* ri_index_read(const char* name, const char* who) {
  const int64_t size = store_size(name);
  // A negative size marks a missing entry, while size 0 is an existing but empty one.
  if (size < 0) {
    std::printf("\n %s: the index entry '%s' does not exist\n", who, name);
    msg_abort();
  }
  // An empty entry still gets a small block, so the caller has a first block to free.
  int* buf = static_cast<int*>(mem_alloc(size > 0 ? size : 4));
  if (size > 0) store_read(name, 0, buf, size);
  return buf;
}

void ri_index_write(const char* name, const int* buf, int64_t n) {
  // n counts ints and the store counts bytes, at 4 bytes per int.
  store_alloc(name, 4 * n);
  if (n > 0) store_write(name, 0, buf, 4 * n);
}

void ri_start_output(const char* outIndex, const int* buf, int64_t n, const char* outData, int64_t total,
                     const char* inData) {
  ri_index_write(outIndex, buf, n);
  store_alloc(outData, total * 8);
  // inData is null when there is no input entry to rewind.
  if (inData != nullptr) store_seek(inData, 0, 0);
  store_seek(outData, 0, 0);
}

void ri_check_array_size(int64_t n, const char* who, const char* name) {
  // Index entries keep data offsets as 32-bit ints, so a total of exactly 2^31 - 1 still passes
  // and one more ends the run.
  if (n > 2147483647LL) {
    std::printf("\n %s: the array '%s' would hold %lld doubles, more than 2^31 - 1\n", who, name,
                static_cast<long long>(n));
    msg_abort();
  }
}

namespace {

// Sets the views of an index's item part (layout in ri_item_layout).
void lay_items(const int* p, int n, int width, const int*& offsets, const int*& ids, const int*& count,
               const int*& kcount, const int*& list, const int*& klist) {
  const RiItemLayout<const int> t = ri_item_layout(p, n, width);
  offsets = t.offsets;
  ids = t.ids;
  count = t.count;
  kcount = t.kcount;
  list = t.list;
  klist = t.klist;
}

}  // namespace

RiFit3cIndex ri_parse_fit3c(const int* p) {
  RiFit3cIndex x{};
  x.c1 = p[0];
  x.c2 = p[1];
  x.off1 = p + 2;
  x.off2 = x.off1 + x.c1 + 1;
  // The owned count sits directly behind the c2 + 1 entries of off2. With c1 = 2 and c2 = 3, off1
  // is at p[2], off2 at p[5], nown at p[9], own at p[10] and the records at p[12].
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
  // own takes c1 slots whatever nown is, so the counts begin after c1 ints, not nown.
  x.ocount = x.own + x.c1;
  x.kcount = x.ocount + x.nown;
  x.olist = x.kcount + x.nown;
  // The lists are fixed-width tables with no orbitals per row, here and in klist c2 shells; the
  // product is taken in 64 bits.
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
  // offsets has no + 1 entries, the last one being the end of the data.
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
  // The lists here are c1 wide because they hold basis shells. klist comes last in the item part,
  // so its width c2 is not needed to place it.
  lay_items(x.off2 + x.c2 + 1, x.nitems, x.c1, x.offsets, x.ids, x.scount, x.kcount, x.slist, x.klist);
  return x;
}

RiPairIndex ri_parse_pair(const int* p) {
  RiPairIndex x{};
  x.no = p[0];
  x.nitems = p[1];
  x.nv = p[2];
  x.c2 = p[3];
  x.off2 = p + 4;
  lay_items(x.off2 + x.c2 + 1, x.nitems, x.nv, x.offsets, x.ids, x.vcount, x.kcount, x.vlist, x.klist);
  return x;
}

RiAtomIndex ri_parse_atom(const int* p) {
  // The owned-orbital layout with atoms in place of the basis shells.
  const RiOwnedIndex o = ri_parse_owned(p);
  // The fields are filled by position, and most are plain int pointers, so a changed order in
  // RiAtomIndex would still compile but mix up the lists.
  return {o.no, o.nitems, o.c1, o.c2, o.off1, o.off2, o.offsets, o.ids, o.scount, o.kcount, o.slist, o.klist};
}

bool ri_shell_matches(const RiFit3cIndex& F, const RiShellIndex& S) {
  // nown is compared before own, so the element-wise comparison runs only when both owned lists
  // have the same length.
  return S.c1 == F.c1 && S.c2 == F.c2 && S.nown == F.nown && std::equal(F.own, F.own + F.nown, S.own);
}

// Splits each record (nJ, c1 slots of J, nK, c2 slots of K) into separate tables with fixed row
// strides, the form ri_shell_columns takes.
RiPartnerTables ri_partner_tables(const RiFit3cIndex& F) {
  using namespace ri_sparse_util;
  RiPartnerTables t{};
  t.J = alloc_ints(static_cast<int64_t>(F.nown) * F.c1);
  t.nJ = alloc<int>(F.nown);
  t.K = alloc_ints(static_cast<int64_t>(F.nown) * F.c2);
  t.nK = alloc<int>(F.nown);
  for (int i = 0; i < F.nown; ++i) {
    t.nJ[i] = F.nJ(i);
    t.nK[i] = F.nK(i);
    std::copy(F.J(i), F.J(i) + t.nJ[i], t.J + at(i, F.c1));
    std::copy(F.K(i), F.K(i) + t.nK[i], t.K + at(i, F.c2));
  }
  return t;
}

void ri_shell_index_start(const RiShellIndex& S, const char* outIndex, const char* outData, const char* inData,
                          const char* who) {
  using namespace ri_sparse_util;
  const int no = S.no, c1 = S.c1, c2 = S.c2, nown = S.nown;
  int64_t total = 0;
  // A shell of 3 functions with 5 orbitals and 20 auxiliary functions adds 300 doubles.
  for (int i = 0; i < nown; ++i)
    total += static_cast<int64_t>(S.off1[S.own[i] + 1] - S.off1[S.own[i]]) * S.ocount[i] *
             wid(S.off2, S.klist + at(i, c2), S.kcount[i]);
  // Checked before anything is written, so an oversized array ends the run without a new index
  // entry.
  ri_check_array_size(total, who, outData);

  // The 6 is the four leading ints plus the extra end entry of off1 and of off2. For no = 2, c1 =
  // 3, c2 = 4 and nown = 1 this gives 6 + 4 + 6 + 2 + 2 + 4 = 24 ints.
  const int64_t nidx = 6 + c2 + 2LL * c1 + 2LL * nown + static_cast<int64_t>(no) * nown + static_cast<int64_t>(c2) * nown;
  int* ob = alloc_ints(nidx);
  int* p = ob;
  *p++ = no;
  *p++ = c1;
  *p++ = c2;
  *p++ = nown;
  // The copies must follow the field order of ri_parse_shell, and their lengths must add up to
  // nidx.
  p = std::copy(S.off1, S.off1 + c1 + 1, p);
  p = std::copy(S.off2, S.off2 + c2 + 1, p);
  p = std::copy(S.own, S.own + c1, p);
  p = std::copy(S.ocount, S.ocount + nown, p);
  p = std::copy(S.kcount, S.kcount + nown, p);
  p = std::copy(S.olist, S.olist + static_cast<int64_t>(nown) * no, p);
  std::copy(S.klist, S.klist + static_cast<int64_t>(nown) * c2, p);
  ri_start_output(outIndex, ob, nidx, outData, total, inData);
}

RiShellPass ri_read_shell_pass(const char* index3c, const char* shellIndex, const char* who, int no) {
  RiShellPass x{};
  x.fb = ri_index_read(index3c, who);
  // sb is not returned; its block lies after fb and goes when fb is freed, and S points into it
  // until then.
  const int* sb = ri_index_read(shellIndex, who);
  x.F = ri_parse_fit3c(x.fb);
  x.S = ri_parse_shell(sb);
  // A negative no accepts whatever number of orbitals the shell index holds.
  if (!ri_shell_matches(x.F, x.S) || (no >= 0 && x.S.no != no))
    ri_sparse_fail(who, "the shell index does not match the three-centre index");
  x.pt = ri_partner_tables(x.F);
  // Row i of olist and row i of J must mean the same owned shell, which the match above
  // guarantees.
  const RiShellColumns cols = ri_shell_columns(x.S.olist, x.S.ocount, x.pt.J, x.pt.nJ, x.S.no, x.F.c1, x.F.nown);
  x.O = cols.L;
  x.Oc = cols.Lc;
  return x;
}

RiItemLayout<int> ri_compose_items(int* p, const RiOwnedIndex& R, const int* L, const int* Lc, int width) {
  const int n = R.nitems;
  const RiItemLayout<int> t = ri_item_layout(p, n, width);
  // The lists of item i come from the rows of L for the basis shells that R lists for it.
  ri_lists_compose(t.list, t.count, L, Lc, R.slist, R.scount, width, R.c1, n);
  // Taking ids, kcount and klist over unchanged is what lets ri_items_match accept the new index
  // against R.
  std::copy(R.ids, R.ids + n, t.ids);
  std::copy(R.kcount, R.kcount + n, t.kcount);
  std::copy(R.klist, R.klist + static_cast<int64_t>(n) * R.c2, t.klist);
  return t;
}

RiScreenedColumns ri_screened_columns(const char* coef, const int* off, int nb, int first, int ncol, double thr) {
  using namespace ri_sparse_util;
  RiScreenedColumns s{};
  const int nbf = off[nb];
  s.C = alloc<double>(static_cast<int64_t>(nbf) * ncol);
  // Columns are stored one after another with nbf rows each: for nbf = 100 and first = 5 the read
  // starts at element 500.
  read_shared_at(coef, static_cast<int64_t>(first) * nbf, s.C, static_cast<int64_t>(nbf) * ncol);
  s.lists = alloc<int>(static_cast<int64_t>(nb) * ncol);
  s.counts = alloc<int>(nb);
  // The lists must be filled before the pieces are built from them; column numbers in them count
  // from first, because C holds only this batch.
  ri_list_columns_by_max(s.C, off, s.lists, s.counts, nb, ncol, thr);
  s.ptrs = ri_sparse_column_pieces(s.C, off, s.lists, s.counts, nb, ncol);
  return s;
}
