// The open-shell (spin-unrestricted) four-index correlated-method driver:
// integral transformation by spin block, the method's amplitude solver and
// corrections, densities, and the relaxed density with its orbital
// response and the basis-function two-particle density for the gradient.
//
// Orbital spaces per spin: MO columns 0 .. Nc-1 core, Nc .. Nc+No-1 active
// occupied, the rest virtual. Work arrays are the "ci." store arrays (one
// per spin block: a, b, or aa, bb, ab, ba), created in a fixed order at the
// start and freed in the reverse order at the end.
#pragma once

// Whether the four-index words of the closed- and open-shell drivers can
// run on this reference (restrict_ and closed as in the dispatcher), with
// stored (direct = 0) or direct integrals and this derivative order: false
// when they can (or the word is none of them), else true with the message
// (leading and trailing newline) in line. Refused: every such word on a
// restricted open shell and, on an unrestricted reference, the
// fourth-order words (no open-shell energy) and direct integrals. Pure;
// the dispatcher asks before the SCF.
bool corr_open_shell_refusal(const char* theory, int restrict_, int closed, int direct, int derivative, char* line,
                             int size);

// Collective. One method ("CID", "CCD", "CCD4S", "CCD4ST", "MP3", "CISD",
// "CCSD", "CCSD4T#1", "CCSD4T#2", "CCSD4T"; the 4S/4T words add the
// perturbative singles and triples of the converged amplitudes) on the UHF
// orbitals orbitals_a/b (energies orbital_energies_a/b, Fock matrices
// fock_a/b, packed) with the stored integrals ao_integrals. Total energy in
// energies[0] (master; e_ref the reference energy). The relaxed AO
// densities replace density_a, density_b, density (total) and
// energy_weighted, and with derivative != 0 the stream ao_integrals is
// replaced by the two-particle density for the gradient. thresholds[0]:
// the orbital response, thresholds[1]: the amplitude and left-hand solvers;
// maxit the iteration limit of all; v4 = 0 forms the particle-particle
// ladder from the basis-function integrals for the coupled-cluster words
// and CID. nstates, state and ndiis are accepted and not used. A method
// word the driver does not run (see corr_open_shell_refusal) ends the run.
void corr_open_shell_driver(const char* ao_integrals, const char* fock_a, const char* fock_b, const char* density_a,
                            const char* density_b, const char* density, const char* energy_weighted,
                            const char* orbitals_a, const char* orbitals_b, const char* orbital_energies_a,
                            const char* orbital_energies_b, const double* e_ref, double* energies, const char* method,
                            int Nc, int Noa, int Nob, int Nva, int Nvb, int N, int nstates, int state, int derivative,
                            int maxit, int ndiis, int v4, const double* thresholds);
