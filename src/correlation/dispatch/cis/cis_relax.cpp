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
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

using cis::read_slot;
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

// The arrays the steps share, from the arena (freed in reverse order).
// Every process: the N^2 matrices of the collective products and the packed
// matrices Wk, Dk; master: one spin's MO blocks, the vectors of all states
// and the subspace of the relaxation solve.
struct RelaxWork {
  int nvo;
  double *A, *MO, *work, *Wk, *Dk;  // N^2, N^2, 2 N^2, npk, npk
  // no x no: Fo, Poo, Pop; nv x nv: Fv, Pvv, Pvp; nv x no: Q, M, Zs.
  double *Fo, *Poo, *Pop, *Fv, *Pvv, *Pvp, *Q, *M, *Zs;
  double *x, *b, *sv, *Y, *cor;  // nvo each; Y and cor nst vectors
  // The packed subspace matrix H, its copy Hc for the eigensolver, its
  // vectors U (nsub x nsub) and values lam, P = b^T Y, UP, Cf (nsub x nst),
  // the residual norms res (nst).
  double *H, *Hc, *U, *lam, *P, *UP, *Cf, *res;

  explicit RelaxWork(const CisRun& r) : nvo(r.nvo) {
    const int nst = r.nst, nsub = r.nsub;
    const int64_t n2 = r.n2, npk = r.npk;
    const int nomax = std::max(r.s[0].no, r.s[1].no), nvmax = std::max(r.s[0].nv, r.s[1].nv);
    const int64_t noo = static_cast<int64_t>(nomax) * nomax, nvv = static_cast<int64_t>(nvmax) * nvmax;
    const int64_t nov = static_cast<int64_t>(nomax) * nvmax;
    A = mem_alloc_n<double>(4 * n2 + 2 * npk);
    MO = A + n2;
    work = MO + n2;
    Wk = work + 2 * n2;
    Dk = Wk + npk;
    Fo = mem_alloc_n<double>(3 * noo + 3 * nvv + 3 * nov);
    Poo = Fo + noo;
    Pop = Poo + noo;
    Fv = Pop + noo;
    Pvv = Fv + nvv;
    Pvp = Pvv + nvv;
    Q = Pvp + nvv;
    M = Q + nov;
    Zs = M + nov;
    x = mem_alloc_n<double>(static_cast<int64_t>(2 * nst + 3) * nvo);
    b = x + nvo;
    sv = b + nvo;
    Y = sv + nvo;
    cor = Y + static_cast<int64_t>(nst) * nvo;
    const int64_t nh = tri(nsub);
    H = mem_alloc_n<double>(2 * nh + static_cast<int64_t>(nsub) * nsub + nsub + 3 * static_cast<int64_t>(nsub) * nst +
                            nst);
    Hc = H + nh;
    U = Hc + nh;
    lam = U + static_cast<int64_t>(nsub) * nsub;
    P = lam + nsub;
    UP = P + static_cast<int64_t>(nsub) * nst;
    Cf = UP + static_cast<int64_t>(nsub) * nst;
    res = Cf + static_cast<int64_t>(nsub) * nst;
  }
  ~RelaxWork() {
    mem_free(H);
    mem_free(x);
    mem_free(Fo);
    mem_free(A);
  }
  RelaxWork(const RelaxWork&) = delete;
  RelaxWork& operator=(const RelaxWork&) = delete;

  double* Yk(int k) const { return Y + static_cast<int64_t>(k) * nvo; }
  double* cork(int k) const { return cor + static_cast<int64_t>(k) * nvo; }
};

// Master: the full square of packed slot k of name into w.A.
void read_square(const char* name, int k, RelaxWork& w, int N, int64_t npk) {
  read_slot(name, k, w.Dk, npk);
  unpack(w.Dk, w.A, N);
}

