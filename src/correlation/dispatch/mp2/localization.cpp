// Response of the dipole localisation, population ordering and pair table.
#include "correlation/dispatch/mp2/localization.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// The lower triangle is stored row by row, so (2,1) and (1,2) both map to 3 + 1 = 4. The products
// with 64-bit operands keep large packed offsets from overflowing int.
inline int64_t sym(int i, int j) {  // packed symmetric, any order
  return i >= j ? static_cast<int64_t>(i) * (i + 1) / 2 + j : static_cast<int64_t>(j) * (j + 1) / 2 + i;
}
// There is no diagonal slot: (1,0), (2,0), (2,1), (3,0) map to 0, 1, 2, 3. The caller must pass i
// > j; with the indices exchanged the result points at some other pair or below zero.
inline int64_t pair(int i, int j) { return static_cast<int64_t>(i) * (i - 1) / 2 + j; }  // i > j
// Expands the pair vector into an antisymmetric matrix element, so callers can loop over ordered
// index pairs without treating signs or the diagonal themselves.
inline double kappa(const double* x, int i, int j) {
  return i > j ? x[pair(i, j)] : (i < j ? -x[pair(j, i)] : 0.0);
}

}  // namespace

// These values are the exact diagonal of the matrix applied by corr_loc_hessian_times_vector,
// which is why dividing by them makes a good preconditioner. With one component, r_ii = 1, r_jj =
// -1 and r_ij = 0.5, the value is 4 - 1 = 3.
void corr_loc_diag_preconditioner(double* d, const double* r, int n) {
  const int64_t mp = static_cast<int64_t>(n) * (n + 1) / 2;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double v = 0.0, scale = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double* rk = r + k * mp;
        const double dd = rk[sym(j, j)] - rk[sym(i, i)];
        v += dd * dd - 4.0 * rk[sym(i, j)] * rk[sym(i, j)];
        // scale adds the two parts that v subtracts, so v / scale measures how much survives the
        // cancellation. The test below is therefore relative as well as absolute and does not
        // depend on the size of the dipole elements alone.
        scale += dd * dd + 4.0 * rk[sym(i, j)] * rk[sym(i, j)];
      }
      // Coinciding centroids (or a saddle) leave no usable curvature here.
      d[pair(i, j)] = v > 1e-10 * scale && v > 1e-14 ? v : 1.0;
    }
}

// Builds the unsymmetrised Q_ij for each ordered pair and folds it into the pair vector at once,
// so no n x n scratch matrix is needed. q is cleared first and read back during the loops, so it
// must not overlap p.
void corr_loc_hessian_times_vector(double* q, const double* p, const double* r, int n) {
  const int64_t mp = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t m = static_cast<int64_t>(n) * (n - 1) / 2;
  for (int64_t t = 0; t < m; ++t) q[t] = 0.0;
  const double* r0 = r;
  const double* r1 = r + mp;
  const double* r2 = r + 2 * mp;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const int64_t ii = sym(i, i), jj = sym(j, j), ij = sym(i, j);
      double Qij = 0.0;
      for (int l = 0; l < n; ++l) {
        if (l == i) continue;
        const double kil = kappa(p, i, l);
        // Skipping zero rotations changes nothing in the sum, but makes the unit vectors used by
        // corr_loc_hessian_full cheap.
        if (kil == 0.0) continue;
        const int64_t il = sym(i, l), jl = sym(j, l), ll = sym(l, l);
        // For a unit rotation of pair (i, j) just l = j contributes. With r_ii = 1, r_jj = -1,
        // r_ij = 0.5 in one component, T = 0.5 - 2 = -1.5, so Q_ij = 1.5; the reversed pair gives
        // Q_ji = -1.5, and q = 1.5 + 1.5 = 3, the value the preconditioner computes directly.
        const double T = 2.0 * (r0[il] * r0[ij] + r1[il] * r1[ij] + r2[il] * r2[ij]) +
                         r0[jl] * (r0[ii] - 0.5 * (r0[ll] + r0[jj])) + r1[jl] * (r1[ii] - 0.5 * (r1[ll] + r1[jj])) +
                         r2[jl] * (r2[ii] - 0.5 * (r2[ll] + r2[jj]));
        Qij -= kil * T;
      }
      // q_ab = Q_ab - Q_ba for a > b: the ordered pair (i, j) enters with
      // its sign.
      if (i > j)
        q[pair(i, j)] += Qij;
      else
        q[pair(j, i)] -= Qij;
    }
}

