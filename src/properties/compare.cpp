// Task COMPARE: the Coulomb self-energy of the difference of two density
// matrices given in the input (groups `matrix` and `matrix1`, the form of
// the "dm>" blocks), per spin; zero exactly when the densities agree.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "integrals/twoel/coulomb.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/properties.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Only the master reads the input; the other processes return 0 at once, so the result differs
// between processes. On the master it is the number of spins supplied: 0, 1 or 2. Both records are
// written in either case, as zeros when nothing was read.
int prop_read_density_text(const char* alpha_name, const char* beta_name, const char* group, const char* alpha_var,
                           const char* beta_var, const char* nbasis_name) {
  if (!msg_master) return 0;
  const int N = store_read_int(nbasis_name);
  const int64_t nn = int64_t(N) * (N + 1) / 2;
  // One block holds both spins, so freeing A releases B as well.
  double* A = mem_alloc_n<double>(2 * nn);
  double* B = A + nn;
  vec_set(A, int(2 * nn), 0.0);
  inp_read_group(stdin, group,
                 {{alpha_var, VAR_DOUBLE, int(nn), A}, {beta_var, VAR_DOUBLE, int(nn), B}});
  const bool have_a = vec_max_abs(A, int(nn)) > 0.0, have_b = vec_max_abs(B, int(nn)) > 0.0;
  // A closed-shell density given once serves for both spins.
  if (have_a && !have_b) vec_copy(B, A, int(nn));
  if (have_b && !have_a) vec_copy(A, B, int(nn));
  store_write(alpha_name, 0, A, 8 * nn);
  store_write(beta_name, 0, B, 8 * nn);
  mem_free(A);
  // The flags were set before the copies above, so a density given once still counts as 1.
  return (have_a ? 1 : 0) + (have_b ? 1 : 0);
}

// Every process has to make this call, because the Coulomb step runs on all of them. The master
// alone reads the densities, prints and fills out, which may be null.
void prop_compare_densities(const char* molecule, const char* basis_name, const char* Da0, const char* Db0,
                            const char* Da1, const char* Db1, double* out) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = basis->nfunc;
  const int64_t nn = int64_t(N) * (N + 1) / 2;
  double* d = mem_alloc_n<double>(4 * nn);  // dA, dB, J(dA), J(dB)
  double* J = d + 2 * nn;
  vec_set(d, int(4 * nn), 0.0);
  if (msg_master) {
    double* t = mem_alloc_n<double>(nn);
    const char* first[2] = {Da0, Db0};
    const char* second[2] = {Da1, Db1};
    for (int s = 0; s < 2; ++s) {
      store_read(first[s], 0, d + s * nn, 8 * nn);
      store_read(second[s], 0, t, 8 * nn);
      // d becomes first minus second. The order does not affect the result, which is quadratic in
      // d.
      vec_axpy(d + s * nn, t, int(nn), -1.0);
    }
    mem_free(t);
  }
  int2e_coulomb_matrix_direct(basis, J, d, 2, 1e-15);
  if (msg_master) {
    // Half the trace of J(d) with d, spin by spin and without an alpha-beta cross term. Doubling a
    // difference makes its value four times as large.
    const double ra = 0.5 * mat_trace(J, d, N, 0, 0), rb = 0.5 * mat_trace(J + nn, d + nn, N, 0, 0);
    std::printf(" ra=%12.10lf\n", ra);
    std::printf(" rb=%12.10lf\n", rb);
    std::fflush(stdout);
    if (out != nullptr) out[0] = ra, out[1] = rb;
  }
  mem_free(mol);
}
