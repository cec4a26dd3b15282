// The molecular electrostatic potential on a surface of constant electron
// density: one ray per direction of a Lebedev rule from the centre of the
// molecule, a Newton search for the isovalue along each ray, the potential
// at the surface points and atomic charges fitted to it.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/grid_ao.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_shell.hpp"
#include "dft/lebedev.hpp"
#include "geometry/optimize/optimize.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "properties/properties.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

// Turns a converged density into potential data on a molecular surface, passing results between
// steps through named store records. The driver at the end reads the surface density and point
// count on the master, broadcasts them, then runs the steps in a fixed order: the surface step
// writes points, area weights and normals; the potential step reads those points and writes one
// value per point; printing and the charge fit read both records. Rays are shared out among the
// processes, while input, store access and reports stay on the master.
void prop_nuclear_potential_points(double* out, const double* points, const double* R, const double* Z, int L,
                                   int npts, int natom) {
  // Number of Cartesian components of orders 0 to L, and the stride per point: 1, 4 and 10 for L =
  // 0, 1 and 2.
  const int block = (L + 1) * (L + 2) * (L + 3) / 6;
  for (int p = 0; p < npts; ++p) {
    // Contributions are added to what out already holds, so the caller must clear it first.
    double* o = out + int64_t(block) * p;
    for (int a = 0; a < natom; ++a) {
      const double dx = points[3 * p] - R[3 * a], dy = points[3 * p + 1] - R[3 * a + 1],
                   dz = points[3 * p + 2] - R[3 * a + 2];
      const double d2 = dx * dx + dy * dy + dz * dz;
      if (d2 == 0.0) continue;  // a nucleus has no potential of its own
      const double q = Z[a] / std::sqrt(d2);
      o[0] -= q;  // -Z/|d|
      if (L < 1) continue;
      const double q1 = q / d2;  // its gradient: Z d/|d|^3
      o[1] += dx * q1;
      o[2] += dy * q1;
      o[3] += dz * q1;
      if (L < 2) continue;
      const double q2 = q1 / d2;  // second derivatives of -Z/|d|: -Z (3 d_i d_j - delta_ij d^2)/|d|^5
      // The diagonal terms use 3 dx^2 - d^2 = 2 dx^2 - dy^2 - dz^2. Components are stored as xx,
      // yy, zz, xy, xz, yz.
      o[4] -= (2 * dx * dx - dy * dy - dz * dz) * q2;
      o[5] -= (2 * dy * dy - dz * dz - dx * dx) * q2;
      o[6] -= (2 * dz * dz - dx * dx - dy * dy) * q2;
      o[7] -= 3 * dx * dy * q2;
      o[8] -= 3 * dx * dz * q2;
      o[9] -= 3 * dy * dz * q2;
    }
  }
}

// Moves r in place along the unit vector u until the Newton step to density f is no longer than
// tol. Returns the number of moves made; 64 means the loop ran out before the step became that
// small.
int prop_isodensity_line_search(const Basis* basis, const double* D, double* r, const double* u, double* grad,
                                double f, double tol) {
  const int N = basis->N;
  int32_t* atoms = mem_alloc_n<int32_t>(N + 1);
  int32_t* idx = mem_alloc_n<int32_t>(basis->nfunc);
  int32_t* start = mem_alloc_n<int32_t>(N + 1);
  double* ao = mem_alloc_n<double>(4 * int64_t(basis->nfunc));
  for (int a = 0; a < N; ++a) atoms[a] = a;
  atoms[N] = -1;
  double out[4] = {0.0, 0.0, 0.0, 0.0};
  double t = 0.0;
  int it = 0;
  for (int k = 0; k < 64; ++k) {
    const int m = grid_ao_values_d1(basis, r, atoms, ao, idx, start);
    out[0] = out[1] = out[2] = out[3] = 0.0;
    // With no function reaching the point, density and gradient stay zero, so the slope test below
    // picks the inward step.
    if (m > 0) grid_point_density_gradient(D, out, ao, idx, 4, m);
    const double s = out[1] * u[0] + out[2] * u[1] + out[3] * u[2];
    // Without a slope along the ray, step inwards.
    t = std::fabs(s) <= 1e-8 ? -0.1 : (f - out[0]) / s;
    // Far out the density is nearly flat and Newton overshoots: with f = 1e-4, density 1e-6 and
    // slope -2e-6 the raw step is -49.5, cut to -0.1. The 64 passes therefore cover at most 6.4
    // bohr from the starting point.
    if (std::fabs(t) > 0.1) t = std::copysign(0.1, t);
    // Leaving before the move keeps the density and gradient in out those of the returned r.
    if (std::fabs(t) <= tol) break;
    for (int c = 0; c < 3; ++c) r[c] += t * u[c];
    ++it;
  }
  // Printed in single-process runs only, as parallel ranks work on different rays at the same
  // time.
  if (msg_nproc == 1) std::printf("it=%2d f=%12.10lf d=%13.10lf\n", it, out[0], t);
  for (int c = 0; c < 3; ++c) grad[c] = out[1 + c];
  mem_free(atoms);
  return it;
}

