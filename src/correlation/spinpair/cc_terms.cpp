// Coupled-cluster terms of the spin-pair doubles family: intermediates Q
// from the vovo integrals and the amplitudes, then their contraction with
// the amplitudes into the residual (the terms quadratic in T).
//
// Sub-block X[j][i] is the column-major matrix with (a, b) at b nrows + a;
// asym(M) = M - M^T.
#include <cstring>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_detail.hpp"

using namespace spinpair;

namespace {

void add_asym(double* g, const double* M, int n, double f) {
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) g[a + int64_t{b} * n] += f * (M[a + int64_t{b} * n] - M[b + int64_t{a} * n]);
}
double trace(const double* M, int n) {
  double t = 0.0;
  for (int a = 0; a < n; ++a) t += M[a + int64_t{a} * n];
  return t;
}

}  // namespace

// ---- closed shell ----------------------------------------------------------------

void corr_old_cc_q_oooo(const char* Qoooo, const char* Rvovo, const char* Tvovo, int no, int nv) {
  const int64_t vv = int64_t{nv} * nv, L = no * vv, LQ = int64_t{no} * no * no;
  declare(Qoooo, no, LQ);
  double* tk = mem_alloc_n<double>(2 * L + LQ);
  double *r = tk + L, *q = r + L;
  for (int64_t k = 0; k < no; ++k) {
    bcast_block(Tvovo, k, L, tk);
    std::memset(q, 0, 8 * LQ);
    for (int64_t l = msg_rank; l < no; l += msg_nproc) {
      read_block(Rvovo, l, L, r);
      // Q[k][c][l][r] = <R[l][r], T[k][c]>: the (r, c) matrix at r + c no^2 + l no.
      if (vv > 0)
        mat_mult_ld(r, static_cast<int>(vv), tk, static_cast<int>(vv), q + l * no, no * no, no, static_cast<int>(vv),
                    no, -1, 1, 1.0, 1.0);
    }
    finish_block(Qoooo, k, LQ, q);
  }
  mem_free(tk);
}

void corr_old_cc_q_other(const char* Rvovo, const char* Tvovo, const char* Qvovopp, const char* Qvovop,
                         const char* Qoo, const char* Qvv, int no, int nv) {
  const int64_t vv = int64_t{nv} * nv, L = no * vv, oo = int64_t{no} * no;
  declare(Qvovopp, no, L);
  declare(Qvovop, no, L);
  double* A = mem_alloc_n<double>(4 * L + 3 * vv + oo + vv);
  double *B = A + L, *r = B + L, *t = r + L, *u = t + L, *v = u + vv, *m = v + vv, *qoo = m + vv, *qvv = qoo + oo;
  std::memset(qoo, 0, 8 * (oo + vv));
  for (int64_t k = 0; k < no; ++k) {
    std::memset(A, 0, 8 * 2 * L);
    for (int64_t l = msg_rank; l < no; l += msg_nproc) {
      read_block(Rvovo, l, L, r);
      read_block(Tvovo, l, L, t);
      const double* tlk = t + k * vv;
      std::memcpy(v, tlk, 8 * vv);
      combine_transpose(v, nv, 2.0, -1.0);  // V = 2 T[l][k] - T[l][k]^T
      for (int i = 0; i < no; ++i) {
        const double* rli = r + i * vv;
        std::memcpy(u, rli, 8 * vv);
        combine_transpose(u, nv, 1.0, -0.5);  // U = R[l][i] - R[l][i]^T / 2
        mm(rli, tlk, B + i * vv, nv, nv, nv, -1, 1, 1.0, 1.0);
        mm(u, v, A + i * vv, nv, nv, nv, 1, -1, 1.0, 1.0);
        qoo[k * no + i] += dot(u, tlk, vv);
        if (i == k) mm(u, tlk, qvv, nv, nv, nv, 1, -1, 1.0, 1.0);
      }
    }
    sum_onto(A, L, owner(k));
    sum_onto(B, L, owner(k));
    if (owns(k)) {
      write_block(Qvovopp, k, L, A);
      write_block(Qvovop, k, L, B);
    }
  }
  sum_onto(qoo, oo + vv, 0);
  if (msg_master) {
    write_at(Qoo, 0, qoo, oo);
    write_at(Qvv, 0, qvv, vv);
  }
  mem_free(A);
}

