// The forward and backward chains of the sparse three-index arrays.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rihf/sparse/sparse_index.hpp"
#include "rihf/sparse/sparse_items.hpp"
#include "rihf/sparse/sparse_kernels.hpp"
#include "rihf/sparse/sparse_lists.hpp"
#include "rihf/sparse/sparse_util.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

using namespace ri_sparse_util;

// count columns of the stored coefficient matrix from column first, read by
// the master and broadcast.
void read_columns(const char* coef, double* c, int nbf, int first, int count) {
  // The offset and length here count doubles, unlike store_read and store_write below, which take
  // bytes. With nbf = 100, first = 5 and count = 3, columns 5 to 7 are the 300 values from element
  // 500 on.
  read_shared_at(coef, static_cast<int64_t>(first) * nbf, c, static_cast<int64_t>(nbf) * count);
}

// Stop for a batch that cannot hold one unit of the array.
[[noreturn]] void arena_short(const char* who, int64_t need, int64_t have) {
  // need and have are in doubles and only the last figure is in bytes. have can be negative when
  // the read buffer alone exceeds the free arena, so it is clamped to 0 in both places; need =
  // 1000 with have = 400 reports 600 * kD bytes.
  std::printf("\n %s: one block of %lld doubles does not fit the free arena (%lld doubles);"
              " %lld more bytes of arena are needed\n",
              who, static_cast<long long>(need), static_cast<long long>(have > 0 ? have : 0),
              static_cast<long long>((need - (have > 0 ? have : 0)) * kD));
  msg_abort();
}

// The pair index must describe the items of the owned-orbital index.
void check_pair_matches(const RiOwnedIndex& R, const RiPairIndex& P, const char* who) {
  // The item widths of the pair array are built from the auxiliary lists of R and the orbital
  // counts of P, so two indices with different items would cut the sequential data at wrong
  // places.
  if (!ri_items_match(R, P)) ri_sparse_fail(who, "the pair index does not match the owned-orbital index");
}

// Every orbital's shell and auxiliary-shell lists of an orbital index, the
// union over all processes.
struct GlobalLists {
  // s and k are tables with a row of c1 or c2 entries for each orbital; only the first sc[o] or
  // kc[o] entries of row o count.
  int *s, *sc, *k, *kc;
};

// Collective: all processes must come here together. A process holds only part of an orbital's
// shells, and the union gives the shape of the orbital's complete block, which its owner stores.
GlobalLists global_lists(const RiOrbitalIndex& L) {
  GlobalLists g{};
  g.s = alloc<int>(static_cast<int64_t>(L.no) * L.c1);
  g.sc = alloc<int>(L.no);
  g.k = alloc<int>(static_cast<int64_t>(L.no) * L.c2);
  g.kc = alloc<int>(L.no);
  ri_lists_union_all_processes(g.s, g.sc, L.slist, L.scount, L.c1, L.no);
  ri_lists_union_all_processes(g.k, g.kc, L.klist, L.kcount, L.c2, L.no);
  return g;
}

// The lists of orbital o of this process as a header of c1 + c2 + 2 ints
// (shells, their count, auxiliary shells, their count) sent to its owner.
void send_lists(int* hdr, const RiOrbitalIndex& L, int o, int owner) {
  // The lists are padded with zeros to fixed length so that the receiver knows the message size
  // beforehand. With c1 = 4 and c2 = 3 the nine ints are shells in 0 to 3, their count in 4,
  // auxiliary shells in 5 to 7 and their count in 8.
  const int c1 = L.c1, c2 = L.c2, nh = c1 + c2 + 2;
  const int* ls = L.slist + at(o, c1);
  const int* lk = L.klist + at(o, c2);
  std::fill(hdr, hdr + nh, 0);
  std::copy(ls, ls + L.scount[o], hdr);
  hdr[c1] = L.scount[o];
  std::copy(lk, lk + L.kcount[o], hdr + c1 + 1);
  hdr[c1 + 1 + c2] = L.kcount[o];
  msg_op(hdr, nh, MSG_INT, owner, 's');
}

// Such a header received from process q: its shell and auxiliary-shell
// counts and the doubles of the block it describes.
struct ListHeader {
  // size is 0 when the sending process has no data for the orbital; the data message is then left
  // out on both sides.
  int ns, nk;
  int64_t size;
};

