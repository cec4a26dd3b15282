// CIS, CISD and CISDT on spin orbitals.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/ref_davidson.hpp"
#include "correlation/reference/ref_pairs.hpp"
#include "correlation/reference/ref_strings.hpp"
#include "correlation/reference/strci.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Packed singles matrix <S'|H_N|S> (n = No Nv), built column by column from
// unit vectors; A holds n(n+1)/2 + n doubles (the last row spills over).
void singles_matrix(double* A, double* e, const double* Foo, const double* Fvv, const double* Vovov, int No, int Nv) {
  const int n = No * Nv;
  for (int j = 0; j < n; ++j) {
    double* row = A + static_cast<int64_t>(j) * (j + 1) / 2;
    std::fill(row, row + n, 0.0);
    std::fill(e, e + n, 0.0);
    e[j] = 1.0;
    ref_cc_so_singles_triangle(row, Foo, e, No, Nv);
    ref_cc_so_singles_fvv(row, Fvv, e, No, Nv);
    ref_cc_so_singles_ring(row, Vovov, e, No, Nv);
  }
}

void diagonals(const double* Foo, const double* Fvv, int No, int Nv, double* eo, double* ev) {
  for (int i = 0; i < No; ++i) eo[i] = Foo[static_cast<int64_t>(i) * (i + 1) / 2 + i];
  for (int a = 0; a < Nv; ++a) ev[a] = Fvv[static_cast<int64_t>(a) * (a + 1) / 2 + a];
}

void print_levels(const double* x, int No, int Nv, int L, double thr) {
  int64_t off = 0;
  for (int l = 0; l <= L; ++l) {
    ref_ci_print_determinants(x + off, No, Nv, l, thr);
    off += strci_binomial64(No, l) * strci_binomial64(Nv, l);
  }
}

// The root that a CISD run reports: the lowest of the R roots (vectors of NT
// elements at X, eigenvalues lam relative to E_ref) of the reference's Ms
// and multiplicity. The Hamiltonian keeps Ms, so a root lies in one Ms, or
// in several when their energies coincide, and is projected on the
// reference's; a root with less than 1e-2 of its weight there belongs to
// another Ms. The roots below the chosen one are named as left out. Returns
// -1 when no root qualifies.
int reference_spin_root(const double* X, int64_t NT, const double* lam, int R, int No, int Nv, const RefCiSpin& spin,
                        double E_ref) {
  const int64_t off[4] = {0, 1, 1 + static_cast<int64_t>(No) * Nv, NT};
  const std::vector<double> keep = ref_ci_same_ms(No, Nv, spin.noa, spin.nva, 2, off);
  const RefSpinFilter f = ref_spin_filter(spin.noa, No - spin.noa);
  std::vector<double> y(static_cast<size_t>(NT));
  for (int t = 0; t < R; ++t) {
    const double* x = X + t * NT;
    double w = 0.0, all = 0.0;
    for (int64_t i = 0; i < NT; ++i) {
      y[i] = keep[i] * x[i];
      w += y[i] * y[i];
      all += x[i] * x[i];
    }
    if (!(w >= 1e-2 * all)) {
      std::printf("   left out: E = %15.10lf (determinants of another Ms)\n", lam[t] + E_ref);
      continue;
    }
    const double s2 = ref_ci_spin_square(y.data(), off, 2, No, Nv, spin);
    if (ref_spin_kept(f, s2)) {
      std::printf(" CISD: the result is root %d, the lowest of the reference's Ms and multiplicity %d:\n"
                  "   E = %15.10lf, <S^2> = %10.6lf\n", t, f.mult, lam[t] + E_ref, s2);
      return t;
    }
    ref_spin_print_left_out(f, lam[t] + E_ref, s2, true);
  }
  return -1;
}

