// The DFT_CNO model: one pass over the density-functional energy of a
// closed-shell determinant whose Na occupied orbitals C need not be
// orthonormal, and the gradient of that energy with respect to C.
//
// With Soo = C^T S C and Doo = Soo^-1 the density of one spin is
// D = C Doo C^T, invariant under C -> C M for any invertible M. The energy
// E = 2 tr(H D) + E_J[2D] + E_xc[2D] (+ nuclear repulsion) has
// dE/dC = 4 G, G = F C Doo - S C Woo, Woo = Doo Foo Doo, Foo = C^T F C,
// where F = H + sum_K c_K (mn|K) is the Fock matrix of one spin with the
// fitted Coulomb and exchange-correlation potential c. Nothing is stored
// but the rebuilt grid and its fine weights; the results are printed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dft/grid.hpp"
#include "dft/grid_build.hpp"
#include "dft/grid_fit.hpp"
#include "dft/grid_pass.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"

using namespace scf_detail;

namespace {

// Relative size below which an eigenvalue of C^T S C makes the occupied
// orbitals linearly dependent: their inverse would amplify rounding by more
// than 1e10.
constexpr double kSingularOverlap = 1e-10;

void print_block(const char* label, const double* A, int n, int m) {
  if (!msg_master) return;
  std::printf("%s\n", label);
  mat_print(A, n, m);
}

// Master: Doo = Soo^-1 from the eigenpairs of Soo (packed, no x no); ends
// the run when Soo is singular or nearly so.
void inverse_overlap(const double* Soo, double* Doo, int no) {
  if (!msg_master) return;
  double* A = mem_alloc_n<double>(tri(no));
  double* V = mem_alloc_n<double>(static_cast<int64_t>(no) * no);
  double* e = mem_alloc_n<double>(no);
  vec_copy(A, Soo, static_cast<int>(tri(no)));
  eig_sym(A, V, e, no);
  double big = 0.0;
  for (int j = 0; j < no; ++j) big = std::fmax(big, std::fabs(e[j]));
  for (int j = 0; j < no; ++j)
    if (!(std::fabs(e[j]) > kSingularOverlap * big)) {
      std::printf("\n DFT_CNO: the occupied orbitals are linearly dependent (eigenvalue %.3e of C^T S C)\n", e[j]);
      msg_abort();
    }
  for (int j = 0; j < no; ++j) vec_scale(V + static_cast<int64_t>(j) * no, no, 1.0 / std::sqrt(std::fabs(e[j])));
  mat_mult_kernel(V, V, Doo, no, no, no, 1, -1, 0, 1.0, 0.0);
  mem_free(A);
}

}  // namespace

