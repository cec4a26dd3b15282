// Anharmonic zero-point and low vibrational levels of each normal mode from
// a one-dimensional energy scan along it, resampled by a spline and solved
// in a basis of harmonic-oscillator functions; the scan can be continued in
// a later run from its printed "surface" groups.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "geometry/optimize/path_common.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {
constexpr int kRow = 100;  // points per mode in the tables
}  // namespace

void vib_spline_profile(double* xout, double* vout, const double* xin, const double* vin, int m, int nin, double L) {
  double* y2 = mem_alloc_n<double>(nin);
  la_spline_coeffs(xin, vin, y2, nin - 1);
  for (int j = 0; j < m; ++j) {
    xout[j] = (2.0 * j + 1 - m) * L / (m - 1);
    vout[j] = la_spline_eval(xin, vin, y2, nin - 1, xout[j]);
  }
  mem_free(y2);
}

void vib_potential_matrix(double* H, const double* x, const double* v, int m, int nb, double k) {
  const double a = std::pow(k, 0.25);
  double* N = mem_alloc_n<double>(nb);
  double* Hm = mem_alloc_n<double>(nb);
  double* phi = mem_alloc_n<double>(nb);
  N[0] = std::sqrt(a / 1.7724538509055159);
  for (int j = 1; j < nb; ++j) N[j] = N[j - 1] * std::sqrt(0.5 / j);
  for (int64_t i = 0; i < int64_t(nb) * (nb + 1) / 2; ++i) H[i] = 0.0;
  for (int p = 0; p < m; ++p) {
    const double xi = a * x[p];
    Hm[0] = 1.0;
    if (nb > 1) Hm[1] = 2 * xi;
    for (int j = 2; j < nb; ++j) Hm[j] = 2 * xi * Hm[j - 1] - 2 * (j - 1) * Hm[j - 2];
    const double g = std::exp(-0.5 * xi * xi);
    for (int j = 0; j < nb; ++j) phi[j] = N[j] * g * Hm[j];
    double w;
    if (m < 2)
      w = 0.0;
    else if (p == 0)
      w = 0.5 * (x[1] - x[0]);
    else if (p == m - 1)
      w = 0.5 * (x[m - 1] - x[m - 2]);
    else
      w = 0.5 * (x[p + 1] - x[p - 1]);
    for (int r = 0; r < nb; ++r)
      for (int c = 0; c <= r; ++c) H[int64_t(r) * (r + 1) / 2 + c] += w * v[p] * phi[r] * phi[c];
  }
  for (int j = 0; j < nb; ++j) {
    H[int64_t(j) * (j + 1) / 2 + j] += (0.5 * j + 0.25) * a * a;
    if (j >= 2) H[int64_t(j) * (j + 1) / 2 + j - 2] -= std::sqrt(double(j) * (j - 1)) * a * a / 4;
  }
  mem_free(N);
}

