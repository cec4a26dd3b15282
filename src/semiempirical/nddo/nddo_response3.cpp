// Static dipole response of model variant 3: the orbital-response equations
// of the variant-3 energy for a uniform field in each direction, solved by
// preconditioned steepest descent, contracted with the perturbation.
#include <cmath>
#include <cstdio>

#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "scf/denominators.hpp"
#include "semiempirical/nddo/nddo.hpp"

namespace {

constexpr int kSteps = 64;         // steepest-descent steps per direction
constexpr double kResidual = 1e-8;  // |r| at which a direction has converged

}  // namespace

void nddo_response_model3(const double* S, const double* /*H*/, const double* A3, const double* M, const double* C,
                          const double* e, double* R, const int* first, int Na, int Nb, int n, int N, int print) {
  vec_set(R, 9, 0.0);
  if (Na != Nb) return;
  const int No = Na, nV = n - Na;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, nn = static_cast<int64_t>(n) * n;
  const int64_t nov = static_cast<int64_t>(No) * nV;
  const int p32 = static_cast<int>(P), nv32 = static_cast<int>(nov);
  // Work: X, delta, dA, J, T, Fx (packed); U, Y, Kx, Q (n x n); s; d, b (3),
  // x (3), r, z, Az (nov each).
  double* X = mem_alloc_n<double>(6 * P + 4 * nn + n + 10 * nov + 1);
  double* delta = X + P;
  double* dA = delta + P;
  double* J = dA + P;
  double* T = J + P;
  double* Fx = T + P;
  double* U = Fx + P;
  double* Y = U + nn;
  double* Kx = Y + nn;
  double* Q = Kx + nn;
  double* s = Q + nn;
  double* d = s + n;
  double* b = d + nov;
  double* x = b + 3 * nov;
  double* r = x + 3 * nov;
  double* z = r + nov;
  double* Az = z + nov;
  nddo_sym_orthogonaliser(X, U, s, S, first, N, n);
  scf_denominator_fill(d, nullptr, e, e + No, No, nV);

  // Occupied-virtual block of the packed matrix A in the orbital basis:
  // out(o, v) = (C_V^T A C_o)(v, o), at o nV + v.
  auto ov_block = [&](const double* A, double* out) {
    mat_mult_kernel(A, C, Y, n, n, n, 0, 1, 1, 1.0, 0.0);
    mat_mult_kernel(C, Y, Q, n, n, n, -1, 1, 1, 1.0, 0.0);
    for (int o = 0; o < No; ++o)
      for (int v = 0; v < nV; ++v) out[static_cast<int64_t>(o) * nV + v] = Q[(No + v) + static_cast<int64_t>(o) * n];
  };
  for (int k = 0; k < 3; ++k) {
    nddo_transform_packed(J, X, M + k * P, n, 0.0);
    ov_block(J, b + k * nov);
  }

  for (int k = 0; k < 3; ++k) {
    double* xk = x + k * nov;
    vec_set(xk, nv32, 0.0);
    vec_copy(r, b + k * nov, nv32);
    for (int i = 0; i < kSteps; ++i) {
      for (int64_t j = 0; j < nov; ++j) z[j] = r[j] / d[j];
      // delta = C_V Z C_o^T + C_o Z^T C_V^T (orthogonal basis), Z(v, o) = z(o, v).
      vec_set(Q, static_cast<int>(nn), 0.0);
      for (int o = 0; o < No; ++o)
        for (int v = 0; v < nV; ++v) Q[v + static_cast<int64_t>(o) * nV] = z[static_cast<int64_t>(o) * nV + v];
      vec_set(delta, p32, 0.0);
      if (nov > 0) {
        mat_mult_kernel(C + static_cast<int64_t>(No) * n, Q, Y, n, nV, No, 1, 1, 1, 1.0, 0.0);  // Y = C_V Z
        mat_mult_kernel(Y, C, Kx, n, No, n, 1, -1, 1, 1.0, 0.0);                              // Y C_o^T
        mat_sym_pack_add(delta, Kx, n, 0, 2.0);
      }
      // Change of the alpha Fock matrix when both spin densities change by delta.
      mat_mult_kernel(X, delta, Y, n, n, n, 0, 0, 1, 1.0, 0.0);  // Y = X delta
      mat_mult_kernel(Y, X, dA, n, n, n, 1, 0, 0, 1.0, 0.0);     // dA = Y X
      nddo_mixed_coulomb(J, T, delta, dA, A3, first, N);
      nddo_transform_packed(J, X, T, n, 1.0);
      vec_scale(J, p32, 2.0);
      nddo_mixed_exchange(Fx, Kx, delta, Y, A3, first, N);
      mat_mult_kernel(X, Kx, Q, n, n, n, 0, 1, 1, 1.0, 0.0);
      mat_sym_pack_add(Fx, Q, n, 0, 1.0);
      vec_axpy(J, Fx, p32, 1.0);
      ov_block(J, Az);
      for (int64_t j = 0; j < nov; ++j) Az[j] += d[j] * z[j];
      const double a = vec_dot(z, r, nv32), bz = vec_dot(z, Az, nv32);
      const double t = bz != 0.0 ? -a / bz : 0.0;
      vec_axpy(xk, z, nv32, t);
      vec_axpy(r, Az, nv32, t);
      const double rho = std::sqrt(vec_dot(r, r, nv32));
      if (print) std::printf(" it=%2d: g=%12.10lf\n", i, rho);
      if (rho <= kResidual) break;
    }
  }
  // R(i, j) = 4 x_i . b_j.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i + 3 * j] = 4.0 * vec_dot(x + i * nov, b + j * nov, nv32);
  if (print) {
    std::printf("a:\n");
    mat_print(R, 3, 3);
    std::fflush(stdout);
  }
  mem_free(X);
}
