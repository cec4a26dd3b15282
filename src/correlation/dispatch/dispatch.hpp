// The correlated-method dispatcher.
#pragma once

// Collective. Hartree-Fock and the correlated method named by the stored
// theory: "Energy", "Dipole" and, on request, "Gradient" in the store;
// natural orbitals to the file named by "nosave".
void corr_dispatch();

// Master: out[i] = tr(D M_i) for the m packed matrices stored after each
// other under matrix, D the k-th packed matrix (0-based) of the entry density,
// order nbasis. out holds m doubles (caller's).
void corr_expectation_values(const char* density, const char* matrix, double* out, int k, int m, int nbasis);
