// Model variants 2 and 4: closed-shell or restricted open-shell SCF over the
// full two-electron array in the symmetrically orthogonalised basis, by plane
// rotations with a quasi-Newton step and a step-halving line search; the
// energy, dipole and gradient of one molecule in these variants.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "scf/denominators.hpp"
#include "semiempirical/nddo/nddo.hpp"

namespace {

using Vec = std::vector<double>;

inline int64_t pr(int64_t a, int64_t b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

double vdot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double vmax(const Vec& a) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::fabs(v));
  return m;
}

// The orbital ranges D (0..Nb-1), S (Nb..Na-1), V (Na..n-1) and the three
// blocks of the rotation vector: D-S at 0 (d nS + s), D-V at Nb nS
// (d nV + v), S-V at (n - Nb) Nb (s nV + v).
struct Ranges {
  int n, Na, Nb, nS, nV;
  int off2() const { return Nb * nS; }
  int off3() const { return (n - Nb) * Nb; }
  int nrot() const { return Nb * nS + Nb * nV + nS * nV; }
};

// Replaces the columns k0 .. k0+m-1 of C by themselves times the
// eigenvectors of their block of F (ascending energies into e + k0).
void canonicalise_range(const double* FC, double* C, double* e, int k0, int m, int n) {
  if (m <= 0) return;
  Vec B(static_cast<size_t>(m) * (m + 1) / 2), V(static_cast<size_t>(m) * m), T(static_cast<size_t>(n) * m);
  double* Ck = C + static_cast<size_t>(k0) * n;
  mat_mult_kernel(Ck, FC + static_cast<size_t>(k0) * n, B.data(), m, n, m, -1, 1, 0, 1.0, 0.0);
  eig_sym(B.data(), V.data(), e + k0, m);
  mat_mult_kernel(Ck, V.data(), T.data(), n, m, m, 1, 1, 1, 1.0, 0.0);
  std::copy(T.begin(), T.end(), Ck);
}

// The three rotation blocks applied to C (from C0): lower orbital a, upper b,
// a' = cos x a + sin x b, b' = cos x b - sin x a.
void rotate(double* C, const Vec& x, const Ranges& r) {
  const int n = r.n;
  const int nrot = r.nrot();
  Vec c(nrot), ms(nrot);
  for (int i = 0; i < nrot; ++i) {
    c[i] = std::cos(x[i]);
    ms[i] = -std::sin(x[i]);
  }
  double* CD = C;
  double* CS = C + static_cast<size_t>(r.Nb) * n;
  double* CV = C + static_cast<size_t>(r.Na) * n;
  if (r.nS > 0 && r.Nb > 0) mat_rotate_block(CS, CD, ms.data(), c.data(), n, r.nS, r.Nb);
  if (r.nV > 0 && r.Nb > 0) mat_rotate_block(CV, CD, ms.data() + r.off2(), c.data() + r.off2(), n, r.nV, r.Nb);
  if (r.nV > 0 && r.nS > 0) mat_rotate_block(CV, CS, ms.data() + r.off3(), c.data() + r.off3(), n, r.nV, r.nS);
}

}  // namespace

