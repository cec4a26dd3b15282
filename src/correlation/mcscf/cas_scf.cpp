// The CAS-SCF driver: macro-iterations of integral pass, CAS-CI, gradient
// and a trust-region Newton step with exact Hessian-vector products.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "correlation/mcscf/casci.hpp"
#include "correlation/mcscf/mc_passes.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "integrals/twoel/fock.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/size.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/store_steps.hpp"
#include "scf/subspace.hpp"

namespace {

// Optimises CAS orbitals by repeated passes of integral transformation, CI and gradient, followed
// by a Newton step solved in a growing subspace of trial rotations. Intermediate matrices live in
// named mc.* stores, allocated on the master process and freed at the end. The master also decides
// when the last pass comes and broadcasts it. A final pass stops before the orbitals move, so the
// closing densities belong to the orbitals returned.
void timer(const char* s, int op) { timer_op(s, op); }

// Slots for trial rotations and their Hessian products. The product loop runs while k < 32, so it
// fills at most slots 0 to 31, and index 32 is still inside the arrays.
constexpr int kHistory = 33;

// The arena in use now; the highest use is watched from here.
int64_t arena_watch_start() {
  mem_watch();
  return mem_capacity() - mem_left();
}

// Every Hessian product reads the whole integral stream once more: from the
// second pass on, this process holds its stream in the arena when it fits
// beside twice the arena the first pass took at its highest above in_use.
void hold_stream_beside_first_pass(const char* ints, int64_t in_use) {
  // If use rose from 100 to 400 units in the first pass, 2 * 300 = 600 is passed on; the max keeps
  // a negative difference out.
  int2e_stream_hold(ints, 2 * std::max<int64_t>(mem_watch() - in_use, 0));
}

}  // namespace

