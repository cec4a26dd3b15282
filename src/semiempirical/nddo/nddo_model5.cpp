// Model variant 5: SCF in the symmetrically orthogonalised basis by plane
// rotations with a quasi-Newton (BFGS) step, the pair density, and the
// variant's sequence of integrals, SCF, dipole and gradient.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/nddo/nddo_detail.hpp"

namespace {

using nddo_detail::pr;

// D = sum over k < m of c_k c_k^T (packed).
void density(double* D, const double* C, int m, int n) {
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      double s = 0.0;
      for (int k = 0; k < m; ++k) s += C[k * n + a] * C[k * n + b];
      D[pr(a, b)] = s;
    }
}

// Sum over the full symmetric matrices of A B.
double trace(const double* A, const double* B, int n) {
  double s = 0.0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) s += (a == b ? 1.0 : 2.0) * A[pr(a, b)] * B[pr(a, b)];
  return s;
}

// Columns j0 .. j1-1 of F C into FC (column j at FC + j n): the products
// that every element (C^T F C)(i, j) of those columns shares, formed once
// (element by element the orbital gradient of a molecule of some hundred
// atoms took minutes per iteration).
// Ffull (n x n) is scratch for the unpacked F.
void fock_columns(const double* F, const double* C, double* FC, int j0, int j1, int n, double* Ffull) {
  if (j1 <= j0) return;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) Ffull[static_cast<size_t>(a) * n + b] = F[pr(a, b)];
  for (int j = j0; j < j1; ++j)
    for (int a = 0; a < n; ++a) {
      const double* row = Ffull + static_cast<size_t>(a) * n;
      double t = 0.0;
      for (int b = 0; b < n; ++b) t += row[b] * C[j * n + b];
      FC[static_cast<size_t>(j) * n + a] = t;
    }
}

// (C^T F C)(i, j) for orbital i and an orbital j whose column of F C is in FC.
double fock_element(const double* FC, const double* C, int i, int j, int n) {
  double s = 0.0;
  for (int a = 0; a < n; ++a) s += C[i * n + a] * FC[static_cast<size_t>(j) * n + a];
  return s;
}

// Diagonalises C_r^T F C_r over the orbitals k0 .. k1-1 and rotates them
// onto its eigenvectors (ascending energies into e); FC and Ffull (n x n
// each) are scratch.
void canonicalise(const double* F, double* C, double* e, int k0, int k1, int n, double* FC, double* Ffull) {
  const int m = k1 - k0;
  if (m <= 0) return;
  std::vector<double> B(static_cast<size_t>(m) * (m + 1) / 2), V(static_cast<size_t>(m) * m), T(static_cast<size_t>(n) * m);
  fock_columns(F, C, FC, k0, k1, n, Ffull);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) B[pr(i, j)] = fock_element(FC, C, k0 + i, k0 + j, n);
  eig_sym(B.data(), V.data(), e + k0, m);
  for (int j = 0; j < m; ++j)
    for (int a = 0; a < n; ++a) {
      double s = 0.0;
      for (int i = 0; i < m; ++i) s += C[(k0 + i) * n + a] * V[j * m + i];
      T[j * n + a] = s;
    }
  std::copy(T.begin(), T.end(), C + static_cast<size_t>(k0) * n);
}