int nddo_qn_iterate(const NddoQnSettings& set, const std::function<void(const double*)>& eval, const double* oFa,
                    const double* oFb, double* C, double* e, const double* E, int Na, int Nb, int n, int print) {
  const Ranges r{n, Na, Nb, Na - Nb, n - Na};
  const bool closed = oFa == oFb;
  const int nrot = r.nrot();
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const size_t nn = static_cast<size_t>(n) * n;
  Vec x(nrot, 0.0), g(nrot), h(nrot), gold(nrot), xold(nrot), sprev(nrot), u(nrot), w(nrot), C0(nn), F(P),
      FaC(nn), FbC(closed ? 0 : nn);
  std::vector<Vec> U, Wh;
  int count = 0;
  bool reset = true, done = set.maxit <= 1, converged = set.maxit <= 1;
  for (int it = 0; it < set.maxit; ++it) {
    std::copy(C, C + nn, C0.begin());
    const double Eprev = *E;
    // Line search: the step, halved until the energy does not rise.
    for (int j = 0; j < 16; ++j) {
      if (j > 0)
        for (double& v : x) v *= 0.5;
      const double m = vmax(x);
      if (it > 0) {
        std::copy(C0.begin(), C0.end(), C);
        rotate(C, x, r);
      }
      eval(C);
      if (it == 0) break;
      if (print && j > 0) std::printf("    %3d: dE=%20.15lf x=%12.10lf\n", j, *E - Eprev, m);
      if (*E <= Eprev) break;
      if (m <= set.accept_step) {
        if (set.small_step_ends) done = true;
        break;
      }
    }
    if (it > 0) sprev = x;
    if (reset || done) {
      for (int64_t p = 0; p < P; ++p) F[p] = closed ? oFa[p] : 0.5 * (oFa[p] + oFb[p]);
      mat_mult_kernel(F.data(), C, FaC.data(), n, n, n, 0, 1, 1, 1.0, 0.0);
      canonicalise_range(FaC.data(), C, e, 0, Nb, n);
      canonicalise_range(FaC.data(), C, e, Nb, r.nS, n);
      canonicalise_range(FaC.data(), C, e, Na, r.nV, n);
    }
    if (reset) {
      scf_denominator_fill(h.data(), nullptr, e, e + Nb, Nb, r.nS);
      scf_denominator_fill(h.data() + r.off2(), nullptr, e, e + Na, Nb, r.nV);
      scf_denominator_fill(h.data() + r.off3(), nullptr, e + Nb, e + Na, r.nS, r.nV);
      double hmin = 0.25;
      for (double v : h) hmin = std::min(hmin, v);
      const double sigma = std::max(0.0, 0.25 - hmin);
      for (double& v : h) v = 1.0 / (v + sigma);
      count = 0;
    }
    // Gradient blocks: (C_S^T oFb C_D), ½ (C_V^T (oFa + oFb) C_D), (C_V^T oFa C_S),
    // each (upper, lower) element at lower * (size of upper range) + upper.
    mat_mult_kernel(oFa, C, FaC.data(), n, n, n, 0, 1, 1, 1.0, 0.0);
    const double* CS = C + static_cast<size_t>(Nb) * n;
    const double* CV = C + static_cast<size_t>(Na) * n;
    if (closed) {
      if (r.nV > 0 && Nb > 0)
        mat_mult_kernel(CV, FaC.data(), g.data() + r.off2(), r.nV, n, Nb, -1, 1, 1, 1.0, 0.0);
    } else {
      mat_mult_kernel(oFb, C, FbC.data(), n, n, n, 0, 1, 1, 1.0, 0.0);
      if (r.nS > 0 && Nb > 0) mat_mult_kernel(CS, FbC.data(), g.data(), r.nS, n, Nb, -1, 1, 1, 1.0, 0.0);
      if (r.nV > 0 && Nb > 0) {
        mat_mult_kernel(CV, FaC.data(), g.data() + r.off2(), r.nV, n, Nb, -1, 1, 1, 0.5, 0.0);
        mat_mult_kernel(CV, FbC.data(), g.data() + r.off2(), r.nV, n, Nb, -1, 1, 1, 0.5, 1.0);
      }
      if (r.nV > 0 && r.nS > 0)
        mat_mult_kernel(CV, FaC.data() + static_cast<size_t>(Nb) * n, g.data() + r.off3(), r.nV, n, r.nS, -1, 1, 1,
                        1.0, 0.0);
    }
    const double gmax = vmax(g);
    // Quasi-Newton product x = H g with H = diag(h) + sum of the pairs
    // u u^T + u w^T + w u^T.
    auto apply_pair = [&](const Vec& uk, const Vec& wk) {
      const double ug = vdot(uk, g), wg = vdot(wk, g);
      for (int i = 0; i < nrot; ++i) x[i] += (ug + wg) * uk[i] + ug * wk[i];
    };
    for (int i = 0; i < nrot; ++i) x[i] = h[i] * g[i];
    for (int k = 0; k < count; ++k) apply_pair(U[k], Wh[k]);
    if (!reset && it >= set.first_pair_it) {
      // BFGS pair from the last step s_prev and the change of the gradient;
      // kept only for a clearly negative curvature product (the step went
      // downhill) and a positive update weight.
      for (int i = 0; i < nrot; ++i) {
        u[i] = gold[i] - g[i];
        w[i] = xold[i] - x[i];
      }
      const double a = vdot(u, w), b = vdot(sprev, u);
      const double norms = std::sqrt(vdot(sprev, sprev) * vdot(u, u));
      if (b < -1e-14 * norms) {
        const double rho = -1.0 / b, t = rho * (rho * a + 1.0);
        if (t > 0.0) {
          const double st = std::sqrt(t);
          if (static_cast<int>(U.size()) <= count) {
            U.emplace_back(nrot);
            Wh.emplace_back(nrot);
          }
          for (int i = 0; i < nrot; ++i) {
            U[count][i] = st * sprev[i];
            Wh[count][i] = rho / st * w[i];
          }
          apply_pair(U[count], Wh[count]);
          ++count;
        }
      }
    }
    reset = count == set.history;
    if (reset) count = 0;
    gold = g;
    xold = x;
    double xmax = 0.0;
    for (double& v : x) {
      v = -v;
      xmax = std::max(xmax, std::fabs(v));
    }
    if (xmax > 0.25) {
      for (double& v : x) v *= 0.25 / xmax;
      xmax = 0.25;
    }
    if (print) std::printf(" it=%3d: E=%21.15lf g=%12.10lf x=%12.10lf\n", it, *E, gmax, xmax);
    if (done) break;
    if (gmax < set.gconv) {
      done = true;
      converged = true;
    } else if (it == set.maxit - 2) {
      done = true;
    }
  }
  std::fflush(stdout);
  return converged ? 1 : 0;
}

