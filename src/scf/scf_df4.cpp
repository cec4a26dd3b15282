// Density-functional SCF over complex two-component spinors (N = 2n spinor
// functions, every occupied spinor singly occupied) and its nuclear
// gradient. The Coulomb and exchange-correlation potentials are fitted in
// the auxiliary basis; the functional sees the fitted total density split
// evenly over the two spins. DIIS over at most 8 Fock matrices; new
// orbitals diagonalise the extrapolated Fock matrix in the basis of the
// current ones (no orthogonaliser of the metric is formed, so the start
// orbitals must be orthonormal in it).
//
// Complex matrices: packed Hermitian (code 0 of runtime/linalg/mat.hpp) or
// N x N by columns, orbital j in column j. Store entries of the loop:
// "df4.S" metric, "df4.H" one-electron Hamiltonian, "df4.F" Fock matrix,
// "df4.C0" the start orbitals (the fixed basis of the residuals), "df4.FI"
// and "df4.GI" 8 slots of one packed matrix each (Fock and residual
// histories). The named density and energy-weighted density stay for the
// gradient.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dft/grid.hpp"
#include "dft/grid_build.hpp"
#include "dft/grid_fit.hpp"
#include "dft/xc_gradient.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"

using namespace scf_detail;

namespace {

constexpr int kHistory = 8;  // DIIS slots

cplx* zalloc(int64_t count) { return mem_alloc_n<cplx>(std::max<int64_t>(count, 1)); }

void zread(const char* name, cplx* x, int64_t count, int64_t off = 0) {
  store_read(name, 16 * off, x, 16 * count);
}
void zwrite(const char* name, const cplx* x, int64_t count, int64_t off = 0) {
  store_write(name, 16 * off, x, 16 * count);
}

// Master: D = C_occ C_occ^H (packed) from the first nocc columns of C.
void df4_density(const char* D, const char* C, int nocc, int N) {
  if (!msg_master) return;
  cplx* c = zalloc(static_cast<int64_t>(N) * nocc);
  cplx* d = zalloc(tri(N));
  zread(C, c, static_cast<int64_t>(N) * nocc);
  mat_zmult_kernel(c, c, d, N, nocc, N, 1, -1, 0, 1.0, 0.0, 0.0, 0.0);
  zwrite(D, d, tri(N));
  mem_free(c);
}

// Master: W = - sum_{i < nocc} e_i c_i c_i^H (packed).
void df4_weighted_density(const char* W, const char* C, const char* e, int nocc, int N) {
  if (!msg_master) return;
  cplx* c = zalloc(static_cast<int64_t>(N) * nocc);
  cplx* ce = zalloc(static_cast<int64_t>(N) * nocc);
  cplx* w = zalloc(tri(N));
  double* eps = mem_alloc_n<double>(N);
  zread(C, c, static_cast<int64_t>(N) * nocc);
  store_read(e, 0, eps, 8 * static_cast<int64_t>(N));
  for (int i = 0; i < nocc; ++i)
    for (int k = 0; k < N; ++k) ce[k + static_cast<int64_t>(i) * N] = -eps[i] * c[k + static_cast<int64_t>(i) * N];
  mat_zmult_kernel(ce, c, w, N, nocc, N, 1, -1, 0, 1.0, 0.0, 0.0, 0.0);
  zwrite(W, w, tri(N));
  mem_free(c);
}

// Master: R = A B^H - B A^H with A = C0^H S C_occ, B = C0^H F C_occ, the
// commutator D F - F D in the orthonormal basis of C0; packed into slot k
// of history; *norm = sqrt(sum |R_ij|^2) over the packed triangle.
void df4_residual(const char* history, const char* F, const char* S, const char* C, const char* C0, double* norm,
                  int nocc, int N, int slot) {
  if (!msg_master) return;
  const int64_t NN = static_cast<int64_t>(N) * N, No = static_cast<int64_t>(N) * nocc;
  cplx* c0 = zalloc(NN);
  cplx* c = zalloc(No);
  cplx* M = zalloc(tri(N));
  cplx* T = zalloc(No);
  cplx* A = zalloc(No);
  cplx* B = zalloc(No);
  cplx* R = zalloc(NN);
  cplx* r = zalloc(tri(N));
  zread(C0, c0, NN);
  zread(C, c, No);
  for (int pass = 0; pass < 2; ++pass) {
    zread(pass == 0 ? S : F, M, tri(N));
    mat_zmult_kernel(M, c, T, N, N, nocc, 0, 1, 1, 1.0, 0.0, 0.0, 0.0);
    mat_zmult_kernel(c0, T, pass == 0 ? A : B, N, N, nocc, -1, 1, 1, 1.0, 0.0, 0.0, 0.0);
  }
  mat_zmult_kernel(A, B, R, N, nocc, N, 1, -1, 1, 1.0, 0.0, 0.0, 0.0);
  mat_zmult_kernel(B, A, R, N, nocc, N, 1, -1, 1, -1.0, 0.0, 1.0, 0.0);
  // Packed as the Hermitian code stores it: position j(j+1)/2 + i (i <= j)
  // holds element (i, j).
  double s = 0.0;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i <= j; ++i) {
      const cplx x = R[i + static_cast<int64_t>(j) * N];
      r[tri(j) + i] = x;
      s += std::norm(x);
    }
  *norm = std::sqrt(s);
  zwrite(history, r, tri(N), static_cast<int64_t>(slot) * tri(N));
  mem_free(c0);
}

