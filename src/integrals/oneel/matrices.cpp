// Whole one-electron matrices from the atom-pair kernels: overlap, kinetic
// energy, dipole and second moments (master only), and the per-function
// integrals and moments of a basis.
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_common.hpp"
#include "moldata/basis.hpp"
#include "moldata/units.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

namespace {

// Runs body(j, i, block) on the master for every atom pair j <= i of basis,
// block holding ncomp blocks of M^2 doubles (M the largest atom), inside the
// timer section; the other processes only take part in the timer calls.
template <class Body>
void master_pair_loop(const Basis* basis, int ncomp, Body body) {
  timer_op(kIntegrals, '-');
  if (msg_master) {
    const int64_t M = basis->max_atom_func;
    double* block = mem_alloc_n<double>(ncomp * M * M + 1);
    for (int i = 0; i < basis->N; ++i)
      for (int j = 0; j <= i; ++j) body(j, i, block);
    mem_free(block);
  }
  timer_op(kIntegrals, '+');
}

// Puts the pair block (functions of atom j fastest) as rows of atom j and
// columns of atom i into the packed symmetric matrix P.
void put_packed(double* P, double* block, const Basis* basis, int j, int i) {
  const int* off = basis->atom_first;
  mat_block_copy(P, block, 0, 0, 0, off[j], off[i], off[j + 1] - off[j], off[i + 1] - off[i], 0);
}

// The dipole blocks of the atom pair (j, i) about the origin: the kernel's
// S, x_A, y_A, z_A, each moment shifted by x = x_A + A_x S. Returns the
// size of one block; the moments follow S at blk + nb, + 2 nb, + 3 nb.
int64_t dipole_about_origin(double* blk, const Basis* basis, int j, int i, double thr) {
  const double* A = position(basis, j);
  int1e_dipole_pair_kernel(blk, basis->atoms[j], basis->atoms[i], A, position(basis, i), thr);
  const int64_t nb = static_cast<int64_t>(basis->atoms[j]->nfunc) * basis->atoms[i]->nfunc;
  for (int c = 0; c < 3; ++c) {
    double* m = blk + (c + 1) * nb;
    for (int64_t k = 0; k < nb; ++k) m[k] += A[c] * blk[k];
  }
  return nb;
}

}  // namespace

void int1e_overlap(const Basis* basis, double* S, double thr) {
  master_pair_loop(basis, 1, [&](int j, int i, double* blk) {
    int1e_overlap_pair_kernel(blk, basis->atoms[j], basis->atoms[i], position(basis, j), position(basis, i), thr);
    put_packed(S, blk, basis, j, i);
  });
}

void int1e_kinetic(const Basis* basis, double* T, double thr) {
  master_pair_loop(basis, 1, [&](int j, int i, double* blk) {
    int1e_kinetic_pair_kernel(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], blk, thr);
    put_packed(T, blk, basis, j, i);
  });
}

void int1e_overlap_b(const Basis* basis1, const Basis* basis2, double* S12, double thr) {
  timer_op(kIntegrals, '-');
  if (msg_master) {
    const int64_t M = basis1->max_atom_func > basis2->max_atom_func ? basis1->max_atom_func : basis2->max_atom_func;
    double* blk = mem_alloc_n<double>(M * M + 1);
    const int n1 = basis1->nfunc, n2 = basis2->nfunc;
    const int *off1 = basis1->atom_first, *off2 = basis2->atom_first;
    for (int i = 0; i < basis2->N; ++i)
      for (int j = 0; j < basis1->N; ++j) {
        int1e_overlap_pair_kernel(blk, basis1->atoms[j], basis2->atoms[i], position(basis1, j), position(basis1, i),
                                  thr);
        mat_block_copy(S12, blk, n1, n2, 1, off1[j], off2[i], off1[j + 1] - off1[j], off2[i + 1] - off2[i], 0);
      }
    mem_free(blk);
  }
  timer_op(kIntegrals, '+');
}

void int1e_dipole(const Basis* basis, double* D, double thr) {
  const int64_t np = tri(basis->nfunc);
  master_pair_loop(basis, 4, [&](int j, int i, double* blk) {
    const int64_t nb = dipole_about_origin(blk, basis, j, i, thr);
    for (int c = 0; c < 3; ++c) put_packed(D + c * np, blk + (c + 1) * nb, basis, j, i);
  });
}

void int1e_second_moments(const Basis* basis, double* Q, double thr) {
  const int64_t np = tri(basis->nfunc);
  master_pair_loop(basis, 10, [&](int j, int i, double* blk) {
    const double* A = position(basis, j);
    int1e_second_moment_pair_kernel(A, position(basis, i), basis->atoms[j], basis->atoms[i], blk, thr);
    const int64_t nb = static_cast<int64_t>(basis->atoms[j]->nfunc) * basis->atoms[i]->nfunc;
    const double* S = blk;
    const double* m1[3] = {blk + nb, blk + 2 * nb, blk + 3 * nb};
    // Blocks 4..9 about A: xx, yy, zz, xy, xz, yz; (a, b) the directions.
    static constexpr int dirs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    for (int q = 0; q < 6; ++q) {
      const int a = dirs[q][0], b = dirs[q][1];
      double* m = blk + (4 + q) * nb;
      // (x_a + A_a)(x_b + A_b) = x_a x_b + A_b x_a + A_a x_b + A_a A_b.
      for (int64_t k = 0; k < nb; ++k) m[k] += A[b] * m1[a][k] + A[a] * m1[b][k] + A[a] * A[b] * S[k];
      put_packed(Q + q * np, m, basis, j, i);
    }
  });
}

