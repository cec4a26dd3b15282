// RI-MP2 orbital relaxation: the Lagrangian from the amplitude-contracted
// three-index density, the unrelaxed density blocks, the CPHF products with
// fitted Coulomb and exchange matrices, the relaxed and energy-weighted
// densities, and the three- and two-index densities the gradient code
// contracts with integral derivatives.
//
// Matrix kernels read and write the store on the master and multiply through
// the collective mat_mult (every process calls them; the others pass null).
// Orbital coefficients are orbital-major: as a matrix C(mu, p) they are
// column-major n x n (storage code 1).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "rihf/mp2.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"

namespace {

int64_t at(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// n doubles of an entry on the master (arena), null elsewhere.
double* master_read(const char* name, int64_t n, int64_t offset = 0) {
  if (!msg_master) return nullptr;
  double* x = mem_alloc_n<double>(n + 1);
  if (n > 0) store_read(name, 8 * offset, x, 8 * n);
  return x;
}
double* master_zero(int64_t n) {
  if (!msg_master) return nullptr;
  double* x = mem_alloc_n<double>(n + 1);
  std::memset(x, 0, 8 * static_cast<size_t>(n + 1));
  return x;
}
void master_write(const char* name, const double* x, int64_t n, int64_t offset = 0) {
  if (msg_master && n > 0) store_write(name, 8 * offset, x, 8 * n);
}

// Full symmetric n x n from packed (master only; null elsewhere).
double* master_unpacked(const char* name, int n) {
  if (!msg_master) return nullptr;
  double* p = master_read(name, tri(n));
  double* full = mem_alloc_n<double>(static_cast<int64_t>(n) * n + 1);
  ri_unpack(full, p, n);
  return full;
}

// half = C Dmo (code 1, column q = sum_p C_p Dmo_pq), R (packed, master) =
// half C^T. Collective.
void dense_to_ao(const double* C, const double* Dmo, double* half, double* R, int n) {
  mat_mult(C, Dmo, half, n, n, n, 1, 1, 1, 1.0, 0.0);
  mat_mult(half, C, R, n, n, n, 1, -1, 0, 1.0, 0.0);
}

// dense_to_ao of Dm written to the entries half (n x n) and Dao (packed).
void write_dense_to_ao(const double* C, const double* Dm, const char* half, const char* Dao, int n) {
  const int64_t n2 = static_cast<int64_t>(n) * n;
  double* H = master_zero(n2);
  double* R = master_zero(tri(n));
  dense_to_ao(C, Dm, H, R, n);
  master_write(half, H, n2);
  master_write(Dao, R, tri(n));
}

// R (packed, master) of dense_to_ao, half discarded.
double* dense_to_ao_packed(const double* C, const double* Dm, int n) {
  double* H = master_zero(static_cast<int64_t>(n) * n);
  double* R = master_zero(tri(n));
  dense_to_ao(C, Dm, H, R, n);
  return R;
}

// A block of no rows over the listed auxiliary functions kf (Nk) := the
// same rows times invV restricted to the list (zero outside it), through
// the full index: full and tmp are no x naux scratch.
void block_times_metric(double* blk, const int32_t* kf, int Nk, int no, int naux, const double* Vh, double* full,
                        double* tmp) {
  std::memset(full, 0, 8 * static_cast<size_t>(no) * naux);
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < Nk; ++k) full[static_cast<int64_t>(i) * naux + kf[k]] = blk[static_cast<int64_t>(i) * Nk + k];
  ri_times_inverse_rows(full, tmp, Vh, no, naux);
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < Nk; ++k) blk[static_cast<int64_t>(i) * Nk + k] = full[static_cast<int64_t>(i) * naux + kf[k]];
}

// Master: Y rows first .. first + cnt - 1 (n each, orbital-major) += add.
void add_rows_master(const char* Y, const double* add, int first, int cnt, int n) {
  if (!msg_master || cnt <= 0) return;
  const int64_t len = static_cast<int64_t>(cnt) * n, off = static_cast<int64_t>(first) * n;
  double* y = master_read(Y, len, off);
  for (int64_t x = 0; x < len; ++x) y[x] += add[x];
  master_write(Y, y, len, off);
}

}  // namespace

// ---- Lagrangian and unrelaxed density --------------------------------------------

void ri_tr_vo_no_blocked(const char* in, const char* out, const char* templ, const char* coef, const char* Y,
                         int first, int no, int nv) {
  ri_tr_oo_no(in, out, templ, coef, first, no, nv, 0);
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(templ);
  const int naux = h.naux, f = h.f, P = msg_nproc;
  const int64_t slot_doubles = static_cast<int64_t>(nv) * naux;
  // On one node the owners put the slots of a batch into node-shared memory
  // where every process reads them, in place of one broadcast per slot;
  // each process counts its part of the shared array against its arena.
  const bool shared = msg_shared_ready();
  double* slot = shared ? nullptr : mem_alloc_n<double>(slot_doubles + 1);
  double* Yp = mem_alloc_n<double>(static_cast<int64_t>(nv) * f + 1);
  std::memset(Yp, 0, 8 * static_cast<size_t>(nv) * f);
  const int nb = ri_orbital_batch(h, no, shared ? (slot_doubles + P - 1) / P : 0);
  double* S = shared ? msg_shared_doubles(nb * slot_doubles + 1) : nullptr;
  ri_for_each_batch(templ, h, no, nb, [&](int i0, int nbt, const double* buf) {
    if (shared) ri_share_slot_batch(in, S, i0, nbt, slot_doubles);
    for (int i = i0; i < i0 + nbt; ++i) {
      const double* si = shared ? S + (i - i0) * slot_doubles : slot;
      if (!shared) ri_read_slot(in, i, slot, slot_doubles);
      // Yp[a][q] += sum_K in_i[a][K] (mu_q i|K).
      ri_mult(si, buf + static_cast<int64_t>(i - i0) * f * naux, Yp, nv, naux, f, -1, 1, -1, 1.0, 1.0);
    }
  });
  if (shared) msg_barrier();  // every process is done with the shared slots
  double* full = ri_gather_owned(h, Yp, nv);
  add_rows_master(Y, full, first + no, nv, h.nbf);
  mem_free(mark);
}