// The block size is not sent but worked out from the lists, as auxiliary width times function
// width. It must equal the sender's offset difference for this orbital, since the two sides use
// these numbers as the length of the same data message.
ListHeader receive_lists(int* hdr, const RiOrbitalIndex& L, int q) {
  const int c1 = L.c1, c2 = L.c2;
  msg_op(hdr, c1 + c2 + 2, MSG_INT, q, 'r');
  const int ns = hdr[c1], nk = hdr[c1 + 1 + c2];
  return {ns, nk, wid(L.off2, hdr + c1 + 1, nk) * wid(L.off1, hdr, ns)};
}

// Streams n units (unit u: doubles offsets[u] .. offsets[u + 1] of outData)
// in batches that fit the free arena beside a read buffer of readLen
// doubles: fill(buf, row, u0, count) adds units u0 .. u0 + count - 1 into
// the cleared batch buf (row: the read buffer), which is then appended to
// outData. Stops for a unit of largest doubles that does not fit.
template <class Off, class Fill>
void batched_units(const char* who, const char* outData, const Off* offsets, int n, int64_t largest, int64_t readLen,
                   Fill&& fill) {
  // The batch takes what the arena leaves beside the read buffer, but no more than the whole
  // output. Testing the largest unit first lets the loop below accept the first unit of a batch
  // without a check.
  const int64_t batch = std::min(mem_left() / kD - readLen, static_cast<int64_t>(offsets[n]));
  if (largest > batch) arena_short(who, largest, batch);
  double* buf = alloc<double>(batch + readLen);
  double* row = buf + batch;
  for (int u0 = 0; u0 < n;) {
    // Grows the batch while the next unit still fits. For units of 4, 3 and 5 doubles (offsets 0,
    // 4, 7, 12) and room for 8, the first batch takes units 0 and 1 (7 doubles) and the second
    // takes unit 2.
    int count = 1;
    while (u0 + count < n && offsets[u0 + count + 1] - offsets[u0] <= batch) ++count;
    zero(buf, offsets[u0 + count] - offsets[u0]);
    // fill runs once per batch and has to go through the whole input each time, so it must
    // reposition the input itself. Units are appended in rising order, which makes offsets valid
    // for the finished entry.
    fill(buf, row, u0, count);
    write_seq(outData, buf, offsets[u0 + count] - offsets[u0]);
    u0 += count;
  }
}


}  // namespace

// ---------------------------------------------------------------------------

void ri_sparse_tr_nn_no(const char* outData, const char* outIndex, const char* inData, const char* inIndex,
                        const char* coef, int first, int no, double thr) {
  // First forward step: for each function of the shells held here, the partner-function index is
  // summed against the orbital coefficients, giving a block [orbital][auxiliary]. Data stay
  // ordered by shell; ri_sparse_sort_to_orbitals reorders them afterwards.
  static const char* who = "ri_sparse_tr_nn_no";
  timer_op("RmnnCno", '-');
  int* ib = ri_index_read(inIndex, who);
  const RiFit3cIndex F = ri_parse_fit3c(ib);
  const int c1 = F.c1, c2 = F.c2, nown = F.nown;
  const int nbf = F.off1[c1], naux = F.off2[c2];
  const RiPartnerTables pt = ri_partner_tables(F);

  // ptrs leads to the kept coefficient pieces, while C serves from here on as scratch for the
  // dense matrix that is rebuilt for each shell.
  const auto [C, O, Oc, ptrs] = ri_screened_columns(coef, F.off1, c1, first, no, thr);
  int* olist = alloc_ints(static_cast<int64_t>(nown) * no);
  int* ocount = alloc<int>(nown);
  // Shell i gets the orbitals that have a kept coefficient piece on at least one of its partner
  // shells. The others would contribute nothing and take no space in the output.
  ri_lists_compose(olist, ocount, O, Oc, pt.J, pt.nJ, no, c1, nown);

  ri_shell_index_start({no, c1, c2, nown, F.off1, F.off2, F.own, ocount, pt.nK, olist, pt.K}, outIndex, outData, inData,
                       who);

  double* blk = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* prod = alloc<double>(static_cast<int64_t>(naux) * no);
  for (int i = 0; i < nown; ++i) {
    const int* J = pt.J + at(i, c1);
    const int64_t wJ = wid(F.off1, J, pt.nJ[i]), wK = wid(F.off2, pt.K + at(i, c2), pt.nK[i]);
    const int nf = F.off1[F.own[i] + 1] - F.off1[F.own[i]], oc = ocount[i];
    if (oc == 0) {
      // No orbital reaches this shell, so nothing is written, but its nf blocks must still be
      // stepped over; otherwise the next shell would read this shell's integrals.
      store_seek(inData, -1, nf * wJ * wK * kD);
      continue;
    }
    // Fills C with a row-major wJ x oc matrix in the order of J and of this shell's orbital list,
    // so that it lines up with the packed integral block. All functions of the shell share it.
    ri_expand_sparse_columns(C, ptrs, F.off1, O, Oc, olist + at(i, no), J, oc, pt.nJ[i], no);
    for (int f = 0; f < nf; ++f) {
      read_seq(inData, blk, wJ * wK);
      mat_mult_kernel(blk, C, prod, static_cast<int>(wK), static_cast<int>(wJ), oc, 1, -1, 1, 1.0, 0.0);
      write_seq(outData, prod, wK * oc);
    }
  }
  mem_free(ib);
  timer_op("RmnnCno", '+');
}

