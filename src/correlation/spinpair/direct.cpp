// Integral-direct particle-particle ladder of the spin-pair family: the
// amplitudes of each occupied pair go to the basis functions, batches of
// pairs are contracted with the stored AO integrals in one pass over the
// integral stream each, and the results come back to the virtual orbitals.
// The same machinery adds the ladder part of the orbital-gradient matrix and
// of the AO two-particle density; two back-transformations of the
// half-transformed density close the density side.
//
// Pair order everywhere: block index ascending, inside it the sub-block
// index ascending; a batch is the next noo pairs of that order. A batch is
// gathered on the master (the owner of a pair's block sends its n x n
// matrix), contracted, and scattered back in the same order, so the blocking
// sends and receives of all processes match.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_detail.hpp"
#include "correlation/transform/transform.hpp"

using namespace spinpair;

namespace {

// A set of pairs over an AO pair array: nb blocks of nsub sub-blocks of n^2
// doubles; the pairs (block, sub) with sub < block (strict), sub <= block
// (closed), or all of them.
enum class PairKind { Strict, Closed, All };

struct PairSet {
  int nb, nsub;
  PairKind kind;
  int64_t count() const {
    const int64_t b = nb;
    switch (kind) {
      case PairKind::Strict: return b * (b - 1) / 2;
      case PairKind::Closed: return b * (b + 1) / 2;
      default: return b * nsub;
    }
  }
  int sub_end(int blk) const { return kind == PairKind::Strict ? blk : kind == PairKind::Closed ? blk + 1 : nsub; }
};

// Visits the pairs of s in order, f(index, block, sub).
template <class F>
void for_pairs(const PairSet& s, F f) {
  int64_t k = 0;
  for (int b = 0; b < s.nb; ++b)
    for (int i = 0; i < s.sub_end(b); ++i) f(k++, b, i);
}

inline int64_t pair_offset(int blk, int sub, int nsub, int64_t nn) { return (slot(blk) * nsub + sub) * nn; }

// Batch size: the matrices that fit (asked of the integral pass), at least
// 1, at most cap (0 when there is nothing to contract).
int batch_size(const char* ao, int64_t cap) {
  int32_t fit = 0;
  tran_ao_file_matrix_pass(nullptr, nullptr, ao, &fit, 0);
  int64_t noo = fit < 1 ? 1 : fit;
  if (noo > cap) noo = cap;
  return static_cast<int>(noo);
}

// One batch of pairs [first, first + m) of s over the array A: gather into D
// on the master, one integral pass, scatter F back over A. With mirror, a
// same-spin pair (j, i) also gets F^T written at A[i][j] by its owner.
void contract_batch(const PairSet& s, const char* A, const char* ao, const char* D, const char* F, int64_t first,
                    int m, int n, bool mirror, double* buf, double* tbuf) {
  const int64_t nn = int64_t{n} * n;
  for_pairs(s, [&](int64_t k, int b, int i) {
    if (k < first || k >= first + m) return;
    const int ob = owner(b);
    if (owns(b)) {
      read_at(A, pair_offset(b, i, s.nsub, nn), buf, nn);
      if (ob != 0) la_msg_doubles(buf, nn, 0, 's');
    }
    if (msg_master) {
      if (ob != 0) la_msg_doubles(buf, nn, ob, 'r');
      write_at(D, (k - first) * nn, buf, nn);
    }
  });
  // F is the store's most recent entry on the master; the integral pass
  // declares it with exactly m matrices, so a shorter batch gets an entry
  // of that size.
  if (msg_master && store_size(F) != 8 * m * nn) {
    store_free(F);
    store_alloc(F, 8 * m * nn);
  }
  tran_ao_file_matrix_pass(F, D, ao, nullptr, m);
  for_pairs(s, [&](int64_t k, int b, int i) {
    if (k < first || k >= first + m) return;
    if (msg_master) read_at(F, (k - first) * nn, buf, nn);
    const int ob = owner(b);
    if (ob != 0) {
      if (msg_master) la_msg_doubles(buf, nn, ob, 's');
      if (owns(b)) la_msg_doubles(buf, nn, 0, 'r');
    }
    if (owns(b)) write_at(A, pair_offset(b, i, s.nsub, nn), buf, nn);
    if (mirror) {
      const int oi = owner(i);
      if (oi != 0) {
        if (msg_master) la_msg_doubles(buf, nn, oi, 's');
        if (owns(i)) la_msg_doubles(buf, nn, 0, 'r');
      }
      if (owns(i)) {
        transpose(buf, tbuf, n, n);
        write_at(A, pair_offset(i, b, s.nsub, nn), tbuf, nn);
      }
    }
  });
}

void contract_all(const PairSet& s, const char* A, const char* ao, const char* D, const char* F, int noo, int n,
                  bool mirror) {
  const int64_t nn = int64_t{n} * n;
  double* buf = mem_alloc_n<double>(2 * nn);
  for (int64_t first = 0; first < s.count(); first += noo)
    contract_batch(s, A, ao, D, F, first, static_cast<int>(std::min<int64_t>(noo, s.count() - first)), n, mirror,
                   buf, buf + nn);
  mem_free(buf);
}

// contract_all (no mirror) with the batch records D and F made on the master
// for it and freed after.
void contract_all_stored(const PairSet& s, const char* A, const char* ao, const char* D, const char* F, int noo,
                         int n) {
  const int64_t nn = int64_t{n} * n;
  if (msg_master) {
    store_alloc(D, 8 * noo * nn);
    store_alloc(F, 8 * noo * nn);
  }
  contract_all(s, A, ao, D, F, noo, n, false);
  if (msg_master) {
    store_free(F);
    store_free(D);
  }
}

// A[j][i] = C1 T[j][i] C2^T for the pairs of s owned here; T sub-blocks nv1 x nv2.
void to_ao(const PairSet& s, const char* A, const char* T, const double* c1, const double* c2, int n, int nv1,
           int nv2, double* t, double* w, double* a) {
  const int64_t nn = int64_t{n} * n, L = int64_t{s.nsub} * nv1 * nv2, sub = int64_t{nv1} * nv2;
  for (int64_t b = msg_rank; b < s.nb; b += msg_nproc) {
    read_block(T, b, L, t);
    for (int i = 0; i < s.sub_end(static_cast<int>(b)); ++i) {
      mm(c1, t + i * sub, w, n, nv1, nv2, 1, 1, 1.0, 0.0);
      mm(w, c2, a, n, nv2, n, 1, -1, 1.0, 0.0);
      write_at(A, pair_offset(static_cast<int>(b), i, s.nsub, nn), a, nn);
    }
  }
}

// G[j][i] += C1^T A[j][i] C2 for the owned pairs of s (all sub-blocks but
// the diagonal with skip_diagonal).
void from_ao(const PairSet& s, const char* G, const char* A, const double* c1, const double* c2, int n, int nv1,
             int nv2, bool skip_diagonal, double* g, double* w, double* a) {
  const int64_t nn = int64_t{n} * n, sub = int64_t{nv1} * nv2;
  for (int64_t b = msg_rank; b < s.nb; b += msg_nproc)
    for (int i = 0; i < s.sub_end(static_cast<int>(b)); ++i) {
      if (skip_diagonal && i == b) continue;
      read_at(A, pair_offset(static_cast<int>(b), i, s.nsub, nn), a, nn);
      const int64_t off = (slot(b) * s.nsub + i) * sub;
      read_at(G, off, g, sub);
      mm(a, c2, w, n, n, nv2, 1, 1, 1.0, 0.0);
      mm(c1, w, g, nv1, n, nv2, -1, 1, 1.0, 1.0);
      write_at(G, off, g, sub);
    }
}

// The closed-shell frame shared by the ladder and the density pass: A
// filled with the AO amplitudes and overwritten by F of every pair j <= i.
void closed_pairs_to_f(const char* T, const char* ao, const double* cv, const char* A, const char* D, const char* F,
                       int no, int nv, int n, bool print) {
  const PairSet s{no, no, PairKind::Closed};
  const int64_t nn = int64_t{n} * n, vv = int64_t{nv} * nv;
  double* t = mem_alloc_n<double>(no * vv + 2 * nn);
  to_ao(s, A, T, cv, cv, n, nv, nv, t, t + no * vv, t + no * vv + nn);
  mem_free(t);
  const int noo = batch_size(ao, s.count());
  if (msg_master && print) {
    std::printf(" noo=%2d\n", noo);
    std::fflush(stdout);
  }
  contract_all_stored(s, A, ao, D, F, noo, n);
}

}  // namespace

