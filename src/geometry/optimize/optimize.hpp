// Geometry optimisation, reaction paths and vibrational analysis: the task
// drivers. Each runs on every process and keeps its state between
// calculations in store entries ("Opt.", "Path.", "num_" prefixes).
#pragma once

#include "geometry/intcoord/ic_prim.hpp"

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

// ---- building blocks of the optimiser and the path tasks ------------------

// The calculation driver lives above this layer: the program connects it
// here once before any task runs. opt_calc_point(derivative) runs one
// calculation at the stored "Molecule" (0 energy, 1 gradient, 2 Hessian);
// collective. Without a connected driver the run ends with a message.
using OptCalcPoint = void (*)(int derivative);
void opt_set_calc_point(OptCalcPoint calc);
void opt_calc_point(int derivative);

// Also from the driver: the reader of a provided-results group (master
// only; writes "Energy", "Gradient", "Dipole", "Polariz", ... and "haveE")
// and the printer of an `$Energy` results group behind a line prefix
// (store names, null to skip a record; index < 0 unnumbered). Without them
// the second-derivative step cannot read split runs and prints no groups.
using OptReadProvided = void (*)(const char* group);
using OptPunchEnergy = void (*)(const char* energy, const char* gradient, const char* hessian, const char* dipole,
                                const char* polariz, const char* dipole_deriv, const char* polariz_deriv, int N,
                                const char* prefix, int index);
void opt_set_provided_reader(OptReadProvided reader);
void opt_set_energy_printer(OptPunchEnergy printer);
// The packed Hessian of the store entry `hessian` (order 3N) as an
// unnumbered `$Energy` group behind prefix, through the driver's printer.
void opt_print_hessian_group(const char* hessian, int N, const char* prefix);
// "name:" on a line of its own, then mat_print(A, n, m).
void opt_print_named(const char* name, const double* A, int n, int m);

// The line after the refusal of a saddle-point start without a Hessian: where
// to give one, then the task's own alternative (text from ", or").
void opt_print_hessian_needed(const char* alternative);
// Any `$Energy` group through the driver's printer (arguments as the
// printer's); nothing is printed without a connected printer.
void opt_punch_energy(const char* energy, const char* gradient, const char* hessian, const char* dipole,
                      const char* polariz, const char* dipole_deriv, const char* polariz_deriv, int N,
                      const char* prefix, int index);

// Zero-point energy and, per temperature (list ended by a negative value, at
// most 64), the ideal-gas rigid-rotor harmonic-oscillator table at 1 atm.
// w: signed frequencies (hartree) of the nvib vibrations; I: principal
// moments (electron mass bohr^2), M: total mass (electron masses). Reads
// "Energy". Temperatures of 0 K are skipped with a line. Master only.
void vib_thermochemistry(const double* w, int nvib, int linear, double sigma, const double* temperatures,
                         const double* I, double M);

// The n eigenvalues e of a mass-weighted Hessian below 1e-12 au in size
// (the rigid motions, and any vibration below 0.22 cm^-1 that cannot be
// told from them) set to 1000 so that they sort after the vibrations;
// returns their count.
int vib_mark_rigid_motions(double* e, int n);
// When the vibrations that remain after count rigid motions of n are fewer
// than wanted, says how many such soft ones ("vibration(s)", "mode(s)":
// what) leave the list; returns the count that remains, at most wanted.
int vib_soft_modes_left_out(int n, int count, int wanted, const char* what);

// Raman activity 45 abar^2 + 7 gamma^2 and depolarisation ratio of the six
// packed polarisability derivatives a along one mode.
void vib_raman_invariants(double& activity, double& depolarisation, const double* a);

// Raman optical activities at 90 and 180 degrees of one mode from the
// packed polarisability derivatives a (6), the dipole - magnetic dipole
// derivatives G (9, (a, b) at a + 3b) and the dipole - quadrupole
// derivatives A (18), photon energy w; prints "aa=... ab=... aq=...".
void vib_roa_invariants(double& roa90, double& roa180, const double* a, const double* G, const double* A, double w);

