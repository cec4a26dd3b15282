// Model variant 3: the two-electron energy couples the atomic-basis density
// with the one-centre part of the density in the symmetrically
// orthogonalised basis, through the mixed integral array (every function
// pair against every one-centre pair). Contractions over that array, the
// SCF and the variant's sequence.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/nddo/nddo_detail.hpp"

namespace {

using nddo_detail::pr;

std::vector<int> atom_of_functions(const int* first, int N) {
  std::vector<int> atom(first[N]);
  for (int a = 0; a < N; ++a)
    for (int i = first[a]; i < first[a + 1]; ++i) atom[i] = a;
  return atom;
}

// Visits the rows of the mixed array: fn(row, mu, nu) for the one-centre
// pairs mu >= nu of each atom in order.
template <typename Fn>
void for_each_row(const int* first, int N, Fn fn) {
  int64_t K = 0;
  for (int a = 0; a < N; ++a)
    for (int mu = first[a]; mu < first[a + 1]; ++mu)
      for (int nu = first[a]; nu <= mu; ++nu) fn(K++, mu, nu);
}

// The distinct orderings of a pair: (a, b) and, when a != b, (b, a).
template <typename Fn>
void orderings(int a, int b, Fn fn) {
  fn(a, b);
  if (a != b) fn(b, a);
}

}  // namespace

void nddo_mixed_coulomb(double* J, double* T, const double* oP, const double* Pt, const double* A3, const int* first,
                        int N) {
  const int n = first[N];
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const std::vector<int> atom = atom_of_functions(first, N);
  vec_set(J, static_cast<int>(P), 0.0);
  vec_set(T, static_cast<int>(P), 0.0);
  for_each_row(first, N, [&](int64_t K, int mu, int nu) {
    const double* row = A3 + K * P;
    const double wK = (mu != nu ? 2.0 : 1.0) * oP[pr(mu, nu)];
    double j = 0.0;
    int64_t pq = 0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q, ++pq) {
        // T_pq = sum over ordered one-centre (mu, nu) of (pq|mu nu) oP_mu nu.
        T[pq] += row[pq] * wK;
        // J_mu nu = sum over ordered pq of (mu nu|pq)(Pt_pq - oP_pq [pq one-centre]).
        const double d = atom[p] == atom[q] ? Pt[pq] - oP[pq] : Pt[pq];
        j += (p != q ? 2.0 : 1.0) * row[pq] * d;
      }
    J[pr(mu, nu)] = j;
  });
}

void nddo_mixed_exchange(double* Fx, double* Kx, const double* oD, const double* XD, const double* A3, const int* first,
                         int N) {
  const int n = first[N];
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const std::vector<int> atom = atom_of_functions(first, N);
  vec_set(Fx, static_cast<int>(P), 0.0);
  vec_set(Kx, static_cast<int>(static_cast<int64_t>(n) * n), 0.0);
  auto xd = [&](int p, int mu) { return XD[p + static_cast<int64_t>(mu) * n]; };
  for_each_row(first, N, [&](int64_t K, int mu, int nu) {
    const double* row = A3 + K * P;
    int64_t pq = 0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q, ++pq) {
        const double g = row[pq];
        // Kx(q, nu) = -2 sum over p and mu on nu's atom of (qp|nu mu) XD(p, mu).
        orderings(p, q, [&](int q1, int p1) {
          orderings(mu, nu, [&](int nu1, int mu1) { Kx[q1 + static_cast<int64_t>(nu1) * n] -= 2.0 * g * xd(p1, mu1); });
        });
        if (atom[p] != atom[q]) continue;
        // Fx_ij = sum over mu on i's atom and la on j's atom of (i mu|j la) oD_mu la,
        // each element (i >= j) from the array element whose row holds j.
        orderings(p, q, [&](int i, int i2) {
          orderings(mu, nu, [&](int j, int j2) {
            if (i >= j) Fx[pr(i, j)] += g * oD[pr(i2, j2)];
          });
        });
      }
  });
}

