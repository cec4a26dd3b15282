// Linear combinations and scalar products of (multi-vector) distributed
// arrays, the pair-domain projection and the copy between two virtual
// spaces.
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Arena copy of the master's f and c[0 .. n-1] on every process: w[0] = f,
// w[1 + k] = c_k.
double* broadcast_coefficients(const double* c, int n, double f) {
  // f and the coefficients share one buffer so that a single broadcast carries both. Values passed
  // by the other processes are ignored, and the caller frees the buffer.
  double* w = mem_alloc_n<double>(static_cast<int64_t>(n) + 1);
  if (msg_master) {
    w[0] = f;
    for (int k = 0; k < n; ++k) w[1 + k] = c[k];
  }
  la_msg_doubles(w, static_cast<int64_t>(n) + 1, 0, 'b');
  return w;
}

// In every slice of a block (slices of nv x nv), A = 2A - A^T.
void spin_combine(double* block, int64_t nslices, int nv) {
  const int64_t s = static_cast<int64_t>(nv) * nv;
  // Source and destination are the same slice, so the combination is done in place: an element
  // pair 3 and 1 becomes 2*3 - 1 = 5 and 2*1 - 3 = -1, while a diagonal element keeps its value.
  for (int64_t i = 0; i < nslices; ++i) mat_transpose_combine(block + i * s, block + i * s, nv, 2.0, -1.0);
}

// Y[y] = f Y[y] + sum c_k X[x+k] over the own blocks (master-only arrays:
// the one block on the master). combine: 2A - A^T of every nv x nv slice of
// each X block first.
void combine_blocks(const TcArray& Ya, const TcArray& Xa, const double* w, int y, int x, int n, int combine_nv) {
  const int64_t B = Ya.B;
  const int nb = Ya.shape.nblocks;
  // With nblocks = 0 the single block belongs to the master, so the other processes have nothing
  // to do.
  if (nb == 0 && !msg_master) return;
  double* yb = mem_alloc_n<double>(2 * B);
  double* xb = yb + B;
  const double f = w[0];
  // Distributed blocks go round robin: with 5 blocks on 2 processes, rank 0 handles 0, 2, 4 and
  // rank 1 handles 1, 3. A master-only array runs the loop once, with j = 0.
  const int first = nb == 0 ? 0 : msg_rank, last = nb == 0 ? 1 : nb, step = nb == 0 ? 1 : msg_nproc;
  for (int j = first; j < last; j += step) {
    // When f is zero the old vector is not read at all, so whatever it holds cannot reach the
    // result.
    if (f != 0.0) {
      tc_read_block(Ya, y, j, yb);
      for (int64_t p = 0; p < B; ++p) yb[p] *= f;
    } else {
      for (int64_t p = 0; p < B; ++p) yb[p] = 0.0;
    }
    for (int k = 0; k < n; ++k) {
      if (w[1 + k] == 0.0) continue;
      // xb is a fresh copy for each k, so combining it in place leaves the stored X unchanged.
      tc_read_block(Xa, x + k, j, xb);
      if (combine_nv > 0) spin_combine(xb, B / (static_cast<int64_t>(combine_nv) * combine_nv), combine_nv);
      axpy(yb, xb, B, w[1 + k]);
    }
    // Y's block is written only after block j of the X vectors has been read, so Y may itself be
    // one of the vectors summed.
    tc_write_block(Ya, y, j, yb);
  }
  mem_free(yb);
}

// The two arrays of a combination or product, checked for the vectors
// addressed.
struct Pair {
  TcArray X, Y;
};

// X must hold at least x + n vectors and Y at least y + 1: x = 2, n = 3 addresses vectors 2 to 4
// and asks for 5. X comes first here, although the linear combinations take Y first.
Pair pair_of(const char* X, const char* Y, int x, int n, int y, int rows, int cols, int slices, int nblocks,
             const char* routine) {
  const int dims[3] = {x, y, n};
  tc_check_dims(routine, "the vector index and count", dims, 3);
  return {tc_array(X, rows, cols, slices, nblocks, x + n, routine),
          tc_array(Y, rows, cols, slices, nblocks, y + 1, routine)};
}

}  // namespace

