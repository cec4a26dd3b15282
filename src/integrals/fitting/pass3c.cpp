// Contraction passes over three-centre integrals recomputed for the owned
// atoms of the work plan: forward, V(a, i, K) = sum_b (ab|K) C(b, i) into a
// half-transformed array; reverse, X(b, i) = sum_{a,K} (ab|K) W(a, i, K) out
// of one.
#include <cstdint>
#include <cstdio>

#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/store3c_common.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// rows (i, j) at i + ncol j: the ncol values of row f of M (n rows, column
// i at i n) for every function f of the listed shells, in list order.
void rows_get(double* rows, const double* M, const int32_t* shells, int nshell, const int32_t* offsets, int n,
              int ncol) {
  // The copy also transposes. With offsets {0, 1, 4}, the list {1} and ncol = 2, functions 1 to 3
  // become j = 0 to 2, and column 1 of function 2 lands in rows[3].
  int64_t j = 0;
  for (int s = 0; s < nshell; ++s)
    for (int f = offsets[shells[s]]; f < offsets[shells[s] + 1]; ++f, ++j)
      for (int i = 0; i < ncol; ++i) rows[i + ncol * j] = M[f + static_cast<int64_t>(n) * i];
}
// The inverse of rows_get. It overwrites instead of adding, so rows must already contain the old
// values of M plus any increment; functions of unlisted shells keep their values.
void rows_put(double* M, const double* rows, const int32_t* shells, int nshell, const int32_t* offsets, int n,
              int ncol) {
  int64_t j = 0;
  for (int s = 0; s < nshell; ++s)
    for (int f = offsets[shells[s]]; f < offsets[shells[s] + 1]; ++f, ++j)
      for (int i = 0; i < ncol; ++i) M[f + static_cast<int64_t>(n) * i] = rows[i + ncol * j];
}

// Owned functions of this process.
int64_t owned_functions(const Fit3cWork& w, const Basis* orb) {
  int64_t F = 0;
  for (int s = 0; s < w.nowned; ++s) F += orb->shell_first[w.owned[s] + 1] - orb->shell_first[w.owned[s]];
  return F;
}

// Runs step(a, r) for every owned shell a after the partner slabs of its l
// block have been recomputed (r: the shell's first row in the block).
template <class Step>
void recompute_each_shell(Fit3cWork* w, const Basis* orb, const Basis* aux, const int32_t* owner,
                          const int32_t* partners, int relativistic, double thr1, Step step) {
  // Atoms, l and the shells within an l block are visited in a fixed order. Both passes access the
  // array sequentially through this loop, so they must be given the same owner table, or the
  // reverse pass would read another shell's data.
  for (int A = 0; A < orb->N; ++A) {
    if (owner[A] != msg_rank) continue;
    const AtomBasis* bA = orb->atoms[A];
    for (int l = 0; l <= bA->lmax; ++l) {
      const int rows = bA->l_count[l] * (2 * l + 1);
      if (rows == 0) continue;
      const int o_rows = fit_l_offset(bA, l);
      fit3c_partner_slabs(w, orb, partners, A, rows);
      // One recomputation covers all shells of this l on atom A; step then picks its shell out of
      // the slabs by row. For l = 2 the second shell (q = 1) starts at row 5.
      fit3c_fill_slabs(w, orb, aux, A, l, l, o_rows, relativistic, thr1);
      for (int q = 0; q < bA->l_count[l]; ++q) {
        const int a = orb->atom_first_shell[A] + bA->l_first[l] + q;
        step(a, q * (2 * l + 1));
      }
    }
  }
}

}  // namespace

