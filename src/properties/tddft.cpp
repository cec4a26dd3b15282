// Linear-response TDDFT excitation energies in the symmetric form
// Omega = Delta^2 + Delta^(1/2) K Delta^(1/2), eigenvalues omega^2, solved in
// a subspace of trial vectors kept in the store.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/functional.hpp"
#include "moldata/units.hpp"
#include "properties/properties.hpp"
#include "properties/tddft.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/subspace.hpp"

namespace {

// The orbital response of a state's gradient is solved to the SCF's
// threshold, but not below 1e-8: its residual, built from the
// exchange-correlation kernel on the grid, levels off between 5e-10 and
// 2e-9 (water, amidogen, in a field), where no new trial direction is left,
// so a tighter SCF would end the run for want of precision. A residual of
// 1e-8 moves the gradient by about as much.
constexpr double kGradientResponseFloor = 1e-8;

}  // namespace

void td_print_state(const char* x_name, const double* omega, int Na, int Nb, int nva, int nvb, int closed,
                    int nstates, double threshold) {
  if (!msg_master) return;
  const int64_t La = int64_t{Na} * nva;
  const int64_t L = La + (closed != 0 ? 0 : int64_t{Nb} * nvb);
  double* x = mem_alloc_n<double>(std::max<int64_t>(L, 1));
  for (int k = 0; k < nstates; ++k) {
    store_read(x_name, 8 * k * L, x, 8 * L);
    std::printf("\n state %3d: E = %11.8lf\n\n", k + 1, omega[k]);
    for (;;) {
      int64_t p = 0;
      for (int64_t q = 1; q < L; ++q)
        if (std::fabs(x[q]) > std::fabs(x[p])) p = q;
      if (L == 0 || !(std::fabs(x[p]) > threshold)) break;
      if (p < La)
        std::printf(" %3d %c -> %4d %c : %10.7lf\n", static_cast<int>(p / nva) + 1, 'a',
                    Na + static_cast<int>(p % nva) + 1, 'a', x[p]);
      else
        std::printf(" %3d %c -> %4d %c : %10.7lf\n", static_cast<int>((p - La) / nvb) + 1, 'b',
                    Nb + static_cast<int>((p - La) % nvb) + 1, 'b', x[p]);
      x[p] = 0.0;
    }
    std::printf("\n");
  }
  mem_free(x);
}

