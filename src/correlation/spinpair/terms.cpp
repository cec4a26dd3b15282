// Doubles residual terms of the spin-pair family (hole-hole ladder, ring,
// particle-particle ladder) and the density twins that accumulate the
// two-particle density blocks from T and S.
//
// Sub-block X[j][i] is the column-major matrix with (a, b) at b nrows + a;
// asym(M) = M - M^T.
#include <cstring>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_detail.hpp"

using namespace spinpair;

namespace {

// g += M - M^T for the n x n matrix M.
void add_asym(double* g, const double* M, int n) {
  // Off-diagonal pairs receive opposite increments and the diagonal receives zero: M(0,1) = 5 and
  // M(1,0) = 2 add 3 to g(0,1) and -3 to g(1,0). g must not overlap M, because both triangles of M
  // are read while g is being written.
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) g[a + int64_t{b} * n] += M[a + int64_t{b} * n] - M[b + int64_t{a} * n];
}

// G[k][c] += f sum_{l,r} R[l][r][k][c] T[l][r]: nb blocks k, l; ni
// sub-blocks c, r; ls doubles per sub-block.
void oooo_term(const char* G, const char* T, const char* R, int nb, int ni, int64_t ls, double f) {
  // A block of G or T holds ni sub-blocks, while a block of R holds an ni x ni matrix for each of
  // the nb values of k. With ni = 2, nb = 3 and ls = 4 that gives L = 8 and LR = 12.
  const int64_t L = ni * ls, LR = int64_t{ni} * nb * ni;
  // start_block reads G on the owner before anything is added, so the entry has to exist first; a
  // fresh one starts at zero and an existing one is added to.
  ensure(G, nb, L);
  double* g = mem_alloc_n<double>(2 * L + LR);
  double *t = g + L, *r = t + L;
  for (int64_t k = 0; k < nb; ++k) {
    start_block(G, k, L, g);
    // Each process sums over the blocks l it owns, so T and R need no broadcast; only g, a partial
    // sum, crosses processes.
    for (int64_t l = msg_rank; l < nb; l += msg_nproc) {
      read_block(T, l, L, t);
      read_block(R, l, LR, r);
      // M(r, c) = R[l][r][k][c] at c + r (nb ni) + k ni.
      if (ls > 0 && ni > 0)
        mat_mult_ld(t, static_cast<int>(ls), r + k * ni, nb * ni, g, static_cast<int>(ls), static_cast<int>(ls), ni,
                    ni, 1, -1, f, 1.0);
    }
    // Only the owner started from the stored block, so the sum counts the old contents of G once
    // however many processes take part.
    finish_block(G, k, L, g);
  }
  mem_free(g);
}

// P[l][r][k][c] = f <S'[k][c], T[l][r]> (P declared and zeroed first); S'
// = 2S - S^T per sub-block when mirror is set (square sub-blocks of order nv).
void oooo_density(const char* S, const char* T, const char* P, int nb, int ni, int64_t ls, double f, int mirror,
                  int nv) {
  const int64_t L = ni * ls, LP = int64_t{ni} * nb * ni;
  // P is zeroed before the k loop because that loop reads each block back and adds to it.
  declare(P, nb, LP);
  double* s = mem_alloc_n<double>(2 * L + LP);
  double *t = s + L, *p = t + L;
  std::memset(p, 0, 8 * LP);
  for (int64_t l = msg_rank; l < nb; l += msg_nproc) write_block(P, l, LP, p);
  for (int64_t k = 0; k < nb; ++k) {
    if (owns(k)) {
      read_block(S, k, L, s);
      // The owner mirrors S before the broadcast, so the other processes receive S' directly. An
      // off-diagonal pair 3 and 1 becomes 5 and -1, and the diagonal keeps its value.
      if (mirror)
        for (int c = 0; c < ni; ++c) combine_transpose(s + c * ls, nv, 2.0, -1.0);
    }
    bcast(s, L, owner(k));
    // Block l of P depends on the local T[l] and the broadcast S'[k], so its owner computes it
    // alone and no sum over processes follows. Each k fills only the rows k ni to k ni + ni - 1,
    // hence the read and write of the whole block on every pass.
    for (int64_t l = msg_rank; l < nb; l += msg_nproc) {
      read_block(T, l, L, t);
      read_block(P, l, LP, p);
      if (ls > 0 && ni > 0)
        mat_mult_ld(s, static_cast<int>(ls), t, static_cast<int>(ls), p + k * ni, nb * ni, ni,
                    static_cast<int>(ls), ni, -1, 1, f, 1.0);
      write_block(P, l, LP, p);
    }
  }
  mem_free(s);
}

