// The spherical-atom Kohn-Sham SCF with fixed shell occupations, per
// angular-momentum block, on a one-dimensional radial grid; exact or
// density-fitted Coulomb; and the effective-core-potential blocks.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dft/functional.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/ecp_record.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "scf/atom.hpp"
#include "scf/atom_internal.hpp"

namespace {

constexpr double kEnergyConvergence = 1e-8;
constexpr int kMaxIterations = 256;
constexpr double kDampNew = 0.75;       // damping: 0.75 new + 0.25 previous density
constexpr double kLevelShift = 2.0;     // after six energy rises
constexpr int kRisesBeforeShift = 6;
constexpr double kDensityCut = 1e-7;

// Radial points by the full atomic number.
int radial_points(int Z) {
  return Z <= 2 ? 30 : Z <= 10 ? 40 : Z <= 18 ? 60 : Z <= 36 ? 80 : Z <= 54 ? 110 : Z <= 86 ? 150 : 200;
}

// Full symmetric sum_tu A_tu B_tu of two packed n x n blocks.
double packed_trace(const double* A, const double* B, int n) {
  double s = 0.0;
  for (int t = 0; t < n; ++t) {
    const double* a = A + atom_packed(t);
    const double* b = B + atom_packed(t);
    for (int u = 0; u < t; ++u) s += 2.0 * a[u] * b[u];
    s += a[t] * b[t];
  }
  return s;
}

// Work arrays of one atom, one arena block: per l the packed S, T, H, D,
// previous D, Fa, Fb, F, an n x n matrix, the radial values and derivatives.
struct ScfWork {
  static constexpr int kPacked = 8;
  double* base = nullptr;
  double* P[kPacked][kAtomMaxBlocks] = {};
  double* W[kAtomMaxBlocks] = {};
  double* R[kAtomMaxBlocks] = {};
  double* dR[kAtomMaxBlocks] = {};
  ScfWork(const AtomBasis* b) {
    int64_t total = 0;
    for (int l = 0; l <= b->lmax; ++l) {
      const int64_t n = b->l_count[l];
      total += kPacked * atom_packed(static_cast<int>(n)) + n * n + 2 * n;
    }
    base = mem_alloc_n<double>(total + 1);
    double* p = base;
    for (int l = 0; l <= b->lmax; ++l) {
      const int n = b->l_count[l];
      for (int k = 0; k < kPacked; ++k, p += atom_packed(n)) P[k][l] = p;
      W[l] = p;
      p += n * n;
      R[l] = p;
      dR[l] = p + n;
      p += 2 * n;
    }
  }
};

enum { kS, kT, kH, kD, kDprev, kFa, kFb, kF };

}  // namespace

void atom_ecp_blocks(double* const* V, const AtomBasis* b, const EcpRecord* ecp) {
  if (ecp == nullptr || ecp->ncore == 0) return;
  const double* M = b->c1;
  for (int p = 0; p < b->E; ++p)
    for (int q = 0; q <= p; ++q) {
      const double P = b->exps[p] + b->exps[q];
      const double h = p == q ? 0.5 : 1.0;
      const int lhi = std::min(std::max(b->l_high[p], b->l_high[q]), b->lmax);
      for (int l = 0; l <= lhi; ++l) {
        // A term with power n is the potential c r^(n-2) exp(-zeta r^2); with
        // the pair's r^(2l) exp(-P r^2) its radial integral is c g(2l + n, P + zeta).
        double v = 0.0;
        for (int k = 0; k < ecp->nlocal; ++k)
          v += ecp->local_c[k] * atom_gaussian_moment(2 * l + ecp->local_n[k], P + ecp->local_a[k]);
        if (l < ecp->lmax)
          for (int k = 0; k < ecp->nterms[l]; ++k)
            v += ecp->c[l][k] * atom_gaussian_moment(2 * l + ecp->n[l][k], P + ecp->a[l][k]);
        v *= h;
        const int S = b->S, c0 = b->l_first[l], n = b->l_count[l];
        for (int t = 0; t < n; ++t)
          for (int u = 0; u <= t; ++u)
            V[l][atom_packed(t) + u] +=
                v * (M[p * S + c0 + t] * M[q * S + c0 + u] + M[q * S + c0 + t] * M[p * S + c0 + u]);
      }
    }
}

