// Model variants 2 and 4: closed-shell or restricted open-shell SCF over the
// full two-electron array in the symmetrically orthogonalised basis (the
// orbitals move by the quasi-Newton line-search iteration); the energy,
// dipole and gradient of one molecule in these variants.
#include <cstdio>
#include <vector>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/nddo/nddo_detail.hpp"

namespace {

using nddo_detail::pr;

using Vec = std::vector<double>;

// Calls visit(i, j, k, l, x) for each stored integral (ij|kl) in storage order
// x: i >= j, k <= i, and l <= k (l <= j where k == i).
template <class Visit>
void for_each_stored_quartet(int n, Visit&& visit) {
  int64_t x = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= i; ++k) {
        const int lmax = k < i ? k : j;
        for (int l = 0; l <= lmax; ++l, ++x) visit(i, j, k, l, x);
      }
}

}  // namespace

void nddo_full_coulomb_exchange(double* J, double* Ka, double* Kb, const double* Da, const double* Db,
                                const double* G, int n) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const bool two = Kb != Ka;
  for (int64_t p = 0; p < P; ++p) {
    J[p] = 0.0;
    Ka[p] = 0.0;
    if (two) Kb[p] = 0.0;
  }
  for_each_stored_quartet(n, [&](int i, int j, int k, int l, int64_t x) {
    const int64_t IJ = pr(i, j), KL = pr(k, l);
    const double Pij = Da[IJ] + Db[IJ];
    // Weight of one stored integral among its equal permutations; the
    // diagonals are doubled and J doubled once more at the end.
    double f = G[x];
    if (k == l) f *= 0.5;
    if (i == j) f *= 0.5;
    if (IJ == KL) f *= 0.5;
    J[KL] += Pij * f;
    J[IJ] += (Da[KL] + Db[KL]) * f;
    const int64_t ik = pr(i, k), il = pr(i, l), jk = pr(j, k), jl = pr(j, l);
    Ka[jl] -= Da[ik] * f;
    Ka[jk] -= Da[il] * f;
    Ka[il] -= Da[jk] * f;
    Ka[ik] -= Da[jl] * f;
    if (two) {
      Kb[jl] -= Db[ik] * f;
      Kb[jk] -= Db[il] * f;
      Kb[il] -= Db[jk] * f;
      Kb[ik] -= Db[jl] * f;
    }
  });
  mat_sym_scale_diag(J, n, 2.0);
  mat_sym_scale_diag(Ka, n, 2.0);
  if (two) mat_sym_scale_diag(Kb, n, 2.0);
  for (int64_t p = 0; p < P; ++p) J[p] *= 2.0;
}

void nddo_full_pair_density(double* G, const double* Da, const double* Db, int n) {
  for_each_stored_quartet(n, [&](int i, int j, int k, int l, int64_t x) {
    const int64_t IJ = pr(i, j), KL = pr(k, l), ik = pr(i, k), il = pr(i, l), jk = pr(j, k), jl = pr(j, l);
    const double Pij = Da[IJ] + Db[IJ];
    G[x] = 0.25 * (2.0 * Pij * (Da[KL] + Db[KL]) - Da[ik] * Da[jl] - Da[il] * Da[jk] - Db[ik] * Db[jl] -
                   Db[il] * Db[jk]);
  });
}