namespace {

int g_contract_run = 0;  // ri_set_contract_run

// acc[i][nu] = sum over the stored blocks of in[i][K] (mu nu|K) (subtracted
// when subtract is set; each block of in first times the half metric of M
// when M is given), summed on the master. Arena memory of the caller.
//
// With M the blocks of a run of functions go through the metric products
// together, as the rows of one product: every row is the chain it is in a
// product of its own block, and a product with many rows reads the metric
// once for all of them instead of once per block.
double* contract_3c_rows(const RiHead& h, const char* in, const char* data, const char* index, const char* M, int no,
                         bool subtract) {
  const int n = h.nbf, naux = h.naux;
  const double* Vh = M ? ri_read_half_metric(M, naux) : nullptr;
  int32_t* rec = mem_alloc_n<int32_t>(h.A + h.B + 2);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  int32_t* pf = mem_alloc_n<int32_t>(n + 1);
  int32_t* kf = mem_alloc_n<int32_t>(naux + 1);
  const int64_t len = static_cast<int64_t>(no) * naux;
  double* inb = mem_alloc_n<double>(len + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(n) * naux + 1);
  double* t = mem_alloc_n<double>(static_cast<int64_t>(no) * n + 1);
  double* acc = mem_alloc_n<double>(static_cast<int64_t>(no) * n + 1);
  std::memset(acc, 0, 8 * static_cast<size_t>(no) * n);
  // The owned functions in record order, each with its record.
  int32_t* frec = mem_alloc_n<int32_t>(h.f + 1);
  for (int r = 0, q = 0; r < h.R; ++r)
    for (int mu = h.boff[h.owned[r]]; mu < h.boff[h.owned[r] + 1]; ++mu) frec[q++] = r;
  // Functions per metric product: their rows and the products' scratch in a
  // quarter of the free arena, at least one.
  const int64_t per_function = 2 * len;
  int run = M ? static_cast<int>(std::clamp<int64_t>(mem_left() / 8 / 4 / std::max<int64_t>(1, per_function), 1,
                                                           std::max(1, h.f)))
                    : 1;
  if (M && g_contract_run > 0) run = std::min(run, g_contract_run);
  double* full = M ? mem_alloc_n<double>(run * len + 1) : nullptr;
  double* tmp = M ? mem_alloc_n<double>(run * len + 1) : nullptr;
  int32_t* kfA = M ? mem_alloc_n<int32_t>(naux + 1) : nullptr;  // the list of the metric step's record
  // Cursors: the metric step reads the blocks of in ahead (mA), the
  // contraction walks its lists again (moff) beside the index and the data.
  int64_t ioff = h.head_bytes, moff = h.head_bytes, doff = 0, mA = h.head_bytes;
  int Np = 0, Nk = 0, NkA = 0;
  for (int q0 = 0; q0 < h.f; q0 += run) {
    const int q1 = std::min(h.f, q0 + run);
    if (M) {
      for (int q = q0; q < q1; ++q) {
        if (q == 0 || frec[q] != frec[q - 1]) NkA = ri_next_mno_list(in, h, &mA, list, kfA);
        ri_read_at(in, &mA, inb, static_cast<int64_t>(no) * NkA);
        double* rows = full + (q - q0) * len;
        std::memset(rows, 0, 8 * static_cast<size_t>(len));
        for (int i = 0; i < no; ++i)
          for (int k = 0; k < NkA; ++k) rows[static_cast<int64_t>(i) * naux + kfA[k]] = inb[static_cast<int64_t>(i) * NkA + k];
      }
      ri_times_inverse_rows(full, tmp, Vh, (q1 - q0) * no, naux);
    }
    for (int q = q0; q < q1; ++q) {
      if (q == 0 || frec[q] != frec[q - 1]) {
        Np = ri_next_record(index, h, &ioff, rec, pf, nullptr).Np;
        Nk = ri_next_mno_list(in, h, &moff, list, kf);
      }
      if (M) {
        const double* rows = full + (q - q0) * len;
        for (int i = 0; i < no; ++i)
          for (int k = 0; k < Nk; ++k) inb[static_cast<int64_t>(i) * Nk + k] = rows[static_cast<int64_t>(i) * naux + kf[k]];
        moff += 8 * static_cast<int64_t>(no) * Nk;
      } else {
        ri_read_at(in, &moff, inb, static_cast<int64_t>(no) * Nk);
      }
      ri_read_at(data, &doff, blk, static_cast<int64_t>(Np) * Nk);
      ri_mult(inb, blk, t, no, Nk, Np, -1, 1, -1, 1.0, 0.0);  // t[i][p] = sum_K in[i][K] (mu nu_p|K)
      for (int i = 0; i < no; ++i) {
        double* row = acc + static_cast<int64_t>(i) * n;
        const double* ti = t + static_cast<int64_t>(i) * Np;
        if (subtract)
          for (int p = 0; p < Np; ++p) row[pf[p]] -= ti[p];
        else
          for (int p = 0; p < Np; ++p) row[pf[p]] += ti[p];
      }
    }
  }
  ri_sum_master(acc, static_cast<int64_t>(no) * n);
  return acc;
}

}  // namespace