// Same-spin ring part (block spin s, other spin o); with cc set, the
// broadcast steps are replaced by the pq form of the coupled-cluster driver
// (Tos, Rvovo_os then the pq arrays with blocks over o(o)).
void ring_same_spin_part(const char* Gss, const char* Tss, const char* Tos, const char* Rvvoo_ss,
                         const char* Rvovo_os, int no_o, int no_s, int nv_o, int nv_s, bool cc) {
  const int64_t ss = int64_t{nv_s} * nv_s, os = int64_t{nv_o} * nv_s;
  // The opposite-spin blocks hold no_o sub-blocks in the plain layout but no_s in the pq layout,
  // where the block index runs over the other spin. The buffers are sized for whichever layout cc
  // selects.
  const int64_t Lss = no_s * ss, Los = (cc ? no_s : no_o) * os;
  double* g = mem_alloc_n<double>(4 * Lss + 4 * Los + 2 * ss);
  double *tk = g + Lss, *rl = tk + Lss, *tl = rl + Lss, *tos_k = tl + Lss, *ros_k = tos_k + Los,
         *ros_l = ros_k + Los, *tos_l = ros_l + Los, *m = tos_l + Los, *m2 = m + ss;
  for (int64_t k = 0; k < no_s; ++k) {
    start_block(Gss, k, Lss, g);
    bcast_block(Tss, k, Lss, tk);
    for (int64_t l = msg_rank; l < no_s; l += msg_nproc) {
      read_block(Rvvoo_ss, l, Lss, rl);
      read_block(Tss, l, Lss, tl);
      for (int i = 0; i < no_s; ++i) {
        // First half: -asym(R[l][i] T[k][l]), with T taken from the broadcast block k.
        mm(rl + i * ss, tk + l * ss, m, nv_s, nv_s, nv_s, 1, 1, -1.0, 0.0);
        add_asym(g + i * ss, m, nv_s);
      }
      for (int i = 0; i < no_s; ++i) {
        // Second half: -asym(R[l][k] T[l][i]), built from local blocks only. When T[l][i] =
        // -T[i][l], this is minus the first half with i and k exchanged, so the two together keep
        // G[k][i] antisymmetric in i and k.
        mm(rl + k * ss, tl + i * ss, m, nv_s, nv_s, nv_s, 1, 1, -1.0, 0.0);
        add_asym(g + i * ss, m, nv_s);
      }
    }
    if (!cc) {
      const int64_t Lo = no_o * os;
      bcast_block(Tos, k, Lo, tos_k);
      // Here l is the target sub-block and not a summation index: the sum runs over r inside the
      // local block, and the owner of l alone fills g[l]. The shapes are (nv_s x nv_o)(nv_o x
      // nv_s), the first factor being transposed.
      for (int64_t l = msg_rank; l < no_s; l += msg_nproc) {
        read_block(Rvovo_os, l, Lo, ros_l);
        std::memset(m2, 0, 8 * ss);
        for (int r = 0; r < no_o; ++r) mm(ros_l + r * os, tos_k + r * os, m2, nv_s, nv_o, nv_s, -1, 1, 1.0, 1.0);
        add_asym(g + l * ss, m2, nv_s);
      }
      // The same product with the roles of T and R exchanged. It equals the transpose of the
      // previous one with k and l swapped, so after add_asym the pair is antisymmetric in k and l.
      bcast_block(Rvovo_os, k, Lo, ros_k);
      for (int64_t l = msg_rank; l < no_s; l += msg_nproc) {
        read_block(Tos, l, Lo, tos_l);
        std::memset(m2, 0, 8 * ss);
        for (int r = 0; r < no_o; ++r) mm(tos_l + r * os, ros_k + r * os, m2, nv_s, nv_o, nv_s, -1, 1, 1.0, 1.0);
        add_asym(g + l * ss, m2, nv_s);
      }
    } else {
      // Blocks l over o(o) = o(q) of Tpq and Rvovo pq; sub-blocks over o(s) = o(p).
      const int64_t Lq = no_s * os;
      // In this layout l is summed over, and both factors, sub-blocks i and k, sit in the same
      // local block, so nothing is broadcast. tos_k serves as the buffer for block l of T, and the
      // second product adds to m before the antisymmetrization.
      for (int64_t l = msg_rank; l < no_o; l += msg_nproc) {
        read_block(Tos, l, Lq, tos_k);
        read_block(Rvovo_os, l, Lq, ros_l);
        for (int i = 0; i < no_s; ++i) {
          mm(tos_k + i * os, ros_l + k * os, m, nv_s, nv_o, nv_s, 1, -1, 1.0, 0.0);
          mm(ros_l + i * os, tos_k + k * os, m, nv_s, nv_o, nv_s, 1, -1, 1.0, 1.0);
          add_asym(g + i * ss, m, nv_s);
        }
      }
    }
    finish_block(Gss, k, Lss, g);
  }
  mem_free(g);
}

