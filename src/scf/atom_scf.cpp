// The spherical-atom Kohn-Sham SCF with fixed shell occupations, per
// angular-momentum block, on a one-dimensional radial grid; exact or
// density-fitted Coulomb; and the effective-core-potential blocks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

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

namespace {

// The values the steps of one atom's SCF share: its blocks, the fitting and
// four-index Coulomb blocks, the radial grid, and the caller's occupations,
// orbitals and energies.
struct AtomScf {
  int Z;
  const Functional* f;
  const AtomBasis* b;
  const AtomBasis* fit;
  int fitxc;
  double* const* na;
  double* const* nb;
  double* const* C;
  double* const* e;
  int nl;
  ScfWork w;
  double* S[kAtomMaxBlocks];
  double* T[kAtomMaxBlocks];
  double* H[kAtomMaxBlocks];
  int nfs = 0;                     // s-type fitting functions
  double* B3[kAtomMaxBlocks] = {};  // (pair of block l | f), nfs packed blocks each
  double* B4[kAtomMaxBlocks * (kAtomMaxBlocks + 1) / 2] = {};  // (l l | l2 l2), l2 <= l
  double *A = nullptr, *cfit = nullptr, *rhs = nullptr, *bxc = nullptr, *fv = nullptr, *fd = nullptr;
  int nr = 0;              // radial points
  double* grid = nullptr;  // nr radii, then nr weights

