#include "runtime/linalg/mult_par.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "runtime/linalg/la_detail.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

using la_detail::scale_long;

int alone_below = kMatMultAlone;  // the master works alone below this work value (several processes)

// The column blocks of C: process p forms columns first[p] .. first[p+1]-1.
// A full C is cut into nearly equal blocks of whole 8-column groups; a
// packed C into whole tiles of kMatMultStair, balanced by the rows each
// tile column holds (rows up to the end of its tile). Any split gives the
// same bits: each element is the kernel's chain, formed by one process.
std::vector<int> column_blocks(int m, bool packed, int P) {
  std::vector<int> first(P + 1, m);
  first[0] = 0;
  const int unit = packed ? kMatMultStair : 8;
  const int units = (m + unit - 1) / unit;
  if (!packed) {
    for (int p = 1; p < P; ++p) first[p] = std::min(m, static_cast<int>(int64_t{units} * p / P) * unit);
    return first;
  }
  // Tile t costs t + 1: cut where the running cost first reaches p / P.
  const int64_t total = int64_t{units} * (units + 1) / 2;
  int64_t cost = 0;
  int p = 1;
  for (int t = 0; t < units && p < P; ++t) {
    cost += t + 1;
    while (p < P && cost * P >= total * p) first[p++] = std::min(m, (t + 1) * unit);
  }
  return first;
}

// Rows of C a column block needs: all n, or for a packed C those of the
// tiles up to the block's last one.
int block_rows(int n, int j1, bool packed) { return packed ? std::min(n, j1) : n; }

// Moves columns j0 .. j0+w-1, rows 0 .. rows-1 of C (n x m under codeC)
// between C and the dense panel (leading dimension rows); dir as
// mat_block_copy (0 puts the panel into C). A packed C goes one tile column
// at a time, as mat_mult_kernel moves it: each strip holds the rows down to
// its own diagonal tile, so a position covered twice within a strip keeps
// the element from below the diagonal and nothing from the tiles below the
// diagonal is stored. strip holds rows kMatMultStair doubles.
void move_panel(double* C, double* panel, int n, int m, int codeC, int j0, int w, int rows, int dir, double* strip) {
  const bool packed = codeC == 0 || codeC == 2;
  for (int s = 0; s < w; s += kMatMultStair) {
    const int sw = std::min(kMatMultStair, w - s), sr = packed ? std::min(rows, j0 + s + kMatMultStair) : rows;
    if (dir == 0)
      for (int c = 0; c < sw; ++c)
        vec_copy(strip + static_cast<int64_t>(c) * sr, panel + static_cast<int64_t>(s + c) * rows, sr);
    mat_block_copy(C, strip, n, m, codeC, 0, j0 + s, sr, sw, dir);
    if (dir != 0)
      for (int c = 0; c < sw; ++c)
        vec_copy(panel + static_cast<int64_t>(s + c) * rows, strip + static_cast<int64_t>(c) * sr, sr);
  }
}

}  // namespace

int mat_mult_set_alone(int work_value) {
  const int previous = alone_below;
  alone_below = work_value;
  return previous;
}

void la_msg_doubles(double* buf, int64_t n, int node, int op) {
  // Pieces of 2^27 doubles (1 GiB) keep msg_op's byte offsets far from
  // 32-bit limits.
  constexpr int64_t kPiece = int64_t{1} << 27;
  for (int64_t s = 0; s < n; s += kPiece)
    msg_op(buf + s, static_cast<int>(std::min(kPiece, n - s)), MSG_DOUBLE, node, op);
}

void mat_mult_slice(const double* Aslice, const double* Bslice, double* Ctile, int ni, int kc, int nj) {
  if (kc <= 0 || ni < 1 || nj < 1) return;
  // row p of the slice: (p, l) at p kc + l (transposed storage, code -1);
  // column q: (l, q) at q kc + l (code 1)
  mat_mult_ld(Aslice, kc, Bslice, kc, Ctile, ni, ni, kc, nj, -1, 1, 1.0, 1.0);
}

