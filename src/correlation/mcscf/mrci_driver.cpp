// Configuration-list CI driver: frozen-core Fock matrix and integrals over
// the non-core orbitals, the configuration list, the stored CI matrix, the
// Davidson iteration and the state table.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "correlation/mcscf/mcscf.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Takes a configuration-interaction run from its arguments to the printed states. Arguments are
// checked and configurations counted before anything is allocated, because the counts set the size
// of every later array. The stages then hand their results on through store entries: integrals,
// configuration list, matrix, and finally vectors and energies. The list and the integrals live on
// the master, whereas each process keeps its own share of the matrix, so all processes go through
// the stages together.
void check_arguments(int Nc, int No, int Nf, int Na, int Nb, int Nbasis, int K) {
  char line[240];
  const int Nv = Nbasis - Nc - No - Nf;
  if (Nc < 0 || No < 0 || Nf < 0 || Nv < 0) {
    std::snprintf(line, sizeof line,
                  "\n GCI: the orbital spaces do not fit the basis: %d core, %d inactive, %d active and %d"
                  " virtual orbitals of %d\n",
                  Nc, No, Nf, Nv, Nbasis);
    refuse(line);
  }
  // Each spin is checked alone, and a full shell (Na = Nf) is allowed. The upper limit of K is not
  // tested here, since it needs the size of the reference space.
  if (Na < 0 || Na > Nf || Nb < 0 || Nb > Nf) {
    std::snprintf(line, sizeof line,
                  "\n GCI: %d alpha and %d beta electrons do not fit %d active orbitals (check the inactive and"
                  " active counts)\n",
                  Na, Nb, Nf);
    refuse(line);
  }
  if (K < 1) {
    std::snprintf(line, sizeof line, "\n GCI: the number of states must be at least 1 (got %d)\n", K);
    refuse(line);
  }
}

}  // namespace

