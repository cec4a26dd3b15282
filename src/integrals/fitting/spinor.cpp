// The fitted Coulomb passes of two-component densities over spinors: a
// complex density enters the relativistic component sets the way a real one
// does with one component (the plain set and, with the factor 1/4, the
// small-component sets), its spin-free part feeding sets 0 and 1 and its
// spin components sets 2 to 4. The auxiliary side stays real.
//
// Spinor slab of atom a: rows 0 .. 2(f_a + n_a) - 1 crossed with the 2 n_a
// spinors of atom a, element (r, c) at r + 2 (f_a + n_a) c, holding the
// packed Hermitian matrix's element (r, 2 f_a + c); nvec slabs follow one
// another. Spinor pair block (j, i): 2 n_j x 2 n_i, rows 2 f_j .. of the
// slab of atom i.
#include <complex>
#include <cstdint>

#include "integrals/engine/coul3c.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/fitting/fit_pass.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

int64_t zslab_size(const Basis* b, int a) { return 4 * fit_slab_size(b, a); }

int64_t hermitian_size(const Basis* b) { return static_cast<int64_t>(b->nfunc) * (2 * b->nfunc + 1); }

// The spinor slabs of atom a of nvec packed Hermitian matrices M (dir 1:
// out of them into slab; dir 0: slab into them).
void zslab_copy(cplx* M, cplx* slab, const Basis* b, int a, int nvec, int dir) {
  const int f = b->atom_first[a], na = b->atom_first[a + 1] - f;
  const int64_t size = zslab_size(b, a), nh = hermitian_size(b);
  for (int k = 0; k < nvec; ++k) mat_zblock_copy(M + k * nh, slab + k * size, 0, 0, 0, 0, 2 * f, 2 * (f + na), 2 * na, dir);
}

// Density passes: the slabs of the cycle dealt out as in fit_density_loop;
// pair(j, i, blocks) receives per density the spinor pair block (times 2
// for j != i) at 2 k, and room for a second block at 2 k + 1 (blocks 4 n_j
// n_i complex numbers apart).
template <class Pair>
void zdensity_loop(const Basis* orb, const cplx* D, int nvec, cplx* slab, cplx* blocks, Pair pair) {
  const int N = orb->N;
  for (int i0 = 0; i0 < N; i0 += msg_nproc) {
    if (msg_master) {
      for (int p = msg_nproc - 1; p >= 0; --p) {
        const int a = i0 + p;
        if (a >= N) continue;
        zslab_copy(const_cast<cplx*>(D), slab, orb, a, nvec, 1);
        if (p != 0) msg_op(slab, static_cast<int>(2 * zslab_size(orb, a) * nvec), MSG_DOUBLE, p, 's');
      }
    } else if (i0 + msg_rank < N) {
      msg_op(slab, static_cast<int>(2 * zslab_size(orb, i0 + msg_rank) * nvec), MSG_DOUBLE, 0, 'r');
    }
    const int i = i0 + msg_rank;
    if (i >= N) continue;
    const int fi = orb->atom_first[i], ni = orb->atom_first[i + 1] - fi, rows = 2 * (fi + ni);
    for (int j = 0; j <= i; ++j) {
      const int fj = orb->atom_first[j], nj = orb->atom_first[j + 1] - fj;
      const int64_t nb = 4 * static_cast<int64_t>(nj) * ni;
      for (int k = 0; k < nvec; ++k) {
        cplx* dst = blocks + 2 * k * nb;
        const cplx* src = slab + k * zslab_size(orb, i) + 2 * fj;
        for (int c = 0; c < 2 * ni; ++c) vec_zcopy(dst + static_cast<int64_t>(c) * 2 * nj, src + static_cast<int64_t>(c) * rows, 2 * nj);
        if (j != i) vec_zscale(dst, static_cast<int>(nb), 2.0, 0.0);
      }
      pair(j, i, nb, blocks);
    }
  }
}

// Block (k, 1) = block (k, 0) / 4 for the nvec spinor density pairs of nb
// numbers each: the small-component sets.
void small_component_sets(cplx* B, int64_t nb, int nvec) {
  for (int k = 0; k < nvec; ++k) {
    vec_zcopy(B + (2 * k + 1) * nb, B + 2 * k * nb, static_cast<int>(nb));
    vec_zscale(B + (2 * k + 1) * nb, static_cast<int>(nb), 0.25, 0.0);
  }
}

}  // namespace

// Kept beside the real passes: complex slabs and blocks (zdensity_loop) with their own layout.
void fit_density_projection_spinor(const Basis* orb, const Basis* aux, const cplx* D, double* g, int nvec,
                                   double threshold) {
  fit_check_bases("fit_density_projection_spinor", orb, aux);
  timer_op("Coulomb-type Integrals", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc;
  const int64_t sq = static_cast<int64_t>(nmax) * nmax;
  cplx* slab = mem_alloc_n<cplx>(4 * static_cast<int64_t>(n) * nmax * nvec + 8 * sq * nvec);
  cplx* blocks = slab + 4 * static_cast<int64_t>(n) * nmax * nvec;
  double* rows = mem_alloc_n<double>(static_cast<int64_t>(aux->max_atom_func) * nvec);
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, nullptr, nvec, rows);
  zdensity_loop(orb, D, nvec, slab, blocks, [&](int j, int i, int64_t nb, cplx* B) {
    small_component_sets(B, nb, nvec);
    fit_pair_list_run(orb, j, i, threshold, 2, nvec, [&](PrimitiveRecord* pairs, int32_t np) {
      prim_pair_expand_spinor(pairs, np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], B, nvec);
      for (int a = 0; a < N; ++a) herm_pair_aux_coulomb(L.l1[a], L.l2[a], pairs, L.count[a], np, nvec, threshold);
    });
  });
  double* own = msg_master ? g : mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec);
  for (int a = N - 1; a >= 0; --a) fit_aux_lists_fill(L, aux, a, own, nvec, rows, 1);
  msg_op(own, naux * nvec, MSG_DOUBLE, 0, '+');
  mem_free(slab);
  timer_op("Coulomb-type Integrals", '+');
}

