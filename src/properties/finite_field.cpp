// Task DIPOLE: the response to a uniform electric field by central finite
// differences of energies, dipoles and gradients at 19 fields (zero, +-F
// along each axis, and the four sign pairs in each plane).
//
// Field convention of the program: the calculation adds F . r to the
// one-electron operator of the electrons, so E(F) = E0 + mu . F - alpha F^2
// / 2 + ...: dE/dF is the dipole and the field derivative of the dipole is
// d2E/dF2 = -alpha. "Polariz" keeps that second derivative (the convention
// of the analytic Hessian); the report prints alpha itself, positive.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "properties/properties.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Packed index of the pair (k, l) in the order xx, xy, yy, xz, yz, zz.
int pair_index(int k, int l) { return k >= l ? k * (k + 1) / 2 + l : l * (l + 1) / 2 + k; }

// The second differences divide the errors of the dipoles by F^2 (1e-8 at
// the default field), so an SCF converged to the default 1e-6 leaves the
// hyperpolarisability as noise of order 10 and the polarisability wrong in
// its fourth decimal. The field calculations therefore converge the SCF to
// at least this orbital-rotation gradient.
constexpr double kFieldScfConvergence = 1e-10;

struct FieldSums {
  double mu0[3] = {};
  double dE[3] = {};
  double E2[3][3] = {};
  double alpha[3][3] = {};
  double beta[3][3][3] = {};
  double* P = nullptr;  // n x 3: P[3 i + k] = d g_i / d F_k
  double* Q = nullptr;  // n x 6: Q[6 i + kl] = d2 g_i / d F_k d F_l
  int n = 0;
};

// One calculation at the field f; the master reads its results.
void calc_at(const double* f, double& E, double* mu, double* g, int n) {
  if (msg_master) store_write("field", 0, f, 24);
  opt_calc_point(1);
  if (msg_master) {
    E = store_read_double("Energy");
    store_read("Dipole", 0, mu, 24);
    store_read("Gradient", 0, g, 8 * int64_t(n));
  }
}

// Replaces the members of each class of equal index multisets by their mean;
// returns the largest difference within the three-member classes.
double symmetrise_beta(double b[3][3][3]) {
  double asym = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) {
      if (k == l) continue;
      // The class {k, k, l}: positions (k,k,l), (k,l,k), (l,k,k).
      double* m[3] = {&b[k][k][l], &b[k][l][k], &b[l][k][k]};
      for (int a = 0; a < 3; ++a)
        for (int c = a + 1; c < 3; ++c) asym = std::fmax(asym, std::fabs(*m[a] - *m[c]));
      const double mean = (*m[0] + *m[1] + *m[2]) / 3.0;
      for (double* x : m) *x = mean;
    }
  double mean = 0.0;
  const int p[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& q : p) mean += b[q[0]][q[1]][q[2]];
  mean /= 6.0;
  for (const auto& q : p) b[q[0]][q[1]][q[2]] = mean;
  return asym;
}

