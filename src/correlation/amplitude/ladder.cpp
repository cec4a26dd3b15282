// The particle-particle ladder term from the stored basis-function
// integrals: amplitudes transformed to basis-function pairs, contracted
// with the integral stream in batches of pairs, transformed back.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Slice j of block b of a one-vector (N, N, ns, nk) array: its double
// offset on the owner of b.
int64_t slice_offset(const TcArray& a, int b, int j) {
  // Blocks are dealt out to the processes in turn, so the offset holds only on process b %
  // msg_nproc, and callers test the rank before using it.
  return tc_block_offset(0, b, a.nown, a.B, msg_nproc) + j * a.S;
}

// Out of place: in and out must not overlap, because an element would be overwritten before it is
// read.
void transpose(double* out, const double* in, int n) {
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) out[static_cast<int64_t>(q) * n + p] = in[static_cast<int64_t>(p) * n + q];
}

}  // namespace

// Computes the result matrix of each pair (i, j) by running the integral stream over batches of
// pairs held in memory. All processes must enter together, since the broadcasts and sums inside
// are collective. With symmetric set, only j <= i is computed and the other half is filled by
// transposition, which needs ns == nk.
void amp_ladder_ao_pass(const char* result, const char* amps, const char* ints, int ns, int nk, int symmetric) {
  static const char* kRoutine = "amp_ladder_ao_pass";
  const auto [R, V, M, S, first] = int2e_stream_head(ints);
  // The entry past the last of the S blocks is the total number of basis functions.
  const int N = first[S];
  const int64_t N2 = static_cast<int64_t>(N) * N;
  const TcArray ta = tc_array(amps, N, N, ns, nk, 1, kRoutine), tr = tc_array(result, N, N, ns, nk, 1, kRoutine);
  int32_t* sizes = mem_alloc_n<int32_t>(S);
  int64_t* offs = mem_alloc_n<int64_t>(static_cast<int64_t>(S) * S + 1);
  int2e_block_pair_offsets(offs, sizes, first, S);

  // Pair list (slice j, block i): j <= i (symmetric) or every j for every i.
  const int64_t npairs = symmetric ? static_cast<int64_t>(ns) * (ns + 1) / 2 : static_cast<int64_t>(ns) * nk;
  // One allocation serves both index lists; the extra element keeps the request above zero when
  // there are no pairs.
  int32_t* pj = mem_alloc_n<int32_t>(2 * npairs + 1);
  int32_t* pi = pj + npairs;
  // For ns = 3 the symmetric list runs (j, i) = (0,0), (0,1), (1,1), (0,2), (1,2), (2,2), six
  // pairs.
  int64_t q = 0;
  for (int i = 0; i < (symmetric ? ns : nk); ++i)
    for (int j = 0; j < (symmetric ? i + 1 : ns); ++j, ++q) {
      pj[q] = j;
      pi[q] = i;
    }
  double* plain = mem_alloc_n<double>(2 * N2);
  double* other = plain + N2;

  // Batch size from the free arena, leaving room for the stream reader.
  const int64_t reader = 8 * ((static_cast<int64_t>(M) + 1) + int2e_buffer_units(M)) + 4 * (static_cast<int64_t>(S) + 1) + 4 * 64;
  const int64_t free_bytes = mem_left() - reader;
  // Each pair needs one N x N matrix in X and one in Y, 16 N2 bytes. With N = 100 and 16,000,000
  // free bytes, nb is 100.
  int64_t nb = free_bytes > 0 ? free_bytes / 8 / (2 * N2) : 0;
  if (nb > npairs) nb = npairs;
  // Free memory can differ between processes, but all must walk the same batches or the collective
  // calls below would not match.
  nb = tc_min_over_processes(nb);
  // Tested after the minimum is taken, so every process reaches the same decision to abort.
  if (npairs > 0 && nb < 1) {
    std::printf("\n%d: %s: the arena has no room for one pair of the ladder (%" PRId64
                " bytes needed per pair besides %" PRId64 " for the integral reader)\n",
                msg_rank, kRoutine, 16 * N2, reader);
    msg_abort();
  }
  double* X = mem_alloc_n<double>(2 * nb * N2 + 1);
  double* Y = X + nb * N2;

  // Every batch reads the integral stream from its start again: 10 pairs with nb = 4 make batches
  // of 4, 4 and 2, and three reads. A larger nb therefore saves whole passes.
  for (int64_t p0 = 0; p0 < npairs; p0 += nb) {
    const int n = static_cast<int>(npairs - p0 < nb ? npairs - p0 : nb);
    // Amplitudes of the batch, broadcast by the owners of their blocks.
    for (int t = 0; t < n; ++t) {
      const int i = pi[p0 + t], j = pj[p0 + t], owner = i % msg_nproc;
      if (msg_rank == owner) store_read(amps, 8 * slice_offset(ta, i, j), plain, 8 * N2);
      msg_op(plain, static_cast<int>(N2), MSG_DOUBLE, owner, 'b');
      // Puts pair t of n into X, which is ordered by basis-function block pair; the last argument,
      // 1 here and 0 below, selects the direction.
      int2e_block_gather_scatter(plain, X, first, offs, t, S, n, 1, 1);
    }
    // Y gathers contributions from all the records of one stream read, so it must start from zero
    // in each batch.
    std::memset(Y, 0, sizeof(double) * n * N2);
    Int2eStreamReader rd;
    int2e_stream_open(&rd, ints, 1, N, first, S);
    int a, b, c, d;
    int64_t m;
    while (int2e_stream_next(&rd, &a, &b, &c, &d, &m, 1)) {
      // The n matrices of a batch are interleaved, so the start of block pair (I, J) scales with
      // the current n, not with nb; the shorter last batch is packed tighter.
      const auto blk = [&](double* base, int I, int J) { return base + offs[static_cast<int64_t>(I) * S + J] * n; };
      tran_kernel_ladder_block(rd.record, blk(X, b, d), blk(X, d, b), blk(X, b, c), blk(X, c, b), blk(X, a, d),
                               blk(X, d, a), blk(X, a, c), blk(X, c, a), blk(Y, b, d), blk(Y, d, b), blk(Y, b, c),
                               blk(Y, c, b), blk(Y, a, d), blk(Y, d, a), blk(Y, a, c), blk(Y, c, a), sizes[d],
                               sizes[c], sizes[b], sizes[a], n);
    }
    int2e_stream_close(&rd);
    // Results summed onto the owners of the pairs' blocks; in the symmetric
    // pass the transposed matrix goes to (i, j) from slice j's block.
    for (int t = 0; t < n; ++t) {
      const int i = pi[p0 + t], j = pj[p0 + t], oi = i % msg_nproc, oj = j % msg_nproc;
      int2e_block_gather_scatter(plain, Y, first, offs, t, S, n, 1, 0);
      // Each process holds only the part of Y from the records it read; the full matrix exists on
      // oi alone after this sum.
      msg_op(plain, static_cast<int>(N2), MSG_DOUBLE, oi, '+');
      if (msg_rank == oi) store_write(result, 8 * slice_offset(tr, i, j), plain, 8 * N2);
      // A diagonal pair has no partner, and without symmetry every (i, j) is in the list itself.
      if (!symmetric || i == j) continue;
      // When one process owns both blocks, plain already holds the summed matrix and no message is
      // needed.
      if (oi != oj) {
        if (msg_rank == oi) msg_op(plain, static_cast<int>(N2), MSG_DOUBLE, oj, 's');
        if (msg_rank == oj) msg_op(plain, static_cast<int>(N2), MSG_DOUBLE, oi, 'r');
      }
      if (msg_rank == oj) {
        transpose(other, plain, N);
        store_write(result, 8 * slice_offset(tr, j, i), other, 8 * N2);
      }
    }
  }
  // This is the only release in the pass: first was obtained before the work arrays, so it must
  // stay the earliest allocation.
  mem_free(first);
}

