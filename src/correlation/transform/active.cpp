// Steps of the active-space transformation: the last two atomic-orbital
// indices of the Coulomb-type array taken to the m active orbitals, and the
// result gathered on the master as the packed pair-of-pairs array.
#include <algorithm>
#include <cstdint>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

void check_range(const char* routine, int N, int f, int m) {
  const int dims[3] = {N, f, m};
  tc_check_dims(routine, "a dimension", dims, 3);
}

// The arrays of one step: the input (in_rows, in_cols, m, m) and the output
// (out_rows, out_cols, m, m), created here; cols -1 marks packed slices.
struct StepArrays {
  TcArray in, out;
};

StepArrays step_arrays(const char* routine, const char* in, int in_rows, int in_cols, const char* out, int out_rows,
                       int out_cols, int N, int f, int m) {
  check_range(routine, N, f, m);
  const TcArray i = tc_array(in, in_rows, in_cols, m, m, 1, routine);
  tc_create_array(out, out_rows, out_cols, m, m, 1);
  return {i, tc_array(out, out_rows, out_cols, m, m, 1, routine)};
}

// The shared frame: C_f (N x m) read by the master and broadcast, then for
// every own block the input read, form(out, in, C_f) and the output written
// at the same slot.
template <class Form>
void active_step(const TcArray& out, const TcArray& in, const char* C, int N, int f, int m, Form form) {
  const int64_t Nm = static_cast<int64_t>(N) * m;
  double* cb = mem_alloc_n<double>(Nm + in.B + out.B);
  double *ib = cb + Nm, *ob = ib + in.B;
  if (msg_master) store_read(C, 8 * static_cast<int64_t>(f) * N, cb, 8 * Nm);
  la_msg_doubles(cb, Nm, 0, 'b');
  for (int64_t s = msg_rank; s < m; s += msg_nproc) {
    tc_read_block(in, 0, s, ib);
    form(ob, ib, cb);
    tc_write_block(out, 0, s, ob);
  }
  mem_free(cb);
}

}  // namespace

void tran_step_a(const char* out, const char* in, const char* C, int N, int f, int m) {
  const auto [i, o] = step_arrays("tran_step_a", in, N, -1, out, N, m, N, f, m);
  // Every slice t: the packed symmetric (mu nu|t s) times C_f.
  active_step(o, i, C, N, f, m, [&](double* ob, const double* ib, const double* cb) {
    for (int t = 0; t < m; ++t) mat_mult_kernel(ib + i.S * t, cb, ob + o.S * t, N, N, m, 0, 1, 1, 1.0, 0.0);
  });
}

void tran_step_b(const char* out, const char* in, const char* C, int N, int f, int m) {
  const auto [i, o] = step_arrays("tran_step_b", in, N, m, out, m, -1, N, f, m);
  // Every slice t: the lower triangle of C_f^T in_t; in_t is the slice
  // (mu nu|t s) times C_f, so the product C_f^T (mu nu|t s) C_f is symmetric.
  active_step(o, i, C, N, f, m, [&](double* ob, const double* ib, const double* cb) {
    for (int t = 0; t < m; ++t) mat_mult_kernel(cb, ib + i.S * t, ob + o.S * t, m, N, m, -1, 1, 0, 1.0, 0.0);
  });
}

void tran_collect_blocks(const char* out, const char* in, int m) {
  const char* routine = "tran_collect_blocks";
  tc_check_dims(routine, "a dimension", &m, 1);
  const TcArray i = tc_array(in, m, -1, m, m, 1, routine);
  const int64_t M = static_cast<int64_t>(m) * (m + 1) / 2, total = M * (M + 1) / 2;
  double* blk = mem_alloc_n<double>(i.B + (msg_master ? total : 0));
  double* packed = blk + i.B;
  for (int64_t j = 0; j < m; ++j) {
    const int owner = static_cast<int>(j % msg_nproc);
    if (msg_rank == owner) tc_read_block(i, 0, j, blk);
    if (owner != 0) {
      if (msg_rank == owner) la_msg_doubles(blk, i.B, 0, 's');
      if (msg_master) la_msg_doubles(blk, i.B, owner, 'r');
    }
    if (!msg_master) continue;
    // Slice r of block j holds (pq|r j) for every pq; the pairs pq <= jr
    // fill the packed row of jr.
    for (int64_t r = 0; r <= j; ++r) {
      const int64_t jr = j * (j + 1) / 2 + r;
      vec_copy(packed + jr * (jr + 1) / 2, blk + i.S * r, static_cast<int>(jr + 1));
    }
  }
  if (msg_master) store_write(out, 0, packed, 8 * total);
  mem_free(blk);
}

