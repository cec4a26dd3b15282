// Printers of distributed arrays and of the largest amplitudes.
#include <cmath>
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Prints the blocks in order on the master, which holds one block at a time and fetches it from
// its owner. All processes must make the call with the same shape, or the sends and receives do
// not pair up.
void tc_print_blocks(const char* name, int rows, int cols, int slices, int nblocks) {
  const TcArray a = tc_array(name, rows, cols, slices, nblocks, 1, "tc_print_blocks");
  double* blk = mem_alloc_n<double>(a.B > 0 ? a.B : 1);
  for (int b = 0; b < nblocks; ++b) {
    const int owner = b % msg_nproc;
    if (owner == msg_rank) tc_read_block(a, 0, b, blk);
    // Blocks owned by rank 0 are already in the master's buffer and need no message.
    if (owner != 0) {
      if (msg_rank == owner) la_msg_doubles(blk, a.B, 0, 's');
      if (msg_master) la_msg_doubles(blk, a.B, owner, 'r');
    }
    if (!msg_master) continue;
    for (int r = 0; r < slices; ++r) {
      std::printf("%s(%d,%d):\n", name, r, b);
      mat_print(blk + a.S * r, rows, cols == -1 ? 0 : cols);
    }
  }
  if (msg_master) std::fflush(stdout);
  mem_free(blk);
}

namespace {

// The m entries of largest modulus of a master-only vector of n values, in
// order; returns how many were selected.
int select_master(const char* name, int rows, int cols, int count, double** values, int** index,
                  const char* routine) {
  const TcArray a = tc_array(name, rows, cols, 0, 0, 1, routine);
  const int64_t n = a.S;
  // A negative count selects nothing, and a count above n is cut to n.
  const int m = static_cast<int>(count < n ? (count > 0 ? count : 0) : n);
  // The selected values follow the n elements in the same allocation. *values therefore points n
  // entries into it, and the callers must step back by n before freeing.
  double* x = mem_alloc_n<double>(n + m + 1);
  int* idx = static_cast<int*>(mem_alloc(4 * (static_cast<int64_t>(m) + 1)));
  tc_read_block(a, 0, 0, x);
  vec_select_largest_abs(x, x + n, idx, static_cast<int>(n), m);
  *values = x + n;
  *index = idx;
  return m;
}

}  // namespace

void tc_print_largest_singles(const char* name, int off, int no, int nv, int count, double thr) {
  if (!msg_master) return;
  double* v;
  int* idx;
  const int m = select_master(name, nv, no, count, &v, &idx, "tc_print_largest_singles");
  // The values come in decreasing modulus, so the first one below thr ends the list. An index
  // splits as a + nv*i: with nv = 4, no = 3, off = 0, index 9 is i = 2, a = 1 and prints as 3 ->
  // 5.
  for (int k = 0; k < m && !(std::fabs(v[k]) < thr); ++k)
    std::printf(" %2d    -> %3d     : %10.7lf\n", off + idx[k] / nv + 1, off + no + idx[k] % nv + 1, v[k]);
  std::fflush(stdout);
  // Steps back over the nv*no elements to the start of the allocation made in select_master.
  mem_free(v - (no * static_cast<int64_t>(nv)));
}

void tc_print_largest_one_index(const char* name, int off, int n, int count, double thr) {
  if (!msg_master) return;
  double* v;
  int* idx;
  const int m = select_master(name, 1, n, count, &v, &idx, "tc_print_largest_one_index");
  for (int k = 0; k < m && !(std::fabs(v[k]) < thr); ++k)
    std::printf(" %2d    -> *     : %10.7lf\n", off + idx[k] + 1, v[k]);
  std::fflush(stdout);
  mem_free(v - n);
}

namespace {

// Keeps the m entries of largest modulus of (val, gidx)[0 .. len), earlier
// entries first among equal moduli, in decreasing modulus at the front.
int reselect(double* val, int64_t* gidx, int len, int m, double* wv, int* sel, int64_t* wg) {
  const int k = m < len ? m : len;
  vec_select_largest_abs(val, wv, sel, len, k);
  // The indices are collected in wg first, because writing them straight into gidx could overwrite
  // an entry that a later sel[q] still refers to.
  for (int q = 0; q < k; ++q) wg[q] = gidx[sel[q]];
  for (int q = 0; q < k; ++q) {
    val[q] = wv[q];
    gidx[q] = wg[q];
  }
  return k;
}

}  // namespace

void tc_print_largest_doubles(const char* name, int off, int no, int nv, int count, double thr) {
  // Each process reduces its own blocks to its M largest entries and the master merges these
  // lists. Nothing is lost, as an entry among the M largest overall is also among the M largest of
  // its process.
  const TcArray a = tc_array(name, nv, nv, no, no, 1, "tc_print_largest_doubles");
  const int64_t B = a.B, total = B * no;
  const int M = static_cast<int>(count < total ? (count > 0 ? count : 0) : total);
  // A single block can supply at most M entries to the final list, so no more are taken from it.
  const int mb = static_cast<int>(B < M ? B : M);
  // Candidate list of up to 2M entries (M kept plus M arriving) and scratch.
  const int64_t cap = 2 * static_cast<int64_t>(M) + 1;
  double* blk = mem_alloc_n<double>(B + 2 * cap);
  double *val = blk + B, *wv = val + cap;
  int64_t* gidx = mem_alloc_n<int64_t>(2 * cap);
  int64_t* wg = gidx + cap;
  int* sel = mem_alloc_n<int>(cap);
  int len = 0;
  for (int j = msg_rank; j < no; j += msg_nproc) {
    tc_read_block(a, 0, j, blk);
    vec_select_largest_abs(blk, val + len, sel, static_cast<int>(B), mb);
    // sel counts within the block, and adding j*B makes the index unique over the whole array, so
    // it survives the merging.
    for (int q = 0; q < mb; ++q) gidx[len + q] = j * B + sel[q];
    len = reselect(val, gidx, len + mb, M, wv, sel, wg);
  }
  if (msg_master) {
    // The count travels first, and the values and indices follow only if it is positive. The
    // sending branch below must keep the same order.
    for (int p = 1; p < msg_nproc; ++p) {
      int32_t n = 0;
      msg_op(&n, 1, MSG_INT, p, 'r');
      if (n > 0) {
        msg_op(val + len, n, MSG_DOUBLE, p, 'r');
        msg_op(gidx + len, n, MSG_INT64, p, 'r');
      }
      len = reselect(val, gidx, len + n, M, wv, sel, wg);
    }
    const int64_t s = static_cast<int64_t>(nv) * nv;
    for (int k = 0; k < len && !(std::fabs(val[k]) < thr); ++k) {
      // The index is a + nv*b + s*(i + no*j). With no = 2, nv = 3, off = 0, e = 32 gives q = 3 and
      // r = 5, hence i = j = 1, a = 2, b = 1, printed as 2, 2 -> 5, 4.
      const int64_t e = gidx[k], q = e / s, r = e % s;
      std::printf(" %2d,%2d -> %3d,%3d : %10.7lf\n", off + static_cast<int>(q % no) + 1,
                  off + static_cast<int>(q / no) + 1, off + no + static_cast<int>(r % nv) + 1,
                  off + no + static_cast<int>(r / nv) + 1, val[k]);
    }
    std::fflush(stdout);
  } else {
    int32_t n = len;
    msg_op(&n, 1, MSG_INT, 0, 's');
    if (n > 0) {
      msg_op(val, n, MSG_DOUBLE, 0, 's');
      msg_op(gidx, n, MSG_INT64, 0, 's');
    }
  }
  mem_free(blk);
}
