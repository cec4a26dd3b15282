// Orbital-relaxed difference densities of the CI-singles states: the
// unrelaxed difference densities, the right-hand sides of the relaxation
// (Z-vector) equations, their common subspace solve, the energy-weighted
// densities and the state-weighted density.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/dispatch/cis/cis_detail.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

using cis::read_slot;
using cis::tri;
using cis::write_slot;

namespace {

// Master: full N x N of a packed symmetric matrix.
void unpack(const double* P, double* A, int N) {
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) A[p + static_cast<int64_t>(q) * N] = A[q + static_cast<int64_t>(p) * N] = P[tri(p) + q];
}

// Collective: MO = C^T A C (A full N x N); work N^2.
void to_mo(const double* C, const double* A, double* MO, double* work, int N) {
  mat_mult(A, C, work, N, N, N, 1, 1, 1, 1.0, 0.0);
  mat_mult(C, work, MO, N, N, N, -1, 1, 1, 1.0, 0.0);
}

// Master: the m x n block of the N x N MO at (r0, c0), by columns.
void block(const double* MO, double* B, int N, int r0, int c0, int m, int n) {
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < m; ++r) B[r + static_cast<int64_t>(c) * m] = MO[(r0 + r) + static_cast<int64_t>(c0 + c) * N];
}

// Collective: the Fock-type pass over packed densities (G = 2J - K closed,
// the spin pair otherwise) of k densities, timed as "Fock Matrix".
void fock_pass(const CisRun& r, const char* const* in, int k) {
  timer_op("Fock Matrix", '-');
  if (r.closed)
    corr_fock_from_file(r.ft[0], in[0], r.ao, r.N, k);
  else
    corr_fock_pair_from_file(r.ft[0], r.ft[1], in[0], in[1], r.ao, r.N, k);
  timer_op("Fock Matrix", '+');
}

}  // namespace

