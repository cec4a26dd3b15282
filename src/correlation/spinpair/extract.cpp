// Molecular-orbital integral blocks of the spin-pair arrays from the
// half-transformed integrals, and the density blocks and orbital-gradient
// matrices that go the other way.
#include <cstring>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_detail.hpp"
#include "runtime/linalg/mat.hpp"

using namespace spinpair;

// Contracts blocks of two-electron integrals with orbital coefficients, one basis index at a time,
// to get occupied and virtual blocks, and runs the same contraction backwards for densities and
// for matrices shaped like the coefficients. Arrays are distributed by their last index: a process
// handles blocks msg_rank, msg_rank + msg_nproc and so on. Gradient sums are gathered on process 0
// and written by the master. Routines filling Y depend on order: corr_old_density_blocks and
// corr_old_rotation_gradient_ov overwrite their columns, while corr_old_vvvv_density and
// corr_old_rotation_gradient_vv add to what is stored, so on a shared Y they must run later.
void corr_old_extract_blocks(const char* Rvovo, const char* Rvvoo, const char* Roooo, const char* Rnono,
                             const char* Rnnoo, const char* C, int n, int Nc, int no, int nv) {
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2, vv = int64_t{nv} * nv, oo = int64_t{no} * no;
  const int64_t Lsrc = no * nn, Lvo = no * vv, Loo = no * oo, Lnp = no * np;
  const int64_t len = (int64_t{no} + nv) * n;
  double* co = mem_alloc_n<double>(len + Lsrc + Lvo + Loo + n * int64_t{nv > no ? nv : no});
  // The virtual columns follow the occupied ones directly, so a single broadcast of no + nv
  // columns fills both. The scratch w gets the larger of nv and no as its column count because
  // both kinds of product pass through it.
  double *cv = co + int64_t{no} * n, *src = co + len, *out = src + Lsrc, *oout = out + Lvo, *w = oout + Loo;
  bcast_columns(C, Nc, no + nv, n, co);
  double* tri = nullptr;
  if (Rvvoo != nullptr) tri = mem_alloc_n<double>(Lnp);
  for (int64_t j = msg_rank; j < no; j += msg_nproc) {
    read_block(Rnono, j, Lsrc, src);
    for (int i = 0; i < no; ++i) {
      const double* M = src + i * nn;  // (mu i|lambda j), mu fastest
      // First w(mu, b) = sum over lambda of M(mu, lambda) cv(lambda, b), then cv transposed times
      // w gives out(a, b) = (a i|b j), a fastest. With nv = 3, the element a = 1, b = 2, i = 1
      // lands at 1*9 + 1 + 2*3 = 16.
      mm(M, cv, w, n, n, nv, 1, 1, 1.0, 0.0);
      mm(cv, w, out + i * vv, nv, n, nv, -1, 1, 1.0, 0.0);
      if (Roooo != nullptr) {
        mm(M, co, w, n, n, no, 1, 1, 1.0, 0.0);
        mm(co, w, oout + i * oo, no, n, no, -1, 1, 1.0, 0.0);
      }
    }
    write_block(Rvovo, j, Lvo, out);
    if (Roooo != nullptr) write_block(Roooo, j, Loo, oout);
    // This part reuses out for (a b|i j), so it has to stay behind the write of Rvovo. The source
    // slabs are packed triangles, which is why the first product goes through the kernel with flag
    // 0 for its left factor.
    if (Rvvoo != nullptr) {
      read_block(Rnnoo, j, Lnp, tri);
      for (int i = 0; i < no; ++i) {
        mat_mult_kernel(tri + i * np, cv, w, n, n, nv, 0, 1, 1, 1.0, 0.0);
        mm(cv, w, out + i * vv, nv, n, nv, -1, 1, 1.0, 0.0);
      }
      write_block(Rvvoo, j, Lvo, out);
    }
  }
  mem_free(co);
}