namespace {

// Puts C_j^T X C_i into the packed matrix P of the minimal basis: C_a the
// atom's first n_minimal atomic orbitals (functions as rows, row index
// fastest), X the pair block (functions of atom j fastest). work: M^2 doubles.
void put_minimal(double* P, const double* X, double* work, const Basis* basis, int j, int i) {
  const AtomBasis *Aj = basis->atoms[j], *Ai = basis->atoms[i];
  const int nj = Aj->nfunc, ni = Ai->nfunc, mj = Aj->n_minimal, mi = Ai->n_minimal;
  if (mj == 0 || mi == 0) return;
  double* T = work;                                   // X C_i, nj x mi
  double* B = work + static_cast<int64_t>(nj) * mi;  // C_j^T X C_i, mj x mi
  mat_mult_kernel(X, Ai->atomic_orbitals, T, nj, ni, mi, 1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(Aj->atomic_orbitals, T, B, mj, nj, mi, -1, 1, 1, 1.0, 0.0);
  const int32_t* first = bas_minimal_offset(basis);
  mat_block_copy(P, B, 0, 0, 0, first[j], first[i], mj, mi, 0);
}

}  // namespace

void int1e_overlap_transformed(const Basis* basis, double* S_min, double thr) {
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  master_pair_loop(basis, 3, [&](int j, int i, double* blk) {
    int1e_overlap_pair_kernel(blk, basis->atoms[j], basis->atoms[i], position(basis, j), position(basis, i), thr);
    put_minimal(S_min, blk, blk + M2, basis, j, i);
  });
}

void int1e_dipole_transformed(const Basis* basis, double* D_min, double thr) {
  const int64_t m = basis->n_minimal, npm = m * (m + 1) / 2;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  master_pair_loop(basis, 6, [&](int j, int i, double* blk) {
    const int64_t nb = dipole_about_origin(blk, basis, j, i, thr);
    for (int c = 0; c < 3; ++c) put_minimal(D_min + c * npm, blk + (c + 1) * nb, blk + 4 * M2, basis, j, i);
  });
}

void int1e_function_integrals(const Basis* basis, double* v) {
  if (!msg_master) return;
  for (int a = 0; a < basis->N; ++a) int1e_atom_function_integrals(basis->atoms[a], v + basis->atom_first[a]);
}

void int1e_function_moments(const Basis* basis, double* v) {
  if (!msg_master) return;
  const int n = basis->nfunc;
  double* w = mem_alloc_n<double>(4 * static_cast<int64_t>(basis->max_atom_func) + 1);
  for (int a = 0; a < basis->N; ++a) {
    const int na = basis->atoms[a]->nfunc, first = basis->atom_first[a];
    const double* R = position(basis, a);
    int1e_atom_function_moments(w, basis->atoms[a]);
    for (int k = 0; k < na; ++k) {
      v[first + k] = w[k];
      for (int c = 0; c < 3; ++c) v[(c + 1) * n + first + k] = w[(c + 1) * na + k] + R[c] * w[k];
    }
  }
  mem_free(w);
}

// ---- bases with two coefficient sets ---------------------------------------
// From the four blocks S11, T21, T12, T22 of int1e_st_pair_kernel: the
// metric S11 + T22/2 and the kinetic coupling c (T21 + T12) - c^2 T22.

void int1e_overlap_kinetic(const Basis* basis, double* out, int mode, double thr) {
  const int64_t np = tri(basis->nfunc), M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  master_pair_loop(basis, 4, [&](int j, int i, double* blk) {
    const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    double *S11 = blk, *T22 = blk + 3 * M2;
    int1e_st_pair_kernel(S11, blk + M2, blk + 2 * M2, T22, basis->atoms[j], basis->atoms[i], position(basis, j),
                         position(basis, i), thr);
    if (mode == 1) {
      vec_axpy(S11, T22, nb, 0.5);
      put_packed(out, S11, basis, j, i);
    } else {
      vec_scale(T22, nb, 0.5);
      put_packed(out, S11, basis, j, i);
      put_packed(out + np, T22, basis, j, i);
    }
  });
}

void int1e_overlap_kinetic_b(const Basis* basis1, const Basis* basis2, double* out, int mode, double thr) {
  timer_op(kIntegrals, '-');
  if (msg_master) {
    const int64_t M = basis1->max_atom_func > basis2->max_atom_func ? basis1->max_atom_func : basis2->max_atom_func;
    double* blk = mem_alloc_n<double>(4 * M * M + 1);
    double *S11 = blk, *T22 = blk + 3 * M * M;
    const int n1 = basis1->nfunc, n2 = basis2->nfunc;
    const int *off1 = basis1->atom_first, *off2 = basis2->atom_first;
    for (int i = 0; i < basis2->N; ++i)
      for (int j = 0; j < basis1->N; ++j) {
        const int nj = off1[j + 1] - off1[j], ni = off2[i + 1] - off2[i];
        int1e_st_pair_kernel(S11, blk + M * M, blk + 2 * M * M, T22, basis1->atoms[j], basis2->atoms[i],
                             position(basis1, j), position(basis1, i), thr);
        if (mode == 1) {
          vec_axpy(S11, T22, nj * ni, 0.5);
        } else {
          vec_scale(T22, nj * ni, 0.5);
          mat_block_copy(out + static_cast<int64_t>(n1) * n2, T22, n1, n2, 1, off1[j], off2[i], nj, ni, 0);
        }
        mat_block_copy(out, S11, n1, n2, 1, off1[j], off2[i], nj, ni, 0);
      }
    mem_free(blk);
  }
  timer_op(kIntegrals, '+');
}

void int1e_overlap_kinetic_c(const Basis* basis, double* out, int mode, double thr) {
  const int n = basis->nfunc;
  const int* off = basis->atom_first;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  master_pair_loop(basis, 4, [&](int j, int i, double* blk) {
    const int nj = off[j + 1] - off[j], ni = off[i + 1] - off[i], nb = nj * ni;
    double *T21 = blk + M2, *T12 = blk + 2 * M2, *T22 = blk + 3 * M2;
    int1e_st_pair_kernel(blk, T21, T12, T22, basis->atoms[j], basis->atoms[i], position(basis, j),
                         position(basis, i), thr);
    vec_scale(T21, nb, kLightSpeedModelAu);
    vec_scale(T12, nb, kLightSpeedModelAu);
    if (mode == 1) {
      // c T21 + c T12 - c^2 T22; the overlap S11 does not enter.
      vec_scale(T22, nb, -kLightSpeedModelAu2);
      vec_axpy(T22, T21, nb, 1.0);
      vec_axpy(T22, T12, nb, 1.0);
      put_packed(out, T22, basis, j, i);
    } else {
      // L(p, q) = c <p set 1| T |q set 2>: T12 as it is, T21 transposed.
      mat_block_copy(out, T12, n, n, 1, off[j], off[i], nj, ni, 0);
      mat_block_copy(out, T21, n, n, -1, off[j], off[i], nj, ni, 0);
    }
  });
}

void int1e_overlap_kinetic_field(const Basis* basis, double* out, int mode, double thr) {
  const int64_t np = tri(basis->nfunc), M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  // Four outputs of four blocks each: G11, G21, G12, G22.
  master_pair_loop(basis, 16, [&](int j, int i, double* blk) {
    const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    const double* A = position(basis, j);
    double *G11 = blk, *G22 = blk + 12 * M2;
    int1e_moments_pair_kernel(G11, blk + 4 * M2, blk + 8 * M2, G22, basis->atoms[j], basis->atoms[i], A,
                              position(basis, i), thr);
    vec_scale(G22, 4 * nb, 0.5);
    // Moments about the origin: x += A_x times the overlap-type block.
    for (double* G : {G11, G22})
      for (int c = 0; c < 3; ++c) vec_axpy(G + (c + 1) * nb, G, nb, A[c]);
    if (mode == 1) vec_axpy(G11, G22, 4 * nb, 1.0);
    for (int c = 0; c < 3; ++c) {
      put_packed(out + c * np, G11 + (c + 1) * nb, basis, j, i);
      if (mode != 1) put_packed(out + (3 + c) * np, G22 + (c + 1) * nb, basis, j, i);
    }
  });
}

// ---- magnetic-field terms ---------------------------------------------------
// Packed antisymmetric (code 2): position p(p+1)/2 + q, q < p, holds the
// element (q, p); the pair block (rows of atom j, columns of atom i) goes in
// as it stands.

namespace {

using MagneticPairKernel = void (*)(const double*, const double*, const AtomBasis*, const AtomBasis*, double*, double);

// The three packed antisymmetric matrices of one magnetic pair kernel.
void magnetic_matrices(const Basis* basis, double* K, double thr, MagneticPairKernel kernel) {
  const int64_t np = tri(basis->nfunc);
  const int* off = basis->atom_first;
  master_pair_loop(basis, 3, [&](int j, int i, double* blk) {
    const int nj = off[j + 1] - off[j], ni = off[i + 1] - off[i];
    kernel(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], blk, thr);
    for (int c = 0; c < 3; ++c)
      mat_block_copy(K + c * np, blk + static_cast<int64_t>(c) * nj * ni, 0, 0, 2, off[j], off[i], nj, ni, 0);
  });
}

}  // namespace

void int1e_overlap_magnetic(const Basis* basis, double* K, double thr) {
  magnetic_matrices(basis, K, thr, int1e_magnetic_overlap_pair_kernel);
}

void int1e_kinetic_magnetic(const Basis* basis, double* K, double thr) {
  magnetic_matrices(basis, K, thr, int1e_magnetic_kinetic_pair_kernel);
}
