// The two-centre Coulomb metric V_KL = (K|L) of the auxiliary basis: the
// whole packed matrix on the master, its inversion with an eigenvalue cut,
// products with vectors and the derivative terms, all atom pair by atom
// pair. A metric block depends only on the difference of its two atoms'
// positions: the derivatives by the second atom are minus those by the
// first, and a block of one atom with itself has none.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/hessian.hpp"
#include "integrals/engine/metric_block.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/fitting/fit_pass.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

struct AtomRange {
  int f, n;  // first function, number of functions
};
AtomRange atom_range(const Basis* b, int a) { return {b->atom_first[a], b->atom_first[a + 1] - b->atom_first[a]}; }

// rows (n_a x nvec, row index fastest) = the rows of atom a of nvec vectors of length n.
void rows_get(double* rows, const double* X, AtomRange r, int n, int nvec) {
  for (int k = 0; k < nvec; ++k)
    vec_copy(rows + static_cast<int64_t>(k) * r.n, X + static_cast<int64_t>(k) * n + r.f, r.n);
}
// The rows of atom a of nvec vectors += a rows.
void rows_add(double* X, const double* rows, AtomRange r, int n, int nvec, double a) {
  for (int k = 0; k < nvec; ++k)
    vec_axpy(X + static_cast<int64_t>(k) * n + r.f, rows + static_cast<int64_t>(k) * r.n, r.n, a);
}

// T_j = B X_i (n_j x nvec) and T_i = B^T X_j (n_i x nvec) for the n_j x n_i block B.
void block_products(const double* B, const double* Xi, const double* Xj, double* Tj, double* Ti, int nj, int ni,
                    int nvec) {
  mat_mult_kernel(B, Xi, Tj, nj, ni, nvec, 1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(B, Xj, Ti, ni, nj, nvec, -1, 1, 1, 1.0, 0.0);
}

// Per-l auxiliary lists of one atom with their harmonics filled (one
// allocation, released with mem_free(lists[0])).
void metric_lists(PrimitiveRecord** lists, int32_t* counts, const AtomBasis* basis, const double* centre) {
  prim_aux_list_atom(lists, counts, basis, centre, 1);
  prim_aux_hermite_sph(lists, counts, basis);
}

// The derivative passes of Y^T V X over the metric V: the auxiliary atom
// pairs j < i, i dealt by rank, each pair's nd derivative blocks from
// blocks(B, lj, li, j, i) contracted with the rows of X and Y into s[0 ..
// nd - 1], handed to add(s, j, i); out (nout doubles, master) is summed
// onto the master. The timer is the caller's.
template <class Blocks, class Add>
void metric_pair_pass(const Basis* aux, const double* X, const double* Y, double*& out, int64_t nout, int nvec,
                      int nd, Blocks blocks, Add add) {
  const int N = aux->N, n = aux->nfunc, nmax = aux->max_atom_func;
  const int64_t nv = static_cast<int64_t>(n) * nvec, sq = static_cast<int64_t>(nmax) * nmax,
                rv = static_cast<int64_t>(nmax) * nvec;
  double* own = nullptr;
  if (!msg_master) {
    own = mem_alloc_n<double>(2 * nv + nout);
    X = own;
    Y = own + nv;
    out = own + 2 * nv;
    vec_set(out, static_cast<int>(nout), 0.0);
  }
  double* B = mem_alloc_n<double>(nd * sq + 6 * rv);
  double* Xj = B + nd * sq;
  double* Xi = Xj + rv;
  double* Yj = Xi + rv;
  double* Yi = Yj + rv;
  double* Tj = Yi + rv;
  double* Ti = Tj + rv;
  msg_op(const_cast<double*>(X), static_cast<int>(nv), MSG_DOUBLE, 0, 'b');
  msg_op(const_cast<double*>(Y), static_cast<int>(nv), MSG_DOUBLE, 0, 'b');
  for (int i = msg_rank; i < N; i += msg_nproc) {
    const AtomRange ri = atom_range(aux, i);
    PrimitiveRecord* li;
    prim_atom_list_sph(&li, aux->xyz + 3 * i, aux->atoms[i]);
    rows_get(Xi, X, ri, n, nvec);
    rows_get(Yi, Y, ri, n, nvec);
    for (int j = 0; j < i; ++j) {
      const AtomRange rj = atom_range(aux, j);
      PrimitiveRecord* lj;
      prim_atom_list_sph(&lj, aux->xyz + 3 * j, aux->atoms[j]);
      blocks(B, lj, li, j, i);
      rows_get(Xj, X, rj, n, nvec);
      rows_get(Yj, Y, rj, n, nvec);
      const int64_t blk = static_cast<int64_t>(rj.n) * ri.n;
      double s[6];
      for (int d = 0; d < nd; ++d) {
        block_products(B + d * blk, Xi, Xj, Tj, Ti, rj.n, ri.n, nvec);
        s[d] = vec_dot(Yi, Ti, ri.n * nvec) + vec_dot(Yj, Tj, rj.n * nvec);
      }
      add(s, j, i);
      mem_free(lj);
    }
    mem_free(li);
  }
  msg_op(out, static_cast<int>(nout), MSG_DOUBLE, 0, '+');
  mem_free(own != nullptr ? own : B);
}

}  // namespace