// Tnn and Gnn are intermediates: Tnn is filled from T before the pass reads it, and Gnn is written
// by the pass before it is transformed into G.
void amp_ao_ladder(const char* ints, const char* C, const char* Tnn, const char* Gnn, const char* T, const char* G,
                   int N, int Nc, int no, int nv) {
  timer_op("vvvvoo terms", '-');
  tc_t2_to_ao(T, Tnn, C, N, Nc, no, nv);
  amp_ladder_ao_pass(Gnn, Tnn, ints, no, no, 1);
  tc_ao_to_t2(G, Gnn, C, N, Nc, no, nv);
  timer_op("vvvvoo terms", '+');
}

// The integral contraction is supplied by the caller as pass(result, amplitudes, ns, nk,
// symmetric). The same-spin calls use the symmetric form; the mixed one cannot, as its two indices
// run over different orbital sets. With oa = 3 and ob = 2 the three passes handle 6, 3 and 6
// pairs.
void amp_ao_ladder_os_through(const std::function<void(const char*, const char*, int, int, int)>& pass,
                              const char* Ca, const char* Cb, const char* Tnnaa, const char* Tnnbb,
                              const char* Tnnab, const char* Gnnaa, const char* Gnnbb, const char* Gnnab,
                              const char* Taa, const char* Tbb, const char* Tab, const char* Gaa, const char* Gbb,
                              const char* Gab, int N, int Nc, int oa, int ob, int va, int vb) {
  timer_op("vvvvoo terms", '-');
  tc_t2_to_ao_os(Taa, Tnnaa, Ca, Ca, N, Nc, oa, oa, va, va);
  tc_t2_to_ao_os(Tbb, Tnnbb, Cb, Cb, N, Nc, ob, ob, vb, vb);
  tc_t2_to_ao_os(Tab, Tnnab, Ca, Cb, N, Nc, oa, ob, va, vb);
  pass(Gnnaa, Tnnaa, oa, oa, 1);
  pass(Gnnbb, Tnnbb, ob, ob, 1);
  pass(Gnnab, Tnnab, oa, ob, 0);
  tc_ao_to_t2_os(Gaa, Gnnaa, Ca, Ca, N, Nc, oa, oa, va, va);
  tc_ao_to_t2_os(Gbb, Gnnbb, Cb, Cb, N, Nc, ob, ob, vb, vb);
  tc_ao_to_t2_os(Gab, Gnnab, Ca, Cb, N, Nc, oa, ob, va, vb);
  timer_op("vvvvoo terms", '+');
}

void amp_ao_ladder_os(const char* ints, const char* Ca, const char* Cb, const char* Tnnaa, const char* Tnnbb,
                      const char* Tnnab, const char* Gnnaa, const char* Gnnbb, const char* Gnnab, const char* Taa,
                      const char* Tbb, const char* Tab, const char* Gaa, const char* Gbb, const char* Gab, int N,
                      int Nc, int oa, int ob, int va, int vb) {
  // Binds the integral stream name, the one argument the generic driver does not know.
  const auto pass = [ints](const char* G, const char* T, int o1, int o2, int symmetric) {
    amp_ladder_ao_pass(G, T, ints, o1, o2, symmetric);
  };
  amp_ao_ladder_os_through(pass, Ca, Cb, Tnnaa, Tnnbb, Tnnab, Gnnaa, Gnnbb, Gnnab, Taa, Tbb, Tab, Gaa, Gbb, Gab, N,
                           Nc, oa, ob, va, vb);
}