void tc_lincomb_master(const char* Y, const char* X, const double* c, int y, int x, int n, int rows, int cols,
                       double f) {
  if (!msg_master) return;
  const Pair p = pair_of(X, Y, x, n, y, rows, cols, 0, 0, "tc_lincomb_master");
  // The coefficients are laid out locally instead of through broadcast_coefficients, because only
  // the master gets this far and a broadcast would have no partners.
  double* w = mem_alloc_n<double>(static_cast<int64_t>(n) + 1);
  w[0] = f;
  for (int k = 0; k < n; ++k) w[1 + k] = c[k];
  combine_blocks(p.Y, p.X, w, y, x, n, 0);
  mem_free(w);
}

void tc_lincomb(const char* Y, const char* X, const double* c, int y, int x, int n, int no, int nv, int flag,
                double f) {
  const Pair p = pair_of(X, Y, x, n, y, nv, nv, no, no, "tc_lincomb");
  double* w = broadcast_coefficients(c, n, f);
  // A nonzero flag adds c_k (2X - X^T) instead of c_k X. The slices are square, nv x nv, as the
  // transposition requires.
  combine_blocks(p.Y, p.X, w, y, x, n, flag != 0 ? nv : 0);
  mem_free(w);
}

void tc_lincomb_general(const char* Y, const char* X, const double* c, int y, int x, int n, int slices, int nblocks,
                        int rows, int cols, double f) {
  const Pair p = pair_of(X, Y, x, n, y, rows, cols, slices, nblocks, "tc_lincomb_general");
  double* w = broadcast_coefficients(c, n, f);
  combine_blocks(p.Y, p.X, w, y, x, n, 0);
  mem_free(w);
}

void tc_lincomb_voo(const char* Y, const char* X, const double* c, int y, int x, int n, int no, int nv, double f) {
  // A slice is one row of nv values here, so block j holds the nv*no values of all i for that j.
  const Pair p = pair_of(X, Y, x, n, y, 1, nv, no, no, "tc_lincomb_voo");
  double* w = broadcast_coefficients(c, n, f);
  combine_blocks(p.Y, p.X, w, y, x, n, 0);
  mem_free(w);
}

// ---- scalar products ----------------------------------------------------------------

void tc_dots_master(const char* X, const char* Y, double* out, int x, int y, int n, int rows, int cols) {
  if (!msg_master) return;
  const Pair p = pair_of(X, Y, x, n, y, rows, cols, 0, 0, "tc_dots_master");
  double* yb = mem_alloc_n<double>(2 * p.Y.B);
  double* xb = yb + p.Y.B;
  tc_read_block(p.Y, y, 0, yb);
  for (int k = 0; k < n; ++k) {
    tc_read_block(p.X, x + k, 0, xb);
    // The product is doubled and replaces out[k], whereas tc_dots_one_index adds the plain product
    // to it.
    out[k] = 2.0 * dot(xb, yb, p.Y.B);
  }
  mem_free(yb);
}

void tc_dots_one_index(const char* X, const char* Y, double* out, int x, int y, int n, int len) {
  if (!msg_master) return;
  const Pair p = pair_of(X, Y, x, n, y, 1, len, 0, 0, "tc_dots_one_index");
  double* yb = mem_alloc_n<double>(2 * p.Y.B);
  double* xb = yb + p.Y.B;
  tc_read_block(p.Y, y, 0, yb);
  for (int k = 0; k < n; ++k) {
    tc_read_block(p.X, x + k, 0, xb);
    // The result is accumulated, so the caller must set out[0 .. n-1] before the first call.
    out[k] += dot(xb, yb, p.Y.B);
  }
  mem_free(yb);
}

namespace {

// out[k] over the own blocks (Y combined slice by slice when nv > 0),
// summed onto the master; add: the master's out is added to, else
// overwritten. Other processes' out is left untouched.
void block_dots(const Pair& p, double* out, int x, int y, int n, int combine_nv, bool add) {
  const int64_t B = p.Y.B;
  double* r = mem_alloc_n<double>(2 * B + n);
  double *yb = r + n, *xb = yb + B;
  vec_set(r, n, 0.0);
  // A process whose rank is not below nblocks skips the loop and contributes zeros, but it must
  // still join the sum below.
  for (int j = msg_rank; j < p.Y.shape.nblocks; j += msg_nproc) {
    tc_read_block(p.Y, y, j, yb);
    // Combining Y alone is enough, since the sum of X (2Y - Y^T) equals that of (2X - X^T) Y, and
    // Y needs it once per block instead of once per vector.
    if (combine_nv > 0) spin_combine(yb, B / (static_cast<int64_t>(combine_nv) * combine_nv), combine_nv);
    for (int k = 0; k < n; ++k) {
      tc_read_block(p.X, x + k, j, xb);
      r[k] += dot(xb, yb, B);
    }
  }
  la_msg_doubles(r, n, 0, '+');
  if (msg_master)
    for (int k = 0; k < n; ++k) out[k] = add ? out[k] + r[k] : r[k];
  mem_free(r);
}

}  // namespace