// In effect z is the derivative, with respect to the dipole elements, of the sum over pairs of
// x_ij r_ij (r_jj - r_ii), the expression that vanishes at a localised stationary point. For r_ij
// = 0.5, r_jj - r_ii = 2 and x = 0.1, z_jj gains 0.05, z_ii loses 0.05 and z_ij gains 0.1.
void corr_loc_dipole_response(double* z, const double* r, const double* x, int n) {
  const int64_t mp = static_cast<int64_t>(n) * (n + 1) / 2;
  // Clearing is required because a diagonal element collects a term from each pair its orbital
  // belongs to.
  for (int64_t t = 0; t < 3 * mp; ++t) z[t] = 0.0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double kap = x[pair(i, j)];
      for (int k = 0; k < 3; ++k) {
        const double* rk = r + k * mp;
        double* zk = z + k * mp;
        zk[sym(j, j)] += rk[sym(i, j)] * kap;
        zk[sym(i, i)] -= rk[sym(i, j)] * kap;
        // The halving accounts for packed storage: the element stands for both (i, j) and (j, i)
        // once the block is used as a full symmetric matrix.
        zk[sym(i, j)] += (rk[sym(j, j)] - rk[sym(i, i)]) * kap / 2.0;
      }
    }
}

// Iterates on g = H x + g0 from x = 0, where g0 is twice the antisymmetric matrix, and flips the
// sign of x at the end so that H x = g0. z is formed even when the iterations stop early, so the
// caller has to test residual before using it.
int corr_loc_newton_pcg(const double* r, double* z, const double* A, int n, double tol, double* residual) {
  const int64_t m = static_cast<int64_t>(n) * (n - 1) / 2;
  const int64_t mp = static_cast<int64_t>(n) * (n + 1) / 2;
  if (residual != nullptr) *residual = 0.0;
  // A block of one orbital has no rotations. It counts as solved: z is zero, the residual stays 0
  // and no memory is taken.
  if (m == 0) {
    for (int64_t t = 0; t < 3 * mp; ++t) z[t] = 0.0;
    return 0;
  }
  // One allocation holds the six work vectors x, q, p, pprev, g and d, each of length m, so the
  // single release of x returns them together.
  double* x = mem_alloc_n<double>(6 * m);
  double* q = x + m;
  double* p = q + m;
  double* pprev = p + m;
  double* g = pprev + m;
  double* d = g + m;
  // A in storage code 2: element (i, j), i > j, is -A[i(i+1)/2 + j].
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) g[pair(i, j)] = -2.0 * A[sym(i, j)];
  corr_loc_diag_preconditioner(d, r, n);
  vec_set(x, static_cast<int>(m), 0.0);
  double s = 0.0;
  // The residual norm where the iterations end: below tol when solved.
  double gnorm = std::sqrt(vec_dot(g, g, static_cast<int>(m)));
  int it = 0;
  // In exact arithmetic conjugate gradients finish within m steps; the limit 2m leaves room for
  // rounding. Writing the test as !(tol > gnorm) keeps a NaN norm from passing as converged.
  for (; it < 2 * m && !(tol > gnorm); ++it) {
    vec_div_shift(p, g, d, static_cast<int>(m), 0.0);
    if (it > 0) {
      // Here p is the newly preconditioned residual, while q and s still belong to the previous
      // direction (q = H pprev, s = pprev . q). Subtracting beta pprev makes the new direction
      // conjugate to the old one, so q must not be recomputed before this point.
      const double beta = vec_dot(p, q, static_cast<int>(m)) / s;
      for (int64_t t = 0; t < m; ++t) p[t] -= beta * pprev[t];
    }
    corr_loc_hessian_times_vector(q, p, r, n);
    s = vec_dot(p, q, static_cast<int>(m));
    // The step length divides by s, and a step along non-positive curvature would not lead to a
    // minimum. The negated comparison also catches NaN. gnorm keeps its value from the last
    // completed step, which tells the caller that the solve failed.
    if (!(s > 0.0)) {
      std::printf(" localization response: non-positive curvature (%9.2e), iterations stopped\n", s);
      break;
    }
    const double alpha = -vec_dot(p, g, static_cast<int>(m)) / s;
    for (int64_t t = 0; t < m; ++t) {
      x[t] += alpha * p[t];
      // The residual is updated by recurrence from the q already at hand, which saves a second
      // Hessian product per iteration.
      g[t] += alpha * q[t];
    }
    gnorm = std::sqrt(vec_dot(g, g, static_cast<int>(m)));
    std::printf(" it=%3d: g=%7.1e\n", it, gnorm);
    if (tol > gnorm) {
      // The break skips the loop increment, so the step just finished is counted here; a solve
      // that converges in its first step returns 1.
      ++it;
      break;
    }
    for (int64_t t = 0; t < m; ++t) pprev[t] = p[t];
  }
  for (int64_t t = 0; t < m; ++t) x[t] = -x[t];
  corr_loc_dipole_response(z, r, x, n);
  mem_free(x);
  if (residual != nullptr) *residual = gnorm;
  return it;
}

