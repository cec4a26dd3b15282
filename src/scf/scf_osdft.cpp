// The open-shell singlet density-functional model: Na - 1 doubly occupied
// orbitals and two singly occupied orbitals a, b in one set of orbitals.
// The energy E = 2 E_M - E_T combines the mixed determinant M (a up, b down)
// and the triplet determinant T (a and b up), both built from the same
// orbitals; it is minimised by direct orbital rotations with quasi-Newton
// steps. Coulomb and exchange-correlation potentials are fitted in the
// auxiliary basis.
//
// Orbital spaces (n functions, nc = Na - 1): closed 0 .. nc-1, a = nc,
// b = nc + 1, nv = n - nc - 2 virtual. Rotation vectors: virtual-closed
// (v, i) at i nv + v, open-closed (k, i) at 2i + k, virtual-open (v, k) at
// k nv + v, then the open-open angle. Per-determinant store arrays hold M,
// then T. A rotation by the angle t of the lower orbital p with the upper
// orbital q makes p' = cos t p + sin t q, q' = cos t q - sin t p; the
// gradient element is a quarter of dE/dt.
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
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/timer.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"
#include "scf/store_steps.hpp"

using namespace scf_detail;

namespace {

// Energy terms of both determinants: [0] M, [1] T.
struct PairEnergies {
  double total[2], one[2], coulomb[2], ex[2], ec[2];
  double electrons[4];  // per determinant: the grid's electron count, the count its density holds
};

struct Sizes {
  int n, nc, nv, m;
  int64_t nn, nrot;
};

Sizes sizes(int n, int nc, int m) {
  const int nv = n - nc - 2;
  return {n, nc, nv, m, tri(n), static_cast<int64_t>(nc) * nv + 2 * nc + 2 * nv + 1};
}

void osdft_setup(const char* molecule, const char* ecp, const char* basis_name, const char* basis2_name,
                 const char* S, const char* H0, double cut, const char* invA, double* enn) {
  double moments[9];
  double e = 0.0;
  int1e_one_electron_integrals(molecule, ecp, basis_name, S, H0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &e, nullptr, moments, 0, cut);
  msg_op(&e, 1, MSG_DOUBLE, 0, 'b');
  *enn = e;
  Molecule* mol = mol_record_read(1, molecule);
  Basis* aux = bas_record_read(1, basis2_name, mol);
  const int m = aux->nfunc;
  timer_op("Inversion of V-Matrix", '0');
  timer_op("Inversion of V-Matrix", '-');
  store_metric_factor(aux, m, invA);
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
  mem_free(mol);
}

// Densities, fits, exchange-correlation potentials, Fock matrices and the
// energies of both determinants.
void osdft_grid_fit(const char* molecule, const char* basis_name, const char* basis2_name, const char* grid_name,
                    const char* Fa, const char* Fb, double cut, const char* Da, const char* Db, const char* Ca,
                    const char* H0, const char* invA, const char* fa, const char* fb, const char* da,
                    const char* db, const char* atomic_d, const char* grid_W, const char* grid_W1,
                    PairEnergies* out, double enn, const Functional* functional, int nc, int rebuild,
                    int new_weights) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Basis* aux = bas_record_read(1, basis2_name, mol);
  Grid* grid = grid_read(1, grid_name);
  const int n = basis->nfunc, m = aux->nfunc;
  const int64_t nn = tri(n);
  // Densities in the order Ma, Ta, Mb, Tb (the layout of "Da" then "Db").
  double* D = master_alloc(4 * nn);
  double* H = master_read(H0, nn);
  double* b = master_alloc(4 * static_cast<int64_t>(m));
  double* d = master_alloc(4 * static_cast<int64_t>(m));
  double* v = master_alloc(4 * static_cast<int64_t>(m));
  double* L = master_read(invA, tri(m));
  double* atomic = master_read(atomic_d, m);
  if (msg_master) {
    double* C = mem_alloc_n<double>(static_cast<int64_t>(n) * (nc + 2));
    store_read(Ca, 0, C, 8 * static_cast<int64_t>(n) * (nc + 2));
    double* Dma = D;
    double* Dta = D + nn;
    double* Dmb = D + 2 * nn;
    double* Dtb = D + 3 * nn;
    if (nc > 0)
      mat_mult_kernel(C, C, Dtb, n, nc, n, 1, -1, 0, 1.0, 0.0);
    else
      vec_set(Dtb, static_cast<int>(nn), 0.0);
    const double* a = C + static_cast<int64_t>(nc) * n;
    const double* bo = a + n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const int64_t ij = tri(i) + j;
        Dma[ij] = Dtb[ij] + a[i] * a[j];
        Dmb[ij] = Dtb[ij] + bo[i] * bo[j];
        Dta[ij] = Dma[ij] + bo[i] * bo[j];
      }
    mem_free(C);
    store_write(Da, 0, D, 16 * nn);
    store_write(Db, 0, D + 2 * nn, 16 * nn);
    for (int k = 0; k < 2; ++k) {
      out->one[k] = mat_trace(H, D + k * nn, n, 0, 0) + mat_trace(H, D + (2 + k) * nn, n, 0, 0);
    }
  }
  fit_density_projection(basis, aux, D, b, 4, cut);
  if (msg_master) {
    la_cholesky_solve(L, d, b, m, 4);
    store_write(da, 0, d, 16 * static_cast<int64_t>(m));
    store_write(db, 0, d + 2 * m, 16 * static_cast<int64_t>(m));
    for (int k = 0; k < 2; ++k) {
      // E_J = 1/2 (b_alpha + b_beta).(d_alpha + d_beta).
      const double* ba = b + static_cast<int64_t>(k) * m;
      const double* bb = b + static_cast<int64_t>(2 + k) * m;
      const double* xa = d + static_cast<int64_t>(k) * m;
      const double* xb = d + static_cast<int64_t>(2 + k) * m;
      out->coulomb[k] = 0.5 * (vec_dot(ba, xa, m) + vec_dot(ba, xb, m) + vec_dot(bb, xa, m) + vec_dot(bb, xb, m));
    }
  }

  // Grid (the triplet densities shape it) and weights.
  if (rebuild) {
    grid_xc_pass_a(mol, aux, grid, msg_master ? d + m : nullptr, msg_master ? d + 3 * m : nullptr, atomic,
                   *functional, 0, 1);
    if (msg_master) {
      std::printf(" Grid: %8d points\n", grid->npoints[0]);
      std::fflush(stdout);
      grid_write(grid_name, grid);
    }
  }
  const int64_t npt = grid->npoints[0];
  double* W = master_alloc(npt);
  if (new_weights) {
    const int64_t npt1 = grid->npoints[1];
    double* W1 = master_alloc(npt1);
    grid_xc_pass_b(mol, aux, grid, W1, nullptr, atomic, 0);
    if (msg_master) store_write(grid_W1, 0, W1, 8 * npt1);
    master_free(W1);
    grid_xc_pass_b(mol, aux, grid, W, nullptr, atomic, 1);
    if (msg_master) store_write(grid_W, 0, W, 8 * npt);
    if (std::strcmp(grid_name, "Grid") == 0 && std::strcmp(grid_W, "grid_W") == 0) grid_weights_valid(1);
  } else if (msg_master) {
    store_read(grid_W, 0, W, 8 * npt);
  }

  // Exchange-correlation energies and potential projections of M and T
  // (alpha sets d[0..1], beta sets d[2..3]).
  double ex[2] = {0.0, 0.0}, ec[2] = {0.0, 0.0};
  grid_xc_pass_c(mol, aux, grid, W, d, msg_master ? d + 2 * m : nullptr, v, msg_master ? v + 2 * m : nullptr, ex,
                 ec, *functional, 2, 0, 1, out->electrons);
  double* c = master_alloc(4 * static_cast<int64_t>(m));
  if (msg_master) {
    la_cholesky_solve(L, c, v, m, 4);
    for (int k = 0; k < 2; ++k)
      for (int s = 0; s < 2; ++s) {
        double* ck = c + static_cast<int64_t>(2 * s + k) * m;
        vec_axpy(ck, d + static_cast<int64_t>(k) * m, m, 1.0);
        vec_axpy(ck, d + static_cast<int64_t>(2 + k) * m, m, 1.0);
      }
    store_write(fa, 0, c, 16 * static_cast<int64_t>(m));
    store_write(fb, 0, c + 2 * m, 16 * static_cast<int64_t>(m));
  }

  // Fock-type matrices H0 + sum_K c_K (mn|K), order Ma, Ta, Mb, Tb.
  double* F = master_alloc(4 * nn);
  if (msg_master)
    for (int k = 0; k < 4; ++k) vec_copy(F + k * nn, H, static_cast<int>(nn));
  fit_coulomb_matrix(basis, aux, F, c, 4, cut);
  if (msg_master) {
    store_write(Fa, 0, F, 16 * nn);
    store_write(Fb, 0, F + 2 * nn, 16 * nn);
    for (int k = 0; k < 2; ++k) {
      out->ex[k] = ex[k];
      out->ec[k] = ec[k];
      out->total[k] = out->one[k] + enn + out->coulomb[k] + ex[k] + ec[k];
    }
  }
  mem_free(mol);
}