// Step routines of the optimisation loop (collective; the master decides).
// Each reads "Energy" and "Gradient" of the last calculation and the
// "Opt." state, writes the next "Molecule", "Opt.step" and "Opt.exits".
// "Opt.step" = -1 only prepares the starting Hessian. A run that reaches its
// step limit unconverged says so and leaves "Molecule" at the last computed
// geometry.
void opt_step_internal();
void opt_step_cartesian();

// Grid level after a step (master): from the step's largest gradient
// component gmax, keeps "Opt.loggmin" (the smallest decade reached, reset
// when the gradient grows by more than a decade) and sets "Opt.newgrid" and
// "grid_adapt" to grid when a new decade is reached, else 0.
void opt_grid_adapt(double gmax, bool first, int grid);

// Orthonormal rigid-motion vectors of the structure x (n = 3N) into V (room
// for 6 n): the three translations, then the rotations about the centroid
// whose overlap eigenvalue is at least 1e-8 (none for one atom, two for a
// linear structure); unused slots zero. Returns their number.
int opt_rigid_motion_vectors(const double* x, double* V, int n);

// The rotation generators r x e_x, r x e_y, r x e_z of every atom position
// r (about the origin, not normalised) into G (3 n), one after another.
void opt_rotation_generators(double* G, const double* x, int n);

// Minimum of the cubic f between 0 and L (either sign) with f(0) = 0, f(L) = dE, f'(0) = s0,
// f'(L) = s1: position x_min and value dE_min of its local minimum; without
// one x_min = L (dE < 0) or 0 and dE_min = 0. Exactly quadratic data (no
// cubic term) give the parabola's minimum when it curves upwards.
void opt_cubic_fit(double& x_min, double& dE_min, double L, double dE, double s0, double s1);

// Weighted least-squares point charges Q (M atoms at x) whose Coulomb
// potential reproduces the values v at the P points r (weights w); v is
// replaced by the residuals. Prints the normal matrix's eigen-analysis, the
// charges and the residuals. Master only. Directions of the normal matrix
// below 1e-12 of its largest eigenvalue get no charge; a point on a fitted
// atom is left out (with a line).
void prop_potential_fit(double* v, const double* r, const double* w, const double* x, double* Q, int P, int M);

// Cubic spline with natural ends through the nin points (xin, vin),
// evaluated at m equidistant points from -L to L.
void vib_spline_profile(double* xout, double* vout, const double* xin, const double* vin, int m, int nin, double L);

// Packed nb x nb Hamiltonian of the potential v tabulated at the m points x
// (trapezoid rule) in the basis of the first nb harmonic-oscillator
// functions of force constant k (unit mass), kinetic energy added exactly.
void vib_potential_matrix(double* H, const double* x, const double* v, int m, int nb, double k);

// Transit parameter s = |a|/(|a| + |b|) of a structure with the internal
// displacements a = q - q0 and b = q - q1 (m values each), its gradient ds
// by q, and with t = s(1 - s) the terms of its second derivative: dv =
// (t/a.a) a + (t/b.b) b, h1 = t/a.a - t/b.b, h2 = (1 - 2s)/t, h3 = -1/t.
// At an end (t <= 1e-9) ds is the gradient of the nearer end's term and
// dv, h1, h2, h3 are zero.
void path_transit_parameter(const double* a, const double* b, double* s, double* ds, double* dv, double* h1,
                            double* h2, double* h3, int m);

// The step x along c that puts the structure at s = wa/(wa + wb), i.e.
// |a + x c| / |b + x c| = wa/wb: the root nearer to zero of the quadratic
// (printed as " c=..."); no real root gives x = 0.
void path_transit_quadratic(const double* a, const double* b, const double* c, double* x, int m, double wa,
                            double wb);

// Master: saves the current orbitals ("Ca", "ea", and "Cb", "eb" for an
// open shell) and, with a grid, the "Grid" record under the suffix ":%03d"
// of structure i, and makes those saved for structure j current. Nothing
// without orbitals (Nbasis 0); the grid only when one is stored.
void path_copy_orbitals(int i, int j);

// A += sum over the translations T_k (T_k[3a + k] = m[3a + k]) and the
// rotations R_k (atom a: m_a (r_a x e_k), r_a from the m-weighted centre)
// of the dyads T T^T and R R^T (packed A of order n): the rigid motions
// given weight in a metric that internal coordinates do not see.
void path_add_rigid_dyads(double* A, const double* X, const double* m, int n);

