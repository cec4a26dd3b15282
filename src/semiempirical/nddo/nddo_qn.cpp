// The quasi-Newton line-search iteration of the NDDO variants 1 to 4:
// orbitals in an orthonormal basis rotated by plane rotations, the step a
// BFGS product with an orbital-energy preconditioner, each step halved until
// the energy does not rise (or, with full_step, taken whole once the halving
// gets below what the energy can resolve).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "scf/denominators.hpp"
#include "semiempirical/nddo/nddo.hpp"

namespace {

constexpr int kTrials = 16;         // energy evaluations of one line search
constexpr double kStepCap = 0.25;   // largest rotation angle of one step
constexpr double kMinGap = 0.25;    // smallest orbital-energy difference of the preconditioner

// Orbital ranges D (doubly occupied), S (singly occupied), V (virtual) and
// the rotation vector over the pairs D-S, D-V, S-V.
struct Ranges {
  int n, Na, Nb, nS, nV;
  int64_t nrot() const { return static_cast<int64_t>(Nb) * nS + static_cast<int64_t>(Nb) * nV + static_cast<int64_t>(nS) * nV; }
};

// Rotates the columns of C by the angles x (rotation-vector layout): for a
// pair with lower column a and upper b, a' = cos a + sin b, b' = cos b - sin a.
void rotate(double* C, const double* x, double* c, double* s, const Ranges& r) {
  const int64_t nrot = r.nrot();
  for (int64_t i = 0; i < nrot; ++i) {
    c[i] = std::cos(x[i]);
    s[i] = -std::sin(x[i]);
  }
  const int n = r.n;
  double* D = C;
  double* S = C + static_cast<int64_t>(r.Nb) * n;
  double* V = C + static_cast<int64_t>(r.Na) * n;
  const int64_t o2 = static_cast<int64_t>(r.Nb) * r.nS, o3 = o2 + static_cast<int64_t>(r.Nb) * r.nV;
  if (r.nS > 0 && r.Nb > 0) mat_rotate_block(S, D, s, c, n, r.nS, r.Nb);
  if (r.nV > 0 && r.Nb > 0) mat_rotate_block(V, D, s + o2, c + o2, n, r.nV, r.Nb);
  if (r.nV > 0 && r.nS > 0) mat_rotate_block(V, S, s + o3, c + o3, n, r.nV, r.nS);
}

// Diagonalises C_k^T F C_k over the k columns from c0 and rotates them onto
// the eigenvectors (ascending energies into e + c0). FC = F C (full n x n).
void canonicalise_block(double* C, double* e, const double* FC, double* blk, double* V, double* T, int c0, int k,
                        int n) {
  if (k <= 0) return;
  double* Ck = C + static_cast<int64_t>(c0) * n;
  mat_mult_kernel(Ck, FC + static_cast<int64_t>(c0) * n, blk, k, n, k, -1, 1, 0, 1.0, 0.0);
  eig_sym(blk, V, e + c0, k);
  mat_mult_kernel(Ck, V, T, n, k, k, 1, 1, 1, 1.0, 0.0);
  vec_copy(Ck, T, static_cast<int>(static_cast<int64_t>(n) * k));
}

// The diagonal preconditioner h = 1 / (e_b - e_a + sigma) over the rotation
// pairs, sigma lifting the smallest orbital-energy difference to kMinGap.
void preconditioner(double* h, const double* e, const Ranges& r) {
  const int Na = r.Na, Nb = r.Nb, nr = static_cast<int>(r.nrot());
  const int64_t o2 = static_cast<int64_t>(Nb) * r.nS, o3 = o2 + static_cast<int64_t>(Nb) * r.nV;
  scf_denominator_fill(h, nullptr, e, e + Nb, Nb, r.nS);
  scf_denominator_fill(h + o2, nullptr, e, e + Na, Nb, r.nV);
  scf_denominator_fill(h + o3, nullptr, e + Nb, e + Na, r.nS, r.nV);
  double hmin = kMinGap;
  for (int i = 0; i < nr; ++i) hmin = std::min(hmin, h[i]);
  const double sigma = std::max(0.0, kMinGap - hmin);
  for (int i = 0; i < nr; ++i) h[i] = 1.0 / (h[i] + sigma);
}

// The orbital gradient g (rotation-vector layout) from the Fock matrices
// over the orbitals, Fmo = C^T F C: D-S pairs from the beta matrix, D-V
// pairs from the mean of both, S-V pairs from the alpha matrix. oFb null:
// one matrix serves both spins. Fa_mo, Fb_mo, V: n x n work.
void orbital_gradient(double* g, const double* oFa, const double* oFb, const double* C, double* Fa_mo, double* Fb_mo,
                      double* V, const Ranges& r) {
  const int n = r.n, Na = r.Na, Nb = r.Nb;
  mat_mult_kernel(oFa, C, V, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(C, V, Fa_mo, n, n, n, -1, 1, 1, 1.0, 0.0);
  if (oFb != nullptr) {
    mat_mult_kernel(oFb, C, V, n, n, n, 0, 1, 1, 1.0, 0.0);
    mat_mult_kernel(C, V, Fb_mo, n, n, n, -1, 1, 1, 1.0, 0.0);
  } else {
    Fb_mo = Fa_mo;
  }
  // Element (upper b, lower a) of the n x n matrices.
  auto el = [n](const double* M, int b, int a) { return M[b + static_cast<int64_t>(a) * n]; };
  int64_t i = 0;
  for (int d = 0; d < Nb; ++d)
    for (int s = 0; s < r.nS; ++s) g[i++] = el(Fb_mo, Nb + s, d);
  for (int d = 0; d < Nb; ++d)
    for (int v = 0; v < r.nV; ++v) g[i++] = 0.5 * (el(Fa_mo, Na + v, d) + el(Fb_mo, Na + v, d));
  for (int s = 0; s < r.nS; ++s)
    for (int v = 0; v < r.nV; ++v) g[i++] = el(Fa_mo, Na + v, Nb + s);
}

// x = H g with H = diag(h) + sum over the count stored pairs of u u^T +
// u w^T + w u^T (histories hu, hw, nrot apart). With add_pair a new pair
// from the previous gradient gold, its product yold and the step sprev joins
// when the curvature along the step is positive (the BFGS update); count
// grows by one. u, w: nrot work.
void quasi_newton_product(double* x, const double* g, const double* h, double* hu, double* hw, int* count,
                          bool add_pair, const double* gold, const double* yold, const double* sprev, double* u,
                          double* w, int64_t nrot) {
  const int nr = static_cast<int>(nrot);
  for (int i = 0; i < nr; ++i) x[i] = h[i] * g[i];
  for (int k = 0; k < *count; ++k) {
    const double* uk = hu + k * nrot;
    const double* wk = hw + k * nrot;
    const double ug = vec_dot(uk, g, nr), wg = vec_dot(wk, g, nr);
    vec_axpy(x, uk, nr, ug + wg);
    vec_axpy(x, wk, nr, ug);
  }
  if (!add_pair) return;
  for (int i = 0; i < nr; ++i) {
    u[i] = gold[i] - g[i];
    w[i] = yold[i] - x[i];
  }
  const double a = vec_dot(u, w, nr), b = vec_dot(sprev, u, nr);
  const double su = std::sqrt(vec_dot(sprev, sprev, nr) * vec_dot(u, u, nr));
  if (!(b < -1e-14 * su)) return;
  const double rho = -1.0 / b, t = rho * (rho * a + 1.0);
  if (!(t > 0.0)) return;
  double* uk = hu + *count * nrot;
  double* wk = hw + *count * nrot;
  const double st = std::sqrt(t);
  for (int i = 0; i < nr; ++i) {
    uk[i] = st * sprev[i];
    wk[i] = rho / st * w[i];
  }
  const double ug = vec_dot(uk, g, nr), wg = vec_dot(wk, g, nr);
  vec_axpy(x, uk, nr, ug + wg);
  vec_axpy(x, wk, nr, ug);
  ++*count;
}

}  // namespace

int nddo_qn_line_search(const NddoQnParams& prm, const std::function<void()>& evaluate, const double* oFa,
                        const double* oFb, double* C, double* e, const double* E, int Na, int Nb, int n, int print,
                        NddoScfStatus* status) {
  const Ranges r{n, Na, Nb, Na - Nb, n - Na};
  const bool closed = oFb == oFa;  // one Fock matrix serves both spins
  const int64_t nrot = r.nrot(), P = static_cast<int64_t>(n) * (n + 1) / 2, nn = static_cast<int64_t>(n) * n;
  const int H = prm.history;
  const int64_t total = 3 * nn + P + nn + 10 * nrot + 2 * H * nrot + 1;
  double* C0 = mem_alloc_n<double>(total);
  double* FC = C0 + nn;
  double* T = FC + nn;
  double* F = T + nn;
  double* V = F + P;
  double* g = V + nn;
  double* x = g + nrot;
  double* h = x + nrot;
  double* gold = h + nrot;
  double* yold = gold + nrot;
  double* sprev = yold + nrot;
  double* u = sprev + nrot;
  double* w = u + nrot;
  double* cs = w + nrot;
  double* sn = cs + nrot;
  double* hu = sn + nrot;       // history u_k, k < H
  double* hw = hu + H * nrot;   // history w_k
  double* xfull = w;            // the whole step during a line search (w is free then)
  const int nr = static_cast<int>(nrot);

  int count = 0;
  // Converged: the gradient test met, or a single evaluation asked for.
  bool reset = true, done = prm.maxit <= 1, converged = done, reverted = false;
  double gmax = 0.0;
  int iterations = 0;
  vec_set(x, nr, 0.0);
  for (int it = 0; it < prm.maxit; ++it) {
    iterations = it + 1;
    vec_copy(C0, C, static_cast<int>(nn));
    const double Eprev = *E;
    bool back = false;
    if (it > 0) vec_copy(xfull, x, nr);
    for (int j = 0; j < kTrials; ++j) {
      if (j > 0) vec_scale(x, nr, 0.5);
      const double m = vec_max_abs(x, nr);
      if (it > 0) {
        vec_copy(C, C0, static_cast<int>(nn));
        rotate(C, x, cs, sn, r);
      }
      evaluate();
      if (it == 0) break;
      if (print && j > 0) std::printf("    %3d: dE=%20.15lf x=%12.10lf\n", j, *E - Eprev, m);
      if (*E <= Eprev) break;
      if (m <= prm.accept_size) {
        // With full_step the energy cannot judge steps this small (their
        // change is below its rounding): the whole step is taken on the
        // strength of the gradient, and the gradient test alone decides
        // convergence. Otherwise the halved trial stands.
        if (prm.full_step && j > 0) {
          vec_copy(x, xfull, nr);
          vec_copy(C, C0, static_cast<int>(nn));
          rotate(C, x, cs, sn, r);
          evaluate();
        }
        break;
      }
      if (j == kTrials - 1) back = true;
    }
    if (back) {
      // Sixteen trials all raised the energy: return to the start of the
      // search and begin again from a fresh preconditioner; a second such
      // search in a row ends the iteration.
      vec_copy(C, C0, static_cast<int>(nn));
      evaluate();
      vec_set(x, nr, 0.0);
      if (reverted) {
        done = true;
        converged = false;
      }
      reset = true;
    }
    reverted = back;
    if (it > 0) vec_copy(sprev, x, nr);

    if (reset || done) {
      const double* Fb = closed ? oFa : oFb;
      for (int64_t p = 0; p < P; ++p) F[p] = 0.5 * (oFa[p] + Fb[p]);
      mat_mult_kernel(F, C, FC, n, n, n, 0, 1, 1, 1.0, 0.0);
      canonicalise_block(C, e, FC, F, V, T, 0, Nb, n);
      canonicalise_block(C, e, FC, F, V, T, Nb, r.nS, n);
      canonicalise_block(C, e, FC, F, V, T, Na, r.nV, n);
    }
    if (reset) {
      preconditioner(h, e, r);
      count = 0;
    }
    orbital_gradient(g, oFa, closed ? nullptr : oFb, C, FC, T, V, r);
    gmax = vec_max_abs(g, nr);
    // A single evaluation stands as converged only where its start is
    // stationary (an atom whose shells cannot mix), not where the orbitals
    // can still mix (the s and d shells of an atom with d functions).
    if (prm.maxit <= 1) converged = gmax < prm.gconv;

    quasi_newton_product(x, g, h, hu, hw, &count, !reset && it >= prm.first_pair_it, gold, yold, sprev, u, w, nrot);
    reset = count == H;
    if (reset) count = 0;
    vec_copy(gold, g, nr);
    vec_copy(yold, x, nr);

    vec_scale(x, nr, -1.0);
    double xmax = vec_max_abs(x, nr);
    if (xmax > kStepCap) {
      vec_scale(x, nr, kStepCap / xmax);
      xmax = kStepCap;
    }
    if (print) std::printf(" it=%3d: E=%21.15lf g=%12.10lf x=%12.10lf\n", it, *E, gmax, xmax);
    if (done) break;
    if (gmax < prm.gconv) {
      done = true;
      converged = true;
    } else if (it == prm.maxit - 2) {
      done = true;
    }
  }
  mem_free(C0);
  if (status != nullptr) {
    *status = {iterations, gmax, prm.gconv};
    nddo_ground_state_test(oFa, closed ? oFa : oFb, C, e, Na, Nb, n, status);
  }
  if (!converged) std::printf(" no convergence!\n");
  std::fflush(stdout);
  return converged ? 1 : 0;
}

namespace {

// Ascending levels of the packed n x n matrix F within the orbitals [lo, hi)
// of C (orbital k at k n).
std::vector<double> levels_in(const double* F, const double* C, int n, int lo, int hi) {
  const int m = hi - lo;
  const double* Cm = C + static_cast<int64_t>(lo) * n;
  std::vector<double> T(static_cast<size_t>(n) * m), M(static_cast<size_t>(m) * (m + 1) / 2),
      V(static_cast<size_t>(m) * m), lev(m);
  mat_mult_kernel(F, Cm, T.data(), n, n, m, 0, 1, 1, 1.0, 0.0);         // F C
  mat_mult_kernel(Cm, T.data(), M.data(), m, n, m, -1, 1, 0, 1.0, 0.0);  // C^T F C, packed
  eig_sym(M.data(), V.data(), lev.data(), m);
  return lev;
}

}  // namespace

void nddo_ground_state_test(const double* oFa, const double* oFb, const double* C, const double* e, int Na, int Nb,
                            int n, NddoScfStatus* status) {
  if (status == nullptr) return;
  status->excess = -1.0;
  if (Na == Nb) {
    if (Na < 1 || Na >= n) return;
    const int i = static_cast<int>(std::max_element(e, e + Na) - e);
    const int a = static_cast<int>(std::min_element(e + Na, e + n) - e);
    *status = {status->iterations, status->gmax, status->threshold, e[i] - e[a], 0, e[i], e[a], i, a};
    return;
  }
  const struct {
    const double* F;
    int nocc;
  } spins[2] = {{oFa, Na}, {oFb, Nb}};
  for (int k = 0; k < 2; ++k) {
    const int nocc = spins[k].nocc;
    if (nocc < 1 || nocc >= n) continue;
    const double top = levels_in(spins[k].F, C, n, 0, nocc).back();
    const double bottom = levels_in(spins[k].F, C, n, nocc, n).front();
    if (top - bottom > status->excess) {
      status->excess = top - bottom;
      status->spin = k + 1;
      status->e_occ = top;
      status->e_empty = bottom;
    }
  }
}

void nddo_orbital_density(double* D, const double* C, int k, int n) {
  if (k > 0)
    mat_mult_kernel(C, C, D, n, k, n, 1, -1, 0, 1.0, 0.0);
  else
    vec_set(D, static_cast<int>(static_cast<int64_t>(n) * (n + 1) / 2), 0.0);
}

void nddo_sym_orthogonaliser(double* X, double* U, double* s, const double* S, const int* first, int N, int n) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, nn = static_cast<int64_t>(n) * n;
  double* work = mem_alloc_n<double>(P + nn);
  double* W1 = work + P;
  vec_copy(work, S, static_cast<int>(P));
  eig_sym(work, U, s, n);
  nddo_check_overlap_spectrum(U, s, first, N, n);
  // X = (U s^-1/4)(U s^-1/4)^T.
  vec_copy(W1, U, static_cast<int>(nn));
  mat_scale_columns(W1, s, n, n, 2);
  mat_mult_kernel(W1, W1, X, n, n, n, 1, -1, 0, 1.0, 0.0);
  mem_free(work);
}