void ri_set_contract_run(int functions) { g_contract_run = functions; }

void ri_contract_3c_no_stored(const char* in, const char* index, const char* data, const char* Y, int first,
                              int no) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const double* acc = contract_3c_rows(h, in, data, index, nullptr, no, false);
  add_rows_master(Y, acc, first, no, h.nbf);
  mem_free(mark);
}

void ri_apply_metric_blocks(const char* arr, const char* M, int no) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(arr);
  const double* Vh = ri_read_half_metric(M, h.naux);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  int32_t* kf = mem_alloc_n<int32_t>(h.naux + 1);
  const int64_t len = static_cast<int64_t>(no) * h.naux;
  double* blk = mem_alloc_n<double>(len + 1);
  double* full = mem_alloc_n<double>(len + 1);
  double* tmp = mem_alloc_n<double>(len + 1);
  int64_t off = h.head_bytes;
  for (int r = 0; r < h.R; ++r) {
    store_read(arr, off, list, 4 * (static_cast<int64_t>(h.B) + 1));
    off += 4 * (static_cast<int64_t>(h.B) + 1);
    const int Nk = ri_expand(h.koff, list + 1, list[0], kf);
    const int64_t bytes = 8 * static_cast<int64_t>(no) * Nk;
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      store_read(arr, off, blk, bytes);
      block_times_metric(blk, kf, Nk, no, h.naux, Vh, full, tmp);
      store_write(arr, off, blk, bytes);
      off += bytes;
    }
  }
  mem_free(mark);
}

void ri_contract_3c_metric_stored(const char* F, const char* index, const char* data, const char* in, const char* M,
                                  int first, int no) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const double* acc = contract_3c_rows(h, in, data, index, M, no, true);
  master_write(F, acc, static_cast<int64_t>(no) * h.nbf, static_cast<int64_t>(first) * h.nbf);
  mem_free(mark);
}

void ri_mp2_density_blocks(const char* Dout, const char* Wout, const char* Z, const char* Y, const char* pdiag,
                           const char* coef, const char* e, int n, int nc, int no, int64_t zoff, double f) {
  void* mark = mem_alloc(0);
  const int No = nc + no, nv = n - No;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  double* C = master_read(coef, n2);
  double* Yf = master_read(Y, n2);
  double* A = master_zero(n2);
  // A(p, q) = f sum_mu C(mu, p) Y(mu, q), column-major.
  mat_mult(C, Yf, A, n, n, n, -1, 1, 1, f, 0.0);
  if (msg_master) {
    const double* ev = master_read(e, n);
    const double* pd = master_read(pdiag, n);
    double* D = master_zero(tri(n));
    double* W = master_zero(tri(n));
    double* z = master_zero(static_cast<int64_t>(nv) * No);
    auto a = [&](int p, int q) { return A[p + static_cast<int64_t>(q) * n]; };
    // Active-active and virtual-virtual blocks: pair rotations off the
    // diagonal (none between degenerate orbitals), the estimates on it.
    auto block = [&](int s, int t) {
      for (int i = s; i < t; ++i) {
        for (int j = s; j < i; ++j) {
          const double de = ev[j] - ev[i];
          D[at(i, j)] = std::fabs(de) > 1e-6 ? (a(i, j) - a(j, i)) / (2.0 * de) : 0.0;
          W[at(i, j)] = -0.25 * (a(i, j) + a(j, i));
        }
        D[at(i, i)] = f * pd[i];
        W[at(i, i)] = -0.5 * a(i, i);
      }
    };
    block(nc, No);
    block(No, n);
    for (int i = nc; i < No; ++i)
      for (int c = 0; c < nc; ++c) {
        const double de = ev[i] - ev[c];
        D[at(i, c)] = std::fabs(de) > 1e-6 ? a(c, i) / (2.0 * de) : 0.0;
        W[at(i, c)] = -0.25 * a(c, i);
      }
    // Virtual-occupied: W and the amplitude part of the CPHF right-hand
    // side (B_ak = f sum_mu Y(mu, a) C(mu, k) = A(k, a)).
    for (int k = 0; k < No; ++k)
      for (int v = 0; v < nv; ++v) {
        const int b = No + v;
        W[at(b, k)] = -0.5 * a(k, b);
        z[static_cast<int64_t>(k) * nv + v] = k < nc ? 0.5 * a(k, b) : 0.5 * (a(k, b) - a(b, k));
      }
    master_write(Dout, D, tri(n));
    master_write(Wout, W, tri(n));
    master_write(Z, z, static_cast<int64_t>(nv) * No, zoff);
  }
  mem_free(mark);
}

