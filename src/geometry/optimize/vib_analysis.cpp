// Harmonic vibrational analysis from the stored Cartesian Hessian: normal
// modes, reduced masses, infrared and Raman intensities, optical
// activities, the frequency block, and the ideal-gas thermochemistry.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/print_option.hpp"
#include "runtime/store.hpp"

namespace {

constexpr double kKcal = kHartreeKcalMol;
// Temperatures of the thermochemistry (K): far beyond any use at both ends,
// and every partition function stays finite in between.
constexpr double kMinTemperature = 1e-3;
constexpr double kMaxTemperature = 1e6;

void vib_write_molden(const int* Z, const double* xyz, const double* x, const double* w, int N, int nvib) {
  const int n = 3 * N;
  std::printf("freq>[Molden Format]\nfreq>[FREQ]\n");
  for (int i = 0; i < nvib; ++i) std::printf("freq>%8.2lf\n", w[i] * kHartreeInvCm);
  std::printf("freq>[FR-COORD]\n");
  for (int a = 0; a < N; ++a)
    std::printf("freq> %2s %12.7lf %12.7lf %12.7lf\n", elem_symbol(Z[a]), xyz[3 * a], xyz[3 * a + 1], xyz[3 * a + 2]);
  std::printf("freq>[FR-NORM-COORD]\n");
  for (int i = 0; i < nvib; ++i) {
    const double* v = x + int64_t(i) * n;
    const double len = std::sqrt(vec_dot(v, v, n));
    const double s = len > 0 ? 1.0 / len : 0.0;
    std::printf("freq>vibration %3d\n", i + 1);
    for (int a = 0; a < N; ++a)
      std::printf("freq> %10.7lf %10.7lf %10.7lf\n", v[3 * a] * s, v[3 * a + 1] * s, v[3 * a + 2] * s);
  }
}

}  // namespace

void vib_raman_invariants(double& activity, double& depolarisation, const double* a) {
  const double abar = (a[0] + a[2] + a[5]) / 3.0;
  const double g2 =
      (3 * (a[0] * a[0] + a[2] * a[2] + a[5] * a[5] + 2 * a[1] * a[1] + 2 * a[3] * a[3] + 2 * a[4] * a[4]) -
       9 * abar * abar) /
      2;
  activity = 45 * abar * abar + 7 * g2;
  const double den = 45 * abar * abar + 4 * g2;
  depolarisation = den != 0.0 ? 3 * g2 / den : 0.0;
}