double vdot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Densities of the orbitals C (Da; Db when Nb < Na), the Fock matrices Fa
// (Fb) with the one-electron matrix Hx and the integral list G; returns the
// total energy, E0 the core energy.
double fock_energy(std::vector<double>& Fa, std::vector<double>& Fb, std::vector<double>& Da, std::vector<double>& Db,
                   const double* C, const double* Hx, const double* G, double E0, const int* first, int Na, int Nb,
                   int n, int N) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  density(Da.data(), C, Na, n);
  std::fill(Fa.begin(), Fa.end(), 0.0);
  if (Na == Nb) {
    nddo_coulomb_add(Fa.data(), Da.data(), G, first, N);
    for (double& f : Fa) f *= 2.0;
    nddo_exchange_sub(Fa.data(), Da.data(), G, first, N);
    for (int64_t p = 0; p < P; ++p) Fa[p] += Hx[p];
    return E0 + trace(Da.data(), Fa.data(), n) + trace(Da.data(), Hx, n);
  }
  density(Db.data(), C, Nb, n);
  nddo_coulomb_add(Fa.data(), Da.data(), G, first, N);
  nddo_coulomb_add(Fa.data(), Db.data(), G, first, N);
  Fb = Fa;
  nddo_exchange_sub(Fa.data(), Da.data(), G, first, N);
  nddo_exchange_sub(Fb.data(), Db.data(), G, first, N);
  for (int64_t p = 0; p < P; ++p) {
    Fa[p] += Hx[p];
    Fb[p] += Hx[p];
  }
  return E0 + 0.5 * (trace(Da.data(), Fa.data(), n) + trace(Db.data(), Fb.data(), n) + trace(Da.data(), Hx, n) +
                     trace(Db.data(), Hx, n));
}

}  // namespace