// Master: the terms of one spin of state k (amplitudes X) from the MO Fock
// matrix F[T_k] of its transition density in w.MO: the first terms of the
// right-hand side y = Fv^T X - X Fo^T (M = -X Fo^T kept for W_k), the
// difference-density blocks Poo = -X^T X and Pvv = X X^T, and their
// energy-weighted forms Pop, Pvp.
void transition_terms(const CisSpin& s, const double* X, double* y, RelaxWork& w, int N) {
  const int no = s.no, nv = s.nv;
  block(w.MO, w.Q, N, no, 0, nv, no);
  block(w.MO, w.Fo, N, 0, 0, no, no);
  block(w.MO, w.Fv, N, no, no, nv, nv);
  mat_mult_kernel(X, w.Fo, w.M, nv, no, no, 1, -1, 1, -1.0, 0.0);
  vec_copy(y, w.M, nv * no);
  mat_mult_kernel(w.Fv, X, y, nv, nv, no, -1, 1, 1, 1.0, 1.0);
  mat_mult_kernel(X, X, w.Poo, no, nv, no, -1, 1, 1, -1.0, 0.0);
  mat_mult_kernel(X, X, w.Pvv, nv, no, nv, 1, -1, 1, 1.0, 0.0);
  mat_mult_kernel(w.Q, X, w.Pop, no, nv, no, -1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(X, w.Q, w.Pop, no, nv, no, -1, 1, 1, 1.0, 1.0);
  mat_mult_kernel(w.Q, X, w.Pvp, nv, no, nv, 1, -1, 1, 1.0, 0.0);
  mat_mult_kernel(X, w.Q, w.Pvp, nv, no, nv, 1, -1, 1, 1.0, 1.0);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) w.Pop[i + j * no] += w.Poo[i + j * no] * (s.e[i] + s.e[j]);
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < nv; ++c) w.Pvp[a + c * nv] += w.Pvv[a + c * nv] * (s.e[no + a] + s.e[no + c]);
}

// 1. For every state and spin, from the Fock matrix of the transition
// density: the first terms of Y_k, the unrelaxed difference density dD_k (to
// dn) and the first terms of the energy-weighted density W_k (to wc).
void difference_densities(const CisRun& r, RelaxWork& w) {
  const int N = r.N;
  for (int k = 0; k < r.nst; ++k) {
    if (msg_master) read_slot(r.tcis, k, w.x, r.nvo);
    for (int sp = 0; sp < r.nspin; ++sp) {
      const CisSpin& s = r.s[sp];
      if (msg_master) read_slot(r.ft[sp], k, w.A, r.n2);
      to_mo(s.C, w.A, w.MO, w.work, N);
      if (msg_master) transition_terms(s, w.x + s.off, w.Yk(k) + s.off, w, N);
      // dD_k = C_o Poo C_o^T + C_v Pvv C_v^T
      cis::packed_sandwich(s.C, w.Poo, s.C, w.Dk, w.work, N, s.no, s.no, 0.5, 0);
      cis::packed_sandwich(s.Cv(N), w.Pvv, s.Cv(N), w.Dk, w.work, N, s.nv, s.nv, 0.5, 1);
      // W_k = C_v M C_o^T + C_o M^T C_v^T - C_o Poo' C_o^T / 2 - C_v Pvv' C_v^T / 2
      cis::packed_sandwich(s.Cv(N), w.M, s.C, w.Wk, w.work, N, s.nv, s.no, 1.0, 0);
      cis::packed_sandwich(s.C, w.Pop, s.C, w.Wk, w.work, N, s.no, s.no, -0.25, 1);
      cis::packed_sandwich(s.Cv(N), w.Pvp, s.Cv(N), w.Wk, w.work, N, s.nv, s.nv, -0.25, 1);
      if (msg_master) {
        write_slot(r.dn[sp], k, w.Dk, r.npk);
        write_slot(r.wc[sp], k, w.Wk, r.npk);
      }
    }
  }
}