namespace {

// First pass of the same-spin extraction over the blocks of Rnnno (block
// spin s, other spin o): the ss oooo, vovo, vvoo blocks and the os vvoo block.
void same_spin_first_pass(const char* Roooo_ss, const char* Rvovo_ss, const char* Rvvoo_ss, const char* Rvvoo_os,
                          const char* Rnnno, const double* cos_, const double* cvs, const double* cvo, int n,
                          int no_s, int nv_s, int nv_o) {
  // The pair count np is later passed to the kernel as an int row count, so n must not exceed
  // 65535.
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2;
  const int64_t Lsrc = n * np, Loo = int64_t{no_s} * no_s * no_s, Lvo = int64_t{no_s} * nv_s * nv_s,
                Lvvo = int64_t{no_s} * nv_o * nv_o;
  const int nvmax = nv_s > nv_o ? nv_s : nv_o, wcols = nvmax > no_s ? nvmax : no_s;
  declare(Roooo_ss, no_s, Loo);
  declare(Rvovo_ss, no_s, Lvo);
  declare(Rvvoo_ss, no_s, Lvo);
  declare(Rvvoo_os, no_s, Lvvo);
  // The buffers out and out2 hold different kinds of block in turn, so both get the largest size.
  // With no_s = 2, nv_s = 3 and nv_o = 5 the three lengths are 8, 18 and 50, and big becomes 50.
  int64_t big = Lvo > Lvvo ? Lvo : Lvvo;
  if (Loo > big) big = Loo;
  double* src = mem_alloc_n<double>(Lsrc + no_s * nn + no_s * np + 2 * big + n * int64_t{wcols});
  double *half = src + Lsrc, *tri = half + no_s * nn, *out = tri + no_s * np, *out2 = out + big,
         *w = out2 + big;
  for (int64_t j = msg_rank; j < no_s; j += msg_nproc) {
    read_block(Rnnno, j, Lsrc, src);
    // (mu k|lambda j) for every k of spin s: half[k][lambda][mu].
    for (int lam = 0; lam < n; ++lam) {
      // One product per lambda turns nu into k, but leaves k as the slow index of w. Copying
      // column by column moves lambda inside k, so that half + k * nn is an ordinary n x n matrix
      // for the products below.
      mat_mult_kernel(src + lam * np, cos_, w, n, n, no_s, 0, 1, 1, 1.0, 0.0);
      for (int k = 0; k < no_s; ++k) std::memcpy(half + k * nn + int64_t{lam} * n, w + int64_t{k} * n, 8 * n);
    }
    const int64_t oo = int64_t{no_s} * no_s, vv = int64_t{nv_s} * nv_s;
    for (int k = 0; k < no_s; ++k) {
      mm(half + k * nn, cos_, w, n, n, no_s, 1, 1, 1.0, 0.0);
      double* r = out + k * oo;
      mm(cos_, w, r, no_s, n, no_s, -1, 1, 1.0, 0.0);
      // Subtracts the exchanged partner: r(m, l) becomes (m k|l j) - (l k|m j), which changes sign
      // under swapping m and l and vanishes for m = l. A pair holding 5 and 3 turns into 2 and -2.
      combine_transpose(r, no_s, 1.0, -1.0);
    }
    write_block(Roooo_ss, j, Loo, out);
    for (int k = 0; k < no_s; ++k) {
      mm(half + k * nn, cvs, w, n, n, nv_s, 1, 1, 1.0, 0.0);
      mm(cvs, w, out + k * vv, nv_s, n, nv_s, -1, 1, 1.0, 0.0);
    }
    write_block(Rvovo_ss, j, Lvo, out);  // plain (a k|b j) for now
    // (mu nu|k j) packed per k, then (a b|k j) with either spin's virtuals.
    mat_mult_kernel(src, cos_, tri, static_cast<int>(np), n, no_s, 1, 1, 1, 1.0, 0.0);
    const int64_t vvo = int64_t{nv_o} * nv_o;
    for (int k = 0; k < no_s; ++k) {
      // The other spin's virtuals come first and are written out at once, because the same-spin
      // result then overwrites out2. The packed slabs in tri serve both.
      mat_mult_kernel(tri + k * np, cvo, w, n, n, nv_o, 0, 1, 1, 1.0, 0.0);
      mm(cvo, w, out2 + k * vvo, nv_o, n, nv_o, -1, 1, 1.0, 0.0);
    }
    write_block(Rvvoo_os, j, Lvvo, out2);
    for (int k = 0; k < no_s; ++k) {
      mat_mult_kernel(tri + k * np, cvs, w, n, n, nv_s, 0, 1, 1, 1.0, 0.0);
      mm(cvs, w, out2 + k * vv, nv_s, n, nv_s, -1, 1, 1.0, 0.0);
    }
    // Here out still holds the plain (a k|b j), so out2 becomes (a b|k j) - (a k|b j). Doing this
    // after out is antisymmetrised below would mix in the (b k|a j) term as well.
    for (int64_t e = 0; e < Lvo; ++e) out2[e] -= out[e];
    write_block(Rvvoo_ss, j, Lvo, out2);
    for (int k = 0; k < no_s; ++k) combine_transpose(out + k * vv, nv_s, 1.0, -1.0);
    // Replaces the plain block stored earlier in this iteration by (a k|b j) - (b k|a j).
    write_block(Rvovo_ss, j, Lvo, out);
  }
  mem_free(src);
}

// Second pass: (m k|l j) and (a k|b j) with m, k, a of spin o, blocks j of spin s.
void opposite_spin_pass(const char* Roooo_os, const char* Rvovo_os, const char* Rnnno, const double* coo,
                        const double* cvo, int n, int no_o, int no_s, int nv_o, int nv_s, const double* cos_,
                        const double* cvs) {
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2;
  // Electrons of different spin have no exchange partner, so this pass subtracts nothing and
  // stores the plain integrals.
  const int64_t Lsrc = n * np, Loo = int64_t{no_o} * no_s * no_o, Lvo = int64_t{no_o} * nv_s * nv_o;
  declare(Roooo_os, no_s, Loo);
  declare(Rvovo_os, no_s, Lvo);
  // The scratch matrices take occupied and virtual columns of either spin, so their width is the
  // largest of the four counts.
  int wcols = nv_o > no_o ? nv_o : no_o;
  if (nv_s > wcols) wcols = nv_s;
  if (no_s > wcols) wcols = no_s;
  double* src = mem_alloc_n<double>(Lsrc + no_o * nn + Loo + Lvo + 2 * n * int64_t{wcols});
  double *half = src + Lsrc, *oout = half + no_o * nn, *vout = oout + Loo, *w = vout + Lvo,
         *w2 = w + n * int64_t{wcols};
  // Slabs are rectangles with spin o as the fast row index and spin s as the column. For no_o = 3
  // and no_s = 2, so is 6, and m = 2, l = 1, k = 1 sits at 1*6 + 2 + 1*3 = 11.
  const int64_t so = int64_t{no_s} * no_o, vv = int64_t{nv_s} * nv_o;
  for (int64_t j = msg_rank; j < no_s; j += msg_nproc) {
    read_block(Rnnno, j, Lsrc, src);
    for (int lam = 0; lam < n; ++lam) {
      mat_mult_kernel(src + lam * np, coo, w, n, n, no_o, 0, 1, 1, 1.0, 0.0);
      for (int k = 0; k < no_o; ++k) std::memcpy(half + k * nn + int64_t{lam} * n, w + int64_t{k} * n, 8 * n);
    }
    for (int k = 0; k < no_o; ++k) {
      // (m k|l j): m of o (rows), l of s (columns).
      mm(half + k * nn, cos_, w, n, n, no_s, 1, 1, 1.0, 0.0);
      mm(coo, w, oout + k * so, no_o, n, no_s, -1, 1, 1.0, 0.0);
      mm(half + k * nn, cvs, w2, n, n, nv_s, 1, 1, 1.0, 0.0);
      mm(cvo, w2, vout + k * vv, nv_o, n, nv_s, -1, 1, 1.0, 0.0);
    }
    write_block(Roooo_os, j, Loo, oout);
    write_block(Rvovo_os, j, Lvo, vout);
  }
  mem_free(src);
}

// Occupied and virtual columns of both spins on every process.
struct SpinColumns {
  // Both point into a buffer owned by the caller and become invalid when it is freed.
  double *co, *cv;
};
// The buffer needs room for (no + nv) * n doubles. The first Nc columns of C are skipped, and cv
// starts right after the no occupied columns.
SpinColumns spin_columns(const char* C, int Nc, int no, int nv, int n, double* buf) {
  bcast_columns(C, Nc, no + nv, n, buf);
  return {buf, buf + int64_t{no} * n};
}

}  // namespace

