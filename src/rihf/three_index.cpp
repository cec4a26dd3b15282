// Three-index transformations of the fitted integrals and the fitted Coulomb
// and exchange matrices built from them.
#include "rihf/three_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "rihf/ri_common.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"

// ---- shared pieces -------------------------------------------------------------

RiHead ri_read_head(const char* name) {
  RiHead h{};
  int32_t ab[2];
  store_read(name, 0, ab, 8);
  h.A = ab[0];
  h.B = ab[1];
  const int64_t count = 2 * static_cast<int64_t>(h.A) + h.B + 5;
  h.ints = mem_alloc_n<int32_t>(count);
  store_read(name, 0, h.ints, 4 * count);
  h.boff = h.ints + 2;
  h.koff = h.boff + h.A + 1;
  h.R = h.koff[h.B + 1];
  h.owned = h.koff + h.B + 2;
  h.head_bytes = 4 * count;
  h.nbf = h.boff[h.A];
  h.naux = h.koff[h.B];
  h.f = 0;
  for (int r = 0; r < h.R; ++r) h.f += h.boff[h.owned[r] + 1] - h.boff[h.owned[r]];
  return h;
}

RiPairFitIndex ri_parse_pairfit_index(int32_t* ints) {
  RiPairFitIndex x{};
  x.nA = ints[0];
  x.nown = ints[1];
  const int64_t nA = x.nA;
  x.ints = ints;
  x.boff = x.ints + 2;
  x.koff = x.boff + nA + 1;
  x.owned = x.koff + nA + 1;
  x.partners = x.owned + nA;
  x.N = x.boff[nA];
  x.M = x.koff[nA];
  for (int a = 0; a < x.nA; ++a) {
    x.max_bas = std::max(x.max_bas, x.nbas(a));
    x.max_fit = std::max(x.max_fit, x.nfit(a));
  }
  return x;
}

RiPairFitIndex ri_read_pairfit_index(const char* index) {
  int32_t head[2];
  store_read(index, 0, head, 8);
  const int64_t nA = head[0];
  const int64_t count = 2 + 2 * (nA + 1) + nA + nA * nA;
  int32_t* ints = mem_alloc_n<int32_t>(count);
  store_read(index, 0, ints, 4 * count);
  const RiPairFitIndex x = ri_parse_pairfit_index(ints);
  // The own-centred blocks are placed by the atom's entry in its own list.
  for (int k = 0; k < x.nown; ++k)
    if (x.fit_column(x.owned[k], x.owned[k]) < 0) {
      std::printf("%d: pair-fit index '%s': atom %d is missing from its own partner list\n", msg_rank, index,
                  x.owned[k] + 1);
      msg_abort();
    }
  return x;
}

int64_t ri_mno_bound(const RiHead& h, int no, int mult) {
  return 8 * (h.B + 2 * static_cast<int64_t>(h.A) + 5 + static_cast<int64_t>(h.B + 1) * h.f +
              static_cast<int64_t>(h.naux) * no * h.f * mult);
}

int ri_expand(const int32_t* off, const int32_t* list, int count, int32_t* out) {
  int n = 0;
  for (int s = 0; s < count; ++s)
    for (int p = off[list[s]]; p < off[list[s] + 1]; ++p) out[n++] = p;
  return n;
}

int ri_owned_functions(const RiHead& h, int32_t* out) { return ri_expand(h.boff, h.owned, h.R, out); }

int32_t* ri_owned_list(const RiHead& h) {
  int32_t* own = mem_alloc_n<int32_t>(h.f + 1);
  ri_owned_functions(h, own);
  return own;
}

RiRecordScratch ri_record_scratch(const RiHead& h) {
  RiRecordScratch w{};
  w.rec = mem_alloc_n<int32_t>(h.A + h.B + 2);
  w.pf = mem_alloc_n<int32_t>(h.nbf + 1);
  w.kf = mem_alloc_n<int32_t>(h.naux + 1);
  w.blk = mem_alloc_n<double>(static_cast<int64_t>(h.nbf) * h.naux + 1);
  return w;
}

RiRecord ri_next_record(const char* index, const RiHead& h, int64_t* ioff, int32_t* rec, int32_t* pf, int32_t* kf) {
  const int64_t bytes = 4 * (static_cast<int64_t>(h.A) + h.B + 2);
  store_read(index, *ioff, rec, bytes);
  *ioff += bytes;
  RiRecord q{rec[0], rec + 1, rec + 1 + h.A, 0, 0};
  q.Np = ri_expand(h.boff, q.ps, q.np, pf);
  if (kf != nullptr) q.Nk = ri_expand(h.koff, q.ks + 1, q.ks[0], kf);
  return q;
}

int ri_next_mno_list(const char* in, const RiHead& h, int64_t* moff, int32_t* list, int32_t* kf) {
  const int64_t bytes = 4 * (static_cast<int64_t>(h.B) + 1);
  store_read(in, *moff, list, bytes);
  *moff += bytes;
  return ri_expand(h.koff, list + 1, list[0], kf);
}

void ri_read_at(const char* name, int64_t* off, double* buf, int64_t n) {
  store_read(name, *off, buf, 8 * n);
  *off += 8 * n;
}

double* ri_read_rows(const char* coef, int first, int count, int nbf) {
  const int64_t total = static_cast<int64_t>(count) * nbf;
  double* C = mem_alloc_n<double>(total > 0 ? total : 1);
  if (msg_master && total > 0) store_read(coef, 8 * static_cast<int64_t>(first) * nbf, C, 8 * total);
  if (total > 0) msg_op(C, static_cast<int>(total), MSG_DOUBLE, 0, 'b');
  return C;
}

void ri_gather_columns(double* out, const double* C, const int32_t* cols, int ncol, int nrow, int nbf) {
  for (int r = 0; r < nrow; ++r)
    for (int q = 0; q < ncol; ++q) out[static_cast<int64_t>(r) * ncol + q] = C[static_cast<int64_t>(r) * nbf + cols[q]];
}

void ri_scatter_owned_rows(double* full, const double* rows, const int32_t* own, int f, int naux, int nbf, int nblk) {
  const int64_t fn = static_cast<int64_t>(f) * naux, nn_aux = static_cast<int64_t>(nbf) * naux;
  for (int b = 0; b < nblk; ++b)
    for (int q = 0; q < f; ++q)
      std::memcpy(full + b * nn_aux + static_cast<int64_t>(own[q]) * naux, rows + b * fn + static_cast<int64_t>(q) * naux,
                  8 * static_cast<size_t>(naux));
}

double* ri_gathered_columns(const double* C, const int32_t* cols, int ncol, int nrow, int nbf) {
  double* out = mem_alloc_n<double>(static_cast<int64_t>(nrow) * ncol + 1);
  ri_gather_columns(out, C, cols, ncol, nrow, nbf);
  return out;
}

double* ri_gather_owned(const RiHead& h, const double* w, int nrow) {
  const int32_t* own = ri_owned_list(h);
  double* full = mem_alloc_n<double>(static_cast<int64_t>(nrow) * h.nbf + 1);
  std::memset(full, 0, 8 * static_cast<size_t>(nrow) * h.nbf);
  for (int j = 0; j < nrow; ++j)
    for (int q = 0; q < h.f; ++q) full[static_cast<int64_t>(j) * h.nbf + own[q]] = w[static_cast<int64_t>(j) * h.f + q];
  ri_sum_master(full, static_cast<int64_t>(nrow) * h.nbf);
  return full;
}

double* ri_read_owned_rows(const RiHead& h, const char* coef, int first, int count) {
  const double* C = ri_read_rows(coef, first, count, h.nbf);
  const int32_t* own = ri_owned_list(h);
  return ri_gathered_columns(C, own, h.f, count, h.nbf);
}

int ri_batch_size(int no, int64_t per_orbital) {
  int32_t nb = no;
  if (per_orbital > 0) {
    const int64_t free_doubles = mem_left() / 8 / 2;  // half of the free arena
    nb = static_cast<int32_t>(std::min<int64_t>(no, std::max<int64_t>(1, free_doubles / per_orbital)));
  }
  if (nb < 1) nb = 1;
  msg_op(&nb, 1, MSG_INT, 0, '<');
  msg_op(&nb, 1, MSG_INT, 0, 'b');
  return nb;
}

namespace {

// msg_op on n doubles in pieces whose counts fit an int.
void op_pieces(double* x, int64_t n, int node, int op) {
  constexpr int64_t kPiece = int64_t{1} << 28;
  for (int64_t s = 0; s < n; s += kPiece) msg_op(x + s, static_cast<int>(std::min(kPiece, n - s)), MSG_DOUBLE, node, op);
}

}  // namespace

void ri_allreduce(double* x, int64_t n) {
  if (msg_nproc == 1 || n <= 0) return;
  op_pieces(x, n, 0, '+');
  op_pieces(x, n, 0, 'b');
}

void ri_sum_master(double* x, int64_t n) {
  if (msg_nproc == 1 || n <= 0) return;
  msg_op(x, static_cast<int>(n), MSG_DOUBLE, 0, '+');
}

void ri_times_inverse_rows(double* x, double* tmp, const double* Vh, int rows, int naux) {
  ri_mult(x, Vh, tmp, rows, naux, naux, -1, -1, -1, 1.0, 0.0);
  ri_mult(tmp, Vh, x, rows, naux, naux, -1, -1, -1, 1.0, 0.0);
}

int64_t ri_row_share(int64_t rows) { return (rows + msg_nproc - 1) / msg_nproc; }

void ri_sum_times_inverse(double* x, int rows, int naux, const double* Vh, double* tmp) {
  const int P = msg_nproc;
  if (P == 1) {
    ri_times_inverse_rows(x, tmp, Vh, rows, naux);
    return;
  }
  // Process p owns rows first(p) .. first(p + 1) - 1.
  auto first = [&](int p) { return static_cast<int64_t>(rows) * p / P; };
  for (int p = 0; p < P; ++p) op_pieces(x + first(p) * naux, (first(p + 1) - first(p)) * naux, p, '+');
  const int64_t r0 = first(msg_rank), nr = first(msg_rank + 1) - r0;
  if (nr > 0) ri_times_inverse_rows(x + r0 * naux, tmp, Vh, static_cast<int>(nr), naux);
  for (int p = 0; p < P; ++p) op_pieces(x + first(p) * naux, (first(p + 1) - first(p)) * naux, p, 'b');
}

