// Theory NDDO at one geometry: energy, dipole and gradient of the stored
// molecule on the stored parameter table.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/semiempirical.hpp"

void nddo_calc_point() {
  Molecule* mol = mol_record_read(1, "Molecule");
  auto* table = static_cast<NddoParameterTable*>(mem_alloc(kNddoTableBytes));
  if (msg_master) store_read("nddo_data", 0, table, kNddoTableBytes);
  msg_op(table, static_cast<int>(kNddoTableBytes), MSG_BYTE, 0, 'b');
  if (msg_master) {
    const int N = mol->N;
    std::vector<int32_t> order(16 * static_cast<size_t>(N));
    const int64_t stored = store_size("guess_na") / 4;
    for (int i = 0; i < 16 * N; ++i) order[i] = i;
    store_read("guess_na", 0, order.data(), 4 * std::min<int64_t>(stored, 16 * static_cast<int64_t>(N)));
    double field[3] = {0.0, 0.0, 0.0};
    store_read("field", 0, field, 24);
    if (field[0] != 0.0 || field[1] != 0.0 || field[2] != 0.0) {
      std::printf("\n NDDO: this model variant takes no external field\n");
      std::fflush(stdout);
      msg_abort();
    }
    // The order list must permute the functions of the molecule.
    int n = 0;
    for (int a = 0; a < N; ++a)
      if (mol->Z[a] >= 1 && mol->Z[a] <= kNddoMaxZ && table->rec[mol->Z[a]].model[0] >= 0)
        n += table->rec[mol->Z[a]].nfunc;
    std::vector<char> seen(n, 0);
    for (int i = 0; i < n; ++i) {
      if (order[i] < 0 || order[i] >= n || seen[order[i]]) {
        std::printf("\n NDDO: the order list is not a permutation of the %d orbitals (entry %d)\n", n, i + 1);
        std::fflush(stdout);
        msg_abort();
      }
      seen[order[i]] = 1;
    }
    std::vector<double> gradient(3 * static_cast<size_t>(N));
    double E = 0.0, dipole[9];
    nddo_calculate(N, mol->Z, mol->xyz, mol->frag_charge[0], mol->frag_mult[0], table, &E, gradient.data(), dipole,
                   order.data(), 1);
    std::printf("\n NDDO energy: %.10lf\n", E);
    std::fflush(stdout);
    store_write("Energy", 0, &E, 8);
    store_write("Dipole", 0, dipole, 72);
    store_write("Gradient", 0, gradient.data(), 24 * static_cast<int64_t>(N));
  }
  mem_free(mol);
}