void ri_mo_density_to_ao(const char* D, const char* half, const char* Dao, const char* coef, int n) {
  void* mark = mem_alloc(0);
  const int64_t n2 = static_cast<int64_t>(n) * n;
  double* C = master_read(coef, n2);
  double* Dm = master_unpacked(D, n);
  write_dense_to_ao(C, Dm, half, Dao, n);
  mem_free(mark);
}

void ri_add_vo_operator(const char* V, const char* F, const char* J, const char* coef, int n, int no, int64_t off,
                        int accumulate, double alpha) {
  void* mark = mem_alloc(0);
  const int nv = n - no;
  const int64_t n2 = static_cast<int64_t>(n) * n, nno = static_cast<int64_t>(n) * no;
  double* C = master_read(coef, n2);
  double* Jp = master_read(J, tri(n));
  double* T = master_read(F, nno);  // F, then J C_o + F
  double* R = master_zero(static_cast<int64_t>(nv) * no);
  mat_mult(Jp, C, T, n, n, no, 0, 1, 1, 1.0, 1.0);
  mat_mult(msg_master ? C + nno : nullptr, T, R, nv, n, no, -1, 1, 1, alpha, 0.0);
  if (msg_master) {
    const int64_t len = static_cast<int64_t>(nv) * no;
    if (accumulate != 0) {
      const double* old = master_read(V, len, off);
      for (int64_t x = 0; x < len; ++x) R[x] += old[x];
    }
    master_write(V, R, len, off);
  }
  mem_free(mark);
}

void ri_add_oo_operator(const char* W, const char* F, const char* J, const char* coef, int n, int no, double alpha) {
  void* mark = mem_alloc(0);
  const int64_t n2 = static_cast<int64_t>(n) * n, nno = static_cast<int64_t>(n) * no;
  double* C = master_read(coef, n2);
  double* Jp = master_read(J, tri(n));
  double* T = master_read(F, nno);
  double* M = master_zero(static_cast<int64_t>(no) * no);
  mat_mult(Jp, C, T, n, n, no, 0, 1, 1, 1.0, 1.0);
  mat_mult(C, T, M, no, n, no, -1, 1, 1, alpha, 0.0);
  if (msg_master) {
    double* w = master_read(W, tri(no));
    for (int i = 0; i < no; ++i)
      for (int j = 0; j <= i; ++j)
        w[at(i, j)] += 0.5 * (M[i + static_cast<int64_t>(j) * no] + M[j + static_cast<int64_t>(i) * no]);
    master_write(W, w, tri(no));
  }
  mem_free(mark);
}

// ---- CPHF and relaxed density ---------------------------------------------------------

void ri_vo_to_ao_density(const char* V, const char* half, const char* Dao, const char* coef, int n, int no,
                         int64_t off) {
  void* mark = mem_alloc(0);
  const int nv = n - no;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  double* C = master_read(coef, n2);
  double* Dm = master_zero(n2);
  if (msg_master) {
    const double* x = master_read(V, static_cast<int64_t>(nv) * no, off);
    for (int i = 0; i < no; ++i)
      for (int v = 0; v < nv; ++v) {
        const double val = x[static_cast<int64_t>(i) * nv + v];
        Dm[(no + v) + static_cast<int64_t>(i) * n] = val;
        Dm[i + static_cast<int64_t>(no + v) * n] = val;
      }
  }
  write_dense_to_ao(C, Dm, half, Dao, n);
  mem_free(mark);
}