double* ri_read_packed(const char* name, int n, int64_t offset_doubles) {
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* p = mem_alloc_n<double>(nn > 0 ? nn : 1);
  if (msg_master) store_read(name, 8 * offset_doubles, p, 8 * nn);
  msg_op(p, static_cast<int>(nn), MSG_DOUBLE, 0, 'b');
  return p;
}

double* ri_read_total_density(const char* Da, const char* Db, int n) {
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* rho = mem_alloc_n<double>(nn + 1);
  if (msg_master) {
    double* tmp = mem_alloc_n<double>(nn + 1);
    store_read(Da, 0, rho, 8 * nn);
    store_read(Db, 0, tmp, 8 * nn);
    for (int64_t x = 0; x < nn; ++x) rho[x] += tmp[x];
    mem_free(tmp);
  }
  msg_op(rho, static_cast<int>(nn), MSG_DOUBLE, 0, 'b');
  return rho;
}

void ri_unpack(double* full, const double* packed, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double v = packed[static_cast<int64_t>(i) * (i + 1) / 2 + j];
      full[static_cast<int64_t>(i) * n + j] = v;
      full[static_cast<int64_t>(j) * n + i] = v;
    }
}

void ri_mult(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, int codeC,
             double alpha, double beta) {
  if (m <= 0 || n <= 0) return;
  if (k <= 0) {
    if (beta == 0.0)
      std::memset(C, 0, 8 * static_cast<size_t>(m) * n);
    else if (beta != 1.0)
      for (int64_t x = 0; x < static_cast<int64_t>(m) * n; ++x) C[x] *= beta;
    return;
  }
  mat_mult_kernel(A, B, C, m, k, n, codeA, codeB, codeC, alpha, beta);
}

int64_t ri_slot_count(int no) {
  const int64_t s = (static_cast<int64_t>(no) - msg_rank + msg_nproc - 1) / msg_nproc;
  return s > 0 ? s : 0;
}

void ri_read_slot(const char* name, int i, double* x, int64_t n) {
  const int P = msg_nproc, owner = i % P;
  if (msg_rank == owner && n > 0) store_read(name, 8 * (i / P) * n, x, 8 * n);
  if (P > 1 && n > 0) msg_op(x, static_cast<int>(n), MSG_DOUBLE, owner, 'b');
}

void ri_sum_to_slot(const char* name, int i, double* x, int64_t n) {
  const int P = msg_nproc, owner = i % P;
  if (P > 1 && n > 0) msg_op(x, static_cast<int>(n), MSG_DOUBLE, owner, '+');
  if (msg_rank == owner && n > 0) store_write(name, 8 * (i / P) * n, x, 8 * n);
}

namespace {

// Orbitals of a batch i0 .. i0 + nbt - 1 owned by process p: the first one
// (i0 + nbt when none) and their count.
struct SlotGroup {
  int first, count;
};
SlotGroup slot_group(int i0, int nbt, int p) {
  const int P = msg_nproc;
  const int first = i0 + ((p - i0 % P) % P + P) % P;
  const int end = i0 + nbt;
  return first < end ? SlotGroup{first, (end - 1 - first) / P + 1} : SlotGroup{end, 0};
}

}  // namespace

int64_t ri_slot_batch_row(int i0, int nbt, int i) {
  int64_t row = 0;
  for (int p = 0; p < i % msg_nproc; ++p) row += slot_group(i0, nbt, p).count;
  return row + (i - slot_group(i0, nbt, i % msg_nproc).first) / msg_nproc;
}

void ri_sum_to_slots(const char* name, int i0, int nbt, double* x, int64_t n) {
  const int P = msg_nproc;
  int64_t row = 0;
  for (int p = 0; p < P; ++p) {
    const SlotGroup g = slot_group(i0, nbt, p);
    if (g.count == 0 || n <= 0) continue;
    double* xp = x + row * n;
    const int64_t len = g.count * n;
    if (P > 1) op_pieces(xp, len, p, '+');
    if (msg_rank == p) store_write(name, 8 * (g.first / P) * n, xp, 8 * len);
    row += g.count;
  }
}

void ri_alloc_slots(const char* name, int no, int64_t per_slot) {
  const int64_t bytes = 8 * ri_slot_count(no) * per_slot;
  store_alloc(name, bytes > 0 ? bytes : 8);
}

// Rows i0 .. i0 + nbt - 1 of the mno entry in (no orbitals), the auxiliary
// index expanded: orbital i0 + b, owned function q at dst + b ld + row(q)
// naux, row(q) = own[q] or q when own is null. Each row is cleared just
// before its elements go in, while it is in the cache.
void ri_load_batch_rows(const char* in, const RiHead& h, int no, int i0, int nbt, double* dst, int64_t ld,
                        const int32_t* own, double* blk, int32_t* kf, int32_t* list) {
  int64_t off = h.head_bytes;
  int q = 0;
  for (int r = 0; r < h.R; ++r) {
    const int Nk = ri_next_mno_list(in, h, &off, list, kf);
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu, ++q) {
      // Only the batch's rows of the block (the rows are orbital-major): the
      // entry is read once over all batches, whatever their size.
      if (nbt > 0 && Nk > 0)
        store_read(in, off + 8 * static_cast<int64_t>(i0) * Nk, blk, 8 * static_cast<int64_t>(nbt) * Nk);
      off += 8 * static_cast<int64_t>(no) * Nk;
      const int64_t row = static_cast<int64_t>(own != nullptr ? own[q] : q) * h.naux;
      for (int i = 0; i < nbt; ++i) {
        const double* src = blk + static_cast<int64_t>(i) * Nk;
        double* out = dst + i * ld + row;
        std::memset(out, 0, 8 * static_cast<size_t>(h.naux));
        for (int k = 0; k < Nk; ++k) out[kf[k]] = src[k];
      }
    }
  }
}

void ri_load_batch(const char* in, const RiHead& h, int no, int i0, int nbt, double* buf, double* blk, int32_t* kf,
                   int32_t* list) {
  ri_load_batch_rows(in, h, no, i0, nbt, buf, static_cast<int64_t>(h.f) * h.naux, nullptr, blk, kf, list);
}

int64_t ri_half_offset(int naux) { return static_cast<int64_t>(naux) * (naux + 1) / 2; }

double* ri_read_unpacked(const char* name, int n, int k) {
  // A shared read: an entry read again unchanged (the metric, in every
  // iteration) crosses to the other processes only once.
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* full = mem_alloc_n<double>(static_cast<int64_t>(n) * n + 1);
  double* p = mem_alloc_n<double>(nn > 0 ? nn : 1);  // released again: only the full matrix stays
  store_read_shared(name, 8 * k * nn, p, 8 * nn);
  ri_unpack(full, p, n);
  mem_free(p);
  return full;
}

double* ri_read_packed_shared(const char* name, int n, int k) {
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* p = mem_alloc_n<double>(nn > 0 ? nn : 1);
  store_read_shared(name, 8 * k * nn, p, 8 * nn);
  return p;
}

double* ri_read_half_metric(const char* metric, int naux) { return ri_read_unpacked(metric, naux, 1); }

double* ri_read_metric(const char* metric, int naux) { return ri_read_unpacked(metric, naux, 2); }

void ri_apply_inverse_metric_master(const char* metric, const double* x, double* y, int naux) {
  void* mark = mem_alloc(0);
  double* V = mem_alloc_n<double>(ri_half_offset(naux) + 1);
  double* t = mem_alloc_n<double>(naux + 1);
  store_read(metric, 8 * ri_half_offset(naux), V, 8 * ri_half_offset(naux));
  mat_sym_vec(V, x, t, naux, naux, 0, 1.0, 0.0);
  mat_sym_vec(V, t, y, naux, naux, 0, 1.0, 0.0);
  mem_free(mark);
}

// ---- transformations -------------------------------------------------------------

namespace {

// The making of an mno entry during a pass over the stored file: the entry
// with its head (start), then per record its list and the orbitals' columns
// (record), then per data block of Np x Nk values the no x Nk block sum_mu
// C[i][mu] (mu nu|K) (block).
struct TrNnNo {
  const char* out;
  int no;
  const double* C;  // no rows of nbf
  double* Cp;       // no x Np: the columns of the record's functions
  double* res;      // no x Nk
  int64_t ooff;
};

TrNnNo tr_nn_no_start(const char* out, const RiHead& h, const char* coef, int first, int no, int mult) {
  store_alloc(out, ri_mno_bound(h, no, mult));
  store_write(out, 0, h.ints, h.head_bytes);
  TrNnNo t{out, no, ri_read_rows(coef, first, no, h.nbf), nullptr, nullptr, h.head_bytes};
  t.Cp = mem_alloc_n<double>(static_cast<int64_t>(no) * h.nbf + 1);
  t.res = mem_alloc_n<double>(static_cast<int64_t>(no) * h.naux + 1);
  return t;
}

void tr_nn_no_record(TrNnNo& t, const RiHead& h, const int32_t* ks, const int32_t* pf, int Np) {
  store_write(t.out, t.ooff, ks, 4 * (static_cast<int64_t>(h.B) + 1));
  t.ooff += 4 * (static_cast<int64_t>(h.B) + 1);
  ri_gather_columns(t.Cp, t.C, pf, Np, t.no, h.nbf);
}

void tr_nn_no_block(TrNnNo& t, const double* blk, int Np, int Nk) {
  ri_mult(t.Cp, blk, t.res, t.no, Np, Nk, -1, -1, -1, 1.0, 0.0);
  store_write(t.out, t.ooff, t.res, 8 * static_cast<int64_t>(t.no) * Nk);
  t.ooff += 8 * static_cast<int64_t>(t.no) * Nk;
}

}  // namespace

