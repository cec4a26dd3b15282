// Spin-pair arrays: creation, linear combinations, denominator updates, dot
// products and the pair mirror.
#include <cstring>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_detail.hpp"
#include "runtime/linalg/vec.hpp"

using namespace spinpair;

// Works on four-index pair arrays kept in the named store as blocks over an outer occupied index
// j, dealt round-robin over the processes. A process visits j = msg_rank, msg_rank + msg_nproc and
// so on, loads a block into scratch, combines it and writes it back, so memory use stays at a few
// blocks. The update entries broadcast their factors first, and the shared loops then treat one
// spin case at a time. Dot products form local sums and reduce them at the end. Broadcasts,
// reductions and block exchanges involve every process, so all must make the same calls in the
// same order.
int64_t corr_old_owned(int64_t nblocks) { return own(nblocks); }

namespace spinpair {

void ensure(const char* name, int64_t nblocks, int64_t L) {
  // An existing entry is kept as it is, contents included, and its size is not compared with
  // nblocks and L.
  if (store_exists(name)) return;
  const int64_t nown = own(nblocks);
  store_alloc(name, 8 * nown * L);
  // A new target starts from zeros, so that the kernels that add into it
  // (or read it with a non-zero factor) see a defined array.
  double* z = mem_alloc_n<double>(L);
  // One zeroed block is written nown times, so clearing needs only L doubles of memory whatever
  // the array size.
  std::memset(z, 0, 8 * L);
  for (int64_t s = 0; s < nown; ++s) write_at(name, s * L, z, L);
  mem_free(z);
}

}  // namespace spinpair

// Reserves room for ncopies arrays one after another but does not clear them, so the first update
// of a copy should use a = 0, which skips reading it.
void corr_old_create_array(const char* name, int no, int nv, int ncopies) {
  const int64_t L = int64_t{no} * nv * nv;
  store_alloc(name, 8 * own(no) * L * ncopies);
}

// Forms Y = a Y + b X on copy cy of Y and copy cx of X. With a = 0 the old Y is never read, and
// with b = 0 X is not read. The mirror combination changes only the scratch copy, so the stored X
// keeps its values unless Y is the same array and copy.
void corr_old_axpby(const char* Y, const char* X, int cy, int cx, int no, int nv, int mirror, double a, double b) {
  bcast_pair(&a, &b);
  const int64_t nn = int64_t{nv} * nv, L = no * nn, nown = own(no);
  double* y = mem_alloc_n<double>(2 * L);
  double* x = y + L;
  for (int64_t j = msg_rank; j < no; j += msg_nproc) {
    if (a != 0.0) {
      read_block(Y, j, L, y, nown, cy);
      for (int64_t e = 0; e < L; ++e) y[e] *= a;
    } else {
      std::memset(y, 0, 8 * L);
    }
    if (b != 0.0) {
      read_block(X, j, L, x, nown, cx);
      // Each i has its own nv by nv matrix, so the transpose swaps the two virtual indices and
      // leaves i and j in place.
      if (mirror != 0)
        for (int i = 0; i < no; ++i) combine_transpose(x + i * nn, nv, 2.0, -1.0);
      for (int64_t e = 0; e < L; ++e) y[e] += b * x[e];
    }
    write_block(Y, j, L, y, nown, cy);
  }
  mem_free(y);
}

void corr_old_dot(const char* X, const char* Y, double* e_same, double* e_opp, int cx, int cy, int no, int nv) {
  const int64_t nn = int64_t{nv} * nv, L = no * nn, nown = own(no);
  double* x = mem_alloc_n<double>(2 * L + 2 * nn);
  double *y = x + L, *dx = y + L, *dy = dx + nn;
  double e[2] = {0.0, 0.0};
  for (int64_t j = msg_rank; j < no; j += msg_nproc) {
    read_block(X, j, L, x, nown, cx);
    read_block(Y, j, L, y, nown, cy);
    for (int i = 0; i < no; ++i) {
      const double *xs = x + i * nn, *ys = y + i * nn;
      transpose(xs, dx, nv, nv);
      transpose(ys, dy, nv, nv);
      double s = 0.0, t = 0.0;
      for (int64_t k = 0; k < nn; ++k) {
        // Both differences are taken as transpose minus original, so the two sign changes cancel
        // in the product.
        s += (dx[k] - xs[k]) * (dy[k] - ys[k]);
        t += xs[k] * ys[k];
      }
      e[0] += 0.25 * s;
      e[1] += t;
    }
  }
  mem_free(x);
  msg_op(&e[0], 1, MSG_DOUBLE, 0, '+');
  msg_op(&e[1], 1, MSG_DOUBLE, 0, '+');
  if (msg_master) {
    *e_same = e[0];
    *e_opp = e[1];
  }
}

