// Three-index and two-index gradient densities of the density-fitted SCF
// over the (m|oo) slot arrays of the converged orbitals.
#include <cstdio>
#include <cstring>

#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Master: P := (add ? P : 0) + scale x y^T sym (the packed lower triangle of
// scale (x y^T + y x^T) / 2).
void rank2_into(double* P, const double* x, const double* y, int n, double scale) {
  // Both orders of the product are halved, so with x = y the element is just scale x_i x_j: scale
  // -0.5 and x_i = x_j = 2 give -2. Off-diagonal pairs are stored once and not doubled.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[tri(i) + j] += 0.5 * scale * (x[i] * y[j] + y[i] * x[j]);
}

// Slots i (owned, i < count) of the slot array name (no rows of naux each):
// zero except row i = weight(i) c.
template <class Weight>
void write_diagonal_rows(const char* name, const double* c, int count, int no, int naux, Weight weight) {
  void* mark = mem_alloc(0);
  const int64_t per = static_cast<int64_t>(no) * naux;
  double* slot = mem_alloc_n<double>(per + 1);
  // Slot i belongs to process i mod P and sits at position i / P: with 3 processes, process 1
  // handles i = 1, 4, 7 at positions 0, 1, 2. count must not exceed no, because i also picks a row
  // inside the slot.
  for (int i = msg_rank; i < count; i += msg_nproc) {
    std::memset(slot, 0, 8 * static_cast<size_t>(per));
    const double w = weight(i);
    for (int k = 0; k < naux; ++k) slot[static_cast<int64_t>(i) * naux + k] = w * c[k];
    // The whole slot is written, so the zeros of the other rows replace whatever the array held.
    store_write(name, 8 * (i / msg_nproc) * per, slot, 8 * per);
  }
  mem_free(mark);
}

// gamma += sum over owned slots i < count of w_i (K|i i).
template <class Weight>
void diagonal_sum(const char* Vmoo, double* gamma, int count, int no, int naux, Weight weight) {
  const int64_t per = static_cast<int64_t>(no) * naux;
  double* row = mem_alloc_n<double>(naux + 1);
  for (int i = msg_rank; i < count; i += msg_nproc) {
    // Only row i of slot i is read. With no = 4, naux = 10 and 2 processes, i = 3 lies in slot 1
    // of process 1, at double 1 * 40 + 30 = 70, byte 560.
    store_read(Vmoo, 8 * ((i / msg_nproc) * per + static_cast<int64_t>(i) * naux), row, 8 * static_cast<int64_t>(naux));
    const double w = weight(i);
    for (int k = 0; k < naux; ++k) gamma[k] += w * row[k];
  }
  mem_free(row);
}

// Master: c = invV gamma, EJ = gamma . c / 2, P = -c c^T / 2. c is broadcast.
void coulomb_fit_and_pmm(const char* invV, const char* P, const double* gamma, double* c, double* EJ, int naux) {
  if (msg_master) {
    void* mark = mem_alloc(0);
    double* V = mem_alloc_n<double>(tri(naux) + 1);
    ri_apply_inverse_metric_master(invV, gamma, c, naux);
    double e = 0.0;
    for (int k = 0; k < naux; ++k) e += gamma[k] * c[k];
    *EJ = 0.5 * e;
    // V is the buffer for the packed density P here, not a metric.
    std::memset(V, 0, 8 * static_cast<size_t>(tri(naux)));
    rank2_into(V, c, c, naux, -0.5);
    store_write(P, 0, V, 8 * tri(naux));
    mem_free(mark);
  }
  // Every process fills its own slots from c afterwards, so c must reach them all. EJ is set on
  // the master only.
  msg_op(c, naux, MSG_DOUBLE, 0, 'b');
}

}  // namespace

// Collective. The weighted diagonal integrals are summed into gamma, the master solves for c, and
// w_i c becomes row i of slot i. P is overwritten, so terms that add to it, such as
// ri_grad_exchange_density, must come later.
void ri_grad_coulomb_density(const char* Vmoo, const char* invV, const char* Pmoo, const char* P, double* EJ, int no,
                             int nd, int naux) {
  void* mark = mem_alloc(0);
  ri_alloc_slots(Pmoo, no, static_cast<int64_t>(no) * naux);
  // With nd = 3 and no = 5 the weights are 2, 2, 2, 1, 1.
  auto weight = [nd](int i) { return i < nd ? 2.0 : 1.0; };
  double* gamma = mem_alloc_n<double>(naux + 1);
  double* c = mem_alloc_n<double>(naux + 1);
  std::memset(gamma, 0, 8 * static_cast<size_t>(naux));
  diagonal_sum(Vmoo, gamma, no, no, naux, weight);
  ri_sum_master(gamma, naux);
  coulomb_fit_and_pmm(invV, P, gamma, c, EJ, naux);
  write_diagonal_rows(Pmoo, c, no, no, naux, weight);
  mem_free(mark);
}

