// Start orbitals of the SCF from the atomic calculations: the atomic minimal
// basis, the one-electron model operator over it, the expansion into the
// full basis, orbital order lists, frontier mixing and the localisation of
// start orbitals; the orbital save file and its text block; the projection
// onto the orthonormal minimal basis; Boys localisation and populations.
//
// Orbital classes of one atom (position p in its orbital list; the
// AtomBasis fields of moldata/basis.hpp):
//   0  core           0 <= p < n_core
//   1  inner valence  n_core <= p < n_minimal - (l_valence+1)^2
//   2  outer valence  n_minimal - (l_valence+1)^2 <= p < n_minimal
//      (one orbital per (l, m), l <= l_valence: the valence minimal basis)
//   3  virtual        n_minimal <= p < nf
// Orbital sets are N x k matrices stored orbital after orbital (column c of
// N coefficients at c N), energies k doubles. Arguments naming store
// entries take the entry's name. Collective unless marked "Master".
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>

#include "runtime/msg.hpp"

struct Basis;
using cplx = std::complex<double>;

// Bytes of the store entry "scfsave" (the orbital save-file names).
inline constexpr int kSaveNameBytes = 128;

// ---- kind of start orbitals ----------------------------------------------------

// Master: whether the start orbitals of the run are complex two-component
// spinors (2N x 2N), from the stored "four" and "theory": every method with
// four above 1 except the small-component DFT SCF (theory DFT, four 2 or 4),
// which starts from real one-component orbitals in the large block of its
// two-block arrays (the small block zero) with the atoms of the
// scalar-relativistic model. Entries not yet in the store count as four 0.
bool guess_spinor_orbitals();

// ---- default start orbitals --------------------------------------------------

// Writes "Ca", "ea", "Cb", "eb" (order lists "guess_na", "guess_nb", mixing
// "guess.mix", localisation "guess.loc") and "scf_Gmax" = 1.0.
void guess_default();
// Master: for every atom in order the orbitals of classes [first, end)
// expanded over the full basis into consecutive columns of dest (N rows),
// energies into dest_e when given; the range [2, 3) alone in l order
// (guess_order_by_angular_momentum). Returns the number of columns.
int guess_copy_atomic_orbitals(double* dest, double* dest_e, const Basis* basis, int first, int end);
// The (lv+1)^2 outer valence orbitals (nf coefficients each, energies
// ascending, each shell's 2l+1 energies exactly equal) put in l order:
// position l^2 + m gets the m-th orbital of the group of 2l+1. A group of
// even length or an l without its group ends the run with a message.
void guess_order_by_angular_momentum(double* v_out, double* e_out, const double* v_in, const double* e_in, int nf,
                                     int lv);
// Master: the N x Ncore matrix of the core orbitals of all atoms under
// result ("C_core"; nothing is written when there is no core orbital).
void guess_core_orbitals(const char* molecule, const char* basis, const char* result);
// Master writes the N x N atomic orbital matrix under result: classes 0 and
// 1 of every atom (nc columns), class 2 (no columns), class 3; *nc and *no
// on every process.
void guess_atomic_orbital_matrix(const char* molecule, const char* basis, const char* result, int* nc, int* no);
// dest (N x M): column j = per atom, the atom's first n_minimal orbitals
// times the rows of vector j (of M values) that belong to the atom.
void guess_expand_minimal(double* dest, const double* vectors, const Basis* basis);
// Packed M x M model operator over the minimal basis: 0 between a core and
// a valence function, else 2 e_i e_j S_ij / (e_i + e_j) (the mean energy
// when e_i + e_j vanishes, with a note).
void guess_minimal_basis_operator(double* H, const double* S_min, const Basis* basis);
// The atomic energies e and core flags (1: core) of the minimal set, k
// per function (1 orbitals, 2 spinors), atom after atom.
void guess_minimal_energies(const Basis* basis, int k, double* e, int* core);
// The pairs of the packed M x M model operator H over functions of the
// energies e: 0 between a core and a valence function, else couple(ij, i,
// j, mean), mean set where e_i + e_j vanishes (noted once, kind naming
// the functions).
template <class T, class Couple>
void guess_minimal_pairs(T* H, const double* e, const int* core, int M, const char* kind, Couple couple) {
  bool noted = false;
  for (int i = 0; i < M; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t ij = static_cast<int64_t>(i) * (i + 1) / 2 + j;
      if (core[i] != core[j]) {
        H[ij] = T(0.0);
        continue;
      }
      const double sum = e[i] + e[j];
      const bool mean = std::fabs(sum) <= 1e-10 * (std::fabs(e[i]) + std::fabs(e[j]));
      if (mean) {
        // 2 e_i e_j / (e_i + e_j) has no finite value; the mean energy
        // (e_i + e_j)/2 keeps the pair uncoupled.
        if (!noted && msg_master)
          std::printf(" guess: atomic %s energies %.6g and %.6g add up to zero; their coupling uses their mean\n",
                      kind, e[i], e[j]);
        noted = true;
      }
      H[ij] = couple(ij, i, j, mean);
    }
}
// Master: result = the N x N matrix named aom with its columns nc ..
// nc+no-1 replaced by those columns times the no x no vectors.
void guess_project_vectors(const char* result, const char* aom, const char* vectors, int N, int nc, int no);
// Localises n orbitals C (leading dimension ld) by Jacobi rotations that
// increase the sum over orbitals and atoms of the squared gross
// populations; T = S C is rotated along. first: natoms + 1 function offsets.
void guess_localize(double* C, double* T, int ld, int n, int natoms, const int32_t* first);
// Prints the localisation measure and the atoms x orbitals population table.
double guess_localization_sum(const double* C, const double* T, int ld, int n, int natoms, const int32_t* first);

