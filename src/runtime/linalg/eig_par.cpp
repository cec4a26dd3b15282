// Parallel Householder reduction and back-transformation, and the parallel
// application of plane rotations.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Rows per process below which the reduction stays on the master: two
// broadcasts and one sum per step would outweigh the work.
constexpr int kParMinRows = 101;
// Rows of a rotation piece.
constexpr int kRotPiece = 128;
int64_t rotations_alone = kRotationsAlone;  // rows times rotations up to which the master works alone

// Local position of row k = q P + r on its owner r.
inline int64_t row_offset(int k, int P) {
  const int64_t q = k / P, r = k % P;
  return q * ((q - 1) * P + 2 * r + 2) / 2;
}

}  // namespace

int64_t eig_rows_local_size(int n) {
  const int P = msg_nproc;
  int64_t size = 0;
  for (int k = msg_rank; k < n; k += P) size += k + 1;
  return size;
}

void eig_rows_scatter(const double* A, double* local, int n) {
  const int P = msg_nproc;
  for (int k = 0; k < n; ++k) {
    const int owner = k % P;
    if (msg_master) {
      if (owner == 0)
        vec_copy(local + row_offset(k, P), A + tri(k), k + 1);
      else
        msg_op(const_cast<double*>(A + tri(k)), k + 1, MSG_DOUBLE, owner, 's');
    } else if (msg_rank == owner) {
      msg_op(local + row_offset(k, P), k + 1, MSG_DOUBLE, 0, 'r');
    }
  }
}

void eig_rows_gather(double* A, const double* local, int n) {
  const int P = msg_nproc;
  for (int k = 0; k < n; ++k) {
    const int owner = k % P;
    if (msg_master) {
      if (owner == 0)
        vec_copy(A + tri(k), local + row_offset(k, P), k + 1);
      else
        msg_op(A + tri(k), k + 1, MSG_DOUBLE, owner, 'r');
    } else if (msg_rank == owner) {
      msg_op(const_cast<double*>(local + row_offset(k, P)), k + 1, MSG_DOUBLE, 0, 's');
    }
  }
}

void eig_rows_matvec(const double* local, const double* u, double* p, int k) {
  const int P = msg_nproc;
  vec_set(p, k, 0.0);
  for (int i = msg_rank; i < k; i += P) {
    const double* r = local + row_offset(i, P);
    p[i] += vec_dot(r, u, i + 1);
    vec_axpy(p, r, i, u[i]);
  }
}

void eig_rows_rank2(double* local, const double* u, const double* q, int k) {
  const int P = msg_nproc;
  for (int i = msg_rank; i < k; i += P) {
    double* r = local + row_offset(i, P);
    vec_axpy(r, u, i + 1, 0.5 * q[i]);
    vec_axpy(r, q, i + 1, 0.5 * u[i]);
  }
}

void eig_tridiagonalize_par(double* A, double* d, double* f, int n) {
  if (n < 1) return;
  const int P = msg_nproc;
  double* local = mem_alloc_n<double>(eig_rows_local_size(n));
  // d and f of the workers, then u, p and q'.
  double* work = mem_alloc_n<double>(5 * static_cast<int64_t>(n));
  if (!msg_master) {
    d = work;
    f = work + n;
  }
  double* ubuf = work + 2 * static_cast<int64_t>(n);
  double* p = ubuf + n;
  double* q = p + n;
  eig_rows_scatter(A, local, n);

  for (int k = n - 1; k >= 1; --k) {
    const int owner = k % P;
    double* u = ubuf;
    d[k] = f[k] = 0.0;
    if (msg_rank == owner) {
      // The serial step on the owner's copy of row k.
      double* r = local + row_offset(k, P);
      u = r;
      eig_reflect_row(r, &d[k], &f[k], k);
    }
    msg_op(u, k, MSG_DOUBLE, owner, 'b');
    if (vec_max_abs(u, k) == 0.0) continue;
    eig_rows_matvec(local, u, p, k);
    msg_op(p, k, MSG_DOUBLE, owner, '+');
    if (msg_rank == owner) {
      // q' = -2 p + (u.p) u = 2 q of the serial step.
      const double up = vec_dot(u, p, k);
      for (int i = 0; i < k; ++i) q[i] = -2.0 * p[i];
      vec_axpy(q, u, k, up);
    }
    msg_op(q, k, MSG_DOUBLE, owner, 'b');
    eig_rows_rank2(local, u, q, k);
  }

  msg_op(d + 1, n - 1, MSG_DOUBLE, 0, '+');
  msg_op(f + 1, n - 1, MSG_DOUBLE, 0, '+');
  if (msg_master) d[0] = local[0];
  eig_rows_gather(A, local, n);
  mem_free(local);
}

