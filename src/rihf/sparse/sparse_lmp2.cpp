// Sparse three-index kernels of local MP2: occupied-virtual exchange
// diagonals, the atom-domain transformations with their contraction, and
// the contraction of a shell-layout array with the three-centre integrals.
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
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

using namespace ri_sparse_util;

// The atom-domain index must describe the items of the owned-orbital index.
void check_atom_matches(const RiOwnedIndex& R, const RiAtomIndex& A, const char* who) {
  // The callers size their coefficient and result matrices as nbf x nbf with shell rows and atom
  // columns. Both blockings must therefore cover the same number of functions, or an atom's
  // columns would run past the array.
  if (!ri_items_match(R, A) || A.aoff[A.na] != R.off1[R.c1])
    ri_sparse_fail(who, "the atom-domain index does not match the owned-orbital index");
}

// Widths of item i of an owned-orbital index with its atom-domain index:
// auxiliary (M), shell (Ns) and atom-domain (V) functions.
RiItemWidths atom_widths(const RiOwnedIndex& R, const RiAtomIndex& A, int i) {
  return ri_owned_widths(R, i, wid(A.aoff, A.alist + at(i, A.na), A.acount[i]));
}

// Screened (shell, atom) lists of the square coefficient matrix C and its
// block-sparse pieces; returns the pointer table.
double** atom_pieces(double* C, const int* off1, const int* aoff, int* lists, int* counts, int c1, int na,
                     double thr) {
  // The lists must exist before the pieces are cut, since they decide which atom blocks of a shell
  // are copied. The pieces occupy their own arena block, so callers are free to overwrite C
  // afterwards and use it as the per-item matrix buffer.
  ri_list_blocks_by_norm(C, off1, aoff, lists, counts, c1, na, thr);
  return ri_sparse_block_pieces(C, off1, aoff, lists, counts, c1, na);
}

// Sums the n doubles of y on the master, which writes them at byte pos of
// the entry name and prints them under the title (rows x cols).
void sum_store_print(double* y, int64_t n, const char* name, int64_t pos, const char* title, int rows, int cols) {
  // Runs on every process, outside the master test, because each one contributes its partial y.
  // Only the master's copy is used afterwards.
  sum_to_master(y, n);
  if (msg_master) {
    if (n > 0) store_write(name, pos, y, n * kD);
    std::printf("%s:\n", title);
    mat_print(y, rows, cols);
  }
}

}  // namespace

// Computes r^T W r for every listed orbital-virtual pair, where r is the pair's column of
// auxiliary coefficients and W the metric restricted to the item's auxiliary blocks. Each process
// fills the pairs of its own items in a zeroed table, and the sum on the master joins them.
void ri_exchange_vo_diag(const char* rData, const char* rIndex, const char* metric, const char* K) {
  static const char* who = "ri_exchange_vo_diag";
  timer_op("EKvo", '-');
  int* pb = ri_index_read(rIndex, who);
  const RiPairIndex X = ri_parse_pair(pb);
  const int no = X.no, nv = X.nv, c2 = X.c2, n = X.nitems, naux = X.off2[c2];
  // The ids select rows of Kt below, so one outside 0 .. no-1 would write outside the table.
  for (int i = 0; i < n; ++i)
    if (X.ids[i] < 0 || X.ids[i] >= no) ri_sparse_fail(who, "an item's orbital lies outside the orbital range");
  const int64_t nk = static_cast<int64_t>(no) * nv;
  double* Kt = alloc<double>(nk);
  double* R = alloc<double>(static_cast<int64_t>(naux) * nv);
  double* Q = alloc<double>(static_cast<int64_t>(naux) * nv);
  double* W = alloc<double>(tri(naux));
  double* Wi = alloc<double>(tri(naux));
  read_shared(metric, W, tri(naux));
  zero(Kt, nk);
  store_seek(rData, 0, 0);
  for (int i = 0; i < n; ++i) {
    const int* kl = X.klist + at(i, c2);
    const int* vl = X.vlist + at(i, nv);
    const int M = static_cast<int>(wid(X.off2, kl, X.kcount[i])), V = X.vcount[i];
    // Item blocks lie back to back in item order, so each must be read in turn. An empty item
    // reads zero doubles, and skipping it afterwards leaves the position right for the next.
    read_seq(rData, R, static_cast<int64_t>(M) * V);
    if (M == 0 || V == 0) continue;
    // The sub-matrix uses the item's local numbering, which is also the row order of R, so the
    // product needs no index translation.
    ri_packed_block_submatrix(W, Wi, X.off2, kl, X.kcount[i]);
    mat_mult_kernel(Wi, R, Q, M, M, V, 0, 1, 1, 1.0, 0.0);
    // Column k of R and of Q = Wi R belongs to virtual vl[k]. With nv = 4, orbital 2 and vl[k] = 3
    // the value goes to 2*4 + 3 = 11. Plain assignment relies on a pair occurring in at most one
    // item.
    for (int k = 0; k < V; ++k) Kt[at(X.ids[i], nv) + vl[k]] = vec_dot(R + at(k, M), Q + at(k, M), M);
  }
  sum_store_print(Kt, nk, K, 0, "Kvo", nv, no);
  mem_free(pb);
  timer_op("EKvo", '+');
}

