// Determinant CI by excitation level over the orbitals above the frozen
// core: the frozen-core Hamiltonian of the CI orbitals from the stored
// integrals, the determinant CI, and the CI density taken back to the
// atomic orbitals (one-particle density with the core added, and the
// orbital Lagrangian of the one- and two-particle densities, printed).
#include "correlation/dispatch/active_ci.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "correlation/reference/ci_word.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/store_steps.hpp"

namespace {

// The highest excitation level the space of No doubly occupied among n
// orbitals has (the complete CI).
int full_level(int No, int n) { return 2 * std::min(No, n - No); }

}  // namespace

int corr_active_ci_level(const char* theory) {
  const int k = ci_word_level(theory, "CI(");
  return k == -1 ? 0 : k;
}

void corr_active_ci_check(const char* theory, int K, int stored, int closed, int Na, int Nc, int N, int NE, int IE) {
  char line[320];
  if (K < 0) {
    std::snprintf(line, sizeof line,
                  "\n theory %s: expected CI( followed by the excitation level (0 or more, in digits) and ')'\n",
                  theory);
    refuse(line);
  }
  if (!stored) {
    std::snprintf(line, sizeof line,
                  "\n %s needs the stored two-electron integrals: set direct=0 in the integral group (and no fitted"
                  " reference)\n",
                  theory);
    refuse(line);
  }
  if (!closed) {
    std::snprintf(line, sizeof line,
                  "\n %s needs a closed-shell restricted reference (restrict=1, as many alpha as beta electrons)\n",
                  theory);
    refuse(line);
  }
  if (Nc < 0 || Nc > Na || Na > N) {
    std::snprintf(line, sizeof line, "\n %s: %d core orbitals, %d doubly occupied and %d orbitals make no CI space\n",
                  theory, Nc, Na, N);
    refuse(line);
  }
  if (IE < 0 || IE >= NE) {
    std::snprintf(line, sizeof line,
                  "\n %s: the state of interest (first value of state, counted from 0) must lie in 0..%d for %d"
                  " states\n",
                  theory, NE - 1, NE);
    refuse(line);
  }
  const int No = Na - Nc, n = N - Nc;
  const int64_t NT = dci_block_dimensions(No, No, n, std::min(K, full_level(No, n))).NT;
  if (NE > NT) {
    std::snprintf(line, sizeof line, "\n %s: %d states asked for, but the CI space holds %lld determinants\n", theory,
                  NE, static_cast<long long>(NT));
    refuse(line);
  }
}

