// Dense form of the complex three-index files and the two fitting checks of
// the fitted entry (theory words TEST_VNNNN and TEST_VMNN): the stored
// integrals against the spinor Coulomb matrices of the fitting functions.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

void zsum(cplx* v, int64_t n) {
  double* d = reinterpret_cast<double*>(v);
  for (int64_t k = 0; k < 2 * n; k += 1 << 24)
    msg_op(d + k, static_cast<int>(std::min<int64_t>(1 << 24, 2 * n - k)), MSG_DOUBLE, 0, '+');
}

// The m spinor Coulomb matrices J_K of the unit coefficient vectors, full
// n x n by columns, J_K at K n^2 (every process takes part; the master's
// result counts).
cplx* unit_coulomb_matrices(const Basis* orb, const Basis* aux, int64_t n, int64_t m) {
  const int64_t t = tri(n);
  double* c = mem_alloc_n<double>(m * m);
  std::fill(c, c + m * m, 0.0);
  for (int64_t K = 0; K < m; ++K) c[K * m + K] = 1.0;
  cplx* Jp = mem_alloc_n<cplx>(t * m);
  std::fill(Jp, Jp + t * m, cplx(0.0, 0.0));
  fit_coulomb_matrix_spinor(orb, aux, Jp, c, static_cast<int>(m), 1e-12);
  cplx* J = mem_alloc_n<cplx>(n * n * m);
  for (int64_t K = 0; K < m; ++K)
    for (int64_t col = 0; col < n; ++col)
      for (int64_t r = 0; r <= col; ++r) {
        const cplx z = Jp[K * t + tri(col) + r];
        J[K * n * n + col * n + r] = z;
        J[K * n * n + r * n + col] = std::conj(z);
      }
  return J;
}

// The molecule and the fitting basis from the records, n = 2 N spin orbitals, m
// fitting functions and the unit Coulomb matrices J of the fitting functions.
struct FitRecords {
  Molecule* mol;
  Basis* aux;
  int64_t n, m;
  cplx* J;
};

FitRecords fit_records() {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* orb = bas_record_read(1, "Basis", mol);
  Basis* aux = bas_record_read(1, "Basis2", mol);
  const int64_t n = 2LL * orb->nfunc, m = aux->nfunc;
  return {mol, aux, n, m, unit_coulomb_matrices(orb, aux, n, m)};
}

}  // namespace

void ref_expand_fit_integrals(const char* index, const char* data, const char* dense_out, int full) {
  const FitIndex ix = ref_zhf_fit_index(index);
  const int c1 = ix.c1, c2 = ix.c2, n_own = ix.n_own;
  const int32_t *off = ix.off, *aoff = ix.aoff, *owned = ix.owned;
  const int64_t n = off[c1], m = aoff[c2], P = full ? n * n : tri(n);
  cplx* R = mem_alloc_n<cplx>(m * P + 1);
  cplx* V = mem_alloc_n<cplx>(n * m + 1);
  std::fill(R, R + m * P, cplx(0.0, 0.0));
  int64_t pos = 0;
  const int32_t* rec = owned + c1;
  for (int s = 0; s < n_own; ++s, rec += 2 + c1 + c2) {
    const int nJ = rec[0], nK = rec[1 + c1];
    const int32_t* J = rec + 1;
    const int32_t* K = rec + 2 + c1;
    int64_t fJ = 0, fK = 0;
    for (int w = 0; w < nJ; ++w) fJ += off[J[w] + 1] - off[J[w]];
    for (int w = 0; w < nK; ++w) fK += aoff[K[w] + 1] - aoff[K[w]];
    for (int p = off[owned[s]]; p < off[owned[s] + 1]; ++p) {
      store_read(data, 16 * pos, V, 16 * fJ * fK);
      pos += fJ * fK;
      int64_t q0 = 0;
      for (int w = 0; w < nJ; ++w)
        for (int q = off[J[w]]; q < off[J[w] + 1]; ++q, ++q0) {
          if (!full && q > p) continue;
          const int64_t pair = full ? static_cast<int64_t>(p) * n + q : tri(p) + q;
          int64_t k0 = 0;
          for (int u = 0; u < nK; ++u)
            for (int k = aoff[K[u]]; k < aoff[K[u] + 1]; ++k, ++k0) R[pair * m + k] = V[q0 * fK + k0];
        }
    }
  }
  zsum(R, m * P);
  if (msg_master) {
    std::printf("%s:\n", dense_out);
    mat_print_complex(R, static_cast<int>(m), static_cast<int>(P));
    store_write(dense_out, 0, R, 16 * m * P);
  }
  mem_free(ix.raw);
}

