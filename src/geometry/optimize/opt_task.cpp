// Tasks OPTIMIZE and SCAN: the reverse-communication loop around the step
// routines, and the printed energy profile of a scan or path.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

OptCalcPoint g_calc_point = nullptr;

// Rewrites the whole three-integer entry but changes only the third value, so the first two keep
// what is stored, or become zero when the entry does not exist yet. Call it on the master only, as
// both tasks here do.
void set_hessian_flag(int32_t value) {
  int32_t have[3] = {0, 0, 0};
  if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
  have[2] = value;
  store_write("haveE", 0, have, sizeof have);
}

}  // namespace

void opt_set_calc_point(OptCalcPoint calc) { g_calc_point = calc; }

void opt_calc_point(int derivative) {
  if (g_calc_point == nullptr) {
    std::printf(" no calculation driver is connected to the geometry tasks\n");
    msg_abort();
  }
  g_calc_point(derivative);
}

void opt_task_optimize() {
  int32_t head[3] = {0, 0, 0};  // exact, provided-Hessian flag, cartesian
  if (msg_master) {
    head[0] = store_read_int("Opt.exact");
    int32_t have[3] = {0, 0, 0};
    if (store_exists("haveE")) store_read("haveE", 0, have, sizeof have);
    head[1] = have[2];
    head[2] = store_read_int("Opt.cartesian");
    store_write_int("Opt.step", -1);
    // Set by the step routine that finds the structure converged; a scan
    // reads it to mark the points that ended at the step limit.
    store_write_int("Opt.converged", 0);
  }
  // Only the master has read the store; every process needs the same values to choose the same
  // step routine and derivative.
  bcast_int(head, 3);
  for (;;) {
    if (head[2])
      opt_step_cartesian();
    else
      opt_step_internal();
    int32_t state[2] = {0, 0};  // step, exits
    if (msg_master) {
      state[0] = store_read_int("Opt.step");
      state[1] = store_read_int("Opt.exits");
    }
    // The exit flag is shared so that all processes leave the loop in the same pass; one that
    // stayed would wait in a collective call.
    bcast_int(state, 2);
    if (state[1] != 0) break;
    // Without exact each calculation is a gradient. With it each is a Hessian, except at step 0
    // when the provided-Hessian flag is nonzero: exact 1 and flag -1 give derivative 1 at step 0
    // and 2 at step 1.
    opt_calc_point(head[0] && (state[0] != 0 || head[1] == 0) ? 2 : 1);
  }
  if (msg_master) set_hessian_flag(0);
}

