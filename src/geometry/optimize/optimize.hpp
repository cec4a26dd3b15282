// Geometry optimisation, reaction paths and vibrational analysis: the task
// drivers. Each runs on every process and keeps its state between
// calculations in store entries ("Opt.", "Path.", "num_" prefixes).
#pragma once

// Second derivatives, analytic (calculation with derivative 2) or by
// displaced gradients; 0 when complete, 1 while displaced calculations
// remain. Returns at once when the input provided a Hessian.
int hess_second_derivatives();

// Task IRC: intrinsic reaction coordinate in mass-weighted coordinates from
// a saddle point (fatal message when the lowest Hessian eigenvalue is not
// negative).
void irc_task();

// Task IRC4: steepest-descent path from a saddle point.
void irc_task_irc4();

// Master: reads the optimize group into the optimiser's store entries;
// does nothing on the other processes.
void opt_read_options();

// Task OPTIMIZE: optimiser steps and calculations until the optimiser ends.
void opt_task_optimize();

// Task SADDLE: approximate saddle point between two structures.
void opt_task_saddle();

// Task SCAN: constrained optimisations between start and end constraint
// values.
void opt_task_scan();

// Task STERIC: a probe atom moved over a set of points, then the fit of the
// steric model.
void opt_task_steric();

// Task EXTREMAL: gradient-extremal path.
void path_task_extremal();

// Task PATH: chain-of-structures path in internal coordinates.
void path_task_path();

// Task PATHX: chain-of-structures path in Cartesian coordinates.
void path_task_pathx();

// Task TRANSIT: synchronous transit between two structures.
void path_task_transit();

// Vibrational analysis and thermochemistry from the stored Hessian.
void vib_analysis();

// Second step of task ANHARMONIC: one-dimensional potentials along the
// normal modes and anharmonic levels.
void vib_anharmonic();