// 2.-3. The right-hand sides of the relaxation: with the two-electron
// matrices H_k = G[dD_k], Y_k += C_v^T H_k C_o and
// W_k -= C_o (C_o^T H_k C_o) C_o^T.
void response_right_hand_sides(const CisRun& r, RelaxWork& w) {
  const int N = r.N;
  fock_pass(r, r.dn, r.nst);
  for (int k = 0; k < r.nst; ++k)
    for (int sp = 0; sp < r.nspin; ++sp) {
      const CisSpin& s = r.s[sp];
      if (msg_master) read_square(r.ft[sp], k, w, N, r.npk);
      to_mo(s.C, w.A, w.MO, w.work, N);
      if (msg_master) {
        double* y = w.Yk(k) + s.off;
        for (int i = 0; i < s.no; ++i)
          for (int a = 0; a < s.nv; ++a) y[a + i * s.nv] += w.MO[(s.no + a) + static_cast<int64_t>(i) * N];
        block(w.MO, w.Fo, N, 0, 0, s.no, s.no);
        read_slot(r.wc[sp], k, w.Wk, r.npk);
      }
      cis::packed_sandwich(s.C, w.Fo, s.C, w.Wk, w.work, N, s.no, s.no, -0.5, 1);
      if (msg_master) write_slot(r.wc[sp], k, w.Wk, r.npk);
    }
}

// 4a. The start of the solve (all processes get the count): the right-hand
// sides Y_k to ycis, the solutions Z_k = 0 to xcis, and the preconditioned
// Y_k / d orthonormalised into the basis tcism; returns their number.
int response_start(const CisRun& r, RelaxWork& w) {
  const int nvo = r.nvo, nst = r.nst;
  const double* d = r.diag;
  int m = 0;
  if (msg_master) {
    for (int k = 0; k < nst; ++k) write_slot(r.ycis, k, w.Yk(k), nvo);
    vec_set(w.x, nvo, 0.0);
    for (int k = 0; k < nst; ++k) write_slot(r.xcis, k, w.x, nvo);
    for (int k = 0; k < nst; ++k)
      for (int e = 0; e < nvo; ++e) w.cork(k)[e] = d[e] != 0.0 ? w.Yk(k)[e] / d[e] : 0.0;
    m = nst;
    cis::orthonormalize(w.cor, &m, r.tcism, 0, nvo, w.sv);
    for (int j = 0; j < m; ++j) write_slot(r.tcism, j, w.cork(j), nvo);
  }
  msg_op(&m, 1, MSG_INT, 0, 'b');
  return m;
}

// 4b. Collective: the products L b of the nnew basis vectors from slot nb
// into ycism: their densities C_v b C_o^T + transpose (dx), one Fock-type
// pass, the occupied-virtual blocks plus the diagonal d times b. The last
// pass leaves the densities and Fock matrices of the solutions in dx and ft.
void response_products(const CisRun& r, RelaxWork& w, int nb, int nnew) {
  const int N = r.N, nvo = r.nvo;
  for (int j = 0; j < nnew; ++j) {
    if (msg_master) read_slot(r.tcism, nb + j, w.b, nvo);
    for (int sp = 0; sp < r.nspin; ++sp) {
      const CisSpin& s = r.s[sp];
      cis::packed_sandwich(s.Cv(N), w.b + s.off, s.C, w.Dk, w.work, N, s.nv, s.no, 1.0, 0);
      if (msg_master) write_slot(r.dx[sp], j, w.Dk, r.npk);
    }
  }
  fock_pass(r, r.dx, nnew);
  for (int j = 0; j < nnew; ++j) {
    for (int sp = 0; sp < r.nspin; ++sp) {
      if (msg_master) read_square(r.ft[sp], j, w, N, r.npk);
      cis::occ_virt_block(r.s[sp], w.A, w.sv, w.work, N);
    }
    if (msg_master) {
      read_slot(r.tcism, nb + j, w.b, nvo);
      for (int e = 0; e < nvo; ++e) w.sv[e] += r.diag[e] * w.b[e];
      write_slot(r.ycism, nb + j, w.sv, nvo);
    }
  }
}