void corr_old_cc_q_oooo_term(const char* G, const char* T, const char* Qoooo, int no, int nv) {
  const int64_t vv = int64_t{nv} * nv, L = no * vv, LQ = int64_t{no} * no * no;
  double* g = mem_alloc_n<double>(2 * L + LQ);
  double *t = g + L, *q = t + L;
  for (int64_t k = 0; k < no; ++k) {
    start_block(G, k, L, g);
    bcast_block(Qoooo, k, LQ, q);
    for (int64_t l = msg_rank; l < no; l += msg_nproc) {
      read_block(T, l, L, t);
      // G[k](x, c) += sum_r T[l](x, r) Q[k][c][l][r], the (r, c) matrix at r + c no^2 + l no.
      if (vv > 0)
        mat_mult_ld(t, static_cast<int>(vv), q + l * no, no * no, g, static_cast<int>(vv), static_cast<int>(vv), no,
                    no, 1, 1, 1.0, 1.0);
    }
    finish_block(G, k, L, g);
  }
  mem_free(g);
}

void corr_old_cc_q_other_term(const char* G, const char* T, const char* Qvovopp, const char* Qvovop,
                              const char* Qoo, const char* Qvv, int no, int nv) {
  const int64_t vv = int64_t{nv} * nv, L = no * vv, oo = int64_t{no} * no;
  double* qoo = mem_alloc_n<double>(oo + vv + 5 * L + 2 * vv);
  double *qvv = qoo + oo, *g = qvv + vv, *t = g + L, *qa = t + L, *qb = qa + L, *tl = qb + L, *z = tl + L,
         *w = z + vv;
  if (msg_master) {
    read_at(Qoo, 0, qoo, oo);
    read_at(Qvv, 0, qvv, vv);
  }
  bcast(qoo, oo + vv, 0);
  double tr = 0.0;
  for (int c = 0; c < no; ++c) tr += qoo[c * no + c];
  // G[k][c] += 2t T[k][c] - 2 T[k][c] Qvv - 2 Qvv^T T[k][c] - 2 sum_r Qoo(c, r) T[k][r].
  for (int64_t k = msg_rank; k < no; k += msg_nproc) {
    read_block(G, k, L, g);
    read_block(T, k, L, t);
    for (int c = 0; c < no; ++c) {
      double* gc = g + c * vv;
      const double* tc = t + c * vv;
      for (int64_t e = 0; e < vv; ++e) gc[e] += 2.0 * tr * tc[e];
      mm(tc, qvv, gc, nv, nv, nv, 1, 1, -2.0, 1.0);
      mm(qvv, tc, gc, nv, nv, nv, -1, 1, -2.0, 1.0);
      for (int r = 0; r < no; ++r) {
        const double f = -2.0 * qoo[c * no + r];
        const double* tr_ = t + r * vv;
        for (int64_t e = 0; e < vv; ++e) gc[e] += f * tr_[e];
      }
    }
    write_block(G, k, L, g);
  }
  // G[k][r] += -2 sum_l Qoo(k, l) T[l][r].
  for (int64_t k = 0; k < no; ++k) {
    start_block(G, k, L, g);
    for (int64_t l = msg_rank; l < no; l += msg_nproc) {
      read_block(T, l, L, t);
      const double f = -2.0 * qoo[k * no + l];
      for (int64_t e = 0; e < L; ++e) g[e] += f * t[e];
    }
    finish_block(G, k, L, g);
  }
  // G[k][i] += Z + 2 Z^T + (2 T[l][i] - T[l][i]^T) Qvovopp[k][l], Z = T[l][i]^T Qvovop[k][l] / 2.
  for (int64_t k = 0; k < no; ++k) {
    start_block(G, k, L, g);
    bcast_block(Qvovopp, k, L, qa);
    bcast_block(Qvovop, k, L, qb);
    for (int64_t l = msg_rank; l < no; l += msg_nproc) {
      read_block(T, l, L, tl);
      for (int i = 0; i < no; ++i) {
        const double* tli = tl + i * vv;
        double* gi = g + i * vv;
        mm(tli, qb + l * vv, z, nv, nv, nv, -1, 1, 0.5, 0.0);
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) gi[a + int64_t{b} * nv] += z[a + int64_t{b} * nv] + 2.0 * z[b + int64_t{a} * nv];
        std::memcpy(w, tli, 8 * vv);
        combine_transpose(w, nv, 2.0, -1.0);
        mm(w, qa + l * vv, gi, nv, nv, nv, 1, 1, 1.0, 1.0);
      }
    }
    finish_block(G, k, L, g);
  }
  mem_free(qoo);
}

// ---- open shell ---------------------------------------------------------------------