// Applies the Hessian to one unit vector after another, m products of O(n^3) each, so it suits
// small blocks. Symmetry lets it keep just the elements a <= b of each column.
void corr_loc_hessian_full(double* H, const double* r, int n) {
  const int64_t m = static_cast<int64_t>(n) * (n - 1) / 2;
  if (m == 0) return;
  double* e = mem_alloc_n<double>(2 * m);
  double* col = e + m;
  vec_set(e, static_cast<int>(m), 0.0);
  for (int64_t b = 0; b < m; ++b) {
    e[b] = 1.0;
    corr_loc_hessian_times_vector(col, e, r, n);
    // Resetting the entry leaves e zero again, so the next column starts from a clean unit vector.
    e[b] = 0.0;
    for (int64_t a = 0; a <= b; ++a) H[b * (b + 1) / 2 + a] = col[a];
  }
  mem_free(e);
}

// U agrees with the exponential of K through second order, so differences of this value for small
// x reproduce first and second derivatives, while large x leaves U noticeably non-orthogonal. At x
// = 0 it returns -1/4 of the sum of squared diagonal dipole elements.
double corr_loc_rotated_functional(const double* x, const double* r, int n) {
  const int64_t mp = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t nn = static_cast<int64_t>(n) * n;
  double* U = mem_alloc_n<double>(nn);
  // U = 1 + K + K^2/2, K_ab = kappa_ab, column-major.
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      double v = (a == b ? 1.0 : 0.0) + kappa(x, a, b);
      double k2 = 0.0;
      for (int c = 0; c < n; ++c) k2 += kappa(x, a, c) * kappa(x, c, b);
      U[a + static_cast<int64_t>(b) * n] = v + 0.5 * k2;
    }
  double f = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) {
      double v = 0.0;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
          v += U[a + static_cast<int64_t>(i) * n] * r[k * mp + sym(a, b)] * U[b + static_cast<int64_t>(i) * n];
      f += v * v;
    }
  mem_free(U);
  return -0.25 * f;
}