// Collective: every process must call it, since the rays are divided among them and the results
// summed.
void prop_isodensity_surface(const char* molecule, const char* basis_name, const char* density, const char* output,
                             int n, double f, double tol, double extent_eps) {
  timer_op("isodensity", '0');
  timer_op("isodensity", '-');
  if (msg_master) {
    std::printf("\n Isodensity Surface: f=%10.8lf N=%d\n", f, n);
    std::fflush(stdout);
  }
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  int2e_shell_extents(basis, extent_eps);
  const int N = mol->N, nbf = basis->nfunc;
  double frame[13] = {};  // centre (3), axes (9), ray start radius
  if (msg_master) {
    double extent = 0.0;
    mol_principal_axes(mol->xyz, nullptr, frame, frame + 3, &extent, N);
    frame[12] = extent + 4.0;
  }
  // Only the master has computed the frame; all ranks need the same centre, axes and start radius
  // for their rays to form one surface.
  msg_op(frame, 13, MSG_DOUBLE, 0, 'b');
  const double* c = frame;
  double* u = mem_alloc_n<double>(3 * int64_t(n));
  double* w = mem_alloc_n<double>(n);
  grid_shell_points(n, u, w, nullptr, frame + 3, 1.0, 1.0);
  double* D = mem_alloc_n<double>(tri(nbf));
  if (msg_master) store_read(density, 0, D, 8 * tri(nbf));
  msg_op(D, int(tri(nbf)), MSG_DOUBLE, 0, 'b');
  double* rwg = mem_alloc_n<double>(7 * int64_t(n));  // points, weights, normals
  double* g = rwg + 4 * int64_t(n);                     // gradients, then normals
  // The sums over ranks below rely on this: each rank leaves zeros for the rays it doesn't own.
  for (int64_t i = 0; i < 7 * int64_t(n); ++i) rwg[i] = 0.0;
  // Round-robin split: with 302 rays on 4 processes, rank 1 takes rays 1, 5, ..., 301.
  for (int i = msg_rank; i < n; i += msg_nproc) {
    double* r = rwg + 3 * int64_t(i);
    for (int k = 0; k < 3; ++k) r[k] = c[k] + frame[12] * u[3 * i + k];
    prop_isodensity_line_search(basis, D, r, u + 3 * i, g + 3 * int64_t(i), f, tol);
  }
  // Points and gradients are summed separately; the n weights lying between them are filled later
  // by the master alone.
  msg_op(rwg, 3 * n, MSG_DOUBLE, 0, '+');
  msg_op(g, 3 * n, MSG_DOUBLE, 0, '+');
  if (msg_master) {
    double area = 0.0, volume = 0.0;
    for (int i = 0; i < n; ++i) {
      double* nv = g + 3 * int64_t(i);
      const double gn = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
      // Density falls outwards, so the outward normal is minus the normalised gradient. A
      // vanishing gradient falls back to the ray direction, which also keeps nu below at 1.
      for (int k = 0; k < 3; ++k) nv[k] = gn > 0.0 ? -nv[k] / gn : u[3 * i + k];
      const double* r = rwg + 3 * int64_t(i);
      const double s2 = (r[0] - c[0]) * (r[0] - c[0]) + (r[1] - c[1]) * (r[1] - c[1]) + (r[2] - c[2]) * (r[2] - c[2]);
      // Each ray stands for a cone of volume w s^3 / 3; with weights summing to 4 pi, a sphere of
      // radius 2 gives 4 pi 8 / 3 = 33.51. This presumes that each ray crosses the surface once.
      volume += w[i] * s2 * std::sqrt(s2) / 3.0;
      // The area element of a surface r(u) = c + s(u) u seen along the normal.
      const double nu = nv[0] * u[3 * i] + nv[1] * u[3 * i + 1] + nv[2] * u[3 * i + 2];
      // Here nu is the cosine between normal and ray: 1 on a centred sphere, while 0.5 doubles the
      // area for the same solid angle.
      rwg[3 * int64_t(n) + i] = w[i] * s2 / nu;
      area += rwg[3 * int64_t(n) + i];
    }
    std::printf(" surface area = %8.6lf, volume = %8.6lf\n", area, volume);
    // Record layout is 3n coordinates, n area weights, 3n normals. Later readers take only the
    // leading 3n or 4n values, so this order must hold.
    store_write(output, 0, rwg, 8 * 7 * int64_t(n));
    std::printf("\n Atomic Coordinates:\n");
    for (int a = 0; a < N; ++a)
      std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", mol->Z[a], mol->xyz[3 * a] * kAngstromPerBohr,
                  mol->xyz[3 * a + 1] * kAngstromPerBohr, mol->xyz[3 * a + 2] * kAngstromPerBohr);
    // Surface points continue the atom list with atomic number 0, which tells them apart from the
    // nuclei.
    for (int i = 0; i < n; ++i)
      std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", 0, rwg[3 * i] * kAngstromPerBohr,
                  rwg[3 * i + 1] * kAngstromPerBohr,
                  rwg[3 * i + 2] * kAngstromPerBohr);
    std::printf(" #\n");
    std::fflush(stdout);
  }
  mem_free(mol);
  timer_op("isodensity", '+');
  timer_op("isodensity", 'r');
}

