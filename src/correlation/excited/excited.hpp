// Several-state configuration interaction beyond doubles: CISDT in the
// spin-orbital and closed-shell families, CISDTQ and the CI whose vectors
// carry an (uncoupled) five-fold section in the spin-orbital family.
//
// Every solver takes the store names of the Fock and integral arrays of its
// family, the orbital counts and the number of states NE (the ground state
// counted). Energies are measured from the
// reference energy: state 0 gives the correlation energy. The solvers start
// from the reference and the NE-1 lowest CIS vectors and refuse NE above
// the number of those guesses; the energies of the last run are kept for
// ion_last_energies().
#pragma once

void hx_cisdt_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE);

// Unrestricted family. names: the 27 Fock and integral blocks, then the 27
// density blocks, each group in the order Fooa, Foob, Fvoa, Fvob, Fvva,
// Fvvb, Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooab, Rvoooba,
// Rvvooaa, Rvvoobb, Rvvooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba, Rvvvoaa,
// Rvvvobb, Rvvvoab, Rvvvoba, Rvvvvaa, Rvvvvbb, Rvvvvab (densities D.. and
// P.. of the same letters). The selected state IE receives its energy in *E
// after every diagonalisation, and its densities overwrite the density
// blocks: those of the reference, singles and doubles part of its vector
// (unit norm with the triples included; the triples do not enter).
void hx_cisdt_u(const char* const names[54], double* E, int Noa, int Nob, int Nva, int Nvb, int NE, int IE);

// Closed-shell family: the selected state IE receives its energy in *E
// after every diagonalisation; the nine density names are accepted and not
// written.
void hx_cisdt_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Doo,
                const char* Dvo, const char* Dvv, const char* Poooo, const char* Pvooo, const char* Pvvoo,
                const char* Pvovo, const char* Pvvvo, const char* Pvvvv, double* E, int No, int Nv, int NE, int IE);

void hx_cisdtq_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE);

// As hx_cisdtq_s on records with a five-fold section that no block couples:
// the energies are those of CISDTQ.
void hx_ci12345_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                  const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE);

// Coupled cluster with singles, doubles and triples (ground state): a
// singles-doubles stage (T3 = 0) and then the full equations, up to 64
// Jacobi steps each; the four- and five-fold parts of exp(T)|0> through
// product kernels. Prints each iteration; the last energy is kept for
// ion_last_energies().
void hx_ccsdt_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv);
// The same equations in one stage, the four-fold part as an explicit
// quadruples array (memory of order (No Nv)^4).
void hx_ccsdt_n9_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                   const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv);

// The CISDT ground state alone, by a single-state iteration on amplitudes in
// memory (reference coefficient 1); prints its energy every iteration.
void hx_cisdt1_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv);

// CIS(DT): for the NE-1 lowest CIS states, the second-order correction
// sum over doubles and triples mu of |<mu|H|CIS>|^2 / (omega - Delta_mu),
// printed beside the CIS energy omega. The closed-shell form treats the
// singlets and prints the doubles and triples parts.
void hx_cisdt2_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Rvooo, const char* Rvvoo,
                 const char* Rvovo, const char* Rvvvo, int No, int Nv, int NE);
void hx_cisdt2_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Rvooo, const char* Rvvoo,
                 const char* Rvovo, const char* Rvvvo, int No, int Nv, int NE);
// Unrestricted: singles alpha then beta; Rvovoab and Rvovoba are read and
// not used.
void hx_cisdt2_u(const char* Fooa, const char* Foob, const char* Fvoa, const char* Fvob, const char* Fvva,
                 const char* Fvvb, const char* Rvoooaa, const char* Rvooobb, const char* Rvoooab, const char* Rvoooba,
                 const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab, const char* Rvovoaa,
                 const char* Rvovobb, const char* Rvovoab, const char* Rvovoba, const char* Rvvvoaa,
                 const char* Rvvvobb, const char* Rvvvoab, const char* Rvvvoba, int Noa, int Nob, int Nva, int Nvb,
                 int NE);