void ri_tr_nn_no(const char* out, const char* index, const char* data, const char* coef, int first, int no,
                 int mult) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  TrNnNo t = tr_nn_no_start(out, h, coef, first, no, mult);
  const auto [rec, pf, kf, blk] = ri_record_scratch(h);
  int64_t ioff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    const auto [np, ps, ks, Np, Nk] = ri_next_record(index, h, &ioff, rec, pf, kf);
    tr_nn_no_record(t, h, ks, pf, Np);
    const int a = h.owned[r];
    const int nblocks = mult * (h.boff[a + 1] - h.boff[a]);
    for (int b = 0; b < nblocks; ++b) {
      ri_read_at(data, &doff, blk, static_cast<int64_t>(Np) * Nk);
      tr_nn_no_block(t, blk, Np, Nk);
    }
  }
  mem_free(mark);
}

void ri_tr_no_vo(const char* out, const char* in, const char* coef, int offset, int no, int nv) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(in);
  ri_alloc_slots(out, no, static_cast<int64_t>(nv) * h.naux);
  const int64_t vn = static_cast<int64_t>(nv) * h.naux, fn = static_cast<int64_t>(h.f) * h.naux;
  if (msg_shared_ready()) {
    // Through node-shared memory: the processes put their owned rows of a
    // batch at their basis-function positions, and the owner of each slot
    // forms it whole from all functions in basis order (no sum over
    // processes: the slots do not depend on the process count).
    const int P = msg_nproc, n = h.nbf;
    const int64_t nn_aux = static_cast<int64_t>(n) * h.naux;
    const double* Cv = ri_read_rows(coef, offset + no, nv, n);
    const int32_t* own = ri_owned_list(h);
    double* X = mem_alloc_n<double>(vn + 1);
    // Per orbital of a batch: this process's share of its rows in the
    // shared array (they are loaded there directly, with no private copy).
    const int nb = ri_batch_size(no, (nn_aux + P - 1) / P);
    double* B = msg_shared_doubles(nb * nn_aux + 1);
    int32_t* kf = mem_alloc_n<int32_t>(h.naux + 1);
    int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
    double* blk = mem_alloc_n<double>(static_cast<int64_t>(no) * h.naux + 1);
    for (int i0 = 0; i0 < no; i0 += nb) {
      const int nbt = std::min(nb, no - i0);
      msg_barrier();  // every earlier use of the shared array is over
      ri_load_batch_rows(in, h, no, i0, nbt, B, nn_aux, own, blk, kf, list);
      msg_barrier();
      for (int i = i0 + ((msg_rank - i0) % P + P) % P; i < i0 + nbt; i += P) {
        ri_mult(Cv, B + (i - i0) * nn_aux, X, nv, n, h.naux, -1, -1, -1, 1.0, 0.0);
        if (vn > 0) store_write(out, 8 * (i / P) * vn, X, 8 * vn);
      }
    }
    mem_free(mark);
    return;
  }
  const double* Co = ri_read_owned_rows(h, coef, offset + no, nv);
  const int nb = ri_orbital_batch(h, no, vn);
  // The (m|vo) blocks of a batch, grouped by the process that keeps their slots.
  double* X = mem_alloc_n<double>(nb * vn + 1);
  ri_for_each_batch(in, h, no, nb, [&](int i0, int nbt, const double* buf) {
    for (int i = i0; i < i0 + nbt; ++i)
      ri_mult(Co, buf + (i - i0) * fn, X + ri_slot_batch_row(i0, nbt, i) * vn, nv, h.f, h.naux, -1, -1, -1, 1.0, 0.0);
    ri_sum_to_slots(out, i0, nbt, X, vn);
  });
  mem_free(mark);
}

void ri_tr_oo_no(const char* in, const char* out, const char* templ, const char* coef, int offset, int no, int nv,
                 int accumulate) {
  void* mark = mem_alloc(0);
  const bool same = std::strcmp(out, templ) == 0;
  const char* src = accumulate != 0 ? out : templ;
  const RiHead h = ri_read_head(src);
  if (!same) {
    store_alloc(out, ri_mno_bound(h, no, 1));
    store_write(out, 0, h.ints, h.head_bytes);
  }
  const double* Co = ri_read_owned_rows(h, coef, offset + no, nv);
  int32_t* kf = mem_alloc_n<int32_t>(h.naux + 1);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(no) * h.naux + 1);
  const int64_t slot_doubles = static_cast<int64_t>(nv) * h.naux;
  double* slot = mem_alloc_n<double>(slot_doubles + 1);
  // On one node the owners put the slots of a batch into node-shared memory
  // where every process reads them, in place of one broadcast per slot;
  // each process counts its part of the shared array against its arena.
  const bool shared = msg_shared_ready();
  const int P = msg_nproc;
  const int nb =
      ri_batch_size(no, static_cast<int64_t>(h.naux) * h.f + (shared ? (slot_doubles + P - 1) / P : 0));
  double* S = shared ? msg_shared_doubles(nb * slot_doubles + 1) : nullptr;
  double* T = mem_alloc_n<double>(static_cast<int64_t>(nb) * h.f * h.naux + 1);
  // One pass even without orbitals (no = 0): the output still gets the
  // record lists and its empty blocks, so that readers find the layout.
  int i0 = 0;
  do {
    const int nbt = std::min(nb, no - i0);
    if (shared) ri_share_slot_batch(in, S, i0, nbt, slot_doubles);
    for (int i = i0; i < i0 + nbt; ++i) {
      const double* si = shared ? S + (i - i0) * slot_doubles : slot;
      if (!shared) ri_read_slot(in, i, slot, slot_doubles);
      // T_i (f x naux) = Co^T in_i.
      ri_mult(Co, si, T + static_cast<int64_t>(i - i0) * h.f * h.naux, h.f, nv, h.naux, 1, -1, -1, 1.0, 0.0);
    }
    int64_t soff = h.head_bytes, ooff = h.head_bytes;
    int q = 0;
    for (int r = 0; r < h.R; ++r) {
      if (same || accumulate != 0) {
        store_read(out, ooff, list, 4 * (static_cast<int64_t>(h.B) + 1));
      } else {
        store_read(templ, soff, list, 4 * (static_cast<int64_t>(h.B) + 1));
        store_write(out, ooff, list, 4 * (static_cast<int64_t>(h.B) + 1));
      }
      soff += 4 * (static_cast<int64_t>(h.B) + 1);
      ooff += 4 * (static_cast<int64_t>(h.B) + 1);
      const int Nk = ri_expand(h.koff, list + 1, list[0], kf);
      const int a = h.owned[r];
      const int64_t bytes = 8 * static_cast<int64_t>(no) * Nk;
      for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu, ++q) {
        if (i0 == 0 && accumulate == 0)
          std::memset(blk, 0, bytes);
        else
          store_read(out, ooff, blk, bytes);
        for (int i = i0; i < i0 + nbt; ++i) {
          const double* t = T + (static_cast<int64_t>(i - i0) * h.f + q) * h.naux;
          double* row = blk + static_cast<int64_t>(i) * Nk;
          for (int k = 0; k < Nk; ++k) row[k] += t[kf[k]];
        }
        store_write(out, ooff, blk, bytes);
        ooff += bytes;
        soff += bytes;
      }
    }
    i0 += nb;
  } while (i0 < no);
  mem_free(mark);
}

void ri_tr_no_nn(const char* in, const char* index, const char* data, const char* coef, int first, int no,
                 int accumulate) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const double* C = ri_read_rows(coef, first, no, h.nbf);
  int32_t* rec = mem_alloc_n<int32_t>(h.A + h.B + 2);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  int32_t* pf = mem_alloc_n<int32_t>(h.nbf + 1);
  int32_t* kf = mem_alloc_n<int32_t>(h.naux + 1);
  double* Cp = mem_alloc_n<double>(static_cast<int64_t>(no) * h.nbf + 1);
  double* inb = mem_alloc_n<double>(static_cast<int64_t>(no) * h.naux + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(h.nbf) * h.naux + 1);
  int64_t ioff = h.head_bytes, moff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    const int Np = ri_next_record(index, h, &ioff, rec, pf, nullptr).Np;
    const int Nk = ri_next_mno_list(in, h, &moff, list, kf);
    ri_gather_columns(Cp, C, pf, Np, no, h.nbf);
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      ri_read_at(in, &moff, inb, static_cast<int64_t>(no) * Nk);
      const int64_t bytes = 8 * static_cast<int64_t>(Np) * Nk;
      if (accumulate != 0) store_read(data, doff, blk, bytes);
      // block (Np x Nk) (+)= Cp^T (Np x no) in (no x Nk).
      ri_mult(Cp, inb, blk, Np, no, Nk, 1, -1, -1, 1.0, accumulate != 0 ? 1.0 : 0.0);
      store_write(data, doff, blk, bytes);
      doff += bytes;
    }
  }
  mem_free(mark);
}

// ---- Coulomb --------------------------------------------------------------------