void corr_old_direct_batches(const char* G, const char* T, const char* ao, const char* C, const char* A,
                             const char* D, const char* F, int Nc, int no, int nv, int n) {
  const int64_t nn = int64_t{n} * n, vv = int64_t{nv} * nv, nvn = int64_t{nv} * n;
  declare(A, no, no * nn);
  double* cv = mem_alloc_n<double>(nvn);
  bcast_columns(C, int64_t{Nc} + no, nv, n, cv);
  closed_pairs_to_f(T, ao, cv, A, D, F, no, nv, n, true);
  bcast_columns(C, int64_t{Nc} + no, nv, n, cv);
  double* g = mem_alloc_n<double>(vv + nvn + nn);
  from_ao({no, no, PairKind::Closed}, G, A, cv, cv, n, nv, nv, false, g, g + vv, g + vv + nvn);
  mem_free(cv);
  store_free(A);
}

void corr_old_direct_batches_same_spin(const char* G, const char* Gpartner, const char* T, const char* ao,
                                       const char* C1, const char* C2, const char* A, const char* D, const char* F,
                                       int Nc, int no1, int no2, int nv1, int nv2, int n, int partner) {
  const int64_t nn = int64_t{n} * n, sub = int64_t{nv1} * nv2, L = no1 * sub;
  const PairSet s{no2, no1, partner != 0 ? PairKind::Strict : PairKind::All};
  declare(A, no2, no1 * nn);
  double* c1 = mem_alloc_n<double>(int64_t{n} * (nv1 + nv2) + L + 2 * nn);
  double *c2 = c1 + int64_t{n} * nv1, *t = c2 + int64_t{n} * nv2, *w = t + L, *a = w + nn;
  bcast_columns(C1, int64_t{Nc} + no1, nv1, n, c1);
  bcast_columns(C2, int64_t{Nc} + no2, nv2, n, c2);
  to_ao(s, A, T, c1, c2, n, nv1, nv2, t, w, a);
  const int noo = batch_size(ao, s.count());
  if (msg_master) {
    std::printf("noo=%d\n", noo);
    std::fflush(stdout);
  }
  contract_all_stored(s, A, ao, D, F, noo, n);
  from_ao(s, G, A, c1, c2, n, nv1, nv2, false, t, w, a);
  mem_free(c1);
  store_free(A);
  // partner[i][j] = G[j][i]^T for the same pairs.
  double* x = mem_alloc_n<double>(2 * sub);
  for_pairs(s, [&](int64_t, int j, int i) {
    const int oj = owner(j), oi = owner(i);
    if (owns(j)) {
      read_at(G, (slot(j) * no1 + i) * sub, x, sub);
      if (oi != oj) la_msg_doubles(x, sub, oi, 's');
    }
    if (owns(i)) {
      if (oi != oj) la_msg_doubles(x, sub, oj, 'r');
      transpose(x, x + sub, nv1, nv2);
      write_at(Gpartner, (slot(i) * no2 + j) * sub, x + sub, sub);
    }
  });
  mem_free(x);
}