void corr_old_same_spin_blocks(const char* Roooo_ss, const char* Roooo_os, const char* Rvovo_ss,
                               const char* Rvovo_os, const char* Rvvoo_ss, const char* Rvvoo_os,
                               const char* Rnnno_s, const char* C_o, const char* C_s, int n, int Nc, int no_o,
                               int no_s, int nv_o, int nv_s) {
  double* buf = mem_alloc_n<double>(int64_t{n} * (no_o + nv_o + no_s + nv_s));
  const SpinColumns o = spin_columns(C_o, Nc, no_o, nv_o, n, buf);
  const SpinColumns s = spin_columns(C_s, Nc, no_s, nv_s, n, buf + int64_t{n} * (no_o + nv_o));
  // The block index of Rnnno_s is an occupied orbital of spin s. This pass therefore yields the ss
  // blocks and the vvoo block with spin-o virtuals over spin-s occupied pairs; the next pass reads
  // the same blocks again and contracts the packed pair with spin-o orbitals.
  same_spin_first_pass(Roooo_ss, Rvovo_ss, Rvvoo_ss, Rvvoo_os, Rnnno_s, s.co, s.cv, o.cv, n, no_s, nv_s, nv_o);
  opposite_spin_pass(Roooo_os, Rvovo_os, Rnnno_s, o.co, o.cv, n, no_o, no_s, nv_o, nv_s, s.co, s.cv);
  mem_free(buf);
}

