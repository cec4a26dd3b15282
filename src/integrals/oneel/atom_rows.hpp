// The division of work of the nuclear-attraction-type drivers: the rows of
// atom i (its functions against the functions of atoms 0..i) belong to
// process i mod P. Internal to the one-electron folder.
//
// Row block of atom i: n_i rows by W_i = off[i+1] columns, row by row
// (element (nu, c) at nu W_i + c); columns off[j] .. off[j+1]-1 hold the pair
// (j, i). Pair block (j, i): n_j x n_i, atom j's index fastest (element
// (mu, nu) at mu + n_j nu), j <= i.
#pragma once

#include <cstdint>

#include "moldata/basis.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace int1e_detail {

// Copies the pair block (j, i) into (dir 0) or out of (dir 1) the row block.
inline void row_pair_copy(double* row, double* pair, const int* off, int j, int i, int dir) {
  const int W = off[i + 1], nj = off[j + 1] - off[j], ni = off[i + 1] - off[i];
  for (int nu = 0; nu < ni; ++nu) {
    double* r = row + static_cast<int64_t>(nu) * W + off[j];
    double* p = pair + static_cast<int64_t>(nj) * nu;
    if (dir == 0)
      for (int mu = 0; mu < nj; ++mu) r[mu] = p[mu];
    else
      for (int mu = 0; mu < nj; ++mu) p[mu] = r[mu];
  }
}

// The row block of atom a as a block of the matrix P (storage code): its
// transpose, W_a x n_a with the column index fastest, is the block at rows
// 0.. and columns off[a].. in the convention of mat_block_copy.
inline void row_matrix_copy(double* P, double* row, const int* off, int a, int code, int n, int dir) {
  mat_block_copy(P, row, n, n, code, 0, off[a], off[a + 1], off[a + 1] - off[a], dir);
}

// Output-row pattern. pair(j, i, blocks) writes the ncomp pair blocks of
// (j, i), M^2 doubles apart, M = basis->max_atom_func. The master receives
// every row (in passes of P atoms, process order) and puts it into matrix c
// of out (matrices out_stride doubles apart, storage code, order n), adding
// to what was there when accumulate, else overwriting. Collective.
template <class PairFn>
void output_rows(const Basis* basis, int ncomp, double* out, int64_t out_stride, int code, bool accumulate,
                 PairFn&& pair) {
  const int N = basis->N, n = basis->nfunc, P = msg_nproc;
  const int* off = basis->atom_first;
  const int64_t M = basis->max_atom_func, M2 = M * M;
  const int64_t rowsize = static_cast<int64_t>(n) * M;
  double* rows = mem_alloc_n<double>(ncomp * rowsize + 1);
  double* readback = msg_master && accumulate ? mem_alloc_n<double>(rowsize + 1) : nullptr;
  double* blocks = mem_alloc_n<double>(ncomp * M2 + 1);
  for (int i = msg_rank; i < N; i += P) {
    const int64_t rsz = static_cast<int64_t>(off[i + 1] - off[i]) * off[i + 1];
    vec_set(rows, static_cast<int>(ncomp * rsz), 0.0);
    for (int j = 0; j <= i; ++j) {
      pair(j, i, blocks);
      for (int c = 0; c < ncomp; ++c) row_pair_copy(rows + c * rsz, blocks + c * M2, off, j, i, 0);
    }
    if (!msg_master) {
      msg_op(rows, static_cast<int>(ncomp * rsz), MSG_DOUBLE, 0, 's');
      continue;
    }
    for (int q = 0; q < P; ++q) {
      const int a = i + q;
      if (a >= N) break;
      const int64_t asz = static_cast<int64_t>(off[a + 1] - off[a]) * off[a + 1];
      if (q > 0) msg_op(rows, static_cast<int>(ncomp * asz), MSG_DOUBLE, q, 'r');
      for (int c = 0; c < ncomp; ++c) {
        double* r = rows + c * asz;
        double* m = out + c * out_stride;
        if (accumulate) {
          row_matrix_copy(m, readback, off, a, code, n, 1);
          vec_axpy(r, readback, static_cast<int>(asz), 1.0);
        }
        row_matrix_copy(m, r, off, a, code, n, 0);
      }
    }
  }
  mem_free(rows);
}

// Density-row pattern. The master deals the row blocks of the packed
// density D (ncomp matrices d_stride doubles apart, storage code) out to
// their processes; pair(j, i, dblocks) receives the pair blocks of (j, i)
// (M^2 apart), doubled when j < i for the mirror pair that is not visited.
// The caller sums its own accumulators afterwards. Collective.
template <class PairFn>
void density_rows(const Basis* basis, int ncomp, const double* D, int64_t d_stride, int code, PairFn&& pair) {
  const int N = basis->N, n = basis->nfunc, P = msg_nproc;
  const int* off = basis->atom_first;
  const int64_t M = basis->max_atom_func, M2 = M * M;
  const int64_t rowsize = static_cast<int64_t>(n) * M;
  double* rows = mem_alloc_n<double>(ncomp * rowsize + 1);
  double* blocks = mem_alloc_n<double>(ncomp * M2 + 1);
  for (int i = msg_rank; i < N; i += P) {
    const int64_t rsz = static_cast<int64_t>(off[i + 1] - off[i]) * off[i + 1];
    if (msg_master) {
      // The master's own row is fetched last and stays in the buffer.
      for (int q = P - 1; q >= 0; --q) {
        const int a = i + q;
        if (a >= N) continue;
        const int64_t asz = static_cast<int64_t>(off[a + 1] - off[a]) * off[a + 1];
        for (int c = 0; c < ncomp; ++c)
          row_matrix_copy(const_cast<double*>(D + c * d_stride), rows + c * asz, off, a, code, n, 1);
        if (q > 0) msg_op(rows, static_cast<int>(ncomp * asz), MSG_DOUBLE, q, 's');
      }
    } else {
      msg_op(rows, static_cast<int>(ncomp * rsz), MSG_DOUBLE, 0, 'r');
    }
    for (int j = 0; j <= i; ++j) {
      const int64_t nb = static_cast<int64_t>(off[j + 1] - off[j]) * (off[i + 1] - off[i]);
      for (int c = 0; c < ncomp; ++c) {
        double* b = blocks + c * M2;
        row_pair_copy(rows + c * rsz, b, off, j, i, 1);
        if (j < i) vec_scale(b, static_cast<int>(nb), 2.0);
      }
      pair(j, i, blocks);
    }
  }
  mem_free(rows);
}

}  // namespace int1e_detail
