// The main density-functional SCF: options, set-up, the iteration with its
// table and the coarse-to-fine grid switch, and the closing steps.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/functional.hpp"
#include "runtime/timer.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"
#include "scf/scf_steps.hpp"

using namespace scf_detail;

namespace {

constexpr const char* kSections[] = {"SCF Equations",         "Overlap-type Integrals", "Coulomb-type Integrals",
                                     "Density Fit",           "Grid Construction",      "Numerical Integration",
                                     "Diagonalization",       "Matrix Multiply",        "Plane Rotations"};

// Options of one run; the master reads them, every process receives them.
struct RunOptions {
  double conv = 0.0;          // threshold on the largest rotation-gradient element
  int32_t iterations[2] = {0, 0};  // Fock builds; trial vectors of one Newton step
  int32_t procedure = 0;      // 1 quasi-Newton, otherwise Newton
  int32_t diag_mode = 0;      // "scf_diag" element 0
  int32_t fit = 0;
  int32_t rohf = 0;
  double exact_exchange = 0.0;
};

// Master-only state of the grid switch.
struct GridState {
  int32_t grid = 0, adapt = 0, fitxc = 0;
  double accuracy[2] = {0.0, 0.0};
};

// Refusals before any work: every one of them would otherwise stop the run
// later, or (exact exchange) give a wrong energy without a word.
void check_options(const RunOptions& o) {
  if (o.exact_exchange != 0.0) {
    if (msg_master)
      std::printf(
          "\n The functional has a fraction %.2f of exact exchange, but theory DFT builds no exchange matrix:"
          " use theory=RIDFT, the density-fitted SCF with exact exchange\n",
          o.exact_exchange);
    stop_all();
  }
  if (o.iterations[0] < 0) return;
  if (o.fit == 0)
    fail_all(
        "\n The density-functional SCF fits the density in an auxiliary basis: the control word fit must not be 0"
        " (fit=V fits in the Coulomb metric; it is the default, except for theory DFCIS, which needs fit=V in the"
        " control group)\n");
  if (o.rohf != 0 && o.procedure != 1)
    fail_all("\n Restricted open-shell orbitals need the quasi-Newton step: scf procedure=BFGS\n");
  if (o.rohf != 0 && o.diag_mode < 2)
    fail_all("\n Restricted open-shell orbitals need scf diagm 2 or more (the Fock matrix is diagonalised in its three spaces)\n");
}

// The Newton steps take the exchange-correlation kernel on the coarse grid
// (the grid option spare) while the gradient comes from the fine one. Where
// the fitted density is small beside a steep gradient the two kernels
// differ enough that the steps stop reducing the gradient. A step on the
// fine grid, near the minimum (gradient below kNearMinimum), that has not
// halved the gradient switches the kernel to the fine grid for the rest of
// the run ("scf_fine_kernel", read by the Newton step and its response).
constexpr double kNearMinimum = 1e-2;
struct NewtonProgress {
  double last = 0.0;  // gradient before the previous Newton step on the fine grid (0: none yet)
  bool fine_kernel = false;
};

void fine_kernel_on_stall(NewtonProgress* p, double gmax) {
  if (!p->fine_kernel && p->last > 0.0 && p->last < kNearMinimum && gmax > 0.5 * p->last) {
    p->fine_kernel = true;
    if (msg_master) {
      store_write_int("scf_fine_kernel", 1);
      std::printf(" the Newton steps take the exchange-correlation kernel on the fine grid from here on\n");
      std::fflush(stdout);
    }
  }
  p->last = gmax;
}

}  // namespace

