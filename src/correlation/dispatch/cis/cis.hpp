// CI singles on a Hartree-Fock reference: excitation energies by a Davidson
// iteration whose matrix-vector products come from atomic-orbital transition
// densities and one Fock-type pass over the stored integral file per
// iteration, orbital-relaxed difference densities, the report of the
// states, and the exchange-only (triplet) variant.
//
// A CI-singles vector (and a sigma, residual or diagonal vector) holds Nvo
// doubles: per spin, element (i, a), occupied i, virtual a, at i nv + a
// (the virtual index fastest), the alpha block before the beta block. As a
// matrix a block is the nv x no matrix X stored by columns. Orbital arrays
// are N x N by columns, occupied orbitals first; transition densities are
// full N x N by columns, T = C_v X C_o^T. Slot k of an array of vectors of
// length L starts at byte 8 k L.
//
// Every process calls the drivers; the master holds all arrays, does the
// vector algebra and prints; the others join the collective products and
// the integral passes.
#pragma once

// The CI-singles driver. E is the master's StateEnergies (E[0] the
// reference energy; E[k + 1] receives the total energy of state k), w the
// NE state weights (E + NE + 1). restrict_ non-zero: restricted reference
// (Na must equal Nb). it is the iteration limit of the excitation
// energies and bounds the subspace of the relaxation to min(nst it, Nvo)
// vectors. The excitation energies are the lowest of the whole CIS matrix:
// the Davidson iteration starts from more unit vectors than states, adds
// those of the next diagonal elements until the roots no longer move, and
// restarts from its Ritz vectors when its subspace is full; a state whose
// residual stays above the threshold ends the run with status 1.
// Leaves, for the dispatcher: "DaT"/"DbT" slot k the transition density of
// state k; "DaN"/"DbN" slot k the relaxed difference density and
// "WaCIS"/"WbCIS" slot k the relaxed energy-weighted difference density
// (closed shell: half of each, one spin); "D" the state-weighted density.
void corr_cis(double conv, const char* ao, const char* sxyz, const char* ca, const char* cb, const char* ea,
              const char* eb, const char* d, const char* dat, const char* dbt, const char* dan, const char* dbn,
              const char* wacis, const char* wbcis, const char* fat, const char* fbt, const char* dax, const char* dbx,
              const char* tcis, const char* ycis, const char* xcis, const char* tcism, const char* ycism, double* E,
              const double* w, int Na, int Nb, int N, int restrict_, int NE, int it);

// The exchange-only CI-singles driver: sigma = (e_a - e_i) X -
// C_v^T K[C_v X C_o^T] C_o over the Na occupied orbitals of ca and the
// virtual orbitals Nb .. N-1 of cb, the triplet states of a closed shell.
// E[k + 1] = E[0] + omega_k on the master. The names d, dan, dbn, wacis,
// wbcis, fbt, dax, dbx, ycis, xcis and the values IE, it are not used.
void corr_cis_multi(double conv, const char* ao, const char* ca, const char* cb, const char* ea, const char* eb,
                    const char* d, const char* dat, const char* dan, const char* dbn, const char* wacis,
                    const char* wbcis, const char* fat, const char* fbt, const char* dax, const char* dbx,
                    const char* tcis, const char* ycis, const char* xcis, const char* tk, const char* gk,
                    const char* evo, const char* hkk, double* E, int Na, int Nb, int N, int NE, int IE, int it);

// Master only: out (created if absent) = e_v[a] - e_o[i] at i (N - f) + a,
// with no occupied energies from the start of eo and the N - f virtual
// energies from element f of ev.
void corr_cis_diagonal(const char* out, const char* eo, const char* ev, int no, int f, int N);

// Collective: slot j of dens = C_v X_j C_o^T for the vectors nb .. nb +
// nnew - 1 of vec (X_j the (N - f) x no matrix), C_o the first no columns
// of co, C_v the columns f .. N-1 of cv.
void corr_cis_transition_densities(const char* dens, const char* co, const char* cv, const char* vec, int nb,
                                   int nnew, int no, int f, int N);

// Collective: slot nb + j of sigma = C_v^T F_j C_o + (e_a - e_i) X_j, F_j the
// square matrix in slot j of mat, X_j vector nb + j of vec.
void corr_cis_sigma(const char* mat, const char* co, const char* cv, const char* sigma, const char* vec,
                    const char* eo, const char* ev, int nb, int nnew, int no, int f, int N);