void tc_dots(const char* X, const char* Y, double* out, int x, int y, int n, int no, int nv) {
  const Pair p = pair_of(X, Y, x, n, y, nv, nv, no, no, "tc_dots");
  // Passing nv turns on the 2Y - Y^T combination, and false makes the master's out overwritten.
  // tc_dots_general passes 0 and gets plain products.
  block_dots(p, out, x, y, n, nv, false);
}

void tc_dots_general(const char* X, const char* Y, double* out, int x, int y, int n, int slices, int nblocks,
                     int rows, int cols) {
  const Pair p = pair_of(X, Y, x, n, y, rows, cols, slices, nblocks, "tc_dots_general");
  block_dots(p, out, x, y, n, 0, false);
}

void tc_dots_voo(const char* X, const char* Y, double* out, int x, int y, int n, int no, int nv) {
  // The exchanged element Y(a,j,i) lies in block i, not in block j, so the slice-wise combination
  // of block_dots cannot be used and W is built from all blocks. Unlike tc_dots, the result is
  // added to out.
  const Pair p = pair_of(X, Y, x, n, y, 1, nv, no, no, "tc_dots_voo");
  // W(a,i,j) = 2 Y(a,i,j) - Y(a,j,i), the whole vector on every process.
  const int64_t B = p.Y.B, size = B * no;
  double* r = mem_alloc_n<double>(size + B + n);
  double *W = r + n, *yb = W + size;
  vec_set(r, n, 0.0);
  for (int64_t q = 0; q < size; ++q) W[q] = 0.0;
  for (int j = 0; j < no; ++j) {
    if (j % msg_nproc == msg_rank) tc_read_block(p.Y, y, j, yb);
    // All processes go through the blocks in the same order, so each broadcast from the owner of j
    // meets its receivers.
    la_msg_doubles(yb, B, j % msg_nproc, 'b');
    for (int i = 0; i < no; ++i) {
      // Slice i of block j goes doubled to W(.,i,j) and subtracted to W(.,j,i). For i = j both hit
      // the same place and leave 2 - 1 = 1 times Y.
      axpy(W + B * j + static_cast<int64_t>(nv) * i, yb + static_cast<int64_t>(nv) * i, nv, 2.0);
      axpy(W + B * i + static_cast<int64_t>(nv) * j, yb + static_cast<int64_t>(nv) * i, nv, -1.0);
    }
  }
  for (int j = msg_rank; j < no; j += msg_nproc)
    for (int k = 0; k < n; ++k) {
      // yb is free for the X blocks now, because Y has been folded into W completely.
      tc_read_block(p.X, x + k, j, yb);
      r[k] += dot(yb, W + B * j, B);
    }
  la_msg_doubles(r, n, 0, '+');
  if (msg_master)
    for (int k = 0; k < n; ++k) out[k] += r[k];
  mem_free(r);
}

// ---- projections and copies -------------------------------------------------------