void ri_3c_compute_a(const char* array, const char* matrix, const Basis* orb, const Basis* aux,
                     const int32_t* owner, const int32_t* partners, double thr, int k0, int ncol, int relativistic) {
  timer_op("Coulomb-type Integrals", '-');
  // The integrals are computed with a threshold a thousand times tighter than the one used to mark
  // shells: thr = 1e-9 gives 1e-12.
  const double thr1 = 0.001 * thr;
  const int S = orb->S, S2 = aux->S, n = orb->nfunc, naux = aux->nfunc;
  double* C = mem_alloc_n<double>(static_cast<int64_t>(n) * ncol * 2 + static_cast<int64_t>(naux) * ncol);
  double* CJ = C + static_cast<int64_t>(n) * ncol;
  double* V = CJ + static_cast<int64_t>(n) * ncol;
  Fit3cWork w = fit3c_work_begin(orb, aux, owner, fit_max_lblock(orb));
  const int64_t F = owned_functions(w, orb);
  // This is an upper bound: it counts a full auxiliary list and naux x ncol values for every owned
  // function, while the loop writes one list per shell and values for the listed functions only.
  store_alloc(array, 8 * (S2 + 2 * static_cast<int64_t>(S) + 5 + (S2 + 1) * F + static_cast<int64_t>(naux) * ncol * F));
  fit3c_write_head(array, orb, aux, w.owned, w.nowned);
  // Columns k0 to k0 + ncol - 1 are used. With n = 100 and k0 = 3 the read starts at byte 2400.
  if (msg_master) store_read(matrix, 8 * static_cast<int64_t>(n) * k0, C, 8 * static_cast<int64_t>(n) * ncol);
  msg_op(C, n * ncol, MSG_DOUBLE, 0, 'b');
  recompute_each_shell(&w, orb, aux, owner, partners, relativistic, thr1, [&](int a, int r) {
    fit3c_flag_shell(&w, orb, aux, a, r, nullptr, thr);
    // The record holds two lists: rec[0] counts the orbital shells that follow from rec[1], and
    // rec[S + 1] counts the auxiliary shells that follow from rec[S + 2].
    const int32_t* rec = w.record;
    // The list is written even when it is empty, before the early return below, because the
    // reverse pass reads one list for each owned shell.
    store_write(array, -1, rec + S + 1, 4 * (static_cast<int64_t>(S2) + 1));
    const int nK = static_cast<int>(la_blk_total_size(aux->shell_first, rec + S + 2, rec[S + 1]));
    const int nJ = static_cast<int>(la_blk_total_size(orb->shell_first, rec + 1, rec[0]));
    const int nfa = orb->shell_first[a + 1] - orb->shell_first[a];
    if (nK == 0) return;
    fit3c_gather_shell(&w, orb, aux, a, r);
    rows_get(CJ, C, rec + 1, rec[0], orb->shell_first, n, ncol);
    for (int i = 0; i < nfa; ++i) {
      // V(K, col) = sum_b G_i(K, b) C(b, col); nothing listed on the orbital side gives zeros.
      if (nJ > 0)
        mat_mult_kernel(w.gather + static_cast<int64_t>(i) * nJ * nK, CJ, V, nK, nJ, ncol, 1, -1, 1, 1.0, 0.0);
      else
        vec_set(V, nK * ncol, 0.0);
      // Each function of the shell gets its own nK x ncol block behind the list. A p shell with nK
      // = 10 and ncol = 4 appends three blocks of 320 bytes.
      store_write(array, -1, V, 8 * static_cast<int64_t>(nK) * ncol);
    }
  });
  fit3c_work_end(&w);
  mem_free(C);
  timer_op("Coulomb-type Integrals", '+');
}

