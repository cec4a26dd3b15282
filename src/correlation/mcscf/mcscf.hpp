// Steps shared by the MCSCF and CAS-SCF drivers and the configuration-list
// CI.
//
// Orbitals: the coefficient entry holds N x N doubles, orbital p's N AO
// coefficients contiguous at p N. Inactive (doubly occupied) orbitals are
// 0 .. Nc-1, active ones Nc .. Nc+No-1, virtual ones the remaining
// Nv = N - Nc - No. Packed symmetric matrices: (p, q), q <= p, at
// p(p+1)/2 + q.
//
// Rotation vector, nrot = Nc(N - Nc) + No Nv + No(No+1)/2 doubles in four
// consecutive blocks:
//   1. active-core, element (t, i) at i No + t;
//   2. active-active, (t, u), t >= u, at t(t+1)/2 + u (diagonal zero);
//   3. virtual-core, (a, i) at i Nv + a;
//   4. virtual-active, (a, t) at t Nv + a.
// The pair has a first orbital x and a second y (block 1: x = t, y = i;
// block 2: x = u, y = t; block 3: x = a, y = i; block 4: x = a, y = t); the
// element theta rotates phi_x <- cos theta phi_x - sin theta phi_y,
// phi_y <- cos theta phi_y + sin theta phi_x.
#pragma once

// Inactive density Dc = C_c C_c^T (one spin, packed) of the first Nc
// orbitals of C, written to Dc; Fc = H + 2J(Dc) - K(Dc) (packed AO) from the
// stored integral stream, written to Fc; the packed No x No matrix
// C_o^T Fc C_o over the orbitals Nc .. Nc+No-1 written to Fm; the inactive
// energy 2 tr(H Dc) + tr((Fc - H) Dc) added to *Ecore on the master (other
// processes leave it alone). Fm, Fc and Dc are entries the master created
// beforehand. Collective.
void mc_inactive_fock(const char* Fm, const char* Fc, const char* Dc, const char* C, const char* H,
                      const char* intfile, double* Ecore, int N, int Nc, int No);
// Rotates the orbitals of C by the rotation vector X (layout above); with
// no_active_active set the active-active block is absent from X (nrot -
// No(No+1)/2 elements). Blocks are applied in the order 1, 2, 3, 4, each as
// successive plane rotations. Collective.
void mc_apply_rotation(const char* X, const char* C, int N, int Nc, int No, int no_active_active);