void ri_sparse_sort_to_orbitals(const char* outData, const char* outIndex, const char* inData, const char* inIndex) {
  // Turns the order shell, function, orbital into one block per orbital, [function][auxiliary]. It
  // works on local data only, so each block covers just the shells held by this process.
  static const char* who = "ri_sparse_sort_to_orbitals";
  timer_op("Rmon_sort", '-');
  int* ib = ri_index_read(inIndex, who);
  const RiShellIndex S = ri_parse_shell(ib);
  const int no = S.no, c1 = S.c1, c2 = S.c2, nown = S.nown;
  const int naux = S.off2[c2];

  // Three leading counts, c1 + 1, c2 + 1 and no + 1 offsets, two counts per orbital and the two
  // list tables: the 6 is the 3 leading counts plus the 3 closing offsets.
  const int64_t nidx = 6 + c1 + c2 + 3LL * no + static_cast<int64_t>(c1) * no + static_cast<int64_t>(c2) * no;
  int* ob = alloc_ints(nidx);
  int* p = ob;
  *p++ = no;
  *p++ = c1;
  *p++ = c2;
  p = std::copy(S.off1, S.off1 + c1 + 1, p);
  p = std::copy(S.off2, S.off2 + c2 + 1, p);
  int* offsets = p;
  int* scount = offsets + no + 1;
  int* kcount = scount + no;
  int* slist = kcount + no;
  int* klist = slist + static_cast<int64_t>(no) * c1;
  // The shell-to-orbital lists are turned round: each orbital gets the local shells that carry it,
  // then the union of those shells' auxiliary lists.
  ri_lists_invert(slist, scount, S.olist, S.ocount, S.own, nown, c1, no);
  ri_lists_invert_union(klist, kcount, S.klist, S.kcount, S.olist, S.ocount, c2, no, nown);
  int64_t total = 0, largest = 0;
  offsets[0] = 0;
  for (int o = 0; o < no; ++o) {
    // The block is a full rectangle over the union of auxiliary shells. Combinations that a shell
    // lacks are never scattered into and stay at the zeros set by batched_units.
    const int64_t sz = wid(S.off2, klist + at(o, c2), kcount[o]) * wid(S.off1, slist + at(o, c1), scount[o]);
    largest = std::max(largest, sz);
    total += sz;
    // The sum is kept in 64 bits and checked before it is narrowed to the int offsets of the
    // index.
    ri_check_array_size(total, who, outData);
    offsets[o + 1] = static_cast<int>(total);
  }
  ri_start_output(outIndex, ob, nidx, outData, total, nullptr);

  // The read buffer holds the record of one function, at most all orbitals times all auxiliary
  // functions.
  batched_units(who, outData, offsets, no, largest, static_cast<int64_t>(naux) * no,
                [&](double* buf, double* row, int o0, int count) {
                  // Each batch rereads the input from its start, and the scatter picks out only
                  // orbitals o0 to o0 + count - 1. Less arena therefore means more passes over
                  // inData, not a different result.
                  store_seek(inData, 0, 0);
                  for (int i = 0; i < nown; ++i) {
                    const int* kl = S.klist + at(i, c2);
                    const int* ol = S.olist + at(i, no);
                    // Shells without orbitals have length 0, which agrees with ri_sparse_tr_nn_no
                    // writing nothing for them.
                    const int64_t len = S.ocount[i] * wid(S.off2, kl, S.kcount[i]);
                    for (int f = S.off1[S.own[i]]; f < S.off1[S.own[i] + 1]; ++f) {
                      read_seq(inData, row, len);
                      ri_scatter_to_orbital_blocks(buf, row, S.off2, S.off1, offsets, klist, kcount, slist, scount,
                                                   kl, ol, c2, c1, S.kcount[i], S.ocount[i], o0, count, f);
                    }
                  }
                });
  mem_free(ib);
  timer_op("Rmon_sort", '+');
}