namespace {

// Chunked oooo intermediate (not the closed-shell corr_old_cc_q_oooo: that
// one keeps whole blocks per k on their owner, these chunks stay with the
// process that made them): for every k of nk, the rows of the own blocks
// l: Q(k, c; l, r) at ((k no' + c) nl + l div P) no' + r. R blocks over nl
// blocks l, T blocks over nk, both with no' sub-blocks of ls doubles.
void q_oooo_chunks(const char* Q, const char* R, const char* T, int nk, int nlb, int nop, int64_t ls, double f) {
  const int64_t L = nop * ls, nl = own(nlb), chunk = int64_t{nop} * nl * nop;
  if (!store_exists(Q)) store_alloc(Q, 8 * chunk * nk);
  double* tk = mem_alloc_n<double>(L + L + chunk);
  double *r = tk + L, *q = r + L;
  for (int64_t k = 0; k < nk; ++k) {
    bcast_block(T, k, L, tk);
    std::memset(q, 0, 8 * chunk);
    for (int64_t l = msg_rank; l < nlb; l += msg_nproc) {
      read_block(R, l, L, r);
      // (r, c) at r + c nl no' + slot no'.
      if (ls > 0 && nop > 0)
        mat_mult_ld(r, static_cast<int>(ls), tk, static_cast<int>(ls), q + slot(l) * nop, static_cast<int>(nl * nop),
                    nop, static_cast<int>(ls), nop, -1, 1, f, 1.0);
    }
    write_at(Q, k * chunk, q, chunk);
  }
  mem_free(tk);
}

void q_oooo_chunks_term(const char* G, const char* T, const char* Q, int nk, int nlb, int nop, int64_t ls,
                        double f) {
  const int64_t L = nop * ls, nl = own(nlb), chunk = int64_t{nop} * nl * nop;
  double* g = mem_alloc_n<double>(2 * L + chunk);
  double *t = g + L, *q = t + L;
  for (int64_t k = 0; k < nk; ++k) {
    start_block(G, k, L, g);
    if (chunk > 0) read_at(Q, k * chunk, q, chunk);
    for (int64_t l = msg_rank; l < nlb; l += msg_nproc) {
      read_block(T, l, L, t);
      if (ls > 0 && nop > 0)
        mat_mult_ld(t, static_cast<int>(ls), q + slot(l) * nop, static_cast<int>(nl * nop), g, static_cast<int>(ls),
                    static_cast<int>(ls), nop, nop, 1, 1, f, 1.0);
    }
    finish_block(G, k, L, g);
  }
  mem_free(g);
}

// Block sizes of the open-shell arrays.
struct Dims {
  int np, nq, vp, vq;
  int64_t pp() const { return int64_t{vp} * vp; }
  int64_t qq() const { return int64_t{vq} * vq; }
  int64_t pq() const { return int64_t{vp} * vq; }
};

}  // namespace

void corr_old_cc_q_oooo_spin(const char* Qpp, const char* Qqq, const char* Qpq, const char* Rpp, const char* Rqq,
                             const char* Rpq, const char* Tpp, const char* Tqq, const char* Tpq, int no_p, int no_q,
                             int nv_p, int nv_q) {
  q_oooo_chunks(Qpp, Rpp, Tpp, no_p, no_p, no_p, int64_t{nv_p} * nv_p, 0.5);
  q_oooo_chunks(Qqq, Rqq, Tqq, no_q, no_q, no_q, int64_t{nv_q} * nv_q, 0.5);
  q_oooo_chunks(Qpq, Rpq, Tpq, no_q, no_q, no_p, int64_t{nv_p} * nv_q, 1.0);
}

void corr_old_cc_q_oooo_spin_term(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp,
                                  const char* Tqq, const char* Tpq, const char* Qpp, const char* Qqq,
                                  const char* Qpq, int no_p, int no_q, int nv_p, int nv_q) {
  q_oooo_chunks_term(Gpp, Tpp, Qpp, no_p, no_p, no_p, int64_t{nv_p} * nv_p, 0.5);
  q_oooo_chunks_term(Gqq, Tqq, Qqq, no_q, no_q, no_q, int64_t{nv_q} * nv_q, 0.5);
  q_oooo_chunks_term(Gpq, Tpq, Qpq, no_q, no_q, no_p, int64_t{nv_p} * nv_q, 1.0);
}

