// CCD in the part of the virtual space that a second, smaller basis spans,
// with the other virtual orbitals at second order (CCD&MP2), on a
// closed-shell reference in the full basis.
#pragma once

// Collective. The rotated orbitals (N x N by columns) into rotated: the
// first nocc columns of orbitals as they stand, then the N - nocc virtual
// orbitals made to diagonalise the Fock matrix F (packed) within the part
// of the virtual space spanned by the small basis (overlaps dual_overlap,
// N x N1 by columns, and dual_metric, packed N1 x N1) and within its
// complement: the orbitals lying mostly in the spanned part first, each
// group in ascending orbital energy.
void corr_ccd_mp2_orbital_rotation(const char* rotated, const char* orbitals, const char* F, const char* dual_overlap,
                                   const char* dual_metric, int nocc, int N, int N1);

// Collective. CCD over the first N1 - Nc - No rotated virtual orbitals,
// second order over all N - Nc - No; the total energy (e_ref plus the
// correlation energy) in energies[0] on the master. H, S, D, W, the two
// weight names, ea, e_nuc, NE, IE and derivative are not used; thresholds[1]
// is the amplitude threshold, maxit and ndiis the iteration limit and the
// DIIS depth.
void corr_ccd_mp2_driver(const char* ao, const char* H, const char* S, const char* dual_overlap,
                         const char* dual_metric, const char* F, const char* D, const char* W, const char* Wfp,
                         const char* Wpp, const char* orbitals, const char* ea, const double* e_nuc, const double* e_ref,
                         double* energies, const char* method, int Nc, int No, int N, int N1, int NE, int IE,
                         int derivative, int maxit, int ndiis, const double* thresholds);