namespace {

// The products of the Coulomb passes with one row per density: a vector
// times a data block, or a data block times a vector. mat_mult_kernel would
// pack the whole block and multiply it in register blocks of 24 rows, 23 of
// them empty; these read the block once, straight from where it was read
// into, and form each element as the kernel's chain (one fused
// multiply-add per inner index, in order), so the bits are the kernel's.

// t[k] = fma(a[p], X[p][k], t[k]) for p = 0 .. rows - 1 in order, k < n; X
// holds rows of n values.
void rows_axpy_plain(double* t, const double* a, const double* X, int rows, int n) {
  for (int p = 0; p < rows; ++p) {
    const double* x = X + static_cast<int64_t>(p) * n;
    for (int k = 0; k < n; ++k) t[k] = std::fma(a[p], x[k], t[k]);
  }
}

// y[p] = the chain fma(c[k], X[p][k], .) over k = 0 .. n - 1 from zero, p <
// rows.
void rows_dot_plain(double* y, const double* c, const double* X, int rows, int n) {
  for (int p = 0; p < rows; ++p) {
    const double* x = X + static_cast<int64_t>(p) * n;
    double s = 0.0;
    for (int k = 0; k < n; ++k) s = std::fma(c[k], x[k], s);
    y[p] = s;
  }
}

#if defined(__x86_64__)
// Four rows at a time: each vector of t takes the four rows' products in
// row order.
__attribute__((target("avx2,fma"))) void rows_axpy_avx2(double* t, const double* a, const double* X, int rows,
                                                        int n) {
  int p = 0;
  for (; p + 4 <= rows; p += 4) {
    const double* x0 = X + static_cast<int64_t>(p) * n;
    const double *x1 = x0 + n, *x2 = x1 + n, *x3 = x2 + n;
    const __m256d a0 = _mm256_set1_pd(a[p]), a1 = _mm256_set1_pd(a[p + 1]), a2 = _mm256_set1_pd(a[p + 2]),
                  a3 = _mm256_set1_pd(a[p + 3]);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      __m256d s = _mm256_loadu_pd(t + k);
      s = _mm256_fmadd_pd(a0, _mm256_loadu_pd(x0 + k), s);
      s = _mm256_fmadd_pd(a1, _mm256_loadu_pd(x1 + k), s);
      s = _mm256_fmadd_pd(a2, _mm256_loadu_pd(x2 + k), s);
      s = _mm256_fmadd_pd(a3, _mm256_loadu_pd(x3 + k), s);
      _mm256_storeu_pd(t + k, s);
    }
    for (; k < n; ++k)
      t[k] = std::fma(a[p + 3], x3[k], std::fma(a[p + 2], x2[k], std::fma(a[p + 1], x1[k], std::fma(a[p], x0[k], t[k]))));
  }
  rows_axpy_plain(t, a + p, X + static_cast<int64_t>(p) * n, rows - p, n);
}

// Eight rows at a time, a lane per row: 4 x 4 tiles of the rows are turned
// so that a vector holds one inner index of four rows.
__attribute__((target("avx2,fma"))) void rows_dot_avx2(double* y, const double* c, const double* X, int rows, int n) {
  int p = 0;
  for (; p + 8 <= rows; p += 8) {
    const double* x = X + static_cast<int64_t>(p) * n;
    __m256d s[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      for (int g = 0; g < 2; ++g) {
        const double* xg = x + static_cast<int64_t>(4 * g) * n + k;
        const __m256d r0 = _mm256_loadu_pd(xg), r1 = _mm256_loadu_pd(xg + n), r2 = _mm256_loadu_pd(xg + 2 * n),
                      r3 = _mm256_loadu_pd(xg + 3 * n);
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        s[g] = _mm256_fmadd_pd(_mm256_set1_pd(c[k]), _mm256_permute2f128_pd(t0, t2, 0x20), s[g]);
        s[g] = _mm256_fmadd_pd(_mm256_set1_pd(c[k + 1]), _mm256_permute2f128_pd(t1, t3, 0x20), s[g]);
        s[g] = _mm256_fmadd_pd(_mm256_set1_pd(c[k + 2]), _mm256_permute2f128_pd(t0, t2, 0x31), s[g]);
        s[g] = _mm256_fmadd_pd(_mm256_set1_pd(c[k + 3]), _mm256_permute2f128_pd(t1, t3, 0x31), s[g]);
      }
    }
    _mm256_storeu_pd(y + p, s[0]);
    _mm256_storeu_pd(y + p + 4, s[1]);
    for (int j = 0; j < 8; ++j) {
      const double* xj = x + static_cast<int64_t>(j) * n;
      for (int l = k; l < n; ++l) y[p + j] = std::fma(c[l], xj[l], y[p + j]);
    }
  }
  rows_dot_plain(y + p, c, X + static_cast<int64_t>(p) * n, rows - p, n);
}

bool rows_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}
#endif

void rows_axpy(double* t, const double* a, const double* X, int rows, int n) {
#if defined(__x86_64__)
  if (rows_avx2()) return rows_axpy_avx2(t, a, X, rows, n);
#endif
  rows_axpy_plain(t, a, X, rows, n);
}

void rows_dot(double* y, const double* c, const double* X, int rows, int n) {
#if defined(__x86_64__)
  if (rows_avx2()) return rows_dot_avx2(y, c, X, rows, n);
#endif
  rows_dot_plain(y, c, X, rows, n);
}

// gamma (nvec x naux, caller-cleared) += the projections of the nvec full
// densities D (nbf x nbf each) over this process's records; with tr, the
// same read of the file makes its mno entry as well (this pass reads every
// block whole, the Coulomb pass only the rows that enter J).
void fit_density_pass(const char* index, const char* data, const RiHead& h, const double* D, double* gamma,
                      int nvec, TrNnNo* tr = nullptr) {
  void* mark = mem_alloc(0);
  const auto [rec, pf, kf, blk] = ri_record_scratch(h);
  double* Dg = mem_alloc_n<double>(static_cast<int64_t>(nvec) * h.nbf + 1);
  double* t = mem_alloc_n<double>(static_cast<int64_t>(nvec) * h.naux + 1);
  const int64_t nn2 = static_cast<int64_t>(h.nbf) * h.nbf;
  int64_t ioff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    const auto [np, ps, ks, Np, Nk] = ri_next_record(index, h, &ioff, rec, pf, kf);
    if (tr != nullptr) tr_nn_no_record(*tr, h, ks, pf, Np);
    std::memset(t, 0, 8 * static_cast<size_t>(nvec) * Nk);
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      for (int v = 0; v < nvec; ++v)
        for (int p = 0; p < Np; ++p) Dg[static_cast<int64_t>(v) * Np + p] = D[v * nn2 + static_cast<int64_t>(mu) * h.nbf + pf[p]];
      ri_read_at(data, &doff, blk, static_cast<int64_t>(Np) * Nk);
      if (tr != nullptr) tr_nn_no_block(*tr, blk, Np, Nk);
      for (int v = 0; v < nvec; ++v)
        rows_axpy(t + static_cast<int64_t>(v) * Nk, Dg + static_cast<int64_t>(v) * Np, blk, Np, Nk);
    }
    for (int v = 0; v < nvec; ++v)
      for (int k = 0; k < Nk; ++k) gamma[static_cast<int64_t>(v) * h.naux + kf[k]] += t[static_cast<int64_t>(v) * Nk + k];
  }
  mem_free(mark);
}

// J (nvec packed, caller-cleared) from the nvec coefficient vectors c; with
// tr, the same read of the file makes its mno entry as well (then every
// block is read whole).
void coulomb_pass(const char* index, const char* data, const RiHead& h, const double* c, double* J, int nvec,
                  TrNnNo* tr = nullptr) {
  void* mark = mem_alloc(0);
  const auto [rec, pf, kf, blk] = ri_record_scratch(h);
  double* cg = mem_alloc_n<double>(static_cast<int64_t>(nvec) * h.naux + 1);
  double* y = mem_alloc_n<double>(static_cast<int64_t>(nvec) * h.nbf + 1);
  const int64_t nn = static_cast<int64_t>(h.nbf) * (h.nbf + 1) / 2;
  int64_t ioff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    const auto [np, ps, ks, Np, Nk] = ri_next_record(index, h, &ioff, rec, pf, kf);
    for (int v = 0; v < nvec; ++v)
      for (int k = 0; k < Nk; ++k) cg[static_cast<int64_t>(v) * Nk + k] = c[static_cast<int64_t>(v) * h.naux + kf[k]];
    if (tr != nullptr) tr_nn_no_record(*tr, h, ks, pf, Np);
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      // y (nvec x Np) = cg (nvec x Nk) blk^T, for the rows nu <= mu only: the
      // partner shells that start beyond mu give no element of J, and
      // without the transformation their rows are not read at all.
      int lower = 0;
      for (int s = 0; s < np && h.boff[ps[s]] <= mu; ++s) lower += h.boff[ps[s] + 1] - h.boff[ps[s]];
      if (tr != nullptr) {
        ri_read_at(data, &doff, blk, static_cast<int64_t>(Np) * Nk);
        tr_nn_no_block(*tr, blk, Np, Nk);
      } else {
        store_read(data, doff, blk, 8 * static_cast<int64_t>(lower) * Nk);
        doff += 8 * static_cast<int64_t>(Np) * Nk;
      }
      for (int v = 0; v < nvec; ++v)
        rows_dot(y + static_cast<int64_t>(v) * Np, cg + static_cast<int64_t>(v) * Nk, blk, lower, Nk);
      int p = 0;
      for (int s = 0; s < np; ++s) {
        const int b = ps[s];
        if (h.boff[b] > mu) break;
        for (int nu = h.boff[b]; nu < h.boff[b + 1]; ++nu, ++p) {
          const int hi = std::max(mu, nu), lo = std::min(mu, nu);
          const int64_t at = static_cast<int64_t>(hi) * (hi + 1) / 2 + lo;
          for (int v = 0; v < nvec; ++v) J[v * nn + at] = y[static_cast<int64_t>(v) * Np + p];
        }
      }
    }
  }
  mem_free(mark);
}

// Full nbf x nbf densities from nvec packed ones.
double* full_densities(const double* packed, int nvec, int n) {
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2, n2 = static_cast<int64_t>(n) * n;
  double* D = mem_alloc_n<double>(nvec * n2 + 1);
  for (int v = 0; v < nvec; ++v) ri_unpack(D + v * n2, packed + v * nn, n);
  return D;
}

}  // namespace

void ri_fit_density_stored(const char* index, const char* data, const char* dens, const char* gamma, int nvec) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const int64_t nn = static_cast<int64_t>(h.nbf) * (h.nbf + 1) / 2;
  double* Dp = mem_alloc_n<double>(nvec * nn + 1);
  if (msg_master) store_read(dens, 0, Dp, 8 * nvec * nn);
  msg_op(Dp, static_cast<int>(nvec * nn), MSG_DOUBLE, 0, 'b');
  const double* D = full_densities(Dp, nvec, h.nbf);
  double* g = mem_alloc_n<double>(static_cast<int64_t>(nvec) * h.naux + 1);
  std::memset(g, 0, 8 * static_cast<size_t>(nvec) * h.naux);
  fit_density_pass(index, data, h, D, g, nvec);
  ri_sum_master(g, static_cast<int64_t>(nvec) * h.naux);
  if (msg_master) store_write(gamma, 0, g, 8 * static_cast<int64_t>(nvec) * h.naux);
  mem_free(mark);
}

