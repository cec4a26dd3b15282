#include "runtime/linalg/mult_par.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

constexpr int kTile = 64;        // result tiles of 64 x 64 (the master's C blocks)
constexpr int kPanel = 512;      // columns of a slice product at once (a multiple of kTile)
constexpr int kMaxSlice = 512;   // inner values per slice
int alone_below = kMatMultAlone;  // the master works alone below this work value (several processes)

inline int64_t tri(int64_t j) { return j * (j + 1) / 2; }

void scale_long(double* x, int64_t n, double a) {
  constexpr int64_t kChunk = int64_t{1} << 30;
  for (int64_t s = 0; s < n; s += kChunk) vec_scale(x + s, static_cast<int>(std::min(kChunk, n - s)), a);
}

inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// A process's share of the inner dimension as mat_mult_ld operands:
// op(A)(0 .. n-1, l .. l+w-1) and op(B)(l .. l+w-1, 0 .. m-1).
struct Slices {
  const double* a;
  int lda, codeA;
  const double* b;
  int ldb, codeB;
};

// The layout in which a slice travels to a worker, one contiguous block
// each: the A slice column-major n x w (lda n) when A is column-major, so it
// goes straight from A; otherwise row-major (each row's w values together,
// lda w), copied out. The B slice row-major w x m (ldb m) when B is
// row-major, straight from B; otherwise column-major (ldb w), copied out.
Slices sent_layout(const double* a, const double* b, int n, int m, int w, int codeA, int codeB) {
  return {a, codeA == 1 ? n : w, codeA == 1 ? 1 : -1, b, codeB == -1 ? m : w, codeB == -1 ? -1 : 1};
}

// The slices at inner index l in the sent layout; A and B are read in place
// where the layout allows, else copied into As (n w) and Bs (w m).
Slices slices_to_send(const double* A, const double* B, double* As, double* Bs, int n, int k, int m, int codeA,
                      int codeB, int l, int w) {
  const double* a = As;
  const double* b = Bs;
  if (codeA == 1)
    a = A + static_cast<int64_t>(l) * n;
  else  // A read as its k x n transpose (mat_block_copy's block), through small tiles
    mat_tile_copy(A, As, k, n, -codeA, l, 0, w, n, w);
  if (codeB == -1)
    b = B + static_cast<int64_t>(l) * m;
  else
    mat_tile_copy(B, Bs, k, m, codeB, l, 0, w, m, w);
  return sent_layout(a, b, n, m, w, codeA, codeB);
}

// The master's own slices: dense operands are read in place with their
// leading dimension, packed ones copied out as for sending.
Slices own_slices(const double* A, const double* B, double* As, double* Bs, int n, int k, int m, int codeA, int codeB,
                  int l, int w) {
  Slices s = slices_to_send(A, B, As, Bs, n, k, m, codeA == -1 ? 1 : codeA, codeB == 1 ? -1 : codeB, l, w);
  if (codeA == -1) s = {A + l, k, -1, s.b, s.ldb, s.codeB};  // (i, t) at A[l + t + i k]
  if (codeB == 1) s = {s.a, s.lda, s.codeA, B + l, k, 1};    // (t, j) at B[l + t + j k]
  return s;
}