namespace {

// One operand of the open-shell vovo intermediates: nb blocks of nsub
// sub-blocks of len doubles each.
struct Arr {
  const char* name;
  int nb, nsub;
  int64_t len;
  int64_t L() const { return nsub * len; }
};
// The product op(A) op(B) of one term: m x k times k x n, codes as in mm.
struct Prod {
  int m, k, n, ca, cb;
};

// Sums over the own blocks l of R (read into rl; T blocks into tl), each
// product weighted alpha, added to g; B is a block every process holds, its
// sub-blocks blen apart, and the sub-blocks of g are gs apart.
struct QSum {
  double *g, *rl, *tl;
  double alpha;

  // g[i] += op(R[l][i]) op(B[l]).
  void r_bl(const Arr& R, const double* B, int64_t blen, int64_t gs, const Prod& p) const {
    for (int64_t l = msg_rank; l < R.nb; l += msg_nproc) {
      read_block(R.name, l, R.L(), rl);
      for (int i = 0; i < R.nsub; ++i)
        mm(rl + i * R.len, B + l * blen, g + i * gs, p.m, p.k, p.n, p.ca, p.cb, alpha, 1.0);
    }
  }
  // g[l] += sum_r op(R[l][r]) op(B[r]).
  void r_br(const Arr& R, const double* B, int64_t blen, int64_t gs, const Prod& p) const {
    for (int64_t l = msg_rank; l < R.nb; l += msg_nproc) {
      read_block(R.name, l, R.L(), rl);
      for (int r = 0; r < R.nsub; ++r)
        mm(rl + r * R.len, B + r * blen, g + l * gs, p.m, p.k, p.n, p.ca, p.cb, alpha, 1.0);
    }
  }
  // g[i] += op(R[l][i]) op(T[l][k]).
  void r_tlk(const Arr& R, const Arr& T, int64_t k, int64_t gs, const Prod& p) const {
    for (int64_t l = msg_rank; l < R.nb; l += msg_nproc) {
      read_block(R.name, l, R.L(), rl);
      read_block(T.name, l, T.L(), tl);
      for (int i = 0; i < R.nsub; ++i)
        mm(rl + i * R.len, tl + k * T.len, g + i * gs, p.m, p.k, p.n, p.ca, p.cb, alpha, 1.0);
    }
  }
};

}  // namespace