void nddo_full_coulomb_exchange(double* J, double* Ka, double* Kb, const double* Da, const double* Db,
                                const double* G, int n) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const bool two = Kb != Ka;
  for (int64_t p = 0; p < P; ++p) {
    J[p] = 0.0;
    Ka[p] = 0.0;
    if (two) Kb[p] = 0.0;
  }
  int64_t x = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t IJ = pr(i, j);
      const double Pij = Da[IJ] + Db[IJ];
      for (int k = 0; k <= i; ++k) {
        const int lmax = k < i ? k : j;
        for (int l = 0; l <= lmax; ++l, ++x) {
          const int64_t KL = pr(k, l);
          // Weight of one stored integral among its equal permutations; the
          // diagonals are doubled and J doubled once more at the end.
          double f = G[x];
          if (k == l) f *= 0.5;
          if (i == j) f *= 0.5;
          if (IJ == KL) f *= 0.5;
          J[KL] += Pij * f;
          J[IJ] += (Da[KL] + Db[KL]) * f;
          const int64_t ik = pr(i, k), il = pr(i, l), jk = pr(j, k), jl = pr(j, l);
          Ka[jl] -= Da[ik] * f;
          Ka[jk] -= Da[il] * f;
          Ka[il] -= Da[jk] * f;
          Ka[ik] -= Da[jl] * f;
          if (two) {
            Kb[jl] -= Db[ik] * f;
            Kb[jk] -= Db[il] * f;
            Kb[il] -= Db[jk] * f;
            Kb[ik] -= Db[jl] * f;
          }
        }
      }
    }
  mat_sym_scale_diag(J, n, 2.0);
  mat_sym_scale_diag(Ka, n, 2.0);
  if (two) mat_sym_scale_diag(Kb, n, 2.0);
  for (int64_t p = 0; p < P; ++p) J[p] *= 2.0;
}

void nddo_full_pair_density(double* G, const double* Da, const double* Db, int n) {
  int64_t x = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t IJ = pr(i, j);
      const double Pij = Da[IJ] + Db[IJ];
      for (int k = 0; k <= i; ++k) {
        const int lmax = k < i ? k : j;
        for (int l = 0; l <= lmax; ++l, ++x) {
          const int64_t KL = pr(k, l), ik = pr(i, k), il = pr(i, l), jk = pr(j, k), jl = pr(j, l);
          G[x] = 0.25 * (2.0 * Pij * (Da[KL] + Db[KL]) - Da[ik] * Da[jl] - Da[il] * Da[jk] - Db[ik] * Db[jl] -
                         Db[il] * Db[jk]);
        }
      }
    }
}

namespace {

// X = S^-1/2 (full) of the packed S, keeping U and s. An eigenvalue that is
// not positive beyond rounding (the diagonal of S is 1) is refused, naming
// the two atoms that carry most of its eigenvector.
void inverse_sqrt(const double* S, double* X, double* U, double* s, const int* first, int n, int N) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  Vec A(S, S + P);
  eig_sym(A.data(), U, s, n);
  if (!(s[0] > kNddoMinOverlapEigenvalue)) {
    int a1 = 0, a2 = 0;
    double w1 = -1.0, w2 = -1.0;
    for (int a = 0; a < N; ++a) {
      double wa = 0.0;
      for (int k = first[a]; k < first[a + 1]; ++k) wa += U[k] * U[k];
      if (wa > w1) {
        a2 = a1, w2 = w1;
        a1 = a, w1 = wa;
      } else if (wa > w2) {
        a2 = a, w2 = wa;
      }
    }
    std::printf("\n NDDO: atoms %d and %d are too close: the overlap matrix has the eigenvalue %.3e\n",
                std::min(a1, a2) + 1, std::max(a1, a2) + 1, s[0]);
    std::fflush(stdout);
    msg_abort();
  }
  Vec Us(U, U + static_cast<size_t>(n) * n);
  mat_scale_columns(Us.data(), s, n, n, 2);
  mat_mult_kernel(Us.data(), Us.data(), X, n, n, n, 1, -1, 1, 1.0, 0.0);
}