void ri_metric_block_scatter(double* block, const double* cblock, int nr, int nc, int r0, int c0, int m1, int m2,
                             int c1, int c2, int s) {
  const int64_t nrc = static_cast<int64_t>(nr) * nc;
  const double* src = cblock;
  for (int b = 0; b < c2; ++b)
    for (int a = 0; a < c1; ++a)
      for (int t = 0; t < s; ++t)
        for (int q = 0; q < m2; ++q) {
          double* col = block + t * nrc + static_cast<int64_t>(c0 + b * m2 + q) * nr + r0 + a * m1;
          vec_copy(col, src, m1);
          src += m1;
        }
}

void ri_metric_pair_block(double* block, const AtomBasis* basis_j, const AtomBasis* basis_i,
                          PrimitiveRecord* const* lists_j, PrimitiveRecord* const* lists_i, const int32_t* counts_j,
                          const int32_t* counts_i) {
  const int nj = basis_j->nfunc, ni = basis_i->nfunc;
  vec_set(block, nj * ni, 0.0);
  for (int l2 = 0; l2 <= basis_i->lmax; ++l2) {
    const int c2 = basis_i->l_count[l2], m2 = 2 * l2 + 1;
    if (c2 == 0) continue;
    const int c0 = basis_i->con_first[basis_i->l_first[l2]];
    for (int l1 = 0; l1 <= basis_j->lmax; ++l1) {
      const int c1 = basis_j->l_count[l1], m1 = 2 * l1 + 1;
      if (c1 == 0) continue;
      const int r0 = basis_j->con_first[basis_j->l_first[l1]];
      double* cblock = mem_alloc_n<double>(static_cast<int64_t>(m1) * m2 * c1 * c2);
      herm_contract_metric(cblock, lists_j[l1], lists_i[l2], basis_j, basis_i, counts_j[l1], counts_i[l2], 0, l1, l2);
      ri_metric_block_scatter(block, cblock, nj, ni, r0, c0, m1, m2, c1, c2, 1);
      mem_free(cblock);
    }
  }
}

void fit_metric_matrix(const Basis* aux, double* V) {
  timer_op("Coulomb-type Integrals", '-');
  // The atom pairs j <= i are shared out (claimed where the processes share
  // memory); every element of the packed matrix lies in one pair's block, so
  // the sum onto the master adds zeros and gives the bits of one process.
  const int N = aux->N, n = aux->nfunc, nmax = aux->max_atom_func;
  const int64_t len = static_cast<int64_t>(n) * (n + 1) / 2;
  double* own = msg_master ? nullptr : mem_alloc_n<double>(std::max<int64_t>(len, 1));
  double* M = msg_master ? V : own;
  if (msg_nproc > 1) std::fill(M, M + len, 0.0);
  FitPairDeal deal;
  fit_pair_deal_start(aux, &deal, true);
  double* block = mem_alloc_n<double>(static_cast<int64_t>(nmax) * nmax);
  PrimitiveRecord* lists_i[kBasMaxL + 2];
  PrimitiveRecord* lists_j[kBasMaxL + 2];
  int32_t counts_i[kBasMaxL + 1], counts_j[kBasMaxL + 1];
  for (int64_t code; (code = fit_pair_next(&deal)) >= 0;) {
    const int i = static_cast<int>(code / N), j = static_cast<int>(code % N);
    const AtomRange ri = atom_range(aux, i), rj = atom_range(aux, j);
    metric_lists(lists_i, counts_i, aux->atoms[i], aux->xyz + 3 * i);
    metric_lists(lists_j, counts_j, aux->atoms[j], aux->xyz + 3 * j);
    ri_metric_pair_block(block, aux->atoms[j], aux->atoms[i], lists_j, lists_i, counts_j, counts_i);
    mat_block_copy(M, block, n, n, 0, rj.f, ri.f, rj.n, ri.n, 0);
    mem_free(lists_i[0]);
  }
  la_msg_doubles(M, len, 0, '+');
  mem_free(own != nullptr ? static_cast<void*>(own) : static_cast<void*>(deal.codes));
  timer_op("Coulomb-type Integrals", '+');
}

