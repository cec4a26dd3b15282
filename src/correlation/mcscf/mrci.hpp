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

// CiMatrixElement: 16 bytes, value, column J, row I (J <= I).
struct CiMatrixElement {
  double value;
  int32_t J;
  int32_t I;
};
static_assert(sizeof(CiMatrixElement) == 16);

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
// entries. K <= NT0. Collective.
void mrci_davidson(const char* HI, const char* T, const char* E, const char* X, const char* Y, const char* A, int K,
                   int NT, int NT0, double threshold);

// State table (master only): energies, then class by class the
// configurations whose largest coefficient reaches threshold.
void mrci_print_states(const double* V, const double* E, const int32_t* list, const int32_t* counts, int No, int Nf,
                       int Na, int Nb, int Nv, int last, int K, double threshold);