// Opposite-spin ring part: Gos (blocks over o(s), sub-blocks over o(o), nv(o) x nv(s)).
void ring_opposite_spin_part(const char* Gos, const char* Too, const char* Tss, const char* Tos,
                             const char* Rvvoo_oo, const char* Rvvoo_ss, const char* Rvvoo_os,
                             const char* Rvvoo_so, const char* Rvovo_os, int no_o, int no_s, int nv_o, int nv_s) {
  const int64_t oo = int64_t{nv_o} * nv_o, ss = int64_t{nv_s} * nv_s, os = int64_t{nv_o} * nv_s;
  const int64_t Lg = no_o * os;  // Gos, Tos, Rvovo os blocks
  const int64_t Loo = no_o * oo, Lso = no_o * ss, Lss = no_s * ss, Lvos = no_s * oo;
  // a and b are reused for blocks of several shapes, so both get the largest length. With no_o =
  // 2, no_s = 3, nv_o = 3 and nv_s = 2 the lengths are Loo 18, Lso 8, Lss 12, Lvos 27 and Lg 12,
  // so big is 27.
  int64_t big = Loo;
  for (int64_t x : {Lso, Lss, Lvos, Lg}) big = x > big ? x : big;
  double* g = mem_alloc_n<double>(3 * Lg + 2 * big + Lss);
  double *tk = g + Lg, *rk = tk + Lg, *a = rk + Lg, *b = a + big, *tssk = b + big;
  for (int64_t k = 0; k < no_s; ++k) {
    start_block(Gos, k, Lg, g);
    bcast_block(Tos, k, Lg, tk);
    // The sum over r of spin o uses the broadcast T[k][r]: Rvvoo_oo acts on its nv_o side from the
    // left, Rvvoo_so on its nv_s side from the right.
    for (int64_t r = msg_rank; r < no_o; r += msg_nproc) {
      read_block(Rvvoo_oo, r, Loo, a);
      read_block(Rvvoo_so, r, Lso, b);
      for (int mi = 0; mi < no_o; ++mi) {
        mm(a + mi * oo, tk + r * os, g + mi * os, nv_o, nv_o, nv_s, 1, 1, -1.0, 1.0);
        mm(tk + r * os, b + mi * ss, g + mi * os, nv_o, nv_s, nv_s, 1, 1, -1.0, 1.0);
      }
    }
    // The sum over l of spin s uses local T[l], held in rk for this loop. R is needed only at
    // sub-block k and enters transposed in both products.
    for (int64_t l = msg_rank; l < no_s; l += msg_nproc) {
      read_block(Rvvoo_ss, l, Lss, a);
      read_block(Tos, l, Lg, rk);
      for (int mi = 0; mi < no_o; ++mi) mm(rk + mi * os, a + k * ss, g + mi * os, nv_o, nv_s, nv_s, 1, -1, -1.0, 1.0);
      read_block(Rvvoo_os, l, Lvos, b);
      for (int mi = 0; mi < no_o; ++mi) mm(b + k * oo, rk + mi * os, g + mi * os, nv_o, nv_o, nv_s, -1, 1, -1.0, 1.0);
    }
    bcast_block(Tss, k, Lss, tssk);
    for (int64_t l = msg_rank; l < no_s; l += msg_nproc) {
      read_block(Rvovo_os, l, Lg, a);
      for (int mi = 0; mi < no_o; ++mi) mm(a + mi * os, tssk + l * ss, g + mi * os, nv_o, nv_s, nv_s, 1, 1, 1.0, 1.0);
    }
    // rk changes from T[l] to block k of Rvovo here, so this broadcast must stay after the loop
    // that reads Tos into rk.
    bcast_block(Rvovo_os, k, Lg, rk);
    for (int64_t r = msg_rank; r < no_o; r += msg_nproc) {
      read_block(Too, r, Loo, a);
      for (int mi = 0; mi < no_o; ++mi) mm(a + mi * oo, rk + r * os, g + mi * os, nv_o, nv_o, nv_s, 1, 1, 1.0, 1.0);
    }
    finish_block(Gos, k, Lg, g);
  }
  mem_free(g);
}

}  // namespace