void fit_invert_metric(const char* molecule, const char* basis2, const char* shell_offsets, const char* result,
                       const char* moments, double cut) {
  timer_op("Inversion of V-Matrix", '0');
  timer_op("Inversion of V-Matrix", '-');
  Molecule* mol = mol_record_read(1, molecule);
  Basis* aux = bas_record_read(1, basis2, mol);
  const int n = aux->nfunc;
  if (shell_offsets != nullptr) store_write(shell_offsets, 0, aux->shell_first, 4 * (static_cast<int64_t>(aux->S) + 1));
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2, nn = static_cast<int64_t>(n) * n;
  // Master: packed V, eigenvectors (vector k at k n), eigenvalues, moments.
  double *V = nullptr, *U = nullptr, *e = nullptr, *mom = nullptr;
  if (msg_master) {
    V = mem_alloc_n<double>(np + nn + n + 4 * static_cast<int64_t>(n));
    U = V + np;
    e = U + nn;
    mom = e + n;
    int1e_function_moments(aux, mom);
  }
  fit_metric_matrix(aux, V);
  if (msg_master) {
    store_write(moments, 0, mom, 8 * 4 * static_cast<int64_t>(n));
    store_write(result, 8 * 2 * np, V, 8 * np);
  }
  eig_sym_par(V, U, e, n);
  int M = 0;
  if (msg_master) {
    // Eigenvalues ascend; those below the cut (and any that does not
    // compare) are dropped.
    while (M < n && !(e[M] >= cut)) ++M;
    const double vmax = n > 0 ? e[n - 1] : 0.0;
    std::printf(" vmax=%8.1e, vmin/vmax=%8.1e, M=%d\n", vmax, n > 0 ? e[0] / vmax : 0.0, M);
    mat_scale_columns(U + static_cast<int64_t>(M) * n, e + M, n, n - M, 1);  // u_k / sqrt(lambda_k)
  }
  msg_op(&M, 1, MSG_INT, 0, 'b');
  const double* Uk = msg_master ? U + static_cast<int64_t>(M) * n : nullptr;
  // V^-1 = sum over kept k of u_k u_k^T / lambda_k.
  mat_mult(Uk, Uk, V, n, n - M, n, 1, -1, 0, 1.0, 0.0);
  if (msg_master) {
    store_write(result, 0, V, 8 * np);
    for (int k = M; k < n; ++k) e[k] = std::sqrt(1.0 / e[k]);
    mat_scale_columns(U + static_cast<int64_t>(M) * n, e + M, n, n - M, 1);  // u_k lambda_k^(-1/4)
  }
  // V^-1/2 = sum over kept k of u_k u_k^T / sqrt(lambda_k).
  mat_mult(Uk, Uk, V, n, n - M, n, 1, -1, 0, 1.0, 0.0);
  if (msg_master) {
    store_write(result, 8 * np, V, 8 * np);
    mem_free(V);
  }
  mem_free(mol);
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
}

