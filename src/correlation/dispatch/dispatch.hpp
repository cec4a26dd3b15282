// The correlated-method dispatcher and its orbital tools.
//
// Arguments naming store entries take the entry's name (nullptr: none).
// Packed symmetric matrices hold the lower triangle, element (i, j), j <= i,
// at i(i+1)/2 + j; orbital arrays hold N coefficients per orbital, orbital
// after orbital. The tools read and write the store on the master; the
// other processes take part in the collective products and eigenproblems.
#pragma once

#include <span>
#include <string>

// Collective. Hartree-Fock and the correlated method named by the stored
// theory: the reference results ("ESCF", "Energy", "ET", "Ev", "EJ", "Ex",
// "Ec", "Dipole") in the store, the orbitals saved to "scfsave"; methods
// without a driver in this build end the run after the reference.
void corr_dispatch();

// Settings a theory word selects (see corr_theory_settings).
struct CorrSettings {
  int mc_mode = 1;         // multiconfigurational reference: 4 CASSCF kind, 5 MCSCF kind, 2 TCSCF, else 1
  int method_class = 0;    // 2 MP2 kind, 1 CIS, 4 amplitude methods, 0 others
  int local_exchange = 0;  // fitted reference with local exchange
  int family = 0;          // -1 RIHFDF, 1 prefix "R_", else 0
  int fitted = 0;          // 1 prefix "RI", 2 prefix "LE", else 0
};

// The settings of the (upper-case) theory word; *ncore becomes 0 with
// effective core potentials (necp non-zero), *nactive 0 except for OCID and
// OMP2; conv[0] scaled by the theory (conv[1] untouched).
CorrSettings corr_theory_settings(const char* theory, int necp, int* ncore, int* nactive, double* conv);

// The MCSCF settings of the input ("MCSCF.*" entries): core and further
// doubly occupied orbitals, active orbitals, excitation level, convergence
// threshold, iteration limit and the CI mode (non-zero: full
// diagonalisation). Read by the master, returned on every process.
struct McscfSpaces {
  int nc = 0, nd = 0, no = 0, nci = 0, maxit = 0, diag = 1;
  double conv = 0.0;
};
McscfSpaces corr_read_mcscf_spaces();

// The number of the first row of the method table that runs a driver for
// this word and reference (closed: restrict_ and Na = Nb), with the
// driver's name in *driver; 0 and nullptr when no row does.
int corr_method_row(const char* theory, int restrict_, int closed, int direct, const char** driver);

// The theory words of the dispatcher, space-separated: the reference words
// and the words of the method table, a prefix written as "S_..." (and the
// determinant CI as "CI(n)").
std::string corr_theory_words();

// Any process, before any work: 0 when the word runs its reference alone
// ("HF", "CASSCF", ...) or a row of the method table for this reference
// (restrict_ from the scf group, closed: restrict_ and Na = Nb; direct: the
// integral group's); else 1 with the refusal in line (size bytes): the
// references the word's rows need, or, for a word of no row, the theory
// words: other_words (those of the callers' own paths, space-separated) and
// the dispatcher's.
int corr_theory_refusal(const char* theory, int restrict_, int closed, int direct, const char* other_words, char* line,
                        int size);

// Master: out[j] = tr(A_k B_j), j < m, with A_k the k-th packed matrix
// (0-based) stored under A and B_j the j-th under B, order N; nothing for
// m <= 0. The other processes return at once.
void corr_expectation_values(const char* A, const char* B, double* out, int k, int m, int N);

// Collective. Natural orbitals of the packed density D (+ D2 when given) in
// the metric S, expanded over the orbitals C: Co = C U with U the
// eigenvectors of C^T S D S C in descending order of the occupation numbers
// written to occ.
void corr_natural_orbitals(const char* D, const char* D2, const char* S, const char* C, const char* Co,
                           const char* occ, int N);

// Collective. out = S^1/2 followed by S^-1/2 (2 packed matrices); prints the
// smallest overlap eigenvalue " s=...".
void corr_overlap_inverse_root(const char* S, const char* out, int N);

// Collective. The first no orbitals of C (energies e) reordered: the nc
// orbitals with the largest weight sum_i (c_core,i^T S c_j)^2 on the core
// orbitals "core" (N x nc) first, then the others, each group in its input
// order. nc = 0 leaves them as they are; nc > no ends the run.
void corr_core_orbitals(const char* S, const char* core, const char* C, const char* e, int N, int nc, int no);

// Collective. The block-diagonal guess density sum_k w_k v_k v_k^T of the
// atoms' orbitals (weights their occupations) under out (packed).
void guess_atomic_density(const char* molecule, const char* basis, const char* out);

// Collective. <S^2> of the determinant of the first na orbitals of Ca and
// nb of Cb (metric S) on the master.
void scf_spin_squared(const char* S, const char* Ca, const char* Cb, double* out, int N, int na, int nb);

// One distributed array of a driver's table, with tc_create_array's
// dimensions; a null name stands for an array the run does not need.
struct CorrArray {
  const char* name;
  int rows, cols, slices, nblocks, nvec = 1;
};

// Collective. The table's arrays created in its order, and freed in the
// reverse order (null names skipped).
void corr_create_arrays(std::span<const CorrArray> table);
void corr_free_arrays(std::span<const CorrArray> table);

// ---- MCSCF support steps (collective) ----------------------------------------
// Active-space arrays are distributed by their first active index i: block i
// on process i mod P at local slot i div P, each block No matrices:
//   J "Rnnoo": packed N x N, J(ij)_pq = (pq|ij);
//   K "Rnono": full N x N,  K(ij)_pq = (pi|qj);
//   R "Rnooo": N x No by columns, R(ij)_pu = (pu|ij);
//   P "Poooo": packed No x No, the two-particle active density Gamma(ij)_ut.

// out (master, packed N x N) = sum_ij D_ij [(pq|ij) - ((pi|qj) + (qi|pj))/4]
// with D (master, packed No x No) the state-weighted active density.
void mc_active_fock(const char* out, const char* J, const char* K, const char* D, int N, int No);

// Columns ni .. ni + No - 1 of out (master, N rows by columns) become
// G_pt = sum_iju (pu|ij) Gamma(ij)_ut; the other columns are not touched.
void mc_active_generalized_fock(const char* out, const char* R, const char* P, int N, int ni, int No);

// ---- magnetic first-order Fock contributions (collective) ----------------------
// fh (master, three packed antisymmetric N x N matrices x, y, z) = the
// exchange-type contraction of the magnetic stream vh with the density
// C_occ C_occ^T of the first Na orbitals of ca; each component printed.
// d1mag: work name. A null stream name skips the step with a note.
void corr_magnetic_fock_four_index(const char* vh, const char* fh, const char* ca, const char* d1mag, int Na, int N);
// Fitted: fh = the Coulomb-type term from the ordinary (imnn, vmnn) and
// magnetic (ihmnn, vhmnn) three-centre files with the inverse metric vmm;
// the exchange-type term is formed in f1mag and printed ("FK:"), not kept.
// Null file names skip the step with a note.
void corr_magnetic_fock_fitted(const char* imnn, const char* vmnn, const char* ihmnn, const char* vhmnn,
                               const char* vmm, const char* fh, const char* ca, const char* d1mag, const char* f1mag,
                               int Na, int N);