void corr_old_direct_batches_cc(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp, const char* Tqq,
                                const char* Tpq, const char* ao, const char* Cp, const char* Cq, const char* App,
                                const char* Aqq, const char* Apq, const char* D, const char* F, int Nc, int no_p,
                                int no_q, int nv_p, int nv_q, int n) {
  const int64_t nn = int64_t{n} * n;
  const PairSet fill_pp{no_p, no_p, PairKind::All}, fill_qq{no_q, no_q, PairKind::All},
      fill_pq{no_q, no_p, PairKind::All};
  const PairSet spp{no_p, no_p, PairKind::Strict}, sqq{no_q, no_q, PairKind::Strict};
  declare(App, no_p, no_p * nn);
  declare(Aqq, no_q, no_q * nn);
  declare(Apq, no_q, no_p * nn);
  const int nvm = std::max(nv_p, nv_q), nom = std::max(no_p, no_q);
  const int64_t L = int64_t{nom} * nvm * nvm;
  double* cp = mem_alloc_n<double>(int64_t{n} * (nv_p + nv_q) + L + 2 * nn);
  double *cq = cp + int64_t{n} * nv_p, *t = cq + int64_t{n} * nv_q, *w = t + L, *a = w + nn;
  bcast_columns(Cp, int64_t{Nc} + no_p, nv_p, n, cp);
  bcast_columns(Cq, int64_t{Nc} + no_q, nv_q, n, cq);
  to_ao(fill_pp, App, Tpp, cp, cp, n, nv_p, nv_p, t, w, a);
  to_ao(fill_qq, Aqq, Tqq, cq, cq, n, nv_q, nv_q, t, w, a);
  to_ao(fill_pq, Apq, Tpq, cp, cq, n, nv_p, nv_q, t, w, a);
  const int noo = batch_size(ao, int64_t{nom} * nom);
  if (msg_master) {
    std::printf("noo=%d\n", noo);
    std::fflush(stdout);
  }
  store_alloc(D, 8 * noo * nn);
  store_alloc(F, 8 * noo * nn);
  contract_all(spp, App, ao, D, F, noo, n, true);
  contract_all(sqq, Aqq, ao, D, F, noo, n, true);
  contract_all(fill_pq, Apq, ao, D, F, noo, n, false);
  store_free(F);
  store_free(D);
  from_ao(fill_pp, Gpp, App, cp, cp, n, nv_p, nv_p, true, t, w, a);
  from_ao(fill_qq, Gqq, Aqq, cq, cq, n, nv_q, nv_q, true, t, w, a);
  from_ao(fill_pq, Gpq, Apq, cp, cq, n, nv_p, nv_q, false, t, w, a);
  mem_free(cp);
  store_free(Apq);
  store_free(Aqq);
  store_free(App);
}

