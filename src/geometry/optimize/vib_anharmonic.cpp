// Anharmonic zero-point and low vibrational levels of each normal mode from
// a one-dimensional energy scan along it, resampled by a spline and solved
// in a basis of harmonic-oscillator functions; the scan can be continued in
// a later run from its printed "surface" groups.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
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
constexpr double kWavenumber = kHartreeInvCm;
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

void vib_anharmonic() {
  Molecule* mol = nullptr;
  int n = 0;
  int32_t head[3] = {0, 0, 0};  // nv, i0, NEval
  double vo = 0.0;
  double *h = nullptr, *R = nullptr, *X = nullptr, *VX = nullptr, *x0 = nullptr, *sm = nullptr;
  int32_t* nx = nullptr;
  if (msg_master) {
    std::printf("\n ==============================================\n Anharmonic Corrections to Vibrational Energies\n"
                " ==============================================\n\n");
    mol = mol_record_read(0, "Molecule");
    n = 3 * mol->N;
    const double f = kAmuElectronMasses;  // amu -> electron masses
    x0 = mem_alloc_n<double>(n);
    sm = mem_alloc_n<double>(n);
    for (int c = 0; c < n; ++c) {
      x0[c] = mol->xyz[c];
      sm[c] = 1.0 / std::sqrt(f * mol->mass[c / 3]);
    }
    h = mem_alloc_n<double>(n);
    R = mem_alloc_n<double>(int64_t(n) * n);
    nx = mem_alloc_n<int32_t>(n);
    X = mem_alloc_n<double>(int64_t(kRow) * (n + 1));
    VX = mem_alloc_n<double>(int64_t(kRow) * (n + 1));
    vec_set(h, n, 0.0);
    vec_set(R, n * n, 0.0);
    vec_set(X, kRow * (n + 1), 0.0);
    vec_set(VX, kRow * (n + 1), 0.0);
    for (int i = 0; i < n; ++i) nx[i] = 0;
    int32_t nv = -1;
    inp_read_group(stdin, "surface",
                   {{"nv", VAR_INT, 1, &nv},
                    {"vo", VAR_DOUBLE, 1, &vo},
                    {"h", VAR_DOUBLE, n, h},
                    {"r", VAR_DOUBLE, n * n, R},
                    {"nx", VAR_INT, n, nx},
                    {"x", VAR_DOUBLE, kRow * n, X},
                    {"vx", VAR_DOUBLE, kRow * n, VX}});
    if (nv < -1 || nv > n - 1) {
      std::printf(" surface: nv = %d; the number of modes must be -1 or 0 to %d\n", nv, n - 1);
      msg_abort();
    }
    for (int i = 0; i < n; ++i)
      if (nx[i] < 0 || nx[i] >= kRow - 1) {
        std::printf(" surface: nx(%d) = %d; the number of points must be 0 to %d\n", i + 1, nx[i], kRow - 2);
        msg_abort();
      }
    if (nv == -1) {
      vo = store_read_double("Energy");
      const int64_t np = int64_t(n) * (n + 1) / 2;
      double* H = mem_alloc_n<double>(np);
      double* Vr = mem_alloc_n<double>(6 * int64_t(n));
      store_read("Hessian", 0, H, 8 * np);
      const int k = opt_rigid_motion_vectors(mol->xyz, Vr, n);
      nv = n - k;
      vec_gram_schmidt_metric(H, Vr, n, k, 0.0);
      mat_sym_scale_dd(H, sm, n);
      eig_jacobi(H, R, h, n, 0);
      for (int i = 0; i < n; ++i) {
        vec_mul(R + int64_t(i) * n, R + int64_t(i) * n, sm, n);
        if (std::fabs(h[i]) < 1e-12) h[i] = 1000.0;
      }
      eig_sort(R, h, n, n, 1);
      mem_free(H);
    }
    std::printf("\n\nsurf>$surface\nsurf> Nv=%2d\n", nv);
    for (int i = 0; i < nv; ++i) {
      const double* r = R + int64_t(i) * n;
      std::printf("surf> h(%2d)=%15.8e\nsurf> r(%4d)=%15.8e %15.8e %15.8e\n", i + 1, h[i], n * i + 1, r[0], r[1], r[2]);
      for (int c = 3; c < n; c += 3) std::printf("surf>         %15.8e %15.8e %15.8e\n", r[c], r[c + 1], r[c + 2]);
    }
    std::printf("surf>$end\n\n");
    store_write("ZMode", 0, R, 8 * int64_t(n) * n);
    for (int i = 0; i < nv; ++i)
      std::printf(" mode %2d: harmonic frequency = %7.2lf%c cm^-1\n", i + 1, std::sqrt(std::fabs(h[i])) * kWavenumber,
                  h[i] < 0 ? 'i' : ' ');
    // Tabulated modes of the input move from row i + 1 to row i.
    int i0 = 0;
    while (i0 < nv && nx[i0] > 0) {
      for (int j = 0; j < nx[i0]; ++j) {
        X[kRow * int64_t(i0) + j] = X[kRow * int64_t(i0 + 1) + j];
        VX[kRow * int64_t(i0) + j] = VX[kRow * int64_t(i0 + 1) + j];
      }
      ++i0;
    }
    head[0] = nv;
    head[1] = i0;
    head[2] = store_read_int("NEval");
  }
  msg_op(head, 3, MSG_INT, 0, 'b');
  const int nv = head[0], i0 = head[1];
  if (i0 < nv && head[2] == 0) {
    if (msg_master) {
      std::printf("\n Energy at Equilibrium Geometry:\n");
      store_write_int("grid_adapt", 1);
    }
    opt_calc_point(0);
    if (msg_master) vo = store_read_double("Energy");
  }
  if (msg_master) {
    std::printf("\n\nsurf>$surface\nsurf> vo=%17.10e\nsurf>$end\n\n\n", vo);
    store_write_int("grid_adapt", 0);
  }

  for (int i = i0; i < nv; ++i) {
    int32_t skip = 0;
    double w = 0.0, s = 0.0, len = 0.0;
    double* r = nullptr;
    if (msg_master) {
      skip = h[i] <= 0.0 ? 1 : 0;
      if (skip)
        std::printf("\n mode %2d: imaginary frequency, no anharmonic scan\n", i + 1);
      w = std::sqrt(std::fabs(h[i]));
      s = 1.0 / std::sqrt(w);
      r = R + int64_t(i) * n;
      len = std::sqrt(vec_dot(r, r, n));
    }
    msg_op(&skip, 1, MSG_INT, 0, 'b');
    if (skip) continue;
    // The scan steps by half a harmonic length (at most 14 points, the same
    // reach as 7 whole lengths): through points a whole length apart the
    // natural spline misses the curvature of a strongly anharmonic side
    // (a Morse bond's anharmonic correction came out 13 % small; at half
    // the step it is within 1 %).
    constexpr int kScanPoints = 14;
    double neg[kScanPoints], negv[kScanPoints], pos[kScanPoints], posv[kScanPoints];
    int kn = 0, kp = 0;
    for (int side = -1; side <= 1; side += 2) {
      for (int k = 1;; ++k) {
        const double xk = side * k * 0.5 * s;
        if (msg_master) {
          for (int c = 0; c < n; ++c) mol->xyz[c] = x0[c] + xk * r[c];
          mol_record_write("Molecule", mol);
          std::printf("\n\n mode %2d: cartesian displacement = %12.9lf\n\n", i + 1, len * xk);
        }
        opt_calc_point(0);
        int32_t more = 0;
        if (msg_master) {
          const double v = store_read_double("Energy") - vo;
          const double L = (0.5 * w + v) / w;
          std::printf("\n\n Energy = %11.8lf (%10.3lf cm^-1) = %5.2lf harmonic levels\n", v, v * kWavenumber, L);
          if (side < 0)
            neg[kn] = xk, negv[kn++] = v;
          else
            pos[kp] = xk, posv[kp++] = v;
          if (L > 6.5)
            std::printf(" sufficient.\n");
          else if (k == kScanPoints)
            std::printf(" point number limit reached.\n");
          else
            more = 1;
        }
        msg_op(&more, 1, MSG_INT, 0, 'b');
        if (!more) break;
      }
    }
    if (msg_master) {
      double* xr = X + kRow * int64_t(i);
      double* vr = VX + kRow * int64_t(i);
      int m = 0;
      for (int k = kn - 1; k >= 0; --k) xr[m] = neg[k], vr[m++] = negv[k];
      xr[m] = 0.0, vr[m++] = 0.0;
      for (int k = 0; k < kp; ++k) xr[m] = pos[k], vr[m++] = posv[k];
      nx[i] = m;
      std::printf("\n\nsurf>$surface\nsurf> nx(%2d)=%2d\n", i + 1, m);
      for (int j = 0; j < m; ++j)
        std::printf("surf>  x(%4d)=%15.8e  vx(%4d)=%17.10e\n", kRow * (i + 1) + j + 1, xr[j], kRow * (i + 1) + j + 1,
                    vr[j]);
      std::printf("surf>$end\n\n");
      for (int j = 0; j < m; ++j)
        std::printf(" x = %10.6lf  E = %11.8lf (%10.3lf cm^-1)\n", xr[j], vr[j], vr[j] * kWavenumber);
      std::fflush(stdout);
    }
  }
  if (!msg_master) return;

  // Levels of every mode with a table and a real frequency.
  constexpr int kPts = 51, kNb = 8;
  double* tab = mem_alloc_n<double>(2 * kPts);
  double* Hm = mem_alloc_n<double>(int64_t(nv + 1) * kNb * (kNb + 1) / 2);
  double zpe_h = 0.0, zpe_a = 0.0;
  for (int i = 0; i < nv; ++i) {
    double* H = Hm + int64_t(i) * kNb * (kNb + 1) / 2;
    if (!(h[i] > 0.0) || nx[i] < 2) continue;
    const double w = std::sqrt(h[i]), s = 1.0 / std::sqrt(w);
    std::printf(" mode %2d:\n", i + 1);
    vib_spline_profile(tab, tab + kPts, X + kRow * int64_t(i), VX + kRow * int64_t(i), kPts, nx[i], 8 * s);
    std::printf("x,v:\n");
    mat_print(tab, kPts, 2);
    vib_potential_matrix(H, tab, tab + kPts, kPts, kNb, h[i]);
    std::printf("H:\n");
    mat_print(H, kNb, 0);
  }
  double* Hc = mem_alloc_n<double>(kNb * (kNb + 1) / 2);
  double* C = mem_alloc_n<double>(kNb * kNb);
  double* e = mem_alloc_n<double>(kNb);
  for (int i = 0; i < nv; ++i) {
    if (!(h[i] > 0.0) || nx[i] < 2) continue;
    const double w = std::sqrt(h[i]);
    const double* H = Hm + int64_t(i) * kNb * (kNb + 1) / 2;
    std::printf(" mode %2d:\nH:\n", i + 1);
    mat_print(H, kNb, 0);
    vec_copy(Hc, H, kNb * (kNb + 1) / 2);
    eig_jacobi(Hc, C, e, kNb, 0);
    std::printf("e:\n");
    mat_print(e, 1, 4);
    std::printf("C:\n");
    mat_print(C, kNb, 4);
    for (int v = 0; v < 4; ++v)
      std::printf(" %2d: e = %8.2lf (%8.2lf)\n", v, e[v] * kWavenumber, (v + 0.5) * w * kWavenumber);
    zpe_a += e[0];
    zpe_h += 0.5 * w;
  }
  const double kc = kHartreeKcalMol;
  std::printf("\n Anharmonic = %10.7lf au = %10.5lf kcal/mol\n   Harmonic = %10.7lf au = %10.5lf kcal/mol\n"
              " Difference = %10.7lf au = %10.5lf kcal/mol\n",
              zpe_a, zpe_a * kc, zpe_h, zpe_h * kc, zpe_a - zpe_h, (zpe_a - zpe_h) * kc);
  std::fflush(stdout);
  mem_free(mol);
}