void tran_scatter_packed_pairs(const char* in, const char* out, int k, int m) {
  const char* routine = "tran_scatter_packed_pairs";
  const int dims[2] = {k, m};
  tc_check_dims(routine, "a dimension", dims, 2);
  tc_create_array(out, m, -1, m, m, 1);
  const TcArray o = tc_array(out, m, -1, m, m, 1, routine);
  const int64_t M = static_cast<int64_t>(m) * (m + 1) / 2, total = M * (M + 1) / 2;
  double* blk = mem_alloc_n<double>(o.B + (msg_master ? total : 0));
  double* P = blk + o.B;
  if (msg_master) store_read(in, 8 * k * total, P, 8 * total);
  for (int64_t j = 0; j < m; ++j) {
    const int owner = static_cast<int>(j % msg_nproc);
    if (msg_master) {
      // Slice r: column pair(j, r) of the symmetric M x M matrix.
      for (int64_t r = 0; r < m; ++r) {
        const int64_t c = j >= r ? j * (j + 1) / 2 + r : r * (r + 1) / 2 + j;
        for (int64_t pq = 0; pq < M; ++pq)
          blk[o.S * r + pq] = P[pq >= c ? pq * (pq + 1) / 2 + c : c * (c + 1) / 2 + pq];
      }
      if (owner != 0) la_msg_doubles(blk, o.B, owner, 's');
    } else if (msg_rank == owner) {
      la_msg_doubles(blk, o.B, 0, 'r');
    }
    if (msg_rank == owner) tc_write_block(o, 0, j, blk);
  }
  mem_free(blk);
}

void tran_back_step_c(const char* in, const char* out, const char* C, int N, int f, int m) {
  const auto [i, o] = step_arrays("tran_back_step_c", in, m, -1, out, N, m, N, f, m);
  active_step(o, i, C, N, f, m, [&](double* ob, const double* ib, const double* cb) {
    for (int t = 0; t < m; ++t) mat_mult_kernel(cb, ib + i.S * t, ob + o.S * t, N, m, m, 1, 0, 1, 1.0, 0.0);
  });
}

void tran_back_step_b(const char* in, const char* out, const char* C, int N, int f, int m) {
  const auto [i, o] = step_arrays("tran_back_step_b", in, N, m, out, N, -1, N, f, m);
  double* full = mem_alloc_n<double>(static_cast<int64_t>(N) * N);
  // The full in_t C_f^T, then its lower triangle as it stands.
  active_step(o, i, C, N, f, m, [&](double* ob, const double* ib, const double* cb) {
    for (int t = 0; t < m; ++t) {
      mat_mult_kernel(ib + i.S * t, cb, full, N, m, N, 1, -1, 1, 1.0, 0.0);
      double* slice = ob + o.S * t;
      for (int64_t mu = 0; mu < N; ++mu)
        for (int64_t nu = 0; nu <= mu; ++nu) slice[mu * (mu + 1) / 2 + nu] = full[mu + N * nu];
    }
  });
  mem_free(full);
}

void tran_back_step_a(const char* in, const char* out, const char* C, int N, int f, int m) {
  const char* routine = "tran_back_step_a";
  check_range(routine, N, f, m);
  const TcArray i = tc_array(in, N, -1, m, m, 1, routine);
  tc_create_array(out, N, -1, N, m, 1);
  const TcArray o = tc_array(out, N, -1, N, m, 1, routine);
  active_step(o, i, C, N, f, m, [&](double* ob, const double* ib, const double* cb) {
    mat_mult_kernel(ib, cb, ob, static_cast<int>(i.S), m, N, 1, -1, 1, 1.0, 0.0);
  });
}