int nddo_scf_model24(const double* S, const double* H, double* G, double* W, double* Dt, double* C, double* e,
                     double* E, const int* first, int Na, int Nb, int n, int N, int maxit, int print, int open_form,
                     NddoScfStatus* status) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const size_t nn = static_cast<size_t>(n) * n;
  const bool closed = Na == Nb && !open_form;
  const double Ecore = *E;
  Vec U(nn), s(n), X(P), Ho(P), oDa(P), oDb(closed ? 0 : P), Da(P), Db(closed ? 0 : P), Fa(P),
      Fb(closed ? 0 : P), J(P), oFa(P), oFb(closed ? 0 : P);
  nddo_sym_orthogonaliser(X.data(), U.data(), s.data(), S, first, N, n);
  nddo_transform_packed(Ho.data(), X.data(), H, n, 0.0);
  double* oDb_ = closed ? oDa.data() : oDb.data();
  double* Db_ = closed ? Da.data() : Db.data();
  double* Fb_ = closed ? Fa.data() : Fb.data();
  double* oFb_ = closed ? oFa.data() : oFb.data();
  // Fock matrices (orthogonal basis) and energy of the orbitals C.
  auto eval = [&](const double* Cc) {
    mat_mult_kernel(Cc, Cc, oDa.data(), n, Na, n, 1, -1, 0, 1.0, 0.0);
    nddo_transform_packed(Da.data(), X.data(), oDa.data(), n, 0.0);
    if (!closed) {
      mat_mult_kernel(Cc, Cc, oDb.data(), n, Nb, n, 1, -1, 0, 1.0, 0.0);
      nddo_transform_packed(Db.data(), X.data(), oDb.data(), n, 0.0);
    }
    nddo_full_coulomb_exchange(J.data(), Fa.data(), Fb_, Da.data(), Db_, G, n);
    for (int64_t p = 0; p < P; ++p) Fa[p] += J[p];
    if (!closed)
      for (int64_t p = 0; p < P; ++p) Fb[p] += J[p];
    nddo_transform_packed(oFa.data(), X.data(), Fa.data(), n, 0.0);
    if (!closed) nddo_transform_packed(oFb.data(), X.data(), Fb.data(), n, 0.0);
    for (int64_t p = 0; p < P; ++p) oFa[p] += Ho[p];
    if (!closed)
      for (int64_t p = 0; p < P; ++p) oFb[p] += Ho[p];
    *E = Ecore + 0.5 * (mat_trace(oDa.data(), oFa.data(), n, 0, 0) + mat_trace(oDb_, oFb_, n, 0, 0) +
                        mat_trace(oDa.data(), Ho.data(), n, 0, 0) + mat_trace(oDb_, Ho.data(), n, 0, 0));
  };
  const NddoQnParams prm{32, 0, 0.01, 0, 1e-9, maxit};
  const int converged =
      nddo_qn_line_search(prm, [&] { eval(C); }, oFa.data(), oFb_, C, e, E, Na, Nb, n, print, status);
  if (maxit <= 1 && print) std::printf(" one atom: the energy of the start orbitals, evaluated once\n");
  if (print) {
    std::printf("e:\n");
    mat_print(e, 1, n);
    std::printf("C:\n");
    mat_print(C, n, n);
    nddo_print_populations(oDa.data(), oDb_, first, N);
  }
  for (int64_t p = 0; p < P; ++p) Dt[p] = Da[p] + Db_[p];
  for (int64_t p = 0; p < P; ++p) Fa[p] += H[p];
  if (!closed)
    for (int64_t p = 0; p < P; ++p) Fb[p] += H[p];
  // Overlap weight from W2 = Fa X oDa + Fb X oDb.
  Vec W2(nn), XD(nn);
  mat_mult_kernel(X.data(), oDa.data(), XD.data(), n, n, n, 0, 0, 1, 1.0, 0.0);
  mat_mult_kernel(Fa.data(), XD.data(), W2.data(), n, n, n, 0, 1, 1, closed ? 2.0 : 1.0, 0.0);
  if (!closed) {
    mat_mult_kernel(X.data(), oDb.data(), XD.data(), n, n, n, 0, 0, 1, 1.0, 0.0);
    mat_mult_kernel(Fb.data(), XD.data(), W2.data(), n, n, n, 0, 1, 1, 1.0, 1.0);
  }
  nddo_overlap_weight(W, W2.data(), U.data(), s.data(), n);
  nddo_full_pair_density(G, Da.data(), Db_, n);
  return converged;
}

int nddo_calculate_model24(int variant, const double* coords, const NddoElementRecord* const* recs, const int* first,
                           int Na, int Nb, int N, double* C, double* e, double* E, double* gradient, double* dipole,
                           int print, NddoScfStatus* status) {
  const int n = first[N];
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, R = P * (P + 1) / 2;
  // S, H, G (the full integral array, R), Dt, W in one block; the
  // orthogonaliser and the line search take at most 24 n^2 doubles after it
  // (n^2 matrices and the 32 history pairs of at most n^2/4 rotations).
  double* S = nddo_work_alloc(4 * P + R, 24 * static_cast<int64_t>(n) * n, variant);
  double* H = S + P;
  double* G = H + P;
  double* Dt = G + R;
  double* W = Dt + P;
  nddo_core_energy(E, coords, recs, nullptr, N);
  if (variant == 2) {
    nddo_full_integrals_model2(H, G, coords, recs, N);
    for (int64_t p = 0; p < P; ++p) S[p] = 0.0;
    mat_add_diag(S, n, 0, 1.0);
  } else {
    nddo_overlap_matrix(S, coords, recs, N);
    nddo_kinetic_matrix(H, coords, recs, N, 1);
    nddo_core_projection_matrix(H, coords, recs, N, 1);
    nddo_attraction_matrix(H, coords, recs, N, 1);
    nddo_full_coulomb_build(G, coords, recs, N);
  }
  const int converged =
      nddo_scf_model24(S, H, G, W, Dt, C, e, E, first, Na, Nb, n, N, N == 1 ? 1 : 256, print, 0, status);
  nddo_core_gradient(gradient, dipole, coords, recs, nullptr, N);
  if (variant == 2) {
    nddo_electronic_moments(Dt, dipole, coords, recs, N, 0);
    nddo_full_gradient_model2(Dt, G, gradient, coords, recs, N);
  } else {
    nddo_overlap_gradient(W, gradient, coords, recs, N);
    nddo_electronic_moments(Dt, dipole, coords, recs, N, 1);
    nddo_kinetic_gradient(Dt, gradient, coords, recs, N);
    nddo_core_projection_gradient(Dt, gradient, coords, recs, N);
    nddo_attraction_gradient(Dt, gradient, coords, recs, N);
    nddo_full_coulomb_gradient(G, gradient, coords, recs, N);
  }
  mem_free(S);
  return converged;
}