void nddo_mixed_pair_density_coulomb(const double* oP, const double* Pt, double* B3, const int* first, int N) {
  const int n = first[N];
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const std::vector<int> atom = atom_of_functions(first, N);
  for_each_row(first, N, [&](int64_t K, int mu, int nu) {
    double* row = B3 + K * P;
    const double oK = oP[pr(mu, nu)];
    int64_t pq = 0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q, ++pq) row[pq] = (atom[p] == atom[q] ? Pt[pq] - 0.5 * oP[pq] : Pt[pq]) * oK;
  });
}

void nddo_mixed_pair_density_exchange(const double* oD, const double* XD, double* B3, const int* first, int N) {
  const int n = first[N];
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const std::vector<int> atom = atom_of_functions(first, N);
  auto xd = [&](int p, int mu) { return XD[p + static_cast<int64_t>(mu) * n]; };
  for_each_row(first, N, [&](int64_t K, int mu, int nu) {
    double* row = B3 + K * P;
    int64_t pq = 0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q, ++pq) {
        double b = -0.5 * (xd(p, mu) * xd(q, nu) + xd(q, mu) * xd(p, nu));
        if (atom[p] == atom[q]) b += 0.25 * (oD[pr(mu, p)] * oD[pr(nu, q)] + oD[pr(mu, q)] * oD[pr(nu, p)]);
        row[pq] += b;
      }
  });
}