namespace {

// The master's state of the scans: normal modes (eigenvalues h, Cartesian
// displacement vectors R), the equilibrium structure x0 and energy vo, and
// per mode the tabulated scan (nx points x, vx in row i of X, VX).
struct Anh {
  Molecule* mol = nullptr;
  int n = 0;
  double vo = 0.0;
  bool vo_known = false;  // from the surface group or this run's reference point
  double *h = nullptr, *R = nullptr, *X = nullptr, *VX = nullptr, *x0 = nullptr, *sm = nullptr;
  int32_t* nx = nullptr;
};

// The scan steps by half a harmonic length (at most 14 points, the same
// reach as 7 whole lengths): through points a whole length apart the
// natural spline misses the curvature of a strongly anharmonic side (a
// Morse bond's anharmonic correction came out 13 % small; at half the step
// it is within 1 %).
constexpr int kScanPoints = 14;

// The points of one mode's scan on either side of the equilibrium.
struct AnhScan {
  double neg[kScanPoints], negv[kScanPoints], pos[kScanPoints], posv[kScanPoints];
  int kn = 0, kp = 0;
};

// The equilibrium structure, the mass weights and the arrays of the scans.
void anh_allocate(Anh& a) {
  const int n = a.n;
  const double f = kAmuElectronMasses;  // amu -> electron masses
  a.x0 = mem_alloc_n<double>(n);
  a.sm = mem_alloc_n<double>(n);
  for (int c = 0; c < n; ++c) {
    a.x0[c] = a.mol->xyz[c];
    a.sm[c] = 1.0 / std::sqrt(f * a.mol->mass[c / 3]);
  }
  a.h = mem_alloc_n<double>(n);
  a.R = mem_alloc_n<double>(int64_t(n) * n);
  a.nx = mem_alloc_n<int32_t>(n);
  a.X = mem_alloc_n<double>(int64_t(kRow) * (n + 1));
  a.VX = mem_alloc_n<double>(int64_t(kRow) * (n + 1));
  vec_set(a.h, n, 0.0);
  vec_set(a.R, n * n, 0.0);
  vec_set(a.X, kRow * (n + 1), 0.0);
  vec_set(a.VX, kRow * (n + 1), 0.0);
  for (int i = 0; i < n; ++i) a.nx[i] = 0;
}

// The surface group of an earlier run (modes, energy, tables); returns its
// number of modes, -1 when it has none. Ends the run for counts out of
// range.
int32_t anh_read_surface(Anh& a) {
  const int n = a.n;
  int32_t nv = -1;
  a.vo = std::nan("");
  inp_read_group(stdin, "surface",
                 {{"nv", VAR_INT, 1, &nv},
                  {"vo", VAR_DOUBLE, 1, &a.vo},
                  {"h", VAR_DOUBLE, n, a.h},
                  {"r", VAR_DOUBLE, n * n, a.R},
                  {"nx", VAR_INT, n, a.nx},
                  {"x", VAR_DOUBLE, kRow * n, a.X},
                  {"vx", VAR_DOUBLE, kRow * n, a.VX}});
  a.vo_known = !std::isnan(a.vo);
  if (!a.vo_known) a.vo = 0.0;
  if (nv < -1 || nv > n - 1) {
    std::printf(" surface: nv = %d; the number of modes must be -1 or 0 to %d\n", nv, n - 1);
    msg_abort();
  }
  for (int i = 0; i < n; ++i)
    if (a.nx[i] < 0 || a.nx[i] >= kRow - 1) {
      std::printf(" surface: nx(%d) = %d; the number of points must be 0 to %d\n", i + 1, a.nx[i], kRow - 2);
      msg_abort();
    }
  return nv;
}

// The modes come from the Hessian only when the second derivatives are
// complete: a numerical run given a part of the steps leaves the rest of
// the Hessian unknown (zero), and its modes would be scanned and reported.
// Such a run, like the same part of HESSIAN, ends after its points.
bool anh_hessian_complete() {
  int32_t have[3] = {0, 0, 0};
  if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
  if (have[2] != 0) return true;
  std::printf("\n ANHARMONIC: the second derivatives are incomplete (this run computed only some of the steps "
              "of $d2edr2), so the normal modes are not known and nothing is scanned: complete them in a run "
              "with steps=-1 and the printed point groups, or give the modes as the $surface group of an "
              "earlier run\n");
  return false;
}

// Normal modes of the stored Hessian with the rigid motions projected out;
// returns their number.
int32_t anh_normal_modes(Anh& a) {
  const int n = a.n;
  a.vo = store_read_double("Energy");
  a.vo_known = true;
  const int64_t np = int64_t(n) * (n + 1) / 2;
  double* H = mem_alloc_n<double>(np);
  double* Vr = mem_alloc_n<double>(6 * int64_t(n));
  store_read("Hessian", 0, H, 8 * np);
  const int k = opt_rigid_motion_vectors(a.mol->xyz, Vr, n);
  vec_gram_schmidt_metric(H, Vr, n, k, 0.0);
  mat_sym_scale_dd(H, a.sm, n);
  eig_jacobi(H, a.R, a.h, n, 0);
  for (int i = 0; i < n; ++i) vec_mul(a.R + int64_t(i) * n, a.R + int64_t(i) * n, a.sm, n);
  const int rigid = vib_mark_rigid_motions(a.h, n);
  eig_sort(a.R, a.h, n, n, 1);
  mem_free(H);
  // A mode that soft is not scanned, and neither is the placeholder that
  // took its place.
  return vib_soft_modes_left_out(n, rigid, n - k, "mode(s)");
}

// The modes as a surface group (for a later run) and their harmonic
// frequencies.
void anh_print_modes(const Anh& a, int nv) {
  const int n = a.n;
  std::printf("\n\nsurf>$surface\nsurf> Nv=%2d\n", nv);
  for (int i = 0; i < nv; ++i) {
    const double* r = a.R + int64_t(i) * n;
    std::printf("surf> h(%2d)=%15.8e\nsurf> r(%4d)=%15.8e %15.8e %15.8e\n", i + 1, a.h[i], n * i + 1, r[0], r[1], r[2]);
    for (int c = 3; c < n; c += 3) std::printf("surf>         %15.8e %15.8e %15.8e\n", r[c], r[c + 1], r[c + 2]);
  }
  std::printf("surf>$end\n\n");
  store_write("ZMode", 0, a.R, 8 * int64_t(n) * n);
  for (int i = 0; i < nv; ++i)
    std::printf(" mode %2d: harmonic frequency = %7.2lf%c cm^-1\n", i + 1, std::sqrt(std::fabs(a.h[i])) * kHartreeInvCm,
                a.h[i] < 0 ? 'i' : ' ');
}

// Master: banner, modes (from the surface group or the Hessian) and the
// tables of the input; head gets the number of modes, the first mode
// without a table and the count of calculations so far.
void anh_start(Anh& a, int32_t* head) {
  std::printf("\n ==============================================\n Anharmonic Corrections to Vibrational Energies\n"
              " ==============================================\n\n");
  a.mol = mol_record_read(0, "Molecule");
  path_refuse_massless_atoms(a.mol, "ANHARMONIC");
  // A dummy atom given a mass has zero Hessian rows: its free motion would
  // be taken for modes of the molecule and scanned.
  for (int i = 0; i < a.mol->N; ++i)
    if (a.mol->Z[i] == 0) {
      std::printf("\n ANHARMONIC: atom %d is a dummy atom (atomic number 0) with a mass; nothing depends on its "
                  "position, so its motion is no mode of the molecule: give the molecule without its dummy atoms\n",
                  i + 1);
      msg_abort();
    }
  a.n = 3 * a.mol->N;
  anh_allocate(a);
  int32_t nv = anh_read_surface(a);
  if (nv == -1) {
    if (!anh_hessian_complete()) {
      head[0] = -1;
      return;
    }
    nv = anh_normal_modes(a);
  }
  anh_print_modes(a, nv);
  // Tabulated modes of the input move from row i + 1 to row i. Their
  // points must come in order of increasing x, as the scan prints them: the
  // spline through two points at one x (points counted by nx but not given,
  // all x 0) divides by zero, and every level would be NaN.
  int i0 = 0;
  while (i0 < nv && a.nx[i0] > 0) {
    for (int j = 0; j < a.nx[i0]; ++j) {
      a.X[kRow * int64_t(i0) + j] = a.X[kRow * int64_t(i0 + 1) + j];
      a.VX[kRow * int64_t(i0) + j] = a.VX[kRow * int64_t(i0 + 1) + j];
      if (j > 0 && !(a.X[kRow * int64_t(i0) + j] > a.X[kRow * int64_t(i0) + j - 1])) {
        const int first = kRow * (i0 + 1) + j;  // 1-based index of point j - 1
        std::printf("\n surface: mode %d has nx(%d) = %d points, but x(%d) = %g does not lie above x(%d) = %g; the "
                    "points of a mode come in order of increasing x: give the x and vx values that the earlier run "
                    "printed with its nx\n",
                    i0 + 1, i0 + 1, a.nx[i0], first + 1, a.X[kRow * int64_t(i0) + j], first,
                    a.X[kRow * int64_t(i0) + j - 1]);
        msg_abort();
      }
    }
    ++i0;
  }
  head[0] = nv;
  head[1] = i0;
  head[2] = store_read_int("NEval");
  // The scan's energies are taken against vo; a run that has computed its
  // Hessian does not compute vo again, so modes given without it would be
  // scanned against 0.
  if (i0 < nv && head[2] != 0 && !a.vo_known) {
    std::printf("\n surface: the modes are given without the reference energy vo, against which the scan takes its "
                "energies: give the group $surface vo=... $end that the earlier run printed with them\n");
    msg_abort();
  }
}

// The energy at the equilibrium structure, computed when modes are still
// to be scanned and nothing has been computed yet (every process calls).
void anh_reference_energy(Anh& a, int nv, int i0, int neval) {
  if (i0 < nv && neval == 0) {
    if (msg_master) {
      std::printf("\n Energy at Equilibrium Geometry:\n");
      store_write_int("grid_adapt", 1);
    }
    opt_calc_point(0);
    if (msg_master) a.vo = store_read_double("Energy");
  }
  if (msg_master) {
    std::printf("\n\nsurf>$surface\nsurf> vo=%17.10e\nsurf>$end\n\n\n", a.vo);
    store_write_int("grid_adapt", 0);
  }
}

// One point xk (in harmonic lengths s of frequency w) of the scan along
// mode i on side (-1, 1), step k (every process calls). Returns whether the
// side goes on.
bool anh_scan_point(Anh& a, AnhScan& sc, int i, int side, int k, double xk, double w, double len) {
  const int n = a.n;
  if (msg_master) {
    const double* r = a.R + int64_t(i) * n;
    for (int c = 0; c < n; ++c) a.mol->xyz[c] = a.x0[c] + xk * r[c];
    mol_record_write("Molecule", a.mol);
    std::printf("\n\n mode %2d: cartesian displacement = %12.9lf\n\n", i + 1, len * xk);
  }
  opt_calc_point(0);
  int32_t more = 0;
  if (msg_master) {
    const double v = store_read_double("Energy") - a.vo;
    const double L = (0.5 * w + v) / w;
    std::printf("\n\n Energy = %11.8lf (%10.3lf cm^-1) = %5.2lf harmonic levels\n", v, v * kHartreeInvCm, L);
    if (side < 0)
      sc.neg[sc.kn] = xk, sc.negv[sc.kn++] = v;
    else
      sc.pos[sc.kp] = xk, sc.posv[sc.kp++] = v;
    if (L > 6.5)
      std::printf(" sufficient.\n");
    else if (k == kScanPoints)
      std::printf(" point number limit reached.\n");
    else
      more = 1;
  }
  msg_op(&more, 1, MSG_INT, 0, 'b');
  return more != 0;
}

// The scan of mode i in order of the displacement into row i of the
// tables, printed as a surface group and as a list.
void anh_store_scan(Anh& a, const AnhScan& sc, int i) {
  double* xr = a.X + kRow * int64_t(i);
  double* vr = a.VX + kRow * int64_t(i);
  int m = 0;
  for (int k = sc.kn - 1; k >= 0; --k) xr[m] = sc.neg[k], vr[m++] = sc.negv[k];
  xr[m] = 0.0, vr[m++] = 0.0;
  for (int k = 0; k < sc.kp; ++k) xr[m] = sc.pos[k], vr[m++] = sc.posv[k];
  a.nx[i] = m;
  std::printf("\n\nsurf>$surface\nsurf> nx(%2d)=%2d\n", i + 1, m);
  for (int j = 0; j < m; ++j)
    std::printf("surf>  x(%4d)=%15.8e  vx(%4d)=%17.10e\n", kRow * (i + 1) + j + 1, xr[j], kRow * (i + 1) + j + 1,
                vr[j]);
  std::printf("surf>$end\n\n");
  for (int j = 0; j < m; ++j)
    std::printf(" x = %10.6lf  E = %11.8lf (%10.3lf cm^-1)\n", xr[j], vr[j], vr[j] * kHartreeInvCm);
  std::fflush(stdout);
}

// The energy scan along mode i, both sides outwards until the energy
// passes 6.5 harmonic levels (every process calls); a mode of imaginary
// frequency is not scanned.
void anh_scan_mode(Anh& a, int i) {
  int32_t skip = 0;
  double w = 0.0, s = 0.0, len = 0.0;
  if (msg_master) {
    skip = a.h[i] <= 0.0 ? 1 : 0;
    if (skip) std::printf("\n mode %2d: imaginary frequency, no anharmonic scan\n", i + 1);
    w = std::sqrt(std::fabs(a.h[i]));
    s = 1.0 / std::sqrt(w);
    const double* r = a.R + int64_t(i) * a.n;
    len = std::sqrt(vec_dot(r, r, a.n));
  }
  msg_op(&skip, 1, MSG_INT, 0, 'b');
  if (skip) return;
  AnhScan sc;
  for (int side = -1; side <= 1; side += 2)
    for (int k = 1;; ++k)
      if (!anh_scan_point(a, sc, i, side, k, side * k * 0.5 * s, w, len)) break;
  if (msg_master) anh_store_scan(a, sc, i);
}

constexpr int kPts = 51, kNb = 8;

// Master: the potential matrix in harmonic-oscillator functions of every
// mode with a table and a real frequency (nv + 1 blocks of kNb packed).
double* anh_potential_matrices(const Anh& a, int nv) {
  double* tab = mem_alloc_n<double>(2 * kPts);
  double* Hm = mem_alloc_n<double>(int64_t(nv + 1) * kNb * (kNb + 1) / 2);
  for (int i = 0; i < nv; ++i) {
    double* H = Hm + int64_t(i) * kNb * (kNb + 1) / 2;
    if (!(a.h[i] > 0.0) || a.nx[i] < 2) continue;
    const double w = std::sqrt(a.h[i]), s = 1.0 / std::sqrt(w);
    std::printf(" mode %2d:\n", i + 1);
    vib_spline_profile(tab, tab + kPts, a.X + kRow * int64_t(i), a.VX + kRow * int64_t(i), kPts, a.nx[i], 8 * s);
    std::printf("x,v:\n");
    mat_print(tab, kPts, 2);
    vib_potential_matrix(H, tab, tab + kPts, kPts, kNb, a.h[i]);
    opt_print_named("H", H, kNb, 0);
  }
  return Hm;
}

// Master: the lowest levels of every such mode and the anharmonic and
// harmonic zero-point energies.
void anh_levels(const Anh& a, int nv, const double* Hm) {
  double* Hc = mem_alloc_n<double>(kNb * (kNb + 1) / 2);
  double* C = mem_alloc_n<double>(kNb * kNb);
  double* e = mem_alloc_n<double>(kNb);
  double zpe_h = 0.0, zpe_a = 0.0;
  for (int i = 0; i < nv; ++i) {
    if (!(a.h[i] > 0.0) || a.nx[i] < 2) continue;
    const double w = std::sqrt(a.h[i]);
    const double* H = Hm + int64_t(i) * kNb * (kNb + 1) / 2;
    std::printf(" mode %2d:\nH:\n", i + 1);
    mat_print(H, kNb, 0);
    vec_copy(Hc, H, kNb * (kNb + 1) / 2);
    eig_jacobi(Hc, C, e, kNb, 0);
    // A table value near the largest double (vx = 1e308) overflows in the
    // spline and the potential matrix: the levels are not finite, and the
    // sums below would print inf or -nan as the zero-point energy of a run
    // that ends with status 0.
    if (!std::isfinite(e[0])) {
      std::printf("\n ANHARMONIC: mode %d: its potential table gives the lowest level %g, not a finite number: no "
                  "zero-point energy; give the x and vx values that the earlier run printed for this mode\n",
                  i + 1, e[0]);
      msg_abort();
    }
    opt_print_named("e", e, 1, 4);
    opt_print_named("C", C, kNb, 4);
    for (int v = 0; v < 4; ++v)
      std::printf(" %2d: e = %8.2lf (%8.2lf)\n", v, e[v] * kHartreeInvCm, (v + 0.5) * w * kHartreeInvCm);
    zpe_a += e[0];
    zpe_h += 0.5 * w;
  }
  const double kc = kHartreeKcalMol;
  std::printf("\n Anharmonic = %10.7lf au = %10.5lf kcal/mol\n   Harmonic = %10.7lf au = %10.5lf kcal/mol\n"
              " Difference = %10.7lf au = %10.5lf kcal/mol\n",
              zpe_a, zpe_a * kc, zpe_h, zpe_h * kc, zpe_a - zpe_h, (zpe_a - zpe_h) * kc);
  std::fflush(stdout);
}

}  // namespace

void vib_anharmonic() {
  Anh a;
  int32_t head[3] = {0, 0, 0};  // nv, i0, NEval
  if (msg_master) anh_start(a, head);
  msg_op(head, 3, MSG_INT, 0, 'b');
  if (head[0] < 0) {  // no modes: the second derivatives are incomplete
    if (msg_master) mem_free(a.mol);
    return;
  }
  const int nv = head[0], i0 = head[1];
  anh_reference_energy(a, nv, i0, head[2]);
  for (int i = i0; i < nv; ++i) anh_scan_mode(a, i);
  if (!msg_master) return;
  const double* Hm = anh_potential_matrices(a, nv);
  anh_levels(a, nv, Hm);
  mem_free(a.mol);
}