void ri_sparse_distribute_orbitals(const char* outData, const char* outIndex, const char* inData,
                                   const char* inIndex, int* owners, int reuse) {
  // Joins the partial blocks of an orbital, spread over the processes by shell, into one complete
  // block on a single owner. The later transformation then handles each owned orbital without
  // communication.
  static const char* who = "ri_sparse_distribute_orbitals";
  timer_op("Rmno_sort", '-');
  int* ib = ri_index_read(inIndex, who);
  const RiOrbitalIndex L = ri_parse_orbital(ib);
  const int no = L.no, c1 = L.c1, c2 = L.c2, P = msg_nproc, me = msg_rank;
  const int nbf = L.off1[c1], naux = L.off2[c2];

  int* owner = alloc<int>(no);
  // Reuse keeps the orbitals on the processes chosen by an earlier call, which left its choice in
  // owners. That array must then hold the same no values on every process.
  if (owners != nullptr && reuse != 0) {
    std::copy(owners, owners + no, owner);
  } else {
    int* aff = alloc<int>(static_cast<int64_t>(P) * no);
    // Each process fills only its own row with its local block sizes and leaves the rest zero, so
    // the sum acts as a gather. If process 0 holds 40 doubles of an orbital and process 1 holds
    // 100, the master sees the column (40, 100).
    std::fill(aff, aff + static_cast<int64_t>(P) * no, 0);
    for (int o = 0; o < no; ++o) aff[at(me, no) + o] = L.offsets[o + 1] - L.offsets[o];
    for (int q = 0; q < P; ++q) msg_op(aff + at(q, no), no, MSG_INT, 0, '+');
    if (msg_master) ri_assign_by_affinity(aff, owner, no, P);
    // All processes need the same table, since it decides who sends and who receives in the
    // exchange below.
    msg_op(owner, no, MSG_INT, 0, 'b');
    if (owners != nullptr) std::copy(owner, owner + no, owners);
  }

  const auto [gs, gsc, gk, gkc] = global_lists(L);

  int nitems = 0;
  for (int o = 0; o < no; ++o) nitems += owner[o] == me;
  // Sized for no items, the most one process can own, so the length does not depend on nitems. The
  // arrays inside are packed by nitems.
  const int64_t nidx = 7 + c1 + c2 + 4LL * no + static_cast<int64_t>(c1) * no + static_cast<int64_t>(c2) * no;
  int* ob = alloc_ints(nidx);
  int* p = ob;
  *p++ = no;
  *p++ = nitems;
  *p++ = c1;
  *p++ = c2;
  p = std::copy(L.off1, L.off1 + c1 + 1, p);
  p = std::copy(L.off2, L.off2 + c2 + 1, p);
  int* offsets = p;
  int* ids = offsets + nitems + 1;
  int* scount = ids + nitems;
  int* kcount = scount + nitems;
  int* slist = kcount + nitems;
  int* klist = slist + static_cast<int64_t>(nitems) * c1;
  int64_t total = 0;
  offsets[0] = 0;
  // Items are numbered in rising orbital order. The exchange loop writes the blocks in the same
  // order, which is what makes offsets[j] point at orbital ids[j].
  for (int o = 0, j = 0; o < no; ++o) {
    if (owner[o] != me) continue;
    total += wid(L.off2, gk + at(o, c2), gkc[o]) * wid(L.off1, gs + at(o, c1), gsc[o]);
    ri_check_array_size(total, who, outData);
    offsets[j + 1] = static_cast<int>(total);
    ids[j] = o;
    scount[j] = gsc[o];
    kcount[j] = gkc[o];
    std::copy(gs + at(o, c1), gs + at(o, c1) + c1, slist + at(j, c1));
    std::copy(gk + at(o, c2), gk + at(o, c2) + c2, klist + at(j, c2));
    ++j;
  }
  ri_start_output(outIndex, ob, nidx, outData, total, inData);

  double* gather = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* recv = alloc<double>(static_cast<int64_t>(naux) * nbf);
  const int nh = c1 + c2 + 2;
  int* hdr = alloc<int>(nh);
  // Every process walks the orbitals in the same order, and for each one the owner receives from
  // the others in rank order while they send. Changing the order on one side would leave the
  // messages unmatched.
  for (int o = 0; o < no; ++o) {
    const int* ls = L.slist + at(o, c1);
    const int* lk = L.klist + at(o, c2);
    const int64_t lsz = L.offsets[o + 1] - L.offsets[o];
    // The local part is read even if another process owns the orbital, both to send it and to keep
    // the sequential read in step.
    read_seq(inData, recv, lsz);
    if (owner[o] == me) {
      const int* s = gs + at(o, c1);
      const int* k = gk + at(o, c2);
      const int64_t n = wid(L.off2, k, gkc[o]) * wid(L.off1, s, gsc[o]);
      // The complete block spans the union of all lists, so places that no process fills must be
      // zero.
      zero(gather, n);
      // The own part has to be embedded before the first receive, because recv is reused for the
      // incoming parts.
      ri_embed_dense_blocks(gather, recv, L.off2, L.off1, k, s, lk, ls, gkc[o], gsc[o], L.kcount[o], L.scount[o]);
      for (int q = 0; q < P; ++q) {
        if (q == me) continue;
        // The header always travels, even for an empty part; only the data message depends on the
        // size.
        const auto [ns, nk, sz] = receive_lists(hdr, L, q);
        if (sz > 0) msg_op(recv, static_cast<int>(sz), MSG_DOUBLE, q, 'r');
        ri_embed_dense_blocks(gather, recv, L.off2, L.off1, k, s, hdr + c1 + 1, hdr, gkc[o], gsc[o], nk, ns);
      }
      write_seq(outData, gather, n);
    } else {
      send_lists(hdr, L, o, owner[o]);
      if (lsz > 0) msg_op(recv, static_cast<int>(lsz), MSG_DOUBLE, owner[o], 's');
    }
  }
  mem_free(ib);
  timer_op("Rmno_sort", '+');
}