// The generalised Fock products A = (F_c Cc, (F_Ma - F_Ta/2) a,
// (F_Mb - F_Ta/2) b) (n x (nc + 2)) and, when Fc is given, F_c itself
// (packed). Master.
void osdft_fock_products(const double* F, const double* C, double* A, double* Fc, const Sizes& z) {
  const int64_t nn = z.nn;
  const double* Fma = F;
  const double* Fta = F + nn;
  const double* Fmb = F + 2 * nn;
  const double* Ftb = F + 3 * nn;
  for (int64_t k = 0; k < nn; ++k) Fc[k] = Fma[k] + Fmb[k] - 0.5 * (Fta[k] + Ftb[k]);
  if (z.nc > 0) mat_mult_kernel(Fc, C, A, z.n, z.n, z.nc, 0, 1, 1, 1.0, 0.0);
  double* w = Fc + nn;  // scratch of nn doubles after Fc
  for (int k = 0; k < 2; ++k) {
    const double* Fm = k == 0 ? Fma : Fmb;
    for (int64_t q = 0; q < nn; ++q) w[q] = Fm[q] - 0.5 * Fta[q];
    mat_mult_kernel(w, C + static_cast<int64_t>(z.nc + k) * z.n, A + static_cast<int64_t>(z.nc + k) * z.n, z.n,
                    z.n, 1, 0, 1, 1, 1.0, 0.0);
  }
}