void corr_old_cc_q_vovo_spin(const char* Qpp, const char* Qqq, const char* Qpq, const char* Qqp, const char* Qp,
                             const char* Qq, const char* Rpp, const char* Rqq, const char* Rpq, const char* Tpp,
                             const char* Tqq, const char* Tpq, int no_p, int no_q, int nv_p, int nv_q) {
  const Dims d{no_p, no_q, nv_p, nv_q};
  const int64_t Lpp = no_p * d.pp(), Lqq = no_q * d.qq(), Lpq = no_p * d.pq(), Lqp = no_q * d.pq();
  const int64_t Lp = no_p * d.qq(), Lq = no_q * d.pp();  // Qvovop, Qvovoq blocks
  ensure(Qpp, no_p, Lpp);
  ensure(Qqq, no_q, Lqq);
  ensure(Qpq, no_q, Lpq);
  ensure(Qqp, no_p, Lqp);
  ensure(Qp, no_p, Lp);
  ensure(Qq, no_q, Lq);
  int64_t big = Lpp;
  for (int64_t x : {Lqq, Lpq, Lqp, Lp, Lq}) big = x > big ? x : big;
  double* g = mem_alloc_n<double>(4 * big);
  double *tk = g + big, *rl = tk + big, *tl = rl + big;
  const QSum s{g, rl, tl, 0.25};
  // Rpq and Tpq blocks run over the q occupied orbitals, their sub-blocks over the p ones.
  const Arr rpp{Rpp, no_p, no_p, d.pp()}, rqq{Rqq, no_q, no_q, d.qq()}, rpq{Rpq, no_q, no_p, d.pq()};
  const Arr tpq{Tpq, no_q, no_p, d.pq()};
  // Every intermediate block is rebuilt: all processes start from zeros and
  // the sum lands on the owner of k.
  auto build = [&](const char* Q, int nk, int64_t L, auto terms) {
    for (int64_t k = 0; k < nk; ++k) {
      std::memset(g, 0, 8 * L);
      terms(k);
      finish_block(Q, k, L, g);
    }
  };
  // Qvovopp[k][i] = sum_l Rpp[l][i] Tpp[k][l] + sum_{l in o(q)} Rpq[l][i] Tpq[l][k]^T.
  build(Qpp, no_p, Lpp, [&](int64_t k) {
    bcast_block(Tpp, k, Lpp, tk);
    s.r_bl(rpp, tk, d.pp(), d.pp(), {nv_p, nv_p, nv_p, 1, 1});
    s.r_tlk(rpq, tpq, k, d.pp(), {nv_p, nv_q, nv_p, 1, -1});
  });
  // Qvovoqq[k][i] = sum_l Rqq[l][i] Tqq[k][l]; Qvovoqq[k][l] += sum_r Rpq[l][r]^T Tpq[k][r].
  build(Qqq, no_q, Lqq, [&](int64_t k) {
    bcast_block(Tqq, k, Lqq, tk);
    s.r_bl(rqq, tk, d.qq(), d.qq(), {nv_q, nv_q, nv_q, 1, 1});
    bcast_block(Tpq, k, Lpq, tk);
    s.r_br(rpq, tk, d.pq(), d.qq(), {nv_q, nv_p, nv_q, -1, 1});
  });
  // Qvovopq[k][i] = sum_{l in o(p)} Rpp[l][i] Tpq[k][l] + sum_{l in o(q)} Rpq[l][i] Tqq[k][l].
  build(Qpq, no_q, Lpq, [&](int64_t k) {
    bcast_block(Tpq, k, Lpq, tk);
    s.r_bl(rpp, tk, d.pq(), d.pq(), {nv_p, nv_p, nv_q, 1, 1});
    bcast_block(Tqq, k, Lqq, tk);
    s.r_bl(rpq, tk, d.qq(), d.pq(), {nv_p, nv_q, nv_q, 1, 1});
  });
  // Qvovoqp[k][l] += sum_r Rpq[l][r]^T Tpp[k][r]; Qvovoqp[k][i] += sum_{l in o(q)} Rqq[l][i] Tpq[l][k]^T.
  build(Qqp, no_p, Lqp, [&](int64_t k) {
    bcast_block(Tpp, k, Lpp, tk);
    s.r_br(rpq, tk, d.pp(), d.pq(), {nv_q, nv_p, nv_p, -1, 1});
    s.r_tlk(rqq, tpq, k, d.pq(), {nv_q, nv_q, nv_p, 1, -1});
  });
  // Qvovop[k][r] = sum_{l in o(q)} Rpq[l][r]^T Tpq[l][k].
  build(Qp, no_p, Lp, [&](int64_t k) {
    s.r_tlk(rpq, tpq, k, d.qq(), {nv_q, nv_p, nv_q, -1, 1});
  });
  // Qvovoq[k][l] = sum_r Rpq[l][r] Tpq[k][r]^T.
  build(Qq, no_q, Lq, [&](int64_t k) {
    bcast_block(Tpq, k, Lpq, tk);
    s.r_br(rpq, tk, d.pq(), d.pp(), {nv_p, nv_q, nv_p, 1, -1});
  });
  mem_free(g);
}

namespace {

// The one-body intermediates of corr_old_cc_q_vovo_spin_term (xvp, xvq over
// the virtual pairs of each spin, xop, xoq over the occupied pairs, t the sum
// of the occupied traces) and its scratch blocks, in one allocation.
struct QvovoWork {
  int no_p, no_q, nv_p, nv_q;
  int64_t pp, qq, pq, Lpp, Lqq, Lpq, Lqp, Lp, Lq, nx;
  double *X, *xvp, *xvq, *xop, *xoq, *g, *a, *b, *c, *m, *m2, *col;
  double t = 0.0;