// As ri_sparse_tr_no_vo over the atom blocks of a square matrix.
void ri_sparse_tr_no_vo_atoms(const char* outData, const char* outIndex, const char* inData, const char* inIndex,
                              const char* coef, const char* atomOffsets, int na, double thr) {
  static const char* who = "ri_sparse_tr_no_vo_atoms";
  timer_op("RmnoCnn", '-');
  int* ib = ri_index_read(inIndex, who);
  const RiOwnedIndex R = ri_parse_owned(ib);
  const int c1 = R.c1, c2 = R.c2, n = R.nitems, nbf = R.off1[c1], naux = R.off2[c2];
  int* aoff = alloc<int>(na + 1);
  store_read(atomOffsets, 0, aoff, 4LL * (na + 1));
  // The columns of C are blocked by aoff and its rows by the shell offsets, so both must end at
  // nbf.
  if (aoff[na] != nbf) ri_sparse_fail(who, "the atom offsets do not cover the basis functions");

  double* C = alloc<double>(static_cast<int64_t>(nbf) * nbf);
  read_shared(coef, C, static_cast<int64_t>(nbf) * nbf);
  int* L = alloc_ints(static_cast<int64_t>(c1) * na);
  int* Lc = alloc<int>(c1);
  double** ptrs = atom_pieces(C, R.off1, aoff, L, Lc, c1, na, thr);

  // Four counters, na + 1 atom offsets and c2 + 1 auxiliary offsets take 6 + na + c2 ints; the
  // rest is for the per-item tables placed from p on. For na = 3, c2 = 5, n = 2 that is 39 ints,
  // 14 before the tables and 25 in them. Any layout change must change this count too.
  const int64_t nidx = 7 + na + c2 + 4LL * n + static_cast<int64_t>(na) * n + static_cast<int64_t>(c2) * n;
  int* ob = alloc_ints(nidx);
  int* p = ob;
  *p++ = R.no;
  *p++ = n;
  *p++ = na;
  *p++ = c2;
  p = std::copy(aoff, aoff + na + 1, p);
  p = std::copy(R.off2, R.off2 + c2 + 1, p);
  // An item's atoms are the union of the screened atom lists of its shells: shells 1 and 4 with
  // atoms {0, 2} and {2, 3} give {0, 2, 3}.
  const RiItemLayout<int> t = ri_compose_items(p, R, L, Lc, na);
  int* offsets = t.offsets;
  int* acount = t.count;
  int* alist = t.list;
  std::printf("Kn:\n");
  ri_print_star_pattern(R.slist, R.scount, c1, n);
  std::printf("Kc:\n");
  ri_print_star_pattern(L, Lc, na, c1);
  std::printf("Kv:\n");
  ri_print_star_pattern(alist, acount, na, n);
  const auto atoms = [&](int i) { return wid(aoff, alist + at(i, na), acount[i]); };
  // The offsets are part of ob, so they must be filled before ri_start_output is handed the index.
  const int64_t total = ri_item_offsets(offsets, R, who, outData, atoms);
  ri_start_output(outIndex, ob, nidx, outData, total, inData);

  // No item has more than naux auxiliary functions or more than nbf shell or atom functions, so
  // one buffer of this size serves all items.
  double* in = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* out = alloc<double>(static_cast<int64_t>(naux) * nbf);
  ri_items_forward(
      inData, outData, C, in, out, n,
      [&](int i) { return ri_owned_widths(R, i, atoms(i)); },
      [&](int i) {
        // Rebuilds C as the item's dense matrix, shell functions by atom functions, row-major. An
        // atom that is listed for the item but screened out for one of its shells gives zeros
        // there.
        ri_expand_sparse_blocks(C, ptrs, aoff, R.off1, L, Lc, alist + at(i, na), R.slist + at(i, c1), acount[i],
                                R.scount[i], na);
      });
  std::fflush(stdout);
  mem_free(ib);
  timer_op("RmnoCnn", '+');
}