void ri_sparse_tr_no_vo(const char* outData, const char* outIndex, const char* inData, const char* inIndex,
                        const char* coef, int first, int nv, double thr) {
  // Transforms the function index of each owned orbital's block to a second orbital set, giving
  // [second orbital][auxiliary]. Auxiliary lists are carried over, and each item keeps only second
  // orbitals with a kept coefficient piece on one of its shells.
  static const char* who = "ri_sparse_tr_no_vo";
  timer_op("RmnoCnv", '-');
  int* ib = ri_index_read(inIndex, who);
  const RiOwnedIndex R = ri_parse_owned(ib);
  const int c1 = R.c1, c2 = R.c2, n = R.nitems;
  const int nbf = R.off1[c1], naux = R.off2[c2];

  const auto [C, V, Vc, ptrs] = ri_screened_columns(coef, R.off1, c1, first, nv, thr);

  const int64_t nidx = 6 + c2 + 4LL * n + static_cast<int64_t>(nv) * n + static_cast<int64_t>(c2) * n;
  int* ob = alloc_ints(nidx);
  int* p = ob;
  *p++ = R.no;
  *p++ = n;
  *p++ = nv;
  *p++ = c2;
  p = std::copy(R.off2, R.off2 + c2 + 1, p);
  const RiItemLayout<int> t = ri_compose_items(p, R, V, Vc, nv);
  int* vcount = t.count;
  int* vlist = t.list;
  // An item takes its orbital count times its auxiliary width; one with no surviving orbital takes
  // no space.
  const int64_t total = ri_item_offsets(t.offsets, R, who, outData, [&](int i) { return vcount[i]; });
  ri_start_output(outIndex, ob, nidx, outData, total, inData);

  double* blk = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* prod = alloc<double>(static_cast<int64_t>(naux) * nv);
  ri_items_forward(
      inData, outData, C, blk, prod, n,
      [&](int i) { return ri_owned_widths(R, i, vcount[i]); },
      [&](int i) {
        // Rebuilds C as the dense matrix for item i, rows in the order of its shells and columns
        // in the order of its orbital list.
        ri_expand_sparse_columns(C, ptrs, R.off1, V, Vc, vlist + at(i, nv), R.slist + at(i, c1), vcount[i],
                                 R.scount[i], nv);
      });
  mem_free(ib);
  timer_op("RmnoCnv", '+');
}

