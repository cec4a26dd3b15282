// The stored three-centre file: every process computes the integrals (ab|K)
// of the orbital shells a it owns with all partner shells b and all
// auxiliary shells K, screens them shell by shell and appends one index
// record and one dense block per owned shell to its own store.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/store3c_common.hpp"
#include "integrals/twoel/common.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

// ---- block routines ----------------------------------------------------------

namespace {

double max_abs(const double* x, int n) { return vec_max_abs(x, n); }
double max_abs(const cplx* z, int n) { return vec_zmax_abs(z, n); }

// The real and complex block routines differ only in the value type.
template <class T>
void block_scatter(T* target, const T* cblock, int n_C, int n_B, int o_C, int o_B, int o_A, int m_C, int m_B, int m_A,
                   int c_C, int c_B, int c_A, double thr1, const char* routine) {
  const int sub = m_A * m_B * m_C;
  // src walks the contraction blocks in storage order, iC fastest, then iB, then iA. It advances
  // in the loop header so that the continue below still steps past a screened block.
  const T* src = cblock;
  for (int iA = 0; iA < c_A; ++iA)
    for (int iB = 0; iB < c_B; ++iB)
      for (int iC = 0; iC < c_C; ++iC, src += sub) {
        // The check precedes the screening because a comparison with NaN is false, so a NaN could
        // otherwise be skipped as a small block. sizeof(T) / 8 is 1 for double and 2 for cplx,
        // which covers real and imaginary parts.
        fit_check_finite(reinterpret_cast<const double*>(src), static_cast<int64_t>(sub) * (sizeof(T) / 8), routine);
        // A skipped block leaves its target elements as they were, so the target has to be zeroed
        // beforehand, as triple and fit3c_partner_slabs do.
        if (!(max_abs(src, sub) > thr1)) continue;
        for (int pA = 0; pA < m_A; ++pA)
          for (int pB = 0; pB < m_B; ++pB) {
            const int64_t fA = o_A + iA * m_A + pA, fB = o_B + iB * m_B + pB;
            // Target element (fA, fB, fC) lies at (fA n_B + fB) n_C + fC. With n_B = 5, n_C = 20,
            // fA = 2, fB = 1 and o_C + iC m_C = 6, the run starts at 11 * 20 + 6 = 226.
            std::copy_n(src + (pA * m_B + pB) * m_C, m_C, target + (fA * n_B + fB) * n_C + o_C + iC * m_C);
          }
      }
}

// Marks the auxiliary and partner shells that have at least one element above thr in the nf_a rows
// of one partner's slab. Flags are raised but not cleared here, so several partners can add to the
// same aux_flags after the caller has zeroed them. orb_flags and orb_offsets start at the
// partner's first shell.
template <class T>
void flag_significant(const T* slice, int32_t* aux_flags, int32_t* orb_flags, const int32_t* aux_offsets,
                      const int32_t* orb_offsets, int S2, int nshell_B, int nf_a, double thr) {
  const int nB = orb_offsets[nshell_B] - orb_offsets[0], naux = aux_offsets[S2];
  for (int i = 0; i < nf_a; ++i)
    for (int b = 0; b < nshell_B; ++b)
      for (int j = orb_offsets[b] - orb_offsets[0]; j < orb_offsets[b + 1] - orb_offsets[0]; ++j) {
        const T* v = slice + (static_cast<int64_t>(i) * nB + j) * naux;
        for (int K = 0; K < S2; ++K)
          for (int k = aux_offsets[K]; k < aux_offsets[K + 1]; ++k) {
            const double x = std::abs(v[k]);
            if (x > thr) {
              // The two flags are independent, and the stored block is the full product of both
              // lists: if (b, K) = (0, 2) and (1, 5) are large, (0, 5) and (1, 2) are kept as
              // well.
              aux_flags[K] = 1;
              orb_flags[b] = 1;
            } else if (std::isnan(x)) {
              // A NaN fails x > thr and lands in this branch; without it the value would count as
              // negligible and drop out unnoticed.
              std::printf("%d: three-centre integral of orbital shell %d, auxiliary function %d is not a number\n",
                          msg_rank, b, k);
              msg_abort();
            }
          }
      }
}

// Packs the flagged shells of one partner slab into a dense block of nf_a rows, each F_orb orbital
// by F_aux auxiliary functions. Unlike in flag_significant, orb_flags and orb_offsets cover all S
// shells, because this partner's place depends on the flagged shells of the others. The flags must
// therefore be final before the first partner is gathered.
template <class T>
void gather_significant(T* out, const T* slice, const int32_t* aux_flags, const int32_t* orb_flags,
                        const int32_t* aux_offsets, const int32_t* orb_offsets, int S2, int first_shell_B,
                        int nshell_B, int S, int nf_a) {
  int64_t F_aux = 0, F_before = 0, F_after = 0;
  for (int K = 0; K < S2; ++K)
    if (aux_flags[K]) F_aux += aux_offsets[K + 1] - aux_offsets[K];
  int64_t F_B = 0;
  for (int b = 0; b < S; ++b) {
    if (!orb_flags[b]) continue;
    const int nb = orb_offsets[b + 1] - orb_offsets[b];
    if (b < first_shell_B)
      F_before += nb;
    else if (b >= first_shell_B + nshell_B)
      F_after += nb;
    else
      F_B += nb;
  }
  const int64_t F_orb = F_before + F_B + F_after;
  const int fB0 = orb_offsets[first_shell_B], nB = orb_offsets[first_shell_B + nshell_B] - fB0,
            naux = aux_offsets[S2];
  for (int i = 0; i < nf_a; ++i) {
    // Room is left for the flagged functions ahead of this partner, so partners may come in any
    // order without overlap. With F_orb = 10, F_before = 4 and F_aux = 6, row i = 1 starts at (10
    // + 4) * 6 = 84.
    T* o = out + (i * F_orb + F_before) * F_aux;
    for (int b = first_shell_B; b < first_shell_B + nshell_B; ++b) {
      if (!orb_flags[b]) continue;
      for (int j = orb_offsets[b] - fB0; j < orb_offsets[b + 1] - fB0; ++j) {
        const T* v = slice + (static_cast<int64_t>(i) * nB + j) * naux;
        for (int K = 0; K < S2; ++K) {
          if (!aux_flags[K]) continue;
          const int len = aux_offsets[K + 1] - aux_offsets[K];
          std::copy_n(v + aux_offsets[K], len, o);
          o += len;
        }
      }
    }
  }
}

}  // namespace