// Master: w = DIIS weights of the m stored residuals; F = sum_i w_i F_i.
void df4_diis(const char* GI, const char* FI, const char* F, int N, int m) {
  if (!msg_master) return;
  const int64_t nn = tri(N);
  cplx* g = zalloc(static_cast<int64_t>(m) * nn);
  double* B = mem_alloc_n<double>(tri(m));
  double* w = mem_alloc_n<double>(m);
  zread(GI, g, static_cast<int64_t>(m) * nn);
  // B_ij = Re sum conj(G_i) G_j over the packed elements.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      const cplx* gi = g + i * nn;
      const cplx* gj = g + j * nn;
      for (int64_t k = 0; k < nn; ++k) s += gi[k].real() * gj[k].real() + gi[k].imag() * gj[k].imag();
      B[tri(i) + j] = s;
    }
  scf_diis_weights(B, w, m);
  std::printf("w:\n");
  mat_print(w, 1, m);
  cplx* f = zalloc(nn);
  cplx* fi = zalloc(nn);
  vec_zset(f, nn, 0.0, 0.0);
  for (int i = 0; i < m; ++i) {
    zread(FI, fi, nn, static_cast<int64_t>(i) * nn);
    for (int64_t k = 0; k < nn; ++k) f[k] += w[i] * fi[k];
  }
  zwrite(F, f, nn);
  mem_free(g);
}