int nddo_scf_model3(const double* S, const double* H, const double* A3, double* W, double* Dt, double* B3, double* C,
                    double* e, double* E, const int* first, int Na, int Nb, int n, int N, int print,
                    NddoScfStatus* status) {
  const bool closed = Na == Nb;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, nn = static_cast<int64_t>(n) * n;
  const int p32 = static_cast<int>(P);
  // Orthogonaliser and the evaluation arrays: X, Ho, U, s; oDa, oDb, oP,
  // Da, J, T, oFa, oFb (packed); XDa, XDb, Ka, Kb, Y (n x n).
  double* X = mem_alloc_n<double>(10 * P + 6 * nn + n);
  double* Ho = X + P;
  double* oDa = Ho + P;
  double* oDb = oDa + P;
  double* oP = oDb + P;
  double* Da = oP + P;
  double* J = Da + P;
  double* T = J + P;
  double* oFa = T + P;
  double* oFb = oFa + P;
  double* U = oFb + P;
  double* XDa = U + nn;
  double* XDb = XDa + nn;
  double* Ka = XDb + nn;
  double* Kb = Ka + nn;
  double* Y = Kb + nn;
  double* s = Y + nn;
  nddo_sym_orthogonaliser(X, U, s, S, first, N, n);
  nddo_transform_packed(Ho, X, H, n, 0.0);
  const double Ecore = *E;

  // Fock matrix of one spin in the orthogonal basis: oF = Fx + (X K + K^T X)/2 + J + Ho.
  auto spin_fock = [&](double* oF, const double* oD, const double* XD, double* K) {
    nddo_mixed_exchange(oF, K, oD, XD, A3, first, N);
    mat_mult_kernel(X, K, Y, n, n, n, 0, 1, 1, 1.0, 0.0);
    mat_sym_pack_add(oF, Y, n, 0, 1.0);
    vec_axpy(oF, J, p32, 1.0);
    vec_axpy(oF, Ho, p32, 1.0);
  };
  auto evaluate = [&]() {
    nddo_orbital_density(oDa, C, Na, n);
    mat_mult_kernel(X, oDa, XDa, n, n, n, 0, 0, 1, 1.0, 0.0);
    mat_mult_kernel(XDa, X, Dt, n, n, n, 1, 0, 0, 1.0, 0.0);
    if (closed) {
      vec_copy(oP, oDa, p32);
      vec_scale(oP, p32, 2.0);
      vec_scale(Dt, p32, 2.0);
    } else {
      nddo_orbital_density(oDb, C, Nb, n);
      mat_mult_kernel(X, oDb, XDb, n, n, n, 0, 0, 1, 1.0, 0.0);
      mat_mult_kernel(XDb, X, Da, n, n, n, 1, 0, 0, 1.0, 0.0);
      vec_axpy(Dt, Da, p32, 1.0);
      vec_copy(oP, oDa, p32);
      vec_axpy(oP, oDb, p32, 1.0);
    }
    nddo_mixed_coulomb(J, T, oP, Dt, A3, first, N);
    nddo_transform_packed(J, X, T, n, 1.0);
    spin_fock(oFa, oDa, XDa, Ka);
    if (!closed) spin_fock(oFb, oDb, XDb, Kb);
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

  // Overlap weight: W2 = (H + T) X oP + Ka oDa (closed) or (Ka oDa + Kb oDb)/2;
  // J is free now and holds H + T.
  vec_copy(J, H, p32);
  vec_axpy(J, T, p32, 1.0);
  double* HX = mem_alloc_n<double>(2 * nn);
  double* G2 = HX + nn;
  mat_mult_kernel(J, X, HX, n, n, n, 0, 0, 1, 1.0, 0.0);
  mat_mult_kernel(HX, oP, G2, n, n, n, 1, 0, 1, 1.0, 0.0);
  if (closed) {
    mat_mult_kernel(Ka, oDa, G2, n, n, n, 1, 0, 1, 1.0, 1.0);
  } else {
    mat_mult_kernel(Ka, oDa, G2, n, n, n, 1, 0, 1, 0.5, 1.0);
    mat_mult_kernel(Kb, oDb, G2, n, n, n, 1, 0, 1, 0.5, 1.0);
  }
  nddo_overlap_weight(W, G2, U, s, n);
  mem_free(HX);

  nddo_mixed_pair_density_coulomb(oP, Dt, B3, first, N);
  nddo_mixed_pair_density_exchange(oDa, XDa, B3, first, N);
  if (closed)
    nddo_mixed_pair_density_exchange(oDa, XDa, B3, first, N);
  else
    nddo_mixed_pair_density_exchange(oDb, XDb, B3, first, N);
  mem_free(X);
  return converged;
}

int nddo_run_model3(const NddoCalcFrame& f) {
  const int n = f.n, N = f.N;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, PF = P * f.Nff;
  const int64_t nn = static_cast<int64_t>(n) * n;
  const NddoElementRecord* const* r = f.rec;
  const double* xyz = f.xyz;
  // Work block: S, H, W, Dt, G (mixed array), G2 (its pair density), M (3P).
  double* S = nddo_work_alloc(7 * P + 2 * PF, 40 * nn + 20 * P, 3);
  double* H = S + P;
  double* W = H + P;
  double* Dt = W + P;
  double* G = Dt + P;
  double* G2 = G + PF;
  double* M = G2 + PF;
  const double E0 = nddo_core_start(f, S, H);
  nddo_attraction_matrix(H, xyz, r, N, 1);
  nddo_mixed_coulomb_build(G, xyz, r, N);
  nddo_dipole_field(f, M, H);
  *f.E = E0;
  const int converged =
      nddo_scf_model3(S, H, G, W, Dt, G2, f.C, f.e, f.E, f.first, f.Na, f.Nb, n, N, f.print, f.status);
  if (f.response != nullptr)
    nddo_response_model3(S, H, G, M, f.C, f.e, f.response, f.first, f.Na, f.Nb, n, N, f.print);
  nddo_core_field_gradient(f, W, Dt);
  nddo_attraction_gradient(Dt, f.gradient, xyz, r, N);
  nddo_mixed_coulomb_gradient(G2, f.gradient, xyz, r, N);
  mem_free(S);
  return converged;
}
