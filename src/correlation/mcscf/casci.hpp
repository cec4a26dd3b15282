// Complete-active-space CI over determinants.
//
// Space (Na, Nb, No): No active orbitals 0..No-1 with Na alpha and Nb beta
// electrons, every distribution included. A string (one spin) is an
// ascending list of orbitals o_0 < o_1 < ...; its address is the co-lexical
// rank sum_k C(o_k, k+1); a spin without electrons has one empty string of
// address 0. nA = C(No, Na), nB = C(No, Nb). Determinant I = Ib nA + Ia
// (alpha string fastest), ndet = nA nB; a CI vector is ndet doubles, several
// vectors lie one after another (vector r at r ndet).
//
// Phase: a determinant is its alpha creators in ascending orbital order
// followed by its beta creators in ascending order.
//
// Integrals: h packed symmetric (element (p, q) at pair(p, q) = m(m+1)/2 + n,
// m = max, n = min), g = (pq|rs) at pair(pair(p, q), pair(r, s)). The
// Hamiltonian is sum h_pq E_pq + 1/2 sum (pq|rs) a+_p a+_r a_s a_q over both
// spin labels, without a constant: the drivers add the core energy.
//
// Collective kernels: every process calls them with the same integers; only
// the master's arrays are read and written (workers may pass null and use
// private buffers); inputs are broadcast, determinants dealt by index modulo
// the number of processes and outputs summed onto the master.
#pragma once

#include <cstdint>

// Packed lower triangle of H over the determinants (ndet(ndet+1)/2 doubles,
// (I, J), J <= I, at I(I+1)/2 + J), overwritten on the master. Active
// orbital p is orbital off + p of h and g (arrays over off + No orbitals).
void cas_ci_hamiltonian(double* H, const double* h, const double* g, int off, int Na, int Nb, int No);
// Diagonal of H (ndet doubles), overwritten on the master.
void cas_ci_diagonal(double* d, const double* h, const double* g, int Na, int Nb, int No);
// s += H x on the master (the master's s is not cleared); elements of x of
// modulus at most 1e-15 contribute nothing.
void cas_ci_sigma(double* s, const double* x, const double* h, const double* g, int Na, int Nb, int No);
// s[k] = <V_k|S^2|V_k> for the nvec vectors of V, overwritten on the master.
void cas_ci_spin_square(double* s, const double* V, int Na, int Nb, int No, int nvec);
// The Na alpha then Nb beta orbitals (ascending) of every determinant in
// index order, (Na + Nb) ndet integers. Local to the calling process.
void cas_ci_occupation_lists(int32_t* list, int Na, int Nb, int No);

// Spin-summed one-particle density D1 (packed, No(No+1)/2) and two-particle
// density D2 (pair of pairs) of the vectors X and Y, symmetrised in X and Y
// and in the index orders that share a packed element: for X = Y = c
// normalised, sum h_pq D1_pq + sum (pq|rs) D2_pqrs over all (unpacked)
// indices is <c|H|c>. Overwritten on the master.
void cas_ci_transition_density(const double* X, const double* Y, double* D1, double* D2, int Na, int Nb, int No);

// Explicit CI: builds and diagonalises H, orders the states by <S^2>
// (lowest spin first, energies ascending within one spin), writes all ndet
// total energies (core energy added) to E and the ndet vectors to T, the
// densities of the nroots lowest states to D1, D2 (state r at r nh, r ng)
// and their sums weighted with w to Dw, Pw; with a non-null occupation-list
// name, the lists of cas_ci_occupation_lists. print lists the states.
void cas_ci_iterate(const char* h, const char* g, const char* D1, const char* D2, const char* Dw, const char* Pw,
                    const char* E, const char* T, const char* IT, const double* Ecore, const double* w, int Na, int Nb,
                    int No, int nroots, int print);
// First-order response of the state densities to the perturbation (h1, g1),
// from all ndet vectors and energies left by cas_ci_iterate in T and E:
// c1_r = 2 sum_K c_K <c_K|H1|c_r> / (E_r - E_K) (couplings with
// |E_r - E_K| < 1e-6 dropped), densities of (c1_r, c_r) to D1, D2 and their
// weighted sums to Dw, Pw.
void cas_ci_densities(const char* h1, const char* g1, const char* T, const char* E, const char* D1, const char* D2,
                      const char* Dw, const char* Pw, const double* w, int Na, int Nb, int No, int nroots);
// State listing (master only): energies, then every determinant whose
// largest coefficient over the nroots states is at least threshold.
void cas_ci_print_states(const double* V, const double* E, int Na, int Nb, int No, int nroots, double threshold);
// The nroots lowest states by Davidson iteration on trial vectors in the
// store; outputs as cas_ci_iterate but only nroots energies and vectors.
// restart starts from the vectors in T; threshold bounds the residual norm.
// In the final pass of an orbital iteration (final_pass) a state left above
// it ends the run (status 1, msg_require_converged_in); before it a line
// per such state says so and the orbital iteration goes on.
void cas_ci_davidson(const char* h, const char* g, const char* D1, const char* D2, const char* Dw, const char* Pw,
                     const char* E, const char* T, const double* Ecore, const double* w, int Na, int Nb, int No,
                     int nroots, int restart, int final_pass, double threshold);
