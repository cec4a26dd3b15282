// The CI-singles driver: arrays, the diagonal and guess, and the Davidson
// iteration for the lowest excitation energies; then the relaxed densities
// (cis_relax.cpp) and the report (cis_report.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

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

void orthonormalize(double* c, int* m, const char* basis, int nb, int64_t n, double* tmp) {
  const int ni = static_cast<int>(n);
  // Each correction is scaled to unit length first, so the test below is
  // relative: what is left after the projections is a new direction only
  // when it is not rounding noise. Two passes keep the basis orthogonal to
  // working precision also when the first pass removes most of the vector.
  for (int k = 0; k < *m; ++k) {
    const double norm = std::sqrt(vec_dot(c + k * n, c + k * n, ni));
    vec_scale(c + k * n, ni, norm > 0.0 && std::isfinite(norm) ? 1.0 / norm : 0.0);
  }
  int kept = 0;
  for (int k = 0; k < *m; ++k) {
    double* v = c + kept * n;
    if (kept != k) vec_copy(v, c + k * n, ni);
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < nb; ++i) {
        read_slot(basis, i, tmp, n);
        vec_axpy(v, tmp, ni, -vec_dot(tmp, v, ni));
      }
      for (int j = 0; j < kept; ++j) vec_axpy(v, c + j * n, ni, -vec_dot(c + j * n, v, ni));
    }
    const double norm = std::sqrt(vec_dot(v, v, ni));
    if (norm >= kNewDirection) {
      vec_scale(v, ni, 1.0 / norm);
      ++kept;
    }
  }
  *m = kept;
}

void pair_integrals(const CisSpin& s, const char* ao, const char* dens, const char* gmat, const char* kmat, int chunk,
                    int N, double* jd, double* kd) {
  const int64_t n2 = static_cast<int64_t>(N) * N;
  double* D = mem_alloc_n<double>(3 * n2);
  double* G = D + n2;
  double* X = G + n2;
  for (int i0 = 0; i0 < s.no; i0 += chunk) {
    const int cnt = std::min(chunk, s.no - i0);
    if (msg_master)
      for (int j = 0; j < cnt; ++j) {
        const double* c = s.C + static_cast<int64_t>(i0 + j) * N;
        for (int q = 0; q < N; ++q)
          for (int p = 0; p < N; ++p) D[p + static_cast<int64_t>(q) * N] = c[p] * c[q];
        write_slot(dens, j, D, n2);
      }
    corr_fock_general_from_file(gmat, dens, ao, N, cnt);
    corr_exchange_general_from_file(kmat, dens, ao, N, cnt);
    if (!msg_master) continue;
    for (int j = 0; j < cnt; ++j) {
      read_slot(gmat, j, G, n2);
      read_slot(kmat, j, X, n2);
      // G = 2J - K and X = -K, so J = (G - X) / 2.
      for (int64_t e = 0; e < n2; ++e) G[e] = 0.5 * (G[e] - X[e]);
      for (int a = 0; a < s.nv; ++a) {
        const double* c = s.Cv(N) + static_cast<int64_t>(a) * N;
        double sj = 0.0, sk = 0.0;
        for (int q = 0; q < N; ++q) {
          double gj = 0.0, gk = 0.0;
          for (int p = 0; p < N; ++p) {
            gj += G[p + static_cast<int64_t>(q) * N] * c[p];
            gk += X[p + static_cast<int64_t>(q) * N] * c[p];
          }
          sj += gj * c[q];
          sk -= gk * c[q];
        }
        jd[static_cast<int64_t>(i0 + j) * s.nv + a] = sj;
        kd[static_cast<int64_t>(i0 + j) * s.nv + a] = sk;
      }
    }
  }
  mem_free(D);
}

double residual_threshold(double conv) { return std::max(conv, kResidualFloor); }

int start_count(int nst, int nvo) { return std::min(nvo, std::max(nst, std::min(2 * nst, nst + 4))); }

