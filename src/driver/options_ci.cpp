#include "driver/options_ci.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "runtime/input.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void inp_read_ci(FILE* input) {
  if (!msg_master) return;
  int32_t ndiis[2] = {5, 8};
  // The iteration limit defaults to the SCF's; a refusal of it names the
  // group the value came from.
  const int32_t scf_iterations = store_read_int("iterations");
  int32_t iterations = -1;
  int32_t v4 = 0;
  int32_t density = 1;
  double ecut = 1e-8;
  inp_read_group(input, "ci",
                 {{"ndiis", VAR_INT, 2, ndiis},
                  {"iterations", VAR_INT, 1, &iterations},
                  {"v4", VAR_INT, 1, &v4},
                  {"density", VAR_INT, 1, &density},
                  {"ecut", VAR_DOUBLE, 1, &ecut}});
  if (ndiis[0] < 1 || ndiis[1] < 1) {
    std::printf("\n $ci: ndiis = %d %d; the DIIS depths must be at least 1\n", ndiis[0], ndiis[1]);
    msg_abort();
  }
  if (iterations == -1) {
    iterations = scf_iterations;
    if (iterations < 1) {
      std::printf("\n $scf: iterations = %d, the default of $ci iterations; at least 1 iteration is needed\n",
                  iterations);
      msg_abort();
    }
  }
  if (iterations < 1) {
    std::printf("\n $ci: iterations = %d; at least 1 iteration is needed\n", iterations);
    msg_abort();
  }
  if (density != 0 && density != 1) {
    std::printf("\n $ci: density = %d; 1 forms the relaxed density (the default), 0 the energies alone\n", density);
    msg_abort();
  }
  if (v4 != 0 && v4 != 1) {
    std::printf("\n $ci: v4 = %d outside 0..1 (0: the four-virtual ladder from the basis-function integrals, 1: from"
                " transformed integrals)\n",
                v4);
    msg_abort();
  }
  // 0 is meaningful: the local methods then cut no pair from the domains.
  if (!(ecut >= 0.0) || !std::isfinite(ecut)) {
    std::printf("\n $ci: ecut = %g; the energy threshold must be finite and 0 or above\n", ecut);
    msg_abort();
  }
  store_write_int("ci_Niter", iterations);
  store_write("ci_ndiis", 0, ndiis, 8);
  store_write_int("ci_v4", v4);
  store_write_int("ci_density", density);
  store_write("ci_ecut", 0, &ecut, 8);
}

void inp_read_mcscf(FILE* input) {
  if (!msg_master) return;
  const int32_t na = store_read_int("Na"), nb = store_read_int("Nb");
  int32_t nc = store_read_int("Ncore");
  int32_t occupied = -1, virt = -1, excitation = -1, iterations = 32, diagm = 1;
  double convergence = 1e-6;
  inp_read_group(input, "mcscf",
                 {{"core", VAR_INT, 1, &nc},
                  {"occupied", VAR_INT, 1, &occupied},
                  {"virtual", VAR_INT, 1, &virt},
                  {"excitation", VAR_INT, 1, &excitation},
                  {"convergence", VAR_DOUBLE, 1, &convergence},
                  {"iterations", VAR_INT, 1, &iterations},
                  {"diagm", VAR_INT, 1, &diagm}});

  // The active space holds at least the singly occupied orbitals; by
  // default one more occupied and one virtual orbital.
  if (occupied == -1) occupied = na - nb + 1;
  occupied = std::max(occupied, na - nb);
  if (virt == -1) virt = 1;
  if (!(convergence > 0.0)) {
    std::printf("\n $mcscf: convergence = %g; the orbital-gradient threshold must be above 0\n", convergence);
    msg_abort();
  }
  if (iterations < 1) {
    std::printf("\n $mcscf: iterations = %d; at least 1 iteration is needed\n", iterations);
    msg_abort();
  }
  // Every count of the partition is a number of orbitals or electrons, and
  // the orbitals fit the basis (counted in 64 bits: no sum wraps).
  const int32_t nbasis = store_read_int("Nbasis");
  if (nc >= 0 && virt >= 0 &&
      int64_t{nc} + occupied + virt + std::max<int64_t>(0, int64_t{na} - occupied - nc) > nbasis) {
    std::printf("\n $mcscf: core = %d, occupied = %d, virtual = %d need more than the %d orbitals of the basis\n",
                nc, occupied, virt, nbasis);
    msg_abort();
  }
  const int32_t nd = na - occupied - nc;
  const int32_t no = occupied + virt;
  const int32_t na_act = na - nc - nd, nb_act = nb - nc - nd;
  // Default: the full CI of the active electrons in the active orbitals.
  if (excitation == -1) excitation = std::min(no - na_act, na_act) + std::min(no - nb_act, nb_act);
  // Every count of the partition is a number of orbitals or electrons.
  if (nc < 0 || nd < 0 || virt < 0 || nb_act < 0 || excitation < 0) {
    std::printf("\n $mcscf: core = %d, occupied = %d, virtual = %d, excitation = %d do not fit %d alpha and %d beta "
                "electrons (doubly occupied %d, active beta %d; none may be negative)\n",
                nc, occupied, virt, excitation, na, nb, nd, nb_act);
    msg_abort();
  }

  std::printf("\n MCSCF parameters:\n Nc = %2d, Nd = %3d, Na = %2d, Nb = %2d, No = %2d\n excitation level = %2d\n",
              nc, nd, na_act, nb_act, no, excitation);

  store_write_int("MCSCF.Nc", nc);
  store_write_int("MCSCF.Nd", nd);
  store_write_int("MCSCF.Na", na_act);
  store_write_int("MCSCF.Nb", nb_act);
  store_write_int("MCSCF.No", no);
  store_write_int("MCSCF.NCI", excitation);
  store_write("MCSCF.conv", 0, &convergence, 8);
  store_write_int("MCSCF.Niter", iterations);
  store_write_int("MCSCF.diag", diagm);
}