// The total energy that a CISD run reports (reference_spin_root); the run
// ends with a message when no root is of the reference's spin.
double reference_spin_energy(const double* X, int64_t NT, const double* lam, int R, int No, int Nv,
                             const RefCiSpin& spin, double E_ref) {
  const int t = reference_spin_root(X, NT, lam, R, No, Nv, spin, E_ref);
  if (t < 0) {
    std::printf("\n CISD: none of the %d roots is of the reference's Ms and multiplicity %d; theory CI(2), the same"
                " singles and doubles, follows the states of the reference's spin\n",
                R, ref_spin_filter(spin.noa, No - spin.noa).mult);
    msg_abort();
  }
  return lam[t] + E_ref;
}

}  // namespace

void ref_cis_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Vovov, int No, int Nv,
                    double* energies) {
  const int n = No * Nv;
  if (n < 1) return;
  double* A = mem_alloc_n<double>(static_cast<int64_t>(n) * (n + 1) / 2 + n);
  double* V = mem_alloc_n<double>(static_cast<int64_t>(n) * n);
  double* lam = mem_alloc_n<double>(n);
  double* e = mem_alloc_n<double>(n);
  singles_matrix(A, e, Foo, Fvv, Vovov, No, Nv);
  std::printf("H:\n");
  mat_print(A, n, 0);
  for (int p = 0; p < n; ++p) e[p] = A[static_cast<int64_t>(p) * (p + 1) / 2 + p];
  std::printf("h:\n");
  mat_print(e, Nv, No);
  eig_sym(A, V, lam, n);
  for (int r = 0; r < n; ++r) {
    std::printf(" E = %15.8lf  dE = %11.8lf\n", lam[r] + *E_ref, lam[r]);
    ref_ci_print_determinants(V + static_cast<int64_t>(r) * n, No, Nv, 1, 0.01);
    if (energies) energies[r] = lam[r];
  }
  std::fflush(stdout);
  mem_free(A);
}