// Runs at most maxit passes. Convergence is judged on the gradient of the present orbitals, but a
// rotation already solved for is still applied, and one more pass evaluates energies, densities
// and gradient columns there. diag selects the CI that stores NT x NT coefficients and so allows a
// CI response in the Hessian products; otherwise the Davidson solver finds Nst states.
void cas_scf_driver(const char* mol, const char* basis, const char* S, const char* H, const char* ints,
                    const char* other, const char* Ca, const char* ea, const char* Da, const char* Db, const char* D,
                    const char* W, const char* Dc, const char* Poo, double* E, const double* w, int N, int Nc, int No,
                    int na, int nb, int Nst, int state, int maxit, int diag, int ao_density, int direct, double Enn,
                    double conv) {
  (void)mol, (void)basis, (void)other, (void)Da, (void)Db, (void)state;
  const int Nv = N - Nc - No, Nco = Nc + No;
  const int64_t P1 = int64_t{No} * (No + 1) / 2, P2 = P1 * (P1 + 1) / 2, PN = int64_t{N} * (N + 1) / 2;
  const int64_t NT = size_mul(size_binomial(No, na), size_binomial(No, nb));
  // Length of a rotation vector without an active-active section; Nc=3, No=2 and Nv=5 give 7 * 3 +
  // 10 = 31.
  const int NX = (No + Nv) * Nc + Nv * No;
  if (direct != 0 || ints == nullptr || *ints == '\0') {
    if (msg_master) std::printf("\n CAS-SCF needs the stored two-electron integrals (direct=0)\n");
    msg_abort();
  }
  if (maxit < 1) {
    if (msg_master) std::printf("\n CAS-SCF needs at least one iteration (MCSCF.Niter >= 1)\n");
    msg_abort();
  }
  if (msg_master) {
    std::printf("\n CAS-SCF Calculation:\n Nc=%3d, No=%2d, Na=%2d, Nb=%2d, Nv=%3d, NT=%4lld, NX=%6d\n", Nc, No, na,
                nb, Nv, static_cast<long long>(NT), NX);
    std::fflush(stdout);
  }
  for (const char* t : {"CAS-SCF Calculation", "Integral Transformation", "Configuration Interaction"}) timer(t, '0');
  timer("CAS-SCF Calculation", '-');
  const int64_t n2 = int64_t{N} * N, nco = int64_t{N} * Nco;
  const std::vector<std::pair<const char*, int64_t>> arrays = {
      {"mc.Dnnc", PN},          {"mc.Fnnc", PN},          {"mc.Fnno", PN},
      {"mc.C1", n2},            {"mc.D1nn", 2 * PN},      {"mc.F1nn", 2 * PN},
      {"mc.Fnn1", 2 * PN},      {"mc.Rnnoo", PN * P1},    {"mc.Rnono", n2 * P1},
      {"mc.Rnooo", int64_t{N} * No * P1},                 {"mc.R1nooo", int64_t{N} * No * P1},
      {"mc.Hoo", P1},           {"mc.Roooo", P2},         {"mc.Doo", P1 * Nst},
      {"mc.Poooo", P2 * Nst},   {"mc.Dw", P1},            {"mc.Pw", P2},
      {"mc.H1oo", P1},          {"mc.R1oooo", P2},        {"mc.D1oo", P1 * Nst},
      {"mc.P1oooo", P2 * Nst},  {"mc.D1w", P1},           {"mc.P1w", P2},
      {"mc.TCI", diag ? size_mul(NT, NT) : size_mul(Nst, NT)}, {"mc.ECI", diag ? NT : Nst},
      {"mc.Gno", nco},          {"mc.G1no", nco},         {"mc.Gvo", NX},
      {"mc.Xvo", NX},           {"mc.Avo", NX},           {"mc.XK", kHistory * int64_t{NX}},
      {"mc.YK", kHistory * int64_t{NX}},                  {"mc.XY", kHistory * kHistory},
      {"mc.XG", kHistory}};
  if (msg_master)
    for (const auto& [name, size] : arrays) {
      const int64_t bytes = size_mul(8, std::max<int64_t>(size, 1));
      if (bytes == kSizeTooLarge) size_check_memory(name, bytes);
      store_alloc(name, bytes);
    }
  scf_orthogonalize(S, Ca, N);
  // With one allowed pass the first is already final and takes no orbital step.
  int final_pass = maxit <= 1 ? 1 : 0, converged = 0;
  double g = 0.0, Ecore = 0.0;
  const int64_t arena_in_use = arena_watch_start();
  for (int it = 0; it < maxit; ++it) {
    if (it == 1) hold_stream_beside_first_pass(ints, arena_in_use);
    scf_density_named("mc.Dnnc", nullptr, Ca, N, Nc);
    timer("Integral Transformation", '-');
    mc_integral_blocks_a("mc.Fnnc", "mc.Rnnoo", "mc.Rnono", "mc.Dnnc", Ca, ints, N, Nc, No);
    timer("Integral Transformation", '+');
    // mc_active_hamiltonian adds to Ecore, so it restarts from Enn in each pass.
    Ecore = Enn;
    mc_active_hamiltonian("mc.Hoo", H, "mc.Fnnc", "mc.Dnnc", Ca, &Ecore, N, Nc, No);
    mc_transform_nnoo_to_nooo("mc.Rnooo", "mc.Rnnoo", Ca, N, Nc, No);
    mc_transform_nooo_to_oooo("mc.Roooo", "mc.Rnooo", Ca, N, Nc, No);
    timer("Configuration Interaction", '-');
    if (diag)
      cas_ci_iterate("mc.Hoo", "mc.Roooo", "mc.Doo", "mc.Poooo", "mc.Dw", "mc.Pw", "mc.ECI", "mc.TCI", nullptr, &Ecore,
                     w, na, nb, No, Nst, final_pass);
    else
      cas_ci_davidson("mc.Hoo", "mc.Roooo", "mc.Doo", "mc.Poooo", "mc.Dw", "mc.Pw", "mc.ECI", "mc.TCI", &Ecore, w, na,
                      nb, No, Nst, it > 0, final_pass, 0.1 * conv);
    timer("Configuration Interaction", '+');
    mc_generalized_fock("mc.Fnno", "mc.Rnnoo", "mc.Rnono", "mc.Dw", N, No);
    mc_orbital_gradient("mc.Gno", "mc.Fnno", "mc.Fnnc", Ca, "mc.Dw", N, Nc, No);
    mc_gradient_2pdm_term("mc.Gno", "mc.Rnooo", "mc.Pw", N, Nc, No);
    // Mode 0 comes before the gradient so that orbitals, energies and gradient elements agree, and
    // it keeps the active orbitals in which mc.Dw and mc.Pw are expressed.
    cas_canonical_orbitals("mc.Fnno", Ca, ea, "mc.Dw", N, Nc, No, 0);
    cas_gradient_vector("mc.Gvo", "mc.Gno", "mc.Fnno", Ca, &g, N, Nc, No);
    // The last argument leaves out active-active rotations, which do not change a complete active
    // space energy.
    mc_rotation_preconditioner("mc.Avo", ea, "mc.Dw", N, Nc, No, 1);
    const double time = timer_op("CAS-SCF Calculation", 't');
    double thr = 0.0;
    if (msg_master) {
      std::printf(" Iteration %2d:   time = %8.1lf\n", it, time);
      store_read("mc.ECI", 0, E, 8 * int64_t{Nst});
      std::printf(" E = ");
      for (int k = 0; k < Nst; ++k) std::printf(" %14.8lf", E[k]);
      std::printf("  G = %12.10lf\n", g);
      std::fflush(stdout);
      // The inner solve is loose far from the solution and tightens with the gradient: g=0.5 gives
      // 0.005, g=3 is capped at 0.01, and 0.1 * conv is the lower limit.
      thr = std::max(0.1 * conv, std::min(0.01, 0.01 * g));
    }
    // Leaving here keeps Ca, mc.Dw, mc.Pw and mc.Gno consistent for the routines after the loop.
    if (final_pass) break;
    // Newton step in the subspace of trial vectors.
    int k = 0, m = 0;
    double x = 0.0, r = 0.0;
    const double radius = 0.25;
    // The opening call is given conv, not thr. If k is still zero after the inner loop, no
    // rotation is applied and the pass counts as converged.
    resp_subspace_solve_linear("mc.Xvo", "mc.Gvo", "mc.XK", "mc.YK", "mc.Avo", "mc.XY", "mc.XG", &x, &r, &conv,
                               &radius, &k, &m, 1, NX);
    while (m > 0 && k < kHistory - 1) {
      // The calls from here on build on one another's stores and end in the product saved under
      // the same k as the trial vector.
      mc_expand_rotation("mc.XK", "mc.C1", Ca, k, N, Nc, No, 1);
      mc_first_order_density("mc.D1nn", Ca, "mc.C1", "mc.Dw", N, Nc, No);
      timer("Integral Transformation", '-');
      corr_fock_from_file("mc.F1nn", "mc.D1nn", ints, N, 2);
      timer("Integral Transformation", '+');
      mc_first_order_active_hamiltonian("mc.H1oo", "mc.Fnnc", "mc.F1nn", Ca, "mc.C1", N, Nc, No);
      mc_first_order_nooo("mc.R1nooo", "mc.Rnnoo", "mc.Rnono", "mc.C1", N, Nc, No);
      mc_first_order_oooo("mc.R1oooo", "mc.Rnooo", "mc.C1", N, Nc, No);
      timer("Configuration Interaction", '-');
      if (diag) {
        cas_ci_densities("mc.H1oo", "mc.R1oooo", "mc.TCI", "mc.ECI", "mc.D1oo", "mc.P1oooo", "mc.D1w", "mc.P1w", w,
                         na, nb, No, Nst);
      } else if (msg_master) {
        // With the Davidson solver no CI response is formed: zero densities reduce the product to
        // its orbital part. One buffer serves both writes because P1 <= P2.
        const std::vector<double> zero(static_cast<size_t>(P2), 0.0);
        store_write("mc.D1w", 0, zero.data(), 8 * P1);
        store_write("mc.P1w", 0, zero.data(), 8 * P2);
      }
      timer("Configuration Interaction", '+');
      mc_generalized_fock("mc.Fnn1", "mc.Rnnoo", "mc.Rnono", "mc.D1w", N, No);
      mc_first_order_gradient("mc.G1no", "mc.Fnnc", "mc.Fnno", "mc.F1nn", "mc.Fnn1", Ca, "mc.C1", "mc.Dw", "mc.D1w",
                              N, Nc, No);
      // Product rule for integrals times two-particle density: changed integrals with the present
      // density, then present integrals with the changed one. Both add to the columns
      // mc_first_order_gradient has just written.
      mc_gradient_2pdm_term("mc.G1no", "mc.R1nooo", "mc.Pw", N, Nc, No);
      mc_gradient_2pdm_term("mc.G1no", "mc.Rnooo", "mc.P1w", N, Nc, No);
      mc_store_hessian_vector("mc.YK", "mc.Gno", "mc.G1no", Ca, "mc.C1", k, N, Nc, No, 1);
      resp_subspace_solve_linear("mc.Xvo", "mc.Gvo", "mc.XK", "mc.YK", "mc.Avo", "mc.XY", "mc.XG", &x, &r, &thr,
                                 &radius, &k, &m, 1, NX);
      if (msg_master) {
        std::printf(" subspace %2d: x = %10.8lf g = %10.8lf\n", k, x, r);
        std::fflush(stdout);
      }
    }
    if (k > 0) mc_apply_rotation("mc.Xvo", Ca, N, Nc, No, 1);
    // Mode 1 makes the active orbitals diagonalise mc.Dw. Densities and integrals then no longer
    // match Ca until the next pass rebuilds them.
    cas_canonical_orbitals("mc.Fnno", Ca, ea, "mc.Dw", N, Nc, No, 1);
    if (msg_master) {
      if (conv >= g || k == 0) {
        std::printf(" converged.\n");
        std::fflush(stdout);
        final_pass = 1;
        converged = 1;
      } else {
        // Marks the last permitted pass one pass ahead: with maxit=10 the flag is set at it=8, and
        // it=9 leaves at the break.
        final_pass = it + 2 == maxit ? 1 : 0;
      }
    }
    // The flag is set on the master, and the other processes need it to leave the loop at the same
    // pass.
    msg_op(&final_pass, 1, MSG_INT, 0, 'b');
  }
  int2e_stream_release(ints);
  msg_require_converged_in(converged, "The CAS-SCF", maxit, "orbital gradient", g, conv,
                           "no results on its orbitals (raise iterations in the mcscf group)");
  cas_final_densities(Dc, D, "mc.Dw", Ca, N, Nc, No);
  cas_energy_weighted_density(W, "mc.Gno", Ca, N, Nco);
  mc_backtransform_active_pairs(Poo, "mc.Pw", Ca, N, Nc, No);
  if (ao_density) mc_integral_blocks_b(Dc, D, Poo, Ca, ints, N, Nc, No);
  if (msg_master)
    for (auto it = arrays.rbegin(); it != arrays.rend(); ++it) store_free(it->first);
  timer("CAS-SCF Calculation", '+');
  for (const char* t : {"Integral Transformation", "Configuration Interaction", "CAS-SCF Calculation"}) timer(t, 'r');
}
