// Storage-code block transfers and packed-matrix arithmetic. The packed
// routines walk the triangle row by row (row i of the lower triangle starts
// at i(i+1)/2) and hand every row to the vector kernels.
#include "runtime/linalg/mat.hpp"

#include <cmath>
#include <cstdint>

#include "runtime/linalg/la_detail.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"

namespace {

using la_detail::conjugate;
using la_detail::mul;

// Storage code 1 (column-major big of nrows rows): column k of the block is
// rows i0 .. i0 + ni - 1 of column j0 + k, moved by copy(dst, src, ni).
template <class T, class Copy>
void copy_columns(T* big, T* blk, int nrows, int i0, int j0, int ni, int nj, bool put, Copy copy) {
  // The column offset is widened to 64 bits before it is multiplied by nrows, so a matrix with
  // more elements than an int counts is still addressed correctly. The block itself is dense with
  // ni as its column stride.
  for (int k = 0; k < nj; ++k) {
    T* col = big + i0 + static_cast<int64_t>(j0 + k) * nrows;
    if (put)
      copy(col, blk + static_cast<int64_t>(k) * ni, ni);
    else
      copy(blk + static_cast<int64_t>(k) * ni, col, ni);
  }
}

// Storage code -1 (row-major big of ncols columns): element (l, k) of the
// block is big(i0 + l, j0 + k), passed through f in either direction.
template <class T, class F>
void copy_transposed(T* big, T* blk, int ncols, int i0, int j0, int ni, int nj, bool put, F f) {
  // The same f serves both directions, so it has to be its own inverse for a put followed by a get
  // to return the original block. The identity and the conjugation passed below both are.
  for (int k = 0; k < nj; ++k)
    for (int l = 0; l < ni; ++l) {
      T& b = big[static_cast<int64_t>(i0 + l) * ncols + (j0 + k)];
      T& s = blk[l + static_cast<int64_t>(k) * ni];
      if (put)
        b = f(s);
      else
        s = f(b);
    }
}

}  // namespace

// Codes 1 and -1 go to the column and transposed helpers. The packed codes share the walk below,
// where code 2 and code -2 differ only in which side of the diagonal is negated.
void mat_block_copy(double* big, double* blk, int nrows, int ncols, int code, int i0, int j0, int ni, int nj, int dir) {
  const bool put = dir == 0;
  if (code == 1) {
    copy_columns(big, blk, nrows, i0, j0, ni, nj, put, vec_copy);
    return;
  }
  if (code == -1) {
    copy_transposed(big, blk, ncols, i0, j0, ni, nj, put, [](double v) { return v; });
    return;
  }
  if (code != 0 && code != 2 && code != -2) return;
  const bool neg_upper = code == -2;  // elements i <= j stored negated
  const bool neg_lower = code == 2;   // elements i > j stored negated
  if (put) {
    // Upper elements first, lower ones second: a position covered twice
    // keeps the element from below the diagonal.
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < nj; ++k)
        for (int l = 0; l < ni; ++l) {
          const int64_t i = i0 + l, j = j0 + k;
          // Each pass handles one side of the diagonal. For a 2 x 2 block at (0, 0), elements (0,
          // 1) and (1, 0) both map to position 1; the first pass writes (0, 1) and the second
          // replaces it with (1, 0).
          if ((pass == 0) != (i <= j)) continue;
          const double v = blk[l + static_cast<int64_t>(k) * ni];
          if (i <= j)
            big[tri(j) + i] = neg_upper ? -v : v;
          else
            big[tri(i) + j] = neg_lower ? -v : v;
        }
    return;
  }
  // A get needs no second pass: every block element has its own destination, and two of them may
  // read the same packed position without harm.
  for (int k = 0; k < nj; ++k)
    for (int l = 0; l < ni; ++l) {
      const int64_t i = i0 + l, j = j0 + k;
      double& s = blk[l + static_cast<int64_t>(k) * ni];
      if (i <= j) {
        const double v = big[tri(j) + i];
        s = neg_upper ? -v : v;
      } else {
        const double v = big[tri(i) + j];
        s = neg_lower ? -v : v;
      }
    }
}