void corr_active_ci_driver(const char* ao, const char* hcore, const char* density, const char* /*energy_weighted*/,
                           const char* orbitals, const char* /*orbital_energies*/, const double* e_nuc,
                           double* energies, int K, int Nc, int No, int N, int NE, int IE, int /*derivative*/,
                           int /*maxit*/, const double* thresholds) {
  // 1. Counts. Sizes in bytes pass 2^31 for a few hundred orbitals: 64-bit.
  const int n = N - Nc;
  const int64_t NP = tri(N), NPP = tri(NP), NN = int64_t{N} * N;
  const int L = std::min(K, full_level(No, n));  // a higher level adds nothing
  const DciDimensions dims = dci_block_dimensions(No, No, n, L);
  const int64_t NT = dims.NT, MT = dims.MT;

  // 2. Header, weights and the master's arrays.
  double* weights = nullptr;
  struct Entry {
    const char* name;
    int64_t doubles;
  };
  const Entry plain[] = {{"ci_H", NP},        {"ci_R", NPP},       {"ci_Da", NP},       {"ci_Db", NP},
                         {"ci_D", NP},        {"ci_P", NPP},       {"ci_DaI", NE * NP}, {"ci_DbI", NE * NP},
                         {"ci_DI", NE * NP},  {"ci_PI", NPP * NE}, {"ci_TI", NE * NT},  {"ci_Yno", NN},
                         {"ci_D0nn", NP},     {"ci_Fnn", NP}};
  if (msg_master) {
    std::printf("\n CI: Nc=%d No=%d Nv=%d K=%d NT=%lld MT=%lld NE=%d IE=%d\n", Nc, No, n - No, K,
                static_cast<long long>(NT), static_cast<long long>(MT), NE, IE);
    std::fflush(stdout);
    weights = mem_alloc_n<double>(NE);
    std::fill_n(weights, NE, 0.0);
    weights[IE] = 1.0;
    for (const Entry& e : plain) store_alloc(e.name, 8 * std::max<int64_t>(e.doubles, 1));
  }

  // 3. Transformation arrays (every process).
  tc_create_array("ci_Hno", N, n, 0, 0, 1);
  tc_create_array("ci_Hoo", n, n, 0, 0, 1);
  tc_create_array("ci_Rnnno", N, -1, N, n, 1);
  tc_create_array("ci_Rnnoo", N, N, n, n, 1);
  tc_create_array("ci_Rnooo", N, n, n, n, 1);
  tc_create_array("ci_Roooo", n, n, n, n, 1);

  // 4. The frozen core: D0 = C_core C_core^T, G(core) = 2J(D0) - K(D0).
  scf_density_named("ci_D0nn", nullptr, orbitals, N, Nc);
  corr_fock_jk_from_file("ci_Fnn", "ci_Fnn", "ci_D0nn", ao, N);
  double eG = 0.0, eH = 0.0;
  corr_expectation_values("ci_D0nn", "ci_Fnn", &eG, 0, 1, N);
  corr_expectation_values("ci_D0nn", hcore, &eH, 0, 1, N);

  // 5. Frozen-core Fock matrix H + G(core) and the core energy.
  double E0 = 0.0;
  if (msg_master) {
    scf_store_lincomb("ci_Fnn", "ci_Fnn", hcore, 0, 0, 0, NP, 1.0, 1.0);
    E0 = *e_nuc + eH + eH + eG;
    std::printf(" E0=%15.10lf\n", E0);
  }

  // 6. Integrals of the CI orbitals.
  tran_fock_one_index("ci_Hno", "ci_Fnn", orbitals, N, Nc, n);
  tran_fock_two_index("ci_Hoo", "ci_Hno", orbitals, N, Nc, n, n);
  tran_first_index("ci_Rnnno", ao, orbitals, N, Nc, n);
  tran_dist_step_nn("ci_Rnnoo", "ci_Rnnno", orbitals, N, Nc, n, n);
  tran_dist_step_b("ci_Rnooo", "ci_Rnnoo", orbitals, N, Nc, n, n, n);
  tran_dist_step_last("ci_Roooo", "ci_Rnooo", orbitals, N, Nc, n, n, n, n);
  tran_pack_pair_integrals("ci_R", "ci_Roooo", n);
  tran_pack_square("ci_H", "ci_Hoo", n);

  // 7. The CI: energies E0 + eigenvalue, vectors and densities. The
  // residual norm follows the SCF's threshold down to a floor that the
  // iteration reaches: below it a correction is as small as its rounding.
  const double threshold = std::max(thresholds[1], kActiveCiResidualFloor);
  if (msg_master) std::printf(" residual threshold %.1e\n", threshold);
  dci_driver("ci_H", "ci_R", "ci_TI", "ci_DaI", "ci_DbI", "ci_DI", "ci_PI", "ci_Da", "ci_Db", "ci_D", "ci_P", nullptr,
             nullptr, nullptr, &E0, energies, weights, No, No, n, L, NE, 0, 1, threshold);

  // 8. The density of state IE back to the atomic orbitals.
  tran_unpack_pair_density("ci_P", "ci_Roooo", n);
  tran_unpack_square("ci_D", "ci_Hoo", n);
  if (msg_master) scf_store_lincomb("ci_Yno", nullptr, nullptr, 0, 0, 0, NN, 0.0, 0.0);
  tran_density_back_one_index("ci_Yno", "ci_Hno", "ci_Hoo", N, Nc, n, 2.0);
  tran_density_back_two_index(density, orbitals, "ci_Hoo", N, Nc, n, 1.0, 0.0);
  // The doubly occupied core belongs to the density: tr(D S) counts every
  // electron and the properties taken from D are those of the whole molecule.
  if (msg_master) scf_store_lincomb(density, density, "ci_D0nn", 0, 0, 0, NP, 1.0, 2.0);
  tran_back_contract_a("ci_Roooo", "ci_Rnooo", "ci_Yno", N, Nc, n, n, n, n);
  tran_back_step_scaled("ci_Roooo", "ci_Rnooo", orbitals, N, Nc, n, n, n, n, 0);
  tran_back_contract_b("ci_Rnooo", "ci_Rnnoo", "ci_Yno", N, Nc, n, n, n);
  tran_back_step_scaled_t("ci_Rnooo", "ci_Rnnoo", orbitals, N, Nc, n, n, n, 0);
  tran_back_contract_packed("ci_Rnnoo", "ci_Rnnno", "ci_Yno", N, Nc, n, n);
  tran_back_step_packed("ci_Rnnoo", "ci_Rnnno", orbitals, N, Nc, n, n, 0);
  tran_density_block_pass("ci_Rnnno", ao, "ci_Yno", N, Nc, n);
  // The orbital Lagrangian, column by column.
  if (msg_master) {
    double* y = mem_alloc_n<double>(std::max<int64_t>(NN, 1));
    store_read("ci_Yno", 0, y, 8 * NN);
    for (int r = 0; r < N; ++r) {
      std::printf("%s(%d,%d):\n", "ci_Yno", r, 0);
      mat_print(y + int64_t{N} * r, N, 1);
    }
    std::fflush(stdout);
    mem_free(y);
  }

  // 9. Release in reverse order of creation.
  for (const char* name : {"ci_Roooo", "ci_Rnooo", "ci_Rnnoo", "ci_Rnnno", "ci_Hoo", "ci_Hno"}) tc_free_array(name);
  if (msg_master) {
    for (int k = static_cast<int>(std::size(plain)) - 1; k >= 0; --k) store_free(plain[k].name);
    mem_free(weights);
  }
}
