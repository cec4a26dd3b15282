// Determinant CI truncated by excitation level over the orbitals above the
// frozen core, on the reference orbitals.
#pragma once

// The excitation level K of a theory word "CI(K)" (ci_word_level); -2 for a
// word "CI(..." that is not of that form, 0 for a word of another kind.
int corr_active_ci_level(const char* theory);

// Collective, before any work: ends the run with a message (every process)
// unless the request can run: stored four-index integrals (stored non-zero),
// a closed-shell restricted reference (closed non-zero), a
// well-formed word (K of corr_active_ci_level not negative), 0 <= Nc <= Na, 0 <= IE < NE and NE no more than the
// determinants of the space (Na - Nc alpha and as many beta electrons in N
// - Nc orbitals, level K).
void corr_active_ci_check(const char* theory, int K, int stored, int closed, int Na, int Nc, int N, int NE, int IE);

// Collective. The CI of every determinant whose alpha and beta excitation
// levels from the reference (No doubly occupied orbitals after the Nc core
// orbitals of C) sum to at most K, over the N - Nc orbitals above the core:
// frozen-core Hamiltonian from the stored integrals ao and the packed
// one-electron matrix hcore; NE states, total energies (the nuclear energy
// *e_nuc and the core energy included) in energies[0 .. NE-1] (master);
// density (packed AO) becomes the one-particle density of state IE with the
// doubly occupied core added, so that tr(D S) is the electron count
// 2 (Nc + No); the orbital Lagrangian of the CI density is printed.
// thresholds[1] (the SCF's threshold) sets the residual threshold of the
// eigensolver, never below kActiveCiResidualFloor, which the iteration
// reaches in double precision.
// energy_weighted, orbital_energies, derivative and maxit are accepted and
// not used.
inline constexpr double kActiveCiResidualFloor = 1e-8;
void corr_active_ci_driver(const char* ao, const char* hcore, const char* density, const char* energy_weighted,
                           const char* orbitals, const char* orbital_energies, const double* e_nuc, double* energies,
                           int K, int Nc, int No, int N, int NE, int IE, int derivative, int maxit,
                           const double* thresholds);
