// Steps shared by the writers of the three-centre file, the contraction
// passes and the gradient passes over the work plan: the owned-shell list,
// the partner slabs of one owned atom (or one l block of it), the
// computation of one l-block triple into a slab, and one shell's record.
//
// Partner slab of atom B for the rows r of the current block of owned atom
// A: rows x n_B x Naux doubles, element (r n_B + b) Naux + K (b counted from
// B's first function, K over the whole auxiliary basis). The slabs of all
// partners lie end to end in one region.
#pragma once

#include <cstdint>

#include "moldata/basis.hpp"

struct PrimitiveRecord;

struct Fit3cWork {
  int nowned;          // owned orbital shells
  int32_t* owned;      // [S] the owned shells ascending, then -1
  int32_t* record;     // [S + S2 + 2] n_orb, orbital list (S), n_aux, auxiliary list (S2)
  int32_t* aux_flags;  // [S2]
  int32_t* orb_flags;  // [S]
  int npartner;        // partners of the current atom
  int32_t* partner;    // [N] their atoms
  double** slab;       // [N + 1] slab starts
  double* region;      // Naux n rows_max doubles
  double* gather;      // Naux n (2 lmax + 1) doubles
  int64_t rows_max;
  int naux;            // auxiliary functions
};

// First function of the l block of an atom, and the largest (2l + 1) c(l)
// of a basis.
int fit_l_offset(const AtomBasis* b, int l);
int fit_max_lblock(const Basis* b);
// Ends the run with a message when one of n values is not a number.
void fit_check_finite(const double* x, int64_t n, const char* routine);

// Arena: the owned shells of this process (owner[atom] == rank), the int
// workspace, a slab region for rows_max rows per partner and the gather
// buffer. Released by fit3c_work_end (everything allocated after it too).
Fit3cWork fit3c_work_begin(const Basis* orb, const Basis* aux, const int32_t* owner, int64_t rows_max);
void fit3c_work_end(Fit3cWork* w);
// Lays out and zeroes the partner slabs of atom A for rows rows.
void fit3c_partner_slabs(Fit3cWork* w, const Basis* orb, const int32_t* partners, int A, int rows);
// f(slab, basis, centre) for each partner atom of the current atom, in the
// order of w->partner.
template <class F>
void fit3c_each_partner(const Fit3cWork* w, const Basis* orb, F f) {
  for (int k = 0; k < w->npartner; ++k) {
    const int B = w->partner[k];
    f(w->slab[k], orb->atoms[B], orb->xyz + 3 * B);
  }
}
// Writes the head of a three-centre index or half array at offset 0: S, S2,
// the two shell-offset tables (orb_first replaces the orbital basis's own
// when given: S + 1 slots), nowned and the owned list (S slots).
void fit3c_write_head(const char* name, const Basis* orb, const Basis* aux, const int32_t* owned, int nowned,
                      const int32_t* orb_first = nullptr);
// Opens the entries of a three-centre file: the index (the head above, then
// one record per owned shell of w) and this process's data entry of
// value_bytes per value and auxiliary function (values[rank] values),
// rewound; then zeroes the counters values and blocks of every process.
void fit3c_open_file(const char* data, const char* index, const Basis* orb, const Basis* aux, const Fit3cWork& w,
                     const int32_t* orb_first, int64_t value_bytes, int64_t* values, int64_t* blocks);
// After the last record: this process's counters also in slot nproc, then
// every slot summed onto the master (slot nproc: the totals).
void fit3c_close_file(int64_t* values, int64_t* blocks);
// Bytes of that head.
int64_t fit3c_head_bytes(const Basis* orb, const Basis* aux);
// The contracted l-block triple (auxiliary atom C, l_C at centre_C; pair
// list of (B, l_B) first, (A, l_A) second) scattered into a target of
// extents n_C (fastest) and n_B at the offsets o_C, o_B, o_A; triples not
// above thr1 stay zero. The auxiliary list is built and released here.
void fit3c_lblock_into_slab(double* target, PrimitiveRecord* pairs, int32_t npair, const AtomBasis* bC,
                            const AtomBasis* bB, const AtomBasis* bA, const double* centre_C, int lC, int lB, int lA,
                            int o_C, int o_B, int o_A, int n_C, int n_B, int relativistic, double thr1);
// The expansion members of pair_stored.hpp for one l-block list
// (prim_pair_expand_lblock and its _d1, _rel, _rel_d1, _rel_b twins).
using Fit3cLblockExpand = void (*)(PrimitiveRecord*, const AtomBasis*, const AtomBasis*, const double*, const double*,
                                   int32_t, int32_t, int32_t);
// The l-block pair list of partner atom B (first, l_B, centre_B) and atom A
// (l_A, centre_A) at derivative reach extra with nsets vectors, expanded by
// expand; the caller releases it. *np 0: nothing was allocated.
PrimitiveRecord* fit3c_lblock_pairs(int32_t* np, const AtomBasis* bB, const AtomBasis* bA, const double* RB,
                                    const double* RA, int lB, int lA, int extra, int nsets, double thr1,
                                    Fit3cLblockExpand expand);
// Fills the laid-out partner slabs of owned atom A (rows from A's function
// o_rows on) with the integrals of the l blocks lA0 .. lA1 of A: one
// primitive-pair list per (partner l_B, l_A), all auxiliary atoms and l.
void fit3c_fill_slabs(Fit3cWork* w, const Basis* orb, const Basis* aux, int A, int lA0, int lA1, int o_rows,
                      int relativistic, double thr1);
// Keeps, of the orbital flags of owned shell a, only the shells b of
// significant pairs (a, b) when est is given (a NaN estimate ends the run),
// and writes the record lists of the flagged shells into w->record (unused
// slots -1).
void fit3c_list_flags(Fit3cWork* w, const Basis* orb, const Basis* aux, int a, const double* est, double thr);
// Flags of owned shell a (rows r .. r + nf(a) - 1 of the partner slabs)
// over all partners: auxiliary shells and orbital shells with a value above
// thr; with est given, only shells b of significant pairs (a, b) are kept.
// Leaves the lists in w->record.
void fit3c_flag_shell(Fit3cWork* w, const Basis* orb, const Basis* aux, int a, int r, const double* est, double thr);
// The gathered block of shell a (nf(a) x F_orb x F_aux) in w->gather, from
// the flags of fit3c_flag_shell; returns F_orb F_aux.
int64_t fit3c_gather_shell(Fit3cWork* w, const Basis* orb, const Basis* aux, int a, int r);
// Flags, record and data of one owned shell appended to the entries index
// and data; *values and *blocks count what was written.
void fit3c_shell_record(Fit3cWork* w, const char* index, const char* data, const Basis* orb, const Basis* aux, int a,
                        int r, const double* est, double thr, int64_t* values, int64_t* blocks);