void ri_sparse_contract_nv(const char* pData, const char* pIndex, const char* rData, const char* rIndex,
                           const char* Y, int first, int accumulate) {
  // Contracts the two arrays over auxiliary functions and owned orbitals into an nbf x nv matrix,
  // summed over the processes, which replaces or is added to the columns of Y from first on.
  static const char* who = "ri_sparse_contract_nv";
  timer_op("RmnoYnv", '-');
  const auto [rb, R, Pi] = ri_read_owned_with(rIndex, pIndex, who, ri_parse_pair, check_pair_matches);
  const int c1 = R.c1, c2 = R.c2, n = R.nitems, nv = Pi.nv;
  const int nbf = R.off1[c1], naux = R.off2[c2];
  const int64_t ny = static_cast<int64_t>(nbf) * nv;

  // For each second orbital, the shells of all local items that contain it. Only these rows can
  // receive a contribution, so sums are kept for them alone.
  const auto [W, Wc] = ri_shell_columns(Pi.vlist, Pi.vcount, R.slist, R.scount, nv, c1, n);
  double* y = alloc<double>(ny);
  // The pieces are set up from y, so it must be cleared first for the sums to start at zero.
  zero(y, ny);
  double** ptrs = ri_sparse_column_pieces(y, R.off1, W, Wc, c1, nv);

  double* rblk = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* pblk = alloc<double>(static_cast<int64_t>(naux) * nv);
  // T [basis function][second orbital] = P_i^T R_i.
  ri_items_contract(rData, pData, y, rblk, pblk, n, [&](int i) { return ri_owned_widths(R, i, Pi.vcount[i]); },
                    [&](int i) {
                      ri_add_to_sparse_columns(y, ptrs, R.off1, W, Wc, Pi.vlist + at(i, nv), R.slist + at(i, c1),
                                               Pi.vcount[i], R.scount[i], nv);
                    });
  // y has served as scratch for the item products. It is cleared again so that shells outside the
  // lists count as zero when the full columns are summed over the processes.
  zero(y, ny);
  if (c1 > 0) ri_pack_sparse_columns(y, ptrs, R.off1, W, Wc, c1, nv, 0);
  if (ny > 0) msg_op(y, static_cast<int>(ny), MSG_DOUBLE, 0, '+');
  if (msg_master && ny > 0) {
    const int64_t pos = static_cast<int64_t>(first) * nbf * kD;
    if (accumulate != 0) {
      // Every stored value is kept: the stored columns plus all items' sums.
      double* old = ptrs[0];
      store_read(Y, pos, old, ny * kD);
      for (int64_t t = 0; t < ny; ++t) y[t] += old[t];
    }
    store_write(Y, pos, y, ny * kD);
  }
  mem_free(rb);
  timer_op("RmnoYnv", '+');
}

// ---------------------------------------------------------------------------

void ri_sparse_tr_vo_no(const char* pData, const char* pIndex, const char* rData, const char* rIndex,
                        const char* coef, int first) {
  // Backward counterpart of ri_sparse_tr_no_vo: the second-orbital index is expanded back to basis
  // functions, and the result is written to rData in the layout of the existing index rIndex.
  static const char* who = "ri_sparse_tr_vo_no";
  timer_op("PmvoCnv", '-');
  const auto [rb, R, Pi] = ri_read_owned_with(rIndex, pIndex, who, ri_parse_pair, check_pair_matches);
  const int c1 = R.c1, c2 = R.c2, n = R.nitems, nv = Pi.nv;
  const int nbf = R.off1[c1], naux = R.off2[c2];

  // No threshold enters here. The pattern comes from the two indices, and the pieces cover each
  // shell and orbital that meet in some local item.
  const auto [W, Wc] = ri_shell_columns(Pi.vlist, Pi.vcount, R.slist, R.scount, nv, c1, n);
  double* C = alloc<double>(static_cast<int64_t>(nbf) * nv);
  read_columns(coef, C, nbf, first, nv);
  double** ptrs = ri_sparse_column_pieces(C, R.off1, W, Wc, c1, nv);

  double* rblk = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* pblk = alloc<double>(static_cast<int64_t>(naux) * nv);
  // R_i [basis function][auxiliary] = P_i D^T, D row-major ws x vc.
  ri_items_backward(pData, rData, C, pblk, rblk, n, [&](int i) { return ri_owned_widths(R, i, Pi.vcount[i]); },
                    [&](int i) {
                      ri_expand_sparse_columns(C, ptrs, R.off1, W, Wc, Pi.vlist + at(i, nv), R.slist + at(i, c1),
                                               Pi.vcount[i], R.scount[i], nv);
                    });
  mem_free(rb);
  timer_op("PmvoCnv", '+');
}