void print_results(FieldSums& s, int natom) {
  double asym2 = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < k; ++l) {
      asym2 = std::fmax(asym2, std::fabs(s.alpha[k][l] - s.alpha[l][k]));
      s.alpha[k][l] = s.alpha[l][k] = 0.5 * (s.alpha[k][l] + s.alpha[l][k]);
    }
  std::printf(" asym(2) = %8.6lf\n", asym2);
  std::printf(" asym(3) = %8.6lf\n", symmetrise_beta(s.beta));

  const double mu_norm = std::sqrt(s.mu0[0] * s.mu0[0] + s.mu0[1] * s.mu0[1] + s.mu0[2] * s.mu0[2]);
  const double dE_norm = std::sqrt(s.dE[0] * s.dE[0] + s.dE[1] * s.dE[1] + s.dE[2] * s.dE[2]);
  std::printf("\n  Dipole Moment:\n    x : %10.6lf  (%10.6lf)\n    y : %10.6lf  (%10.6lf)\n    z : %10.6lf  "
              "(%10.6lf)\n norm : %10.6lf  (%10.6lf)\n",
              s.mu0[0], s.dE[0], s.mu0[1], s.dE[1], s.mu0[2], s.dE[2], mu_norm, dE_norm);
  // alpha = -d mu/dF = -d2E/dF2 in this program's field convention.
  const double (&a)[3][3] = s.alpha;
  const double (&e)[3][3] = s.E2;
  std::printf("\n  Polarizability:\n   xx : %10.6lf  (%10.6lf)\n   xy : %10.6lf  (%10.6lf)\n   yy : %10.6lf  "
              "(%10.6lf)\n   xz : %10.6lf  (%10.6lf)\n   yz : %10.6lf  (%10.6lf)\n   zz : %10.6lf  (%10.6lf)\n "
              "iso. : %10.6lf  (%10.6lf)\n",
              -a[0][0], -e[0][0], -a[1][0], -e[1][0], -a[1][1], -e[1][1], -a[2][0], -e[2][0], -a[2][1], -e[2][1],
              -a[2][2], -e[2][2], -(a[0][0] + a[1][1] + a[2][2]) / 3.0, -(e[0][0] + e[1][1] + e[2][2]) / 3.0);
  // With no dipole the direction of the isotropic part is undefined: 0.
  double iso = 0.0;
  if (mu_norm > 0.0)
    for (int i = 0; i < 3; ++i)
      iso += s.mu0[i] / mu_norm * (s.beta[i][0][0] + s.beta[i][1][1] + s.beta[i][2][2]) / 3.0;
  const double (&b)[3][3][3] = s.beta;
  std::printf("\n  Hyperpolarizability:\n  xxx : %10.6lf\n  xxy : %10.6lf\n  xyy : %10.6lf\n  yyy : %10.6lf\n  "
              "xxz : %10.6lf\n  xyz : %10.6lf\n  yyz : %10.6lf\n  xzz : %10.6lf\n  yzz : %10.6lf\n  zzz : %10.6lf\n "
              "iso. : %10.6lf\n",
              b[0][0][0], b[0][0][1], b[0][1][1], b[1][1][1], b[0][0][2], b[0][1][2], b[1][1][2], b[0][2][2],
              b[1][2][2], b[2][2][2], iso);
  std::printf("\n Atomic Polar Tensors:\n");
  for (int at = 0; at < natom; ++at) {
    const double* p = s.P + 9 * int64_t(at);  // P[3 (3 at + c) + k]
    std::printf(" atom %3d: { %8.5lf %8.5lf %8.5lf }\n           { %8.5lf %8.5lf %8.5lf }\n           { %8.5lf "
                "%8.5lf %8.5lf }\n",
                at + 1, p[0], p[3], p[6], p[1], p[4], p[7], p[2], p[5], p[8]);
  }
  std::fflush(stdout);
}

}  // namespace