// The sum over all processes of x (len doubles each) onto the master's x:
// every element is ((x_0 + x_1) + x_2) + ... in rank order, whatever the
// transport. Each process sums one of P contiguous pieces (a reduce-scatter
// in large messages), then the master gathers the pieces. work holds
// P ceil(len / P) doubles. On workers x is left as it was.
void sum_onto_master(double* x, int64_t len, double* work) {
  const int P = msg_nproc, me = msg_rank;
  if (P == 1) return;
  auto off = [&](int q) { return len * q / P; };
  const int64_t mine = off(me + 1) - off(me), piece = ceil_div(len, P);
  // work: the other processes' copies of my piece, slot s for rank s < me
  // and s - 1 above; then the sum (on workers).
  auto slot = [&](int s) { return work + static_cast<int64_t>(s < me ? s : s - 1) * piece; };
  MsgPending pending;
  for (int q = 0; q < P; ++q)
    if (q != me) msg_start_recv(slot(q), mine, MSG_DOUBLE, q, pending);
  for (int q = 0; q < P; ++q)
    if (q != me) msg_start_send(x + off(q), off(q + 1) - off(q), MSG_DOUBLE, q, pending);
  msg_wait(pending);

  // y + 1.0 x is y + x bit for bit.
  double* sum = me == 0 ? x : work + static_cast<int64_t>(P - 1) * piece;
  if (me != 0) vec_copy(sum, slot(0), static_cast<int>(mine));
  for (int q = 1; q < P; ++q) vec_axpy(sum, q == me ? x + off(me) : slot(q), static_cast<int>(mine), 1.0);

  if (me == 0) {
    for (int q = 1; q < P; ++q) msg_start_recv(x + off(q), off(q + 1) - off(q), MSG_DOUBLE, q, pending);
  } else {
    msg_start_send(sum, mine, MSG_DOUBLE, 0, pending);
  }
  msg_wait(pending);
}

