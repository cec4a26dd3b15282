// RI-MP2 energy: half transformation of the occupied orbitals, the (K|a i)
// slot arrays, and the pair loops of the closed-shell and spin kernels. The
// owner of slot i broadcasts invV (K|a i); every process forms the pair
// blocks (ia|jb) of its own slots j, and the contracted amplitudes are
// summed onto the owner of i.
#include <cstdio>
#include <cstring>

#include "integrals/fitting/fit3c.hpp"
#include "rihf/mp2.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "runtime/unbuilt.hpp"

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

// The dense V^-1/2 of the metric entry on every process.
double* half_metric(const char* invV, int naux) {
  const double* Vp = ri_read_packed(invV, naux, ri_half_offset(naux));
  double* V = mem_alloc_n<double>(static_cast<int64_t>(naux) * naux + 1);
  ri_unpack(V, Vp, naux);
  return V;
}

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

}  // namespace

void ri_mp2_energy_closed(const char* R, const char* Pout, const char* Q, const char* invV, const char* Pmm,
                          const char* e, const char* pdiag, double* E2, int nc, int no, int nv, int naux) {
  void* mark = mem_alloc(0);
  const double* Vh = half_metric(invV, naux);
  start_kernel(R, Pout, Q, Vh, nc, no, nv, naux);
  const int nocc = nc + no;
  const double* ev = energies(e, nocc + nv);
  const int64_t per = static_cast<int64_t>(nv) * naux, vv = static_cast<int64_t>(nv) * nv;
  double* Qi = mem_alloc_n<double>(per + 1);
  double* Rj = mem_alloc_n<double>(per + 1);
  double* G = mem_alloc_n<double>(per + 1);
  double* K = mem_alloc_n<double>(vv + 1);
  double* TT = mem_alloc_n<double>(vv + 1);
  double* d = mem_alloc_n<double>(no + nv + 1);  // occupied, then virtual estimates
  std::memset(d, 0, 8 * static_cast<size_t>(no + nv));
  double e2 = 0.0, bad = 0.0;
  std::memset(TT, 0, 8 * static_cast<size_t>(vv));
  for (int i = 0; i < no; ++i) {
    const int ki = nc + i;
    if (msg_rank == owner_of(ki) && per > 0) store_read(Q, slot_offset(ki, per), Qi, 8 * per);
    if (per > 0) msg_op(Qi, static_cast<int>(per), MSG_DOUBLE, owner_of(ki), 'b');
    std::memset(G, 0, 8 * static_cast<size_t>(per));
    for (int j = 0; j < no; ++j) {
      const int kj = nc + j;
      if (owner_of(kj) != msg_rank || per == 0) continue;
      store_read(R, slot_offset(kj, per), Rj, 8 * per);
      ri_mult(Qi, Rj, K, nv, naux, nv, -1, 1, -1, 1.0, 0.0);  // K[a][b] = (ia|jb)
      const double eij = ev[ki] + ev[kj];
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          const double kab = K[static_cast<int64_t>(a) * nv + b], kba = K[static_cast<int64_t>(b) * nv + a];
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
          TT[static_cast<int64_t>(a) * nv + b] = t + u;
        }
      ri_mult(TT, Rj, G, nv, nv, naux, -1, -1, -1, 2.0, 1.0);
    }
    if (msg_nproc > 1 && per > 0) msg_op(G, static_cast<int>(per), MSG_DOUBLE, owner_of(ki), '+');
    if (msg_rank == owner_of(ki) && per > 0) store_write(Pout, slot_offset(ki, per), G, 8 * per);
  }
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
  const double* Vh = half_metric(invV, naux);
  start_kernel(Rs, Pout, Q, Vh, nc, nos, nvs, naux);
  const int Noo = nc + noo, Nos = nc + nos;
  const double* e_o = energies(eo, Noo + nvo);
  const double* e_s = energies(es, Nos + nvs);
  const int64_t per_s = static_cast<int64_t>(nvs) * naux, per_o = static_cast<int64_t>(nvo) * naux;
  const int nvmax = nvs > nvo ? nvs : nvo;
  double* Qi = mem_alloc_n<double>(per_s + 1);
  double* Rj = mem_alloc_n<double>(static_cast<int64_t>(nvmax) * naux + 1);
  double* G = mem_alloc_n<double>(per_s + 1);
  double* K = mem_alloc_n<double>(static_cast<int64_t>(nvs) * nvmax + 1);
  double* T = mem_alloc_n<double>(static_cast<int64_t>(nvs) * nvmax + 1);
  double* d = mem_alloc_n<double>(nos + nvs + 1);
  std::memset(d, 0, 8 * static_cast<size_t>(nos + nvs));
  double eos = 0.0, ess = 0.0, bad = 0.0;
  for (int i = 0; i < nos; ++i) {
    const int ki = nc + i;
    if (msg_rank == owner_of(ki) && per_s > 0) store_read(Q, slot_offset(ki, per_s), Qi, 8 * per_s);
    if (per_s > 0) msg_op(Qi, static_cast<int>(per_s), MSG_DOUBLE, owner_of(ki), 'b');
    std::memset(G, 0, 8 * static_cast<size_t>(per_s));
    // Opposite-spin pairs.
    for (int j = 0; j < noo; ++j) {
      const int kj = nc + j;
      if (owner_of(kj) != msg_rank || per_o == 0 || per_s == 0) continue;
      store_read(Ro, slot_offset(kj, per_o), Rj, 8 * per_o);
      ri_mult(Qi, Rj, K, nvs, naux, nvo, -1, 1, -1, 1.0, 0.0);
      const double eij = e_s[ki] + e_o[kj];
      for (int a = 0; a < nvs; ++a)
        for (int b = 0; b < nvo; ++b) {
          const double kab = K[static_cast<int64_t>(a) * nvo + b];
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
      ri_mult(Qi, Rj, K, nvs, naux, nvs, -1, 1, -1, 1.0, 0.0);
      const double eij = e_s[ki] + e_s[kj];
      for (int a = 0; a < nvs; ++a)
        for (int b = 0; b < nvs; ++b) {
          const double kab = K[static_cast<int64_t>(a) * nvs + b], kba = K[static_cast<int64_t>(b) * nvs + a];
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
  const char *invV, *PMM, *Ca, *Cb, *ea, *eb;
  double* energy;
  int nc, noa, nob, n, restrict_, naux, derivative;
};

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
  if (r.derivative > 0) task_unbuilt("RI-MP2 relaxed density and gradient");
  const bool closed = r.restrict_ != 0;
  const int Noa = r.nc + r.noa, Nob = r.nc + r.nob, nva = r.n - Noa, nvb = r.n - Nob;
  const bool direct = r.index == nullptr;
  const char* mnoA = direct ? "VmnoA" : "ri.Rmna";
  const char* mnoB = direct ? "VmnoB" : "ri.Rmnb";

  timer_op("Transformation (m|nn) -> (m|no)", '-');
  if (direct) {
    fit_3c_pass_front(mnoA, r.Ca, r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, Noa, 1, r.four, r.cutij);
    if (!closed)
      fit_3c_pass_front(mnoB, r.Cb, r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, Nob, 1, r.four, r.cutij);
  } else {
    ri_tr_nn_no(mnoA, r.index, r.data, r.Ca, 0, Noa, 1);
    if (!closed) ri_tr_nn_no(mnoB, r.index, r.data, r.Cb, 0, Nob, 1);
  }
  timer_op("Transformation (m|nn) -> (m|no)", '+');
  if (msg_master) {
    store_alloc("ri.pa", 8 * static_cast<int64_t>(r.n > 0 ? r.n : 1));
    store_alloc("ri.pb", 8 * static_cast<int64_t>(r.n > 0 ? r.n : 1));
  }

  timer_op("Transformation (m|no) -> (m|vo)", '-');
  ri_tr_no_vo("ri.Rmva", mnoA, r.Ca, 0, Noa, nva);
  if (!closed) ri_tr_no_vo("ri.Rmvb", mnoB, r.Cb, 0, Nob, nvb);
  timer_op("Transformation (m|no) -> (m|vo)", '+');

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
  }

  if (!closed) store_free("ri.Pmvb");
  store_free("ri.Pmva");
  if (!closed) store_free("ri.Rmvb");
  store_free("ri.Rmva");
  if (msg_master) {
    store_free("ri.pb");
    store_free("ri.pa");
  }
  if (!closed) store_free(mnoB);
  store_free(mnoA);
  timer_op("RI-MP2 Calculation", '+');
  for (const char* t : kTimers) timer_op(t, 'r');
}

}  // namespace

