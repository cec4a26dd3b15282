// The CI-singles driver: arrays, the diagonal and guess, and the Davidson
// iteration for the lowest excitation energies; then the relaxed densities
// (cis_relax.cpp) and the report (cis_report.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/dispatch/cis/cis.hpp"
#include "correlation/dispatch/cis/cis_detail.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"

namespace cis {

void read_slot(const char* name, int64_t k, double* v, int64_t n) { store_read(name, 8 * k * n, v, 8 * n); }
void write_slot(const char* name, int64_t k, const double* v, int64_t n) { store_write(name, 8 * k * n, v, 8 * n); }

void transition_density(const CisSpin& s, const double* x, double* T, double* work, int N) {
  // work = C_v X (N x no), T = work C_o^T
  mat_mult(s.Cv(N), x == nullptr ? nullptr : x + s.off, work, N, s.nv, s.no, 1, 1, 1, 1.0, 0.0);
  mat_mult(work, s.C, T, N, s.no, N, 1, -1, 1, 1.0, 0.0);
}

void occ_virt_block(const CisSpin& s, const double* F, double* out, double* work, int N) {
  mat_mult(F, s.C, work, N, N, s.no, 1, 1, 1, 1.0, 0.0);
  mat_mult(s.Cv(N), work, out == nullptr ? nullptr : out + s.off, s.nv, N, s.no, -1, 1, 1, 1.0, 0.0);
}

void packed_sandwich(const double* C1, const double* A, const double* C2, double* P, double* work, int N, int n1,
                     int n2, double f, int add) {
  // work = C_1 A (N x n2); full = work C_2^T; P (+)= f (full + full^T)/2 ... as
  // the lower triangle of full + full^T.
  double* full = work + static_cast<int64_t>(N) * n2;
  mat_mult(C1, A, work, N, n1, n2, 1, 1, 1, 1.0, 0.0);
  mat_mult(work, C2, full, N, n2, N, 1, -1, 1, 1.0, 0.0);
  if (!msg_master) return;
  if (!add) vec_set(P, static_cast<int>(tri(N)), 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) P[tri(p) + q] += f * (full[p + static_cast<int64_t>(q) * N] + full[q + static_cast<int64_t>(p) * N]);
}

void orthonormalize(double* c, int* m, const char* basis, int nb, int64_t n, double conv, double* tmp) {
  const int ni = static_cast<int>(n);
  for (int i = 0; i < nb; ++i) {
    read_slot(basis, i, tmp, n);
    for (int k = 0; k < *m; ++k) vec_axpy(c + k * n, tmp, ni, -vec_dot(tmp, c + k * n, ni));
  }
  int kept = 0;
  for (int k = 0; k < *m; ++k) {
    double* v = c + kept * n;
    if (kept != k) vec_copy(v, c + k * n, ni);
    for (int j = 0; j < kept; ++j) vec_axpy(v, c + j * n, ni, -vec_dot(c + j * n, v, ni));
    const double norm = std::sqrt(vec_dot(v, v, ni));
    if (norm >= 0.01 * conv && norm > 0.0) {
      vec_scale(v, ni, 1.0 / norm);
      ++kept;
    }
  }
  *m = kept;
}

}  // namespace cis

using cis::read_slot;
using cis::tri;
using cis::write_slot;

namespace {

void master_alloc(const char* name, int64_t doubles) {
  if (msg_master) store_alloc(name, 8 * std::max<int64_t>(doubles, 1));
}

}  // namespace