void nddo_transform_packed(double* B, const double* X, const double* A, int n, double beta) {
  double* T = mem_alloc_n<double>(static_cast<int64_t>(n) * n);
  mat_mult_kernel(A, X, T, n, n, n, 0, 0, 1, 1.0, 0.0);
  mat_mult_kernel(X, T, B, n, n, n, 0, 1, 0, 1.0, beta);
  mem_free(T);
}

void nddo_overlap_weight(double* W, const double* W2, const double* U, const double* s, int n) {
  const int64_t nn = static_cast<int64_t>(n) * n, P = static_cast<int64_t>(n) * (n + 1) / 2;
  double* T = mem_alloc_n<double>(2 * nn + P);
  double* Y = T + nn;
  double* M = Y + nn;
  // M = U^T (W2 + W2^T) U, from Y = W2 U.
  mat_mult_kernel(W2, U, Y, n, n, n, 1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(U, Y, T, n, n, n, -1, 1, 1, 1.0, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      M[static_cast<int64_t>(i) * (i + 1) / 2 + j] = T[i + static_cast<int64_t>(j) * n] + T[j + static_cast<int64_t>(i) * n];
  mat_sym_scale_invsqrt_deriv(M, s, n);
  // W = U M U^T.
  mat_mult_kernel(M, U, Y, n, n, n, 0, -1, 1, 1.0, 0.0);
  mat_mult_kernel(U, Y, W, n, n, n, 1, 1, 0, 1.0, 0.0);
  mem_free(T);
}