  QvovoWork(int nop, int noq, int nvp, int nvq) : no_p(nop), no_q(noq), nv_p(nvp), nv_q(nvq) {
    const Dims d{no_p, no_q, nv_p, nv_q};
    pp = d.pp(), qq = d.qq(), pq = d.pq();
    Lpp = no_p * pp, Lqq = no_q * qq, Lpq = no_p * pq, Lqp = no_q * pq, Lp = no_p * qq, Lq = no_q * pp;
    int64_t big = Lpp;
    for (int64_t x : {Lqq, Lpq, Lqp, Lp, Lq}) big = x > big ? x : big;
    nx = pp + qq + int64_t{no_p} * no_p + int64_t{no_q} * no_q;
    int64_t vmax = pp > qq ? pp : qq;
    if (pq > vmax) vmax = pq;
    X = mem_alloc_n<double>(nx + 4 * big + 2 * vmax + no_q * pq);
    xvp = X, xvq = xvp + pp, xop = xvq + qq, xoq = xop + int64_t{no_p} * no_p;
    g = X + nx, a = g + big, b = a + big, c = b + big, m = c + big, m2 = m + vmax, col = m2 + vmax;
  }
  ~QvovoWork() { mem_free(X); }
  QvovoWork(const QvovoWork&) = delete;
  QvovoWork& operator=(const QvovoWork&) = delete;
};

// One-body intermediates over the own blocks, summed and sent back to all.
void qvovo_one_body(QvovoWork& w, const char* Qpp, const char* Qqq, const char* Qp, const char* Qq) {
  const int no_p = w.no_p, no_q = w.no_q, nv_p = w.nv_p, nv_q = w.nv_q;
  const int64_t pp = w.pp, qq = w.qq;
  double *a = w.a, *b = w.b, *xvp = w.xvp, *xvq = w.xvq, *xop = w.xop, *xoq = w.xoq;
  std::memset(w.X, 0, 8 * w.nx);
  for (int64_t k = msg_rank; k < no_p; k += msg_nproc) {
    read_block(Qpp, k, w.Lpp, a);
    read_block(Qp, k, w.Lp, b);
    for (int64_t x = 0; x < pp; ++x) xvp[x] += a[k * pp + x];
    for (int64_t x = 0; x < qq; ++x) xvq[x] += b[k * qq + x];
    for (int i = 0; i < no_p; ++i) xop[k * no_p + i] = trace(a + i * pp, nv_p) + trace(b + i * qq, nv_q);
  }
  for (int64_t k = msg_rank; k < no_q; k += msg_nproc) {
    read_block(Qqq, k, w.Lqq, a);
    read_block(Qq, k, w.Lq, b);
    for (int64_t x = 0; x < qq; ++x) xvq[x] += a[k * qq + x];
    for (int64_t x = 0; x < pp; ++x) xvp[x] += b[k * pp + x];
    for (int i = 0; i < no_q; ++i) xoq[k * no_q + i] = trace(a + i * qq, nv_q) + trace(b + i * pp, nv_p);
  }
  sum_onto(w.X, w.nx, 0);
  bcast(w.X, w.nx, 0);
  double t = 0.0;
  for (int k = 0; k < no_p; ++k) t += xop[k * no_p + k];
  for (int k = 0; k < no_q; ++k) t += xoq[k * no_q + k];
  w.t = t;
}

// One same-spin class (pp or qq): its amplitudes T, intermediates Q, the
// one-body intermediates xv, xo of its spin, no x no blocks of ss = nv^2.
struct SameSpin {
  const char *T, *Q;
  const double *xv, *xo;
  int no, nv;
  int64_t ss, L;
};

// The terms of block k of a same-spin residual within its own spin: t T,
// the virtual and occupied one-body terms and the two rings with Q.
void same_spin_terms(QvovoWork& w, const SameSpin& s, int64_t k) {
  const int no = s.no, nv = s.nv;
  const int64_t ss = s.ss, L = s.L;
  double *g = w.g, *a = w.a, *b = w.b, *m = w.m, *m2 = w.m2;
  if (owns(k)) {
    read_block(s.T, k, L, a);
    for (int i = 0; i < no; ++i) {
      for (int64_t x = 0; x < ss; ++x) g[i * ss + x] += w.t * a[i * ss + x];
      mm(a + i * ss, s.xv, m, nv, nv, nv, 1, 1, 1.0, 0.0);
      add_asym(g + i * ss, m, nv, -2.0);
    }
  }
  for (int64_t l = msg_rank; l < no; l += msg_nproc) {
    read_block(s.T, l, L, a);
    for (int i = 0; i < no; ++i) {
      const double f1 = -2.0 * s.xo[k * no + l], f2 = 2.0 * s.xo[i * no + l];
      for (int64_t x = 0; x < ss; ++x) g[i * ss + x] += f1 * a[i * ss + x] + f2 * a[k * ss + x];
    }
  }
  bcast_block(s.Q, k, L, b);
  for (int64_t l = msg_rank; l < no; l += msg_nproc) {
    read_block(s.T, l, L, a);
    for (int i = 0; i < no; ++i) {
      mm(a + i * ss, b + l * ss, m, nv, nv, nv, 1, 1, 1.0, 0.0);
      add_asym(g + i * ss, m, nv, 2.0);
    }
  }
  bcast_block(s.T, k, L, b);
  for (int64_t l = msg_rank; l < no; l += msg_nproc) {
    read_block(s.Q, l, L, a);
    std::memset(m2, 0, 8 * ss);
    for (int i = 0; i < no; ++i) mm(b + i * ss, a + i * ss, m2, nv, nv, nv, 1, 1, 1.0, 1.0);
    add_asym(g + l * ss, m2, nv, 2.0);
  }
}

// The pp block k's rings through the other spin. Not folded with the qq
// ones: the pp blocks lie along the second index of Tpq (a gathered column),
// the qq blocks along its first.
void pp_other_spin_terms(QvovoWork& w, int64_t k, const char* Tpq, const char* Qqp) {
  const int no_p = w.no_p, no_q = w.no_q, nv_p = w.nv_p, nv_q = w.nv_q;
  const int64_t pp = w.pp, pq = w.pq;
  double *g = w.g, *a = w.a, *b = w.b, *m = w.m, *m2 = w.m2, *col = w.col;
  bcast_block(Qqp, k, w.Lqp, b);
  for (int64_t l = msg_rank; l < no_q; l += msg_nproc) {
    read_block(Tpq, l, w.Lpq, a);
    for (int i = 0; i < no_p; ++i) {
      mm(a + i * pq, b + l * pq, m, nv_p, nv_q, nv_p, 1, 1, 1.0, 0.0);
      add_asym(g + i * pp, m, nv_p, 2.0);
    }
  }
  // The column Tpq[l][k] of every l of o(q) on every process.
  std::memset(col, 0, 8 * no_q * pq);
  for (int64_t l = msg_rank; l < no_q; l += msg_nproc) read_at(Tpq, (slot(l) * no_p + k) * pq, col + l * pq, pq);
  sum_onto(col, no_q * pq, 0);
  bcast(col, no_q * pq, 0);
  for (int64_t i = msg_rank; i < no_p; i += msg_nproc) {
    read_block(Qqp, i, w.Lqp, a);
    std::memset(m2, 0, 8 * pp);
    for (int l = 0; l < no_q; ++l) mm(col + l * pq, a + l * pq, m2, nv_p, nv_q, nv_p, 1, 1, 1.0, 1.0);
    add_asym(g + i * pp, m2, nv_p, -2.0);
  }
}

// The qq block k's rings through the other spin.
void qq_other_spin_terms(QvovoWork& w, int64_t k, const char* Tpq, const char* Qpq) {
  const int no_p = w.no_p, no_q = w.no_q, nv_p = w.nv_p, nv_q = w.nv_q;
  const int64_t qq = w.qq, pq = w.pq;
  double *g = w.g, *a = w.a, *b = w.b, *m2 = w.m2;
  bcast_block(Qpq, k, w.Lpq, b);
  for (int64_t l = msg_rank; l < no_q; l += msg_nproc) {
    read_block(Tpq, l, w.Lpq, a);
    std::memset(m2, 0, 8 * qq);
    for (int r = 0; r < no_p; ++r) mm(a + r * pq, b + r * pq, m2, nv_q, nv_p, nv_q, -1, 1, 1.0, 1.0);
    add_asym(g + l * qq, m2, nv_q, 2.0);
  }
  bcast_block(Tpq, k, w.Lpq, b);
  for (int64_t l = msg_rank; l < no_q; l += msg_nproc) {
    read_block(Qpq, l, w.Lpq, a);
    std::memset(m2, 0, 8 * qq);
    for (int r = 0; r < no_p; ++r) mm(b + r * pq, a + r * pq, m2, nv_q, nv_p, nv_q, -1, 1, 1.0, 1.0);
    add_asym(g + l * qq, m2, nv_q, -2.0);
  }
}

// The array names of corr_old_cc_q_vovo_spin_term.
struct QvovoNames {
  const char *Tpp, *Tqq, *Tpq, *Qpp, *Qqq, *Qpq, *Qqp, *Qp, *Qq;
};

// The pq block k (sub-blocks over o(p), nv(p) x nv(q)).
void pq_terms(QvovoWork& w, const QvovoNames& n, int64_t k) {
  const int no_p = w.no_p, no_q = w.no_q, nv_p = w.nv_p, nv_q = w.nv_q;
  const int64_t pp = w.pp, qq = w.qq, pq = w.pq, Lqq = w.Lqq, Lpq = w.Lpq, Lp = w.Lp, Lq = w.Lq;
  double *g = w.g, *a = w.a, *b = w.b, *c = w.c;
  const double *xvp = w.xvp, *xvq = w.xvq, *xop = w.xop, *xoq = w.xoq;
  const double t = w.t;
  const char *Tpp = n.Tpp, *Tqq = n.Tqq, *Tpq = n.Tpq, *Qpp = n.Qpp, *Qqq = n.Qqq, *Qpq = n.Qpq, *Qqp = n.Qqp,
             *Qp = n.Qp, *Qq = n.Qq;
  if (owns(k)) {
    read_block(Tpq, k, Lpq, a);
    for (int i = 0; i < no_p; ++i) {
      double* gi = g + i * pq;
      const double* ti = a + i * pq;
      for (int64_t x = 0; x < pq; ++x) gi[x] += t * ti[x];
      mm(ti, xvq, gi, nv_p, nv_q, nv_q, 1, 1, -2.0, 1.0);
      mm(xvp, ti, gi, nv_p, nv_p, nv_q, -1, 1, -2.0, 1.0);
      for (int l = 0; l < no_p; ++l) {
        const double f = -2.0 * xop[i * no_p + l];
        for (int64_t x = 0; x < pq; ++x) gi[x] += f * a[l * pq + x];
      }
    }
  }
  for (int64_t l = msg_rank; l < no_q; l += msg_nproc) {
    read_block(Tpq, l, Lpq, a);
    const double f = -2.0 * xoq[k * no_q + l];
    for (int64_t x = 0; x < Lpq; ++x) g[x] += f * a[x];
  }
  const QSum s{g, a, nullptr, 2.0};
  bcast_block(Qpq, k, Lpq, b);
  s.r_bl({Tpp, no_p, no_p, pp}, b, pq, pq, {nv_p, nv_p, nv_q, 1, 1});
  bcast_block(Tpq, k, Lpq, c);
  s.r_br({Qpp, no_p, no_p, pp}, c, pq, pq, {nv_p, nv_p, nv_q, -1, 1});
  bcast_block(Qqq, k, Lqq, b);
  s.r_bl({Tpq, no_q, no_p, pq}, b, qq, pq, {nv_p, nv_q, nv_q, 1, 1});
  bcast_block(Tqq, k, Lqq, b);
  s.r_br({Qqp, no_p, no_q, pq}, b, qq, pq, {nv_p, nv_q, nv_q, -1, 1});
  // The last two put the broadcast block first in the product.
  bcast_block(Qq, k, Lq, b);
  for (int64_t l = msg_rank; l < no_q; l += msg_nproc) {
    read_block(Tpq, l, Lpq, a);
    for (int i = 0; i < no_p; ++i) mm(b + l * pp, a + i * pq, g + i * pq, nv_p, nv_p, nv_q, -1, 1, 2.0, 1.0);
  }
  for (int64_t l = msg_rank; l < no_p; l += msg_nproc) {
    read_block(Qp, l, Lp, a);
    for (int i = 0; i < no_p; ++i) mm(c + i * pq, a + i * qq, g + l * pq, nv_p, nv_q, nv_q, 1, 1, 2.0, 1.0);
  }
}

}  // namespace

