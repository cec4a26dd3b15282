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
#include "runtime/msg_shared.hpp"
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

// First item of process p's share when n items are dealt in P consecutive
// runs of (nearly) equal length.
inline int even_share(int n, int p, int P) { return static_cast<int>(static_cast<int64_t>(n) * p / P); }

// Unreduced blocks of the tridiagonal (d, f): block b holds rows start[b] ..
// start[b + 1] - 1; returns their number (start has n + 1 places).
int tridiag_blocks(const double* d, const double* f, int n, int* start) {
  int nb = 0;
  start[0] = 0;
  for (int i = 1; i < n; ++i)
    if (eig_tridiag_splits(d, f, i)) start[++nb] = i;
  start[++nb] = n;
  return nb;
}

// All n eigenvalues of the tridiagonal on every process: each process
// bisects a run of them, the runs of equal work (an eigenvalue costs the
// size of its block), and the master gathers and broadcasts them. Each
// eigenvalue is found on its own, so the bits do not depend on the runs.
void bisect_shared(const double* d, const double* f, const int* blk, int nb, int n, double* e) {
  const int P = msg_nproc;
  int64_t total = 0;
  for (int b = 0; b < nb; ++b) total += static_cast<int64_t>(blk[b + 1] - blk[b]) * (blk[b + 1] - blk[b]);
  // Run boundaries: the first eigenvalue whose work before it reaches
  // total p / P.
  auto boundary = [&](int p) {
    if (p == 0) return 0;
    if (p == P) return n;
    int64_t before = 0;
    for (int b = 0; b < nb; ++b) {
      const int64_t m = blk[b + 1] - blk[b];
      if ((before + m * m) * P < total * p) {
        before += m * m;
        continue;
      }
      // (before + m t) P >= total p for the first t.
      const int64_t need = total * p - before * P;
      const int64_t t = need <= 0 ? 0 : (need + m * P - 1) / (m * P);
      return blk[b] + static_cast<int>(t);
    }
    return n;
  };
  const int j0 = boundary(msg_rank), j1 = boundary(msg_rank + 1);
  for (int b = 0; b < nb; ++b) {
    const int s = blk[b], m = blk[b + 1] - s;
    const int a = std::max(s, j0), z = std::min(s + m, j1);
    if (a < z) eig_tridiag_bisect_range(d + s, f + s, m, a - s, z - s, e + a);
  }
  if (msg_master) {
    for (int p = 1; p < P; ++p) {
      const int a = boundary(p), z = boundary(p + 1);
      if (z > a) msg_op(e + a, z - a, MSG_DOUBLE, p, 'r');
    }
  } else if (j1 > j0) {
    msg_op(e + j0, j1 - j0, MSG_DOUBLE, 0, 's');
  }
  msg_op(e, n, MSG_DOUBLE, 0, 'b');
}

// Groups of the eigenvalues e (ascending within each block), as
// eig_tridiag_block_vectors forms them: group g holds eigenvalues grp[g] ..
// grp[g + 1] - 1; returns their number. cost[g] estimates its inverse
// iteration: per sweep (two at least) and vector a shifted solve and a
// normalisation (about 37 m), and 4 m per earlier vector within the gap it
// is orthogonalised against; a group of one, which runs in the vector lanes
// with 7 others, about 5 m. (Only the balance of the runs depends on these
// estimates.)
int tridiag_groups(const double* d, const double* f, const double* e, const int* blk, int nb, int* grp,
                   double* cost) {
  int ng = 0;
  for (int b = 0; b < nb; ++b) {
    const int s = blk[b], end = blk[b + 1], m = end - s;
    if (m == 1) {
      cost[ng] = 1.0;
      grp[ng++] = s;
      continue;
    }
    const double gap = eig_tridiag_group_gap(d + s, f + s, m);
    for (int i = s; i < end;) {
      int l = i + 1;
      while (l < end && e[l] - e[l - 1] <= gap) ++l;
      double c = 0.0;
      if (l == i + 1) {
        c = 2.0 * 5.0 * m;
      } else {
        int lo = i;
        for (int v = i; v < l; ++v) {
          while (e[v] - e[lo] > gap) ++lo;
          c += 2.0 * (37.0 + 4.0 * (v - lo)) * m;
        }
      }
      cost[ng] = c;
      grp[ng++] = i;
      i = l;
    }
  }
  grp[ng] = blk[nb];
  return ng;
}

