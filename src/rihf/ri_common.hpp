// Pieces shared by the density-fitted drivers and the three-index
// operations: the head of a three-centre index or half-transformed entry,
// coefficient rows, batches, reductions and small dense helpers. Memory
// comes from the arena; the caller releases it.
#pragma once

#include <cstdint>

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
// count coefficient rows from first on (nbf each), read on the master and
// broadcast.
double* ri_read_rows(const char* coef, int first, int count, int nbf);
// out[r][q] = C[r][cols[q]].
void ri_gather_columns(double* out, const double* C, const int32_t* cols, int ncol, int nrow, int nbf);
// Orbitals per batch from half the free arena (per_orbital doubles each),
// the minimum over the processes; per_orbital 0 gives no.
int ri_batch_size(int no, int64_t per_orbital);
void ri_allreduce(double* x, int64_t n);
void ri_sum_master(double* x, int64_t n);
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
// into buf, element ((i - i0) f + q) naux + K for owned function q (buf
// cleared first); blk (no naux), kf (naux) and list (B + 1) are scratch.
void ri_load_batch(const char* in, const RiHead& h, int no, int i0, int nbt, double* buf, double* blk, int32_t* kf,
                   int32_t* list);
// The fitting-metric entry holds V^-1, V^-1/2 and V (packed, one after
// another): the doubles offset of V^-1/2. invV is applied as V^-1/2 V^-1/2:
// a product with V^-1 itself loses digits to cancellation when the metric
// is poorly conditioned.
int64_t ri_half_offset(int naux);
// Master: y = invV x from the metric entry.
void ri_apply_inverse_metric_master(const char* metric, const double* x, double* y, int naux);
// Master: the closing line of a run that stopped at its iteration limit
// ("density-fitted SCF not converged after ...", naming what measure err
// is) and the records "scf_converged" and "scf_Gmax".
void ri_record_convergence(bool converged, double err, double conv, int iterations, const char* what);