namespace {

// ri_coulomb_matrix_stored; with out, the same read of the file also makes
// the entry of ri_tr_nn_no (out, index, data, coef, 0, no, 1).
void coulomb_matrix_stored(const char* index, const char* data, const char* J, const char* c, int nvec,
                           const char* out, const char* coef, int no) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const int64_t nn = static_cast<int64_t>(h.nbf) * (h.nbf + 1) / 2;
  double* cv = mem_alloc_n<double>(static_cast<int64_t>(nvec) * h.naux + 1);
  if (msg_master) store_read(c, 0, cv, 8 * static_cast<int64_t>(nvec) * h.naux);
  msg_op(cv, nvec * h.naux, MSG_DOUBLE, 0, 'b');
  double* Jp = mem_alloc_n<double>(nvec * nn + 1);
  std::memset(Jp, 0, 8 * static_cast<size_t>(nvec * nn));
  TrNnNo tr{};
  if (out != nullptr) tr = tr_nn_no_start(out, h, coef, 0, no, 1);
  coulomb_pass(index, data, h, cv, Jp, nvec, out != nullptr ? &tr : nullptr);
  ri_sum_master(Jp, nvec * nn);
  if (msg_master) store_write(J, 0, Jp, 8 * nvec * nn);
  mem_free(mark);
}

}  // namespace

void ri_coulomb_matrix_stored(const char* index, const char* data, const char* J, const char* c, int nvec) {
  coulomb_matrix_stored(index, data, J, c, nvec, nullptr, nullptr, 0);
}

void ri_coulomb_matrix_tr_stored(const char* index, const char* data, const char* J, const char* c, int nvec,
                                 const char* out, const char* coef, int no) {
  coulomb_matrix_stored(index, data, J, c, nvec, out, coef, no);
}

namespace {

// ri_coulomb_fit_stored; with out, its first pass also makes the entry of
// ri_tr_nn_no (out, index, data, coef, 0, no, 1): that pass reads every
// block whole for gamma anyway, and the second then reads only the rows of
// each block that enter J.
void coulomb_fit_stored(const char* J, const char* Da, const char* Db, const char* index, const char* data,
                        const char* invV, const char* cout, const char* out, const char* coef, int no) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const int n = h.nbf, naux = h.naux;
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* Dp = ri_read_total_density(Da, Db, n);
  const double* D = full_densities(Dp, 1, n);
  double* g = mem_alloc_n<double>(naux + 1);
  std::memset(g, 0, 8 * static_cast<size_t>(naux));
  TrNnNo tr{};
  if (out != nullptr) tr = tr_nn_no_start(out, h, coef, 0, no, 1);
  fit_density_pass(index, data, h, D, g, 1, out != nullptr ? &tr : nullptr);
  ri_sum_master(g, naux);
  double* c = mem_alloc_n<double>(naux + 1);
  if (msg_master) {
    ri_apply_inverse_metric_master(invV, g, c, naux);
    if (cout != nullptr) store_write(cout, 0, c, 8 * static_cast<int64_t>(naux));
  }
  msg_op(c, naux, MSG_DOUBLE, 0, 'b');
  double* Jp = mem_alloc_n<double>(nn + 1);
  std::memset(Jp, 0, 8 * static_cast<size_t>(nn));
  coulomb_pass(index, data, h, c, Jp, 1);
  ri_sum_master(Jp, nn);
  if (msg_master) store_write(J, 0, Jp, 8 * nn);
  mem_free(mark);
}

}  // namespace

void ri_coulomb_fit_stored(const char* J, const char* Da, const char* Db, const char* index, const char* data,
                           const char* invV, const char* cout) {
  coulomb_fit_stored(J, Da, Db, index, data, invV, cout, nullptr, nullptr, 0);
}

void ri_coulomb_fit_tr_stored(const char* J, const char* Da, const char* Db, const char* index, const char* data,
                              const char* invV, const char* out, const char* coef, int no) {
  coulomb_fit_stored(J, Da, Db, index, data, invV, nullptr, out, coef, no);
}

// ---- exchange -------------------------------------------------------------------

namespace {

bool g_pair_rows_kept = true;

// Collective: whether ok holds on every process.
bool on_every_process(bool ok) {
  int all = ok ? 1 : 0;
  msg_op(&all, 1, MSG_INT, 0, '<');
  msg_op(&all, 1, MSG_INT, 0, 'b');
  return all != 0;
}

}  // namespace

int64_t ri_pair_first(int i, int no) { return static_cast<int64_t>(i) * no - static_cast<int64_t>(i) * (i - 1) / 2; }

bool ri_keep_pair_rows(int64_t tri) { return on_every_process(g_pair_rows_kept && tri <= mem_left() / 8 / 2); }

const double* ri_gather_pair_rows(const double* T, int i, int no, int naux, double* x) {
  for (int j = 0; j < i; ++j)
    std::memcpy(x + static_cast<int64_t>(j) * naux, T + (ri_pair_first(j, no) + i - j) * naux,
                8 * static_cast<size_t>(naux));
  std::memcpy(x + static_cast<int64_t>(i) * naux, T + ri_pair_first(i, no) * naux,
              8 * static_cast<size_t>(no - i) * naux);
  return x;
}

void ri_set_pair_rows_kept(bool kept) { g_pair_rows_kept = kept; }

namespace {

// W accumulators (no x f each) of the orbitals 0 .. no - 1: orbitals i < split
// go to W1, the others to W2 (W2 may be W1). The (K|i j) blocks of a batch of
// orbitals are summed over the processes and multiplied by invV together;
// when they fit, only the rows j >= i are formed, kept for the later
// orbitals.
void exchange_orbitals_pass(const char* mno, const RiHead& h, const double* C, const char* invV, int no, int split,
                            double* W1, double* W2) {
  void* mark = mem_alloc(0);
  const int naux = h.naux, f = h.f;
  const double* Vh = ri_read_half_metric(invV, naux);
  const int64_t on = static_cast<int64_t>(no) * naux, fn = static_cast<int64_t>(f) * naux;
  const double* Co = ri_gathered_columns(C, ri_owned_list(h), f, no, h.nbf);
  int32_t* kf = mem_alloc_n<int32_t>(naux + 1);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  double* blk = mem_alloc_n<double>(on + 1);
  const bool sym = ri_keep_pair_rows(ri_pair_first(no, no) * naux + on);
  double* T = sym ? mem_alloc_n<double>(ri_pair_first(no, no) * naux + 1) : nullptr;
  double* Xi = sym ? mem_alloc_n<double>(on + 1) : nullptr;
  const int nb = ri_batch_size(no, fn + (sym ? 0 : on) + ri_row_share(no) * naux);
  double* buf = mem_alloc_n<double>(nb * fn + 1);
  double* X = sym ? T : mem_alloc_n<double>(nb * on + 1);
  double* tmp = mem_alloc_n<double>(ri_row_share(static_cast<int64_t>(nb) * no) * naux + 1);
  for (int i0 = 0; i0 < no; i0 += nb) {
    const int nbt = std::min(nb, no - i0);
    ri_load_batch(mno, h, no, i0, nbt, buf, blk, kf, list);
    for (int b = 0; b < nbt; ++b) {  // (K|i j)
      const int i = i0 + b;
      if (sym)
        ri_mult(Co + static_cast<int64_t>(i) * f, buf + b * fn, T + ri_pair_first(i, no) * naux, no - i, f, naux, -1, -1,
                -1, 1.0, 0.0);
      else
        ri_mult(Co, buf + b * fn, X + b * on, no, f, naux, -1, -1, -1, 1.0, 0.0);
    }
    const int64_t first = sym ? ri_pair_first(i0, no) : 0;
    const int64_t rows = sym ? ri_pair_first(i0 + nbt, no) - first : static_cast<int64_t>(nbt) * no;
    ri_sum_times_inverse(X + first * naux, static_cast<int>(rows), naux, Vh, tmp);
    for (int b = 0; b < nbt; ++b) {
      const double* Z = sym ? ri_gather_pair_rows(T, i0 + b, no, naux, Xi) : X + b * on;
      ri_mult(Z, buf + b * fn, i0 + b < split ? W1 : W2, no, naux, f, -1, 1, -1, -1.0, 1.0);
    }
  }
  mem_free(mark);
}

// Master writes the full no x nbf array from the owned columns of w.
void write_owned_columns(const char* name, const RiHead& h, const double* w, int no) {
  void* mark = mem_alloc(0);
  const double* full = ri_gather_owned(h, w, no);
  if (msg_master && no > 0) store_write(name, 0, full, 8 * static_cast<int64_t>(no) * h.nbf);
  mem_free(mark);
}

}  // namespace