void tc_project_pair_domains(const char* T, const char* L, int no, int nv) {
  // Rewrites T in place: in slice (i,j) an element (a,b) survives only if both a and b belong to
  // the domain of that pair, and the others become zero.
  const char* routine = "tc_project_pair_domains";
  const TcArray t = tc_array(T, nv, nv, no, no, 1, routine);
  // The list has no*no counts followed by nv index slots per pair: no = 2, nv = 3 gives (2*3 +
  // 2)*2 = 16 = 4 + 12 integers.
  const int64_t nl = (static_cast<int64_t>(no) * nv + no) * no;
  int32_t* list = static_cast<int32_t*>(mem_alloc(4 * nl));
  if (msg_master) {
    // The size is tested before the read and on the master alone, the one process that reads the
    // list from the store.
    if (store_size(L) < 4 * nl) {
      std::printf("\n%d: %s: the pair-domain list '%.16s' holds %lld bytes, %lld needed\n", msg_rank, routine, L,
                  static_cast<long long>(store_size(L)), static_cast<long long>(4 * nl));
      msg_abort();
    }
    store_read(L, 0, list, 4 * nl);
  }
  // The message count is an int, so a long list is sent in pieces of at most 2^28 integers, or
  // 2^30 bytes.
  for (int64_t s = 0; s < nl; s += 1 << 28) {
    const int64_t m = nl - s < (1 << 28) ? nl - s : (1 << 28);
    msg_op(list + s, static_cast<int>(m), MSG_INT, 0, 'b');
  }
  const int64_t ss = static_cast<int64_t>(nv) * nv;
  double* blk = mem_alloc_n<double>(t.B + ss);
  double* out = blk + t.B;
  for (int j = msg_rank; j < no; j += msg_nproc) {
    tc_read_block(t, 0, j, blk);
    for (int i = 0; i < no; ++i) {
      // With no = 2, nv = 3, pair (1,0) has index 1, its count is list[1] and its domain starts at
      // list[4 + 3].
      const int64_t pair = i + static_cast<int64_t>(no) * j;
      const int count = list[pair];
      const int32_t* dom = list + static_cast<int64_t>(no) * no + pair * nv;
      // The count must be checked first, since a value above nv would run into the slots of the
      // next pair.
      if (count < 0 || count > nv) {
        std::printf("\n%d: %s: pair (%d,%d) has a domain of %d orbitals, %d virtual orbitals\n", msg_rank, routine,
                    i, j, count, nv);
        msg_abort();
      }
      for (int q = 0; q < count; ++q)
        if (dom[q] < 0 || dom[q] >= nv) {
          std::printf("\n%d: %s: pair (%d,%d) names virtual orbital %d of %d\n", msg_rank, routine, i, j, dom[q],
                      nv);
          msg_abort();
        }
      double* slice = blk + ss * i;
      // The kept elements are gathered in a zeroed slice and copied back, so an orbital named
      // twice does no harm. For nv = 3 and the domain {0,2}, elements 0, 2, 6 and 8 remain.
      for (int64_t q = 0; q < ss; ++q) out[q] = 0.0;
      for (int qa = 0; qa < count; ++qa)
        for (int qb = 0; qb < count; ++qb) {
          const int64_t e = dom[qa] + static_cast<int64_t>(nv) * dom[qb];
          out[e] = slice[e];
        }
      vec_copy(slice, out, static_cast<int>(ss));
    }
    tc_write_block(t, 0, j, blk);
  }
  mem_free(list);
}

void tc_copy_virtual_subblock(const char* A, const char* B, int sA, int m, int no, int n, int dir) {
  const char* routine = "tc_copy_virtual_subblock";
  // The smaller space is the leading part of the larger one: the first n of m orbitals and the
  // first no of sA slices. A positive dir copies from A to B, otherwise from B to A.
  if (n > m || no > sA) {
    std::printf("\n%d: %s: %d virtual orbitals in a space of %d, %d slices of %d\n", msg_rank, routine, n, m, no, sA);
    msg_abort();
  }
  const TcArray a = tc_array(A, m, m, sA, no, 1, routine), b = tc_array(B, n, n, no, no, 1, routine);
  double* ab = mem_alloc_n<double>(a.B + b.B);
  double* bb = ab + a.B;
  for (int j = msg_rank; j < no; j += msg_nproc) {
    tc_read_block(a, 0, j, ab);
    // B's block is read only as a source, because a copy into B fills it entirely. A's block is
    // read in both directions: as a target it must keep the elements outside the sub-block.
    if (dir <= 0) tc_read_block(b, 0, j, bb);
    for (int i = 0; i < no; ++i)
      for (int q = 0; q < n; ++q) {
        // Column q starts at m*q in A but at n*q in B: with m = 5, n = 3, column 2 starts at 10
        // and at 6.
        double* pa = ab + a.S * i + static_cast<int64_t>(m) * q;
        double* pb = bb + b.S * i + static_cast<int64_t>(n) * q;
        if (dir > 0) vec_copy(pb, pa, n);
        else vec_copy(pa, pb, n);
      }
    if (dir > 0) tc_write_block(b, 0, j, bb);
    else tc_write_block(a, 0, j, ab);
  }
  mem_free(ab);
}
