// CID and CCD on packed antisymmetric pairs.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/ref_pairs.hpp"
#include "correlation/reference/ref_strings.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/mem.hpp"

namespace {

// Shared iteration; ccd adds the quadratic terms.
void doubles_solver(bool ccd, const double* E_ref, const double* Foo, const double* Fvv, const double* Voooo,
                    const double* Vvvoo, const double* Vovov, const double* Vvvvv, int No, int Nv, double* energy) {
  // Pairs are strictly i > j, as antisymmetry makes equal indices vanish: No = 4 and Nv = 6 give 6
  // and 15 pairs, so n = 90.
  const int64_t Poo = static_cast<int64_t>(No) * (No - 1) / 2, Pvv = static_cast<int64_t>(Nv) * (Nv - 1) / 2;
  const int64_t n = Poo * Pvv;
  // CCD needs room for the four intermediates X to X3. CID uses only the first Poo entries of X,
  // for its pair energies, and never touches X1 to X3.
  const int64_t nx = ccd ? Poo * Poo + static_cast<int64_t>(No) * No * Nv * Nv + No * No + Nv * Nv : Poo;
  // One block holds all the arrays and is released through T; the extra element keeps its length
  // above zero when there are no orbitals.
  double* T = mem_alloc_n<double>(2 * n + No + Nv + nx + 1);
  double* G = T + n;
  double* eo = G + n;
  double* ev = eo + No;
  double* X = ev + Nv;
  double* X1 = X + Poo * Poo;
  double* X2 = X1 + static_cast<int64_t>(No) * No * Nv * Nv;
  double* X3 = X2 + No * No;
  const double thr = ccd ? 0.025 : 0.01;
  for (int i = 0; i < No; ++i) eo[i] = Foo[static_cast<int64_t>(i) * (i + 1) / 2 + i];
  for (int a = 0; a < Nv; ++a) ev[a] = Fvv[static_cast<int64_t>(a) * (a + 1) / 2 + a];
  std::fill(T, T + n, 0.0);
  // With T zero and the bare integrals as residual, this update yields the first-order doubles,
  // whose product with Vvvoo is the second-order energy printed next.
  ref_cc_so_doubles_update(T, Vvvoo, eo, ev, No, Nv);
  std::printf("E2        = %12.8lf\n", dot(T, Vvvoo, n));
  if (!ccd) {
    std::printf("R:\n");
    ref_ci_print_determinants(Vvvoo, No, Nv, 2, 0.01);
  }
  double E = 0.0, g = 0.0;
  bool converged = false;
  for (int it = 0; it < 64; ++it) {
    std::printf("T:\n");
    ref_ci_print_determinants(T, No, Nv, 2, thr);
    // G is rebuilt from the bare integrals in each iteration, since the calls below add their
    // terms to it.
    std::copy(Vvvoo, Vvvoo + n, G);
    ref_cc_so_doubles_fvv(G, Fvv, T, No, Nv);
    ref_cc_so_doubles_foo(G, Foo, T, No, Nv);
    ref_cc_so_pair_sym_update(G, Voooo, T, No, Nv);
    ref_cc_so_pair_sym_update_b(G, Vovov, T, No, Nv);
    ref_cc_so_pair_sym_update_c(G, Vvvvv, T, No, Nv);
    if (ccd) {
      double Ecc = 0.0;
      ref_cc_so_pair_ladder(G, Vvvoo, T, X, No, Nv);
      ref_cc_so_intermediates(G, Vvvoo, T, X1, X2, X3, &Ecc, No, Nv);
      std::printf("G:\n");
      ref_ci_print_determinants(G, No, Nv, 2, thr);
    }
    // For CID, G is V + H T at this point, so this is the expectation value of the energy for the
    // reference plus T, with 1 + T.T as its squared norm. It must be taken before E T is
    // subtracted, which turns G into the residual.
    E = (dot(T, Vvvoo, n) + dot(T, G, n)) / (dot(T, T, n) + 1.0);
    for (int64_t p = 0; p < n; ++p) G[p] -= E * T[p];
    g = std::sqrt(dot(G, G, n));
    std::printf(" iter = %2d  E = %12.8lf  g = %10.7lf\n", it, E, g);
    std::fflush(stdout);
    // Leaving before the update keeps T the vector for which E and g were computed.
    if (g < 1e-8) {
      converged = true;
      break;
    }
    ref_cc_so_doubles_update(T, G, eo, ev, No, Nv);
  }
  msg_require_converged_in(converged ? 1 : 0, ccd ? "CCD" : "CID", 64, "residual norm", g, 1e-8, "no energy");
  std::printf("\n E = %15.10lf\n\n", E + *E_ref);
  if (ccd) {
    // At convergence G equals E T, and the quotient above then reduces to T.V. The two printed
    // energies should therefore agree to about the convergence threshold, and this second one is
    // returned.
    E = dot(T, Vvvoo, n);
    std::printf("\n E = %15.10lf\n\n", E + *E_ref);
  } else if (No >= 2) {
    // X is free in CID and serves as the packed table of pair energies; pair i = 2, j = 1 lands at
    // p = 2. The triangle starts at i = 1 and so has No - 1 rows, which is why No >= 2 is
    // required.
    double* e = X;
    for (int i = 1; i < No; ++i)
      for (int j = 0; j < i; ++j) {
        const int64_t p = static_cast<int64_t>(i) * (i - 1) / 2 + j;
        e[p] = dot(Vvvoo + p * Pvv, T + p * Pvv, Pvv);
      }
    std::printf("E:\n");
    mat_print(e, No - 1, 0);
  }
  std::fflush(stdout);
  if (energy) *energy = E + *E_ref;
  mem_free(T);
}

}  // namespace

void ref_cid_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Voooo,
                    const double* Vvvoo, const double* Vovov, const double* Vvvvv, int No, int Nv, double* energy) {
  doubles_solver(false, E_ref, Foo, Fvv, Voooo, Vvvoo, Vovov, Vvvvv, No, Nv, energy);
}

void ref_ccd_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Voooo,
                    const double* Vvvoo, const double* Vovov, const double* Vvvvv, int No, int Nv, double* energy) {
  doubles_solver(true, E_ref, Foo, Fvv, Voooo, Vvvoo, Vovov, Vvvvv, No, Nv, energy);
}