void corr_old_direct_density(const char* S, const char* T, const char* ao, const char* C, const char* Y,
                             const char* A, const char* D, const char* F, int Nc, int no, int nv, int n) {
  const int64_t nn = int64_t{n} * n, vv = int64_t{nv} * nv, nvn = int64_t{nv} * n;
  declare(A, no, no * nn);
  double* cv = mem_alloc_n<double>(nvn);
  bcast_columns(C, int64_t{Nc} + no, nv, n, cv);
  closed_pairs_to_f(T, ao, cv, A, D, F, no, nv, n, false);
  double* y = mem_alloc_n<double>(nvn + no * vv + vv + nn + nvn);
  double *s = y + nvn, *sp = s + no * vv, *f = sp + vv, *w = f + nn;
  bcast_columns(C, int64_t{Nc} + no, nv, n, cv);
  if (msg_master)
    read_at(Y, (int64_t{Nc} + no) * n, y, nvn);
  else
    std::memset(y, 0, 8 * nvn);
  for (int64_t i = msg_rank; i < no; i += msg_nproc) {
    read_block(S, i, no * vv, s);
    for (int j = 0; j <= i; ++j) {
      std::memcpy(sp, s + j * vv, 8 * vv);
      const double d = j < i ? 2.0 : 1.0;
      combine_transpose(sp, nv, 2.0 * d, -d);
      read_at(A, pair_offset(static_cast<int>(i), j, no, nn), f, nn);
      // Y += (F C) S'^T + (F^T C) S'.
      mm(f, cv, w, n, n, nv, 1, 1, 1.0, 0.0);
      mm(w, sp, y, n, nv, nv, 1, -1, 1.0, 1.0);
      mm(f, cv, w, n, n, nv, -1, 1, 1.0, 0.0);
      mm(w, sp, y, n, nv, nv, 1, 1, 1.0, 1.0);
    }
  }
  sum_onto(y, nvn, 0);
  if (msg_master) write_at(Y, (int64_t{Nc} + no) * n, y, nvn);
  mem_free(cv);
  store_free(A);
}