int nddo_scf_model5(const double* Hx, const double* G, double* C, double* e, double* E, const int* first,
                    const int* order, int Na, int Nb, int n, int N, int print, NddoScfStatus* status) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  const int o = Na - Nb, v = n - Na;
  const bool closed = o == 0;
  const int NR = Na * v + Nb * o;
  const double E0 = *E;
  std::vector<double> Fa(P), Fb(P), Da(P), Db(P), F(P);
  // F C by columns: for the canonicalisation (F averaged) and then for the
  // gradient (Fa; Fb of an open shell).
  std::vector<double> FCa(static_cast<size_t>(n) * n), FCb(closed ? 0 : static_cast<size_t>(n) * n),
      Ffull(static_cast<size_t>(n) * n);
  std::copy(Hx + P, Hx + 2 * P, F.begin());
  eig_sym(F.data(), C, e, n);
  if (order != nullptr) {
    std::vector<double> Ct(C, C + static_cast<size_t>(n) * n), et(e, e + n);
    for (int i = 0; i < n; ++i) {
      e[i] = et[order[i]];
      std::copy(Ct.begin() + static_cast<size_t>(order[i]) * n, Ct.begin() + static_cast<size_t>(order[i] + 1) * n,
                C + static_cast<size_t>(i) * n);
    }
  }
  constexpr int kPairs = 16;
  std::vector<double> g(NR), x(NR), h(NR), gold(NR), xold(NR), sprev(NR), uu(NR), ww(NR);
  std::vector<std::vector<double>> U(kPairs, std::vector<double>(NR)), Wv(kPairs, std::vector<double>(NR));
  int count = 0;
  bool done = false, reset = true, converged = false;
  constexpr double kConvergence = 1e-8;  // largest gradient element of a converged SCF
  double gmax_last = 0.0;
  int iterations = 0;
  // Index of a rotation pair (lower a, upper b) in the rotation vector.
  auto each_pair = [&](auto fn) {
    for (int d = 0; d < Nb; ++d)
      for (int s = 0; s < o; ++s) fn(d * o + s, d, Nb + s, 1);
    for (int d = 0; d < Nb; ++d)
      for (int w = 0; w < v; ++w) fn(Nb * o + d * v + w, d, Na + w, 2);
    for (int s = 0; s < o; ++s)
      for (int w = 0; w < v; ++w) fn((n - Nb) * Nb + s * v + w, Nb + s, Na + w, 3);
  };
  for (int it = 0; it < 256; ++it) {
    iterations = it + 1;
    *E = fock_energy(Fa, Fb, Da, Db, C, Hx, G, E0, first, Na, Nb, n, N);
    if (reset || done) {
      for (int64_t p = 0; p < P; ++p) F[p] = closed ? Fa[p] : 0.5 * (Fa[p] + Fb[p]);
      canonicalise(F.data(), C, e, 0, Nb, n, FCa.data(), Ffull.data());
      canonicalise(F.data(), C, e, Nb, Na, n, FCa.data(), Ffull.data());
      canonicalise(F.data(), C, e, Na, n, n, FCa.data(), Ffull.data());
    }
    if (reset) {
      each_pair([&](int i, int a, int b, int) { h[i] = e[b] - e[a]; });
      double hmin = 0.25;
      for (double y : h) hmin = std::min(hmin, y);
      const double sigma = std::max(0.0, 0.25 - hmin);
      for (double& y : h) y = 1.0 / (y + sigma);
      count = 0;
    }
    fock_columns(Fa.data(), C, FCa.data(), 0, Na, n, Ffull.data());
    if (!closed) fock_columns(Fb.data(), C, FCb.data(), 0, Nb, n, Ffull.data());
    const double* FCbp = closed ? FCa.data() : FCb.data();
    double gmax = 0.0;
    each_pair([&](int i, int a, int b, int block) {
      if (block == 1) g[i] = fock_element(FCbp, C, b, a, n);
      else if (block == 2) g[i] = 0.5 * (fock_element(FCa.data(), C, b, a, n) + fock_element(FCbp, C, b, a, n));
      else g[i] = fock_element(FCa.data(), C, b, a, n);
      gmax = std::max(gmax, std::fabs(g[i]));
    });
    for (int i = 0; i < NR; ++i) x[i] = h[i] * g[i];
    for (int k = 0; k < count; ++k) {
      const double ug = vdot(U[k], g), wg = vdot(Wv[k], g);
      for (int i = 0; i < NR; ++i) x[i] += (ug + wg) * U[k][i] + ug * Wv[k][i];
    }
    if (!reset) {
      for (int i = 0; i < NR; ++i) {
        uu[i] = gold[i] - g[i];
        ww[i] = xold[i] - x[i];
      }
      const double a = vdot(uu, ww), b = vdot(sprev, uu);
      const double norms = std::sqrt(vdot(sprev, sprev) * vdot(uu, uu));
      if (b < -1e-14 * norms) {
        const double rho = -1.0 / b, t = rho * (rho * a + 1.0);
        if (t > 0.0) {
          const double st = std::sqrt(t);
          for (int i = 0; i < NR; ++i) {
            U[count][i] = st * sprev[i];
            Wv[count][i] = rho / st * ww[i];
          }
          const double ug = vdot(U[count], g), wg = vdot(Wv[count], g);
          for (int i = 0; i < NR; ++i) x[i] += (ug + wg) * U[count][i] + ug * Wv[count][i];
          ++count;
        }
      }
    }
    reset = count == kPairs;
    if (reset) count = 0;
    gold = g;
    xold = x;
    double xmax = 0.0;
    for (double& y : x) {
      y = -y;
      xmax = std::max(xmax, std::fabs(y));
    }
    if (xmax > 0.0625) {
      for (double& y : x) y *= 0.0625 / xmax;
      xmax = 0.0625;
    }
    sprev = x;
    if (print) std::printf(" it=%2d: E=%20.15lf g=%12.10lf x=%12.10lf\n", it, *E, gmax, xmax);
    gmax_last = gmax;
    // The last pass (forced at the limit) measures the orbitals returned:
    // its gradient below the threshold is convergence too.
    if (done) {
      converged = converged || gmax < kConvergence;
      break;
    }
    if (gmax < kConvergence) {
      done = true;
      converged = true;
    } else if (it == 254) {
      done = true;
    }
    each_pair([&](int i, int a, int b, int) {
      vec_rotate(C + static_cast<size_t>(a) * n, C + static_cast<size_t>(b) * n, n, std::sin(x[i]), std::cos(x[i]));
    });
  }
  if (status != nullptr) {
    *status = {iterations, gmax_last, kConvergence};
    nddo_ground_state_test(Fa.data(), closed ? Fa.data() : Fb.data(), C, e, Na, Nb, n, status);
  }
  if (!converged) std::printf(" no convergence!\n");
  if (print) {
    std::printf("e:\n");
    mat_print(e, 1, n);
    std::printf("C:\n");
    mat_print(C, n, n);
    nddo_print_populations(Da.data(), closed ? Da.data() : Db.data(), first, N);
  }
  std::fflush(stdout);
  return converged ? 1 : 0;
}