void mat_mult(const double* A, const double* B, double* C, int n, int k, int m, int codeA, int codeB, int codeC,
              double alpha, double beta) {
  const bool packed = codeC == 0 || codeC == 2;
  if (k < 1) {
    if (msg_master && n > 0 && m > 0) scale_long(C, packed ? tri(n) : static_cast<int64_t>(n) * m, beta);
    return;
  }
  if (n < 1 || m < 1) return;

  // Work value n k m / (k (n + m) + n m): multiply-adds per element moved.
  // In 128 bits, so no product of 32-bit sizes can wrap. A product the
  // master does alone is no stage of its own: it is not timed, since the
  // timer's barrier and sums would cost the other processes more than the
  // product (its time counts in the caller's section).
  const __int128 nkm = static_cast<__int128>(n) * k * m;
  const __int128 moved = static_cast<__int128>(k) * (static_cast<int64_t>(n) + m) + static_cast<__int128>(n) * m;
  if (nkm / moved < (msg_nproc == 1 ? kMatMultAloneOne : alone_below)) {
    if (msg_master) mat_mult_kernel(A, B, C, n, k, m, codeA, codeB, codeC, alpha, beta);
    return;
  }
  timer_op("Matrix Multiply", '-');

  // The master scales C as the kernel does, then every process forms one
  // column block of C = C + alpha op(A) op(B) with the kernel's chains:
  // it receives all of A, its columns of op(B) (k x w, column-major) and,
  // when beta is not 0, those of beta C; the master puts the blocks back.
  const int P = msg_nproc, me = msg_rank;
  double ab[2] = {alpha, beta};
  msg_op(ab, 2, MSG_DOUBLE, 0, 'b');
  if (msg_master) scale_long(C, packed ? tri(n) : static_cast<int64_t>(n) * m, beta);
  if (ab[0] == 0.0) {
    timer_op("Matrix Multiply", '+');
    return;
  }
  const std::vector<int> first = column_blocks(m, packed, P);
  auto width = [&](int p) { return first[p + 1] - first[p]; };
  auto rows = [&](int p) { return block_rows(n, first[p + 1], packed); };
  const int64_t a_size = codeA == 1 || codeA == -1 ? static_cast<int64_t>(n) * k : tri(n);

  // Buffers: a worker's A, B block and C panel; on the master the B blocks
  // of codes other than 1 and the C panels of results other than code 1,
  // one per process, and a strip.
  int64_t b_need = 0, c_need = 0;
  for (int p = 0; p < P; ++p) {
    if (!msg_master && p != me) continue;
    if (!msg_master || codeB != 1) b_need += static_cast<int64_t>(k) * width(p);
    if (!msg_master || codeC != 1) c_need += static_cast<int64_t>(rows(p)) * width(p);
  }
  const int64_t strip_size = msg_master ? static_cast<int64_t>(n) * kMatMultStair : 0;
  double* buf = mem_alloc_n<double>((msg_master ? 0 : a_size) + b_need + c_need + strip_size + 1);
  double* a_buf = buf;
  double* b_buf = a_buf + (msg_master ? 0 : a_size);
  double* c_buf = b_buf + b_need;
  double* strip = c_buf + c_need;

  const double* a = msg_master ? A : a_buf;
  la_msg_doubles(msg_master ? const_cast<double*>(A) : a_buf, a_size, 0, 'b');

  // Process p's B block and C panel (on the master, into C itself for code 1).
  std::vector<const double*> bblk(P);
  std::vector<double*> cpan(P);
  {
    double* bnext = b_buf;
    double* cnext = c_buf;
    for (int p = 0; p < P; ++p) {
      if (!msg_master && p != me) continue;
      if (msg_master && codeB == 1) {
        bblk[p] = B + static_cast<int64_t>(first[p]) * k;
      } else {
        bblk[p] = bnext;
        if (msg_master) mat_tile_copy(B, bnext, k, m, codeB, 0, first[p], k, width(p), k);
        bnext += static_cast<int64_t>(k) * width(p);
      }
      if (msg_master && codeC == 1) {
        cpan[p] = C + static_cast<int64_t>(first[p]) * n;
      } else {
        cpan[p] = cnext;
        if (msg_master && codeC != 1) move_panel(C, cnext, n, m, codeC, first[p], width(p), rows(p), 1, strip);
        cnext += static_cast<int64_t>(rows(p)) * width(p);
      }
    }
  }

  const bool with_c = ab[1] != 0.0;  // beta 0: the panels start as zeros
  MsgPending pending;
  if (msg_master) {
    for (int p = 1; p < P; ++p) {
      if (width(p) == 0) continue;
      msg_start_send(bblk[p], static_cast<int64_t>(k) * width(p), MSG_DOUBLE, p, pending);
      if (with_c) msg_start_send(cpan[p], static_cast<int64_t>(rows(p)) * width(p), MSG_DOUBLE, p, pending);
    }
  } else if (width(me) > 0) {
    msg_start_recv(const_cast<double*>(bblk[me]), static_cast<int64_t>(k) * width(me), MSG_DOUBLE, 0, pending);
    if (with_c)
      msg_start_recv(cpan[me], static_cast<int64_t>(rows(me)) * width(me), MSG_DOUBLE, 0, pending);
    else
      std::fill(cpan[me], cpan[me] + static_cast<int64_t>(rows(me)) * width(me), 0.0);
  }
  if (!msg_master) msg_wait(pending);

  mat_mult_columns(a, bblk[me], cpan[me], n, k, codeA, first[me], width(me), rows(me), packed, ab[0]);

  if (msg_master) {
    msg_wait(pending);  // the panels' sends are done before they take the results
    for (int p = 1; p < P; ++p)
      if (width(p) > 0) msg_start_recv(cpan[p], static_cast<int64_t>(rows(p)) * width(p), MSG_DOUBLE, p, pending);
    msg_wait(pending);
    if (codeC != 1)
      for (int p = 0; p < P; ++p) move_panel(C, cpan[p], n, m, codeC, first[p], width(p), rows(p), 0, strip);
  } else if (width(me) > 0) {
    msg_start_send(cpan[me], static_cast<int64_t>(rows(me)) * width(me), MSG_DOUBLE, 0, pending);
    msg_wait(pending);
  }
  mem_free(buf);
  timer_op("Matrix Multiply", '+');
}