void corr_old_cc_spin_blocks(const char* Roooo_pp, const char* Roooo_qq, const char* Roooo_pq,
                             const char* Rvovo_pp, const char* Rvovo_qq, const char* Rvovo_pq,
                             const char* Rvvoo_pp, const char* Rvvoo_qq, const char* Rvvoo_pq,
                             const char* Rvvoo_qp, const char* Rnnno_p, const char* Rnnno_q, const char* C_p,
                             const char* C_q, int n, int Nc, int no_p, int no_q, int nv_p, int nv_q) {
  double* buf = mem_alloc_n<double>(int64_t{n} * (no_p + nv_p + no_q + nv_q));
  const SpinColumns p = spin_columns(C_p, Nc, no_p, nv_p, n, buf);
  const SpinColumns q = spin_columns(C_q, Nc, no_q, nv_q, n, buf + int64_t{n} * (no_p + nv_p));
  // Each spin's integrals supply its own same-spin blocks plus one mixed vvoo block: Rvvoo_qp has
  // q virtuals over p occupied pairs, and the next call fills Rvvoo_pq the other way round.
  same_spin_first_pass(Roooo_pp, Rvovo_pp, Rvvoo_pp, Rvvoo_qp, Rnnno_p, p.co, p.cv, q.cv, n, no_p, nv_p, nv_q);
  same_spin_first_pass(Roooo_qq, Rvovo_qq, Rvvoo_qq, Rvvoo_pq, Rnnno_q, q.co, q.cv, p.cv, n, no_q, nv_q, nv_p);
  // The mixed oooo and vovo blocks are built once, from the q integrals, so their distributed
  // index runs over no_q and p is the fast index.
  opposite_spin_pass(Roooo_pq, Rvovo_pq, Rnnno_q, p.co, p.cv, n, no_p, no_q, nv_p, nv_q, q.co, q.cv);
  mem_free(buf);
}