  AtomScf(int Z_, const Functional* f_, const AtomBasis* b_, const AtomBasis* fit_, int fitxc_, double* const* na_,
          double* const* nb_, double* const* C_, double* const* e_)
      : Z(Z_), f(f_), b(b_), fit(fit_), fitxc(fitxc_), na(na_), nb(nb_), C(C_), e(e_), nl(b_->lmax + 1), w(b_) {
    for (int l = 0; l < nl; ++l) {
      S[l] = w.P[kS][l];
      T[l] = w.P[kT][l];
      H[l] = w.P[kH][l];
    }
  }
};

// H = T + V (nuclear, finite nucleus of exponent zeta, and core potential)
// and S, non-relativistic or scalar-relativistic.
void core_blocks(AtomScf& s, int four, double Zeff, double zeta, const EcpRecord* ecp) {
  if (four == 0) {
    atom_overlap_blocks(s.S, s.b);
    atom_kinetic_blocks(s.T, s.b);
    atom_nuclear_blocks(s.H, s.b, Zeff, zeta);
    atom_ecp_blocks(s.H, s.b, ecp);
  } else {
    atom_overlap_blocks_sr(s.S, s.b);
    atom_kinetic_blocks_sr(s.T, s.b);
    atom_nuclear_blocks_sr(s.H, s.b, Zeff, zeta);
  }
  for (int l = 0; l < s.nl; ++l) vec_axpy(s.H[l], s.T[l], atom_packed(s.b->l_count[l]), 1.0);
}

// Fitting: the three-index blocks and the Cholesky factor of the metric.
void fit_blocks(AtomScf& s, int four) {
  const int nfs = s.nfs, nl = s.nl;
  atom_check_fit_count(s.fit);
  int64_t total = atom_packed(nfs) + 5LL * nfs;
  for (int l = 0; l < nl; ++l) total += static_cast<int64_t>(nfs) * atom_packed(s.b->l_count[l]);
  double* p = mem_alloc_n<double>(total);
  for (int l = 0; l < nl; ++l) {
    s.B3[l] = p;
    p += static_cast<int64_t>(nfs) * atom_packed(s.b->l_count[l]);
  }
  s.A = p;
  s.cfit = s.A + atom_packed(nfs);
  s.rhs = s.cfit + nfs;
  s.bxc = s.rhs + nfs;
  s.fv = s.bxc + nfs;
  s.fd = s.fv + nfs;
  if (four == 0)
    atom_coulomb3_blocks(s.B3, s.b, s.fit);
  else
    atom_coulomb3_blocks_sr(s.B3, s.b, s.fit);
  atom_fit_metric(s.A, s.fit);
  la_cholesky(s.A, nfs);
}

// Exact Coulomb: the four-index blocks of every pair l' <= l.
void four_index_blocks(AtomScf& s) {
  const AtomBasis* b = s.b;
  int64_t total = 0;
  for (int l = 0; l < s.nl; ++l)
    for (int l2 = 0; l2 <= l; ++l2)
      total += static_cast<int64_t>(atom_packed(b->l_count[l])) * atom_packed(b->l_count[l2]);
  double* p = mem_alloc_n<double>(total + 1);
  for (int l = 0; l < s.nl; ++l)
    for (int l2 = 0; l2 <= l; ++l2) {
      s.B4[atom_packed(l) + l2] = p;
      p += static_cast<int64_t>(atom_packed(b->l_count[l])) * atom_packed(b->l_count[l2]);
    }
  atom_coulomb4_blocks(s.B4, b);
}

// Radial grid r = -5 ln(1 - x^3), x = (i+1)/(nr+1).
void radial_grid(AtomScf& s) {
  const int nr = s.nr = radial_points(s.Z);
  double* grid = s.grid = mem_alloc_n<double>(2 * nr);
  for (int i = 0; i < nr; ++i) {
    const double x = (i + 1.0) / (nr + 1.0), x3 = x * x * x;
    grid[i] = -5.0 * std::log(1.0 - x3);
    grid[nr + i] = 4.0 * std::numbers::pi * grid[i] * grid[i] * 15.0 * x * x / ((1.0 - x3) * (nr + 1.0));
  }
}

// D_l = sum_k occ_k C_k C_k^T, damped with the previous one after the first
// pass.
void form_density(AtomScf& s, int pass) {
  for (int l = 0; l < s.nl; ++l) {
    const int n = s.b->l_count[l], np = atom_packed(n);
    double* D = s.w.P[kD][l];
    vec_copy(s.w.P[kDprev][l], D, np);
    vec_set(D, np, 0.0);
    for (int k = 0; k < n; ++k) {
      const double occ = s.na[l][k] + s.nb[l][k];
      if (occ > 0.0) mat_sym_rank2_update(D, s.C[l] + k * n, s.C[l] + k * n, n, 0, 0, occ, 1.0);
    }
    if (pass > 0) {
      vec_scale(D, np, kDampNew);
      vec_axpy(D, s.w.P[kDprev][l], np, 1.0 - kDampNew);
    }
  }
}

// b_f = sum_l sum_pq D_pq (pq|f) (off-diagonal pairs twice).
void fit_projection(AtomScf& s) {
  vec_set(s.rhs, s.nfs, 0.0);
  for (int l = 0; l < s.nl; ++l) {
    const int n = s.b->l_count[l], np = atom_packed(n);
    for (int f2 = 0; f2 < s.nfs; ++f2)
      s.rhs[f2] += packed_trace(s.w.P[kD][l], s.B3[l] + static_cast<int64_t>(f2) * np, n);
  }
}

// E1 = sum_l tr(H_l D_l).
double one_electron_energy(const AtomScf& s) {
  double E1 = 0.0;
  for (int l = 0; l < s.nl; ++l) E1 += packed_trace(s.H[l], s.w.P[kD][l], s.b->l_count[l]);
  return E1;
}

// Exact Coulomb: J_l = sum_l' of the block (l, l') applied to D_l', its
// off-diagonal elements counted twice; Fa = Fb = H + J. Returns EJ.
double exact_coulomb_fock(AtomScf& s) {
  const AtomBasis* b = s.b;
  const int nl = s.nl;
  double EJ = 0.0;
  for (int l = 0; l < nl; ++l) {
    const int n = b->l_count[l], np = atom_packed(n);
    double* J = s.w.P[kFa][l];
    vec_set(J, np, 0.0);
    for (int l2 = 0; l2 < nl; ++l2) {
      const int n2 = b->l_count[l2], np2 = atom_packed(n2);
      const double* D2 = s.w.P[kD][l2];
      for (int t2 = 0; t2 < n2; ++t2)
        for (int u2 = 0; u2 <= t2; ++u2) {
          const int pr2 = atom_packed(t2) + u2;
          const double d = (t2 == u2 ? 1.0 : 2.0) * D2[pr2];
          if (d == 0.0) continue;
          for (int pr = 0; pr < np; ++pr) {
            const double v = l2 <= l ? s.B4[atom_packed(l) + l2][static_cast<int64_t>(pr) * np2 + pr2]
                                     : s.B4[atom_packed(l2) + l][static_cast<int64_t>(pr2) * np + pr];
            J[pr] += v * d;
          }
        }
    }
    EJ += 0.5 * packed_trace(J, s.w.P[kD][l], n);
    vec_axpy(J, s.H[l], np, 1.0);
    vec_copy(s.w.P[kFb][l], J, np);
  }
  return EJ;
}

// Exchange-correlation on the radial grid from the orbitals, its potential
// added to Fa and Fb. Returns Exc.
double orbital_xc_fock(AtomScf& s) {
  const AtomBasis* b = s.b;
  ScfWork& w = s.w;
  double Exc = 0.0;
  double rho_a[4] = {0, 0, 0, 0}, rho_b[4] = {0, 0, 0, 0}, d1a[4], d1b[4], ex, ec;
  for (int i = 0; i < s.nr; ++i) {
    const double r = s.grid[i], wt = s.grid[s.nr + i];
    atom_radial_values_d1(w.R, w.dR, b, r);
    rho_a[0] = rho_a[1] = rho_b[0] = rho_b[1] = 0.0;
    for (int l = 0; l < s.nl; ++l) {
      const int n = b->l_count[l];
      for (int k = 0; k < n; ++k) {
        if (s.na[l][k] + s.nb[l][k] == 0.0) continue;
        const double phi = vec_dot(s.C[l] + k * n, w.R[l], n), dphi = vec_dot(s.C[l] + k * n, w.dR[l], n);
        rho_a[0] += s.na[l][k] * phi * phi;
        rho_a[1] += 2.0 * s.na[l][k] * phi * dphi;
        rho_b[0] += s.nb[l][k] * phi * phi;
        rho_b[1] += 2.0 * s.nb[l][k] * phi * dphi;
      }
    }
    xc_functional(s.f, rho_a, rho_b, &ex, &ec, d1a, kDensityCut, d1b, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, 1);
    Exc += wt * (ex + ec);
    const double va = wt * d1a[0], ga = wt * d1a[1], vb = wt * d1b[0], gb = wt * d1b[1];
    for (int l = 0; l < s.nl; ++l) {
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
  return Exc;
}

// Fitted Coulomb: c = A^-1 b of the current density. Returns EJ = c.b / 2.
double fitted_coulomb(AtomScf& s) {
  fit_projection(s);
  la_cholesky_solve(s.A, s.cfit, s.rhs, s.nfs, 1);
  return 0.5 * vec_dot(s.cfit, s.rhs, s.nfs);
}

// Exchange-correlation of the fitted density on the radial grid, its
// projections on the fitting functions into bxc. Returns Exc.
double fitted_xc(AtomScf& s) {
  const int nfs = s.nfs;
  double Exc = 0.0;
  double rho_a[4] = {0, 0, 0, 0}, rho_b[4] = {0, 0, 0, 0}, d1a[4], d1b[4], ex, ec;
  vec_set(s.bxc, nfs, 0.0);
  for (int i = 0; i < s.nr; ++i) {
    const double r = s.grid[i], wt = s.grid[s.nr + i];
    atom_s_values_d1(s.fv, s.fd, s.fit, r);
    rho_a[0] = rho_b[0] = 0.5 * vec_dot(s.cfit, s.fv, nfs);
    rho_a[1] = rho_b[1] = 0.5 * vec_dot(s.cfit, s.fd, nfs);
    xc_functional(s.f, rho_a, rho_b, &ex, &ec, d1a, kDensityCut, d1b, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, 1);
    Exc += wt * (ex + ec);
    vec_axpy(s.bxc, s.fv, nfs, wt * d1a[0]);
    vec_axpy(s.bxc, s.fd, nfs, wt * d1a[1]);
  }
  return Exc;
}

// y = A^-1 b_xc + c; Fa = Fb = H + sum_f (pair|f) y_f.
void fitted_fock(AtomScf& s) {
  const int nfs = s.nfs;
  la_cholesky_solve(s.A, s.bxc, s.bxc, nfs, 1);
  vec_axpy(s.bxc, s.cfit, nfs, 1.0);
  for (int l = 0; l < s.nl; ++l) {
    const int np = atom_packed(s.b->l_count[l]);
    double* Fa = s.w.P[kFa][l];
    vec_copy(Fa, s.H[l], np);
    for (int f2 = 0; f2 < nfs; ++f2) vec_axpy(Fa, s.B3[l] + static_cast<int64_t>(f2) * np, np, s.bxc[f2]);
    vec_copy(s.w.P[kFb][l], Fa, np);
  }
}

// The energy of the current density and the spin operators Fa, Fb.
double energy_and_fock(AtomScf& s) {
  const double E1 = one_electron_energy(s);
  if (s.fitxc == 0) {
    const double EJ = exact_coulomb_fock(s);
    const double Exc = orbital_xc_fock(s);
    return E1 + EJ + Exc;
  }
  const double EJ = fitted_coulomb(s);
  const double Exc = fitted_xc(s);
  const double E = E1 + EJ + Exc;
  fitted_fock(s);
  return E;
}

// Packed F' = C^T F C (n x n orbitals C, work X) in place of F; Fmo is work.
void to_orbitals(double* F, const double* C, double* X, double* Fmo, int n) {
  mat_mult_kernel(F, C, X, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(C, X, Fmo, n, n, n, -1, 1, 0, 1.0, 0.0);
  vec_copy(F, Fmo, atom_packed(n));
}

// Combined operator of block l in its current orbitals: each pair of
// orbitals weighted by their occupation differences, the empty orbitals
// shifted; diagonalised with the rotations applied to the orbitals.
void rotate_block(AtomScf& s, int l, double shift) {
  const int n = s.b->l_count[l];
  if (n == 0) return;
  const double* na = s.na[l];
  const double* nb = s.nb[l];
  double* Fa = s.w.P[kFa][l];
  double* Fb = s.w.P[kFb][l];
  double* F = s.w.P[kF][l];
  to_orbitals(Fa, s.C[l], s.w.W[l], F, n);
  to_orbitals(Fb, s.C[l], s.w.W[l], F, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double da, db;
      if (i == j) {
        da = na[i];
        db = nb[i];
      } else {
        da = na[j] - na[i];
        db = nb[j] - nb[i];
        if (da == 0.0 && db == 0.0) {
          da = na[j];
          db = nb[j];
        }
      }
      const int ij = atom_packed(i) + j;
      F[ij] = da + db == 0.0 ? 0.5 * (Fa[ij] + Fb[ij]) : (da * Fa[ij] + db * Fb[ij]) / (da + db);
    }
  for (int i = 0; i < n; ++i)
    if (na[i] + nb[i] == 0.0) F[atom_packed(i) + i] += shift;
  eig_jacobi(F, s.C[l], s.e[l], n, n);
  for (int i = 0; i < n; ++i)
    if (na[i] + nb[i] == 0.0) s.e[l][i] -= shift;
}

// Damped iterations to an energy change below kEnergyConvergence, with a
// level shift of the empty orbitals after repeated rises. Returns E.
double iterate(AtomScf& s) {
  double E = 0.0, shift = 0.0;
  int rises = 0;
  for (int iter = 0;; ++iter) {
    const double E_prev = E;
    form_density(s, iter);
    E = energy_and_fock(s);
    const double dE = E - E_prev;
    if (std::fabs(dE) < kEnergyConvergence) break;
    if (iter + 1 > kMaxIterations) {
      std::printf("atom %d: iter %d, dE=%15.10lf\n", s.Z, iter + 1, dE);
      break;
    }
    if (E > E_prev && ++rises >= kRisesBeforeShift) shift = kLevelShift;
    for (int l = 0; l < s.nl; ++l) rotate_block(s, l, shift);
  }
  return E;
}

}  // namespace

double atom_scf(int Z, int four, const EcpRecord* ecp, const Functional* f, const AtomBasis* b, const AtomBasis* fit,
                double zeta, int fitxc, double* const* na, double* const* nb, double* const* C, double* const* e,
                double* fit_c) {
  if (fitxc != 0 && atom_s_count(fit) == 0) {
    std::printf("\n atom Z = %d: the fitted exchange-correlation potential (fitxc) needs s-type fitting "
                "functions on the atom\n", Z);
    msg_abort();
  }
  AtomScf s(Z, f, b, fit, fitxc, na, nb, C, e);
  core_blocks(s, four, Z - (ecp ? ecp->ncore : 0), zeta, ecp);
  s.nfs = atom_s_count(fit);
  if (s.nfs > 0) fit_blocks(s, four);
  if (fitxc == 0) four_index_blocks(s);
  // Start orbitals of the core Hamiltonian.
  for (int l = 0; l < s.nl; ++l) atom_solve_block(C[l], e[l], s.S[l], s.H[l], b->l_count[l], Z, l);
  radial_grid(s);
  const double E = iterate(s);
  if (s.nfs > 0) {
    // The fitted density of the last density matrices.
    fit_projection(s);
    la_cholesky_solve(s.A, fit_c, s.rhs, s.nfs, 1);
  }
  mem_free(s.w.base);
  return E;
}
