// The closed-shell correlated-method driver on stored four-index integrals:
// MP3, MP4D, MP4DQ, MP4SDQ, MP4SDTQ, CID, CISD, CCD, CCSD with the
// perturbative triples variants, the CC2 model, the orbital-rotating CC0D
// and MP2S, and the ionised (CISDI, CCSDI) and excited (CCSDSD) states.
//
// Orbitals: Nc frozen core, No correlated occupied and Nv virtual orbitals
// of the restricted reference "orbitals" (N functions, N = Nc + No + Nv).
// Every process calls the driver with the same arguments; the energies are
// the master's.
#pragma once

// Properties of a method word of the driver (exact, upper case).
struct ClosedShellMethod {
  bool known = false;    // a word of the driver
  bool density = false;  // leaves a relaxed density (the response runs)
  bool gradient = false;  // its relaxed density has been checked against energy differences
};
ClosedShellMethod corr_closed_shell_method(const char* method);

// "density=0" of the ci group for a coupled-cluster word (CCD, CCD4S,
// CCD4ST, CCSD, CCSD4T, CCSD4T#1, CCSD4T#2): the energies alone, without
// left-hand equations, derivatives of the triples, densities and orbital
// response. Collective (the master's value on every process).
bool corr_energies_only(const char* method);

// Runs the method on the reference: energies[0] becomes the total energy of
// the ground state, energies[state] that of the selected ionised or excited
// state (1 <= state <= nstates); the relaxed AO density and energy-weighted
// density go to density and energy_weighted (methods without a relaxed
// density leave them as they are); with derivative != 0 the AO two-particle
// density replaces the integrals of ao for the gradient. thresholds[0]
// converges the response and the singles eigenproblem, thresholds[1] the
// amplitude equations. e_ref may be rewritten by the orbital-rotating
// methods (their reference energy on the final orbitals). Collective.
void corr_closed_shell_driver(const char* ao, const char* hcore, const char* fock, const char* density,
                              const char* energy_weighted, const char* orbitals, const char* orbital_energies,
                              const double* e_nuc, double* e_ref, double* energies, const char* method, int Nc,
                              int No, int Nv, int N, int nstates, int state, int derivative, int maxit, int ndiis,
                              int v4, const double* thresholds);