// n_A does not enter the addressing, since A is the slowest index. thr1 follows o_C here but comes
// last in the complex twin, so argument lists cannot be carried over between the two.
void ri_3c_block_scatter(double* target, const double* cblock, int n_C, int n_B, int n_A, int o_C, double thr1,
                         int o_B, int o_A, int m_C, int m_B, int m_A, int c_C, int c_B, int c_A) {
  (void)n_A;
  block_scatter(target, cblock, n_C, n_B, o_C, o_B, o_A, m_C, m_B, m_A, c_C, c_B, c_A, thr1, "ri_3c_block_scatter");
}

void ri_3c_block_scatter_complex(cplx* target, const cplx* cblock, int n_C, int n_B, int n_A, int o_C, int o_B,
                                 int o_A, int m_C, int m_B, int m_A, int c_C, int c_B, int c_A, double thr1) {
  (void)n_A;
  block_scatter(target, cblock, n_C, n_B, o_C, o_B, o_A, m_C, m_B, m_A, c_C, c_B, c_A, thr1,
                "ri_3c_block_scatter_complex");
}

void ri_3c_flag_significant(const double* slice, int32_t* aux_flags, int32_t* orb_flags, const int32_t* aux_offsets,
                            const int32_t* orb_offsets, int S2, int nshell_B, int nf_a, double thr) {
  flag_significant(slice, aux_flags, orb_flags, aux_offsets, orb_offsets, S2, nshell_B, nf_a, thr);
}

void ri_3c_flag_significant_complex(const cplx* slice, int32_t* aux_flags, int32_t* orb_flags,
                                    const int32_t* aux_offsets, const int32_t* orb_offsets, int S2, int nshell_B,
                                    int nf_a, double thr) {
  flag_significant(slice, aux_flags, orb_flags, aux_offsets, orb_offsets, S2, nshell_B, nf_a, thr);
}

