// Adaptive construction of the angular orders of the molecular grid.
//
// Every radial shell climbs the ladder of Lebedev orders 26, 50, 110, 194,
// 302, 434, 590, 770, 974, 1202, 1454, 1730, 2030, 2354, 2702, 3074, 3470,
// 3890, 4334, 4802, 5294, 5810 until its exchange-correlation energy changes
// by at most the accuracy: the fine order of a shell is the lowest order
// whose energy agrees with the next order's within accuracy[0] (accuracy[1]
// with the fine flag clear); the coarse order is the last order whose energy
// differed from the previous one by more than accuracy[1] (26 if none did).
// A shell still changing at 5810 points keeps 5810. With use43 set the
// shells are judged by Slater exchange alone (the stored and the caller's
// functional stay unchanged). The frames of the atoms are computed anew.
// All shells climb together, one ladder step at a time; the pieces of a
// step's shells are dealt to the processes in turn and their energies are
// summed exactly and added in a fixed order, so the orders do not depend on
// the number of processes.
#pragma once

#include <cstdint>

#include "dft/functional.hpp"

struct Basis;
struct Grid;
struct Molecule;

// The ladder of angular orders, steps 0 .. 21.
inline constexpr int GRID_LADDER_STEPS = 22;
extern const int32_t grid_ladder[GRID_LADDER_STEPS];

// Collective. From "Molecule", "Grid", "functional", "closed", "grid_fine",
// "Basis2", "atomic_d" (partition weights), "da", "db" (the density): writes
// the new "Grid" and "Ngrid" (the two point counts), prints
// " Grid: %8d points\n" and marks the stored weights out of date until the
// weight passes run (dft/grid_pass.hpp). Timer "Grid Construction".
void grid_build_adaptive();

// Collective. The same over the caller's records: the orbital basis, packed
// density matrices Da, Db (needed on the master only; Db unused when closed),
// partition weights from the spherical-atom orbitals of the basis; updates
// grid in place, writes nothing, prints one progress line per ladder step.
// Timers "Grid Construction" and "Numerical Integration".
void grid_build_density(Molecule* mol, Basis* basis, Grid* grid, const double* Da, const double* Db, int closed,
                        Functional functional, int fine);

// Collective. The construction over the caller's records and fitted
// densities: da, db (db not read when closed) and the atomic densities of
// the partition (M doubles each, read on the master and broadcast); the
// angular orders of both grids, the frames and the point counts change in
// grid (alike on every process); nothing is printed or stored. Timers
// "Grid Construction" and "Numerical Integration".
void grid_xc_pass_a(Molecule* mol, Basis* basis, Grid* grid, const double* da, const double* db,
                    const double* atomic, Functional functional, int closed, int fine);
