// Correlation on localised orbitals (closed shells): second-order
// amplitudes restricted to pair domains of localised occupied and virtual
// orbitals (LMP2_N5), and CCD in a fragment of localised orbitals with
// second-order terms in the whole space (LCCD+MP2), each with its relaxed
// density (the responses of the localisation and of the SCF orbitals).
//
// Counts: N basis functions (= orbitals), Nc core orbitals, no = Na - Nc
// active occupied, nv = N - Na virtual. conv[0] is the threshold of the
// response equations, conv[1] that of the amplitude equations. The energy
// slot (master) receives the total energy eref + Ec.
#pragma once

// ---- domain steps --------------------------------------------------------------
// Q(a, i) = (ai|ai) (nv x no, column i the occupied orbital) from the slices
// (i, i) of the exchange integrals Rvvoo (nv, nv, no, no), gathered on the
// master, which writes Q and prints it under its name. Collective.
void corr_local_exchange_diag(const char* Rvvoo, const char* Q, int no, int nv);
// Master: E(a, i) = Q(a, i)^2 / (e_a - e_i), printed "Evo:"; the domain of
// i is every a with E(a, i) >= threshold. K (int32, nv no + no): the counts
// n_i, then per i nv slots with the domain in ascending order, closed by -1
// when shorter. Prints "Lv:" (counts) and "Kvo:" (pattern).
void corr_local_orbital_domains(double threshold, const char* Q, const char* eo, const char* ev, const char* K, int no,
                                int nv);
// Master: L (int32, (nv no + no) no): the no x no pair counts (pair (i, j)
// at i + no j), then per pair nv slots with the union of the domains of i
// and j in ascending order, closed by -1 when shorter. Prints "Lvoo:" and
// "Kvoo:".
void corr_local_pair_domains(const char* L, const char* K, int no, int nv);

// ---- drivers (collective) --------------------------------------------------------
// LMP2_N5: the Boys-localised occupied and virtual orbitals, the integrals
// in their basis, pair domains by the threshold ecut, the first-order
// amplitudes inside the domains (at most maxit passes), the relaxed density
// D and energy-weighted density W, the dipole-integral weights wxyz of the
// localisation response; with derivative non-zero the two-particle density
// in the integral file ao. natom, NE, IE are not used. The theory must be
// "LMP2_N5" (the dispatcher refuses "LCCD", which has no amplitude step).
void corr_local_driver(double ecut, const char* ao, const char* S, const char* Sxyz, const char* F, const char* D,
                       const char* W, const char* wxyz, const char* C, const char* e, const double* eref,
                       double* energy, const char* theory, int natom, int Nc, int no, int nv, int N, int NE, int IE,
                       int derivative, int maxit, const double* conv);

// LCCD+MP2: localised orbitals ordered by their population on the first M
// basis functions, the leading no1 occupied and nv1 virtual ones the
// fragment; CCD with its left-hand equations in the fragment and
// second-order terms in the whole space; the relaxed densities as above.
// H, the name after wxyz, natom, NE, IE and maxit are not used (the solver
// takes at most 64 iterations).
void corr_lccd_mp2_driver(const char* ao, const char* H, const char* S, const char* Sxyz, const char* F, const char* D,
                          const char* W, const char* wxyz, const char* C, const char* e, const double* eref,
                          double* energy, const char* theory, int natom, int Nc, int no, int nv, int N, int no1,
                          int nv1, int M, int NE, int IE, int derivative, int maxit, const double* conv);
