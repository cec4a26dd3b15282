// Pieces shared by the density-fitted drivers and the three-index
// operations: the head of a three-centre index or half-transformed entry,
// coefficient rows, batches, reductions and small dense helpers. Memory
// comes from the arena; the caller releases it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "runtime/mem.hpp"

// Timer sections of the density-fitted SCF drivers.
inline constexpr const char* kCoulomb = "Coulomb Matrix";
inline constexpr const char* kScf = "SCF Equations";

// Head of a three-centre index or half-transformed entry (arena copy).
struct RiHead {
  int A, B;           // orbital and auxiliary shells
  int32_t* ints;      // the whole head (2A + B + 5 ints)
  int32_t* boff;      // [A + 1] first function of each orbital shell
  int32_t* koff;      // [B + 1] first function of each auxiliary shell
  int R;              // records (owned shells) of this process
  int32_t* owned;     // [A] owned shells, R of them used
  int64_t head_bytes;
  int nbf, naux;
  int f;              // functions of the owned shells
};

RiHead ri_read_head(const char* name);
// Byte bound of a half-transformed entry of no orbitals.
int64_t ri_mno_bound(const RiHead& h, int no, int mult);
// The functions of the listed shells, in list order; returns their count.
int ri_expand(const int32_t* off, const int32_t* list, int count, int32_t* out);
int ri_owned_functions(const RiHead& h, int32_t* out);
// The functions of the owned shells (h.f of them) in a new arena block.
int32_t* ri_owned_list(const RiHead& h);

// The pair-fit index of this process (arena copy): atoms, their basis and
// fitting functions, the owned atoms and every atom's partner list.
struct RiPairFitIndex {
  int nA, nown;
  int32_t* ints;
  int32_t* boff;      // [nA + 1] first basis function of every atom
  int32_t* koff;      // [nA + 1] first fitting function of every atom
  int32_t* owned;     // [nA], nown valid
  int32_t* partners;  // [nA][nA], a row ends at its first negative entry
  int N, M;
  int max_bas, max_fit;

  int nbas(int a) const { return boff[a + 1] - boff[a]; }
  int nfit(int a) const { return koff[a + 1] - koff[a]; }
  const int32_t* row(int a) const { return partners + static_cast<int64_t>(a) * nA; }
  // Partners of a before the end mark (all nA slots when there is none).
  int count(int a) const {
    const int32_t* r = row(a);
    int k = 0;
    while (k < nA && r[k] >= 0) ++k;
    return k;
  }
  // Fitting functions of the partners of a, in list order.
  int fit_width(int a) const {
    int L = 0;
    for (int k = 0, n = count(a); k < n; ++k) L += nfit(row(a)[k]);
    return L;
  }
  // Column of the first fitting function of atom t among the partners of a.
  int fit_column(int a, int t) const {
    int L = 0;
    for (int k = 0, n = count(a); k < n; ++k) {
      if (row(a)[k] == t) return L;
      L += nfit(row(a)[k]);
    }
    return -1;
  }
};

// The pair-fit index over its words ints (kept, not copied): counts, offsets
// and the largest atom blocks.
RiPairFitIndex ri_parse_pairfit_index(int32_t* ints);
// Reads the head of the pair-fit file; an owned atom missing from its own
// partner list ends the run with a message.
RiPairFitIndex ri_read_pairfit_index(const char* index);