void mat_zblock_copy(cplx* big, cplx* blk, int nrows, int ncols, int code, int i0, int j0, int ni, int nj, int dir) {
  const bool put = dir == 0;
  if (code == 1) {
    copy_columns(big, blk, nrows, i0, j0, ni, nj, put, vec_zcopy);
    return;
  }
  if (code == -1) {  // adjoint storage: conjugate in both directions
    copy_transposed(big, blk, ncols, i0, j0, ni, nj, put, conjugate);
    return;
  }
  // Packed Hermitian storage: mat_block_copy's walk, the lower half conjugated
  // rather than negated, so a loop of its own.
  if (code != 0) return;
  if (put) {
    // For a square block on the diagonal every element below it shares a position with one above,
    // so the second pass could only overwrite what the first stored. It is skipped, and the
    // block's lower half is never read. Other blocks need both passes, since their lower elements
    // may have no upper partner.
    const bool diag_square = i0 == j0 && ni == nj;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && diag_square) break;
      for (int k = 0; k < nj; ++k)
        for (int l = 0; l < ni; ++l) {
          const int64_t i = i0 + l, j = j0 + k;
          if ((pass == 0) != (i <= j)) continue;
          const cplx v = blk[l + static_cast<int64_t>(k) * ni];
          if (i <= j)
            big[tri(j) + i] = v;
          else
            big[tri(i) + j] = conjugate(v);
        }
    }
    return;
  }
  for (int k = 0; k < nj; ++k)
    for (int l = 0; l < ni; ++l) {
      const int64_t i = i0 + l, j = j0 + k;
      blk[l + static_cast<int64_t>(k) * ni] = i <= j ? big[tri(j) + i] : conjugate(big[tri(i) + j]);
    }
}

// y is scaled and then accumulated while x is still being read, so x and y must not overlap. In
// the packed mode each row is used twice: as row i in the dot product and as column i in the axpy.
void mat_sym_vec(const double* A, const double* x, double* y, int n, int m, int mode, double alpha, double beta) {
  vec_scale(y, n, beta);
  if (mode == 0) {
    const double* row = A;
    for (int i = 0; i < n; ++i) {
      y[i] += alpha * vec_dot(row, x, i + 1);
      // The length is i, not i + 1, because the dot product has already taken the diagonal. With n
      // = 2 and A = {a, b, c}, row 1 adds alpha (b x0 + c x1) to y1 and alpha b x1 to y0.
      vec_axpy(y, row, i, alpha * x[i]);  // the upper half: A(j, i) = row_i[j], j < i
      row += i + 1;
    }
  } else if (mode > 0) {
    for (int j = 0; j < m; ++j) vec_axpy(y, A + static_cast<int64_t>(j) * n, n, alpha * x[j]);
  } else {
    for (int i = 0; i < n; ++i) y[i] += alpha * vec_dot(A + static_cast<int64_t>(i) * m, x, m);
  }
}

// Each row or column is scaled just before its update, so beta touches only the old values. The
// full modes must be exactly 1 or -1, unlike mat_sym_vec, which looks only at the sign; any other
// mode leaves A unscaled too.
void mat_sym_rank2_update(double* A, const double* x, const double* y, int n, int m, int mode, double alpha,
                          double beta) {
  const bool scale = beta != 1.0;
  if (mode == 0) {
    // Halving alpha makes the two axpys add up to the symmetrised product. With alpha = 1, x = (1,
    // 2), y = (3, 4), element (1, 0) gains 3 + 2 = 5, and each diagonal element gains alpha x_i
    // y_i.
    const double h = alpha / 2;
    double* row = A;
    for (int i = 0; i < n; ++i) {
      if (scale) vec_scale(row, i + 1, beta);
      vec_axpy(row, y, i + 1, h * x[i]);  // (alpha/2) x_i y_j
      vec_axpy(row, x, i + 1, h * y[i]);  // (alpha/2) y_i x_j
      row += i + 1;
    }
  } else if (mode == 1) {
    for (int j = 0; j < m; ++j) {
      double* col = A + static_cast<int64_t>(j) * n;
      if (scale) vec_scale(col, n, beta);
      vec_axpy(col, x, n, alpha * y[j]);
    }
  } else if (mode == -1) {
    for (int i = 0; i < n; ++i) {
      double* row = A + static_cast<int64_t>(i) * m;
      if (scale) vec_scale(row, m, beta);
      vec_axpy(row, y, m, alpha * x[i]);
    }
  }
}