namespace {

// w (no x f) of ri_exchange_no_pair with the (K|i j) blocks of a batch, then
// the (K|pert i, j) blocks, summed over the processes and multiplied by invV
// together; when they fit, the symmetric rows (K|i j) are formed for j >= i
// only and kept for the later orbitals, and (keep not null) read from the
// entry keep when it exists, else written there at the end (every process
// holds them all).
void exchange_no_pair_summed(double* w, const RiHead& h, const char* coef, const char* ref, const char* pert,
                             const double* Vh, int no, const char* keep) {
  const int naux = h.naux, f = h.f;
  const int64_t len = static_cast<int64_t>(no) * naux, fn = static_cast<int64_t>(f) * naux;
  const double* Co = ri_read_owned_rows(h, coef, 0, no);
  int32_t* kf = mem_alloc_n<int32_t>(naux + 1);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  double* blk = mem_alloc_n<double>(len + 1);
  const int64_t tri = ri_pair_first(no, no) * naux;
  const bool sym = ri_keep_pair_rows(tri + len);
  double* T = sym ? mem_alloc_n<double>(tri + 1) : nullptr;
  double* Xi = sym ? mem_alloc_n<double>(len + 1) : nullptr;
  const int nb = ri_batch_size(no, 2 * (fn + ri_row_share(no) * naux) + (sym ? 1 : 2) * len);
  double* bufR = mem_alloc_n<double>(nb * fn + 1);
  double* bufP = mem_alloc_n<double>(nb * fn + 1);
  double* X = mem_alloc_n<double>((sym ? 1 : 2) * nb * len + 1);
  double* tmp = mem_alloc_n<double>(ri_row_share(2 * static_cast<int64_t>(nb) * no) * naux + 1);
  const bool loaded = sym && keep != nullptr && store_exists(keep) != 0;
  if (loaded && tri > 0) store_read(keep, 0, T, 8 * tri);
  for (int i0 = 0; i0 < no; i0 += nb) {
    const int nbt = std::min(nb, no - i0);
    ri_load_batch(ref, h, no, i0, nbt, bufR, blk, kf, list);
    ri_load_batch(pert, h, no, i0, nbt, bufP, blk, kf, list);
    double* Xt = sym ? X : X + nbt * len;
    for (int b = 0; b < nbt; ++b) {
      const int i = i0 + b;
      if (sym) {
        if (!loaded)
          ri_mult(Co + static_cast<int64_t>(i) * f, bufR + b * fn, T + ri_pair_first(i, no) * naux, no - i, f, naux,
                  -1, -1, -1, 1.0, 0.0);
      } else {
        ri_mult(Co, bufR + b * fn, X + b * len, no, f, naux, -1, -1, -1, 1.0, 0.0);
      }
      ri_mult(Co, bufP + b * fn, Xt + b * len, no, f, naux, -1, -1, -1, 1.0, 0.0);
    }
    if (sym) {
      const int64_t first = ri_pair_first(i0, no);
      if (!loaded)
        ri_sum_times_inverse(T + first * naux, static_cast<int>(ri_pair_first(i0 + nbt, no) - first), naux, Vh, tmp);
      ri_sum_times_inverse(Xt, nbt * no, naux, Vh, tmp);
    } else {
      ri_sum_times_inverse(X, 2 * nbt * no, naux, Vh, tmp);
    }
    for (int b = 0; b < nbt; ++b) {
      const double* Xb = sym ? ri_gather_pair_rows(T, i0 + b, no, naux, Xi) : X + b * len;
      ri_mult(Xt + b * len, bufR + b * fn, w, no, naux, f, -1, 1, -1, -1.0, 1.0);
      ri_mult(Xb, bufP + b * fn, w, no, naux, f, -1, 1, -1, -1.0, 1.0);
    }
  }
  if (sym && keep != nullptr && !loaded && ri_store_room_all(8 * (tri > 0 ? tri : 1))) {
    store_alloc(keep, 8 * (tri > 0 ? tri : 1));
    if (tri > 0) store_write(keep, 0, T, 8 * tri);
  }
}

}  // namespace

void ri_exchange_no_pair_kept(const char* F, const char* coef, const char* ref, const char* pert, const char* invV,
                              int no, const char* keep) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(ref);
  if (msg_shared_ready()) {
    // The same products through node-shared memory: (K|i j) of the
    // reference then of the perturbed entry, and the terms of each batch's
    // orbitals in even runs over the processes, summed.
    const char* entries[2] = {ref, pert};
    const double* C = ri_read_rows(coef, 0, no, h.nbf);
    ri_exchange_products_shared(entries, 2, h, C, invV, no, no, 1, &F, keep);
  } else {
    const double* Vh = ri_read_half_metric(invV, h.naux);
    double* w = mem_alloc_n<double>(static_cast<int64_t>(no) * h.f + 1);
    std::memset(w, 0, 8 * static_cast<size_t>(no) * h.f);
    exchange_no_pair_summed(w, h, coef, ref, pert, Vh, no, keep);
    const double* full = ri_gather_owned(h, w, no);
    master_write(F, full, static_cast<int64_t>(no) * h.nbf);
  }
  mem_free(mark);
}

void ri_exchange_no_pair(const char* F, const char* coef, const char* ref, const char* pert, const char* invV,
                         int no) {
  ri_exchange_no_pair_kept(F, coef, ref, pert, invV, no, nullptr);
}

void ri_cphf_add_diagonal(const char* Y, const char* X, const char* e, int no, int nv, int64_t off) {
  if (!msg_master) return;
  void* mark = mem_alloc(0);
  const int64_t len = static_cast<int64_t>(no) * nv;
  double* y = master_read(Y, len, off);
  const double* x = master_read(X, len, off);
  const double* ev = master_read(e, static_cast<int64_t>(no) + nv);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      const int64_t k = static_cast<int64_t>(i) * nv + a;
      y[k] += (ev[no + a] - ev[i]) * x[k];
    }
  master_write(Y, y, len, off);
  mem_free(mark);
}

void ri_mp2_relaxed_density_w(const char* D, const char* W, const char* X, const char* e, int n, int no,
                              int64_t off) {
  if (!msg_master) return;
  void* mark = mem_alloc(0);
  const int nv = n - no;
  double* d = master_read(D, tri(n));
  double* w = master_read(W, tri(n));
  const double* x = master_read(X, static_cast<int64_t>(nv) * no, off);
  const double* ev = master_read(e, n);
  for (int i = 0; i < no; ++i) {
    for (int v = 0; v < nv; ++v) d[at(no + v, i)] = -x[static_cast<int64_t>(i) * nv + v];
    d[at(i, i)] += 1.0;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const bool occ_i = i < no, occ_j = j < no;
      if (occ_i == occ_j)
        w[at(i, j)] -= 0.5 * (ev[i] + ev[j]) * d[at(i, j)];
      else
        w[at(i, j)] -= ev[j] * d[at(i, j)];  // i virtual, j occupied
    }
  master_write(D, d, tri(n));
  master_write(W, w, tri(n));
  mem_free(mark);
}

