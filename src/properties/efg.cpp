// Density at the nuclei and the electric field gradients: the potential of
// the electrons (and, for the total density, of the other nuclei) with its
// derivatives up to second order at every nucleus. The density follows from
// the Poisson equation, lap V = -4 pi rho, the field gradient is the
// traceless part of the second derivatives.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "properties/properties.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void prop_efg_tensors(double* V, int natom) {
  for (int a = 0; a < natom; ++a) {
    double* v = V + 10 * int64_t(a);
    const double xx = v[4], yy = v[5], zz = v[6], xy = v[7], xz = v[8], yz = v[9];
    v[0] = (xx + yy + zz) / -(4.0 * std::numbers::pi);  // the density at the nucleus
    v[4] = (2 * xx - yy - zz) / 3.0;
    v[5] = xy;
    v[6] = (2 * yy - zz - xx) / 3.0;
    v[7] = xz;
    v[8] = yz;
    v[9] = (2 * zz - xx - yy) / 3.0;
  }
}

void prop_efg(const char* molecule, const char* basis_name, const char* first, const char* second, int sign,
              int four) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = mol->N, nbf = basis->nfunc;
  const int64_t nn = int64_t(nbf) * (nbf + 1) / 2;
  double* P = mem_alloc_n<double>(2 * nn);
  double* V = mem_alloc_n<double>(10 * int64_t(N));
  for (int64_t i = 0; i < 10 * int64_t(N); ++i) V[i] = 0.0;
  if (msg_master) {
    store_read(first, 0, P, 8 * nn);
    store_read(second, 0, P + nn, 8 * nn);
    const double s = sign >= 0 ? 1.0 : -1.0;
    for (int64_t i = 0; i < nn; ++i) P[i] += s * P[nn + i];
    if (sign > 0) prop_nuclear_potential_points(V, mol->xyz, mol->xyz, mol->charge, 2, N, N);
  }
  if (four == 0)
    int1e_potential_at_nuclei(mol, basis, P, 2, V);
  else
    int1e_potential_at_nuclei_rel(mol, basis, P, 2, V);
  if (msg_master) {
    prop_efg_tensors(V, N);
    std::printf("\n %s Density at the Nuclei:\n", sign >= 0 ? "Total" : "Spin");
    for (int a = 0; a < N; ++a) std::printf(" %3d  %2s    %10.6lf\n", a + 1, elem_symbol(mol->Z[a]), V[10 * a]);
    std::printf("\n Electric Field Gradient Tensors:\n");
    for (int a = 0; a < N; ++a) {
      const double* q = V + 10 * int64_t(a) + 4;  // xx, xy, yy, xz, yz, zz
      double A[6] = {q[0], q[1], q[2], q[3], q[4], q[5]}, e[3], X[9];
      eig_jacobi(A, X, e, 3, 0);
      std::printf(" atom %3d %3s:                     eigenvalues: %10.6lf %10.6lf %10.6lf\n"
                  " %10.6lf                           axes (x): %10.6lf %10.6lf %10.6lf\n"
                  " %10.6lf %10.6lf                axes (y): %10.6lf %10.6lf %10.6lf\n"
                  " %10.6lf %10.6lf %10.6lf     axes (z): %10.6lf %10.6lf %10.6lf\n",
                  a + 1, elem_symbol(mol->Z[a]), e[0], e[1], e[2], q[0], X[0], X[3], X[6], q[1], q[2], X[1], X[4],
                  X[7], q[3], q[4], q[5], X[2], X[5], X[8]);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  mem_free(mol);
}