// As ri_sparse_tr_vo_no over the atom blocks of a square matrix.
void ri_sparse_tr_vo_no_atoms(const char* pData, const char* pIndex, const char* rData, const char* rIndex,
                              const char* coef, double thr) {
  static const char* who = "ri_sparse_tr_vo_no_atoms";
  timer_op("RmnoCnn", '-');
  const auto [rb, R, A] = ri_read_owned_with(rIndex, pIndex, who, ri_parse_atom, check_atom_matches);
  const int c1 = R.c1, c2 = R.c2, n = R.nitems, na = A.na, nbf = R.off1[c1], naux = R.off2[c2];

  double* C = alloc<double>(static_cast<int64_t>(nbf) * nbf);
  read_shared(coef, C, static_cast<int64_t>(nbf) * nbf);
  int* L = alloc_ints(static_cast<int64_t>(c1) * na);
  int* Lc = alloc<int>(c1);
  // Screening decides only which blocks are nonzero. The atoms of each item come from the stored
  // index, so a block kept here for an atom outside the item's list is not used.
  double** ptrs = atom_pieces(C, R.off1, A.aoff, L, Lc, c1, na, thr);

  double* pin = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* rout = alloc<double>(static_cast<int64_t>(naux) * nbf);
  // R_i = P_i D^T with D row-major Ns x V (read as column-major V x Ns).
  ri_items_backward(pData, rData, C, pin, rout, n, [&](int i) { return atom_widths(R, A, i); },
                    [&](int i) {
                      ri_expand_sparse_blocks(C, ptrs, A.aoff, R.off1, L, Lc, A.alist + at(i, na),
                                              R.slist + at(i, c1), A.acount[i], R.scount[i], na);
                    });
  mem_free(rb);
  timer_op("RmnoCnn", '+');
}

// As ri_sparse_contract_nv over atom blocks; the result is printed, not added to the stored one.
void ri_sparse_contract_nv_atoms(const char* pData, const char* pIndex, const char* rData, const char* rIndex,
                                 const char* Y) {
  static const char* who = "ri_sparse_contract_nv_atoms";
  timer_op("RmnoCnn", '-');
  const auto [rb, R, A] = ri_read_owned_with(rIndex, pIndex, who, ri_parse_atom, check_atom_matches);
  const int c1 = R.c1, c2 = R.c2, n = R.nitems, na = A.na, nbf = R.off1[c1], naux = R.off2[c2];
  const int64_t ny = static_cast<int64_t>(nbf) * nbf;

  // These lists follow from need, not from a threshold: a shell gets every atom of every item that
  // contains it, so no contribution is dropped when adding. If item 0 has shell 1 with atoms {0,
  // 2} and item 1 has shells {1, 3} with atom {2}, shell 1 gets {0, 2} and shell 3 gets {2}.
  const auto [L, Lc] = ri_shell_columns(A.alist, A.acount, R.slist, R.scount, na, c1, n);
  double* y = alloc<double>(ny);
  zero(y, ny);
  // Packing from the zeroed y starts the pieces at zero. They hold the running sum, while y
  // becomes the buffer for each item's product.
  double** ptrs = ri_sparse_block_pieces(y, R.off1, A.aoff, L, Lc, c1, na);

  double* rin = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* pin = alloc<double>(static_cast<int64_t>(naux) * nbf);
  // T [basis function][projected function] = P_i^T R_i.
  ri_items_contract(rData, pData, y, rin, pin, n, [&](int i) { return atom_widths(R, A, i); },
                    [&](int i) {
                      ri_add_to_sparse_blocks(y, ptrs, A.aoff, R.off1, L, Lc, A.alist + at(i, na),
                                              R.slist + at(i, c1), A.acount[i], R.scount[i], na);
                    });
  // y still holds the last item's product, and unpacking fills only the listed blocks, so the
  // others must be cleared first.
  zero(y, ny);
  if (c1 > 0) ri_pack_sparse_blocks(y, ptrs, R.off1, A.aoff, L, Lc, c1, na, 0);
  sum_store_print(y, ny, Y, 0, "Ynv", nbf, nbf);
  mem_free(rb);
  timer_op("RmnoCnn", '+');
}

