// Steps shared by the chain-of-structures tasks: the banner and option
// checks, the initial chain from the input structures, the calculations of
// a cycle and the final report.
#include <cstdint>
#include <cstdio>

#include "geometry/optimize/optimize.hpp"
#include "geometry/optimize/path_common.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Carries a chain of structures from the input to the final printout: it checks the point counts,
// builds the starting chain, computes every point in each cycle and reports the result. Structures
// pass to the calculations and the printing through mol->xyz, which is overwritten each time, and
// results come back through named store entries. The calculation step has to be entered by all
// processes, while the chain arrays are touched there by the master alone.
void path_chain_banner(const char* task, int N, int P) {
  std::printf("\n ================================\n Minimum Energy Path Optimization\n"
              " ================================\n");
  std::printf(" %3d atoms, %4d cartesian coordinates, %2d path points\n", N, 3 * N, P);
  const int nguess = store_read_int("Path.Nguess");
  if (P < 2) {
    std::printf("\n %s needs at least 2 path points (optimize, points): %d given\n", task, P);
    msg_abort();
  }
  if (nguess < 2) {
    std::printf("\n %s needs at least two structures (the ends of the path): the input gives %d\n", task, nguess);
    msg_abort();
  }
}

void path_chain_initial(double* X, const double* m, Molecule* mol, int P, int nk, const InternalCoordinate* K) {
  const int N = mol->N, n = 3 * N;
  const int nguess = store_read_int("Path.Nguess");
  if (nguess == P) {
    store_read("Path.Xguess", 0, X, 8 * int64_t(n) * P);
    // Each structure is fitted onto its already aligned predecessor, so the order must ascend; the
    // first one stays as given and fixes the frame.
    for (int i = 1; i < P; ++i) path_align_structure(X + int64_t(i - 1) * n, X + int64_t(i) * n, m, N);
  } else {
    std::printf("\n Interpolation between 2 Input Structures:\n");
    store_read("Path.Xguess", 0, X, 8 * int64_t(n));
    // Only the two ends of the input are used here: with 3 input structures and P = 8, the second
    // is ignored and the third becomes point 7.
    store_read("Path.Xguess", 8 * int64_t(n) * (nguess - 1), X + int64_t(P - 1) * n, 8 * int64_t(n));
    if (path_structures_coincide(X, X + int64_t(P - 1) * n, n)) {
      std::printf("\n The first and the last structure coincide: there is no path between them\n");
      msg_abort();
    }
    path_initial_interpolation(X, m, mol->Z, K, n, P, nk);
  }
  // Coincident neighbours give no tangent.
  for (int i = 1; i < P; ++i)
    if (path_structures_coincide(X + int64_t(i - 1) * n, X + int64_t(i) * n, n)) {
      std::printf("\n Structures %d and %d of the chain coincide: there is no path between them\n", i - 1, i);
      msg_abort();
    }
  std::printf("\n Initial Set of Structures:\n");
  for (int i = 0; i < P; ++i) {
    vec_copy(mol->xyz, X + int64_t(i) * n, n);
    mol_write_input(mol, "mol>", 0);
    mol_print_geometry(mol->Z, mol->xyz, N, 1);
  }
}

void path_chain_calc(Molecule* mol, const double* X, double* E, double* G, double* H, int n, int P, int64_t nn,
                     int exact, int grid_adapt, int cycle) {
  for (int i = 0; i < P; ++i) {
    if (msg_master) {
      std::printf("\n\n Structure #%2d:\n\n", i);
      vec_copy(mol->xyz, X + int64_t(i) * n, n);
      mol_record_write("Molecule", mol);
      // Written for every point, so the 0 passed in later cycles replaces the first cycle's
      // setting.
      store_write_int("grid_adapt", grid_adapt);
    }
    // Called outside the master's blocks, so P and exact must agree on all processes.
    opt_calc_point(exact ? 2 : 1);
    if (msg_master) {
      double* Gi = G + int64_t(i) * n;
      // The next point reuses the same entry names, so the results are copied to this point's own
      // place before the loop goes on.
      E[i] = store_read_double("Energy");
      store_read("Gradient", 0, Gi, 8 * int64_t(n));
      store_write("Path.E", 8 * int64_t(i), &E[i], 8);
      store_write("Path.G", 8 * int64_t(i) * n, Gi, 8 * int64_t(n));
      // Without computed Hessians H is left alone, and the caller's model in it survives.
      if (exact) {
        store_read("Hessian", 0, H + nn * i, 8 * nn);
        store_write("Path.H", 8 * nn * i, H + nn * i, 8 * nn);
      }
      // Later cycles pass the following point as second index, wrapping at the end: for P = 4 the
      // pairs are (0,1), (1,2), (2,3), (3,0).
      if (cycle == 0)
        path_copy_orbitals(i, i);
      else
        path_copy_orbitals(i, i + 1 < P ? i + 1 : 0);
    }
  }
}

void path_chain_report(Molecule* mol, const double* X, const double* E, int n, int P, bool converged, int maxsteps,
                       bool zmatrix_lines) {
  // At the step limit the chain has moved on from the structures whose
  // energies E are; those structures are the previous cycle's, in "Path.Xo".
  double* Xc = nullptr;
  if (!converged) {
    std::printf("\n Step limit of %d reached: the path has not converged (structures and energies of its last"
                " calculations).\n",
                maxsteps);
    Xc = mem_alloc_n<double>(int64_t(n) * P);
    store_read("Path.Xo", 0, Xc, 8 * int64_t(n) * P);
    // Only the local pointer is redirected; the caller's chain keeps its moved structures.
    X = Xc;
  }
  for (int i = 0; i < P; ++i) {
    std::printf("PATH> Path Point %2d: E = %14.8lf\n", i, E[i]);
    vec_copy(mol->xyz, X + int64_t(i) * n, n);
    mol_write_input(mol, "PATH>", 1);
    // The extra lines need both the caller's request and a non-empty zmat.
    if (zmatrix_lines && mol->zmat[0] != 0) mol_write_input(mol, "MOL>", 0);
    mol_print_geometry(mol->Z, mol->xyz, mol->N, 1);
  }
  if (Xc != nullptr) mem_free(Xc);
  std::fflush(stdout);
}