int eig_vecs_local_count(int n) { return msg_rank < n ? (n - 1 - msg_rank) / msg_nproc + 1 : 0; }

void eig_vecs_scatter(const double* V, double* local, int n) {
  const int P = msg_nproc;
  const int nloc = eig_vecs_local_count(n);
  double* buf = mem_alloc_n<double>(n);
  for (int i = 0; i < n; ++i) {
    const int owner = i % P;
    if (msg_master) {
      for (int t = 0; t < n; ++t) buf[t] = V[static_cast<int64_t>(t) * n + i];
      if (owner != 0) msg_op(buf, n, MSG_DOUBLE, owner, 's');
    } else if (msg_rank == owner) {
      msg_op(buf, n, MSG_DOUBLE, 0, 'r');
    }
    if (msg_rank == owner)
      for (int t = 0; t < n; ++t) local[static_cast<int64_t>(t) * nloc + i / P] = buf[t];
  }
  mem_free(buf);
}

void eig_vecs_gather(double* V, const double* local, int n) {
  const int P = msg_nproc;
  const int nloc = eig_vecs_local_count(n);
  double* buf = mem_alloc_n<double>(n);
  for (int i = 0; i < n; ++i) {
    const int owner = i % P;
    const int li = i / P;
    if (msg_rank == owner)
      for (int t = 0; t < n; ++t) buf[t] = local[static_cast<int64_t>(t) * nloc + li];
    if (msg_master) {
      if (owner != 0) msg_op(buf, n, MSG_DOUBLE, owner, 'r');
      for (int t = 0; t < n; ++t) V[static_cast<int64_t>(t) * n + i] = buf[t];
    } else if (msg_rank == owner) {
      msg_op(buf, n, MSG_DOUBLE, 0, 's');
    }
  }
  mem_free(buf);
}

void eig_back_transform_par(const double* A, double* V, int n) {
  if (n < 1) return;
  const int P = msg_nproc;
  const int nloc = eig_vecs_local_count(n);
  double* local = mem_alloc_n<double>(std::max<int64_t>(1, static_cast<int64_t>(nloc) * n));
  // u_k, its own components, and the n dot products.
  double* u = mem_alloc_n<double>(3 * static_cast<int64_t>(n));
  double* uown = u + n;
  double* dot = uown + n;
  eig_vecs_scatter(V, local, n);
  if (n > 2) {
    for (int k = 2; k < n; ++k) {
      if (msg_master) vec_copy(u, A + tri(k), k);
      msg_op(u, k, MSG_DOUBLE, 0, 'b');
      // Own components i < k: i = rank, rank + P, ...
      const int kl = msg_rank < k ? (k - 1 - msg_rank) / P + 1 : 0;
      for (int li = 0; li < kl; ++li) uown[li] = u[li * P + msg_rank];
      for (int t = 0; t < n; ++t) dot[t] = vec_dot(uown, local + static_cast<int64_t>(t) * nloc, kl);
      msg_op(dot, n, MSG_DOUBLE, 0, '+');
      msg_op(dot, n, MSG_DOUBLE, 0, 'b');
      for (int t = 0; t < n; ++t) vec_axpy(local + static_cast<int64_t>(t) * nloc, uown, kl, -dot[t]);
    }
  }
  eig_vecs_gather(V, local, n);
  mem_free(local);
}