void fit_coulomb_matrix_spinor(const Basis* orb, const Basis* aux, cplx* J, const double* c, int nvec,
                               double threshold) {
  fit_check_bases("fit_coulomb_matrix_spinor", orb, aux);
  timer_op("Coulomb-type Integrals", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc;
  const int64_t sq = static_cast<int64_t>(nmax) * nmax, zslab = 4 * static_cast<int64_t>(n) * nmax;
  cplx* slab = mem_alloc_n<cplx>((nvec + 1) * zslab + 8 * sq * nvec);
  cplx* spare = slab + nvec * zslab;
  cplx* blocks = spare + zslab;
  double* rows = mem_alloc_n<double>(static_cast<int64_t>(aux->max_atom_func) * nvec);
  if (!msg_master) c = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec);
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  for (int i0 = 0; i0 < N; i0 += msg_nproc) {
    const int i = i0 + msg_rank;
    if (i < N) {
      const int fi = orb->atom_first[i], ni = orb->atom_first[i + 1] - fi, srows = 2 * (fi + ni);
      const int64_t size = zslab_size(orb, i);
      vec_zset(slab, static_cast<int>(size * nvec), 0.0, 0.0);
      for (int j = 0; j <= i; ++j) {
        const int fj = orb->atom_first[j], nj = orb->atom_first[j + 1] - fj;
        const int64_t nb = 4 * static_cast<int64_t>(nj) * ni;
        const bool any = fit_pair_list_run(orb, j, i, threshold, 2, nvec, [&](PrimitiveRecord* pairs, int32_t np) {
          for (int a = 0; a < N; ++a)
            herm_pair_aux_coulomb_b(pairs, L.l1[a], L.l2[a], np, L.count[a], nvec, 0, threshold);
          prim_pair_contract_spinor(pairs, np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i],
                                    blocks, nvec);
        });
        if (!any) continue;
        for (int k = 0; k < nvec; ++k) {
          cplx* b0 = blocks + 2 * k * nb;
          vec_zaxpy(b0, b0 + nb, static_cast<int>(nb), 0.25, 0.0);
          cplx* dst = slab + k * size + 2 * fj;
          for (int col = 0; col < 2 * ni; ++col)
            vec_zcopy(dst + static_cast<int64_t>(col) * srows, b0 + static_cast<int64_t>(col) * 2 * nj, 2 * nj);
        }
      }
    }
    // Collection: the master adds its own slabs and every worker's into J.
    if (!msg_master) {
      if (i < N) msg_op(slab, static_cast<int>(2 * zslab_size(orb, i) * nvec), MSG_DOUBLE, 0, 's');
      continue;
    }
    for (int p = 0; p < msg_nproc && i0 + p < N; ++p) {
      const int a = i0 + p;
      const int64_t size = zslab_size(orb, a);
      if (p != 0) msg_op(slab, static_cast<int>(2 * size * nvec), MSG_DOUBLE, p, 'r');
      for (int k = 0; k < nvec; ++k) {
        zslab_copy(J + k * hermitian_size(orb), spare, orb, a, 1, 1);
        vec_zaxpy(spare, slab + k * size, static_cast<int>(size), 1.0, 0.0);
        zslab_copy(J + k * hermitian_size(orb), spare, orb, a, 1, 0);
      }
    }
  }
  mem_free(slab);
  timer_op("Coulomb-type Integrals", '+');
}

void fit_coulomb_gradient_spinor(const Basis* orb, const Basis* aux, double* G, const cplx* D, const double* c,
                                 int nvec, double threshold) {
  fit_check_bases("fit_coulomb_gradient_spinor", orb, aux);
  timer_op("Coulomb-type Gradient", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc;
  const int64_t sq = static_cast<int64_t>(nmax) * nmax;
  double* own = fit_gradient_room(aux, nvec, N, &c, &G);
  cplx* slab = mem_alloc_n<cplx>(4 * static_cast<int64_t>(n) * nmax * nvec + 8 * sq * nvec);
  cplx* blocks = slab + 4 * static_cast<int64_t>(n) * nmax * nvec;
  double* rows = mem_alloc_n<double>(static_cast<int64_t>(aux->max_atom_func) * nvec);
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  zdensity_loop(orb, D, nvec, slab, blocks, [&](int j, int i, int64_t nb, cplx* B) {
    small_component_sets(B, nb, nvec);
    fit_pair_list_run(orb, j, i, threshold, 3, 6 * nvec, [&](PrimitiveRecord* pairs, int32_t np) {
      prim_pair_expand_spinor_grad(pairs, np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], B,
                                   nvec);
      fit_pair_gradient_add(G, L, pairs, np, nvec, N, j, i, threshold);
    });
  });
  msg_op(G, 3 * N, MSG_DOUBLE, 0, '+');
  if (own != nullptr)
    mem_free(own);
  else
    mem_free(slab);
  timer_op("Coulomb-type Gradient", '+');
}
