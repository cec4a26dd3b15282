// Density-fitted integrals, Coulomb and exchange matrices and MP2 of the
// in-memory reference path.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/reference/ref_incore.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

// Builds three-index integrals B and the inverse of the fitting metric, then contracts them into
// Coulomb and exchange matrices and a closed-shell MP2 energy. The setup must run first, since the
// other routines take its B and Vinv as inputs. B stores Naux values for each packed orbital pair
// p >= q, and Vinv is a packed lower triangle. The inverse metric is applied to one of the two B
// factors in each product, so B itself stays unfitted. Orbital coefficients are stored one orbital
// per row.
void ref_ri_setup(const Molecule* molecule, const Basis* basis, const Basis* fit, double* Enn, double* S, double* T,
                  double* H, double* Vinv, double* B) {
  if (msg_nproc > 1) msg_abort();
  const int Naux = fit->nfunc;
  ref_one_electron_setup(molecule, basis, Enn, S, T, H);
  timer_op("Coulomb-type Integrals", '0');
  fit_metric_matrix(fit, Vinv);
  fit_3c_incore_all(basis, fit, B, 1e-20);
  timer_op("Coulomb-type Integrals", 'r');
  timer_op("Diagonalization of V-Matrix", '0');
  timer_op("Diagonalization of V-Matrix", '-');
  // Eigenvectors and eigenvalues share one block, so freeing U also releases e.
  double* U = mem_alloc_n<double>(static_cast<int64_t>(Naux) * Naux + Naux);
  double* e = U + static_cast<int64_t>(Naux) * Naux;
  eig_sym(Vinv, U, e, Naux);
  std::printf(" vmin=%8.1e, vmax=%8.1e, vmin/vmax=%8.1e\n", e[0], e[Naux - 1], e[0] / e[Naux - 1]);
  // Written as a negated comparison so that a NaN eigenvalue also stops the run, before the square
  // roots below.
  if (!(e[0] > 0.0)) {
    std::printf("\n Error: the fitting metric is not positive definite (lowest eigenvalue %.3e)\n", e[0]);
    msg_abort();
  }
  // Scaling row k by 1/sqrt(e[k]) puts half of the inverse eigenvalue into each factor of the
  // product below, which then sums to U^T (1/e) U. An eigenvalue of 4 scales its row by 0.5 and so
  // enters with weight 0.25.
  for (int k = 0; k < Naux; ++k) {
    const double f = std::sqrt(1.0 / e[k]);
    for (int K = 0; K < Naux; ++K) U[static_cast<int64_t>(k) * Naux + K] *= f;
  }
  for (int K = 0; K < Naux; ++K)
    for (int L = 0; L <= K; ++L) {
      double s = 0.0;
      for (int k = 0; k < Naux; ++k) s += U[static_cast<int64_t>(k) * Naux + K] * U[static_cast<int64_t>(k) * Naux + L];
      // The metric is replaced by its inverse in place; this is possible because the sum reads
      // only U.
      Vinv[static_cast<int64_t>(K) * (K + 1) / 2 + L] = s;
    }
  mem_free(U);
  timer_op("Diagonalization of V-Matrix", '+');
  timer_op("Diagonalization of V-Matrix", 'r');
}

// X[(i N + p) Naux + K] = sum_q B[pq][K] C[i][q]. Each packed pair is visited once and serves both
// (p,q) and (q,p).
void ref_ri_half_transform(double* X, const double* B, const double* C, int N, int m, int Naux) {
  std::fill(X, X + static_cast<int64_t>(m) * N * Naux, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      const double* b = B + (static_cast<int64_t>(p) * (p + 1) / 2 + q) * Naux;
      for (int i = 0; i < m; ++i) {
        const double cq = C[static_cast<int64_t>(i) * N + q], cp = C[static_cast<int64_t>(i) * N + p];
        double* xp = X + (static_cast<int64_t>(i) * N + p) * Naux;
        double* xq = X + (static_cast<int64_t>(i) * N + q) * Naux;
        for (int K = 0; K < Naux; ++K) xp[K] += b[K] * cq;
        // A diagonal pair has no mirror image; without this test it would be counted twice.
        if (p != q)
          for (int K = 0; K < Naux; ++K) xq[K] += b[K] * cp;
      }
    }
}

namespace {

// K -= sum_i X_i^T Vinv X_i and g += sum_i Vinv X_i C_i over the first no
// orbitals of C.
void fitted_exchange(double* K, double* g, const double* C, const double* B, const double* Vinv, int N, int no,
                     int Naux) {
  // With no orbitals of this spin, K and g stay as the caller left them, which is why callers zero
  // both first.
  if (no < 1) return;
  const int64_t NA = static_cast<int64_t>(N) * Naux;
  // Room for no half-transformed slices plus one more, Y, which is reused for each orbital.
  double* X = mem_alloc_n<double>(NA * (no + 1));
  double* Y = X + NA * no;
  ref_ri_half_transform(X, B, C, N, no, Naux);
  for (int i = 0; i < no; ++i) {
    const double* Xi = X + NA * i;
    mat_mult_kernel(Vinv, Xi, Y, Naux, Naux, N, 0, 1, 1, 1.0, 0.0);
    mat_mult_kernel(Xi, Y, K, N, Naux, N, -1, 1, 0, -1.0, 1.0);
    const double* c = C + static_cast<int64_t>(i) * N;
    // Contracting the second index with the same orbital gives the fitted coefficients of its
    // density. As Y already contains Vinv, g needs no further metric step before the Coulomb
    // build.
    for (int p = 0; p < N; ++p)
      for (int L = 0; L < Naux; ++L) g[L] += Y[static_cast<int64_t>(p) * Naux + L] * c[p];
  }
  mem_free(X);
}

// Overwrites J with factor times B g, for the packed pairs only.
void fitted_coulomb(double* J, const double* g, const double* B, int N, int Naux, double factor) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  for (int64_t pq = 0; pq < P; ++pq) {
    double s = 0.0;
    for (int K = 0; K < Naux; ++K) s += B[pq * Naux + K] * g[K];
    J[pq] = factor * s;
  }
}

}  // namespace

