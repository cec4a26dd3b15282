// Pair lists and pair exchange blocks of local MP2 over virtual or atom
// domains, and the backward contraction of amplitude blocks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rihf/sparse/sparse_index.hpp"
#include "rihf/sparse/sparse_kernels.hpp"
#include "rihf/sparse/sparse_lists.hpp"
#include "rihf/sparse/sparse_util.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

using namespace ri_sparse_util;

// Forms the exchange blocks of orbital pairs, each over the merged domain of its two orbitals, or
// contracts stored amplitude blocks back to one block per orbital and a packed auxiliary matrix.
// frame_build first gives every process the same lists, domains, owners and block sizes.
// pair_kernel then broadcasts the partner blocks k in batches and combines each with the orbitals
// j held here. One buffer, PairFrame::dbuf, holds the domain of the current pair, so pair_domain
// must run before that pair is expanded. Batches and broadcasts are collective, so all processes
// must reach them with the same sizes and limits.
enum class Form { virtuals, atoms, back };

// Everything the three kernels share: the index seen through one set of
// names, the lists of all orbitals, the domains, owners, sizes and pair
// offsets.
struct PairFrame {
  bool atoms;
  int no, nitems, c2, naux, width, nbf;  // width: nv or na; nbf: functions of the domain units
  const int *off2, *offsets, *ids;
  const int* aoff;                       // atom offsets (atom form)
  int *vlist, *vcount, *klist, *kcount;  // [no][width], [no][c2] over all orbitals
  int *dlist, *dcount;                   // domains [no][width]
  int *owner, *size, *item;              // item: position of a held orbital in the index, else -1
  int64_t* poff;                         // pair offsets [nitems no + 1]
  int* dbuf;                             // one pair domain
  // Counts functions, not list entries: two atoms with 5 and 3 functions give 8, two virtuals give
  // 2.
  int64_t units(const int* list, int n) const { return atoms ? la_blk_total_size(aoff, list, n) : n; }
  // Leaves the merged domain in dbuf and returns its number of units. The next call overwrites
  // dbuf, so a pair's domain must be used before another is built.
  int pair_domain(int j, int k) const {
    int nd = 0;
    ri_merge_sorted(dbuf, dlist + at(k, width), dlist + at(j, width), &nd, dcount[k], dcount[j]);
    return nd;
  }
};