// The steps are: transform overlap and dipoles to the localised block, solve for z on the master,
// agree on success, then carry W and z back to the canonical orbitals. Every process must enter,
// since the matrix products are called on all of them with null arrays away from the master.
void corr_localization_response(const char* dipole, const char* canonical, const char* localized, const char* S,
                                const char* w_in, const char* w_out, const char* wxyz, int first, int n, int N,
                                int accumulate) {
  timer_op("Localization(1)", '-');
  constexpr double kTol = 1e-12;
  double residual = 0.0;
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2, mp = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t Nn = static_cast<int64_t>(N) * n, nn = static_cast<int64_t>(n) * n;
  // Byte offset of column first in an N-row matrix of doubles. The same offset serves the orbitals
  // and both Lagrangians, so columns outside the block are left untouched in w_out.
  const int64_t off = 8LL * first * N;
  double *C = nullptr, *L = nullptr, *P = nullptr, *X = nullptr, *U = nullptr, *r = nullptr, *M = nullptr;
  double *A = nullptr, *z = nullptr, *W = nullptr, *Y = nullptr, *T = nullptr, *V = nullptr;
  if (msg_master) {
    C = mem_alloc_n<double>(Nn);
    L = mem_alloc_n<double>(Nn);
    P = mem_alloc_n<double>(np);
    X = mem_alloc_n<double>(Nn);
    U = mem_alloc_n<double>(nn);
    r = mem_alloc_n<double>(3 * mp);
    M = mem_alloc_n<double>(nn);
    A = mem_alloc_n<double>(mp);
    z = mem_alloc_n<double>(3 * mp);
    W = mem_alloc_n<double>(Nn);
    Y = mem_alloc_n<double>(Nn);
    T = mem_alloc_n<double>(nn);
    V = mem_alloc_n<double>(np);
    store_read(canonical, off, C, 8 * Nn);
    store_read(localized, off, L, 8 * Nn);
    store_read(S, 0, P, 8 * np);
  }
  // U = C^T S L: canonical to localised within the block.
  mat_mult(P, L, X, N, N, n, 0, 1, 1, 1.0, 0.0);
  mat_mult(C, X, U, n, N, n, -1, 1, 1, 1.0, 0.0);
  for (int k = 0; k < 3; ++k) {
    // P held the overlap until U was formed and now takes one dipole component at a time; the
    // order of these steps matters because the buffer is shared.
    if (msg_master) store_read(dipole, 8LL * k * np, P, 8 * np);
    mat_mult(P, L, X, N, N, n, 0, 1, 1, 1.0, 0.0);
    mat_mult(L, X, msg_master ? r + k * mp : nullptr, n, N, n, -1, 1, 0, 1.0, 0.0);
  }
  if (msg_master) store_read(w_in, off, W, 8 * Nn);
  mat_mult(L, W, M, n, N, n, -1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    // A = (L^T W - W^T L) / 2, storage code 2 (upper triangle kept).
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i)
        A[static_cast<int64_t>(j) * (j + 1) / 2 + i] = 0.5 * (M[i + static_cast<int64_t>(j) * n] - M[j + static_cast<int64_t>(i) * n]);
    corr_loc_newton_pcg(r, z, A, n, kTol, &residual);
  }
  // An unsolved response (a direction of non-positive curvature, or the
  // iteration limit) would fold a diverged rotation into the Lagrangian:
  // the relaxed dipole and the gradient came out off by orders of magnitude
  // (hydrogen fluoride, ecut=1e-5, where the dipole criterion leaves the
  // rotation within each pair of degenerate pi orbitals free; carbon
  // dioxide at the default ecut got a dipole and forces across its axis).
  // The run ends instead, on every process, energy runs too: their dipole
  // is that of the relaxed density.
  int32_t unsolved = msg_master && !(kTol > residual) ? 1 : 0;
  msg_op(&unsolved, 1, MSG_INT, 0, 'b');
  if (unsolved != 0) {
    if (msg_master)
      std::printf("\n the response of the localised orbitals %d to %d did not converge (residual %.1e, threshold %.0e): "
                  "the dipole criterion leaves them free to rotate (as the pi orbitals of a linear molecule), so the "
                  "relaxed density (the dipole moment) and the gradient of this local method are not defined; ecut=0 "
                  "in the ci group keeps every virtual orbital in the pair domains, which needs no such response\n",
                  first + 1, first + n, residual, kTol);
    msg_abort();
  }
  // Since L = C U, multiplying by the transpose of U returns the columns from the localised to the
  // canonical orbitals. This sets Y, so it has to precede the loop, which adds three dipole terms
  // to it.
  mat_mult(W, U, Y, N, n, n, 1, -1, 1, 1.0, 0.0);
  for (int k = 0; k < 3; ++k) {
    double* zk = msg_master ? z + k * mp : nullptr;
    // Together with the next product this forms U z_k U^T, the response in the canonical basis,
    // and stores it packed over the old z_k; T keeps input and output apart.
    mat_mult(U, zk, T, n, n, n, 1, 0, 1, 1.0, 0.0);
    mat_mult(T, U, zk, n, n, n, 1, -1, 0, 1.0, 0.0);
    if (msg_master) store_read(dipole, 8LL * k * np, P, 8 * np);
    // X = C z_k: with this sign the gradient of a local energy whose
    // domains break the rotational invariance matches finite differences.
    mat_mult(C, zk, X, N, n, n, 1, 0, 1, 1.0, 0.0);
    mat_mult(P, X, Y, N, N, n, 0, 1, 1, 2.0, 1.0);
    if (msg_master) {
      // The product below adds to V, so V must hold either the weights stored by an earlier block
      // or zeros. A caller treating two blocks passes 0 for the first and 1 for the second.
      if (accumulate == 1)
        store_read(wxyz, 8LL * k * np, V, 8 * np);
      else
        vec_set(V, static_cast<int>(np), 0.0);
    }
    // X C^T = C z_k C^T is symmetric.
    mat_mult(X, C, V, N, n, N, 1, -1, 0, 1.0, 1.0);
    if (msg_master) store_write(wxyz, 8LL * k * np, V, 8 * np);
  }
  if (msg_master) {
    store_write(w_out, off, Y, 8 * Nn);
    mem_free(C);
  }
  timer_op("Localization(1)", '+');
}

