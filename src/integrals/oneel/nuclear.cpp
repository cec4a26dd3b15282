// Repulsion of the point nuclei with its first and second derivatives, and
// the first and second moments of the nuclear charges.
#include <cmath>
#include <cstdio>

#include "integrals/oneel/oneel.hpp"
#include "runtime/msg.hpp"

double int2e_nuclear_repulsion(double* gradient, double* hessian, const double* xyz, const double* charges, int N) {
  if (!msg_master) return 0.0;
  const int n3 = 3 * N;
  if (gradient)
    for (int k = 0; k < n3; ++k) gradient[k] = 0.0;
  if (hessian)
    for (long k = 0, np = static_cast<long>(n3) * (n3 + 1) / 2; k < np; ++k) hessian[k] = 0.0;

  // Packed lower triangle of the 3N x 3N Hessian, element (r, s), s <= r.
  auto at = [hessian](long r, long s) -> double& { return hessian[r * (r + 1) / 2 + s]; };

  double E = 0.0;
  for (int i = 1; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      const double q = charges[i] * charges[j];
      // A ghost (charge 0) may sit on a real atom: its pairs add nothing,
      // not 0/0.
      if (q == 0.0) continue;
      const double d[3] = {xyz[3 * j] - xyz[3 * i], xyz[3 * j + 1] - xyz[3 * i + 1], xyz[3 * j + 2] - xyz[3 * i + 2]};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      if (r2 == 0.0) {
        std::printf("\n nuclear repulsion: atoms %d and %d (charges %g and %g) share one position\n", j + 1, i + 1,
                    charges[j], charges[i]);
        msg_abort();
      }
      const double r = std::sqrt(r2);
      const double e = q / r;  // Z_i Z_j / r
      E += e;
      const double f = e / r2;  // q / r^3: dE/dR_j = -f d
      if (gradient)
        for (int c = 0; c < 3; ++c) {
          gradient[3 * j + c] -= f * d[c];
          gradient[3 * i + c] += f * d[c];
        }
      if (hessian) {
        // d^2 (q/r) / dR_j dR_j = q (3 d d^T - r^2 1) / r^5.
        const double h = f / r2;
        double H[3][3];
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) H[a][b] = 3.0 * d[a] * d[b] * h;
        for (int a = 0; a < 3; ++a) H[a][a] -= r2 * h;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b <= a; ++b) {
            at(3 * j + a, 3 * j + b) += H[a][b];
            at(3 * i + a, 3 * i + b) += H[a][b];
          }
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) at(3 * i + a, 3 * j + b) -= H[a][b];
      }
    }
  return E;
}

void int2e_nuclear_charge_moments(double* moments, const double* xyz, const double* charges, int N) {
  for (int k = 0; k < 9; ++k) moments[k] = 0.0;
  for (int a = 0; a < N; ++a) {
    const double Z = charges[a], x = xyz[3 * a], y = xyz[3 * a + 1], z = xyz[3 * a + 2];
    moments[0] += Z * x;
    moments[1] += Z * y;
    moments[2] += Z * z;
    moments[3] += Z * x * x;
    moments[4] += Z * y * y;
    moments[5] += Z * z * z;
    moments[6] += Z * x * y;
    moments[7] += Z * x * z;
    moments[8] += Z * y * z;
  }
}