void corr_old_vvvv_block(const char* Rvvvv, const char* Rnvnv, const char* C, int n, int first_virtual, int nv) {
  const int64_t nn = int64_t{n} * n, vv = int64_t{nv} * nv, Lsrc = nv * nn, L = nv * vv;
  declare(Rvvvv, nv, L);
  double* cv = mem_alloc_n<double>(int64_t{n} * nv + Lsrc + L + int64_t{n} * nv);
  double *src = cv + int64_t{n} * nv, *out = src + Lsrc, *w = out + L;
  bcast_columns(C, first_virtual, nv, n, cv);
  for (int64_t d = msg_rank; d < nv; d += msg_nproc) {
    read_block(Rnvnv, d, Lsrc, src);
    for (int c = 0; c < nv; ++c) {
      // Both basis indices of slab c become virtuals through cv transposed times slab times cv,
      // while c and d are virtual already and stay as they are.
      mm(src + c * nn, cv, w, n, n, nv, 1, 1, 1.0, 0.0);
      mm(cv, w, out + c * vv, nv, n, nv, -1, 1, 1.0, 0.0);
    }
    write_block(Rvvvv, d, L, out);
  }
  mem_free(cv);
}

void corr_old_density_blocks(const char* Pvovo, const char* Pvvoo, const char* Poooo, const char* Pnono,
                             const char* Pnnoo, const char* Rnono, const char* Rnnoo, const char* C, const char* Y,
                             int n, int Nc, int no, int nv) {
  // np is at most n * n, so buffers sized for square slabs can also take packed ones: for n = 4
  // that is 10 doubles against 16.
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2, vv = int64_t{nv} * nv, oo = int64_t{no} * no;
  const int64_t Lnn = no * nn, Lnp = no * np, Lvo = no * vv, Loo = no * oo;
  declare(Pnono, no, Lnn);
  if (Pnnoo != nullptr) declare(Pnnoo, no, Lnp);
  const int64_t ncol = int64_t{no} + nv;
  const int wcols = nv > no ? nv : no;
  double* c = mem_alloc_n<double>(ncol * n + 2 * ncol * n + 2 * Lnn + Lvo + Loo + n * int64_t{wcols} + nn);
  // yo and yv are adjacent in the same order as the columns of C, which lets the master write them
  // as one run at the end.
  double *co = c, *cv = c + int64_t{no} * n, *yo = c + ncol * n, *yv = yo + int64_t{no} * n,
         *src = yo + ncol * n, *pn = src + Lnn, *pv = pn + Lnn, *po = pv + Lvo, *x = po + Loo, *full = x + n * int64_t{wcols};
  bcast_columns(C, Nc, ncol, n, c);
  std::memset(yo, 0, 8 * ncol * n);
  for (int64_t j = msg_rank; j < no; j += msg_nproc) {
    read_block(Rnono, j, Lnn, src);
    read_block(Pvovo, j, Lvo, pv);
    if (Poooo != nullptr) read_block(Poooo, j, Loo, po);
    for (int i = 0; i < no; ++i) {
      const double* R = src + i * nn;  // R(lambda, mu) = (lambda i|mu j)
      // x(mu, b), the density with one index back in the basis, is used twice: times cv transposed
      // it gives the basis-set density, and contracted with R it gives the virtual gradient
      // columns. Both uses must come before the occupied part overwrites x.
      mm(cv, pv + i * vv, x, n, nv, nv, 1, 1, 1.0, 0.0);
      mm(x, cv, pn + i * nn, n, nv, n, 1, -1, 1.0, 0.0);
      mm(R, x, yv, n, n, nv, -1, 1, 1.0, 1.0);
      if (Poooo != nullptr) {
        mm(co, po + i * oo, x, n, no, no, 1, 1, 1.0, 0.0);
        // The trailing 1.0 adds the occupied contribution to the virtual one already in pn, so
        // this product cannot move ahead of the one that fills pn with a trailing 0.0.
        mm(x, co, pn + i * nn, n, no, n, 1, -1, 1.0, 1.0);
        mm(R, x, yo, n, n, no, -1, 1, 1.0, 1.0);
      }
    }
    write_block(Pnono, j, Lnn, pn);
    // src, pv and pn are all reused from here on, so the Pnono block must have been written. Rnnoo
    // and Pnnoo are used without a null test and have to be supplied whenever Pvvoo is.
    if (Pvvoo != nullptr) {
      read_block(Pvvoo, j, Lvo, pv);
      read_block(Rnnoo, j, Lnp, src);
      for (int i = 0; i < no; ++i) {
        mm(cv, pv + i * vv, x, n, nv, nv, 1, -1, 1.0, 0.0);
        mm(x, cv, full, n, nv, n, 1, -1, 1.0, 0.0);
        double* t = pn + i * np;
        // Keeps the elements with nu <= mu in row-packed order. For n = 4, mu = 2 and nu = 1 come
        // from full[6] and go to t[4].
        for (int mu = 0; mu < n; ++mu)
          for (int nu = 0; nu <= mu; ++nu) t[int64_t{mu} * (mu + 1) / 2 + nu] = full[mu + int64_t{nu} * n];
        mat_mult_kernel(src + i * np, x, yv, n, n, nv, 0, 1, 1, 1.0, 1.0);
      }
      write_block(Pnnoo, j, Lnp, pn);
    }
  }
  sum_onto(yo, int64_t{no} * n, 0);
  sum_onto(yv, int64_t{nv} * n, 0);
  // The master stores zeros for the Nc leading orbitals and then the summed occupied and virtual
  // columns. Whatever Y held in these Nc + no + nv columns is replaced.
  if (msg_master) {
    double* z = x;
    std::memset(z, 0, 8 * n);
    for (int k = 0; k < Nc; ++k) write_at(Y, int64_t{k} * n, z, n);
    write_at(Y, int64_t{Nc} * n, yo, ncol * n);
  }
  mem_free(c);
}