void vib_roa_invariants(double& roa90, double& roa180, const double* a, const double* G, const double* A, double w) {
  // Full symmetric a from the packed xx, xy, yy, xz, yz, zz.
  const int pk[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  double aa = 0, ab = 0, tra = 0, trG = 0;
  for (int i = 0; i < 3; ++i) {
    tra += a[pk[i][i]];
    trG += G[i + 3 * i];
    for (int j = 0; j < 3; ++j) {
      aa += a[pk[i][j]] * a[pk[i][j]];
      ab += a[pk[i][j]] * G[i + 3 * j];
    }
  }
  aa = 1.5 * aa - 0.5 * tra * tra;
  ab = 1.5 * ab - 0.5 * tra * trG;
  // A(k, lj) at k + 3 p(lj).
  auto Q = [&](int k, int l, int j) { return A[k + 3 * pk[l][j]]; };
  const int X = 0, Y = 1, Z = 2;
  double aq = a[0] * (Q(Y, X, Z) - Q(Z, X, Y)) + a[1] * (Q(Z, X, X) - Q(X, X, Z) + Q(Y, Y, Z) - Q(Z, Y, Y)) +
              a[3] * (Q(X, X, Y) - Q(Y, X, X) + Q(Y, Z, Z) - Q(Z, Y, Z)) + a[2] * (Q(Z, X, Y) - Q(X, Y, Z)) +
              a[4] * (Q(X, Y, Y) - Q(Y, X, Y) + Q(Z, X, Z) - Q(X, Z, Z)) + a[5] * (Q(X, Y, Z) - Q(Y, X, Z));
  aq *= 1.5 * w;
  std::printf("aa=%14.10lf ab=%14.10lf aq=%14.10lf\n", aa, ab, aq);
  const double c = kLightSpeedAu;
  // A mode without polarisability change has no optical activity.
  if (aa == 0.0) {
    roa90 = roa180 = 0.0;
    return;
  }
  roa90 = (6 * ab - 2 * aq) / (-3 * c * aa);
  roa180 = (24 * ab + 8 * aq) / (-3 * c * aa);
}

void vib_thermochemistry(const double* w, int nvib, int linear, double sigma, const double* temperatures,
                         const double* I, double M) {
  const double E = store_read_double("Energy");
  double zpve = 0.0;
  for (int i = 0; i < nvib; ++i)
    if (w[i] > 0) zpve += 0.5 * w[i];
  std::printf("\n E = %12.6lf    E0 = %12.6lf\n", E, E + zpve);
  std::printf("\n ZPVE = %8.6lf a.u. = %9.4lf kcal/mol\n", zpve, kKcal * zpve);
  std::printf("\n ----------------------------------------------------------------------\n");
  const double R = kGasConstantKcalMol;
  for (int t = 0; t < 64 && temperatures[t] >= 0; ++t) {
    const double T = temperatures[t];
    if (T == 0.0) {
      std::printf(" T = 0 K: no thermal functions (skipped)\n");
      continue;
    }
    const double kT = T * kBoltzmannHartree;
    // Volume per molecule of the ideal gas at standard pressure, in bohr^3.
    const double a0 = kBohrRadiusMeter;
    const double V = T * kBoltzmannJoule / kStandardPressurePa / (a0 * a0 * a0);
    const double qt = V * std::pow(M * kT / 6.283185307179586, 1.5);
    const double lqt = std::log(qt);
    const double St = R * (lqt + 2.5), Ut = 1.5 * kT * kKcal, Ht = 2.5 * kT * kKcal;
    // One atom has no rotation (its moments are zero); every other
    // structure rotates, also one whose vibrations were all too soft to
    // keep.
    double lqr = 0.0, Sr = 0.0, Ur = 0.0;
    if (linear || I[0] > 0.0) {
      if (linear) {
        lqr = std::log(2 * kT * I[2] / sigma);
        Sr = R * (lqr + 1);
        Ur = kT * kKcal;
      } else {
        lqr = std::log(std::sqrt(25.132741228718345 * kT * kT * kT * I[0] * I[1] * I[2]) / sigma);
        Sr = R * (lqr + 1.5);
        Ur = 1.5 * kT * kKcal;
      }
    }
    const double Hr = Ur;
    double lqv = 0.0, Eth = 0.0;
    for (int i = 0; i < nvib; ++i) {
      const double x = w[i] / kT;
      if (!(x >= 1e-7)) continue;
      // ln(e^x / (e^x - 1)) = -ln(1 - e^-x): no overflow of e^x at low
      // temperatures.
      lqv -= std::log(-std::expm1(-x));
      Eth += w[i] / std::expm1(x);
    }
    const double Sv = R * (lqv + Eth / kT), Uv = (zpve + Eth) * kKcal, Hv = Uv;
    const double S = St + Sr + Sv, U = Ut + Ur + Uv, H = Ht + Hr + Hv;
    std::printf(
        " T = %8.3lf K      ln(Q)       S          U          H          G\n"
        "                              cal/mol*K  kcal/mol   kcal/mol   kcal/mol\n"
        " ----------------------------------------------------------------------\n"
        " translational    %9.4lf   %8.4lf   %8.4lf   %8.4lf   %8.4lf\n"
        " rotational       %9.4lf   %8.4lf   %8.4lf   %8.4lf   %8.4lf\n"
        " vibrational      %9.4lf   %8.4lf   %8.4lf   %8.4lf   %8.4lf\n"
        " total            %9.4lf   %8.4lf   %8.4lf   %8.4lf   %8.4lf\n"
        " ----------------------------------------------------------------------\n",
        T, lqt, 1000 * St, Ut, Ht, Ht - T * St, lqr, 1000 * Sr, Ur, Hr, Hr - T * Sr, lqv, 1000 * Sv, Uv, Hv,
        Hv - T * Sv, lqt + lqr + lqv, 1000 * S, U, H, H - T * S);
  }
}

namespace {

// The molecule's vibrations as the steps of the analysis share them.
struct Vib {
  Molecule* mol = nullptr;  // the atoms of the analysis (those with a mass)
  int N = 0, n = 0, nvib = 0, linear = 0;
  int nall = 0;         // Cartesian coordinates of the stored derivatives (every atom)
  int* atom = nullptr;  // N: the number of each atom in the molecule (0-based)
  double sigma = 1.0;
  double* temps = nullptr;  // the thermochemistry's temperatures, ended by a negative value
  double* m = nullptr;      // N atomic masses (amu)
  double* s = nullptr;      // n inverse square roots of the masses (electron masses)
  double Ie[3] = {0, 0, 0}, Mconv = 0.0;  // principal moments and mass (electron masses)
  double *w = nullptr, *x = nullptr, *mu = nullptr;  // frequencies, Cartesian modes, reduced masses
  double* rows = nullptr;  // per mode: IR, Raman activity and depolarisation, ROA 90 and 180
  bool ir = true;          // dipole derivatives computed (not so where the method gives no dipole)
};

}  // namespace

int vib_mark_rigid_motions(double* e, int n) {
  int rigid = 0;
  for (int i = 0; i < n; ++i)
    if (std::fabs(e[i]) < 1e-12) {
      e[i] = 1000.0;
      ++rigid;
    }
  return rigid;
}

// A vibration that soft went to the end with the rigid motions: it leaves
// the list, and the list is shorter (the placeholder of a rigid motion is
// no frequency).
int vib_soft_modes_left_out(int n, int count, int wanted, const char* what) {
  if (n - count >= wanted) return wanted;
  std::printf(" %d %s with a mass-weighted force constant below 1e-12 au (below 0.22 cm^-1) taken as rigid motions and"
              " left out\n",
              wanted - (n - count), what);
  return n - count;
}

namespace {

// The thermo group: the symmetry number and the temperatures; ends the run
// for a symmetry number below 1 or a temperature outside the
// range of finite partition functions.
void vib_read_thermo(Vib& v) {
  v.temps = mem_alloc_n<double>(65);
  v.temps[0] = 298.15;
  for (int i = 1; i < 65; ++i) v.temps[i] = -1.0;
  inp_read_group(stdin, "thermo", {{"sigma", VAR_DOUBLE, 1, &v.sigma}, {"temperature", VAR_DOUBLE, 64, v.temps}});
  // The symmetry number counts the proper rotations that map the molecule
  // onto itself, 1 or more; the rotational partition function is divided by
  // it (a sigma of 1e-310 made it inf).
  if (!(v.sigma >= 1.0)) {
    std::printf(" thermo: sigma = %g; the rotational symmetry number counts the proper rotations that map the"
                " molecule onto itself (1 without symmetry, 2 for water): it is at least 1\n",
                v.sigma);
    msg_abort();
  }
  // The list ends at the first negative value; 0 K is skipped; every other
  // temperature lies where the partition functions stay finite.
  for (int t = 0; t < 64 && v.temps[t] >= 0; ++t)
    if (v.temps[t] != 0.0 && !(v.temps[t] >= kMinTemperature && v.temps[t] <= kMaxTemperature)) {
      std::printf(" $thermo: temperature(%d) = %g K outside %g..%g K (0 is skipped, a negative value ends the list)\n",
                  t + 1, v.temps[t], kMinTemperature, kMaxTemperature);
      msg_abort();
    }
}

// Atoms without a mass (dummy atoms, atomic number 0) carry no nucleus and
// no basis functions: nothing depends on their positions, so they are left
// out of the analysis (their mass weights would be infinite). A dummy atom
// given a mass is left out too: its Hessian rows are zero, and with them
// its free motion would enter the rigid motions and the inertia, and the
// zero eigenvalues the vibrations. The molecule keeps the other atoms, in
// order; `atom` maps them to their numbers.
void vib_keep_massive_atoms(Vib& v) {
  Molecule* mol = v.mol;
  v.atom = mem_alloc_n<int>(mol->N);
  int kept = 0;
  for (int a = 0; a < mol->N; ++a) {
    if (!(mol->mass[a] > 0.0)) {
      std::printf(" atom %d has no mass (a dummy atom): left out of the vibrational analysis\n", a + 1);
      continue;
    }
    if (mol->Z[a] == 0) {
      std::printf(" atom %d is a dummy atom (atomic number 0, mass %g given): left out of the vibrational analysis\n",
                  a + 1, mol->mass[a]);
      continue;
    }
    v.atom[kept] = a;
    mol->Z[kept] = mol->Z[a];
    mol->mass[kept] = mol->mass[a];
    for (int t = 0; t < 3; ++t) mol->xyz[3 * kept + t] = mol->xyz[3 * a + t];
    ++kept;
  }
  v.nall = 3 * mol->N;
  v.N = kept, v.n = 3 * kept;
}

// The Cartesian coordinate c of the analysis in the stored derivatives.
int vib_stored_coordinate(const Vib& v, int c) { return 3 * v.atom[c / 3] + c % 3; }

// The packed Hessian of the analysis' coordinates.
void vib_read_hessian(const Vib& v, double* H) {
  const int64_t np = int64_t(v.n) * (v.n + 1) / 2;
  if (v.nall == v.n) {
    store_read("Hessian", 0, H, 8 * np);
    return;
  }
  const int64_t nall = v.nall;
  double* Hall = mem_alloc_n<double>(nall * (nall + 1) / 2);
  store_read("Hessian", 0, Hall, 8 * (nall * (nall + 1) / 2));
  for (int i = 0; i < v.n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t I = vib_stored_coordinate(v, i), J = vib_stored_coordinate(v, j);
      H[int64_t(i) * (i + 1) / 2 + j] = Hall[I * (I + 1) / 2 + J];
    }
  mem_free(Hall);
}

// The rows of the analysis' coordinates of blocks of `per` values per
// stored coordinate (nblocks blocks, one after another), when the entry
// exists; else X is left as it is.
void vib_read_rows(const Vib& v, const char* name, const int* per, int nblocks, double* X) {
  if (!store_exists(name)) return;
  int64_t total = 0;
  for (int b = 0; b < nblocks; ++b) total += int64_t(per[b]) * v.nall;
  if (v.nall == v.n) {
    store_read(name, 0, X, 8 * total);
    return;
  }
  double* all = mem_alloc_n<double>(total);
  store_read(name, 0, all, 8 * total);
  const double* src = all;
  for (int b = 0; b < nblocks; ++b) {
    for (int c = 0; c < v.n; ++c)
      for (int t = 0; t < per[b]; ++t) X[int64_t(per[b]) * c + t] = src[int64_t(per[b]) * vib_stored_coordinate(v, c) + t];
    src += int64_t(per[b]) * v.nall;
    X += int64_t(per[b]) * v.n;
  }
  mem_free(all);
}

// The masses, the tensor of inertia about the centre of mass and its
// principal moments (printed), and the mass weights.
void vib_inertia(Vib& v) {
  const Molecule* mol = v.mol;
  const int N = v.N;
  std::printf("  Atomic Masses (amu)\n");
  v.m = mem_alloc_n<double>(N);
  double Mt = 0.0, cm[3] = {0, 0, 0};
  for (int a = 0; a < N; ++a) {
    v.m[a] = mol->mass[a];
    std::printf(" %3d  %3s  %10.6lf\n", v.atom[a] + 1, elem_symbol(mol->Z[a]), v.m[a]);
    Mt += v.m[a];
    for (int t = 0; t < 3; ++t) cm[t] += v.m[a] * mol->xyz[3 * a + t];
  }
  for (int t = 0; t < 3; ++t) cm[t] = Mt > 0 ? cm[t] / Mt : 0.0;
  double In[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int a = 0; a < N; ++a) {
    const double d[3] = {mol->xyz[3 * a] - cm[0], mol->xyz[3 * a + 1] - cm[1], mol->xyz[3 * a + 2] - cm[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) In[3 * i + j] += v.m[a] * ((i == j ? r2 : 0.0) - d[i] * d[j]);
  }
  std::printf("\n Tensor of Inertia (amu*bohr*bohr)\n %10.4lf %10.4lf %10.4lf\n %10.4lf %10.4lf %10.4lf\n"
              " %10.4lf %10.4lf %10.4lf",
              In[0], In[1], In[2], In[3], In[4], In[5], In[6], In[7], In[8]);
  double Ip[6] = {In[0], In[3], In[4], In[6], In[7], In[8]}, Iv[9];
  eig_jacobi(Ip, Iv, v.Ie, 3, 0);
  std::printf("\n         Principal Moments\n %10.4lf %10.4lf %10.4lf\n", v.Ie[0], v.Ie[1], v.Ie[2]);
  const double f = kAmuElectronMasses;  // amu -> electron masses
  for (int i = 0; i < 3; ++i) v.Ie[i] *= f;
  v.Mconv = Mt * f;
  v.s = mem_alloc_n<double>(v.n);
  for (int a = 0; a < N; ++a)
    for (int t = 0; t < 3; ++t) v.s[3 * a + t] = 1.0 / std::sqrt(f * v.m[a]);
}

// Normal modes of the stored Hessian with the rigid motions projected out:
// frequencies w (negative for imaginary ones), Cartesian displacements x
// and reduced masses mu, in ascending order.
void vib_normal_modes(Vib& v) {
  const int N = v.N, n = v.n;
  const double* s = v.s;
  const int64_t np = int64_t(n) * (n + 1) / 2;
  double* H = mem_alloc_n<double>(np);
  vib_read_hessian(v, H);
  double* Vr = mem_alloc_n<double>(6 * int64_t(n));
  const int k = opt_rigid_motion_vectors(v.mol->xyz, Vr, n);
  if (N == 1) {
    v.nvib = 0;
  } else if (k < 6) {
    std::printf(" Molecule assumed to be linear\n");
    v.linear = 1;
    v.nvib = n - 5;
  } else {
    v.nvib = n - 6;
  }
  vec_gram_schmidt_metric(H, Vr, n, n - v.nvib < 6 ? n - v.nvib : 6, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) H[int64_t(i) * (i + 1) / 2 + j] *= s[i] * s[j];
  double* Q = mem_alloc_n<double>(int64_t(n) * n);
  double* e = mem_alloc_n<double>(n);
  eig_jacobi(H, Q, e, n, 0);
  const int rigid = vib_mark_rigid_motions(e, n);
  eig_sort(Q, e, n, n, 1);
  v.nvib = vib_soft_modes_left_out(n, rigid, v.nvib, "vibration(s)");
  v.w = mem_alloc_n<double>(n);
  v.x = mem_alloc_n<double>(int64_t(n) * n);
  v.mu = mem_alloc_n<double>(n);
  for (int i = 0; i < n; ++i) {
    v.w[i] = std::copysign(std::sqrt(std::fabs(e[i])), e[i]);
    double* xi = v.x + int64_t(i) * n;
    vec_mul(xi, Q + int64_t(i) * n, s, n);
    v.mu[i] = 1.0 / vec_dot(xi, xi, n);
  }
}

// Prints the derivatives of mode i: dipole, and by level the
// polarisability (1) and the optical-activity tensors (2).
void vib_print_mode_derivatives(const Vib& v, int i, int level, const double* dmu, const double* da,
                                const double* dG, const double* dA) {
  std::printf(" mode %3d, freq=%7.2lf%c\n", i + 1, std::fabs(v.w[i]) * kHartreeInvCm, v.w[i] < 0 ? 'i' : ' ');
  if (v.ir) std::printf("  dipole:\n   Dx=%10.7lf Dy=%10.7lf Dz=%10.7lf\n", dmu[0], dmu[1], dmu[2]);
  if (level >= 1)
    std::printf("  e. dipole - e. dipole:\n   Axx=%10.7lf\n   Axy=%10.7lf Ayy=%10.7lf\n   Axz=%10.7lf Ayz=%10.7lf "
                "Azz=%10.7lf\n",
                da[0], da[1], da[2], da[3], da[4], da[5]);
  if (level == 2) {
    std::printf("  e. dipole - m. dipole:\n   Axx=%10.7lf Axy=%10.7lf Axz=%10.7lf\n   Ayx=%10.7lf Ayy=%10.7lf "
                "Ayz=%10.7lf\n   Azx=%10.7lf Azy=%10.7lf Azz=%10.7lf\n",
                dG[0], dG[3], dG[6], dG[1], dG[4], dG[7], dG[2], dG[5], dG[8]);
    std::printf("  e. dipole - e. quadrupole:\n");
    const char ax[3] = {'x', 'y', 'z'};
    for (int a = 0; a < 3; ++a)
      std::printf("   A%cxx=%10.7lf\n   A%cxy=%10.7lf A%cyy=%10.7lf\n   A%cxz=%10.7lf A%cyz=%10.7lf A%czz=%10.7lf\n",
                  ax[a], dA[a], ax[a], dA[a + 3], ax[a], dA[a + 6], ax[a], dA[a + 9], ax[a], dA[a + 12], ax[a],
                  dA[a + 15]);
  }
}

// The stored dipole and polarisability derivatives along each mode (a
// theory without them, such as the force field, leaves them zero), printed,
// and the intensities and activities of each mode into rows.
void vib_intensities(Vib& v) {
  const int n = v.n;
  double* dX = mem_alloc_n<double>(3 * int64_t(n));
  double* aX = mem_alloc_n<double>(33 * int64_t(n));
  vec_set(dX, 3 * n, 0.0);
  vec_set(aX, 33 * n, 0.0);
  static const int kDipole[1] = {3}, kPolariz[3] = {6, 9, 18};
  vib_read_rows(v, "DipoleX", kDipole, 1, dX);
  vib_read_rows(v, "PolarizX", kPolariz, 3, aX);
  // Differences of dipoles that the method did not compute (the two-component
  // DFT gives none) are not numbers: the dipole derivatives and the infrared
  // intensities are left out.
  for (int64_t i = 0; i < 3 * int64_t(n); ++i)
    if (!std::isfinite(dX[i])) v.ir = false;
  if (!v.ir) vec_set(dX, 3 * n, 0.0);
  const double wave = store_exists("wave") ? store_read_double("wave") : 0.0;
  int level = 0;
  for (int64_t i = 0; i < 6 * int64_t(n); ++i)
    if (aX[i] != 0.0) level = 1;
  for (int64_t i = 6 * int64_t(n); i < 33 * int64_t(n); ++i)
    if (aX[i] != 0.0) level = 2;
  // The photon energy came from the control group's wavelength with the
  // wavelength factor: turn it back with the same one.
  if (wave != 0.0)
    std::printf("\n incident light wavelength = %8.3lf nm\n", 1e7 / (wave * kHartreeInvCmWavelength));
  std::printf("\n Dipole and Polarizability Derivatives:\n");
  v.rows = mem_alloc_n<double>(5 * int64_t(v.nvib) + 1);
  for (int i = 0; i < v.nvib; ++i) {
    const double* xi = v.x + int64_t(i) * n;
    double dmu[3] = {0, 0, 0}, da[6] = {0, 0, 0, 0, 0, 0}, dG[9] = {}, dA[18] = {};
    for (int c = 0; c < n; ++c) {
      for (int t = 0; t < 3; ++t) dmu[t] += dX[3 * int64_t(c) + t] * xi[c];
      for (int t = 0; t < 6; ++t) da[t] += aX[6 * int64_t(c) + t] * xi[c];
      for (int t = 0; t < 9; ++t) dG[t] += aX[6 * int64_t(n) + 9 * int64_t(c) + t] * xi[c];
      for (int t = 0; t < 18; ++t) dA[t] += aX[15 * int64_t(n) + 18 * int64_t(c) + t] * xi[c];
    }
    double* r = v.rows + 5 * int64_t(i);
    r[0] = dmu[0] * dmu[0] + dmu[1] * dmu[1] + dmu[2] * dmu[2];
    vib_raman_invariants(r[1], r[2], da);
    r[3] = r[4] = 0.0;
    if (level == 2) vib_roa_invariants(r[3], r[4], da, dG, dA, wave);
    vib_print_mode_derivatives(v, i, level, dmu, da, dG, dA);
  }
}

// The table of frequencies, reduced masses, intensities and activities.
void vib_print_table(const Vib& v) {
  const double f = kAmuElectronMasses;
  std::printf("\n Harmonic Frequencies (cm^-1), Reduced Masses (amu),\n IR Intensities (km/mol),\n Raman Scattering "
              "Activities (A^4/amu),\n Raman Depolarization Ratios,\n Raman Optical Activities (10^-4)\n");
  const char* rule = " *------*---------*-------*---------*---------*--------*-----------*-----------*\n";
  std::printf("%s | Mode | Freq.   | Mass. | IR Int. |Raman A. |Raman D.| ROA (90)  | ROA (180) |\n%s", rule, rule);
  for (int i = 0; i < v.nvib; ++i) {
    const double* r = v.rows + 5 * int64_t(i);
    char ir[16];
    if (v.ir)
      std::snprintf(ir, sizeof ir, "%7.3lf", f * kIrIntensityKmMol * r[0]);
    else
      std::snprintf(ir, sizeof ir, "%7s", "-");
    std::printf(" | %4d | %7.2lf%c| %5.2lf | %s | %7.3lf | %6.4lf | %9.5lf | %9.5lf |\n", i + 1,
                std::fabs(v.w[i]) * kHartreeInvCm, v.w[i] < 0 ? 'i' : ' ', v.mu[i] / f, ir,
                f * kRamanActivityA4 * r[1], r[2], r[3] * 1e4, r[4] * 1e4);
  }
  if (!v.ir) std::printf(" (no IR intensities: the method gives no dipole moment)\n");
  std::printf("%s", rule);
}

// The mass-weighted normal modes, six to a block.
void vib_print_modes(const Vib& v) {
  const int n = v.n, nvib = v.nvib;
  std::printf("\n ====================================================\n Normal Modes (mass-weighted) and Frequencies "
              "(cm^-1)\n ====================================================\n");
  for (int b = 0; b < nvib; b += 6) {
    const int e6 = b + 6 < nvib ? b + 6 : nvib;
    std::printf("\n mode  ");
    for (int i = b; i < e6; ++i) std::printf("    %4d  ", i + 1);
    std::printf("\n freq. ");
    for (int i = b; i < e6; ++i) std::printf("  %6.1lf %c", std::fabs(v.w[i]) * kHartreeInvCm, v.w[i] < 0 ? 'i' : ' ');
    std::printf("\n");
    for (int c = 0; c < n; ++c) {
      std::printf("\n%4d %c ", v.atom[c / 3] + 1, "xyz"[c % 3]);
      for (int i = b; i < e6; ++i) std::printf("%10.6lf", v.x[int64_t(i) * n + c] / v.s[c]);
    }
    std::printf("\n");
  }
}

}  // namespace

void vib_analysis() {
  if (!msg_master) return;
  std::printf("\n ========================================\n VIBRATIONAL ANALYSIS and THERMOCHEMISTRY\n"
              " ========================================\n\n");
  Vib v;
  v.mol = mol_record_read(0, "Molecule");
  vib_read_thermo(v);
  vib_keep_massive_atoms(v);
  vib_inertia(v);
  vib_normal_modes(v);
  vib_intensities(v);
  vib_print_table(v);
  vib_print_modes(v);
  vib_thermochemistry(v.w, v.nvib, v.linear, v.sigma, v.temps, v.Ie, v.Mconv);
  std::fflush(stdout);
  if (inp_option_word("PRINT", "MOLDEN", 0) > 0) vib_write_molden(v.mol->Z, v.mol->xyz, v.x, v.w, v.N, v.nvib);
  std::fflush(stdout);
  mem_free(v.mol);
}