// Packed Y = X A X for packed A and full symmetric X (T a full scratch).
void transform(double* Y, const double* A, const double* X, double* T, int n) {
  mat_mult_kernel(A, X, T, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(X, T, Y, n, n, n, 1, 1, 0, 1.0, 0.0);
}

}  // namespace

int nddo_scf_model24(const double* S, const double* H, double* G, double* W, double* Dt, double* C, double* e,
                     double* E, const int* first, int Na, int Nb, int n, int N, int maxit, int print, int open_form) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const size_t nn = static_cast<size_t>(n) * n;
  const bool closed = Na == Nb && !open_form;
  const double Ecore = *E;
  Vec U(nn), s(n), X(nn), T(nn), Ho(P), oDa(P), oDb(closed ? 0 : P), Da(P), Db(closed ? 0 : P), Fa(P),
      Fb(closed ? 0 : P), J(P), oFa(P), oFb(closed ? 0 : P);
  inverse_sqrt(S, X.data(), U.data(), s.data(), first, n, N);
  transform(Ho.data(), H, X.data(), T.data(), n);
  double* oDb_ = closed ? oDa.data() : oDb.data();
  double* Db_ = closed ? Da.data() : Db.data();
  double* Fb_ = closed ? Fa.data() : Fb.data();
  double* oFb_ = closed ? oFa.data() : oFb.data();
  // Fock matrices (orthogonal basis) and energy of the orbitals C.
  auto eval = [&](const double* Cc) {
    mat_mult_kernel(Cc, Cc, oDa.data(), n, Na, n, 1, -1, 0, 1.0, 0.0);
    transform(Da.data(), oDa.data(), X.data(), T.data(), n);
    if (!closed) {
      mat_mult_kernel(Cc, Cc, oDb.data(), n, Nb, n, 1, -1, 0, 1.0, 0.0);
      transform(Db.data(), oDb.data(), X.data(), T.data(), n);
    }
    nddo_full_coulomb_exchange(J.data(), Fa.data(), Fb_, Da.data(), Db_, G, n);
    for (int64_t p = 0; p < P; ++p) Fa[p] += J[p];
    if (!closed)
      for (int64_t p = 0; p < P; ++p) Fb[p] += J[p];
    transform(oFa.data(), Fa.data(), X.data(), T.data(), n);
    if (!closed) transform(oFb.data(), Fb.data(), X.data(), T.data(), n);
    for (int64_t p = 0; p < P; ++p) oFa[p] += Ho[p];
    if (!closed)
      for (int64_t p = 0; p < P; ++p) oFb[p] += Ho[p];
    *E = Ecore + 0.5 * (mat_trace(oDa.data(), oFa.data(), n, 0, 0) + mat_trace(oDb_, oFb_, n, 0, 0) +
                        mat_trace(oDa.data(), Ho.data(), n, 0, 0) + mat_trace(oDb_, Ho.data(), n, 0, 0));
  };
  const NddoQnSettings set{32, 0, 0.01, false, 1e-9, maxit};
  const int converged = nddo_qn_iterate(set, eval, oFa.data(), oFb_, C, e, E, Na, Nb, n, print);
  if (maxit <= 1) {
    if (print) std::printf(" one atom: the energy of the start orbitals, evaluated once\n");
  } else if (!converged) {
    std::printf(" no convergence!\n");
  }
  if (print) {
    std::printf("e:\n");
    mat_print(e, 1, n);
    std::printf("C:\n");
    mat_print(C, n, n);
    nddo_print_populations(oDa.data(), oDb_, first, N);
  }
  for (int64_t p = 0; p < P; ++p) Dt[p] = Da[p] + Db_[p];
  for (int64_t p = 0; p < P; ++p) Fa[p] += H[p];
  if (!closed)
    for (int64_t p = 0; p < P; ++p) Fb[p] += H[p];
  // Overlap weight: W2 = Fa X oDa + Fb X oDb; M = U^T (W2 + W2^T) U scaled by
  // the divided differences of s^-1/2; W = U M U^T.
  Vec W2(nn), XD(nn), M(P);
  mat_mult_kernel(X.data(), oDa.data(), XD.data(), n, n, n, 1, 0, 1, 1.0, 0.0);
  mat_mult_kernel(Fa.data(), XD.data(), W2.data(), n, n, n, 0, 1, 1, closed ? 2.0 : 1.0, 0.0);
  if (!closed) {
    mat_mult_kernel(X.data(), oDb.data(), XD.data(), n, n, n, 1, 0, 1, 1.0, 0.0);
    mat_mult_kernel(Fb.data(), XD.data(), W2.data(), n, n, n, 0, 1, 1, 1.0, 1.0);
  }
  mat_transpose_combine(W2.data(), W2.data(), n, 1.0, 1.0);
  mat_mult_kernel(W2.data(), U.data(), T.data(), n, n, n, 1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(U.data(), T.data(), M.data(), n, n, n, -1, 1, 0, 1.0, 0.0);
  mat_sym_scale_invsqrt_deriv(M.data(), s.data(), n);
  mat_mult_kernel(U.data(), M.data(), T.data(), n, n, n, 1, 0, 1, 1.0, 0.0);
  mat_mult_kernel(T.data(), U.data(), W, n, n, n, 1, -1, 0, 1.0, 0.0);
  nddo_full_pair_density(G, Da.data(), Db_, n);
  return converged;
}