// 4c. Master: over the nt basis vectors, P_ik = b_i . Y_k, and the rows of
// the subspace matrix H of the nnew new vectors (the last ones).
void subspace_rows(const CisRun& r, RelaxWork& w, int nt, int nnew) {
  const int nvo = r.nvo, nb = nt - nnew;
  for (int i = 0; i < nt; ++i) {
    read_slot(r.tcism, i, w.b, nvo);
    for (int k = 0; k < r.nst; ++k) w.P[i + static_cast<int64_t>(k) * nt] = vec_dot(w.b, w.Yk(k), nvo);
  }
  for (int j = 0; j < nnew; ++j) {
    read_slot(r.ycism, nb + j, w.sv, nvo);
    for (int i = 0; i <= nb + j; ++i) {
      read_slot(r.tcism, i, w.b, nvo);
      w.H[tri(nb + j) + i] = vec_dot(w.b, w.sv, nvo);
    }
  }
}

// 4d. Master: the coefficients Cf of the solutions in the nb basis vectors,
// Cf = -U diag(1/lambda) U^T P (directions of lambda ~ 0 left out); in the
// final pass the basis holds the solutions themselves, Cf = 1.
void subspace_solution(RelaxWork& w, int nb, int nst, int final) {
  if (final == 0) {
    vec_copy(w.Hc, w.H, static_cast<int>(tri(nb)));
    eig_sym(w.Hc, w.U, w.lam, nb);
    mat_mult_kernel(w.U, w.P, w.UP, nb, nb, nst, -1, 1, 1, 1.0, 0.0);
    for (int i = 0; i < nb; ++i) {
      const double f = std::fabs(w.lam[i]) > 1e-14 ? 1.0 / w.lam[i] : 0.0;
      for (int k = 0; k < nst; ++k) w.UP[i + static_cast<int64_t>(k) * nb] *= f;
    }
    mat_mult_kernel(w.U, w.UP, w.Cf, nb, nb, nst, 1, 1, 1, -1.0, 0.0);
  } else {
    vec_set(w.Cf, nb * nst, 0.0);
    for (int k = 0; k < nst; ++k) w.Cf[k + static_cast<int64_t>(k) * nb] = 1.0;
  }
}

// 4e. Master: the solutions Z_k = sum_i Cf_ik b_i to xcis and the residuals
// Y_k + sum_i Cf_ik sigma_i in cor; their largest elements in res. The
// preconditioned residuals of the states at or above the threshold (none in
// the final pass), orthonormalised into the basis after its nb vectors, are
// the new vectors; returns their number.
int response_update(const CisRun& r, RelaxWork& w, int nb, int final) {
  const int nvo = r.nvo, nst = r.nst;
  const double* d = r.diag;
  vec_copy(w.cor, w.Y, nst * nvo);
  for (int k = 0; k < nst; ++k) {
    vec_set(w.x, nvo, 0.0);
    for (int i = 0; i < nb; ++i) {
      read_slot(r.tcism, i, w.b, nvo);
      vec_axpy(w.x, w.b, nvo, w.Cf[i + static_cast<int64_t>(k) * nb]);
      read_slot(r.ycism, i, w.sv, nvo);
      vec_axpy(w.cork(k), w.sv, nvo, w.Cf[i + static_cast<int64_t>(k) * nb]);
    }
    write_slot(r.xcis, k, w.x, nvo);
  }
  int nnew = 0;
  for (int k = 0; k < nst; ++k) {
    const double* rk = w.cork(k);
    double rmax = 0.0;
    for (int e = 0; e < nvo; ++e) rmax = std::max(rmax, std::fabs(rk[e]));
    w.res[k] = rmax;
    if (rmax >= r.conv && final == 0) {
      double* c = w.cork(nnew);
      for (int e = 0; e < nvo; ++e) c[e] = d[e] != 0.0 ? rk[e] / d[e] : rk[e];
      ++nnew;
    }
  }
  if (nnew > 0) {
    cis::orthonormalize(w.cor, &nnew, r.tcism, nb, nvo, w.sv);
    if (nb + nnew <= r.nsub)
      for (int j = 0; j < nnew; ++j) write_slot(r.tcism, nb + j, w.cork(j), nvo);
  }
  return nnew;
}