void mat_herm_vec(const cplx* A, const cplx* x, cplx* y, int n, int m, int mode, double alpha_re, double alpha_im,
                  double beta) {
  const cplx alpha{alpha_re, alpha_im};
  vec_zscale(y, n, beta, 0.0);
  if (mode == 0) {
    // Row i of the lower triangle holds conj X(i, j) for j <= i, which is
    // X(j, i) of the upper half.
    const cplx* row = A;
    for (int i = 0; i < n; ++i) {
      // The product needs X(i, j) x_j while the row stores conj X(i, j), so the dot product has to
      // conjugate its first argument. The diagonal is included here and left out of the axpy
      // below, which keeps it from counting twice.
      y[i] += mul(alpha, vec_zdotc(row, x, i + 1));
      const cplx f = mul(alpha, x[i]);
      vec_zaxpy(y, row, i, f.real(), f.imag());
      row += i + 1;
    }
  } else if (mode > 0) {
    for (int j = 0; j < m; ++j) {
      const cplx f = mul(alpha, x[j]);
      vec_zaxpy(y, A + static_cast<int64_t>(j) * n, n, f.real(), f.imag());
    }
  } else {
    // Adjoint storage also keeps conjugated rows, so the conjugating dot product restores the
    // matrix element here as well.
    for (int i = 0; i < n; ++i) y[i] += mul(alpha, vec_zdotc(A + static_cast<int64_t>(i) * m, x, m));
  }
}

void mat_herm_rank2_update(cplx* A, const cplx* x, const cplx* y, int n, int m, int mode, double alpha_re,
                           double alpha_im, double beta) {
  const cplx alpha{alpha_re, alpha_im};
  if (mode == 0) {
    const cplx h{alpha_re / 2, alpha_im / 2};
    const bool scale = beta != 1.0;
    // Packed row j holds X(i, j) for i <= j: add (alpha/2)(x_i conj(y_j) + y_i conj(x_j)).
    cplx* row = A;
    // The diagonal gains alpha Re(x_j conj(y_j)), so it stays real only while alpha is real; a
    // nonzero alpha_im would put an imaginary part there.
    for (int j = 0; j < n; ++j) {
      if (scale) vec_zscale(row, j + 1, beta, 0.0);
      const cplx f = mul(h, conjugate(y[j]));
      const cplx g = mul(h, conjugate(x[j]));
      vec_zaxpy(row, x, j + 1, f.real(), f.imag());
      vec_zaxpy(row, y, j + 1, g.real(), g.imag());
      row += j + 1;
    }
  } else if (mode == 1) {
    for (int j = 0; j < m; ++j) {
      cplx* col = A + static_cast<int64_t>(j) * n;
      vec_zscale(col, n, beta, 0.0);
      const cplx f = mul(alpha, conjugate(y[j]));
      vec_zaxpy(col, x, n, f.real(), f.imag());
    }
  } else if (mode == -1) {
    // alpha multiplies the stored elements as given. Read back through the adjoint code, the
    // matrix therefore gains conj(alpha) x_i conj(y_j).
    for (int i = 0; i < n; ++i) {
      cplx* row = A + static_cast<int64_t>(i) * m;
      vec_zscale(row, m, beta, 0.0);
      const cplx f = mul(alpha, conjugate(x[i]));
      vec_zaxpy(row, y, m, f.real(), f.imag());
    }
  }
}

void mat_transpose_combine(double* A, const double* B, int n, double a, double b) {
  // Pairs (i, j), (j, i) are read before either is written, so B may be A.
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i <= j; ++i) {
      const double bij = B[i + j * n], bji = B[j + i * n];
      // A separate branch is needed because 0 times a NaN or infinity is NaN: with a = 0, A may
      // hold uninitialised values. On the diagonal both assignments write the same value, computed
      // from elements read beforehand.
      if (a == 0.0) {
        A[i + j * n] = b * bji;
        A[j + i * n] = b * bij;
      } else {
        const double aij = A[i + j * n], aji = A[j + i * n];
        A[i + j * n] = a * aij + b * bji;
        A[j + i * n] = a * aji + b * bij;
      }
    }
}

void mat_ztranspose_combine(cplx* A, const cplx* B, int n, double a, double b) {
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i <= j; ++i) {
      // Both names hold values that are already conjugated, so bji goes to (i, j) and bij to (j,
      // i) with no further sign change.
      const cplx bij = conjugate(B[i + j * n]), bji = conjugate(B[j + i * n]);
      if (a == 0.0) {
        A[i + j * n] = {b * bji.real(), b * bji.imag()};
        A[j + i * n] = {b * bij.real(), b * bij.imag()};
      } else {
        const cplx aij = A[i + j * n], aji = A[j + i * n];
        A[i + j * n] = {a * aij.real() + b * bji.real(), a * aij.imag() + b * bji.imag()};
        A[j + i * n] = {a * aji.real() + b * bij.real(), a * aji.imag() + b * bij.imag()};
      }
    }
}

