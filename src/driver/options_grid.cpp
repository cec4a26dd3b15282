#include "driver/options_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "dft/grid.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "runtime/input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Marks of an element-table entry the input did not give.
constexpr int32_t kNradialUnset = std::numeric_limits<int32_t>::min();
constexpr double kSizeUnset = -std::numeric_limits<double>::max();

// The shells added to reach a diffuse function grow with the cube root of
// its reach; the grid's point counts are 32-bit (GRID_MAX_ORDER points a
// shell), so a reach that would need more shells than they hold is refused
// before the count is formed (an exponent of 1e-100, reaching 1e50 bohr,
// overflowed it to a negative count).
void refuse_unreachable_extent(int z, int32_t n, double a0, double ext2) {
  const double a = grid_radial_scale(a0, n, ext2);
  const double shells = n * std::cbrt(a / a0);
  if (shells <= static_cast<double>(INT32_MAX / GRID_MAX_ORDER)) return;
  std::printf("\n grid: the basis functions of element %d reach %g bohr (where the most diffuse one falls to the grid"
              " accuracy): its radial grid would need %.3g shells, more than the grid's 32-bit point counts hold;"
              " check the smallest exponents of its basis set\n",
              z, std::sqrt(ext2), shells);
  msg_abort();
}

// The shell counts and radial scales the input left open: the count for the
// fine-grid accuracy, and the default scale widened for every element until
// its outermost shell reaches where the density of the most diffuse function
// of its atoms (exp(-2 alpha r^2)) falls below the accuracy, with shells
// added to an open count (grid_radial_reach).
void fill_radial_defaults(const Molecule* mol, double accuracy, int32_t nradial[GRID_NELEM],
                          double size[GRID_NELEM]) {
  bool count_open[GRID_NELEM];
  for (int z = 0; z < GRID_NELEM; ++z) {
    count_open[z] = nradial[z] == kNradialUnset;
    if (count_open[z]) nradial[z] = grid_radial_shells(z, accuracy);
  }
  double ext2[GRID_NELEM] = {};
  if (store_exists("Nbasis") && store_read_int("Nbasis") > 0) {
    Basis* basis = bas_record_read(0, "Basis", mol);
    int2e_shell_extents(basis, std::sqrt(accuracy));
    for (int a = 0; a < mol->N; ++a)
      if (mol->Z[a] > 0 && mol->Z[a] < GRID_NELEM) ext2[mol->Z[a]] = std::max(ext2[mol->Z[a]], basis->atom_ext[a]);
    mem_free(basis);
  }
  for (int z = 0; z < GRID_NELEM; ++z) {
    if (size[z] != kSizeUnset) continue;
    size[z] = grid_default_size(z);
    if (count_open[z]) refuse_unreachable_extent(z, nradial[z], size[z], ext2[z]);
    grid_radial_reach(&nradial[z], &size[z], ext2[z], count_open[z]);
  }
}

}  // namespace

void inp_read_grid(FILE* input) {
  if (!msg_master) return;

  Molecule* mol = mol_record_read(0, "Molecule");
  // Element tables indexed by Z = 0 .. 105; the input addresses Z = 1 .. 105.
  int32_t nradial[GRID_NELEM];
  double size[GRID_NELEM];
  for (int z = 0; z < GRID_NELEM; ++z) {
    nradial[z] = kNradialUnset;
    size[z] = kSizeUnset;
  }
  // The default fine accuracy 1e-9 (with twice the table's radial shells,
  // grid_radial_shells) keeps the PBE energy of small molecules within 1e-6
  // hartree of the grid limit and the gradient within 3e-5 hartree/bohr;
  // at 1e-8 the adaptive angular orders alone left errors of a few 1e-6.
  double accuracy[2] = {1e-9, -1.0}, cutoff[2] = {-1.0, -1.0}, small[2] = {-1.0, -1.0};
  int32_t use43 = 1, spare = 1;
  inp_read_group(input, "grid",
                 {{"nradial", VAR_INT, GRID_NELEM - 1, nradial + 1},
                  {"size", VAR_DOUBLE, GRID_NELEM - 1, size + 1},
                  {"accuracy", VAR_DOUBLE, 2, accuracy},
                  {"cutoff", VAR_DOUBLE, 2, cutoff},
                  {"small", VAR_DOUBLE, 2, small},
                  {"use43", VAR_INT, 1, &use43},
                  {"spare", VAR_INT, 1, &spare}});
  for (int z = 1; z < GRID_NELEM; ++z)
    if (size[z] != kSizeUnset && !(size[z] > 0.0)) {
      std::printf("\n $grid: size(%d) = %g; a radial scale is positive\n", z, size[z]);
      msg_abort();
    }
  for (int z = 1; z < GRID_NELEM; ++z)
    if (nradial[z] != kNradialUnset && nradial[z] < 0) {
      std::printf("\n $grid: nradial(%d) = %d; a radial shell count is 1 or more (leave nradial(%d) out for the "
                  "default)\n",
                  z, nradial[z], z);
      msg_abort();
    }
  // Without shells an atom's region has no points, and its density would
  // silently drop out of every grid integral.
  for (int a = 0; a < mol->N; ++a) {
    if (mol->Z[a] <= 0 || mol->Z[a] >= GRID_NELEM) continue;
    if (nradial[mol->Z[a]] == 0) {
      std::printf(
          "\n $grid: nradial(%d) = 0 leaves atom %d without grid points; give at least one radial shell, or leave "
          "nradial(%d) out for the default\n",
          mol->Z[a], a + 1, mol->Z[a]);
      msg_abort();
    }
  }
  grid_apply_thresholds(accuracy, cutoff, small);
  fill_radial_defaults(mol, accuracy[0], nradial, size);

  // Checks the atomic numbers against the tables and sizes every shell for
  // the largest angular order, so the weight arrays fit any later recipe.
  Grid* grid = grid_create(mol->N, mol->Z, nradial, size, accuracy, cutoff, small, use43);

  std::printf("\n grid: accuracy=%7.1e,%7.1e, cut=%7.1e,%7.1e\n", accuracy[0], accuracy[1], cutoff[0], cutoff[1]);
  std::fflush(stdout);

  const int32_t fine = 1;
  store_write("grid.Nrad", 0, nradial, sizeof nradial);
  store_write("Ngrid", 0, grid->npoints, 8);
  store_write("grid_accuracy", 0, accuracy, 16);
  store_write("grid_spare", 0, &spare, 4);
  store_write("grid_fine", 0, &fine, 4);
  grid_write("Grid", grid);
  store_alloc("grid_W", 8 * int64_t{grid->npoints[0]});
  store_alloc("grid_W1", 8 * int64_t{grid->npoints[1]});
  mem_free(mol);
}