// Master: the iteration's line and the residual of each state.
void print_iteration(const RelaxWork& w, int nst, int iteration, int nb, double cpu) {
  double rmax = 0.0;
  for (int k = 0; k < nst; ++k) rmax = std::max(rmax, w.res[k]);
  std::printf(" iteration %2d: subspace = %3d, rmax = %7.1e, time = %6.1lf\n", iteration, nb, rmax, cpu);
  std::printf(" r:");
  for (int k = 0; k < nst; ++k) std::printf(" %6.0e ", w.res[k]);
  std::printf("\n");
  std::fflush(stdout);
}

// 4f. Master: with no new vector left, or no room for the next ones, the
// basis starts again from the solutions for the final pass (which gives
// their products and residuals).
void restart_from_solutions(const CisRun& r, RelaxWork& w, int* nb, int* nnew, int* final) {
  for (int k = 0; k < r.nst; ++k) {
    read_slot(r.xcis, k, w.x, r.nvo);
    write_slot(r.tcism, k, w.x, r.nvo);
  }
  *nb = 0;
  *final = 1;
  *nnew = r.nst;
}

// 4. The relaxation equations L(Z_k) = -Y_k of all states in one subspace;
// the solutions to xcis. The closing pass starts the basis again at slot 0,
// so the new vectors need only fit after the basis: a reserve of nst slots
// for it stopped the solve of a small space (all Nvo vectors fit) before
// its last pass, and the relaxed densities and the gradient of every state
// then rested on residuals of 1e-3 to 1e-2. Residuals of the closing pass
// above the threshold end the run: every result of the relaxed densities
// would rest on them.
void solve_response(const CisRun& r, RelaxWork& w) {
  int nb = 0, nnew = response_start(r, w), final = 0, passes = 0;
  for (int iteration = 0;; ++iteration) {
    passes = iteration + 1;
    response_products(r, w, nb, nnew);
    if (msg_master) subspace_rows(r, w, nb + nnew, nnew);
    nb += nnew;
    if (msg_master) {
      subspace_solution(w, nb, r.nst, final);
      nnew = response_update(r, w, nb, final);
    }
    const double cpu = timer_op("CI-Singles", 't');
    if (msg_master) print_iteration(w, r.nst, iteration, nb, cpu);
    msg_op(&final, 1, MSG_INT, 0, 'b');
    if (final == 1) break;
    if (msg_master && (nnew == 0 || nb + nnew > r.nsub)) restart_from_solutions(r, w, &nb, &nnew, &final);
    msg_op(&nb, 1, MSG_INT, 0, 'b');
    msg_op(&nnew, 1, MSG_INT, 0, 'b');
    msg_op(&final, 1, MSG_INT, 0, 'b');
  }
  double rmax = 0.0;
  if (msg_master)
    for (int k = 0; k < r.nst; ++k) rmax = std::max(rmax, w.res[k]);
  msg_require_converged_in(msg_master ? (rmax < r.conv ? 1 : 0) : 1, "The CIS relaxation (Z-vector) equations",
                           passes, "largest residual element", rmax, r.conv,
                           "no relaxed densities, dipole changes or gradient (raise iterations in the scf group: they "
                           "set the relaxation's subspace of nst times iterations vectors)");
}