double mat_trace(const double* A, const double* B, int n, int codeA, int codeB) {
  double s = 0.0;
  if (B == nullptr) {
    // i(i + 3)/2 is the row start i(i + 1)/2 plus i; for i = 2 it gives 5, the last of the six
    // elements of a packed 3 x 3 matrix.
    for (int64_t i = 0; i < n; ++i) s += codeA != 0 ? A[i * n + i] : A[i * (i + 3) / 2];
    return s;
  }
  if (codeA != 0 || (codeB != 0 && codeB != 1)) return 0.0;
  double off = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double* row = A + tri(i);
    if (codeB == 0) {
      const double* brow = B + tri(i);
      for (int64_t j = 0; j < i; ++j) off += row[j] * brow[j];
      s += row[i] * brow[i];
    } else {
      // The packed element stands for both A(i, j) and A(j, i), so it multiplies the sum of the
      // two mirrored elements of B, which need not be equal.
      for (int64_t j = 0; j < i; ++j) off += row[j] * (B[i + j * n] + B[j + i * n]);
      s += row[i] * B[i + i * n];
    }
  }
  // With both matrices packed each off-diagonal product stands for two equal terms; with a full B
  // both were already summed. For A = {1, 2, 3} and B = {4, 5, 6}, s = 22 and off = 10 give 42.
  return codeB == 0 ? s + 2.0 * off : s + off;
}

double mat_herm_trace_product(const cplx* A, const cplx* B, int n) {
  double diag = 0.0, off = 0.0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      const cplx a = A[tri(i) + j], b = B[tri(i) + j];
      // This is Re(a conj(b)). Term (j, i) of the trace is the conjugate of term (i, j), so the
      // imaginary parts cancel and the real part counts twice off the diagonal.
      const double t = a.real() * b.real() + a.imag() * b.imag();
      if (j == i)
        diag += t;
      else
        off += t;
    }
  return diag + 2.0 * off;
}

void mat_add_diag(double* A, int n, int code, double a) {
  // The full index i n + i is the same for both orientations, so only zero or nonzero matters in
  // code.
  for (int64_t i = 0; i < n; ++i) (code != 0 ? A[i * n + i] : A[i * (i + 3) / 2]) += a;
}

void mat_add_diag_vec(double* A, const double* x, int n, int code, double a) {
  for (int64_t i = 0; i < n; ++i) (code != 0 ? A[i * n + i] : A[i * (i + 3) / 2]) += a * x[i];
}

void mat_sym_scale_diag(double* A, int n, double a) {
  for (int64_t i = 0; i < n; ++i) A[i * (i + 3) / 2] *= a;
}

void mat_sym_scale_dd(double* A, const double* d, int n) {
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) A[tri(i) + j] *= d[i] * d[j];
}

void mat_sym_scale_invsqrt_deriv(double* A, const double* e, int n) {
  // The closed form involves no difference of eigenvalues, so equal or nearly equal ones cause no
  // 0/0. For e = 1 and 4 the factor is -1/(2 + 4) = -1/6, matching (1/2 - 1)/(4 - 1). All e must
  // be positive.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j)
      A[tri(i) + j] *= -1.0 / (std::sqrt(e[j] * e[j] * e[i]) + std::sqrt(e[j] * e[i] * e[i]));
}

void mat_scale_columns(double* A, const double* d, int n, int m, int mode) {
  for (int j = 0; j < m; ++j) {
    // Modes 1 and 2 take the modulus, so negative d_j are accepted, but a zero gives an infinite
    // factor. For d_j = -16 mode 1 yields 1/4 and mode 2 yields 1/2; applying mode 2 twice equals
    // mode 1 once.
    double f;
    if (mode == 1)
      f = 1.0 / std::sqrt(std::fabs(d[j]));
    else if (mode == 2)
      f = std::sqrt(std::sqrt(1.0 / std::fabs(d[j])));
    else
      f = d[j];
    vec_scale(A + static_cast<int64_t>(j) * n, n, f);
  }
}

void mat_scale_vec(double* A, const double* d, int n, int m, int mode) {
  if (mode == 1 || mode == -1) {
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < n; ++i) A[j * n + i] *= mode == 1 ? d[j] : d[i];
  } else if (mode == 0) {
    // Here m is the order of the matrix and n is not read. Diagonal elements are multiplied by 2
    // d_i.
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j <= i; ++j) A[tri(i) + j] *= d[i] + d[j];
  }
}

