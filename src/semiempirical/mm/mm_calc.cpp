// Theory MM at one geometry: energy, dipole, gradient, second derivatives
// and dipole derivatives of the stored molecule on the stored force field.
#include <cstdint>

#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "semiempirical/mm/forcefield.hpp"
#include "semiempirical/semiempirical.hpp"

void mm_calc_point() {
  Molecule* mol = mol_record_read(1, "Molecule");
  ForceFieldRecord* record = mm_record_read("mmdata");
  const int64_t n3 = 3 * static_cast<int64_t>(mol->N), nh = n3 * (n3 + 1) / 2;
  // gradient (n3), second derivatives (nh), dipole derivatives (3 n3)
  double* gradient = mem_alloc_n<double>(n3 + nh + 3 * n3);
  double* hessian = gradient + n3;
  double* dipole_deriv = hessian + nh;
  if (msg_master) {
    double E = 0.0, dipole[3];
    mm_energy(&E, dipole, gradient, hessian, dipole_deriv, nullptr, nullptr, mol->xyz, mol->type_names, mol->k,
              record, mol->N, kMolConnectWidth, 0);
    store_write("Energy", 0, &E, 8);
    store_write("Dipole", 0, dipole, 24);
    store_write("Gradient", 0, gradient, 8 * n3);
    store_write("Hessian", 0, hessian, 8 * nh);
    // The vibrational analysis takes its infrared intensities from these.
    store_write("DipoleX", 0, dipole_deriv, 8 * 3 * n3);
  }
  mem_free(gradient);
  mem_free(record);
  mem_free(mol);
}