void corr_old_direct_density_b(const char* S, const char* T, const char* ao, const char* C, const char* A,
                               const char* D, int Nc, int no, int nv, int n) {
  const int64_t nn = int64_t{n} * n, vv = int64_t{nv} * nv, nvn = int64_t{nv} * n;
  const PairSet s{no, no, PairKind::Closed};
  int32_t fit = 0;
  tran_ao_file_matrix_pass_b(nullptr, ao, &fit, 0);
  int64_t noo = fit < 1 ? 1 : fit;
  noo = std::min<int64_t>(noo, s.count());
  if (msg_master) store_alloc(D, 8 * 2 * noo * nn);
  declare(A, no, no * 2 * nn);
  double* cv = mem_alloc_n<double>(nvn + 2 * no * vv + vv + nvn + 2 * nn);
  double *t = cv + nvn, *sb = t + no * vv, *sp = sb + no * vv, *w = sp + vv, *buf = w + nvn;
  bcast_columns(C, int64_t{Nc} + no, nv, n, cv);
  // Pair (i, j): C T[i][j] C^T and C (2S - S^T)[i][j] C^T.
  for (int64_t i = msg_rank; i < no; i += msg_nproc) {
    read_block(T, i, no * vv, t);
    read_block(S, i, no * vv, sb);
    for (int j = 0; j <= i; ++j) {
      mm(cv, t + j * vv, w, n, nv, nv, 1, 1, 1.0, 0.0);
      mm(w, cv, buf, n, nv, n, 1, -1, 1.0, 0.0);
      std::memcpy(sp, sb + j * vv, 8 * vv);
      combine_transpose(sp, nv, 2.0, -1.0);
      mm(cv, sp, w, n, nv, nv, 1, 1, 1.0, 0.0);
      mm(w, cv, buf + nn, n, nv, n, 1, -1, 1.0, 0.0);
      write_at(A, pair_offset(static_cast<int>(i), j, no, 2 * nn), buf, 2 * nn);
    }
  }
  for (int64_t first = 0; first < s.count(); first += noo) {
    const int m = static_cast<int>(std::min<int64_t>(noo, s.count() - first));
    for_pairs(s, [&](int64_t k, int b, int j) {
      if (k < first || k >= first + m) return;
      const int ob = owner(b);
      if (owns(b)) {
        read_at(A, pair_offset(b, j, no, 2 * nn), buf, 2 * nn);
        if (ob != 0) la_msg_doubles(buf, 2 * nn, 0, 's');
      }
      if (msg_master) {
        if (ob != 0) la_msg_doubles(buf, 2 * nn, ob, 'r');
        if (j < b)
          for (int64_t e = 0; e < nn; ++e) buf[e] *= 2.0;
        write_at(D, (k - first) * 2 * nn, buf, 2 * nn);
      }
    });
    tran_ao_file_matrix_pass_b(D, ao, nullptr, m);
  }
  mem_free(cv);
  store_free(A);
  if (msg_master) store_free(D);
}

