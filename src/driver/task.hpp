// The task dispatcher, the calculation driver and the outside energy program
// of theory SCRIPT.
//
// Every process runs the same task word (broadcast from the master) and so
// calls the same drivers in the same order; all entries here except
// task_external_script are collective.
#pragma once

constexpr int kTaskWordBytes = 64;  // "task" and "theory" entries, NUL included

// Reads the control group, broadcasts the task word, runs the input set-up
// (not for the parameter fits NDDO and MM) and the task's driver, matched
// by the whole word; a word beginning with MULTIPLY runs the multiplication
// timing test, one beginning with TEST (and GCUN_Y53DRD) goes to
// task_test. A word that names no task ends the run with
// " unknown task '%s'" and status 1.
void task_dispatch();

// The TEST... tasks: runs the one-electron derivative test for the exact
// word "GCUN_Y53DRD", then ends the process with status 0 through the exit
// handlers. Does not return.
[[noreturn]] void task_test(const char* word);

// One calculation at the geometry of "Molecule": derivative 0 energy,
// 1 energy and gradient, 2 also second derivatives. Writes "Derivative"
// (master), runs the method the stored "theory" (and "four") selects, the
// initial guess first when "NEval" is 0, counts the calculation in "NEval"
// and prints the `$Energy` group behind "eng>". A theory that cannot give
// the requested order ends the run with a message before any work.
void task_calc_point(int derivative);

// The tasks POLARIZABILITY and NMR exist for the theory DFT with four=0 on
// a closed-shell reference (restricted, Na = Nb), POLARIZABILITY also only
// without effective core potentials: any other theory or setting ends the
// run before the SCF with a line naming the pair and one saying which
// pairs exist. task is "POLARIZABILITY" or "NMR". Collective.
void task_check_property(const char* task);

// Task DIPOLE (finite fields with gradients) exists where the stored theory
// applies an external field to its energy and gradient: four=0, and not the
// open-shell singlet or DFT_CNO models or the in-memory reference path
// (direct -1); SCRIPT, MM and NDDO are not checked. Any other setting ends
// the run before the first field with a line naming the pair and one saying
// what DIPOLE needs. Collective.
void task_check_finite_field();

// Theory SCRIPT on the master (workers return at once): writes the request
// file "z<pid>.in" (derivative order; charge and multiplicity; atom count;
// per atom Z and x, y, z in bohr), runs the program named by the
// environment variable "energy" (default "energy", searched in PATH,
// started directly without a shell) with standard input from the request
// and standard output to the answer file "z<pid>.out", then reads the
// energy (hartree), 3N gradient components (hartree/bohr) and, for order 2,
// the packed lower-triangle Hessian into "Energy", "Gradient", "Hessian".
// A program that cannot start or ends with a non-zero status, a missing
// answer file or one with too few numbers ends the run with a message. Both
// files are removed afterwards. Prints "\n\n Energy=%16.10lf\n\n".
void task_external_script();

// The MULTIPLY task: the master reads group $test ("nabc", up to 32
// triples NA NB NC, default 1024 1024 1024; "nnn", default 500 million
// multiply-adds per triple) from standard input, and every process runs
// mat_mult_test on those sizes. Collective.
void task_multiply();

// Name of the outside energy program: the value of "energy" when set and
// not empty, else "energy".
const char* task_energy_program();