void fit_metric_times_vectors(const Basis* aux, const double* X, double* Y, int nvec) {
  timer_op("Coulomb-type Integrals", '-');
  const int N = aux->N, n = aux->nfunc, nmax = aux->max_atom_func;
  const int64_t nv = static_cast<int64_t>(n) * nvec;
  double* own = nullptr;
  if (!msg_master) {
    own = mem_alloc_n<double>(2 * nv);
    vec_set(own + nv, static_cast<int>(nv), 0.0);
    X = own;
    Y = own + nv;
  }
  double* block = mem_alloc_n<double>(static_cast<int64_t>(nmax) * nmax + 4 * static_cast<int64_t>(nmax) * nvec);
  double* Xj = block + static_cast<int64_t>(nmax) * nmax;
  double* Xi = Xj + static_cast<int64_t>(nmax) * nvec;
  double* Tj = Xi + static_cast<int64_t>(nmax) * nvec;
  double* Ti = Tj + static_cast<int64_t>(nmax) * nvec;
  msg_op(const_cast<double*>(X), static_cast<int>(nv), MSG_DOUBLE, 0, 'b');
  for (int i = msg_rank; i < N; i += msg_nproc) {
    const AtomRange ri = atom_range(aux, i);
    PrimitiveRecord* li;
    prim_atom_list_sph(&li, aux->xyz + 3 * i, aux->atoms[i]);
    rows_get(Xi, X, ri, n, nvec);
    for (int j = 0; j <= i; ++j) {
      const AtomRange rj = atom_range(aux, j);
      PrimitiveRecord* lj;
      prim_atom_list_sph(&lj, aux->xyz + 3 * j, aux->atoms[j]);
      herm_metric_block(block, lj, li, aux->atoms[j], aux->atoms[i]);
      rows_get(Xj, X, rj, n, nvec);
      block_products(block, Xi, Xj, Tj, Ti, rj.n, ri.n, nvec);
      rows_add(Y, Tj, rj, n, nvec, 1.0);
      if (j != i) rows_add(Y, Ti, ri, n, nvec, 1.0);
      mem_free(lj);
    }
    mem_free(li);
  }
  msg_op(Y, static_cast<int>(nv), MSG_DOUBLE, 0, '+');
  mem_free(own != nullptr ? own : block);
  timer_op("Coulomb-type Integrals", '+');
}

void fit_metric_gradient(const Basis* aux, const double* X, const double* Y, double* G, int nvec) {
  timer_op("Coulomb-type Gradient", '-');
  metric_pair_pass(
      aux, X, Y, G, 3 * aux->N, nvec, 3,
      [&](double* B, PrimitiveRecord* lj, PrimitiveRecord* li, int j, int i) {
        herm_metric_block_grad(B, lj, li, aux->atoms[j], aux->atoms[i]);
      },
      [&](const double* s, int j, int i) {
        for (int q = 0; q < 3; ++q) {
          G[3 * j + q] += s[q];
          G[3 * i + q] -= s[q];
        }
      });
  timer_op("Coulomb-type Gradient", '+');
}

void fit_metric_gradient_stored(const Basis* aux, const double* P, double* G) {
  timer_op("Coulomb-type Gradient", '-');
  const int N = aux->N, naux = aux->nfunc, nmax = aux->max_atom_func;
  const int64_t sq = static_cast<int64_t>(nmax) * nmax;
  double* own = nullptr;
  if (!msg_master) {
    own = mem_alloc_n<double>(3 * N);
    G = own;
    vec_set(G, 3 * N, 0.0);
  }
  double* B = mem_alloc_n<double>(4 * sq + static_cast<int64_t>(nmax) * naux);
  double* Pji = B + 3 * sq;
  double* slab = Pji + sq;
  for (int i0 = 0; i0 < N; i0 += msg_nproc) {
    fit_slabs_deal(P, slab, aux, i0, 1);
    const int i = i0 + msg_rank;
    if (i >= N) continue;
    const AtomRange ri = atom_range(aux, i);
    PrimitiveRecord* li;
    prim_atom_list_sph(&li, aux->xyz + 3 * i, aux->atoms[i]);
    for (int j = 0; j < i; ++j) {
      const AtomRange rj = atom_range(aux, j);
      fit_pair_blocks_get(Pji, slab, aux, j, i, 1, 1.0);
      PrimitiveRecord* lj;
      prim_atom_list_sph(&lj, aux->xyz + 3 * j, aux->atoms[j]);
      herm_metric_block_grad(B, lj, li, aux->atoms[j], aux->atoms[i]);
      const int blk = rj.n * ri.n;
      for (int q = 0; q < 3; ++q) {
        // The pair block and its transpose: twice the block's dot product.
        const double d = vec_dot(Pji, B + static_cast<int64_t>(q) * blk, blk);
        G[3 * j + q] += 2.0 * d;
        G[3 * i + q] -= 2.0 * d;
      }
      mem_free(lj);
    }
    mem_free(li);
  }
  msg_op(G, 3 * N, MSG_DOUBLE, 0, '+');
  mem_free(own != nullptr ? own : B);
  timer_op("Coulomb-type Gradient", '+');
}

