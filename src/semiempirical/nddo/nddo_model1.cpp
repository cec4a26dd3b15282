// Model variant 1: the NDDO integral list applied to the densities of the
// symmetrically orthogonalised basis; the one-electron matrix is the
// atomic-basis matrix transformed with X = S^-1/2 plus the core potentials
// on the one-centre blocks, added in the orthogonal basis. The SCF and the
// variant's sequence.
#include <cstdio>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "semiempirical/nddo/nddo.hpp"

int nddo_scf_model1(const double* S, const double* H, const double* H2, const double* G, double* W, double* Dt,
                    double* oPt, double* G2, double* C, double* e, double* E, const int* first, int Na, int Nb, int n,
                    int N, int print, NddoScfStatus* status) {
  const bool closed = Na == Nb;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, nn = static_cast<int64_t>(n) * n;
  const int p32 = static_cast<int>(P);
  // X, Ho, oDa, oDb, Da, J, oFa, oFb (packed); U, T (n x n); s.
  double* X = mem_alloc_n<double>(8 * P + 2 * nn + n);
  double* Ho = X + P;
  double* oDa = Ho + P;
  double* oDb = oDa + P;
  double* Da = oDb + P;
  double* J = Da + P;
  double* oFa = J + P;
  double* oFb = oFa + P;
  double* U = oFb + P;
  double* T = U + nn;
  double* s = T + nn;
  nddo_sym_orthogonaliser(X, U, s, S, first, N, n);
  nddo_transform_packed(Ho, X, H, n, 0.0);
  vec_axpy(Ho, H2, p32, 1.0);
  const double Ecore = *E;

  auto evaluate = [&]() {
    nddo_orbital_density(oDa, C, Na, n);
    nddo_transform_packed(Dt, X, oDa, n, 0.0);
    vec_copy(oPt, oDa, p32);
    if (closed) {
      vec_scale(oPt, p32, 2.0);
      vec_scale(Dt, p32, 2.0);
    } else {
      nddo_orbital_density(oDb, C, Nb, n);
      nddo_transform_packed(Da, X, oDb, n, 0.0);
      vec_axpy(Dt, Da, p32, 1.0);
      vec_axpy(oPt, oDb, p32, 1.0);
    }
    vec_set(J, p32, 0.0);
    nddo_coulomb_add(J, oPt, G, first, N);
    vec_axpy(J, Ho, p32, 1.0);
    vec_copy(oFa, J, p32);
    nddo_exchange_sub(oFa, oDa, G, first, N);
    if (!closed) {
      vec_copy(oFb, J, p32);
      nddo_exchange_sub(oFb, oDb, G, first, N);
    }
    const double* Db = closed ? oDa : oDb;
    const double* Fb = closed ? oFa : oFb;
    *E = Ecore + 0.5 * (mat_trace(oDa, oFa, n, 0, 0) + mat_trace(Db, Fb, n, 0, 0) + mat_trace(oDa, Ho, n, 0, 0) +
                        mat_trace(Db, Ho, n, 0, 0));
  };
  const NddoQnParams prm{24, 2, 1e-11, 1, 1e-10, 256};
  const int converged =
      nddo_qn_line_search(prm, evaluate, oFa, closed ? oFa : oFb, C, e, E, Na, Nb, n, print, status);
  if (print) {
    std::printf("e:\n");
    mat_print(e, 1, n);
    std::printf("C:\n");
    mat_print(C, n, n);
    nddo_print_populations(oDa, closed ? oDa : oDb, first, N);
  }

  // Only the atomic-basis one-electron matrix depends on X: W2 = H X oPt.
  double* W2 = mem_alloc_n<double>(nn);
  mat_mult_kernel(H, X, T, n, n, n, 0, 0, 1, 1.0, 0.0);
  mat_mult_kernel(T, oPt, W2, n, n, n, 1, 0, 1, 1.0, 0.0);
  nddo_overlap_weight(W, W2, U, s, n);
  mem_free(W2);

  nddo_pair_density_coulomb(G2, oPt, first, N);
  nddo_pair_density_exchange(G2, oDa, first, N);
  nddo_pair_density_exchange(G2, closed ? oDa : oDb, first, N);
  mem_free(X);
  return converged;
}

int nddo_run_model1(const NddoCalcFrame& f) {
  const int n = f.n, N = f.N;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, Q = static_cast<int64_t>(f.Nff) * (f.Nff + 1) / 2;
  const int64_t nn = static_cast<int64_t>(n) * n;
  const NddoElementRecord* const* r = f.rec;
  const double* xyz = f.xyz;
  // Work block: S, H, H2, W, Dt, oPt, G (integral list), G2 (its pair
  // density), M (3P).
  double* S = nddo_work_alloc(9 * P + 2 * Q, 40 * nn + 20 * P, 1);
  double* H = S + P;
  double* H2 = H + P;
  double* W = H2 + P;
  double* Dt = W + P;
  double* oPt = Dt + P;
  double* G = oPt + P;
  double* G2 = G + Q;
  double* M = G2 + Q;
  const double E0 = nddo_core_start(f, S, H);
  nddo_resonance_matrix(H, xyz, r, N, 0);
  nddo_local_attraction_matrix(H, xyz, r, N, -1);
  vec_set(H2, static_cast<int>(P), 0.0);
  nddo_local_attraction_matrix(H2, xyz, r, N, 0);
  nddo_integral_list_build(G, xyz, r, N);
  nddo_dipole_field(f, M, H);
  *f.E = E0;
  const int converged =
      nddo_scf_model1(S, H, H2, G, W, Dt, oPt, G2, f.C, f.e, f.E, f.first, f.Na, f.Nb, n, N, f.print, f.status);
  if (f.response != nullptr) vec_set(f.response, 9, 0.0);
  nddo_core_field_gradient(f, W, Dt);
  nddo_resonance_gradient(Dt, f.gradient, xyz, r, N);
  nddo_local_attraction_gradient(oPt, f.gradient, xyz, r, N);
  nddo_integral_list_gradient(G2, f.gradient, xyz, r, N);
  mem_free(S);
  return converged;
}