// Because equal values are exchanged too, ties come out reversed: populations 1, 3, 3 give the
// order 2, 1, 0. Replacing this with a stable sort would change the order of degenerate orbitals.
void corr_local_population_order(int* idx, const double* pop, int n) {
  for (int i = 0; i < n; ++i) idx[i] = i;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (!(pop[idx[i]] > pop[idx[j]])) std::swap(idx[i], idx[j]);
}

// Sorts the stored orbitals themselves and does not return the permutation. Quantities indexed by
// orbital, such as energies or integrals, must therefore be computed after this call; pop already
// follows the new order.
void corr_local_populations(const char* S, const char* coefficients, int N, int M, int first, int n, double* pop) {
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2, Nn = static_cast<int64_t>(N) * n;
  double *P = nullptr, *C = nullptr, *SC = nullptr, *D = nullptr, *p = nullptr, *ps = nullptr;
  int* idx = nullptr;
  if (msg_master) {
    P = mem_alloc_n<double>(np);
    C = mem_alloc_n<double>(Nn);
    SC = mem_alloc_n<double>(Nn);
    D = mem_alloc_n<double>(Nn);
    p = mem_alloc_n<double>(2 * static_cast<int64_t>(n));
    ps = p + n;
    idx = mem_alloc_n<int>(n);
    store_read(S, 0, P, 8 * np);
    store_read(coefficients, 8LL * first * N, C, 8 * Nn);
  }
  mat_mult(P, C, SC, N, N, n, 0, 1, 1, 1.0, 0.0);
  if (msg_master) {
    // M beyond N is cut to N; the sum then covers the full column and gives the orbital's norm in
    // the metric S.
    const int Mr = M < N ? M : N;
    for (int i = 0; i < n; ++i) p[i] = vec_dot(C + static_cast<int64_t>(i) * N, SC + static_cast<int64_t>(i) * N, Mr);
    corr_local_population_order(idx, p, n);
    for (int i = 0; i < n; ++i) {
      // The columns are gathered into a second matrix because permuting them inside C would
      // overwrite columns still to be copied.
      vec_copy(D + static_cast<int64_t>(i) * N, C + static_cast<int64_t>(idx[i]) * N, N);
      ps[i] = p[idx[i]];
    }
    store_write(coefficients, 8LL * first * N, D, 8 * Nn);
    std::printf("N=%d, M=%d\n", N, M);
    std::printf("pop:\n");
    mat_print(ps, n, 1);
    if (pop)
      for (int i = 0; i < n; ++i) pop[i] = ps[i];
    mem_free(P);
  }
}