void corr_old_oooo_term(const char* G, const char* T, const char* Roooo, int no, int nv) {
  oooo_term(G, T, Roooo, no, no, int64_t{nv} * nv, 1.0);
}

// The same-spin sum visits both (l, r) and (r, l). With T and R antisymmetric under that exchange
// the two contributions are equal, so the factor 0.5 counts each pair once; opposite-spin pairs
// are distinct and keep 1.0.
void corr_old_oooo_term_same_spin(const char* Gss, const char* Gos, const char* Tss, const char* Tos,
                                  const char* Roooo_ss, const char* Roooo_os, int no_o, int no_s, int nv_o,
                                  int nv_s) {
  oooo_term(Gss, Tss, Roooo_ss, no_s, no_s, int64_t{nv_s} * nv_s, 0.5);
  oooo_term(Gos, Tos, Roooo_os, no_s, no_o, int64_t{nv_o} * nv_s, 1.0);
}

// Gpq, Tpq and Roooo_pq have blocks over o(q) and sub-blocks over o(p), which is why no_q is
// passed before no_p in the last call.
void corr_old_oooo_term_cc(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp, const char* Tqq,
                           const char* Tpq, const char* Roooo_pp, const char* Roooo_qq, const char* Roooo_pq,
                           int no_p, int no_q, int nv_p, int nv_q) {
  oooo_term(Gpp, Tpp, Roooo_pp, no_p, no_p, int64_t{nv_p} * nv_p, 0.5);
  oooo_term(Gqq, Tqq, Roooo_qq, no_q, no_q, int64_t{nv_q} * nv_q, 0.5);
  oooo_term(Gpq, Tpq, Roooo_pq, no_q, no_p, int64_t{nv_p} * nv_q, 1.0);
}

void corr_old_oooo_density(const char* S, const char* T, const char* Poooo, int no, int nv) {
  oooo_density(S, T, Poooo, no, no, int64_t{nv} * nv, 1.0, 1, nv);
}

// S enters as stored because mirror is 0, which also leaves the last argument unread. The factors
// match those of the same-spin residual term.
void corr_old_oooo_density_same_spin(const char* Sss, const char* Sos, const char* Tss, const char* Tos,
                                     const char* Poooo_ss, const char* Poooo_os, int no_o, int no_s, int nv_o,
                                     int nv_s) {
  oooo_density(Sss, Tss, Poooo_ss, no_s, no_s, int64_t{nv_s} * nv_s, 0.5, 0, nv_s);
  oooo_density(Sos, Tos, Poooo_os, no_s, no_o, int64_t{nv_o} * nv_s, 1.0, 0, nv_s);
}

// Builds one intermediate A per k and adds it twice, so that G[k][i] ends up with A_k[i] +
// A_i[k]^T. G is read and updated in place, so it must already exist.
void corr_old_ring_term(const char* G, const char* T, const char* Rvvoo, const char* Rvovo, int no, int nv) {
  const int64_t vv = int64_t{nv} * nv, L = no * vv;
  double* tk = mem_alloc_n<double>(4 * L + 2 * vv);
  double *A = tk + L, *rv = A + L, *ro = rv + L, *u = ro + L, *m = u + vv;
  for (int64_t k = 0; k < no; ++k) {
    bcast_block(T, k, L, tk);
    std::memset(A, 0, 8 * L);
    for (int64_t l = msg_rank; l < no; l += msg_nproc) {
      read_block(Rvvoo, l, L, rv);
      read_block(Rvovo, l, L, ro);
      const double* tkl = tk + l * vv;
      std::memcpy(u, tkl, 8 * vv);
      // u = T - 1/2 T^T, taken on a copy because the two Rvvoo products still need the plain
      // T[k][l].
      combine_transpose(u, nv, 1.0, -0.5);
      for (int i = 0; i < no; ++i) {
        double* Ai = A + i * vv;
        mm(tkl, rv + i * vv, Ai, nv, nv, nv, 1, 1, -1.0, 1.0);
        mm(rv + i * vv, tkl, Ai, nv, nv, nv, 1, 1, -1.0, 1.0);
        mm(ro + i * vv, u, Ai, nv, nv, nv, 1, 1, 2.0, 1.0);
      }
    }
    // The owner of k needs all of A, and each owner of an i needs A[i] for the transposed half, so
    // the total is broadcast after it is summed.
    sum_onto(A, L, owner(k));
    bcast(A, L, owner(k));
    for (int64_t i = 0; i < no; ++i) {
      const double* Ai = A + i * vv;
      if (owns(i)) {
        // Sub-block k inside block i. With two processes and no = 3, i = 2 and k = 1 give slot 1
        // and offset (1 * 3 + 1) vv = 4 vv.
        const int64_t off = (slot(i) * no + k) * vv;
        read_at(G, off, m, vv);
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) m[a + int64_t{b} * nv] += Ai[b + int64_t{a} * nv];
        write_at(G, off, m, vv);
      }
      if (owns(k)) {
        const int64_t off = (slot(k) * no + i) * vv;
        // For i = k both branches update the same sub-block, so this read must come after the
        // write above to keep the transposed half.
        read_at(G, off, m, vv);
        for (int64_t e = 0; e < vv; ++e) m[e] += Ai[e];
        write_at(G, off, m, vv);
      }
    }
  }
  mem_free(tk);
}