void ref_test_fit_four_index(const char* molecule, const char* basis, const char* fit_basis, const char* dense) {
  (void)molecule, (void)basis, (void)fit_basis;
  const FitRecords f = fit_records();
  const int64_t n = f.n, m = f.m, n2 = n * n;
  const cplx* J = f.J;
  double* V = mem_alloc_n<double>(tri(m));
  double* U = mem_alloc_n<double>(m * m);
  double* e = mem_alloc_n<double>(m);
  double* Vi = mem_alloc_n<double>(tri(m));
  fit_metric_matrix(f.aux, V);
  eig_sym_par(V, U, e, static_cast<int>(m));
  if (msg_master) mat_scale_columns(U, e, static_cast<int>(m), static_cast<int>(m), 1);
  mat_mult(U, U, Vi, static_cast<int>(m), static_cast<int>(m), static_cast<int>(m), 1, -1, 0, 1.0, 0.0);
  if (msg_master) {
    cplx* R = mem_alloc_n<cplx>(n2 * n2);
    cplx* T = mem_alloc_n<cplx>(n2 * m);
    store_read(dense, 0, R, 16 * n2 * n2);
    // T(pq, L) = sum_K J_K(q, p) Vinv(K, L); Delta = R - sum_L J_L(s, r) T(pq, L).
    std::fill(T, T + n2 * m, cplx(0.0, 0.0));
    for (int64_t K = 0; K < m; ++K)
      for (int64_t L = 0; L < m; ++L) {
        const double v = Vi[tri(std::max(K, L)) + std::min(K, L)];
        if (v == 0.0) continue;
        for (int64_t p = 0; p < n; ++p)
          for (int64_t q = 0; q < n; ++q) T[L * n2 + p * n + q] += v * J[K * n2 + p * n + q];  // J_K(q, p)
      }
    double worst = 0.0;
    for (int64_t p = 0; p < n; ++p)
      for (int64_t q = 0; q < n; ++q)
        for (int64_t r = 0; r < n; ++r)
          for (int64_t s = 0; s < n; ++s) {
            cplx f = 0.0;
            for (int64_t L = 0; L < m; ++L) f += J[L * n2 + r * n + s] * T[L * n2 + p * n + q];  // J_L(s, r)
            worst = std::max(worst, std::abs(R[((p * n + q) * n + r) * n + s] - f));
          }
    std::printf("max=%12.5e\n", worst);
  }
  mem_free(f.mol);
}

void ref_test_fit_three_index(const char* molecule, const char* basis, const char* fit_basis, const char* dense) {
  (void)molecule, (void)basis, (void)fit_basis;
  const FitRecords f = fit_records();
  const int64_t n = f.n, m = f.m, n2 = n * n;
  const cplx* J = f.J;
  if (msg_master) {
    // X(K, col n + row) = J_K(row, col): with J_K by columns that is J_K's
    // storage as it stands.
    cplx* X = mem_alloc_n<cplx>(m * n2);
    cplx* R = mem_alloc_n<cplx>(m * n2);
    for (int64_t K = 0; K < m; ++K)
      for (int64_t t = 0; t < n2; ++t) X[t * m + K] = J[K * n2 + t];
    std::printf("Rmnn:\n");
    mat_print_complex(X, static_cast<int>(m), static_cast<int>(n2));
    store_read(dense, 0, R, 16 * m * n2);
    double worst = 0.0;
    for (int64_t k = 0; k < m * n2; ++k) worst = std::max(worst, std::abs(R[k] - X[k]));
    std::printf("max=%12.5e\n", worst);
  }
  mem_free(f.mol);
}