// Master: F' = C^H F C, its eigenpairs, C := C U, e := the eigenvalues.
void df4_diagonalize(const char* F, const char* C, const char* e, int N) {
  if (!msg_master) return;
  const int64_t NN = static_cast<int64_t>(N) * N;
  cplx* f = zalloc(tri(N));
  cplx* c = zalloc(NN);
  cplx* T = zalloc(NN);
  cplx* U = zalloc(NN);
  double* eps = mem_alloc_n<double>(N);
  zread(F, f, tri(N));
  zread(C, c, NN);
  mat_zmult_kernel(f, c, T, N, N, N, 0, 1, 1, 1.0, 0.0, 0.0, 0.0);
  mat_zmult_kernel(c, T, f, N, N, N, -1, 1, 0, 1.0, 0.0, 0.0, 0.0);
  eig_herm(f, U, eps, N);
  mat_zmult_kernel(c, U, T, N, N, N, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
  zwrite(C, T, NN);
  store_write(e, 0, eps, 8 * static_cast<int64_t>(N));
  std::printf("e:\n");
  mat_print(eps, N, 1);
  mem_free(f);
}

// Master: the start orbitals orthonormal in this run's metric "df4.S".
// The residual is the commutator in their basis and the new orbitals are
// rotations of them, so a departure from orthonormality stays in every
// residual as a floor. The guess orthonormalises by one Gram-Schmidt pass
// against a metric of other integral cut-offs (1.5e-12 from orthonormal in
// this one for HCl); twice here gives rounding (4e-15).
void df4_orthonormalize_start(const char* C, int N) {
  if (!msg_master) return;
  cplx* c = zalloc(static_cast<int64_t>(N) * N);
  cplx* s = zalloc(tri(N));
  zread(C, c, static_cast<int64_t>(N) * N);
  zread("df4.S", s, tri(N));
  for (int pass = 0; pass < 2; ++pass) vec_zorthonormalize_metric(s, c, N);
  zwrite(C, c, static_cast<int64_t>(N) * N);
  mem_free(c);
}

struct Df4Names {
  const char *molecule, *basis, *basis2, *D, *d, *fa;
};

// set_up non-zero: "df4.S" and "df4.H". Otherwise one Fock build from the
// density into "df4.F"; *energy (master) the total energy. Collective.
void df4_setup(const Df4Names& nm, const Functional* functional, double cut, int set_up, double* energy) {
  Molecule* mol = mol_record_read(1, nm.molecule);
  Basis* basis = bas_record_read(1, nm.basis, mol);
  const int N = 2 * basis->nfunc;
  const int64_t nn = tri(N);
  if (set_up) {
    cplx* S = msg_master ? zalloc(nn) : nullptr;
    cplx* H = msg_master ? zalloc(nn) : nullptr;
    int1e_spinor_st(basis, S, cut);
    int1e_spinor_st_b(basis, H, cut);
    int1e_nuclear_spinor(mol, basis, H, cut);
    if (msg_master) {
      zwrite("df4.S", S, nn);
      zwrite("df4.H", H, nn);
    }
    mem_free(mol);
    return;
  }
  Basis* aux = bas_record_read(1, nm.basis2, mol);
  const int m = aux->nfunc;
  cplx* F = msg_master ? zalloc(nn) : nullptr;
  cplx* D = msg_master ? zalloc(nn) : nullptr;
  if (msg_master) zread("df4.H", F, nn);

  // The metric factor (rebuilt with the records in every build).
  double* L = store_metric_factor(aux, m, "invA");
  if (msg_master) {
    zread(nm.D, D, nn);
    std::printf("H=%14.8lf\n", mat_herm_trace_product(D, F, N));
  }
  const double eH = msg_master ? mat_herm_trace_product(D, F, N) : 0.0;

  // x = A^-1 p, E_J = x.p / 2; each spin sees x / 2.
  double* p = master_alloc(m);
  double* x = master_alloc(m);
  double* xh = master_alloc(m);
  fit_density_projection_spinor(basis, aux, D, p, 1, cut);
  double EJ = 0.0;
  if (msg_master) {
    la_cholesky_solve(L, x, p, m, 1);
    EJ = 0.5 * vec_dot(x, p, m);
    std::printf("J=%14.8lf\n", EJ);
    vec_copy(xh, x, m);
    vec_scale(xh, m, 0.5);
  }
  double* atomic = master_read("atomic_d", m);
  Grid* grid = grid_read(1, "Grid");
  grid_xc_pass_a(mol, aux, grid, xh, xh, atomic, *functional, 1, 1);
  if (msg_master) {
    std::printf(" grid: %8d\n", grid->npoints[0]);
    grid_write("Grid", grid);
  }
  const int64_t npt = grid->npoints[0];
  double* W = master_alloc(npt);
  grid_xc_pass_b(mol, aux, grid, W, nullptr, atomic, 1);
  master_write("grid_W", W, npt);

  double* v = master_alloc(2 * static_cast<int64_t>(m));
  double ex = 0.0, ec = 0.0;
  grid_xc_pass_c(mol, aux, grid, W, xh, xh, v, v + m, &ex, &ec, *functional, 1, 1, 1);
  const double enn = int2e_nuclear_repulsion(nullptr, nullptr, mol->xyz, mol->charge, mol->N);
  if (msg_master) {
    const double E = EJ + eH + ex + ec + enn;
    *energy = E;
    std::printf("E=%14.8lf\n", E);
    la_cholesky_solve(L, v, v, m, 1);
    vec_axpy(v, x, m, 1.0);
    store_write(nm.d, 0, x, 8 * static_cast<int64_t>(m));
    store_write(nm.fa, 0, v, 8 * static_cast<int64_t>(m));
  }
  fit_coulomb_matrix_spinor(basis, aux, F, v, 1, cut);
  if (msg_master) zwrite("df4.F", F, nn);
  mem_free(mol);
}

}  // namespace