void ri_relaxed_density_to_ao(const char* Dmo, const char* Dao, const char* Dsum, const char* D0, const char* D0sum,
                              const char* coef, int n, int no, int accumulate, double f) {
  void* mark = mem_alloc(0);
  const int64_t n2 = static_cast<int64_t>(n) * n, nn = tri(n);
  double* C = master_read(coef, n2);
  double* Dm = master_unpacked(Dmo, n);
  const double* R = dense_to_ao_packed(C, Dm, n);
  double* R0 = master_zero(nn);
  mat_mult(C, C, R0, n, no, n, 1, -1, 0, 1.0, 0.0);
  if (msg_master) {
    double* s = accumulate != 0 ? master_read(Dsum, nn) : master_zero(nn);
    double* s0 = accumulate != 0 ? master_read(D0sum, nn) : master_zero(nn);
    for (int64_t x = 0; x < nn; ++x) {
      s[x] += f * R[x];
      s0[x] += f * R0[x];
    }
    master_write(Dao, R, nn);
    master_write(Dsum, s, nn);
    master_write(D0, R0, nn);
    master_write(D0sum, s0, nn);
  }
  mem_free(mark);
}

void ri_w_to_ao(const char* Wmo, const char* Wao, const char* coef, int n, int accumulate, double f) {
  void* mark = mem_alloc(0);
  const int64_t n2 = static_cast<int64_t>(n) * n, nn = tri(n);
  double* C = master_read(coef, n2);
  double* Wm = master_unpacked(Wmo, n);
  const double* R = dense_to_ao_packed(C, Wm, n);
  if (msg_master) {
    double* s = accumulate != 0 ? master_read(Wao, nn) : master_zero(nn);
    for (int64_t x = 0; x < nn; ++x) s[x] += f * R[x];
    master_write(Wao, s, nn);
  }
  mem_free(mark);
}

// ---- gradient densities ------------------------------------------------------------------

namespace {

// Every process: Dref and Dx = 2 D - Dref as full n x n matrices.
void reference_and_difference(const char* Dref, const char* D, int n, double* R, double* X) {
  const int64_t nn = tri(n);
  double* p = mem_alloc_n<double>(2 * nn + 1);
  if (msg_master) {
    store_read(Dref, 0, p, 8 * nn);
    store_read(D, 0, p + nn, 8 * nn);
    for (int64_t x = 0; x < nn; ++x) p[nn + x] = 2.0 * p[nn + x] - p[x];
  }
  la_msg_doubles(p, 2 * nn, 0, 'b');
  ri_unpack(R, p, n);
  ri_unpack(X, p + nn, n);
  mem_free(p);
}

// Master: the packed Pmm += 0.5 (A + A^T) of a dense naux x naux A.
void add_symmetric_master(const char* Pmm, const double* A, int naux, int accumulate) {
  if (!msg_master) return;
  double* P = accumulate != 0 ? master_read(Pmm, tri(naux)) : master_zero(tri(naux));
  for (int K = 0; K < naux; ++K)
    for (int L = 0; L <= K; ++L)
      P[at(K, L)] += 0.5 * (A[static_cast<int64_t>(K) * naux + L] + A[static_cast<int64_t>(L) * naux + K]);
  master_write(Pmm, P, tri(naux));
  mem_free(P);
}

// One batch of ri_mp2_exchange_3c_density by sums over the processes: Zt
// (n naux per orbital) = -Dxo^T Wt over the owned functions, summed over
// all processes; Zb := the owned rows of Zt; Pacc += -1/2 Wt^T Zb.
void exchange_3c_batch_summed(const RiHead& h, const int32_t* own, const double* Dxo, const double* Wt, double* Zb,
                              double* Zt, double* Pacc, int nbt) {
  const int n = h.nbf, naux = h.naux, f = h.f;
  const int64_t fn = static_cast<int64_t>(f) * naux, nn_aux = static_cast<int64_t>(n) * naux;
  for (int b = 0; b < nbt; ++b) ri_mult(Dxo, Wt + b * fn, Zt + b * nn_aux, n, f, naux, -1, -1, -1, -1.0, 0.0);
  ri_allreduce(Zt, nbt * nn_aux);
  for (int b = 0; b < nbt; ++b) {
    double* Zo = Zb + b * fn;
    for (int q = 0; q < f; ++q)
      std::memcpy(Zo + static_cast<int64_t>(q) * naux, Zt + b * nn_aux + static_cast<int64_t>(own[q]) * naux,
                  8 * static_cast<size_t>(naux));
    // Pacc[K][L] += -1/2 sum_q W_i(K, q) Z_i(L, q).
    ri_mult(Wt + b * fn, Zo, Pacc, naux, f, naux, 1, -1, -1, -0.5, 1.0);
  }
}

// The same batch through node-shared memory (W and Z: nbt n naux each): the
// processes put their rows of Wt at their basis-function positions in W,
// form their rows of Zb from all functions in basis order and put them into
// Z; then each adds sum over all functions of -1/2 W(mu, K) Z(mu, L) into
// its own run of L, stored transposed (Pacc[L][K]: the caller symmetrises
// it). Neither product sums over the processes, so the results do not
// depend on their count.
void exchange_3c_batch_shared(const RiHead& h, const int32_t* own, const double* Dxr, const double* Wt, double* Zb,
                              double* W, double* Z, double* Pacc, int nbt) {
  const int n = h.nbf, naux = h.naux, f = h.f;
  const int64_t fn = static_cast<int64_t>(f) * naux, nn_aux = static_cast<int64_t>(n) * naux;
  msg_barrier();  // every earlier use of the shared arrays is over
  ri_scatter_owned_rows(W, Wt, own, f, naux, n, nbt);
  msg_barrier();
  // Zb[b][q][K] = -sum_mu Dx(own q, mu) W[b][mu][K].
  for (int b = 0; b < nbt; ++b) ri_mult(Dxr, W + b * nn_aux, Zb + b * fn, f, n, naux, -1, -1, -1, -1.0, 0.0);
  ri_scatter_owned_rows(Z, Zb, own, f, naux, n, nbt);
  msg_barrier();
  const int L0 = static_cast<int>(static_cast<int64_t>(naux) * msg_rank / msg_nproc);
  const int L1 = static_cast<int>(static_cast<int64_t>(naux) * (msg_rank + 1) / msg_nproc);
  if (L1 > L0)
    for (int b = 0; b < nbt; ++b)
      mat_mult_ld(W + b * nn_aux, naux, Z + b * nn_aux + L0, naux, Pacc + static_cast<int64_t>(L0) * naux, naux,
                  naux, n, L1 - L0, 1, -1, -0.5, 1.0);
}

}  // namespace