// Rotates the orbitals p (lower) and q (upper) of C by the angle t.
void rotate_pair(double* C, int n, int p, int q, double t) {
  if (t == 0.0) return;
  vec_rotate(C + static_cast<int64_t>(p) * n, C + static_cast<int64_t>(q) * n, n, std::sin(t), std::cos(t));
}

// Master arena arrays of osdft_fock_products: F (the packed pairs of Fa,
// then Fb, read), the first ncol orbitals C (read), Fc, A.
struct FockArrays {
  double *F, *C, *Fc, *A;
};

FockArrays read_fock_arrays(const char* Ca, const char* Fa, const char* Fb, const Sizes& z, int ncol) {
  const int64_t nn = z.nn, ncoef = static_cast<int64_t>(z.n) * ncol;
  FockArrays a;
  a.F = mem_alloc_n<double>(4 * nn);
  store_read(Fa, 0, a.F, 16 * nn);
  store_read(Fb, 0, a.F + 2 * nn, 16 * nn);
  a.C = mem_alloc_n<double>(ncoef);
  store_read(Ca, 0, a.C, 8 * ncoef);
  a.Fc = mem_alloc_n<double>(2 * nn);
  a.A = mem_alloc_n<double>(static_cast<int64_t>(z.n) * (z.nc + 2));
  return a;
}

