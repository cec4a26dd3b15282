// RI-MP2 energy: half transformation of the occupied orbitals, the (K|a i)
// slot arrays, and the pair loops of the closed-shell and spin kernels. The
// owner of slot i broadcasts invV (K|a i); every process forms the pair
// blocks (ia|jb) of its own slots j, and the contracted amplitudes are
// summed onto the owner of i. The drivers go on to the Lagrangian, the CPHF
// equations, the relaxed densities and the gradient densities
// (ri_mp2_relax.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "rihf/mp2.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/store_steps.hpp"
#include "scf/subspace.hpp"

namespace {

constexpr const char* kTimers[] = {"RI-MP2 Calculation",
                                   "CPHF Equations",
                                   "Transformation (m|nn) -> (m|no)",
                                   "Transformation (m|no) -> (m|vo)",
                                   "RI-MP2 Energy",
                                   "Transformation (m|vo) -> (m|no)",
                                   "Transformation (m|no) -> (m|nn)",
                                   "Coulomb  Matrix",
                                   "Exchange Matrix"};

// out (rows x naux) = scale x invV applied along K: x V^-1/2 V^-1/2.
void times_inverse(const double* x, double* out, double* tmp, const double* Vh, int rows, int naux, double scale) {
  ri_mult(x, Vh, tmp, rows, naux, naux, -1, -1, -1, 1.0, 0.0);
  ri_mult(tmp, Vh, out, rows, naux, naux, -1, -1, -1, scale, 0.0);
}

// Pair denominators e_i + e_j - e_a - e_b above -kMinGap (a virtual orbital
// at or below an occupied one) have no second-order energy.
constexpr double kMinGap = 1e-8;

// Collective: bad (summed onto the master) pairs end the run with a message.
void check_denominators(double bad) {
  ri_sum_master(&bad, 1);
  msg_op(&bad, 1, MSG_DOUBLE, 0, 'b');
  if (bad == 0.0) return;
  if (msg_master)
    std::printf("\n RI-MP2: %.0f pair denominators e_i + e_j - e_a - e_b are not negative (a virtual orbital at or"
                " below an occupied one): no second-order energy for this reference\n",
                bad);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

int owner_of(int k) { return k % msg_nproc; }
int64_t slot_offset(int k, int64_t per) { return 8 * (k / msg_nproc) * per; }

// Creates Pout and Q over nc + no slots (nv x naux), zeroes the core slots
// of Pout and writes Q_i = invV R_i for the owned active slots.
void start_kernel(const char* R, const char* Pout, const char* Q, const double* Vh, int nc, int no, int nv,
                  int naux) {
  void* mark = mem_alloc(0);
  const int64_t per = static_cast<int64_t>(nv) * naux;
  ri_alloc_slots(Pout, nc + no, per);
  ri_alloc_slots(Q, nc + no, per);
  double* x = mem_alloc_n<double>(per + 1);
  double* y = mem_alloc_n<double>(per + 1);
  double* t = mem_alloc_n<double>(per + 1);
  std::memset(x, 0, 8 * static_cast<size_t>(per));
  for (int k = msg_rank; k < nc; k += msg_nproc)
    if (per > 0) store_write(Pout, slot_offset(k, per), x, 8 * per);
  for (int k = nc; k < nc + no; ++k) {
    if (owner_of(k) != msg_rank || per == 0) continue;
    store_read(R, slot_offset(k, per), x, 8 * per);
    times_inverse(x, y, t, Vh, nv, naux, 1.0);
    store_write(Q, slot_offset(k, per), y, 8 * per);
  }
  mem_free(mark);
}

// Every process: the n orbital energies of an array (read on the master).
double* energies(const char* e, int n) {
  double* v = mem_alloc_n<double>(n + 1);
  if (msg_master) store_read(e, 0, v, 8 * static_cast<int64_t>(n));
  msg_op(v, n, MSG_DOUBLE, 0, 'b');
  return v;
}

// The closing step of both kernels: H_i = 2 invV G_i written back to Pout,
// Pmm (master) := (accumulate ? Pmm : 0) - sum_i (H_i Q_i^T + Q_i H_i^T)/4
// over the owned active slots.
void pmm_step(const char* Pout, const char* Q, const char* Pmm, const double* Vh, int nc, int no, int nv, int naux,
              int accumulate) {
  void* mark = mem_alloc(0);
  const int64_t per = static_cast<int64_t>(nv) * naux, nn = static_cast<int64_t>(naux) * naux;
  double* G = mem_alloc_n<double>(per + 1);
  double* Qi = mem_alloc_n<double>(per + 1);
  double* H = mem_alloc_n<double>(per + 1);
  double* t = mem_alloc_n<double>(per + 1);
  double* A = mem_alloc_n<double>(nn + 1);
  std::memset(A, 0, 8 * static_cast<size_t>(nn));
  for (int k = nc; k < nc + no; ++k) {
    if (owner_of(k) != msg_rank || per == 0) continue;
    store_read(Pout, slot_offset(k, per), G, 8 * per);
    store_read(Q, slot_offset(k, per), Qi, 8 * per);
    times_inverse(G, H, t, Vh, nv, naux, 2.0);
    ri_mult(H, Qi, A, naux, nv, naux, 1, -1, -1, -0.5, 1.0);
    store_write(Pout, slot_offset(k, per), H, 8 * per);
  }
  ri_sum_master(A, nn);
  if (msg_master) {
    const int64_t mm = static_cast<int64_t>(naux) * (naux + 1) / 2;
    double* P = mem_alloc_n<double>(mm + 1);
    if (accumulate != 0)
      store_read(Pmm, 0, P, 8 * mm);
    else
      std::memset(P, 0, 8 * static_cast<size_t>(mm));
    for (int K = 0; K < naux; ++K)
      for (int L = 0; L <= K; ++L)
        P[static_cast<int64_t>(K) * (K + 1) / 2 + L] +=
            0.5 * (A[static_cast<int64_t>(K) * naux + L] + A[static_cast<int64_t>(L) * naux + K]);
    store_write(Pmm, 0, P, 8 * mm);
  }
  mem_free(mark);
}

// The closed-shell pair blocks of one active occupied orbital i: K =
// Q_i^T R_j (K_ab = (ia|jb)) with the amplitudes, the energy and the
// diagonal estimates (d: occupied, then virtual), and G += 2 R_j tt.
// Pairs with a denominator not below -kMinGap count in bad.
//
// Q_i serves every pair (i, j): pack(Qi, i) packs it once into Qpack
// (mat_packed_left_size(nv, naux) doubles, 64-byte aligned) as the left
// operand of K, and the products then read its panels as they stand. K is
// formed column-major, K[a + b nv] = (ia|jb), each element the chain of
// fused multiply-adds of the row-major product, so the same bits.
struct ClosedPair {
  const double* ev;
  int nocc, no, nv, naux;
  double *K, *TT, *d;
  double e2, bad;
  double* Qpack;
  MatPackedLeft Qp{};
  int packed_i = -1;
  void pack(const double* Qi, int i) {
    if (i == packed_i && Qp.a == Qi) return;
    Qp = mat_pack_left(Qi, naux, nv, naux, -1, Qpack);
    packed_i = i;
  }
  // The amplitudes, energy and estimates of pair (i, j) from K, with
  // TT = scale (t + u) (scale 1 or 2: exact either way).
  void pair_terms(int i, int j, double eij, double scale) {
    // Locals for the inner loop: the stores into d and TT cannot then touch
    // the sums or the pointers.
    const double* const K = this->K;
    double* const TT = this->TT;
    double* const d = this->d;
    const double* const ev = this->ev;
    const int nocc = this->nocc, no = this->no, nv = this->nv;
    double e2 = this->e2, bad = this->bad;
    for (int a = 0; a < nv; ++a)
      for (int b = 0; b < nv; ++b) {
        const double kab = K[static_cast<int64_t>(b) * nv + a], kba = K[static_cast<int64_t>(a) * nv + b];
        const double D = eij - ev[nocc + a] - ev[nocc + b];
        if (!(D < -kMinGap)) {
          ++bad;
          TT[static_cast<int64_t>(a) * nv + b] = 0.0;
          continue;
        }
        const double t = kab / D, u = (kab - kba) / D;
        e2 += kab * (t + u);
        const double w = t * t + 0.5 * u * u;
        d[i] -= w;
        d[j] -= w;
        d[no + a] += w;
        d[no + b] += w;
        TT[static_cast<int64_t>(a) * nv + b] = scale * (t + u);
      }
    this->e2 = e2;
    this->bad = bad;
  }
  void add(const double* Rj, double* G, int i, int j, double eij) {
    if (naux > 0)
      mat_mult_packed_ld(Qp, Rj, naux, K, nv, nv, 1, 0.0);  // K[a + b nv] = (ia|jb)
    else
      std::memset(K, 0, 8 * static_cast<size_t>(nv) * nv);
    pair_terms(i, j, eij, 1.0);
    ri_mult(TT, Rj, G, nv, nv, naux, -1, -1, -1, 2.0, 1.0);
  }
  // add with R_j packed already (pack_r): Rr as the right operand of K,
  // Rl as the left one of G^T += Rl 2TT^T, so that G = G + 2 TT R_j is
  // formed transposed (G[a naux + K] is G^T column-major). Each element of
  // K and G is the chain of add: 2 (t + u) is exact, so fma(r, 2 (t + u), g)
  // is add's fma(2 r, t + u, g).
  void add_packed(const MatPackedRight& Rr, const MatPackedLeft& Rl, double* G, int i, int j, double eij) {
    if (naux > 0)
      mat_mult_packed_both(Qp, Rr, K, nv, 0.0);  // K[a + b nv] = (ia|jb)
    else
      std::memset(K, 0, 8 * static_cast<size_t>(nv) * nv);
    pair_terms(i, j, eij, 2.0);
    if (naux > 0) mat_mult_packed_ld(Rl, TT, nv, G, naux, nv, 1, 1.0);
  }
};

// Doubles of one R_j packed both ways for add_packed (each part a whole
// number of cache lines).
int64_t packed_r_size(int nv, int naux) {
  auto line = [](int64_t x) { return (x + 7) / 8 * 8; };
  return line(mat_packed_right_size(naux, nv)) + line(mat_packed_left_size(naux, nv));
}

// R_j (nv x naux, rows contiguous) packed at dst (64-byte aligned,
// packed_r_size doubles).
void pack_r(const double* Rj, double* dst, int nv, int naux) {
  if (nv < 1 || naux < 1) return;
  mat_pack_right(Rj, naux, naux, nv, 1, dst);
  mat_pack_left(Rj, naux, naux, nv, 1, dst + (mat_packed_right_size(naux, nv) + 7) / 8 * 8);
}

// The records of an R_j that pack_r (on any process of the node) packed at
// p: the products use the panels as they stand (the same instruction set on
// every process, aligned panels), never the raw R_j.
MatPackedRight packed_r_right(const double* p, int nv, int naux) {
  return {p, nullptr, naux, naux, nv, 1, mat_mult_isa()};
}
MatPackedLeft packed_r_left(const double* p, int nv, int naux) {
  return {p + (mat_packed_right_size(naux, nv) + 7) / 8 * 8, nullptr, naux, naux, nv, 1, mat_mult_isa()};
}

// The shared pair loop's plan: orbitals i per group (0: the loop does not
// run) and whether the slots R_j go into the shared array packed both ways
// (pack_r) instead of as they stand.
struct SharedPairs {
  int g;
  bool packed;
};

// Doubles of the shared array and of this process's G accumulators for a
// plan: the active slots of R (packed or not), the group's Q slots, and the
// accumulators (with whole groups of P orbitals, those the orbitals after
// them need, and at least two: G and Q_i of the whole groups).
struct SharedPairRoom {
  int64_t shared, accumulators;
};
SharedPairRoom shared_pair_room(int no, int nv, int naux, int g, bool packed) {
  const int64_t per = static_cast<int64_t>(nv) * naux;
  const int P = msg_nproc;
  const int tail = g == P && P > 1 ? no - no / P * P : g;
  const int64_t slot = packed ? packed_r_size(nv, naux) : per;
  return {no * slot + tail * per + 8, std::max(2, tail) * per};
}

// The plan of the shared pair loop: on processes that share one node, when
// this process's count of the shared array and its accumulators fit in half
// the free arena of every process (the same answer on all). The packed slots
// first, with groups of P; else the slots as they stand with the largest
// group that fits; g = 0 when none does.
bool g_packed_pairs = true;  // ri_mp2_set_packed_pairs

SharedPairs shared_pair_plan(int no, int nv, int naux) {
  const int64_t per = static_cast<int64_t>(nv) * naux;
  if (!msg_shared_ready() || no < 1 || per < 1) return {0, false};
  const int P = msg_nproc;
  auto fits = [&](int g, bool packed) {
    const SharedPairRoom room = shared_pair_room(no, nv, naux, g, packed);
    return 8 * ((room.shared + P - 1) / P + room.accumulators) <= mem_left() / 2;
  };
  int32_t packed = g_packed_pairs && fits(std::min(no, P), true) ? 1 : 0;
  msg_op(&packed, 1, MSG_INT, 0, '<');
  msg_op(&packed, 1, MSG_INT, 0, 'b');
  if (packed != 0) return {std::min(no, P), true};
  int32_t g = std::min(no, P);
  while (g > 0 && !fits(g, false)) --g;
  msg_op(&g, 1, MSG_INT, 0, '<');
  msg_op(&g, 1, MSG_INT, 0, 'b');
  return {g, false};
}

// The pair loop of ri_mp2_energy_closed through node-shared memory: the
// owners put the active slots of R there once, packed both ways for
// add_packed when the plan says so (every pair then multiplies by the
// panels as they stand, where add packs R_j twice per pair). While a whole
// group of P orbitals i is left (g = P), each i goes with all its pairs
// (i, j) to the owner of slot i, which reads Q_i from its own store and
// writes G_i, summed in orbital order j, straight to Pout: the group's
// shares are even and no G_i is summed over the processes. The orbitals
// after them, and all of them when g < P, go in groups of g: the owners put
// the group's slots Q_i into the shared array, and the pairs (i, j) of a
// group, taken i-major, go to the processes in turn (pair t to process t
// mod P), so that every process gets an even share whatever slots it owns.
// Each process adds its pairs' parts of G_i in orbital order j; the parts
// are summed onto the owner of slot i, which writes G_i to Pout.
void closed_pairs_shared(const char* R, const char* Pout, const char* Q, ClosedPair& x, int nc, SharedPairs plan) {
  void* mark = mem_alloc(0);
  const int P = msg_nproc, no = x.no, nv = x.nv, naux = x.naux, g = plan.g;
  const int64_t per = static_cast<int64_t>(nv) * naux;
  const SharedPairRoom room = shared_pair_room(no, nv, naux, g, plan.packed);
  // This process's count of the shared array.
  mem_alloc_n<double>((room.shared + P - 1) / P + 1);
  double* G = mem_alloc_n<double>(room.accumulators + 1);
  double* base = msg_shared_doubles(room.shared + 1);
  // [j] active slots of R, [a][K] or packed (64-byte aligned), then the
  // group's [i - i0][a][K]
  double* Rs = base + (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64 / 8;
  const int64_t slot = plan.packed ? packed_r_size(nv, naux) : per;
  double* Qs = Rs + no * slot;
  msg_barrier();  // every earlier user of the shared array is done
  for (int j = 0; j < no; ++j) {
    if (owner_of(nc + j) != msg_rank) continue;
    if (!plan.packed) {
      store_read(R, slot_offset(nc + j, per), Rs + j * per, 8 * per);
      continue;
    }
    store_read(R, slot_offset(nc + j, per), G, 8 * per);
    pack_r(G, Rs + j * slot, nv, naux);
  }
  msg_barrier();
  auto pair = [&](int i, int j, double* Gi) {
    const double eij = x.ev[nc + i] + x.ev[nc + j];
    if (plan.packed)
      x.add_packed(packed_r_right(Rs + j * slot, nv, naux), packed_r_left(Rs + j * slot, nv, naux), Gi, i, j, eij);
    else
      x.add(Rs + j * per, Gi, i, j, eij);
  };
  // The owned orbitals of the whole groups, with Q_i in the second of the
  // accumulators.
  const int whole = g == P && P > 1 ? no / P * P : 0;
  double* Qi = G + per;
  for (int i = 0; i < whole; ++i) {
    if (owner_of(nc + i) != msg_rank) continue;
    store_read(Q, slot_offset(nc + i, per), Qi, 8 * per);
    std::memset(G, 0, 8 * static_cast<size_t>(per));
    x.pack(Qi, i);
    for (int j = 0; j < no; ++j) pair(i, j, G);
    store_write(Pout, slot_offset(nc + i, per), G, 8 * per);
  }
  for (int i0 = whole; i0 < no; i0 += g) {
    const int gt = std::min(g, no - i0);
    msg_barrier();  // the group before is done with the shared Q slots
    for (int i = i0; i < i0 + gt; ++i)
      if (owner_of(nc + i) == msg_rank) store_read(Q, slot_offset(nc + i, per), Qs + (i - i0) * per, 8 * per);
    msg_barrier();
    std::memset(G, 0, 8 * static_cast<size_t>(gt * per));
    for (int64_t t = msg_rank; t < static_cast<int64_t>(gt) * no; t += P) {
      const int i = i0 + static_cast<int>(t / no), j = static_cast<int>(t % no);
      x.pack(Qs + (i - i0) * per, i);  // this process's pairs come i-major
      pair(i, j, G + (i - i0) * per);
    }
    for (int i = i0; i < i0 + gt; ++i) {
      double* Gi = G + (i - i0) * per;
      msg_op(Gi, static_cast<int>(per), MSG_DOUBLE, owner_of(nc + i), '+');
      if (msg_rank == owner_of(nc + i)) store_write(Pout, slot_offset(nc + i, per), Gi, 8 * per);
    }
  }
  mem_free(mark);
}

}  // namespace

void ri_mp2_set_packed_pairs(int on) { g_packed_pairs = on != 0; }

void ri_mp2_energy_closed(const char* R, const char* Pout, const char* Q, const char* invV, const char* Pmm,
                          const char* e, const char* pdiag, double* E2, int nc, int no, int nv, int naux) {
  void* mark = mem_alloc(0);
  const double* Vh = ri_read_half_metric(invV, naux);
  start_kernel(R, Pout, Q, Vh, nc, no, nv, naux);
  const int nocc = nc + no;
  const double* ev = energies(e, nocc + nv);
  const int64_t per = static_cast<int64_t>(nv) * naux, vv = static_cast<int64_t>(nv) * nv;
  double* K = mem_alloc_n<double>(vv + 1);
  double* TT = mem_alloc_n<double>(vv + 1);
  double* d = mem_alloc_n<double>(no + nv + 1);  // occupied, then virtual estimates
  double* Qpack = mem_alloc_n<double>(mat_packed_left_size(nv, naux) + 8);
  Qpack += (64 - reinterpret_cast<uintptr_t>(Qpack) % 64) % 64 / 8;  // the micro-kernels' aligned loads
  std::memset(d, 0, 8 * static_cast<size_t>(no + nv));
  std::memset(TT, 0, 8 * static_cast<size_t>(vv));
  ClosedPair x{ev, nocc, no, nv, naux, K, TT, d, 0.0, 0.0, Qpack};
  const SharedPairs plan = shared_pair_plan(no, nv, naux);
  if (plan.g > 0) {
    closed_pairs_shared(R, Pout, Q, x, nc, plan);
  } else {
    double* Qi = mem_alloc_n<double>(per + 1);
    double* Rj = mem_alloc_n<double>(per + 1);
    double* G = mem_alloc_n<double>(per + 1);
    for (int i = 0; i < no; ++i) {
      const int ki = nc + i;
      if (msg_rank == owner_of(ki) && per > 0) store_read(Q, slot_offset(ki, per), Qi, 8 * per);
      if (per > 0) msg_op(Qi, static_cast<int>(per), MSG_DOUBLE, owner_of(ki), 'b');
      std::memset(G, 0, 8 * static_cast<size_t>(per));
      for (int j = 0; j < no; ++j) {
        const int kj = nc + j;
        if (owner_of(kj) != msg_rank || per == 0) continue;
        store_read(R, slot_offset(kj, per), Rj, 8 * per);
        x.pack(Qi, i);  // once per i, on the processes that own a pair of it
        x.add(Rj, G, i, j, ev[ki] + ev[kj]);
      }
      if (msg_nproc > 1 && per > 0) msg_op(G, static_cast<int>(per), MSG_DOUBLE, owner_of(ki), '+');
      if (msg_rank == owner_of(ki) && per > 0) store_write(Pout, slot_offset(ki, per), G, 8 * per);
    }
  }
  double e2 = x.e2, bad = x.bad;
  ri_sum_master(&e2, 1);
  ri_sum_master(d, no + nv);
  check_denominators(bad);
  pmm_step(Pout, Q, Pmm, Vh, nc, no, nv, naux, 0);
  if (msg_master) {
    *E2 = e2;
    if (no + nv > 0) store_write(pdiag, 8 * static_cast<int64_t>(nc), d, 8 * static_cast<int64_t>(no + nv));
  }
  mem_free(mark);
  store_free(Q);
}

void ri_mp2_energy_spin(const char* Ro, const char* Rs, const char* Pout, const char* Q, const char* invV,
                        const char* Pmm, const char* eo, const char* es, const char* pdiag, double* Eos, double* Ess,
                        int nc, int noo, int nos, int nvo, int nvs, int naux, int accumulate) {
  void* mark = mem_alloc(0);
  const double* Vh = ri_read_half_metric(invV, naux);
  start_kernel(Rs, Pout, Q, Vh, nc, nos, nvs, naux);
  const int Noo = nc + noo, Nos = nc + nos;
  const double* e_o = energies(eo, Noo + nvo);
  const double* e_s = energies(es, Nos + nvs);
  const int64_t per_s = static_cast<int64_t>(nvs) * naux, per_o = static_cast<int64_t>(nvo) * naux;
  const int nvmax = nvs > nvo ? nvs : nvo;
  double* Qi = mem_alloc_n<double>(per_s + 1);
  double* Rj = mem_alloc_n<double>(static_cast<int64_t>(nvmax) * naux + 1);
  double* G = mem_alloc_n<double>(per_s + 1);
  // K[a + b nvs] = (ia|jb), column-major, by Q_i packed once per orbital
  // i (on the processes that own a pair of it) as the left operand: each
  // element the chain of the row-major product Q_i R_j^T, so the same bits.
  double* K = mem_alloc_n<double>(static_cast<int64_t>(nvs) * nvmax + 1);
  double* T = mem_alloc_n<double>(static_cast<int64_t>(nvs) * nvmax + 1);
  double* d = mem_alloc_n<double>(nos + nvs + 1);
  double* Qpack = mem_alloc_n<double>(mat_packed_left_size(nvs, naux) + 8);
  Qpack += (64 - reinterpret_cast<uintptr_t>(Qpack) % 64) % 64 / 8;  // the micro-kernels' aligned loads
  std::memset(d, 0, 8 * static_cast<size_t>(nos + nvs));
  double eos = 0.0, ess = 0.0, bad = 0.0;
  for (int i = 0; i < nos; ++i) {
    const int ki = nc + i;
    if (msg_rank == owner_of(ki) && per_s > 0) store_read(Q, slot_offset(ki, per_s), Qi, 8 * per_s);
    if (per_s > 0) msg_op(Qi, static_cast<int>(per_s), MSG_DOUBLE, owner_of(ki), 'b');
    std::memset(G, 0, 8 * static_cast<size_t>(per_s));
    MatPackedLeft Qp{};
    bool packed = false;
    // K = (ia|jb) of the pair with R_j (nv x naux, rows contiguous).
    auto pair_block = [&](const double* R, int nv) {
      if (!packed) Qp = mat_pack_left(Qi, naux, nvs, naux, -1, Qpack);
      packed = true;
      mat_mult_packed_ld(Qp, R, naux, K, nvs, nv, 1, 0.0);
    };
    // Opposite-spin pairs.
    for (int j = 0; j < noo; ++j) {
      const int kj = nc + j;
      if (owner_of(kj) != msg_rank || per_o == 0 || per_s == 0) continue;
      store_read(Ro, slot_offset(kj, per_o), Rj, 8 * per_o);
      pair_block(Rj, nvo);
      const double eij = e_s[ki] + e_o[kj];
      for (int a = 0; a < nvs; ++a)
        for (int b = 0; b < nvo; ++b) {
          const double kab = K[static_cast<int64_t>(b) * nvs + a];
          const double D = eij - e_s[Nos + a] - e_o[Noo + b];
          if (!(D < -kMinGap)) {
            ++bad;
            T[static_cast<int64_t>(a) * nvo + b] = 0.0;
            continue;
          }
          const double t = kab / D;
          eos += 0.5 * kab * t;
          d[i] -= t * t;
          d[nos + a] += t * t;
          T[static_cast<int64_t>(a) * nvo + b] = t;
        }
      ri_mult(T, Rj, G, nvs, nvo, naux, -1, -1, -1, 1.0, 1.0);
    }
    // Same-spin pairs.
    for (int j = 0; j < nos; ++j) {
      const int kj = nc + j;
      if (owner_of(kj) != msg_rank || per_s == 0) continue;
      store_read(Rs, slot_offset(kj, per_s), Rj, 8 * per_s);
      pair_block(Rj, nvs);
      const double eij = e_s[ki] + e_s[kj];
      for (int a = 0; a < nvs; ++a)
        for (int b = 0; b < nvs; ++b) {
          const double kab = K[static_cast<int64_t>(b) * nvs + a], kba = K[static_cast<int64_t>(a) * nvs + b];
          const double D = eij - e_s[Nos + a] - e_s[Nos + b];
          if (!(D < -kMinGap)) {
            ++bad;
            T[static_cast<int64_t>(a) * nvs + b] = 0.0;
            continue;
          }
          const double u = (kab - kba) / D;
          ess += 0.5 * kab * u;
          d[i] -= 0.5 * u * u;
          d[nos + a] += 0.5 * u * u;
          T[static_cast<int64_t>(a) * nvs + b] = u;
        }
      ri_mult(T, Rj, G, nvs, nvs, naux, -1, -1, -1, 1.0, 1.0);
    }
    if (msg_nproc > 1 && per_s > 0) msg_op(G, static_cast<int>(per_s), MSG_DOUBLE, owner_of(ki), '+');
    if (msg_rank == owner_of(ki) && per_s > 0) store_write(Pout, slot_offset(ki, per_s), G, 8 * per_s);
  }
  ri_sum_master(&eos, 1);
  ri_sum_master(&ess, 1);
  ri_sum_master(d, nos + nvs);
  check_denominators(bad);
  pmm_step(Pout, Q, Pmm, Vh, nc, nos, nvs, naux, accumulate);
  if (msg_master) {
    *Eos = eos;
    *Ess = ess;
    if (nos + nvs > 0) store_write(pdiag, 8 * static_cast<int64_t>(nc), d, 8 * static_cast<int64_t>(nos + nvs));
  }
  mem_free(mark);
  store_free(Q);
}

namespace {

struct Mp2Run {
  const char *index, *data;  // stored file (null: direct)
  const char *molecule, *basis, *basis2, *Kpr, *Krr;
  int four;
  double cutij;
  const char *invV, *PMM, *dJ, *Ca, *Cb, *ea, *eb, *Da, *Db, *D, *W, *DJ;
  double* energy;
  int nc, noa, nob, n, restrict_, naux, derivative;
  double convergence;
};

// Master arrays, in the order they are created (the beta ones in
// closed-shell mode too); "ri.D0" only in the stored driver.
constexpr const char* kMasterArrays[] = {"ri.Da",  "ri.Db",  "ri.Wa",  "ri.Wb",   "ri.pa",  "ri.pb",
                                         "ri.Ya",  "ri.Yb",  "ri.D0a", "ri.D0b",  "ri.D0",  "ri.X",
                                         "ri.Z",   "ri.A",   "ri.XK",  "ri.YK",   "ri.XY",  "ri.XZ",
                                         "ri.FJnn", "ri.Fna", "ri.Fnb", "ri.Dna", "ri.Dnb"};
constexpr int kSubspace = 25;

struct Dims {
  bool closed, direct;
  int Noa, Nob, nva, nvb;
  int64_t Navo, N;  // beta offset and length of a rotation vector
  const char *mnoA, *mnoB;
};

void create_master_arrays(const Mp2Run& r, const Dims& d) {
  if (!msg_master) return;
  const int64_t n = r.n, nn = n * (n + 1) / 2, n2 = n * n;
  for (const char* name : kMasterArrays) {
    const std::string_view s(name);
    if (s == "ri.D0" && d.direct) continue;
    int64_t len = nn;
    if (s == "ri.pa" || s == "ri.pb") len = n;
    else if (s == "ri.Ya" || s == "ri.Yb" || s == "ri.Fna" || s == "ri.Fnb" || s == "ri.Dna" || s == "ri.Dnb")
      len = n2;
    else if (s == "ri.X" || s == "ri.Z" || s == "ri.A") len = d.N;
    else if (s == "ri.XK" || s == "ri.YK") len = kSubspace * d.N;
    else if (s == "ri.XY") len = kSubspace * kSubspace;
    else if (s == "ri.XZ") len = kSubspace;
    store_alloc(name, 8 * (len > 0 ? len : 1));
  }
  // The solution stays zero when the right-hand side vanishes.
  std::vector<double> zero(static_cast<size_t>(d.N > 0 ? d.N : 1), 0.0);
  store_write("ri.X", 0, zero.data(), 8 * static_cast<int64_t>(zero.size()));
}

void free_master_arrays(const Dims& d) {
  if (!msg_master) return;
  for (int k = static_cast<int>(std::size(kMasterArrays)) - 1; k >= 0; --k) {
    if (d.direct && std::string_view(kMasterArrays[k]) == "ri.D0") continue;
    store_free(kMasterArrays[k]);
  }
}

// Master: "D" = Da + Db (Da + Da in closed-shell mode).
void total_density(const Mp2Run& r, const Dims& d) {
  if (!msg_master) return;
  const int64_t nn = static_cast<int64_t>(r.n) * (r.n + 1) / 2;
  scf_store_lincomb(r.D, r.Da, d.closed ? r.Da : r.Db, 0, 0, 0, nn, 1.0, 1.0);
}

// "ri.FJnn" = J[Da + Db] (Da + Da in closed-shell mode).
void coulomb_response(const Mp2Run& r, const Dims& d) {
  timer_op("Coulomb  Matrix", '-');
  if (d.direct) {
    total_density(r, d);
    fit_density_projection_front(r.dJ, r.D, r.molecule, r.basis, r.basis2, 1, r.four, r.cutij);
    if (msg_master) {
      std::vector<double> g(static_cast<size_t>(r.naux) + 1), c(static_cast<size_t>(r.naux) + 1);
      store_read(r.dJ, 0, g.data(), 8 * static_cast<int64_t>(r.naux));
      ri_apply_inverse_metric_master(r.invV, g.data(), c.data(), r.naux);
      store_write(r.dJ, 0, c.data(), 8 * static_cast<int64_t>(r.naux));
    }
    fit_coulomb_matrix_front("ri.FJnn", r.dJ, r.molecule, r.basis, r.basis2, 1, r.four, r.cutij);
  } else {
    ri_coulomb_fit_stored("ri.FJnn", r.Da, d.closed ? r.Da : r.Db, r.index, r.data, r.invV, nullptr);
  }
  timer_op("Coulomb  Matrix", '+');
}

// "ri.Fna" ("ri.Fnb") = -K[D_s] C_o of the spin density whose half
// transformation C D_s is in "ri.Dna" ("ri.Dnb").
void exchange_response(const Mp2Run& r, const Dims& d) {
  timer_op("Transformation (m|vo) -> (m|no)", '-');
  ri_tr_oo_no("ri.Rmaa", "ri.Pmna", d.mnoA, "ri.Dna", -d.Noa, d.Noa, d.Noa, 0);
  ri_tr_oo_no("ri.Rmva", "ri.Pmna", d.mnoA, "ri.Dna", 0, d.Noa, d.nva, 1);
  if (!d.closed) {
    ri_tr_oo_no("ri.Rmbb", "ri.Pmnb", d.mnoB, "ri.Dnb", -d.Nob, d.Nob, d.Nob, 0);
    ri_tr_oo_no("ri.Rmvb", "ri.Pmnb", d.mnoB, "ri.Dnb", 0, d.Nob, d.nvb, 1);
  }
  timer_op("Transformation (m|vo) -> (m|no)", '+');
  timer_op("Exchange Matrix", '-');
  auto one = [&](const char* Pmn, const char* Fn, int No) {
    if (d.direct) {
      ri_apply_metric_blocks(Pmn, r.invV, No);
      fit_3c_pass_front(Pmn, Fn, r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, No, 0, r.four, r.cutij);
      if (msg_master) scf_store_lincomb(Fn, Fn, nullptr, 0, 0, 0, static_cast<int64_t>(r.n) * No, -1.0, 0.0);
    } else {
      ri_contract_3c_metric_stored(Fn, r.index, r.data, Pmn, r.invV, 0, No);
    }
  };
  one("ri.Pmna", "ri.Fna", d.Noa);
  if (!d.closed) one("ri.Pmnb", "ri.Fnb", d.Nob);
  timer_op("Exchange Matrix", '+');
}

// Steps after the energy: Lagrangian, unrelaxed density, CPHF right-hand
// side (with the Fock response of the unrelaxed density).
void lagrangian(const Mp2Run& r, const Dims& d) {
  timer_op("Transformation (m|vo) -> (m|no)", '-');
  ri_tr_vo_no_blocked("ri.Pmva", "ri.Pmna", d.mnoA, r.Ca, "ri.Ya", 0, d.Noa, d.nva);
  if (!d.closed) ri_tr_vo_no_blocked("ri.Pmvb", "ri.Pmnb", d.mnoB, r.Cb, "ri.Yb", 0, d.Nob, d.nvb);
  timer_op("Transformation (m|vo) -> (m|no)", '+');
  timer_op("Transformation (m|vo) -> (m|no)", 'r');
  timer_op("Transformation (m|no) -> (m|nn)", '-');
  if (d.direct) {
    fit_3c_pass_front("ri.Pmna", "ri.Ya", r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, d.Noa, 0, r.four,
                      r.cutij);
    if (!d.closed)
      fit_3c_pass_front("ri.Pmnb", "ri.Yb", r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, d.Nob, 0, r.four,
                        r.cutij);
  } else {
    ri_contract_3c_no_stored("ri.Pmna", r.index, r.data, "ri.Ya", 0, d.Noa);
    if (!d.closed) ri_contract_3c_no_stored("ri.Pmnb", r.index, r.data, "ri.Yb", 0, d.Nob);
  }
  timer_op("Transformation (m|no) -> (m|nn)", '+');
  timer_op("Transformation (m|no) -> (m|nn)", 'r');
  const double f = d.closed ? 0.5 : 1.0;
  ri_mp2_density_blocks("ri.Da", "ri.Wa", "ri.Z", "ri.Ya", "ri.pa", r.Ca, r.ea, r.n, r.nc, r.noa, 0, f);
  if (!d.closed)
    ri_mp2_density_blocks("ri.Db", "ri.Wb", "ri.Z", "ri.Yb", "ri.pb", r.Cb, r.eb, r.n, r.nc, r.nob, d.Navo, f);
  ri_mo_density_to_ao("ri.Da", "ri.Dna", r.Da, r.Ca, r.n);
  if (!d.closed) ri_mo_density_to_ao("ri.Db", "ri.Dnb", r.Db, r.Cb, r.n);

  coulomb_response(r, d);
  timer_op("Coulomb  Matrix", 'r');
  exchange_response(r, d);
  timer_op("Exchange Matrix", 'r');
  ri_add_vo_operator("ri.Z", "ri.Fna", "ri.FJnn", r.Ca, r.n, d.Noa, 0, 1, -1.0);
  ri_add_oo_operator("ri.Wa", "ri.Fna", "ri.FJnn", r.Ca, r.n, d.Noa, -1.0);
  if (!d.closed) {
    ri_add_vo_operator("ri.Z", "ri.Fnb", "ri.FJnn", r.Cb, r.n, d.Nob, d.Navo, 1, -1.0);
    ri_add_oo_operator("ri.Wb", "ri.Fnb", "ri.FJnn", r.Cb, r.n, d.Nob, -1.0);
  }
}

// The products the CPHF solve may take: far more than any bound state needs;
// the limit only stops a solve that makes no progress.
constexpr int kMaxProducts = 256;

// The reference rows of the exchange products of each spin, kept over the
// CPHF iterations (every process).
constexpr const char* kKeptRows[2] = {"ri.Tkepta", "ri.Tkeptb"};

// The CPHF equations A X + Z = 0 in the subspace of trial vectors; every
// product A b from the fitted Coulomb and exchange matrices of b's density.
// When the stored trial vectors fill their room the subspace collapses
// onto the current solution and grows again.
void cphf(const Mp2Run& r, const Dims& d) {
  scf_denominators("ri.A", r.ea, r.eb, r.n, d.Noa, d.Nob, r.restrict_, 0, 0.1);
  int nold = 0, nnew = 0;
  double xnorm = 0.0, rnorm = 0.0;
  const double thr = r.convergence;
  const int N = static_cast<int>(d.N);
  resp_subspace_solve_linear("ri.X", "ri.Z", "ri.XK", "ri.YK", "ri.A", "ri.XY", "ri.XZ", &xnorm, &rnorm, &thr,
                             nullptr, &nold, &nnew, 1, N);
  timer_op("CPHF Equations", '-');
  if (msg_master) {
    std::printf(" CPHF Equations:\n");
    std::fflush(stdout);
  }
  bool converged = nnew == 0, first_pass = true;
  int products = 0;
  while (nnew > 0 && products < kMaxProducts) {
    if (nold + 2 * nnew > kSubspace)
      resp_subspace_collapse_linear("ri.X", "ri.XK", "ri.YK", "ri.XY", "ri.XZ", &nold, &nnew, 1, N);
    products += nnew;
    const int64_t k = static_cast<int64_t>(nold) * d.N;
    ri_vo_to_ao_density("ri.XK", "ri.Dna", r.Da, r.Ca, r.n, d.Noa, k);
    if (!d.closed) ri_vo_to_ao_density("ri.XK", "ri.Dnb", r.Db, r.Cb, r.n, d.Nob, k + d.Navo);
    if (d.direct) {
      coulomb_response(r, d);
    } else {
      // The Coulomb matrix's second pass over the stored file makes "ri.Pmna"
      // too: one read of the file fewer per product, the same bits.
      timer_op("Coulomb  Matrix", '-');
      ri_coulomb_fit_tr_stored("ri.FJnn", r.Da, d.closed ? r.Da : r.Db, r.index, r.data, r.invV, "ri.Pmna", "ri.Dna",
                               d.Noa);
      timer_op("Coulomb  Matrix", '+');
    }
    timer_op("Transformation (m|nn) -> (m|no)", '-');
    if (d.direct) {
      fit_3c_pass_front("ri.Pmna", "ri.Dna", r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, d.Noa, 1, r.four,
                        r.cutij);
      if (!d.closed)
        fit_3c_pass_front("ri.Pmnb", "ri.Dnb", r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, d.Nob, 1, r.four,
                          r.cutij);
    } else if (!d.closed) {
      ri_tr_nn_no("ri.Pmnb", r.index, r.data, "ri.Dnb", 0, d.Nob, 1);
    }
    timer_op("Transformation (m|nn) -> (m|no)", '+');
    timer_op("Exchange Matrix", '-');
    // The kept rows are made in the first pass only (when they fit), so
    // that they are freed in the reverse order of their making.
    const char* keep[2];
    for (int s = 0; s < 2; ++s) keep[s] = first_pass || store_exists(kKeptRows[s]) != 0 ? kKeptRows[s] : nullptr;
    first_pass = false;
    ri_exchange_no_pair_kept("ri.Fna", r.Ca, d.mnoA, "ri.Pmna", r.invV, d.Noa, keep[0]);
    if (!d.closed) ri_exchange_no_pair_kept("ri.Fnb", r.Cb, d.mnoB, "ri.Pmnb", r.invV, d.Nob, keep[1]);
    timer_op("Exchange Matrix", '+');
    ri_add_vo_operator("ri.YK", "ri.Fna", "ri.FJnn", r.Ca, r.n, d.Noa, k, 0, 1.0);
    ri_cphf_add_diagonal("ri.YK", "ri.XK", r.ea, d.Noa, d.nva, k);
    if (!d.closed) {
      ri_add_vo_operator("ri.YK", "ri.Fnb", "ri.FJnn", r.Cb, r.n, d.Nob, k + d.Navo, 0, 1.0);
      ri_cphf_add_diagonal("ri.YK", "ri.XK", r.eb, d.Nob, d.nvb, k + d.Navo);
    }
    resp_subspace_solve_linear("ri.X", "ri.Z", "ri.XK", "ri.YK", "ri.A", "ri.XY", "ri.XZ", &xnorm, &rnorm, &thr,
                               nullptr, &nold, &nnew, 1, N);
    const double seconds = timer_op("CPHF Equations", 't');
    if (msg_master) {
      std::printf(" subspace %2d: g = %12.8lf, time = %7.1lf\n", products, rnorm, seconds);
      std::fflush(stdout);
    }
    if (nnew == 0) converged = true;
  }
  for (int s = 1; s >= 0; --s)
    if (store_exists(kKeptRows[s]) != 0) store_free(kKeptRows[s]);
  timer_op("CPHF Equations", '+');
  timer_op("CPHF Equations", 'r');
  msg_require_converged(converged ? 1 : 0, "The CPHF equations", "residual", rnorm, thr,
                        "no relaxed density or gradient");
}

// Relaxed density and energy-weighted density in basis functions.
void relaxed_density(const Mp2Run& r, const Dims& d) {
  ri_mp2_relaxed_density_w("ri.Da", "ri.Wa", "ri.X", r.ea, r.n, d.Noa, 0);
  if (!d.closed) ri_mp2_relaxed_density_w("ri.Db", "ri.Wb", "ri.X", r.eb, r.n, d.Nob, d.Navo);
  ri_vo_to_ao_density("ri.X", "ri.Dna", r.Da, r.Ca, r.n, d.Noa, 0);
  if (!d.closed) ri_vo_to_ao_density("ri.X", "ri.Dnb", r.Db, r.Cb, r.n, d.Nob, d.Navo);
  coulomb_response(r, d);
  exchange_response(r, d);
  ri_add_oo_operator("ri.Wa", "ri.Fna", "ri.FJnn", r.Ca, r.n, d.Noa, 1.0);
  if (!d.closed) ri_add_oo_operator("ri.Wb", "ri.Fnb", "ri.FJnn", r.Cb, r.n, d.Nob, 1.0);
  const char* Dref = d.direct ? r.DJ : "ri.D0";
  if (d.closed) {
    ri_w_to_ao("ri.Wa", r.W, r.Ca, r.n, 0, 2.0);
    ri_relaxed_density_to_ao("ri.Da", r.Da, r.D, "ri.D0a", Dref, r.Ca, r.n, d.Noa, 0, 2.0);
  } else {
    ri_w_to_ao("ri.Wa", r.W, r.Ca, r.n, 0, 1.0);
    ri_relaxed_density_to_ao("ri.Da", r.Da, r.D, "ri.D0a", Dref, r.Ca, r.n, d.Noa, 0, 1.0);
    ri_w_to_ao("ri.Wb", r.W, r.Cb, r.n, 1, 1.0);
    ri_relaxed_density_to_ao("ri.Db", r.Db, r.D, "ri.D0b", Dref, r.Cb, r.n, d.Nob, 1, 1.0);
  }
}

// Three- and two-index densities for the gradient code.
void gradient_densities(const Mp2Run& r, const Dims& d) {
  const int64_t nn = static_cast<int64_t>(r.n) * (r.n + 1) / 2;
  const int naux = r.naux;
  if (d.direct) {
    if (msg_master) scf_store_lincomb(r.DJ, r.D, r.DJ, nn, 0, 0, nn, 2.0, -1.0);
    timer_op("Coulomb  Matrix", '-');
    fit_density_projection_front(r.dJ, r.DJ, r.molecule, r.basis, r.basis2, 2, r.four, r.cutij);
    if (msg_master) {
      std::vector<double> g(static_cast<size_t>(naux) + 1), c(static_cast<size_t>(naux) + 1);
      for (int v = 0; v < 2; ++v) {
        store_read(r.dJ, 8 * static_cast<int64_t>(v) * naux, g.data(), 8 * static_cast<int64_t>(naux));
        ri_apply_inverse_metric_master(r.invV, g.data(), c.data(), naux);
        store_write(r.dJ, 8 * static_cast<int64_t>(v) * naux, c.data(), 8 * static_cast<int64_t>(naux));
      }
    }
    ri_pmm_coulomb_term(r.PMM, r.dJ, naux, 2, 1);
    timer_op("Coulomb  Matrix", '+');
    timer_op("Exchange Matrix", '-');
    if (d.closed) {
      ri_mp2_exchange_3c_density(r.DJ, r.D, "ri.Pmna", d.mnoA, r.PMM, r.invV, d.Noa, 0);
    } else {
      ri_mp2_exchange_3c_density("ri.D0a", r.Da, "ri.Pmna", d.mnoA, r.PMM, r.invV, d.Noa, 0);
      ri_mp2_exchange_3c_density("ri.D0b", r.Db, "ri.Pmnb", d.mnoB, r.PMM, r.invV, d.Nob, 0);
    }
    timer_op("Exchange Matrix", '+');
    if (msg_master) {
      scf_store_lincomb(r.DJ, r.DJ, nullptr, nn, 0, 0, nn, 1.0, 0.0);
      scf_store_lincomb(r.DJ, r.D, nullptr, 0, 0, 0, nn, 1.0, 0.0);
      scf_store_lincomb(r.dJ, r.dJ, r.dJ, naux, naux, 0, naux, 0.5, -0.5);
    }
    timer_op("Transformation (m|vo) -> (m|no)", '-');
    ri_copy_blocked_array(d.mnoA, "ri.Pmna", d.Noa);
    ri_tr_oo_no("ri.Pmva", d.mnoA, d.mnoA, r.Ca, 0, d.Noa, d.nva, 1);
    if (!d.closed) {
      ri_copy_blocked_array(d.mnoB, "ri.Pmnb", d.Nob);
      ri_tr_oo_no("ri.Pmvb", d.mnoB, d.mnoB, r.Cb, 0, d.Nob, d.nvb, 1);
    }
    timer_op("Transformation (m|vo) -> (m|no)", '+');
    return;
  }
  timer_op("Coulomb  Matrix", '-');
  ri_mp2_coulomb_3c_stored("ri.D0", r.D, r.index, r.data, r.data, r.PMM, r.invV, 1);
  timer_op("Coulomb  Matrix", '+');
  timer_op("Exchange Matrix", '-');
  if (d.closed) {
    ri_mp2_exchange_3c_density("ri.D0", r.D, "ri.Pmna", d.mnoA, r.PMM, r.invV, d.Noa, 0);
  } else {
    ri_mp2_exchange_3c_density("ri.D0a", r.Da, "ri.Pmna", d.mnoA, r.PMM, r.invV, d.Noa, 0);
    ri_mp2_exchange_3c_density("ri.D0b", r.Db, "ri.Pmnb", d.mnoB, r.PMM, r.invV, d.Nob, 0);
  }
  timer_op("Exchange Matrix", '+');
  timer_op("Transformation (m|vo) -> (m|no)", '-');
  ri_tr_oo_no("ri.Pmva", "ri.Pmna", d.mnoA, r.Ca, 0, d.Noa, d.nva, 1);
  if (!d.closed) ri_tr_oo_no("ri.Pmvb", "ri.Pmnb", d.mnoB, r.Cb, 0, d.Nob, d.nvb, 1);
  timer_op("Transformation (m|vo) -> (m|no)", '+');
  timer_op("Transformation (m|no) -> (m|nn)", '-');
  ri_tr_no_nn("ri.Pmna", r.index, r.data, r.Ca, 0, d.Noa, 1);
  if (!d.closed) ri_tr_no_nn("ri.Pmnb", r.index, r.data, r.Cb, 0, d.Nob, 1);
  timer_op("Transformation (m|no) -> (m|nn)", '+');
}

void mp2_driver(const Mp2Run& r) {
  for (const char* t : kTimers) timer_op(t, '0');
  timer_op("RI-MP2 Calculation", '-');
  if (r.restrict_ != 0 && r.noa != r.nob) {
    if (msg_master)
      std::printf("\n RI-MP2 is not available for a restricted open-shell reference: set restrict=0 in the scf"
                  " group\n");
    std::fflush(stdout);
    msg_barrier();
    msg_abort();
  }
  Dims d{};
  d.closed = r.restrict_ != 0;
  d.direct = r.index == nullptr;
  d.Noa = r.nc + r.noa;
  d.Nob = r.nc + r.nob;
  d.nva = r.n - d.Noa;
  d.nvb = r.n - d.Nob;
  d.Navo = static_cast<int64_t>(d.nva) * d.Noa;
  d.N = d.closed ? d.Navo : d.Navo + static_cast<int64_t>(d.nvb) * d.Nob;
  d.mnoA = d.direct ? "VmnoA" : "ri.Rmna";
  d.mnoB = d.direct ? "VmnoB" : "ri.Rmnb";
  const bool closed = d.closed, direct = d.direct;
  const int Noa = d.Noa, Nob = d.Nob, nva = d.nva, nvb = d.nvb;

  if (!direct) create_master_arrays(r, d);
  timer_op("Transformation (m|nn) -> (m|no)", '-');
  if (direct) {
    fit_3c_pass_front(d.mnoA, r.Ca, r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, Noa, 1, r.four, r.cutij);
    if (!closed)
      fit_3c_pass_front(d.mnoB, r.Cb, r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, Nob, 1, r.four, r.cutij);
  } else {
    ri_tr_nn_no(d.mnoA, r.index, r.data, r.Ca, 0, Noa, 1);
    if (!closed) ri_tr_nn_no(d.mnoB, r.index, r.data, r.Cb, 0, Nob, 1);
  }
  timer_op("Transformation (m|nn) -> (m|no)", '+');
  timer_op("Transformation (m|nn) -> (m|no)", 'r');
  if (direct) create_master_arrays(r, d);

  timer_op("Transformation (m|no) -> (m|vo)", '-');
  ri_tr_no_vo("ri.Rmaa", d.mnoA, r.Ca, -Noa, Noa, Noa);
  ri_tr_no_vo("ri.Rmva", d.mnoA, r.Ca, 0, Noa, nva);
  if (!closed) {
    ri_tr_no_vo("ri.Rmbb", d.mnoB, r.Cb, -Nob, Nob, Nob);
    ri_tr_no_vo("ri.Rmvb", d.mnoB, r.Cb, 0, Nob, nvb);
  }
  timer_op("Transformation (m|no) -> (m|vo)", '+');
  timer_op("Transformation (m|no) -> (m|vo)", 'r');

  timer_op("RI-MP2 Energy", '-');
  double e2 = 0.0, eos_a = 0.0, eos_b = 0.0, e2aa = 0.0, e2bb = 0.0;
  if (closed) {
    ri_mp2_energy_closed("ri.Rmva", "ri.Pmva", "ri.Qmva", r.invV, r.PMM, r.ea, "ri.pa", &e2, r.nc, r.noa, nva,
                         r.naux);
  } else {
    ri_mp2_energy_spin("ri.Rmvb", "ri.Rmva", "ri.Pmva", "ri.Qmva", r.invV, r.PMM, r.eb, r.ea, "ri.pa", &eos_a, &e2aa,
                       r.nc, r.nob, r.noa, nvb, nva, r.naux, 0);
    ri_mp2_energy_spin("ri.Rmva", "ri.Rmvb", "ri.Pmvb", "ri.Qmvb", r.invV, r.PMM, r.ea, r.eb, "ri.pb", &eos_b, &e2bb,
                       r.nc, r.noa, r.nob, nva, nvb, r.naux, 1);
  }
  timer_op("RI-MP2 Energy", '+');
  timer_op("RI-MP2 Energy", 'r');
  if (msg_master) {
    if (closed) {
      *r.energy += e2;
      std::printf(" E2 = %15.8lf\n E  = %15.8lf\n", e2, *r.energy);
    } else {
      const double e2ab = eos_a + eos_b;
      e2 = e2aa + e2bb + e2ab;
      *r.energy += e2;
      std::printf(" E2aa = %15.8lf\n E2bb = %15.8lf\n E2ab = %15.8lf\n E2   = %15.8lf\n E    = %15.8lf\n", e2aa, e2bb,
                  e2ab, e2, *r.energy);
    }
    std::fflush(stdout);
    const int64_t n2 = static_cast<int64_t>(r.n) * r.n;
    std::vector<double> zero(static_cast<size_t>(n2 > 0 ? n2 : 1), 0.0);
    store_write("ri.Ya", 0, zero.data(), 8 * n2);
    if (!closed) store_write("ri.Yb", 0, zero.data(), 8 * n2);
  }

  lagrangian(r, d);
  cphf(r, d);
  relaxed_density(r, d);
  if (r.derivative > 0) gradient_densities(r, d);

  if (!closed) store_free("ri.Pmnb");
  store_free("ri.Pmna");
  if (!closed) store_free("ri.Pmvb");
  store_free("ri.Pmva");
  if (!closed) {
    store_free("ri.Rmvb");
    store_free("ri.Rmbb");
  }
  store_free("ri.Rmva");
  store_free("ri.Rmaa");
  if (!direct) {
    if (!closed) store_free(d.mnoB);
    store_free(d.mnoA);
  }
  free_master_arrays(d);
  if (direct && r.derivative == 0) {
    if (!closed) store_free(d.mnoB);
    store_free(d.mnoA);
  }
  for (const char* t : {"Transformation (m|nn) -> (m|no)", "Transformation (m|no) -> (m|vo)", "RI-MP2 Energy",
                        "Transformation (m|vo) -> (m|no)", "Transformation (m|no) -> (m|nn)", "Coulomb  Matrix",
                        "Exchange Matrix"})
    timer_op(t, 'r');
  timer_op("RI-MP2 Calculation", '+');
  timer_op("RI-MP2 Calculation", 'r');
}

// Fills the fields the stored and the direct entry points share and runs.
void run_mp2(Mp2Run r, const char* invV, const char* PMM, const char* Ca, const char* Cb, const char* ea,
             const char* eb, const char* Da, const char* Db, const char* D, const char* W, double* energy, int nc,
             int noa, int nob, int n, int restrict_, int naux, int derivative, double convergence) {
  r.invV = invV;
  r.PMM = PMM;
  r.Ca = Ca;
  r.Cb = Cb;
  r.ea = ea;
  r.eb = eb;
  r.Da = Da;
  r.Db = Db;
  r.D = D;
  r.W = W;
  r.energy = energy;
  r.nc = nc;
  r.noa = noa;
  r.nob = nob;
  r.n = n;
  r.restrict_ = restrict_;
  r.naux = naux;
  r.derivative = derivative;
  r.convergence = convergence;
  mp2_driver(r);
}

}  // namespace

void ri_mp2_stored(const char* index, const char* data, const char* invV, const char* PMM, const char* Ca,
                   const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db, const char* D,
                   const char* W, double* energy, int nc, int noa, int nob, int n, int restrict_, int naux,
                   int derivative, double convergence) {
  Mp2Run r{};
  r.index = index;
  r.data = data;
  run_mp2(r, invV, PMM, Ca, Cb, ea, eb, Da, Db, D, W, energy, nc, noa, nob, n, restrict_, naux, derivative,
          convergence);
}

void ri_mp2(const char* molecule, const char* basis, const char* basis2, const char* Kpr, const char* Krr,
            const char* invV, const char* PMM, const char* dJ, const char* Ca, const char* Cb, const char* ea,
            const char* eb, const char* Da, const char* Db, const char* D, const char* W, const char* DJ,
            double* energy, int nc, int noa, int nob, int n, int restrict_, int naux, int four, int derivative,
            double cutij, double convergence) {
  Mp2Run r{};
  r.molecule = molecule;
  r.basis = basis;
  r.basis2 = basis2;
  r.Kpr = Kpr;
  r.Krr = Krr;
  r.four = four;
  r.cutij = cutij;
  r.dJ = dJ;
  r.DJ = DJ;
  run_mp2(r, invV, PMM, Ca, Cb, ea, eb, Da, Db, D, W, energy, nc, noa, nob, n, restrict_, naux, derivative,
          convergence);
}