void corr_old_ring_term_same_spin(const char* Gss, const char* Gos, const char* Too, const char* Tss,
                                  const char* Tos, const char* Rvvoo_oo, const char* Rvvoo_ss, const char* Rvvoo_os,
                                  const char* Rvvoo_so, const char* Rvovo_os, int no_o, int no_s, int nv_o,
                                  int nv_s) {
  ring_same_spin_part(Gss, Tss, Tos, Rvvoo_ss, Rvovo_os, no_o, no_s, nv_o, nv_s, false);
  ring_opposite_spin_part(Gos, Too, Tss, Tos, Rvvoo_oo, Rvvoo_ss, Rvvoo_os, Rvvoo_so, Rvovo_os, no_o, no_s, nv_o,
                          nv_s);
}

// The pq arrays have blocks over o(q). For Gqq that is the block spin itself, so the plain layout
// applies; for Gpp it is the other spin, so cc is set.
void corr_old_ring_term_cc(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp, const char* Tqq,
                           const char* Tpq, const char* Rvvoo_pp, const char* Rvvoo_qq, const char* Rvvoo_pq,
                           const char* Rvvoo_qp, const char* Rvovo_pq, int no_p, int no_q, int nv_p, int nv_q) {
  ring_same_spin_part(Gpp, Tpp, Tpq, Rvvoo_pp, Rvovo_pq, no_q, no_p, nv_q, nv_p, true);
  ring_same_spin_part(Gqq, Tqq, Tpq, Rvvoo_qq, Rvovo_pq, no_p, no_q, nv_p, nv_q, false);
  ring_opposite_spin_part(Gpq, Tpp, Tqq, Tpq, Rvvoo_pp, Rvvoo_qq, Rvvoo_pq, Rvvoo_qp, Rvovo_pq, no_p, no_q, nv_p,
                          nv_q);
}

// Mirrors the products of corr_old_ring_term: where the residual adds T R, the density adds T^T
// S'. Both P entries are read and added to without being created here, so they must hold their
// starting values on entry.
void corr_old_ring_density(const char* S, const char* T, const char* Pvvoo, const char* Pvovo, int no, int nv) {
  const int64_t vv = int64_t{nv} * nv, L = no * vv;
  double* tk = mem_alloc_n<double>(3 * L + vv);
  double *sk = tk + L, *p = sk + L, *u = p + L;
  for (int64_t k = 0; k < no; ++k) {
    if (owns(k)) {
      read_block(T, k, L, tk);
      read_block(S, k, L, sk);
      for (int i = 0; i < no; ++i) combine_transpose(sk + i * vv, nv, 4.0, -2.0);
    }
    bcast(tk, L, owner(k));
    bcast(sk, L, owner(k));
    for (int64_t l = msg_rank; l < no; l += msg_nproc) {
      const double* tkl = tk + l * vv;
      read_block(Pvvoo, l, L, p);
      for (int i = 0; i < no; ++i) {
        mm(tkl, sk + i * vv, p + i * vv, nv, nv, nv, -1, 1, -1.0, 1.0);
        mm(sk + i * vv, tkl, p + i * vv, nv, nv, nv, 1, -1, -1.0, 1.0);
      }
      // p is shared by the two densities, so Pvvoo has to be stored before Pvovo is read into it.
      write_block(Pvvoo, l, L, p);
      std::memcpy(u, tkl, 8 * vv);
      combine_transpose(u, nv, 1.0, -0.5);
      read_block(Pvovo, l, L, p);
      for (int i = 0; i < no; ++i) mm(sk + i * vv, u, p + i * vv, nv, nv, nv, 1, -1, 2.0, 1.0);
      write_block(Pvovo, l, L, p);
    }
  }
  // Symmetrizes each Pvvoo sub-block once all k are in, including whatever it held on entry; a
  // pair 3 and 1 becomes 2 and 2.
  for (int64_t l = msg_rank; l < no; l += msg_nproc) {
    read_block(Pvvoo, l, L, p);
    for (int i = 0; i < no; ++i) combine_transpose(p + i * vv, nv, 0.5, 0.5);
    write_block(Pvvoo, l, L, p);
  }
  mem_free(tk);
}