namespace {

// First vector of process p's share when n vectors are dealt in P
// consecutive runs.
inline int vector_share(int n, int p, int P) { return static_cast<int>(static_cast<int64_t>(n) * p / P); }

// eig_back_transform over all processes: the master broadcasts the
// reflections and hands each process a run of vectors, which it transforms
// on its own and returns (each vector keeps the bits of the serial call).
void back_transform_shared(const double* A, double* V, int n) {
  const int P = msg_nproc;
  const int64_t np = tri(n);
  const int j0 = vector_share(n, msg_rank, P), nv = vector_share(n, msg_rank + 1, P) - j0;
  double* R = msg_master ? const_cast<double*>(A) : mem_alloc_n<double>(np + static_cast<int64_t>(nv) * n);
  double* own = msg_master ? V : R + np;
  la_msg_doubles(R, np, 0, 'b');
  // The runs of vectors between the master (op master_op with every other
  // process) and the workers (worker_op with the master).
  auto exchange = [&](int master_op, int worker_op) {
    if (!msg_master) {
      la_msg_doubles(own, static_cast<int64_t>(nv) * n, 0, worker_op);
      return;
    }
    for (int p = 1; p < P; ++p) {
      const int a = vector_share(n, p, P), b = vector_share(n, p + 1, P);
      la_msg_doubles(V + static_cast<int64_t>(a) * n, static_cast<int64_t>(b - a) * n, p, master_op);
    }
  };
  exchange('s', 'r');
  eig_back_transform_vectors(R, own, n, nv);
  exchange('r', 's');
  if (!msg_master) mem_free(R);
}

}  // namespace

void eig_sym_par(double* A, double* V, double* e, int n) {
  if (n < 1) return;
  const bool parallel = msg_nproc > 1 && n / msg_nproc >= kParMinRows;
  if (!parallel) {
    if (msg_master) eig_sym(A, V, e, n);
    return;
  }
  // The reduction and the tridiagonal solve stay on the master: a reduction
  // shared by rows sums its products in an order that depends on the
  // number of processes, and the vectors of a group of close eigenvalues
  // are orthogonalised one after the other. Only the back-transformation,
  // the same arithmetic for every vector, is shared out.
  timer_op("reduce", '0');
  timer_op("reduce", '-');
  double* d = msg_master ? mem_alloc_n<double>(2 * static_cast<int64_t>(n)) : nullptr;
  if (msg_master) eig_tridiagonalize(A, d, d + n, n);
  timer_op("reduce", '+');
  timer_op("reduce", 'r');
  timer_op("eigen", '0');
  timer_op("eigen", '-');
  if (msg_master) {
    eig_tridiag_solve(d, d + n, e, V, n);
    mem_free(d);
  }
  timer_op("eigen", '+');
  timer_op("eigen", 'r');
  timer_op("reflect", '0');
  timer_op("reflect", '-');
  back_transform_shared(A, V, n);
  timer_op("reflect", '+');
  timer_op("reflect", 'r');
  if (msg_master) eig_sort(V, e, n, n, 1);
}

int64_t mat_apply_rotations_set_alone(int64_t work) {
  const int64_t previous = rotations_alone;
  rotations_alone = work;
  return previous;
}

