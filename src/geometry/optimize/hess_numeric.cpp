// Second derivatives for the tasks HESSIAN and ANHARMONIC: one analytic
// calculation, or central / one-sided differences of gradients and
// properties over Cartesian displacements, which may be split over runs
// whose points come back as provided-results groups.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "moldata/molecule.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

OptReadProvided g_read_provided = nullptr;
OptPunchEnergy g_punch = nullptr;

constexpr int kProps = 36;  // dipole (3) then the first polarisability record (33)

// The range of the displacement length (bohr) of the differences.
constexpr double kMinStep = 1e-6;
constexpr double kMaxStep = 0.1;

void read_props(double* p) {
  for (int i = 0; i < kProps; ++i) p[i] = 0.0;
  if (store_exists("Dipole")) store_read("Dipole", 0, p, 24);
  if (store_exists("Polariz")) store_read("Polariz", 0, p + 3, 33 * 8);
}

int polariz_word(int w) {
  if (!store_exists("polariz")) return 0;
  int32_t v[2] = {0, 0};
  store_read("polariz", 0, v, 8);
  return v[w];
}

void set_hessian_done() {
  int32_t have[3] = {0, 0, 0};
  if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
  have[2] = 1;
  store_write("haveE", 0, have, sizeof have);
}

void punch(const char* prefix, int index, bool hessian) {
  if (g_punch == nullptr) return;
  const int N = store_read_int("Natom");
  const bool pol = polariz_word(1) != 0;
  g_punch("Energy", "Gradient", hessian ? "Hessian" : nullptr, "Dipole", pol ? "Polariz" : nullptr,
          hessian ? "DipoleX" : nullptr, (hessian && pol) ? "PolarizX" : nullptr, N, prefix, index);
}

// Reads the provided-results group "energy%03d" of the step; a missing one,
// or one without its energy or gradient, ends the run (the reader's zeros
// would enter the differences).
void read_point(int step) {
  char name[32];
  std::snprintf(name, sizeof name, "energy%03d", step);
  std::rewind(stdin);
  const bool found = inp_find_group(stdin, name, 1) == 0;
  std::rewind(stdin);
  if (!found || g_read_provided == nullptr) {
    std::printf(" second derivatives: the results group $%s of step %d is missing from the input\n", name, step);
    msg_abort();
  }
  g_read_provided(name);
  int32_t have[3] = {0, 0, 0};
  store_read("haveE", 0, have, sizeof have);
  if (have[0] == 0 || have[1] == 0) {
    std::printf(" second derivatives: the results group $%s of step %d has no %s; each point needs the energy E= "
                "and the gradient G= of its num> group\n",
                name, step, have[0] == 0 ? "energy (E=)" : "gradient (G=)");
    msg_abort();
  }
}

}  // namespace

void opt_set_provided_reader(OptReadProvided reader) { g_read_provided = reader; }
void opt_set_energy_printer(OptPunchEnergy printer) { g_punch = printer; }

void opt_punch_energy(const char* energy, const char* gradient, const char* hessian, const char* dipole,
                      const char* polariz, const char* dipole_deriv, const char* polariz_deriv, int N,
                      const char* prefix, int index) {
  if (g_punch != nullptr)
    g_punch(energy, gradient, hessian, dipole, polariz, dipole_deriv, polariz_deriv, N, prefix, index);
}

void opt_print_hessian_group(const char* hessian, int N, const char* prefix) {
  if (g_punch != nullptr) g_punch(nullptr, nullptr, hessian, nullptr, nullptr, nullptr, nullptr, N, prefix, -1);
}

void opt_print_named(const char* name, const double* A, int n, int m) {
  std::printf("%s:\n", name);
  mat_print(A, n, m);
}

