// Task DYNAMIC: energy-steered molecular dynamics on the force field.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "runtime/input.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "semiempirical/dynamics/dynamics.hpp"
#include "semiempirical/semiempirical.hpp"

namespace {

// Runs molecular dynamics on the force field while steering the total energy along two linear
// ramps. The task entry reads the molecule and force-field records, has the master read and
// complete the input group, broadcasts the result and hands it to the integrator. Each integration
// step takes energy and gradient at the current geometry, finishes the velocity update, rescales
// the velocities to the target energy and then moves the atoms. The lowest energy met and the
// elapsed time carry over between steps.
constexpr double kFourPiThird = 4.1887902047863905;  // 4 pi / 3
constexpr double kMaxSteps = 2147483647.0;

// The `dynamic` group with its defaults.
struct DynamicInput {
  double t[2] = {100.0, 0.0};
  // Negative e, v and r mean "not given"; read_dynamic replaces them.
  double e[3] = {-1.0, -1.0, -1.0};
  double dt = 0.1;
  double v = -1.0;
  double r = -1.0;
  int32_t nt = 100;
};

// The format must hold exactly one double conversion; the int nt fits %g because the parameter
// converts it.
[[noreturn]] void refuse(const char* format, double value) {
  std::printf(format, value);
  msg_abort();
}

// Reads and checks the group on the master; the excess energies come back
// per molecule (times N), the radius as reported.
void read_dynamic(DynamicInput& in, int N) {
  inp_read_group(stdin, "dynamic",
                 {{"t", VAR_DOUBLE, 2, in.t},
                  {"e", VAR_DOUBLE, 3, in.e},
                  {"dt", VAR_DOUBLE, 1, &in.dt},
                  {"v", VAR_DOUBLE, 1, &in.v},
                  {"r", VAR_DOUBLE, 1, &in.r},
                  {"nt", VAR_INT, 1, &in.nt}});
  const double values[] = {in.t[0], in.t[1], in.e[0], in.e[1], in.e[2], in.dt, in.v, in.r};
  // This comes before the range checks because a NaN would pass tests such as t < 0.
  for (double x : values)
    if (!std::isfinite(x)) refuse("\n dynamic: %g is not a finite number\n", x);
  if (in.t[0] < 0.0 || in.t[1] < 0.0) refuse("\n dynamic: t = %g; the ramp durations must not be negative\n",
                                              in.t[0] < 0.0 ? in.t[0] : in.t[1]);
  if (!(in.dt > 0.0)) refuse("\n dynamic: dt = %g; the time step must be positive\n", in.dt);
  if (in.nt < 1) refuse("\n dynamic: nt = %g; the geometry interval must be at least 1 step\n", in.nt);
  // The same quotient is cast to int in md_integrate, so it must fit one.
  if ((in.t[0] + in.t[1] + 1.25 * in.dt) / in.dt > kMaxSteps)
    refuse("\n dynamic: %g steps are too many (t1 + t2 over dt)\n", (in.t[0] + in.t[1]) / in.dt);

  // A positive r overrides v. With neither given, the radius grows with the atom count: N = 10
  // gives cbrt(3000) + 10 = 24.42.
  if (in.r > 0.0)
    in.v = kFourPiThird * in.r * in.r * in.r;
  else if (in.v > 0.0)
    in.r = std::cbrt(3.0 * in.v / (4.0 * std::numbers::pi));
  else {
    in.r = std::cbrt(300.0 * N) + 10.0;
    in.v = kFourPiThird * in.r * in.r * in.r;
  }
  // e[0] is settled first because both others fall back to it, e[2] too, not to e[1].
  if (!(in.e[0] >= 0.0)) in.e[0] = 0.003;
  if (!(in.e[1] >= 0.0)) in.e[1] = in.e[0];
  if (!(in.e[2] >= 0.0)) in.e[2] = in.e[0];
  for (double& x : in.e) x *= N;
}

}  // namespace