// C = betaf C + alpha S over columns j0 .. j0+jw-1 and rows 0 .. rows-1 of C,
// S column-major with leading dimension rows. The C block is read only when
// betaf is not 0, so beta = 0 ignores whatever C held; alpha = 0 leaves
// betaf C.
void update_c(double* C, const double* S, int n, int m, int codeC, int j0, int jw, int rows, double alpha, double betaf,
              double* cblk) {
  if (codeC == 1 && alpha != 0.0) {
    // In place and in one pass: per element the operations of the tiles
    // below (vec_scale or vec_set, then vec_axpy).
    for (int q = 0; q < jw; ++q) {
      double* col = C + static_cast<int64_t>(j0 + q) * n;
      const double* s = S + static_cast<int64_t>(q) * rows;
      if (betaf != 0.0)
        for (int i = 0; i < rows; ++i) col[i] = col[i] * betaf + alpha * s[i];
      else
        for (int i = 0; i < rows; ++i) col[i] = 0.0 + alpha * s[i];
    }
    return;
  }
  for (int q0 = 0; q0 < jw; q0 += kTile) {
    const int qw = std::min(kTile, jw - q0);
    for (int i0 = 0; i0 < rows; i0 += kTile) {
      const int iw = std::min(kTile, rows - i0);
      if (betaf != 0.0) {
        mat_block_copy(C, cblk, n, m, codeC, i0, j0 + q0, iw, qw, 1);
        vec_scale(cblk, iw * qw, betaf);
      } else {
        vec_set(cblk, iw * qw, 0.0);
      }
      if (alpha != 0.0)
        for (int q = 0; q < qw; ++q)
          vec_axpy(cblk + q * iw, S + i0 + static_cast<int64_t>(q0 + q) * rows, iw, alpha);
      mat_block_copy(C, cblk, n, m, codeC, i0, j0 + q0, iw, qw, 0);
    }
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
  timer_op("Matrix Multiply", '-');

  // Work value n k m / (k (n + m) + n m): multiply-adds per element moved.
  // In 128 bits, so no product of 32-bit sizes can wrap.
  const __int128 nkm = static_cast<__int128>(n) * k * m;
  const __int128 moved = static_cast<__int128>(k) * (static_cast<int64_t>(n) + m) + static_cast<__int128>(n) * m;
  if (nkm / moved < (msg_nproc == 1 ? kMatMultAloneOne : alone_below)) {
    if (msg_master) mat_mult_kernel(A, B, C, n, k, m, codeA, codeB, codeC, alpha, beta);
    timer_op("Matrix Multiply", '+');
    return;
  }

  const int P = msg_nproc;
  const int64_t share = ceil_div(k, P);
  const int c = static_cast<int>(ceil_div(share, ceil_div(share, kMaxSlice)));

  // Slices: on a worker the received pair (n c + c m); on the master one
  // pair per worker (they are sent while the master computes) and its own.
  // Then the slice product of one panel of C (n x width), the work of the
  // sum over the processes (P ceil(panel / P)), and on the master a tile
  // for the C blocks. A packed C is formed from the tiles on and above the
  // diagonal: its panels are one tile wide and hold the rows of the tiles
  // i0 <= j0.
  const int width = packed ? kTile : std::min(kPanel, (m + kTile - 1) / kTile * kTile);
  const int64_t pair = (static_cast<int64_t>(n) + m) * c;
  const int64_t pairs = msg_master ? P * pair : pair;
  const int64_t panel_size = static_cast<int64_t>(n) * width;
  const int64_t work_size = P * ceil_div(panel_size, P);
  double* slices = mem_alloc_n<double>(pairs + panel_size + work_size + (msg_master ? kTile * kTile : 0));
  double* panel = slices + pairs;
  double* work = panel + panel_size;
  double* cblk = work + work_size;
  auto pair_a = [&](int p) { return slices + p * pair; };
  auto pair_b = [&](int p) { return slices + p * pair + static_cast<int64_t>(n) * c; };

  double betaf = beta;
  int l = 0;
  while (l < k) {
    // Deal the pass: processes 1 .. P-1 in order, then the master; a width
    // cut at k stays cut (0) for the rest of the pass. The master only
    // starts the sends and goes on to its own slice.
    MsgPending sends;
    Slices own{};
    int w_own = 0;
    for (int p = 1; p < P; ++p) {
      const int w = std::min(c, k - l);
      if (msg_master) {
        if (w > 0) {
          const Slices s = slices_to_send(A, B, pair_a(p), pair_b(p), n, k, m, codeA, codeB, l, w);
          msg_start_send(s.a, static_cast<int64_t>(w) * n, MSG_DOUBLE, p, sends);
          msg_start_send(s.b, static_cast<int64_t>(w) * m, MSG_DOUBLE, p, sends);
        }
      } else if (msg_rank == p) {
        if (w > 0) {
          MsgPending recvs;
          msg_start_recv(pair_a(0), static_cast<int64_t>(w) * n, MSG_DOUBLE, 0, recvs);
          msg_start_recv(pair_b(0), static_cast<int64_t>(w) * m, MSG_DOUBLE, 0, recvs);
          msg_wait(recvs);
        }
        own = sent_layout(pair_a(0), pair_b(0), n, m, w, codeA, codeB);
        w_own = w;
      }
      l += w;
    }
    const int w0 = std::min(c, k - l);
    if (msg_master) {
      if (w0 > 0) own = own_slices(A, B, pair_a(0), pair_b(0), n, k, m, codeA, codeB, l, w0);
      w_own = w0;
    }
    l += w0;

    for (int j0 = 0; j0 < m; j0 += width) {
      const int jw = std::min(width, m - j0);
      const int rows = packed ? std::min(n, j0 + kTile) : n;
      // The process's slice product for these columns, every row at once
      // through the multiplication kernel (column-major, rows apart), then
      // summed onto the master.
      if (w_own > 0) {
        const double* b = own.b + (own.codeB == 1 ? static_cast<int64_t>(j0) * own.ldb : j0);
        mat_mult_ld(own.a, own.lda, b, own.ldb, panel, rows, rows, w_own, jw, own.codeA, own.codeB, 1.0, 0.0);
      } else {
        vec_set(panel, rows * jw, 0.0);
      }
      sum_onto_master(panel, static_cast<int64_t>(rows) * jw, work);
      if (msg_master) update_c(C, panel, n, m, codeC, j0, jw, rows, alpha, betaf, cblk);
    }
    msg_wait(sends);  // long done: every worker had its slices before the first sum
    betaf = 1.0;
  }
  mem_free(slices);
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