void ri_mp2_stored(const char* index, const char* data, const char* invV, const char* PMM, const char* Ca,
                   const char* Cb, const char* ea, const char* eb, const char*, const char*, const char*, const char*,
                   double* energy, int nc, int noa, int nob, int n, int restrict_, int naux, int derivative,
                   double) {
  Mp2Run r{};
  r.index = index;
  r.data = data;
  r.invV = invV;
  r.PMM = PMM;
  r.Ca = Ca;
  r.Cb = Cb;
  r.ea = ea;
  r.eb = eb;
  r.energy = energy;
  r.nc = nc;
  r.noa = noa;
  r.nob = nob;
  r.n = n;
  r.restrict_ = restrict_;
  r.naux = naux;
  r.derivative = derivative;
  mp2_driver(r);
}

void ri_mp2(const char* molecule, const char* basis, const char* basis2, const char* Kpr, const char* Krr,
            const char* invV, const char* PMM, const char*, const char* Ca, const char* Cb, const char* ea,
            const char* eb, const char*, const char*, const char*, const char*, const char*, double* energy, int nc,
            int noa, int nob, int n, int restrict_, int naux, int four, int derivative, double cutij, double) {
  Mp2Run r{};
  r.molecule = molecule;
  r.basis = basis;
  r.basis2 = basis2;
  r.Kpr = Kpr;
  r.Krr = Krr;
  r.four = four;
  r.cutij = cutij;
  r.invV = invV;
  r.PMM = PMM;
  r.Ca = Ca;
  r.Cb = Cb;
  r.ea = ea;
  r.eb = eb;
  r.energy = energy;
  r.nc = nc;
  r.noa = noa;
  r.nob = nob;
  r.n = n;
  r.restrict_ = restrict_;
  r.naux = naux;
  r.derivative = derivative;
  mp2_driver(r);
}