namespace {

// ri_times_inverse_rows with V^-1/2 packed once for many calls
// (mat_pack_left of its packed triangle under code 0): the same products,
// the same bits.
void ri_times_inverse_rows_packed(double* x, double* tmp, const MatPackedLeft& Vh, int rows) {
  // (x V^-1/2)^T = V^-1/2 x^T, V^-1/2 symmetric: the product with x the
  // right operand, each element the chain of ri_times_inverse_rows.
  const int naux = Vh.m;
  mat_mult_packed_ld(Vh, x, naux, tmp, naux, rows, 1, 0.0);
  mat_mult_packed_ld(Vh, tmp, naux, x, naux, rows, 1, 0.0);
}

// Rows per claimed run of a batch's rows (K|i j): a run is formed by the
// process that claims it, so that a process slowed down (by the host, or by
// longer runs) takes fewer. A run lies within one orbital's rows, whose
// product packs that orbital's block (nbf x naux) once per run: 64 rows cost
// about 20 times that packing.
constexpr int kExchangeRun = 64;

// The claimed runs of a batch: the kept rows j >= i of orbitals i0 .. i0 +
// nbt - 1 (no - i rows each, `kept` of them in all), then `whole` segments of
// no rows, each cut into runs of at most kExchangeRun rows; start[u] is the
// first row of run u, start[count] the rows in all. Returns the count.
// Runs come in row order, the longest orbitals first, so the short runs at
// the end even out the processes.
int64_t exchange_runs(int i0, int nbt, int no, int64_t kept, int whole, int64_t* start) {
  int64_t count = 0, row = 0;
  auto segment = [&](int64_t len) {
    for (int64_t r = 0; r < len; r += kExchangeRun) start[count++] = row + r;
    row += len;
  };
  if (kept > 0)
    for (int b = 0; b < nbt; ++b) segment(no - i0 - b);
  for (int s = 0; s < whole; ++s) segment(no);
  start[count] = row;
  return count;
}

// Upper bound of exchange_runs' count.
int64_t exchange_runs_bound(int nbt, int no, int whole) {
  const int64_t segments = nbt + whole;
  return segments + (static_cast<int64_t>(nbt + whole) * no) / kExchangeRun + 1;
}

// The products by invV^1/2 stream the whole packed half metric once per
// call whatever the number of rows, so they take rows across orbitals in
// runs of up to kMetricRunMax (on one core about 39 against 33 GFMA/s for
// runs of 64 rows, naux = 1641). The runs shrink towards the end of a batch (a share of what
// is left per process) down to kExchangeRun, so that the processes finish
// together.
constexpr int kMetricRunMax = 256;

int g_metric_run = 0;  // ri_set_metric_run: at most this many rows (0: kMetricRunMax)

// The claimed runs of the metric products of a batch: rows 0 .. kept - 1
// (the kept rows in T) and kept .. rows - 1 (the whole rows in Z), a run
// never crossing from one to the other; start[u] as in exchange_runs.
// Returns the count.
int64_t metric_runs(int64_t kept, int64_t rows, int P, int64_t* start) {
  const int64_t most = g_metric_run > 0 ? g_metric_run : kMetricRunMax;
  const int64_t least = std::min<int64_t>(kExchangeRun, most);
  int64_t count = 0;
  for (int64_t r = 0; r < rows;) {
    const int64_t end = r < kept ? kept : rows;
    const int64_t len =
        std::min<int64_t>(end - r, std::clamp<int64_t>((rows - r) / (2 * static_cast<int64_t>(P)), least, most));
    start[count++] = r;
    r += len;
  }
  start[count] = rows;
  return count;
}

}  // namespace

void ri_set_metric_run(int rows) { g_metric_run = rows; }

void ri_share_slot_batch(const char* in, double* S, int i0, int nbt, int64_t slot_doubles) {
  const int P = msg_nproc;
  msg_barrier();  // every earlier use of the shared array is over
  for (int i = i0 + ((msg_rank - i0) % P + P) % P; i < i0 + nbt; i += P)
    if (slot_doubles > 0) store_read(in, 8 * (i / P) * slot_doubles, S + (i - i0) * slot_doubles, 8 * slot_doubles);
  msg_barrier();
}

bool ri_store_room_all(int64_t bytes) { return on_every_process(store_room() >= bytes); }

namespace {

// What the shared array of ri_exchange_products_shared still holds after a
// call with kept rows (keep) and one batch: the loaded rows of entry 0 and
// the kept rows T. The CPHF products call it again and again with the same
// entry 0 and only entry 1 changed; while no other call of
// msg_shared_doubles came between (the generation that call left) and entry
// 0 is unchanged (its write stamp in every store), the next call finds
// those rows in place and neither loads nor reads them again.
struct HeldExchangeRows {
  int64_t generation = -1;
  int64_t size = -1;  // doubles asked of msg_shared_doubles
  int64_t stamp = -1;  // of entry 0 in this process's store
  int no = -1, nm = -1;
  char ref[kStoreNameLen + 1] = {};
  char keep[kStoreNameLen + 1] = {};
};
HeldExchangeRows held_rows;

}  // namespace

void ri_exchange_products_shared(const char* const* mno, int nm, const RiHead& h, const double* C, const char* invV,
                                 int no, int split, int nacc, const char* const* out, const char* keep) {
  void* mark = mem_alloc(0);
  const int P = msg_nproc, naux = h.naux, n = h.nbf;
  // The half metric, read by every process, is packed into node-shared
  // memory as the multiplication's panels, a share of them by each process:
  // the processes' metric products then read one copy and pack none.
  const double* Vp = ri_read_packed_shared(invV, naux, 1);
  const int32_t* own = ri_owned_list(h);
  int32_t* kf = mem_alloc_n<int32_t>(naux + 1);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  const int64_t on = static_cast<int64_t>(no) * naux;
  const int64_t nn_aux = static_cast<int64_t>(n) * naux, nw = static_cast<int64_t>(n) * no;
  double* blk = mem_alloc_n<double>(on + 1);
  // The products: this process's share of the orbitals' terms, summed over
  // the processes onto the master at the end.
  double* Wp = mem_alloc_n<double>(nacc * nw + 1);
  // Entry 0 is transformed with the orbitals of C: its rows (K|i j) are
  // symmetric in i and j, formed for j >= i only and kept in shared memory
  // for the later orbitals (ks = 1; the other entry's rows are formed whole).
  const int64_t npair = ri_pair_first(no, no), tri = npair * naux;
  const int ks = ri_keep_pair_rows((tri + P - 1) / P + on) ? 1 : 0;
  if (ks) mem_alloc_n<double>((tri + P - 1) / P + 1);  // this process's count of the kept rows
  double* Xi = ks ? mem_alloc_n<double>(on + 1) : nullptr;
  // Kept rows of an earlier call (keep): each process reads back its even
  // run t0 .. t1 - 1 of them, and none is formed again.
  const bool loaded = ks && keep != nullptr && store_exists(keep) != 0;
  const int64_t t0 = npair * msg_rank / P, t1 = npair * (msg_rank + 1) / P;
  // Per orbital of a batch and entry: the rows of its metric products in
  // tmp and this process's share of its rows in the shared array (loaded
  // there directly), besides the share of the whole rows Z.
  const int nb =
      ri_batch_size(no, nm * (ri_row_share(no) * naux + (nn_aux + P - 1) / P) + ((nm - ks) * on + P - 1) / P);
  // The batches' rows (K|i j)_m: the kept rows of entry 0, unless read back,
  // then the other entries' rows whole; tmp holds one claimed run.
  auto kept_rows = [&](int i0, int nbt) {
    return ks && !loaded ? ri_pair_first(i0 + nbt, no) - ri_pair_first(i0, no) : int64_t{0};
  };
  double* tmp = mem_alloc_n<double>(static_cast<int64_t>(kMetricRunMax) * naux + 1);
  const int64_t metric_bound = g_metric_run > 0 ? static_cast<int64_t>(nm) * nb * no + 2 : 0;
  int64_t* run = mem_alloc_n<int64_t>(std::max(exchange_runs_bound(nb, no, (nm - ks) * nb), metric_bound) + 1);
  const int64_t tsize = ks ? tri : 0, zsize = (nm - ks) * nb * on;
  const int64_t vsize = mat_packed_left_size(naux, naux);
  const int64_t bsize = nm * nb * nn_aux + tsize + zsize + vsize + 8;
  // Entry 0's rows and the kept rows still in the shared array from the
  // last call (HeldExchangeRows): then they are neither loaded nor read.
  const bool single = keep != nullptr && loaded && nb == no;
  const HeldExchangeRows& was = held_rows;
  const bool held = on_every_process(single && was.generation == msg_shared_generation() && was.size == bsize &&
                                     was.no == no && was.nm == nm && was.stamp == store_stamp(mno[0]) &&
                                     was.stamp >= 0 && std::strncmp(was.ref, mno[0], kStoreNameLen) == 0 &&
                                     std::strncmp(was.keep, keep != nullptr ? keep : "", kStoreNameLen) == 0);
  double* B = msg_shared_doubles(bsize);  // [m][b][mu][K]
  double* T = B + nm * nb * nn_aux;  // kept rows of entry 0, all orbitals
  double* Z = T + tsize;             // [m - ks][b][j][K]
  double* Vpk = Z + zsize;
  Vpk += (64 - reinterpret_cast<uintptr_t>(Vpk) % 64) % 64 / 8;  // the micro-kernels' aligned loads
  MatPackedLeft Vh{};
  std::memset(Wp, 0, 8 * static_cast<size_t>(nacc * nw));
  if (loaded && !held && t1 > t0) store_read(keep, 0, T + t0 * naux, 8 * (t1 - t0) * naux);
  for (int i0 = 0; i0 < no; i0 += nb) {
    const int nbt = std::min(nb, no - i0);
    msg_barrier();  // every process is done with the earlier batch's rows
    if (i0 == 0) Vh = mat_pack_left(Vp, naux, naux, naux, 0, Vpk, msg_rank, P);
    for (int m = held ? 1 : 0; m < nm; ++m)
      ri_load_batch_rows(mno[m], h, no, i0, nbt, B + m * nbt * nn_aux, nn_aux, own, blk, kf, list);
    // Rows of the batch's (K|i j)_m, in runs claimed one at a time: first
    // the kept rows (i, j >= i) of entry 0, from row ri_pair_first(i0) of T
    // on, then row ((m - ks) nbt + b) no + j of Z for entry m and orbital
    // i0 + b. Each row is its own chains, whoever forms it.
    const int64_t first = ri_pair_first(i0, no);
    const int64_t kept = kept_rows(i0, nbt);
    const int64_t nrun = exchange_runs(i0, nbt, no, kept, (nm - ks) * nbt, run);
    int64_t* counter = msg_shared_claim_round();  // also publishes the loads
    for (int64_t u; (u = msg_shared_claim(counter)) < nrun;) {
      const int64_t r = run[u], len = run[u + 1] - r;
      int64_t mb = 0, j0 = 0;
      double* out = nullptr;
      if (r < kept) {
        int b = 0;
        while (ri_pair_first(i0 + b + 1, no) <= first + r) ++b;
        mb = b;
        j0 = i0 + b + (first + r - ri_pair_first(i0 + b, no));
        out = T + (first + r) * naux;
      } else {
        const int64_t z = r - kept;
        mb = z / no + ks * nbt, j0 = z % no;
        out = Z + z * naux;
      }
      ri_mult(C + j0 * n, B + mb * nn_aux, out, static_cast<int>(len), n, naux, -1, -1, -1, 1.0, 0.0);
    }
    // Then the rows times invV, in runs of their own (metric_runs); each
    // row's products are its own chains, whatever run holds it.
    const int64_t rows = kept + static_cast<int64_t>(nm - ks) * nbt * no;
    const int64_t nmet = metric_runs(kept, rows, P, run);
    counter = msg_shared_claim_round();  // every row is formed
    for (int64_t u; (u = msg_shared_claim(counter)) < nmet;) {
      const int64_t r = run[u], len = run[u + 1] - r;
      double* out = r < kept ? T + (first + r) * naux : Z + (r - kept) * naux;
      ri_times_inverse_rows_packed(out, tmp, Vh, static_cast<int>(len));
    }
    msg_barrier();
    // W[j][mu] -= sum_K (K|i j)_m' invV B_m,i[mu][K], m' = (m + 1) mod nm,
    // for this process's run of the batch's orbitals and all mu, so that
    // each process gathers and packs the rows of its own orbitals only.
    for (int b = nbt * msg_rank / P; b < nbt * (msg_rank + 1) / P; ++b) {
      double* Wb = Wp + (nacc == 2 && i0 + b >= split ? nw : 0);
      for (int m = 0; m < nm; ++m) {
        const int mz = (m + 1) % nm;
        const double* Zb =
            ks && mz == 0 ? ri_gather_pair_rows(T, i0 + b, no, naux, Xi) : Z + ((mz - ks) * nbt + b) * on;
        ri_mult(Zb, B + (m * nbt + b) * nn_aux, Wb, no, naux, n, -1, 1, -1, -1.0, 1.0);
      }
    }
  }
  msg_barrier();  // every process is done with the shared rows
  if (keep != nullptr && ks && !loaded && ri_store_room_all(8 * std::max<int64_t>(1, (t1 - t0) * naux))) {
    store_alloc(keep, 8 * std::max<int64_t>(1, (t1 - t0) * naux));
    if (t1 > t0) store_write(keep, 0, T + t0 * naux, 8 * (t1 - t0) * naux);
  }
  // The array now holds entry 0's rows of the one batch and every kept row
  // (formed here or read back) for a next call; after more than one batch
  // or with nothing kept the record stays empty.
  held_rows = HeldExchangeRows{};
  if (keep != nullptr && ks && nb == no && store_exists(keep) != 0) {
    held_rows.generation = msg_shared_generation();
    held_rows.size = bsize;
    held_rows.stamp = store_stamp(mno[0]);
    held_rows.no = no;
    held_rows.nm = nm;
    std::strncpy(held_rows.ref, mno[0], kStoreNameLen);
    std::strncpy(held_rows.keep, keep, kStoreNameLen);
  }
  ri_sum_master(Wp, nacc * nw);
  if (msg_master && no > 0)
    for (int a = 0; a < nacc; ++a) store_write(out[a], 0, Wp + a * nw, 8 * nw);
  mem_free(mark);
}