void ri_sparse_return_orbitals(const char* ownedData, const char* ownedIndex, const char* localData,
                               const char* localIndex) {
  // Reverse of ri_sparse_distribute_orbitals: the owner cuts its complete block into the parts
  // described by each process's local index and sends them back.
  static const char* who = "ri_sparse_return_orbitals";
  timer_op("Pmno_sort", '-');
  int* lb = ri_index_read(localIndex, who);
  int* ob = ri_index_read(ownedIndex, who);
  const RiOrbitalIndex L = ri_parse_orbital(lb);
  const RiOwnedIndex G = ri_parse_owned(ob);
  const int no = L.no, c1 = L.c1, c2 = L.c2, P = msg_nproc, me = msg_rank;
  const int nbf = L.off1[c1], naux = L.off2[c2];

  int* owner = alloc<int>(no);
  // The owners are recovered from the item lists. An orbital sits on one process only, so the sum
  // is that process's rank: for rank 2 of three, 0 + 0 + 2 = 2. Rank 0 adds 0, which is also
  // right.
  std::fill(owner, owner + no, 0);
  for (int i = 0; i < G.nitems; ++i) owner[G.ids[i]] = me;
  msg_op(owner, no, MSG_INT, 0, '+');
  msg_op(owner, no, MSG_INT, 0, 'b');
  const auto [gs, gsc, gk, gkc] = global_lists(L);

  double* own = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* part = alloc<double>(static_cast<int64_t>(naux) * nbf);
  const int nh = c1 + c2 + 2;
  int* hdr = alloc<int>(nh);
  store_seek(ownedData, 0, 0);
  store_seek(localData, 0, 0);
  for (int o = 0; o < no; ++o) {
    const int* ls = L.slist + at(o, c1);
    const int* lk = L.klist + at(o, c2);
    const int64_t lsz = L.offsets[o + 1] - L.offsets[o];
    zero(part, lsz);
    if (owner[o] == me) {
      const int* s = gs + at(o, c1);
      const int* k = gk + at(o, c2);
      // Only owners read here. ownedData holds just their items in rising orbital order, so the
      // sequential read stays aligned with the loop.
      read_seq(ownedData, own, wid(L.off2, k, gkc[o]) * wid(L.off1, s, gsc[o]));
      for (int q = 0; q < P; ++q) {
        if (q == me) continue;
        // The header must come first, since it tells the owner which shells to cut out. The other
        // side sends its lists and then waits for the data.
        const auto [ns, nk, sz] = receive_lists(hdr, L, q);
        ri_embed_dense_blocks(part, own, L.off2, L.off1, hdr + c1 + 1, hdr, k, s, nk, ns, gkc[o], gsc[o]);
        if (sz > 0) msg_op(part, static_cast<int>(sz), MSG_DOUBLE, q, 's');
      }
      // part still holds the piece cut for the last process, so it is cleared before the owner's
      // own piece is formed.
      zero(part, lsz);
      ri_embed_dense_blocks(part, own, L.off2, L.off1, lk, ls, k, s, L.kcount[o], L.scount[o], gkc[o], gsc[o]);
    } else {
      send_lists(hdr, L, o, owner[o]);
      if (lsz > 0) msg_op(part, static_cast<int>(lsz), MSG_DOUBLE, owner[o], 'r');
    }
    write_seq(localData, part, lsz);
  }
  mem_free(lb);
  timer_op("Pmno_sort", '+');
}

