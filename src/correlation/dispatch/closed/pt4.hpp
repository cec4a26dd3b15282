// Fourth-order perturbation energy on semicanonical orbitals of a model
// potential.
#pragma once

// Collective. On a closed-shell Hartree-Fock reference with stored
// four-index integrals ao_integrals: the model potential of the record
// functional for the density of the first Nc + No orbitals is integrated on
// a grid rebuilt for that density (grid and weights under grid, grid_w;
// " grid:" line) and added to the packed Fock matrix fock; the No active
// occupied orbitals are rotated among themselves to make that sum diagonal,
// the Nv virtual ones to make fock diagonal; the rotated orbitals and their
// eigenvalues replace orbitals and orbital_energies in the store (core
// orbitals untouched). The integrals are transformed with the rotated
// orbitals and, for method "PT4SDTQ", the fourth-order energy with singles,
// doubles, triples and quadruples runs with the eigenvalues as zeroth-order
// denominators and the off-diagonal Fock elements as perturbation; its
// total energy goes to energies[0] (master). Any other method ("PT4SDQ")
// prepares the orbitals and integrals and computes no energy. v4 = 0 takes
// the particle-particle ladder from the basis-function integrals; v4 != 0
// stores the four-virtual integrals. Arguments hcore, fj, density,
// energy_weighted, e_nuc, state, derivative, iterations and thresholds are
// not used.
void corr_pt4_dft_driver(const char* molecule, const char* basis, const char* functional, const char* grid,
                         const char* grid_w, const char* ao_integrals, const char* hcore, const char* fock,
                         const char* fj, const char* density, const char* energy_weighted, const char* orbitals,
                         const char* orbital_energies, const double* e_nuc, const double* e_ref, double* energies,
                         const char* method, int Nc, int No, int Nv, int N, int nstates, int state, int derivative,
                         int iterations, int v4, const double* thresholds);