// Gradient (slot 0 of G) and, with full set, semi-canonical orbitals, their
// energies and the preconditioner (slot 0 of Z). Collective (the master
// works, the others wait for *gmax).
void osdft_orbital_gradient(const char* G, const char* Z, const char* Ca, const char* ea, const char* Fa,
                            const char* Fb, double* gmax, const Sizes& z, int full) {
  double g_max = 0.0;
  if (msg_master) {
    const int n = z.n, nc = z.nc, nv = z.nv;
    const FockArrays fa = read_fock_arrays(Ca, Fa, Fb, z, n);
    double *F = fa.F, *C = fa.C, *Fc = fa.Fc, *A = fa.A;
    double* g = mem_alloc_n<double>(std::max<int64_t>(z.nrot, 1));
    osdft_fock_products(F, C, A, Fc, z);
    if (full) {
      // Semi-canonical closed and virtual orbitals: eigenvectors of F_c in
      // each space.
      double* e = mem_alloc_n<double>(n);
      const int64_t big = std::max(nc, nv);
      double* T = mem_alloc_n<double>(static_cast<int64_t>(n) * std::max<int64_t>(big, 1));
      double* P = mem_alloc_n<double>(std::max<int64_t>(tri(big), 1));
      double* V = mem_alloc_n<double>(std::max<int64_t>(big * big, 1));
      double* R = mem_alloc_n<double>(static_cast<int64_t>(n) * std::max<int64_t>(big, 1));
      for (int space = 0; space < 2; ++space) {
        const int off = space == 0 ? 0 : nc + 2;
        const int cnt = space == 0 ? nc : nv;
        if (cnt == 0) continue;
        double* Cs = C + static_cast<int64_t>(off) * n;
        mat_mult_kernel(Fc, Cs, T, n, n, cnt, 0, 1, 1, 1.0, 0.0);
        mat_mult_kernel(Cs, T, P, cnt, n, cnt, -1, 1, 0, 1.0, 0.0);
        eig_sym(P, V, e + off, cnt);
        mat_mult_kernel(Cs, V, R, n, cnt, cnt, 1, 1, 1, 1.0, 0.0);
        vec_copy(Cs, R, n * cnt);
      }
      for (int k = 0; k < 2; ++k) {
        const double* o = C + static_cast<int64_t>(nc + k) * n;
        mat_mult_kernel(Fc, o, T, n, n, 1, 0, 1, 1, 1.0, 0.0);
        e[nc + k] = vec_dot(o, T, n);
      }
      store_write(Ca, 0, C, 8 * static_cast<int64_t>(n) * n);
      store_write(ea, 0, e, 8 * static_cast<int64_t>(n));
      // The products with the new closed orbitals.
      osdft_fock_products(F, C, A, Fc, z);
      // Preconditioner: 1 / (difference + shift), the shift raising the
      // smallest difference to 0.125.
      double* dz = g;
      int64_t q = 0;
      for (int i = 0; i < nc; ++i)
        for (int v = 0; v < nv; ++v) dz[q++] = e[nc + 2 + v] - e[i];
      for (int i = 0; i < nc; ++i)
        for (int k = 0; k < 2; ++k) dz[q++] = e[nc + k] - e[i];
      for (int k = 0; k < 2; ++k)
        for (int v = 0; v < nv; ++v) dz[q++] = e[nc + 2 + v] - e[nc + k];
      dz[q++] = std::fabs(e[nc + 1] - e[nc]);
      double lo = dz[0];
      for (int64_t k = 1; k < q; ++k) lo = std::min(lo, dz[k]);
      const double shift = std::max(0.0, 0.125 - lo);
      for (int64_t k = 0; k < q; ++k) dz[k] = 1.0 / (dz[k] + shift);
      store_write(Z, 0, dz, 8 * z.nrot);
      mem_free(e);
    }
    // Gradient blocks.
    const double* Cc = C;
    const double* a = C + static_cast<int64_t>(nc) * n;
    const double* bo = a + n;
    const double* Cv = C + static_cast<int64_t>(nc + 2) * n;
    const double* Ac = A;
    const double* Aa = A + static_cast<int64_t>(nc) * n;
    const double* Ab = Aa + n;
    int64_t q = 0;
    for (int i = 0; i < nc; ++i)
      for (int v = 0; v < nv; ++v)
        g[q++] = vec_dot(Cv + static_cast<int64_t>(v) * n, Ac + static_cast<int64_t>(i) * n, n);
    for (int i = 0; i < nc; ++i) {
      const double* ci = Cc + static_cast<int64_t>(i) * n;
      const double* ai = Ac + static_cast<int64_t>(i) * n;
      g[q++] = vec_dot(a, ai, n) - vec_dot(Aa, ci, n);
      g[q++] = vec_dot(bo, ai, n) - vec_dot(Ab, ci, n);
    }
    for (int k = 0; k < 2; ++k)
      for (int v = 0; v < nv; ++v) g[q++] = vec_dot(Cv + static_cast<int64_t>(v) * n, k == 0 ? Aa : Ab, n);
    g[q++] = vec_dot(bo, Aa, n) - vec_dot(Ab, a, n);
    g_max = vec_max_abs(g, static_cast<int>(q));
    store_write(G, 0, g, 8 * z.nrot);
    mem_free(F);
  }
  msg_op(&g_max, 1, MSG_DOUBLE, 0, 'b');
  *gmax = g_max;
}