// The groups dealt to the processes in consecutive runs (a group never
// split) with the smallest largest run cost: process p computes vectors
// run[p] .. run[p + 1] - 1. The bound is found by bisection, each trial
// filling the runs greedily in order.
void deal_groups(const int* grp, const double* cost, int ng, int* run) {
  const int P = msg_nproc;
  double top = 0.0, total = 0.0;
  for (int g = 0; g < ng; ++g) {
    top = std::max(top, cost[g]);
    total += cost[g];
  }
  // Greedy runs of at most T; fills run when given, returns their number.
  auto fill = [&](double T, int* out) {
    int r = 0;
    double acc = 0.0;
    if (out != nullptr) out[0] = grp[0];
    for (int g = 0; g < ng; ++g) {
      if (acc > 0.0 && acc + cost[g] > T) {
        ++r;
        acc = 0.0;
        if (out != nullptr && r < P) out[r] = grp[g];
      }
      acc += cost[g];
    }
    return r + 1;
  };
  double lo = std::max(top, total / P), hi = std::max(top, total);
  for (int it = 0; it < 50 && hi - lo > 1e-6 * hi; ++it) {
    const double mid = 0.5 * (lo + hi);
    if (fill(mid, nullptr) <= P)
      hi = mid;
    else
      lo = mid;
  }
  const int used = std::min(P, fill(hi, run));
  for (int p = used; p <= P; ++p) run[p] = grp[ng];
}

// Vectors first .. last-1 of the tridiagonal solve into W (vector j at
// W + (j - first) n, all n components, cleared first), block by block.
void own_vectors(const double* d, const double* f, const double* e, const int* blk, int nb, int n, int first,
                 int last, double* W) {
  for (int j = first; j < last; ++j) vec_set(W + static_cast<int64_t>(j - first) * n, n, 0.0);
  for (int b = 0; b < nb; ++b) {
    const int s = blk[b], m = blk[b + 1] - s;
    const int a = std::max(s, first), z = std::min(s + m, last);
    if (a < z)
      eig_tridiag_block_vectors(d + s, f + s, e + s, m, a - s, z - s, W + static_cast<int64_t>(a - first) * n + s, n);
  }
}

// The costliest group of more than one vector, found in two stages on two
// processes (eig_tridiag_group_first_sweep on its owner, the later sweeps
// on a helper, one vector behind): its first and end eigenvalue, the block
// it lies in, the owner and the helper; none (first = end) when no group is
// worth it. The helper is the process of the cheapest run; the split pays
// when that run with half the group's cost stays below the owner's run.
struct SplitGroup {
  int first = 0, end = 0, block = 0, owner = 0, helper = 0;
};

SplitGroup split_group(const int* grp, const double* cost, int ng, const int* blk, int nb, const int* run) {
  const int P = msg_nproc;
  SplitGroup sg;
  int best = -1;
  for (int g = 0; g < ng; ++g)
    if (grp[g + 1] - grp[g] > 1 && (best < 0 || cost[g] > cost[best])) best = g;
  if (best < 0 || P < 2) return sg;
  double* load = mem_alloc_n<double>(P);
  for (int p = 0; p < P; ++p) load[p] = 0.0;
  int p = 0;
  for (int g = 0; g < ng; ++g) {
    while (p + 1 < P && grp[g] >= run[p + 1]) ++p;
    load[p] += cost[g];
    if (g == best) sg.owner = p;
  }
  int h = sg.owner == 0 ? 1 : 0;
  for (int q = 0; q < P; ++q)
    if (q != sg.owner && load[q] < load[h]) h = q;
  const bool pays = load[h] + 0.5 * cost[best] < load[sg.owner];
  mem_free(load);
  if (!pays) return sg;
  sg.first = grp[best];
  sg.end = grp[best + 1];
  sg.helper = h;
  while (sg.block + 1 < nb && blk[sg.block + 1] <= sg.first) ++sg.block;
  return sg;
}

// Sends of the owner's first sweep, one per vector, to the helper.
struct FirstSweepSends {
  MsgPending pending;
  int helper, m;
};

void send_first_sweep(int, const double* x, void* ctx) {
  auto* s = static_cast<FirstSweepSends*>(ctx);
  msg_start_send(x, s->m, MSG_DOUBLE, s->helper, s->pending);
}

struct FirstSweepRecvs {
  int owner, m;
};

void recv_first_sweep(int, double* x, void* ctx) {
  auto* r = static_cast<FirstSweepRecvs*>(ctx);
  msg_op(x, r->m, MSG_DOUBLE, r->owner, 'r');
}