void ri_exchange_orbitals(const char* W, const char* coef, const char* mno, const char* invV, int no) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(mno);
  const double* C = ri_read_rows(coef, 0, no, h.nbf);
  if (msg_shared_ready()) {
    ri_exchange_products_shared(&mno, 1, h, C, invV, no, no, 1, &W);
  } else {
    double* w = mem_alloc_n<double>(static_cast<int64_t>(no) * h.f + 1);
    std::memset(w, 0, 8 * static_cast<size_t>(no) * h.f);
    exchange_orbitals_pass(mno, h, C, invV, no, no, w, w);
    write_owned_columns(W, h, w, no);
  }
  mem_free(mark);
}

void ri_exchange_orbitals_rohf(const char* WA, const char* WB, const char* coef, const char* mno, const char* invV,
                               int na, int nb) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(mno);
  const double* C = ri_read_rows(coef, 0, na, h.nbf);
  if (msg_shared_ready()) {
    // First the orbitals i < nb (WB), then the others; WA is their sum.
    const char* out[2] = {WB, WA};
    ri_exchange_products_shared(&mno, 1, h, C, invV, na, nb, 2, out);
    if (msg_master) {
      void* m2 = mem_alloc(0);
      const int64_t len = static_cast<int64_t>(na) * h.nbf;
      double* a = mem_alloc_n<double>(len + 1);
      double* b = mem_alloc_n<double>(len + 1);
      if (len > 0) {
        store_read(WA, 0, a, 8 * len);
        store_read(WB, 0, b, 8 * len);
        for (int64_t x = 0; x < len; ++x) a[x] += b[x];
        store_write(WA, 0, a, 8 * len);
      }
      mem_free(m2);
    }
  } else {
    const int64_t len = static_cast<int64_t>(na) * h.f;
    double* w1 = mem_alloc_n<double>(len + 1);
    double* w2 = mem_alloc_n<double>(len + 1);
    std::memset(w1, 0, 8 * static_cast<size_t>(len));
    std::memset(w2, 0, 8 * static_cast<size_t>(len));
    exchange_orbitals_pass(mno, h, C, invV, na, nb, w1, w2);
    write_owned_columns(WB, h, w1, na);
    for (int64_t x = 0; x < len; ++x) w2[x] += w1[x];
    write_owned_columns(WA, h, w2, na);
  }
  mem_free(mark);
}

void ri_exchange_projected(const char* out, const char* S, const char* X, const char* coef, int n, int no) {
  if (!msg_master) return;
  void* mark = mem_alloc(0);
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2, ln = static_cast<int64_t>(no) * n;
  double* Sp = mem_alloc_n<double>(nn + 1);
  double* Xt = mem_alloc_n<double>(ln + 1);
  double* C = mem_alloc_n<double>(ln + 1);
  double* Yt = mem_alloc_n<double>(ln + 1);
  double* B = mem_alloc_n<double>(static_cast<int64_t>(no) * no + 1);
  double* M = mem_alloc_n<double>(static_cast<int64_t>(n) * n + 1);
  double* P = mem_alloc_n<double>(nn + 1);
  store_read(S, 0, Sp, 8 * nn);
  if (ln > 0) {
    store_read(X, 0, Xt, 8 * ln);
    store_read(coef, 0, C, 8 * ln);
  }
  ri_mult(C, Sp, Yt, no, n, n, -1, 0, -1, 1.0, 0.0);     // (S C)^T, no x n
  ri_mult(C, Xt, B, no, n, no, -1, 1, -1, 1.0, 0.0);     // B = C^T X
  ri_mult(B, Yt, Xt, no, no, n, 1, -1, -1, -0.5, 1.0);   // X' = X - Y B / 2
  ri_mult(Xt, Yt, M, n, no, n, 1, -1, -1, 1.0, 0.0);     // X' Y^T
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      P[static_cast<int64_t>(i) * (i + 1) / 2 + j] = M[static_cast<int64_t>(i) * n + j] + M[static_cast<int64_t>(j) * n + i];
  store_write(out, 0, P, 8 * nn);
  mem_free(mark);
}