void opt_task_scan() {
  int32_t P = 0;
  int Nfix = 0, natom = 0;
  double *start = nullptr, *end = nullptr, *sv = nullptr, *Ev = nullptr, *X = nullptr, *targets = nullptr;
  int32_t* conv = nullptr;
  if (msg_master) {
    natom = store_read_int("Natom");
    Nfix = store_read_int("Opt.Nfix");
    P = store_read_int("Opt.points");
    if (Nfix == 0) {
      std::printf("\n SCAN needs a constrained coordinate (group optimize, variable fix); nothing to scan.\n");
      P = -1;
    }
  }
  // The -1 set on the master travels through this broadcast, so all processes abort together.
  bcast_int(&P, 1);
  if (P < 0) msg_abort();  // refused by the option reader already
  if (msg_master) {
    start = mem_alloc_n<double>(2 * int64_t(Nfix));
    end = start + Nfix;
    // The entry holds Nfix start values followed by Nfix end values, 16 bytes per constraint. Both
    // are taken before the loop because each point overwrites the entry with its own targets.
    store_read("Opt.Rfix", 0, start, 16 * int64_t(Nfix));
    targets = mem_alloc_n<double>(2 * int64_t(Nfix));
    sv = mem_alloc_n<double>(P + 1);
    Ev = mem_alloc_n<double>(P + 1);
    X = mem_alloc_n<double>(int64_t(P + 1) * 3 * natom);
    conv = mem_alloc_n<int32_t>(P + 1);
  }
  for (int p = 0; p < P; ++p) {
    if (msg_master) {
      // A single point is taken at the start values.
      const double s = P > 1 ? double(p) / double(P - 1) : 0.0;
      // Five points give s = 0, 0.25, 0.5, 0.75 and 1.
      sv[p] = s;
      // A constraint running from 2.0 to 3.0 has the target 2.25 at s = 0.25. The leading 0.0
      // turns a negative zero into a positive one.
      for (int j = 0; j < Nfix; ++j) targets[j] = 0.0 + (1.0 - s) * start[j] + s * end[j];
      for (int j = 0; j < Nfix; ++j) targets[Nfix + j] = end[j];
      store_write("Opt.Rfix", 0, targets, 8 * int64_t(Nfix));
    }
    // Collective, so it stays outside the master blocks. The stored structure is not reset between
    // points: each optimisation starts from where the previous one ended.
    opt_task_optimize();
    if (msg_master) {
      // Copied at once, since the next point's optimisation replaces these entries.
      Ev[p] = store_read_double("Energy");
      conv[p] = store_read_int("Opt.converged");
      Molecule* mol = mol_record_read(0, "Molecule");
      for (int i = 0; i < 3 * natom; ++i) X[int64_t(p) * 3 * natom + i] = mol->xyz[i];
      mem_free(mol);
      // The optimisation has just cleared this flag; setting it nonzero makes the next point treat
      // the Hessian as provided.
      set_hessian_flag(-1);
    }
  }
  if (msg_master) {
    std::printf("\n Scan Structures:\n");
    // Serves as a template: only its coordinates are replaced for each printed point.
    Molecule* mol = mol_record_read(0, "Molecule");
    int unconverged = 0;
    for (int p = 0; p < P; ++p) {
      for (int i = 0; i < 3 * natom; ++i) mol->xyz[i] = X[int64_t(p) * 3 * natom + i];
      std::printf("SCAN> n=%2d, s=%8.6lf, E=%15.8lf\n", p, sv[p], Ev[p]);
      if (!conv[p]) {
        ++unconverged;
        std::printf(" point n=%2d is not converged: the step limit ended its optimisation; energy and structure"
                    " are those of its last computed step\n",
                    p);
      }
      mol_write_input(mol, "SCAN>", 0);
      mol_print_geometry(mol->Z, mol->xyz, natom, 1);
    }
    path_print_profile(P, sv, Ev);
    if (unconverged > 0)
      std::printf("\n %d of the %d scan points are not converged (raise steps in the optimize group)\n", unconverged, P);
    mem_free(mol);
    mem_free(conv);
    mem_free(start);
    std::fflush(stdout);
  }
}

void path_print_profile(int n, const double* s, const double* E) {
  if (n < 2) return;
  int imin = 0, imax = 0;
  for (int i = 1; i < n; ++i) {
    if (E[i] < E[imin]) imin = i;
    if (E[i] > E[imax]) imax = i;
  }
  const double Emin = E[imin], Emax = E[imax];
  std::printf("\n ===========================================\n       s     |       E(s)     | E(s) - E(0) \n"
              " -------------------------------------------\n");
  // A path whose s runs from 0 to negative values is listed backwards, so that s still rises down
  // the table. Energies stay relative to the first point in either order.
  if (s[n - 1] > 0) {
    for (int i = 0; i < n; ++i) std::printf("  %10.6lf   %14.6lf     %9.6lf \n", s[i], E[i], E[i] - E[0]);
  } else {
    for (int i = n - 1; i >= 0; --i) std::printf("  %10.6lf   %14.6lf     %9.6lf \n", s[i], E[i], E[i] - E[0]);
  }
  std::printf(" ===========================================\n");
  // A flat profile has no range to scale by, and the plot would divide by zero.
  if (Emax == Emin) {
    std::fflush(stdout);
    return;
  }
  std::printf("\n PLOT\n");
  for (int i = 0; i < n; ++i) {
    // Scales the energy to columns 0 to 75, truncating: with a range of 0 to 4, an energy of 1
    // gives 18.75 and lands in column 18.
    int k = int((E[i] - Emin) * 75.0 / (Emax - Emin));
    if (k < 0) k = 0;
    if (k > 75) k = 75;
    // The first point's row is filled to full width as the energy axis; later rows stop at their
    // star, which replaces the bar when k is 0.
    if (i == 0) {
      for (int c = 0; c < 76; ++c) std::putchar(c == k ? '*' : (c == 0 ? '0' : '-'));
    } else {
      for (int c = 0; c <= k; ++c) std::putchar(c == k ? '*' : (c == 0 ? '|' : ' '));
    }
    std::putchar('\n');
  }
  std::fflush(stdout);
}