void md_integrate(double* xyz, const int* Z, const char* type_names, const int* k, const ForceFieldRecord* record,
                  int N, int M, const double* t, const double* e, int nt, double dt, double r) {
  // With t1 + t2 = 100 and dt = 0.1 this gives 1001: one start step and 1000 moves. The extra
  // quarter step absorbs rounding in the quotient.
  const int Nt = static_cast<int>((t[0] + t[1] + 1.25 * dt) / dt);
  if (!msg_master) return;  // the workers have nothing to count or exchange
  std::printf("\n\n Dynamics:\n e=%10.8lf,%10.8lf,%10.8lf\n t=%10.1lf,%10.1lf\n dt=%8.6lf Nt=%d,%d r=%8.6lf\n", e[0],
              e[1], e[2], t[0], t[1], dt, Nt, nt, r);
  std::fflush(stdout);
  const int n3 = 3 * N;
  // One block holds velocities, then gradient, so freeing w releases both.
  double* w = mem_alloc_n<double>(2 * static_cast<int64_t>(n3));
  double* g = w + n3;
  double tau = 0.0, Umin = 0.0;
  for (int i = 0; i < Nt; ++i) {
    double U = 0.0, dipole[3];
    mm_energy(&U, dipole, g, nullptr, nullptr, nullptr, nullptr, xyz, type_names, k, record, N, M, 0);
    if (i == 0) {
      Umin = U;
      double gg = 0.0;
      for (int c = 0; c < n3; ++c) gg += g[c] * g[c];
      // At a stationary point there is no direction to start along.
      const double scale = gg > 0.0 ? std::sqrt(e[0] / (0.5 * gg)) : 0.0;
      if (gg == 0.0) std::printf(" dynamics: the start gradient is zero; the molecule starts at rest\n");
      // This makes K = 0.5 scale^2 gg = e[0]. Step 0 moves nothing and leaves tau at 0.
      for (int c = 0; c < n3; ++c) w[c] = -scale * g[c];
      continue;
    }
    for (int c = 0; c < n3; ++c) w[c] -= 0.5 * dt * g[c];
    // Updating Umin before the target keeps a new minimum from lying above it.
    if (U < Umin) Umin = U;
    // A second ramp of length 0 (the default) holds e[1]: no 0/0.
    const double Et = tau < t[0]  ? Umin + e[0] + (e[1] - e[0]) * tau / t[0]
                      : t[1] > 0.0 ? Umin + e[1] + (e[2] - e[1]) * (tau - t[0]) / t[1]
                                   : Umin + e[1];
    double K = 0.0;
    for (int c = 0; c < n3; ++c) K += w[c] * w[c];
    K *= 0.5;
    // f equals (Et - U) / K: U = 2, K = 1, Et = 2.5 give 0.5. When U reaches Et no real factor
    // exists, and the velocities stay as they are.
    double f = K > 0.0 ? 1.0 + (Et - (U + K)) / K : 1.0;
    if (f > 0.0) {
      const double s = std::sqrt(f);
      for (int c = 0; c < n3; ++c) w[c] *= s;
    } else {
      f = 1.0;
    }
    std::printf("t=%11.5lf E=%13.10lf U=%13.10lf T=%13.10lf s=%10.8lf\n", tau, U + f * K, U, f * K, f);
    if (i % nt == 0) mol_print_geometry(Z, xyz, N, 0);
    for (int c = 0; c < n3; ++c) {
      xyz[c] += dt * w[c];
      // Positions need the velocity before its half kick below; kicking first would count the
      // gradient twice.
      xyz[c] -= 0.5 * dt * dt * g[c];
      w[c] -= 0.5 * dt * g[c];
    }
    tau += dt;
  }
  mem_free(w);
}

void md_task_dynamic() {
  char theory[64] = {};
  if (msg_master) {
    store_read("theory", 0, theory, sizeof theory);
    theory[63] = '\0';
    if (std::strcmp(theory, "MM") != 0) {
      std::printf("\n task DYNAMIC runs on the force field: it needs theory=mm, not '%s'\n", theory);
      msg_abort();
    }
  }
  Molecule* mol = mol_record_read(1, "Molecule");
  ForceFieldRecord* record = mm_record_read("mmdata");
  DynamicInput in;
  if (msg_master) read_dynamic(in, mol->N);
  // The packing order must match the unpacking below.
  double values[7] = {in.dt, in.t[0], in.t[1], in.e[0], in.e[1], in.e[2], in.r};
  msg_op(values, 7, MSG_DOUBLE, 0, 'b');
  msg_op(&in.nt, 1, MSG_INT, 0, 'b');
  const double t[2] = {values[1], values[2]}, e[3] = {values[3], values[4], values[5]};
  md_integrate(mol->xyz, mol->Z, mol->type_names, mol->k, record, mol->N, kMolConnectWidth, t, e, in.nt, values[0],
               values[6]);
  mem_free(record);
  mem_free(mol);
}