void ref_cisd_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                     const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                     const double* Vooov, const double* Vvvov, int No, int Nv, double* energies,
                     const RefCiSpin* spin, double* result) {
  const int n1 = No * Nv;
  if (n1 < 1) return;
  const int64_t n2 = static_cast<int64_t>(No) * (No - 1) / 2 * (static_cast<int64_t>(Nv) * (Nv - 1) / 2);
  const int64_t NT = 1 + n1 + n2;
  const int R = std::min(16, 1 + n1);
  const int V = 3 * R;
  double* X = mem_alloc_n<double>(2 * V * NT);
  double* S = X + V * NT;
  double* H = mem_alloc_n<double>(V * (V + 1) / 2);
  double* U = mem_alloc_n<double>(V * V);
  double* lam = mem_alloc_n<double>(V);
  double* eo = mem_alloc_n<double>(No + Nv);
  double* ev = eo + No;
  diagonals(Foo, Fvv, No, Nv, eo, ev);
  auto x = [&](int r) { return X + r * NT; };
  auto sg = [&](int r) { return S + r * NT; };

  // Start: the reference and the lowest R - 1 CIS states.
  {
    double* A = mem_alloc_n<double>(static_cast<int64_t>(n1) * (n1 + 1) / 2 + n1);
    double* W = mem_alloc_n<double>(static_cast<int64_t>(n1) * n1);
    double* l1 = mem_alloc_n<double>(n1);
    double* e = mem_alloc_n<double>(n1);
    singles_matrix(A, e, Foo, Fvv, Vovov, No, Nv);
    eig_sym(A, W, l1, n1);
    std::fill(X, X + R * NT, 0.0);
    x(0)[0] = 1.0;
    for (int r = 1; r < R; ++r) {
      std::copy(W + static_cast<int64_t>(r - 1) * n1, W + static_cast<int64_t>(r) * n1, x(r) + 1);
      std::printf(" E = %11.8lf:\n", l1[r - 1] + *E_ref);
      ref_ci_print_determinants(x(r) + 1, No, Nv, 1, 0.01);
    }
    mem_free(A);
  }
  int m = R, f = 0;
  bool converged = false;
  double gmax = 0.0;
  for (int it = 0; it < 256; ++it) {
    std::printf("\nITERATION %3d:\n", it);
    for (int t = f; t < m; ++t) {
      const double* c0 = x(t);
      const double* c1 = c0 + 1;
      const double* c2 = c1 + n1;
      double* s0 = sg(t);
      double* s1 = s0 + 1;
      double* s2 = s1 + n1;
      std::fill(s0, s0 + NT, 0.0);
      ref_cc_so_dot(s0, Fov, c1, No, Nv);
      ref_cc_so_axpy(s1, Fov, c0, No, Nv);
      ref_cc_so_level_foo(s1, Foo, c1, No, Nv, 1);
      ref_cc_so_level_fvv(s1, Fvv, c1, No, Nv, 1);
      ref_cc_so_level_ovov(s1, Vovov, c1, No, Nv, 1);
      ref_cc_so_pair_dot(s0, Vvvoo, c2, No, Nv);
      ref_cc_so_pair_axpy(s2, Vvvoo, c0, No, Nv);
      ref_cc_so_singles_from_fov(s1, Fov, c2, No, Nv);
      ref_cc_so_pair_ring(s2, Fov, c1, No, Nv);
      ref_cc_so_level_contract(s1, Vooov, c2, No, Nv, 2);
      ref_cc_so_level_contract_e(s2, Vooov, c1, No, Nv, 2);
      ref_cc_so_level_contract_c(s1, Vvvov, c2, No, Nv, 2);
      ref_cc_so_level_contract_g(s2, Vvvov, c1, No, Nv, 2);
      ref_cc_so_doubles_fvv(s2, Fvv, c2, No, Nv);
      ref_cc_so_doubles_foo(s2, Foo, c2, No, Nv);
      ref_cc_so_level_oooo(s2, Voooo, c2, No, Nv, 2);
      ref_cc_so_level_ovov(s2, Vovov, c2, No, Nv, 2);
      ref_cc_so_level_vvvv(s2, Vvvvv, c2, No, Nv, 2);
      std::printf("T:\n");
      print_levels(c0, No, Nv, 2, 0.01);
      std::printf("G:\n");
      print_levels(s0, No, Nv, 2, 0.01);
    }
    for (int r = 0; r < m; ++r)
      for (int s = 0; s <= r; ++s) H[r * (r + 1) / 2 + s] = ref_dot(x(s), sg(r), NT);
    std::printf("H:\n");
    mat_print(H, m, 0);
    eig_sym(H, U, lam, m);
    out_matrix_fmt(U, lam, m, m);
    // Ritz vectors in place; the subspace is cut to the lowest 2R only when
    // it is full, so that roots degenerate with roots beyond R (the Ms
    // components of a triplet) keep their partners and converge.
    ref_ritz_in_place(X, S, U, NT, NT, m);
    if (m > 2 * R) m = 2 * R;
    // The in-place elimination leaves the Ritz vectors orthonormal only to a
    // few 1e-10; a Rayleigh-Ritz step on such a basis stalls the residuals
    // near 1e-8. Re-orthonormalise (twice), carrying the sigma vectors along.
    for (int t = 0; t < m; ++t)
      for (int pass = 0; pass < 2; ++pass) {
        for (int s = 0; s < t; ++s) {
          const double p = ref_dot(x(s), x(t), NT);
          ref_axpy(x(t), x(s), NT, -p);
          ref_axpy(sg(t), sg(s), NT, -p);
        }
        const double nrm = std::sqrt(ref_dot(x(t), x(t), NT));
        for (int64_t i = 0; i < NT; ++i) {
          x(t)[i] /= nrm;
          sg(t)[i] /= nrm;
        }
      }
    f = m;
    const int m0 = m;
    gmax = 0.0;
    for (int t = 0; t < R; ++t) {
      double* rho = sg(m);
      for (int64_t i = 0; i < NT; ++i) rho[i] = sg(t)[i] - lam[t] * x(t)[i];
      const double g = std::sqrt(ref_dot(rho, rho, NT));
      gmax = std::max(gmax, g);
      std::printf(" g=%10.8lf\n", g);
      if (g < 1e-8) continue;
      double* y = x(m);
      std::fill(y, y + NT, 0.0);
      ref_cc_so_singles_update(y + 1, rho + 1, eo, ev, No, Nv);
      ref_cc_so_doubles_update(y + 1 + n1, rho + 1 + n1, eo, ev, No, Nv);
      // Normalised before the projections, so that the acceptance threshold
      // measures the new direction, not the size of the correction (which
      // is about |rho| and would stall roots with 1e-8 < |rho| < 1e-7).
      double nrm = std::sqrt(ref_dot(y, y, NT));
      if (!(nrm > 0.0)) continue;
      for (int64_t i = 0; i < NT; ++i) y[i] /= nrm;
      // Two Gram-Schmidt passes: one leaves the new vector non-orthogonal at
      // the 1e-9 level, which caps the residual norms near 1e-7.
      for (int pass = 0; pass < 2; ++pass)
        for (int s = 0; s < m; ++s) ref_axpy(y, x(s), NT, -ref_dot(x(s), y, NT));
      nrm = std::sqrt(ref_dot(y, y, NT));
      if (nrm >= 1e-8) {
        for (int64_t i = 0; i < NT; ++i) y[i] /= nrm;
        ++m;
      }
    }
    std::fflush(stdout);
    if (m == m0) {
      converged = true;
      break;
    }
  }
  msg_require_converged_in(converged ? 1 : 0, "CISD", 256, "largest residual norm", gmax, 1e-8, "no energy");
  for (int t = 0; t < R; ++t) {
    std::printf(" E = %15.10lf\n", lam[t] + *E_ref);
    print_levels(x(t), No, Nv, 2, 0.01);
    if (energies) energies[t] = lam[t] + *E_ref;
  }
  if (spin && result) *result = reference_spin_energy(X, NT, lam, R, No, Nv, *spin, *E_ref);
  std::fflush(stdout);
  mem_free(X);
}