// Full n x n A (element (i, j) at i + n j) += the Jacobian by X of the
// rigid dyads of X applied to the fixed vector v.
void path_rigid_dyads_jacobian(double* A, const double* X, const double* m, const double* v, int n);

// Equations of one chain point X (gradient G, packed Hessian model H) with
// the neighbours Xm (when hasPrev) and Xp (when hasNext), Cartesian weights
// m, coordinate list K (nk records, weights w): the residual F (G, or with
// constrained G - (G.tau / tau.M tau) M tau for the tangent tau, the image
// of the internal tangent through the metric B^T W B + rigid dyads), the
// weighted distances to the neighbours; with J0 also dF/dX, dF/dXm, dF/dXp
// (full n x n, element (i, j) at i + n j) and the distance gradients.
void path_point_equations(double* F, double* J0, double* Jm, double* Jp, double* dminus, double* dplus,
                          double* ddm_dX, double* ddp_dX, double* ddm_dXm, double* ddp_dXp, const double* X,
                          const double* G, const double* H, const double* Xm, const double* Xp, const double* m,
                          const double* w, const InternalCoordinate* K, int n, int nk, int hasPrev, int hasNext,
                          int constrained);

// The same with a printed comparison of every derivative against central
// differences of step 0.001 (G moved along H with X).
void path_point_equations_check(double* F, double* J0, double* Jm, double* Jp, double* dminus, double* dplus,
                                double* ddm_dX, double* ddp_dX, double* ddm_dXm, double* ddp_dXp, const double* X,
                                const double* G, const double* H, const double* Xm, const double* Xp, const double* m,
                                const double* w, const InternalCoordinate* K, int n, int nk, int hasPrev, int hasNext,
                                int constrained);

// Energy profile E(s) of n points: table, then a character plot; nothing for
// n < 2. Master only.
void path_print_profile(int n, const double* s, const double* E);

// Quasi-Newton update of the packed Cartesian Hessian H (order n = 3N, in
// place) from the P points X[p n], G[p n] (geometries and gradients, oldest
// first), formed in the internal coordinates K (NK records, weights w) for
// each consecutive pair: BFGS (saddle 0) or the Powell symmetric update
// (saddle nonzero). Prints " Hessian update: |dG| = ..., |dG - HdX| = ..."
// per pair. A pair whose update would divide by zero (no step, or no
// curvature along it) leaves H unchanged.
void opt_hessian_update_internal(double* H, const double* X, const double* G, const double* w,
                                 const InternalCoordinate* K, int n, int NK, int P, int saddle);

// Fills structures 1 .. P-1 of X (P structures of n = 3N doubles) from
// structures 0 and P-1 by interpolation in weighted internal coordinates,
// the points spaced equally in the squared distance of the Cartesian
// weights m (n values) after alignment; structure 0 is aligned to its
// weighted centre and principal axes first. K (nk records) is the list to
// use; nk 0 generates one from both ends. Prints the coordinate table and
// the iterations.
void path_initial_interpolation(double* X, const double* m, const int* Z, const InternalCoordinate* K, int n, int P,
                                int nk);

// Moves X (N atoms) in place: without Ref (null) to its weighted centre and
// principal axes (the axes ordered by closeness to x, y, z); with Ref by the
// rotation and translation that minimise the weighted squared distance to
// Ref (Gauss-Newton, at most 512 steps). m: 3N Cartesian weights, the first
// of each atom's three used. Prints its steps.
void path_align_structure(const double* Ref, double* X, const double* m, int N);

// Overwrites the packed Hessian H (order 3N) with the model Hessian of the
// geometry xyz: 0.001 on the diagonal plus F g g^T of every stretch, bend,
// torsion and out-of-plane torsion among atoms within 10 bohr (linear-bend
// pairs for nearly straight angles), F the model force constant.
void hess_model_cartesian(double* H, const double* xyz, const int* Z, int natoms);

// Adds f u_s v_t to the element (3i + s, 3j + t) of the packed Hessian H
// (stored in the lower triangle); i = j adds f u_s u_t to the diagonal block.
void hess_add_pair_block(double* H, const double* u, const double* v, int i, int j, double f);