void corr_old_back_transform_y(const char* Pnono, const char* Pnnoo, const char* Rnnno, const char* Y, int n, int Nc,
                               int no) {
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2, non = int64_t{no} * n;
  double* y = mem_alloc_n<double>(non + n * np + no * nn + no * np + non);
  double *r = y + non, *p = r + n * np, *pt = p + no * nn, *x = pt + no * np;
  if (msg_master)
    read_at(Y, int64_t{Nc} * n, y, non);
  else
    std::memset(y, 0, 8 * non);
  for (int64_t j = msg_rank; j < no; j += msg_nproc) {
    read_block(Rnnno, j, n * np, r);
    read_block(Pnono, j, no * nn, p);
    for (int lam = 0; lam < n; ++lam) {
      // X(mu, i) = P(mu i|lambda j); Y(nu, i) += sum_mu (nu mu|lambda j) X(mu, i).
      for (int i = 0; i < no; ++i) std::memcpy(x + int64_t{i} * n, p + i * nn + int64_t{lam} * n, 8 * n);
      double* tri = r + lam * np;
      mat_mult_kernel(tri, x, y, n, n, no, 0, 1, 1, 1.0, 1.0);
      for (int mu = 0; mu < n; ++mu) tri[int64_t{mu} * (mu + 3) / 2] *= 0.5;
    }
    // Y(lambda, i) += 2 sum over packed pairs x of R'(x|lambda j) P nnoo(x|i j).
    read_block(Pnnoo, j, no * np, pt);
    mm(r, pt, y, n, static_cast<int>(np), no, -1, 1, 2.0, 1.0);
  }
  sum_onto(y, non, 0);
  if (msg_master) write_at(Y, int64_t{Nc} * n, y, non);
  mem_free(y);
}

void corr_old_back_transform(const char* Pnono, const char* Pnnoo, const char* result, const char* C, int n, int Nc,
                             int no) {
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2, non = int64_t{no} * n;
  double* co = mem_alloc_n<double>(non + no * nn + no * np + n * np + non + nn);
  double *p = co + non, *pt = p + no * nn, *gam = pt + no * np, *x = gam + n * np, *m = x + non;
  bcast_columns(C, Nc, no, n, co);
  declare(result, no, n * np);
  for (int64_t j = msg_rank; j < no; j += msg_nproc) {
    read_block(Pnono, j, no * nn, p);
    read_block(Pnnoo, j, no * np, pt);
    for (int lam = 0; lam < n; ++lam) {
      // Gamma(mu nu|lambda j) = 1/2 sum_i [X(mu, i) C(nu, i) + C(mu, i) X(nu, i)], X(mu, i) = P(mu i|lambda j).
      for (int i = 0; i < no; ++i) std::memcpy(x + int64_t{i} * n, p + i * nn + int64_t{lam} * n, 8 * n);
      mm(x, co, m, n, no, n, 1, -1, 1.0, 0.0);
      double* g = gam + lam * np;
      for (int mu = 0; mu < n; ++mu)
        for (int nu = 0; nu <= mu; ++nu)
          g[int64_t{mu} * (mu + 1) / 2 + nu] = 0.5 * (m[mu + int64_t{nu} * n] + m[nu + int64_t{mu} * n]);
    }
    // Gamma(x|lambda j) += sum_i P nnoo(x|i j) C(lambda, i).
    mm(pt, co, gam, static_cast<int>(np), no, n, 1, -1, 1.0, 1.0);
    write_block(result, j, n * np, gam);
  }
  mem_free(co);
}

void corr_old_print_integral_records(const double* buffer, const int32_t* first, int64_t words) {
  int64_t at = 0;
  while (at < words) {
    uint64_t code = 0;
    std::memcpy(&code, buffer + at, 8);
    ++at;
    const uint32_t ket = static_cast<uint32_t>(code & 0xffffffffu), bra = static_cast<uint32_t>(code >> 32);
    const int sa = static_cast<int>(bra >> 16), sb = static_cast<int>(bra & 0xffffu);
    const int sc = static_cast<int>(ket >> 16), sd = static_cast<int>(ket & 0xffffu);
    for (int mu = first[sa]; mu < first[sa + 1]; ++mu)
      for (int nu = first[sb]; nu < first[sb + 1]; ++nu)
        for (int k = first[sc]; k < first[sc + 1]; ++k)
          for (int l = first[sd]; l < first[sd + 1]; ++l) {
            if (at >= words) return;  // a record cut short by the end of the buffer
            const double v = buffer[at++];
            if (k < l)
              std::printf(" %2d %2d %2d %2d %12.8lf\n", nu, mu, k, l, v);
            else if (l < k)
              std::printf(" %2d %2d %2d %2d %12.8lf\n", mu, nu, l, k, v);
            else
              std::printf(" %2d %2d %2d %2d %12.8lf\n", mu < nu ? mu : nu, mu < nu ? nu : mu, k, l, v);
          }
  }
}
