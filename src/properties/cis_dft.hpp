// The kernels of the CIS-DFT excited-state model (td_cis_dft in
// properties.hpp). Amplitude vectors T_k: Na nv doubles, (i, a) at i nv + a.
// Stored densities, packed, 2n + 1 of them: D_0 = C_o C_o^T, then per state
// k the hole part D_oo(k) = -C_o T_k T_k^T C_o^T and the particle part
// D_vv(k) = C_v T_k^T T_k C_v^T. Collective unless marked Master.
#pragma once

#include <cstdint>

struct Functional;

// Master, in memory: the combination matrix p ((2n + 1) x 4n, by columns:
// per state the spin densities of the mixed and the triplet determinant as
// combinations of the stored densities) and the state matrix q (2n x n,
// q(2k, k) = 2, q(2k + 1, k) = -1).
void td_cis_combinations(double* p, double* q, int n);

// The 2n + 1 stored densities of the vectors T into dens.
void td_cis_densities(const char* dens, const char* Ca, const char* T, int N, int Na, int n);

// State energies E (n, master; plus enuc) of the 2n density pairs r
// (columns 2r, 2r + 1 of p) weighted by q, with the fitted Coulomb and
// exchange-correlation energies of the SCF; the derivatives of the summed
// state energies by every stored density, packed, into derivs. Prints the
// terms.
void td_cis_energy_terms(double cut, const char* molecule, const char* basis, const char* basis2, const char* grid,
                         const char* derivs, const char* dens, const char* H0, const char* invA, const char* grid_W,
                         double* E, const double* p, const double* q, double enuc, double* Eh, double* EJ, double* Ex,
                         double* Ec, const Functional* functional, int nd, int npair, int n);

// Half the derivative of E_k by T_k, projected off T_k and the lower
// states, into Gname; g (master) their norms.
void td_cis_gradients(const char* derivs, const char* Ca, const char* T, const char* Gname, double* g, int N, int Na,
                      int n);

// Master: DIIS over the concatenated vectors (len doubles) with a cyclic
// history of depth entries; slot and count carry over between calls.
void td_cis_diis(const char* T, const char* G, const char* TK, const char* GK, int* slot, int* count, int depth,
                 int64_t len);

// Master: T_k -= G_k / (Delta + s), s = max(0, 0.25 - min Delta), then
// Gram-Schmidt against the lower states and normalisation.
void td_cis_update(const char* T, const char* G, const char* A, int Na, int nv, int n);