void ri_3c_gather_significant(double* out, const double* slice, const int32_t* aux_flags, const int32_t* orb_flags,
                              const int32_t* aux_offsets, const int32_t* orb_offsets, int S2, int first_shell_B,
                              int nshell_B, int S, int nf_a) {
  gather_significant(out, slice, aux_flags, orb_flags, aux_offsets, orb_offsets, S2, first_shell_B, nshell_B, S,
                     nf_a);
}

void ri_3c_gather_significant_complex(cplx* out, const cplx* slice, const int32_t* aux_flags,
                                      const int32_t* orb_flags, const int32_t* aux_offsets,
                                      const int32_t* orb_offsets, int S2, int first_shell_B, int nshell_B, int S,
                                      int nf_a) {
  gather_significant(out, slice, aux_flags, orb_flags, aux_offsets, orb_offsets, S2, first_shell_B, nshell_B, S,
                     nf_a);
}

// Overwrites the nr x nc part of a column-major matrix whose corner is (r0, c0). With ld = 10, r0
// = 2 and c0 = 3, column 1 of the packed block goes to position 4 * 10 + 2 = 42.
void ri_3c_block_put(double* matrix, const double* block, int ld, int r0, int c0, int nr, int nc) {
  for (int c = 0; c < nc; ++c)
    std::copy_n(block + static_cast<int64_t>(c) * nr, nr, matrix + static_cast<int64_t>(c0 + c) * ld + r0);
}

namespace {

// Cuts the box of ni x nj x nk elements at (i0, j0, k0) out of a source with k fastest and packs
// it without gaps. The source's extent in i is not passed, so the caller must keep i0 + ni within
// it.
template <class T>
void extract_block(T* dest, const T* source, int n_j, int n_k, int i0, int j0, int k0, int ni, int nj, int nk) {
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      std::copy_n(source + (static_cast<int64_t>(i0 + i) * n_j + j0 + j) * n_k + k0, nk,
                  dest + (static_cast<int64_t>(i) * nj + j) * nk);
}

}  // namespace

void ri_3c_extract_block(double* dest, const double* source, int n_j, int n_k, int i0, int j0, int k0, int ni, int nj,
                         int nk) {
  extract_block(dest, source, n_j, n_k, i0, j0, k0, ni, nj, nk);
}

void ri_3c_extract_block_complex(cplx* dest, const cplx* source, int n_j, int n_k, int i0, int j0, int k0, int ni,
                                 int nj, int nk) {
  extract_block(dest, source, n_j, n_k, i0, j0, k0, ni, nj, nk);
}

// ---- the atom-triple block -----------------------------------------------------

namespace {

// Builds the block of one atom triple, zeroed first because the scatter leaves screened parts
// untouched. Each (lA, lB, lc) combination is contracted into a scratch block and spread to the
// offsets of its l blocks. TwoSet must match the number of sets the pair lists were built with.
template <bool TwoSet>
void triple(double* block, const AtomBasis* bC, const AtomBasis* bB, const AtomBasis* bA, PrimitiveRecord* const* lC,
            PrimitiveRecord* const* pairs, const int32_t* cC, const int32_t* pc, double thr1) {
  const int nA = bA->nfunc, nB = bB->nfunc, nC = bC->nfunc;
  vec_set(block, nA * nB * nC, 0.0);
  for (int lA = 0; lA <= bA->lmax; ++lA)
    for (int lB = 0; lB <= bB->lmax; ++lB) {
      // Pair lists are filed under lB + 10 lA, so lB = 2 with lA = 1 is slot 12; this fits the
      // arrays of 100 in fill_whole for l up to 9.
      const int slot = lB + 10 * lA;
      if (pairs[0] == nullptr || pc[slot] == 0) continue;
      for (int lc = 0; lc <= bC->lmax; ++lc) {
        const int ca = bA->l_count[lA], cb = bB->l_count[lB], cc = bC->l_count[lc];
        if (ca == 0 || cb == 0 || cc == 0 || cC[lc] == 0) continue;
        const int mA = 2 * lA + 1, mB = 2 * lB + 1, mC = 2 * lc + 1;
        double* cblock = mem_alloc_n<double>(static_cast<int64_t>(mA) * mB * mC * ca * cb * cc);
        if (TwoSet)
          herm_contract_3c_2set(cblock, lC[lc], pairs[slot], bC, bB, bA, cC[lc], pc[slot], lc, lB, lA, thr1);
        else
          herm_contract_3c(cblock, lC[lc], pairs[slot], bC, bB, bA, cC[lc], pc[slot], lc, lB, lA, thr1);
        ri_3c_block_scatter(block, cblock, nC, nB, nA, fit_l_offset(bC, lc), thr1, fit_l_offset(bB, lB),
                            fit_l_offset(bA, lA), mC, mB, mA, cc, cb, ca);
        mem_free(cblock);
      }
    }
}

}  // namespace

