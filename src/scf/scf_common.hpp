// Small helpers shared by the steps of the main SCF (not an interface of the
// subsystem): master-side arena arrays and store transfers, broadcasts of run
// variables, and the sizes of the rotation space.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "dft/grid_xc.hpp"
#include "integrals/fitting/fitting.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace scf_detail {

// Master: a new arena array with count doubles of a store entry, from the
// double offset off.
inline double* master_read(const char* name, int64_t count, int64_t off = 0) {
  double* x = master_alloc(count);
  if (msg_master && count > 0) store_read(name, 8 * off, x, 8 * count);
  return x;
}

inline void master_write(const char* name, const double* x, int64_t count, int64_t off = 0) {
  if (msg_master && count > 0) store_write(name, 8 * off, x, 8 * count);
}

// Releases a master allocation and everything allocated after it.
inline void master_free(void* p) {
  if (msg_master && p != nullptr) mem_free(p);
}

// Ends the run on every process. Every process reaches it with the same
// broadcast values, so none is left waiting in a collective step.
[[noreturn]] inline void stop_all() {
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

// stop_all with the reason, printed by the master.
[[noreturn]] inline void fail_all(const char* text) {
  if (msg_master) std::printf("%s", text);
  stop_all();
}

// Master: x_k <- A^-1 x_k for cnt vectors of m with the packed Cholesky
// factor L of the metric A.
inline void metric_solve(const double* L, double* x, int m, int cnt) { la_cholesky_solve(L, x, x, m, cnt); }

// Collective: the Cholesky factor of the Coulomb metric of the m fitting
// functions aux into the entry name; returns the master's arena copy.
inline double* store_metric_factor(const Basis* aux, int m, const char* name) {
  double* L = master_alloc(tri(m));
  fit_metric_matrix(aux, L);
  if (msg_master) {
    la_cholesky(L, m);
    store_write(name, 0, L, 8 * tri(m));
  }
  return L;
}

// Master reads one int32 (at index) of an entry, then broadcast.
inline int32_t bcast_read_int(const char* name, int index = 0) {
  int32_t v = 0;
  if (msg_master) store_read(name, 4 * index, &v, 4);
  msg_op(&v, 1, MSG_INT, 0, 'b');
  return v;
}

inline double bcast_read_double(const char* name, int index = 0) {
  double v = 0;
  if (msg_master) store_read(name, 8 * index, &v, 8);
  msg_op(&v, 1, MSG_DOUBLE, 0, 'b');
  return v;
}

// Master: the run's integer settings (store scalars), in the order named,
// into v[0], v[1], ...
inline void store_read_ints(int32_t* v, std::initializer_list<const char*> names) {
  for (const char* name : names) *v++ = store_read_int(name);
}

// The spin structure of the run, read on the master and broadcast.
struct Spins {
  int32_t n = 0, na = 0, nb = 0, restrict_ = 0, closed = 0;
  bool rohf() const { return restrict_ != 0 && closed == 0; }
  // Doubles of a rotation vector.
  int64_t rotation_size() const {
    const int64_t a = static_cast<int64_t>(n - na) * na, b = static_cast<int64_t>(n - nb) * nb;
    if (closed != 0) return a;
    if (restrict_ != 0) return a + b - static_cast<int64_t>(n - na) * nb;
    return a + b;
  }
};

inline Spins read_spins() {
  Spins s;
  int32_t v[5] = {};
  if (msg_master) store_read_ints(v, {"Nbasis", "Na", "Nb", "restrict", "closed"});
  bcast_int(v, 5);
  s.n = v[0];
  s.na = v[1];
  s.nb = v[2];
  s.restrict_ = v[3];
  s.closed = v[4];
  return s;
}

// Collective: G (nv x no, code 1, element (a, i) at a + i nv) = a C_v^T F C_o
// + beta G, for orbital blocks C_v, C_o of length n (orbital-major) and the
// packed F (master data; null elsewhere).
inline void gradient_block(const double* F, const double* Cv, const double* Co, double* G, int n, int nv, int no,
                           double a, double beta) {
  if (nv < 1 || no < 1) return;
  double* FC = master_alloc(static_cast<int64_t>(n) * no);
  mat_mult(F, Co, FC, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(Cv, FC, G, nv, n, no, -1, 1, 1, a, beta);
  master_free(FC);
}

// Collective: the packed k x k block C_b^T F C_b of the orbitals C_b.
inline void mo_block(const double* F, const double* Cb, double* Fmo, int n, int k) {
  if (k < 1) return;
  double* FC = master_alloc(static_cast<int64_t>(n) * k);
  mat_mult(F, Cb, FC, n, n, k, 0, 1, 1, 1.0, 0.0);
  mat_mult(Cb, FC, Fmo, k, n, k, -1, 1, 0, 1.0, 0.0);
  master_free(FC);
}

// Master: the packed antisymmetric P (mat.hpp code 2: position j(j+1)/2 + i,
// i < j, holds element (i, j); zero diagonal) of Y - Y^T for the full n x n
// Y (code 1).
inline void pack_antisymmetric_part(const double* Y, double* P, int n) {
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t i = 0; i < j; ++i) P[tri(j) + i] = Y[i + j * n] - Y[j + i * n];
    P[tri(j) + j] = 0.0;
  }
}
// Master: the packed 2n x 2n operator P of two n-function blocks, large
// rows first: the packed n x n blocks BLL and BSS on the diagonal, the full
// n x n BLS (element (i, j) at j + i n: small row i, large column j) below.
inline void pack_two_block(double* P, const double* BLL, const double* BLS, const double* BSS, int n) {
  for (int i = 0; i < n; ++i) vec_copy(P + tri(i), BLL + tri(i), i + 1);
  for (int i = 0; i < n; ++i) {
    double* row = P + tri(n + i);
    for (int j = 0; j < n; ++j) row[j] = BLS[j + static_cast<int64_t>(i) * n];
    vec_copy(row + n, BSS + tri(i), i + 1);
  }
}

// Master: the closing word of a grid SCF's iteration table and
// "scf_converged"; a run that stopped at its limit also says which model,
// how much of the measure was left against its threshold, and whether it
// was still on the coarse grid.
inline void report_grid_convergence(bool converged, const char* model, const char* measure, int iterations,
                                    double left, double threshold, bool fine) {
  if (converged) {
    std::printf(" converged!\n");
  } else {
    std::printf(" no convergence!\n");
    std::printf(" %s not converged after %d iterations: largest %s %10.3e (threshold %10.3e)%s\n", model,
                iterations, measure, left, threshold, fine ? "" : ", still on the coarse grid");
  }
  store_write_int("scf_converged", converged ? 1 : 0);
}

// Collective: ends the run when the last grid integration of the density
// ("grid_electrons": the grid's count, the density's own) misses
// (grid_require_electron_count): a grid whose radial shells do not reach
// the density gives a wrong energy. Only a run that ended on the fine grid
// is judged; one left on the coarse grid has not converged, which ends it.
inline void require_grid_electrons(bool fine) {
  if (!fine) return;
  double count[2] = {0.0, 0.0};
  int32_t electrons = 0;
  if (msg_master) {
    store_read("grid_electrons", 0, count, 16);
    electrons = store_read_int("Na") + store_read_int("Nb");
  }
  grid_require_electron_count(count[0], count[1], electrons);
}

// Orbital k of the master's orbital array C (null elsewhere).
inline double* orbital(double* C, int n, int k) { return msg_master ? C + static_cast<int64_t>(k) * n : nullptr; }

}  // namespace scf_detail