// Collective: every process has to call it, with or without held orbitals, because the lists,
// domains, owners and sizes are exchanged inside.
PairFrame frame_build(const int* ib, bool atoms, const char* domains, const char* who) {
  PairFrame F{};
  F.atoms = atoms;
  const int* vl;
  const int* vc;
  const int* kl;
  const int* kc;
  if (atoms) {
    const RiAtomIndex X = ri_parse_atom(ib);
    F.no = X.no, F.nitems = X.nitems, F.width = X.na, F.c2 = X.c2;
    F.off2 = X.off2, F.offsets = X.offsets, F.ids = X.ids, F.aoff = X.aoff;
    vl = X.alist, vc = X.acount, kl = X.klist, kc = X.kcount;
    F.nbf = X.aoff[X.na];
  } else {
    const RiPairIndex X = ri_parse_pair(ib);
    F.no = X.no, F.nitems = X.nitems, F.width = X.nv, F.c2 = X.c2;
    F.off2 = X.off2, F.offsets = X.offsets, F.ids = X.ids, F.aoff = nullptr;
    vl = X.vlist, vc = X.vcount, kl = X.klist, kc = X.kcount;
    F.nbf = X.nv;
  }
  const int no = F.no, n = F.nitems, w = F.width, c2 = F.c2;
  F.naux = F.off2[c2];
  // Strict ascent also rules out duplicates, so item can map an orbital back to a single position
  // in the index.
  for (int i = 0; i < n; ++i)
    if (F.ids[i] < 0 || F.ids[i] >= no || (i > 0 && F.ids[i] <= F.ids[i - 1]))
      ri_sparse_fail(who, "the held orbitals are not ascending orbital numbers");
  // Lists of all orbitals: own rows first, then shared over the processes.
  F.vlist = alloc_ints(static_cast<int64_t>(no) * w);
  F.vcount = alloc_ints(no);
  F.klist = alloc_ints(static_cast<int64_t>(no) * c2);
  F.kcount = alloc_ints(no);
  // The own rows go in at positions 0 to n - 1, not at their orbital numbers; ids tells the
  // sharing step which orbital each row belongs to.
  for (int i = 0; i < n; ++i) {
    std::copy(vl + at(i, w), vl + at(i, w) + vc[i], F.vlist + at(i, w));
    std::copy(kl + at(i, c2), kl + at(i, c2) + kc[i], F.klist + at(i, c2));
    F.vcount[i] = vc[i];
    F.kcount[i] = kc[i];
  }
  ri_lists_share_rows(F.vlist, F.vcount, F.ids, w, no, n);
  ri_lists_share_rows(F.klist, F.kcount, F.ids, c2, no, n);
  // Domains, read by the master and broadcast.
  F.dcount = alloc_ints(no);
  F.dlist = alloc_ints(static_cast<int64_t>(no) * w);
  if (msg_master) {
    store_read(domains, 0, F.dcount, 4LL * no);
    if (static_cast<int64_t>(no) * w > 0) store_read(domains, 4LL * no, F.dlist, 4LL * no * w);
  }
  msg_op(F.dcount, no, MSG_INT, 0, 'b');
  for (int o = 0; o < no; ++o) msg_op(F.dlist + at(o, w), w, MSG_INT, 0, 'b');
  // Checked after the broadcast, so that every process sees the same counts and reaches the same
  // verdict.
  for (int o = 0; o < no; ++o)
    if (F.dcount[o] < 0 || F.dcount[o] > w) ri_sparse_fail(who, "a domain count lies outside the domain table");
  // Owners and block sizes of all orbitals.
  F.owner = alloc_ints(no);
  F.size = alloc_ints(no);
  F.item = alloc<int>(no);
  std::fill(F.item, F.item + no, -1);
  for (int i = 0; i < n; ++i) {
    F.owner[F.ids[i]] = msg_rank;
    F.size[F.ids[i]] = F.offsets[i + 1] - F.offsets[i];
    F.item[F.ids[i]] = i;
  }
  // The tables start at zero and an orbital is held by one process, so the sum is that process's
  // rank and block size. An orbital held nowhere ends with owner 0 and size 0, and its block is
  // then neither read nor broadcast.
  msg_op(F.owner, no, MSG_INT, 0, '+');
  msg_op(F.size, no, MSG_INT, 0, '+');
  msg_op(F.owner, no, MSG_INT, 0, 'b');
  msg_op(F.size, no, MSG_INT, 0, 'b');
  // Pair offsets.
  F.dbuf = alloc<int>(2LL * w);
  F.poff = alloc<int64_t>(static_cast<int64_t>(n) * no + 1);
  F.poff[0] = 0;
  for (int p = 0; p < n; ++p)
    for (int k = 0; k < no; ++k) {
      const int nd = F.pair_domain(F.ids[p], k);
      const int64_t m = F.units(F.dbuf, nd);
      // Blocks lie one after another, by held orbital and then by partner, in doubles. With one
      // held orbital and two partners of m = 3 and m = 2 the offsets are 0, 9 and 13. The last
      // entry of a row is also the first of the next.
      F.poff[at(p, no) + k + 1] = F.poff[at(p, no) + k] + m * m;
    }
  ri_check_array_size(F.poff[static_cast<int64_t>(n) * no], who, "pair array");
  return F;
}

