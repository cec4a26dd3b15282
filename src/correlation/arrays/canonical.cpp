// Semicanonical orbitals of one orbital block.
#include "correlation/arrays/arrays.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Diagonalizes F in the space of columns first .. first+m-1 of C, overwrites those columns in the
// store with the rotated ones and writes the m eigenvalues to E from entry first on. Only the
// master holds data, but the other processes still pass through the multiplications and the
// eigensolver, with null pointers.
void tc_canonicalize_block(const char* F, const char* C, const char* V, const char* E, int n, int first, int m) {
  const int dims[3] = {n, first, m};
  tc_check_dims("tc_canonicalize_block", "the orbital block", dims, 3);
  if (m < 1) return;
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2, nm = static_cast<int64_t>(n) * m,
                mm = static_cast<int64_t>(m) * m;
  double *f = nullptr, *cb = nullptr, *t = nullptr, *v = nullptr, *e = nullptr;
  if (msg_master) {
    // One allocation holds all five arrays, so freeing f releases them together: n = 3, m = 2
    // takes 6 + 2*6 + 4 + 2 = 24 doubles.
    f = mem_alloc_n<double>(nn + 2 * nm + mm + m);
    cb = f + nn;
    t = cb + nm;
    v = t + nm;
    e = v + mm;
    store_read(F, 0, f, 8 * nn);
    store_read(C, 8 * static_cast<int64_t>(first) * n, cb, 8 * nm);
  }
  // T = F Cb, then Fb = Cb^T T packed into F's buffer.
  mat_mult(f, cb, t, n, n, m, 0, 1, 1, 1.0, 0.0);
  mat_mult(cb, t, f, m, n, m, -1, 1, 0, 1.0, 0.0);
  eig_sym_par(f, v, e, m);
  // C'b = Cb V.
  mat_mult(cb, v, t, n, m, m, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    store_write(C, 8 * static_cast<int64_t>(first) * n, t, 8 * nm);
    store_write(E, 8 * static_cast<int64_t>(first), e, 8 * static_cast<int64_t>(m));
    if (V != nullptr) store_write(V, 0, v, 8 * mm);
    mem_free(f);
  }
}