namespace {

// The refusals before any work: a restricted open shell; the gradient with
// the LYP correlation forms, which misses differences of the excited-state
// energy (by 1e-3 for HF/STO-3G, cause not yet found).
void refuse_unsupported(int restricted, int na, int nb, int gradient_flag, const Functional* functional) {
  if (restricted != 0 && na != nb) {
    if (msg_master)
      std::printf("\n TDDFT needs a closed shell or unrestricted orbitals, not a restricted open shell\n");
    msg_abort();
  }
  if (gradient_flag != 0) {
    int32_t c = functional != nullptr ? functional->correlation : 0;
    msg_op(&c, 1, MSG_INT, 0, 'b');
    if (c == XC_C_LYP || c == XC_C_LYP_VWN_RPA || c == XC_C_LYP_PW92 || c == XC_C_LYP_LOCAL) {
      if (msg_master) std::printf("\n The TDDFT gradient is not available with LYP correlation\n");
      msg_abort();
    }
  }
}

// The sizes of one run: orbitals, the amplitude space (La alpha pairs, Lb
// beta pairs, L in all) and the trial-vector subspace.
struct TdSpace {
  int N, Na, Nb, closed;
  int64_t La, Lb, L64;
  int L;
  int64_t NN;  // packed N x N
  int nstates, ninit, Kmax, block;
};

// The sizes; ends the run without an occupied-virtual pair or when the
// state is not among those computed; clamps the number of states to the
// space.
TdSpace td_space(int nbasis, int na, int nb, int restricted, int nstates, int state, int iterations) {
  TdSpace s;
  s.N = nbasis;
  s.Na = na;
  s.Nb = nb;
  s.closed = restricted != 0 ? 1 : 0;
  s.La = int64_t{na} * (nbasis - na);
  s.Lb = int64_t{nb} * (nbasis - nb);
  s.L64 = s.closed != 0 ? s.La : s.La + s.Lb;
  s.L = static_cast<int>(s.L64);
  s.NN = tri(nbasis);
  const int L = s.L;
  if (L < 1) {
    if (msg_master) std::printf("\n TDDFT: no occupied-virtual pair, no excitation\n");
    msg_abort();
  }
  // States beyond the amplitude space cannot be found: clamp their number.
  if (nstates > L) {
    if (msg_master) std::printf("\n TDDFT: %d states asked, the space holds %d: %d computed\n", nstates, L, L);
    nstates = L;
  }
  nstates = std::max(nstates, 1);
  if (state < 0 || state >= nstates) {
    if (msg_master) std::printf("\n TDDFT: state %d is not among the %d computed\n", state + 1, nstates);
    msg_abort();
  }
  s.nstates = nstates;
  s.ninit = std::min(2 * nstates, L);
  s.Kmax = static_cast<int>(std::min<int64_t>(int64_t{std::max(iterations, 0) + 1} * nstates + s.ninit, L));
  s.block = std::min(nstates, s.closed != 0 ? 20 : 10);
  return s;
}

// The amplitudes are scaled by the square roots of the orbital-energy
// differences e_a - e_i, so every virtual orbital must lie above every
// occupied one of its spin; an SCF that settled with an empty orbital
// below an occupied one (a stretched bond can do this) ends the run here
// rather than giving excitation energies that are not numbers.
void refuse_unordered_orbitals(const TdSpace& s, const char* ea, const char* eb) {
  int32_t bad[3] = {0, 0, 0};  // spin + 1, occupied and virtual orbital (from 1)
  double gap[2] = {0.0, 0.0};  // their energies
  if (msg_master) {
    double* e = mem_alloc_n<double>(s.N);
    for (int k = 0; k < (s.closed != 0 ? 1 : 2) && bad[0] == 0; ++k) {
      const int no = k == 0 ? s.Na : s.Nb;
      if (no < 1 || no >= s.N) continue;
      store_read(k == 0 ? ea : eb, 0, e, 8 * int64_t{s.N});
      const int i = static_cast<int>(std::max_element(e, e + no) - e);
      const int a = static_cast<int>(std::min_element(e + no, e + s.N) - e);
      if (e[a] - e[i] > 0.0) continue;
      bad[0] = k + 1, bad[1] = i + 1, bad[2] = a + 1;
      gap[0] = e[i], gap[1] = e[a];
    }
    mem_free(e);
  }
  bcast_int(bad, 3);
  if (bad[0] == 0) return;
  if (msg_master)
    std::printf(
        "\n TDDFT: the SCF orbitals are not in aufbau order: virtual orbital %d (%.6f) lies at or below"
        " occupied orbital %d (%.6f)%s; the excitation energies need every occupied orbital below every"
        " virtual one: start the SCF from other orbitals or at a geometry where it fills the lowest ones\n",
        bad[2], gap[1], bad[1], gap[0], s.closed != 0 ? "" : (bad[0] == 1 ? " (alpha)" : " (beta)"));
  msg_abort();
}

// The store entries of the iteration (master). The trial-vector room
// holds Kmax vectors plus the nstates that one solve may append: the loop
// multiplies up to Kmax vectors and stops before it would pass them.
void allocate_work(const TdSpace& s) {
  const int64_t room = int64_t{s.Kmax} + s.nstates;
  if (!msg_master) return;
  store_alloc("td.XI", 8 * s.L64);
  store_alloc("td.X", 8 * s.L64 * s.nstates);
  store_alloc("td.H", 8 * tri(room));
  store_alloc("td.E0", 8 * s.L64);
  store_alloc("td.XK", 8 * s.L64 * room);
  store_alloc("td.YK", 8 * s.L64 * room);
  store_alloc("td.Xa", 8 * s.NN * s.block);
  store_alloc("td.Xb", 8 * s.NN * s.block);
  store_alloc("td.Ya", 8 * s.NN * s.block);
  store_alloc("td.Yb", 8 * s.NN * s.block);
}

// What the response products read: orbitals, energies, basis sets, grid,
// fitting metric and functional.
struct TdOperands {
  const char *molecule, *basis, *basis2, *grid, *Ca, *Cb, *ea, *eb, *invA, *da, *db, *grid_W;
  const Functional* functional;
  double cut;
  int four;
};

// YK = the response products of the nnew new trial vectors from K on, in
// blocks.
void multiply_new_vectors(const TdOperands& p, const TdSpace& s, int K, int nnew) {
  for (int off = 0; off < nnew; off += s.block) {
    const int cnt = std::min(s.block, nnew - off);
    td_transition_densities("td.Xa", "td.Xb", p.Ca, p.Cb, p.ea, p.eb, "td.XK", s.N, s.Na, s.Nb, s.closed, K + off,
                            cnt);
    td_coulomb_xc_response(p.molecule, p.basis, p.basis2, p.grid, "td.Ya", "td.Yb", "td.Xa", "td.Xb", p.invA, p.da,
                           p.db, nullptr, nullptr, nullptr, nullptr, p.grid_W, p.functional, p.cut, p.four, s.closed,
                           cnt, 1);
    td_response_products("td.Ya", "td.Yb", p.Ca, p.Cb, p.ea, p.eb, "td.YK", "td.XK", s.N, s.Na, s.Nb, s.closed,
                         K + off, cnt);
  }
}

// Master: omega = sqrt(omega^2) (status[1] set on a negative omega^2),
// the iteration's lines, status[0] set when every residual norm g is at
// most the threshold.
void report_iteration(const TdSpace& s, int iteration, int K, double* omega, const double* g, double threshold,
                      int32_t* status) {
  const int nstates = s.nstates;
  status[1] = 0;
  for (int k = 0; k < nstates; ++k) {
    if (omega[k] < 0.0) status[1] = 1;
    omega[k] = std::sqrt(std::max(omega[k], 0.0));
  }
  std::printf(" iteration %2d: K = %3d\n", iteration, K);
  std::printf(" E = ");
  for (int k = 0; k < nstates; ++k) std::printf(" %10.7lf", omega[k]);
  std::printf("\n g = ");
  for (int k = 0; k < nstates; ++k) std::printf(" %10.7lf", g[k]);
  std::printf("\n");
  if (status[1] != 0) std::printf(" unstable reference\n");
  std::fflush(stdout);
  status[0] = 1;
  for (int k = 0; k < nstates; ++k)
    if (g[k] > threshold) status[0] = 0;
}

// The subspace iteration for omega^2 (master's omega and residual norms g);
// ends the run unless it converged to a stable reference.
void solve_states(const TdOperands& p, const TdSpace& s, double* omega, double* g, double threshold) {
  td_initial_vectors("td.XK", "td.E0", p.ea, p.eb, 0, s.Na, s.Nb, s.N - s.Na, s.N - s.Nb, s.closed, s.ninit, 1);
  int K = 0, nnew = s.ninit, iteration = 0;
  int32_t status[2] = {0, 0};  // converged, unstable
  bool limit = false;
  for (;;) {
    multiply_new_vectors(p, s, K, nnew);
    resp_subspace_solve_eigen("td.X", "td.XK", "td.YK", "td.E0", "td.H", omega, g, &threshold, &K, &nnew, s.L,
                              s.nstates, s.block, 2);
    if (msg_master) report_iteration(s, iteration, K, omega, g, threshold, status);
    bcast_int(status, 2);
    if (nnew == 0) break;
    ++iteration;
    if (K + nnew > s.Kmax) {
      limit = true;
      break;
    }
  }
  double gmax = 0.0;
  if (msg_master && status[0] == 0) {
    for (int k = 0; k < s.nstates; ++k) gmax = std::max(gmax, g[k]);
    if (limit)
      std::printf(" TDDFT not converged: the subspace reached its limit of %d vectors\n", s.Kmax);
    else
      std::printf(" TDDFT: residual norms above the threshold %.1e, but no new trial direction\n", threshold);
  }
  msg_require_converged(status[0], "The TDDFT iteration", "largest residual norm", gmax, threshold,
                        "no excitation energies (the subspace holds iterations + 1 vectors per state beside the start "
                        "vectors: raise $scf iterations)");
  if (status[1] != 0) {
    if (msg_master) std::printf("\n TDDFT: unstable reference (omega^2 < 0), no excitation energies\n");
    msg_abort();
  }
}

// Master: the states' lines and the electronic spectrum (R the transition
// moments, three per state).
void print_spectrum(const TdSpace& s, const double* omega, const double* R, double escf) {
  const int nstates = s.nstates;
  td_print_state("td.X", omega, s.Na, s.Nb, s.N - s.Na, s.N - s.Nb, s.closed, nstates, 0.05);
  for (int k = 0; k < nstates; ++k)
    std::printf(" state %4d: E = %15.8lf, DE = %9.6lf, R = %9.6lf,%9.6lf,%9.6lf\n", k + 1, escf + omega[k], omega[k],
                R[3 * k], R[3 * k + 1], R[3 * k + 2]);
  std::printf(
      "\n Electronic Spectrum:\n"
      " +-------+-------------------+------------+-------------+------------+\n"
      " | state | excitation energy | wavelength | transition  | oscillator |\n"
      " | no.   |    (au)     (ev)  |    (nm)    | moment (au) | strength   |\n"
      " +-------+-------------------+------------+-------------+------------+");
  for (int k = 0; k < nstates; ++k) {
    const double r2 = R[3 * k] * R[3 * k] + R[3 * k + 1] * R[3 * k + 1] + R[3 * k + 2] * R[3 * k + 2];
    std::printf("\n | %5d | %8.5lf %8.4lf | %10.5lf |  %10.6lf | %10.6lf |", k + 1, omega[k], kHartreeEv * omega[k],
                1e7 / (kHartreeInvCm * omega[k]), std::sqrt(r2), 2.0 / 3.0 * omega[k] * r2);
  }
  std::printf("\n +-------+-------------------+------------+-------------+------------+\n\n");
  std::fflush(stdout);
}

// Master: the chosen state for the gradient, x / sqrt(omega) (and
// 1/sqrt(2) for a closed shell), into td.XI; the iteration's entries freed.
void keep_state(const TdSpace& s, const double* omega, int state) {
  double* x = mem_alloc_n<double>(s.L64);
  store_read("td.X", 8 * state * s.L64, x, 8 * s.L64);
  vec_scale(x, s.L, std::sqrt(1.0 / omega[state]) * (s.closed != 0 ? 0.7071067811865476 : 1.0));
  store_write("td.XI", 0, x, 8 * s.L64);
  mem_free(x);
  for (const char* e : {"td.Yb", "td.Ya", "td.Xb", "td.Xa", "td.YK", "td.XK", "td.E0", "td.H", "td.X"}) store_free(e);
}

}  // namespace