void corr_old_vvvv_density(const char* Pvvvv, const char* Pnvnv, const char* Rnvnv, const char* C, const char* Y,
                           int first_virtual, int n, int nv) {
  const int64_t nn = int64_t{n} * n, vv = int64_t{nv} * nv, Lnn = nv * nn, L = nv * vv;
  declare(Pnvnv, nv, Lnn);
  double* cv = mem_alloc_n<double>(2 * int64_t{n} * nv + 2 * Lnn + L + int64_t{n} * nv);
  double *yv = cv + int64_t{n} * nv, *src = yv + int64_t{n} * nv, *pn = src + Lnn, *pv = pn + Lnn, *x = pv + L;
  bcast_columns(C, first_virtual, nv, n, cv);
  // Only the master starts from the stored columns and the others start from zero, so the sum over
  // processes counts the earlier contents of Y exactly once.
  if (msg_master)
    read_at(Y, int64_t{first_virtual} * n, yv, int64_t{nv} * n);
  else
    std::memset(yv, 0, 8 * int64_t{n} * nv);
  for (int64_t d = msg_rank; d < nv; d += msg_nproc) {
    read_block(Rnvnv, d, Lnn, src);
    read_block(Pvvvv, d, L, pv);
    for (int c = 0; c < nv; ++c) {
      mm(cv, pv + c * vv, x, n, nv, nv, 1, 1, 1.0, 0.0);
      mm(x, cv, pn + c * nn, n, nv, n, 1, -1, 1.0, 0.0);
      // Adds up over c and d with weight 2.0, where corr_old_density_blocks uses 1.0 for its
      // terms.
      mm(src + c * nn, x, yv, n, n, nv, -1, 1, 2.0, 1.0);
    }
    write_block(Pnvnv, d, Lnn, pn);
  }
  sum_onto(yv, int64_t{nv} * n, 0);
  if (msg_master) write_at(Y, int64_t{first_virtual} * n, yv, int64_t{nv} * n);
  mem_free(cv);
}