// 5. The relaxed difference densities dD_k + dZ_k (dZ_k the density of Z_k,
// left in dx by the final pass) to dn, and the energy-weighted densities
// W_k - C_o (C_o^T G[dZ_k] C_o) C_o^T / 2 - (C_v Z_k diag(e_o) C_o^T +
// transpose) to wc.
void relaxed_densities(const CisRun& r, RelaxWork& w) {
  const int N = r.N, nvo = r.nvo;
  const int64_t npk = r.npk;
  for (int k = 0; k < r.nst; ++k) {
    if (msg_master) read_slot(r.xcis, k, w.x, nvo);
    for (int sp = 0; sp < r.nspin; ++sp) {
      const CisSpin& s = r.s[sp];
      if (msg_master) {
        read_slot(r.dn[sp], k, w.Dk, npk);
        read_slot(r.dx[sp], k, w.Wk, npk);
        vec_axpy(w.Dk, w.Wk, static_cast<int>(npk), 1.0);
        if (r.closed) vec_scale(w.Dk, static_cast<int>(npk), 0.5);  // closed shell: one spin's share
        write_slot(r.dn[sp], k, w.Dk, npk);
        read_square(r.ft[sp], k, w, N, npk);
        read_slot(r.wc[sp], k, w.Wk, npk);
      }
      to_mo(s.C, w.A, w.MO, w.work, N);
      if (msg_master) {
        block(w.MO, w.Fo, N, 0, 0, s.no, s.no);
        for (int i = 0; i < s.no; ++i)
          for (int a = 0; a < s.nv; ++a) w.Zs[a + i * s.nv] = w.x[s.off + a + i * s.nv] * s.e[i];
      }
      cis::packed_sandwich(s.C, w.Fo, s.C, w.Wk, w.work, N, s.no, s.no, -0.5, 1);
      cis::packed_sandwich(s.Cv(N), w.Zs, s.C, w.Wk, w.work, N, s.nv, s.no, -1.0, 1);
      if (msg_master) {
        if (r.closed) vec_scale(w.Wk, static_cast<int>(npk), 0.5);  // closed shell: one spin's share
        write_slot(r.wc[sp], k, w.Wk, npk);
      }
    }
  }
}

// 6. The state-weighted density to d: the reference density times the sum
// of the weights, plus each state's relaxed difference density times its
// weight. Weight 0 is the reference's, weight k + 1 that of state k (slot k).
void store_weighted_density(const CisRun& r, RelaxWork& w) {
  const int N = r.N;
  const int64_t npk = r.npk;
  for (int sp = 0; sp < r.nspin; ++sp) {
    const CisSpin& s = r.s[sp];
    if (msg_master) {
      vec_set(w.Fo, s.no * s.no, 0.0);
      // Closed shell: the one spin block carries both electrons of an orbital.
      for (int i = 0; i < s.no; ++i) w.Fo[i + i * s.no] = r.closed ? 1.0 : 0.5;
    }
    cis::packed_sandwich(s.C, w.Fo, s.C, w.Wk, w.work, N, s.no, s.no, 1.0, sp);
  }
  if (!msg_master) return;
  const int nw = std::min(r.nst + 1, r.NE);
  double wsum = 0.0;
  for (int k = 0; k < nw; ++k) wsum += r.w[k];
  vec_scale(w.Wk, static_cast<int>(npk), wsum);
  for (int k = 0; k + 1 < nw; ++k)
    for (int sp = 0; sp < r.nspin; ++sp) {
      read_slot(r.dn[sp], k, w.Dk, npk);
      // Closed shell: the stored difference density is one spin's; both add.
      vec_axpy(w.Wk, w.Dk, static_cast<int>(npk), r.closed ? 2.0 * r.w[k + 1] : r.w[k + 1]);
    }
  store_write(r.d, 0, w.Wk, 8 * npk);
}

}  // namespace

void cis_relaxed_densities(const CisRun& r) {
  RelaxWork w(r);
  difference_densities(r, w);
  response_right_hand_sides(r, w);
  solve_response(r, w);
  relaxed_densities(r, w);
  store_weighted_density(r, w);
}
