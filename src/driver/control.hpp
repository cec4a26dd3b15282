// The `control` group: task, theory and the run-wide settings, and the
// `d2edr2` group of numerical second derivatives.
//
// Store entries written by inp_read_control (master; 32-bit ints, doubles,
// fixed-size zero-padded texts):
//   "task", "theory" (64 bytes, upper case), "state" (2 ints: state of
//   interest, number of states), "weight" (one double per state, summing to
//   1), "four" (int), "point" (int: 1 point nuclei), "dual" (int), "fit"
//   (int: 0 or the character code of the fitting basis, 86 = 'V'), "field"
//   (3 doubles, au), "num_nd" (int: 0 analytic, else displaced geometries
//   per coordinate), "num_dx" (double, bohr), "num_kd" (2 ints: first and
//   last displacement step, -1 all), "nwave" (int, >= 1), "wave" (photon
//   energies in hartree, 0.0 static), "polariz" (2 ints), "PRINT" (128
//   bytes), "NEval", "grid", "magnetic" (int 0), "scfsave", "nosave" and
//   "bfname" (128 bytes each).
#pragma once

#include <cstdio>

constexpr int kControlMaxStates = 1024;   // weights of at most this many states
constexpr int kControlMaxWaves = 128;     // wavelengths of the `wavelength` list

// Reads the `control` group from input (and `d2edr2` when second
// derivatives default to numerical), applies the defaults and writes the
// entries above. Master only; the other processes return at once. Ends the
// run on a derivative word other than ANALYTIC/NUMERIC, a number of states
// outside 1..1024 and a `four` outside 0..4.
void inp_read_control(FILE* input = stdin);