// One record of a three-centre index: np partner shells ps, the auxiliary
// shell list ks (its count first), and the numbers of their functions.
struct RiRecord {
  int np;
  const int32_t* ps;
  const int32_t* ks;
  int Np, Nk;
};
// Scratch for one record of a three-centre index: the record (A + B + 2
// ints), its partner and auxiliary functions and one nbf x naux data block.
struct RiRecordScratch {
  int32_t *rec, *pf, *kf;
  double* blk;
};
RiRecordScratch ri_record_scratch(const RiHead& h);
// Reads the record at byte *ioff of the index into rec (A + B + 2 ints) and
// moves *ioff past it; the partner functions go to pf and, unless kf is
// null, the auxiliary functions to kf.
RiRecord ri_next_record(const char* index, const RiHead& h, int64_t* ioff, int32_t* rec, int32_t* pf, int32_t* kf);
// Reads the auxiliary list (B + 1 ints) of the next record of a
// half-transformed entry at byte *moff into list, moves *moff past it and
// expands it into kf; returns the number of auxiliary functions.
int ri_next_mno_list(const char* in, const RiHead& h, int64_t* moff, int32_t* list, int32_t* kf);
// Reads n doubles at byte *off of the entry into buf and moves *off past them.
void ri_read_at(const char* name, int64_t* off, double* buf, int64_t n);
// count coefficient rows from first on (nbf each), read on the master and
// broadcast.
double* ri_read_rows(const char* coef, int first, int count, int nbf);
// out[r][q] = C[r][cols[q]].
void ri_gather_columns(double* out, const double* C, const int32_t* cols, int ncol, int nrow, int nbf);
// The same into a new arena block (nrow x ncol).
// full[b][own[q]][K] = rows[b][q][K] for nblk blocks: the f owned rows of
// naux each (blocks f naux apart) at their basis-function rows of full
// (blocks nbf naux apart).
void ri_scatter_owned_rows(double* full, const double* rows, const int32_t* own, int f, int naux, int nbf, int nblk);
double* ri_gathered_columns(const double* C, const int32_t* cols, int ncol, int nrow, int nbf);
// count coefficient rows from first on (as ri_read_rows) restricted to the
// functions of this process's owned shells: count x f, in a new arena block.
double* ri_read_owned_rows(const RiHead& h, const char* coef, int first, int count);
// Master: the rows (nrow x nbf, rows contiguous) of the full matrix whose
// owned columns are w (nrow x f), summed over the processes.
double* ri_gather_owned(const RiHead& h, const double* w, int nrow);
// Orbitals per batch from half the free arena (per_orbital doubles each),
// the minimum over the processes; per_orbital 0 gives no.
int ri_batch_size(int no, int64_t per_orbital);
void ri_allreduce(double* x, int64_t n);
void ri_sum_master(double* x, int64_t n);
// x (rows x naux, rows contiguous) := x invV, as two products with V^-1/2
// (Vh, full); tmp is rows x naux scratch.
void ri_times_inverse_rows(double* x, double* tmp, const double* Vh, int rows, int naux);
// Rows of the largest share of ri_sum_times_inverse: ceil(rows / processes).
int64_t ri_row_share(int64_t rows);
// x (rows x naux, this process's terms of a sum over the processes) := the
// sum times invV, on every process. Each process sums one share of the rows
// to itself, multiplies it and broadcasts it: the metric products divide over
// the processes, and one call costs 2 P collectives whatever the row count.
// tmp holds ri_row_share(rows) x naux doubles.
void ri_sum_times_inverse(double* x, int rows, int naux, const double* Vh, double* tmp);
// A packed matrix of order n at doubles offset of the entry, read on the
// master and broadcast.
double* ri_read_packed(const char* name, int n, int64_t offset_doubles);
void ri_unpack(double* full, const double* packed, int n);
// The total density Da + Db (packed, order n) summed on the master and
// broadcast, in a new arena block.
double* ri_read_total_density(const char* Da, const char* Db, int n);
// mat_mult_kernel that accepts empty dimensions.
void ri_mult(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, int codeC,
             double alpha, double beta);
// Slots of a slot array of no orbitals on this process; creates the entry.
int64_t ri_slot_count(int no);
void ri_alloc_slots(const char* name, int no, int64_t per_slot);
// Rows i0 .. i0 + nbt - 1 of the half-transformed entry in (no orbitals)
// into buf, element ((i - i0) f + q) naux + K for owned function q (the
// elements of K not in a row's list cleared); blk (nbt naux), kf (naux) and
// list (B + 1) are scratch.
// Only the batch's rows are read, so that the batches of a pass read the
// entry once between them, whatever their size.
void ri_load_batch(const char* in, const RiHead& h, int no, int i0, int nbt, double* buf, double* blk, int32_t* kf,
                   int32_t* list);