// Plane rotations by the step X: virtual-closed, open-closed, virtual-open,
// then the open-open angle. Master.
void osdft_rotate_orbitals(const char* X, const char* Ca, const Sizes& z) {
  if (!msg_master) return;
  const int n = z.n, nc = z.nc, nv = z.nv;
  double* C = mem_alloc_n<double>(static_cast<int64_t>(n) * n);
  double* x = mem_alloc_n<double>(std::max<int64_t>(z.nrot, 1));
  store_read(Ca, 0, C, 8 * static_cast<int64_t>(n) * n);
  store_read(X, 0, x, 8 * z.nrot);
  int64_t q = 0;
  for (int i = 0; i < nc; ++i)
    for (int v = 0; v < nv; ++v) rotate_pair(C, n, i, nc + 2 + v, x[q++]);
  for (int i = 0; i < nc; ++i)
    for (int k = 0; k < 2; ++k) rotate_pair(C, n, i, nc + k, x[q++]);
  for (int k = 0; k < 2; ++k)
    for (int v = 0; v < nv; ++v) rotate_pair(C, n, nc + k, nc + 2 + v, x[q++]);
  rotate_pair(C, n, nc, nc + 1, x[q++]);
  store_write(Ca, 0, C, 8 * static_cast<int64_t>(n) * n);
  mem_free(C);
}

// "W" = -2 Co L Co^T, L the lower triangle of Co^T A expanded
// symmetrically (minus the energy-weighted density). Master.
void osdft_energy_weighted_density(const char* Wname, const char* Ca, const char* Fa, const char* Fb,
                                   const Sizes& z) {
  if (!msg_master) return;
  const int n = z.n, no = z.nc + 2;
  const int64_t nn = z.nn;
  const FockArrays fa = read_fock_arrays(Ca, Fa, Fb, z, no);
  double *F = fa.F, *C = fa.C, *Fc = fa.Fc, *A = fa.A;
  osdft_fock_products(F, C, A, Fc, z);
  double* L = mem_alloc_n<double>(tri(no));
  for (int i = 0; i < no; ++i)
    for (int j = 0; j <= i; ++j)
      L[tri(i) + j] = -vec_dot(C + static_cast<int64_t>(i) * n, A + static_cast<int64_t>(j) * n, n);
  double* T = mem_alloc_n<double>(static_cast<int64_t>(n) * no);
  double* W = mem_alloc_n<double>(nn);
  mat_mult_kernel(C, L, T, n, no, no, 1, 0, 1, 1.0, 0.0);
  mat_mult_kernel(T, C, W, n, no, n, 1, -1, 0, 2.0, 0.0);
  store_write(Wname, 0, W, 8 * nn);
  mem_free(F);
}

}  // namespace