void scf_run_df4(const double* cutij, const double* convergence, const char* molecule, const char* basis_name,
                 const char* basis2, const char* Ca, const char* ea, const char* D, const char* W, const char* d,
                 const char* fa, const Functional* functional, int nelec, int nbasis2, int iterations) {
  const int N = nbasis2, nocc = nelec;
  const int64_t nn = tri(N), NN = static_cast<int64_t>(N) * N;
  const Df4Names nm{molecule, basis_name, basis2, D, d, fa};
  if (msg_master) {
    // What every Fock build writes exists before the work entries, so that
    // these can be freed from the top of the store.
    Molecule* mol = mol_record_read(0, molecule);
    Basis* aux = bas_record_read(0, basis2, mol);
    const int64_t m = aux->nfunc;
    for (auto [name, bytes] : {std::pair{"invA", 8 * tri(m)}, {d, 8 * m}, {fa, 8 * m}, {"Energy", int64_t{8}}, {"scf_converged", int64_t{4}}})
      if (!store_exists(name)) store_alloc(name, bytes);
    mem_free(mol);
    store_alloc(D, 16 * nn);
    store_alloc(W, 16 * nn);
    store_alloc("df4.S", 16 * nn);
    store_alloc("df4.H", 16 * nn);
    store_alloc("df4.F", 16 * nn);
    store_alloc("df4.C0", 16 * NN);
    store_alloc("df4.FI", 16 * kHistory * nn);
    store_alloc("df4.GI", 16 * kHistory * nn);
  }
  df4_setup(nm, functional, cutij[0], 1, nullptr);
  df4_orthonormalize_start(Ca, N);
  if (msg_master) store_copy("df4.C0", Ca, 0, 0, 16 * NN);

  int32_t converged = 0;
  int m = 0, k = 0;
  double g = 0.0;
  for (int it = 0; it < iterations; ++it) {
    m = std::min(m + 1, kHistory);
    df4_density(D, Ca, nocc, N);
    double E = 0.0;
    g = 0.0;
    df4_setup(nm, functional, cutij[0], 0, &E);
    if (msg_master) {
      store_copy("df4.FI", "df4.F", 16 * static_cast<int64_t>(k) * nn, 0, 16 * nn);
      df4_residual("df4.GI", "df4.F", "df4.S", Ca, "df4.C0", &g, nocc, N, k);
      store_write_double("Energy", E);
      std::printf(" It=%2d: E=%22.15e g=%8.1e\n", it, E, g);
      std::fflush(stdout);
    }
    if (converged) break;
    df4_diis("df4.GI", "df4.FI", "df4.F", N, m);
    timer_op("Diagonalization", '-');
    df4_diagonalize("df4.F", Ca, ea, N);
    timer_op("Diagonalization", '+');
    k = (k + 1) % kHistory;
    if (msg_master && g <= convergence[0]) {
      converged = 1;
      std::printf(" converged!\n");
    }
    if (msg_master) std::fflush(stdout);
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }
  df4_weighted_density(W, Ca, ea, nocc, N);
  if (msg_master) {
    if (!converged) std::printf(" no convergence after %d iterations\n", iterations);
    store_write_int("scf_converged", converged);
    store_write_double("scf_Gmax", g);  // the residual of the last iteration
    for (const char* s : {"df4.GI", "df4.FI", "df4.C0", "df4.F", "df4.H", "df4.S"}) store_free(s);
    std::fflush(stdout);
  }
}

void scf_gradient_df4(const double* cutij, const char* molecule, const char* basis_name, const char* basis2,
                      const char* grid_name, const char* D, const char* W, const char* d, const char* fa,
                      const char* atomic_d, const char* gradient, const Functional* functional) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  Grid* grid = grid_read(1, grid_name);
  const int N = 2 * basis->nfunc, natom = mol->N, m = aux->nfunc;
  const double cut = cutij[0];
  const int64_t nn = tri(N);

  // Nuclear repulsion; c = x/2 - v for the metric term.
  timer_op("One-Electron Gradient", '0');
  double* G = master_alloc(3 * static_cast<int64_t>(natom));
  if (msg_master) vec_set(G, 3 * natom, 0.0);
  int2e_nuclear_repulsion(G, nullptr, mol->xyz, mol->charge, natom);
  double* atomic = master_read(atomic_d, m);
  double* x = master_read(d, m);
  double* v = master_read(fa, m);
  double* c = master_alloc(m);
  cplx* P = msg_master ? zalloc(nn) : nullptr;
  if (msg_master) {
    for (int k = 0; k < m; ++k) c[k] = 0.5 * x[k] - v[k];
    zread(W, P, nn);
  }
  int1e_spinor_gradient(basis, P, G, cut);
  if (msg_master) zread(D, P, nn);
  int1e_spinor_gradient_b(basis, P, G, cut);
  int1e_nuclear_spinor_gradient(mol, basis, P, G, cut);
  timer_op("One-Electron Gradient", 'r');

  timer_op("Coulomb-type Gradient", '0');
  fit_coulomb_gradient_spinor(basis, aux, G, P, v, 1, cut);
  fit_metric_gradient(aux, x, c, G, 1);
  timer_op("Coulomb-type Gradient", 'r');

  if (msg_master) vec_scale(x, m, 0.5);
  timer_op("Ex. - Corr.  Gradient", '0');
  grid_xc_gradient_pass(mol, aux, grid, x, x, atomic, G, *functional, 1, 1);
  timer_op("Ex. - Corr.  Gradient", 'r');
  if (msg_master) store_write(gradient, 0, G, 24 * static_cast<int64_t>(natom));
  mem_free(mol);
}