void ri_mp2_exchange_3c_density(const char* Dref, const char* D, const char* out, const char* ref, const char* Pmm,
                                const char* invV, int no, int accumulate) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(ref);
  const int n = h.nbf, naux = h.naux, f = h.f;
  if (accumulate == 0) {
    store_alloc(out, ri_mno_bound(h, no, 1));
    store_write(out, 0, h.ints, h.head_bytes);
  }
  const int64_t n2 = static_cast<int64_t>(n) * n;
  double* R0 = mem_alloc_n<double>(n2 + 1);
  double* Dx = mem_alloc_n<double>(n2 + 1);
  reference_and_difference(Dref, D, n, R0, Dx);
  const int32_t* own = ri_owned_list(h);
  const bool shared = msg_shared_ready();
  // Dxo[nu][q] = Dx(nu, own q), or in the shared products Dxr[q][nu] = Dx(own q, nu).
  double* Dxo = mem_alloc_n<double>(static_cast<int64_t>(n) * f + 1);
  if (shared)
    for (int q = 0; q < f; ++q)
      std::memcpy(Dxo + static_cast<int64_t>(q) * n, Dx + static_cast<int64_t>(own[q]) * n, 8 * static_cast<size_t>(n));
  else
    ri_gather_columns(Dxo, Dx, own, f, n, n);
  const double* Vh = ri_read_half_metric(invV, naux);
  int32_t* kf = mem_alloc_n<int32_t>(naux + 1);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(no) * naux + 1);
  const int64_t fn = static_cast<int64_t>(f) * naux, nn_aux = static_cast<int64_t>(n) * naux;
  double* Pacc = mem_alloc_n<double>(static_cast<int64_t>(naux) * naux + 1);
  std::memset(Pacc, 0, 8 * static_cast<size_t>(naux) * naux);
  // The shared arrays (two of nbf rows per orbital) count against the
  // arenas of all processes together.
  const int P = msg_nproc;
  const int nb = ri_batch_size(no, 3 * fn + (shared ? (2 * nn_aux + P - 1) / P : nn_aux));
  double* buf = mem_alloc_n<double>(nb * fn + 1);
  double* Wt = mem_alloc_n<double>(nb * fn + 1);
  double* Zb = mem_alloc_n<double>(nb * fn + 1);  // also the scratch of the product with invV
  double* Zt = shared ? msg_shared_doubles(2 * nb * nn_aux + 1) : mem_alloc_n<double>(nb * nn_aux + 1);
  for (int i0 = 0; i0 < no; i0 += nb) {
    const int nbt = std::min(nb, no - i0);
    ri_load_batch(ref, h, no, i0, nbt, buf, blk, kf, list);
    // Wt[b][q][K] = (invV R_i)_K,mu_q over the owned functions, i = i0 + b.
    std::memcpy(Wt, buf, 8 * static_cast<size_t>(nbt * fn));
    ri_times_inverse_rows(Wt, Zb, Vh, nbt * f, naux);
    // Zb[b][q][K] = -sum_nu Dx(mu_q, nu) W[b][nu][K] over all functions nu,
    // and Pacc.
    if (shared)
      exchange_3c_batch_shared(h, own, Dxo, Wt, Zb, Zt, Zt + nb * nn_aux, Pacc, nbt);
    else
      exchange_3c_batch_summed(h, own, Dxo, Wt, Zb, Zt, Pacc, nbt);
    int64_t off = h.head_bytes;
    int q = 0;
    for (int r = 0; r < h.R; ++r) {
      const bool fresh = accumulate == 0 && i0 == 0;
      store_read(fresh ? ref : out, off, list, 4 * (static_cast<int64_t>(h.B) + 1));
      if (fresh) store_write(out, off, list, 4 * (static_cast<int64_t>(h.B) + 1));
      off += 4 * (static_cast<int64_t>(h.B) + 1);
      const int Nk = ri_expand(h.koff, list + 1, list[0], kf);
      const int64_t bytes = 8 * static_cast<int64_t>(no) * Nk;
      const int a = h.owned[r];
      for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu, ++q) {
        if (fresh)
          std::memset(blk, 0, bytes);
        else
          store_read(out, off, blk, bytes);
        for (int i = i0; i < i0 + nbt; ++i) {
          const double* z = Zb + (i - i0) * fn + static_cast<int64_t>(q) * naux;
          double* row = blk + static_cast<int64_t>(i) * Nk;
          for (int k = 0; k < Nk; ++k) row[k] += z[kf[k]];
        }
        store_write(out, off, blk, bytes);
        off += bytes;
      }
    }
  }
  ri_sum_master(Pacc, static_cast<int64_t>(naux) * naux);
  add_symmetric_master(Pmm, Pacc, naux, 1);
  mem_free(mark);
}