void td_excitation_energies(double convergence0, const char* molecule, const char* basis, const char* basis2,
                            const char* grid, const char* Ca, const char* Cb, const char* ea, const char* eb,
                            const char* Da, const char* Db, const char* D, const char* W, const char* /*gradient*/,
                            const char* invA, const char* da, const char* db, const char* fa, const char* fb,
                            const char* /*atomic_d*/, const char* grid_W, const Functional* functional, double escf,
                            double* excitation, const double* cutij, int na, int nb, int nbasis, int /*nfit*/,
                            int nstates, int state, int four, int restricted, int iterations, int gradient_flag) {
  refuse_unsupported(restricted, na, nb, gradient_flag, functional);
  const TdSpace s = td_space(nbasis, na, nb, restricted, nstates, state, iterations);
  refuse_unordered_orbitals(s, ea, eb);
  const TdOperands p{molecule, basis, basis2, grid, Ca, Cb, ea, eb, invA, da, db, grid_W, functional, cutij[0], four};
  if (msg_master) {
    std::printf(
        "\n\n Time-Dependent Density Functional Theory for Excited States:\n Na = %3d, Nb = %3d, La = %7d, Lb = "
        "%7d, L = %7d, Kmax = %3d\n",
        s.Na, s.Nb, static_cast<int>(s.La), static_cast<int>(s.Lb), s.L, s.Kmax);
    std::fflush(stdout);
  }
  for (const char* t : {"Excitation Energies", "Coulomb-type Integrals", "Numerical Integration", "Matrix Multiply"})
    timer_op(t, '0');
  timer_op("Excitation Energies", '-');
  allocate_work(s);
  double* omega = msg_master ? mem_alloc_n<double>(5 * int64_t{s.nstates}) : nullptr;
  double* g = msg_master ? omega + s.nstates : nullptr;
  double* R = msg_master ? omega + 2 * s.nstates : nullptr;
  solve_states(p, s, omega, g, convergence0);
  td_transition_moments(molecule, basis, "td.X", ea, eb, Ca, Cb, R, omega, na, nb, s.nstates, four, s.closed, p.cut);
  if (msg_master) {
    print_spectrum(s, omega, R, escf);
    *excitation = omega[state];
    keep_state(s, omega, state);
  }
  double om = msg_master ? omega[state] : 0.0;
  msg_op(&om, 1, MSG_DOUBLE, 0, 'b');
  if (msg_master) mem_free(omega);
  timer_op("Excitation Energies", '+');
  for (const char* t : {"Coulomb-type Integrals", "Numerical Integration", "Matrix Multiply", "Excitation Energies"})
    timer_op(t, 'r');

  if (gradient_flag != 0)
    td_gradient_phase(molecule, basis, basis2, grid, Ca, Cb, ea, eb, Da, Db, D, W, invA, da, db, fa, fb, grid_W,
                      functional, om, p.cut, std::max(convergence0, kGradientResponseFloor), s.N, na, nb,
                      s.closed, state, four, s.Kmax);
  if (msg_master) store_free("td.XI");
}
