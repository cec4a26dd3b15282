// In-memory integrals of the small-system reference path and the Coulomb and
// exchange builders on them. Packed symmetric matrices over N functions hold
// (p, q), q <= p, at pair(p, q) = p(p+1)/2 + q (P = N(N+1)/2 doubles); the
// four-index list I holds every (pq|rs) with pair(p,q) = I1 >= pair(r,s) = I2
// at I1(I1+1)/2 + I2. Orbitals: N doubles each, orbital k at kN. One process.
#pragma once

struct Molecule;
struct Basis;

// Nuclear repulsion, overlap S, kinetic T, core Hamiltonian H = T + V (P
// doubles each) and the four-index list I.
void ref_incore_setup(const Molecule* molecule, const Basis* basis, double* Enn, double* S, double* T, double* H,
                      double* I);

// J = Coulomb matrix of 2D, K = -exchange matrix of D (packed, overwritten).
void ref_jk_from_packed_integrals(double* J, double* K, const double* D, const double* I, int N);
// J = Coulomb matrix of Da + Db, Ka = -K(Da), Kb = -K(Db).
void ref_jk_unrestricted(double* J, double* Ka, double* Kb, const double* Da, const double* Db, const double* I,
                         int N);

// Hartree-Fock SCF on the four-index list: closed = 1 restricted (Ca, Cb and
// ea, eb the same arrays, Na doubly occupied), 0 unrestricted (Nb <= Na).
// Start orbitals in Ca, Cb; on return the SCF orbitals, their energies and
// the electronic energy *E (no nuclear repulsion). Up to 48 DIIS iterations.
void ref_dense_scf(const double* S, const double* H, const double* I, double* Ca, double* Cb, double* ea, double* eb,
                   double* E, int N, int Na, int Nb, int closed);

// out[k][r][pq] = sum_s (pq|rs) C_k(s) at k N P + r P + pair(p,q) for the m
// vectors C_k (N doubles each, one after the other); out is zeroed first.
void ref_half_transform(double* out, const double* C, const double* I, int N, int m);

// Spin-orbital integrals of the correlated solvers (layouts in
// ref_strings.hpp) from the orbitals Ca, Cb (pointing at the first correlated
// orbital, the Ncore frozen core orbitals before them) with a frozen core;
// *E (nuclear repulsion on entry) becomes the reference energy E[0]. Prints
// E[0] and the Fock blocks.
void ref_so_transform(double* E, double* Foo, double* Fvv, double* Fov, double* Voooo, double* Vvvoo, double* Vovov,
                      double* Vvvvv, double* Vooov, double* Vvvov, const double* Ca, const double* Cb, const double* H,
                      const double* I, int Ncore, int noa, int nob, int N);