void ref_cisdt_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                      const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                      const double* Vooov, const double* Vvvov, int No, int Nv, double* energy) {
  const int64_t n1 = static_cast<int64_t>(No) * Nv;
  const int64_t n2 = static_cast<int64_t>(No) * (No - 1) / 2 * (static_cast<int64_t>(Nv) * (Nv - 1) / 2);
  const int64_t n3 = strci_binomial64(No, 3) * strci_binomial64(Nv, 3);
  const int64_t NT = n1 + n2 + n3;
  double* c = mem_alloc_n<double>(std::max<int64_t>(2 * NT + No + Nv, 1));
  double* s = c + NT;
  double* eo = s + NT;
  double* ev = eo + No;
  double *c1 = c, *c2 = c + n1, *c3 = c2 + n2;
  double *s1 = s, *s2 = s + n1, *s3 = s2 + n2;
  diagonals(Foo, Fvv, No, Nv, eo, ev);
  std::fill(c, c + NT, 0.0);
  ref_cc_so_doubles_update(c2, Vvvoo, eo, ev, No, Nv);
  std::printf("E2        = %12.8lf\n", ref_dot(c2, Vvvoo, n2));
  double E = 0.0, g = 0.0;
  bool converged = false;
  for (int it = 0; it < 64; ++it) {
    std::printf("T:\n");
    ref_ci_print_determinants(c1, No, Nv, 1, 0.01);
    ref_ci_print_determinants(c2, No, Nv, 2, 0.01);
    ref_ci_print_determinants(c3, No, Nv, 3, 0.01);
    std::copy(Fov, Fov + n1, s1);
    std::copy(Vvvoo, Vvvoo + n2, s2);
    std::fill(s3, s3 + n3, 0.0);
    ref_cc_so_singles_fvv(s1, Fvv, c1, No, Nv);
    ref_cc_so_singles_triangle(s1, Foo, c1, No, Nv);
    ref_cc_so_singles_ring(s1, Vovov, c1, No, Nv);
    ref_cc_so_singles_from_fov(s1, Fov, c2, No, Nv);
    ref_cc_so_pair_ring(s2, Fov, c1, No, Nv);
    ref_cc_so_singles_from_ooov(s1, Vooov, c2, No, Nv);
    ref_cc_so_pair_signed(s2, Vooov, c1, No, Nv);
    ref_cc_so_singles_from_vvov(s1, Vvvov, c2, No, Nv);
    ref_cc_so_pair_signed_b(s2, Vvvov, c1, No, Nv);
    ref_cc_so_doubles_fvv(s2, Fvv, c2, No, Nv);
    ref_cc_so_doubles_foo(s2, Foo, c2, No, Nv);
    ref_cc_so_pair_sym_update(s2, Voooo, c2, No, Nv);
    ref_cc_so_pair_sym_update_b(s2, Vovov, c2, No, Nv);
    ref_cc_so_pair_sym_update_c(s2, Vvvvv, c2, No, Nv);
    ref_cc_so_level_contract_d(s1, Vvvoo, c3, No, Nv, 3);
    ref_cc_so_level_vvoo_up(s3, Vvvoo, c1, No, Nv, 3);
    ref_cc_so_level_contract_b(s2, Fov, c3, No, Nv, 3);
    ref_cc_so_level_contract_f(s3, Fov, c2, No, Nv, 3);
    ref_cc_so_level_contract(s2, Vooov, c3, No, Nv, 3);
    ref_cc_so_level_contract_e(s3, Vooov, c2, No, Nv, 3);
    ref_cc_so_level_contract_c(s2, Vvvov, c3, No, Nv, 3);
    ref_cc_so_level_contract_g(s3, Vvvov, c2, No, Nv, 3);
    ref_cc_so_level_foo(s3, Foo, c3, No, Nv, 3);
    ref_cc_so_level_fvv(s3, Fvv, c3, No, Nv, 3);
    ref_cc_so_level_oooo(s3, Voooo, c3, No, Nv, 3);
    ref_cc_so_level_ovov(s3, Vovov, c3, No, Nv, 3);
    ref_cc_so_level_vvvv(s3, Vvvvv, c3, No, Nv, 3);
    std::printf("G:\n");
    ref_ci_print_determinants(s1, No, Nv, 1, 0.01);
    ref_ci_print_determinants(s2, No, Nv, 2, 0.01);
    ref_ci_print_determinants(s3, No, Nv, 3, 0.01);
    E = (ref_dot(c1, Fov, n1) + ref_dot(c2, Vvvoo, n2) + ref_dot(c, s, NT)) / (1.0 + ref_dot(c, c, NT));
    ref_axpy(s, c, NT, -E);
    g = std::sqrt(ref_dot(s, s, NT));
    std::printf(" iter = %2d  E = %12.8lf  g = %10.7lf\n", it, E, g);
    std::fflush(stdout);
    if (g < 1e-8) {
      converged = true;
      break;
    }
    ref_cc_so_level_update(c1, s1, Foo, Fvv, No, Nv, 1, 0.0);
    ref_cc_so_level_update(c2, s2, Foo, Fvv, No, Nv, 2, 0.0);
    ref_cc_so_level_update(c3, s3, Foo, Fvv, No, Nv, 3, 0.0);
  }
  msg_require_converged_in(converged ? 1 : 0, "CISDT", 64, "residual norm", g, 1e-8, "no energy");
  std::printf("\n E = %15.10lf\n\n", E + *E_ref);
  std::fflush(stdout);
  if (energy) *energy = E + *E_ref;
  mem_free(c);
}