namespace {

int64_t pair_index(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

}  // namespace

void tran_pack_pair_integrals(const char* out, const char* in, int n) {
  const char* routine = "tran_pack_pair_integrals";
  tc_check_dims(routine, "the order", &n, 1);
  const TcArray i = tc_array(in, n, n, n, n, 1, routine);
  const int64_t M = static_cast<int64_t>(n) * (n + 1) / 2, total = M * (M + 1) / 2;
  double* packed = mem_alloc_n<double>(total + i.B);
  double* blk = packed + total;
  std::fill_n(packed, total, 0.0);
  // Block s holds (pq|rs) at p + n (r + n q); every pair-of-pairs element
  // with RS = pair(s, r), r <= s, and PQ = pair(q, p) <= RS comes from here.
  for (int64_t s = msg_rank; s < n; s += msg_nproc) {
    tc_read_block(i, 0, s, blk);
    for (int64_t r = 0; r <= s; ++r) {
      const int64_t rs = s * (s + 1) / 2 + r;
      double* row = packed + rs * (rs + 1) / 2;
      for (int64_t q = 0; q <= s; ++q)
        for (int64_t p = 0; p <= (q < s ? q : r); ++p) row[q * (q + 1) / 2 + p] = blk[p + n * (r + n * q)];
    }
  }
  la_msg_doubles(packed, total, 0, '+');
  if (msg_master) store_write(out, 0, packed, 8 * total);
  mem_free(packed);
}

void tran_unpack_pair_density(const char* in, const char* out, int n) {
  const char* routine = "tran_unpack_pair_density";
  tc_check_dims(routine, "the order", &n, 1);
  const TcArray o = tc_array(out, n, n, n, n, 1, routine);
  const int64_t M = static_cast<int64_t>(n) * (n + 1) / 2, total = M * (M + 1) / 2;
  double* P = mem_alloc_n<double>(total + o.B);
  double* blk = P + total;
  if (msg_master) store_read(in, 0, P, 8 * total);
  la_msg_doubles(P, total, 0, 'b');
  for (int64_t s = msg_rank; s < n; s += msg_nproc) {
    for (int64_t q = 0; q < n; ++q)
      for (int64_t r = 0; r < n; ++r) {
        const int64_t rs = pair_index(s, r);
        for (int64_t p = 0; p < n; ++p) {
          const int64_t pq = pair_index(q, p);
          blk[p + n * (r + n * q)] = P[pq >= rs ? pq * (pq + 1) / 2 + rs : rs * (rs + 1) / 2 + pq];
        }
      }
    tc_write_block(o, 0, s, blk);
  }
  mem_free(P);
}

void tran_pack_square(const char* out, const char* in, int n) {
  tc_check_dims("tran_pack_square", "the order", &n, 1);
  if (!msg_master) return;
  const int64_t nn = static_cast<int64_t>(n) * n, np = static_cast<int64_t>(n) * (n + 1) / 2;
  double* a = mem_alloc_n<double>(nn + np);
  store_read(in, 0, a, 8 * nn);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) a[nn + i * (i + 1) / 2 + j] = a[i + n * j];
  store_write(out, 0, a + nn, 8 * np);
  mem_free(a);
}

void tran_unpack_square(const char* in, const char* out, int n) {
  tc_check_dims("tran_unpack_square", "the order", &n, 1);
  if (!msg_master) return;
  const int64_t nn = static_cast<int64_t>(n) * n, np = static_cast<int64_t>(n) * (n + 1) / 2;
  double* a = mem_alloc_n<double>(nn + np);
  store_read(in, 0, a + nn, 8 * np);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) a[i + n * j] = a[j + n * i] = a[nn + i * (i + 1) / 2 + j];
  store_write(out, 0, a, 8 * nn);
  mem_free(a);
}
