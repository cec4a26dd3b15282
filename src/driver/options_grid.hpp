// The `grid` group: the recipe of the molecular integration grid.
#pragma once

#include <cstdio>

// Master only (the other processes return at once). Reads "Molecule", the
// `grid` group over the per-element defaults (shells and radial scale by
// atomic number), clamps the thresholds, prints the grid line and writes
// "grid.Nrad" (106 ints), "Ngrid" (2 ints: fine, coarse points),
// "grid_accuracy" (2 doubles), "grid_spare", "grid_fine" (1), the "Grid"
// record (grid_write) and the weight arrays "grid_W" and "grid_W1" (one
// double per point of the fine and the coarse grid). Ends the run for an
// atom whose atomic number is above the element tables.
void inp_read_grid(FILE* input = stdin);