// CIS2: prints the CIS matrix "H(0):", its eigenvalues and eigenvectors, and
// the second-order singles matrix "H(2):" over the singles and then over the
// CIS eigenvectors (c_k^T H(2) c_l). The last argument (number of states)
// is not used.
void hx_cis2_s(const char* Foo, const char* Fvv, const char* Rvooo, const char* Rvvoo, const char* Rvovo,
               const char* Rvvvo, int No, int Nv, int NE);

// CISS: for each of the n lowest CIS vectors X (n above the number of
// singles is lowered to it), the stationary energy quotient of
// X + A(X, S1) over the singles S1 (A the doubles product of two singles).
// CISSD: for CIS state sel (0-based; outside 0 .. n-1 nothing is treated)
// the same with X + A(X, S1) + P(X, S2) (P the triples product of singles
// and doubles), after second-order doubles and triples estimates. The last
// energies are kept for ion_last_energies().
void hx_ciss_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
               const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int n);
void hx_cissd_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int n,
                int sel);

// CISDSD: the CISD ground state (T1, T2), then the NE lowest states of the
// form (c0 + s + D)(1 + T1 + T2) from the generalised eigenproblem over the
// parameters (c0, s, D) (subspace iteration; overlap directions below 1e-10
// of the largest are dropped, the count printed). flag 0 drops the
// quadruples part. IE is not used. The energies are kept for
// ion_last_energies().
void hx_cisdsd_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int flag,
                 int NE, int IE);
// The same ground state, then for each of the NE-1 lowest CIS vectors the
// state X(1 + T1 + T2), X = (X1, X2), from the singles-doubles projection
// of (H - E) on it by Jacobi steps (projected, not variational). The
// ground and state energies are kept for ion_last_energies().
void hx_cisdsd_p_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                   const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv,
                   int flag, int NE, int IE);

// CCSDSD: the CCSD ground state T, then for each of the NE-1 lowest CIS
// vectors the state X = (X1, X2) of the singles-doubles projection of
// (H - E) X exp(T)|0> (no reference row: not the equation-of-motion
// method), per-state DIIS. The ground and state energies are kept for
// ion_last_energies().
void hx_ccsdsd_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE);

// Unrestricted form: names are the 27 Fock and integral blocks in the
// order of hx_cisdt_u; the energy of state IE (1 .. NE-1) goes to *E_out.
void hx_ccsdsd_u(const char* const names[27], double* E_out, int Noa, int Nob, int Nva, int Nvb, int NE, int IE);
// Closed-shell form: state k (1 .. number of singles) alone, on the stored
// CCSD amplitudes Tvo, Tvvoo (Tvvoo the whole doubles coefficient): the
// right-hand vector (energy to *E_out), the left-hand vector, then the nine
// density blocks and the sources Yvo, Yvvoo of the state are written
// whole. NE only sets how many CIS energies are printed; thr is the
// convergence threshold of both vectors.
void hx_ccsdsd_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Tvo,
                 const char* Tvvoo, const char* Doo, const char* Dvo, const char* Dvv, const char* Poooo,
                 const char* Pvooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvo, const char* Pvvvv,
                 const char* Yvo, const char* Yvvoo, double* E_out, int No, int Nv, int NE, int k, double thr);
// The same states through explicit coefficient vectors up to quadruples:
// the ground state (1, T1, T2, ...) of exp(T1 + T2 - T1^2/2) with T2 the
// full doubles coefficient, and Psi(X) = X exp(T1 + T2 - T1^2/2) per
// state (DIIS, no renormalisation). IE is not used.
void hx_ccsdsd_n8_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE,
                    int IE);

// CIDS: the CID doubles T2, then the NE lowest states (c0 + X)(1 + T2) over
// the reference and singles (c0, X) from the generalised eigenproblem in the
// space of those product vectors; prints the overlap and Hamiltonian rows,
// the energies and the (c0, X) parts.
void hx_cids_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
               const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE);
