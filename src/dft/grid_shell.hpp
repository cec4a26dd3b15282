// Radial shells, atom frames, shell points and neighbour lists of the
// molecular grid: the pieces from which every grid pass regenerates its
// points out of the Grid recipe (dft/grid.hpp).
//
// Every atom carries nradial shells of the logarithmic radial rule of Mura
// and Knowles; every shell carries the points of one Lebedev rule turned into
// the atom's frame, scaled to the shell's radius and moved to the atom. A
// point's weight is v_Lebedev * 4 pi r^2 * radial weight (the atomic
// partition weight multiplies it later). Pass loop over grid g: for atom a,
// for shell i: grid_radial_point, grid_neighbour_atoms (once per shell),
// grid_shell_points with order[a][i][g] points; the process with rank
// j mod nproc evaluates point j of the shell; the global point index counts
// every point on every process.
#pragma once

#include <cstdint>

// Radius r (bohr) and radial weight w of shell i (0 = innermost) of n shells
// with scale a (bohr): x = (i + 1)/(n + 1), r = -a ln(1 - x^3),
// w = dr/dx / (n + 1) = 3 a x^2 / ((n + 1)(1 - x^3)); w excludes r^2.
void grid_radial_point(double* r, double* w, int n, int i, double a);

// Frame of atom a (F, 3 x 3 by rows) from the coordinates xyz (3 per atom,
// bohr) of natom atoms: the eigenvectors of T = minus the inertia tensor of
// unit masses at the other atoms, each damped by exp(-r^2/8), as rows in
// ascending order of T's eigenvalue, each with its largest-modulus component
// positive (the first on ties). A lone atom, or one whose T is zero (every
// other atom so far that the damping underflows), gets the identity.
void grid_atom_frame(double F[9], const double* xyz, int a, int natom);

// Points and weights of one shell: the n-point Lebedev rule (n one of the 32
// rule sizes, else the run ends), each point (x, y, z) mapped to
// r (x F[0..2] + y F[3..5] + z F[6..8]) + centre and its weight multiplied by
// 4 pi r^2 wr. xyz (3n doubles) and w (n doubles) are the caller's; centre may
// be null (the origin). An all-zero F (a frame never computed) is taken as
// the identity, so that no shell collapses onto its centre. The unit-sphere
// rule of each size is made once (lebedev_points) and kept for the run.
void grid_shell_points(int n, double* xyz, double* w, const double* centre, const double F[9],
                       double r, double wr);

// The points idx[0 .. count) (indices within the n-point rule) of the shell
// that grid_shell_points makes with the same arguments, the same values, each
// written at its own index of xyz (3 per point) and w; the other entries are
// left as they were. The unit-sphere rule is made once per size and kept for
// the run. For passes that evaluate only some patches of a shell.
void grid_shell_points_subset(int n, const int32_t* idx, int count, double* xyz, double* w, const double* centre,
                              const double F[9], double r, double wr);

// Atoms whose basis functions can reach the shell of radius r (bohr) around
// atom a: j is listed when j = a, when atom j lies inside the sphere, or when
// its distance D from the sphere satisfies D^2 < ext2[j] (ext2 the per-atom
// largest squared extent, bohr^2). Writes the ascending indices into list
// (up to natom + 1 entries, caller's) ended by -1 and atom a's position in the
// list into *own; returns the count (the -1 not counted). natom <= 0 gives
// only the -1 and a count of 0.
int grid_neighbour_atoms(int natom, const double* xyz, const double* ext2, int a, int32_t* list,
                         int32_t* own, double r);

// The points of the n-point Lebedev rule (n one of the rule sizes, else the
// run ends) in an order in which each run of `block` consecutive entries
// (the last run may be shorter) lies in a compact patch of the sphere:
// order[t] is the index in the rule's own order of the t-th point. The runs
// come from halving the point set along its widest coordinate until a part
// holds at most `block` points, the left part always taking whole runs.
// Passes that work on blocks of a shell's points at once take them in this
// order, so that a block reaches only the basis functions near its patch;
// the rule's own order stays the order of the stored per-point arrays. The
// order is made once per rule and block size and kept for the run, so the
// pointer stays valid (the frame rotation of a shell keeps patches
// compact). block >= 1.
const int32_t* grid_shell_compact_order(int n, int block);