void cis_relaxed_densities(const CisRun& r) {
  const int N = r.N, nvo = r.nvo, nst = r.nst, nsub = r.nsub;
  const int64_t n2 = r.n2, npk = r.npk;
  const double conv = r.conv;
  const double* d = r.diag;
  const int nomax = std::max(r.s[0].no, r.s[1].no), nvmax = std::max(r.s[0].nv, r.s[1].nv);
  const int64_t nov = static_cast<int64_t>(nomax) * nvmax;

  // Every process: N^2 matrices for the collective products; master: the
  // MO blocks, the vectors of all states and the subspace data.
  double* A = mem_alloc_n<double>(4 * n2 + 2 * npk);
  double* MO = A + n2;
  double* work = MO + n2;  // 2 n2
  double* Wk = work + 2 * n2;
  double* Dk = Wk + npk;
  double* blk = mem_alloc_n<double>(3 * static_cast<int64_t>(nomax) * nomax + 3 * static_cast<int64_t>(nvmax) * nvmax +
                                    3 * nov);
  double* Fo = blk;
  double* Poo = Fo + static_cast<int64_t>(nomax) * nomax;
  double* Pop = Poo + static_cast<int64_t>(nomax) * nomax;
  double* Fv = Pop + static_cast<int64_t>(nomax) * nomax;
  double* Pvv = Fv + static_cast<int64_t>(nvmax) * nvmax;
  double* Pvp = Pvv + static_cast<int64_t>(nvmax) * nvmax;
  double* Q = Pvp + static_cast<int64_t>(nvmax) * nvmax;
  double* M = Q + nov;
  double* Zs = M + nov;
  double* vec = mem_alloc_n<double>(static_cast<int64_t>(2 * nst + 3) * nvo);
  double* x = vec;
  double* b = x + nvo;
  double* sv = b + nvo;
  double* Y = sv + nvo;                                 // nst vectors
  double* cor = Y + static_cast<int64_t>(nst) * nvo;  // nst vectors
  const int64_t nh = tri(nsub);
  double* H = mem_alloc_n<double>(2 * nh + static_cast<int64_t>(nsub) * nsub + nsub + 3 * static_cast<int64_t>(nsub) * nst +
                                  nst);
  double* Hc = H + nh;
  double* U = Hc + nh;
  double* lam = U + static_cast<int64_t>(nsub) * nsub;
  double* P = lam + nsub;
  double* UP = P + static_cast<int64_t>(nsub) * nst;
  double* Cf = UP + static_cast<int64_t>(nsub) * nst;
  double* res = Cf + static_cast<int64_t>(nsub) * nst;

  // 1. First terms of every state: Y_k, dD_k and W_k.
  for (int k = 0; k < nst; ++k) {
    if (msg_master) read_slot(r.tcis, k, x, nvo);
    for (int sp = 0; sp < r.nspin; ++sp) {
      const CisSpin& s = r.s[sp];
      const int no = s.no, nv = s.nv;
      const double* X = x + s.off;
      if (msg_master) read_slot(r.ft[sp], k, A, n2);
      to_mo(s.C, A, MO, work, N);
      if (msg_master) {
        block(MO, Q, N, no, 0, nv, no);
        block(MO, Fo, N, 0, 0, no, no);
        block(MO, Fv, N, no, no, nv, nv);
        // M = -X Fo^T, Y = Fv^T X + M
        mat_mult_kernel(X, Fo, M, nv, no, no, 1, -1, 1, -1.0, 0.0);
        double* y = Y + static_cast<int64_t>(k) * nvo + s.off;
        vec_copy(y, M, nv * no);
        mat_mult_kernel(Fv, X, y, nv, nv, no, -1, 1, 1, 1.0, 1.0);
        // Poo = -X^T X, Pvv = X X^T and their energy-weighted forms.
        mat_mult_kernel(X, X, Poo, no, nv, no, -1, 1, 1, -1.0, 0.0);
        mat_mult_kernel(X, X, Pvv, nv, no, nv, 1, -1, 1, 1.0, 0.0);
        mat_mult_kernel(Q, X, Pop, no, nv, no, -1, 1, 1, 1.0, 0.0);
        mat_mult_kernel(X, Q, Pop, no, nv, no, -1, 1, 1, 1.0, 1.0);
        mat_mult_kernel(Q, X, Pvp, nv, no, nv, 1, -1, 1, 1.0, 0.0);
        mat_mult_kernel(X, Q, Pvp, nv, no, nv, 1, -1, 1, 1.0, 1.0);
        for (int i = 0; i < no; ++i)
          for (int j = 0; j < no; ++j) Pop[i + j * no] += Poo[i + j * no] * (s.e[i] + s.e[j]);
        for (int a = 0; a < nv; ++a)
          for (int c = 0; c < nv; ++c) Pvp[a + c * nv] += Pvv[a + c * nv] * (s.e[no + a] + s.e[no + c]);
      }
      // dD_k = C_o Poo C_o^T + C_v Pvv C_v^T
      cis::packed_sandwich(s.C, Poo, s.C, Dk, work, N, no, no, 0.5, 0);
      cis::packed_sandwich(s.Cv(N), Pvv, s.Cv(N), Dk, work, N, nv, nv, 0.5, 1);
      // W_k = C_v M C_o^T + C_o M^T C_v^T - C_o Poo' C_o^T / 2 - C_v Pvv' C_v^T / 2
      cis::packed_sandwich(s.Cv(N), M, s.C, Wk, work, N, nv, no, 1.0, 0);
      cis::packed_sandwich(s.C, Pop, s.C, Wk, work, N, no, no, -0.25, 1);
      cis::packed_sandwich(s.Cv(N), Pvp, s.Cv(N), Wk, work, N, nv, nv, -0.25, 1);
      if (msg_master) {
        write_slot(r.dn[sp], k, Dk, npk);
        write_slot(r.wc[sp], k, Wk, npk);
      }
    }
  }

  // 2.-3. The two-electron matrices H_k = G[dD_k]: Y_k += C_v^T H_k C_o,
  // W_k -= C_o (C_o^T H_k C_o) C_o^T.
  fock_pass(r, r.dn, nst);
  for (int k = 0; k < nst; ++k)
    for (int sp = 0; sp < r.nspin; ++sp) {
      const CisSpin& s = r.s[sp];
      if (msg_master) {
        read_slot(r.ft[sp], k, Dk, npk);
        unpack(Dk, A, N);
      }
      to_mo(s.C, A, MO, work, N);
      if (msg_master) {
        double* y = Y + static_cast<int64_t>(k) * nvo + s.off;
        for (int i = 0; i < s.no; ++i)
          for (int a = 0; a < s.nv; ++a) y[a + i * s.nv] += MO[(s.no + a) + static_cast<int64_t>(i) * N];
        block(MO, Fo, N, 0, 0, s.no, s.no);
        read_slot(r.wc[sp], k, Wk, npk);
      }
      cis::packed_sandwich(s.C, Fo, s.C, Wk, work, N, s.no, s.no, -0.5, 1);
      if (msg_master) write_slot(r.wc[sp], k, Wk, npk);
    }

  // 4. The relaxation equations L(Z_k) = -Y_k of all states in one subspace.
  int m = 0;
  if (msg_master) {
    for (int k = 0; k < nst; ++k) write_slot(r.ycis, k, Y + static_cast<int64_t>(k) * nvo, nvo);
    vec_set(x, nvo, 0.0);
    for (int k = 0; k < nst; ++k) write_slot(r.xcis, k, x, nvo);
    for (int k = 0; k < nst; ++k)
      for (int e = 0; e < nvo; ++e)
        cor[static_cast<int64_t>(k) * nvo + e] = d[e] != 0.0 ? Y[static_cast<int64_t>(k) * nvo + e] / d[e] : 0.0;
    m = nst;
    cis::orthonormalize(cor, &m, r.tcism, 0, nvo, sv);
    for (int j = 0; j < m; ++j) write_slot(r.tcism, j, cor + static_cast<int64_t>(j) * nvo, nvo);
  }
  msg_op(&m, 1, MSG_INT, 0, 'b');
  int nb = 0, nnew = m, final = 0, iteration = 0;
  const char* ft[2] = {r.ft[0], r.ft[1]};
  for (;;) {
    for (int j = 0; j < nnew; ++j) {
      if (msg_master) read_slot(r.tcism, nb + j, b, nvo);
      for (int sp = 0; sp < r.nspin; ++sp) {
        const CisSpin& s = r.s[sp];
        cis::packed_sandwich(s.Cv(N), b + s.off, s.C, Dk, work, N, s.nv, s.no, 1.0, 0);
        if (msg_master) write_slot(r.dx[sp], j, Dk, npk);
      }
    }
    fock_pass(r, r.dx, nnew);
    for (int j = 0; j < nnew; ++j) {
      for (int sp = 0; sp < r.nspin; ++sp) {
        if (msg_master) {
          read_slot(ft[sp], j, Dk, npk);
          unpack(Dk, A, N);
        }
        cis::occ_virt_block(r.s[sp], A, sv, work, N);
      }
      if (msg_master) {
        read_slot(r.tcism, nb + j, b, nvo);
        for (int e = 0; e < nvo; ++e) sv[e] += d[e] * b[e];
        write_slot(r.ycism, nb + j, sv, nvo);
      }
    }
    const int nt = nb + nnew;
    if (msg_master) {
      // P_ik = b_i . Y_k; the new rows of the subspace matrix.
      for (int i = 0; i < nt; ++i) {
        read_slot(r.tcism, i, b, nvo);
        for (int k = 0; k < nst; ++k) P[i + static_cast<int64_t>(k) * nt] = vec_dot(b, Y + static_cast<int64_t>(k) * nvo, nvo);
      }
      for (int j = 0; j < nnew; ++j) {
        read_slot(r.ycism, nb + j, sv, nvo);
        for (int i = 0; i <= nb + j; ++i) {
          read_slot(r.tcism, i, b, nvo);
          H[tri(nb + j) + i] = vec_dot(b, sv, nvo);
        }
      }
    }
    nb = nt;
    if (msg_master) {
      if (final == 0) {
        // Cf = -U diag(1/lambda) U^T P
        vec_copy(Hc, H, static_cast<int>(tri(nb)));
        eig_sym(Hc, U, lam, nb);
        mat_mult_kernel(U, P, UP, nb, nb, nst, -1, 1, 1, 1.0, 0.0);
        for (int i = 0; i < nb; ++i) {
          const double f = std::fabs(lam[i]) > 1e-14 ? 1.0 / lam[i] : 0.0;
          for (int k = 0; k < nst; ++k) UP[i + static_cast<int64_t>(k) * nb] *= f;
        }
        mat_mult_kernel(U, UP, Cf, nb, nb, nst, 1, 1, 1, -1.0, 0.0);
      } else {
        vec_set(Cf, nb * nst, 0.0);
        for (int k = 0; k < nst; ++k) Cf[k + static_cast<int64_t>(k) * nb] = 1.0;
      }
      // Z_k = sum_i Cf_ik b_i; res_k = Y_k + sum_i Cf_ik sigma_i.
      vec_copy(cor, Y, nst * nvo);
      for (int k = 0; k < nst; ++k) {
        vec_set(x, nvo, 0.0);
        for (int i = 0; i < nb; ++i) {
          read_slot(r.tcism, i, b, nvo);
          vec_axpy(x, b, nvo, Cf[i + static_cast<int64_t>(k) * nb]);
          read_slot(r.ycism, i, sv, nvo);
          vec_axpy(cor + static_cast<int64_t>(k) * nvo, sv, nvo, Cf[i + static_cast<int64_t>(k) * nb]);
        }
        write_slot(r.xcis, k, x, nvo);
      }
      nnew = 0;
      for (int k = 0; k < nst; ++k) {
        const double* rk = cor + static_cast<int64_t>(k) * nvo;
        double rmax = 0.0;
        for (int e = 0; e < nvo; ++e) rmax = std::max(rmax, std::fabs(rk[e]));
        res[k] = rmax;
        if (rmax >= conv && final == 0) {
          double* c = cor + static_cast<int64_t>(nnew) * nvo;
          for (int e = 0; e < nvo; ++e) c[e] = d[e] != 0.0 ? rk[e] / d[e] : rk[e];
          ++nnew;
        }
      }
      if (nnew > 0) {
        cis::orthonormalize(cor, &nnew, r.tcism, nb, nvo, sv);
        if (nb + nnew <= nsub)
          for (int j = 0; j < nnew; ++j) write_slot(r.tcism, nb + j, cor + static_cast<int64_t>(j) * nvo, nvo);
      }
    }
    const double cpu = timer_op("CI-Singles", 't');
    if (msg_master) {
      double rmax = 0.0;
      for (int k = 0; k < nst; ++k) rmax = std::max(rmax, res[k]);
      std::printf(" iteration %2d: subspace = %3d, rmax = %7.1e, time = %6.1lf\n", iteration, nb, rmax, cpu);
      std::printf(" r:");
      for (int k = 0; k < nst; ++k) std::printf(" %6.0e ", res[k]);
      std::printf("\n");
      std::fflush(stdout);
    }
    msg_op(&final, 1, MSG_INT, 0, 'b');
    if (final == 1) break;
    if (msg_master && (nnew == 0 || nb + nnew + nst > nsub)) {
      if (nnew > 0) std::printf(" the subspace limit is reached before the relaxation converged (raise iterations)\n");
      for (int k = 0; k < nst; ++k) {
        read_slot(r.xcis, k, x, nvo);
        write_slot(r.tcism, k, x, nvo);
      }
      nb = 0;
      final = 1;
      nnew = nst;
    }
    msg_op(&nb, 1, MSG_INT, 0, 'b');
    msg_op(&nnew, 1, MSG_INT, 0, 'b');
    msg_op(&final, 1, MSG_INT, 0, 'b');
    ++iteration;
  }

  // 5. Relaxed difference densities and energy-weighted densities.
  for (int k = 0; k < nst; ++k) {
    if (msg_master) read_slot(r.xcis, k, x, nvo);
    for (int sp = 0; sp < r.nspin; ++sp) {
      const CisSpin& s = r.s[sp];
      if (msg_master) {
        read_slot(r.dn[sp], k, Dk, npk);
        read_slot(r.dx[sp], k, Wk, npk);
        vec_axpy(Dk, Wk, static_cast<int>(npk), 1.0);
        if (r.closed) vec_scale(Dk, static_cast<int>(npk), 0.5);
        write_slot(r.dn[sp], k, Dk, npk);
        read_slot(ft[sp], k, Dk, npk);
        unpack(Dk, A, N);
        read_slot(r.wc[sp], k, Wk, npk);
      }
      to_mo(s.C, A, MO, work, N);
      if (msg_master) {
        block(MO, Fo, N, 0, 0, s.no, s.no);
        // Z scaled by the occupied energies: A = C_v Z diag(e_o).
        for (int i = 0; i < s.no; ++i)
          for (int a = 0; a < s.nv; ++a) Zs[a + i * s.nv] = x[s.off + a + i * s.nv] * s.e[i];
      }
      cis::packed_sandwich(s.C, Fo, s.C, Wk, work, N, s.no, s.no, -0.5, 1);
      cis::packed_sandwich(s.Cv(N), Zs, s.C, Wk, work, N, s.nv, s.no, -1.0, 1);
      if (msg_master) {
        if (r.closed) vec_scale(Wk, static_cast<int>(npk), 0.5);
        write_slot(r.wc[sp], k, Wk, npk);
      }
    }
  }

  // 6. The state-weighted density. Weight 0 is the reference's, weight k + 1
  // that of state k (slot k).
  for (int sp = 0; sp < r.nspin; ++sp) {
    const CisSpin& s = r.s[sp];
    if (msg_master) vec_set(Fo, s.no * s.no, 0.0);
    if (msg_master)
      for (int i = 0; i < s.no; ++i) Fo[i + i * s.no] = r.closed ? 1.0 : 0.5;
    cis::packed_sandwich(s.C, Fo, s.C, Wk, work, N, s.no, s.no, 1.0, sp);
  }
  if (msg_master) {
    // Wk now holds the reference density.
    const int nw = std::min(nst + 1, r.NE);
    double wsum = 0.0;
    for (int k = 0; k < nw; ++k) wsum += r.w[k];
    vec_scale(Wk, static_cast<int>(npk), wsum);
    for (int k = 0; k + 1 < nw; ++k)
      for (int sp = 0; sp < r.nspin; ++sp) {
        read_slot(r.dn[sp], k, Dk, npk);
        vec_axpy(Wk, Dk, static_cast<int>(npk), r.closed ? 2.0 * r.w[k + 1] : r.w[k + 1]);
      }
    store_write(r.d, 0, Wk, 8 * npk);
  }
  mem_free(H);
  mem_free(vec);
  mem_free(blk);
  mem_free(A);
}