void corr_old_vvvv_term(const char* G, const char* T, const char* Rvvvv, int no, int nv) {
  const int64_t vv = int64_t{nv} * nv, L = no * vv, LR = nv * vv;
  double* tj = mem_alloc_n<double>(2 * L + LR);
  double *g = tj + L, *r = g + L;
  for (int64_t j = 0; j < no; ++j) {
    start_block(G, j, L, g);
    bcast_block(T, j, L, tj);
    // R is distributed over d, so each process contracts its own d and g collects partial sums.
    // For nv = 3 and d = 2 the T slice starts at 6 and the next i follows 9 doubles later.
    for (int64_t d = msg_rank; d < nv; d += msg_nproc) {
      read_block(Rvvvv, d, LR, r);
      // G[j](ab, i) += sum_c R[d](ab, c) T[j][i](c, d), the slice at c + i nv^2 + d nv.
      if (no > 0 && vv > 0)
        mat_mult_ld(r, static_cast<int>(vv), tj + d * nv, static_cast<int>(vv), g, static_cast<int>(vv),
                    static_cast<int>(vv), nv, no, 1, 1, 1.0, 1.0);
    }
    finish_block(G, j, L, g);
  }
  mem_free(tj);
}

void corr_old_vvvv_density_term(const char* S, const char* T, const char* Pvvvv, int no, int nv) {
  const int64_t vv = int64_t{nv} * nv, L = no * vv, LP = nv * vv;
  double* tj = mem_alloc_n<double>(2 * L + LP);
  double *sj = tj + L, *p = sj + L;
  for (int64_t j = 0; j < no; ++j) {
    if (owns(j)) {
      read_block(T, j, L, tj);
      read_block(S, j, L, sj);
      for (int i = 0; i < no; ++i) combine_transpose(sj + i * vv, nv, 2.0, -1.0);
    }
    bcast(tj, L, owner(j));
    bcast(sj, L, owner(j));
    for (int64_t d = msg_rank; d < nv; d += msg_nproc) {
      // The first pass starts from zero in place of a read, so earlier contents of Pvvvv are
      // dropped; later passes add to the stored block.
      if (j == 0)
        std::memset(p, 0, 8 * LP);
      else
        read_block(Pvvvv, d, LP, p);
      // P[d](ab, c) += sum_i S'[j](ab, i) T[j][i](c, d), the slice (i, c) at c + i nv^2 + d nv.
      if (vv > 0)
        mat_mult_ld(sj, static_cast<int>(vv), tj + d * nv, static_cast<int>(vv), p, static_cast<int>(vv),
                    static_cast<int>(vv), no, nv, 1, -1, 1.0, 1.0);
      write_block(Pvvvv, d, LP, p);
    }
  }
  // P(a c|b d) := 1/2 (P(a c|b d) + P(c a|b d)): the (a, c) matrix of fixed b
  // has (a, c) at c nv^2 + b nv + a.
  for (int64_t d = msg_rank; d < nv; d += msg_nproc) {
    read_block(Pvvvv, d, LP, p);
    for (int b = 0; b < nv; ++b)
      for (int c = 0; c < nv; ++c)
        for (int a = c + 1; a < nv; ++a) {
          // Both elements lie in the same block d, so no communication is needed, and a > c visits
          // each pair once. For nv = 3, b = 1, c = 0 and a = 2 they sit at 5 and 21.
          double& x = p[c * vv + b * nv + a];
          double& y = p[a * vv + b * nv + c];
          const double s = 0.5 * (x + y);
          x = s;
          y = s;
        }
    write_block(Pvvvv, d, LP, p);
  }
  mem_free(tj);
}