// The vectors first .. last - 1 of this process's run into W (as
// own_vectors), the split group's by its two stages: the owner runs the
// first sweep in place and then takes the final vectors from the helper;
// the helper runs the later sweeps (before its own run) and sends them.
void own_vectors_split(const double* d, const double* f, const double* e, const int* blk, int nb, int n, int first,
                       int last, double* W, const SplitGroup& sg) {
  const int64_t nn = n;
  const int k = sg.end - sg.first, s = blk[sg.block], m = blk[sg.block + 1] - s;
  MsgPending sent;
  double* G = nullptr;
  if (msg_rank == sg.helper) {
    // The final vectors in the layout of the owner's run (components outside
    // the block zero), sent as one block.
    G = mem_alloc_n<double>(nn * k);
    for (int j = 0; j < k; ++j) vec_set(G + nn * j, n, 0.0);
    FirstSweepRecvs r{sg.owner, m};
    eig_tridiag_group_later_sweeps(d + s, f + s, e + sg.first, m, k, G + s, n, recv_first_sweep, &r);
    msg_start_send(G, nn * k, MSG_DOUBLE, sg.owner, sent);
  }
  if (msg_rank != sg.owner) {
    own_vectors(d, f, e, blk, nb, n, first, last, W);
  } else {
    own_vectors(d, f, e, blk, nb, n, first, sg.first, W);
    double* Wg = W + nn * (sg.first - first);
    for (int j = 0; j < k; ++j) vec_set(Wg + nn * j, n, 0.0);
    FirstSweepSends fs{{}, sg.helper, m};
    eig_tridiag_group_first_sweep(d + s, f + s, e + sg.first, m, k, Wg + s, n, send_first_sweep, &fs);
    own_vectors(d, f, e, blk, nb, n, sg.end, last, W + nn * (sg.end - first));
    msg_wait(fs.pending);
    msg_start_recv(Wg, nn * k, MSG_DOUBLE, sg.helper, sent);
  }
  msg_wait(sent);
  if (G != nullptr) mem_free(G);
}

// mat_apply_rotations_par through node-shared memory: the master lays the
// rows out there in pieces of at most `piece` rows (piece q, rows lo .. lo +
// len - 1, at lo (ma + my) with vector j of A at j len and of B after them,
// the layout of mat_rotate_block), process p rotates the pieces p, p + P,
// ... in place, and the master takes the rows back. Where the messages of the
// rows to each process in turn wait for every receiver, here the only waits
// are three barriers: 321 rows and 253 x 68 angles (adenine-thymine in
// def2-SVP), per call on a loaded host, 8 processes 1.9 to 11 ms against 3.4
// to 23 ms by messages (6.6 to 9.1 ms on the master alone), 4 processes 3.1
// against 4.0 ms.
void rotations_shared(double* A, double* B, const double* angles, int n, int ma, int ny, int64_t nang, bool same,
                      int piece) {
  const int P = msg_nproc;
  const int my = same ? 0 : ny;
  const int64_t width = ma + my, rows = static_cast<int64_t>(n) * width;
  double* X = msg_shared_doubles(rows + 2 * nang);
  double* S = X + rows;
  double* C = S + nang;
  auto piece_rows = [&](int64_t q, int* lo, int* len) {
    *lo = static_cast<int>(std::min<int64_t>(q * piece, n));
    *len = static_cast<int>(std::min<int64_t>(*lo + static_cast<int64_t>(piece), n)) - *lo;
  };
  const int64_t npieces = (static_cast<int64_t>(n) + piece - 1) / piece;
  msg_barrier();  // every process is done with the shared array's earlier contents
  if (msg_master) {
    for (int64_t t = 0; t < nang; ++t) {
      S[t] = -std::sin(angles[t]);
      C[t] = std::cos(angles[t]);
    }
    for (int64_t q = 0; q < npieces; ++q) {
      int lo = 0, len = 0;
      piece_rows(q, &lo, &len);
      double* x = X + static_cast<int64_t>(lo) * width;
      for (int j = 0; j < ma; ++j)
        vec_copy(x + static_cast<int64_t>(j) * len, A + static_cast<int64_t>(j) * n + lo, len);
      for (int j = 0; j < my; ++j)
        vec_copy(x + static_cast<int64_t>(ma + j) * len, B + static_cast<int64_t>(j) * n + lo, len);
    }
  }
  msg_barrier();
  for (int64_t q = msg_rank; q < npieces; q += P) {
    int lo = 0, len = 0;
    piece_rows(q, &lo, &len);
    double* x = X + static_cast<int64_t>(lo) * width;
    mat_rotate_block(x, same ? x : x + static_cast<int64_t>(ma) * len, S, C, len, ma, ny);
  }
  msg_barrier();
  if (!msg_master) return;
  for (int64_t q = 0; q < npieces; ++q) {
    int lo = 0, len = 0;
    piece_rows(q, &lo, &len);
    const double* x = X + static_cast<int64_t>(lo) * width;
    for (int j = 0; j < ma; ++j)
      vec_copy(A + static_cast<int64_t>(j) * n + lo, x + static_cast<int64_t>(j) * len, len);
    for (int j = 0; j < my; ++j)
      vec_copy(B + static_cast<int64_t>(j) * n + lo, x + static_cast<int64_t>(ma + j) * len, len);
  }
}

}  // namespace