void scf_run_osdft(double convergence0, const char* molecule, const char* ecp, const char* basis,
                   const char* basis2, const char* grid, const char* Ca, const char* ea, const char* S,
                   const char* H0, const char* invA, const char* Da, const char* Db, const char* Fa,
                   const char* Fb, const char* W, const char* da, const char* db, const char* fa, const char* fb,
                   const char* atomic_d, const char* grid_W, const char* grid_W1, const Functional* functional,
                   double* energy, const double* cutij, int na, int nbasis, int nfit, int iterations,
                   int grid_adapt) {
  static const char* const kSections[] = {"Coulomb-type Integrals", "Grid Construction", "Numerical Integration",
                                          "Diagonalization", "Matrix Multiply", "Plane Rotations"};
  timer_op("SCF Equations", '0');
  for (const char* s : kSections) timer_op(s, '0');
  timer_op("SCF Equations", '-');
  const int nc = na - 1;
  if (msg_master) std::printf("\n Open-Shell Singlet Density Functional Model:\n");
  if (nc < 0 || nbasis < nc + 2) {
    if (msg_master)
      std::printf("\n The open-shell singlet model needs at least one electron pair and two open orbitals"
                  " (Na = %d, %d functions)\n", na, nbasis);
    stop_all();
  }
  const Sizes z = sizes(nbasis, nc, nfit);
  const double cut = cutij[0];
  double enn = 0.0;
  osdft_setup(molecule, ecp, basis, basis2, S, H0, cut, invA, &enn);
  scf_orthogonalize(S, Ca, nbasis);
  if (msg_master) std::printf(" it.       energy         change         gradient     change       time\n");

  PairEnergies pe{};
  double e_prev = 0.0, gmax_last = 1.0;
  int32_t conv = 0;
  bool reached = false;  // the gradient met the threshold (not the iteration limit)
  int npair = 0;
  for (int it = 0; it < iterations; ++it) {
    osdft_grid_fit(molecule, basis, basis2, grid, Fa, Fb, cut, Da, Db, Ca, H0, invA, fa, fb, da, db, atomic_d,
                   grid_W, grid_W1, &pe, enn, functional, nc, grid_adapt != 0 && it == 0, it == 0);
    if (it == 0 && msg_master) {
      // The work arrays follow the entries the first evaluation may create.
      store_alloc("scf.G", 24 * z.nrot);
      store_alloc("scf.X", 8 * z.nrot);
      store_alloc("scf.Z", 8 * (2 * static_cast<int64_t>(iterations) + 1) * z.nrot);
    }
    double gmax = 0.0;
    osdft_orbital_gradient("scf.G", "scf.Z", Ca, ea, Fa, Fb, &gmax, z, it == 0 || conv != 0);
    gmax_last = gmax;
    double xmax = 0.25;
    if (msg_master) scf_quasi_newton_step("scf.X", "scf.G", "scf.Z", &xmax, &npair, static_cast<int>(z.nrot), it > 0);
    const double t = timer_op("SCF Equations", 't');
    if (msg_master) {
      const double e = 2.0 * pe.total[0] - pe.total[1];
      energy[0] = e;
      energy[1] = 2.0 * pe.one[0] - pe.one[1];
      energy[2] = 2.0 * pe.coulomb[0] - pe.coulomb[1];
      energy[3] = 2.0 * pe.ex[0] - pe.ex[1];
      energy[4] = 2.0 * pe.ec[0] - pe.ec[1];
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, e, it == 0 ? 0.0 : e - e_prev, gmax, xmax, t);
      std::fflush(stdout);
      e_prev = e;
    }
    if (conv != 0) break;
    osdft_rotate_orbitals("scf.X", Ca, z);
    if (msg_master && gmax <= convergence0) reached = true;
    if (msg_master && (gmax <= convergence0 || it + 2 == iterations)) conv = 1;
    bcast_int(&conv);
  }
  // The determinant whose count the grid misses more decides.
  const double* e = pe.electrons;
  const int worse = std::fabs(e[2] - e[3]) > std::fabs(e[0] - e[1]) ? 2 : 0;
  if (iterations > 0) grid_require_electron_count(e[worse], e[worse + 1], 2 * na);
  if (msg_master && store_exists("scf.Z")) {
    store_free("scf.Z");
    store_free("scf.X");
    store_free("scf.G");
  }
  if (msg_master) {
    store_write_int("scf_converged", reached || gmax_last <= convergence0 ? 1 : 0);
    store_write_double("scf_Gmax", gmax_last);
  }
  osdft_energy_weighted_density(W, Ca, Fa, Fb, z);
  for (const char* s : kSections) timer_op(s, 'r');
  timer_op("SCF Equations", '+');
  timer_op("SCF Equations", 'r');
}