void mat_apply_rotations_par(double* A, double* B, const double* angles, int n, int ma, int mb) {
  if (ma < 1 || mb < 1 || n < 1) return;
  const int P = msg_nproc;
  int same = msg_master ? (A == B) : 0;
  msg_op(&same, 1, MSG_INT, 0, 'b');
  const int64_t nang = same ? tri(ma) : static_cast<int64_t>(ma) * mb;
  const int ny = same ? ma : mb;
  // Shared out, every piece of rows goes to a process and back; a small
  // set of rotations the master applies sooner alone (each row's arithmetic
  // is the same either way).
  if (static_cast<int64_t>(n) * nang <= rotations_alone) {
    if (!msg_master) return;
    double* S = mem_alloc_n<double>(2 * nang);
    double* C = S + nang;
    for (int64_t t = 0; t < nang; ++t) {
      S[t] = -std::sin(angles[t]);
      C[t] = std::cos(angles[t]);
    }
    mat_rotate_block(A, same ? A : B, S, C, n, ma, ny);
    mem_free(S);
    return;
  }

  // Sines (negated) and cosines of every angle.
  double* S = mem_alloc_n<double>(2 * nang);
  double* C = S + nang;
  if (msg_master)
    for (int64_t t = 0; t < nang; ++t) {
      S[t] = -std::sin(angles[t]);
      C[t] = std::cos(angles[t]);
    }
  la_msg_doubles(S, nang, 0, 'b');
  la_msg_doubles(C, nang, 0, 'b');

  const int r = static_cast<int>((static_cast<int64_t>(n) + P - 1) / P);
  const int pieces = (r + kRotPiece - 1) / kRotPiece;
  const int piece = (r + pieces - 1) / pieces;
  // One piece of A's rows and, for two matrices, one of B's.
  double* X = mem_alloc_n<double>(static_cast<int64_t>(piece) * (ma + (same ? 0 : mb)));
  double* Y = same ? X : X + static_cast<int64_t>(piece) * ma;

  // Rows lo .. lo+len-1 of the code-1 n x nv matrix M to or from the piece
  // buffer (vector j at buf + j len).
  auto pack = [n](double* buf, const double* M, int nv, int lo, int len) {
    for (int j = 0; j < nv; ++j)
      vec_copy(buf + static_cast<int64_t>(j) * len, M + static_cast<int64_t>(j) * n + lo, len);
  };
  auto unpack = [n](double* M, const double* buf, int nv, int lo, int len) {
    for (int j = 0; j < nv; ++j)
      vec_copy(M + static_cast<int64_t>(j) * n + lo, buf + static_cast<int64_t>(j) * len, len);
  };

  for (int row0 = 0; row0 < n; row0 += P * piece) {
    auto range = [&](int p, int* lo, int* len) {
      const int64_t a = static_cast<int64_t>(row0) + static_cast<int64_t>(p) * piece;
      *lo = static_cast<int>(std::min<int64_t>(a, n));
      *len = static_cast<int>(std::min<int64_t>(a + piece, n)) - *lo;
    };
    int lo = 0, len = 0;
    if (msg_master) {
      for (int p = 1; p < P; ++p) {
        range(p, &lo, &len);
        if (len < 1) continue;
        pack(X, A, ma, lo, len);
        la_msg_doubles(X, int64_t{len} * ma, p, 's');
        if (!same) {
          pack(X, B, mb, lo, len);
          la_msg_doubles(X, int64_t{len} * mb, p, 's');
        }
      }
      range(0, &lo, &len);
      pack(X, A, ma, lo, len);
      if (!same) pack(Y, B, mb, lo, len);
      mat_rotate_block(X, Y, S, C, len, ma, ny);
      unpack(A, X, ma, lo, len);
      if (!same) unpack(B, Y, mb, lo, len);
      for (int p = 1; p < P; ++p) {
        range(p, &lo, &len);
        if (len < 1) continue;
        la_msg_doubles(X, int64_t{len} * ma, p, 'r');
        unpack(A, X, ma, lo, len);
        if (!same) {
          la_msg_doubles(X, int64_t{len} * mb, p, 'r');
          unpack(B, X, mb, lo, len);
        }
      }
    } else {
      range(msg_rank, &lo, &len);
      if (len < 1) continue;
      Y = same ? X : X + static_cast<int64_t>(len) * ma;
      la_msg_doubles(X, int64_t{len} * ma, 0, 'r');
      if (!same) la_msg_doubles(Y, int64_t{len} * mb, 0, 'r');
      mat_rotate_block(X, Y, S, C, len, ma, ny);
      la_msg_doubles(X, int64_t{len} * ma, 0, 's');
      if (!same) la_msg_doubles(Y, int64_t{len} * mb, 0, 's');
    }
  }
  mem_free(S);
}