// Needs just the diagonal of C^T R C, so after R C it takes one dot product per orbital instead of
// a second matrix product. corr_local_pair_rows expects this layout with ncomp = 9.
void corr_local_orbital_moments(const char* moments, const char* coefficients, const char* output, int first, int n,
                                int N, int ncomp) {
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2, Nn = static_cast<int64_t>(N) * n;
  double *R = nullptr, *C = nullptr, *X = nullptr, *x = nullptr;
  if (msg_master) {
    R = mem_alloc_n<double>(np);
    C = mem_alloc_n<double>(Nn);
    X = mem_alloc_n<double>(Nn);
    x = mem_alloc_n<double>(static_cast<int64_t>(ncomp) * n);
    store_read(coefficients, 8LL * first * N, C, 8 * Nn);
  }
  for (int c = 0; c < ncomp; ++c) {
    if (msg_master) store_read(moments, 8LL * c * np, R, 8 * np);
    mat_mult(R, C, X, N, N, n, 0, 1, 1, 1.0, 0.0);
    if (msg_master)
      for (int i = 0; i < n; ++i)
        x[c + static_cast<int64_t>(i) * ncomp] =
            vec_dot(C + static_cast<int64_t>(i) * N, X + static_cast<int64_t>(i) * N, N);
  }
  if (msg_master) {
    store_write(output, 0, x, 8LL * ncomp * n);
    std::printf("xo:\n");
    mat_print(x, ncomp, n);
    mem_free(R);
  }
}

void corr_local_orbital_tensor(const char* output, const char* eo, const char* ea, const char* dipole,
                               const char* localized, const char* canonical, int N, int Nc, int no) {
  const int nv = N - Nc - no;
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t vo = static_cast<int64_t>(nv) * no;
  double *R = nullptr, *L = nullptr, *V = nullptr, *X = nullptr, *mu = nullptr, *t = nullptr, *e = nullptr,
         *A = nullptr;
  if (msg_master) {
    R = mem_alloc_n<double>(np);
    L = mem_alloc_n<double>(static_cast<int64_t>(N) * no);
    V = mem_alloc_n<double>(static_cast<int64_t>(N) * nv);
    X = mem_alloc_n<double>(static_cast<int64_t>(N) * no);
    mu = mem_alloc_n<double>(3 * vo);
    t = mem_alloc_n<double>(3 * vo);
    // The first N entries are the canonical energies and the last no those of the localised
    // orbitals, so e_a is read at Nc + no + a and e_i at N + i.
    e = mem_alloc_n<double>(N + no);
    A = mem_alloc_n<double>(7LL * no);
    store_read(localized, 8LL * Nc * N, L, 8LL * N * no);
    store_read(canonical, 8LL * (Nc + no) * N, V, 8LL * N * nv);
    store_read(ea, 0, e, 8LL * N);
    store_read(eo, 0, e + N, 8LL * no);
  }
  for (int k = 0; k < 3; ++k) {
    if (msg_master) store_read(dipole, 8LL * k * np, R, 8 * np);
    mat_mult(R, L, X, N, N, no, 0, 1, 1, 1.0, 0.0);
    mat_mult(V, X, msg_master ? mu + k * vo : nullptr, nv, N, no, -1, 1, 1, 1.0, 0.0);
  }
  // The remaining work is local to the master; the other processes were needed just for the
  // products above.
  if (!msg_master) return;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        const int64_t ai = a + static_cast<int64_t>(i) * nv;
        t[k * vo + ai] = mu[k * vo + ai] / (e[Nc + no + a] - e[N + i]);
      }
  // Component pairs in packed order. Six are enough: mu and t differ by a factor that depends on a
  // and i but not on the component, so mu_k . t_l equals mu_l . t_k.
  static constexpr int kk[6] = {0, 1, 1, 2, 2, 2}, ll[6] = {0, 0, 1, 0, 1, 2};
  for (int i = 0; i < no; ++i) {
    const int64_t col = static_cast<int64_t>(i) * nv;
    double* Ai = A + 6LL * i;
    for (int c = 0; c < 6; ++c) Ai[c] = vec_dot(mu + kk[c] * vo + col, t + ll[c] * vo + col, nv);
    double num = 0.0, den = 0.0;
    for (int k = 0; k < 3; ++k) {
      num += vec_dot(mu + k * vo + col, t + k * vo + col, nv);
      den += vec_dot(t + k * vo + col, t + k * vo + col, nv);
    }
    // As mu = t (e_a - e_i), this is the average orbital energy gap weighted by t squared. Weights
    // 0.04 at gap 1 and 0.01 at gap 2 give 0.06 / 0.05 = 1.2. An orbital without dipole coupling
    // to the virtuals gets 0 instead of a division by zero.
    A[6LL * no + i] = den > 0.0 ? num / den : 0.0;
    std::printf("b(%d)=%12.8lf\n", i, A[6LL * no + i]);
    mat_print(Ai, 3, 0);
  }
  store_write(output, 0, A, 8 * 7LL * no);
  mem_free(R);
}

