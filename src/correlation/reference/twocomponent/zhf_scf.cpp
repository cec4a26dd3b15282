// Two-component SCF by direct minimisation: BFGS steps on the
// virtual-occupied rotations, complex plane rotations of the orbitals.
#include <cstdio>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "runtime/converge.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

// Runs the whole minimisation by handing a Fock-building closure to ref_zhf_scf_iterations, which
// gets the energy from it for a given density. The work arrays live only for this call and only on
// the master, and *energy_out is likewise set on the master alone.
void ref_zhf_scf(const char* overlap, const char* hamiltonian, const char* integrals, const char* orbitals,
                 const char* energies, const char* density, const char* fock, double* energy_out, int n, int nocc,
                 int max_iterations, double nuclear_energy, double threshold) {
  timer_op("SCF Equations", '0');
  timer_op("SCF Equations", '-');
  timer_op("Fock Matrix", '0');
  const int nv = n - nocc;
  const int64_t nvo = static_cast<int64_t>(nv) * nocc, tri = static_cast<int64_t>(n) * (n + 1) / 2;
  if (msg_master) {
    std::printf("\n HF: No=%d N=%d\n", nocc, n);
    // The gradient record first: the work arrays above it are freed in turn.
    store_write_double("scf_Gmax", 0.0);
    store_alloc("scf_Gvo", 48 * nvo);
    store_alloc("scf_Xvo", 16 * nvo);
    store_alloc("scf_Avo", 8 * nvo);
    // Two complex vectors of nvo elements are reserved per iteration; an iteration limit of zero
    // or less still reserves one pair.
    store_alloc("scf_Zvo", 32 * static_cast<int64_t>(max_iterations > 0 ? max_iterations : 1) * nvo);
  }
  // One Fock matrix and its energy.
  auto fock_energy = [&] {
    timer_op("Fock Matrix", '-');
    ref_zhf_fock_two_electron(fock, density, integrals);
    timer_op("Fock Matrix", '+');
    double e1 = 0.0, e2 = 0.0, e = 0.0;
    ref_zhf_trace(hamiltonian, density, &e1, 0, 0, n);
    ref_zhf_trace(fock, density, &e2, 0, 0, n);
    if (msg_master) {
      // At this point fock holds only the two-electron part, so its trace counts each electron
      // pair twice and is halved. The traces must come before the next line adds the one-electron
      // matrix. With e1 = -10, e2 = 6 and a nuclear energy of 1 the result is -6. Other ranks
      // return 0.
      e = nuclear_energy + e1 + 0.5 * e2;
      ref_zhf_store_axpy(fock, fock, hamiltonian, 0, 0, 0, tri, 1.0, 1.0);
    }
    return e;
  };
  const double energy = ref_zhf_scf_iterations(overlap, orbitals, energies, density, fock, n, nocc, max_iterations,
                                               threshold, fock_energy);
  double gmax = 0.0;
  if (msg_master) {
    store_free("scf_Zvo");
    store_free("scf_Avo");
    store_free("scf_Xvo");
    store_free("scf_Gvo");
    *energy_out = energy;
    gmax = store_read_double("scf_Gmax");
  }
  msg_require_converged(gmax <= threshold ? 1 : 0, "The SCF", "orbital gradient", gmax, threshold,
                        "no results on its orbitals (raise $scf iterations)");
  timer_op("SCF Equations", '+');
  timer_op("Fock Matrix", 'r');
  timer_op("SCF Equations", 'r');
}

// Does one pass and returns true only on the pass after *stop was set. That last pass makes the
// orbitals canonical again, measures their gradient and leaves before rotating, so the stored
// orbitals, energies and scf_Gmax belong together.
bool ref_zhf_scf_step(const char* fock, const char* orbitals, const char* energies, double energy, int n, int nocc,
                      int it, int max_iterations, double threshold, int* count, int* stop) {
  const int nv = n - nocc;
  // Canonicalising mixes orbitals within the occupied and within the virtual block, so step
  // history in the old basis no longer applies and the count restarts at zero.
  if (it == 0 || *stop) {
    ref_zhf_canonicalize(fock, orbitals, energies, n, 0, nocc);
    ref_zhf_canonicalize(fock, orbitals, energies, n, nocc, nv);
    ref_zhf_denominators("scf_Avo", energies, n, nocc, 0.25);
    *count = 0;
  }
  double g = 0.0, x = 0.125;
  ref_zhf_orbital_gradient("scf_Gvo", fock, orbitals, &g, n, nocc);
  if (msg_master) store_write_double("scf_Gmax", g);
  ref_zhf_bfgs_step("scf_Xvo", "scf_Gvo", "scf_Avo", "scf_Zvo", &x, count, nv * nocc, it);
  if (msg_master) {
    std::printf(" it=%2d: E=%20.12lf g=%10.8lf x=%10.8lf\n", it, energy, g, x);
    std::fflush(stdout);
  }
  if (*stop) return true;
  ref_zhf_rotate(orbitals, "scf_Xvo", n, nocc);
  if (msg_master) {
    // Stops one pass early to leave room for the closing pass: with max_iterations = 10 the flag
    // is set at it = 8 and it = 9 finishes.
    if (it + 2 == max_iterations) *stop = 1;
    if (g <= threshold) {
      std::printf(" converged!\n");
      *stop = 1;
    } else if (*stop) {
      std::printf(" SCF not converged after %d iterations (orbital gradient %.3e above %.3e)\n", it + 1, g,
                  threshold);
    }
  }
  // Only the master decides; the broadcast keeps every rank on the same branch in the next pass.
  msg_op(stop, 1, MSG_INT, 0, 'b');
  return false;
}