void mat_sym_pack_add(double* A, const double* B, int n, int flag, double a) {
  if (flag == 0) {
    // The half averages each mirrored pair; on the diagonal the same element is added twice, which
    // gives a B_ii in full.
    const double h = a * 0.5;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j <= i; ++j) A[tri(i) + j] += h * (B[i + j * n] + B[j + i * n]);
  } else {
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j <= i; ++j) {
        const double v = a * B[tri(i) + j];
        A[i + j * n] += v;
        // The mirrored write is skipped on the diagonal, where it would add the value a second
        // time.
        if (j != i) A[j + i * n] += v;
      }
  }
}

void mat_add_block(double* C, const double* B, int ld, int i0, int j0, int ni, int nj, double a) {
  for (int k = 0; k < nj; ++k)
    vec_axpy(C + i0 + static_cast<int64_t>(j0 + k) * ld, B + static_cast<int64_t>(k) * ni, ni, a);
}

void mat_zadd_block(cplx* C, const cplx* B, int ld, int i0, int j0, int ni, int nj, double a) {
  for (int k = 0; k < nj; ++k)
    vec_zaxpy_real(C + i0 + static_cast<int64_t>(j0 + k) * ld, B + static_cast<int64_t>(k) * ni, ni, a);
}

void mat_zget_block(const cplx* A, cplx* B, int ld, int i0, int j0, int ni, int nj, double a) {
  for (int k = 0; k < nj; ++k)
    vec_zaxpy_real(B + static_cast<int64_t>(k) * ni, A + i0 + static_cast<int64_t>(j0 + k) * ld, ni, a);
}

void mat_add_block4(double* C, const double* B, int nc, int nb, int c0, int b0, int a0, int mc, int mb, int ma,
                    int flag, double a) {
  for (int64_t k = 0; k < ma; ++k)
    for (int64_t l = 0; l < mb; ++l) {
      // The flag tells which of the two outer block indices runs faster. With ma = 2, mb = 3, mc =
      // 4, the run for k = 1, l = 0 starts at 12 under flag 1 and at 4 otherwise.
      const int64_t src = flag == 1 ? (k * mb + l) * mc : (l * ma + k) * mc;
      vec_axpy(C + ((a0 + k) * nb + (b0 + l)) * nc + c0, B + src, mc, a);
    }
}

void mat_sym_swap(double* A, int p, int q, int n) {
  auto sw = [](double& u, double& v) {
    const double t = u;
    u = v;
    v = t;
  };
  // Only the stored triangle is touched, so the partners are found in three ranges of k: below p,
  // between p and q, and above q. Element (q, p) maps onto itself and is left alone. For p = 0, q
  // = 2, n = 3, positions 0 and 5 are exchanged, then 1 and 4, while 3 stays.
  const int64_t tp = tri(p), tq = tri(q);
  sw(A[tp + p], A[tq + q]);
  for (int64_t k = 0; k < p; ++k) sw(A[tp + k], A[tq + k]);
  for (int64_t k = p + 1; k < q; ++k) sw(A[tri(k) + p], A[tq + k]);
  for (int64_t k = q + 1; k < n; ++k) sw(A[tri(k) + p], A[tri(k) + q]);
}

void mat_sym_block_order(double* A, int n) {
  auto at = [A](int64_t i, int64_t j) { return i >= j ? A[tri(i) + j] : A[tri(j) + i]; };
  // Rows 0 to lo are protected: every swap uses rows above lo in index, so the order reached for
  // earlier columns is not disturbed there.
  int lo = 0;
  for (int c = 0; c < n - 1; ++c) {
    // Each turn of the inner loop either lowers r or leaves, so it ends. If the only coupling of
    // column 0 in a 4 x 4 matrix is at row 3, swaps (2, 3) and (1, 2) bring it to row 1, and lo
    // becomes 1.
    int r = n - 1;
    while (r > lo) {
      // The test is for exact zero, so a tiny rounding residue counts as a coupling.
      if (at(r, c) == 0.0) {
        --r;
        continue;
      }
      // The scan looks for the nearest zero above row r. The bound s >= lo is tested first, which
      // also keeps the index from going negative.
      int s = r - 1;
      while (s >= lo && at(s, c) != 0.0) --s;
      // When no zero lies between lo and r, rows lo + 1 to r are all coupled to column c and
      // nothing is left to gather.
      if (s > lo) {
        mat_sym_swap(A, s, r, n);  // the coupling moves up to row s
        --r;
      } else {
        break;
      }
    }
    // The run just gathered joins the protected range; with no coupling beyond lo, r has come down
    // to lo and the range is unchanged. The swaps are applied to A alone and the permutation is
    // not reported to the caller.
    lo = r;
  }
}