void prop_esp_points(const char* molecule, const char* basis_name, const char* density, const char* points,
                     const char* output, int n, int flag, double threshold) {
  timer_op("electrostatic potential", '0');
  timer_op("electrostatic potential", '-');
  if (msg_master) std::printf("\n Electrostatic Potential: N=%d\n", n);
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int nbf = basis->nfunc;
  double* D = mem_alloc_n<double>(tri(nbf));
  double* Q = mem_alloc_n<double>(3 * int64_t(n));
  double* v = mem_alloc_n<double>(n);
  // Both the nuclear and the electronic part are added into v, so it has to start at zero.
  for (int i = 0; i < n; ++i) v[i] = 0.0;
  if (msg_master) {
    store_read(density, 0, D, 8 * tri(nbf));
    // 24 bytes per point reads the coordinates and stops before the weights.
    store_read(points, 0, Q, 24 * int64_t(n));
    // Order 0 gives one value per point, matching the length n of v.
    prop_nuclear_potential_points(v, Q, mol->xyz, mol->charge, 0, n, mol->N);
  }
  // v = -(nuclei) + (electrons) here; the stored potential is its negative.
  int1e_electrostatic_potential(v, Q, D, basis, 0, n, threshold, flag);
  if (msg_master) {
    for (int i = 0; i < n; ++i) v[i] = -v[i];
    store_write(output, 0, v, 8 * int64_t(n));
  }
  mem_free(mol);
  timer_op("electrostatic potential", '+');
  timer_op("electrostatic potential", 'r');
}

void prop_esp_fit(const char* molecule, const char* surface, const char* potential, int n) {
  // The other ranks leave at once, so nothing below may be a collective operation.
  if (!msg_master) return;
  Molecule* mol = mol_record_read(0, molecule);
  double* r = mem_alloc_n<double>(4 * int64_t(n));
  double* v = mem_alloc_n<double>(n);
  double* q = mem_alloc_n<double>(mol->N);
  // 32 bytes per point takes coordinates and area weights, leaving out the normals; the weights
  // then start at r + 3n for the fit.
  store_read(surface, 0, r, 32 * int64_t(n));
  store_read(potential, 0, v, 8 * int64_t(n));
  std::printf("v:\n");
  mat_print(v, n, 1);
  prop_potential_fit(v, r, r + 3 * int64_t(n), mol->xyz, q, n, mol->N);
  mem_free(mol);
}

void prop_isodensity(int four) {
  if (four > 1) {
    // The small component's density is a block of its own, not a density
    // over the basis functions: the surface potential would miss its charge.
    if (msg_master)
      std::printf("\n PRINT=ISODENSITY skipped: the surface potential is that of the density over the basis "
                  "functions and would leave out the small component (four 0 or 1, not %d)\n",
                  four);
    return;
  }
  // Defaults that stay in force for whatever the espmap group doesn't set.
  double f = 1e-4;
  int32_t n = 302;
  if (msg_master) {
    inp_read_group(stdin, "espmap", {{"d", VAR_DOUBLE, 1, &f}, {"n", VAR_INT, 1, &n}});
    if (lebedev_rule(n) == nullptr) {
      std::printf("\n $espmap: n = %d is not an order of the Lebedev rules (6, 14, 26, 38, 50, 74, 86, 110, 146, "
                  "170, 194, 230, 266, 302, 350, 434, 590, 770, 974, 1202, 1454, 1730, 2030, 2354, 2702, 3074, "
                  "3470, 3890, 4334, 4802, 5294, 5810)\n",
                  n);
      std::fflush(stdout);
      msg_abort();
    }
    // Written as a negated comparison so that a NaN is rejected along with zero and negative
    // values.
    if (!(f > 0.0)) {
      std::printf("\n $espmap: d = %g; the density of the surface must be positive\n", f);
      std::fflush(stdout);
      msg_abort();
    }
  }
  // Only the master has read the input; without these broadcasts the other ranks would go on with
  // the defaults and a different number of rays.
  msg_op(&f, 1, MSG_DOUBLE, 0, 'b');
  msg_op(&n, 1, MSG_INT, 0, 'b');
  prop_isodensity_surface("Molecule", "Basis", "D", "iso_rwg", n, f, 1e-10, 1e-16);
  // With four 1 the density includes the scalar-relativistic term of the
  // small-component coefficients (as the field gradients take it): without
  // it the potential misses that charge, 0.07 electron for HBr.
  prop_esp_points("Molecule", "Basis", "D", "iso_rwg", "iso_v", n, four == 1 ? 1 : 0, 1e-16);
  // Needs both records complete, as does the fit after it.
  prop_print_esp("iso_rwg", "iso_v", n);
  prop_esp_fit("Molecule", "iso_rwg", "iso_v", n);
}