void nddo_pair_density_model5(double* Dout, double* Gam, const double* C, const int* first, int Na, int Nb, int n,
                              int N) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  std::vector<double> Da(P), Db(P);
  density(Da.data(), C, Na, n);
  density(Db.data(), C, Nb, n);
  for (int64_t p = 0; p < P; ++p) Dout[p] = Da[p] + Db[p];
  nddo_pair_density_coulomb(Gam, Dout, first, N);
  nddo_pair_density_exchange(Gam, Da.data(), first, N);
  nddo_pair_density_exchange(Gam, Db.data(), first, N);
}

int nddo_run_model5(const NddoCalcFrame& f) {
  const int n = f.n, N = f.N;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, Q = static_cast<int64_t>(f.Nff) * (f.Nff + 1) / 2;
  const int64_t nn = static_cast<int64_t>(n) * n;
  const NddoElementRecord* const* r = f.rec;
  const double* xyz = f.xyz;
  // Work block: S (later X), H, Hx (later the density), F0 (later the
  // overlap weight), G (later the pair density), U, s.
  double* S = nddo_work_alloc(nn + 4 * P + Q + n, 0, 5);
  double* H = S + P;
  double* Hx = H + P;
  double* F0 = Hx + P;
  double* G = F0 + P;
  double* U = G + Q;
  double* s = U + nn;
  // Variant 5 takes no field and zeroes H itself, so it keeps its own start.
  nddo_core_energy(f.E, xyz, r, nullptr, N);
  nddo_overlap_matrix(S, xyz, r, N);
  vec_set(H, static_cast<int>(P), 0.0);
  nddo_kinetic_matrix(H, xyz, r, N, 1);
  nddo_core_projection_matrix(H, xyz, r, N, 1);
  nddo_resonance_matrix(H, xyz, r, N, 0);
  nddo_sym_orthogonaliser(S, U, s, S, f.first, N, n);  // S becomes X = S^-1/2
  nddo_transform_packed(Hx, S, H, n, 0.0);
  nddo_local_attraction_matrix(Hx, xyz, r, N, 1);
  nddo_integral_list_build(G, xyz, r, N);
  nddo_guess_matrix(F0, xyz, r, N);
  const int converged =
      nddo_scf_model5(Hx, G, f.C, f.e, f.E, f.first, f.order, f.Na, f.Nb, n, N, f.print, f.status);
  double* Dt = Hx;
  nddo_pair_density_model5(Dt, G, f.C, f.first, f.Na, f.Nb, n, N);
  if (f.response != nullptr) vec_set(f.response, 9, 0.0);
  nddo_core_gradient(f.gradient, f.dipole, xyz, r, nullptr, N);
  nddo_electronic_moments(Dt, f.dipole, xyz, r, N, 0);
  nddo_local_attraction_gradient(Dt, f.gradient, xyz, r, N);
  nddo_integral_list_gradient(G, f.gradient, xyz, r, N);
  double* W = F0;
  nddo_orth_overlap_weight(W, Dt, S, H, U, s, n);
  nddo_overlap_gradient(W, f.gradient, xyz, r, N);
  nddo_core_projection_gradient(Dt, f.gradient, xyz, r, N);
  nddo_kinetic_gradient(Dt, f.gradient, xyz, r, N);
  nddo_resonance_gradient(Dt, f.gradient, xyz, r, N);
  mem_free(S);
  return converged;
}
