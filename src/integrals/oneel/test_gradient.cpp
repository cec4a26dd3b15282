// The check task of the two-component gradients: the analytic gradients of
// the spinor attraction and of the fitted spinor Coulomb term against
// central differences of the traces of their matrices with a test density.
#include <cmath>
#include <cstdio>

#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

constexpr double kThreshold = 1e-30;
constexpr double kStep = 1e-4;

// Prints, coordinate by coordinate, g and g minus the central difference of
// Re tr(D V(R)), V cleared and rebuilt by matrix() on every process.
template <class Matrix>
void check(Molecule* molecule, const cplx* D, cplx* V, const double* g, int n2, int64_t npack, Matrix matrix) {
  auto trace = [&] {
    if (msg_master) vec_zset(V, static_cast<int>(npack), 0.0, 0.0);
    matrix();
    return msg_master ? mat_herm_trace_product(D, V, n2) / (2 * kStep) : 0.0;
  };
  for (int k = 0; k < 3 * molecule->N; ++k) {
    molecule->xyz[k] += kStep;
    double numeric = trace();
    molecule->xyz[k] -= 2 * kStep;
    numeric -= trace();
    molecule->xyz[k] += kStep;
    if (msg_master) {
      std::printf(" g(%2d)=%20.10lf (%13.10lf)\n", k, g[k], g[k] - numeric);
      std::fflush(stdout);
    }
  }
}

}  // namespace

void int1e_test_gradient() {
  Molecule* molecule = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", molecule);
  Basis* basis2 = bas_record_read(1, "Basis2", molecule);
  const int N = molecule->N, n2 = 2 * basis->nfunc, naux = basis2->nfunc;
  const int64_t npack = static_cast<int64_t>(n2) * (n2 + 1) / 2;
  cplx *D = nullptr, *V = nullptr;
  double *c = nullptr, *g = nullptr;
  if (msg_master) {
    D = mem_alloc_n<cplx>(3 * npack);
    V = D + 2 * npack;
    for (int64_t k = 0; k < 2 * npack; ++k) D[k] = cplx(std::cos(static_cast<double>(k)), std::sin(static_cast<double>(k)));
    c = mem_alloc_n<double>(2 * static_cast<int64_t>(naux) + 3 * N);
    for (int k = 0; k < 2 * naux; ++k) c[k] = 1.0 + 0.5 * std::sin(static_cast<double>(k));
    g = c + 2 * naux;
    vec_set(g, 3 * N, 0.0);
  }
  int1e_nuclear_spinor_gradient(molecule, basis, D, g, kThreshold);
  check(molecule, D, V, g, n2, npack, [&] { int1e_nuclear_spinor(molecule, basis, V, kThreshold); });
  if (msg_master) vec_set(g, 3 * N, 0.0);
  fit_coulomb_gradient_spinor(basis, basis2, g, D, c, 1, kThreshold);
  check(molecule, D, V, g, n2, npack, [&] { fit_coulomb_matrix_spinor(basis, basis2, V, c, 1, kThreshold); });
  mem_free(molecule);
}
