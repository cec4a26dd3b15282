// Small helpers shared by the path and saddle tasks (internal to this
// folder).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "runtime/linalg/vec.hpp"
#include "runtime/store.hpp"

// True when the two structures of n coordinates agree to 1e-8 bohr in
// every coordinate: no path joins them.
inline bool path_structures_coincide(const double* a, const double* b, int n) {
  for (int i = 0; i < n; ++i)
    if (std::fabs(a[i] - b[i]) > 1e-8) return false;
  return true;
}

// True when the line between two structures in internal coordinates has
// no length: the NK differences dq (bohr, radian; torsions wrapped) all
// vanish to 1e-8. Mirror images that no coordinate of the list tells apart
// (the two forms of a pyramid described by stretches and bends) are such a
// pair although their Cartesian positions differ.
inline bool path_line_is_a_point(const double* dq, int NK) {
  for (int k = 0; k < NK; ++k)
    if (!(std::fabs(dq[k]) <= 1e-8)) return false;
  return true;
}

// What a SADDLE or TRANSIT line of no length is told, before the run ends.
inline void path_print_line_is_a_point(const char* task) {
  std::printf("\n %s: the two structures have the same internal coordinates (mirror images that no coordinate "
              "of the list tells apart), so the line between them is a single point; give coordinates that "
              "differ between them, such as a torsion, with coordinates= in $optimize\n",
              task);
}

// What a chain whose highest energy lies on an end structure (point imax of
// 0..P-1) is told when the maximised point is chosen, before the run ends.
inline void path_print_maximum_at_an_end(const char* task, int imax) {
  std::printf("\n nmax=%d!\n %s: the highest energy of the starting chain is at its %s structure (point %d), so no "
              "barrier lies between the ends for a point to climb to; give ends on either side of the barrier, or "
              "maximize=0 in $optimize for the minimum-energy path alone\n",
              imax, task, imax == 0 ? "first" : "last", imax);
}

// Creates the store entry with bytes bytes unless it exists already (an
// existing entry is written in place).
inline void path_store_reserve(const char* name, int64_t bytes) {
  if (!store_exists(name)) store_alloc(name, bytes);
}

// (1 - R R^T) H (1 - R R^T) for the packed Hessian H of order n (in place),
// R the orthonormal rigid-motion vectors of the structure x; returns their
// number. Scratch from the arena.
int path_project_rigid_hessian(double* H, const double* x, int n);

// g - R (R^T g) with the rigid-motion vectors of x (in place).
void path_project_rigid_gradient(double* g, const double* x, int n);

// Eigenvalues of modulus below 1e-10 (the projected rigid motions) become
// 1000 and the pairs are sorted again by ascending value.
void path_lift_zero_modes(double* V, double* e, int n);

struct Molecule;
struct InternalCoordinate;

// Master: ends the run when an atom has no mass (a dummy atom): the
// mass-weighted coordinates of the task (named) need a mass on every atom.
void path_refuse_massless_atoms(const Molecule* mol, const char* task);

// Master: banner and size line of the chain tasks; ends the run with a
// message for fewer than 2 points or fewer than two input structures.
void path_chain_banner(const char* task, int N, int P);

// Master: the settings the chain tasks share, from the store: head gets P,
// exact and the cycle limit (the banner follows them), run its maximize,
// minimize[2], tol, trust[3] and grid fields.
template <class Run>
void path_read_chain_settings(Run& run, int32_t* head, const char* task, int N) {
  head[0] = store_read_int("Opt.points");
  head[1] = store_read_int("Opt.exact");
  head[2] = store_read_int("Opt.MaxSteps");
  path_chain_banner(task, N, head[0]);
  run.maximize = store_read_int("Opt.maximize");
  store_read("Opt.minimize", 0, run.minimize, 8);
  run.tol = store_read_double("Opt.tolerance");
  store_read("Opt.trust", 0, run.trust, 24);
  run.grid = store_read_int("grid");
}

// Master: the initial chain X (P structures) from the input structures:
// all of them aligned one onto the other when there are P, else
// interpolated between the first and the last (list K of nk records, nk 0
// generates one). Coincident ends or neighbours end the run with a
// message. Prints the chain.
void path_chain_initial(double* X, const double* m, Molecule* mol, int P, int nk, const InternalCoordinate* K);

// One calculation per structure of the chain X (P structures of n
// coordinates; every process calls, P and exact known to all): the
// energies E, gradients G and, with exact, the packed Hessians H (nn each)
// into the arrays and the store; each structure's orbitals kept for the
// next cycle.
void path_chain_calc(Molecule* mol, const double* X, double* E, double* G, double* H, int n, int P, int64_t nn,
                     int exact, int grid_adapt, int cycle);

// Master: the final chain X with the energies E of its last calculations;
// when the step limit ended it (not converged), a note and the structures
// of those calculations ("Path.Xo") in place of X, which has moved on.
// zmatrix_lines also writes a structure given as a z-matrix behind "MOL>".
void path_chain_report(Molecule* mol, const double* X, const double* E, int n, int P, bool converged, int maxsteps,
                       bool zmatrix_lines);

namespace path_detail {

// Euclidean length of x (n values).
inline double norm(const double* x, int n) { return std::sqrt(vec_dot(x, x, n)); }
inline double norm(const double* x, int64_t n) { return std::sqrt(vec_dot(x, x, int(n))); }

}  // namespace path_detail
