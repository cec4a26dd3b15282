// One-electron approximation to excitations: every occupied-to-virtual pair
// of one spin with its orbital-energy difference and transition dipole
// <virtual| r |occupied>, listed by ascending energy difference.
#include <cstdint>
#include <cstdio>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/properties.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void prop_excitation_order(int32_t* pairs, const double* eo, const double* ev, int no, int nv) {
  int32_t* next = mem_alloc_n<int32_t>(no > 0 ? no : 1);
  for (int o = 0; o < no; ++o) next[o] = 0;
  // A merge of the no rows e_v - e_o, each ascending in v when ev is.
  for (int64_t k = 0; k < int64_t(no) * nv; ++k) {
    int best = -1;
    for (int o = 0; o < no; ++o)
      if (next[o] < nv && (best < 0 || ev[next[o]] - eo[o] < ev[next[best]] - eo[best])) best = o;
    pairs[2 * k] = next[best];
    pairs[2 * k + 1] = best;
    ++next[best];
  }
  mem_free(next);
}

void prop_one_electron_excitations(const char* molecule, const char* basis_name, const char* coefficients,
                                   const char* energies, int no, int four, double thr) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = basis->nfunc, nv = N - no;
  const int64_t nn = int64_t(N) * (N + 1) / 2;
  double *C = nullptr, *e = nullptr, *M = nullptr, *T = nullptr, *X = nullptr;
  int32_t* pairs = nullptr;
  if (msg_master) {
    C = mem_alloc_n<double>(int64_t(N) * N);
    e = mem_alloc_n<double>(N);
    M = mem_alloc_n<double>(3 * nn);
    T = mem_alloc_n<double>(int64_t(N) * (no > 0 ? no : 1));
    X = mem_alloc_n<double>(3 * int64_t(nv) * no + 1);
    pairs = mem_alloc_n<int32_t>(2 * int64_t(no) * nv + 2);
    store_read(coefficients, 0, C, 8 * int64_t(N) * N);
    store_read(energies, 0, e, 8 * int64_t(N));
    prop_excitation_order(pairs, e, e + no, no, nv);
  }
  // The integral drivers fill M on the master; their timer is collective.
  if (four == 0)
    int1e_dipole(basis, M, thr);
  else
    int1e_overlap_kinetic_field(basis, M, 1, thr);
  if (no > 0 && nv > 0)
    for (int c = 0; c < 3; ++c) {
      // T = mu_c C_occ (N x no), X_c = C_virt^T T (nv x no, column o).
      mat_mult(msg_master ? M + c * nn : nullptr, C, T, N, N, no, 0, 1, 1, 1.0, 0.0);
      mat_mult(msg_master ? C + int64_t(no) * N : nullptr, T, msg_master ? X + c * int64_t(nv) * no : nullptr, nv,
               N, no, -1, 1, 1, 1.0, 0.0);
    }
  if (msg_master) {
    std::printf("\n one-electron approximation to excitation energies\n and transition dipole moments:\n");
    std::printf("  io   iv      ev - eo    x            y            z        \n");
    const int64_t nx = int64_t(nv) * no;
    for (int64_t k = 0; k < nx; ++k) {
      const int v = pairs[2 * k], o = pairs[2 * k + 1];
      const int64_t at = v + int64_t(nv) * o;
      std::printf(" %3d %4d %12.6lf %12.8lf %12.8lf %12.8lf\n", o + 1, no + 1 + v, e[no + v] - e[o], X[at],
                  X[nx + at], X[2 * nx + at]);
    }
    std::fflush(stdout);
  }
  mem_free(mol);
}