int nddo_calculate_model24(int variant, const double* coords, const NddoElementRecord* const* recs, const int* first,
                           int Na, int Nb, int N, double* C, double* e, double* E, double* gradient, double* dipole,
                           int print) {
  const int n = first[N];
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, R = P * (P + 1) / 2;
  if (print) {
    std::printf("\n Natom=%d\n", N);
    std::printf(" Na=%d Nb=%d Nf=%d NH=%lld NR=%lld\n", Na, Nb, n, static_cast<long long>(P),
                static_cast<long long>(R));
    std::fflush(stdout);
  }
  // S, H, W, Dt (P each) and the full integral array G (R) in one block.
  const int64_t need = (4 * P + R) * static_cast<int64_t>(sizeof(double));
  if (need > mem_left()) {
    std::printf("\n NDDO variant %d: %d functions need %lld bytes for the full integral array, %lld are free\n",
                variant, n, static_cast<long long>(need), static_cast<long long>(mem_left()));
    std::fflush(stdout);
    msg_abort();
  }
  double* S = static_cast<double*>(mem_alloc(need));
  double* H = S + P;
  double* G = H + P;
  double* Dt = G + R;
  double* W = Dt + P;
  nddo_core_energy(E, coords, recs, nullptr, N);
  if (variant == 2) {
    nddo_full_integrals_model2(H, G, coords, recs, N);
    for (int64_t p = 0; p < P; ++p) S[p] = 0.0;
    mat_add_diag(S, n, 0, 1.0);
  } else {
    nddo_overlap_matrix(S, coords, recs, N);
    nddo_kinetic_matrix(H, coords, recs, N, 1);
    nddo_core_projection_matrix(H, coords, recs, N, 1);
    nddo_attraction_matrix(H, coords, recs, N, 1);
    nddo_full_coulomb_build(G, coords, recs, N);
  }
  const int converged =
      nddo_scf_model24(S, H, G, W, Dt, C, e, E, first, Na, Nb, n, N, N == 1 ? 1 : 256, print);
  nddo_core_gradient(gradient, dipole, coords, recs, nullptr, N);
  if (variant == 2) {
    nddo_electronic_moments(Dt, dipole, coords, recs, N, 0);
    nddo_full_gradient_model2(Dt, G, gradient, coords, recs, N);
  } else {
    nddo_overlap_gradient(W, gradient, coords, recs, N);
    nddo_electronic_moments(Dt, dipole, coords, recs, N, 1);
    nddo_kinetic_gradient(Dt, gradient, coords, recs, N);
    nddo_core_projection_gradient(Dt, gradient, coords, recs, N);
    nddo_attraction_gradient(Dt, gradient, coords, recs, N);
    nddo_full_coulomb_gradient(G, gradient, coords, recs, N);
  }
  mem_free(S);
  return converged;
}