void ri_3c_compute_b(const char* array, const char* matrix, const Basis* orb, const Basis* aux,
                     const int32_t* owner, const int32_t* partners, double thr, int k0, int ncol, int relativistic) {
  timer_op("Coulomb-type Integrals", '-');
  const double thr1 = 0.001 * thr;
  const int S = orb->S, S2 = aux->S, n = orb->nfunc, naux = aux->nfunc;
  const int64_t nX = static_cast<int64_t>(n) * ncol;
  // The last S2 + 1 doubles are used as 32-bit integers for the stored list, which needs only half
  // of that space.
  double* X = mem_alloc_n<double>(2 * nX + static_cast<int64_t>(naux) * ncol + S2 + 1);
  double* XJ = X + nX;
  double* W = XJ + nX;
  int32_t* stored = reinterpret_cast<int32_t*>(W + static_cast<int64_t>(naux) * ncol);
  vec_set(X, static_cast<int>(nX), 0.0);
  Fit3cWork w = fit3c_work_begin(orb, aux, owner, fit_max_lblock(orb));
  // Skips the head; from here on all reads continue at the current position.
  store_seek(array, fit3c_head_bytes(orb, aux), 0);
  recompute_each_shell(&w, orb, aux, owner, partners, relativistic, thr1, [&](int a, int r) {
    fit3c_flag_shell(&w, orb, aux, a, r, nullptr, thr);
    // The auxiliary shells are those the array lists, whatever the
    // recomputation marks: the blocks stay aligned with what was written.
    store_read(array, -1, stored, 4 * (static_cast<int64_t>(S2) + 1));
    // The count and the indices come from the store and are used as a loop bound and as subscripts
    // of aux_flags, so both are checked first.
    if (stored[0] < 0 || stored[0] > S2) {
      std::printf("%d: ri_3c_compute_b: '%s' holds %d auxiliary shells for orbital shell %d (of %d)\n", msg_rank,
                  array, stored[0], a, S2);
      msg_abort();
    }
    vec_iset(w.aux_flags, S2, 0);
    for (int k = 0; k < stored[0]; ++k) {
      if (stored[1 + k] < 0 || stored[1 + k] >= S2) {
        std::printf("%d: ri_3c_compute_b: '%s' lists auxiliary shell %d (of %d)\n", msg_rank, array, stored[1 + k],
                    S2);
        msg_abort();
      }
      w.aux_flags[stored[1 + k]] = 1;
    }
    int32_t* rec = w.record;
    // This replaces the auxiliary list made by fit3c_flag_shell, so the gathering below follows
    // the stored shells. The orbital list in rec[0] onwards stays as recomputed.
    rec[S + 1] = vec_inonzero_list(w.aux_flags, rec + S + 2, S2);
    const int nK = static_cast<int>(la_blk_total_size(aux->shell_first, rec + S + 2, rec[S + 1]));
    const int nJ = static_cast<int>(la_blk_total_size(orb->shell_first, rec + 1, rec[0]));
    const int nfa = orb->shell_first[a + 1] - orb->shell_first[a];
    // The forward pass wrote no values for such a shell, so leaving without a read keeps the
    // position right.
    if (nK == 0) return;
    fit3c_gather_shell(&w, orb, aux, a, r);
    // The current sums are loaded first, the products are added to them with factor 1.0, and
    // rows_put stores the totals back. Starting from zeros would lose what earlier shells
    // contributed to the same rows.
    rows_get(XJ, X, rec + 1, rec[0], orb->shell_first, n, ncol);
    for (int i = 0; i < nfa; ++i) {
      // The block is read even if no orbital shell is listed, since skipping it would shift every
      // later read.
      store_read(array, -1, W, 8 * static_cast<int64_t>(nK) * ncol);
      // X_J(col, b) += sum_K W(K, col) G_i(K, b).
      if (nJ > 0)
        mat_mult_kernel(W, w.gather + static_cast<int64_t>(i) * nJ * nK, XJ, ncol, nK, nJ, -1, 1, 1, 1.0, 1.0);
    }
    rows_put(X, XJ, rec + 1, rec[0], orb->shell_first, n, ncol);
  });
  fit3c_work_end(&w);
  // A row b can receive contributions from shells a owned by different processes, so each X is
  // only a partial sum until this point.
  msg_op(X, static_cast<int>(nX), MSG_DOUBLE, 0, '+');
  if (msg_master) store_write(matrix, 8 * static_cast<int64_t>(n) * k0, X, 8 * nX);
  mem_free(X);
  timer_op("Coulomb-type Integrals", '+');
}

void fit_3c_pass_front(const char* array, const char* matrix, const char* molecule, const char* basis,
                       const char* basis2, const char* owner_name, const char* partner_name, int k0, int ncol,
                       int direction, int relativistic, double thr) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  const int N = orb->N;
  // One allocation holds the N owners followed by the N x N partner table. Every process needs
  // both, as each compares the owners with its own rank.
  int32_t* owner = mem_alloc_n<int32_t>(N + static_cast<int64_t>(N) * N);
  int32_t* partners = owner + N;
  if (msg_master) {
    store_read(owner_name, 0, owner, 4 * static_cast<int64_t>(N));
    store_read(partner_name, 0, partners, 4 * static_cast<int64_t>(N) * N);
  }
  msg_op(partners, N * N, MSG_INT, 0, 'b');
  msg_op(owner, N, MSG_INT, 0, 'b');
  // Direction 1 runs the forward pass, which reads matrix and writes array; any other value runs
  // the reverse pass, which reads array and writes matrix.
  if (direction == 1)
    ri_3c_compute_a(array, matrix, orb, aux, owner, partners, thr, k0, ncol, relativistic);
  else
    ri_3c_compute_b(array, matrix, orb, aux, owner, partners, thr, k0, ncol, relativistic);
  mem_free(mol);
}
