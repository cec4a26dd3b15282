// The input set-up: after the control group, everything else of the input
// becomes store entries, in a fixed order (molecule or path structures,
// effective core potentials, basis sets, Atoms table, method options, grid
// recipe, CI and initial-guess options, provided results, the "mm>"
// records, optimiser options).
#pragma once

// Runs on every process, once per run, before the task's driver. Reads
// "task", "theory", "bfname", "four", "dual" and "fit" (written by the
// control group) on the master and broadcasts the theory. Writes "Nbasis",
// "Nbasis1", "Nfit", "fit", "Necp" and the records of the readers it calls.
// Theories SCRIPT, MM and NDDO read no basis and no ECP ("Nbasis", "Necp",
// "Nfit", "fit" 0) and no SCF/grid/CI options.
void inp_setup();

// Master only. The NDDO start orbitals: the `order` group (`n`: 16 Natom
// 1-based slots, default 1, 2, ...) into "guess_na" (0-based ints) and the
// `ce` group (`n` count, `c` coefficients as listed, `e` energies) into
// "guess_nc" (int), "guess_Ca" (count^2 doubles) and "guess_ea" (count
// doubles). An order entry outside 1 .. 16 Natom or a count outside
// 0 .. 16 Natom ends the run.
void inp_read_nddo_guess();

// Master only. Results given in the input group named group ("energy", or
// "energy%03d" from the second-derivative step): `e` (1), `d` (3), `a` (33),
// `g` (3N), `h` (3N(3N+1)/2), `dx` (9N), `ax` (99N), `r` (9N, same array as
// `dx`). 1e30 marks a value not given. Writes "haveE" (3 ints: energy;
// energy and gradient; energy, gradient and Hessian), "Energy", "Dipole"
// (9 doubles), "Polariz" (33 doubles per wavelength, first written),
// "Gradient", "DipoleX", "PolarizX" and "Hessian" (packed triangle and
// 3N + 6 zeros); a result not given is stored as zeros.
void inp_read_provided_results(const char* group);

// Master only. Reads the molecule groups of the input in turn into
// "Molecule:000", "Molecule:001", ... until one is missing (at most 1000),
// copies the first to "Molecule" and writes "Path.Nguess" (int) and
// "Path.Xguess" (3 Natom doubles per structure, bohr). Ends the run without
// a structure, or for structures whose atoms differ in number or element.
void mol_read_path_structures();

// Alpha and beta electrons of N atoms with atomic numbers Z[N] for the given
// charge and multiplicity: Nb = (total - multiplicity + 1) / 2, Na = Nb +
// multiplicity - 1, total = sum Z - charge. Returns total - Na - Nb (nonzero
// when total and multiplicity do not fit).
int mol_electron_counts(const int* Z, int* Na, int* Nb, int charge, int multiplicity, int N);