void scf_dft_cno(double cutij0, const char* molecule, const char* basis_name, const char* basis2_name,
                 const char* grid_name, const char* grid_W, const char* atomic_d, const char* Ca, const char*,
                 const Functional* functional, int na) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Basis* aux = bas_record_read(1, basis2_name, mol);
  const int n = basis->nfunc, m = aux->nfunc, no = na;
  const int64_t nn = tri(n), no2 = tri(no), nno = static_cast<int64_t>(n) * no;
  if (no < 1 || no > n) {
    if (msg_master) std::printf("\n DFT_CNO: %d occupied orbitals in %d basis functions\n", no, n);
    msg_abort();
  }

  double* S = master_alloc(nn);
  double* H = master_alloc(nn);
  double* D = master_alloc(nn);
  double* F = master_alloc(nn);
  double* SC = master_alloc(nno);
  double* FC = master_alloc(nno);
  double* G = master_alloc(nno);
  double* Soo = master_alloc(no2);
  double* Foo = master_alloc(no2);
  double* Doo = master_alloc(no2);
  double* Woo = master_alloc(no2);
  double* d = master_alloc(m);
  double* v = master_alloc(2 * static_cast<int64_t>(m));  // projections, then potentials (beta copy behind)
  double* L = master_alloc(tri(m));
  double* C = master_read(Ca, nno);
  double* T = master_alloc(std::max(nno, static_cast<int64_t>(no) * no));

  // S and H = T + V; the Coulomb metric of the fitting basis, factorised.
  int1e_overlap(basis, S, cutij0);
  int1e_kinetic(basis, H, cutij0);
  int1e_nuclear_attraction(mol, basis, H, cutij0);
  fit_metric_matrix(aux, L);
  if (msg_master) la_cholesky(L, m);

  // Soo = C^T S C, Doo = Soo^-1, D = C Doo C^T.
  mat_mult(S, C, SC, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(C, SC, Soo, no, n, no, -1, 1, 0, 1.0, 0.0);
  print_block("Soo:", Soo, no, 0);
  inverse_overlap(Soo, Doo, no);
  print_block("Doo:", Doo, no, 0);
  mat_mult(C, Doo, T, n, no, no, 1, 0, 1, 1.0, 0.0);
  mat_mult(T, C, D, n, no, n, 1, -1, 0, 1.0, 0.0);
  if (msg_master) std::printf("EH=%15.10lf\n", 2.0 * mat_trace(H, D, n, 0, 0));

  // b = (K|D), d = A^-1 b; E_J = 1/2 (2b).(2d).
  fit_density_projection(basis, aux, D, v, 1, cutij0);
  if (msg_master) {
    la_cholesky_solve(L, d, v, m, 1);
    std::printf("EJ=%15.10lf\n", 2.0 * vec_dot(v, d, m));
  }

  // The grid adapted to the fitted density (d for each spin), its weights.
  Grid* grid = grid_read(1, grid_name);
  double* atomic = master_read(atomic_d, m);
  grid_xc_pass_a(mol, aux, grid, d, d, atomic, *functional, 1, 1);
  if (msg_master) {
    std::printf(" grid: %8d\n", grid->npoints[0]);
    grid_write(grid_name, grid);
    // Only the fine weights follow the new grid.
    if (std::strcmp(grid_name, "Grid") == 0) grid_weights_valid(0);
  }
  const int64_t npt = grid->npoints[0];
  double* W = master_alloc(npt);
  grid_xc_pass_b(mol, aux, grid, W, nullptr, atomic, 1);
  master_write(grid_W, W, npt);

  // Exchange-correlation energies and the projection v of the potential of
  // one spin; c = A^-1 v + 2d.
  double ex = 0.0, ec = 0.0, count[2] = {0.0, 0.0};
  grid_xc_pass_c(mol, aux, grid, W, d, d, v, v + m, &ex, &ec, *functional, 1, 1, 1, count);
  grid_require_electron_count(count[0], count[1], 2 * na);
  if (msg_master) {
    std::printf("Ex=%15.10lf\n", ex);
    std::printf("Ec=%15.10lf\n", ec);
    la_cholesky_solve(L, v, v, m, 1);
    vec_axpy(v, d, m, 2.0);
    vec_copy(F, H, static_cast<int>(nn));
  }
  fit_coulomb_matrix(basis, aux, F, v, 1, cutij0);

  // Foo = C^T F C, Woo = Doo Foo Doo, G = F C Doo - S C Woo.
  mat_mult(F, C, FC, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(C, FC, Foo, no, n, no, -1, 1, 0, 1.0, 0.0);
  print_block("Foo:", Foo, no, 0);
  mat_mult(Doo, Foo, T, no, no, no, 0, 0, 1, 1.0, 0.0);
  mat_mult(T, Doo, Woo, no, no, no, 1, 0, 0, 1.0, 0.0);
  print_block("Woo:", Woo, no, 0);
  mat_mult(FC, Doo, G, n, no, no, 1, 0, 1, 1.0, 0.0);
  mat_mult(SC, Woo, G, n, no, no, 1, 0, 1, -1.0, 1.0);
  print_block("Gno:", G, n, no);
  if (msg_master) std::fflush(stdout);
  mem_free(mol);
}
