// Contractions of densities with the NDDO integral list, and the symmetric
// orthogonaliser S^-1/2 with the overlap weight of its derivative.
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/nddo/nddo_detail.hpp"

namespace {

using nddo_detail::pr;

// Visits the entries of the integral list in storage order:
// fn(k, mu, nu, la, si, p, q, one_centre).
template <typename Fn>
void for_each_entry(const int* first, int N, Fn fn) {
  // k counts only the entries handed to fn, so this loop order defines the layout of the integral
  // list, and a list built in another order would pair integrals with wrong indices. One atom with
  // 4 orbitals has 10 pairs and 55 entries; two such atoms give 55 + 100 + 55 = 210.
  int64_t k = 0;
  for (int A = 0; A < N; ++A)
    for (int B = 0; B <= A; ++B)
      for (int mu = first[A]; mu < first[A + 1]; ++mu)
        for (int nu = first[A]; nu <= mu; ++nu) {
          const int64_t p = pr(mu, nu);
          for (int la = first[B]; la < first[B + 1]; ++la)
            for (int si = first[B]; si <= la; ++si) {
              const int64_t q = pr(la, si);
              // Drops the mirrored half of a one-centre block, where (p|q) and (q|p) are the same
              // integral. For B < A the orbitals of B precede those of A, so q < p and nothing is
              // skipped.
              if (q > p) continue;
              fn(k++, mu, nu, la, si, p, q, A == B);
            }
        }
}

}  // namespace

void nddo_coulomb_add(double* F, const double* D, const double* G, const int* first, int N) {
  for_each_entry(first, N, [&](int64_t k, int mu, int nu, int la, int si, int64_t p, int64_t q, bool) {
    const double g = G[k];
    // The packed density holds each off-diagonal pair once, hence the factor 2 for mu != nu. With
    // mu != nu and la == si, F[q] gains 2 g D[p] while F[p] gains g D[q].
    F[q] += (mu != nu ? 2.0 : 1.0) * g * D[p];
    // An entry with q == p has no distinct mirror image; adding it here too would count it twice.
    if (q != p) F[p] += (la != si ? 2.0 : 1.0) * g * D[q];
  });
}

void nddo_exchange_sub(double* F, const double* D, const double* G, const int* first, int N) {
  const int n = first[N];
  // The four updates below reach a diagonal element from both triangles. Halving the diagonal now
  // and doubling it at the end leaves the incoming F unchanged while giving the new terms their
  // right weight.
  for (int i = 0; i < n; ++i) F[pr(i, i)] *= 0.5;
  for_each_entry(first, N, [&](int64_t k, int mu, int nu, int la, int si, int64_t p, int64_t q, bool) {
    double w = G[k];
    // Each coincidence of indices makes some of the four updates equal, and each halving removes
    // one such duplication. For four equal indices w = G/8, the four updates sum to G D/2, and the
    // final doubling gives G D.
    if (si == la) w *= 0.5;
    if (nu == mu) w *= 0.5;
    if (q == p) w *= 0.5;
    F[pr(nu, si)] -= w * D[pr(mu, la)];
    F[pr(nu, la)] -= w * D[pr(mu, si)];
    F[pr(mu, si)] -= w * D[pr(nu, la)];
    F[pr(mu, la)] -= w * D[pr(nu, si)];
  });
  for (int i = 0; i < n; ++i) F[pr(i, i)] *= 2.0;
}

void nddo_pair_density_coulomb(double* Gam, const double* D, const int* first, int N) {
  for_each_entry(first, N, [&](int64_t k, int mu, int nu, int la, int si, int64_t p, int64_t q, bool one) {
    // Assigns Gam where nddo_pair_density_exchange subtracts from it, so the Coulomb part has to
    // be formed first when both go into one array.
    const double v = (mu != nu ? 2.0 : 1.0) * (la != si ? 2.0 : 1.0) * D[p] * D[q];
    Gam[k] = one ? 0.5 * v : v;
  });
}

void nddo_pair_density_exchange(double* Gam, const double* D, const int* first, int N) {
  for_each_entry(first, N, [&](int64_t k, int mu, int nu, int la, int si, int64_t p, int64_t q, bool) {
    // Weight of the exchange products over the permutations of one entry, reduced by the same
    // three halvings as in nddo_exchange_sub. With four equal indices 4 D^2 becomes 0.5 D^2.
    double x = 2.0 * (D[pr(mu, la)] * D[pr(nu, si)] + D[pr(mu, si)] * D[pr(nu, la)]);
    if (si == la) x *= 0.5;
    if (nu == mu) x *= 0.5;
    if (q == p) x *= 0.5;
    Gam[k] -= x;
  });
}

void nddo_orthogonalize(double* Hx, const double* H, double* S, double* U, double* s, int n) {
  const int first[2] = {0, n};
  // A single block spanning all n functions, so the overlap is orthogonalised as a whole and not
  // atom by atom.
  nddo_sym_orthogonaliser(S, U, s, S, first, 1, n);
  nddo_transform_packed(Hx, S, H, n, 0.0);
}

void nddo_orth_overlap_weight(double* W, double* D, const double* X, const double* H, const double* U,
                              const double* s, int n) {
  const int64_t nn = static_cast<int64_t>(n) * n;
  // One allocation serves both n x n work matrices, so freeing T1 also releases W2.
  double* T1 = mem_alloc_n<double>(2 * nn);
  double* W2 = T1 + nn;
  // T1 = X D, W2 = H X D; D becomes X D X.
  mat_mult_kernel(X, D, T1, n, n, n, 0, 0, 1, 1.0, 0.0);
  mat_mult_kernel(H, T1, W2, n, n, n, 0, 1, 1, 1.0, 0.0);
  // Overwrites the caller's D, which is possible only because T1 already holds X D.
  mat_mult_kernel(T1, X, D, n, n, n, 1, 0, 0, 1.0, 0.0);
  nddo_overlap_weight(W, W2, U, s, n);
  mem_free(T1);
}

void nddo_print_populations(const double* Da, const double* Db, const int* first, int N) {
  std::printf(" pop:\n");
  for (int A = 0; A < N; ++A) {
    const int nA = first[A + 1] - first[A];
    // Relies on one shell per l in ascending order, shell l starting at offset l^2. An atom with 4
    // functions prints function 0, then the sum over functions 1 to 3.
    for (int l = 0; (l + 1) * (l + 1) <= nA; ++l) {
      double p = 0.0;
      for (int i = first[A] + l * l; i < first[A] + (l + 1) * (l + 1); ++i) p += Da[pr(i, i)] + Db[pr(i, i)];
      std::printf(" %8.5lf", p);
    }
    std::printf("\n");
  }
  std::vector<double> bo(static_cast<size_t>(N) * (N + 1) / 2, 0.0);
  for (int A = 0; A < N; ++A)
    for (int B = 0; B < A; ++B) {
      double s = 0.0;
      for (int i = first[B]; i < first[B + 1]; ++i)
        for (int j = first[A]; j < first[A + 1]; ++j) s += Da[pr(i, j)] * Da[pr(i, j)] + Db[pr(i, j)] * Db[pr(i, j)];
      // For equal spin densities this is the sum of squared total density elements: a single
      // off-diagonal element of 0.5 in each spin gives 2 (0.25 + 0.25) = 1. Diagonal entries stay
      // zero.
      bo[pr(A, B)] = 2.0 * s;
    }
  std::printf(" bond:\n");
  mat_print(bo.data(), N, 0);
  std::fflush(stdout);
}