void mat_mult_test(const int* nabc_master, int nnn) {
  int nabc[96] = {};
  if (msg_master) std::copy(nabc_master, nabc_master + 96, nabc);
  msg_op(nabc, 96, MSG_INT, 0, 'b');
  msg_op(&nnn, 1, MSG_INT, 0, 'b');
  const int64_t budget = static_cast<int64_t>(nnn) * 1000000;

  for (int t = 0; t < 32; ++t) {
    const int na = nabc[3 * t], nb = nabc[3 * t + 1], nc = nabc[3 * t + 2];
    // Multiply-adds of one product: up to 2^93 for 32-bit sizes, so 128-bit.
    const __int128 work = static_cast<__int128>(na) * nb * nc;
    if (work == 0) break;
    if (na < 0 || nb < 0 || nc < 0) {
      if (msg_master) std::printf(" multiply test: negative size in NA=%d, NB=%d, NC=%d\n", na, nb, nc);
      msg_barrier();
      msg_abort();
    }
    const int64_t reps = work < 0 ? 1 : std::max<int64_t>(1, static_cast<int64_t>(budget / work));
    double* A = nullptr;
    double* B = nullptr;
    double* C = nullptr;
    if (msg_master) {
      std::printf("NA=%4d, NB=%4d, NC=%4d, M=%5" PRId64 ": ", na, nb, nc, reps);
      std::fflush(stdout);
      A = mem_alloc_n<double>(static_cast<int64_t>(na) * nb);
      B = mem_alloc_n<double>(static_cast<int64_t>(nb) * nc);
      C = mem_alloc_n<double>(static_cast<int64_t>(na) * nc);
      for (int64_t j = 0; j < nb; ++j)
        for (int64_t i = 0; i < na; ++i)
          A[i + j * na] = 1.0 / (static_cast<double>(i) + 1.0 + static_cast<double>(j * j));
      for (int64_t c = 0; c < nc; ++c)
        for (int64_t j = 0; j < nb; ++j)
          B[j + c * nb] = 1.0 / (static_cast<double>(j * j) + 1.0 + static_cast<double>(c));
    }
    timer_op("matrix multiply", '0');
    timer_op("matrix multiply", '-');
    for (int64_t r = 0; r < reps; ++r) {
      if (msg_nproc == 1)
        mat_mult_kernel(A, B, C, na, nb, nc, 1, 1, 1, 1.0, 0.0);
      else
        mat_mult(A, B, C, na, nb, nc, 1, 1, 1, 1.0, 0.0);
    }
    timer_op("matrix multiply", '+');
    const double secs = timer_op("matrix multiply", 't');
    if (msg_master) {
      std::printf(" t=%5.1lf, f=%5.1lf\n", secs, static_cast<double>(work) * 1e-6 * static_cast<double>(reps) / secs);
      std::fflush(stdout);
      mem_free(A);
    }
  }
}
