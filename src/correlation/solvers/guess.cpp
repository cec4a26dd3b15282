/*
 * Finds the smallest elements of a stored diagonal and writes one unit vector per pick, all from
 * one reused buffer.
 */
#include "correlation/solvers/guess.hpp"

#include <cstdint>

#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void amp_unit_guess_vectors(const char* T, const char* D, int nv, int no, int m) {
  if (!msg_master || m <= 0) return;
  const int n = nv * no;
  double* d = mem_alloc_n<double>(2 * static_cast<int64_t>(n) + m);
  double* v = d + n;
  int* idx = mem_alloc_n<int>(m);
  store_read(D, 0, d, 8 * static_cast<int64_t>(n));
  vec_select_smallest(d, v + n, idx, n, m);
  vec_set(v, n, 0.0);
  for (int k = 0; k < m; ++k) {
    v[idx[k]] = 1.0;
    store_write(T, 8 * static_cast<int64_t>(k) * n, v, 8 * static_cast<int64_t>(n));
    // Clearing the element again leaves v all zero for the next pick.
    v[idx[k]] = 0.0;
  }
  mem_free(idx);
  mem_free(d);
}