// The same rows straight into a larger array: orbital i0 + b, owned
// function q at dst + b ld + row(q) naux with row(q) = own[q] (or q when own
// is null), such as the rows at their basis-function positions in a
// node-shared array.
void ri_load_batch_rows(const char* in, const RiHead& h, int no, int i0, int nbt, double* dst, int64_t ld,
                        const int32_t* own, double* blk, int32_t* kf, int32_t* list);
// Orbitals per batch of ri_for_each_batch when the caller keeps extra
// doubles per orbital of its own besides the loaded rows.
inline int ri_orbital_batch(const RiHead& h, int no, int64_t extra) {
  return ri_batch_size(no, static_cast<int64_t>(h.naux) * h.f + extra);
}
// f(i0, nbt, buf) for the batches of nb orbitals of the half-transformed
// entry in (no orbitals): buf holds the rows of orbitals i0 .. i0 + nbt - 1,
// orbital i0 + b at b f naux, owned function q at q naux within it.
template <class F>
void ri_for_each_batch(const char* in, const RiHead& h, int no, int nb, F&& f) {
  int32_t* kf = mem_alloc_n<int32_t>(h.naux + 1);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(no) * h.naux + 1);
  double* buf = mem_alloc_n<double>(static_cast<int64_t>(nb) * h.f * h.naux + 1);
  for (int i0 = 0; i0 < no; i0 += nb) {
    const int nbt = std::min(nb, no - i0);
    ri_load_batch(in, h, no, i0, nbt, buf, blk, kf, list);
    f(i0, nbt, static_cast<const double*>(buf));
  }
}
// f(i, Bi) for every orbital i < no of the half-transformed entry in, Bi its
// rows (f x naux, owned function q at q naux) loaded in batches sized from
// the free arena.
template <class F>
void ri_for_each_orbital(const char* in, const RiHead& h, int no, F&& f) {
  ri_for_each_batch(in, h, no, ri_orbital_batch(h, no, 0), [&](int i0, int nbt, const double* buf) {
    for (int i = i0; i < i0 + nbt; ++i) f(i, buf + static_cast<int64_t>(i - i0) * h.f * h.naux);
  });
}
// The exchange products of the half-transformed entries mno[m] (one head
// h, no orbitals each, nm of them) through node-shared memory (needs
// msg_shared_ready()): W[j][mu] = -sum_i sum_m sum_{K,L} B_m,i[mu][K]
// invV_KL (L|i j)_m' with m' = (m + 1) mod nm (one entry: the exchange
// operator on the orbitals; two: each entry's rows against the other's
// (K|i j)), C the no orbitals (nbf each). For each batch of orbitals the
// processes put their owned rows at their basis-function positions in
// shared memory and each forms an even share of the rows (K|i j)_m whole,
// from all functions in basis order, times invV; then each adds the whole
// terms (all functions) of an even run of the batch's orbitals, in orbital
// order, to products of its own, and at the end these are summed over the
// processes onto the master. A row (K|i j) invV is formed with the same
// arithmetic whoever forms it, so the rows do not depend on the shares; the
// products, as sums over processes, depend on the process count and the
// batch size in the last bits only. Entry 0 must be transformed with the
// orbitals of C: its rows are formed for j >= i only and kept when they fit
// (ri_keep_pair_rows). Orbitals i < split add to the first product, the others
// to the second (nacc 2) or to the first as well (nacc 1); the master writes
// the summed products (no x nbf each) to out[0 .. nacc - 1]. With keep (not
// null) the kept rows of entry 0 are read back from the store entry keep of
// every process when it exists (the same entries, orbitals and process
// count as the call that made it), and otherwise written there at the end,
// when every store has room for them (each process its even run of the
// rows; the caller frees the entry).
void ri_exchange_products_shared(const char* const* mno, int nm, const RiHead& h, const double* C, const char* invV,
                                 int no, int split, int nacc, const char* const* out, const char* keep = nullptr);
