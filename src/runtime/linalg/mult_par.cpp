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
constexpr int kMasterOnly = 16;  // work value below which the master works alone

inline int64_t tri(int64_t j) { return j * (j + 1) / 2; }

void scale_long(double* x, int64_t n, double a) {
  constexpr int64_t kChunk = int64_t{1} << 30;
  for (int64_t s = 0; s < n; s += kChunk) vec_scale(x + s, static_cast<int>(std::min(kChunk, n - s)), a);
}

inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// op(A)(0 .. n-1, l .. l+w-1) with each row's w values contiguous (A read as
// its k x n transpose under -codeA), and op(B)(l .. l+w-1, 0 .. m-1) with
// each column's w values contiguous.
void extract_slices(const double* A, const double* B, double* As, double* Bs, int n, int k, int m, int codeA, int codeB,
                    int l, int w) {
  if (w < 1) return;
  // mat_tile_copy gets what mat_block_copy gets, transposing through small
  // blocks (a plain transposed read strides through memory).
  mat_tile_copy(A, As, k, n, -codeA, l, 0, w, n, w);
  mat_tile_copy(B, Bs, k, m, codeB, l, 0, w, m, w);
}

}  // namespace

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
  if (nkm / moved < kMasterOnly) {
    if (msg_master) mat_mult_kernel(A, B, C, n, k, m, codeA, codeB, codeC, alpha, beta);
    timer_op("Matrix Multiply", '+');
    return;
  }

  const int P = msg_nproc;
  const int64_t share = ceil_div(k, P);
  const int c = static_cast<int>(ceil_div(share, ceil_div(share, kMaxSlice)));

  // A slice (n c), B slice (c m), the slice product of one panel of C
  // (n x width), and on the master a tile for the C block. A packed C is
  // formed from the tiles on and above the diagonal: its panels are one
  // tile wide and hold the rows of the tiles i0 <= j0.
  const int width = packed ? kTile : std::min(kPanel, (m + kTile - 1) / kTile * kTile);
  const int64_t slice = static_cast<int64_t>(n + static_cast<int64_t>(m)) * c;
  const int64_t panel_size = static_cast<int64_t>(n) * width;
  double* As = mem_alloc_n<double>(slice + panel_size + (msg_master ? kTile * kTile : 0));
  double* Bs = As + static_cast<int64_t>(n) * c;
  double* panel = Bs + static_cast<int64_t>(m) * c;
  double* cblk = panel + panel_size;

  double betaf = beta;
  int l = 0;
  while (l < k) {
    // Deal the pass: processes 1 .. P-1 in order, then the master; a width
    // cut at k stays cut (0) for the rest of the pass.
    int own = 0;
    for (int p = 1; p < P; ++p) {
      const int w = std::min(c, k - l);
      if (msg_master) {
        extract_slices(A, B, As, Bs, n, k, m, codeA, codeB, l, w);
        la_msg_doubles(As, static_cast<int64_t>(w) * n, p, 's');
        la_msg_doubles(Bs, static_cast<int64_t>(w) * m, p, 's');
      } else if (msg_rank == p) {
        la_msg_doubles(As, static_cast<int64_t>(w) * n, 0, 'r');
        la_msg_doubles(Bs, static_cast<int64_t>(w) * m, 0, 'r');
        own = w;
      }
      l += w;
    }
    const int w0 = std::min(c, k - l);
    if (msg_master) {
      extract_slices(A, B, As, Bs, n, k, m, codeA, codeB, l, w0);
      own = w0;
    }
    l += w0;

    for (int j0 = 0; j0 < m; j0 += width) {
      const int jw = std::min(width, m - j0);
      const int rows = packed ? std::min(n, j0 + kTile) : n;
      // The process's slice product for these columns, every row at once
      // through the multiplication kernel (column-major, rows apart), then
      // summed onto the master.
      if (own > 0)
        mat_mult_ld(As, own, Bs + static_cast<int64_t>(j0) * own, own, panel, rows, rows, own, jw, -1, 1, 1.0, 0.0);
      else
        vec_set(panel, rows * jw, 0.0);
      la_msg_doubles(panel, static_cast<int64_t>(rows) * jw, 0, '+');
      if (!msg_master) continue;
      for (int q0 = 0; q0 < jw; q0 += kTile) {
        const int qw = std::min(kTile, jw - q0);
        for (int i0 = 0; i0 < rows; i0 += kTile) {
          const int iw = std::min(kTile, rows - i0);
          // C block = betaf C block + alpha (sum of the slice products). The
          // block is read only when betaf is not 0, so beta = 0 ignores
          // whatever C held; alpha = 0 leaves betaf C.
          if (betaf != 0.0) {
            mat_block_copy(C, cblk, n, m, codeC, i0, j0 + q0, iw, qw, 1);
            vec_scale(cblk, iw * qw, betaf);
          } else {
            vec_set(cblk, iw * qw, 0.0);
          }
          if (alpha != 0.0)
            for (int q = 0; q < qw; ++q)
              vec_axpy(cblk + q * iw, panel + i0 + static_cast<int64_t>(q0 + q) * rows, iw, alpha);
          mat_block_copy(C, cblk, n, m, codeC, i0, j0 + q0, iw, qw, 0);
        }
      }
    }
    betaf = 1.0;
  }
  mem_free(As);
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