void ref_ri_jk_closed(double* J, double* K, const double* C, const double* B, const double* Vinv, int N, int no,
                      int Naux) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  double* g = mem_alloc_n<double>(Naux);
  std::fill(g, g + Naux, 0.0);
  std::fill(K, K + P, 0.0);
  fitted_exchange(K, g, C, B, Vinv, N, no, Naux);
  // g counts each doubly occupied orbital once, hence the factor 2. K comes out negative, so J + K
  // is the two-electron part of the closed-shell Fock matrix.
  fitted_coulomb(J, g, B, N, Naux, 2.0);
  mem_free(g);
  std::printf("FK:\n");
  mat_print(K, N, 0);
}

void ref_ri_jk_open(double* J, double* Ka, double* Kb, const double* Ca, const double* Cb, const double* B,
                    const double* Vinv, int N, int na, int nb, int Naux) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  double* g = mem_alloc_n<double>(Naux);
  std::fill(g, g + Naux, 0.0);
  std::fill(Ka, Ka + P, 0.0);
  std::fill(Kb, Kb + P, 0.0);
  // Both calls add into the same g, so J below belongs to the total density and needs only factor
  // 1, while Ka and Kb stay separate by spin.
  fitted_exchange(Ka, g, Ca, B, Vinv, N, na, Naux);
  fitted_exchange(Kb, g, Cb, B, Vinv, N, nb, Naux);
  fitted_coulomb(J, g, B, N, Naux, 1.0);
  mem_free(g);
}

void ref_ri_mo_transform(double* Z, const double* B, const double* Co, const double* Cv, int N, int no, int nv,
                         int Naux) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  double* M = mem_alloc_n<double>(P + static_cast<int64_t>(N) * no + static_cast<int64_t>(nv) * no);
  double* Y = M + P;
  double* W = Y + static_cast<int64_t>(N) * no;
  for (int K = 0; K < Naux; ++K) {
    // B runs over K fastest, so the packed matrix for one K has to be gathered with stride Naux
    // before it can be multiplied.
    for (int64_t pq = 0; pq < P; ++pq) M[pq] = B[pq * Naux + K];
    mat_mult_kernel(M, Co, Y, N, N, no, 0, 1, 1, 1.0, 0.0);
    mat_mult_kernel(Cv, Y, W, nv, N, no, -1, 1, 1, 1.0, 0.0);
    // Z keeps K fastest, with pair index i nv + a, so all pairs of one occupied orbital form a
    // contiguous Naux x nv block.
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) Z[(static_cast<int64_t>(i) * nv + a) * Naux + K] = W[a + static_cast<int64_t>(nv) * i];
  }
  mem_free(M);
}

void ref_rimp2_energy(const double* B, const double* Vinv, const double* C, const double* e, double* E2, int N, int no,
                      int Naux) {
  timer_op("RI-MP2 Energy", '0');
  timer_op("RI-MP2 Energy", '-');
  const int nv = N - no;
  const int64_t zn = static_cast<int64_t>(Naux) * nv;
  // The extra element keeps the request nonzero when there are no virtual orbitals.
  double* Z = mem_alloc_n<double>(zn * no + zn + static_cast<int64_t>(nv) * nv + 1);
  double* Y = Z + zn * no;
  double* W = Y + zn;
  ref_ri_mo_transform(Z, B, C, C + static_cast<int64_t>(no) * N, N, no, nv, Naux);
  double E = 0.0;
  for (int i = 0; i < no; ++i) {
    // The metric is applied once per i and the result reused for every j <= i; Z_j must therefore
    // stay unfitted.
    if (nv > 0) mat_mult_kernel(Vinv, Z + zn * i, Y, Naux, Naux, nv, 0, 1, 1, 1.0, 0.0);
    for (int j = 0; j <= i; ++j) {
      // W[a nv + b] = (ia|jb) = sum_K Z_j(K, a) Y(K, b)
      if (nv > 0) mat_mult_kernel(Z + zn * j, Y, W, nv, Naux, nv, -1, 1, -1, 1.0, 0.0);
      double eij = 0.0;
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          // The first no entries of e are the occupied energies, followed by the virtual ones, in
          // the same order as the rows of C.
          const double d = e[i] + e[j] - e[no + a] - e[no + b];
          if (d == 0.0) {
            std::printf("\n Error: zero MP2 denominator for occupied %d, %d and virtual %d, %d\n", i, j, no + a, no + b);
            msg_abort();
          }
          const double w = W[static_cast<int64_t>(a) * nv + b];
          // The closed-shell term is w (2w - w') / d with w' = (ib|ja). The 4 and 0.5 double it,
          // because pair (j,i) gives the same sum as (i,j) and is not visited.
          eij += 4.0 * (w - 0.5 * W[static_cast<int64_t>(b) * nv + a]) * w / d;
        }
      // A diagonal pair occurs once in the full sum, so the doubling is undone. With one virtual,
      // w = 0.1 and d = -2, the loop gives -0.01 and the pair energy is -0.005.
      if (i == j) eij *= 0.5;
      E += eij;
      std::printf("E(%2d,%2d) = %10.7lf\n", j, i, eij);
    }
  }
  mem_free(Z);
  std::printf("E2 = %10.7lf\n", E);
  *E2 = E;
  timer_op("RI-MP2 Energy", '+');
  timer_op("RI-MP2 Energy", 'r');
}