// Expands one orbital's block (rows: its list units, each of length len)
// into the pair domain (rows: the domain's units), zero where missing.
void expand_to_domain(const PairFrame& F, double* dst, const double* src, int o, int nd, int len, int64_t m) {
  // Only units found in both the list and the domain are added below, so the clearing is what
  // makes the missing ones zero.
  zero(dst, m * len);
  const int* vl = F.vlist + at(o, F.width);
  if (F.atoms)
    ri_add_common_block_rows(dst, src, F.aoff, F.dbuf, vl, len, nd, F.vcount[o]);
  else
    ri_add_common_rows(dst, src, F.dbuf, vl, len, nd, F.vcount[o]);
}

// Batch budget in doubles: the free arena less naux + w, at least naux w
// and at most naux w no, the minimum over the processes.
int64_t batch_budget(const PairFrame& F, const char* who) {
  // The product naux nbf bounds one orbital's block. If it is 1000 and there are 4 orbitals, a
  // room of 2500 gives 2500, a room of 600 is raised to 1000, and a room of 9000 is cut to 4000.
  const int64_t least = static_cast<int64_t>(F.naux) * F.nbf;
  const int64_t room = mem_left() / kD - F.naux - F.nbf;
  int64_t B = std::min(std::max(room, least), least * F.no);
  if (B > mem_left() / kD) {
    std::printf("\n %s: the partner batch needs %lld more bytes of arena\n", who,
                static_cast<long long>((B - mem_left() / kD) * kD));
    msg_abort();
  }
  // The batch limits follow from this number, so all processes take the smallest one; otherwise
  // their broadcasts would not match.
  double b = static_cast<double>(B);
  msg_op(&b, 1, MSG_DOUBLE, 0, '<');
  msg_op(&b, 1, MSG_DOUBLE, 0, 'b');
  return static_cast<int64_t>(b);
}