void ri_mp2_coulomb_3c_stored(const char* Dref, const char* D, const char* index, const char* dataOut,
                              const char* dataIn, const char* Pmm, const char* invV, int accumulate) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const int n = h.nbf, naux = h.naux;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  double* R0 = mem_alloc_n<double>(n2 + 1);
  double* Dx = mem_alloc_n<double>(n2 + 1);
  reference_and_difference(Dref, D, n, R0, Dx);
  const auto [rec, pf, kf, blk] = ri_record_scratch(h);
  double* g = mem_alloc_n<double>(2 * static_cast<int64_t>(naux) + 1);  // g1, g2, then c1, c2
  std::memset(g, 0, 16 * static_cast<size_t>(naux));
  double* g1 = g;
  double* g2 = g + naux;
  int64_t ioff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    const auto [np, ps, ks, Np, Nk] = ri_next_record(index, h, &ioff, rec, pf, kf);
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      ri_read_at(dataIn, &doff, blk, static_cast<int64_t>(Np) * Nk);
      for (int p = 0; p < Np; ++p) {
        const double d1 = R0[static_cast<int64_t>(pf[p]) * n + mu], d2 = Dx[static_cast<int64_t>(pf[p]) * n + mu];
        const double* b = blk + static_cast<int64_t>(p) * Nk;
        for (int k = 0; k < Nk; ++k) {
          g1[kf[k]] += d1 * b[k];
          g2[kf[k]] += d2 * b[k];
        }
      }
    }
  }
  ri_sum_master(g, 2 * static_cast<int64_t>(naux));
  if (msg_master) {
    double* c = mem_alloc_n<double>(2 * static_cast<int64_t>(naux) + 1);
    ri_apply_inverse_metric_master(invV, g1, c, naux);
    ri_apply_inverse_metric_master(invV, g2, c + naux, naux);
    std::memcpy(g, c, 16 * static_cast<size_t>(naux));
    double* P = accumulate != 0 ? master_read(Pmm, tri(naux)) : master_zero(tri(naux));
    for (int K = 0; K < naux; ++K)
      for (int L = 0; L <= K; ++L) P[at(K, L)] -= 0.25 * (g1[K] * g2[L] + g2[K] * g1[L]);
    master_write(Pmm, P, tri(naux));
  }
  la_msg_doubles(g, 2 * static_cast<int64_t>(naux), 0, 'b');
  const double* c1 = g1;
  const double* c2 = g2;
  ioff = h.head_bytes;
  doff = 0;
  for (int r = 0; r < h.R; ++r) {
    const auto [np, ps, ks, Np, Nk] = ri_next_record(index, h, &ioff, rec, pf, kf);
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      for (int p = 0; p < Np; ++p) {
        const double d1 = 0.5 * R0[static_cast<int64_t>(pf[p]) * n + mu];
        const double d2 = 0.5 * Dx[static_cast<int64_t>(pf[p]) * n + mu];
        double* b = blk + static_cast<int64_t>(p) * Nk;
        for (int k = 0; k < Nk; ++k) b[k] = c2[kf[k]] * d1 + c1[kf[k]] * d2;
      }
      store_write(dataOut, doff, blk, 8 * static_cast<int64_t>(Np) * Nk);
      doff += 8 * static_cast<int64_t>(Np) * Nk;
    }
  }
  mem_free(mark);
}

void ri_copy_blocked_array(const char* dest, const char* src, int no) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(src);
  const int64_t bound = ri_mno_bound(h, no, 1);
  store_alloc(dest, bound);
  // The bytes in use: the head, then per record its list and blocks.
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  const int64_t list_bytes = 4 * (static_cast<int64_t>(h.B) + 1);
  int64_t size = h.head_bytes;
  for (int r = 0; r < h.R; ++r) {
    store_read(src, size, list, list_bytes);
    int Nk = 0;
    for (int k = 0; k < list[0]; ++k) Nk += h.koff[list[1 + k] + 1] - h.koff[list[1 + k]];
    const int a = h.owned[r];
    size += list_bytes + 8 * static_cast<int64_t>(h.boff[a + 1] - h.boff[a]) * no * Nk;
  }
  store_copy(dest, src, 0, 0, size);
  mem_free(mark);
}