void unit_order(UnitSource& u, const double* diag, int nvo, int block) {
  u.nvo = nvo;
  u.block = block;
  u.order.resize(nvo);
  for (int x = 0; x < nvo; ++x) u.order[x] = x;
  std::stable_sort(u.order.begin(), u.order.end(), [&](int a, int b) { return diag[a] < diag[b]; });
  u.next = 0;
  u.prev.clear();
}

int unit_block(UnitSource& u, const double* diag, double* out) {
  const int nvo = u.nvo;
  int m = 0;
  while (u.next < nvo && m < 2 * u.block &&
         (m < u.block || diag[u.order[u.next]] - diag[u.order[u.next - 1]] <= 1e-8)) {
    double* x = out + static_cast<int64_t>(m) * nvo;
    vec_set(x, nvo, 0.0);
    x[u.order[u.next]] = 1.0;
    ++u.next;
    ++m;
  }
  return m;
}

double coupling_margin(const double* diag, const double* X, const double* lam, int nst, int nvo) {
  double drop = 0.0;
  for (int k = 0; k < nst; ++k) {
    const double* x = X + static_cast<int64_t>(k) * nvo;
    double xd = 0.0, xx = 0.0;
    for (int i = 0; i < nvo; ++i) xd += diag[i] * x[i] * x[i], xx += x[i] * x[i];
    if (xx > 0.0) drop = std::max(drop, xd / xx - lam[k]);
  }
  return 2.0 * drop;
}

bool roots_final(UnitSource& u, const double* diag, const double* lam, int nst, double margin, const char* basis,
                 int nb, double* out, double* tmp, int* nnew) {
  bool stable = !u.prev.empty();
  for (int k = 0; stable && k < nst; ++k) stable = std::fabs(lam[k] - u.prev[k]) <= kStableRoots;
  const double top = lam[nst - 1] + margin;
  if (u.next >= u.nvo || (stable && diag[u.order[u.next]] > top)) {
    // A restart keeps only the lowest Ritz vectors, so a unit vector given
    // earlier may have left the subspace while its symmetry's lowest root
    // was still above the others. Each one below the bound that is no
    // longer in the subspace is given once more.
    u.given_again.resize(u.nvo, 0);
    *nnew = 0;
    for (int i = 0; i < u.next && *nnew == 0; ++i) {
      int m = 0;
      for (; i < u.next && m < 2 * u.block; ++i) {
        const int x = u.order[i];
        if (diag[x] > top || u.given_again[x] != 0) continue;
        u.given_again[x] = 1;
        double* e = out + static_cast<int64_t>(m++) * u.nvo;
        vec_set(e, u.nvo, 0.0);
        e[x] = 1.0;
      }
      --i;
      orthonormalize(out, &m, basis, nb, u.nvo, tmp);
      *nnew = m;
    }
    if (*nnew == 0) return true;
    u.prev.assign(lam, lam + nst);
    return false;
  }
  u.prev.assign(lam, lam + nst);
  *nnew = 0;
  while (*nnew == 0 && u.next < u.nvo) {
    *nnew = unit_block(u, diag, out);
    orthonormalize(out, nnew, basis, nb, u.nvo, tmp);
  }
  return *nnew == 0;
}

}  // namespace cis

using cis::read_slot;
using cis::write_slot;