// Collective, node-shared memory: slots i0 .. i0 + nbt - 1 of the slot
// entry in (slot i held by process i mod P as its slot i / P) copied to S,
// slot_doubles each, every process reading its own; between two barriers,
// so S may be reused from one batch to the next.
void ri_share_slot_batch(const char* in, double* S, int i0, int nbt, int64_t slot_doubles);
// Collective: whether the store of every process has room for a new entry
// of bytes.
bool ri_store_room_all(int64_t bytes);
// The rows (K|i j) of an entry transformed with the orbitals of C are
// symmetric in i and j, so they are formed only for j >= i and kept:
// orbital i's rows j = i .. no - 1 start at row ri_pair_first(i, no).
int64_t ri_pair_first(int i, int no);
// Collective: whether every process can keep tri doubles of such rows in
// half of its free arena (and the tests have not turned keeping off).
bool ri_keep_pair_rows(int64_t tri);
// The rows (K|i j)[K] of orbital i for all j (no x naux) into x from the
// kept rows T (those of j < i were formed with orbital j); returns x.
const double* ri_gather_pair_rows(const double* T, int i, int no, int naux, double* x);
// Slot i (n doubles) of a slot array: read by its owner and broadcast, or
// x summed over the processes into it.
void ri_read_slot(const char* name, int i, double* x, int64_t n);
void ri_sum_to_slot(const char* name, int i, double* x, int64_t n);
// Row of orbital i in the grouped layout of a batch of orbitals i0 .. i0 +
// nbt - 1 of a slot array: the orbitals of each owning process together, in
// process order, each group in orbital order.
int64_t ri_slot_batch_row(int i0, int nbt, int i);
// x (nbt rows of n doubles in the grouped layout) summed over the processes
// into slots i0 .. i0 + nbt - 1: one sum per owning process.
void ri_sum_to_slots(const char* name, int i0, int nbt, double* x, int64_t n);
// The fitting-metric entry holds V^-1, V^-1/2 and V (packed, one after
// another): the doubles offset of V^-1/2. invV is applied as V^-1/2 V^-1/2:
// a product with V^-1 itself loses digits to cancellation when the metric
// is poorly conditioned.
int64_t ri_half_offset(int naux);
// Packed matrix k (order n) of an entry, read on the master and broadcast,
// as a full n x n matrix in a new arena block.
double* ri_read_unpacked(const char* name, int n, int k);
// The packed k-th n x n matrix of the entry on every process (a shared read,
// as ri_read_unpacked), in a new arena block.
double* ri_read_packed_shared(const char* name, int n, int k);
// V^-1/2 and V of the metric entry as full naux x naux matrices on every
// process.
double* ri_read_half_metric(const char* metric, int naux);
double* ri_read_metric(const char* metric, int naux);
// Master: y = invV x from the metric entry.
void ri_apply_inverse_metric_master(const char* metric, const double* x, double* y, int naux);
// Master: the closing line of a run that stopped at its iteration limit
// ("density-fitted SCF not converged after ...", naming what measure err
// is) and the records "scf_converged" and "scf_Gmax".
void ri_record_convergence(bool converged, double err, double conv, int iterations, const char* what);
// After pass it of at most iterations: 1 to stop (g below conv, or the
// limit reached), decided on the master, which says "converged!" and sets
// *converged, and broadcast.
int32_t ri_stop_after_pass(double g, double conv, int it, int iterations, bool* converged);
// ri_exchange_no_pair for a run of calls with the same coef, ref and invV
// and only pert changing (the products of the CPHF equations): the
// reference rows invV (K|i j), j >= i, do not depend on pert, so they are
// formed in the first call and kept in the store entry keep of every
// process (made by that call when every store has room for it; the caller
// frees it after the last one) for the later calls, which read them back.
// Every call gives the bits of ri_exchange_no_pair; when the kept rows do
// not fit in the arena it is that call (and nothing is kept), and so it is
// with keep null.
void ri_exchange_no_pair_kept(const char* F, const char* coef, const char* ref, const char* pert, const char* invV,
                              int no, const char* keep);