void scf_run() {
  if (msg_master) {
    std::printf("\n SCF Equations:\n");
    std::fflush(stdout);
  }
  for (const char* s : kSections) timer_op(s, '0');
  timer_op("SCF Equations", '-');

  RunOptions o;
  GridState gs;
  double gmax_start = 0.0;
  if (msg_master) {
    o.conv = store_read_double("convergence");
    store_read("iterations", 0, o.iterations, 8);
    o.procedure = store_read_int("scf_procedure");
    o.diag_mode = store_read_int("scf_diag");
    gmax_start = store_read_double("scf_Gmax");
    gs.grid = store_read_int("grid");
    gs.fitxc = store_read_int("fitxc");
    if (gs.grid != 0) {
      gs.adapt = store_read_int("grid_adapt");
      store_read("grid_accuracy", 0, gs.accuracy, 16);
    }
    o.fit = store_read_int("fit");
    o.rohf = store_read_int("restrict") != 0 && store_read_int("closed") == 0;
    Functional f;
    store_read("functional", 0, &f, sizeof f);
    o.exact_exchange = f.exact_exchange;
  }
  int32_t fine = (gs.grid == 0 || gmax_start < 0.1) ? 1 : 0;
  if (msg_master) {
    store_write_int("grid_new", gs.adapt);
    if (fine == 0 && o.iterations[0] > 1) store_write_int("fitxc", 1);
  }
  bcast_double(&o.conv);
  bcast_int(o.iterations, 2);
  bcast_int(&o.procedure);
  bcast_int(&o.diag_mode);
  bcast_int(&o.fit);
  bcast_int(&o.rohf);
  bcast_double(&o.exact_exchange);
  check_options(o);

  if (o.iterations[0] < 0) {
    scf_density();
    timer_op("SCF Equations", '+');
    return;
  }

  scf_setup_integrals();
  scf_orthogonalize_start();
  if (msg_master) std::printf("\n it.       energy       energy change    gradient     time\n");

  int it = 0;
  if (msg_master) {
    // Created before the second-order arrays, which are freed in stack order.
    store_write_int("scf_converged", 0);
    store_write_int("scf_iter", 0);
    store_write_int("grid_fine", fine);
    store_write_int("scf_fine_kernel", 0);
  }
  double escf = 0.0, eprev = 0.0, gmax = 0.0;
  bool converged = false;
  NewtonProgress newton;
  for (;;) {
    bcast_int(&fine);
    scf_density();
    scf_fock();
    escf = bcast_read_double("ESCF");

    if (it == 0 || o.procedure != 1) {
      const int32_t flag = ((o.diag_mode >= 1 && it == 0) || o.diag_mode >= 3) ? 1 : 0;
      if (msg_master) store_write("scf_diag", 4, &flag, 4);
      scf_block_diagonalize();
    }
    // Room for the limit's trial vectors and one more (no count beyond int).
    if (it == 0)
      scf_second_order_setup(o.procedure == 1 ? o.iterations[0]
                                              : static_cast<int>(std::min<int64_t>(o.iterations[1] + int64_t{1},
                                                                                   INT32_MAX)));

    scf_rotation_gradient_main();
    gmax = bcast_read_double("scf_Gmax");
    const double t = timer_op("SCF Equations", 't');
    if (msg_master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", it, escf, it == 0 ? 0.0 : escf - eprev, gmax, t);
      std::fflush(stdout);
    }

    if (o.conv > gmax && fine == 1) {
      converged = true;
      break;
    }
    if (it + 1 >= o.iterations[0]) break;

    if (o.procedure == 1) {
      scf_quasi_newton_main();
    } else {
      if (fine == 1) fine_kernel_on_stall(&newton, gmax);
      scf_newton_step();
      gmax = bcast_read_double("scf_Gmax");
    }
    scf_plane_rotations();
    eprev = escf;

    if (msg_master) {
      int32_t grid_new = 0;
      if (fine == 0 && (gs.accuracy[1] > gmax || it + 3 >= o.iterations[0])) {
        grid_new = gs.adapt;
        store_write_int("fitxc", gs.fitxc);
        fine = 1;
      }
      store_write_int("grid_new", grid_new);
    }
    ++it;
    if (msg_master) {
      store_write_int("scf_iter", it);
      store_write_int("grid_fine", fine);
    }
  }

  require_grid_electrons(fine == 1);
  if (msg_master) {
    const double g = converged ? 0.0 : store_read_double("scf_Gmax");
    report_grid_convergence(converged, "SCF", "orbital-rotation gradient", it + 1, g, o.conv, fine == 1);
  }
  const int32_t flag = o.diag_mode > 1 ? 1 : 0;
  if (msg_master) store_write("scf_diag", 4, &flag, 4);
  scf_block_diagonalize();
  scf_second_order_setup(-1);
  scf_energy_weighted_density();
  scf_final_properties();

  timer_op("SCF Equations", '+');
  for (int k = 1; k < 9; ++k) timer_op(kSections[k], 'r');
  timer_op("SCF Equations", 'r');
}