void ri_sparse_sort_to_shells(const char* orbData, const char* orbIndex, const char* shellData,
                              const char* shellIndex) {
  // Reverse of ri_sparse_sort_to_orbitals, with shells as the units of the batches. Only
  // combinations in the shell index are written back; the padding of the orbital blocks is
  // dropped.
  static const char* who = "ri_sparse_sort_to_shells";
  timer_op("Pmon_sort", '-');
  int* sb = ri_index_read(shellIndex, who);
  int* lb = ri_index_read(orbIndex, who);
  const RiShellIndex S = ri_parse_shell(sb);
  const RiOrbitalIndex L = ri_parse_orbital(lb);
  const int no = S.no, c1 = S.c1, c2 = S.c2, nown = S.nown;
  const int nbf = S.off1[c1], naux = S.off2[c2];

  int64_t* soff = alloc<int64_t>(static_cast<int64_t>(nown) + 1);
  int64_t largest = 0;
  soff[0] = 0;
  for (int i = 0; i < nown; ++i) {
    // The shell's functions times its orbitals times its auxiliary width: 3 functions, 10 orbitals
    // and 50 auxiliary functions make 1500 doubles.
    const int64_t sz = (S.off1[S.own[i] + 1] - S.off1[S.own[i]]) * static_cast<int64_t>(S.ocount[i]) *
                       wid(S.off2, S.klist + at(i, c2), S.kcount[i]);
    largest = std::max(largest, sz);
    soff[i + 1] = soff[i] + sz;
  }
  store_seek(shellData, 0, 0);
  batched_units(who, shellData, soff, nown, largest, static_cast<int64_t>(naux) * nbf,
                [&](double* buf, double* blk, int i0, int count) {
                  // As in the forward sort, each batch rereads all orbital blocks, and the scatter
                  // keeps only shells i0 to i0 + count - 1.
                  store_seek(orbData, 0, 0);
                  for (int o = 0; o < no; ++o) {
                    read_seq(orbData, blk, L.offsets[o + 1] - L.offsets[o]);
                    ri_scatter_to_shell_blocks(buf, blk, S.off2, S.off1, S.own, S.klist, S.olist, S.kcount, S.ocount,
                                               L.klist + at(o, c2), L.slist + at(o, c1), L.kcount[o], L.scount[o], c2,
                                               no, o, i0, count);
                  }
                });
  mem_free(sb);
  timer_op("Pmon_sort", '+');
}

void ri_sparse_tr_no_nn(const char* shellData, const char* shellIndex, const char* data3c, const char* index3c,
                        const char* coef, int first) {
  // Last backward step: the orbital index is expanded to partner functions, and the result
  // overwrites data3c in the layout of the three-centre index.
  static const char* who = "ri_sparse_tr_no_nn";
  timer_op("PmonCno", '-');
  const auto [fb, F, S, pt, O, Oc] = ri_read_shell_pass(index3c, shellIndex, who, -1);
  const int c1 = F.c1, c2 = F.c2, nown = F.nown, no = S.no;
  const int nbf = F.off1[c1], naux = F.off2[c2];

  double* C = alloc<double>(static_cast<int64_t>(nbf) * no);
  read_columns(coef, C, nbf, first, no);
  double** ptrs = ri_sparse_column_pieces(C, F.off1, O, Oc, c1, no);

  double* pblk = alloc<double>(static_cast<int64_t>(naux) * no);
  double* vblk = alloc<double>(static_cast<int64_t>(naux) * nbf);
  store_seek(shellData, 0, 0);
  store_seek(data3c, 0, 0);
  // Unlike the forward step, no shell is skipped. Each function writes wK * wJ doubles even when
  // oc is 0 and nothing is read, because the later records must stay at the places the index gives
  // them.
  for (int i = 0; i < nown; ++i) {
    const int* J = pt.J + at(i, c1);
    const int64_t wJ = wid(F.off1, J, pt.nJ[i]), wK = wid(F.off2, pt.K + at(i, c2), pt.nK[i]);
    const int oc = S.ocount[i];
    ri_expand_sparse_columns(C, ptrs, F.off1, O, Oc, S.olist + at(i, no), J, oc, pt.nJ[i], no);
    for (int f = F.off1[F.own[i]]; f < F.off1[F.own[i] + 1]; ++f) {
      read_seq(shellData, pblk, wK * oc);
      // V_f [partner function][auxiliary] = P_f D^T, D row-major wJ x oc.
      mat_mult_kernel(pblk, C, vblk, static_cast<int>(wK), oc, static_cast<int>(wJ), 1, 1, 1, 1.0, 0.0);
      write_seq(data3c, vblk, wK * wJ);
    }
  }
  mem_free(fb);
  timer_op("PmonCno", '+');
}