double atom_scf(int Z, int four, const EcpRecord* ecp, const Functional* f, const AtomBasis* b, const AtomBasis* fit,
                double zeta, int fitxc, double* const* na, double* const* nb, double* const* C, double* const* e,
                double* fit_c) {
  if (fitxc != 0 && atom_s_count(fit) == 0) {
    std::printf("\n atom Z = %d: the fitted exchange-correlation potential (fitxc) needs s-type fitting "
                "functions on the atom\n", Z);
    msg_abort();
  }
  const int nl = b->lmax + 1;
  const double Zeff = Z - (ecp ? ecp->ncore : 0);
  ScfWork w(b);
  double* S[kAtomMaxBlocks];
  double* T[kAtomMaxBlocks];
  double* H[kAtomMaxBlocks];
  for (int l = 0; l < nl; ++l) {
    S[l] = w.P[kS][l];
    T[l] = w.P[kT][l];
    H[l] = w.P[kH][l];
  }
  if (four == 0) {
    atom_overlap_blocks(S, b);
    atom_kinetic_blocks(T, b);
    atom_nuclear_blocks(H, b, Zeff, zeta);
    atom_ecp_blocks(H, b, ecp);
  } else {
    atom_overlap_blocks_sr(S, b);
    atom_kinetic_blocks_sr(T, b);
    atom_nuclear_blocks_sr(H, b, Zeff, zeta);
  }
  for (int l = 0; l < nl; ++l) vec_axpy(H[l], T[l], atom_packed(b->l_count[l]), 1.0);

  // Fitting: three-index blocks, the metric's factor; exact Coulomb: the
  // four-index blocks of every pair l' <= l.
  const int nfs = atom_s_count(fit);
  double* B3[kAtomMaxBlocks] = {};
  double* B4[kAtomMaxBlocks * (kAtomMaxBlocks + 1) / 2] = {};
  double *A = nullptr, *cfit = nullptr, *rhs = nullptr, *bxc = nullptr, *fv = nullptr, *fd = nullptr;
  double* fitwork = nullptr;
  if (nfs > 0) {
    atom_check_fit_count(fit);
    int64_t total = atom_packed(nfs) + 5LL * nfs;
    for (int l = 0; l < nl; ++l) total += static_cast<int64_t>(nfs) * atom_packed(b->l_count[l]);
    fitwork = mem_alloc_n<double>(total);
    double* p = fitwork;
    for (int l = 0; l < nl; ++l) {
      B3[l] = p;
      p += static_cast<int64_t>(nfs) * atom_packed(b->l_count[l]);
    }
    A = p;
    cfit = A + atom_packed(nfs);
    rhs = cfit + nfs;
    bxc = rhs + nfs;
    fv = bxc + nfs;
    fd = fv + nfs;
    if (four == 0)
      atom_coulomb3_blocks(B3, b, fit);
    else
      atom_coulomb3_blocks_sr(B3, b, fit);
    atom_fit_metric(A, fit);
    la_cholesky(A, nfs);
  }
  double* four_index = nullptr;
  if (fitxc == 0) {
    int64_t total = 0;
    for (int l = 0; l < nl; ++l)
      for (int l2 = 0; l2 <= l; ++l2)
        total += static_cast<int64_t>(atom_packed(b->l_count[l])) * atom_packed(b->l_count[l2]);
    four_index = mem_alloc_n<double>(total + 1);
    double* p = four_index;
    for (int l = 0; l < nl; ++l)
      for (int l2 = 0; l2 <= l; ++l2) {
        B4[atom_packed(l) + l2] = p;
        p += static_cast<int64_t>(atom_packed(b->l_count[l])) * atom_packed(b->l_count[l2]);
      }
    atom_coulomb4_blocks(B4, b);
  }

  // Start orbitals of the core Hamiltonian.
  for (int l = 0; l < nl; ++l) atom_solve_block(C[l], e[l], S[l], H[l], b->l_count[l], Z, l);

  // Radial grid r = -5 ln(1 - x^3), x = (i+1)/(nr+1).
  const int nr = radial_points(Z);
  double* grid = mem_alloc_n<double>(2 * nr);
  for (int i = 0; i < nr; ++i) {
    const double x = (i + 1.0) / (nr + 1.0), x3 = x * x * x;
    grid[i] = -5.0 * std::log(1.0 - x3);
    grid[nr + i] = 4.0 * M_PI * grid[i] * grid[i] * 15.0 * x * x / ((1.0 - x3) * (nr + 1.0));
  }

  auto density = [&](int pass) {
    for (int l = 0; l < nl; ++l) {
      const int n = b->l_count[l], np = atom_packed(n);
      double* D = w.P[kD][l];
      vec_copy(w.P[kDprev][l], D, np);
      vec_set(D, np, 0.0);
      for (int k = 0; k < n; ++k) {
        const double occ = na[l][k] + nb[l][k];
        if (occ > 0.0) mat_sym_rank2_update(D, C[l] + k * n, C[l] + k * n, n, 0, 0, occ, 1.0);
      }
      if (pass > 0) {
        vec_scale(D, np, kDampNew);
        vec_axpy(D, w.P[kDprev][l], np, 1.0 - kDampNew);
      }
    }
  };
  // b_f = sum_l sum_pq D_pq (pq|f) (off-diagonal pairs twice).
  auto fit_projection = [&]() {
    vec_set(rhs, nfs, 0.0);
    for (int l = 0; l < nl; ++l) {
      const int n = b->l_count[l], np = atom_packed(n);
      for (int f2 = 0; f2 < nfs; ++f2)
        rhs[f2] += packed_trace(w.P[kD][l], B3[l] + static_cast<int64_t>(f2) * np, n);
    }
  };

  double E = 0.0, shift = 0.0;
  int rises = 0;
  for (int iter = 0;; ++iter) {
    const double E_prev = E;
    density(iter);
    double E1 = 0.0;
    for (int l = 0; l < nl; ++l) E1 += packed_trace(H[l], w.P[kD][l], b->l_count[l]);
    double Exc = 0.0, EJ = 0.0;
    double rho_a[4] = {0, 0, 0, 0}, rho_b[4] = {0, 0, 0, 0}, d1a[4], d1b[4], ex, ec;
    if (fitxc == 0) {
      // Exact Coulomb: J_l = sum_l' of the block (l, l') applied to D_l', its
      // off-diagonal elements counted twice.
      for (int l = 0; l < nl; ++l) {
        const int n = b->l_count[l], np = atom_packed(n);
        double* J = w.P[kFa][l];
        vec_set(J, np, 0.0);
        for (int l2 = 0; l2 < nl; ++l2) {
          const int n2 = b->l_count[l2], np2 = atom_packed(n2);
          const double* D2 = w.P[kD][l2];
          for (int t2 = 0; t2 < n2; ++t2)
            for (int u2 = 0; u2 <= t2; ++u2) {
              const int pr2 = atom_packed(t2) + u2;
              const double d = (t2 == u2 ? 1.0 : 2.0) * D2[pr2];
              if (d == 0.0) continue;
              for (int pr = 0; pr < np; ++pr) {
                const double v = l2 <= l ? B4[atom_packed(l) + l2][static_cast<int64_t>(pr) * np2 + pr2]
                                         : B4[atom_packed(l2) + l][static_cast<int64_t>(pr2) * np + pr];
                J[pr] += v * d;
              }
            }
        }
        EJ += 0.5 * packed_trace(J, w.P[kD][l], n);
        vec_axpy(J, H[l], np, 1.0);
        vec_copy(w.P[kFb][l], J, np);
      }
      // Exchange-correlation on the radial grid from the orbitals.
      for (int i = 0; i < nr; ++i) {
        const double r = grid[i], wt = grid[nr + i];
        atom_radial_values_d1(w.R, w.dR, b, r);
        rho_a[0] = rho_a[1] = rho_b[0] = rho_b[1] = 0.0;
        for (int l = 0; l < nl; ++l) {
          const int n = b->l_count[l];
          for (int k = 0; k < n; ++k) {
            if (na[l][k] + nb[l][k] == 0.0) continue;
            const double phi = vec_dot(C[l] + k * n, w.R[l], n), dphi = vec_dot(C[l] + k * n, w.dR[l], n);
            rho_a[0] += na[l][k] * phi * phi;
            rho_a[1] += 2.0 * na[l][k] * phi * dphi;
            rho_b[0] += nb[l][k] * phi * phi;
            rho_b[1] += 2.0 * nb[l][k] * phi * dphi;
          }
        }
        xc_functional(f, rho_a, rho_b, &ex, &ec, d1a, kDensityCut, d1b, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, 1);
        Exc += wt * (ex + ec);
        const double va = wt * d1a[0], ga = wt * d1a[1], vb = wt * d1b[0], gb = wt * d1b[1];
        for (int l = 0; l < nl; ++l) {
          const int n = b->l_count[l];
          double* Fa = w.P[kFa][l];
          double* Fb = w.P[kFb][l];
          for (int t = 0; t < n; ++t)
            for (int u = 0; u <= t; ++u) {
              const double rr = w.R[l][t] * w.R[l][u];
              const double rd = w.R[l][t] * w.dR[l][u] + w.dR[l][t] * w.R[l][u];
              Fa[atom_packed(t) + u] += va * rr + ga * rd;
              Fb[atom_packed(t) + u] += vb * rr + gb * rd;
            }
        }
      }
      E = E1 + EJ + Exc;
    } else {
      // Fitted Coulomb and exchange-correlation from the fitted density.
      fit_projection();
      la_cholesky_solve(A, cfit, rhs, nfs, 1);
      EJ = 0.5 * vec_dot(cfit, rhs, nfs);
      vec_set(bxc, nfs, 0.0);
      for (int i = 0; i < nr; ++i) {
        const double r = grid[i], wt = grid[nr + i];
        atom_s_values_d1(fv, fd, fit, r);
        rho_a[0] = rho_b[0] = 0.5 * vec_dot(cfit, fv, nfs);
        rho_a[1] = rho_b[1] = 0.5 * vec_dot(cfit, fd, nfs);
        xc_functional(f, rho_a, rho_b, &ex, &ec, d1a, kDensityCut, d1b, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, 1);
        Exc += wt * (ex + ec);
        vec_axpy(bxc, fv, nfs, wt * d1a[0]);
        vec_axpy(bxc, fd, nfs, wt * d1a[1]);
      }
      E = E1 + EJ + Exc;
      // y = A^-1 b_xc + c; F = H + sum_f (pair|f) y_f for both spins.
      la_cholesky_solve(A, bxc, bxc, nfs, 1);
      vec_axpy(bxc, cfit, nfs, 1.0);
      for (int l = 0; l < nl; ++l) {
        const int np = atom_packed(b->l_count[l]);
        double* Fa = w.P[kFa][l];
        vec_copy(Fa, H[l], np);
        for (int f2 = 0; f2 < nfs; ++f2) vec_axpy(Fa, B3[l] + static_cast<int64_t>(f2) * np, np, bxc[f2]);
        vec_copy(w.P[kFb][l], Fa, np);
      }
    }

    const double dE = E - E_prev;
    if (std::fabs(dE) < kEnergyConvergence) break;
    if (iter + 1 > kMaxIterations) {
      std::printf("atom %d: iter %d, dE=%15.10lf\n", Z, iter + 1, dE);
      break;
    }
    if (E > E_prev && ++rises >= kRisesBeforeShift) shift = kLevelShift;

    // Combined operator in the current orbitals of each l, diagonalised with
    // the rotations applied to them.
    for (int l = 0; l < nl; ++l) {
      const int n = b->l_count[l];
      if (n == 0) continue;
      double* Fa = w.P[kFa][l];
      double* Fb = w.P[kFb][l];
      double* F = w.P[kF][l];
      double* X = w.W[l];
      // Fa' = C^T Fa C, Fb' likewise (packed, in place of Fa, Fb).
      mat_mult_kernel(Fa, C[l], X, n, n, n, 0, 1, 1, 1.0, 0.0);
      mat_mult_kernel(C[l], X, F, n, n, n, -1, 1, 0, 1.0, 0.0);
      vec_copy(Fa, F, atom_packed(n));
      mat_mult_kernel(Fb, C[l], X, n, n, n, 0, 1, 1, 1.0, 0.0);
      mat_mult_kernel(C[l], X, F, n, n, n, -1, 1, 0, 1.0, 0.0);
      vec_copy(Fb, F, atom_packed(n));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          double da, db;
          if (i == j) {
            da = na[l][i];
            db = nb[l][i];
          } else {
            da = na[l][j] - na[l][i];
            db = nb[l][j] - nb[l][i];
            if (da == 0.0 && db == 0.0) {
              da = na[l][j];
              db = nb[l][j];
            }
          }
          const int ij = atom_packed(i) + j;
          F[ij] = da + db == 0.0 ? 0.5 * (Fa[ij] + Fb[ij]) : (da * Fa[ij] + db * Fb[ij]) / (da + db);
        }
      for (int i = 0; i < n; ++i)
        if (na[l][i] + nb[l][i] == 0.0) F[atom_packed(i) + i] += shift;
      eig_jacobi(F, C[l], e[l], n, n);
      for (int i = 0; i < n; ++i)
        if (na[l][i] + nb[l][i] == 0.0) e[l][i] -= shift;
    }
  }
  if (nfs > 0) {
    // The fitted density of the last density matrices.
    fit_projection();
    la_cholesky_solve(A, fit_c, rhs, nfs, 1);
  }
  mem_free(w.base);
  return E;
}