void ri_3c_triple(double* block, const AtomBasis* basis_C, const AtomBasis* basis_B, const AtomBasis* basis_A,
                  PrimitiveRecord* const* lists_C, PrimitiveRecord* const* pairs, const int32_t* counts_C,
                  const int32_t* pair_counts, double thr1) {
  triple<false>(block, basis_C, basis_B, basis_A, lists_C, pairs, counts_C, pair_counts, thr1);
}

void ri_3c_triple_2set(double* block, const AtomBasis* basis_C, const AtomBasis* basis_B, const AtomBasis* basis_A,
                       PrimitiveRecord* const* lists_C, PrimitiveRecord* const* pairs, const int32_t* counts_C,
                       const int32_t* pair_counts, double thr1) {
  triple<true>(block, basis_C, basis_B, basis_A, lists_C, pairs, counts_C, pair_counts, thr1);
}

// ---- writers -------------------------------------------------------------------

namespace {

// whole treats all l pairs of an atom pair at once; alt builds and writes the rows of one l block
// of A at a time; alt_atom uses the l-block routines but keeps the rows of the whole atom in the
// slabs.
enum class Schedule { whole, alt, alt_atom };

// The partner slabs of the whole atom A: per partner all (l_B, l_A) pair
// lists at once, per auxiliary atom the atom-triple block copied into the
// slab's rows of that atom.
void fill_whole(Fit3cWork* w, const Basis* orb, const Basis* aux, int A, int relativistic, double thr1) {
  const int N = orb->N, naux = aux->nfunc;
  const int extra = relativistic ? 2 : 0, nsets = relativistic ? 2 : 1;
  const AtomBasis* bA = orb->atoms[A];
  const double* RA = orb->xyz + 3 * A;
  fit3c_each_partner(w, orb, [&](double* slab, const AtomBasis* bB, const double* RB) {
    PrimitiveRecord* pairs[100];
    int32_t pc[100];
    prim_pair_list_lsets(pairs, pc, bB, bA, RB, RA, extra, nsets, thr1);
    if (pairs[0] == nullptr) return;
    if (relativistic)
      prim_pair_expand_lsets_rel(pairs, pc, bB, bA, RB, RA);
    else
      prim_pair_expand_lsets(pairs, pc, bB, bA, RB, RA);
    const int nAB = bA->nfunc * bB->nfunc;
    double* tri = mem_alloc_n<double>(static_cast<int64_t>(aux->max_atom_func) * nAB);
    for (int C = 0; C < N; ++C) {
      const AtomBasis* bC = aux->atoms[C];
      if (bC->nfunc == 0) continue;
      PrimitiveRecord* lC[kBasMaxL + 2];
      int32_t cC[kBasMaxL + 1];
      // The auxiliary functions of atom C are placed at the orbital centre C, so both bases need
      // the same atoms in the same order.
      prim_aux_list_atom(lC, cC, bC, orb->xyz + 3 * C, 1);
      prim_aux_hermite_sph(lC, cC, bC);
      if (relativistic)
        ri_3c_triple_2set(tri, bC, bB, bA, lC, pairs, cC, pc, thr1);
      else
        ri_3c_triple(tri, bC, bB, bA, lC, pairs, cC, pc, thr1);
      // Seen as a matrix, the slab has naux rows and one column per (A, B) function pair, in the
      // column order of tri, so atom C fills bC->nfunc consecutive rows.
      mat_block_copy(slab, tri, naux, nAB, 1, aux->atom_first[C], 0, bC->nfunc, nAB, 0);
      mem_free(lC[0]);
    }
    mem_free(pairs[0]);  // the triple block lies above the lists
  });
}

// Computes the partner blocks of the rows of owned atom A in [lA0, lA1]
// (all l for the whole-atom schedules) and hands each shell to the record
// writer.
void write_file(Schedule sched, const char* data, const char* index, const Basis* orb, const Basis* aux,
                const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks, const double* est,
                int relativistic, double thr) {
  timer_op("Coulomb-type Integrals", '-');
  // Prescreening is a thousand times tighter than the storage threshold, so that parts dropped on
  // the way stay small beside the values that decide a flag: thr = 1e-9 gives thr1 = 1e-12.
  const double thr1 = 0.001 * thr;
  const int N = orb->N;
  Fit3cWork w = fit3c_work_begin(orb, aux, owner, sched == Schedule::alt ? fit_max_lblock(orb) : orb->max_atom_func);
  // values[msg_rank] is still an input here: it sizes the data store before the counters are reset
  // and start counting what is written.
  fit3c_open_file(data, index, orb, aux, w, nullptr, 8, values, blocks);

  for (int A = 0; A < N; ++A) {
    if (owner[A] != msg_rank) continue;
    const AtomBasis* bA = orb->atoms[A];
    const int nlblock = sched == Schedule::alt ? bA->lmax + 1 : 1;
    for (int blk = 0; blk < nlblock; ++blk) {
      // Rows of this block: functions o_rows .. o_rows + rows - 1 of A.
      const int o_rows = sched == Schedule::alt ? fit_l_offset(bA, blk) : 0;
      const int rows = sched == Schedule::alt ? bA->l_count[blk] * (2 * blk + 1) : bA->nfunc;
      if (rows == 0) continue;
      // Slabs are laid out and zeroed anew for each row block, overwriting the previous one, so
      // the fill and the records of a block must both follow within the same pass.
      fit3c_partner_slabs(&w, orb, partners, A, rows);
      if (sched == Schedule::whole) fill_whole(&w, orb, aux, A, relativistic, thr1);
      if (sched == Schedule::alt)
        fit3c_fill_slabs(&w, orb, aux, A, blk, blk, o_rows, relativistic, thr1);
      else if (sched == Schedule::alt_atom)
        fit3c_fill_slabs(&w, orb, aux, A, 0, bA->lmax, 0, relativistic, thr1);
      // The records of the shells of these rows.
      const int first_shell = orb->atom_first_shell[A];
      for (int a = first_shell; a < orb->atom_first_shell[A + 1]; ++a) {
        // r is the shell's first row in the slabs; a shell outside them belongs to another l
        // block. With o_rows = 3 and rows = 6, a shell at function 0 gives r = -3 and is passed
        // over, one at function 6 gives r = 3.
        const int r = orb->shell_first[a] - orb->atom_first[A] - o_rows;
        if (r < 0 || r >= rows) continue;
        // A record does not name its shell. Its position in the writing order is the link to the
        // owned list in the index head, so these loops must keep to the order of that list.
        fit3c_shell_record(&w, index, data, orb, aux, a, r, est, thr, values + msg_rank, blocks + msg_rank);
      }
    }
  }
  fit3c_close_file(values, blocks);
  fit3c_work_end(&w);
  timer_op("Coulomb-type Integrals", '+');
}

}  // namespace