void mrci_conf_list_driver(const char* H, const char* intfile, const char* C, const double* Enuc, int Nc, int No,
                           int Nf, int Na, int Nb, int Nbasis, int K, double threshold) {
  check_arguments(Nc, No, Nf, Na, Nb, Nbasis, K);
  const int M = Nbasis - Nc, Nv = M - No - Nf;
  int32_t counts[27];
  // A null list makes this a counting pass: only the counts are filled, and a total beyond 32 bits
  // ends the run here.
  mrci_configuration_classes(nullptr, counts, No, Nf, Na, Nb, Nv);
  const int NT = counts[26], NT0 = counts[0];
  // Two active orbitals with one alpha and one beta electron give 2 x 2 = 4 reference
  // configurations, so K = 5 is refused.
  if (K > NT0) {
    // The start vectors are eigenvectors of the reference block.
    char line[200];
    std::snprintf(line, sizeof line,
                  "\n GCI: %d states asked for, but the reference space holds only %d configurations\n", K, NT0);
    refuse(line);
  }
  // The 64-bit operands keep these products from overflowing an int. M = 10 gives m = 55 pairs and
  // m2 = 1540 integrals.
  const int64_t nn = int64_t{Nbasis} * (Nbasis + 1) / 2, m = int64_t{M} * (M + 1) / 2, m2 = m * (m + 1) / 2,
                rec = 2 * int64_t{No} + Na + Nb, nlist = NT * rec, nt = NT;
  if (msg_master) {
    std::printf("\n Configuration Interaction:\n\n Nc=%2d No=%2d Nf=%2d Na=%2d Nb=%2d Nv=%2d NT=%7d\n", Nc, No, Nf,
                Na, Nb, Nv, NT);
    // Classes 1 to 6 have excitation level 1, classes 7 to 25 level 2. Class 7, a beta hole with
    // an alpha particle, counts max(0, 1) + max(1, 0) = 2.
    std::printf("\n NT0=%7d\n NT1=%7d,%7d,%7d,%7d,%7d,%7d\n NT2=%7d,%7d,%7d,%7d,%7d,%7d,\n"
                "     %7d,%7d,%7d,%7d,%7d,%7d,\n     %7d,%7d,%7d,%7d,%7d,%7d,%7d\n",
                counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7], counts[8],
                counts[9], counts[10], counts[11], counts[12], counts[13], counts[14], counts[15], counts[16],
                counts[17], counts[18], counts[19], counts[20], counts[21], counts[22], counts[23], counts[24],
                counts[25]);
    std::fflush(stdout);
    store_alloc("ci.Dc", 8 * nn);
    store_alloc("ci.Fc", 8 * nn);
    store_alloc("ci.Fm", 8 * m);
    store_alloc("ci.Rmm", 8 * m2);
    store_alloc("ci.IT", 4 * nlist);
  }
  // The frozen-core energy is added to this value on the master during the integral step, so the
  // matrix build must come after it to put the full constant on the diagonal.
  double E0 = msg_master ? *Enuc : 0.0;

  // Frozen-core Fock matrix over the non-core orbitals and their integrals.
  mc_active_integrals("ci.Fm", "ci.Fc", "ci.Dc", C, H, intfile, &E0, "ci.Rmm",
                      {"Rnnnm", "Rnmnm", "Rnnmm", "Rnmmm", "Rmmmm"}, Nbasis, Nc, M);

  // The configuration list, stored; then the list and the integrals (two-
  // electron part first, the Fock matrix behind it) for the matrix build.
  int32_t* list = nullptr;
  double* ints = nullptr;
  if (msg_master) {
    // The length is zero when there are no electrons at all (No = Na = Nb = 0), where a record is
    // empty; one element is then requested instead.
    list = mem_alloc_n<int32_t>(nlist > 0 ? nlist : 1);
    mrci_configuration_classes(list, counts, No, Nf, Na, Nb, Nv);
    store_write("ci.IT", 0, list, 4 * nlist);
    mem_free(list);
    list = mem_alloc_n<int32_t>(nlist > 0 ? nlist : 1);
    ints = mem_alloc_n<double>(m2 + m);
    store_read("ci.IT", 0, list, 4 * nlist);
    store_read("ci.Fm", 0, ints + m2, 8 * m);
    store_read("ci.Rmm", 0, ints, 8 * m2);
  }

  timer_op("CI Matrix", '0');
  timer_op("CI Matrix", '-');
  // The offset is formed on the master only, because ints is null elsewhere.
  mrci_build_ci_matrix("ci.HI", &E0, msg_master ? ints + m2 : nullptr, ints, list, M, No + Na, No + Nb, NT);
  int64_t nii = 0;
  // Every process reads the element count of its own rows, so the sum is the size of the whole
  // stored triangle.
  store_read("ci.HI", 0, &nii, 8);
  msg_op(&nii, 1, MSG_INT64, 0, '+');
  if (msg_master) std::printf(" NII = %lld\n", static_cast<long long>(nii));
  timer_op("CI Matrix", '+');
  timer_op("CI Matrix", 'r');
  if (msg_master) mem_free(list);  // the integral block lies above the list

  mrci_davidson("ci.HI", "ci.T", "ci.E", "ci.X", "ci.Y", "ci.A", K, NT, NT0, threshold);

  if (msg_master) {
    list = mem_alloc_n<int32_t>(nlist > 0 ? nlist : 1);
    // K vectors of NT coefficients, then the K energies; V comes after the list and is released
    // with it.
    double* V = mem_alloc_n<double>(K * nt + K);
    store_read("ci.IT", 0, list, 4 * nlist);
    store_read("ci.T", 0, V, 8 * K * nt);
    store_read("ci.E", 0, V + K * nt, 8 * int64_t{K});
    // The last class must be 25 here: the printing routine sums the counts up to it to get the
    // distance between vectors, so a smaller value would misplace every state after the first.
    mrci_print_states(V, V + K * nt, list, counts, No, Nf, Na, Nb, Nv, 25, K, 0.001);
    std::fflush(stdout);
    mem_free(list);
  }

  if (msg_master) {
    store_free("ci.T");
    store_free("ci.E");
  }
  // These entries are freed on every process, the ones after them only on the master, which alone
  // allocated them.
  for (const char* e : {"ci.HI", "Rmmmm", "Rnmmm", "Rnnmm", "Rnmnm", "Rnnnm"}) store_free(e);
  if (msg_master)
    for (const char* e : {"ci.IT", "ci.Rmm", "ci.Fm", "ci.Fc", "ci.Dc"}) store_free(e);
}
