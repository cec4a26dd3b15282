// Configuration-list multireference CI: singles and doubles out of a
// complete-active-space reference over an explicit list of determinants,
// with the CI matrix stored sparsely per process.
//
// Orbitals are the M non-core orbitals: No inactive (0..No-1), Nf active
// (No..No+Nf-1) holding Na alpha and Nb beta electrons in the reference
// space, Nv virtual (No+Nf..M-1).
//
// ConfigurationRecord: 2 No + Na + Nb int32, the No + Na alpha orbitals
// ascending, then the No + Nb beta orbitals ascending; record I at
// I (2 No + Na + Nb). Its determinant is the alpha creators in that order
// followed by the beta ones.
//
// Classes (hA, hB, pA, pB): alpha/beta holes in the inactive orbitals and
// alpha/beta particles in the virtual orbitals, each 0..2, excitation level
// max(hA, pA) + max(hB, pB) <= 2: 26 classes in a fixed order, class 0 the
// reference space. counts[0..25] per class, counts[26] = NT.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/msg.hpp"

// CiMatrixElement: 16 bytes, value, column J, row I (J <= I).
struct CiMatrixElement {
  double value;
  int32_t J;
  int32_t I;
};
static_assert(sizeof(CiMatrixElement) == 16);

// Sign and noise convention of the eigenvectors the configuration-list CI
// and the MRCISD counts print: components below 5e-11 of the largest
// modulus become 0, and the first component within 1e-8 (relative) of the
// largest modulus is made positive. Components of equal modulus (open-shell
// pairs) would otherwise let rounding noise pick the sign, and the printed
// vectors would depend on the number of processes.
void mrci_canonical_sign(double* v, int64_t n);

// Counts of the 26 classes and NT; with a non-null list also writes all NT
// records in list order. Local to the calling process.
void mrci_configuration_classes(int32_t* list, int32_t* counts, int No, int Nf, int Na, int Nb, int Nv);

// Lower triangle of the Hamiltonian over the list by the Slater-Condon
// rules, every pair within two spin orbitals (zeros included, diagonal
// always), rows I with I mod P = rank in the entry name of each process:
// int64 count N at byte 0, then N elements, rows and columns increasing.
// E0 is added to the diagonal; F (M(M+1)/2, packed) and R (pair of pairs)
// are the non-core one- and two-electron integrals; NA = No + Na, NB = No +
// Nb. E0, F, R and list are read on the master. Collective.
void mrci_build_ci_matrix(const char* name, const double* E0, const double* F, const double* R, const int32_t* list,
                          int M, int NA, int NB, int NT);

// Readers of the stored matrix (collective; results on the master):
// packed block of the rows and columns below nref into H0; the diagonal
// written to the entry A; y_i = H x_i for i = first..first+k-1 between the
// entries X and Y (vector i at i NT).
void mrci_reference_block(const char* HI, double* H0, int nref);
void mrci_matrix_diagonal(const char* HI, const char* A, int NT);
void mrci_sigma(const char* HI, const char* X, const char* Y, int first, int k, int NT);

// The K lowest states: start vectors from the reference block, then a
// Davidson iteration with the diagonal preconditioner; T (K vectors) and E
// (K total energies) are created and left on the master; X, Y, A are work
// entries. K <= NT0. A state left above the threshold ends the run (status
// 1, msg_require_converged_in). Collective.
void mrci_davidson(const char* HI, const char* T, const char* E, const char* X, const char* Y, const char* A, int K,
                   int NT, int NT0, double threshold);

// State table (master only): energies, then class by class the
// configurations whose largest coefficient reaches threshold.
void mrci_print_states(const double* V, const double* E, const int32_t* list, const int32_t* counts, int No, int Nf,
                       int Na, int Nb, int Nv, int last, int K, double threshold);

// The whole configuration-list CI on the orbitals of C (store names H: the
// one-electron Hamiltonian over the basis, intfile: the stored integral
// stream): Nc frozen-core orbitals, then No inactive, Nf active (Na alpha
// and Nb beta electrons in the reference space) and the rest virtual. E0 =
// *Enuc (read on the master) plus the frozen-core energy; prints the class
// counts, the number of stored matrix elements, the iterations and the
// state table of the K lowest states (residual threshold). Leaves nothing
// in the store. Refuses spaces that do not fit the basis and K outside
// 1..NT0 with a message. Collective.
void mrci_conf_list_driver(const char* H, const char* intfile, const char* C, const double* Enuc, int Nc, int No,
                           int Nf, int Na, int Nb, int Nbasis, int K, double threshold);

// First-order interaction vectors of one CAS-CI state c over (Na, Nb, No)
// with the virtual classes: Ga[K][a] (K = Ib C(No,Na-1) + Ia', element
// K Nv + a) = <K|H|c> for the determinants with one alpha electron in
// virtual a and Na-1 in the active orbitals, Gb the mirror image (K = Ib'
// C(No,Na) + Ia). Integral arrays h, g over Ni inactive, No active and Nv
// virtual orbitals; Ga, Gb are added to on the master; G3..G6 (the other
// singly excited classes) are not touched. The master prints the listing
// of every determinant and contribution. Collective.
void mrci_interaction_vectors(double* Ga, double* Gb, double* G3, double* G4, double* G5, double* G6, const double* c,
                              const double* h, const double* g, int Ni, int Na, int Nb, int No, int Nv);

// Packed CIS matrix H - E0 over the singles (alpha i -> a at i (N-Noa) + a,
// then beta), overwritten on the master only.
void mrci_cis_matrix(double* A, const double* Fa, const double* Fb, const double* R, int Noa, int Nob, int N);
// CIS over all non-core orbitals (store entries h, R) and the second-order
// corrections of the K lowest CIS states from the doubles and triples,
// printed by spin class. Collective.
void mrci_cispt2_states(const char* h, const char* R, const double* Ecore, int Noa, int Nob, int N, int K);
// Class sizes of the singly excited configurations around the CAS space,
// the CAS-CI states with the inactive orbitals as closed-shell core and the
// interaction vectors of the first state, printed. Collective.
void mrci_mrcisd_counts(const char* h, const char* R, const double* Ecore, int No, int Nf, int na, int nb, int Nv,
                        int K);

// A refusal every process reaches from the same arguments: the line printed
// by the master, then the run ends.
[[noreturn]] inline void refuse(const char* line) {
  if (msg_master) std::printf("%s", line);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}