namespace {

// Orbital energies no + nv from orbital Nc of eps, on every process.
double* energies(const char* eps, int Nc, int no, int nv) {
  // The caller owns this buffer: occupied energies start at e and virtual ones at e + no, which is
  // how the callers split it.
  double* e = mem_alloc_n<double>(no + nv);
  if (msg_master) read_at(eps, Nc, e, no + nv);
  bcast(e, no + nv, 0);
  return e;
}

// Block j of Y (L doubles) times a into y; zeros when a is 0 (Y may not be
// written yet).
void load_scaled(const char* Y, int64_t j, int64_t L, double* y, double a) {
  if (a != 0.0) {
    read_block(Y, j, L, y);
    for (int64_t e = 0; e < L; ++e) y[e] *= a;
  } else {
    std::memset(y, 0, 8 * L);
  }
}

// One denominator update over nb blocks j (energies ej of the block spin's
// occupied orbitals), sub-blocks i over ni (energies ei), middle b over nvb
// (energies eb), fastest a over nva (energies ea).
void denom_blocks(const char* Y, const char* X, const double* ej, const double* ei, const double* eb,
                  const double* ea, int nb, int ni, int nvb, int nva, int mode, double a, double b, bool create) {
  const int64_t L = int64_t{ni} * nvb * nva;
  // This must come before the loop, since load_scaled reads Y whenever a is not 0.
  if (create) ensure(Y, nb, L);
  double* y = mem_alloc_n<double>(2 * L);
  double* x = y + L;
  for (int64_t j = msg_rank; j < nb; j += msg_nproc) {
    load_scaled(Y, j, L, y, a);
    read_block(X, j, L, x);
    // e runs on through all three inner loops, equal to (i * nvb + bb) * nva + aa, so both
    // branches must advance it once per element.
    int64_t e = 0;
    for (int i = 0; i < ni; ++i)
      for (int bb = 0; bb < nvb; ++bb) {
        // The full denominator is ea + eb - ei - ej. With ea = 0.5, eb = 0.7, ei = -0.4 and ej =
        // -0.6, dij is 1.7 and the sum 2.2; for x = 1.1 and b = -1, mode -1 adds -0.5 to y, while
        // any other mode multiplies and adds -2.42.
        const double dij = eb[bb] - ei[i] - ej[j];
        if (mode == -1)
          for (int aa = 0; aa < nva; ++aa, ++e) y[e] += b * x[e] / (ea[aa] + dij);
        else
          for (int aa = 0; aa < nva; ++aa, ++e) y[e] += (ea[aa] + dij) * b * x[e];
      }
    write_block(Y, j, L, y);
  }
  mem_free(y);
}

void update_blocks(const char* Y, const char* X, int nb, int64_t L, double a, double b) {
  ensure(Y, nb, L);
  double* y = mem_alloc_n<double>(2 * L);
  double* x = y + L;
  for (int64_t j = msg_rank; j < nb; j += msg_nproc) {
    load_scaled(Y, j, L, y, a);
    read_block(X, j, L, x);
    for (int64_t e = 0; e < L; ++e) y[e] += b * x[e];
    write_block(Y, j, L, y);
  }
  mem_free(y);
}

// Plain sum of products over the own blocks.
double dot_blocks(const char* X, const char* Y, int nb, int64_t L) {
  // Returns this process's share only, 0 when it owns no block; callers must still reduce it.
  double* x = mem_alloc_n<double>(2 * L);
  double* y = x + L;
  double s = 0.0;
  for (int64_t j = msg_rank; j < nb; j += msg_nproc) {
    read_block(X, j, L, x);
    read_block(Y, j, L, y);
    for (int64_t e = 0; e < L; ++e) s += x[e] * y[e];
  }
  mem_free(x);
  return s;
}

}  // namespace

void corr_old_denominator_update(const char* Y, const char* X, const char* eps, int Nc, int no, int nv, int mode,
                                 double a, double b) {
  double* e = energies(eps, Nc, no, nv);
  bcast_pair(&a, &b);
  // Y is not created here, unlike in the spin-resolved updates below.
  denom_blocks(Y, X, e, e, e + no, e + no, no, no, nv, nv, mode, a, b, false);
  mem_free(e);
}

void corr_old_denominator_update_same_spin(const char* Yss, const char* Yos, const char* Xss, const char* Xos,
                                           const char* eps_o, const char* eps_s, int Nc, int no_o, int no_s,
                                           int nv_o, int nv_s, int mode, double a, double b) {
  double* eo = energies(eps_o, Nc, no_o, nv_o);
  double* es = energies(eps_s, Nc, no_s, nv_s);
  bcast_pair(&a, &b);
  denom_blocks(Yss, Xss, es, es, es + no_s, es + no_s, no_s, no_s, nv_s, nv_s, mode, a, b, true);
  // Spin s supplies j and the middle virtual index, spin o supplies i and the fastest one; the
  // energy arrays and the extents must be swapped together.
  denom_blocks(Yos, Xos, es, eo, es + no_s, eo + no_o, no_s, no_o, nv_s, nv_o, mode, a, b, true);
  mem_free(eo);
}