void prop_finite_field() {
  FieldSums s;
  double F = 0.0;
  double conv[2] = {0.0, 0.0};  // the scf group's pair, put back at the end
  bool has_conv = false;
  int32_t natom = 0;
  if (msg_master) {
    std::printf("\n Numeric Evaluation of Dipole Hyperpolarizabilities\n");
    std::fflush(stdout);
    double f[3];
    store_read("field", 0, f, 24);
    F = f[0] != 0.0 ? std::fabs(f[0]) : 1e-4;
    natom = store_read_int("Natom");
    const double zero[3] = {0.0, 0.0, 0.0};
    store_write("field", 0, zero, 24);
    store_write_int("grid_adapt", 1);
    // Theories SCRIPT, MM and NDDO keep no "convergence" pair.
    has_conv = store_exists("convergence");
    if (has_conv) store_read("convergence", 0, conv, 16);
    if (has_conv && conv[0] > kFieldScfConvergence) {
      const double tight[2] = {kFieldScfConvergence, conv[1]};
      store_write("convergence", 0, tight, 16);
      std::printf(" the field calculations converge the SCF to %7.1e\n", kFieldScfConvergence);
      std::fflush(stdout);
    }
  }
  msg_op(&natom, 1, MSG_INT, 0, 'b');
  int32_t order = 1;
  msg_op(&order, 1, MSG_INT, 0, 'b');
  const int n = 3 * natom;
  s.n = n;
  s.P = mem_alloc_n<double>(3 * int64_t(n));
  // Q with the room of the results group's polarisability-derivative record
  // (33 values per coordinate; the field derivatives fill the first 6).
  s.Q = mem_alloc_n<double>(33 * int64_t(n));
  double* g0 = mem_alloc_n<double>(n);
  double* g1 = mem_alloc_n<double>(n);
  double* g2 = mem_alloc_n<double>(n);
  double* g3 = mem_alloc_n<double>(n);
  for (int64_t i = 0; i < 3 * int64_t(n); ++i) s.P[i] = 0.0;
  for (int64_t i = 0; i < 33 * int64_t(n); ++i) s.Q[i] = 0.0;
  const double F2 = F * F;

  double f[3] = {0.0, 0.0, 0.0};
  double E0 = 0.0;
  calc_at(f, E0, s.mu0, g0, n);
  if (msg_master) {
    store_write_int("grid_adapt", 0);
    for (int k = 0; k < 3; ++k) {
      s.E2[k][k] -= 2.0 * E0 / F2;
      for (int m = 0; m < 3; ++m) s.beta[k][k][m] -= 2.0 * s.mu0[m] / F2;
      for (int i = 0; i < n; ++i) s.Q[6 * i + pair_index(k, k)] -= 2.0 * g0[i] / F2;
    }
  }
  for (int k = 0; k < 3; ++k) {
    double Ep = 0.0, Em = 0.0, mup[3], mum[3];
    f[k] = F;
    calc_at(f, Ep, mup, g1, n);
    f[k] = -F;
    calc_at(f, Em, mum, g2, n);
    f[k] = 0.0;
    if (!msg_master) continue;
    s.dE[k] = (Ep - Em) / (2.0 * F);
    s.E2[k][k] += (Ep + Em) / F2;
    for (int m = 0; m < 3; ++m) {
      s.alpha[k][m] = (mup[m] - mum[m]) / (2.0 * F);
      s.beta[k][k][m] += (mup[m] + mum[m]) / F2;
    }
    for (int i = 0; i < n; ++i) {
      s.P[3 * i + k] = (g1[i] - g2[i]) / (2.0 * F);
      s.Q[6 * i + pair_index(k, k)] += (g1[i] + g2[i]) / F2;
    }
  }
  const int pairs[3][2] = {{1, 0}, {2, 0}, {2, 1}};  // (k, l)
  for (const auto& kl : pairs) {
    const int k = kl[0], l = kl[1];
    const double sign[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};  // (F_l, F_k)
    double E[4], mu[4][3];
    double* g[4] = {g0, g1, g2, g3};
    for (int c = 0; c < 4; ++c) {
      f[l] = sign[c][0] * F;
      f[k] = sign[c][1] * F;
      calc_at(f, E[c], mu[c], g[c], n);
    }
    f[k] = f[l] = 0.0;
    if (!msg_master) continue;
    const double d = 4.0 * F2;
    s.E2[k][l] = s.E2[l][k] = (E[0] - E[1] - E[2] + E[3]) / d;
    for (int m = 0; m < 3; ++m)
      s.beta[k][l][m] = s.beta[l][k][m] = (mu[0][m] - mu[1][m] - mu[2][m] + mu[3][m]) / d;
    for (int i = 0; i < n; ++i) s.Q[6 * i + pair_index(k, l)] = (g0[i] - g1[i] - g2[i] + g3[i]) / d;
  }

  if (msg_master) {
    store_write("field", 0, f, 24);
    if (has_conv) store_write("convergence", 0, conv, 16);
    print_results(s, natom);
    // "Polariz": the packed second derivative d2E/dF2 (from the dipoles)
    // and the 27 further values of the results record, here zero.
    double pol[33] = {};
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l <= k; ++l) pol[pair_index(k, l)] = s.alpha[k][l];
    store_write("Polariz", 0, pol, sizeof pol);
    store_write("DipoleX", 0, s.P, 8 * 3 * int64_t(n));
    store_write("PolarizX", 0, s.Q, 8 * 33 * int64_t(n));
    opt_punch_energy(nullptr, nullptr, nullptr, nullptr, "Polariz", "DipoleX", "PolarizX", natom, "num>", -1);
    std::fflush(stdout);
  }
  mem_free(s.P);
}
