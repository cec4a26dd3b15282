// Closed-shell correlated energies from density-fitted integrals.
#pragma once

// Collective. The correlated method named by method ("MP3", "MP4D",
// "MP4DQ", "MP4SDQ", "CID", "CISD", "CCD", "CCSD" or "CCSDSD": the theory
// word without its "RI") on a closed-shell fitted Hartree-Fock reference.
// The molecular-orbital integrals, the four-virtual block included, are
// assembled from the stored three-centre integrals (index and data entries,
// metric entry with the inverse square root of the fitting metric as its
// second triangle) over the Nfit fitting functions; Fock blocks from the
// packed Fock matrix fock and the orbitals (Nc core, No occupied, Nv
// virtual, N = Nc + No + Nv). The method's solver prints its energy lines
// and leaves the total energy in energies[0] (master; for "CCSDSD" the
// excited state `state`, counted from 1 of nstates CIS start vectors, in
// energies[state]). Energies only: no densities, nothing in the store.
// Any other method name transforms the integrals and runs no solver.
// thresholds: [0] the CIS roots, [1] the amplitude equations. Arguments 4, 6,
// 7, 9, 10, 21 and 22 are not used (the reference's "PMM", "D", "W", "ea",
// the nuclear repulsion, the derivative order and the SCF iteration limit).
void corr_fitted_driver(const char* fitted_integrals, const char* fitted_integrals_b, const char* fitting_metric,
                        const char* pmm, const char* fock, const char* density, const char* energy_weighted,
                        const char* orbitals, const char* orbital_energies, const double* e_nuc, const double* e_ref,
                        double* energies, const char* method, int Nc, int No, int Nv, int N, int nstates, int state,
                        int Nfit, int derivative, int iterations, const double* thresholds);