namespace {

// A piece of the lower triangle of the exchange matrix that one process
// forms: rows r0 .. r1 - 1 by columns c0 .. c1 - 1, or with diag (r0 = c0,
// r1 = c1) only the elements on and below the diagonal.
struct TrianglePiece {
  int r0, r1, c0, c1;
  bool diag;
};

// Appends the pieces of process `rank` when the np processes p0 .. p0 + np
// - 1 (np a power of two) share the rectangle rows r0 .. r1 - 1 by columns
// c0 .. c1 - 1: halved across its longer side, each half to half of them.
void split_rectangle(int r0, int r1, int c0, int c1, int p0, int np, int rank, TrianglePiece* out, int* count) {
  if (np == 1) {
    if (p0 == rank) out[(*count)++] = {r0, r1, c0, c1, false};
    return;
  }
  if (r1 - r0 >= c1 - c0) {
    const int m = (r0 + r1) / 2;
    split_rectangle(r0, m, c0, c1, p0, np / 2, rank, out, count);
    split_rectangle(m, r1, c0, c1, p0 + np / 2, np / 2, rank, out, count);
  } else {
    const int m = (c0 + c1) / 2;
    split_rectangle(r0, r1, c0, m, p0, np / 2, rank, out, count);
    split_rectangle(r0, r1, m, c1, p0 + np / 2, np / 2, rank, out, count);
  }
}

// The same for the triangle a .. b - 1: cut at the middle c into the
// triangles of a .. c - 1 and c .. b - 1 and the rectangle between them,
// which holds about half of the elements and goes to half of the
// processes, each triangle to a quarter. Of two processes each takes one
// triangle and half of the rectangle: a triangle is formed in narrow strips
// and costs more per element than a rectangle, and the processes meet
// after every few orbitals, so their work must be even orbital by orbital.
void split_triangle(int a, int b, int p0, int np, int rank, TrianglePiece* out, int* count) {
  if (np == 1) {
    if (p0 == rank) out[(*count)++] = {a, b, a, b, true};
    return;
  }
  const int c = (a + b) / 2;
  if (np == 2) {
    const int m = (a + c) / 2;
    if (p0 == rank) {
      out[(*count)++] = {a, c, a, c, true};
      out[(*count)++] = {c, b, a, m, false};
    } else if (p0 + 1 == rank) {
      out[(*count)++] = {c, b, c, b, true};
      out[(*count)++] = {c, b, m, c, false};
    }
    return;
  }
  split_rectangle(c, b, a, c, p0, np / 2, rank, out, count);
  split_triangle(a, c, p0 + np / 2, np / 4, rank, out, count);
  split_triangle(c, b, p0 + 3 * np / 4, np / 4, rank, out, count);
}

// The pieces of process `rank` of P covering the lower triangle of order n
// (at most 2): near-square blocks by halving when P is a power of two, so
// that a process reads about as few rows as the area of its pieces allows;
// otherwise a band of rows of an even share of the triangle, rows r0 .. r1
// - 1 with columns 0 .. r0 - 1 and its own diagonal block.
int triangle_pieces(int n, int P, int rank, TrianglePiece* out) {
  int count = 0;
  if ((P & (P - 1)) == 0) {
    split_triangle(0, n, 0, P, rank, out, &count);
    return count;
  }
  auto band = [&](int p) { return static_cast<int>(std::lround(n * std::sqrt(static_cast<double>(p) / P))); };
  const int r0 = band(rank), r1 = band(rank + 1);
  if (r1 > r0 && r0 > 0) out[count++] = {r0, r1, 0, r0, false};
  if (r1 > r0) out[count++] = {r0, r1, r0, r1, true};
  return count;
}

// Columns per strip of a diagonal piece: a strip's rows start at its first
// column, so narrower strips form fewer elements above the diagonal but
// pack the rows below more often.
constexpr int kDiagonalStrip = 24;

// acc (column-major, leading dimension r1 - r0) -= the piece's products
// Y[mu] . Y[nu] of one orbital's rows Y (nbf x naux): each element the
// chain of fused multiply-adds over K in order, continued from acc.
void add_piece_products(const TrianglePiece& t, const double* Y, int naux, double* acc) {
  const int ld = t.r1 - t.r0;
  if (!t.diag) {
    mat_mult_ld(Y + static_cast<int64_t>(t.r0) * naux, naux, Y + static_cast<int64_t>(t.c0) * naux, naux, acc, ld, ld,
                naux, t.c1 - t.c0, -1, 1, -1.0, 1.0);
    return;
  }
  for (int j0 = t.c0; j0 < t.c1; j0 += kDiagonalStrip) {
    const int w = std::min(kDiagonalStrip, t.c1 - j0);
    mat_mult_ld(Y + static_cast<int64_t>(j0) * naux, naux, Y + static_cast<int64_t>(j0) * naux, naux,
                acc + (j0 - t.r0) + static_cast<int64_t>(j0 - t.c0) * ld, ld, t.r1 - j0, naux, w, -1, 1, -1.0, 1.0);
  }
}

// exchange_matrix_pass through node-shared memory (needs
// msg_shared_ready()). Each process forms the rows (B_i invV^1/2)[mu] of its
// owned functions as the single-process pass does, for a batch of orbitals
// at a time; then, a few orbitals at a time, the processes put these rows at
// their basis-function positions in a small shared block and each adds the
// products of its pieces of the lower triangle (about n^2 / 2P elements,
// near-square where it can, so that it reads few rows). The small block is
// used again for every few orbitals: a process maps a page of node-shared
// memory once, and each first touch of a page costs far more than the
// products on it. Every element is the chain of the single-process pass,
// A[mu][nu] -= Y_i[mu][K] Y_i[nu][K] over i and K in order (the product is
// the same either way round), so the results do not depend on the pieces
// or the batches.
void exchange_matrix_shared(const RiHead& h, const char* mno, const double* V, int no, int split, const char* K1,
                            const char* K2) {
  void* mark = mem_alloc(0);
  const int P = msg_nproc, naux = h.naux, f = h.f, n = h.nbf;
  const int32_t* own = ri_owned_list(h);
  const bool two = K2 != nullptr;
  TrianglePiece piece[2];
  const int npiece = triangle_pieces(n, P, msg_rank, piece);
  int64_t off[3] = {0, 0, 0};  // accumulator of each piece
  for (int t = 0; t < npiece; ++t)
    off[t + 1] = off[t] + static_cast<int64_t>(piece[t].r1 - piece[t].r0) * (piece[t].c1 - piece[t].c0);
  double* A1 = mem_alloc_n<double>(off[npiece] + 1);
  double* A2 = two ? mem_alloc_n<double>(off[npiece] + 1) : A1;
  std::memset(A1, 0, 8 * static_cast<size_t>(off[npiece]));
  if (two) std::memset(A2, 0, 8 * static_cast<size_t>(off[npiece]));
  const int64_t fn = static_cast<int64_t>(f) * naux, nn_aux = static_cast<int64_t>(n) * naux;
  // Orbitals per pass through the shared block: a few, fewer when half of
  // the free arena cannot count them; this process counts its share of the
  // block against its arena.
  constexpr int kShared = 4;
  const int ns = std::min(kShared, ri_batch_size(no, (nn_aux + P - 1) / P));
  mem_alloc_n<double>((ns * nn_aux + P - 1) / P + 1);
  const int nb = ri_orbital_batch(h, no, fn);
  double* Yh = mem_alloc_n<double>(nb * fn + 1);
  double* Ys = msg_shared_doubles(ns * nn_aux + 1);  // [b][mu][K]
  ri_for_each_batch(mno, h, no, nb, [&](int i0, int nbt, const double* buf) {
    ri_mult(buf, V, Yh, nbt * f, naux, naux, -1, -1, -1, 1.0, 0.0);
    for (int s0 = 0; s0 < nbt; s0 += ns) {
      const int nst = std::min(ns, nbt - s0);
      msg_barrier();  // every reader of the earlier orbitals is done
      ri_scatter_owned_rows(Ys, Yh + s0 * fn, own, f, naux, n, nst);
      msg_barrier();
      for (int b = 0; b < nst; ++b) {
        double* A = i0 + s0 + b < split ? A1 : A2;
        for (int t = 0; t < npiece; ++t) add_piece_products(piece[t], Ys + b * nn_aux, naux, A + off[t]);
      }
    }
  });
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* Pk = mem_alloc_n<double>(nn + 1);
  for (int pass = 0; pass < (two ? 2 : 1); ++pass) {
    std::memset(Pk, 0, 8 * static_cast<size_t>(nn));
    for (int t = 0; t < npiece; ++t) {
      const TrianglePiece& q = piece[t];
      const int ld = q.r1 - q.r0;
      for (int mu = q.r0; mu < q.r1; ++mu)
        for (int nu = q.c0; nu < (q.diag ? mu + 1 : q.c1); ++nu) {
          const int64_t x = off[t] + (mu - q.r0) + static_cast<int64_t>(nu - q.c0) * ld;
          double v = A1[x];
          if (pass == 1) v += A2[x];
          Pk[static_cast<int64_t>(mu) * (mu + 1) / 2 + nu] = v;
        }
    }
    ri_sum_master(Pk, nn);
    if (msg_master) store_write(pass == 0 ? K1 : K2, 0, Pk, 8 * nn);
  }
  mem_free(mark);
}

void exchange_matrix_pass(const char* mno, const char* invV, int no, int split, const char* K1, const char* K2) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(mno);
  const int naux = h.naux, f = h.f, n = h.nbf;
  const double* V = ri_read_half_metric(invV, naux);
  if (msg_shared_ready()) {
    exchange_matrix_shared(h, mno, V, no, split, K1, K2);
    mem_free(mark);
    return;
  }
  const int32_t* own = ri_owned_list(h);
  const bool two = K2 != nullptr;
  double* A1 = mem_alloc_n<double>(static_cast<int64_t>(f) * n + 1);
  double* A2 = two ? mem_alloc_n<double>(static_cast<int64_t>(f) * n + 1) : A1;
  std::memset(A1, 0, 8 * static_cast<size_t>(f) * n);
  if (two) std::memset(A2, 0, 8 * static_cast<size_t>(f) * n);
  const int64_t fn = static_cast<int64_t>(f) * naux, nn_aux = static_cast<int64_t>(n) * naux;
  const int nb = ri_orbital_batch(h, no, fn + nn_aux);
  double* Yh = mem_alloc_n<double>(nb * fn + 1);
  double* Yf = mem_alloc_n<double>(nb * nn_aux + 1);
  // The owned rows of invV^1/2 B_i of a batch of orbitals, placed in the
  // full nbf x naux blocks: every row comes from the one process that owns
  // its function, completed in one sum. The exchange matrix is then
  // -sum_i (B_i invV^1/2) (B_i invV^1/2)^T.
  ri_for_each_batch(mno, h, no, nb, [&](int i0, int nbt, const double* buf) {
    ri_mult(buf, V, Yh, nbt * f, naux, naux, -1, -1, -1, 1.0, 0.0);
    std::memset(Yf, 0, 8 * static_cast<size_t>(nbt * nn_aux));
    ri_scatter_owned_rows(Yf, Yh, own, f, naux, n, nbt);
    ri_allreduce(Yf, nbt * nn_aux);
    for (int b = 0; b < nbt; ++b)
      ri_mult(Yh + b * fn, Yf + b * nn_aux, i0 + b < split ? A1 : A2, f, naux, n, -1, 1, -1, -1.0, 1.0);
  });
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* Pk = mem_alloc_n<double>(nn + 1);
  for (int pass = 0; pass < (two ? 2 : 1); ++pass) {
    std::memset(Pk, 0, 8 * static_cast<size_t>(nn));
    for (int q = 0; q < f; ++q) {
      const int mu = own[q];
      for (int nu = 0; nu <= mu; ++nu) {
        double v = A1[static_cast<int64_t>(q) * n + nu];
        if (pass == 1) v += A2[static_cast<int64_t>(q) * n + nu];
        Pk[static_cast<int64_t>(mu) * (mu + 1) / 2 + nu] = v;
      }
    }
    ri_sum_master(Pk, nn);
    if (msg_master) store_write(pass == 0 ? K1 : K2, 0, Pk, 8 * nn);
  }
  mem_free(mark);
}

}  // namespace

void ri_exchange_matrix(const char* K, const char* mno, const char* invV, int no) {
  exchange_matrix_pass(mno, invV, no, no, K, nullptr);
}

void ri_exchange_matrix_rohf(const char* KA, const char* KB, const char* mno, const char* invV, int na, int nb) {
  exchange_matrix_pass(mno, invV, na, nb, KB, KA);
}