// Both spins add to one gamma with weight one, so a single fit vector of the total density enters
// P, EJ and the diagonal rows of both slot arrays.
void ri_grad_coulomb_density_uhf(const char* VmooA, const char* VmooB, const char* invV, const char* PmooA,
                                 const char* PmooB, const char* P, double* EJ, int na, int nb, int naux) {
  void* mark = mem_alloc(0);
  ri_alloc_slots(PmooA, na, static_cast<int64_t>(na) * naux);
  ri_alloc_slots(PmooB, nb, static_cast<int64_t>(nb) * naux);
  auto one = [](int) { return 1.0; };
  double* gamma = mem_alloc_n<double>(naux + 1);
  double* c = mem_alloc_n<double>(naux + 1);
  std::memset(gamma, 0, 8 * static_cast<size_t>(naux));
  diagonal_sum(VmooA, gamma, na, na, naux, one);
  diagonal_sum(VmooB, gamma, nb, nb, naux, one);
  ri_sum_master(gamma, naux);
  coulomb_fit_and_pmm(invV, P, gamma, c, EJ, naux);
  write_diagonal_rows(PmooA, c, na, na, naux, one);
  write_diagonal_rows(PmooB, c, nb, nb, naux, one);
  mem_free(mark);
}

// Adds s z to row i of the first nloop slots and -s [x x^T / 4 + sym((z - x) y^T)] to P. With z =
// x and s = 2 this leaves 2 x in the rows and -x x^T / 2 in P, the form ri_grad_coulomb_density
// gives for doubly occupied orbitals.
void ri_grad_coulomb_density_dft(const char* Pmoo, const char* P, const char* x, const char* y, const char* z,
                                 int nloop, int no, int naux, int addP, int addSlots, double s) {
  void* mark = mem_alloc(0);
  double* xv = mem_alloc_n<double>(naux + 1);
  double* yv = mem_alloc_n<double>(naux + 1);
  double* zv = mem_alloc_n<double>(naux + 1);
  if (msg_master) {
    store_read(x, 0, xv, 8 * static_cast<int64_t>(naux));
    store_read(y, 0, yv, 8 * static_cast<int64_t>(naux));
    store_read(z, 0, zv, 8 * static_cast<int64_t>(naux));
  }
  // Only z is needed by all processes, for the slots; x and y enter P, which the master builds
  // alone.
  msg_op(zv, naux, MSG_DOUBLE, 0, 'b');
  if (addSlots == 0) ri_alloc_slots(Pmoo, no, static_cast<int64_t>(no) * naux);
  const int64_t per = static_cast<int64_t>(no) * naux;
  double* slot = mem_alloc_n<double>(per + 1);
  for (int i = msg_rank; i < nloop; i += msg_nproc) {
    const int64_t off = 8 * (i / msg_nproc) * per;
    // The slot is written back whole, so when adding, its other rows must be read first or they
    // would be lost.
    if (addSlots != 0)
      store_read(Pmoo, off, slot, 8 * per);
    else
      std::memset(slot, 0, 8 * static_cast<size_t>(per));
    for (int k = 0; k < naux; ++k) slot[static_cast<int64_t>(i) * naux + k] += s * zv[k];
    store_write(Pmoo, off, slot, 8 * per);
  }
  if (msg_master) {
    double* Pp = mem_alloc_n<double>(tri(naux) + 1);
    if (addP != 0)
      store_read(P, 0, Pp, 8 * tri(naux));
    else
      std::memset(Pp, 0, 8 * static_cast<size_t>(tri(naux)));
    rank2_into(Pp, xv, xv, naux, -0.25 * s);
    // zv is overwritten with z - x, which is allowed only because the slot loop above has finished
    // with z.
    for (int k = 0; k < naux; ++k) zv[k] -= xv[k];
    rank2_into(Pp, zv, yv, naux, -s);
    store_write(P, 0, Pp, 8 * tri(naux));
  }
  mem_free(mark);
}