// Builds each partner's pair lists for all l pairs once and reuses them for all auxiliary atoms,
// with slabs as tall as the whole atom.
void ri_3c_compute_store(const char* data, const char* index, const Basis* orb, const Basis* aux,
                         const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks,
                         const double* est, int relativistic, double thr) {
  write_file(Schedule::whole, data, index, orb, aux, owner, partners, values, blocks, est, relativistic, thr);
}

// Slabs hold one l block of A, so their size follows fit_max_lblock instead of the largest atom;
// in return they are laid out again for every l.
void ri_3c_compute_store_alt(const char* data, const char* index, const Basis* orb, const Basis* aux,
                             const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks,
                             const double* est, int relativistic, double thr) {
  write_file(Schedule::alt, data, index, orb, aux, owner, partners, values, blocks, est, relativistic, thr);
}

// Runs lA over 0 .. lmax into slabs of the whole atom, so they are laid out once per atom.
void ri_3c_compute_store_alt_atom(const char* data, const char* index, const Basis* orb, const Basis* aux,
                                  const int32_t* owner, const int32_t* partners, int64_t* values, int64_t* blocks,
                                  const double* est, int relativistic, double thr) {
  write_file(Schedule::alt_atom, data, index, orb, aux, owner, partners, values, blocks, est, relativistic, thr);
}
