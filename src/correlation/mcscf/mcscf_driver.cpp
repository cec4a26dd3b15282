// The MCSCF driver: state-averaged orbitals of a determinant CI restricted
// to a maximum excitation level inside the active space, optimised by
// quasi-Newton steps on the orbital rotations (complete level) or by
// second-order steps (a level below it).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/loops.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/store_steps.hpp"

namespace {

void refuse(const char* text) {
  if (msg_master) {
    std::printf("%s", text);
    std::fflush(stdout);
  }
  msg_abort();
}

// More states than the CI of the excitation level holds.
void refuse_states(int Nst, int L, int64_t NT) {
  char line[240];
  std::snprintf(line, sizeof line,
                "\n MCSCF: %d states asked for, but the CI of excitation level %d holds %lld determinants (ask for"
                " fewer states, or raise excitation in the mcscf group)\n",
                Nst, L, static_cast<long long>(NT));
  refuse(line);
}

// The natural orbitals of the last pass leave the energy as it was; its CI,
// from fresh start vectors, can still settle on another state (stretched N2
// in CAS(6,6): 0.12 hartree above the converged one), which is no result of
// this MCSCF. Ew and the energy before on the master; collective.
bool final_state_changed(double Ew, double Ew_before) {
  int other = 0;
  if (msg_master && Ew - Ew_before > kMcFinalStateShift) {
    std::printf("\n MCSCF: the last CI, in the natural orbitals, found a state %.8f hartree above the converged "
                "energy %.10f\n", Ew - Ew_before, Ew_before);
    std::fflush(stdout);
    other = 1;
  }
  msg_op(&other, 1, MSG_INT, 0, 'b');
  return other != 0;
}

}  // namespace