int corr_local_pair_rows(LocalPairRow* rows, const double* E, const double* xo, const double* A, int no) {
  const double* b = A + 6LL * no;
  // Sums the second moment minus the squared centroid over the three axes, the orbital's spread
  // about its own centre. Entries 3 to 5 must be xx, yy and zz.
  auto spread_trace = [&](int i) {
    const double* v = xo + 9LL * i;
    return (v[3] - v[0] * v[0]) + (v[4] - v[1] * v[1]) + (v[5] - v[2] * v[2]);
  };
  int count = 0;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < i; ++j) {
      const double* di = xo + 9LL * i;
      const double* dj = xo + 9LL * j;
      const double dx = di[0] - dj[0], dy = di[1] - dj[1], dz = di[2] - dj[2];
      const double rr = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Close pairs are left out, so row numbers do not follow from i and j; each row carries its
      // own indices.
      if (rr < 2.0) continue;
      const double* Ai = A + 6LL * i;
      const double* Aj = A + 6LL * j;
      // order xx, xy, yy, xz, yz, zz: off-diagonal products count twice
      const double a = Ai[0] * Aj[0] + Ai[2] * Aj[2] + Ai[5] * Aj[5] +
                       2.0 * (Ai[1] * Aj[1] + Ai[3] * Aj[3] + Ai[4] * Aj[4]);
      rows[count++] = {i, j, E[i + static_cast<int64_t>(j) * no], rr, a, std::sqrt(b[i] * b[j]),
                       spread_trace(i), spread_trace(j)};
    }
  return count;
}

void corr_local_pair_table(const char* pair_energies, const char* moments, const char* tensors, int no) {
  if (!msg_master) return;
  const int64_t nn = static_cast<int64_t>(no) * no;
  double* E = mem_alloc_n<double>(nn);
  double* xo = mem_alloc_n<double>(9LL * no);
  double* A = mem_alloc_n<double>(7LL * no);
  // Half of no squared covers the no(no-1)/2 possible pairs, and the extra element keeps the
  // request non-empty when no is 1.
  LocalPairRow* rows = mem_alloc_n<LocalPairRow>(nn / 2 + 1);
  store_read(pair_energies, 0, E, 8 * nn);
  store_read(moments, 0, xo, 8 * 9LL * no);
  store_read(tensors, 0, A, 8 * 7LL * no);
  const int count = corr_local_pair_rows(rows, E, xo, A, no);
  std::printf("  i  j   E            E*r^6        E*r^6/a      r          a*a         b         q          q      \n");
  for (int t = 0; t < count; ++t) {
    const LocalPairRow& w = rows[t];
    const double r6 = std::pow(w.r, 6);
    // Indices are printed from 1 with the smaller one, j, first, and the spreads follow the same
    // order, qj before qi. The scaled columns level off with distance where the pair energy decays
    // as r^-6.
    std::printf(" %2d %2d %11.8lf %12.8lf %12.8lf %10.6lf %10.6lf %10.6lf %10.6lf %10.6lf\n", w.j + 1, w.i + 1, w.E,
                w.E * r6, w.E * r6 / w.a, w.r, w.a, w.b, w.qj, w.qi);
  }
  mem_free(E);
}
