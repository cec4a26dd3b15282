// The method options of the input set-up: the `scf`, `integral` and `dft`
// groups, the "functional" record, the run summary box and the SCF arrays.
#pragma once

#include <cstdio>

// Master only (the other processes return at once). Needs "Molecule",
// "Atoms", "Necp", "four", "theory", "dual", "fit", "Nbasis" ("Nbasis1"
// when dual) and "Nfit" in the store. Derives the electron, core and active
// counts (whole molecule, first fragment), reads the three groups, builds
// "functional" (Functional, 312 bytes), prints the summary box, reads the
// `mcscf` group for the multiconfigurational theories (inp_read_mcscf),
// writes the run variables and creates the SCF arrays ("Da", "Db", "Fa",
// "Fb", "D", "W", "S", "H0", and the fitting vectors when "Nfit" > 0).
// Ends the run on an unknown functional name.
void inp_read_scf(FILE* input = stdin);