// Sums P_f^T B_f over the functions f of the owned shells, giving a matrix of partner functions by
// orbitals. The sum gathers in sparse pieces and is unpacked once at the end. The result goes to
// the columns of Y starting at orbital first, so separate orbital batches can share one entry.
void ri_sparse_contract_no(const char* pData, const char* pIndex, const char* data3c, const char* index3c,
                           const char* Y, int first, int no) {
  static const char* who = "ri_sparse_contract_no";
  timer_op("RmnnCno", '-');
  const auto [fb, F, S, pt, O, Oc] = ri_read_shell_pass(index3c, pIndex, who, no);
  const int c1 = F.c1, c2 = F.c2, nown = F.nown, nbf = F.off1[c1], naux = F.off2[c2];
  const int *J = pt.J, *nJ = pt.nJ, *K = pt.K, *nK = pt.nK;
  std::printf("Kn:\n");
  ri_print_star_pattern(J, nJ, c1, nown);
  std::printf("Km:\n");
  ri_print_star_pattern(K, nK, c2, nown);
  std::printf("Kc:\n");
  ri_print_star_pattern(O, Oc, no, c1);
  std::printf("Ko:\n");
  ri_print_star_pattern(S.olist, S.ocount, no, nown);

  const int64_t ny = static_cast<int64_t>(nbf) * no;
  double* y = alloc<double>(ny);
  zero(y, ny);
  double** ptrs = ri_sparse_column_pieces(y, F.off1, O, Oc, c1, no);
  double* bin = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* pin = alloc<double>(static_cast<int64_t>(naux) * no);
  store_seek(data3c, 0, 0);
  store_seek(pData, 0, 0);
  for (int i = 0; i < nown; ++i) {
    const int* Ji = J + at(i, c1);
    // M is the row count of both records of a function, as the integrals and the P block share the
    // auxiliary list of the shell.
    const int NJ = static_cast<int>(wid(F.off1, Ji, nJ[i])), M = static_cast<int>(wid(F.off2, K + at(i, c2), nK[i]));
    const int oc = S.ocount[i];
    for (int f = F.off1[F.own[i]]; f < F.off1[F.own[i] + 1]; ++f) {
      read_seq(data3c, bin, static_cast<int64_t>(NJ) * M);
      read_seq(pData, pin, static_cast<int64_t>(oc) * M);
      // Tested only after both reads: a shell without orbitals still has an integral record, and
      // leaving it unread would shift all later ones.
      if (static_cast<int64_t>(oc) * NJ == 0) continue;
      // T [partner function][orbital] = P_f^T B_f.
      mat_mult_kernel(pin, bin, y, oc, M, NJ, -1, 1, 1, 1.0, 0.0);
      // Rows of the product follow Ji and columns follow the shell's orbital list; both are mapped
      // here to the partner shells' own pieces.
      ri_add_to_sparse_columns(y, ptrs, F.off1, O, Oc, S.olist + at(i, no), Ji, oc, nJ[i], no);
    }
  }
  zero(y, ny);
  if (c1 > 0) ri_pack_sparse_columns(y, ptrs, F.off1, O, Oc, c1, no, 0);
  // The position is in bytes: with nbf = 10 and first = 3 the batch starts 30 doubles into the
  // entry.
  sum_store_print(y, ny, Y, static_cast<int64_t>(nbf) * first * kD, Y, nbf, no);
  std::fflush(stdout);
  // Released last, because the index tables read at the start are used throughout the loop.
  mem_free(fb);
  timer_op("RmnnCno", '+');
}