void eig_sym_par(double* A, double* V, double* e, int n) {
  if (n < 1) return;
  const bool parallel = msg_nproc > 1 && n / msg_nproc >= kParMinRows;
  if (!parallel) {
    if (msg_master) eig_sym(A, V, e, n);
    return;
  }
  // The reduction stays on the master: a reduction shared by rows sums its
  // products in an order that depends on the number of processes. The
  // eigenvalues and the groups of eigenvectors depend only on the
  // tridiagonal matrix: they are shared out, each process then finds the
  // vectors of a run of groups (the costliest group with a helper, one
  // sweep behind), and the back-transformation (the same
  // arithmetic for every vector) is shared out in even runs of vectors.
  // Every vector gets the bits of eig_sym.
  const int P = msg_nproc;
  const int64_t nn = n;
  double* d = mem_alloc_n<double>(3 * nn);
  double* f = d + n;
  double* ev = msg_master ? e : f + n;
  timer_op("reduce", '0');
  timer_op("reduce", '-');
  if (msg_master) eig_tridiagonalize(A, d, f, n);
  timer_op("reduce", '+');
  timer_op("reduce", 'r');

  timer_op("eigen", '0');
  timer_op("eigen", '-');
  msg_op(d, 2 * n, MSG_DOUBLE, 0, 'b');
  int* blk = mem_alloc_n<int>(2 * nn + P + 3);
  int* grp = blk + n + 1;
  int* run = grp + n + 1;
  double* cost = mem_alloc_n<double>(nn);
  const int nb = tridiag_blocks(d, f, n, blk);
  bisect_shared(d, f, blk, nb, n, ev);
  const int ng = tridiag_groups(d, f, ev, blk, nb, grp, cost);
  deal_groups(grp, cost, ng, run);
  const int a = run[msg_rank], z = run[msg_rank + 1];
  const int s0 = even_share(n, msg_rank, P), s1 = even_share(n, msg_rank + 1, P);
  // Own vectors: on the master in place in V; on a worker the computed run
  // W and the run S to back-transform.
  double* W = msg_master ? V + nn * a : mem_alloc_n<double>(std::max<int64_t>(1, nn * (z - a)));
  double* S = msg_master ? V : mem_alloc_n<double>(std::max<int64_t>(1, nn * (s1 - s0)));
  const SplitGroup sg = split_group(grp, cost, ng, blk, nb, run);
  if (sg.end > sg.first)
    own_vectors_split(d, f, ev, blk, nb, n, a, z, W, sg);
  else
    own_vectors(d, f, ev, blk, nb, n, a, z, W);
  timer_op("eigen", '+');
  timer_op("eigen", 'r');

  timer_op("reflect", '0');
  timer_op("reflect", '-');
  // Computed vectors to the processes that back-transform them.
  MsgPending pending;
  for (int p = 0; p < P; ++p) {
    const int b0 = std::max(a, even_share(n, p, P)), b1 = std::min(z, even_share(n, p + 1, P));
    if (b0 >= b1) continue;
    const double* from = W + nn * (b0 - a);
    if (p == msg_rank) {
      if (S + nn * (b0 - s0) != from)
        for (int j = b0; j < b1; ++j) vec_copy(S + nn * (j - s0), W + nn * (j - a), n);
    } else {
      msg_start_send(from, nn * (b1 - b0), MSG_DOUBLE, p, pending);
    }
  }
  for (int q = 0; q < P; ++q) {
    const int b0 = std::max(s0, run[q]), b1 = std::min(s1, run[q + 1]);
    if (q != msg_rank && b0 < b1) msg_start_recv(S + nn * (b0 - s0), nn * (b1 - b0), MSG_DOUBLE, q, pending);
  }
  msg_wait(pending);
  const int64_t np = tri(n);
  double* R = msg_master ? A : mem_alloc_n<double>(np);
  la_msg_doubles(R, np, 0, 'b');
  eig_back_transform_vectors(R, S, n, s1 - s0);
  if (msg_master) {
    for (int p = 1; p < P; ++p) {
      const int b0 = even_share(n, p, P), b1 = even_share(n, p + 1, P);
      la_msg_doubles(V + nn * b0, nn * (b1 - b0), p, 'r');
    }
  } else {
    la_msg_doubles(S, nn * (s1 - s0), 0, 's');
    mem_free(R);
    mem_free(S);
    mem_free(W);
  }
  timer_op("reflect", '+');
  timer_op("reflect", 'r');
  mem_free(cost);
  mem_free(blk);
  mem_free(d);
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

  const int r = static_cast<int>((static_cast<int64_t>(n) + P - 1) / P);
  const int pieces = (r + kRotPiece - 1) / kRotPiece;
  const int piece = (r + pieces - 1) / pieces;
  if (msg_shared_ready()) {
    rotations_shared(A, B, angles, n, ma, ny, nang, same != 0, piece);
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