void corr_old_denominator_update_cc(const char* Ypp, const char* Yqq, const char* Ypq, const char* Xpp,
                                    const char* Xqq, const char* Xpq, const char* eps_p, const char* eps_q, int Nc,
                                    int no_p, int no_q, int nv_p, int nv_q, int mode, double a, double b) {
  double* ep = energies(eps_p, Nc, no_p, nv_p);
  double* eq = energies(eps_q, Nc, no_q, nv_q);
  bcast_pair(&a, &b);
  denom_blocks(Ypp, Xpp, ep, ep, ep + no_p, ep + no_p, no_p, no_p, nv_p, nv_p, mode, a, b, true);
  denom_blocks(Yqq, Xqq, eq, eq, eq + no_q, eq + no_q, no_q, no_q, nv_q, nv_q, mode, a, b, true);
  // Blocks of the mixed array run over the occupied orbitals of q, not p, so its block count is
  // no_q.
  denom_blocks(Ypq, Xpq, eq, ep, eq + no_q, ep + no_p, no_q, no_p, nv_q, nv_p, mode, a, b, true);
  mem_free(ep);
}

void corr_old_update_same_spin(const char* Yss, const char* Yos, const char* Xss, const char* Xos, int no_o,
                               int no_s, int nv_o, int nv_s, double a, double b) {
  bcast_pair(&a, &b);
  update_blocks(Yss, Xss, no_s, int64_t{no_s} * nv_s * nv_s, a, b);
  update_blocks(Yos, Xos, no_s, int64_t{no_o} * nv_s * nv_o, a, b);
}

void corr_old_update_cc(const char* Ypp, const char* Yqq, const char* Ypq, const char* Xpp, const char* Xqq,
                        const char* Xpq, int no_p, int no_q, int nv_p, int nv_q, double a, double b) {
  bcast_pair(&a, &b);
  update_blocks(Ypp, Xpp, no_p, int64_t{no_p} * nv_p * nv_p, a, b);
  update_blocks(Yqq, Xqq, no_q, int64_t{no_q} * nv_q * nv_q, a, b);
  update_blocks(Ypq, Xpq, no_q, int64_t{no_p} * nv_q * nv_p, a, b);
}

void corr_old_dots_same_spin(const char* Xss, const char* Xos, const char* Yss, const char* Yos, double* e_ss,
                             double* e_os, int no_o, int no_s, int nv_o, int nv_s) {
  // Elements are multiplied as stored, without the antisymmetrisation done in corr_old_dot. The
  // mixed sum has weight one half here but full weight in corr_old_dots_cc.
  double e[2] = {0.25 * dot_blocks(Xss, Yss, no_s, int64_t{no_s} * nv_s * nv_s),
                 0.5 * dot_blocks(Xos, Yos, no_s, int64_t{no_o} * nv_s * nv_o)};
  msg_op(&e[0], 1, MSG_DOUBLE, 0, '+');
  msg_op(&e[1], 1, MSG_DOUBLE, 0, '+');
  if (msg_master) {
    *e_ss = e[0];
    *e_os = e[1];
  }
}

void corr_old_dots_cc(const char* Xpp, const char* Xqq, const char* Xpq, const char* Ypp, const char* Yqq,
                      const char* Ypq, double* e_pp, double* e_qq, double* e_pq, int no_p, int no_q, int nv_p,
                      int nv_q) {
  double e[3] = {0.25 * dot_blocks(Xpp, Ypp, no_p, int64_t{no_p} * nv_p * nv_p),
                 0.25 * dot_blocks(Xqq, Yqq, no_q, int64_t{no_q} * nv_q * nv_q),
                 dot_blocks(Xpq, Ypq, no_q, int64_t{no_p} * nv_q * nv_p)};
  for (double& x : e) msg_op(&x, 1, MSG_DOUBLE, 0, '+');
  if (msg_master) {
    *e_pp = e[0];
    *e_qq = e[1];
    *e_pq = e[2];
  }
}

// Overwrites each sub-block (j, i) with j < i by the transpose of (i, j), so element [2][1][b][a]
// lands in [1][2][a][b]. Diagonal sub-blocks are left alone.
void corr_old_block_transpose(const char* name, int no, int nv) {
  const int64_t nn = int64_t{nv} * nv;
  double* s = mem_alloc_n<double>(2 * nn);
  double* t = s + nn;
  // Every process walks the pairs in one global order, so each blocking
  // send meets its receive.
  for (int64_t i = 0; i < no; ++i)
    for (int64_t j = 0; j < i; ++j) {
      const int oi = owner(i), oj = owner(j);
      // When one process owns both blocks, s passes straight from the read to the transpose
      // without a message.
      if (msg_rank == oi) {
        read_at(name, (slot(i) * no + j) * nn, s, nn);
        if (oj != oi) la_msg_doubles(s, nn, oj, 's');
      }
      if (msg_rank == oj) {
        if (oj != oi) la_msg_doubles(s, nn, oi, 'r');
        transpose(s, t, nv, nv);
        write_at(name, (slot(j) * no + i) * nn, t, nn);
      }
    }
  mem_free(s);
}
