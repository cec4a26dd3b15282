// The model-potential atom (nucleus screened by the tabulated density of
// Z - 1 electrons) and the fit of an atomic density to the atom's s-type
// fitting functions.
#include <cmath>
#include <cstdio>

#include "moldata/basis.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "scf/atom.hpp"
#include "scf/atom_internal.hpp"

namespace {

int block_n(const AtomBasis* b, int k, bool rel) { return b->l_count[rel ? (k + 1) / 2 : k]; }

// Per-block packed arrays in one arena block.
struct PackedBlocks {
  double* base = nullptr;
  double* blk[2 * kAtomMaxBlocks] = {};
  PackedBlocks(const AtomBasis* b, bool rel, int per = 1) {
    int64_t total = 0;
    for (int k = 0; k < block_count(b, rel); ++k) total += static_cast<int64_t>(per) * atom_packed(block_n(b, k, rel));
    base = mem_alloc_n<double>(total);
    double* p = base;
    for (int k = 0; k < block_count(b, rel); ++k) {
      blk[k] = p;
      p += static_cast<int64_t>(per) * atom_packed(block_n(b, k, rel));
    }
  }
};

// Screening terms of element Z, or the run ends with the cause.
int screening_terms(double* alpha, double* w, int Z) {
  const int m = atom_gaussian_expansion(alpha, w, Z);
  if (m < 0) {
    std::printf("\n atom Z = %d: the screening-density table ends at Z = 102; this element needs an "
                "effective core potential\n", Z);
    msg_abort();
  }
  return m;
}

// Coefficients of the density sum_k weight_k C_k C_k^T of the blocks
// (weights from weight(k_block, orbital), the orbitals of a block taken in
// order up to the first of weight 0) over the s-type fitting functions:
// c = A^-1 b, b_f = sum_pq D_pq (pq|f).
template <class Weight>
void fit_blocks(double* const* C, double* c, const AtomBasis* b, const AtomBasis* fit, bool rel,
                void (*coulomb3)(double* const*, const AtomBasis*, const AtomBasis*), Weight weight) {
  const int nfs = atom_s_count(fit);
  if (nfs == 0) return;
  atom_check_fit_count(fit);
  PackedBlocks B3(b, rel, nfs);
  coulomb3(B3.blk, b, fit);
  double* A = mem_alloc_n<double>(atom_packed(nfs));
  atom_fit_metric(A, fit);
  double* rhs = mem_alloc_n<double>(nfs);
  vec_set(rhs, nfs, 0.0);
  for (int k = 0; k < block_count(b, rel); ++k) {
    const int n = block_n(b, k, rel), np = atom_packed(n);
    if (n == 0) continue;
    double* D = mem_alloc_n<double>(np);
    vec_set(D, np, 0.0);
    for (int o = 0; o < n; ++o) {
      const double wk = weight(k, o);
      if (wk == 0.0) break;
      mat_sym_rank2_update(D, C[k] + o * n, C[k] + o * n, n, 0, 0, wk, 1.0);
    }
    // Off-diagonal pairs stand for (t, u) and (u, t).
    for (int t = 0; t < n; ++t) D[atom_packed(t) + t] *= 0.5;
    for (int f = 0; f < nfs; ++f) rhs[f] += 2.0 * vec_dot(D, B3.blk[k] + static_cast<int64_t>(f) * np, np);
    mem_free(D);
  }
  atom_solve_metric(c, A, rhs, nfs);
  mem_free(B3.base);
}

}  // namespace

void atom_check_fit_count(const AtomBasis* fit) {
  const int nfs = atom_s_count(fit);
  if (nfs > kAtomMaxFitS) {
    std::printf("\n atom: %d s-type fitting functions on one atom, at most %d\n", nfs, kAtomMaxFitS);
    msg_abort();
  }
}

void atom_solve_metric(double* c, const double* A, const double* b, int n) {
  // A^-1 = V diag(1/e) V^T; an eigenvalue at or below 1e-14 of the largest
  // would turn the fit into noise.
  double* work = mem_alloc_n<double>(atom_packed(n) + n * n + n + n);
  double* V = work + atom_packed(n);
  double* e = V + n * n;
  double* y = e + n;
  vec_copy(work, A, atom_packed(n));
  eig_sym(work, V, e, n);
  const double emax = std::fabs(e[vec_idx_max_abs(e, n)]);
  if (!(e[0] > 1e-14 * emax)) {
    std::printf("\n atom: the Coulomb metric of the s-type fitting functions is singular (eigenvalue "
                "%.3e of %.3e)\n", e[0], emax);
    msg_abort();
  }
  // c = V diag(1/e) V^T b
  mat_sym_vec(V, b, y, n, n, -1, 1.0, 0.0);
  for (int k = 0; k < n; ++k) y[k] /= e[k];
  mat_sym_vec(V, y, c, n, n, 1, 1.0, 0.0);
  mem_free(work);
}

