// A dispersion-type energy as a six-dimensional integral over pairs of
// points of the molecular grid: E6 = sum_{j<i} w_i w_j (-a b/(a + b))
// exp(-1000/r^6)/r^6 with a = sqrt(rho_i), b = sqrt(rho_j), r the distance.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/grid.hpp"
#include "dft/grid_fit.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/properties.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

// Turns fitted density coefficients into a pair energy on the first grid. The driver sums the two
// spins' coefficients, obtains points, weights and densities from the grid passes, broadcasts
// them, and lets the kernel split the double sum over the processes. The broadcast must come
// before the kernel, since each process reads all points below its own rows.
double prop_vdw_kernel(const double* xyz, const double* w, const double* rho, int M) {
  double e6 = 0.0;
  // Row i costs i pairs, so rows are dealt out in turn: with 4 processes, rank 1 takes 1, 5, 9.
  for (int i = msg_rank; i < M; i += msg_nproc) {
    // Drops negative densities before the root and keeps a + b above zero in the quotient.
    if (rho[i] < 1e-20) continue;
    const double a = std::sqrt(rho[i]);
    const double* ri = xyz + 3 * int64_t(i);
    double row = 0.0;
    for (int j = 0; j < i; ++j) {
      if (rho[j] < 1e-20) continue;
      const double* rj = xyz + 3 * int64_t(j);
      const double dx = rj[0] - ri[0], dy = rj[1] - ri[1], dz = rj[2] - ri[2];
      const double r2 = dx * dx + dy * dy + dz * dz;
      const double r6 = r2 * r2 * r2;
      const double b = std::sqrt(rho[j]);
      // The exponential damps short range: at r = 2, r6 = 64 and the factor is about 2.6e-9
      // instead of 1/64.
      row += w[j] * (-(a * b) / (a + b)) * std::exp(-1000.0 / r6) / r6;
    }
    e6 += w[i] * row;
  }
  msg_op(&e6, 1, MSG_DOUBLE, 0, '+');
  return e6;
}

void prop_vdw_e6(const char* molecule, const char* basis_name, const char* grid_name, const char* atomic,
                 const char* alpha, const char* beta) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Grid* grid = grid_read(1, grid_name);
  const int nfit = basis->nfunc, M = grid->npoints[0];
  double* c = mem_alloc_n<double>(2 * int64_t(nfit));
  double* atomic_d = c + nfit;
  double* xyz = mem_alloc_n<double>(5 * int64_t(M));
  double* w = xyz + 3 * int64_t(M);
  double* rho = w + M;
  if (msg_master) {
    store_read(atomic, 0, atomic_d, 8 * int64_t(nfit));
    store_read(alpha, 0, c, 8 * int64_t(nfit));
    double* b = mem_alloc_n<double>(nfit);
    store_read(beta, 0, b, 8 * int64_t(nfit));
    for (int k = 0; k < nfit; ++k) c[k] += b[k];
    mem_free(b);
  }
  grid_xc_pass_b(mol, basis, grid, w, xyz, atomic_d, 1);
  grid_integrate_pass(mol, basis, grid, rho, c, 1);
  timer_op("6-Dimensional Integral", '0');
  timer_op("6-Dimensional Integral", '-');
  // One message covers xyz (3M), w (M) and rho (M) because they share one allocation in this
  // order.
  msg_op(xyz, 5 * M, MSG_DOUBLE, 0, 'b');
  const double e6 = prop_vdw_kernel(xyz, w, rho, M);
  timer_op("6-Dimensional Integral", '+');
  timer_op("6-Dimensional Integral", 'r');
  if (msg_master) {
    double sum = 0.0;
    for (int i = 0; i < M; ++i) sum += w[i] * rho[i];
    std::printf("E6=%12.8lf\n", e6);
    std::printf("sum=%12.8lf\n", sum);
    std::fflush(stdout);
  }
  mem_free(mol);
}