void corr_old_cc_q_vovo_spin_term(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp,
                                  const char* Tqq, const char* Tpq, const char* Qpp, const char* Qqq,
                                  const char* Qpq, const char* Qqp, const char* Qp, const char* Qq, int no_p,
                                  int no_q, int nv_p, int nv_q) {
  QvovoWork w(no_p, no_q, nv_p, nv_q);
  const QvovoNames n{Tpp, Tqq, Tpq, Qpp, Qqq, Qpq, Qqp, Qp, Qq};
  qvovo_one_body(w, Qpp, Qqq, Qp, Qq);
  const SameSpin sp{Tpp, Qpp, w.xvp, w.xop, no_p, nv_p, w.pp, w.Lpp};
  for (int64_t k = 0; k < no_p; ++k) {
    start_block(Gpp, k, w.Lpp, w.g);
    same_spin_terms(w, sp, k);
    pp_other_spin_terms(w, k, Tpq, Qqp);
    finish_block(Gpp, k, w.Lpp, w.g);
  }
  const SameSpin sq{Tqq, Qqq, w.xvq, w.xoq, no_q, nv_q, w.qq, w.Lqq};
  for (int64_t k = 0; k < no_q; ++k) {
    start_block(Gqq, k, w.Lqq, w.g);
    same_spin_terms(w, sq, k);
    qq_other_spin_terms(w, k, Tpq, Qpq);
    finish_block(Gqq, k, w.Lqq, w.g);
  }
  for (int64_t k = 0; k < no_q; ++k) {
    start_block(Gpq, k, w.Lpq, w.g);
    pq_terms(w, n, k);
    finish_block(Gpq, k, w.Lpq, w.g);
  }
}