void corr_old_rotation_gradient_ov(const char* Pvovo, const char* Pvvoo, const char* Rnono, const char* Rnnoo,
                                   const char* C, const char* Y, int n, int Nc, int no, int nv) {
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2, vv = int64_t{nv} * nv;
  const int64_t Lnn = no * nn, Lnp = no * np, Lvo = no * vv;
  double* cv = mem_alloc_n<double>(2 * int64_t{n} * nv + Lnn + Lvo + int64_t{n} * nv);
  double *yv = cv + int64_t{n} * nv, *src = yv + int64_t{n} * nv, *pv = src + Lnn, *x = pv + Lvo;
  bcast_columns(C, int64_t{Nc} + no, nv, n, cv);
  // Starting from zero without reading Y means the virtual columns are replaced, not extended.
  std::memset(yv, 0, 8 * int64_t{n} * nv);
  for (int64_t j = msg_rank; j < no; j += msg_nproc) {
    read_block(Rnono, j, Lnn, src);
    read_block(Pvovo, j, Lvo, pv);
    for (int i = 0; i < no; ++i) {
      mm(src + i * nn, cv, x, n, n, nv, 1, 1, 1.0, 0.0);
      // With x(mu, b) = (mu i|b j), this adds the sum over b of x(mu, b) P(a, b) to yv(mu, a). One
      // index stays in the basis, so the result has the shape of the virtual coefficient columns.
      mm(x, pv + i * vv, yv, n, nv, nv, 1, -1, 1.0, 1.0);
    }
    if (Pvvoo != nullptr) {
      read_block(Pvvoo, j, Lvo, pv);
      read_block(Rnnoo, j, Lnp, src);
      for (int i = 0; i < no; ++i) {
        mat_mult_kernel(src + i * np, cv, x, n, n, nv, 0, 1, 1, 1.0, 0.0);
        mm(x, pv + i * vv, yv, n, nv, nv, 1, -1, 1.0, 1.0);
      }
    }
  }
  sum_onto(yv, int64_t{nv} * n, 0);
  if (msg_master) write_at(Y, (int64_t{Nc} + no) * n, yv, int64_t{nv} * n);
  mem_free(cv);
}

void corr_old_rotation_gradient_vv(const char* Pvvvv, const char* Rnvnv, const char* Rnnvv, const char* C,
                                   const char* Y, int n, int first_virtual, int nv) {
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2, vv = int64_t{nv} * nv;
  const int64_t Lnn = nv * nn, Lnp = nv * np, L = nv * vv, nvn = int64_t{n} * nv;
  double* cv = mem_alloc_n<double>(2 * nvn + Lnn + Lnp + L + vv * n + nvn);
  double *yv = cv + nvn, *src = yv + nvn, *tri = src + Lnn, *pv = tri + Lnp, *W = pv + L, *x = W + vv * n;
  bcast_columns(C, first_virtual, nv, n, cv);
  if (msg_master)
    read_at(Y, int64_t{first_virtual} * n, yv, nvn);
  else
    std::memset(yv, 0, 8 * nvn);
  for (int64_t d = msg_rank; d < nv; d += msg_nproc) {
    read_block(Rnvnv, d, Lnn, src);
    read_block(Rnnvv, d, Lnp, tri);
    read_block(Pvvvv, d, L, pv);
    // W(c, b; mu) at (c nv + b) n + mu.
    for (int c = 0; c < nv; ++c) mm(src + c * nn, cv, W + c * nvn, n, n, nv, 1, 1, 2.0, 0.0);
    // This loop adds to W(t, c) for every t, while the loop above overwrites whole slabs of W. The
    // two must stay separate, or a later slab would erase terms already added.
    for (int c = 0; c < nv; ++c) {
      mat_mult_kernel(tri + c * np, cv, x, n, n, nv, 0, 1, 1, 1.0, 0.0);
      for (int t = 0; t < nv; ++t) {
        // The roles swap here: t is the slow index and c the middle one. With nv = 3, n = 4, t = 2
        // and c = 1 the column starts at (2*3 + 1)*4 = 28.
        double* wt = W + (int64_t{t} * nv + c) * n;
        const double* xt = x + int64_t{t} * n;
        for (int mu = 0; mu < n; ++mu) wt[mu] += xt[mu];
      }
    }
    // Sums over b and c at fixed d, which needs W complete from both integral types.
    for (int c = 0; c < nv; ++c) mm(W + c * nvn, pv + c * vv, yv, n, nv, nv, 1, -1, 2.0, 1.0);
  }
  sum_onto(yv, nvn, 0);
  if (msg_master) write_at(Y, int64_t{first_virtual} * n, yv, nvn);
  mem_free(cv);
}