namespace {

void master_alloc(const char* name, int64_t doubles) {
  if (msg_master) store_alloc(name, 8 * std::max<int64_t>(doubles, 1));
}

// The master's data of the excitation-energy iteration.
struct Davidson {
  int nvo = 0, nst = 0, nstart = 0, nkeep = 0, nsub = 0, maxit = 0;
  int nchecked = 0;  // roots whose residuals were last formed (nst and those above within the margin)
  double conv = 0.0;
  double *H = nullptr, *Hc = nullptr, *U = nullptr, *lam = nullptr, *res = nullptr;
  double *b = nullptr, *sv = nullptr;  // one basis vector, one sigma vector
  double *X = nullptr, *Y = nullptr;   // nkeep Ritz vectors and their sigma vectors
  double* cor = nullptr;               // 2 nstart corrections or unit vectors
  double* adiag = nullptr;             // the diagonal of the CIS matrix (nvo)
  cis::UnitSource units;
  bool failed = false;
};

// Collective: sigma vectors of the basis vectors nb .. nb+nnew-1 of "TCISM"
// into the same slots of "YCISM": C_v^T G[T_j] C_o plus the diagonal term.
// The transition densities and their matrices have room for nst vectors: a
// larger block goes through the integral file in several passes.
void sigma_pass(const CisRun& r, Davidson& v, int nb, int nnew, double* T, double* F, double* work) {
  const int N = r.N, nvo = r.nvo;
  const int64_t n2 = r.n2;
  for (int j0 = 0; j0 < nnew; j0 += r.nst) {
    const int cnt = std::min(r.nst, nnew - j0);
    for (int j = 0; j < cnt; ++j) {
      if (msg_master) read_slot(r.tcism, nb + j0 + j, v.b, nvo);
      for (int sp = 0; sp < r.nspin; ++sp) {
        cis::transition_density(r.s[sp], v.b, T, work, N);
        if (msg_master) write_slot(r.dt[sp], j, T, n2);
      }
    }
    timer_op("Integral Transformation", '-');
    if (r.closed)
      corr_fock_general_from_file(r.ft[0], r.dt[0], r.ao, N, cnt);
    else
      corr_fock_general_pair_from_file(r.ft[0], r.ft[1], r.dt[0], r.dt[1], r.ao, N, cnt);
    timer_op("Integral Transformation", '+');
    for (int j = 0; j < cnt; ++j) {
      for (int sp = 0; sp < r.nspin; ++sp) {
        if (msg_master) read_slot(r.ft[sp], j, F, n2);
        cis::occ_virt_block(r.s[sp], F, v.sv, work, N);
      }
      if (msg_master) {
        read_slot(r.tcism, nb + j0 + j, v.b, nvo);
        for (int x = 0; x < nvo; ++x) v.sv[x] += r.diag[x] * v.b[x];
        write_slot(r.ycism, nb + j0 + j, v.sv, nvo);
      }
    }
  }
}

// Master: the new rows of the subspace matrix, its eigenpairs (the final
// pass: the Rayleigh quotients of the Ritz vectors) and the nr lowest Ritz
// vectors with their sigma vectors; the first nst go to "TCIS" and "YCIS".
void ritz_step(const CisRun& r, Davidson& v, int nb, int nnew, int nr, int final) {
  const int nvo = r.nvo;
  for (int j = nb - nnew; j < nb; ++j) {
    read_slot(r.ycism, j, v.sv, nvo);
    for (int i = 0; i <= j; ++i) {
      read_slot(r.tcism, i, v.b, nvo);
      v.H[tri(j) + i] = vec_dot(v.b, v.sv, nvo);
    }
  }
  if (final == 0) {
    vec_copy(v.Hc, v.H, static_cast<int>(tri(nb)));
    eig_sym(v.Hc, v.U, v.lam, nb);
  } else {
    vec_set(v.U, nb * nb, 0.0);
    for (int i = 0; i < nb; ++i) {
      v.U[i + i * nb] = 1.0;
      v.lam[i] = v.H[tri(i) + i];
    }
  }
  vec_set(v.X, nr * nvo, 0.0);
  vec_set(v.Y, nr * nvo, 0.0);
  for (int i = 0; i < nb; ++i) {
    read_slot(r.tcism, i, v.b, nvo);
    read_slot(r.ycism, i, v.sv, nvo);
    for (int k = 0; k < nr; ++k) {
      vec_axpy(v.X + static_cast<int64_t>(k) * nvo, v.b, nvo, v.U[i + k * nb]);
      vec_axpy(v.Y + static_cast<int64_t>(k) * nvo, v.sv, nvo, v.U[i + k * nb]);
    }
  }
  for (int k = 0; k < r.nst; ++k) {
    write_slot(r.tcis, k, v.X + static_cast<int64_t>(k) * nvo, nvo);
    write_slot(r.ycis, k, v.Y + static_cast<int64_t>(k) * nvo, nvo);
  }
}

// Master: the largest residual element of every state; the residuals of the
// unconverged ones into cor, preconditioned (r / (d - lambda), d the
// diagonal of the matrix) or not. Returns their number.
int residual_step(const CisRun& r, Davidson& v, bool precondition, int k0, int k1) {
  const int nvo = r.nvo;
  int n = 0;
  for (int k = k0; k < k1; ++k) {
    const double* x = v.X + static_cast<int64_t>(k) * nvo;
    const double* y = v.Y + static_cast<int64_t>(k) * nvo;
    double* c = v.cor + static_cast<int64_t>(n) * nvo;
    double rmax = 0.0;
    for (int e = 0; e < nvo; ++e) {
      const double rx = y[e] - v.lam[k] * x[e];
      rmax = std::max(rmax, std::fabs(rx));
      double den = precondition ? v.adiag[e] - v.lam[k] : 1.0;
      if (std::fabs(den) < 1e-4) den = den < 0.0 ? -1e-4 : 1e-4;
      c[e] = rx / den;
    }
    v.res[k] = rmax;
    if (!(rmax < v.conv)) ++n;
  }
  return n;
}

// Master: the basis shrinks to the nr Ritz vectors (orthonormal, H
// diagonal) and the sigma vectors that go with them.
void collapse(const CisRun& r, Davidson& v, int nr) {
  const int nvo = r.nvo;
  vec_set(v.H, static_cast<int>(tri(nr)), 0.0);
  for (int k = 0; k < nr; ++k) {
    write_slot(r.tcism, k, v.X + static_cast<int64_t>(k) * nvo, nvo);
    write_slot(r.ycism, k, v.Y + static_cast<int64_t>(k) * nvo, nvo);
    v.H[tri(k) + k] = v.lam[k];
  }
}

// Master: one pass after the sigma vectors. Sets the next pass (*nb basis
// vectors kept, *nnew added, *final) and returns 1 when the iteration ends.
int master_pass(const CisRun& r, Davidson& v, int* nb, int* nnew, int* final, int iteration) {
  const int nst = r.nst;
  *nb += *nnew;
  const int nr = *final != 0 ? nst : std::min(*nb, v.nkeep);
  ritz_step(r, v, *nb, *nnew, nr, *final);
  v.nchecked = nst;
  int m = residual_step(r, v, true, 0, nst);
  if (*final != 0) {
    v.failed = m > 0;
    return 1;
  }
  bool closing = false;
  if (m == 0) {
    // The Ritz roots above the requested ones but within the margin are
    // refined too: one of them may belong to a symmetry whose lowest root
    // lies below the highest requested root.
    const double margin = cis::coupling_margin(v.adiag, v.X, v.lam, nst, r.nvo);
    int k1 = nst;
    while (k1 < nr && v.lam[k1] < v.lam[nst - 1] + margin) ++k1;
    m = residual_step(r, v, true, nst, k1);
    v.nchecked = k1;
    if (m > 0) cis::orthonormalize(v.cor, &m, r.tcism, *nb, v.nvo, v.sv);
    if (m == 0) closing = cis::roots_final(v.units, v.adiag, v.lam, nst, margin, r.tcism, *nb, v.cor, v.sv, &m);
  } else {
    cis::orthonormalize(v.cor, &m, r.tcism, *nb, v.nvo, v.sv);
    // Preconditioned residuals that lie in the subspace (a diagonal element
    // close to the root makes one component dominate): the residuals
    // themselves, orthogonal to the subspace, carry the iteration on.
    if (m == 0) {
      m = residual_step(r, v, false, 0, nst);
      cis::orthonormalize(v.cor, &m, r.tcism, *nb, v.nvo, v.sv);
    }
    // No new direction for an unconverged state: the iteration cannot go on.
    if (m == 0) v.failed = true;
  }
  if (!closing && !v.failed && iteration + 1 >= v.maxit) v.failed = true;
  if (v.failed) return 1;
  if (closing) {
    for (int k = 0; k < nst; ++k) write_slot(r.tcism, k, v.X + static_cast<int64_t>(k) * r.nvo, r.nvo);
    *nb = 0;
    *nnew = nst;
    *final = 1;
    return 0;
  }
  if (*nb + m > v.nsub) {
    collapse(r, v, nr);
    *nb = nr;
    cis::orthonormalize(v.cor, &m, r.tcism, *nb, v.nvo, v.sv);
  }
  for (int j = 0; j < m; ++j) write_slot(r.tcism, *nb + j, v.cor + static_cast<int64_t>(j) * r.nvo, r.nvo);
  *nnew = m;
  return m == 0 ? 1 : 0;
}

// Master: the guess, unit vectors at the smallest diagonal elements, into
// the first slots of "TCISM"; returns their number.
int guess(const CisRun& r, Davidson& v) {
  cis::unit_order(v.units, v.adiag, r.nvo, v.nstart);
  const int m = cis::unit_block(v.units, v.adiag, v.cor);
  for (int k = 0; k < m; ++k) write_slot(r.tcism, k, v.cor + static_cast<int64_t>(k) * r.nvo, r.nvo);
  v.nkeep = m;
  return m;
}

void print_pass(const CisRun& r, const Davidson& v, int iteration, int nb, double cpu) {
  double rmax = 0.0;
  for (int k = 0; k < r.nst; ++k) {
    r.E[k + 1] = r.E[0] + v.lam[k];
    rmax = std::max(rmax, v.res[k]);
  }
  std::printf(" iteration %2d: subspace = %3d, rmax = %7.1e, time = %6.1lf\n", iteration, nb, rmax, cpu);
  std::printf(" E:");
  for (int k = 0; k < r.nst; ++k) std::printf("%8.5lf", v.lam[k]);
  std::printf("\n r:");
  for (int k = 0; k < r.nst; ++k) std::printf(" %6.0e ", v.res[k]);
  std::printf("\n");
  std::fflush(stdout);
}

// Collective: a state that did not reach the threshold ends the run.
void check_converged(const CisRun& r, const Davidson& v, int iteration) {
  int failed = v.failed ? 1 : 0;
  msg_op(&failed, 1, MSG_INT, 0, 'b');
  if (failed == 0) return;
  if (msg_master) {
    int states = 0, roots = 0;
    for (int k = 0; k < v.nchecked; ++k)
      if (!(v.res[k] < v.conv)) ++(k < r.nst ? states : roots);
    std::printf("\n CIS did not converge in %d iterations (iterations=%d): ", iteration + 1, v.maxit);
    if (states > 0) {
      std::printf("residual above %.1e for state", v.conv);
      for (int k = 0; k < r.nst; ++k)
        if (!(v.res[k] < v.conv)) std::printf(" %d (%.1e)", k + 1, v.res[k]);
    }
    // The requested states may have converged while a root above them,
    // refined to rule out a lower state of another symmetry, has not, or
    // while that search was still adding start vectors.
    if (roots > 0) {
      if (states > 0)
        std::printf("; root");
      else
        std::printf("residual above %.1e for root", v.conv);
      for (int k = r.nst; k < v.nchecked; ++k)
        if (!(v.res[k] < v.conv)) std::printf(" %d (%.1e)", k + 1, v.res[k]);
      std::printf(", above the requested states, refined to rule out a lower state of another symmetry");
    }
    if (states == 0 && roots == 0)
      std::printf("the requested states converged (residuals below %.1e), but the search for a lower state of another "
                  "symmetry had not ended",
                  v.conv);
    std::printf("; no result (raise iterations in the scf group or loosen convergence)\n");
  }
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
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
  // The SCF's threshold, but no lower than the rounding of the products
  // lets the residuals go.
  r.conv = cis::residual_threshold(conv), r.E = E, r.w = w, r.Na = Na, r.Nb = Nb, r.N = N, r.NE = NE;
  r.closed = restrict_ != 0 && Na == Nb ? 1 : 0;
  r.nspin = r.closed ? 1 : 2;
  r.npk = tri(N);
  r.n2 = static_cast<int64_t>(N) * N;
  const int nva = N - Na, nvb = N - Nb;
  r.nvo = Na * nva + Nb * nvb - (restrict_ != 0 ? Nb * nva : 0);
  r.nst = std::min(NE, r.nvo);
  // The excitation energies: a subspace of at most 6 nstart vectors, which
  // restarts from the Ritz vectors (at most 2 nstart) when it is full. The
  // relaxation that follows: min(nst it, Nvo) vectors, as many as the
  // stored subspace arrays hold.
  const int nstart = cis::start_count(r.nst, r.nvo);
  r.nsub = std::min(std::max(r.nst * std::max(it, 1), 6 * nstart), r.nvo);
  const int nvo = r.nvo, nst = r.nst, nsub = r.nsub;
  const int64_t n2 = r.n2;

  if (msg_master) {
    std::printf("\n Configuration Interaction with Single Substitutions:\n N = %4d, Na = %3d, Nb = %3d, Nvo = %6d\n", N,
                Na, Nb, nvo);
    std::printf(" residual threshold %.1e\n", r.conv);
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

  Davidson v;
  v.nvo = nvo, v.nst = nst, v.nstart = nstart, v.nsub = std::min(6 * nstart, nvo), v.maxit = std::max(it, 1), v.conv = r.conv;
  const int nkeep_max = std::min(2 * nstart, nvo);
  const int64_t nh = tri(nsub);
  double* H = mem_alloc_n<double>(2 * nh + static_cast<int64_t>(nsub) * nsub + 2 * static_cast<int64_t>(nsub));
  v.H = H, v.Hc = H + nh, v.U = v.Hc + nh;
  v.lam = v.U + static_cast<int64_t>(nsub) * nsub;
  v.res = v.lam + nsub;
  // Vectors: b, s, the kept Ritz vectors and their sigmas, the corrections.
  double* b = mem_alloc_n<double>(static_cast<int64_t>(4 + 2 * nkeep_max + std::max(nst, 2 * nstart)) * nvo);
  v.b = b, v.sv = b + nvo, v.X = v.sv + nvo;
  v.Y = v.X + static_cast<int64_t>(nkeep_max) * nvo;
  v.cor = v.Y + static_cast<int64_t>(nkeep_max) * nvo;
  v.adiag = v.cor + static_cast<int64_t>(std::max(nst, 2 * nstart)) * nvo;
  // The diagonal of the CIS matrix, e_a - e_i + (2 or 1) (ia|ia) - (ii|aa):
  // the unit vectors in its order reach the symmetries of the lowest roots
  // (each lies below the smallest diagonal element of its symmetry).
  {
    double* jd = v.adiag + nvo;
    double* kd = v.b;  // free until the iteration
    for (int sp = 0; sp < r.nspin; ++sp)
      cis::pair_integrals(r.s[sp], ao, dat, fat, fbt, nst, N, jd + r.s[sp].off, kd + r.s[sp].off);
    if (msg_master)
      for (int x = 0; x < nvo; ++x) v.adiag[x] = r.diag[x] + (r.closed ? 2.0 : 1.0) * kd[x] - jd[x];
  }
  double* T = mem_alloc_n<double>(3 * n2);
  double* F = T + n2;
  double* work = F + n2;

  int nb = 0, nnew = msg_master ? guess(r, v) : 0, final = 0, iteration = 0;
  msg_op(&nnew, 1, MSG_INT, 0, 'b');
  for (;; ++iteration) {
    sigma_pass(r, v, nb, nnew, T, F, work);
    int state[4] = {nb + nnew, 0, final, 0};
    if (msg_master) {
      int nbm = nb, nnewm = nnew, finalm = final;
      state[3] = master_pass(r, v, &nbm, &nnewm, &finalm, iteration);
      state[0] = nbm, state[1] = nnewm, state[2] = finalm;
    }
    const double cpu = timer_op("CI-Singles", 't');
    if (msg_master) print_pass(r, v, iteration, nb + nnew, cpu);
    msg_op(state, 4, MSG_INT, 0, 'b');
    nb = state[0], nnew = state[1], final = state[2];
    if (state[3] != 0) break;
  }
  check_converged(r, v, iteration);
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