// ---- save file ------------------------------------------------------------------

// Master: reads the save file; 0 after "ea", "Ca", "eb", "Cb" are written
// (reordered by "guess_na", "guess_nb"), 1 with the cause printed and the
// store unchanged.
int guess_read_vectors(const char* file, int N);
// The two-component form: n orbitals of n complex coefficients and n
// energies into the named arrays, reordered by the named order list.
int guess_read_vectors_two_component(const char* file, const char* orbitals, const char* energies,
                                     const char* order, int n);

// ---- two-component twins --------------------------------------------------------

// Two-component start orbitals over the 2N spinor functions (engine order:
// atom after atom, shell after shell, the 4l + 2 spinors of a shell with
// j = l - 1/2 first): the atomic spinors of the record (2nf rows each,
// real), 2M minimal spinors. Collective; writes "scf_Gmax" 1.0, "Ca" (2N x
// 2N complex, reordered by "guess_na") and the 2N energies at the start of
// "ea". No mixing, no localisation.
void guess_default_two_component();
// Master: the 2N x 2Ncore complex matrix of the core atomic spinors.
void guess_core_orbitals_two_component(const char* molecule, const char* basis, const char* result);
// Spinor columns (2N complex each) of the atomic spinors of classes [first,
// end) of every atom, in the atoms' order, energies into dest_e when given;
// returns the column count.
int guess_copy_atomic_orbitals_complex(cplx* dest, double* dest_e, const Basis* basis, int first, int end);
// dest (2N x 2M complex) = the atoms' minimal spinors times the rows of the
// 2M x 2M complex vectors that belong to them.
void guess_expand_minimal_complex(cplx* dest, const cplx* vectors, const Basis* basis);
// Packed Hermitian model operator over the 2M minimal spinors from their
// packed Hermitian metric: H_ij = 2 e_i e_j S_ij / (e_i + e_j) within the
// core and within the valence spinors, 0 between them.
void guess_minimal_basis_operator_complex(cplx* H, const cplx* S_min, const Basis* basis);

// ---- minimal-basis projection -----------------------------------------------------

// Rewrites the N x N matrix named matrix (nc core and inner valence, no
// outer valence, N - nc - no virtual columns) as three mutually orthogonal,
// internally orthonormal groups in the metric of the packed overlap named S.
void prop_project_minimal_basis(const char* matrix, const char* S, int N, int nc, int no);
// Minimal-basis orbitals of one spin (no x no vectors and no energies).
void prop_minimal_basis_orbitals(const char* vectors, const char* energies, const char* orbitals,
                                 const char* orbital_energies, const char* matrix, const char* S, int N, int nc,
                                 int no, int nocc);

// ---- localisation and populations -------------------------------------------------

// Boys localisation of m orbitals from the packed m x m matrices X, Y, Z
// (rotated along): U (m x m, column k the new orbital k) and, when given,
// the centroids (3 per orbital); threshold t on the rotation angle.
void prop_localize_jacobi(double* X, double* Y, double* Z, double* U, double* centroids, int m, double t);
// Localises orbitals first .. first+m-1 of the named set with the named
// dipole matrices (3 packed N x N); writes them into result at the same
// place and U under rotation (nullptr: not written). Timer "Localization".
void prop_localize(const char* result, const char* rotation, const char* orbitals, const char* dipole, int first,
                   int m, int N);
// Prints "pop:" and the natoms x m table of orbital populations (mode 0
// Mulliken with M the overlap; mode 1 sum of (M C)^2).
void pop_print_localized(const char* matrix, const char* orbitals, const char* boundaries, int natoms, int N,
                         int first, int m, int mode);
// table(k, b) = column k of B dotted with column k of A over the rows
// [bounds[b], bounds[b+1]); stored column after column (nblocks per column).
void prop_fragment_dot_blocks(double* table, const double* A, const double* B, const int32_t* bounds, int ld,
                              int ncol, int nblocks);