void corr_cis(double conv, const char* ao, const char* sxyz, const char* ca, const char* cb, const char* ea,
              const char* eb, const char* d, const char* dat, const char* dbt, const char* dan, const char* dbn,
              const char* wacis, const char* wbcis, const char* fat, const char* fbt, const char* dax, const char* dbx,
              const char* tcis, const char* ycis, const char* xcis, const char* tcism, const char* ycism, double* E,
              const double* w, int Na, int Nb, int N, int restrict_, int NE, int it) {
  for (const char* t : {"CI-Singles", "Integral Transformation", "Fock Matrix", "Matrix Multiply"}) timer_op(t, '0');
  timer_op("CI-Singles", '-');

  CisRun r{};
  r.ao = ao, r.sxyz = sxyz, r.d = d, r.tcis = tcis, r.ycis = ycis, r.xcis = xcis, r.tcism = tcism, r.ycism = ycism;
  r.dt[0] = dat, r.dt[1] = dbt, r.dn[0] = dan, r.dn[1] = dbn, r.wc[0] = wacis, r.wc[1] = wbcis;
  r.ft[0] = fat, r.ft[1] = fbt, r.dx[0] = dax, r.dx[1] = dbx;
  r.conv = conv, r.E = E, r.w = w, r.Na = Na, r.Nb = Nb, r.N = N, r.NE = NE;
  r.closed = restrict_ != 0 && Na == Nb ? 1 : 0;
  r.nspin = r.closed ? 1 : 2;
  r.npk = tri(N);
  r.n2 = static_cast<int64_t>(N) * N;
  const int nva = N - Na, nvb = N - Nb;
  r.nvo = Na * nva + Nb * nvb - (restrict_ != 0 ? Nb * nva : 0);
  r.nst = std::min(NE, r.nvo);
  r.nsub = std::min(r.nst * std::max(it, 1), r.nvo);
  const int nvo = r.nvo, nst = r.nst, nsub = r.nsub;
  const int64_t n2 = r.n2;

  if (msg_master) {
    std::printf("\n Configuration Interaction with Single Substitutions:\n N = %4d, Na = %3d, Nb = %3d, Nvo = %6d\n", N,
                Na, Nb, nvo);
    std::fflush(stdout);
  }
  if (restrict_ != 0 && Na != Nb) {
    if (msg_master) std::printf("\n N.Y.I.");
    std::fflush(stdout);
    msg_abort();
  }
  master_alloc(tcis, static_cast<int64_t>(nst) * nvo);
  master_alloc(ycis, static_cast<int64_t>(nst + 3) * nvo);
  master_alloc(xcis, static_cast<int64_t>(nst) * nvo);
  master_alloc(tcism, static_cast<int64_t>(nsub) * nvo);
  master_alloc(ycism, static_cast<int64_t>(nsub) * nvo);
  master_alloc(fat, n2 * nst);
  master_alloc(fbt, n2 * nst);
  master_alloc(dax, r.npk * nst);
  master_alloc(dbx, r.npk * nst);

  // Master data for the whole call: orbitals, energies, diagonal, the
  // subspace block; every process: the N x N work matrices of the products.
  double* C = mem_alloc_n<double>(2 * n2 + 2 * static_cast<int64_t>(N) + nvo);
  double* e = C + 2 * n2;
  r.diag = e + 2 * N;
  if (msg_master) {
    store_read(ca, 0, C, 8 * n2);
    store_read(ea, 0, e, 8 * static_cast<int64_t>(N));
    if (!r.closed) {
      store_read(cb, 0, C + n2, 8 * n2);
      store_read(eb, 0, e + N, 8 * static_cast<int64_t>(N));
    }
  }
  r.s[0] = CisSpin{C, e, Na, nva, 0};
  r.s[1] = CisSpin{C + n2, e + N, Nb, nvb, static_cast<int64_t>(Na) * nva};
  if (msg_master) {
    for (int sp = 0; sp < r.nspin; ++sp)
      scf_denominator_fill(r.diag + r.s[sp].off, nullptr, r.s[sp].e, r.s[sp].e + r.s[sp].no, r.s[sp].no, r.s[sp].nv);
    write_slot(ycis, nst, r.diag, nvo);
  }

  const int64_t nh = tri(nsub);
  double* H = mem_alloc_n<double>(2 * nh + static_cast<int64_t>(nsub) * nsub + 2 * nsub);
  double* Hc = H + nh;
  double* U = Hc + nh;
  double* lam = U + static_cast<int64_t>(nsub) * nsub;
  double* res = lam + nsub;
  // Vectors: b, s, the nst Ritz vectors and their sigmas, the corrections.
  double* b = mem_alloc_n<double>(static_cast<int64_t>(3 * nst + 2) * nvo);
  double* sv = b + nvo;
  double* X = sv + nvo;
  double* Y = X + static_cast<int64_t>(nst) * nvo;
  double* cor = Y + static_cast<int64_t>(nst) * nvo;
  double* T = mem_alloc_n<double>(3 * n2);
  double* F = T + n2;
  double* work = F + n2;

  // Guess: unit vectors at the nst smallest diagonal elements.
  if (msg_master) {
    vec_copy(sv, r.diag, nvo);
    for (int k = 0; k < nst; ++k) {
      const int p = vec_idx_min(sv, nvo);
      sv[p] = 1e8;
      vec_set(b, nvo, 0.0);
      b[p] = 1.0;
      write_slot(tcism, k, b, nvo);
    }
  }
  int nb = 0, nnew = nst, final = 0, iteration = 0;
  for (;;) {
    // Transition densities and their two-electron matrices G[T_j].
    for (int j = 0; j < nnew; ++j) {
      if (msg_master) read_slot(tcism, nb + j, b, nvo);
      for (int sp = 0; sp < r.nspin; ++sp) {
        cis::transition_density(r.s[sp], b, T, work, N);
        if (msg_master) write_slot(r.dt[sp], j, T, n2);
      }
    }
    timer_op("Integral Transformation", '-');
    if (r.closed)
      corr_fock_general_from_file(fat, dat, ao, N, nnew);
    else
      corr_fock_general_pair_from_file(fat, fbt, dat, dbt, ao, N, nnew);
    timer_op("Integral Transformation", '+');
    // Sigma vectors: C_v^T G[T_j] C_o plus the diagonal term.
    for (int j = 0; j < nnew; ++j) {
      for (int sp = 0; sp < r.nspin; ++sp) {
        if (msg_master) read_slot(r.ft[sp], j, F, n2);
        cis::occ_virt_block(r.s[sp], F, sv, work, N);
      }
      if (msg_master) write_slot(ycism, nb + j, sv, nvo);
    }
    if (msg_master) {
      for (int j = 0; j < nnew; ++j) {
        read_slot(tcism, nb + j, b, nvo);
        read_slot(ycism, nb + j, sv, nvo);
        for (int x = 0; x < nvo; ++x) sv[x] += r.diag[x] * b[x];
        write_slot(ycism, nb + j, sv, nvo);
      }
      // New rows of the subspace matrix.
      for (int j = 0; j < nnew; ++j) {
        read_slot(ycism, nb + j, sv, nvo);
        for (int i = 0; i <= nb + j; ++i) {
          read_slot(tcism, i, b, nvo);
          H[tri(nb + j) + i] = vec_dot(b, sv, nvo);
        }
      }
    }
    nb += nnew;
    if (msg_master) {
      if (final == 0) {
        vec_copy(Hc, H, static_cast<int>(tri(nb)));
        eig_sym(Hc, U, lam, nb);
      } else {
        vec_set(U, nb * nb, 0.0);
        for (int i = 0; i < nb; ++i) {
          U[i + i * nb] = 1.0;
          lam[i] = H[tri(i) + i];
        }
      }
      // Ritz vectors and their sigma vectors.
      vec_set(X, nst * nvo, 0.0);
      vec_set(Y, nst * nvo, 0.0);
      for (int i = 0; i < nb; ++i) {
        read_slot(tcism, i, b, nvo);
        read_slot(ycism, i, sv, nvo);
        for (int k = 0; k < nst; ++k) {
          vec_axpy(X + k * nvo, b, nvo, U[i + k * nb]);
          vec_axpy(Y + k * nvo, sv, nvo, U[i + k * nb]);
        }
      }
      for (int k = 0; k < nst; ++k) {
        write_slot(tcis, k, X + k * nvo, nvo);
        write_slot(ycis, k, Y + k * nvo, nvo);
      }
      // Residuals; the preconditioned ones of the unconverged states.
      nnew = 0;
      for (int k = 0; k < nst; ++k) {
        double rmax = 0.0;
        double* c = cor + static_cast<int64_t>(nnew) * nvo;
        for (int x = 0; x < nvo; ++x) {
          const double rx = Y[k * nvo + x] - lam[k] * X[k * nvo + x];
          rmax = std::max(rmax, std::fabs(rx));
          c[x] = r.diag[x] != 0.0 ? rx / r.diag[x] : rx;
        }
        res[k] = rmax;
        if (rmax >= conv && final == 0) ++nnew;
      }
      // The corrections share the space of the Ritz vectors' slots: they are
      // kept only when they fit the subspace.
      if (nnew > 0) {
        cis::orthonormalize(cor, &nnew, tcism, nb, nvo, conv, sv);
        if (nb + nnew <= nsub)
          for (int j = 0; j < nnew; ++j) write_slot(tcism, nb + j, cor + static_cast<int64_t>(j) * nvo, nvo);
      }
    }
    msg_op(&nnew, 1, MSG_INT, 0, 'b');
    const double cpu = timer_op("CI-Singles", 't');
    if (msg_master) {
      double rmax = 0.0;
      for (int k = 0; k < nst; ++k) {
        E[k + 1] = E[0] + lam[k];
        rmax = std::max(rmax, res[k]);
      }
      std::printf(" iteration %2d: subspace = %3d, rmax = %7.1e, time = %6.1lf\n", iteration, nb, rmax, cpu);
      std::printf(" E:");
      for (int k = 0; k < nst; ++k) std::printf("%8.5lf", lam[k]);
      std::printf("\n r:");
      for (int k = 0; k < nst; ++k) std::printf(" %6.0e ", res[k]);
      std::printf("\n");
      std::fflush(stdout);
    }
    if (final == 1) break;
    if (nnew == 0 || nb + nnew + nst > nsub) {
      if (msg_master && nnew > 0)
        std::printf(" the subspace limit is reached before every state converged (raise iterations)\n");
      if (msg_master)
        for (int k = 0; k < nst; ++k) write_slot(tcism, k, X + k * nvo, nvo);
      nb = 0;
      final = 1;
      nnew = nst;
    }
    ++iteration;
  }
  mem_free(T);
  mem_free(b);

  cis_relaxed_densities(r);
  cis_report(r);

  mem_free(H);
  mem_free(C);
  if (msg_master)
    for (const char* name : {dbx, dax, fbt, fat, ycism, tcism, xcis, ycis, tcis}) store_free(name);
  timer_op("CI-Singles", '+');
  for (const char* t : {"Integral Transformation", "Fock Matrix", "Matrix Multiply", "CI-Singles"}) timer_op(t, 'r');
}