void atom_solve_block(double* C, double* e, const double* S, const double* H, int n, int Z, int block) {
  if (n == 0) return;
  const int np = atom_packed(n);
  double* A = mem_alloc_n<double>(np + n * n + n + n * n);
  double* U = A + np;
  double* s = U + n * n;
  double* HX = s + n;
  // S = U diag(s) U^T; X = U s^(-1/2) makes X^T S X = 1.
  vec_copy(A, S, np);
  eig_jacobi(A, U, s, n, 0);
  const double smax = std::fabs(s[vec_idx_max_abs(s, n)]);
  if (!(s[0] > 1e-14 * smax)) {
    std::printf("\n atom Z = %d: the overlap of the functions of block %d is singular (eigenvalue %.3e "
                "of %.3e)\n", Z, block, s[0], smax);
    msg_abort();
  }
  mat_scale_columns(U, s, n, n, 1);
  // H' = X^T H X (packed), diagonalised with the rotations applied to X.
  mat_mult_kernel(H, U, HX, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(U, HX, A, n, n, n, -1, 1, 0, 1.0, 0.0);
  eig_jacobi(A, U, e, n, n);
  vec_copy(C, U, n * n);
  mem_free(A);
}

void atom_one_electron(double* const* C, double* const* e, const AtomBasis* b, int Z, int four, double zeta) {
  double alpha[kAtomMaxScreening], w[kAtomMaxScreening];
  const int m = screening_terms(alpha, w, Z);
  const int nb = b->lmax + 1;
  PackedBlocks S(b, false), T(b, false), H(b, false);
  if (four == 0) {
    atom_overlap_blocks(S.blk, b);
    atom_kinetic_blocks(T.blk, b);
    atom_nuclear_blocks(H.blk, b, Z, zeta);
    atom_screening_blocks(H.blk, b, m, alpha, w);
  } else {
    atom_overlap_blocks_sr(S.blk, b);
    atom_kinetic_blocks_sr(T.blk, b);
    atom_nuclear_blocks_sr(H.blk, b, Z, zeta);
    atom_screening_blocks_sr(H.blk, b, m, alpha, w);
  }
  for (int l = 0; l < nb; ++l) {
    const int n = b->l_count[l];
    vec_axpy(H.blk[l], T.blk[l], atom_packed(n), 1.0);
    atom_solve_block(C[l], e[l], S.blk[l], H.blk[l], n, Z, l);
  }
  mem_free(S.base);

  // Sign: r R(r) positive where its modulus is largest on 129 radii from 0 to
  // 10 bohr, r_i = 10 (exp(0.1 i) - 1) / (exp(12.8) - 1).
  double* values[kAtomMaxBlocks];
  double* best[kAtomMaxBlocks];
  int64_t total = 0;
  for (int l = 0; l < nb; ++l) total += b->l_count[l];
  double* work = mem_alloc_n<double>(2 * total);
  {
    double* p = work;
    for (int l = 0; l < nb; ++l) {
      values[l] = p;
      best[l] = p + total;
      vec_set(best[l], b->l_count[l], 0.0);
      p += b->l_count[l];
    }
  }
  const double scale = 10.0 / (std::exp(12.8) - 1.0);
  for (int i = 0; i <= 128; ++i) {
    const double r = scale * (std::exp(0.1 * i) - 1.0);
    atom_radial_values(values, b, r);
    for (int l = 0; l < nb; ++l) {
      const int n = b->l_count[l];
      for (int k = 0; k < n; ++k) {
        const double u = r * vec_dot(C[l] + k * n, values[l], n);
        if (std::fabs(u) > std::fabs(best[l][k])) best[l][k] = u;
      }
    }
  }
  for (int l = 0; l < nb; ++l) {
    const int n = b->l_count[l];
    for (int k = 0; k < n; ++k)
      if (best[l][k] < 0.0) vec_scale(C[l] + k * n, n, -1.0);
  }
  mem_free(work);
}

void atom_one_electron_rel(double* const* C, double* const* e, const AtomBasis* b, int Z, double zeta) {
  double alpha[kAtomMaxScreening], w[kAtomMaxScreening];
  const int m = screening_terms(alpha, w, Z);
  PackedBlocks S(b, true), T(b, true), H(b, true);
  atom_overlap_blocks_rel(S.blk, b);
  atom_kinetic_blocks_rel(T.blk, b);
  atom_nuclear_blocks_rel(H.blk, b, Z, zeta);
  atom_screening_blocks_rel(H.blk, b, m, alpha, w);
  for (int k = 0; k < 2 * b->lmax + 1; ++k) {
    const int n = block_n(b, k, true);
    vec_axpy(H.blk[k], T.blk[k], atom_packed(n), 1.0);
    atom_solve_block(C[k], e[k], S.blk[k], H.blk[k], n, Z, k);
  }
  mem_free(S.base);
}

void atom_fit_density(double* const* C, double* const* occ, double* c, const AtomBasis* b, const AtomBasis* fit,
                      int four) {
  fit_blocks(C, c, b, fit, false, four == 0 ? atom_coulomb3_blocks : atom_coulomb3_blocks_sr,
             [&](int l, int k) { return (2 * l + 1) * occ[l][k]; });
}

void atom_fit_density_rel(double* const* C, double* const* occ, double* c, const AtomBasis* b,
                          const AtomBasis* fit) {
  // Block 2l (j = l + 1/2) holds l + 1 of the 2l + 1 electrons per m of the
  // shell, block 2l - 1 (j = l - 1/2) the other l.
  fit_blocks(C, c, b, fit, true, atom_coulomb3_blocks_rel, [&](int k, int o) {
    const int l = (k + 1) / 2;
    return (k % 2 == 0 ? l + 1 : l) * occ[l][o];
  });
}
