#include "driver/options_grid.hpp"

#include <cstdint>
#include <cstdio>

#include "dft/grid.hpp"
#include "runtime/input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void inp_read_grid(FILE* input) {
  if (!msg_master) return;

  Molecule* mol = mol_record_read(0, "Molecule");
  // Element tables indexed by Z = 0 .. 105; the input addresses Z = 1 .. 105.
  int32_t nradial[GRID_NELEM];
  double size[GRID_NELEM];
  for (int z = 0; z < GRID_NELEM; ++z) {
    nradial[z] = grid_default_nradial(z);
    size[z] = grid_default_size(z);
  }
  double accuracy[2] = {1e-8, -1.0}, cutoff[2] = {-1.0, -1.0}, small[2] = {-1.0, -1.0};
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
    if (!(size[z] > 0.0)) {
      std::printf("\n $grid: size(%d) = %g; a radial scale is positive\n", z, size[z]);
      msg_abort();
    }
  grid_apply_thresholds(accuracy, cutoff, small);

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