int corr_mcscf(const char* S, const char* H, const char* ints, const char* Ca, const char* ea, const char* Da,
                const char* Db, const char* D, const char* W, const char* Rnnno, const char* Rnnoo,
                const char* Rnono, const char* Rnooo, const char* Roooo, const char* Poooo, const double* Enn,
                double* E, const double* w, int Nc, int No, int na, int nb, int N, int L, int Nst, int maxit,
                int ao_density, double conv) {
  const int Nv = N - Nc - No;
  if (ints == nullptr || *ints == '\0') refuse("\n MCSCF needs the stored two-electron integrals (direct=0)\n");
  if (maxit < 1) refuse("\n MCSCF needs at least one iteration (MCSCF.Niter >= 1)\n");
  if (No < 1 || Nc < 0 || Nv < 0 || nb < 0 || na < nb || na > No)
    refuse("\n MCSCF: the active space does not hold the active electrons (0 <= nb <= na <= No, Nc + No <= N)\n");
  if (Nst < 1) refuse("\n MCSCF needs at least one state\n");
  const int64_t P1 = tri(No), P2 = tri(P1), PN = tri(N);
  const int64_t nrot = int64_t{Nc} * (N - Nc) + int64_t{No} * Nv + P1;
  // A level beyond the complete space's is the complete space.
  const int Lfull = std::min(na, No - na) + std::min(nb, No - nb);
  if (L < 0 || L > Lfull) L = Lfull;
  const int64_t NT = dci_block_dimensions(na, nb, No, L).NT;
  if (Nst > NT) refuse_states(Nst, L, NT);
  const std::pair<const char*, int64_t> arrays[] = {
      {"ci.T", Nst * NT}, {"ci.Dw", P1},     {"ci.Pw", P2},         {"ci.D", P1 * Nst},    {"ci.P", P2 * Nst},
      {"ci.H", P1},       {"ci.R", P2},      {"ci.Daw", P1},        {"ci.Dbw", P1},        {"ci.Da", P1 * Nst},
      {"ci.Db", P1 * Nst}, {"mc.Fc", PN},    {"mc.Fo", PN},         {"mc.Dc", PN},         {"mc.Do", PN},
      {"mc.Gno", int64_t{N} * N},            {"mc.G", 3 * nrot},    {"mc.X", nrot},        {"mc.Z", 2 * nrot * maxit}};
  if (msg_master) {
    std::printf("\n MCSCF Calculation:\n Nc = %3d, No = %2d, Na = %2d, Nb = %2d, Nv = %3d, NT=%d\n", Nc, No, na, nb,
                Nv, static_cast<int>(NT));
    std::fflush(stdout);
    for (const auto& [name, size] : arrays) store_alloc(name, 8 * std::max<int64_t>(size, 1));
  }
  for (const char* t : {"Integral Transformation", "Configuration Interaction", "MCSCF Calculation"})
    timer_op(t, '0');
  timer_op("MCSCF Calculation", '-');
  scf_orthogonalize(S, Ca, N);

  // A CI restricted below the complete level is not invariant under the
  // rotations between the active blocks; its orbitals take second-order
  // steps (mcscf_newton.cpp), whose gradient differences need CI vectors
  // converged far below the difference step.
  const bool second = L < Lfull;
  int it = 0, npair = 0, final_pass = maxit == 1 ? 1 : 0, converged = 0;
  double g = 0.0, Ew_old = 0.0, Ew_old_pass = 0.0, Ecore = 0.0;
  McSecondOrder so;
  if (second && msg_master) {
    store_alloc("mc.Ckeep", 8 * int64_t{N} * N);
    store_alloc("mc.Tkeep", 8 * Nst * NT);
  }
  // One pass: integrals over the current orbitals, CI, generalised Fock
  // matrix and gradient.
  auto pass = [&](int restart, int print, double threshold, int first) {
    if (msg_master) Ecore = *Enn;
    timer_op("Integral Transformation", '-');
    mc_active_integrals("ci.H", "mc.Fc", "mc.Dc", Ca, H, ints, &Ecore, "ci.R", {Rnnno, Rnono, Rnnoo, Rnooo, Roooo}, N,
                        Nc, No);
    timer_op("Integral Transformation", '+');
    timer_op("Configuration Interaction", '-');
    dci_driver("ci.H", "ci.R", "ci.T", "ci.Da", "ci.Db", "ci.D", "ci.P", "ci.Daw", "ci.Dbw", "ci.Dw", "ci.Pw",
               nullptr, nullptr, nullptr, &Ecore, E, w, na, nb, No, L, Nst, restart, print, threshold, final_pass);
    timer_op("Configuration Interaction", '+');
    timer_op("Integral Transformation", '-');
    tran_scatter_packed_pairs("ci.Pw", Poooo, 0, No);
    mc_active_generalized_fock("mc.Gno", Rnooo, Poooo, N, Nc, No);
    mc_active_fock("mc.Fo", Rnnoo, Rnono, "ci.Dw", N, No);
    timer_op("Integral Transformation", '+');
    mc_generalized_fock_update("mc.Gno", "mc.Fc", "mc.Fo", Ca, "ci.Dw", N, Nc, No);
    mc_gradient_and_preconditioner("mc.G", "mc.Z", "mc.Gno", "mc.Fo", Ca, ea, &g, N, Nc, No, na, nb, first);
  };
  auto tight_pass = [&] { pass(1, -1, kMcTightCi, 0); };
  // A single pass is the final one (no step follows whose orbitals the
  // densities would not belong to).
  while (it < maxit) {
    double threshold = it == 0 ? 0.1 * conv : std::max(0.01 * g, 0.1 * conv);
    if (second) threshold = std::min(threshold, kMcStepCi);
    pass(it > 0 && !final_pass ? 1 : 0, final_pass || it == 0 ? 1 : 0, threshold, it == 0 ? 1 : 0);
    const double time = timer_op("MCSCF Calculation", 't');
    double Ew = 0.0;
    if (msg_master) {
      for (int k = 0; k < Nst; ++k) Ew += w[k] * E[k];
      std::printf("\n ITERATION %2d: E = %18.10lf (%13.10lf), g = %10.8lf, time = %6.1lf\n", it, Ew,
                  it == 0 ? 0.0 : Ew - Ew_old, g, time);
      std::fflush(stdout);
      Ew_old_pass = Ew_old;
      Ew_old = Ew;
    }
    if (final_pass) {
      if (it == 0)
        converged = conv > g ? 1 : 0;
      else if (final_state_changed(Ew, Ew_old_pass))
        converged = 0;
      break;
    }
    // A second-order step that raised the energy is taken back.
    if (second && mc_second_order_review(&so, Ew, Ca, "ci.T", Nst * NT, N)) {
      tight_pass();
      if (msg_master) Ew_old = so.energy;
    }
    const bool last = it == maxit - 2;
    bool done = conv > g;
    if (second && !last) {
      // Also where the gradient vanishes: a stationary point with a
      // direction of negative curvature is a saddle point, not the answer.
      const McNewtonResult nr = mc_newton_step("mc.X", "mc.G", "mc.Z", Ca, "ci.T", "ci.Dw", Nst * NT, N, Nc, No, na,
                                               nb, &so, tight_pass);
      if (nr.negative) done = false;
    }
    if (done || last) {
      converged = done ? 1 : 0;
      final_pass = 1;
      ++it;
      mc_active_natural_orbitals(Ca, "ci.Dw", N, Nc, No, na, nb, L);
    } else {
      if (second) {
        mc_second_order_keep(&so, Ew, Ca, "ci.T", Nst * NT, N);
      } else {
        double xmax = 0.25;
        scf_quasi_newton_step("mc.X", "mc.G", "mc.Z", &xmax, &npair, static_cast<int>(nrot), it > 0 ? 1 : 0);
      }
      ++it;
      mc_apply_rotation("mc.X", Ca, N, Nc, No, 0);
    }
  }
  if (!converged && msg_master) {
    std::printf(" MCSCF not converged in %d iterations: g = %.2e\n", maxit, g);
    std::fflush(stdout);
  }

  timer_op("Integral Transformation", '-');
  mc_active_density("mc.Do", Da, Db, D, W, "ci.Daw", "ci.Dbw", "ci.Dw", "mc.Gno", Ca, N, Nc, No);
  if (ao_density) {
    // Separable part from Dc and 2 Do - Dc, then the active two-particle
    // density taken back to the AO indices and added.
    tran_stored_density_pass(ints, "mc.Dc", "mc.Do", N);
    tran_scatter_packed_pairs("ci.Pw", Poooo, 0, No);
    tran_back_step_c(Poooo, Rnooo, Ca, N, Nc, No);
    tran_back_step_b(Rnooo, Rnnoo, Ca, N, Nc, No);
    tran_back_step_a(Rnnoo, Rnnno, Ca, N, Nc, No);
    tran_values_to_ao_file(Rnnno, ints, Ca, N, Nc, No);
  }
  timer_op("Integral Transformation", '+');
  timer_op("MCSCF Calculation", '+');
  for (const char* t : {"Integral Transformation", "Configuration Interaction", "MCSCF Calculation"})
    timer_op(t, 'r');
  for (const char* name : {Poooo, Roooo, Rnooo, Rnnoo, Rnono, Rnnno}) tc_free_array(name);
  if (second && msg_master)
    for (const char* name : {"mc.Tkeep", "mc.Ckeep"}) store_free(name);
  if (msg_master)
    for (auto a = std::rbegin(arrays); a != std::rend(arrays); ++a) store_free(a->first);
  return converged;
}