// For each owned slot, Z = -Y V V is formed from the integrals Y and the matrix V of
// ri_read_half_metric. Z gives the slot density, Z^T Z / 2 the two-index term and Y . Z / 2 the
// energy, each scaled by s.
void ri_grad_exchange_density(const char* Vmoo, const char* invV, const char* Pmoo, const char* P, double* EK,
                              int accumulate, int n, int no, int naux, double s) {
  void* mark = mem_alloc(0);
  const double* V = ri_read_half_metric(invV, naux);
  if (accumulate == 0) ri_alloc_slots(Pmoo, no, static_cast<int64_t>(no) * naux);
  // Slots are spaced by no rows but only the first n are used, so n must not exceed no. With n =
  // 3, no = 5 and naux = 10, slots start 50 doubles apart and 30 are handled.
  const int64_t per = static_cast<int64_t>(no) * naux, rows = static_cast<int64_t>(n) * naux;
  double* Y = mem_alloc_n<double>(rows + 1);
  double* Z = mem_alloc_n<double>(rows + 1);
  double* Zh = mem_alloc_n<double>(rows + 1);
  double* old = mem_alloc_n<double>(rows + 1);
  double* A = mem_alloc_n<double>(static_cast<int64_t>(naux) * naux + 1);
  std::memset(A, 0, 8 * static_cast<size_t>(naux) * naux);
  double e = 0.0;
  for (int i = msg_rank; i < n; i += msg_nproc) {
    const int64_t off = 8 * (i / msg_nproc) * per;
    if (rows > 0) store_read(Vmoo, off, Y, 8 * rows);
    ri_mult(Y, V, Zh, n, naux, naux, -1, -1, -1, 1.0, 0.0);
    ri_mult(Zh, V, Z, n, naux, naux, -1, -1, -1, -1.0, 0.0);
    ri_mult(Z, Z, A, naux, n, naux, 1, -1, -1, 0.5, 1.0);
    for (int64_t x = 0; x < rows; ++x) e += 0.5 * Y[x] * Z[x];
    // Scaling waits until A and e have taken the unscaled Z, since the master multiplies both by s
    // later; scaling earlier would bring extra factors of s into them.
    for (int64_t x = 0; x < rows; ++x) Z[x] *= s;
    if (accumulate != 0 && rows > 0) {
      store_read(Pmoo, off, old, 8 * rows);
      for (int64_t x = 0; x < rows; ++x) Z[x] += old[x];
    }
    if (rows > 0) store_write(Pmoo, off, Z, 8 * rows);
  }
  ri_sum_master(&e, 1);
  ri_sum_master(A, static_cast<int64_t>(naux) * naux);
  if (msg_master) {
    *EK += s * e;
    double* Pp = mem_alloc_n<double>(tri(naux) + 1);
    // P is read and added to whatever accumulate says, so it must already hold valid content. EK
    // is likewise added to, and the caller has to initialise it.
    store_read(P, 0, Pp, 8 * tri(naux));
    for (int i = 0; i < naux; ++i)
      for (int j = 0; j <= i; ++j) Pp[tri(i) + j] += s * A[static_cast<int64_t>(i) * naux + j];
    store_write(P, 0, Pp, 8 * tri(naux));
  }
  mem_free(mark);
}

// Not collective: other processes return at once. One vector gives -c c^T / 2, two give -(c1 c2^T
// + c2 c1^T) / 4.
void ri_pmm_coulomb_term(const char* P, const char* c, int naux, int k, int accumulate) {
  if (!msg_master) return;
  if (k != 1 && k != 2) {
    std::printf("\n ri_pmm_coulomb_term: %d coefficient vectors given, 1 or 2 allowed\n", k);
    std::fflush(stdout);
    msg_abort();
  }
  void* mark = mem_alloc(0);
  double* Pp = mem_alloc_n<double>(tri(naux) + 1);
  // There is always room for two vectors, stored one after the other, which is why a larger k has
  // to abort before the read.
  double* v = mem_alloc_n<double>(2 * static_cast<int64_t>(naux) + 1);
  store_read(c, 0, v, 8 * static_cast<int64_t>(k) * naux);
  if (accumulate != 0)
    store_read(P, 0, Pp, 8 * tri(naux));
  else
    std::memset(Pp, 0, 8 * static_cast<size_t>(tri(naux)));
  if (k == 1)
    rank2_into(Pp, v, v, naux, -0.5);
  else
    rank2_into(Pp, v, v + naux, naux, -0.5);
  store_write(P, 0, Pp, 8 * tri(naux));
  mem_free(mark);
}
