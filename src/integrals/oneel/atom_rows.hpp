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
// code_of(c) gives the storage code of matrix c.
template <class CodeFn, class PairFn>
void output_rows_coded(const Basis* basis, int ncomp, double* out, int64_t out_stride, CodeFn&& code_of,
                       bool accumulate, PairFn&& pair) {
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
        const int code = code_of(c);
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

template <class PairFn>
void output_rows(const Basis* basis, int ncomp, double* out, int64_t out_stride, int code, bool accumulate,
                 PairFn&& pair) {
  output_rows_coded(basis, ncomp, out, out_stride, [code](int) { return code; }, accumulate, pair);
}

// ---- complex (spinor) rows ---------------------------------------------------
// Row block of atom i: 2 n_i rows by W_i = 2 off[i+1] columns, row by row;
// spinor pair block (j, i): 2 n_j x 2 n_i complex numbers, atom j's index
// fastest. Whole matrices packed Hermitian.

inline void zrow_pair_copy(cplx* row, cplx* pair, const int* off, int j, int i, int dir) {
  const int W = 2 * off[i + 1], nj = 2 * (off[j + 1] - off[j]), ni = 2 * (off[i + 1] - off[i]);
  for (int nu = 0; nu < ni; ++nu) {
    cplx* r = row + static_cast<int64_t>(nu) * W + 2 * off[j];
    cplx* p = pair + static_cast<int64_t>(nj) * nu;
    if (dir == 0)
      for (int mu = 0; mu < nj; ++mu) r[mu] = p[mu];
    else
      for (int mu = 0; mu < nj; ++mu) p[mu] = r[mu];
  }
}

inline void zrow_matrix_copy(cplx* P, cplx* row, const int* off, int a, int dir) {
  mat_zblock_copy(P, row, 0, 0, 0, 0, 2 * off[a], 2 * off[a + 1], 2 * (off[a + 1] - off[a]), dir);
}

// Output-row pattern over spinors: pair(j, i, block) writes the spinor pair
// block (j, i) (room for 4 M^2 complex numbers); the master adds every row
// into the packed Hermitian out. Collective.
template <class PairFn>
void output_rows_spinor(const Basis* basis, cplx* out, PairFn&& pair) {
  const int N = basis->N, n = basis->nfunc, P = msg_nproc;
  const int* off = basis->atom_first;
  const int64_t M = basis->max_atom_func;
  const int64_t rowsize = 4 * static_cast<int64_t>(n) * M;
  cplx* rows = mem_alloc_n<cplx>(rowsize + 1);
  cplx* readback = msg_master ? mem_alloc_n<cplx>(rowsize + 1) : nullptr;
  cplx* block = mem_alloc_n<cplx>(4 * M * M + 1);
  for (int i = msg_rank; i < N; i += P) {
    const int64_t rsz = 4 * static_cast<int64_t>(off[i + 1] - off[i]) * off[i + 1];
    vec_zset(rows, static_cast<int>(rsz), 0.0, 0.0);
    for (int j = 0; j <= i; ++j) {
      pair(j, i, block);
      zrow_pair_copy(rows, block, off, j, i, 0);
    }
    if (!msg_master) {
      msg_op(rows, static_cast<int>(2 * rsz), MSG_DOUBLE, 0, 's');
      continue;
    }
    for (int q = 0; q < P; ++q) {
      const int a = i + q;
      if (a >= N) break;
      const int64_t asz = 4 * static_cast<int64_t>(off[a + 1] - off[a]) * off[a + 1];
      if (q > 0) msg_op(rows, static_cast<int>(2 * asz), MSG_DOUBLE, q, 'r');
      zrow_matrix_copy(out, readback, off, a, 1);
      vec_zaxpy(rows, readback, static_cast<int>(asz), 1.0, 0.0);
      zrow_matrix_copy(out, rows, off, a, 0);
    }
  }
  mem_free(rows);
}

// Density-row pattern over spinors: pair(j, i, block) receives the spinor
// pair block (j, i) of the packed Hermitian D, doubled when j < i.
template <class PairFn>
void density_rows_spinor(const Basis* basis, const cplx* D, PairFn&& pair) {
  const int N = basis->N, n = basis->nfunc, P = msg_nproc;
  const int* off = basis->atom_first;
  const int64_t M = basis->max_atom_func;
  const int64_t rowsize = 4 * static_cast<int64_t>(n) * M;
  cplx* rows = mem_alloc_n<cplx>(rowsize + 1);
  cplx* block = mem_alloc_n<cplx>(8 * M * M + 1);  // room for a second block after it
  for (int i = msg_rank; i < N; i += P) {
    const int64_t rsz = 4 * static_cast<int64_t>(off[i + 1] - off[i]) * off[i + 1];
    if (msg_master) {
      for (int q = P - 1; q >= 0; --q) {
        const int a = i + q;
        if (a >= N) continue;
        const int64_t asz = 4 * static_cast<int64_t>(off[a + 1] - off[a]) * off[a + 1];
        zrow_matrix_copy(const_cast<cplx*>(D), rows, off, a, 1);
        if (q > 0) msg_op(rows, static_cast<int>(2 * asz), MSG_DOUBLE, q, 's');
      }
    } else {
      msg_op(rows, static_cast<int>(2 * rsz), MSG_DOUBLE, 0, 'r');
    }
    for (int j = 0; j <= i; ++j) {
      const int nb = 4 * (off[j + 1] - off[j]) * (off[i + 1] - off[i]);
      zrow_pair_copy(rows, block, off, j, i, 1);
      if (j < i) vec_zscale(block, nb, 2.0, 0.0);
      pair(j, i, block);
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