void fit_metric_deriv1(const Basis* aux, const double* X, double* R, int nvec) {
  timer_op("Coulomb-type 1st Derivatives", '-');
  const int N = aux->N, n = aux->nfunc, nmax = aux->max_atom_func;
  const int64_t nv = static_cast<int64_t>(n) * nvec, nR = 3 * static_cast<int64_t>(N) * nv,
                sq = static_cast<int64_t>(nmax) * nmax, rv = static_cast<int64_t>(nmax) * nvec;
  double* own = nullptr;
  if (!msg_master) {
    own = mem_alloc_n<double>(nv + nR);
    X = own;
    R = own + nv;
    vec_set(R, static_cast<int>(nR), 0.0);
  }
  double* B = mem_alloc_n<double>(3 * sq + 4 * rv);
  double* Xj = B + 3 * sq;
  double* Xi = Xj + rv;
  double* Tj = Xi + rv;
  double* Ti = Tj + rv;
  msg_op(const_cast<double*>(X), static_cast<int>(nv), MSG_DOUBLE, 0, 'b');
  // Vector (k, q) of R: n doubles at (k 3N + q) n.
  auto vec = [&](int k, int q) { return R + (static_cast<int64_t>(k) * 3 * N + q) * n; };
  for (int i = msg_rank; i < N; i += msg_nproc) {
    const AtomRange ri = atom_range(aux, i);
    PrimitiveRecord* li;
    prim_atom_list_sph(&li, aux->xyz + 3 * i, aux->atoms[i]);
    rows_get(Xi, X, ri, n, nvec);
    for (int j = 0; j < i; ++j) {
      const AtomRange rj = atom_range(aux, j);
      PrimitiveRecord* lj;
      prim_atom_list_sph(&lj, aux->xyz + 3 * j, aux->atoms[j]);
      herm_metric_block_grad(B, lj, li, aux->atoms[j], aux->atoms[i]);
      rows_get(Xj, X, rj, n, nvec);
      const int64_t blk = static_cast<int64_t>(rj.n) * ri.n;
      for (int c = 0; c < 3; ++c) {
        block_products(B + c * blk, Xi, Xj, Tj, Ti, rj.n, ri.n, nvec);
        for (int k = 0; k < nvec; ++k) {
          const double* tj = Tj + static_cast<int64_t>(k) * rj.n;
          const double* ti = Ti + static_cast<int64_t>(k) * ri.n;
          double* Rj = vec(k, 3 * j + c);
          double* Ri = vec(k, 3 * i + c);
          vec_axpy(Rj + rj.f, tj, rj.n, 1.0);
          vec_axpy(Rj + ri.f, ti, ri.n, 1.0);
          vec_axpy(Ri + rj.f, tj, rj.n, -1.0);
          vec_axpy(Ri + ri.f, ti, ri.n, -1.0);
        }
      }
      mem_free(lj);
    }
    mem_free(li);
  }
  msg_op(R, static_cast<int>(nR), MSG_DOUBLE, 0, '+');
  mem_free(own != nullptr ? own : B);
  timer_op("Coulomb-type 1st Derivatives", '+');
}

void fit_metric_deriv2(const Basis* aux, const double* X, const double* Y, double* H, int nvec) {
  timer_op("Coulomb-type 2nd Derivatives", '-');
  const int64_t nH = static_cast<int64_t>(3 * aux->N) * (3 * aux->N + 1) / 2;
  metric_pair_pass(
      aux, X, Y, H, nH, nvec, 6,
      [&](double* B, PrimitiveRecord* lj, PrimitiveRecord* li, int j, int i) {
        herm_metric_block_deriv2(B, lj, li, aux->atoms[j], aux->atoms[i]);
      },
      // s: xx, xy, yy, xz, yz, zz by atom j
      [&](const double* s, int j, int i) { herm_hessian_add_2c(H, s, 3 * j, 3 * i); });
  timer_op("Coulomb-type 2nd Derivatives", '+');
}