// The exchange forms write pairArray and pairList and get null for amplitudes, pData and Yname;
// the back form is the reverse.
void pair_kernel(Form form, const char* pairArray, const char* pairList, const char* amplitudes, const char* pData,
                 const char* Yname, const char* rData, const char* rIndex, const char* metric, const char* domains) {
  // Indexed by the value of Form, so the order must follow the enumerators.
  static const char* names[] = {"ri_pair_exchange_virtuals", "ri_pair_exchange_atoms",
                                "ri_pair_exchange_backtransform_atoms"};
  const char* who = names[static_cast<int>(form)];
  const bool atoms = form != Form::virtuals;
  int* ib = ri_index_read(rIndex, who);
  PairFrame F = frame_build(ib, atoms, domains, who);
  const int no = F.no, n = F.nitems, w = F.width, c2 = F.c2, naux = F.naux, nbf = F.nbf;

  if (form == Form::atoms) {
    std::printf("kpo:\n");
    mat_print_int(F.owner, no, 1);
    std::printf("mn:\n");
    mat_print_int(F.size, no, 1);
    std::printf("Kno:\n");
    ri_print_star_pattern(F.dlist, F.dcount, w, no);
  }
  const int64_t npairs = static_cast<int64_t>(n) * no;
  if (form != Form::back) {
    // Layout of the pair list: no, n, w, the atom offsets (atom form), the held orbitals, the
    // domain counts, the domain table, then npairs + 1 pair offsets.
    int64_t nidx = 3 + n + no + static_cast<int64_t>(no) * w + npairs + 1;
    if (atoms) nidx += w + 1 + npairs;
    int* lb = alloc_ints(nidx);
    int* p = lb;
    *p++ = no;
    *p++ = n;
    *p++ = w;
    if (atoms) p = std::copy(F.aoff, F.aoff + w + 1, p);
    p = std::copy(F.ids, F.ids + n, p);
    p = std::copy(F.dcount, F.dcount + no, p);
    p = std::copy(F.dlist, F.dlist + static_cast<int64_t>(no) * w, p);
    for (int64_t t = 0; t <= npairs; ++t) *p++ = static_cast<int>(F.poff[t]);
    const int64_t written = p - lb;
    store_alloc(pairList, 4 * nidx);
    store_write(pairList, 0, lb, 4 * written);
    // Allocated at full size first, because the batches run over k outside the loop over j and so
    // write the blocks out of storage order.
    store_alloc(pairArray, F.poff[npairs] * kD);
  }

  // Work buffers.
  const int64_t nw = tri(naux);
  double* blk = alloc<double>(static_cast<int64_t>(nbf) * nbf);  // pair block
  double* Rk = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* Rj = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* X = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* Rown = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* W = alloc<double>(nw);
  double* Wkj = alloc<double>(static_cast<int64_t>(naux) * naux);
  double *Pj = nullptr, *Y = nullptr, *Z = nullptr;
  if (form == Form::back) {
    Pj = alloc<double>(static_cast<int64_t>(naux) * nbf);
    Y = alloc<double>(nw);
    Z = alloc<double>(static_cast<int64_t>(naux) * naux);
  }
  double** bptr = alloc<double*>(no + 1);
  // Taken after the other work buffers are allocated, since it measures the arena that is left.
  const int64_t B = batch_budget(F, who);
  double* batch = alloc<double>(B);
  if (msg_master && nw > 0) store_read(metric, 0, W, nw * kD);
  if (nw > 0) msg_op(W, static_cast<int>(nw), MSG_DOUBLE, 0, 'b');
  if (form == Form::back) {
    zero(Y, nw);
    store_alloc(pData, static_cast<int64_t>(F.offsets[n]) * kD);
    zero(Pj, static_cast<int64_t>(naux) * nbf);
    // Each batch reads, extends and rewrites these blocks, so they must hold zeros before the
    // first one.
    for (int i = 0; i < n; ++i)
      if (F.offsets[i + 1] > F.offsets[i])
        store_write(pData, F.offsets[i] * kD, Pj, static_cast<int64_t>(F.offsets[i + 1] - F.offsets[i]) * kD);
  }

  for (int io = 0; io < no;) {
    // Takes partners while they fit: with B = 100 and sizes 40, 50 and 30 the first batch holds
    // two (90 doubles) and the next starts at the third.
    int nb = 0;
    int64_t used = 0;
    while (io + nb < no && used + F.size[io + nb] <= B) used += F.size[io + nb++];
    if (nb == 0) ri_sparse_fail(who, "a partner block does not fit the batch");
    if (form == Form::atoms) std::printf("io=%d, no=%d\n", io, nb);
    int64_t pos = 0;
    for (int k = io; k < io + nb; ++k) {
      bptr[k - io] = batch + pos;
      // The owner reads the block at its local index position; the others receive it in the
      // broadcast into the same place of the batch.
      if (F.owner[k] == msg_rank && F.size[k] > 0)
        store_read(rData, F.offsets[F.item[k]] * kD, batch + pos, F.size[k] * kD);
      if (F.size[k] > 0) msg_op(batch + pos, F.size[k], MSG_DOUBLE, F.owner[k], 'b');
      pos += F.size[k];
    }
    for (int p = 0; p < n; ++p) {
      const int j = F.ids[p];
      const int* klj = F.klist + at(j, c2);
      const int Mj = static_cast<int>(la_blk_total_size(F.off2, klj, F.kcount[j]));
      if (F.size[j] > 0) store_read(rData, F.offsets[p] * kD, Rown, F.size[j] * kD);
      // Brings back the sum over the partners of earlier batches.
      if (form == Form::back && F.size[j] > 0) store_read(pData, F.offsets[p] * kD, Pj, F.size[j] * kD);
      for (int k = io; k < io + nb; ++k) {
        const int* klk = F.klist + at(k, c2);
        const int Mk = static_cast<int>(la_blk_total_size(F.off2, klk, F.kcount[k]));
        const int nd = F.pair_domain(j, k);
        const int m = static_cast<int>(F.units(F.dbuf, nd));
        const int64_t poff = F.poff[at(p, no) + k];
        // Both blocks are brought to the same m domain functions, so their columns match in the
        // products below. Auxiliary functions keep each orbital's own list, Mk and Mj.
        expand_to_domain(F, Rk, bptr[k - io], k, nd, Mk, m);
        expand_to_domain(F, Rj, Rown, j, nd, Mj, m);
        ri_gather_dense_from_packed_sym(W, Wkj, F.off2, klk, klj, F.kcount[k], F.kcount[j]);
        if (form != Form::back) {
          // First X = W_kj R_j (Mk x m), then the block R_k^T X (m x m), stored by columns with
          // the functions of k as the fast index.
          mat_mult_kernel(Wkj, Rj, X, Mk, Mj, m, 1, 1, 1, 1.0, 0.0);
          mat_mult_kernel(Rk, X, blk, m, Mk, m, -1, 1, 1, 1.0, 0.0);
          if (m > 0) store_write(pairArray, poff * kD, blk, static_cast<int64_t>(m) * m * kD);
          continue;
        }
        if (m == 0) continue;
        // Uses the offsets computed here from the index and domains, so the amplitudes must have
        // been stored with the same pair layout.
        store_read(amplitudes, poff * kD, blk, static_cast<int64_t>(m) * m * kD);
        mat_transpose_combine(blk, blk, m, 2.0, -1.0);
        mat_mult_kernel(Rk, blk, X, Mk, m, m, 1, 1, 1, 1.0, 0.0);
        // Needs R_j intact, so it comes before the product that overwrites that buffer; R_j is
        // expanded afresh for the next k.
        mat_mult_kernel(X, Rj, Z, Mk, m, Mj, 1, -1, 1, 1.0, 0.0);
        ri_add_dense_to_packed_sym(Y, Z, F.off2, klk, klj, F.kcount[k], F.kcount[j]);
        mat_mult_kernel(Wkj, X, Rj, Mj, Mk, m, -1, 1, 1, 1.0, 0.0);  // Q over R~_j's buffer
        // The reverse of the expansion: domain rows go back to the atoms in the list of j, and
        // atoms outside that list are dropped.
        ri_add_common_block_rows(Pj, Rj, F.aoff, F.vlist + at(j, w), F.dbuf, Mj, F.vcount[j], nd);
      }
      if (form == Form::back && F.size[j] > 0) store_write(pData, F.offsets[p] * kD, Pj, F.size[j] * kD);
    }
    io += nb;
  }
  if (form == Form::back) {
    // Each process has added only the pairs of its own orbitals j; the sum on the master completes
    // the matrix.
    if (nw > 0) msg_op(Y, static_cast<int>(nw), MSG_DOUBLE, 0, '+');
    if (msg_master && nw > 0) store_write(Yname, 0, Y, nw * kD);
  }
  std::fflush(stdout);
  // Releases the work arrays too: the arena frees a block together with all that was allocated
  // after it.
  mem_free(ib);
}

}  // namespace

// Each domain unit counts as one function here, so a pair block has as many rows as the merged
// domain has entries.
void ri_pair_exchange_virtuals(const char* pairArray, const char* pairList, const char* rData, const char* rIndex,
                               const char* metric, const char* domains) {
  pair_kernel(Form::virtuals, pairArray, pairList, nullptr, nullptr, nullptr, rData, rIndex, metric, domains);
}

// Domain units are atoms, so a pair block spans all functions of the merged atoms. This form also
// prints the owners, sizes and domain pattern.
void ri_pair_exchange_atoms(const char* pairArray, const char* pairList, const char* rData, const char* rIndex,
                            const char* metric, const char* domains) {
  pair_kernel(Form::atoms, pairArray, pairList, nullptr, nullptr, nullptr, rData, rIndex, metric, domains);
}

// Creates pData with the block layout of rData and fills it batch by batch; Y is written by the
// master alone, at the end.
void ri_pair_exchange_backtransform_atoms(const char* amplitudes, const char* pData, const char* rData,
                                          const char* rIndex, const char* Y, const char* metric,
                                          const char* domains) {
  pair_kernel(Form::back, nullptr, nullptr, amplitudes, pData, Y, rData, rIndex, metric, domains);
}
