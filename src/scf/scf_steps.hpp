// The steps of the main density-functional SCF (scf_run, scf/scf.hpp). None
// takes arguments except scf_second_order_setup: every step reads and writes
// its data in the store by the fixed names below and is collective (every
// process calls it in the same order; the master reads and writes the store
// and holds the matrices, the workers join the collective integral, grid,
// multiplication, eigen and rotation routines) unless marked "Master".
//
// Store data of the main SCF:
// - n = "Nbasis" basis functions and orbitals; na = "Na", nb = "Nb" occupied
//   alpha and beta orbitals (na >= nb); "restrict" non-zero: one set of
//   spatial orbitals; "closed": restrict and na = nb.
// - "Ca", "Cb": n orbitals of n coefficients, orbital k at k n, occupied
//   first; "ea", "eb": their energies. Closed and restricted open shells keep
//   "Cb", "eb" equal to "Ca", "ea".
// - "Da", "Db" = C_occ C_occ^T (no factor 2), "D" = "Da" + "Db", "Fa", "Fb",
//   "S", "H0", "W": packed lower triangles, element (i, j), j <= i, at
//   i(i+1)/2 + j.
// - Rotation vectors ("scf_G", "scf_X", slots of "scf_H"): per pair of
//   orbital spaces one block, element (upper a, lower i) at i nv + a.
//   Closed shell: virtual x occupied (n-na) na; unrestricted: alpha block,
//   then beta block (n-nb) nb; restricted open shell: singly x doubly
//   (na-nb) nb, virtual x doubly (n-na) nb, virtual x singly (n-na)(na-nb).
// - Fitting vectors over the m = "Nfit" functions of "Basis2": "da", "db",
//   "d" fitted spin and total density; "fa", "fb" the fitted potential (see
//   scf_fock); "ua", "ub" overlap-metric multipliers; "invA" the packed
//   LDL^T factor of the fitting metric (la_cholesky); "s" the integrals of
//   the fitting functions; "p" = M^-1 s.
#pragma once

// ---- set-up and closing steps --------------------------------------------

// Nuclear repulsion "Enn", overlap "S" and one-electron matrix "H0"
// (kinetic + nuclear attraction - applied field "field" . r + effective core
// potentials when "Necp" is non-zero); with a fitting basis ("fit" non-zero)
// "s", the metric (Coulomb, or overlap for fit 'S') factorised into "invA"
// and "p" = M^-1 s. Integral cut-off "cutij" element 0.
void scf_setup_integrals();

// All n orbitals of "Ca" orthonormalised in the metric "S" (Gram-Schmidt in
// orbital order); "Cb" the same ("restrict": a copy of the new "Ca").
void scf_orthogonalize_start();

// "W" = -C_o (C_o^T F C_o) C_o^T summed over the spins (closed shell twice
// the alpha term): minus the energy-weighted density, orbitals need not be
// canonical.
void scf_energy_weighted_density();

// "ET" = tr(D T), "Ev" = tr(D H0) - ET and "Dipole" = sum_A Z_A R_A -
// tr(D r) (atomic units, about the origin), cut-off 1e-12.
void scf_final_properties();
// Collective: the kinetic energy tr(D T) and the dipole moment (nuclear
// charges minus tr(D r)) of the total density D (packed over the n functions
// of "Basis"; master, null elsewhere); the master writes "ET", "Ev" =
// e1 - ET and "Dipole".
void scf_density_properties(const double* D, double e1, int n);

// ---- iteration steps ------------------------------------------------------

// "Da", "Db", "D" from the occupied orbitals of "Ca", "Cb". Timer "Density
// Matrix".
void scf_density();

// Fock matrices "Fa", "Fb" and the energy terms: fitted density ("da",
// "db", "d"), grid and exchange-correlation potential ("Ex", "Ec", "fa",
// "fb"), Coulomb energy "EJ", "ESCF" = "Energy" = tr(D H0) + Enn + EJ + Ex +
// Ec; "NevalF" element 0 counts the builds. By "fit" and "fitxc":
//   fit 'S', fitxc on:  overlap-metric fit with charge constraint (s, p),
//                       "fa"/"fb" the constrained potential coefficients,
//                       "ua"/"ub" their multipliers;
//   other fit, fitxc on: Coulomb-metric fit, "fa"/"fb" = M^-1 f_xc + d, F =
//                       H0 + sum_K fa_K (mu nu|K);
//   fit 'J', fitxc 0:   F = H0 + sum_K d_K (mu nu|K) + V_xc of the orbital
//                       density;
//   other, fitxc 0:     F = H0 + exact J[D] + V_xc of the orbital density;
//                       prints the fitting errors " r(J)" and " r(xc)".
// Without a fitting basis the run ends with a message.
void scf_fock();

// By "scf_diag" element 1: 1 canonical orbitals inside the occupied and the
// virtual space (three spaces for a restricted open shell) with their
// energies; 0 only the occupied and virtual Fock blocks "Foa", "Fva" ("Fob",
// "Fvb") and their diagonals as "ea", "eb". Timer "Diagonalization".
void scf_block_diagonalize();

// "scf_G" and its largest modulus "scf_Gmax". Timer "Rotation Gradient".
void scf_rotation_gradient_main();

// Rotates the orbitals by the angles "scf_X" (occupied in groups of six;
// for each virtual ascending, each occupied of the group ascending). Timer
// "Plane Rotations".
void scf_plane_rotations();

// Master. p >= 0 creates "Foa", "Fva", "Fob", "Fvb", "scf_G", "scf_X",
// "scf_H" ((2p + 1) N doubles), "scf_XG0" and "scf_NH" (int, 0) and fills
// slot 0 of "scf_H" with the diagonal preconditioner 1/(e_up - e_lo + s),
// s raising each block's smallest difference to 0.25; p < 0 frees them.
void scf_second_order_setup(int p);

// Master. Limited-storage BFGS step on the inverse Hessian diag(slot 0) +
// sum_j (u_j u_j^T + u_j v_j^T + v_j u_j^T): "scf_X" = -H "scf_G", a new
// pair from the last step unless "scf_iter" is 0 or "grid_new" is set. No
// line search, no step limit.
void scf_quasi_newton_main();

// Newton step solved in a Krylov subspace of at most "iterations"[1] trial
// vectors with response Fock matrices, the step length held to 0.5 by a
// level shift; "scf_X" the step, "scf_Gmax" the last residual maximum.
// Prints one line per micro-iteration.
void scf_newton_step();

// The response Fock matrices of "ND1" trial sets ("Ca1"/"Cb1" first-order
// occupied orbitals, or packed "Da1"/"Db1" when "useD1" is set): fitted
// Coulomb response and exchange-correlation kernel; "F1Ca"/"F1Cb" = F1
// C_occ (or packed "Fa1"/"Fb1"). "NevalF" element 1 counts the builds.
void scf_response_fock();