namespace {

// The differences' settings (every process: n, nd, first, last) and the
// master's results of the displaced points.
struct HessNum {
  Molecule* mol = nullptr;
  int n = 0, nd = 0, first = 0, last = 0;
  double dx = 0.0, E0 = 0.0;
  double *Ep = nullptr, *Em = nullptr, *g = nullptr, *p = nullptr, *x0 = nullptr;
  bool created = false;
};

// True on every process when the Hessian is known already.
bool hess_known() {
  int32_t done = 0;
  if (msg_master) {
    int32_t have[3] = {0, 0, 0};
    if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
    done = have[2];
  }
  bcast_int(&done, 1);
  return done != 0;
}

// Master: the settings of the differences (head: n, kind, first and last
// step); ends the run for values out of range.
void hess_read_settings(HessNum& h, int32_t* head) {
  h.mol = mol_record_read(0, "Molecule");
  head[0] = 3 * h.mol->N;
  head[1] = store_read_int("num_nd");
  int32_t kd[2] = {0, -1};
  store_read("num_kd", 0, kd, 8);
  head[2] = kd[0];
  head[3] = kd[1] == -1 ? head[1] * head[0] : kd[1];
  h.dx = store_read_double("num_dx");
  if (head[1] < 0 || head[1] > 2) {
    std::printf(" d2edr2: displace = %d; 0 (analytic), 1 (one-sided) or 2 (central)\n", head[1]);
    msg_abort();
  }
  if (head[2] < -1) {
    std::printf(" d2edr2: first step %d; steps start at 0, or -1 to read every point from the input\n", head[2]);
    msg_abort();
  }
  // A range that holds no step would run nothing and end without a word.
  const int32_t steps = head[1] * head[0];
  if (head[1] != 0 && head[2] >= 0 && (head[2] > head[3] || head[2] > steps)) {
    std::printf(" d2edr2: steps %d to %d hold none of the steps 0 to %d of this molecule: give steps=first,last "
                "with first at most last and at most %d (or first -1 to read every point from the input)\n",
                head[2], head[3], steps, steps);
    msg_abort();
  }
  if (head[1] != 0 && !(h.dx > 0.0)) {
    std::printf(" d2edr2: length = %g; the displacement must be positive\n", h.dx);
    msg_abort();
  }
  // Below the lower bound the gradient changes are the convergence noise of
  // the points divided by the step (water HF/STO-3G at 1e-9 bohr: the bend
  // 108 cm^-1 off, 1e-300 gave frequencies of 1e147 cm^-1); above the upper
  // one the cubic and quartic terms enter the second derivatives (HOF MP2
  // at 0.3 bohr: the OH stretch 347 cm^-1 high) and the check of the points
  // against the reference surface, whose bound grows with the cube of the
  // step, no longer tells another solution.
  if (head[1] != 0 && !(h.dx >= kMinStep && h.dx <= kMaxStep)) {
    std::printf(" d2edr2: length = %g bohr outside %g..%g: a smaller step leaves the differences of the gradients to "
                "their convergence noise, a larger one adds the anharmonic terms to the second derivatives (the "
                "default is 0.001)\n",
                h.dx, kMinStep, kMaxStep);
    msg_abort();
  }
}

// One analytic calculation (every process calls).
void hess_analytic(HessNum& h) {
  if (msg_master) std::printf("\n ANALYTICAL COMPUTATION OF SECOND DERIVATIVES\n\n");
  opt_calc_point(2);
  if (msg_master) {
    double a[6] = {0, 0, 0, 0, 0, 0};
    if (store_exists("Polariz")) store_read("Polariz", 0, a, 48);
    // A theory without a polarisability (the force field, an outside
    // program) leaves the set-up zeros: not printed, as in the numerical
    // mode and the results group.
    if (vec_max_abs(a, 6) != 0.0)
      std::printf(" Dipole Polarizability:\n %12.6lf\n %12.6lf %12.6lf\n %12.6lf %12.6lf %12.6lf\n", -a[0], -a[1],
                  -a[2], -a[3], -a[4], -a[5]);
    set_hessian_done();
    std::fflush(stdout);
    mem_free(h.mol);
  }
}

// Master: banner, the polarisability request of the displaced points and
// the arrays of their results.
void hess_numeric_start(HessNum& h, bool partial) {
  const int n = h.n;
  std::printf("\n NUMERICAL COMPUTATION OF SECOND DERIVATIVES\n\n");
  if (partial) std::printf(" steps %d to %d\n\n", h.first, h.last);
  if (store_exists("polariz")) {
    int32_t v[2] = {0, 0};
    store_read("polariz", 0, v, 8);
    v[0] = v[1];
    store_write("polariz", 0, v, 8);
  }
  store_write_int("grid_adapt", 1);
  h.Ep = mem_alloc_n<double>(n);
  h.Em = mem_alloc_n<double>(n);
  h.g = mem_alloc_n<double>(n);
  h.p = mem_alloc_n<double>(kProps);
  h.x0 = mem_alloc_n<double>(n);
  for (int i = 0; i < n; ++i) h.Ep[i] = h.Em[i] = 0.0, h.x0[i] = h.mol->xyz[i];
}

// The store entries of the points' gradients and properties, once.
void hess_create_entries(HessNum& h) {
  if (h.created) return;
  h.created = true;
  const int n = h.n;
  store_alloc("num_G0", 8 * int64_t(n));
  store_alloc("num_G1", 8 * int64_t(n) * n);
  store_alloc("num_G2", 8 * int64_t(n) * n);
  store_alloc("num_g0", 8 * kProps);
  store_alloc("num_g1", 8 * int64_t(n) * kProps);
  store_alloc("num_g2", 8 * int64_t(n) * kProps);
}

// One point: calculation (or its provided group), then its results
// stored in row `row` of the entries (row -1: the reference), its energy in
// E (every process calls).
void hess_point(HessNum& h, int step, const char* G, const char* P, int row, double* E) {
  const int n = h.n;
  if (h.first == -1) {
    if (msg_master) read_point(step);
  } else {
    opt_calc_point(1);
    if (msg_master) punch("num>", step, false);
  }
  if (!msg_master) return;
  hess_create_entries(h);
  *E = store_read_double("Energy");
  store_read("Gradient", 0, h.g, 8 * int64_t(n));
  read_props(h.p);
  const int64_t r = row < 0 ? 0 : row;
  store_write(G, 8 * r * n, h.g, 8 * int64_t(n));
  store_write(P, 8 * r * kProps, h.p, 8 * kProps);
  store_write_int("grid_adapt", 0);
}

// The reference point and the displaced points of this run's steps
// (forward, then backward for central differences); the reference
// geometry is put back (every process calls).
void hess_points(HessNum& h) {
  const int n = h.n, nd = h.nd, first = h.first, last = h.last;
  Molecule* mol = h.mol;
  if (first == 0 || first == -1) {
    if (msg_master && first == 0) std::printf(" COmpute ENERGY at the reference geometry:\n\n");
    hess_point(h, 0, "num_G0", "num_g0", -1, &h.E0);
  }
  for (int dir = 0; dir < (nd == 1 ? 1 : 2); ++dir) {
    for (int c = 1; c <= n; ++c) {
      const int step = dir == 0 ? c : n + c;
      if (!(first == -1 || (first <= step && step <= last))) continue;
      if (msg_master) {
        std::printf(dir == 0 ? "\n Step %10.8lf au FORWARD  for coordinate %3d:\n"
                             : "\n Step %10.8lf au BACKWARD for coordinate %3d:\n",
                    h.dx, c);
        mol->xyz[c - 1] = h.x0[c - 1] + (dir == 0 ? h.dx : -h.dx);
        mol_record_write("Molecule", mol);
      }
      hess_point(h, step, dir == 0 ? "num_G1" : "num_G2", dir == 0 ? "num_g1" : "num_g2", c - 1,
                 dir == 0 ? (msg_master ? &h.Ep[c - 1] : &h.E0) : (msg_master ? &h.Em[c - 1] : &h.E0));
      if (msg_master) mol->xyz[c - 1] = h.x0[c - 1];
    }
  }
  if (msg_master) mol_record_write("Molecule", mol);
}

// The reference results back in the store (G0, p0: its gradient and
// properties), and the gradient from the energy differences beside it.
void hess_reference_results(HessNum& h, double* G0, double* p0) {
  const int n = h.n;
  store_read("num_G0", 0, G0, 8 * int64_t(n));
  store_read("num_g0", 0, p0, 8 * kProps);
  store_write_double("Energy", h.E0);
  store_write("Gradient", 0, G0, 8 * int64_t(n));
  if (store_exists("Dipole")) store_write("Dipole", 0, p0, 24);
  if (store_exists("Polariz")) store_write("Polariz", 0, p0 + 3, 33 * 8);
  std::printf("\n NUMERICAL AND ANALYTICAL GRADIENT\n");
  for (int k = 0; k < n; ++k) {
    const double f = (h.Ep[k] - h.E0) / h.dx;
    if (h.nd == 1) {
      std::printf(" %12.9lf (%12.9lf) %12.9lf\n", f, f - G0[k], G0[k]);
    } else {
      const double c = (h.Ep[k] - h.Em[k]) / (2 * h.dx);
      std::printf(" %12.9lf (%12.9lf) %12.9lf (%12.9lf) %12.9lf\n", f, f - G0[k], c, c - G0[k], G0[k]);
    }
  }
}

// The Hessian: symmetrised differences of the gradients.
void hess_from_gradients(HessNum& h, const double* G0) {
  const int n = h.n, nd = h.nd;
  const int64_t np = int64_t(n) * (n + 1) / 2;
  double* H = mem_alloc_n<double>(np);
  double* D1 = mem_alloc_n<double>(int64_t(n) * n);  // row j: forward (or difference) gradient change
  double* row = mem_alloc_n<double>(n);
  for (int64_t i = 0; i < np; ++i) H[i] = 0.0;
  const double scale = nd == 1 ? 1.0 / (2 * h.dx) : 1.0 / (4 * h.dx);
  for (int j = 0; j < n; ++j) {
    store_read("num_G1", 8 * int64_t(j) * n, D1 + int64_t(j) * n, 8 * int64_t(n));
    if (nd == 1) {
      for (int i = 0; i < n; ++i) D1[int64_t(j) * n + i] -= G0[i];
    } else {
      store_read("num_G2", 8 * int64_t(j) * n, row, 8 * int64_t(n));
      for (int i = 0; i < n; ++i) D1[int64_t(j) * n + i] -= row[i];
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      H[int64_t(i) * (i + 1) / 2 + j] = (D1[int64_t(j) * n + i] + D1[int64_t(i) * n + j]) * scale;
  store_write("Hessian", 0, H, 8 * np);
}

// The dipole and polarisability derivatives from the differences of the
// properties.
void hess_property_derivatives(HessNum& h, const double* p0) {
  const int n = h.n, nd = h.nd;
  double* dX = mem_alloc_n<double>(3 * int64_t(n));
  double* aX = mem_alloc_n<double>(33 * int64_t(n));
  double* pp = mem_alloc_n<double>(kProps);
  double* pm = mem_alloc_n<double>(kProps);
  for (int k = 0; k < n; ++k) {
    store_read("num_g1", 8 * int64_t(k) * kProps, pp, 8 * kProps);
    if (nd == 1)
      for (int i = 0; i < kProps; ++i) pm[i] = p0[i];
    else
      store_read("num_g2", 8 * int64_t(k) * kProps, pm, 8 * kProps);
    const double s = nd == 1 ? 1.0 / h.dx : 1.0 / (2 * h.dx);
    double d[kProps];
    for (int i = 0; i < kProps; ++i) d[i] = (pp[i] - pm[i]) * s;
    for (int i = 0; i < 3; ++i) dX[3 * int64_t(k) + i] = d[i];
    for (int i = 0; i < 6; ++i) aX[6 * int64_t(k) + i] = d[3 + i];
    for (int i = 0; i < 9; ++i) aX[6 * int64_t(n) + 9 * int64_t(k) + i] = d[9 + i];
    for (int i = 0; i < 18; ++i) aX[15 * int64_t(n) + 18 * int64_t(k) + i] = d[18 + i];
  }
  store_write("DipoleX", 0, dX, 24 * int64_t(n));
  store_write("PolarizX", 0, aX, 8 * 33 * int64_t(n));
}

// Master: every displaced point must lie on the reference's energy surface.
// Along a step of length dx the energy changes by the integral of the
// gradient component, which the trapezoid rule gives to dx^3/12 times the
// third derivative: a calculation that ended on another solution (an SCF
// that settled elsewhere from the previous point's orbitals) breaks that by
// far more, and its gradients would mix two surfaces into the differences.
// The bound allows a third derivative of 12 hartree/bohr^3 and 1e-4 hartree
// of noise (grids, convergence); such a point ends the run.
void hess_check_surface(HessNum& h, const double* G0) {
  const int n = h.n;
  const double tol = 1e-4 + h.dx * h.dx * h.dx;
  for (int dir = 0; dir < (h.nd == 1 ? 1 : 2); ++dir) {
    for (int k = 0; k < n; ++k) {
      double gk = 0.0;
      store_read(dir == 0 ? "num_G1" : "num_G2", 8 * (int64_t(k) * n + k), &gk, 8);
      const double sign = dir == 0 ? 1.0 : -1.0;
      const double E = dir == 0 ? h.Ep[k] : h.Em[k];
      const double expected = h.E0 + sign * 0.5 * h.dx * (G0[k] + gk);
      if (std::fabs(E - expected) <= tol) continue;
      std::printf("\n second derivatives: the energy of step %d (coordinate %d %s) is %.8f, %.3e hartree from "
                  "%.8f, what the reference energy %.8f and the gradients along the step give: that calculation "
                  "ended on another solution than the reference one, and the differences of gradients would mix "
                  "the two; no second derivatives (the reference may not be the lowest solution: start it from "
                  "other orbitals)\n",
                  dir == 0 ? k + 1 : n + k + 1, k + 1, dir == 0 ? "FORWARD" : "BACKWARD", E, E - expected, expected,
                  h.E0);
      msg_abort();
    }
  }
}

// Master: the second derivatives from the differences of all points.
void hess_assemble(HessNum& h) {
  double* G0 = mem_alloc_n<double>(h.n);
  double* p0 = mem_alloc_n<double>(kProps);
  hess_reference_results(h, G0, p0);
  hess_check_surface(h, G0);
  hess_from_gradients(h, G0);
  hess_property_derivatives(h, p0);
  // The "num_" entries stay: calculations made since created newer entries.
  punch("eng>", -1, true);
  set_hessian_done();
  std::fflush(stdout);
  mem_free(h.mol);
}

}  // namespace

int hess_second_derivatives() {
  if (hess_known()) return 0;
  HessNum h;
  int32_t head[4] = {0, 0, 0, 0};  // n, mode, first, last
  if (msg_master) hess_read_settings(h, head);
  bcast_int(head, 4);
  h.n = head[0], h.nd = head[1], h.first = head[2], h.last = head[3];
  if (h.nd == 0) {
    hess_analytic(h);
    return 0;
  }
  const bool partial = h.first > 0 || h.last < h.nd * h.n;
  if (msg_master) hess_numeric_start(h, partial);
  hess_points(h);
  if (partial) {
    if (msg_master) {
      std::fflush(stdout);
      mem_free(h.mol);
    }
    return 1;
  }
  if (msg_master) hess_assemble(h);
  return 0;
}
